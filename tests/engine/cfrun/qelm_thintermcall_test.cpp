// A deal terminated during its cash-flow run by the host
// (tests/data/thintermcall/: the thintbal deal with an optional redemption
// of the whole deal as its termination, opened from its update month and
// run on the fixture's moving speed vector). The host's redemption
// callback exercises on the pay date of run period 9, 20210325, and sets
// that date as the deal's termination date from inside the callback. The
// collateral the run projected past that date is sold there at par: the
// pool's balance left after period 9's own principal and prepayment pays
// A and then B down in period 9, and nothing flows after it. The figures
// are tests/data/thintermcall/expected_figures.py's.
#include <gtest/gtest.h>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "support/addl_block.h"
#include "support/fixture_run.h"
#include "support/path_figures.h"

namespace {

constexpr long kTerminationDate = 20210325;

int g_asked = 0;

// Exercises on the termination pay date only, after setting the deal's
// termination date to it.
int terminate_on_the_date(QELM *qelmp, long date, int, int)
{
    g_asked++;
    if (date != kTerminationDate) return 0;
    QELM_ADDL_INFO &b = *qelmp->qelm_addl_infop;
    testsupport::clear_addl_inputs(b);
    b.inpval_date = kTerminationDate;
    return qelm_addl_info(qelmp, QELMADDLINFO_SET_DEAL_TERMINATE_DATE, 0) == 0 ? 1 : 0;
}

TEST(QelmTerminatedByTheHost, CollateralIsSoldAtParInThePeriodTheHostTerminates)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_update.txt", "thintermcall");
    const testsupport::PathFigures path = testsupport::read_path_figures("figures_update.txt", "thintermcall");
    testsupport::FixtureDeal d("thintermcall", "TEST1", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_do_optredeems[QELM_OPTRTYPE_OPTIONAL] = 1;
    d.h->qelm_optredeem_fcn = (void *)terminate_on_the_date;
    g_asked = 0;
    ASSERT_EQ(testsupport::run_on_paths(d, path), 0) << d.msg();
    EXPECT_EQ(g_asked, 9);
    const char *names[3] = {"R", "A", "B"};
    for (int t = 0; t <= 2; t++) {
        SCOPED_TRACE(names[t]);
        const testsupport::Expected &e = fig.tr.at(names[t]);
        ASSERT_EQ(e.interest.size(), 9u);
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance, 3);
    }
}

} // namespace
