// A deal tree made in code for the tests of the deal-tree walks: top deal
// TOPDEAL over DEALA and DEALB, and DEALC under both A and B (linked by hand
// to entries of cm_addto_dealref). The children share their parents' clock;
// the tree is released whole in TearDown.
#ifndef TESTS_SUPPORT_WALK_TREE_H
#define TESTS_SUPPORT_WALK_TREE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmoload.h"
#include "engine/load/cmounlink.h"
#include "engine/runtime/cmorelease.h"
#include "support/child_dates_double.h"
#include "support/child_period_double.h"
#include "tests/support/deal_trap.h"

namespace testsupport {

class WalkTree : public ::testing::Test {
public:
    void SetUp() override { make("TOPDEAL"); }
    void make(const char *name)
    {
        testsupport::child_per_diff_fn = [](CMO *, CMO *) { return 0; };
        testsupport::child_cdu_date_fn = [](CMO *, CMO *, int64_t date) { return date; };
        testsupport::child_adj_settle_fn = [](CMO *, CMO *, int64_t date) { return date; };
        memset(&misc, 0, sizeof misc);
        misc.qelmmisc_hide_errmsgs = 1;
        top = cmo_allocate_cmop();
        ASSERT_NE(top, nullptr);
        ASSERT_EQ(run_trapped(top, [&] {
                      cm_setup_cmop(nullptr, top, &misc, 0, 0, nullptr, nullptr, "/tmp/cdi /tmp/cdu", name, 3, 20240115);
                  }),
                  0);
        a = child(top, "DEALA");
        b = child(top, "DEALB");
        c = child(a, "DEALC");
        link(b, c);
    }
    void TearDown() override
    {
        if (top) cm_free_pi_cmop(nullptr, &top);
        testsupport::child_per_diff_fn = nullptr;
        testsupport::child_cdu_date_fn = nullptr;
        testsupport::child_adj_settle_fn = nullptr;
    }
    std::string msg() const { return top->cmo_cmoerrp->cmoerr_msgbuf; }
    CMO *child(CMO *parentp, const char *name)
    {
        DEALREF *r = cm_addto_dealref(parentp, name, nullptr, nullptr, DEALREF_KIND_COLLAT, 0);
        CMO *d = nullptr;
        EXPECT_EQ(run_trapped(top, [&] { d = cm_alloc_pars_ch__cmop(parentp, name, nullptr, r, nullptr, nullptr, nullptr); }),
                  0)
            << msg();
        cm_remove_dealref_pending_cmop(parentp, r, d);
        CMO *last = top;
        while (last->cmo_next_tree_cmop) last = last->cmo_next_tree_cmop;
        last->cmo_next_tree_cmop = d;
        r->dr_child = d;
        cm_add_child_cmop(parentp, d);
        return d;
    }
    void link(CMO *parentp, CMO *childp)
    {
        DEALREF *r = cm_addto_dealref(parentp, childp->cmo_dealname, nullptr, nullptr, DEALREF_KIND_COLLAT, 0);
        r->dr_child = childp;
        cm_add_mommy_cmop(childp, parentp);
        cm_add_child_cmop(parentp, childp);
    }
    // Every recursion slot of the environment is free again.
    void expect_slots_free() const
    {
        CMOENV *envp = cm_cmoenvp(top);
        EXPECT_EQ(envp->cmoenv_rslot_level, 0);
        for (int i = 0; i < CMOENV_N_RECURSION_SLOTS; ++i) EXPECT_EQ(envp->cmoenv_rslots[i].rslot_usep, nullptr) << i;
    }

    QELMMISC misc;
    CMO *top = nullptr, *a = nullptr, *b = nullptr, *c = nullptr;
};

} // namespace testsupport

#endif
