// Schedule dependency and schedule met on the thin deal with a dated
// schedule (tests/data/thinsched/: A paid subject to AMORT_SCHED "ASCHED",
// B sequential after it) and on the plain thin deal (no schedule).
//
// At 6 % CPR the independent script tests/data/thinsched/expected_figures.py
// pays A 60075.29 in period 5 (20200625, figures_cpr6.txt) where the
// schedule asks 80000 (the value of 20200825, the first schedule date on or
// after the pay date): the schedule is not met. With A's principal set to
// the schedule's value in every period the schedule is met; 25.0 off still
// is, 25.01 off is not.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_analytics.h"
#include "engine/accounting/cmocollars.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "support/fixture_run.h"
#include "sys/compdate.h"

namespace {

struct ThinSched : testsupport::FixtureDeal {
    ThinSched() : FixtureDeal("thinsched", "TEST1", 0, 20200130) {}
};
struct Thin : testsupport::FixtureDeal {
    Thin() : FixtureDeal("thin") {}
};

// ASCHED of the deal file: the value of the first schedule date on or
// after the pay date, 0 after the last.
double asched(long paydate)
{
    const long dates[] = {20200225, 20200525, 20200825, 20201125, 20210225, 20500125};
    const double vals[] = {30000, 30000, 80000, 10000, 45000, 1000000000};
    for (int i = 0; i < 6; i++)
        if (dates[i] >= paydate) return vals[i];
    return 0;
}

TEST(ScheduleMet, ThinDealWithASchedule)
{
    ThinSched d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const int a = qelm_tranchenum(d.h, "A"), b = qelm_tranchenum(d.h, "B");
    EXPECT_EQ(qelm_deal_has_no_sched_dependency(d.h), 0);
    {
        // A schedule named "SHIFT..." is no payment schedule, but A's block
        // is still paid subject to it.
        SCHED *sp = d.c->cmo_vschedules[1];
        ASSERT_NE(sp, nullptr);
        char keep[sizeof sp->sched_name];
        memcpy(keep, sp->sched_name, sizeof keep);
        snprintf(sp->sched_name, sizeof sp->sched_name, "SHIFTPCT");
        EXPECT_EQ(qelm_deal_has_no_sched_dependency(d.h), 0);
        memcpy(sp->sched_name, keep, sizeof keep);
    }
    EXPECT_EQ(qelm_schedule_dependecy(d.h, a), 0) << d.msg();
    EXPECT_EQ(qelm_schedule_dependecy(d.h, b), 1) << d.msg();
    EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    // Right after the run: statistics first.
    EXPECT_EQ(qelm_schedule_met(d.h, a), 0);
    EXPECT_EQ(d.msg().find("QELM_SCHEDULE_MET:  prerequisite is QELM_STAT"), 0u) << d.msg();
    cm_cmoerrp(d.c)->cmoerr_errflag = 0;
    ASSERT_EQ(qelm_stats(d.h, a, 0, QELMPY_YIELD, 5.5), 0) << d.msg();
    ASSERT_NEAR(d.h->qelmt_vprincipal[5], 60075.2854819917, 0.01);
    EXPECT_EQ(qelm_schedule_met(d.h, a), 1) << d.msg();
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(qelm_schedule_met(d.h, b), 0) << d.msg(); // no schedule governs B

    // A's principal put on the schedule, period by period (pay dates on the
    // 25th from 20200225).
    const int n = d.h->qelmt_matures;
    ASSERT_GT(n, 13);
    for (int k = 1; k <= n; k++) d.h->qelmt_vprincipal[k] = asched(addmo_yyyymmdd(20200225, k - 1));
    EXPECT_EQ(qelm_schedule_met(d.h, a), 2) << d.msg();
    struct Case {
        int period;
        double off;
        int met;
    } cases[] = {{5, 25.0, 2}, {5, -25.0, 2}, {5, 25.01, 1}, {13, -25.01, 1}, {1, 30.0, 1}};
    for (const Case &cs : cases) {
        SCOPED_TRACE("period " + std::to_string(cs.period) + " off " + std::to_string(cs.off));
        const double keep = d.h->qelmt_vprincipal[cs.period];
        d.h->qelmt_vprincipal[cs.period] += cs.off;
        EXPECT_EQ(qelm_schedule_met(d.h, a), cs.met) << d.msg();
        d.h->qelmt_vprincipal[cs.period] = keep;
    }
}

// tests/data/thinschedio/: the thinsched deal with an interest-only
// tranche AIO whose notional balance is A's. A is paid subject to ASCHED,
// so AIO's interest follows that schedule through its notional balance;
// B is paid sequentially after A and follows no schedule of its own.
TEST(ScheduleMet, ANotionalTrancheOnAScheduledOneDependsOnItsSchedule)
{
    testsupport::FixtureDeal d("thinschedio", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const struct {
        const char *name;
        int independent;
    } cases[] = {{"A", 0}, {"B", 1}, {"AIO", 0}};
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.name);
        const int t = qelm_tranchenum(d.h, cs.name);
        ASSERT_GT(t, 0) << d.msg();
        EXPECT_EQ(qelm_schedule_dependecy(d.h, t), cs.independent) << d.msg();
        EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    }
}

// Asked while a collars search holds its list (a host's callback during
// the search), the answer leaves the search's blocks, its tested tranche
// and its schedule marks as they were: before, the query freed the list and
// cleared the marks, and the search went on testing no schedule.
TEST(ScheduleMet, AQueryDuringACollarsSearchLeavesTheSearchsList)
{
    testsupport::FixtureDeal d("thinschedio", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const int a = qelm_tranchenum(d.h, "A"), b = qelm_tranchenum(d.h, "B");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_EQ(cmcollars_build_blklist(d.c, a, 0), 0); // as the search of A builds it
    const std::vector<int32_t> list(d.c->cmo_collars_blklist, d.c->cmo_collars_blklist + d.c->cmo_collars_nblks);
    std::vector<unsigned char> marks;
    for (int i = 0; i <= d.c->cmo_nschedules; i++)
        marks.push_back(d.c->cmo_vschedules[i] ? d.c->cmo_vschedules[i]->sched_collars_tested : 0);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(qelm_schedule_dependecy(d.h, b), 1) << d.msg();
    ASSERT_EQ(d.c->cmo_collars_nblks, (int32_t)list.size());
    EXPECT_EQ(std::vector<int32_t>(d.c->cmo_collars_blklist, d.c->cmo_collars_blklist + d.c->cmo_collars_nblks), list);
    EXPECT_EQ(d.c->cmo_collars_tranche, a);
    EXPECT_EQ(d.c->cmo_collars_sched_test, 1);
    for (int i = 0; i <= d.c->cmo_nschedules; i++)
        if (d.c->cmo_vschedules[i]) {
            EXPECT_EQ(d.c->cmo_vschedules[i]->sched_collars_tested, marks[i]) << i;
        }
    cmcollars_free_blklist(d.c);
}

// tests/data/thinshiftsched/: the thinsched deal whose one schedule is
// named "SHIFTSCHED". The name does not make it a payment schedule, but A
// is paid subject to it, so the deal depends on a schedule; the thin deal
// has neither schedules nor scheduled tranches.
TEST(ScheduleMet, ATrancheSubjectToAShiftNamedScheduleMakesTheDealDependOnIt)
{
    const struct {
        const char *folder;
        int mode;
        long settle;
        int none;
    } cases[] = {{"thinshiftsched", 0, 20200130, 0}, {"thin", 1, 20200630, 1}};
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.folder);
        testsupport::FixtureDeal d(cs.folder, "TEST1", cs.mode, cs.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        EXPECT_EQ(qelm_deal_has_no_sched_dependency(d.h), cs.none) << d.msg();
        EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    }
}

TEST(ScheduleMet, ThinDealWithoutSchedules)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    EXPECT_EQ(qelm_deal_has_no_sched_dependency(d.h), 1);
    EXPECT_EQ(qelm_schedule_dependecy(d.h, 1), 1) << d.msg();
    qelm_schedule_dependecy(d.h, 0);
    EXPECT_EQ(d.msg().find("QELM_SCHEDULE_DEPENDENCY:  cannot get tranche number 0;  deal has no residual"), 0u)
        << d.msg();
    qelm_schedule_dependecy(d.h, 3);
    EXPECT_EQ(d.msg().find("QELM_SCHEDULE_DEPENDENCY::  tranche number 3 > ntranches 2 "), 0u) << d.msg();
}

} // namespace
