// The pools of a deal projected on pool workers: a deal of 2,000 generated
// fixed-rate pools (written at test time into a scratch directory) runs to
// the same figures, byte for byte, at every thread limit as with threads
// off, also with the run's cash-flow adjustments; a pool whose projection raises fails the run with the message of
// the single-threaded run. A payment-to-payment run under the host's own
// prepayment callback stays on the calling thread at every limit, with the
// figures and host callbacks of the run without threads; one converted
// from a cash-flow run makes its pool steps on the workers.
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
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmothread_poolscf.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "support/qelm_misc.h"
#include "threads_fixture.h"

namespace {

constexpr int kPools = 2000;
constexpr int kMonths = 360;

using threadtest::Loaded;
using threadtest::PoolsDeal;

// Every stored figure of the run, as raw bytes: the collateral group's
// vectors and every tranche's period rows.
std::string run_bytes(Loaded &d)
{
    EXPECT_EQ(d.run(), 0) << d.message();
    CMO *c = d.h->qelm_cmop;
    return threadtest::run_figure_bytes(c, kMonths);
}

TEST(PoolWorkers, ManyPoolsRunToTheSameFiguresAtEveryLimit)
{
    PoolsDeal deal(kPools);
    std::string base;
    {
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        EXPECT_EQ(d.h->qelm_cmop->cmo_thread_ctrlp, nullptr);
        base = run_bytes(d);
    }
    // limit, workers the run starts: one worker with automatic limits is
    // the single-threaded run; 10001 asks for one worker by hand.
    const struct {
        int limit, workers;
    } rows[] = {{1, 0}, {2, 2}, {4, 4}, {8, 8}, {10001, 1}};
    int64_t by_workers = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE("thread limit " + std::to_string(row.limit));
        Loaded d(deal, row.limit);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        CMO *c = d.h->qelm_cmop;
        ASSERT_NE(c->cmo_thread_ctrlp, nullptr);
        // Twice on the open deal at one limit: the second run starts from
        // the first's state.
        for (int k = 0; k < (row.limit == 4 ? 2 : 1); k++) {
            EXPECT_TRUE(run_bytes(d) == base);
            EXPECT_EQ(c->cmo_thread_ctrlp->cmoth_poolscf_nworkers, row.workers);
            EXPECT_EQ(c->cmo_thread_ctrlp->cmoth_threads, nullptr);
            by_workers += c->cmo_thread_ctrlp->cmoth_poolscf_nworker_pools;
            if (!row.workers) {
                EXPECT_EQ(c->cmo_thread_ctrlp->cmoth_poolscf_nworker_pools, 0);
            }
        }
    }
    // Every pool of the five threaded runs was projected on a worker.
    EXPECT_EQ(by_workers, 5 * kPools);
}

// Every group's stored vectors over periods 0 to months, and both tranches'
// period rows, as raw bytes.
std::string all_groups_bytes(Loaded &d)
{
    EXPECT_EQ(d.run(), 0) << d.message();
    CMO *c = d.h->qelm_cmop;
    std::string out = threadtest::run_figure_bytes(c, kMonths);
    for (int g = 0; g <= c->cmo_max_groupno; g++) {
        const GROUP *gp = c->cmo_vgroupp[g];
        if (!gp) continue;
        const MB &mb = gp->group_mb;
        const double *v[] = {mb.mb_vprincipal,  mb.mb_vinterest,     mb.mb_vcashflow,  mb.mb_vbalance,
                             mb.mb_vschedprincipal, mb.mb_vperf_balance, gp->group_vnetint, gp->group_vnetint_alt,
                             gp->group_vservcash, gp->group_vbondvals};
        for (const double *x : v)
            if (x) out.append(reinterpret_cast<const char *>(x), (kMonths + 2) * sizeof(double));
        out.append(reinterpret_cast<const char *>(&gp->group_paid_down_collatper), sizeof(int));
        out.append(reinterpret_cast<const char *>(&gp->group_last_per), sizeof(int));
    }
    return out;
}

// Pools the threads move by families of group vectors, between pools the
// calling thread hands over itself once every family has caught up: a
// short pool first (the next pool runs past it, clearing the next period's
// interest it left and moving the paid-down period), pools of a second
// group whose remaining terms grow now and then (each growth moves the
// group's paid-down period, read from its vectors) and pools without
// balance (nothing to move). Every limit gives the figures of the run
// without threads, byte for byte, in every group.
TEST(PoolWorkers, MixedPoolsReachEveryGroupAsOnOneThread)
{
    const auto extra = [](int i) {
        threadtest::ExtraLines more;
        char line[160];
        if (i == 0) {
            std::snprintf(line, sizeof line, "M S%06d FNMA 00 5.250 1.0 70000 0.5 0.5 360 60 360 GROUP 1\n", i);
            more.lines += line;
            more.balance += 70000.0;
        }
        if (i % 5 == 2) {
            const int rem = 120 + (i * 7) % 240;
            std::snprintf(line, sizeof line, "M G%06d FNMA 00 6.000 1.0 80000 0.5 0.5 360 %d 360 GROUP 2\n", i, rem);
            more.lines += line;
            more.balance += 80000.0;
        }
        if (i % 97 == 7) {
            std::snprintf(line, sizeof line, "M Z%06d FNMA 00 5.000 0.0 50000 0.5 0.5 360 360 360 GROUP 2\n", i);
            more.lines += line;
        }
        return more;
    };
    PoolsDeal deal(kPools, extra, "POOLMIX", "GENERATED POOLS OF TWO GROUPS", " GROUP 1");
    std::string base;
    {
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        base = all_groups_bytes(d);
        ASSERT_NE(d.h->qelm_cmop->cmo_vgroupp[2], nullptr);
    }
    for (int limit : {2, 8, 10003}) {
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        Loaded d(deal, limit);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        EXPECT_TRUE(all_groups_bytes(d) == base);
        EXPECT_GT(d.h->qelm_cmop->cmo_thread_ctrlp->cmoth_poolscf_nworkers, 0);
    }
}

// A few hundred pools of many terms under a speed that moves every month:
// pools that end in every stretch of the group vectors (their next
// period's interest at the entry after their last, a longer pool after a
// shorter one moving the group's paid-down period) and amounts that change
// period by period must reach each group entry in list order, whichever
// thread moves them and however many workers share the pools (three
// shares the lanes unevenly). One, two, three and eight workers asked for
// by hand give the figures of the run without threads, byte for byte, in
// every group.
TEST(PoolWorkers, MovingSpeedsGiveTheSameBitsAtEveryWorkerCount)
{
    const auto extra = [](int i) {
        threadtest::ExtraLines more;
        if (i % 3 == 1) {
            char line[160];
            const int rem = 17 + (i * 37) % 331;
            std::snprintf(line, sizeof line, "M T%06d FNMA 00 %.3f 1.0 %d 0.5 0.5 360 %d 360 GROUP 1\n", i,
                          5.375 + 0.0625 * (i % 7), 61237 + 389 * i, rem);
            more.lines += line;
            more.balance += 61237.0 + 389.0 * i;
        }
        return more;
    };
    PoolsDeal deal(300, extra, "POOLTERMS", "GENERATED POOLS OF MANY TERMS", " GROUP 1");
    // A CPR that climbs and falls over the months, never twice the same
    // two months running.
    std::vector<double> cpr(kMonths + 1, 0.0);
    for (int t = 1; t <= kMonths; t++) cpr[t] = 2.5 + 0.037 * t - 0.0001 * t * t + 0.6 * std::sin(0.21 * t);
    const auto bytes = [&](Loaded &d) {
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, kMonths, cpr.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        EXPECT_EQ(cm_cmoerrp(d.h->qelm_cmop)->cmoerr_errflag, 0) << d.message();
        // all_groups_bytes runs the deal again at a constant speed: the
        // moving run's figures are taken first.
        CMO *c = d.h->qelm_cmop;
        std::string out = threadtest::run_figure_bytes(c, kMonths);
        const GROUP *gp = c->cmo_vgroupp[0];
        for (const double *x :
             {gp->group_vnetint, gp->group_vnetint_alt, gp->group_vservcash, gp->group_mb.mb_vperf_balance})
            if (x) out.append(reinterpret_cast<const char *>(x), (kMonths + 2) * sizeof(double));
        return out + all_groups_bytes(d);
    };
    std::string base;
    {
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        base = bytes(d);
    }
    for (int workers : {1, 2, 3, 8}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        Loaded d(deal, 10000 + workers);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        EXPECT_TRUE(bytes(d) == base);
        EXPECT_EQ(d.h->qelm_cmop->cmo_thread_ctrlp->cmoth_poolscf_nworkers, workers);
        EXPECT_EQ(d.h->qelm_cmop->cmo_thread_ctrlp->cmoth_poolscf_nworker_pools, 400);
    }
}

// Pools past the first 64 of the list whose hand-over reads the group as
// the pools before it left it: the first pool of a group moves the group's
// paid-down period, searched in the group's vectors with the pool in them.
// The groups take the pools before such a pool first, on one thread and on
// workers alike, so two and eight workers give the figures of the run
// without threads, byte for byte, in every group: groups whose first pool
// comes in the middle of a stretch of 64 pools, or at the start of one, or
// one after another in neighbouring stretches.
TEST(PoolWorkers, GroupsStartingPastTheFirst64PoolsGiveTheOneThreadBits)
{
    const struct {
        const char *name;
        int first2, first3; /* the pool after which the group's pools start; -1: none */
    } rows[] = {
        {"mid-stretch", 100, -1},
        {"at a stretch's start", 127, -1},
        {"two groups, neighbouring stretches", 150, 230},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto extra = [&](int i) {
            threadtest::ExtraLines more;
            for (int g : {2, 3}) {
                const int first = g == 2 ? row.first2 : row.first3;
                if (first < 0 || i < first || (i - first) % (g + 1) != 0) continue;
                char line[160];
                const int rem = 41 + (i * 53) % 317;
                std::snprintf(line, sizeof line, "M L%d%05d FNMA 00 %.3f 1.0 %d 0.5 0.5 360 %d 360 GROUP %d\n", g, i,
                              5.625 + 0.03125 * (i % 5), 47311 + 211 * i, rem, g);
                more.lines += line;
                more.balance += 47311.0 + 211.0 * i;
            }
            return more;
        };
        PoolsDeal deal(300, extra, "POOLSTART", "GENERATED POOLS OF GROUPS STARTING LATE", " GROUP 1");
        std::string base;
        {
            Loaded d(deal, 0);
            ASSERT_NE(d.h, nullptr) << d.load_error();
            base = all_groups_bytes(d);
            ASSERT_NE(d.h->qelm_cmop->cmo_vgroupp[2], nullptr);
        }
        threadtest::expect_bytes_at_workers(deal, {2, 8}, base, all_groups_bytes);
    }
}

// A whole-loan deal of pools of many terms whose defaults begin in a later
// month: the loss, recovery and default vectors of a pool hold zeros over
// their first periods, or over all of them for a pool that ends before the
// defaults begin, and the deal's other credit vectors stay at zero. A pool
// past the first 64 leaves out of the chunk's sums only the vectors that
// hold zeros in every period; one that does not, wherever its first amount
// falls, reaches the group as the pool workers, which read every vector,
// move it: one, two and eight workers give the run's figures without
// threads, byte for byte, in every credit vector of the group.
TEST(PoolWorkers, LateDefaultsReachTheGroupAsWithoutThreads)
{
    const auto extra = [](int i) {
        threadtest::ExtraLines more;
        if (i % 4 == 2) {
            char line[160];
            const int rem = 23 + (i * 41) % 337;
            std::snprintf(line, sizeof line, "M W%06d FNMA 00 %.3f 1.0 %d 0.5 0.5 360 %d 360\n", i,
                          5.25 + 0.0625 * (i % 5), 52817 + 293 * i, rem);
            more.lines += line;
            more.balance += 52817.0 + 293.0 * i;
        }
        return more;
    };
    PoolsDeal deal(240, extra, "POOLLATE", "GENERATED WHOLE LOANS OF LATE DEFAULTS", "", true);
    const struct {
        const char *name;
        int from; /* the first month of defaults */
    } rows[] = {
        {"from the first month", 1},
        {"from month 41, past the first blocks of entries", 41},
        {"from month 300, in the last entries of the longest pools", 300},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<double> cdr(kMonths + 1, 0.0), sev(kMonths + 1, 0.0);
        for (int t = 1; t <= kMonths; t++) {
            cdr[t] = t < row.from ? 0.0 : 1.5 + 0.013 * (t - row.from) + 0.4 * std::sin(0.17 * t);
            sev[t] = 0.35 + 0.0007 * t;
        }
        const auto bytes = [&](Loaded &d) {
            CFASSUM &a = d.h->qelm_cfassum;
            a.cfa_loss_type = 12;
            a.cfa_loss_n_defaults = kMonths;
            a.cfa_loss_vdefaults = cdr.data();
            a.cfa_loss_n_severity = kMonths;
            a.cfa_loss_vseverity = sev.data();
            double v[2] = {0.0, 6.0};
            qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
            a.cfa_loss_vdefaults = a.cfa_loss_vseverity = nullptr;
            a.cfa_loss_n_defaults = a.cfa_loss_n_severity = 0;
            CMO *c = d.h->qelm_cmop;
            EXPECT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.message();
            std::string out = threadtest::run_figure_bytes(c, kMonths);
            const MB &mb = c->cmo_vgroupp[0]->group_mb;
            for (const double *x : {mb.mb_vlossprincipal, mb.mb_vrecovprincipal, mb.mb_vlossinterest, mb.mb_vdefaultamt,
                                    mb.mb_vdeferint, mb.mb_vforb_liq_b, mb.mb_vdeferint_bal, mb.mb_vaccrued_unpaid,
                                    mb.mb_vbalance, mb.mb_vperf_balance, mb.mb_vprincipal, mb.mb_vinterest})
                if (x) out.append(reinterpret_cast<const char *>(x), (kMonths + 2) * sizeof(double));
            // The losses reach the group in the months of defaults only.
            EXPECT_NE(mb.mb_vlossprincipal, nullptr);
            if (mb.mb_vlossprincipal) {
                double before = 0.0, after = 0.0;
                for (int p = 0; p <= kMonths; p++) (p < row.from ? before : after) += mb.mb_vlossprincipal[p];
                EXPECT_EQ(before, 0.0);
                EXPECT_GT(after, 0.0);
            }
            return out;
        };
        std::string base;
        {
            Loaded d(deal, 0);
            ASSERT_NE(d.h, nullptr) << d.load_error();
            base = bytes(d);
        }
        threadtest::expect_bytes_at_workers(deal, {1, 2, 8}, base, bytes);
    }
}

// Pools past the first 64 that a stretch's sums cannot take: a pool held
// in other shares for principal and interest (PCT 100 50) earns its coupon
// on its interest share, so it goes to the group through the period
// transfer, after the sums of the pools before it. Such pools split the
// stretches into many short sums, more than a thread keeps at once; the
// calling thread, which takes whole stretches itself while it waits, then
// leaves the rest of its stretch to run in their turn. One, two and eight
// workers give the figures of the run without threads, byte for byte, in
// every group, with the pools split every few pools or in runs.
TEST(PoolWorkers, PoolsTheSumsCannotTakeGiveTheOneThreadBits)
{
    const struct {
        const char *name;
        int every, run; /* from pool 64 on, a run of this many such pools after every every-th pool */
    } rows[] = {
        {"one after every fifth pool", 5, 1},
        {"runs of three after every eleventh pool", 11, 3},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto extra = [&](int i) {
            threadtest::ExtraLines more;
            if (i < 64 || i % row.every != 0) return more;
            for (int k = 0; k < row.run; k++) {
                char line[160];
                const int rem = 97 + (i * 29 + k * 61) % 263;
                std::snprintf(line, sizeof line, "M P%05d%d FNMA 00 %.3f 1.0 %d 0.5 0.5 360 %d 360 PCT 100 50 GROUP 1\n",
                              i, k, 5.8125 + 0.0625 * (i % 3), 38713 + 173 * i + 59 * k, rem);
                more.lines += line;
                more.balance += 38713.0 + 173.0 * i + 59.0 * k;
            }
            return more;
        };
        PoolsDeal deal(600, extra, "POOLPCT", "GENERATED POOLS WITH SHARES OF INTEREST", " GROUP 1");
        std::string base;
        {
            Loaded d(deal, 0);
            ASSERT_NE(d.h, nullptr) << d.load_error();
            // The deal holds the pools of other shares it was written with.
            int shares = 0;
            for (const POOL_INFO *pip = d.h->qelm_cmop->cmo_mpip; pip; pip = pip->pi_nextp)
                shares += pip->pi_pct_princ == 100.0 && pip->pi_pct_int == 50.0 ? 1 : 0;
            EXPECT_EQ(shares, (599 / row.every - 63 / row.every) * row.run);
            base = all_groups_bytes(d);
        }
        threadtest::expect_bytes_at_workers(deal, {1, 2, 8}, base, all_groups_bytes);
    }
}

int follow_each_pool(QELM *, void *, int, int, int, int, void *, void *) { return 0; }

// The run adds the pools past the first 64 in sums of 64 pools each, which
// reach the groups at the end of each stretch; the host's progress hook,
// which sees the groups after each pool, has every pool added alone, one
// after another. The two orders give every sum the same amount up to
// rounding, and the same figures that are not sums: the performing
// balance (the group's balance as it stands), the paid-down and last
// periods. A fixture of pools of many terms and uneven balances under a
// moving speed, without threads; every entry of every group vector
// compared.
TEST(ChunkedOrder, SumsOfStretchesAgreeWithPoolByPoolWithinRounding)
{
    const auto extra = [](int i) {
        threadtest::ExtraLines more;
        if (i % 3 == 1) {
            char line[160];
            const int rem = 17 + (i * 37) % 331;
            std::snprintf(line, sizeof line, "M T%06d FNMA 00 %.3f 1.0 %d 0.5 0.5 360 %d 360 GROUP %d\n", i,
                          5.375 + 0.0625 * (i % 7), 61237 + 389 * i, rem, 1 + (i / 50) % 2);
            more.lines += line;
            more.balance += 61237.0 + 389.0 * i;
        }
        return more;
    };
    PoolsDeal deal(300, extra, "POOLORDER", "GENERATED POOLS OF TWO ORDERS", " GROUP 1");
    std::vector<double> cpr(kMonths + 1, 0.0);
    for (int t = 1; t <= kMonths; t++) cpr[t] = 3.1 + 0.029 * t - 0.00007 * t * t + 0.8 * std::sin(0.17 * t);
    struct Group {
        std::vector<std::vector<double>> v;
        std::vector<double> perf, bal;
        int paid_down, last;
    };
    const auto run = [&](bool hook) {
        Loaded d(deal, 0);
        EXPECT_NE(d.h, nullptr) << d.load_error();
        std::vector<Group> out;
        if (!d.h) return out;
        d.h->qelm_loan_progress_fcn = hook ? (void *)follow_each_pool : nullptr;
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, kMonths, cpr.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        d.h->qelm_loan_progress_fcn = nullptr;
        EXPECT_EQ(cm_cmoerrp(d.h->qelm_cmop)->cmoerr_errflag, 0) << d.message();
        CMO *c = d.h->qelm_cmop;
        for (int g = 0; g <= c->cmo_max_groupno; g++) {
            const GROUP *gp = c->cmo_vgroupp[g];
            if (!gp) continue;
            const MB &mb = gp->group_mb;
            Group r;
            const auto take = [&](const double *x) {
                return x ? std::vector<double>(x, x + kMonths + 2) : std::vector<double>();
            };
            for (const double *x : {mb.mb_vprincipal, mb.mb_vinterest, mb.mb_vcashflow, mb.mb_vbalance,
                                    mb.mb_vschedprincipal, mb.mb_vservfeeamt, gp->group_vnetint,
                                    gp->group_vnetint_alt, gp->group_vservcash, gp->group_vbondvals})
                r.v.push_back(take(x));
            r.perf = take(mb.mb_vperf_balance);
            r.bal = take(mb.mb_vbalance);
            r.paid_down = gp->group_paid_down_collatper;
            r.last = gp->group_last_per;
            out.push_back(r);
        }
        return out;
    };
    const std::vector<Group> stretches = run(false), alone = run(true);
    ASSERT_EQ(stretches.size(), alone.size());
    ASSERT_GE(stretches.size(), 3u); // group 0 and the two groups of pools
    size_t differ = 0;
    for (size_t g = 0; g < stretches.size(); g++) {
        SCOPED_TRACE("group " + std::to_string(g));
        const Group &a = stretches[g], &b = alone[g];
        EXPECT_EQ(a.paid_down, b.paid_down);
        EXPECT_EQ(a.last, b.last);
        ASSERT_EQ(a.v.size(), b.v.size());
        for (size_t k = 0; k < a.v.size(); k++) {
            ASSERT_EQ(a.v[k].size(), b.v[k].size()) << "vector " << k;
            for (size_t p = 0; p < a.v[k].size(); p++) {
                EXPECT_NEAR(a.v[k][p], b.v[k][p], 1e-9 * std::max(1.0, std::fabs(b.v[k][p])))
                    << "vector " << k << " period " << p;
                differ += a.v[k][p] != b.v[k][p] ? 1 : 0;
            }
        }
        // The performing balance is the group's balance of the same run.
        ASSERT_EQ(a.perf.size(), a.bal.size());
        for (size_t p = 0; p < a.perf.size() && p <= (size_t)a.last; p++)
            EXPECT_EQ(a.perf[p], a.bal[p]) << "period " << p;
    }
    // The fixture shows the other order: some sums differ in their last bits.
    EXPECT_GT(differ, 0u);
}

// A mega-pool asked for is not made for a deal of 2,000 pools that pool
// threads are configured to share: the request stays at 3 and the workers
// take the pools. With one pool fewer the run tries the mega-pool (the
// request leaves 3).
TEST(PoolWorkers, ManyPoolsForPoolThreadsAreNotMegaPooled)
{
    const struct {
        int pools;
        bool tried;
    } rows[] = {{kPools, false}, {kPools - 1, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.pools) + " pools");
        PoolsDeal deal(r.pools);
        Loaded d(deal, 2);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        CMO *c = d.h->qelm_cmop;
        ASSERT_NE(c->cmo_thread_ctrlp, nullptr);
        c->cmo_opt_mpip_state = 1;
        EXPECT_EQ(d.run(), 0) << d.message();
        EXPECT_EQ(c->cmo_opt_mpip_state != 3, r.tried);
        if (!r.tried) {
            EXPECT_EQ(c->cmo_thread_ctrlp->cmoth_poolscf_nworkers, 2);
        }
    }
}

// Below 2,000 pools automatic limits keep the run on the calling thread.
TEST(PoolWorkers, ASmallDealRunsOnTheCallingThreadUnlessAsked)
{
    PoolsDeal deal(300);
    std::string base;
    {
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        base = run_bytes(d);
    }
    for (int limit : {4, 10004}) {
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        Loaded d(deal, limit);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        EXPECT_TRUE(run_bytes(d) == base);
        EXPECT_EQ(d.h->qelm_cmop->cmo_thread_ctrlp->cmoth_poolscf_nworkers, limit == 4 ? 0 : 4);
    }
}

// The run's cash-flow adjustments reach the pools projected on workers
// through each thread's copy of the assumptions: further principal of
// 0.2 % of the balance, then 0.1 %, gives the figures of the run without
// threads, and figures other than those without the adjustment.
TEST(PoolWorkers, CashFlowAdjustmentsReachTheWorkers)
{
    PoolsDeal deal(300);
    double fractions[3] = {0.0, 0.002, 0.001};
    const auto adjusted = [&](Loaded &d) {
        CFADJ &adj = d.h->qelm_cfassum.cfa_v_cfadj[QELMCFADJ_ADDL_PRINC];
        adj.cfadj_nfrac = 2;
        adj.cfadj_vfrac = fractions;
        adj.cfadj_basis = 1;
        std::string bytes = run_bytes(d);
        adj = CFADJ{};
        return bytes;
    };
    std::string plain, base;
    {
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        plain = run_bytes(d);
        base = adjusted(d);
    }
    EXPECT_FALSE(base == plain);
    Loaded d(deal, 10004);
    ASSERT_NE(d.h, nullptr) << d.load_error();
    EXPECT_TRUE(adjusted(d) == base);
    EXPECT_EQ(d.h->qelm_cmop->cmo_thread_ctrlp->cmoth_poolscf_nworkers, 4);
}

// Pool 1,500 of 2,000 carries an alternative factor that is not a number:
// its projection raises. Every limit fails the run with the message of
// the run without threads, and the deal runs again once the pool is mended.
TEST(PoolWorkers, APoolWhoseProjectionRaisesFailsAsWithoutThreads)
{
    PoolsDeal deal(kPools);
    auto spoil = [](QELM *h, bool bad) {
        POOL_INFO *pip = h->qelm_cmop->cmo_mpip;
        for (int i = 1; i < 1500 && pip; i++) pip = pip->pi_nextp;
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
    std::string expected;
    {
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        spoil(d.h, true);
        EXPECT_NE(d.run(), 0);
        expected = d.message();
        EXPECT_NE(expected.find("Pool P001500 has an alternative factor that is not a number"), std::string::npos)
            << expected;
    }
    for (int limit : {4, 10001}) {
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        Loaded d(deal, limit);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        spoil(d.h, true);
        EXPECT_NE(d.run(), 0);
        EXPECT_EQ(d.message(), expected);
        EXPECT_EQ(d.h->qelm_cmop->cmo_thread_ctrlp->cmoth_threads, nullptr);
        spoil(d.h, false);
        EXPECT_EQ(d.run(), 0) << d.message();
    }
}

// What the host's callbacks of a payment-to-payment run saw: the order
// and arguments of every prepayment and pool cash-flow call (with the
// pool's figures of the period), and whether threaded mode was ever on.
// The calls are kept as their count and an FNV-1a hash of their bytes.
struct HostTrace {
    uint64_t hash = 14695981039346656037ull;
    int64_t n = 0;
    int thread_on = 0;
    void add(const void *p, size_t len)
    {
        for (size_t i = 0; i < len; i++) hash = (hash ^ static_cast<const unsigned char *>(p)[i]) * 1099511628211ull;
        n++;
    }
    void add_pool(void *pool)
    {
        const char *name = pool ? cm_pip_name(static_cast<POOL_INFO *>(pool)) : "";
        add(name, std::strlen(name) + 1);
    }
};
HostTrace *g_trace = nullptr;

double six_cpr_smm(QELM *h, void *pool, int n, int per, int month)
{
    const int args[3] = {n, per, month};
    g_trace->add_pool(pool);
    g_trace->add(args, sizeof args);
    g_trace->thread_on = std::max(g_trace->thread_on, cm_thread_on(h->qelm_cmop));
    return 1.0 - std::pow(0.94, 1.0 / 12.0);
}

int pool_flows(QELM *h, void *pool, int n, double *vprinc, double *vint, double *, double *vbal, int per)
{
    const double row[3] = {vprinc[per], vint[per], vbal[per]};
    const int args[2] = {n, per};
    g_trace->add_pool(pool);
    g_trace->add(args, sizeof args);
    g_trace->add(row, sizeof row);
    g_trace->thread_on = std::max(g_trace->thread_on, cm_thread_on(h->qelm_cmop));
    return 0;
}

// A payment-to-payment run, month by month, with the host's prepayment
// and pool callbacks; the run's figures as run_bytes keeps them. The
// mode is left afterwards.
std::string p2p_bytes(Loaded &d, HostTrace &trace)
{
    g_trace = &trace;
    QELM *h = d.h;
    CMO *c = h->qelm_cmop;
    qelm_get_collat_cf(h, pool_flows, nullptr);
    qelm_set_pmt_to_pmt_mode(h, 0, six_cpr_smm, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.message();
    if (c->cmo_thread_ctrlp) {
        EXPECT_EQ(cm_thread_turn_off_thread(c), 1);
    }
    std::vector<double> prin(c->cmo_ntranches + 1), intr(prin), cf(prin), bal(prin);
    int rc = 0;
    for (int m = 1; m <= 1000 && !rc; m++) {
        rc = qelm_pay_1period(h, m, prin.data(), intr.data(), cf.data(), bal.data());
        if (cm_cmoerrp(c)->cmoerr_errflag) {
            ADD_FAILURE() << "month " << m << ": " << d.message();
            break;
        }
        const double row[2] = {prin[1], bal[2]};
        trace.add(row, sizeof row);
    }
    EXPECT_EQ(rc, 1);
    std::string out = threadtest::run_figure_bytes(c, kMonths);
    qelm_set_pmt_to_pmt_mode(h, 0, nullptr, nullptr, QELMCFS_NOWHERE, nullptr);
    qelm_get_collat_cf(h, nullptr, nullptr);
    g_trace = nullptr;
    return out;
}

// The host's own prepayment callback keeps a payment-to-payment run on the
// calling thread: at every limit of the table over thread limits (1, 2, 4
// and 8 on 2,000 pools with automatic limits, one worker by hand), figures
// and the order of the host's calls are those of the run without threads,
// also after a time-series run on the workers; leaving the mode gives the
// time-series run its workers back, and a cash-flow run converted to the
// mode gives the figures without threads on them.
TEST(PoolWorkers, PaymentToPaymentRunsStayOnTheCallingThread)
{
    PoolsDeal deal(kPools);
    std::string base, ts_base, conv_base;
    HostTrace base_trace;
    {
        Loaded d(deal, 0);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        base = p2p_bytes(d, base_trace);
        ts_base = run_bytes(d);
        d.h->qelm_cashflows_force_conv2pmt = 1;
        conv_base = run_bytes(d);
        d.h->qelm_cashflows_force_conv2pmt = 0;
    }
    ASSERT_GT(base_trace.n, 2 * kPools);
    // limit, workers a time-series run starts (as in the table above).
    const struct {
        int limit, workers;
    } rows[] = {{1, 0}, {2, 2}, {4, 4}, {8, 8}, {10001, 1}};
    for (const auto &row : rows) {
        const int limit = row.limit, workers = row.workers;
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        Loaded d(deal, limit);
        ASSERT_NE(d.h, nullptr) << d.load_error();
        CMO *c = d.h->qelm_cmop;
        CMOTH_CTRL *ctrl = c->cmo_thread_ctrlp;
        ASSERT_NE(ctrl, nullptr);
        const int off = workers ? 0 : 1; // one thread with automatic limits
        EXPECT_EQ(cm_thread_turn_off_thread(c), off);
        run_bytes(d);
        EXPECT_EQ(ctrl->cmoth_poolscf_nworkers, workers);
        HostTrace trace;
        EXPECT_TRUE(p2p_bytes(d, trace) == base);
        EXPECT_EQ(trace.n, base_trace.n);
        EXPECT_EQ(trace.hash, base_trace.hash);
        EXPECT_EQ(trace.thread_on, 0);
        EXPECT_EQ(ctrl->cmoth_poolscf_nworkers, 0);
        EXPECT_EQ(ctrl->cmoth_poolscf_nworker_pools, 0);
        EXPECT_EQ(ctrl->cmoth_threads, nullptr);
        // Out of the mode the time-series run has its workers again.
        EXPECT_EQ(cm_thread_turn_off_thread(c), off);
        EXPECT_TRUE(run_bytes(d) == ts_base);
        EXPECT_EQ(ctrl->cmoth_poolscf_nworkers, workers);
        EXPECT_EQ(ctrl->cmoth_poolscf_nworker_pools, workers ? kPools : 0);
        // A run converted to the mode, whose speeds the engine converts,
        // stays on the calling thread under automatic limits, with the
        // aggregate unions the host's run left on the deal, to the figures
        // without threads (the limits by hand, which send it to the
        // workers, are in cmothread_poolscf_pmt_test.cpp).
        if (limit != 8) continue;
        d.h->qelm_cashflows_force_conv2pmt = 1;
        EXPECT_TRUE(run_bytes(d) == conv_base);
        EXPECT_EQ(c->cmo_pmt_to_pmt_prepay_fcn != nullptr, true);
        EXPECT_EQ(cm_thread_turn_off_thread(c), 1);
        EXPECT_EQ(ctrl->cmoth_poolscf_nworkers, 0);
        EXPECT_EQ(ctrl->cmoth_poolscf_nworker_pools, 0);
        EXPECT_EQ(ctrl->cmoth_pmt2pmt_runp, nullptr);
        d.h->qelm_cashflows_force_conv2pmt = 0;
    }
}

} // namespace
