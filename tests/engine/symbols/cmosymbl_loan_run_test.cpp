// LOAN() read while the pool is projected: the thin deal whose pool pays an
// additional payment by the formula
//   IF LOAN("PREVBAL") < 9400000 THEN 100 * LOAN("CPR") * LOAN("AGE") ELSE 0
// (tests/data/thinloan/), run at issue at 6% CPR, against the figures of
// tests/data/thinloan/expected_figures.py (figures_cpr6_mode0.txt). The
// formula reads the balance at the start of each period, the period's
// prepayment rate and the pool's age in the period, none of which static
// evaluation knows (it would read the pool's own balance, 0 and 0); the
// payments start in period 12, the first that opens below 9,400,000.
// Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <string>

#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

TEST(LoanValuesInARun, AdditionalPaymentFormulaAgainstTheIndependentFigures)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode0.txt", "thinloan");
    ASSERT_EQ(fig.tr.size(), 3u);
    testsupport::FixtureDeal d("thinloan", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    // Nothing else asks for the per-loan step: the pool's ADDL_PMT formula
    // alone must project the pool through it, or the payments never come.
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
    }
    SCOPED_TRACE("R");
    // The residual tranche is tranche number 0; it takes the additional payments.
    const testsupport::Expected &r = fig.tr.at("R");
    testsupport::expect_tranche_flows(d.c, 0, r.principal, r.interest, r.balance);
}

} // namespace
