// A loan's shares of its group's XRS strips: by rate (linear between two
// strip rates, the strip base, a rate on a strip rate, below the lowest
// with and without a balance, a loan holding no share, the list of strip
// pseudo groups), by XRSFRAC formulas with the level-12 sum check and
// NO_CHECK; and the strips' weighted sums with their pseudo-group mirror.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval.h"
#include "support/group_deal.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::GroupDeal;

// Group 1 with three strips at 5.0, 6.0 and 7.0; strip 1's pseudo group
// is group 2, strip 3's group 3.
struct StripDeal : GroupDeal {
    XRS x[3]{};
    XRS *vx[3]{};
    POOL_INFO *pip = nullptr;
    StripDeal()
    {
        const double rates[3] = {5.0, 6.0, 7.0};
        for (int i = 0; i < 3; i++) {
            x[i].xrs_xrsno = i + 1;
            x[i].xrs_rate = rates[i];
            x[i].xrs_parent_groupno = 1;
            vx[i] = &x[i];
        }
        x[0].xrs_groupno = 2;
        x[2].xrs_groupno = 3;
        g[1].group_v_xrsp = vx;
        g[1].group_n_xrs = 3;
        pip = cm_alloc_pip(c);
        pip->pi_groupno = 1;
        pip->pi_factors[0] = 1.0;
        pip->pi_pct_princ = 100.0;
        snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "P1");
    }
    ~StripDeal()
    {
        for (XRS &s : x)
            for (double *&v : s.xrs_vwtsum)
                if (v) norvasys_free(v, 0, &c->cmo_sys, nullptr), v = nullptr;
        g[1].group_v_xrsp = nullptr;
        g[1].group_n_xrs = 0;
        cm_free_pip(c, &pip);
    }
    std::vector<double> shares(double r, int *np = nullptr, int16_t *list = nullptr)
    {
        cmo_calc_pip_xrs_fracs(c, pip, &pip->pi_xrs_frac, np, list, r);
        return std::vector<double>(pip->pi_xrs_frac, pip->pi_xrs_frac + 3);
    }
};

TEST(XrsShares, ByRate)
{
    StripDeal d;
    struct Row {
        double r, base;
        std::vector<double> want;
    } rows[] = {
        {5.25, 0.0, {0.75, 0.25, 0.0}},
        {5.75, 0.5, {0.75, 0.25, 0.0}}, // the strip base comes off first
        {6.0, 0.0, {0.0, 1.0, 0.0}},    // on a strip rate: that strip wholly
        {7.0, 0.0, {0.0, 0.0, 1.0}},
        {9.0, 0.0, {0.0, 0.0, 1.0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.r);
        d.g[1].group_xrs_strip_base = r.base;
        const std::vector<double> got = d.shares(r.r);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], r.want[i], 1e-12) << i;
    }
    d.g[1].group_xrs_strip_base = 0.0;

    // Below the lowest strip rate: refused for a loan with a balance; a
    // loan without one takes 1 + the first rate - r for the first strip.
    EXPECT_NE(d.deal.trapped([&] { d.shares(4.9); }), 0);
    EXPECT_EQ(d.deal.msg(), "pool#(P1): netrate (4.90000) lower than the lowest XRS rate (5.00000)");
    d.pip->pi_factors[0] = 0.0;
    EXPECT_NEAR(d.shares(4.9)[0], 1.1, 1e-12);

    // A group without strips: 0.0 and no array made.
    POOL_INFO *other = cm_alloc_pip(d.c);
    other->pi_groupno = 2;
    EXPECT_EQ(cmo_calc_pip_xrs_fracs(d.c, other, &other->pi_xrs_frac, nullptr, nullptr, 5.5), 0.0);
    EXPECT_EQ(other->pi_xrs_frac, nullptr);
    cm_free_pip(d.c, &other);
}

// The deal's XRS pseudo groups 2 (strip 1) and 3 (strip 3), both drawn from
// group 1, which holds the loan. The list goes by the pseudo groups: group
// 3 stands for strip 3 though strip 3 of group 1 names no pseudo group.
TEST(XrsShares, StripGroupListFollowsTheShares)
{
    StripDeal d;
    d.x[2].xrs_groupno = 0;
    XRS own[2]{};
    XRS *vown[2] = {&own[0], &own[1]};
    int16_t from[2] = {1, 1};
    own[0].xrs_xrsno = 1;
    own[1].xrs_xrsno = 3;
    for (int k = 0; k < 2; k++) {
        GROUP &pg = d.g[2 + k];
        pg.group_is_pseudo = GROUP_PSEUDO_XRS;
        pg.group_members = &from[k];
        pg.group_nmembers = 1;
        pg.group_v_xrsp = &vown[k];
        pg.group_n_xrs = 1;
    }
    int n = 0;
    int16_t list[256] = {};
    d.shares(5.25, &n, list); // strips 1 and 2: pseudo group 2 only (strip 2 has none)
    ASSERT_EQ(n, 1);
    EXPECT_EQ(list[0], 2);
    d.shares(5.25, &n, list); // not twice
    EXPECT_EQ(n, 1);
    d.shares(7.5, &n, list); // now strip 3 alone
    ASSERT_EQ(n, 1);
    EXPECT_EQ(list[0], 3);
    // A pseudo group drawn from a group that does not hold the loan leaves
    // the list alone.
    from[1] = 2;
    d.shares(5.25, &n, list);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(list[0], 3);
    EXPECT_EQ(list[1], 2);
    from[1] = 1;
    d.pip->pi_pct_princ = 0.0; // holding no share: all zero, out of every list
    EXPECT_EQ(d.shares(7.5, &n, list), (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(n, 0);
    for (int k = 0; k < 2; k++) {
        GROUP &pg = d.g[2 + k];
        pg.group_members = nullptr, pg.group_nmembers = 0, pg.group_v_xrsp = nullptr, pg.group_n_xrs = 0;
        pg.group_is_pseudo = 0;
    }
}

TEST(XrsShares, ByFormulaWithTheSumCheck)
{
    StripDeal d;
    d.x[0].xrs_frac_expr = cm_pars_expr_str(d.c, "0.6");
    d.x[1].xrs_frac_expr = cm_pars_expr_str(d.c, "0.3");
    ASSERT_TRUE(d.x[0].xrs_frac_expr && d.x[1].xrs_frac_expr);
    d.g[1].group_xrsfrac_check = 1;
    cm_cmoerrp(d.c)->cmoerr_errchk_level = 12;
    EXPECT_NE(d.deal.trapped([&] { d.shares(6.5); }), 0);
    EXPECT_EQ(d.deal.msg(), "For loan P1, sum of XRSFRAC (0.90000000) not equal to 1.0");
    d.g[1].group_xrsfrac_check = 2; // NO_CHECK
    std::vector<double> got;
    EXPECT_EQ(d.deal.trapped([&] { got = d.shares(6.5); }), 0) << d.deal.msg();
    EXPECT_EQ(got, (std::vector<double>{0.6, 0.3, 0.0}));
    for (XRS &s : d.x)
        if (s.xrs_frac_expr) free_expr_unlink(s.xrs_frac_expr), s.xrs_frac_expr = nullptr;
}

TEST(XrsValues, StripSumsAndTheirPseudoGroups)
{
    StripDeal d;
    const int kinds = 17;
    for (XRS &s : d.x) {
        s.xrs_nvals = testsupport::kM + 21;
        for (int k = 0; k < kinds; k++)
            s.xrs_vwtsum[k] = (double *)norvasys_sizemalloc_exact(s.xrs_nvals * (int64_t)sizeof(double),
                                                                 &d.c->cmo_sys, nullptr);
    }
    d.c->cmo_collatper = 4;
    d.g[1].group_mb.mb_vprincipal[4] = 200.0; // kind 1 (PREPAID) = 200 with nothing scheduled
    ASSERT_EQ(cm_set_collat_xrs_frac(d.c, 1, &d.g[1], 0, 0.25), 1);
    EXPECT_EQ(cm_collat_xrs_val(d.c, 1, &d.g[1], 0), 50.0);
    EXPECT_EQ(cm_collat_xrs_frac(d.c, 1, &d.g[1], 0), 0.25);
    // The strip's pseudo group (group 2) got the value of the kind.
    EXPECT_EQ(cm_coll_p_misc_mb(d.c, 1, 2, 0, &d.g[2].group_mb), 50.0);
    // A strip without a pseudo group changes only its own vector.
    ASSERT_EQ(cm_set_collat_xrs_val(d.c, 1, &d.g[1], 1, 7.0), 1);
    EXPECT_EQ(cm_collat_xrs_val(d.c, 1, &d.g[1], 1), 7.0);
    EXPECT_EQ(cm_coll_p_misc_mb(d.c, 1, 2, 0, &d.g[2].group_mb), 50.0);
    // A group amount below 5e-5 gives a fraction of 0.
    d.g[1].group_mb.mb_vprincipal[4] = 4e-5;
    EXPECT_EQ(cm_collat_xrs_frac(d.c, 1, &d.g[1], 1), 0.0);
}

} // namespace
