// Payment-to-payment mode on the thin deal (tests/data/thin/, TEST1): a
// host callback giving the SMM of 6 % CPR, 1 - 0.94^(1/12), paid month by
// month through qelm_pay_1period, gives the tranche flows of
// figures_cpr6_mode1.txt (expected_figures.py); so does a cash-flow run at
// 6 % CPR converted to the mode. The month rule, the set-up's refusals and
// its states, the speed of a period read from a vector, the speed
// conversions, the first-period run at open, the snapshot calls' checks
// and the information text's limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "support/addl_block.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_pmt2pmt.h"
#include "engine/cfrun/qelm_cashflows.h"
#include "engine/collatrun/cmcpy.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/collat/cmocollat.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/period/cmopay_aggun.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmotolerance.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/calc/cmbs.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/collatrun/cmochild_run.h"
#include "engine/results/cmodskio.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/countdown_alloc.h"
#include "support/fixture_run.h"
#include "support/path_figures.h"
#include "support/qelm_misc.h"
#include "support/thin_figures.h"
#include "support/thin_variant.h"
#include "tests/support/deal_trap.h"

namespace {

using testsupport::Expected;
using testsupport::Figures;
using testsupport::read_figures;

const std::string kDirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";
const double kSmm6 = 1.0 - std::pow(0.94, 1.0 / 12.0);

// The thin deal from its update month; with wl_pool its pool is private
// whole loans (support/thin_variant.h), collateral that takes defaults in a
// deal that models no losses.
struct Thin {
    QELMMISC misc{};
    std::unique_ptr<testsupport::ThinVariant> variant;
    QELM *h = nullptr;
    explicit Thin(bool wl_pool = false)
    {
        if (wl_pool) {
            using testsupport::thin_text, testsupport::with_wl_pool;
            variant = std::make_unique<testsupport::ThinVariant>(with_wl_pool(thin_text("cdi/test1.cdi")),
                                                                 with_wl_pool(thin_text("cdu/2006/test1.cdu")));
            h = variant->h;
        } else {
            qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
            h = qelm_deal(&misc, kDirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        }
        if (h) h->qelm_return_if_error = 1;
    }
    ~Thin()
    {
        if (!variant) qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    CMO *c() const { return h->qelm_cmop; }
    std::string msg() const
    {
        std::string m = cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
        const size_t at = m.find(", (at time");
        return at == std::string::npos ? m : m.substr(0, at);
    }
    int flag() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag; }
};

int g_calls = 0;
double six_cpr(QELM *, void *, int, int, int)
{
    g_calls++;
    return kSmm6;
}

// Period k of tranches A (1) and B (2) as the store holds them.
void expect_store(QELM *h, const Figures &fig)
{
    CMO *c = h->qelm_cmop;
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_FALSE(e.interest.empty());
        for (size_t k = 0; k < e.interest.size(); k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            EXPECT_NEAR(r[1], e.interest[k], 0.01);
            EXPECT_NEAR(r[0], e.principal[k], 0.01);
            EXPECT_NEAR(r[3], e.balance[k], 0.01);
            if (testing::Test::HasFailure()) return;
        }
    }
}

// The statistics of A and B at a 5.5 % yield.
void expect_stats(QELM *h, const Figures &fig)
{
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_YIELD, 5.5), 0);
        EXPECT_NEAR(h->qelmt_fullprice, e.full, 0.01);
        EXPECT_NEAR(h->qelmt_accrued, e.accrued, 0.01);
        EXPECT_NEAR(h->qelmt_price100, e.clean100, 1e-6);
        EXPECT_NEAR(h->qelmt_wal, e.wal, 1e-6);
        EXPECT_NEAR(h->qelmt_moddur, e.moddur, 1e-6);
        EXPECT_NEAR(h->qelmt_convexity, e.convexity, 1e-6);
    }
}

TEST(QelmPmtToPmt, HostCallbackMonthByMonthGivesTheThinFigures)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    Thin d;
    ASSERT_NE(d.h, nullptr);
    g_calls = 0;
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_mode, 1);
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_last_month, 0);
    const int nt = d.c()->cmo_ntranches;
    std::vector<double> prin(nt + 1), intr(nt + 1), cf(nt + 1), bal(nt + 1);
    const Expected &a = fig.tr.at("A"), &b = fig.tr.at("B");
    int m = 1, rc = 0;
    for (; m <= 1000 && !rc; m++) {
        rc = qelm_pay_1period(d.h, m, prin.data(), intr.data(), cf.data(), bal.data());
        ASSERT_EQ(d.flag(), 0) << "month " << m << ": " << d.msg();
        const size_t k = (size_t)m - 1;
        if (k < a.interest.size()) {
            SCOPED_TRACE(m);
            EXPECT_NEAR(intr[1], a.interest[k], 0.01);
            EXPECT_NEAR(prin[1], a.principal[k], 0.01);
            EXPECT_NEAR(bal[1], a.balance[k], 0.01);
            EXPECT_NEAR(cf[1], a.interest[k] + a.principal[k], 0.02);
            EXPECT_NEAR(intr[2], b.interest[k], 0.01);
            EXPECT_NEAR(bal[2], b.balance[k], 0.01);
        }
    }
    EXPECT_EQ(rc, 1);
    EXPECT_GT(g_calls, 0);
    // A host's months keep the no-activity settings for the error path.
    ASSERT_NE(d.c()->cmo_noactivity_savep, nullptr);
    EXPECT_EQ(static_cast<CMO_NOACT_SAVE *>(d.c()->cmo_noactivity_savep)->noact_held, 1);
    EXPECT_EQ(d.h->qelm_run_state, 4);
    expect_store(d.h, fig);
    expect_stats(d.h, fig);
    // After the end a month answers 1 and zeros.
    const int next = d.h->qelm_pmt_to_pmt_last_month + 1;
    prin[1] = bal[1] = 7.0;
    d.h->qelm_run_nmonths = next - 1;
    EXPECT_EQ(qelm_pay_1period(d.h, next, prin.data(), intr.data(), cf.data(), bal.data()), 1);
    EXPECT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(prin[1], 0.0);
    EXPECT_EQ(bal[1], 0.0);
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_last_month, next);
    // Leaving the mode with a null callback.
    qelm_set_pmt_to_pmt_mode(d.h, 0, nullptr, nullptr, QELMCFS_NOWHERE, nullptr);
    EXPECT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_mode, 0);
    EXPECT_EQ(d.c()->cmo_pmt_to_pmt_prepay_fcn, nullptr);
    EXPECT_EQ(d.h->qelm_index_fcn, nullptr);
}

// Code 225 at the end step of each month: group 0's termination value is
// POOL1 sold at par, the pool's balance at the month's end in the thin
// script (its pool lines); the deal pays every month, so no collected
// principal waits for the rules and the principal account owes nothing.
std::vector<double> g_term;
int termination_at_end(QELM *h, int64_t, int, int, int stage)
{
    QELM_ADDL_INFO &x = *h->qelm_addl_infop;
    x.inpval_int = QELM_ASOF_PERIOD;
    x.inpval_dbl = 0, x.inpval_date = 0, x.inpval_ptr = nullptr, x.inpval_str = nullptr, x.inpval_pip = nullptr;
    g_term.push_back(stage == QELMINFO_1PER_WHEN_END &&
                             qelm_addl_info(h, QELMADDLINFO_GROUP_TERMINATION_VALUE, 0) == 0
                         ? x.retval_dbl
                         : -1.0);
    return 0;
}

TEST(QelmPmtToPmt, TerminationValueAtEachMonthsEnd)
{
    std::vector<double> pool_end;
    {
        std::ifstream in(std::string(TEST_DATA_DIR) + "/thin/figures_cpr6_mode1.txt");
        std::string line;
        bool pool = false;
        while (std::getline(in, line)) {
            if (line.rfind("# pool:", 0) == 0) pool = true;
            else if (line.rfind("#", 0) == 0) pool = false;
            else if (pool) {
                std::istringstream ls(line);
                double f[10];
                for (double &v : f) ls >> v;
                pool_end.push_back(f[9]);
            }
        }
    }
    ASSERT_GT(pool_end.size(), 24u);
    Thin d;
    ASSERT_NE(d.h, nullptr);
    d.h->qelm_info_1period_fcn = (void *)termination_at_end;
    d.h->qelm_info_1period_flag = QELMINFO_1PER_WHEN_END;
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    const int nt = d.c()->cmo_ntranches;
    std::vector<double> prin(nt + 1), intr(nt + 1), cf(nt + 1), bal(nt + 1);
    g_term.clear();
    for (int m = 1; m <= 24; m++) {
        ASSERT_EQ(qelm_pay_1period(d.h, m, prin.data(), intr.data(), cf.data(), bal.data()), 0) << d.msg();
        ASSERT_EQ(d.flag(), 0) << "month " << m << ": " << d.msg();
    }
    ASSERT_GE(g_term.size(), 24u);
    // The first-period run at open may have called once before month 1.
    const size_t off = g_term.size() - 24;
    for (size_t k = 0; k < 24; k++) {
        SCOPED_TRACE(k + 1);
        EXPECT_NEAR(g_term[off + k], pool_end[k], 0.01);
    }
}

// With one tranche kept (B, tranche 2) each month writes one value at
// each pointer.
TEST(QelmPmtToPmt, OneTrancheKept)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    Thin d;
    ASSERT_NE(d.h, nullptr);
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, 2, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_cashflow_storagetype, 2);
    const Expected &b = fig.tr.at("B");
    double out[4][2];
    for (auto &o : out) o[1] = -5.0; // untouched
    for (int m = 1; m <= 24; m++) {
        SCOPED_TRACE(m);
        ASSERT_EQ(qelm_pay_1period(d.h, m, &out[0][0], &out[1][0], &out[2][0], &out[3][0]), 0) << d.msg();
        EXPECT_NEAR(out[0][0], b.principal[m - 1], 0.01);
        EXPECT_NEAR(out[1][0], b.interest[m - 1], 0.01);
        EXPECT_NEAR(out[3][0], b.balance[m - 1], 0.01);
        for (auto &o : out) EXPECT_EQ(o[1], -5.0);
    }
}

// Each of the four result pointers may be NULL: the month's amounts go to
// the pointers given and nowhere else (here tranche B, kept alone).
TEST(QelmPmtToPmt, ResultPointersMayEachBeNull)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    const Expected &b = fig.tr.at("B");
    for (int mask : {0x1, 0x2, 0x8, 0xE, 0x7}) { // principal, interest, balance; all but one
        SCOPED_TRACE(mask);
        Thin d;
        ASSERT_NE(d.h, nullptr);
        qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, 2, nullptr);
        ASSERT_EQ(d.flag(), 0) << d.msg();
        for (int m = 1; m <= 6; m++) {
            SCOPED_TRACE(m);
            double out[4] = {-5, -5, -5, -5};
            double *p[4];
            for (int j = 0; j < 4; j++) p[j] = mask & (1 << j) ? &out[j] : nullptr;
            ASSERT_EQ(qelm_pay_1period(d.h, m, p[0], p[1], p[2], p[3]), 0) << d.msg();
            const double want[4] = {b.principal[m - 1], b.interest[m - 1], b.principal[m - 1] + b.interest[m - 1],
                                    b.balance[m - 1]};
            for (int j = 0; j < 4; j++) {
                if (p[j]) {
                    EXPECT_NEAR(out[j], want[j], 0.02) << j;
                }
            }
        }
    }
}

// A monthly rate that is not a finite number from the host's callback ends
// the month with the callback named, instead of months of such flows.
double nan_rate(QELM *, void *, int, int, int) { return std::nan(""); }

TEST(QelmPmtToPmt, NonFiniteRateFromTheCallbackIsRefused)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    qelm_set_pmt_to_pmt_mode(d.h, 0, nan_rate, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_NE(qelm_pay_1period(d.h, 1, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_NE(d.flag(), 0);
    EXPECT_EQ(d.msg(), "QELM_PAY_1PERIOD: the prepayment callback's rate from the host is not a finite number (nan)");
}

// With the collateral asked to run to its end, the finished liabilities
// mark the run (4, and 1 as the deal does not run its collateral to the
// end); the run completes in the collateral's last month. A loan-progress
// hook that stops the set-up leaves the payment run unprepared.
int stop_setup(QELM *, void *, int level, int, int, int, void *, void *) { return level == 5; }

TEST(QelmPmtToPmt, RunFlagsAndProgressHook)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    Thin d;
    ASSERT_NE(d.h, nullptr);
    d.h->qelm_run_asset_cf_till_end = 1;
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    int m = 1, rc = 0;
    for (; m <= 1000 && !rc; m++) {
        rc = qelm_pay_1period(d.h, m, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(d.flag(), 0) << "month " << m << ": " << d.msg();
    }
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_last_month, (int)fig.tr.at("A").interest.size());
    EXPECT_EQ(d.c()->cmo_pmt2pmt_run_flags, 4 | 1);
    EXPECT_EQ(d.h->qelm_run_state, 4);
    expect_store(d.h, fig);
    d.h->qelm_run_asset_cf_till_end = 0;
    // The hook stops the set-up: no month has been prepared.
    d.h->qelm_loan_progress_fcn = (void *)stop_setup;
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    d.h->qelm_loan_progress_fcn = nullptr;
    EXPECT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_mode, 1);
    qelm_set_pmt_to_pmt_mode(d.h, 0, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
}

// A cash-flow run forced to the mode pays the same flows, ends left over
// (mode 0, the conversion callback still on the deal), and the next plain
// run leaves the mode and gives them again.
TEST(QelmPmtToPmt, ForcedConversionGivesTheSameFlows)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    Thin d;
    ASSERT_NE(d.h, nullptr);
    double v[2] = {0.0, 6.0};
    d.h->qelm_cashflows_force_conv2pmt = 1;
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_mode, 0);
    EXPECT_EQ(d.c()->cmo_pmt_to_pmt_prepay_fcn, (void *)qelm_cf_conv2pmt_prepay_fcn);
    EXPECT_EQ(d.c()->cmo_noactivity_savep, nullptr); // the converted months keep none
    EXPECT_EQ(d.h->qelm_run_state, 4);
    expect_store(d.h, fig);
    expect_stats(d.h, fig);
    d.h->qelm_cashflows_force_conv2pmt = 0;
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(d.c()->cmo_pmt_to_pmt_prepay_fcn, nullptr);
    expect_store(d.h, fig);
}

// A deal that loading marks as run payment to payment (its settings, or
// rules that trade collateral) is converted without the host's switch,
// gives the ordinary figures, and leaves the host's switch as it was.
TEST(QelmPmtToPmt, DealsMarkedAtLoadingAreConverted)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    struct Row {
        const char *what;
        unsigned char require, trading;
    } rows[] = {{"DEAL_REQUIRE_PMT2PMT_MODE", 1, 0}, {"collateral trading rules", 0, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Thin d;
        ASSERT_NE(d.h, nullptr);
        d.c()->cmo_require_pmt2pmt_mode = r.require;
        d.c()->cmo_has_collat_trading = r.trading;
        double v[2] = {0.0, 6.0};
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(d.flag(), 0) << d.msg();
        EXPECT_EQ(d.c()->cmo_pmt_to_pmt_prepay_fcn, (void *)qelm_cf_conv2pmt_prepay_fcn);
        EXPECT_EQ(d.h->qelm_cashflows_force_conv2pmt, 0);
        expect_store(d.h, fig);
    }
}

// Tranche flows of A and B (principal, interest, balance by period) as the
// store holds them after a run.
std::vector<double> stored_flows(QELM *h)
{
    CMO *c = h->qelm_cmop;
    std::vector<double> out;
    for (int t = 1; t <= 2; t++)
        for (int k = 0; k < h->qelm_run_nmonths; k++) {
            cm_read_tranche_extended(c, t, c->cmo_first_curper + k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            out.insert(out.end(), {r[0], r[1], r[3]});
        }
    return out;
}

// A host speed function that gives every pool a CPR vector: 4 % for six
// months, then 9 %. It counts its calls.
int g_speed_calls = 0;
double g_host_cpr[] = {0.0, 4.0, 4.0, 4.0, 4.0, 4.0, 4.0, 9.0};
void host_cpr_vector(QELM *q, void *, int, int, int, double *)
{
    g_speed_calls++;
    q->qelm_cfassum.cfa_speed_type = QELMSPDT_CPR;
    q->qelm_cfassum.cfa_n_speeds = 7;
    q->qelm_cfassum.cfa_vspeeds = g_host_cpr;
}

// A converted run gives the tranche flows of the ordinary run of the same
// request to the cent: a curve speed type (PSA), the group-free FNMPS ramp
// (start 2 % CPR, plateau 12 % CPR over 24 months, at 100 %), defaults at
// a constant CDR on a deal with a loss model, and the speeds a host speed
// function sets for the pool (asked once for the pool in either run). The
// defaults run on the thin deal with classes, whose losses are written
// down through its subordination tree. Each row on the thin deal prepays
// (period 1 of A pays more than without prepayments), so the conversion
// did not lose the curve.
TEST(QelmPmtToPmt, ConvertedRunGivesTheOrdinaryRunOfCurvesAndDefaults)
{
    struct Row {
        const char *what;
        int type;
        std::vector<double> v;
        bool defaults;
        QELM_PREPAY_FCN fcn;
    } rows[] = {
        {"PSA 150", QELMSPDT_PSA, {0.0, 150.0}, false, nullptr},
        {"FNMPS ramp", 90, {0.0, 2.0, 12.0, 24.0, 100.0}, false, nullptr},
        {"CPR 6 with CDR 2", QELMSPDT_CPR, {0.0, 6.0}, true, nullptr},
        {"host CPR vector", QELMSPDT_CPR, {0.0, 1.0}, false, host_cpr_vector},
    };
    double none[2] = {0.0, 0.0};
    double a1_without = 0.0;
    {
        Thin d;
        ASSERT_NE(d.h, nullptr);
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, none, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(d.flag(), 0) << d.msg();
        a1_without = stored_flows(d.h).at(0);
    }
    for (Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<double> cdr = {0.0, 2.0}, sev = {0.0, 40.0};
        auto run = [&](int force) {
            // Defaults on the loss-modelling thin deal (whole loans under a
            // class tree), whose losses have a subordination tree to be
            // written down through.
            testsupport::FixtureDeal d(r.defaults ? "thinloss" : "thin", "TEST1", 1, 20200630);
            EXPECT_NE(d.h, nullptr);
            if (!d.h) return std::vector<double>();
            if (r.defaults) {
                CFASSUM &a = d.h->qelm_cfassum;
                a.cfa_loss_type = 12; // a CDR vector of one rate
                a.cfa_loss_n_defaults = 1;
                a.cfa_loss_vdefaults = cdr.data();
                a.cfa_loss_n_severity = 1;
                a.cfa_loss_vseverity = sev.data();
            }
            d.h->qelm_cashflows_force_conv2pmt = force;
            g_speed_calls = 0;
            qelm_cashflows(d.h, 0, r.type, (int)r.v.size() - 1, r.v.data(), r.fcn, nullptr, QELMCFS_MEMSTORE,
                           nullptr);
            EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << cm_cmoerrp(d.c)->cmoerr_msgbuf;
            if (r.fcn) {
                EXPECT_EQ(g_speed_calls, 1);
            }
            EXPECT_EQ(d.c->cmo_pmt_to_pmt_prepay_fcn, force ? (void *)qelm_cf_conv2pmt_prepay_fcn : (void *)nullptr);
            return stored_flows(d.h);
        };
        const std::vector<double> whole = run(0), converted = run(1);
        ASSERT_FALSE(whole.empty());
        ASSERT_EQ(whole.size(), converted.size());
        if (!r.defaults) {
            EXPECT_GT(whole[0], a1_without + 1000.0);
        } else {
            // The losses are written down: the bonds (9,500,000 in the
            // update month) are paid less principal than their face.
            double paid = 0.0;
            for (size_t i = 0; i < whole.size(); i += 3) paid += whole[i];
            EXPECT_LT(paid, 9500000.0 - 10000.0);
        }
        for (size_t i = 0; i < whole.size(); i++) {
            ASSERT_NEAR(converted[i], whole[i], 0.005)
                << "tranche " << (i / (whole.size() / 2) + 1) << " period " << (i % (whole.size() / 2)) / 3 + 1
                << " item " << i % 3;
        }
    }
}

// tests/data/aggdef/ (TEST1 from its update month): three whole-loan pools
// of one default union, paid at a CPR path of 4, 7.5, 11, 9.25 with
// default rates of 0.42, 0.61, 0.38, 0.55, 0.47 % a month, 35 % lost.
struct AggDef {
    std::unique_ptr<testsupport::TempDir> dir;
    QELMMISC misc{};
    QELM *h = nullptr;
    // Mode 1 from the update month, mode 0 at issue; with cdu_from, the
    // deal with that text of its update file changed to cdu_to.
    explicit AggDef(int mode = 1, const std::string &cdu_from = "", const std::string &cdu_to = "")
    {
        std::string dirs = std::string(TEST_DATA_DIR) + "/aggdef/cdi " + TEST_DATA_DIR + "/aggdef/cdu";
        if (!cdu_from.empty()) {
            dir = std::make_unique<testsupport::TempDir>();
            const std::string base = std::string(TEST_DATA_DIR) + "/aggdef/";
            std::filesystem::create_directories(*dir / "cdi");
            std::filesystem::create_directories(*dir / "cdu/2006");
            dir->write("cdi/test1.cdi", testsupport::slurp(base + "cdi/test1.cdi"));
            dir->write("cdu/2006/test1.cdu",
                       testsupport::with_line(testsupport::slurp(base + "cdu/2006/test1.cdu"), cdu_from, cdu_to));
            dirs = *dir / "cdi" + " " + *dir / "cdu";
        }
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", mode, mode == 1 ? 20200630 : 20200130, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~AggDef()
    {
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    CMO *c() const { return h->qelm_cmop; }
    std::string msg() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf; }
    int flag() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag; }
    std::vector<double> cdr{0.0, 0.42, 0.61, 0.38, 0.55, 0.47}, sev{0.0, 35.0};
    std::vector<double> dq{0.0, 2.5, 3.75, 4.4, 3.1}, roll{0.0, 1.0};
    // Delinquency rates of 2.5, 3.75, 4.4, 3.1 %, all cured a month later
    // (one bucket); without on, none.
    void delinquencies(int type, bool on = true)
    {
        CFASSUM &a = h->qelm_cfassum;
        a.cfa_delinq_type = type;
        a.cfa_n_delinq_rates = on ? (int)dq.size() - 1 : 0;
        a.cfa_vdelinq_rates = on ? dq.data() : nullptr;
        a.cfa_n_delinq_recov_frac = on ? 1 : 0;
        a.cfa_vdelinq_recov_frac = on ? roll.data() : nullptr;
    }
    void losses(int type)
    {
        CFASSUM &a = h->qelm_cfassum;
        a.cfa_loss_type = type;
        a.cfa_loss_n_defaults = (int)cdr.size() - 1;
        a.cfa_loss_vdefaults = cdr.data();
        a.cfa_loss_n_severity = 1;
        a.cfa_loss_vseverity = sev.data();
    }
};
std::vector<double> g_aggdef_cprs{0.0, 4.0, 7.5, 11.0, 9.25};

// A host's prepayment callback on the same CPR path.
double aggdef_smm(QELM *, void *, int, int per, int)
{
    const double cpr = g_aggdef_cprs[(size_t)std::min<int>(std::max(per, 1), (int)g_aggdef_cprs.size() - 1)];
    return 1.0 - std::pow(1.0 - cpr / 100.0, 1.0 / 12.0);
}

// One month of tranches A and B: principal, interest, balance.
struct AggMonth {
    double v[2][3];
};

// figures_<name>.txt of tests/data/aggdef (expected_figures.py).
std::vector<AggMonth> aggdef_figures(const std::string &name)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/aggdef/figures_" + name + ".txt");
    EXPECT_TRUE(in) << name;
    std::vector<AggMonth> out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream row(line);
        std::string tag;
        int k = 0;
        AggMonth m{};
        row >> tag >> k >> m.v[0][0] >> m.v[0][1] >> m.v[0][2] >> m.v[1][0] >> m.v[1][1] >> m.v[1][2];
        EXPECT_EQ(k, (int)out.size() + 1) << line;
        out.push_back(m);
    }
    EXPECT_EQ(out.size(), 24u) << name;
    return out;
}

// The first months of A and B as the run's store holds them.
std::vector<AggMonth> aggdef_store(QELM *h, size_t months)
{
    CMO *c = h->qelm_cmop;
    std::vector<AggMonth> out(months);
    for (size_t k = 0; k < months; k++)
        for (int t = 1; t <= 2; t++) {
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            out[k].v[t - 1][0] = c->cmo_dskiot[0];
            out[k].v[t - 1][1] = c->cmo_dskiot[1];
            out[k].v[t - 1][2] = c->cmo_dskiot[3];
        }
    return out;
}

void expect_months(const std::vector<AggMonth> &got, const std::vector<AggMonth> &want, double tol)
{
    ASSERT_EQ(got.size(), want.size());
    const char *items[3] = {"principal", "interest", "balance"};
    for (size_t k = 0; k < want.size(); k++)
        for (int t = 0; t < 2; t++)
            for (int i = 0; i < 3; i++) {
                ASSERT_NEAR(got[k].v[t][i], want[k].v[t][i], tol)
                    << (t == 0 ? "A" : "B") << " month " << k + 1 << " " << items[i];
            }
}

// POOL3 of aggdef with flag 0x20 on its servicing record, which leaves it
// out of its unions.
const char kPool3[] = "M POOL3 FNMA 00 5.375 0.95311 1894350 0.5 0.5 353 353 360";
const std::string kPool3LeftOut = std::string(kPool3) + " REDEEM_WITH_ACCRUEDINT";

// The run converted to payment to payment takes an aggregate default rate
// against the default union of the three pools (its balance at period 0,
// the pools' original balances, or its balance when the rates start), and
// an aggregate delinquency rate
// against their delinquency union, as the figures of expected_figures.py
// have them; the same rates stated per pool (a plain MDR vector, plain
// delinquencies) give other figures from month 2 on.
TEST(QelmPmtToPmt, AggregateDefaultsAndDelinquenciesFollowTheirUnions)
{
    struct Row {
        int loss_type, delinq_type;
        bool delinq;
        const char *figures;
    } rows[] = {
        {QELMDEFAULT_VAGGMDR, 0, false, "vagg"},
        {QELMDEFAULT_VORIGAGGMDR, 0, false, "vorigagg"},
        {11, 0, false, "mdr"},
        {QELMDEFAULT_VAGGMDR, QELMDELINQTYPE_AGG, true, "vagg_agg"},
        {QELMDEFAULT_VAGGMDR, 0, true, "vagg_plain"},
        {QELMDEFAULT_NONE, QELMDELINQTYPE_AGG, true, "none_agg"},
        {QELMDEFAULT_VFWDAGGMDR, 0, false, "vfwdagg_mode0"},
        {QELMDEFAULT_VFWDAGGMDR, 0, false, "vfwdagg"},
        // POOL3 left out of its unions (flag 0x20): no aggregate rate for
        // it, and unions of POOL1 and POOL2 alone.
        {QELMDEFAULT_VORIGAGGMDR, 0, false, "vorigagg_out3"},
        {QELMDEFAULT_VAGGMDR, QELMDELINQTYPE_AGG, true, "vagg_agg_out3"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.figures);
        // The forward type, at issue and from the update month (five months
        // after issue): its rates start in the run's period 3, and its
        // union's base is the pools' balance then.
        const bool fwd = r.loss_type == QELMDEFAULT_VFWDAGGMDR;
        const bool out3 = std::string(r.figures).find("_out3") != std::string::npos;
        AggDef d(std::string(r.figures) == "vfwdagg_mode0" ? 0 : 1, out3 ? kPool3 : "", out3 ? kPool3LeftOut : "");
        ASSERT_NE(d.h, nullptr);
        if (fwd) d.cdr = {0.0, 0.0, 0.0, 0.61, 0.38, 0.55, 0.47};
        if (r.loss_type != QELMDEFAULT_NONE) d.losses(r.loss_type);
        if (r.delinq) d.delinquencies(r.delinq_type);
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 4, g_aggdef_cprs.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(d.flag(), 0) << d.msg();
        EXPECT_EQ(d.h->qelm_run_state, 4);
        EXPECT_EQ(d.h->qelm_pmt_to_pmt_mode, 0);
        expect_months(aggdef_store(d.h, 24), aggdef_figures(r.figures), 1e-5);
    }
}

// Total repayment (speed type VORIGAGGSMM) on aggdef, no defaults: SMMs of
// 0.5, 0.75, 1.0, 0.8 % stated against the prepayment union's original
// balances, so that the union repays that share of them (45,000.00 in
// month 1 from the update month) in every month, the last speed holding
// on; at issue too, and with a pool its unions leave out, which repays on
// its schedule only (expected_figures.py --prepay vorigagg).
TEST(QelmPmtToPmt, TotalRepaymentOfTheUnionsOriginalBalanceEveryMonth)
{
    struct Row {
        int mode;
        bool left_out;
        const char *figures;
    } rows[] = {
        {1, false, "smm_vorigagg"},
        {0, false, "smm_vorigagg_mode0"},
        {1, true, "smm_vorigagg_out3"},
    };
    std::vector<double> smms{0.0, 0.5, 0.75, 1.0, 0.8};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.figures);
        AggDef d(r.mode, r.left_out ? kPool3 : "", r.left_out ? kPool3LeftOut : "");
        ASSERT_NE(d.h, nullptr);
        qelm_cashflows(d.h, 0, QELMSPDT_VORIGAGGSMM, 4, smms.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(d.flag(), 0) << d.msg();
        EXPECT_EQ(d.h->qelm_run_state, 4);
        expect_months(aggdef_store(d.h, 24), aggdef_figures(r.figures), 1e-5);
    }
}

// A host's prepayment callback paying the deal month by month under an
// aggregate default rate gives, month by month, the figures of the whole
// run, which the engine converts to payment to payment.
// Under aggregate delinquencies as well (the host's callback then has its
// delinquency union too), and with a pool its unions leave out.
TEST(QelmPmtToPmt, HostMonthByMonthMatchesTheWholeRunUnderAggregateDefaults)
{
    struct Row {
        int type, delinq_type;
        bool left_out;
        const char *figures;
    } rows[] = {
        {QELMDEFAULT_VAGGMDR, 0, false, "vagg"},
        {QELMDEFAULT_VORIGAGGMDR, 0, false, "vorigagg"},
        {QELMDEFAULT_VAGGMDR, QELMDELINQTYPE_AGG, false, "vagg_agg"},
        {QELMDEFAULT_VAGGMDR, QELMDELINQTYPE_AGG, true, "vagg_agg_out3"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.figures);
        const std::string from = r.left_out ? kPool3 : "", to = r.left_out ? kPool3LeftOut : "";
        AggDef whole(1, from, to);
        ASSERT_NE(whole.h, nullptr);
        whole.losses(r.type);
        if (r.delinq_type) whole.delinquencies(r.delinq_type);
        qelm_cashflows(whole.h, 0, QELMSPDT_CPR, 4, g_aggdef_cprs.data(), nullptr, nullptr, QELMCFS_MEMSTORE,
                       nullptr);
        ASSERT_EQ(whole.flag(), 0) << whole.msg();
        const std::vector<AggMonth> want = aggdef_store(whole.h, 24);
        expect_months(want, aggdef_figures(r.figures), 1e-5);

        AggDef d(1, from, to);
        ASSERT_NE(d.h, nullptr);
        d.losses(r.type);
        if (r.delinq_type) d.delinquencies(r.delinq_type);
        qelm_set_pmt_to_pmt_mode(d.h, 0, aggdef_smm, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(d.flag(), 0) << d.msg();
        const size_t nt = (size_t)d.c()->cmo_ntranches + 1;
        std::vector<AggMonth> got;
        for (int m = 1; m <= 24; m++) {
            std::vector<double> pr(nt), in(nt), cf(nt), bl(nt);
            ASSERT_EQ(qelm_pay_1period(d.h, m, pr.data(), in.data(), cf.data(), bl.data()), 0) << d.msg();
            got.push_back(AggMonth{{{pr[1], in[1], bl[1]}, {pr[2], in[2], bl[2]}}});
        }
        expect_months(got, want, 1e-6);
    }
}

// Runs one after another on one handle: each takes its own kind of rate,
// not the unions or factors the run before it left (plain rates after
// aggregate ones, aggregate ones again after them).
TEST(QelmPmtToPmt, EachRunOnAHandleTakesItsOwnDefaultAndDelinquencyKinds)
{
    struct Row {
        int loss_type, delinq_type;
        const char *figures;
    } rows[] = {
        {QELMDEFAULT_VAGGMDR, QELMDELINQTYPE_AGG, "vagg_agg"},
        {QELMDEFAULT_VAGGMDR, 0, "vagg_plain"},
        {11, 0, "mdr"},
        {QELMDEFAULT_VORIGAGGMDR, 0, "vorigagg"},
        {QELMDEFAULT_VAGGMDR, QELMDELINQTYPE_AGG, "vagg_agg"},
    };
    AggDef d;
    ASSERT_NE(d.h, nullptr);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.figures);
        d.losses(r.loss_type);
        if (r.loss_type == 11) d.delinquencies(0, false);
        else d.delinquencies(r.delinq_type, std::string(r.figures).find('_') != std::string::npos);
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 4, g_aggdef_cprs.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(d.flag(), 0) << d.msg();
        expect_months(aggdef_store(d.h, 24), aggdef_figures(r.figures), 1e-5);
    }
}

// Defaults on the thin deal of whole loans, which models no losses (no
// subordination tree, nothing written down): the pools' defaults (2 % CDR
// at 40 % severity) are projected, in the whole run and in its conversion
// alike, and to the cent the same.
TEST(QelmPmtToPmt, DefaultsOnADealWithoutALossModel)
{
    auto run = [](int force, bool defaults, double *left) {
        Thin d(true);
        EXPECT_NE(d.h, nullptr);
        if (!d.h) return std::vector<double>();
        EXPECT_EQ(d.c()->cmo_has_loss_model, 0);
        std::vector<double> cdr = {0.0, 2.0}, sev = {0.0, 40.0};
        if (defaults) {
            CFASSUM &a = d.h->qelm_cfassum;
            a.cfa_loss_type = 12; // a CDR vector of one rate
            a.cfa_loss_n_defaults = 1;
            a.cfa_loss_vdefaults = cdr.data();
            a.cfa_loss_n_severity = 1;
            a.cfa_loss_vseverity = sev.data();
        }
        // The losses are not written down: the deal would report the
        // residual they leave negative.
        d.c()->cmo_negres_min_tolerance = 1e12;
        double v[2] = {0.0, 6.0};
        d.h->qelm_cashflows_force_conv2pmt = force;
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        EXPECT_EQ(d.flag(), 0) << d.msg();
        std::vector<double> out = stored_flows(d.h);
        if (!out.empty()) *left = out.back();
        // The loss vectors are the test's: the handle lets go of them before its release.
        CFASSUM &a = d.h->qelm_cfassum;
        a.cfa_loss_type = 0;
        a.cfa_loss_n_defaults = a.cfa_loss_n_severity = 0;
        a.cfa_loss_vdefaults = a.cfa_loss_vseverity = nullptr;
        return out;
    };
    double left_whole = -1.0, left_conv = -1.0, left_none = -1.0;
    const std::vector<double> whole = run(0, true, &left_whole), converted = run(1, true, &left_conv);
    const std::vector<double> none = run(0, false, &left_none);
    ASSERT_FALSE(whole.empty());
    ASSERT_EQ(whole.size(), converted.size());
    auto paid = [](const std::vector<double> &f) {
        double t = 0.0;
        for (size_t i = 0; i < f.size(); i += 3) t += f[i];
        return t;
    };
    EXPECT_NEAR(paid(none), 9500000.0, 0.05);
    EXPECT_NEAR(left_none, 0.0, 0.01);
    // The defaults were projected: the flows are not those of the run
    // without them (the bonds still get their face, the lost interest
    // leaves the residual short).
    EXPECT_NEAR(paid(whole) + left_whole, 9500000.0, 0.05);
    ASSERT_EQ(whole.size(), none.size());
    double most = 0.0;
    for (size_t i = 0; i < whole.size(); i++) most = std::max(most, std::fabs(whole[i] - none[i]));
    EXPECT_GT(most, 1000.0);
    for (size_t i = 0; i < whole.size(); i++)
        ASSERT_NEAR(converted[i], whole[i], 0.005) << "item " << i;
}

// An over-collateralised deal (tests/data/thinoc: bonds of 9,000,000 on a
// pool of 10,000,000 at issue) retires its bonds in month 276 at 6 % CPR
// (expected_figures.py). The months go on up to the pool's last month
// (360), with qelm_run_asset_cf_till_end or without: they answer 0 and pay
// the tranches nothing, the pool's balance runs down as the script gives
// it, and month 360 ends the run.
TEST(QelmPmtToPmt, CollateralRunsPastTheLiabilitiesEnd)
{
    struct Row {
        bool till_end;
        int last;
    } rows[] = {{true, 360}, {false, 360}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.till_end);
        testsupport::FixtureDeal d("thinoc", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        d.h->qelm_run_asset_cf_till_end = r.till_end ? 1 : 0;
        qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        const int nt = d.c->cmo_ntranches;
        std::vector<double> prin(nt + 1), intr(nt + 1), cf(nt + 1), bal(nt + 1);
        int m = 1, rc = 0;
        double prin_b = 0.0;
        for (; m <= 400 && !rc; m++) {
            rc = qelm_pay_1period(d.h, m, prin.data(), intr.data(), cf.data(), bal.data());
            ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << "month " << m << ": " << d.msg();
            if (m <= 276) prin_b += prin[2];
            if (m > 276) {
                SCOPED_TRACE(m);
                EXPECT_EQ(prin[1], 0.0);
                EXPECT_EQ(prin[2], 0.0);
                EXPECT_EQ(intr[2], 0.0);
            }
            const double pool = d.c->cmo_mpip->pi_curbal;
            {
                if (m == 277) {
                    EXPECT_NEAR(pool, 974376.297466, 0.01);
                } else if (m == 288) {
                    EXPECT_NEAR(pool, 819400.229978, 0.01);
                } else if (m == 359) {
                    EXPECT_NEAR(pool, 9369.894036, 0.01);
                }
            }
        }
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(m - 1, r.last);
        EXPECT_NEAR(prin_b, 3000000.0, 0.01);
        EXPECT_EQ(d.h->qelm_run_state, 4);
    }
}

// The deal of two collateral groups (tests/data/twogroup/, TEST2G: POOL1 in
// group 1, POOL2 in group 2, tranches A and B paid from group 0, which
// collects both) paid month by month at 6 % CPR: each month's tranche
// flows are those of expected_figures.py (figures_cpr6.txt), and the store
// and the statistics afterwards equal the deal's cash-flow run at 6 % CPR.
TEST(QelmPmtToPmt, TwoGroupDealMonthByMonthGivesItsCashflowRun)
{
    const Figures fig = read_figures("figures_cpr6.txt", "twogroup");
    struct Run {
        std::vector<double> flows;
        double stats[2][6];
    };
    auto run = [&](bool monthly) {
        Run out{};
        testsupport::FixtureDeal d("twogroup", "TEST2G", 0, 20200130);
        EXPECT_NE(d.h, nullptr) << d.open_msg();
        if (!d.h) return out;
        if (monthly) {
            qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
            EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
            const int nt = d.c->cmo_ntranches;
            std::vector<double> prin(nt + 1), intr(nt + 1), cf(nt + 1), bal(nt + 1);
            const Expected &a = fig.tr.at("A"), &b = fig.tr.at("B");
            int rc = 0, m = 1;
            for (; m <= 400 && !rc; m++) {
                rc = qelm_pay_1period(d.h, m, prin.data(), intr.data(), cf.data(), bal.data());
                EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << "month " << m << ": " << d.msg();
                if (cm_cmoerrp(d.c)->cmoerr_errflag) return out;
                const size_t k = (size_t)m - 1;
                if (rc || k >= a.interest.size()) continue;
                SCOPED_TRACE(m);
                EXPECT_NEAR(intr[1], a.interest[k], 0.01);
                EXPECT_NEAR(prin[1], a.principal[k], 0.01);
                EXPECT_NEAR(bal[1], a.balance[k], 0.01);
                EXPECT_NEAR(intr[2], b.interest[k], 0.01);
                EXPECT_NEAR(prin[2], b.principal[k], 0.01);
                EXPECT_NEAR(bal[2], b.balance[k], 0.01);
                if (testing::Test::HasFailure()) return out;
            }
            EXPECT_EQ(rc, 1);
        } else {
            double v[2] = {0.0, 6.0};
            qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
            EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        }
        EXPECT_EQ(d.h->qelm_run_state, 4);
        out.flows = stored_flows(d.h);
        for (int t = 1; t <= 2; t++) {
            EXPECT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
            const double s[6] = {d.h->qelmt_fullprice, d.h->qelmt_accrued,  d.h->qelmt_price100,
                                 d.h->qelmt_wal,       d.h->qelmt_moddur, d.h->qelmt_convexity};
            std::copy(s, s + 6, out.stats[t - 1]);
        }
        return out;
    };
    const Run whole = run(false), monthly = run(true);
    ASSERT_FALSE(testing::Test::HasFailure());
    ASSERT_EQ(whole.flows.size(), 2u * 3u * 360u);
    ASSERT_EQ(monthly.flows.size(), whole.flows.size());
    for (size_t i = 0; i < whole.flows.size(); i++)
        ASSERT_NEAR(monthly.flows[i], whole.flows[i], 0.005)
            << "tranche " << (i / (whole.flows.size() / 2) + 1) << " period " << (i % (whole.flows.size() / 2)) / 3 + 1
            << " item " << i % 3;
    const char *names[2] = {"A", "B"};
    for (int t = 0; t < 2; t++) {
        SCOPED_TRACE(names[t]);
        EXPECT_NEAR(monthly.stats[t][0], whole.stats[t][0], 0.01);
        EXPECT_NEAR(monthly.stats[t][1], whole.stats[t][1], 0.01);
        for (int s = 2; s < 6; s++) EXPECT_NEAR(monthly.stats[t][s], whole.stats[t][s], 1e-6) << "statistic " << s;
        EXPECT_NEAR(monthly.stats[t][3], fig.wal.at(names[t]), 1e-6);
    }
}

// tests/data/thinwac/: B's coupon is COLL_NETRATE(0) - 0.25 over two pools
// of different net rates (5.5 and 6.5), the pools' net rates weighted by
// their balances at the period's start. A run at 6 % CPR converted to the
// mode, and the deal paid month by month by a host callback giving the SMM
// of 6 % CPR, both give the figures of the fixture's script
// (expected_figures.py --data, and --mode 0 --data for the deal at issue):
// every month the group takes each pool's net interest at that pool's own
// rate.
TEST(QelmPmtToPmt, PoolsWeightedNetRateMonthByMonth)
{
    const struct {
        const char *figures;
        int mode;
        long settle;
    } rows[] = {{"figures_cpr6_mode1.txt", 1, 20200630}, {"figures_cpr6_mode0.txt", 0, 20200130}};
    for (const auto &r : rows) {
        const Figures fig = read_figures(r.figures, "thinwac");
        for (bool host : {false, true}) {
            SCOPED_TRACE(std::string(r.figures) + (host ? " host" : " converted"));
            testsupport::FixtureDeal d("thinwac", "TEST1", r.mode, r.settle);
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            if (host) {
                qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
                ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
                int rc = 0;
                for (int m = 1; m <= 1000 && !rc; m++) {
                    rc = qelm_pay_1period(d.h, m, nullptr, nullptr, nullptr, nullptr);
                    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << "month " << m << ": " << d.msg();
                }
            } else {
                d.h->qelm_cashflows_force_conv2pmt = 1;
                ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
            }
            testsupport::expect_thin_tranches(d, fig);
            const Expected &res = fig.tr.at("R");
            testsupport::expect_tranche_flows(d.c, 0, res.principal, res.interest, res.balance);
        }
    }
}

// A converted run that fails in month 5 (the loan-progress hook raises a
// user error) leaves the handle out of the mode: the next run is not
// refused as one inside it.
int stop_in_month_5(QELM *q, void *, int level, int month, int, int, void *, void *)
{
    if (level == 3 && month == 5) {
        static char text[] = "the host stops in month 5";
        CMOERR *errp = cm_cmoerrp(q->qelm_cmop);
        errp->cmoerr_errinfo.errinfo_errmsg = text;
        errp->cmoerr_errflag = CMOERR_FLAG_USER_RAISED;
    }
    return 0;
}

TEST(QelmPmtToPmt, FailedConversionLeavesTheMode)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    Thin d;
    ASSERT_NE(d.h, nullptr);
    double v[2] = {0.0, 6.0};
    d.h->qelm_cashflows_force_conv2pmt = 1;
    d.h->qelm_loan_progress_fcn = (void *)stop_in_month_5;
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    d.h->qelm_loan_progress_fcn = nullptr;
    EXPECT_NE(d.flag(), 0);
    EXPECT_NE(d.msg().find("the host stops in month 5"), std::string::npos) << d.msg();
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_last_month, 5);
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_mode, 0);
    d.h->qelm_cashflows_force_conv2pmt = 0;
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(d.c()->cmo_pmt_to_pmt_prepay_fcn, nullptr);
    expect_store(d.h, fig);
}

// A host speed function that refuses the pool.
void host_refuses_the_pool(QELM *q, void *, int, int, int, double *)
{
    char text[] = "the host refuses the pool";
    ERRINFO e{};
    e.errinfo_errmsg = text;
    qelm_raise_errdie(q, &e);
}

// The engine's own conversion runs under the run's traps: a host speed
// function it calls raising its error ends a converted run as it ends
// the whole run, with the host's message and the mode left, and a plain
// run afterwards gives the figures.
TEST(QelmPmtToPmt, HostErrorInsideTheConversionEndsTheRun)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    double v[2] = {0.0, 6.0};
    for (const int force : {0, 1}) {
        SCOPED_TRACE(force ? "converted run" : "whole run");
        Thin d;
        ASSERT_NE(d.h, nullptr);
        d.h->qelm_cashflows_force_conv2pmt = force;
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, host_refuses_the_pool, nullptr, QELMCFS_MEMSTORE, nullptr);
        EXPECT_NE(d.flag(), 0);
        EXPECT_NE(d.msg().find("the host refuses the pool"), std::string::npos) << d.msg();
        EXPECT_EQ(d.h->qelm_pmt_to_pmt_mode, 0);
        d.h->qelm_cashflows_force_conv2pmt = 0;
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(d.flag(), 0) << d.msg();
        expect_store(d.h, fig);
    }
}

TEST(QelmPmtToPmt, MonthRuleAndRefusals)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    // Outside the mode.
    EXPECT_EQ(qelm_pay_1period(d.h, 1, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(d.msg(), "QELM_PAY_1PERIOD:  prerequisite is  \nQELM_SET_PMT_TO_PMT_MODE with non-null prepay func");
    // A storage code the mode does not keep.
    for (int storage : {QELMCFS_NOWHERE, QELMCFS_ONLYCOLLAT, QELMCFS_ONLYTRANCHES}) {
        SCOPED_TRACE(storage);
        qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, storage, nullptr);
        EXPECT_NE(d.flag(), 0);
        EXPECT_EQ(d.msg(),
                  "QELM_SET_PMT_TO_PMT_MODE: cashflow_storagetype argument must be QELMCFS_MEMSTORE or tranche#");
    }
    // cashflows inside the mode.
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(d.msg(), "QELM_CASHFLOWS:  Can't be called by Pmt_to_pmt mode. Call QELM_PAY_1PERIOD instead.");
    // The month rule: (expected, given).
    struct Row {
        int month;
        int rc;
        const char *text;
    } rows[] = {
        {2, 1, "QELM_PAY_1PERIOD:  expecting month 1 but ith_month arg is 2"},
        {1, 0, ""},
        {1, 1, "QELM_PAY_1PERIOD:  expecting month 2 but ith_month arg is 1"},
        {3, 1, "QELM_PAY_1PERIOD:  expecting month 2 but ith_month arg is 3"},
        {2, 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.month);
        EXPECT_EQ(qelm_pay_1period(d.h, r.month, nullptr, nullptr, nullptr, nullptr), r.rc);
        if (*r.text) {
            EXPECT_EQ(d.msg(), r.text);
        } else {
            EXPECT_EQ(d.flag(), 0) << d.msg();
        }
    }
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_last_month, 2);
    // At a negative checking level the month rule is not applied.
    cm_cmoerrp(d.c())->cmoerr_errchk_level = -1;
    EXPECT_EQ(qelm_pay_1period(d.h, 4, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(d.flag(), 0) << d.msg();
    cm_cmoerrp(d.c())->cmoerr_errchk_level = 0;
    // A null set-up with a code the mode would refuse leaves the mode.
    qelm_set_pmt_to_pmt_mode(d.h, 0, nullptr, nullptr, QELMCFS_NOWHERE, nullptr);
    EXPECT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_mode, 0);
    EXPECT_EQ(d.c()->cmo_pmt_to_pmt_prepay_fcn, nullptr);
}

// The speed of a period of a 1-based vector of three read with an offset;
// without speeds nothing is read.
TEST(QelmPmtToPmt, SpeedOfThePeriod)
{
    const double v[] = {-1.0, 10.0, 20.0, 30.0};
    struct Row {
        int n, per, offset;
        double speed;
    } rows[] = {
        {3, 1, 0, 10.0}, {3, 3, 0, 30.0}, {3, 4, 0, 30.0}, {3, 40, 0, 30.0},
        {3, 1, 2, 30.0}, {3, 2, 2, 30.0}, {3, 1, -1, 10.0}, {3, 2, -1, 10.0}, {3, 3, -1, 20.0},
        {0, 1, 0, 0.0},  {-2, 5, 0, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "n " << r.n << " per " << r.per << " offset " << r.offset);
        EXPECT_EQ(cm_pmt2pmt_period_speed(v, r.n, r.per, r.offset), r.speed);
    }
    EXPECT_EQ(cm_pmt2pmt_period_speed(nullptr, 3, 1, 0), 0.0);
}

// RESEC1 holds tranche A of TEST1 (tests/data/resec/); both deals' latest
// updates are of June 2020, so RESEC1's first projected payment, 20200725,
// falls on TEST1's first projected payment: TEST1's periods read RESEC1's
// speeds from entry 1. The child run of a converted run (the standard
// child override) keeps that date on the child, its offset is 0 again
// after the run, and S1 is paid as the resec script pays it at 6 % CPR
// (expected_figures.py, figures_cpr6_mode1.txt).
TEST(QelmPmtToPmt, ChildReadsTheParentsSpeedsAtTheParentsMonths)
{
    testsupport::FixtureDeal d("resec", "RESEC1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *child = d.c->cmo_next_tree_cmop;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(cm_calc_ovrdasset_cfa_apply_1st_speed_forecast_to_date(child), 20200725);
    d.h->qelm_cashflows_force_conv2pmt = 1;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_EQ(child->cmo_apply_1st_speed_fcast_date, 20200725);
    EXPECT_EQ(child->cmo_speed_offset, 0);
    const Figures fig = read_figures("figures_cpr6_mode1.txt", "resec");
    const Expected &s1 = fig.tr.at("S1");
    testsupport::expect_tranche_flows(d.c, 1, s1.principal, s1.interest, s1.balance);
}

// The host's conversion of a speed into the calculator's monthly rate on
// the thin pool; the conversion callback's speed types.
TEST(QelmPmtToPmt, SpeedConversions)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    POOL_INFO *pip = d.c()->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    EXPECT_EQ(qelm_convert_prep_rate(d.h, nullptr, QELMSPDT_CPR, 0, 1, 6.0), 9999999.0);
    EXPECT_EQ(qelm_convert_prep_rate(nullptr, pip, QELMSPDT_CPR, 0, 1, 6.0), 9999999.0);
    EXPECT_EQ(qelm_convert_prep_rate(d.h, pip, 90, 0, 1, 6.0), 9999999.0);
    struct Row {
        int type;
        double value;
        int period;
        double rate; // CPR c: 1 - (1 - c/100)^(1/12); SMM s: s/100
    } rows[] = {
        {QELMSPDT_CPR, 6.0, 1, kSmm6},
        {2, 6.0, 12, kSmm6},
        {QELMSPDT_CPR, 10.0, 3, 1.0 - std::pow(0.90, 1.0 / 12.0)},
        {QELMSPDT_SMM, 0.5, 2, 0.005},
        {1, 0.25, 1, 0.0025},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.type << " value " << r.value);
        double got = -1.0;
        ASSERT_EQ(run_trapped(d.c(), [&] { got = qelm_convert_prep_rate(d.h, pip, r.type, 0, r.period, r.value); }), 0)
            << d.msg();
        EXPECT_NEAR(got, r.rate, 1e-14);
    }
    // The conversion callback: the aggregate types answer speed / 100,
    // type 80 the speed itself, CPR the SMM; the deal's speed type follows.
    double v[] = {0.0, 6.0, 8.0};
    CFASSUM *cfa = &d.h->qelm_cfassum;
    cfa->cfa_n_speeds = 2;
    cfa->cfa_vspeeds = v;
    cfa->cfa_prepay_fcn = nullptr;
    struct Conv {
        int type, per;
        double rate;
        int deal_type;
    } conv[] = {
        {22, 1, 0.06, 22}, {23, 2, 0.08, 23}, {24, 5, 0.08, 24}, {26, 1, 0.06, 26},
        {80, 2, 8.0, 80},  {QELMSPDT_CPR, 1, kSmm6, 1},
    };
    for (const Conv &r : conv) {
        SCOPED_TRACE(r.type);
        cfa->cfa_speed_type = r.type;
        double got = -1.0;
        ASSERT_EQ(run_trapped(d.c(), [&] { got = qelm_cf_conv2pmt_prepay_fcn(d.h, pip, 1, r.per, 1); }), 0) << d.msg();
        EXPECT_NEAR(got, r.rate, 1e-14);
        EXPECT_EQ(d.c()->cmo_speed_type, r.deal_type);
    }
    cfa->cfa_n_speeds = 0;
    cfa->cfa_vspeeds = nullptr;
    // Without speeds the period's speed is 0: no prepayment.
    cfa->cfa_speed_type = QELMSPDT_CPR;
    double got = -1.0;
    ASSERT_EQ(run_trapped(d.c(), [&] { got = qelm_cf_conv2pmt_prepay_fcn(d.h, pip, 1, 3, 1); }), 0) << d.msg();
    EXPECT_EQ(got, 0.0);
    // The neutral callback clears the losses and prepays nothing.
    cfa->cfa_loss_type = 5;
    EXPECT_EQ(fake_pmt_to_pmt_prepay_fcn(d.h, pip, 1, 1, 1), 0.0);
    EXPECT_EQ(cfa->cfa_loss_type, 0);
}

// A curve type whose group curve is stated in an aggregate unit runs on
// the curve itself: the conversion answers speed / 100 and leaves the
// pool's work record a curve override holding its own copy of the curve's
// values (the curve record itself is freed); the next period's conversion
// drops it. An adjustable-rate pool converts on its reset terms.
TEST(QelmPmtToPmt, CurveOverridesAndAdjustableRatePools)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    POOL_INFO *pip = d.c()->cmo_mpip;
    // An FNMA ARM stage (CMT 1 year, margin 2.75, annual resets); the
    // deal's scratch block is made with its index path.
    PI_ARM stage{};
    cm_init_armp(&stage);
    stage.arm_indexno = 5;
    snprintf(stage.arm_index_subname, sizeof stage.arm_index_subname, "%s", "NONAME");
    stage.arm_index_mult = -1e20;
    stage.arm_margin = 2.75;
    stage.arm_nmos_till_reset = 2;
    stage.arm_resetper = 12;
    stage.arm_nmos_till_pmt_reset = 2;
    stage.arm_pmt_resetper = 12;
    stage.arm_life_cap = stage.arm_reset_cap = stage.arm_reset_floor = 99999;
    struct ArmBack {
        POOL_INFO *pip;
        PI_ARM *armp;
        int agency;
        ~ArmBack()
        {
            pip->pi_armp = armp;
            pip->pi_agency = agency;
        }
    } arm_back{pip, pip->pi_armp, pip->pi_agency};
    pip->pi_armp = &stage;
    pip->pi_agency = 1;
    d.c()->cmo_has_arm = 1;
    double got = -1.0;
    ASSERT_EQ(run_trapped(d.c(), [&] { got = qelm_convert_prep_rate(d.h, pip, QELMSPDT_CPR, 0, 1, 6.0); }), 0)
        << d.msg();
    EXPECT_NEAR(got, kSmm6, 1e-14);
    pip->pi_armp = arm_back.armp;
    pip->pi_agency = arm_back.agency;

    GROUP *g0 = d.c()->cmo_vgroupp[0];
    ASSERT_NE(g0, nullptr);
    double ramp[5] = {1.0, 2.0, 3.0, 0.0, 0.0};
    PPC curve{};
    curve.ppc_rise_pers = 3;
    curve.ppc_start_cpr = 1.0;
    curve.ppc_end_cpr = 3.0;
    curve.ppc_step_cpr = 0.0;
    curve.ppc_ramp = ramp;
    curve.ppc_speed_type = 22;
    PPC *saved_ppc = g0->group_ppc;
    struct PpcBack {
        GROUP *g;
        PPC *ppc;
        ~PpcBack() { g->group_ppc = ppc; }
    } ppc_back{g0, saved_ppc};
    g0->group_ppc = &curve;
    double v[] = {0.0, 50.0};
    CFASSUM *cfa = &d.h->qelm_cfassum;
    cfa->cfa_n_speeds = 1;
    cfa->cfa_vspeeds = v;
    cfa->cfa_prepay_fcn = nullptr;
    cfa->cfa_speed_type = 7;
    ASSERT_EQ(run_trapped(d.c(), [&] { got = qelm_cf_conv2pmt_prepay_fcn(d.h, pip, 1, 1, 1); }), 0) << d.msg();
    g0->group_ppc = saved_ppc;
    EXPECT_DOUBLE_EQ(got, 0.5);
    EXPECT_EQ(d.c()->cmo_speed_type, 7);
    MB *tmp = d.c()->cmo_temp_mbp;
    ASSERT_NE(tmp, nullptr);
    MB_WORK *wp = tmp->mb_workp;
    ASSERT_EQ(wp->w_ppcp_ext, &wp->w_ppc_curve);
    const PRP_CURVE &e = wp->w_ppc_curve;
    EXPECT_EQ(e.ppc_unit, 22);
    EXPECT_EQ(e.ppc_nper, 3);
    ASSERT_NE(e.ppc_vrates, nullptr);
    EXPECT_NE(e.ppc_vrates, ramp);
    // The ramp's first value is its second (the curve's month 0).
    EXPECT_EQ(std::vector<double>(e.ppc_vrates, e.ppc_vrates + 3), std::vector<double>({2.0, 2.0, 3.0}));
    EXPECT_DOUBLE_EQ(e.ppc_step, 1.0); // (3 - 1) / (3 - 1)
    cfa->cfa_speed_type = QELMSPDT_CPR;
    v[1] = 6.0;
    ASSERT_EQ(run_trapped(d.c(), [&] { got = qelm_cf_conv2pmt_prepay_fcn(d.h, pip, 1, 2, 1); }), 0) << d.msg();
    EXPECT_NEAR(got, kSmm6, 1e-14);
    EXPECT_EQ(wp->w_ppcp_ext, nullptr);
    EXPECT_EQ(wp->w_ppc_curve.ppc_vrates, nullptr);
    // Left on the record, the copy goes with the deal (checked by the
    // sanitizer build).
    g0->group_ppc = &curve;
    cfa->cfa_speed_type = 7;
    v[1] = 50.0;
    ASSERT_EQ(run_trapped(d.c(), [&] { got = qelm_cf_conv2pmt_prepay_fcn(d.h, pip, 1, 3, 1); }), 0) << d.msg();
    g0->group_ppc = saved_ppc;
    EXPECT_NE(wp->w_ppc_curve.ppc_vrates, nullptr);
    cfa->cfa_n_speeds = 0;
    cfa->cfa_vspeeds = nullptr;

}

// A student-loan ISP amount of the update (1,234.56 for group 0, a one-line
// change of the thin deal's update file) is paid in the first collateral
// period whichever way the collateral runs: group 0's interest of period 1
// is the thin pool's net interest 43,541.67 (figures_cpr6_mode1.txt) plus
// 1,234.56 = 44,776.23.
TEST(QelmPmtToPmt, StudentLoanIspIsPaidInTheFirstPeriodAsInTheTimeSeriesRun)
{
    using testsupport::thin_text, testsupport::with_line;
    for (const bool pmt : {false, true}) {
        SCOPED_TRACE(pmt ? "payment to payment" : "time series");
        testsupport::ThinVariant d(thin_text("cdi/test1.cdi"),
                                   with_line(thin_text("cdu/2006/test1.cdu"), "CDU VARIANCE",
                                             "! MISCVARS STL_ACCOUNT ISP GROUP 0 1234.56\nCDU VARIANCE"));
        ASSERT_NE(d.h, nullptr) << d.msg();
        d.h->qelm_return_if_error = 1;
        if (pmt) {
            qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
            ASSERT_EQ(cm_cmoerrp(d.h->qelm_cmop)->cmoerr_errflag, 0) << d.msg();
            qelm_pay_1period(d.h, 1, nullptr, nullptr, nullptr, nullptr);
        } else {
            double v[2] = {0.0, 6.0};
            qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        }
        ASSERT_EQ(cm_cmoerrp(d.h->qelm_cmop)->cmoerr_errflag, 0) << d.msg();
        EXPECT_NEAR(cm_coll_groupp(d.h->qelm_cmop, 0)->group_mb.mb_vinterest[1], 44776.23, 0.005);
        if (pmt) qelm_set_pmt_to_pmt_mode(d.h, 0, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    }
}

// Setting up the payment-to-payment run visits the pools without
// projecting them: the host's progress hook hears of the thin deal's one
// pool (level 1, pool 1 of the run) before the set-up's own call (level 5).
std::vector<std::pair<int, int>> g_progress_calls;
int log_progress(QELM *, void *, int level, int n, int, int, void *, void *)
{
    g_progress_calls.emplace_back(level, n);
    return 0;
}

TEST(QelmPmtToPmt, SetUpReportsEachPoolVisitedToTheProgressHook)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    g_progress_calls.clear();
    d.h->qelm_loan_progress_fcn = (void *)log_progress;
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    d.h->qelm_loan_progress_fcn = nullptr;
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(g_progress_calls, (std::vector<std::pair<int, int>>{{1, 1}, {5, 0}}));
    qelm_set_pmt_to_pmt_mode(d.h, 0, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
}

// The first-period run of an opened deal: a monthly deal whose first
// period pays is paid for one month with the neutral callbacks, then left
// out of the mode; the next run at 6 % CPR gives the thin figures again.
// The months the loan-progress hook sees paid (level 3).
std::vector<int> g_months;
int log_months(QELM *, void *, int level, int month, int, int, void *, void *)
{
    if (level == 3) g_months.push_back(month);
    return 0;
}

TEST(QelmPmtToPmt, FirstPeriodRunLeavesTheDealAsItWas)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    Thin d;
    ASSERT_NE(d.h, nullptr);
    g_months.clear();
    d.h->qelm_loan_progress_fcn = (void *)log_months;
    ASSERT_EQ(run_trapped(d.c(), [&] { cm_run_first_period_cfs(d.c()); }), 0) << d.msg();
    d.h->qelm_loan_progress_fcn = nullptr;
    EXPECT_EQ(g_months, std::vector<int>({1}));
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_mode, 0);
    EXPECT_EQ(d.c()->cmo_pmt_to_pmt_prepay_fcn, nullptr);
    EXPECT_EQ(d.c()->cmo_first_period_run, 0);
    EXPECT_EQ(d.h->qelm_index_fcastp->inf_deal_value_flag, 0);
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    expect_store(d.h, fig);
}

// A first-period run that fails in its month (the host's hook raises a
// user error) hands the error on with the handle's rate-modification
// assumption back at its initial state: the neutral marker vector freed,
// applies-to 255.
int fail_in_month_1(QELM *q, void *, int level, int month, int, int, void *, void *)
{
    if (level == 3 && month == 1) {
        static char text[] = "the host fails in month 1";
        CMOERR *errp = cm_cmoerrp(q->qelm_cmop);
        errp->cmoerr_errinfo.errinfo_errmsg = text;
        errp->cmoerr_errflag = CMOERR_FLAG_USER_RAISED;
    }
    return 0;
}

TEST(QelmPmtToPmt, FailedFirstPeriodRunPutsTheAssumptionsBack)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    d.h->qelm_loan_progress_fcn = (void *)fail_in_month_1;
    EXPECT_NE(run_trapped(d.c(), [&] { cm_run_first_period_cfs(d.c()); }), 0);
    d.h->qelm_loan_progress_fcn = nullptr;
    EXPECT_NE(d.msg().find("the host fails in month 1"), std::string::npos) << d.msg();
    const CFA_RATEMOD *rp = d.h->qelm_cfassum.cfa_ratemodp;
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp->cfaratemod_applyto, 255);
    EXPECT_EQ(rp->cfaratemod_nrate, 0);
    EXPECT_EQ(rp->cfaratemod_vrate, nullptr);
}

// The snapshot calls' checks; toss of nothing does nothing.
TEST(QelmPmtToPmt, SnapshotChecks)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    EXPECT_EQ(qelm_pmt_to_pmt_freeze(d.h), nullptr);
    EXPECT_EQ(d.msg(), "QELM_PMT_TO_PMT_FREEZE:  prerequisite is  \nQELM_SET_PMT_TO_PMT_MODE with non-null prepay func");
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    qelm_pmt_to_pmt_refreeze(d.h, nullptr);
    EXPECT_EQ(d.msg(), "QELM_PMT_REFREEZE:  prereq is QELM_SET_PMT_TO_PMT_FREEZE");
    qelm_pmt_to_pmt_thaw(d.h, nullptr);
    EXPECT_EQ(d.msg(), "QELM_PMT_THAW:  prerequisite is  \nQELM_SET_PMT_TO_PMT_FREEZE");
    // Below level 0 the null snapshot reaches the copy routines.
    cm_cmoerrp(d.c())->cmoerr_errchk_level = -1;
    qelm_pmt_to_pmt_refreeze(d.h, nullptr);
    EXPECT_EQ(d.msg(), "CMCPY_FREEZE needs malloc'ed states");
    qelm_pmt_to_pmt_thaw(d.h, nullptr);
    EXPECT_EQ(d.msg(), "CMCPY_THAW needs malloc'ed states");
    cm_cmoerrp(d.c())->cmoerr_errchk_level = 0;
    // A CDO is refused; the same deal types without the CDO mark are not.
    struct Row {
        int type, cdo;
        const char *text;
    } rows[] = {
        {19, 2, "QELM_PMT_TO_PMT_FREEZE:  cannot be used for CDOs"},
        {20, 2, "QELM_PMT_TO_PMT_FREEZE:  cannot be used for CDOs"},
        {19, 1, nullptr},
    };
    const int type = d.c()->cmo_deal_type;
    const unsigned char cdo = d.c()->cmo_cdo_flag;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        d.c()->cmo_deal_type = r.type;
        d.c()->cmo_cdo_flag = (unsigned char)r.cdo;
        CMCPY_MOD *snap = qelm_pmt_to_pmt_freeze(d.h);
        if (r.text) {
            EXPECT_EQ(snap, nullptr);
            EXPECT_EQ(d.msg(), r.text);
        } else {
            EXPECT_NE(snap, nullptr) << d.msg();
            qelm_pmt_to_pmt_toss(&snap);
            EXPECT_EQ(snap, nullptr);
        }
    }
    d.c()->cmo_deal_type = type;
    d.c()->cmo_cdo_flag = cdo;
    qelm_pmt_to_pmt_toss(nullptr);
    CMCPY_MOD *none = nullptr;
    qelm_pmt_to_pmt_toss(&none);
    EXPECT_EQ(none, nullptr);
}

// A formula the host adds through code 128 after a freeze marks the deal
// as changed since the snapshot, so that the next refreeze makes the
// snapshot anew; before any freeze it marks nothing.
TEST(QelmPmtToPmt, HostFormulaAfterAFreezeMarksTheSnapshotStale)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    auto add = [&](char **slot, const char *text) {
        testsupport::clear_addl_inputs(b);
        b.inpval_ptr = slot;
        b.inpval_str = const_cast<char *>(text);
        return qelm_addl_info(d.h, QELMADDLINFO_SET_EXPR, 2);
    };
    auto restore = [&](char **slot) {
        testsupport::clear_addl_inputs(b);
        b.inpval_ptr = slot;
        return qelm_addl_info(d.h, QELMADDLINFO_SET_EXPR, 0);
    };
    char *before = nullptr, *after = nullptr;
    ASSERT_EQ(add(&before, "2*3"), 0);
    EXPECT_EQ(d.c()->cmo_frozen_state_stale, 0);
    CMCPY_MOD *snap = qelm_pmt_to_pmt_freeze(d.h);
    ASSERT_NE(snap, nullptr) << d.msg();
    EXPECT_EQ(d.c()->cmo_frozen_state_stale, 0);
    ASSERT_EQ(add(&after, "4+1"), 0);
    EXPECT_EQ(d.c()->cmo_frozen_state_stale, 1);
    qelm_pmt_to_pmt_refreeze(d.h, snap);
    EXPECT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(restore(&before), 0);
    EXPECT_EQ(restore(&after), 0);
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(after, nullptr);
    qelm_pmt_to_pmt_toss(&snap);
}

// One month's outputs of every tranche (slot 0 the residual).
struct Month {
    std::vector<double> prin, intr, cf, bal;
    explicit Month(int nt) : prin(nt + 1), intr(nt + 1), cf(nt + 1), bal(nt + 1) {}
    bool operator==(const Month &o) const { return prin == o.prin && intr == o.intr && cf == o.cf && bal == o.bal; }
};

Month pay(Thin &d, int m, int *rc = nullptr)
{
    Month out(d.c()->cmo_ntranches);
    const int r = qelm_pay_1period(d.h, m, out.prin.data(), out.intr.data(), out.cf.data(), out.bal.data());
    if (rc) *rc = r;
    return out;
}

// Frozen after month 5, paid on to month 8 and thawed, the deal pays
// month 6 again exactly as it did the first time, and months 7 and 8 after
// it; a second thaw from the same snapshot does the same. A refreeze at
// month 6 moves the snapshot there. Run on to its end after the thaws, the
// deal gives the thin figures: the re-paid months replace the first ones.
TEST(QelmPmtToPmt, FreezePayThawRepaysTheSameMonths)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    Thin d;
    ASSERT_NE(d.h, nullptr);
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    std::vector<Month> first;
    for (int m = 1; m <= 5; m++) first.push_back(pay(d, m));
    CMCPY_MOD *snap = qelm_pmt_to_pmt_freeze(d.h);
    ASSERT_NE(snap, nullptr) << d.msg();
    EXPECT_EQ(snap->cmcpy_curmonth, 5);
    for (int m = 6; m <= 8; m++) first.push_back(pay(d, m));
    ASSERT_EQ(d.flag(), 0) << d.msg();
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        qelm_pmt_to_pmt_thaw(d.h, snap);
        ASSERT_EQ(d.flag(), 0) << d.msg();
        EXPECT_EQ(d.h->qelm_pmt_to_pmt_last_month, 5);
        for (int m = 6; m <= 8; m++) {
            SCOPED_TRACE(m);
            const Month again = pay(d, m);
            ASSERT_EQ(d.flag(), 0) << d.msg();
            EXPECT_TRUE(again == first[(size_t)m - 1]);
            EXPECT_GT(again.prin[1], 0.0);
        }
    }
    // The month rule follows the thaw: month 9 would be out of turn now.
    qelm_pmt_to_pmt_thaw(d.h, snap);
    EXPECT_EQ(pay(d, 9).bal[1], 0.0);
    EXPECT_EQ(d.msg(), "QELM_PAY_1PERIOD:  expecting month 6 but ith_month arg is 9");
    EXPECT_TRUE(pay(d, 6) == first[5]);
    qelm_pmt_to_pmt_refreeze(d.h, snap);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(snap->cmcpy_curmonth, 6);
    EXPECT_TRUE(pay(d, 7) == first[6]);
    EXPECT_TRUE(pay(d, 8) == first[7]);
    qelm_pmt_to_pmt_thaw(d.h, snap);
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_last_month, 6);
    int rc = 0;
    for (int m = 7; m <= 1000 && !rc; m++) {
        const Month got = pay(d, m, &rc);
        ASSERT_EQ(d.flag(), 0) << "month " << m << ": " << d.msg();
        if (m <= 8) {
            EXPECT_TRUE(got == first[(size_t)m - 1]) << m;
        }
    }
    EXPECT_EQ(rc, 1);
    expect_store(d.h, fig);
    expect_stats(d.h, fig);
    qelm_pmt_to_pmt_toss(&snap);
    EXPECT_EQ(snap, nullptr);
}

// The deal keeps the month of each one-period call; a snapshot keeps it
// with the rest of the deal, and a thaw reports it as the handle's month
// counter. Past the end of the run a call pays nothing and the deal stays
// at the last month it was asked to pay, so a thaw of a snapshot made
// there reports that month. A new set-up starts the deal at month 0.
TEST(QelmPmtToPmt, ThawReportsTheMonthOfTheLastCallBeforeTheFreeze)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(d.c()->cmo_pmt_to_pmt_per, 0);
    for (int m = 1; m <= 5; m++) {
        pay(d, m);
        EXPECT_EQ(d.c()->cmo_pmt_to_pmt_per, m);
    }
    CMCPY_MOD *snap = qelm_pmt_to_pmt_freeze(d.h);
    ASSERT_NE(snap, nullptr) << d.msg();
    struct Toss {
        CMCPY_MOD **pp;
        ~Toss() { qelm_pmt_to_pmt_toss(pp); }
    } toss{&snap};
    for (int m = 6; m <= 8; m++) pay(d, m);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(d.c()->cmo_pmt_to_pmt_per, 8);
    qelm_pmt_to_pmt_thaw(d.h, snap);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(d.c()->cmo_pmt_to_pmt_per, 5);
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_last_month, 5);

    // On to the end, then one month past it.
    int rc = 0, last = 0;
    for (int m = 6; m <= 1000 && !rc; m++) {
        pay(d, m, &rc);
        ASSERT_EQ(d.flag(), 0) << "month " << m << ": " << d.msg();
        last = m;
    }
    ASSERT_EQ(rc, 1);
    pay(d, last + 1, &rc);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_last_month, last + 1);
    EXPECT_EQ(d.c()->cmo_pmt_to_pmt_per, last);
    qelm_pmt_to_pmt_refreeze(d.h, snap);
    pay(d, last + 2, &rc);
    qelm_pmt_to_pmt_thaw(d.h, snap);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_last_month, last);

    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(d.c()->cmo_pmt_to_pmt_per, 0);
}

// Under a negative checking level a month may come out of turn: a month
// the deal has paid already pays nothing again and reads what it paid the
// first time, the deal staying at its next month; the run then goes on,
// and ends with the thin figures.
TEST(QelmPmtToPmt, MonthPaidAlreadyIsNotPaidAgain)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    Thin d;
    ASSERT_NE(d.h, nullptr);
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    std::vector<Month> first;
    for (int m = 1; m <= 5; m++) first.push_back(pay(d, m));
    ASSERT_EQ(d.flag(), 0) << d.msg();
    cm_cmoerrp(d.c())->cmoerr_errchk_level = -1;
    const int per = d.c()->cmo_curper;
    for (int m : {3, 1, 5}) {
        SCOPED_TRACE(m);
        int rc = -1;
        const Month again = pay(d, m, &rc);
        ASSERT_EQ(d.flag(), 0) << d.msg();
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(again == first[(size_t)m - 1]);
        EXPECT_EQ(d.c()->cmo_curper, per);
    }
    int rc = 0;
    for (int m = 6; m <= 1000 && !rc; m++) {
        pay(d, m, &rc);
        ASSERT_EQ(d.flag(), 0) << "month " << m << ": " << d.msg();
    }
    EXPECT_EQ(rc, 1);
    expect_store(d.h, fig);
    expect_stats(d.h, fig);
}

// The unions of kind 0 in list order.
std::vector<int> union_ids(const CMO *c)
{
    std::vector<int> v;
    for (const AGGUNION *up = c->cmo_aggunps[0]; up; up = up->aggun_nextp) v.push_back(up->aggun_id);
    return v;
}

// Frozen after month 2, a union appended to the live list and the deal
// frozen again at the same month: a thaw after months 3 to 5 keeps the
// appended union, and one appended after the refreeze goes. The re-paid
// months and the pool's union figures are those of the first time.
TEST(QelmPmtToPmt, UnionAppendedAfterAFreezeSurvivesARefreeze)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.c();
    ASSERT_EQ(qelm_set_aggunion_id(d.h, c->cmo_mpip, 0, 7), 0);
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    const std::vector<int> made = union_ids(c);
    ASSERT_EQ(std::count(made.begin(), made.end(), 7), 1);
    for (int m = 1; m <= 2; m++) pay(d, m);
    CMCPY_MOD *snap = qelm_pmt_to_pmt_freeze(d.h);
    ASSERT_NE(snap, nullptr) << d.msg();

    ASSERT_EQ(run_trapped(c, [&] { cm_get_aggunp(c, 0, 55, 1); }), 0) << d.msg();
    qelm_pmt_to_pmt_refreeze(d.h, snap);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    std::vector<int> kept = made;
    kept.push_back(55);
    EXPECT_EQ(union_ids(c), kept);

    std::vector<Month> first;
    std::vector<double> factor;
    for (int m = 3; m <= 5; m++) {
        first.push_back(pay(d, m));
        const AGGUNION_INFO *ui = qelm_get_aggunion(d.h, 0, 7);
        ASSERT_NE(ui, nullptr) << d.msg();
        factor.push_back(ui->agguninfo_factor);
    }
    ASSERT_EQ(run_trapped(c, [&] { cm_get_aggunp(c, 0, 66, 1); }), 0) << d.msg();
    qelm_pmt_to_pmt_thaw(d.h, snap);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(union_ids(c), kept);
    EXPECT_NE(qelm_get_aggunion(d.h, 0, 55), nullptr) << d.msg();
    for (int m = 3; m <= 5; m++) {
        SCOPED_TRACE(m);
        EXPECT_TRUE(pay(d, m) == first[(size_t)m - 3]);
        const AGGUNION_INFO *ui = qelm_get_aggunion(d.h, 0, 7);
        ASSERT_NE(ui, nullptr) << d.msg();
        EXPECT_EQ(ui->agguninfo_factor, factor[(size_t)m - 3]);
    }
    EXPECT_EQ(union_ids(c), kept);
    qelm_pmt_to_pmt_toss(&snap);
}

// The pool alone in its default union (7): after each month paid at 6 %
// CPR the union's base is the pool's balance at period 0, 9,500,000, and
// its factor the pool's balance after the month over that base: the
// figures of tests/data/thin/union_factors.py (union_factors.txt).
TEST(QelmPmtToPmt, UnionFactorFollowsThePoolMonthByMonth)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thin/union_factors.txt");
    ASSERT_TRUE(in) << "union_factors.txt";
    std::vector<double> want{1.0};
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        int m = 0;
        double f = 0.0;
        row >> m >> f;
        ASSERT_EQ(m, (int)want.size());
        want.push_back(f);
    }
    ASSERT_EQ(want.size(), 37u);

    Thin d;
    ASSERT_NE(d.h, nullptr);
    ASSERT_EQ(qelm_set_aggunion_id(d.h, d.c()->cmo_mpip, 0, 7), 0);
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    for (int m = 1; m <= 36; m++) {
        SCOPED_TRACE(testing::Message() << "month " << m);
        pay(d, m);
        ASSERT_EQ(d.flag(), 0) << d.msg();
        const AGGUNION_INFO *ui = qelm_get_aggunion(d.h, 0, 7);
        ASSERT_NE(ui, nullptr) << d.msg();
        EXPECT_NEAR(ui->agguninfo_base_amt, 9500000.0, 1e-6);
        EXPECT_NEAR(ui->agguninfo_factor, want[(size_t)m], 1e-9);
        if (testing::Test::HasFailure()) break;
    }
}

// A thaw drops the stages of a block's current-scenario list that start in
// a month after the restored payment date; a stage of the payment month
// and the list's first stage stay. A loan-status record made after the
// freeze is gone after the thaw.
TEST(QelmPmtToPmt, ThawCutsLaterStagesAndNewLoanStatus)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    for (int m = 1; m <= 3; m++) pay(d, m);
    CMO *c = d.c();
    CMCPY_MOD *snap = qelm_pmt_to_pmt_freeze(d.h);
    ASSERT_NE(snap, nullptr) << d.msg();
    const int64_t paydate = c->cmo_curdate;
    pay(d, 4);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    ASSERT_GT(paydate, 19000101);
    const int64_t y = paydate / 10000, mo = paydate / 100 % 100;
    const int64_t same_month = y * 10000 + mo * 100 + 28;
    const int64_t next_month = (mo == 12 ? (y + 1) * 10000 + 100 : y * 10000 + (mo + 1) * 100) + 1;
    BLOCK *bp = c->cmo_first_blkp;
    ASSERT_NE(bp, nullptr);
    ASSERT_EQ(bp->pb_v_scen_stages, nullptr);
    const int scen = c->cmo_dskio_ith_scenario;
    ASSERT_GE(scen, 0);
    auto stage = [&](int64_t start) {
        auto *sp = static_cast<BLOCK_STAGE *>(norvasys_sizemalloc_exact(sizeof(BLOCK_STAGE), &c->cmo_sys, nullptr));
        memset(sp, 0, sizeof(BLOCK_STAGE));
        sp->stage_start = start;
        return sp;
    };
    // Stages added after a month paid past the freeze: the first (later, but first), one in
    // the payment month, one in the next month and one after it.
    bp->pb_v_scen_stages = static_cast<BLOCK_STAGE **>(
        norvasys_sizemalloc_exact((int64_t)(scen + 1) * (int64_t)sizeof(BLOCK_STAGE *), &c->cmo_sys, nullptr));
    memset(bp->pb_v_scen_stages, 0, (size_t)(scen + 1) * sizeof(BLOCK_STAGE *));
    bp->pb_n_scen_stages = scen + 1;
    BLOCK_STAGE *first = stage(next_month);
    first->stage_nextp = stage(same_month);
    first->stage_nextp->stage_nextp = stage(next_month);
    first->stage_nextp->stage_nextp->stage_nextp = stage(next_month + 100);
    bp->pb_v_scen_stages[scen] = first;
    GROUP *g0 = c->cmo_vgroupp[0];
    ASSERT_NE(g0, nullptr);
    const bool had_loanstat = g0->group_loanstat[12] != nullptr;
    if (!had_loanstat) {
        void *p = norvasys_sizemalloc_exact(sizeof(GROUP_LOANSTAT), &c->cmo_sys, nullptr);
        memset(p, 0, sizeof(GROUP_LOANSTAT));
        g0->group_loanstat[12] = static_cast<GROUP_LOANSTAT *>(p);
    }
    qelm_pmt_to_pmt_thaw(d.h, snap);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(c->cmo_curdate, paydate);
    ASSERT_EQ(bp->pb_v_scen_stages[scen], first);
    ASSERT_NE(first->stage_nextp, nullptr);
    EXPECT_EQ(first->stage_nextp->stage_start, same_month);
    EXPECT_EQ(first->stage_nextp->stage_nextp, nullptr);
    if (!had_loanstat) {
        EXPECT_EQ(g0->group_loanstat[12], nullptr);
    }
    qelm_pmt_to_pmt_toss(&snap);
}

// A snapshot is thawed only into the deal it was made from, as that deal
// still is; the copy routines refuse the rest.
TEST(QelmPmtToPmt, SnapshotOfAnotherDealRefused)
{
    Thin d, e;
    ASSERT_NE(d.h, nullptr);
    ASSERT_NE(e.h, nullptr);
    for (Thin *t : {&d, &e}) {
        qelm_set_pmt_to_pmt_mode(t->h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(t->flag(), 0) << t->msg();
        pay(*t, 1);
    }
    CMCPY_MOD *snap = qelm_pmt_to_pmt_freeze(d.h);
    ASSERT_NE(snap, nullptr) << d.msg();
    qelm_pmt_to_pmt_thaw(e.h, snap);
    EXPECT_EQ(e.msg(), "CMCPY_THAW: the snapshot was not made from the deal as it is now");
    qelm_pmt_to_pmt_refreeze(e.h, snap);
    EXPECT_EQ(e.msg(), "CMCPY_FREEZE: the snapshot belongs to another deal");
    qelm_pmt_to_pmt_toss(&snap);
}

TEST(QelmPmtToPmt, InformationTextLimit)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    EXPECT_EQ(qelm_pay_1period_info(d.h, nullptr), 0.0);
    EXPECT_EQ(d.msg(), "Incorrect second parameter (NULL) passed to qelm_pay_1period_info()");
    const std::string longtext(16385, 'X');
    EXPECT_EQ(qelm_pay_1period_info(d.h, longtext.c_str()), 0.0);
    EXPECT_EQ(d.msg(), "QELM_PAY_1PERIOD_INFO: text of 16385 characters is longer than 16384");
    // A text of the deal language, upper-cased first, at the current month.
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    ASSERT_EQ(qelm_pay_1period(d.h, 1, nullptr, nullptr, nullptr, nullptr), 0) << d.msg();
    struct Row {
        const char *text;
        double value;
    } rows[] = {{"1+2*3", 7.0}, {"max(2, 5)", 5.0}, {"MIN(2,5)", 2.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(qelm_pay_1period_info(d.h, r.text), r.value);
        EXPECT_EQ(d.flag(), 0) << d.msg();
    }
    // A text starting with "@" goes to the reader as it stands and is
    // never taken for the address of a parsed formula: a name the deal
    // does not know is refused by name.
    EXPECT_EQ(qelm_pay_1period_info(d.h, "@x"), 0.0);
    EXPECT_EQ(d.msg(), "Unknown symbol variable @X ");
    EXPECT_EQ(cm_cmoenvp(d.c())->cmoenv_transient_flags[0], 0);
}

// Outsourced handles: an empty slot is refused by name (slot 12 as well);
// a set-up slot that answers non-zero refuses the mode; the one-period
// slot's result is the call's.
int setup_slot_rc = 0, pay_slot_month = 0;
int setup_slot(QELM *, long, PMT_TO_PMT_PREPAY_FCN, PMT_TO_PMT_INDEX_FCN, int, int) { return setup_slot_rc; }
void pay_slot(QELM *, int month, double *, double *, double *, double *, int *rc)
{
    pay_slot_month = month;
    *rc = 7;
}

TEST(QelmPmtToPmt, OutsourcedSlots)
{
    Thin d;
    ASSERT_NE(d.h, nullptr);
    OUTSRC_FCNS table{};
    OUTSRC_FCNS *const own = d.h->qelm_outsrcp;
    d.h->qelm_outsrcp = &table;
    d.h->qelm_use_outsrc = 1;
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(d.msg(), "OUTSRC function is null in qelm_set_pmt_to_pmt_mode");
    EXPECT_EQ(qelm_pay_1period(d.h, 1, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(d.msg(), "OUTSRC function is null in qelm_pay_1period");
    table.outsrc_fcns[OUTSRC_QELM_SET_PMT_TO_PMT_MODE] = (QELM_HOOK_FCN)(void (*)(void))setup_slot;
    table.outsrc_fcns[OUTSRC_QELM_PAY_1PERIOD] = (QELM_HOOK_FCN)(void (*)(void))pay_slot;
    setup_slot_rc = 1;
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(d.msg(), "QELM_SET_PMT_TO_PMT_MODE not allowed for this type of deal");
    setup_slot_rc = 0;
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_mode, 0); // the slot did the work
    EXPECT_EQ(qelm_pay_1period(d.h, 3, nullptr, nullptr, nullptr, nullptr), 7);
    EXPECT_EQ(pay_slot_month, 3);
    d.h->qelm_use_outsrc = 0;
    d.h->qelm_outsrcp = own;
}

// tests/data/thinflt/ (B floating on LIBOR_1MO, index 0): the set-up asks
// the mode's index callback for each index's starting value at period 0,
// unless the options are exactly "KeepIndexV".
struct IndexCall {
    int indexno, per;
    std::string subname;
    int mode;
};
std::vector<IndexCall> g_index_calls;
double flat_value = 3.25;
double host_index(QELM *q, int indexno, int per)
{
    g_index_calls.push_back({indexno, per, q->qelm_index_current_subname, q->qelm_pmt_to_pmt_mode});
    return flat_value;
}

TEST(QelmPmtToPmt, StartingIndexValues)
{
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thinflt/cdi " + TEST_DATA_DIR + "/thinflt/cdu";
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 0, 20200130, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    auto failed = [&] { return cm_cmoerrp(c)->cmoerr_errflag != 0; };
    g_index_calls.clear();
    qelm_set_pmt_to_pmt_mode(h, 0, six_cpr, host_index, QELMCFS_MEMSTORE, nullptr);
    ASSERT_FALSE(failed()) << cm_cmoerrp(c)->cmoerr_msgbuf;
    ASSERT_EQ(g_index_calls.size(), 1u);
    EXPECT_EQ(g_index_calls[0].indexno, 0);
    EXPECT_EQ(g_index_calls[0].per, 0);
    EXPECT_EQ(g_index_calls[0].subname, "RDELAY"); // the index's one subname
    EXPECT_EQ(g_index_calls[0].mode, 888);
    EXPECT_EQ(h->qelm_pmt_to_pmt_mode, 1);
    const INDEX_VECT *vp = cm_deal_index_info(c, 0)->cmi_vectp;
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(vp->ivect_values[0], 3.25);
    // Exactly "KeepIndexV" keeps the callback and asks nothing; another
    // spelling does not.
    struct Row {
        const char *options;
        size_t calls;
    } rows[] = {{"KeepIndexV", 0}, {"keepindexv", 1}, {"KeepIndexV ", 1}, {nullptr, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.options ? r.options : "(null)");
        g_index_calls.clear();
        qelm_set_pmt_to_pmt_mode(h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, r.options);
        ASSERT_FALSE(failed()) << cm_cmoerrp(c)->cmoerr_msgbuf;
        EXPECT_EQ(g_index_calls.size(), 0u);
        EXPECT_EQ(h->qelm_index_fcn,
                  r.calls ? (void *)fake_pmt_to_pmt_index_fcn : (void *)host_index);
        qelm_set_pmt_to_pmt_mode(h, 0, six_cpr, host_index, QELMCFS_MEMSTORE, r.options);
        EXPECT_EQ(g_index_calls.size(), r.calls);
    }
    // The months take the callback's values: a flat 3.0 gives the flows of
    // figures_flat3_cpr6.txt (B floats at LIBOR_1MO + 1.0).
    const Figures fig = read_figures("figures_flat3_cpr6.txt", "thinflt");
    flat_value = 3.0;
    qelm_set_pmt_to_pmt_mode(h, 0, six_cpr, host_index, QELMCFS_MEMSTORE, nullptr);
    ASSERT_FALSE(failed()) << cm_cmoerrp(c)->cmoerr_msgbuf;
    g_index_calls.clear();
    int rc = 0;
    for (int m = 1; m <= 1000 && !rc; m++) {
        rc = qelm_pay_1period(h, m, nullptr, nullptr, nullptr, nullptr);
        ASSERT_FALSE(failed()) << "month " << m << ": " << cm_cmoerrp(c)->cmoerr_msgbuf;
    }
    // The months ask the callback for the later cells, each once.
    ASSERT_FALSE(g_index_calls.empty());
    for (size_t k = 0; k < g_index_calls.size(); k++) EXPECT_EQ(g_index_calls[k].per, (int)k + 1);
    expect_store(h, fig);
    flat_value = 3.25;
    qelm_set_pmt_to_pmt_mode(h, 0, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

// tests/data/thinflt/ on its moving path (expected_figures.py --path
// --data: figures_path_cpr6.txt), paid month by month: the host's index
// callback gives cell k of the path for period k, and each month's coupon
// of B reads the cell of its own period, so B's coupons and flows are the
// script's (the path, below the catalogue's floor of 0 for a while, taken
// as given). The callback is asked for the cells in turn, each once, as
// the months need them.
const testsupport::PathFigures *g_path = nullptr;
std::vector<int> g_path_cells;
double path_cell(QELM *, int, int per)
{
    g_path_cells.push_back(per);
    const std::vector<double> &cells = g_path->index.at("LIBOR_1MO");
    return cells.at(std::min<size_t>((size_t)per, cells.size() - 1));
}

TEST(QelmPmtToPmt, HostIndexPathReadMonthByMonth)
{
    const Figures fig = read_figures("figures_path_cpr6.txt", "thinflt");
    const testsupport::PathFigures paths = testsupport::read_path_figures("figures_path_cpr6.txt", "thinflt");
    testsupport::FixtureDeal d("thinflt", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_ignore_index_capflrs = 1;
    g_path = &paths;
    g_path_cells.clear();
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, path_cell, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    ASSERT_EQ(g_path_cells, std::vector<int>{0});
    int rc = 0;
    for (int m = 1; m <= 1000 && !rc; m++) {
        rc = qelm_pay_1period(d.h, m, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << "month " << m << ": " << d.msg();
    }
    g_path = nullptr;
    ASSERT_GT(g_path_cells.size(), 300u);
    for (size_t k = 0; k < g_path_cells.size(); k++) ASSERT_EQ(g_path_cells[k], (int)k) << "call " << k;
    const int b = qelm_tranchenum(d.h, "B");
    const std::vector<double> &cpn = paths.coupon.at("B");
    ASSERT_GT(cpn.size(), 60u);
    for (size_t k = 0; k < cpn.size(); k++) {
        SCOPED_TRACE("coupon of run period " + std::to_string(k + 1));
        cm_read_tranche_extended(d.c, b, d.c->cmo_first_curper + (int)k, 0, 1.0);
        const double *r = d.c->cmo_dskiot;
        if (r[3] + r[0] < 0.005) break;
        EXPECT_NEAR(r[1] / (r[3] + r[0]) * 1200.0, cpn[k], 1e-9);
        if (testing::Test::HasFailure()) break;
    }
    for (const char *t : {"A", "B"}) {
        SCOPED_TRACE(t);
        const Expected &e = fig.tr.at(t);
        testsupport::expect_tranche_flows(d.c, qelm_tranchenum(d.h, t), e.principal, e.interest, e.balance);
    }
}

// An index named in an information text is read at the current month's
// determination date: the current payment date moved back by the deal's
// index lag, its IDX_DEAL_OFFSET (1 by default). After month m the deal
// stands at payment m + 1, dated the 25th of month m + 1 counted from
// January 2020 (month 0), so LIBOR_1MO reads path cell m of the fixture's
// script (2.2 after month 1, 3.2 after month 6).
TEST(QelmPmtToPmt, InformationTextReadsTheIndexOfTheCurrentMonth)
{
    const testsupport::PathFigures paths = testsupport::read_path_figures("figures_path_cpr6.txt", "thinflt");
    testsupport::FixtureDeal d("thinflt", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_ignore_index_capflrs = 1;
    g_path = &paths;
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, path_cell, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    const std::vector<double> &cells = paths.index.at("LIBOR_1MO");
    for (int m = 1; m <= 6; m++) {
        SCOPED_TRACE("after month " + std::to_string(m));
        ASSERT_EQ(qelm_pay_1period(d.h, m, nullptr, nullptr, nullptr, nullptr), 0) << d.msg();
        EXPECT_NEAR(qelm_pay_1period_info(d.h, "LIBOR_1MO"), cells.at((size_t)m), 1e-12);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    }
    g_path = nullptr;
}

// Two retained scenarios at 6 % and 12 % CPR, the utility block made by the
// statistics, then the set-up: without kept scenarios the earlier stores
// and the scratch blocks go (the pool block stays), scenario 0's store is
// made afresh, and the months give the thin figures; with kept scenarios
// scenario 1's store stays as it was. Nothing is left after the free.
TEST(QelmPmtToPmt, SetUpDropsEarlierResultsUnlessScenariosAreKept)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    { Thin warm; } // process-wide tables of the first open are not the deal's
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "scenarios kept" : "scenarios not kept");
        testsupport::CountdownAlloc alloc;
        {
            Thin d;
            ASSERT_NE(d.h, nullptr);
            d.h->qelm_n_scenarios = 2;
            d.h->qelm_retain_scenarios = 1;
            for (int s = 0; s < 2; s++) {
                double v[2] = {0.0, 6.0 * (s + 1)};
                d.h->qelm_ith_scenario = s;
                qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
                ASSERT_EQ(d.flag(), 0) << "scenario " << s << ": " << d.msg();
            }
            ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
            ASSERT_NE(d.c()->cmo_util_mbp, nullptr);
            ASSERT_GE(d.c()->cmo_v_scen_dskio_cap, 2);
            const SCEN_DSKIO *second = d.c()->cmo_v_scen_dskiop[1];
            ASSERT_NE(second, nullptr);
            const MB *pool = d.c()->cmo_pool_mbp;
            d.h->qelm_ith_scenario = 0;
            d.h->qelm_retain_scenarios = keep ? 1 : 0;
            qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
            ASSERT_EQ(d.flag(), 0) << d.msg();
            EXPECT_EQ(d.c()->cmo_util_mbp, nullptr);
            EXPECT_EQ(d.c()->cmo_pool_mbp, pool);
            EXPECT_EQ(d.c()->cmo_dskio_ith_scenario, 0);
            if (keep) {
                ASSERT_GE(d.c()->cmo_v_scen_dskio_cap, 2);
                EXPECT_EQ(d.c()->cmo_v_scen_dskiop[1], second);
            } else {
                EXPECT_EQ(d.c()->cmo_v_scen_dskio_cap, 1);
            }
            ASSERT_NE(d.c()->cmo_v_scen_dskiop[0], nullptr);
            int rc = 0;
            for (int m = 1; m <= 1000 && !rc; m++) {
                rc = qelm_pay_1period(d.h, m, nullptr, nullptr, nullptr, nullptr);
                ASSERT_EQ(d.flag(), 0) << "month " << m << ": " << d.msg();
            }
            EXPECT_EQ(rc, 1);
            expect_store(d.h, fig);
            expect_stats(d.h, fig);
            qelm_set_pmt_to_pmt_mode(d.h, 0, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
            EXPECT_EQ(d.flag(), 0) << d.msg();
        }
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

} // namespace
