// Swap assets among pools that may go to pool workers: a deal whose CPS
// and CDS assets follow a reference pool among plain pools (written at
// test time into a scratch directory) takes on the reference's flows
// period by period, and runs to the same figures at 1, 2 and 4 pool
// workers as without threads. Whatever runs on the workers, the reference
// asset and the swaps that read its results stay together on the calling
// thread, in list order, so that no two threads touch the reference's
// record of its periods.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "support/pool_rows.h"
#include "threads_fixture.h"

namespace {

using testsupport::PoolRows;
using testsupport::record_pool;
using testsupport::seen_pools;

using threadtest::Loaded;
using threadtest::PoolsDeal;

constexpr int kMonths = 360;

// After the first third of the pools, the reference pool R1 (200,000 at
// 5.5) and a CPS on 50 % of it; after the first half, a CDS on 40 %
// (80,000) of it.
threadtest::ExtraLines swap_lines(int i, int n)
{
    threadtest::ExtraLines x;
    if (i == n / 3) {
        x.lines = "M R1 FNMA 00 5.500 1.0 200000 0.5 0.5 360 360 360\n"
                  "D C1 REF_PNUM R1 REF_PCT 50 CPS ( 2.5 360 )\n";
        x.balance = 200000.0;
    }
    if (i == n / 2) x.lines = "D S1 REF_PNUM R1 REF_PCT 40 CDS ( 80000 1.0 360 )\n";
    return x;
}

TEST(PoolWorkersSwaps, ReferenceAndSwapsStayTogetherAtEveryLimit)
{
    constexpr int kPools = 60;
    PoolsDeal deal(kPools, [](int i) { return swap_lines(i, kPools); }, "POOLSWAP", "LEVEL-PAY POOLS AND SWAPS");
    std::string base;
    {
        // The swaps' own figures, seen by the host's pool callback.
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        seen_pools().clear();
        qelm_get_collat_cf(d.h, record_pool, nullptr);
        ASSERT_EQ(d.run(), 0) << d.message();
        qelm_get_collat_cf(d.h, nullptr, nullptr);
        const PoolRows &r = seen_pools()["R1"], &c = seen_pools()["C1"], &s = seen_pools()["S1"];
        ASSERT_GT(r.bal.size(), 300u);
        ASSERT_EQ(c.bal.size(), r.bal.size());
        ASSERT_EQ(s.bal.size(), r.bal.size());
        for (size_t p = 1; p < r.bal.size(); p++) {
            SCOPED_TRACE("period " + std::to_string(p));
            const double r_before = p == 1 ? 200000.0 : r.bal[p - 1];
            // The CPS, a share of interest alone, pays its own 2.5 % on
            // half the reference's balance and gives up half the
            // reference's interest; it has no principal of its own.
            EXPECT_NEAR(c.intr[p], 2.5 / 1200.0 * 0.5 * r_before - 0.5 * r.intr[p], 1e-6);
            EXPECT_NEAR(c.prin[p], 0.0, 1e-9);
            EXPECT_NEAR(c.bal[p], 0.0, 1e-9);
            // The CDS covers 40 % of the reference, which does not default
            // here: its 1 % on a notional that follows the reference, no
            // principal.
            EXPECT_NEAR(s.bal[p], 0.4 * r.bal[p], 1e-6);
            EXPECT_NEAR(s.intr[p], 1.0 / 1200.0 * 0.4 * r_before, 1e-6);
            EXPECT_NEAR(s.prin[p], 0.0, 1e-9);
            if (testing::Test::HasFailure()) break;
        }
        EXPECT_GT(r.intr[1], 0.0);
        // The same run without the callback is the run the limits compare to.
        Loaded plain(deal, 0);
        ASSERT_NE(plain.h, nullptr) << plain.load_error();
        ASSERT_EQ(plain.run(), 0) << plain.message();
        base = threadtest::run_figure_bytes(plain.h->qelm_cmop, kMonths);
    }
    // 1, 2 and 4 workers asked for by hand (a small deal).
    for (int limit : {10001, 10002, 10004}) {
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        Loaded d(deal, limit);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        ASSERT_EQ(d.run(), 0) << d.message();
        CMO *c = d.h->qelm_cmop;
        EXPECT_TRUE(threadtest::run_figure_bytes(c, kMonths) == base);
        // The run goes period by period: from the second period on, every
        // plain pool makes its step on the workers asked for, and R1, C1
        // and S1 stay on this thread, so the workers took the plain pools'
        // steps of periods 2 to 360 and nothing else.
        const CMOTH_CTRL *ctrl = c->cmo_thread_ctrlp;
        EXPECT_EQ(ctrl->cmoth_poolscf_nworkers, limit - 10000);
        EXPECT_EQ(ctrl->cmoth_poolscf_nworker_pools, int64_t{kPools} * (kMonths - 1));
        EXPECT_EQ(ctrl->cmoth_threads, nullptr);
    }
}

} // namespace
