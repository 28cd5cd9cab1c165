// Workers of a deal tree: the creation protocol, the first failure handed
// to the waiting thread, joining, the lent traverse-recursion slots and the
// wait-cycle test.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "engine/load/cmothread_chpars.h"
#include "engine/runtime/cmoutil.h"
#include "threads_fixture.h"

using namespace threadtest;

namespace {

// Runs real worker threads under a small top deal and checks what the waiting thread sees once
// they end. The first fixture starts workers on child deals, through start_job or
// cm_thread_create_chpars, and collect() then joins them and raises the recorded failure, so
// checks on results follow it. The second fixture lends recursion slots of the top deal's shared
// environment to private copies and watches the count kept in the thread control block. The
// wait-cycle test needs no threads, only bare deals linked by their waiting pointers.
class CmothreadRun : public ThreadsTest {
protected:
    // The tree is made active before the main thread attaches. TearDown undoes the steps in
    // reverse and frees the children before the top deal they were made under.
    void SetUp() override
    {
        top_ = make_top_deal({4, 0, 0, 0});
        set_active(top_, CMOTH_CFRUN);
        attach_main(top_);
    }
    void TearDown() override
    {
        detach_main(top_);
        set_active(top_, CMOTH_OFF);
        for (CMO *k : kids_) free_deal(k);
        free_deal(top_);
        ThreadsTest::TearDown();
    }
    CMO *kid()
    {
        kids_.push_back(make_child_deal(top_));
        return kids_.back();
    }
    // Joins the workers and collects the first failure as the waiting
    // thread does: its jump code (0 when none was recorded).
    int collect()
    {
        // Joining comes first, so no worker can still be writing the failure record when it is
        // raised. Both calls run inside trapped(), which turns the raised jump into a return
        // value.
        return trapped(top_, [&] {
            cm_thread_wait_delete_all_threads(top_);
            cm_thread_reraise_first_failure(top_);
        });
    }
    CMO *top_ = nullptr;
    std::vector<CMO *> kids_;
};

TEST_F(CmothreadRun, WorkersRunAndAreJoined)
{
    std::atomic<int> ran{0};
    // Each worker blocks until both have arrived, so the test can finish only if the two really
    // run at the same time. Workers run one after the other would hang here.
    std::latch all_started(2);
    TestJob a, b;
    for (TestJob *j : {&a, &b}) {
        j->dealp = kid();
        j->work = [&](CMO *k) {
            // Each worker works on its own block and holds its deal's lock.
            EXPECT_EQ(cm_cmoerrp(k), cm_thread_get_cmoth_envp(k)->cmoth_env_cmoerrp);
            EXPECT_TRUE(pthread_equal(k->cmo_thlock.thlock_owner, pthread_self()));
            all_started.arrive_and_wait();
            ran++;
        };
        ASSERT_TRUE(start_job(top_, j));
    }
    EXPECT_EQ(collect(), 0);
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(a.failed, 0);
    EXPECT_EQ(b.failed, 0);
    EXPECT_EQ(top_->cmo_thread_ctrlp->cmoth_threads, nullptr);
    // Locks are free again and the waiting thread has a block once more.
    EXPECT_EQ(a.dealp->cmo_thlock.thlock_count, 0);
    EXPECT_EQ(b.dealp->cmo_thlock.thlock_count, 0);
    ASSERT_NE(top_->cmo_thread_envp, nullptr);
    EXPECT_EQ(cm_thread_get_cmoth_envp(top_), top_->cmo_thread_envp);
}

TEST_F(CmothreadRun, JoiningWithNoWorkersKeepsTheBlock)
{
    // With nobody to join, the main thread must keep the very same block, so the pointer is
    // compared and not just tested for null.
    CMOTH_ENV *before = top_->cmo_thread_envp;
    cm_thread_wait_delete_all_threads(top_);
    EXPECT_EQ(top_->cmo_thread_envp, before);
    EXPECT_EQ(cm_thread_get_cmoth_envp(top_), before);
}

TEST_F(CmothreadRun, TwoFailingWorkersKeepTheFirstFailure)
{
    // Fixes the order of the two failures: the second worker raises only after the first one's
    // exception has reached its handler. The test therefore relies on the failure being recorded
    // by then, before the exception leaves the worker's job.
    std::latch first_recorded(1);
    TestJob a, b;
    a.dealp = kid();
    a.work = [&](CMO *k) {
        try {
            cm_errdie(k, CM_ERRLEVEL_FATAL, nullptr, "FIRST worker failed", "", "");
        } catch (...) {
            first_recorded.count_down();
            // Passed on so that the code running the job still sees the failure; a.failed is
            // expected to be 1.
            throw;
        }
    };
    b.dealp = kid();
    b.work = [&](CMO *k) {
        first_recorded.wait();
        cm_errdie(k, CM_ERRLEVEL_FATAL, nullptr, "SECOND worker failed", "", "");
    };
    ASSERT_TRUE(start_job(top_, &a));
    ASSERT_TRUE(start_job(top_, &b));
    EXPECT_EQ(collect(), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(a.failed, 1);
    EXPECT_EQ(b.failed, 1);
    CMOTH_CTRL *c = top_->cmo_thread_ctrlp;
    EXPECT_EQ(c->cmoth_errdie_raised, 1);
    EXPECT_EQ(c->cmoth_err_state, CMO_RUNTIME_LONGJMP);
    std::string msg = message_of(top_);
    EXPECT_NE(msg.find("FIRST worker failed"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("SECOND"), std::string::npos) << msg;
}

TEST_F(CmothreadRun, FailedCreationIsRecordedAndTheOthersRun)
{
    // Creations are counted from 1, so {2} hits the pass with i == 1 while jobs 0 and 2 start
    // normally.
    FailingCreate fail_second({2});
    std::atomic<int> ran{0};
    TestJob jobs[3];
    for (int i = 0; i < 3; i++) {
        jobs[i].dealp = kid();
        jobs[i].work = [&](CMO *) { ran++; };
        ASSERT_TRUE(start_job(top_, &jobs[i]));
        if (i == 1) {
            // The failed creator returned normally: the deal lock and the
            // block it would have handed over are free again.
            EXPECT_EQ(jobs[1].dealp->cmo_thlock.thlock_count, 0);
            EXPECT_EQ(jobs[1].envp->cmoth_env_thlock.thlock_count, 0);
            EXPECT_EQ(top_->cmo_thread_ctrlp->cmoth_errdie_raised, 1);
        }
    }
    // The failure recorded at creation is raised only here, after the two started workers have
    // been joined, which is why ran is 2 despite the error.
    EXPECT_EQ(collect(), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(jobs[0].failed, 0);
    EXPECT_EQ(jobs[1].failed, -1); // never ran
    EXPECT_EQ(jobs[2].failed, 0);
    std::string msg = message_of(top_);
    EXPECT_NE(msg.find("Unable to create thread for RUN_CHILD_CF. Maybe not enough memory to run."), std::string::npos)
        << msg;
}

// A lock put in transit is never held by the thread that registers it: a
// worker takes it over, or it is freed as it is, which wakes a waiter; a
// lock that is not in transit cannot be freed that way.
TEST_F(CmothreadRun, ALockInTransitIsTakenOverOrFreedAsItIs)
{
    CMO *k = kid();
    THLOCK *lp = &k->cmo_thlock;
    cmoth_thlock_take_in_transit(top_, lp);
    // In transit means a count of 1 with a zero owner: the lock is taken, yet belongs to no thread
    // until one takes it over.
    EXPECT_EQ(norva_thlock_count(lp), 1);
    EXPECT_EQ(norva_thlock_owner(lp), (pthread_t)0);
    std::thread worker([&] {
        NORVA_TRANSF_THLOCK_QA(k, lp, NORVA_THLOCK_TAKE);
        EXPECT_EQ(norva_thlock_owner(lp), pthread_self());
        NORVA_RELEASE_THLOCK_QA(k, lp);
    });
    worker.join();
    EXPECT_EQ(norva_thlock_count(lp), 0);

    cmoth_thlock_take_in_transit(top_, lp);
    std::atomic<int> got{0};
    // The waiter may ask before or after the drop below. If it asks first it must be woken, if
    // later it finds the lock free; got ends as 1 in both orders.
    std::thread waiter([&] {
        cm_thread_get_thlock(lp, 1, pthread_self());
        got = 1;
        NORVA_RELEASE_THLOCK_QA(k, lp);
    });
    cmoth_thlock_drop_in_transit(top_, lp);
    waiter.join();
    EXPECT_EQ(got.load(), 1);
    EXPECT_EQ(norva_thlock_count(lp), 0);

    // Two ways of not being in transit are tried: here the count is 0, and further down the count
    // is 1 but the calling thread is the owner. The refused drop must leave that second lock held,
    // since the release after it gives it back.
    EXPECT_NE(trapped(top_, [&] { cmoth_thlock_drop_in_transit(top_, lp); }), 0);
    EXPECT_NE(message_of(top_).find("NORVA_TRANSF_THLOCK_QA: thlock != 1"), std::string::npos) << message_of(top_);
    cm_thread_get_thlock(lp, 1, pthread_self());
    EXPECT_NE(trapped(top_, [&] { cmoth_thlock_drop_in_transit(top_, lp); }), 0);
    NORVA_RELEASE_THLOCK_QA(k, lp);
}

TEST_F(CmothreadRun, ANonEngineExceptionIsCaughtAndRecorded)
{
    TestJob a;
    a.dealp = kid();
    // An exception that escaped a thread's start function would end the whole process, so the
    // worker has to catch foreign types too and turn them into a recorded failure.
    a.work = [](CMO *) { throw std::bad_alloc(); };
    ASSERT_TRUE(start_job(top_, &a));
    EXPECT_EQ(collect(), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(a.failed, 1);
    EXPECT_NE(message_of(top_).find("Not enough memory"), std::string::npos) << message_of(top_);
}

TEST_F(CmothreadRun, ChildParseWorkersTakeTheirRequestOver)
{
    for (bool fail_creation : {false, true}) {
        SCOPED_TRACE(fail_creation ? "creation fails" : "worker started");
        FailingCreate fail(fail_creation ? std::vector<int>{1} : std::vector<int>{});
        CMO *k = kid();
        // A registered parse holds the child's lock in transit.
        ASSERT_EQ(cm_thread_get_thlock(&k->cmo_thlock, 0, pthread_self()), 1);
        // Clears this thread's ownership while the lock stays counted, so that the worker, a
        // different thread, can take it over.
        NORVA_TRANSF_THLOCK_QA(top_, &k->cmo_thlock, NORVA_THLOCK_GIVE);
        // The request lives on this stack frame and the worker writes to it, so collect() has to
        // join before the pass ends.
        CMOTH_CHPARS rq{};
        rq.cmoth_chpars_cmop = k;
        rq.cmoth_chpars_parent_cmop = top_;
        CMOTH_ENV *e = cmo_thread_get_envp(top_, top_->cmo_thread_ctrlp, 0);
        ASSERT_NE(e, nullptr);
        CMOTH_CTRL *ctl = top_->cmo_thread_ctrlp;
        if (!fail_creation) {
            // Another worker failed first: this one parses nothing and ends
            // with the child in its failed slot.
            snprintf(ctl->cmoth_err_text, sizeof(ctl->cmoth_err_text), "%s", "an earlier failure");
            // The message pointer refers to the control block's own buffer, so the text stays
            // valid for as long as that block does. No worker exists yet in this pass, so these
            // plain writes race with nothing.
            ctl->cmoth_err_msg = ctl->cmoth_err_text;
            ctl->cmoth_err_state = CMO_RUNTIME_LONGJMP;
            ctl->cmoth_errdie_raised = 1;
        }
        cm_thread_create_chpars(top_, e, &rq);
        EXPECT_EQ(collect(), CMO_RUNTIME_LONGJMP);
        EXPECT_NE(message_of(top_).find(fail_creation ? "Unable to create thread for PARS_CHILD. Maybe not enough memory to run."
                                                      : "an earlier failure"),
                  std::string::npos)
            << message_of(top_);
        EXPECT_EQ(k->cmo_thlock.thlock_count, 0);
        EXPECT_EQ(e->cmoth_env_thlock.thlock_count, 0);
        // In both passes the child moves from the request's active field to its failed field, so
        // it is held in exactly one of them.
        EXPECT_EQ(rq.cmoth_chpars_failed_cmop, k);
        EXPECT_EQ(rq.cmoth_chpars_cmop, nullptr);
        // The next run starts clean, as the cash-flow run clears the record.
        top_->cmo_thread_ctrlp->cmoth_errdie_raised = 0;
        // Since the first failure is the one kept, a record left from the first pass would hide
        // the creation error that the second pass looks for.
        top_->cmo_thread_ctrlp->cmoth_err_state = 0;
    }
}

// ---- Traverse-recursion slots ----

class CmothreadSlots : public ThreadsTest {
protected:
    void SetUp() override
    {
        top_ = make_top_deal({4, 0, 0, 0});
        set_active(top_, CMOTH_CFRUN);
        // Eleven copies against ten shared slots: one borrower more than can be served at once.
        for (int i = 0; i < 11; i++) {
            copies_.push_back(cmo_alloc_cmoenvp(top_, nullptr, 1));
            // With no slots of its own, a copy has to borrow from the shared environment.
            copies_.back()->cmoenv_n_rslots = 0; // as the runtime makes its copies
        }
    }
    void TearDown() override
    {
        for (CMOENV *e : copies_) cmo_free_cmoenvp(top_, &e);
        set_active(top_, CMOTH_OFF);
        free_deal(top_);
        ThreadsTest::TearDown();
    }
    int lent() const { return top_->cmo_thread_ctrlp->cmoth_recursion_nslots_in_use; }
    CMO *top_ = nullptr;
    std::vector<CMOENV *> copies_;
};

TEST_F(CmothreadSlots, TenLentAnEleventhWaitsForOneBack)
{
    CMOENV *shared = top_->cmo_cmoenvp;
    ASSERT_EQ(shared->cmoenv_n_rslots, 10);
    for (int i = 0; i < 10; i++) {
        cm_thread_get_traverse_recursion_slots(top_, copies_[i], 1);
        EXPECT_EQ(copies_[i]->cmoenv_n_rslots, 1);
        // Slots are handed out lowest free index first, so copy i gets slot i.
        EXPECT_EQ(copies_[i]->cmoenv_rslot_borrowed[0], i);
    }
    EXPECT_EQ(lent(), 10);

    std::latch asking(1);
    std::atomic<bool> got{false};
    std::thread t([&] {
        // Counted down before the request, so the main thread cannot know that this thread is
        // already waiting. The check that got is false holds regardless, because all ten slots are
        // lent until copy 3 returns its own.
        asking.count_down();
        cm_thread_get_traverse_recursion_slots(top_, copies_[10], 1);
        got = true;
    });
    asking.wait();
    EXPECT_FALSE(got.load());
    // The generation the returning copy advanced carries over to the next.
    copies_[3]->cmoenv_rslots[0].rslot_value = 42;
    cm_thread_release_traverse_recursion_slots(top_, copies_[3]);
    t.join();
    EXPECT_TRUE(got.load());
    // Slot 3 is the only free one, so the waiter must get it, along with the value 42 left in it.
    EXPECT_EQ(copies_[10]->cmoenv_rslot_borrowed[0], 3);
    EXPECT_EQ(copies_[10]->cmoenv_rslots[0].rslot_value, 42);
    EXPECT_EQ(copies_[3]->cmoenv_n_rslots, 0);
    EXPECT_EQ(lent(), 10);
    // Copy 3 holds nothing by now, so this also checks that releasing an empty copy does not lower
    // the count a second time.
    for (int i = 0; i < 11; i++) cm_thread_release_traverse_recursion_slots(top_, copies_[i]);
    EXPECT_EQ(lent(), 0);
    for (int s = 0; s < 10; s++) EXPECT_EQ(shared->cmoenv_rslots[s].rslot_usep, nullptr) << "slot " << s;
}

TEST_F(CmothreadSlots, FourWaitForTwoBackWhileEightAreLent)
{
    for (int i = 0; i < 8; i++) cm_thread_get_traverse_recursion_slots(top_, copies_[i], 1);
    std::latch asking(1);
    std::thread t([&] {
        asking.count_down();
        // Eight lent leaves two free, so a request for four needs two returns; after the first
        // only three are free. The count then ends at 8 - 2 + 4 = 10.
        cm_thread_get_traverse_recursion_slots(top_, copies_[8], 4);
    });
    asking.wait();
    cm_thread_release_traverse_recursion_slots(top_, copies_[0]);
    cm_thread_release_traverse_recursion_slots(top_, copies_[5]);
    t.join();
    EXPECT_EQ(copies_[8]->cmoenv_n_rslots, 4);
    EXPECT_EQ(lent(), 10);
    // Copies 0 and 5 are already empty; the other six single loans and the loan of four make up
    // the ten.
    for (int i = 0; i < 9; i++) cm_thread_release_traverse_recursion_slots(top_, copies_[i]);
    EXPECT_EQ(lent(), 0);
}

TEST_F(CmothreadSlots, ATraversalOnAThreadBorrowsThroughTheTraversalEntries)
{
    attach_main(top_);
    // An attached thread works on its own copy of the environment, not the shared one, and that
    // copy starts without slots.
    CMOENV *copyp = cm_cmoenvp(top_);
    ASSERT_NE(copyp, top_->cmo_cmoenvp);
    EXPECT_EQ(copyp->cmoenv_n_rslots, 0);
    cm_traverse_get_recursion_slots(top_, copyp, 4);
    EXPECT_EQ(copyp->cmoenv_n_rslots, 4);
    EXPECT_EQ(lent(), 4);
    cm_traverse_release_recursion_slots(top_, copyp);
    EXPECT_EQ(lent(), 0);
    detach_main(top_);
}

TEST_F(CmothreadSlots, TheSharedEnvironmentBorrowsNothing)
{
    // The shared environment is the lender, so a request on its behalf returns at once and leaves
    // both its ten slots and the count as they were.
    cm_thread_get_traverse_recursion_slots(top_, top_->cmo_cmoenvp, 1);
    EXPECT_EQ(lent(), 0);
    EXPECT_EQ(top_->cmo_cmoenvp->cmoenv_n_rslots, 10);
}

TEST_F(CmothreadSlots, TooFewFreeSlotsRaise)
{
    CMOENV *shared = top_->cmo_cmoenvp;
    static char walk;
    // Only a non-null pointer matters here; it marks the slot as used without raising the lent
    // count. By the count 10 - 0 = 10 slots are free, enough for nine, but only eight really are.
    // Waiting would never end, as no loan is out to come back, so the call must raise.
    shared->cmoenv_rslots[2].rslot_usep = &walk; // traversals on the shared environment itself
    shared->cmoenv_rslots[7].rslot_usep = &walk;
    EXPECT_EQ(trapped(top_, [&] { cm_thread_get_traverse_recursion_slots(top_, copies_[0], 9); }), CMO_RUNTIME_LONGJMP);
    EXPECT_NE(message_of(top_).find("CM_THREAD_GET_TRAVERSE_RECURSION_SLOTS: bad traverse_recursion_nslots_in_use"),
              std::string::npos);
    EXPECT_EQ(lent(), 0);
    // The failed request must leave no slot marked: the eight free ones are free again, and slots
    // 2 and 7 are left out because the test marked them itself.
    for (int s : {0, 1, 3, 4, 5, 6, 8, 9}) EXPECT_EQ(shared->cmoenv_rslots[s].rslot_usep, nullptr) << "slot " << s;
    // More slots than the shared environment has are refused, not waited for.
    shared->cmoenv_rslots[2].rslot_usep = shared->cmoenv_rslots[7].rslot_usep = nullptr;
    EXPECT_EQ(trapped(top_, [&] { cm_thread_get_traverse_recursion_slots(top_, copies_[0], 11); }), CMO_RUNTIME_LONGJMP);
}

// ---- The wait-cycle test ----

TEST(CmothreadWaitChain, DealInRecursiveBlock)
{
    CMO p{}, q{}, r{}, s{};
    // A deal counts as blocked by itself even with no waiting link set.
    EXPECT_EQ(cm_thread_deal_in_recursive_block(&p, &p), 1);
    EXPECT_EQ(cm_thread_deal_in_recursive_block(&p, nullptr), 0);
    EXPECT_EQ(cm_thread_deal_in_recursive_block(&p, &q), 0); // q waits for nothing
    q.cmo_waiting_for_cmop = &r;
    r.cmo_waiting_for_cmop = &p;
    // The chain is followed link by link: q waits for r and r for p, so p is found at the second
    // step. For s the same walk runs off the end at p, which waits for nothing.
    EXPECT_EQ(cm_thread_deal_in_recursive_block(&p, &q), 1);
    EXPECT_EQ(cm_thread_deal_in_recursive_block(&s, &q), 0);
    // A chain that loops without meeting the deal ends with 0.
    r.cmo_waiting_for_cmop = &q;
    // Now q and r wait for each other and p is on neither link, so the walk has to notice the loop
    // or it would never return.
    EXPECT_EQ(cm_thread_deal_in_recursive_block(&p, &q), 0);
    // Here r lies on the loop itself and is met at the first step from q, before the loop closes.
    EXPECT_EQ(cm_thread_deal_in_recursive_block(&r, &q), 1);
}

} // namespace
