// The group record's parse-time totals with ARM margins, and the lookup of
// the collateral tranche that stands for a group.
#include <gtest/gtest.h>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;

// Two loans of 100 and 300 with net coupons 5 and 7: the totals are the
// balance-weighted sums (B x rate). The ARM loan of 300 has three stages
// starting at months 0, 12 and 36 with margins 2.0, 2.5 and 3.0; at age 20
// the stage of month 12 is in force, so its margin 2.5 counts: 300 x 2.5.
// A loan with one ARM record adds that record's margin whatever its age.
TEST(GroupAccumAtParsing, ArmMarginOfTheStageInForce)
{
    GroupDeal d;
    GROUP *gp = &d.g[1];
    POOL_INFO fixed{}, arm{}, single{};
    fixed.pi_curbal = 100.0, fixed.pi_coupon = 5.0, fixed.pi_servfee = 0.25;
    arm.pi_curbal = 300.0, arm.pi_coupon = 7.0, arm.pi_servfee = 0.5;
    arm.pi_wala_raw = arm.pi_bv_wala_raw = 20;
    PI_ARM stages[3]{};
    const int starts[] = {0, 12, 36};
    const double margins[] = {2.0, 2.5, 3.0};
    for (int i = 0; i < 3; i++) {
        stages[i].arm_start_month = starts[i];
        stages[i].arm_margin = margins[i];
        stages[i].arm_next = i < 2 ? &stages[i + 1] : nullptr;
    }
    arm.pi_armp = &stages[0];
    PI_ARM one{};
    one.arm_margin = 1.75;
    one.arm_start_month = 50; // a single record: no stage search
    single.pi_curbal = 40.0, single.pi_armp = &one, single.pi_wala_raw = single.pi_bv_wala_raw = 3;

    cm_group_accum_at_parsing(d.c, gp, &fixed);
    cm_group_accum_at_parsing(d.c, gp, &arm);
    cm_group_accum_at_parsing(d.c, gp, &single);
    EXPECT_EQ(gp->group_n_pools_at_parse, 3);
    EXPECT_DOUBLE_EQ(gp->group_mb.mb_balance, 440.0);
    EXPECT_DOUBLE_EQ(gp->group_mb.mb_net_coupon, 100.0 * 5.0 + 300.0 * 7.0);
    EXPECT_DOUBLE_EQ(gp->group_mb.mb_serv_fee, 100.0 * 0.25 + 300.0 * 0.5);
    EXPECT_DOUBLE_EQ(gp->group_mb.mb_arm_margin, 300.0 * 2.5 + 40.0 * 1.75);

    cm_group_accum_at_parsing(d.c, gp, nullptr);
    EXPECT_EQ(gp->group_n_pools_at_parse, 0);
    EXPECT_EQ(gp->group_mb.mb_balance, 0.0);
    EXPECT_EQ(gp->group_mb.mb_arm_margin, 0.0);
}

// Tranches in list order: an ordinary tranche of group 2's block is passed
// over, the first collateral tranche (kind 4) of group 2 is found before a
// later one (kind 104) of the same group; group 3 has none.
TEST(GroupnoToCollatTrp, FirstCollateralTrancheOfTheGroup)
{
    GroupDeal d;
    BLOCK blocks[4]{};
    const int16_t groups[] = {2, 1, 2, 2};
    for (int i = 0; i < 4; i++) blocks[i].pb_groupno = groups[i];
    BLOCK_REF entries[4]{};
    TRANCHE trs[4]{};
    const signed char kinds[] = {TRANCHE_KIND_ORDINARY, TRANCHE_KIND_XRS_COLLAT, TRANCHE_KIND_COLLAT,
                                 (signed char)TRANCHE_KIND_COLLAT_IO};
    for (int i = 0; i < 4; i++) {
        entries[i].trblk_blkp = &blocks[i];
        trs[i].t_block_list = &entries[i];
        trs[i].t_kind = kinds[i];
        trs[i].t_next = i < 3 ? &trs[i + 1] : nullptr;
    }
    d.c->cmo_first_trp = &trs[0];
    EXPECT_EQ(cm_groupno_to_collat_trp(d.c, 2), &trs[2]);
    EXPECT_EQ(cm_groupno_to_collat_trp(d.c, 1), &trs[1]);
    EXPECT_EQ(cm_groupno_to_collat_trp(d.c, 3), nullptr);
    d.c->cmo_first_trp = nullptr;
}

} // namespace
