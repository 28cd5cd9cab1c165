// Balances at a date on a small deal made in the test: original balances
// with shares, the deal's totals, the tranche factor, a group's original
// collateral balance, and the tranche history's size from the deal's
// history geometry.
#include <gtest/gtest.h>

#include "engine/api/cmodskio.h"
#include "engine/model/cmoplgrp.h"
#include "engine/model/cmoshare.h"
#include "engine/model/cmotr_hist.h"
#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmotranche.h"
#include "support/deal_record.h"

namespace {

// Tranche T of two blocks: 100 at share 1 and 300 at share 0.5, factors 0.5
// and 1.0 (balances 50 and 300).
struct BalDeal {
    testsupport::OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    BLOCK blk[2]{};
    TR_BLKENTRY ent[2]{};
    TRANCHE tr{};
    BalDeal()
    {
        const double orig[2] = {100.0, 300.0}, share[2] = {1.0, 0.5}, factor[2] = {0.5, 1.0};
        for (int i = 0; i < 2; i++) {
            blk[i].pb_blockno = i + 1;
            blk[i].pb_origbal = orig[i];
            blk[i].pb_factor = factor[i];
            blk[i].pb_balance = orig[i] * factor[i];
            blk[i].pb_trp = &tr;
            blk[i].pb_next = i == 0 ? &blk[1] : nullptr;
            ent[i].trblk_blkp = &blk[i];
            ent[i].trblk_blockno = i + 1;
            ent[i].trblk_prin_share = share[i];
            ent[i].trblk_next = i == 0 ? &ent[1] : nullptr;
        }
        tr.t_trancheno = 1;
        tr.t_block_list = &ent[0];
        c->cmo_first_trp = &tr;
        c->cmo_first_blkp = &blk[0];
    }
    ~BalDeal()
    {
        cm_free_hist_pmts(c, &tr);
        c->cmo_first_trp = nullptr;
        c->cmo_first_blkp = nullptr;
    }
};

TEST(Balances, OriginalCurrentAndLatestWithShares)
{
    BalDeal d;
    ASSERT_EQ(d.deal.trapped([&] { cmo_calc_bals(d.c, 10, 1, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.tr.t_origbal, 100.0 + 0.5 * 300.0);
    EXPECT_DOUBLE_EQ(d.tr.t_origbal_unshared, 400.0);
    EXPECT_DOUBLE_EQ(d.c->cmo_deal_origbal, 250.0);
    EXPECT_DOUBLE_EQ(cm_get_tr_orig_bal(d.c, &d.tr, 1, 0, 0, 0), 250.0);
    // Current balance 50 + 0.5 x 300 = 200: factor 200 / 250.
    ASSERT_EQ(d.deal.trapped([&] { cmo_calc_bals(d.c, 10, 16, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.tr.t_bal, 200.0);
    EXPECT_DOUBLE_EQ(d.tr.t_factor, 0.8);
    EXPECT_DOUBLE_EQ(d.c->cmo_deal_bal, 200.0);
    ASSERT_EQ(d.deal.trapped([&] { cmo_calc_bals(d.c, 10, 4, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.tr.t_latest_bal, 200.0);
    // A notional block counts for its tranche, not for the deal's balance.
    d.blk[1].pb_notional_kind = 2;
    ASSERT_EQ(d.deal.trapped([&] { cmo_calc_bals(d.c, 10, 16, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.tr.t_bal, 200.0);
    EXPECT_DOUBLE_EQ(d.c->cmo_deal_bal, 50.0);
}

TEST(Balances, BlockCreatedAfterTheDateCountsNothing)
{
    BalDeal d;
    d.c->cmo_base_cdu_date = 20200601;
    d.blk[1].pb_creation_date = 20200701;
    EXPECT_DOUBLE_EQ(cm_get_tr_orig_bal(d.c, &d.tr, 0, 0, 20200601, 0), 100.0);
    EXPECT_DOUBLE_EQ(cm_get_tr_orig_bal(d.c, &d.tr, 1, 0, 20200601, 0), 250.0); // creation not checked
}

TEST(Balances, IntrinsicTotalsAreRefused)
{
    BalDeal d;
    EXPECT_NE(d.deal.trapped([&] { cmo_calc_bals(d.c, 16, 1, nullptr, nullptr); }), 0);
    EXPECT_NE(d.deal.msg().find("cmo_calc_bals: intrinsic balances: not yet supported"), std::string::npos)
        << d.deal.msg();
}

TEST(Balances, GroupOriginalCollateralBalance)
{
    BalDeal d;
    cm_setup_group(d.c, 0);
    // No ORIG_COLL_BAL: the original balance of the group's blocks.
    double v = 0;
    ASSERT_EQ(d.deal.trapped([&] { v = cm_coll_orig_bal(d.c, 0); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(v, 400.0);
    d.c->cmo_vgroupp[0]->group_orig_coll_bal = 1234.5;
    ASSERT_EQ(d.deal.trapped([&] { v = cm_coll_orig_bal(d.c, 0); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(v, 1234.5);
    EXPECT_NE(d.deal.trapped([&] { cm_coll_orig_bal(d.c, 7); }), 0); // no such group
}

TEST(TrancheHistory, SizedByTheHistoryAndTheLeadIn)
{
    BalDeal d;
    struct Row {
        int hist_pers, settle_to_start, records;
    };
    // N + 1 records, N = max(0, lead-in) + kept history periods.
    for (const Row r : {Row{0, 0, 1}, Row{3, 0, 4}, Row{3, 2, 6}, Row{0, -2, 1}}) {
        SCOPED_TRACE(r.records);
        d.c->cmo_n_hist_pers = r.hist_pers;
        d.c->cmo_settle_to_start_npers = r.settle_to_start;
        ASSERT_EQ(d.deal.trapped([&] { cm_alloc_hist_pmts(d.c, &d.tr, 0); }), 0) << d.deal.msg();
        EXPECT_EQ(d.tr.t_n_hist_pmts, r.records);
        ASSERT_NE(d.tr.t_hist_pmts, nullptr);
        EXPECT_EQ(d.tr.t_hist_pmts[r.records * DSKIOT_NFIELDS - 1], 0.0);
        EXPECT_EQ(d.tr.t_hist_surplus, nullptr); // not the surplus tranche
    }
    d.c->cmo_surplus_blockno = 2;
    ASSERT_EQ(d.deal.trapped([&] { cm_alloc_hist_pmts(d.c, &d.tr, 0); }), 0) << d.deal.msg();
    EXPECT_NE(d.tr.t_hist_surplus, nullptr);
    d.c->cmo_surplus_blockno = 0;
}

} // namespace
