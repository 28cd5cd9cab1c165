// Yield from a price through qelm_stats on the thin deal run at 6 % CPR
// from the update month, at prices far from par on both sides, on tranche
// A (paid first, short), tranche B (locked out until A retires, long) and
// tranche B with a coupon of 0 (the deal's B line changed: principal only,
// a deep discount). Two checks a case:
//   - the yield agrees with the independent figure of
//     tests/data/thin/yield_solve_figures.py (the rules' discounting of the
//     deal's flows, solved by bisection to 1e-13), to 1e-8: a solve that
//     stops early, lands on another root or mixes up the compounding shows;
//   - the engine's own price at the yield returned lies within the
//     finder's stopping width of the price asked: the present values a
//     stopping width either side of the yield straddle the price (the
//     width 2 (2 eps |y| + tol / 2) of the bracket that holds the yield:
//     tol 1e-9 and eps 1e-10 within -10 .. 40, 1e-6 and 1e-7 outside);
//   - the duration and convexity sums beside the yield (modified duration
//     and convexity times the full price) are those a price from that
//     yield gives, to 1e-13 of their size: sums over the factors of a rate
//     even the finder's tolerance away (1e-9) would differ by some 1e-10.
// The cases include yields outside -10 .. 40 (the wider brackets), the
// clean price of 100 the existing figures hold, and negative yields.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "support/fixture_run.h"
#include "support/thin_variant.h"

namespace {

struct YieldCase {
    const char *kase; // "plain": the deal as it is; "zero": tranche B at a coupon of 0
    int tranche;
    double price;     // clean, per 100 of the current face
    double yield;     // tests/data/thin/yield_solve_figures.py
};

// Printed by tests/data/thin/yield_solve_figures.py.
const YieldCase kCases[] = {
    {"plain", 1, 55.0, 24.4393480623},    {"plain", 1, 87.125, 9.1320972202},  {"plain", 1, 100.0, 5.4699679626},
    {"plain", 1, 112.5, 2.5848298589},    {"plain", 1, 140.0, -2.2783258271},  {"plain", 1, 330.0, -17.2390737820},
    {"plain", 2, 3.5, 191.4492920204},    {"plain", 2, 30.0, 20.9179179597},   {"plain", 2, 73.375, 8.5305567578},
    {"plain", 2, 100.0, 5.5301767931},    {"plain", 2, 131.25, 3.2028047647},  {"plain", 2, 190.0, 0.3823675170},
    {"zero", 2, 4.0, 21.0410020178},      {"zero", 2, 18.0, 10.3036049081},    {"zero", 2, 41.5, 5.0383157548},
    {"zero", 2, 96.0, 0.2231284564},
};

// The stopping width of the finder's bracket that holds yield y.
double stopping_width(double y)
{
    const bool first = y > -10 && y < 40;
    const double tol = first ? 1e-9 : 1e-6, eps = first ? 1e-10 : 1e-7;
    return 2 * (2 * eps * std::fabs(y) + tol / 2);
}

void check_cases(QELM *h, const char *kase)
{
    for (const YieldCase &c : kCases) {
        if (std::string(c.kase) != kase) continue;
        SCOPED_TRACE(std::string(kase) + " tranche " + std::to_string(c.tranche) + " at " + std::to_string(c.price));
        ASSERT_EQ(qelm_stats(h, c.tranche, 0.0, QELMPY_PRICE, c.price), 0);
        const double y = h->qelmt_yield, full = h->qelmt_fullprice;
        const double moddur = h->qelmt_moddur, convexity = h->qelmt_convexity;
        ASSERT_NE(y, 9999999.0);
        EXPECT_NEAR(y, c.yield, 1e-8);
        ASSERT_EQ(qelm_stats(h, c.tranche, 0.0, QELMPY_YIELD, y), 0);
        const double durn = moddur * full, convx = convexity * full;
        EXPECT_NEAR(h->qelmt_moddur * h->qelmt_fullprice, durn, 1e-13 * durn);
        EXPECT_NEAR(h->qelmt_convexity * h->qelmt_fullprice, convx, 1e-13 * convx);
        const double w = stopping_width(y);
        ASSERT_EQ(qelm_stats(h, c.tranche, 0.0, QELMPY_YIELD, y - w), 0);
        const double above = h->qelmt_fullprice;
        ASSERT_EQ(qelm_stats(h, c.tranche, 0.0, QELMPY_YIELD, y + w), 0);
        const double below = h->qelmt_fullprice;
        EXPECT_GE(above, full) << "the price is reached only below y - " << w;
        EXPECT_LE(below, full) << "the price is reached only above y + " << w;
    }
}

TEST(QelmStatsYieldSolve, YieldsFromPricesFarFromParAgreeWithTheRules)
{
    testsupport::FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    check_cases(d.h, "plain");
}

TEST(QelmStatsYieldSolve, ZeroCouponTrancheAtDeepDiscountsAgreesWithTheRules)
{
    using testsupport::thin_text;
    using testsupport::with_line;
    testsupport::ThinVariant v(with_line(thin_text("cdi/test1.cdi"), "Block  $ 4000000.00 at 5.500000000",
                                         "Block  $ 4000000.00 at 0.000000000"),
                               thin_text("cdu/2006/test1.cdu"));
    ASSERT_NE(v.h, nullptr) << v.msg();
    double speed[2] = {0.0, 6.0};
    qelm_cashflows(v.h, 0, QELMSPDT_CPR, 1, speed, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(v.h->qelm_cmop)->cmoerr_errflag, 0);
    check_cases(v.h, "zero");
}

} // namespace
