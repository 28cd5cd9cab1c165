// A deal paid one month at a time gives the figures of its whole run. Over
// the end-to-end fixture deals (sequential, PAC with a schedule, classes,
// a reserve fund, overcollateralisation, a floater, a floater and inverse
// floater from an update month, ARM pools resetting on two indexes under
// tranches at their net rate, two groups, losses, a re-securitisation,
// and the deals with an IRR account, a trigger, an
// optional redemption, an expense and a reserve fund earning on its own
// clock), at the speed vector of tests/data/pac/figures_vector.txt, which
// moves every period, with a CDR vector that moves every period where the
// deal has credit and LIBOR_1MO on the moving path of
// tests/data/thinflt/figures_path_cpr6.txt (for the swapped deal of
// tests/data/thinhedge/ 4.25 above it: on the path itself its swap costs
// more than the deal's excess interest from period 1, by hand
// 6,000,000 x (3.5 - 2.2) / 1200 - 4,000,000 x 1.5 / 1200 = 1,500, and
// every form of its run ends on that negative residual; from 2.5 up the
// excess pays the swap):
// - the whole run (qelm_cashflows),
// - the same request converted to payment to payment
//   (qelm_cashflows_force_conv2pmt),
// - a host paying month by month with its own prepayment and index
//   callbacks, frozen three times (right after the set-up, before month 1;
//   after month 3; and in the month before the first tranche retires),
//   paid on four months at other speeds and index values, thawed and paid
//   on again (from the set-up: the residual the tried months paid into
//   their periods' surplus entries goes with them, and a child deal
//   prepared for its run by the tried months is prepared again),
// give every tranche's flows (the residual's and the pseudo tranches' as
// well) to the cent, period by period, and the same statistics.
//
// The whole run of the PAC deal pays its schedule as the PAC script does
// (tests/data/pac/expected_figures.py --flows); the host's months with
// their thaws give the script's flows too, though A falls short of its
// schedule in some months and catches up in others: a thaw brings back the
// shortfall the schedule carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "support/path_figures.h"
#include "support/thin_figures.h"

namespace {

using testsupport::FixtureDeal;
using testsupport::PathFigures;

const PathFigures &speeds()
{
    static const PathFigures f = testsupport::read_path_figures("figures_vector.txt", "pac");
    return f;
}

const std::vector<double> &libor()
{
    static const PathFigures f = testsupport::read_path_figures("figures_path_cpr6.txt", "thinflt");
    return f.index.at("LIBOR_1MO");
}

// 1-based vectors of the run: the speeds, and the defaults (CDR percent)
// with their severity.
std::vector<double> speed_vector()
{
    std::vector<double> v(1, 0.0);
    v.insert(v.end(), speeds().speed.begin(), speeds().speed.end());
    return v;
}
std::vector<double> cdr_vector()
{
    std::vector<double> v(361, 0.0);
    for (int k = 1; k <= 360; k++) v[k] = 0.6 + 0.4 * std::sin(0.35 * k);
    return v;
}
std::vector<double> g_cdr = cdr_vector(), g_severity = {0.0, 30.0};

// The host's callbacks: the SMM of the vector's CPR for the pool's period,
// the path's cell for the period; while `g_other` is set, the months the
// host tries and throws away run at another speed and another index.
double g_other = 0.0;
double host_prepay(QELM *, void *, int, int per, int)
{
    const std::vector<double> &v = speeds().speed;
    const double cpr = v.at((size_t)std::min(std::max(per, 1), (int)v.size()) - 1) * (g_other > 0 ? g_other : 1.0);
    return 1.0 - std::pow(1.0 - std::min(cpr, 99.0) / 100.0, 1.0 / 12.0);
}
double g_shift = 0.0; // the row's lift of the whole path
double host_index(QELM *, int, int per)
{
    const std::vector<double> &v = libor();
    return v.at((size_t)std::min(std::max(per, 0), (int)v.size() - 1)) + g_shift + (g_other > 0 ? 1.75 : 0.0);
}
void whole_index(QELM *qelmp, int indexno)
{
    std::vector<double> v = libor();
    for (double &x : v) x += g_shift;
    qelm_index_set(qelmp, indexno, (int)v.size(), v.data());
}

struct Row {
    const char *folder, *deal;
    int mode;
    long settle;
    bool defaults; // the deal has credit: the run has defaults
    bool pseudo;   // the deal's pseudo tranches are kept too
    double shift = 0.0; // LIBOR_1MO runs this much above the path
};

void with_pseudo_tranches(QELMMISC *m) { m->qelmmisc_make_collat_tranche = 1; }

struct Deal : FixtureDeal {
    explicit Deal(const Row &r)
        : FixtureDeal(r.folder, r.deal, r.mode, r.settle, nullptr, nullptr, r.pseudo ? with_pseudo_tranches : nullptr)
    {
        if (!h || !r.defaults) return;
        CFASSUM &a = h->qelm_cfassum;
        a.cfa_loss_type = 12; // a CDR vector
        a.cfa_loss_n_defaults = 360;
        a.cfa_loss_vdefaults = g_cdr.data();
        a.cfa_loss_n_severity = 1;
        a.cfa_loss_vseverity = g_severity.data();
    }
    ~Deal()
    {
        // The vectors are the test's: the handle lets go of them first.
        if (!h) return;
        CFASSUM &a = h->qelm_cfassum;
        a.cfa_loss_type = 0;
        a.cfa_loss_n_defaults = a.cfa_loss_n_severity = 0;
        a.cfa_loss_vdefaults = a.cfa_loss_vseverity = nullptr;
    }
};

constexpr int kPeriods = 362;

// Every tranche's principal, interest and balance of every run period,
// and its statistics.
struct Results {
    std::vector<std::vector<double>> flows; // by tranche number
    std::vector<std::vector<double>> stats;
};

Results results(Deal &d)
{
    Results r;
    for (int t = 0; t <= d.c->cmo_ntranches; t++) {
        std::vector<double> f;
        for (int k = 0; k < kPeriods; k++) {
            cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + k, 0, 1.0);
            f.insert(f.end(), {d.c->cmo_dskiot[0], d.c->cmo_dskiot[1], d.c->cmo_dskiot[3]});
        }
        r.flows.push_back(f);
        std::vector<double> s;
        if (t > 0 && qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5) == 0) {
            s = {d.h->qelmt_fullprice, d.h->qelmt_accrued, d.h->qelmt_wal, d.h->qelmt_moddur, d.h->qelmt_convexity};
            if (qelm_stats(d.h, t, 0.0, QELMPY_PRICE, 100.0) == 0) s.push_back(d.h->qelmt_yield);
        }
        r.stats.push_back(s);
    }
    return r;
}

Results whole_run(const Row &row, int converted)
{
    Deal d(row);
    EXPECT_NE(d.h, nullptr) << d.open_msg();
    if (!d.h) return {};
    std::vector<double> v = speed_vector();
    d.h->qelm_cashflows_force_conv2pmt = converted;
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, (int)v.size() - 1, v.data(), nullptr, whole_index, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    return results(d);
}

// The first run period in which a tranche of the deal is paid off.
int first_retirement(const Results &r)
{
    int first = kPeriods;
    for (size_t t = 1; t < r.flows.size(); t++)
        for (int k = 0; k < kPeriods; k++)
            if (r.flows[t][3 * k] > 0.005 && r.flows[t][3 * k + 2] < 0.005) {
                first = std::min(first, k + 1);
                break;
            }
    return first;
}

// Months paid by the host; after each month in `freezes` (0: the set-up)
// the deal is frozen, paid on four months at the other speed and index,
// and thawed.
Results host_run(const Row &row, const std::vector<int> &freezes)
{
    Deal d(row);
    EXPECT_NE(d.h, nullptr) << d.open_msg();
    if (!d.h) return {};
    // A re-securitised deal runs its tree in the mode only as the engine
    // converts it.
    if (d.c->cmo_childrefs) d.h->qelm_cashflows_force_conv2pmt = 1;
    qelm_set_pmt_to_pmt_mode(d.h, 0, host_prepay, host_index, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    int rc = 0;
    for (int m = 0; m <= 1000 && !rc; m++) {
        if (m > 0) rc = qelm_pay_1period(d.h, m, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << "month " << m << ": " << d.msg();
        if (rc || std::find(freezes.begin(), freezes.end(), m) == freezes.end()) continue;
        CMCPY_MOD *snapshot = qelm_pmt_to_pmt_freeze(d.h);
        EXPECT_NE(snapshot, nullptr) << d.msg();
        g_other = m < 10 ? 2.5 : 0.4;
        for (int j = 1; j <= 4; j++)
            if (qelm_pay_1period(d.h, m + j, nullptr, nullptr, nullptr, nullptr)) break;
        g_other = 0.0;
        EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << "tried after month " << m << ": " << d.msg();
        qelm_pmt_to_pmt_thaw(d.h, snapshot);
        EXPECT_EQ(d.h->qelm_pmt_to_pmt_last_month, m);
        qelm_pmt_to_pmt_toss(&snapshot);
    }
    EXPECT_EQ(rc, 1);
    return results(d);
}

void expect_same(const Results &want, const Results &got)
{
    ASSERT_EQ(got.flows.size(), want.flows.size());
    for (size_t t = 0; t < want.flows.size(); t++) {
        for (size_t i = 0; i < want.flows[t].size(); i++) {
            ASSERT_NEAR(got.flows[t][i], want.flows[t][i], 0.005)
                << "tranche " << t << " run period " << i / 3 + 1 << (i % 3 == 0 ? " principal" : i % 3 == 1 ? " interest" : " balance");
        }
        ASSERT_EQ(got.stats[t].size(), want.stats[t].size()) << "tranche " << t;
        for (size_t i = 0; i < want.stats[t].size(); i++)
            EXPECT_NEAR(got.stats[t][i], want.stats[t][i], 1e-6 * std::max(1.0, std::fabs(want.stats[t][i])))
                << "tranche " << t << " statistic " << i;
    }
}

TEST(PaymentToPayment, EveryFormOfTheRunGivesTheWholeRun)
{
    const Row rows[] = {
        {"thin", "TEST1", 1, 20200630, false, false},     {"pac", "TEST1", 0, 20200130, false, false},
        {"thincls", "TEST1", 0, 20200130, true, false},   {"thinabc", "TEST1", 0, 20200130, true, false},
        {"thinoc", "TEST1", 0, 20200130, true, false},    {"floater", "TEST1", 0, 20200130, false, false},
        {"twogroup", "TEST2G", 1, 20200630, false, false}, {"thinloss", "TEST1", 1, 20200630, true, false},
        {"resec", "RESEC1", 1, 20200630, false, false},   {"thinirr", "TEST1", 0, 20200130, false, true},
        {"thintrig", "TEST1", 0, 20200130, false, false}, {"thincall", "TEST2", 0, 20200130, false, false},
        {"expense", "TEST1", 0, 20200130, false, true},   {"thinrfq", "TEST1", 0, 20200130, false, false},
        {"thinhedge", "TEST1", 0, 20200130, false, false, 4.25}, {"fltinv", "TEST1", 1, 20201230, false, false},
        {"armnet", "TEST1", 0, 20200130, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.folder) + " " + row.deal + " mode " + std::to_string(row.mode));
        g_shift = row.shift;
        const Results whole = whole_run(row, 0);
        ASSERT_FALSE(whole.flows.empty());
        {
            SCOPED_TRACE("converted");
            expect_same(whole, whole_run(row, 1));
        }
        const int retires = first_retirement(whole);
        ASSERT_LT(retires, kPeriods);
        SCOPED_TRACE("host, frozen after months 0, 3 and " + std::to_string(retires - 1));
        expect_same(whole, host_run(row, {0, 3, retires - 1}));
    }
}

// tests/data/pac/ at the speed vector: A's schedule asks 70,000 a month in
// 2020, more than some months' principal, so A falls short and the
// schedule carries the shortfall; A retires in run period 95. The whole
// run and the host's months, frozen after month 3 (a shortfall carried)
// and after month 94, paid on and thawed, both pay A and B as the script.
TEST(PaymentToPayment, PacScheduleAcrossThaws)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_vector.txt", "pac");
    const Row row{"pac", "TEST1", 0, 20200130, false, false};
    for (const Results &r : {whole_run(row, 0), host_run(row, {3, 94})})
        for (int t = 1; t <= 2; t++) {
            SCOPED_TRACE(t == 1 ? "A" : "B");
            const testsupport::Expected &e = fig.tr.at(t == 1 ? "A" : "B");
            ASSERT_GT(e.principal.size(), 300u);
            for (size_t k = 0; k < e.principal.size(); k++) {
                SCOPED_TRACE("run period " + std::to_string(k + 1));
                ASSERT_NEAR(r.flows.at(t)[3 * k], e.principal[k], 0.01);
                ASSERT_NEAR(r.flows.at(t)[3 * k + 1], e.interest[k], 0.01);
                ASSERT_NEAR(r.flows.at(t)[3 * k + 2], e.balance[k], 0.01);
            }
        }
}

} // namespace
