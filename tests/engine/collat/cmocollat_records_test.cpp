// The pool keywords that write sub-records and formulas: STEPUP, ROUNDING,
// the servicing-record formulas, PIK, DEFERINT, ARREARAGE, ACCRETED_FACTOR,
// CASH_SUBACCOUNT_FRAC, LOAN_ATTR, and DAYCOUNT of a later stage.
#include <gtest/gtest.h>

#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/lang/cmopars.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "support/symbl_check_double.h"
#include "tests/support/collat_fixture.h"

namespace {

using collattest::CollatDeal;

// Coupon 7, factor 1, original balance 100, fees 0.5 and 0.5, remaining
// term 300, second remaining term 300, original term 360 (age 60).
const std::string kLine = "M L WL 00 7 1 100 0.5 0.5 300 300 360";

bool has_message(const CollatDeal &d, const std::string &m)
{
    for (const auto &x : d.messages)
        if (x == m) return true;
    return false;
}

// Age 60: the first step not below the age is the current one; its month
// 72 gives next reset 1 - 60 + 72 = 13.
TEST(PoolRecordKeywords, StepupSetsUpTheArmRecord)
{
    CollatDeal deal;
    auto e = deal.line(kLine + " STEPUP 0.5 48 NEXTSTEP 0.75 72 NEXTSTEP 1.0 120");
    ASSERT_FALSE(e.raised) << e.msg;
    const PI_ARM *a = deal.pool(0)->pi_armp;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->arm_stepupp, nullptr);
    EXPECT_EQ(((const STEPUP_INFO *)a->arm_stepupp)->stepup_nsteps, 3);
    EXPECT_EQ(a->arm_indexno, -1);
    EXPECT_DOUBLE_EQ(a->arm_margin, 999.0);
    EXPECT_EQ(a->arm_nmos_till_reset, 13);
    EXPECT_EQ(a->arm_nmos_till_pmt_reset, 13);
    EXPECT_EQ(a->arm_resetper, 9999);
    EXPECT_EQ(a->arm_pmt_resetper, 9999);
    EXPECT_DOUBLE_EQ(a->arm_rate_ceiling, 99999.0);
    EXPECT_DOUBLE_EQ(a->arm_gross_rate, 0.75);
    EXPECT_DOUBLE_EQ(a->arm_start_gross_rate, 0.75);
    EXPECT_EQ(deal.cmop->cmo_has_stepup, 1);
}

// Every step below the age: the record goes unless the deal keeps finished
// step-ups, which then stay on the last step (1 - 60 + 48 = -11).
TEST(PoolRecordKeywords, FinishedStepupIsDroppedUnlessKept)
{
    const std::string line = kLine + " STEPUP 0.5 24 NEXTSTEP 0.75 48";
    CollatDeal drop;
    auto e = drop.line(line);
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(drop.pool(0)->pi_armp, nullptr);
    EXPECT_EQ(drop.cmop->cmo_has_stepup, 0);
    for (int keep : {1, 2}) {
        CollatDeal kept;
        kept.cmop->cmo_stepup_keep_finished = (unsigned char)keep;
        e = kept.line(line);
        ASSERT_FALSE(e.raised) << e.msg;
        const PI_ARM *a = kept.pool(0)->pi_armp;
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->arm_nmos_till_reset, -11);
        EXPECT_DOUBLE_EQ(a->arm_gross_rate, 0.75);
    }
}

TEST(PoolRecordKeywords, RoundingRulesKeepTheirOrder)
{
    CollatDeal deal;
    auto e = deal.line(kLine + " STEPUP 0.5 72 ROUNDING (NETRATE, CEIL, 0.125) ROUNDING (INDEX,ROUND,0.01)");
    ASSERT_FALSE(e.raised) << e.msg;
    const PI_ARM *a = deal.pool(0)->pi_armp;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->arm_roundrate, 4);
    const ARM_ROUNDING *r = (const ARM_ROUNDING *)a->arm_rounding_list;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->round_target, 2);
    EXPECT_EQ(r->round_method, 1);
    EXPECT_DOUBLE_EQ(r->round_to, 0.125);
    ASSERT_NE(r->round_next, nullptr);
    EXPECT_EQ(r->round_next->round_target, 1);
    EXPECT_EQ(r->round_next->round_method, 3);
    EXPECT_EQ(r->round_next->round_next, nullptr);

    CollatDeal noarm;
    e = noarm.line(kLine + " ROUNDING (NETRATE, CEIL, 0.125)");
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.msg, "For deal  loan L keyword ROUNDING only allowed after ARM");
}

TEST(PoolRecordKeywords, SubRecords)
{
    struct Row {
        const char *kw;
        const char *error; // empty: accepted
    } rows[] = {
        // The record is read; the parsed-pool check's ROLL_FROM_ISSUE
        // projection runs the loan from issue to its age with its terms;
        // an explicit amount is not projected.
        {"DEFERINT ( CURAMT ROLL_FROM_ISSUE SACTERM FULL )", ""},
        {"DEFERINT ( CURAMT 25.5 COMPOUND AMORTTRUE REPAY INSTALLMENT SACTERM 12 NEXT_REPAY_DATE 3 )", ""},
        {"DEFERINT ( CURAMT -5 )", "DEFERINT CURAMT can't be negative (-5.00)"},
        {"DEFERINT ( BOGUS 1 )", "Not a valid keyword"},
        {"ARREARAGE ( CURBAL 100 CURPMT 5 ORIG_PI 6 REMTERM 24 )", ""},
        {"ARREARAGE ( CURBAL 100 OTHER 1 )", "Not a valid keyword"},
        {"CASH_SUBACCOUNT_FRAC ( INTEREST 0.6 PRINCIPAL 0.3 )", ""},
        {"CASH_SUBACCOUNT_FRAC ( OTHER 0.6 )", "For deal  loan L incorrect CASH_SUBACCOUNT_FRAC "},
        {"PIK ( 5.5 STARTBAL 1000 )", ""},
        {"ACCRETED_FACTOR 0.9 0", "ACCRETED_BAL remterm can not be <= 0 (L)"},
        {"ACCRETED_FACTOR 0.9 24", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kw);
        CollatDeal deal;
        deal.set_level(0);
        auto e = deal.line(kLine + " " + r.kw);
        if (*r.error) {
            ASSERT_TRUE(e.raised);
            EXPECT_NE(e.msg.find(r.error), std::string::npos) << e.msg;
            continue;
        }
        ASSERT_FALSE(e.raised) << e.msg;
        const CMO_PISERV_INFO *sp = deal.pool(0)->pi_servp;
        ASSERT_NE(sp, nullptr);
        const std::string kw = r.kw;
        if (kw.rfind("DEFERINT ( CURAMT ROLL", 0) == 0) {
            const PI_DEFERINT *d = (const PI_DEFERINT *)sp->cmpiserv_deferintp;
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->deferint_kind, 2);
            EXPECT_GE(d->deferint_curamt, 0.0); /* the projection's amount replaces the -1 marker */
            EXPECT_EQ(d->deferint_sacterm, 9999);
        } else if (kw.rfind("DEFERINT", 0) == 0) {
            const PI_DEFERINT *d = (const PI_DEFERINT *)sp->cmpiserv_deferintp;
            ASSERT_NE(d, nullptr);
            EXPECT_DOUBLE_EQ(d->deferint_curamt, 25.5);
            EXPECT_EQ(d->deferint_compound, 2);
            EXPECT_EQ(d->deferint_repay, 2);
            EXPECT_EQ(d->deferint_sacterm, 12);
            EXPECT_EQ(d->deferint_next_repay, 3);
        } else if (kw.rfind("ARREARAGE", 0) == 0) {
            const PI_ARREARAGE *a = (const PI_ARREARAGE *)sp->cmpiserv_arrearagep;
            ASSERT_NE(a, nullptr);
            EXPECT_DOUBLE_EQ(a->arrear_curbal, 100.0);
            EXPECT_DOUBLE_EQ(a->arrear_curpmt, 5.0);
            EXPECT_DOUBLE_EQ(a->arrear_orig_pi, 6.0);
            EXPECT_EQ(a->arrear_remterm, 24);
            EXPECT_EQ(deal.cmop->cmo_has_arrearage, 1);
        } else if (kw.rfind("CASH_SUBACCOUNT_FRAC", 0) == 0) {
            const PI_CASH_SUBACCT *f = (const PI_CASH_SUBACCT *)sp->cmpiserv_cash_subacct;
            ASSERT_NE(f, nullptr);
            EXPECT_DOUBLE_EQ(f->subacct_int_frac, 0.6);
            EXPECT_DOUBLE_EQ(f->subacct_princ_frac, 0.3);
        } else if (kw.rfind("PIK", 0) == 0) {
            ASSERT_NE(sp->cmpiserv_pikp, nullptr);
            EXPECT_DOUBLE_EQ(sp->cmpiserv_pikp->pik_rate, 5.5);
            EXPECT_DOUBLE_EQ(sp->cmpiserv_pikp->pik_start_bal, 1000.0);
            EXPECT_TRUE(sp->cmpiserv_flags & PISERV_PIK);
            EXPECT_EQ(deal.cmop->cmo_has_pik, 1);
        } else {
            EXPECT_DOUBLE_EQ(sp->cmpiserv_accreted_factor, 0.9);
            EXPECT_EQ(sp->cmpiserv_accreted_remterm, 24);
        }
    }
}

// Zero-coupon CLN or CDO collateral of an asset-backed deal only.
TEST(PoolRecordKeywords, AccretedFactorNeedsZeroCouponCdo)
{
    CollatDeal coupon;
    coupon.set_level(1);
    coupon.collect();
    (void)coupon.line(kLine + " ACCRETED_FACTOR 0.9 24");
    EXPECT_TRUE(has_message(coupon, "ACCRETED_FACTOR can be used on zero coupon CDO collat only - (L)"));

    CollatDeal cdo;
    cdo.set_level(1);
    cdo.collect();
    cdo.cmop->cmo_category = 2;
    cdo.cmop->cmo_assetback_type = 20;
    (void)cdo.line("M L WL 00 0 1 100 0 0 300 300 360 ACCRETED_FACTOR 0.9 24");
    EXPECT_FALSE(has_message(cdo, "ACCRETED_FACTOR can be used on zero coupon CDO collat only - (L)"));
}

// The fractions of a CASH pool: a missing principal fraction is what the
// interest leaves (1 - 0.6 = 0.4); a sum above 1 is refused.
TEST(PoolRecordKeywords, CashSubaccountFractionsOfACashPool)
{
    CollatDeal deal;
    auto e = deal.line(kLine + " CATEGORY CASH CASH_SUBACCOUNT_FRAC ( INTEREST 0.6 )");
    ASSERT_FALSE(e.raised) << e.msg;
    const PI_CASH_SUBACCT *f = (const PI_CASH_SUBACCT *)deal.pool(0)->pi_servp->cmpiserv_cash_subacct;
    ASSERT_NE(f, nullptr);
    EXPECT_DOUBLE_EQ(f->subacct_princ_frac, 0.4);

    CollatDeal plain;
    e = plain.line(kLine + " CATEGORY CASH");
    ASSERT_FALSE(e.raised) << e.msg;
    f = (const PI_CASH_SUBACCT *)plain.pool(0)->pi_servp->cmpiserv_cash_subacct;
    ASSERT_NE(f, nullptr);
    EXPECT_DOUBLE_EQ(f->subacct_princ_frac, 1.0);

    CollatDeal over;
    e = over.line(kLine + " CATEGORY CASH CASH_SUBACCOUNT_FRAC ( INTEREST 0.6 PRINCIPAL 0.5 )");
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.msg, "For CASH pool L CASH_SUBACCOUNT_FRAC (INTEREST+PRINCIPAL) of 1.1000000000 exceeds 1. ");
}

// The formulas of the servicing record and their marks.
TEST(PoolRecordKeywords, ServicingFormulas)
{
    auto &answer = testsupport::symbl_check_answer();
    const auto saved = answer;
    answer.answers = true;
    answer.index_hit = 1;
    CollatDeal deal;
    auto e = deal.line(kLine + " ADDL_BALRED 100; ADDL_PMT 5; INTRATESWAP 2; DEFAULT_LOCKOUT_WHEN 1; DRAW_LOCKOUT_WHEN 0;");
    answer = saved;
    ASSERT_FALSE(e.raised) << e.msg;
    const CMO_PISERV_INFO *sp = deal.pool(0)->pi_servp;
    ASSERT_NE(sp, nullptr);
    EXPECT_NE(sp->cmpiserv_expr_addl_balred, nullptr);
    EXPECT_NE(sp->cmpiserv_expr_addl_pmt, nullptr);
    EXPECT_NE(sp->cmpiserv_expr_intrateswap, nullptr);
    EXPECT_NE(sp->cmpiserv_expr_default_lockout, nullptr);
    EXPECT_NE(sp->cmpiserv_expr_draw_lockout, nullptr);
    EXPECT_TRUE(sp->cmpiserv_flags & PISERV_HAS_FORMULAS);
    EXPECT_TRUE(sp->cmpiserv_flags & PISERV_USES_INDEX);
    EXPECT_EQ(deal.cmop->cmo_has_addl_bal_formulas, 1);
    EXPECT_EQ(deal.cmop->cmo_has_default_lockout, 1);
}

// A formula naming what the deal's list forbids is refused at level 10.
TEST(PoolRecordKeywords, LockoutFormulaReferenceCheck)
{
    static const char *const forbidden[] = {"PREPAYPENALTY", nullptr};
    auto &answer = testsupport::symbl_check_answer();
    const auto saved = answer;
    answer.answers = true;
    answer.found = "PREPAYPENALTY";
    CollatDeal deal;
    deal.set_level(10);
    deal.collect();
    deal.cmop->cmo_lockout_formula_err_list = forbidden;
    (void)deal.line(kLine + " DRAW_LOCKOUT_WHEN 1;");
    answer = saved;
    EXPECT_TRUE(has_message(
        deal, "LOAN(\"PREPAYPENALTY\") should not be referred to in DRAW_LOCKOUT_WHEN formula for loan L"));
}

TEST(PoolRecordKeywords, LoanAttrListEndsAtSemicolon)
{
    CollatDeal deal;
    auto e = deal.line(kLine + " LOAN_ATTR ; WALA 60");
    ASSERT_FALSE(e.raised) << e.msg;
    CollatDeal bad;
    e = bad.line(kLine + " LOAN_ATTR NOTANATTR 1");
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.msg, "For deal  loan L  Bad LOANATTR keyword.");
}

} // namespace

namespace {

// DAYCOUNT after NEXTARM describes that stage; the rules in force at the
// loan's age (60, inside the stage from month 13) become the pool's.
TEST(PoolRecordKeywords, DaycountOfALaterStage)
{
    CollatDeal deal;
    auto e = deal.line(kLine + " ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45 DAYCOUNT 30360 NEXTARM 13 LIBOR_1MO 2 1 12 "
                               "1 12 5 1 1 125 45 DAYCOUNT ACTUAL360");
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *p = deal.pool(0);
    ASSERT_NE(p->pi_armp, nullptr);
    ASSERT_NE(p->pi_armp->arm_next, nullptr);
    const CMO_PISERV_INFO *stage = p->pi_armp->arm_next->arm_servp;
    ASSERT_NE(stage, nullptr);
    ASSERT_NE(stage->cmpiserv_daycountp, nullptr);
    EXPECT_EQ(stage->cmpiserv_daycountp->daycount_method, DAYCOUNT_ACTUAL360);
    EXPECT_TRUE(p->pi_servp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT);
    EXPECT_EQ(p->pi_daycount_method, DAYCOUNT_ACTUAL360);
    ASSERT_NE(p->pi_servp->cmpiserv_daycountp, nullptr);
    EXPECT_EQ(p->pi_servp->cmpiserv_daycountp->daycount_method, DAYCOUNT_ACTUAL360);
}

TEST(PoolCompletionRecords, FullAddressJoinsAddressAndCity)
{
    CollatDeal deal;
    auto e = deal.line(kLine + " ADDRESS \"1 Main St\" CITY \"Springfield\"");
    ASSERT_FALSE(e.raised) << e.msg;
    ASSERT_NE(deal.pool(0)->pi_loanattrp, nullptr);
    ASSERT_NE(deal.pool(0)->pi_loanattrp->loanattr_address, nullptr);
    EXPECT_STREQ(deal.pool(0)->pi_loanattrp->loanattr_address, "1 MAIN ST, SPRINGFIELD"); // texts are read upper-cased
}

// Age 60 inside 120 months without amortisation: in the base file CURPMT
// is the payment after the interest-only period and the current payment 0.
TEST(PoolCompletionRecords, CurpmtInsideAnInterestOnlyPeriod)
{
    CollatDeal deal;
    auto e = deal.line(kLine + " AMORT NONE FOR 120 REGULAR ; CURPMT 750");
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *p = deal.pool(0);
    ASSERT_NE(p->pi_servp, nullptr);
    ASSERT_NE(p->pi_servp->cmpiserv_amortinfop, nullptr);
    EXPECT_DOUBLE_EQ(p->pi_servp->cmpiserv_amortinfop->amort_post_io_curpmt, 750.0);
    EXPECT_EQ(p->pi_servp->cmpiserv_amortinfop->amort_post_io_in_cdi, 1);
    EXPECT_DOUBLE_EQ(p->pi_curpmt, 0.0);

    CollatDeal after;
    e = after.line(kLine + " AMORT NONE FOR 12 REGULAR ; CURPMT 750");
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_DOUBLE_EQ(after.pool(0)->pi_curpmt, 750.0);
}

} // namespace

namespace {

// A prefunded ARM whose next reset (2) falls inside the prefund period (3)
// with reset period 0 cannot move forward: the level 1 message names the
// prefund and the reset is set to 0 before the shift (0 + 3 = 3).
TEST(PoolCompletionRecords, PrefundedArmResetInsideThePrefundPeriod)
{
    CollatDeal deal;
    deal.set_level(1);
    deal.collect();
    auto e = deal.line("M L WL 00 7 1 100 0.5 0.5 PREFUND 3 355:5 355 360 ARM LIBOR_1MO 2.5 2 0 2 0 11.5 2 1 125 45");
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_TRUE(has_message(deal, "For loan L ARM reset earlier than prefund_end_per and resetper=0  for PREFUND loan "))
        << (deal.messages.empty() ? "" : deal.messages[0]);
    ASSERT_NE(deal.pool(0)->pi_armp, nullptr);
    EXPECT_EQ(deal.pool(0)->pi_armp->arm_nmos_till_reset, 3);

    // A reset period moves it past the prefund period: 2 - 3 + 12 = 11,
    // then the shift adds 3.
    CollatDeal moved;
    e = moved.line("M L WL 00 7 1 100 0.5 0.5 PREFUND 3 355:5 355 360 ARM LIBOR_1MO 2.5 2 12 2 12 11.5 2 1 125 45");
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(moved.pool(0)->pi_armp->arm_nmos_till_reset, 14);
}

} // namespace

namespace {

// The group of a CASH pool gets its per-period cash vector once.
TEST(PoolCompletionRecords, CashPoolGroupGetsItsCashVector)
{
    CollatDeal deal;
    auto e = deal.section(kLine + " CATEGORY CASH\nM L2 WL 00 7 1 100 0.5 0.5 300 300 360 CATEGORY CASH\n");
    ASSERT_FALSE(e.raised) << e.msg;
    GROUP *gp = cm_setup_group(deal.cmop, deal.pool(0)->pi_groupno);
    ASSERT_NE(gp, nullptr);
    ASSERT_NE(gp->group_cash_vect, nullptr);
    EXPECT_EQ(gp->group_cash_vect[0], 0.0);
    EXPECT_EQ(gp->group_cash_vect[GROUP_CASH_VECT_N - 1], 0.0);
    EXPECT_EQ(gp->group_cash_pools[0], deal.pool(0));
    EXPECT_EQ(gp->group_cash_pools[1], deal.pool(1));
}

// The length limit of TBA loans applies only while collateral is bought.
TEST(PoolCompletionRecords, TbaLoanOutsideABuyPassesTheSanityChecks)
{
    CollatDeal deal;
    deal.set_level(1);
    deal.collect();
    deal.cmop->cmo_reading_tba_collat = 1;
    auto e = deal.line(kLine + " TBA");
    ASSERT_FALSE(e.raised) << e.msg;
    // (The TBA keyword itself still reaches the deal clock's placeholder.)
    for (const auto &m : deal.messages) EXPECT_EQ(m.find("the length limit of TBA loans"), std::string::npos) << m;
}

} // namespace
