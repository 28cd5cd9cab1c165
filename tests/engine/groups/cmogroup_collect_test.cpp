// Collection of a group from its subgroups and the refresh, reset and
// clean-up of groups: sums of the subgroups' periods, vectors made on
// demand, the next period's coupon interest, a subgroup's last period, run
// totals, a diamond tree, a cycle, and what a clean-up leaves.
#include <gtest/gtest.h>

#include <string>

#include "engine/collatrun/cmombs_mem.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;
using testsupport::kM;

constexpr double kUnset = -1e20;

// Group 0 of the ground groups 1 and 2; each subgroup's period p holds
// balance 1000 x g - 10 x p, interest g + p / 100 and next-period coupon
// interest in group_vnetint.
struct TreeDeal : GroupDeal {
    TreeDeal()
    {
        c->cmo_keep_collat_hist = 0;
        g[0].group_nmembers = 2;
        for (int s = 1; s <= 2; s++)
            for (int p = 0; p <= 8; p++) {
                g[s].group_mb.mb_vbalance[p] = 1000.0 * s - 10.0 * p;
                g[s].group_mb.mb_vinterest[p] = s + p / 100.0;
                g[s].group_vnetint[p] = 0.5 * s;
            }
    }
};

TEST(CollectFromSubgroups, AllPeriodsSumTheSubgroups)
{
    TreeDeal d;
    d.g[1].group_mb.mb_balance = 1000.0, d.g[2].group_mb.mb_balance = 2000.0;
    d.g[2].group_last_per = 5;
    d.g[1].group_paid_down_collatper = 7;
    ASSERT_EQ(d.deal.trapped([&] { cm_refresh_group(d.c, 0, 1, 5, nullptr, nullptr); }), 0) << d.deal.msg();
    const MB &mb = d.g[0].group_mb;
    for (int p = 0; p <= 5; p++) {
        SCOPED_TRACE(p);
        EXPECT_DOUBLE_EQ(mb.mb_vbalance[p], 3000.0 - 20.0 * p);
        EXPECT_DOUBLE_EQ(mb.mb_vinterest[p], 3.0 + 2.0 * p / 100.0);
        EXPECT_DOUBLE_EQ(d.g[0].group_vnetint[p], 1.5);
    }
    // Period 6 only as the next period's coupon interest of the last one.
    EXPECT_EQ(mb.mb_vbalance[6], 0.0);
    EXPECT_DOUBLE_EQ(d.g[0].group_vnetint[6], 1.5);
    EXPECT_EQ(d.g[0].group_vnetint[7], 0.0);
    EXPECT_DOUBLE_EQ(mb.mb_balance, 3000.0);
    EXPECT_EQ(d.g[0].group_last_per, 5);
    EXPECT_EQ(d.g[0].group_paid_down_collatper, 7);
    EXPECT_EQ(d.g[1].group_refresh_state, 2);
    EXPECT_EQ(d.g[0].group_refresh_state, 2);

    // A second refresh resets first: the sums stand, not doubled.
    d.g[1].group_refresh_state = d.g[2].group_refresh_state = 0;
    ASSERT_EQ(d.deal.trapped([&] { cm_refresh_group(d.c, 0, 1, 5, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(mb.mb_vbalance[3], 2940.0);
    EXPECT_DOUBLE_EQ(mb.mb_balance, 3000.0);
}

// Subgroup 2's last period is 3: a one-period collection of period 4 takes
// only subgroup 1. A vector only subgroup 1 brings is made in group 0; a
// vector its deal switch leaves out is not.
TEST(CollectFromSubgroups, OnePeriodAndVectorsOnDemand)
{
    TreeDeal d;
    d.g[2].group_last_per = 3;
    d.c->cmo_arm_sums = 1;
    cm_provide_vect(d.c, &d.g[1].group_varm_bals, 0, kM);
    d.g[1].group_varm_bals[4] = 77.0;
    cm_provide_vect(d.c, &d.g[1].group_vnetlifecap, 0, kM); // need bit 0x1 is off
    d.g[1].group_vnetlifecap[4] = 5.0;
    ASSERT_EQ(d.deal.trapped([&] { cm_refresh_group(d.c, 0, 0, 4, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.g[0].group_mb.mb_vbalance[4], 960.0);
    EXPECT_DOUBLE_EQ(d.g[0].group_vnetint[5], 0.5); // the next period's, of subgroup 1 only
    ASSERT_TRUE(d.g[0].group_varm_bals);
    EXPECT_EQ(d.g[0].group_varm_bals[4], 77.0);
    EXPECT_FALSE(d.g[0].group_vnetlifecap);
    EXPECT_EQ(d.g[0].group_mb.mb_vbalance[3], 0.0); // not this period
}

// Run totals always add; loss totals only with loan-level adjustments.
// Without them the group's performing balance is its balance.
TEST(CollectFromSubgroups, RunTotalsAndThePerformingBalance)
{
    TreeDeal d;
    for (int s = 1; s <= 2; s++) {
        d.g[s].group_pool_amt_sum = 10.0 * s;
        d.g[s].group_accrued_int_sum = 1.0 * s;
        d.g[s].group_liquidate_accum = 100.0 * s;
        d.g[s].group_depth_max = (signed char)s;
    }
    d.g[2].group_pool_amt_set = 1;
    ASSERT_NE(d.g[0].group_mb.mb_vperf_balance, nullptr); // sized with the group's loss vectors
    ASSERT_EQ(d.deal.trapped([&] { cm_refresh_group(d.c, 0, 0, 2, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_EQ(d.g[0].group_pool_amt_sum, 30.0);
    EXPECT_EQ(d.g[0].group_accrued_int_sum, 3.0);
    EXPECT_EQ(d.g[0].group_pool_amt_set, 1);
    EXPECT_EQ(d.g[0].group_depth_max, 2);
    EXPECT_EQ(d.g[0].group_liquidate_accum, 0.0);
    EXPECT_DOUBLE_EQ(d.g[0].group_mb.mb_vperf_balance[2], 2960.0);

    d.c->cmo_loan_adj_on = 1;
    for (GROUP &gr : d.g) gr.group_refresh_state = 0;
    ASSERT_EQ(d.deal.trapped([&] { cm_refresh_group(d.c, 0, 0, 2, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_EQ(d.g[0].group_pool_amt_sum, 30.0); // reset, then collected again
    EXPECT_EQ(d.g[0].group_liquidate_accum, 300.0);
}

// Groups 1 and 2 are made of group 3: group 3 is refreshed once and
// collected by both, so group 0 holds it twice.
TEST(RefreshGroup, DiamondTreeCollectsTheSharedGroupTwice)
{
    GroupDeal d;
    d.c->cmo_keep_collat_hist = 0;
    int16_t top[] = {1, 2}, shared[] = {3};
    d.g[0].group_members = top, d.g[0].group_nmembers = 2;
    for (int s = 1; s <= 2; s++) {
        d.g[s].group_is_ground = 0;
        d.g[s].group_members = shared, d.g[s].group_nmembers = 1;
    }
    d.g[3].group_mb.mb_vbalance[1] = 500.0;
    d.g[3].group_n_pools_at_parse = 4;
    ASSERT_EQ(d.deal.trapped([&] { cm_refresh_group(d.c, 0, 0, 1, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_EQ(d.g[1].group_mb.mb_vbalance[1], 500.0);
    EXPECT_EQ(d.g[2].group_mb.mb_vbalance[1], 500.0);
    EXPECT_EQ(d.g[0].group_mb.mb_vbalance[1], 1000.0);
    EXPECT_EQ(d.g[0].group_n_pools_at_parse, 8);
    EXPECT_EQ(d.g[3].group_refresh_state, 2);
}

TEST(RefreshGroup, ACycleIsFatal)
{
    GroupDeal d;
    int16_t top[] = {1}, back[] = {0};
    d.g[0].group_members = top, d.g[0].group_nmembers = 1;
    d.g[1].group_is_ground = 0;
    d.g[1].group_members = back, d.g[1].group_nmembers = 1;
    EXPECT_NE(d.deal.trapped([&] { cm_refresh_group(d.c, 0, 0, 1, nullptr, nullptr); }), 0);
    EXPECT_NE(d.deal.msg().find("is dependent directly/indirectly on itself"), std::string::npos) << d.deal.msg();
}

TEST(CollectFromSubgroups, RefusesWhatItCannotCollect)
{
    TreeDeal d;
    // A group with two strips over a subgroup with one.
    XRS strips[3]{};
    XRS *gx[2] = {&strips[0], &strips[1]}, *sx[1] = {&strips[2]};
    d.g[0].group_v_xrsp = gx, d.g[0].group_n_xrs = 2;
    d.g[1].group_v_xrsp = sx, d.g[1].group_n_xrs = 1;
    d.c->cmo_loan_adj_on = 1;
    EXPECT_NE(d.deal.trapped([&] { cm_collect_from_subgroup(d.c, &d.g[0], &d.g[1], 0, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "Group 1 has 1 XRS strips, fewer than the 2 of its group 0");
    d.g[0].group_v_xrsp = d.g[1].group_v_xrsp = nullptr;
    d.g[0].group_n_xrs = d.g[1].group_n_xrs = 0;
}

// A clean-up of period p with `last` also clears p + 1 of the coupon
// interest; overrides read as unset afterwards; a negative limit clears only
// the markers and frees the vectors made on demand.
TEST(CleanupGroup, PeriodsOverridesAndMarkers)
{
    TreeDeal d;
    GROUP &g1 = d.g[1];
    double *ovr = cm_coll_p_misc_alloc(d.c, &g1, 12);
    ovr[2] = 0.0;
    ovr[3] = 44.0;
    cm_cleanup_grp_1per(d.c, &g1, 2, 1);
    EXPECT_EQ(g1.group_mb.mb_vbalance[2], 0.0);
    EXPECT_EQ(g1.group_vnetint[2], 0.0);
    EXPECT_EQ(g1.group_vnetint[3], 0.0);
    EXPECT_EQ(g1.group_mb.mb_vbalance[3], 970.0);
    EXPECT_EQ(ovr[2], kUnset);
    EXPECT_EQ(ovr[3], 44.0);
    cm_cleanup_grp_1per(d.c, &g1, 4, 0);
    EXPECT_EQ(g1.group_vnetint[5], 0.5);

    g1.group_last_per = 9, g1.group_paid_down_cap = 3.0;
    cm_provide_vect(d.c, &g1.group_vpart_prepay_from_dd, 0, kM);
    cm_cleanup_grp(d.c, &g1, -1);
    EXPECT_EQ(g1.group_last_per, 0);
    EXPECT_EQ(g1.group_paid_down_cap, 0.0);
    EXPECT_FALSE(g1.group_vpart_prepay_from_dd);
    EXPECT_EQ(g1.group_mb.mb_vbalance[0], 1000.0);
    cm_cleanup_grp(d.c, &g1, 8);
    for (int p = 0; p <= 8; p++) EXPECT_EQ(g1.group_mb.mb_vbalance[p], 0.0) << p;
    EXPECT_EQ(ovr[3], kUnset);
}

// The collector of the collateral credit payment: the subgroups' blocks of
// the period (all periods up to each subgroup's last), and the credit
// accumulators of loan-level deals.
TEST(CollectFromSubgroups, CollateralCreditCollectsTheBlocksOfThePeriod)
{
    TreeDeal d;
    d.c->cmo_loan_adj_on = 1;
    d.g[1].group_liquidate_accum = 5.0, d.g[2].group_liquidate_accum = 7.0;
    d.g[2].group_last_per = 4;
    ASSERT_EQ(d.deal.trapped([&] {
        cm_collectg_collat_credit(d.c, &d.g[0], &d.g[1], 0, 3);
        cm_collectg_collat_credit(d.c, &d.g[0], &d.g[2], 0, 3);
    }), 0) << d.deal.msg();
    const MB &mb = d.g[0].group_mb;
    EXPECT_DOUBLE_EQ(mb.mb_vbalance[3], 3000.0 - 60.0);
    EXPECT_EQ(mb.mb_vbalance[2], 0.0);
    EXPECT_EQ(d.g[0].group_vnetint[3], 0.0); // group-level vectors are not the credit payment's
    EXPECT_DOUBLE_EQ(d.g[0].group_liquidate_accum, 12.0);
    ASSERT_EQ(d.deal.trapped([&] { cm_collectg_collat_credit(d.c, &d.g[3], &d.g[2], 1, 8); }), 0) << d.deal.msg();
    for (int p = 0; p <= 6; p++) EXPECT_DOUBLE_EQ(d.g[3].group_mb.mb_vbalance[p], p <= 4 ? 2000.0 - 10.0 * p : 0.0) << p;
    d.c->cmo_loan_adj_on = 0;
}

} // namespace
