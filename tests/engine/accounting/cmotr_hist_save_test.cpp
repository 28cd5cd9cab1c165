// A month of tranche history, saved when the fixture deal TEST1 is opened:
// one history month (the latest update 20200601, period 5). The update
// gives no previous factors, so each block starts the month at factor 1.0:
// A from 6,000,000 to 6,000,000 x 0.916666666666667 = 5,500,000 at 5.5 %,
// B 4,000,000 throughout. Expected values are worked by hand below.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/results/cmodskio.h"
#include "engine/clock/cmotr_hist.h"
#include "engine/accounting/cmoacct_settle.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/lang/cmodefine.h"
#include "engine/symbols/cmosymbl.h"
#include "support/deal_record.h"
#include "support/thin_open.h"
#include "support/thin_variant.h"

namespace {

using testsupport::ThinDealOpen;

TEST(TrancheHistorySave, FixtureDealLatestMonth)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    TRANCHE *a = c->cmo_first_blkp->pb_trp, *b = c->cmo_first_blkp->pb_next->pb_trp;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->t_n_hist_pmts, 1);
    const double *ra = a->t_hist_pmts, *rb = b->t_hist_pmts;
    ASSERT_NE(ra, nullptr);
    ASSERT_NE(rb, nullptr);
    // A: principal 6,000,000 - 5,500,000; interest 6,000,000 x 5.5 / 1200 = 27,500.
    EXPECT_NEAR(ra[0], 500000.0, 1e-6);
    EXPECT_DOUBLE_EQ(ra[1], 27500.0);
    EXPECT_NEAR(ra[2], 527500.0, 1e-6);
    EXPECT_NEAR(ra[3], 5500000.0, 1e-6);
    EXPECT_DOUBLE_EQ(ra[36], 6000000.0); // beginning balance
    EXPECT_DOUBLE_EQ(ra[15], 6000000.0); // beginning notional: the beginning balance without notional blocks
    EXPECT_NEAR(ra[11], 5500000.0, 1e-6);
    EXPECT_DOUBLE_EQ(ra[5], 27500.0);    // optimal interest
    EXPECT_DOUBLE_EQ(ra[89], 5.5);
    EXPECT_DOUBLE_EQ(ra[90], 30.0);      // a month's 30 days
    // B: no principal; interest 4,000,000 x 5.5 / 1200 = 18,333.33.
    EXPECT_DOUBLE_EQ(rb[0], 0.0);
    EXPECT_NEAR(rb[1], 18333.333333333333, 1e-6);
    EXPECT_DOUBLE_EQ(rb[3], 4000000.0);
    EXPECT_EQ(a->t_hist_pending_int, 0);
    EXPECT_DOUBLE_EQ(a->t_hist_assumed_bal, 0.0);
}

// Reported values replace the computed ones; an unknown previous factor is
// assumed 1.0 and leaves the month pending.
TEST(TrancheHistorySave, ReportedValuesAndAssumedStart)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    BLOCK *ba = c->cmo_first_blkp;
    TRANCHE *a = ba->pb_trp;
    for (double &v : a->t_reported) v = 8888888.0;
    a->t_reported[TREP_INTPMT] = 27000.0;
    a->t_reported[TREP_PRINPMT] = 400000.0;
    a->t_reported[TREP_INTSHORT] = 500.0;
    ba->pb_prev_factor = -1.0;
    int h = -1;
    ASSERT_EQ(run_trapped(c, [&] { h = cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    EXPECT_EQ(h, 0) << d.msg();
    const double *r = a->t_hist_pmts;
    EXPECT_DOUBLE_EQ(r[1], 27000.0);
    EXPECT_DOUBLE_EQ(r[0], 400000.0);
    EXPECT_DOUBLE_EQ(r[2], 427000.0);
    EXPECT_DOUBLE_EQ(r[8], 500.0);
    EXPECT_DOUBLE_EQ(r[5], 27500.0); // a single fixed-coupon block: the interest its terms give
    // Assumed start: the beginning balance is the ending one; the principal stays pending.
    EXPECT_NEAR(r[36], 5500000.0, 1e-6);
    EXPECT_EQ(a->t_hist_pending_int, 0);
    EXPECT_EQ(a->t_hist_pending_prin, 0);
    EXPECT_DOUBLE_EQ(a->t_hist_assumed_bal, 6000000.0);
}

// Months saved newest first on a deal keeping four history months (index 4
// is the latest month, period 5): the latest month starts from an unknown
// factor (assumed 1.0, 6,000,000); the earlier month 20200301 (period 2,
// index 1) ends at factor 0.95, 5,700,000, which is the latest month's true
// beginning balance. Worked by hand:
//   latest month as saved: principal 6,000,000 - 5,500,000 = 500,000,
//     interest 6,000,000 x 5.5 / 1200 = 27,500, both pending;
//   earlier month: beginning 6,000,000 x 0.98 = 5,880,000, principal
//     5,880,000 - 5,700,000 = 180,000, interest 5,880,000 x 5.5 / 1200 = 26,950;
//   latest month corrected: interest 27,500 x 5,700,000 / 6,000,000 = 26,125,
//     principal 500,000 + (5,700,000 - 6,000,000) = 200,000, beginning 5,700,000;
//   the months between (indices 2 and 3) keep the earlier month's balance
//     5,700,000 and the later month's coupon.
TEST(TrancheHistorySave, EarlierMonthCorrectsTheLaterOne)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    BLOCK *ba = c->cmo_first_blkp;
    TRANCHE *a = ba->pb_trp;
    const int64_t latest = c->cmo_current_cdu_date;
    const double latest_factor = ba->pb_factor;
    c->cmo_n_hist_pers = 4;
    cm_alloc_hist_pmts(c, a, 0);
    ASSERT_EQ(a->t_n_hist_pmts, 5);
    for (double &v : a->t_reported) v = 8888888.0;
    a->t_reported[TREP_PAYMENT_DATE] = 0;
    c->cmo_hist_last_idx = 0;
    ba->pb_prev_factor = -1.0;
    int h = -1;
    ASSERT_EQ(run_trapped(c, [&] { h = cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    ASSERT_EQ(h, 4);
    const double *r4 = a->t_hist_pmts + 4 * DSKIOT_NFIELDS;
    EXPECT_NEAR(r4[0], 500000.0, 1e-6);
    EXPECT_DOUBLE_EQ(r4[1], 27500.0);
    EXPECT_EQ(a->t_hist_pending_int, 1);
    EXPECT_EQ(a->t_hist_pending_prin, 1);

    c->cmo_hist_last_idx = h;
    c->cmo_current_cdu_date = 20200301;
    ba->pb_prev_factor = 0.98;
    ba->pb_factor = 0.95;
    ASSERT_EQ(run_trapped(c, [&] { h = cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    c->cmo_current_cdu_date = latest;
    ba->pb_factor = latest_factor;
    ASSERT_EQ(h, 1);
    const double *r1 = a->t_hist_pmts + 1 * DSKIOT_NFIELDS;
    EXPECT_NEAR(r1[0], 180000.0, 1e-6);
    EXPECT_NEAR(r1[1], 26950.0, 1e-6);
    EXPECT_NEAR(r1[3], 5700000.0, 1e-6);
    EXPECT_NEAR(r1[36], 5880000.0, 1e-6);
    EXPECT_NEAR(r4[1], 26125.0, 1e-6);
    EXPECT_NEAR(r4[5], 26125.0, 1e-6);
    EXPECT_NEAR(r4[0], 200000.0, 1e-6);
    EXPECT_NEAR(r4[2], 226125.0, 1e-6);
    EXPECT_NEAR(r4[36], 5700000.0, 1e-6);
    EXPECT_NEAR(r4[15], 5700000.0, 1e-6);
    EXPECT_EQ(a->t_hist_pending_int, 0);
    EXPECT_DOUBLE_EQ(a->t_hist_assumed_bal, 0.0);
    for (int k : {2, 3}) {
        const double *rk = a->t_hist_pmts + k * DSKIOT_NFIELDS;
        EXPECT_NEAR(rk[3], 5700000.0, 1e-6) << k;
        EXPECT_NEAR(rk[11], 5700000.0, 1e-6) << k;
        EXPECT_NEAR(rk[15], 5700000.0, 1e-6) << k;
        EXPECT_DOUBLE_EQ(rk[89], r4[89]) << k;
        EXPECT_DOUBLE_EQ(rk[0], 0.0) << k; // nothing paid in a month without a record
    }
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[0], 0.0); // index 0 untouched
    c->cmo_n_hist_pers = 0;
}

// A NO_WRITEDOWN tranche keeps its blocks' unrealised writedowns in the
// month's record; other tranches leave the field empty.
TEST(TrancheHistorySave, NoWritedownTrancheKeepsUnrealisedWritedowns)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    BLOCK *ba = c->cmo_first_blkp;
    TRANCHE *a = ba->pb_trp;
    ba->pb_auw = 1234.5;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[87], 0.0);
    a->t_no_writedown = 1;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[87], 1234.5);
    EXPECT_NEAR(a->t_hist_pmts[0], 500000.0, 1e-6); // the rest of the month as before
}

// Tranche-level reported values of a tranche whose blocks carry balance
// reductions are put on the model's basis: A's block is reduced to half its
// original balance in the month, so INTPMT 27,000 counts 54,000 and PRINPMT
// 100,000 counts 200,000. Blocks whose reductions differ take none.
TEST(TrancheHistorySave, ReportedValuesOfAReducedTranche)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    BLOCK *ba = c->cmo_first_blkp;
    TRANCHE *a = ba->pb_trp;
    PBBR half{};
    half.pbbr_date = 20200101;
    half.pbbr_balance = 3000000.0;
    half.pbbr_factor = 0.5;
    half.pbbr_when = 0;
    ba->pb_pbbr_list = ba->pb_pbbr_cur = ba->pb_pbbr_prev = &half;
    a->t_pbbr_structure = 1;
    for (double &v : a->t_reported) v = 8888888.0;
    a->t_reported[TREP_INTPMT] = 27000.0;
    a->t_reported[TREP_PRINPMT] = 100000.0;
    a->t_reported[TREP_PAYMENT_DATE] = 0;
    const int rc = run_trapped(c, [&] { cm_save_hist_tr_info(c, a); });
    EXPECT_EQ(rc, 0) << d.msg();
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[1], 54000.0);
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[0], 200000.0);
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[2], 254000.0);
    a->t_pbbr_structure = 2;
    EXPECT_NE(run_trapped(c, [&] { cm_save_hist_tr_info(c, a); }), 0);
    EXPECT_NE(d.msg().find("blocks have different ORIGBAL_REDUCED_TO structure, CDU can't have tranche level "
                           "reported info"),
              std::string::npos)
        << d.msg();
    ba->pb_pbbr_list = ba->pb_pbbr_cur = ba->pb_pbbr_prev = nullptr;
    a->t_pbbr_structure = 0;
}

// A tranche distribution row of the update overrides the month's record
// slot by slot (Princ$Paid, Int$Paid, Princ$Sched, Bal$Ntl, Princ$Optimal
// ...), a reported INTPMT still replaces the interest, the optimal interest
// is the interest paid (B; A, the deal's surplus tranche, keeps its own),
// and the month is marked known with nothing pending.
TEST(TrancheHistorySave, DistributionRowOverridesTheMonth)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    BLOCK *bb = c->cmo_first_blkp->pb_next;
    TRANCHE *a = bb->pb_trp;
    for (double &v : a->t_reported) v = 8888888.0;
    a->t_reported[TREP_PAYMENT_DATE] = 0;
    bb->pb_prev_factor = -1.0; // an unknown start, which the row settles
    for (int k = 0; k < 26; k++) a->t_dist[k] = 1000.0 + k;
    a->t_dist_read = 1;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    const double *r = a->t_hist_pmts;
    EXPECT_DOUBLE_EQ(r[0], 1000.0);
    EXPECT_DOUBLE_EQ(r[1], 1001.0);
    EXPECT_DOUBLE_EQ(r[2], 2001.0);
    EXPECT_DOUBLE_EQ(r[4], 1002.0);
    EXPECT_DOUBLE_EQ(r[11], 1006.0);
    EXPECT_DOUBLE_EQ(r[16], 1008.0);
    EXPECT_DOUBLE_EQ(r[23], 1021.0);
    EXPECT_DOUBLE_EQ(r[91], 1022.0);
    EXPECT_DOUBLE_EQ(r[29], 1024.0);
    EXPECT_DOUBLE_EQ(r[5], 1001.0);
    EXPECT_NEAR(r[3], 4000000.0, 1e-6);
    EXPECT_EQ(a->t_hist_pending_int, 0);
    EXPECT_EQ(a->t_hist_pending_prin, 0);
    ASSERT_NE(a->t_hist_known, nullptr);
    EXPECT_EQ(a->t_hist_known[0], 1);
    a->t_reported[TREP_INTPMT] = 27000.0;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[1], 27000.0);
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[2], 28000.0);
    a->t_dist_read = 0;
    TRANCHE *surplus = c->cmo_first_blkp->pb_trp;
    for (double &v : surplus->t_reported) v = 8888888.0;
    surplus->t_reported[TREP_PAYMENT_DATE] = 0;
    for (int k = 0; k < 26; k++) surplus->t_dist[k] = 1000.0 + k;
    surplus->t_dist_read = 1;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, surplus); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(surplus->t_hist_pmts[1], 1001.0);
    EXPECT_DOUBLE_EQ(surplus->t_hist_pmts[5], 27500.0); // the block pass's optimal interest
    surplus->t_dist_read = 0;
}

// An ASSET_TYPES deal: the principal reported short of the blocks' counts
// as written down (500,000 - 400,000), none for a tranche that takes no
// writedowns; a first block paying at the payment-rule dates earns the
// update's tranche coupon (6,000,000 x 6.0 / 1200 = 30,000), which is also
// the month's coupon.
TEST(TrancheHistorySave, AssetTypesDealWritesDownThePrincipalNotPaid)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    BLOCK *ba = c->cmo_first_blkp;
    TRANCHE *a = ba->pb_trp;
    c->cmo_asset_types_declared = 1;
    for (double &v : a->t_reported) v = 8888888.0;
    a->t_reported[TREP_PAYMENT_DATE] = 0;
    a->t_reported[TREP_PRINPMT] = 400000.0;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[0], 400000.0);
    EXPECT_NEAR(a->t_hist_pmts[6], 100000.0, 1e-6);
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[1], 27500.0);
    a->t_no_writedown = 1;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[6], 0.0);
    a->t_no_writedown = 0;
    ba->pb_pay_at_payrule_dates = 1;
    a->t_cdu_reported_coupon = 6.0;
    a->t_reported[TREP_PRINPMT] = 8888888.0;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    EXPECT_NEAR(a->t_hist_pmts[1], 30000.0, 1e-9);
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[89], 6.0);
    ba->pb_pay_at_payrule_dates = 0;
    a->t_cdu_reported_coupon = 0;
    c->cmo_asset_types_declared = 0;
}

// The history index H - c + p: the latest month (period 5) at H, a month
// older than the kept history clamped to record 0 and flagged.
TEST(TrancheHistorySave, HistoryIndex)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    bool before = false;
    EXPECT_EQ(cm_hist_index(c, 5, &before), 0);
    EXPECT_FALSE(before);
    EXPECT_EQ(cm_hist_index(c, 4, &before), 0);
    EXPECT_TRUE(before);
    c->cmo_n_hist_pers = 2;
    EXPECT_EQ(cm_hist_index(c, 3, &before), 0);
    EXPECT_FALSE(before);
    EXPECT_EQ(cm_hist_index(c, 5, &before), 2);
    c->cmo_n_hist_pers = 0;
}

// An expense pseudo tranche's month comes from the expense, not from its
// payment block: the paid amount as interest (a reported payment of 0 is
// kept as 1e-20 and shows as 0), what is left unpaid in field 4, and the
// balance of the tranche it follows (A, 5,500,000 after the latest month).
// A distribution row gives paid, due and unpaid, the expense's own paid
// amount still winning, and the balance from the followed tranche's row
// (none without one). Months between two saved months keep the balance and
// the unpaid amount.
TEST(TrancheHistorySave, ExpenseTrancheTakesTheExpensesAmounts)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    TRANCHE *a = c->cmo_first_blkp->pb_trp;
    EXPENSE *e = nullptr;
    TRANCHE *t = nullptr;
    ASSERT_EQ(run_trapped(c, [&] {
                  e = cm_name_expp(c, "FEE", 1, nullptr);
                  e->exp_declared = 1;
                  e->exp_ref_trno = a->t_trancheno;
                  t = cm_make_expense_tranche(c, e);
              }),
              0)
        << d.msg();
    ASSERT_NE(t, nullptr);
    e->exp_cur_unpaid_amt = 10.0;
    e->exp_reported_paid_amt = 150.0;
    struct Row {
        double paid, dist_paid;
        bool dist, ref_dist;
        double intr, unpaid, bal;
    } rows[] = {
        {150.0, 0, false, false, 150.0, 10.0, 5500000.0},
        {1e-20, 0, false, false, 0.0, 10.0, 5500000.0},
        {0.0, 0, false, false, 0.0, 10.0, 5500000.0},
        {0.0, 70.0, true, true, 70.0, 30.0, 5400000.0},
        {150.0, 70.0, true, true, 150.0, 30.0, 5400000.0},
        {1e-20, 70.0, true, false, 0.0, 30.0, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.paid + r.dist_paid + r.ref_dist);
        e->exp_reported_paid_amt = r.paid;
        t->t_dist_read = r.dist;
        t->t_dist[0] = r.dist_paid;
        t->t_dist[1] = 5.0;
        t->t_dist[2] = 30.0;
        a->t_dist_read = r.ref_dist;
        a->t_dist[6] = 5400000.0;
        ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, t); }), 0) << d.msg();
        const double *rec = t->t_hist_pmts;
        EXPECT_DOUBLE_EQ(rec[1], r.intr);
        EXPECT_DOUBLE_EQ(rec[2], r.intr);
        EXPECT_DOUBLE_EQ(rec[4], r.unpaid);
        EXPECT_NEAR(rec[3], r.bal, 1e-6);
        EXPECT_NEAR(t->t_bal, r.bal, 1e-6);
        EXPECT_DOUBLE_EQ(rec[6], r.dist ? 5.0 : 0.0);
        EXPECT_DOUBLE_EQ(rec[0], 0.0);
    }
    t->t_dist_read = a->t_dist_read = 0;
    // Four kept months: the latest month at index 4, then 20200301 at index 1.
    const int64_t latest = c->cmo_current_cdu_date;
    c->cmo_n_hist_pers = 4;
    cm_alloc_hist_pmts(c, t, 0);
    e->exp_reported_paid_amt = 150.0;
    c->cmo_hist_last_idx = 0;
    int h = -1;
    ASSERT_EQ(run_trapped(c, [&] { h = cm_save_hist_tr_info(c, t); }), 0) << d.msg();
    ASSERT_EQ(h, 4);
    c->cmo_hist_last_idx = h;
    c->cmo_current_cdu_date = 20200301;
    e->exp_cur_unpaid_amt = 40.0;
    ASSERT_EQ(run_trapped(c, [&] { h = cm_save_hist_tr_info(c, t); }), 0) << d.msg();
    c->cmo_current_cdu_date = latest;
    ASSERT_EQ(h, 1);
    for (int k : {2, 3}) {
        const double *rk = t->t_hist_pmts + k * DSKIOT_NFIELDS;
        EXPECT_DOUBLE_EQ(rk[4], 40.0) << k;
        EXPECT_NEAR(rk[3], 5500000.0, 1e-6) << k;
        EXPECT_DOUBLE_EQ(rk[1], 0.0) << k; // nothing paid in a month without a record
    }
    EXPECT_DOUBLE_EQ((t->t_hist_pmts + 4 * DSKIOT_NFIELDS)[4], 10.0);
    c->cmo_n_hist_pers = 0;
    cm_alloc_hist_pmts(c, t, 0);
    // Finishing the latest month (the deal's only one) keeps the expense's
    // amounts of the latest update and saves its month.
    e->exp_cur_unpaid_amt = 12.0;
    e->exp_reported_paid_amt = 99.0;
    int more = -1;
    ASSERT_EQ(run_trapped(c, [&] { more = cmo_parse_next_cdu_file(c); }), 0) << d.msg();
    EXPECT_EQ(more, 0);
    EXPECT_DOUBLE_EQ(e->exp_latest_unpaid_amt, 12.0);
    EXPECT_DOUBLE_EQ(e->exp_latest_paid_amt, 99.0);
    EXPECT_DOUBLE_EQ(t->t_hist_pmts[1], 99.0);
    EXPECT_DOUBLE_EQ(t->t_hist_pmts[4], 12.0);
}

// The tranche holding the deal's surplus block counts the surplus the
// update reports (MISCVARS' second amount) in its interest. The months of
// the earlier-month test above, with surpluses 1,000 (latest) and 400
// (20200301): latest interest 27,500 + 1,000, optimal 27,500; the earlier
// month 26,950 + 400; the latest month corrected to 26,125 + its own
// surplus 1,000.
TEST(TrancheHistorySave, SurplusTrancheInterestCarriesTheSurplus)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    BLOCK *ba = c->cmo_first_blkp;
    TRANCHE *a = ba->pb_trp;
    const int64_t latest = c->cmo_current_cdu_date;
    const double latest_factor = ba->pb_factor;
    const int saved_surplus_block = c->cmo_surplus_blockno;
    c->cmo_surplus_blockno = ba->pb_blockno;
    c->cmo_n_hist_pers = 4;
    cm_alloc_hist_pmts(c, a, 0);
    ASSERT_NE(a->t_hist_surplus, nullptr);
    for (double &v : a->t_reported) v = 8888888.0;
    a->t_reported[TREP_PAYMENT_DATE] = 0;
    c->cmo_hist_last_idx = 0;
    ba->pb_prev_factor = -1.0;
    c->cmo_misc_amt2 = 1000.0;
    int h = -1;
    ASSERT_EQ(run_trapped(c, [&] { h = cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    ASSERT_EQ(h, 4);
    a->t_hist_surplus[h] = c->cmo_misc_amt2; // as the walk keeps it
    const double *r4 = a->t_hist_pmts + 4 * DSKIOT_NFIELDS;
    EXPECT_DOUBLE_EQ(r4[1], 28500.0);
    EXPECT_DOUBLE_EQ(r4[5], 27500.0);
    c->cmo_hist_last_idx = h;
    c->cmo_current_cdu_date = 20200301;
    ba->pb_prev_factor = 0.98;
    ba->pb_factor = 0.95;
    c->cmo_misc_amt2 = 400.0;
    ASSERT_EQ(run_trapped(c, [&] { h = cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    c->cmo_current_cdu_date = latest;
    ba->pb_factor = latest_factor;
    ASSERT_EQ(h, 1);
    EXPECT_NEAR((a->t_hist_pmts + DSKIOT_NFIELDS)[1], 27350.0, 1e-6);
    EXPECT_NEAR(r4[1], 27125.0, 1e-6);
    EXPECT_NEAR(r4[2], r4[0] + 27125.0, 1e-6);
    c->cmo_misc_amt2 = 0;
    c->cmo_n_hist_pers = 0;
    c->cmo_surplus_blockno = saved_surplus_block;
}

// A combined tranche's month is the sum of its components' months, each
// stripped to the component's shares: X of all of A's principal and half
// its interest and half of B's principal with all its interest. The latest
// month by hand: principal 500,000 x 1 + 0 x 0.5 = 500,000; interest
// 27,500 x 0.5 + 18,333.33 x 1 = 32,083.33 (also the optimal interest);
// total their sum.
TEST(TrancheHistorySave, CombinedTrancheSumsItsStrippedComponents)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    TRANCHE *a = c->cmo_first_blkp->pb_trp, *b = c->cmo_first_blkp->pb_next->pb_trp;
    TRANCHE *x = nullptr;
    ASSERT_EQ(run_trapped(c, [&] { x = cm_make_pseudo_tranche(c); }), 0) << d.msg();
    TR_COMPONENT cb{nullptr, b, 0.5, 1.0}, ca{&cb, a, 1.0, 0.5};
    x->t_components = &ca;
    for (TRANCHE *t : {a, b, x}) {
        for (double &v : t->t_reported) v = 8888888.0;
        t->t_reported[TREP_PAYMENT_DATE] = 0;
        ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, t); }), 0) << d.msg();
    }
    const double *r = x->t_hist_pmts;
    EXPECT_NEAR(r[0], 500000.0, 1e-6);
    EXPECT_NEAR(r[1], 32083.333333333333, 1e-6);
    EXPECT_NEAR(r[2], 532083.333333333333, 1e-6);
    EXPECT_NEAR(r[5], 32083.333333333333, 1e-6);
    x->t_components = nullptr;
}

// The interest owed of a month with INTPMT reported: a tranche whose terms
// fix it (one fixed-coupon block) keeps the interest of its terms, 27,500;
// a tranche of two blocks owes what was paid and what fell short, 27,000 +
// 1,000; blocks all stated at a zero coupon keep the terms' interest.
TEST(TrancheHistorySave, OptimalInterestOfReportedPayments)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    BLOCK *ba = c->cmo_first_blkp, *bb = ba->pb_next;
    TRANCHE *a = ba->pb_trp;
    for (double &v : a->t_reported) v = 8888888.0;
    a->t_reported[TREP_PAYMENT_DATE] = 0;
    a->t_reported[TREP_INTPMT] = 27000.0;
    a->t_reported[TREP_INTSHORT] = 1000.0;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[5], 27500.0);
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[1], 27000.0);
    // B's block joins A's list.
    BLOCK_REF extra{};
    extra.trblk_blkp = bb;
    extra.trblk_blockno = bb->pb_blockno;
    extra.trblk_prin_share = extra.trblk_int_share = 1.0;
    ASSERT_EQ(a->t_block_list->trblk_next, nullptr);
    a->t_block_list->trblk_next = &extra;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[5], 28000.0);
    const double stated_a = ba->pb_orig_coupon, stated_b = bb->pb_orig_coupon;
    ba->pb_orig_coupon = bb->pb_orig_coupon = 0.0;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    // 6,000,000 + 4,000,000 at 5.5: 27,500 + 18,333.33.
    EXPECT_NEAR(a->t_hist_pmts[5], 45833.333333333333, 1e-6);
    ba->pb_orig_coupon = stated_a;
    bb->pb_orig_coupon = stated_b;
    a->t_block_list->trblk_next = nullptr;
}

} // namespace

namespace {

// A's block floats at 3.75 in the month: interest 6,000,000 x 3.75 / 1200 =
// 18,750 over a month's 30 days. With INTPMT 27,000 and INTSHORT 400
// reported, a floating block's terms do not fix the interest owed, so the
// optimal interest is 27,000 + 400, where one fixed block under its own
// terms keeps 27,500. A's block with a second stage starting 20200501 (in
// force at the accrual end of the pay of 20200625, period 5): DELAY 24,
// 30/360, the pay accrues from 20200501 to 20200601, 30 days,
// 6,000,000 x 5.5 x 30 / 36,000 = 27,500; the stage has a start date, so
// the optimal interest is again 27,000 + 400, and the block, alone in its
// tranche at a fixed coupon, keeps that stage current.
TEST(TrancheHistorySave, FloatingAndStagedBlocks)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    BLOCK *ba = c->cmo_first_blkp;
    TRANCHE *a = ba->pb_trp;
    struct Row {
        const char *what;
        bool floating, staged;
        double interest, days, optimal;
    } rows[] = {
        {"fixed, one stage", false, false, 27500.0, 30, 27500.0},
        {"floating", true, false, 18750.0, 30, 27400.0},
        {"staged", false, true, 27500.0, 30, 27400.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const double coupon = ba->pb_coupon;
        BLOCK_STAGE st{};
        st.stage_start = st.stage_start_given = 20200501;
        st.stage_freq_mos = 1;
        st.stage_pay_dd = 25;
        st.stage_daycountp = ba->pb_stage.stage_daycountp;
        if (r.floating) {
            ba->pb_is_floater = 1;
            ba->pb_coupon = 3.75;
        }
        if (r.staged) ba->pb_stage.stage_nextp = &st;
        for (double &v : a->t_reported) v = 8888888.0;
        a->t_reported[TREP_PAYMENT_DATE] = 0;
        ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, a); }), 0) << d.msg();
        EXPECT_NEAR(a->t_hist_pmts[1], r.interest, 1e-6);
        EXPECT_DOUBLE_EQ(a->t_hist_pmts[90], r.days);
        if (r.staged) {
            EXPECT_EQ(ba->pb_curstagep, &st);
        }
        a->t_reported[TREP_INTPMT] = 27000.0;
        a->t_reported[TREP_INTSHORT] = 400.0;
        ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, a); }), 0) << d.msg();
        EXPECT_NEAR(a->t_hist_pmts[5], r.optimal, 1e-6);
        ba->pb_is_floater = 0;
        ba->pb_coupon = coupon;
        ba->pb_stage.stage_nextp = nullptr;
        ba->pb_curstagep = nullptr;
    }
}

// A credit-enhancement pseudo tranche's month comes from the enhancement:
// its value (the current starting balance without per-credit vectors),
// 250,000, as beginning and ending balance; its initial balance 300,000 as
// notional; its balance cap 100,000 and total payout cap 80,000; the
// deferred claims of its two claim buckets, 10 + 20 and 1 + 2. A
// distribution row gives withdrawals (Withd$Intshort 102, Withd$Loss 103,
// Withd$Excess 104, Withd$Other 108, together 417), the balance Cur$Bal
// 105 and the claim of a reserve fund: 417 withdrawn - 114 deposited - 113
// reinvestment income = 190.
TEST(TrancheHistorySave, CreditEnhancementTrancheTakesTheEnhancementsValues)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    TRANCHE *t = nullptr;
    ASSERT_EQ(run_trapped(c, [&] { t = cm_make_pseudo_tranche(c); }), 0) << d.msg();
    CREDIT_ENHANCEMENT cred{};
    cred.cred_no = c->cmo_ncredits_alloc + 5; // no per-credit vector entry
    cred.cred_starting_bal_cur = 250000.0;
    cred.cred_starting_balance = 300000.0;
    cred.cred_balance_cap = 100000.0;
    cred.cred_balance_cap_given = 1;
    cred.cred_total_payout_cap = 80000.0;
    cred.cred_total_payout_cap_given = 1;
    CLAIM_BUCKET b2{}, b1{};
    b1.cbt_next = &b2;
    b1.cbt_accum_deferclaim = 10.0;
    b1.cbt_accum_deferclaim_int = 1.0;
    b2.cbt_accum_deferclaim = 20.0;
    b2.cbt_accum_deferclaim_int = 2.0;
    cred.cred_claim_buckets = &b1;
    t->t_credit = &cred;
    for (double &v : t->t_reported) v = 8888888.0;
    t->t_reported[TREP_PAYMENT_DATE] = 0;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, t); }), 0) << d.msg();
    const double *r = t->t_hist_pmts;
    EXPECT_DOUBLE_EQ(r[3], 250000.0);
    EXPECT_DOUBLE_EQ(r[14], 250000.0);
    EXPECT_DOUBLE_EQ(t->t_bal, 250000.0);
    EXPECT_DOUBLE_EQ(r[11], 300000.0);
    EXPECT_DOUBLE_EQ(r[17], 100000.0);
    EXPECT_DOUBLE_EQ(r[6], 80000.0);
    EXPECT_DOUBLE_EQ(r[8], 30.0);
    EXPECT_DOUBLE_EQ(r[9], 3.0);
    EXPECT_DOUBLE_EQ(r[1], 0.0);
    for (int k = 0; k < 26; k++) t->t_dist[k] = 100.0 + k;
    t->t_dist_read = 1;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, t); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(r[7], 113.0);
    EXPECT_DOUBLE_EQ(r[19], 114.0);
    EXPECT_DOUBLE_EQ(r[4], 102.0);
    EXPECT_DOUBLE_EQ(r[16], 108.0);
    EXPECT_DOUBLE_EQ(r[14], 105.0);
    EXPECT_DOUBLE_EQ(r[11], 106.0);
    EXPECT_DOUBLE_EQ(r[17], 109.0);
    EXPECT_DOUBLE_EQ(r[6], 110.0);
    EXPECT_DOUBLE_EQ(r[18], 417.0);
    EXPECT_DOUBLE_EQ(r[3], 105.0);
    EXPECT_DOUBLE_EQ(t->t_bal, 105.0);
    EXPECT_DOUBLE_EQ(r[1], 190.0);
    EXPECT_DOUBLE_EQ(r[2], 190.0);
    ASSERT_NE(t->t_hist_known, nullptr);
    EXPECT_EQ(t->t_hist_known[0], 1);
    t->t_dist_read = 0;
    t->t_credit = nullptr;
}

// A tranche standing for a define variable: the month's total is the
// variable's value, and a tranche without a description takes the
// variable's.
TEST(TrancheHistorySave, DefineVariableTrancheTakesTheVariablesValue)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    TRANCHE *t = nullptr;
    int slot = -1;
    ASSERT_EQ(run_trapped(c, [&] {
                  t = cm_make_pseudo_tranche(c);
                  slot = cm_addnew_symvar(c, "#HISTVAR", 0.0);
              }),
              0)
        << d.msg();
    ASSERT_GE(slot, 0);
    SYMVAR_INFO *ep = cm_symvar_entry(c, slot);
    ASSERT_NE(ep, nullptr);
    DEFINEVAR dv{}; // a CONSTANT variable of value 42.5
    char descr[] = "reserve target";
    dv.dv_description = descr;
    dv.dv_stdvar_type = -1;
    dv.dv_kind = DV_KIND_CONSTANT;
    dv.dv_const_value = 42.5;
    ep->symvar_definevarp = &dv;
    t->t_kind = TRANCHE_KIND_SYMVAR;
    t->t_symvar_slot = slot;
    for (double &v : t->t_reported) v = 8888888.0;
    t->t_reported[TREP_PAYMENT_DATE] = 0;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, t); }), 0) << d.msg();
    ep->symvar_definevarp = nullptr;
    EXPECT_DOUBLE_EQ(t->t_hist_pmts[2], 42.5);
    EXPECT_DOUBLE_EQ(t->t_hist_pmts[1], 0.0);
    ASSERT_NE(t->t_descr, nullptr);
    EXPECT_STREQ(t->t_descr, "reserve target");
}

// A hedge pseudo tranche's interest is what its legs' tranches were paid
// in the month, received (A, 27,500) less paid (B, 18,333.33) = 9,166.67;
// a leg's own pseudo tranche takes the INTPMT the update reports for it and
// the leg's shortfall of the month. Hedges are saved after the tranches
// their legs name.
TEST(TrancheHistorySave, HedgeTranchesNetTheirLegsTranches)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    TRANCHE *a = c->cmo_first_blkp->pb_trp, *b = c->cmo_first_blkp->pb_next->pb_trp;
    TRANCHE *ht = nullptr, *lt = nullptr;
    ASSERT_EQ(run_trapped(c, [&] {
                  ht = cm_make_pseudo_tranche(c);
                  lt = cm_make_pseudo_tranche(c);
              }),
              0)
        << d.msg();
    HEDGE_LEG pays{}, receives{};
    receives.hleg_next = &pays;
    receives.hleg_whopay = 2;
    receives.hleg_optpmt = 2; // INTPMT of A
    receives.hleg_trancheno = a->t_trancheno;
    pays.hleg_whopay = 1;
    pays.hleg_optpmt = 2;
    pays.hleg_trancheno = b->t_trancheno;
    pays.hleg_shortfall_read = 75.0;
    HEDGE hedge{};
    hedge.hedge_legs = &receives;
    ht->t_hedge = &hedge;
    ht->t_kind = TRANCHE_KIND_HEDGE;
    lt->t_hedge_leg = &pays;
    lt->t_kind = TRANCHE_KIND_HEDGE_LEG;
    for (TRANCHE *t : {a, b, ht, lt}) {
        for (double &v : t->t_reported) v = 8888888.0;
        t->t_reported[TREP_PAYMENT_DATE] = 0;
    }
    lt->t_reported[TREP_INTPMT] = 18000.0;
    for (TRANCHE *t : {a, b, ht, lt}) ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, t); }), 0) << d.msg();
    EXPECT_NEAR(ht->t_hist_pmts[1], 9166.666666666667, 1e-6);
    EXPECT_NEAR(ht->t_hist_pmts[2], 9166.666666666667, 1e-6);
    EXPECT_DOUBLE_EQ(lt->t_hist_pmts[1], 18000.0);
    EXPECT_DOUBLE_EQ(lt->t_hist_pmts[2], 18000.0);
    EXPECT_DOUBLE_EQ(lt->t_hist_pmts[9], 75.0);
    ht->t_hedge = nullptr;
    lt->t_hedge_leg = nullptr;
}

// A mega pool deal keeps the interest and principal of its blocks,
// whatever the update reports, at the update's tranche coupon: A pays
// 6,000,000 - 5,500,000 and 6,000,000 x 6.0 / 1200 = 30,000, coupon 6.0.
TEST(TrancheHistorySave, MegaPoolDealKeepsTheBlocksPayments)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    TRANCHE *a = c->cmo_first_blkp->pb_trp;
    c->cmo_mega_deal = 1;
    a->t_cdu_reported_coupon = 6.0;
    for (double &v : a->t_reported) v = 8888888.0;
    a->t_reported[TREP_PAYMENT_DATE] = 0;
    a->t_reported[TREP_INTPMT] = 27000.0;
    a->t_reported[TREP_PRINPMT] = 400000.0;
    ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, a); }), 0) << d.msg();
    c->cmo_mega_deal = 0;
    a->t_cdu_reported_coupon = 0;
    EXPECT_NEAR(a->t_hist_pmts[0], 500000.0, 1e-6);
    EXPECT_NEAR(a->t_hist_pmts[1], 30000.0, 1e-9);
    EXPECT_DOUBLE_EQ(a->t_hist_pmts[89], 6.0);
}

// A tranche with a PY_BASIS formula keeps the formula's value of the month
// as its price/yield basis: B on TRANCHE_BAL "A" holds A's balance after
// the latest month, 5,500,000. A formula giving nothing for a tranche still
// outstanding takes the ORIG_PY_BAL given (3,000,000). The settled basis
// of the update, when it reports one (MISCVARS), is taken as it stands.
TEST(TrancheHistorySave, PyBasisFormulaKeepsTheMonthsBasis)
{
    const std::string cdi = testsupport::thin_text("cdi/test1.cdi"), cdu = testsupport::thin_text("cdu/2006/test1.cdu");
    struct Row {
        const char *header;
        double basis;
    } rows[] = {
        {"! Tranche \"B\" SEQ PY_BASIS TRANCHE_BAL \"A\"", 5500000.0},
        {"! Tranche \"B\" SEQ ORIG_PY_BAL 3000000 PY_BASIS FORMULA 0", 3000000.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.header);
        testsupport::ThinVariant v(testsupport::with_line(cdi, "! Tranche \"B\" SEQ", r.header), cdu);
        ASSERT_NE(v.h, nullptr) << v.msg();
        CMO *c = v.h->qelm_cmop;
        TRANCHE *b = c->cmo_first_blkp->pb_next->pb_trp;
        ASSERT_NE(b->t_hist_pmts, nullptr);
        EXPECT_NEAR(b->t_hist_pmts[91], r.basis, 1e-6);
        EXPECT_NEAR(b->t_dist[22], r.basis, 1e-6);
        EXPECT_EQ(b->t_py_basis_amt, 0.0); // no settled basis left behind
        // A basis the update settles is the month's.
        b->t_dist[22] = b->t_py_basis_amt = 1234.5;
        for (double &x : b->t_reported) x = 8888888.0;
        b->t_reported[TREP_PAYMENT_DATE] = 0;
        ASSERT_EQ(run_trapped(c, [&] { cm_save_hist_tr_info(c, b); }), 0);
        EXPECT_DOUBLE_EQ(b->t_hist_pmts[91], 1234.5);
    }
}

// The month's principal of a tranche with a CAB basis that accreted: the
// thin deal's A (6,000,000) with its update month's factor above the one
// before it. By hand: A from PREV 1.0 to 1.02, B - E = 6,000,000 -
// 6,120,000 = -120,000; with CAB_BASIS no principal was paid (0), without
// it the month keeps -120,000; a CAB tranche that paid down (0.95 to
// 0.916666666666667) keeps 5,700,000 - 5,500,000 = 200,000.
TEST(TrancheHistorySave, CabTrancheThatAccretedPaidNoPrincipal)
{
    struct Row {
        const char *what;
        bool cab;
        const char *factors; // A's update line: factor and PREV
        double principal;
    } const rows[] = {
        {"CAB accreted", true, "1.020000000000000 PREV 1.0", 0.0},
        {"no CAB accreted", false, "1.020000000000000 PREV 1.0", -120000.0},
        {"CAB paid down", true, "0.916666666666667 PREV 0.95", 200000.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string cdi = testsupport::thin_text("cdi/test1.cdi");
        if (r.cab) cdi = testsupport::with_line(cdi, "! Tranche \"A\" SEQ", "! Tranche \"A\" SEQ CAB_BASIS 6000000");
        const std::string cdu =
            testsupport::with_line(testsupport::thin_text("cdu/2006/test1.cdu"), "0.916666666666667", r.factors);
        testsupport::ThinVariant v(cdi, cdu);
        ASSERT_NE(v.h, nullptr) << v.msg();
        const TRANCHE *a = v.h->qelm_cmop->cmo_vtranches[1];
        ASSERT_NE(a->t_hist_pmts, nullptr);
        EXPECT_NEAR(a->t_hist_pmts[0], r.principal, 1e-6);
    }
}

} // namespace

namespace {

// A tranche that takes no writedowns in an ASSET_TYPES deal, in the month
// the deal pays down: the thin deal with "DEAL_PAID_DOWN @ 20200625", whose
// pay-down falls on the pay date of its June 2020 update (the paid-down
// update month is 20200601, the pay-down date itself later in the month).
// A (NO_WRITEDOWN) reports PRINPMT 400,000 in June. By hand: the blocks give
// 6,000,000 - 5,500,000 = 500,000 (no previous factor: 1.0), so the month
// writes down 500,000 - 400,000 = 100,000 once the deal is paid down in its
// update month; a deal paying down a month later (20200725, update month
// 20200701) writes down nothing in June.
TEST(TrancheHistorySave, NoWritedownTrancheWritesDownInThePaidDownUpdateMonth)
{
    struct Row {
        const char *paid_down;
        double writedown;
    } const rows[] = {
        {"20200625", 100000.0},
        {"20200725", 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.paid_down);
        std::string cdi = testsupport::thin_text("cdi/test1.cdi");
        cdi = testsupport::with_line(cdi, "! TEST1.CDI", std::string("! TEST1.CDI ASSET_TYPE WL DEAL_PAID_DOWN @ ") + r.paid_down);
        cdi = testsupport::with_line(cdi, "! Tranche \"A\" SEQ", "! Tranche \"A\" FIX_SEN NO_WRITEDOWN");
        cdi = testsupport::with_wl_pool(testsupport::with_line(cdi, "! Tranche \"B\" SEQ", "! Tranche \"B\" FIX_SEN"));
        const std::string cdu = testsupport::with_line(testsupport::with_wl_pool(testsupport::thin_text("cdu/2006/test1.cdu")), "! COLLATERAL",
                                                       "! TRANCHE FACTOR\n A 38259P508 0.916666666666667 5.5 PRINPMT "
                                                       "400000\n!\n! COLLATERAL");
        // The pay-down date is kept in a closing-schedule run.
        testsupport::ThinVariant v(cdi, cdu, [](QELMMISC &m) { m.qelmmisc_closing_sched_case = 1; });
        ASSERT_NE(v.h, nullptr) << v.msg();
        const TRANCHE *a = v.h->qelm_cmop->cmo_vtranches[1];
        ASSERT_NE(a->t_hist_pmts, nullptr);
        const double *R = a->t_hist_pmts + (int64_t)(a->t_n_hist_pmts - 1) * DSKIOT_NFIELDS;
        EXPECT_NEAR(R[0], 400000.0, 1e-6);
        EXPECT_NEAR(R[6], r.writedown, 1e-6);
    }
}

} // namespace

namespace {

// An IRR account's pseudo tranche holds the account's balance of the
// month: the thin deal with the account "I1" of 500,000 at 0 % on A
// (tests/data/thinirr), its June 2020 update giving the account's balance
// 432,109.87. The month's record shows that balance and no payment (the
// account's block copy would show 500,000).
TEST(TrancheHistorySave, IrrAccountsTrancheHoldsTheAccountsBalance)
{
    const std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinirr/cdi/test1.cdi");
    const std::string cdu = testsupport::with_line(testsupport::thin_text("cdu/2006/test1.cdu"), "! COLLATERAL",
                                                   "IRR \"I1\" BALANCE 432109.87\n!\n! COLLATERAL");
    testsupport::ThinVariant v(cdi, cdu, [](QELMMISC &m) { m.qelmmisc_make_collat_tranche = 1; });
    ASSERT_NE(v.h, nullptr) << v.msg();
    const TRANCHE *irr = nullptr;
    for (const TRANCHE *t = v.h->qelm_cmop->cmo_first_trp; t; t = t->t_next)
        if (t->t_irr) irr = t;
    ASSERT_NE(irr, nullptr);
    ASSERT_NE(irr->t_hist_pmts, nullptr);
    const double *R = irr->t_hist_pmts + (int64_t)(irr->t_n_hist_pmts - 1) * DSKIOT_NFIELDS;
    EXPECT_NEAR(R[3], 432109.87, 1e-6);
    EXPECT_DOUBLE_EQ(R[0], 0.0);
    EXPECT_DOUBLE_EQ(R[1], 0.0);
}

} // namespace

namespace {

// A tranche that takes no writedowns: the later month's record shows the
// change of its unrealised writedowns since the month before. The thin
// deal with A NO_WRITEDOWN, settled 20200530 and read back from its June
// 2020 update to May; A's block reports AUW 1,000 in May and 3,000 in
// June. By hand: June's record holds 3,000 (field 87) and the change
// 3,000 - 1,000 = 2,000 (field 88); May's holds 1,000.
TEST(TrancheHistorySave, NoWritedownTrancheShowsTheChangeOfItsUnrealisedWritedowns)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu/2005");
    std::filesystem::create_directories(dir / "cdu/2006");
    dir.write("cdi/test1.cdi", testsupport::with_line(testsupport::thin_text("cdi/test1.cdi"), "! Tranche \"A\" SEQ",
                                                      "! Tranche \"A\" SEQ NO_WRITEDOWN"));
    const std::string june = testsupport::thin_text("cdu/2006/test1.cdu");
    dir.write("cdu/2006/test1.cdu", testsupport::with_line(june, "0.916666666666667", "0.916666666666667 AUW 3000"));
    std::string may = testsupport::with_line(june, "AS OF 20200601", "AS OF 20200501");
    may = testsupport::with_line(may, "0.916666666666667", "0.958333333333333 AUW 1000");
    dir.write("cdu/2005/test1.cdu", may);
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    misc.qelmmisc_hide_errmsgs = 1;
    misc.qelmmisc_use_hist = 999;
    const std::string dirs = dir / "cdi" + " " + dir / "cdu";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200530, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    const TRANCHE *a = h->qelm_cmop->cmo_vtranches[1];
    ASSERT_EQ(a->t_n_hist_pmts, 2);
    const double *rmay = a->t_hist_pmts, *rjune = a->t_hist_pmts + DSKIOT_NFIELDS;
    EXPECT_NEAR(rmay[3], 5750000.0, 1e-6);
    EXPECT_NEAR(rjune[3], 5500000.0, 1e-6);
    EXPECT_DOUBLE_EQ(rmay[87], 1000.0);
    EXPECT_DOUBLE_EQ(rjune[87], 3000.0);
    EXPECT_DOUBLE_EQ(rjune[88], 2000.0);
    qelm_free(&h);
    for (char *&m : misc.qelmmisc_errmsg)
        if (m) norvasys_free(m, 0, nullptr, nullptr), m = nullptr;
    if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
}

} // namespace
