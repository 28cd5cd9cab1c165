// The cash-flow run of the thin deal whose principal rule is switched by a
// trigger (tests/data/thintrig/: BALTEST fails once A and B together start
// a period below 8,000,000; A and B are paid pro rata while it passes and
// sequentially once it fails) at issue and 6% CPR, against the figures of
// tests/data/thintrig/expected_figures.py (figures_cpr6.txt). Nothing
// expected here is computed by the engine.
#include <gtest/gtest.h>

#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/results/qelm_stats.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

TEST(QelmCashflows, TriggerSwitchesProRataToSequential)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thintrig");
    ASSERT_EQ(fig.tr.size(), 2u);
    testsupport::FixtureDeal d("thintrig", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const TRIGGER *t = cm_trigname_p(d.c, "BALTEST");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->trig_no, 1);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *names[2] = {"A", "B"};
    for (int n = 1; n <= 2; n++) {
        SCOPED_TRACE(names[n - 1]);
        const testsupport::Expected &e = fig.tr.at(names[n - 1]);
        testsupport::expect_tranche_flows(d.c, n, e.principal, e.interest, e.balance);
        ASSERT_EQ(qelm_stats(d.h, n, 0.0, QELMPY_YIELD, 5.5), 0);
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[n - 1]), 1e-6);
    }
    // The last period computed the trigger: failed, effective.
    EXPECT_EQ(t->trig_eval_per, d.c->cmo_curper);
    EXPECT_EQ(t->trig_state, 1);
    EXPECT_EQ(t->trig_trigval.trigval_cur, -1);
    // A second run starts again from the closing state.
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    testsupport::expect_tranche_flows(d.c, 1, fig.tr.at("A").principal, fig.tr.at("A").interest,
                                      fig.tr.at("A").balance);
}

} // namespace
