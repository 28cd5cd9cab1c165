// Class tree validation: top classes and their numbering, loss positions,
// the TBAL("SENIOR") binding, the shape checks, the collateral group of
// every class (also for a class spanning hundreds of groups) and
// combined-class balances; then tranche paid-down queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/records/classes/cmoclasstree.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/rules/cmopayrule.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/class_tree_deal.h"
#include "support/paiddown_double.h"

using testsupport::ClassTreeDeal;

namespace {

// A deal at level 0 unless a test asks for another. validate() returns 0 when the validation runs
// to its end and nonzero when it stops fatally, with the text in msg().
struct TreeDeal : ClassTreeDeal {
    explicit TreeDeal(int level = 0) : ClassTreeDeal(level) {}
    int validate() { return trapped([&] { cm_validate_class_tree(cmop); }); }
};

TEST(ClassTree, DealWithoutRootClassIsLeftUntouched)
{
    TreeDeal deal;
    // A has no parent and a block but is not named ROOT. The validation returns without an error
    // and builds neither the list of top classes nor the tree numbers.
    CLASS *a = deal.cls("A");
    deal.block(a);
    EXPECT_EQ(deal.validate(), 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_vtop_classes, nullptr);
    EXPECT_EQ(a->class_tree_last, 0);
}

TEST(ClassTree, TwoTreesNumberOnFromOneToTheNext)
{
    // ROOT {A, B} and a combined class X {Y}; X is declared first and still
    // comes after the tree it combines.
    TreeDeal deal;
    CLASS *x = deal.cls("X");
    CLASS *y = deal.cls("Y", 0, x);
    CLASS *root = deal.cls("ROOT", WDT_SUBORD);
    CLASS *a = deal.cls("A", 0, root);
    CLASS *b = deal.cls("B", 0, root);
    deal.block(a);
    deal.block(b);
    deal.block(y);
    // X combines A, so it has to follow the tree of ROOT although it was declared before it.
    deal.combine(x, 1, {a});
    deal.finish();
    ASSERT_EQ(deal.validate(), 0) << deal.msg();
    // Only the classes without a parent count as top classes: ROOT and X, but not Y, which lies
    // under X.
    ASSERT_EQ(deal.cmop->cmo_n_top_classes, 2);
    EXPECT_EQ(deal.cmop->cmo_vtop_classes[0], root);
    EXPECT_EQ(deal.cmop->cmo_vtop_classes[1], x);
    // The classes paid in a period start as an empty list.
    EXPECT_NE(deal.cmop->cmo_v_paid_classes, nullptr);
    EXPECT_EQ(deal.cmop->cmo_n_paid_classes, 0);
    // A leaf takes two numbers: A 1-2, B 3-4, ROOT 0-5; X 6-9, Y 7-8.
    const std::vector<std::vector<int>> want = {{0, 5, 0}, {1, 2, 1}, {3, 4, 1}, {6, 9, 0}, {7, 8, 1}};
    // Same order as the rows of want, each of which is first number, last number, depth. The range
    // of a subclass lies inside that of its parent, as A with 1-2 inside ROOT with 0-5, and X
    // starts at 6 because ROOT ended at 5.
    const CLASS *order[] = {root, a, b, x, y};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ((std::vector<int>{order[i]->class_tree_first, order[i]->class_tree_last, order[i]->class_tree_depth}),
                  want[(size_t)i])
            << order[i]->class_name;
}

TEST(ClassTree, RecursiveCombineStops)
{
    TreeDeal deal;
    CLASS *root = deal.cls("ROOT");
    deal.block(deal.cls("A", 0, root));
    CLASS *x = deal.cls("X");
    CLASS *y = deal.cls("Y");
    // X and Y combine each other, so following the combining classes from either one leads back to
    // it.
    deal.combine(x, 1, {y});
    deal.combine(y, 1, {x});
    deal.finish();
    EXPECT_NE(deal.validate(), 0);
    EXPECT_EQ(deal.msg(), "Class X has recursive COMBINE class relation");
    // The fatal stop breaks off the walk halfway. Neither class may be left marked as being
    // visited.
    EXPECT_EQ(x->class_visiting + y->class_visiting, 0);
}

TEST(ClassTree, LossPositionsRunFromTheMostJuniorLeaf)
{
    TreeDeal deal;
    CLASS *root = deal.cls("ROOT", WDT_SUBORD);
    CLASS *senior = deal.cls("SENIOR", 0, root);
    CLASS *mez = deal.cls("MEZ", 0, root);
    CLASS *sub = deal.cls("SUB", 0, root);
    // The classes are declared from senior to junior, while the positions count the other way: SUB
    // 1, MEZ 2, SENIOR 3.
    BLOCK *bs = deal.block(senior), *bm = deal.block(mez), *bj = deal.block(sub);
    // Every block gets a current balance, since a paid-down block would take no loss position.
    // With all three alive, tree and loss positions are the same.
    for (BLOCK *b : {bs, bm, bj}) b->pb_balance = b->pb_origbal;
    deal.finish();
    ASSERT_EQ(deal.validate(), 0) << deal.msg();
    EXPECT_EQ((std::vector<int>{bj->pb_tree_position, bm->pb_tree_position, bs->pb_tree_position}),
              (std::vector<int>{1, 2, 3}));
    EXPECT_EQ((std::vector<int>{bj->pb_loss_position, bm->pb_loss_position, bs->pb_loss_position}),
              (std::vector<int>{1, 2, 3}));
    // The tranche must carry the same positions as its block.
    EXPECT_EQ(bm->pb_trp->t_loss_position, 2);
    EXPECT_EQ(bs->pb_trp->t_tree_position, 3);
}

TEST(ClassTree, PaidDownLeafKeepsItsTreePositionButTakesNoLossPosition)
{
    TreeDeal deal;
    CLASS *root = deal.cls("ROOT", WDT_SUBORD);
    BLOCK *bs = deal.block(deal.cls("SENIOR", 0, root));
    BLOCK *bm = deal.block(deal.cls("MEZ", 0, root));
    BLOCK *bj = deal.block(deal.cls("SUB", 0, root));
    bs->pb_balance = bj->pb_balance = 1e6;
    // Only the current balance is zero, so MEZ stays in the tree as a leaf that once had a
    // balance.
    bm->pb_balance = 0.0; // paid down: original balance 1e6
    deal.finish();
    ASSERT_EQ(deal.validate(), 0) << deal.msg();
    EXPECT_EQ(bm->pb_tree_position, 2);
    EXPECT_EQ(bm->pb_loss_position, 0);
    // SENIOR moves up into the gap. The tree positions from junior to senior are 1, 2, 3, but the
    // loss positions are 1, 0, 2, because MEZ is passed over in the count.
    EXPECT_EQ(bs->pb_loss_position, 2);
}

TEST(ClassTree, ShapeChecks)
{
    // Each row breaks one rule in a small tree and expects a fatal stop with exactly this message.
    // kind selects the change made below; it is not the position in the table, since 8 stands
    // between 4 and 5.
    struct Row {
        const char *what;
        int kind;
        const char *message;
    };
    const Row rows[] = {
        {"a combined class with a parent", 0, "Class C has COMBINE_CLASSES, but also has a parent class ROOT"},
        {"the root class with COMBINE_CLASSES", 1, "Class ROOT has COMBINE_CLASSES, but also is the ROOT class"},
        {"a class outside every tree", 2, "Class LOST is left out of the class tree"},
        {"a real block without class", 3, "Block not attached to a node in class tree: \"T2\""},
        {"a root without subclasses", 4, "Class can't be ROOT and GROUND at the same time ROOT"},
        // A zero-balance block that a credit enhancement funds for PRINCIPAL
        // (FUNDING_FROM PRINCIPAL: amount kind 0, code 1) must hang in the tree.
        {"a zero-balance block funded for PRINCIPAL without class", 8,
         "Block not attached to a node in class tree: \"T2\""},
        {"a plain subclass after a dummy one", 5, "All subclasses must be dummy, if one is"},
        {"an EXPLICIT base without its formula below", 6, "Class need PRORATA_INTSHORT_BASE_EXP A"},
        {"a base formula under a class that is not EXPLICIT", 7, "Class can't have PRORATA_INTSHORT_BASE_EXP A"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TreeDeal deal;
        CLASS *root = deal.cls("ROOT", WDT_SUBORD);
        // Kind 4 leaves A out and puts the block on ROOT itself, which makes the root a leaf as
        // well. All later uses of a must therefore allow for null.
        CLASS *a = r.kind == 4 ? nullptr : deal.cls("A", 0, root);
        if (a) deal.block(a);
        else deal.block(root);
        if (r.kind == 0) deal.combine(deal.cls("C", 0, root), 1, {a});
        if (r.kind == 1) deal.combine(root, 1, {a});
        if (r.kind == 2) deal.cls("LOST");
        // The second block is created in A and then cut loose. T1 remains attached, so the message
        // must name T2.
        if (r.kind == 3) deal.block(a)->pb_classp = nullptr;
        if (r.kind == 8) {
            BLOCK *b = deal.block(a, 5.0, 0, 0.0);
            b->pb_classp = nullptr;
            // This code is what makes the loose zero-balance block count as funded for PRINCIPAL,
            // so that it needs a place in the tree.
            b->pb_funding_code = 1;
        }
        int formula = 0;
        if (r.kind == 5) {
            // A is marked as dummy and P is added after it without the mark, so the plain class
            // comes second among the subclasses.
            a->class_markbits |= CLASS_MARK_DUMMY;
            deal.block(deal.cls("P", 0, root));
        }
        // Kinds 6 and 7 are mirror images. Here ROOT asks for a formula that A lacks; in kind 7 A
        // has a formula that ROOT does not ask for. Both messages name the subclass A.
        if (r.kind == 6) root->class_ns_intshort_base = 3;
        if (r.kind == 7) a->class_intshort_base_expr = (EXPR)&formula;
        deal.finish();
        EXPECT_NE(deal.validate(), 0);
        EXPECT_EQ(deal.msg(), r.message);
        // The pointer refers to the local int formula, which goes out of scope before the deal
        // does. It is cleared while both still exist.
        if (a) a->class_intshort_base_expr = nullptr;
    }
}

TEST(ClassTree, TbalSeniorBinding)
{
    // bound tells how the deal is set up: 1 binds the function and adds a SENIOR class, -1 binds
    // it without adding one, and 0 adds the class but binds nothing.
    struct Row {
        const char *first;
        int bound;
        const char *message;
    };
    const Row rows[] = {
        {"SENIOR", 1, ""},
        {"A", 1, "The function TBAL(\"SENIOR\") lies before  ! CROSSOVER SENIOR class is not class#1"},
        {"A", -1, "The function TBAL(\"SENIOR\") lies before  ! CROSSOVER but no SENIOR class is in deal"},
        {"A", 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.first);
        TreeDeal deal;
        deal.cls(r.first);
        if (r.bound >= 0) deal.cls("SENIOR");
        // Both 1 and -1 store class number 1 here; only 0 leaves the function unbound. The last
        // row has SENIOR in second place like the second row, yet stays quiet because there is no
        // binding to check.
        deal.cmop->cmo_tbal_senior_classno = r.bound == 0 ? 0 : 1;
        const int jump = deal.trapped([&] { cm_validate_parser_did_senior_classno(deal.cmop); });
        if (*r.message) {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg(), r.message);
        } else {
            EXPECT_EQ(jump, 0) << deal.msg();
        }
    }
}

TEST(ClassTree, GroupsOfClasses)
{
    // Groups 1 and 2 under 3, group 4 beside it; both under the root 5.
    TreeDeal deal;
    // Groups 1, 2 and 4 are marked as ground groups. Groups 3 and 5 exist only to hold others.
    for (int g : {1, 2, 4}) deal.group(g)->group_is_ground = 2;
    deal.subgroup(3, 1);
    deal.subgroup(3, 2);
    deal.subgroup(5, 3);
    deal.subgroup(5, 4);
    deal.cmop->cmo_root_groupp = deal.group(5);
    CLASS *root = deal.cls("ROOT", WDT_SUBORD);
    CLASS *s = deal.cls("S", 0, root);
    CLASS *s1 = deal.cls("S1", 0, s);
    CLASS *s2 = deal.cls("S2", 0, s);
    CLASS *j = deal.cls("J", 0, root);
    deal.block(s1, 5.0, 1);
    deal.block(s2, 5.0, 2);
    deal.block(j, 5.0, 4);
    deal.finish();
    // The group tree is finalized before the classes are attached, because the group of a class is
    // found from the way the groups lie inside each other.
    ASSERT_EQ(deal.trapped([&] { cm_finalize_groups(deal.cmop); }), 0) << deal.msg();
    ASSERT_EQ(deal.trapped([&] { cm_attach_groups_to_classes(deal.cmop, nullptr); }), 0) << deal.msg();
    EXPECT_EQ(s1->class_groupno, 1);
    // S holds blocks of groups 1 and 2 through its subclasses and gets 3, the lowest group that
    // contains both, not the root group 5.
    EXPECT_EQ(s->class_groupno, 3);
    // S draws on two groups, so it is not marked as a class of a single group.
    EXPECT_EQ(s->class_single_group, 0);
    EXPECT_EQ(j->class_groupno, 4);
    // Group 4 lies outside group 3, so only 5 covers all the blocks under ROOT.
    EXPECT_EQ(root->class_groupno, 5);
}

// A class whose blocks lie in 300 groups still gets the group that holds
// them all (a list of fixed room would have attached it to a wrong group).
TEST(ClassTree, ClassSpanningManyGroupsGetsTheirCommonGroup)
{
    TreeDeal deal;
    deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_LOADED;
    // Numbers 1 to 300 are the ground groups and 301 holds them all. Group 302 stands beside 301,
    // and 303 is the root over both.
    const int n = 300, top = n + 1;
    CLASS *root = deal.cls("ROOT", WDT_SUBORD);
    CLASS *wide = deal.cls("WIDE", WDT_PRORATA, root);
    CLASS *other = deal.cls("OTHER", 0, root);
    for (int g = 1; g <= n; g++) {
        deal.group(g)->group_is_ground = 2;
        deal.subgroup(top, g);
        // All 300 blocks hang directly on one class. No subclasses in between reduce the number of
        // groups that have to be merged at once.
        deal.block(wide, 5.0, g);
    }
    // Without this block outside group 301, WIDE and ROOT would span the same groups. It makes
    // their answers differ: 301 for WIDE and 303 for ROOT.
    deal.group(top + 1)->group_is_ground = 2;
    deal.block(other, 5.0, top + 1);
    deal.subgroup(top + 2, top);
    deal.subgroup(top + 2, top + 1);
    deal.cmop->cmo_root_groupp = deal.group(top + 2);
    deal.finish();
    ASSERT_EQ(deal.trapped([&] { cm_finalize_groups(deal.cmop); }), 0) << deal.msg();
    ASSERT_EQ(deal.trapped([&] { cm_attach_groups_to_classes(deal.cmop, nullptr); }), 0) << deal.msg();
    EXPECT_EQ(wide->class_groupno, top);
    EXPECT_EQ(root->class_groupno, top + 2);
}

TEST(ClassTree, CombinedClassBalances)
{
    // Worked through: the combining classes sum to 200 current and 2,000,000 original balance, and
    // ratio 0.5 makes that 100 and 1,000,000. X is always off by 1.5 in original balance, beyond
    // the default tolerance of 0.5, which is one report. A current balance of 101 is off by 1 and
    // adds a second.
    struct Row {
        double ratio, curbal;
        bool with_tolerance_record;
        size_t reports;
    };
    // Combining classes of 100 and 100 current balance (origbal 1e6 each).
    const Row rows[] = {{0.5, 100.0, false, 1}, {0.5, 101.0, false, 2}, {0.0, 500.0, false, 0}, {0.5, 103.0, true, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.curbal);
        TreeDeal deal(10);
        CLASS *root = deal.cls("ROOT", WDT_SUBORD);
        CLASS *a = deal.cls("A", 0, root);
        CLASS *b = deal.cls("B", 0, root);
        CLASS *x = deal.cls("X");
        // The comma joins both assignments into the loop body, so A and B each get a current
        // balance of 100 and an original balance of 1e6.
        for (CLASS *c : {a, b}) deal.block(c)->pb_balance = 100.0, c->class_origbal = 1e6;
        deal.block(x)->pb_balance = r.curbal;
        x->class_origbal = 1e6 * r.ratio * 2 + 1.5; // off by 1.5
        // With ratio 0 nothing is reported, even though X then has a current balance of 500
        // against combining classes of 200.
        x->class_balance_ratio = r.ratio;
        deal.combine(x, 1, {a, b});
        deal.finish();
        // A tolerance of 2 from this record lets the 1.5 in original balance pass. The current
        // balance of 103 is 3 away from 100 and is still reported, which leaves one message.
        TOLERANCE tol{2.0, 0.0, nullptr};
        if (r.with_tolerance_record) deal.cmop->cmo_tolerance[TOL_COMBINE_CLASS_BALANCE] = &tol;
        else deal.cmop->cmo_tolerance_default[TOL_COMBINE_CLASS_BALANCE] = 0.5;
        deal.collect();
        cm_validate_combine_class_bal(deal.cmop, 1);
        // tol is declared after the deal and so is destroyed before it. The pointer is removed
        // while the record still exists.
        deal.cmop->cmo_tolerance[TOL_COMBINE_CLASS_BALANCE] = nullptr;
        EXPECT_EQ(deal.messages.size(), r.reports);
        if (r.reports == 2) {
            // The message prints the sum of the combining classes before the ratio is applied, so
            // the amount to compare with 1000001.50 is 2000000.00 times 0.5.
            EXPECT_EQ(deal.messages[0], "Combined class X origbal 1000001.50 not match its combining classes 2000000.00 "
                                        "(ratio=0.500000)");
            EXPECT_EQ(deal.messages[1], "Combined class X curbal 101.00 not match its combining classes 200.00 "
                                        "(ratio=0.500000)");
        }
    }
}

// ---- Paid-down queries ----

TEST(PaidDown, TrancheCombinesItsBlocks)
{
    testsupport::PaidDownAnswers answers;
    // want is the combined answer and tested the number of blocks that were asked. A 0 settles the
    // matter at once, so {2, 0, 3} stops after two. Otherwise 1 outranks 3 and 3 outranks 2, and
    // all blocks are asked. A tranche without blocks gives 2 and asks none.
    struct Row {
        std::vector<int> blocks;
        int want;
        int tested;
    };
    const Row rows[] = {
        {{2, 3, 2}, 3, 3}, {{2, 1, 3}, 1, 3}, {{2, 0, 3}, 0, 2}, {{2, 2}, 2, 2}, {{}, 2, 0},
    };
    for (const Row &r : rows) {
        TreeDeal deal;
        CLASS *root = deal.cls("ROOT");
        std::vector<BLOCK *> bs;
        for (size_t i = 0; i < r.blocks.size(); i++) bs.push_back(deal.block(root));
        TRANCHE t{};
        // The vector gets its full size here and never grows, because the trblk_next links point
        // into it and a reallocation would leave them dangling.
        std::vector<BLOCK_REF> entries(bs.size());
        for (size_t i = 0; i < bs.size(); i++) {
            entries[i].trblk_blkp = bs[i];
            entries[i].trblk_blockno = bs[i]->pb_blockno;
            // The last entry keeps the null link from its initialization, which ends the list.
            if (i + 1 < bs.size()) entries[i].trblk_next = &entries[i + 1];
            testsupport::set_block_paid_down(bs[i], r.blocks[i]);
        }
        t.t_block_list = bs.empty() ? nullptr : &entries[0];
        t.t_nblocks = (int16_t)bs.size();
        // The counter is reset right before the query, so that it holds only the calls of this
        // row.
        testsupport::reset_paid_down_calls();
        EXPECT_EQ(cm_tr_paid_down_with_bal_from_blocks(deal.cmop, &t, 0), r.want);
        EXPECT_EQ(testsupport::paid_down_calls(), r.tested);
    }
}

TEST(PaidDown, BlockResults)
{
    testsupport::PaidDownAnswers answers;
    TreeDeal deal;
    CLASS *root = deal.cls("ROOT");
    BLOCK *b = deal.block(root);
    int formula = 0;
    testsupport::set_block_paid_down(b, 2);
    EXPECT_EQ(cm_block_paid_down_with_bal(deal.cmop, nullptr, b, 0), 2);
    // The prepared answer is still 2. The flag alone turns the result into 3.
    b->pb_may_resurrect_by_rpl = 1;
    EXPECT_EQ(cm_block_paid_down_with_bal(deal.cmop, nullptr, b, 0), 3);
    b->pb_may_resurrect_by_rpl = 0;
    // An INTEREST pay names the block: paid down only through PAID_DOWN_WHEN.
    b->pb_rule_level = 2;
    EXPECT_EQ(cm_block_paid_down_with_bal(deal.cmop, nullptr, b, 0), 0);
    // With a formula present the block can count as paid down again. The result is 1 when the last
    // argument is 0, but 0 when it is 1.
    b->pb_paid_down_when_exprp = (EXPR)&formula;
    EXPECT_EQ(cm_block_paid_down_with_bal(deal.cmop, nullptr, b, 0), 1);
    EXPECT_EQ(cm_block_paid_down_with_bal(deal.cmop, nullptr, b, 1), 0);
    b->pb_paid_down_when_exprp = nullptr;
    // Without a formula, rule level 3 gives 0 just as level 2 did, although the prepared answer is
    // still 2.
    b->pb_rule_level = 3;
    EXPECT_EQ(cm_block_paid_down_with_bal(deal.cmop, nullptr, b, 0), 0);
}

TEST(PaidDown, NotionalWithTwoTranchesThatDisagree)
{
    testsupport::PaidDownAnswers answers;
    TreeDeal deal;
    CLASS *root = deal.cls("ROOT");
    BLOCK *b1 = deal.block(root), *b2 = deal.block(root), *n = deal.block(root);
    testsupport::set_block_paid_down(b1, 1);
    testsupport::set_block_paid_down(b2, 2);
    // The list holds tranche numbers and ends with -1. The single reference below is set to -1 as
    // well, so that only the list names tranches.
    int32_t refs[] = {b1->pb_trp->t_trancheno, b2->pb_trp->t_trancheno, -1};
    n->pb_notional_kind = 2;
    n->pb_notional_ref = -1;
    n->pb_notional_refs = refs;
    EXPECT_EQ(cm_block_paid_down_with_bal(deal.cmop, nullptr, n, 0), 0);
    // Now both entries name the tranche of b1, so the answers agree and its 1 is returned. Before
    // this, the answers 1 and 2 differed, and the result was 0.
    refs[1] = refs[0];
    EXPECT_EQ(cm_block_paid_down_with_bal(deal.cmop, nullptr, n, 0), 1);
    // refs is a local array, so the block must let go of it before the deal is destroyed.
    n->pb_notional_refs = nullptr;
}

// Two blocks notional with each other: the reader does not check for it;
// the query stops with a message instead of recursing without end.
TEST(PaidDown, CircularNotionalWithStops)
{
    TreeDeal deal;
    CLASS *root = deal.cls("ROOT");
    BLOCK *a = deal.block(root), *b = deal.block(root);
    // With this kind the reference is a block number, unlike the tranche numbers in the test
    // above. Each block names the other, which closes the circle after two steps.
    a->pb_notional_kind = b->pb_notional_kind = 3;
    a->pb_notional_ref = b->pb_blockno;
    b->pb_notional_ref = a->pb_blockno;
    EXPECT_NE(deal.trapped([&] { cm_block_paid_down_with_bal(deal.cmop, nullptr, a, 0); }), 0);
    EXPECT_NE(deal.msg().find("circular chain of NOTIONAL WITH references"), std::string::npos) << deal.msg();
}

TEST(PaidDown, NoWritedownFlagsOnlyInWholeLoanDeals)
{
    for (bool whole_loan : {true, false}) {
        SCOPED_TRACE(whole_loan);
        ClassTreeDeal deal(0, whole_loan);
        CLASS *root = deal.cls("ROOT");
        BLOCK *b = deal.block(root);
        b->pb_no_writedown = 1;
        // The start value 2 differs from the 1 that a whole loan deal ends with, so a deal that is
        // left alone can be told from one that was refreshed.
        deal.cmop->cmo_no_writedown_flags = 2;
        cm_refresh_t_no_writedown(deal.cmop);
        // In a whole loan deal the flag of the block reaches its tranche and the deal field
        // becomes 1. In any other deal the tranche stays at 0 although its block is flagged, and
        // the field keeps its 2.
        EXPECT_EQ(b->pb_trp->t_no_writedown, whole_loan ? 1 : 0);
        EXPECT_EQ(deal.cmop->cmo_no_writedown_flags, whole_loan ? 1 : 2);
    }
}

TEST(PaidDown, ClassOfTranche)
{
    TreeDeal deal;
    CLASS *root = deal.cls("ROOT");
    CLASS *a = deal.cls("A", 0, root);
    BLOCK *b = deal.block(a);
    EXPECT_EQ(cm_get_class_of_tranche(deal.cmop, b->pb_trp, 0), a);
    // The class is found through the block of the tranche. Once that block has no class the answer
    // is null and not a fatal stop, so callers must be ready for it.
    b->pb_classp = nullptr;
    EXPECT_EQ(cm_get_class_of_tranche(deal.cmop, b->pb_trp, 0), nullptr);
}

} // namespace
