// Steps of a collateral line read through the collateral section, whose
// outcome the collateral run of the fixture deal cannot show yet (it takes
// no servicing records): the deal maxima of terms that outlast a loan's
// remaining term, and the checks of a line once its keywords are read.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "tests/support/collat_fixture.h"

namespace {

using collattest::CollatDeal;

// Remaining term 360, age 0 (360 - 360), age since issue 0.
const std::string kLine = "M L WL 00 7 1 100000 0.5 0.5 360 360 360";

// The deal's longest remaining term, longest balloon and balloon span
// cover arrears, an amortisation run to maturity after prefunding, and the
// prefunding months before a balloon.
TEST(CollateralLineSteps, DealMaximaCoverArrearsMaturityRunsAndPrefunding)
{
    struct Row {
        const char *name;
        std::string line;
        int max_remterm, max_balloon, max_span;
        bool update_follows = false; // a REAL_COLLAT base file whose update gives the pools
    };
    const Row rows[] = {
        {"the plain line", kLine, 360, 0, 0},
        // Arrears paid over 400 months.
        {"arrears", kLine + " ARREARAGE ( CURBAL 100 CURPMT 5 ORIG_PI 6 REMTERM 400 )", 400, 0, 0},
        // 3 months of prefunding, then a 120-month balloon: 120 + 3, span 123 - 0
        // (the prefunding months lengthen the remaining term to 363 as well).
        {"prefunded balloon", "M L WL 00 7 1 100000 0.5 0.5 PREFUND 3 360 360 360 BALLOON 120", 363, 123, 123},
        // The update that follows prefunds the balloon: 120, span 120.
        {"prefunded balloon of a base file the update replaces",
         "M L WL 00 7 1 100000 0.5 0.5 PREFUND 3 360 360 360 BALLOON 120", 363, 120, 120, true},
        // A student loan with an interest subsidy paid quarterly: 360 + 12 + 3.
        {"student loan with interest subsidy", kLine + " STUDENT_LOAN ( RESET_PERIOD 12 ISP YES )", 375, 0, 0},
        // 3 months of prefunding, then amortisation over 400 months: 403.
        {"run to maturity after prefunding", "M L WL 00 7 1 100000 0.5 0.5 PREFUND 3 360 360 360 AMORT TO_MATURITY 400 FULLY_AM",
         403, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        CollatDeal d;
        if (r.update_follows) d.cmop->cmo_real_collat = d.cmop->cmo_has_cdu = 1;
        auto e = d.line(r.line);
        ASSERT_FALSE(e.raised) << e.msg;
        EXPECT_EQ(d.cmop->cmo_max_remterm, r.max_remterm);
        EXPECT_EQ(d.cmop->cmo_max_balloon, r.max_balloon);
        EXPECT_EQ(d.cmop->cmo_max_balloon_span, r.max_span);
    }
}

// A reverse mortgage pays principal and interest in one share: a line that
// gives them apart is refused at level 1; below it the interest share
// becomes the principal's.
TEST(CollateralLineSteps, ReverseMortgageWithDifferentSharesTakesThePrincipalShare)
{
    const std::string line = kLine + " PCT 80 100 REVERSE_MORTGAGE ( TYPE \"HECM\" AVAILABLE_LOC 1000 MAX_CLAIM_AMOUNT 5 )";
    CollatDeal refused;
    refused.set_level(1);
    auto e = refused.line(line);
    EXPECT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("REVERSE_MORTGAGE loan L different PCT principal and interest are not supported"),
              std::string::npos)
        << e.msg;
    CollatDeal d;
    e = d.line(line);
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(d.pool(0)->pi_pct_princ, 80.0);
    EXPECT_EQ(d.pool(0)->pi_pct_int, 80.0);
}

// The 960-month limit holds for loans that perform: a non-performing loan
// of a US deal may run longer (up to the hard limit of 1200 months).
TEST(CollateralLineSteps, LongRemainingTermOfNonPerformingLoan)
{
    const std::string longer = "M L WL 00 7 1 100000 0.5 0.5 1000 1000 1000 NO_CHECK";
    const std::string want = "loan L remaining term 1000 exceeds allowed max 960";
    CollatDeal performing;
    performing.set_level(10);
    auto e = performing.line(longer);
    EXPECT_TRUE(e.raised);
    EXPECT_NE(e.msg.find(want), std::string::npos) << e.msg;
    CollatDeal d;
    d.set_level(10);
    e = d.line(longer + " NON_PERFORMING");
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(d.pool(0)->pi_remterm, 1000);
}

// A child deal of an AGENCY_FNM tree under an AGENCY_FNM top deal ages its
// pools since the deal's issue: issued 20200101, update file of 20200601,
// age since issue 5 months and BV remaining term 360 - 5 = 355 (the line
// gives 358). A child of another top deal keeps the line's 358 and 2.
TEST(CollateralLineSteps, AgencyFnmChildAgesSinceIssue)
{
    struct Row {
        const char *name;
        int top_agency_code, want_bv, want_issue_age;
    };
    const Row rows[] = {
        {"AGENCY_FNM top deal", 1, 355, 5},
        {"AGENCY_FHL top deal", 2, 358, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        CollatDeal top, child;
        CMO *c = child.cmop;
        top.cmop->cmo_agency_code = (unsigned char)r.top_agency_code;
        c->cmo_agency_code = 1;
        c->cmo_parent_cmop = top.cmop;
        c->cmo_where_is_matriarch = top.cmop;
        c->cmo_issue_cdu_date = 20200101;
        c->cmo_pars_cdu_date = 20200601;
        POOL_INFO *pip = cm_alloc_pip(c);
        child.start_text("M L WL 00 7 1 100000 0.5 0.5 358 358 360\n");
        child.ps()->cmo_pars_state = CMO_PARS_CDU;
        auto e = child.trapped([&] {
            cm_rdrec_v3(c, 1, 3, nullptr);
            cmo_pars_collat_line_to_pip(c, &pip, 0, 1, 'M', nullptr, nullptr);
        });
        c->cmo_parent_cmop = nullptr;
        c->cmo_where_is_matriarch = nullptr;
        EXPECT_FALSE(e.raised) << e.msg;
        EXPECT_EQ(pip->pi_bv_remterm, r.want_bv);
        EXPECT_EQ(pip->pi_wala_issue, r.want_issue_age);
        cm_free_pip(c, &pip);
    }
}

// A PROPERTY line after the phase lines of a loan belongs to the loan
// itself (its main pool), not to the phase image at hand; the loan's group
// is marked as holding commercial properties.
TEST(CollateralLineSteps, PropertyOfAPhaseLoanGoesToTheLoan)
{
    CollatDeal d;
    d.start_text("\"NORM\" \"HYPER\"");
    cm_rdrec_v3(d.cmop, 1, 3, nullptr);
    ASSERT_FALSE(d.trapped([&] {
        for (int i = 0; i < 2; i++) cm_pars_phase_name(d.cmop, 1);
    }).raised);
    // Both phases at factor 0: the weighted average of a loan's counted
    // phases comes with pool clustering and stops the section for now.
    auto e = d.section("M L WL 00 PHASE \"NORM\" 7 0 100 0.5 0.5 300 300 360 GROUP 2\n"
                       "M L WL 00 PHASE \"HYPER\" 9 0 100 0.5 0.5 300 300 360 GROUP 2\n"
                       "PROPERTY P1 OFFICE 600\n");
    ASSERT_FALSE(e.raised) << e.msg;
    ASSERT_EQ(d.npools(), 1);
    const POOL_INFO *mainp = d.pool(0);
    ASSERT_NE(mainp->pi_loanattrp, nullptr);
    EXPECT_NE(mainp->pi_loanattrp->loanattr_properties, nullptr);
    const PI_PHASE *second = mainp->pi_servp->cmpiserv_phasep->phase_nextp;
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->phase_pool.pi_loanattrp == nullptr ||
                second->phase_pool.pi_loanattrp == mainp->pi_loanattrp);
    ASSERT_NE(d.cmop->cmo_vgroupp[2], nullptr);
    EXPECT_NE(d.cmop->cmo_vgroupp[2]->group_collat_flags & GROUP_HAS_PROPERTIES, 0);
}

// A deal read for some of its groups, with independent group sets, keeps
// no prepayment history of a pool outside those groups; a pool inside them,
// or of group 0, keeps its own. A host that keeps independent groups keeps
// them all.
TEST(CollateralLineSteps, CprLinesOfPoolsOutsideThePartialGroups)
{
    const std::string cpr = "\n!CPR 1 2 3 4 5 6 PSA 7 8 9 10 11 12\n";
    struct Row {
        const char *name;
        int group;
        int keep_independent;
        float first_cpr;
    };
    const Row rows[] = {
        {"inside the partial groups", 1, 0, 1.0f},
        {"group 0", 0, 0, 1.0f},
        {"outside them", 2, 0, 0.0f},
        {"outside them, independent groups kept", 2, 1, 1.0f},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        CollatDeal d;
        CMO *c = d.cmop;
        c->cmo_has_indep_groups = 1;
        c->cmo_dealpart_status = 1;
        c->cmo_dealpart_vgroupnos = (int16_t *)norvasys_sizemalloc_exact(sizeof(int16_t), &c->cmo_sys, nullptr);
        c->cmo_dealpart_vgroupnos[0] = 1;
        c->cmo_n_dealpart_groups = 1;
        if (r.keep_independent) {
            if (!c->cmo_alteroptp)
                c->cmo_alteroptp =
                    (QELMMISC_ALTEROPT *)norvasys_sizemalloc_exact(sizeof(QELMMISC_ALTEROPT), &c->cmo_sys, nullptr);
            c->cmo_alteroptp->alto_keep_independent_groups = 1;
        }
        auto e = d.section(kLine + " GROUP " + std::to_string(r.group) + cpr);
        ASSERT_FALSE(e.raised) << e.msg;
        EXPECT_FLOAT_EQ(d.pool(0)->pi_prephist_cpr[0], r.first_cpr);
    }
}

// Formulas that read a loan's NOI or DSCR (the expression reader marks the
// deal) make the section register the NOI loan data as required.
TEST(CollateralLineSteps, NoiLoanDataForNoiAndDscrFormulas)
{
    for (int uses : {0, 1}) {
        SCOPED_TRACE(uses);
        CollatDeal d;
        d.cmop->cmo_uses_noi_dscr = (unsigned char)uses;
        auto e = d.line(kLine);
        ASSERT_FALSE(e.raised) << e.msg;
        const int i = cmo_loandata_index(d.cmop, "NOI", 3);
        if (!uses) {
            EXPECT_EQ(i, -1);
            continue;
        }
        ASSERT_GE(i, 0);
        EXPECT_EQ(d.cmop->cmo_v_loandata_names[i].ldn_req_level, 3);
    }
}

// A pool hands its index references to its group; a fixed-rate pool, and a
// paid-down pool, have none to hand.
TEST(CollateralLineSteps, IndexReferencesOfAPoolGoToItsGroup)
{
    for (const std::string &line : {kLine, std::string("M L WL 00 7 0 100000 0.5 0.5 360 360 360")}) {
        SCOPED_TRACE(line);
        CollatDeal d;
        auto e = d.line(line);
        EXPECT_FALSE(e.raised) << e.msg;
        for (int g = 0; g <= d.cmop->cmo_max_groupno; g++) {
            const GROUP *gp = d.cmop->cmo_vgroupp ? d.cmop->cmo_vgroupp[g] : nullptr;
            if (gp) {
                EXPECT_EQ(gp->group_n_indexnos, 0) << g;
            }
        }
    }
}

// An update file without a VERSION, for a deal that settles by the FHLMC
// settlement type, counts a pool's remaining term from the month after:
// 355 becomes 356. A versioned update file, and a pool deal, keep 355.
TEST(CollateralLineSteps, RemainingTermOfAnUnversionedUpdate)
{
    struct Row {
        const char *name;
        int version, pool_deal_type, want;
    };
    const Row rows[] = {
        {"no VERSION", 0, 0, 356},
        {"VERSION 8", 8, 0, 355},
        {"a pool deal", 0, 2, 355},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        CollatDeal d;
        CMO *c = d.cmop;
        c->cmo_settltype = 1;
        c->cmo_has_cdu = 1;
        c->cmo_cdu_version = (unsigned char)r.version;
        c->cmo_pool_deal_type = r.pool_deal_type;
        d.start_text("M L WL 00 7 0.95 100000 0.5 0.5 355 355 360\n");
        d.ps()->cmo_pars_state = CMO_PARS_CDU;
        auto e = d.trapped([&] { cm_pars_collat(c, 1); });
        ASSERT_FALSE(e.raised) << e.msg;
        EXPECT_EQ(d.pool(0)->pi_remterm, r.want);
    }
}

} // namespace

namespace {

// ADDON 7 over 360 months on 100,000: 210,000 of interest, a payment of
// 310,000 / 360 = 861.11, whose level-payment rate is 9.7766353221 % a
// year (bisection in python3). UP_FRONT_FEE 2 pays no coupon and defers
// its interest, repaid in instalments. The loan attributes keep the rates
// as given.
TEST(CollateralLineSteps, AddOnAndUpFrontFeeCoupons)
{
    CollatDeal d;
    auto e = d.line("M L WL 00 ADDON 7 1 100000 0.5 0.5 360 360 360");
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *pip = d.pool(0);
    EXPECT_NEAR(pip->pi_coupon, 9.7766353221, 1e-7);
    ASSERT_NE(pip->pi_loanattrp, nullptr);
    EXPECT_EQ(pip->pi_loanattrp->loanattr_coupon_kind, 1);
    EXPECT_EQ(pip->pi_loanattrp->loanattr_coupon_value, 7.0);

    // The deferred interest of an up-front fee is found by a projection
    // through the calculator from issue; a new loan carries the fee alone,
    // 2 % of 100,000.
    CollatDeal f;
    e = f.line("M L WL 00 UP_FRONT_FEE 2 1 100000 0.5 0.5 360 360 360");
    ASSERT_FALSE(e.raised) << e.msg;
    pip = f.pool(0);
    ASSERT_NE(pip, nullptr);
    EXPECT_EQ(pip->pi_coupon, 0.0);
    ASSERT_NE(pip->pi_loanattrp, nullptr);
    EXPECT_EQ(pip->pi_loanattrp->loanattr_coupon_kind, 2);
    EXPECT_EQ(pip->pi_loanattrp->loanattr_coupon_value, 2.0);
    ASSERT_NE(pip->pi_servp, nullptr);
    const auto *di = static_cast<const PI_DEFERINT *>(pip->pi_servp->cmpiserv_deferintp);
    ASSERT_NE(di, nullptr);
    EXPECT_EQ(di->deferint_kind, 2);
    EXPECT_EQ(di->deferint_repay, 1);
    EXPECT_DOUBLE_EQ(di->deferint_curamt, 2000.0);
}

// A coupon formula of an ADDON or UP_FRONT_FEE line leaves the coupon
// unset: the rate or fee is the formula's value once the line's balance is
// read. ADDON (LOAN("ORIGBAL") / 100000 * 7) is ADDON 7 on 100,000, the
// level-payment rate 9.7766353221 % of the test above, and the formula
// stays. An up-front fee is paid once: its formula (the fee 2) is refused
// at level 10 and dropped, the fee kept as its value.
TEST(CollateralLineSteps, AddOnAndUpFrontFeeCouponFormulas)
{
    CollatDeal d;
    cm_init_cmosymbl(d.cmop); // the deal's symbols and functions, for LOAN()
    d.cmop->cmo_no_optimize = 1;
    auto e = d.line("M L WL 00 ADDON (LOAN(\"ORIGBAL\") / 100000 * 7) 1 100000 0.5 0.5 360 360 360");
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *pip = d.pool(0);
    EXPECT_NEAR(pip->pi_coupon, 9.7766353221, 1e-7);
    ASSERT_NE(pip->pi_loanattrp, nullptr);
    EXPECT_EQ(pip->pi_loanattrp->loanattr_coupon_kind, 1);
    EXPECT_DOUBLE_EQ(pip->pi_loanattrp->loanattr_coupon_value, 7.0);
    ASSERT_NE(pip->pi_servp, nullptr);
    EXPECT_NE(pip->pi_servp->piserv_expr_grossrate, nullptr);

    for (int level : {10, 9}) {
        SCOPED_TRACE(level);
        CollatDeal f;
        cm_init_cmosymbl(f.cmop);
        f.cmop->cmo_no_optimize = 1;
        f.set_level(level);
        f.collect();
        e = f.line("M L WL 00 UP_FRONT_FEE (LOAN(\"ORIGBAL\") / 50000) 1 100000 0.5 0.5 360 360 360");
        ASSERT_FALSE(e.raised) << e.msg;
        pip = f.pool(0);
        ASSERT_NE(pip, nullptr);
        EXPECT_EQ(pip->pi_coupon, 0.0);
        ASSERT_NE(pip->pi_loanattrp, nullptr);
        EXPECT_EQ(pip->pi_loanattrp->loanattr_coupon_kind, 2);
        EXPECT_DOUBLE_EQ(pip->pi_loanattrp->loanattr_coupon_value, 2.0);
        ASSERT_NE(pip->pi_servp, nullptr);
        EXPECT_EQ(pip->pi_servp->piserv_expr_grossrate, nullptr);
        const bool raised = std::find(f.messages.begin(), f.messages.end(),
                                      "UP_FRONT_FEE must be a constant, not a formula") != f.messages.end();
        EXPECT_EQ(raised, level >= 10);
    }
}

} // namespace
