// Where a thing stands in the deal's structure: groups inside groups, pools
// in groups, classes below classes, blocks in classes and tranches that
// count in the deal balance, on a small deal built in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/records/classes/cmoi_classdef.h"
#include "engine/records/groups/cmomember.h"
#include "engine/collat/cmocollat.h"
#include "engine/lang/cmopars.h"
#include "engine/records/groups/cmogroup.h"
#include "formula/parseval.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace {

// Groups 0..4 owned by the test and lent to the deal record:
//   1 = ground group of the pools; 2 = {1}; 3 = {2} and 4 reached only
//   through 3's association flags; 4 a ground group listing 1.
struct GroupDeal {
    testsupport::OneRecordDeal d{""};
    GROUP g[5]{};
    GROUP *vg[5]{};
    int16_t m2[1] = {1}, m3[1] = {2}, m4[1] = {1};
    unsigned char assoc3[5] = {0, 0, 0, 0, 2};
    GroupDeal()
    {
        for (int i = 0; i < 5; i++) g[i].group_no = i, vg[i] = &g[i];
        g[1].group_is_ground = 1;
        g[2].group_members = m2, g[2].group_nmembers = 1;
        g[3].group_members = m3, g[3].group_nmembers = 1;
        g[3].group_assoc_map = assoc3;
        g[4].group_members = m4, g[4].group_nmembers = 1, g[4].group_is_ground = 1;
        d.cmop->cmo_vgroupp = vg;
        d.cmop->cmo_max_groupno = 4;
    }
    ~GroupDeal()
    {
        d.cmop->cmo_vgroupp = nullptr;
        d.cmop->cmo_max_groupno = 0;
    }
};

TEST(Membership, GroupsInsideGroups)
{
    GroupDeal t;
    CMO *c = t.d.cmop;
    struct Row {
        int x, y, want;
    } rows[] = {
        {3, 0, 1}, {7, 7, 1},            // group 0 holds all; a group holds itself, neither looked up
        {1, 2, 1}, {1, 3, 1}, {2, 3, 1}, // through the sub-group lists
        {4, 3, 1},                       // only through 3's association flags
        {3, 2, 0}, {2, 1, 0}, {3, 4, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.x) + " in " + std::to_string(r.y));
        int got = -1;
        EXPECT_EQ(t.d.trapped([&] { got = cm_group_is_in_groupX(c, r.x, r.y, 0); }), 0) << t.d.msg();
        EXPECT_EQ(got, r.want);
    }
    EXPECT_NE(t.d.trapped([&] { cm_group_is_in_groupX(c, 9, 2, 0); }), 0);
    EXPECT_EQ(t.d.msg(), "can't find GROUP# 9 ");
    // The tree walk follows sub-group lists only.
    EXPECT_EQ(cm_group_in_group_tree(c, &t.g[1], &t.g[3]), 1);
    EXPECT_EQ(cm_group_in_group_tree(c, &t.g[4], &t.g[3]), 0);
    EXPECT_EQ(cm_group_in_group_tree(c, &t.g[3], &t.g[3]), 1);
}

TEST(Membership, PoolsInGroups)
{
    GroupDeal t;
    CMO *c = t.d.cmop;
    POOL_INFO pool{};
    pool.pi_groupno = 1;
    POOL_INFO other{};
    other.pi_groupno = 2;
    struct Row {
        POOL_INFO *pip;
        int g, want;
    } rows[] = {
        {&pool, 0, 1}, {&pool, 1, 1}, {&pool, 2, 1}, {&pool, 3, 1},
        {&pool, 4, 0},  // a ground group holds only its own pools, though it lists 1
        {&other, 1, 0}, // 1 is a ground group
        {&other, 3, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.pip->pi_groupno) + " in " + std::to_string(r.g));
        int got = -1;
        EXPECT_EQ(t.d.trapped([&] { got = cm_pool_is_in_group_collatper(c, r.pip, r.g, 5); }), 0) << t.d.msg();
        EXPECT_EQ(got, r.want);
    }
}

// The smallest group holding a list of groups, within a start group.
TEST(Membership, SmallestSupergroup)
{
    GroupDeal t;
    CMO *c = t.d.cmop;
    struct Row {
        std::vector<int16_t> list;
        int start, want;
    } rows[] = {
        {{1}, 0, 1}, // a listed group holds itself: the smallest of 1, 2, 3 and 4
        {{1}, 2, 1},
        {{2, 4}, 0, 3}, // 3 lists 2 and reaches 4 through its association flags
        {{2, 4}, 1, 1}, // the start group does not hold them: the start group
        {{2, 3}, 0, 3},
    };
    for (Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "start " << r.start << " first " << r.list[0]);
        int got = -1;
        EXPECT_EQ(t.d.trapped([&] { got = cm_find_smallest_supergroup(c, r.list.data(), (int)r.list.size(), r.start); }), 0)
            << t.d.msg();
        EXPECT_EQ(got, r.want);
    }
    // An empty list is a broken precondition: the fatal raise, not an abort.
    EXPECT_NE(t.d.trapped([&] { cm_find_smallest_supergroup(c, nullptr, 0, 0); }), 0);
    EXPECT_EQ(t.d.msg(), "cm_find_smallest_supergroup: ngroup_list > 0");
}

// The deal's support-basis groups. Without a group credit-support basis the
// list is group 0 and, when asked, each non-zero listed group after it, in
// the next place (a zero in the list leaves no gap). With a group basis a
// listed group inside another listed group goes, and so does group 0 unless
// nothing else went.
TEST(Membership, SupportBasisGroups)
{
    GroupDeal t;
    CMO *c = t.d.cmop;
    struct Row {
        std::vector<int16_t> list;
        int basis, flag;
        std::vector<int16_t> want;
    } rows[] = {
        {{3, 0, 4}, 0, 1, {0, 3, 4}},
        {{0, 0, 2}, 0, 1, {0, 2}},
        {{3, 0, 4}, 0, 0, {0}},
        {{2, 3}, CSB_GROUP, 0, {3}},    // 2 lies in 3
        {{1, 4, 2}, CSB_GROUP, 0, {4, 2}}, // 1 lies in 2 (and in 4)
        {{2, 1}, CSB_GROUP, 0, {2}},
        {{0, 1, 2}, CSB_GROUP, 0, {2}},
        {{0, 2, 4}, CSB_GROUP, 0, {0}},  // nothing else went: group 0 alone
    };
    for (Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "basis " << r.basis << " flag " << r.flag << " list of " << r.list.size());
        c->cmo_support_basis_groupnos = r.list.data();
        c->cmo_n_support_basis_groups = (int)r.list.size();
        c->cmo_credit_support_basis = (uint16_t)r.basis;
        int16_t out[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        int n = -1;
        EXPECT_EQ(t.d.trapped([&] { n = cmo_get_support_basis_groups(c, out, 8, r.flag); }), 0) << t.d.msg();
        EXPECT_EQ(std::vector<int16_t>(out, out + std::max(n, 0)), r.want);
        EXPECT_EQ(out[r.want.size()], -1);
    }
    c->cmo_support_basis_groupnos = nullptr;
    c->cmo_n_support_basis_groups = 0;
    c->cmo_credit_support_basis = 0;
}

// Subset groups over ground groups 1 and 2 (pools of group 1 and of group 2):
//   3 = SUBSET of {1, 2}, FORMULA 1, EXCLUDE_WHEN 1 (excluded at every period)
//   4 = SUBSET of {1},    FORMULA 1
//   5 = SUBSET of {1, 2}, FORMULA 0
// Deal symbols do not evaluate yet, so the formulas are constants; what
// changes with the period shows through the exclusion codes the pool keeps.
struct SubsetDeal {
    testsupport::OneRecordDeal d{""};
    GROUP g[6]{};
    GROUP *vg[6]{};
    int16_t both[2] = {1, 2}, one[1] = {1};
    SubsetDeal()
    {
        CMO *c = d.cmop;
        c->cmo_collat_per_base = 1;
        c->cmo_curper_anchor_date = 20200115;
        for (int i = 0; i < 6; i++) g[i].group_no = i, vg[i] = &g[i];
        g[1].group_is_ground = g[2].group_is_ground = 1;
        g[3].group_members = both, g[3].group_nmembers = 2;
        g[4].group_members = one, g[4].group_nmembers = 1;
        g[5].group_members = both, g[5].group_nmembers = 2;
        g[3].group_subset_exprp = parse("1");
        g[3].group_exclude_when = parse("1");
        g[4].group_subset_exprp = parse("1");
        g[5].group_subset_exprp = parse("0");
        for (int i = 3; i < 6; i++) g[i].group_is_pseudo = GROUP_PSEUDO_SUBSET;
        c->cmo_vgroupp = vg;
        c->cmo_max_groupno = 5;
        c->cmo_n_subset_groups = 3;
    }
    EXPR parse(const char *text)
    {
        d.set_record(text);
        EXPR e = nullptr;
        EXPECT_EQ(d.trapped([&] { e = cm_pars_expr_full(d.cmop, nullptr, nullptr, 1, 0, 1); }), 0) << d.msg();
        return e;
    }
    ~SubsetDeal()
    {
        for (GROUP &x : g) {
            if (x.group_subset_exprp) free_expr_unlink((EXPR)x.group_subset_exprp);
            if (x.group_exclude_when) free_expr_unlink(x.group_exclude_when);
        }
        d.cmop->cmo_vgroupp = nullptr;
        d.cmop->cmo_max_groupno = 0;
        d.cmop->cmo_n_subset_groups = 0;
    }
    int member(POOL_INFO *pip, int group, int per)
    {
        int got = -1;
        EXPECT_EQ(d.trapped([&] { got = cm_pool_is_in_group_collatper(d.cmop, pip, group, per); }), 0) << d.msg();
        return got;
    }
};

TEST(Membership, PoolsOfSubsetGroupsWithoutACache)
{
    SubsetDeal t;
    POOL_INFO p1{}, p2{};
    p1.pi_groupno = 1, p2.pi_groupno = 2;
    struct Row {
        POOL_INFO *pip;
        int g, per, want;
    } rows[] = {
        {&p1, 3, -1, 1}, // the formula holds; no period, no exclusion test
        {&p2, 3, -1, 1},
        {&p1, 3, 5, 0},  // excluded at 5 and at 4: code 0
        {&p1, 3, 0, 0},  // period 0 compares with itself
        {&p1, 4, 5, 1},  // no EXCLUDE_WHEN
        {&p2, 4, 5, 0},  // 4 lists only ground group 1
        {&p1, 5, 5, 0},  // the formula is 0
        {&p2, 5, -1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "pool of " << r.pip->pi_groupno << " in " << r.g << " at " << r.per);
        EXPECT_EQ(t.member(r.pip, r.g, r.per), r.want);
    }
}

// The pool's record lists groups 3 and 4 with their codes; element 0 is the
// collateral period of the last walk. Group 5 is not listed, so asking for it
// walks every entry and then marks the period.
TEST(Membership, PoolsOfSubsetGroupsKeepTheCodeOfThePeriodBefore)
{
    SubsetDeal t;
    uint16_t nos[3] = {65535, 3, 4};
    unsigned char codes[3] = {0, 1, 1};
    PI_SUBSET_GROUPS rec{2, nos, codes, 3};
    POOL_INFO p{};
    p.pi_groupno = 1;
    p.pi_subset_groups = &rec;
    struct Step {
        int per;
        unsigned char code_before; // the kept code of group 3, set by the test
        int want_code;             // group 3's code after the walk
    } steps[] = {
        // No period kept: the formula is evaluated at 1 and at 0 (both
        // excluded), whatever the kept code says.
        {1, 1, 0},
        // Period 1 kept: its code (set here to "included") is passed on, so 3
        // is newly excluded at 2 (code 2), which still counts as a member.
        {2, 1, 2},
        // Period 2 kept, 4 asked: the code of 2 is not the period before, so
        // the formula is evaluated at 3 again.
        {4, 1, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "period " << s.per);
        codes[1] = s.code_before;
        EXPECT_EQ(t.member(&p, 5, s.per), 0);
        EXPECT_EQ(codes[1], s.want_code);
        EXPECT_EQ(codes[2], 1); // no EXCLUDE_WHEN: the code stays
        EXPECT_EQ(nos[0], s.per);
    }
    // At the kept period nothing is evaluated again: code 0 is skipped, and
    // only the group tree is left, in which 1 does not lie inside 3.
    codes[1] = 0;
    EXPECT_EQ(t.member(&p, 3, 4), 0);
    EXPECT_EQ(t.member(&p, 3, -1), 1); // no period: every listed group counts
    EXPECT_EQ(t.member(&p, 4, 4), 1);
    codes[1] = 2;
    EXPECT_EQ(t.member(&p, 3, 4), 1); // code 2 counts as membership
    EXPECT_EQ(nos[0], 4);
    // A member found before the walk ends leaves the period unmarked: the
    // entries after it still hold the codes of an earlier period.
    codes[1] = 1;
    EXPECT_EQ(t.member(&p, 3, 5), 1);
    EXPECT_EQ(codes[1], 2);
    EXPECT_EQ(nos[0], 65535);
    // A deal without SUBSET declarations answers from the group tree alone.
    t.d.cmop->cmo_n_subset_groups = 0;
    EXPECT_EQ(t.member(&p, 4, 6), 0);
    p.pi_subset_groups = nullptr;
}

// Classes ROOT > {A > {A1}, B}; blocks 1 (tranche "A1"), 2 (EXCHANGE "X").
struct ClassDeal {
    testsupport::OneRecordDeal d{""};
    CLASS cl[5]{}; // 1 ROOT, 2 A, 3 A1, 4 B
    CLASS *vc[5]{};
    CLASS *subs_root[2], *subs_a[1];
    BLOCK b1{}, b2{};
    TRANCHE t1{}, tx{};
    BLOCK *blocks_a1[1] = {&b1};
    BLOCK *blocks_b[2] = {&b1, &b2};
    ClassDeal()
    {
        for (int i = 1; i < 5; i++) cl[i].class_no = i, vc[i] = &cl[i];
        subs_root[0] = &cl[2], subs_root[1] = &cl[4], subs_a[0] = &cl[3];
        cl[1].class_vsubp = subs_root, cl[1].class_n_subclasses = 2;
        cl[2].class_vsubp = subs_a, cl[2].class_n_subclasses = 1, cl[2].class_parentp = &cl[1];
        cl[3].class_parentp = &cl[2], cl[4].class_parentp = &cl[1];
        cl[2].class_in_root_tree = cl[3].class_in_root_tree = 1; // B is not reached by the root's tree
        cl[3].class_vblkp = blocks_a1, cl[3].class_nblocks = 1;
        cl[4].class_vblkp = blocks_b, cl[4].class_nblocks = 2;
        strcpy(t1.t_name, "A1");
        strcpy(tx.t_name, "X");
        tx.t_kind = TRANCHE_KIND_EXCHANGE;
        t1.t_next = &tx;
        b1.pb_blockno = 1, b1.pb_trp = &t1;
        b2.pb_blockno = 2, b2.pb_trp = &tx;
        CMO *c = d.cmop;
        c->cmo_vclasses = vc, c->cmo_vclasses_n = 5, c->cmo_nclasses = 4;
        c->cmo_root_classp = &cl[1];
        c->cmo_first_trp = &t1;
    }
    ~ClassDeal()
    {
        CMO *c = d.cmop;
        c->cmo_vclasses = nullptr, c->cmo_vclasses_n = 0, c->cmo_nclasses = 0;
        c->cmo_root_classp = nullptr, c->cmo_first_trp = nullptr;
        c->cmo_vtop_classes = nullptr, c->cmo_n_top_classes = 0;
    }
};

TEST(Membership, ClassesAndBlocks)
{
    ClassDeal t;
    CMO *c = t.d.cmop;
    CLASS *A = &t.cl[2], *A1 = &t.cl[3], *B = &t.cl[4], *R = &t.cl[1];
    EXPECT_EQ(cm_class_is_ancestor(c, A, A1), 1);
    EXPECT_EQ(cm_class_is_ancestor(c, A1, A1), 1);
    EXPECT_EQ(cm_class_is_ancestor(c, A1, A), 0);
    EXPECT_EQ(cm_class_is_ancestor(c, nullptr, A), 0);
    CLASS *two[] = {A1, B};
    EXPECT_EQ(cm_find_smallest_superclassp(c, two, 2), R);
    CLASS *one[] = {A1};
    EXPECT_EQ(cm_find_smallest_superclassp(c, one, 1), A1);
    CLASS lone{}; // a class of another tree
    CLASS *apart[] = {A1, &lone};
    EXPECT_EQ(cm_find_smallest_superclassp(c, apart, 2), nullptr);
    // In the root's tree by the tree mark; elsewhere by the sub-class lists.
    EXPECT_EQ(cm_class_is_in_class(c, 3, 1), 1);
    EXPECT_EQ(cm_class_is_in_class(c, 4, 1), 0);
    EXPECT_EQ(cm_class_is_in_class(c, 3, 2), 1);
    EXPECT_EQ(cm_class_is_in_class(c, 4, 2), 0);
    EXPECT_EQ(cm_class_is_in_class(c, 2, 2), 1);
    EXPECT_EQ(cm_block_is_in_class(c, 1, 3), 1);
    EXPECT_EQ(cm_block_is_in_class(c, 2, 3), 0);
    EXPECT_EQ(cm_block_is_in_class(c, 1, 2), 0); // its own list only
    EXPECT_EQ(cm_class_is_in_class(c, 9, 2), 0); // X is compared by number, never looked up
    EXPECT_NE(t.d.trapped([&] { cm_class_is_in_class(c, 2, 9); }), 0);
    EXPECT_EQ(t.d.msg(), "Bad class# 9 ");
    // Tranches in the deal balance: the EXCHANGE tranche is not; case counts.
    EXPECT_EQ(cm_name_is_real_tranche(c, "A1"), 1);
    EXPECT_EQ(cm_name_is_real_tranche(c, "a1"), 0);
    EXPECT_EQ(cm_name_is_real_tranche(c, "X"), 0);
    // With fewer than two top classes the block's own flag decides.
    EXPECT_EQ(cm_blk_contribute_to_dealbal(c, &t.b1, 1), 1);
    EXPECT_EQ(cm_blk_contribute_to_dealbal(c, &t.b2, 1), 0);
    // Two top classes, B a PNOTE class: its blocks count, also the EXCHANGE one.
    CLASS *tops[] = {A, B};
    B->class_exchange_type = 6;
    B->class_support_groupno = 2;
    c->cmo_vtop_classes = tops, c->cmo_n_top_classes = 2;
    EXPECT_EQ(cm_blk_contribute_to_dealbal(c, &t.b2, 1), 1);
    EXPECT_EQ(cm_blk_contribute_to_dealbal(c, &t.b2, 0), 0); // not in the first top class's list
    int g2 = 2, g3 = 3;
    EXPECT_EQ(cm_blk_contribute_to_pnote_bal(c, &g2, &t.b1), 0); // no FULLY_ASSOCIATED group
    c->cmo_has_fully_associated = 1;
    EXPECT_EQ(cm_blk_contribute_to_pnote_bal(c, &g2, &t.b1), 1);
    EXPECT_EQ(cm_blk_contribute_to_pnote_bal(c, &g3, &t.b1), 0);
    c->cmo_has_fully_associated = 0;
}

TEST(ClassDefaults, DealWithoutClassesHasNothingToDo)
{
    testsupport::OneRecordDeal d("");
    EXPECT_EQ(d.trapped([&] { cmo_setdef_all_classes(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(d.trapped([&] { cmo_setdef_tree(d.cmop, nullptr); }), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_n_top_classes, 0);
}

} // namespace
