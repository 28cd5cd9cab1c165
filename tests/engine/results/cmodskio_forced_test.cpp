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

} // namespace
