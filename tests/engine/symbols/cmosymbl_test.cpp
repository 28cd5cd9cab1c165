// Deal symbol and function name tables, the #var table and group set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/formula_deal.h"

using testsupport::FormulaDeal;

namespace {

// Searches from number 0 upwards, so a name listed twice gives its lower number; an unknown name
// gives -1.
int fcnno(CMO *cmop, const char *name)
{
    for (int i = 0; i < cmop->cmo_nfcnnames; i++)
        if (strcmp(cmop->cmo_fcnnames[i], name) == 0) return i;
    return -1;
}

TEST(DealNameTables, NumbersOfAFreshDeal)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    EXPECT_EQ(cmop->cmo_nsymnames, 85);
    EXPECT_EQ(cmop->cmo_nfcnnames, 203);
    EXPECT_STREQ(cmop->cmo_symnames[0], "DBAL");
    EXPECT_STREQ(cmop->cmo_symnames[84], "PREV_PAYRULE_DATE");
    EXPECT_EQ(cmop->cmo_symnames[85], nullptr);
    EXPECT_EQ(cmop->cmo_fcnnames[203], nullptr);
    EXPECT_EQ(cmop->cmo_fcnno_symvar, 0);
    EXPECT_EQ(cmop->cmo_fcnno_index, 43);
    EXPECT_EQ(cmop->cmo_fcnno_parseval_errchk, 96);
    // The five ranges follow each other without a gap: each start plus its count is the next
    // start, and 165 + 38 = 203 is the number of names. Adding a function shifts the later starts
    // as well.
    const int starts[5] = {0, 86, 97, 105, 165}, counts[5] = {86, 11, 8, 60, 38};
    for (int f = 0; f < 5; f++) {
        EXPECT_EQ(cmop->cmo_fcn_start[f], starts[f]);
        EXPECT_EQ(cmop->cmo_fcn_count[f], counts[f]);
    }
    EXPECT_EQ(fcnno(cmop, "BLOCKNO"), 56); // the first of its two places
    EXPECT_STREQ(cmop->cmo_fcnnames[129], "BLOCKNO");
    EXPECT_STREQ(cmop->cmo_fcnnames[165], "GROUPNO");
    // the foldable functions and their numbers
    const int foldable[] = {165, 48, 25, 36, 3, 88, 103, 56, 95, 2, 83};
    // A total of 11, together with a flag of 1 for each of the 11 numbers listed, shows that no
    // other function is marked.
    int n = 0;
    for (int i = 0; i < 205; i++) n += cmop->cmo_fcn_optimizable[i];
    EXPECT_EQ(n, 11);
    for (int f : foldable) EXPECT_EQ(cmop->cmo_fcn_optimizable[f], 1) << f;
    // the ACTIVE_WHEN lists: no symbol, SYMVAR alone
    EXPECT_EQ(cmop->cmo_stdvar_symnames[0], nullptr);
    EXPECT_STREQ(cmop->cmo_stdvar_fcnnames[0], "SYMVAR");
    EXPECT_EQ(cmop->cmo_stdvar_fcnnames[1], nullptr);
    EXPECT_EQ(cmop->cmo_ncdotest_names, 10);
    EXPECT_STREQ(cmop->cmo_cdotest_names[9], "FT_AVG_DEBT_RATING_NP");
    for (int v = 0; v < 10; v++) EXPECT_EQ(std::string(cm_symvar_entry(cmop, v)->symvar_name), "V" + std::to_string(v));
}

TEST(DealNameTables, LagMonthCodes)
{
    struct Row {
        int lag, code;
    };
    // Lags from 0 up are coded as 9001 + lag, so 12 gives 9013, while -1 goes to a separate range
    // as 9501. Both directions work without a deal, hence the null pointer.
    const Row rows[] = {{0, 9001}, {12, 9013}, {-1, 9501}, {5, 9006}};
    for (const Row &r : rows) {
        EXPECT_EQ(cm_encode_lagmon(nullptr, r.lag), r.code);
        EXPECT_EQ(cm_decode_lagmon(nullptr, r.code), r.lag);
    }
}

TEST(VarTable, SlotsAreReusedAndTheTableGrows)
{
    FormulaDeal deal; // V0 .. V9, #X (10), #T and its three cells (11 .. 14)
    CMO *cmop = deal.cmop;
    EXPECT_EQ(cmop->cmo_n_definevars, 15);
    EXPECT_EQ(cmop->cmo_symvar_cap, 20); // 0 -> 20
    EXPECT_EQ(cm_has_definedvar(cmop, "V3"), 1);
    EXPECT_EQ(cm_has_definedvar(cmop, "#NOPE"), 0);
    // V0 has an entry in the table, yet this lookup by name does not return it.
    EXPECT_EQ(cm_definevarp_from_name(cmop, "V0"), nullptr);
    // Numbers 15 to 20 are added; number 20 is the 21st entry and no longer fits in 20 places.
    for (int i = 15; i < 21; i++) cm_addnew_symvar(cmop, ("#N" + std::to_string(i)).c_str(), 0.0);
    EXPECT_EQ(cmop->cmo_symvar_cap, 60); // 20 -> 60
    // Number 12 is #T[1]. Removing it leaves a hole that the next new name fills; with no hole
    // left, the name after that goes to the end as 21.
    cm_remove_symvar(cmop, 12);
    EXPECT_EQ(cm_has_definedvar(cmop, "#T[1]"), 0);
    EXPECT_EQ(cm_addnew_symvar(cmop, "#NEW", 2.5), 12);
    EXPECT_EQ(cm_has_definedvar(cmop, "#NEW"), 1);
    EXPECT_EQ(cm_addnew_symvar(cmop, "#NEXT", 0.0), 21);
}

TEST(VarTable, GrowthPastSixtyAndReadsOverArrayRanges)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    EXPECT_EQ(cm_symvar_entry(cmop, 3)->symvar_value, 0.0); // V3
    EXPECT_STREQ(cm_symvar_entry(cmop, 3)->symvar_name, "V3");
    // #vars 15 .. 60 with value 1000 + number; 61 entries need 60 -> 140.
    for (int i = 15; i <= 60; i++)
        EXPECT_EQ(cm_addnew_symvar(cmop, ("#N" + std::to_string(i)).c_str(), 1000.0 + i), i);
    EXPECT_EQ(cmop->cmo_symvar_cap, 140);
    // Fetched once the table has stopped growing, since a pointer held across a growth would rely
    // on the entries staying in place.
    SYMVAR_INFO *e30 = cm_symvar_entry(cmop, 30);
    // first and last are offsets from #var 30, and -1 means not given. The bounds may come in
    // either order: 2 to 0 and 0 to 2 both add up to 3093.
    struct Row {
        int first, last;
        double sum;
    } const rows[] = {
        {2, 0, 1032.0 + 1031.0 + 1030.0}, // elements 32, 31, 30
        {0, 2, 1030.0 + 1031.0 + 1032.0},
        {-1, -1, 1030.0},                 // #var 30 alone
        {1, -1, 1031.0},                  // no last: the first element alone
        {-1, 1, 1030.0 + 1031.0},         // no first: from #var 30 itself
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.first) + " " + std::to_string(r.last));
        EXPECT_EQ(cmsymbl_get_symvar_value(cmop, 30, r.first, r.last, e30, 0, 0), r.sum);
    }
    // V0 .. V9 are read as they stand, whatever the range.
    cm_symvar_entry(cmop, 4)->symvar_value = 7.5;
    // Taken as an array range, 2 to 3 would read V6 and V7 instead of the 7.5 in V4.
    EXPECT_EQ(cmsymbl_get_symvar_value(cmop, 4, 2, 3, cm_symvar_entry(cmop, 4), 0, 0), 7.5);
}

TEST(VarTable, RollingArraysUseTheirSlotsRoundRobin)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    // Five fillers take numbers 15 to 19, so the array starts at 20, the base on which the
    // expected slots are worked out.
    for (int i = 15; i < 20; i++) cm_addnew_symvar(cmop, ("#P" + std::to_string(i)).c_str(), 0.0);
    // a rolling array with upper index 3 at base 20, first cash-flow period 1
    const int base = cm_addnew_symvar(cmop, "#R", 0.0);
    ASSERT_EQ(base, 20);
    // Upper index 3 means four slots, 20 to 23. The base is already in the table, so the loop adds
    // only elements 1 to 3, but it marks all four with the base number.
    cm_symvar_entry(cmop, base)->symvar_upper_index = 3;
    for (int k = 0; k <= 3; k++) {
        if (k) cm_addnew_symvar(cmop, ("#R[" + std::to_string(k) + "]").c_str(), 0.0);
        cm_symvar_entry(cmop, base + k)->symvar_rolling_base = base;
    }
    cmop->cmo_collat_per_base = 1;
    EXPECT_EQ(cm_translate_rolling_array(cmop, 20, 5), 20); // 20 + (5-1-0) mod 4
    EXPECT_EQ(cm_translate_rolling_array(cmop, 21, 5), 23); // 20 + (5-1-1) mod 4
    // Element 1 is the value of one period earlier: (6-1-1) mod 4 = 0 gives slot 20, the one
    // element 0 had in period 5.
    EXPECT_EQ(cm_translate_rolling_array(cmop, 21, 6), 20);
    EXPECT_EQ(cm_translate_rolling_array(cmop, 10, 6), 10); // not rolling
}

TEST(GroupSetUp, LimitsTableGrowthAndAfterParsing)
{
    FormulaDeal deal("", 0);
    // Messages are gathered, so a refused group shows as a null result plus a text instead of
    // ending the test.
    deal.collect();
    CMO *cmop = deal.cmop;
    ASSERT_NE(cm_setup_group(cmop, 3), nullptr);
    EXPECT_EQ(cmop->cmo_max_groupno, 3);
    EXPECT_NE(cm_setup_group(cmop, 7), nullptr);
    EXPECT_EQ(cmop->cmo_max_groupno, 7);
    // Skipping from 3 to 7 must leave the slots between them empty.
    for (int g = 4; g <= 6; g++) EXPECT_EQ(cmop->cmo_vgroupp[g], nullptr);
    EXPECT_EQ(cmop->cmo_vgroupp[7]->group_no, 7);
    EXPECT_NE(cm_setup_group(cmop, 255), nullptr);
    EXPECT_EQ(cm_setup_group(cmop, 256), nullptr); // limit 256 while the base file is read
    ASSERT_EQ(deal.messages.size(), 1u);
    EXPECT_EQ(deal.messages[0], "Group no 256 exceeds max possible # of GROUPS - 256");
    // In this parse state the limit rises from 256 to 384. It is exclusive, so 383 is the highest
    // number accepted.
    cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    EXPECT_NE(cm_setup_group(cmop, 383), nullptr);
    EXPECT_EQ(cm_setup_group(cmop, 384), nullptr);
    EXPECT_EQ(deal.messages.back(), "Group no 384 exceeds max possible # of GROUPS - 384");
    cmop->cmo_parse_done = 1;
    EXPECT_EQ(cm_setup_group(cmop, 383), cmop->cmo_vgroupp[383]); // declared before: found
    // The pointer is kept because the slot is emptied next; the group and the highest number are
    // put back at the end so the deal is whole again when it is released.
    GROUP *g383 = cmop->cmo_vgroupp[383];
    cmop->cmo_vgroupp[383] = nullptr; // as a removed group leaves its slot
    // With the highest number lowered to 300, group 301 counts as new and is refused once parsing
    // is done.
    cmop->cmo_max_groupno = 300;
    EXPECT_EQ(cm_setup_group(cmop, 301), nullptr);
    EXPECT_EQ(deal.messages.back(), "For deal TESTDEAL new group 301 could not be declared after parsing a deal");
    EXPECT_NE(cm_setup_group(cmop, 5), nullptr); // a hole below the highest number may be filled
    cmop->cmo_vgroupp[383] = g383;
    cmop->cmo_max_groupno = 383;
}

} // namespace

#include "support/countdown_alloc.h"

namespace {

// A first run counts the allocations of cm_init_cmosymbl; the loop then sets up a new deal for
// each of them and makes that one fail. Every failure must raise an error and leave nothing
// allocated once the deal is gone.
TEST(DealNameTables, EveryAllocationFailureRaisesAndTheDealReleasesTheRest)
{
    long total = 0;
    {
        // Declared before the deal, so the deal is destroyed first and its releases happen while
        // the counter is still in place.
        testsupport::CountdownAlloc alloc;
        testsupport::OneRecordDeal deal("");
        // Taken after the deal is built, so the requests of its own set-up are left out of the
        // total.
        const long before = alloc.requests();
        ASSERT_EQ(deal.trapped([&] { cm_init_cmosymbl(deal.cmop); }), 0) << deal.msg();
        total = alloc.requests() - before;
    }
    // A total of 0 would let the loop below pass without testing anything.
    ASSERT_GT(total, 10);
    for (long n = 1; n <= total; n++) {
        SCOPED_TRACE(n);
        testsupport::CountdownAlloc alloc;
        {
            testsupport::OneRecordDeal deal("");
            // Armed only after the deal is built, so that n counts the requests of
            // cm_init_cmosymbl.
            alloc.fail_at(n);
            EXPECT_NE(deal.trapped([&] { cm_init_cmosymbl(deal.cmop); }), 0);
            // Disarmed before the deal is destroyed, so its clean-up runs with normal allocation.
            alloc.fail_at(0);
        }
        // Checked outside the inner block, when the deal's destructor has run and should have
        // released whatever was allocated before the failure.
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

} // namespace
