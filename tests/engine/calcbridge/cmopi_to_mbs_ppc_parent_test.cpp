// The prepayment curve of a child deal's pool, on a two-deal tree built in
// the test. Both deals have ground groups 1 and 2, each with a curve of
// its own, and two tranches, each with one block: tranche 1 in group 1,
// tranche 2 in group 2.
//   C (child): pools c1 (group 1), c2 (group 2).
//   T (top): parent pools tx (group 2) and ty (group 1), both backed by
//     C's tranche 1.
// c1 supports C1, hence both parent pools: its curve is the top deal's
// curve of tx's group 2. c2 supports C2, which backs no parent pool: the
// parent pools are then taken whatever their groups, and the first, tx,
// gives group 2 again. A run that asks for the child's own curves
// (cfa_ppc_curve_use 1) gives each pool its own group's curve in C, as
// does a deal run on its own.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/calcbridge/cmopi_to_mbs_ppc.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodealref.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "support/pool_tree_deal.h"

namespace {

using Deal = testsupport::PoolTreeDeal;

struct Tree {
    Deal t{"T", true}, ch{"C", true};
    POOL_INFO *c1, *c2, *tx, *ty;
    CMOENV *cenv;
    CMOERR *cerr;
    Tree()
    {
        c1 = ch.pool(1), c2 = ch.pool(2);
        tx = t.pool(2, "C1"), ty = t.pool(1, "C1");
        t.link(ch, {tx, ty});
        CMO *top = t.d.cmop, *child = ch.d.cmop;
        top->cmo_where_is_matriarch = child->cmo_where_is_matriarch = top;
        top->cmo_next_tree_cmop = child;
        // The child shares the top deal's environment and error block.
        cenv = child->cmo_cmoenvp, cerr = child->cmo_cmoerrp;
        child->cmo_cmoenvp = top->cmo_cmoenvp;
        child->cmo_cmoerrp = top->cmo_cmoerrp;
    }
    ~Tree()
    {
        ch.d.cmop->cmo_cmoerrp = cerr;
        ch.d.cmop->cmo_cmoenvp = cenv;
    }
};

TEST(ChildDealCurves, ParentPoolsGroupOrTheChildsOwn)
{
    Tree tr;
    CMO *child = tr.ch.d.cmop;
    const struct Row {
        const char *what;
        POOL_INFO *pool;
        int use;
        const PPC *want;
    } rows[] = {
        {"c1: its parent pools, the first in group 2", tr.c1, 0, &tr.t.curve[2]},
        {"c2: no parent pool through its groups, the first whatever the groups", tr.c2, 0, &tr.t.curve[2]},
        {"any value but 1 asks for the parent's curves", tr.c1, 2, &tr.t.curve[2]},
        {"c1, the child's own curves", tr.c1, 1, &tr.ch.curve[1]},
        {"c2, the child's own curves", tr.c2, 1, &tr.ch.curve[2]},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        tr.t.h.qelm_cfassum.cfa_ppc_curve_use = r.use;
        PPC *got = nullptr;
        ASSERT_EQ(run_trapped(child, [&] { got = cm_find_ppcp(child, r.pool, 0); }), 0) << tr.t.msg();
        EXPECT_EQ(got, r.want);
    }
    tr.t.h.qelm_cfassum.cfa_ppc_curve_use = 0;

    // The parent's group without a curve of its own falls back to the
    // parent's group 0.
    tr.t.g[2].group_ppc = nullptr;
    PPC *got = nullptr;
    ASSERT_EQ(run_trapped(child, [&] { got = cm_find_ppcp(child, tr.c1, 0); }), 0) << tr.t.msg();
    EXPECT_EQ(got, &tr.t.curve[0]);
}

// A deal run on its own takes its pool's group curve.
TEST(ChildDealCurves, DealOnItsOwn)
{
    Deal lone{"L", true};
    POOL_INFO *p = lone.pool(2);
    PPC *got = nullptr;
    ASSERT_EQ(run_trapped(lone.d.cmop, [&] { got = cm_find_ppcp(lone.d.cmop, p, 0); }), 0) << lone.msg();
    EXPECT_EQ(got, &lone.curve[2]);
}

} // namespace
