// Pools amortising on a deal schedule: the schedule is aligned with the
// deal once, before the run, and the block only reads it; the deal of
// tests/data/schedpool/, whose pool pays a SCHEDULE of principal amounts,
// against the figures of its expected_figures.py. And a loan amortising on
// the schedule that follows its own line (tests/data/amortsched/).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmoutil.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"
#include "sys/commutil_mem.h"

namespace {

// A deal schedule of the test's, its lists from the deal's allocator (the
// alignment replaces them), put in as the deal's schedule 1 and taken out
// again before the deal goes.
struct TestSchedule {
    CMO *c;
    SCHED s{};
    SCHED *saved_list;
    int saved_n;
    SCHED **saved_vect;
    TestSchedule(CMO *cmop, const std::vector<long> &dates, const std::vector<double> &vals)
        : c(cmop), saved_list(cmop->cmo_vsched), saved_n(cmop->cmo_nschedules), saved_vect(cmop->cmo_vschedules)
    {
        const int n = (int)dates.size();
        s.sched_no = 1;
        s.sched_nvals = n;
        s.sched_vdates = (long *)norvasys_sizemalloc_exact(n * (int64_t)sizeof(long), &c->cmo_sys, nullptr);
        s.sched_vvals = (double *)norvasys_sizemalloc_exact(n * (int64_t)sizeof(double), &c->cmo_sys, nullptr);
        for (int i = 0; i < n; i++) s.sched_vdates[i] = dates[i], s.sched_vvals[i] = vals[i];
        c->cmo_vsched = &s;
        c->cmo_nschedules = 1;
        c->cmo_vschedules = nullptr;
    }
    ~TestSchedule()
    {
        norvasys_free(s.sched_vdates, s.sched_nvals * (int64_t)sizeof(long), &c->cmo_sys, nullptr);
        norvasys_free(s.sched_vvals, s.sched_nvals * (int64_t)sizeof(double), &c->cmo_sys, nullptr);
        c->cmo_vsched = saved_list;
        c->cmo_nschedules = saved_n;
        c->cmo_vschedules = saved_vect;
    }
};

// The thin deal at issue at 0 % and 6 % CPR with its pool on the deal's
// schedule 1 ("AMORT SCHEDULE 1" in tests/data/schedpool/): A and B
// together carry the pool's flows, which pay the schedule's amounts
// (scaled by the share not prepaid), prepay on the balance after them and
// pay off at the schedule's last date; nothing after. A second run finds
// the schedule aligned and gives the same flows.
TEST(DealSchedulePool, FlowsAgainstTheIndependentFigures)
{
    struct Case {
        const char *file;
        double cpr;
    } cases[] = {{"figures_cpr0.txt", 0.0}, {"figures_cpr6.txt", 6.0}};
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.file);
        const testsupport::Figures fig = testsupport::read_figures(cs.file, "schedpool");
        ASSERT_EQ(fig.tr.count("A"), 1u);
        const testsupport::Expected &e = fig.tr.at("A");
        ASSERT_EQ(e.principal.size(), 12u);
        testsupport::FixtureDeal d("schedpool", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        const POOL_INFO *pip = d.c->cmo_mpip;
        ASSERT_NE(pip, nullptr);
        ASSERT_EQ(pip->pi_amort_type, AMORT_SCHEDULE);
        ASSERT_EQ(pip->pi_noamort_mos, -1);
        for (int run = 1; run <= 2; run++) {
            SCOPED_TRACE(run);
            ASSERT_EQ(d.run_cpr(cs.cpr), 0) << d.msg();
            for (size_t k = 0; k < 14; k++) {
                SCOPED_TRACE("run period " + std::to_string(k + 1));
                double got[3] = {0, 0, 0};
                for (int t = 1; t <= 2; t++) {
                    cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + (int)k, 0, 1.0);
                    got[0] += d.c->cmo_dskiot[0], got[1] += d.c->cmo_dskiot[1], got[2] += d.c->cmo_dskiot[3];
                }
                EXPECT_NEAR(got[0], k < 12 ? e.principal[k] : 0.0, 0.01);
                EXPECT_NEAR(got[1], k < 12 ? e.interest[k] : 0.0, 0.01);
                EXPECT_NEAR(got[2], k < 12 ? e.balance[k] : 0.0, 0.01);
                if (testing::Test::HasFailure()) break;
            }
            if (testing::Test::HasFailure()) break;
        }
    }
}

// A schedule whose first date lies 5 months after the issue date grows by
// 5 leading zero amounts on dates one month apart (so that it starts in
// the issue month), once; the block reads it from its own first period.
TEST(DealSchedulePool, AlignmentAndTheBlocksView)
{
    testsupport::FixtureDeal d("thin", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    ASSERT_EQ(c->cmo_issue_date, 20200101);
    const std::vector<double> vals = {10.0, 20.0, 30.0};
    TestSchedule sched(c, {20200625, 20200725, 20200825}, vals);
    SCHED *sp = &sched.s;
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(run_trapped(c, [&] { cm_align_deal_amort_sched(c, sp); }), 0) << d.msg();
        ASSERT_EQ(sp->sched_nvals, 8);
        const long want_dates[8] = {20200125, 20200225, 20200325, 20200425, 20200525, 20200625, 20200725, 20200825};
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(sp->sched_vdates[i], want_dates[i]) << i;
            EXPECT_DOUBLE_EQ(sp->sched_vvals[i], i < 5 ? 0.0 : vals[i - 5]) << i;
        }
    }

    MB *mbp = nullptr;
    ASSERT_EQ(run_trapped(c, [&] { mbp = cmo_temp_mb_alloc(c); }), 0) << d.msg();
    const struct Row {
        const char *what;
        int age, offset;
        std::vector<double> want; // the calculator's view from period 1, the last amount excluded
    } rows[] = {
        // g = 5: periods 1 to 4 pay nothing, 5 and 6 the first two amounts.
        {"new loan, offset 0", 0, 0, {0, 0, 0, 0, 10, 20}},
        // g = 4 and age 2: the view starts 2 ages in.
        {"two months old, offset -1", 2, -1, {0, 10, 20}},
        // Everything passed: no schedule.
        {"schedule passed", 20, 0, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        mbp->mb_wala = (int16_t)r.age;
        ASSERT_EQ(run_trapped(c, [&] { cm_mb_amort_sched_from_sap(c, mbp, sp, r.offset); }), 0) << d.msg();
        ASSERT_EQ(mbp->mb_n_amort_sched, (int)r.want.size() + (r.want.empty() ? 0 : 1));
        for (size_t p = 1; p <= r.want.size(); p++) EXPECT_DOUBLE_EQ(mbp->mb_vamort_sched[p], r.want[p - 1]) << p;
        if (r.want.empty()) {
            EXPECT_EQ(mbp->mb_vamort_sched, nullptr);
        }
    }
    cmo_mb_free(c, mbp, 0);
}

} // namespace

// The thin deal at issue at 0 % and 6 % CPR with its pool written "AMORT
// SCHEDULE;" and followed by seven principal amounts by loan age
// (tests/data/amortsched/): the block amortises on the record's
// schedule, A and B together carry the pool's
// flows, which pay the amounts (scaled by the share not prepaid), prepay on
// the balance after them and pay off with the last row although the loan's
// term runs on; a second run gives the same flows.
TEST(LoanSchedulePool, FlowsAgainstTheIndependentFigures)
{
    const struct Case {
        const char *file;
        double cpr;
    } cases[] = {{"figures_cpr0.txt", 0.0}, {"figures_cpr6.txt", 6.0}};
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.file);
        const testsupport::Figures fig = testsupport::read_figures(cs.file, "amortsched");
        ASSERT_EQ(fig.tr.count("A"), 1u);
        const testsupport::Expected &e = fig.tr.at("A");
        ASSERT_EQ(e.principal.size(), 7u);
        testsupport::FixtureDeal d("amortsched", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        const POOL_INFO *pip = d.c->cmo_mpip;
        ASSERT_NE(pip, nullptr);
        ASSERT_NE(pip->pi_servp, nullptr);
        EXPECT_NE(pip->pi_servp->cmpiserv_flags & PISERV_SCHED_FOLLOWS, 0);
        EXPECT_EQ(pip->pi_servp->cmpiserv_amort_sched_n, 7);
        for (int run = 1; run <= 2; run++) {
            SCOPED_TRACE(run);
            ASSERT_EQ(d.run_cpr(cs.cpr), 0) << d.msg();
            for (size_t k = 0; k < 10; k++) {
                SCOPED_TRACE("run period " + std::to_string(k + 1));
                double got[3] = {0, 0, 0};
                for (int t = 1; t <= 2; t++) {
                    cm_read_tranche_extended(d.c, t, d.c->cmo_first_curper + (int)k, 0, 1.0);
                    got[0] += d.c->cmo_dskiot[0], got[1] += d.c->cmo_dskiot[1], got[2] += d.c->cmo_dskiot[3];
                }
                EXPECT_NEAR(got[0], k < 7 ? e.principal[k] : 0.0, 0.01);
                EXPECT_NEAR(got[1], k < 7 ? e.interest[k] : 0.0, 0.01);
                EXPECT_NEAR(got[2], k < 7 ? e.balance[k] : 0.0, 0.01);
                if (testing::Test::HasFailure()) break;
            }
            if (testing::Test::HasFailure()) break;
        }
    }
}
