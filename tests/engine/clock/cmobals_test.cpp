// Balances at a date on a small deal made in the test: original balances
// with shares, the deal's totals, the tranche factor, a group's original
// collateral balance, and the tranche history's size from the deal's
// history geometry.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/results/cmodskio.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/collat/cmocollat.h"
#include "engine/clock/cmobals.h"
#include "engine/groups/cmocollat_bal.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/clock/cmoshare.h"
#include "engine/clock/cmotr_hist.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace {

// Tranche T of two blocks: 100 at share 1 and 300 at share 0.5, factors 0.5
// and 1.0 (balances 50 and 300).
struct BalDeal {
    testsupport::OneRecordDeal deal{""};
    CMO *c = deal.cmop;
    BLOCK blk[2]{};
    BLOCK_REF ent[2]{};
    TRANCHE tr{};
    BalDeal()
    {
        const double orig[2] = {100.0, 300.0}, share[2] = {1.0, 0.5}, factor[2] = {0.5, 1.0};
        for (int i = 0; i < 2; i++) {
            blk[i].pb_blockno = i + 1;
            blk[i].pb_origbal = orig[i];
            blk[i].pb_factor = blk[i].pb_latest_factor = blk[i].pb_base_factor = factor[i];
            blk[i].pb_balance = orig[i] * factor[i];
            blk[i].pb_trp = &tr;
            blk[i].pb_next = i == 0 ? &blk[1] : nullptr;
            ent[i].trblk_blkp = &blk[i];
            ent[i].trblk_blockno = i + 1;
            ent[i].trblk_prin_share = share[i];
            ent[i].trblk_next = i == 0 ? &ent[1] : nullptr;
        }
        tr.t_trancheno = 1;
        tr.t_block_list = &ent[0];
        c->cmo_first_trp = &tr;
        c->cmo_first_blkp = &blk[0];
    }
    ~BalDeal()
    {
        cm_free_hist_pmts(c, &tr);
        c->cmo_first_trp = nullptr;
        c->cmo_first_blkp = nullptr;
    }
};

TEST(Balances, OriginalCurrentAndLatestWithShares)
{
    BalDeal d;
    ASSERT_EQ(d.deal.trapped([&] { cmo_calc_bals(d.c, 10, 1, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.tr.t_origbal, 100.0 + 0.5 * 300.0);
    EXPECT_DOUBLE_EQ(d.tr.t_origbal_unshared, 400.0);
    EXPECT_DOUBLE_EQ(d.c->cmo_deal_origbal, 250.0);
    EXPECT_DOUBLE_EQ(cm_get_tr_orig_bal(d.c, &d.tr, 1, 0, 0, 0), 250.0);
    // Current balance 50 + 0.5 x 300 = 200: factor 200 / 250.
    ASSERT_EQ(d.deal.trapped([&] { cmo_calc_bals(d.c, 10, 16, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.tr.t_bal, 200.0);
    EXPECT_DOUBLE_EQ(d.tr.t_factor, 0.8);
    EXPECT_DOUBLE_EQ(d.c->cmo_deal_bal, 200.0);
    ASSERT_EQ(d.deal.trapped([&] { cmo_calc_bals(d.c, 10, 4, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.tr.t_latest_bal, 200.0);
    // A notional block counts for its tranche, not for the deal's balance.
    d.blk[1].pb_notional_kind = 2;
    ASSERT_EQ(d.deal.trapped([&] { cmo_calc_bals(d.c, 10, 16, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.tr.t_bal, 200.0);
    EXPECT_DOUBLE_EQ(d.c->cmo_deal_bal, 50.0);
}

// A balance kind outside 1, 2, 4, 16 and 32 sums nothing and writes no
// tranche or deal field.
TEST(Balances, OtherBalanceKindsWriteNothing)
{
    BalDeal d;
    d.tr.t_origbal = d.tr.t_bal = 7.0;
    d.c->cmo_deal_bal = d.c->cmo_deal_origbal = 9.0;
    for (int kind : {0, 3, 8, 64}) {
        SCOPED_TRACE(kind);
        double got = -1;
        ASSERT_EQ(d.deal.trapped([&] { got = cmo_calc_bals(d.c, 10, kind, nullptr, nullptr); }), 0) << d.deal.msg();
        EXPECT_EQ(got, 0.0);
        EXPECT_EQ(d.tr.t_origbal, 7.0);
        EXPECT_EQ(d.tr.t_bal, 7.0);
        EXPECT_EQ(d.c->cmo_deal_bal, 9.0);
        EXPECT_EQ(d.c->cmo_deal_origbal, 9.0);
    }
}

TEST(Balances, BlockCreatedAfterTheDateCountsNothing)
{
    BalDeal d;
    d.c->cmo_base_cdu_date = 20200501;
    d.blk[1].pb_creation_date = 20200701;
    double f = 0;
    EXPECT_DOUBLE_EQ(cm_get_tr_orig_bal(d.c, &d.tr, 0, 0, 20200601, &f), 100.0);
    EXPECT_DOUBLE_EQ(f, 100.0 * 0.5); // factor-weighted: 100 x 1 x 0.5
    EXPECT_DOUBLE_EQ(cm_get_tr_orig_bal(d.c, &d.tr, 1, 0, 20200601, nullptr), 250.0); // creation not checked
    // At the base month with the creation check the stored values stand.
    d.tr.t_origbal = 777.0;
    EXPECT_DOUBLE_EQ(cm_get_tr_orig_bal(d.c, &d.tr, 0, 0, 20200501, nullptr), 777.0);
}

// Intrinsic totals: the latest original balances (kind 1), scaled by a
// block's stored ratio, summed per tranche into the caller's vectors;
// SUBLOAN tranches are left out, SUBLOANX is not.
TEST(Balances, IntrinsicTotals)
{
    BalDeal d;
    d.c->cmo_latest_cdu_date = d.c->cmo_base_cdu_date = 20200601;
    BLOCK_IBR ibr{};
    ibr.ibr_kind = IBR_CONSTANT;
    ibr.ibr_value = 2.0;
    d.blk[1].pb_intrinsic_bal_ratio = &ibr;
    EXPECT_DOUBLE_EQ(cm_calc_pb_intrinsic_balratio(d.c, &d.blk[1], 1), 2.0);
    double flags[1] = {0}, sums[1] = {0};
    double total = 0;
    ASSERT_EQ(d.deal.trapped([&] { total = cmo_calc_bals(d.c, 16, 1, flags, sums); }), 0) << d.deal.msg();
    // 100 x 1 + 300 x 0.5 x 2 = 400.
    EXPECT_DOUBLE_EQ(total, 400.0);
    EXPECT_DOUBLE_EQ(d.c->cmo_intrinsic_origbal, 400.0);
    EXPECT_DOUBLE_EQ(flags[0], 1.0);
    EXPECT_DOUBLE_EQ(sums[0], 400.0);
    // Settlement kind: base factor x share x original balance, 50 + 150 x ratio 1 (kind 2 not found yet: 0).
    d.blk[1].pb_intrinsic_bal_ratio = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { total = cmo_calc_bals(d.c, 16, 2, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(total, 50.0 + 150.0);
    EXPECT_DOUBLE_EQ(d.c->cmo_intrinsic_settle_bal, 200.0);
    const struct {
        const char *name;
        double want;
    } names[] = {{"SUBLOAN", 0}, {"A_SUBLOAN", 0}, {"SUBLOAN_B", 0}, {"SUBLOANX", 250.0}};
    for (const auto &n : names) {
        SCOPED_TRACE(n.name);
        snprintf(d.tr.t_name, sizeof d.tr.t_name, "%s", n.name);
        EXPECT_DOUBLE_EQ(cm_get_deal_intrinsic_origbal(d.c), n.want);
    }
    // A pair of equal currencies has ratio 1, stored for the kind.
    CURRENCY usd{};
    ibr = BLOCK_IBR{};
    ibr.ibr_kind = IBR_EXCHANGE_RATE;
    ibr.ibr_currencies[0] = ibr.ibr_currencies[1] = &usd;
    d.blk[0].pb_intrinsic_bal_ratio = &ibr;
    EXPECT_DOUBLE_EQ(cm_calc_pb_intrinsic_balratio(d.c, &d.blk[0], 16), 1.0);
    EXPECT_DOUBLE_EQ(ibr.ibr_ratios[3], 1.0);
    d.blk[0].pb_intrinsic_bal_ratio = nullptr;
}

// A tranche refinanced out at the date of an intrinsic total leaves it:
// out from the month after its refinancing date, or in that month once
// all its blocks are paid. The settlement total is taken at the base
// update when that is the earlier. Kind 1: 100 + 300 x 0.5 = 250; kind 2:
// 0.5 x 100 + 1.0 x 0.5 x 300 = 200.
TEST(Balances, RefinancedTranchesLeaveIntrinsicTotals)
{
    const struct {
        int64_t refi_date, base;
        int kind;
        bool paid; // both blocks paid at the latest update
        double want;
    } rows[] = {
        {20200501, 20200601, 1, false, 0.0},  // refinanced a month before the latest update
        {20200601, 20200601, 1, false, 250.0}, // same month, blocks still outstanding
        {20200601, 20200601, 1, true, 0.0},   // same month, all blocks paid
        {20200501, 20200401, 2, false, 200.0}, // the base update comes before the refinancing
        {20200301, 20200401, 2, false, 0.0},
        {20200801, 20200601, 1, false, 250.0}, // refinanced only later
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "refi " << r.refi_date << " base " << r.base << " kind " << r.kind);
        BalDeal d;
        d.c->cmo_latest_cdu_date = 20200601;
        d.c->cmo_base_cdu_date = r.base;
        if (r.paid) d.blk[0].pb_latest_factor = d.blk[1].pb_latest_factor = 0.0;
        int64_t dates[1] = {r.refi_date};
        int16_t roles[1] = {1};
        d.tr.t_refi_dates = dates;
        d.tr.t_refi_roles = roles;
        d.tr.t_n_refi = 1;
        d.c->cmo_has_refi_exchanges = 1;
        double total = -1;
        ASSERT_EQ(d.deal.trapped([&] { total = cmo_calc_bals(d.c, 16, r.kind, nullptr, nullptr); }), 0)
            << d.deal.msg();
        EXPECT_DOUBLE_EQ(total, r.want);
        d.tr.t_refi_dates = nullptr;
        d.tr.t_refi_roles = nullptr;
        d.tr.t_n_refi = 0;
    }
}

// The deal totals over the subset blocks, a tranche balance divisor, and
// the issued original balance leaving out a block created after the
// deal's settlement.
TEST(Balances, SubsetDivisorAndIssuedTotals)
{
    BalDeal d;
    d.c->cmo_deal_settle_date = 20200130;
    d.blk[0].pb_in_dealbal_subset = 1;
    d.tr.t_bal_divisor = 2.0;
    ASSERT_EQ(d.deal.trapped([&] { cmo_calc_bals(d.c, 10, 1, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.c->cmo_deal_origbal, 125.0);     // (100 + 150) / 2
    EXPECT_DOUBLE_EQ(d.c->cmo_deal_origbal_sub, 50.0);  // 100 / 2
    EXPECT_DOUBLE_EQ(d.tr.t_origbal, 125.0);
    d.blk[1].pb_creation_date = 20200301;
    double issued = 0;
    ASSERT_EQ(d.deal.trapped([&] { issued = cmo_calc_bals(d.c, 8, 32, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(issued, 100.0);
    EXPECT_DOUBLE_EQ(d.c->cmo_deal_origbal_issued, 100.0);
}

TEST(Balances, GroupOriginalCollateralBalance)
{
    BalDeal d;
    cm_setup_group(d.c, 0);
    // No ORIG_COLL_BAL: the original balance of the group's blocks.
    double v = 0;
    ASSERT_EQ(d.deal.trapped([&] { v = cm_coll_orig_bal(d.c, 0); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(v, 400.0);
    d.c->cmo_vgroupp[0]->group_orig_coll_bal = 1234.5;
    ASSERT_EQ(d.deal.trapped([&] { v = cm_coll_orig_bal(d.c, 0); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(v, 1234.5);
    EXPECT_NE(d.deal.trapped([&] { cm_coll_orig_bal(d.c, 7); }), 0); // no such group
}

// Without ORIG_COLL_BAL a group counts the blocks of its subgroups too, a
// block with original-balance reductions the balance of its list's first
// entry, and with the collateral tranche option a group's collateral
// tranche gives its original balance.
TEST(Balances, GroupOriginalBalanceOverSubgroupsAndReductions)
{
    BalDeal d;
    for (int g = 0; g <= 3; g++) cm_setup_group(d.c, g);
    GROUP *g1 = d.c->cmo_vgroupp[1], *g3 = d.c->cmo_vgroupp[3];
    cm_add_subgroup(d.c, g1, g3);
    d.blk[0].pb_groupno = 1;
    d.blk[1].pb_groupno = 3;
    const struct {
        int g;
        double want;
    } plain[] = {{0, 400.0}, {1, 400.0}, {3, 300.0}, {2, 0.0}};
    for (const auto &row : plain) {
        double v = -1;
        ASSERT_EQ(d.deal.trapped([&] { v = cm_coll_orig_bal(d.c, row.g); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(v, row.want) << "group " << row.g;
    }
    // A subset group does not reach into its members.
    g1->group_is_pseudo = GROUP_PSEUDO_SUBSET;
    double v = -1;
    ASSERT_EQ(d.deal.trapped([&] { v = cm_coll_orig_bal(d.c, 1); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(v, 100.0);
    g1->group_is_pseudo = 0;

    PBBR reduced{};
    reduced.pbbr_balance = 250.0;
    reduced.pbbr_factor = 250.0 / 300.0;
    d.blk[1].pb_pbbr_list = &reduced;
    ASSERT_EQ(d.deal.trapped([&] { v = cm_coll_orig_bal(d.c, 1); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(v, 350.0);
    d.blk[1].pb_pbbr_list = nullptr;

    BLOCK collat{};
    TRANCHE collat_tr{};
    collat.pb_trp = &collat_tr;
    collat.pb_is_collat_pseudo = 1;
    collat.pb_groupno = 2;
    collat_tr.t_origbal = 777.0;
    d.c->cmo_vgroupp[2]->group_collat_pseudo_blkp = &collat;
    ASSERT_EQ(d.deal.trapped([&] { v = cm_coll_orig_bal(d.c, 2); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(v, 0.0); // without the option the tranche is not asked
    d.c->cmo_make_collat_tranche = 1;
    ASSERT_EQ(d.deal.trapped([&] { v = cm_coll_orig_bal(d.c, 2); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(v, 777.0);
    d.c->cmo_vgroupp[2]->group_collat_pseudo_blkp = nullptr;
}

// A new deal's override, its flag left unset, and the outstanding balance
// over a group of subgroups.
TEST(Balances, GroupOverridesAndOutstandingBalances)
{
    BalDeal d;
    for (int g = 0; g <= 2; g++) cm_setup_group(d.c, g);
    GROUP *g0 = d.c->cmo_vgroupp[0], *g1 = d.c->cmo_vgroupp[1], *g2 = d.c->cmo_vgroupp[2];
    d.c->cmo_new_deal_mode = 1;
    g0->group_orig_coll_bal = 1234.5;
    g0->group_override_origbal = 999.0;
    g0->group_override_origbal_set = 1;
    double v = 0;
    ASSERT_EQ(d.deal.trapped([&] { v = cm_coll_orig_bal(d.c, 0); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(v, 999.0);
    g0->group_override_origbal_set = 0;
    EXPECT_NE(d.deal.trapped([&] { cm_coll_orig_bal(d.c, 0); }), 0);
    EXPECT_NE(d.deal.msg().find("INTERNAL ERROR: group_override_origbal > 0 but corresponding flag "
                                "group_override_origbal_set is FALSE"),
              std::string::npos)
        << d.deal.msg();
    d.c->cmo_new_deal_mode = 0;
    // Group 0 made of groups 1 (a leaf at 0) and 2 (300).
    cm_add_subgroup(d.c, g0, g1);
    cm_add_subgroup(d.c, g0, g2);
    g1->group_is_outstanding_leaf = 1;
    g2->group_outstanding_bal = 300.0;
    EXPECT_DOUBLE_EQ(cm_get_group_outstanding_coll_bal(d.c, g0), 300.0);
    g0->group_outstanding_bal = 50.0;
    EXPECT_DOUBLE_EQ(cm_get_group_outstanding_coll_bal(d.c, g0), 50.0);
    EXPECT_DOUBLE_EQ(cm_get_group_outstanding_coll_bal(d.c, g1), 0.0);
}

// The collateral pseudo tranche of group 0 over two pools: 1,000 at factor
// 0.8 (net coupon 5.0, fee 0.25, current 800) and 3,000 at factor 0.6 with
// a principal share of 50 % (net 6.0, fee 0.5, current 1,800).
struct CollatDeal {
    BalDeal d;
    POOL_INFO pool[2]{};
    BLOCK blk{};
    BLOCK_REF ent{};
    TRANCHE tr{};
    CollatDeal()
    {
        cm_setup_group(d.c, 0);
        const double orig[2] = {1000.0, 3000.0}, factor[2] = {0.8, 0.6}, net[2] = {5.0, 6.0}, fee[2] = {0.25, 0.5},
                     pct[2] = {100.0, 50.0};
        for (int i = 0; i < 2; i++) {
            pool[i].pi_origbal = orig[i];
            pool[i].pi_factors[0] = factor[i];
            pool[i].pi_curbal = orig[i] * factor[i];
            pool[i].pi_coupon = net[i];
            pool[i].pi_servfee = fee[i];
            pool[i].pi_pct_princ = pct[i];
            pool[i].pi_pct_int = 100.0;
            pool[i].pi_nextp = i == 0 ? &pool[1] : nullptr;
        }
        d.c->cmo_mpip = &pool[0];
        blk.pb_blockno = 3;
        blk.pb_is_collat_pseudo = 1;
        blk.pb_trp = &tr;
        blk.pb_coupon = 9.0;
        ent.trblk_blkp = &blk;
        ent.trblk_blockno = 3;
        ent.trblk_prin_share = 1.0;
        tr.t_trancheno = 2;
        tr.t_kind = TRANCHE_KIND_COLLAT;
        tr.t_block_list = &ent;
        d.blk[1].pb_next = &blk;
        d.tr.t_next = &tr;
        d.c->cmo_make_collat_tranche = 1;
        d.c->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
        d.c->cmo_latest_cdu_date = d.c->cmo_current_cdu_date = 20200601;
        d.c->cmo_issue_cdu_date = 20200101;
    }
    ~CollatDeal()
    {
        d.c->cmo_mpip = nullptr;
        d.blk[1].pb_next = nullptr;
        d.tr.t_next = nullptr;
    }
};

// At the latest update the pools report their original and current
// balances by their principal shares: O = 1,000 + 1,500, B = 800 + 900; the
// block's factor is B / O and the current-update factor is unset (-1 or
// less) after the issue update.
TEST(CollateralTranche, BalancesFromThePoolsAtTheLatestUpdate)
{
    CollatDeal k;
    double c = 0;
    ASSERT_EQ(k.d.deal.trapped([&] { c = cmo_fill_collat_tr_block(k.d.c, &k.tr, 1); }), 0) << k.d.deal.msg();
    EXPECT_DOUBLE_EQ(k.tr.t_reported_orig_bal, 2500.0);
    EXPECT_DOUBLE_EQ(k.tr.t_reported_base_bal, 1700.0);
    EXPECT_DOUBLE_EQ(k.blk.pb_origbal, 2500.0);
    EXPECT_DOUBLE_EQ(k.blk.pb_base_factor, 1700.0 / 2500.0);
    EXPECT_DOUBLE_EQ(k.blk.pb_prior_factor, 1700.0 / 2500.0);
    EXPECT_LE(k.blk.pb_cdu_factor, -1.0);
    // Code 1: the net coupon weighted by the pools' current balances.
    const double net = (800.0 * 5.0 + 1800.0 * 6.0) / 2600.0, fee = (800.0 * 0.25 + 1800.0 * 0.5) / 2600.0;
    EXPECT_NEAR(c, net, 1e-12);
    EXPECT_DOUBLE_EQ(k.blk.pb_coupon, c);
    EXPECT_DOUBLE_EQ(k.blk.pb_settle_coupon, c);
    EXPECT_NEAR(k.d.c->cmo_collat_coupon[1], fee, 1e-12);
    // A standardized ORIG_COLL_BAL gives the original balance.
    k.d.c->cmo_vgroupp[0]->group_orig_coll_bal = 4000.0;
    ASSERT_EQ(k.d.deal.trapped([&] { cmo_fill_collat_tr_block(k.d.c, &k.tr, 1); }), 0) << k.d.deal.msg();
    EXPECT_DOUBLE_EQ(k.tr.t_reported_orig_bal, 4000.0);
    EXPECT_DOUBLE_EQ(k.blk.pb_base_factor, 1700.0 / 4000.0);
    // At the issue update the factors are 1.0.
    k.d.c->cmo_latest_cdu_date = k.d.c->cmo_current_cdu_date = 20200101;
    ASSERT_EQ(k.d.deal.trapped([&] { cmo_fill_collat_tr_block(k.d.c, &k.tr, 1); }), 0) << k.d.deal.msg();
    EXPECT_DOUBLE_EQ(k.blk.pb_base_factor, 1.0);
    EXPECT_DOUBLE_EQ(k.blk.pb_cdu_factor, 1.0);
}

// The coupon by the host's collateral-tranche code for group 0, and by the
// tranche's kind when group 0's tranches take it by kind (COLLAT_GROSS, kind
// 101, by the code, the gross coupon when every kind is made); code 0 and
// codes above 6 are refused for group 0.
TEST(CollateralTranche, CouponByCodeAndByKind)
{
    CollatDeal k;
    const double net = (800.0 * 5.0 + 1800.0 * 6.0) / 2600.0, fee = (800.0 * 0.25 + 1800.0 * 0.5) / 2600.0;
    const struct {
        int code, kind;
        bool by_kind;
        double want;
    } rows[] = {
        {1, 4, false, net},  {2, 4, false, net + fee}, {3, 4, false, fee}, {4, 4, false, fee},
        {5, 4, false, 0.0},  {6, 4, false, 0.0},       {7, 4, true, net},  {7, 100, true, net},
        {7, 104, true, net}, {7, 102, true, fee},      {7, 103, true, 0.0}, {2, 101, true, net + fee},
        {5, 101, true, 0.0}, {7, 101, true, net + fee},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.code * 1000 + r.kind);
        k.d.c->cmo_make_collat_tranche = (unsigned char)r.code;
        k.d.c->cmo_make_collat_tranche_7 = r.code == 7;
        k.d.c->cmo_collat_coupon_by_kind = r.by_kind;
        k.tr.t_kind = (signed char)r.kind;
        double c = -1;
        ASSERT_EQ(k.d.deal.trapped([&] { c = cmo_fill_collat_tr_block(k.d.c, &k.tr, 0); }), 0) << k.d.deal.msg();
        EXPECT_NEAR(c, r.want, 1e-12);
        EXPECT_NEAR(k.blk.pb_coupon, r.want, 1e-12);
    }
    k.tr.t_kind = TRANCHE_KIND_COLLAT;
    k.d.c->cmo_collat_coupon_by_kind = 0;
    k.d.c->cmo_make_collat_tranche_7 = 0;
    for (int code : {0, 8}) {
        k.d.c->cmo_make_collat_tranche = (unsigned char)code;
        EXPECT_NE(k.d.deal.trapped([&] { cmo_fill_collat_tr_block(k.d.c, &k.tr, 0); }), 0);
        EXPECT_NE(k.d.deal.msg().find("CMO_FILL_COLLAT_TR_BLOCK: Bad user-supplied qelmmisc_make_collat_tranche code"),
                  std::string::npos)
            << k.d.deal.msg();
    }
}

// The collateral tranche of an interest-only strip group (XRS WACIO) under
// code 1 carries the rate of the group's own strip; an IO strip group
// without a strip list, and the other codes, take the pools' coupon parts.
TEST(CollateralTranche, CouponOfAnInterestOnlyStripGroup)
{
    CollatDeal k;
    GROUP *io = cm_setup_group(k.d.c, 1);
    ASSERT_NE(io, nullptr);
    io->group_is_pseudo = GROUP_PSEUDO_XRS_IO;
    for (POOL_INFO &p : k.pool) p.pi_groupno = 1;
    k.blk.pb_groupno = 1;
    const double net = (800.0 * 5.0 + 1800.0 * 6.0) / 2600.0, fee = (800.0 * 0.25 + 1800.0 * 0.5) / 2600.0;
    XRS strip{};
    XRS *list[1] = {&strip};
    /* The strip list is the test's: the deal must not release it. */
    struct Unlink {
        GROUP *g;
        ~Unlink() { g->group_n_xrs = 0, g->group_v_xrsp = nullptr; }
    } unlink{io};
    strip.xrs_xrsno = 2;
    strip.xrs_rate = 0.375;
    const struct {
        int code;
        bool own_list;
        double want;
    } rows[] = {
        {1, true, 0.375}, {1, false, net}, {2, true, net + fee}, {3, true, fee}, {5, true, 0.0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.code * 10 + r.own_list);
        io->group_n_xrs = r.own_list ? 1 : 0;
        io->group_v_xrsp = r.own_list ? list : nullptr;
        k.d.c->cmo_make_collat_tranche = (unsigned char)r.code;
        double c = -1;
        ASSERT_EQ(k.d.deal.trapped([&] { c = cmo_fill_collat_tr_block(k.d.c, &k.tr, 0); }), 0) << k.d.deal.msg();
        EXPECT_NEAR(c, r.want, 1e-12);
        EXPECT_NEAR(k.blk.pb_coupon, r.want, 1e-12);
        EXPECT_NEAR(k.blk.pb_settle_coupon, r.want, 1e-12);
    }
}


TEST(TrancheHistory, SizedByTheHistoryAndTheLeadIn)
{
    BalDeal d;
    struct Row {
        int hist_pers, settle_to_start, records;
    };
    // N + 1 records, N = max(0, lead-in) + kept history periods.
    for (const Row r : {Row{0, 0, 1}, Row{3, 0, 4}, Row{3, 2, 6}, Row{0, -2, 1}}) {
        SCOPED_TRACE(r.records);
        d.c->cmo_n_hist_pers = r.hist_pers;
        d.c->cmo_settle_to_start_npers = r.settle_to_start;
        ASSERT_EQ(d.deal.trapped([&] { cm_alloc_hist_pmts(d.c, &d.tr, 0); }), 0) << d.deal.msg();
        EXPECT_EQ(d.tr.t_n_hist_pmts, r.records);
        ASSERT_NE(d.tr.t_hist_pmts, nullptr);
        EXPECT_EQ(d.tr.t_hist_pmts[r.records * DSKIOT_NFIELDS - 1], 0.0);
        EXPECT_EQ(d.tr.t_hist_surplus, nullptr); // not the surplus tranche
    }
    d.c->cmo_surplus_blockno = 2;
    ASSERT_EQ(d.deal.trapped([&] { cm_alloc_hist_pmts(d.c, &d.tr, 0); }), 0) << d.deal.msg();
    EXPECT_NE(d.tr.t_hist_surplus, nullptr);
    d.c->cmo_surplus_blockno = 0;
}

} // namespace
