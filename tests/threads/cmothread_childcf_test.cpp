// Child cash-flow workers: a re-securitisation of three child deals (one of
// them backing two pools), written at test time into a scratch directory,
// runs to the same figures, byte for byte, at every thread limit as with
// threads off, with its children run on workers; a child whose run raises
// fails the parent's run with the message of the single-threaded run, every
// worker joined and every lock free, and the deal runs again once mended.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "support/deal_trap.h"
#include "support/qelm_misc.h"
#include "threads_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string lower(const char *s)
{
    std::string r(s);
    for (char &ch : r) ch = (char)std::tolower((unsigned char)ch);
    return r;
}

const char *const kThreeChildPools = "C CHA FNMA A 3000000\nC CHA FNMA A 1000000\nC CHB FNMA A 3000000\n"
                                     "C CHC FNMA A 3000000\n";

// Pass-through children CHA, CHB, CHC and CHD, a copy of CHA under its own
// name (tranches A and B), and the parent RESECM over the given child pools
// and a pool of its own; the parent refers to the children its pools name.
// By default: A of CHA twice, A of CHB and of CHC.
struct ResecDeal {
    fs::path dir;
    std::string dirs;
    explicit ResecDeal(const std::string &child_pools = kThreeChildPools)
    {
        static int seq = 0;
        dir = fs::temp_directory_path() / ("childcf_" + std::to_string(::getpid()) + "_" + std::to_string(seq++));
        fs::create_directories(dir / "cdi");
        fs::create_directories(dir / "cdu" / "2006");
        const char *names[] = {"CHA", "CHB", "CHC", "CHD"};
        const double coupons[] = {5.5, 6.0, 4.5, 5.5};
        char buf[2000];
        std::string refs;
        for (int i = 0; i < 4; i++) {
            if (child_pools.find(std::string("C ") + names[i] + " ") != std::string::npos)
                refs += std::string("DEFINE DEALREF \"") + names[i] + "\"\n";
            std::snprintf(buf, sizeof buf,
                          "! %s.CDI\nFULL_DEALNAME: CHILD %s\n! ISSUE DATE: 20200101\n! SETTLEMENT DATE: 20200130\n!\n"
                          "! Tranche \"A\" SEQ\n   Block  $ 6000000.00 at %.3f  Delay 24  Dated 20200101  Next 20200225\n!\n"
                          "! Tranche \"B\" SEQ\n   Block  $ 4000000.00 at %.3f  Delay 24  Dated 20200101  Next 20200225\n!\n"
                          "! CMO Block Payment Rules\n!----------\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n!\n"
                          "!----------------------\n! Collateral\n!\n!           Factor         ---Delay---\n"
                          "!  Type      Date          P/Y      BV    Use BV for 0%%PSA\n   FNMA    20200101        24       24  FALSE\n"
                          "!\n! Pool # Type\nM POOL1 FNMA 00 %.3f 1.0 10000000 0.5 0.5 360 360 360\n",
                          names[i], names[i], coupons[i], coupons[i], coupons[i]);
            std::ofstream(dir / "cdi" / (lower(names[i]) + ".cdi"),
                          std::ios::binary)
                << buf;
            std::snprintf(buf, sizeof buf,
                          "! %s.CDU  VERSION 8\nAS OF 20200601\n!\n Block 1 \"A\"\n   0.916666666666667\n   20200725\n!\n"
                          " Block 2 \"B\"\n   1.000000000000000\n   20200725\n!\n! COLLATERAL\n"
                          "M POOL1 FNMA 00 %.3f 0.95 10000000 0.5 0.5 355 355 360\n!\nCDU VARIANCE = 0.00\n",
                          names[i], coupons[i]);
            std::ofstream(dir / "cdu" / "2006" / (lower(names[i]) + ".cdu"),
                          std::ios::binary)
                << buf;
        }
        const std::string pools = child_pools + "M OWN1 FNMA 00 5.000 1.0 1000000 0.5 0.5 360 360 360\n";
        const std::string cdi =
            "! RESECM.CDI\nFULL_DEALNAME: TEST RESECURITISATION OF THREE DEALS\n! ISSUE DATE: 20200101\n"
            "! SETTLEMENT DATE: 20200130\n!\n" + refs + "!\n"
            "! Tranche \"S1\" SEQ\n   Block  $ 5000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n!\n"
            "! Tranche \"S2\" SEQ\n   Block  $ 4000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n!\n"
            "! CMO Block Payment Rules\n!----------\npay : PRINCIPAL SEQUENTIAL ( \"S1\", \"S2\" )\n!\n"
            "!----------------------\n! Collateral\n!\n!           Factor         ---Delay---\n"
            "!  Type      Date          P/Y      BV    Use BV for 0%PSA\n   FNMA    20200101        24       24  FALSE\n"
            "!\n! Pool # Type\n" +
            pools;
        const std::string cdu = "! RESECM.CDU  VERSION 8\nAS OF 20200601\n!\n Block 1 \"S1\"\n   0.950000000000000\n"
                                "   20200725\n!\n Block 2 \"S2\"\n   1.000000000000000\n   20200725\n!\n! COLLATERAL\n" +
                                pools + "!\nCDU VARIANCE = 0.00\n";
        std::ofstream(dir / "cdi" / "resecm.cdi", std::ios::binary) << cdi;
        std::ofstream(dir / "cdu" / "2006" / "resecm.cdu", std::ios::binary) << cdu;
        dirs = (dir / "cdi").string() + " " + (dir / "cdu").string();
    }
    ~ResecDeal() { fs::remove_all(dir); }
};

struct Loaded {
    QELMMISC misc{};
    QELM *h = nullptr;
    Loaded(const ResecDeal &d, int limit)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_alteruse.altu_v_max_threads[0] = limit;
        h = qelm_deal(&misc, d.dirs.c_str(), "RESECM", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Loaded()
    {
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    std::string load_error() const { return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "qelm_deal failed"; }
    CMO *c() const { return h->qelm_cmop; }
    int run()
    {
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag;
    }
    std::string message() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf; }
    // The children of the tree, in tree order.
    std::vector<CMO *> children() const
    {
        std::vector<CMO *> v;
        for (CMO *p = c()->cmo_next_tree_cmop; p; p = p->cmo_next_tree_cmop) v.push_back(p);
        return v;
    }
    CMO *child(const char *name) const
    {
        for (CMO *p : children())
            if (p->cmo_dealname && std::string(p->cmo_dealname) == name) return p;
        return nullptr;
    }
};

// Every stored figure of the parent's run, as raw bytes: its collateral
// group's vectors and both tranches' period rows.
std::string run_bytes(Loaded &d)
{
    EXPECT_EQ(d.run(), 0) << d.message();
    CMO *c = d.c();
    return threadtest::run_figure_bytes(c, 360);
}

// After a run: no worker left to join, threads off, every block, child lock
// and run state free.
void expect_all_free(Loaded &d)
{
    CMOTH_CTRL *ctl = d.c()->cmo_thread_ctrlp;
    if (!ctl) return;
    EXPECT_EQ(ctl->cmoth_threads, nullptr);
    EXPECT_EQ(ctl->cmoth_ctrl_active, CMOTH_OFF);
    EXPECT_EQ(ctl->cmoth_childcf_head, nullptr);
    for (int k = 0; k < ctl->cmoth_max_threads[0]; k++)
        EXPECT_EQ(norva_thlock_count(&ctl->cmoth_envs[k]->cmoth_env_thlock), 0) << "block " << k;
    for (CMO *ch : d.children()) {
        EXPECT_EQ(norva_thlock_count(&ch->cmo_thlock), 0) << ch->cmo_dealname;
        EXPECT_EQ(ch->cmo_childcf_state, 0) << ch->cmo_dealname;
    }
}

// The children that ran on another thread than this one.
int children_run_elsewhere(Loaded &d)
{
    int n = 0;
    for (CMO *ch : d.children())
        if (d.c()->cmo_thread_ctrlp && !pthread_equal(ch->cmo_thread_tid, pthread_self())) n++;
    return n;
}

void mark_children_here(Loaded &d)
{
    for (CMO *ch : d.children()) ch->cmo_thread_tid = pthread_self();
}

TEST(ChildCfWorkers, ChildrenRunToTheSameFiguresAtEveryLimit)
{
    ResecDeal deal;
    std::string base;
    {
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        ASSERT_EQ(d.children().size(), 3u);
        base = run_bytes(d);
    }
    // limit, children at least run on workers: the calling thread keeps
    // one block, the others go to workers. One block with automatic limits
    // is the single-threaded run; 10001 asks for one block by hand, which
    // the calling thread keeps: it runs every child itself. With fewer
    // workers than children the others queue, and a queued run the parent
    // reaches first is run by the parent.
    const struct {
        int limit, on_workers;
    } rows[] = {{1, 0}, {2, 1}, {4, 3}, {8, 3}, {10001, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE("thread limit " + std::to_string(row.limit));
        Loaded d(deal, row.limit);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        ASSERT_NE(d.c()->cmo_thread_ctrlp, nullptr);
        // Twice on the open deal: the second run claims the children again.
        for (int k = 0; k < 2; k++) {
            mark_children_here(d);
            EXPECT_TRUE(run_bytes(d) == base);
            if (row.on_workers)
                EXPECT_GE(children_run_elsewhere(d), row.on_workers);
            else
                EXPECT_EQ(children_run_elsewhere(d), 0);
            expect_all_free(d);
        }
    }
}

// CHB's pool carries an alternative factor that is not a number: its
// projection raises inside CHB's run. Every limit fails the parent's run
// with the message of the run without threads; mended, the deal runs to
// the figures of the unspoilt deal.
TEST(ChildCfWorkers, AChildWhoseRunRaisesFailsAsWithoutThreads)
{
    ResecDeal deal;
    auto spoil = [](CMO *childp, bool bad) {
        POOL_INFO *pip = childp->cmo_mpip;
        static double saved_alt;
        static int32_t saved_agency;
        if (bad) {
            saved_alt = pip->pi_alt_factor;
            saved_agency = pip->pi_agency;
            pip->pi_agency = 0;
            pip->pi_alt_factor = std::nan("");
        } else {
            pip->pi_alt_factor = saved_alt;
            pip->pi_agency = saved_agency;
        }
    };
    std::string base, msg;
    {
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        base = run_bytes(d);
        spoil(d.child("CHB"), true);
        EXPECT_NE(d.run(), 0);
        msg = d.message();
        spoil(d.child("CHB"), false);
    }
    ASSERT_FALSE(msg.empty());
    for (int limit : {2, 4, 8, 10001}) {
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        Loaded d(deal, limit);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        spoil(d.child("CHB"), true);
        EXPECT_NE(d.run(), 0);
        EXPECT_EQ(d.message(), msg);
        expect_all_free(d);
        spoil(d.child("CHB"), false);
        EXPECT_TRUE(run_bytes(d) == base);
        expect_all_free(d);
    }
}

// A worker's failure still on record when a collateral run starts ends that
// run before any pool, with the worker's message; the deal's next run
// starts without the record and reaches the figures.
TEST(ChildCfWorkers, AFailureOnRecordEndsTheRunBeforeThePools)
{
    ResecDeal deal;
    Loaded d(deal, 4);
    ASSERT_NE(d.h, nullptr) << d.load_error();
    const std::string base = run_bytes(d);
    CMOTH_CTRL *ctl = d.c()->cmo_thread_ctrlp;
    ASSERT_NE(ctl, nullptr);
    static char kept[] = "Deal CHB: a pool of the child failed on its worker";
    ctl->cmoth_err_state = 2;
    ctl->cmoth_err_msg = kept;
    cmoth_set_flag(&ctl->cmoth_errdie_raised, 1);
    EXPECT_EQ(run_trapped(d.c(), [&] { cmo_collat_cf(d.c(), nullptr, 1); }), CMO_RUNTIME_LONGJMP);
    EXPECT_EQ(d.message(), kept);
    const GROUP *g = d.c()->cmo_vgroupp[0];
    EXPECT_EQ(g->group_mb.mb_vprincipal[1], 0.0); // cleared, and no pool added to it
    expect_all_free(d);
    EXPECT_TRUE(run_bytes(d) == base);
    EXPECT_EQ(cmoth_flag(&ctl->cmoth_errdie_raised), 0);
    expect_all_free(d);
}

// The second child's worker cannot be created: the run fails with the
// creation message of its kind once the others are joined, the child's lock
// and the block are free again, and the next run reaches the figures.
TEST(ChildCfWorkers, AWorkerThatCannotBeCreatedFailsTheRun)
{
    ResecDeal deal;
    std::string base;
    {
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        base = run_bytes(d);
    }
    Loaded d(deal, 4);
    ASSERT_NE(d.h, nullptr) << d.load_error();
    {
        threadtest::FailingCreate fail({2});
        EXPECT_NE(d.run(), 0);
        EXPECT_EQ(d.message().rfind("Unable to create thread for RUN_CHILD_CF. Maybe not enough memory to run.", 0), 0u)
            << d.message();
        expect_all_free(d);
    }
    EXPECT_TRUE(run_bytes(d) == base);
    expect_all_free(d);
}

// Tranches A and B of one child back two pools: the child's run stores one
// tranche at a time, so B's pool runs the child again for B. The figures
// are those of the deal whose B pool is backed by CHD, a copy of CHA of its
// own, at every limit.
TEST(ChildCfWorkers, TwoTranchesOfOneChildGiveTheFiguresOfTwoChildren)
{
    ResecDeal two("C CHA FNMA A 3000000\nC CHD FNMA B 1000000\nC CHB FNMA A 3000000\nC CHC FNMA A 3000000\n");
    ResecDeal one("C CHA FNMA A 3000000\nC CHA FNMA B 1000000\nC CHB FNMA A 3000000\nC CHC FNMA A 3000000\n");
    std::string base;
    {
        Loaded d(two, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        ASSERT_EQ(d.children().size(), 4u);
        base = run_bytes(d);
    }
    for (int limit : {0, 2, 4, 10001}) {
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        Loaded d(one, limit);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        ASSERT_EQ(d.children().size(), 3u);
        for (int k = 0; k < 2; k++) {
            EXPECT_TRUE(run_bytes(d) == base);
            expect_all_free(d);
        }
    }
}

// The re-securitisation converted to payment to payment: the children run
// in the parent's period loop, each child's pools at the run's speed. At
// every limit every tranche's period flows are those of the run without
// threads, byte for byte, on the first and the second run of the open deal.
TEST(ChildCfWorkers, AConvertedRunGivesTheFiguresOfTheRunWithoutThreads)
{
    ResecDeal deal;
    std::string base;
    {
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        ASSERT_EQ(d.c()->cmo_thread_ctrlp, nullptr);
        d.h->qelm_cashflows_force_conv2pmt = 1;
        base = run_bytes(d);
    }
    for (int limit : {0, 1, 2, 4, 10001, 10002}) {
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        Loaded d(deal, limit);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        for (int k = 0; k < 2; k++) {
            d.h->qelm_cashflows_force_conv2pmt = 1;
            EXPECT_TRUE(run_bytes(d) == base);
            expect_all_free(d);
        }
    }
}

// Children whose flows the host asks to reuse from the previous run are not
// run again: no worker starts, and the figures are those of that run.
TEST(ChildCfWorkers, ChildrenKnownInAdvanceAreNotRun)
{
    ResecDeal deal;
    Loaded d(deal, 4);
    ASSERT_NE(d.h, nullptr) << d.load_error();
    const std::string first = run_bytes(d);
    d.h->qelm_use_reremic_prev_cf_run_results = 1;
    mark_children_here(d);
    EXPECT_TRUE(run_bytes(d) == first);
    EXPECT_EQ(children_run_elsewhere(d), 0);
    expect_all_free(d);
}

// Each child's periods read the parent's speeds at the parent's months: a
// child run on a worker keeps, as one run by the parent's thread does, the
// child pay date from which the parent's speed vector applies to it. All
// deals here are of the June 2020 update, so the parent's first projected
// payment, 20200725, falls on each child's own first projected payment.
TEST(ChildCfWorkers, AChildOnAWorkerKeepsTheDateItsParentsSpeedsApplyFrom)
{
    ResecDeal deal;
    for (int limit : {0, 4}) {
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        Loaded d(deal, limit);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        mark_children_here(d);
        ASSERT_EQ(d.run(), 0) << d.message();
        if (limit) {
            ASSERT_GE(children_run_elsewhere(d), 3);
        }
        for (CMO *ch : d.children()) EXPECT_EQ(ch->cmo_apply_1st_speed_fcast_date, 20200725) << ch->cmo_dealname;
        expect_all_free(d);
    }
}

} // namespace
