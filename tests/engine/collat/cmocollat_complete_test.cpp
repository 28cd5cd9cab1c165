// The pool completion after a collateral line's keywords, and the keyword
// handlers that feed it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/holiday_double.h"
#include "tests/support/collat_fixture.h"

namespace {

using collattest::CollatDeal;

// Coupon 7, factor 1, original balance 100, fees 0.5 and 0.5, remaining
// term 300, second remaining term 300, original term 360 (age 60).
const std::string kLine = "M L WL 00 7 1 100 0.5 0.5 300 300 360";

struct FieldRow {
    const char *line;
    std::function<void(const POOL_INFO *, const CMO *)> check;
};

// One keyword a line; every value below is the completed pool's, worked
// out by hand from the completion's rules.
TEST(PoolCompletion, SingleKeywordLines)
{
    const FieldRow rows[] = {
        // A plain line: terms and ages from the fixed fields, balance =
        // factor x original balance, the coupon as written (net already).
        {"", [](const POOL_INFO *p, const CMO *) {
             EXPECT_EQ(p->pi_remterm, 300);
             EXPECT_EQ(p->pi_origterm, 360);
             EXPECT_EQ(p->pi_wala, 60);
             EXPECT_EQ(p->pi_wala_issue, 60);
             EXPECT_DOUBLE_EQ(p->pi_curbal, 100.0);
             EXPECT_DOUBLE_EQ(p->pi_coupon, 7.0);
             EXPECT_EQ(p->pi_balloon, 0);
         }},
        // WAC gives a gross coupon: 6.25 - 0.5 = 5.75.
        {" WAC 6.25", [](const POOL_INFO *p, const CMO *) { EXPECT_DOUBLE_EQ(p->pi_coupon, 5.75); }},
        {" COUPON 8", [](const POOL_INFO *p, const CMO *) { EXPECT_DOUBLE_EQ(p->pi_coupon, 7.5); }},
        // A 120-month balloon before the 360-month end is real.
        {" BALLOON 120", [](const POOL_INFO *p, const CMO *c) {
             EXPECT_EQ(p->pi_balloon, 120);
             EXPECT_NE(p->pi_balloon_sched, 5);
             EXPECT_EQ(c->cmo_balloon_flags, 1);
             EXPECT_EQ(c->cmo_has_balloons, 1);
         }},
        // A balloon at the original term on a regular loan is the maturity.
        {" BALLOON 360", [](const POOL_INFO *p, const CMO *c) {
             EXPECT_EQ(p->pi_balloon_sched, 5);
             EXPECT_EQ(c->cmo_balloon_flags, 2);
         }},
        {" BALLOON REAL 360", [](const POOL_INFO *p, const CMO *) { EXPECT_NE(p->pi_balloon_sched, 5); }},
        // LTV 80: the current LTV follows the balance (factor 1: 80).
        {" LTV 80 90", [](const POOL_INFO *p, const CMO *) {
             EXPECT_FLOAT_EQ(p->pi_ltv, 80.0f);
             EXPECT_FLOAT_EQ(p->pi_ltv2, 90.0f);
             EXPECT_FLOAT_EQ(p->pi_ltv_derived, 80.0f);
         }},
        {" IO", [](const POOL_INFO *p, const CMO *) { EXPECT_EQ(p->pi_pct_princ, 0.0); }},
        {" CFMAX 0", [](const POOL_INFO *p, const CMO *) { EXPECT_EQ(p->pi_gtpm_init_coup, PI_CFMAX0_MARK); }},
        {" CATEGORY SWAP", [](const POOL_INFO *p, const CMO *) { EXPECT_EQ(p->pi_category, PI_CATEGORY_SWAP); }},
        {" REINV_DAYS 3", [](const POOL_INFO *p, const CMO *) { EXPECT_EQ(p->pi_reinv_days, 3); }},
        // CURPMT 0 is kept as an explicit zero.
        {" CURPMT 0", [](const POOL_INFO *p, const CMO *) { EXPECT_EQ(p->pi_curpmt, PI_EXPLICIT_ZERO); }},
        {" CURPMT 650.5", [](const POOL_INFO *p, const CMO *) { EXPECT_EQ(p->pi_curpmt, 650.5); }},
        // GPM: the initial coupon given with a gross WAC is net of the fee.
        {" WAC 7.5 GPM 4.5 60 7.5", [](const POOL_INFO *p, const CMO *) {
             EXPECT_EQ(p->pi_gtpm_type, 1);
             EXPECT_DOUBLE_EQ(p->pi_gtpm_init_coup, 4.0);
             EXPECT_EQ(p->pi_gtpm_term, 60);
         }},
        {" PAY_DAY 15", [](const POOL_INFO *p, const CMO *) { EXPECT_EQ(p->pi_loanattrp->loanattr_pay_day, 15); }},
        {" MAX_DRAW PCT 50", [](const POOL_INFO *p, const CMO *) {
             EXPECT_DOUBLE_EQ(p->pi_loanattrp->loanattr_max_draw, 50.0); // 50% of 100
         }},
        {" XRS_PO 0.25 XRS_IO 0.5", [](const POOL_INFO *p, const CMO *) {
             ASSERT_NE(p->pi_xrs_frac, nullptr);
             // Strip n is entry n - 1: PO the first strip, IO the third,
             // the middle one what they leave (1 - 0.25 - 0.5).
             EXPECT_DOUBLE_EQ(p->pi_xrs_frac[0], 0.25);
             EXPECT_DOUBLE_EQ(p->pi_xrs_frac[1], 0.25);
             EXPECT_DOUBLE_EQ(p->pi_xrs_frac[2], 0.5);
         }},
        {" MIN_ORIGTERM 240", [](const POOL_INFO *p, const CMO *) {
             EXPECT_EQ(p->pi_servp->cmpiserv_min_origterm, 240);
         }},
        // Two months to the next payment of a monthly loan are kept.
        {" NEXT_PAYDATE 2", [](const POOL_INFO *p, const CMO *) {
             EXPECT_EQ(p->pi_servp->cmpiserv_nextpay_mos, 2);
         }},
        {" NON_PERFORMING DEFAULTED", [](const POOL_INFO *p, const CMO *) {
             EXPECT_EQ(p->pi_servp->cmpiserv_nonperf_type, 2);
         }},
        {" FIRST_ACCRUAL_DAYS 0", [](const POOL_INFO *p, const CMO *) {
             EXPECT_EQ(p->pi_loanattrp->loanattr_accrual_mode, 1);
             EXPECT_EQ(p->pi_loanattrp->loanattr_accrual_days[1], PI_EXPLICIT_ZERO);
         }},
        {" FIRSTN_ACCRUAL_DAYS 31 0 30", [](const POOL_INFO *p, const CMO *) {
             const LOANATTR *la = p->pi_loanattrp;
             EXPECT_EQ(la->loanattr_accrual_days[1], 31.0);
             EXPECT_EQ(la->loanattr_accrual_days[2], PI_EXPLICIT_ZERO);
             EXPECT_EQ(la->loanattr_accrual_days[3], 30.0);
         }},
    };
    for (const FieldRow &row : rows) {
        SCOPED_TRACE(row.line);
        CollatDeal deal;
        auto e = deal.line(kLine + row.line);
        ASSERT_FALSE(e.raised) << e.msg;
        row.check(deal.pool(0), deal.cmop);
    }
}

// ARM stages get their defaults; NEXTRATE is gross in an asset-backed deal.
TEST(PoolCompletion, ArmStageDefaults)
{
    CollatDeal deal;
    deal.cmop->cmo_category = 2;
    auto e = deal.line(kLine + " ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45 NEXTRATE 5.0");
    ASSERT_FALSE(e.raised) << e.msg;
    const PI_ARM *a = deal.pool(0)->pi_armp;
    ASSERT_NE(a, nullptr);
    EXPECT_DOUBLE_EQ(a->arm_nextrate, 4.5);  // 5.0 less the fee 0.5
    EXPECT_DOUBLE_EQ(a->arm_index_mult, 1.0);
    EXPECT_DOUBLE_EQ(a->arm_reset_floor, 2.0); // unset: the reset cap
    EXPECT_STREQ(a->arm_index_subname, "LOOKBK45");

    CollatDeal plain;
    e = plain.line(kLine + " ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45 NEXTRATE 5.0 ORIGRATE 6");
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_DOUBLE_EQ(plain.pool(0)->pi_armp->arm_nextrate, 5.0);
    EXPECT_DOUBLE_EQ(plain.pool(0)->pi_armp->arm_origrate, 6.5); // net, the fee added
}

// NEXTRATE with a servicing fee of 0.25 in an asset-backed deal: 4.75.
TEST(PoolCompletion, NextRateGrossOfQuarterFee)
{
    CollatDeal deal;
    deal.cmop->cmo_category = 2;
    auto e = deal.line("M L WL 00 7 1 100 0.25 0.25 300 300 360 ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45 "
                       "NEXTRATE 5.0");
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_DOUBLE_EQ(deal.pool(0)->pi_armp->arm_nextrate, 4.75);
}

TEST(PoolCompletion, InstrumentLines)
{
    // Neither remaining term nor coupon: both named, blanks included.
    CollatDeal missing;
    auto e = missing.line("U ORIGBAL 1000");
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("Missing data -  Remaining Term  Gross Coupon "), std::string::npos) << e.msg;

    // REMTERM 360 alone: age 30 and original term 390.
    CollatDeal full;
    e = full.line("U REMTERM 360 ORIGBAL 1000 WAC 5");
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *p = full.pool(0);
    EXPECT_EQ(p->pi_wala, 30);
    EXPECT_EQ(p->pi_origterm, 390);
    EXPECT_DOUBLE_EQ(p->pi_coupon, 5.0); // no fee
}

TEST(PoolCompletion, PayDayOfAUserInstrument)
{
    for (auto [given, want] : {std::pair{35, 5}, {30, 30}, {60, 1}}) {
        SCOPED_TRACE(given);
        CollatDeal deal;
        deal.cmop->cmo_user_instr_line = 1;
        auto e = deal.line(kLine + " PAY_DAY " + std::to_string(given));
        ASSERT_FALSE(e.raised) << e.msg;
        EXPECT_EQ(deal.pool(0)->pi_loanattrp->loanattr_pay_day, want);
    }
}

TEST(PoolCompletion, GradedChecks)
{
    struct Row {
        const char *line;
        int level;
        const char *msg;
    } rows[] = {
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 PAY_DAY 5 PAY_DAY 6", 1, "For deal  loan L PAY_DAY set twice "},
        {"M L WL 00 7 1 100 0.5 0.5 1190 1190 1250", 1,
         "For pool: L orig term (1250) exceeds max limit: 1200"},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 BALLOON 400", 1, "For pool: L BALLOON term > original term "},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 BALLOON 50", 1, "In CDI file  pool: L  has BALLOON term <= age "},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 MIN_ORIGTERM 400", 10, "For pool: L MIN_ORIGTERM 400 > ORIGTERM 360"},
        // Monthly: the next payment lies within two periods.
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 NEXT_PAYDATE 5", 12, "NEXT_PAYDATE must be between 1 and 2"},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 NEXT_PAYDATE 2 FIRST_PAYDATE 2", 10,
         "For deal  loan L duplicated NEXT_PAYDATE/FIRST_PAYDATE "},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 COMMERCIAL_OP NOI 100 ; ASSET_INFO DSCR 1.2 ;", 12,
         "For deal  loan L duplicated COMMERCIAL_OP list"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        CollatDeal deal;
        deal.set_level(r.level);
        deal.collect();
        auto e = deal.line(r.line);
        ASSERT_FALSE(e.raised) << e.msg;
        bool found = false;
        for (const auto &m : deal.messages) found = found || m == r.msg;
        EXPECT_TRUE(found) << (deal.messages.empty() ? "" : deal.messages[0]);
    }
}

// Remaining term plus deal age above 1,200 months: 1190 + 20.
TEST(PoolCompletion, LengthLimitCountsTheDealAge)
{
    CollatDeal deal;
    deal.set_level(1);
    deal.collect();
    deal.cmop->cmo_curper = 21;
    auto e = deal.section("M L WL 00 7 1 100 0.5 0.5 1190 1190 1200\n", 0);
    (void)e;
    bool found = false;
    for (const auto &m : deal.messages)
        found = found || m == "For pool: L remaining term (1190) + deal age (20) exceeds max limit:  1200";
    EXPECT_TRUE(found);
}

TEST(PoolCompletion, RefPnumMatchesEarlierPools)
{
    // By REF_ID, by identifier, and a REMIC pool by identifier-type.
    const std::string head = "M A WL 00 7 1 100 0.5 0.5 300 300 360 REF_ID ALPHA\n"
                             "M B WL 00 7 1 100 0.5 0.5 300 300 360\n"
                             "M C WL XY 7 1 100 0.5 0.5 300 300 360 CATEGORY REMIC\n";
    struct Row {
        const char *name;
        int want; // pool index
    } rows[] = {{"ALPHA", 0}, {"B", 1}, {"C-XY", 2}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        CollatDeal deal;
        auto e = deal.section(head + "M S WL 00 7 1 100 0.5 0.5 300 300 360 CATEGORY SWAP REF_PNUM " + r.name + "\n");
        ASSERT_FALSE(e.raised) << e.msg;
        EXPECT_EQ(deal.pool(3)->pi_servp->cmpiserv_ref_pip, deal.pool(r.want));
        EXPECT_DOUBLE_EQ(deal.pool(3)->pi_servp->cmpiserv_ref_pct, 100.0);
    }
    // A pool with a REF_ID is not found by its identifier.
    CollatDeal byid;
    auto e = byid.section(head + "M S WL 00 7 1 100 0.5 0.5 300 300 360 CATEGORY SWAP REF_PNUM A\n");
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.msg, "Asset \"A\" must be placed before it is used by REF_PNUM");
    // Not a SWAP asset: refused before the name is read.
    CollatDeal noswap;
    e = noswap.line(kLine + " REF_PNUM B");
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.msg, "\"REF_PNUM\" can only be used with SWAP asset");
}

// TBA alone in the normal collateral section becomes TBA BOUGHT when the
// level 10 check is off; an identifier of 15 characters is refused.
TEST(PoolCompletion, TbaLoans)
{
    CollatDeal bought;
    auto e = bought.line(kLine + " TBA BOUGHT");
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(bought.pool(0)->pi_loanattrp->loanattr_tba, 2);

    CollatDeal longid;
    e = longid.line("M L23456789012345 WL 00 7 1 100 0.5 0.5 300 300 360 TBA");
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.msg, "For TBA loan: L23456789012345 loan_ID should not exceed 14 characters");
}

TEST(PoolCompletion, CurrencySwapRate)
{
    CollatDeal zero;
    zero.cmop->cmo_accept_currency = 1;
    auto e = zero.line(kLine + " CURRENCY USD AT 0");
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.msg, "Currency swap rate must be > 0.");
}

// An update that gives REMTERM 0 for a kept pool of 300 months keeps 300
// after the set-too-late message; unset values come from the kept pool.
TEST(PoolCompletion, UpdateTakesTheKeptPoolsValues)
{
    CollatDeal deal;
    deal.set_level(20);
    deal.collect();
    ASSERT_FALSE(deal.line(kLine).raised);
    POOL_INFO *kept = deal.pool(0);
    POOL_INFO *upd = cm_alloc_pip(deal.cmop);
    upd->pi_remterm = 0;
    upd->pi_origbal = upd->pi_coupon = upd->pi_servfee = PI_NOT_SET_DBL;
    upd->pi_factors[0] = PI_NOT_SET_DBL;
    upd->pi_balloon = upd->pi_wala = upd->pi_wala_raw = upd->pi_origterm = PI_NOT_SET_INT;
    upd->pi_bv_remterm = upd->pi_wala_issue = upd->pi_gtpm_term = PI_NOT_SET_INT;
    PoolKwCtx k;
    k.pip = upd;
    k.prior = kept;
    k.defines_pool = 0;
    k.late_level = CM_ERRLEVEL_LIGHT;
    auto e = deal.trapped([&] { cm_complete_pool_terms(deal.cmop, k); });
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(upd->pi_remterm, 300);
    EXPECT_DOUBLE_EQ(upd->pi_origbal, 100.0);
    EXPECT_DOUBLE_EQ(upd->pi_coupon, 7.0);
    EXPECT_EQ(upd->pi_wala, 60);
    ASSERT_FALSE(deal.messages.empty());
    EXPECT_EQ(deal.messages[0],
              "in CDU with real collat REMTERM set too late or twice. If referred in the preceding formula, use INIT "
              "there");
    cm_free_pip(deal.cmop, &upd);
}

TEST(PoolCompletion, Forbearance)
{
    CollatDeal mixed;
    mixed.cmop->cmo_has_loss_model = 1;
    mixed.cmop->cmo_forbearance_treatment = 1;
    auto e = mixed.line(kLine + " FORBEARANCE_AMOUNT 1000 AS_LOSS 500 AS_NONPBAL");
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.msg, "must have explicit ADDL_FORBEARANCE_METHOD AS_LOSS|AS_NONPBAL");

    CollatDeal explicit_method;
    explicit_method.cmop->cmo_has_loss_model = 1;
    explicit_method.cmop->cmo_forbearance_treatment = 1;
    e = explicit_method.line(kLine + " FORBEARANCE_AMOUNT 1000 AS_LOSS 500 AS_NONPBAL ADDL_FORBEARANCE_METHOD AS_LOSS");
    ASSERT_FALSE(e.raised) << e.msg;
    const CMO_PISERV_INFO *sp = explicit_method.pool(0)->pi_servp;
    EXPECT_EQ(sp->cmpiserv_forbear_method, 1);
    EXPECT_DOUBLE_EQ(sp->cmpiserv_forbear_total, 1500.0);

    // No method and no TREAT_FORBEARANCE_AS: the deal's setting becomes 2
    // and the amount a non-paying balance.
    CollatDeal unset;
    unset.cmop->cmo_has_loss_model = 1;
    e = unset.line(kLine + " FORBEARANCE_AMOUNT 1000");
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(unset.cmop->cmo_forbearance_treatment, 2);
    EXPECT_DOUBLE_EQ(unset.pool(0)->pi_servp->cmpiserv_forbear_as_nonpbal, 1000.0);

    CollatDeal noloss;
    e = noloss.line(kLine + " FORBEARANCE_AMOUNT 1000");
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.msg, "deal without loss can't have FORBEARANCE_AMOUNT");
}

TEST(PoolCompletion, StandardHyperamText)
{
    POOL_INFO p{};
    std::snprintf(p.pi_pnum, sizeof p.pi_pnum, "L1");
    std::snprintf(p.pi_type, sizeof p.pi_type, "00");
    p.pi_agency = 10; // WL
    p.pi_origbal = 1000;
    p.pi_servfee = 0.25;
    p.pi_bv_servfee = 0.125;
    p.pi_remterm = 300;
    p.pi_wala = 60;
    p.pi_origterm = 360;
    p.pi_groupno = 2;
    const std::string f2(5000, 'x'); // texts of any length
    const std::string t = cm_standard_hyperam_text(&p, "#A+1", f2);
    const std::string want =
        "\"NORM\" PHASEVAL(#__HyperTerm) := LOAN(\"BALLOON\"); PHASEVAL(#HyperWAC) := if (LOAN(\"AGE\") eq "
        "#__HyperTerm) then (#A+1) else #HyperWAC; PHASEVAL(#HyperExintAccum) := (" + f2 + "); \n"
        "M L1 WL 00 PHASE \"HYPER\" WAC (#__HyperWAC); 0. 1000.00 0.250000000 0.125000000 300:60 300:60 360 NO_CHECK "
        "GROUP 2 CURPMT (#__HyperCurpmt); \n"
        "M L1 WL 00 PHASE \"EXINT\" WAC (#__HyperWAC); (#HyperExintAccum/1000.00); 1000.00 0. 0. 300:60 300:60 360 "
        "NO_CHECK GROUP 2 CURPMT (#__ExintCurpmt); \n!";
    EXPECT_EQ(t, want);

    struct Row {
        const char *rest;
        const char *msg;
    } rows[] = {
        {" STANDARD_HYPERAM (1, 2)", "STANDARD_HYPERAM requires \"INCLUDE STANDARD HYPERAM\" - L"},
    };
    for (const Row &r : rows) {
        CollatDeal deal;
        auto e = deal.line(kLine + r.rest);
        ASSERT_TRUE(e.raised);
        EXPECT_EQ(e.msg, r.msg);
    }
    CollatDeal noballoon;
    noballoon.cmop->cmo_included_standard[0] = 1;
    auto e = noballoon.line(kLine + " STANDARD_HYPERAM (1, 2)");
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.msg, "Balloon needed for \"STANDARD_HYPERAM\" - L");
}

TEST(PoolRemterm, LevelPayment)
{
    // 100,000 at 0.5% a month paying 599.55 (the 30-year level payment,
    // 599.5505...): n = ln(x / (x - b)) / ln 1.005 with x = 119,910;
    // 359.99..., and 360 after adding 0.499 and truncating.
    const double n = cm_calc_pool_remterm(nullptr, 100000.0, 0.005, 599.55);
    EXPECT_NEAR(n, 360.0, 0.01);
    EXPECT_EQ((int)(n + 0.499), 360);
    // 500 a month does not cover the 500.0 of interest.
    EXPECT_EQ(cm_calc_pool_remterm(nullptr, 100000.0, 0.005, 500.0), -1.0);
    EXPECT_EQ(cm_calc_pool_remterm(nullptr, 100000.0, 0.0, 599.55), -1.0);
}

// SUBPOOL after a later stage applies the fraction through the loan's own
// ARM record and names the loan.
TEST(PoolCompletion, SubpoolAfterALaterStage)
{
    CollatDeal deal;
    deal.set_level(10);
    deal.collect();
    auto e = deal.line(kLine + " ARM LIBOR_1MO 2.5 3 12 3 12 11.5 2 1 125 45 SUBPOOL 0.5 6 0.25 NEXTARM 13 LIBOR_1MO 2 1 12 "
                               "1 12 5 1 1 125 45 SUBPOOL 0.25 6 0.25");
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *p = deal.pool(0);
    EXPECT_DOUBLE_EQ(p->pi_origbal, 50.0); // 100 x 0.5, the first stage's fraction
    ASSERT_FALSE(deal.messages.empty());
    EXPECT_NE(deal.messages[0].find("For deal  loan L SUBPOOL"), std::string::npos) << deal.messages[0];
}

// DAYCOUNT's business-day rules take BUSINESS_CENTER's centre, else the
// deal's ("NYC"); a centre name that could leave the holiday directory is
// refused before any file is opened.
TEST(PoolCompletion, BusinessCentreOfALoan)
{
    CollatDeal named;
    testsupport::use_test_holidays(named.cmop);
    auto e = named.line(kLine + " DAYCOUNT ACTUAL360 FOLLOWING BUSINESS_CENTER LON");
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *p = named.pool(0);
    EXPECT_EQ(p->pi_daycount_method, DAYCOUNT_ACTUAL360);
    EXPECT_EQ(p->pi_businessday_method, BDAY_FOLLOWING);
    EXPECT_EQ(testsupport::bdcenter_name(p->pi_servp->cmpiserv_bday_pay->bday_bdcp), "LON");

    CollatDeal deflt;
    testsupport::use_test_holidays(deflt.cmop);
    e = deflt.line(kLine + " DAYCOUNT ACTUAL360 FOLLOWING");
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(testsupport::bdcenter_name(deflt.pool(0)->pi_servp->cmpiserv_bday_pay->bday_bdcp), "NYC");

    CollatDeal bad;
    e = bad.line(kLine + " DAYCOUNT ACTUAL360 FOLLOWING BUSINESS_CENTER ../../etc/passwd");
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("Business center name \"../../ETC/PASSWD\" is not allowed"), std::string::npos) << e.msg;
    EXPECT_TRUE(testsupport::holiday_centres(bad.cmop).empty());
}

} // namespace

namespace {

// A loan date read on the line took the pay day in force then: a PAY_DAY
// after it that falls on the other side of the collateral determination day
// comes too late (level 1), and an INT_RESET_DAY after an interest-reset
// date is refused.
TEST(PoolCompletion, PayAndResetDaysAfterDatesOfTheLine)
{
    struct Row {
        int determ_day;
        const char *rest;
        const char *msg; // "" when nothing is raised
        bool fatal;
    } rows[] = {
        {10, " 20450125 360 PAY_DAY 20",
         "For deal  loan L PAY_DAY set too late. For proper date conversion when PAY_DAY(20) > "
         "COLLAT_DETERMINATION_DAY(10) --> PAY_DAY 20 should be set before first date format (or before "
         "REMTERM:WALA field)",
         false},
        {10, " 20450125 360 PAY_DAY 5", "", false},
        {0, " 20450125 360 PAY_DAY 20", "", false},
        {10, " 300 360 PAY_DAY 20", "", false}, // no date read before it
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rest);
        CollatDeal deal;
        deal.set_level(1);
        deal.collect();
        deal.cmop->cmo_collat_determ_day = r.determ_day;
        auto e = deal.line(std::string("M L WL 00 7 1 100 0.5 0.5") + r.rest);
        ASSERT_EQ(e.raised, r.fatal) << e.msg;
        if (*r.msg) {
            bool found = false;
            for (const auto &m : deal.messages) found = found || m == r.msg;
            EXPECT_TRUE(found) << (deal.messages.empty() ? "" : deal.messages[0]);
        } else {
            for (const auto &m : deal.messages) EXPECT_EQ(m.find("PAY_DAY"), std::string::npos) << m;
        }
    }
}

} // namespace

namespace {

// Once the group tree is final, a collateral line may only join a group
// that holds collateral already.
TEST(PoolCompletion, GroupOfCollateralAddedAfterParsing)
{
    struct Row {
        const char *group;
        const char *msg; // "" when the line is read
    } rows[] = {
        {"1", "Loan L with non-GROUND group (1) could not be added to the collateral after parsing"},
        {"2", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.group);
        CollatDeal deal;
        cm_setup_group(deal.cmop, 0);
        cm_setup_group(deal.cmop, 1); // a group of groups: it holds no collateral
        cm_setup_group(deal.cmop, 2)->group_collat_flags |= GROUP_HOLDS_COLLAT;
        deal.cmop->cmo_groups_finalized = 1;
        auto e = deal.line(std::string("M L WL 00 7 1 100 0.5 0.5 300 300 360 GROUP ") + r.group);
        if (*r.msg) {
            ASSERT_TRUE(e.raised);
            EXPECT_EQ(e.msg.rfind(r.msg, 0), 0u) << e.msg;
        } else {
            EXPECT_FALSE(e.raised) << e.msg;
            EXPECT_EQ(deal.pool(0)->pi_groupno, 2);
        }
    }
}

} // namespace
