// The pool completion's accrual start, penalty periods of balloon loans,
// CASH pools of a deal that collects its first error, the pricing record
// and the phases of STANDARD_HYPERAM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/symbols/cmosymbl.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "tests/support/collat_fixture.h"

namespace {

using collattest::CollatDeal;

// Coupon 7, factor 1, original balance 100, fees 0.5 and 0.5, remaining
// term 300, second remaining term 300, original term 360 (age 60).
const std::string kLine = "M L WL 00 7 1 100 0.5 0.5 300 300 360";

// A deal issued 1 January 2026 whose collateral and deal pay on the 25th:
// a loan paying on the 1st has its pay date of loan month m on the 1st of
// the m-th month after January (month 1: 20260201, month 3: 20260401).
void dated(CollatDeal &deal)
{
    deal.cmop->cmo_issue_date = deal.cmop->cmo_issue_cdu_date = 20260101;
    deal.cmop->cmo_coll_paydd = 25;
    deal.cmop->cmo_deal_paydd = 25;
    deal.cmop->cmo_coll_day = 25;
}

// Of the collected messages containing needle: exactly want, or none
// when want is null.
void expect_one_message(const CollatDeal &deal, const char *needle, const char *want)
{
    std::vector<std::string> found;
    for (const std::string &m : deal.messages)
        if (m.find(needle) != std::string::npos) found.push_back(m);
    if (!want) {
        EXPECT_TRUE(found.empty()) << found[0];
        return;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], want);
}

TEST(PoolAccrualStart, SlotsFromTheStartDate)
{
    struct Row {
        const char *rest;
        double slot[5];      // slots 1 .. 4 expected, 0 where untouched
        int64_t start;       // the start date kept
        const char *message; // the level-1 message, or null
    } rows[] = {
        // Monthly, remaining term 300: next payment month 1 (20260201).
        // 10 days before it under 30/360: slot 1 = 10.
        {" PAY_DAY 1 ACCRUAL_START_DATE 20260121", {0, 10, 0, 0, 0}, 20260121, nullptr},
        // Quarterly, 300 = 100 x 3: the next payment in month 3
        // (20260401). A start three months before it (20260101) falls in
        // month 1: no zero slot, slot 1 the days to 20260201 (30).
        {" PAY_DAY 1 FREQ Q ACCRUAL_START_DATE 20260101", {0, 30, 0, 0, 0}, 20260101, nullptr},
        // Starting 20260215: month 1 lies wholly before it (explicit
        // zero), month 2 takes 20260215 .. 20260301, 16 days by 30/360.
        {" PAY_DAY 1 FREQ Q ACCRUAL_START_DATE 20260215", {0, 1e-20, 16, 0, 0}, 20260215, nullptr},
        // After the next payment date: moved to it, months 1 and 2 zero,
        // month 3 no days (an explicit zero).
        {" PAY_DAY 1 FREQ Q ACCRUAL_START_DATE 20260510", {0, 1e-20, 1e-20, 1e-20, 0}, 20260401,
         "For pool: L ACCRUAL_START_DATE 20260510 > (calculated) NEXT_PAYDATE 20260401"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rest);
        CollatDeal deal;
        dated(deal);
        deal.set_level(1);
        deal.collect();
        auto e = deal.line(kLine + r.rest);
        ASSERT_FALSE(e.raised) << e.msg;
        const LOANATTR *la = deal.pool(0)->pi_loanattrp;
        ASSERT_NE(la, nullptr);
        for (int m = 1; m <= 4; m++) EXPECT_EQ(la->loanattr_accrual_days[m], r.slot[m]) << "slot " << m;
        EXPECT_EQ(la->loanattr_accrual_start, r.start);
        if (r.message) {
            ASSERT_EQ(deal.messages.size(), 1u);
            EXPECT_EQ(deal.messages[0], r.message);
            EXPECT_EQ(deal.levels[0], 1);
        } else {
            EXPECT_TRUE(deal.messages.empty()) << deal.messages[0];
        }
    }
}

// A next payment 14 months on cannot be laid out in the thirteen slots.
TEST(PoolAccrualStart, NextPaymentTooFar)
{
    CollatDeal deal;
    dated(deal);
    deal.set_level(1);
    deal.collect();
    // Annual payments, 300 = 25 x 12: next payment month 12 (20270101);
    // NEXT_PAYDATE 14 puts it in month 14 (20270301).
    auto e = deal.line(kLine + " PAY_DAY 1 FREQ A NEXT_PAYDATE 14 ACCRUAL_START_DATE 20270301");
    ASSERT_FALSE(e.raised) << e.msg;
    ASSERT_EQ(deal.messages.size(), 1u);
    EXPECT_EQ(deal.messages[0], "For pool: L ACCRUAL_START_DATE 20270301 not supported when (calculated) NEXT_PAYDATE "
                                "20270301 is too far");
    const LOANATTR *la = deal.pool(0)->pi_loanattrp;
    for (int m = 1; m <= 13; m++) EXPECT_EQ(la->loanattr_accrual_days[m], 1e-20) << "slot " << m;
}

TEST(PoolBalloonPenalty, PenaltyAtOrAfterTheBalloon)
{
    struct Row {
        const char *rest;
        const char *message; // null: nothing raised
    } rows[] = {
        // The deal name (empty here) and an empty REAL_COLLAT mark lead.
        // A points penalty over the whole schedule reaches the balloon
        // period 120 (loan month 120 lies 60 months after the issue
        // month, age 60: January 2031).
        {" BALLOON 120 PREPAY_FLAG 5", "For deal   loan L PREPAY_FLAG is setting penalty for balloon period 120 (20310101). "
                                       "Allowed only with EXTENDED_PENALTY_PERIOD or PENALTIES_ON_BALLOON_AMT"},
        // Lockout to the balloon, points after it: period 121, extended.
        {" BALLOON 120 PREPAY_FLAG LOCKOUT FOR 120 5",
         "For deal   loan L PREPAY_FLAG is setting penalty for extended balloon period 121 (20310201). "
         "Allowed only with EXTENDED_PENALTY_PERIOD or PENALTIES_ON_BALLOON_AMT"},
        // Penalties end before the balloon.
        {" BALLOON 120 PREPAY_FLAG 5 FOR 100 NONE", nullptr},
        {" BALLOON 120 PENALTIES_ON_BALLOON_AMT PREPAY_FLAG 5", nullptr},
        {" BALLOON 120 EXTENDED_PENALTY_PERIOD PREPAY_FLAG 5", nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rest);
        CollatDeal deal;
        dated(deal);
        deal.cmop->cmo_deal_settle_date = 20260115; // settled after the vintage cut
        deal.set_level(12);
        deal.collect();
        auto e = deal.line(kLine + r.rest);
        ASSERT_FALSE(e.raised) << e.msg;
        expect_one_message(deal, "PREPAY_FLAG is setting", r.message);
    }
    // A deal of the older vintage is not checked.
    CollatDeal old;
    dated(old);
    old.cmop->cmo_deal_settle_date = 19970115;
    old.set_level(12);
    old.collect();
    ASSERT_FALSE(old.line(kLine + " BALLOON 120 PREPAY_FLAG 5").raised);
    for (const std::string &m : old.messages) EXPECT_EQ(m.find("PREPAY_FLAG is setting"), std::string::npos) << m;
}

// A third CASH pool in a group: fatal, or kept as the deal's first error.
TEST(PoolCashPools, ThirdCashPoolOfAGroup)
{
    const std::string cash = "M C%d WL 00 7 1 100 0.5 0.5 300 300 360 CATEGORY CASH GROUP 1\n";
    std::string text;
    for (int i = 1; i <= 3; i++) {
        char line[80];
        snprintf(line, sizeof line, cash.c_str(), i);
        text += line;
    }
    const char *want = "Loan C3 marked as CASH, but group 1 already has CASH collateral elements (loan C1 and loan C2)";
    {
        CollatDeal deal;
        auto e = deal.section(text);
        ASSERT_TRUE(e.raised);
        EXPECT_EQ(e.msg, want);
    }
    {
        CollatDeal deal;
        deal.cmop->cmo_keep_first_error = 1;
        auto e = deal.section(text);
        ASSERT_FALSE(e.raised) << e.msg;
        EXPECT_STREQ(deal.cmop->cmo_first_error, want);
    }
}

TEST(PoolPricingRecord, FirstAccruedDaysAtPricing)
{
    struct Row {
        const char *value;
        double want;
    } rows[] = {{"12", 12.0}, {"0", 1e-20}};
    for (const Row &r : rows) {
        CollatDeal deal;
        auto e = deal.line(kLine + " FIRST_ACCRUEDINT_DAYS_AT_PRICING " + r.value);
        ASSERT_FALSE(e.raised) << e.msg;
        const CMO_PI_INTERNAL *ip = deal.pool(0)->pi_internalp;
        ASSERT_NE(ip, nullptr);
        ASSERT_NE(ip->piinternal_pricingp, nullptr);
        EXPECT_EQ(ip->piinternal_pricingp->pricing_first_accruedint_days, r.want);
    }
}

} // namespace

namespace {

// The deal's phases NORM, HYPER and EXINT, as DEFINE PHASE declares them.
void declare_phases(CollatDeal &deal)
{
    // The deal's symbol and function lists, which formulas of #vars need.
    cm_init_cmosymbl(deal.cmop);
    deal.cmop->cmo_no_optimize = 1;
    deal.start_text("\"NORM\" \"HYPER\" \"EXINT\"");
    cm_rdrec_v3(deal.cmop, 1, 3, nullptr);
    ASSERT_FALSE(deal.trapped([&] {
        for (int i = 0; i < 3; i++) cm_pars_phase_name(deal.cmop, 1);
    }).raised);
    // The variables the phase text uses, as the hyper-amortisation include
    // declares them.
    for (const char *name : {"#__HyperTerm", "#HyperWAC", "#HyperExintAccum", "#__HyperWAC", "#__HyperCurpmt",
                             "#__ExintCurpmt"}) {
        deal.start_text(name);
        cm_rdrec_v3(deal.cmop, 1, 3, nullptr);
        auto e = deal.trapped([&] { cm_pars_define_varnames(deal.cmop); });
        ASSERT_FALSE(e.raised) << e.msg;
    }
}

// STANDARD_HYPERAM's text is read after the line as the loan's phases:
// the section's next record is kept for after the text, the text's first
// record goes to the phase reader as the loan's "NORM" phase. Its first
// PHASEVAL reads LOAN("BALLOON"), bound to the loan name's number, and the
// phase's loan line follows with its CURPMT formula, whose text the
// phase's amortisation information keeps; the kept record is then read as
// the section's next pool.
TEST(PoolHyperam, PhasesReadAfterTheLine)
{
    CollatDeal deal;
    declare_phases(deal);
    deal.cmop->cmo_included_standard[0] = 1;
    const std::string next = "M N WL 00 7 1 100 0.5 0.5 300 300 360";
    auto e = deal.section(kLine + " BALLOON 120 STANDARD_HYPERAM (5, 0)\n" + next + "\n");
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(deal.cmop->cmo_pending_hyperam, nullptr);
    EXPECT_EQ(deal.cmop->cmo_has_phase_loans, 1);
    ASSERT_EQ(deal.npools(), 2);
    EXPECT_STREQ(deal.pool(1)->pi_pnum, "N");
    const CMO_PISERV_INFO *sp = deal.pool(0)->pi_servp;
    ASSERT_NE(sp, nullptr);
    // The reader upper-cases the names it reads.
    std::vector<std::string> texts;
    for (const PI_PHASE *ph = sp->cmpiserv_phasep; ph; ph = ph->phase_nextp) {
        const CMO_PISERV_INFO *psp = ph->phase_pool.pi_servp;
        if (!psp || !psp->cmpiserv_expr_curpmt) continue;
        ASSERT_NE(psp->cmpiserv_amortinfop, nullptr);
        ASSERT_NE(psp->cmpiserv_amortinfop->amort_curpmt_text, nullptr);
        texts.push_back(psp->cmpiserv_amortinfop->amort_curpmt_text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"#__HYPERCURPMT", "#__EXINTCURPMT"}));
}

TEST(PoolHyperam, RefusedInsideMergeIntoCdi)
{
    CollatDeal deal;
    deal.cmop->cmo_included_standard[0] = 1;
    deal.start_text(kLine + " BALLOON 120 STANDARD_HYPERAM (5, 0)\n");
    cmopars_ps(deal.cmop)->cmo_pars_state = CMO_PARS_CDI;
    auto e = deal.trapped([&] {
        cm_rdrec_v3(deal.cmop, 1, 3, nullptr);
        cmopars_ps(deal.cmop)->cmo_pars_merge_state = CMO_MERGE_READING;
        POOL_INFO *pip = cm_alloc_pip(deal.cmop);
        deal.cmop->cmo_mpip = pip;
        cmo_pars_collat_line_to_pip(deal.cmop, &pip, 1, 1, 'M', nullptr, nullptr);
    });
    cmopars_ps(deal.cmop)->cmo_pars_merge_state = CMO_MERGE_NONE;
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.msg, "Can't use \"STANDARD_HYPERAM ...\" inside \"merge into cdi\"");
}

} // namespace

namespace {

// A pool-level master servicing or trustee fee beside one of the deal.
TEST(PoolSanityChecks, FeesAtDealAndPoolLevel)
{
    struct Row {
        const char *rest;
        int deal_master, deal_trustee;
        const char *message; // null: none
    } rows[] = {
        {" MASTER_SERV 0.1", 1, 0, "Cannot set Master Service Fee at both deal and pool level"},
        {" TRUSTEE 0.05", 0, 1, "Cannot set Trustee Fee at both deal and pool level"},
        {" MASTER_SERV 0.1 TRUSTEE 0.05", 0, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rest);
        CollatDeal deal;
        deal.cmop->cmo_has_master_service_fee = (unsigned char)r.deal_master;
        deal.cmop->cmo_has_trustee_fee = (unsigned char)r.deal_trustee;
        deal.set_level(1);
        deal.collect();
        auto e = deal.line(kLine + r.rest);
        ASSERT_FALSE(e.raised) << e.msg;
        expect_one_message(deal, "Fee at both", r.message);
    }
}

} // namespace

namespace {

// UNMODIFIED before WAC and ORIGTERM writes the pool's UNMODIFIED copy: its
// coupon with no servicing fee, its original term; the pool keeps its own.
TEST(PoolUnmodified, TermsGoToTheCopy)
{
    CollatDeal deal;
    auto e = deal.line(kLine + " UNMODIFIED WAC 6.5 UNMODIFIED ORIGTERM 480");
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *p = deal.pool(0);
    EXPECT_DOUBLE_EQ(p->pi_coupon, 7.0);
    EXPECT_EQ(p->pi_origterm, 360);
    ASSERT_NE(p->pi_servp, nullptr);
    const POOL_INFO *u = p->pi_servp->cmpiserv_unmod_pip;
    ASSERT_NE(u, nullptr);
    EXPECT_DOUBLE_EQ(u->pi_coupon, 6.5);
    EXPECT_EQ(u->pi_servfee, 0.0);
    EXPECT_EQ(u->pi_coupon_given, 1);
    EXPECT_EQ(u->pi_origterm, 480);
    EXPECT_EQ(deal.cmop->cmo_has_unmodified_values, 1);
}

} // namespace

namespace {

// The formula keywords walk their formulas with the deal's symbol check:
// constant formulas call no INDEX, so the loan is not marked as using one.
TEST(PoolFormulaKeywords, SymbolCheckOfConstantFormulas)
{
    CollatDeal deal;
    cm_init_cmosymbl(deal.cmop);
    auto e = deal.line(kLine + " ADDL_BALRED 100; ADDL_PMT 5; INTRATESWAP 2; DEFAULT_LOCKOUT_WHEN 1; DRAW_LOCKOUT_WHEN 0;");
    ASSERT_FALSE(e.raised) << e.msg;
    const CMO_PISERV_INFO *sp = deal.pool(0)->pi_servp;
    ASSERT_NE(sp, nullptr);
    EXPECT_NE(sp->cmpiserv_expr_addl_balred, nullptr);
    EXPECT_NE(sp->cmpiserv_expr_intrateswap, nullptr);
    EXPECT_TRUE(sp->cmpiserv_flags & PISERV_HAS_FORMULAS);
    EXPECT_FALSE(sp->cmpiserv_flags & PISERV_USES_INDEX);
}

} // namespace
