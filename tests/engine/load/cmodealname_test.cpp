// Deal file names: the deal string becomes a deal name and a base-file name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/load/cmoload.h"
#include "sys/commutil_mem.h"
#include "support/deal_record.h"

namespace {

// Feeds deal strings to cm_formulate_deal_name and checks the base-file name it returns, the deal
// name it leaves in the deal and the fields it sets on the way. The tests that need a deal go
// through formulate, which installs the text as the deal's name, runs the call under the deal's
// error trap and gathers the outcome in Named. A fresh deal keeps fields set by one string from
// reaching the next; where a test reuses a deal, it resets the fields that matter first.
struct Named {
    int rc = 0;
    std::string file, name, msg;
};

// Can be called repeatedly on one deal: each call replaces the name the previous one left, while
// the deal's other fields keep their values.
Named formulate(testsupport::OneRecordDeal &deal, const std::string &text)
{
    CMO *cmop = deal.cmop;
    // The free call takes the byte count, so the terminating zero is included; the null test also
    // guards strlen.
    if (cmop->cmo_dealname) norvasys_free(cmop->cmo_dealname, (int64_t)strlen(cmop->cmo_dealname) + 1, &cmop->cmo_sys, nullptr);
    cmop->cmo_dealname = norvasys_cpymalloc(text.c_str(), &cmop->cmo_sys, nullptr);
    Named out;
    // When the call raises an error, the assignment is never reached, so file stays empty and rc
    // is nonzero.
    out.rc = deal.trapped([&] { out.file = cm_formulate_deal_name(cmop, 0); });
    if (out.rc) out.msg = deal.msg();
    // Read only after the call, because the name is rewritten in place: "FN 12345" comes back as
    // "FNM#012345".
    if (cmop->cmo_dealname) out.name = cmop->cmo_dealname;
    return out;
}

// A pool_type of 0 marks rows whose name doubles as its own base file.
struct NameCase {
    const char *text, *name, *file;
    int pool_type;
};

TEST(DealName, DealStringsGiveNamesAndBaseFiles)
{
    // Expected names from the naming rules by hand: pool numbers are 6
    // characters, padded with "0" on the left or cut; REMIC formats as listed.
    const NameCase cases[] = {
        {"FN 12345", "FNM#012345", "M#MASTER", 3},
        {"FN 1234567", "FNM#123456", "M#MASTER", 3},
        {"FH G12345", "FHL#G12345", "G#MASTER", 2},
        {"FH 12345", "FHL#012345", "G#NASTER", 2},
        {"FHL#A12345", "FHL#A12345", "G#MASTER", 2},
        {"GN ", "GNM#000000", "P#MASTER", 4},
        {"g2 - 77", "GN2#000077", "P#NASTER", 5},
        {"  fne#123456", "FNE#123456", "M#MASTER", 12},
        {"BDC#12345678", "BDC#12345678", "B#MASTER", 6},
        {"FNR 1992-12", "FNM92012", "FNM92012", 0},
        {"FNR 92 G12", "FNM92G12", "FNM92G12", 0},
        {"FNS 123", "FNMS0123", "FNMS0123", 0},
        {"FNW 93-45", "FNW93045", "FNW93045", 0},
        {"FHR 1234", "FHL1234", "FHL1234", 0},
        {"FHR 123", "FHL123", "FHL123", 0},
        {"FHS 45", "FHLS45", "FHLS45", 0},
        {"FHS 123", "FHLS123", "FHLS123", 0},
        {"FHG 17", "FHLG017", "FHLG017", 0},
        {"FHRR ABC", "FHLABC", "FHLABC", 0},
        {"GNR 95-7", "GNM95007", "GNM95007", 0},
        {"GNS 12", "GNMS0012", "GNMS0012", 0},
        {"%FN 1", "%FNM#000001", "M#MASTER", 3},
        {"test1", "TEST1", "TEST1", 0},
    };
    for (const NameCase &c : cases) {
        testsupport::OneRecordDeal deal("X");
        const Named r = formulate(deal, c.text);
        EXPECT_EQ(r.rc, 0) << c.text << ": " << r.msg;
        EXPECT_EQ(r.name, c.name) << c.text;
        EXPECT_EQ(r.file, c.file) << c.text;
        EXPECT_EQ(deal.cmop->cmo_pool_deal_type, c.pool_type) << c.text;
        // The requested text must survive unchanged, leading blanks included, although the deal
        // name is normalized.
        EXPECT_STREQ(deal.cmop->cmo_requested_text, c.text);
        // Leaves out the series and plain names (0) and the BDC# bond (6), which do not share
        // category 3.
        if (c.pool_type >= 2 && c.pool_type != 6) {
            EXPECT_EQ(deal.cmop->cmo_category, 3) << c.text;
        }
    }
}

// Unlike "FH 12345", a number after "G#" is not padded: the name stays "G#12345".
TEST(DealName, MasterFilesAndPoolsOfAMasterSeries)
{
    testsupport::OneRecordDeal deal("X");
    Named r = formulate(deal, "G#MASTER");
    EXPECT_EQ(r.file, "G#MASTER");
    EXPECT_EQ(deal.cmop->cmo_master_deal, 1);
    EXPECT_EQ(deal.cmop->cmo_master_pool, 0);

    testsupport::OneRecordDeal pool("X");
    r = formulate(pool, "G#12345");
    EXPECT_EQ(r.file, "G#NASTER");
    EXPECT_EQ(r.name, "G#12345");
    EXPECT_EQ(pool.cmop->cmo_master_pool, 1);

    testsupport::OneRecordDeal gnma2("X");
    // For "P#" the default agency, set beforehand, decides the outcome: 7 leads to P#NASTER, 3 is
    // refused.
    gnma2.cmop->cmo_default_pool_agency = 7;
    EXPECT_EQ(formulate(gnma2, "P#12345").file, "P#NASTER");
    gnma2.cmop->cmo_default_pool_agency = 3;
    r = formulate(gnma2, "P#12345");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.msg.find("Dealtype should be either GNMA or GNMA2: P#12345"), std::string::npos) << r.msg;
}

// A short number after "FN " is padded, but the same five digits written as "FNM#12345" are an
// error.
TEST(DealName, NumberLengthsAreChecked)
{
    const struct {
        const char *text, *msg;
    } bad[] = {
        {"FNM#12345", "Pool number must be 6 char long FNM#12345"},
        {"BDC#1234567", "Bond cusip must be 8 or 9 char long BDC#1234567"},
        {"PHM#1234567", "PHM loan number must be 8 char long PHM#1234567"},
        {"RFC#12345678", "RFC loan number must be 7 char long RFC#12345678"},
    };
    for (const auto &b : bad) {
        testsupport::OneRecordDeal deal("X");
        const Named r = formulate(deal, b.text);
        EXPECT_NE(r.rc, 0) << b.text;
        // Searches for a substring, so other text around the message does not matter.
        EXPECT_NE(r.msg.find(b.msg), std::string::npos) << r.msg;
    }
    testsupport::OneRecordDeal bond("X");
    // Nine characters are the other accepted length; the eight-character form passes in the table
    // of DealStringsGiveNamesAndBaseFiles.
    EXPECT_EQ(formulate(bond, "BDC#123456789").rc, 0);
    EXPECT_EQ(bond.cmop->cmo_category, 5);
    EXPECT_EQ(bond.cmop->cmo_single_instrument, 1);
}

TEST(DealName, OrdinaryNamesAreCutTo100Characters)
{
    testsupport::OneRecordDeal deal("X");
    const Named r = formulate(deal, std::string(150, 'A'));
    EXPECT_EQ(r.name, std::string(100, 'A'));
    EXPECT_EQ(r.file, r.name);
}

TEST(DealName, GenericInstruments)
{
    testsupport::OneRecordDeal deal("X");
    deal.cmop->cmo_deal_mode = 2;
    deal.cmop->cmo_requested_settle_date = 20200115;
    Named r = formulate(deal, "USER#BOND1 (F 30 5.0)");
    EXPECT_EQ(r.rc, 0) << r.msg;
    EXPECT_EQ(r.name, "USER#BOND1");
    EXPECT_EQ(r.file, "MBS_USER");
    EXPECT_STREQ(deal.cmop->cmo_generic_input, "F 30 5.0");
    // A successful call changes the mode from 2 to 1, so later steps that need 2 must set it
    // again.
    EXPECT_EQ(deal.cmop->cmo_deal_mode, 1);
    // Without ASOF_DATE the year and month come from the settlement date: 20200115 gives 2001.
    EXPECT_EQ(deal.cmop->cmo_user_asof_yymm, 2001);

    r = formulate(deal, "USER#BOND1 (ABC) ASOF_DATE 20210305");
    EXPECT_EQ(r.name, "USER#BOND1");
    // "%s %s %s" of "U AGENCY USER ID ", the name and the description.
    EXPECT_STREQ(deal.cmop->cmo_generic_input, "U AGENCY USER ID  BOND1 ABC");
    // ASOF_DATE in the text wins over the settlement date, which is still 20200115: 20210305 gives
    // 2103.
    EXPECT_EQ(deal.cmop->cmo_user_asof_yymm, 2103);

    const struct {
        const char *text, *msg;
    } bad[] = {
        {"USER#BOND1 ABC", "descriptions must begin with (\n USER#BOND1 ABC\n"},
        {"USER#BOND1 (ABC", "descriptions must end with )"},
        {"USER# (ABC)", "must have a name after USER#"},
    };
    for (const auto &b : bad) {
        deal.cmop->cmo_deal_mode = 2;
        r = formulate(deal, b.text);
        EXPECT_NE(r.rc, 0) << b.text;
        EXPECT_NE(r.msg.find(b.msg), std::string::npos) << r.msg;
    }
    // The text and settlement date are valid here, leaving the mode as the only cause of the
    // error.
    deal.cmop->cmo_deal_mode = 0;
    r = formulate(deal, "USER#BOND1 (ABC)");
    EXPECT_NE(r.msg.find("cannot be opened in pricing mode"), std::string::npos) << r.msg;
    deal.cmop->cmo_deal_mode = 2;
    // Mode 2 is restored along with clearing the date, otherwise the pricing-mode error could hide
    // this one.
    deal.cmop->cmo_requested_settle_date = 0;
    r = formulate(deal, "USER#BOND1 (ABC)");
    EXPECT_NE(r.msg.find("USER# instruments must have the valid settlement date"), std::string::npos) << r.msg;
}

// The series is the return value and the year comes back through the pointer, reduced to two
// digits. Without a "-", "1234" serves as both: series 1234, year 34.
TEST(DealName, YearAndSeriesOfASeriesText)
{
    int y = 0, s = 0;
    EXPECT_EQ(cm_formulate_deal_name_year_series("1992-12", 1, &y, &s), 12);
    EXPECT_EQ(y, 92);
    EXPECT_EQ(cm_formulate_deal_name_year_series("1234", 0, &y, &s), 1234);
    EXPECT_EQ(y, 34);
    EXPECT_EQ(cm_formulate_deal_name_year_series("  93", 1, &y, &s), 0); // no blank after the word
    EXPECT_EQ(y, 93);
    // y still holds 93 from the call before, so the 0 expected next shows that the year is
    // overwritten.
    EXPECT_EQ(cm_formulate_deal_name_year_series("-7-3", 0, &y, &s), 7); // nothing before the first "-": year 0
    EXPECT_EQ(y, 0);
}

} // namespace
