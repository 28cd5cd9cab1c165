// The cash-flow run of the prepscript fixture (tests/data/prepscript/, the
// thin deal with a deal PrepayScript giving CPR 6 in run periods 1 to 12
// and CPR 15 after) against the figures of
// tests/data/prepscript/expected_figures.py (its --data output in
// figures_script_mode1.txt). The speed is the script's: the run asks for
// the script speed type, so the loan's step callback runs the script in
// every period. Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/qelm_stats.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"
#include "support/thin_variant.h"

namespace {

using testsupport::PoolFigures;
using testsupport::read_pool_figures;

TEST(QelmCashflows, PrepayScriptDealAgainstTheIndependentFigures)
{
    const PoolFigures pool = read_pool_figures("prepscript/figures_script_mode1.txt");
    const testsupport::Figures fig = testsupport::read_figures("figures_script_mode1.txt", "prepscript");
    ASSERT_EQ(pool.principal.size(), 355u);

    testsupport::FixtureDeal d("prepscript");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    ASSERT_NE(c->cmo_prepay_scriptp, nullptr);
    double v[2] = {0.0, 100.0};
    qelm_cashflows(d.h, 0, QELMSPDT_VSCRIPT, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();

    const GROUP *g = c->cmo_vgroupp[0];
    const MB &mb = g->group_mb;
    EXPECT_EQ(mb.mb_user_1per_fcn, &cm_mb_user_1per_fcn);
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
}

// The same deal with its script named only (no PRIMARY: a script the
// deal's formulas may ask for by number), run at the script speed type
// with the checks off: the deal has no script for its loans, so the loan
// takes no step callback, and no script sets a rate: nothing prepays, in
// every period (expected_figures.py --no-primary,
// figures_named_script_mode1.txt). The run used to stop at the first
// period.
TEST(QelmCashflows, ScriptSpeedWithoutAPrimaryScriptPrepaysNothing)
{
    const PoolFigures pool = read_pool_figures("prepscript/figures_named_script_mode1.txt");
    ASSERT_EQ(pool.principal.size(), 355u);
    const std::string dir = std::string(TEST_DATA_DIR) + "/prepscript/";
    const std::string cdi = testsupport::with_line(testsupport::slurp(dir + "cdi/test1.cdi"),
                                                   "DEFINE PREPAY SCRIPT \"SPEEDS\" PRIMARY",
                                                   "DEFINE PREPAY SCRIPT \"SPEEDS\"");
    testsupport::ThinVariant d(cdi, testsupport::slurp(dir + "cdu/2006/test1.cdu"),
                               [](QELMMISC &m) { m.qelmmisc_error_checking_level = -1; });
    ASSERT_NE(d.h, nullptr) << d.msg();
    d.h->qelm_return_if_error = 1;
    CMO *c = d.h->qelm_cmop;
    EXPECT_EQ(c->cmo_prepay_scriptp, nullptr);
    EXPECT_EQ(c->cmo_n_prepay_scripts, 1);
    double v[2] = {0.0, 100.0};
    qelm_cashflows(d.h, 0, QELMSPDT_VSCRIPT, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;

    const GROUP *g = c->cmo_vgroupp[0];
    const MB &mb = g->group_mb;
    EXPECT_EQ(mb.mb_user_1per_fcn, nullptr);
    for (size_t k = 1; k <= pool.principal.size(); k++) {
        SCOPED_TRACE("pool, run period " + std::to_string(k));
        EXPECT_NEAR(mb.mb_vprincipal[k], pool.principal[k - 1], 0.01);
        EXPECT_NEAR(g->group_vnetint[k], pool.interest[k - 1], 0.01);
        EXPECT_NEAR(mb.mb_vbalance[k], pool.balance[k - 1], 0.01);
        if (testing::Test::HasFailure()) break;
    }
}

// The steps the calculator asks of the callback, recorded on the
// fixture's pool block run again for 14 periods: the work set-up asks for
// the rate and servicing fractions and sets the loan up; every period
// starts with its terms, runs the script once and ends with its
// collection; nothing comes after the collection in a period.
std::vector<std::pair<int, int>> g_steps; // (loan period, step)
int recording_step(void *dealp, void *poolp, MB *mbp, int step, void *data)
{
    g_steps.emplace_back(mbp->mb_workp ? mbp->mb_workp->w_per : -1, step);
    return cm_mb_user_1per_fcn(dealp, poolp, mbp, step, data);
}

TEST(QelmCashflows, PrepayScriptStepOrder)
{
    testsupport::FixtureDeal d("prepscript");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    double v[2] = {0.0, 100.0};
    qelm_cashflows(d.h, 0, QELMSPDT_VSCRIPT, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    MB *mbp = &c->cmo_vgroupp[0]->group_mb;
    const double p13 = mbp->mb_vprincipal[13];
    ASSERT_EQ(mbp->mb_user_1per_fcn, &cm_mb_user_1per_fcn);
    mbp->mb_user_1per_fcn = recording_step;
    g_steps.clear();
    int rc = 0;
    ASSERT_EQ(run_trapped(c, [&] { rc = cmbs__calcflows_limited(mbp, 14, 14); }), 0) << d.msg();
    mbp->mb_user_1per_fcn = cm_mb_user_1per_fcn;
    EXPECT_EQ(rc, 14);
    // The same speeds again: period 13 is the first at CPR 15.
    EXPECT_NEAR(mbp->mb_vprincipal[13], p13, 1e-6);

    // The set-up: every step at period 0, the loan's set-up among them.
    size_t i = 0;
    std::vector<int> setup;
    for (; i < g_steps.size() && g_steps[i].first == 0; i++) setup.push_back(g_steps[i].second);
    EXPECT_NE(std::find(setup.begin(), setup.end(), USER_1PER_FCN_LOAN_INIT), setup.end());
    EXPECT_EQ(setup.front(), USER_1PER_FCN_CURPER_RATE_FRAC);
    for (int p = 1; p <= 14; p++) {
        SCOPED_TRACE(p);
        std::vector<int> per;
        for (; i < g_steps.size() && g_steps[i].first == p; i++) per.push_back(g_steps[i].second);
        ASSERT_FALSE(per.empty());
        EXPECT_EQ(per.front(), USER_1PER_FCN_CURPER_TERMS);
        EXPECT_EQ(per.back(), USER_1PER_FCN_CURPER_COLLECT);
        EXPECT_EQ(std::count(per.begin(), per.end(), USER_1PER_FCN_PREPAY_SCRIPT), 1);
        EXPECT_EQ(std::count(per.begin(), per.end(), USER_1PER_FCN_LOAN_INIT), 0);
    }
    EXPECT_EQ(i, g_steps.size());
}

// The scriptidx fixture: the same deal whose script sets CPR = INDEX(LIBOR_1MO),
// run at issue on a dated LIBOR_1MO path that moves every month, against
// tests/data/scriptidx/expected_figures.py (figures_issue.txt, which also
// gives the path). Run period k reads the value in force on its loan's due
// date, the first of month k from January 2020. Before the collateral clock
// gave the deal its collateral pay dates, the script read each period's
// value a month late.
TEST(QelmCashflows, PrepayScriptReadsTheIndexOfEachCollateralPeriod)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/scriptidx/figures_issue.txt");
    ASSERT_TRUE(in.good());
    std::vector<int64_t> dates;
    std::vector<double> index, principal, balance;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string kind;
        int k = 0;
        ls >> kind >> k;
        double a = 0, b = 0;
        if (kind == "index") {
            ls >> a;
            const int64_t months = 2020 * 12 + k;
            dates.push_back(months / 12 * 10000 + (months % 12 + 1) * 100 + 1);
            index.push_back(a);
        } else if (kind == "pool") {
            ls >> a >> b;
            principal.push_back(a);
            balance.push_back(b);
        }
    }
    ASSERT_EQ(principal.size(), 36u);

    testsupport::FixtureDeal d("scriptidx", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    QELM_INDEX_FCAST f{};
    f.inf_index_fcast_method = 2;
    f.inf_vindex_dates = dates.data();
    f.inf_vindex_rates = index.data();
    f.inf_nindex_rates = (int)index.size();
    cmo_iset_index_forecast(c, 0, nullptr, &f); // LIBOR_1MO
    double v[2] = {0.0, 100.0};
    qelm_cashflows(d.h, 0, QELMSPDT_VSCRIPT, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    const MB &mb = c->cmo_vgroupp[0]->group_mb;
    for (size_t k = 1; k <= principal.size(); k++) {
        SCOPED_TRACE("run period " + std::to_string(k));
        EXPECT_NEAR(mb.mb_vprincipal[k], principal[k - 1], 0.01);
        EXPECT_NEAR(mb.mb_vbalance[k], balance[k - 1], 0.01);
        if (testing::Test::HasFailure()) break;
    }
}

} // namespace
