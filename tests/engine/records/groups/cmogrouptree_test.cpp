// Group tree finalisation and validation: the root under group 0, the
// checks in their order, association maps and path counts against the
// tables of tests/data/trees/expected.txt (written by expect_trees.py from
// networkx ancestors and descendants), SERVICER_ADVANCE passes, the
// reservation of added groups, and the refresh's cycle stop.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/formula_deal.h"

using testsupport::FormulaDeal;

namespace {

// Adds a second way to build a tree to the direct calls: declare runs the text of a GROUP record
// through the parser. Both ways can be mixed on one deal, as the table below does when it declares
// groups and then marks the ground ones.
struct TreeDeal : FormulaDeal {
    explicit TreeDeal(int level = 0) : FormulaDeal("", level) { cmop->cmo_category = CMO_CATEGORY_WL; }
    // Takes the record without its keyword, such as "5 ROOT = 1 2 3 4". The result is 0 when the
    // parser accepted it; otherwise msg() has the reason.
    int declare(const std::string &record)
    {
        set_record(record);
        return trapped([&] { pars_group_declaration(cmop); });
    }
    GROUP *g(int n) { return cm_groupp(cmop, n); }
    GROUP *make(int n) { return cm_setup_group(cmop, n); }
    void ground(int n) { make(n)->group_is_ground |= 2; }
    void link(int p, int c) { cm_add_subgroup(cmop, make(p), make(c)); }
    int finalize() { return trapped([&] { cm_finalize_groups(cmop); }); }
};

// The braces hold two pointers, which cannot become ints, so the vector's range constructor is
// chosen and each int16_t is widened. A group without members gives an empty vector.
std::vector<int> members(const GROUP *gp) { return {gp->group_members, gp->group_members + gp->group_nmembers}; }

// Deals declared through GROUP records, one row each: the message of the
// finalisation ("" none) and group 0's subgroups afterwards.
struct DeclRow {
    const char *what;
    std::vector<const char *> records;
    // Groups to mark as ground once all records are parsed, since the deal has no collateral that
    // would do so.
    std::vector<int> ground;
    const char *message;
    // Compared on success only; rows that expect a message leave it empty.
    std::vector<int> root_members;
};

TEST(GroupTree, DeclaredDealsTable)
{
    const DeclRow rows[] = {
        {"groups 1 and 2 without root", {"1", "2"}, {1, 2}, "", {1, 2}},
        {"group 5 declared ROOT", {"1", "2", "3", "4", "5 ROOT = 1 2 3 4"}, {1, 2, 3, 4}, "", {5}},
        {"groups 0, 1, 3 with 2 missing",
         {"1", "3"},
         {1, 3},
         "GROUP 2 is missing in deal TESTDEAL - should have all groups up to GROUP 3 ",
         {}},
        {"a ground group under two parents",
         {"1", "2 = 1", "3 = 1", "4 ROOT = 2 3"},
         {1},
         "Multiple paths to root at (1)",
         {}},
        {"a non-ground group without subgroups", {"1", "2", "3 ROOT = 1"}, {1}, "GROUP \"2\" used in deal TESTDEAL, but has no collateral", {}},
        {"a ground group with subgroups",
         {"1", "2 = 1", "3 ROOT = 2"},
         {1, 2},
         "(GROUP \"2\") GROUND group may not have subgroups",
         {}},
        {"group 0 with subgroups but another root",
         {"1", "0 = 1", "2 ROOT = 1"},
         {1},
         "Group 0 declared, but not as ROOT group",
         {}},
    };
    for (const DeclRow &r : rows) {
        SCOPED_TRACE(r.what);
        TreeDeal deal;
        // Every record has to parse, so a row's fault can show itself only in the finalisation,
        // where the checks under test are.
        for (const char *rec : r.records) ASSERT_EQ(deal.declare(rec), 0) << rec << ": " << deal.msg();
        for (int g : r.ground) deal.ground(g);
        const int jump = deal.finalize();
        if (!*r.message) {
            ASSERT_EQ(jump, 0) << deal.msg();
            // Group 0 ends as the root whichever way the deal was declared. With group 5 declared
            // ROOT it becomes group 0's one subgroup; with no root declared, groups 1 and 2 hang
            // there directly.
            EXPECT_EQ(deal.cmop->cmo_root_groupp, deal.g(0));
            EXPECT_EQ(members(deal.g(0)), r.root_members);
            EXPECT_EQ(deal.cmop->cmo_group_stage, 2);
        } else {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg(), r.message);
        }
    }
}

TEST(GroupTree, NoGroupsDeclaredLeavesGroupZeroAsRootWithoutSubgroups)
{
    TreeDeal deal;
    // Collateral in group 0 is accepted here because no other group exists;
    // CollateralInGroupZeroAndInOtherGroups has the case that is refused.
    deal.ground(0);
    ASSERT_EQ(deal.finalize(), 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_root_groupp, deal.g(0));
    EXPECT_EQ(deal.g(0)->group_nmembers, 0);
    // Even a lone group gets an association map. Its one relation is to itself.
    ASSERT_NE(deal.g(0)->group_assoc_map, nullptr);
    EXPECT_EQ(deal.g(0)->group_assoc_map[0], CM_ASSOC_SELF);
}

TEST(GroupTree, NumericNameDisagreeingWithTheNumber)
{
    // Group 4 is named "7" in both passes. With 9 groups that name is the number of another group
    // and is reported; with 5 there is no group 7 and nothing is said.
    for (int highest : {9, 5}) {
        SCOPED_TRACE(highest);
        TreeDeal deal(12);
        for (int g = 1; g <= highest; g++) deal.ground(g);
        snprintf(deal.g(4)->group_name, sizeof deal.g(4)->group_name, "7");
        deal.collect();
        ASSERT_EQ(deal.finalize(), 0) << deal.msg();
        if (highest == 9) {
            ASSERT_EQ(deal.messages.size(), 1u);
            EXPECT_EQ(deal.messages[0], "Group number 4 was given the name \"7\" - groups with numerical names must not "
                                        "disagree with their assigned group numbers.");
            // The message comes at level 12, so the deal is created at that level to see it.
            EXPECT_EQ(deal.levels[0], 12);
        } else {
            EXPECT_TRUE(deal.messages.empty());
        }
    }
}

// 0 -> 3 -> {1, 2}, 0 -> 4; DEFINE PROSPECTUS_GROUPS names 3 and 1.
struct ProspectusDeal : TreeDeal {
    // Group 1 lies below group 3 and both are marked, which makes the conflict. Group 4 has no
    // marked group above it, which makes the gap in coverage. Level 10 lets both be reported.
    ProspectusDeal() : TreeDeal(10)
    {
        for (int g : {1, 2, 4}) ground(g);
        link(3, 1);
        link(3, 2);
        link(5, 3);
        link(5, 4);
        cmop->cmo_root_groupp = g(5);
        cmop->cmo_prospectus_groups = 1;
        g(3)->group_is_prospectus = 1;
        g(1)->group_is_prospectus = 1;
    }
};

TEST(GroupTree, ProspectusGroups)
{
    ProspectusDeal deal;
    deal.collect();
    ASSERT_EQ(deal.finalize(), 0) << deal.msg();
    // The conflict is reported before the coverage gap. Collecting is what allows the second
    // message, since the first would otherwise end the run.
    EXPECT_EQ(deal.messages, (std::vector<std::string>{
                                 "conflicting PROSPECTUS_GROUP setting for GROUP \"1\" and group GROUP \"3\"",
                                 "GROUP \"4\" not covered by PROSPECTUS_GROUP list",
                             }));
    EXPECT_EQ(deal.g(3)->group_is_prospectus, 1);
    EXPECT_EQ(deal.g(1)->group_is_prospectus, 1);
    // Group 2 was not named itself. It is covered through group 3 and gets 2, which keeps it apart
    // from the 1 of the named groups.
    EXPECT_EQ(deal.g(2)->group_is_prospectus, 2);
}

TEST(GroupTree, ProspectusMarksAreRestoredWhenAnErrorLeaves)
{
    ProspectusDeal deal;
    // Without collect the first message leaves the finalisation by a jump, and the marks of the
    // named groups must still read 1 afterwards.
    EXPECT_NE(deal.finalize(), 0);
    EXPECT_EQ(deal.msg(), "conflicting PROSPECTUS_GROUP setting for GROUP \"1\" and group GROUP \"3\"");
    EXPECT_EQ(deal.g(3)->group_is_prospectus, 1);
    EXPECT_EQ(deal.g(1)->group_is_prospectus, 1);
}

TEST(GroupTree, CollateralInGroupZeroAndInOtherGroups)
{
    TreeDeal deal;
    deal.ground(0);
    deal.ground(1);
    // Group 0 is ground and a parent at once. Its own collateral then belongs to no declared
    // group, and that is what the message reports.
    deal.link(0, 1);
    deal.cmop->cmo_root_groupp = deal.g(0);
    EXPECT_NE(deal.finalize(), 0);
    EXPECT_EQ(deal.msg(), "Deal uses GROUPs, so each collateral item must relate to a GROUP. At least one collateral "
                          "item has no GROUP tag.");
}

TEST(GroupTree, NegativeLevelLetsAGroupWithoutCollateralPass)
{
    // The same shape at level 0 is stopped in DeclaredDealsTable with "has no collateral"; a level
    // below 0 lets it through.
    TreeDeal deal(-1);
    deal.ground(1);
    // Group 2 is made but neither marked ground nor given subgroups, which is the condition being
    // tolerated.
    deal.make(2);
    deal.make(3);
    deal.link(3, 1);
    deal.link(3, 2);
    deal.cmop->cmo_root_groupp = deal.g(3);
    EXPECT_EQ(deal.finalize(), 0) << deal.msg();
}

// The tables of expected.txt: per tree, per group, the path count and the
// association-map bits for groups 0 .. the highest number.
struct Expected {
    bool cycle = false;
    std::map<int, int> paths;
    // The position in a row is the number of the other group, the value its bits as seen from the
    // group that is the key.
    std::map<int, std::vector<int>> maps;
};

struct Tree {
    std::string name;
    std::vector<std::pair<int, int>> edges;
    std::vector<int> ground;
    // Stays -1 when the tree names no root; build then leaves the choice to the finalisation.
    int root = -1;
};

// Reads one item per line: a tree's name, a ground group, the root, or a bare pair such as "3 1"
// for parent 3 and child 1. A "tree" line has to come first, because the others write to the last
// tree started.
std::vector<Tree> read_trees()
{
    std::ifstream in(TEST_DATA_DIR "/trees/trees.txt");
    std::vector<Tree> trees;
    std::string line;
    while (std::getline(in, line)) {
        // Cuts a comment off at '#'. Without one, find gives npos and the whole line is kept; a
        // line left blank is skipped below.
        line = line.substr(0, line.find('#'));
        std::istringstream ls(line);
        std::string w;
        if (!(ls >> w)) continue;
        if (w == "tree") {
            trees.emplace_back();
            ls >> trees.back().name;
        } else if (w == "ground") {
            int g;
            ls >> g;
            trees.back().ground.push_back(g);
        } else if (w == "root") {
            ls >> trees.back().root;
        } else {
            int c;
            ls >> c;
            trees.back().edges.emplace_back(std::stoi(w), c);
        }
    }
    return trees;
}

// Lines belong to the tree named last. A file that cannot be opened gives an empty map, which the
// lookup by name in the test then reports.
std::map<std::string, Expected> read_expected()
{
    std::ifstream in(TEST_DATA_DIR "/trees/expected.txt");
    std::map<std::string, Expected> out;
    std::string line, cur;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string w;
        ls >> w;
        if (w == "tree") ls >> cur;
        else if (w == "cycle") out[cur].cycle = true;
        else if (w == "group") {
            int g, n, b;
            std::string k;
            // The two label words around the path count go into k and are dropped. What follows up
            // to the end of the line is the row of map bits.
            ls >> g >> k >> n >> k;
            out[cur].paths[g] = n;
            while (ls >> b) out[cur].maps[g].push_back(b);
        }
    }
    return out;
}

// Makes group 0 first so that it exists even in a tree without an edge to it, then lays the links,
// the ground marks and the root.
void build(TreeDeal &deal, const Tree &t)
{
    deal.make(0);
    for (auto [p, c] : t.edges) deal.link(p, c);
    for (int g : t.ground) deal.ground(g);
    if (t.root >= 0) {
        deal.cmop->cmo_root_groupp = deal.make(t.root);
        // No GROUP record is parsed here, so the kind of root is set by hand along with the
        // pointer.
        deal.cmop->cmo_root_group_kind = ROOT_GROUP_ROOT;
    }
}

TEST(GroupTree, AssociationMapsAndPathCountsMatchTheReferenceTables)
{
    const std::vector<Tree> trees = read_trees();
    const std::map<std::string, Expected> expected = read_expected();
    // Guards against an unreadable or shortened file, with which the loop would have little or
    // nothing to check and still pass.
    ASSERT_EQ(trees.size(), 4u);
    for (const Tree &t : trees) {
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(expected.count(t.name));
        const Expected &e = expected.at(t.name);
        TreeDeal deal;
        build(deal, t);
        const int jump = deal.finalize();
        // A circular tree has no counts or maps to compare, so the depth message is the whole
        // result. The group's name in it is empty, as the text shows.
        if (e.cycle) {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg(), "Maximum group tree depth of 384 exceeded at group , probably because of circular "
                                  "group reference");
            continue;
        }
        // One count above 1 is enough for the finalisation to refuse the tree. The counts are
        // still compared in that case, the maps are not.
        bool several = false;
        for (auto [g, n] : e.paths) several = several || n > 1;
        if (several) {
            EXPECT_NE(jump, 0);
            // Group 0 is the root now: every count can be asked.
            for (auto [g, n] : e.paths) EXPECT_EQ(count_paths_to_root(deal.cmop, deal.g(g), 0), n) << "group " << g;
            continue;
        }
        ASSERT_EQ(jump, 0) << deal.msg();
        for (auto [g, row] : e.maps) {
            const GROUP *gp = deal.g(g);
            ASSERT_NE(gp->group_assoc_map, nullptr);
            // The map has one entry more than there are group numbers: with 5 as the highest it
            // holds 7, for groups 0 to 5 and one beyond. The row covers the first 6, so the last
            // entry stays out of the comparison.
            ASSERT_EQ(gp->group_assoc_map_n, deal.cmop->cmo_max_groupno + 2);
            std::vector<int> got(gp->group_assoc_map, gp->group_assoc_map + row.size());
            EXPECT_EQ(got, row) << "map of group " << g;
            EXPECT_EQ(count_paths_to_root(deal.cmop, deal.g(g), 0), e.paths.at(g));
        }
    }
}

// Each level holds two groups, each under both groups of the level above:
// 2^k paths reach the bottom. Counting them all would never end.
TEST(GroupTree, LadderOfGroupsEndsWithTheMultiplePathsMessage)
{
    TreeDeal deal;
    const int levels = 60;
    deal.make(0);
    deal.ground(1);
    for (int k = 0; k < levels; k++) {
        // Level k holds groups 2 + 2k and 3 + 2k. Level 0 is groups 2 and 3 over ground group 1;
        // level 1 is groups 4 and 5, each over both 2 and 3.
        const int a = 2 + 2 * k, b = 3 + 2 * k;
        const int below1 = k == 0 ? 1 : a - 2, below2 = k == 0 ? 1 : a - 1;
        deal.link(a, below1);
        deal.link(b, below1);
        // At level 0 both names stand for group 1, so the second pair of links would repeat the
        // first.
        if (below2 != below1) {
            deal.link(a, below2);
            deal.link(b, below2);
        }
    }
    // With 60 levels the last pair is 120 and 121, and group 122 joins them as the declared root.
    const int top = 2 * levels + 2;
    deal.link(top, 2 * levels);
    deal.link(top, 2 * levels + 1);
    deal.cmop->cmo_root_groupp = deal.g(top);
    EXPECT_NE(deal.finalize(), 0);
    EXPECT_EQ(deal.msg(), "Multiple paths to root at (1)");
    // There are 2^60 paths from group 1, yet the answer is 2: the count stops as soon as it knows
    // there are several. That is also what makes the call end.
    EXPECT_EQ(count_paths_to_root(deal.cmop, deal.g(1), 0), 2);
    EXPECT_EQ(count_paths_to_root(deal.cmop, deal.g(top), 0), 1);
}

// The same lattice made of subset groups, each drawing on both subset groups
// of the level above: the path count does not follow subset links, and the
// map walk must not visit each of the 2^k paths.
TEST(GroupTree, LatticeOfSubsetGroupsIsWalkedInReasonableTime)
{
    TreeDeal deal;
    // Never evaluated as a formula; its address makes the groups below count as subset groups.
    int formula = 0;
    const int levels = 40;
    deal.ground(1);
    deal.cmop->cmo_root_groupp = deal.make(0);
    deal.link(0, 1);
    for (int k = 0; k < levels; k++) {
        const int a = 2 + 2 * k, b = 3 + 2 * k;
        deal.make(a)->group_subset_exprp = &formula;
        deal.make(b)->group_subset_exprp = &formula;
        // Links run from a subset group to what it draws on, so the drawing group stands in the
        // parent's place. Groups 2 and 3 draw on ground group 1, groups 4 and 5 on both 2 and 3,
        // and so on.
        for (int x : {a, b}) {
            if (k == 0) deal.link(x, 1);
            else {
                deal.link(x, a - 2);
                deal.link(x, a - 1);
            }
        }
    }
    const int jump = deal.finalize();
    // Group 81 is the second group of the last level, 3 + 2 * 39. The entries are read and the
    // formula pointers cleared before the assertion, which would return early and leave the deal
    // holding the address of a dead local.
    const unsigned char top_for_ground = deal.g(2 * levels + 1)->group_assoc_map[1];
    const unsigned char ground_for_top = deal.g(1)->group_assoc_map[2 * levels + 1];
    for (int g = 2; g <= 2 * levels + 1; g++) deal.g(g)->group_subset_exprp = nullptr;
    ASSERT_EQ(jump, 0) << deal.msg();
    // The bottom subset group lies below the ground group through the
    // lattice, and the ground group above it.
    EXPECT_EQ(top_for_ground & CM_ASSOC_ABOVE, CM_ASSOC_ABOVE);
    // An entry may carry several bits at once, so one is masked out. Although the links name the
    // ground group as a member, the subset groups count as below it: for them the direction is
    // reversed.
    EXPECT_EQ(ground_for_top & CM_ASSOC_BELOW, CM_ASSOC_BELOW);
}

TEST(GroupTree, PseudoGroupTakesTheBitsItsConstituentsShare)
{
    // 0 -> 5 -> {1, 2}, 0 -> 3; strip groups 6 (drawing on 1) and 7 (on 2);
    // pseudo group 4 made of 6 and 7, under 0.
    TreeDeal deal;
    int formula = 0;
    deal.make(0);
    for (int g : {1, 2, 3}) deal.ground(g);
    deal.link(5, 1);
    deal.link(5, 2);
    deal.link(0, 5);
    deal.link(0, 3);
    for (int g : {6, 7}) {
        // Both marks are set before the links, so groups 6 and 7 are already strip groups when
        // they are tied to the groups they draw on.
        deal.make(g)->group_is_pseudo = GROUP_PSEUDO_XRS;
        deal.g(g)->group_subset_exprp = &formula;
    }
    deal.link(6, 1);
    deal.link(7, 2);
    // Group 4 has no formula of its own. Its place in the tree comes from its members 6 and 7.
    deal.make(4)->group_is_pseudo = GROUP_PSEUDO_XRS;
    deal.link(4, 6);
    deal.link(4, 7);
    deal.link(0, 4);
    deal.cmop->cmo_root_groupp = deal.g(0);
    const int jump = deal.finalize();
    // formula is destroyed before deal, so its address is removed here, ahead of the assertion
    // that may return.
    for (int g : {6, 7}) deal.g(g)->group_subset_exprp = nullptr;
    ASSERT_EQ(jump, 0) << deal.msg();
    const unsigned char *m = deal.g(4)->group_assoc_map;
    // 6 and 7 both stand below 5 and 0, so 4 does; 6 stands under 1 and 7
    // does not, so 4 gets nothing for 1; 3 is related to neither.
    EXPECT_EQ(m[5], CM_ASSOC_ABOVE);
    EXPECT_EQ(m[0], CM_ASSOC_ABOVE);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(m[3], 0);
    // These entries are compared whole, so a stray extra bit would fail too. Seen from group 4,
    // its constituent 6 is below it.
    EXPECT_EQ(m[4], CM_ASSOC_SELF);
    EXPECT_EQ(m[6], CM_ASSOC_BELOW);
    // The relation is entered from both sides: group 5 sees group 4 below it although no link
    // joins the two.
    EXPECT_EQ(deal.g(5)->group_assoc_map[4], CM_ASSOC_BELOW);
    // The strip group draws on its constituent.
    EXPECT_EQ(deal.g(1)->group_assoc_map[6] & CM_ASSOC_SUBSET_OF, CM_ASSOC_SUBSET_OF);
    // Drawing is recorded in pairs: group 1 sees 6 as its subset, and group 6 sees 1 as what it
    // draws on.
    EXPECT_EQ(deal.g(6)->group_assoc_map[1] & CM_ASSOC_DRAWS_ON, CM_ASSOC_DRAWS_ON);
}

TEST(GroupTree, ServicerAdvancePasses)
{
    // Local names for the two codes that the records hold; a conflict among subgroups shows as -1.
    enum { ALWAYS = 1, NEVER = 2 };
    {
        SCOPED_TRACE("a parent's code goes down to a subgroup without one");
        TreeDeal deal;
        deal.ground(1);
        deal.link(3, 1);
        // Groups 2 and 3 have the code and group 1 does not, so group 1 can only have got it from
        // its parent.
        deal.g(3)->group_servicer_advance = ALWAYS;
        deal.cmop->cmo_root_groupp = deal.g(3);
        deal.make(2);
        deal.ground(2);
        deal.link(3, 2);
        deal.g(2)->group_servicer_advance = ALWAYS;
        ASSERT_EQ(deal.finalize(), 0) << deal.msg();
        EXPECT_EQ(deal.g(1)->group_servicer_advance, ALWAYS);
        // The code also travels upwards: group 0 was given none, and what lies below it agrees on
        // ALWAYS.
        EXPECT_EQ(deal.g(0)->group_servicer_advance, ALWAYS);
    }
    {
        SCOPED_TRACE("ALWAYS and NEVER under a parent without a code");
        TreeDeal deal;
        deal.ground(1);
        deal.ground(2);
        deal.g(1)->group_servicer_advance = ALWAYS;
        deal.g(2)->group_servicer_advance = NEVER;
        ASSERT_EQ(deal.finalize(), 0) << deal.msg();
        // Disagreeing subgroups are no error while the parent has no code of its own; the parent
        // is marked with -1 instead.
        EXPECT_EQ(deal.g(0)->group_servicer_advance, -1);
    }
    {
        SCOPED_TRACE("a subgroup whose code differs from its parent's");
        TreeDeal deal;
        deal.ground(1);
        deal.link(2, 1);
        deal.g(2)->group_servicer_advance = ALWAYS;
        // Here the parent does have a code, so the difference is an error and the finalisation
        // stops.
        deal.g(1)->group_servicer_advance = NEVER;
        deal.cmop->cmo_root_groupp = deal.g(2);
        EXPECT_NE(deal.finalize(), 0);
        EXPECT_EQ(deal.msg(), "SERVICER_ADVANCE flag of GROUP \"1\" mismatch with parent group");
    }
}

TEST(GroupTree, ReservedGroupsStopAt383)
{
    QELMMISC misc{};
    // Ten further groups are asked for, but after group 380 only numbers 381 to 383 remain, so the
    // reservation is cut to 3.
    misc.qelmmisc_alteruse.altu_max_n_addl_groups = 10;
    TreeDeal deal;
    deal.cmop->cmo_qelmmiscp = &misc;
    deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_LOADED;
    // Groups 1 .. 380, each ground and under group 0.
    for (int g = 1; g <= 380; g++) deal.ground(g);
    ASSERT_EQ(deal.finalize(), 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_max_groupno, 380);
    EXPECT_EQ(deal.cmop->cmo_n_addl_groups, 3);
    EXPECT_EQ(deal.cmop->cmo_n_reserved_addl, 3);
    // The group table must have room for the reserved numbers, while the groups themselves are not
    // made yet, as the null for 383 shows.
    EXPECT_GE(deal.cmop->cmo_vgroup_alloc, 383);
    EXPECT_EQ(deal.g(383), nullptr);
    deal.cmop->cmo_qelmmiscp = nullptr;
}

TEST(GroupTree, RefreshStopsOnAGroupThatDependsOnItself)
{
    TreeDeal deal;
    deal.link(1, 2);
    deal.link(2, 1);
    // The refresh is called on its own because it has its own test for cycles and words it
    // differently from the finalisation, which reports an exceeded depth.
    const int jump = deal.trapped([&] { cm_refresh_group_tree(deal.cmop, 0, 0, 0, nullptr, nullptr); });
    EXPECT_NE(jump, 0);
    EXPECT_EQ(deal.msg(), "GROUP \"1\" is dependent directly/indirectly on itself");
    // The marks are left clear: a second refresh reports the same.
    EXPECT_NE(deal.trapped([&] { cm_refresh_group_tree(deal.cmop, 0, 0, 0, nullptr, nullptr); }), 0);
    EXPECT_EQ(deal.msg(), "GROUP \"1\" is dependent directly/indirectly on itself");
}

TEST(GroupTree, AssociationSetsAreCopiedToEveryMember)
{
    TreeDeal deal;
    const int32_t set[] = {1, 2, 3};
    ASSERT_EQ(deal.trapped([&] { cm_set_assoc_groups(deal.cmop, 3, set); }), 0) << deal.msg();
    for (int g : {1, 2, 3}) {
        // Each member holds the full set, itself included, so the last entry is 3 for all of them.
        ASSERT_EQ(deal.g(g)->group_n_assoc_set, 3);
        EXPECT_EQ(deal.g(g)->group_assoc_set[2], 3);
    }
}

// Above error-checking level 9 group 0 and a group in a second association
// are reported at level 10; the association is recorded all the same.
TEST(GroupTree, AssociationChecksAreGraded)
{
    TreeDeal deal;
    deal.set_level(10);
    deal.collect();
    // Group 2 is in both sets and group 0 is in the second, so the second call triggers both
    // messages, in the order in which its members are listed.
    const int32_t first[] = {1, 2}, second[] = {0, 2};
    ASSERT_EQ(deal.trapped([&] {
        cm_set_assoc_groups(deal.cmop, 2, first);
        cm_set_assoc_groups(deal.cmop, 2, second);
    }), 0) << deal.msg();
    ASSERT_EQ(deal.messages.size(), 2u);
    EXPECT_EQ(deal.messages[0], "INDEPENDENT GROUP setting not allowed for group 0");
    EXPECT_EQ(deal.levels[0], 10);
    EXPECT_EQ(deal.messages[1], "Group 2 appears in multiple INDEPENDENT GROUP associations");
    EXPECT_EQ(deal.g(2)->group_assoc_set[0], 0); // the second association replaced the first
    // The message about group 0 is only a report; the group has its two-member set nonetheless.
    EXPECT_EQ(deal.g(0)->group_n_assoc_set, 2);

    // The same forbidden set goes in without a word at level 0, which shows that the reports and
    // not the recording depend on the level.
    TreeDeal quiet; // level 0: no checks
    quiet.collect();
    ASSERT_EQ(quiet.trapped([&] { cm_set_assoc_groups(quiet.cmop, 2, second); }), 0) << quiet.msg();
    EXPECT_TRUE(quiet.messages.empty());
}

TEST(GroupTree, ExpandToGroundGroupsMarksTheSubtree)
{
    TreeDeal deal;
    deal.link(3, 1);
    deal.link(3, 2);
    deal.link(4, 3);
    // One slot per group number, cleared by the caller and wide enough for the highest number in
    // the tree.
    std::vector<int> marks(8, 0);
    deal.trapped([&] { cm_expand_group_to_ground_groups(deal.cmop, 4, marks.data()); });
    // The starting group 4 and the group 3 between are marked along with 1 and 2, not just the
    // groups at the bottom. Slot 0 stays clear because group 0 is not below group 4.
    EXPECT_EQ(marks, (std::vector<int>{0, 1, 1, 1, 1, 0, 0, 0}));
}

} // namespace
