// The cash-flow run of the arrearage fixture (tests/data/arrearage/, the
// thin deal whose pool carries an ARREARAGE receivable of 24,000 paying
// 1,000 a month for 24 months) at CPR 6 against the figures of its
// expected_figures.py (--data output in figures_cpr6_mode1.txt): the
// receivable's collections, prepaying with the pool, are the pool's
// interest and cash on top of the thin deal's; principal and the tranches'
// principal and balances are the thin deal's, and the two tranches
// together receive the pool's whole net interest. Nothing expected here is
// computed by the engine.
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
    const int n = (int)pool.principal.size();
    ASSERT_EQ(n, 355);

    testsupport::FixtureDeal d("arrearage");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    CMO *c = d.c;
    const MB &mb = c->cmo_vgroupp[0]->group_mb;
    const testsupport::Expected &A = fig.tr.at("A"), &B = fig.tr.at("B");
    for (int k = 1; k <= n + 3; k++) {
        SCOPED_TRACE("run period " + std::to_string(k));
        const bool in = k <= n;
        const double interest = in ? pool.interest[k - 1] : 0.0, principal = in ? pool.principal[k - 1] : 0.0;
        EXPECT_NEAR(mb.mb_vprincipal[k], principal, 0.01);
        EXPECT_NEAR(mb.mb_vinterest[k], interest, 0.01);
        EXPECT_NEAR(mb.mb_vcashflow[k], interest + principal, 0.01);
        EXPECT_NEAR(mb.mb_vbalance[k], in ? pool.balance[k - 1] : 0.0, 0.01);
        double tranche_interest = 0;
        for (int t = 1; t <= 2; t++) {
            const testsupport::Expected &e = t == 1 ? A : B;
            cm_read_tranche_extended(c, t, c->cmo_first_curper + k - 1, 0, 1.0);
            const double *r = c->cmo_dskiot;
            EXPECT_NEAR(r[0], in ? e.principal[k - 1] : 0.0, 0.01) << t;
            EXPECT_NEAR(r[3], in ? e.balance[k - 1] : 0.0, 0.01) << t;
            tranche_interest += r[1];
        }
        EXPECT_NEAR(tranche_interest, interest, 0.01);
        if (testing::Test::HasFailure()) break;
    }
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0);
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6) << names[t - 1];
    }
}

// The same pool collected by determination dates (tests/data/shift/arrearage/:
// the host's "$_POOL_TO_COLL_SHIFT=YES", the pool paying on the 20th and the
// determination day the 25th, so each pool period stays in its collateral
// period, as in tests/data/shift/late/): the loan's close of period moves
// each period onto the collateral periods with its arrearage collections
// in it, and the pool's flows are the figures of the unshifted run.
TEST(QelmCashflows, ArrearageCollectionsMoveWithTheShiftedPeriod)
{
    const testsupport::PoolFigures pool = testsupport::read_pool_figures("arrearage/figures_cpr6_mode1.txt");
    const int n = (int)pool.principal.size();
    ASSERT_EQ(n, 355);
    testsupport::FixtureDeal d("shift/arrearage", "TEST1", 1, 20200630, "$_POOL_TO_COLL_SHIFT=YES");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_EQ(d.c->cmo_shift_pool_cfs, 1);
    const MB &mb = d.c->cmo_vgroupp[0]->group_mb;
    for (int k = 1; k <= n; k++) {
        SCOPED_TRACE("collateral period " + std::to_string(k));
        ASSERT_NEAR(mb.mb_vprincipal[k], pool.principal[k - 1], 0.01);
        ASSERT_NEAR(mb.mb_vinterest[k], pool.interest[k - 1], 0.01);
        ASSERT_NEAR(mb.mb_vcashflow[k], pool.interest[k - 1] + pool.principal[k - 1], 0.01);
        ASSERT_NEAR(mb.mb_vbalance[k], pool.balance[k - 1], 0.01);
    }
}

} // namespace
