// Starting coupons and zero-balance notional blocks of a read deal.
#include <gtest/gtest.h>

#include <string>

#include "engine/parse/cmoblkcoupon.h"
#include "engine/parse/cmodeal_drive_svc.h"
#include "engine/parse/cmotranche.h"
#include "sys/commutil_mem.h"
#include "support/records_deal.h"

namespace {

// A deal whose environment knows one rate index, so that the LIBOR_1MO in kFloater can be looked
// up when the text is read. The name table is allocated through the deal's own allocator.
struct CouponDeal : testsupport::RecordsDeal {
    CouponDeal() : RecordsDeal(0)
    {
        CMOENV *envp = cmop->cmo_cmoenvp;
        envp->cmoenv_index_names_cap = 2;
        envp->cmoenv_index_names = (char **)norvasys_sizemalloc_exact(2 * sizeof(char *), &cmop->cmo_sys, nullptr);
        envp->cmoenv_index_names[0] = norvasys_cpymalloc("LIBOR_1MO", &cmop->cmo_sys, nullptr);
        // This is the index of the last name in use, not a count: 0 means that slot 0 is filled,
        // out of a capacity of 2.
        envp->cmoenv_last_indexno = 0;
    }
};

const char *const kFixed = "! TRANCHE \"A\"\n   Block $ 1000000 at 6.25 Delay 24 Next 20200225\n";
const char *const kFloater = "! TRANCHE \"F\"\n"
                             "   Block $ 1000000 at 5.5 Delay 0 Next 20200225 FLOAT\n"
                             "1 * LIBOR_1MO + 0.5\n"
                             "0.5 8.5\n";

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
    // Exact comparison is fine here, because a clipped coupon is one of the three inputs and not
    // the result of arithmetic.
    for (const auto &c : cases) EXPECT_EQ(cm_clip_coupon(c.coupon, c.cap, c.floor), c.want) << c.coupon;
}

TEST(BlockCoupon, FixedCouponsBecomeTheStartingCouponsOfANewDeal)
{
    CouponDeal d;
    ASSERT_EQ(d.load(kFixed), 0) << d.msg();
    BLOCK *bp = d.cmop->cmo_first_blkp;
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(cm_blk_coupon_to_eval(bp), 0);
    // 6.0 differs from the 6.25 in the text, which shows that the starting coupons come from
    // pb_coupon as it stands at the call and not from the value first read.
    bp->pb_coupon = 6.0; // as the first balance calculation may leave it
    // Clearing the targets makes sure that the 6.0 found afterwards was written by the call and
    // not left by the load.
    bp->pb_period_coupons[0] = bp->pb_period_coupons[1] = bp->pb_initial_coupon = 0;
    d.cmop->cmo_deal_mode = 0;
    ASSERT_EQ(d.deal.trapped([&] { cmo_post_pars_eval_couponexprs(d.cmop, 0); }), 0) << d.msg();
    EXPECT_EQ(bp->pb_initial_coupon, 6.0);
    EXPECT_EQ(bp->pb_period_coupons[0], 6.0);
    EXPECT_EQ(bp->pb_period_coupons[1], 6.0);
}

// In deal mode 1 the as-of date decides. On or after the settlement date the coupons stay as they
// are; before it the starting coupon has to be worked out.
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
    // The initial coupon is set apart from pb_coupon, so a copy of 4.0 over the 3.0 would be
    // noticed.
    bp->pb_initial_coupon = 3.0;
    ASSERT_EQ(d.deal.trapped([&] { cmo_post_pars_eval_couponexprs(d.cmop, 0); }), 0) << d.msg();
    EXPECT_EQ(bp->pb_initial_coupon, 3.0); // untouched, even for a floater

    // Read as of a date before the settlement: the floater's coupon is to be
    // worked out, which is not supported yet.
    d.cmop->cmo_asof_date = 20200101;
    EXPECT_NE(d.deal.trapped([&] { cmo_post_pars_eval_couponexprs(d.cmop, 0); }), 0);
    EXPECT_EQ(d.msg().rfind("cmo_post_pars_eval_couponexprs: starting coupon of a floater or coupon formula: not yet supported\n", 0), 0u)
        << d.msg();
}

TEST(ZeroBalanceNotional, PlainBlocksPassAndNotionalOnesWithoutBalanceAreNotSupportedYet)
{
    CouponDeal d;
    ASSERT_EQ(d.load(kFixed), 0) << d.msg();
    BLOCK *bp = d.cmop->cmo_first_blkp;
    ASSERT_NE(bp, nullptr);
    ASSERT_EQ(d.deal.trapped([&] { cm_fix_0bal_notional_with(d.cmop); }), 0) << d.msg();

    bp->pb_notional_kind = 1; // NOTIONAL WITH the deal's notional base
    bp->pb_orig_notional_bal = 1000.0;
    EXPECT_EQ(d.deal.trapped([&] { cm_fix_0bal_notional_with(d.cmop); }), 0) << d.msg();
    // A tiny balance counts as none: 0.0004 is refused although it is not zero, where 1000 passed
    // with the same notional kind.
    bp->pb_orig_notional_bal = 0.0004;
    EXPECT_NE(d.deal.trapped([&] { cm_fix_0bal_notional_with(d.cmop); }), 0);
    EXPECT_EQ(d.msg().rfind("cm_fix_0bal_notional_with: notional block without an original notional balance: not yet supported\n", 0),
              0u)
        << d.msg();
    // The balance is still 0.0004, so passing now depends on the notional kind alone.
    bp->pb_notional_kind = 6; // nothing to give
    EXPECT_EQ(d.deal.trapped([&] { cm_fix_0bal_notional_with(d.cmop); }), 0) << d.msg();
    bp->pb_notional_kind = 0;
}

// The unusable cap never stops the load. At level 9 it passes silently, and at level 10 exactly
// one message of level 10 is collected.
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
        // Having no classes is what makes this a deal without a class tree, the condition the
        // message is about.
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
        // cap_formula is a local array that dies before d, so the block must not keep pointing at
        // it when the deal is torn down.
        bp->pb_couponcap_exprp = nullptr;
    }
}

} // namespace
