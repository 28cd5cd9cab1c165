// Explicit subset-group entries of a pool (its membership cache) and the
// subset groups a host adds to a loaded deal: a whole-loan deal with groups
// 1, 2 and 3 = 1 2, parse-time highest group 3, room for two added groups.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/cmoexpense.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmowtr.h"
#include "engine/workers/cmoisubs_addl.h"
#include "engine/records/groups/cmomember.h"
#include "sys/commutil_mem.h"
#include "support/formula_deal.h"

using testsupport::FormulaDeal;

namespace {

// A deal for tests of a pool's membership cache. It owns the pools made through pool(), and
// groups_of and codes_of turn a cache into plain vectors that a test can compare.
struct CacheDeal : FormulaDeal {
    CacheDeal() : FormulaDeal("", 0) {}
    // The pointer is returned by value, so a pool stays usable after later calls make the vector
    // grow. The vector keeps its own copy for the release.
    POOL_INFO *pool() { return pools.emplace_back(cm_alloc_pip(cmop)); }
    // Entries are counted from 1, because slot 0 of psg_groupnos holds the cached period. A
    // missing cache and a count of 0 or -1 all give an empty vector without touching psg_groupnos,
    // which is null in the "set up" marker.
    std::vector<int> groups_of(const POOL_INFO *pip) const
    {
        std::vector<int> v;
        const PI_SUBSET_GROUPS *p = pip->pi_subset_groups;
        for (int i = 1; p && i <= p->psg_n; i++) v.push_back(p->psg_groupnos[i]);
        return v;
    }
    // psg_flags runs parallel to psg_groupnos, so element i here is the code of element i of
    // groups_of.
    std::vector<int> codes_of(const POOL_INFO *pip) const
    {
        std::vector<int> v;
        const PI_SUBSET_GROUPS *p = pip->pi_subset_groups;
        for (int i = 1; p && i <= p->psg_n; i++) v.push_back(p->psg_flags[i]);
        return v;
    }
    // Runs before the base class is torn down, so cmop is still there for cm_free_pip.
    ~CacheDeal()
    {
        for (POOL_INFO *&pip : pools)
            if (pip) cm_free_pip(cmop, &pip);
    }
    std::vector<POOL_INFO *> pools;
};

// A null cache means the pool keeps no memberships: adding does not create a cache, and removing
// answers 0, nothing taken out.
TEST(PoolSubsetEntries, APoolWithoutCacheTakesNothing)
{
    CacheDeal d;
    POOL_INFO *p = d.pool();
    p->pi_subset_groups = nullptr;
    cm_add_pip_to_subset_group(d.cmop, p, 4, 1);
    EXPECT_EQ(p->pi_subset_groups, nullptr);
    EXPECT_EQ(cm_remove_pip_from_subset_group(d.cmop, p, 4), 0);
}

// The two markers are static records told apart by address, and many pools may point at the same
// one. The first entry therefore has to give the pool a cache of its own; writing into the marker
// would change the memberships of each pool that points at it.
TEST(PoolSubsetEntries, ASharedMarkerIsReplacedByTheFirstEntryAndNeverWritten)
{
    for (PI_SUBSET_GROUPS *marker : {&CMO_PI_INTERNAL_DUMMY_NOT_SETUP, &CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP}) {
        SCOPED_TRACE(marker == &CMO_PI_INTERNAL_DUMMY_NOT_SETUP ? "not set up" : "set up");
        CacheDeal d;
        POOL_INFO *p = d.pool();
        p->pi_subset_groups = marker;
        // Removing from a marker finds nothing, whether its count is -1 or 0. It comes before the
        // add so that the pool still points at the marker.
        EXPECT_EQ(cm_remove_pip_from_subset_group(d.cmop, p, 4), 0);
        cm_add_pip_to_subset_group(d.cmop, p, 4, 1);
        ASSERT_NE(p->pi_subset_groups, marker);
        EXPECT_EQ(d.groups_of(p), std::vector<int>{4});
        EXPECT_EQ(d.codes_of(p), std::vector<int>{1});
        EXPECT_EQ(p->pi_subset_groups->psg_groupnos[0], 65535); // no cached period
        // The shared records stay as they were: other pools still point at them.
        EXPECT_EQ(CMO_PI_INTERNAL_DUMMY_NOT_SETUP.psg_n, -1);
        EXPECT_EQ(CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP.psg_n, 0);
        EXPECT_EQ(CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP.psg_groupnos, nullptr);
    }
}

// Group 5 is entered with code 1 and then with code 0: the count stays 1 and the code is
// overwritten in place. Only an entry for a group not yet listed resets slot 0.
TEST(PoolSubsetEntries, ASecondEntryOnlyUpdatesTheCodeAndKeepsTheCachedPeriod)
{
    CacheDeal d;
    POOL_INFO *p = d.pool();
    cm_add_pip_to_subset_group(d.cmop, p, 5, 1);
    p->pi_subset_groups->psg_groupnos[0] = 7; // codes evaluated for period 7
    cm_add_pip_to_subset_group(d.cmop, p, 5, 0);
    EXPECT_EQ(d.groups_of(p), std::vector<int>{5});
    EXPECT_EQ(d.codes_of(p), std::vector<int>{0});
    EXPECT_EQ(p->pi_subset_groups->psg_groupnos[0], 7);
    // A new entry was not evaluated for period 7: the cached period goes.
    cm_add_pip_to_subset_group(d.cmop, p, 6, 1);
    EXPECT_EQ(d.groups_of(p), (std::vector<int>{5, 6}));
    EXPECT_EQ(p->pi_subset_groups->psg_groupnos[0], 65535);
}

// A count of -1 makes the earlier entry for group 5 void, so only 9 is left. The count has to be
// brought to 0 first: -1 plus one would point at slot 0, which belongs to the cached period.
TEST(PoolSubsetEntries, ANegativeCountStartsEmpty)
{
    CacheDeal d;
    POOL_INFO *p = d.pool();
    cm_add_pip_to_subset_group(d.cmop, p, 5, 1);
    p->pi_subset_groups->psg_n = -1; // not evaluated
    cm_add_pip_to_subset_group(d.cmop, p, 9, 1);
    EXPECT_EQ(d.groups_of(p), std::vector<int>{9});
}

// Groups 4, 5, 6 carry codes 1, 0, 1. Taking out 5 has to move both arrays together: if only the
// group numbers closed up, group 6 would take over the code 0. The result of a removal is 1 when
// an entry was found and 0 otherwise.
TEST(PoolSubsetEntries, RemovalClosesUpTheEntriesAndTheirCodes)
{
    CacheDeal d;
    POOL_INFO *p = d.pool();
    cm_add_pip_to_subset_group(d.cmop, p, 4, 1);
    cm_add_pip_to_subset_group(d.cmop, p, 5, 0);
    cm_add_pip_to_subset_group(d.cmop, p, 6, 1);
    EXPECT_EQ(cm_remove_pip_from_subset_group(d.cmop, p, 5), 1);
    EXPECT_EQ(d.groups_of(p), (std::vector<int>{4, 6}));
    EXPECT_EQ(d.codes_of(p), (std::vector<int>{1, 1}));
    EXPECT_EQ(cm_remove_pip_from_subset_group(d.cmop, p, 5), 0);
    EXPECT_EQ(cm_remove_pip_from_subset_group(d.cmop, p, 6), 1);
    EXPECT_EQ(cm_remove_pip_from_subset_group(d.cmop, p, 4), 1);
    EXPECT_EQ(cm_remove_pip_from_subset_group(d.cmop, p, 4), 0); // count 0
}

// Forty entries go in with code 1 for odd groups and 0 for even ones, so an entry lost or moved
// while the cache grows would show in the order.
TEST(PoolSubsetEntries, ManyEntriesKeepTheirOrderAcrossGrowth)
{
    CacheDeal d;
    POOL_INFO *p = d.pool();
    std::vector<int> want;
    for (int g = 1; g <= 40; g++) {
        cm_add_pip_to_subset_group(d.cmop, p, g, g % 2);
        want.push_back(g);
    }
    EXPECT_EQ(d.groups_of(p), want);
    // The vector counts from 0: element 38 is group 39, odd, and element 39 is group 40, even.
    EXPECT_EQ(d.codes_of(p)[38], 1);
    EXPECT_EQ(d.codes_of(p)[39], 0);
}

// ---- Added subset groups ----

struct GroupDeal : CacheDeal {
    // Brings the deal to the state it has after parsing. The order matters: group 0 and the
    // declarations come first, then the as-parsed marks are taken, and only then is room made and
    // the parse declared done. Groups numbered above cmo_max_groupno_as_parsed count as added, so
    // a record passed in more belongs to the parsed ones.
    explicit GroupDeal(const std::vector<std::string> &more = {})
    {
        cmop->cmo_category = CMO_CATEGORY_WL;
        EXPECT_EQ(trapped([&] { cm_setup_group(cmop, 0); }), 0) << msg(); // the whole collateral
        declare("1");
        declare("2");
        declare("3 = 1 2");
        for (const std::string &r : more) declare(r);
        cmop->cmo_max_groupno_as_parsed = cmop->cmo_max_groupno; // 3 and the further declarations
        // The room the group-tree finalisation reserves for two added groups.
        cmop->cmo_n_addl_groups = 2;
        // The vector is indexed by group number from 0, so the highest index is wanted and one
        // slot more is allocated. With groups 1 to 3 the highest index is 5, which takes 6 slots.
        const int want = cmop->cmo_max_groupno + 2;
        auto *v = (GROUP **)norvasys_sizemalloc_exact((int64_t)(want + 1) * (int64_t)sizeof(GROUP *), &cmop->cmo_sys,
                                                      nullptr);
        // cmo_vgroup_alloc is the highest index and not a count, hence the + 1 here too. The old
        // vector may be freed only after this copy.
        memcpy(v, cmop->cmo_vgroupp, (size_t)(cmop->cmo_vgroup_alloc + 1) * sizeof(GROUP *));
        norvasys_free(cmop->cmo_vgroupp, 0, &cmop->cmo_sys, nullptr);
        cmop->cmo_vgroupp = v;
        cmop->cmo_vgroup_alloc = want;
        cmop->cmo_parse_done = 1;
        // The as-parsed counts equal the current ones, so the deal starts with nothing added.
        cmop->cmo_ntranches_as_parsed = cmop->cmo_ntranches;
        cmop->cmo_nblocks_as_parsed = cmop->cmo_nblocks;
        cmop->cmo_nclasses_as_parsed = cmop->cmo_nclasses;
    }
    // Runs before ~CacheDeal frees the pools, so the deal no longer points at them when its own
    // release follows.
    ~GroupDeal()
    {
        cmop->cmo_mpip = nullptr; // the pools are the test's
        // The block vector the handle update rebuilt: the test deal's
        // blocks are its own, and its release does not look at the vector.
        norvasys_free(cmop->cmo_vblocks, 0, &cmop->cmo_sys, nullptr);
        cmop->cmo_vblocks = nullptr;
    }
    // Links the test's pools into the deal's pool list.
    void link_pools()
    {
        // tail is the address of the pointer to fill next: first the head of the list, then each
        // pool's pi_nextp. With no pools the list becomes empty. A pool made after this call is
        // not in the list.
        POOL_INFO **tail = &cmop->cmo_mpip;
        for (POOL_INFO *p : pools) *tail = p, tail = &p->pi_nextp;
        *tail = nullptr;
    }
    // Gives the jump code of the removal, 0 when it ran through without raising an error.
    int remove_all()
    {
        return trapped([&] { cm_remove_all_addl_entity(cmop); });
    }
    // Parses one group declaration as if it had been read from the deal's file. A failure is
    // recorded with the record's text and the set-up goes on.
    void declare(const std::string &record)
    {
        set_record(record);
        const int jump = trapped([&] { pars_group_declaration(cmop); });
        EXPECT_EQ(jump, 0) << record << ": " << msg();
    }
    // The group's number, or -1 with the message in msg().
    int add(const char *name, int groupno, int is_new, std::vector<POOL_INFO *> list = {})
    {
        // The pool list is handed over as an array ended by a null pointer, so a call without
        // pools still passes a valid, empty list. list is a copy, and the caller's vector keeps
        // its length.
        list.push_back(nullptr);
        int g = -1;
        const int jump = trapped([&] { g = cmo_add_addl_subset_group(cmop, name, groupno, is_new, list.data()); });
        return jump ? -1 : g;
    }
};

// With 3 groups parsed and room for two, the numbers 4 and 5 are given and the third request is
// refused through the error jump. The refusal uses up no number: the highest group stays 5.
TEST(AddedSubsetGroups, NewGroupsAreNumberedOnWithinTheHostsLimit)
{
    GroupDeal d;
    ASSERT_EQ(d.cmop->cmo_max_groupno, 3);
    const int n_subset = d.cmop->cmo_n_subset_groups;
    EXPECT_EQ(d.add("host one", 0, 1), 4) << d.msg();
    GROUP *gp = cm_groupp(d.cmop, 4);
    ASSERT_NE(gp, nullptr);
    EXPECT_STREQ(gp->group_name, "HOST ONE");
    EXPECT_EQ(gp->group_is_pseudo, GROUP_PSEUDO_SUBSET);
    EXPECT_NE(gp->group_subset_exprp, nullptr);
    EXPECT_EQ(d.cmop->cmo_n_subset_groups, n_subset + 1);
    // A new group is also appended to the members of group 0, the whole collateral. Removal has to
    // undo this as well as drop the group itself.
    GROUP *g0 = cm_groupp(d.cmop, 0);
    ASSERT_NE(g0, nullptr);
    ASSERT_GT(g0->group_nmembers, 0);
    EXPECT_EQ(g0->group_members[g0->group_nmembers - 1], 4);
    EXPECT_EQ(get_group_int_choice(d.cmop, "HOST ONE"), 4);

    EXPECT_EQ(d.add("host two", 0, 1), 5) << d.msg();
    EXPECT_EQ(d.add("host three", 0, 1), -1);
    EXPECT_EQ(d.msg(), "altu_max_n_addl_groups exceeded");
    EXPECT_EQ(d.cmop->cmo_max_groupno, 5);
}

// Names are compared as stored, in upper case, so "host" and "HOST" are the same name. A refused
// request leaves the highest number at 4.
TEST(AddedSubsetGroups, RefusedNames)
{
    GroupDeal d;
    ASSERT_EQ(d.add("host", 0, 1), 4) << d.msg();
    EXPECT_EQ(d.add("HOST", 0, 1), -1);
    EXPECT_EQ(d.msg(), "group name already used");
    EXPECT_EQ(d.add("host", 0, 1), -1); // upper-cased before it is stored
    EXPECT_EQ(d.msg(), "group name already used");
    EXPECT_EQ(d.cmop->cmo_max_groupno, 4);
}

TEST(AddedSubsetGroups, ALongNameIsKeptBehindAShortName)
{
    GroupDeal d;
    const char *name = "a group name of 25 chars"; // 24 + 1
    std::string upper = "A GROUP NAME OF 25 CHARS";
    // Makes sure that the name is too long for the short field. With a larger CMO_NAME_MAX_LEN the
    // rest would pass without testing the long name at all.
    ASSERT_GT(upper.size(), (size_t)CMO_NAME_MAX_LEN);
    ASSERT_EQ(d.add(name, 0, 1), 4) << d.msg();
    EXPECT_EQ(get_group_int_choice(d.cmop, upper.c_str()), 4);
    EXPECT_STREQ(cm_longname(cm_groupp(d.cmop, 4)->group_name), upper.c_str());
}

// The balance of a group's weighted-average pool (-1 none).
double wavg_balance(CMO *cmop, int g)
{
    // -1 tells a group without an average pool from one whose pool has a balance of 0. The group
    // itself must exist, as its pointer is not checked.
    const POOL_INFO *w = cm_groupp(cmop, g)->group_wavg_pip;
    return w ? cm_pip_balance(w) : -1.0;
}

// The pool without a cache still gets its current balance of 50, but it cannot be entered in the
// group, so the group's balance is 500.7 and not 550.7.
TEST(AddedSubsetGroups, ListedPoolsGetTheirBalanceAndJoinTheGroup)
{
    GroupDeal d;
    POOL_INFO *a = d.pool(), *b = d.pool(), *c = d.pool(), *nocache = d.pool();
    a->pi_origbal = 1000.0, a->pi_factors[0] = 0.5;                  // 1000 x 0.5 = 500
    b->pi_origbal = 0.0, b->pi_factors[0] = 0.7;                     // no original balance: the factor, 0.7
    c->pi_origbal = 0.0, c->pi_factors[0] = 0.7, c->pi_category = 9; // category 9: 0 x 0.7 = 0
    nocache->pi_origbal = 200.0, nocache->pi_factors[0] = 0.25;      // 50, no entry
    nocache->pi_subset_groups = nullptr;
    EXPECT_EQ(d.add("listed", 0, 1, {a, b, c, nocache}), 4) << d.msg();
    ASSERT_EQ(d.cmop->cmo_max_groupno, 4);
    // The group's pool stands for the listed pools: 500 + 0.7 + 0.
    EXPECT_NEAR(wavg_balance(d.cmop, 4), 500.7, 1e-9);
    EXPECT_DOUBLE_EQ(a->pi_curbal, 500.0);
    EXPECT_DOUBLE_EQ(b->pi_curbal, 0.7);
    EXPECT_DOUBLE_EQ(c->pi_curbal, 0.0);
    EXPECT_DOUBLE_EQ(nocache->pi_curbal, 50.0);
    for (POOL_INFO *p : {a, b, c}) {
        EXPECT_EQ(d.groups_of(p), std::vector<int>{4});
        EXPECT_EQ(d.codes_of(p), std::vector<int>{1});
    }
    EXPECT_EQ(nocache->pi_subset_groups, nullptr);
}

// With is_new 0 the group is chosen by number and needs no name. An empty list is accepted and
// answers the number.
TEST(AddedSubsetGroups, PoolsJoinAnExistingGroupByNumber)
{
    GroupDeal d;
    ASSERT_EQ(d.add("empty", 0, 1), 4) << d.msg(); // no pools: nothing to average
    POOL_INFO *e = d.pool();
    e->pi_origbal = 10.0, e->pi_factors[0] = 1.0;
    EXPECT_EQ(d.add(nullptr, 4, 0), 4) << d.msg();
    EXPECT_EQ(d.add(nullptr, 4, 0, {e, e}), 4) << d.msg();
    EXPECT_EQ(d.groups_of(e), std::vector<int>{4}); // entered once
    EXPECT_NE(wavg_balance(d.cmop, 4), -1.0);
    EXPECT_DOUBLE_EQ(e->pi_curbal, 10.0);
    EXPECT_EQ(d.cmop->cmo_max_groupno, 4);

    EXPECT_EQ(d.add(nullptr, 9, 0, {e}), -1); // no group 9
    EXPECT_FALSE(d.msg().empty());
    // Group 9 has to be refused for not existing, not because the request as such is unsupported.
    EXPECT_EQ(d.msg().find("not yet supported"), std::string::npos) << d.msg();
}

// In the first-period run, and in deal modes 2 and 3 of the top deal, an
// existing group keeps its weighted-average pool: pools join it without a
// rebuild. Mode 1 outside the first-period run rebuilds it, with the
// joined pool's balance.
TEST(AddedSubsetGroups, AnExistingGroupKeepsItsAveragePoolWhereTheModeKeepsIt)
{
    // Only the last row meets both conditions for a rebuild: mode 1 and no first-period run. The
    // third row has mode 1 too, and the first-period run alone makes it keep the pool.
    struct Row {
        int mode, first_period_run;
        bool rebuilt;
    } rows[] = {{2, 0, false}, {3, 0, false}, {1, 1, false}, {1, 0, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE("mode " + std::to_string(r.mode) + ", first-period run " + std::to_string(r.first_period_run));
        GroupDeal d;
        ASSERT_EQ(d.add("empty", 0, 1), 4) << d.msg();
        POOL_INFO *e = d.pool();
        e->pi_origbal = 10.0, e->pi_factors[0] = 1.0;
        d.cmop->cmo_deal_mode = r.mode;
        d.cmop->cmo_first_period_run = (unsigned char)r.first_period_run;
        // A kept pool is recognised by its address and its balance. A rebuilt one is judged by its
        // balance alone, 10 x 1.0 = 10.
        const POOL_INFO *before = cm_groupp(d.cmop, 4)->group_wavg_pip;
        const double bal_before = wavg_balance(d.cmop, 4);
        EXPECT_EQ(d.add(nullptr, 4, 0, {e}), 4) << d.msg();
        EXPECT_EQ(d.msg(), "");
        // The membership entry is made in each of the modes; only the rebuild depends on them.
        EXPECT_EQ(d.groups_of(e), std::vector<int>{4});
        if (r.rebuilt) {
            EXPECT_NEAR(wavg_balance(d.cmop, 4), 10.0, 1e-9);
        } else {
            EXPECT_EQ(cm_groupp(d.cmop, 4)->group_wavg_pip, before);
            EXPECT_EQ(wavg_balance(d.cmop, 4), bal_before);
        }
        d.cmop->cmo_first_period_run = 0;
    }
}

// Added groups are 5 and 6 here, because "KEEP" is parsed as group 4. Both pools carry entries for
// parsed and added groups in different orders, so removal has to go by number and not by position.
TEST(AddedSubsetGroups, RemovalTakesOutTheAddedGroupsAndTheirPoolEntries)
{
    GroupDeal d({"\"KEEP\" SUBSET FORMULA 0 = 1"}); // group 4, read with the deal
    ASSERT_EQ(d.cmop->cmo_max_groupno_as_parsed, 4);
    // Taken after "KEEP" was declared, so it counts a parsed subset group that removal must leave
    // in place.
    const int n_subset = d.cmop->cmo_n_subset_groups;
    GROUP *g0 = cm_groupp(d.cmop, 0);
    const int g0_members = g0->group_nmembers;
    POOL_INFO *a = d.pool(), *b = d.pool();
    a->pi_origbal = b->pi_origbal = 100.0;
    a->pi_factors[0] = b->pi_factors[0] = 1.0;
    cm_add_pip_to_subset_group(d.cmop, a, 4, 1); // a parsed entry
    ASSERT_EQ(d.add("first", 0, 1), 5) << d.msg();
    cm_add_pip_to_subset_group(d.cmop, a, 5, 1);
    cm_add_pip_to_subset_group(d.cmop, b, 5, 1);
    cm_add_pip_to_subset_group(d.cmop, a, 4, 0); // code update of the parsed entry
    ASSERT_EQ(d.add("second", 0, 1), 6) << d.msg();
    cm_add_pip_to_subset_group(d.cmop, b, 6, 1);
    cm_add_pip_to_subset_group(d.cmop, b, 4, 1); // a parsed group entered after the added ones
    ASSERT_EQ(d.groups_of(a), (std::vector<int>{4, 5}));
    ASSERT_EQ(d.groups_of(b), (std::vector<int>{5, 6, 4}));
    // Removal is given only the deal, so it can reach the pools' entries only once they are in the
    // deal's list.
    d.link_pools();

    ASSERT_EQ(d.remove_all(), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_max_groupno, 4);
    EXPECT_EQ(cm_groupp(d.cmop, 5), nullptr);
    EXPECT_EQ(cm_groupp(d.cmop, 6), nullptr);
    EXPECT_EQ(g0->group_nmembers, g0_members);
    EXPECT_EQ(d.cmop->cmo_n_subset_groups, n_subset);
    EXPECT_EQ(d.groups_of(a), std::vector<int>{4});
    // Removal does not bring back the code from parsing: the update from 1 to 0 made in between
    // stays.
    EXPECT_EQ(d.codes_of(a), std::vector<int>{0});
    EXPECT_EQ(d.groups_of(b), std::vector<int>{4}); // the last entry took the first place
    EXPECT_EQ(get_group_int_choice(d.cmop, "FIRST"), -1);

    // A second removal changes nothing; the freed numbers are given again.
    ASSERT_EQ(d.remove_all(), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_max_groupno, 4);
    EXPECT_EQ(d.add("again", 0, 1), 5) << d.msg();
}

// ---- Waterfall hooks of added items ----

// A rule of the deal's waterfall with two PAY parts of method EXPENSE (21),
// the first with a report node from "COLLAT" to "SEN_MGT", and a second
// node after it.
struct HookDeal : GroupDeal {
    // Builds by hand what the rule parser would leave: a list with one rule, its two parts and a
    // report node for each part. The nodes are created in this order so that they get the numbers
    // 1 and 2 that the expected texts contain.
    HookDeal()
    {
        auto *listp = (PAYRULE_LIST *)norvasys_sizemalloc_exact(sizeof(PAYRULE_LIST), &cmop->cmo_sys, nullptr);
        rulep = (PAY_RULE *)norvasys_sizemalloc_exact(sizeof(PAY_RULE), &cmop->cmo_sys, nullptr);
        listp->prl_rules = rulep;
        // The vector of rule lists is made here only if the deal has none, and own_lists records
        // that the destructor has to free it.
        if (!cmop->cmo_payrule_lists) {
            own_lists = true;
            cmop->cmo_payrule_lists = (void **)norvasys_sizemalloc_exact(sizeof(void *), &cmop->cmo_sys, nullptr);
            cmop->cmo_payrule_nlists = 1;
        }
        cmop->cmo_payrule_lists[0] = listp;
        first = part(21);
        second = part(21);
        rulep->pr_pay = first;
        first->prp_next = second;
        n1 = cm_create_new_wtrap(cmop, nullptr, "COLLAT", "SEN_MGT", "", nullptr);
        n2 = cm_create_new_wtrap(cmop, nullptr, "COLLAT", "SUB_MGT", "", nullptr);
        first->prp_wtrap = n1;
        second->prp_wtrap = n2;
        // A line number that stands out, so a test can see the node of a hook take over the line
        // of the node it follows.
        n1->wtrap_line = 12;
        snprintf(expense.exp_name, sizeof expense.exp_name, "%s", "DRF_X");
        tranche_entry.cmoaddlx_kind = CMO_ADDLX_TRANCHE;
        tranche_entry.cmoaddlx_entity = cmop->cmo_first_trp; // "A1"
        expense_entry.cmoaddlx_kind = CMO_ADDLX_EXPENSE;
        expense_entry.cmoaddlx_entity = &expense;
    }
    ~HookDeal()
    {
        // The rules are reached through the vector of lists, so they are freed before it. The
        // entries and the expense that the hooks name are members of this struct and are still
        // alive at this point.
        cm_free_deal_payrules(cmop);
        if (!own_lists) return;
        norvasys_free(cmop->cmo_payrule_lists, 0, &cmop->cmo_sys, nullptr);
        cmop->cmo_payrule_lists = nullptr;
        cmop->cmo_payrule_nlists = 0;
    }
    PAY_RULE_PART *part(int kind)
    {
        auto *p = (PAY_RULE_PART *)norvasys_sizemalloc_exact(sizeof(PAY_RULE_PART), &cmop->cmo_sys, nullptr);
        p->prp_kind = (unsigned char)kind;
        return p;
    }
    std::vector<int> kinds() const
    {
        std::vector<int> v;
        for (PAY_RULE_PART *p = rulep->pr_pay; p; p = p->prp_next) v.push_back(p->prp_kind);
        return v;
    }
    // One text for each node in list order: number, from, to, action and kind. An empty action
    // leaves two blanks in a row, as in "1 COLLAT>SEN_MGT  0".
    std::vector<std::string> nodes() const
    {
        std::vector<std::string> v;
        for (WTRAP *w = cmop->cmo_wtrap_list; w; w = w->wtrap_next)
            v.push_back(std::to_string(w->wtrap_no) + " " + w->wtrap_from + ">" + w->wtrap_to + " " + w->wtrap_what +
                        " " + std::to_string(w->wtrap_kind));
        return v;
    }
    bool own_lists = false;
    PAY_RULE *rulep = nullptr;
    PAY_RULE_PART *first = nullptr, *second = nullptr;
    WTRAP *n1 = nullptr, *n2 = nullptr;
    EXPENSE expense{};
    CMO_ADDLX tranche_entry{}, expense_entry{};
};

// Kind 24 is the hook, CMO_PAY_XDRF_ADDLX. A new node takes the next free number, 3, but its place
// in the list is directly after node 1, so numbers follow the order of creation and not the
// position.
TEST(AddedItemHooks, AHookFollowsItsPartAndItsNodeFollowsThePartsNode)
{
    HookDeal d;
    ASSERT_STREQ(d.cmop->cmo_first_trp->t_name, "A1");
    ASSERT_EQ(d.trapped([&] { cm_insert_drf_addlx_payrule(d.cmop, &d.tranche_entry, d.first); }), 0) << d.msg();
    EXPECT_EQ(d.kinds(), (std::vector<int>{21, 24, 21}));
    PAY_RULE_PART *hookp = d.first->prp_next;
    ASSERT_EQ(hookp->prp_nsegs, 1);
    ASSERT_NE(hookp->prp_segs[0], nullptr);
    EXPECT_EQ(hookp->prp_segs[0]->prap_item, &d.tranche_entry);
    EXPECT_EQ(hookp->prp_segs[0]->prap_next, nullptr);
    EXPECT_EQ(d.nodes(), (std::vector<std::string>{"1 COLLAT>SEN_MGT  0", "3 COLLAT>A1 Interest/Principal 24",
                                                   "2 COLLAT>SUB_MGT  0"}));
    ASSERT_EQ(hookp->prp_wtrap, d.n1->wtrap_next);
    EXPECT_EQ(d.n1->wtrap_next->wtrap_line, 12);

    // An expense entry after the second part: its node has no action text
    // and is already the last.
    ASSERT_EQ(d.trapped([&] { cm_insert_drf_addlx_payrule(d.cmop, &d.expense_entry, d.second); }), 0) << d.msg();
    EXPECT_EQ(d.kinds(), (std::vector<int>{21, 24, 21, 24}));
    EXPECT_EQ(d.nodes(), (std::vector<std::string>{"1 COLLAT>SEN_MGT  0", "3 COLLAT>A1 Interest/Principal 24",
                                                   "2 COLLAT>SUB_MGT  0", "4 COLLAT>DRF_X  24"}));
}

// The hook is put in either way; only the report node is left out. In the second case the node
// would run from "COLLAT" to "COLLAT". Both lists of nodes and the highest number stay at 2.
TEST(AddedItemHooks, NoNodeWhenThePartHasNoneOrTheNamesAreEqual)
{
    HookDeal d;
    d.first->prp_wtrap = nullptr;
    ASSERT_EQ(d.trapped([&] { cm_insert_drf_addlx_payrule(d.cmop, &d.tranche_entry, d.first); }), 0) << d.msg();
    snprintf(d.expense.exp_name, sizeof d.expense.exp_name, "%s", "COLLAT");
    ASSERT_EQ(d.trapped([&] { cm_insert_drf_addlx_payrule(d.cmop, &d.expense_entry, d.second); }), 0) << d.msg();
    EXPECT_EQ(d.kinds(), (std::vector<int>{21, 24, 21, 24}));
    EXPECT_EQ(d.nodes().size(), 2u);
    EXPECT_EQ(d.cmop->cmo_n_wtrap, 2);
}

// The nodes stand as 1, 3, 2, 4 before the removal. Taking out 3 and 4 leaves the original pair in
// order, and a second removal finds nothing more to do.
TEST(AddedItemHooks, RemovalTakesOutEveryHookAndItsNode)
{
    HookDeal d;
    ASSERT_EQ(d.trapped([&] { cm_insert_drf_addlx_payrule(d.cmop, &d.tranche_entry, d.first); }), 0) << d.msg();
    ASSERT_EQ(d.trapped([&] { cm_insert_drf_addlx_payrule(d.cmop, &d.expense_entry, d.second); }), 0) << d.msg();
    ASSERT_EQ(d.cmop->cmo_n_wtrap, 4);
    ASSERT_EQ(d.remove_all(), 0) << d.msg();
    EXPECT_EQ(d.kinds(), (std::vector<int>{21, 21}));
    EXPECT_EQ(d.nodes(), (std::vector<std::string>{"1 COLLAT>SEN_MGT  0", "2 COLLAT>SUB_MGT  0"}));
    // Falls from 4 back to 2.
    EXPECT_EQ(d.cmop->cmo_n_wtrap, 2); // the highest number kept
    EXPECT_EQ(d.first->prp_next, d.second);
    ASSERT_EQ(d.remove_all(), 0) << d.msg();
    EXPECT_EQ(d.kinds(), (std::vector<int>{21, 21}));
}

// ---- Added tranches and expenses ----

// The deal's expenses, its ROOT class and the host's limits as a test sets
// them; the deal's tranches are "A1", "A2" and "A".
struct ItemDeal : GroupDeal {
    // Supplies what the adder checks for: room for two items of each kind, a ROOT class with at
    // least one sub-class, and both manager fees. A row of the test then takes one of these away.
    ItemDeal()
    {
        cmop->cmo_qelmmiscp = &misc;
        misc.qelmmisc_alteruse.altu_max_n_addl_items[ALTU_ADDL_ITEM_TRANCHE] = 2;
        misc.qelmmisc_alteruse.altu_max_n_addl_items[ALTU_ADDL_ITEM_EXPENSE] = 2;
        subs[0] = &senior;
        root.class_n_subclasses = 1;
        root.class_vsubp = subs;
        cmop->cmo_root_classp = &root;
        expenses("SEN_MGT", "SUB_MGT");
    }
    // The expenses, the classes and the options are members of this struct and not the deal's
    // allocations, so the deal must let go of them before the base classes release it.
    ~ItemDeal()
    {
        cmop->cmo_first_expp = nullptr;
        cmop->cmo_root_classp = nullptr;
        cmop->cmo_qelmmiscp = nullptr;
    }
    // The deal's expense list: the two names given ("" leaves one out).
    void expenses(const char *first, const char *second)
    {
        // The same two records are written each time, so a second call replaces the names that the
        // constructor set. exp[1] has no successor and ends the list.
        snprintf(exp[0].exp_name, sizeof exp[0].exp_name, "%s", first);
        snprintf(exp[1].exp_name, sizeof exp[1].exp_name, "%s", second);
        exp[0].exp_next = &exp[1];
        cmop->cmo_first_expp = &exp[0];
    }
    // cm_add_addl_item's result; its message (or "-" for none) in text.
    int add(int kind, const char *name, bool want_msg = true)
    {
        // The message is allocated with the deal's allocator, so it is copied into text and then
        // freed here. Unlike the group adder, a refusal is an ordinary return of 0 with a message;
        // a jump counts as a test failure.
        char *m = nullptr;
        int r = -1;
        const int jump = trapped([&] { r = cm_add_addl_item(cmop, kind, name, want_msg ? &m : nullptr); });
        EXPECT_EQ(jump, 0) << msg();
        text = m ? m : "-";
        if (m) norvasys_free(m, 0, &cmop->cmo_sys, nullptr);
        return r;
    }
    QELMMISC misc{};
    CLASS root{}, senior{};
    CLASS *subs[1] = {};
    EXPENSE exp[2] = {};
    std::string text;
};

// The making itself is tested on a loaded deal (cmoisubs_addl_items_test.cpp).
TEST(AddedItems, RefusalsAndCheckCalls)
{
    // One case: setup changes the deal before the call, and a null name makes it a check call,
    // which answers 1 if an addition would be possible. setup is a plain function pointer, so the
    // lambdas in the rows can capture nothing.
    struct Row {
        const char *what;
        int kind;
        const char *name;
        void (*setup)(ItemDeal &);
        int result;
        const char *text;
    };
    auto none = [](ItemDeal &) {};
    const Row rows[] = {
        {"tranche: no room, even for a check", CMO_ADDLX_TRANCHE, nullptr,
         [](ItemDeal &d) { d.misc.qelmmisc_alteruse.altu_max_n_addl_items[ALTU_ADDL_ITEM_TRANCHE] = 0; }, 0,
         "altu_max_n_addl_items[ALTU_ADDL_ITEM_TRANCHE] exceeded"},
        {"tranche: the limit reached", CMO_ADDLX_TRANCHE, "T",
         [](ItemDeal &d) { d.cmop->cmo_n_addl_tranches = 2; }, 0,
         "altu_max_n_addl_items[ALTU_ADDL_ITEM_TRANCHE] exceeded"},
        {"expense: no room", CMO_ADDLX_EXPENSE, "E",
         [](ItemDeal &d) { d.misc.qelmmisc_alteruse.altu_max_n_addl_items[ALTU_ADDL_ITEM_EXPENSE] = 0; }, 0,
         "altu_max_n_addl_items[ALTU_ADDL_ITEM_EXPENSE] exceeded"},
        {"expense: the tranche limit does not count", CMO_ADDLX_EXPENSE, nullptr,
         [](ItemDeal &d) { d.misc.qelmmisc_alteruse.altu_max_n_addl_items[ALTU_ADDL_ITEM_TRANCHE] = 0; }, 1, "-"},
        {"no options block: no room", CMO_ADDLX_EXPENSE, nullptr,
         [](ItemDeal &d) { d.cmop->cmo_qelmmiscp = nullptr; }, 0,
         "altu_max_n_addl_items[ALTU_ADDL_ITEM_EXPENSE] exceeded"},
        {"another kind", 3, "T", none, 0, "addl_type not supported"},
        {"tranche: no SEN_MGT", CMO_ADDLX_TRANCHE, "T", [](ItemDeal &d) { d.expenses("SEN_MGT2", "SUB_MGT"); }, 0,
         "deal has no SEN_MGT expense"},
        {"tranche: no ROOT class", CMO_ADDLX_TRANCHE, "T", [](ItemDeal &d) { d.cmop->cmo_root_classp = nullptr; },
         0, "deal has no good ROOT class"},
        {"tranche: a ROOT without sub-classes", CMO_ADDLX_TRANCHE, nullptr,
         [](ItemDeal &d) { d.root.class_n_subclasses = 0; }, 0, "deal has no good ROOT class"},
        {"tranche: a check", CMO_ADDLX_TRANCHE, nullptr, none, 1, "-"},
        {"tranche: a check needs no SUB_MGT", CMO_ADDLX_TRANCHE, nullptr,
         [](ItemDeal &d) { d.expenses("SEN_MGT", "OTHER"); }, 1, "-"},
        {"tranche: the name of a tranche", CMO_ADDLX_TRANCHE, "A2", none, 0,
         "failed to create addl tranche \"A2\" - name already used"},
        {"tranche: a quote in the name", CMO_ADDLX_TRANCHE, "T\" INCLUDE \"X", none, 0,
         "failed to create addl tranche - name \"T\" INCLUDE \"X\" holds a quote or a control character"},
        {"expense: the name must be SUB_MGT exactly", CMO_ADDLX_EXPENSE, nullptr,
         [](ItemDeal &d) { d.expenses("SEN_MGT", "SUB_MGT_2"); }, 0, "deal has no SUB_MGT expense"},
        {"expense: no ROOT class needed", CMO_ADDLX_EXPENSE, nullptr,
         [](ItemDeal &d) { d.cmop->cmo_root_classp = nullptr; }, 1, "-"},
        {"expense: the name of an expense", CMO_ADDLX_EXPENSE, "SEN_MGT", none, 0,
         "failed to create addl expense \"SEN_MGT\" - name already used"},
        {"expense: a line end in the name", CMO_ADDLX_EXPENSE, "E\nINCLUDE", none, 0,
         "failed to create addl expense - name \"E\nINCLUDE\" holds a quote or a control character"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ItemDeal d;
        r.setup(d);
        // Read after setup, since one row sets the added count itself to reach the limit of 2.
        const int tranches = d.cmop->cmo_n_addl_tranches, expenses = d.cmop->cmo_n_addl_expenses;
        EXPECT_EQ(d.add(r.kind, r.name), r.result);
        EXPECT_EQ(d.text, r.text);
        // Nothing was added: the counts stay.
        EXPECT_EQ(d.cmop->cmo_n_addl_tranches, tranches);
        EXPECT_EQ(d.cmop->cmo_n_addl_expenses, expenses);
        EXPECT_EQ(d.cmop->cmo_ntranches, d.cmop->cmo_ntranches_as_parsed);
        // Without a message slot the answer is the same.
        EXPECT_EQ(d.add(r.kind, r.name, false), r.result);
        EXPECT_EQ(d.text, "-");
    }
}

// The counts are set by hand with no items behind them. Two tranches meet the limit, so a check
// would be refused; after the removal the count is 0, below 2, and the check answers 1 again.
TEST(AddedItems, RemovalClearsTheAddedItemCounts)
{
    ItemDeal d;
    d.cmop->cmo_n_addl_tranches = 2;
    d.cmop->cmo_n_addl_expenses = 1;
    ASSERT_EQ(d.remove_all(), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_n_addl_tranches, 0);
    EXPECT_EQ(d.cmop->cmo_n_addl_expenses, 0);
    EXPECT_EQ(d.add(CMO_ADDLX_TRANCHE, nullptr), 1) << d.text; // room again
}

} // namespace
