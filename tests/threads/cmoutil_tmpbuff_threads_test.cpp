// Work buffers of a threaded tree's shared cache: threads that have no
// environment block of their own all borrow from the deal's cache. One
// thread's interface exit gives back no buffer another thread may still
// use, and the lists stay whole while two threads borrow, give back and
// exit at once.
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <thread>

#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmoutil.h"
#include "threads_fixture.h"

using namespace threadtest;

namespace {

class TmpbuffThreads : public ThreadsTest {
protected:
    void SetUp() override
    {
        top_ = make_top_deal({2, 0, 0, 0});
        set_active(top_, CMOTH_CFRUN);
    }
    void TearDown() override
    {
        set_active(top_, CMOTH_OFF);
        free_deal(top_);
        ThreadsTest::TearDown();
    }
    XENV *cache() const { return top_->cmo_cmoenvp->cmoenv_xenvp; }
    static bool on_list(const CMO_TMPBUFF *headp, const char *bufp)
    {
        for (const CMO_TMPBUFF *bp = headp; bp; bp = bp->tmpbuff_nextp)
            if (bp->tmpbuff_buf == bufp) return true;
        return false;
    }
    CMO *top_ = nullptr;
};

// While the tree runs threaded, an exit of a thread without a block of its
// own gives back none of the shared cache's loans: the other thread's buffer
// is still being written, and the next loan here is not that buffer. Once
// the tree is back to one thread, the next exit gives back what is left.
TEST_F(TmpbuffThreads, ExitKeepsAnotherThreadsBuffer)
{
    char *mine = cm_alloc_tmpbuff(top_);
    char *theirs = nullptr;
    std::barrier step(2);
    bool intact = false;
    std::thread other([&] {
        theirs = cm_alloc_tmpbuff(top_);
        memset(theirs, 'B', 64);
        step.arrive_and_wait(); // lent and being written
        step.arrive_and_wait(); // the main thread has exited and borrowed again
        intact = theirs[0] == 'B' && theirs[63] == 'B';
        cm_free_tmpbuff(top_, &theirs);
        cm_free_active_tmpbuffs(top_); // this thread's exit leaves the main thread's loans
    });
    step.arrive_and_wait();
    cm_free_active_tmpbuffs(top_);
    EXPECT_TRUE(on_list(cache()->xenv_tmpbuff_inuse, theirs));
    EXPECT_TRUE(on_list(cache()->xenv_tmpbuff_inuse, mine));
    EXPECT_EQ(cache()->xenv_tmpbuff_free, nullptr);
    char *again = cm_alloc_tmpbuff(top_);
    EXPECT_NE(again, theirs);
    memset(again, 'A', 64);
    step.arrive_and_wait();
    other.join();
    EXPECT_TRUE(intact);
    EXPECT_TRUE(on_list(cache()->xenv_tmpbuff_inuse, mine));
    EXPECT_TRUE(on_list(cache()->xenv_tmpbuff_inuse, again));
    set_active(top_, CMOTH_OFF);
    cm_free_active_tmpbuffs(top_);
    EXPECT_EQ(cache()->xenv_tmpbuff_inuse, nullptr);
    EXPECT_EQ(cache()->xenv_n_tmpbuff_allocated, 3);
    set_active(top_, CMOTH_CFRUN);
}

// Two threads borrow, write, give back one by one and exit together; every
// buffer keeps its writer's bytes until that writer gives it back.
TEST_F(TmpbuffThreads, TwoThreadsBorrowAndExitAtOnce)
{
    enum { N = 2, ROUNDS = 300 };
    std::barrier start(N);
    int spoiled[N] = {};
    auto work = [&](int w) {
        const char mark = (char)('a' + w);
        start.arrive_and_wait();
        for (int i = 0; i < ROUNDS; i++) {
            char *a = cm_alloc_tmpbuff(top_);
            char *b = cm_alloc_tmpbuff(top_);
            memset(a, mark, 256);
            memset(b, mark, 256);
            std::this_thread::yield();
            if (a[0] != mark || a[255] != mark) spoiled[w]++;
            cm_free_tmpbuff(top_, &a);
            std::this_thread::yield();
            cm_free_active_tmpbuffs(top_); // an exit while the other thread holds loans
            if (b[0] != mark || b[255] != mark) spoiled[w]++;
            cm_free_tmpbuff(top_, &b);
        }
    };
    std::thread t0(work, 0), t1(work, 1);
    t0.join();
    t1.join();
    EXPECT_EQ(spoiled[0], 0);
    EXPECT_EQ(spoiled[1], 0);
    EXPECT_EQ(cache()->xenv_tmpbuff_inuse, nullptr);
    int nfree = 0;
    for (CMO_TMPBUFF *bp = cache()->xenv_tmpbuff_free; bp; bp = bp->tmpbuff_nextp) nfree++;
    EXPECT_EQ(nfree, cache()->xenv_n_tmpbuff_allocated);
    EXPECT_LE(cache()->xenv_n_tmpbuff_allocated, 4);
}

} // namespace
