// The speed implied by reported balances, on the thin deal's one pool
// (level pay, 6.0 gross, 355 months left): balances figured here by the level
// payment on the remaining term and a constant CPR go back to the CPR.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/records/cmotolerance.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"

namespace {

using testsupport::ThinDealOpen;

// The balance after k months of a level-pay loan from b over n months at
// gross rate g, prepaying at cpr on the balance after scheduled principal.
double balance_after(double b, int n, double g, double cpr, int k)
{
    const double r = g / 1200.0, smm = 1.0 - std::pow(1.0 - cpr / 100.0, 1.0 / 12.0);
    for (int j = 1; j <= k; j++) {
        const double pay = b * r / (1.0 - std::pow(1.0 + r, -(n - j + 1)));
        const double after = b - (pay - b * r);
        b = after - after * smm;
    }
    return b;
}

TEST(PoolsPrepRate, BalancesGoBackToTheirSpeed)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    const double gross = pip->pi_coupon + pip->pi_servfee;
    ASSERT_DOUBLE_EQ(gross, 6.0);
    const int R = pip->pi_remterm;
    const double b0 = pip->pi_origbal * pip->pi_factors[0];
    POOL_INFO *pools[] = {pip, nullptr};
    const struct Row {
        int type;
        double cpr, expect, tol;
    } rows[] = {{2, 6.0, 6.0, 0.001}, {2, 0.0, 0.0, 0.001}, {2, 15.0, 15.0, 0.001}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.cpr);
        pip->pi_curbal = balance_after(b0, R, gross, r.cpr, 3);
        const double end = balance_after(b0, R, gross, r.cpr, 9);
        double speed = 0;
        ASSERT_EQ(run_trapped(c, [&] { speed = cm_calc_pools_prep_rate(c, pools, 3, 9, r.type, end); }), 0)
            << d.msg();
        EXPECT_NEAR(speed, r.expect, r.tol);
        // The end balance at the speed found, over the original balance.
        EXPECT_NEAR(pip->pi_factors[2], end / pip->pi_origbal, 1e-6);
    }
}

// Its refusals: no span to solve over, and speed types without a search.
TEST(PoolsPrepRate, Refusals)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pools[] = {c->cmo_mpip, nullptr};
    EXPECT_NE(run_trapped(c, [&] { cm_calc_pools_prep_rate(c, pools, 5, 5, 2, 1.0); }), 0);
    EXPECT_EQ(d.msg().rfind("CM_CALC_POOLS_PREP_RATE:  endper <= startper", 0), 0u) << d.msg();
    for (int type : {0, 8}) {
        SCOPED_TRACE(type);
        EXPECT_NE(run_trapped(c, [&] { cm_calc_pools_prep_rate(c, pools, 3, 9, type, 1.0); }), 0);
        EXPECT_EQ(d.msg().rfind("CM_CALC_POOLS_PREP_RATE:  only SMM/CPR/PSA prepay speeds are supported (" +
                                    std::to_string(type) + ")",
                                0),
                  0u)
            << d.msg();
    }
}

// A pool with no original balance ends at factor 0; a deal prepayment
// tolerance narrows the search to a tenth of itself.
TEST(PoolsPrepRate, NoOriginalBalanceAndDealTolerance)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    POOL_INFO *pools[] = {pip, nullptr};
    const double gross = pip->pi_coupon + pip->pi_servfee;
    const int R = pip->pi_remterm;
    const double b0 = pip->pi_origbal * pip->pi_factors[0];
    c->cmo_tolerance_default[TOL_PREPAY_SPEED] = 0.0001;
    pip->pi_curbal = balance_after(b0, R, gross, 6.0, 3);
    const double end = balance_after(b0, R, gross, 6.0, 9);
    double speed = 0;
    ASSERT_EQ(run_trapped(c, [&] { speed = cm_calc_pools_prep_rate(c, pools, 3, 9, 2, end); }), 0) << d.msg();
    EXPECT_NEAR(speed, 6.0, 0.00002);
    pip->pi_origbal = 0.0;
    ASSERT_EQ(run_trapped(c, [&] { speed = cm_calc_pools_prep_rate(c, pools, 3, 9, 2, end); }), 0) << d.msg();
    EXPECT_EQ(pip->pi_factors[2], 0.0);
}

// One pool: from a balance six months back, on the term it then had left,
// to its current balance.
TEST(PoolPrepRate, SixMonthsBack)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    const double gross = pip->pi_coupon + pip->pi_servfee;
    const double start = 10000000.0;
    for (double cpr : {6.0, 0.0, 20.0}) {
        SCOPED_TRACE(cpr);
        pip->pi_curbal = balance_after(start, pip->pi_remterm + 6, gross, cpr, 6);
        double speed = -1;
        ASSERT_EQ(run_trapped(c, [&] { speed = cm_calc_prep_rate(c, pip, 6, 2, start); }), 0) << d.msg();
        EXPECT_NEAR(speed, cpr, 0.001);
    }
}

} // namespace
