// The optimal coupon of a tranche's period on tests/data/optcoupon/, a twin
// of the thin deal whose tranches A and B have two blocks each: A's of
// 3,000,000 at 5.0 and 1,000,000 at 6.0, B's of 1,000,000 at 5.5 alike but
// for the second block's ACTUAL360 day count; C a plain 3,400,000 at 5.5.
// Every block whole at the update (AS OF 20200601). The answers by the
// deal's asset type, by the period and by the tranche's blocks, the
// current coupon of a tranche without its coupon mark, and the parts still
// refused with their "not yet supported" errors.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "tests/support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/addl_block.h"

namespace {

using testsupport::clear_addl_inputs;
using testsupport::FixtureDeal;

constexpr double kNone = 9999999.0;
constexpr int kA = 1, kB = 2, kC = 3;

// A's current coupon: its blocks' coupons weighted by their balances at
// the update, (3,000,000 x 5.0 + 1,000,000 x 6.0) / 4,000,000 = 5.25.
constexpr double kCouponA = 5.25;

struct Deal : FixtureDeal {
    Deal() : FixtureDeal("optcoupon", "COUP1") {}
    // The optimal coupon under a trap: the answer, or the message raised.
    std::string coupon(int t, int p)
    {
        double v = 0;
        if (run_trapped(c, [&] { v = cmo_calc_optimal_coupon(c, h, t, p); }) != 0) return msg();
        return std::to_string(v);
    }
};

std::string num(double v) { return std::to_string(v); }

TEST(OptimalCoupon, ByAssetTypePeriodAndBlocks)
{
    Deal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const int asset = d.h->qelm_asset_type;
    const std::string later = "cmo_calc_optimal_coupon: the coupon a period's interest and balance imply: not yet "
                              "supported";
    struct Row {
        int asset, t, p;
        std::string want;
    };
    const Row rows[] = {
        // Asset types without an optimal coupon.
        {5, kC, 3, num(kNone)},
        {11, kC, 3, num(kNone)},
        {30, kC, 3, num(kNone)},
        // Period 0 has none to speak of; a tranche without its coupon
        // mark pays its current coupon in every later period.
        {0, kC, 0, num(0.0)},
        {0, kC, 1, num(5.5)},
        {3, kC, 7, num(5.5)},
        {6, kA, 3, num(kCouponA)},
        {1, kA, 0, num(0.0)},
        // Blocks that do not count their days alike: none for any period.
        {0, kB, 1, num(kNone)},
        {7, kB, 12, num(kNone)},
        {0, kB, 0, num(0.0)}, // period 0 answers before the blocks are asked
        // Not yet: the codes these asset types read from the handle.
        {2, kC, 3, "cmo_calc_optimal_coupon: the per-tranche type codes of the handle: not yet supported"},
        {10, kC, 3, "cmo_calc_optimal_coupon: the per-tranche type codes of the handle: not yet supported"},
        {4, kC, 3, "cmo_calc_optimal_coupon: deals of other asset types: not yet supported"},
        {0, kC, -1, "cmo_calc_optimal_coupon: the coupon of the settlement period: not yet supported"},
        {0, -999, 3, "cmo_calc_optimal_coupon: the coupon of the handle's designated tranche: not yet supported"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("asset " + std::to_string(r.asset) + " tranche " + std::to_string(r.t) + " period " +
                     std::to_string(r.p));
        d.h->qelm_asset_type = r.asset;
        EXPECT_EQ(d.coupon(r.t, r.p), r.want);
    }
    d.h->qelm_asset_type = 0;
    // A tranche number the deal does not have is refused by the lookup.
    EXPECT_EQ(d.coupon(9, 3).rfind("Bad tranche# 9", 0), 0u) << d.coupon(9, 3);
    // With its coupon mark the tranche's coupon comes from the period's flows.
    TRANCHE *c = d.c->cmo_vtranches[kC];
    c->t_coupon_mark = 1;
    EXPECT_EQ(d.coupon(kC, 3), later);
    EXPECT_EQ(d.coupon(kC, 0), num(0.0));
    c->t_coupon_mark = 0;
    d.h->qelm_asset_type = asset;
}

// Blocks whose accrual starts differ do not accrue as one either.
TEST(OptimalCoupon, BlocksWithAnotherAccrualStartHaveNone)
{
    Deal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_asset_type = 0;
    TR_BLKENTRY *e = d.c->cmo_vtranches[kA]->t_block_list;
    ASSERT_NE(e->trblk_next, nullptr);
    BLOCK *second = e->trblk_next->trblk_blkp;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(d.coupon(kA, 2), num(kCouponA));
    const int64_t was = second->pb_accr_start_date;
    second->pb_accr_start_date = was + 1;
    EXPECT_EQ(d.coupon(kA, 2), num(kNone));
    second->pb_accr_start_date = was;
}

// Code 87 after a run and the statistics of a tranche: the coupon of
// period 3, on COUP2 (the thin deal's A, 6,000,000 at 5.5, with a second
// tranche; it runs as the thin deal does): A's current coupon, 5.5.
TEST(OptimalCoupon, CalculatedCouponAfterStatistics)
{
    FixtureDeal d("optcoupon", "COUP2");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_asset_type = 0;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_EQ(qelm_stats(d.h, kA, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    clear_addl_inputs(b);
    b.inpval_int = 3;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_CALCULATED_COUPON, kA), 0)
        << (b.retval_errmsg ? b.retval_errmsg : "");
    EXPECT_DOUBLE_EQ(b.retval_dbl, 5.5);
    b.inpval_int = 0;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_CALCULATED_COUPON, kA), 0)
        << (b.retval_errmsg ? b.retval_errmsg : "");
    EXPECT_DOUBLE_EQ(b.retval_dbl, 0.0);
}

} // namespace
