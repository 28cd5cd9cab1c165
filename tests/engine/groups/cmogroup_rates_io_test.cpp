// The rates of a group whose collateral is interest only stand on its
// notional balance: tests/data/ionetrate holds one interest-only pool, the
// interest of a 360-month loan of 1,234,567.89 at 6.125 net, whose notional
// balance is the loan's balance; its group's balance holds no principal.
#include <gtest/gtest.h>

#include "engine/lang/cmopars.h"
#include "formula/parseval.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

// After a run at 6 % CPR the deal stands at the pool's last period: the
// net interest of the period over the notional balance at its start is the
// pool's own net rate, 6.125 (a rate over the group's balance, which holds
// no principal, would be 0), in the plain form and in the group form, which
// weighs each group's rate by its balance at the start of the period (the
// notional of an interest-only group). The notional at the start of that
// period is still above the 0.0005 floor
// (tests/data/ionetrate/expected_figures.py).
TEST(IoGroupRates, NetRateOnTheNotionalBalance)
{
    testsupport::FixtureDeal d("ionetrate", "IONET1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    CMO *c = d.c;
    ASSERT_GT(c->cmo_collatper, 1);
    for (const char *text : {"COLL_NETRATE", "COLL_NETRATE(0)"}) {
        SCOPED_TRACE(text);
        EXPR e = nullptr;
        ASSERT_EQ(run_trapped(c, [&] { e = cm_pars_expr_str(c, text); }), 0) << d.msg();
        double got = 0.0;
        EXPECT_EQ(run_trapped(c, [&] { got = cm_eval_expr(c, e); }), 0) << d.msg();
        EXPECT_NEAR(got, 6.125, 1e-9);
        free_expr_unlink(e);
    }
}

} // namespace
