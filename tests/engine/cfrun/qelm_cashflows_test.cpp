// The cash-flow run of the thin deal (tests/data/thin/, TEST1) through
// qelm_cashflows: the collateral run, the period loop and the tranche
// results in the result store, against the independent script
// tests/data/thin/expected_figures.py (its --data output in
// figures_cpr6_mode1.txt, figures_cpr15_mode1.txt, figures_cpr6_mode0.txt).
// Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/qelm_stats.h"
#include "engine/lang/cmodefine.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval.h"
#include "engine/period/cmopay_period.h"
#include "tests/support/deal_trap.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "support/thin_figures.h"
#include "support/qelm_misc.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::Expected;
using testsupport::Figures;
using testsupport::read_figures;

const std::string kDirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";

using testsupport::release_misc_texts;

// An open handle of the thin deal in a settlement mode.
struct Thin {
    QELMMISC misc{};
    QELM *h = nullptr;
    explicit Thin(int mode, const std::string &dirs = kDirs)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", mode, mode == 1 ? 20200630 : 20200130, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Thin()
    {
        qelm_free(&h);
        release_misc_texts(misc);
    }
    std::string msg() const { return h && h->qelm_cmop ? cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf : ""; }
    int run(double cpr, int storage = QELMCFS_MEMSTORE, int speed_type = QELMSPDT_CPR)
    {
        double v[2] = {0.0, cpr};
        qelm_cashflows(h, 0, speed_type, 1, v, nullptr, nullptr, storage, nullptr);
        return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag;
    }
};

// Run period k (1-based) of tranche t: principal, interest, cash flow, balance.
struct Rec {
    double prin, intr, cf, bal;
};
Rec stored(QELM *h, int t, int k)
{
    CMO *c = h->qelm_cmop;
    cm_read_tranche_extended(c, t, c->cmo_first_curper - 1 + k, 0, 1.0);
    const double *r = c->cmo_dskiot;
    return {r[0], r[1], r[2], r[3]};
}

// Every period of both tranches and the life totals, to 0.01.
void expect_run(QELM *h, const Figures &fig)
{
    const char *names[2] = {"A", "B"};
    double life_int[2] = {0, 0}, life_prin[2] = {0, 0};
    for (int t = 1; t <= 2; t++) {
        const Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_FALSE(e.interest.empty());
        for (size_t k = 0; k < e.interest.size(); k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            const Rec r = stored(h, t, (int)k + 1);
            EXPECT_NEAR(r.intr, e.interest[k], 0.01);
            EXPECT_NEAR(r.prin, e.principal[k], 0.01);
            EXPECT_NEAR(r.bal, e.balance[k], 0.01);
            EXPECT_NEAR(r.cf, e.interest[k] + e.principal[k], 0.01);
            life_int[t - 1] += r.intr;
            life_prin[t - 1] += r.prin;
            if (testing::Test::HasFailure()) return; // one period's fault is enough to see
        }
    }
    EXPECT_NEAR(life_int[0], fig.life.at("A_interest"), 0.01);
    EXPECT_NEAR(life_int[1], fig.life.at("B_interest"), 0.01);
    EXPECT_NEAR(life_prin[0], fig.life.at("A_principal"), 0.01);
    EXPECT_NEAR(life_prin[1], fig.life.at("B_principal"), 0.01);
    // No surplus: the tranches take all the pool's net interest.
    EXPECT_NEAR(life_int[0] + life_int[1], fig.life.at("pool_net_interest"), 0.01);
    EXPECT_NEAR(life_prin[0] + life_prin[1], fig.life.at("pool_principal"), 0.01);
}

TEST(QelmCashflows, ThinDealAgainstTheIndependentFigures)
{
    struct Case {
        const char *file;
        int mode;
        double cpr;
    } cases[] = {{"figures_cpr6_mode1.txt", 1, 6.0}, {"figures_cpr15_mode1.txt", 1, 15.0}, {"figures_cpr6_mode0.txt", 0, 6.0}};
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.file);
        const Figures fig = read_figures(cs.file);
        Thin d(cs.mode);
        ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
        ASSERT_EQ(d.run(cs.cpr), 0) << d.msg();
        EXPECT_EQ(d.h->qelm_run_state, 4);
        expect_run(d.h, fig);
    }
}

// tests/data/thinfold/ is the thin deal with two #vars no rule uses: a
// DYNAMIC one over COLL("CURBAL"), whose call must stay a call when the
// deal is read, and a CONSTANT one. They change nothing: the deal loads and
// its run gives the thin deal's independent figures.
TEST(QelmCashflows, UnusedDefinesLeaveTheThinDealsFigures)
{
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thinfold/cdi " + TEST_DATA_DIR + "/thinfold/cdu";
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    Thin d(1, dirs);
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    CMO *c = d.h->qelm_cmop;
    const DEFINEVAR *poolbal = cm_definevarp_from_name(c, "#POOLBAL");
    const DEFINEVAR *half = cm_definevarp_from_name(c, "#HALF");
    ASSERT_TRUE(poolbal && half);
    EXPECT_EQ(poolbal->dv_kind, DV_KIND_DYNAMIC);
    EXPECT_EQ(half->dv_kind, DV_KIND_CONSTANT);
    // COLL("CURBAL") (exp function 2) is still a call with its one argument.
    int fcnno = -1, nargs = -1;
    TKN **args = nullptr;
    ASSERT_TRUE(poolbal->dv_formula);
    EXPECT_TRUE(expr_is_userfunc(poolbal->dv_formula, &fcnno, &nargs, &args));
    EXPECT_EQ(fcnno, 2);
    EXPECT_EQ(nargs, 1);
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    expect_run(d.h, fig);
    // The statistics at a 5.5 % yield, tranche by tranche.
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_fullprice, e.full, 0.01);
        EXPECT_NEAR(d.h->qelmt_accrued, e.accrued, 0.01);
        EXPECT_NEAR(d.h->qelmt_wal, e.wal, 1e-6);
        EXPECT_NEAR(d.h->qelmt_moddur, e.moddur, 1e-6);
    }
}

// The host's tranche results after the run and the statistics: each
// tranche's opening balance (its current face), accrued interest at the
// settlement (29 of the first period's 30 days of interest) and the coupon
// its first payment makes on that balance (5.5, 30/360), as the independent
// figures give them; the period marks handed in come back in their order.
struct IcfOut {
    int v[6][3] = {};
    double bal[3] = {}, accr[3] = {}, cpn[3] = {};
    int days = -1, run_first = -1, run_last = -1;
    int call(CMO *c, int t, int opts = 0)
    {
        return run_trapped(c, [&] {
            cmo_icf_tranches(c, t, opts, 0, v[0], v[1], v[2], v[3], v[4], v[5], bal, accr, &days, cpn, &run_first,
                             &run_last);
        });
    }
};

TEST(QelmCashflows, TrancheResultsForTheHost)
{
    struct Case {
        const char *file;
        int mode;
        double cpr;
    } cases[] = {{"figures_cpr6_mode1.txt", 1, 6.0}, {"figures_cpr15_mode1.txt", 1, 15.0}, {"figures_cpr6_mode0.txt", 0, 6.0}};
    const char *names[2] = {"A", "B"};
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.file);
        const Figures fig = read_figures(cs.file);
        Thin d(cs.mode);
        ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
        ASSERT_EQ(d.run(cs.cpr), 0) << d.msg();
        CMO *c = d.h->qelm_cmop;
        for (int t = 1; t <= 2; t++) ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        // Marks handed in by tranche number come back first to sixth, the
        // fourth the later of the second and third.
        int m[5][3] = {{0, 11, 21}, {0, 12, 29}, {0, 13, 23}, {0, 14, 24}, {0, 15, 25}};
        cmo_set_icf_tranches(c, m[0], m[1], m[2], m[3], m[4]);
        IcfOut o;
        ASSERT_EQ(o.call(c, -1), 0) << d.msg();
        EXPECT_EQ(o.run_first, c->cmo_run_first_period);
        EXPECT_EQ(o.run_last, c->cmo_run_last_period);
        const int want[2][6] = {{11, 12, 13, 13, 14, 15}, {21, 29, 23, 29, 24, 25}};
        for (int t = 1; t <= 2; t++) {
            SCOPED_TRACE(names[t - 1]);
            const Expected &e = fig.tr.at(names[t - 1]);
            for (int k = 0; k < 6; k++) EXPECT_EQ(o.v[k][t], want[t - 1][k]) << "mark " << k + 1;
            EXPECT_NEAR(o.bal[t], e.curface, 0.005);
            EXPECT_NEAR(o.accr[t], e.accrued, 0.01);
            EXPECT_NEAR(o.accr[t], e.interest[0] * 29.0 / 30.0, 0.01);
            EXPECT_NEAR(o.cpn[t], 5.5, 1e-6);
        }
        EXPECT_EQ(o.days, 30);
    }
}

// Storage modes, a tranche paid off before its period, and the interest of
// the periods before a late first period (option 0x80).
TEST(QelmCashflows, TrancheResultsEdges)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    const Expected &ea = fig.tr.at("A");
    Thin d(1);
    ASSERT_NE(d.h, nullptr);
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    CMO *c = d.h->qelm_cmop;
    TRANCHE *a = cmo_trancheno_p(c, 1);
    const int rf = c->cmo_run_first_period;
    // Single-tranche storage of B hands out B alone.
    c->cmo_dskio_mode = -2;
    c->cmo_dskio_single_tranche = 2;
    IcfOut o;
    o.bal[1] = o.bal[2] = -1;
    ASSERT_EQ(o.call(c, 2), 0) << d.msg();
    EXPECT_EQ(o.bal[1], -1);
    EXPECT_NE(o.bal[2], -1);
    // No statistics: marks only.
    c->cmo_dskio_mode = -3;
    IcfOut n;
    n.bal[1] = -1;
    ASSERT_EQ(n.call(c, -1), 0) << d.msg();
    EXPECT_EQ(n.bal[1], -1);
    c->cmo_dskio_mode = 5;
    ASSERT_NE(n.call(c, -1), 0);
    EXPECT_EQ(std::string(cm_cmoerrp(c)->cmoerr_msgbuf).substr(0, 33), "CMO_ICF_TRANCHES:  CMOPAY_TO_xxx?");
    c->cmo_dskio_mode = -1;
    // Last principal and interest periods far on: A is not finished.
    int z[3] = {0, 0, 0}, lastp[3] = {0, 400, 400};
    cmo_set_icf_tranches(c, z, z, z, lastp, lastp);
    // A's first period two periods into the run: its accrued interest is
    // 29/30 of that period's interest; with 0x80 the two periods before it
    // are added, and the balance is the one before the run.
    const int16_t was = a->t_entitled_per;
    a->t_entitled_per = (int16_t)(rf + 2);
    IcfOut late;
    ASSERT_EQ(late.call(c, 1), 0) << d.msg();
    EXPECT_NEAR(late.accr[1], ea.interest[2] * 29.0 / 30.0, 0.01);
    EXPECT_NEAR(late.bal[1], ea.balance[1], 0.005);
    ASSERT_EQ(late.call(c, 1, 0x80), 0) << d.msg();
    EXPECT_NEAR(late.accr[1], ea.interest[0] + ea.interest[1] + ea.interest[2] * 29.0 / 30.0, 0.01);
    EXPECT_NEAR(late.bal[1], ea.curface, 0.005);
    // After both of its last marks: nothing left, no coupon.
    a->t_entitled_per = (int16_t)(rf + 10);
    lastp[1] = rf + 3;
    cmo_set_icf_tranches(c, z, z, z, lastp, lastp);
    IcfOut done;
    ASSERT_EQ(done.call(c, 1), 0) << d.msg();
    EXPECT_EQ(done.bal[1], 0.0);
    EXPECT_EQ(done.accr[1], 0.0);
    EXPECT_EQ(done.cpn[1], 9999999.0);
    a->t_entitled_per = was;
}

// The issue's table: the first three run periods at 6 % CPR from the update
// month, A retired in run period 129 and B paid nothing before.
TEST(QelmCashflows, TheIssueTableAndAsRetirement)
{
    Thin d(1);
    ASSERT_NE(d.h, nullptr);
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    const double a[3][3] = {{25208.33, 58553.61, 5441446.39}, {24939.96, 58250.83, 5383195.57}, {24672.98, 57949.61, 5325245.96}};
    for (int k = 1; k <= 3; k++) {
        const Rec ra = stored(d.h, 1, k), rb = stored(d.h, 2, k);
        EXPECT_NEAR(ra.intr, a[k - 1][0], 0.005);
        EXPECT_NEAR(ra.prin, a[k - 1][1], 0.005);
        EXPECT_NEAR(ra.bal, a[k - 1][2], 0.005);
        EXPECT_NEAR(rb.intr, 18333.33, 0.005); // 4,000,000 x 5.5 / 1200
        EXPECT_NEAR(rb.prin, 0.0, 1e-9);
    }
    for (int k = 1; k < 129; k++) EXPECT_NEAR(stored(d.h, 2, k).prin, 0.0, 1e-9) << k;
    EXPECT_GT(stored(d.h, 1, 129).prin, 0.0);
    EXPECT_NEAR(stored(d.h, 1, 129).bal, 0.0, 0.005);
    EXPECT_GT(stored(d.h, 2, 129).prin, 0.0); // the rest of period 129 goes on to B
}

// 6 % CPR given as its monthly rate, SMM = 1 - 0.94^(1/12) (0.5143013 %),
// pays the same flows.
TEST(QelmCashflows, SixCprAsItsSmm)
{
    Thin d(1);
    ASSERT_NE(d.h, nullptr);
    ASSERT_EQ(d.run(100.0 * (1.0 - std::pow(0.94, 1.0 / 12.0)), QELMCFS_MEMSTORE, QELMSPDT_SMM), 0) << d.msg();
    expect_run(d.h, read_figures("figures_cpr6_mode1.txt"));
}

// One period on its own: a period outside the scenario's store is refused,
// and a deal retired by its DEAL_PAID_DOWN update date pays nothing.
TEST(QelmCashflows, OnePeriodEdges)
{
    Thin d(1);
    ASSERT_NE(d.h, nullptr);
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    CMO *c = d.h->qelm_cmop;
    c->cmo_curper = c->cmo_dskio_nper + 1;
    EXPECT_NE(run_trapped(c, [&] { cm_pay_1_period(c); }), 0);
    EXPECT_EQ(d.msg().rfind("CM_PAY_1_PERIOD: Illegal CURPER (" + std::to_string(c->cmo_dskio_nper + 1) + ")", 0), 0u)
        << d.msg();
    c->cmo_curper = -1;
    EXPECT_NE(run_trapped(c, [&] { cm_pay_1_period(c); }), 0);
    EXPECT_NE(d.msg().find("CM_PAY_1_PERIOD: Illegal CURPER (-1)"), std::string::npos);

    c->cmo_curper = c->cmo_first_curper;
    c->cmo_paid_down_cdu_date = c->cmo_latest_cdu_date;
    BLOCK *ba = c->cmo_vblocks[1];
    const double bal = ba->pb_balance, cash = c->cmo_collection_acct;
    int r = 0;
    ASSERT_EQ(run_trapped(c, [&] { r = cm_pay_1_period(c); }), 0) << d.msg();
    EXPECT_EQ(r, 1);
    EXPECT_EQ(ba->pb_balance, bal);
    EXPECT_EQ(c->cmo_collection_acct, cash);
    c->cmo_paid_down_cdu_date = 0;
}

// A second run on the same handle gives the same flows.
TEST(QelmCashflows, SecondRunGivesTheSameFlows)
{
    Thin d(1);
    ASSERT_NE(d.h, nullptr);
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    std::vector<Rec> first;
    for (int t = 1; t <= 2; t++)
        for (int k = 1; k <= 355; k++) first.push_back(stored(d.h, t, k));
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    size_t i = 0;
    for (int t = 1; t <= 2; t++)
        for (int k = 1; k <= 355; k++, i++) {
            const Rec r = stored(d.h, t, k);
            ASSERT_EQ(r.prin, first[i].prin) << t << " " << k;
            ASSERT_EQ(r.intr, first[i].intr) << t << " " << k;
            ASSERT_EQ(r.bal, first[i].bal) << t << " " << k;
        }
}

// Refused calls report through the error flag and leave the handle usable.
TEST(QelmCashflows, BadCallsLeaveTheHandleUsable)
{
    struct Row {
        const char *what;
        int speed_type, storage;
        const char *msg;
    } rows[] = {
        {"speed type 99", 99, QELMCFS_MEMSTORE, "QELM_CASHFLOWS: illegal speed_type argument "},
        {"only tranches before any run", QELMSPDT_CPR, QELMCFS_ONLYTRANCHES,
         "QELM_CASHFLOWS with QELMCFS_ONLYTRANCHES could be called only for reuse previously calculated cashflows "},
        {"tranche 3 of 2", QELMSPDT_CPR, 3, ""},
    };
    Thin d(1);
    ASSERT_NE(d.h, nullptr);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const int state = d.h->qelm_run_state;
        EXPECT_EQ(d.run(6.0, r.storage, r.speed_type), 1);
        EXPECT_NE(d.msg().find(r.msg), std::string::npos) << d.msg();
        EXPECT_EQ(d.h->qelm_run_state, state);
    }
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    EXPECT_NEAR(stored(d.h, 1, 1).prin, 58553.61, 0.005);
}

// The speed arguments and the storage code are checked before the run:
// each refusal names what is wrong (no "not yet supported" for a missing
// vector, and no unknown storage code taken for a tranche to keep).
TEST(QelmCashflows, BadSpeedArgumentsAndStorageCodesAreNamed)
{
    static double six[2] = {0.0, 6.0};
    const std::string codes = "a tranche number or QELMCFS_NOWHERE(-1), QELMCFS_MEMSTORE(-2), QELMCFS_ONLYCOLLAT(-4) "
                              "or QELMCFS_ONLYTRANCHES(-5)";
    struct Row {
        const char *what;
        int n_speeds;
        double *v;
        int storage;
        std::string msg;
    } rows[] = {
        {"NULL speed vector", 1, nullptr, QELMCFS_MEMSTORE, "QELM_CASHFLOWS: vspeeds is NULL with n_speeds(1)"},
        {"no speeds", 0, six, QELMCFS_MEMSTORE, "QELM_CASHFLOWS: speed_type 12 needs a speed in vspeeds[1]; n_speeds is 0"},
        {"no speeds and no vector", 0, nullptr, QELMCFS_MEMSTORE,
         "QELM_CASHFLOWS: speed_type 12 needs a speed in vspeeds[1]; n_speeds is 0"},
        {"negative count", -1, six, QELMCFS_MEMSTORE, "QELM_CASHFLOWS: n_speeds(-1) must not be negative"},
        {"storage -3", 1, six, -3, "QELM_CASHFLOWS: unknown cashflow_storagetype(-3): " + codes},
        {"storage -6", 1, six, -6, "QELM_CASHFLOWS: unknown cashflow_storagetype(-6): " + codes},
        {"storage INT_MIN", 1, six, INT_MIN, "QELM_CASHFLOWS: unknown cashflow_storagetype(-2147483648): " + codes},
    };
    Thin d(1);
    ASSERT_NE(d.h, nullptr);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, r.n_speeds, r.v, nullptr, nullptr, r.storage, nullptr);
        EXPECT_EQ(cm_cmoerrp(d.h->qelm_cmop)->cmoerr_errflag, 1);
        EXPECT_EQ(d.msg().rfind(r.msg + ", (at time", 0), 0u) << d.msg();
        EXPECT_EQ(d.h->qelm_run_state, 1);
    }
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    EXPECT_NEAR(stored(d.h, 1, 1).prin, 58553.61, 0.005);
}

// After a failed run the statistics do not price the store of the run
// before it as this run's: they are refused until a run completes. The run
// fails once on its arguments and once inside the run (a speed above 100 %
// is refused when the speeds are set on the deal).
TEST(QelmCashflows, StatisticsAfterAFailedRunAreRefused)
{
    struct Row {
        const char *what;
        int speed_type;
        double cpr;
    } rows[] = {
        {"refused speed type", 99, 6.0},
        {"speed above 100 %", QELMSPDT_CPR, 101.0},
    };
    Thin d(1);
    ASSERT_NE(d.h, nullptr);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(d.run(6.0), 0) << d.msg();
        ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_EQ(d.run(r.cpr, QELMCFS_MEMSTORE, r.speed_type), 1);
        EXPECT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 1);
        EXPECT_EQ(d.msg().rfind("QELM_STATS: prerequisite is QELM_CASHFLOWS or QELM_PAY_1PERIOD, (at time", 0), 0u)
            << d.msg();
    }
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_accrued, 24368.06, 0.005); // 5,500,000 x 5.5 % x 29/360
}

// The statistics' refusals on a real handle: before any run, a tranche
// beyond the deal's, after a run that kept nothing; each returns 1 and the
// handle prices again after a run that keeps the flows.
TEST(QelmCashflows, StatisticsRefusalsAroundRealRuns)
{
    Thin d(1);
    ASSERT_NE(d.h, nullptr);
    auto refused = [&](int t, const char *msg) {
        EXPECT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 1);
        EXPECT_NE(d.msg().find(msg), std::string::npos) << d.msg();
    };
    refused(1, "QELM_STATS: prerequisite is QELM_CASHFLOWS or QELM_PAY_1PERIOD");
    ASSERT_EQ(d.run(6.0, QELMCFS_NOWHERE), 0) << d.msg();
    refused(1, "QELM_STATS: not allowed if qelm_cashflows run with QELMCFS_NOWHERE ");
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    refused(3, "tranche number 3 > ntranches 2");
    ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_accrued, 24368.06, 0.005); // 5,500,000 x 5.5 % x 29/360
}

// The host's loan-progress hook is asked once before the run (level 5, no
// pool, top deal); a non-zero answer ends the call quietly with the run
// state left at 2, and no period is paid. The collateral run asks it again
// after each pool (level 1, the pool and its ordinal).
int progress_calls = 0, progress_answer = 0, progress_level = -1;
int progress_hook(QELM *, void *pool, int level, int month, int top, int flag, void *, void *)
{
    progress_calls++;
    progress_level = level;
    EXPECT_EQ(pool != nullptr, level == 1);
    EXPECT_EQ(month, level == 1 ? 1 : 0);
    EXPECT_EQ(top, 1);
    EXPECT_EQ(flag, 0);
    return progress_answer;
}

TEST(QelmCashflows, LoanProgressHookBeforeTheRun)
{
    Thin d(1);
    ASSERT_NE(d.h, nullptr);
    d.h->qelm_loan_progress_fcn = (void *)progress_hook;
    progress_calls = 0, progress_answer = 1;
    d.run(6.0);
    EXPECT_EQ(progress_calls, 1);
    EXPECT_EQ(progress_level, 5);
    EXPECT_EQ(d.h->qelm_run_state, 2);
    progress_calls = 0, progress_answer = 0;
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    // Before the run and after the deal's one pool; per period it is asked
    // only by a class present-value run with prepayment penalties above 3:
    // not here.
    EXPECT_EQ(progress_calls, 2);
    EXPECT_EQ(progress_level, 1);
    EXPECT_EQ(d.h->qelm_run_state, 4);
    EXPECT_NEAR(stored(d.h, 1, 1).prin, 58553.61, 0.005);
}

// The whole road of a host: init, options block, open, run, statistics,
// free, finalize (the sanitizer build checks that nothing leaks).
TEST(QelmCashflows, EndToEndWithStatistics)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    qelm_init();
    QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    ASSERT_NE(misc, nullptr);
    QELM *h = qelm_deal(misc, kDirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc->qelmmisc_errmsg[0] ? misc->qelmmisc_errmsg[0] : "");
    h->qelm_return_if_error = 1;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag, 0) << cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_YIELD, 5.5), 0) << cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
        EXPECT_NEAR(h->qelmt_fullprice, e.full, 0.01);
        EXPECT_NEAR(h->qelmt_accrued, e.accrued, 0.01);
        EXPECT_NEAR(h->qelmt_price100, e.clean100, 1e-6);
        EXPECT_NEAR(h->qelmt_wal, e.wal, 1e-6);
        EXPECT_NEAR(h->qelmt_moddur, e.moddur, 1e-6);
        EXPECT_NEAR(h->qelmt_convexity, e.convexity, 1e-6);
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_PRICE, 100.0), 0);
        EXPECT_NEAR(h->qelmt_yield, e.yield_at_100, 1e-6);
    }
    EXPECT_NEAR(fig.tr.at("A").accrued, 24368.06, 0.005); // 25,208.33 x 29/30
    qelm_free(&h);
    EXPECT_EQ(h, nullptr);
    void *block = misc;
    EXPECT_EQ(qelm_free_struct(nullptr, 0, &block), 0);
    EXPECT_EQ(block, nullptr);
    qelm_finalize();
}

} // namespace
