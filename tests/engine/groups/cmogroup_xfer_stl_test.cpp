// The transfer of a student-loan pool split by loan status: the main
// block's call reaches the own group, the strip groups and the groups of
// PNOTE associations; a status sub-pool's call reaches only the other
// groups, and leaves the strip sums of a loan-level deal alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmothread_svc.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;

// Pool P1 of group 1: 1,000,000 paying 100,000 a period at 5.5 net; at
// period 3 its balance is 700,000 and its interest 800,000 x 5.5 / 1200.
// Group 2 is an ordinary subset group, group 3 a strip pseudo group (strip 1
// at 5.0 holding 0.75 of the pool) and group 0 a subset group with PNOTE
// associations that do not name the pool; the pool is in all three.
struct StlDeal : GroupDeal {
    POOL_INFO pi{};
    MB *mb = nullptr;
    double frac[11] = {0.75, 0.25};
    XRS strip{};
    XRS *strips[1] = {&strip};
    STRV pnote_tags{};
    uint16_t groupnos[4] = {65535, 2, 3, 0};
    unsigned char codes[4] = {0, 1, 1, 1};
    PI_SUBSET_GROUPS rec{};

    StlDeal()
    {
        c->cmo_n_subset_groups = 3;
        snprintf(pi.pi_pnum, sizeof pi.pi_pnum, "P1");
        pi.pi_groupno = 1;
        pi.pi_coupon = 5.5;
        pi.pi_servfee = 0.5;
        pi.pi_remterm = 10;
        pi.pi_xrs_frac = frac;
        EXPECT_EQ(deal.trapped([&] { mb = cmomb_alloc_realloc(c, nullptr, 1, 0); }), 0) << deal.msg();
        mb->mb_net_coupon = 5.5;
        mb->mb_serv_fee = 0.5;
        mb->mb_vbalance[0] = 1000000.0;
        for (int p = 1; p <= 10; p++) {
            const double begin = mb->mb_vbalance[p - 1];
            mb->mb_vbalance[p] = begin - 100000.0;
            mb->mb_vprincipal[p] = 100000.0;
            mb->mb_vinterest[p] = begin * 5.5 / 1200.0;
            mb->mb_vcashflow[p] = 100000.0 + mb->mb_vinterest[p];
        }
        strip.xrs_xrsno = 1, strip.xrs_rate = 5.0;
        g[3].group_is_pseudo = GROUP_PSEUDO_XRS, g[3].group_v_xrsp = strips, g[3].group_n_xrs = 1;
        g[0].group_pnote_names = &pnote_tags;
        rec.psg_n = 3;
        rec.psg_groupnos = groupnos;
        rec.psg_flags = codes;
        pi.pi_subset_groups = &rec;
    }
    ~StlDeal()
    {
        pi.pi_subset_groups = nullptr;
        g[0].group_pnote_names = nullptr;
        g[3].group_v_xrsp = nullptr, g[3].group_n_xrs = 0;
        cmo_mb_free(c, mb, 0);
    }
};

TEST(StudentLoanTransfer, MainBlockAndStatusSubPoolReachTheirGroups)
{
    constexpr double kI3 = 800000.0 * 5.5 / 1200.0;
    // Strip group: balance 0.75 x 700,000, principal 0.75 x 100,000.
    struct Row {
        int stl_mode;
        double bal[4]; // by group 0..3 at period 3
        double princ[4];
        double netint1; // the own group's coupon interest
    } rows[] = {
        {0, {700000.0, 700000.0, 700000.0, 525000.0}, {100000.0, 100000.0, 100000.0, 75000.0}, kI3},
        {1, {700000.0, 700000.0, 0.0, 525000.0}, {100000.0, 100000.0, 0.0, 75000.0}, kI3},
        {2, {0.0, 0.0, 700000.0, 0.0}, {0.0, 0.0, 100000.0, 0.0}, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.stl_mode);
        StlDeal d;
        ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &d.pi, d.mb, d.mb, &d.g[1], 1, 0, r.stl_mode); }), 0)
            << d.deal.msg();
        for (int g = 0; g <= 3; g++) {
            SCOPED_TRACE(g);
            EXPECT_DOUBLE_EQ(d.g[g].group_mb.mb_vbalance[3], r.bal[g]);
            EXPECT_DOUBLE_EQ(d.g[g].group_mb.mb_vprincipal[3], r.princ[g]);
        }
        EXPECT_DOUBLE_EQ(d.g[1].group_vnetint[3], r.netint1);
        EXPECT_EQ(d.mb->mb_xrs_frac, nullptr); // released in every mode
    }
}

// A loan-level deal: the main block adds its amounts to the weighted sums of
// the own group's strip; a sub-pool's call adds nothing there.
TEST(StudentLoanTransfer, SubPoolLeavesTheStripSumsAlone)
{
    for (int stl_mode : {1, 2}) {
        SCOPED_TRACE(stl_mode);
        StlDeal d;
        d.c->cmo_loan_adj_on = 1;
        d.c->cmo_n_subset_groups = 0; // the own group only
        XRS own_strip{};
        own_strip.xrs_xrsno = 1, own_strip.xrs_nvals = testsupport::kM + 21;
        std::vector<std::vector<double>> sums(17, std::vector<double>(testsupport::kM + 21, 0.0));
        for (int k = 0; k < 17; k++) own_strip.xrs_vwtsum[k] = sums[k].data();
        XRS *own_strips[1] = {&own_strip};
        d.g[1].group_v_xrsp = own_strips, d.g[1].group_n_xrs = 1;
        ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &d.pi, d.mb, d.mb, &d.g[1], 1, 0, stl_mode); }), 0)
            << d.deal.msg();
        // Principal (kind 2) at the strip's share: 0.75 x 100,000.
        EXPECT_DOUBLE_EQ(own_strip.xrs_vwtsum[2][3], stl_mode == 1 ? 75000.0 : 0.0);
        EXPECT_DOUBLE_EQ(own_strip.xrs_vwtsum[7][3], stl_mode == 1 ? 525000.0 : 0.0);
        EXPECT_EQ(d.g[1].group_mb.mb_vbalance[3], stl_mode == 1 ? 700000.0 : 0.0);
        d.g[1].group_v_xrsp = nullptr, d.g[1].group_n_xrs = 0;
    }
}

} // namespace
