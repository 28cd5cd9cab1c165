// The update-file walk at deal open: the history fixture deal TEST1
// (tests/data/hist) settled 20200430 has its base month in April and its
// latest month in June; the walk reads 2006, 2005 and 2004 and keeps one
// history record per month. Expected figures: tests/data/hist/expected_figures.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/qelm_stats.h"
#include "engine/clock/cmotr_hist.h"
#include "engine/accounting/cmoacct_settle.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/cmoabsi.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmorecords.h"
#include "support/deal_trap.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/cmoerr.h"
#include "support/thin_figures.h"
#include "support/tranche_clock_double.h"

namespace {

struct HistOpen {
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    explicit HistOpen(long settle, int known_months = 0, const char *fixture = "hist", int cda_use = 2,
                      int setup = QELMMISC_SETUP_MINIMAL, int settle_with_cdu_date = 0)
    {
        const std::string dir = std::string(TEST_DATA_DIR) + "/" + fixture;
        const std::string dirs = dir + "/cdi " + dir + "/cdu";
        qelm_init();
        misc = qelm_setup_qelmmiscp(nullptr, setup);
        if (misc) misc->qelmmisc_alteruse.altu_cda_use = cda_use; /* 2: monthly files only */
        if (misc) misc->qelmmisc_use_hist = 999;          /* the latest update file, however late */
        if (misc) misc->qelmmisc_alteruse.altu_allow_access_known_cf_nmon = known_months;
        if (misc) misc->qelmmisc_settle_with_cdu_date = settle_with_cdu_date;
        if (misc) h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, settle, 0, 0, nullptr, nullptr);
    }
    ~HistOpen()
    {
        if (h) qelm_free(&h);
        void *block = misc;
        if (block) qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
    HistOpen(const HistOpen &) = delete;
    HistOpen &operator=(const HistOpen &) = delete;
    std::string why() const
    {
        std::string s;
        if (misc)
            for (const char *p : misc->qelmmisc_errmsg) s += std::string(p ? p : "") + " | ";
        return s;
    }
};

const double *record(CMO *c, TRANCHE *trp, int64_t month)
{
    const int i = cm_hist_index(c, cm_cdu_date_to_curper(c, month), nullptr);
    return trp->t_hist_pmts + (int64_t)i * DSKIOT_NFIELDS;
}

void expect_base_month_history(const HistOpen &o)
{
    ASSERT_NE(o.h, nullptr) << o.why();
    CMO *c = o.h->qelm_cmop;
    EXPECT_EQ(c->cmo_latest_cdu_date, 20200601);
    EXPECT_EQ(c->cmo_base_cdu_date, 20200401);
    EXPECT_EQ(c->cmo_current_cdu_date, 20200401);
    EXPECT_EQ(c->cmo_stepping_cdus, 0);
    TRANCHE *a = c->cmo_first_blkp->pb_trp, *b = c->cmo_first_blkp->pb_next->pb_trp;
    ASSERT_EQ(a->t_n_hist_pmts, 3);
    struct Row {
        int64_t month;
        double prin, intr, total, end, begin;
    } rows[] = {
        {20200401, 0.0, 27500.0, 27500.0, 6000000.0, 6000000.0},
        {20200501, 260000.0, 27000.0, 287000.0, 5750000.0, 6000000.0},
        {20200601, 500000.0, 27500.0, 527500.0, 5500000.0, 5750000.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.month);
        const double *ra = record(c, a, r.month), *rb = record(c, b, r.month);
        EXPECT_NEAR(ra[0], r.prin, 1e-3);
        EXPECT_NEAR(ra[1], r.intr, 1e-3);
        EXPECT_NEAR(ra[2], r.total, 1e-3);
        EXPECT_NEAR(ra[3], r.end, 1e-3);
        EXPECT_NEAR(ra[36], r.begin, 1e-3);
        EXPECT_NEAR(rb[0], 0.0, 1e-6);
        EXPECT_NEAR(rb[1], 18333.333333, 1e-3);
        EXPECT_NEAR(rb[3], 4000000.0, 1e-3);
    }
    EXPECT_NE(record(c, a, 20200401), record(c, a, 20200601));
}

TEST(UpdateWalk, ReadsBackToTheBaseMonth)
{
    HistOpen o(20200430);
    expect_base_month_history(o);
}

// The months 2005 and 2004 read from the archive's sections (tests/data/histcda):
// each section ends at the next one's header, and the history is the same.
TEST(UpdateWalk, ArchiveSectionsGiveTheSameHistory)
{
    HistOpen o(20200430, 0, "histcda", 1);
    expect_base_month_history(o);
    if (o.h) {
        EXPECT_GE(o.h->qelm_cmop->cmo_cda_until_date, 20200401);
    }
}

// A section whose update ends at CDU_END and goes on with a further
// stretch of the month (tests/data/histcdaaddl, 2005): the stretch's
// TRANCHE FACTOR line files A's additional payment of 1,000 interest and
// 2,000 principal paid 20200610 (mode 1) after the month's own reported
// payment of 27,000 and 260,000 (mode 0); the line standing between the
// stretches (5, 6) is not read. The history is that of the plain archive,
// and the walk still reaches 2004.
TEST(UpdateWalk, ArchiveSectionStretchesGiveAdditionalPayments)
{
    HistOpen o(20200430, 0, "histcdaaddl", 1);
    expect_base_month_history(o);
    if (!o.h) return;
    CMO *c = o.h->qelm_cmop;
    TRANCHE *a = c->cmo_first_blkp->pb_trp;
    const int period = cm_cdu_date_to_curper(c, 20200501);
    // The calls are kept by deal address; a deal of an earlier test may
    // have left its own in front of this open's, which come last.
    std::vector<testsupport::ReportedCall> of_a;
    for (const auto &call : testsupport::reported_calls(c))
        if (call.trp == a && call.period == period) of_a.push_back(call);
    testsupport::reported_calls_release(c);
    ASSERT_GE(of_a.size(), 2u);
    const auto &own = of_a[of_a.size() - 2], &addl = of_a.back();
    EXPECT_EQ(own.mode, 0);
    EXPECT_DOUBLE_EQ(own.values.treported_intpmt, 27000.0);
    EXPECT_DOUBLE_EQ(own.values.treported_prinpmt, 260000.0);
    EXPECT_EQ(addl.mode, 1);
    EXPECT_DOUBLE_EQ(addl.values.treported_intpmt, 1000.0);
    EXPECT_DOUBLE_EQ(addl.values.treported_prinpmt, 2000.0);
    EXPECT_EQ(addl.values.treported_paydate, 20200610);
    for (const auto &call : of_a) EXPECT_NE(call.values.treported_intpmt, 5.0);
}

// An archive section marked EMPTY_CDU (2005, tests/data/histempty) is passed
// over: its record keeps 2004's balances and pays nothing.
TEST(UpdateWalk, EmptyArchiveSectionIsPassedOver)
{
    HistOpen o(20200430, 0, "histempty", 1);
    ASSERT_NE(o.h, nullptr) << o.why();
    CMO *c = o.h->qelm_cmop;
    EXPECT_EQ(c->cmo_current_cdu_date, 20200401);
    TRANCHE *a = c->cmo_first_blkp->pb_trp;
    ASSERT_EQ(a->t_n_hist_pmts, 3);
    const double *r05 = record(c, a, 20200501), *r06 = record(c, a, 20200601);
    EXPECT_NEAR(r05[3], 6000000.0, 1e-3);
    EXPECT_NEAR(r05[11], 6000000.0, 1e-3);
    EXPECT_DOUBLE_EQ(r05[0], 0.0);
    EXPECT_DOUBLE_EQ(r05[1], 0.0);
    EXPECT_DOUBLE_EQ(r05[89], r06[89]);
    EXPECT_NEAR(r06[0], 500000.0, 1e-3);
    EXPECT_NEAR(r06[36], 6000000.0, 1e-3);
    EXPECT_NEAR(record(c, a, 20200401)[1], 27500.0, 1e-3);
}

// Settled in the latest month, the walk reads 2006 alone and the deal is
// the thin deal's update month (tests/data/thin has the same deal file and
// 2006 update): opened "TYPICAL", its collateral tranche beside A and B, a
// run at 6 % CPR prices A as the thin deal's independent figures
// (tests/data/thin/figures_cpr6_mode1.txt).
TEST(UpdateWalk, TypicalOpenRunsAndPricesTheLatestMonth)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    HistOpen o(20200630, 0, "hist", 2, QELMMISC_SETUP_TYPICAL);
    ASSERT_NE(o.h, nullptr) << o.why();
    o.h->qelm_return_if_error = 1;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(o.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(o.h->qelm_cmop)->cmoerr_errflag, 0) << cm_cmoerrp(o.h->qelm_cmop)->cmoerr_msgbuf;
    const testsupport::Expected &e = fig.tr.at("A");
    ASSERT_EQ(qelm_stats(o.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << cm_cmoerrp(o.h->qelm_cmop)->cmoerr_msgbuf;
    EXPECT_NEAR(o.h->qelmt_fullprice, e.full, 0.01);
    EXPECT_NEAR(o.h->qelmt_accrued, e.accrued, 0.01);
    EXPECT_NEAR(o.h->qelmt_wal, e.wal, 1e-6);
    EXPECT_NEAR(o.h->qelmt_moddur, e.moddur, 1e-6);
}

// Settled 20200430 with the updates through June, the run knows May and June
// from the history and projects from the June update: A priced at 5.5 takes
// the known payments and then the thin deal's projection. In
// tests/data/histpaidon the May update reports A paid on 27 May
// (PAYMENT_DATE): the known month keeps that date in the tranche's payment
// dates and the statistics measure its flow to it
// (tests/data/histpaidon/expected_figures.py; tests/data/hist's
// run_from_settlement for the regular dates).
TEST(UpdateWalk, TypicalOpenSettledBeforeTheLatestMonthPricesTheKnownMonths)
{
    struct Case {
        const char *fixture;
        int64_t may_paid;
        double full, wal, moddur;
    } cases[] = {
        {"hist", 20200525, 6277264.123585, 4.548565224, 3.569042546},
        {"histpaidon", 20200527, 6277177.951613, 4.548796706, 3.569336818},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.fixture);
        HistOpen o(20200430, 0, k.fixture, 2, QELMMISC_SETUP_TYPICAL);
        ASSERT_NE(o.h, nullptr) << o.why();
        o.h->qelm_return_if_error = 1;
        CMO *c = o.h->qelm_cmop;
        TRANCHE *a = c->cmo_vtranches[1];
        double v[2] = {0.0, 6.0};
        qelm_cashflows(o.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        ASSERT_EQ(qelm_stats(o.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        EXPECT_NEAR(o.h->qelmt_fullprice, k.full, 0.01);
        EXPECT_NEAR(o.h->qelmt_accrued, 26100.0, 0.01);
        EXPECT_NEAR(o.h->qelmt_wal, k.wal, 1e-6);
        EXPECT_NEAR(o.h->qelmt_moddur, k.moddur, 1e-6);
        // Element 0 is the settlement, 1 May, 2 June, 3 the first projected
        // period.
        ASSERT_GE(c->cmo_utilmb_vpaydate_n, 4);
        EXPECT_EQ(c->cmo_utilmb_vpaydate[0], 20200430);
        EXPECT_EQ(c->cmo_utilmb_vpaydate[1], k.may_paid);
        EXPECT_EQ(c->cmo_utilmb_vpaydate[2], 20200625);
        EXPECT_EQ(c->cmo_utilmb_vpaydate[3], 20200725);
        // A projected period keeps its own date.
        int64_t d = 20200825;
        cmo_use_reported_hist_payment_date(c, a, c->cmo_first_curper + 1, &d);
        EXPECT_EQ(d, 20200825);
    }
}

// Known history of five months: the walk goes on past the base month until
// no earlier file is found (2003), then comes back to the state of the base
// month it kept in save area 1; the same opened "TYPICAL", with the
// collateral tranche.
TEST(UpdateWalk, KnownHistoryComesBackToTheBaseMonth)
{
    for (int setup : {QELMMISC_SETUP_MINIMAL, QELMMISC_SETUP_TYPICAL}) {
        SCOPED_TRACE(setup);
        HistOpen o(20200430, 5, "hist", 2, setup);
        ASSERT_NE(o.h, nullptr) << o.why();
        CMO *c = o.h->qelm_cmop;
        EXPECT_GE(c->cmo_n_hist_cdus, 1);
        EXPECT_GE(c->cmo_n_hist_pers, 1);
        EXPECT_EQ(c->cmo_current_cdu_date, 20200401);
        EXPECT_EQ(c->cmo_pars_cdu_date, 20200401);
        EXPECT_EQ(c->cmo_stepping_cdus, 0);
        BLOCK *ba = c->cmo_first_blkp;
        EXPECT_DOUBLE_EQ(ba->pb_factor, 1.0); // the base month's factor, not a later one
        TRANCHE *a = ba->pb_trp;
        ASSERT_EQ(a->t_n_hist_pmts, c->cmo_n_hist_pers + 3);
        const double *r04 = record(c, a, 20200401), *r06 = record(c, a, 20200601);
        EXPECT_EQ(r06 - r04, 2 * DSKIOT_NFIELDS);
        EXPECT_NEAR(r04[1], 27500.0, 1e-3);
        EXPECT_NEAR(r04[3], 6000000.0, 1e-3);
        EXPECT_NEAR(record(c, a, 20200501)[0], 260000.0, 1e-3);
        EXPECT_NEAR(r06[0], 500000.0, 1e-3);
    }
}

// Settled in the issue month: the walk reads back to February (where B is
// at 0.99), then puts the deal back in its issue state (every factor 1.0)
// and finishes the issue month at once.
TEST(UpdateWalk, TheIssueMonthStartsFromTheIssueState)
{
    HistOpen o(20200130);
    ASSERT_NE(o.h, nullptr) << o.why();
    CMO *c = o.h->qelm_cmop;
    EXPECT_EQ(c->cmo_issue_cdu_date, 20200101);
    EXPECT_EQ(c->cmo_current_cdu_date, 20200101);
    EXPECT_EQ(c->cmo_stepping_cdus, 0);
    for (BLOCK *bp = c->cmo_first_blkp; bp; bp = bp->pb_next) {
        EXPECT_DOUBLE_EQ(bp->pb_factor, 1.0);
        EXPECT_DOUBLE_EQ(bp->pb_prev_factor, 1.0);
    }
    TRANCHE *a = c->cmo_first_blkp->pb_trp, *b = c->cmo_first_blkp->pb_next->pb_trp;
    EXPECT_DOUBLE_EQ(a->t_factor, 1.0);
    ASSERT_EQ(a->t_n_hist_pmts, 6);
    EXPECT_NEAR(record(c, a, 20200601)[0], 500000.0, 1e-3);
    EXPECT_NEAR(record(c, b, 20200201)[3], 3960000.0, 1e-3);
    EXPECT_NEAR(record(c, b, 20200101)[3], 4000000.0, 1e-3);
    EXPECT_NEAR(record(c, a, 20200101)[3], 6000000.0, 1e-3);
}

// Opened as hosts open it ("TYPICAL"), from the monthly files and with 2005
// and 2004 in the archive: the tranches' history is the same, and the
// collateral pseudo tranche COLLAT keeps the pools' balances of the latest
// update (10,000,000 at 0.95) in every month, at the net coupon 5.5.
TEST(UpdateWalk, TypicalOpenKeepsTheCollateralTranche)
{
    const struct {
        const char *fixture;
        int cda_use;
    } opens[] = {{"hist", 2}, {"histcda", 1}};
    for (const auto &f : opens) {
        SCOPED_TRACE(f.fixture);
        HistOpen o(20200430, 0, f.fixture, f.cda_use, QELMMISC_SETUP_TYPICAL);
        expect_base_month_history(o);
        if (!o.h) continue;
        CMO *c = o.h->qelm_cmop;
        TRANCHE *collat = nullptr;
        for (TRANCHE *trp = c->cmo_first_trp; trp; trp = trp->t_next)
            if (std::string(trp->t_name) == "COLLAT") collat = trp;
        ASSERT_NE(collat, nullptr);
        EXPECT_EQ(collat->t_kind, TRANCHE_KIND_COLLAT);
        EXPECT_NEAR(collat->t_origbal, 10000000.0, 1e-6);
        EXPECT_NEAR(collat->t_bal, 9500000.0, 1e-6);
        ASSERT_EQ(collat->t_n_hist_pmts, 3);
        for (int64_t month : {20200401, 20200501, 20200601}) {
            SCOPED_TRACE(month);
            const double *r = record(c, collat, month);
            EXPECT_NEAR(r[0], 0.0, 1e-6);
            EXPECT_NEAR(r[1], 43541.666667, 1e-3);
            EXPECT_NEAR(r[3], 9500000.0, 1e-6);
            EXPECT_NEAR(r[14], 9500000.0, 1e-6);
            EXPECT_NEAR(r[52], 9500000.0, 1e-6);
            EXPECT_NEAR(r[89], 5.5, 1e-12);
        }
    }
}

// A collateral tranche without reported payments takes them from its
// group's ABS summary information of the month. TYPICAL at the latest
// month: COLLAT pays no principal by its block and 43,541.67 interest
// (9,500,000 at 5.5). Principal collected 250,000 wins; else scheduled
// 100,000 + unscheduled 50,000; else the principal loss 1,000 reduces the
// principal; the net interest 40,000 wins over the net WAC, which gives
// 6.0 x 9,500,000 / 1200 = 47,500. An item of another month counts only
// when the deal is opened for the latest reported values (then the group's
// latest value, 70,000).
TEST(UpdateWalk, CollateralTrancheFallsBackOnTheAbsSummary)
{
    HistOpen o(20200630, 0, "hist", 2, QELMMISC_SETUP_TYPICAL);
    ASSERT_NE(o.h, nullptr) << o.why();
    CMO *c = o.h->qelm_cmop;
    TRANCHE *collat = nullptr;
    for (TRANCHE *trp = c->cmo_first_trp; trp; trp = trp->t_next)
        if (std::string(trp->t_name) == "COLLAT") collat = trp;
    ASSERT_NE(collat, nullptr);
    ASSERT_NE(collat->t_block_list, nullptr);
    const BLOCK *bp = collat->t_block_list->trblk_blkp ? collat->t_block_list->trblk_blkp
                                                        : cmo_blockno_p(c, collat->t_block_list->trblk_blockno);
    ASSERT_NE(bp, nullptr);
    const int g = bp->pb_groupno >= 0 ? bp->pb_groupno : 0;
    const int64_t month = c->cmo_current_cdu_date;
    ASSERT_EQ(month, 20200601);
    cm_alloc_v_absi_refs(c);
    enum { SCHED, UNSCHED, COLLECTED, LOSS, NET_INT, NET_WAC };
    const int types[] = {91, 136, 193, 256, 328, 102};
    ABS_SUMMARY_INFO *items[6] = {};
    ASSERT_EQ(run_trapped(c, [&] {
                  for (int k = 0; k < 6; k++) items[k] = cmo_add_absi_link(c, types[k], g, -1, nullptr, nullptr);
              }),
              0);
    struct Row {
        const char *what;
        double v[6]; // 0 leaves the item without a value
        double prin, intr;
    } rows[] = {
        {"collected", {100000, 50000, 250000, 1000, 0, 0}, 250000.0, 43541.666666666667},
        {"sched and unsched", {100000, 50000, 0, 1000, 0, 0}, 150000.0, 43541.666666666667},
        {"loss only", {100000, 0, 0, 1000, 0, 0}, -1000.0, 43541.666666666667},
        {"net interest", {0, 0, 0, 0, 40000, 6.0}, 0.0, 40000.0},
        {"net WAC", {0, 0, 0, 0, 0, 6.0}, 0.0, 47500.0},
    };
    auto set = [&](const double *v, int64_t stamp) {
        for (int k = 0; k < 6; k++) {
            items[k]->absi_has_value = v[k] != 0;
            items[k]->absi_value.d = v[k];
            items[k]->absi_update_stamp = stamp;
        }
    };
    for (double &v : collat->t_reported) v = 8888888.0;
    collat->t_reported[TREP_PAYMENT_DATE] = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        set(r.v, month);
        ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, collat); }), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        const double *rec = record(c, collat, month);
        EXPECT_NEAR(rec[0], r.prin, 1e-6);
        EXPECT_NEAR(rec[1], r.intr, 1e-6);
        EXPECT_NEAR(rec[2], r.prin + r.intr, 1e-6);
    }
    const double collected[6] = {0, 0, 250000, 0, 0, 0};
    set(collected, 20200501);
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, collat); }), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    EXPECT_NEAR(record(c, collat, month)[0], 0.0, 1e-6);
    GROUP *gp = cm_groupp(c, g);
    ASSERT_NE(gp, nullptr);
    double latest[7] = {0, 0, 70000, 0, 0, 0, 0};
    double *saved = gp->group_absi_reported;
    gp->group_absi_reported = latest;
    c->cmo_alterusep->altu_latest_report_info |= 1;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, collat); }), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    c->cmo_alterusep->altu_latest_report_info &= ~1;
    gp->group_absi_reported = saved;
    EXPECT_NEAR(record(c, collat, month)[0], 70000.0, 1e-6);
}

// Settlement at the deal pay date of an update month (TEST1 pays on the
// 25th, its collateral on the 1st of the update month): the month of the
// requested date (1) or the last month whose collateral pay date is on or
// before it (2) is the base month, its pay date the settlement; with 1 that
// date also stands for the requested one. A date before the issue starts at
// the issue month, settled at the deal's own settlement 20200130 (the issue
// month's pay date 20200125 is earlier).
TEST(UpdateWalk, SettlementAtTheUpdateMonthsPayDate)
{
    const struct {
        int mode;
        long requested;
        int64_t base, settle, requested_after;
    } rows[] = {
        {1, 20200417, 20200401, 20200425, 20200425},
        {2, 20200417, 20200401, 20200425, 20200417},
        {2, 20200501, 20200501, 20200525, 20200501},
        {1, 20191215, 20200101, 20200130, 20200130},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.mode) + " " + std::to_string(r.requested));
        HistOpen o(r.requested, 0, "hist", 2, QELMMISC_SETUP_MINIMAL, r.mode);
        ASSERT_NE(o.h, nullptr) << o.why();
        CMO *c = o.h->qelm_cmop;
        EXPECT_EQ(c->cmo_base_cdu_date, r.base);
        EXPECT_EQ(c->cmo_current_cdu_date, r.base);
        EXPECT_EQ(c->cmo_latest_cdu_date, 20200601);
        EXPECT_EQ(c->cmo_settle_date, r.settle);
        EXPECT_EQ(c->cmo_requested_settle_date, r.requested_after);
    }
}

} // namespace
