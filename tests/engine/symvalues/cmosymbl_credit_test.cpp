// CREDIT_ENHANCEMENT over a hand-built reserve fund with two claim
// buckets: its balance of the run with the small-value cut (below 0.00005
// gives 0, the explicit zero 1e-20 passes), the cap, the reinvestment
// income, the buckets' deferred claims and their assignment, the previous
// period's balance, and the refused calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"
#include "support/formula_deal.h"

using testsupport::FormulaDeal;

namespace {

enum { BALANCE_CAP = 0, BALANCE = 1, REINVEST_INCOME = 3, AVAILABLE = 4, DEFERCLAIM_NEW = 5, DEFERCLAIM_OLD = 6, DEFERCLAIM_INT = 7 };

struct CreditDeal : FormulaDeal {
    CREDIT_ENHANCEMENT cred{};
    CREDIT_ENHANCEMENT *vcred[1] = {&cred};
    CLAIM_BUCKET senior{}, junior{};
    double balances[1] = {0}, draws[1] = {0};
    CreditDeal() : FormulaDeal("", 0)
    {
        cred.cred_no = 0;
        cred.cred_kind = 0; // RESERVE_FUND: its balance is the run's balance
        cred.cred_per_reinv = 55.0;
        senior.cbt_index = 1, senior.cbt_accum_deferclaim = 7, senior.cbt_accum_deferclaim_int = 3;
        junior.cbt_index = 2, junior.cbt_accum_deferclaim = 11, junior.cbt_accum_deferclaim_int = 0.00001;
        senior.cbt_unlimited_drawn = 250; // booked by the rules as new claims
        cred.cred_prev_bal = 900, cred.cred_prev_payout = 40;
        senior.cbt_next = &junior;
        cred.cred_claim_buckets = &senior;
        cmop->cmo_vcredp = vcred;
        cmop->cmo_ncredits = 1;
        cmop->cmo_ncredits_alloc = 1;
        cmop->cmo_vcredit_balances = balances;
        cmop->cmo_vcredit_draws = draws;
    }
    ~CreditDeal()
    {
        cmop->cmo_vcredp = nullptr;
        cmop->cmo_ncredits = cmop->cmo_ncredits_alloc = 0;
        cmop->cmo_vcredit_balances = cmop->cmo_vcredit_draws = nullptr;
    }
    // The function's value; with assign, as the target of an assignment of
    // that value. *err the message when it raised.
    double call(std::vector<double> args, std::string *err, int prev = 0, const double *assign = nullptr)
    {
        EXPR e = cm_pars_expr_str(cmop, "1");
        if (assign) {
            expr_hdr(e)->expr_flags |= EXPR_FLAG_ASSIGN;
            expr_hdr(e)->expr_assign_val = *assign;
        }
        double v = -1;
        const int jump = trapped([&] { v = cm_eval_credit_enhancement_fcn(cmop, e, 0, args.data(), (int)args.size(), prev); });
        free_expr_unlink(e);
        *err = jump ? msg() : "";
        return v;
    }
};

TEST(CreditEnhancementFunction, ItemsAndTheSmallValueCut)
{
    CreditDeal d;
    struct Row {
        double balance;
        std::vector<double> args;
        double want;
    } rows[] = {
        {1234.5, {1}, 1234.5},                     // BALANCE by default
        {-0.3, {1, BALANCE}, 0.0},                 // negative: 0
        {0.00004, {1, BALANCE}, 0.0},              // below 0.00005: 0
        {1e-20, {1, BALANCE}, 1e-20},              // the explicit zero passes
        {0, {1, BALANCE_CAP}, 1e16},               // no cap given
        {0, {1, REINVEST_INCOME}, 55.0},
        {0, {1, DEFERCLAIM_OLD, 2}, 11.0},         // the bucket numbered 2
        {0, {1, DEFERCLAIM_INT, 1}, 3.0},
        {0, {1, DEFERCLAIM_INT, 2}, 0.0},          // 0.00001: cut
        {0, {1, DEFERCLAIM_NEW, 1}, 250.0},        // the new claims of the bucket
        {0, {1, DEFERCLAIM_NEW, 2}, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        d.balances[0] = r.balance;
        std::string err;
        EXPECT_EQ(d.call(r.args, &err), r.want) << err;
    }
}

// PREV_CREDIT_ENHANCEMENT reads the values kept when the period began, not
// the run's current ones: a reserve fund its balance, a guaranty its payout
// to date; the small-value cut applies, and a credit ignored for payments
// into it gives 0.
TEST(CreditEnhancementFunction, PreviousPeriodBalance)
{
    CreditDeal d;
    d.balances[0] = 1234.5, d.draws[0] = 77;
    struct Row {
        unsigned char kind;
        double prev_bal;
        std::vector<double> args;
        double want;
    } rows[] = {
        {0, 900, {1}, 900.0},
        {0, 900, {1, BALANCE}, 900.0},
        {2, 900, {1, BALANCE}, 40.0},  // FINANCIAL_GUARANTY: the payout
        {0, 0.00004, {1}, 0.0},
        {0, 1e-20, {1}, 1e-20},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        d.cred.cred_kind = r.kind;
        d.cred.cred_prev_bal = r.prev_bal;
        std::string err;
        EXPECT_EQ(d.call(r.args, &err, 1), r.want) << err;
    }
    d.cred.cred_kind = 0;
    std::string err;
    EXPECT_EQ(d.call({1}, &err, 0), 1234.5) << err; // the current one is unchanged
}

TEST(CreditEnhancementFunction, AssignmentOfTheBucketsOnly)
{
    CreditDeal d;
    std::string err;
    const double v = 77.0;
    EXPECT_EQ(d.call({1, DEFERCLAIM_OLD, 1}, &err, 0, &v), 77.0) << err;
    EXPECT_EQ(d.senior.cbt_accum_deferclaim, 77.0);
    EXPECT_EQ(d.call({1, DEFERCLAIM_INT, 2}, &err, 0, &v), 77.0) << err;
    EXPECT_EQ(d.junior.cbt_accum_deferclaim_int, 77.0);
    d.call({1, BALANCE}, &err, 0, &v);
    EXPECT_EQ(err, "CMOSYMBL: fcn CREDIT_ENHANCEMENT(..\"BALANCE\"..) can not be assigned");
    d.call({1, DEFERCLAIM_NEW, 1}, &err, 0, &v);
    EXPECT_EQ(err, "CMOSYMBL: fcn CREDIT_ENHANCEMENT(..\"DEFERCLAIM_NEW\"..) can not be assigned");
    EXPECT_EQ(d.senior.cbt_unlimited_drawn, 250.0);
}

TEST(CreditEnhancementFunction, RefusedCalls)
{
    CreditDeal d;
    std::string err;
    d.call({2}, &err);
    EXPECT_NE(err.find("Bad credit_enhancement #"), std::string::npos) << err;
    EXPECT_NE(err.find("2"), std::string::npos) << err;
    d.call({1, 9}, &err);
    EXPECT_EQ(err, "Bad CREDIT_ENHANCEMENT() argument: 9");
    d.call({1, DEFERCLAIM_OLD, 5}, &err);
    EXPECT_EQ(err, "Bad CLAIM_BUCKET# in CREDIT_ENHANCEMENT(): 6 (5)");
    d.call({1, AVAILABLE}, &err, 1);
    EXPECT_EQ(err, "Bad PREV_CREDIT_ENHANCEMENT() argument: 4");
}

} // namespace
