// Class defaults, junior links and class expansion on class trees built in
// the test. Expected values are the defaulting rules of the deal language:
// a leaf pays its blocks by the rules, a top class takes the top defaults,
// any other class inherits from its parent, except that PRORATA_BY_GROUP is
// inherited as PRORATA and a WRITEDOWN_LIMIT is never inherited.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "engine/records/classes/cmoi_classdef.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace {

// Setting codes as the class record stores them (positions in the value lists).
enum { PRORATA = 1, SUBORD = 2, RULES_DISTRIB = 3, ROOTLIST = 4, AUTO = 5 };
enum { WD_PRORATA = 1, WD_SUBORD = 2, WD_RULES = 10, WD_PRORATA_BY_GROUP = 17 };
enum { LIMIT_NONE = 1, LIMIT_OPTIMAL = 2 };
enum { WF_SUBORD = 1, WF_SHARE = 2, WF_RULES = 4 };
enum { TRUE_ = 1, FALSE_ = 2, PORTION = 3, CLASSIC = 3 };
enum { K_INTEREST_LOSS = 0, K_INTEREST = 1, K_PRINCIPAL = 3, K_COUPONCAP = 4, K_WDBALINT = 11 };

// Classes, blocks and tranches owned by the test and lent to the deal.
struct Tree {
    testsupport::OneRecordDeal d;
    std::deque<CLASS> classes;
    std::deque<BLOCK> blocks;
    std::deque<TRANCHE> tranches;
    std::deque<std::vector<CLASS *>> subs;
    std::deque<std::vector<BLOCK *>> blks;
    std::vector<CLASS *> tops;
    explicit Tree(int level = 0) : d("", level) {}
    ~Tree()
    {
        CMO *c = d.cmop;
        c->cmo_vtop_classes = nullptr, c->cmo_n_top_classes = 0;
        c->cmo_pseudo_classes = nullptr, c->cmo_n_pseudo_classes = 0;
        c->cmo_root_classp = nullptr, c->cmo_nclasses = 0;
    }
    CLASS *cls(const char *name, CLASS *parent = nullptr)
    {
        CLASS &k = classes.emplace_back();
        snprintf(k.class_name, sizeof k.class_name, "%s", name);
        k.class_no = (int)classes.size();
        k.class_cs_pct_rounding = -1.0; // as the class record starts it
        k.class_cs_modeling = 1;
        k.class_parentp = parent;
        subs.emplace_back();
        blks.emplace_back();
        if (parent) {
            auto &v = subs[(size_t)(parent->class_no - 1)];
            v.push_back(&k);
            parent->class_vsubp = v.data(), parent->class_n_subclasses = (int)v.size();
        } else {
            tops.push_back(&k);
        }
        d.cmop->cmo_nclasses = (int)classes.size();
        return &k;
    }
    // A block in the class and in the block lists of its ancestors; the
    // tranche is made when trno is new.
    BLOCK *block(CLASS *k, int trno, int notional = 0)
    {
        while ((int)tranches.size() < trno) {
            TRANCHE &t = tranches.emplace_back();
            t.t_trancheno = (int)tranches.size();
            snprintf(t.t_name, sizeof t.t_name, "T%d", t.t_trancheno);
        }
        BLOCK &b = blocks.emplace_back();
        b.pb_blockno = (int)blocks.size();
        b.pb_trp = &tranches[(size_t)(trno - 1)];
        b.pb_notional_kind = (unsigned char)notional;
        b.pb_coupon = 5.0;
        for (CLASS *p = k; p; p = p->class_parentp) {
            auto &v = blks[(size_t)(p->class_no - 1)];
            v.push_back(&b);
            p->class_vblkp = v.data(), p->class_nblocks = (int16_t)v.size();
        }
        return &b;
    }
    void finish()
    {
        d.cmop->cmo_vtop_classes = tops.data();
        d.cmop->cmo_n_top_classes = (int)tops.size();
    }
};

// The tree of the table:
//   ROOT > SENIOR > MID > M1 (two blocks, WATERFALL SHARE given)
//               > S2 (one block)
//        > SUB (one block)
// SENIOR states WRITEDOWN_BAL PRORATA_BY_GROUP, WRITEDOWN_LIMIT OPTIMAL,
// CREDIT_SUPPORT_PCT_ROUNDING 0.25, SHORTFALL_PAYBACK INTEREST PORTION
// (formula 3) and CALC_WDBALINT.
TEST(ClassDefaults, SettingsAfterDefaulting)
{
    Tree t;
    CLASS *root = t.cls("ROOT");
    CLASS *senior = t.cls("SENIOR", root);
    CLASS *mid = t.cls("MID", senior);
    CLASS *m1 = t.cls("M1", mid);
    CLASS *s2 = t.cls("S2", senior);
    CLASS *sub = t.cls("SUB", root);
    t.block(m1, 1), t.block(m1, 2), t.block(s2, 3), t.block(sub, 4);
    m1->class_waterfall = WF_SHARE;
    senior->class_writedown_type = WD_PRORATA_BY_GROUP;
    senior->class_writedown_limit = LIMIT_OPTIMAL;
    senior->class_cs_pct_rounding = 0.25;
    senior->class_shortfalls_payback[K_INTEREST] = PORTION;
    senior->class_portion_exprno[K_INTEREST] = 3;
    senior->class_calc_wdbalint = 1;
    t.d.cmop->cmo_root_classp = root;
    t.finish();
    ASSERT_EQ(t.d.trapped([&] { cmo_setdef_all_classes(t.d.cmop); }), 0) << t.d.msg();

    struct Row {
        const CLASS *k;
        const char *setting;
        double got, want;
    } rows[] = {
        // The top class takes the top defaults.
        {root, "DISTRIB_CLASS", double(root->class_distrib_class), SUBORD},
        {root, "DISTRIB_INT", double(root->class_distrib_int), SUBORD},
        {root, "DISTRIB_PRINC", double(root->class_distrib_princ), SUBORD},
        {root, "WRITEDOWN_BAL", double(root->class_writedown_type), WD_SUBORD},
        {root, "WRITEDOWN_LIMIT", double(root->class_writedown_limit), LIMIT_NONE},
        {root, "PRORATA_INTSHORT_BASE", double(root->class_ns_intshort_base), 1 /* BALANCE */},
        {root, "WATERFALL", double(root->class_waterfall), WF_SUBORD},
        {root, "DISTRIB_WATERFALL", double(root->class_distrib_waterfall), 1 /* PRINCIPAL */},
        {root, "WRITEUP_BAL", double(root->class_writeup_bal), FALSE_},
        {root, "PSHORT_ALLOC", double(root->class_princ_short_alloc), 1 /* UNSCHED */},
        {root, "CREDIT_SUPPORT_PCT_ROUNDING", root->class_cs_pct_rounding, 0.0},
        {root, "SHORTFALL_PAYBACK INTEREST", double(root->class_shortfalls_payback[K_INTEREST]), TRUE_},
        {root, "SHORTFALL_PAYBACK COUPONCAP", double(root->class_shortfalls_payback[K_COUPONCAP]), TRUE_},
        {root, "SHORTFALL_PAYBACK INTEREST_LOSS", double(root->class_shortfalls_payback[K_INTEREST_LOSS]), FALSE_},
        {root, "SHORTFALL_PAYBACK WDBALINT", double(root->class_shortfalls_payback[K_WDBALINT]), FALSE_},
        {root, "SHORTFALL_EARN_INT INTEREST", double(root->class_shortfalls_earn_int[K_INTEREST]), FALSE_},
        {root, "WRITEDOWN_PRORATA_BASIS", double(root->class_writedown_prorata_basis), 1 /* CURBAL */},
        {root, "BALPAY_PRORATA_BASIS", double(root->class_balpay_prorata_basis), 1 /* CURBAL */},
        {root, "PROPAGATE_PAYMENT", double(root->class_propagate_payment), CLASSIC},
        {root, "PROPAGATE_SCHED_UNSCHED", double(root->class_propagate_sched_unsched), 0 /* stays unset */},
        // A stated setting stays; the rest comes from the parent.
        {senior, "WRITEDOWN_BAL", double(senior->class_writedown_type), WD_PRORATA_BY_GROUP},
        {senior, "WRITEDOWN_LIMIT", double(senior->class_writedown_limit), LIMIT_OPTIMAL},
        {senior, "DISTRIB_CLASS", double(senior->class_distrib_class), SUBORD},
        {senior, "SHORTFALL_PAYBACK PRINCIPAL", double(senior->class_shortfalls_payback[K_PRINCIPAL]), FALSE_},
        // Inheritance exceptions: PRORATA_BY_GROUP comes down as PRORATA, the
        // limit is not inherited.
        {mid, "WRITEDOWN_BAL", double(mid->class_writedown_type), WD_PRORATA},
        {mid, "WRITEDOWN_LIMIT", double(mid->class_writedown_limit), LIMIT_NONE},
        {mid, "CREDIT_SUPPORT_PCT_ROUNDING", mid->class_cs_pct_rounding, 0.25},
        {mid, "SHORTFALL_PAYBACK INTEREST", double(mid->class_shortfalls_payback[K_INTEREST]), PORTION},
        {mid, "PORTION formula of INTEREST", double(mid->class_portion_exprno[K_INTEREST]), 3},
        {mid, "CALC_WDBALINT", double(mid->class_calc_wdbalint), 1},
        {mid, "WATERFALL", double(mid->class_waterfall), WF_SUBORD},
        {mid, "DISTRIB_INT", double(mid->class_distrib_int), SUBORD},
        // Leaves: the leaf defaults first, WATERFALL always RULES.
        {m1, "WATERFALL (SHARE given)", double(m1->class_waterfall), WF_RULES},
        {m1, "DISTRIB_CLASS (two blocks)", double(m1->class_distrib_class), RULES_DISTRIB},
        {m1, "DISTRIB_INT", double(m1->class_distrib_int), RULES_DISTRIB},
        {m1, "DISTRIB_PRINC", double(m1->class_distrib_princ), RULES_DISTRIB},
        {m1, "WRITEDOWN_BAL", double(m1->class_writedown_type), WD_PRORATA},
        {m1, "WRITEDOWN_LIMIT", double(m1->class_writedown_limit), LIMIT_NONE},
        {m1, "PRORATA_INTSHORT_BASE", double(m1->class_ns_intshort_base), 2 /* ACCRUAL */},
        {m1, "PROPAGATE_PAYMENT", double(m1->class_propagate_payment), CLASSIC},
        {m1, "SHORTFALL_PAYBACK INTEREST", double(m1->class_shortfalls_payback[K_INTEREST]), PORTION},
        {m1, "PORTION formula of INTEREST", double(m1->class_portion_exprno[K_INTEREST]), 3},
        {s2, "DISTRIB_CLASS (one block)", double(s2->class_distrib_class), PRORATA},
        {s2, "WRITEDOWN_LIMIT (parent OPTIMAL)", double(s2->class_writedown_limit), LIMIT_NONE},
        {s2, "CALC_WDBALINT", double(s2->class_calc_wdbalint), 1},
        {sub, "DISTRIB_CLASS (one block)", double(sub->class_distrib_class), PRORATA},
        {sub, "CREDIT_SUPPORT_PCT_ROUNDING", sub->class_cs_pct_rounding, 0.0},
        {sub, "SHORTFALL_PAYBACK COUPONCAP", double(sub->class_shortfalls_payback[K_COUPONCAP]), TRUE_},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.k->class_name) + " " + r.setting);
        EXPECT_EQ(r.got, r.want);
    }
}

// Below a ROOTLIST root each child is defaulted as a top class; a PSEUDO
// class (not a top class) is defaulted from the deal's list of pseudo classes.
TEST(ClassDefaults, RootListChildrenAndPseudoClassesAreTopClasses)
{
    Tree t;
    CLASS *root = t.cls("ROOT");
    CLASS *a = t.cls("A", root);
    CLASS *a1 = t.cls("A1", a);
    t.block(a1, 1);
    root->class_distrib_class = ROOTLIST;
    root->class_writedown_type = 4;
    a->class_cs_pct_rounding = -1.0;
    CLASS *p = t.cls("P");
    t.tops.pop_back(); // a pseudo class is not a top class
    p->class_markbits = CLASS_MARK_PSEUDO;
    t.block(p, 2), t.block(p, 3);
    CLASS *pseudo[] = {p, nullptr};
    t.d.cmop->cmo_pseudo_classes = pseudo, t.d.cmop->cmo_n_pseudo_classes = 2;
    t.d.cmop->cmo_root_classp = root;
    t.finish();
    ASSERT_EQ(t.d.trapped([&] { cmo_setdef_all_classes(t.d.cmop); }), 0) << t.d.msg();
    EXPECT_EQ(root->class_distrib_class, ROOTLIST);
    EXPECT_EQ(a->class_distrib_class, SUBORD); // not the root's ROOTLIST
    EXPECT_EQ(a->class_writedown_type, WD_SUBORD);
    EXPECT_EQ(a->class_cs_pct_rounding, 0.0);
    EXPECT_EQ(a1->class_writeup_bal, FALSE_); // inherited from A
    EXPECT_EQ(a1->class_distrib_int, RULES_DISTRIB); // the leaf default comes first
    EXPECT_EQ(a1->class_distrib_class, PRORATA);
    EXPECT_EQ(p->class_writedown_type, WD_PRORATA); // a leaf
    EXPECT_EQ(p->class_distrib_class, RULES_DISTRIB);
    EXPECT_EQ(p->class_writeup_bal, FALSE_); // top defaults
}

// Junior links under a SUBORD parent skip wholly notional and passed-over
// siblings, and none are made under a parent whose WRITEDOWN_BAL lacks bit 2.
TEST(ClassDefaults, JuniorLinks)
{
    Tree t;
    CLASS *root = t.cls("ROOT");
    CLASS *sen = t.cls("SEN", root);
    CLASS *io = t.cls("IO", root);   // wholly notional
    CLASS *po = t.cls("PO", root);   // limited, first block a PO strip
    CLASS *zero = t.cls("Z", root);  // limited, every block a zero fixed coupon
    CLASS *mez = t.cls("MEZ", root);
    CLASS *jun = t.cls("JUN", root);
    CLASS *x = t.cls("X"), *x1 = t.cls("X1", x), *x2 = t.cls("X2", x); // WRITEDOWN_BAL PRORATA
    CLASS *r = t.cls("R"), *r1 = t.cls("R1", r), *r2 = t.cls("R2", r); // WRITEDOWN_BAL RULES
    t.block(sen, 1), t.block(io, 2, 1), t.block(po, 3)->pb_xrs_type = 255;
    t.block(zero, 4)->pb_coupon = 0.0;
    t.block(zero, 5)->pb_coupon = 0.0;
    t.block(mez, 6), t.block(jun, 7), t.block(x1, 8), t.block(x2, 9), t.block(r1, 10), t.block(r2, 11);
    po->class_writedown_limit = LIMIT_OPTIMAL;
    zero->class_writedown_limit = 3; // BALANCE
    x->class_writedown_type = WD_PRORATA;
    r->class_writedown_type = WD_RULES;
    t.finish();
    ASSERT_EQ(t.d.trapped([&] { cmo_setdef_all_classes(t.d.cmop); }), 0) << t.d.msg();
    struct Row {
        const CLASS *k, *want;
    } rows[] = {
        {sen, mez}, {io, nullptr}, {po, nullptr}, {zero, nullptr}, {mez, jun}, {jun, nullptr},
        {x1, nullptr}, {r1, r2}, {r2, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.k->class_name);
        EXPECT_EQ(row.k->class_next_junior, row.want);
    }
}

// DISTRIB_CLASS AUTO only on a one-block class combined into another.
TEST(ClassDefaults, DistribClassAuto)
{
    Tree t;
    CLASS *x = t.cls("XCH");
    CLASS *a = t.cls("A"), *b = t.cls("B"), *c = t.cls("C");
    t.block(a, 1), t.block(b, 2), t.block(c, 3), t.block(c, 4);
    a->class_combined_intop = x, c->class_combined_intop = x;
    a->class_distrib_class = b->class_distrib_class = c->class_distrib_class = AUTO;
    EXPECT_EQ(t.d.trapped([&] { cmo_setdef_class(t.d.cmop, a); }), 0) << t.d.msg();
    EXPECT_EQ(a->class_distrib_class, AUTO);
    EXPECT_NE(t.d.trapped([&] { cmo_setdef_class(t.d.cmop, b); }), 0);
    EXPECT_EQ(t.d.msg(), "DISTRIB_CLASS AUTO not allowed on class B");
    EXPECT_NE(t.d.trapped([&] { cmo_setdef_class(t.d.cmop, c); }), 0); // two blocks
    EXPECT_EQ(t.d.msg(), "DISTRIB_CLASS AUTO not allowed on class C");
}

// A combined class (COMBINE_CLASSES, no WRITEDOWN_BAL) over two non-notional
// sub-classes is reported at checking level 12, directly or through a single
// sub-class that leaves WRITEDOWN_BAL open; silent at level 10, with one
// non-notional sub-class, or when that sub-class states WRITEDOWN_BAL.
TEST(ClassDefaults, CombinedClassNeedsWritedownBal)
{
    struct Row {
        const char *name;
        int level;
        bool nested, one_notional, inner_stated;
        const char *want;
    } rows[] = {
        {"two sub-classes", 12, false, false, false, "Combined class \"XCH\" needs explicit WRITEDOWN_BAL setting"},
        {"below level 12", 10, false, false, false, ""},
        {"one of them notional", 12, false, true, false, ""},
        {"through a single sub-class", 12, true, false, false,
         "Combined class \"XCH\" needs explicit WRITEDOWN_BAL setting"},
        {"single sub-class states it", 12, true, false, true, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Tree t(r.level);
        t.d.collect();
        CLASS *x = t.cls("XCH");
        CLASS *holder = r.nested ? t.cls("MID", x) : x;
        CLASS *a = t.cls("A", holder), *b = t.cls("B", holder);
        t.block(a, 1), t.block(b, 2, r.one_notional ? 1 : 0);
        b->class_notional_kind = r.one_notional ? 1 : 0;
        if (r.inner_stated) holder->class_writedown_type = WD_PRORATA;
        CLASS *other = t.cls("OTHER");
        t.block(other, 3);
        CLASS *combined[] = {other};
        x->class_vcombinep = combined, x->class_ncombine = 1;
        t.finish();
        ASSERT_EQ(t.d.trapped([&] { cmo_setdef_all_classes(t.d.cmop); }), 0) << t.d.msg();
        EXPECT_EQ(x->class_writedown_type, WD_SUBORD);
        const std::string got = t.d.messages.empty() ? "" : t.d.messages[0];
        EXPECT_EQ(got, r.want);
        EXPECT_LE(t.d.messages.size(), 1u);
    }
}

// Expansion to tranches: consecutive blocks of one tranche give it once,
// a tranche separated by another is written again; out of room gives 1
// with exactly the room written, also through a tree of sub-classes.
TEST(ClassExpansion, TranchesOfAClass)
{
    Tree t;
    CLASS *k = t.cls("K");
    for (int trno : {1, 1, 2, 1}) t.block(k, trno);
    std::vector<int> out(60, -1);
    int *p = out.data();
    EXPECT_EQ(cm_expand_class_to_tranches(t.d.cmop, k, &p, 100, 50, 0), 0);
    EXPECT_EQ(std::vector<int>(out.data(), p), (std::vector<int>{1, 2, 1}));

    Tree big;
    CLASS *top = big.cls("TOP");
    CLASS *l1 = big.cls("L1", top), *l2 = big.cls("L2", top);
    for (int i = 1; i <= 30; i++) big.block(l1, i);
    for (int i = 31; i <= 51; i++) big.block(l2, i);
    for (CLASS *c : {l1, top}) {
        SCOPED_TRACE(c->class_name);
        std::fill(out.begin(), out.end(), -1);
        p = out.data();
        const int room = c == l1 ? 29 : 50;
        EXPECT_EQ(cm_expand_class_to_tranches(big.d.cmop, c, &p, 100, room, 0), 1);
        EXPECT_EQ(p - out.data(), room);
        EXPECT_EQ(out[(size_t)room - 1], room);
        EXPECT_EQ(out[(size_t)room], -1);
    }
    // 50 tranches fit exactly.
    p = out.data();
    EXPECT_EQ(cm_expand_class_to_tranches(big.d.cmop, l1, &p, 100, 30, 0), 0);
    EXPECT_EQ(p - out.data(), 30);
    // Depth 0 stops at the class itself; depth 1 at the sub-classes.
    p = out.data();
    EXPECT_EQ(cm_expand_class_to_tranches(big.d.cmop, top, &p, 1, 50, 0), 0);
    EXPECT_EQ(std::vector<int>(out.data(), p), (std::vector<int>{l1->class_no, l2->class_no}));
}

// Real tranches only: blocks that count in the deal balance or belong to an
// EXCHANGE tranche, not notional; wholly notional sub-classes are skipped. A
// sub-class combined into another class stands for that class (not for a
// PNOTE class).
TEST(ClassExpansion, RealTranchesAndCombinedSubClasses)
{
    Tree t;
    CLASS *top = t.cls("TOP");
    CLASS *a = t.cls("A", top), *io = t.cls("IO", top), *b = t.cls("B", top);
    t.block(a, 1), t.block(a, 2, 1), t.block(io, 3, 1), t.block(b, 4);
    t.tranches[0].t_kind = 0;
    t.tranches[3].t_kind = TRANCHE_KIND_PSEUDO; // not in the deal balance
    std::vector<int> out(10, -1);
    int *p = out.data();
    EXPECT_EQ(cm_expand_class_to_tranches(t.d.cmop, top, &p, 100, 50, 1), 0);
    EXPECT_EQ(std::vector<int>(out.data(), p), (std::vector<int>{1}));
    t.tranches[3].t_kind = TRANCHE_KIND_EXCHANGE;
    p = out.data();
    EXPECT_EQ(cm_expand_class_to_tranches(t.d.cmop, top, &p, 100, 50, 1), 0);
    EXPECT_EQ(std::vector<int>(out.data(), p), (std::vector<int>{1, 4}));
    p = out.data();
    EXPECT_EQ(cm_expand_class_to_tranches(t.d.cmop, top, &p, 100, 50, 0), 0);
    EXPECT_EQ(std::vector<int>(out.data(), p), (std::vector<int>{1, 2, 3, 4}));

    CLASS *x = t.cls("XCH");
    t.block(x, 5);
    a->class_combined_intop = x;
    p = out.data();
    EXPECT_EQ(cm_expand_class_to_tranches(t.d.cmop, top, &p, 100, 50, 0), 0);
    EXPECT_EQ(std::vector<int>(out.data(), p), (std::vector<int>{5, 3, 4}));
    x->class_exchange_type = 6; // PNOTE
    p = out.data();
    EXPECT_EQ(cm_expand_class_to_tranches(t.d.cmop, top, &p, 100, 50, 0), 0);
    EXPECT_EQ(std::vector<int>(out.data(), p), (std::vector<int>{1, 2, 3, 4}));
    x->class_exchange_type = 0;
    a->class_cs_modeling = 0; // not in credit-support modelling
    p = out.data();
    EXPECT_EQ(cm_expand_class_to_tranches(t.d.cmop, top, &p, 100, 50, 0), 0);
    EXPECT_EQ(std::vector<int>(out.data(), p), (std::vector<int>{1, 2, 3, 4}));
}

} // namespace
