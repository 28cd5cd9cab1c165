// Credit requests of the additional-information interface on the fixture
// deal of tests/data/addl_credit: tranches A (6,000,000; its issue support
// given as ORIG 5 BASIS 100), B (3,000,000) and C_SUBLOAN (1,000,000), the
// class JUNIOR of C_SUBLOAN and B, and three reserve funds: RF (ON A + B,
// excess to B, covers DELINQ losses for A's block, HAZARD losses, INTEREST
// shortfalls for B's block and by rules), RC (ON CLASS JUNIOR, excess to
// EXTERNAL, reinvested at 2.0, covers PRINCIPAL collection) and RR (ON A,
// excess to CASH, covers by rules only).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo_credit.h"
#include "engine/api/qelm_handle.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "formula/parseval.h"
#include "support/addl_credit_deal.h"
#include "support/fileio.h"
#include "support/thin_variant.h"

namespace {

using testsupport::with_line;

using CreditDeal = testsupport::AddlCreditDeal;

// Tranche numbers by name.
int trno(CMO *cmop, const char *name)
{
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next)
        if (std::string(t->t_name) == name) return t->t_trancheno;
    return -99;
}

} // namespace

TEST(AddlInfoCredit, FixtureLoads)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    EXPECT_EQ(d.cmop()->cmo_ncredits, 3);
    EXPECT_GE(d.credit_no("RF"), 0);
    EXPECT_GE(d.credit_no("RC"), 0);
    EXPECT_GE(d.credit_no("RR"), 0);
}

// Excess target, covered tranches and total payout; every code refuses a
// credit number outside the deal's credits.
TEST(AddlInfoCredit, ExcessTargetCoveredTranchesAndPayout)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.cmop();
    const int rf = d.credit_no("RF"), rc = d.credit_no("RC"), rr = d.credit_no("RR");
    const int a = trno(c, "A"), b = trno(c, "B"), s = trno(c, "C_SUBLOAN");

    ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_EXCESS_TO_TRANCHE, rf), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, b);
    ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_EXCESS_TO_TRANCHE, rc), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, -1); // EXTERNAL
    ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_EXCESS_TO_TRANCHE, rr), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, QELMADDLINFO_RETVAL_INT_NA); // CASH

    // ON A + B; ON CLASS JUNIOR holds C_SUBLOAN and B: ascending numbers.
    ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_ON_TRANCHES, rf), 0) << d.err();
    EXPECT_EQ(d.vint(d.b().retval_int), (std::vector<int>{std::min(a, b), std::max(a, b)}));
    ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_ON_TRANCHES, rc), 0) << d.err();
    EXPECT_EQ(d.vint(d.b().retval_int), (std::vector<int>{std::min(s, b), std::max(s, b)}));

    ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_TOTAL_PAYOUT_ACCUM, rf), 0) << d.err();
    EXPECT_EQ(d.b().retval_dbl, 1234.5);

    for (int code : {QELMADDLINFO_CREDIT_EXCESS_TO_TRANCHE, QELMADDLINFO_CREDIT_ON_TRANCHES,
                     QELMADDLINFO_CREDIT_TOTAL_PAYOUT_ACCUM, QELMADDLINFO_CREDIT_COVERS, QELMADDLINFO_CREDIT_INFO}) {
        for (int bad : {-1, 3}) {
            SCOPED_TRACE(std::to_string(code) + " credit " + std::to_string(bad));
            EXPECT_EQ(d.ask(code, bad), 1);
            EXPECT_EQ(d.err(), "Invalid credit num passed - " + std::to_string(bad));
        }
    }
}

// The nine COVERS indicators (and a tenth entry 0).
TEST(AddlInfoCredit, CoversIndicators)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    struct Row {
        const char *credit;
        std::vector<int> want;
    } rows[] = {
        // DELINQ with a list gives 2, then HAZARD without one gives 1 and
        // ends the scan; INTEREST shortfalls for B's block; by rules.
        {"RF", {1, 2, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"RC", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"RR", {0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.credit);
        ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_COVERS, d.credit_no(r.credit)), 0) << d.err();
        EXPECT_EQ(d.b().retval_int, 9);
        EXPECT_EQ(d.vint(10), r.want);
    }
}

// Code 163: the input checks in order, the reinvestment rate, the caps and
// the covered lists by selector.
TEST(AddlInfoCredit, CreditInformation)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    const int rf = d.credit_no("RF"), rc = d.credit_no("RC"), rr = d.credit_no("RR");
    int dummy = 0;
    EXPECT_EQ(d.ask(QELMADDLINFO_CREDIT_INFO, 99, 0, 0, &dummy), 1);
    EXPECT_EQ(d.err(), "QELMADDLINFO_CREDIT_INFO: Invalid inpval_ptr value passed  ");
    std::string long_text(150, 'x');
    EXPECT_EQ(d.ask(QELMADDLINFO_CREDIT_INFO, 99, 0, 0, nullptr, long_text.data()), 1);
    EXPECT_EQ(d.err(), "QELMADDLINFO_CREDIT_INFO: Invalid inpval_str=" + std::string(100, 'x') + "... value passed ");
    EXPECT_EQ(d.ask(QELMADDLINFO_CREDIT_INFO, rf, 4), 1);
    EXPECT_EQ(d.err(), "QELMADDLINFO_CREDIT_INFO: invalid qelm_addl_infop->inpval_int 4");

    // REINVEST_AT AS_COLLECTION (which a run does not take yet, so the
    // record is set here) of GROUP 0 (stored as 1), of a group 2 (3) and
    // without a group (-1); a rate of 2.0; nothing given.
    CREDIT_ENHANCEMENT *rfp = d.cmop()->cmo_vcredp[rf];
    ASSERT_EQ(rfp->cred_reinvest_groupno, 0);
    for (int stored : {1, 3, -1}) {
        SCOPED_TRACE(stored);
        rfp->cred_reinvest_groupno = stored;
        ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_INFO, rf, QELMADDLINFO_CREDIT_INFO_REINVEST_AT), 0) << d.err();
        EXPECT_EQ(d.b().retval_int, 2);
        EXPECT_EQ(d.b().retval_long, stored > 0 ? stored - 1 : 0);
    }
    rfp->cred_reinvest_groupno = 0;
    ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_INFO, rc, QELMADDLINFO_CREDIT_INFO_REINVEST_AT), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 1);
    EXPECT_EQ(d.b().retval_dbl, 2.0);
    ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_INFO, rr, QELMADDLINFO_CREDIT_INFO_REINVEST_AT), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 0);

    ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_INFO, rf, QELMADDLINFO_CREDIT_INFO_BALANCE_CAP), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 1);
    EXPECT_EQ(d.b().retval_dbl, 500000.0);
    EXPECT_EQ(d.b().retval_str, nullptr);
    ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_INFO, rf, QELMADDLINFO_CREDIT_INFO_TOTAL_PAYOUT_CAP), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 0);

    // The lists hold block numbers; positions are those in RF's ON list
    // (A's block at 0, B's at 1). Selector 0 joins the loss lists (DELINQ
    // for A's block; HAZARD has none), 1 is INTEREST shortfalls for B's.
    struct Row {
        double sel;
        int count;
        std::vector<int> want;
    } rows[] = {{0, 1, {0}}, {1.9, 1, {1}}, {2, 0, {}}, {3, 0, {}}, {4, 0, {}}, {-1, 0, {}}, {5, 0, {}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sel);
        ASSERT_EQ(d.ask(QELMADDLINFO_CREDIT_INFO, rf, QELMADDLINFO_CREDIT_INFO_COVERS_LIST, r.sel), 0) << d.err();
        EXPECT_EQ(d.b().retval_int, r.count);
        if (r.count > 0) {
            EXPECT_EQ(d.vint(r.count), r.want);
        }
    }
}

// The joined loss list is bounded by nothing the deal counts: a list with
// more distinct numbers than the deal has blocks and tranches is kept whole.
TEST(AddlInfoCredit, LossListLongerThanTheDealsBlocks)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.cmop();
    ASSERT_EQ(c->cmo_nblocks, 3);
    CREDIT_ENHANCEMENT *credp = c->cmo_vcredp[d.credit_no("RF")];
    auto *cv = static_cast<CRED_COVERS *>(credp->cred_covers_list);
    ASSERT_NE(cv, nullptr);
    // DELINQ's list holds A's block 1; FRAUD's six entries, five distinct.
    int32_t fraud[6] = {1, 2, 3, 4, 5, 2};
    int32_t *saved_v = cv->cc_loss_blocks[3];
    const int32_t saved_n = cv->cc_n_loss_blocks[3];
    cv->cc_loss_blocks[3] = fraud;
    cv->cc_n_loss_blocks[3] = 6;
    const int r = d.ask(QELMADDLINFO_CREDIT_INFO, d.credit_no("RF"), QELMADDLINFO_CREDIT_INFO_COVERS_LIST, 0);
    cv->cc_loss_blocks[3] = saved_v;
    cv->cc_n_loss_blocks[3] = saved_n;
    ASSERT_EQ(r, 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 5);
    // Blocks 1 and 2 are RF's ON items 0 and 1; 3, 4 and 5 are not on it.
    EXPECT_EQ(d.vint(5), (std::vector<int>{0, 1, -1, -1, -1}));
}

// A rate formula that raises puts the deal's index dates and its evaluation
// label back: a product beyond the largest number the deal allows.
TEST(AddlInfoCredit, RateFormulaErrorRestoresTheEvaluationState)
{
    CreditDeal d;
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.cmop();
    CREDIT_ENHANCEMENT *credp = c->cmo_vcredp[d.credit_no("RR")];
    EXPR e = nullptr;
    try {
        e = cm_pars_expr_str(c, "1E30 * 1E30 * 1E30 * 1E30 * 1E30 * 1E30 * 1E30 * "
                                "1E30 * 1E30 * 1E30 * 1E30");
    } catch (...) {
    }
    ASSERT_NE(e, nullptr) << d.err();
    credp->cred_reinvest_expr = e;
    c->cmo_idx_need_date = 20190101;
    c->cmo_int_idx_need_date = 20190201;
    const char *label = "BEFORE";
    c->cmo_eval_label = label;
    // The overflow is a serious check: raised at a checking level that
    // reaches it.
    int &level = cm_cmoerrp(c)->cmoerr_errchk_level;
    const int saved_level = level;
    level = CM_ERRLEVEL_SERIOUS;
    EXPECT_EQ(d.ask(QELMADDLINFO_CREDIT_INFO, d.credit_no("RR"), QELMADDLINFO_CREDIT_INFO_REINVEST_AT), 1);
    level = saved_level;
    EXPECT_NE(d.err().find("larger than CMO_DBL_MAX"), std::string::npos) << d.err();
    credp->cred_reinvest_expr = nullptr;
    free_expr_unlink(e);
    EXPECT_EQ(c->cmo_idx_need_date, 20190101);
    EXPECT_EQ(c->cmo_int_idx_need_date, 20190201);
    EXPECT_EQ(c->cmo_eval_label, label);
    c->cmo_eval_label = nullptr;
}
