// Per-thread memory: the size classes, the hook while the pools serve, and
// the REFILL thread that cannot allocate.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstring>

#include "sys/sys_internal.h"
#include "threads_fixture.h"

using namespace threadtest;

namespace {

TEST(CmothreadMem, SizeClasses)
{
    struct Row {
        int64_t size;
        int memtype;
    };
    const Row rows[] = {{1, 0},      {16, 0},     {17, 1},      {32, 1},  {456, 11}, {457, 5},
                        {8193, 10},  {16384, 10}, {16385, -1},  {65552, 12}, {65551, -1}, {-1, 13}};
    for (const auto &r : rows) EXPECT_EQ(cm_thread_allocsize_to_memtype(nullptr, r.size), r.memtype) << "size " << r.size;
}

class CmothreadPools : public ThreadsTest {
protected:
    void start()
    {
        top_ = make_top_deal({2, 0, 0, 0});
        ASSERT_EQ(cmo_thread_qelm_deal_init(top_), 1);
        env_ = top_->cmo_thread_envp;
        ASSERT_NE(env_, nullptr);
    }
    void TearDown() override
    {
        if (top_) free_deal(top_);
        ThreadsTest::TearDown();
    }
    NORVASYS *sys() { return &top_->cmo_sys; }
    CMOTH_MEM_TABLE *table(int k) { return env_->cmoth_env_mem[k]; }
    CMO *top_ = nullptr;
    CMOTH_ENV *env_ = nullptr;
};

TEST_F(CmothreadPools, ReallocationTakesAClassBlockAndReturnsTheOld)
{
    start();
    auto *p = static_cast<unsigned char *>(norvasys_sizemalloc_exact(100, sys(), nullptr));
    ASSERT_NE(p, nullptr);
    // A class-3 block of 128 bytes, zeroed whole.
    EXPECT_GE(malloc_usable_size(p), 128u);
    for (int i = 0; i < 128; i++) ASSERT_EQ(p[i], 0) << i;
    for (int i = 0; i < 100; i++) p[i] = (unsigned char)(i + 1);

    auto *q = static_cast<unsigned char *>(norvasys_realloc(p, 100, 300, sys(), nullptr));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_GE(malloc_usable_size(q), 512u); // class 5
    for (int i = 0; i < 100; i++) ASSERT_EQ(q[i], i + 1) << i;
    for (int i = 100; i < 512; i++) ASSERT_EQ(q[i], 0) << i;
    CMOTH_MEM_TABLE *t3 = table(3);
    ASSERT_GE(t3->cmoth_memt_nreturned, 1);
    EXPECT_EQ(t3->cmoth_memt_returned[t3->cmoth_memt_nreturned - 1], p);

    // A release of size 0 goes to class 13.
    void *r = norvasys_sizemalloc_exact(40, sys(), nullptr);
    norvasys_free(r, 0, sys(), nullptr);
    CMOTH_MEM_TABLE *t13 = table(13);
    ASSERT_GE(t13->cmoth_memt_nreturned, 1);
    EXPECT_EQ(t13->cmoth_memt_returned[t13->cmoth_memt_nreturned - 1], r);

    // A request no class serves goes to the system allocator.
    void *big = norvasys_sizemalloc_exact(16385, sys(), nullptr);
    ASSERT_NE(big, nullptr);
    norvasys_free(big, 16385, sys(), nullptr);

    cmo_thread_qelm_deal_fini(top_);
    // Afterwards a pool block is an ordinary block: a plain free.
    norvasys_free(q, 300, sys(), nullptr);
}

TEST_F(CmothreadPools, AFullClass13ReturnVectorGoesToTheRefillThread)
{
    start();
    const int cap = cmoth_mem_table_size_list[13];
    for (int i = 0; i < cap + 1; i++) norvasys_free(norvasys_sizemalloc_exact(24, sys(), nullptr), 0, sys(), nullptr);
    // The 1200th release filled the vector; the next one started a new one.
    EXPECT_EQ(table(13)->cmoth_memt_nreturned, 1);
    cmo_thread_qelm_deal_fini(top_);
}

// A C library whose allocations fail on every thread but the test's own.
pthread_t g_test_thread;
void *refuse_malloc(size_t n) { return pthread_equal(pthread_self(), g_test_thread) ? malloc(n) : nullptr; }
void *refuse_calloc(size_t n, size_t m) { return pthread_equal(pthread_self(), g_test_thread) ? calloc(n, m) : nullptr; }
void *refuse_realloc(void *p, size_t n) { return pthread_equal(pthread_self(), g_test_thread) ? realloc(p, n) : nullptr; }
const NORVASYS_CLIB refuse_other_threads = {refuse_malloc, refuse_calloc, refuse_realloc, free};

TEST_F(CmothreadPools, ARefillThreadThatCannotAllocateLetsOwnersFallBack)
{
    g_test_thread = pthread_self();
    const NORVASYS_CLIB *previous = norvasys_set_clib(&refuse_other_threads);
    start();
    CMOTH_CTRL *c = top_->cmo_thread_ctrlp;
    // The owner waits for its first refill, is woken by the failure and
    // falls back to the system allocator.
    void *p = norvasys_sizemalloc_exact(100, sys(), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(table(3)->cmoth_memt_count, 0);
    norvasys_free(p, 100, sys(), nullptr);
    // The failure is the tree's first failure; the loading thread re-raises it.
    EXPECT_EQ(trapped(top_, [&] {
                  cm_thread_wait_delete_all_threads(top_);
                  pthread_join(c->cmoth_refill_tid, nullptr);
                  c->cmoth_refill_tid = 0;
                  cm_thread_reraise_first_failure(top_);
              }),
              CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(c->cmoth_errdie_raised, 1);
    EXPECT_NE(message_of(top_).find("out of memory"), std::string::npos) << message_of(top_);
    cmo_thread_qelm_deal_fini(top_);
    norvasys_set_clib(previous);
}

} // namespace
