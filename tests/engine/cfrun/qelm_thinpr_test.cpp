// The cash-flow run of the thin deal whose tranches A and B are paid
// together (tests/data/thinpr/: PRO_RATA by balance, or RATIO 60/40 with
// its clean-up; C the rest) at issue and 6% CPR, against the figures of
// tests/data/thinpr/expected_figures.py (figures_prorata_cpr6.txt,
// figures_ratio_cpr6.txt). Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <string>

#include "engine/results/qelm_stats.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

TEST(QelmCashflows, TranchesPaidTogetherAgainstTheIndependentFigures)
{
    struct Case {
        const char *file, *variant;
        double cpr;
    } cases[] = {{"figures_prorata_cpr6.txt", "thinpr/prorata", 6.0}, {"figures_ratio_cpr6.txt", "thinpr/ratio", 6.0}};
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.file);
        const testsupport::Figures fig = testsupport::read_figures(cs.file, "thinpr");
        ASSERT_EQ(fig.tr.size(), 3u);
        testsupport::FixtureDeal d(cs.variant, "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(cs.cpr), 0) << d.msg();
        const char *names[3] = {"A", "B", "C"};
        for (int t = 1; t <= 3; t++) {
            const testsupport::Expected &e = fig.tr.at(names[t - 1]);
            testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
            ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0);
            EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6) << names[t - 1];
        }
    }
}

} // namespace
