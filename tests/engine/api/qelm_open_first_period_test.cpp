// A deal whose coupon reads the collateral is marked, while it is read,
// for the first-period run at open: qelm_deal runs its first period with
// no prepayment and leaves the mode again before it hands the deal over.
// thincollat (B at #WAC - 0.25, #WAC the loans' net rates weighted by
// their balances) opened from its update month: B's block holds the
// coupon of the run's first period; the thin deal (fixed coupons) is
// not run at open. The handle shows no run made for the host.
#include <gtest/gtest.h>

#include "engine/records/tranches/cmotranche.h"
#include "support/fixture_run.h"

namespace {

// B's coupon in the first period from the update month: POOL1 9,500,000 at
// 6.0 - 0.5 and POOL2 1,900,000 at 7.0 - 0.5 (tests/data/thincollat):
// #WAC = (5.5 x 9,500,000 + 6.5 x 1,900,000) / 11,400,000 = 5.6666667,
// less 0.25.
constexpr double kFirstCoupon = (5.5 * 9500000.0 + 6.5 * 1900000.0) / 11400000.0 - 0.25;

TEST(QelmOpenFirstPeriod, ACouponOnTheCollateralRunsTheFirstPeriodAtOpen)
{
    const struct {
        const char *folder;
        bool run;
    } rows[] = {{"thincollat", true}, {"thin", false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.folder);
        testsupport::FixtureDeal d(r.folder);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        const TRANCHE *b = d.c->cmo_vtranches[2];
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->t_block_list, nullptr);
        const BLOCK *blkp = b->t_block_list->trblk_blkp;
        if (r.run) {
            EXPECT_NEAR(blkp->pb_first_coupon, kFirstCoupon, 1e-9);
        } else {
            EXPECT_EQ(blkp->pb_first_coupon, -1e20);
        }
        EXPECT_EQ(d.h->qelm_run_state, 1);
        EXPECT_EQ(d.h->qelm_pmt_to_pmt_mode, 0);
        EXPECT_EQ(d.c->cmo_first_period_run, 0);
        // The host's own run afterwards is as ever.
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    }
}

} // namespace
