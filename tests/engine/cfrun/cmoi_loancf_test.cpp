// Loan cash-flow vectors over a deal tree: the environment's groups follow
// the marks of every deal of the tree, and a multi-currency deal owns its
// collateral multiplier vector.
#include <gtest/gtest.h>

#include "engine/cfrun/cmoi_loancf.h"
#include "engine/runtime/cmoutil.h"
#include "tests/support/deal_trap.h"
#include "tests/support/walk_tree.h"

namespace {

using LoanCfTree = testsupport::WalkTree;

TEST_F(LoanCfTree, GroupsFollowTheMarksOfEveryDealOfTheTree)
{
    CMOENV *e = cm_cmoenvp(top);
    struct Row {
        int mark;
        CMO *LoanCfTree::*deal;
    } rows[] = {{0, &LoanCfTree::c}, {1, &LoanCfTree::b}, {2, &LoanCfTree::a}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mark);
        CMO *d = this->*r.deal;
        d->cmo_loancf_vect_marks[r.mark] = 1;
        ASSERT_EQ(run_trapped(top, [&] { cm_alloc_loancf_vects_mbp(top, nullptr, e, 0, 0); }), 0) << msg();
        EXPECT_EQ(e->cmoenv_vloancf8[0] != nullptr, r.mark == 0);
        EXPECT_EQ(e->cmoenv_vloancf9[0] != nullptr, r.mark == 1);
        EXPECT_EQ(e->cmoenv_vloancf1 != nullptr, r.mark == 2);
        EXPECT_NE(e->cmoenv_vloancf6[5], nullptr);
        ASSERT_EQ(run_trapped(top, [&] { cm_alloc_loancf_vects_mbp(top, nullptr, e, 1, 0); }), 0) << msg();
        EXPECT_EQ(e->cmoenv_vloancf8[0], nullptr);
        EXPECT_EQ(e->cmoenv_vloancf9[0], nullptr);
        EXPECT_EQ(e->cmoenv_vloancf1, nullptr);
        EXPECT_EQ(e->cmoenv_vloancf6[0], nullptr);
        d->cmo_loancf_vect_marks[r.mark] = 0;
    }
}

// Only a multi-currency deal keeps a multiplier vector, zero-filled; the
// free path and a deal that turns single-currency give it back; a deal
// freed with its vector releases it (the sanitizer build sees a leak).
TEST_F(LoanCfTree, AMultiCurrencyDealOwnsItsMultiplierVector)
{
    CMOENV *e = cm_cmoenvp(top);
    c->cmo_currency_id = -1; // several currencies
    b->cmo_currency_id = 3;
    ASSERT_EQ(run_trapped(top, [&] { cm_alloc_loancf_vects_mbp(a, nullptr, e, 0, 1); }), 0) << msg();
    ASSERT_NE(c->cmo_collat_mult_vect, nullptr);
    EXPECT_EQ(c->cmo_collat_mult_vect[0], 0.0);
    EXPECT_EQ(c->cmo_collat_mult_vect[CM_LOANCF_NPER - 1], 0.0);
    for (CMO *d : {top, a, b}) EXPECT_EQ(d->cmo_collat_mult_vect, nullptr) << d->cmo_dealname;
    // Without the multiplier flag the vectors stay as they are.
    double *kept = c->cmo_collat_mult_vect;
    ASSERT_EQ(run_trapped(top, [&] { cm_alloc_loancf_vects_mbp(top, nullptr, e, 0, 0); }), 0) << msg();
    EXPECT_EQ(c->cmo_collat_mult_vect, kept);
    c->cmo_currency_id = 3;
    ASSERT_EQ(run_trapped(top, [&] { cm_alloc_loancf_vects_mbp(top, nullptr, e, 0, 1); }), 0) << msg();
    EXPECT_EQ(c->cmo_collat_mult_vect, nullptr);
    c->cmo_currency_id = -1;
    ASSERT_EQ(run_trapped(top, [&] { cm_alloc_loancf_vects_mbp(top, nullptr, e, 0, 1); }), 0) << msg();
    ASSERT_NE(c->cmo_collat_mult_vect, nullptr);
    ASSERT_EQ(run_trapped(top, [&] { cm_alloc_loancf_vects_mbp(top, nullptr, e, 1, 1); }), 0) << msg();
    EXPECT_EQ(c->cmo_collat_mult_vect, nullptr);
    ASSERT_EQ(run_trapped(top, [&] { cm_alloc_loancf_vects_mbp(top, nullptr, e, 0, 1); }), 0) << msg();
    EXPECT_NE(c->cmo_collat_mult_vect, nullptr); // left for the tree's release
}

} // namespace
