// Accretion and expenses in the payment rules: PAY ACCRUE with its options,
// PAY CLASS ACCRUE, PAY RETURN_ACCRUAL and PAY EXPENSE, read by the real
// reader on the deal of tranche A (block 1, class SENIOR) and B (blocks 2
// and 3, class SUB), every block at 100. Expected amounts are worked out
// by hand in the comments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_accrue.h"
#include "engine/waterfall/cmorules_run.h"
#include "tests/support/payrule_paydeal.h"
#include "tests/support/rule_trace.h"

namespace {

struct AccrueDeal : payruletest::PayDeal {
    AccrueDeal()
    {
        CMO *c = deal.cmop;
        c->cmo_curper = c->cmo_startper = 1;
        c->cmo_curdate = 20200725;
        c->cmo_subacct_plain = c->cmo_subacct_bv = c->cmo_subacct_accrual = -1;
        for (BLOCK &b : set.blocks) b.pb_origbal = 100, b.pb_first_princ_pmt_date = 99999999;
        money(50);
    }
    void money(double avail)
    {
        CMO *c = deal.cmop;
        c->cmo_rule_avail = avail;
        c->cmo_from_bv = c->cmo_bv_funds = c->cmo_collection_acct = avail;
    }
    BLOCK &blk(int i) { return set.blocks[i]; }
    CLASS &senior() { return classes[1]; }
    CLASS &sub() { return classes[2]; }
    // Reads the rules without validating them (the validator takes the
    // names of the rules' expenses for tranches).
    int read(const std::string &body) { return payruletest::read_rules(deal, text, body); }
    int pay() { return deal.trapped([&] { cmo_pay(deal.cmop, rule()); }); }
    int from_and_pay()
    {
        return deal.trapped([&] {
            cmo_from(deal.cmop, rule());
            cmo_pay(deal.cmop, rule());
        });
    }
};

// ACCRUE on block A, paid 0.5 of interest this period: the amount accreted
// by each option. The cash goes to A's class SENIOR and joins the rule's
// available amount and the ACCRUAL funds; A's principal shows it negative.
TEST(Accrue, BlockOptions)
{
    const struct {
        const char *rule;
        double accreted;
    } rows[] = {
        {"pay : ACCRUE ( \"A\" )\n", 0.5},                // the interest paid, not yet accreted
        {"pay : ACCRUE ( BY 2, \"A\" )\n", 2.0},          // the BY amount
        {"pay : ACCRUE ( MAX 100.3, \"A\" )\n", 0.3},     // room 100.3 - 100
        {"pay : ACCRUE ( MAX 100, \"A\" )\n", 0.0},       // no room: nothing accretes
        {"pay : ACCRUE ( BY 2, MAX 101, \"A\" )\n", 1.0}, // BY cut to the room of 1
        {"pay : ACCRUE ( AT 12, \"A\" )\n", 1.0},         // 30 days at 12%: 100 x 12 / 100 x 30 / 360
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.rule);
        AccrueDeal d;
        CMO *c = d.deal.cmop;
        d.blk(0).pb_int_paid = 0.5;
        d.blk(0).pb_cur_coupon = 6;
        d.blk(0).pb_ndays_accrue_int = 30; // AT: 30 days of 360
        ASSERT_EQ(d.run(r.rule), 0) << d.deal.msg();
        ASSERT_EQ(d.pay(), 0) << d.deal.msg();
        EXPECT_NEAR(d.blk(0).pb_balance, 100 + r.accreted, 1e-12);
        EXPECT_NEAR(d.blk(0).pb_prin_paid, -r.accreted, 1e-12);
        EXPECT_NEAR(d.blk(0).pb_accreted, r.accreted, 1e-12);
        EXPECT_NEAR(d.blk(0).pb_accrual_amt, r.accreted, 1e-12);
        EXPECT_NEAR(d.blk(0).pb_accrual_princ_adj, -r.accreted, 1e-12);
        EXPECT_NEAR(d.senior().class_account, r.accreted, 1e-12);
        EXPECT_NEAR(c->cmo_accrual_funds, r.accreted, 1e-12);
        EXPECT_NEAR(c->cmo_rule_avail, 50 + r.accreted, 1e-12);
        EXPECT_NEAR(c->cmo_collection_acct, 50, 1e-12); // the class holds the cash
    }
}

// A second ACCRUE of the same period finds nothing left to accrete; a
// block outside any class gives its cash back to the collection account.
TEST(Accrue, InterestIsAccretedOnceAndWithoutAClassGoesToCollection)
{
    AccrueDeal d;
    CMO *c = d.deal.cmop;
    d.blk(0).pb_int_paid = 0.5;
    d.blk(0).pb_classp = nullptr;
    ASSERT_EQ(d.read("pay : ACCRUE ( \"A\" )\n!----------\npay : ACCRUE ( \"A\" )\n"), 0) << d.deal.msg();
    // Unvalidated, the tranche name still needs its block number.
    for (PAY_RULE *rp = d.rule(); rp; rp = rp->pr_next) rp->pr_pay->prp_segs[0]->prap_code = 1;
    ASSERT_EQ(d.pay(), 0) << d.deal.msg();
    ASSERT_EQ(d.deal.trapped([&] { cmo_pay(c, d.rule()->pr_next); }), 0) << d.deal.msg();
    EXPECT_NEAR(d.blk(0).pb_balance, 100.5, 1e-12);
    EXPECT_NEAR(c->cmo_collection_acct, 50.5, 1e-12);
    EXPECT_NEAR(c->cmo_unassigned_accretion, 0.5, 1e-12);
}

// MAX ends the whole action at the first block without room: B's blocks
// after A are not accreted either.
TEST(Accrue, MaxWithoutRoomStopsTheLaterBlocks)
{
    AccrueDeal d;
    for (BLOCK &b : d.set.blocks) b.pb_int_paid = 0.5;
    ASSERT_EQ(d.run("pay : ACCRUE ( MAX 100, \"A\", \"B\" )\n"), 0) << d.deal.msg();
    d.blk(0).pb_balance = 100; // no room
    d.blk(1).pb_balance = d.blk(2).pb_balance = 10;
    ASSERT_EQ(d.pay(), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.blk(1).pb_balance, 10);
    EXPECT_DOUBLE_EQ(d.blk(2).pb_balance, 10);
}

// The class credited with a FROM CLASS part in force is the first valid
// class number among the part's first arguments; with none of them a class
// the rule stops in the words of CLASS ACCRUE, and the walk never reads
// past the arguments present.
TEST(Accrue, ClassOfTheFromPart)
{
    AccrueDeal d;
    CMO *c = d.deal.cmop;
    d.blk(0).pb_int_paid = 0.5;
    ASSERT_EQ(d.run("from : CLASS ( \"SUB\" )\npay : ACCRUE ( \"A\" )\n"), 0) << d.deal.msg();
    d.sub().class_account = 10;
    ASSERT_EQ(d.from_and_pay(), 0) << d.deal.msg();
    EXPECT_NEAR(d.sub().class_account, 10.5, 1e-12);
    EXPECT_DOUBLE_EQ(d.senior().class_account, 0);

    // A FROM part of two arguments, neither a class number.
    AccrueDeal e;
    CMO *ce = e.deal.cmop;
    e.blk(0).pb_int_paid = 0.5;
    ASSERT_EQ(e.run("pay : ACCRUE ( \"A\" )\n"), 0) << e.deal.msg();
    PAY_RULE_ARG args[2] = {};
    args[0].prap_code = 77;
    args[0].prap_next = &args[1];
    args[1].prap_code = PRAP_NUMBER;
    PAY_RULE_ARG *segs[1] = {&args[0]};
    PAY_RULE_PART from{};
    from.prp_nsegs = 1;
    from.prp_segs = segs;
    ce->cmo_from_class_partp = &from;
    EXPECT_NE(e.pay(), 0);
    EXPECT_NE(e.deal.msg().find("CLASS_ACCRUE_PAY: need from: CLASS ..."), std::string::npos) << e.deal.msg();
    ce->cmo_from_class_partp = nullptr;
    (void)c;
}

// CLASS ACCRUE on SENIOR, interest due 3 and paid 2: 5 is accreted, so the
// interest due becomes -2; SENIOR's account of 1 can give only 1 of that
// to the root, the class of the FROM part (SUB): due -1, paid 2 + 5 - 1.
TEST(Accrue, ClassAccrueMovesNegativeInterestUpToItsAccount)
{
    AccrueDeal d;
    ASSERT_EQ(d.run("from : CLASS ( \"SUB\" )\npay : CLASS ACCRUE ( \"SENIOR\" )\n"), 0) << d.deal.msg();
    CLASS &s = d.senior();
    s.class_int_due = 3;
    s.class_int_paid = 2;
    s.class_bal = 100;
    s.class_account = 1;
    d.sub().class_account = 4;
    ASSERT_EQ(d.from_and_pay(), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(s.class_bal, 105);
    EXPECT_DOUBLE_EQ(s.class_princ_paid, -5);
    EXPECT_DOUBLE_EQ(s.class_accreted, 5);
    EXPECT_DOUBLE_EQ(s.class_int_due, -1);
    EXPECT_DOUBLE_EQ(s.class_int_paid, 6);
    EXPECT_DOUBLE_EQ(s.class_account, 0);
    EXPECT_DOUBLE_EQ(d.sub().class_account, 5);
}

// RETURN_ACCRUAL over A (accreted 10, balance 3) and B's first block
// (accreted 30, balance 100) with 20 in the ACCRUAL funds: r = min(40, 50,
// 20) = 20, shares 5 and 15; A's share is cut to its balance of 3. As
// interest the shares are paid as interest and the balances stay.
TEST(Accrue, ReturnAccrual)
{
    const struct {
        const char *rule;
        bool as_interest;
    } rows[] = {{"pay : RETURN_ACCRUAL ( \"A\", 2 )\n", false}, {"pay : RETURN_ACCRUAL ( INTEREST, \"A\", 2 )\n", true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.rule);
        AccrueDeal d;
        CMO *c = d.deal.cmop;
        ASSERT_EQ(d.run(r.rule), 0) << d.deal.msg();
        d.blk(0).pb_accreted = 10;
        d.blk(0).pb_balance = 3;
        d.blk(1).pb_accreted = 30;
        c->cmo_accrual_funds = 20;
        ASSERT_EQ(d.pay(), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.blk(0).pb_accreted, 7);
        EXPECT_DOUBLE_EQ(d.blk(1).pb_accreted, 15);
        EXPECT_DOUBLE_EQ(d.blk(0).pb_accrual_princ_adj, 3);
        EXPECT_DOUBLE_EQ(d.blk(1).pb_accrual_princ_adj, 15);
        if (r.as_interest) {
            EXPECT_DOUBLE_EQ(d.blk(0).pb_int_paid, 3);
            EXPECT_DOUBLE_EQ(d.blk(1).pb_int_paid, 15);
            EXPECT_DOUBLE_EQ(d.blk(0).pb_balance, 3);
            EXPECT_DOUBLE_EQ(d.blk(1).pb_balance, 100);
        } else {
            EXPECT_DOUBLE_EQ(d.blk(0).pb_prin_paid, 3);
            EXPECT_DOUBLE_EQ(d.blk(1).pb_prin_paid, 15);
            EXPECT_DOUBLE_EQ(d.blk(0).pb_balance, 0);
            EXPECT_DOUBLE_EQ(d.blk(1).pb_balance, 85);
        }
    }
    // Nothing in the ACCRUAL funds: nothing is returned.
    AccrueDeal d;
    ASSERT_EQ(d.run(rows[0].rule), 0) << d.deal.msg();
    d.blk(0).pb_accreted = 10;
    ASSERT_EQ(d.pay(), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.blk(0).pb_accreted, 10);
    EXPECT_DOUBLE_EQ(d.blk(0).pb_balance, 100);
}

// The trace of an accretion: the class's receipt, then the balances
// before and after (as percentages of the original 100) and the pools:
// PDA = ACCRUAL 2 + BOND_VALUE 50.
TEST(Accrue, Trace)
{
    AccrueDeal d;
    CMO *c = d.deal.cmop;
    d.blk(0).pb_int_paid = 2;
    ASSERT_EQ(d.run("pay : ACCRUE ( \"A\" )\n"), 0) << d.deal.msg();
    std::string out;
    testsupport::trace_into(c, out);
    const int rc = d.pay();
    testsupport::trace_off(c);
    ASSERT_EQ(rc, 0) << d.deal.msg();
    EXPECT_NE(out.find("---- Paid 2.00 to class SENIOR as accrual\n"), std::string::npos) << out;
    const size_t at = out.find("!:!:  NEGAM ACCRUAL to ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find("   Balance was       100 (100.0000%).\n"
                       "!:!:  Princ pmt=       -2         Balance now       102 (102.0000%).\n"
                       "!:!:  Remaining:  PDA=52; BV=50; accrual=2; spread=0\n",
                       at),
              std::string::npos)
        << out;
}

// A rule with nothing available still runs its ACCRUE part.
TEST(Accrue, RunsWithNothingAvailable)
{
    AccrueDeal d;
    d.money(0);
    d.blk(0).pb_int_paid = 0.5;
    ASSERT_EQ(d.run("pay : ACCRUE ( \"A\" )\n"), 0) << d.deal.msg();
    ASSERT_EQ(d.pay(), 0) << d.deal.msg();
    EXPECT_NEAR(d.blk(0).pb_balance, 100.5, 1e-12);
}

// EXPENSE: FEE due 30 and TAX due 50. In two sections with 40 available
// each section gets its due x 40/80: FEE 15, TAX 25. In one section with
// 60 the section has 80 x 60/80 = 60: FEE takes its 30, TAX the other 30.
TEST(ExpensePay, SectionsShareByWhatIsDue)
{
    const struct {
        const char *rule;
        double avail, fee, tax;
    } rows[] = {
        {"pay : EXPENSE ( \"FEE\" ; \"TAX\" )\n", 40, 15, 25},
        {"pay : EXPENSE ( \"FEE\", \"TAX\" )\n", 60, 30, 30},
        {"pay : EXPENSE ( \"FEE\", \"TAX\" )\n", 100, 30, 50},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.rule);
        AccrueDeal d;
        CMO *c = d.deal.cmop;
        auto *fee = static_cast<EXPENSE *>(cm_name_expp(c, "FEE", 1));
        auto *tax = static_cast<EXPENSE *>(cm_name_expp(c, "TAX", 1));
        ASSERT_NE(fee, nullptr);
        ASSERT_NE(tax, nullptr);
        fee->exp_total_due = 30;
        tax->exp_total_due = 50;
        ASSERT_EQ(d.read(r.rule), 0) << d.deal.msg();
        d.money(r.avail);
        ASSERT_EQ(d.pay(), 0) << d.deal.msg();
        EXPECT_NEAR(fee->exp_paid_amt, r.fee, 1e-9);
        EXPECT_NEAR(tax->exp_paid_amt, r.tax, 1e-9);
        EXPECT_NEAR(fee->exp_total_due, 30 - r.fee, 1e-9);
        EXPECT_NEAR(tax->exp_total_due, 50 - r.tax, 1e-9);
        EXPECT_NEAR(c->cmo_collection_acct, r.avail - r.fee - r.tax, 1e-9);
    }
}

// A PROPORTION limit must give one proportion per section.
TEST(ExpensePay, ProportionsMustMatchTheSections)
{
    AccrueDeal d;
    CMO *c = d.deal.cmop;
    auto *fee = static_cast<EXPENSE *>(cm_name_expp(c, "FEE", 1));
    auto *tax = static_cast<EXPENSE *>(cm_name_expp(c, "TAX", 1));
    fee->exp_total_due = tax->exp_total_due = 10;
    ASSERT_EQ(d.read("pay : EXPENSE ( \"FEE\" ; \"TAX\" )\n"), 0) << d.deal.msg();
    c->cmo_nproportions = 3;
    EXPECT_NE(d.pay(), 0);
    EXPECT_NE(d.deal.msg().find("CM_EXPENSE_PAY: # of proportions conflict"), std::string::npos) << d.deal.msg();
    EXPECT_DOUBLE_EQ(fee->exp_paid_amt, 0);
}

// REDUCE still has no action.
TEST(Accrue, ReduceIsStillIllegal)
{
    AccrueDeal d;
    ASSERT_EQ(d.run("pay : ACCRUE ( \"A\" )\n"), 0) << d.deal.msg();
    d.rule()->pr_pay->prp_kind = 6;
    EXPECT_NE(d.pay(), 0);
    EXPECT_NE(d.deal.msg().find("Illegal CMO_PAY"), std::string::npos) << d.deal.msg();
}

} // namespace
