// Group finalisation's further steps (XRS_IO_RATE without bands, missing
// interest-shortfall records, a child deal's reservation) and the group
// validation's CASH elements, XRS bands against subgroups, cash-flow
// adjustment targets and COLLAT_GROUPS INDEPENDENT coverage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/reftab/cmocurrency.h"
#include "engine/api/qelm.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodealref.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/formula_deal.h"
#include "support/xrs_bands.h"
#include "engine/records/cmotolerance.h"
#include "sys/commutil_mem.h"

using testsupport::FormulaDeal;

namespace {

// Sets up a whole-loan deal whose group tree is built by direct calls instead of parsed GROUP
// records. make, ground and link create the groups they name, while g looks up a group that must
// already be there. The level given here goes to FormulaDeal and decides which graded checks speak
// up.
struct TreeDeal : FormulaDeal {
    explicit TreeDeal(int level = 0) : FormulaDeal("", level) { cmop->cmo_category = CMO_CATEGORY_WL; }
    GROUP *g(int n) { return cm_groupp(cmop, n); }
    GROUP *make(int n) { return cm_setup_group(cmop, n); }
    // The ground mark is one bit of group_is_ground, so it is ORed in and any other bits of the
    // field survive.
    void ground(int n) { make(n)->group_is_ground |= 2; }
    // Parent first, child second. Both go through make, so a tree can be linked in any order
    // without creating its groups beforehand.
    void link(int p, int c) { cm_add_subgroup(cmop, make(p), make(c)); }
    // An error leaves the finalisation by a jump that trapped catches: 0 means it ran to its end,
    // anything else that it was stopped, with the text in msg().
    int finalize() { return trapped([&] { cm_finalize_groups(cmop); }); }
    // Ground groups 1 and 2 under group 3, the declared root.
    void two_under_three()
    {
        ground(1);
        ground(2);
        link(3, 1);
        link(3, 2);
        // g(3) needs the links above to have run, since they are what creates group 3.
        cmop->cmo_root_groupp = g(3);
    }
};

TEST(GroupFinalize, XrsIoRateWithoutBands)
{
    // The same deal passes at level 0 and is stopped at level 1, so the check depends on the
    // error-checking level and not on the deal's data alone.
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        TreeDeal deal(level);
        deal.ground(1);
        deal.cmop->cmo_coll_need_bits |= 0x100u; // a formula reads COLL("XRS_IO_RATE")
        const int jump = deal.finalize();
        if (level == 0) {
            EXPECT_EQ(jump, 0) << deal.msg();
        } else {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg(), "XRS_IO_RATE functions cannot be used in deals without XRS");
        }
    }
}

TEST(GroupFinalize, MissingInterestShortfallRecordsAreMade)
{
    // cmo_ssra_mark decides how many kinds are made: kinds 0 to 2 without it, 0 to 3 with it.
    for (bool ssra : {false, true}) {
        SCOPED_TRACE(ssra);
        TreeDeal deal;
        deal.ground(1);
        deal.ground(2);
        deal.cmop->cmo_has_intshort_rules = 1;
        deal.cmop->cmo_ssra_mark = ssra;
        deal.g(1)->group_has_intshort = 1; // its own records, here none read
        ASSERT_EQ(deal.finalize(), 0) << deal.msg();
        // The flag alone keeps group 1 from being filled in. It has no records, yet the
        // finalisation leaves its slot null instead of making some.
        EXPECT_EQ(deal.g(1)->group_intshort[0], nullptr);
        // Group 0 is checked beside ground group 2, because the root too lacks the flag and is
        // given records.
        for (int g : {0, 2}) {
            for (int k = 0; k < 4; k++) {
                GROUP_INTSHORT *isp = deal.g(g)->group_intshort[k];
                // Kind 3 has to be null without the mark, and the loop moves on before the checks
                // below read through the pointer.
                if (k == 3 && !ssra) {
                    EXPECT_EQ(isp, nullptr);
                    continue;
                }
                ASSERT_NE(isp, nullptr) << g << " " << k;
                EXPECT_EQ(isp->gis_kind, k);
                EXPECT_EQ(isp->gis_comp, 0);
                EXPECT_EQ(isp->gis_pct, 0.0);
            }
        }
    }
}

TEST(GroupFinalize, ChildDealReservesOnlyWhenItsLinkAllows)
{
    QELMMISC misc{};
    // The request for 4 groups is the same in each row, so a reserved count of 0 can come only
    // from the link record or its absence.
    misc.qelmmisc_alteruse.altu_max_n_addl_groups = 4;
    struct Row {
        const char *what;
        bool link;
        bool no_additions;
        int reserved;
    };
    const Row rows[] = {{"link record allows additions", true, false, 4},
                        {"link record asks for none", true, true, 0},
                        {"no link record", false, false, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TreeDeal deal;
        deal.cmop->cmo_qelmmiscp = &misc;
        deal.ground(1);
        DEALREF link{};
        link.dr_no_addl_groups = r.no_additions;
        deal.cmop->cmo_parent_cmop = deal.cmop; // any parent: only its presence counts
        // A null link record under a parent counts as a refusal: the third row expects 0 reserved
        // groups, just as the row that forbids additions does.
        deal.cmop->cmo_parent_dealrefp = r.link ? &link : nullptr;
        ASSERT_EQ(deal.finalize(), 0) << deal.msg();
        EXPECT_EQ(deal.cmop->cmo_n_addl_groups, r.reserved);
        // The parent is the deal itself, and link is destroyed before deal because it is declared
        // after it. The pointers are therefore cleared while all of them are still valid, ahead of
        // the deal's teardown.
        deal.cmop->cmo_parent_cmop = nullptr;
        deal.cmop->cmo_parent_dealrefp = nullptr;
        deal.cmop->cmo_qelmmiscp = nullptr;
    }
}

TEST(GroupFinalize, PricingVectorsOfGroupsWithoutUnitAreReleased)
{
    TreeDeal deal;
    deal.ground(1);
    deal.ground(2);
    // Both groups start with both vectors, so the unit set below is the one difference between
    // them. The memory comes from the deal's own allocator, since the finalisation gives group 1's
    // back.
    for (int g : {1, 2}) {
        GROUP *gp = deal.g(g);
        gp->group_pricing_vect1 = (double *)norvasys_sizemalloc_exact(8 * sizeof(double), &deal.cmop->cmo_sys, nullptr);
        gp->group_pricing_vect2 = (double *)norvasys_sizemalloc_exact(8 * sizeof(double), &deal.cmop->cmo_sys, nullptr);
    }
    // Group 1 stays without a unit and loses its vectors; a unit on group 2 is enough to keep both
    // of its own.
    deal.g(2)->group_pricing_unit = 3;
    ASSERT_EQ(deal.finalize(), 0) << deal.msg();
    EXPECT_EQ(deal.g(1)->group_pricing_vect1, nullptr);
    EXPECT_EQ(deal.g(1)->group_pricing_vect2, nullptr);
    EXPECT_NE(deal.g(2)->group_pricing_vect1, nullptr);
    EXPECT_NE(deal.g(2)->group_pricing_vect2, nullptr);
}

// The prepayment curves of a parent's pricing assumptions pass down to the
// subgroups that have none, each subgroup with its own copy; a subgroup's
// own curve stays.
TEST(GroupFinalize, PricingCurvesPassDownToSubgroups)
{
    TreeDeal deal;
    deal.two_under_three();
    CMO *cmop = deal.cmop;
    // Builds a curve whose struct, name and ramp are three separate allocations, so that the
    // checks can tell a deep copy from a shared pointer.
    auto curve = [&](const char *name, double first) {
        PPC *c = (PPC *)norvasys_sizemalloc_exact(sizeof(PPC), &cmop->cmo_sys, nullptr);
        c->ppc_name = norvasys_cpymalloc(name, &cmop->cmo_sys, nullptr);
        // The curve counts 2 entries while its ramp has room for 4. PARENT holds 1, 2, 3, 4, and a
        // copy that reads 1, 2, 0, 0 shows that the count, not the room, governs what is copied.
        c->ppc_rise_pers = 2;
        c->ppc_ramp = (double *)norvasys_sizemalloc_exact(4 * sizeof(double), &cmop->cmo_sys, nullptr);
        for (int i = 0; i < 4; i++) c->ppc_ramp[i] = first + i;
        return c;
    };
    deal.g(3)->group_ppc = curve("PARENT", 1.0);
    deal.g(3)->group_draw_ppcp = curve("DRAW", 10.0);
    PPC *own = curve("OWN", 5.0);
    // Group 2 gets a prepayment curve but no draw curve. The two are passed down independently, so
    // it keeps the first and still receives the second.
    deal.g(2)->group_ppc = own;
    ASSERT_EQ(deal.finalize(), 0) << deal.msg();
    const PPC *c1 = deal.g(1)->group_ppc;
    ASSERT_NE(c1, nullptr);
    // Neither the struct nor the name may be shared with the parent; two owners of one allocation
    // would both release it.
    EXPECT_NE(c1, deal.g(3)->group_ppc);
    EXPECT_STREQ(c1->ppc_name, "PARENT");
    EXPECT_NE(c1->ppc_name, deal.g(3)->group_ppc->ppc_name);
    EXPECT_EQ(c1->ppc_rise_pers, 2);
    ASSERT_NE(c1->ppc_ramp, nullptr);
    // The curve's two ramp entries; the room behind them is the copy's own.
    EXPECT_EQ((std::vector<double>(c1->ppc_ramp, c1->ppc_ramp + 4)), (std::vector<double>{1, 2, 0, 0}));
    // Comparing pointers shows that the curve was left in place, not replaced by an equal copy.
    EXPECT_EQ(deal.g(2)->group_ppc, own);
    for (int g : {1, 2}) {
        ASSERT_NE(deal.g(g)->group_draw_ppcp, nullptr) << g;
        EXPECT_STREQ(deal.g(g)->group_draw_ppcp->ppc_name, "DRAW");
        // DRAW starts at 10.0 and rises by 1 per entry, so entry 1 of the copy is 11.0.
        EXPECT_EQ(deal.g(g)->group_draw_ppcp->ppc_ramp[1], 11.0);
    }
}

// The pricing units of a parent from its subgroups' consensus (group 3 over
// ground groups 1 and 2): the same unit and values give the parent both; a
// different unit leaves the parent without one; a parent whose own unit
// differs from the consensus is reported at level 20 and, having no values,
// gives its unit up.
TEST(GroupFinalize, PricingUnitOfAParentFromItsSubgroups)
{
    // Group 1 has the value 7.0 in every row, so val2 decides whether the values agree: 7.0 gives
    // the parent unit and value, 8.0 gives it unit 3 with no values. A unit of 0 means none.
    const struct {
        const char *what;
        int parent_unit, unit1, unit2;
        double val2;
        // Error-checking level of the deal. The last row needs 20 for its message to be reported
        // at all; the others run at 0 and expect silence.
        int level;
        int want_unit;
        int want_nvals;
        const char *msg; // nullptr: none
    } rows[] = {
        {"same unit and values", 0, 3, 3, 7.0, 0, 3, 1, nullptr},
        {"same unit, other values", 0, 3, 3, 8.0, 0, 3, 0, nullptr},
        {"other units", 0, 3, 4, 7.0, 0, 0, 0, nullptr},
        {"parent's own unit differs", 4, 3, 3, 7.0, 20, 0, 0, "Pricing unit of group GROUP \"3\" different from its subgroups"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        TreeDeal deal(r.level);
        deal.two_under_three();
        CMO *cmop = deal.cmop;
        // Each call returns a fresh array, so equal values in groups 1 and 2 have to be recognised
        // by content and not by address.
        auto vals = [&](double v) {
            double *p = (double *)norvasys_sizemalloc_exact(sizeof(double), &cmop->cmo_sys, nullptr);
            p[0] = v;
            return p;
        };
        GROUP *p3 = deal.g(3), *g1 = deal.g(1), *g2 = deal.g(2);
        p3->group_pricing_unit = r.parent_unit;
        g1->group_pricing_unit = r.unit1;
        g1->group_pricing_vect = vals(7.0);
        g1->group_pricing_nvals = 1;
        g2->group_pricing_unit = r.unit2;
        g2->group_pricing_vect = vals(r.val2);
        g2->group_pricing_nvals = 1;
        // With collect on, a graded message is stored in messages and the run goes on. Without it
        // the last row's report would end the call before the parent gives up its unit.
        deal.collect();
        // The refresh is called directly on the parent. It needs the subgroup links made above,
        // but no finalised tree.
        ASSERT_EQ(deal.trapped([&] { cm_refresh_group_pricing_units(cmop, p3); }), 0) << deal.msg();
        EXPECT_EQ(p3->group_pricing_unit, r.want_unit);
        EXPECT_EQ(p3->group_pricing_nvals, r.want_nvals);
        // With no values expected the vector is not looked at, as only the count says whether it
        // holds anything.
        if (r.want_nvals) {
            ASSERT_NE(p3->group_pricing_vect, nullptr);
            EXPECT_EQ(p3->group_pricing_vect[0], 7.0);
        }
        EXPECT_EQ(deal.messages, r.msg ? std::vector<std::string>{r.msg} : std::vector<std::string>{});
    }
}

TEST(GroupValidate, CashElementsOfCdoWholeLoanDeals)
{
    TreeDeal deal;
    int32_t types[2] = {20, -1}; // CDO
    deal.cmop->cmo_asset_types = types;
    deal.ground(1);
    deal.ground(2);
    // With the prefix this name would take 5 + 18 = 23 characters, 3 more than the pool name
    // keeps, so the cut is exercised. Group 2 keeps its short default name.
    snprintf(deal.g(1)->group_name, sizeof deal.g(1)->group_name, "ABCDEFGHIJKLMNOPQR"); // 18 characters
    ASSERT_EQ(deal.finalize(), 0) << deal.msg();
    // types is declared after deal and so dies before it; the deal must not keep the address into
    // its teardown.
    deal.cmop->cmo_asset_types = nullptr;
    std::vector<std::string> names;
    // The list is walked in its own order, so the comparison of names below also fixes that group
    // 1's element precedes group 2's and that group 0 gets none.
    for (POOL_INFO *pip = deal.cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        names.push_back(pip->pi_pnum);
        EXPECT_EQ(pip->pi_category, PI_CATEGORY_CASH);
        EXPECT_EQ(pip->pi_origbal, 0.0);
        EXPECT_EQ(pip->pi_factors[0], 1.0);
        EXPECT_EQ(pip->pi_pct_princ, 100.0);
        EXPECT_EQ(pip->pi_pct_int, 100.0);
        EXPECT_NE(pip->pi_servp, nullptr);
    }
    // "CASH_" and the first 15 characters of the name: 20 in all.
    EXPECT_EQ(names, (std::vector<std::string>{"CASH_ABCDEFGHIJKLMNO", "CASH_2"}));
    // The group refers to the very element in the deal's list, not to a copy of it.
    EXPECT_EQ(deal.g(1)->group_cash_pools[0], deal.cmop->cmo_mpip);
    EXPECT_EQ(deal.g(2)->group_cash_pools[0]->pi_groupno, 2);
}

TEST(GroupValidate, OtherDealsGetNoCashElements)
{
    TreeDeal deal;
    // The asset type is what sets this deal apart from the CDO case above, where a ground group
    // did get an element.
    int32_t types[2] = {0, -1}; // WL
    deal.cmop->cmo_asset_types = types;
    deal.ground(1);
    ASSERT_EQ(deal.finalize(), 0) << deal.msg();
    deal.cmop->cmo_asset_types = nullptr;
    EXPECT_EQ(deal.cmop->cmo_mpip, nullptr);
}

TEST(GroupValidate, XrsBandsOfAParentAgainstItsSubgroups)
{
    for (bool same : {true, false}) {
        SCOPED_TRACE(same);
        TreeDeal deal;
        deal.two_under_three();
        for (int g : {1, 2, 3}) {
            // The two bands have to exist before their rates are set, since the lines below write
            // through group_v_xrsp[0] and [1].
            testsupport::add_xrs_bands(deal.cmop, deal.g(g), 2);
            deal.g(g)->group_v_xrsp[0]->xrs_rate = 5.0;
            // In the second pass one rate differs, 6.5 against 6.0 in group 2's second band. Group
            // 1 still matches the parent, so the message has to name group 2.
            deal.g(g)->group_v_xrsp[1]->xrs_rate = g == 2 && !same ? 6.5 : 6.0;
        }
        const int jump = deal.finalize();
        if (same) {
            EXPECT_EQ(jump, 0) << deal.msg();
        } else {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg(), "XRS in group (GROUP \"3\") is different from its subgroup GROUP \"2\"");
        }
    }
}

TEST(GroupValidate, CashFlowAdjustmentTargets)
{
    struct Row {
        const char *what;
        bool parent_credit, parent_intshort, child_credit, child_intshort;
        // An empty text means that the finalisation must succeed.
        const char *message;
    };
    const Row rows[] = {
        {"INTEREST_SHORTFALL under INTEREST_SHORTFALL", false, true, false, true,
         "GROUP \"1\" may not have INTEREST_SHORTFALL rules, because its parent GROUP \"3\" has INTEREST_SHORTFALL rules"},
        {"credit target under a credit target", true, false, true, false,
         "GROUP \"1\" may not be a target of an external credit enhancement, because its parent GROUP \"3\" is already a "
         "target of an external credit enhancement"},
        {"flags on the parent only", true, true, false, false, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TreeDeal deal;
        deal.two_under_three();
        deal.g(3)->group_has_credit = r.parent_credit;
        deal.g(3)->group_has_intshort = r.parent_intshort;
        // Group 2 carries no flag in any row, so a clash can only be between group 3 and group 1.
        deal.g(1)->group_has_credit = r.child_credit;
        deal.g(1)->group_has_intshort = r.child_intshort;
        const int jump = deal.finalize();
        if (!*r.message) {
            EXPECT_EQ(jump, 0) << deal.msg();
        } else {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg(), r.message);
        }
    }
}

TEST(GroupValidate, CollatGroupsIndependentCoverage)
{
    TreeDeal deal(1);
    // The coverage report is to be collected, not to stop the run, which is why the finalisation
    // below is expected to return 0.
    deal.collect();
    deal.ground(1);
    deal.ground(2);
    const int32_t set[] = {1};
    // The independent set holds group 1 alone, which leaves ground group 2 as the uncovered one.
    ASSERT_EQ(deal.trapped([&] { cm_set_assoc_groups(deal.cmop, 1, set); }), 0) << deal.msg();
    deal.cmop->cmo_has_indep_groups = 1;
    ASSERT_EQ(deal.finalize(), 0) << deal.msg();
    // Exactly one message: group 1 is covered by its set, and group 0 is not a ground group and is
    // not reported.
    ASSERT_EQ(deal.messages.size(), 1u);
    EXPECT_EQ(deal.messages[0], "For deal TESTDEAL ground GROUP \"2\" is missing from COLLAT_GROUPS INDEPENDENT list");
}

TEST(GroupValidate, SubsetGroupCurrencyAgainstItsGroundGroups)
{
    // Subset group 3 draws on ground group 1 (EUR); it has no currency of
    // its own and goes by the deal's (USD) unless the ground group's
    // currency is also USD.
    char usd_code[] = "USD", eur_code[] = "EUR";
    CURRENCY usd{}, eur{};
    usd.currency_code = usd_code;
    eur.currency_code = eur_code;
    for (bool same : {true, false}) {
        SCOPED_TRACE(same);
        TreeDeal deal;
        // Its address merely makes group_subset_exprp non-null, which marks group 3 as a subset
        // group; no formula is behind it.
        int formula = 0;
        deal.ground(1);
        deal.ground(2);
        // The validation is called without the finalisation, so the test has to hang the ground
        // groups under group 0 and name the root itself.
        deal.link(0, 1);
        deal.link(0, 2);
        deal.cmop->cmo_root_groupp = deal.g(0);
        deal.g(1)->group_currency = same ? &usd : &eur;
        // Group 2 is USD in both passes and is not among group 3's members, so group 1's currency
        // alone decides the outcome.
        deal.g(2)->group_currency = &usd;
        GROUP *s = deal.make(3);
        s->group_subset_exprp = &formula;
        s->group_is_pseudo = 1;
        // The member list comes from the deal's memory, so unlike the pointers to the test's own
        // variables it needs no reset below.
        s->group_members = (int16_t *)norvasys_sizemalloc_exact(sizeof(int16_t), &deal.cmop->cmo_sys, nullptr);
        s->group_members[0] = 1;
        s->group_nmembers = 1;
        deal.cmop->cmo_currency_id = -1;
        deal.cmop->cmo_deal_currencyp = &usd;
        const int jump = deal.trapped([&] { cm_validate_group_tree(deal.cmop); });
        // The currencies and the formula belong to the test. Their addresses are taken out of the
        // deal before it is torn down, and ahead of the checks.
        deal.cmop->cmo_deal_currencyp = nullptr;
        deal.g(1)->group_currency = deal.g(2)->group_currency = nullptr;
        s->group_subset_exprp = nullptr;
        if (same) {
            EXPECT_EQ(jump, 0) << deal.msg();
        } else {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg(), "SUBSET GROUP \"3\" and GROUND GROUP \"1\" must have same currency designation");
        }
    }
}

} // namespace
