// The graded checks of the class tree validation, one row per check: PIK,
// CALC_WDBALINT, PAY_INT_ON_NONPAY_BALRED blocks, SUPPORT_CLASSES that
// belong to the parent, SUPER_SUPPORT_BALANCE, XRS_PO subclasses, combined
// classes against their combining classes, and super-senior tranches.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/lang/cmodeal_forms.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/groups/cmogrouptree.h"
#include "sys/commutil_mem.h"
#include "support/class_tree_deal.h"

using testsupport::ClassTreeDeal;

namespace {

// A deal with a fixed settlement date. The level goes straight to the base class.
struct TreeDeal : ClassTreeDeal {
    explicit TreeDeal(int level) : ClassTreeDeal(level) { cmop->cmo_deal_settle_date = 20200115; }
    // A fatal stop inside the validation comes back as a nonzero value with its text in msg(). A
    // graded message leaves the result at 0 and is found in messages instead.
    int validate() { return trapped([&] { cm_validate_class_tree(cmop); }); }
    // ROOT (SUBORD) over A and B, one block each.
    std::tuple<CLASS *, CLASS *, CLASS *> root_over_a_and_b()
    {
        CLASS *root = cls("ROOT", WDT_SUBORD);
        CLASS *a = cls("A", 0, root);
        CLASS *b = cls("B", 0, root);
        // The order of these two calls gives the tranche names that the messages quote: T1 is the
        // block of A, T2 the block of B.
        block(a);
        block(b);
        return {root, a, b};
    }
};

// Values stored in class_shortfalls_earn_int. In the rows below, EARN_AS_BALANCE under K_INTEREST
// is what makes a class a pik class.
enum { EARN_TRUE = 1, EARN_FALSE = 2, EARN_AS_BALANCE = 4 };
// Indexes into class_shortfalls_earn_int, one for each kind of shortfall used here.
enum { K_INTEREST = 1, K_PRINCIPAL_LOSS = 2 };

// One case of the table. setup changes a fresh deal whose classes and blocks exist but on which
// finish() has not yet run. messages is the complete expected list in order, so an empty list
// means that the validation must stay quiet.
struct Row {
    const char *what;
    std::function<void(TreeDeal &, CLASS *root, CLASS *a, CLASS *b)> setup;
    std::vector<std::string> messages;
};

TEST(ClassTreeChecks, GradedMessagesTable)
{
    const Row rows[] = {
        {"a pik class over a subclass that is not",
         [](TreeDeal &, CLASS *root, CLASS *a, CLASS *) {
             // ROOT and A are pik and B keeps its default, so the message has to name B and not A.
             root->class_shortfalls_earn_int[K_INTEREST] = EARN_AS_BALANCE;
             a->class_shortfalls_earn_int[K_INTEREST] = EARN_AS_BALANCE;
         },
         {"Class ROOT is pik class but its subclass B is not"}},
        {"all subclasses pik under a class that is not",
         [](TreeDeal &, CLASS *, CLASS *a, CLASS *b) {
             // The reverse of the row above: both subclasses are pik and ROOT keeps its default,
             // so there is one message, about ROOT.
             a->class_shortfalls_earn_int[K_INTEREST] = EARN_AS_BALANCE;
             b->class_shortfalls_earn_int[K_INTEREST] = EARN_AS_BALANCE;
         },
         {"Class ROOT is not pik class but all its subclasses are pik"}},
        {"CALC_WDBALINT with PRINCIPAL_LOSS earning interest",
         [](TreeDeal &, CLASS *, CLASS *a, CLASS *) {
             // The message needs both settings on the same class; B has neither and is not
             // mentioned.
             a->class_calc_wdbalint = 1;
             a->class_shortfalls_earn_int[K_PRINCIPAL_LOSS] = EARN_TRUE;
         },
         {"Class A has CALC_WDBALINT and SHORTFALL_EARN_INT PRINCIPAL_LOSS TRUE"}},
        {"PAY_INT_ON_NONPAY_BALRED outside a RULES writedown",
         [](TreeDeal &, CLASS *, CLASS *a, CLASS *) { a->class_vblkp[0]->pb_nonpay_balred_mode = 2; },
         {"Block (\"T1\") with PAY_INT_ON_BALANCE_REDUCTION must belong to class with WRITEDOWN_BAL RULES"}},
        {"PAY_INT_ON_NONPAY_BALRED under a RULES root",
         [](TreeDeal &, CLASS *root, CLASS *a, CLASS *) {
             // The block is set as in the row above and A is still created with writedown type 0.
             // Only the type of ROOT differs, so RULES on the root is enough to silence the
             // message.
             root->class_writedown_type = WDT_RULES;
             a->class_vblkp[0]->pb_nonpay_balred_mode = 2;
         },
         {}},
        {"siblings with the same SUPPORT_CLASSES under a pro-rata parent",
         [](TreeDeal &t, CLASS *root, CLASS *a, CLASS *b) {
             // Both lists are {B}, so B even names itself. The comparison is between the lists of
             // the siblings, and each sibling gets its own message.
             root->class_writedown_type = WDT_PRORATA;
             t.support_classes(a, {b});
             t.support_classes(b, {b});
         },
         {"Class A and its siblings have identical SUPPORT_CLASSES.  Move SUPPORT_CLASSES to parent class.",
          "Class B and its siblings have identical SUPPORT_CLASSES.  Move SUPPORT_CLASSES to parent class."}},
        {"two subclasses with SUPER_SUPPORT_BALANCE under a subordinating parent",
         [](TreeDeal &, CLASS *, CLASS *a, CLASS *b) {
             // Validation runs after this lambda has returned, so the address used as an
             // expression must outlive it; a local int that is not static would be gone by then.
             static int formula;
             a->class_super_support_bal_expr = (EXPR)&formula;
             b->class_super_support_bal_expr = (EXPR)&formula;
         },
         {"Class ROOT has multiple subclasses with SUPER_SUPPORT_BALANCE and must be WRITEDOWN_BAL PRORATA"}},
        {"an XRS_PO root over a subclass without WRITEDOWN_LIMIT",
         [](TreeDeal &, CLASS *root, CLASS *a, CLASS *b) {
             // ROOT and B each get a writedown limit and both blocks are PO strips. A is the only
             // class left without a limit, so it is the only one reported.
             root->class_writedown_limit = WDL_OPTIMAL;
             a->class_vblkp[0]->pb_xrs_type = XRS_TYPE_PO_STRIP;
             b->class_writedown_limit = WDL_BALANCE;
             b->class_vblkp[0]->pb_xrs_type = XRS_TYPE_PO_STRIP;
         },
         {"XRS_PO class ROOT has subclass A which does not qualify as XRS_PO  because of missing WRITEDOWN_LIMIT "
          "declaration"}},
        {"a super-senior block whose class has no senior support",
         [](TreeDeal &, CLASS *, CLASS *a, CLASS *) {
             // The block of A is super-senior and senior and has a balance, while the block of B
             // is not flagged senior. Nothing below A counts as senior support.
             BLOCK *blk = a->class_vblkp[0];
             blk->pb_spr = blk->pb_senior = 1;
             blk->pb_balance = 100.0;
         },
         {"Tranche T1 has SUPER SENIOR designation, but is not supported by any SENIOR tranches"}},
        {"a super-senior block with a SENIOR block next in the subordination",
         [](TreeDeal &, CLASS *, CLASS *a, CLASS *b) {
             BLOCK *blk = a->class_vblkp[0];
             blk->pb_spr = blk->pb_senior = 1;
             blk->pb_balance = 100.0;
             // This one flag is the whole difference from the row above: with a senior block in B,
             // the next class in the subordination, T1 is supported and nothing is reported.
             b->class_vblkp[0]->pb_senior = 1;
         },
         {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Each row gets its own deal, so neither settings nor messages carry over from one row to
        // the next.
        TreeDeal deal(20);
        auto [root, a, b] = deal.root_over_a_and_b();
        r.setup(deal, root, a, b);
        deal.finish();
        deal.collect();
        // These checks report and go on. The validation must return 0 even in the rows that expect
        // a message; a fatal stop would fail here before the messages are compared.
        ASSERT_EQ(deal.validate(), 0) << deal.msg();
        EXPECT_EQ(deal.messages, r.messages);
        // The SUPER_SUPPORT_BALANCE row points these at a static int that the deal does not own.
        // They are cleared before the deal is destroyed at the end of the pass; in the other rows
        // they are simply set to null.
        a->class_super_support_bal_expr = b->class_super_support_bal_expr = nullptr;
    }
}

TEST(ClassTreeChecks, PikClassesMarkTheDeal)
{
    TreeDeal deal(0);
    CLASS *root = deal.cls("ROOT", WDT_SUBORD);
    CLASS *a = deal.cls("A", 0, root);
    deal.block(a);
    // A is the only subclass and ROOT keeps its default, so one pik class anywhere in the tree is
    // enough to set cmo_has_pik on the deal; the root need not be pik itself.
    a->class_shortfalls_earn_int[K_INTEREST] = EARN_AS_BALANCE;
    deal.finish();
    ASSERT_EQ(deal.validate(), 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_has_pik, 1);
}

// A super-senior EXCHANGE tranche: the first exchange record that lists it
// among its exchange tranches (before "=") decides; an original tranche of
// that record (after "=") flagged SPR means the designation is inherited,
// and nothing is reported. A record that has the tranche only among its
// originals decides nothing. T1 (class A) is the super-senior exchange
// tranche, T2 (class B) is flagged SPR; B gives A no senior support.
TEST(ClassTreeChecks, SuperSeniorExchangeTrancheAndItsExchange)
{
    const struct {
        const char *what;
        int given, received; // tranche numbers before and after "="
        bool reported;
    } rows[] = {
        {"T1 = T2 with T2 SPR", 1, 2, false},
        {"T2 = T1 with T2 SPR", 2, 1, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        TreeDeal deal(20);
        auto [root, a, b] = deal.root_over_a_and_b();
        (void)root;
        BLOCK *blk = a->class_vblkp[0];
        // The same state that the table above reports for T1, so any silence here must come from
        // the exchange record.
        blk->pb_spr = blk->pb_senior = 1;
        blk->pb_balance = 100.0;
        blk->pb_trp->t_kind = TRANCHE_KIND_EXCHANGE;
        // T2 gets the SPR flag but not the senior flag. It can pass its designation on through the
        // exchange, yet it does not count as a senior tranche supporting T1.
        b->class_vblkp[0]->pb_spr = 1;
        EXCHANGE eg;
        // The record lives on the stack, so every field that is not set below must be zeroed
        // first.
        memset(&eg, 0, sizeof eg);
        eg.eg_type = EXCHANGE_TYPE_EXCHANGE;
        // One tranche on each side. Row one has T1 before the sign and T2 after it, so T1 inherits
        // the designation; row two swaps them, and T1 is reported.
        eg.eg_ngiven = eg.eg_nreceived = 1;
        eg.eg_given[0] = r.given;
        eg.eg_received[0] = r.received;
        deal.cmop->cmo_exchanges = &eg;
        deal.finish();
        deal.collect();
        // The result is kept in rc so that the pointer to the stack record is taken out of the
        // deal first. ASSERT_EQ leaves the test on failure and would skip the reset if it came
        // earlier.
        const int rc = deal.validate();
        deal.cmop->cmo_exchanges = nullptr; // the stack record is not the deal's
        ASSERT_EQ(rc, 0) << deal.msg();
        EXPECT_EQ(deal.messages,
                  r.reported ? std::vector<std::string>{"Tranche T1 has SUPER SENIOR designation, but is not supported by "
                                                        "any SENIOR tranches"}
                             : std::vector<std::string>{});
    }
}

TEST(ClassTreeChecks, CombinedClassAgainstItsCombiningClasses)
{
    for (bool explicit_value : {true, false}) {
        SCOPED_TRACE(explicit_value);
        TreeDeal deal(20);
        auto [root, a, b] = deal.root_over_a_and_b();
        // X has no parent and so heads a second tree, with Y as its only leaf. It combines A and
        // B, which stay in the tree of ROOT.
        CLASS *x = deal.cls("X");
        CLASS *y = deal.cls("Y", 0, x);
        deal.block(y);
        deal.combine(x, 1, {a, b}); // MACR
        // A and B are given the same value, so the combining classes agree on FALSE and X, with
        // TRUE, differs from both.
        a->class_shortfalls_earn_int[K_INTEREST] = b->class_shortfalls_earn_int[K_INTEREST] = EARN_FALSE;
        x->class_shortfalls_earn_int[K_INTEREST] = EARN_TRUE;
        // Selects only the wording. The mismatch is reported in both passes, as Explicit when this
        // is 1 and as Default when it is 0.
        x->class_earn_int_given[K_INTEREST] = explicit_value;
        deal.finish();
        deal.collect();
        ASSERT_EQ(deal.validate(), 0) << deal.msg();
        // The count is asserted first because the next check indexes messages[0], which would be
        // out of range on an empty list.
        ASSERT_EQ(deal.messages.size(), 1u);
        EXPECT_EQ(deal.messages[0], std::string("Class X SHORTFALL_EARN_INT INTEREST value (") +
                                        (explicit_value ? "Explicit" : "Default") +
                                        "=TRUE) is different than value (FALSE) for its COMBINE_CLASSES MACR");
    }
}

TEST(ClassTreeChecks, SupportClassesEqualToTheJuniorChainAreDropped)
{
    // ROOT (SUBORD) over A, B, C with the junior chain A -> B -> C: A's
    // SUPPORT_CLASSES B, C (or C, B) say nothing the chain does not.
    for (bool backwards : {false, true}) {
        SCOPED_TRACE(backwards);
        TreeDeal deal(20);
        CLASS *root = deal.cls("ROOT", WDT_SUBORD);
        CLASS *a = deal.cls("A", 0, root), *b = deal.cls("B", 0, root), *c = deal.cls("C", 0, root);
        for (CLASS *k : {a, b, c}) deal.block(k);
        deal.finish();
        a->class_next_junior = b;
        b->class_next_junior = c;
        c->class_next_junior = nullptr;
        // The list is allocated from the deal's own cmo_sys and not taken from the stack, because
        // the validation is expected to drop it from the class.
        auto **list = (CLASS **)norvasys_sizemalloc_exact(2 * sizeof(CLASS *), &deal.cmop->cmo_sys, nullptr);
        // The two passes give {B, C} and {C, B}. Both must be found equal to the chain below A, so
        // the order of the list does not count.
        list[0] = backwards ? c : b;
        list[1] = backwards ? b : c;
        // Pointer, count and flag describe one list and are set together. The validation must
        // clear all three together too, as the last three checks require.
        a->class_vsupport_classp = list;
        a->class_nsupport_class = 2;
        a->class_support_flags |= CLASS_SUPPORT_CLASSES;
        deal.collect();
        ASSERT_EQ(deal.validate(), 0) << deal.msg();
        EXPECT_EQ(deal.messages, (std::vector<std::string>{"Class A has unnecessary SUPPORT_CLASSES declaration"}));
        EXPECT_EQ(a->class_vsupport_classp, nullptr);
        EXPECT_EQ(a->class_nsupport_class, 0);
        EXPECT_EQ(a->class_support_flags & CLASS_SUPPORT_CLASSES, 0);
    }
}

TEST(ClassTreeChecks, RootlistBlockInAnUnrelatedGroup)
{
    // ROOTLIST: the first subclass stands for group 1, the second for group
    // 2; a block of the first in group 2 lies neither in nor above group 1.
    TreeDeal deal(20);
    CLASS *root = deal.cls("ROOT", WDT_SUBORD);
    root->class_distrib_class = 4;
    CLASS *s1 = deal.cls("S1", 0, root), *s2 = deal.cls("S2", 0, root);
    // L1 lies under S1, which stands for group 1, but its block is in group 2. The block of L2 is
    // also in group 2, which fits S2, so only T1 may be reported.
    deal.block(deal.cls("L1", 0, s1), 5.0, 2);
    deal.block(deal.cls("L2", 0, s2), 5.0, 2);
    // Groups 1 and 2 both hang directly under group 0. They are siblings, so neither contains the
    // other.
    for (int g : {1, 2}) {
        deal.group(g)->group_is_ground = 2;
        deal.subgroup(0, g);
    }
    deal.cmop->cmo_root_groupp = deal.group(0);
    deal.finish();
    // The map is built from the finished group links and before the validation, whose messages
    // judge how groups are related.
    cm_build_group_association_map(deal.cmop);
    deal.collect();
    ASSERT_EQ(deal.validate(), 0) << deal.msg();
    // The same block is reported twice, once by tranche name under S1 and once by block number
    // under ROOT. Both messages give group 1 as the group of the tree.
    EXPECT_EQ(deal.messages,
              (std::vector<std::string>{
                  "Block \"T1\" (group 2) is attached to ROOTLIST tree under \"S1\" (group 1). These groups are unrelated.",
                  "Block 1 (group 2) is attached to ROOTLIST tree under \"ROOT\" (group 1). These groups are unrelated."}));
}

} // namespace
