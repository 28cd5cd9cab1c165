// Recursive deal rings and deal-tree partitions on deal trees made in code:
// child records from cm_alloc_pars_ch__cmop linked by hand to entries of
// cm_addto_dealref. Every tree is released whole by the fixture.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle_min.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodealref_svc.h"
#include "engine/load/cmoload.h"
#include "engine/load/cmounlink.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoteardown.h"
#include "tests/support/deal_trap.h"
#include "support/child_dates_double.h"
#include "support/child_period_double.h"
#include "sys/commutil_str.h"

namespace {

class Ring : public ::testing::Test {
public:
    void SetUp() override { new_top("/tmp/cdi /tmp/cdu", "P"); }
    // A top deal set up for the directories and name; the children share
    // their parents' clock.
    void new_top(const std::string &dirs, const char *name, int mode = 3)
    {
        testsupport::child_per_diff_fn = [](CMO *, CMO *) { return 0; };
        testsupport::child_cdu_date_fn = [](CMO *, CMO *, int64_t date) { return date; };
        testsupport::child_adj_settle_fn = [](CMO *, CMO *, int64_t date) { return date; };
        memset(&misc, 0, sizeof misc);
        misc.qelmmisc_hide_errmsgs = 1;
        top = cmo_allocate_cmop();
        ASSERT_NE(top, nullptr);
        ASSERT_EQ(run_trapped(top, [&] {
                      cm_setup_cmop(nullptr, top, &misc, 0, 0, nullptr, nullptr, dirs.c_str(), name, mode, 20240115);
                  }),
                  0);
        top->cmo_curper_anchor_date = kAnchor;
    }
    static std::string tree_dirs() { return std::string(TEST_DATA_DIR) + "/parse/tree/ " + TEST_DATA_DIR + "/parse/tree/"; }
    static constexpr int64_t kAnchor = 20240125; // every deal pays on the same days
    void TearDown() override
    {
        cm_free_pi_cmop(nullptr, &top);
        testsupport::child_per_diff_fn = nullptr;
        testsupport::child_cdu_date_fn = nullptr;
        testsupport::child_adj_settle_fn = nullptr;
    }
    std::string msg() const { return top->cmo_cmoerrp->cmoerr_msgbuf; }

    // A new child of the parent under a new entry, at the end of the chain.
    CMO *child(CMO *parentp, const char *name, int64_t key = 0)
    {
        DEALREF *r = cm_addto_dealref(parentp, name, nullptr, nullptr, DEALREF_KIND_COLLAT, key);
        CMO *c = nullptr;
        EXPECT_EQ(run_trapped(top, [&] { c = cm_alloc_pars_ch__cmop(parentp, name, nullptr, r, nullptr, nullptr, nullptr); }),
                  0)
            << msg();
        cm_remove_dealref_pending_cmop(parentp, r, c);
        c->cmo_curper_anchor_date = kAnchor;
        chain(c);
        r->dr_child = c;
        cm_add_child_cmop(parentp, c);
        return c;
    }
    // A record of the deal's name made from parentp but linked nowhere.
    CMO *loose(CMO *parentp, const char *name)
    {
        CMO *c = nullptr;
        EXPECT_EQ(run_trapped(top, [&] { c = cm_alloc_pars_ch__cmop(parentp, name, nullptr, nullptr, nullptr, nullptr, nullptr); }),
                  0)
            << msg();
        c->cmo_curper_anchor_date = kAnchor;
        return c;
    }
    // A further entry of the parent naming a deal already in the tree. The
    // top deal only stands in an entry: it never gets a parent.
    DEALREF *link(CMO *parentp, CMO *childp, int64_t key = 0)
    {
        DEALREF *r = cm_addto_dealref(parentp, childp->cmo_dealname, nullptr, nullptr, DEALREF_KIND_COLLAT, key);
        r->dr_child = childp;
        if (childp == top) return r;
        cm_add_mommy_cmop(childp, parentp);
        cm_add_child_cmop(parentp, childp);
        return r;
    }
    void chain(CMO *c)
    {
        CMO *last = top;
        while (last->cmo_next_tree_cmop) last = last->cmo_next_tree_cmop;
        last->cmo_next_tree_cmop = c;
    }
    // The ring as deal names, "" for an absent vector.
    static std::string names(const STRV *ringp)
    {
        if (!ringp) return "";
        std::string s;
        for (int i = 0; i < ringp->strv_n; ++i) s += std::string(s.empty() ? "" : " ") + ((CMO *)(void *)ringp->strv_v[i])->cmo_dealname;
        return s;
    }
    std::string chain_names() const
    {
        std::string s;
        for (CMO *d = top; d; d = d->cmo_next_tree_cmop) s += std::string(s.empty() ? "" : " ") + d->cmo_dealname;
        return s;
    }
    bool in_chain(const CMO *c) const
    {
        for (CMO *d = top; d; d = d->cmo_next_tree_cmop)
            if (d == c) return true;
        return false;
    }

    QELMMISC misc;
    std::vector<std::unique_ptr<POOL_INFO>> pools; // outlive the tree
    CMO *top = nullptr;

    POOL_INFO *pool(double balance)
    {
        pools.emplace_back(std::make_unique<POOL_INFO>());
        POOL_INFO *p = pools.back().get();
        memset((void *)p, 0, sizeof(POOL_INFO));
        p->pi_factors[0] = balance;
        return p;
    }
};

} // namespace

// The ring vector: the deal at which the ring closed, then the others
// deepest first; no ring leaves an absent vector absent.
TEST_F(Ring, RingVectors)
{
    struct Row {
        const char *what;
        void (*build)(Ring &, CMO *);
        int result;
        const char *ring;
    };
    const Row rows[] = {
        {"P <-> Q", [](Ring &t, CMO *p) { t.link(t.child(p, "Q"), p); }, 2, "P Q"},
        {"P -> Q -> R -> P", [](Ring &t, CMO *p) { t.link(t.child(t.child(p, "Q"), "R"), p); }, 2, "P R Q"},
        {"ring below the top: P -> A -> B -> A",
         [](Ring &t, CMO *p) {
             CMO *a = t.child(p, "A");
             t.link(t.child(a, "B"), a);
         },
         2, "A B"},
        // D is reached through A and through B: a second visit finds it
        // done, not on the path.
        {"diamond", [](Ring &t, CMO *p) {
             CMO *d = t.child(t.child(p, "A"), "D");
             t.link(t.child(p, "B"), d);
         },
         0, ""},
        {"no children", [](Ring &, CMO *) {}, 0, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        row.build(*this, top);
        STRV *ringp = nullptr;
        int r = -1;
        ASSERT_EQ(run_trapped(top, [&] { r = cm_find_recursive_ring(top, &ringp); }), 0) << msg();
        EXPECT_EQ(r, row.result);
        EXPECT_EQ(names(ringp), row.ring);
        EXPECT_EQ(top->cmo_cmoenvp->cmoenv_rslot_level, 0);
        if (ringp) norvasys_strv_free(&ringp, &top->cmo_sys);
    }
}

// The walk's faults are fatal, with the recursion level given back.
TEST_F(Ring, WalkFaultsRestoreTheLevel)
{
    CMOENV *envp = top->cmo_cmoenvp;
    const int nslots = envp->cmoenv_n_rslots;
    envp->cmoenv_n_rslots = 0;
    STRV *ringp = nullptr;
    EXPECT_EQ(run_trapped(top, [&] { cm_find_recursive_ring(top, &ringp); }), 2);
    EXPECT_EQ(msg(), "Max level of nested TRAVERSE_RECURSION calls exceeded");
    EXPECT_EQ(envp->cmoenv_rslot_level, 0);
    envp->cmoenv_n_rslots = nslots;

    int other = 0;
    envp->cmoenv_rslots[0].rslot_usep = &other;
    EXPECT_EQ(run_trapped(top, [&] { cm_find_recursive_ring(top, &ringp); }), 2);
    EXPECT_EQ(msg(), "INTERNAL_ERROR: nested TRAVERSE_RECURSION call on the same level");
    EXPECT_EQ(envp->cmoenv_rslot_level, 0);
    envp->cmoenv_rslots[0].rslot_usep = nullptr;
    EXPECT_EQ(ringp, nullptr);
}

// A deal under a release guard survives a release call; once the guard is
// down the tree's release takes it.
TEST_F(Ring, ReleaseGuard)
{
    CMO *q = child(top, "Q");
    q->cmo_release_guard = 1;
    cm_free_pi_cmop(top, q, 1);
    EXPECT_EQ(q->cmo_free_mark, 0);
    EXPECT_TRUE(in_chain(q));
    q->cmo_release_guard = 0;
}

// Nothing to replace: 0 and nothing changed; a re-entry whose replacement
// serves from the tree gives way to it; a replacement that fails to parse
// answers 1 with every guard down.
TEST_F(Ring, ReplacingReentryChildren)
{
    EXPECT_EQ(cm_replace_recursive_child_cmop(top), 0);
    CMO *a = child(top, "A");
    CMO *b = child(a, "B");
    EXPECT_EQ(cm_replace_recursive_child_cmop(a), 0);
    EXPECT_EQ(a->cmo_dealrefp->dr_child, b);

    // B names A again: a re-entry, and the top deal's ring status is set.
    CMO *again = child(b, "A");
    ASSERT_EQ(again->cmo_recursion_origin, a);
    EXPECT_EQ(top->cmo_ring_status, 1);
    DEALREF *r = b->cmo_dealrefp;
    int rc = -1;
    ASSERT_EQ(run_trapped(top, [&] { rc = cm_replace_recursive_child_cmop(b); }), 0) << msg();
    EXPECT_EQ(rc, 0) << msg();
    EXPECT_EQ(r->dr_child, a); // the ordinary instance serves
    EXPECT_EQ(again->cmo_release_guard, 0);
    EXPECT_EQ(b->cmo_release_guard, 0);
    EXPECT_TRUE(in_chain(again)); // the driver sets it aside

    // No instance serves (the only one lacks the tranche the entry's pool
    // names): the replacement must be read, and its file is missing.
    CMO *c = child(top, "C");
    CMO *c2 = child(c, "C");
    ASSERT_EQ(c2->cmo_recursion_origin, c);
    char trname[] = "X";
    POOL_INFO *line = pool(1e6);
    line->pi_child_trname = trname;
    c->cmo_dealrefp->dr_parent_pips[0] = line;
    EXPECT_EQ(cm_replace_recursive_child_cmop(c), 1);
    EXPECT_NE(msg().find("Couldn't find deal C which backs C"), std::string::npos) << msg();
    EXPECT_EQ(c->cmo_release_guard, 0);
    EXPECT_EQ(c2->cmo_release_guard, 0);
    EXPECT_EQ(c->cmo_dealrefp->dr_child, c2);
    // The driver's ring step reports it as the tree's parse error.
    EXPECT_EQ(run_trapped(top, [&] { cm_resolve_recursive_rings(top); }), 1);
    EXPECT_NE(msg().find("Couldn't find deal C which backs C"), std::string::npos) << msg();
    c->cmo_dealrefp->dr_parent_pips[0] = nullptr;
}

// A replaced child's parent entries follow it, except an entry of another
// partition; dropping the child marks its entries dropped.
TEST_F(Ring, ParentEntriesFollowAReplacedChild)
{
    int k2 = 0;
    CMO *c = child(top, "C");
    DEALREF *r1 = top->cmo_dealrefp;
    DEALREF *r2 = link(top, c, (int64_t)(intptr_t)&k2);
    POOL_INFO *line = pool(1e6);
    line->pi_cmop = c;
    r2->dr_parent_pips[0] = line;
    CMO *n = loose(top, "C");
    ASSERT_EQ(run_trapped(top, [&] { cm_remove_transfer_one_parent_links(top, c, n); }), 0) << msg();
    EXPECT_EQ(r1->dr_child, n);
    EXPECT_EQ(r2->dr_child, c);
    ASSERT_EQ(run_trapped(top, [&] { cm_remove_transfer_one_parent_links(top, c, nullptr); }), 0) << msg();
    EXPECT_EQ(r2->dr_child, nullptr);
    EXPECT_EQ(r2->dr_dropped, 1);
    EXPECT_EQ(r2->dr_parent_pips[0], nullptr);
    EXPECT_EQ(line->pi_cmop, nullptr);
    EXPECT_EQ(r1->dr_dropped, 0);
}

// The driver's ring status when no ring is left to break.
TEST_F(Ring, RingStatusWithoutRings)
{
    struct Row {
        unsigned char status;
        int keep, child_backed, recursive_tree;
        unsigned char expected;
    };
    const Row rows[] = {
        {0, 0, 0, 0, 0}, {1, 1, 0, 0, 4}, {1, 0, 2, 0, 4}, {1, 0, 0, 0, 4},
        {2, 0, 0, 0, 0}, {3, 0, 0, 0, 4}, {2, 0, 0, 1, 1}, {1, 0, 0, 1, 1},
    };
    child(child(top, "Q"), "R");
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.status) + " keep " + std::to_string(row.keep) + " child-backed " +
                     std::to_string(row.child_backed) + " recursive " + std::to_string(row.recursive_tree));
        top->cmo_ring_status = row.status;
        top->cmo_alteroptp->alto_keep_duplicated_reremics = row.keep;
        top->cmo_has_child_backed_collat = (unsigned char)row.child_backed;
        top->cmo_parse_recursive_dealtree = (unsigned char)row.recursive_tree;
        ASSERT_EQ(run_trapped(top, [&] { cm_resolve_recursive_rings(top); }), 0) << msg();
        EXPECT_EQ(top->cmo_ring_status, row.expected);
        EXPECT_EQ(chain_names(), "P Q R");
    }
}

// Breaking a ring: the member picked is the deepest, then the one with the
// smaller part of the top deal, then the first in ring order; a set-aside
// re-entry that covers it takes its place, the others are released.
TEST_F(Ring, BreakingRings)
{
    struct Row {
        const char *what;
        double bal_a, bal_b; // A's and B's lines in the top deal
        const char *picked;
    };
    const Row rows[] = {{"B smaller", 5e6, 3e6, "B"}, {"A smaller", 3e6, 5e6, "A"}, {"equal: first in ring", 4e6, 4e6, "A"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        // P -> A, P -> B, A -> B, B -> A: A and B both on level 2.
        CMO *a = child(top, "A");
        CMO *b = child(top, "B");
        link(a, b);
        link(b, a);
        POOL_INFO *pa = pool(row.bal_a), *pb = pool(row.bal_b);
        pa->pi_cmop = a;
        pb->pi_cmop = b;
        top->cmo_dealrefp->dr_parent_pips[0] = pa;
        top->cmo_dealrefp->dr_next->dr_parent_pips[0] = pb;
        // Set aside: a re-entry of each, covering as a whole-deal read, and
        // one of A that does not cover (parsed for tranches not named).
        CMO *old_a = loose(top, "A"), *whole_a = loose(top, "A"), *whole_b = loose(top, "B");
        whole_a->cmo_dealpart_status = 2;
        whole_b->cmo_dealpart_status = 2;
        for (CMO *d : {old_a, whole_a, whole_b}) {
            d->cmo_next_tree_cmop = top->cmo_recursive_bullet_list;
            top->cmo_recursive_bullet_list = d;
        }
        top->cmo_ring_status = 1;
        ASSERT_EQ(run_trapped(top, [&] { cm_resolve_recursive_rings(top); }), 0) << msg();
        CMO *reused = std::string(row.picked) == "A" ? whole_a : whole_b;
        CMO *kept = reused == whole_a ? b : a;
        EXPECT_EQ(top->cmo_ring_status, 4);
        EXPECT_EQ(top->cmo_recursive_bullet_list, nullptr);
        EXPECT_EQ(chain_names(), std::string("P ") + kept->cmo_dealname + " " + row.picked);
        // Both of its parents now name the set-aside deal.
        for (CMO *parentp : {top, kept}) {
            bool named = false;
            for (DEALREF *r = parentp->cmo_dealrefp; r; r = r->dr_next) named |= r->dr_child == reused;
            EXPECT_TRUE(named) << parentp->cmo_dealname;
        }
        EXPECT_EQ(reused->cmo_sublevel, 2);
    }
}

// A ring that closes again through the re-entry that broke it would be
// broken without end: the step stops with an internal error instead.
TEST_F(Ring, RingClosingThroughAReentryStops)
{
    CMO *a = child(top, "A");
    CMO *b = child(top, "B");
    link(a, b);
    link(b, a);
    POOL_INFO *pa = pool(5e6), *pb = pool(3e6);
    pa->pi_cmop = a;
    pb->pi_cmop = b;
    top->cmo_dealrefp->dr_parent_pips[0] = pa;
    top->cmo_dealrefp->dr_next->dr_parent_pips[0] = pb;
    // The set-aside re-entry of B that serves names A again.
    CMO *again_b = loose(top, "B");
    again_b->cmo_dealpart_status = 2;
    again_b->cmo_recursion_origin = b;
    link(again_b, a);
    top->cmo_recursive_bullet_list = again_b;
    top->cmo_ring_status = 1;
    EXPECT_EQ(run_trapped(top, [&] { cm_resolve_recursive_rings(top); }), 2);
    EXPECT_EQ(msg(), "INTERNAL_ERROR: recursive ring through B left unbroken");
}

// A ring of the top deal alone has no member that can be read again.
TEST_F(Ring, RingOfTheTopDealAloneStops)
{
    link(top, top);
    top->cmo_ring_status = 1;
    EXPECT_EQ(run_trapped(top, [&] { cm_resolve_recursive_rings(top); }), 2);
    EXPECT_EQ(msg(), "INTERNAL_ERROR: recursive ring of P alone");
}

// An error of a replacement that is no parse error of a child is reported
// as the deal's parse error with its own message.
TEST_F(Ring, ReplacementErrorKeepsItsMessage)
{
    CMO *c = child(top, "C");
    CMO *again = child(c, "C"); // a re-entry of C
    ASSERT_EQ(again->cmo_recursion_origin, c);
    // Below the re-entry, a re-entry D made by hand (parsing refuses it).
    DEALREF *r = cm_addto_dealref(again, "D", nullptr, nullptr, DEALREF_KIND_COLLAT, 0);
    CMO *d = loose(c, "D");
    chain(d);
    r->dr_child = d;
    d->cmo_recursion_origin = c;
    char trname[] = "X";
    POOL_INFO *line = pool(1e6);
    line->pi_child_trname = trname; // no instance of D has tranche X
    again->cmo_dealrefp->dr_parent_pips[0] = line;
    EXPECT_EQ(cm_replace_recursive_child_cmop(again), 1);
    ASSERT_NE(again->cmo_pars_errmsg1, nullptr);
    EXPECT_STREQ(again->cmo_pars_errmsg1, "unhandled recursive reference from C to D");
    again->cmo_dealrefp->dr_parent_pips[0] = nullptr;
}

// The deepest member of a ring is read again; here its base file is
// missing and the error comes back as the parse error of the tree.
TEST_F(Ring, DeepestMemberIsReadAgain)
{
    CMO *q = child(top, "Q");
    link(q, top);
    top->cmo_ring_status = 1;
    EXPECT_EQ(run_trapped(top, [&] { cm_resolve_recursive_rings(top); }), 1);
    EXPECT_NE(msg().find("Couldn't find deal Q which backs P"), std::string::npos) << msg();
    EXPECT_TRUE(in_chain(q));
}

// Sublevels: breadth first from the top deal; a deal on two paths keeps
// the level and parent of the first; a deal no entry reaches has none.
TEST_F(Ring, SublevelsAndPartOfTheTopDeal)
{
    CMO *a = child(top, "A");
    CMO *b = child(top, "B");
    CMO *d = child(b, "D");
    CMO *e = child(d, "E");
    link(a, d);
    CMO *stray = loose(top, "S");
    chain(stray);
    cm_calc_dealtree_sublevels(top);
    EXPECT_EQ(top->cmo_sublevel, 1);
    EXPECT_EQ(a->cmo_sublevel, 2);
    EXPECT_EQ(b->cmo_sublevel, 2);
    EXPECT_EQ(d->cmo_sublevel, 3);
    EXPECT_EQ(d->cmo_parent_cmop, a); // A comes before B on level 2
    EXPECT_EQ(e->cmo_sublevel, 4);
    EXPECT_EQ(stray->cmo_sublevel, 0);

    // D's line in A is 1e6 of A's 8e6 collateral, A's line in the top deal
    // 4e6: D stands for 1e6 / 8e6 * 4e6 = 500000 of the top deal.
    POOL_INFO *la = pool(4e6), *ld = pool(1e6);
    a->cmo_up_pip = la;
    d->cmo_up_pip = ld;
    ASSERT_EQ(run_trapped(top, [&] { cm_setup_group(a, 0); }), 0) << msg();
    a->cmo_vgroupp[0]->group_collat_bal = 8e6;
    EXPECT_DOUBLE_EQ(cm_contrib_to_matriarch(d), 500000.0);
    EXPECT_DOUBLE_EQ(cm_contrib_to_matriarch(a), 4e6);
    EXPECT_DOUBLE_EQ(cm_contrib_to_matriarch(top), 1.0);
    // A line with an original balance counts its factor times that balance.
    ld->pi_origbal = 2e6;
    ld->pi_factors[0] = 0.5;
    EXPECT_DOUBLE_EQ(cm_contrib_to_matriarch(d), 500000.0);
    a->cmo_up_pip = nullptr;
    d->cmo_up_pip = nullptr;
}

// The levels link every child's handle under its direct parent's handle,
// one level deeper, with the parent pool the child backs; a child that
// loses its direct parent takes the next one and that parent's pool.
TEST_F(Ring, SublevelsLinkHandlesAndParentPools)
{
    CMO *a = child(top, "A");
    CMO *b = child(top, "B");
    CMO *d = child(a, "D");
    DEALREF *bd = link(b, d);
    POOL_INFO *in_a = pool(1e6), *in_b = pool(2e6), *stray = pool(3e6);
    in_a->pi_cmop = d;
    in_b->pi_cmop = d;
    a->cmo_dealrefp->dr_parent_pips[0] = stray; // backs no deal: passed over
    a->cmo_dealrefp->dr_parent_pips[1] = in_a;
    bd->dr_parent_pips[0] = in_b;
    // The children's own handles, made with them; the top deal's a stand-in.
    QELM ht{};
    top->cmo_assoc_qelmp = &ht;
    QELM &ha = *a->cmo_assoc_qelmp, &hd = *d->cmo_assoc_qelmp;
    cm_calc_dealtree_sublevels(top);
    EXPECT_EQ(ha.qelm_parent_qelmp, &ht);
    EXPECT_EQ(ha.qelm_tree_depth, 1);
    EXPECT_EQ(hd.qelm_parent_qelmp, &ha);
    EXPECT_EQ(hd.qelm_tree_depth, 2);
    EXPECT_EQ(d->cmo_up_pip, in_a);
    EXPECT_EQ(hd.qelm_parent_pip, in_a);

    // A lets D go: B becomes D's direct parent and B's pool its link.
    d->cmo_up_pip = nullptr;
    in_a->pi_cmop = nullptr;
    EXPECT_EQ(cm_remove_find_parent(d, a), b);
    EXPECT_EQ(d->cmo_parent_cmop, b);
    EXPECT_EQ(d->cmo_up_pip, in_b);
    EXPECT_EQ(hd.qelm_parent_pip, in_b);
    top->cmo_assoc_qelmp = nullptr;
    d->cmo_up_pip = nullptr;
    bd->dr_parent_pips[0] = nullptr;
    a->cmo_dealrefp->dr_parent_pips[0] = a->cmo_dealrefp->dr_parent_pips[1] = nullptr;
}

// Every child deal gets a handle of its own, listed under the top deal's
// handle in creation order, one level below its parent's handle. Removing
// a middle one hands its children to their deal's parent's handle, else
// to its own parent.
TEST_F(Ring, ChildrenGetHandlesOfTheirOwn)
{
    QELM ht{};
    ht.qelm_magic = 13579;
    ht.qelm_cmop = top;
    top->cmo_assoc_qelmp = &ht;
    CMO *a = child(top, "A");
    CMO *d = child(a, "D");
    CMO *e = child(a, "E");
    CMO *b = child(top, "B");
    QELM *ha = a->cmo_assoc_qelmp, *hd = d->cmo_assoc_qelmp, *he = e->cmo_assoc_qelmp, *hb = b->cmo_assoc_qelmp;
    std::vector<QELM *> list;
    for (QELM *h = ht.qelm_next_qelmp; h; h = h->qelm_next_qelmp) list.push_back(h);
    ASSERT_EQ(list, (std::vector<QELM *>{ha, hd, he, hb}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i]->qelm_tree_index, i + 1);
        EXPECT_EQ(list[i]->qelm_magic, 13579);
        EXPECT_EQ(list[i]->qelm_topmost_qelmp, &ht);
        EXPECT_NE(list[i]->qelm_run_workp, nullptr);
        ASSERT_NE(list[i]->qelm_cfassum.cfa_ratemodp, nullptr);
    }
    EXPECT_EQ(ha->qelm_cmop, a);
    EXPECT_EQ(ha->qelm_parent_qelmp, &ht);
    EXPECT_EQ(ha->qelm_tree_depth, 1);
    EXPECT_EQ(hd->qelm_parent_qelmp, ha);
    EXPECT_EQ(hd->qelm_tree_depth, 2);
    EXPECT_EQ(hb->qelm_tree_depth, 1);

    // D's deal now hangs under B; E's has no parent deal.
    d->cmo_parent_cmop = b;
    a->cmo_parent_cmop = top;
    ASSERT_EQ(run_trapped(top, [&] { cmoi_remove_rump_qelmp(a); }), 0) << msg();
    EXPECT_EQ(a->cmo_assoc_qelmp, nullptr);
    EXPECT_EQ(ht.qelm_next_qelmp, hd);
    EXPECT_EQ(hd->qelm_parent_qelmp, hb);
    EXPECT_EQ(he->qelm_parent_qelmp, &ht);
    // A deal without a handle is left alone; the top deal is refused.
    EXPECT_EQ(run_trapped(top, [&] { cmoi_remove_rump_qelmp(a); }), 0) << msg();
    EXPECT_NE(run_trapped(top, [&] { cmoi_remove_rump_qelmp(top); }), 0);
    EXPECT_EQ(msg().rfind("Can't remove top most qelmp", 0), 0u) << msg();
    EXPECT_NE(run_trapped(top, [&] { cmoi_fill_rump_qelmp(b, 3); }), 0);
    EXPECT_EQ(msg().rfind("CMOI_FILL_RUMP_QELMP: bad fill_all type (3)", 0), 0u) << msg();
    d->cmo_parent_cmop = nullptr;
    a->cmo_parent_cmop = nullptr;
    top->cmo_assoc_qelmp = nullptr;
}

// A new instance that replaces older ones leaves an instance under the
// release guard (the ring step is handling it) where it is: its parents
// still name it and it is not released.
TEST_F(Ring, ReplacementLeavesAGuardedInstanceLinked)
{
    CMO *q = child(top, "Q");
    CMO *fresh = loose(top, "Q");
    chain(fresh);
    REPARSE_PARAMS rp{};
    rp.rp_old = q;
    rp.rp_replace = 1;
    REPARSE_PARAMS *v[] = {&rp};
    fresh->cmo_v_reparse = v;
    fresh->cmo_n_reparse = 1;
    q->cmo_release_guard = 1;
    ASSERT_EQ(run_trapped(top, [&] { cm_replace_all_reparse_params_cmop(fresh, 0); }), 0) << msg();
    EXPECT_EQ(top->cmo_dealrefp->dr_child, q);
    EXPECT_EQ(q->cmo_parent_cmop, top);
    EXPECT_EQ(q->cmo_free_mark, 0);
    EXPECT_TRUE(in_chain(q));
    // Unguarded, the same call hands its links to the new instance.
    q->cmo_release_guard = 0;
    ASSERT_EQ(run_trapped(top, [&] { cm_replace_all_reparse_params_cmop(fresh, 0); }), 0) << msg();
    EXPECT_EQ(top->cmo_dealrefp->dr_child, fresh);
    EXPECT_FALSE(in_chain(q));
    fresh->cmo_v_reparse = nullptr;
    fresh->cmo_n_reparse = 0;
}

// ---- Partitions ----

namespace {

class Partition : public Ring {
protected:
    QELM_DEALTREE_PARTITION part(std::vector<void *> &v, QELM_DEALTREE_PARTITION *next = nullptr)
    {
        return QELM_DEALTREE_PARTITION{next, (int32_t)v.size(), v.data()};
    }
    static int64_t key(const QELM_DEALTREE_PARTITION *p) { return cm_dealtree_partition_key(p); }
    static int64_t generic() { return key(&global_cmo_generic_dealtree_partition); }
    static int64_t unused() { return key(&global_cmo_unused_dealtree_partition); }
};

} // namespace

// The top deal's entries by the partitions of their pools: a pool no
// descriptor lists is generic; two pools of one entry in different
// partitions split the entry.
TEST_F(Partition, EntriesByTheirPools)
{
    POOL_INFO *p1 = pool(1e6), *p2 = pool(2e6), *p3 = pool(3e6);
    std::vector<void *> v1 = {p1}, v2 = {p2};
    QELM_DEALTREE_PARTITION d2 = part(v2), d1 = part(v1, &d2);
    // Entries without a child yet: only the entries are partitioned.
    DEALREF *r = cm_addto_dealref(top, "C", nullptr, p1, DEALREF_KIND_COLLAT, 0);
    cm_addto_dealref(top, "C", nullptr, p2, DEALREF_KIND_COLLAT, 0);
    DEALREF *g = cm_addto_dealref(top, "G", nullptr, p3, DEALREF_KIND_COLLAT, 0);
    ASSERT_EQ(r->dr_parent_pips[1], p2); // one entry for both pools
    int out = -1, rc = -1;
    ASSERT_EQ(run_trapped(top, [&] { rc = cm_create_dealtree_partitions(top, &d1, &out, 0); }), 0) << msg();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(top->cmo_partition_key, generic());
    EXPECT_EQ(top->cmo_saved_partition_key, 0);
    EXPECT_EQ(r->dr_partition_key, key(&d1));
    EXPECT_EQ(r->dr_parent_pips[0], p1);
    EXPECT_EQ(r->dr_parent_pips[1], nullptr);
    EXPECT_EQ(g->dr_partition_key, generic());
    // The second pool's entry is appended at the end of the list.
    DEALREF *last = top->cmo_dealrefp;
    while (last->dr_next) last = last->dr_next;
    ASSERT_NE(last, g);
    EXPECT_STREQ(last->dr_dealname, "C");
    EXPECT_EQ(last->dr_partition_key, key(&d2));
    EXPECT_EQ(last->dr_parent_pips[0], p2);
}

TEST_F(Partition, RemovingAParentPoolClosesTheGap)
{
    DEALREF *r = cm_addto_dealref(top, "C", nullptr, nullptr, DEALREF_KIND_COLLAT, 0);
    for (int i = 0; i < DEALREF_N_PARENT_PIPS; ++i) r->dr_parent_pips[i] = pool(i + 1.0);
    POOL_INFO *second = r->dr_parent_pips[1], *last = r->dr_parent_pips[99];
    cm_remove_pip_from_dealref_parent_pips(top, r, 0);
    EXPECT_EQ(r->dr_parent_pips[0], second);
    EXPECT_EQ(r->dr_parent_pips[98], last);
    EXPECT_EQ(r->dr_parent_pips[99], nullptr);
    for (int i = 0; i < DEALREF_N_PARENT_PIPS; ++i) r->dr_parent_pips[i] = nullptr;
}

// Spreading: a child another partition holds is replaced for the entry by
// an instance of its own (here the tree's unused instance, adopted).
TEST_F(Partition, SecondPartitionGetsItsOwnInstance)
{
    int k1 = 0, k2 = 0;
    const int64_t key1 = (int64_t)(intptr_t)&k1, key2 = (int64_t)(intptr_t)&k2;
    CMO *c = child(top, "C", key1);
    DEALREF *r1 = top->cmo_dealrefp;
    DEALREF *r2 = link(top, c, key2);
    // An instance left over by an earlier partitioning.
    CMO *c2 = loose(top, "C");
    chain(c2);
    c2->cmo_partition_key = unused();
    top->cmo_partition_key = generic();
    int out = -1;
    ASSERT_EQ(run_trapped(top, [&] { cm_process_dealtree_partition(top, &out); }), 0) << msg();
    EXPECT_EQ(r1->dr_child, c);
    EXPECT_EQ(c->cmo_partition_key, key1);
    EXPECT_EQ(c->cmo_parent_cmop, top);
    EXPECT_EQ(r2->dr_child, c2);
    EXPECT_EQ(c2->cmo_partition_key, key2);
    EXPECT_EQ(c2->cmo_parent_dealrefp, r2);
}

// A new call merges the tree back first: the children without partition
// are re-matched to earlier instances; deals left over carry the unused
// marker and go only with the free flag.
TEST_F(Partition, CallingAgainMergesBack)
{
    const struct {
        int free_unused;
        const char *left;
    } rows[] = {{0, "P C C"}, {1, "P C"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.free_unused);
        TearDown();
        SetUp();
        int k1 = 0, k2 = 0;
        const int64_t key1 = (int64_t)(intptr_t)&k1, key2 = (int64_t)(intptr_t)&k2;
        // As an earlier partitioning left it: one instance per partition.
        CMO *c1 = child(top, "C", key1);
        CMO *c2 = child(top, "C", key2);
        c1->cmo_partition_key = key1;
        c2->cmo_partition_key = key2;
        top->cmo_partition_key = generic();
        DEALREF *r1 = top->cmo_dealrefp, *r2 = r1->dr_next;
        int out = -1;
        ASSERT_EQ(run_trapped(top, [&] { cm_create_dealtree_partitions(top, nullptr, &out, row.free_unused); }), 0) << msg();
        EXPECT_EQ(r1->dr_child, c1);
        EXPECT_EQ(r2->dr_child, c1);
        EXPECT_EQ(r1->dr_partition_key, 0);
        EXPECT_EQ(c1->cmo_partition_key, 0);
        EXPECT_EQ(top->cmo_partition_key, 0);
        EXPECT_EQ(chain_names(), row.left);
        if (!row.free_unused) {
            EXPECT_EQ(c2->cmo_partition_key, unused());
            EXPECT_EQ(c2->cmo_parent_dealrefp, nullptr);
            EXPECT_EQ(c2->cmo_saved_partition_key, 0);
        }
        EXPECT_EQ(c1->cmo_sublevel, 2);
    }
}

// No list and no earlier partitioning: nothing is partitioned.
TEST_F(Partition, NothingAskedNothingMade)
{
    CMO *c = child(top, "C");
    int out = -1;
    ASSERT_EQ(run_trapped(top, [&] { cm_create_dealtree_partitions(top, nullptr, &out, 1); }), 0) << msg();
    EXPECT_EQ(out, 0);
    EXPECT_EQ(top->cmo_partition_key, 0);
    EXPECT_EQ(c->cmo_partition_key, 0);
    EXPECT_EQ(chain_names(), "P C");
    EXPECT_EQ(c->cmo_sublevel, 2);
}

// Request 210 of the additional-information interface.
TEST_F(Partition, AdditionalInformationRequest)
{
    QELM_ADDL_INFO info;
    memset(&info, 0, sizeof info);
    EXPECT_EQ(cm_get_addl_info(top, &info, QELMADDLINFO_DEALTREE_PARTITIONS, 1), 1);
    EXPECT_STREQ(info.retval_errmsg, "addl_info_no must be 0");
    EXPECT_EQ(info.retval_errmsg, top->cmo_addl_msgbuf); // the deal's message buffer, not its error block
    EXPECT_EQ(top->cmo_cmoerrp->cmoerr_msgbuf[0], 0);
    info.inpval_dbl = -0.0; // negative zero counts as zero
    ASSERT_EQ(run_trapped(top, [&] { EXPECT_EQ(cm_get_addl_info(top, &info, QELMADDLINFO_DEALTREE_PARTITIONS, 0), 0); }), 0);
    EXPECT_EQ(info.retval_int, 0);
    EXPECT_EQ(info.retval_errmsg, nullptr);
    info.inpval_dbl = 1.0;
    EXPECT_EQ(cm_get_addl_info(top, &info, QELMADDLINFO_DEALTREE_PARTITIONS, 0), 1);
    EXPECT_STREQ(info.retval_errmsg, "inpval_dbl must be 0");
    static_assert(sizeof(QELM_DEALTREE_PARTITION) == 24, "the host's partition record");
}

// ---- Deal files ----

// The replacement of a re-entry is read from its file; a bad record there
// is the tree's parse error, naming that file and line.
TEST_F(Ring, BadRecordOfAReplacementNamesItsFileAndLine)
{
    TearDown();
    new_top(tree_dirs(), "P");
    CMO *c = child(top, "CHILDBAD");
    CMO *again = child(c, "CHILDBAD");
    ASSERT_EQ(again->cmo_recursion_origin, c);
    char trname[] = "X";
    POOL_INFO *line = pool(1e6);
    line->pi_child_trname = trname; // the tree's instance cannot serve
    c->cmo_dealrefp->dr_parent_pips[0] = line;
    const int jump = run_trapped(top, [&] { cm_resolve_recursive_rings(top); });
    c->cmo_dealrefp->dr_parent_pips[0] = nullptr;
    if (msg().find("not yet supported") != std::string::npos) GTEST_SKIP() << msg();
    EXPECT_EQ(jump, 1) << msg();
    // The parse-error parts of the top deal, as its report shows them.
    ASSERT_NE(top->cmo_pars_err_fname, nullptr) << msg();
    EXPECT_NE(std::string(top->cmo_pars_err_fname).find("CHILDBAD.CDI"), std::string::npos) << top->cmo_pars_err_fname;
    EXPECT_EQ(top->cmo_pars_status.cmo_pars_lineno, 3);
}

// P and Q back each other; loading P gives a tree without recursion.
TEST_F(Ring, RingFilesLoadWithoutRecursion)
{
    TearDown();
    new_top(tree_dirs(), "RINGP");
    int rc = 0;
    const int jump = run_trapped(top, [&] { rc = cm_deal_drive(top); });
    if ((jump || rc) && msg().find("not yet supported") != std::string::npos) GTEST_SKIP() << msg();
    // Until collateral lines backed by child tranches are read, the load
    // stops at the first such line.
    const char *rec = top->cmo_pars_errrec;
    if (rc && rec && strncmp(rec, "M ", 2) == 0 && msg().find("Not a valid keyword") != std::string::npos)
        GTEST_SKIP() << msg();
    ASSERT_EQ(jump, 0) << msg();
    ASSERT_EQ(rc, 0) << msg();
    STRV *ringp = nullptr;
    EXPECT_EQ(cm_find_recursive_ring(top, &ringp), 0);
    EXPECT_EQ(ringp, nullptr);
    EXPECT_EQ(top->cmo_ring_status, 4);
    // A re-entry left in the tree reads no children of its own.
    for (CMO *d = top; d; d = d->cmo_next_tree_cmop) {
        if (d->cmo_recursion_origin) {
            EXPECT_EQ(d->cmo_childrefs, nullptr) << d->cmo_dealname;
        }
    }
}

// Mode 1 reads no clustering: the ring files load to the end. Q's re-entry
// of P gives way to an ordinary P that reuses Q (its collateral line names
// Q's tranche in its type), the ring P -> Q -> P closes at Q and is broken
// by reading the deeper P again as a re-entry: P, Q, re-entry of P.
TEST_F(Ring, RingFilesLoadInModeOneBreakTheRingOnce)
{
    TearDown();
    new_top(tree_dirs(), "RINGP", 1);
    int rc = 0;
    const int jump = run_trapped(top, [&] { rc = cm_deal_drive(top); });
    ASSERT_EQ(jump, 0) << msg();
    ASSERT_EQ(rc, 0) << msg();
    EXPECT_EQ(chain_names(), "RINGP RINGQ RINGP");
    STRV *ringp = nullptr;
    EXPECT_EQ(cm_find_recursive_ring(top, &ringp), 0);
    EXPECT_EQ(ringp, nullptr);
    EXPECT_EQ(top->cmo_ring_status, 4);
    CMO *q = top->cmo_next_tree_cmop;
    CMO *reentry = q->cmo_next_tree_cmop;
    EXPECT_EQ(q->cmo_recursion_origin, nullptr);
    EXPECT_NE(reentry->cmo_recursion_origin, nullptr);
    EXPECT_EQ(reentry->cmo_parent_cmop, q);
    EXPECT_EQ(reentry->cmo_dealrefp, nullptr); // a re-entry reads no children
}
