// The cash-flow run of the thin deal with tranche B at 6.25 under
// NO_NEG_COLL_I (tests/data/thinnoneg/), mode 1 at 6% CPR, against the
// flows of tests/data/thinnoneg/expected_figures.py (figures_cpr6_mode1.txt).
// Nothing expected here is computed by the engine.
//
// The pool pays 6.0 net, so B's interest fits the collateral interest left
// after A's only while A is at least half of B: up to run period 72 the
// residual tranche R takes the difference; from period 73 (20260725) B
// earns what A leaves and R nothing. Without the limit the run would stop
// at a negative residual there.
#include <gtest/gtest.h>

#include <string>

#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

TEST(QelmCashflows, NoNegCollateralInterestLimitAgainstTheIndependentFigures)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt", "thinnoneg");
    ASSERT_EQ(fig.tr.size(), 3u);
    testsupport::FixtureDeal d("thinnoneg");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
    }
    SCOPED_TRACE("R");
    const testsupport::Expected &r = fig.tr.at("R");
    // The residual tranche is tranche number 0.
    testsupport::expect_tranche_flows(d.c, 0, r.principal, r.interest, r.balance);
}

} // namespace
