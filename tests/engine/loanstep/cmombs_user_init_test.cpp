// The loan set-up and the period terms of the per-loan step callback on
// the thin deal's pool: the arrearage receivable (its start, its periods
// into the loan's interest, the loan kept open while it is owed), the
// forborne amounts, the blend of a coupon resetting on its own day, the end
// of a forward start, revenue streams without activity, and the interval
// interest of a loan paying quarterly on business days, and PHASEVAL values
// that do not carry over to a plain loan. Expected values are
// worked by hand in the comments.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/loanstep/cmombs_arrears.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/runtime/cmo.h"
#include "engine/symbols/cmosymbl.h"
#include "support/deal_trap.h"
#include "support/loan_step.h"
#include "support/thin_open.h"

namespace {

// The thin deal's pool with a servicing record, a loan-attribute record
// and a work record of the test's own; the deal's fields the tests change
// are put back at the end.
struct InitCall : testsupport::LoanStepCall {
    unsigned char adj_was = 0, treat_was = 0, category_was = 0;
    int64_t first_paydate_was = 0;
    int32_t coll_day_was = 0;
    InitCall()
    {
        if (!d.h) return;
        coll_day_was = c->cmo_coll_day;
        adj_was = c->cmo_loan_adj_on;
        treat_was = c->cmo_forbearance_treatment;
        category_was = pip->pi_category;
        first_paydate_was = c->cmo_latest_coll_paydate;
    }
    ~InitCall()
    {
        if (!pip) return;
        pip->pi_category = category_was;
        c->cmo_loan_adj_on = adj_was;
        c->cmo_forbearance_treatment = treat_was;
        c->cmo_latest_coll_paydate = first_paydate_was;
        c->cmo_coll_day = coll_day_was;
    }
};

// The receivable starts as one unit owing its current balance, paying its
// current payment, its original payment multiplying a pay rate and ending
// at its remaining term; the lag + 1 buckets wait empty and pay through the
// lag only when the servicer advances. The loan runs as long as the
// arrearage does; a restarted loan keeps its record and starts it again.
TEST(LoanStepInit, ArrearageStartsAsOneUnit)
{
    const struct Row {
        const char *what;
        int def_type, lag, adv_mode, remterm;
        int expect_lag, expect_remterm;
        double expect_remterm_frac, bucket_pmt;
    } rows[] = {
        {"defaults, advancing", 1, 3, 1, 10, 3, 24, 10, 5},
        {"defaults, no advancing", 1, 3, 0, 30, 3, 30, 0, 0},
        {"no defaults: no lag, no buckets", 0, 3, 1, 10, 0, 24, 10, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        InitCall l;
        ASSERT_NE(l.c, nullptr);
        PI_ARREARAGE decl{100.0, 5.0, 6.0, 24};
        l.serv.cmpiserv_arrearagep = &decl;
        l.w.w_def_type = (unsigned char)r.def_type;
        l.w.w_prep_type = 1;
        l.w.w_recov_lag = (int16_t)r.lag;
        l.w.w_adv_mode = (unsigned char)r.adv_mode;
        l.w.w_remterm = (int16_t)r.remterm;
        const ARREARAGE *first = nullptr;
        for (int run = 0; run < 2; run++) {
            ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
            ASSERT_NE(l.w.w_wadp, nullptr);
            ARREARAGE *a = l.w.w_wadp->wad_arrearsp;
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->arr_active, 1);
            EXPECT_EQ(a->arr_last_per, 0);
            EXPECT_EQ(a->arr_default_on, r.def_type != 0);
            EXPECT_EQ(a->arr_prepay_on, 1);
            EXPECT_EQ(a->arr_lag, r.expect_lag);
            EXPECT_EQ(a->arr_final_per, 24);
            EXPECT_DOUBLE_EQ(a->arr_units, 1.0);
            EXPECT_DOUBLE_EQ(a->arr_unit_bal, 100.0);
            EXPECT_DOUBLE_EQ(a->arr_orig_unit_amt, 100.0);
            EXPECT_DOUBLE_EQ(a->arr_unit_pmt, 5.0);
            EXPECT_DOUBLE_EQ(a->arr_payrate_mult, 6.0);
            EXPECT_DOUBLE_EQ(a->arr_total_bal, 100.0);
            EXPECT_DOUBLE_EQ(a->arr_units_prepaid + a->arr_units_released + a->arr_units_in_buckets, 0.0);
            for (int i = 0; i < ARR_N_SLOTS; i++) {
                const ARREARAGE *b = a->arr_buckets[i];
                if (r.bucket_pmt < 0 || i > r.lag) {
                    EXPECT_TRUE(!b || (!b->arr_active && b->arr_units == 0)) << i;
                    continue;
                }
                ASSERT_NE(b, nullptr) << i;
                EXPECT_EQ(b->arr_active, 0);
                EXPECT_EQ(b->arr_final_per, 24);
                EXPECT_DOUBLE_EQ(b->arr_unit_pmt, r.bucket_pmt);
            }
            EXPECT_EQ(l.w.w_remterm, r.expect_remterm);
            EXPECT_DOUBLE_EQ(l.w.w_remterm_frac, r.expect_remterm_frac);
            // Spend the record before the restart.
            a->arr_units = 0.25;
            a->arr_last_per = 7;
            l.w.w_remterm = (int16_t)r.remterm;
            l.w.w_remterm_frac = 0;
            if (run == 0) {
                first = a;
            } else {
                EXPECT_EQ(a, first);
            }
        }
    }
}

// Arrearage periods through step 14, from CURBAL 100, CURPMT 10, REMTERM 24
// and a unit of 1:
//  - prepayments, SMM 0.01: period 1 pays 10 (balance 90), prepays
//    90 x 0.01 = 0.9, total 10.9, 0.99 units left owing 89.1; period 2 pays
//    10 x 0.99 = 9.9 (balance 80), prepays 80 x 0.0099 = 0.792, total 10.692;
//  - defaults, MDR 0.1, lag 1, no advancing: period 1 moves 0.1 units into
//    the bucket, pays 10 x 0.9 = 9, owes 90 x 0.9 + 100 x 0.1 = 91; period 2
//    moves 0.09 more, releases the first 0.1 units at 100 each (10), pays
//    10 x 0.81 = 8.1. Loss type 2 loses nothing: recovery 10, total 18.1;
//    type 3 loses the whole unit: total 8.1. Owed 80 x 0.81 + 90 x 0.09 = 72.9.
// Each period's collections are interest and cash of the loan and its
// deferred interest; a period asked twice is collected once.
TEST(LoanStepInit, ArrearagePeriodsAreInterestOfTheLoan)
{
    const struct Row {
        const char *what;
        int def_type, sev_method;
        double smm, mdr;
        double cash1, cash2, owed2;
    } rows[] = {
        {"prepayments", 0, 0, 0.01, 0, 10.9, 10.692, 80 * 0.9801},
        {"defaults, nothing lost", 1, 2, 0, 0.1, 9, 18.1, 72.9},
        {"defaults, all lost", 1, 3, 0, 0.1, 9, 8.1, 72.9},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        InitCall l;
        ASSERT_NE(l.c, nullptr);
        PI_ARREARAGE decl{100.0, 10.0, 0.0, 24};
        l.serv.cmpiserv_arrearagep = &decl;
        l.w.w_def_type = (unsigned char)r.def_type;
        l.w.w_prep_type = r.smm > 0 ? 1 : 0;
        l.w.w_recov_lag = 1;
        l.w.w_sev_method = r.sev_method;
        l.w.w_severity = 0.5; // not used by loss types 2 and 3
        l.w.w_remterm = 24;
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
        double interest[4] = {}, cash[4] = {}, deferred[4] = {};
        l.mb.mb_vinterest = interest;
        l.mb.mb_vcashflow = cash;
        l.mb.mb_vdeferint = deferred;
        l.w.w_smm = r.smm;
        l.w.w_mdr = r.mdr;
        l.w.w_wadp->wad_bal = 1000;
        for (int p = 1; p <= 2; p++) {
            l.w.w_per = (int16_t)p;
            ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_ARREARS), 0) << l.msg();
        }
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_ARREARS), 0) << l.msg(); // period 2 again
        EXPECT_NEAR(interest[1], r.cash1, 1e-12);
        EXPECT_NEAR(cash[1], r.cash1, 1e-12);
        EXPECT_NEAR(deferred[1], r.cash1, 1e-12);
        EXPECT_NEAR(interest[2], r.cash2, 1e-12);
        EXPECT_NEAR(cash[2], r.cash2, 1e-12);
        EXPECT_NEAR(l.w.w_wadp->wad_arrearsp->arr_total_bal, r.owed2, 1e-12);
        l.mb.mb_vinterest = l.mb.mb_vcashflow = l.mb.mb_vdeferint = nullptr;
    }
}

// A loan paid off while its arrearage is still owed stays open with a
// balance of 1e-10, at the start of the next period and at the period's
// close; with nothing owed it stays closed.
TEST(LoanStepInit, ArrearageOwedKeepsTheLoanOpen)
{
    InitCall l;
    ASSERT_NE(l.c, nullptr);
    PI_ARREARAGE decl{100.0, 10.0, 0.0, 24};
    l.serv.cmpiserv_arrearagep = &decl;
    l.w.w_remterm = 24;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    l.w.w_per = 3;
    l.w.w_bal = 0;
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_TERMS), 0) << l.msg();
    EXPECT_EQ(l.w.w_bal, 1e-10);
    l.w.w_bal = 0;
    l.w.w_wadp->wad_arrearsp->arr_total_bal = 0;
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_TERMS), 0) << l.msg();
    EXPECT_EQ(l.w.w_bal, 0);
}

// The loan's forborne amounts (times the factor) in the work record. A
// loan naming no treatment keeps all of it in the deal's treatment (the
// non-paying part when the deal names none); a loan naming its treatments
// keeps each part. The part kept decides the mode: 1 loss, 2 non-paying.
// Without loan-level adjustments, or with a factor of 0, nothing is kept.
TEST(LoanStepInit, ForborneAmounts)
{
    const struct Row {
        const char *what;
        unsigned char adj, deal_treat, method;
        double total, as_loss, as_nonpbal, factor;
        int mode, has_a, has_b;
        double bal, a, b;
    } rows[] = {
        {"no treatment named: non-paying", 1, 0, 0, 1000, 0, 1000, 0.5, 2, 0, 1, 500, 0, 500},
        {"the deal's loss treatment", 1, 1, 0, 1000, 1000, 0, 0.5, 1, 1, 0, 500, 500, 0},
        {"the loan's loss part", 1, 2, 1, 1000, 1000, 0, 1, 1, 1, 0, 1000, 1000, 0},
        {"both parts", 1, 2, 3, 1000, 300, 700, 1, 2, 1, 1, 1000, 300, 700},
        {"no loan-level adjustments", 0, 2, 0, 1000, 0, 1000, 1, 0, 0, 0, 0, 0, 0},
        {"factor 0", 1, 2, 0, 1000, 0, 1000, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        InitCall l;
        ASSERT_NE(l.c, nullptr);
        l.c->cmo_loan_adj_on = r.adj;
        l.c->cmo_forbearance_treatment = r.deal_treat;
        l.serv.cmpiserv_forbear_method = r.method;
        l.serv.cmpiserv_forbear_total = r.total;
        l.serv.cmpiserv_forbear_as_loss = r.as_loss;
        l.serv.cmpiserv_forbear_as_nonpbal = r.as_nonpbal;
        l.serv.cmpiserv_forbear_factor = r.factor;
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
        EXPECT_EQ(l.w.w_forb_mode, r.mode);
        EXPECT_EQ(l.w.w_forb_has_a, r.has_a);
        EXPECT_EQ(l.w.w_forb_has_b, r.has_b);
        EXPECT_DOUBLE_EQ(l.w.w_forb_bal, r.bal);
        EXPECT_DOUBLE_EQ(l.w.w_forb_a, r.a);
        EXPECT_DOUBLE_EQ(l.w.w_forb_b, r.b);
        EXPECT_EQ(l.w.w_forb_claims_vect, 0);
    }
}

// A coupon resetting on a day of month of its own keeps the share of the
// period from the accrual start to that day at the previous coupon. Loan
// period 1 pays 20201125 (collateral period 0 paying 20201025), 30/360:
//  - pay day 1: the accrual runs 1 October to 1 November; a reset on the
//    15th is 14 days in: 14/30; on the 31st, 30 days in: 30/30;
//  - pay day 25: 25 October to 25 November; a reset on the 20th falls
//    before the start and counts in November: 26 actual days, 26/30;
//  - a reset on the pay day itself is no blend.
TEST(LoanStepInit, CouponResetOnItsOwnDay)
{
    const struct Row {
        const char *what;
        int pay_day, reset_day;
        double blend;
    } rows[] = {
        {"reset mid-period", 1, 15, 14.0 / 30.0},
        {"reset on the 31st of a 31-day month", 1, 31, 30.0 / 30.0},
        {"reset before the accrual start", 25, 20, 26.0 / 30.0},
        {"reset on the pay day", 25, 25, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        InitCall l;
        ASSERT_NE(l.c, nullptr);
        l.c->cmo_latest_coll_paydate = 20201025;
        l.c->cmo_coll_day = 25; // the collateral of such a deal pays on the 25th
        l.attr.loanattr_pay_day = r.pay_day;
        l.attr.loanattr_int_reset_day = r.reset_day;
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
        l.w.w_wadp->wad_rate_blend = 0.99;
        l.w.w_per = 1;
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_TERMS), 0) << l.msg();
        EXPECT_NEAR(l.w.w_wadp->wad_rate_blend, r.blend, 1e-15);
    }
}

// A loan starting after two forward periods takes its own coupon (the
// pool's net 5.5 and fee 0.5) in its third period, with the fractions of a
// 30/360 month and the level payment of the rest of its term:
// 100000 x 0.005 / (1 - 1.005^-358) = 600.7496... In the forward periods
// and after, the step leaves the coupon alone.
TEST(LoanStepInit, ForwardStartEnds)
{
    const struct Row {
        const char *what;
        int per;
        bool restored;
    } rows[] = {
        {"last forward period", 2, false},
        {"first period after", 3, true},
        {"later", 4, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        InitCall l;
        ASSERT_NE(l.c, nullptr);
        ASSERT_DOUBLE_EQ(l.pip->pi_coupon, 5.5);
        ASSERT_DOUBLE_EQ(l.pip->pi_servfee, 0.5);
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
        l.w.w_fwd_nper = 2;
        l.w.w_per = (int16_t)r.per;
        l.w.w_grossrate = l.w.w_servrate = 0;
        l.w.w_bal = 100000;
        l.w.w_remterm = 360;
        l.w.w_pay_type = 1;
        l.w.w_rate_class = 1;
        l.w.w_curpmt = 1.0;
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_TERMS), 0) << l.msg();
        if (!r.restored) {
            EXPECT_EQ(l.w.w_grossrate, 0.0);
            EXPECT_EQ(l.w.w_curpmt, 1.0);
            continue;
        }
        EXPECT_DOUBLE_EQ(l.w.w_grossrate, 6.0);
        EXPECT_DOUBLE_EQ(l.w.w_servrate, 0.5);
        EXPECT_DOUBLE_EQ(l.w.w_grossrate_frac, 0.005);
        EXPECT_NEAR(l.w.w_servrate_frac, 0.5 / 1200, 1e-15);
        const double level = 100000 * 0.005 / (1 - std::pow(1.005, -358));
        EXPECT_NEAR(l.w.w_curpmt, level, 1e-8);
        EXPECT_NEAR(l.w.w_curpmt, 600.7496, 1e-4);
    }
}

// A revenue stream is set up without refusal and neither prepays nor
// defaults in its periods; the assumptions it does not use are off for the
// period and back after the period's finishing step.
TEST(LoanStepInit, RevenueStreamsRunWithoutActivity)
{
    InitCall l;
    ASSERT_NE(l.c, nullptr);
    l.pip->pi_category = 14;
    CFASSUM *a = &l.d.h->qelm_cfassum;
    const int delinq_was = a->cfa_n_delinq_rates;
    a->cfa_n_delinq_rates = 5;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    l.w.w_per = 1;
    l.w.w_prep_type = 1;
    l.w.w_smm = 0.01;
    l.w.w_def_type = 1;
    l.w.w_mdr = 0.02;
    alignas(8) unsigned char finish[MB_STEPDATA_SIZE] = {};
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_TERMS, finish), 0) << l.msg();
    EXPECT_EQ(l.w.w_prep_type, 0);
    EXPECT_EQ(l.w.w_smm, 0.0);
    EXPECT_EQ(l.w.w_def_type, '^');
    EXPECT_EQ(l.w.w_mdr, 0.0);
    EXPECT_EQ(l.w.w_noactivity, 1);
    EXPECT_NE(finish[0], 0);
    EXPECT_EQ(a->cfa_n_delinq_rates, 0);
    ASSERT_EQ(l.step(USER_1PER_FCN_FINISH, finish), 0) << l.msg();
    EXPECT_EQ(a->cfa_n_delinq_rates, 5);
    a->cfa_n_delinq_rates = delinq_was;
}

// A fixed-rate level-pay loan paying quarterly on business days (following,
// no holidays) earns in its payment month the interest of its whole
// interval on ACTUAL/360: loan period 1 pays 20201125, its accrual ends on
// Sunday 1 November, moved to Monday 2 November, and starts on Saturday
// 1 August, moved to Monday 3 August: 91 days, 100000 x 6 % x 91 / 360 =
// 1516.666... Outside its payment month, or without the business-day rule,
// the calculator's own monthly interest stands (0 here).
TEST(LoanStepInit, QuarterlyInterestOnBusinessDays)
{
    const struct Row {
        const char *what;
        unsigned char pay_month;
        signed char bday_method;
        double expect;
    } rows[] = {
        {"payment month", 1, BDAY_FOLLOWING, 100000 * 0.06 * 91 / 360},
        {"outside the payment month", 0, BDAY_FOLLOWING, 0},
        {"no business-day rule", 1, BDAY_NONE, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        InitCall l;
        ASSERT_NE(l.c, nullptr);
        l.c->cmo_latest_coll_paydate = 20201025;
        DAYCOUNT dc{};
        dc.daycount_method = DAYCOUNT_ACTUAL360;
        BUSINESSDAY bd{};
        bd.bday_method = r.bday_method;
        l.serv.cmpiserv_daycountp = &dc;
        l.serv.cmpiserv_bday_pay = &bd;
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
        l.w.w_per = 1;
        l.w.w_bal = 100000;
        l.w.w_nonmonthly = 1;
        l.w.w_pay_month = r.pay_month;
        l.w.w_months_per_pay = 3;
        l.w.w_rate_class = 1;
        l.w.w_pay_type = 1;
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_TERMS), 0) << l.msg();
        EXPECT_NEAR(l.w.w_nonmonthly_pmt, r.expect, 1e-9);
    }
}

// PHASEVAL values left by a phased loan read 0 in the next plain loan's
// period; a phase of a phased loan (its servicing record names another
// pool as its loan) keeps them, as its loan sets them at its close.
TEST(LoanStepInit, PhaseValuesDoNotCarryOverToAPlainLoan)
{
    const struct Row {
        const char *what;
        bool phase_of_a_loan;
        double expect;
    } rows[] = {
        {"a plain loan", false, 0},
        {"a phase of a phased loan", true, 12},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        InitCall l;
        ASSERT_NE(l.c, nullptr);
        const int varno = cm_addnew_symvar(l.c, "#PV_LEFT", 12);
        DEFINEVAR *dvp = cm_addnew_definevar(l.c, nullptr);
        dvp->dv_kind = DV_KIND_PHASEVAL;
        dvp->dv_varno = varno;
        cm_symvar_entry(l.c, varno)->symvar_definevarp = dvp;
        l.c->cmo_has_phaseval = 1;
        POOL_INFO loan{};
        if (r.phase_of_a_loan) l.serv.cmpiserv_main_pip = &loan;
        l.w.w_remterm = 24;
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
        l.w.w_per = 3;
        l.w.w_bal = 1000;
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_TERMS), 0) << l.msg();
        EXPECT_EQ(cm_symvar_entry(l.c, varno)->symvar_value, r.expect);
        l.c->cmo_has_phaseval = 0;
    }
}

} // namespace
