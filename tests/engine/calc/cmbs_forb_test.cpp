// Forbearance in the loan calculator, turned on by a test step callback:
// forborne amounts held outside the balance that prepay, grow by the
// callback's forbearance amount and fall due at maturity (expected figures:
// tests/data/calc/expected.py, FORBORNE); forborne principal liquidated with
// the defaulted loans and recovered at the loans' recovery share.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/calc/cmbs.h"
#include "support/calc_block.h"

namespace {

constexpr int kNper = testsupport::CalcBlock::kNper;

// A block with the loss vectors and the forbearance vectors: 100,000 at 6.0
// gross (0.5 servicing) over 360 months, new.
struct Block : testsupport::CalcBlock {
    Block()
        : CalcBlock({&MB::mb_vlossprincipal, &MB::mb_vrecovprincipal, &MB::mb_vlossinterest, &MB::mb_vdefaultamt,
                     &MB::mb_vperf_balance, &MB::mb_vdraws, &MB::mb_vdeferint_bal, &MB::mb_vforb_liq_a,
                     &MB::mb_vforb_liq_b, &MB::mb_vforb_claims})
    {
        for (double *&v : mb.mb_vaddl) v = vect();
        standard_loan();
        mb.mb_loss_servicer_advances = 0;
    }
};

// The test's loan: its per-loan record and how it forbears.
struct Forborne {
    WAD wad{};
    int mode = 2;
    double forborne = 1000.0;
    int extra_per = 0; // the period of a further forbearance amount
    double extra = 0;
};

int forbearing(void *, void *arg, MB *mbp, int step, void *)
{
    Forborne *f = static_cast<Forborne *>(arg);
    MB_WORK *wp = mbp->mb_workp;
    if (step == 0) {
        wp->w_wadp = &f->wad;
        f->wad.wad_mult = 1.0;
        wp->w_forb_mode = (unsigned char)f->mode;
        wp->w_forb_bal = f->forborne;
        if (f->mode == 1) {
            wp->w_forb_has_a = 1;
            wp->w_forb_a = f->forborne;
        } else {
            wp->w_forb_has_b = 1;
            wp->w_forb_b = f->forborne;
        }
        if (f->extra_per) wp->w_user_steps = 1; // the cash-flow adjustments of step 20
    }
    if (step == 20) {
        f->wad.wad_adj_bal = 0; // no balance adjustment of its own
        if (wp->w_per == f->extra_per) f->wad.wad_cfadj[3] = f->extra;
    }
    return 0;
}

void install(Block &b, Forborne &f)
{
    b.mb.mb_user_1per_fcn = forbearing;
    b.mb.mb_user_arg2 = &f;
}

// 1,000 forborne outside the balance, 500 more in month 2, a prepayment
// rate of 1 % a month: what is forborne prepays with the loan and is
// recovered in full, principal and liquidated principal alike; the rest
// falls due at month 360. The balance holds what is forborne.
TEST(LoanForbearance, HeldOutsideTheBalance)
{
    Block b;
    Forborne f;
    f.extra_per = 2;
    f.extra = 500.0;
    install(b, f);
    b.mb.mb_speed_type = 1;
    b.mb.mb_speed = 1.0;
    ASSERT_EQ(b.run(), 360);

    struct Row {
        int p;
        double prin, recovered, forborne, bal;
    };
    // expected.py (FORBORNE)
    const Row rows[] = {
        {1, 1097.569470, 10.000000, 990.000000, 98902.430530},
        {2, 1086.101049, 14.900000, 1475.100000, 97816.329481},
        {3, 1074.256078, 14.751000, 1460.349000, 96742.073403},
        {360, 56.718931, 40.793027, 0.0, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.p);
        EXPECT_NEAR(b.mb.mb_vprincipal[r.p], r.prin, 1e-5);
        EXPECT_NEAR(b.mb.mb_vrecovprincipal[r.p], r.recovered, 1e-6);
        EXPECT_NEAR(b.mb.mb_vlossprincipal[r.p], r.recovered, 1e-6) << "recovered as liquidated, no loss";
        EXPECT_NEAR(b.mb.mb_vaddl[7][r.p], r.recovered, 1e-6);
        EXPECT_NEAR(b.mb.mb_vaddl[8][r.p], r.forborne, 1e-6);
        EXPECT_NEAR(b.mb.mb_vbalance[r.p], r.bal, 1e-5);
        EXPECT_NEAR(b.mb.mb_vperf_balance[r.p], r.bal - r.forborne, 1e-5);
    }
    EXPECT_EQ(b.mb.mb_vaddl[8][0], 1000.0);
    EXPECT_EQ(b.mb.mb_vaddl[6][1], 0.0);
    EXPECT_EQ(b.mb.mb_vaddl[6][2], 500.0) << "the month's forbearance amount";
    // Nothing is lost: the balance falls by the principal paid.
    double prin = 0;
    for (int p = 1; p <= 360; p++) prin += b.mb.mb_vprincipal[p];
    EXPECT_NEAR(prin, 100000.0, 1e-5);
}

// A negative forbearance amount recovers forborne amounts: 300 of the
// 1,000 held outside the balance in month 2 (principal, recovery and
// liquidated principal of 300); one of 1,500 recovers no more than the
// 1,000 there is.
TEST(LoanForbearance, RecoveredByTheCallback)
{
    struct Row {
        double amount, recovered;
    } rows[] = {{-300.0, 300.0}, {-1500.0, 1000.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.amount);
        Block b;
        Forborne f;
        f.extra_per = 2;
        f.extra = r.amount;
        install(b, f);
        b.run(3);
        // Month 2's scheduled principal of the 99,000 performing: the level
        // payment less 0.5 % interest, from the balance left after month 1.
        const double pmt = 99000.0 * 0.005 / (1.0 - std::pow(1.005, -360));
        const double B1 = 99000.0 - (pmt - 495.0), P2 = pmt - B1 * 0.005;
        EXPECT_NEAR(b.mb.mb_vprincipal[2], P2 + r.recovered, 1e-6);
        EXPECT_NEAR(b.mb.mb_vrecovprincipal[2], r.recovered, 1e-9);
        EXPECT_NEAR(b.mb.mb_vlossprincipal[2], r.recovered, 1e-9);
        EXPECT_NEAR(b.mb.mb_vaddl[7][2], r.recovered, 1e-9);
        EXPECT_NEAR(b.mb.mb_vaddl[8][2], 1000.0 - r.recovered, 1e-9);
        EXPECT_EQ(b.mb.mb_vaddl[6][2], 0.0) << "only a positive amount is the month's forbearance";
        EXPECT_NEAR(b.mb.mb_vbalance[2], B1 - P2 + 1000.0 - r.recovered, 1e-6);
        EXPECT_NEAR(b.mb.mb_vaddl[8][3], 1000.0 - r.recovered, 1e-9);
    }
}

// 1,000 of forborne principal on a loan defaulting 1 % a month, 40 %
// severity, liquidated three months on: month 1 defaults 1,000 of the
// balance and 10 of the forborne principal, recovered at the loans' 60 %
// in month 4 with the loans' 600. What is forborne and pending liquidation
// stays 1,000 until then; month 4 takes the 10 out.
TEST(LoanForbearance, ForbornePrincipalLiquidatesWithTheDefaults)
{
    Block b;
    Forborne f;
    f.mode = 1;
    install(b, f);
    b.mb.mb_loss_type = 1;
    b.mb.mb_loss_default = 1.0;
    b.mb.mb_loss_severity = 40.0;
    b.mb.mb_loss_recov_lag = 3;
    b.run(6);
    EXPECT_NEAR(b.mb.mb_vdefaultamt[1], 1000.0, 1e-9);
    for (int p : {1, 2, 3}) {
        SCOPED_TRACE(p);
        EXPECT_NEAR(b.mb.mb_vaddl[8][p], 1000.0, 1e-9);
        EXPECT_EQ(b.mb.mb_vaddl[7][p], 0.0);
        EXPECT_EQ(b.mb.mb_vrecovprincipal[p], 0.0);
    }
    EXPECT_NEAR(b.mb.mb_vlossprincipal[4], 1000.0, 1e-9);
    EXPECT_NEAR(b.mb.mb_vaddl[7][4], 6.0, 1e-9);
    EXPECT_NEAR(b.mb.mb_vrecovprincipal[4], 600.0 + 6.0, 1e-9);
    EXPECT_NEAR(b.mb.mb_vaddl[8][4], 990.0, 1e-9);
    // Month 5 recovers 60 % of month 2's 9.9 (1 % of the 990 left).
    EXPECT_NEAR(b.mb.mb_vaddl[7][5], 0.6 * 9.9, 1e-9);
    EXPECT_EQ(b.mb.mb_vforb_claims[4], 0.0) << "no claims without the claims vector asked for";
}

} // namespace
