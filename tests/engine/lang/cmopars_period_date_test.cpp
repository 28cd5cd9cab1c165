// The date of a deal period that evaluations forced to another period use
// (the deal's first pay date moved by period - 1 months, on the period's pay
// day when the deal's clock has pay-day rules): PV_POOL's reinvestment
// dates, the schedule spread of PV_CLASS, a Treasury rate of another period
// and formulas evaluated as of another period. The deal of
// tests/data/paydates/ gives its first seven pay dates explicitly (two move
// off a Saturday, one off Memorial Day); the dates expected are those of
// its CDI, then the 25th, the first pay date's day (by hand).
#include <gtest/gtest.h>

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"

namespace {

TEST(PeriodDates, ForcedPeriodsTakeTheClocksPayDay)
{
    testsupport::FixtureDeal d("paydates", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const long want[] = {20200225, 20200325, 20200427, 20200526, 20200625, 20200727, 20200825, 20200925, 20201025};
    for (int p = 1; p <= 9; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(cm_period_curdate(d.c, p), want[p - 1]);
    }
}

} // namespace
