// Class accounts and non-supported interest shortfalls as sources of a
// payment rule: what FROM CLASS, FROM SUBACCOUNT with a class and FROM
// NONSUP_INTSHORT make available, and how a payment takes it out of the
// listed classes' accounts. Rules are read by the real reader on the deal
// of tranche A (class SENIOR) and B with two blocks (class SUB).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/rule_trace.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "tests/support/payrule_paydeal.h"
#include "engine/workers/cmoisubs_addl.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoerr.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/workers/cmoisubs_drs.h"

namespace {

const char kPayA[] = "pay : PRINCIPAL SEQUENTIAL ( \"A\" )\n";

using testsupport::trace_into;
using testsupport::trace_off;

struct ClassDeal : payruletest::PayDeal {
    ClassDeal() : PayDeal(0)
    {
        CMO *c = deal.cmop;
        c->cmo_curper = 1;
        c->cmo_curdate = 20200725;
        c->cmo_subacct_plain = c->cmo_subacct_bv = c->cmo_subacct_accrual = -1;
        senior().class_account = 80;
        sub().class_account = 10;
    }
    CLASS &senior() { return classes[1]; }
    CLASS &sub() { return classes[2]; }
    int from() { return deal.trapped([&] { cmo_from(deal.cmop, rule()); }); }
};

// FROM CLASS: each listed class gives its fraction of its account; the
// sum constrains the rule. 150 percent counts as all of it; a rule paying
// NEGAM reads the classes' NEGAM availability instead.
TEST(ClassSources, FromClassAccounts)
{
    const struct {
        const char *rules;
        double constrained, senior_arg;
    } rows[] = {
        {"from : CLASS ( 50, \"SENIOR\", \"SUB\" )\n", 40 + 10, 40},
        {"from : CLASS ( 150, \"SENIOR\" )\n", 80, 80},
        {"from : CLASS ( \"SUB\" )\n", 10, -1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.rules);
        ClassDeal d;
        CMO *c = d.deal.cmop;
        ASSERT_EQ(d.run(std::string(r.rules) + kPayA), 0) << d.deal.msg();
        ASSERT_EQ(d.from(), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(c->cmo_rule_constrained, r.constrained);
        EXPECT_DOUBLE_EQ(c->cmo_rule_avail, r.constrained);
        EXPECT_EQ(c->cmo_from_class_partp, d.rule()->pr_from);
        if (r.senior_arg >= 0) {
            PAY_RULE_ARG *a = d.rule()->pr_from->prp_segs[0];
            while (a && a->prap_code != 1) a = a->prap_next;
            ASSERT_NE(a, nullptr);
            EXPECT_DOUBLE_EQ(a->prap_remaining, r.senior_arg);
        }
    }
    ClassDeal d;
    CMO *c = d.deal.cmop;
    d.senior().class_negam_avail = 7;
    ASSERT_EQ(d.run("from : CLASS ( \"SENIOR\" )\npay : NEGAM SEQUENTIAL ( \"A\" )\n"), 0) << d.deal.msg();
    ASSERT_EQ(d.from(), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(c->cmo_rule_constrained, 7);
}

// A class part in a rule that goes on from the previous rule's constrained
// amount adds nothing to it.
TEST(ClassSources, ClassPartAfterAConstraintAddsNothing)
{
    ClassDeal d;
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.run(std::string("from : REMAINING_CONSTRAINED ( 100 )\nfrom : CLASS ( \"SENIOR\" )\n") + kPayA), 0)
        << d.deal.msg();
    c->cmo_rule_constrained = c->cmo_rule_avail = 25;
    ASSERT_EQ(d.from(), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(c->cmo_rule_constrained, 25);
    EXPECT_DOUBLE_EQ(c->cmo_rule_avail, 25);
}

// FROM SUBACCOUNT limited by a class: the #var's value, capped by the
// class account, becomes the constrained amount (also where the validator
// put the rule's own class after the #var).
TEST(ClassSources, SubaccountWithClass)
{
    const struct {
        const char *rules;
        double var, constrained;
    } rows[] = {
        {"from : SUBACCOUNT ( V1, CLASS \"SENIOR\" )\n", 50, 50},
        {"from : SUBACCOUNT ( V1, CLASS \"SENIOR\" )\n", 500, 80},
        {"from : SUBACCOUNT ( V1 )\n", 500, 80},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.rules);
        ClassDeal d;
        CMO *c = d.deal.cmop;
        ASSERT_EQ(d.run(std::string(r.rules) + kPayA), 0) << d.deal.msg();
        cm_symvar_entry(c, 1)->symvar_value = r.var;
        ASSERT_EQ(d.from(), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(c->cmo_rule_constrained, r.constrained);
        EXPECT_DOUBLE_EQ(c->cmo_rule_avail, r.constrained);
        EXPECT_EQ(c->cmo_subacct_plain, 1);
        EXPECT_EQ(c->cmo_from_class_partp, d.rule()->pr_from);
    }
}

// FROM ACCRUAL in a deal with classes: no more than the source class's account.
TEST(ClassSources, AccrualCappedByTheClassAccount)
{
    for (double account : {30.0, 500.0}) {
        SCOPED_TRACE(account);
        ClassDeal d;
        CMO *c = d.deal.cmop;
        d.senior().class_account = account;
        c->cmo_accrual_funds = 200;
        d.set.blocks[0].pb_accrual_amt = 1000; // more than the funds
        ASSERT_EQ(d.run(std::string("from : ACCRUAL ( 50, OF \"A\" )\n") + kPayA), 0) << d.deal.msg();
        ASSERT_EQ(d.from(), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(c->cmo_from_accrual, 100);
        EXPECT_DOUBLE_EQ(c->cmo_rule_avail, std::min(100.0, account));
    }
}

// FROM ACCRUAL OF blocks: no more than the listed blocks' accretion of the
// period; a payment out of it lowers each listed block's accretion in
// proportion (not for a return of accrual) and the blocks' total always.
TEST(ClassSources, AccrualOfListedBlocks)
{
    for (int kind : {DEDUCT_INTEREST, DEDUCT_RETURN_ACCRUAL}) {
        SCOPED_TRACE(kind);
        ClassDeal d;
        CMO *c = d.deal.cmop;
        d.senior().class_account = 500;
        c->cmo_accrual_funds = 200;
        BLOCK &a = d.set.blocks[0], &b1 = d.set.blocks[1];
        a.pb_accrual_amt = 30;
        b1.pb_accrual_amt = 10;
        ASSERT_EQ(d.run(std::string("from : ACCRUAL ( 100, OF \"A\" )\n") + kPayA), 0) << d.deal.msg();
        // B#1 listed after A.
        PAY_RULE_ARG *of_a = d.rule()->pr_from->prp_segs[0]->prap_next->prap_next;
        ASSERT_NE(of_a, nullptr);
        ASSERT_EQ(of_a->prap_code, 1);
        PAY_RULE_ARG b1arg;
        memset(&b1arg, 0, sizeof b1arg);
        b1arg.prap_code = 2;
        b1arg.prap_trno = -1;
        of_a->prap_next = &b1arg;
        ASSERT_EQ(d.from(), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(c->cmo_from_accrual, 40);
        EXPECT_DOUBLE_EQ(c->cmo_rule_avail, 40);
        double taken = 0;
        ASSERT_EQ(d.deal.trapped([&] { taken = deduct_from_source(c, &a, kind, 0, 12, 12); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(taken, 12);
        // 12 of 40: A gives 30/40 of it, B#1 10/40.
        EXPECT_DOUBLE_EQ(a.pb_accrual_amt, kind == DEDUCT_RETURN_ACCRUAL ? 30 : 30 - 9);
        EXPECT_DOUBLE_EQ(b1.pb_accrual_amt, kind == DEDUCT_RETURN_ACCRUAL ? 10 : 10 - 3);
        EXPECT_DOUBLE_EQ(c->cmo_from_of_total, 28);
        EXPECT_DOUBLE_EQ(c->cmo_accrual_funds, 188);
        EXPECT_DOUBLE_EQ(d.senior().class_account, 488);
        of_a->prap_next = nullptr;
    }
}

// FROM NONSUP_INTSHORT: 50 percent of A's shortfalls of the period plus all
// of B#1's; a block without current shortfalls gives nothing.
TEST(ClassSources, FromNonSupportedShortfalls)
{
    ClassDeal d;
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.run(std::string("from : NONSUP_INTSHORT ( 50, \"A\", \"B#1\", \"B#2\" )\n") + kPayA), 0)
        << d.deal.msg();
    BLOCK &a = d.set.blocks[0], &b1 = d.set.blocks[1];
    a.pb_has_cur_nsints = b1.pb_has_cur_nsints = 1;
    const double na[4] = {10, 20, 0, 10}, nb[4] = {1, 2, 3, 4};
    memcpy(a.pb_cur_nsints, na, sizeof na);
    memcpy(b1.pb_cur_nsints, nb, sizeof nb);
    ASSERT_EQ(d.from(), 0) << d.deal.msg();
    EXPECT_EQ(c->cmo_from_nsis_partp, d.rule()->pr_from);
    EXPECT_DOUBLE_EQ(c->cmo_from_nsints_total, 20 + 10 + 0);
    EXPECT_DOUBLE_EQ(c->cmo_rule_avail, 30);
    // A payment of 15 of the 30: the section's share is 15, and the blocks
    // give it in list order, A first (its 20 covers it).
    double taken = 0;
    ASSERT_EQ(d.deal.trapped([&] { taken = deduct_from_source(c, &d.set.blocks[2], DEDUCT_OTHER, 0, 15, 15); }), 0)
        << d.deal.msg();
    EXPECT_DOUBLE_EQ(taken, 15);
    EXPECT_DOUBLE_EQ(a.pb_int_paid, 15);
    EXPECT_DOUBLE_EQ(b1.pb_int_paid, 0);
    EXPECT_DOUBLE_EQ(a.pb_cur_nsints[0] + a.pb_cur_nsints[1] + a.pb_cur_nsints[2] + a.pb_cur_nsints[3], 40 - 15);
}

// The class source of a payment: each section gives its share of what is
// asked, out of the listed classes in order, within what each still gives.
TEST(ClassSources, DeductionWalk)
{
    const struct {
        int kind;
        double payout, asked, taken, senior_acct, sub_acct, constrained;
    } rows[] = {
        // A 30 and B 10 of 40, asked 20: fraction 0.5, share 20; SENIOR
        // gives 20 and SUB nothing.
        {DEDUCT_PRINCIPAL, 0, 20, 20, 80 - 20, 10, 20},
        // All 40: each class gives what it still holds.
        {DEDUCT_PRINCIPAL, 0, 100, 40, 80 - 30, 0, 0},
        // Without the class accounts: SENIOR gives its whole share of 40
        // though it was to give 30, and the accounts stay as they were.
        {DEDUCT_NO_CLASS_ACCOUNT, 0, 40, 40, 80, 10, 0},
        // Half paid out: 100 asked takes at most 50, and the source's 40
        // gives 20 of it (the limit is scaled too): fraction 0.5, share 20,
        // all of it from SENIOR.
        {DEDUCT_PRINCIPAL, 0.5, 100, 20, 80 - 20, 10, 20},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.kind * 1000 + r.asked + r.payout);
        ClassDeal d;
        CMO *c = d.deal.cmop;
        d.senior().class_account = 30;
        ASSERT_EQ(d.run(std::string("from : CLASS ( \"SENIOR\", \"SUB\" )\n") + kPayA), 0) << d.deal.msg();
        ASSERT_EQ(d.from(), 0) << d.deal.msg();
        ASSERT_DOUBLE_EQ(c->cmo_rule_constrained, 40);
        d.senior().class_account = 80; // the account may hold more than the rule's share
        if (r.payout > 0) {
            c->cmo_payout_pct_flag = 1;
            c->cmo_payout_pct = r.payout;
        }
        double taken = -1;
        ASSERT_EQ(d.deal.trapped([&] { taken = deduct_from_source(c, &d.set.blocks[0], r.kind, 0, r.asked, r.asked); }),
                  0)
            << d.deal.msg();
        EXPECT_DOUBLE_EQ(taken, r.taken);
        EXPECT_DOUBLE_EQ(d.senior().class_account, r.senior_acct);
        EXPECT_DOUBLE_EQ(d.sub().class_account, r.sub_acct);
        EXPECT_DOUBLE_EQ(c->cmo_rule_constrained, r.constrained);
        EXPECT_DOUBLE_EQ(c->cmo_rule_avail, 40 - r.taken);
    }
}

// The traces of a class source, byte for byte: FROM's class amount, the
// account taken from, and the NEGAM availability of a NEGAM payment.
TEST(ClassSources, Traces)
{
    ClassDeal d;
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.run(std::string("from : CLASS ( \"SENIOR\" )\n") + kPayA), 0) << d.deal.msg();
    std::string out;
    trace_into(c, out);
    d.senior().class_negam_avail = 50;
    std::string from_trace;
    const int rc = d.deal.trapped([&] {
        cmo_from(c, d.rule());
        from_trace = out;
        out.clear();
        deduct_from_source(c, nullptr, DEDUCT_OTHER, 0, 12.5, 12.5);
        deduct_from_source(c, nullptr, DEDUCT_OTHER, 0, 0.004, 0.004);
        deduct_from_source(c, nullptr, DEDUCT_NEGAM, 0, 20, 20);
    });
    trace_off(c);
    ASSERT_EQ(rc, 0) << d.deal.msg();
    EXPECT_NE(from_trace.find("Pay from class SENIOR, class_account = 80.00\n"), std::string::npos) << from_trace;
    EXPECT_EQ(out, "---- Deducted $12.50 from class (\"SENIOR\"), balance = $67.50\n"
                   "---- Deducted $20.00 from class (\"SENIOR\") NEGAM avail, NEGAM avail = $30.00\n");
    EXPECT_DOUBLE_EQ(d.senior().class_account, 80 - 12.5 - 0.004);
}

// A class list that ends in a percentage or a subaccount has no class to
// take from: the run stops.
TEST(ClassSources, BadClassLists)
{
    const struct {
        int code;
        const char *msg;
    } rows[] = {
        {PRAP_NUMBER, "DEDUCT_FROM_SOURCE: bad from_class_list"},
        {PRAP_VAR_BASE + 1, "DEDUCT_FROM_SOURCE: bad from:subaccount"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.msg);
        ClassDeal d;
        CMO *c = d.deal.cmop;
        PAY_RULE_ARG cls, last;
        memset(&cls, 0, sizeof cls);
        memset(&last, 0, sizeof last);
        cls.prap_code = 1;
        cls.prap_remaining = 40;
        cls.prap_next = &last;
        last.prap_code = r.code;
        last.prap_number = 50;
        PAY_RULE_ARG *seg[1] = {&cls};
        PAY_RULE_PART part;
        memset(&part, 0, sizeof part);
        part.prp_kind = 6;
        part.prp_nsegs = 1;
        part.prp_segs = seg;
        c->cmo_from_class_partp = &part;
        c->cmo_rule_constrained = c->cmo_rule_avail = 40;
        EXPECT_NE(d.deal.trapped([&] { deduct_from_source(c, nullptr, DEDUCT_OTHER, 0, 10, 10); }), 0);
        EXPECT_NE(d.deal.msg().find(r.msg), std::string::npos) << d.deal.msg();
        c->cmo_from_class_partp = nullptr;
    }
}

// A block whose bond-value payoff is pending is paid off out of its
// class's account after the part; the running rule, whose source is that
// class, counts on what the payoff left. SENIOR holds 50: NOWHERE takes 10,
// A's 30 comes out of the 40 left, and the rule keeps 10.
TEST(ClassSources, PendingPayoffFromTheClassAccount)
{
    const struct {
        const char *what;
        uint8_t state;
        int mode;
        double paid, avail;
    } rows[] = {
        {"payable", 1, 0, 30, 10},
        {"no clean-up", 1, 1, 0, 40},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ClassDeal d;
        CMO *c = d.deal.cmop;
        d.senior().class_account = 50;
        ASSERT_EQ(d.run("from : CLASS ( \"SENIOR\" )\npay: NOWHERE ( 10 )\n"), 0) << d.deal.msg();
        BLOCK &a = d.set.blocks[0];
        a.pb_balance = 30;
        a.pb_bv_payoff_state = r.state;
        c->cmo_bv_payoff_pending = 1;
        c->cmo_cleanup_mode = (unsigned char)r.mode;
        ASSERT_EQ(d.deal.trapped([&] {
            cmo_from(c, d.rule());
            cmo_pay(c, d.rule());
        }),
                  0)
            << d.deal.msg();
        EXPECT_DOUBLE_EQ(a.pb_prin_paid, r.paid);
        EXPECT_DOUBLE_EQ(a.pb_balance, 30 - r.paid);
        EXPECT_DOUBLE_EQ(d.senior().class_account, 40 - r.paid);
        EXPECT_EQ(a.pb_bv_payoff_state, r.paid > 0 ? 0 : r.state);
        EXPECT_EQ(c->cmo_bv_payoff_pending, r.paid > 0 ? 0 : 1);
        EXPECT_DOUBLE_EQ(c->cmo_rule_avail, r.avail);
        EXPECT_DOUBLE_EQ(c->cmo_rule_constrained, r.avail);
        EXPECT_EQ(c->cmo_from_class_partp, d.rule()->pr_from);
    }
}

// The PAY parts are shown in the trace; with the meta option the end mark
// stands between two shown parts and after the last, not before the first.
TEST(ClassSources, PayPartsShownWithTheirEndMarks)
{
    ClassDeal d;
    CMO *c = d.deal.cmop;
    d.senior().class_account = 50;
    ASSERT_EQ(d.run("from : CLASS ( \"SENIOR\" )\npay: NOWHERE ( 10 )\npay: NOWHERE ( 5 )\n"), 0) << d.deal.msg();
    std::string out;
    const int rc = d.deal.trapped([&] {
        cmo_from(c, d.rule());
        trace_into(c, out);
        c->cmo_dbg_meta = 1;
        cmo_pay(c, d.rule());
    });
    trace_off(c);
    ASSERT_EQ(rc, 0) << d.deal.msg();
    const std::string eor = "<META: EOR>\n";
    const size_t first = out.find("NOWHERE"), mark = out.find(eor), second = out.find("NOWHERE", mark);
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(mark, std::string::npos) << out;
    EXPECT_LT(first, mark) << out;
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_NE(out.find("---- Paid 10.00 to NOWHERE\n"), std::string::npos) << out;
    EXPECT_EQ(out.size() - eor.size(), out.rfind(eor)) << out;
    EXPECT_EQ(c->cmo_payrule_curline, 0);
    EXPECT_DOUBLE_EQ(d.senior().class_account, 35);
}

// A payment outside a rule's own FROM takes from one class: the rule's
// amounts become what is offered, and a payment draws the class account.
// The deal's own class part is made once and reused.
TEST(ClassSources, ClassSourceOutsideARule)
{
    ClassDeal d;
    CMO *c = d.deal.cmop;
    void *first = nullptr;
    double taken = 0;
    ASSERT_EQ(d.deal.trapped([&] {
        setup_from_class_list(c, &d.sub(), 6);
        first = c->cmo_from_class_partp;
        taken = deduct_from_source(c, nullptr, DEDUCT_OTHER, 0, 100, 100);
        setup_from_class_list_1(c, &d.senior());
    }),
              0)
        << d.deal.msg();
    EXPECT_DOUBLE_EQ(taken, 6);
    EXPECT_DOUBLE_EQ(d.sub().class_account, 4);
    EXPECT_EQ(c->cmo_from_class_partp, first);
    EXPECT_EQ(c->cmo_from_class_partp, c->cmo_from_kept_class_partp);
    EXPECT_DOUBLE_EQ(c->cmo_rule_avail, 80);
    EXPECT_DOUBLE_EQ(c->cmo_rule_constrained, 80);
}

// The CLASS forms of PAY: a class that is owed something is paid by the
// class payer out of the source (its own account, so the account ends
// where it began, 80); a class owed nothing and a section amount below
// 0.01 without ENFORCE pay nothing.
TEST(ClassSources, ClassPayTable)
{
    const struct {
        const char *rules;
        double senior_due;
        const char *msg; // nullptr: the part pays nothing and the run goes on
    } rows[] = {
        {"from : CLASS ( \"SENIOR\" )\npay : CLASS INTEREST SEQUENTIAL ( \"SENIOR\" )\n", 10,
         nullptr},
        {"from : CLASS ( \"SENIOR\" )\npay : CLASS INTEREST PRO_RATA ( \"SENIOR\" )\n", 10,
         nullptr},
        {"from : CLASS ( \"SENIOR\" )\npay : CLASS INTEREST PRO_RATA ( \"SENIOR\" )\n", 0, nullptr},
        // No proportions were set up: every section amount is 0.
        {"from : CLASS ( \"SENIOR\" )\npay : CLASS INTEREST CONCURRENT ( \"SENIOR\" ; \"SUB\" )\n", 10, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.rules);
        ClassDeal d;
        CMO *c = d.deal.cmop;
        ASSERT_EQ(d.run(r.rules), 0) << d.deal.msg();
        d.senior().class_int_due = r.senior_due;
        d.set.blocks[0].pb_int_topay = r.senior_due;
        const int rc = d.deal.trapped([&] {
            cmo_from(c, d.rule());
            cmo_pay(c, d.rule());
        });
        if (r.msg) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.deal.msg().find(r.msg), std::string::npos) << d.deal.msg();
        } else {
            EXPECT_EQ(rc, 0) << d.deal.msg();
            EXPECT_DOUBLE_EQ(d.senior().class_account, 80);
            const bool paid = r.senior_due > 0 && !strstr(r.rules, "CONCURRENT");
            EXPECT_DOUBLE_EQ(d.senior().class_int_paid, paid ? r.senior_due : 0);
        }
    }
}

// CLASS BALANCE SEQUENTIAL with DRF_SCHED: the class pays at most its
// block's balance (100) above the balance schedule of the reset forecast
// that added its tranche, at the period's entry counted from the reset
// period (2), the last entry once the schedule has run out, nothing before
// it. An entry without a forecast leaves the class its whole due.
TEST(ClassSources, DrfSchedLimitsAClassPayment)
{
    double sched[] = {70, 55, 40};
    const struct {
        const char *what;
        int curper;
        bool with_forecast;
        double want_paid;
    } rows[] = {
        {"the reset period: 100 - 70", 2, true, 30},
        {"a period later: 100 - 55", 3, true, 45},
        {"past the schedule's end: 100 - 40", 9, true, 60},
        {"before the reset period", 1, true, 0},
        {"no forecast: the account of 80", 2, false, 80},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ClassDeal d;
        CMO *c = d.deal.cmop;
        ASSERT_EQ(d.run("from : CLASS ( \"SENIOR\" )\npay : CLASS BALANCE SEQUENTIAL ( \"SENIOR\", DRF_SCHED )\n"), 0)
            << d.deal.msg();
        c->cmo_curper = r.curper;
        d.senior().class_bal = 100;
        CMODRF drf;
        memset(&drf, 0, sizeof drf);
        drf.cmodrf_per = 2;
        QELMDRF_MOD_TRANCHE mod;
        memset(&mod, 0, sizeof mod);
        mod.qelmdrfm_tr_trno = 1;
        mod.qelmdrfm_tr_n_balance_sched = 3;
        mod.qelmdrfm_tr_v_balance_sched = sched;
        CMO_ADDLX entry;
        memset(&entry, 0, sizeof entry);
        entry.cmoaddlx_kind = CMO_ADDLX_TRANCHE;
        entry.cmoaddlx_entity = &d.set.trs[0];
        entry.cmoaddlx_drfp = r.with_forecast ? &drf : nullptr;
        entry.cmoaddlx_qelmdrfm_trp = &mod;
        PAY_RULE_ARG *drf_arg = d.rule()->pr_pay->prp_segs[0]->prap_next;
        ASSERT_NE(drf_arg, nullptr);
        ASSERT_EQ(drf_arg->prap_code, 9633);
        drf_arg->prap_item = &entry;
        const int rc = d.deal.trapped([&] {
            cmo_from(c, d.rule());
            cmo_pay(c, d.rule());
        });
        drf_arg->prap_item = nullptr;
        ASSERT_EQ(rc, 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.senior().class_princ_paid, r.want_paid);
        EXPECT_DOUBLE_EQ(d.senior().class_bal, 100 - r.want_paid);
    }
}

// COUPON of a class that the rule draws on: the deal's cash of 50 passes
// through the class's account to its block's interest of 30; the 20 the
// block does not take goes back to the cash, and the class and its parent
// are due 30 less interest.
TEST(ClassSources, CouponThroughTheClassAccount)
{
    ClassDeal d;
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.run("from : CLASS ( \"SENIOR\" )\npay : COUPON ( \"A\" )\n"), 0) << d.deal.msg();
    // The argument names class SENIOR (number 1) instead of tranche A.
    d.rule()->pr_pay->prp_segs[0]->prap_code = -1;
    BLOCK *blocks[] = {&d.set.blocks[0]};
    d.senior().class_vblkp = blocks;
    d.senior().class_nblocks = 1;
    d.senior().class_account = 0;
    d.senior().class_int_due = 30;
    d.classes[0].class_int_due = 45;
    d.set.blocks[0].pb_int_topay = 30;
    c->cmo_collection_acct = 50;
    const int rc = d.deal.trapped([&] {
        cmo_from(c, d.rule());
        cmo_pay(c, d.rule());
    });
    d.senior().class_vblkp = nullptr;
    d.senior().class_nblocks = 0;
    ASSERT_EQ(rc, 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.set.blocks[0].pb_int_paid, 30);
    EXPECT_DOUBLE_EQ(c->cmo_collection_acct, 20);
    EXPECT_DOUBLE_EQ(d.senior().class_account, 0);
    EXPECT_DOUBLE_EQ(c->cmo_rule_avail, 0);
    EXPECT_DOUBLE_EQ(d.senior().class_int_due, 0);
    EXPECT_DOUBLE_EQ(d.classes[0].class_int_due, 15);
}

// A ROOTLIST root splits the collection account by collateral group: SENIOR
// takes group 1's cash of 500 and SUB group 2's 300 (RULES classes keep
// what they receive); each takes its group's negative amortisation as what
// it may hand on as NEGAM. With leaves only nothing is split.
TEST(ClassSources, RootlistRootSplitsTheCollectionAccountByGroup)
{
    for (int leaves_only : {0, 1}) {
        SCOPED_TRACE(leaves_only);
        ClassDeal d;
        CMO *c = d.deal.cmop;
        GROUP *g2 = nullptr;
        ASSERT_EQ(d.deal.trapped([&] { g2 = cm_setup_group(c, 2); }), 0) << d.deal.msg();
        double cash1[] = {0, 500, 0, 0}, cash2[] = {0, 300, 0, 0}, negam1[] = {0, 7, 0, 0};
        GROUP *g1 = c->cmo_vgroupp[1];
        // The groups' own vectors are put back afterwards, so that the deal frees them.
        double *own_cash1 = g1->group_mb.mb_vcashflow, *own_cash2 = g2->group_mb.mb_vcashflow;
        double *own_negam1 = g1->group_vnegam;
        g1->group_mb.mb_vcashflow = cash1;
        g1->group_vnegam = negam1;
        g2->group_mb.mb_vcashflow = cash2;
        c->cmo_max_cf_vectsize = 3;
        c->cmo_collatper = 1;
        c->cmo_payrule_freq_mos = 1;
        c->cmo_first_pay_curper = -100;
        d.classes[0].class_distrib_class = 4;
        d.senior().class_distrib_class = d.sub().class_distrib_class = 3;
        d.senior().class_account = d.sub().class_account = 0;
        d.senior().class_optimal_alloc = 25;
        d.classes[0].class_account = 800;
        const int rc = d.deal.trapped([&] { distr_class_account(c, &d.classes[0], leaves_only); });
        g1->group_mb.mb_vcashflow = own_cash1;
        g2->group_mb.mb_vcashflow = own_cash2;
        g1->group_vnegam = own_negam1;
        ASSERT_EQ(rc, 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(d.classes[0].class_account, leaves_only ? 800 : 0);
        EXPECT_DOUBLE_EQ(d.senior().class_account, leaves_only ? 0 : 500);
        EXPECT_DOUBLE_EQ(d.sub().class_account, leaves_only ? 0 : 300);
        EXPECT_DOUBLE_EQ(d.senior().class_optimal_alloc, leaves_only ? 25 : 0);
        EXPECT_DOUBLE_EQ(d.senior().class_negam_avail, 7);
        EXPECT_DOUBLE_EQ(d.sub().class_negam_avail, 0);
    }
}

// A ROOTLIST class below the root cannot split the collection account.
TEST(ClassSources, RootlistClassBelowTheRootIsRefused)
{
    ClassDeal d;
    CMO *c = d.deal.cmop;
    CLASS *subs[] = {&d.classes[2]};
    d.senior().class_distrib_class = 4;
    d.senior().class_vsubp = subs;
    d.senior().class_n_subclasses = 1;
    const int rc = d.deal.trapped([&] { distr_class_account(c, &d.senior(), 0); });
    d.senior().class_vsubp = nullptr;
    d.senior().class_n_subclasses = 0;
    EXPECT_NE(rc, 0);
    EXPECT_NE(d.deal.msg().find("class (SENIOR) not the root class!"), std::string::npos) << d.deal.msg();
}

// Ledger actions: a transfer moves its amount from one sub-ledger #var to
// the other; a combine checks what the sub-ledgers hold against the class
// ledger's balance (SUB's account of 10) at MODERATE.
TEST(ClassSources, LedgerTransferThenCombineCheck)
{
    const struct {
        double v1, v2;
        const char *msg; // nullptr: the balances agree
    } rows[] = {
        {40, -30, nullptr}, // (40 - 30) + (-30 + 30) = 10
        {100, 0, "Balance of ledger \"SUB_L\" attached to class \"SUB\" (10.00) does not equal the sum of the "
                 "sub-ledger balances (100.00) at the time of ledger split/combine at line 5"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.v1);
        ClassDeal d;
        CMO *c = d.deal.cmop;
        ASSERT_EQ(d.run(std::string("action : LEDGER_TRANSFER ( FROM V1, TO V2, 30 )\n!----------\n"
                                    "action : LEDGER_COMBINE ( \"SUB\" )\n!----------\n") +
                        kPayA),
                  0)
            << d.deal.msg();
        PAY_RULE *transfer = d.rule(), *combine = transfer->pr_next;
        ASSERT_NE(combine, nullptr);
        PAY_RULE_ARG *a1 = transfer->pr_calc->prp_segs[0];
        const int n1 = prap_to_subacct(c, a1, 1), n2 = prap_to_subacct(c, a1->prap_next, 1);
        cm_symvar_entry(c, n1)->symvar_value = r.v1;
        cm_symvar_entry(c, n2)->symvar_value = r.v2;
        WTR_LEDGER ledger;
        memset(&ledger, 0, sizeof ledger);
        char name[] = "SUB_L";
        ledger.ledger_name = name;
        ledger.ledger_entity_type = LEDGER_CLASS;
        ledger.ledger_entity_no = 2;
        c->cmo_ledgers = &ledger;
        // The sub-ledger parts the report set-up adds after the combine.
        PAY_RULE_PART subs[2];
        memset(subs, 0, sizeof subs);
        subs[0].prp_var = n1;
        subs[1].prp_var = n2;
        subs[0].prp_next = &subs[1];
        combine->pr_calc->prp_next = &subs[0];
        c->cmo_cmoerrp->cmoerr_errchk_level = 10;
        int rc = d.deal.trapped([&] { cmo_calc(c, transfer->pr_calc); });
        EXPECT_EQ(rc, 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(cm_symvar_entry(c, n1)->symvar_value, r.v1 - 30);
        EXPECT_DOUBLE_EQ(cm_symvar_entry(c, n2)->symvar_value, r.v2 + 30);
        rc = d.deal.trapped([&] { cmo_calc(c, combine->pr_calc); });
        combine->pr_calc->prp_next = nullptr;
        c->cmo_ledgers = nullptr;
        if (r.msg) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.deal.msg().find(r.msg), std::string::npos) << d.deal.msg();
        } else {
            EXPECT_EQ(rc, 0) << d.deal.msg();
        }
    }
}

} // namespace
