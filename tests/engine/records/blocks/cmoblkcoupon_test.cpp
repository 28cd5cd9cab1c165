// Starting coupons and zero-balance notional blocks of a read deal.
#include <gtest/gtest.h>

#include <string>

#include "engine/accounting/cmoacct.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/records/blocks/cmoblkcoupon.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"
#include "support/records_deal.h"

namespace {

struct CouponDeal : testsupport::RecordsDeal {
    CouponDeal() : RecordsDeal(0)
    {
        CMOENV *envp = cmop->cmo_cmoenvp;
        envp->cmoenv_index_names_cap = 2;
        envp->cmoenv_index_names = (char **)norvasys_sizemalloc_exact(2 * sizeof(char *), &cmop->cmo_sys, nullptr);
        envp->cmoenv_index_names[0] = norvasys_cpymalloc("LIBOR_1MO", &cmop->cmo_sys, nullptr);
        envp->cmoenv_last_indexno = 0;
    }
};

const char *const kFixed = "! TRANCHE \"A\"\n   Block $ 1000000 at 6.25 Delay 24 Next 20200225\n";
const char *const kFloater = "! TRANCHE \"F\"\n"
                             "   Block $ 1000000 at 5.5 Delay 0 Next 20200225 FLOAT\n"
                             "1 * LIBOR_1MO + 0.5\n"
                             "0.5 8.5\n";
// The same floater without a stated coupon: its starting coupon is worked out.
const char *const kFloaterNoAt = "! TRANCHE \"F\"\n"
                                 "   Block $ 1000000 Delay 0 Next 20200225 FLOAT\n"
                                 "1 * LIBOR_1MO + 0.5\n"
                                 "0.5 8.5\n";
// A block whose coupon is a formula and no AT coupon.
const char *const kFormula = "! TRANCHE \"A\"\n   Block $ 1000000 Delay 24 Next 20200225 FLOAT COUPON_FORMULA (7 + 0.5)\n";
const char *const kFormula4 = "! TRANCHE \"A\"\n   Block $ 1000000 Delay 24 Next 20200225 FLOAT COUPON_FORMULA (4)\n";

TEST(BlockCoupon, CapComesBeforeFloor)
{
    struct {
        double coupon, cap, floor, want;
    } const cases[] = {
        {7.5, 7, 8, 8},   // cap lowers to 7, the floor then raises to 8
        {7.5, 7, 6, 7},   // capped
        {5.0, 7, 6, 6},   // floored
        {6.5, 7, 6, 6.5}, // inside the band
    };
    for (const auto &c : cases) EXPECT_EQ(cm_clip_coupon(c.coupon, c.cap, c.floor), c.want) << c.coupon;
}

TEST(BlockCoupon, FixedCouponsBecomeTheStartingCouponsOfANewDeal)
{
    CouponDeal d;
    ASSERT_EQ(d.load(kFixed), 0) << d.msg();
    BLOCK *bp = d.cmop->cmo_first_blkp;
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(cm_blk_coupon_to_eval(bp), 0);
    bp->pb_coupon = 6.0; // as the first balance calculation may leave it
    bp->pb_period_coupons[0] = bp->pb_period_coupons[1] = bp->pb_initial_coupon = 0;
    d.cmop->cmo_deal_mode = 0;
    ASSERT_EQ(d.deal.trapped([&] { cmo_post_pars_eval_couponexprs(d.cmop, 0); }), 0) << d.msg();
    EXPECT_EQ(bp->pb_initial_coupon, 6.0);
    EXPECT_EQ(bp->pb_period_coupons[0], 6.0);
    EXPECT_EQ(bp->pb_period_coupons[1], 6.0);
}

TEST(BlockCoupon, ADealReadUpToAnUpdateKeepsItsCoupons)
{
    CouponDeal d;
    ASSERT_EQ(d.load(kFloater), 0) << d.msg();
    BLOCK *bp = d.cmop->cmo_first_blkp;
    ASSERT_NE(bp, nullptr);
    d.cmop->cmo_deal_mode = 1;
    d.cmop->cmo_deal_settle_date = 20200115;
    d.cmop->cmo_asof_date = 20200115; // not before the settlement
    bp->pb_coupon = 4.0;
    bp->pb_initial_coupon = 3.0;
    ASSERT_EQ(d.deal.trapped([&] { cmo_post_pars_eval_couponexprs(d.cmop, 0); }), 0) << d.msg();
    EXPECT_EQ(bp->pb_initial_coupon, 3.0); // untouched, even for a floater

    // Read as of a date before the settlement, the floater keeps its stated
    // AT coupon: that is its known coupon.
    d.cmop->cmo_asof_date = 20200101;
    bp->pb_coupon = 5.5;
    ASSERT_EQ(d.deal.trapped([&] { cmo_post_pars_eval_couponexprs(d.cmop, 0); }), 0) << d.msg();
    EXPECT_EQ(bp->pb_coupon, 5.5);
    EXPECT_EQ(bp->pb_initial_coupon, 5.5);
}

TEST(BlockCoupon, AFloaterWithoutAStatedCouponIsWorkedOutFromItsIndex)
{
    CouponDeal d;
    ASSERT_EQ(d.load(kFloaterNoAt), 0) << d.msg();
    BLOCK *bp = d.cmop->cmo_first_blkp;
    ASSERT_NE(bp, nullptr);
    ASSERT_EQ(cm_blk_coupon_to_eval(bp), 1);
    d.cmop->cmo_deal_mode = 1;
    d.cmop->cmo_deal_settle_date = 20200115;
    // Read as of a date before the settlement: the floater's coupon is worked
    // out from its index. No history or INITIAL INDEX: the default 5.0,
    // within the index ceiling 4, times 0.5, plus the margin 1 gives 3.0,
    // inside the stage's floor 0.5 and cap 8.5.
    d.cmop->cmo_asof_date = 20200101;
    bp->pb_firstpay_date = 20200225;
    bp->pb_paydd = 25;
    d.cmop->cmo_idx_need_date = 20191201;
    BLOCK_STAGE *sp = bp->pb_curstagep ? bp->pb_curstagep : &bp->pb_stage;
    sp->stage_index_ceiling = 4.0;
    sp->stage_multiplier = 0.5;
    sp->stage_margin.exprdbl_value = 1.0;
    ASSERT_EQ(d.deal.trapped([&] { cmo_post_pars_eval_couponexprs(d.cmop, 0); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(bp->pb_coupon, 3.0);
    EXPECT_EQ(d.cmop->cmo_idx_need_date, 20191201); // put back on the way out
    // A margin above 1e7 names a schedule: 2e7 names schedule 10000000,
    // which the deal does not have.
    sp->stage_margin.exprdbl_value = 2e7;
    EXPECT_NE(d.deal.trapped([&] { cmo_post_pars_eval_couponexprs(d.cmop, 0); }), 0);
    EXPECT_EQ(d.msg().rfind("Bad schedule # 10000000.  Exceeds number of schedules parsed from CDI (0).", 0), 0u)
        << d.msg();
    EXPECT_EQ(d.cmop->cmo_idx_need_date, 20191201);
}

TEST(BlockCoupon, ACouponFormulaIsClippedByTheStageOrTheFirstCapFloorRow)
{
    CouponDeal d;
    ASSERT_EQ(d.load(kFormula), 0) << d.msg();
    BLOCK *bp = d.cmop->cmo_first_blkp;
    ASSERT_NE(bp, nullptr);
    d.cmop->cmo_deal_mode = 0;
    bp->pb_firstpay_date = 20200225;
    bp->pb_paydd = 25;
    BLOCK_STAGE *sp = &bp->pb_stage;
    ASSERT_NE(sp->stage_coupon_exprp, nullptr);
    ASSERT_EQ(cm_blk_coupon_to_eval(bp), 1);
    sp->stage_ceiling.exprdbl_value = 7;
    sp->stage_floor.exprdbl_value = 8;
    d.cmop->cmo_idx_need_date = 20190101;
    ASSERT_EQ(d.deal.trapped([&] { cmo_post_pars_eval_couponexprs(d.cmop, 0); }), 0) << d.msg();
    EXPECT_EQ(bp->pb_coupon, 8.0); // 7.5 capped at 7, then floored at 8
    EXPECT_EQ(bp->pb_initial_coupon, 8.0);
    EXPECT_EQ(bp->pb_period_coupons[0], 8.0);
    EXPECT_EQ(bp->pb_period_coupons[1], 8.0);
    EXPECT_EQ(d.cmop->cmo_idx_need_date, 20190101);
    EXPECT_EQ(d.cmop->cmo_cpnfml_blkp, nullptr); // the formula context is the caller's again

    // A cap/floor row wins over the stage's cap and floor, whatever its date.
    CAPFLR row{};
    row.capflr_date = 20300101;
    row.capflr_ceiling = 7.25;
    row.capflr_floor = 1;
    bp->pb_capfloor_rows = &row;
    bp->pb_n_capfloor_rows = 1;
    ASSERT_EQ(d.deal.trapped([&] { cmo_post_pars_eval_couponexprs(d.cmop, 0); }), 0) << d.msg();
    EXPECT_EQ(bp->pb_coupon, 7.25);
    bp->pb_capfloor_rows = nullptr;
    bp->pb_n_capfloor_rows = 0;
}

TEST(BlockCoupon, AStagedBlockGetsItsOwnStageBackAndTheSecondIndexDateNeedsTheClock)
{
    CouponDeal d;
    ASSERT_EQ(d.load(kFormula4), 0) << d.msg();
    BLOCK *bp = d.cmop->cmo_first_blkp;
    ASSERT_NE(bp, nullptr);
    ASSERT_NE(bp->pb_stage.stage_coupon_exprp, nullptr);
    d.cmop->cmo_deal_mode = 0;
    d.cmop->cmo_curdate = 20200301;
    bp->pb_firstpay_date = 20200225;
    bp->pb_paydd = 25;
    bp->pb_stage.stage_ceiling.exprdbl_value = 100;
    cm_init_current_stagep(d.cmop, bp);
    {
        // A NEXTSTAGE block: the stage in force is made current, and the
        // determination date then needs the staged block's interest pay
        // dates from the deal clock, which this deal has not set up (no
        // anchor) and so raises; the block's own stage is current again
        // afterwards.
        BLOCK_STAGE earlier{};
        earlier.stage_start = 20200201;
        struct Unlink {
            BLOCK *bp;
            ~Unlink() { bp->pb_stage.stage_nextp = nullptr; }
        } unlink{bp};
        bp->pb_stage.stage_nextp = &earlier;
        EXPECT_NE(d.deal.trapped([&] { cmo_post_pars_eval_couponexprs(d.cmop, 0); }), 0);
        EXPECT_EQ(d.msg().rfind("CM_DEAL_PAYDATE_TO_CURPER: cmo_curper_anchor_date unknown yet", 0), 0u) << d.msg();
        EXPECT_EQ(bp->pb_curstagep, &bp->pb_stage);
    }
    ASSERT_EQ(d.deal.trapped([&] { cmo_post_pars_eval_couponexprs(d.cmop, 0); }), 0) << d.msg();
    EXPECT_EQ(bp->pb_coupon, 4.0);

    // With the second-index-date option (its flag and a mode above 1) the
    // interest pay date comes from the block clock, which this deal has no
    // anchor for: the raise leaves both determination dates as they were.
    // With the flag alone, or the mode alone, no second date is asked for.
    d.cmop->cmo_idx_at_int_paydate = 1;
    d.cmop->cmo_idx_need_mode = 2;
    d.cmop->cmo_idx_need_date = 20190101;
    d.cmop->cmo_int_idx_need_date = 20190202;
    EXPECT_NE(d.deal.trapped([&] { cmo_post_pars_eval_couponexprs(d.cmop, 0); }), 0);
    EXPECT_EQ(d.msg().rfind("CM_DEAL_PAYDATE_TO_CURPER: cmo_curper_anchor_date unknown yet", 0), 0u) << d.msg();
    EXPECT_EQ(d.cmop->cmo_idx_need_date, 20190101);
    EXPECT_EQ(d.cmop->cmo_int_idx_need_date, 20190202);
    d.cmop->cmo_idx_need_mode = 1;
    EXPECT_EQ(d.deal.trapped([&] { cmo_post_pars_eval_couponexprs(d.cmop, 0); }), 0) << d.msg();
    d.cmop->cmo_idx_at_int_paydate = 0;
    d.cmop->cmo_idx_need_mode = 2;
    EXPECT_EQ(d.deal.trapped([&] { cmo_post_pars_eval_couponexprs(d.cmop, 0); }), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_int_idx_need_date, 20190202);
}

TEST(ZeroBalanceNotional, TheDealsNotionalBaseWhereTheFormAllowsIt)
{
    CouponDeal d;
    ASSERT_EQ(d.load(kFixed), 0) << d.msg();
    BLOCK *bp = d.cmop->cmo_first_blkp;
    ASSERT_NE(bp, nullptr);
    d.cmop->cmo_orig_collat_bal = 2500000.0;
    bp->pb_orig_notional_bal = 0;
    ASSERT_EQ(d.deal.trapped([&] { cm_fix_0bal_notional_with(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(bp->pb_orig_notional_bal, 0.0); // not notional: nothing to give

    bp->pb_notional_kind = 1; // NOTIONAL WITH DEAL
    bp->pb_orig_notional_bal = 1000.0;
    ASSERT_EQ(d.deal.trapped([&] { cm_fix_0bal_notional_with(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(bp->pb_orig_notional_bal, 1000.0); // has a balance: kept
    bp->pb_orig_notional_bal = 0.0004;
    ASSERT_EQ(d.deal.trapped([&] { cm_fix_0bal_notional_with(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(bp->pb_orig_notional_bal, 2500000.0);

    bp->pb_notional_kind = 5; // NOTIONAL WITH FORMULA on the deal balance
    bp->pb_orig_notional_bal = 0;
    ASSERT_EQ(d.deal.trapped([&] { cm_init_cmosymbl(d.cmop); }), 0) << d.msg(); // the deal's symbol names
    ASSERT_EQ(d.deal.trapped([&] { bp->pb_notional_end_exprp = cm_pars_expr_str(d.cmop, "DBAL * 0.5"); }), 0)
        << d.msg();
    ASSERT_EQ(d.deal.trapped([&] { cm_fix_0bal_notional_with(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(bp->pb_orig_notional_bal, 2500000.0);

    // A formula not on DBAL: a tranche's own block may not go on without
    // a balance.
    bp->pb_orig_notional_bal = 0;
    free_expr_unlink(bp->pb_notional_end_exprp);
    ASSERT_EQ(d.deal.trapped([&] { bp->pb_notional_end_exprp = cm_pars_expr_str(d.cmop, "ORIG_DBAL * 0.5"); }), 0)
        << d.msg();
    EXPECT_NE(d.deal.trapped([&] { cm_fix_0bal_notional_with(d.cmop); }), 0);
    EXPECT_EQ(d.msg().rfind("BLOCK \"A\" must have orig notional balance and use \"notional with\" syntax", 0), 0u)
        << d.msg();

    // An ORIGBAL_REDUCED_TO list: never changed or checked here.
    PBBR entry{};
    bp->pb_pbbr_list = &entry;
    EXPECT_EQ(d.deal.trapped([&] { cm_fix_0bal_notional_with(d.cmop); }), 0) << d.msg();
    bp->pb_pbbr_list = nullptr;
    bp->pb_notional_kind = 6; // NOTIONAL WITH SCHEDULE: nothing
    EXPECT_EQ(d.deal.trapped([&] { cm_fix_0bal_notional_with(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(bp->pb_orig_notional_bal, 0.0);
    bp->pb_notional_kind = 0;
}

TEST(ZeroBalanceNotional, CouponCapWithoutClassTreeIsReportedFromLevelTen)
{
    for (int level : {9, 10}) {
        CouponDeal d;
        ASSERT_EQ(d.load(kFixed), 0) << d.msg();
        BLOCK *bp = d.cmop->cmo_first_blkp;
        ASSERT_NE(bp, nullptr);
        char cap_formula[] = "5"; // stands for the block's COUPONCAP formula; only its presence counts
        bp->pb_couponcap_exprp = cap_formula;
        d.deal.set_level(level);
        d.deal.collect();
        d.cmop->cmo_nclasses = 0;
        EXPECT_EQ(d.deal.trapped([&] { cm_fix_0bal_notional_with(d.cmop); }), 0) << d.msg();
        if (level < 10) {
            EXPECT_TRUE(d.deal.messages.empty());
        } else {
            ASSERT_EQ(d.deal.messages.size(), 1u);
            EXPECT_NE(d.deal.messages[0].find("block \"A\" COUPONCAP could not be used for deal without class tree"),
                      std::string::npos)
                << d.deal.messages[0];
            EXPECT_EQ(d.deal.levels[0], 10);
        }
        bp->pb_couponcap_exprp = nullptr;
    }
}

} // namespace
