// The cash-flow run of the arrearage fixture (tests/data/arrearage/, the
// thin deal whose pool carries an ARREARAGE receivable of 24,000 paying
// 1,000 a month for 24 months) at CPR 6 against the figures of its
// expected_figures.py (--data output in figures_cpr6_mode1.txt): the
// receivable's collections, prepaying with the pool, are the pool's
// interest on top of the thin deal's; principal and both tranches are the
// thin deal's. Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <string>

#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/qelm_stats.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

TEST(QelmCashflows, ArrearageCollectionsAreInterestOfThePool)
{
    const testsupport::PoolFigures pool = testsupport::read_pool_figures("arrearage/figures_cpr6_mode1.txt");
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt", "arrearage");
    ASSERT_EQ((int)pool.principal.size(), 355);

    testsupport::FixtureDeal d("arrearage");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    CMO *c = d.c;
    const GROUP *g = c->cmo_vgroupp[0];
    const MB &mb = g->group_mb;
    for (int k = 1; k <= 355; k++) {
        SCOPED_TRACE("pool, run period " + std::to_string(k));
        EXPECT_NEAR(mb.mb_vprincipal[k], pool.principal[k - 1], 0.01);
        EXPECT_NEAR(g->group_vnetint[k], pool.interest[k - 1], 0.01);
        EXPECT_NEAR(mb.mb_vbalance[k], pool.balance[k - 1], 0.01);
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
