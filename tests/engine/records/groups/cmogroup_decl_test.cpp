// GROUP and GROUP_MISCINFO records: constituents, parents and subset links,
// SUBSET pseudo types, XRS pseudo groups and their generated names, the
// root group, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"
#include "support/formula_deal.h"
#include "support/xrs_bands.h"

using testsupport::FormulaDeal;

namespace {

// A whole-loan deal reading GROUP records.
struct GroupDeal : FormulaDeal {
    // The whole-loan category is set up front because a SUBSET record is refused when the category
    // is 0. The level goes on to FormulaDeal; the rows for a missing BALANCE_TARGET, repeated
    // constituents and mixed pseudotypes run at 12.
    explicit GroupDeal(int level = 0) : FormulaDeal("", level) { cmop->cmo_category = CMO_CATEGORY_WL; }
    // Returns what trapped gives: 0 when the reader ran to its end, something else when it stopped
    // on an error. On an error g is never assigned, so a caller who passed groupp gets -1 in place
    // of the last group number.
    int declare(const std::string &record, int *groupp = nullptr)
    {
        set_record(record);
        int g = -1;
        const int jump = trapped([&] { g = pars_group_declaration(cmop); });
        if (groupp) *groupp = g;
        return jump;
    }
    GROUP *g(int n) { return cm_groupp(cmop, n); }
    // Gives group n the pass-through bands 1 .. nbands.
    void bands(int n, int nbands) { testsupport::add_xrs_bands(cmop, cm_setup_group(cmop, n), nbands); }
};

// These three helpers copy a counted array of the record into a vector, so that a test compares
// count, order and values at once. The group must exist, since gp is not checked; a count of 0
// gives an empty vector.
std::vector<int> members(const GROUP *gp) { return {gp->group_members, gp->group_members + gp->group_nmembers}; }
std::vector<int> parents(const GROUP *gp) { return {gp->group_parentnos, gp->group_parentnos + gp->group_n_parents}; }
std::vector<int> subsets(const GROUP *gp)
{
    return {gp->group_subset_groupnos, gp->group_subset_groupnos + gp->group_n_subset_groups};
}

// Declaring 3 = 1 2 has to write both directions: the list on group 3 and the back link on each of
// 1 and 2. Losing either one leaves the tree walkable one way only.
TEST(GroupDecl, ConstituentsAndParents)
{
    GroupDeal deal;
    int g = -1;
    ASSERT_EQ(deal.declare("1", &g), 0);
    EXPECT_EQ(g, 1);
    ASSERT_EQ(deal.declare("2"), 0);
    ASSERT_EQ(deal.declare("3 = 1 2", &g), 0) << deal.msg();
    EXPECT_EQ(g, 3);
    EXPECT_EQ(members(deal.g(3)), (std::vector<int>{1, 2}));
    EXPECT_EQ(parents(deal.g(1)), std::vector<int>{3});
    EXPECT_EQ(parents(deal.g(2)), std::vector<int>{3});
    // A plain parent is kept apart from the subset links, so group 1 has 3 as a parent and still
    // no subset group.
    EXPECT_TRUE(subsets(deal.g(1)).empty());
    // A second list for a group that has one.
    EXPECT_NE(deal.declare("3 = 1"), 0);
    EXPECT_EQ(deal.msg(), "Invalid redefinition of group dependent");
}

TEST(GroupDecl, SubsetGroupsArePseudoType1AndListedOnTheirConstituent)
{
    GroupDeal deal;
    ASSERT_EQ(deal.declare("1"), 0);
    int g = -1;
    ASSERT_EQ(deal.declare("\"A\" SUBSET FORMULA 1 = 1", &g), 0) << deal.msg();
    GROUP *a = deal.g(g);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->group_is_pseudo, GROUP_PSEUDO_SUBSET);
    EXPECT_NE(a->group_subset_exprp, nullptr);
    // The link to a SUBSET group goes into the subset list of its constituent and not into the
    // parents, the reverse of what 3 = 1 2 does above. Code that climbs the parents therefore
    // doesn't meet A.
    EXPECT_EQ(subsets(deal.g(1)), std::vector<int>{g});
    EXPECT_TRUE(parents(deal.g(1)).empty());
    EXPECT_EQ(deal.cmop->cmo_n_subset_groups, 1);
    // Not twice, and only in whole-loan deals.
    EXPECT_NE(deal.declare("\"A\" SUBSET 1 = 1"), 0);
    EXPECT_EQ(deal.msg(), "Redefinition of SUBSET Group");
    // The new name B keeps the redefinition check out of the way, so the refusal comes from the
    // category alone.
    deal.cmop->cmo_category = 0;
    EXPECT_NE(deal.declare("\"B\" SUBSET 1 = 1"), 0);
    EXPECT_EQ(deal.msg(), "SUBSET Group allowed only for whole loan deals");
}

TEST(GroupDecl, SubsetPseudoTypes)
{
    // Each row gives a record, the pseudo type it must produce and whether FULLY_ASSOCIATED was
    // read. The words after SUBSET decide the type: XRS 1 and XRS WACIO differ, and FORMULA before
    // PNOTE_TRUST still gives the PNOTE_TRUST type.
    struct Case {
        const char *record;
        int pseudo;
        bool fully;
    } cases[] = {
        {"\"X1\" SUBSET XRS 1 = 1", GROUP_PSEUDO_XRS, false},
        {"\"XW\" SUBSET XRS WACIO = 1", GROUP_PSEUDO_XRS_IO, false},
        {"\"P\" SUBSET PNOTE \"N1\", \"N2\" BALANCE_TARGET 5 = 1", GROUP_PSEUDO_PNOTE, false},
        {"\"PM\" SUBSET PNOTE_MAIN \"N1\" FULLY_ASSOCIATED BALANCE_TARGET 5 = 1", GROUP_PSEUDO_PNOTE_MAIN, true},
        {"\"PT\" SUBSET FORMULA PNOTE_TRUST \"N1\" BALANCE_TARGET 5 = 1", GROUP_PSEUDO_PNOTE_TRUST, false},
        {"\"H\" SUBSET HMBS = 0", GROUP_PSEUDO_HMBS, false},
        {"\"S\" SUBSET 1 EXCLUDE_WHEN 0 = 1", GROUP_PSEUDO_SUBSET, false},
    };
    for (const Case &c : cases) {
        // A fresh deal for each row keeps the rows independent. Group 0 is there for the HMBS row,
        // and group 1 gets two bands because an XRS row is refused when its group has none.
        GroupDeal deal;
        ASSERT_EQ(deal.declare("0"), 0);
        deal.bands(1, 2);
        int g = -1;
        ASSERT_EQ(deal.declare(c.record, &g), 0) << c.record << ": " << deal.msg();
        EXPECT_EQ(deal.g(g)->group_is_pseudo, c.pseudo) << c.record;
        // The field holds 999 when the word was in the record, so the test compares with that
        // number and not with 1.
        EXPECT_EQ(deal.g(g)->group_fully_associated == 999, c.fully) << c.record;
        // An expression is expected for every row, also for those such as HMBS and XRS whose
        // record spells out no formula.
        EXPECT_NE(deal.g(g)->group_subset_exprp, nullptr) << c.record;
    }
    // With just group 0 declared, the PNOTE group takes number 1, which is how the lines below
    // find it. Both names must be kept, in the order of the record.
    GroupDeal deal;
    ASSERT_EQ(deal.declare("0"), 0);
    ASSERT_EQ(deal.declare("\"P\" SUBSET PNOTE \"N1\", \"N2\" BALANCE_TARGET 5 = 0"), 0) << deal.msg();
    ASSERT_NE(deal.g(1)->group_pnote_names, nullptr);
    ASSERT_EQ(deal.g(1)->group_pnote_names->strv_n, 2);
    EXPECT_STREQ(deal.g(1)->group_pnote_names->strv_v[1], "N2");
}

TEST(GroupDecl, XrsPseudoGroupsLinkTheirBand)
{
    GroupDeal deal;
    deal.bands(1, 2);
    int g = -1;
    ASSERT_EQ(deal.declare("\"X2\" SUBSET XRS 2 = 1", &g), 0) << deal.msg();
    // Bands count from 1 and the vector from 0, so band 2 sits in slot 1. The band's record on
    // group 1 now names the pseudo group.
    EXPECT_EQ(deal.g(1)->group_v_xrsp[1]->xrs_groupno, g);
    // The pseudo group has its own band record in slot 0, whichever band it stands for. That
    // record leads back to group 1 and keeps the band number 2, so the link can be followed from
    // both ends.
    EXPECT_EQ(deal.g(g)->group_v_xrsp[0]->xrs_parent_groupno, 1);
    EXPECT_EQ(deal.g(g)->group_v_xrsp[0]->xrs_xrsno, 2);
    ASSERT_EQ(deal.declare("\"XW\" SUBSET XRS WACIO = 1", &g), 0) << deal.msg();
    // The WACIO group belongs to no single band, so the real group points to it through a field of
    // its own and not through a slot of the vector.
    EXPECT_EQ(deal.g(1)->group_io_xrs_group, deal.g(g));
    EXPECT_EQ(deal.g(g)->group_v_xrsp[0]->xrs_xrsno, 2); // the last band's number
    EXPECT_EQ(deal.cmop->cmo_group_history_bits & 4, 4);

    // With two bands on group 1, band 3 is one past the end and band 0 one before the start. Group
    // 7 has no bands at all. X8 names two groups, and although 7 lacks bands there too, the text
    // expected is the one about the number of groups.
    struct Bad {
        const char *record;
        const char *msg;
    } bad[] = {
        {"\"X3\" SUBSET XRS 3 = 1", "XRS pseudogroup declaration references non-existent pass-thru band"},
        {"\"X0\" SUBSET XRS 0 = 1", "XRS pseudogroup declaration references non-existent pass-thru band"},
        {"\"X9\" SUBSET XRS 1 = 7", "XRS pseudogroup cannot be declared before PASS_THRU_RATE statement"},
        {"\"X8\" SUBSET XRS 1 = 1 7", "XRS pseudo group X8 must be defined relative to exactly one real group"},
    };
    for (const Bad &b : bad) {
        EXPECT_NE(deal.declare(b.record), 0) << b.record;
        EXPECT_EQ(deal.msg(), b.msg) << b.record;
    }
}

// A generated name is XRS_, the band number or WACIO, and the group's name. Group 4 was made by
// number and has no name, so its number stands in: XRS_1_4.
TEST(GroupDecl, GeneratedXrsGroupNames)
{
    GroupDeal deal;
    ASSERT_EQ(deal.declare("\"POOLS\""), 0);
    deal.bands(0, 2);
    deal.bands(4, 1);
    int g1 = -1, g2 = -1, gw = -1, g4 = -1;
    ASSERT_EQ(deal.trapped([&] {
        g1 = cm_init_xrs_subset_group(deal.cmop, deal.g(0), 1);
        g2 = cm_init_xrs_subset_group(deal.cmop, deal.g(0), 2);
        gw = cm_init_xrs_subset_group(deal.cmop, deal.g(0), XRS_BAND_WACIO);
        g4 = cm_init_xrs_subset_group(deal.cmop, deal.g(4), 1);
    }),
              0)
        << deal.msg();
    EXPECT_STREQ(deal.g(g1)->group_name, "XRS_1_POOLS");
    EXPECT_STREQ(deal.g(g2)->group_name, "XRS_2_POOLS");
    EXPECT_STREQ(deal.g(gw)->group_name, "XRS_WACIO_POOLS");
    EXPECT_STREQ(deal.g(g4)->group_name, "XRS_1_4");
    // A group made this way is linked like a declared one: band 2 in slot 1, WACIO through the
    // separate field.
    EXPECT_EQ(deal.g(0)->group_v_xrsp[1]->xrs_groupno, g2);
    EXPECT_EQ(deal.g(0)->group_io_xrs_group, deal.g(gw));
    // The reader's cursor is where it was.
    deal.set_record("ABC");
    // The cursor is saved as a pointer to show that it is put back even when the call ends in an
    // error, as the next one does.
    char *before = deal.cmop->cmo_pars_status.cmo_pars_cursorp;
    EXPECT_NE(deal.trapped([&] { cm_init_xrs_subset_group(deal.cmop, deal.g(0), 1); }), 0);
    EXPECT_EQ(deal.msg(), "XRS pseudo group \"XRS_1_POOLS\" used in CDI/CDU without CREATE_XRS_GROUPS setting in CDI");
    EXPECT_EQ(deal.cmop->cmo_pars_status.cmo_pars_cursorp, before);
    // Asking again for a group that exists is refused either way, but the setting changes the
    // text: without it the missing CREATE_XRS_GROUPS is named, with it the missing declaration.
    deal.cmop->cmo_create_xrs_groups = 1;
    EXPECT_NE(deal.trapped([&] { cm_init_xrs_subset_group(deal.cmop, deal.g(0), 2); }), 0);
    EXPECT_EQ(deal.msg(), "XRS pseudo group \"XRS_2_POOLS\" used in CDI/CDU before declaration");
    // Index 0 is refused as well, although the text speaks of a negative one, because bands start
    // at 1.
    EXPECT_NE(deal.trapped([&] { cm_init_xrs_subset_group(deal.cmop, deal.g(0), 0); }), 0);
    EXPECT_EQ(deal.msg(), "Internal error: Negative index for XRS");
}

TEST(GroupDecl, RefusedRecords)
{
    // A row's record is read after the common setup below, at the row's own level. The text must
    // match in full; the stray word junk comes back in capitals.
    struct Case {
        const char *record;
        int level;
        const char *msg;
    } cases[] = {
        {"1 = 1", 0, "Group 1 cannot be a subgroup of itself"},
        {"2 FULLNAME \"x\" junk", 0, "Unrecognized characters - JUNK - we are not expecting any other keywords"},
        {"\"H\" SUBSET HMBS = 1", 0, "Illegal group list in declaration of HMBS group"},
        {"\"H\" SUBSET HMBS = 0 1", 0, "Illegal group list in declaration of HMBS group"},
        {"10 ROOT = 1", 0, "Root GROUP already defined"},
        {"\"M\" SUBSET PNOTE_MAIN \"A\" BALANCE_TARGET 1 = 1", 0, "multiple PNOTE_MAIN groups not allowed"},
        {"\"P\" SUBSET PNOTE \"A\" = 1", 12, "PNOTE group missing BALANCE_TARGET"},
        {"6 = 2 1", 12, "Group #6 () and #3 () are made up of the same constituent subgroups.  Please remove one of them."},
        {"7 = 1 8", 12, "All constituent groups of group 7 must have the same pseudotype"},
    };
    for (const Case &c : cases) {
        GroupDeal deal(c.level);
        // The setup gives the rows something to collide with: 3 = 1 2 for the row 6 = 2 1, where
        // the order of constituents makes no difference, a root for 10 ROOT, and a PNOTE_MAIN
        // group for the second one.
        ASSERT_EQ(deal.declare("1"), 0);
        ASSERT_EQ(deal.declare("2"), 0);
        ASSERT_EQ(deal.declare("3 = 1 2"), 0);
        ASSERT_EQ(deal.declare("4 ROOT = 1 2 3"), 0) << deal.msg();
        ASSERT_EQ(deal.declare("\"M1\" SUBSET PNOTE_MAIN \"A\" BALANCE_TARGET 1 = 1"), 0) << deal.msg();
        // Naming 9 as a constituent is enough to make its record, which the next line relies on.
        ASSERT_EQ(deal.declare("8 = 9"), 0);
        deal.g(9)->group_is_pseudo = GROUP_PSEUDO_SUBSET; // a pseudo group named by number
        // Group 8 is now a pseudo group and group 1 is not, so 7 = 1 8 mixes two kinds.
        deal.g(8)->group_is_pseudo = GROUP_PSEUDO_SUBSET;
        EXPECT_NE(deal.declare(c.record), 0) << c.record;
        EXPECT_EQ(deal.msg(), c.msg) << c.record;
    }
}

TEST(GroupDecl, CharacteristicsAndTheRootGroup)
{
    GroupDeal deal(10);
    ASSERT_EQ(deal.declare("1"), 0);
    ASSERT_EQ(deal.declare("2"), 0);
    ASSERT_EQ(deal.declare("0 ROOT_LIST = 1 2"), 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_root_groupp, deal.g(0));
    EXPECT_EQ(deal.cmop->cmo_root_group_kind, ROOT_GROUP_ROOT_LIST);
    deal.set_record("2 FULLNAME \"Second\" NO_COLLAT_PREFIX SYNTHETIC GROUND UNIQUE");
    GROUP *gp = nullptr;
    ASSERT_EQ(deal.trapped([&] { gp = pars_group_basic_info(deal.cmop, nullptr); }), 0) << deal.msg();
    EXPECT_STREQ(gp->group_fullname, "Second");
    EXPECT_EQ(gp->group_no_collat_prefix, 1);
    EXPECT_EQ(gp->group_synthetic, 1);
    // GROUND UNIQUE is checked for nonzero and not for 1, unlike the two flags above.
    EXPECT_NE(gp->group_is_ground, 0);
    // A second FULLNAME is reported at level 10 and replaces the first.
    deal.collect();
    deal.set_record("2 FULLNAME \"Other\"");
    // The result is still 0: a repeated FULLNAME is a message and does not stop the reader.
    // Exactly one message is expected, and it quotes the old name.
    ASSERT_EQ(deal.trapped([&] { gp = pars_group_basic_info(deal.cmop, nullptr); }), 0);
    ASSERT_EQ(deal.messages.size(), 1u);
    EXPECT_EQ(deal.messages[0], "Group 2 already has FULLNAME defined as Second");
    EXPECT_STREQ(gp->group_fullname, "Other");
    deal.set_record("1 CREDIT_OCY_GROUPS 2, 0");
    ASSERT_EQ(deal.trapped([&] { gp = pars_group_basic_info(deal.cmop, nullptr); }), 0);
    ASSERT_NE(gp->group_credit_ocy_groups, nullptr);
    ASSERT_EQ(gp->group_credit_ocy_groups->strv_n, 2);
    // The list holds group pointers in a string vector, hence the casts. Group 0 is a valid entry
    // and must not be taken for the end of the list.
    EXPECT_EQ((void *)gp->group_credit_ocy_groups->strv_v[1], (void *)deal.g(0));
}

TEST(GroupDecl, NoNewGroupAfterTheGroupsAreFinished)
{
    GroupDeal deal;
    ASSERT_EQ(deal.declare("1"), 0);
    deal.cmop->cmo_group_creation_mode = 2;
    // Mode 2 bars new groups but not records for existing ones, so 1 may be named again while 2 is
    // refused.
    EXPECT_EQ(deal.declare("1"), 0);
    EXPECT_NE(deal.declare("2"), 0);
    EXPECT_EQ(deal.msg(), "For deal TESTDEAL new group 2 could not be declared after parsing a deal");
}

TEST(GroupDecl, ObsoleteGroupsAndAccountSpreading)
{
    GroupDeal deal;
    ASSERT_EQ(deal.declare("\"KEPT\""), 0);
    cm_add_obsolete_group_name(deal.cmop, "KEPT");
    cm_add_obsolete_group_name(deal.cmop, "GONE");
    int prev = -1;
    // GONE has no record yet, and mode 2 would refuse to make one. The setup call has to lift the
    // mode for its own work, report the old value through prev and put it back.
    deal.cmop->cmo_group_creation_mode = 2;
    ASSERT_EQ(deal.trapped([&] { cm_setup_obsolete_groups(deal.cmop, &prev); }), 0) << deal.msg();
    EXPECT_EQ(prev, 2);
    EXPECT_EQ(deal.cmop->cmo_group_creation_mode, 2);
    EXPECT_EQ(get_group_int_choice(deal.cmop, "GONE"), 1);
    // KEPT is on the obsolete list too, but it was declared, so it is not marked.
    EXPECT_EQ(get_group_int_choice(deal.cmop, "KEPT"), 0);
    // Creation is opened again, since the records below declare new groups.
    deal.cmop->cmo_group_creation_mode = 0;

    // Balance 100 and TOTAL 10: a subgroup of balance 25 gets 2.5; its own
    // subgroup follows only when that TOTAL is above 0.
    ASSERT_EQ(deal.declare("5"), 0);
    ASSERT_EQ(deal.declare("6"), 0);
    ASSERT_EQ(deal.declare("4 = 5"), 0);
    ASSERT_EQ(deal.declare("3 = 4 6"), 0);
    deal.g(3)->group_collat_bal = 100, deal.g(4)->group_collat_bal = 25, deal.g(6)->group_collat_bal = 75;
    deal.g(5)->group_collat_bal = 25;
    deal.g(3)->group_lastcdu_accounts[0] = 10, deal.g(3)->group_lastcdu_accounts[2] = -4;
    cm_set_subgroups_lastcdu_init_accounts(deal.cmop, deal.g(3));
    EXPECT_DOUBLE_EQ(deal.g(4)->group_lastcdu_accounts[0], 2.5);
    EXPECT_DOUBLE_EQ(deal.g(6)->group_lastcdu_accounts[0], 7.5);
    // Negative accounts are shared out by the same ratio: 25 / 100 of -4 is -1.
    EXPECT_DOUBLE_EQ(deal.g(4)->group_lastcdu_accounts[2], -1.0);
    EXPECT_DOUBLE_EQ(deal.g(5)->group_lastcdu_accounts[0], 2.5); // 25 / 25 of 2.5

    // A cycle in the group tree (7 = 8, then 8 = 7) ends the spreading.
    ASSERT_EQ(deal.declare("7 = 8"), 0);
    ASSERT_EQ(deal.declare("8 = 7"), 0);
    deal.g(7)->group_collat_bal = deal.g(8)->group_collat_bal = 50;
    deal.g(7)->group_lastcdu_accounts[0] = 4;
    cm_set_subgroups_lastcdu_init_accounts(deal.cmop, deal.g(7));
    // Getting here at all shows that the walk ended. Group 8 has the full balance of 7, so its
    // share is 50 / 50 of 4.
    EXPECT_DOUBLE_EQ(deal.g(8)->group_lastcdu_accounts[0], 4.0);
}

TEST(GroupDecl, TheSubsetCountStopsAtTheTopOfItsByte)
{
    // The count tells that SUBSET groups exist; wrapped to 0 it would hide them all.
    GroupDeal deal;
    ASSERT_EQ(deal.declare("1"), 0);
    deal.cmop->cmo_n_subset_groups = 255;
    ASSERT_EQ(deal.declare("\"A\" SUBSET 1 = 1"), 0) << deal.msg();
    // At 255 the count stays put although a group was added, so it tells whether there are SUBSET
    // groups and is no exact number once it is full.
    EXPECT_EQ(deal.cmop->cmo_n_subset_groups, 255);
}

} // namespace
