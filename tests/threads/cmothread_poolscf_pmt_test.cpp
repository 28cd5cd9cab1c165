// The pool steps of a payment-to-payment run on pool workers: a deal of
// 401 generated fixed-rate pools (written at test time into a scratch
// directory), run converted to payment to payment, gives the figures of
// the run without threads, byte for byte, at every thread limit, and the
// host's pool callback hears every pool's period in the same order with the
// same flows; a pool whose step fails on a worker fails the run with the
// message of the run without threads, and the deal runs again afterwards;
// a worker thread that cannot be made fails the run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "support/calc_period_double.h"
#include "support/qelm_misc.h"
#include "threads_fixture.h"

namespace {

constexpr int kPools = 400;
constexpr int kMonths = 360;

// The original balance of the one pool of the deal (ODD250) whose
// calculator step may be made to fail.
constexpr double kOddBalance = 123456.0;

// The loan calculator's period step, failing for that pool from its
// seventh period on as a calculator that cannot go on (code 3) does.
int failing_step(MB *mbp)
{
    const MB_WORK *wp = mbp->mb_workp;
    if (wp && std::fabs(wp->w_orig_bal - kOddBalance) < 0.5 && wp->w_per >= 6) return 3;
    return mbs_calcflow_one_per(mbp);
}

// The failing step in force for the life of the object.
struct FailingPool {
    FailingPool() { testsupport::calc_period_hook = failing_step; }
    ~FailingPool() { testsupport::calc_period_hook = nullptr; }
};

// The generated deal of n pools, with, before its 250th, the pool ODD250
// of an original balance no other pool has.
threadtest::ExtraLines odd_pool(int i)
{
    if (i != 249) return {};
    char line[120];
    std::snprintf(line, sizeof line, "M ODD250 FNMA 00 5.250 1.0 %.0f 0.5 0.5 360 360 360\n", kOddBalance);
    return {line, kOddBalance};
}

struct PoolsDeal : threadtest::PoolsDeal {
    explicit PoolsDeal(int n) : threadtest::PoolsDeal(n, odd_pool, "POOLSPMT", "GENERATED LEVEL-PAY POOLS") {}
};

// What the host's pool callback heard: the count of calls and an FNV-1a
// hash of every call's pool, ordinal, period and flows of the period.
struct HostTrace {
    uint64_t hash = 14695981039346656037ull;
    int64_t n = 0;
    void add(const void *p, size_t len)
    {
        for (size_t i = 0; i < len; i++) hash = (hash ^ static_cast<const unsigned char *>(p)[i]) * 1099511628211ull;
        n++;
    }
};
HostTrace *g_trace = nullptr;

int pool_flows(QELM *, void *pool, int n, double *vprinc, double *vint, double *, double *vbal, int per)
{
    const char *name = pool ? cm_pip_name(static_cast<POOL_INFO *>(pool)) : "";
    const double row[3] = {vprinc[per], vint[per], vbal[per]};
    const int args[2] = {n, per};
    g_trace->add(name, std::strlen(name) + 1);
    g_trace->add(args, sizeof args);
    g_trace->add(row, sizeof row);
    return 0;
}

struct Loaded : threadtest::Loaded {
    using threadtest::Loaded::Loaded;
    // A 6 % CPR run converted to payment to payment, into the memory
    // store, with the host's pool callback on; the run's error flag.
    int run(HostTrace &trace)
    {
        g_trace = &trace;
        qelm_get_collat_cf(h, pool_flows, nullptr);
        h->qelm_cashflows_force_conv2pmt = 1;
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        const int flag = cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag;
        msg = cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
        h->qelm_cashflows_force_conv2pmt = 0;
        qelm_get_collat_cf(h, nullptr, nullptr);
        g_trace = nullptr;
        return flag;
    }
    // The run's message, as the run left it.
    std::string msg;
    std::string message() const { return msg; }
    CMOTH_CTRL *ctrl() const { return h->qelm_cmop->cmo_thread_ctrlp; }
};

std::string run_bytes(Loaded &d, HostTrace &trace)
{
    EXPECT_EQ(d.run(trace), 0) << d.message();
    return threadtest::run_figure_bytes(d.h->qelm_cmop, kMonths);
}

// One, two, four and eight workers asked for by hand (the table over
// automatic limits on 2,000 pools is in cmothread_poolscf_test.cpp) run to
// the figures and the host's calls of the run without threads; twice on
// the open deal at one limit, the second run starting from the first's
// state. The workers make every pool's step from the second period on and
// are gone when the run returns.
TEST(PoolWorkersPmt, ConvertedRunsGiveTheSingleThreadedFiguresAtEveryLimit)
{
    PoolsDeal deal(kPools);
    std::string base;
    HostTrace base_trace;
    {
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        EXPECT_EQ(d.ctrl(), nullptr);
        base = run_bytes(d, base_trace);
    }
    ASSERT_GT(base_trace.n, 3 * kPools);
    const struct {
        int limit, workers;
    } rows[] = {{10001, 1}, {10002, 2}, {10004, 4}, {10008, 8}};
    for (const auto &row : rows) {
        SCOPED_TRACE("thread limit " + std::to_string(row.limit));
        Loaded d(deal, row.limit);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        ASSERT_NE(d.ctrl(), nullptr);
        for (int k = 0; k < (row.limit == 10004 ? 2 : 1); k++) {
            HostTrace trace;
            EXPECT_TRUE(run_bytes(d, trace) == base);
            EXPECT_EQ(trace.n, base_trace.n);
            EXPECT_EQ(trace.hash, base_trace.hash);
            EXPECT_EQ(d.ctrl()->cmoth_poolscf_nworkers, row.workers);
            // Every pool's step of every period but the first, less the
            // periods after a pool ended.
            EXPECT_GT(d.ctrl()->cmoth_poolscf_nworker_pools, (int64_t)kPools * 300);
            EXPECT_EQ(d.ctrl()->cmoth_pmt2pmt_runp, nullptr);
            EXPECT_EQ(d.ctrl()->cmoth_threads, nullptr);
        }
    }
}

// Pool ODD250's calculator cannot go on at its seventh period: every limit
// fails the run with the message of the run without threads, no worker is
// left behind, and the deal runs again once the pool is mended.
TEST(PoolWorkersPmt, AStepThatFailsOnAWorkerFailsAsWithoutThreads)
{
    PoolsDeal deal(kPools);
    std::string expected;
    std::string base;
    {
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        HostTrace trace;
        base = run_bytes(d, trace);
        {
            FailingPool failing;
            EXPECT_NE(d.run(trace), 0);
        }
        expected = d.message();
        EXPECT_NE(expected.find("Pool ODD250: the loan calculator cannot project pool period 7 (code 3)"),
                  std::string::npos)
            << expected;
    }
    for (int limit : {10004, 10001}) {
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        Loaded d(deal, limit);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        HostTrace trace;
        EXPECT_TRUE(run_bytes(d, trace) == base);
        {
            FailingPool failing;
            EXPECT_NE(d.run(trace), 0);
        }
        EXPECT_EQ(d.message(), expected);
        EXPECT_EQ(d.ctrl()->cmoth_pmt2pmt_runp, nullptr);
        EXPECT_EQ(d.ctrl()->cmoth_threads, nullptr);
        EXPECT_TRUE(run_bytes(d, trace) == base);
    }
}

// A worker thread that cannot be made (the second asked for) fails the run,
// over time and payment to payment, with the message of a failed thread
// creation; the worker already started is joined, and once threads can be
// made again the deal runs to its figures.
TEST(PoolWorkersPmt, AWorkerThatCannotBeMadeFailsTheRun)
{
    PoolsDeal deal(kPools);
    std::string p2p_base, ts_base;
    {
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        HostTrace trace;
        p2p_base = run_bytes(d, trace);
        ASSERT_EQ(d.threadtest::Loaded::run(), 0) << d.threadtest::Loaded::message();
        ts_base = threadtest::run_figure_bytes(d.h->qelm_cmop, kMonths);
    }
    const std::string expected = "Unable to create thread for RUN_POOLS_CF. Maybe not enough memory to run.";
    Loaded d(deal, 10004);
    ASSERT_NE(d.h, nullptr) << d.load_error();
    for (const bool p2p : {false, true}) {
        SCOPED_TRACE(p2p ? "payment to payment" : "over time");
        HostTrace trace;
        {
            threadtest::FailingCreate fail({2});
            if (p2p) {
                EXPECT_NE(d.run(trace), 0);
                EXPECT_NE(d.message().find(expected), std::string::npos) << d.message();
            } else {
                EXPECT_NE(d.threadtest::Loaded::run(), 0);
                EXPECT_NE(d.threadtest::Loaded::message().find(expected), std::string::npos)
                    << d.threadtest::Loaded::message();
            }
        }
        EXPECT_EQ(d.ctrl()->cmoth_pmt2pmt_runp, nullptr);
        EXPECT_EQ(d.ctrl()->cmoth_threads, nullptr);
        if (p2p) {
            EXPECT_TRUE(run_bytes(d, trace) == p2p_base);
        } else {
            ASSERT_EQ(d.threadtest::Loaded::run(), 0) << d.threadtest::Loaded::message();
            EXPECT_TRUE(threadtest::run_figure_bytes(d.h->qelm_cmop, kMonths) == ts_base);
        }
        EXPECT_EQ(d.ctrl()->cmoth_poolscf_nworkers, 4);
    }
}

} // namespace
