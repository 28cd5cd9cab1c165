// Pool splits in a deal with SUBSET groups, on the thin deal TEST1 (POOL1:
// 10,000,000 at factor 0.95) given a subset group 5 by hand: each part
// joins the subset groups of its anchor with the anchor's code and is
// counted in the group's parse-time totals; a membership the anchor had
// not evaluated is made for the split only; a split that fails leaves the
// groups' totals and the anchor's membership as they were.
#include <gtest/gtest.h>

#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/groups/cmomember.h"
#include "engine/workers/cmoisubs_split.h"
#include "sys/commutil_mem.h"
#include "support/countdown_alloc.h"
#include "support/thin_open.h"
#include "tests/support/deal_trap.h"

namespace {

struct SubsetDeal {
    testsupport::ThinDealOpen d;
    CMO *c = nullptr;
    POOL_INFO *anchor = nullptr, *rest = nullptr;
    GROUP *S = nullptr;
    SubsetDeal()
    {
        if (!d.h) return;
        c = d.h->qelm_cmop;
        anchor = c->cmo_mpip;
        rest = anchor->pi_nextp;
        /* Groups are declared while a deal is read: the test reopens that
        ** window for its one subset group. */
        const auto done = c->cmo_parse_done;
        const auto mode = c->cmo_group_creation_mode;
        c->cmo_parse_done = 0;
        c->cmo_group_creation_mode = 0;
        EXPECT_EQ(run_trapped(c, [&] { S = cm_setup_group(c, 5); }), 0) << d.msg();
        c->cmo_parse_done = done;
        c->cmo_group_creation_mode = mode;
        S->group_is_pseudo = GROUP_PSEUDO_SUBSET;
        c->cmo_n_subset_groups = 1;
    }
    ~SubsetDeal()
    {
        if (c) c->cmo_n_subset_groups = 0;
    }
    // The anchor evaluated as a member of group 5 with the code.
    void anchor_in_group5(int code)
    {
        anchor->pi_subset_groups = &CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP;
        cm_add_pip_to_subset_group(c, anchor, 5, code);
    }
    int split(int n, const double *fracs)
    {
        char *msg = nullptr;
        const int rc = run_trapped(c, [&] { cm_split_pip(d.h, c, anchor, n, fracs, &msg); });
        EXPECT_EQ(msg, nullptr) << msg;
        if (msg) norvasys_free(msg, 0, nullptr, nullptr);
        return rc;
    }
    void join()
    {
        char *msg = nullptr;
        EXPECT_EQ(run_trapped(c, [&] { cm_reverse_split_pip(d.h, c, anchor, &msg); }), 0) << d.msg();
        if (msg) norvasys_free(msg, 0, nullptr, nullptr);
    }
};

const double kQuarters[] = {0.25, 0.75};

// Parts of 2,500,000 and 7,500,000 at factor 0.95 add 2,375,000 and
// 7,125,000, together 9,500,000, to group 5's balance, and two pools.
TEST(SplitSubsetGroups, PartsJoinTheAnchorsSubsetGroups)
{
    SubsetDeal sd;
    ASSERT_NE(sd.c, nullptr);
    sd.anchor_in_group5(3);
    PI_SUBSET_GROUPS *own = sd.anchor->pi_subset_groups;
    const int npools = sd.S->group_n_pools_at_parse;
    const double bal = sd.S->group_mb.mb_balance;
    ASSERT_EQ(sd.split(2, kQuarters), 0) << sd.d.msg();
    EXPECT_EQ(sd.anchor->pi_subset_groups, own);
    POOL_INFO *parts[2] = {sd.anchor->pi_nextp, nullptr};
    ASSERT_NE(parts[0], nullptr);
    parts[1] = parts[0]->pi_nextp;
    ASSERT_NE(parts[1], nullptr);
    EXPECT_EQ(parts[1]->pi_nextp, sd.rest);
    for (POOL_INFO *p : parts) {
        const PI_SUBSET_GROUPS *m = p->pi_subset_groups;
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m, &CMO_PI_INTERNAL_DUMMY_NOT_SETUP);
        ASSERT_NE(m, &CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP);
        ASSERT_NE(m, own);
        ASSERT_EQ(m->psg_n, 1);
        EXPECT_EQ(m->psg_groupnos[1], 5);
        EXPECT_EQ(m->psg_flags[1], 3);
    }
    EXPECT_EQ(sd.S->group_n_pools_at_parse, npools + 2);
    EXPECT_NEAR(sd.S->group_mb.mb_balance - bal, 9500000.0, 1e-6);
    sd.join();
    EXPECT_EQ(sd.anchor->pi_nextp, sd.rest);
}

// An anchor whose membership was never evaluated, in a group with no
// subset groups: it is evaluated for the split and put back afterwards;
// the parts are marked as members of none, and no totals move.
TEST(SplitSubsetGroups, MembershipMadeForTheSplitGoesAgain)
{
    SubsetDeal sd;
    ASSERT_NE(sd.c, nullptr);
    sd.anchor->pi_subset_groups = &CMO_PI_INTERNAL_DUMMY_NOT_SETUP;
    const int npools = sd.S->group_n_pools_at_parse;
    ASSERT_EQ(sd.split(2, kQuarters), 0) << sd.d.msg();
    EXPECT_EQ(sd.anchor->pi_subset_groups, &CMO_PI_INTERNAL_DUMMY_NOT_SETUP);
    for (POOL_INFO *p = sd.anchor->pi_nextp; p != sd.rest; p = p->pi_nextp) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->pi_subset_groups, &CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP);
    }
    EXPECT_EQ(sd.S->group_n_pools_at_parse, npools);
    sd.join();
}

// An allocation failure at any request of the split leaves the list, the
// anchor's membership and group 5's totals as they were.
TEST(SplitSubsetGroups, FailedSplitLeavesTheGroupsTotals)
{
    SubsetDeal sd;
    ASSERT_NE(sd.c, nullptr);
    sd.anchor_in_group5(1);
    PI_SUBSET_GROUPS *own = sd.anchor->pi_subset_groups;
    const int npools = sd.S->group_n_pools_at_parse;
    const double bal = sd.S->group_mb.mb_balance, origbal = sd.anchor->pi_origbal;
    bool failed_once = false;
    for (long n = 1;; ++n) {
        int rc;
        {
            testsupport::CountdownAlloc alloc;
            alloc.fail_at(n);
            rc = sd.split(2, kQuarters);
        }
        if (rc == 0) break;
        failed_once = true;
        SCOPED_TRACE("failing request " + std::to_string(n));
        EXPECT_EQ(sd.anchor->pi_nextp, sd.rest);
        EXPECT_EQ(sd.anchor->pi_subset_groups, own);
        EXPECT_EQ(sd.S->group_n_pools_at_parse, npools);
        EXPECT_EQ(sd.S->group_mb.mb_balance, bal);
        EXPECT_EQ(sd.anchor->pi_origbal, origbal);
        if (testing::Test::HasFailure()) break;
        ASSERT_LT(n, 2000);
    }
    EXPECT_TRUE(failed_once);
    EXPECT_EQ(sd.S->group_n_pools_at_parse, npools + 2);
    sd.join();
}

} // namespace
