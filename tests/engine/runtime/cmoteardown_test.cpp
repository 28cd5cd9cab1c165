// Deal teardown and unlinking: a deal tree is released from its top deal,
// every child once whichever lists reach it; a child shared by two parents
// leaves one and stays for the other; the environment goes with its last
// deal; a pool hook's requested error comes after its pool is gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/groups/cmofree_groups.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/load/cmounlink.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmorelease_hooks.h"
#include "engine/runtime/cmoteardown.h"
#include "support/countdown_alloc.h"
#include "support/deal_tree.h"
#include "tests/support/deal_trap.h"

namespace {

CMO *make_top() { return testsupport::make_top_deal(); }

// A child record as the child-deal parser makes it, on the tree chain.
CMO *make_child(CMO *top, CMO *parentp, int sublevel = 2) { return testsupport::make_child_record(top, parentp, sublevel); }

void link(CMO *parentp, CMO *childp)
{
    cm_add_mommy_cmop(childp, parentp);
    cm_add_child_cmop(parentp, childp);
}

bool on_chain(CMO *top, CMO *d)
{
    for (CMO *p = top->cmo_next_tree_cmop; p; p = p->cmo_next_tree_cmop)
        if (p == d) return true;
    return false;
}

int children_of(CMO *parentp)
{
    int n = 0;
    for (CMO_CHILDREF *cr = parentp->cmo_childrefs; cr; cr = cr->cref_next) n += cr->cref_cmop != nullptr;
    return n;
}

// A pool of the parent's main list backed by the child.
POOL_INFO *backing_pool(CMO *parentp, CMO *childp)
{
    POOL_INFO *pip = cm_alloc_pip(parentp);
    pip->pi_nextp = parentp->cmo_mpip;
    parentp->cmo_mpip = pip;
    pip->pi_cmop = childp;
    childp->cmo_up_pip = pip;
    return pip;
}

// Every tree shape is released whole by its top deal, each child once
// (AddressSanitizer reports a second release; the countdown allocator
// counts what is left).
TEST(DealTeardown, TreesReleaseEveryChildOnce)
{
    struct Row {
        const char *what;
        void (*build)(CMO *top);
    };
    const Row rows[] = {
        {"a child on the chain and in the child list",
         [](CMO *top) { link(top, make_child(top, top)); }},
        {"one child named twice by its parent", [](CMO *top) {
             CMO *c = make_child(top, top);
             link(top, c);
             link(top, c);
             EXPECT_EQ(children_of(top), 1);
         }},
        {"a child shared by the top deal and another child", [](CMO *top) {
             CMO *b = make_child(top, top);
             CMO *c = make_child(top, b, 3);
             link(top, b);
             link(top, c);
             link(b, c);
         }},
        {"a child on the chain only", [](CMO *top) { make_child(top, top, 0); }},
        {"a grandchild below a child", [](CMO *top) {
             CMO *b = make_child(top, top);
             link(top, b);
             link(b, make_child(top, b, 3));
         }},
        {"a child backing a pool of its parent", [](CMO *top) {
             CMO *c = make_child(top, top);
             link(top, c);
             backing_pool(top, c);
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::CountdownAlloc alloc;
        CMO *top = make_top();
        r.build(top);
        cmo_ifini(&top);
        EXPECT_EQ(top, nullptr);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

// Every step of the teardown has its owner's release in a program that
// links the engine: a step left without one would leave its records behind
// on every deal freed (the fixture releases below count them through the
// deal path; this names the step).
TEST(DealTeardown, EveryReleaseStepHasItsOwnersHook)
{
    for (int step = 0; step < CMO_REL_N; ++step) {
        SCOPED_TRACE("release step " + std::to_string(step));
        EXPECT_NE(cm_release_hook((CMO_RELEASE_STEP)step), nullptr);
    }
    EXPECT_EQ(cm_release_hook(CMO_REL_N), nullptr);
    for (int step = 0; step < CMO_ENVREL_N; ++step) {
        SCOPED_TRACE("environment release step " + std::to_string(step));
        EXPECT_NE(cm_env_release_hook((CMO_ENV_RELEASE_STEP)step), nullptr);
    }
    EXPECT_EQ(cm_env_release_hook(CMO_ENVREL_N), nullptr);
    for (int step = 0; step < CMO_XENVREL_N; ++step) {
        SCOPED_TRACE("cache release step " + std::to_string(step));
        EXPECT_NE(cm_xenv_release_hook((CMO_XENV_RELEASE_STEP)step), nullptr);
    }
    EXPECT_EQ(cm_xenv_release_hook(CMO_XENVREL_N), nullptr);
    for (int step = 0; step < CMO_GRPREL_N; ++step) {
        SCOPED_TRACE("group release step " + std::to_string(step));
        EXPECT_NE(cm_group_release_hook((CMO_GROUP_RELEASE_STEP)step), nullptr);
    }
    EXPECT_EQ(cm_group_release_hook(CMO_GRPREL_N), nullptr);
}

TEST(DealTeardown, EmptyHolderDoesNothing)
{
    CMO *none = nullptr;
    cmo_ifini(&none);
    cmo_ifini(nullptr);
    EXPECT_EQ(none, nullptr);
}

TEST(DealTeardown, UnusedChildrenAreReleasedAlone)
{
    testsupport::CountdownAlloc alloc;
    CMO *top = make_top();
    CMO *used = make_child(top, top);
    link(top, used);
    CMO *unused = make_child(top, top, 0);
    CMO *later = make_child(top, top);
    link(top, later);
    cm_free_unused_ch__cmops(top);
    EXPECT_TRUE(on_chain(top, used));
    EXPECT_TRUE(on_chain(top, later));
    EXPECT_EQ(used->cmo_next_tree_cmop, later) << "the unused child left the chain";
    (void)unused;
    EXPECT_EQ(top->cmo_cmoenvp->cmoenv_refcount, 3);
    cmo_ifini(&top);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// After cm_free the record is zero-filled in its deal-specific area and
// keeps its memory context, error block, top-deal link and options.
TEST(DealTeardown, ContentReleaseLeavesAReusableRecord)
{
    CMO *top = make_top();
    CMOERR *errp = top->cmo_cmoerrp;
    top->cmo_dealname = (char *)norvasys_sizemalloc_exact(5, &top->cmo_sys, nullptr);
    memcpy(top->cmo_dealname, "DEAL", 5);
    top->cmo_deal_mode = 3;
    top->cmo_free_mark = 1;
    cm_free(top, 1);
    EXPECT_EQ(top->cmo_dealname, nullptr);
    EXPECT_EQ(top->cmo_cmoenvp, nullptr) << "the last deal released its environment";
    EXPECT_EQ(top->cmo_dbginfop, nullptr);
    EXPECT_EQ(top->cmo_cmoerrp, errp);
    EXPECT_EQ(top->cmo_where_is_matriarch, top);
    EXPECT_EQ(top->cmo_deal_mode, 3);
    cm_free(top, 1); // a second release finds nothing
    cmo_ifini(&top);
}

// The streams a deal opens for its runs are closed with the deal, also
// those kept in fields that the release of its content clears: the count
// of the process's open descriptors comes back to where it was.
TEST(DealTeardown, TraceStreamsCloseWithTheDeal)
{
    auto open_fds = [] {
        int n = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) n++;
        return n;
    };
    CMO *top = make_top();
    const std::string path = testing::TempDir() + "teardown_trace.txt";
    const int before = open_fds();
    top->cmo_prepayscript_dbg_fp = fopen(path.c_str(), "w");
    ASSERT_NE(top->cmo_prepayscript_dbg_fp, nullptr);
    fputs("trace", top->cmo_prepayscript_dbg_fp);
    cmo_ifini(&top);
    EXPECT_EQ(open_fds(), before);
    FILE *fp = fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char text[16] = {};
    EXPECT_EQ(fread(text, 1, sizeof text - 1, fp), 5u) << "the stream was flushed on closing";
    fclose(fp);
    remove(path.c_str());
}

TEST(DealTeardown, EnvironmentGoesWithItsLastDeal)
{
    CMO *first = make_top();
    CMO *second = cmo_allocate_cmop();
    second->cmo_where_is_matriarch = second;
    CMOENV *envp = first->cmo_cmoenvp;
    second->cmo_cmoenvp = envp;
    envp->cmoenv_refcount = 2;
    // A cache shared through a holder of the options block survives.
    XENV *holder_cache = envp->cmoenv_xenvp;
    envp->cmoenv_xenv_shared = 1;
    cmo_ifini(&first);
    EXPECT_EQ(envp->cmoenv_refcount, 1);
    cmo_ifini(&second);
    ASSERT_NE(holder_cache, nullptr);
    cmo_free_xenvp(nullptr, &holder_cache); // the holder's release
}

TEST(DealTeardown, OpenCheckBracketRaisesAtRelease)
{
    CMO *top = make_top();
    top->cmo_cmoerrp->cmoerr_bracket_count = 1;
    const int code = run_trapped(top, [&] { cmo_ifini(&top); });
    EXPECT_NE(code, 0);
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->cmo_cmoerrp->cmoerr_msgbuf,
                 "Internal error: BEGIN_ERROR_CHECKING without END_ERROR_CHECKING ");
    cmo_ifini(&top); // the rest goes
    EXPECT_EQ(top, nullptr);
}

TEST(DealTeardown, ReleasedEntryLeavesItsMarker)
{
    CMO *top = make_top();
    CMO *c = make_child(top, top);
    link(top, c);
    int entry = 0; // stands for the entry the child was parsed from
    c->cmo_parent_dealrefp = (DEALREF *)(void *)&entry;
    cm_mark_released_dealref(top, (DEALREF *)(void *)&entry);
    EXPECT_TRUE(cm_parent_dealref_released(c));
    EXPECT_EQ((void *)c->cmo_parent_dealrefp, (void *)&c->cmo_parent_dealrefp);
    cmo_ifini(&top);
}

// ---- Unlinking ----

TEST(DealUnlink, SharedChildLeavesOneParentAndStaysForTheOther)
{
    CMO *top = make_top();
    CMO *a = make_child(top, top);
    CMO *b = make_child(top, top);
    CMO *c = make_child(top, a, 3);
    link(top, a);
    link(top, b);
    link(a, c);
    link(b, c);
    POOL_INFO *apool = backing_pool(a, c);
    POOL_INFO *bpool = backing_pool(b, c);
    c->cmo_up_pip = apool;
    ASSERT_EQ(c->cmo_parent_cmop, a);

    EXPECT_EQ(cm_unlink_one_child(a, c, 1), 0) << "b still holds it";
    EXPECT_EQ(c->cmo_parent_cmop, b);
    EXPECT_EQ(c->cmo_up_pip, bpool) << "re-pointed at the pool of the remaining parent";
    EXPECT_EQ(apool->pi_cmop, nullptr);
    EXPECT_EQ(children_of(a), 0);
    EXPECT_TRUE(on_chain(top, c));

    EXPECT_EQ(cm_unlink_one_child(b, c, 0), 0) << "mode 0 never answers 1";
    link(b, c);
    c->cmo_up_pip = bpool;
    bpool->pi_cmop = c;
    EXPECT_EQ(cm_unlink_one_child(b, c, 1), 1);
    EXPECT_EQ(bpool->pi_cmop, nullptr);
    EXPECT_EQ(c->cmo_up_pip, nullptr);
    EXPECT_EQ(c->cmo_parent_cmop, top);
    cm_free_pi_cmop(top, c, 1);
    EXPECT_FALSE(on_chain(top, c)) << "the released child left the chain";
    cmo_ifini(&top);
}

TEST(DealUnlink, LinksHandedToAReplacement)
{
    CMO *top = make_top();
    CMO *a = make_child(top, top);
    CMO *b = make_child(top, top);
    CMO *old = make_child(top, a, 3);
    link(top, a);
    link(top, b);
    link(a, old);
    link(b, old);
    POOL_INFO *apool = backing_pool(a, old);
    CMO *repl = make_child(top, top, 3);

    cm_remove_transfer_parents_links(old, repl, 1);
    EXPECT_EQ(old->cmo_n_mommy_cmops, 0);
    EXPECT_FALSE(on_chain(top, old));
    EXPECT_EQ(apool->pi_cmop, repl);
    EXPECT_EQ(repl->cmo_up_pip, apool);
    EXPECT_EQ(old->cmo_up_pip, nullptr);
    ASSERT_EQ(repl->cmo_n_mommy_cmops, 2);
    EXPECT_EQ(repl->cmo_v_mommy_cmops[0], a);
    EXPECT_EQ(repl->cmo_v_mommy_cmops[1], b);
    EXPECT_EQ(repl->cmo_parent_cmop, a);
    for (CMO *p : {a, b}) {
        ASSERT_EQ(children_of(p), 1);
        for (CMO_CHILDREF *cr = p->cmo_childrefs; cr; cr = cr->cref_next)
            if (cr->cref_cmop) {
                EXPECT_EQ(cr->cref_cmop, repl);
            }
    }
    cm_free_pi_cmop(top, old, 1);
    cmo_ifini(&top);
}

TEST(DealUnlink, RemovingADealNotOnTheChainChangesNothing)
{
    CMO *top = make_top();
    CMO *a = make_child(top, top);
    CMO *stray = make_child(top, top);
    top->cmo_next_tree_cmop = a;
    a->cmo_next_tree_cmop = nullptr; // stray is on no chain
    cm_remove_transfer_parents_links(stray, nullptr, 1);
    EXPECT_EQ(top->cmo_next_tree_cmop, a);
    EXPECT_EQ(a->cmo_next_tree_cmop, nullptr);
    cm_free_pi_cmop(top, stray, 1);
    cmo_ifini(&top);
}

// ---- A pool hook's requested error ----

struct HookState {
    CMO *cmop;
    int releases = 0;
};

void *raising_release_hook(void *, long, void *, int, int mode, double, void *userp)
{
    auto *h = static_cast<HookState *>(userp);
    if (mode != -1) return nullptr;
    h->releases++;
    static char msg[] = "host refuses to let the pool go";
    CMOERR *errp = h->cmop->cmo_cmoerrp;
    errp->cmoerr_errinfo.errinfo_errmsg = msg;
    errp->cmoerr_errflag = CMOERR_FLAG_USER_RAISED;
    return nullptr;
}

// The pool is released whole and off the main list before the error is
// raised, so the next release walks only the pools that are left.
TEST(DealTeardown, PoolHookErrorComesAfterThePoolIsGone)
{
    testsupport::CountdownAlloc alloc;
    CMO *top = make_top();
    HookState h{top};
    top->cmo_altercollatp =
        (QELMMISC_ALTERCOLLAT *)norvasys_sizemalloc_exact(sizeof(QELMMISC_ALTERCOLLAT), &top->cmo_sys, nullptr);
    top->cmo_altercollatp->altc_pool_userdata_fcn = raising_release_hook;
    top->cmo_altercollatp->altc_pool_userdata_userp = &h;
    static int token[2];
    POOL_INFO *second = cm_alloc_pip(top);
    POOL_INFO *first = cm_alloc_pip(top);
    first->pi_nextp = second;
    top->cmo_mpip = first;
    cmo_set_pi_userdatap(top, &token[0], first);
    cmo_set_pi_userdatap(top, &token[1], second);
    CMOERR *errp = top->cmo_cmoerrp;

    EXPECT_NE(run_trapped(top, [&] { cm_free_mpip(top); }), 0);
    EXPECT_EQ(h.releases, 1);
    EXPECT_EQ(std::string(errp->cmoerr_msgbuf), "host refuses to let the pool go");
    EXPECT_EQ(top->cmo_mpip, second) << "the released pool left the list first";
    EXPECT_EQ(errp->cmoerr_trap_depth, 0);
    EXPECT_EQ(errp->cmoerr_in_callback, 0);

    EXPECT_NE(run_trapped(top, [&] { cmo_ifini(&top); }), 0) << "the second pool asks again";
    EXPECT_EQ(h.releases, 2);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->cmo_mpip, nullptr);
    cmo_ifini(&top);
    EXPECT_EQ(top, nullptr);
    EXPECT_EQ(alloc.outstanding(), 0);
}

} // namespace
