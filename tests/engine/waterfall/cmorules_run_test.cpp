// The payment-rule interpreter on a small deal: tranches A and B of one
// block each, no classes, and the rule
//   pay : PRINCIPAL SEQUENTIAL ( "A", "B" )
// read by the real rule reader and validator. The period's bond value
// stands in the BOND_VALUE funds and the collection account, as the period
// engine leaves them after block interest; A's block is the surplus block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/cmotolerance.h"
#include "engine/scripts/cmoscript.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/rules/cmopayrule.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmovalidate.h"
#include "engine/load/cmoload.h"
#include "support/deal_record.h"
#include "support/deal_text.h"
#include "tests/support/payrule_deal.h"
#include "tests/support/payrule_read.h"

namespace {

struct RulesDeal {
    explicit RulesDeal(int level = 0) : deal("", level)
    {
        CMO *c = deal.cmop;
        cm_validate_later_svc_reset();
        payruletest::setup_rules_env(c);
        set.add(c, "A", 1, 1);
        set.add(c, "B", 1, 1);
        deal.trapped([&] {
            cm_setup_group(c, 0);
            cm_setup_group(c, 1);
        });
        c->cmo_surplus_blockno = 1;
        c->cmo_curper = 1;
        c->cmo_curdate = 20200725;
    }
    ~RulesDeal()
    {
        cm_validate_later_svc_reset();
        payruletest::TrancheSet::detach(deal.cmop);
    }
    // Reads and validates the rules; 100 + the code when the reader refused them.
    int read(const std::string &body)
    {
        if (int rc = payruletest::read_rules(deal, text, body)) return 100 + rc;
        return deal.trapped([&] { cm_validate_rules(deal.cmop); });
    }
    void balances(double a, double b)
    {
        set.blocks[0].pb_balance = a;
        set.blocks[1].pb_balance = b;
        for (BLOCK &k : set.blocks) {
            k.pb_origbal = k.pb_balance;
            k.pb_first_princ_pmt_date = 99999999;
        }
    }
    // Runs the deal's main rules with bv in the BOND_VALUE funds and the collection account.
    int run(double bv)
    {
        CMO *c = deal.cmop;
        c->cmo_bv_funds = c->cmo_collection_acct = bv;
        return deal.trapped([&] { pay_block_princ(c, 1, nullptr, payruletest::first_rule(c)); });
    }
    BLOCK &a() { return set.blocks[0]; }
    BLOCK &b() { return set.blocks[1]; }

    testsupport::OneRecordDeal deal;
    std::string text;
    payruletest::TrancheSet set;
};

const char kRule[] = "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n";

struct Period {
    const char *what;
    double a_bal, b_bal, bv;
    double a_prin, b_prin, a_end, b_end, residual;
};

// Each row by hand: A takes min(bv, A's balance), B min(the rest, B's
// balance), the surplus block A the rest as interest.
const Period kPeriods[] = {
    // 58,553.61 < 5,500,000.00: A takes all; 5,500,000.00 - 58,553.61 = 5,441,446.39.
    {"A above the principal", 5500000.00, 4000000.00, 58553.61, 58553.61, 0, 5441446.39, 4000000.00, 0},
    // A retires with its 20,000.00; B 58,553.61 - 20,000.00 = 38,553.61, leaving 3,961,446.39.
    {"A retires", 20000.00, 4000000.00, 58553.61, 20000.00, 38553.61, 0, 3961446.39, 0},
    // A 100 and B 200 paid down; 1,000 - 300 = 700 is the residual.
    {"both paid down", 100.00, 200.00, 1000.00, 100.00, 200.00, 0, 0, 700.00},
};

TEST(PaymentRules, SequentialPrincipalByPeriod)
{
    for (const Period &p : kPeriods) {
        SCOPED_TRACE(p.what);
        RulesDeal d;
        ASSERT_EQ(d.read(kRule), 0) << d.deal.msg();
        d.balances(p.a_bal, p.b_bal);
        ASSERT_EQ(d.run(p.bv), 0) << d.deal.msg();
        EXPECT_NEAR(d.a().pb_prin_paid, p.a_prin, 1e-9);
        EXPECT_NEAR(d.b().pb_prin_paid, p.b_prin, 1e-9);
        EXPECT_NEAR(d.a().pb_balance, p.a_end, 1e-6);
        EXPECT_NEAR(d.b().pb_balance, p.b_end, 1e-6);
        EXPECT_NEAR(d.a().pb_int_paid, p.residual, 1e-9);
        EXPECT_EQ(d.b().pb_int_paid, 0.0);
        // Everything left the collection account: the principal paid and the residual.
        EXPECT_NEAR(d.deal.cmop->cmo_collection_acct, 0.0, 1e-9);
        // A paid block records the date of its first principal payment.
        EXPECT_EQ(d.a().pb_first_princ_pmt_date, 20200725);
        EXPECT_EQ(d.b().pb_first_princ_pmt_date, p.b_prin > 0 ? 20200725 : 99999999);
    }
}

// A later rule of the period finds the funds the first one left.
TEST(PaymentRules, SecondRuleTakesWhatTheFirstLeft)
{
    RulesDeal d;
    ASSERT_EQ(d.read("pay : PRINCIPAL SEQUENTIAL ( \"A\" )\n!----------\npay : PRINCIPAL SEQUENTIAL ( \"B\" )\n"), 0)
        << d.deal.msg();
    d.balances(300.00, 1000.00);
    ASSERT_EQ(d.run(500.00), 0) << d.deal.msg();
    // Rule 1: A takes its 300; rule 2: B the other 200.
    EXPECT_NEAR(d.a().pb_prin_paid, 300.00, 1e-9);
    EXPECT_NEAR(d.b().pb_prin_paid, 200.00, 1e-9);
    EXPECT_NEAR(d.b().pb_balance, 800.00, 1e-9);
    EXPECT_NEAR(d.a().pb_int_paid, 0.0, 1e-9);
}

// The plain source is BOND_VALUE plus ACCRUAL funds; a draw that drives
// the BOND_VALUE funds below 0 is made up from the ACCRUAL funds, and the
// sources end empty with nothing left over.
TEST(PaymentRules, DeductionEmptiesTheSources)
{
    RulesDeal d;
    CMO *c = d.deal.cmop;
    d.balances(1000.00, 0);
    c->cmo_bv_funds = 20.00;
    c->cmo_accrual_funds = 50.00;
    c->cmo_collection_acct = 70.00;
    double t1 = 0, t2 = 0, t3 = 0;
    ASSERT_EQ(d.deal.trapped([&] {
        cmo_from(c, nullptr);
        // 20 + 50 = 70 available.
        EXPECT_DOUBLE_EQ(c->cmo_rule_avail, 70.00);
        t1 = deduct_from_source(c, &d.a(), DEDUCT_PRINCIPAL, 0, 50.00, 50.00);
        // BV 20 - 50 = -30, ACCRUAL 50: they become 0 and 20.
        EXPECT_DOUBLE_EQ(c->cmo_bv_funds, 0.0);
        EXPECT_DOUBLE_EQ(c->cmo_accrual_funds, 20.00);
        // 30 asked with 20 left: 20 taken.
        t2 = deduct_from_source(c, &d.a(), DEDUCT_PRINCIPAL, 0, 30.00, 30.00);
        t3 = deduct_from_source(c, &d.a(), DEDUCT_PRINCIPAL, 0, 5.00, 5.00);
    }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(t1, 50.00);
    EXPECT_DOUBLE_EQ(t2, 20.00);
    EXPECT_DOUBLE_EQ(t3, 0.0);
    EXPECT_NEAR(c->cmo_rule_avail, 0.0, 1e-12);
    EXPECT_NEAR(c->cmo_from_bv, 0.0, 1e-12);
    EXPECT_NEAR(c->cmo_bv_funds, 0.0, 1e-12);
    EXPECT_NEAR(c->cmo_accrual_funds, 0.0, 1e-12);
    EXPECT_NEAR(c->cmo_collection_acct, 0.0, 1e-12);
}

// A deal that pays from cash takes the payment from the collection account.
TEST(PaymentRules, PayFromCash)
{
    RulesDeal d;
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.read(kRule), 0) << d.deal.msg();
    d.balances(100.00, 1000.00);
    c->cmo_pay_from_cash = 1;
    c->cmo_bv_funds = 0;
    c->cmo_collection_acct = 250.00;
    ASSERT_EQ(d.deal.trapped([&] { pay_block_princ(c, 1, nullptr, payruletest::first_rule(c)); }), 0) << d.deal.msg();
    // A 100, B 150 out of the 250 of cash.
    EXPECT_NEAR(d.a().pb_prin_paid, 100.00, 1e-9);
    EXPECT_NEAR(d.b().pb_prin_paid, 150.00, 1e-9);
    EXPECT_NEAR(c->cmo_collection_acct, 0.0, 1e-9);
}

// The period's residual. A positive one is residual interest of the
// surplus block. A negative one is a shortfall, never negative interest,
// unless it lies within the deal's rounding (0.01 for a deal settled after
// 19980430, 100 before): a deal with a class tree reports it at the light
// checking level, a deal without one (no shortfall path) at any level.
TEST(PaymentRules, Residual)
{
    struct Row {
        const char *what;
        int level;
        bool class_tree;
        int64_t settle;
        double residual;
        bool reported;
        double booked; // interest of the surplus block
    } rows[] = {
        {"positive", 0, false, 20200101, 5.00, false, 5.00},
        {"positive, class tree", 0, true, 20200101, 5.00, false, 5.00},
        {"negative, default level", 0, false, 20200101, -5.00, true, 0.0},
        {"negative, light level", CM_ERRLEVEL_LIGHT, false, 20200101, -5.00, true, 0.0},
        {"negative within 0.01", 0, false, 20200101, -0.005, false, -0.005},
        {"negative, old deal within 100", CM_ERRLEVEL_LIGHT, false, 19970101, -5.00, false, -5.00},
        {"negative, old deal beyond 100", 0, false, 19970101, -150.00, true, 0.0},
        {"negative, class tree, default level", 0, true, 20200101, -5.00, false, 0.0},
        {"negative, class tree, light level", CM_ERRLEVEL_LIGHT, true, 20200101, -5.00, true, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        RulesDeal d(r.level);
        CMO *c = d.deal.cmop;
        CLASS root{};
        d.balances(100.00, 100.00);
        c->cmo_deal_settle_date = r.settle;
        c->cmo_collection_acct = r.residual;
        if (r.class_tree) c->cmo_root_classp = &root;
        const int rc = d.deal.trapped([&] { cm_pay_1per_surplus(c); });
        c->cmo_root_classp = nullptr;
        EXPECT_EQ(rc != 0, r.reported) << d.deal.msg();
        if (r.reported) {
            char text[80];
            snprintf(text, sizeof text, "Deal has NEGATIVE residual of $%.2f", r.residual);
            EXPECT_NE(d.deal.msg().find(text), std::string::npos) << d.deal.msg();
        }
        EXPECT_DOUBLE_EQ(d.a().pb_int_paid, r.booked);
        EXPECT_DOUBLE_EQ(d.b().pb_int_paid, 0.0);
        EXPECT_DOUBLE_EQ(c->cmo_collection_acct, 0.0);
    }
}

// PRO_RATA over two sections reaches the block payers through the whole
// rule run: 50 over balances 100 and 100 gives 25 each.
TEST(PaymentRules, ProRataThroughTheRun)
{
    RulesDeal d;
    ASSERT_EQ(d.read("pay : PRINCIPAL PRO_RATA ( \"A\" ; \"B\" )\n"), 0) << d.deal.msg();
    d.balances(100.00, 100.00);
    EXPECT_EQ(d.run(50.00), 0) << d.deal.msg();
    EXPECT_NEAR(d.a().pb_prin_paid, 25.00, 1e-9);
    EXPECT_NEAR(d.b().pb_prin_paid, 25.00, 1e-9);
}

// A deal's own debugger switch traces nothing until the host enables the
// debugger: the run goes on without reading a command line.
TEST(PaymentRules, DealTextDebuggerNeedsTheHost)
{
    RulesDeal d;
    ASSERT_EQ(d.read(kRule), 0) << d.deal.msg();
    d.balances(100.00, 100.00);
    d.deal.cmop->cmo_dbg_on = 1;
    EXPECT_EQ(d.run(50.00), 0) << d.deal.msg();
    EXPECT_EQ(cm_payrule_tracing(d.deal.cmop), 0);
    EXPECT_NEAR(d.a().pb_prin_paid, 50.00, 1e-9);
}

} // namespace

namespace {

// The jump rules below count their visits on B's balance: the rule
// marked k runs "pay: INCREMENT(BALANCE "B" BY 10^k)", which needs no
// source, so B's balance holds, digit by digit, how often each rule ran.
std::string visit(int k)
{
    static const char *const by[] = {"1", "10", "100", "1000", "10000"};
    return std::string("pay: INCREMENT(BALANCE \"B\" BY ") + by[k] + ")\n";
}

// GOTO, RETURN and END_OF_RULES through the reader's rules; the visit
// counts traced by hand.
TEST(PaymentRules, GotoJumps)
{
    struct Row {
        const char *what;
        std::string body;
        double visits;
        const char *error; // NULL: the run succeeds
    } rows[] = {
        // Rule 0 jumps over rule 1 to C (2).
        {"forward over a labelled rule",
         visit(0) + "goto: C\n!---------- B\n" + visit(1) + "!---------- C\n" + visit(2), 101, nullptr},
        // 0 -> MAIN (2; return position 4) -> SUB (1) -> RETURN to TAIL (3):
        // each once. The first GOTO's return position (2, SUB) was
        // overwritten by MAIN's, else SUB would run twice.
        {"back, then RETURN one level",
         visit(0) + "goto: MAIN\n!---------- SUB\n" + visit(1) + "goto: RETURN\n!---------- MAIN\n" + visit(2) +
             "goto: SUB\n!---------- TAIL\n" + visit(3),
         1111, nullptr},
        // 0 -> SUB (1), RETURN to the rule after the GOTO, SUB again (1),
        // then RETURN with nothing to go back to.
        {"second RETURN without a GOTO", visit(0) + "goto: SUB\n!---------- SUB\n" + visit(1) + "goto: RETURN\n", 21,
         "GOTO RETURN not gone to!"},
        {"END_OF_RULES", visit(0) + "goto: END_OF_RULES\n!---------- B\n" + visit(1), 1, nullptr},
        // A label of two words matches a target equal to its first word.
        {"two-word label", visit(0) + "goto: C\n!----------\n" + visit(1) + "!---------- C pays last\n" + visit(2), 101,
         nullptr},
        // A jump back to a rule whose condition never changes is stopped
        // after the cap: the rule ran once plus once per jump.
        {"endless loop", "!---------- LOOP\n" + visit(0) + "goto: LOOP\n", 100001,
         "GOTO LOOP  taken more than 100000 times in one run of the rules"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        RulesDeal d;
        ASSERT_EQ(d.read(r.body), 0) << d.deal.msg();
        d.balances(100.00, 0.00);
        const int rc = d.run(0.0);
        if (r.error) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.deal.msg().find(r.error), std::string::npos) << d.deal.msg();
        } else {
            EXPECT_EQ(rc, 0) << d.deal.msg();
        }
        EXPECT_DOUBLE_EQ(d.b().pb_balance, r.visits);
    }
}

// END_OF_RULES still runs the end-of-rules steps: the 30 left after A's
// 70 is the residual of the surplus block A.
TEST(PaymentRules, EndOfRulesPaysTheSurplus)
{
    RulesDeal d;
    ASSERT_EQ(d.read("pay : PRINCIPAL SEQUENTIAL ( \"A\" )\ngoto: END_OF_RULES\n!---------- B\n"
                     "pay : PRINCIPAL SEQUENTIAL ( \"B\" )\n"),
              0)
        << d.deal.msg();
    d.balances(70.00, 100.00);
    EXPECT_EQ(d.run(100.00), 0) << d.deal.msg();
    EXPECT_NEAR(d.a().pb_prin_paid, 70.00, 1e-9);
    EXPECT_NEAR(d.b().pb_prin_paid, 0.00, 1e-9);
    EXPECT_NEAR(d.a().pb_int_paid, 30.00, 1e-9);
}

// A label that no rule carries (the reader checks labels, so the target is
// changed after reading) stops the run.
TEST(PaymentRules, GotoLabelNotFound)
{
    RulesDeal d;
    ASSERT_EQ(d.read(visit(0) + "goto: ABCD\n!---------- ABCD\n" + visit(1)), 0)
        << d.deal.msg();
    d.balances(100.00, 100.00);
    PAY_RULE *r1 = payruletest::first_rule(d.deal.cmop);
    ASSERT_NE(r1, nullptr);
    ASSERT_STREQ(r1->pr_goto, "ABCD");
    r1->pr_goto[3] = 'E'; // a label ABCD does not match ABCE, nor ABC
    EXPECT_NE(d.run(0.0), 0);
    EXPECT_NE(d.deal.msg().find("GOTO ABCE  label not found"), std::string::npos) << d.deal.msg();
    r1->pr_goto[3] = '\0';
    EXPECT_NE(d.run(0.0), 0);
    EXPECT_NE(d.deal.msg().find("GOTO ABC  label not found"), std::string::npos) << d.deal.msg();
}

// A rule of an independent group: outside a run for independent groups
// the run stops with an error the host sees; a rule whose group is paid
// down is passed over for the rest of the run.
TEST(PaymentRules, IndependentGroupRules)
{
    RulesDeal d;
    ASSERT_EQ(d.read(visit(0) + "!---------- G\n" + visit(1)), 0) << d.deal.msg();
    d.balances(100.00, 0.00);
    PAY_RULE *r2 = payruletest::first_rule(d.deal.cmop)->pr_next;
    ASSERT_NE(r2, nullptr);
    r2->pr_group_state = 1;
    r2->pr_groupno = 1;
    EXPECT_NE(d.run(0.0), 0);
    EXPECT_NE(d.deal.msg().find("PAY_BLOCK_PRINC: rule of independent group 1 in a run that is not for independent "
                                "groups"),
              std::string::npos)
        << d.deal.msg();
    r2->pr_group_state = 2; // paid down earlier in the run
    d.b().pb_balance = 0;
    EXPECT_EQ(d.run(0.0), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.b().pb_balance, 1.0); // only the first rule ran
}

// The surplus: held before the last period, dropped below the rounding
// tolerance, paid otherwise.
TEST(PaymentRules, SurplusHoldDropPay)
{
    struct Row {
        const char *what;
        int curper, last, run_mode;
        bool hold;
        double rounding, surplus;
        double booked, left;
    } rows[] = {
        {"held before the last period", 3, 10, 0, true, 0, 40.00, 0, 40.00},
        {"paid in the last period", 10, 10, 0, true, 0, 40.00, 40.00, 0},
        {"held in the last period in run mode 1", 10, 10, 1, true, 0, 40.00, 0, 40.00},
        {"held in the last period in run mode 2", 10, 10, 2, true, 0, 40.00, 0, 40.00},
        {"no hold", 3, 10, 0, false, 0, 40.00, 40.00, 0},
        {"below the rounding tolerance", 3, 10, 0, false, 1.0, 0.75, 0, 0},
        {"at the rounding tolerance", 3, 10, 0, false, 1.0, 1.00, 1.00, 0},
        {"4e-5 is zero, still paid", 3, 10, 0, false, 0, 0.00004, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        RulesDeal d;
        CMO *c = d.deal.cmop;
        d.balances(100.00, 100.00);
        c->cmo_curper = r.curper;
        c->cmo_run_last_period = r.last;
        c->cmo_run_mode = r.run_mode;
        c->cmo_hold_surplus = r.hold;
        c->cmo_tolerance_default[TOL_WATERFALL_CASH_ROUNDING] = r.rounding;
        c->cmo_collection_acct = r.surplus;
        EXPECT_EQ(d.deal.trapped([&] { cm_pay_1per_surplus(c); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.a().pb_int_paid, r.booked);
        EXPECT_DOUBLE_EQ(c->cmo_collection_acct, r.left);
    }
}

// A deal with neither a surplus block nor a residual tranche "R": the
// surplus leaves the collection account and no block is paid it.
TEST(PaymentRules, SurplusWithoutAResidualBlock)
{
    RulesDeal d;
    CMO *c = d.deal.cmop;
    d.balances(100.00, 100.00);
    c->cmo_surplus_blockno = 0;
    c->cmo_resid_declared = 0;
    c->cmo_curper = c->cmo_run_last_period = 10;
    c->cmo_collection_acct = 40.00;
    EXPECT_EQ(d.deal.trapped([&] { cm_pay_1per_surplus(c); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(c->cmo_collection_acct, 0);
    for (BLOCK *bp = c->cmo_first_blkp; bp; bp = bp->pb_next) EXPECT_DOUBLE_EQ(bp->pb_int_paid, 0);
}

// The negative-residual base on each side of each date: 0.01 for a newer
// deal, 100 for an older one, never below the handle's minimum. A residual
// of -5 is reported exactly when the base is 0.01 (and the minimum below 5).
TEST(PaymentRules, NegativeResidualBase)
{
    struct Row {
        const char *what;
        int64_t second, settle;
        bool vintage;
        double minimum;
        bool reported;
    } rows[] = {
        {"second date after 19990630", 19990701, 19970101, false, 0, true},
        {"second date on 19990630", 19990630, 20200101, false, 0, false},
        {"settled after 19980430", 0, 19980501, false, 0, true},
        {"settled on 19980430", 0, 19980430, false, 0, false},
        {"vintage flag, settled after 20000430", 0, 20000501, true, 0, true},
        {"vintage flag, settled on 20000430", 0, 20000430, true, 0, false},
        {"handle minimum 10", 0, 20200101, false, 10.0, false},
        {"handle minimum 4", 0, 20200101, false, 4.0, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        RulesDeal d(CM_ERRLEVEL_LIGHT);
        CMO *c = d.deal.cmop;
        d.balances(100.00, 100.00);
        c->cmo_negres_second_date = r.second;
        c->cmo_deal_settle_date = r.settle;
        c->cmo_dealp_vintage_flag = r.vintage;
        c->cmo_negres_min_tolerance = r.minimum;
        c->cmo_collection_acct = -5.00;
        const int rc = d.deal.trapped([&] { cm_pay_1per_surplus(c); });
        EXPECT_EQ(rc != 0, r.reported) << d.deal.msg();
        EXPECT_DOUBLE_EQ(c->cmo_collection_acct, 0.0);
    }
    // Switched off, nothing is reported.
    RulesDeal d(CM_ERRLEVEL_LIGHT);
    d.balances(100.00, 100.00);
    d.deal.cmop->cmo_deal_settle_date = 20200101;
    d.deal.cmop->cmo_negres_check_off = 1;
    d.deal.cmop->cmo_collection_acct = -5.00;
    EXPECT_EQ(d.deal.trapped([&] { cm_pay_1per_surplus(d.deal.cmop); }), 0) << d.deal.msg();
}

// An IRR account over blocks A and B, built by hand. After the rules A got
// 100 principal and 50 interest, B 30 and 20: 200 in all, 130 principal.
TEST(PaymentRules, IrrAccount)
{
    RulesDeal d;
    CMO *c = d.deal.cmop;
    d.balances(1000.00, 1000.00);
    d.a().pb_prin_paid = 100.00;
    d.a().pb_int_paid = 50.00;
    d.b().pb_prin_paid = 30.00;
    d.b().pb_int_paid = 20.00;
    IRR irr;
    memset(&irr, 0, sizeof irr);
    snprintf(irr.irr_name, sizeof irr.irr_name, "EQ");
    irr.irr_blocks[0] = 1;
    irr.irr_blocks[1] = 2;
    irr.irr_nblocks = 2;
    irr.irr_rate_varno = -1; // no rate: the basis follows principal
    irr.irr_block.pb_balance = 1000.00;
    irr.irr_accrual_basis = 1000.00;
    ASSERT_EQ(d.deal.trapped([&] { cm_pay_1per_irr(c, &irr, 1); }), 0) << d.deal.msg();
    // 1,000 - 200 = 800; principal paid 200 - 0 interest; basis 1,000 - 130 capped at 800.
    EXPECT_DOUBLE_EQ(irr.irr_block.pb_balance, 800.00);
    EXPECT_DOUBLE_EQ(irr.irr_block.pb_prin_paid, 200.00);
    EXPECT_DOUBLE_EQ(irr.irr_blocks_princ_paid, 130.00);
    EXPECT_DOUBLE_EQ(irr.irr_accrual_basis, 800.00);
    // A redemption pays A 50 more principal: only the new 50 is applied.
    d.a().pb_prin_paid = 150.00;
    ASSERT_EQ(d.deal.trapped([&] { cm_pay_1per_irr(c, &irr, 0); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(irr.irr_block.pb_balance, 750.00);
    EXPECT_DOUBLE_EQ(irr.irr_block.pb_prin_paid, 250.00);
    EXPECT_DOUBLE_EQ(irr.irr_blocks_princ_paid, 180.00);
    EXPECT_DOUBLE_EQ(irr.irr_accrual_basis, 750.00);
    // Paid beyond its balance, the account stops at 0; at the end of the
    // next period's rules its paid amounts are cleared.
    d.a().pb_prin_paid = 5000.00;
    ASSERT_EQ(d.deal.trapped([&] { cm_pay_1per_irr(c, &irr, 1); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(irr.irr_block.pb_balance, 0.0);
    ASSERT_EQ(d.deal.trapped([&] { cm_pay_1per_irr(c, &irr, 1); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(irr.irr_block.pb_prin_paid, 0.0);
    // Suspended, nothing moves.
    irr.irr_block.pb_balance = 100.00;
    c->cmo_irr_suspended = 1;
    ASSERT_EQ(d.deal.trapped([&] { cm_pay_1per_irr(c, &irr, 1); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(irr.irr_block.pb_balance, 100.00);
}

} // namespace

namespace {

// AS_INTEREST pays a block interest; NOWHERE takes money out of the
// deal. What is left is the residual of the surplus block A.
TEST(PaymentRules, AsInterestAndNowhere)
{
    {
        // Interest is paid as offered (only the rule's limits cap it): B,
        // due 20, takes all 30 available, 10 beyond its due; no residual.
        RulesDeal d;
        ASSERT_EQ(d.read("pay: AS_INTEREST ( \"B\" )\n"), 0) << d.deal.msg();
        d.balances(100.00, 100.00);
        d.b().pb_int_topay = 20.00;
        EXPECT_EQ(d.run(30.00), 0) << d.deal.msg();
        EXPECT_NEAR(d.b().pb_int_paid, 30.00, 1e-9);
        EXPECT_NEAR(d.a().pb_int_paid, 0.00, 1e-9);
    }
    {
        // 40 of 100 leaves the deal; 60 is the residual.
        RulesDeal d;
        ASSERT_EQ(d.read("pay: NOWHERE ( 40 )\n"), 0) << d.deal.msg();
        d.balances(100.00, 100.00);
        EXPECT_EQ(d.run(100.00), 0) << d.deal.msg();
        EXPECT_NEAR(d.a().pb_int_paid, 60.00, 1e-9);
        EXPECT_NEAR(d.a().pb_prin_paid + d.b().pb_prin_paid + d.b().pb_int_paid, 0.0, 1e-9);
        EXPECT_NEAR(d.deal.cmop->cmo_collection_acct, 0.0, 1e-9);
    }
}

} // namespace

namespace {

// A script rule runs its script and nothing else of the rule; the script's
// debug mode is cleared after it.
TEST(PaymentRules, ScriptRuleRunsOnlyTheScript)
{
    RulesDeal d;
    ASSERT_EQ(d.read(visit(0) + "!---------- NEXT\n" + visit(1)), 0) << d.deal.msg();
    d.balances(100.00, 0.00);
    SCRIPT_HANDLE script;
    memset(&script, 0, sizeof script);
    script.sh_dbg_mode = 1;
    PAY_RULE *r1 = payruletest::first_rule(d.deal.cmop);
    r1->pr_script = &script;
    EXPECT_EQ(d.run(0.0), 0) << d.deal.msg();
    r1->pr_script = nullptr;
    EXPECT_DOUBLE_EQ(d.b().pb_balance, 10.0); // only NEXT's increment
    EXPECT_EQ(script.sh_dbg_mode, 0);
}

} // namespace

namespace {

// Blocks whose bond-value payoff is pending are paid off from the
// BOND_VALUE funds; the last call of the period pays them whole and books
// what the funds lack as a bond-value shortfall.
TEST(PaymentRules, BondValuePayoffCleanup)
{
    struct Row {
        const char *what;
        int final, mode;
        uint8_t state;
        double funds;
        double paid;
        int left_state, pending;
        double shortfall, avail;
    } rows[] = {
        // Balance 30 from funds 100: paid off; the rule's 500 drops by 30.
        {"funds enough", 0, 0, 1, 100.00, 30.00, 0, 0, 0, 470.00},
        // Funds 20 pay 20 of 30; the payoff stays pending.
        {"funds short", 0, 0, 1, 20.00, 20.00, 1, 1, 0, 480.00},
        // The last call pays 30 and books the missing 10.
        {"funds short, last call", 1, 0, 1, 20.00, 30.00, 0, 0, 10.00, 470.00},
        // Waiting for its collateral: passed over by the rules' calls.
        {"waiting", 0, 0, 2, 100.00, 0, 2, 1, 0, 500.00},
        // No clean-up in the run: nothing moves.
        {"no clean-up", 1, 1, 1, 100.00, 0, 1, 1, 0, 500.00},
        // No bond value: the rules' calls do nothing.
        {"no funds", 0, 0, 1, 0.0, 0, 1, 1, 0, 500.00},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        RulesDeal d;
        CMO *c = d.deal.cmop;
        d.balances(100.00, 30.00);
        d.b().pb_bv_payoff_state = r.state;
        c->cmo_bv_payoff_pending = 1;
        c->cmo_cleanup_mode = (unsigned char)r.mode;
        c->cmo_bv_funds = c->cmo_collection_acct = r.funds;
        c->cmo_rule_avail = 500.00;
        EXPECT_EQ(d.deal.trapped([&] { cm_cleanup_blocks_with_bv(c, r.final); }), 0) << d.deal.msg();
        EXPECT_NEAR(d.b().pb_prin_paid, r.paid, 1e-9);
        EXPECT_NEAR(d.b().pb_balance, 30.00 - r.paid, 1e-9);
        EXPECT_EQ(d.b().pb_bv_payoff_state, r.left_state);
        EXPECT_EQ(c->cmo_bv_payoff_pending, r.pending);
        EXPECT_NEAR(c->cmo_bv_shortfall_total, r.shortfall, 1e-9);
        EXPECT_NEAR(c->cmo_rule_avail, r.avail, 1e-9);
        EXPECT_NEAR(d.a().pb_prin_paid, 0.0, 1e-9);
    }
}

} // namespace

namespace {

// The deal's first record, read as the base file's reader reads it.
int read_first_record(testsupport::OneRecordDeal &deal, const std::string &line)
{
    const std::string text = line + "\n";
    testsupport::start_memory_text(deal.cmop, text.data(), text.size());
    deal.cmop->cmo_category = 255;
    return deal.trapped([&] { cm_pars_cdi_first_record(deal.cmop, "X"); });
}

// A swap deal (SWAP on the base file's first line) names the sources of
// its rules: a rule without FROM stops the run, and the end of the rules
// keeps nothing available for a clean-up (the surplus is paid as in any
// deal).
TEST(PaymentRules, SwapDealNamesItsSources)
{
    {
        RulesDeal d;
        ASSERT_EQ(d.read(kRule), 0) << d.deal.msg();
        d.balances(100.00, 100.00);
        ASSERT_EQ(read_first_record(d.deal, "! X.CDI SWAP"), 0) << d.deal.msg();
        EXPECT_NE(d.run(50.00), 0);
        EXPECT_NE(d.deal.msg().find("Empty from rule should be handled in parser (NOWHERE)"), std::string::npos)
            << d.deal.msg();
    }
    RulesDeal d;
    ASSERT_EQ(d.read(std::string("from : BOND_VALUE ( 100 )\n") + kRule), 0) << d.deal.msg();
    d.balances(100.00, 100.00);
    CMO *c = d.deal.cmop;
    ASSERT_EQ(read_first_record(d.deal, "! X.CDI DEBENTURE"), 0) << d.deal.msg();
    EXPECT_EQ(d.run(150.00), 0) << d.deal.msg();
    EXPECT_NEAR(d.a().pb_prin_paid, 100.00, 1e-9);
    EXPECT_NEAR(d.b().pb_prin_paid, 50.00, 1e-9);
    EXPECT_DOUBLE_EQ(c->cmo_rule_avail, 0.0);
}

} // namespace

namespace {

// With the rules paying the coupons, every block must be paid its coupon by
// a rule of the period. At an error-checking level above 9 a block that no
// rule paid, with interest due above the INTEREST tolerance, is reported
// (A is due 50 and its coupon-paid mark is left over from an earlier
// period, so the preparation must clear it; 60 of cash leaves A a
// balance after its principal); a paid coupon, a due within
// the tolerance, a pool deal, a deal whose rules do not pay the coupons
// and a lower level pass.
TEST(PaymentRules, CouponTestAtTheEndOfTheRules)
{
    const std::string prin = kRule;
    const std::string coupon = "pay : INTEREST COUPON ( \"A\" )\n" + prin;
    const char *unpaid = "FINI_PAYRULES:  \"A\" missing \"pay: COUPON\", or insufficient $ 50.00 to pay such coupon. "
                         "TOLERANCE INTEREST $ 10.00";
    struct Case {
        const char *what;
        const std::string &rules;
        int level;
        unsigned char flag;
        int pool_type;
        double tol;
        const char *msg; // nullptr: the run passes
    } cases[] = {
        {"A's coupon unpaid", prin, 20, 1, 0, 10.0, unpaid},
        {"A's coupon paid by pay: COUPON", coupon, 20, 1, 0, 10.0, nullptr},
        {"A's due within the tolerance", prin, 20, 1, 0, 50.0, nullptr},
        {"a pool deal", prin, 20, 1, 2, 10.0, nullptr},
        {"rules that do not pay the coupons", prin, 20, 0, 0, 10.0, nullptr},
        {"error-checking level 9", prin, 9, 1, 0, 10.0, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        RulesDeal d(k.level);
        CMO *c = d.deal.cmop;
        ASSERT_EQ(d.read(k.rules), 0) << d.deal.msg();
        c->cmo_rules_pay_coupons = k.flag;
        c->cmo_pool_deal_type = k.pool_type;
        c->cmo_tolerance_default[TOL_INTEREST] = k.tol;
        // The findings are not excused by the scenario or the deal mode.
        c->cmo_accept_extended_index_list = 1;
        c->cmo_sched_collat_mode = 1;
        d.balances(100.00, 100.00);
        d.a().pb_int_topay = 50.00;
        d.a().pb_cur_coupon = 6.0;
        d.a().pb_coupon_paid = 1;
        d.a().pb_int_date = c->cmo_curdate;
        const int rc = d.run(60.00);
        if (!k.msg) {
            EXPECT_EQ(rc, 0) << d.deal.msg();
            continue;
        }
        EXPECT_NE(rc, 0);
        EXPECT_NE(d.deal.msg().find(k.msg), std::string::npos) << d.deal.msg();
        EXPECT_EQ(d.a().pb_coupon_paid, 0);
    }
}

// SPREAD is the cash beyond BOND_VALUE; when the bonds' interest of the
// period was left to rules that pay the coupons, beyond that interest too.
// Interest drawn before the rules has left the cash already.
TEST(PaymentRules, SpreadLessTheInterestLeftToTheRules)
{
    struct Case {
        unsigned char coupons, left_to_rules;
        double spread;
    } cases[] = {{1, 1, 30.0}, {1, 0, 60.0}, {0, 1, 60.0}, {0, 0, 60.0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.coupons) + "/" + std::to_string(k.left_to_rules));
        RulesDeal d;
        CMO *c = d.deal.cmop;
        ASSERT_EQ(d.read("from: SPREAD(100)\npay : PRINCIPAL SEQUENTIAL ( \"A\" )\n"), 0) << d.deal.msg();
        d.balances(100.00, 100.00);
        c->cmo_rules_pay_coupons = k.coupons;
        c->cmo_int_paid_by_rules = k.left_to_rules;
        c->cmo_period_intdue_sum = 30.00;
        c->cmo_collection_acct = 100.00;
        c->cmo_bv_funds = 40.00;
        ASSERT_EQ(d.deal.trapped([&] { pay_block_princ(c, 1, nullptr, payruletest::first_rule(c)); }), 0)
            << d.deal.msg();
        EXPECT_NEAR(d.a().pb_prin_paid, k.spread, 1e-9);
    }
}

} // namespace

// What the classes of a deal with a class tree still hold after its rules
// pays down, at the end of the rules, the blocks that pay this period in
// block order, each up to its balance (mode 0): A, then B (the deal has
// no rules of its own here). Mode 2 reports what it would
// pay above checking level 9 and pays nothing; other modes, and cash the
// deal holds outside its classes, leave the blocks as they were.
TEST(PaymentRules, EndOfRulesCleanUp)
{
    const char *occurs = "FINI_PAYRULES: cleanup of $600.00 for \"B\" occurs at end of payrule on 20200725";
    const char *would = "FINI_PAYRULES: cleanup of $100.00 for \"A\" would occur at end of payrule on 20200725";
    struct Case {
        const char *what;
        unsigned char mode;
        int level;
        double left, b_balance; // what the class holds; B's balance
        double a_paid, b_paid;
        const char *msg; // nullptr: the run passes
    } cases[] = {
        {"mode 0 pays A, then B", 0, 0, 160.00, 100.00, 100.00, 60.00, nullptr},
        {"mode 0 pays no block beyond its balance", 0, 0, 260.00, 100.00, 100.00, 100.00, nullptr},
        {"mode 0, a clean-up over 500 at level 20", 0, 20, 700.00, 1000.00, 0, 0, occurs},
        {"mode 0, nothing left", 0, 20, 0.0, 100.00, 0.0, 0.0, nullptr},
        {"mode 2 reports at level 20", 2, 20, 160.00, 100.00, 0, 0, would},
        {"mode 2 at level 9", 2, 9, 160.00, 100.00, 0.0, 0.0, nullptr},
        {"mode 1 does neither", 1, 20, 160.00, 100.00, 0.0, 0.0, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        RulesDeal d(k.level);
        CMO *c = d.deal.cmop;
        // Two classes under the root share what is left, neither holding
        // enough to be reported as undistributed.
        CLASS root{}, sub[2]{};
        snprintf(root.class_name, sizeof root.class_name, "ROOT");
        for (int i = 0; i < 2; i++) {
            snprintf(sub[i].class_name, sizeof sub[i].class_name, "SUB%d", i + 1);
            sub[i].class_parentp = &root;
            sub[i].class_account = k.left / 2;
        }
        sub[0].class_nextp = &sub[1];
        c->cmo_root_classp = &root;
        c->cmo_first_classp = &sub[0];
        c->cmo_cleanup_mode = k.mode;
        // The findings are not excused by the scenario or the deal mode.
        c->cmo_accept_extended_index_list = 1;
        c->cmo_sched_collat_mode = 1;
        d.balances(100.00, k.b_balance);
        c->cmo_bv_funds = c->cmo_collection_acct = 500.00;
        const int rc = d.deal.trapped([&] { pay_block_princ(c, 1, nullptr, nullptr); });
        c->cmo_root_classp = c->cmo_first_classp = nullptr;
        if (k.msg) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.deal.msg().find(k.msg), std::string::npos) << d.deal.msg();
            continue;
        }
        ASSERT_EQ(rc, 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.a().pb_prin_paid, k.a_paid);
        EXPECT_DOUBLE_EQ(d.b().pb_prin_paid, k.b_paid);
    }
}
