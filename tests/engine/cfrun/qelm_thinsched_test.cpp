// The cash-flow run of the thin deal with a dated schedule
// (tests/data/thinsched/: A paid subject to an amortisation schedule whose
// shortfalls carry, B the rest) at issue, against the figures of
// tests/data/thinsched/expected_figures.py (figures_cpr0.txt,
// figures_cpr6.txt). Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <string>

#include "engine/results/qelm_stats.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

TEST(QelmCashflows, ScheduledDealAgainstTheIndependentFigures)
{
    struct Case {
        const char *file;
        double cpr;
    } cases[] = {{"figures_cpr0.txt", 0.0}, {"figures_cpr6.txt", 6.0}};
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.file);
        const testsupport::Figures fig = testsupport::read_figures(cs.file, "thinsched");
        ASSERT_EQ(fig.tr.size(), 2u);
        testsupport::FixtureDeal d("thinsched", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(cs.cpr), 0) << d.msg();
        const char *names[2] = {"A", "B"};
        for (int t = 1; t <= 2; t++) {
            const testsupport::Expected &e = fig.tr.at(names[t - 1]);
            testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
            ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0);
            EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6) << names[t - 1];
        }
    }
}

// One handle runs both speeds in turn: the run at 0 % CPR ends with a
// shortfall carried on the schedule, and the next run must start from the
// deal's own (none) rather than from it.
TEST(QelmCashflows, ScheduleShortfallDoesNotCarryIntoTheNextRun)
{
    testsupport::FixtureDeal d("thinsched", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    for (const char *file : {"figures_cpr0.txt", "figures_cpr6.txt", "figures_cpr0.txt"}) {
        SCOPED_TRACE(file);
        const testsupport::Figures fig = testsupport::read_figures(file, "thinsched");
        ASSERT_EQ(d.run_cpr(file == std::string("figures_cpr6.txt") ? 6.0 : 0.0), 0) << d.msg();
        for (int t = 1; t <= 2; t++) {
            const char *name = t == 1 ? "A" : "B";
            const testsupport::Expected &e = fig.tr.at(name);
            testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
        }
    }
}

} // namespace
