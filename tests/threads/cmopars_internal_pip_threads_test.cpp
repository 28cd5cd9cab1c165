// Collateral text parsed by workers of a threaded cash-flow run: the parse
// runs on the deal's own reader state, one worker at a time under the deal
// tree's host-callback lock, and each worker gets its block back after it,
// also when the text fails (its message then in the worker's own block).
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/load/cmopars_internal_pip.h"
#include "tests/support/collat_fixture.h"
#include "threads_fixture.h"

using namespace threadtest;

namespace {

const char kTwoLoans[] = "M L1 WL 00 7 1 100000 0.5 0.5 360 360 360\n"
                         "M L2 WL 00 6 1 200000 0.5 0.5 240 240 240\n";

class InternalPipThreads : public ThreadsTest {
protected:
    void SetUp() override
    {
        top_ = d_.cmop;
        top_->cmo_where_is_matriarch = top_;
        const int limits[4] = {4, 0, 0, 0};
        cm_thread_init_cmoth_ctrlp(top_, limits);
        set_active(top_, CMOTH_CFRUN);
        attach_main(top_);
    }
    void TearDown() override
    {
        detach_main(top_);
        set_active(top_, CMOTH_OFF);
        for (POOL_INFO *list : lists_) free_list(list);
        for (CMO *k : kids_) free_deal(k);
        ThreadsTest::TearDown();
    }
    void free_list(POOL_INFO *p)
    {
        while (p) {
            POOL_INFO *next = p->pi_nextp;
            p->pi_nextp = nullptr;
            cm_free_pip(top_, &p);
            p = next;
        }
    }
    collattest::CollatDeal d_;
    CMO *top_ = nullptr;
    std::vector<CMO *> kids_;
    std::vector<POOL_INFO *> lists_;
};

// Two workers parse into lists of their own on the one deal, many times
// over; every parse gives the two loans of the text.
TEST_F(InternalPipThreads, WorkersParseOneAtATimeOnTheDeal)
{
    constexpr int RUNS = 40;
    std::barrier start(2);
    TestJob jobs[2];
    std::vector<POOL_INFO *> got[2];
    bool block_back[2] = {false, false};
    for (int i = 0; i < 2; i++) {
        kids_.push_back(make_child_deal(top_));
        jobs[i].dealp = kids_.back();
        jobs[i].work = [&, i](CMO *k) {
            start.arrive_and_wait();
            CMOTH_ENV *mine = cm_thread_get_cmoth_envp(k);
            bool back = mine != nullptr;
            for (int r = 0; r < RUNS; r++) {
                POOL_INFO *list = nullptr;
                cm_pars_internal_string_to_pip(top_, &list, kTwoLoans, 0);
                got[i].push_back(list);
                back = back && cm_thread_get_cmoth_envp(k) == mine;
            }
            block_back[i] = back;
        };
    }
    for (TestJob &j : jobs) ASSERT_TRUE(start_job(top_, &j));
    EXPECT_EQ(trapped(top_, [&] { cm_thread_wait_delete_all_threads(top_); }), 0) << message_of(top_);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(jobs[i].failed, 0);
        EXPECT_TRUE(block_back[i]);
        ASSERT_EQ(got[i].size(), (size_t)RUNS);
        for (POOL_INFO *list : got[i]) {
            lists_.push_back(list);
            ASSERT_NE(list, nullptr);
            EXPECT_STREQ(list->pi_pnum, "L1");
            ASSERT_NE(list->pi_nextp, nullptr);
            EXPECT_STREQ(list->pi_nextp->pi_pnum, "L2");
            EXPECT_EQ(list->pi_nextp->pi_remterm, 240);
            EXPECT_EQ(list->pi_nextp->pi_nextp, nullptr);
        }
    }
    EXPECT_EQ(norva_thlock_count(cm_thread_hook_thlock(top_)), 0);
}

// A text that fails reaches the worker's own trap with its message in the
// worker's error block; the lock is free and the block attached again, so
// the worker's next parse succeeds.
TEST_F(InternalPipThreads, FailedTextReachesTheWorkersTrap)
{
    TestJob job;
    kids_.push_back(make_child_deal(top_));
    job.dealp = kids_.back();
    int code = -1;
    std::string msg;
    bool lock_free = false, block_back = false;
    POOL_INFO *failed = nullptr, *after = nullptr;
    job.work = [&](CMO *k) {
        CMOTH_ENV *mine = cm_thread_get_cmoth_envp(k);
        code = trapped(k, [&] { cm_pars_internal_string_to_pip(top_, &failed, "X L1 WL 00 7 1 100 0.5 0.5 1 1 1\n", 0); });
        msg = message_of(k);
        lock_free = norva_thlock_count(cm_thread_hook_thlock(top_)) == 0;
        block_back = mine && cm_thread_get_cmoth_envp(k) == mine;
        cm_pars_internal_string_to_pip(top_, &after, kTwoLoans, 0);
    };
    ASSERT_TRUE(start_job(top_, &job));
    EXPECT_EQ(trapped(top_, [&] { cm_thread_wait_delete_all_threads(top_); }), 0) << message_of(top_);
    EXPECT_EQ(job.failed, 0);
    EXPECT_EQ(code, 2);
    EXPECT_NE(msg.find("Incorrect collateral record"), std::string::npos) << msg;
    EXPECT_TRUE(lock_free);
    EXPECT_TRUE(block_back);
    EXPECT_EQ(failed, nullptr);
    ASSERT_NE(after, nullptr);
    lists_.push_back(after);
    EXPECT_STREQ(after->pi_pnum, "L1");
}

} // namespace
