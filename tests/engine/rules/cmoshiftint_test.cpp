// CALCULATE class allocations (shifting interest) read into a hand-made
// payment rule, and REDUCE_WHEN clauses of groups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/formula_deal.h"

namespace {

// Positions in prp_coll_types and cmo_shiftint_coll_flags, limited to the types these tests name;
// the numbers in between are not used here.
enum { SCHEDULED = 0, PREPAID = 1, LIQUIDATED = 3, NET_LOSS = 5, CUSTOM = 9 };

// A deal with one class, B, number 2, over blocks 1 and 2, and a rule that is not part of any
// list. The class and the rule are members, so the destructor has to free the parts and unhook the
// class while the deal is still alive.
struct RuleDeal {
    explicit RuleDeal(int level = 0) : deal("", level)
    {
        CMO *c = deal.cmop;
        // Groups 1 and 2 are named by the statements; group 0 is the one a REDUCE_WHEN without
        // GROUP applies to.
        cm_setup_group(c, 0);
        cm_setup_group(c, 1);
        cm_setup_group(c, 2);
        blocks[0] = cmo_blockno_p(c, 1);
        blocks[1] = cmo_blockno_p(c, 2);
        std::strcpy(cls.class_name, "B");
        cls.class_no = 2;
        cls.class_nblocks = 2;
        cls.class_vblkp = blocks;
        c->cmo_first_classp = &cls;
    }
    ~RuleDeal()
    {
        cmo_alloc_free(deal.cmop, &rule.pr_calc);
        deal.cmop->cmo_first_classp = nullptr;
    }
    // Each call drops the previous parts and begins with one empty part, so a test can read
    // several statements in turn. Marks left on the deal, its groups and the class are not reset
    // and carry over to the next call.
    int run(const std::string &text)
    {
        cmo_alloc_free(deal.cmop, &rule.pr_calc);
        cm_new_rule_part(deal.cmop, &rule.pr_calc);
        deal.set_record(text);
        // result is assigned when the parser returns normally. After a stop it keeps its earlier
        // value, so look at it only when run() gave 0.
        return deal.trapped([&] { result = pars_shiftint_info(deal.cmop, &rule, rule.pr_calc); });
    }
    std::vector<PAY_RULE_PART *> entries() const
    {
        std::vector<PAY_RULE_PART *> v;
        for (PAY_RULE_PART *p = rule.pr_calc; p; p = p->prp_next) v.push_back(p);
        return v;
    }
    testsupport::FormulaDeal deal;
    PAY_RULE rule{};
    CLASS cls{};
    BLOCK *blocks[2] = {};
    int result = -1;
};

TEST(ShiftInt, CollateralTypesCodesAndAliases)
{
    struct Row {
        const char *text;
        std::vector<int> types;
        // Single-letter codes draw one message each, so S+P gives 2 and U gives 1 although U sets
        // two types. The full names and the misspelled aliases are accepted silently.
        int messages; // "Bad collat allocation type" at level 1
    } rows[] = {
        {"\"B\" PRINCIPAL S+P PERCENT = 10", {SCHEDULED, PREPAID}, 2},
        {"\"B\" PRINCIPAL SCHEDULED+PREPAID PERCENT = 10", {SCHEDULED, PREPAID}, 0},
        {"\"B\" U PERCENT = 10", {PREPAID, LIQUIDATED}, 1},
        {"\"B\" LIDUIDATE, LIQUDIATED & PREPAYMENT PERCENT = 10", {LIQUIDATED, PREPAID}, 0},
        {"\"B\" NETLOSS PERCENT = 10", {NET_LOSS}, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        RuleDeal d(1);
        // Messages are gathered in a list and reading goes on, which is why run() is still
        // expected to be 0 for rows that produce some.
        d.deal.collect();
        ASSERT_EQ(d.run(r.text), 0) << d.deal.msg();
        PAY_RULE_PART *sip = d.rule.pr_calc;
        int set = 0;
        // The sum over all 16 slots equals the number of expected types, and the loop below finds
        // each of those set; together they show that no other type was switched on.
        for (int t = 0; t < 16; t++) set += sip->prp_coll_types[t];
        EXPECT_EQ(set, (int)r.types.size());
        for (int t : r.types) EXPECT_EQ(sip->prp_coll_types[t], 1) << t;
        EXPECT_EQ((int)d.deal.messages.size(), r.messages);
        for (int level : d.deal.levels) EXPECT_EQ(level, 1);
        EXPECT_EQ(sip->prp_classno, 2);
        EXPECT_EQ(sip->prp_pct_type, 'P');
        EXPECT_EQ(sip->prp_shiftint_state, 2);
        EXPECT_NE(sip->prp_expr, nullptr);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.deal.cmop->cmo_has_shiftint, 1);
        // Tests the lowest bit alone, leaving other feature bits free to be set.
        EXPECT_EQ(d.deal.cmop->cmo_rule_feature_flags & 1, 1);
    }
    // A letter that is no code.
    RuleDeal d;
    EXPECT_NE(d.run("\"B\" XYZ PERCENT = 1"), 0);
    EXPECT_NE(d.deal.msg().find("Bad collat type of senior/sub principal"), std::string::npos) << d.deal.msg();
}

TEST(ShiftInt, OptionsAndCustom)
{
    RuleDeal d(1);
    ASSERT_EQ(d.run("\"B\" NO_CHECK NEG_OK SCHEDULED PERCENT = 1"), 0) << d.deal.msg();
    // The options are bits that add up: NO_CHECK is 1, as the CUSTOM case below shows, and NEG_OK
    // is 2, so both give 3.
    EXPECT_EQ(d.deal.cmop->cmo_shiftint_coll_flags[SCHEDULED], 3);
    // NEG_OK first: NO_CHECK is then read as a collateral type and refused.
    RuleDeal late(1);
    EXPECT_NE(late.run("\"B\" NEG_OK NO_CHECK SCHEDULED PERCENT = 1"), 0);
    EXPECT_NE(late.deal.msg().find("Bad collat allocation type"), std::string::npos) << late.deal.msg();

    // CUSTOM adds NO_CHECK to itself and to the types after it only.
    RuleDeal c;
    // Order decides the result: PREPAID comes before CUSTOM and stays 0, SCHEDULED comes after it
    // and gets 1.
    ASSERT_EQ(c.run("\"B\" PREPAID + CUSTOM + SCHEDULED PERCENT = 1"), 0) << c.deal.msg();
    EXPECT_EQ(c.deal.cmop->cmo_shiftint_coll_flags[CUSTOM], 1);
    EXPECT_EQ(c.deal.cmop->cmo_shiftint_coll_flags[SCHEDULED], 1);
    EXPECT_EQ(c.deal.cmop->cmo_shiftint_coll_flags[PREPAID], 0);
    EXPECT_EQ(c.deal.cmop->cmo_uses_excess_sub_amt, 0);
    ASSERT_EQ(c.run("\"B\" EXCESS_SUB_AMOUNT AMOUNT = 1"), 0) << c.deal.msg();
    EXPECT_EQ(c.deal.cmop->cmo_uses_excess_sub_amt, 1);
    EXPECT_EQ(c.deal.cmop->cmo_excess_sub_state, 1); // due from the first period
    EXPECT_EQ(c.rule.pr_calc->prp_pct_type, 'A');
    EXPECT_EQ(c.cls.class_sched_alloc_seen, 1); // from the first statement
}

TEST(ShiftInt, GroupsAndFurtherAllocations)
{
    RuleDeal d;
    // The second allocation gives a group but no types, so it takes the class and the types of the
    // first. State 0 marks a part with another one after it, and 2 the last part of the statement.
    ASSERT_EQ(d.run("\"B\" PRINCIPAL SCHEDULED GROUP 1 PERCENT = 10, GROUP 2 FRACTION = 0.2"), 0) << d.deal.msg();
    auto e = d.entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0]->prp_groupno, 1);
    EXPECT_EQ(e[0]->prp_shiftint_state, 0);
    EXPECT_EQ(e[1]->prp_groupno, 2);
    EXPECT_EQ(e[1]->prp_shiftint_state, 2);
    for (PAY_RULE_PART *p : e) {
        EXPECT_EQ(p->prp_classno, 2);
        EXPECT_EQ(p->prp_coll_types[SCHEDULED], 1);
        EXPECT_NE(p->prp_expr, nullptr);
    }
    EXPECT_EQ(e[1]->prp_pct_type, 'F');
    // the parts are CALCULATE parts of the rule, of the kind of their letter
    EXPECT_EQ(e[0]->prp_calc_kind, 'P');
    EXPECT_EQ(e[1]->prp_calc_kind, 'F');
    EXPECT_EQ(e[1]->prp_var, -1);
    // the class is marked as one the shifting-interest calculation allocates to
    EXPECT_EQ(d.cls.class_shiftint, 1);

    // A further allocation of the same statement reads its own types.
    ASSERT_EQ(d.run("\"B\" SCHEDULED PERCENT #X = 10, PREPAID FRACTION = 0.5"), 0) << d.deal.msg();
    // The list must be fetched again: run() has freed the parts that the old pointers referred to.
    e = d.entries();
    ASSERT_EQ(e.size(), 2u);
    // A variable written after PERCENT is stored as its number; the second allocation names none
    // and so has -1.
    EXPECT_EQ(e[0]->prp_calc_varno, d.deal.x_var);
    EXPECT_EQ(e[0]->prp_coll_types[PREPAID], 0);
    EXPECT_EQ(e[1]->prp_coll_types[PREPAID], 1);
    EXPECT_EQ(e[1]->prp_coll_types[SCHEDULED], 0);
    EXPECT_EQ(e[1]->prp_calc_varno, -1);
    EXPECT_EQ(e[1]->prp_shiftint_state, 2);

    // LIMIT has to be followed by a variable such as #X. The refusals from here on share one deal,
    // since run() starts each statement with a fresh part.
    EXPECT_NE(d.run("\"B\" SCHEDULED PERCENT LIMIT = 10"), 0);
    EXPECT_NE(d.deal.msg().find("Need explicit calc var for LIMIT"), std::string::npos);
    EXPECT_NE(d.run("\"B\" SCHEDULED WHAT = 10"), 0);
    EXPECT_NE(d.deal.msg().find("Bad senior/sub % type"), std::string::npos);
    EXPECT_NE(d.run("\"NOCLASS\" SCHEDULED PERCENT = 10"), 0);
    EXPECT_NE(d.deal.msg().find("Not a whole loan class NOCLASS Class examples:  SENIOR, M, B1"), std::string::npos)
        << d.deal.msg();
}

TEST(ShiftInt, InterestAndNegamAllocations)
{
    RuleDeal d;
    ASSERT_EQ(d.run("\"B\" INTEREST YM + DEFERINT + NEGAM PERCENT = 10"), 0) << d.deal.msg();
    PAY_RULE_PART *sip = d.rule.pr_calc;
    // The interest items are slots in an array, while NEGAM has a field of its own and also sets a
    // flag on the deal.
    EXPECT_EQ(sip->prp_int_items[5], 1);
    EXPECT_EQ(sip->prp_int_items[8], 1);
    EXPECT_EQ(sip->prp_negam_alloc, 1);
    EXPECT_EQ(sip->prp_shiftint_kind, 1);
    EXPECT_EQ(d.deal.cmop->cmo_has_negam_alloc, 1);
    // The allocation marks both blocks of class B, not just the first. Flags 0x5 are bits 1 and 4
    // together.
    for (BLOCK *b : d.blocks) {
        EXPECT_EQ(b->pb_rule_level, 3);
        EXPECT_EQ(b->pb_rule_flags, 0x5);
    }
    // LIMIT on an interest allocation: level 10.
    RuleDeal lim(10);
    // Collecting lets the level 10 message be inspected while the statement is still read to its
    // end with result 0.
    lim.deal.collect();
    ASSERT_EQ(lim.run("\"B\" INTEREST YM PERCENT LIMIT #X = 1"), 0);
    ASSERT_EQ(lim.deal.messages.size(), 1u);
    EXPECT_NE(lim.deal.messages[0].find("LIMIT can only work on PRINCIPAL allocation"), std::string::npos);

    // A class with subclasses is no ground class.
    CLASS sub{};
    std::strcpy(sub.class_name, "B1");
    CLASS *subs[] = {&sub};
    // One subclass is enough to make B a parent class, which may have neither INTEREST nor NEGAM
    // allocations; the first statement of this test passed because B had none.
    d.cls.class_n_subclasses = 1;
    d.cls.class_vsubp = subs;
    EXPECT_NE(d.run("\"B\" INTEREST YM PERCENT = 1"), 0);
    EXPECT_NE(d.deal.msg().find("Only ground class may have INTEREST allocation rules B"), std::string::npos);
    EXPECT_NE(d.run("\"B\" NEGAM PERCENT = 1"), 0);
    EXPECT_NE(d.deal.msg().find("Only ground class may have NEGAM allocation rules B"), std::string::npos);
    d.cls.class_markbits = CLASS_MARK_DUMMY;
    EXPECT_NE(d.run("\"B\" SCHEDULED PERCENT = 1"), 0);
    EXPECT_NE(d.deal.msg().find("Dummy class may not have principal allocation rules B"), std::string::npos);
    // sub and subs are locals that die before d, so the class must stop pointing at them.
    d.cls.class_n_subclasses = 0;
    d.cls.class_vsubp = nullptr;
}

TEST(ShiftInt, OldMezzanineName)
{
    RuleDeal d;
    // Tranche 2 and a class both bear the name M. MEZZ must lead to that class, hence the expected
    // number 3 and not B's 2.
    std::strcpy(cmo_trancheno_p(d.deal.cmop, 2)->t_name, "M");
    CLASS m{};
    std::strcpy(m.class_name, "M");
    m.class_no = 3;
    d.cls.class_nextp = &m;
    ASSERT_EQ(d.run("TRANCHE MEZZ SCHEDULED PERCENT = 1"), 0) << d.deal.msg();
    EXPECT_EQ(d.rule.pr_calc->prp_classno, 3);
    // m is a local and goes before d, so it is taken off the class chain.
    d.cls.class_nextp = nullptr;
}

TEST(ShiftInt, ReduceWhen)
{
    RuleDeal d;
    ASSERT_EQ(d.run("\"B\" SCHEDULED PERCENT = 10, REDUCE_SHIFT%_WHEN GROUP 1 STICKY FAILVAL_NOCHANGE #X > 1"), 0)
        << d.deal.msg();
    // Result 1 tells the caller that a REDUCE clause ended the statement; a statement of
    // allocations alone gives 0. The allocation before the comma is still closed with state 2.
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.rule.pr_calc->prp_shiftint_state, 2);
    GROUP *g1 = cm_groupp(d.deal.cmop, 1);
    EXPECT_EQ(g1->group_reduce_shift_kind, 2); // STICKY is STICKY_FAIL
    // FAILVAL_NOCHANGE is stored as 2. The clause for group 0 further down names no such option
    // and is left at 0.
    EXPECT_EQ(g1->group_reduce_shift_failval, 2);
    EXPECT_NE(g1->group_reduce_shift_when, nullptr);

    int r = -1;
    // Group 1 already has its condition from the allocation statement above. A second one is
    // refused even though it comes through the other entry point and under the shorter keyword.
    d.deal.set_record("REDUCE_WHEN GROUP 1 SLIPPERY #X > 2");
    EXPECT_NE(d.deal.trapped([&] { r = pars_reduce_shift_when(d.deal.cmop); }), 0);
    EXPECT_NE(d.deal.msg().find("Already have REDUCE_SHIFT%_WHEN for group"), std::string::npos);

    // No GROUP is given, so the clause goes to group 0, which is still free.
    d.deal.set_record("REDUCE_WHEN STICKY_PASS #X > 2");
    ASSERT_EQ(d.deal.trapped([&] { r = pars_reduce_shift_when(d.deal.cmop); }), 0) << d.deal.msg();
    EXPECT_EQ(r, 1);
    EXPECT_EQ(cm_groupp(d.deal.cmop, 0)->group_reduce_shift_kind, 3);
    EXPECT_EQ(cm_groupp(d.deal.cmop, 0)->group_reduce_shift_failval, 0);

    d.deal.set_record("SOMETHING ELSE");
    ASSERT_EQ(d.deal.trapped([&] { r = pars_reduce_shift_when(d.deal.cmop); }), 0);
    EXPECT_EQ(r, 0);
    // When the text is no REDUCE clause the function returns 0 and leaves the read position at the
    // start, so the caller can try the record as something else.
    EXPECT_EQ(d.deal.offset(), 0);

    // Group 0 in a ROOT_LIST deal.
    RuleDeal root;
    CLASS top{};
    // The REDUCE_WHEN without GROUP was accepted above; with a root class of this distribution it
    // is refused, because it would fall to group 0.
    top.class_distrib_class = 4;
    root.deal.cmop->cmo_root_classp = &top;
    root.deal.set_record("REDUCE_WHEN SCHEDULE #X > 2");
    EXPECT_NE(root.deal.trapped([&] { pars_reduce_shift_when(root.deal.cmop); }), 0);
    EXPECT_NE(root.deal.msg().find("Root_list deal can't have group 0 REDUCE_WHEN"), std::string::npos);
    // top is declared after root and dies first, so the deal must let go of it here.
    root.deal.cmop->cmo_root_classp = nullptr;
}

} // namespace
