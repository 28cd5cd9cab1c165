// A pool of which the deal holds only part of the principal, paid one
// collateral period at a time in a deal that keeps its groups' performing
// balances (a WHOLE_LOAN deal). tests/data/resecloss/: RESECL holds
// 2,500,000 of the loss-modelling thin deal's tranche B with PCT 62.37 100
// (a tranche of a child deal held as collateral); WLPCT is that thin deal
// with PCT 62.37 100 on its loan. Run at 150 PSA (a speed that ramps
// period by period) with defaults at 1 CDR and 40 % severity, converted to
// a payment-to-payment run or paid month by month on the host's own
// prepayment hook, each group gets, period by period from period 0, the
// deal's share of the pool's balance both as its balance and as its
// performing balance: the independent script
// tests/data/resecloss/expected_figures.py (its output
// figures_psa150_cdr1_sev40.txt). The time-series run of WLPCT gives the
// same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "support/loss_run.h"
#include "support/thin_figures.h"

namespace {

// "<deal> k balance performing" lines, by deal, element k = period k.
std::map<std::string, std::vector<std::pair<double, double>>> read_share_figures()
{
    std::map<std::string, std::vector<std::pair<double, double>>> f;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/resecloss/figures_psa150_cdr1_sev40.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string deal;
        int k = 0;
        double bal = 0, perf = 0;
        if (ls >> deal >> k >> bal >> perf) f[deal].push_back({bal, perf});
    }
    return f;
}

// The SMM of 150 PSA in pool period k of the thin deal's loan (age 5 in
// the update month): CPR = 1.5 x 0.2 % x min(5 + k, 30).
double psa150(QELM *, void *, int, int k, int)
{
    const double cpr = 1.5 * 0.2 * std::min(5 + k, 30);
    return 1.0 - std::pow(1.0 - cpr / 100.0, 1.0 / 12.0);
}

enum class RunKind { Converted, HostHook, TimeSeries };

// The deal at 150 PSA, 1 CDR, 40 % severity; the deal's error flag.
int run(testsupport::FixtureDeal &d, RunKind how)
{
    if (how != RunKind::HostHook) {
        d.h->qelm_cashflows_force_conv2pmt = how == RunKind::Converted ? 1 : 0;
        testsupport::run_psa150_cdr1_sev40(d.h);
        return cm_cmoerrp(d.c)->cmoerr_errflag;
    }
    static double cdr[] = {0.0, 1.0}, sev[] = {0.0, 40.0};
    CFASSUM &a = d.h->qelm_cfassum;
    a.cfa_loss_type = 12;
    a.cfa_loss_n_defaults = 1;
    a.cfa_loss_vdefaults = cdr;
    a.cfa_loss_n_severity = 1;
    a.cfa_loss_vseverity = sev;
    d.h->qelm_cashflows_force_conv2pmt = 1;
    qelm_set_pmt_to_pmt_mode(d.h, 0, psa150, nullptr, QELMCFS_MEMSTORE, nullptr);
    const int nt = d.c->cmo_ntranches;
    std::vector<double> prin(nt + 1), intr(nt + 1), cf(nt + 1), bal(nt + 1);
    int rc = 0;
    for (int m = 1; m <= 400 && !rc && !cm_cmoerrp(d.c)->cmoerr_errflag; m++)
        rc = qelm_pay_1period(d.h, m, prin.data(), intr.data(), cf.data(), bal.data());
    return cm_cmoerrp(d.c)->cmoerr_errflag;
}

TEST(PmtToPmtShare, GroupGetsTheDealsShareAsBalanceAndPerformingBalance)
{
    const auto fig = read_share_figures();
    const struct {
        const char *what, *deal, *key;
        RunKind how;
    } cases[] = {
        {"child's tranche, converted run", "RESECL", "resecl", RunKind::Converted},
        {"child's tranche, host's hook month by month", "RESECL", "resecl", RunKind::HostHook},
        {"loan calculator, converted run", "WLPCT", "wlpct", RunKind::Converted},
        {"loan calculator, host's hook month by month", "WLPCT", "wlpct", RunKind::HostHook},
        {"loan calculator, time series", "WLPCT", "wlpct", RunKind::TimeSeries},
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.what);
        const auto &want = fig.at(cs.key);
        ASSERT_EQ(want.size(), 356u);
        testsupport::FixtureDeal d("resecloss", cs.deal);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.c->cmo_loan_adj_on, 1);
        ASSERT_EQ(run(d, cs.how), 0) << d.msg();
        const MB &g = d.c->cmo_vgroupp[0]->group_mb;
        ASSERT_NE(g.mb_vperf_balance, nullptr);
        for (int k = 0; k < (int)want.size(); k++) {
            SCOPED_TRACE("period " + std::to_string(k));
            EXPECT_NEAR(g.mb_vbalance[k], want[k].first, 1e-4);
            EXPECT_NEAR(g.mb_vperf_balance[k], want[k].second, 1e-4);
            if (testing::Test::HasFailure()) break;
        }
    }
}

// The X strip's notional of the interest-only fixture's script
// (tests/data/thinio/figures_cpr6.txt), element k = period k: 5,500,000 in
// the update month, then the end notional of each period.
std::vector<double> x_notional()
{
    std::vector<double> v{5500000.0};
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinio/figures_cpr6.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, tr;
        int k = 0;
        long date = 0;
        double i = 0, pr = 0, e = 0;
        if (ls >> kind >> tr >> k >> date >> i >> pr >> e && kind == "flow" && tr == "X") v.push_back(e);
    }
    return v;
}

// The running balance of the pool at each call of the host's pool
// callback, by collateral period.
std::map<int, double> g_running;
int note_running_balance(QELM *qelmp, void *pool, int, double *, double *, double *, double *, int)
{
    g_running[qelmp->qelm_cmop->cmo_collatper] = static_cast<POOL_INFO *>(pool)->pi_curbal;
    return 0;
}

// tests/data/resecxpct/: RESECXP holds 3,000,000 of the thin deal's
// interest-only strip X (6,000,000 notional with its tranche A) with PCT 0
// 37.5: no principal and 37.5 % of the interest. At 6 % CPR its group's
// notional balance is 0.375 x 0.5 x X's notional, period by period from
// period 0 (0.1875 x 5,500,000 = 1,031,250 in the update month), whether
// the run is a time series or converted to a payment-to-payment run; and
// the pool's running balance, paid one period at a time, is its notional
// share of the strip, 0.5 x X's notional at the end of each period, as
// the host's pool callback sees it up to the period that retires A.
TEST(PmtToPmtShare, InterestShareOfAChildStripScalesItsNotionalBalance)
{
    const std::vector<double> x = x_notional();
    ASSERT_EQ(x.size(), 356u);
    for (int conv : {0, 1}) {
        SCOPED_TRACE(conv ? "converted run" : "time series");
        testsupport::FixtureDeal d("resecxpct", "RESECXP");
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        g_running.clear();
        qelm_get_collat_cf(d.h, note_running_balance, nullptr);
        d.h->qelm_cashflows_force_conv2pmt = conv;
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        const MB &g = d.c->cmo_vgroupp[0]->group_mb;
        ASSERT_NE(g.mb_vnotional, nullptr);
        for (int k = 0; k < (int)x.size(); k++) {
            SCOPED_TRACE("period " + std::to_string(k));
            EXPECT_NEAR(g.mb_vnotional[k], 0.1875 * x[k], 1e-4);
            EXPECT_NEAR(g.mb_vbalance[k], 0.0, 1e-9);
            if (testing::Test::HasFailure()) break;
        }
        if (!conv) continue;
        // The host sees the pool up to the period that retires A (129).
        int last = 1;
        while (x[last] > 0.005) last++;
        ASSERT_EQ(g_running.size(), (size_t)last);
        for (int k = 1; k <= last; k++) {
            SCOPED_TRACE("running balance, period " + std::to_string(k));
            ASSERT_EQ(g_running.count(k), 1u);
            EXPECT_NEAR(g_running[k], 0.5 * x[k], 1e-4);
            if (testing::Test::HasFailure()) break;
        }
    }
}

// The notional balance the host's pool callback is shown at each call:
// entry p of the pool's notional at collateral period p (period 0: the
// whole time-series run in one call), -1 without one.
std::map<int, std::vector<double>> g_shown;
int note_notional(QELM *qelmp, void *, int, double *, double *, double *, double *, int)
{
    const double *v = qelmp->qelm_pool_cf_exposure.pce_vnotional;
    const int p = qelmp->qelm_cmop->cmo_collatper;
    std::vector<double> &got = g_shown[p];
    if (p > 0) {
        got.push_back(v ? v[p] : -1.0);
    } else {
        for (int k = 0; k <= 355; k++) got.push_back(v ? v[k] : -1.0);
    }
    return 0;
}

// tests/data/shiftio/: the thin deal's pool (9,500,000 at 6.0 gross / 5.5
// net, 355 months left, paying on the 20th) held with PCT 0 40, in a deal
// that moves pool flows to its own periods (determination on the 15th:
// each pool period is received in its own collateral period). At 6 % CPR
// the host's pool callback is shown the pool's notional balance, 40 % of
// its balance (the thin script's A + B balance,
// tests/data/thin/figures_cpr6_mode1.txt), in the time-series run at once
// and, paid one period at a time, period by period.
TEST(PmtToPmtShare, HostSeesTheNotionalOfAPoolWithoutPrincipalShare)
{
    const testsupport::Figures thin = testsupport::read_figures("figures_cpr6_mode1.txt");
    const auto &a = thin.tr.at("A").balance, &b = thin.tr.at("B").balance;
    ASSERT_EQ(a.size(), 355u);
    std::vector<double> bal{9500000.0};
    for (size_t k = 0; k < a.size(); k++) bal.push_back(a[k] + b[k]);
    for (int conv : {0, 1}) {
        SCOPED_TRACE(conv ? "converted run" : "time series");
        testsupport::FixtureDeal d("shiftio", "TEST1", 1, 20200630, "$_POOL_TO_COLL_SHIFT=YES");
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        g_shown.clear();
        qelm_get_collat_cf(d.h, note_notional, nullptr);
        d.h->qelm_cashflows_force_conv2pmt = conv;
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        ASSERT_EQ(d.c->cmo_shift_pool_cfs, 1);
        for (int k = 1; k <= 355; k++) {
            SCOPED_TRACE("period " + std::to_string(k));
            const std::vector<double> &got = g_shown[conv ? k : 0];
            ASSERT_FALSE(got.empty());
            EXPECT_NEAR(conv ? got[0] : got[k], 0.4 * bal[k], 1e-4);
            if (testing::Test::HasFailure()) break;
        }
    }
}

} // namespace
