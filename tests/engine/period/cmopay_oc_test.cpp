// Overcollateralisation of the collateral groups and the least-supported
// block of a tranche, on a class tree made in code: groups 1 and 2 under
// group 0; ROOT (SUBORD) over SENIOR and MEZZ (group 1) and SUB (group 2).
#include <gtest/gtest.h>

#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/records/cmogroup.h"
#include "engine/records/cmotranche.h"
#include "support/class_tree_deal.h"

using testsupport::ClassTreeDeal;

namespace {

struct OcDeal : ClassTreeDeal {
    CLASS *root, *senior, *mezz, *sub;
    BLOCK *bs, *bm, *bj;
    OcDeal()
    {
        root = cls("ROOT", WDT_SUBORD);
        senior = cls("SENIOR", WDT_PRORATA, root);
        mezz = cls("MEZZ", WDT_PRORATA, root);
        sub = cls("SUB", WDT_PRORATA, root);
        bs = block(senior, 5.0, 1, 600);
        bm = block(mezz, 5.0, 1, 100);
        bj = block(sub, 5.0, 2, 50);
        bm->pb_subord = bj->pb_subord = 1;
        bs->pb_balance = 560, bm->pb_balance = 100, bj->pb_balance = 50;
        finish();
        const double orig[3] = {900, 800, 100}, now[3] = {855, 760, 95};
        for (int g = 0; g < 3; g++) {
            GROUP *gp = group(g);
            gp->group_orig_coll_bal = orig[g];
            gp->group_outstanding_bal = now[g];
            gp->group_is_outstanding_leaf = 1;
        }
        group(0)->group_misc_accounts_cdi[2] = 3; // principal collection account at issue
        group(0)->group_lastcdu_accounts[2] = 7;  // and at the latest update
    }
    GROUP *g(int n) { return cm_groupp(cmop, n); }
};

TEST(GroupOvercollat, BondsSubordinationAndOc)
{
    OcDeal d;
    ASSERT_EQ(d.trapped([&] { cm_calc_group_overcollat(d.cmop, 5); }), 0) << d.msg();
    // Group 1: bonds 600 + 100 (100 subordinate), collateral 800 / 760.
    EXPECT_DOUBLE_EQ(d.g(1)->group_orig_bond_bal, 700);
    EXPECT_DOUBLE_EQ(d.g(1)->group_cur_bond_bal, 660);
    EXPECT_DOUBLE_EQ(d.g(1)->group_orig_sub_bal, 100);
    EXPECT_DOUBLE_EQ(d.g(1)->group_oc_orig, 100);
    EXPECT_DOUBLE_EQ(d.g(1)->group_oc_cur, 100); // 760 - 660
    // Group 2: SUB alone, 100 - 50 and 95 - 50.
    EXPECT_DOUBLE_EQ(d.g(2)->group_oc_orig, 50);
    EXPECT_DOUBLE_EQ(d.g(2)->group_oc_cur, 45);
    // Group 0 holds both: 900 - 750 + 3 at issue; 855 - 710 + 7 now.
    EXPECT_DOUBLE_EQ(d.g(0)->group_oc_orig, 153);
    EXPECT_DOUBLE_EQ(d.g(0)->group_oc_cur, 152);
    EXPECT_DOUBLE_EQ(d.g(0)->group_orig_sub_bal, 150); // MEZZ + SUB
    EXPECT_DOUBLE_EQ(d.g(0)->group_cur_sub_bal, 150);
    // Bit 4 keeps the update copies.
    EXPECT_DOUBLE_EQ(d.g(0)->group_oc_upd, 152);
    EXPECT_DOUBLE_EQ(d.g(0)->group_upd_sub_bal, 150);
    EXPECT_DOUBLE_EQ(get_group_oc(d.cmop, 2, 1), 50);
    EXPECT_DOUBLE_EQ(get_group_oc(d.cmop, 2, 4), 45);
    EXPECT_DOUBLE_EQ(get_group_block_bal_subord(d.cmop, 1, 0), 100);
}

TEST(GroupOvercollat, PikNoOcAndZero)
{
    const struct {
        const char *what;
        double shortfall;
        int no_oc;
        double coll, want;
    } rows[] = {
        {"PIK block net of its shortfall", 20, 0, 95, 65},    // 95 - (50 - 20)
        {"never below 0", 80, 0, 95, 95},                      // 50 - 80 counts 0
        {"no OC whatever the collateral", 0, 1, 95, 0},
        {"a cushion below 0.0005 is 0", 0, 0, 50.0004, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        OcDeal d;
        if (r.shortfall) {
            d.sub->class_shortfalls_earn_int[1] = 4; // interest shortfall earns as balance
            d.bj->pb_start_shortfall[1] = r.shortfall;
        }
        d.g(2)->group_no_oc = (unsigned char)r.no_oc;
        d.g(2)->group_outstanding_bal = r.coll;
        ASSERT_EQ(d.trapped([&] { cm_calc_group_overcollat(d.cmop, 1); }), 0) << d.msg();
        EXPECT_NEAR(d.g(2)->group_oc_cur, r.want, 1e-9);
    }
}

TEST(GroupOvercollat, OcTargetsOfOctVal)
{
    OcDeal d; // no OCT_VAL variables: nothing is set
    ASSERT_EQ(d.trapped([&] { cm_build_oc_val_and_target_info(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(d.g(0)->group_oct_val, 0.0);
    EXPECT_EQ(d.g(0)->group_oct_target, 0.0);
}

// Two blocks of one tranche with support records set by hand.
TEST(LeastSupportedBlock, Table)
{
    const struct {
        const char *what;
        double amt1, basis1, amt2, basis2;
        int tie1, tie2, notional2;
        int want; // 1 or 2
    } rows[] = {
        {"lower percentage wins", 100, 1000, 50, 1000, 1, 1, 0, 2},
        {"equal: the smaller tie indicator", 100, 1000, 100, 1000, 2, 1, 0, 2},
        {"equal: the first keeps a smaller one", 100, 1000, 100, 1000, 1, 2, 0, 1},
        {"basis not above 1 keeps the percentage before", 100, 1000, 0, 0.5, 2, 1, 0, 2},
        {"a notional block is no candidate", 100, 1000, 50, 1000, 1, 1, 1, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        OcDeal d;
        TR_BLKENTRY e2{}, e1{};
        e1.trblk_blkp = d.bs, e1.trblk_next = &e2, e1.trblk_prin_share = 1;
        e2.trblk_blkp = d.bm, e2.trblk_prin_share = 1;
        TRANCHE t{};
        t.t_block_list = &e1;
        d.bs->pb_credsupp[0].cs_amount = r.amt1, d.bs->pb_credsupp[0].cs_basis = r.basis1;
        d.bm->pb_credsupp[0].cs_amount = r.amt2, d.bm->pb_credsupp[0].cs_basis = r.basis2;
        d.bs->pb_credsupp[0].cs_tie = r.tie1, d.bm->pb_credsupp[0].cs_tie = r.tie2;
        d.bm->pb_notional_kind = (unsigned char)r.notional2;
        CREDIT_SUPPORT *rec = nullptr;
        int ind = -1;
        BLOCK *got = nullptr;
        ASSERT_EQ(d.trapped([&] { got = cm_get_credsupp_min_blk(d.cmop, &t, 0, 0, &rec, &ind); }), 0) << d.msg();
        BLOCK *want = r.want == 1 ? d.bs : d.bm;
        EXPECT_EQ(got, want);
        EXPECT_EQ(t.t_credsupp_min_blkp, want);
        EXPECT_EQ(rec, &want->pb_credsupp[0]);
        EXPECT_EQ(ind, r.tie1); // the first block's; no tie indicator is 0
    }
    OcDeal d;
    TRANCHE empty{};
    CREDIT_SUPPORT *rec = &d.bs->pb_credsupp[0];
    int ind = -1;
    EXPECT_EQ(cm_get_credsupp_min_blk(d.cmop, &empty, 1, 0, &rec, &ind), nullptr);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(ind, 0);
}

} // namespace
