// The loan step callback's set-up and period collection on the thin deal's
// pool given an income record: the set-up puts the lease in force, and the
// period collection replaces the calculator's interest with the lease's
// rent less the expense.
#include <gtest/gtest.h>

#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"

namespace {

TEST(LoanStepCallbackAssets, IncomeAssetIsCollectedAtPeriodEnd)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    CMO_PISERV_INFO serv{};
    CMO_PISERV_INFO *serv_was = pip->pi_servp;
    LOANATTR *attr_was = pip->pi_loanattrp;
    LOANATTR attr{};
    pip->pi_servp = &serv;
    pip->pi_loanattrp = &attr;
    PI_WB wb{};
    serv.cmpiserv_wbp = &wb;
    PI_WB_LEASE lease{};
    lease.lease_origterm = 12;
    lease.lease_remterm = 6;
    lease.lease_curpmt = 80;
    PI_WB_INCOME in{};
    in.inc_kind = 2;
    in.inc_leases = &lease;
    wb.wb_incomes = &in;
    PI_WB_EXPENSE ex{};
    ASSERT_EQ(run_trapped(c, [&] { ex.exp_expr = cm_pars_expr_str(c, "5"); }), 0);
    wb.wb_expenses = &ex;

    MB mb{};
    MB_WORK w{};
    double v[6][8] = {};
    double **vs[] = {&mb.mb_vinterest, &mb.mb_vprincipal, &mb.mb_vcashflow, &mb.mb_vbalance, &mb.mb_vschedprincipal,
                     &mb.mb_voptimalinterest};
    for (int i = 0; i < 6; i++) *vs[i] = v[i];
    mb.mb_workp = &w;
    w.w_grossrate = 6.0;
    w.w_bal_mult = 1.0;
    w.w_remterm = 10;
    w.w_bal = 1000;
    ASSERT_EQ(run_trapped(c, [&] { cm_mb_user_1per_fcn(c, pip, &mb, USER_1PER_FCN_LOAN_INIT, nullptr); }), 0)
        << cm_cmoerrp(c)->cmoerr_msgbuf;
    EXPECT_EQ(in.inc_cur_lease, &lease);
    EXPECT_EQ(lease.lease_end_per, 6);
    w.w_per = 2;
    w.w_wadp->wad_bal_mult = 1.0; // the calculator's surviving share at the period start
    mb.mb_vinterest[2] = mb.mb_vcashflow[2] = 5.0; // the calculator's coupon
    ASSERT_EQ(run_trapped(c, [&] { cm_mb_user_1per_fcn(c, pip, &mb, USER_1PER_FCN_CURPER_COLLECT, nullptr); }), 0)
        << cm_cmoerrp(c)->cmoerr_msgbuf;
    // Rent 80 less the expense 5.
    EXPECT_DOUBLE_EQ(mb.mb_vinterest[2], 75);
    EXPECT_DOUBLE_EQ(mb.mb_vcashflow[2], 75);

    cm_free_wadp(c, &w.w_wadp, 0);
    free_expr_unlink(ex.exp_expr);
    pip->pi_servp = serv_was;
    pip->pi_loanattrp = attr_was;
}

} // namespace
