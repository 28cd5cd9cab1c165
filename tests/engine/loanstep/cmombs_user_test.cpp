// The per-loan step callback on the thin deal's pool: the deal's period
// fields around every step (also when a step raises), the bad step, the
// accrual-days override of the loan's first periods, the day-counted gross
// fraction, the rate modifications, the run's interest reduction at the
// close of a period, the arrearage recovery-lag cap, the
// prepayment limit type, and the host's loan-governing hook with its
// speed conversion. Expected values come from the calendar and from
// python (1 - 0.94^(1/12) for CPR 6).
#include <gtest/gtest.h>

#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/loanstep/cmombs_arrears.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval.h"
#include "support/countdown_alloc.h"
#include "support/deal_trap.h"
#include "support/loan_step.h"
#include "support/thin_open.h"

namespace {

// The thin deal's pool with a servicing record, a loan-attribute record
// and a work record of the test's own; all put back at the end.
using LoanCall = testsupport::LoanStepCall;

TEST(LoanStepCallback, DealPeriodFieldsComeBackAndBadStepsStop)
{
    LoanCall l;
    ASSERT_NE(l.c, nullptr);
    CMO *c = l.c;
    const int32_t collat_per = c->cmo_collat_per, curper = c->cmo_curper;
    const int64_t curdate = c->cmo_curdate;
    l.w.w_per = 4;
    l.w.w_per_date = 20201025;
    const struct Row {
        const char *what;
        int step;
        double data;
        bool raises;
        const char *text;
    } rows[] = {
        {"rate fraction", 4, 0, false, ""},
        {"terms of the period", 1, 0, false, ""},
        {"the last step", 30, 0, false, ""},
        {"a bad limit type raises", 11, -1.0, true, "CM_MB_USER_1PER_FCN: Incorrect PREPLIMIT type for FCN_CURPER_PREPAY_LIMIT"},
        {"step 31", 31, 0, true, "CM_MB_USER_1PER_FCN: bad step"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        double data = r.data;
        unsigned char finish[MB_STEPDATA_SIZE] = {};
        void *p = r.step == 1 ? (void *)finish : (void *)&data;
        const int rc = l.step(r.step, p);
        EXPECT_EQ(rc != 0, r.raises) << l.msg();
        if (r.raises) {
            EXPECT_EQ(l.msg().rfind(r.text, 0), 0u) << l.msg();
            l.clear();
        }
        EXPECT_EQ(c->cmo_collat_per, collat_per);
        EXPECT_EQ(c->cmo_curper, curper);
        EXPECT_EQ(c->cmo_curdate, curdate);
    }
    // The bad step names itself.
    EXPECT_NE(l.step(31), 0);
    EXPECT_NE(l.msg().find("31"), std::string::npos) << l.msg();
    l.clear();
    // A limit type of 1.7 is type 1; without a limit formula the data stays.
    double limit = 1.7;
    int result = -1;
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_PREPAY_LIMIT, &limit, &result), 0) << l.msg();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(limit, 1.7);
}

// The loan's first accrual days become the days of the period (the used
// days of the fraction); an explicit 0 (kept as 1e-20) means no days, as
// does the first loan-period index at the work set-up.
TEST(LoanStepCallback, FirstAccrualDaysOverride)
{
    LoanCall l;
    ASSERT_NE(l.c, nullptr);
    l.w.w_wala = 5;
    const struct Row {
        const char *what;
        int mode, per;
        double days1, days6;
        double expect;
    } rows[] = {
        {"by age: age 6 reads entry 6", 1, 1, 0, 17, 17},
        {"by loan period: entry 1", 3, 1, 1e-20, 0, 1e-20},
        {"by loan period at the set-up: no days", 3, 0, 31, 0, 1e-20},
        {"nothing given: regular days", 0, 1, 0, 0, 30},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        l.attr = LOANATTR{};
        l.attr.loanattr_accrual_mode = (unsigned char)r.mode;
        l.attr.loanattr_accrual_days[1] = r.days1;
        l.attr.loanattr_accrual_days[6] = r.days6;
        l.w.w_per = (int16_t)r.per;
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_RATE_FRAC), 0) << l.msg();
        EXPECT_EQ(l.w.w_accr_frac, r.expect);
        EXPECT_NEAR(l.w.w_grossrate_frac, 0.005 * r.expect / 30.0, 1e-15);
    }
}

// ACTUAL360 with accrual day 30: 31 days to 30 April (1 of March after the
// 30th, 30 of April), 30 days to 30 March (February gives nothing).
TEST(LoanStepCallback, DayCountedGrossFraction)
{
    LoanCall l;
    ASSERT_NE(l.c, nullptr);
    CMO *c = l.c;
    const int32_t coll_day = c->cmo_coll_day;
    c->cmo_coll_day = 30;
    DAYCOUNT a360{};
    a360.daycount_method = DAYCOUNT_ACTUAL360;
    l.serv.cmpiserv_daycountp = &a360;
    l.attr.loanattr_pay_day = 30;
    l.w.w_per = 3;
    for (const auto &[date, days] : {std::pair<long, double>{20200430, 31}, {20200330, 30}}) {
        SCOPED_TRACE(date);
        l.w.w_per_date = date;
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_RATE_FRAC), 0) << l.msg();
        EXPECT_EQ(l.w.w_accr_frac, days);
        EXPECT_NEAR(l.w.w_grossrate_frac, 0.005 * days / 30.0, 1e-15);
    }
    c->cmo_coll_day = coll_day;
}

// A term loan paying on the 1st whose final payment is due on 15 May 2020
// (ACTUAL360, the deal paying on the 1st): its last period, by maturity or
// by balloon, runs from 1 April to 15 April, 14 days; the other periods,
// a final date on the pay day and other loans accrue the regular 30 days
// of April; first accrual days given for the period win.
TEST(LoanStepCallback, TermLoanLastPeriodAccruesToItsFinalDay)
{
    const struct Row {
        const char *what;
        int category, per, remterm, balloon;
        long final_date;
        double given;
        double expect;
    } rows[] = {
        {"maturity period", PI_CATEGORY_TERMLOAN, 12, 12, 0, 20200515, 0, 14},
        {"balloon period", PI_CATEGORY_TERMLOAN, 12, 100, 12, 20200515, 0, 14},
        {"an earlier period", PI_CATEGORY_TERMLOAN, 11, 12, 0, 20200515, 0, 30},
        {"final date on the pay day", PI_CATEGORY_TERMLOAN, 12, 12, 0, 20200501, 0, 30},
        {"no final date", PI_CATEGORY_TERMLOAN, 12, 12, 0, 0, 0, 30},
        {"another kind of loan", PI_CATEGORY_LOAN, 12, 12, 0, 20200515, 0, 30},
        {"first accrual days given", PI_CATEGORY_TERMLOAN, 12, 12, 0, 20200515, 17, 17},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        LoanCall l;
        ASSERT_NE(l.c, nullptr);
        CMO *c = l.c;
        c->cmo_coll_day = 1;
        DAYCOUNT a360{};
        a360.daycount_method = DAYCOUNT_ACTUAL360;
        l.serv.cmpiserv_daycountp = &a360;
        l.serv.cmpiserv_maturity_date = r.final_date;
        l.attr.loanattr_pay_day = 1;
        if (r.given != 0) {
            l.attr.loanattr_accrual_mode = 3;
            l.attr.loanattr_accrual_days[12] = r.given;
        }
        const unsigned char category_was = l.pip->pi_category;
        l.pip->pi_category = (unsigned char)r.category;
        l.w.w_per = (int16_t)r.per;
        l.w.w_remterm = (int16_t)r.remterm;
        l.w.w_balloon_per = (int16_t)r.balloon;
        l.w.w_per_date = 20200501;
        EXPECT_EQ(l.step(USER_1PER_FCN_CURPER_RATE_FRAC), 0) << l.msg();
        EXPECT_EQ(l.w.w_accr_frac, r.expect);
        EXPECT_NEAR(l.w.w_grossrate_frac, 0.005 * r.expect / 30.0, 1e-15);
        l.pip->pi_category = category_was;
    }
}

TEST(LoanStepCallback, RateModifications)
{
    const struct Row {
        const char *what;
        double coupon, reset;
        WAD_RATEMOD mod;
        double expect;
        unsigned char flags;
    } rows[] = {
        // A cut of 3.0 on 2.0 stops at 0, not -1.0.
        {"cut beyond the coupon", 2.0, 0, {nullptr, 0, 0, 3.0}, 0.0, 0x1},
        {"no cut of a negative coupon", -0.5, 0, {nullptr, 0, 0, 3.0}, -0.5, 0x0},
        {"plain cut", 5.0, 0, {nullptr, 0, 0, 1.5}, 3.5, 0x1},
        {"multiplier capped at 1", 5.0, 0, {nullptr, 0, 1, 1.5}, 0.0, 0x1},
        {"set, floored at 0", 5.0, 0, {nullptr, 0, 2, -2.0}, 0.0, 0x1},
        {"cap", 5.0, 0, {nullptr, 0, 3, 4.25}, 4.25, 0x1},
        {"skipped entry", 5.0, 0, {nullptr, 0, 0, -999}, 5.0, 0x0},
        // A reset at the first entry that nothing follows: bits 1, 2 and 4.
        {"reset to the reset coupon", 5.0, 6.5, {nullptr, 0, 0, -998}, 6.5, 0x7},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        MB_WORK w{};
        WAD wad{};
        WAD_RATEMOD mod = r.mod;
        w.w_grossrate = r.coupon;
        w.w_ratemod_reset_gross = r.reset;
        wad.wad_ratemods = &mod;
        cm_apply_wad_ratemods(&w, &wad);
        EXPECT_DOUBLE_EQ(w.w_grossrate, r.expect);
        EXPECT_DOUBLE_EQ(wad.wad_rate_cut, r.coupon - r.expect);
        EXPECT_EQ(wad.wad_ratemod_flags, r.flags);
    }
}

// A loan with arrearage may recover over at most 60 months.
TEST(LoanStepCallback, ArrearageRecoveryLag)
{
    LoanCall l;
    ASSERT_NE(l.c, nullptr);
    PI_ARREARAGE arrears{};
    l.serv.cmpiserv_arrearagep = &arrears;
    l.w.w_def_type = 1;
    l.w.w_recov_lag = 60;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    // Exactly 60 is accepted: 61 recovery slots, slot 0 the newest.
    const ARREARAGE *a = l.w.w_wadp ? l.w.w_wadp->wad_arrearsp : nullptr;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->arr_lag, 60);
    for (int i = 0; i <= 60; i++) EXPECT_NE(a->arr_buckets[i], nullptr) << i;
    l.w.w_recov_lag = 61;
    EXPECT_NE(l.step(USER_1PER_FCN_LOAN_INIT), 0);
    EXPECT_EQ(l.msg().rfind("For deal TEST1 recovery lag may not exceed 60 months on assets with arrearage", 0), 0u)
        << l.msg();
    l.clear();
}

// The host's hook runs at trap depth 0; -999999 asks for the speed to be
// converted (type 'F'), -999998 is taken as the monthly rate itself.
double g_hook_smm = 0;
int g_hook_depth = -1;
void test_hook(void *, POOL_INFO *, MB_WORK *wp)
{
    wp->w_smm = g_hook_smm;
    g_hook_depth = cm_cmoerrp(static_cast<CMO *>(wp->w_user_arg1))->cmoerr_trap_depth;
}

TEST(LoanStepCallback, HostGovernedSpeeds)
{
    LoanCall l;
    ASSERT_NE(l.c, nullptr);
    CMO *c = l.c;
    EXPECT_NE(l.step(USER_1PER_FCN_GOVERN_LOANCF), 0);
    EXPECT_EQ(l.msg().rfind("CM_MB_USER_1PER_FCN: Null cmo_opinfo_govern_loancf_fcn", 0), 0u) << l.msg();
    l.clear();
    c->cmo_opinfo_govern_loancf_fcn = reinterpret_cast<void *>(&test_hook);
    l.w.w_user_arg1 = c;
    l.w.w_per = 2;
    const struct Row {
        double smm;
        unsigned char type;
        double expect;
    } rows[] = {{-999999.0, 'F', 0.005143012831822946}, {-999998.0, 2, -999998.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.smm);
        l.w.w_prep_type = 2; // CPR 6
        l.w.w_prep_speed = 6;
        g_hook_smm = r.smm;
        g_hook_depth = -1;
        ASSERT_EQ(l.step(USER_1PER_FCN_GOVERN_LOANCF), 0) << l.msg();
        EXPECT_EQ(g_hook_depth, 0);
        EXPECT_EQ(l.w.w_prep_type, r.type);
        EXPECT_NEAR(l.w.w_smm, r.expect, 1e-15);
    }
    c->cmo_opinfo_govern_loancf_fcn = nullptr;
}

// A pool whose group number names no group: the collection raises the
// group error; in the quiet (negative) error level the error returns and
// the loan's amounts for that group are skipped instead of being written
// through a missing group.
TEST(LoanStepCallback, CollectionWithoutTheLoansGroup)
{
    LoanCall l;
    ASSERT_NE(l.c, nullptr);
    CMO *c = l.c;
    const int32_t groupno = l.pip->pi_groupno;
    const int level = cm_cmoerrp(c)->cmoerr_errchk_level;
    l.pip->pi_groupno = c->cmo_max_groupno + 5;
    l.w.w_per = 1;
    l.w.w_fee_per = 1;
    l.w.w_fee_pct = 1.0;
    l.w.w_fee_amt = 10.0;
    double v[8] = {};
    l.mb.mb_vinterest = l.mb.mb_vcashflow = l.mb.mb_vbalance = l.mb.mb_vprincipal = v;
    unsigned char finish[MB_STEPDATA_SIZE] = {};
    EXPECT_NE(l.step(USER_1PER_FCN_CURPER_COLLECT, finish), 0);
    l.clear();
    cm_cmoerrp(c)->cmoerr_errchk_level = -1;
    EXPECT_EQ(l.step(USER_1PER_FCN_CURPER_COLLECT, finish), 0) << l.msg();
    cm_cmoerrp(c)->cmoerr_errchk_level = level;
    l.pip->pi_groupno = groupno;
    l.mb.mb_vinterest = l.mb.mb_vcashflow = l.mb.mb_vbalance = l.mb.mb_vprincipal = nullptr;
}

// The loan's curtailment (ADDL_BALRED) and additional payment (ADDL_PMT):
// the set-up asks for their steps; the curtailment is scaled by the loan's
// share and kept within the balance left after scheduled principal (none
// when that is negative); the additional payment is scaled too.
TEST(LoanStepCallback, CurtailmentAndAdditionalPayment)
{
    LoanCall l;
    ASSERT_NE(l.c, nullptr);
    CMO *c = l.c;
    EXPR curtail = nullptr, addl = nullptr, neg = nullptr;
    ASSERT_EQ(run_trapped(c, [&] {
        curtail = cm_pars_expr_str(c, "30");
        neg = cm_pars_expr_str(c, "-10");
        addl = cm_pars_expr_str(c, "12.5");
    }), 0) << l.msg();
    l.serv.cmpiserv_expr_addl_balred = curtail;
    l.serv.cmpiserv_expr_addl_pmt = addl;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    EXPECT_EQ(l.w.w_user_steps, 0x3);
    ASSERT_NE(l.w.w_wadp, nullptr);
    WAD *wadp = l.w.w_wadp;
    l.w.w_per = 2;
    const struct Row {
        const char *what;
        EXPR e;
        double R, mult, expect;
    } rows[] = {
        {"within the balance", curtail, 100, 1, 30},
        {"capped at the balance", curtail, 20, 1, 20},
        {"nothing from a negative balance", curtail, -5, 1, 0},
        {"scaled by the loan's share", curtail, 100, 0.5, 15},
        {"a negative curtailment is not capped", neg, 5, 1, -10},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        l.serv.cmpiserv_expr_addl_balred = r.e;
        l.w.w_bal_mult = r.mult;
        wadp->wad_adj_bal = r.R;
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_CFADJ), 0) << l.msg();
        EXPECT_DOUBLE_EQ(wadp->wad_adj_bal, r.expect);
        for (double k : wadp->wad_cfadj) EXPECT_EQ(k, 0.0);
    }
    l.w.w_bal_mult = 2.0;
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_ADDL_PMT), 0) << l.msg();
    EXPECT_DOUBLE_EQ(wadp->wad_adj_int, 25.0);

    // After defaults took half the loan: the curtailment and the payment
    // halve; the curtailment stays within what may still be taken.
    wadp->wad_adj_bal = 30;
    double data[2] = {0.5, 10.0};
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_CFADJ_REDUCE, data), 0) << l.msg();
    EXPECT_DOUBLE_EQ(wadp->wad_adj_bal, 10.0);
    EXPECT_DOUBLE_EQ(wadp->wad_adj_int, 12.5);
    l.serv.cmpiserv_expr_addl_balred = nullptr;
    l.serv.cmpiserv_expr_addl_pmt = nullptr;
    for (EXPR e : {curtail, neg, addl}) free_expr_unlink(e);
}

// The loan's penalty formulas: a lockout formula not 0 locks the loan out;
// a prepayment limit of type 1 is scaled by the loan's share, one of type
// 0 is not; a yield-maintenance amount of -0.00004 is no negative amount
// to report and is scaled too.
TEST(LoanStepCallback, LockoutLimitAndYieldMaintenanceFormulas)
{
    LoanCall l;
    ASSERT_NE(l.c, nullptr);
    CMO *c = l.c;
    YM ym{};
    void *const ym_was = l.pip->pi_ymp;
    l.pip->pi_ymp = &ym;
    EXPR one = nullptr, zero = nullptr, limit = nullptr, small = nullptr;
    ASSERT_EQ(run_trapped(c, [&] {
        one = cm_pars_expr_str(c, "1");
        zero = cm_pars_expr_str(c, "0");
        limit = cm_pars_expr_str(c, "250");
        small = cm_pars_expr_str(c, "-0.00004");
    }), 0) << l.msg();
    l.w.w_bal_mult = 0.5;
    int result = -1;
    ym.ym_expr_lockout_when = one;
    ASSERT_EQ(l.step(USER_1PER_FCN_PREPAY_LOCKOUT, nullptr, &result), 0) << l.msg();
    EXPECT_EQ(result, 1);
    ym.ym_expr_lockout_when = zero;
    ASSERT_EQ(l.step(USER_1PER_FCN_PREPAY_LOCKOUT, nullptr, &result), 0) << l.msg();
    EXPECT_EQ(result, 0);
    ym.ym_expr_limit[0] = ym.ym_expr_limit[1] = limit;
    for (const auto &[type, expect] : {std::pair<double, double>{0.0, 250.0}, {1.0, 125.0}}) {
        double io = type;
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_PREPAY_LIMIT, &io, &result), 0) << l.msg();
        EXPECT_EQ(result, 1);
        EXPECT_DOUBLE_EQ(io, expect);
    }
    ym.ym_expr_formula = small;
    const int level = cm_cmoerrp(c)->cmoerr_errchk_level;
    cm_cmoerrp(c)->cmoerr_errchk_level = 12;
    double out = 0;
    ASSERT_EQ(l.step(USER_1PER_FCN_PREPAYPENALTY_YM, &out), 0) << l.msg();
    EXPECT_DOUBLE_EQ(out, -0.00002);
    cm_cmoerrp(c)->cmoerr_errchk_level = level;
    l.pip->pi_ymp = ym_was;
    for (EXPR e : {one, zero, limit, small}) free_expr_unlink(e);
}

// A payment reset takes the payment-change cap from the payment-cap
// formula (in percent) of the servicing record in force: the pool's, or,
// with ARM stages, the record of the stage whose start is the last one not
// after age + period. A record without the formula, and a stage without a
// record, leave the loan's cap as it was.
TEST(LoanStepCallback, PaymentResetTakesTheCapOfTheRecordInForce)
{
    LoanCall l;
    ASSERT_NE(l.c, nullptr);
    CMO *c = l.c;
    EXPR pool_cap = nullptr, early = nullptr, late = nullptr;
    ASSERT_EQ(run_trapped(c, [&] {
        pool_cap = cm_pars_expr_str(c, "7.5");
        early = cm_pars_expr_str(c, "5");
        late = cm_pars_expr_str(c, "12.5");
    }), 0) << l.msg();
    l.w.w_pay_cap = 0.02;
    ASSERT_EQ(l.step(USER_1PER_FCN_ARM_PMT_RESET), 0) << l.msg();
    EXPECT_DOUBLE_EQ(l.w.w_pay_cap, 0.02);
    l.serv.cmpiserv_expr_pmtcap = pool_cap;
    ASSERT_EQ(l.step(USER_1PER_FCN_ARM_PMT_RESET), 0) << l.msg();
    EXPECT_DOUBLE_EQ(l.w.w_pay_cap, 0.075);

    CMO_PISERV_INFO s1{}, s2{};
    s1.cmpiserv_expr_pmtcap = early;
    s2.cmpiserv_expr_pmtcap = late;
    PI_ARM a1{}, a2{}, a3{};
    a1.arm_start_month = 0;
    a1.arm_servp = &s1;
    a1.arm_next = &a2;
    a2.arm_start_month = 36;
    a2.arm_servp = &s2;
    a2.arm_next = &a3;
    a3.arm_start_month = 60;
    PI_ARM *const arm_was = l.pip->pi_armp;
    l.pip->pi_armp = &a1;
    l.w.w_wala = 30;
    const struct {
        int per;
        double cap;
    } rows[] = {{5, 0.05}, {6, 0.125}, {29, 0.125}, {30, 0.02}}; // age + period 35, 36, 59, 60
    for (const auto &r : rows) {
        SCOPED_TRACE(r.per);
        l.w.w_pay_cap = 0.02;
        l.w.w_per = r.per;
        ASSERT_EQ(l.step(USER_1PER_FCN_ARM_PMT_RESET), 0) << l.msg();
        EXPECT_DOUBLE_EQ(l.w.w_pay_cap, r.cap);
    }
    l.pip->pi_armp = arm_was;
    l.serv.cmpiserv_expr_pmtcap = nullptr;
    for (EXPR e : {pool_cap, early, late}) free_expr_unlink(e);
}

// The terms of a period give the loan's special-servicing interest
// fraction from its own rate record: 1.2 / 1200 over a 30-day month.
TEST(LoanStepCallback, SpecialServicingFraction)
{
    LoanCall l;
    ASSERT_NE(l.c, nullptr);
    INTRATE rate{};
    rate.intrate_rate = 1.2;
    l.serv.cmpiserv_special_servfeep = &rate;
    l.w.w_per = 3;
    l.w.w_servrate = 0.5;
    unsigned char finish[MB_STEPDATA_SIZE] = {};
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_TERMS, finish), 0) << l.msg();
    EXPECT_NEAR(l.w.w_addl_fee_frac, 0.001, 1e-15);
    EXPECT_NEAR(l.w.w_servrate_frac, 0.5 / 1200.0, 1e-15);
    EXPECT_NEAR(l.w.w_grossrate_frac, 0.005, 1e-15);
    l.serv.cmpiserv_special_servfeep = nullptr;
}

// A non-performing loan: the set-up takes its state from the cure
// assumption; in the period's collection a non-performing loan holds back
// its interest and principal (the interest accrues on the unpaid
// balance), a cured one pays back what it held.
TEST(LoanStepCallback, NonPerformingLoans)
{
    LoanCall l;
    ASSERT_NE(l.c, nullptr);
    CFASSUM &cfa = l.d.h->qelm_cfassum;
    const int cure_was = cfa.cfa_cure_non_performing;
    l.serv.cmpiserv_nonperf_type = 1;
    for (const auto &[cure, state] : {std::pair<int, int>{0, 1}, {1, 2}, {2, 4}, {7, 1}}) {
        SCOPED_TRACE(cure);
        cfa.cfa_cure_non_performing = cure;
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
        EXPECT_EQ(l.w.w_nonperf, state);
    }
    cfa.cfa_cure_non_performing = cure_was;

    double interest[4] = {0, 500, 0, 0}, cash[4] = {0, 1500, 0, 0}, prin[4] = {0, 1000, 0, 0},
           bal[4] = {100000, 100000, 0, 0};
    l.mb.mb_vinterest = interest;
    l.mb.mb_vcashflow = cash;
    l.mb.mb_vprincipal = prin;
    l.mb.mb_vbalance = bal;
    l.w.w_per = 1;
    l.w.w_nonperf = 1;
    l.w.w_unpaid_int_bal = 0;
    unsigned char finish[MB_STEPDATA_SIZE] = {};
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_COLLECT, finish), 0) << l.msg();
    EXPECT_EQ(interest[1], 0.0);
    EXPECT_EQ(prin[1], 0.0);
    EXPECT_EQ(cash[1], 0.0);
    EXPECT_EQ(l.w.w_unpaid_int_bal, 500.0);
    // Cured in period 2: 500 x (1 + 400 / 100000) = 502 paid with the
    // period's own 400.
    l.w.w_per = 2;
    l.w.w_nonperf = 3;
    interest[2] = 400;
    cash[2] = 1400;
    l.w.w_wadp->wad_bal = 100000;
    ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_COLLECT, finish), 0) << l.msg();
    EXPECT_EQ(l.w.w_nonperf, 2);
    EXPECT_DOUBLE_EQ(interest[2], 902.0);
    EXPECT_DOUBLE_EQ(cash[2], 1902.0);
    EXPECT_EQ(l.w.w_unpaid_int_bal, 0.0);
    l.mb.mb_vinterest = l.mb.mb_vcashflow = l.mb.mb_vprincipal = l.mb.mb_vbalance = nullptr;
}

// The host's delinquency rates put the loan's delinquent balance into its
// group: 2 % of 100000 with no pipeline in period 1; the last rate serves
// later periods; a rate of 0 adds nothing.
TEST(LoanStepCallback, DelinquentBalanceIntoTheGroup)
{
    LoanCall l;
    ASSERT_NE(l.c, nullptr);
    CMO *c = l.c;
    GROUP *gp = c->cmo_vgroupp[l.pip->pi_groupno];
    ASSERT_NE(gp, nullptr);
    double vdelinq[8] = {}, rates[3] = {0, 2.0, 0.5}, interest[8] = {}, cash[8] = {}, prin[8] = {}, bal[8] = {};
    double *const vdelinq_was = gp->group_vdelinq;
    double *const rates_was = c->cmo_vdelinq_rates;
    const int32_t n_was = c->cmo_n_delinq_rates;
    gp->group_vdelinq = vdelinq;
    c->cmo_vdelinq_rates = rates;
    c->cmo_n_delinq_rates = 2;
    l.mb.mb_vinterest = interest;
    l.mb.mb_vcashflow = cash;
    l.mb.mb_vprincipal = prin;
    l.mb.mb_vbalance = bal;
    l.w.w_bal = 100000;
    unsigned char finish[MB_STEPDATA_SIZE] = {};
    for (int p = 1; p <= 3; p++) {
        l.w.w_per = (int16_t)p;
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_COLLECT, finish), 0) << l.msg();
    }
    EXPECT_DOUBLE_EQ(vdelinq[1], 2000.0);
    EXPECT_DOUBLE_EQ(vdelinq[2], 500.0);
    EXPECT_DOUBLE_EQ(vdelinq[3], 500.0);
    gp->group_vdelinq = vdelinq_was;
    c->cmo_vdelinq_rates = rates_was;
    c->cmo_n_delinq_rates = n_was;
    l.mb.mb_vinterest = l.mb.mb_vcashflow = l.mb.mb_vprincipal = l.mb.mb_vbalance = nullptr;
}

// The run's interest reduction at the close of a period: a cut of 1 on a
// loan at gross 6, servicing 0.5 takes 1 / 5.5 of the period's interest
// of 55 (10) out of the interest and the cash flow into the group's
// reduction; the coupon vectors show the cut coupon, never below minus the
// servicing rate (a cut of 5.5 leaves 0.25 - 5.5 floored at -0.5).
TEST(LoanStepCallback, InterestReductionIntoTheGroup)
{
    LoanCall l;
    ASSERT_NE(l.c, nullptr);
    CMO *c = l.c;
    GROUP *gp = c->cmo_vgroupp[l.pip->pi_groupno];
    ASSERT_NE(gp, nullptr);
    CFASSUM &cfa = l.d.h->qelm_cfassum;
    double rates[3] = {0, 1.0, 9.0};
    cfa.cfa_int_reduce_nrate = 2;
    cfa.cfa_int_reduce_vrate = rates;
    double reduction[4] = {}, interest[4] = {0, 55, 55, 0}, cash[4] = {0, 155, 155, 0}, coupon[4] = {0, 5.5, 0.25, 0},
           raw[4] = {0, 5.5, 5.5, 0};
    double *const reduction_was = gp->group_vint_reduction;
    gp->group_vint_reduction = reduction;
    l.mb.mb_vinterest = interest;
    l.mb.mb_vcashflow = cash;
    l.mb.mb_vcoupon = coupon;
    l.mb.mb_vraw_coupon = raw;
    l.w.w_grossrate = 6.0;
    l.w.w_servrate = 0.5;
    l.w.w_grossrate_frac = 6.0 / 1200.0;
    l.w.w_servrate_frac = 0.5 / 1200.0;
    l.w.w_rate_vects = 1;
    ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
    unsigned char finish[MB_STEPDATA_SIZE] = {};
    for (int p = 1; p <= 2; p++) {
        l.w.w_per = (int16_t)p;
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_COLLECT, finish), 0) << l.msg();
    }
    EXPECT_DOUBLE_EQ(interest[1], 45.0);
    EXPECT_DOUBLE_EQ(cash[1], 145.0);
    EXPECT_DOUBLE_EQ(reduction[1], 10.0);
    EXPECT_DOUBLE_EQ(coupon[1], 4.5);
    EXPECT_DOUBLE_EQ(raw[1], 4.5);
    // Period 2: 9 cut to the net coupon 5.5, the whole interest.
    EXPECT_DOUBLE_EQ(l.w.w_wadp->wad_int_reduce_rate, 5.5);
    EXPECT_DOUBLE_EQ(interest[2], 0.0);
    EXPECT_DOUBLE_EQ(cash[2], 100.0);
    EXPECT_DOUBLE_EQ(reduction[2], 55.0);
    EXPECT_DOUBLE_EQ(coupon[2], -0.5);
    EXPECT_DOUBLE_EQ(raw[2], 0.0);
    gp->group_vint_reduction = reduction_was;
    cfa.cfa_int_reduce_nrate = 0;
    cfa.cfa_int_reduce_vrate = nullptr;
    l.mb.mb_vinterest = l.mb.mb_vcashflow = l.mb.mb_vcoupon = l.mb.mb_vraw_coupon = nullptr;
}

// A deal that starts collecting pending forbearance after its groups have
// their vectors: the set-up keeps its shortcut and gives the group no
// pending-forbearance vector, so the loan's collection makes it, writes
// the loan's amount at its own period, the clean-up of a period clears that
// entry, and the vector goes with the deal (nothing left outstanding).
TEST(LoanStepCallback, PendingForbearanceVectorMadeOnFirstUse)
{
    testsupport::CountdownAlloc alloc;
    {
        LoanCall l;
        ASSERT_NE(l.c, nullptr);
        CMO *c = l.c;
        GROUP *gp = c->cmo_vgroupp[l.pip->pi_groupno];
        ASSERT_NE(gp, nullptr);
        c->cmo_coll_forb_newdef_switch = 1;
        ASSERT_EQ(run_trapped(c, [&] { cm_setup_group_vects(c, gp); }), 0) << l.msg();
        ASSERT_EQ(gp->group_vpend_forb, nullptr);

        double interest[8] = {}, cash[8] = {}, prin[8] = {}, bal[8] = {};
        l.mb.mb_vinterest = interest;
        l.mb.mb_vcashflow = cash;
        l.mb.mb_vprincipal = prin;
        l.mb.mb_vbalance = bal;
        WAD *wadp = cm_alloc_wadp(c, &l.w);
        ASSERT_NE(wadp, nullptr);
        l.w.w_forb_has_b = 1;
        const double amounts[] = {250.0, 100.0};
        unsigned char finish[MB_STEPDATA_SIZE] = {};
        for (int p = 1; p <= 2; p++) {
            l.w.w_per = (int16_t)p;
            wadp->wad_forb_b_def = amounts[p - 1];
            ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_COLLECT, finish), 0) << l.msg();
        }
        // A loan without the second forborne part adds nothing.
        l.w.w_forb_has_b = 0;
        l.w.w_per = 3;
        wadp->wad_forb_b_def = 75.0;
        ASSERT_EQ(l.step(USER_1PER_FCN_CURPER_COLLECT, finish), 0) << l.msg();
        ASSERT_NE(gp->group_vpend_forb, nullptr);
        const double *v = gp->group_vpend_forb;
        EXPECT_EQ(v[0], 0.0);
        EXPECT_EQ(v[1], 250.0);
        EXPECT_EQ(v[2], 100.0);
        EXPECT_EQ(v[3], 0.0);
        cm_cleanup_grp_1per(c, gp, 1, 0);
        EXPECT_EQ(v[1], 0.0);
        EXPECT_EQ(v[2], 100.0);
        l.mb.mb_vinterest = l.mb.mb_vcashflow = l.mb.mb_vprincipal = l.mb.mb_vbalance = nullptr;
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

// ---- Balloon extensions ----

// The run's two extensions: 12 months of 60 percent with a 0.5 step-up and
// a fee of 1 percent, then 6 months interest only.
struct BalloonLoan : LoanCall {
    BalloonLoan()
    {
        if (!c) return;
        c->cmo_balloonext_nmonths_max = 24;
        c->cmo_n_balloon_extensions = 2;
        BALLOONEXT *e = d.h->qelm_cfassum.cfa_vballoon_extensions;
        e[0] = BALLOONEXT{12, 99, 60.0, 0.5, 1.0, 0, -1, 0};
        e[1] = BALLOONEXT{6, 2, 100.0, 0.0, 0.0, 1, -1, 0};
        w.w_balloon_per = 10;
        w.w_per = 10;
        w.w_max_per = 360;
        w.w_remterm = 10;
        w.w_bal = 1000.0;
        w.w_pay_type = 1;
    }
};

// The months of the first extension at the set-up; a balloon already
// passed takes the months left of the matured cycle: with 6 months and
// the anchor, 10003 is 4 months past (3 left) and 9990 is 9 months before
// the balloon's age base, -9 + 2 * 6 = 3, minus 1.
TEST(LoanStepCallback, BalloonExtensionMonthsAtSetUp)
{
    const struct Row {
        const char *what;
        int past, matured, anchor;
        int expect;
    } rows[] = {
        {"not passed", 0, 6, 1, 12},       {"passed, no matured cycle", 10003, -1, 1, 12},
        {"passed, anchored", 10003, 6, 1, 3}, {"passed before the base", 9990, 6, 1, 2},
        {"passed, not anchored", 10003, 6, 0, 5}, {"passed, matured months 0", 10003, 0, 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        BalloonLoan l;
        ASSERT_NE(l.c, nullptr);
        BALLOONEXT &e = l.d.h->qelm_cfassum.cfa_vballoon_extensions[0];
        e.balloonext_matured_nmonths = r.matured;
        e.balloonext_matured_anchor = r.anchor;
        l.w.w_per = 0;
        l.w.w_balloon_past = (int16_t)r.past;
        l.w.w_balloonext_done = 7;
        ASSERT_EQ(l.step(USER_1PER_FCN_LOAN_INIT), 0) << l.msg();
        EXPECT_EQ(l.w.w_balloonext_nmonths, r.expect);
        EXPECT_EQ(l.w.w_balloonext_done, 0);
    }
}

// The balloon period asks for the extended share: 60 percent of the
// extension in force, unless the run allows no extension months, all
// extensions are used, the loan is defeased, it is not the balloon period,
// or no months are asked for.
TEST(LoanStepCallback, BalloonExtensionShare)
{
    const struct Row {
        const char *what;
        int max_months, used, per, months;
        bool defeased;
        int result;
        double share;
    } rows[] = {
        {"extended", 24, 0, 10, 12, false, 1, 0.6},      {"no months allowed", 0, 0, 10, 12, false, 0, 0},
        {"all used", 24, 2, 10, 12, false, 0, 0},       {"defeased", 24, 0, 10, 12, true, 0, 0},
        {"not the balloon period", 24, 0, 9, 12, false, 0, 0}, {"no months asked", 24, 0, 10, 0, false, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        BalloonLoan l;
        ASSERT_NE(l.c, nullptr);
        l.c->cmo_balloonext_nmonths_max = r.max_months;
        l.w.w_n_balloonext = (unsigned char)r.used;
        l.w.w_per = (int16_t)r.per;
        l.w.w_balloonext_nmonths = (int16_t)r.months;
        if (r.defeased) l.serv.cmpiserv_flags |= PISERV_DEFAULT_LOCKOUT_LOANDATA;
        double share = -1;
        int result = -1;
        ASSERT_EQ(l.step(USER_1PER_FCN_BALLOON_EXTEND_FRAC, &share, &result), 0) << l.msg();
        EXPECT_EQ(result, r.result);
        EXPECT_NEAR(share, r.share, 1e-15);
    }
}

// Moving the balloon out: the months (never past the loan's last period),
// the fee, the coupon step-up with the life cap, the amortisation of the
// extension, the term and the next extension of the list.
TEST(LoanStepCallback, BalloonExtensionMovesTheBalloon)
{
    {
        SCOPED_TRACE("12 months asked, 5 left to the last period");
        BalloonLoan l;
        ASSERT_NE(l.c, nullptr);
        l.w.w_max_per = 15;
        l.w.w_balloonext_nmonths = 12;
        l.w.w_arm_life_cap = 9.0;
        l.w.w_curpmt = -1;
        ASSERT_EQ(l.step(USER_1PER_FCN_BALLOON_EXTEND), 0) << l.msg();
        EXPECT_EQ(l.w.w_balloon_per, 15);
        EXPECT_EQ(l.w.w_balloonext_done, 5);
        EXPECT_EQ(l.w.w_remterm, 15);
        EXPECT_EQ(l.w.w_fee_per, 10);
        EXPECT_EQ(l.w.w_fee_pct, 1.0);
        EXPECT_EQ(l.w.w_fee_timing, 0);
        EXPECT_EQ(l.w.w_grossrate, 6.5);
        EXPECT_EQ(l.w.w_arm_life_cap, 9.5);
        EXPECT_EQ(l.w.w_arm_life_floor, 0.0);
        EXPECT_NE(l.w.w_curpmt, -1.0); // the step-up recomputes the payment
        EXPECT_EQ(l.w.w_n_balloonext, 1);
        EXPECT_EQ(l.w.w_balloonext_nmonths, 6); // the second extension is next
    }
    const struct Row {
        const char *what;
        int amort, pay_type, start_age;
        bool repay;
        int expect_pay_type, expect_start_age;
        double expect_remterm_frac;
    } rows[] = {
        {"keeps the amortisation", 99, 1, 0, false, 1, 0, 22},
        {"keeps a type-2 payment", 99, 2, 0, false, 2, 0, 0},
        {"interest only before: recomputed", 99, 1, 9999, true, 1, 9999, 0},
        {"becomes interest only", 2, 1, 0, true, 1, 9999, 0},
        {"amortises from now", 4, 1, 9999, true, 13, 15, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        BalloonLoan l;
        ASSERT_NE(l.c, nullptr);
        BALLOONEXT &e = l.d.h->qelm_cfassum.cfa_vballoon_extensions[0];
        e.balloonext_amort_type = r.amort;
        e.balloonext_coupon_stepup = 0;
        l.w.w_wala = 5;
        l.w.w_remterm = 10;
        l.w.w_balloonext_nmonths = 12;
        l.w.w_pay_type = (unsigned char)r.pay_type;
        l.w.w_amort_start_age = (int16_t)r.start_age;
        l.w.w_curpmt = -1;
        ASSERT_EQ(l.step(USER_1PER_FCN_BALLOON_EXTEND), 0) << l.msg();
        EXPECT_EQ(l.w.w_balloon_per, 22);
        EXPECT_EQ(l.w.w_remterm, 22);
        EXPECT_EQ(l.w.w_grossrate, 6.0);
        EXPECT_EQ(l.w.w_curpmt != -1.0, r.repay);
        EXPECT_EQ(l.w.w_pay_type, r.expect_pay_type);
        EXPECT_EQ(l.w.w_amort_start_age, r.expect_start_age);
        // 10 months of the term when the extension started, raised to the
        // new balloon.
        EXPECT_EQ(l.w.w_remterm_frac, r.expect_remterm_frac);
    }
    {
        SCOPED_TRACE("a bad amortisation type");
        BalloonLoan l;
        ASSERT_NE(l.c, nullptr);
        l.d.h->qelm_cfassum.cfa_vballoon_extensions[0].balloonext_amort_type = 5;
        l.w.w_balloonext_nmonths = 12;
        EXPECT_NE(l.step(USER_1PER_FCN_BALLOON_EXTEND), 0);
        EXPECT_EQ(l.msg().rfind("CM_MB_USER_1PER_FCN: Balloon extension amort bad", 0), 0u) << l.msg();
        EXPECT_NE(l.msg().find("5"), std::string::npos) << l.msg();
    }
    {
        SCOPED_TRACE("beyond the run's extension months");
        BalloonLoan l;
        ASSERT_NE(l.c, nullptr);
        l.w.w_balloonext_done = 20;
        l.w.w_balloonext_nmonths = 12;
        EXPECT_NE(l.step(USER_1PER_FCN_BALLOON_EXTEND), 0);
        EXPECT_NE(l.msg().find("total #months of balloon extension=32 exceeds qelm_balloonext_nmonths_max=24"),
                  std::string::npos)
            << l.msg();
        EXPECT_EQ(l.w.w_balloon_per, 10);
    }
}

} // namespace
