// The host's optional vectors on a worker thread's own calculator blocks:
// the thread's pool block follows the deal's pool block, and its
// student-loan TSF blocks are dropped so that their next use makes them
// with the vectors now asked for.
#include <gtest/gtest.h>

#include "engine/calc/cmbs.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/runtime/cmothread_svc.h"
#include "sys/commutil_mem.h"
#include "threads_fixture.h"

using namespace threadtest;

namespace {

class MbsMemThreads : public ThreadsTest {
protected:
    void SetUp() override
    {
        top_ = make_top_deal({4, 0, 0, 0});
        set_active(top_, CMOTH_CFRUN);
        env_ = attach_main(top_);
        top_->cmo_max_cf_vectsize = 100;
    }
    void TearDown() override
    {
        detach_main(top_);
        set_active(top_, CMOTH_OFF);
        free_deal(top_);
        ThreadsTest::TearDown();
    }
    CMO *top_ = nullptr;
    CMOTH_ENV *env_ = nullptr;
};

TEST_F(MbsMemThreads, AThreadsPoolBlockTakesTheRequestedVectorsAndDropsItsTsfBlocks)
{
    ASSERT_EQ(trapped(top_, [&] {
        top_->cmo_pool_mbp = cmomb_alloc_realloc(top_, nullptr, 1, 0);
        if (!env_->cmoth_env_pool_mbp) env_->cmoth_env_pool_mbp = cmomb_alloc_realloc(top_, top_->cmo_pool_mbp, 1, 1);
        env_->cmoth_env_stltsf_pool_mbps =
            (MB **)norvasys_sizemalloc_exact(4 * sizeof(MB *), &top_->cmo_sys, nullptr);
        env_->cmoth_env_stltsf_pool_mbps[1] = cmomb_alloc_realloc(top_, nullptr, 1, 0);
    }),
              0)
        << message_of(top_);
    MB *thpool = env_->cmoth_env_pool_mbp;
    ASSERT_NE(thpool, top_->cmo_pool_mbp);
    ASSERT_EQ(thpool->mb_vaddl[4], nullptr);

    top_->cmo_addlvect_requested[135] = 1;
    ASSERT_EQ(trapped(top_, [&] { cm_alloc_free_mb_addlvects(top_); }), 0) << message_of(top_);
    for (MB *mbp : {top_->cmo_pool_mbp, thpool}) {
        ASSERT_NE(mbp->mb_vaddl[4], nullptr);
        EXPECT_EQ(mbp->mb_addlvect_mask, 1u << 4);
        EXPECT_EQ(mbp->mb_vaddl[4][120], 0.0); // 100 + 21 zeroed entries
    }
    EXPECT_EQ(env_->cmoth_env_stltsf_pool_mbps, nullptr);

    // The request goes: pool blocks, the thread's included, keep what they have.
    top_->cmo_addlvect_requested[135] = 0;
    ASSERT_EQ(trapped(top_, [&] { cm_alloc_free_mb_addlvects(top_); }), 0) << message_of(top_);
    EXPECT_NE(thpool->mb_vaddl[4], nullptr);
}

// Without any optional vector asked for, the thread's blocks are left alone.
TEST_F(MbsMemThreads, NothingAskedLeavesTheThreadsBlocksAlone)
{
    ASSERT_EQ(trapped(top_, [&] {
        top_->cmo_pool_mbp = cmomb_alloc_realloc(top_, nullptr, 1, 0);
        if (!env_->cmoth_env_pool_mbp) env_->cmoth_env_pool_mbp = cmomb_alloc_realloc(top_, top_->cmo_pool_mbp, 1, 1);
        env_->cmoth_env_stltsf_pool_mbps =
            (MB **)norvasys_sizemalloc_exact(4 * sizeof(MB *), &top_->cmo_sys, nullptr);
    }),
              0)
        << message_of(top_);
    ASSERT_EQ(trapped(top_, [&] { cm_alloc_free_mb_addlvects(top_); }), 0) << message_of(top_);
    EXPECT_NE(env_->cmoth_env_stltsf_pool_mbps, nullptr);
    EXPECT_EQ(env_->cmoth_env_pool_mbp->mb_addlvect_mask, 0u);
}

} // namespace
