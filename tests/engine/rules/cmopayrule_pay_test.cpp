// PAY, FROM and SUBJECT TO statements: one table of statement lines, each
// with the part fields it must give or the message it must stop with, on a
// deal with tranches A (one block) and B (two blocks), the classes ROOT,
// SENIOR and SUB, a credit enhancement with a claim bucket, a second
// credit enhancement, a hedge with a paying and a receiving leg, an
// expense paid by the rules and a DYNAMIC #var.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/accounting/cmoacct.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/records/cmoexpense.h"
#include "engine/lang/cmopars.h"
#include "engine/rules/cmopayrule.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmorelease.h"
#include "support/deal_record.h"
#include "support/deal_text.h"
#include "tests/support/payrule_deal.h"
#include "tests/support/payrule_read.h"

namespace {

// The deal the statement tests share. Codes in the expected lists follow from its order: ROOT,
// SENIOR and SUB are classes 0, 1 and 2, block "A" is 1, and the blocks of "B" are 2 and 3.
struct PayDeal {
    explicit PayDeal(int level) : deal("", level)
    {
        CMO *c = deal.cmop;
        payruletest::setup_rules_deal(c, set, classes);
        payruletest::link_root_tree(c, classes, subclasses);
        classes[1].class_shortfalls_earn_int[1] = 4; // SENIOR: interest shortfall AS_BALANCE
        // Engine calls that may raise run inside trapped. The groups are set up before the items
        // are added.
        deal.trapped([&] {
            cm_setup_group(c, 0);
            cm_setup_group(c, 1);
            items.add(c);
            // This expense is paid from collections and not by the rules. It exists so that a PAY
            // statement naming it can be refused.
            auto *byp = (EXPENSE *)cm_name_expp(c, "BYCOLL", 1);
            byp->exp_declared = 1;
            byp->exp_payby = 1; // COLLECTION
        });
    }
    // The classes, items and tranches are members of this fixture. The deal is declared first and
    // so released last, when they are already gone, so its pointers to them must be cleared here.
    ~PayDeal()
    {
        CMO *c = deal.cmop;
        items.detach(c);
        c->cmo_first_classp = nullptr;
        c->cmo_root_classp = nullptr;
        payruletest::TrancheSet::detach(c);
    }
    // Returns 0 when the whole body was read and nonzero when it stopped with an error, whose text
    // is then in deal.msg().
    int read(const std::string &body) { return payruletest::read_rules(deal, text, body); }
    // The table looks at the first rule only. SUBJECT TO, FROM, CALCULATE and PAY lines of one
    // body are parts of that same rule, not rules of their own.
    PAY_RULE *rule() const { return payruletest::first_rule(deal.cmop); }

    testsupport::OneRecordDeal deal;
    std::string text;
    payruletest::TrancheSet set;
    std::deque<CLASS> classes;
    CLASS *subclasses[2] = {};
    payruletest::RuleItems items;
};

// The codes of one section, in the order they were read. A null section gives an empty vector.
std::vector<int> codes(PAY_RULE_ARG *arg)
{
    std::vector<int> v;
    for (; arg; arg = arg->prap_next) v.push_back(arg->prap_code);
    return v;
}

// Adds up the arguments of all sections, so it also notices an argument that landed in a section a
// test does not look at.
int count_args(PAY_RULE_PART *p)
{
    int n = 0;
    for (int i = 0; i < p->prp_nsegs; i++) n += (int)codes(p->prp_segs[i]).size();
    return n;
}

using Check = std::function<void(PAY_RULE *, CMO *)>;

// A row with a message has no check, because its rule is not looked at. The level is part of the
// case: the same line may be read at a low level and refused at a higher one.
struct Case {
    std::string body;
    int level;
    std::string msg; // empty: the statement is read and check holds
    Check check;
};

TEST(PayStatements, TableOfStatementLines)
{
    // Inside the brackets ';' starts a new section and ',' adds an argument to the current one.
    // That is why ("A", "B#1") is refused for PRO_RATA as a single segment while ("A"; "B#1")
    // gives two.
    const Case cases[] = {
        // Hold variables: the first in prp_var, several each a node.
        {"pay: (V1, V2): PRINCIPAL SEQUENTIAL(\"A\")\n", 0, "",
         [](PAY_RULE *r, CMO *) {
             // With two hold variables the first is stored twice, in prp_var and as the first node
             // of the list: V1 gives 1 in both places and V2 follows as the second node.
             EXPECT_EQ(r->pr_pay->prp_var, 1);
             ASSERT_NE(r->pr_pay->prp_calcvars, nullptr);
             EXPECT_EQ(r->pr_pay->prp_calcvars->prcv_varno, 1);
             ASSERT_NE(r->pr_pay->prp_calcvars->prcv_next, nullptr);
             EXPECT_EQ(r->pr_pay->prp_calcvars->prcv_next->prcv_varno, 2);
             EXPECT_EQ(r->pr_pay->prp_calcvars->prcv_next->prcv_next, nullptr);
         }},
        {"pay: (V1): SEQUENTIAL(\"A\")\n", 0, "",
         [](PAY_RULE *r, CMO *) {
             EXPECT_EQ(r->pr_pay->prp_var, 1);
             // A single hold variable makes no list, so code that needs it must read prp_var and
             // accept a null prp_calcvars.
             EXPECT_EQ(r->pr_pay->prp_calcvars, nullptr);
         }},
        {"pay: (V0): PRINCIPAL SEQUENTIAL(\"A\")\n", 0, "V0 not allowed to hold amount paid", nullptr},
        // Default pay-whats.
        {"pay: LOSS SEQUENTIAL(\"A\")\n", 0, "",
         [](PAY_RULE *r, CMO *) {
             // LOSS names no pay-what of its own, so a default is filled in: 1 here, 15 for YM,
             // and 0 when the statement gives nothing at all.
             EXPECT_EQ(r->pr_pay->prp_paywhat, 1);
             EXPECT_EQ(r->pr_pay->prp_pay_option, 1);
         }},
        {"pay: YM SEQUENTIAL(\"A\")\n", 0, "", [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_pay->prp_paywhat, 15); }},
        {"pay: SEQUENTIAL(\"A\")\n", 0, "", [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_pay->prp_paywhat, 0); }},
        {"pay: INTSHORT COMPOUND SEQUENTIAL(\"A\")\n", 10, "",
         [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_pay->prp_paywhat, 24); }},
        {"pay: PAY(\"A\")\n", 0, "", [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_pay->prp_kind, 2); }},
        {"pay: COUPON(\"A\")\n", 0, "", [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_pay->prp_paywhat, 2); }},
        {"pay: WRITEDOWN SEQUENTIAL(\"A\")\n", 0, "pay:WRITEDOWN/WRITEUP/LOSS_INTEREST can only be used in Whole Loan deals",
         nullptr},
        // Every modifier.
        {"pay: ENFORCE SEQUENTIAL(\"A\")\n", 0, "", [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_pay->prp_modifier, 9504); }},
        {"pay: ASIS SEQUENTIAL(\"A\")\n", 0, "", [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_pay->prp_modifier, 9505); }},
        {"pay: EXCESS SEQUENTIAL(\"A\")\n", 0, "", [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_pay->prp_modifier, 9506); }},
        {"pay: REIMBURSE SEQUENTIAL(\"A\")\n", 0, "",
         [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_pay->prp_modifier, 9508); }},
        {"pay: NEGATIVE SEQUENTIAL(\"A\")\n", 0, "",
         [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_pay->prp_modifier, 9509); }},
        {"pay: GROUP 1 SEQUENTIAL(\"A\")\n", 0, "",
         [](PAY_RULE *r, CMO *) {
             // GROUP takes a number with it. The modifier only says that a group was given; the
             // group number itself is in prp_aux.
             EXPECT_EQ(r->pr_pay->prp_modifier, 9507);
             EXPECT_EQ(r->pr_pay->prp_aux, 1);
         }},
        {"pay: INCLUDING_PAIDDOWN SEQUENTIAL(\"A\")\n", 0, "",
         [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_pay->prp_modifier, 9512); }},
        // PRO_RATA of blocks: one segment of two names raises at level 1.
        {"pay: INTSHORT PRO_RATA(\"A\", \"B#1\")\n", 1, "PRO_RATA has only one argument segment", nullptr},
        {"pay: INTSHORT PRO_RATA(\"A\"; \"B#1\")\n", 1, "",
         [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_pay->prp_nsegs, 2); }},
        // A tranche of two blocks stays a tranche argument.
        {"pay: INTSHORT PRO_RATA(\"B\")\n", 1, "",
         [](PAY_RULE *r, CMO *) {
             // Both numbers are 2 because the code of a tranche argument is its tranche number. A
             // block argument could have the code 2 as well, so prap_trno is the field that
             // decides.
             EXPECT_EQ(r->pr_pay->prp_segs[0]->prap_trno, 2);
             EXPECT_EQ(r->pr_pay->prp_segs[0]->prap_code, 2);
         }},
        {"pay: INTSHORT PRO_RATA(HOLD V3; \"A\")\n", 1, "",
         [](PAY_RULE *r, CMO *) {
             // HOLD takes a node of its own, 9619, ahead of the variable, 9703 for V3. The rule as
             // a whole is marked too, in pr_pay_as_hold.
             EXPECT_EQ(r->pr_pay_as_hold, 1);
             EXPECT_EQ(codes(r->pr_pay->prp_segs[0]), (std::vector<int>{9619, 9703}));
         }},
        // Credit enhancements: REIMBURSE PRO_RATA takes ';' and refuses ','.
        {"pay: REIMBURSE PRO_RATA CREDIT_ENHANCEMENT(\"CE1\"; \"CE2\")\n", 0, "",
         [](PAY_RULE *r, CMO *) {
             // REIMBURSE alone is modifier 9508, as in the row with SEQUENTIAL. Together with
             // PRO_RATA CREDIT_ENHANCEMENT it becomes 9511, so a test for 9508 does not find this
             // form.
             EXPECT_EQ(r->pr_pay->prp_modifier, 9511);
             EXPECT_EQ(r->pr_pay->prp_nsegs, 2);
             EXPECT_EQ(r->pr_pay->prp_segs[1]->prap_code, 2);
         }},
        {"pay: REIMBURSE PRO_RATA CREDIT_ENHANCEMENT(\"CE1\", \"CE2\")\n", 0,
         "\",\" not allowed in REIMBURSE PRO_RATA CREDIT_ENHANCEMENT rule", nullptr},
        {"pay: CLASS CREDIT_ENHANCEMENT(\"CE1\")\n", 0, "pay : CLASS ... CREDIT_ENHANCEMENT ... is not allowed", nullptr},
        // DECREMENT: target, block, BY and the amount: four arguments.
        {"pay: DECREMENT(PRINCIPAL \"A\" BY 100)\n", 0, "",
         [](PAY_RULE *r, CMO *) {
             // Keywords are kept as nodes among the arguments: 9608 for PRINCIPAL, 1 for block A,
             // 9609 for BY, then the number. The amount is in prap_number of the fourth node, not
             // in its code.
             EXPECT_EQ(codes(r->pr_pay->prp_segs[0]), (std::vector<int>{9608, 1, 9609, PRAP_NUMBER}));
             EXPECT_EQ(r->pr_pay->prp_segs[0]->prap_next->prap_next->prap_next->prap_number, 100);
         }},
        {"pay: DECREMENT(PRINCIPAL \"A\" 100)\n", 0, "DECREMENT: keyword (BY,INTPMT,PRINCPMT) expected", nullptr},
        {"pay: INCREMENT(PCT \"A\" BY 1)\n", 0, "INCREMENT: invalid keyword - PCT", nullptr},
        // NEGAM: only four methods; block arguments with BALANCE_TO.
        {"pay: NEGAM REDUCE(\"A\")\n", 0, "pay: NEGAM REDUCE ... is not allowed", nullptr},
        {"pay: NEGAM RATIO(\"A\" BALANCE_TO \"B#2\", \"B#1\")\n", 0, "",
         [](PAY_RULE *r, CMO *) {
             EXPECT_EQ(r->pr_pay->prp_kind, 10);
             // BALANCE_TO adds no node. Its block is kept by name on the argument before it, so
             // the list holds only A (1) and B#1 (2), and "B#2" is found in A's prap_name.
             EXPECT_EQ(codes(r->pr_pay->prp_segs[0]), (std::vector<int>{1, 2}));
             EXPECT_STREQ(r->pr_pay->prp_segs[0]->prap_name, "B#2");
         }},
        // CONCURRENT without ENFORCE or ASIS in a recent deal.
        {"pay: CONCURRENT(\"A\"; \"B#1\")\n", 12, "pay: CONCURRENT rule must use ENFORCE or ASIS modifier", nullptr},
        {"pay: ASIS CONCURRENT(\"A\"; \"B\")\n", 0, "",
         [](PAY_RULE *r, CMO *) { EXPECT_EQ(codes(r->pr_pay->prp_segs[1]), (std::vector<int>{2, 3})); }},
        {"pay: ASIS CONCURRENT(\"A\"; \"B\")\n", 10, "pay : ... CONCURRENT( ... ) requires a subject to : PROPORTION( ... ) line.",
         nullptr},
        {"subject to: PROPORTION(1)\npay: ASIS CONCURRENT(\"A\"; \"B\")\n", 10,
         "has 2 arguments but its subject to : PROPORTION( ... ) line only has 1 arguments.  They must be equal.", nullptr},
        {"subject to: PROPORTION(1; 2)\npay: ASIS CONCURRENT(\"A\"; \"B\")\n", 10, "",
         [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_pay->prp_nsegs, 2); }},
        // ROOT's subclasses SENIOR (PIK) and SUB (not).
        {"pay: CLASS INTSHORT SEQUENTIAL(\"ROOT\")\n", 10,
         " pay: CLASS INTSHORT on class \"ROOT\" is unclear because some of its subclasses are pik", nullptr},
        {"pay: CLASS INTSHORT SEQUENTIAL(\"SUB\")\n", 10, "",
         [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_pay->prp_class, 1); }},
        // A class statement on the root before the bucket was tipped.
        {"from: CLASS(\"ROOT\")\n", 12,
         "FROM: CLASS( \"ROOT\" or \"ROOT-LISTED CLASS\" ) statement useless because it occurs before bucket has been "
         "tipped",
         nullptr},
        {"subject to: PAYRULE_OK(BUCKET_TIPPING)\nfrom: CLASS(\"ROOT\")\npay: SEQUENTIAL(\"A\")\n", 12, "",
         [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_from->prp_segs[0]->prap_code, 0); }},
        {"pay: AS_INTEREST(\"B\")\n", 10, "pay: AS_INTEREST expect block name, not tranche name", nullptr},
        // Hedges: a leg the deal receives is no leg to pay.
        {"pay: HEDGE(\"SWAP\", \"PAYS\")\n", 0, "",
         [](PAY_RULE *r, CMO *c) {
             // Hedge and leg are both numbered from 0: SWAP is hedge 0 and PAYS its leg 0. The
             // FROM row further down gives 0 and 1 for the RECEIVES leg.
             EXPECT_EQ(codes(r->pr_pay->prp_segs[0]), (std::vector<int>{0, 0}));
             // Reading the rule also changes the hedge: the leg it pays gets the flag bit 8.
             EXPECT_EQ(c->cmo_first_hedgep->hedge_legs->hleg_flags & 8, 8);
         }},
        {"pay: HEDGE(\"SWAP\", \"RECEIVES\")\n", 0,
         "HEDGE (\"SWAP\", \"RECEIVES\") must be DEAL_PAYS to be valid in \"pay:\" rule", nullptr},
        {"pay: EXPENSE PRO_RATA(\"FEE\")\n", 0, "",
         [](PAY_RULE *r, CMO *) {
             // EXPENSE shows in the pay option, 4, so the argument itself needs only the code of
             // the expense.
             EXPECT_EQ(r->pr_pay->prp_pay_option, 4);
             EXPECT_EQ(r->pr_pay->prp_segs[0]->prap_code, 1);
         }},
        {"pay: EXPENSE(\"BYCOLL\")\n", 0, "EXPENSE \"BYCOLL\" not defined as PAY_BY RULES, but has payrule", nullptr},
        // FROM.
        {"calculate: V1 = 1\nfrom: CLASS(\"SENIOR\")\n", 0, "CALCULATE must not precede a FROM", nullptr},
        {"from: CLASS(0.5, \"SENIOR\"; \"SUB\")\ncalculate: V1 = 1\n", 0, "",
         [](PAY_RULE *r, CMO *) {
             // The factor belongs to its own section. The first holds 0.5 and class 1, the second
             // only class 2; no default number is put in front of it.
             EXPECT_EQ(r->pr_from->prp_kind, 6);
             EXPECT_EQ(codes(r->pr_from->prp_segs[0]), (std::vector<int>{PRAP_NUMBER, 1}));
             EXPECT_EQ(codes(r->pr_from->prp_segs[1]), (std::vector<int>{2}));
         }},
        {"from: BLOCK(PCT 1, \"A\")\n", 0, "Invalid keyword: \"PCT\" in from:BLOCK rule", nullptr},
        {"from: BLOCK(0.5, \"A\")\n", 0, "",
         [](PAY_RULE *r, CMO *) {
             // A bare number before a block gets a keyword node, 9607, that the text does not
             // contain: two written arguments become three nodes.
             EXPECT_EQ(codes(r->pr_from->prp_segs[0]), (std::vector<int>{9607, PRAP_NUMBER, 1}));
         }},
        {"from: SUBACCOUNT(V1, V2, NOWHERE NOLIMIT)\n", 0, "",
         [](PAY_RULE *r, CMO *) {
             // V1 and V2 are coded as 9700 plus their number, NOWHERE has its own code 9628, and
             // NOLIMIT arrives as a plain number.
             EXPECT_EQ(codes(r->pr_from->prp_segs[0]), (std::vector<int>{9701, 9702, 9628, PRAP_NUMBER}));
             // Four over the whole part shows that the statement made no further section with
             // arguments in it.
             EXPECT_EQ(count_args(r->pr_from), 4);
         }},
        {"from: SUBACCOUNT(V1, \"A\")\n", 0, "Expecting CLASS|CREDIT_ENHANCEMENT|NOWHERE|CASH_ACCOUNT", nullptr},
        {"from: CREDIT_ENHANCEMENT(\"CE1\", NEWCLAIM \"BKT\")\n", 0, "",
         [](PAY_RULE *r, CMO *) { EXPECT_EQ(codes(r->pr_from->prp_segs[0]), (std::vector<int>{1, 0})); }},
        {"from: CREDIT_ENHANCEMENT(\"CE1\", NEWCLAIM \"NONE\")\n", 0, "Unknown CLAIM BUCKET name \"NONE\" in payrule",
         nullptr},
        {"from: HEDGE(\"SWAP\", \"RECEIVES\")\n", 0, "",
         [](PAY_RULE *r, CMO *) { EXPECT_EQ(codes(r->pr_from->prp_segs[0]), (std::vector<int>{0, 1})); }},
        {"from: HEDGE(\"SWAP\", \"PAYS\")\n", 0,
         "HEDGE (\"SWAP\", \"PAYS\") must be DEAL_RECEIVES to be valid in \"from:\" rule", nullptr},
        {"from: ACCRUAL(1, BY \"A\")\n", 0, "ACCRUAL: keyword (OF) expected", nullptr},
        {"from: ACCRUAL(1 OF \"A\")\n", 0, "",
         [](PAY_RULE *r, CMO *) { EXPECT_EQ(codes(r->pr_from->prp_segs[0]), (std::vector<int>{PRAP_NUMBER, 9605, 1})); }},
        // SUBJECT TO.
        {"subject to: CURRENT AMORT_SCHED(1)\n", 0, "",
         [](PAY_RULE *r, CMO *) {
             // CURRENT is stored as modifier 9503 and the method AMORT_SCHED as kind 0. Kind 0 is
             // thus a real method here and cannot be read as "none given".
             EXPECT_EQ(r->pr_subject->prp_modifier, 9503);
             EXPECT_EQ(r->pr_subject->prp_kind, 0);
         }},
        {"subject to: PRINCPMT ENFORCE CEILING(1)\n", 0, "",
         [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_subject->prp_modifier, 9504); }},
        {"subject to: PRINCPMT CEILING(1)\n", 0, "",
         [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_subject->prp_modifier, 9502); }},
        {"subject to: PAYRULE_OK(BUCKET_TIPPING)\n", 0, "",
         [](PAY_RULE *r, CMO *c) { EXPECT_EQ(cm_is_payrule_ok(c, r, 0), 1); }},
        {"subject to: SUBACCOUNT(#DYN)\n", 9, "", [](PAY_RULE *r, CMO *) { EXPECT_EQ(r->pr_subject->prp_kind, 7); }},
        {"subject to: SUBACCOUNT(#DYN)\n", 10, "could not use DYNAMIC variable #DYN", nullptr},
    };
    for (const Case &k : cases) {
        // Each line gets a deal of its own, since reading a rule leaves marks behind, such as the
        // flag on a hedge leg, and a refused line may stop halfway.
        PayDeal d(k.level);
        CMO *c = d.deal.cmop;
        d.deal.set_record("DEFINE DYNAMIC STICKY #DYN = 1");
        // cm_pars_define expects the cursor behind the keyword. The record is set whole, so
        // "DEFINE " is skipped by hand before the call.
        c->cmo_pars_status.cmo_pars_cursorp += strlen("DEFINE ");
        ASSERT_EQ(d.deal.trapped([&] { cm_pars_define(c); }), 0) << d.deal.msg();
        const int rc = d.read(k.body);
        if (!k.msg.empty()) {
            EXPECT_NE(rc, 0) << k.body;
            // Only a part of the message is looked for, so the table need not repeat the text
            // around it.
            EXPECT_NE(d.deal.msg().find(k.msg), std::string::npos) << k.body << " gave: " << d.deal.msg();
            continue;
        }
        ASSERT_EQ(rc, 0) << k.body << " gave: " << d.deal.msg();
        // Stops here when no rule was stored, because every check uses the rule without testing
        // it.
        ASSERT_NE(d.rule(), nullptr) << k.body;
        k.check(d.rule(), c);
    }
}

TEST(PayStatements, RuleSectionsAndBlockProrataPaywhats)
{
    PAY_RULE r{};
    char main_name[] = "MAIN";
    // Rule and request must agree: a rule without a section applies only when none is asked for,
    // and a rule in MAIN only when MAIN is asked for.
    EXPECT_EQ(cm_applicable_rule(nullptr, nullptr, &r), 1);
    EXPECT_EQ(cm_applicable_rule(nullptr, "MAIN", &r), 0);
    // The section name is an array of its own and not the literal passed below, so a match shows
    // that the text is compared and not the pointer.
    r.pr_section = main_name;
    EXPECT_EQ(cm_applicable_rule(nullptr, nullptr, &r), 0);
    EXPECT_EQ(cm_applicable_rule(nullptr, "MAIN", &r), 1);
    EXPECT_EQ(cm_applicable_rule(nullptr, "OTHER", &r), 0);
    // 3-10, 15-18 and 24-27 pay block by block.
    std::vector<int> yes;
    // The sweep goes past the last range, so it also shows that 0 to 2, 11 to 14, 19 to 23 and 28
    // to 40 do not pay this way.
    for (int pw = 0; pw <= 40; pw++)
        if (cm_paywhat_use_block_prorata_pay(nullptr, pw)) yes.push_back(pw);
    EXPECT_EQ(yes, (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 17, 18, 24, 25, 26, 27}));
}

} // namespace

namespace {

// Tranche C lists block 2 of tranche B: changing C's interest changes B's.
TEST(PayStatements, DecrementOfABlockListedByAnotherTranche)
{
    // At level 10 the side effect on the other tranche stops the reading. At 9 the statement is
    // accepted, and only then can the marks on the block be checked.
    for (int level : {9, 10}) {
        PayDeal d(level);
        CMO *c = d.deal.cmop;
        TRANCHE extra{};
        BLOCK_REF entry{};
        snprintf(extra.t_name, sizeof extra.t_name, "C");
        extra.t_trancheno = 3;
        extra.t_nblocks = 1;
        entry.trblk_blockno = 2;
        // Block numbers count over the whole deal. A holds block 1, so number 2 is the first block
        // of B, at index 1 of the array. C has no block of its own and only refers to this one.
        entry.trblk_blkp = &d.set.blocks[1];
        extra.t_block_list = &entry;
        // C is linked by hand behind B, the last tranche, and the tranche count is raised to 3 to
        // match the list.
        d.set.trs[1].t_next = &extra;
        c->cmo_ntranches = 3;
        const int rc = d.read("pay: DECREMENT(INTEREST \"C\" BY 1)\n");
        // Unlinked right after the reading and before any check can leave the loop body. The extra
        // tranche is destroyed before the deal, which would otherwise still hold a pointer to it.
        d.set.trs[1].t_next = nullptr;
        if (level == 10) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.deal.msg().find("\nChanging bond C's cashflows this way may result in unintended effects on "
                                        "it's source bond - B\n"),
                      std::string::npos)
                << d.deal.msg();
            continue;
        }
        ASSERT_EQ(rc, 0) << d.deal.msg();
        const BLOCK &b = d.set.blocks[1];
        // The statement names C, yet the marks are on the shared block, where they hold for B as
        // well. Target 1 stands for INTEREST in this statement.
        EXPECT_EQ(b.pb_incdec_target, 1);
        EXPECT_EQ(b.pb_paiddown_mode, 2);
        EXPECT_EQ(b.pb_incdec_flags & 16, 16);
    }
}

} // namespace
