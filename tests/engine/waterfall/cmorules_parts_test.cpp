// The parts of a payment rule before PAY (WHEN, FROM, CALCULATE, SUBJECT
// TO) on a small deal built in code: tranches A, B and C of one block each,
// two dated schedules, the #vars V0..V9, and group 0 with a collateral
// balance. Rules are read by the real rule reader and validator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "tests/support/rule_trace.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/cmosched_val.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "support/deal_record.h"
#include "tests/support/payrule_deal.h"
#include "tests/support/payrule_paydeal.h"
#include "tests/support/payrule_read.h"

namespace {

struct PartsDeal {
    PartsDeal() : deal("", 0)
    {
        CMO *c = deal.cmop;
        cm_validate_later_svc_reset();
        payruletest::setup_rules_env(c);
        for (const char *n : {"A", "B", "C"}) set.add(c, n, 1, 1);
        deal.trapped([&] {
            gp0 = cm_setup_group(c, 0);
            cm_setup_group(c, 1);
        });
        gp0_saved = gp0->group_mb.mb_vbalance;
        gp0->group_mb.mb_vbalance = collbal;
        gp0->group_origbal = 2000000.0;
        c->cmo_collatper = 1;
        saved_vectsize = c->cmo_max_cf_vectsize;
        c->cmo_max_cf_vectsize = 3;
        c->cmo_surplus_blockno = 1;
        c->cmo_curper = 1;
        c->cmo_curdate = 20200725;
        // Schedule 1: 2,000,000 up to 20200625, 1,000,000 up to 20201225,
        // then 500,000 up to 20211225. Schedule 2: 100 up to 20211225.
        make_sched(scheds[0], 1, "S1", {20200625, 20201225, 20211225}, {2000000.0, 1000000.0, 500000.0});
        make_sched(scheds[1], 2, "S2", {20200625, 20201225, 20211225}, {100.0, 100.0, 100.0});
        vsched[1] = &scheds[0];
        vsched[2] = &scheds[1];
        c->cmo_vschedules = vsched;
        c->cmo_nschedules = 2;
        for (BLOCK &b : set.blocks) {
            b.pb_origbal = b.pb_balance = 1000.0;
            b.pb_first_princ_pmt_date = 99999999;
        }
    }
    ~PartsDeal()
    {
        CMO *c = deal.cmop;
        gp0->group_mb.mb_vbalance = gp0_saved;
        c->cmo_max_cf_vectsize = saved_vectsize;
        c->cmo_vschedules = nullptr;
        c->cmo_nschedules = 0;
        cm_validate_later_svc_reset();
        payruletest::TrancheSet::detach(c);
    }
    void make_sched(SCHED &s, int no, const char *name, std::initializer_list<long> dates,
                    std::initializer_list<double> vals)
    {
        memset(&s, 0, sizeof s);
        s.sched_no = no;
        snprintf(s.sched_name, sizeof s.sched_name, "%s", name);
        s.sched_nvals = (int)dates.size();
        std::copy(dates.begin(), dates.end(), no == 1 ? dates1 : dates2);
        std::copy(vals.begin(), vals.end(), no == 1 ? vals1 : vals2);
        s.sched_vdates = no == 1 ? dates1 : dates2;
        s.sched_vvals = no == 1 ? vals1 : vals2;
        s.sched_shortfall_mode = 0;
        s.sched_valtest = 1; // VALUES OK
    }
    int read(const std::string &body)
    {
        if (int rc = payruletest::read_rules(deal, text, body)) return 100 + rc;
        return deal.trapped([&] { cm_validate_rules(deal.cmop); });
    }
    PAY_RULE *rule() { return payruletest::first_rule(deal.cmop); }
    void var(int n, double v) { cm_symvar_entry(deal.cmop, n)->symvar_value = v; }
    double var(int n) { return cm_symvar_entry(deal.cmop, n)->symvar_value; }
    BLOCK &blk(int i) { return set.blocks[i]; }

    testsupport::OneRecordDeal deal;
    std::string text;
    payruletest::TrancheSet set;
    GROUP *gp0 = nullptr;
    double *gp0_saved = nullptr;
    int saved_vectsize = 0;
    double collbal[4] = {0, 0, 0, 0};
    SCHED scheds[2];
    SCHED *vsched[3] = {};
    long dates1[3], dates2[3];
    double vals1[3], vals2[3];
};

const char kPayA[] = "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\", \"C\" )\n";

// WHEN chains: IS_THERE("A") is true while A has a balance (a), IS_TRUE
// of a constant; AND binds by going on, OR ends the chain on the first
// true condition. IS_TRUE takes the rest of the line, so it comes last.
TEST(RuleParts, WhenChainsWithAndOrNot)
{
    struct Row {
        const char *when;
        double a;
        int expect;
    } rows[] = {
        {"IS_THERE(\"A\") AND IS_TRUE (0 > 1)", 1000, 0},     // true AND false
        {"IS_THERE(\"A\") AND IS_TRUE (1 > 0)", 1000, 1},     // true AND true
        {"IS_THERE(\"A\") OR IS_TRUE (1 > 0)", 0, 1},         // false OR true
        {"IS_THERE(\"A\") OR IS_TRUE (0 > 1)", 0, 0},         // false OR false
        {"NOT IS_THERE(\"A\") OR IS_TRUE (1 > 0)", 1000, 1},  // NOT(true) OR true
        {"NOT IS_THERE(\"A\") AND IS_TRUE (1 > 0)", 1000, 0}, // NOT(true) AND true
        {"NOT IS_THERE(\"A\")", 0, 1},                  // NOT(false)
        {"NOT_THERE(\"A\") OR IS_THERE(\"B\")", 1000, 1},
        {"IS_TRUE (0.00001 * 1)", 0, 0},                        // not above 1e-5
        {"IS_TRUE (0.0000101 * 1)", 0, 1},
        // IS_AFTER is on or after: the current date is 20200725.
        {"IS_AFTER(20200725)", 0, 1},
        {"IS_BEFORE(20200725)", 0, 0},
        {"ON_OR_BEFORE(20200725)", 0, 1},
        {"IS_MONTH(1, 7)", 0, 1},
        {"IS_MONTH(12)", 0, 0},
        {"DATE(GE, 20200725)", 0, 1},
        {"DATE(NE, 20200725)", 0, 0},
        {"DATE(GT, 20200724)", 0, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.when);
        PartsDeal d;
        ASSERT_EQ(d.read(std::string("when : ") + r.when + "\n" + kPayA), 0) << d.deal.msg();
        d.blk(0).pb_balance = r.a;
        int got = -1;
        ASSERT_EQ(d.deal.trapped([&] { got = cmo_when(d.deal.cmop, d.rule()->pr_when); }), 0) << d.deal.msg();
        EXPECT_EQ(got, r.expect);
    }
}

TEST(RuleParts, EmptyWhenRuns)
{
    PartsDeal d;
    int got = -1;
    ASSERT_EQ(d.deal.trapped([&] { got = cmo_when(d.deal.cmop, nullptr); }), 0);
    EXPECT_EQ(got, 1);
}

// Jumps compare within one millionth: 999,999.5 against 1,000,000 is
// GE (999,999.5 > 999,999) and not LT (999,999.5 is not below 999,999).
TEST(RuleParts, JumpsWithinOneMillionth)
{
    struct Row {
        const char *when;
        double bal;
        int expect;
    } rows[] = {
        {"JUMP_GE(1, SLIPPERY)", 999999.5, 1},
        {"JUMP_LT(1, SLIPPERY)", 999999.5, 0},
        {"JUMP_LE(1, SLIPPERY)", 1000000.5, 1}, // 1,000,000.5 < 1,000,001
        {"JUMP_GT(1, SLIPPERY)", 1000000.5, 0},
        {"JUMP_GT(1, SLIPPERY)", 1000001.5, 1},
        {"JUMP(GE, 1, SLIPPERY)", 999999.5, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.when);
        PartsDeal d;
        ASSERT_EQ(d.read(std::string("when : ") + r.when + "\n" + kPayA), 0) << d.deal.msg();
        d.collbal[1] = r.bal;
        int got = -1;
        ASSERT_EQ(d.deal.trapped([&] { got = cmo_when(d.deal.cmop, d.rule()->pr_when); }), 0) << d.deal.msg();
        EXPECT_EQ(got, r.expect);
        EXPECT_EQ(d.scheds[0].sched_state, r.expect);
        EXPECT_EQ(d.deal.cmop->cmo_slippery_jump, r.expect);
    }
}

// A sticky jump stays triggered whatever the amounts; a slippery one is
// reset by the next full rule run and tested afresh.
TEST(RuleParts, StickyStaysSlipperyResets)
{
    for (const char *type : {"STICKY", "SLIPPERY"}) {
        SCOPED_TRACE(type);
        PartsDeal d;
        CMO *c = d.deal.cmop;
        ASSERT_EQ(d.read(std::string("when : JUMP_GE(1, ") + type + ")\n" + kPayA), 0) << d.deal.msg();
        const bool sticky = type[1] == 'T';
        d.collbal[1] = 1500000.0;
        int got = -1;
        ASSERT_EQ(d.deal.trapped([&] { got = cmo_when(c, d.rule()->pr_when); }), 0) << d.deal.msg();
        EXPECT_EQ(got, 1);
        // Next period the balance is far below the schedule.
        d.collbal[1] = 10.0;
        c->cmo_bv_funds = c->cmo_collection_acct = 0;
        ASSERT_EQ(d.deal.trapped([&] { pay_block_princ(c, 1, nullptr, d.rule()); }), 0) << d.deal.msg();
        EXPECT_EQ(d.scheds[0].sched_state, sticky ? 1 : 0);
        ASSERT_EQ(d.deal.trapped([&] { got = cmo_when(c, d.rule()->pr_when); }), 0) << d.deal.msg();
        EXPECT_EQ(got, sticky ? 1 : 0);
    }
}

// Before its first date a jump schedule gives 9999999.0: no jump.
TEST(RuleParts, NoScheduleValueNeverJumps)
{
    PartsDeal d;
    long later[3] = {20210125, 20210225, 20210325};
    d.scheds[0].sched_vdates = later;
    ASSERT_EQ(d.read(std::string("when : JUMP_LT(1, SLIPPERY)\n") + kPayA), 0) << d.deal.msg();
    d.collbal[1] = 10.0;
    int got = -1;
    ASSERT_EQ(d.deal.trapped([&] { got = cmo_when(d.deal.cmop, d.rule()->pr_when); }), 0) << d.deal.msg();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(d.scheds[0].sched_state, 0);
    d.scheds[0].sched_vdates = d.dates1;
}

// cm_schedule_val around its dates: each value holds after the previous
// date up to and including its own; 0 after the last date; before the
// first date 0 for a payment schedule (9152), 9999999 for the jump
// contexts 9100 .. 9103, else the first value.
TEST(RuleParts, ScheduleValueAroundItsDates)
{
    struct Row {
        int ctx;
        long date;
        double expect;
    } rows[] = {
        {0, 20200625, 2000000.0}, {0, 20200626, 1000000.0},   {0, 20201225, 1000000.0},   {0, 20211225, 500000.0},
        {0, 20211226, 0.0},       {0, 20200101, 2000000.0},   {9152, 20200101, 0.0},      {9100, 20200101, 9999999.0},
        {9103, 20200101, 9999999.0}, {9104, 20200101, 2000000.0}, {9152, 20200625, 2000000.0},
        {9100, 20201226, 500000.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.ctx) + " " + std::to_string(r.date));
        PartsDeal d;
        d.scheds[0].sched_ruletype = r.ctx;
        double got = -1;
        ASSERT_EQ(d.deal.trapped([&] { got = cm_schedule_val(d.deal.cmop, &d.scheds[0], r.date, 1); }), 0);
        EXPECT_EQ(got, r.expect);
    }
}

// FROM and SUBJECT TO leave the rule's available amount.
struct Limit {
    const char *rules;
    double avail_in;
    double expect;
};

double run_limits(PartsDeal &d, const std::string &rules, double bv, int *resultp = nullptr)
{
    CMO *c = d.deal.cmop;
    EXPECT_EQ(d.read(rules + kPayA), 0) << d.deal.msg();
    c->cmo_bv_funds = c->cmo_collection_acct = bv;
    int result = -1;
    EXPECT_EQ(d.deal.trapped([&] {
        cmo_from(c, d.rule());
        result = d.rule()->pr_subject ? cmo_subject(c, d.rule()) : 0;
    }),
              0)
        << d.deal.msg();
    if (resultp) *resultp = result;
    return c->cmo_rule_avail;
}

TEST(RuleParts, CeilingOfAFactor)
{
    PartsDeal d;
    d.blk(0).pb_origbal = 1000.0;
    d.blk(0).pb_balance = 300.0;
    // 300 - 20% of 1,000 = 100.
    EXPECT_DOUBLE_EQ(run_limits(d, "subject to : CEILING ( FACTOR 20, \"A\" )\n", 5000.0), 100.0);
}

// PROPORTION by weights: the reader turns block lists into their original
// balances, so the weights 300 and 100 stand for two blocks of those
// original balances.
TEST(RuleParts, ProportionSplitsByWeight)
{
    PartsDeal d;
    CMO *c = d.deal.cmop;
    EXPECT_DOUBLE_EQ(run_limits(d, "subject to : PROPORTION ( 300 ; 100 )\n", 1000.0), 1000.0);
    ASSERT_EQ(c->cmo_nproportions, 2);
    EXPECT_DOUBLE_EQ(c->cmo_prop_amts[0], 750.0);
    EXPECT_DOUBLE_EQ(c->cmo_prop_amts[1], 250.0);
    EXPECT_DOUBLE_EQ(c->cmo_prop_fracs[0], 0.75);
    EXPECT_DOUBLE_EQ(c->cmo_prop_fracs[1], 0.25);
}

TEST(RuleParts, ProportionOfNothingSkipsThePay)
{
    PartsDeal d;
    int result = -1;
    // Nothing available: the zero check at the start answers 0.
    run_limits(d, "subject to : PROPORTION ( 300 ; 100 )\n", 0.0, &result);
    EXPECT_EQ(result, 0);
    PartsDeal e;
    // Weights of 0: nothing can be paid.
    run_limits(e, "subject to : PROPORTION ( 0 ; 0 )\n", 1000.0, &result);
    EXPECT_EQ(result, 2);
}

// An amortisation schedule of 100 with 60 available carries 40; the next
// period, on or after the shortfall-due date, 140 is required.
TEST(RuleParts, AmortScheduleCarriesItsShortfall)
{
    PartsDeal d;
    CMO *c = d.deal.cmop;
    EXPECT_DOUBLE_EQ(run_limits(d, "subject to : AMORT_SCHED ( 2, \"A\" )\n", 60.0), 60.0);
    EXPECT_DOUBLE_EQ(d.scheds[1].sched_shortfall_amt, 40.0);
    EXPECT_EQ(c->cmo_sched_constrained, 1);
    c->cmo_curdate = 20200825;
    c->cmo_bv_funds = c->cmo_collection_acct = 500.0;
    ASSERT_EQ(d.deal.trapped([&] {
        cmo_from(c, d.rule());
        cmo_subject(c, d.rule());
    }),
              0);
    EXPECT_DOUBLE_EQ(c->cmo_rule_avail, 140.0);
    EXPECT_DOUBLE_EQ(d.scheds[1].sched_shortfall_amt, 0.0);
}

TEST(RuleParts, AmortScheduleWithoutCarry)
{
    PartsDeal d;
    d.scheds[1].sched_shortfall_mode = 2; // OFF
    EXPECT_DOUBLE_EQ(run_limits(d, "subject to : AMORT_SCHED ( 2, \"A\" )\n", 60.0), 60.0);
    EXPECT_DOUBLE_EQ(d.scheds[1].sched_shortfall_amt, 0.0);
}

TEST(RuleParts, BalanceScheduleAlreadyMet)
{
    PartsDeal d;
    // A's 1,000 is below the scheduled 1,000,000 balance: the required
    // amount 1,000 - 1,000,000 is negative and nothing is paid.
    EXPECT_DOUBLE_EQ(run_limits(d, "subject to : BALANCE_SCHED ( 1, \"A\" )\n", 5000.0), 0.0);
}

// FROM sources and subaccounts.
TEST(RuleParts, FromSources)
{
    struct Row {
        const char *rules;
        double v1, v2;
        double expect;
    } rows[] = {
        // 40% of the 5,000 BOND_VALUE funds.
        {"from : BOND_VALUE ( 40 )\n", 0, 0, 2000.0},
        // The SPREAD funds are the collection account less BOND_VALUE: 0 here.
        {"from : SPREAD ( 100 )\n", 0, 0, 0.0},
        // NOWHERE NOLIMIT makes 1e20 available.
        {"from : NOWHERE ( NOLIMIT )\n", 0, 0, 1e20},
        {"from : NOWHERE ( 123 )\n", 0, 0, 123.0},
        // The smallest of the subaccounts, capped at the funds.
        {"from : SUBACCOUNT ( V1, V2, NOWHERE NOLIMIT )\n", 700, 300, 300.0},
        {"from : SUBACCOUNT ( V1, NOWHERE NOLIMIT )\n", -5, 0, 0.0},
        {"from : SUBACCOUNT ( V1 )\n", 9000, 0, 5000.0},
        // Block balances: 50% of A's 1,000.
        {"from : BLOCK ( 50, \"A\" )\n", 0, 0, 500.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rules);
        PartsDeal d;
        d.var(1, r.v1);
        d.var(2, r.v2);
        EXPECT_DOUBLE_EQ(run_limits(d, r.rules, 5000.0), r.expect);
    }
}

// The NOWHERE, BLOCK and CASH_ACCOUNT sources as a payment takes them (A
// takes it all). A's
// balance is 3,000, B's 300, C's 1,000; 5,000 in the BOND_VALUE funds and
// the collection account.
TEST(RuleParts, PaymentsLeaveTheirSources)
{
    struct Row {
        const char *from;
        double a_paid, b_bal, c_bal, collection;
    } rows[] = {
        // NOWHERE 300: paid without touching the collection account.
        {"from : NOWHERE ( 300 )\n", 300, 300, 1000, 5000},
        // 50% of B and C: 0.5 x 1,300 = 650; B gives its 300 first, C the other 350.
        {"from : BLOCK ( 50, \"B\", \"C\" )\n", 650, 0, 650, 5000},
        // 40% of the 5,000 collection account: 2,000 leave it.
        {"from : CASH_ACCOUNT ( 40 )\n", 2000, 300, 1000, 3000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.from);
        PartsDeal d;
        CMO *c = d.deal.cmop;
        d.blk(0).pb_balance = d.blk(0).pb_origbal = 3000.0;
        d.blk(1).pb_balance = d.blk(1).pb_origbal = 300.0;
        ASSERT_EQ(d.read(std::string(r.from) + kPayA), 0) << d.deal.msg();
        c->cmo_bv_funds = c->cmo_collection_acct = 5000.0;
        ASSERT_EQ(d.deal.trapped([&] { pay_block_princ(c, 1, nullptr, d.rule()); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.blk(0).pb_prin_paid, r.a_paid);
        EXPECT_DOUBLE_EQ(d.blk(1).pb_balance, r.b_bal);
        EXPECT_DOUBLE_EQ(d.blk(2).pb_balance, r.c_bal);
        // What the payment left in the collection account goes to the surplus block A.
        EXPECT_DOUBLE_EQ(d.blk(0).pb_int_paid, r.collection);
    }
}

// A CASH_ACCOUNT source that names a group (FROM CASH_ACCOUNT ( p, GROUP g )
// of a ROOTLIST deal) takes what it gives out of that group's cash of the
// collateral period as well, so the next rule drawing on the group sees only
// what is left. The group collected 600 in collateral period 1; the rule's
// cash-account amount is 250, the collection account 5,000.
TEST(RuleParts, CashAccountSourceLowersItsGroupsCash)
{
    struct Row {
        int group; // -1: no group argument
        double asked, taken, group_left;
    } rows[] = {
        {1, 100, 100, 500},  // 100 of the 250 leave group 1's 600
        {1, 400, 250, 350},  // the cash-account amount bounds the take
        {-1, 100, 100, 600}, // without a group only the collection account falls
        {0, 100, 100, 500},  // group 0 is a group like any other
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.group);
        PartsDeal d;
        CMO *c = d.deal.cmop;
        double cash[] = {0, 600, 0, 0};
        GROUP *g = c->cmo_vgroupp[r.group >= 0 ? r.group : 1];
        double *own = g->group_mb.mb_vcashflow;
        g->group_mb.mb_vcashflow = cash;
        PAY_RULE_ARG grp = {};
        grp.prap_code = r.group;
        c->cmo_subacct_plain = c->cmo_subacct_bv = c->cmo_subacct_accrual = -1;
        c->cmo_from_cash_amt = 250;
        c->cmo_from_cash_group_argp = r.group >= 0 ? &grp : nullptr;
        c->cmo_rule_avail = 250;
        c->cmo_collection_acct = 5000;
        double taken = 0;
        const int rc =
            d.deal.trapped([&] { taken = deduct_from_source(c, &d.blk(0), DEDUCT_PRINCIPAL, 0, r.asked, r.asked); });
        g->group_mb.mb_vcashflow = own;
        c->cmo_from_cash_group_argp = nullptr;
        ASSERT_EQ(rc, 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(taken, r.taken);
        EXPECT_DOUBLE_EQ(cash[1], r.group_left);
        EXPECT_DOUBLE_EQ(c->cmo_from_cash_amt, 250 - r.taken);
        EXPECT_DOUBLE_EQ(c->cmo_collection_acct, 5000 - r.taken);
    }
    // A group number the deal does not have stops the run.
    PartsDeal d;
    CMO *c = d.deal.cmop;
    PAY_RULE_ARG grp = {};
    grp.prap_code = 7;
    c->cmo_subacct_plain = c->cmo_subacct_bv = c->cmo_subacct_accrual = -1;
    c->cmo_from_cash_amt = c->cmo_rule_avail = 250;
    c->cmo_from_cash_group_argp = &grp;
    EXPECT_NE(d.deal.trapped([&] { deduct_from_source(c, &d.blk(0), DEDUCT_PRINCIPAL, 0, 100, 100); }), 0);
    c->cmo_from_cash_group_argp = nullptr;
}

// A BLOCK source drawing on the blocks' principal gives at most each
// block's principal of the period, block after block; an unknown what code
// stops the run.
TEST(RuleParts, BlockSourceByWhatCode)
{
    PartsDeal d;
    CMO *c = d.deal.cmop;
    PAY_RULE_ARG args[2] = {};
    args[0].prap_code = 2;
    args[0].prap_next = &args[1];
    args[1].prap_code = 3;
    d.blk(1).pb_prin_paid = 30.0;
    d.blk(2).pb_prin_paid = 100.0;
    c->cmo_subacct_plain = c->cmo_subacct_bv = c->cmo_subacct_accrual = -1;
    auto setup = [&](int what) {
        c->cmo_from_block_argp = args;
        c->cmo_from_block_total = 130.0;
        c->cmo_from_what = what;
        c->cmo_rule_avail = 1000.0;
    };
    setup(9608); // PRINCIPAL
    double taken = 0;
    ASSERT_EQ(d.deal.trapped([&] { taken = deduct_from_source(c, &d.blk(0), DEDUCT_PRINCIPAL, 0, 50.0, 50.0); }), 0)
        << d.deal.msg();
    // B gives its 30, C the other 20.
    EXPECT_DOUBLE_EQ(taken, 50.0);
    EXPECT_DOUBLE_EQ(d.blk(1).pb_prin_paid, 0.0);
    EXPECT_DOUBLE_EQ(d.blk(2).pb_prin_paid, 80.0);
    EXPECT_DOUBLE_EQ(c->cmo_from_block_total, 80.0);
    EXPECT_DOUBLE_EQ(c->cmo_rule_avail, 950.0);
    EXPECT_DOUBLE_EQ(d.blk(1).pb_balance, 1000.0);
    setup(1234);
    EXPECT_NE(d.deal.trapped([&] { deduct_from_source(c, &d.blk(0), DEDUCT_PRINCIPAL, 0, 50.0, 50.0); }), 0);
    EXPECT_NE(d.deal.msg().find("DEDUCT_FROM_CLASS: fromblk key"), std::string::npos) << d.deal.msg();
}

// FROM NOWHERE: a rule whose limit was never set stops the run; a block of
// an EXCHANGE tranche takes from NOWHERE alone.
TEST(RuleParts, NowhereOnly)
{
    PartsDeal d;
    CMO *c = d.deal.cmop;
    c->cmo_subacct_plain = c->cmo_subacct_bv = c->cmo_subacct_accrual = -1;
    c->cmo_from_nowhere = 1;
    c->cmo_from_nowhere_amt = 100.0;
    c->cmo_from_bv = c->cmo_bv_funds = c->cmo_collection_acct = 500.0;
    c->cmo_rule_avail = RULES_NO_SOURCE;
    EXPECT_NE(d.deal.trapped([&] { deduct_from_source(c, &d.blk(0), DEDUCT_PRINCIPAL, 0, 300.0, 300.0); }), 0);
    EXPECT_NE(d.deal.msg().find("Payrule for EXCHANGE tranches need SUBJECT rules"), std::string::npos) << d.deal.msg();

    c->cmo_rule_avail = 1000.0;
    const int kind = d.blk(0).pb_trp->t_kind;
    d.blk(0).pb_trp->t_kind = TRANCHE_KIND_EXCHANGE;
    double taken = 0;
    ASSERT_EQ(d.deal.trapped([&] { taken = deduct_from_source(c, &d.blk(0), DEDUCT_PRINCIPAL, 0, 300.0, 300.0); }), 0)
        << d.deal.msg();
    d.blk(0).pb_trp->t_kind = kind;
    EXPECT_DOUBLE_EQ(taken, 100.0);
    EXPECT_DOUBLE_EQ(c->cmo_from_nowhere_amt, 0.0);
    EXPECT_DOUBLE_EQ(c->cmo_from_bv, 500.0);
    EXPECT_DOUBLE_EQ(c->cmo_rule_avail, 900.0);

    // Not an EXCHANGE tranche: BOND_VALUE gives the other 200.
    c->cmo_from_nowhere_amt = 100.0;
    ASSERT_EQ(d.deal.trapped([&] { taken = deduct_from_source(c, &d.blk(0), DEDUCT_PRINCIPAL, 0, 300.0, 300.0); }), 0)
        << d.deal.msg();
    EXPECT_DOUBLE_EQ(taken, 300.0);
    EXPECT_DOUBLE_EQ(c->cmo_from_bv, 300.0);
    EXPECT_DOUBLE_EQ(c->cmo_collection_acct, 300.0);
}

// Schedule display names: SCH"name", "Sched# n" without a name, and a
// number outside the schedules raises.
TEST(RuleParts, ScheduleDisplayNames)
{
    PartsDeal d;
    CMO *c = d.deal.cmop;
    EXPECT_STREQ(dbgname_from_schedno(c, 1), "SCH\"S1\"");
    d.scheds[1].sched_name[0] = 0;
    EXPECT_STREQ(dbgname_from_schedno(c, 2), "Sched# 2");
    for (int bad : {0, 3}) {
        EXPECT_NE(d.deal.trapped([&] { dbgname_from_schedno(c, bad); }), 0);
        EXPECT_NE(d.deal.msg().find("Bad schedule # " + std::to_string(bad) + "."), std::string::npos) << d.deal.msg();
    }
}

// A REMAINING_CONSTRAINED part takes what the previous rule left, with
// that rule's FROM amounts scaled.
TEST(RuleParts, RemainingConstrained)
{
    PartsDeal d;
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.read(std::string("from : REMAINING_CONSTRAINED ( 50 )\n") + kPayA), 0) << d.deal.msg();
    c->cmo_rule_avail = 1000.0;
    c->cmo_from_bv = 800.0;
    c->cmo_from_accrual = 200.0;
    ASSERT_EQ(d.deal.trapped([&] { cmo_from(c, d.rule()); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(c->cmo_rule_avail, 1000.0);
    EXPECT_DOUBLE_EQ(c->cmo_from_bv, 400.0);
    EXPECT_DOUBLE_EQ(c->cmo_from_accrual, 100.0);
}

// A subaccount source is debited by what the rule pays.
TEST(RuleParts, SubaccountIsDebitedByThePayment)
{
    PartsDeal d;
    CMO *c = d.deal.cmop;
    d.var(1, 1000.0);
    d.blk(0).pb_balance = d.blk(0).pb_origbal = 5000.0;
    ASSERT_EQ(d.read(std::string("from : SUBACCOUNT ( V1 )\n") + kPayA), 0) << d.deal.msg();
    c->cmo_bv_funds = c->cmo_collection_acct = 5000.0;
    ASSERT_EQ(d.deal.trapped([&] { pay_block_princ(c, 1, nullptr, d.rule()); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.blk(0).pb_prin_paid, 1000.0);
    EXPECT_DOUBLE_EQ(d.var(1), 0.0);
}

// What a schedule-limited rule HOLDs in a subaccount stays schedule-limited
// when a later rule pays from it, until CALCULATE stores into it afresh. A
// collar search watches block A: 100 of principal paid to it by a rule no
// schedule limits breaks the collar (100 > 1e8 x 5e-9 x 3 = 1.5).
TEST(RuleParts, ScheduleLimitedSubaccount)
{
    const std::string hold = "subject to : AMORT_SCHED ( 2, \"B\" )\n"
                             "pay : PRINCIPAL SEQUENTIAL ( HOLD V1, \"B\" )\n!----------\n";
    const std::string take = "from : SUBACCOUNT ( V1 )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"C\" )\n";
    const std::string pay_abc = "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\", \"C\" )\n";
    struct Row {
        const char *what;
        std::string body;
        int failed;
    } rows[] = {
        {"held under a schedule", hold + take, 0},
        {"stored again by CALCULATE",
         hold + "from : SUBACCOUNT ( V1 )\ncalculate : V1 = 100\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"C\" )\n", 1},
        // Principal counts for the collar only when a CLASS, BLOCK or
        // BOND_VALUE source gave it: out of the SPREAD funds it does not.
        {"paid from BOND_VALUE", "from : BOND_VALUE ( 100 )\nsubject to : CEILING ( 100 )\n" + pay_abc, 1},
        {"paid from SPREAD", "from : SPREAD ( 100 )\nsubject to : CEILING ( 100 )\n" + pay_abc, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PartsDeal d;
        CMO *c = d.deal.cmop;
        ASSERT_EQ(d.read(r.body), 0) << d.deal.msg();
        d.set.trs[0].t_bal = 1e8;
        c->cmo_settle_to_start_npers = 0;
        c->cmo_settle_curper = 0;
        c->cmo_curper = 3;
        int32_t watched[] = {1};
        c->cmo_collars_blklist = watched;
        c->cmo_collars_nblks = 1;
        c->cmo_collars_tranche = 1;
        c->cmo_bv_funds = c->cmo_spread_funds = 500.0;
        c->cmo_collection_acct = 1000.0;
        const int rc = d.deal.trapped([&] { pay_block_princ(c, 1, nullptr, d.rule()); });
        c->cmo_collars_blklist = nullptr; // the test's
        c->cmo_collars_nblks = 0;
        ASSERT_EQ(rc, 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.blk(0).pb_prin_paid, 100.0);
        EXPECT_EQ(c->cmo_collar_failed, r.failed);
    }
}

// limit_to_subacct: the amount is capped at the subaccount (times the
// payout fraction) and at the further subaccounts, and debited from all.
TEST(RuleParts, LimitToSubaccount)
{
    struct Row {
        double v1, v2, pct, amount, expect;
        bool further;
    } rows[] = {
        {1000, 0, 1.0, 800, 800, false},  {1000, 0, 0.5, 800, 500, false}, {1000, 0, 1.0, 1200, 1000, false},
        {1000, 300, 1.0, 800, 300, true}, {1000, 0, 1.0, -5, -5, false},
    };
    for (const Row &r : rows) {
        PartsDeal d;
        CMO *c = d.deal.cmop;
        ASSERT_EQ(d.read(std::string("from : SUBACCOUNT ( V1, V2, NOWHERE NOLIMIT )\n") + kPayA), 0) << d.deal.msg();
        d.var(1, r.v1);
        d.var(2, r.v2);
        ASSERT_EQ(d.deal.trapped([&] { cmo_from(c, d.rule()); }), 0) << d.deal.msg();
        if (!r.further) c->cmo_subacct_further_argp = nullptr;
        c->cmo_payout_pct_flag = r.pct < 1.0;
        c->cmo_payout_pct = r.pct;
        double amt = r.amount;
        ASSERT_EQ(d.deal.trapped([&] { limit_to_subacct(c, &amt, -1, "Pay"); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(amt, r.expect);
        EXPECT_DOUBLE_EQ(d.var(1), r.amount > 0 ? r.v1 - r.expect : r.v1);
        if (r.further) {
            EXPECT_DOUBLE_EQ(d.var(2), r.v2 - r.expect);
        }
    }
}

// CALCULATE stores its value; a part without expression stores the marker.
TEST(RuleParts, CalculateStores)
{
    PartsDeal d;
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.read(std::string("calculate : V1 = 0.5 * 4\n") + kPayA), 0) << d.deal.msg();
    ASSERT_EQ(d.deal.trapped([&] { cmo_calc(c, d.rule()->pr_calc); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.var(1), 2.0);
    PAY_RULE_PART *p = d.rule()->pr_calc;
    EXPR e = p->prp_expr;
    p->prp_expr = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { cmo_calc(c, p); }), 0) << d.deal.msg();
    p->prp_expr = e;
    EXPECT_DOUBLE_EQ(d.var(1), 99999990000.0);
}

// A CALCULATE store shows in the rule trace: by the #var alone, or headed
// by the part's line when the debugger shows lines (0.5 x 4.25 = 2.125).
TEST(RuleParts, CalculateStoreIsTraced)
{
    PartsDeal d;
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.read(std::string("calculate : V1 = 0.5 * 4.25\n") + kPayA), 0) << d.deal.msg();
    const PAY_RULE_PART *p = d.rule()->pr_calc;
    const std::string name = cm_symvar_entry(c, p->prp_var)->symvar_name;
    char line[120];
    snprintf(line, sizeof line, "     Calculate(%4d):  %s  =>  2.125000\n", (int)p->prp_line, name.c_str());
    std::string trace;
    testsupport::trace_into(c, trace);
    for (int show : {0, 1}) {
        SCOPED_TRACE(show);
        trace.clear();
        c->cmo_dbg_show_lines = (unsigned char)show;
        ASSERT_EQ(d.deal.trapped([&] { cmo_calc(c, d.rule()->pr_calc); }), 0) << d.deal.msg();
        const std::string want = show ? std::string(line) : "     Calculate:  " + name + "  =>  2.125000\n";
        EXPECT_NE(trace.find(want), std::string::npos) << trace;
    }
    c->cmo_dbg_show_lines = 0;
    testsupport::trace_off(c);
    EXPECT_DOUBLE_EQ(d.var(1), 2.125);
}

// A print part: width 10, 2 decimals, percent: 0.1234 prints 12.34 in 10
// characters, the per-cent sign after it.
TEST(RuleParts, PrintText)
{
    PartsDeal d;
    PAY_RULE_PART part;
    memset(&part, 0, sizeof part);
    part.prp_print_width = 10;
    part.prp_print_decimals = 2;
    part.prp_aux = 1;
    EXPECT_EQ(cm_calc_print_text(d.deal.cmop, &part, 0.1234), "     12.34%");
    part.prp_aux = 0;
    EXPECT_EQ(cm_calc_print_text(d.deal.cmop, &part, 1234.5), "   1234.50");
}

// HOLD subaccounts of the PAY part are emptied before the rule runs.
TEST(RuleParts, HoldSubaccountsZeroed)
{
    PartsDeal d;
    d.var(3, 77.0);
    ASSERT_EQ(d.read("pay : PRINCIPAL SEQUENTIAL ( HOLD V3, \"A\", \"B\", \"C\" )\n"), 0) << d.deal.msg();
    ASSERT_EQ(d.deal.trapped([&] { cmo_zero_out_pay_hold_vars(d.deal.cmop, d.rule()->pr_pay, 1); }), 0)
        << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.var(3), 0.0);
}

// A class fraction outside 0 .. 100 percent is reported at level 10 and
// otherwise clamped: all of the class account.
TEST(RuleParts, ClassFractionIsChecked)
{
    for (int level : {10, 0}) {
        SCOPED_TRACE(level);
        payruletest::PayDeal d(level);
        ASSERT_EQ(d.run("from : CLASS ( 150, \"SENIOR\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\" )\n"), 0) << d.deal.msg();
        CMO *c = d.deal.cmop;
        d.classes[1].class_account = 60;
        const PAY_RULE_PART *fp = d.rule()->pr_from;
        const int rc = d.deal.trapped([&] { cmo_from(c, d.rule()); });
        if (level) {
            EXPECT_NE(rc, 0);
            const std::string want = "bad from: class fraction arg (150.000000) at CDI line " + std::to_string(fp->prp_line);
            EXPECT_NE(d.deal.msg().find(want), std::string::npos) << d.deal.msg();
        } else {
            ASSERT_EQ(rc, 0) << d.deal.msg();
            EXPECT_DOUBLE_EQ(c->cmo_rule_constrained, 60);
        }
    }
}

// FROM ACCRUAL in a deal with classes whose rule has no source class ends
// with an error, not an internal assertion. (The OF blocks the reader asks
// for are taken off: their accrual comes from the accretion step.)
TEST(RuleParts, AccrualWithoutSourceClassRaises)
{
    payruletest::PayDeal d(0);
    ASSERT_EQ(d.run("from : ACCRUAL ( 100, OF \"A\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\" )\n"), 0) << d.deal.msg();
    for (BLOCK &b : d.set.blocks) b.pb_classp = nullptr;
    PAY_RULE_ARG *a = d.rule()->pr_from->prp_segs[0];
    PAY_RULE_ARG *of = a->prap_next;
    a->prap_next = nullptr;
    EXPECT_NE(d.deal.trapped([&] { cmo_from(d.deal.cmop, d.rule()); }), 0);
    a->prap_next = of;
    // The deduction reports the missing class itself.
    EXPECT_NE(d.deal.msg().find("Can't deduce source CLASS for pay rule."), std::string::npos) << d.deal.msg();
}

// Draw limits of a claim bucket: mode 1 and 2 cap by their limit and book
// the draw; mode 2 counts only with the stop flag; mode 0 is unlimited.
TEST(RuleParts, DrawLimits)
{
    PartsDeal d;
    CMO *c = d.deal.cmop;
    CLAIM_BUCKET bkt;
    memset(&bkt, 0, sizeof bkt);
    bkt.cbt_limit[0] = 300.0;
    bkt.cbt_limit[1] = 50.0;
    PAY_RULE_ARG arg;
    memset(&arg, 0, sizeof arg);
    arg.prap_item = &bkt;
    EXPECT_DOUBLE_EQ(cm_get_cbtp_prapval(c, nullptr, 1000.0), 1000.0);
    EXPECT_EQ(cm_set_cbtp_prapval(c, nullptr, 10.0), 1);
    arg.prap_code = 0;
    EXPECT_DOUBLE_EQ(cm_get_cbtp_prapval(c, &arg, 1000.0), 1000.0);
    EXPECT_EQ(cm_set_cbtp_prapval(c, &arg, 10.0), 1);
    EXPECT_DOUBLE_EQ(bkt.cbt_unlimited_drawn, 10.0);
    arg.prap_code = 1;
    EXPECT_DOUBLE_EQ(cm_get_cbtp_prapval(c, &arg, 1000.0), 300.0);
    EXPECT_EQ(cm_set_cbtp_prapval(c, &arg, 120.0), 1);
    EXPECT_DOUBLE_EQ(cm_get_cbtp_prapval(c, &arg, 1000.0), 180.0);
    EXPECT_DOUBLE_EQ(bkt.cbt_limit_drawn[0], 120.0);
    arg.prap_code = 2;
    EXPECT_DOUBLE_EQ(cm_get_cbtp_prapval(c, &arg, 20.0), 20.0);
    EXPECT_EQ(cm_set_cbtp_prapval(c, &arg, 20.0), 0);
    bkt.cbt_stop = 1;
    EXPECT_EQ(cm_set_cbtp_prapval(c, &arg, 5.0), 1);
    EXPECT_DOUBLE_EQ(bkt.cbt_limit[1], 25.0);
}

// cm_go_up_if_dummy: a dummy class hands over to its parent; a class that
// is a FROM source keeps the money itself.
TEST(RuleParts, GoUpIfDummy)
{
    payruletest::PayDeal d(0);
    std::deque<CLASS> &k = d.classes;
    CLASS *got = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { got = cm_go_up_if_dummy(d.deal.cmop, &k[1], nullptr, "T"); }), 0);
    EXPECT_EQ(got, &k[1]);
    k[1].class_markbits |= CLASS_MARK_DUMMY;
    ASSERT_EQ(d.deal.trapped([&] { got = cm_go_up_if_dummy(d.deal.cmop, &k[1], nullptr, "T"); }), 0);
    EXPECT_EQ(got, &k[0]);
    k[1].class_is_from_source = 1;
    ASSERT_EQ(d.deal.trapped([&] { got = cm_go_up_if_dummy(d.deal.cmop, &k[1], nullptr, "T"); }), 0);
    EXPECT_EQ(got, &k[1]);
}

// The traces of WHEN and SUBJECT TO, byte for byte, with the debugger on.
TEST(RuleParts, TracesOfWhenAndSubject)
{
    struct Row {
        const char *rules;
        double bv;
        const char *expect;
    } rows[] = {
        {"when : IS_AFTER(20200725)\n", 0,
         "      When : IS_AFTER ( 20200725 )\n    The WHEN rule is TRUE\n"},
        {"when : NOT IS_BEFORE(20200725)\n", 0,
         "      When : NOT IS_BEFORE ( 20200725 )\n    The test is TRUE\n"},
        // A whole number is read as an argument code: " %d".
        {"subject to : CEILING ( 100 )\n", 500,
         "      Subject to : CEILING ( 100 )\n       CONSTRAINED by the \"subject to\" to: $ 100.00\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rules);
        PartsDeal d;
        CMO *c = d.deal.cmop;
        std::string out;
        ASSERT_EQ(d.read(std::string(r.rules) + kPayA), 0) << d.deal.msg();
        testsupport::trace_into(c, out);
        c->cmo_bv_funds = c->cmo_collection_acct = r.bv;
        ASSERT_EQ(d.deal.trapped([&] {
            cmo_from(c, nullptr);
            if (d.rule()->pr_when) cmo_when(c, d.rule()->pr_when);
            if (d.rule()->pr_subject) cmo_subject(c, d.rule());
        }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(out, r.expect);
        testsupport::trace_off(c);
    }
}

// Collar analysis: a collars trial watches the schedules of the tested
// tranche (A, its one block with its whole share). Schedule 2 asks 100 at
// 20200725; schedule 1 a balance of 1,000,000 for A's 1,000. A shortfall
// breaks the collar beyond 0.5 and beyond A's allowance (its original
// 1,000 x 5e-9 x the run's month: nothing here); blocks already below
// their balance schedule break it too. In the first collateral period a
// break calls the whole search off.
TEST(RuleParts, CollarAnalysisOfScheduledBlocks)
{
    struct Row {
        const char *what;
        const char *rule;
        double avail;
        bool watched; // the schedule is one the trial tests
        int collat_per;
        int failed, abort_flag, sched;
    };
    const Row rows[] = {
        {"short by 40", "subject to : AMORT_SCHED ( 2, \"A\" )\n", 60.0, true, 2, 1, 0, 2},
        {"short by 40 in period 1", "subject to : AMORT_SCHED ( 2, \"A\" )\n", 60.0, true, 1, 1, 1, 2},
        {"short by 0.4 only", "subject to : AMORT_SCHED ( 2, \"A\" )\n", 99.6, true, 2, 0, 0, 0},
        {"met", "subject to : AMORT_SCHED ( 2, \"A\" )\n", 100.0, true, 2, 0, 0, 0},
        {"schedule not tested", "subject to : AMORT_SCHED ( 2, \"A\" )\n", 60.0, false, 2, 0, 0, 0},
        {"paid ahead of the balance", "subject to : BALANCE_SCHED ( 1, \"A\" )\n", 5000.0, true, 2, 1, 0, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PartsDeal d;
        CMO *c = d.deal.cmop;
        d.set.entries[0].trblk_prin_share = 1.0;
        d.set.trs[0].t_origbal = 1000.0;
        c->cmo_n_collar_blocks = 1;
        c->cmo_collars_sched_test = 1;
        c->cmo_collars_tranche = 1;
        c->cmo_collat_per = r.collat_per;
        for (SCHED &s : d.scheds) s.sched_collars_tested = r.watched;
        run_limits(d, r.rule, r.avail);
        EXPECT_EQ(c->cmo_collar_failed, r.failed);
        EXPECT_EQ(c->cmo_collars_abort, r.abort_flag);
        EXPECT_EQ(c->cmo_collar_break_sched, r.sched);
        c->cmo_n_collar_blocks = 0;
        c->cmo_collars_sched_test = 0;
        c->cmo_collar_failed = c->cmo_collars_abort = 0;
        c->cmo_collar_break_sched = 0;
        c->cmo_collar_break_partp = nullptr;
    }
}

// A break that the same schedule and part saw earlier in the period is
// mended when the schedule is met; one seen by another part stays.
TEST(RuleParts, CollarBreakMendedByItsOwnPart)
{
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "its own part" : "another part");
        PartsDeal d;
        CMO *c = d.deal.cmop;
        d.set.entries[0].trblk_prin_share = 1.0;
        c->cmo_n_collar_blocks = 1;
        c->cmo_collars_sched_test = 1;
        c->cmo_collars_tranche = 1;
        c->cmo_collat_per = 2;
        for (SCHED &s : d.scheds) s.sched_collars_tested = 1;
        ASSERT_EQ(d.read(std::string("subject to : AMORT_SCHED ( 2, \"A\" )\n") + kPayA), 0) << d.deal.msg();
        c->cmo_collar_failed = 1;
        c->cmo_collar_break_sched = 2;
        c->cmo_collar_break_partp = own ? (void *)d.rule()->pr_subject : (void *)&d;
        c->cmo_bv_funds = c->cmo_collection_acct = 500.0;
        ASSERT_EQ(d.deal.trapped([&] {
            cmo_from(c, d.rule());
            cmo_subject(c, d.rule());
        }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(c->cmo_collar_failed, own ? 0 : 1);
        EXPECT_EQ(c->cmo_collar_break_sched, own ? 0 : 2);
        c->cmo_n_collar_blocks = 0;
        c->cmo_collars_sched_test = 0;
        c->cmo_collar_failed = 0;
        c->cmo_collar_break_sched = 0;
        c->cmo_collar_break_partp = nullptr;
    }
}

} // namespace
