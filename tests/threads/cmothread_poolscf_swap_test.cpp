// Swap assets on the pool workers: a deal whose CPS and CDS assets follow
// a reference pool among plain pools (written at test time into a scratch
// directory) runs to the figures of the run without threads at 1, 2 and 4
// pool workers. The plain pools are projected on the workers; the
// reference asset and the swaps that read its results stay together on
// the calling thread, in list order, so that no two threads touch the
// reference's record of its periods.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "support/qelm_misc.h"
#include "threads_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMonths = 360;

// A deal of n level-pay pools (coupons 5.0 .. 6.0 net, balances 100,000 ..
// 149,000, 360 months) with, after the first third of them, the reference
// pool R1 (200,000 at 5.5) followed by a CPS on 50 % of it and later a
// CDS on 40 % (80,000) of it, behind two sequential tranches.
struct SwapDeal {
    fs::path dir = fs::temp_directory_path() / ("poolscf_swap_" + std::to_string(::getpid()));
    std::string dirs;
    std::string name = "POOLSWAP";
    explicit SwapDeal(int n)
    {
        fs::create_directories(dir / "cdi");
        fs::create_directories(dir / "cdu" / "2006");
        double total = 0.0;
        std::string lines;
        char line[160];
        for (int i = 0; i < n; i++) {
            if (i == n / 3) {
                lines += "M R1 FNMA 00 5.500 1.0 200000 0.5 0.5 360 360 360\n"
                         "D C1 REF_PNUM R1 REF_PCT 50 CPS ( 2.5 360 )\n";
                total += 200000.0;
            }
            if (i == n / 2) lines += "D S1 REF_PNUM R1 REF_PCT 40 CDS ( 80000 1.0 360 )\n";
            const double bal = 100000.0 + 1000.0 * (i % 50), net = 5.0 + 0.125 * (i % 9);
            total += bal;
            std::snprintf(line, sizeof line, "M P%06d FNMA 00 %.3f 1.0 %.0f 0.5 0.5 360 360 360\n", i + 1, net, bal);
            lines += line;
        }
        const double a = std::floor(total * 0.6), b = total - a;
        std::string cdi = "! POOLSWAP.CDI\nFULL_DEALNAME: LEVEL-PAY POOLS AND SWAPS\n! ISSUE DATE: 20200101\n"
                          "! SETTLEMENT DATE: 20200130\n!\n";
        std::snprintf(line, sizeof line,
                      "! Tranche \"A\" SEQ\n   Block  $ %.2f at 5.000000000  Delay 24  Dated 20200101  Next 20200225\n!\n",
                      a);
        cdi += line;
        std::snprintf(line, sizeof line,
                      "! Tranche \"B\" SEQ\n   Block  $ %.2f at 5.000000000  Delay 24  Dated 20200101  Next 20200225\n!\n",
                      b);
        cdi += line;
        cdi += "! CMO Block Payment Rules\n!----------\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n!\n"
               "!----------------------\n! Collateral\n!\n!           Factor         ---Delay---\n"
               "!  Type      Date          P/Y      BV    Use BV for 0%PSA\n   FNMA    20200101        24       24  FALSE\n"
               "!\n! Pool # Type\n" +
               lines;
        const std::string cdu = "! POOLSWAP.CDU  VERSION 8\nAS OF 20200101\n!\n Block 1 \"A\"\n   1.000000000000000\n"
                                "   20200225\n!\n Block 2 \"B\"\n   1.000000000000000\n   20200225\n!\n! COLLATERAL\n" +
                                lines + "!\nCDU VARIANCE = 0.00\n";
        std::ofstream(dir / "cdi" / "poolswap.cdi", std::ios::binary) << cdi;
        std::ofstream(dir / "cdu" / "2006" / "poolswap.cdu", std::ios::binary) << cdu;
        dirs = (dir / "cdi").string() + " " + (dir / "cdu").string();
    }
    ~SwapDeal() { fs::remove_all(dir); }
};

struct Loaded {
    QELMMISC misc{};
    QELM *h = nullptr;
    Loaded(const SwapDeal &d, int limit)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_alteruse.altu_v_max_threads[0] = limit;
        h = qelm_deal(&misc, d.dirs.c_str(), d.name.c_str(), 0, 20200130, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Loaded()
    {
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    std::string load_error() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "qelm_deal failed"; }
    // A 6 % CPR run into the memory store; the run's error flag.
    int run()
    {
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag;
    }
    std::string message() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf; }
};

TEST(PoolWorkersSwaps, ReferenceAndSwapsStayTogetherAtEveryLimit)
{
    constexpr int kPools = 60;
    SwapDeal deal(kPools);
    std::string base;
    {
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        ASSERT_EQ(d.run(), 0) << d.message();
        base = threadtest::run_figure_bytes(d.h->qelm_cmop, kMonths);
    }
    // 1, 2 and 4 workers asked for by hand (a small deal).
    for (int limit : {10001, 10002, 10004}) {
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        Loaded d(deal, limit);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        ASSERT_EQ(d.run(), 0) << d.message();
        CMO *c = d.h->qelm_cmop;
        EXPECT_TRUE(threadtest::run_figure_bytes(c, kMonths) == base);
        EXPECT_EQ(c->cmo_thread_ctrlp->cmoth_poolscf_nworkers, limit - 10000);
        // The plain pools on the workers; R1, C1 and S1 on this thread.
        EXPECT_EQ(c->cmo_thread_ctrlp->cmoth_poolscf_nworker_pools, kPools);
        EXPECT_EQ(c->cmo_thread_ctrlp->cmoth_threads, nullptr);
    }
}

} // namespace
