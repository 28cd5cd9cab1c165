// A run of the thin deal (tests/data/thin/, update month, 6 % CPR) with an
// account holdback handed over by the additional-information request: half
// of group 0's principal of collateral period 1 is held back and released
// one period later. The figures without the holdback are those of
// tests/data/thin/expected_figures.py (figures_cpr6_mode1.txt); the pool's
// principal of a period is what A and B receive there together.
#include <gtest/gtest.h>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/addl_block.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"
#include "support/thin_open.h"

namespace {

using testsupport::ThinDealOpen;

int set_holdback(ThinDealOpen &d, int account, QELMAHB *rec)
{
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    testsupport::fresh_addl_block(b);
    b.inpval_int = account;
    b.inpval_ptr = rec;
    return qelm_addl_info(d.h, QELMADDLINFO_SET_ACCOUNT_HOLDBACK, 0);
}

void run(ThinDealOpen &d)
{
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
}

double principal_of(CMO *c, int t, int k)
{
    cm_read_tranche_extended(c, t, c->cmo_first_curper + k - 1, 0, 1.0);
    return c->cmo_dskiot[0];
}

TEST(QelmHoldbackRun, HalfOfPeriodOnesPrincipalComesOnePeriodLater)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &a = fig.tr.at("A"), &b = fig.tr.at("B");
    ASSERT_GT(a.principal.size(), 3u);
    const double pool1 = a.principal[0] + b.principal[0];
    const double pool2 = a.principal[1] + b.principal[1];

    double hold[3] = {0.0, 0.5, 0.0}, rel[2] = {0.0, 1.0};
    QELMAHB rec{0, 2, hold, 1, rel};
    ASSERT_EQ(set_holdback(d, QELM_ACCOUNT_PRINCIPAL, &rec), 0) << d.msg();
    run(d);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    // Period 1: A receives half of the pool's principal.
    EXPECT_NEAR(principal_of(c, 1, 1), 0.5 * pool1, 0.01);
    // Period 2: the held half comes back on top of the period's own.
    EXPECT_NEAR(principal_of(c, 1, 2), pool2 + 0.5 * pool1, 0.01);
    // From period 3 on nothing is held: A's principal is the pool's again.
    EXPECT_NEAR(principal_of(c, 1, 3), a.principal[2] + b.principal[2], 0.01);

    // Removed, the run gives the thin figures again.
    ASSERT_EQ(set_holdback(d, QELM_ACCOUNT_PRINCIPAL, nullptr), 0) << d.msg();
    EXPECT_EQ(c->cmo_has_account_holdbacks, 0);
    run(d);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    testsupport::expect_tranche_flows(c, 1, a.principal, a.interest, a.balance);
}

} // namespace
