// Result vectors a deal's own features force into the store and hand to the
// host although the host selected none: a block's INTPAY_WHEN formula
// forces DAYS_ACCRUED. The thinipw deal (tests/data/thinipw/) at issue:
// tranche A pays monthly on 30/360, so each run period after the first
// accrues 30 days (hand-worked: one 30/360 month); the thin deal has no
// such block and hands no DAYS_ACCRUED vector.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "support/fixture_run.h"

namespace {

constexpr int kDaysAccrued = 37; // the DAYS_ACCRUED result-vector code

TEST(ResultSelection, APayWhenFormulaForcesTheDaysAccrued)
{
    for (const char *fixture : {"thinipw", "thin"}) {
        SCOPED_TRACE(fixture);
        testsupport::FixtureDeal d(fixture, "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        ASSERT_EQ(qelm_stats(d.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        const double *v = d.h->qelmt_vresults[kDaysAccrued];
        if (std::string(fixture) == "thin") {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        for (int k = 2; k <= 12; k++) EXPECT_DOUBLE_EQ(v[d.c->cmo_first_curper + k - 1], 30.0) << "period " << k;
    }
}

// The collateral tranches made in form 2 (the host's option) bring the
// extended list with them. The thin deal at issue, 6 % CPR: tranche A takes
// all of the pool's scheduled principal, 9955.05 in period 1 and 9953.37 in
// period 2 (tests/data/thin/expected_figures.py --mode 0, figures_cpr6_mode0.txt);
// in the plain form 1 no SCHEDPRINCIPAL vector is handed out.
void collat_tranche_form2(QELMMISC *m) { m->qelmmisc_make_collat_tranche = 2; }

TEST(ResultSelection, CollateralTranchesOfForm2BringTheExtendedList)
{
    constexpr int kSchedPrincipal = 4;
    for (const bool form2 : {true, false}) {
        SCOPED_TRACE(form2 ? "form 2" : "form 1");
        testsupport::FixtureDeal d("thin", "TEST1", 0, 20200130, nullptr, nullptr,
                                   form2 ? collat_tranche_form2 : nullptr);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        const int a = qelm_tranchenum(d.h, "A");
        ASSERT_EQ(qelm_stats(d.h, a, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        const double *v = d.h->qelmt_vresults[kSchedPrincipal];
        if (!form2) {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        EXPECT_NEAR(v[d.c->cmo_first_curper], 9955.05, 0.005);
        EXPECT_NEAR(v[d.c->cmo_first_curper + 1], 9953.37, 0.005);
    }
}

} // namespace

namespace {

// A tranche whose block belongs to a class hands out its scheduled and
// unscheduled principal as the payment rules paid them. The thinalloc deal
// (tests/data/thinalloc/) at issue, 6 % CPR, collateral tranches in form 2:
// SENIOR is allocated 60 % of each type of the pool's principal and A, its
// one block, is paid its allocation. Pool period 1 (Q 10,000,000, 6 % over
// 360 months): payment 59,955.0525, scheduled P = 9,955.0525, prepaid
// Y = (Q - P) x SMM = 51,378.9294 (SMM 0.005143013); A takes 60 % of each,
// 5,973.0315 and 30,827.3576. Period 2 from Q 9,938,666.0180: P 9,953.3728,
// Y 51,063.4965; A 5,972.0237 and 30,638.0979.
TEST(ResultSelection, ABlockOfAClassHandsOutItsPrincipalByType)
{
    testsupport::FixtureDeal d("thinalloc", "TEST1", 0, 20200130, nullptr, nullptr, collat_tranche_form2);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const int a = qelm_tranchenum(d.h, "A");
    ASSERT_EQ(qelm_stats(d.h, a, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    const double *sched = d.h->qelmt_vresults[4], *prepaid = d.h->qelmt_vresults[5];
    ASSERT_NE(sched, nullptr);
    ASSERT_NE(prepaid, nullptr);
    const int p1 = d.c->cmo_first_curper;
    EXPECT_NEAR(sched[p1], 5973.0315, 0.001);
    EXPECT_NEAR(prepaid[p1], 30827.3576, 0.001);
    EXPECT_NEAR(sched[p1 + 1], 5972.0237, 0.001);
    EXPECT_NEAR(prepaid[p1 + 1], 30638.0979, 0.001);
}

} // namespace
