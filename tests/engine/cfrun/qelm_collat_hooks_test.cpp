// The host's hooks into the collateral run, on the thin deal (TEST1,
// tests/data/thin/) opened at its update month through qelm_deal and run
// by qelm_cashflows: the pool cash-flow function, the collateral callback
// and the progress hook.
//
// The host's flows: the pool's 9,500,000 paid in five equal instalments of
// 1,900,000 with interest at 5.5 % on the start balance. Sequential
// principal then gives A (5,500,000) 1.9M, 1.9M and 1.7M, and B
// (4,000,000) 0.2M in period 3 and 1.9M in periods 4 and 5; each tranche's
// interest is 5.5 % of its start balance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

constexpr double kInstalment = 1900000.0;

// The thin deal at its update month.
struct Thin : testsupport::FixtureDeal {
    Thin() : FixtureDeal("thin") {}
    int run(double cpr) { return run_cpr(cpr); }
};

// Five instalments from the balance in entry 0; later periods hold nothing.
void five_instalments(double *prin, double *intr, double *cf, double *bal, int last)
{
    for (int t = 1; t <= last; t++) {
        const bool pays = t <= 5 && bal[t - 1] > 1.0;
        prin[t] = pays ? kInstalment : 0.0;
        intr[t] = bal[t - 1] * 5.5 / 1200.0;
        cf[t] = prin[t] + intr[t];
        bal[t] = bal[t - 1] - prin[t];
    }
}

int g_pool_calls = 0;
int host_pool_flows(void *, struct POOL_INFO *, int n, int, double *prin, double *intr, double *cf, double *bal)
{
    g_pool_calls++;
    EXPECT_EQ(n, 1);
    EXPECT_NEAR(bal[0], 9500000.0, 0.01);
    five_instalments(prin, intr, cf, bal, 355);
    return 0;
}

// Every tranche figure of the five instalments, and nothing afterwards.
void expect_instalments(Thin &d)
{
    CMO *c = d.h->qelm_cmop;
    const double a_prin[] = {kInstalment, kInstalment, 1700000.0, 0, 0, 0};
    const double b_prin[] = {0, 0, 200000.0, kInstalment, kInstalment, 0};
    const double *prin[2] = {a_prin, b_prin};
    double bal[2] = {5500000.0, 4000000.0};
    for (int k = 0; k < 6; k++)
        for (int t = 0; t < 2; t++) {
            SCOPED_TRACE(std::string(t ? "B" : "A") + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, t + 1, c->cmo_first_curper + k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            EXPECT_NEAR(r[1], bal[t] * 5.5 / 1200.0, 0.01);
            EXPECT_NEAR(r[0], prin[t][k], 0.01);
            bal[t] -= prin[t][k];
            EXPECT_NEAR(r[3], bal[t], 0.01);
        }
}

TEST(CollateralHostHooks, PoolCashFlowFunctionFillsThePoolsFlows)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    d.h->qelm_override_pool_cf_fcn = (void *)&host_pool_flows;
    g_pool_calls = 0;
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    EXPECT_EQ(g_pool_calls, 1);
    expect_instalments(d);
}

struct CollCalls {
    int calls = 0;
    MB *group0 = nullptr;
    void *wavg = nullptr;
} g_coll;
int host_collateral(void *, MB *mbp, int n, struct POOL_INFO *pip, int per)
{
    g_coll.calls++;
    EXPECT_EQ(mbp, g_coll.group0);
    EXPECT_EQ((void *)pip, g_coll.wavg);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(per, 0);
    return 1;
}

TEST(CollateralHostHooks, CollateralCallbackRunsOnceAfterThePools)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    g_coll = {};
    g_coll.group0 = &cm_coll_groupp(c, 0)->group_mb;
    g_coll.wavg = c->cmo_wavg_pip;
    c->cmo_coll_cf_fcn = (void *)&host_collateral;
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    EXPECT_EQ(g_coll.calls, 1);
    // The pools ran as without the callback: the thin deal's first period.
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    cm_read_tranche_extended(c, 1, c->cmo_first_curper, 0, 1.0);
    EXPECT_NEAR(c->cmo_dskiot[0], fig.tr.at("A").principal[0], 0.01);
}

struct ProgressCalls {
    std::vector<int> levels, months;
    int answer = 0;
} g_progress;
int host_progress(QELM *, void *pool, int level, int month, int top, int, void *, void *)
{
    g_progress.levels.push_back(level);
    g_progress.months.push_back(month);
    if (level == 1) {
        EXPECT_NE(pool, nullptr);
        EXPECT_EQ(top, 1);
        return g_progress.answer;
    }
    return 0;
}

TEST(CollateralHostHooks, ProgressHookAfterEachPool)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    for (int answer = 0; answer <= 1; answer++) {
        SCOPED_TRACE(answer);
        Thin d;
        ASSERT_NE(d.h, nullptr);
        d.h->qelm_loan_progress_fcn = (void *)&host_progress;
        g_progress = {};
        g_progress.answer = answer;
        ASSERT_EQ(d.run(6.0), 0) << d.msg();
        // Once before the run (level 5), then once for the one pool.
        ASSERT_EQ(g_progress.levels, (std::vector<int>{5, 1}));
        EXPECT_EQ(g_progress.months[1], 1);
        // A pool whose hook asks to stop has its flows in the groups.
        CMO *c = d.h->qelm_cmop;
        cm_read_tranche_extended(c, 1, c->cmo_first_curper, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[0], fig.tr.at("A").principal[0], 0.01);
    }
}

// The host's loan-governing hook, set on the handle: the run copies it
// into the deal, and each period of the pool's loan asks it. Run at CPR 0
// with the hook giving the monthly rate of 6 CPR (1 - 0.94^(1/12) =
// 0.005143013, the figures' own), the tranches pay the 6 CPR figures.
struct GovernCalls {
    int calls = 0;
    void *handle = nullptr;
} g_govern;
void host_governs_speed(void *qelmp, POOL_INFO *, MB_WORK *wp)
{
    g_govern.calls++;
    g_govern.handle = qelmp;
    wp->w_smm = 1.0 - std::pow(0.94, 1.0 / 12.0);
    wp->w_prep_type = 'F';
}

TEST(CollateralHostHooks, LoanGoverningHookFromTheHandleSetsThePeriodsSpeed)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    Thin d;
    ASSERT_NE(d.h, nullptr);
    d.h->qelm_opinfo_govern_loancf_fcn = (void *)&host_governs_speed;
    g_govern = {};
    ASSERT_EQ(d.run(0.0), 0) << d.msg();
    EXPECT_GT(g_govern.calls, 3);
    EXPECT_EQ(g_govern.handle, (void *)d.h);
    CMO *c = d.h->qelm_cmop;
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k + 1);
        cm_read_tranche_extended(c, 1, c->cmo_first_curper + k, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[0], fig.tr.at("A").principal[k], 0.01);
    }
    // Taken off the handle, the next run is the plain CPR 0 run again.
    d.h->qelm_opinfo_govern_loancf_fcn = nullptr;
    g_govern = {};
    ASSERT_EQ(d.run(0.0), 0) << d.msg();
    EXPECT_EQ(g_govern.calls, 0);
    cm_read_tranche_extended(c, 1, c->cmo_first_curper, 0, 1.0);
    EXPECT_LT(c->cmo_dskiot[0], fig.tr.at("A").principal[0] - 1000.0);
}

} // namespace
