// Pools amortising on a deal schedule: the schedule is aligned with the
// deal once, before the run, and the block only reads it; the thin deal
// whose pool pays a SCHEDULE of principal amounts (tests/data/schedpool/)
// against the figures of tests/data/schedpool/expected_figures.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/collatrun/cmopi_to_mbs.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmoutil.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"
#include "sys/commutil_mem.h"

namespace {

// The fixture deal run at issue at 0 % and 6 % CPR: A's flows are the
// pool's, which pays the schedule's amounts (scaled by the share not
// prepaid), prepays on the balance after them and pays off at the
// schedule's last date; nothing after.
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
        ASSERT_EQ(d.run_cpr(cs.cpr), 0) << d.msg();
        testsupport::expect_tranche_flows(d.c, 1, e.principal, e.interest, e.balance, 2);
        // A second run finds the schedule aligned and gives the same flows.
        ASSERT_EQ(d.run_cpr(cs.cpr), 0) << d.msg();
        testsupport::expect_tranche_flows(d.c, 1, e.principal, e.interest, e.balance, 2);
    }
}

// A schedule whose first date lies 5 months after the issue date grows by
// 5 leading zero amounts on dates one month apart (so that it starts in
// the issue month), once; the block reads it from its own first period:
// entry 1 is the amount of period 1 for a new loan at offset 0 (first
// amount 5 periods on), and a loan 2 months old skips two months.
TEST(DealSchedulePool, AlignmentAndTheBlocksView)
{
    testsupport::FixtureDeal d("schedpool", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    SCHED *sp = nullptr;
    ASSERT_EQ(run_trapped(c, [&] { sp = cmo_schedno_p(c, 1); }), 0) << d.msg();
    ASSERT_NE(sp, nullptr);
    // Rewrite the schedule to start 5 months after issue: 3 dated amounts.
    const int n0 = sp->sched_nvals;
    norvasys_free(sp->sched_vdates, (int64_t)n0 * (int64_t)sizeof(long), &c->cmo_sys, nullptr);
    norvasys_free(sp->sched_vvals, (int64_t)n0 * (int64_t)sizeof(double), &c->cmo_sys, nullptr);
    sp->sched_vdates = (long *)norvasys_sizemalloc_exact(3 * sizeof(long), &c->cmo_sys, nullptr);
    sp->sched_vvals = (double *)norvasys_sizemalloc_exact(3 * sizeof(double), &c->cmo_sys, nullptr);
    const long dates[3] = {20200625, 20200725, 20200825};
    const double vals[3] = {10.0, 20.0, 30.0};
    for (int i = 0; i < 3; i++) sp->sched_vdates[i] = dates[i], sp->sched_vvals[i] = vals[i];
    sp->sched_nvals = 3;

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
