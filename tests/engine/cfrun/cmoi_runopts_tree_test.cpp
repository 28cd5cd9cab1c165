// The run options reach every deal of a tree, the child under two parents
// too, and again on the next run.
#include <gtest/gtest.h>

#include "engine/cfrun/cmoi_runopts.h"
#include "tests/support/deal_trap.h"
#include "tests/support/walk_tree.h"

namespace {

using RunOptsTree = testsupport::WalkTree;

int set_options(CMO *top, int disallow_cleanup, int n_delinq, double *vdelinq, int optsink)
{
    const int optredeems[2] = {1, 0};
    // The lone 2 is the value the test later expects in cmo_prepay_method; apart from the
    // parameters, the arguments stay the same for every call.
    return cmo_iset_cf_stuff(top, 1, optredeems, nullptr, 0, 0, 0, 0, 0, 0, 2, -1, -1, disallow_cleanup, nullptr,
                             nullptr, 0, 0, 0, nullptr, 0, n_delinq, vdelinq, 0, 0, 0, 0, 0, optsink, nullptr, 0);
}

TEST_F(RunOptsTree, EveryDealOfTheTreeTakesTheRunOptions)
{
    // Entry 0 is a filler: a count of 2 goes with three elements, the rates being entries 1 and 2.
    double delinq[] = {0.0, 1.5, 2.5};
    struct Row {
        // The second row turns 1, 2, 1 back to zeros on the same tree, so a deal that kept its
        // earlier options would fail.
        int disallow_cleanup, n_delinq, optsink;
    } rows[] = {{1, 2, 1}, {0, 0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.disallow_cleanup);
        ASSERT_EQ(run_trapped(top, [&] { set_options(top, r.disallow_cleanup, r.n_delinq, delinq, r.optsink); }), 0)
            << msg();
        for (CMO *d : {top, a, b, c}) {
            SCOPED_TRACE(d->cmo_dealname);
            EXPECT_EQ(d->cmo_cleanup_mode, r.disallow_cleanup);
            EXPECT_EQ(d->cmo_n_delinq_rates, r.n_delinq);
            // Compares addresses: each deal points at the caller's array, even with a count of 0,
            // so delinq has to outlive the loop.
            EXPECT_EQ(d->cmo_vdelinq_rates, delinq);
            EXPECT_EQ(d->cmo_do_optsink, r.optsink);
            EXPECT_EQ(d->cmo_do_optredeems[0], 1);
            EXPECT_EQ(d->cmo_prepay_method, 2);
        }
        // The level must be back at 0 before the next row reuses this environment.
        EXPECT_EQ(cm_cmoenvp(top)->cmoenv_rslot_level, 0);
    }
}

} // namespace
