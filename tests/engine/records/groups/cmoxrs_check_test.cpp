// Pass-through band fractions of pools, and the band balance check of the
// XRS_PO and XRS_IO tranches against the collateral.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/groups/cmoplgrp.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/groups/cmoxrs_check.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodeal_forms.h"
#include "support/class_tree_deal.h"
#include "support/xrs_bands.h"

using testsupport::ClassTreeDeal;

namespace {

struct XrsDeal : ClassTreeDeal {
    explicit XrsDeal(std::vector<double> rates, int level = 10) : ClassTreeDeal(level)
    {
        GROUP *gp = group(1);
        gp->group_is_ground = 2;
        testsupport::add_xrs_bands(cmop, gp, (int)rates.size());
        for (size_t i = 0; i < rates.size(); i++) gp->group_v_xrsp[i]->xrs_rate = rates[i];
        cmop->cmo_xrs_flags |= 1;
        cmop->cmo_tolerance_default[TOL_XRS_BAL] = 0.01;
    }
    ~XrsDeal()
    {
        cmop->cmo_tolerance[TOL_XRS_BAL] = nullptr;
    }
    // An XRS_PO block of the balance in group 1, in class ROOT.
    BLOCK *po_block(double bal)
    {
        BLOCK *po = block(cls("ROOT"), 0.0, 1, bal);
        po->pb_factor = 1.0;
        po->pb_xrs_type = XRS_TYPE_PO_STRIP;
        return po;
    }
    POOL_INFO *pool(double coupon, double origbal = 1000.0, double factor = 1.0, double pct = 100.0)
    {
        POOL_INFO *pip = cm_alloc_pip(cmop);
        pip->pi_groupno = 1;
        pip->pi_coupon = coupon;
        pip->pi_origbal = origbal;
        pip->pi_factors[0] = factor;
        pip->pi_pct_princ = pct;
        pip->pi_nextp = cmop->cmo_mpip;
        cmop->cmo_mpip = pip;
        return pip;
    }
};

TEST(XrsFractions, LinearSplitBetweenBands)
{
    struct Row {
        double rate;
        double lower, upper;
    };
    // Bands at 5.0 and 6.0: 5.5 splits evenly, 5.25 is three quarters in
    // the lower band, 6.0 and 6.5 go wholly to the upper one.
    const Row rows[] = {{5.5, 0.5, 0.5}, {5.25, 0.75, 0.25}, {5.0, 1.0, 0.0}, {6.0, 0.0, 1.0}, {6.5, 0.0, 1.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rate);
        XrsDeal deal({5.0, 6.0});
        POOL_INFO *pip = deal.pool(r.rate);
        ASSERT_EQ(deal.trapped([&] { cm_calc_all_xrs_fracs(deal.cmop); }), 0) << deal.msg();
        ASSERT_NE(pip->pi_xrs_frac, nullptr);
        EXPECT_DOUBLE_EQ(pip->pi_xrs_frac[0], r.lower);
        EXPECT_DOUBLE_EQ(pip->pi_xrs_frac[1], r.upper);
    }
}

TEST(XrsFractions, RateBelowTheLowestBand)
{
    XrsDeal deal({5.0, 6.0});
    POOL_INFO *pip = deal.pool(4.0);
    EXPECT_NE(deal.trapped([&] { cm_calc_all_xrs_fracs(deal.cmop); }), 0);
    EXPECT_EQ(deal.msg(), std::string("pool#(") + cm_pip_name(pip) +
                              "): netrate (4.00000) lower than the lowest XRS rate (5.00000)");
    // A paid-off pool passes.
    XrsDeal paid({5.0, 6.0});
    paid.pool(4.0, 1000.0, 0.0);
    EXPECT_EQ(paid.trapped([&] { cm_calc_all_xrs_fracs(paid.cmop); }), 0) << paid.msg();
}

TEST(XrsFractions, PoolNotHeldGetsNoFractions)
{
    XrsDeal deal({5.0, 6.0});
    POOL_INFO *pip = deal.pool(5.5, 1000.0, 1.0, 0.0);
    ASSERT_EQ(deal.trapped([&] { cm_calc_all_xrs_fracs(deal.cmop); }), 0) << deal.msg();
    EXPECT_EQ(pip->pi_xrs_frac[0] + pip->pi_xrs_frac[1], 0.0);
}

// Groups 7 and 8 are the XRS pseudo groups of group 1's bands 1 and 2:
// a pool of group 1 at 6.5 lies wholly in band 2, so the list gets 8 alone.
TEST(XrsFractions, GroupListGetsTheBandGroupsWithAFraction)
{
    XrsDeal deal({5.0, 6.0});
    GROUP *gp = deal.group(1);
    gp->group_v_xrsp[0]->xrs_groupno = 7;
    gp->group_v_xrsp[1]->xrs_groupno = 8;
    for (int band = 1; band <= 2; band++) {
        GROUP *xp = deal.group(6 + band);
        xp->group_is_pseudo = GROUP_PSEUDO_XRS;
        testsupport::add_xrs_bands(deal.cmop, xp, 1);
        xp->group_v_xrsp[0]->xrs_xrsno = band;
        xp->group_v_xrsp[0]->xrs_parent_groupno = 1;
        deal.subgroup(6 + band, 1);
    }
    POOL_INFO *pip = deal.pool(6.5);
    int n = 0;
    int16_t groups[4] = {};
    ASSERT_EQ(deal.trapped([&] { cmo_calc_default_pip_xrs_fracs(deal.cmop, pip, nullptr, &n, groups, 6.5); }), 0)
        << deal.msg();
    ASSERT_EQ(n, 1);
    EXPECT_EQ(groups[0], 8);
}

// An XRS_PO tranche of 400 against one pool of 1000 whose PO fraction is
// 0.38 (380 to the band). Hints, by hand: f = 380 / 1000 = 0.38; the
// discount pool balance that gives 400 is 400 / 0.38 = 1052.63; the deal's
// collateral is 1000, so the premium pool would be 1000 - 1052.63 = -52.63
// (now 1000 - 1000 = 0); one pool would need the fraction 400 / 1000.
TEST(XrsBalance, PoTrancheAgainstTheCollateral)
{
    for (bool wide_tolerance : {false, true}) {
        SCOPED_TRACE(wide_tolerance);
        XrsDeal deal({5.0, 6.0, 7.0});
        POOL_INFO *pip = deal.pool(5.0);
        pip->pi_servfee = 0.25;
        pip->pi_xrs_frac = (double *)norvasys_sizemalloc_exact(CM_MAX_XRS_FRACS * (int64_t)sizeof(double),
                                                               &deal.cmop->cmo_sys, nullptr);
        pip->pi_xrs_frac[0] = 0.38;
        pip->pi_xrs_frac[1] = 0.62;
        deal.cmop->cmo_collat_bal = 1000.0;
        CLASS *root = deal.cls("ROOT");
        BLOCK *po = deal.block(root, 0.0, 1, 400.0);
        po->pb_factor = 1.0;
        po->pb_xrs_type = XRS_TYPE_PO_STRIP;
        BLOCK *rest = deal.block(root, 5.0, 1, 620.0);
        rest->pb_factor = 1.0;
        TOLERANCE tol{25.0, 0.0, nullptr};
        if (wide_tolerance) deal.cmop->cmo_tolerance[TOL_XRS_BAL] = &tol;
        // Read from text in memory, a raise carries its hints in the message.
        deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_MEMORY;
        const int jump = deal.trapped([&] { cm_validate_xrs_init_bal(deal.cmop); });
        if (wide_tolerance) {
            EXPECT_EQ(jump, 0) << deal.msg();
            continue;
        }
        ASSERT_NE(jump, 0);
        const std::string m = deal.msg();
        EXPECT_EQ(m.find("XRS_PO tranche bal ($400.00) != the calc'ed XRS_PO bal ($380.00) from the collat. (diff "
                         "20.00 > TOLERANCE XRS_BAL 0.01)"),
                  0u)
            << m;
        EXPECT_NE(m.find("To adjust collat, set discount pool bal => $1052.63 (now $1000.00 @5.0000WAC 5.2500net), "
                         "premium pool bal => $-52.63 (now $0.00)"),
                  std::string::npos)
            << m;
        EXPECT_NE(m.find("If collat were one pool, set its XRS_PO keyword fraction =>\n 0.40000000000000\n "
                         "0.38000000000000"),
                  std::string::npos)
            << m;
    }
}

TEST(XrsBalance, SkippedBelowLevelTenAndForDealModes)
{
    for (int variant : {0, 1}) {
        XrsDeal deal({5.0, 6.0}, variant == 0 ? 1 : 10);
        if (variant == 1) deal.cmop->cmo_deal_mode = 2;
        POOL_INFO *pip = deal.pool(5.0);
        pip->pi_xrs_frac = (double *)norvasys_sizemalloc_exact(CM_MAX_XRS_FRACS * (int64_t)sizeof(double),
                                                               &deal.cmop->cmo_sys, nullptr);
        deal.cmop->cmo_collat_bal = 1000.0;
        deal.po_block(400.0);
        deal.collect();
        cm_validate_xrs_init_bal(deal.cmop);
        EXPECT_TRUE(deal.messages.empty());
        deal.cmop->cmo_deal_mode = 0;
    }
}

TEST(XrsBlockGroups, FromTheBlocksOwnGroup)
{
    // Group 1 with bands 5.0 (pseudo group 3) and 6.0 (pseudo group 4);
    // group 2 without bands. All under group 0.
    XrsDeal deal({5.0, 6.0});
    GROUP *g1 = deal.group(1);
    deal.group(2)->group_is_ground = 2;
    for (int i = 0; i < 2; i++) {
        g1->group_v_xrsp[i]->xrs_groupno = 3 + i;
        deal.group(3 + i)->group_is_pseudo = GROUP_PSEUDO_XRS;
    }
    CLASS *root = deal.cls("ROOT");
    BLOCK *po = deal.block(root, 0.0, 1), *io = deal.block(root, 0.0, 1), *reg = deal.block(root, 5.0, 1);
    BLOCK *other = deal.block(root, 5.0, 2);
    po->pb_xrs_type = XRS_TYPE_PO_STRIP;
    io->pb_xrs_type = XRS_TYPE_IO_STRIP;
    // A block listing both bands: the smallest group holding both pseudo
    // groups is no pseudo group, so none.
    BLOCK *both = deal.block(root, 5.0, 1);
    XRS *list[2] = {g1->group_v_xrsp[0], g1->group_v_xrsp[1]};
    both->pb_xrsp_list = list;
    both->pb_n_xrsp = 2;
    deal.finish();
    ASSERT_EQ(deal.trapped([&] { cm_setup_block_xrs_groupno(deal.cmop); }), 0) << deal.msg();
    EXPECT_EQ(po->pb_xrs_groupno, 3);
    EXPECT_EQ(io->pb_xrs_groupno, 4);
    EXPECT_EQ(reg->pb_xrs_groupno, 4);
    EXPECT_EQ(other->pb_xrs_groupno, 0);
    EXPECT_EQ(both->pb_xrs_groupno, 0);
    both->pb_xrsp_list = nullptr;
    both->pb_n_xrsp = 0;
}

TEST(XrsBalance, ExplicitBandBlocks)
{
    // Bands 5.0 and 6.0; the pool lies wholly in band 2: S = 1000 there, 0
    // in band 1. The explicit block is the last one looked at.
    struct Row {
        const char *what;
        int entries;
        double amount;
        const char *message;
    };
    const Row rows[] = {
        {"one entry of 1000 balances", 1, 1000.0, ""},
        {"one entry of 400", 1, 400.0,
         "XRS(with pass_thru_rate 6.000) tranche bal ($400.00) for group GROUP \"1\" != the calc'ed XRS bal ($1000.00) "
         "from the collat. (diff 600.00 > TOLERANCE XRS_BAL 0.01)"},
        // Two entries of the same band: a range 0 .. 2 x 400 = 800, 200 short.
        {"a range of 0 to 800", 2, 400.0,
         "XRS(with pass_thru_rate 6.000) tranche bal (range $0.00 to $800.00) for group GROUP \"1\" != the calc'ed XRS "
         "bal ($1000.00) from the collat. (diff 200.00 > TOLERANCE XRS_BAL 0.01)"},
        {"a range of 0 to 1200 holds 1000", 2, 600.0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        XrsDeal deal({5.0, 6.0});
        POOL_INFO *pip = deal.pool(6.0);
        pip->pi_xrs_frac = (double *)norvasys_sizemalloc_exact(CM_MAX_XRS_FRACS * (int64_t)sizeof(double),
                                                               &deal.cmop->cmo_sys, nullptr);
        pip->pi_xrs_frac[1] = 1.0;
        deal.cmop->cmo_collat_bal = 1000.0;
        BLOCK *b = deal.block(deal.cls("ROOT"), 6.0, 1, r.amount);
        b->pb_factor = 1.0;
        b->pb_xrs_type = 2;
        XRS *band2 = deal.group(1)->group_v_xrsp[1];
        XRS *list[2] = {band2, band2};
        b->pb_xrsp_list = list;
        b->pb_n_xrsp = r.entries;
        deal.collect();
        cm_validate_xrs_init_bal(deal.cmop);
        if (!*r.message) {
            EXPECT_TRUE(deal.messages.empty()) << deal.messages[0];
        } else {
            ASSERT_EQ(deal.messages.size(), 1u);
            EXPECT_EQ(deal.messages[0], r.message);
        }
        b->pb_xrsp_list = nullptr;
        b->pb_n_xrsp = 0;
    }
}

// The range an explicit two-entry block opens counts also when a later
// XRS_PO block leaves the band in its kind-matched form: bands 5.0, 6.0,
// 7.0; a block with band 1 twice (300 each entry, E = 600) and then an
// XRS_PO block of 400 (A = 400); the pool puts 0.8 x 1000 = 800 in band 1,
// inside 400 .. 1000, so nothing is reported. Without the range the PO
// side would be 400 short.
TEST(XrsBalance, RangeOfAnEarlierExplicitBlockHoldsInKindMatchedMode)
{
    XrsDeal deal({5.0, 6.0, 7.0});
    POOL_INFO *pip = deal.pool(5.2);
    pip->pi_xrs_frac = (double *)norvasys_sizemalloc_exact(CM_MAX_XRS_FRACS * (int64_t)sizeof(double),
                                                           &deal.cmop->cmo_sys, nullptr);
    pip->pi_xrs_frac[0] = 0.8;
    pip->pi_xrs_frac[1] = 0.2;
    deal.cmop->cmo_collat_bal = 1000.0;
    CLASS *root = deal.cls("ROOT");
    BLOCK *b = deal.block(root, 5.0, 1, 300.0);
    b->pb_factor = 1.0;
    b->pb_xrs_type = 2;
    XRS *band1 = deal.group(1)->group_v_xrsp[0];
    XRS *list[2] = {band1, band1};
    b->pb_xrsp_list = list;
    b->pb_n_xrsp = 2;
    deal.po_block(400.0);
    deal.collect();
    cm_validate_xrs_init_bal(deal.cmop);
    EXPECT_TRUE(deal.messages.empty()) << deal.messages[0];
    b->pb_xrsp_list = nullptr;
    b->pb_n_xrsp = 0;
}

TEST(XrsBalance, ShortAndReferencePositions)
{
    // Two pools of 1000 with XRS_PO fraction 0.38 each; one of them takes
    // a position: SHORT counts -380 (S = 0), FOR_REF_ONLY nothing (S = 380).
    struct Row {
        int kind;
        bool passes;
    };
    for (Row r : {Row{2, false}, Row{1, true}}) {
        SCOPED_TRACE(r.kind);
        XrsDeal deal({5.0, 6.0});
        POOL_INFO *pools[2] = {deal.pool(5.0), deal.pool(5.0)};
        for (POOL_INFO *pip : pools) {
            pip->pi_xrs_frac = (double *)norvasys_sizemalloc_exact(CM_MAX_XRS_FRACS * (int64_t)sizeof(double),
                                                                   &deal.cmop->cmo_sys, nullptr);
            pip->pi_xrs_frac[0] = 0.38;
            pip->pi_xrs_frac[1] = 0.62;
        }
        cm_pip_servp(deal.cmop, pools[1])->cmpiserv_ref_kind = (unsigned char)r.kind;
        deal.cmop->cmo_has_special_swap_positions = 1;
        pools[0]->pi_servfee = PI_NOT_SET_DBL; // no formula: taken as 0 and kept
        deal.cmop->cmo_collat_bal = 2000.0;
        deal.po_block(380.0);
        deal.collect();
        cm_validate_xrs_init_bal(deal.cmop);
        if (r.passes) {
            EXPECT_TRUE(deal.messages.empty()) << deal.messages[0];
        } else {
            ASSERT_FALSE(deal.messages.empty());
            EXPECT_EQ(deal.messages[0].find("XRS_PO tranche bal ($380.00) != the calc'ed XRS_PO bal ($0.00)"), 0u)
                << deal.messages[0];
            EXPECT_EQ(pools[0]->pi_servfee, 0.0);
        }
    }
}

TEST(XrsFractions, RateBeforeTheModification)
{
    // The pool's coupon is 5.0, its copy before modification 6.0 without a
    // fee of its own: the band rate is 6.0 - 0.5 = 5.5, halfway between
    // the bands; with USE_MODIFIED_NETRATE_FOR_XRS the pool's own 5.0.
    for (bool modified : {false, true}) {
        SCOPED_TRACE(modified);
        XrsDeal deal({5.0, 6.0});
        POOL_INFO *pip = deal.pool(5.0);
        pip->pi_servfee = 0.5;
        POOL_INFO *u = nullptr;
        ASSERT_EQ(deal.trapped([&] { u = cm_get_unmodified_pip(deal.cmop, pip, 1); }), 0) << deal.msg();
        u->pi_coupon = 6.0;
        u->pi_servfee = 0.0;
        deal.cmop->cmo_use_modified_netrate_for_xrs = modified;
        ASSERT_EQ(deal.trapped([&] { cmo_calc_default_pip_xrs_fracs(deal.cmop, pip, nullptr, nullptr, nullptr, 5.0); }), 0)
            << deal.msg();
        EXPECT_DOUBLE_EQ(pip->pi_xrs_frac[0], modified ? 1.0 : 0.5);
        EXPECT_DOUBLE_EQ(pip->pi_xrs_frac[1], modified ? 0.0 : 0.5);
    }
}

TEST(XrsBalance, GroupBackedByABand)
{
    XrsDeal deal({5.0, 6.0});
    int formula = 0;
    GROUP *strip = deal.group(2);
    strip->group_is_pseudo = GROUP_PSEUDO_XRS;
    strip->group_subset_exprp = &formula;
    testsupport::add_xrs_bands(deal.cmop, strip, 1);
    strip->group_v_xrsp[0]->xrs_parent_groupno = 1;
    strip->group_v_xrsp[0]->xrs_xrsno = 2;
    GROUP *over = deal.group(3); // an XRS group made of the strip group
    over->group_is_pseudo = GROUP_PSEUDO_XRS;
    deal.subgroup(3, 2);
    GROUP *plain = deal.group(4);
    deal.subgroup(4, 2);
    EXPECT_EQ(xrs_group_backed_by_group(deal.cmop, 2, 1, 1), 1);
    EXPECT_EQ(xrs_group_backed_by_group(deal.cmop, 2, 1, 0), 0);
    EXPECT_EQ(xrs_group_backed_by_group(deal.cmop, 3, 1, 1), 1);
    EXPECT_EQ(xrs_group_backed_by_group(deal.cmop, 4, 1, 1), 0);
    EXPECT_EQ(plain->group_is_pseudo, 0);
    strip->group_subset_exprp = nullptr;
}

TEST(XrsBlockGroups, ExchangeTrancheOutsideTheRootTreeFollowsItsOriginals)
{
    for (bool original_has_group : {true, false}) {
        SCOPED_TRACE(original_has_group);
        XrsDeal deal({5.0, 6.0});
        GROUP *g1 = deal.group(1);
        for (int i = 0; i < 2; i++) {
            g1->group_v_xrsp[i]->xrs_groupno = 3 + i;
            deal.group(3 + i)->group_is_pseudo = GROUP_PSEUDO_XRS;
        }
        CLASS *root = deal.cls("ROOT");
        BLOCK *orig = deal.block(root, 0.0, 1);
        orig->pb_xrs_type = original_has_group ? XRS_TYPE_PO_STRIP : 0;
        if (!original_has_group) orig->pb_groupno = 2; // a group without bands: no XRS group
        BLOCK *ex = deal.block(root, 0.0, 1);
        ex->pb_classp = nullptr;
        ex->pb_trp->t_kind = TRANCHE_KIND_EXCHANGE;
        deal.finish();
        ex->pb_classp = nullptr;
        // DEFINE EXCHANGE ex = orig: the exchange tranches come before "="
        // (eg_given), the original tranches after it (eg_received).
        EXCHANGE eg{};
        eg.eg_type = EXCHANGE_TYPE_EXCHANGE;
        eg.eg_ngiven = 1;
        eg.eg_given[0] = ex->pb_trp->t_trancheno;
        eg.eg_nreceived = 1;
        eg.eg_received[0] = orig->pb_trp->t_trancheno;
        deal.cmop->cmo_exchanges = &eg;
        ASSERT_EQ(deal.trapped([&] { cm_setup_block_xrs_groupno(deal.cmop); }), 0) << deal.msg();
        deal.cmop->cmo_exchanges = nullptr;
        EXPECT_EQ(orig->pb_xrs_groupno, original_has_group ? 3 : 0);
        EXPECT_EQ(ex->pb_xrs_groupno, original_has_group ? 3 : 0);
    }
}

} // namespace
