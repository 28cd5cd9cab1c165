// Loss totals of a group and its prepayment speed: the period update and
// its undo, the overrides over subgroups, the assigned delinquency total,
// the loss types' refusals; one-month speeds from the group's amounts,
// solved speeds from the loans' balances, the stored speeds of update-file
// runs and the refusals of PREPAY_SPEED.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/runtime/cmoerr.h"
#include "support/group_deal.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::GroupDeal;
using testsupport::kM;

constexpr double kUnset = -1e20;

TEST(GroupLosses, PeriodUpdateAndUndo)
{
    GroupDeal d;
    GROUP &g = d.g[1];
    MB &mb = g.group_mb;
    d.c->cmo_collatper = 5;
    mb.mb_vlossprincipal[5] = 300.0;
    mb.mb_vrecovprincipal[5] = 120.0;
    mb.mb_vdefaultamt[5] = 450.0;
    g.group_delinq_loss_accum = 10.0;
    cm_update_group_delinq_accum_etc(d.c, &g, 0);
    EXPECT_DOUBLE_EQ(g.group_delinq_loss_accum, 190.0); // 10 + 300 - 120
    EXPECT_DOUBLE_EQ(g.group_liquidate_accum, 300.0);
    EXPECT_DOUBLE_EQ(g.group_default_accum, 450.0);
    EXPECT_DOUBLE_EQ(cm_coll_loss(d.c, 0, 1), 300.0);
    EXPECT_DOUBLE_EQ(cm_coll_loss(d.c, 1, 1), 180.0);
    cm_update_group_delinq_accum_etc(d.c, &g, 1);
    EXPECT_DOUBLE_EQ(g.group_delinq_loss_accum, 10.0);
    EXPECT_DOUBLE_EQ(g.group_liquidate_accum, 0.0);
    EXPECT_DOUBLE_EQ(g.group_default_accum, 0.0);
}

// The delinquency total an expression assigns stands for its period only;
// an override of group 0 comes from its subgroups only when every one of
// them has one.
TEST(GroupLosses, OverridesAndTheAssignedTotal)
{
    GroupDeal d;
    d.c->cmo_collatper = 7;
    d.g[2].group_delinq_loss_accum = 55.0;
    cm_set_coll_loss_accum(d.c, 2, 40.0);
    EXPECT_EQ(cm_coll_loss_accum(d.c, 0, 2), 40.0);
    d.c->cmo_collatper = 8;
    EXPECT_EQ(cm_coll_loss_accum(d.c, 0, 2), 55.0); // -1e20 at period 8: the running total
    double x = -1.0;
    EXPECT_EQ(cm_coll_loss_accum_override(d.c, &d.g[2], &x, -1), 0);

    // Group 0 (not ground, no FORMULA, subgroups 1 to 3).
    d.c->cmo_collatper = 7;
    EXPECT_EQ(cm_coll_loss_accum_override(d.c, &d.g[0], &x, 7), 0);
    cm_set_coll_loss_accum(d.c, 1, 5.0);
    cm_set_coll_loss_accum(d.c, 3, 7.5);
    ASSERT_EQ(cm_coll_loss_accum_override(d.c, &d.g[0], &x, 7), 1);
    EXPECT_EQ(x, 52.5);
    EXPECT_EQ(cm_coll_loss_accum(d.c, 0, 0), 52.5);

    // A group that holds its collateral itself (not ground, no subgroups,
    // as group 0 of a deal whose pools are its own) has only its own
    // overrides: none here, so its running total and its master-trust fee
    // are its own, not an override of 0.
    {
        const int32_t n = d.g[0].group_nmembers;
        d.g[0].group_nmembers = 0;
        d.g[0].group_delinq_loss_accum = 33.0;
        EXPECT_EQ(cm_coll_loss_accum_override(d.c, &d.g[0], &x, 7), 0);
        EXPECT_EQ(cm_coll_loss_accum(d.c, 0, 0), 33.0);
        EXPECT_EQ(cm_coll_i_misc_override(d.c, &d.g[0], 14, &x), 0); /* MASTTRUST_FEE */
        d.g[0].group_nmembers = n;
    }

    // Default overrides: one subgroup with one reports none; all give the sum.
    for (int i = 1; i <= 3; i++) {
        auto *v = (double *)norvasys_sizemalloc_exact((kM + 21) * (int64_t)sizeof(double), &d.c->cmo_sys, nullptr);
        for (int k = 0; k < kM + 21; k++) v[k] = kUnset;
        d.g[i].group_vdefault_accum_ovr = v;
    }
    d.g[0].group_default_accum = 999.0;
    d.g[1].group_vdefault_accum_ovr[7] = 100.0;
    EXPECT_EQ(cm_coll_default_accum_override(d.c, &d.g[0], &x), 0);
    EXPECT_EQ(cm_coll_default_accum(d.c, 0), 999.0);
    d.g[2].group_vdefault_accum_ovr[7] = 20.0;
    d.g[3].group_vdefault_accum_ovr[7] = 3.0;
    EXPECT_EQ(cm_coll_default_accum(d.c, 0), 123.0);

    // A group without subgroups and without an override of its own has
    // none: its own liquidation total counts.
    d.g[0].group_nmembers = 0;
    EXPECT_EQ(cm_coll_liquidate_accum_override(d.c, &d.g[0], &x), 0);
}

TEST(GroupLosses, TypesAndLimits)
{
    GroupDeal d;
    d.g[1].group_hazard_loss_accum = 1.0;
    d.g[1].group_bankrupt_loss_accum = 2.0;
    d.g[1].group_fraud_loss_accum = 3.0;
    d.g[1].group_hazard_limit = 10.0;
    d.g[1].group_bankrupt_limit = 20.0;
    d.g[1].group_fraud_limit = 30.0;
    for (int t = 1; t <= 3; t++) {
        EXPECT_EQ(cm_coll_loss_accum(d.c, t, 1), t * 1.0);
        EXPECT_EQ(cm_coll_loss_limit(d.c, t, 1), t * 10.0);
    }
    EXPECT_NE(d.deal.trapped([&] { cm_coll_loss_accum(d.c, 4, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_COLL_LOSS_ACCUM: Bad loss_type");
    EXPECT_NE(d.deal.trapped([&] { cm_coll_loss_limit(d.c, 0, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_COLL_LOSS_LIMIT: Bad loss_type");
}

TEST(GroupSpeed, AmountsToRates)
{
    GroupDeal d;
    // 1.0 prepaid of 100.0: SMM 1 %, CPR 1 - 0.99^12, PSA CPR / 6 % x 100.
    const double cpr = (1.0 - std::pow(0.99, 12.0)) * 100.0;
    EXPECT_NEAR(cm_prep_amount_to_rate(d.c, 1, 1.0, 100.0), 1.0, 1e-12);
    EXPECT_NEAR(cm_prep_amount_to_rate(d.c, 2, 1.0, 100.0), cpr, 1e-12);
    EXPECT_NEAR(cm_prep_amount_to_rate(d.c, 2, 1.0, 100.0), 11.3615, 5e-5);
    EXPECT_NEAR(cm_prep_amount_to_rate(d.c, 3, 1.0, 100.0), 189.3585, 5e-5);
    for (int t = 1; t <= 3; t++) EXPECT_EQ(cm_prep_amount_to_rate(d.c, t, 1.0, 4e-5), 0.0) << t;
    EXPECT_EQ(cm_prep_amount_to_rate(d.c, 2, 100.0, 100.0), 100.0); // everything prepaid
    EXPECT_NE(d.deal.trapped([&] { cm_prep_amount_to_rate(d.c, 4, 1.0, 100.0); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_PREP_AMOUNT_TO_RATE: only SMM/CPR/PSA prepay speeds are supported (4)");
}

TEST(GroupSpeed, OneMonthFromTheGroupsAmountsAndTheRefusals)
{
    GroupDeal d;
    MB &mb = d.g[0].group_mb;
    d.c->cmo_collatper = 3;
    mb.mb_vbalance[2] = 101.0;
    mb.mb_vschedprincipal[3] = 1.0;
    mb.mb_vprincipal[3] = 2.0; // 1.0 scheduled and 1.0 prepaid
    EXPECT_NEAR(cm_coll_prepay_rate(d.c, 0, 2, 1), 11.3615, 5e-5);
    EXPECT_NEAR(cm_coll_prepay_rate(d.c, 0, 1, 1), 1.0, 1e-12);
    for (int t = 1; t <= 5; t++) EXPECT_EQ(cm_coll_prepay_rate(d.c, 0, t, 0), 0.0);

    struct Row {
        int type, n;
        const char *msg;
    } rows[] = {
        {2, -1, "PREP_SPEED: # of months to average prepay speed must be >= 0 (-1)"},
        {5, 6, "PREP_SPEED: only SMM/CPR/PSA/ABS prepay speeds are supported (5)"},
        {4, 1, "PREP_SPEED: only SMM/CPR/PSA prepay speeds are supported (4)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        EXPECT_NE(d.deal.trapped([&] { cm_coll_prepay_rate(d.c, 0, r.type, r.n); }), 0);
        EXPECT_EQ(d.deal.msg(), r.msg);
    }
}

// Loans with their balances by run period: none left gives the fixed
// speeds of a paid-off group; loans with balances go to the solver, and
// whatever it does, the loans get their current balances back.
TEST(GroupSpeed, SolvedSpeedsRestoreTheLoansBalances)
{
    GroupDeal d;
    CMO *c = d.c;
    c->cmo_curper = 6;
    c->cmo_collatper = 6; // run period 6: end period 6, three months back 3
    EXPECT_EQ(cm_coll_prepay_rate(c, 0, 3, 3), 50000.0); // no pools at all
    EXPECT_EQ(cm_coll_prepay_rate(c, 0, 2, 3), 100.0);
    EXPECT_EQ(cm_coll_prepay_rate(c, 0, 1, 3), 1.0);
    EXPECT_EQ(cm_coll_prepay_rate(c, 0, 4, 3), 100.0);

    POOL_INFO *pip = cm_alloc_pip(c);
    pip->pi_groupno = 1;
    pip->pi_origbal = 1000.0;
    pip->pi_factors[0] = 0.0; // paid off
    c->cmo_mpip = pip;
    EXPECT_EQ(cm_coll_prepay_rate(c, 0, 3, 3), 50000.0);

    pip->pi_factors[0] = 0.5;
    EXPECT_NE(d.deal.trapped([&] { cm_coll_prepay_rate(c, 0, 2, 3); }), 0);
    EXPECT_EQ(d.deal.msg(), "PREPAY_SPEED:  NULL pi_internalp");

    cm_pi_own_internalp(c, pip);
    auto *up = (CMO_PI_UTIL *)norvasys_sizemalloc_exact(sizeof(CMO_PI_UTIL), &c->cmo_sys, nullptr);
    pip->pi_internalp->piinternal_utilp = up;
    EXPECT_NE(d.deal.trapped([&] { cm_coll_prepay_rate(c, 0, 2, 3); }), 0);
    EXPECT_EQ(d.deal.msg(), "PREPAY_SPEED:  no piinternalu_vbalance to calculate prepay speed");

    up->piinternalu_nvals = 12;
    up->piinternalu_vbalance = (double *)norvasys_sizemalloc_exact(12 * sizeof(double), &c->cmo_sys, nullptr);
    for (int k = 0; k < 12; k++) up->piinternalu_vbalance[k] = 1000.0 - 10.0 * k;
    pip->pi_curbal = 123.0;
    // A level-pay loan at 6.0 gross over 360 months runs from 970.0 at
    // period 3 to 940.0 at period 6 at 10.7227 CPR (bisection on the level
    // payment of the remaining term with prepayment after it).
    pip->pi_coupon = 5.5;
    pip->pi_servfee = 0.5;
    pip->pi_origterm = 360;
    pip->pi_remterm = 360;
    double speed = 0;
    EXPECT_EQ(d.deal.trapped([&] { speed = cm_coll_prepay_rate(c, 0, 2, 3); }), 0) << d.deal.msg();
    EXPECT_NEAR(speed, 10.7227, 0.001);
    EXPECT_EQ(pip->pi_curbal, 940.0); // its balance at end period 6, not the 970.0 of period 3

    c->cmo_first_period_prerun = 1;
    EXPECT_EQ(cm_coll_prepay_rate(c, 0, 2, 3), 0.0);
    c->cmo_first_period_prerun = 0;
    c->cmo_mpip = nullptr;
    cm_free_pip(c, &pip);
}

TEST(GroupSpeed, StoredSpeedsOfUpdateFileRuns)
{
    GroupDeal d;
    CMO *c = d.c;
    c->cmo_vodoziz_run = 1;
    EXPECT_NE(d.deal.trapped([&] { cm_coll_prepay_rate(c, 0, 2, 6); }), 0);
    EXPECT_EQ(d.deal.msg(), "PREP_SPEED: null group_cpr/psa for VODOZIZ");
    auto *cpr = (float *)norvasys_sizemalloc_exact(6 * sizeof(float), &c->cmo_sys, nullptr);
    const float stored[6] = {5.0f, 6.0f, 7.0f, 99999.0f, 9.0f, 10.0f};
    for (int i = 0; i < 6; i++) cpr[i] = stored[i];
    d.g[0].group_cpr = cpr;
    EXPECT_EQ(cm_coll_prepay_rate(c, 0, 2, 6), 7.0);
    EXPECT_EQ(cm_coll_prepay_rate(c, 0, 2, 12), 9.0);
    EXPECT_NE(d.deal.trapped([&] { cm_coll_prepay_rate(c, 0, 2, 9); }), 0);
    EXPECT_EQ(d.deal.msg(), "PREP_SPEED: cpr/psa not calculated in VODOZIZ");
    EXPECT_NE(d.deal.trapped([&] { cm_coll_prepay_rate(c, 0, 2, 2); }), 0);
    EXPECT_EQ(d.deal.msg(), "PREP_SPEED: only 1,3,6,9,12 month CPR/PSA supported in VODOZIZ (2)");
    EXPECT_NE(d.deal.trapped([&] { cm_coll_prepay_rate(c, 0, 1, 6); }), 0);
    EXPECT_EQ(d.deal.msg(), "PREP_SPEED: only CPR/PSA are supported in VODOZIZ");
    c->cmo_deal_paid_down_date = 99999999;
    EXPECT_EQ(cm_coll_prepay_rate(c, 0, 2, 9), 0.0); // paid down: no speed
    d.g[0].group_cpr = nullptr;
    norvasys_free(cpr, 0, &c->cmo_sys, nullptr);
}

} // namespace
