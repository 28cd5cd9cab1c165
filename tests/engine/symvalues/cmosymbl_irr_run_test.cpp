// The cash-flow run of the thin deal whose principal rule follows tranche
// A's rate of return (tests/data/thinxirr/: A and B are paid pro rata while
// XIRR("A", "BOP", DEFAULT, 1000000) is 0 or below, in sequence once it is
// above) at issue and 6 % CPR, against the figures of
// tests/data/thinxirr/expected_figures.py (figures_cpr6.txt). Nothing
// expected here is computed by the engine.
#include <gtest/gtest.h>

#include "engine/results/qelm_stats.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

TEST(XirrRun, RateOfReturnSwitchesProRataToSequential)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinxirr");
    ASSERT_EQ(fig.tr.size(), 2u);
    testsupport::FixtureDeal d("thinxirr", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    EXPECT_EQ(d.c->cmo_uses_xirr, 1);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *names[2] = {"A", "B"};
    for (int n = 1; n <= 2; n++) {
        SCOPED_TRACE(names[n - 1]);
        const testsupport::Expected &e = fig.tr.at(names[n - 1]);
        testsupport::expect_tranche_flows(d.c, n, e.principal, e.interest, e.balance);
        ASSERT_EQ(qelm_stats(d.h, n, 0.0, QELMPY_YIELD, 5.5), 0);
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[n - 1]), 1e-6);
    }
}

} // namespace
