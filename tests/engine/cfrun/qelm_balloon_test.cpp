// The cash-flow run of the balloon fixture (tests/data/balloon/, the thin
// deal whose pool falls due at age 84) against the figures of
// tests/data/balloon/expected_figures.py (its --data output in
// figures_cpr6_mode1.txt): the pool pays its balance in the balloon period
// and nothing after; both tranches follow it. Nothing expected here is
// computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/results/qelm_stats.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

using testsupport::PoolFigures;
using testsupport::read_pool_figures;

TEST(QelmCashflows, BalloonDealAgainstTheIndependentFigures)
{
    const PoolFigures pool = read_pool_figures("balloon/figures_cpr6_mode1.txt");
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt", "balloon");
    ASSERT_EQ(pool.balloon, 79);
    ASSERT_EQ((int)pool.principal.size(), pool.balloon);

    testsupport::FixtureDeal d("balloon");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    CMO *c = d.c;

    // The pool: the thin deal's flows until the balloon, its whole balance
    // then, nothing after.
    const GROUP *g = c->cmo_vgroupp[0];
    const MB &mb = g->group_mb;
    for (int k = 1; k <= pool.balloon + 3; k++) {
        SCOPED_TRACE("pool, run period " + std::to_string(k));
        const bool in = k <= pool.balloon;
        EXPECT_NEAR(mb.mb_vprincipal[k], in ? pool.principal[k - 1] : 0.0, 0.01);
        EXPECT_NEAR(g->group_vnetint[k], in ? pool.interest[k - 1] : 0.0, 0.01);
        EXPECT_NEAR(mb.mb_vbalance[k], in ? pool.balance[k - 1] : 0.0, 0.01);
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(cm_curper_to_deal_paydate(c, c->cmo_first_curper - 1 + pool.balloon), pool.balloon_date);

    // Both tranches, period by period, and their average lives.
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance, 3);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0);
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6) << names[t - 1];
    }
}

// The balloon fixture with a PrepayScript asking for CPR 6 and a balloon
// extension of 12 months (tests/data/balloonext/, figures of its
// expected_figures.py): the handle's one default extension moves the whole
// balloon from run period 79 to 91 with the amortisation kept.
TEST(QelmCashflows, BalloonExtendedByTheDealsScript)
{
    const PoolFigures pool = read_pool_figures("balloonext/figures_ext12_mode1.txt");
    const testsupport::Figures fig = testsupport::read_figures("figures_ext12_mode1.txt", "balloonext");
    ASSERT_EQ(pool.balloon, 91);
    ASSERT_EQ((int)pool.principal.size(), pool.balloon);
    testsupport::FixtureDeal d("balloonext");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    EXPECT_EQ(c->cmo_balloonext_nmonths_max, 12);
    double v[2] = {0.0, 100.0};
    qelm_cashflows(d.h, 0, QELMSPDT_VSCRIPT, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    const GROUP *g = c->cmo_vgroupp[0];
    const MB &mb = g->group_mb;
    for (int k = 1; k <= pool.balloon + 3; k++) {
        SCOPED_TRACE("pool, run period " + std::to_string(k));
        const bool in = k <= pool.balloon;
        EXPECT_NEAR(mb.mb_vprincipal[k], in ? pool.principal[k - 1] : 0.0, 0.01);
        EXPECT_NEAR(g->group_vnetint[k], in ? pool.interest[k - 1] : 0.0, 0.01);
        EXPECT_NEAR(mb.mb_vbalance[k], in ? pool.balance[k - 1] : 0.0, 0.01);
        if (testing::Test::HasFailure()) break;
    }
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance, 3);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0);
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6) << names[t - 1];
    }
}

} // namespace
