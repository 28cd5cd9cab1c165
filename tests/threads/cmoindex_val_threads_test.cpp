// Index values on cash-flow threads: two workers, each on its own copy of
// one deal sharing that deal's index records, read a dated schedule and
// forecast cells at once; a worker that would fill a forecast cell through
// the host's callback is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "engine/api/qelm_handle_min.h"
#include "engine/reftab/cmoindex_val.h"
#include "threads_fixture.h"

using namespace threadtest;

namespace {

enum { kSched = 1, kFcast = 2 };

double no_value(QELM *, int, int) { return 1.0; }

class IndexThreads : public ThreadsTest {
protected:
    void SetUp() override
    {
        top_ = make_top_deal({4, 0, 0, 0});
        // The deal's index records: a dated schedule of six month starts
        // (value 1.0 + month / 100) and a default forecast of four cells.
        ASSERT_EQ(trapped(top_, [&] {
                      cm_set_index_used2(top_, kSched, nullptr, nullptr, 2, 0, nullptr);
                      cm_set_index_used2(top_, kFcast, nullptr, nullptr, 2, 0, nullptr);
                      (void)cm_deal_index_info(top_, CMO_INDEX_UNKNOWN); // the whole vector, never grown again
                  }),
                  0);
        for (int k = 0; k < 6; k++) {
            dates_[k] = 20230101 + k * 100;
            sched_values_[k] = 1.0 + (k + 1) / 100.0;
        }
        sched_ = {sched_values_, dates_, 6, INDEX_VECT_DATED, 0, 0, 0, 0};
        cm_deal_index_info(top_, kSched)->cmi_vectp = &sched_;
        fc_vect_ = {fc_values_, nullptr, 4, 0, 0, 0, 0, 0};
        snprintf(fc_.fcast_name, sizeof fc_.fcast_name, "FC");
        fc_.fcast_default = 1;
        fc_.fcast_vectp = &fc_vect_;
        fc_.fcast_ncells = 3;
        cm_deal_index_info(top_, kFcast)->cmi_fcastp = &fc_;
        set_active(top_, CMOTH_CFRUN);
        attach_main(top_);
    }
    void TearDown() override
    {
        detach_main(top_);
        set_active(top_, CMOTH_OFF);
        for (CMO *k : kids_) {
            k->cmo_v_index_info = nullptr; // the records are the deal's, not the copy's
            k->cmo_n_index_info = 0;
            free_deal(k);
        }
        INDEX_INFO *ip = top_->cmo_v_index_info;
        ip[kSched].cmi_vectp = nullptr;
        ip[kFcast].cmi_fcastp = nullptr;
        top_->cmo_assoc_qelmp = nullptr;
        free_deal(top_);
        ThreadsTest::TearDown();
    }
    // A thread's copy of the deal: its own clock, the deal's index records.
    CMO *deal_copy()
    {
        CMO *k = make_child_deal(top_);
        k->cmo_v_index_info = top_->cmo_v_index_info;
        k->cmo_n_index_info = top_->cmo_n_index_info;
        k->cmo_curper_anchor_date = 20230125;
        k->cmo_deal_pay_dd = 25;
        k->cmo_curper = 1;
        k->cmo_idx_lookup_curper = 3; // lead 2: the schedule is read at the need date
        k->cmo_latest_idx_date = 20230101;
        kids_.push_back(k);
        return k;
    }
    CMO *top_ = nullptr;
    std::vector<CMO *> kids_;
    int64_t dates_[6];
    double sched_values_[6];
    INDEX_VECT sched_{};
    double fc_values_[4] = {7.0, 7.1, 7.2, 7.3};
    INDEX_VECT fc_vect_{};
    INDEX_FCAST fc_{};
};

TEST_F(IndexThreads, TwoCopiesReadSchedulesAndCellsAtOnce)
{
    std::atomic<int> wrong{0};
    TestJob jobs[2];
    for (int j = 0; j < 2; j++) {
        jobs[j].dealp = deal_copy();
        // One copy walks the months forward, the other backward, so that
        // each moves its position in the schedule on every call.
        jobs[j].work = [&wrong, j](CMO *k) {
            for (int round = 0; round < 200; round++) {
                for (int step = 0; step < 6; step++) {
                    const int month = j == 0 ? step : 5 - step;
                    k->cmo_idx_need_date = 20230115 + month * 100;
                    if (cm_get_index_val2(k, kSched, nullptr, nullptr, nullptr, 0) != 1.0 + (month + 1) / 100.0)
                        wrong++;
                    // Lead 2: forecast cell 2.
                    if (cm_get_index_val2(k, kFcast, nullptr, nullptr, nullptr, 0) != 7.2) wrong++;
                }
            }
        };
    }
    for (TestJob &j : jobs) ASSERT_TRUE(start_job(top_, &j));
    EXPECT_EQ(trapped(top_, [&] { cm_thread_wait_delete_all_threads(top_); }), 0) << message_of(top_);
    for (TestJob &j : jobs) EXPECT_EQ(j.failed, 0);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(IndexThreads, FillingCellsIsRefusedInACashFlowThread)
{
    QELM handle{};
    handle.qelm_index_fcn = no_value;
    fc_.fcast_ncells = 0;
    std::atomic<int> code{-1};
    std::string msg;
    TestJob job;
    job.dealp = deal_copy();
    // The handle is given to the deal once the worker runs (a handle at the
    // start would have its assumptions copied for the thread).
    job.work = [&](CMO *k) {
        top_->cmo_assoc_qelmp = &handle;
        code = trapped(k, [&] { (void)cm_get_index_val2(k, kFcast, nullptr, nullptr, nullptr, 0); });
        msg = message_of(k);
        top_->cmo_assoc_qelmp = nullptr;
    };
    ASSERT_TRUE(start_job(top_, &job));
    EXPECT_EQ(trapped(top_, [&] { cm_thread_wait_delete_all_threads(top_); }), 0) << message_of(top_);
    EXPECT_NE(code.load(), 0);
    EXPECT_NE(msg.find("CM_UPDATE_VINDEX_CELL: while RUNNING_CF_IN_THREAD"), std::string::npos) << msg;
    EXPECT_EQ(fc_.fcast_ncells, 0); // nothing was filled
}

} // namespace
