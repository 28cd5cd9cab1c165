// The cash-flow run of the thin deal with tranche B on a stepped coupon
// formula (tests/data/thinstep/: LOOKUP("STEP", CURMONTH, 8, 5.5, 12, 5.75,
// 999, 6.0)), mode 1 at 6% CPR, against the figures of
// tests/data/thinstep/expected_figures.py (figures_cpr6_mode1.txt).
// Nothing expected here is computed by the engine.
//
// Unlike the thin deal, the pool carries no servicing (6.0 net): at 5.5
// net its interest could not pay B's 5.75 from period 9 on, and the run
// would stop at a negative residual (4,000,000 x 0.25 / 1200 = 833.33 in
// period 9). The pool's gross rate, and so every principal flow, is the
// thin deal's; the residual tranche R takes the interest A and B leave.
#include <gtest/gtest.h>

#include <string>

#include "engine/results/qelm_stats.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

TEST(QelmCashflows, SteppedCouponDealAgainstTheIndependentFigures)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt", "thinstep");
    ASSERT_EQ(fig.tr.size(), 3u);
    testsupport::FixtureDeal d("thinstep");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0);
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6) << names[t - 1];
    }
    SCOPED_TRACE("R");
    const testsupport::Expected &r = fig.tr.at("R");
    // The residual tranche is tranche number 0.
    testsupport::expect_tranche_flows(d.c, 0, r.principal, r.interest, r.balance);
}

} // namespace
