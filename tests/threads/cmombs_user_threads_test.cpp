// The host's loan-governing hook called from the loans of two pool
// workers: the loan step callback holds the deal tree's host-callback lock
// around every call, so the hooks never overlap (the count they keep
// without a lock of their own is exact) and each worker sees its own
// loan's speed.
#include <gtest/gtest.h>

#include <barrier>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/loanstep/cmombs_user.h"
#include "threads_fixture.h"

using namespace threadtest;

namespace {

int g_calls = 0;     // written by the hooks without a lock of their own
int g_inside = 0;    // hooks running at this moment
int g_overlaps = 0;

void counting_hook(void *, POOL_INFO *, MB_WORK *wp)
{
    if (++g_inside > 1) ++g_overlaps;
    ++g_calls;
    wp->w_smm = 0.01 * wp->w_per;
    --g_inside;
}

class GovernHookThreads : public ThreadsTest {
protected:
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
    CMO *top_ = nullptr;
    std::vector<CMO *> kids_;
};

TEST_F(GovernHookThreads, TwoWorkersCallTheHookInTurn)
{
    constexpr int RUNS = 500;
    struct Loan {
        MB mb{};
        MB_WORK w{};
        POOL_INFO pool{};
    } loans[2];
    double smm[2] = {0, 0};
    g_calls = g_inside = g_overlaps = 0;
    std::barrier start(2);
    TestJob jobs[2];
    for (int i = 0; i < 2; i++) {
        kids_.push_back(make_child_deal(top_));
        CMO *k = kids_.back();
        k->cmo_opinfo_govern_loancf_fcn = reinterpret_cast<void *>(&counting_hook);
        jobs[i].dealp = k;
        loans[i].mb.mb_workp = &loans[i].w;
        loans[i].w.w_per = (int16_t)(i + 1);
        jobs[i].work = [&, i](CMO *kp) {
            start.arrive_and_wait();
            for (int r = 0; r < RUNS; r++) {
                cm_mb_user_1per_fcn(kp, &loans[i].pool, &loans[i].mb, USER_1PER_FCN_GOVERN_LOANCF, nullptr);
                smm[i] = loans[i].w.w_smm;
            }
        };
    }
    for (TestJob &j : jobs) ASSERT_TRUE(start_job(top_, &j));
    EXPECT_EQ(trapped(top_, [&] { cm_thread_wait_delete_all_threads(top_); }), 0) << message_of(top_);
    for (TestJob &j : jobs) EXPECT_EQ(j.failed, 0);
    EXPECT_EQ(g_calls, 2 * RUNS);
    EXPECT_EQ(g_overlaps, 0);
    EXPECT_DOUBLE_EQ(smm[0], 0.01);
    EXPECT_DOUBLE_EQ(smm[1], 0.02);
}

} // namespace
