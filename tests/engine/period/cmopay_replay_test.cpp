// The known periods of a run: a deal read from update files later than its
// settlement replays, at the run's set-up, each known period's record from
// its tranches' histories into the result store.
//
// tests/data/replay: the thin deal with updates 2006, 2007 and 2008 whose
// balances are the thin deal's projection at 6 % CPR (expected_figures.py
// beside the fixture). Settled 20200630, July and August are known: their
// records equal what a run from the 2006 update alone projects for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/clock/cmotr_hist.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fileio.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"
#include "support/thinirr_hist.h"
#include "sys/commutil_mem.h"

namespace {

struct Open {
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    Open(const char *fixture, long settle, int known_months = 0, int setup = QELMMISC_SETUP_MINIMAL)
    {
        const std::string dir = std::string(TEST_DATA_DIR) + "/" + fixture;
        const std::string dirs = dir + "/cdi " + dir + "/cdu";
        qelm_init();
        misc = qelm_setup_qelmmiscp(nullptr, setup);
        if (misc) {
            misc->qelmmisc_alteruse.altu_cda_use = 2; /* monthly files only */
            misc->qelmmisc_use_hist = 999;            /* the latest update file, however late */
            misc->qelmmisc_alteruse.altu_allow_access_known_cf_nmon = known_months;
            h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, settle, 0, 0, nullptr, nullptr);
        }
        if (h) h->qelm_return_if_error = 1;
    }
    ~Open()
    {
        if (h) qelm_free(&h);
        void *block = misc;
        if (block) qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
    Open(const Open &) = delete;
    Open &operator=(const Open &) = delete;
    std::string why() const
    {
        std::string s;
        if (misc)
            for (const char *p : misc->qelmmisc_errmsg) s += std::string(p ? p : "") + " | ";
        return s;
    }
    CMO *cmo() const { return h->qelm_cmop; }
    /* A run at 6 % CPR into the result store. */
    void run() const
    {
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    }
    /* Principal, interest, cash flow and balance stored for a period. */
    std::vector<double> stored(int trancheno, int period) const
    {
        cm_read_tranche_extended(cmo(), trancheno, period, 0, 1.0);
        const double *r = cmo()->cmo_dskiot;
        return {r[0], r[1], r[2], r[3]};
    }
};

void expect_record(const std::vector<double> &got, const std::vector<double> &want, double tol)
{
    const char *names[4] = {"principal", "interest", "cash flow", "balance"};
    for (int f = 0; f < 4; f++) EXPECT_NEAR(got[f], want[f], tol) << names[f];
}

TEST(KnownPeriodReplay, LaterUpdatesGiveTheRecordsTheEarlierRunProjects)
{
    // Opened as plain deals and as hosts open them, with the collateral
    // tranche beside A and B.
    for (int setup : {QELMMISC_SETUP_MINIMAL, QELMMISC_SETUP_TYPICAL}) {
        SCOPED_TRACE(setup);
        Open early("thin", 20200630, 0, setup);
        ASSERT_NE(early.h, nullptr) << early.why();
        early.run();
        ASSERT_EQ(cm_cmoerrp(early.cmo())->cmoerr_errflag, 0) << cm_cmoerrp(early.cmo())->cmoerr_msgbuf;
        const int july = early.cmo()->cmo_first_curper;

        Open late("replay", 20200630, 0, setup);
        ASSERT_NE(late.h, nullptr) << late.why();
        CMO *c = late.cmo();
        EXPECT_EQ(c->cmo_latest_cdu_date, 20200801);
        EXPECT_EQ(c->cmo_base_cdu_date, 20200601);
        EXPECT_EQ(c->cmo_first_curper, july + 2);
        late.run();
        ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;

        // tests/data/replay/expected_figures.py: interest on the start balance
        // at 5.5, principal start - end.
        struct Row {
            int period, trancheno;
            double prin, intr, end;
        } rows[] = {
            {july, 1, 58553.605278, 25208.333333, 5441446.394722},
            {july, 2, 0.0, 18333.333333, 4000000.0},
            {july + 1, 1, 58250.827521, 24939.962642, 5383195.567201},
            {july + 1, 2, 0.0, 18333.333333, 4000000.0},
        };
        for (const Row &r : rows) {
            SCOPED_TRACE("tranche " + std::to_string(r.trancheno) + " period " + std::to_string(r.period));
            const std::vector<double> got = late.stored(r.trancheno, r.period);
            expect_record(got, {r.prin, r.intr, r.prin + r.intr, r.end}, 1e-4);
            expect_record(got, early.stored(r.trancheno, r.period), 1e-4);
        }
        // The settlement month is known from 2006: A at 5,500,000.
        EXPECT_NEAR(late.stored(1, july - 1)[3], 5500000.0, 1e-4);
        EXPECT_NEAR(late.stored(2, july - 1)[3], 4000000.0, 1e-4);
        // From September on both runs project the same flows.
        for (int p = july + 2; p < july + 14; p++)
            for (int t = 1; t <= 2; t++) {
                SCOPED_TRACE("projected tranche " + std::to_string(t) + " period " + std::to_string(p));
                expect_record(late.stored(t, p), early.stored(t, p), 1e-4);
            }
        // A's first period with principal is the settlement month: 2006 gives
        // no previous factor, so June's record starts from the deal file's
        // factor 1.0 and pays 500,000 (tests/data/hist/expected_figures.py).
        EXPECT_EQ(c->cmo_vtranches[1]->t_first_prin_per, july - 1);
    }
}

// Known history of five months: the replay goes back past the settlement
// month (the replay count's periods before it) and each known period's
// record is the tranche's history record of that month.
TEST(KnownPeriodReplay, KnownHistoryBeforeTheSettlementMonth)
{
    Open o("hist", 20200430, 5);
    ASSERT_NE(o.h, nullptr) << o.why();
    CMO *c = o.cmo();
    const int R = c->cmo_replay_count;
    EXPECT_EQ(R, c->cmo_n_hist_pers);
    ASSERT_GE(R, 1);
    o.run();
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    const int base = c->cmo_hist_base_curper;
    for (int p = base - R; p < c->cmo_first_curper; p++)
        for (int t = 1; t <= 2; t++) {
            SCOPED_TRACE("tranche " + std::to_string(t) + " period " + std::to_string(p));
            const TRANCHE *trp = c->cmo_vtranches[t];
            const double *h = trp->t_hist_pmts + (int64_t)cm_hist_index(c, p, nullptr) * DSKIOT_NFIELDS;
            expect_record(o.stored(t, p), {h[0], h[1], h[2], h[3]}, 1e-9);
        }
    // tests/data/hist/expected_figures.py: A's months April to June.
    const int april = cm_cdu_date_to_curper(c, 20200401);
    expect_record(o.stored(1, april), {0.0, 27500.0, 27500.0, 6000000.0}, 1e-3);
    expect_record(o.stored(1, april + 1), {260000.0, 27000.0, 287000.0, 5750000.0}, 1e-3);
    expect_record(o.stored(1, april + 2), {500000.0, 27500.0, 527500.0, 5500000.0}, 1e-3);
}

// Periods before the first month the update files filled are rebuilt from
// that month's record: balances only, a tranche's balance being its
// beginning balance (field 36), the collateral tranche's its beginning
// balance as collateral (field 14). The first filled month is set by hand
// here to June.
TEST(KnownPeriodReplay, PeriodsBeforeTheFirstStoredOneKeepOnlyItsBeginningBalance)
{
    Open o("hist", 20200430, 0, QELMMISC_SETUP_TYPICAL);
    ASSERT_NE(o.h, nullptr) << o.why();
    CMO *c = o.cmo();
    int collat = 0;
    for (TRANCHE *trp = c->cmo_first_trp; trp; trp = trp->t_next)
        if (std::string(trp->t_name) == "COLLAT") collat = trp->t_trancheno;
    ASSERT_GT(collat, 0);
    const int june = cm_cdu_date_to_curper(c, 20200601);
    c->cmo_hist_first_stored = cm_hist_index(c, june, nullptr);
    o.run();
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    // June began at 5,750,000 for A (May's end) and 4,000,000 for B; the
    // collateral at 9,500,000 (tests/data/hist/expected_figures.py).
    for (int p : {june - 2, june - 1}) {
        SCOPED_TRACE(p);
        expect_record(o.stored(1, p), {0.0, 0.0, 0.0, 5750000.0}, 1e-3);
        expect_record(o.stored(2, p), {0.0, 0.0, 0.0, 4000000.0}, 1e-3);
        expect_record(o.stored(collat, p), {0.0, 0.0, 0.0, 9500000.0}, 1e-3);
    }
    expect_record(o.stored(1, june), {500000.0, 27500.0, 527500.0, 5500000.0}, 1e-3);
    expect_record(o.stored(collat, june), {0.0, 43541.666667, 43541.666667, 9500000.0}, 1e-3);
}

// The counters a known period sets: principal of 5e-5 or more makes it the
// last (and first) principal period, else interest of 5e-5 or more the last
// interest period; a balance of 0.0005 or more keeps the tranche alive for
// the next period. Driven on a real open, one period at a time.
TEST(KnownPeriodReplay, KnownPeriodCounters)
{
    Open o("thin", 20200630);
    ASSERT_NE(o.h, nullptr) << o.why();
    o.run();
    CMO *c = o.cmo();
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    TRANCHE *a = c->cmo_vtranches[1];
    const int n = c->cmo_first_curper - 1;
    struct Row {
        double prin, intr, bal, notional;
        int last_prin, first_prin, last_int;
    } rows[] = {
        {5e-5, 0, 0, 0, n, n, 0},      {4e-5, 0, 0, 0, 0, 0, 0},      {0, 5e-5, 0, 0, 0, 0, n},
        {4e-5, 4e-5, 0, 0, 0, 0, 0},   {0, 0, 0.0005, 0, n + 1, 0, 0}, {0, 0, 0, 0.0005, n + 1, 0, 0},
        {0, 0, 0.0004, 0.0004, 0, 0, 0}, {1.0, 1.0, 1.0, 0, n + 1, n, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.prin) + " " + std::to_string(r.intr) + " " + std::to_string(r.bal) + " " +
                     std::to_string(r.notional));
        a->t_last_prin_per = a->t_first_prin_per = a->t_last_int_per = 0;
        c->cmo_curper = n;
        double *rec = c->cmo_dskiot;
        for (int f = 0; f < DSKIOT_NFIELDS; f++) rec[f] = 0;
        rec[0] = r.prin, rec[1] = r.intr, rec[3] = r.bal, rec[11] = r.notional;
        cm_init_known_tr_cfs_per(c, a, 0, 0);
        EXPECT_EQ(a->t_last_prin_per, r.last_prin);
        EXPECT_EQ(a->t_first_prin_per, r.first_prin);
        EXPECT_EQ(a->t_last_int_per, r.last_int);
    }
}

} // namespace

namespace {

// An IRR account's tranche records only the account's balance. The thin
// deal with the account "I1" (tests/data/thinirr) and the hist fixture's
// updates of May and June 2020 (tests/data/hist), which give I1 456,789.12
// and 432,109.87; settled 20200630 with four months of known history, the
// walk finds no update before May, so February to April are rebuilt from
// May's record: I1 shows May's balance there, as A shows its beginning
// balance of May (6,000,000) and B its 4,000,000. Before, I1 showed 0.
TEST(KnownPeriodReplay, IrrAccountBeforeTheFirstStoredMonthShowsItsBalance)
{
    testsupport::ThinirrHistDeal deal;
    QELM *h = deal.h;
    ASSERT_NE(h, nullptr) << deal.open_msg();
    CMO *c = h->qelm_cmop;
    int irr = 0;
    for (const TRANCHE *t = c->cmo_first_trp; t; t = t->t_next)
        if (t->t_irr) irr = t->t_trancheno;
    ASSERT_GT(irr, 0);
    const int may = cm_cdu_date_to_curper(c, 20200501);
    EXPECT_EQ(c->cmo_hist_first_stored, cm_hist_index(c, may, nullptr));
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    auto balance = [c](int t, int p) {
        cm_read_tranche_extended(c, t, p, 0, 1.0);
        return c->cmo_dskiot[3];
    };
    for (int p = may - 3; p < may; p++) {
        SCOPED_TRACE(p);
        EXPECT_NEAR(balance(irr, p), 456789.12, 1e-6);
        EXPECT_NEAR(balance(1, p), 6000000.0, 1e-6);
        EXPECT_NEAR(balance(2, p), 4000000.0, 1e-6);
    }
    EXPECT_NEAR(balance(irr, may), 456789.12, 1e-6);
    EXPECT_NEAR(balance(irr, may + 1), 432109.87, 1e-6);
}

} // namespace
