// The prepayment comment after a pool line, from pools made in code. The
// expected texts are written out by hand from the speeds set.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm_handle_min.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
#include "support/deal_record.h"

namespace {

struct CommentDeal {
    CommentDeal() : deal("")
    {
        handle.qelm_cmop = deal.cmop;
        deal.cmop->cmo_closing_sched_case_12 = 1;
        for (int i = 0; i < 6; i++) pool.pi_prephist_cpr[i] = pool.pi_prephist_psa[i] = 99999.0f;
    }
    std::string write()
    {
        std::string out;
        EXPECT_EQ(deal.trapped([&] { wcdu_pool_prepay_comment(&handle, &pool, nullptr, &out); }), 0) << deal.msg();
        return out;
    }
    testsupport::OneRecordDeal deal;
    QELM handle{};
    POOL_INFO pool{};
};

TEST(WcduPrepayComment, SpeedsAndSmallValues)
{
    CommentDeal d;
    EXPECT_EQ(d.write(), ""); // nothing available
    const float cpr[6] = {6.5f, 0.008f, -0.005f, 0.009f, 99999.0f, 12.25f};
    const float psa[6] = {150.4f, 0.89f, 0.9f, 99999.0f, 99999.0f, 200.6f};
    for (int i = 0; i < 6; i++) d.pool.pi_prephist_cpr[i] = cpr[i], d.pool.pi_prephist_psa[i] = psa[i];
    // CPRs below 0.009 and PSAs below 0.9 are written (and kept) as 0. The
    // single-precision 0.009 and 0.9 lie just below those bounds
    // (0.0089999996 and 0.89999998), so they go too; 0.0091 and 0.91 stay.
    EXPECT_EQ(d.write(), "\n! CPR 6.50 0.00 0.00 0.00 NA 12.25 PSA 150 0 0 NA NA 201");
    EXPECT_EQ(d.pool.pi_prephist_cpr[1], 0.0f);
    EXPECT_EQ(d.pool.pi_prephist_cpr[2], 0.0f);
    EXPECT_EQ(d.pool.pi_prephist_cpr[3], 0.0f);
    EXPECT_EQ(d.pool.pi_prephist_psa[1], 0.0f);
    EXPECT_EQ(d.pool.pi_prephist_psa[2], 0.0f);
    d.pool.pi_prephist_cpr[3] = 0.0091f;
    d.pool.pi_prephist_psa[2] = 0.91f;
    EXPECT_EQ(d.write(), "\n! CPR 6.50 0.00 0.00 0.01 NA 12.25 PSA 150 0 1 NA NA 201");
}

TEST(WcduPrepayComment, UndatedDealWritesNaEverywhere)
{
    CommentDeal d;
    d.deal.cmop->cmo_closing_sched_case_12 = 0;
    d.pool.pi_prephist_cpr[0] = 6.0f;
    EXPECT_EQ(d.write(), "\n! CPR NA NA NA NA NA NA PSA NA NA NA NA NA NA");
}

} // namespace
