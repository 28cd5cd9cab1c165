// A run of the thin deal (tests/data/thin/, update month, 6 % CPR) with an
// account holdback handed over by the additional-information request: half
// of group 0's principal of collateral period 1 is held back. The thin
// deal pays its tranches down to the collateral balance, so the cash held
// back is missing from the period's payments: the run stops on the
// period's negative residual, which is exactly the held half of the
// pool's principal of period 1. The pool's principal of a period is what
// A and B receive together in tests/data/thin/expected_figures.py
// (figures_cpr6_mode1.txt). Removed, the holdback leaves the thin figures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmoi_holdback.h"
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

TEST(QelmHoldbackRun, HeldPrincipalIsMissingFromThePeriodsCash)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &a = fig.tr.at("A"), &b = fig.tr.at("B");
    ASSERT_GT(a.principal.size(), 3u);
    const double pool1 = a.principal[0] + b.principal[0];

    double hold[3] = {0.0, 0.5, 0.0}, rel[2] = {0.0, 1.0};
    QELMAHB rec{0, 2, hold, 1, rel};
    ASSERT_EQ(set_holdback(d, QELM_ACCOUNT_PRINCIPAL, &rec), 0) << d.msg();
    run(d);
    char want[64];
    snprintf(want, sizeof want, "Deal has NEGATIVE residual of $%.2f", -0.5 * pool1);
    EXPECT_NE(cm_cmoerrp(c)->cmoerr_errflag, 0);
    EXPECT_NE(d.msg().find(want), std::string::npos) << d.msg();

    // Removed, the run gives the thin figures again.
    ASSERT_EQ(set_holdback(d, QELM_ACCOUNT_PRINCIPAL, nullptr), 0) << d.msg();
    EXPECT_EQ(c->cmo_has_account_holdbacks, 0);
    run(d);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    testsupport::expect_tranche_flows(c, 1, a.principal, a.interest, a.balance);
}

// A clean-up-call holdback on a deal without optional redemptions holds
// nothing: each period starts from a frozen state that is never needed,
// and the run gives the thin figures, run after run.
TEST(QelmHoldbackRun, CleanupCallHoldbackWithoutRedemptionsKeepsTheFigures)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &a = fig.tr.at("A"), &b = fig.tr.at("B");

    QELMCCPHB rec{1, 0.25, 0.5, 2};
    QELM_ADDL_INFO &blk = *d.h->qelm_addl_infop;
    testsupport::fresh_addl_block(blk);
    blk.inpval_ptr = &rec;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_SET_CCP_HOLDBACK, 0), 0) << d.msg();
    EXPECT_EQ(blk.retval_int, 0); // no redemption qualifies
    ASSERT_NE(c->cmo_ccp_holdbackp, nullptr);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        run(d);
        ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
        EXPECT_EQ(c->cmo_ccp_holdbackp->ccphb_state, 0);
        EXPECT_NE(c->cmo_ccp_holdbackp->ccphb_snapshot, nullptr);
        testsupport::expect_tranche_flows(c, 1, a.principal, a.interest, a.balance, 2);
        testsupport::expect_tranche_flows(c, 2, b.principal, b.interest, b.balance, 2);
    }
}

} // namespace
