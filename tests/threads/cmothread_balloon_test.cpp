// Balloon pools on pool workers: a deal of 300 generated level-pay pools
// with, from the 65th on, pools whose balloons fall at many periods of the
// run (written at test time into a scratch directory). The calculator
// classes the part of each balloon payment its pool's balloon schedule
// names as balloon principal (SCHED_AMORT all of it, SCHED_REMAIN and
// SCHED_BOTH the prepaid part, SCHED_ZERO the scheduled part too,
// SCHED_ALL none); the pool's block keeps that amount and the groups take
// it out of their scheduled principal.
// The figures of every group, the balloon-classed principal and the
// scheduled principal among them, are those of the run without threads,
// byte for byte, for a cash-flow run under a moving speed at one, two and
// eight workers, and for a run converted to payment to payment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "threads_fixture.h"

namespace {

constexpr int kMonths = 360;

using threadtest::Loaded;
using threadtest::PoolsDeal;

// Before every seventh pool from the 65th on, a pool of group 1 with a
// balloon: uneven balances and coupons, ages 40 to 112 months, balloons
// falling 5 to 112 months into the run, the balloon schedules in turn.
const char *const kSchedules[] = {"SCHED_AMORT", "SCHED_REMAIN", "SCHED_BOTH", "SCHED_ZERO", "SCHED_ALL"};

threadtest::ExtraLines balloon_pool(int i)
{
    threadtest::ExtraLines more;
    if (i < 64 || i % 7 != 0) return more;
    char line[160];
    const int rem = 248 + (i * 13) % 73;
    const int age = 360 - rem;
    const int balloon = age + 5 + (i * 31) % 108;
    std::snprintf(line, sizeof line, "M B%06d FNMA 00 %.3f 1.0 %d 0.5 0.5 %d %d 360 BALLOON %s %d GROUP 1\n", i,
                  5.4375 + 0.0625 * (i % 5), 83917 + 617 * i, rem, rem, kSchedules[i % 5], balloon);
    more.lines += line;
    more.balance += 83917.0 + 617.0 * i;
    return more;
}

// A CPR that climbs and falls over the months.
std::vector<double> moving_cpr()
{
    std::vector<double> cpr(kMonths + 1, 0.0);
    for (int t = 1; t <= kMonths; t++) cpr[t] = 3.1 + 0.029 * t - 0.00008 * t * t + 0.7 * std::sin(0.17 * t);
    return cpr;
}

// The run's figures as raw bytes: the first group's and both tranches'
// (threadtest::run_figure_bytes), and every group's principal, scheduled
// and balloon-classed principal, interest and balance.
std::string figures(CMO *c)
{
    std::string out = threadtest::run_figure_bytes(c, kMonths);
    for (int g = 0; g <= c->cmo_max_groupno; g++) {
        const GROUP *gp = c->cmo_vgroupp[g];
        if (!gp) continue;
        const MB &mb = gp->group_mb;
        for (const double *x : {mb.mb_vprincipal, mb.mb_vschedprincipal, mb.mb_vballoonext, mb.mb_vinterest,
                                mb.mb_vbalance, gp->group_vnetint})
            if (x) out.append(reinterpret_cast<const char *>(x), (kMonths + 2) * sizeof(double));
    }
    return out;
}

// The run periods in which the balloons of balloon_pool fall (its balloon
// age less the pool's age) with a part classed as balloon: every schedule
// but SCHED_ALL, which keeps the whole payment scheduled.
std::set<int> balloon_periods_written()
{
    std::set<int> out;
    for (int i = 64; i < 300; i++)
        if (i % 7 == 0 && i % 5 != 4) out.insert(5 + (i * 31) % 108);
    return out;
}

// The periods in which group 1 holds balloon-classed principal.
std::set<int> balloon_periods(CMO *c)
{
    std::set<int> out;
    const GROUP *gp = c->cmo_vgroupp[1];
    if (!gp || !gp->group_mb.mb_vballoonext) return out;
    for (int t = 0; t <= kMonths; t++)
        if (gp->group_mb.mb_vballoonext[t] != 0.0) out.insert(t);
    return out;
}

struct Case {
    const char *name;
    bool pmt_to_pmt;
};

std::string run_case(Loaded &d, const Case &k)
{
    const std::vector<double> cpr = moving_cpr();
    d.h->qelm_cashflows_force_conv2pmt = k.pmt_to_pmt ? 1 : 0;
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, kMonths, const_cast<double *>(cpr.data()), nullptr, nullptr,
                   QELMCFS_MEMSTORE, nullptr);
    d.h->qelm_cashflows_force_conv2pmt = 0;
    EXPECT_EQ(cm_cmoerrp(d.h->qelm_cmop)->cmoerr_errflag, 0) << d.message();
    return figures(d.h->qelm_cmop);
}

TEST(PoolWorkers, BalloonPoolsGiveTheOneThreadBitsInEveryGroup)
{
    PoolsDeal deal(300, balloon_pool, "POOLBALLOON", "GENERATED POOLS WITH BALLOONS", " GROUP 1");
    const Case cases[] = {{"cash-flow run", false}, {"converted to payment to payment", true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::string base;
        {
            Loaded d(deal, 0);
            ASSERT_NE(d.h, nullptr) << d.load_error();
            base = run_case(d, k);
            // Every balloon reaches the group as balloon-classed principal in
            // the period it falls, and no other period holds any.
            EXPECT_EQ(balloon_periods(d.h->qelm_cmop), balloon_periods_written());
        }
        threadtest::expect_bytes_at_workers(deal, {1, 2, 8}, base, [&](Loaded &d) { return run_case(d, k); });
    }
}

} // namespace
