// Business centres on worker threads: a centre one worker adds is found by
// another at its next lookup; centres added at once by several workers all
// get numbers of their own; two workers setting up one centre with its
// holiday file at once share one record and one holiday list.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <string>

#include "engine/reftab/cmobdcenter.h"
#include "engine/reftab/cmodates_deal.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "threads_fixture.h"

using namespace threadtest;

namespace {

// Each test runs its jobs on child deals of one top deal. The main thread is attached to that deal
// from SetUp to TearDown.
class CentreThreads : public ThreadsTest {
protected:
    void SetUp() override
    {
        top_ = make_top_deal({4, 0, 0, 0});
        set_active(top_, CMOTH_CFRUN);
        attach_main(top_);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order: the main thread is detached before threading is switched
        // off, and the children are freed before their parent.
        detach_main(top_);
        set_active(top_, CMOTH_OFF);
        for (CMO *k : kids_) free_deal(k);
        free_deal(top_);
        ThreadsTest::TearDown();
    }
    CMO *top_ = nullptr;
    // Children are added by the tests and freed in TearDown, so they outlive the worker threads
    // that use them.
    std::vector<CMO *> kids_;
};

TEST_F(CentreThreads, ACentreAddedByOneWorkerIsFoundByAnother)
{
    std::atomic<bool> added{false};
    // -2 is no centre number, so a job that never stored its result cannot pass for the expected
    // 1.
    std::atomic<int> seen{-2};
    TestJob jobs[2];
    for (TestJob &j : jobs) {
        kids_.push_back(make_child_deal(top_));
        j.dealp = kids_.back();
    }
    jobs[0].work = [&](CMO *k) {
        cm_setup_bdcenter_TS(nullptr, k, "NYC", SETUP_BDCENTER_ALLOW_NEW_NO_HOLIDAYS);
        // Set only after the setup call has returned, so a worker that sees true must be able to
        // find the centre.
        added = true;
    };
    jobs[1].work = [&](CMO *k) {
        while (!added) {
            (void)cm_bdcno_from_bdcname(k, nullptr, "NYC"); // lookups while the other adds
        }
        // Looks up once more, because the last lookup in the loop may have run before the centre
        // was added.
        seen = cm_bdcno_from_bdcname(k, nullptr, "NYC");
    };
    for (TestJob &j : jobs) ASSERT_TRUE(start_job(top_, &j));
    // Waits for the workers inside trapped(), so a jump shows as a nonzero code with the deal's
    // message. The jobs and the variables their lambdas capture by reference live in this
    // function, so the wait must come before it returns.
    EXPECT_EQ(trapped(top_, [&] { cm_thread_wait_delete_all_threads(top_); }), 0) << message_of(top_);
    for (TestJob &j : jobs) EXPECT_EQ(j.failed, 0);
    EXPECT_EQ(seen.load(), 1);
    // The main thread finds the centre through the top deal's own environment, so the worker's
    // addition is not confined to its child deal.
    EXPECT_EQ(cm_bdcno_from_bdcname(top_, top_->cmo_cmoenvp, "NYC"), 1);
}

TEST_F(CentreThreads, WorkersAddingAtOnceGetNumbersOfTheirOwn)
{
    enum { N = 3, PER = 20 };
    // Holds each worker until all three have arrived, so that their additions overlap. The count
    // has to equal the number of jobs that wait on it, or they would block for good.
    std::barrier start(N);
    TestJob jobs[N];
    for (int w = 0; w < N; w++) {
        kids_.push_back(make_child_deal(top_));
        jobs[w].dealp = kids_.back();
        // w is captured by value, because the loop variable changes while earlier lambdas still
        // need their own number.
        jobs[w].work = [&, w](CMO *k) {
            start.arrive_and_wait();
            for (int i = 0; i < PER; i++) {
                const std::string name = "W" + std::to_string(w) + "_" + std::to_string(i);
                BDCENTER *c = cm_setup_bdcenter_TS(nullptr, k, name.c_str(), SETUP_BDCENTER_ALLOW_NEW_NO_HOLIDAYS);
                // Compares the number in the returned record with a new lookup by name, while the
                // other workers may still be adding centres.
                if (!c || cm_bdcno_from_bdcname(k, nullptr, name.c_str()) != c->bdcenter_no) throw 1;
            }
        };
    }
    for (TestJob &j : jobs) ASSERT_TRUE(start_job(top_, &j));
    EXPECT_EQ(trapped(top_, [&] { cm_thread_wait_delete_all_threads(top_); }), 0) << message_of(top_);
    for (TestJob &j : jobs) EXPECT_EQ(j.failed, 0);
    // A set drops duplicates. 60 distinct numbers with lowest 1 and highest 60 can only be 1 to
    // 60, with no gap and no number given twice.
    std::set<int> numbers;
    for (int w = 0; w < N; w++)
        for (int i = 0; i < PER; i++)
            numbers.insert(cm_bdcno_from_bdcname(top_, top_->cmo_cmoenvp,
                                                 ("W" + std::to_string(w) + "_" + std::to_string(i)).c_str()));
    EXPECT_EQ(numbers.size(), (size_t)(N * PER));
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), N * PER);
}

TEST_F(CentreThreads, TwoWorkersLoadOneCentresHolidaysAtOnce)
{
    top_->cmo_cdi_dir = norvasys_cpymalloc(TEST_DATA_DIR "/refdata", &top_->cmo_sys, nullptr);
    std::barrier start(2);
    TestJob jobs[2];
    // Each worker writes only its own element, and the main thread reads them after the wait, so
    // the arrays need no lock.
    BDCENTER *got[2] = {nullptr, nullptr};
    int64_t rolled[2] = {0, 0};
    for (int w = 0; w < 2; w++) {
        kids_.push_back(make_child_deal(top_));
        // Each deal gets its own copy of the path, not a pointer shared with the top deal.
        kids_.back()->cmo_cdi_dir = norvasys_cpymalloc(TEST_DATA_DIR "/refdata", &top_->cmo_sys, nullptr);
        jobs[w].dealp = kids_.back();
        jobs[w].work = [&, w](CMO *k) {
            start.arrive_and_wait();
            got[w] = cm_setup_bdcenter_TS(nullptr, k, "NYC", SETUP_BDCENTER_ALLOW_NEW);
            BUSINESSDAY rule{};
            rule.bday_method = BDAY_FOLLOWING;
            // 25 December 2024 is a Wednesday, so only the holiday list can move it to the 26th. A
            // worker that got the centre before its holidays were loaded would get the 25th back.
            rolled[w] = adjust_bday(20241225, &rule, got[w], -1);
        };
    }
    for (TestJob &j : jobs) ASSERT_TRUE(start_job(top_, &j));
    EXPECT_EQ(trapped(top_, [&] { cm_thread_wait_delete_all_threads(top_); }), 0) << message_of(top_);
    for (TestJob &j : jobs) EXPECT_EQ(j.failed, 0);
    ASSERT_NE(got[0], nullptr);
    // Both workers must hold the same record, not two equal ones. A holiday file appended twice
    // would show as a count above 22.
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0]->bdcenter_nholidays, 22); // tests/data/refdata/HOL_NYC.IDL
    EXPECT_EQ(rolled[0], 20241226);
    EXPECT_EQ(rolled[1], 20241226);
    EXPECT_EQ(cm_bdcno_from_bdcname(top_, top_->cmo_cmoenvp, "NYC"), 1);
}

} // namespace
