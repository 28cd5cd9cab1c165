// The thin deal (TEST1) with a termination date in its 12th run period
// (tests/data/term/: DEAL_SETTLEMENT_INFO TERMINATE 20210625), opened at
// its update month through qelm_deal, run by qelm_cashflows at 6 % CPR and
// priced by qelm_stats. The pool's balance left in period 12 is redeemed
// at par there, A and then B receive it, and nothing flows after. The
// figures are tests/data/term/expected.py's (the thin script's formulas
// with the redemption); nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

using testsupport::FixtureDeal;
using testsupport::Figures;
using testsupport::read_figures;

TEST(QelmTerminate, CollateralRedeemedAtParInTheTerminationPeriod)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt", "term");
    ASSERT_EQ(fig.tr.at("A").interest.size(), 12u);
    FixtureDeal d("term");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_EQ(d.c->cmo_terminate_collatper, 12);
    // Both tranches through the termination and three periods after it.
    testsupport::expect_thin_tranches(d, fig, 3);
    // A second run on the handle gives the same flows.
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    testsupport::expect_thin_tranches(d, fig, 3);
}

} // namespace
