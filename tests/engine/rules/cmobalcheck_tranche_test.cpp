// The balance pass of a read deal: the COUPONCAP definition a tranche's
// blocks share, blocks notional with a group against the group's original
// balance (by the deal's age), and the single-tranches-only list.
#include <gtest/gtest.h>

#include "engine/collat/cmocollat.h"
#include "engine/records/cmotolerance.h"

#include <cstring>
#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/rules/cmobalcheck.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/records_deal.h"

namespace {

// Tranche A holds blocks 0 and 1 and tranche B holds block 2, in the order nth_block counts them.
// The tests in this file rely on that layout: a comparison within a tranche uses blocks 0 and 1,
// and a tranche with a single block is B.
const char *const kTwoBlocks = "! TRANCHE \"A\" SEQ\n"
                               " Block $ 100 at 5 Delay 24 Dated 20200101 Next 20200225\n"
                               " Block $ 200 at 5\n"
                               "! TRANCHE \"B\" SEQ\n"
                               " Block $ 300 at 6\n";

/* Block n of the deal's tranches in order (the tranches' block lists). */
BLOCK *nth_block(CMO *cmop, int n)
{
    // n runs down across the tranches, not within each one: for n = 2 the two entries of A use up
    // 2 and 1, and the first entry of B is returned. An entry may carry its block pointer or only
    // a number into cmo_vblocks, so the pointer is tried first. Past the last block the result is
    // null.
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next)
            if (n-- == 0) return ep->trblk_blkp ? ep->trblk_blkp : cmop->cmo_vblocks[ep->trblk_blockno];
    return nullptr;
}

/* Makes group g with the original balance; false when the set-up raised. */
bool group_with_origbal(testsupport::RecordsDeal &d, int g, double origbal)
{
    GROUP *gp = nullptr;
    // trapped() gives nonzero when the call raised, and gp then keeps its null. Both are tested,
    // so the balance is written only to a group that exists.
    if (d.deal.trapped([&] { gp = cm_setup_group(d.cmop, g); }) != 0 || !gp) return false;
    gp->group_origbal = origbal;
    return true;
}

// Each case puts its texts straight into the loaded blocks and runs the pass. A tranche is marked
// when the first block's text is matched by all its other blocks, and a tranche of one block with
// a text is marked by itself.
TEST(BalancePass, TrancheMarkedWhenAllBlocksShareOneCouponCap)
{
    // Writable arrays, because the block field is a plain char pointer. cap1 differs from cap2
    // only in blanks, while cap3 differs in the number itself.
    char cap1[] = "COLL_NETRATE  -  0.5 ";
    char cap2[] = "COLL_NETRATE - 0.5";
    char cap3[] = "COLL_NETRATE - 0.25";
    struct Case {
        char *a, *b, *other;
        bool mark_a, mark_b;
    } const cases[] = {
        {nullptr, nullptr, nullptr, false, false},
        {cap1, cap2, nullptr, true, false}, // equal up to repeated and trailing blanks
        {cap1, cap3, nullptr, false, false},
        {cap1, nullptr, nullptr, false, false},
        {nullptr, cap1, nullptr, false, false}, // only the first block can be the candidate
        {nullptr, nullptr, cap3, false, true},  // one block with a COUPONCAP text
    };
    for (const Case &c : cases) {
        // A fresh deal for each case, since the marks and the deal's flag stay in the records
        // after a pass.
        testsupport::RecordsDeal d(0);
        ASSERT_EQ(d.load(kTwoBlocks), 0) << d.msg();
        BLOCK *a1 = nth_block(d.cmop, 0), *a2 = nth_block(d.cmop, 1), *b1 = nth_block(d.cmop, 2);
        ASSERT_TRUE(a1 && a2 && b1);
        a1->pb_couponcap_exprp = c.a;
        a2->pb_couponcap_exprp = c.b;
        b1->pb_couponcap_exprp = c.other;
        ASSERT_EQ(d.deal.trapped([&] { cm_validate_orig_bals(d.cmop); }), 0) << d.msg();
        TRANCHE *ta = a1->pb_trp, *tb = b1->pb_trp;
        ASSERT_TRUE(ta && tb && ta != tb);
        EXPECT_EQ(ta->t_couponcap_mark != 0, c.mark_a) << (c.a ? c.a : "-") << " / " << (c.b ? c.b : "-");
        EXPECT_EQ(tb->t_couponcap_mark != 0, c.mark_b);
        // The deal's flag sums up the tranches: one marked tranche is enough to set it.
        EXPECT_EQ(d.cmop->cmo_has_couponcap_tranche != 0, c.mark_a || c.mark_b);
        // Different kinds (an amount beside a rate) or a stage break the share.
        if (c.mark_a) {
            // The first pass left the mark set, so it is cleared by hand. A 0 after the second
            // pass then shows that the pass did not mark the tranche again. The texts still match
            // here, so the amount on the second block is the only difference.
            ta->t_couponcap_mark = 0;
            a2->pb_couponcap_amount = 1;
            ASSERT_EQ(d.deal.trapped([&] { cm_validate_orig_bals(d.cmop); }), 0) << d.msg();
            EXPECT_EQ(ta->t_couponcap_mark, 0);
        }
        // The texts are arrays on the test's stack, not memory of the deal, so they are detached
        // before the deal goes out of scope.
        a1->pb_couponcap_exprp = a2->pb_couponcap_exprp = b1->pb_couponcap_exprp = nullptr;
    }
}

// A per-period day-count rule of fewer than two methods (no reader makes
// one) is refused with the block's name when the COUPONCAP definitions of a
// tranche's blocks are compared; two methods compare as usual.
TEST(BalancePass, CouponCapDayCountVectorOfOneMethodIsRefused)
{
    // Both blocks get the same text, so the texts cannot tell them apart and the day-count rules
    // have to be compared.
    char cap[] = "COLL_NETRATE - 0.5";
    struct Case {
        int nmethods;
        bool on_cap_rule; // the COUPONCAP rule of the second block, else the first block's rule
        bool refused;
    } const cases[] = {{1, false, true}, {1, true, true}, {2, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nmethods);
        testsupport::RecordsDeal d(0);
        ASSERT_EQ(d.load(kTwoBlocks), 0) << d.msg();
        BLOCK *a1 = nth_block(d.cmop, 0), *a2 = nth_block(d.cmop, 1);
        ASSERT_TRUE(a1 && a2);
        a1->pb_couponcap_exprp = a2->pb_couponcap_exprp = cap;
        int methods[2] = {1, 1};
        DAYCOUNT rule{};
        rule.daycount_method = DAYCOUNT_VECTOR;
        // daycount_nvect is one less than the number of methods: one method is stored as 0, two as
        // 1. The array has room for two in either case.
        rule.daycount_nvect = c.nmethods - 1;
        rule.daycount_vmethods = methods;
        // Taking the address of the field lets one piece of code plant and restore the rule,
        // whichever of the two places the case selects.
        DAYCOUNT **slot = c.on_cap_rule ? &a2->pb_couponcap_daycountp : &a1->pb_cur_daycountp;
        DAYCOUNT *saved = *slot;
        *slot = &rule;
        // The result is kept and checked later, because the rule is a local variable and must be
        // out of the block again whether the pass raised or returned.
        const int jump = d.deal.trapped([&] { cm_validate_orig_bals(d.cmop); });
        *slot = saved;
        a1->pb_couponcap_exprp = a2->pb_couponcap_exprp = nullptr;
        if (c.refused) {
            EXPECT_NE(jump, 0);
            EXPECT_NE(d.msg().find("has a DAYCOUNT VECTOR of fewer than two methods"), std::string::npos) << d.msg();
        } else {
            EXPECT_EQ(jump, 0) << d.msg();
        }
    }
}

TEST(BalancePass, GroupNotionalBlocksAreCheckedByTheDealsAge)
{
    // Without a control line, in the old record form: a deal settled after
    // 19980430 is checked from level 10, an older one only at level 999.
    struct {
        // The rows stand on both sides of each limit: 19980430 itself still counts as old, and
        // level 9 is one short of what the newer deal needs.
        int64_t settle;
        int level;
        bool reported;
    } const cases[] = {
        {19980501, 10, true}, {19980501, 9, false}, {19980430, 10, false}, {19980430, 999, true}};
    for (const auto &c : cases) {
        testsupport::RecordsDeal d(0);
        ASSERT_EQ(d.load(kTwoBlocks), 0) << d.msg();
        ASSERT_TRUE(group_with_origbal(d, 1, 1500.0)) << d.msg();
        BLOCK *bp = nth_block(d.cmop, 2);
        // The kind carries the group number on top of 7, so 8 means group 1 and a plain 7 means
        // group 0, as the control line test below uses it.
        bp->pb_notional_kind = 7 + 1; // NOTIONAL WITH GROUP 1
        // The amount compared with the group is balance times fraction, 2000 x 0.75 = 1500, so the
        // balance alone would not match.
        bp->pb_orig_notional_bal = 2000.0;
        bp->pb_notional_frac = 0.75; // 1500: equal
        d.cmop->cmo_deal_mode = 0;
        d.cmop->cmo_deal_settle_date = c.settle;
        d.cmop->cmo_cdi_ctrlno = 0; // the test deal's control line is taken away
        d.deal.set_level(c.level);
        // From here on reports are gathered in messages and the pass returns normally, which is
        // why trapped() is expected to give 0 even in the rows that report.
        d.deal.collect();
        ASSERT_EQ(d.deal.trapped([&] { cm_validate_orig_bals(d.cmop); }), 0) << d.msg();
        // The streamed messages[0] is evaluated only if the expectation fails, that is when there
        // is at least one message, so an empty list is not indexed.
        EXPECT_TRUE(d.deal.messages.empty()) << d.deal.messages[0];
        bp->pb_notional_frac = 0.5; // 1000 against 1500
        ASSERT_EQ(d.deal.trapped([&] { cm_validate_orig_bals(d.cmop); }), 0) << d.msg();
        if (!c.reported) {
            EXPECT_TRUE(d.deal.messages.empty()) << c.settle << " at " << c.level << ": " << d.deal.messages[0];
        } else {
            // The equal balances before this left no message, so the single one comes from the
            // fraction of 0.5.
            ASSERT_EQ(d.deal.messages.size(), 1u) << c.settle << " at " << c.level;
            EXPECT_NE(d.deal.messages[0].find("Block \"B\" has original notional balance 1000.00 not equal to the "
                                              "corresponding group 1 balance 1500.00"),
                      std::string::npos)
                << d.deal.messages[0];
        }
        // A deal read up to an update file is not checked.
        d.deal.messages.clear();
        // The mismatch of 1000 against 1500 is still in place. Only the mode changes, so the
        // silence that follows is due to the mode.
        d.cmop->cmo_deal_mode = 1;
        ASSERT_EQ(d.deal.trapped([&] { cm_validate_orig_bals(d.cmop); }), 0) << d.msg();
        EXPECT_TRUE(d.deal.messages.empty());
        bp->pb_notional_kind = 0;
    }
}

TEST(BalancePass, GroupNotionalCutOffOfAControlLine)
{
    // The two dates are the last one that is exempt and the first one that is checked. The balance
    // of 1000 x 1.0 against 1500 is wrong for both.
    for (int64_t created : {20050916LL, 20050917LL}) {
        testsupport::RecordsDeal d(0);
        ASSERT_EQ(d.load(kTwoBlocks), 0) << d.msg();
        ASSERT_TRUE(group_with_origbal(d, 0, 1500.0)) << d.msg();
        BLOCK *bp = nth_block(d.cmop, 2);
        bp->pb_notional_kind = 7;
        bp->pb_orig_notional_bal = 1000.0;
        bp->pb_notional_frac = 1.0;
        d.cmop->cmo_deal_mode = 5;
        // This lies after the 19980430 limit of the settlement date. If it decided, the deal
        // created on 20050916 would be reported too.
        d.cmop->cmo_deal_settle_date = 20100101; // the control line's date decides
        // A control number other than 0 makes the deal one with a control line; the tests that
        // want the settlement date to count set it to 0.
        d.cmop->cmo_cdi_ctrlno = 12345;
        d.cmop->cmo_cdi_created_date = created;
        d.deal.set_level(10);
        d.deal.collect();
        ASSERT_EQ(d.deal.trapped([&] { cm_validate_orig_bals(d.cmop); }), 0) << d.msg();
        EXPECT_EQ(d.deal.messages.size(), created > 20050916 ? 1u : 0u) << created;
        bp->pb_notional_kind = 0;
    }
}

TEST(BalancePass, SingleTranchesOnlyListNamesTranchesOfTheDeal)
{
    // The bad list has an unknown name between two good ones and mixes separators with and without
    // a blank. The names must be split and trimmed correctly for C alone to be reported, and the
    // message quotes the list as it was written.
    char star[] = "*", good[] = "A, B", bad[] = "A, C,B";
    struct {
        char *list;
        bool reported;
    } const cases[] = {{star, false}, {good, false}, {bad, true}};
    for (const auto &c : cases) {
        testsupport::RecordsDeal d(0);
        ASSERT_EQ(d.load(kTwoBlocks), 0) << d.msg();
        d.cmop->cmo_single_tranche_only = c.list;
        d.deal.set_level(1);
        d.deal.collect();
        ASSERT_EQ(d.deal.trapped([&] { cm_validate_orig_bals(d.cmop); }), 0) << d.msg();
        if (c.reported) {
            // Exactly one message: A and B around the unknown name are found, and the search goes
            // on past C without a second report.
            ASSERT_EQ(d.deal.messages.size(), 1u);
            EXPECT_NE(d.deal.messages[0].find("Tranche \"C\" in single tranches only list \"A, C,B\" does not exist in "
                                              "the deal"),
                      std::string::npos)
                << d.deal.messages[0];
            EXPECT_EQ(d.deal.levels[0], 1);
        } else {
            EXPECT_TRUE(d.deal.messages.empty()) << c.list;
        }
        // The list is a local array, so the deal must not keep the pointer.
        d.cmop->cmo_single_tranche_only = nullptr;
    }
}

TEST(BalancePass, ExplicitGroupOfCreditSupportBasisAndRootListDeals)
{
    // SEVERAL_BASIS is the plain reported case: a block with principal, no group of its own and
    // none in its classes, in a deal with two basis groups. BLOCK_GROUP, CLASS_GROUP, CROSSED,
    // BASIS_FORMULA and NO_PRINCIPAL each change one thing that lifts the demand. ROOT_LIST and
    // PLAIN_ROOT have one basis group and differ only in the root's distribution.
    enum Setup { SEVERAL_BASIS, BLOCK_GROUP, CLASS_GROUP, ROOT_LIST, PLAIN_ROOT, CROSSED, BASIS_FORMULA, NO_PRINCIPAL };
    struct {
        Setup setup;
        int64_t settle;
        int level;
        bool reported;
    } const cases[] = {
        {SEVERAL_BASIS, 20200101, 12, true}, {BLOCK_GROUP, 20200101, 12, false}, {CLASS_GROUP, 20200101, 12, false},
        {ROOT_LIST, 20200101, 12, true},     {PLAIN_ROOT, 20200101, 12, false},  {CROSSED, 20200101, 12, false},
        {BASIS_FORMULA, 20200101, 12, false}, {NO_PRINCIPAL, 20200101, 12, false},
        // An old deal (settled on the cut-off) is checked only from level 20.
        {SEVERAL_BASIS, 19980430, 12, false}, {SEVERAL_BASIS, 19980430, 20, true},
    };
    for (const auto &c : cases) {
        testsupport::RecordsDeal d(0);
        ASSERT_EQ(d.load(kTwoBlocks), 0) << d.msg();
        // The parents are linked k to top to root, and root has none. The block hangs on k, so a
        // setting on top or root is found only by walking upwards.
        CLASS root{}, top{}, k{};
        k.class_parentp = &top;
        top.class_parentp = &root;
        root.class_distrib_class = c.setup == ROOT_LIST ? 4 : 0;
        BLOCK *bp = nth_block(d.cmop, 0);
        bp->pb_classp = &k;
        // Group 0 counts as no explicit group here, so the pass goes on to look at the classes.
        bp->pb_groupno = c.setup == BLOCK_GROUP ? 1 : 0;
        bp->pb_balance = 100;
        // The balance stays at 100, so it is the flag and not an empty balance that exempts the
        // block.
        if (c.setup == NO_PRINCIPAL) bp->pb_flags |= 0x01;
        if (c.setup == CLASS_GROUP) top.class_support_groupno = 1; // the class above the block's
        if (c.setup == BASIS_FORMULA) root.class_support_flags = CLSF_SUPPORT_BASIS_FORMULA; // the top of the walk
        // With 1 the number of basis groups gives no reason to ask for a group, which leaves the
        // root's distribution to decide.
        d.cmop->cmo_n_support_basis_groups =
            c.setup == ROOT_LIST || c.setup == PLAIN_ROOT ? 1 : 2;
        if (c.setup == CROSSED) d.cmop->cmo_credit_support_basis = CSB_CROSSED;
        d.cmop->cmo_nclasses = 3;
        d.cmop->cmo_deal_settle_date = c.settle;
        d.cmop->cmo_cdi_ctrlno = 0;
        d.deal.set_level(c.level);
        d.deal.collect();
        ASSERT_EQ(d.deal.trapped([&] { cm_validate_orig_bals(d.cmop); }), 0) << d.msg();
        bool found = false;
        // The text is searched for instead of counting messages, so other reports of the pass at
        // these levels do not disturb the result. The block's name between the two parts is left
        // open.
        for (const std::string &m : d.deal.messages)
            if (m.rfind("Explicit group required for block ", 0) == 0 &&
                m.find(" in tranche A because deal is ROOT_LIST or has explicit CREDIT_SUPPORT_BASIS groups.") !=
                    std::string::npos)
                found = true;
        EXPECT_EQ(found, c.reported) << c.setup << " " << c.settle << " at " << c.level;
        bp->pb_classp = nullptr;
    }
}

TEST(BalancePass, ExplicitGroupWalkStopsAtALoopOfClassParents)
{
    testsupport::RecordsDeal d(0);
    ASSERT_EQ(d.load(kTwoBlocks), 0) << d.msg();
    // Each class is the other's parent, so there is no top at which a plain walk would end.
    CLASS a{}, b{};
    a.class_parentp = &b;
    b.class_parentp = &a;
    BLOCK *bp = nth_block(d.cmop, 0);
    bp->pb_classp = &a;
    bp->pb_groupno = 0;
    bp->pb_balance = 100;
    // These settings repeat the reported case of the test before, so that the pass really starts
    // the walk up the parents.
    d.cmop->cmo_n_support_basis_groups = 2;
    d.cmop->cmo_nclasses = 2;
    d.cmop->cmo_deal_settle_date = 20200101;
    d.cmop->cmo_cdi_ctrlno = 0;
    d.deal.set_level(12);
    // Unlike a missing group, which is collected as a message, the loop raises and ends the pass.
    EXPECT_NE(d.deal.trapped([&] { cm_validate_orig_bals(d.cmop); }), 0);
    EXPECT_NE(d.msg().find("its parents form a loop"), std::string::npos) << d.msg();
    bp->pb_classp = nullptr;
}

TEST(BalancePass, ClassCodesOfPseudoTranchesAndLateSymvars)
{
    testsupport::RecordsDeal d(0);
    ASSERT_EQ(d.load(kTwoBlocks), 0) << d.msg();
    TRANCHE *ta = nth_block(d.cmop, 0)->pb_trp;
    const unsigned char kept = ta->t_role;
    struct {
        // The kind given to the tranche, and the role expected after the pass; a role of -1 means
        // the old code must survive.
        int kind;
        int role;
    } const cases[] = {{3, TRANCHE_ROLE_OTHER}, {12, TRANCHE_ROLE_FEE}, {1, -1}, {14, TRANCHE_ROLE_FEE},
                       {101, TRANCHE_ROLE_FEE}, {11, TRANCHE_ROLE_OTHER}};
    for (const auto &c : cases) {
        ta->t_kind = (signed char)c.kind;
        // A marker written before every pass, so that a role left by the previous row cannot be
        // taken for a new one.
        ta->t_role = 77;
        ASSERT_EQ(d.deal.trapped([&] { cm_validate_orig_bals(d.cmop); }), 0) << d.msg();
        EXPECT_EQ(ta->t_role, c.role < 0 ? 77 : c.role) << c.kind; // type 1 keeps its code
    }
    ta->t_kind = 0;
    ta->t_role = kept;
}

TEST(BalancePass, SymvarTrancheFindsAVariableDeclaredAfterIt)
{
    testsupport::RecordsDeal d(0);
    ASSERT_EQ(d.load(kTwoBlocks), 0) << d.msg();
    TRANCHE *tb = nth_block(d.cmop, 2)->pb_trp;
    const signed char kind = tb->t_kind;
    char saved[sizeof tb->t_name];
    memcpy(saved, tb->t_name, sizeof saved);
    tb->t_kind = TRANCHE_KIND_SYMVAR;
    // -1 stands for a slot not found yet, which the pass has to fill in by the tranche's name.
    tb->t_symvar_slot = -1;
    strcpy(tb->t_name, "V3"); // a #var declared after the tranche
    char v0[] = "V0", v3[] = "V3";
    // The empty entries in the middle must be stepped over by the search, and V3 sits at index 3,
    // the slot expected below.
    char *names[] = {v0, nullptr, nullptr, v3};
    char **saved_names = d.cmop->cmo_definevar_names;
    const int saved_n = d.cmop->cmo_n_definevars;
    d.cmop->cmo_definevar_names = names;
    d.cmop->cmo_n_definevars = 4;
    const int rc = d.deal.trapped([&] { cm_validate_orig_bals(d.cmop); });
    // The real table goes back before the assertion, because a failing ASSERT leaves the test at
    // once and the deal would keep a pointer to the local names.
    d.cmop->cmo_definevar_names = saved_names;
    d.cmop->cmo_n_definevars = saved_n;
    ASSERT_EQ(rc, 0) << d.msg();
    EXPECT_EQ(tb->t_symvar_slot, 3);
    strcpy(tb->t_name, "NOPE");
    tb->t_symvar_slot = -1;
    // The deal's own table is in place again and does not hold NOPE, so the slot stays unresolved
    // and the pass raises.
    EXPECT_NE(d.deal.trapped([&] { cm_validate_orig_bals(d.cmop); }), 0);
    EXPECT_EQ(d.msg().rfind("Tranche name NOPE is not a known SYMVAR ", 0), 0u) << d.msg();
    memcpy(tb->t_name, saved, sizeof saved);
    tb->t_kind = kind;
}

TEST(BalancePass, IndependentGroupSetsGoToTheTranchesGroupAssociation)
{
    testsupport::RecordsDeal d(0);
    ASSERT_EQ(d.load(kTwoBlocks), 0) << d.msg();
    // A gets groups 2 and 1 in that order. The list must keep the order of the blocks, not sort
    // the numbers.
    nth_block(d.cmop, 0)->pb_groupno = 2;
    nth_block(d.cmop, 1)->pb_groupno = 1;
    nth_block(d.cmop, 2)->pb_groupno = 2;
    d.cmop->cmo_max_groupno = 3;
    d.cmop->cmo_indep_group_sets = 1;
    ASSERT_EQ(d.deal.trapped([&] { cm_validate_orig_bals(d.cmop); }), 0) << d.msg();
    const TRANCHE *ta = nth_block(d.cmop, 0)->pb_trp, *tb = nth_block(d.cmop, 2)->pb_trp;
    // The counts are asserted first, because the entries are read by index right after.
    ASSERT_EQ(ta->t_n_assoc_groupnos, 2);
    EXPECT_EQ(ta->t_v_assoc_groupnos[0], 2);
    EXPECT_EQ(ta->t_v_assoc_groupnos[1], 1);
    ASSERT_EQ(tb->t_n_assoc_groupnos, 1);
    EXPECT_EQ(tb->t_v_assoc_groupnos[0], 2);
}

TEST(BalancePass, StandardizedOrigCollBalOfAGroupIsCheckedAtLevelTwelve)
{
    // A constant is compared with the collateral section: the group's pool
    // of 2,000 at a principal share of 75 % gives 1,500, a difference equal
    // to the tolerance passes; a value of 0 has nothing to check; a variable
    // that is not a constant is reported first (at level 12, which stops
    // this deal).
    struct {
        int level;
        int kind;
        // constant goes to dv_const_value and declared to dv_decl_value. Only the last row, whose
        // variable is not a constant, uses the declared value.
        double constant, declared, tolerance;
        const char *stop; // nullptr: passes
    } const cases[] = {
        {11, DV_KIND_CONSTANT, 1600, 0, 0, nullptr},
        {12, DV_KIND_CONSTANT, 1501, 0, 1.0, nullptr},
        {12, DV_KIND_CONSTANT, 1500, 0, 0, nullptr},
        {12, DV_KIND_CONSTANT, 1600, 0, 1.0,
         "Value 1600.00 in standardvar ORIG_COLL_BAL for group 2 does not agree with value 1500.00 in collat "
         "section. Difference: 100.00"},
        {12, DV_KIND_CONSTANT, 0, 0, 0, nullptr},
        {12, DV_KIND_STATIC, 0, 1500, 0, "ORIG_COLL_BAL standardized variable ORIG_COLL_BAL_G2 must be declared as constant"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.constant);
        testsupport::RecordsDeal d(0);
        ASSERT_EQ(d.load(kTwoBlocks), 0) << d.msg();
        ASSERT_TRUE(group_with_origbal(d, 2, 1500.0)) << d.msg();
        POOL_INFO pool{}, elsewhere{};
        pool.pi_groupno = 2;
        pool.pi_origbal = 2000.0;
        // The share is a percentage: 2000 x 75 / 100 = 1500, the figure the messages call the
        // collateral section's value.
        pool.pi_pct_princ = 75.0;
        pool.pi_pct_int = 100.0;
        pool.pi_nextp = &elsewhere;
        elsewhere.pi_groupno = 1; // another group's pool
        elsewhere.pi_origbal = 5000.0;
        POOL_INFO *saved_pools = d.cmop->cmo_mpip;
        d.cmop->cmo_mpip = &pool;
        d.cmop->cmo_tolerance_default[TOL_ORIG_COLL_BAL] = c.tolerance;
        DEFINEVAR other{}, mine{};
        other.dv_stdvar_type = STDVAR_ORIG_COLL_BAL;
        other.dv_groupno = 1; // another group's
        other.dv_kind = DV_KIND_CONSTANT;
        other.dv_const_value = 99;
        // The other group's variable comes first in the list, so the check has to match the group
        // number as well as the type to reach mine.
        other.dv_next_stdvar = &mine;
        mine.dv_stdvar_type = STDVAR_ORIG_COLL_BAL;
        mine.dv_groupno = 2;
        mine.dv_kind = (int8_t)c.kind;
        mine.dv_const_value = c.constant;
        char varname[] = "ORIG_COLL_BAL_G2";
        mine.dv_varname = varname;
        mine.dv_varno = 1;               // the deal keeps no #var table here:
        mine.dv_decl_value = c.declared; // the declared value counts
        d.cmop->cmo_first_stdvarp = &other;
        d.deal.set_level(c.level);
        // collect() is not called here, so a report at this level arrives as a raise and its text
        // is read from d.msg().
        const int rc = d.deal.trapped([&] { cm_validate_orig_bals(d.cmop); });
        // The variables and pools are locals, so both lists are taken out of the deal before
        // anything is checked.
        d.cmop->cmo_first_stdvarp = nullptr;
        d.cmop->cmo_mpip = saved_pools;
        if (!c.stop) {
            EXPECT_EQ(rc, 0) << d.msg();
        } else {
            EXPECT_NE(rc, 0);
            // rfind with position 0 matches only at the start, so the message must begin with this
            // text and may go on after it.
            EXPECT_EQ(d.msg().rfind(c.stop, 0), 0u) << d.msg();
        }
    }
}

} // namespace
