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
