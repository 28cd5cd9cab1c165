// The cash-flow run of the cfadj fixture (tests/data/cfadj/, the thin deal)
// at CPR 6 with the run's further-principal adjustment of 0.2 % of the
// start balance in loan periods 1 and 2 and 0.1 % after, and with further
// interest of 10 % and then 5 % of the interest basis, against the figures
// of tests/data/cfadj/expected_figures.py (its --data output in
// figures_addl_princ_mode1.txt, its --misc --data output in
// figures_addl_miscint_mode1.txt). The adjustment alone gives the plain
// pool the per-loan step callback. Nothing expected here is computed by
// the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/qelm_stats.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

using testsupport::PoolFigures;
using testsupport::read_pool_figures;

TEST(QelmCashflows, AdditionalPrincipalAdjustmentAgainstTheIndependentFigures)
{
    const PoolFigures pool = read_pool_figures("cfadj/figures_addl_princ_mode1.txt");
    const testsupport::Figures fig = testsupport::read_figures("figures_addl_princ_mode1.txt", "cfadj");
    ASSERT_EQ(pool.principal.size(), 355u);

    testsupport::FixtureDeal d("cfadj");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    double fractions[4] = {0.0, 0.002, 0.002, 0.001};
    CFADJ &adj = d.h->qelm_cfassum.cfa_v_cfadj[QELMCFADJ_ADDL_PRINC];
    adj.cfadj_nfrac = 3;
    adj.cfadj_vfrac = fractions;
    adj.cfadj_basis = 1;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();

    const GROUP *g = c->cmo_vgroupp[0];
    const MB &mb = g->group_mb;
    for (size_t k = 1; k <= pool.principal.size(); k++) {
        SCOPED_TRACE("pool, run period " + std::to_string(k));
        EXPECT_NEAR(mb.mb_vprincipal[k], pool.principal[k - 1], 0.01);
        EXPECT_NEAR(g->group_vnetint[k], pool.interest[k - 1], 0.01);
        EXPECT_NEAR(mb.mb_vbalance[k], pool.balance[k - 1], 0.01);
        if (testing::Test::HasFailure()) break;
    }

    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance, 2);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0);
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6) << names[t - 1];
    }
    adj = CFADJ{};
}

// Further interest on the interest basis is known only at the close of the
// period: a fraction of the period's interest with its servicing fee, paid
// as interest of the pool. Principal, balances and the tranches' principal
// stay those of the plain run; the two tranches together receive the
// pool's whole net interest.
TEST(QelmCashflows, FurtherInterestOnTheInterestBasisAgainstTheIndependentFigures)
{
    const PoolFigures pool = read_pool_figures("cfadj/figures_addl_miscint_mode1.txt");
    const testsupport::Figures fig = testsupport::read_figures("figures_addl_miscint_mode1.txt", "cfadj");
    ASSERT_EQ(pool.principal.size(), 355u);

    testsupport::FixtureDeal d("cfadj");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    double fractions[3] = {0.0, 0.1, 0.05};
    CFADJ &adj = d.h->qelm_cfassum.cfa_v_cfadj[QELMCFADJ_ADDL_MISCINT];
    adj.cfadj_nfrac = 2;
    adj.cfadj_vfrac = fractions;
    adj.cfadj_basis = 4;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    adj = CFADJ{};
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();

    const GROUP *g = c->cmo_vgroupp[0];
    const MB &mb = g->group_mb;
    for (size_t k = 1; k <= pool.principal.size(); k++) {
        SCOPED_TRACE("pool, run period " + std::to_string(k));
        EXPECT_NEAR(mb.mb_vprincipal[k], pool.principal[k - 1], 0.01);
        EXPECT_NEAR(mb.mb_vinterest[k], pool.interest[k - 1], 0.01);
        EXPECT_NEAR(mb.mb_vbalance[k], pool.balance[k - 1], 0.01);
        double tranche_interest = 0;
        for (int t = 1; t <= 2; t++) {
            const testsupport::Expected &e = fig.tr.at(t == 1 ? "A" : "B");
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k - 1, 0, 1.0);
            const double *r = c->cmo_dskiot;
            EXPECT_NEAR(r[0], e.principal[k - 1], 0.01) << t;
            EXPECT_NEAR(r[3], e.balance[k - 1], 0.01) << t;
            tranche_interest += r[1];
        }
        EXPECT_NEAR(tranche_interest, pool.interest[k - 1], 0.01);
        if (testing::Test::HasFailure()) break;
    }
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0);
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6) << names[t - 1];
    }
}

} // namespace
