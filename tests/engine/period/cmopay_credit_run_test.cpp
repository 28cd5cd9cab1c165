// The period services of credit enhancements on credits made in code: the
// ignore option by mode and use, what a reserve fund and a letter of credit
// can still pay, the balance cap and its negative-value report, the release
// of a reserve fund's excess and its destinations, and the net claim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_record.h"
#include "tests/support/rule_trace.h"

using testsupport::OneRecordDeal;

namespace {

enum { RESERVE_FUND = 0, LETTER_OF_CREDIT = 1 };

// One credit (number 0) with its run vectors hung on a deal; everything is
// taken off the deal again before the deal is released.
struct CreditDeal {
    OneRecordDeal d{"", 12};
    CREDIT_ENHANCEMENT cred{};
    CREDIT_ENHANCEMENT *vcred[2] = {&cred, nullptr};
    double balances[1] = {0.0}, draws[1] = {0.0};
    BLOCK blk{};
    BLOCK *vblocks[2] = {nullptr, &blk};
    CLASS root{};
    explicit CreditDeal(int kind)
    {
        cred.cred_kind = (unsigned char)kind;
        snprintf(cred.cred_name, sizeof cred.cred_name, "RF1");
        CMO *c = d.cmop;
        c->cmo_vcredp = vcred;
        c->cmo_ncredits = 1;
        c->cmo_ncredits_alloc = 1;
        c->cmo_vcredit_balances = balances;
        c->cmo_vcredit_draws = draws;
        c->cmo_vblocks = vblocks;
        c->cmo_nblocks = 1;
    }
    ~CreditDeal()
    {
        CMO *c = d.cmop;
        c->cmo_vcredp = nullptr;
        c->cmo_ncredits = c->cmo_ncredits_alloc = 0;
        c->cmo_vcredit_balances = c->cmo_vcredit_draws = nullptr;
        c->cmo_vblocks = nullptr;
        c->cmo_nblocks = 0;
        c->cmo_root_classp = nullptr;
    }
    void caps(double balance_cap, double payout_cap)
    {
        cred.cred_balance_cap_given = balance_cap != -1;
        cred.cred_balance_cap = balance_cap;
        cred.cred_total_payout_cap_given = payout_cap != -1;
        cred.cred_total_payout_cap = payout_cap;
    }
};

TEST(CreditRun, IgnoreModesByUse)
{
    // Expected answers for uses 1, 2, 3 under modes 0 to 3, worked from the
    // ignore rules: mode 2 ignores every use, mode 3 the drawing uses, mode 1
    // use 1; otherwise only the scope decides.
    struct Row {
        const char *what;
        bool no_credit;
        bool no_build_tranche;
        int scope;
        int expect[4][3];
    } rows[] = {
        {"plain", false, false, 0, {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {1, 1, 0}}},
        {"NO_BUILD_TRANCHE", false, true, 1, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"no credit", true, false, 0, {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {1, 1, 0}}},
        {"scope 1", false, false, 1, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
        {"scope 2", false, false, 2, {{1, 1, 0}, {1, 1, 0}, {1, 1, 1}, {1, 1, 0}}},
    };
    CreditDeal c(RESERVE_FUND);
    for (const Row &r : rows)
        for (int mode = 0; mode < 4; ++mode)
            for (int use = 1; use <= 3; ++use) {
                SCOPED_TRACE(std::string(r.what) + " mode " + std::to_string(mode) + " use " + std::to_string(use));
                c.d.cmop->cmo_ignore_credits = (unsigned char)mode;
                c.cred.cred_no_build_tranche = r.no_build_tranche;
                c.cred.cred_scope = r.scope;
                EXPECT_EQ(cm_credit_ignore_for(c.d.cmop, r.no_credit ? nullptr : &c.cred, use), r.expect[mode][use - 1]);
            }
}

TEST(CreditRun, AvailableByKindAndWhen)
{
    struct Row {
        const char *what;
        int kind;
        double balance_cap, payout_cap; // -1: not given
        int when;
        double expect;
    } rows[] = {
        // reserve fund: min(balance, payout cap - paid)
        {"RF now", RESERVE_FUND, 100000, 50000, 16, 40000},    // min(80,000, 50,000 - 10,000)
        {"RF issue", RESERVE_FUND, 100000, 50000, 1, 30000},   // min(30,000, 50,000 - 0)
        {"RF update", RESERVE_FUND, 100000, 50000, 4, 5000},   // min(20,000, 50,000 - 45,000)
        {"RF stated", RESERVE_FUND, 100000, 50000, 2, 15000},  // min(15,000, 50,000 - 25,000)
        {"RF no cap", RESERVE_FUND, -1, -1, 16, 80000},
        // letter of credit: min(payout cap - paid, balance cap - balance)
        {"LOC both caps", LETTER_OF_CREDIT, 100000, 70000, 16, 20000}, // min(60,000, 100,000 - 80,000)
        {"LOC payout cap", LETTER_OF_CREDIT, -1, 70000, 16, 60000},
        {"LOC none", LETTER_OF_CREDIT, -1, -1, 16, 1e16},
        {"LOC used up", LETTER_OF_CREDIT, -1, 5000, 16, 0}, // 5,000 - 10,000 is floored at 0
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CreditDeal c(r.kind);
        c.caps(r.balance_cap, r.payout_cap);
        c.balances[0] = 80000, c.draws[0] = 10000;
        c.cred.cred_starting_balance = 30000;
        c.cred.cred_starting_bal_cur = 20000, c.cred.cred_total_payout_accum = 45000;
        c.cred.cred_stated_bal2 = 15000, c.cred.cred_stated_payout2 = 25000;
        double got = -1;
        ASSERT_EQ(c.d.trapped([&] { got = cm_credit_available(c.d.cmop, &c.cred, r.when); }), 0) << c.d.msg();
        EXPECT_DOUBLE_EQ(got, r.expect);
    }
    CreditDeal c(RESERVE_FUND);
    c.balances[0] = 80000;
    c.d.cmop->cmo_ignore_credits = 2; // every credit but a NO_BUILD_TRANCHE one is out
    EXPECT_EQ(cm_credit_available(c.d.cmop, &c.cred, 16), 0.0);
    c.cred.cred_no_build_tranche = 1;
    EXPECT_EQ(cm_credit_available(c.d.cmop, &c.cred, 16), 80000.0);
}

TEST(CreditRun, NegativeBalanceCap)
{
    CreditDeal c(RESERVE_FUND);
    c.d.collect();
    c.caps(-5.25, -1);
    EXPECT_EQ(cm_credit_balance_cap(c.d.cmop, &c.cred), 0.0);
    ASSERT_EQ(c.d.messages.size(), 1u);
    EXPECT_EQ(c.d.messages[0], "Credit \"RF1\" balance cap formula evaluates to negative amount - (-5.25)");
    EXPECT_EQ(c.d.levels[0], CM_ERRLEVEL_EXTENDED);
    EXPECT_EQ(c.d.cmop->cmo_evaluating_credit_cap, 0);
    c.caps(-0.5, -1); // within a dollar of 0: no report
    EXPECT_EQ(cm_credit_balance_cap(c.d.cmop, &c.cred), 0.0);
    c.d.set_level(11); // below the level of the check
    c.caps(-5.25, -1);
    EXPECT_EQ(cm_credit_balance_cap(c.d.cmop, &c.cred), 0.0);
    c.d.set_level(12);
    c.d.set_vintage(testsupport::kOldDeal);
    EXPECT_EQ(cm_credit_balance_cap(c.d.cmop, &c.cred), 0.0);
    EXPECT_EQ(c.d.messages.size(), 1u);
    c.caps(-1, -1);
    EXPECT_EQ(cm_credit_balance_cap(c.d.cmop, &c.cred), 1e16);
}

TEST(CreditRun, ExcessReleaseAndDestinations)
{
    {   // a reserve fund at its cap to within 0.00005 releases nothing
        CreditDeal c(RESERVE_FUND);
        c.caps(100000, -1);
        c.balances[0] = 100000.00004;
        cm_excess_credit_balance(c.d.cmop, &c.cred, 1);
        EXPECT_EQ(c.balances[0], 100000.00004);
        EXPECT_EQ(c.cred.cred_per_withdrawn, 0.0);
    }
    struct Row {
        const char *what;
        int excess_to;
        bool class_tree;
        int ignore_mode;
        double to_collection, to_class, to_block;
        const char *where; // the trace's line on where the excess went, "" none
    } rows[] = {
        {"CASH, no classes", CRED_BLK_CASH, false, 0, 25000, 0, 0, "      Excess credit$ paid to account.\n"},
        {"CASH, class tree", CRED_BLK_CASH, true, 0, 0, 25000, 0, "---- Paid 25000.00 to class ROOT as excess int\n"},
        {"block 1", 1, false, 0, 0, 0, 25000, "      Excess credit$ paid as interest to "},
        {"block 1, ignore mode 2", 1, false, 2, 0, 0, 0, ""},
        {"block 2 (no such block)", 2, false, 0, 0, 0, 0, ""},
        {"EXTERNAL", CRED_BLK_EXTERNAL, false, 0, 0, 0, 0, "      Excess credit$ sent outside the deal.\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CreditDeal c(RESERVE_FUND);
        c.caps(100000, -1);
        c.cred.cred_no_build_tranche = 1; // stays in play under the ignore option
        c.cred.cred_excess_to = r.excess_to;
        c.d.cmop->cmo_ignore_credits = (unsigned char)r.ignore_mode;
        if (r.class_tree) c.d.cmop->cmo_root_classp = &c.root;
        c.d.cmop->cmo_collection_acct = 0;
        c.balances[0] = 125000;
        snprintf(c.root.class_name, sizeof c.root.class_name, "ROOT");
        std::string trace;
        testsupport::trace_into(c.d.cmop, trace);
        const int rc = c.d.trapped([&] { cm_excess_credit_balance(c.d.cmop, &c.cred, 1); });
        testsupport::trace_off(c.d.cmop);
        ASSERT_EQ(rc, 0) << c.d.msg();
        const std::string drawn = "CRED  RF1 excess of $ 25000.00 drawn at end-of-rules;\n      RF1 balance now $ 100000.00\n";
        EXPECT_EQ(trace.substr(0, drawn.size()), drawn) << trace;
        EXPECT_EQ(trace.substr(std::min(drawn.size(), trace.size()), std::string(r.where).size()), r.where) << trace;
        if (!*r.where) {
            EXPECT_EQ(trace.size(), drawn.size()) << trace;
        }
        EXPECT_DOUBLE_EQ(c.balances[0], 100000);
        EXPECT_DOUBLE_EQ(c.cred.cred_per_withdrawn, 25000);
        EXPECT_DOUBLE_EQ(c.cred.cred_per_excess_withdrawn, 25000);
        EXPECT_DOUBLE_EQ(c.d.cmop->cmo_collection_acct, r.to_collection);
        EXPECT_DOUBLE_EQ(c.root.class_per_excess_int, r.to_class);
        EXPECT_DOUBLE_EQ(c.blk.pb_int_paid, r.to_block);
    }
    {   // a letter of credit has no excess to draw; close-out empties a fund
        CreditDeal c(LETTER_OF_CREDIT);
        c.balances[0] = 500;
        cm_credit_closeout(c.d.cmop);
        EXPECT_EQ(c.balances[0], 500.0);
        CreditDeal r(RESERVE_FUND);
        r.cred.cred_excess_to = CRED_BLK_EXTERNAL;
        r.balances[0] = 500;
        r.cred.cred_pseudo_block = &r.blk;
        cm_credit_closeout(r.d.cmop);
        EXPECT_EQ(r.balances[0], 0.0);
        EXPECT_EQ(r.blk.pb_int_paid, 500.0); // the pseudo block shows the withdrawal
    }
    {   // a message kind outside the table is an internal fault, not a run
        CreditDeal c(RESERVE_FUND);
        EXPECT_NE(c.d.trapped([&] { cm_draw_excess_credit(c.d.cmop, &c.cred, 3, 10.0); }), 0);
        EXPECT_EQ(c.d.msg(), "dbg_msg_flag >= 0 && dbg_msg_flag < ( sizeof (draw_excess_credit_msg) / sizeof( "
                             "(draw_excess_credit_msg)[0] ) )");
    }
}

TEST(CreditRun, NetClaimAndPseudoBlock)
{
    CreditDeal rf(RESERVE_FUND), loc(LETTER_OF_CREDIT);
    EXPECT_DOUBLE_EQ(cm_calc_credit_net_claim(rf.d.cmop, &rf.cred, 100, 30, 5), 65);  // 100 - 30 - 5
    EXPECT_DOUBLE_EQ(cm_calc_credit_net_claim(loc.d.cmop, &loc.cred, 100, 30, 5), 75); // 100 - 30 + 5
    EXPECT_EQ(cm_calc_credit_net_claim(rf.d.cmop, &rf.cred, 1.0 + 1e-13, 1.0, 0), 0.0);
    EXPECT_NE(cm_calc_credit_net_claim(rf.d.cmop, &rf.cred, 1.0 + 1e-9, 1.0, 0), 0.0);

    loc.cred.cred_pseudo_block = &loc.blk;
    loc.cred.cred_per_withdrawn = 100, loc.cred.cred_per_deposit = 30, loc.cred.cred_per_reinv = 5;
    loc.blk.pb_prin_paid = 7;
    EXPECT_EQ(cm_update_cred_blkp(loc.d.cmop, &loc.cred), LETTER_OF_CREDIT);
    EXPECT_DOUBLE_EQ(loc.blk.pb_int_paid, 75);
    EXPECT_EQ(loc.blk.pb_prin_paid, 0.0);
}

} // namespace
