// Coupons and accrued interest at the settlement.
//
// The accrued interest is worked on block A of the fixture deal TEST1
// (5,500,000 at 5.5 % after the update month, settlement 20200630, accrual start 20200601, 29 days
// on 30/360): balance x coupon / 100 x days / 360. The tranche coupons are
// worked on small tranches built here; every expected value is computed by
// hand in the comments.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/clock/cmosettle.h"
#include "engine/accounting/cmoacct_settle.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"
#include "support/thin_open.h"

namespace {

using testsupport::OneRecordDeal;
using testsupport::ThinDealOpen;

BLOCK *first_block(ThinDealOpen &d) { return d.h->qelm_cmop->cmo_first_blkp; }

// The fixture's settlement clock gives block A 29 accrued days from 20200601.
TEST(SettleAccruedInterest, FixtureBlockClock)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    BLOCK *a = first_block(d);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->pb_accr_start_date, 20200601);
    EXPECT_EQ(a->pb_settle_accr_days, 29);
    EXPECT_DOUBLE_EQ(a->pb_origbal, 6000000.0);
    EXPECT_DOUBLE_EQ(a->pb_balance, 5500000.0); // after the update month
    EXPECT_DOUBLE_EQ(a->pb_coupon, 5.5);
}

TEST(SettleAccruedInterest, HandTable)
{
    struct Case {
        const char *what;
        double bal, int_bal, coupon, carried;
        int days;
        unsigned char notional, kind, no_accr;
        double want;
    } cases[] = {
        // 5,500,000 x 5.5 x 29 / 36,000 = 24,368.0556 (also the fixture's figures:
        // a month's 25,208.33 x 29/30)
        {"fixture block A", 5500000.0, 0, 5.5, 0, 29, 0, 0, 0, 24368.055555555555},
        // a notional block accrues on its interest balance: 1,000,000 x 6 x 29 / 36,000 = 4,833.33
        {"notional block", 5500000.0, 1000000.0, 6.0, 0, 29, 1, 0, 0, 4833.333333333333},
        // kind 1 adds the carried interest: 24,368.0556 + 100
        {"carried interest", 5500000.0, 0, 5.5, 100.0, 29, 0, 1, 0, 24468.055555555555},
        // carried interest counts only for kind 1
        {"carried, other kind", 5500000.0, 0, 5.5, 100.0, 29, 0, 2, 0, 24368.055555555555},
        // settlement on the accrual start: nothing accrued
        {"no days", 5500000.0, 0, 5.5, 0, 0, 0, 0, 0, 0.0},
        // a full month: 5,500,000 x 5.5 / 1200 = 25,208.33
        {"full month", 5500000.0, 0, 5.5, 0, 30, 0, 0, 0, 25208.333333333333},
        // no accrued interest asked: the earlier value (-1) stays
        {"no accrued interest", 5500000.0, 0, 5.5, 0, 29, 0, 0, 1, -1.0},
    };
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    BLOCK *a = first_block(d);
    ASSERT_NE(a, nullptr);
    const unsigned char saved_notional = a->pb_notional_kind;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        a->pb_settle_bal = c.bal;
        a->pb_settle_int_bal = c.int_bal;
        a->pb_settle_coupon = c.coupon;
        a->pb_carried_accrued_int = c.carried;
        a->pb_settle_accr_days = c.days;
        a->pb_notional_kind = c.notional;
        a->pb_kind = c.kind;
        a->pb_no_accrued_int = c.no_accr;
        a->pb_accrued_int = -1.0;
        cm_calc_block_accr_int(d.h->qelm_cmop, a);
        EXPECT_NEAR(a->pb_accrued_int, c.want, 1e-6);
        if (!c.no_accr) {
            EXPECT_DOUBLE_EQ(a->pb_cur_coupon, c.coupon); // the interest record takes the coupon
        }
    }
    a->pb_notional_kind = saved_notional;
}

// Host coupons (mode 1): -1e20 keeps the current coupon; the accrued interest
// and the tranche's settlement coupon follow. The fixture deal stays runnable.
TEST(SettleAccruedInterest, HostCoupons)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    BLOCK *a = first_block(d);
    ASSERT_NE(a, nullptr);
    a->pb_settle_bal = 5500000.0;
    a->pb_coupon_recalc_kind = 2;
    a->pb_cur_coupon = 5.5;
    a->pb_host_coupon = -1e20;
    cm_recalc_coupons_info(cmop, 1);
    EXPECT_DOUBLE_EQ(a->pb_settle_coupon, 5.5);
    EXPECT_NEAR(a->pb_accrued_int, 24368.055555555555, 1e-6);
    // 5,500,000 x 6 x 29 / 36,000 = 26,583.33
    a->pb_host_coupon = 6.0;
    cm_recalc_coupons_info(cmop, 1);
    EXPECT_DOUBLE_EQ(a->pb_settle_coupon, 6.0);
    EXPECT_NEAR(a->pb_accrued_int, 26583.333333333333, 1e-6);
    ASSERT_NE(a->pb_trp, nullptr);
    EXPECT_NEAR(a->pb_trp->t_accrued_int, 26583.333333333333, 1e-6);
}

struct TwoBlockTranche {
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    TRANCHE tr{};
    BLOCK blk[2]{};
    BLOCK_REF ent[2]{};
    TwoBlockTranche(double bal0, double bal1, double c0, double c1)
    {
        const double bal[2] = {bal0, bal1}, cpn[2] = {c0, c1};
        for (int i = 0; i < 2; i++) {
            blk[i].pb_settle_bal = bal[i];
            blk[i].pb_settle_coupon = blk[i].pb_coupon = cpn[i];
            blk[i].pb_coupon_recalc_kind = 2; // mode 0 takes the settlement coupon as it stands
            ent[i].trblk_blkp = &blk[i];
            ent[i].trblk_prin_share = ent[i].trblk_int_share = 1.0;
            ent[i].trblk_next = i == 0 ? &ent[1] : nullptr;
        }
        tr.t_block_list = &ent[0];
        tr.t_nblocks = 2;
    }
};

TEST(TrancheCoupon, WeightedByBalance)
{
    // (100 x 4 + 300 x 6) / 400 = 5.5
    TwoBlockTranche t(100, 300, 4, 6);
    EXPECT_DOUBLE_EQ(cm_calc_tranche_coupon(t.cmop, &t.tr, 0, 1), 5.5);
    // The known coupon (coupon kind 1, a block not taking the host's) is the block's own.
    t.blk[0].pb_coupon_recalc_kind = t.blk[1].pb_coupon_recalc_kind = 0;
    t.blk[0].pb_coupon = 8; // (100 x 8 + 300 x 6) / 400 = 6.5
    EXPECT_DOUBLE_EQ(cm_calc_tranche_coupon(t.cmop, &t.tr, 0, 1), 6.5);
    // Coupon kind 2 takes the second settlement coupons: (100 x 2 + 300 x 3) / 400 = 2.75
    t.blk[0].pb_alt_settle_coupon = 2;
    t.blk[1].pb_alt_settle_coupon = 3;
    EXPECT_DOUBLE_EQ(cm_calc_tranche_coupon(t.cmop, &t.tr, 0, 2), 2.75);
    // Mode 3: original balance x update factor; an override counts for a resetting block only.
    // (1000 x 0.1 x 4 + 1000 x 0.3 x 6) / 400 = 5.5
    for (BLOCK &b : t.blk) b.pb_origbal = 1000, b.pb_override_coupon = 9;
    t.blk[0].pb_cdu_factor = 0.1;
    t.blk[1].pb_cdu_factor = 0.3;
    EXPECT_DOUBLE_EQ(cm_calc_tranche_coupon(t.cmop, &t.tr, 3, 1), 5.5);
    // Mode 6 takes the override: (100 x 9 + 300 x 9) / 400 = 9
    EXPECT_DOUBLE_EQ(cm_calc_tranche_coupon(t.cmop, &t.tr, 6, 1), 9.0);
    // Shares weigh the denominator: (100 x 4 + 300 x 6) / (100 + 300 x 0.5) = 8.8
    t.ent[1].trblk_prin_share = 0.5;
    EXPECT_DOUBLE_EQ(cm_calc_tranche_coupon(t.cmop, &t.tr, 1, 1), 8.8);
    // No coupon, or no blocks: 0.
    t.tr.t_no_coupon = 1;
    EXPECT_EQ(cm_calc_tranche_coupon(t.cmop, &t.tr, 0, 1), 0.0);
}

TEST(TrancheCoupon, AllBalancesZero)
{
    // The first block's coupon x its fraction: 4 x 1
    TwoBlockTranche t(0, 0, 4, 6);
    EXPECT_DOUBLE_EQ(cm_calc_tranche_coupon(t.cmop, &t.tr, 0, 1), 4.0);
    t.ent[0].trblk_int_share = 0.5; // 4 x 0.5
    EXPECT_DOUBLE_EQ(cm_calc_tranche_coupon(t.cmop, &t.tr, 0, 1), 2.0);
    // A paid-down tranche has no coupon.
    t.tr.t_paid_down_flag_bal = 1;
    EXPECT_EQ(cm_calc_tranche_coupon(t.cmop, &t.tr, 0, 1), 0.0);
}

// An interest-only tranche: its blocks carry only their notional balance
// (1,000,000 and 3,000,000) and no principal, so the average has nothing to
// divide by and mode 1 reports 9999999.
TEST(TrancheCoupon, InterestOnlyWithoutPrincipal)
{
    TwoBlockTranche t(1000000, 3000000, 4, 6);
    for (BLOCK &b : t.blk) b.pb_notional_if_no_bal = 1;
    t.tr.t_notional_type = 1;
    t.tr.t_origbal = 4000000;
    EXPECT_EQ(cm_calc_tranche_coupon(t.cmop, &t.tr, 1, 1), 9999999.0);
    // Without an original balance the first block that is not of that kind
    // would stand; there is none: 0.
    t.tr.t_origbal = 0;
    EXPECT_EQ(cm_calc_tranche_coupon(t.cmop, &t.tr, 1, 1), 0.0);
}

TEST(TrancheSettleInfo, AccruedInterestCouponsAndFactors)
{
    TwoBlockTranche t(100, 300, 4, 6);
    t.blk[0].pb_accrued_int = 10;
    t.blk[1].pb_accrued_int = 30;
    t.ent[1].trblk_int_share = 0.5; // 10 + 30 x 0.5 = 25
    t.blk[0].pb_origbal = 1000;
    t.blk[1].pb_origbal = 3000;
    t.blk[0].pb_base_factor = 0.1;
    t.blk[1].pb_base_factor = 0.1;
    t.blk[1].pb_prior_factor = 0.2;
    t.blk[1].pb_cdu_before_settle = 1;
    t.tr.t_origbal = 4000;
    t.tr.t_trancheno = 3;
    t.cmop->cmo_accrued_int_trno = 3;
    cm_cdu_tranche_settle_info(t.cmop, &t.tr, 1);
    EXPECT_DOUBLE_EQ(t.tr.t_accrued_int, 25.0);
    EXPECT_DOUBLE_EQ(t.cmop->cmo_accrued_int_of_tranche, 25.0);
    // (100 x 4 + 300 x 6 x 0.5) / 400 = 3.25
    EXPECT_DOUBLE_EQ(t.tr.t_settle_coupon, 3.25);
    EXPECT_DOUBLE_EQ(t.tr.t_settle_coupon2, 3.25);
    // base (100 + 300) / 4000 = 0.1; rate (1000 x 0.1 + 3000 x 0.2) / 4000 = 0.175
    EXPECT_DOUBLE_EQ(t.tr.t_settle_factor, 0.1);
    EXPECT_DOUBLE_EQ(t.tr.t_settle_rate_factor, 0.175);
    // A tranche taking its values from this one.
    TRANCHE copy{};
    copy.t_same_as_trp = &t.tr;
    cm_cdu_tranche_settle_info(t.cmop, &copy, 1);
    EXPECT_DOUBLE_EQ(copy.t_settle_coupon, 3.25);
    EXPECT_DOUBLE_EQ(copy.t_settle_factor, 0.1);
    EXPECT_DOUBLE_EQ(copy.t_origbal, 4000.0);
}

TEST(TrancheSettleInfo, OriginalCouponUnlessUpdated)
{
    TwoBlockTranche t(0, 0, 4, 6);
    t.blk[0].pb_accrual_bal = 100;
    t.blk[1].pb_accrual_bal = 300;
    cm_calc_tranche_orig_coupon(t.cmop, &t.tr); // (100 x 4 + 300 x 6) / 400
    EXPECT_DOUBLE_EQ(t.tr.t_orig_coupon, 5.5);
    EXPECT_DOUBLE_EQ(t.tr.t_orig_coupon2, 5.5);
    t.cmop->cmo_use_cdu = 1;
    t.blk[0].pb_settle_coupon = 8;
    cm_calc_tranche_orig_coupon(t.cmop, &t.tr);
    EXPECT_DOUBLE_EQ(t.tr.t_orig_coupon, 5.5);
}

TEST(SettleCoupons, UnbuiltBranchesAreRefused)
{
    TwoBlockTranche t(100, 300, 4, 6);
    // A seasoned floater with PREV pairs: its coupon depends on every reset.
    t.blk[0].pb_is_floater = 1;
    t.blk[0].pb_reset_anchored = 1;
    t.blk[0].pb_stage.stage_next_date = 20200225;
    t.blk[0].pb_coupon_recalc_kind = 0;
    t.cmop->cmo_deal_mode = 1;
    t.cmop->cmo_settle_date = t.cmop->cmo_deal_settle_date;
    // Its known coupon replays the resets; without an index it keeps the
    // coupon read, 4: (100 x 4 + 300 x 6) / 400 = 5.5.
    t.cmop->cmo_curper_anchor_date = 20200225;
    double c = 0;
    EXPECT_EQ(t.deal.trapped([&] { c = cm_calc_tranche_coupon(t.cmop, &t.tr, 0, 1); }), 0) << t.deal.msg();
    EXPECT_DOUBLE_EQ(c, 5.5);
    t.cmop->cmo_deal_mode = 0;
    // A fixed block: the update month's coupon is the settlement coupon.
    t.cmop->cmo_current_cdu_date = t.cmop->cmo_latest_cdu_date = 20200601;
    cm_setup_blk_coupon_info(t.cmop, &t.blk[1]);
    EXPECT_DOUBLE_EQ(t.blk[1].pb_cdu_coupon, 6.0);
    EXPECT_DOUBLE_EQ(t.blk[1].pb_latest_cdu_coupon, 6.0);
    EXPECT_DOUBLE_EQ(t.blk[1].pb_cur_coupon, 6.0);
    // A settlement coupon of 0 stays 0 in an update run rather than falling
    // back to the block line's coupon (6): the known coupon reads 0.
    t.blk[1].pb_settle_coupon = 0;
    t.blk[1].pb_coupon_recalc_kind = 0;
    t.cmop->cmo_has_cdu = 1;
    cm_setup_blk_coupon_info(t.cmop, &t.blk[1]);
    t.blk[0].pb_is_floater = 0;
    t.blk[0].pb_coupon_recalc_kind = 2; // 100 x 4 + 300 x 0 over 400
    EXPECT_DOUBLE_EQ(cm_calc_tranche_coupon(t.cmop, &t.tr, 0, 1), 1.0);
}

// A resetting block's coupon at the settlement: its coupon date 20200725
// (pay day 25, delay 24) needs the index of 20200725 less 54 days on the
// 30/360 calendar = 20200601, IDX_DEAL_OFFSET 1 keeping that month. With the
// index date 20200501 the index lies after it (unknown at the update); the
// settlement 20200630 lies in the index month (kind 1), 20200715 after it
// (kind 2). The coupon evaluation sees that index-need date, which is put back
// afterwards, also when the evaluation is refused.
TEST(SettleCoupons, ResettingBlockIndexDates)
{
    TwoBlockTranche t(100, 300, 4, 6);
    CMO *c = t.cmop;
    BLOCK &b = t.blk[0];
    b.pb_is_floater = 1;
    b.pb_coupon_date = 20200725;
    b.pb_paydd = 25;
    b.pb_delay_days = 24;
    b.pb_dated_date = 20200101;
    c->cmo_dealclock.dealclock_idx_deal_offset = 1;
    c->cmo_index_date = 20200501;
    c->cmo_settle_date = 20200630;
    c->cmo_idx_need_date = 19990101;
    // PREV pairs in a seasoned deal: the known coupon replays the resets up
    // to the index-need date, which is put back afterwards.
    b.pb_reset_anchored = 1;
    c->cmo_deal_mode = 1;
    c->cmo_deal_settle_date = 20200130;
    c->cmo_curper_anchor_date = 20200225;
    EXPECT_EQ(t.deal.trapped([&] { cm_setup_blk_coupon_info(c, &b); }), 0) << t.deal.msg();
    EXPECT_EQ(c->cmo_idx_need_date, 19990101);
    c->cmo_curper_anchor_date = 0;
    b.pb_reset_anchored = 0;
    c->cmo_deal_mode = 0;
    // Pool-data deals take the block's own coupon for a floater too.
    c->cmo_mbspool_kind = 1;
    ASSERT_EQ(t.deal.trapped([&] { cm_setup_blk_coupon_info(c, &b); }), 0) << t.deal.msg();
    EXPECT_DOUBLE_EQ(b.pb_cur_coupon, 4.0);
    EXPECT_DOUBLE_EQ(b.pb_cdu_coupon, 4.0);
    EXPECT_DOUBLE_EQ(b.pb_settle_coupon, 4.0);
    EXPECT_EQ(b.pb_idx_after_cdu, 1);
    EXPECT_EQ(c->cmo_idx_unknown_at_cdu, 1);
    EXPECT_EQ(b.pb_idx_month_kind, 1);
    EXPECT_EQ(c->cmo_idx_need_date, 19990101);
    c->cmo_index_date = 20200601;
    c->cmo_idx_unknown_at_cdu = 0;
    c->cmo_settle_date = 20200715;
    ASSERT_EQ(t.deal.trapped([&] { cm_setup_blk_coupon_info(c, &b); }), 0) << t.deal.msg();
    EXPECT_EQ(b.pb_idx_after_cdu, 0);
    EXPECT_EQ(c->cmo_idx_unknown_at_cdu, 0);
    EXPECT_EQ(b.pb_idx_month_kind, 2);
}

} // namespace
