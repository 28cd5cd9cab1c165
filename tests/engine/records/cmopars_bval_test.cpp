// BOND VALUE INFORMATION: the five lines into the group's record, the
// values every reading resets, GROSS with a servicing fee, and ADDL_BVINFO
// before the basic record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/records/cmobval.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/load/cmorecords.h"
#include "sys/commutil_str.h"
#include "tests/support/reader_fixture.h"

namespace {

// Fixture for reading one BOND VALUE INFORMATION record after another into the same deal. read()
// runs cm_pars_bval under a trap, so an error comes back as a Raised value that the test can
// inspect, and what earlier readings stored in the deal stays there for the next one.
struct BvalDeal : readertest::Deal {
    // Group 0, which the deal's records hang on, as the deal's vectors make it.
    BvalDeal() { trapped([&] { cm_setup_group(cmop, 0); }); }
    // The header record, then cm_pars_bval from its end.
    readertest::Raised read(const std::string &lines, const char *name = nullptr)
    {
        const std::string text = "BOND VALUE INFORMATION\n" + lines;
        start_text(text);
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        // With the cursor at the end of the header record nothing is left on that line for the
        // parser, and the record goes to group 0. The last test stops the cursor earlier to leave
        // a group there.
        ps()->cmo_pars_cursorp += strlen(ps()->cmo_pars_cursorp);
        return trapped([&] { cm_pars_bval(cmop, name); });
    }
    BVINFO *basic() { return cm_get_group_bvip(cmop, 0, 0, 0); }
};

// Each line opens with its TRUE or FALSE switch. GROSS is paired with a fee of 0 because any other
// fee, such as the 0.25 tried below, is refused.
const char kFull[] = "TRUE DAILY 5.5 PLUS_FEE GT 1.25 ASIS GROSS 0 ASIS\n"
                     "TRUE FALSE\n"
                     "FALSE BASIS 2\n"
                     "TRUE EXPLICIT 3 PAY_DIFF PAY_TO POCKET 7.5\n"
                     "TRUE AMORT_FACT SEMIANNUAL 0.5\n";

TEST(BondValueInfo, FiveLinesIntoTheBasicRecord)
{
    BvalDeal d;
    const readertest::Raised r = d.read(kFull);
    ASSERT_FALSE(r.raised) << r.msg;
    const BVINFO *b = d.basic();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bvi_line1, 1);
    EXPECT_EQ(b->bvi_freq, 366); // DAILY
    EXPECT_EQ(b->bvi_rate, 5.5);
    EXPECT_EQ(b->bvi_plus_fee, 1);
    EXPECT_EQ(b->bvi_compare, 2); // GT
    EXPECT_EQ(b->bvi_compare_val, 1.25);
    // Negative values here are codes and not amounts: ASIS is stored as -1 and GROSS as -2.
    EXPECT_EQ(b->bvi_first_val, -1.0); // ASIS
    EXPECT_EQ(b->bvi_netrate, -2.0);   // GROSS
    EXPECT_EQ(b->bvi_servfee, 0.0);
    EXPECT_EQ(b->bvi_last_val, -1); // ASIS
    EXPECT_EQ(b->bvi_line2, 1);
    EXPECT_EQ(b->bvi_line2_second, 0);
    EXPECT_EQ(b->bvi_line3, 0);
    EXPECT_EQ(b->bvi_basis, 2.0);
    EXPECT_EQ(b->bvi_line4, 1);
    EXPECT_EQ(b->bvi_explicit, 3.0);
    EXPECT_EQ(b->bvi_line5, 1);
    EXPECT_EQ(b->bvi_amort_fact, 1);
    EXPECT_EQ(b->bvi_amort_freq, 2); // SEMIANNUAL: two payments a year
    EXPECT_EQ(b->bvi_amort_val, 0.5);
    // PAY_TO and POCKET are kept on the deal itself and not in the group's BVINFO.
    EXPECT_EQ(d.cmop->cmo_bval_pay_to, 1);
    EXPECT_EQ(d.cmop->cmo_bval_pocket, 7.5);
    EXPECT_EQ(d.cmop->cmo_bval_true[0], 1);
    EXPECT_EQ(d.cmop->cmo_bval_true[1], 1);
}

TEST(BondValueInfo, ALaterReadingResetsFiveValuesAndKeepsTheRest)
{
    BvalDeal d;
    ASSERT_FALSE(d.read(kFull).raised);
    const readertest::Raised r = d.read("FALSE\nFALSE\nFALSE\nFALSE\nFALSE\n");
    ASSERT_FALSE(r.raised) << r.msg;
    const BVINFO *b = d.basic();
    // Between the two readings the comparison goes from 2 to -1, the net rate from -2 to -1 and
    // the servicing fee from 0 to -1. The first and last values already held -1 from ASIS.
    EXPECT_EQ(b->bvi_compare, -1);
    EXPECT_EQ(b->bvi_first_val, -1.0);
    EXPECT_EQ(b->bvi_netrate, -1.0);
    EXPECT_EQ(b->bvi_servfee, -1.0);
    EXPECT_EQ(b->bvi_last_val, -1);
    EXPECT_EQ(b->bvi_rate, 5.5); // not given again: kept
    EXPECT_EQ(b->bvi_line1, 0);
}

TEST(BondValueInfo, RefusedRecords)
{
    {
        BvalDeal d;
        const readertest::Raised r = d.read("TRUE M 5 GT 1 2 GROSS 0.25 3\nFALSE\nFALSE\nFALSE\nFALSE\n");
        EXPECT_TRUE(r.raised);
        EXPECT_NE(r.msg.find("BVINFO: netrate override GROSS must use zero servfee"), std::string::npos) << r.msg;
    }
    {
        BvalDeal d;
        // This deal has read no basic record yet, so the reading with a name has nothing to add
        // to.
        const readertest::Raised r = d.read(kFull, "X");
        EXPECT_TRUE(r.raised);
        EXPECT_NE(r.msg.find("Bond Value Information must be defined before ADDL_BVINFO \"X\""), std::string::npos) << r.msg;
        // For group 0 the message carries no group suffix.
        EXPECT_EQ(r.msg.find("for group"), std::string::npos) << r.msg;
    }
    {
        BvalDeal d;
        const readertest::Raised r = d.read("TRUE\nFALSE\n");
        EXPECT_TRUE(r.raised);
        EXPECT_NE(r.msg.find("line 3 of 5 is missing"), std::string::npos) << r.msg;
    }
}

TEST(BondValueInfo, AddlBvinfoNamesGetTheirIndexInOrderOfFirstUse)
{
    BvalDeal d;
    ASSERT_FALSE(d.read(kFull).raised);
    // A takes index 1 and B index 2; the second A finds its name again and reuses 1, so index 3
    // stays empty and two names are kept. Index 0 is the basic record, which has to be read first.
    for (const char *name : {"A", "B", "A"}) ASSERT_FALSE(d.read(kFull, name).raised) << name;
    EXPECT_NE(cm_get_group_bvip(d.cmop, 0, 1, 0), nullptr);
    EXPECT_NE(cm_get_group_bvip(d.cmop, 0, 2, 0), nullptr);
    EXPECT_EQ(cm_get_group_bvip(d.cmop, 0, 3, 0), nullptr);
    ASSERT_NE(d.cmop->cmo_addl_bvinfo_names, nullptr);
    EXPECT_EQ(d.cmop->cmo_addl_bvinfo_names->strv_n, 2);
}

// A group named on the header line gets its own record; the group is made
// by its number as every group reference makes it.
TEST(BondValueInfo, AGroupOnTheHeaderLineGetsItsOwnRecord)
{
    BvalDeal d;
    d.start_text(std::string("BOND VALUE INFORMATION GROUP 1\n") + kFull);
    cm_rdrec_v3(d.cmop, 1, 3, nullptr);
    // The cursor stops right after the header words, so that GROUP 1 is still ahead of it when the
    // parser starts.
    d.ps()->cmo_pars_cursorp += strlen("BOND VALUE INFORMATION");
    const readertest::Raised r = d.trapped([&] { cm_pars_bval(d.cmop, nullptr); });
    ASSERT_FALSE(r.raised) << r.msg;
    EXPECT_NE(cm_get_group_bvip(d.cmop, 1, 0, 0), nullptr);
    // The fixture has set up group 0, so null here means that no record was made for it, not that
    // the group is absent.
    EXPECT_EQ(cm_get_group_bvip(d.cmop, 0, 0, 0), nullptr);
}

} // namespace
