// The pool steps of a payment-to-payment run on pool workers: a deal of
// 401 generated fixed-rate pools (written at test time into a scratch
// directory), run converted to payment to payment, gives the figures of
// the run without threads, byte for byte, at every thread limit, and the
// host's pool callback hears every pool's period in the same order with the
// same flows; without the callback, the hand-over by chunks gives the same
// bytes at every worker count; a pool whose step fails on a worker fails
// the run with the message of the run without threads, and the deal runs
// again afterwards; a worker thread that cannot be made fails the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/tranches/cmotranche.h"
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

// The same run without the host's pool callback, as a host that reads
// only the groups and tranches makes it: its hand-over goes by chunks.
int run_without_callback(threadtest::Loaded &d, std::string *msg)
{
    d.h->qelm_cashflows_force_conv2pmt = 1;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    d.h->qelm_cashflows_force_conv2pmt = 0;
    const int flag = cm_cmoerrp(d.h->qelm_cmop)->cmoerr_errflag;
    if (msg) *msg = cm_cmoerrp(d.h->qelm_cmop)->cmoerr_msgbuf;
    return flag;
}

std::string bytes_without_callback(threadtest::Loaded &d)
{
    std::string msg;
    EXPECT_EQ(run_without_callback(d, &msg), 0) << msg;
    return threadtest::run_figure_bytes(d.h->qelm_cmop, kMonths);
}

// The own groups' figures a chunk's sums reach, as raw bytes: each
// group's interest, principal, cash, balance, performing balance, coupon
// interest (this period's and the next period's), servicing cash and bond
// value over periods 0 to months.
std::string own_group_bytes(CMO *c, int months)
{
    std::string out;
    for (int g = 1; g <= c->cmo_max_groupno; g++) {
        const GROUP *gp = c->cmo_vgroupp[g];
        if (!gp) continue;
        const MB &mb = gp->group_mb;
        auto at = [](const double *v, int t) { return v ? v[t] : -1.0; };
        for (int t = 0; t <= months; t++) {
            const double row[9] = {at(mb.mb_vinterest, t),     at(mb.mb_vprincipal, t),  at(mb.mb_vcashflow, t),
                                   at(mb.mb_vbalance, t),      at(mb.mb_vperf_balance, t), at(gp->group_vnetint, t),
                                   at(gp->group_vnetint, t + 1), at(gp->group_vservcash, t), at(gp->group_vbondvals, t)};
            out.append(reinterpret_cast<const char *>(row), sizeof(row));
        }
    }
    return out;
}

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

// The pools of the chunked deal beyond its plain ones (see below).
threadtest::ExtraLines chunked_deal_extra(int i)
{
    threadtest::ExtraLines more;
    char line[160];
    if (i == 3) {
        std::snprintf(line, sizeof line, "M S%06d FNMA 00 5.250 1.0 70000 0.5 0.5 360 60 360 GROUP 2\n", i);
        more.lines += line;
        more.balance += 70000.0;
    }
    if (i % 3 == 1) {
        const int rem = 17 + (i * 37) % 331;
        std::snprintf(line, sizeof line, "M T%06d FNMA 00 %.3f 1.0 %d 0.5 0.5 360 %d 360 GROUP 2\n", i,
                      5.375 + 0.0625 * (i % 7), 61237 + 389 * i, rem);
        more.lines += line;
        more.balance += 61237.0 + 389.0 * i;
    }
    if (i % 150 == 70) {
        std::snprintf(line, sizeof line, "M Z%06d FNMA 00 5.000 0.0 50000 0.5 0.5 360 360 360 GROUP 2\n", i);
        more.lines += line;
    }
    return more;
}

// Without the host's pool callback each period's hand-over goes by chunks
// of 64 pools, whoever steps them, and the chunks' sums reach the groups
// in chunk order: the run without threads and one, two and eight workers
// give the same bytes. The deal mixes what moves a chunk's sums: two
// groups in every chunk, a short pool (its group's paid-down period, the
// next period's interest it leaves at its end), pools of many remaining
// terms and coupons, and pools without balance, which stay on the calling
// thread, so that the calling thread runs some chunks among the workers'.
TEST(PoolWorkersPmt, ChunkedHandOverGivesTheSameBytesAtEveryWorkerCount)
{
    const auto extra = chunked_deal_extra;
    threadtest::PoolsDeal deal(300, extra, "POOLCHUNK", "GENERATED POOLS IN CHUNKS", " GROUP 1");
    std::string base;
    {
        threadtest::Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        base = bytes_without_callback(d) + own_group_bytes(d.h->qelm_cmop, kMonths);
        // The rules the sums keep: in a deal that is not loan-level a
        // group's performing balance is its balance, and the deal's group
        // holds what its two groups hold (to rounding: they add in
        // another order).
        const CMO *c = d.h->qelm_cmop;
        ASSERT_EQ(c->cmo_max_groupno, 2);
        const MB &all = c->cmo_vgroupp[0]->group_mb, &g1 = c->cmo_vgroupp[1]->group_mb,
                 &g2 = c->cmo_vgroupp[2]->group_mb;
        for (int t = 1; t <= kMonths; t++) {
            SCOPED_TRACE("period " + std::to_string(t));
            for (const MB *mb : {&g1, &g2}) {
                ASSERT_NE(mb->mb_vperf_balance, nullptr);
                EXPECT_EQ(mb->mb_vperf_balance[t], mb->mb_vbalance[t]);
            }
            EXPECT_NEAR(all.mb_vbalance[t], g1.mb_vbalance[t] + g2.mb_vbalance[t], 1e-6);
            EXPECT_NEAR(all.mb_vinterest[t], g1.mb_vinterest[t] + g2.mb_vinterest[t], 1e-6);
        }
        // The short pool leaves group 2's balance in month 60 and the
        // pools of many terms go on: the groups still hold a balance.
        EXPECT_GT(g2.mb_vbalance[61], 0.0);
        EXPECT_GT(g1.mb_vbalance[300], 0.0);
    }
    threadtest::expect_bytes_at_workers(deal, {1, 2, 8}, base, [](threadtest::Loaded &d) {
        const std::string bytes = bytes_without_callback(d) + own_group_bytes(d.h->qelm_cmop, kMonths);
        // The workers stepped pools and handed them over in their chunks.
        EXPECT_GT(d.h->qelm_cmop->cmo_thread_ctrlp->cmoth_poolscf_nworker_pools, 0);
        return bytes;
    });
}

// The chunks' sums against the pool-by-pool hand-over of the same deal
// (the host's pool callback keeps every period in list order): every
// figure agrees to rounding, and some differ in their last bits, so the
// periods did go by chunks; without threads and at eight workers.
TEST(PoolWorkersPmt, ChunkedSumsAgreeWithThePoolByPoolHandOver)
{
    threadtest::PoolsDeal deal(300, chunked_deal_extra, "POOLCHLO", "GENERATED POOLS IN CHUNKS", " GROUP 1");
    const auto doubles = [](const std::string &bytes) {
        std::vector<double> v(bytes.size() / sizeof(double));
        std::memcpy(v.data(), bytes.data(), v.size() * sizeof(double));
        return v;
    };
    for (int w : {0, 10008}) {
        SCOPED_TRACE(w);
        Loaded d(deal, w);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        HostTrace trace;
        ASSERT_EQ(d.run(trace), 0) << d.message();
        const std::vector<double> listed =
            doubles(threadtest::run_figure_bytes(d.h->qelm_cmop, kMonths) + own_group_bytes(d.h->qelm_cmop, kMonths));
        const std::vector<double> chunked = doubles(bytes_without_callback(d) + own_group_bytes(d.h->qelm_cmop, kMonths));
        ASSERT_EQ(listed.size(), chunked.size());
        ASSERT_GT(listed.size(), 1000u);
        size_t differing = 0, far = 0;
        for (size_t i = 0; i < listed.size(); i++) {
            const double a = listed[i], b = chunked[i];
            if (a != b) differing++;
            if (std::fabs(a - b) > 1e-9 * std::max(1.0, std::fabs(a)) && far++ < 10)
                ADD_FAILURE() << "figure " << i << ": pool by pool " << a << ", by chunks " << b;
        }
        EXPECT_GT(differing, 0u) << "no period went by chunks";
    }
}

// A pool whose step fails on a worker in a chunked period fails the run
// with the message of the run without threads, leaves no worker behind,
// and the deal runs again to its figures once the pool is mended.
TEST(PoolWorkersPmt, AChunkedStepThatFailsOnAWorkerFailsAsWithoutThreads)
{
    PoolsDeal deal(kPools);
    std::string expected, base;
    {
        threadtest::Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        base = bytes_without_callback(d);
        {
            FailingPool failing;
            EXPECT_NE(run_without_callback(d, &expected), 0);
        }
        EXPECT_NE(expected.find("Pool ODD250: the loan calculator cannot project pool period 7 (code 3)"),
                  std::string::npos)
            << expected;
    }
    for (int w : {8, 2}) {
        SCOPED_TRACE("workers " + std::to_string(w));
        threadtest::Loaded d(deal, 10000 + w);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        EXPECT_TRUE(bytes_without_callback(d) == base);
        std::string msg;
        {
            FailingPool failing;
            EXPECT_NE(run_without_callback(d, &msg), 0);
        }
        EXPECT_EQ(msg, expected);
        EXPECT_EQ(d.h->qelm_cmop->cmo_thread_ctrlp->cmoth_pmt2pmt_runp, nullptr);
        EXPECT_EQ(d.h->qelm_cmop->cmo_thread_ctrlp->cmoth_threads, nullptr);
        EXPECT_TRUE(bytes_without_callback(d) == base);
    }
}

} // namespace
