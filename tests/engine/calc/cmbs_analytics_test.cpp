// The calculator block's analytics: present value, price and yield,
// sensitivities, duration, equivalent yields, average life, maturity and
// the speed solvers, on blocks from cmbs__init. The thin pool's figures
// come from tests/data/mbprice/expected_figures.py.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/calc/cmbs.h"
#include "support/calc_block.h"

namespace {

constexpr int kNper = testsupport::CalcBlock::kNper;
constexpr double kNA = 9999999.0;

struct Block : testsupport::CalcBlock {
    void loan(double balance, double gross, int term, int speed_type, double speed, int delay)
    {
        mb.mb_balance = mb.mb_orig_balance = balance;
        mb.mb_serv_fee = 0.5;
        mb.mb_net_coupon = gross - 0.5;
        mb.mb_orig_term = (int16_t)term;
        mb.mb_age = 0;
        mb.mb_speed_type = (unsigned char)speed_type;
        mb.mb_speed = speed;
        mb.mb_delay_days = (int16_t)delay;
    }
};

TEST(CalcAnalytics, PresentValueAndEquivalentYields)
{
    // One cash flow of 100.5 in period 1, 30 days' delay, 0.5 % a month:
    // 100.5 / 1.005 = 100.
    Block b;
    b.mb.mb_balance = 100.0;
    b.mb.mb_orig_term = 1;
    b.mb.mb_delay_days = 30;
    b.mb.mb_vcashflow[1] = 100.5;
    EXPECT_NEAR(cmbs__doprice(&b.mb, 0.005), 100.0, 1e-12);
    // b = 0 and an empty flow.
    const double cf[3] = {0, 50.0, 50.0};
    EXPECT_EQ(cmbs__calc_pv(cf, 2, 12, 0, -1200.0), kNA);
    EXPECT_EQ(cmbs__calc_pv(cf, 0, 12, 0, 6.0), 0.0);
    // The second flow discounted one month at 1 %, the delay of 15 days
    // over both.
    EXPECT_NEAR(cmbs__calc_pv(cf, 2, 12, 15, 12.0), (50.0 + 50.0 / 1.01) / std::pow(1.01, 0.5), 1e-12);
    // Zero balance: no price instead of a division by 0.
    b.mb.mb_balance = 0;
    EXPECT_EQ(cmbs__doprice(&b.mb, 0.005), kNA);
    EXPECT_EQ(cmbs__price(&b.mb, 1, 6.0), kNA);

    EXPECT_NEAR(cmbs__eqyield(1, 12, 2, 6.0), 6.0755, 0.00005);
    EXPECT_NEAR(cmbs__eqyield(0, 12, 2, cmbs__eqyield(1, 12, 2, 6.0)), 6.0, 1e-12);
    // The exponent counts 12 periods a year for the first frequency whatever
    // it is: a first frequency of 4 still gives (1.015^(12/2) - 1) x 200.
    EXPECT_NEAR(cmbs__eqyield(1, 4, 2, 6.0), (std::pow(1.015, 6) - 1) * 200, 1e-12);
    EXPECT_EQ(cmbs__eqyield(1, 12, 2, -1200.0), -200.0);
}

TEST(CalcAnalytics, AccruedInterest)
{
    Block b;
    b.mb.mb_freq = 12;
    b.mb.mb_int_pct = 100;
    b.mb.mb_settle_valid = 1;
    b.mb.mb_settle_month = 7, b.mb.mb_settle_day = 16, b.mb.mb_settle_year = 2020;
    b.mb.mb_last_pay_month = 9, b.mb.mb_last_pay_day = 1, b.mb.mb_last_pay_year = 2020;
    // Stepped back to 1 July: 15 actual days on a 365-day year.
    EXPECT_EQ(cmbs__accrued(&b.mb, 2, 1e6, 6.0), 15);
    EXPECT_NEAR(b.mb.mb_accrued, 1e6 * 0.06 * 15 / 365, 1e-9);
    b.mb.mb_settle_day = 1;
    EXPECT_EQ(cmbs__accrued(&b.mb, 2, 1e6, 6.0), 0);
    EXPECT_EQ(b.mb.mb_accrued, 0.0);
}

TEST(CalcAnalytics, PriceYieldRoundTripAndSensitivities)
{
    Block b;
    b.loan(100000.0, 6.0, 360, 2, 6.0, 24);
    // The yield search stops within 1e-6 of the per-period rate (1.2e-3
    // of the annual yield); the price of the yield found is as close as
    // that allows.
    for (double p : {80.0, 95.0, 100.0, 101.5, 110.0}) {
        const double y = cmbs__price(&b.mb, 0, p);
        ASSERT_NE(y, kNA) << p;
        const double back = cmbs__price(&b.mb, 1, y);
        EXPECT_NEAR(back, p, std::fabs(cmbs__dydp(&b.mb, y)) * 1.2e-3) << p;
        EXPECT_NEAR(cmbs__price(&b.mb, 0, back), y, 1.2e-3) << p;
    }
    const double y = 6.0;
    EXPECT_NEAR(cmbs__p01(&b.mb, y), cmbs__price(&b.mb, 1, y) - cmbs__price(&b.mb, 1, y + 0.01), 1e-12);
    EXPECT_GT(cmbs__dydp(&b.mb, y), 0.0);
    EXPECT_GT(cmbs__y32(&b.mb, 100.0), 0.0);
    // Modified duration is the price slope per 100 of price: dP/dy / P
    // with the yield turned semiannual.
    const double md = cmbs__duration(&b.mb, 0, y), mac = cmbs__duration(&b.mb, 1, y);
    EXPECT_NEAR(mac / md, 1 + cmbs__eqyield(1, 12, 2, y) / 200, 1e-12);
    EXPECT_GT(cmbs__cnvx(&b.mb, y), 0.0);
}

TEST(CalcAnalytics, DiscountMargin)
{
    // A flat index of 4 %: the full price at margin m is the present value
    // at the yield 4 + m, and the margin of yield 6.5 is 2.5.
    Block b;
    b.loan(100000.0, 6.0, 360, 2, 6.0, 24);
    b.mb.mb_freq = 12;
    double index[2] = {4.0, 4.0};
    EXPECT_EQ(cmbs_domargin(&b.mb, 1.0), kNA); // no index
    b.mb.mb_vindex = index;
    b.mb.mb_arm_index = 1;
    b.mb.mb_arm_first_reset = 0;
    b.mb.mb_arm_reset_freq = 12;
    ASSERT_NE(cmbs__price(&b.mb, 1, 6.5), kNA);
    EXPECT_NEAR(cmbs_domargin(&b.mb, 1.0), cmbs__price(&b.mb, 1, 5.0), 1e-9);
    EXPECT_NEAR(cmbs__disc_margin(&b.mb, 1, 2.5), cmbs__price(&b.mb, 1, 6.5), 1e-9);
    EXPECT_NEAR(cmbs__disc_margin(&b.mb, 0, 6.5), 2.5, 1e-3);
}

TEST(CalcAnalytics, DurationOfOneFlow)
{
    // One flow at t = 1 year (period 1, delay 360 days) at yield 0.
    Block b;
    b.loan(100.0, 6.0, 1, 0, 0.0, 360);
    b.mb.mb_restart = 0;
    b.mb.mb_vcashflow[1] = 100.0;
    EXPECT_NEAR(cmbs__duration(&b.mb, 1, 0.0), 1.0, 1e-12);
    EXPECT_NEAR(cmbs__duration(&b.mb, 0, 0.0), 1.0, 1e-12);
    EXPECT_NEAR(cmbs__cnvx(&b.mb, 0.0), 1.0 + 1.0 / 24, 1e-12);
}

TEST(CalcAnalytics, ThinPoolFigures)
{
    // expected_figures.py: 9,500,000, 355 months, 6.0 / 5.5, 6 % CPR,
    // 24 days' delay, yield 5.5.
    Block b;
    b.loan(9500000.0, 6.0, 355, 2, 6.0, 24);
    b.mb.mb_freq = 12;
    EXPECT_NEAR(cmbs__price(&b.mb, 1, 5.5), 100.0914990718, 1e-6);
    EXPECT_NEAR(cmbs__wal(&b.mb, 0, 0), 10.5715620563, 1e-6);
    EXPECT_NEAR(cmbs__duration(&b.mb, 0, 5.5), 6.8936046051, 1e-6);
}

TEST(CalcAnalytics, AverageLifeAndMaturity)
{
    // A level loan without prepayment: WAL = sum k (B_{k-1} - B_k) / 12 B.
    Block b;
    b.loan(100000.0, 6.0, 360, 2, 0.0, 0);
    const double r = 0.005;
    double acc = 0, bal = 100000.0;
    const double pmt = bal * r / (1 - std::pow(1 + r, -360));
    for (int k = 1; k <= 360; k++) {
        const double p = pmt - bal * r;
        acc += k * p;
        bal -= p;
    }
    EXPECT_NEAR(cmbs__wal(&b.mb, 0, 0), acc / 12 / 100000.0, 1e-6);
    EXPECT_EQ(cmbs__maturity(&b.mb), 360);
    // With components the weights are one period shorter.
    EXPECT_NEAR(cmbs__wal(&b.mb, 0, 1), acc / 12 / 100000.0 - 1.0 / 12, 1e-6);
    EXPECT_NEAR(b.mb.mb_wal_principal, acc / 12 / 100000.0 - 1.0 / 12, 1e-6);

    // A bullet of 100 in period 12, given vectors: WAL 1 year.
    Block c;
    c.mb.mb_orig_term = 12;
    c.mb.mb_freq = 12;
    c.mb.mb_delay_days = 0;
    c.mb.mb_restart = 0;
    for (int k = 0; k < 12; k++) c.mb.mb_vbalance[k] = 100.0;
    EXPECT_NEAR(cmbs__wal(&c.mb, 0, 0), 1.0, 1e-12);
    EXPECT_EQ(cmbs__maturity(&c.mb), 12);
    // Negative amortisation is left out unless asked for.
    c.mb.mb_vbalance[3] = 110.0;
    c.mb.mb_vbalance[4] = 100.0;
    double a[8] = {};
    cmbs_wal_accum_calc(&c.mb, 1, 0, 0, 3, 12, a, 3);
    EXPECT_EQ(a[1], 0.0);
    cmbs_wal_accum_calc(&c.mb, 1, 1, 0, 3, 12, a, 3);
    EXPECT_EQ(a[1], -10.0);
    cmbs_wal_accum_calc(&c.mb, 1, 1, 0, 3, 12, nullptr, 3); // nothing happens
    c.mb.mb_vbalance[0] = 0;
    EXPECT_EQ(cmbs__maturity(&c.mb), 0);
    c.mb.mb_vbalance[0] = 100.0;
    for (int k = 0; k <= 12; k++) c.mb.mb_vbalance[k] = 100.0;
    EXPECT_EQ(cmbs__maturity(&c.mb), 12);
}

TEST(CalcAnalytics, SpeedSolvers)
{
    Block b;
    b.loan(100000.0, 6.0, 360, 2, 6.0, 0);
    ASSERT_EQ(b.mb.mb_restart, 1);
    ASSERT_EQ(cmbs__calcflows_limited(&b.mb, kNper + 20, 60), 60);
    const double target = b.mb.mb_vbalance[60];
    b.mb.mb_speed = 20.0;
    EXPECT_NEAR(cmbs__balprepay(&b.mb, 60, 2, target), 6.0, 1e-5);
    EXPECT_EQ(b.mb.mb_speed_type, 2);
    EXPECT_EQ(b.mb.mb_balance, 100000.0);

    for (int type : {2, 4}) {
        const int age = type == 2 ? 0 : 60;
        b.mb.mb_calc_status = 0;
        EXPECT_EQ(cmbs__balprepay(&b.mb, age, type, target), kNA) << type;
        EXPECT_EQ(b.mb.mb_calc_status, -3);
        EXPECT_EQ(b.mb.mb_speed_type, 2);
    }

    // The price at a fixed yield as a function of the speed.
    b.mb.mb_fixed_yield_rate = 0.005;
    b.mb.mb_speed = 6.0;
    const double p6 = cmbs__price(&b.mb, 1, 6.0);
    EXPECT_NEAR(cmbs__doypprepay(&b.mb, 6.0), p6, 1e-9);
}

TEST(CalcAnalytics, QuotedPriceLeavesBalanceAt100)
{
    Block b;
    b.loan(100000.0, 6.0, 360, 2, 6.0, 0);
    b.mb.mb_age = 10;
    b.mb.mb_quote_years = 2;
    const double p = cmbs__quoprice(&b.mb, 1, 6.0);
    EXPECT_EQ(b.mb.mb_balance, 100.0);
    EXPECT_EQ(b.mb.mb_age, 10);
    EXPECT_EQ(b.mb.mb_speed_type, 2);
    // No prepayment, the coupon net of servicing below the yield: below par.
    EXPECT_LT(p, 100.0);
    EXPECT_NEAR(cmbs__quoprice(&b.mb, 0, p), 6.0, 1e-5);
    // A horizon beyond the vectors has no price.
    b.mb.mb_quote_years = 100;
    EXPECT_EQ(cmbs__quoprice(&b.mb, 1, 6.0), kNA);
}

} // namespace
