// The order of a deal's lock and the host-callback lock. A child deal's run
// (a SAMEAS payment's) holds the child's lock and traces through the host's
// output function, whose frame takes the hook lock. A host callback, which
// holds the hook lock, can ask for a tranche's credit support, which is
// copied under the referenced deal's lock. The copy never waits for that
// lock under the hook lock, so the two never wait for each other: the
// worker's run and the callback's read both end, and a thread checker sees
// the locks taken in one order only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <string>
#include <thread>

#include "engine/period/cmopay_credit.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/waterfall/cmorules.h"
#include "threads_fixture.h"

using namespace threadtest;

namespace {

std::atomic<int> g_traced{0};

// The host's debug output: it only counts the lines.
void host_output(QELM *, int, char *text, CMO *)
{
    if (text && std::string(text).find("PAY SAMEAS") != std::string::npos) g_traced++;
}

// Fails the test and ends the process when the body has not finished in
// time: two threads waiting for each other would otherwise hang the run.
class Watchdog {
public:
    Watchdog()
        : t_([this] {
              std::unique_lock<std::mutex> lk(mu_);
              if (!cv_.wait_for(lk, std::chrono::seconds(60), [this] { return done_; })) {
                  fprintf(stderr, "the callback's credit-support read and the child's run wait for each other\n");
                  std::_Exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lk(mu_);
            done_ = true;
        }
        cv_.notify_one();
        t_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread t_;
};

// A top deal and a child deal of its tree in a threaded cash-flow run; the
// child's tranche 2 reports the credit support of its tranche 1.
class CredsuppLockOrder : public ThreadsTest {
protected:
    void SetUp() override
    {
        g_traced = 0;
        top_ = make_top_deal({4, 0, 0, 0});
        child_ = make_child_deal(top_);
        t1_.t_trancheno = 1;
        t2_.t_trancheno = 2;
        t2_.t_credsupp_ref_trno = 1;
        t1_.t_next = &t2_;
        t1_.t_credsupp_recs = recs1_;
        t2_.t_credsupp_recs = recs2_;
        t1_.t_credsupp[0].cs_amount = 22;
        t1_.t_credsupp[0].cs_basis = 100;
        child_->cmo_first_trp = &t1_;
        child_->cmo_ntranches = 2;
        child_->cmo_dbg_io_fcnp = host_output;
        set_active(top_, CMOTH_CFRUN);
        attach_main(top_);
    }
    void TearDown() override
    {
        detach_main(top_);
        set_active(top_, CMOTH_OFF);
        child_->cmo_first_trp = nullptr;
        child_->cmo_ntranches = 0;
        free_deal(child_);
        free_deal(top_);
        ThreadsTest::TearDown();
    }
    // The child's run on a worker, which holds the child's lock throughout,
    // as a SAMEAS payment's run of the child does; it traces a line.
    void start_child_run(TestJob *jobp, std::latch *gatep)
    {
        jobp->dealp = child_;
        jobp->work = [gatep](CMO *k) {
            if (gatep) gatep->wait();
            cm_dbg_printf(k, "PAY SAMEAS: paid $%.2f to block %d\n", 10.0, 1);
        };
        ASSERT_TRUE(start_job(top_, jobp));
    }
    // A host callback of the top deal that reads the tranches' support;
    // between the frame's start and the read, before.
    int callback_reads_support(const std::function<void()> &before = {})
    {
        return trapped(top_, [&] {
            CmoCallbackFrame frame(top_);
            if (before) before();
            get_credsupp_from_referenced_tranche(child_, &t2_, 16, 0);
            frame.done();
        });
    }
    void join_workers()
    {
        EXPECT_EQ(trapped(top_, [&] { cm_thread_wait_delete_all_threads(top_); }), 0) << message_of(top_);
    }
    void expect_copied_and_free()
    {
        EXPECT_DOUBLE_EQ(t2_.t_credsupp[0].cs_amount, 22);
        EXPECT_DOUBLE_EQ(t2_.t_credsupp[0].cs_basis, 100);
        EXPECT_EQ(g_traced.load(), 1);
        EXPECT_EQ(child_->cmo_thlock.thlock_count, 0);
        EXPECT_EQ(top_->cmo_thread_ctrlp->cmoth_hook_thlock.thlock_count, 0);
    }
    CMO *top_ = nullptr, *child_ = nullptr;
    TRANCHE t1_{}, t2_{};
    CREDSUPP_REC recs1_[3]{}, recs2_[3]{};
};

// One path after the other: nothing waits, and each takes the two locks in
// the same order (child's, then the hook lock).
TEST_F(CredsuppLockOrder, ChildRunThenCallbackTakeTheLocksInOneOrder)
{
    Watchdog watchdog;
    TestJob job;
    start_child_run(&job, nullptr);
    join_workers();
    EXPECT_EQ(job.failed, 0);
    EXPECT_EQ(callback_reads_support(), 0) << message_of(top_);
    expect_copied_and_free();
}

// Both at once: the worker holds the child's lock and waits for the hook
// lock, which the callback holds when it asks for the child's lock. The
// callback lets the hook lock go while it waits, so the worker's trace
// goes out, its run ends and gives the child's lock up, and the copy is
// made under it.
TEST_F(CredsuppLockOrder, CallbackReadingWhileTheChildRunsWaitsOutsideTheHookLock)
{
    Watchdog watchdog;
    TestJob job;
    std::latch in_callback(1);
    start_child_run(&job, &in_callback);
    EXPECT_EQ(callback_reads_support([&] { in_callback.count_down(); }), 0) << message_of(top_);
    join_workers();
    EXPECT_EQ(job.failed, 0);
    expect_copied_and_free();
}

} // namespace
