// Excess subordination: the decline of group 0's balance walked down a
// class tree made by hand, the classes' lowered optimal principal and
// marks, the period's amount as EXCESS_SUB_AMT reads it, and its trace.
// Every expected value is worked by hand in the comments: decline d =
// previous balance - current balance, cash position c = group cash - the
// root's ENTIRETY (interest due 0 here, so ENTIRETY = expected principal),
// excess e = d - balance, collected a = min(expected principal, e).
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "engine/groups/cmogroup_vect.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/group_deal.h"
#include "support/rule_trace.h"

namespace {

using testsupport::GroupDeal;

constexpr int kWaterfallRules = 4; /* class_waterfall of a ground class */

struct ExcsubDeal {
    GroupDeal d;
    std::deque<CLASS> classes;
    std::deque<std::vector<CLASS *>> subs;
    std::vector<CLASS *> roots;

    // Group 0 falls from prev to cur in period 5; the group's cash is cash.
    ExcsubDeal(double prev, double cur, double cash)
    {
        d.c->cmo_collatper = 5;
        d.g[0].group_mb.mb_vbalance[4] = prev;
        d.g[0].group_mb.mb_vbalance[5] = cur;
        d.c->cmo_coll_cash = cash;
    }
    ~ExcsubDeal()
    {
        d.c->cmo_root_classp = nullptr;
        d.c->cmo_class_tree_roots = nullptr;
        d.c->cmo_n_class_tree_roots = 0;
    }
    CLASS *cls(const char *name, double bal, double optimal, int writedown_type = WDT_SUBORD)
    {
        CLASS &c = classes.emplace_back();
        snprintf(c.class_name, sizeof c.class_name, "%s", name);
        c.class_bal = bal;
        c.class_optimal_alloc = c.class_alloc_in = c.class_alloc_after_waterfall = optimal;
        c.class_writedown_type = (uint8_t)writedown_type;
        c.class_waterfall = kWaterfallRules;
        for (uint8_t &code : c.class_shortfalls_payback) code = 1;
        return &c;
    }
    void children(CLASS *parent, std::vector<CLASS *> list)
    {
        subs.push_back(list);
        parent->class_vsubp = subs.back().data();
        parent->class_n_subclasses = (int32_t)list.size();
        for (CLASS *s : list) s->class_parentp = parent;
    }
    double run(CLASS *root) { return cm_calc_excess_sub_amt_1grp(d.c, 0, root); }
};

TEST(ExcessSub, OneClassTakesBackWhatItsBalanceCannotTake)
{
    struct Row {
        const char *what;
        double prev, cur, cash;
        double amount, optimal_after;
    };
    const Row rows[] = {
        // d = 100, balance 60, P = 50, c = 50 - 50 = 0: e = 40, a = 40, 50 - 40 = 10.
        {"decline 100 over balance 60", 1000.0, 900.0, 50.0, 40.0, 10.0},
        // d = 60.0004: e = 0.0004 is below 0.0005, nothing collected.
        {"excess 0.0004", 1000.0, 939.9996, 50.0, 0.0, 50.0},
        // c = 80 - 50 = 30 > 0: d = 100 - 30 = 70, e = 10, a = 10, 50 - 10 = 40.
        {"cash 30 over the root's payment", 1000.0, 900.0, 80.0, 10.0, 40.0},
        // c = 20 - 50 = -30: s = 0 + 0 - 30, P = 50 - 30 = 20; e = 40, a = 20, 0 left.
        {"cash 30 short of the root's payment", 1000.0, 900.0, 20.0, 20.0, 0.0},
        // c = -50: P = 0, below 5e-5, nothing collected.
        {"no cash", 1000.0, 900.0, 0.0, 0.0, 50.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ExcsubDeal x(r.prev, r.cur, r.cash);
        CLASS *a = x.cls("A", 60.0, 50.0, WDT_RULES);
        double amount = -1;
        ASSERT_EQ(x.d.deal.trapped([&] { amount = x.run(a); }), 0) << x.d.deal.msg();
        EXPECT_NEAR(amount, r.amount, 1e-9);
        EXPECT_NEAR(x.d.g[0].group_excess_sub_amt, r.amount, 1e-9);
        EXPECT_NEAR(a->class_optimal_alloc, r.optimal_after, 1e-9);
        EXPECT_NEAR(a->class_alloc_in, r.optimal_after, 1e-9);
        EXPECT_NEAR(a->class_alloc_after_waterfall, r.optimal_after, 1e-9);
        const bool collected = r.amount > 0;
        EXPECT_EQ(a->class_has_excess_sub, collected ? 2 : 0);
        EXPECT_EQ(a->class_optimal_princ_fixed, collected ? 1 : 0);
        EXPECT_NEAR(a->class_excess_sub_amt, r.amount, 1e-9);
    }
}

// Root R ("SUBORD", balance 160, principal 55) over C, A, B in declaration
// order; cash 55, so c = 0; decline 100. The walk: d = 100 - 55 = 45;
// B first: d = 45 + 30 = 75, e = 75 - 50 = 25, a = min(30, 25) = 25, B's
// principal 30 - 25 = 5, c = 0 + 5, d = 0; then A: d = 0 + 20, e = 20 - 100
// < 0, the walk stops and C (which would have collected 5) is not reached.
TEST(ExcessSub, SubordinateChildrenFromTheLastAndTheWalkStops)
{
    ExcsubDeal x(1000.0, 900.0, 55.0);
    CLASS *r = x.cls("R", 160.0, 55.0);
    CLASS *c = x.cls("C", 10.0, 5.0, WDT_RULES);
    CLASS *a = x.cls("A", 100.0, 20.0, WDT_RULES);
    CLASS *b = x.cls("B", 50.0, 30.0, WDT_RULES);
    x.children(r, {c, a, b});
    double amount = -1;
    ASSERT_EQ(x.d.deal.trapped([&] { amount = x.run(r); }), 0) << x.d.deal.msg();
    EXPECT_NEAR(amount, 25.0, 1e-9);
    EXPECT_NEAR(b->class_optimal_alloc, 5.0, 1e-9);
    EXPECT_NEAR(a->class_optimal_alloc, 20.0, 1e-9);
    EXPECT_NEAR(c->class_optimal_alloc, 5.0, 1e-9);
    EXPECT_EQ(b->class_has_excess_sub, 2);
    EXPECT_EQ(a->class_has_excess_sub, 0);
    EXPECT_EQ(c->class_has_excess_sub, 0);
    // The root carries its tree's total.
    EXPECT_EQ(r->class_has_excess_sub, 2);
    EXPECT_NEAR(r->class_excess_sub_amt, 25.0, 1e-9);
    EXPECT_NEAR(x.d.c->cmo_excsub_total, 25.0, 1e-9);
}

// The tree of the previous test with B changed. A with balance 40:
//  - B "NO_EXCESS_SUB": the walk ends at B, nothing collected;
//  - B of balance 0.0001 is passed over: d = 45 + 0.0001 (B's principal,
//    min(30, 0.0001)), then A: d = 45.0001 + 20 = 65.0001, e = 25.0001,
//    a = min(20, 25.0001) = 20, A's principal 0; c = 0 + 0, d = 5.0001;
//    then C: d = 10.0001, e = 0.0001 < 0.0005, the walk stops: 20.
//  - B an ordinary class: B takes 25 as before, d = 0; A: d = 20, e < 0: 25.
TEST(ExcessSub, NoExcessSubEndsTheWalkAndAnEmptyClassIsPassedOver)
{
    struct Row {
        const char *what;
        double b_bal;
        int b_no_excess_sub;
        double amount, a_after, b_after;
    };
    const Row rows[] = {
        {"B NO_EXCESS_SUB", 50.0, 1, 0.0, 20.0, 30.0},
        {"B paid down", 0.0001, 0, 20.0, 0.0, 30.0},
        {"B ordinary", 50.0, 0, 25.0, 20.0, 5.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ExcsubDeal x(1000.0, 900.0, 55.0);
        CLASS *r = x.cls("R", 160.0, 55.0);
        CLASS *c = x.cls("C", 10.0, 5.0, WDT_RULES);
        CLASS *a = x.cls("A", 40.0, 20.0, WDT_RULES);
        CLASS *b = x.cls("B", row.b_bal, 30.0, WDT_RULES);
        b->class_no_excess_sub = (uint8_t)row.b_no_excess_sub;
        // Below a NO_EXCESS_SUB class, one that would collect if visited.
        CLASS *under = x.cls("UNDER", 0.001, 1000.0, WDT_RULES);
        if (row.b_no_excess_sub) {
            b->class_writedown_type = WDT_SUBORD;
            x.children(b, {under});
        }
        x.children(r, {c, a, b});
        double amount = -1;
        ASSERT_EQ(x.d.deal.trapped([&] { amount = x.run(r); }), 0) << x.d.deal.msg();
        EXPECT_NEAR(amount, row.amount, 1e-9);
        EXPECT_NEAR(a->class_optimal_alloc, row.a_after, 1e-9);
        EXPECT_NEAR(b->class_optimal_alloc, row.b_after, 1e-9);
        EXPECT_NEAR(under->class_optimal_alloc, 1000.0, 1e-9);
        EXPECT_NEAR(c->class_optimal_alloc, 5.0, 1e-9);
    }
}

// A class whose writedowns do not pass to its children ("PRORATA") is
// handled as one class; what it collects marks every class below it once
// (depth first), and a class already collected from keeps its mark.
TEST(ExcessSub, CollectingMarksTheClassesBelow)
{
    ExcsubDeal x(1000.0, 900.0, 50.0);
    CLASS *r = x.cls("R", 60.0, 50.0, WDT_PRORATA);
    CLASS *s1 = x.cls("S1", 30.0, 25.0, WDT_RULES);
    CLASS *s2 = x.cls("S2", 30.0, 25.0, WDT_SUBORD);
    CLASS *s21 = x.cls("S21", 30.0, 25.0, WDT_RULES);
    x.children(r, {s1, s2});
    x.children(s2, {s21});
    s21->class_has_excess_sub = 2;
    double amount = -1;
    ASSERT_EQ(x.d.deal.trapped([&] { amount = x.run(r); }), 0) << x.d.deal.msg();
    EXPECT_NEAR(amount, 40.0, 1e-9); // as the one class of balance 60
    EXPECT_NEAR(r->class_optimal_alloc, 10.0, 1e-9);
    EXPECT_EQ(r->class_has_excess_sub, 2);
    EXPECT_EQ(s1->class_has_excess_sub, 1);
    EXPECT_EQ(s2->class_has_excess_sub, 1);
    EXPECT_EQ(s21->class_has_excess_sub, 2);
    EXPECT_NEAR(s1->class_optimal_alloc, 25.0, 1e-9); // only the class collected from is lowered
}

// A member of a combined class stops the walk and keeps the decline and
// cash position it reached. R (balance 200, principal 40) over M (balance
// 100, principal 40); cash 100: c = 100 - 40 = 60 > 0, d = 150 - 60 = 90,
// c = 0; d = 90 - 40 + 40 = 90 at M.
TEST(ExcessSub, CombinedMemberParksItsBases)
{
    ExcsubDeal x(1000.0, 850.0, 100.0);
    CLASS *r = x.cls("R", 200.0, 40.0);
    CLASS *m = x.cls("M", 100.0, 40.0, WDT_RULES);
    CLASS *combined = x.cls("X", 100.0, 0.0, WDT_RULES);
    m->class_combined_intop = combined;
    x.children(r, {m});
    double amount = -1;
    ASSERT_EQ(x.d.deal.trapped([&] { amount = x.run(r); }), 0) << x.d.deal.msg();
    EXPECT_EQ(amount, 0.0);
    EXPECT_NEAR(m->class_excsub_prin_base, 90.0, 1e-9);
    EXPECT_NEAR(m->class_excsub_cash_base, 0.0, 1e-9);
    EXPECT_NEAR(m->class_optimal_alloc, 40.0, 1e-9);
    EXPECT_EQ(r->class_has_excess_sub, 0);
}

// EXCESS_SUB_AMT while due: computed once for the period on group 0 and
// the class tree's root, every other group's amount of an earlier period
// cleared; done: the cached amount; neither: 0.
TEST(ExcessSub, CollateralValueOncePerPeriod)
{
    ExcsubDeal x(1000.0, 900.0, 50.0);
    CLASS *a = x.cls("A", 60.0, 50.0, WDT_RULES);
    x.roots = {a};
    x.d.c->cmo_root_classp = a;
    x.d.c->cmo_class_tree_roots = x.roots.data();
    x.d.c->cmo_n_class_tree_roots = 1;
    x.d.g[2].group_excess_sub_amt = 7.0;
    x.d.c->cmo_excess_sub_state = 1;
    double amount = -1;
    ASSERT_EQ(x.d.deal.trapped([&] { amount = cm_coll_p_misc(x.d.c, 8, 0, 0); }), 0) << x.d.deal.msg();
    EXPECT_NEAR(amount, 40.0, 1e-9); // the one-class case: e = 40
    EXPECT_EQ(x.d.c->cmo_excess_sub_state, 2);
    EXPECT_EQ(cm_coll_p_misc(x.d.c, 8, 2, 0), 0.0);
    // Done: the walk is not made again (a second walk would take 10 more).
    x.d.g[0].group_mb.mb_vbalance[5] = 800.0;
    EXPECT_NEAR(cm_coll_p_misc(x.d.c, 8, 0, 0), 40.0, 1e-9);
    EXPECT_NEAR(a->class_optimal_alloc, 10.0, 1e-9);
    x.d.c->cmo_excess_sub_state = 0;
    EXPECT_EQ(cm_coll_p_misc(x.d.c, 8, 0, 0), 0.0);
    EXPECT_EQ(x.d.g[0].group_excess_sub_amt, 0.0);
}

// Support groups under a root that does not split the deal by group (not a
// ROOT_LIST): the tree is walked once, on group 0, as without them; a
// further tree root, X combining the member M of R's tree, is then walked
// from what the first walk left on M. R (balance 200, principal 40) over M
// (balance 100, principal 40); cash 100: c = 60 > 0, d = 150 - 60 = 90,
// c = 0; at M d = 90 - 40 + 40 = 90, parked on M, nothing collected. X
// (balance 50, principal 30) from c = 0, d = 90: e = 40, a = min(30, 40)
// = 30. The deal's amount (group 0's) is 0 + 30.
TEST(ExcessSub, SupportGroupsWithoutARootListWalkTheWholeDealThenFurtherRoots)
{
    ExcsubDeal x(1000.0, 850.0, 100.0);
    CLASS *r = x.cls("R", 200.0, 40.0);
    CLASS *m = x.cls("M", 100.0, 40.0, WDT_RULES);
    CLASS *combined = x.cls("X", 50.0, 30.0, WDT_RULES);
    m->class_combined_intop = combined;
    x.children(r, {m});
    CLASS *members[] = {m};
    combined->class_vcombinep = members;
    combined->class_ncombine = 1;
    x.roots = {r, combined};
    x.d.c->cmo_root_classp = r;
    x.d.c->cmo_class_tree_roots = x.roots.data();
    x.d.c->cmo_n_class_tree_roots = 2;
    int16_t support[] = {1, 2};
    x.d.c->cmo_credit_support_basis = CSB_GROUP;
    x.d.c->cmo_support_basis_groupnos = support;
    x.d.c->cmo_n_support_basis_groups = 2;
    x.d.c->cmo_excess_sub_state = 1;
    double amount = -1;
    const int rc = x.d.deal.trapped([&] { amount = cm_coll_p_misc(x.d.c, 8, 0, 0); });
    x.d.c->cmo_support_basis_groupnos = nullptr;
    x.d.c->cmo_n_support_basis_groups = 0;
    x.d.c->cmo_credit_support_basis = 0;
    combined->class_vcombinep = nullptr;
    ASSERT_EQ(rc, 0) << x.d.deal.msg();
    EXPECT_NEAR(amount, 30.0, 1e-9);
    EXPECT_NEAR(x.d.g[0].group_excess_sub_amt, 30.0, 1e-9);
    EXPECT_NEAR(m->class_excsub_prin_base, 90.0, 1e-9);
    EXPECT_NEAR(m->class_optimal_alloc, 40.0, 1e-9);
    EXPECT_NEAR(combined->class_optimal_alloc, 0.0, 1e-9);
    EXPECT_EQ(combined->class_has_excess_sub, 2);
    EXPECT_NEAR(combined->class_excess_sub_amt, 30.0, 1e-9);
    EXPECT_EQ(r->class_has_excess_sub, 0);
}

TEST(ExcessSub, TraceOfACollection)
{
    ExcsubDeal x(1000.0, 900.0, 50.0);
    const std::string longname(120, 'N');
    CLASS *a = x.cls(longname.c_str(), 60.0, 50.0, WDT_RULES);
    std::string out;
    testsupport::trace_into(x.d.c, out);
    double amount = -1;
    const int rc = x.d.deal.trapped([&] { amount = x.run(a); });
    testsupport::trace_off(x.d.c);
    ASSERT_EQ(rc, 0) << x.d.deal.msg();
    EXPECT_NEAR(amount, 40.0, 1e-9);
    const std::string name = std::string(a->class_name).substr(0, 100);
    EXPECT_EQ(out, "\n---- EXCESS_SUB_AMT: 40.00 collected from class \"" + name + "\"\n" + std::string(21, ' ') +
                       "optimal principal changed to 10.00\n");
}

} // namespace
