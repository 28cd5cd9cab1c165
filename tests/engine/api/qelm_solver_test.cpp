// The solver: the bracket search, the cache of the bracket ends, the
// evaluation limit and the root, first through a host function y = f(x)
// with no run of the deal (x type 1001, y type 5001), then end to end on
// the thin deal (tests/data/thin/): the CPR at which tranche A's average
// life is the one expected_figures.py gives at 6 % CPR (4.7853034772).
//
// The expected roots are those of the functions themselves (sqrt(2), the
// roots 0.5 and 1.1 of (x - 1)^2 = 0.25 and 0.01); the bracket of the
// golden-section search for (x - 1)^2 = 0.01 on [0, 3] was followed by hand
// (in python): it ends at [0.97871, 1.14590], around 1.1.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_solver.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"

namespace {

constexpr double kNA = 9999999.0;

struct Thin : testsupport::FixtureDeal {
    Thin() : FixtureDeal("thin") {}
};

// The request with the test's own state behind it.
struct Req {
    QELMSOLVER s{};
    std::function<double(double)> f;
    std::vector<double> xs; // the x of every evaluation the host saw (y types only)
    int applied = 0;        // calls with type code 1001
};

double user_fcn(QELMSOLVER *reqp, int type, double x, double y)
{
    Req *r = reinterpret_cast<Req *>(reqp);
    if (type == QELMSOLVER_X_USER) {
        r->applied++;
        return 0;
    }
    r->xs.push_back(x);
    return r->f ? r->f(x) : y;
}

Req request(QELM *h, int xtype, int ytype, double lo, double hi, double tol, double target)
{
    Req r;
    r.s.qelmsolver_qelmp = h;
    r.s.qelmsolver_xval_type = xtype;
    r.s.qelmsolver_yval_type = ytype;
    r.s.qelmsolver_xval_lo = lo;
    r.s.qelmsolver_xval_hi = hi;
    r.s.qelmsolver_xval_tol = tol;
    r.s.qelmsolver_yval = target;
    r.s.qelmsolver_user_fcn = user_fcn;
    return r;
}

// The fields of the assumption block the solver changes while it works.
void expect_same_assumptions(const CFASSUM &a, const CFASSUM &b)
{
    EXPECT_EQ(a.cfa_speed_type, b.cfa_speed_type);
    EXPECT_EQ(a.cfa_n_speeds, b.cfa_n_speeds);
    EXPECT_EQ(a.cfa_vspeeds, b.cfa_vspeeds);
    EXPECT_EQ(a.cfa_prepay_fcn, b.cfa_prepay_fcn);
    EXPECT_EQ(a.cfa_index_fcn, b.cfa_index_fcn);
    EXPECT_EQ(a.cfa_loss_type, b.cfa_loss_type);
    EXPECT_EQ(a.cfa_loss_n_defaults, b.cfa_loss_n_defaults);
    EXPECT_EQ(a.cfa_loss_vdefaults, b.cfa_loss_vdefaults);
    EXPECT_EQ(a.cfa_loss_vdeftypes, b.cfa_loss_vdeftypes);
    EXPECT_EQ(a.cfa_loss_n_severity, b.cfa_loss_n_severity);
    EXPECT_EQ(a.cfa_loss_vseverity, b.cfa_loss_vseverity);
}

TEST(Solver, HostFunctionRootsBracketsAndCallCounts)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    auto sq = [](double x) { return x * x; };
    auto par = [](double x) { return (x - 1) * (x - 1); };
    auto par1 = [](double x) { return (x - 1) * (x - 1) + 1; };
    auto lin = [](double x) { return x; };
    struct Case {
        const char *what;
        std::function<double(double)> f;
        double lo, hi, tol, target;
        int max_ncalc;
        double root; // 9999999.0: none
        int ncalc;   // -1: not checked
    } cases[] = {
        {"ends straddle: two runs, then the root finder", sq, 0, 2, 1e-9, 2, 0, std::sqrt(2.0), -1},
        {"ends given in descending order", sq, 2, 0, 1e-9, 2, 0, std::sqrt(2.0), -1},
        {"the golden point brackets with the lower end", par, 0, 3, 1e-9, 0.25, 0, 0.5, -1},
        {"the golden-section search finds the bracket", par, 0, 3, 1e-9, 0.01, 0, 1.1, -1},
        {"no root: the search shrinks without a sign change", par1, 0, 3, 1e-9, 0, 0, kNA, -1},
        {"the golden point is farther than an end: three runs", lin, 0, 1, 1e-9, -1, 0, kNA, 3},
        {"a limit of 2 allows a third run", lin, 0, 1, 1e-9, -1, 2, kNA, 3},
        {"a limit of 1 allows two runs; the third is refused", lin, 0, 1, 1e-9, -1, 1, kNA, 2},
        {"the limit stops the root finder", sq, 0, 2, 1e-9, 2, 4, kNA, 5},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        const CFASSUM before = d.h->qelm_cfassum;
        Req r = request(d.h, QELMSOLVER_X_USER, QELMSOLVER_Y_USER, cs.lo, cs.hi, cs.tol, cs.target);
        r.f = cs.f;
        r.s.qelmsolver_max_ncalc = cs.max_ncalc;
        const double x = qelm_solver(&r.s);
        if (cs.root == kNA) {
            EXPECT_EQ(x, kNA);
        } else {
            EXPECT_NEAR(x, cs.root, 1e-7);
        }
        EXPECT_EQ(r.s.qelmsolver_errmsg, nullptr);
        if (cs.ncalc >= 0) {
            EXPECT_EQ(r.s.qelmsolver_ncalc, cs.ncalc);
        }
        // Every evaluation that was counted applied x through the host.
        EXPECT_EQ(r.applied, r.s.qelmsolver_ncalc);
        EXPECT_EQ(qelm_active_solverp(d.h), nullptr);
        expect_same_assumptions(d.h->qelm_cfassum, before);
    }
}

TEST(Solver, BracketEndsAreEvaluatedOnceAndSwappedEndsFirst)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    Req r = request(d.h, QELMSOLVER_X_USER, QELMSOLVER_Y_USER, 2, 0, 1e-9, 2);
    r.f = [](double x) { return x * x; };
    ASSERT_NEAR(qelm_solver(&r.s), std::sqrt(2.0), 1e-7);
    ASSERT_GE(r.xs.size(), 3u);
    EXPECT_EQ(r.xs[0], 0.0); // lo after the swap
    EXPECT_EQ(r.xs[1], 2.0);
    int at_ends = 0;
    for (double x : r.xs) at_ends += x == 0.0 || x == 2.0;
    EXPECT_EQ(at_ends, 2); // the root finder's looks at the ends were answered from the cache
    EXPECT_EQ((size_t)r.s.qelmsolver_ncalc, r.xs.size());
}

TEST(Solver, SpeedTypesTakeTheirDefaultEndAndTolerance)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    struct Case {
        int xtype;
        double hi;
    } cases[] = {{QELMSOLVER_X_CPR, 100.0}, {QELMSOLVER_X_PSA, 50000.0}, {QELMSOLVER_X_CDR, 100.0},
                 {QELMSOLVER_X_SEVERITY, 100.0}, {QELMSOLVER_X_DEFAULT17, 100.0}};
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.xtype);
        const CFASSUM before = d.h->qelm_cfassum;
        // y = x: the root of x = hi / 4 is found with no run of the deal.
        Req r = request(d.h, cs.xtype, QELMSOLVER_Y_USER, 0, 0, 0, cs.hi / 4);
        r.f = [](double x) { return x; };
        const double x = qelm_solver(&r.s);
        EXPECT_EQ(r.s.qelmsolver_errmsg, nullptr);
        ASSERT_GE(r.xs.size(), 2u);
        EXPECT_EQ(r.xs[0], 0.0);
        EXPECT_EQ(r.xs[1], cs.hi);
        EXPECT_NEAR(x, cs.hi / 4, 1e-6 * cs.hi);
        EXPECT_EQ(r.applied, 0);
        expect_same_assumptions(d.h->qelm_cfassum, before);
    }
}

TEST(Solver, RefusalsComeBackAsMessages)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    {
        Req r = request(nullptr, QELMSOLVER_X_USER, QELMSOLVER_Y_USER, 0, 1, 1e-6, 0);
        EXPECT_EQ(qelm_solver(&r.s), kNA);
        ASSERT_NE(r.s.qelmsolver_errmsg, nullptr);
        EXPECT_STREQ(r.s.qelmsolver_errmsg, "QELM_SOLVER: null qelmsolver_qelmp");
    }
    {
        // A handle that is not one (freed, or never made) is refused before
        // anything of it is read.
        QELM fake{};
        Req r = request(&fake, QELMSOLVER_X_USER, QELMSOLVER_Y_USER, 0, 1, 1e-6, 0);
        EXPECT_EQ(qelm_solver(&r.s), kNA);
        ASSERT_NE(r.s.qelmsolver_errmsg, nullptr);
        EXPECT_STREQ(r.s.qelmsolver_errmsg, "QELM_SOLVER: bad qelmp");
    }
    // 1007 + k needs k below the handle's #var count.
    const int beyond = QELMSOLVER_X_VAR0 + d.h->qelm_n_vars;
    struct Case {
        int xtype, ytype;
        double tol;
        std::string msg;
    } cases[] = {
        {999, QELMSOLVER_Y_USER, 1e-6, "QELM_SOLVER: unknown qelmsolver_xval_type (999)"},
        {beyond, QELMSOLVER_Y_USER, 1e-6, "QELM_SOLVER: unknown qelmsolver_xval_type (" + std::to_string(beyond) + ")"},
        {QELMSOLVER_X_USER, 4000, 1e-6, "QELM_SOLVER: unknown qelmsolver_yval_type (4000)"},
        {QELMSOLVER_X_CPR, 4000, 0, "QELM_SOLVER: unknown qelmsolver_yval_type (4000)"},
        // No default tolerance for a host value: 0 would never end.
        {QELMSOLVER_X_USER, QELMSOLVER_Y_USER, 0, "QELM_SOLVER: qelmsolver_xval_tol 0 must be above 0"},
        {QELMSOLVER_X_CPR, QELMSOLVER_Y_USER, -1, "QELM_SOLVER: qelmsolver_xval_tol -1 must be above 0"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.msg);
        const CFASSUM before = d.h->qelm_cfassum;
        const int run_state = d.h->qelm_run_state;
        Req r = request(d.h, cs.xtype, cs.ytype, 0, 1, cs.tol, 0.5);
        r.f = [](double x) { return x; };
        EXPECT_EQ(qelm_solver(&r.s), kNA);
        ASSERT_NE(r.s.qelmsolver_errmsg, nullptr);
        EXPECT_EQ(std::string(r.s.qelmsolver_errmsg).find(cs.msg), 0u) << r.s.qelmsolver_errmsg;
        EXPECT_EQ(qelm_active_solverp(d.h), nullptr);
        EXPECT_EQ(d.h->qelm_run_state, run_state);
        expect_same_assumptions(d.h->qelm_cfassum, before);
        cm_cmoerrp(d.c)->cmoerr_errflag = 0;
    }
}

// A host speed callback that leaves more speeds than the solver's working
// vector holds, asking for its own values to stand.
double g_host_speeds[8] = {0, 6.0, 6.0, 6.0, 6.0, 6.0, 6.0, 6.0};
int g_host_calls = 0;
void host_speeds(QELM *qelmp, void *, int, int, int, double *)
{
    g_host_calls++;
    qelmp->qelm_cfassum.cfa_n_speeds = 7;
    qelmp->qelm_cfassum.cfa_vspeeds = g_host_speeds;
    if (QELMSOLVER *s = qelm_active_solverp(qelmp)) s->qelmsolver_user_xval_set = 1;
}

TEST(Solver, ThinDealAverageLifeGivesBackItsSpeed)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const CFASSUM before = d.h->qelm_cfassum;
    const int a = qelm_tranchenum(d.h, "A");
    ASSERT_GT(a, 0);
    // expected_figures.py: A's average life at 6 % CPR from the update month.
    Req r = request(d.h, QELMSOLVER_X_CPR, QELMSOLVER_Y_WAL, 1, 30, 1e-5, 4.7853034772);
    r.s.qelmsolver_user_fcn = nullptr;
    r.s.qelmsolver_trancheno = a;
    const double x = qelm_solver(&r.s);
    EXPECT_EQ(r.s.qelmsolver_errmsg, nullptr) << d.msg();
    EXPECT_NEAR(x, 6.0, 1e-3);
    EXPECT_GT(r.s.qelmsolver_ncalc, 2);
    EXPECT_NEAR(d.h->qelmt_wal, 4.7853034772, 1e-3);
    expect_same_assumptions(d.h->qelm_cfassum, before);
}

TEST(Solver, HostSpeedsThatOutgrowTheWorkingVectorAreCopiedWhole)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    double v[2] = {0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, host_speeds, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    const CFASSUM before = d.h->qelm_cfassum;
    g_host_calls = 0;
    // The host's own 6 % stands at every trial, so A's average life is the
    // 6 % one everywhere and no bracket is found for a longer life.
    Req r = request(d.h, QELMSOLVER_X_CPR, QELMSOLVER_Y_WAL, 1, 30, 1e-3, 10.0);
    r.s.qelmsolver_user_fcn = nullptr;
    r.s.qelmsolver_trancheno = qelm_tranchenum(d.h, "A");
    EXPECT_EQ(qelm_solver(&r.s), kNA);
    EXPECT_EQ(r.s.qelmsolver_errmsg, nullptr) << d.msg();
    EXPECT_GT(g_host_calls, 0);
    EXPECT_NEAR(d.h->qelmt_wal, 4.7853034772, 1e-3);
    expect_same_assumptions(d.h->qelm_cfassum, before);
}

// tests/data/thinvar/: the thin deal declaring #SPEED = 4.25. A host speed
// callback runs the pool at the CPR the handle's copy of #SPEED holds, so a
// solve over that #var (x type 1007 + k) finds the CPR at which A's average
// life is expected_figures.py's 6 % one, and the copy is left at the last
// trial; k equal to the handle's #var count is refused.
int g_speed_var = -1;
double g_var_speed[2];
void speed_from_var(QELM *qelmp, void *, int, int, int, double *)
{
    g_var_speed[0] = g_var_speed[1] = qelmp->qelm_vvar_values[g_speed_var];
    qelmp->qelm_cfassum.cfa_speed_type = QELMSPDT_CPR;
    qelmp->qelm_cfassum.cfa_n_speeds = 1;
    qelmp->qelm_cfassum.cfa_vspeeds = g_var_speed;
}

TEST(Solver, AHandleVarReadByTheHostsSpeedCallback)
{
    testsupport::FixtureDeal d("thinvar");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    g_speed_var = -1;
    for (int k = 0; k < d.h->qelm_n_vars; k++)
        if (d.h->qelm_vvar_names[k] && std::string(d.h->qelm_vvar_names[k]) == "#SPEED") g_speed_var = k;
    ASSERT_GE(g_speed_var, 0);
    EXPECT_EQ(d.h->qelm_vvar_values[g_speed_var], 4.25);
    double v[2] = {0, 0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, speed_from_var, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    const int a = qelm_tranchenum(d.h, "A");
    Req r = request(d.h, QELMSOLVER_X_VAR0 + g_speed_var, QELMSOLVER_Y_WAL, 1, 30, 1e-5, 4.7853034772);
    r.s.qelmsolver_user_fcn = nullptr;
    r.s.qelmsolver_trancheno = a;
    const double x = qelm_solver(&r.s);
    EXPECT_EQ(r.s.qelmsolver_errmsg, nullptr) << d.msg();
    EXPECT_NEAR(x, 6.0, 1e-3);
    EXPECT_NEAR(d.h->qelmt_wal, 4.7853034772, 1e-3);
    EXPECT_NEAR(d.h->qelm_vvar_values[g_speed_var], 6.0, 1e-3);

    const int beyond = QELMSOLVER_X_VAR0 + d.h->qelm_n_vars;
    Req bad = request(d.h, beyond, QELMSOLVER_Y_WAL, 1, 30, 1e-5, 4.7853034772);
    EXPECT_EQ(qelm_solver(&bad.s), kNA);
    ASSERT_NE(bad.s.qelmsolver_errmsg, nullptr);
    EXPECT_EQ(std::string(bad.s.qelmsolver_errmsg).find("QELM_SOLVER: unknown qelmsolver_xval_type (" +
                                                        std::to_string(beyond) + ")"),
              0u)
        << bad.s.qelmsolver_errmsg;
}

} // namespace
