// The bracketing root finder: brackets in either order, a root at an end,
// no sign change, the search around points where the function cannot be
// computed, and the unused start value.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/calc/mbsnewton.h"

namespace {

struct Fn {
    double (*f)(double);
    int calls = 0;
};

double call(void *ctx, double x)
{
    Fn *fn = (Fn *)ctx;
    fn->calls++;
    return fn->f(x);
}

double solve(Fn &fn, double target, double lo, double hi, double start = 10, double tol = 1e-9, double eps = 1e-10)
{
    return mbs__newton(&fn, call, start, target, lo, hi, tol, eps);
}

TEST(MbsNewton, RootsOfTableFunctions)
{
    struct Row {
        const char *name;
        double (*f)(double);
        double target, lo, hi, root;
    } rows[] = {
        {"linear", [](double x) { return 3 * x - 2; }, 0.0, -10, 40, 2.0 / 3.0},
        {"bounds reversed", [](double x) { return 3 * x - 2; }, 0.0, 40, -10, 2.0 / 3.0},
        {"cubic", [](double x) { return x * x * x; }, 8.0, -10, 40, 2.0},
        // a price-like curve: 100 / (1 + y/200)^20 = 80 at y = 200 (1.25^(1/20) - 1)
        {"discount", [](double y) { return 100.0 / std::pow(1 + y / 200, 20); }, 80.0, -10, 40,
         200 * (std::pow(1.25, 1.0 / 20) - 1)},
        {"exact at the upper end", [](double x) { return x - 40; }, 0.0, -10, 40, 40.0},
        {"exact at the lower end", [](double x) { return x + 10; }, 0.0, -10, 40, -10.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Fn fn{r.f};
        const double x = solve(fn, r.target, r.lo, r.hi);
        EXPECT_NEAR(x, r.root, 1e-8);
        EXPECT_LT(fn.calls, 60);
    }
}

TEST(MbsNewton, FailuresReturnTheMarker)
{
    Fn pos{[](double x) { return x * x + 1; }};
    EXPECT_EQ(solve(pos, 0.0, -10, 40), CMOSTATS_NA);
    EXPECT_EQ(pos.calls, 2); // both ends, no iteration
    Fn none{[](double) { return CMOSTATS_NA; }};
    EXPECT_EQ(solve(none, 0.0, -10, 40), CMOSTATS_NA);
}

TEST(MbsNewton, SearchesPastPointsThatCannotBeComputed)
{
    // Not computable below 5; the root 20 lies above.
    Fn lower{[](double x) { return x < 5 ? CMOSTATS_NA : x - 20; }};
    EXPECT_NEAR(solve(lower, 0.0, -10, 40), 20.0, 1e-8);
    // Not computable above 30; the root 3 lies below.
    Fn upper{[](double x) { return x > 30 ? CMOSTATS_NA : x - 3; }};
    EXPECT_NEAR(solve(upper, 0.0, -10, 40), 3.0, 1e-8);
    // The first probe (15) is computable with the sign of the upper end,
    // the next (2.5) is not: the search gives up.
    Fn gap{[](double x) { return (x > 14 && x < 16) || x == 40 ? 1.0 : CMOSTATS_NA; }};
    EXPECT_EQ(solve(gap, 0.0, -10, 40), CMOSTATS_NA);
}

TEST(MbsNewton, StartValueHasNoInfluence)
{
    Fn a{[](double x) { return std::exp(x / 10) - 2; }};
    Fn b = a;
    EXPECT_EQ(solve(a, 0.0, -10, 40, -999), solve(b, 0.0, -10, 40, 12345));
    EXPECT_EQ(a.calls, b.calls);
}

} // namespace

// Both tolerances 0: the stopping test can only be met by an exact zero,
// which exp(x) - 5 need not reach in doubles. The search ends within its
// cap, either at a root as close as doubles allow or as a failure.
TEST(MbsNewton, ZeroTolerancesEndWithinTheCap)
{
    Fn fn{[](double x) { return std::exp(x); }};
    const double x = mbs__newton(&fn, call, 0, 5.0, -10, 40, 0.0, 0.0);
    EXPECT_LE(fn.calls, MBS_NEWTON_MAX_ITER + 2 + 64); // the ends, the steps, and halvings of a bad trial
    if (x != CMOSTATS_NA) {
        EXPECT_NEAR(x, std::log(5.0), 1e-12);
    }
    // A cap of 3 steps stops a search that needs more.
    Fn fn3{[](double x) { return std::exp(x); }};
    EXPECT_EQ(mbs__newton_capped(&fn3, call, 0, 5.0, -10, 40, 1e-9, 1e-10, 3), CMOSTATS_NA);
    EXPECT_EQ(fn3.calls, 2 + 3);
}
