// Subset groups and pool membership: pools of groups 1 and 2, group 3 = 1 2
// and subset groups over them; XRS band and IO strip groups and the pool's
// band shares; the sentinel records; XRS_INTEREST_SEQUENTIAL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/records/groups/cmomember.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"
#include "support/formula_deal.h"
#include "support/xrs_bands.h"
#include "support/group_double.h"

using testsupport::FormulaDeal;

namespace {

// Gives the tests below a deal whose groups come from the declaration parser instead of
// hand-filled records. Named subset groups get their numbers there, so tests look them up with
// get_group_int_choice and do not assume a value.
struct SubsetDeal : FormulaDeal {
    explicit SubsetDeal(int level = 0) : FormulaDeal("", level)
    {
        cmop->cmo_category = CMO_CATEGORY_WL;
        declare("1");
        declare("2");
        declare("3 = 1 2");
    }
    // A failed parse is reported with the record text but does not stop the test, so later
    // failures may only follow from this one.
    void declare(const std::string &record)
    {
        set_record(record);
        const int jump = trapped([&] { pars_group_declaration(cmop); });
        EXPECT_EQ(jump, 0) << record << ": " << msg();
    }
    // bands[i] is the pool's share in band i + 1; with no bands given, pi_xrs_frac stays as
    // cm_alloc_pip left it.
    POOL_INFO *pool(const char *id, int groupno, std::vector<double> bands = {})
    {
        POOL_INFO *pip = cm_alloc_pip(cmop);
        snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", id);
        pip->pi_groupno = groupno;
        pip->pi_origbal = 1000.0;
        pip->pi_factors[0] = 1.0;
        if (!bands.empty()) {
            pip->pi_xrs_frac = (double *)norvasys_sizemalloc_exact(11 * sizeof(double), &cmop->cmo_sys, nullptr);
            for (size_t i = 0; i < bands.size() && i < 11; i++) pip->pi_xrs_frac[i] = bands[i];
        }
        // Appends through a pointer to the link, so an empty list needs no special case and the
        // deal's list keeps the order in which the test made the pools.
        POOL_INFO **tail = &cmop->cmo_mpip;
        while (*tail) tail = &(*tail)->pi_nextp;
        *tail = pip;
        return pip;
    }
    void bands(int n, int nbands) { testsupport::add_xrs_bands(cmop, cm_groupp(cmop, n), nbands); }
    // Entries run from 1 to psg_n inclusive, since element 0 is not a group number. A null record
    // or one with psg_n 0 gives an empty vector.
    std::vector<int> groups_of(const POOL_INFO *pip)
    {
        std::vector<int> v;
        const PI_SUBSET_GROUPS *p = pip->pi_subset_groups;
        for (int i = 1; p && i <= p->psg_n; i++) v.push_back(p->psg_groupnos[i]);
        return v;
    }
    // Evaluates one pool, starting from the group it is marked with. The result is a flag, not a
    // count: pool P2 of the band test joins two groups and still gets 1. It stays -1 if the call
    // is trapped.
    int setup(POOL_INFO *pip)
    {
        int r = -1;
        const int jump = trapped([&] { r = cmo_setup_pip_subset_groups(cmop, cm_groupp(cmop, pip->pi_groupno), pip, 1, 1); });
        EXPECT_EQ(jump, 0) << msg();
        return r;
    }
};

TEST(SubsetGroups, SubsetOfAParentGroupTakesThePoolsOfItsConstituents)
{
    SubsetDeal d;
    d.declare("\"B\" SUBSET FORMULA 1 = 3");
    d.declare("\"A\" SUBSET FORMULA 0 = 1");
    const int b = get_group_int_choice(d.cmop, "B"), a = get_group_int_choice(d.cmop, "A");
    POOL_INFO *p1 = d.pool("P1", 1), *p2 = d.pool("P2", 2);
    EXPECT_EQ(d.setup(p1), 1);
    EXPECT_EQ(d.groups_of(p1), std::vector<int>{b}); // through group 3; "A" says 0
    EXPECT_EQ(d.setup(p2), 1);
    EXPECT_EQ(d.groups_of(p2), std::vector<int>{b});
    (void)a;
}

TEST(SubsetGroups, APoolThatJoinsNothingGetsTheEvaluatedSentinel)
{
    SubsetDeal d;
    d.declare("\"A\" SUBSET FORMULA 0 = 1");
    POOL_INFO *p = d.pool("P1", 1);
    // Compared by address: the sentinels are shared records, and which one the pool points to
    // tells "not evaluated yet" from "evaluated, no groups".
    ASSERT_EQ(p->pi_subset_groups, &CMO_PI_INTERNAL_DUMMY_NOT_SETUP);
    EXPECT_EQ(d.setup(p), 0);
    // No entry was made: an entry would have given the pool its own record.
    EXPECT_EQ(p->pi_subset_groups, &CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP);
    // Pools without groups share this record, so an entry written into it would show up in each of
    // them.
    EXPECT_EQ(CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP.psg_n, 0);
}

TEST(SubsetGroups, BandSharesDecideXrsMembership)
{
    SubsetDeal d;
    d.bands(1, 2);
    d.declare("\"X1\" SUBSET XRS 1 = 1");
    d.declare("\"X2\" SUBSET XRS 2 = 1");
    d.declare("\"XW\" SUBSET XRS WACIO = 1");
    const int x1 = get_group_int_choice(d.cmop, "X1"), xw = get_group_int_choice(d.cmop, "XW");
    // Share 0.4 in band 1, none in band 2: band 1 only, whatever the formula.
    POOL_INFO *p = d.pool("P1", 1, {0.4, 0.0});
    EXPECT_EQ(d.setup(p), 1);
    EXPECT_EQ(d.groups_of(p), std::vector<int>{x1});
    // The IO strip takes a pool whose share in the last band is exactly 1.0.
    POOL_INFO *q = d.pool("P2", 1, {0.0, 1.0});
    EXPECT_EQ(d.setup(q), 1);
    EXPECT_EQ(d.groups_of(q), (std::vector<int>{get_group_int_choice(d.cmop, "X2"), xw}));
    // 0.999999 is above zero, so X2 takes the pool, but it is not 1.0, so XW does not: the strip's
    // test allows no rounding even this small.
    POOL_INFO *r = d.pool("P3", 1, {0.0, 0.999999});
    d.setup(r);
    EXPECT_EQ(d.groups_of(r), std::vector<int>{get_group_int_choice(d.cmop, "X2")});
}

TEST(SubsetGroups, XrsInterestSequentialRefusesTwoRealGroups)
{
    SubsetDeal d(10);
    d.bands(1, 1);
    d.bands(2, 1);
    d.declare("\"X1\" SUBSET XRS 1 = 1");
    d.declare("\"Y1\" SUBSET XRS 1 = 2");
    d.cmop->cmo_xrs_interest_sequential = 1;
    // A pool of group 1 in band 1: one real group, no message. Joined to the
    // band group of group 2 as well, it is refused.
    POOL_INFO *p = d.pool("P1", 1, {0.5});
    EXPECT_EQ(d.setup(p), 1);
    // From here messages are gathered, so the refusal below shows up in d.messages while setup
    // still returns 1 without a jump.
    d.collect();
    // Y1 lists only group 2, so a pool of group 1 would not reach it by evaluation; the entry is
    // made by hand. The pool then has X1 over real group 1 and Y1 over real group 2, the pair
    // named in the message.
    cm_add_pip_to_subset_group(d.cmop, p, get_group_int_choice(d.cmop, "Y1"), 1);
    EXPECT_EQ(d.setup(p), 1);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "XRS_INTEREST_SEQUENTIAL does not allow pool P1 to be stripped into multiple groups 1 and 2");
    EXPECT_EQ(d.levels[0], 10);
}

TEST(SubsetGroups, AllPoolsAfterTheCollateral)
{
    SubsetDeal d;
    d.declare("\"B\" SUBSET FORMULA 1 = 3");
    POOL_INFO *p1 = d.pool("P1", 1), *p2 = d.pool("P2", 2), *left = d.pool("P13", 1);
    // This pool is also in group 1, which B covers through group 3, so only its category keeps it
    // from being evaluated in the full run.
    left->pi_category = 13;
    ASSERT_EQ(d.trapped([&] { cm_init_collat_definevars_and_subset_groups(d.cmop); }), 0) << d.msg();
    const int b = get_group_int_choice(d.cmop, "B");
    EXPECT_EQ(d.groups_of(p1), std::vector<int>{b});
    EXPECT_EQ(d.groups_of(p2), std::vector<int>{b});
    EXPECT_EQ(left->pi_subset_groups, &CMO_PI_INTERNAL_DUMMY_NOT_SETUP);
    // A pool marked with a pseudo group that has subset groups is refused.
    d.declare("\"C\" SUBSET FORMULA 1 = \"B\"");
    d.pool("PB", b);
    EXPECT_NE(d.trapped([&] { cm_init_collat_definevars_and_subset_groups(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(d.msg(), "For deal TESTDEAL loan PB could not be marked explicitly with subset group GROUP \"B\"");
}

TEST(SubsetGroups, FullyAssociatedPnoteGroups)
{
    SubsetDeal d;
    d.declare("\"PM\" SUBSET PNOTE_MAIN \"N1\" FULLY_ASSOCIATED BALANCE_TARGET 1 = 1");
    const int pm = get_group_int_choice(d.cmop, "PM");
    POOL_INFO *p = d.pool("P1", 1);
    // The association sits on the test's stack and is only lent to the pool; its name matches the
    // "N1" of the PNOTE_MAIN declaration.
    PI_PNOTE_ASSOC assoc{};
    assoc.ppa_name = const_cast<char *>("N1");
    assoc.ppa_pip = p;
    assoc.ppa_trancheno = 1;
    p->pi_pnote_assoc = &assoc;
    d.cmop->cmo_n_pnote_pools = 1;
    d.cmop->cmo_latest_cdu_date = 20200125, d.cmop->cmo_issue_cdu_date = 20191225; // no balance check
    ASSERT_EQ(d.trapped([&] { cm_init_collat_definevars_and_subset_groups(d.cmop); }), 0) << d.msg();
    GROUP *gp = cm_groupp(d.cmop, pm);
    ASSERT_NE(gp->group_pnote_trs, nullptr);
    EXPECT_EQ(gp->group_pnote_trs[0], 1);
    EXPECT_EQ(gp->group_pnote_trs[1], 1);
    // The tranche stores the group number plus one, so a reader of t_pnote_groupno has to subtract
    // one to get the group.
    EXPECT_EQ(d.cmop->cmo_first_trp->t_pnote_groupno, pm + 1); // tranche 1, "A1"
    // An association without a tranche: fatal, and the group's count is -1.
    assoc.ppa_trancheno = 0;
    // Drops what the first run recorded for the pool, so that the second run evaluates it afresh
    // with the changed association.
    cm_free_pi_subset_groups(d.cmop, p);
    EXPECT_NE(d.trapped([&] { cm_init_collat_definevars_and_subset_groups(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(d.msg(), "fully associated PNOTE group \"PM\" contains a pnote P1(N1) that is not associated");
    EXPECT_EQ(gp->group_fully_associated, -1);
    // assoc is destroyed before d, so the pool must not still point to it when the deal is torn
    // down.
    p->pi_pnote_assoc = nullptr;
}

} // namespace
