// The effective coupon against the hand formula: flow k is paid k - 1
// months plus the delay after settlement, discounted monthly at the
// monthly-compounding equivalent of the semi-annual yield,
//   c = (P - PV(CF)) / (PV(S) - A / 30 x B[0]) x 1200, S[k] = B[k - 1].
#include <gtest/gtest.h>

#include <cmath>

#include "engine/api/qelm.h"

namespace {

const double kCf[] = {0.0, 10.0, 20.0, 80.0}; // entry 0 unused
const double kBal[] = {100.0, 70.0, 40.0, 0.0};

TEST(EffectiveCoupon, ThreePeriodsAgainstTheHandFormula)
{
    struct Row {
        const char *name;
        double yield, want;
    } rows[] = {
        // python: b = 1.03 ** (1/6); pv(x) = sum(x[k] / b ** (k - 1 + 24/30));
        // (112 - pv(cf)) / (pv(S) - 15/30 * 100) * 1200
        {"yield 6", 6.0, 25.0833696187348},
        // b = 1: (112 - 110) / (210 - 50) * 1200
        {"yield 0", 0.0, 15.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(qelm_effcoup_calc(nullptr, 3, kCf, kBal, 15, 24, 112.0, r.yield), r.want, 1e-9);
    }
}

TEST(EffectiveCoupon, CannotBeComputed)
{
    const double zero[] = {0.0, 0.0, 0.0, 0.0};
    // All balances 0: the balances are worth nothing.
    EXPECT_EQ(qelm_effcoup_calc(nullptr, 3, kCf, zero, 15, 24, 112.0, 6.0), 9999999.0);
    // One period, no delay: PV(S) = 100 = 30 / 30 x B[0], a zero denominator.
    const double cf1[] = {0.0, 100.0}, bal1[] = {100.0, 0.0};
    EXPECT_EQ(qelm_effcoup_calc(nullptr, 1, cf1, bal1, 30, 0, 100.0, 6.0), 9999999.0);
    // A yield of -200 % a year leaves no rate base.
    EXPECT_EQ(qelm_effcoup_calc(nullptr, 3, kCf, kBal, 15, 24, 112.0, -200.0), 9999999.0);
}

} // namespace
