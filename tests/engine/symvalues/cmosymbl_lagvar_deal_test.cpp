// LAGVAR and LAGVAR_ACCUM read before the first period of a run, on a deal
// opened from its files (tests/data/lagvarupd/): the COLLAT SUM #var #PB
// holds what the deal files give it, 9,876,543.20 in the base file and
// 9,365,432.10 in the June 2020 update (both written in the fixture's
// files, so the expected values are read off them by hand). Positioned at
// its settlement, before the run's first period, the deal answers the
// stored value, at issue (deal period 0) and from the update month (deal
// period 5, the run starting at period 6) alike.
#include <gtest/gtest.h>

#include <string>

#include "engine/clock/cmoclock.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval_int.h"
#include "support/deal_expr.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

TEST(VarFunctions, LaggedCollateralVarBeforeTheFirstPeriodIsItsStoredValue)
{
    const struct {
        int mode;
        long settle;
        double stored;
    } rows[] = {{0, 20200130, 9876543.20}, {1, 20200630, 9365432.10}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        testsupport::FixtureDeal d("lagvarupd", "TEST1", row.mode, row.settle);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        cm_date0(d.c);
        ASSERT_LT(d.c->cmo_curper, d.c->cmo_first_curper);
        for (const char *text : {"LAGVAR(#PB, 1)", "LAGVAR(#PB, 0)", "LAGVAR_ACCUM(#PB, 3)"}) {
            SCOPED_TRACE(text);
            std::string err;
            const double v = testsupport::eval_deal_expr(d, text, &err);
            ASSERT_EQ(err, "");
            EXPECT_EQ(v, row.stored);
        }
    }
}

} // namespace
