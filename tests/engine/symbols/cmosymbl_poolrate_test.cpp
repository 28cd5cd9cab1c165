// A loan's coupon rate from its contract terms: rates resolved once from
// the servicing record's formulas, and the rates before modification.
#include <gtest/gtest.h>

#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/symbols/cmosymbl.h"
#include "support/formula_deal.h"

namespace {

TEST(PoolRate, ContractRatesAreResolvedOnceAndNotFloored)
{
    testsupport::FormulaDeal d;
    POOL_INFO loan = {};
    loan.pi_coupon = loan.pi_servfee = -1e20;
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan, nullptr, nullptr, 0, 0), 0.0);
    EXPECT_EQ(loan.pi_coupon, 0.0) << "no formula: 0 is stored";

    CMO_PISERV_INFO serv = {};
    serv.piserv_expr_grossrate = cm_pars_expr_str(d.cmop, "5");
    serv.cmpiserv_expr_servfee = cm_pars_expr_str(d.cmop, "0-0.25");
    POOL_INFO loan2 = {};
    loan2.pi_coupon = loan2.pi_servfee = -1e20;
    loan2.pi_servp = &serv;
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan2, nullptr, nullptr, 1, 0), 4.75) << "net 5 + servicing -0.25";
    EXPECT_EQ(loan2.pi_coupon, 5.0);
    EXPECT_EQ(loan2.pi_servfee, -0.25);
    loan2.pi_coupon = 3; // resolved rates are read as stored
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan2, nullptr, nullptr, 0, 0), 3.0);

    // Before modification: the old net coupon plus the old servicing rate,
    // less the loan's servicing rate.
    POOL_INFO unmod = {};
    unmod.pi_coupon = 6;
    unmod.pi_servfee = 0.5;
    serv.cmpiserv_unmod_pip = &unmod;
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan2, nullptr, nullptr, 0, 1), 6.5 + 0.25);
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan2, nullptr, nullptr, 1, 1), 6.5);
    unmod.pi_coupon = -1e20; // not set: the loan's own rates
    EXPECT_EQ(cm_eval_pool_rate(d.cmop, &loan2, nullptr, nullptr, 0, 1), 3.0);
    free_expr_unlink(serv.piserv_expr_grossrate);
    free_expr_unlink(serv.cmpiserv_expr_servfee);
}

} // namespace
