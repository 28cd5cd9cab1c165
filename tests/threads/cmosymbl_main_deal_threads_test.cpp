// Main-deal evaluation of pool-worker copies: two workers on copies of one
// main deal take its thlock in turn, see their own collateral context on it
// while they hold it, and leave it unlocked and restored even when one of
// them raises in the middle of a computation. Loan rates not known yet are
// resolved on the shared loan records under that lock.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "sys/commutil_thlock.h"

namespace {

struct Deals {
    std::unique_ptr<CMO> mainp{new CMO{}};
    std::unique_ptr<CMO> copies[2] = {std::unique_ptr<CMO>(new CMO{}), std::unique_ptr<CMO>(new CMO{})};
    int main_pool = 0, main_ctx = 0;
    int pools[2] = {0, 0}, ctxs[2] = {0, 0};
    Deals()
    {
        EXPECT_EQ(norvasys_init_thlock(&mainp->cmo_thlock), 0);
        mainp->cmo_cur_pip = &main_pool;
        mainp->cmo_collat_ctxp = &main_ctx;
        for (int i = 0; i < 2; i++) {
            copies[i]->cmo_poolworker_origp = mainp.get();
            copies[i]->cmo_poolworker_running = 1;
            copies[i]->cmo_cur_pip = &pools[i];
            copies[i]->cmo_collat_ctxp = &ctxs[i];
        }
    }
    ~Deals() { norvasys_delete_thlock(&mainp->cmo_thlock); }
};

TEST(MainDealScope, TwoWorkersOneRaisingLeaveTheMainDealUnlockedAndRestored)
{
    Deals d;
    constexpr int kRounds = 2000;
    int mismatches[2] = {0, 0};
    int raised = 0;
    auto worker = [&](int i) {
        for (int k = 0; k < kRounds; k++) {
            try {
                CmMainDealScope scope(d.copies[i].get());
                CMO *m = scope.deal();
                if (m != d.mainp.get() || m->cmo_cur_pip != &d.pools[i] || m->cmo_collat_ctxp != &d.ctxs[i])
                    mismatches[i]++;
                // a computation that reads the context twice sees no other worker's
                std::this_thread::yield();
                if (m->cmo_cur_pip != &d.pools[i]) mismatches[i]++;
                if (i == 1 && k == kRounds / 2) throw std::runtime_error("raised mid-compute");
            } catch (const std::runtime_error &) {
                raised++;
            }
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(mismatches[0], 0);
    EXPECT_EQ(mismatches[1], 0);
    EXPECT_EQ(norva_thlock_count(&d.mainp->cmo_thlock), 0);
    EXPECT_EQ(d.mainp->cmo_cur_pip, &d.main_pool);
    EXPECT_EQ(d.mainp->cmo_collat_ctxp, &d.main_ctx);
    // The lock is free for the next taker.
    EXPECT_EQ(norvasys_get_thlock(&d.mainp->cmo_thlock, 0, pthread_self()), 1);
    NORVA_RELEASE_THLOCK_QA(d.mainp.get(), &d.mainp->cmo_thlock);
}

TEST(MainDealScope, ACopyNotRunningEvaluatesOnItself)
{
    Deals d;
    for (int running : {0, 1}) {
        SCOPED_TRACE(running);
        d.copies[0]->cmo_poolworker_running = (unsigned char)running;
        d.copies[0]->cmo_poolworker_origp = running ? nullptr : d.mainp.get();
        CmMainDealScope scope(d.copies[0].get());
        EXPECT_EQ(scope.deal(), d.copies[0].get());
        EXPECT_EQ(norva_thlock_count(&d.mainp->cmo_thlock), 0);
    }
}

// Pool-worker copies share their main deal's loan records. A rate not known
// yet is resolved once (0 without a formula) while two workers ask for it:
// each sees 0, none a half-resolved field, and the lock ends free.
TEST(MainDealScope, TwoWorkersResolveSharedLoanRatesUnderTheLock)
{
    Deals d;
    constexpr int kLoans = 256;
    std::vector<POOL_INFO> loans(kLoans);
    for (POOL_INFO &l : loans) {
        l = POOL_INFO{};
        l.pi_coupon = -1e20;
        l.pi_servfee = -1e20;
    }
    int wrong[2] = {0, 0};
    auto worker = [&](int i) {
        for (int k = 0; k < kLoans; k++) {
            POOL_INFO *pip = &loans[i == 0 ? k : kLoans - 1 - k];
            if (cm_eval_pool_rate(d.copies[i].get(), pip, nullptr, nullptr, 1, 0) != 0.0) wrong[i]++;
            if (cm_eval_pool_rate(d.copies[i].get(), pip, nullptr, nullptr, 0, 0) != 0.0) wrong[i]++;
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    for (const POOL_INFO &l : loans) {
        EXPECT_EQ(l.pi_coupon, 0.0);
        EXPECT_EQ(l.pi_servfee, 0.0);
    }
    EXPECT_EQ(norva_thlock_count(&d.mainp->cmo_thlock), 0);
    EXPECT_EQ(d.mainp->cmo_cur_pip, &d.main_pool);
}

} // namespace
