// EXPENSE and EXPENSES records read through the record dispatcher: the
// named base-file form, the unnamed expenses, the oldest form, the
// update-file form and the record's errors.
#include <gtest/gtest.h>

#include <string>

#include "engine/symbols/cmosymbl.h"
#include "engine/records/cmoexpense.h"
#include "tests/support/dispatch_fixture.h"

using dispatchtest::DispatchDeal;

namespace {

// A deal for reading expense records, first as base text and then, if a test wants it, as an
// update to the same deal. An update test calls read() before update(), since the update form
// changes expenses that already exist and does not create them.
struct ExpDeal : DispatchDeal {
    ExpDeal() : DispatchDeal(false) { cm_init_cmosymbl(cmop); }
    readertest::Raised read(const std::string &text, int level = 0)
    {
        set_level(level);
        start_base_text(text);
        return dispatch(0);
    }
    readertest::Raised update(const std::string &text, bool latest)
    {
        // The date being read is made equal to either the latest or the settlement update's date.
        // That match decides whether a START_MISCVAL lands in emv_latest_val or in emv_settle_val.
        cmop->cmo_latest_cdu_date = 20240101;
        cmop->cmo_settle_cdu_date = 20230101;
        cmop->cmo_pars_cdu_date = latest ? 20240101 : 20230101;
        start_text(text);
        // In this state the record is read by the update form's narrower set of keywords; GROUP on
        // a known expense, for example, is refused.
        ps()->cmo_pars_state = CMO_PARS_CDU;
        return dispatch(1);
    }
    // With 0 as the third argument the call only looks the name up, so an unknown expense gives
    // null and the tests can check that nothing was created.
    EXPENSE *exp(const char *name) { return cm_name_expp(cmop, name, 0, nullptr); }
};

TEST(ExpenseRecord, NamedExpenseKeywords)
{
    ExpDeal d;
    // One record runs through the keywords in sequence, so each must stop reading exactly where
    // the next begins. The formula and the MISCVAL's expression both end at their semicolon.
    const auto r = d.read("EXPENSE \"TRUSTEE\" = (1000); PAY_BY MONTHLY_COLLECTION UNPAID_AMT 25 NO_BUILD_TRANCHE"
                          " FULL_NAME \"Trustee fee\" DESCRIPTION \"Paid monthly\" MISCVAL \"CAP\" FULLNAME \"The cap\""
                          " (5000); START_MISCVAL \"CAP\" 4000\n");
    ASSERT_FALSE(r.raised) << r.msg;
    EXPENSE *e = d.exp("TRUSTEE");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->exp_pmtcalc, 5); // FORMULA
    EXPECT_NE(e->exp_formula, nullptr);
    EXPECT_EQ(e->exp_payby, 3);
    EXPECT_EQ(e->exp_unpaid_amt, 25.0);
    // The unpaid amount of the base file is also the starting value of the current one.
    EXPECT_EQ(e->exp_cur_unpaid_amt, 25.0);
    EXPECT_EQ(e->exp_no_build_tranche, 1);
    EXPECT_STREQ(e->exp_full_name, "Trustee fee");
    EXPECT_STREQ(e->exp_description, "Paid monthly");
    EXPMISCVAL *mv = cm_expmiscvalp(d.cmop, e, "CAP", 0);
    ASSERT_NE(mv, nullptr);
    EXPECT_STREQ(mv->emv_full_name, "The cap");
    EXPECT_NE(mv->emv_expr, nullptr);
    // The reported 4000 is stored beside the expression (5000), which stays in emv_expr and does
    // not replace it. A base file fills only the CDI value, so the latest one is still unset.
    EXPECT_EQ(mv->emv_cdi_val, 4000.0);
    EXPECT_EQ(mv->emv_latest_val, CMO_EXPMISCVAL_UNSET);
    EXPECT_EQ(d.cmop->cmo_has_expenses, 1);
}

TEST(ExpenseRecord, UnnamedExpensesByGroup)
{
    ExpDeal d;
    // The records cover the three payment codes: FIRST MONTHLY gives 3, FIRST alone gives 1, and
    // no keyword gives 92.
    const auto r = d.read("EXPENSES FIRST MONTHLY GROUP 2 (10);\nEXPENSES (20);\nEXPENSES FIRST GROUP 3 (30);\n");
    ASSERT_FALSE(r.raised) << r.msg;
    struct Want {
        const char *name;
        int group;
        int payby;
    };
    // The name is built from the group number, EXP_NONAME_2 for group 2, while an expense without
    // a group is group 0 and gets no suffix.
    for (const Want &w : {Want{"EXP_NONAME_2", 2, 3}, Want{"EXP_NONAME", 0, 92}, Want{"EXP_NONAME_3", 3, 1}}) {
        SCOPED_TRACE(w.name);
        EXPENSE *e = d.exp(w.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->exp_groupno, w.group);
        EXPECT_EQ(e->exp_payby, w.payby);
        EXPECT_EQ(e->exp_unnamed, 1);
        EXPECT_EQ(e->exp_pmtcalc, 5);
    }
    // Different groups may each have an unnamed expense, but a second one for the same group would
    // get the same name and is refused.
    ExpDeal twice;
    const auto r2 = twice.read("EXPENSES FIRST MONTHLY GROUP 2 (10);\nEXPENSES FIRST MONTHLY GROUP 2 (10);\n");
    ASSERT_TRUE(r2.raised);
    EXPECT_NE(r2.msg.find("can't have nore than 1 EXP_NONAME EXPENSE for group 2"), std::string::npos) << r2.msg;
}

TEST(ExpenseRecord, OldestFormFromFiveNumbers)
{
    ExpDeal d;
    // The months in a payment period. The yearly fee and rate are scaled by it, so the expected
    // values below hold only for 3.
    d.cmop->cmo_deal_payrule_freq = 3;
    // Fee 1200 a year, 3 months a period: 1200 / 12 x 3 = 300; growth 1 +
    // 2 x 0.01; rate 12 (bp a year x 100) / 120000 x 3 = 0.0003; growth 1.
    const auto r = d.read("EXPENSES\n 0;\n 1200\n 2\n 12\n 0\n");
    ASSERT_FALSE(r.raised) << r.msg;
    EXPECT_DOUBLE_EQ(d.cmop->cmo_vold_exp_fee, 300.0);
    EXPECT_DOUBLE_EQ(d.cmop->cmo_vold_exp_fee_growth, 1.02);
    EXPECT_DOUBLE_EQ(d.cmop->cmo_vold_exp_rate, 0.0003);
    EXPECT_DOUBLE_EQ(d.cmop->cmo_vold_exp_rate_growth, 1.0);
    EXPENSE *e = d.exp("EXP_NONAME");
    ASSERT_NE(e, nullptr);
    // The oldest form has no payment keyword and gets code 1, the same as FIRST.
    EXPECT_EQ(e->exp_payby, 1);
    EXPECT_STREQ(e->exp_formula, "VERY_OLD_EXPENSE");

    ExpDeal none; // neither a fee nor a rate: no expense
    ASSERT_FALSE(none.read("EXPENSES\n 0;\n 0\n 0\n 0\n 0\n").raised);
    EXPECT_EQ(none.exp("EXP_NONAME"), nullptr);
}

TEST(ExpenseRecord, UpdateForm)
{
    for (bool latest : {true, false}) {
        SCOPED_TRACE(latest);
        ExpDeal d;
        ASSERT_FALSE(d.read("EXPENSE \"FEE\" = (1); MISCVAL \"M\" (2);\n").raised);
        // The update names a MISCVAL and an expense that the base file lacks. Both are passed over
        // without an error, even with GROUP on the unknown expense.
        const auto r = d.update("EXPENSE \"FEE\" REPORTED_PAID_AMT 0 UNPAID_AMT 7 START_MISCVAL \"M\" 9"
                                " START_MISCVAL \"NONE\" 3\nEXPENSE \"OTHER\" GROUP 2\n",
                                latest);
        ASSERT_FALSE(r.raised) << r.msg;
        EXPENSE *e = d.exp("FEE");
        // A reported payment of 0 is stored as a tiny amount, so the field does not read as plain
        // zero.
        EXPECT_EQ(e->exp_reported_paid_amt, 1e-20);
        EXPECT_EQ(e->exp_unpaid_amt, 7.0);
        EXPMISCVAL *mv = cm_expmiscvalp(d.cmop, e, "M", 0);
        EXPECT_EQ(mv->emv_latest_val, latest ? 9.0 : CMO_EXPMISCVAL_UNSET);
        // Exactly one of the two values is written per update; the other must keep its unset mark.
        EXPECT_EQ(mv->emv_settle_val, latest ? CMO_EXPMISCVAL_UNSET : 9.0);
        EXPECT_EQ(cm_expmiscvalp(d.cmop, e, "NONE", 0), nullptr);
        EXPECT_EQ(d.exp("OTHER"), nullptr);
    }
}

TEST(ExpenseRecord, Errors)
{
    struct Row {
        const char *text;
        bool update;
        const char *error;
    };
    // The texts cover a name without quotes, a missing formula, an unknown tranche, a shortfall
    // rate without its reference tranche and a base keyword in an update.
    const Row rows[] = {
        {"EXPENSE FEE = (1);\n", false, "expense name expected"},
        {"EXPENSE \"FEE\" PAY_BY RULES\n", false, "missing EXPENSE_FORMULA for EXPENSE \"FEE\""},
        {"EXPENSE \"FEE\" = INTPMT \"NOSUCH\"\n", false, "\"NOSUCH\" is not a valid tranche name"},
        {"EXPENSE \"FEE\" = (1); UNPAID_INT_RATE AS_REFERENCE_TRANCHE_INTSHORT\n", false,
         "UNPAID_INT_RATE AS_REFERENCE_TRANCHE_INTSHORT used but expense does not have reference tranche"},
        {"EXPENSE \"FEE\" GROUP 1\n", true, "EXPENSE \"GROUP\" is not a valid keyword in CDU"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        ExpDeal d;
        readertest::Raised r;
        if (row.update) {
            // The expense must exist first, because an update passes over an unknown one without
            // looking at its keywords and no error would arise.
            ASSERT_FALSE(d.read("EXPENSE \"FEE\" = (1);\n").raised);
            r = d.update(row.text, true);
        } else {
            r = d.read(row.text);
        }
        ASSERT_TRUE(r.raised);
        EXPECT_NE(r.msg.find(row.error), std::string::npos) << r.msg;
    }
}

TEST(ExpenseRecord, FormulaTwiceIsReportedAtModerate)
{
    ExpDeal d;
    // Both records name FEE, so the second finds the formula (1) already in place.
    const auto r = d.read("EXPENSE \"FEE\" = (1);\nEXPENSE \"FEE\" = (2);\n", 10);
    ASSERT_TRUE(r.raised);
    EXPECT_NE(r.msg.find("EXPENSE_FORMULA already defined for EXPENSE \"FEE\""), std::string::npos) << r.msg;
}

} // namespace
