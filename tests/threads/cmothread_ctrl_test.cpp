// The control block of a deal tree: limits, making and releasing, the
// getters, environment blocks, threaded parsing's start and end, and the
// choice whether a cash-flow run may use threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <latch>
#include <thread>
#include <vector>

#include "threads_fixture.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmothread_poolscf.h"
#include "engine/load/cmodomain.h"
#include "engine/results/cmodskio.h"

using namespace threadtest;

namespace {

// One case: four raw limits as a deal states them, the four limits expected after normalising, and
// the expected return value, 1 for automatic limits and 0 for manual ones.
struct LimitsRow {
    int raw[4];
    int limits[4];
    int auto_limits;
};

TEST(CmothreadLimits, NormalisedByTheRules)
{
    // A raw[0] above 10000 means manual limits, with 10000 taken off first. Zeros in the other
    // entries take raw[0], each entry is held to 1000, and entry 3 may not exceed entry 2. Entry 0
    // is raised last: in {2, 0, 4, 9} entry 1 takes the 2, the 9 is cut to 4, and then entry 0
    // becomes 4, so entry 1 stays at 2.
    const LimitsRow rows[] = {
        {{4, 0, 0, 0}, {4, 4, 4, 4}, 1},
        {{10002, 0, 8, 12}, {8, 2, 8, 8}, 0},  // 10002 -> 2, manual; [3] capped by [2]
        {{0, 0, 0, 5}, {0, 0, 0, 0}, 1},       // [3] capped by [2] = raw[0] = 0
        {{5000, 0, 0, 0}, {1000, 1000, 1000, 1000}, 1},
        {{12000, 0, 0, 0}, {1000, 1000, 1000, 1000}, 0}, // 12000 -> 2000 -> 1000
        {{2, 0, 4, 9}, {4, 2, 4, 4}, 1},       // [0] follows the largest
        {{10001, 0, 0, 0}, {1, 1, 1, 1}, 0},
        // Negative raw limits count as 0.
        {{-3, 2, 0, 0}, {2, 2, 0, 0}, 1},
        {{4, -1, -7, 0}, {4, 4, 4, 4}, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "raw {" << r.raw[0] << ", " << r.raw[1] << ", " << r.raw[2] << ", " << r.raw[3] << "}");
        int got[4];
        EXPECT_EQ(cm_thread_normalise_limits(r.raw, got), r.auto_limits);
        for (int i = 0; i < 4; i++) EXPECT_EQ(got[i], r.limits[i]) << "limit " << i;
    }
}

class CmothreadCtrl : public ThreadsTest {};

// A deal without a control block must still answer every call made here: the getters give the
// deal's own members, threads count as turned off (1), and threaded parsing reports that it did
// not start (0).
TEST_F(CmothreadCtrl, NoControlBlockWithAllLimitsZero)
{
    CMO *d = make_top_deal({0, 0, 0, 0});
    EXPECT_EQ(d->cmo_thread_ctrlp, nullptr);
    EXPECT_EQ(d->cmo_thlock.thlock_guardp, nullptr); // no thread fields
    EXPECT_EQ(cm_cmoerrp(d), d->cmo_cmoerrp);
    EXPECT_EQ(cm_cmoenvp(d), d->cmo_cmoenvp);
    EXPECT_EQ(cm_thread_turn_off_thread(d), 1);
    EXPECT_EQ(cmo_thread_qelm_deal_init(d), 0);
    free_deal(d);
}

// The raw limits {2, 0, 0, 0} normalise to 2 in all four entries, which is why two environment
// blocks are expected, in slots 0 and 1.
TEST_F(CmothreadCtrl, MadeWithBlocksLocksAndTheMemoryHook)
{
    CMO *d = make_top_deal({2, 0, 0, 0});
    CMOTH_CTRL *c = d->cmo_thread_ctrlp;
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 4; i++) EXPECT_EQ(c->cmoth_max_threads[i], 2);
    EXPECT_EQ(c->cmoth_auto_limits, 1);
    EXPECT_EQ(c->cmoth_ctrl_active, CMOTH_OFF);
    ASSERT_NE(c->cmoth_envs, nullptr);
    EXPECT_NE(c->cmoth_envs[0], nullptr);
    EXPECT_NE(c->cmoth_envs[1], nullptr);
    EXPECT_NE(c->cmoth_footnote_mutex, nullptr);
    EXPECT_NE(c->cmoth_recursive_block_mutex, nullptr);
    EXPECT_NE(d->cmo_thlock.thlock_guardp, nullptr);
    EXPECT_NE(d->cmo_users_mutex, nullptr);
    // The memory hook is a member of the control block and has the deal as its context, so the
    // deal's pointer to it is good only while the control block lives.
    EXPECT_EQ(d->cmo_sys.norvasys_memhookp, &c->cmoth_memhook);
    EXPECT_EQ(c->cmoth_memhook.norvasys_memhook_ctx, d);
    free_deal(d);
}

TEST_F(CmothreadCtrl, GettersFallBackForAThreadWithoutABlock)
{
    CMO *d = make_top_deal({2, 0, 0, 0});
    // Sets the state by hand without attaching a block, so the getters run in an active tree on a
    // thread that holds none.
    set_active(d, CMOTH_CFRUN);
    EXPECT_EQ(cm_thread_get_cmoerrp(d), d->cmo_cmoerrp);
    EXPECT_EQ(cm_thread_get_cmoenvp(d), d->cmo_cmoenvp);
    EXPECT_EQ(cm_thread_get_cmoth_cfassump(d), nullptr);
    EXPECT_EQ(cm_thread_get_thread_top_cmop(d), d);

    // From here the main thread holds a block, and the same getters switch from the deal's members
    // to those of the block.
    CMOTH_ENV *e = attach_main(d);
    EXPECT_EQ(cm_thread_get_cmoerrp(d), e->cmoth_env_cmoerrp);
    EXPECT_EQ(cm_cmoerrp(d), e->cmoth_env_cmoerrp);
    EXPECT_EQ(cm_thread_get_cmoenvp(d), e->cmoth_env_cmoenvp);
    EXPECT_NE(e->cmoth_env_cmoenvp, d->cmo_cmoenvp);
    EXPECT_EQ(cm_thread_get_thread_top_cmop(d), d);

    // Another thread has no block: the deal's own members.
    CMOERR *seen_err = nullptr;
    // Both results are stored in locals and compared after the join, so the reads cannot race with
    // the thread's writes.
    CMOENV *seen_env = nullptr;
    std::thread([&] {
        seen_err = cm_thread_get_cmoerrp(d);
        seen_env = cm_thread_get_cmoenvp(d);
    }).join();
    EXPECT_EQ(seen_err, d->cmo_cmoerrp);
    EXPECT_EQ(seen_env, d->cmo_cmoenvp);

    detach_main(d);
    set_active(d, CMOTH_OFF);
    free_deal(d);
}

TEST_F(CmothreadCtrl, BlockWithoutWaitingIsNullWhenAllAreTaken)
{
    CMO *d = make_top_deal({2, 0, 0, 0});
    CMOTH_CTRL *c = d->cmo_thread_ctrlp;
    EXPECT_EQ(cmo_thread_get_envp(d, c, 0), nullptr); // state 0: none can be taken
    set_active(d, CMOTH_CFRUN);
    // Taking a block locks it for the calling thread. A thread that already holds one gets a
    // different block on its next call, not the same one again, so two calls use up both.
    CMOTH_ENV *a = cmo_thread_get_envp(d, c, 0);
    CMOTH_ENV *b = cmo_thread_get_envp(d, c, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_TRUE(pthread_equal(a->cmoth_env_thlock.thlock_owner, pthread_self()));
    EXPECT_EQ(a->cmoth_env_mode, CMOTH_CFRUN);
    EXPECT_EQ(cmo_thread_get_envp(d, c, 0), nullptr);

    // With waiting, another thread gets the block given back.
    std::latch asking(1);
    // Written by the waiting thread and read here only after its join.
    CMOTH_ENV *got = nullptr;
    std::thread t([&] {
        asking.count_down();
        got = cmo_thread_get_envp(d, c, 1);
        // The block is given back on the thread that took it, the one its lock names as owner.
        NORVA_RELEASE_THLOCK_QA(d, &got->cmoth_env_thlock);
    });
    // The latch shows that the thread is about to ask, not that it is already waiting. Either
    // order gives the same result: block a stays held, so b is the only one it can get.
    asking.wait();
    cm_thread_release_cmoth_envp(d, b);
    t.join();
    EXPECT_EQ(got, b);
    cm_thread_release_cmoth_envp(d, a);
    set_active(d, CMOTH_OFF);
    free_deal(d);
}

TEST_F(CmothreadCtrl, ThreadedParsingStartsByTheLimits)
{
    {
        SCOPED_TRACE("raw {1, 0, 0, 0}: one block with automatic limits, no threaded parsing");
        CMO *d = make_top_deal({1, 0, 0, 0});
        EXPECT_EQ(cmo_thread_qelm_deal_init(d), 0);
        EXPECT_EQ(d->cmo_thread_ctrlp->cmoth_ctrl_active, CMOTH_OFF);
        free_deal(d);
    }
    {
        SCOPED_TRACE("raw {10001, 0, 0, 0}: one block, which the loading thread takes");
        CMO *d = make_top_deal({10001, 0, 0, 0});
        CMOTH_CTRL *c = d->cmo_thread_ctrlp;
        // The return value 1 says that threaded parsing has started; from then on the end call is
        // needed to undo the state, the refill thread and the locks checked below.
        ASSERT_EQ(cmo_thread_qelm_deal_init(d), 1);
        EXPECT_EQ(c->cmoth_ctrl_active, CMOTH_PARSING);
        EXPECT_EQ(d->cmo_thread_mode_on, 1);
        EXPECT_NE(c->cmoth_refill_tid, (pthread_t)0);
        EXPECT_EQ(d->cmo_thread_envp, c->cmoth_envs[0]);
        EXPECT_EQ(c->cmoth_envs[0]->cmoth_env_thlock.thlock_count, 1);
        EXPECT_EQ(d->cmo_thlock.thlock_count, 1);
        // The single block is already taken, so a request without waiting gets null even on the
        // thread that holds it.
        EXPECT_EQ(cmo_thread_get_envp(d, c, 0), nullptr);
        cmo_thread_qelm_deal_fini(d);
        EXPECT_EQ(c->cmoth_ctrl_active, CMOTH_OFF);
        EXPECT_EQ(d->cmo_thread_mode_on, 0);
        EXPECT_EQ(c->cmoth_refill_tid, (pthread_t)0);
        EXPECT_EQ(c->cmoth_refill_cmop, nullptr);
        EXPECT_EQ(c->cmoth_envs[0]->cmoth_env_thlock.thlock_count, 0);
        EXPECT_EQ(d->cmo_thlock.thlock_count, 0);
        free_deal(d);
    }
    {
        SCOPED_TRACE("raw {2, 0, 0, 0}: two blocks, one kept by the loading thread");
        CMO *d = make_top_deal({2, 0, 0, 0});
        CMOTH_CTRL *c = d->cmo_thread_ctrlp;
        ASSERT_EQ(cmo_thread_qelm_deal_init(d), 1);
        CMOTH_ENV *other = nullptr;
        // Asks from a second thread, since the loading thread keeps slot 0; the free block must
        // then be slot 1.
        std::thread([&] {
            other = cmo_thread_get_envp(d, c, 0);
            if (other) NORVA_RELEASE_THLOCK_QA(d, &other->cmoth_env_thlock);
        }).join();
        EXPECT_EQ(other, c->cmoth_envs[1]);
        // Set up during threaded parsing: it has its size-class tables.
        EXPECT_NE(other->cmoth_env_mem[0], nullptr);
        cmo_thread_qelm_deal_fini(d);
        free_deal(d);
    }
}

TEST_F(CmothreadCtrl, ARaiseDuringThreadedParsingReachesTheCallersTrap)
{
    // The loading thread's block starts from the trap state of the deal's
    // own error block, so the trap the caller set still catches.
    CMO *d = make_top_deal({2, 0, 0, 0});
    EXPECT_EQ(trapped(d, [&] {
                  // A failed ASSERT here leaves just the lambda, not the test; the code expected
                  // from trapped then exposes it as well.
                  ASSERT_EQ(cmo_thread_qelm_deal_init(d), 1);
                  try {
                      cm_errdie(d, CM_ERRLEVEL_FATAL, nullptr, "LOAD failed", "", "");
                  } catch (...) {
                      cmo_thread_qelm_deal_fini(d); // as the loading driver does on failure
                      // Rethrown so that the raise still reaches the trap of the caller after the
                      // threads have been shut down.
                      throw;
                  }
              }),
              CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(d->cmo_thread_ctrlp->cmoth_ctrl_active, CMOTH_OFF);
    // The text was raised on the thread's block; the first-failure record
    // hands it to the deal's own.
    EXPECT_EQ(cm_thread_get_cmoth_ctrl_errmsg(d), CMO_RUNTIME_LONGJMP);
    EXPECT_NE(message_of(d).find("LOAD failed"), std::string::npos) << message_of(d);
    // The raise left through the thread's block, yet the trap count of the deal's own block must
    // be back at zero.
    EXPECT_EQ(d->cmo_cmoerrp->cmoerr_trap_depth, 0);
    free_deal(d);
}

TEST_F(CmothreadCtrl, ARefillThreadThatCannotStartLeavesThreadsOff)
{
    CMO *d = make_top_deal({2, 0, 0, 0});
    {
        // The inner scope limits the forced failure to the start call, so the checks and the
        // clean-up below run with thread creation restored.
        FailingCreate fail({1});
        EXPECT_EQ(trapped(d, [&] { cmo_thread_qelm_deal_init(d); }), CMO_RUNTIME_LONGJMP);
    }
    EXPECT_NE(message_of(d).find("Unable to create thread for memory REFILL. Maybe not enough memory to run."), std::string::npos)
        << message_of(d);
    CMOTH_CTRL *c = d->cmo_thread_ctrlp;
    // A failed start must look as if it had not begun: state off, no refill deal or running mark,
    // and the deal's lock given back.
    EXPECT_EQ(c->cmoth_ctrl_active, CMOTH_OFF);
    EXPECT_EQ(c->cmoth_refill_cmop, nullptr);
    EXPECT_EQ(c->cmoth_refill_running, 0);
    EXPECT_EQ(d->cmo_thlock.thlock_count, 0);
    // The end of loading, also on failure, has nothing to undo.
    EXPECT_EQ(trapped(d, [&] { cmo_thread_qelm_deal_fini(d); }), 0);
    free_deal(d);
}

TEST_F(CmothreadCtrl, TurnOffThreadRules)
{
    struct Row {
        const char *what;
        std::initializer_list<int> raw;
        int children;
        int prepared;
        int expect;
    };
    // An expected 1 means that threads are turned off. The rules apply in order and the first that
    // fits decides: manual limits give 0 with no children at all, ahead of the child count. {0, 3,
    // 0, 0} normalises to {3, 3, 0, 0}, so there is a control block although the run limit is 0.
    const Row rows[] = {
        {"rule 2: no run limit", {0, 3, 0, 0}, 2, 0, 1},
        {"rule 3: manual limits", {10004, 0, 0, 0}, 0, 0, 0},
        {"rule 4: one thread", {1, 0, 0, 0}, 2, 0, 1},
        {"rule 5: fewer than two children", {4, 0, 0, 0}, 1, 0, 1},
        {"rule 5 passed by prepared pool copies; rule 6: no groups", {4, 0, 0, 0}, 0, 1, 0},
        {"rule 6: two children, no collateral groups", {4, 0, 0, 0}, 2, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        CMO *d = make_top_deal(r.raw);
        std::vector<CMO *> kids;
        CMO *last = d;
        for (int i = 0; i < r.children; i++) {
            kids.push_back(make_child_deal(d));
            // Appends each child at the tail of the tree's list, which starts at the top deal.
            last->cmo_next_tree_cmop = kids.back();
            last = kids.back();
        }
        d->cmo_thread_ctrlp->cmoth_poolscf_prepared = (unsigned char)r.prepared;
        EXPECT_EQ(cm_thread_turn_off_thread(d), r.expect);
        for (CMO *k : kids) free_deal(k);
        free_deal(d);
    }
}

// A deal with collateral groups in a single-tranche run uses threads only
// when two pools backed by child deals take part; a pool whose child link
// marks itself has no child run and does not count.
TEST_F(CmothreadCtrl, TurnOffThreadRulesForChildBackedPools)
{
    // How a pool is linked: to a child deal, to the placeholder that marks itself, or to nothing.
    enum Link { CHILD, SELF, NONE };
    struct Row {
        const char *what;
        int single_tranche;
        std::vector<Link> pools;
        int expect;
    };
    const Row rows[] = {
        {"rule 6: groups, but a run of every tranche", 0, {CHILD, CHILD}, 0},
        {"rule 7: no pool backed by a child deal", 1, {NONE, NONE}, 1},
        {"rule 8: one child-backed pool", 1, {CHILD, NONE}, 1},
        {"rule 8: a self-marked pool does not count", 1, {SELF, CHILD, NONE}, 1},
        {"rule 8: two child-backed pools", 1, {NONE, CHILD, SELF, CHILD}, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        CMO *d = make_top_deal({4, 0, 0, 0});
        CMO *k1 = make_child_deal(d);
        CMO *k2 = make_child_deal(d);
        d->cmo_next_tree_cmop = k1;
        k1->cmo_next_tree_cmop = k2;
        d->cmo_has_collat_groups = 1;
        d->cmo_has_child_backed_collat = 1;
        d->cmo_dskio_mode = (signed char)(r.single_tranche ? DSKIO_SINGLE_TRANCHE : DSKIO_MEMSTORE);
        // Sized once and not grown afterwards, because the pools are chained by address.
        std::vector<POOL_INFO> pools(r.pools.size());
        for (size_t i = 0; i < pools.size(); i++) {
            POOL_INFO &p = pools[i];
            snprintf(p.pi_pnum, sizeof p.pi_pnum, "P%zu", i);
            // Odd positions get k1 and even ones k2. In the last row the child-backed pools are at
            // 1 and 3, so both point at k1: two pools count as two even with the same child deal.
            if (r.pools[i] == CHILD) p.pi_cmop = i % 2 ? k1 : k2;
            if (r.pools[i] == SELF) cm_set_pip_placeholder_link(&p);
            if (i + 1 < pools.size()) p.pi_nextp = &pools[i + 1];
        }
        d->cmo_mpip = pools.empty() ? nullptr : &pools[0];
        EXPECT_EQ(cm_thread_turn_off_thread(d), r.expect);
        // The list of child-backed pools is built once, and asking again
        // gives the same answer.
        EXPECT_EQ(cm_thread_turn_off_thread(d), r.expect);
        // The pools belong to the test's vector, so they are unhooked before the deal is freed;
        // the list built by the question is released separately.
        d->cmo_mpip = nullptr;
        cm_free_v_picmop(d);
        d->cmo_next_tree_cmop = nullptr;
        k1->cmo_next_tree_cmop = nullptr;
        free_deal(k2);
        free_deal(k1);
        free_deal(d);
    }
}

TEST_F(CmothreadCtrl, DestroyingADealWhoseLockIsHeldRaises)
{
    CMO *d = make_top_deal({2, 0, 0, 0});
    CMO *k = make_child_deal(d);
    // The 0 asks without waiting, and 1 says that the lock was obtained.
    ASSERT_EQ(cm_thread_get_thlock(&k->cmo_thlock, 0, pthread_self()), 1);
    EXPECT_EQ(trapped(k, [&] { cm_free_cmop_with_thread(k); }), CMO_RUNTIME_LONGJMP);
    EXPECT_NE(message_of(k).find("NORVA_DELETE_THLOCK_QA: thlock still locked"), std::string::npos) << message_of(k);
    // The refused destruction leaves the child usable, so its message can be read; once the lock
    // is released, the normal free goes through.
    NORVA_RELEASE_THLOCK_QA(d, &k->cmo_thlock);
    free_deal(k);
    free_deal(d);
}

} // namespace
