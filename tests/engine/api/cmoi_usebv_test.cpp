// The bond-value switch over a deal tree made in code: top deal T over A and
// B, and C under both A and B. Each deal is switched once per call, so a
// child under two parents takes the mode its first parent hands on, and a
// ring of deals ends.
#include <gtest/gtest.h>

#include "engine/api/cmoi_colledit.h"
#include "engine/api/qelm.h"
#include "tests/support/deal_trap.h"
#include "tests/support/walk_tree.h"

namespace {

using BvTree = testsupport::WalkTree;

// Mode 5 takes each deal's own bond-value mark; a deal marked 2 hands
// mode 0 on. A is marked 2, so C, reached first through A, is switched
// off although B (marked 1) would hand it mode 5 and C's own mark is 1.
TEST_F(BvTree, AChildUnderTwoParentsTakesTheModeOfTheFirst)
{
    top->cmo_bv_collat = 1;
    a->cmo_bv_collat = 2;
    b->cmo_bv_collat = 1;
    c->cmo_bv_collat = 1;
    ASSERT_EQ(run_trapped(top, [&] { cmoi_use_bv_coll(top, 5); }), 0) << msg();
    EXPECT_EQ(top->cmo_use_bv_coll, 1);
    EXPECT_EQ(a->cmo_use_bv_coll, 1);
    EXPECT_EQ(b->cmo_use_bv_coll, 1);
    EXPECT_EQ(c->cmo_use_bv_coll, 0);
    expect_slots_free();
    // A later call walks the tree again.
    ASSERT_EQ(run_trapped(top, [&] { cmoi_use_bv_coll(top, QELM_USE_BV_ON); }), 0) << msg();
    for (CMO *d : {top, a, b, c}) EXPECT_EQ(d->cmo_use_bv_coll, 1) << d->cmo_dealname;
    expect_slots_free();
}

// C holding A again closes a ring T -> A -> C -> A: the switch reaches
// every deal and ends.
TEST_F(BvTree, ARingOfDealsEnds)
{
    link(c, a);
    ASSERT_EQ(run_trapped(top, [&] { cmoi_use_bv_coll(top, QELM_USE_BV_ON); }), 0) << msg();
    for (CMO *d : {top, a, b, c}) EXPECT_EQ(d->cmo_use_bv_coll, 1) << d->cmo_dealname;
    expect_slots_free();
    // A deal that keeps the switch to itself hands nothing on.
    top->cmo_cluster_toplevel_only = 1;
    ASSERT_EQ(run_trapped(top, [&] { cmoi_use_bv_coll(top, 0); }), 0) << msg();
    EXPECT_EQ(top->cmo_use_bv_coll, 0);
    EXPECT_EQ(a->cmo_use_bv_coll, 1);
}

} // namespace
