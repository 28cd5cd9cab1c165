// The starting state of an update run (the thin deal with its update file
// of June 2020, settled 20200630): the class amounts the update reported,
// a block whose interest balance is delayed, the schedules' states, the
// slots of a rolling #var array; and the groups' loan status: the record
// derived from the collateral, the monthly shift of the 13 slots and their
// filling at the run's set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/clock/cmoclock.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/symbols/cmosymbl.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::thin_text;
using testsupport::ThinVariant;
using testsupport::with_line;

const char kUpdateEnd[] = "CDU VARIANCE = 0.00";

std::string cdu_with(const std::string &lines) { return with_line(thin_text("cdu/2006/test1.cdu"), kUpdateEnd, lines + kUpdateEnd); }

std::string why(const ThinVariant &v) { return v.msg(); }

// The deal's last message without its place (", (at time ...").
std::string last_msg(CMO *c)
{
    std::string s = cm_cmoerrp(c)->cmoerr_msgbuf;
    const size_t at = s.find(", (at ");
    return at == std::string::npos ? s : s.substr(0, at);
}

CLASS *class_named(CMO *c, const char *name)
{
    for (CLASS *cp = c->cmo_first_classp; cp; cp = cp->class_nextp)
        if (strcmp(cp->class_name, name) == 0) return cp;
    return nullptr;
}

// The classes of thincls carry into an update run the two shortfalls the
// latest update reported; every period amount starts from nothing.
TEST(UpdateRunStart, ClassAmountsFromTheUpdate)
{
    struct Row {
        const char *lines;
        double senior_alloc, senior_wdbalint, sub_alloc, sub_wdbalint;
    };
    const Row rows[] = {
        {"!\n! MISCVARS ALLOC_SHORTFALL \"SENIOR\" 10.00\n!\n  MISCVARS WDBALINT_SHORTFALL \"SUB\" 5.25\n!\n", 10.0, 0.0, 0.0,
         5.25},
        {"!\n! MISCVARS ALLOC_SHORTFALL \"SUB\" 7.50\n!\n", 0.0, 0.0, 7.5, 0.0},
        {"", 0.0, 0.0, 0.0, 0.0},
    };
    const std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thincls/cdi/test1.cdi");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.lines);
        ThinVariant v(cdi, cdu_with(r.lines));
        ASSERT_NE(v.h, nullptr) << why(v);
        CMO *c = v.h->qelm_cmop;
        ASSERT_TRUE(c->cmo_has_cdu);
        CLASS *senior = class_named(c, "SENIOR"), *sub = class_named(c, "SUB");
        ASSERT_NE(senior, nullptr);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(senior->class_alloc_shortfall, r.senior_alloc);
        EXPECT_EQ(senior->class_wdbalint_accum, r.senior_wdbalint);
        EXPECT_EQ(sub->class_alloc_shortfall, r.sub_alloc);
        EXPECT_EQ(sub->class_wdbalint_accum, r.sub_wdbalint);
        // A run's set-up starts again from the update, whatever a run left.
        senior->class_alloc_shortfall = sub->class_wdbalint_accum = 999.0;
        senior->class_int_due = senior->class_negam_due = senior->class_ppen_paid = 3.0;
        ASSERT_EQ(run_trapped(c, [&] { cm_payinit(c, 0); }), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        EXPECT_EQ(senior->class_alloc_shortfall, r.senior_alloc);
        EXPECT_EQ(sub->class_wdbalint_accum, r.sub_wdbalint);
        EXPECT_EQ(senior->class_int_due, 0.0);
        EXPECT_EQ(senior->class_negam_due, 0.0);
        EXPECT_EQ(senior->class_ppen_paid, 0.0);
    }
}

// INTBAL_DELAY 1: A's interest runs on its balance one period back, the
// original 6,000,000 times the update's PREV factor; an update without PREV
// leaves the block the previous factor it had, the base file's 1.0. B's
// interest balance is its balance.
TEST(UpdateRunStart, DelayedInterestBalanceFromTheUpdate)
{
    struct Row {
        const char *a_line;
        double want; // 6,000,000 x factor, by hand
    };
    const Row rows[] = {
        {"   0.916666666666667  PREV 0.958333333333333", 5750000.0},
        {"   0.916666666666667", 6000000.0},
    };
    const std::string cdi = with_line(thin_text("cdi/test1.cdi"), "Next 20200225\n", "Next 20200225 INTBAL_DELAY 1\n");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.a_line);
        ThinVariant v(cdi, with_line(thin_text("cdu/2006/test1.cdu"), "   0.916666666666667", r.a_line));
        ASSERT_NE(v.h, nullptr) << why(v);
        CMO *c = v.h->qelm_cmop;
        BLOCK *a = c->cmo_first_blkp, *b = a ? a->pb_next : nullptr;
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(a->pb_intbal_delay, 1);
        EXPECT_NEAR(a->pb_accrual_bal, r.want, 1e-6);
        EXPECT_NEAR(a->pb_balance, 5500000.0, 1e-6);
        EXPECT_NEAR(b->pb_accrual_bal, 4000000.0, 1e-6);
    }
}

// A schedule starts an update run with the latest update's TRIGGER mark as
// its state and its SHORTFALL amount as its value, whatever a run left.
TEST(UpdateRunStart, ScheduleStateFromTheUpdate)
{
    struct Row {
        int trigger;
        double shortfall;
    };
    const Row rows[] = {{1, 12.5}, {0, 3.25}, {0, 0.0}};
    const std::string cdi = with_line(thin_text("cdi/test1.cdi"), "! CMO Block Payment Rules",
                                      "! SCHEDULE \"S1\"\nVALUES OK\n20200225 500000\n20200325 500000\n999\n!\n"
                                      "! CMO Block Payment Rules");
    ThinVariant v(cdi, thin_text("cdu/2006/test1.cdu"));
    ASSERT_NE(v.h, nullptr) << why(v);
    CMO *c = v.h->qelm_cmop;
    ASSERT_EQ(c->cmo_nschedules, 1);
    SCHED *sp = c->cmo_vschedules[1];
    ASSERT_NE(sp, nullptr);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.shortfall);
        sp->sched_latest_trigger = (unsigned char)r.trigger;
        sp->sched_latest_shortfall_amt = r.shortfall;
        sp->sched_state = 7, sp->sched_value = -1.0, sp->sched_cursor = 2;
        ASSERT_EQ(run_trapped(c, [&] { cm_payinit(c, 0); }), 0) << last_msg(c);
        EXPECT_EQ(sp->sched_state, r.trigger);
        EXPECT_EQ(sp->sched_value, r.shortfall);
        EXPECT_EQ(sp->sched_cursor, 0);
    }
    // A schedule that lost its dates is refused at the next set-up.
    const int n = sp->sched_nvals;
    sp->sched_nvals = 0;
    EXPECT_NE(run_trapped(c, [&] { cm_payinit(c, 0); }), 0);
    EXPECT_EQ(last_msg(c), "VALINSCHED: No date entries in a schedule");
    sp->sched_nvals = n;
}

// A rolling array #R[2] of the thin deal: the update is June 2020 (U) and
// the run's first period is the one after it (Q = U), so slot j = 0 takes
// the update's value of element 0 and j = 1, 2, periods before the update,
// carry the value of element Q - U = 0. From the issue values likewise.
TEST(UpdateRunStart, RollingArrayStartsFromTheUpdate)
{
    const std::string cdi = with_line(thin_text("cdi/test1.cdi"), "! CMO Block Payment Rules",
                                      "DEFINE VARNAMES #R[2, ROLLING]\n!\n! CMO Block Payment Rules");
    ThinVariant v(cdi, thin_text("cdu/2006/test1.cdu"));
    ASSERT_NE(v.h, nullptr) << why(v);
    CMO *c = v.h->qelm_cmop;
    ASSERT_EQ(c->cmo_n_rolling_bases, 1);
    const int h = c->cmo_rolling_bases[0];
    const int U = cm_clock_cdu_date_to_curper(c, c->cmo_latest_cdu_date);
    const int Q = c->cmo_first_curper - 1;
    ASSERT_EQ(Q - U, 0);
    SYMVAR_INFO *e[3];
    for (int j = 0; j < 3; j++) {
        e[j] = cm_symvar_entry(c, h + j);
        ASSERT_NE(e[j], nullptr);
        e[j]->symvar_cdu_value = 20.0 + j;
        e[j]->symvar_init_value = 10.0 + j;
        e[j]->symvar_value = -5.0;
    }
    ASSERT_EQ(run_trapped(c, [&] { cm_payinit(c, 0); }), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    // Every slot of the period before the run holds element 0's 20.
    for (int j = 0; j < 3; j++) {
        SCOPED_TRACE(j);
        const SYMVAR_INFO *tp = cm_symvar_entry(c, cm_translate_rolling_array(c, h + j, Q));
        ASSERT_NE(tp, nullptr);
        EXPECT_EQ(tp->symvar_value, 20.0);
    }
    // Element 0 not set by the update (-1e20) counts as 0.
    e[0]->symvar_cdu_value = -1e20;
    ASSERT_EQ(run_trapped(c, [&] { cm_payinit(c, 0); }), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    for (int j = 0; j < 3; j++) EXPECT_EQ(cm_symvar_entry(c, cm_translate_rolling_array(c, h + j, Q))->symvar_value, 0.0);
}

// ---- Group loan status ----

struct LoanStatusDeal {
    ThinVariant v;
    CMO *c = nullptr;
    GROUP *g0 = nullptr;
    int32_t npools = 0;
    signed char mode = 0;
    explicit LoanStatusDeal(const std::string &cdi = thin_text("cdi/test1.cdi")) : v(cdi, thin_text("cdu/2006/test1.cdu"))
    {
        if (!v.h) return;
        v.h->qelm_return_if_error = 1;
        c = v.h->qelm_cmop;
        g0 = c->cmo_vgroupp[0];
        npools = g0->group_n_pools_at_parse;
        mode = c->cmo_group_loanstat_mode;
    }
    ~LoanStatusDeal()
    {
        if (!g0) return;
        g0->group_n_pools_at_parse = npools;
        c->cmo_group_loanstat_mode = mode;
    }
    // The group's delinquent balance (index 0) or that of status 1 .. 3 at
    // the collateral period the group readers read.
    void set_delinq(int s, double amount)
    {
        double *&v = s == 0 ? g0->group_vdelinq : g0->group_vdelinq_status[s - 1];
        const int n = std::max(g0->group_nvect, c->cmo_collatper + 1);
        if (!v) {
            v = (double *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), &c->cmo_sys, nullptr);
            memset(v, 0, (size_t)n * sizeof(double));
        }
        v[c->cmo_collatper] = amount;
    }
    GROUP_LOANSTAT *make()
    {
        GROUP_LOANSTAT *glp = nullptr;
        EXPECT_EQ(run_trapped(c, [&] { glp = cm_make_cur_group_loanstat(c, 0); }), 0)
            << cm_cmoerrp(c)->cmoerr_msgbuf;
        return glp;
    }
};

// The buckets of a period: 100 loans, delinquent fraction F of the group's
// balance B, and the fractions of statuses 1 to 3; each bucket's counts by
// hand (max(1, floor(100 d + 0.5))), balance d B and payment d P.
TEST(GroupLoanStatus, BucketsOfAPeriod)
{
    struct Row {
        const char *what;
        int nloans;
        double F, s1, s2, s3;     // fractions of B; a negative status has no vector
        int c0, c1, c2, c3, c999; // loan counts of the buckets
        double d1, d2, d3, r;     // the fractions the buckets take
    };
    const Row rows[] = {
        {"statuses inside F", 100, 0.10, 0.05, 0.02, 0.01, 90, 5, 2, 1, 2, 0.05, 0.02, 0.01, 0.02},
        // What remains of F cuts status 2; status 3 gets nothing.
        {"status share above the rest", 100, 0.06, 0.05, 0.02, 0.01, 94, 5, 1, 0, 0, 0.05, 0.01, 0.0, 0.0},
        {"no status vectors", 100, 0.10, -1, -1, -1, 90, 0, 0, 0, 10, 0, 0, 0, 0.10},
        {"nothing delinquent", 100, 0.0, 0.05, 0.02, 0.01, 100, 0, 0, 0, 0, 0, 0, 0, 0},
        // A sliver still counts one loan; bucket 0 keeps the rest.
        {"a sliver of a loan", 100, 0.004, -1, -1, -1, 99, 0, 0, 0, 1, 0, 0, 0, 0.004},
        // Every loan delinquent: bucket 0 still counts one loan, with nothing.
        {"all delinquent", 3, 1.0, 1.0, -1, -1, 1, 3, 0, 0, 0, 1.0, 0, 0, 0},
        // A status vector above the group's delinquent total is clipped to it.
        {"status above F", 10, 0.2, 0.5, -1, -1, 8, 2, 0, 0, 0, 0.2, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        LoanStatusDeal d;
        ASSERT_NE(d.c, nullptr) << why(d.v);
        d.c->cmo_group_loanstat_mode = 1;
        d.g0->group_n_pools_at_parse = r.nloans;
        const double B = cm_coll_bal_lagmon(d.c, 0, 0);
        ASSERT_GT(B, 0.0);
        d.set_delinq(0, r.F * B);
        const double s[3] = {r.s1, r.s2, r.s3};
        for (int k = 0; k < 3; k++)
            if (s[k] >= 0) d.set_delinq(k + 1, s[k] * B);
        const double P = cm_coll_p_misc_mb(d.c, 0, 0, 0, &d.g0->group_mb) + cm_coll_i_misc_mb(d.c, 1, 0, 0, &d.g0->group_mb);
        GROUP_LOANSTAT *glp = d.make();
        ASSERT_NE(glp, nullptr);
        struct Want {
            int entry, count, status;
            double frac;
        };
        const double f0 = 1.0 - r.d1 - r.d2 - r.d3 - r.r;
        const Want want[] = {{0, r.c0, 0, f0}, {1, r.c1, 1, r.d1}, {2, r.c2, 2, r.d2}, {3, r.c3, 3, r.d3}, {13, r.c999, 999, r.r}};
        for (const Want &w : want) {
            SCOPED_TRACE(w.entry);
            const LOANSTAT_SLOT &e = glp->gls_entries[w.entry];
            EXPECT_EQ(e.lss_set, w.count);
            if (w.count > 0) {
                EXPECT_EQ(e.lss_value, w.status);
            }
            EXPECT_NEAR(e.lss_balance, w.frac * B, 1e-6);
            EXPECT_NEAR(e.lss_loss_balance, w.frac * B, 1e-6);
            EXPECT_NEAR(e.lss_amount2, w.frac * P, 1e-6);
        }
        EXPECT_EQ(glp->gls_derived, 1);
        EXPECT_EQ(glp->gls_pct, 100.0f);
        EXPECT_EQ(glp->gls_net_loss[0], cm_coll_p_misc(d.c, 5, 0, 0));
        EXPECT_EQ(glp->gls_net_loss[1], glp->gls_net_loss[0]);
        // Readers of the slots see the buckets: the balance 30 days or more
        // delinquent is F B.
        cm_free_group_loanstat(d.c, &d.g0->group_loanstat[0]);
        d.g0->group_loanstat[0] = glp;
        EXPECT_NEAR(cm_group_loanstat_amt(d.c, 0, 0, 2, 1, 0), std::min(1.0, r.d1 + r.d2 + r.d3 + r.r) * B, 1e-6);
    }
}

// A subset strip holding half the delinquent balance and a fifth of status
// 1's: bucket 1 carries the strip's 0.2 and the rest of the delinquent part
// ((0.05 + 0.05) x 0.5 - 0.05 x 0.2) / 0.05 = 0.8.
TEST(GroupLoanStatus, SubsetStripShares)
{
    LoanStatusDeal d;
    ASSERT_NE(d.c, nullptr) << why(d.v);
    d.c->cmo_group_loanstat_mode = 1;
    d.g0->group_n_pools_at_parse = 100;
    const double B = cm_coll_bal_lagmon(d.c, 0, 0);
    d.set_delinq(0, 0.10 * B);
    d.set_delinq(1, 0.05 * B);
    const int i = d.c->cmo_collatper;
    std::vector<double> all(i + 1, 0.0), s1(i + 1, 0.0);
    all[i] = 0.5 * 0.10 * B;
    s1[i] = 0.2 * 0.05 * B;
    XRS strip{};
    strip.xrs_nvals = i + 1;
    strip.xrs_vdelinq[0] = all.data();
    strip.xrs_vdelinq[1] = s1.data();
    XRS *strips[1] = {&strip};
    d.g0->group_v_xrsp = strips;
    d.g0->group_n_xrs = 1;
    GROUP_LOANSTAT *glp = d.make();
    d.g0->group_v_xrsp = nullptr;
    d.g0->group_n_xrs = 0;
    ASSERT_NE(glp, nullptr);
    ASSERT_NE(glp->gls_vects, nullptr);
    ASSERT_NE(glp->gls_vects[1], nullptr);
    ASSERT_NE(glp->gls_vects[13], nullptr);
    EXPECT_NEAR(glp->gls_vects[1][0], 0.2, 1e-12);
    EXPECT_NEAR(glp->gls_vects[13][0], 0.8, 1e-12);
    EXPECT_EQ(glp->gls_vects[0], nullptr);
    cm_free_group_loanstat(d.c, &glp);
}

// A deal that models losses (thincls, whose classes take the writedowns)
// gives its groups the loan status of every period it pays; the slots then
// hold the last 13 periods' records.
TEST(GroupLoanStatus, EveryPeriodOfALossRun)
{
    LoanStatusDeal d(testsupport::slurp(std::string(TEST_DATA_DIR) + "/thincls/cdi/test1.cdi"));
    ASSERT_NE(d.c, nullptr) << why(d.v);
    const unsigned char had = d.c->cmo_has_loss_model;
    d.c->cmo_has_loss_model = 1;
    d.c->cmo_group_loanstat_mode = 2;
    double speed[2] = {0.0, 6.0};
    qelm_cashflows(d.v.h, 0, QELMSPDT_CPR, 1, speed, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    d.c->cmo_has_loss_model = had;
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_msgbuf[0], '\0') << last_msg(d.c);
    EXPECT_GT(d.c->cmo_group_loanstat_per, d.c->cmo_first_curper + 12);
    for (int k = 0; k < 13; k++) {
        SCOPED_TRACE(k);
        ASSERT_NE(d.g0->group_loanstat[k], nullptr);
        EXPECT_EQ(d.g0->group_loanstat[k]->gls_derived, 1);
    }
}

// At the start of a derived run (mode 2, collateral period 0) every loan
// counts as delinquent.
TEST(GroupLoanStatus, DerivedRunStartsAllDelinquent)
{
    LoanStatusDeal d;
    ASSERT_NE(d.c, nullptr) << why(d.v);
    d.c->cmo_group_loanstat_mode = 2;
    d.g0->group_n_pools_at_parse = 100;
    const int per = d.c->cmo_collatper;
    d.c->cmo_collatper = 0;
    const double B = cm_coll_bal_lagmon(d.c, 0, 0);
    GROUP_LOANSTAT *glp = d.make();
    d.c->cmo_collatper = per;
    ASSERT_NE(glp, nullptr);
    EXPECT_EQ(glp->gls_entries[13].lss_set, 100);
    EXPECT_NEAR(glp->gls_entries[13].lss_balance, B, 1e-6);
    EXPECT_EQ(glp->gls_entries[0].lss_set, 1);
    EXPECT_NEAR(glp->gls_entries[0].lss_balance, 0.0, 1e-6);
    cm_free_group_loanstat(d.c, &glp);
}

TEST(GroupLoanStatus, UnknownGroupIsRefused)
{
    LoanStatusDeal d;
    ASSERT_NE(d.c, nullptr) << why(d.v);
    EXPECT_NE(run_trapped(d.c, [&] { cm_make_cur_group_loanstat(d.c, 7); }), 0);
    EXPECT_EQ(last_msg(d.c), "can't find GROUP# 7 ");
}

GROUP_LOANSTAT *record_with_balance(CMO *c, GROUP *gp, double bal)
{
    GROUP_LOANSTAT src{};
    src.gls_entries[0].lss_balance = bal;
    GROUP_LOANSTAT *glp = nullptr;
    cm_grp_loanstat_cpy(c, gp, &glp, &src);
    return glp;
}

// Each period the slots move one month back: slot 12 is dropped, and slot 0
// is the given record's copy (or, derived, a new record).
TEST(GroupLoanStatus, PeriodUpdateShiftsTheSlots)
{
    LoanStatusDeal d;
    ASSERT_NE(d.c, nullptr) << why(d.v);
    GROUP *g0 = d.g0;
    for (int k = 0; k < 13; k++) {
        cm_free_group_loanstat(d.c, &g0->group_loanstat[k]);
        g0->group_loanstat[k] = record_with_balance(d.c, g0, 100.0 + k);
    }
    cm_free_group_loanstat(d.c, &g0->group_cdu_loanstat[0]);
    g0->group_cdu_loanstat[0] = record_with_balance(d.c, g0, 777.0);
    d.c->cmo_group_loanstat_mode = 1;
    ASSERT_EQ(run_trapped(d.c, [&] { cm_update_group_loanstat(d.c); }), 0) << cm_cmoerrp(d.c)->cmoerr_msgbuf;
    for (int k = 1; k < 13; k++) {
        SCOPED_TRACE(k);
        ASSERT_NE(g0->group_loanstat[k], nullptr);
        EXPECT_EQ(g0->group_loanstat[k]->gls_entries[0].lss_balance, 100.0 + k - 1);
    }
    ASSERT_NE(g0->group_loanstat[0], nullptr);
    EXPECT_NE(g0->group_loanstat[0], g0->group_cdu_loanstat[0]);
    EXPECT_EQ(g0->group_loanstat[0]->gls_entries[0].lss_balance, 777.0);
    EXPECT_EQ(d.c->cmo_group_loanstat_per, d.c->cmo_curper);
    // Derived: a new record from the collateral.
    d.c->cmo_group_loanstat_mode = 2;
    ASSERT_EQ(run_trapped(d.c, [&] { cm_update_group_loanstat(d.c); }), 0) << cm_cmoerrp(d.c)->cmoerr_msgbuf;
    ASSERT_NE(g0->group_loanstat[0], nullptr);
    EXPECT_EQ(g0->group_loanstat[0]->gls_derived, 1);
    EXPECT_EQ(g0->group_loanstat[1]->gls_entries[0].lss_balance, 777.0);
    EXPECT_EQ(g0->group_loanstat[12]->gls_entries[0].lss_balance, 110.0);
    // Given records with none given leave slot 0 empty.
    d.c->cmo_group_loanstat_mode = 1;
    cm_free_group_loanstat(d.c, &g0->group_cdu_loanstat[0]);
    ASSERT_EQ(run_trapped(d.c, [&] { cm_update_group_loanstat(d.c); }), 0) << cm_cmoerrp(d.c)->cmoerr_msgbuf;
    EXPECT_EQ(g0->group_loanstat[0], nullptr);
    EXPECT_EQ(g0->group_loanstat[1]->gls_derived, 1);
}

// The set-up of an update run empties the slots and fills them from the
// latest update's records (copies), or derives the current one (mode 2).
TEST(GroupLoanStatus, RunStartFillsTheSlotsByMode)
{
    LoanStatusDeal d;
    ASSERT_NE(d.c, nullptr) << why(d.v);
    GROUP *g0 = d.g0;
    for (int k = 0; k < 13; k++) cm_free_group_loanstat(d.c, &g0->group_cdu_loanstat[k]);
    g0->group_cdu_loanstat[0] = record_with_balance(d.c, g0, 500.0);
    g0->group_cdu_loanstat[1] = record_with_balance(d.c, g0, 400.0);
    cm_free_group_loanstat(d.c, &g0->group_loanstat[5]);
    g0->group_loanstat[5] = record_with_balance(d.c, g0, 1.0); // left by an earlier run
    d.c->cmo_group_loanstat_mode = 0;
    ASSERT_EQ(run_trapped(d.c, [&] { cm_payinit(d.c, 0); }), 0) << cm_cmoerrp(d.c)->cmoerr_msgbuf;
    ASSERT_NE(g0->group_loanstat[0], nullptr);
    ASSERT_NE(g0->group_loanstat[1], nullptr);
    EXPECT_NE(g0->group_loanstat[0], g0->group_cdu_loanstat[0]);
    EXPECT_EQ(g0->group_loanstat[0]->gls_entries[0].lss_balance, 500.0);
    EXPECT_EQ(g0->group_loanstat[1]->gls_entries[0].lss_balance, 400.0);
    for (int k = 2; k < 13; k++) EXPECT_EQ(g0->group_loanstat[k], nullptr) << k;
    d.c->cmo_group_loanstat_mode = 2;
    ASSERT_EQ(run_trapped(d.c, [&] { cm_payinit(d.c, 0); }), 0) << cm_cmoerrp(d.c)->cmoerr_msgbuf;
    ASSERT_NE(g0->group_loanstat[0], nullptr);
    EXPECT_EQ(g0->group_loanstat[0]->gls_derived, 1);
    for (int k = 1; k < 13; k++) EXPECT_EQ(g0->group_loanstat[k], nullptr) << k;
}

} // namespace

namespace {

// The date a block first received principal, which the rules' date tests
// read (DATE(GE, PRINCPMT, 2)), belongs to one run. The thin deal pays A
// and B pro rata once B has received principal, else in sequence: B's
// first principal comes when A is paid off, so the pro-rata rule only ever
// pays B and the deal pays as the plain thin deal. Run at 40 % CPR first
// (B's first principal in February 2022), then at 6 % CPR, the second run
// must give the thin deal's 6 % figures (tests/data/thin/expected_figures.py,
// figures_cpr6_mode1.txt); carrying the first run's date over, it paid B
// pro rata from February 2022 while A still owed 4.4 million.
TEST(RunStart, FirstPrincipalDateOfAnEarlierRunIsForgotten)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu/2006");
    dir.write("cdi/test1.cdi", with_line(thin_text("cdi/test1.cdi"), "pay : PRINCIPAL SEQUENTIAL",
                                         "when : DATE(GE, PRINCPMT, 2)\n"
                                         "pay : PRINCIPAL PRO_RATA ( \"A\", \"B\" )\n"
                                         "!----------\n"
                                         "pay : PRINCIPAL SEQUENTIAL"));
    dir.write("cdu/2006/test1.cdu", thin_text("cdu/2006/test1.cdu"));
    testsupport::FixtureDeal d(dir.path());
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const BLOCK *b = d.c->cmo_vtranches[2]->t_block_list->trblk_blkp;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pb_first_princ_pmt_date, 99999999);
    ASSERT_EQ(d.run_cpr(40.0), 0) << d.msg();
    EXPECT_EQ(b->pb_first_princ_pmt_date, 20220225);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    testsupport::expect_thin_tranches(d, testsupport::read_figures("figures_cpr6_mode1.txt"));
}

} // namespace
