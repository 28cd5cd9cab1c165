// Deal expenses of the period: the months a rules-paid expense accrues
// over, the interest its unpaid amount earns, the shares of a reference
// tranche's payments, the graded error of a negative formula, the payment
// from the collection account and the groups' master-trust fees.
// Expected values are computed by hand in the comments.
#include <gtest/gtest.h>

#include <string>

#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_expense.h"
#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;

// Payment-rule periods 1, 4, 7, ... (every third month); group 1 a ground
// group. The expense starts the run owing 1000 and earns 12 % a year on
// what it owes, without a day-count rule.
struct ExpenseDeal : GroupDeal {
    EXPENSE e{};
    INTRATE rate{};
    ExpenseDeal()
    {
        c->cmo_deal_payrule_freq = 3;
        c->cmo_curdate = 20200425;
        snprintf(e.exp_name, sizeof e.exp_name, "FEE");
        e.exp_no = 1;
        e.exp_pmtcalc = 5;
        e.exp_total_due = 1000.0;
        e.exp_cur_amt = CM_EXP_NOT_COMPUTED;
        rate.intrate_rate = 12.0;
        e.exp_unpaid_int_rate = &rate;
        e.exp_unpaid_int_mode = 1;
    }
    ~ExpenseDeal()
    {
        c->cmo_first_trp = nullptr;
        c->cmo_ntranches = 0;
        if (e.exp_formula) free_expr_unlink(e.exp_formula);
    }
    void formula(const char *text)
    {
        if (e.exp_formula) free_expr_unlink(e.exp_formula), e.exp_formula = nullptr;
        ASSERT_EQ(deal.trapped([&] { e.exp_formula = cm_pars_expr_str(c, text); }), 0) << deal.msg();
    }
    void period(int p)
    {
        c->cmo_curper = p;
        c->cmo_collatper = p;
        e.exp_cur_amt = CM_EXP_NOT_COMPUTED;
    }
};

TEST(Expense, AccrualMonthsFollowThePayBy)
{
    struct Row {
        const char *what;
        int payby;
        int period;
        double cur;   // the current amount
        double total; // the total due after the calculation
    };
    const Row rows[] = {
        // RULES outside a payment-rule period: nothing falls due, no interest.
        {"RULES period 2", 0, 2, 0.0, 1000.0},
        {"RULES period 3", 0, 3, 0.0, 1000.0},
        // Period 4: three months since period 1: 1000 x 12 / 1200 x 3 = 30, then 100 due.
        {"RULES period 4", 0, 4, 100.0, 1130.0},
        // Monthly: one month in any period: 1000 x 0.01 = 10.
        {"MONTHLY_RULES period 2", 2, 2, 100.0, 1110.0},
        {"MONTHLY_COLLECTION period 4", 3, 4, 100.0, 1110.0},
        // COLLECTION follows the rules' periods as RULES does.
        {"COLLECTION period 4", 1, 4, 100.0, 1130.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ExpenseDeal d;
        d.formula("100");
        d.e.exp_payby = (unsigned char)r.payby;
        d.period(r.period);
        const char *label = d.c->cmo_expr_context;
        d.c->cmo_idx_need_date = 20200401;
        ASSERT_EQ(d.deal.trapped([&] { cm_calc_expense(d.c, &d.e); }), 0) << d.deal.msg();
        EXPECT_NEAR(d.e.exp_cur_amt, r.cur, 1e-9);
        EXPECT_NEAR(d.e.exp_total_due, r.total, 1e-9);
        // A second call in the period changes nothing.
        ASSERT_EQ(d.deal.trapped([&] { cm_calc_expense(d.c, &d.e); }), 0) << d.deal.msg();
        EXPECT_NEAR(d.e.exp_total_due, r.total, 1e-9);
        // The deal's item label and index date are put back.
        EXPECT_EQ(d.c->cmo_expr_context, label);
        EXPECT_EQ(d.c->cmo_idx_need_date, 20200401);
    }
}

TEST(Expense, UnpaidInterestByItsDayCount)
{
    // ACTUAL360 over the three months 20200125 to 20200425 (31 + 29 + 31 =
    // 91 days): 1000 x 12 % x 91 / 360 = 30.333..., then 100 due.
    ExpenseDeal d;
    d.formula("100");
    DAYCOUNT dc{};
    dc.daycount_method = DAYCOUNT_ACTUAL360;
    d.rate.intrate_daycountp = &dc;
    d.period(4);
    ASSERT_EQ(d.deal.trapped([&] { cm_calc_expense(d.c, &d.e); }), 0) << d.deal.msg();
    EXPECT_NEAR(d.e.exp_total_due, 1000.0 + 1000.0 * 0.12 * 91.0 / 360.0 + 100.0, 1e-9);
    EXPECT_EQ(d.e.exp_last_rate, 12.0);
}

TEST(Expense, SharesOfTheReferenceTranche)
{
    // One tranche of two blocks: block 1 pays 40 interest and 300 principal
    // at shares 0.5 / 0.25, block 2 pays 20 and 100 at 1 / 1.
    ExpenseDeal d;
    BLOCK b1{}, b2{};
    b1.pb_int_paid = 40.0, b1.pb_prin_paid = 300.0;
    b2.pb_int_paid = 20.0, b2.pb_prin_paid = 100.0;
    BLOCK_REF e2{nullptr, 2, &b2, 0, 1.0, 1.0};
    BLOCK_REF e1{&e2, 1, &b1, 0, 0.25, 0.5};
    TRANCHE tr{};
    tr.t_trancheno = 1;
    tr.t_block_list = &e1;
    d.c->cmo_first_trp = &tr;
    d.c->cmo_ntranches = 1;
    d.e.exp_unpaid_int_mode = 0;
    d.e.exp_ref_trno = 1;
    const struct {
        int kind;
        double cur;
    } rows[] = {
        {2, 40.0},                // INTPMT: 40 x 0.5 + 20
        {3, 175.0},               // PRINCPMT: 300 x 0.25 + 100
        {4, 215.0},               // CASHFLOW: both
        {5, 0.0},                 // FORMULA without a formula
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.kind);
        d.e.exp_pmtcalc = r.kind;
        d.e.exp_total_due = 0.0;
        d.period(4);
        ASSERT_EQ(d.deal.trapped([&] { cm_calc_expense(d.c, &d.e); }), 0) << d.deal.msg();
        EXPECT_NEAR(d.e.exp_cur_amt, r.cur, 1e-9);
        EXPECT_NEAR(d.e.exp_total_due, r.cur, 1e-9);
    }
}

TEST(Expense, UnpaidInterestAtTheReferenceTranchesShortfallRate)
{
    // AS_REFERENCE_TRANCHE_INTSHORT: the 1000 owed earns at the first
    // block's SHORTFALL_COMPOUND_RATE of 6 % for its 90 accrual days on
    // 30/360: 1000 x 6 % x 90 / 360 = 15, then 100 falls due. A class whose
    // interest shortfall earns no interest (FALSE) leaves the 1000 as it is.
    struct Row {
        const char *what;
        int earn; // the class's SHORTFALL_EARN_INT code for INTEREST, -1 no class
        double total;
    };
    const Row rows[] = {
        {"no class", -1, 1115.0},
        {"earns TRUE", 1, 1115.0},
        {"earns FALSE", 2, 1100.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ExpenseDeal d;
        d.formula("100");
        BLOCK b1{}, b2{};
        CLASS k{};
        b1.pb_blockno = 1;
        b1.pb_ndays_accrue_int = 90;
        b1.pb_cur_coupon = 5.5;
        b2.pb_shortfall_compound_type[BLOCK_SHORTFALL_INTEREST] = 1; // never read: only the first block counts
        if (r.earn >= 0) k.class_shortfalls_earn_int[BLOCK_SHORTFALL_INTEREST] = (uint8_t)r.earn, b1.pb_classp = &k;
        ASSERT_EQ(d.deal.trapped([&] {
            b1.pb_shortfall_compound_exprp[BLOCK_SHORTFALL_INTEREST] = cm_pars_expr_str(d.c, "6");
        }),
                  0)
            << d.deal.msg();
        BLOCK_REF e2{nullptr, 2, &b2, 0, 1.0, 1.0};
        BLOCK_REF e1{&e2, 1, &b1, 0, 1.0, 1.0};
        TRANCHE tr{};
        tr.t_trancheno = 1;
        tr.t_block_list = &e1;
        d.c->cmo_first_trp = &tr;
        d.c->cmo_ntranches = 1;
        d.e.exp_ref_trno = 1;
        d.e.exp_unpaid_int_mode = 2;
        d.e.exp_unpaid_int_rate = nullptr;
        d.period(4);
        d.c->cmo_idx_need_date = 20200401;
        const int code = d.deal.trapped([&] { cm_calc_expense(d.c, &d.e); });
        free_expr_unlink(b1.pb_shortfall_compound_exprp[BLOCK_SHORTFALL_INTEREST]);
        ASSERT_EQ(code, 0) << d.deal.msg();
        EXPECT_NEAR(d.e.exp_total_due, r.total, 1e-9);
        // The block keeps its coupon and the deal its index date.
        EXPECT_EQ(b1.pb_cur_coupon, 5.5);
        EXPECT_EQ(d.c->cmo_idx_need_date, 20200401);
        if (r.earn != 2) {
            EXPECT_EQ(d.e.exp_last_rate, 6.0);
        }
    }
}

TEST(Expense, NegativeFormulaIsZeroAndGradedError)
{
    const std::string bad = "Expense \"FEE\" has bad formula, evaluated to negative amount $";
    struct Row {
        const char *formula;
        int level;        // the deal's error-checking level
        int closing_case; // the host's closing schedule case
        const char *err;  // the amount the error names, or NULL for none
    };
    const Row rows[] = {
        {"0 - 0.4", 10, 0, nullptr},
        {"0 - 0.6", 10, 0, "-0.60"},
        {"0 - 0.6", 9, 0, nullptr},     // checking below level 10
        {"0 - 600", 10, 12, nullptr},   // case 12 tolerates down to -1000
        {"0 - 1000.5", 10, 12, "-1000.50"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.formula) + " level " + std::to_string(r.level));
        ExpenseDeal d;
        d.e.exp_unpaid_int_mode = 0;
        d.e.exp_total_due = 0.0;
        d.formula(r.formula);
        d.deal.set_level(r.level);
        d.c->cmo_closing_sched_case = (unsigned char)r.closing_case;
        d.period(4);
        const int code = d.deal.trapped([&] { cm_calc_expense(d.c, &d.e); });
        if (r.err) {
            EXPECT_NE(code, 0);
            EXPECT_EQ(d.deal.msg(), bad + r.err);
        } else {
            EXPECT_EQ(code, 0) << d.deal.msg();
            EXPECT_EQ(d.e.exp_cur_amt, 0.0);
            EXPECT_EQ(d.e.exp_total_due, 0.0);
        }
    }
}

TEST(Expense, PaymentFromTheCollectionAccount)
{
    struct Row {
        const char *what;
        int old_form;
        double acct;      // collection account before
        double paid;      // paid amount
        double left_due;  // total due after
        double left_acct; // collection account after
    };
    // Due: 1000 owed + 30 interest + 100 = 1130.
    const Row rows[] = {
        {"enough cash", 0, 5000.0, 1130.0, 0.0, 3870.0},
        {"short of cash", 0, 500.0, 500.0, 630.0, 0.0},
        {"overdrawn account pays nothing", 0, -20.0, 0.0, 1130.0, -20.0},
        {"old form paid in full", 1, 500.0, 1130.0, 0.0, -630.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ExpenseDeal d;
        d.formula("100");
        d.e.exp_payby = 1;
        d.e.exp_old_form = (unsigned char)r.old_form;
        d.e.exp_groupno = 1;
        d.c->cmo_collection_acct = r.acct;
        d.c->cmo_period_expense = 0.0;
        double v[8] = {0};
        d.c->cmo_vexpense = v;
        d.c->cmo_nvexpense = 8;
        d.period(4);
        ASSERT_EQ(d.deal.trapped([&] { pay_expense(d.c, &d.e, 1); }), 0) << d.deal.msg();
        EXPECT_NEAR(d.e.exp_paid_amt, r.paid, 1e-9);
        EXPECT_NEAR(d.e.exp_total_due, r.left_due, 1e-9);
        EXPECT_NEAR(d.c->cmo_collection_acct, r.left_acct, 1e-9);
        EXPECT_NEAR(d.c->cmo_period_expense, r.paid, 1e-9);
        EXPECT_NEAR(v[4], r.paid, 1e-9);
        EXPECT_NEAR(d.g[1].group_expense_amt[0], r.paid, 1e-9);
        EXPECT_NEAR(d.g[1].group_expense_amt[1], r.paid, 1e-9);
        d.c->cmo_vexpense = nullptr;
        d.c->cmo_nvexpense = 0;
    }
    // Without pay the expense is only computed.
    ExpenseDeal d;
    d.formula("100");
    d.c->cmo_collection_acct = 5000.0;
    d.period(4);
    ASSERT_EQ(d.deal.trapped([&] { pay_expense(d.c, &d.e, 0); }), 0) << d.deal.msg();
    EXPECT_NEAR(d.e.exp_total_due, 1130.0, 1e-9);
    EXPECT_EQ(d.e.exp_paid_amt, 0.0);
    EXPECT_EQ(d.c->cmo_collection_acct, 5000.0);
}

TEST(MasterTrustFee, GroupFeesLeaveTheCollections)
{
    // Period 4. Groups 1 and 2 of a master trust charge 30 + 5 and 20 + 0
    // (a negative -7 counts 0); group 3 none. Each ground group's interest
    // and cash flow lose its fees; group 0 receives the totals 50 and 5.
    GroupDeal d;
    CMO *c = d.c;
    c->cmo_curper = c->cmo_collatper = 4;
    c->cmo_master_trust = 1;
    ASSERT_EQ(d.deal.trapped([&] {
        d.g[1].group_master_serv_addl = cm_pars_expr_str(c, "30");
        d.g[1].group_trustee_addl = cm_pars_expr_str(c, "5");
        d.g[2].group_master_serv_addl = cm_pars_expr_str(c, "20");
        d.g[2].group_trustee_addl = cm_pars_expr_str(c, "0 - 7");
    }),
              0)
        << d.deal.msg();
    for (int i = 1; i <= 3; i++) d.g[i].group_mb.mb_vinterest[4] = d.g[i].group_mb.mb_vcashflow[4] = 100.0;
    ASSERT_EQ(d.deal.trapped([&] { cm_calc_coll_masttrust_addl_fee(c, 0); }), 0) << d.deal.msg();
    EXPECT_EQ(d.g[1].group_mb.mb_vinterest[4], 65.0);
    EXPECT_EQ(d.g[1].group_mb.mb_vcashflow[4], 65.0);
    EXPECT_EQ(d.g[2].group_mb.mb_vinterest[4], 80.0);
    EXPECT_EQ(d.g[3].group_mb.mb_vcashflow[4], 100.0);
    EXPECT_EQ(d.g[2].group_trustee_addl_amt, 0.0);
    EXPECT_EQ(d.g[0].group_master_serv_addl_amt, 50.0);
    EXPECT_EQ(d.g[0].group_trustee_addl_amt, 5.0);
    // Once more with already: the fees stay as they are, nothing is taken again.
    ASSERT_EQ(d.deal.trapped([&] { cm_calc_coll_masttrust_addl_fee(c, 1); }), 0) << d.deal.msg();
    EXPECT_EQ(d.g[1].group_mb.mb_vinterest[4], 65.0);
    EXPECT_EQ(c->cmo_masttrust_fee_total[0], 50.0);
    c->cmo_master_trust = 0;
    for (int i = 1; i <= 2; i++) {
        free_expr_unlink(d.g[i].group_master_serv_addl), d.g[i].group_master_serv_addl = nullptr;
        free_expr_unlink(d.g[i].group_trustee_addl), d.g[i].group_trustee_addl = nullptr;
    }
}

} // namespace
