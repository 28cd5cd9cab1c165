// PV_POOL and the remaining scheduled cash flow, on POOL1 of the
// prepscript fixture deal (tests/data/prepscript/: the thin deal's level-pay
// pool, 9,500,000 at 6.0 gross / 0.5 servicing with 355 months left, with a
// PrepayScript so that the loan's step callback runs) at 0 % CPR. The
// calculator's period is intercepted at the end of pool period kP0, where a
// formula of the period would run, and the side calculations are made there.
//
// Expected values from the definition of a level-pay loan (computed here,
// not by the engine): r = 6/1200, m = 355 months, B_k = B0 ((1+r)^m -
// (1+r)^k) / ((1+r)^m - 1); the payment of the period after k is B_k r /
// (1 - (1+r)^-(m-k)); its net cash flow is the payment less the servicing
// B_k 0.5/1200. The flat-rate PV at a semi-annual y is sum CF_k
// (1 + e/1200)^-k with e = 1200 ((1 + y/200)^(1/6) - 1) (PV_POOL's monthly
// equivalent; 30 delay days on a monthly pool is one month).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/calc/cmbs_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/lang/cmopars.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_pv.h"
#include "formula/parseval_int.h"
#include "engine/runtime/cmothread_svc.h"
#include "support/calc_period_double.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

constexpr int kP0 = 3;
constexpr double kLoanWal = 138; // LOAN("WAL")

int exp_pos(const char *name)
{
    for (int i = 0; lcl_fcnnames_exp[i]; i++)
        if (std::string(lcl_fcnnames_exp[i]) == name) return i;
    return -1;
}
constexpr double kB0 = 9500000.0, kR = 6.0 / 1200.0;
constexpr int kM = 355;

double annuity_balance(int k)
{
    const double a = std::pow(1 + kR, kM);
    return kB0 * (a - std::pow(1 + kR, k)) / (a - 1);
}
double annuity_net_cf(int k) // cash flow of period k (1-based) of the loan
{
    const double b = annuity_balance(k - 1);
    const double pay = b * kR / (1 - std::pow(1 + kR, -(kM - (k - 1))));
    return pay - b * 0.5 / 1200.0;
}
double monthly_equiv(double y) { return 1200.0 * (std::pow(1 + y / 200.0, 1.0 / 6.0) - 1); }
// The PV at a flat semi-annual y of the cash flows after period kP0.
double flat_pv(double y)
{
    const double e = monthly_equiv(y);
    double pv = 0;
    for (int k = 1; k <= kM - kP0; k++) pv += annuity_net_cf(kP0 + k) * std::pow(1 + e / 1200.0, -k);
    return pv;
}

// What the side calculation at the end of period kP0 runs.
std::function<void(CMO *, MB *)> g_at_p0;
CMO *g_deal = nullptr;
bool g_inside = false;
int intercept(MB *mbp)
{
    const int rc = mbs_calcflow_one_per(mbp);
    if (!g_inside && g_deal && mbp == g_deal->cmo_pool_mbp && mbp->mb_workp && mbp->mb_workp->w_per == kP0 && g_at_p0) {
        g_inside = true;
        g_at_p0(g_deal, mbp);
        g_inside = false;
    }
    return rc;
}

// The deal's argument expressions for one test.
struct ArgExprs {
    CMO *c;
    std::vector<EXPR> e;
    EXPR *saved;
    int saved_n;
    ArgExprs(CMO *cmop, std::vector<const char *> texts) : c(cmop), saved(cmop->cmo_arg_exprs), saved_n(cmop->cmo_n_arg_exprs)
    {
        e.push_back(nullptr);
        for (const char *t : texts) e.push_back(cm_pars_expr_str(c, t));
        c->cmo_arg_exprs = e.data();
        c->cmo_n_arg_exprs = (int)texts.size();
    }
    ~ArgExprs()
    {
        c->cmo_arg_exprs = saved;
        c->cmo_n_arg_exprs = saved_n;
        for (size_t i = 1; i < e.size(); i++) free_expr_unlink(e[i]);
    }
};

struct PvRun {
    testsupport::FixtureDeal d{"prepscript"};
    PvRun() { testsupport::calc_period_hook = intercept; }
    ~PvRun()
    {
        testsupport::calc_period_hook = nullptr;
        g_at_p0 = nullptr;
        g_deal = nullptr;
    }
    int run()
    {
        g_deal = d.c;
        return d.run_cpr(0.0);
    }
};

TEST(RemainingSchedCf, ThinPoolAgainstTheAnnuity)
{
    PvRun r;
    ASSERT_NE(r.d.h, nullptr) << r.d.open_msg();
    int n = -1;
    std::vector<double> bal, cf;
    double start = 0, wal = 0, loan_wal = 0;
    g_at_p0 = [&](CMO *c, MB *pool) {
        ASSERT_NE(pool->mb_workp->w_wadp, nullptr);
        start = pool->mb_workp->w_wadp->wad_bal;
        MB *copy = cm_cpymalloc_mbp(c, nullptr, pool);
        n = cmo_calc_remain_sched_cf(c, copy, start, 0, 1, 1, 0, 0, 0.0);
        for (int k = 0; k <= n + 1; k++) bal.push_back(copy->mb_vbalance[k]), cf.push_back(copy->mb_vcashflow[k]);
        // Counting only, on a fresh copy: the limit, the vectors untouched.
        copy = cm_cpymalloc_mbp(c, copy, pool);
        copy->mb_vbalance[1] = bal[1];
        EXPECT_EQ(cmo_calc_remain_sched_cf(c, copy, start, 12, 0, 1, 0, 0, 0.0), 12 - kP0);
        EXPECT_EQ(copy->mb_vbalance[1], bal[1]);
        EXPECT_EQ(c->cmo_remain_cf_running, 0);
        cmo_mb_free(c, copy, 0);
        wal = cmo_calc_remain_sched_cf_wal(c, pool, 0, 0);
        double wal_arg[1] = {kLoanWal};
        EXPECT_EQ(run_trapped(c, [&] { loan_wal = cm_eval_fcn_exp(c, nullptr, exp_pos("LOAN"), wal_arg, 1); }), 0)
            << r.d.msg();
    };
    ASSERT_EQ(r.run(), 0) << r.d.msg();
    // The scheduled WAL in years of the balance declines after period kP0.
    double weighted = 0;
    for (int j = 1; j <= kM - kP0; j++) weighted += j * (annuity_balance(kP0 + j - 1) - annuity_balance(kP0 + j));
    EXPECT_NEAR(wal, weighted / (12.0 * annuity_balance(kP0)), 1e-6);
    EXPECT_NEAR(loan_wal, weighted / (12.0 * annuity_balance(kP0)), 1e-6); // LOAN("WAL")
    EXPECT_NEAR(start, annuity_balance(kP0 - 1), 0.01);
    ASSERT_EQ(n, kM - kP0);
    EXPECT_NEAR(bal[0], annuity_balance(kP0), 0.01);
    EXPECT_EQ(cf[0], 0.0);
    for (int k = 1; k <= n; k++) {
        SCOPED_TRACE("k = " + std::to_string(k));
        EXPECT_NEAR(bal[k], annuity_balance(kP0 + k), 0.01);
        EXPECT_NEAR(cf[k], annuity_net_cf(kP0 + k), 0.01);
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(bal[n + 1], 0.0);
}

TEST(PvPool, FlatRateWouldbeCashFlow)
{
    PvRun r;
    ASSERT_NE(r.d.h, nullptr) << r.d.open_msg();
    CMO *c = r.d.c;
    c->cmo_uses_pv_pool = 1;
    ArgExprs args(c, {"7", "0"});
    double pv = 0, again = 0;
    g_at_p0 = [&](CMO *cmop, MB *) {
        double a[4] = {0, 0, 1, 2}; // WOULDBE_CF, NA, 7 + 0
        ASSERT_EQ(run_trapped(cmop, [&] { pv = cmo_pv_pool_calc(cmop, a, 4); }), 0) << r.d.msg();
        EXPECT_EQ(cmop->cmo_uses_pv_pool, 1);
        EXPECT_EQ(cmop->cmo_side_calc, 0);
        EXPECT_EQ(cmop->cmo_pv_pool_disc_rate, 7.0);
        EXPECT_NEAR(cmop->cmo_pv_disc_rate_conv, monthly_equiv(7.0), 1e-12);
        ASSERT_EQ(run_trapped(cmop, [&] { again = cmo_pv_pool_calc(cmop, a, 4); }), 0) << r.d.msg();
    };
    ASSERT_EQ(r.run(), 0) << r.d.msg();
    const double want = flat_pv(7.0);
    EXPECT_NEAR(pv, want, 0.05);
    EXPECT_NEAR(again, want, 0.05); // the second call reads the kept projection
    EXPECT_NEAR(monthly_equiv(6.0), 5.926346, 5e-7);
}

// A cash-flow adjustment whose fractions vary over time (two or more)
// keeps no projection of the pool for later calls; one fraction does.
// The fractions are 0, so the value stays the plain one.
TEST(PvPool, AdjustmentsOverTimeKeepNoProjection)
{
    PvRun r;
    ASSERT_NE(r.d.h, nullptr) << r.d.open_msg();
    CMO *c = r.d.c;
    c->cmo_uses_pv_pool = 1;
    ArgExprs args(c, {"7", "0"});
    double zeros[3] = {0, 0, 0};
    CFADJ &adj = r.d.h->qelm_cfassum.cfa_v_cfadj[QELMCFADJ_ADDL_MISCINT];
    int state_varying = -1, state_flat = -1;
    double pv = 0;
    g_at_p0 = [&](CMO *cmop, MB *) {
        double a[4] = {0, 0, 1, 2};
        adj = CFADJ{2, zeros, 3};
        ASSERT_EQ(run_trapped(cmop, [&] { pv = cmo_pv_pool_calc(cmop, a, 4); }), 0) << r.d.msg();
        state_varying = cmop->cmo_pv_cache_state;
        adj.cfadj_nfrac = 1;
        ASSERT_EQ(run_trapped(cmop, [&] { cmo_pv_pool_calc(cmop, a, 4); }), 0) << r.d.msg();
        state_flat = cmop->cmo_pv_cache_state;
        adj = CFADJ{};
    };
    ASSERT_EQ(r.run(), 0) << r.d.msg();
    EXPECT_EQ(state_varying, 0);
    EXPECT_EQ(state_flat, 2); // a would-be cash flow keeps the projection with its principal
    EXPECT_NEAR(pv, flat_pv(7.0), 0.05);
}

// The gate: no PV_POOL in the deal, or a PV_POOL inside another, gives 0;
// outside a pool the call raises.
TEST(PvPool, StateGateAndContext)
{
    testsupport::FixtureDeal d("prepscript");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    double a[4] = {0, 0, 1, 2};
    c->cmo_uses_pv_pool = 0;
    EXPECT_EQ(cmo_pv_pool_calc(c, a, 4), 0.0);
    c->cmo_uses_pv_pool = 2;
    EXPECT_EQ(cmo_pv_pool_calc(c, a, 4), 0.0);
    c->cmo_uses_pv_pool = 1;
    void *saved = c->cmo_cur_pip;
    c->cmo_cur_pip = nullptr;
    EXPECT_NE(run_trapped(c, [&] { cmo_pv_pool_calc(c, a, 4); }), 0);
    EXPECT_EQ(d.msg(), "Calculation of PV_POOL() can be used only in collateral-context expressions.");
    c->cmo_cur_pip = saved;
}

// The thin PV deal (tests/data/thinpv/) calls PV_POOL in its prepayment
// script. Opened and not run, its pool context is set but the pool's work
// record holds no loan record of a collateral run: PV_POOL in a formula
// there names the one place it can be used.
TEST(PvPool, OutsideACollateralRunTheLoanRecordIsMissing)
{
    testsupport::FixtureDeal d("thinpv", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    ASSERT_EQ(c->cmo_uses_pv_pool, 1);
    ASSERT_EQ(c->cmo_cur_pip, nullptr);
    EXPR e = nullptr;
    double v = -1;
    int jump = run_trapped(c, [&] { e = cm_pars_expr_str(c, "PV_POOL(\"WOULDBE_CF\", \"NA\", 7, 0)"); });
    ASSERT_EQ(jump, 0) << d.msg();
    jump = run_trapped(c, [&] { v = cm_eval_expr(c, e); });
    free_expr_unlink(e);
    EXPECT_NE(jump, 0) << v;
    EXPECT_EQ(d.msg(), "Calculation of PV_POOL() can be used only in collateral-context expressions.");
    EXPECT_EQ(c->cmo_uses_pv_pool, 1);
}

// A PV_POOL that raises half-way (its discount rate cannot be evaluated
// after the projection) leaves the deal as it was; the next call computes.
TEST(PvPool, RaiseMidCalculationRestoresTheDeal)
{
    PvRun r;
    ASSERT_NE(r.d.h, nullptr) << r.d.open_msg();
    CMO *c = r.d.c;
    c->cmo_uses_pv_pool = 1;
    ArgExprs args(c, {"7", "0"});
    double pv = -1;
    g_at_p0 = [&](CMO *cmop, MB *pool) {
        cmop->cmo_side_calc = 0;
        double *speeds = pool->mb_vspeeds;
        const int64_t need = cmop->cmo_idx_need_date;
        const int16_t last = pool->mb_last_per;
        double bad[4] = {0, 0, 1, 9}; // argument expression 9 does not exist
        EXPECT_NE(run_trapped(cmop, [&] { cmo_pv_pool_calc(cmop, bad, 4); }), 0);
        EXPECT_NE(r.d.msg().find("bad argument expression# 9"), std::string::npos) << r.d.msg();
        EXPECT_EQ(cmop->cmo_uses_pv_pool, 1);
        EXPECT_EQ(cmop->cmo_side_calc, 0);
        EXPECT_EQ(pool->mb_vspeeds, speeds);
        EXPECT_EQ(cmop->cmo_idx_need_date, need);
        EXPECT_EQ(pool->mb_last_per, last);
        EXPECT_EQ(cmop->cmo_remain_cf_running, 0);
        cm_cmoerrp(cmop)->cmoerr_errflag = 0;
        double good[4] = {0, 0, 1, 2};
        ASSERT_EQ(run_trapped(cmop, [&] { pv = cmo_pv_pool_calc(cmop, good, 4); }), 0) << r.d.msg();
    };
    ASSERT_EQ(r.run(), 0) << r.d.msg();
    EXPECT_NEAR(pv, flat_pv(7.0), 0.05);
}

// The reinvestment types on the balance after the period's scheduled
// principal (B_kP0), not amortising, on a monthly pool: every period earns
// R q / 1200 with q the monthly equivalent of the reinvestment rate;
// against the coupon a rate above it earns nothing. A horizon at or before
// the current period gives 0; the unsupported and bad types raise; a second
// cash-flow type takes the pool out of the kept projection.
TEST(PvPool, ReinvestmentHorizonTypesAndTheCache)
{
    PvRun r;
    ASSERT_NE(r.d.h, nullptr) << r.d.open_msg();
    CMO *c = r.d.c;
    c->cmo_uses_pv_pool = 1;
    ArgExprs args(c, {"7", "0", "4", "8", "2"});
    double reinv = -1, reinv_first_only = -1, over = -1, horizon = -1;
    std::vector<std::string> msgs;
    int cache_after = -1, nocache = -1;
    g_at_p0 = [&](CMO *cmop, MB *) {
        const auto call = [&](std::vector<double> a) {
            double v = -1;
            if (run_trapped(cmop, [&] { v = cmo_pv_pool_calc(cmop, a.data(), (int)a.size()); }) != 0) {
                msgs.push_back(r.d.msg());
                cm_cmoerrp(cmop)->cmoerr_errflag = 0;
            }
            return v;
        };
        reinv = call({5, 0, 1, 2, 0, 3, 2});
        reinv_first_only = call({5, 0, 1, 2, 0, 3}); // no second part: the rate is the first alone
        over = call({6, 0, 1, 2, 0, 4, 2});
        horizon = call({0, 0, 1, 2, 0, 1, 2, 0, 5});
        call({1, 0, 1, 2});
        call({9, 0, 1, 2});
        call({0, 3, 1, 2});
        call({0, 0, 1, 2});
        call({2, 0, 1, 2});
        cache_after = cmop->cmo_pv_cache_state;
        POOL_INFO *pip = static_cast<POOL_INFO *>(cmop->cmo_cur_pip);
        nocache = pip && pip->pi_servp ? pip->pi_servp->cmpiserv_pv_nocache : -1;
    };
    ASSERT_EQ(r.run(), 0) << r.d.msg();
    const double e = monthly_equiv(7.0), q = monthly_equiv(4.0), R = annuity_balance(kP0);
    double want = 0;
    for (int k = 1; k <= kM - kP0; k++) want += R * q / 1200.0 * std::pow(1 + e / 1200.0, -k);
    EXPECT_NEAR(reinv, want, 0.01);
    EXPECT_NEAR(reinv_first_only, want, 0.01);
    EXPECT_EQ(over, 0.0);
    EXPECT_EQ(horizon, 0.0);
    const std::vector<std::string> want_msgs = {"PV_POOL() does not support cf_type REMAIN_CF",
                                                "Bad first PV_POOL() argument 9", "Bad 2nd PV_POOL() argument 3"};
    EXPECT_EQ(msgs, want_msgs);
    EXPECT_EQ(cache_after, 0);
    EXPECT_EQ(nocache, 1);
}

// Days from 0000-03-01 of a YYYYMMDD date (the civil calendar).
long civil_days(int64_t ymd)
{
    long y = (long)(ymd / 10000), m = (long)(ymd / 100 % 100), d = (long)(ymd % 100);
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400, yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1, doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

// Calendar discounting on the actual day counts: the first flow 30 days
// (30/360) after the deal date D of the period, so a month later on the
// same day, the k-th one k - 1 months after that; each flow is discounted over (its date - D) / 365 (or 360)
// years at the monthly-compounded equivalent e of the rate, 12 periods a
// year. SCHAM_PV_POOL divides by the loan's survival factor at the period
// start (0 below 1e-9). A calendar past VECTOR is refused.
TEST(PvPool, CalendarDiscountingAndScheduledAmortisationFactor)
{
    PvRun r;
    ASSERT_NE(r.d.h, nullptr) << r.d.open_msg();
    CMO *c = r.d.c;
    c->cmo_uses_pv_pool = 1;
    ArgExprs args(c, {"7", "0"});
    double act365 = -1, act360 = -1, flat = -1, scham_half = -1, scham_zero = -1;
    int64_t D = 0;
    std::string bad_msg;
    g_at_p0 = [&](CMO *cmop, MB *pool) {
        D = cmop->cmo_curdate;
        double a365[5] = {0, 0, 1, 2, 2}, a360[5] = {0, 0, 1, 2, 1}, a0[5] = {0, 0, 1, 2, 0};
        ASSERT_EQ(run_trapped(cmop, [&] { act365 = cmo_pv_pool_calc(cmop, a365, 5); }), 0) << r.d.msg();
        ASSERT_EQ(run_trapped(cmop, [&] { act360 = cmo_pv_pool_calc(cmop, a360, 5); }), 0) << r.d.msg();
        ASSERT_EQ(run_trapped(cmop, [&] { flat = cmo_pv_pool_calc(cmop, a0, 5); }), 0) << r.d.msg();
        WAD *wadp = pool->mb_workp->w_wadp;
        const double keep = wadp->wad_bal_mult;
        const int scham = exp_pos("SCHAM_PV_POOL");
        wadp->wad_bal_mult = 0.5;
        ASSERT_EQ(run_trapped(cmop, [&] { scham_half = cm_eval_pv_pool_fcn(cmop, scham, a0, 5, 1); }), 0) << r.d.msg();
        wadp->wad_bal_mult = 1e-10;
        ASSERT_EQ(run_trapped(cmop, [&] { scham_zero = cm_eval_pv_pool_fcn(cmop, scham, a0, 5, 1); }), 0) << r.d.msg();
        wadp->wad_bal_mult = keep;
        double bad[5] = {0, 0, 1, 2, 9};
        EXPECT_NE(run_trapped(cmop, [&] { cmo_pv_pool_calc(cmop, bad, 5); }), 0);
        bad_msg = r.d.msg();
        cm_cmoerrp(cmop)->cmoerr_errflag = 0;
    };
    ASSERT_EQ(r.run(), 0) << r.d.msg();
    // 30 delay days on the 30/360 calendar: the same day a month later
    ASSERT_LE(D % 100, 28) << "the flows' day needs no month-end adjustment here";
    const int64_t first = D % 10000 / 100 == 12 ? (D / 10000 + 1) * 10000 + 100 + D % 100 : D + 100;
    const double e = monthly_equiv(7.0);
    double want365 = 0, want360 = 0;
    for (int k = 1; k <= kM - kP0; k++) {
        long y = (long)(first / 10000), m = (long)(first / 100 % 100) + (k - 1);
        y += (m - 1) / 12, m = (m - 1) % 12 + 1;
        const double days = (double)(civil_days((int64_t)y * 10000 + m * 100 + first % 100) - civil_days(D));
        const double cf = annuity_net_cf(kP0 + k);
        want365 += cf * std::pow(1 + e / 1200.0, -12.0 * days / 365.0);
        want360 += cf * std::pow(1 + e / 1200.0, -12.0 * days / 360.0);
    }
    EXPECT_NEAR(act365, want365, 0.05);
    EXPECT_NEAR(act360, want360, 0.05);
    EXPECT_GT(act365, act360); // the shorter year discounts more
    EXPECT_NEAR(flat, flat_pv(7.0), 0.05);
    EXPECT_NEAR(scham_half, 2 * flat, 1e-6);
    EXPECT_EQ(scham_zero, 0.0);
    EXPECT_EQ(bad_msg, "Bad 5th PV_POOL() argument 9");
}

} // namespace
