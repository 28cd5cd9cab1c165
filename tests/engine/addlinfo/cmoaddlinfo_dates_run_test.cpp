// The host's termination date in a run: the thin deal (tests/data/terminate/,
// no termination date of its own) gets DEAL_TERMINATE_DATE 20250625, the pay
// date of run period 60, through the additional-information request, then
// runs at 6 % CPR. The collateral left in period 60 is redeemed at price 1,
// the proceeds pay A and then B, and nothing flows after. The figures are
// tests/data/terminate/expected_figures.py's; none comes from the engine.
#include <gtest/gtest.h>

#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

using testsupport::FixtureDeal;
using testsupport::Figures;
using testsupport::read_figures;

TEST(AddlInfoDatesRun, HostTerminationDateRedeemsTheCollateralInItsPeriod)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt", "terminate");
    ASSERT_EQ(fig.tr.at("A").interest.size(), 60u);
    FixtureDeal d("terminate");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    b.inpval_date = 20250625;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_SET_DEAL_TERMINATE_DATE, 0), 0) << b.retval_errmsg;
    b.inpval_date = 0;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_EQ(d.c->cmo_terminate_collatper, 60);
    testsupport::expect_thin_tranches(d, fig, 3);
}

} // namespace
