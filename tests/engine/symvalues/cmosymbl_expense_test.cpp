// EXPENSE(expense [, item [, miscval]]) over a monthly expense whose formula
// gives 25 a period on an unpaid amount of 100 carried in: UNPAID is the
// total owed after the period's amount (125), CURDUE the period's amount.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/records/cmoexpense.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "support/formula_deal.h"

namespace {

enum { UNPAID = 0, CURDUE = 1, CURPAID = 2, MISCVAL = 3 };
constexpr int kExpenseFcn = 37; // EXPENSE's place in the exp family, which starts at 0
constexpr int kPaybyMonthlyRules = 2, kPmtFormula = 5;

struct ExpenseDeal : testsupport::FormulaDeal {
    EXPENSE expense{};
    EXPMISCVAL misc{};
    explicit ExpenseDeal(int level = 0) : FormulaDeal("", level)
    {
        snprintf(expense.exp_name, sizeof expense.exp_name, "%s", "TRUSTEE");
        expense.exp_no = 1;
        expense.exp_payby = kPaybyMonthlyRules;
        expense.exp_pmtcalc = kPmtFormula;
        expense.exp_formula = cm_pars_expr_str(cmop, "25");
        expense.exp_cur_amt = CM_EXP_NOT_COMPUTED;
        expense.exp_total_due = 100;
        expense.exp_paid_amt = 10;
        misc.emv_no = 2;
        misc.emv_cur_val = 7;
        expense.exp_miscval_list = &misc;
        cmop->cmo_first_expp = &expense;
    }
    ~ExpenseDeal()
    {
        cmop->cmo_first_expp = nullptr;
        free_expr_unlink(expense.exp_formula);
    }
    double expense_fcn(std::vector<double> args, std::string *err)
    {
        double v = -1e99;
        const int jump = trapped([&] { v = cm_eval_expense_fcn(cmop, kExpenseFcn, args.data(), (int)args.size()); });
        *err = jump ? msg() : "";
        return v;
    }
};

TEST(ExpenseFunction, ItemsOfThePeriod)
{
    ExpenseDeal d;
    std::string err;
    EXPECT_EQ(d.expense_fcn({1, CURPAID}, &err), 10.0) << err; // read as it stands
    EXPECT_EQ(d.expense.exp_cur_amt, CM_EXP_NOT_COMPUTED);
    EXPECT_EQ(d.expense_fcn({1}, &err), 125.0) << err; // UNPAID by default
    EXPECT_EQ(d.expense_fcn({1, CURDUE}, &err), 25.0) << err;
    EXPECT_EQ(d.expense_fcn({1, UNPAID}, &err), 125.0) << err; // worked out once a period
    EXPECT_EQ(d.expense_fcn({1, MISCVAL, 2}, &err), 7.0) << err;
}

// Inside an error check the period's amounts are worked out for the value
// and put back: the period's own computation still adds its 25 once.
TEST(ExpenseFunction, ErrorCheckLeavesTheExpenseAlone)
{
    ExpenseDeal d;
    double v = 0;
    ASSERT_EQ(d.trapped([&] {
                  CmoCheck check(d.cmop, CM_ERRLEVEL_FATAL);
                  ASSERT_TRUE(check.active());
                  double args[] = {1, UNPAID};
                  v = cm_eval_expense_fcn(d.cmop, kExpenseFcn, args, 2);
              }),
              0)
        << d.msg();
    EXPECT_EQ(v, 125.0);
    EXPECT_EQ(d.expense.exp_cur_amt, CM_EXP_NOT_COMPUTED);
    EXPECT_EQ(d.expense.exp_total_due, 100.0);
    std::string err;
    EXPECT_EQ(d.expense_fcn({1, UNPAID}, &err), 125.0) << err;
}

TEST(ExpenseFunction, BadArgumentsAreRefused)
{
    struct Row {
        int level;
        std::vector<double> args;
        const char *msg; // "" when the call returns 0 without an error
    } const rows[] = {
        {0, {}, "EXPENSE() expects at least 1 args, but only 0 passed"},
        {0, {1, 0, 0, 0, 0}, "EXPENSE() expects at most 4 args, but 5 passed"},
        {0, {5}, "bad EXPENSE no: 5"},
        {0, {1, 9}, "Bad EXPENSE() argument: 9"},
        {1, {1, MISCVAL, 3}, "EXPENSE \"TRUSTEE\" (MISCVAL 3) unexpected NULL "},
        {0, {1, MISCVAL, 3}, ""}, // a missing MISCVAL is reported only above level 0
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        ExpenseDeal d(r.level);
        std::string err;
        const double v = d.expense_fcn(r.args, &err);
        if (*r.msg) {
            EXPECT_NE(err.find(r.msg), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(v, 0.0);
        }
    }
}

} // namespace
