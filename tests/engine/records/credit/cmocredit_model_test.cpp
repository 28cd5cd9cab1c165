// The credit model of a whole-loan deal's class tree, on trees made in code:
// relations from SUBORD and PRORATA parents, junior links, PO promotion,
// support-basis groups and their checks, credit-enhancement marks, and a
// deal that is not whole-loan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/records/groups/cmomember.h"
#include "engine/period/cmopay_credit.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"
#include "support/class_tree_deal.h"

using testsupport::ClassTreeDeal;

namespace {

// ROOT (WRITEDOWN_BAL wdt) over A1, A2 and A3, one block each in group 0.
struct ThreeClasses : ClassTreeDeal {
    explicit ThreeClasses(int wdt, int level = 0) : ClassTreeDeal(level)
    {
        root = cls("ROOT", wdt);
        for (int i = 0; i < 3; i++) {
            a[i] = cls("A" + std::to_string(i + 1), WDT_PRORATA, root);
            block(a[i]);
        }
        finish();
    }
    int build() { return trapped([&] { cm_build_credit_model(cmop); }); }
    CLASS *root;
    CLASS *a[3];
};

TEST(CreditModel, SubordParentMakesEarlierSiblingsSenior)
{
    ThreeClasses d(WDT_SUBORD);
    ASSERT_EQ(d.build(), 0) << d.msg();
    // A1 is senior to A2 and A3, A2 to A3; seniority is one-way.
    EXPECT_EQ(d.rel(d.a[0], d.a[1]), REL_SENIOR);
    EXPECT_EQ(d.rel(d.a[0], d.a[2]), REL_SENIOR);
    EXPECT_EQ(d.rel(d.a[1], d.a[2]), REL_SENIOR);
    EXPECT_EQ(d.rel(d.a[1], d.a[0]), REL_NONE);
    EXPECT_EQ(d.rel(d.a[2], d.a[0]), REL_NONE);
    // Every class with itself; none with ROOT.
    for (CLASS *c : d.a) EXPECT_EQ(d.rel(c, c), REL_PARI_PASSU);
    EXPECT_EQ(d.rel(d.a[0], d.root), REL_NONE);
    // Next juniors: the following sibling; the last takes its parent's (none).
    EXPECT_EQ(d.a[0]->class_next_junior, d.a[1]);
    EXPECT_EQ(d.a[1]->class_next_junior, d.a[2]);
    EXPECT_EQ(d.a[2]->class_next_junior, nullptr);
    EXPECT_EQ(d.a[0]->class_tree_top, d.root);
    // Defaults: basis AMB_COLLBAL (5), no group bit, so no support-basis list;
    // group 0 is the support role.
    EXPECT_EQ(d.cmop->cmo_credit_support_basis, 5);
    EXPECT_EQ(cm_groupp(d.cmop, 0)->group_support_role, 1);
    // The tranche matrix follows the classes of the tranches.
    EXPECT_EQ(d.cmop->cmo_tranche_relation[1][2], REL_SENIOR);
    EXPECT_EQ(d.cmop->cmo_tranche_relation[2][1], REL_NONE);
}

// An exchange hands the relations of the tranche given up to the tranche
// received where that one has none: T4 (no class) for T1.
TEST(CreditModel, ExchangesCarryTrancheRelations)
{
    ClassTreeDeal d;
    CLASS *root = d.cls("ROOT", WDT_SUBORD);
    for (int i = 0; i < 3; i++) d.block(d.cls("A" + std::to_string(i + 1), WDT_PRORATA, root));
    d.block(nullptr);
    d.finish();
    EXCHANGE eg{};
    eg.eg_ngiven = 1;
    eg.eg_given[0] = 1;
    eg.eg_nreceived = 1;
    eg.eg_received[0] = 4;
    d.cmop->cmo_exchanges = &eg;
    const int rc = d.trapped([&] { cm_build_credit_model(d.cmop); });
    d.cmop->cmo_exchanges = nullptr; // the stack record is not the deal's
    ASSERT_EQ(rc, 0) << d.msg();
    unsigned char **rel = d.cmop->cmo_tranche_relation;
    EXPECT_EQ(rel[1][2], REL_SENIOR);
    EXPECT_EQ(rel[4][2], REL_SENIOR);
    EXPECT_EQ(rel[4][3], REL_SENIOR);
    EXPECT_EQ(rel[4][1], REL_NONE); // T1 has no entry with itself to pass on
    EXPECT_EQ(rel[2][4], REL_NONE); // only the received tranche's row changes
}

TEST(CreditModel, ProrataParentMakesSiblingsPariPassu)
{
    ThreeClasses d(WDT_PRORATA);
    ASSERT_EQ(d.build(), 0) << d.msg();
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_EQ(d.rel(d.a[i], d.a[j]), REL_PARI_PASSU) << i << "," << j;
    EXPECT_EQ(d.a[0]->class_prorata_anchor, d.root);
}

TEST(CreditModel, ASeniorityIsNeverOverwritten)
{
    ThreeClasses d(WDT_SUBORD);
    ASSERT_EQ(d.build(), 0);
    set_class_support_matrix_relation(d.cmop, d.a[0], d.a[1], REL_PARI_PASSU);
    set_class_support_matrix_relation(d.cmop, d.a[1], d.a[0], REL_PARI_PASSU);
    EXPECT_EQ(d.rel(d.a[0], d.a[1]), REL_SENIOR);
    EXPECT_EQ(d.rel(d.a[1], d.a[0]), REL_NONE);
    // A notional class is never related.
    ThreeClasses n(WDT_PRORATA);
    n.a[2]->class_notional_kind = 2;
    ASSERT_EQ(n.build(), 0);
    EXPECT_EQ(n.rel(n.a[0], n.a[2]), REL_NONE);
    EXPECT_EQ(n.rel(n.a[2], n.a[0]), REL_NONE);
}

TEST(CreditModel, NotWholeLoanIsLeftUntouched)
{
    ClassTreeDeal d(20, false);
    CLASS *root = d.cls("ROOT", WDT_SUBORD);
    CLASS *a = d.cls("A", WDT_PRORATA, root);
    d.block(a);
    d.finish();
    d.cmop->cmo_credit_support_basis_expr = nullptr;
    ASSERT_EQ(d.trapped([&] {
        cm_build_credit_model(d.cmop);
        cm_calc_credit_support_at_parse(d.cmop);
    }),
              0)
        << d.msg();
    EXPECT_EQ(d.cmop->cmo_class_relation, nullptr);
    EXPECT_EQ(d.cmop->cmo_tranche_relation, nullptr);
    EXPECT_EQ(d.cmop->cmo_credit_support_basis, 0);
    EXPECT_EQ(a->class_next_junior, nullptr);
    EXPECT_EQ(d.cmop->cmo_first_trp->t_credsupp_recs, nullptr);
    d.cmop->cmo_cmoenvp->cmoenv_n_rslots = CMOENV_N_RECURSION_SLOTS; // as in a full environment
    int r = -1;
    ASSERT_EQ(d.trapped([&] { r = cm_maybe_recalc_child_credit_support(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(r, 0);
}

TEST(CreditModel, WholeLoanSupportAtParseFillsTheClassTree)
{
    // Under SUBORD each class is supported by the classes after it.
    ThreeClasses d(WDT_SUBORD);
    ASSERT_EQ(d.build(), 0);
    ASSERT_EQ(d.trapped([&] { cm_calc_credit_support_at_parse(d.cmop); }), 0) << d.msg();
    const double o2 = d.a[1]->class_support_origbal, o3 = d.a[2]->class_support_origbal;
    EXPECT_DOUBLE_EQ(d.a[2]->class_cs_sub[0], 0);
    EXPECT_DOUBLE_EQ(d.a[1]->class_cs_sub[0], o3);
    EXPECT_DOUBLE_EQ(d.a[0]->class_cs_sub[0], o2 + o3);
}

TEST(CreditModel, PoClassUnderSubordIsPromoted)
{
    ClassTreeDeal d;
    CLASS *root = d.cls("ROOT", WDT_SUBORD);
    CLASS *a = d.cls("A", WDT_PRORATA, root);
    CLASS *po = d.cls("APO", WDT_PRORATA, root, WDL_OPTIMAL);
    CLASS *b = d.cls("B", WDT_PRORATA, root);
    d.block(a);
    d.block(po, 0.0);
    d.block(b);
    d.finish();
    ASSERT_EQ(d.trapped([&] { cm_build_credit_model(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(po->class_po_related_senior, a);
    ASSERT_EQ(a->class_nrelated_po, 1);
    EXPECT_EQ(a->class_vrelated_po[0], po);
    EXPECT_EQ(d.rel(po, a), REL_PARI_PASSU);
    EXPECT_EQ(d.rel(a, po), REL_PARI_PASSU);
    // The PO class takes A's junior and A's relations, except the last class
    // number (B, 4), which the copy leaves out as stored deals expect.
    EXPECT_EQ(po->class_next_junior, a->class_next_junior);
    EXPECT_EQ(a->class_next_junior, b);
    EXPECT_EQ(d.rel(a, b), REL_SENIOR);
    EXPECT_EQ(a->class_ancestor_writedown_types & 1, 1);
    // Promoted again with A's entries changed: the entry with ROOT (1) is
    // copied, the one with B, the last class number (4), is not.
    ASSERT_EQ(b->class_no, d.cmop->cmo_nclasses);
    d.cmop->cmo_class_relation[a->class_no][root->class_no] = REL_SENIOR;
    d.cmop->cmo_class_relation[po->class_no][root->class_no] = REL_NONE;
    d.cmop->cmo_class_relation[a->class_no][b->class_no] = REL_PARI_PASSU;
    d.cmop->cmo_class_relation[po->class_no][b->class_no] = REL_NONE;
    ASSERT_EQ(d.trapped([&] { cm_promote_strip_classes(d.cmop); }), 0);
    EXPECT_EQ(d.rel(po, root), REL_SENIOR);
    EXPECT_EQ(d.rel(po, b), REL_NONE);

    // A PO class under a PRORATA parent is never promoted.
    ClassTreeDeal p;
    CLASS *proot = p.cls("ROOT", WDT_PRORATA);
    CLASS *pa = p.cls("A", WDT_PRORATA, proot);
    CLASS *ppo = p.cls("APO", WDT_PRORATA, proot, WDL_BALANCE);
    p.block(pa);
    p.block(ppo, 0.0);
    p.finish();
    ASSERT_EQ(p.trapped([&] { cm_build_credit_model(p.cmop); }), 0);
    EXPECT_EQ(ppo->class_po_related_senior, nullptr);
}

TEST(CreditModel, PoClassBeforeItsSeniorIsReported)
{
    ClassTreeDeal d(12);
    CLASS *root = d.cls("ROOT", WDT_SUBORD);
    CLASS *po = d.cls("APO", WDT_PRORATA, root, WDL_OPTIMAL);
    CLASS *a = d.cls("A", WDT_PRORATA, root);
    d.block(po, 0.0);
    d.block(a);
    d.finish();
    d.collect();
    ASSERT_EQ(d.trapped([&] { cm_build_credit_model(d.cmop); }), 0);
    bool seen = false;
    for (auto &m : d.messages)
        seen = seen || m == "PO class APO cannot precede its associated senior class A under parent class ROOT";
    EXPECT_TRUE(seen);
    EXPECT_EQ(po->class_po_related_senior, a);
}

TEST(CreditModel, SupportBasisGroupsOfARootList)
{
    // ROOT ROOTLIST over two classes in groups 1 and 2: basis 0 becomes
    // GROUP_AMB (6) and the list holds groups 1 and 2.
    ClassTreeDeal d;
    CLASS *root = d.cls("ROOT", WDT_ROOTLIST);
    root->class_distrib_class = 4;
    CLASS *g1 = d.cls("G1", WDT_SUBORD, root);
    CLASS *g2 = d.cls("G2", WDT_SUBORD, root);
    d.block(g1, 5.0, 1);
    d.block(g2, 5.0, 2);
    d.finish();
    ASSERT_EQ(d.trapped([&] { cm_build_credit_model(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_credit_support_basis, 6);
    ASSERT_EQ(d.cmop->cmo_n_support_basis_groups, 2);
    EXPECT_EQ(d.cmop->cmo_support_basis_groupnos[0], 1);
    EXPECT_EQ(d.cmop->cmo_support_basis_groupnos[1], 2);
    EXPECT_EQ(cm_groupp(d.cmop, 1)->group_support_role, 1);
    // Separate root lists are unrelated.
    EXPECT_EQ(d.rel(g1, g2), REL_NONE);
    EXPECT_EQ(g1->class_support_groupno, 1);
    EXPECT_EQ(g2->class_support_groupno, 2);

    // A ROOT_LIST group of the subgroups 7 and 8 names them instead.
    ClassTreeDeal l;
    CLASS *lroot = l.cls("ROOT", WDT_ROOTLIST);
    lroot->class_distrib_class = 4;
    l.block(l.cls("G1", WDT_SUBORD, lroot), 5.0, 7);
    l.block(l.cls("G2", WDT_SUBORD, lroot), 5.0, 8);
    l.subgroup(0, 7);
    l.subgroup(0, 8);
    l.cmop->cmo_root_groupp = cm_groupp(l.cmop, 0);
    l.cmop->cmo_root_group_kind = ROOT_GROUP_ROOT_LIST;
    l.finish();
    ASSERT_EQ(l.trapped([&] { cm_build_credit_model(l.cmop); }), 0) << l.msg();
    ASSERT_EQ(l.cmop->cmo_n_support_basis_groups, 2);
    EXPECT_EQ(l.cmop->cmo_support_basis_groupnos[0], 7);
    EXPECT_EQ(l.cmop->cmo_support_basis_groupnos[1], 8);

    // A ROOT_LIST group shorter than ROOT's subclass list is refused.
    ClassTreeDeal s;
    CLASS *sroot = s.cls("ROOT", WDT_ROOTLIST);
    sroot->class_distrib_class = 4;
    s.block(s.cls("G1", WDT_SUBORD, sroot), 5.0, 7);
    s.block(s.cls("G2", WDT_SUBORD, sroot), 5.0, 8);
    s.block(s.cls("G3", WDT_SUBORD, sroot), 5.0, 9);
    s.subgroup(0, 7);
    s.cmop->cmo_root_groupp = cm_groupp(s.cmop, 0);
    s.cmop->cmo_root_group_kind = ROOT_GROUP_ROOT_LIST;
    s.finish();
    EXPECT_NE(s.trapped([&] { cm_build_credit_model(s.cmop); }), 0);
    EXPECT_EQ(s.msg(), "ROOT_LIST group 0 has 1 subgroups, fewer than the 3 subclasses of ROOT");
}

TEST(CreditModel, SupportBasisGroupsMustBeIndependent)
{
    // Groups 1 and 2, group 3 = 1 2; listed 1 and 3: group 1 lies in 3.
    struct Case {
        int basis;
        int level;
        const char *msg;
    } cases[] = {
        {CSB_GROUP, 12, "Support basis groups must be independent: group 1 is contained in group 3"},
        {CSB_GROUP, 10, nullptr},
        {CSB_GROUP | CSB_CROSSED, 12, nullptr},
    };
    for (const Case &c : cases) {
        ClassTreeDeal d(c.level);
        CLASS *root = d.cls("ROOT", WDT_PRORATA);
        d.block(d.cls("A", WDT_PRORATA, root), 5.0, 1);
        d.block(d.cls("B", WDT_PRORATA, root), 5.0, 2);
        d.subgroup(3, 1);
        d.subgroup(3, 2);
        d.cmop->cmo_credit_support_basis = (uint16_t)c.basis;
        d.cmop->cmo_support_basis_groupnos = nullptr;
        d.finish();
        d.collect();
        ASSERT_EQ(d.trapped([&] {
            int16_t *v = (int16_t *)norvasys_sizemalloc_exact(4 * 2, &d.cmop->cmo_sys, nullptr);
            v[0] = 1, v[1] = 3;
            d.cmop->cmo_support_basis_groupnos = v;
            d.cmop->cmo_n_support_basis_groups = 2;
            d.cmop->cmo_support_basis_groups_built = 1;
            cm_build_credit_model(d.cmop);
        }),
                  0);
        bool seen = false;
        for (auto &m : d.messages) seen = seen || (c.msg && m == c.msg);
        EXPECT_EQ(seen, c.msg != nullptr) << c.basis << " at " << c.level;
    }
}

TEST(CreditModel, LevelsOfTheModelsChecks)
{
    // The vintage level: control-number dates after 20180912 give 12, the
    // cut-off itself 20; without a number the settlement date decides.
    ClassTreeDeal d;
    d.set_vintage({20180913, 20180913, false});
    EXPECT_EQ(cm_credit_vintage_level(d.cmop), 12);
    d.set_vintage({20180912, 20180913, false});
    EXPECT_EQ(cm_credit_vintage_level(d.cmop), 20);
    d.set_vintage({0, 19980501, false});
    EXPECT_EQ(cm_credit_vintage_level(d.cmop), 12);
    d.set_vintage({0, 19980430, false});
    EXPECT_EQ(cm_credit_vintage_level(d.cmop), 20);
    d.set_vintage({0, 20000430, true});
    EXPECT_EQ(cm_credit_vintage_level(d.cmop), 20);
    // The paid-down level: 20 once the month after the pay-down is reached
    // by the latest update, else 10.
    EXPECT_EQ(cm_credit_paid_down_level(d.cmop), 10);
    d.cmop->cmo_deal_paid_down_date = 20200115;
    d.cmop->cmo_latest_cdu_date = 20200125;
    EXPECT_EQ(cm_credit_paid_down_level(d.cmop), 10);
    d.cmop->cmo_latest_cdu_date = 20200225;
    EXPECT_EQ(cm_credit_paid_down_level(d.cmop), 20);
}

TEST(CreditModel, GradedChecksRunFromTheirLevel)
{
    // GROUP_DEAL basis without groups and a ROOT of two subclasses: the
    // message comes at the paid-down level (10) and only from level 10 on.
    for (int level : {0, 1, 12, 20}) {
        ThreeClasses d(WDT_SUBORD, level);
        d.cmop->cmo_credit_support_basis = 2;
        d.collect();
        ASSERT_EQ(d.build(), 0);
        bool seen = false;
        for (size_t i = 0; i < d.messages.size(); i++)
            if (d.messages[i] == "CREDIT_SUPPORT_BASIS is CREDIT_BASIS_GROUP_xxx, but support groups are not declared.") {
                seen = true;
                EXPECT_EQ(d.levels[i], 10);
            }
        EXPECT_EQ(seen, level >= 10) << level;
        ASSERT_EQ(d.cmop->cmo_n_support_basis_groups, 1);
        EXPECT_EQ(d.cmop->cmo_support_basis_groupnos[0], 0);
    }
}

// ROOT PRORATA over A and B (group 1), each naming the other in
// SUPPORT_CLASSES: a cycle of juniors, under a crossed basis.
struct JuniorCycle : ClassTreeDeal {
    explicit JuniorCycle(int level) : ClassTreeDeal(level)
    {
        CLASS *root = cls("ROOT", WDT_PRORATA);
        a = cls("A", WDT_PRORATA, root);
        b = cls("B", WDT_PRORATA, root);
        block(a, 5.0, 1);
        block(b, 5.0, 1);
        support_classes(a, {b});
        support_classes(b, {a});
        cmop->cmo_credit_support_basis = CSB_GROUP | CSB_CROSSED;
        finish();
    }
    CLASS *a, *b;
};

TEST(CreditModel, JuniorCyclesEndTheirWalks)
{
    // The check at level 1 reports the cycle once per starting class.
    JuniorCycle d(1);
    d.collect();
    ASSERT_EQ(d.trapped([&] { cm_build_credit_model(d.cmop); }), 0);
    int cycles = 0;
    for (auto &m : d.messages) cycles += m.rfind("Circular reference in class_next_junior chain (at class ", 0) == 0;
    EXPECT_EQ(cycles, 2); // from A and from B
    EXPECT_EQ(d.a->class_next_junior, d.b);
    EXPECT_EQ(d.b->class_next_junior, d.a);
    // The source group follows the same chain and ends too.
    int g = -1;
    ASSERT_EQ(d.trapped([&] { g = cm_get_source_groupno(d.cmop, d.a, 4, 0); }), 0);
    EXPECT_GE(g, 0);
    // At level 0 and in a child deal no check runs: the model still ends.
    JuniorCycle c(0);
    c.cmop->cmo_mommy_cmop = d.cmop;
    ASSERT_EQ(c.trapped([&] { cm_build_credit_model(c.cmop); }), 0) << c.msg();
    EXPECT_EQ(c.a->class_next_junior, c.b);
}

// One credit enhancement (number 0) with its ON items and covers, hung on
// the deal (the deal's release leaves the test's credits alone).
struct OneCredit {
    CREDIT_ENHANCEMENT cred{};
    CREDIT_ENHANCEMENT *vcred[2] = {&cred, nullptr};
    CRED_COVERS covers{};
    std::vector<int> kinds, items;
    OneCredit(CMO *cmop, std::vector<int> on_kinds, std::vector<int> on_items, bool with_covers)
        : kinds(std::move(on_kinds)), items(std::move(on_items))
    {
        if (with_covers) cred.cred_covers_list = &covers;
        cred.cred_on_n_items = (int32_t)kinds.size();
        cred.cred_on_v_item_types = kinds.data();
        cred.cred_on_v_items = items.data();
        cmop->cmo_vcredp = vcred;
        cmop->cmo_ncredits = 1;
    }
};

TEST(CreditModel, CreditEnhancementMarks)
{
    // ON items group 0 (kind 1) and class A2 (kind 3, number 3); the DELINQ
    // cover has no block list, so the ON items are marked.
    ThreeClasses d(WDT_SUBORD);
    OneCredit c(d.cmop, {1, 3}, {0, 3}, true);
    c.covers.cc_loss[0] = 1;
    ASSERT_EQ(d.build(), 0) << d.msg();
    ASSERT_NE(cm_groupp(d.cmop, 0)->group_enhanced_by, nullptr);
    EXPECT_EQ(cm_groupp(d.cmop, 0)->group_enhanced_by[0], 1);
    ASSERT_NE(d.a[1]->class_enhanced_by, nullptr);
    EXPECT_EQ(d.a[1]->class_enhanced_by[0], 3);
    EXPECT_EQ(d.a[0]->class_enhanced_by, nullptr);
    // Blocks take the group's byte (1) before the class's.
    for (CLASS *x : d.a) {
        ASSERT_NE(x->class_vblkp[0]->pb_enhanced_by, nullptr);
        EXPECT_EQ(x->class_vblkp[0]->pb_enhanced_by[0], 1);
    }
    // A credit that covers nothing marks nothing, not even its ON items.
    ThreeClasses n(WDT_SUBORD);
    OneCredit none(n.cmop, {1, 3}, {0, 3}, false);
    ASSERT_EQ(n.build(), 0);
    EXPECT_EQ(cm_groupp(n.cmop, 0)->group_enhanced_by, nullptr);
    EXPECT_EQ(n.a[1]->class_enhanced_by, nullptr);
}

TEST(CreditModel, CreditCoversDecideWhatIsMarked)
{
    // Block 2 listed for DELINQ; MATURITY_BAL without a list reaches the ON
    // item (class A3, number 4).
    ThreeClasses d(WDT_SUBORD);
    OneCredit c(d.cmop, {3}, {4}, true);
    int32_t delinq_blocks[1] = {2};
    c.covers.cc_loss[0] = 1;
    c.covers.cc_loss_blocks[0] = delinq_blocks;
    c.covers.cc_n_loss_blocks[0] = 1;
    c.covers.cc_flags = 1;
    ASSERT_EQ(d.build(), 0) << d.msg();
    ASSERT_NE(d.a[1]->class_vblkp[0]->pb_enhanced_by, nullptr);
    EXPECT_EQ(d.a[1]->class_vblkp[0]->pb_enhanced_by[0], 2); // marked directly
    ASSERT_NE(d.a[2]->class_enhanced_by, nullptr);
    EXPECT_EQ(d.a[2]->class_enhanced_by[0], 3);
    ASSERT_NE(d.a[2]->class_vblkp[0]->pb_enhanced_by, nullptr);
    EXPECT_EQ(d.a[2]->class_vblkp[0]->pb_enhanced_by[0], 3); // through its class
    EXPECT_EQ(d.a[0]->class_vblkp[0]->pb_enhanced_by, nullptr);
    EXPECT_EQ(cm_credit_covers_delinq(d.cmop, 0), 1);
}

TEST(CreditModel, ProrataByGroupWithoutMethodGetsMinus4)
{
    ClassTreeDeal d(10);
    CLASS *root = d.cls("ROOT", WDT_PRORATA_BY_GROUP);
    CLASS *a = d.cls("A", WDT_PRORATA, root);
    d.block(a, 5.0, 0);
    d.finish();
    d.collect();
    ASSERT_EQ(d.trapped([&] { cm_build_credit_model(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(cm_groupp(d.cmop, 0)->group_credit_method, -4);
    bool seen = false;
    for (auto &m : d.messages) seen = seen || m == "PRORATA_BY_GROUP without BASIS_TYPE_OC_Y/BASIS_TYPE_GROUP_LOSS";
    EXPECT_TRUE(seen);
}

TEST(CreditModel, GroupContainment)
{
    ClassTreeDeal d;
    d.subgroup(3, 1);
    d.subgroup(3, 2);
    EXPECT_EQ(cm_group_is_in_groupX(d.cmop, 1, 3, 0), 1);
    EXPECT_EQ(cm_group_is_in_groupX(d.cmop, 3, 1, 0), 0);
    EXPECT_EQ(cm_group_is_in_groupX(d.cmop, 2, 0, 0), 1);
    EXPECT_EQ(cm_group_is_in_groupX(d.cmop, 4, 4, 0), 1);
    // A cycle in the group tree ends the descent.
    d.subgroup(5, 6);
    d.subgroup(6, 5);
    EXPECT_EQ(cm_group_is_in_groupX(d.cmop, 1, 5, 0), 0);
}

} // namespace

namespace {

TEST(CreditTree, JuniorsUnderSubordAndProrataParents)
{
    // ROOT SUBORD over S1 (PRORATA over P1, P2), an IO strip X, and S2: S1's
    // junior is S2 (the strip is passed over), and P1 and P2 take S1's.
    ClassTreeDeal d;
    CLASS *root = d.cls("ROOT", WDT_SUBORD);
    CLASS *s1 = d.cls("S1", WDT_PRORATA, root);
    CLASS *p1 = d.cls("P1", WDT_PRORATA, s1);
    CLASS *p2 = d.cls("P2", WDT_PRORATA, s1);
    CLASS *x = d.cls("X", WDT_PRORATA, root, WDL_OPTIMAL);
    CLASS *s2 = d.cls("S2", WDT_PRORATA, root);
    d.block(p1);
    d.block(p2);
    d.block(x)->pb_xrs_type = XRS_TYPE_IO_STRIP;
    d.block(s2);
    d.finish();
    ASSERT_EQ(d.trapped([&] { cm_build_credit_model(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(s1->class_next_junior, s2);
    EXPECT_EQ(x->class_next_junior, s2);
    EXPECT_EQ(p1->class_next_junior, s2);
    EXPECT_EQ(p2->class_next_junior, s2);
    // Pari passu with ancestors below ROOT; the subclasses of S1 are senior to S2.
    EXPECT_EQ(d.rel(p1, s1), REL_PARI_PASSU);
    EXPECT_EQ(d.rel(s1, p1), REL_PARI_PASSU);
    EXPECT_EQ(d.rel(p1, s2), REL_SENIOR);
    EXPECT_EQ(d.rel(p1, p2), REL_PARI_PASSU);
}

TEST(CreditTree, SupportClassesGiveTheJunior)
{
    // A names SUPPORT_CLASSES B, C: its junior is C, or B when C has none.
    ClassTreeDeal d;
    CLASS *root = d.cls("ROOT", WDT_PRORATA);
    CLASS *a = d.cls("A", WDT_PRORATA, root);
    CLASS *b = d.cls("B", WDT_PRORATA, root);
    CLASS *c = d.cls("C", WDT_PRORATA, root);
    for (CLASS *x : {a, b, c}) d.block(x);
    d.support_classes(a, {b, c});
    d.finish();
    ASSERT_EQ(d.trapped([&] { cm_build_credit_model(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(a->class_next_junior, b); // C has no junior of its own
    EXPECT_NE(b->class_support_flags & CLSF_IS_NEXT_JUNIOR, 0);
    EXPECT_EQ(d.rel(a, b), REL_SENIOR);
    EXPECT_EQ(d.rel(a, c), REL_SENIOR);
    EXPECT_EQ(d.rel(b, a), REL_NONE);
}

TEST(CreditTree, NestedProrataByGroupLosesTheByGroupTreatment)
{
    ClassTreeDeal d;
    CLASS *root = d.cls("ROOT", WDT_PRORATA_BY_GROUP);
    CLASS *inner = d.cls("IN", WDT_PRORATA_BY_GROUP, root);
    CLASS *a = d.cls("A", WDT_PRORATA, inner);
    d.block(a);
    d.finish();
    d.cmop->cmo_credit_method = -3;
    ASSERT_EQ(d.trapped([&] { cm_build_credit_model(d.cmop); }), 0) << d.msg();
    EXPECT_NE(root->class_support_flags & CLSF_NO_BY_GROUP, 0);
    EXPECT_NE(inner->class_support_flags & CLSF_NO_BY_GROUP, 0);
    EXPECT_EQ(cm_class_belongs_prorata_by_group(d.cmop, a), 0);
}

TEST(CreditTree, ProrataSeniorBesideSubordinateTypes)
{
    // A pro-rata class with a MEZ subclass and a SEN block: reported, except
    // for the deal HMT05001.
    for (const char *name : {"TESTDEAL", "HMT05001"}) {
        ClassTreeDeal d(12);
        CLASS *root = d.cls("ROOT", WDT_SUBORD);
        CLASS *p = d.cls("P", WDT_PRORATA, root);
        CLASS *sen = d.cls("SEN", WDT_PRORATA, p);
        CLASS *mez = d.cls("MEZ", WDT_PRORATA, p);
        d.block(sen)->pb_is_senior_type = 1;
        d.block(mez);
        mez->class_is_subord = 1;
        d.finish();
        std::string keep = name;
        char *dealname = d.cmop->cmo_dealname;
        d.cmop->cmo_dealname = keep.data();
        d.collect();
        ASSERT_EQ(d.trapped([&] { cm_build_credit_model(d.cmop); }), 0);
        d.cmop->cmo_dealname = dealname;
        bool seen = false;
        for (auto &m : d.messages)
            seen = seen || m == "Prorata class P has both subordinate (\"MEZ\")(MEZ/JUN) and senior subclass tranche types "
                                "\"T1\"(SEN)";
        EXPECT_EQ(seen, keep == "TESTDEAL") << keep << ": " << (d.messages.empty() ? "" : d.messages[0]);
    }
}

TEST(CreditTree, MacrExchangesListTheirClassesBySubordination)
{
    // X = MACR of A1, A2 under ROOT SUBORD: in order no message; listed
    // senior-last the ordering message comes once.
    for (bool reversed : {false, true}) {
        ClassTreeDeal d(20);
        CLASS *root = d.cls("ROOT", WDT_SUBORD);
        CLASS *a1 = d.cls("A1", WDT_PRORATA, root);
        CLASS *a2 = d.cls("A2", WDT_PRORATA, root);
        CLASS *x = d.cls("X", WDT_PRORATA);
        d.block(a1);
        d.block(a2);
        d.block(x);
        d.combine(x, 1, reversed ? std::vector<CLASS *>{a2, a1} : std::vector<CLASS *>{a1, a2});
        d.finish();
        d.collect();
        ASSERT_EQ(d.trapped([&] { cm_build_credit_model(d.cmop); }), 0) << d.msg();
        int ordering = 0;
        for (auto &m : d.messages)
            ordering += m == "Exchange classes must be ordered by increasing subordination on right hand side of MACR "
                             "exchange defined by class X.";
        EXPECT_EQ(ordering, reversed ? 1 : 0);
        // The exchange class is pari passu with what it combines.
        EXPECT_EQ(d.rel(x, a1), REL_PARI_PASSU);
        EXPECT_EQ(d.rel(a1, x), REL_PARI_PASSU);
    }
}

// A deal tree of whole-loan deals made in code: children linked by
// references, the child mark and child collateral set by hand.
struct TreeDeal : ClassTreeDeal {
    TreeDeal() { cmop->cmo_cmoenvp->cmoenv_n_rslots = CMOENV_N_RECURSION_SLOTS; }
    std::deque<CMO_CHILDREF> refs;
    void child(TreeDeal &c, bool not_loaded = false)
    {
        CMO_CHILDREF &r = refs.emplace_back();
        r.cref_cmop = c.cmop;
        r.cref_not_loaded = not_loaded ? 1 : 0;
        r.cref_next = cmop->cmo_childrefs;
        cmop->cmo_childrefs = &r;
        c.cmop->cmo_mommy_cmop = cmop;
        c.own_env = c.cmop->cmo_cmoenvp;
        c.own_err = c.cmop->cmo_cmoerrp;
        c.cmop->cmo_cmoenvp = cmop->cmo_cmoenvp; // one environment and error block for the tree
        c.cmop->cmo_cmoerrp = cmop->cmo_cmoerrp;
    }
    ~TreeDeal()
    {
        cmop->cmo_childrefs = nullptr;
        if (own_env) cmop->cmo_cmoenvp = own_env;
        if (own_err) cmop->cmo_cmoerrp = own_err;
    }
    CMOENV *own_env = nullptr;
    CMOERR *own_err = nullptr;
};

TEST(CreditSupport, ChildRecomputationWalksTheTreeOnce)
{
    // P over D1 (without child collateral) over D2 (with): D2 sets up its
    // group information and goes on to the payment set-up, which is not
    // built yet; the walk gives the
    // environment's nesting level back on the way out.
    TreeDeal p, d1, d2;
    p.child(d1);
    d1.child(d2);
    d2.cmop->cmo_has_child_collat = 1;
    p.cmop->cmo_has_child_collat = 1; // the loader marks the top deal too
    CMOENV *envp = p.cmop->cmo_cmoenvp;
    EXPECT_NE(p.trapped([&] { cm_maybe_recalc_child_credit_support(p.cmop); }), 0);
    EXPECT_EQ(p.msg(), "CM_CURPER_TO_DEAL_PAYDATE: cmo_curper_anchor_date unknown yet");
    EXPECT_EQ(envp->cmoenv_rslot_level, 0);
    EXPECT_EQ(envp->cmoenv_rslots[0].rslot_usep, nullptr);
    // A child marked not loaded is not visited: nothing is recomputed.
    TreeDeal q, e1;
    q.child(e1, true);
    e1.cmop->cmo_has_child_collat = 1;
    int r = -1;
    ASSERT_EQ(q.trapped([&] { r = cm_maybe_recalc_child_credit_support(q.cmop); }), 0) << q.msg();
    EXPECT_EQ(r, 0);
    // Child collateral only marked on the top deal: the children give 0.
    TreeDeal t, c1, c2;
    t.child(c1);
    t.child(c2);
    t.cmop->cmo_has_child_collat = 1;
    ASSERT_EQ(t.trapped([&] { r = cm_maybe_recalc_child_credit_support(t.cmop); }), 0) << t.msg();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(c1.cmop->cmo_has_child_collat, 0);
    EXPECT_EQ(t.cmop->cmo_cmoenvp->cmoenv_rslot_level, 0);
    // Each child was entered once in that walk and finished in it.
    const int k = t.cmop->cmo_cmoenvp->cmoenv_rslots[0].rslot_no;
    EXPECT_EQ(c1.cmop->cmo_traverse_finished[k], t.cmop->cmo_cmoenvp->cmoenv_rslots[0].rslot_value);
    EXPECT_EQ(c1.cmop->cmo_traverse_entered[k], 0);
}

} // namespace
