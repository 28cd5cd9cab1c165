// Effective collars by flat average lives on the thin deal
// (tests/data/thin/), CPR from the update month, against
// tests/data/thin/collars_figures.py (its "collars" lines). A tolerance of
// 100 years keeps both tranches flat everywhere: one open spot from 0 with
// no upper end. At 0.1 years only A goes flat, from 26.05 % CPR to the
// bisection's 41.0380859375 %; at 0.02 neither does.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_analytics.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "support/fixture_run.h"

namespace {

constexpr double kNone = 9999999.0;

struct Thin : testsupport::FixtureDeal {
    Thin() : FixtureDeal("thin") {}
};

TEST(DealEffectiveCollars, FlatAverageLivesOfTheThinDeal)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const int a = qelm_tranchenum(d.h, "A"), b = qelm_tranchenum(d.h, "B");
    struct Case {
        double tol;
        double a_low, a_high, b_low, b_high;
    } cases[] = {
        {100.0, 0.0, kNone, 0.0, kNone},
        {0.1, 26.05, 41.0380859375, kNone, kNone},
        {0.02, kNone, kNone, kNone, kNone},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE("tolerance " + std::to_string(cs.tol));
        double lo[3] = {-1, -1, -1}, hi[3] = {-1, -1, -1};
        EXPECT_EQ(qelm_deal_effective_collars(d.h, COLLARS_BY_FLAT_WAL, QELMSPDT_CPR, 0, cs.tol, QELMCFS_MEMSTORE,
                                              nullptr, lo, hi),
                  0);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        EXPECT_NEAR(lo[a], cs.a_low, 1e-9);
        EXPECT_NEAR(hi[a], cs.a_high, 1e-9);
        EXPECT_NEAR(lo[b], cs.b_low, 1e-9);
        EXPECT_NEAR(hi[b], cs.b_high, 1e-9);
    }
}

// The host's part of the flat-average-life search, against the "limit"
// and "host" lines of tests/data/thin/collars_figures.py (tolerance 0.1):
// a highest speed of 60 for open bands moves A's bisection (41.0371 where
// 80 gives 41.0381); a host speed callback giving 2.5 % CPR in period 1 and
// 40 % after, with the trial speed from period 13 on, moves both bands.
double g_host_path[] = {0.0, 2.5, 40.0};
void host_path(QELM *q, void *, int, int, int, double *)
{
    q->qelm_cfassum.cfa_speed_type = QELMSPDT_CPR;
    q->qelm_cfassum.cfa_n_speeds = 2;
    q->qelm_cfassum.cfa_vspeeds = g_host_path;
}

TEST(DealEffectiveCollars, TheHostsHighestSpeedAndTrialPeriod)
{
    struct Case {
        const char *what;
        double max_speed;
        bool host;
        double a_low, a_high, b_low, b_high;
    } cases[] = {
        {"highest speed 60", 60.0, false, 26.05, 41.037109375, kNone, kNone},
        {"host path, trial from period 13", 0.0, true, 8.05, 41.0380859375, 38.05, 40.15},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        Thin d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        const int a = qelm_tranchenum(d.h, "A"), b = qelm_tranchenum(d.h, "B");
        d.h->qelm_collars_max_speed = cs.max_speed;
        QELM_COLLARS_BLOCK host{0, 13, host_path};
        double lo[3] = {-1, -1, -1}, hi[3] = {-1, -1, -1};
        EXPECT_EQ(qelm_deal_effective_collars(d.h, COLLARS_BY_FLAT_WAL, QELMSPDT_CPR, 0, 0.1, QELMCFS_MEMSTORE,
                                              cs.host ? &host : nullptr, lo, hi),
                  0);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        EXPECT_NEAR(lo[a], cs.a_low, 1e-9);
        EXPECT_NEAR(hi[a], cs.a_high, 1e-9);
        EXPECT_NEAR(lo[b], cs.b_low, 1e-9);
        EXPECT_NEAR(hi[b], cs.b_high, 1e-9);
        EXPECT_EQ(d.c->cmo_collars_runp, nullptr);
    }
}

TEST(DealEffectiveCollars, Refusals)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    double lo[3], hi[3];
    struct Case {
        int method, type, selector;
        const char *msg;
    } cases[] = {
        {2, QELMSPDT_CPR, QELMCFS_MEMSTORE,
         "QELM_DEAL_EFFECTIVE_COLLARS: supports only COLLARS_BY_FLAT_WAL or COLLARS_USING_PRECALC as calc method"},
        {COLLARS_BY_FLAT_WAL, QELMSPDT_CPR, 1,
         "QELM_DEAL_EFFECTIVE_COLLARS: currently need QELMCFS_MEMSTORE to calc for all tranches"},
        {COLLARS_BY_FLAT_WAL, 50, QELMCFS_MEMSTORE, "QELM_DEAL_EFFECTIVE_COLLARS: bad speed units"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.msg);
        EXPECT_EQ(qelm_deal_effective_collars(d.h, cs.method, cs.type, 0, 0, cs.selector, nullptr, lo, hi), 0);
        EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 1);
        EXPECT_EQ(d.msg().find(cs.msg), 0u) << d.msg();
    }
}

// The collars a deal's COLLARS records store: PSA collars for PSA; the
// alternative collars of a tranche whose alternative unit is the one asked
// for, 8888888.0 for a tranche with another unit; the call answers the last
// tranche's alternative unit when it is not the one asked for.
TEST(DealEffectiveCollars, StoredCollars)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const int a = qelm_tranchenum(d.h, "A"), b = qelm_tranchenum(d.h, "B");
    TRANCHE *ta = d.c->cmo_vtranches[a], *tb = d.c->cmo_vtranches[b];
    ta->t_collar_lo = 100, ta->t_collar_hi = 300;
    tb->t_collar_lo = 150, tb->t_collar_hi = 250;
    ta->t_alt_collar_units = QELMSPDT_CPR, ta->t_alt_collar_lo = 6, ta->t_alt_collar_hi = 18;
    tb->t_alt_collar_units = QELMSPDT_PSA, tb->t_alt_collar_lo = tb->t_alt_collar_hi = 8888888.0;
    struct Case {
        int type, ret;
        double a_low, a_high, b_low, b_high;
    } cases[] = {
        {QELMSPDT_PSA, 0, 100, 300, 150, 250},
        {QELMSPDT_CPR, QELMSPDT_PSA, 6, 18, 8888888.0, 8888888.0},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.type);
        double lo[3] = {-1, -1, -1}, hi[3] = {-1, -1, -1};
        EXPECT_EQ(qelm_deal_effective_collars(d.h, COLLARS_USING_PRECALC, cs.type, 0, 0, QELMCFS_MEMSTORE, nullptr, lo,
                                              hi),
                  cs.ret);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        EXPECT_EQ(lo[a], cs.a_low);
        EXPECT_EQ(hi[a], cs.a_high);
        EXPECT_EQ(lo[b], cs.b_low);
        EXPECT_EQ(hi[b], cs.b_high);
        EXPECT_EQ(lo[0], -1.0); // no residual tranche
    }
    // B's alternative unit made CPR too: every tranche answers in CPR.
    tb->t_alt_collar_units = QELMSPDT_CPR, tb->t_alt_collar_lo = 4, tb->t_alt_collar_hi = 9;
    double lo[3], hi[3];
    EXPECT_EQ(qelm_deal_effective_collars(d.h, COLLARS_USING_PRECALC, QELMSPDT_CPR, 0, 0, QELMCFS_MEMSTORE, nullptr, lo,
                                          hi),
              0);
    EXPECT_EQ(lo[b], 4.0);
    EXPECT_EQ(hi[b], 9.0);
}

// The effective collars of the PAC tranche of tests/data/pac/ (a PAC A
// paid subject to an amortisation schedule, a support B, and A again after
// B), in CPR, against tests/data/pac/expected_figures.py (TEST1): the scan meets
// the schedule at 12 % CPR, the bisections on the grid of 0.09 % give
// 85 x 0.09 and 291 x 0.09.
TEST(EffectiveCollars, ScheduledTrancheOfThePacDeal)
{
    testsupport::FixtureDeal d("pac", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const int a = qelm_tranchenum(d.h, "A");
    double lo = -1, hi = -1;
    EXPECT_EQ(qelm_effective_collars(d.h, QELMSPDT_CPR, a, &lo, &hi), 0);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_NEAR(lo, 7.6499999999999995, 1e-12);
    EXPECT_NEAR(hi, 26.189999999999998, 1e-12);
    // The search leaves the deal as it found it: no list, the storage
    // mode back, the rules no longer watching the schedule.
    EXPECT_EQ(d.c->cmo_collars_nblks, 0);
    EXPECT_EQ(d.c->cmo_n_collar_blocks, 0);
    EXPECT_EQ(d.c->cmo_collars_sched_test, 0);
    EXPECT_EQ(d.c->cmo_vschedules[1]->sched_collars_tested, 0);
    // A second search on the same handle gives the same band.
    lo = hi = -1;
    EXPECT_EQ(qelm_effective_collars(d.h, QELMSPDT_CPR, a, &lo, &hi), 0);
    EXPECT_NEAR(lo, 7.6499999999999995, 1e-12);
    EXPECT_NEAR(hi, 26.189999999999998, 1e-12);
    // And an ordinary run afterwards (40 % CPR, far above the band) is not
    // cut short by a collar test: A's average life is that of a fresh run.
    testsupport::FixtureDeal fresh("pac", "TEST1", 0, 20200130);
    ASSERT_NE(fresh.h, nullptr) << fresh.open_msg();
    ASSERT_EQ(fresh.run_cpr(40.0), 0) << fresh.msg();
    ASSERT_EQ(qelm_stats(fresh.h, a, 0.0, QELMPY_YIELD, 5.5), 0);
    ASSERT_EQ(d.run_cpr(40.0), 0) << d.msg();
    ASSERT_EQ(qelm_stats(d.h, a, 0.0, QELMPY_YIELD, 5.5), 0);
    EXPECT_DOUBLE_EQ(d.h->qelmt_wal, fresh.h->qelmt_wal);
}

// TEST2 asks 70,000 of A in the first period, where the pool pays 9,955
// of principal at 0 % CPR: the run before the search misses the schedule
// in its first period, and there are no collars (expected_figures.py
// --deal TEST2).
TEST(EffectiveCollars, ScheduleMissedInTheFirstPeriod)
{
    testsupport::FixtureDeal d("pac", "TEST2", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    double lo = -1, hi = -1;
    EXPECT_EQ(qelm_effective_collars(d.h, QELMSPDT_CPR, qelm_tranchenum(d.h, "A"), &lo, &hi), 0);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(lo, kNone);
    EXPECT_EQ(hi, kNone);
    EXPECT_EQ(d.c->cmo_collars_nblks, 0);
}

// Tranches with nothing to test answer 1 with no collars; a bad tranche
// number and a speed type outside the search's table are errors (failure
// return 0, the message kept).
TEST(EffectiveCollars, NothingToTestAndRefusals)
{
    {
        testsupport::FixtureDeal d("pac", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        double lo = -1, hi = -1;
        EXPECT_EQ(qelm_effective_collars(d.h, QELMSPDT_CPR, qelm_tranchenum(d.h, "B"), &lo, &hi), 1);
        EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        EXPECT_EQ(lo, kNone);
        EXPECT_EQ(hi, kNone);
    }
    {
        Thin d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        double lo = -1, hi = -1;
        EXPECT_EQ(qelm_effective_collars(d.h, QELMSPDT_CPR, qelm_tranchenum(d.h, "A"), &lo, &hi), 1);
        EXPECT_EQ(lo, kNone);
        EXPECT_EQ(hi, kNone);
    }
    // Forward collars (a settlement before the deal's first period) run on
    // the host's own earlier run, at the speed type of that run.
    struct Case {
        const char *what;
        int type, trno; // trno 0: A
        bool forward, prior_cpr_run;
        const char *msg;
    } cases[] = {
        {"bad tranche", QELMSPDT_CPR, 99, false, false, "QELM_EFFECTIVE_COLLARS: tranche number(99) > ntranches(2) "},
        {"speed type outside the table", 17, 0, false, false, "COLLARS: Illegal prepayment type\n"},
        {"forward without a run", QELMSPDT_CPR, 0, true, false,
         "QELM_EFFECTIVE_COLLARS: for forward effective collars prerequisite is QELM_CASHFLOWS"},
        {"forward after a run in another unit", QELMSPDT_PSA, 0, true, true,
         "QELM_EFFECTIVE_COLLARS: for forward effective collars prerequisite is QELM_CASHFLOWS with the same "
         "speed_type"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        testsupport::FixtureDeal d("pac", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        if (cs.prior_cpr_run) {
            ASSERT_EQ(d.run_cpr(12.0), 0) << d.msg();
        }
        if (cs.forward) d.c->cmo_settle_curper = -1;
        double lo = -1, hi = -1;
        const int trno = cs.trno ? cs.trno : qelm_tranchenum(d.h, "A");
        EXPECT_EQ(qelm_effective_collars(d.h, cs.type, trno, &lo, &hi), 0);
        EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 1);
        EXPECT_EQ(d.msg().find(cs.msg), 0u) << d.msg();
        // The list of the refused search is gone with it.
        EXPECT_EQ(d.c->cmo_collars_nblks, 0);
        EXPECT_EQ(d.c->cmo_collars_sched_test, 0);
    }
}

} // namespace
