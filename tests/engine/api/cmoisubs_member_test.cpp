// Where a thing stands in the deal's structure: groups inside groups, pools
// in groups, classes below classes, blocks in classes and tranches that
// count in the deal balance, on a small deal built in the test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/cmoi_classdef.h"
#include "engine/api/cmoisubs_groups.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/cmotranche.h"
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
    int expr = 1;
    t.g[2].group_subset_exprp = &expr; // a subset group
    EXPECT_NE(t.d.trapped([&] { cm_pool_is_in_group_collatper(c, &pool, 3, 5); }), 0);
    EXPECT_EQ(t.d.msg(), "cm_pool_is_in_group_collatper: subset groups: not yet supported");
    t.g[2].group_subset_exprp = nullptr;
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

TEST(ClassDefaults, DealWithoutClassesHasNothingToDoAndClassesRaise)
{
    testsupport::OneRecordDeal d("");
    EXPECT_EQ(d.trapped([&] { cmo_setdef_all_classes(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(d.trapped([&] { cmo_setdef_tree(d.cmop, nullptr); }), 0) << d.msg();
    ClassDeal t;
    struct Row {
        const char *want;
        void (*call)(CMO *, CLASS *);
    } rows[] = {
        {"cmo_setdef_all_classes: classes: not yet supported", [](CMO *c, CLASS *) { cmo_setdef_all_classes(c); }},
        {"cmo_setdef_tree: classes: not yet supported", [](CMO *c, CLASS *k) { cmo_setdef_tree(c, k); }},
        {"cmo_setdef_class: classes: not yet supported", [](CMO *c, CLASS *k) { cmo_setdef_class(c, k); }},
    };
    for (const Row &r : rows) {
        EXPECT_NE(t.d.trapped([&] { r.call(t.d.cmop, &t.cl[2]); }), 0);
        EXPECT_EQ(t.d.msg(), r.want);
    }
}

} // namespace
