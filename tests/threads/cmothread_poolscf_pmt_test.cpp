// The pool steps of a payment-to-payment run on pool workers: a deal of
// 400 generated fixed-rate pools (written at test time into a scratch
// directory), run converted to payment to payment, gives the figures of
// the run without threads, byte for byte, at every thread limit, and the
// host's pool callback hears every pool's period in the same order with the
// same flows; a pool whose step fails on a worker fails the run with the
// message of the run without threads, and the deal runs again afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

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

namespace fs = std::filesystem;

constexpr int kPools = 400;
constexpr int kMonths = 360;

// The original balance of the one pool of the deal (P000250) whose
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

// A deal of n level-pay pools (coupons 5.0 .. 6.0 net, balances 100,000 ..
// 149,000 but for pool 250's, 360 months) and two sequential tranches, with its update file.
struct PoolsDeal {
    fs::path dir = fs::temp_directory_path() / ("poolscf_pmt_" + std::to_string(::getpid()));
    std::string dirs;
    std::string name = "POOLSCF";
    explicit PoolsDeal(int n)
    {
        fs::create_directories(dir / "cdi");
        fs::create_directories(dir / "cdu" / "2006");
        double total = 0.0;
        std::string lines;
        char line[160];
        for (int i = 0; i < n; i++) {
            const double bal = i == 249 ? kOddBalance : 100000.0 + 1000.0 * (i % 50), net = 5.0 + 0.125 * (i % 9);
            total += bal;
            std::snprintf(line, sizeof line, "M P%06d FNMA 00 %.3f 1.0 %.0f 0.5 0.5 360 360 360\n", i + 1, net, bal);
            lines += line;
        }
        const double a = std::floor(total * 0.6), b = total - a;
        std::string cdi = "! POOLSCF.CDI\nFULL_DEALNAME: GENERATED LEVEL-PAY POOLS\n! ISSUE DATE: 20200101\n"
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
        const std::string cdu = "! POOLSCF.CDU  VERSION 8\nAS OF 20200101\n!\n Block 1 \"A\"\n   1.000000000000000\n"
                                "   20200225\n!\n Block 2 \"B\"\n   1.000000000000000\n   20200225\n!\n! COLLATERAL\n" +
                                lines + "!\nCDU VARIANCE = 0.00\n";
        std::ofstream(dir / "cdi" / "poolscf.cdi", std::ios::binary) << cdi;
        std::ofstream(dir / "cdu" / "2006" / "poolscf.cdu", std::ios::binary) << cdu;
        dirs = (dir / "cdi").string() + " " + (dir / "cdu").string();
    }
    ~PoolsDeal() { fs::remove_all(dir); }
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

struct Loaded {
    QELMMISC misc{};
    QELM *h = nullptr;
    Loaded(const PoolsDeal &d, int limit)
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

// Pool 250's calculator cannot go on at its seventh period: every limit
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
        EXPECT_NE(expected.find("Pool P000250: the loan calculator cannot project pool period 7 (code 3)"),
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

} // namespace
