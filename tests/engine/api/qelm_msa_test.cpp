// The zip-code and MSA code tables: loading (comments, duplicates, numbers
// beyond the code space, level-12 checks), the lookups of each mode, the
// value list of modes 2 and 3, the caller buffers of the public lookup and
// the region-id names. Fixtures: tests/data/reftables/msa/.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_msa.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/runtime/cmo.h"
#include "support/deal_record.h"

namespace {

// Tests build an MsaDeal, a handle over a one-record deal whose CDI directory is the fixture
// folder, and pass it to the internal or the public lookup. The tables are read by a lookup on
// demand, so a test that checks load messages starts collecting them first. Results come back as a
// return code, a number, caller buffers and a list on the handle, which values() turns into text
// for comparison. The region-name test needs no deal.
const std::string kDir = TEST_DATA_DIR "/reftables/msa/";

// The handle does not come from qelm_deal, so the constructor sets the magic number and the deal
// pointer by hand. The level argument is the error-checking level that decides whether load checks
// are reported.
struct MsaDeal {
    explicit MsaDeal(const std::string &dir = kDir, int level = 0) : deal("", level)
    {
        deal.cmop->cmo_cdi_dir = norvasys_cpymalloc(dir.c_str(), &deal.cmop->cmo_sys, nullptr);
        handle->qelm_cmop = deal.cmop;
        handle->qelm_magic = QELM_MAGIC;
    }
    QELM *h() { return handle.get(); }
    /* The handle's value list as "NAME=text" or "NAME#number". */
    std::vector<std::string> values()
    {
        // The list is walked in its own order, so comparing the result with an expected vector
        // checks order and count as well as content.
        std::vector<std::string> v;
        for (LOANDATA *ldp = handle->qelm_zip_ldp; ldp; ldp = ldp->ld_next) {
            double num = 0;
            char *text = nullptr;
            // A nonzero return means the value is a number and a zero return means it is text: a
            // rank of 2 becomes "CBSA_RANK#2", an area "AREA_TEST=Metro".
            const int found = qelm_get_loandata_val(h(), ldp, 0, &num, &text);
            v.push_back(std::string(ldp->ld_name) +
                        (found ? "#" + std::to_string((int)num) : "=" + std::string(text ? text : "(null)")));
        }
        return v;
    }
    // The handle keeps a plain pointer into this deal. Members are destroyed in reverse order, so
    // the deal declared first outlives the handle.
    testsupport::OneRecordDeal deal;
    std::unique_ptr<QELM> handle = std::make_unique<QELM>();
};

TEST(ZipToMsa, LookupsByMode)
{
    struct Row {
        const char *zip;
        int mode;
        int result;
        int number;
        std::vector<std::string> values;
    };
    // Expected values in list order: the zip, two MSA fields, four CBSA fields and two division
    // fields, nine in all.
    const std::vector<std::string> la = {"ZIP_CODE=90210",
                                         "MSA_NUM=4480",
                                         "MSA_DESC=Los Angeles-Long Beach, CA",
                                         "CBSA_NUM=31080",
                                         "CBSA_DESC=Los Angeles-Long Beach-Anaheim, CA",
                                         "CBSA_RANK#2",
                                         "AREA_TEST=Metro",
                                         "DIV_NUM=31084",
                                         "DIV_DESC=Los Angeles-Long Beach-Glendale, CA"};
    const std::vector<std::string> cbsa_only = {"ZIP_CODE=30301", "CBSA_NUM=31080",
                                                "CBSA_DESC=Los Angeles-Long Beach-Anaheim, CA", "CBSA_RANK#2",
                                                "AREA_TEST=Metro"};
    // In mode 3 the text is an area code, not a zip: "12345" finds nothing in mode 1 but names
    // Northtown in mode 3. A lookup that finds nothing still returns 0.
    const Row rows[] = {
        {"90210", 1, 0, 4480, {}},          /* the first row of a duplicate zip wins */
        {"90210-1234", 0, 0, 4480, {}},     /* ZIP+4: its first five digits */
        {"90210", -3, 0, 4480, {}},
        {"90210", 2, 0, 4480, la},
        {"90210-1234", 2, 0, 4480, la},
        {"90210", 4, 0, 0, {}},             /* no such mode */
        {"10001", 1, 0, 12345, {}},
        {"30301", 1, 0, 0, {}},             /* MSA 0: none */
        {"30301", 2, 0, 0, cbsa_only},
        {"60601", 2, 0, 0, {"ZIP_CODE=60601"}}, /* a bad MSA number: none, the rest unread */
        {"100000", 1, 0, 0, {}},            /* beyond the code space */
        {"0", 2, 0, 0, {}},
        {"", 2, 0, 0, {}},
        {"12345", 1, 0, 0, {}},             /* no such zip */
        {"31080", 3, 0, 0, {"CBSA_DESC=Los Angeles-Long Beach-Anaheim, CA", "CBSA_RANK#2", "AREA_TEST=Metro"}},
        {"31084", 3, 0, 0, {"CBSA_DESC=Los Angeles-Long Beach-Glendale, CA"}},
        {"12345", 3, 0, 0, {"CBSA_DESC=Northtown, NE", "CBSA_RANK#41", "AREA_TEST=Micro"}},
        {"99999", 3, 0, 0, {}},
    };
    // One deal serves all rows, so row order matters: the mode 4 row follows a mode 2 row that
    // left nine values, and its empty list shows that they were dropped.
    MsaDeal d;
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.zip) + " mode " + std::to_string(r.mode));
        // Starting from -7 tells a 0 written by the lookup from a number left untouched.
        int number = -7;
        EXPECT_EQ(cm_conv_zipcode_to_msa(d.h(), r.zip, r.mode, &number), r.result);
        EXPECT_EQ(number, r.number);
        EXPECT_EQ(d.values(), r.values);
    }
    // Without a handle the call returns 1, yet it still sets the number to 0.
    int number = -7;
    EXPECT_EQ(cm_conv_zipcode_to_msa(nullptr, "90210", 1, &number), 1);
    EXPECT_EQ(number, 0);
}

TEST(ZipToMsa, OverlongTextIsNoLookup)
{
    MsaDeal d;
    int number = -7;
    const std::string thirty(30, '1');
    EXPECT_EQ(cm_conv_zipcode_to_msa(d.h(), thirty.c_str(), 1, &number), 0);
    EXPECT_EQ(number, 0);
    // This check has to precede the next lookup, which succeeds and therefore needs the tables
    // read.
    EXPECT_EQ(d.deal.cmop->cmo_cmoenvp->cmoenv_zip_loaded, 0); /* nothing was looked up */
    // 24 blanks and 5 digits make 29 characters, one fewer than the text refused above.
    EXPECT_EQ(cm_conv_zipcode_to_msa(d.h(), (std::string(24, ' ') + "90210").c_str(), 1, &number), 0);
    EXPECT_EQ(number, 4480); /* 29 characters are read */
}

TEST(ZipToMsa, PublicLookupFillsBuffersOfThePublishedSizes)
{
    struct Row {
        const char *zip;
        int mode;
        const char *desc; /* nullptr: none */
        const char *num;
        const char *region;
    };
    // The last row fills its buffers furthest: 15 digits take 16 bytes with the terminator, and
    // the 31-character region id takes 32.
    const Row rows[] = {
        {"90210-1234", 1, "Los Angeles-Long Beach, CA", "4480", "W_SPA"},
        {"10001", 1, nullptr, "12345", ""}, /* an entry without a region id */
        {"30301", 2, nullptr, "", ""},
        {"31080", 3, nullptr, "", ""},     /* mode 3 names no MSA number */
        {"77777", 1, "Long texts", "000000000000007", "REGION_ID_OF_MORE_THAN_32_CHARA"},
    };
    MsaDeal d;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.zip);
        // Four spare bytes behind each published size, prefilled with 'x', reveal a write that
        // runs too far.
        char num[QELM_MSA_NUM_BUFSIZE + 4];
        char region[QELM_REGION_ID_BUFSIZE + 4];
        memset(num, 'x', sizeof num);
        memset(region, 'x', sizeof region);
        const char *desc = qelm_zipcode_to_msa(r.zip, num, region, r.mode, d.h());
        // EXPECT_STREQ treats a null pointer as equal only to another null, so a row with nullptr
        // rejects an empty description.
        EXPECT_STREQ(desc, r.desc);
        EXPECT_STREQ(num, r.num);
        EXPECT_STREQ(region, r.region);
        /* nothing is written past the published sizes */
        for (int i = QELM_MSA_NUM_BUFSIZE; i < (int)sizeof num; i++) EXPECT_EQ(num[i], 'x');
        for (int i = QELM_REGION_ID_BUFSIZE; i < (int)sizeof region; i++) EXPECT_EQ(region[i], 'x');
    }
    // Both buffers are optional; the description is returned without them.
    EXPECT_STREQ(qelm_zipcode_to_msa("90210", nullptr, nullptr, 1, d.h()), "Los Angeles-Long Beach, CA");
    EXPECT_EQ(qelm_zipcode_to_msa("90210", nullptr, nullptr, 1, nullptr), nullptr);
}

TEST(ZipToMsa, LoadChecksAreLevelTwelve)
{
    {
        MsaDeal d(kDir, 12);
        // Collecting starts before the lookup because the checks report while the tables load.
        d.deal.collect();
        int number = 0;
        EXPECT_EQ(cm_conv_zipcode_to_msa(d.h(), "90210", 2, &number), 0);
        // The closing quote is part of the path text, since each expected message opens the quote
        // just before it.
        const std::string zip = kDir + "ZIPCODE.IDL\"";
        const std::string msa = kDir + "MSACODE.IDL\"";
        const std::vector<std::string> want = {
            "Duplicate zipcode value \"90210\" in file \"" + zip, "Invalid zipcode value \"100000\" in file \"" + zip,
            "Invalid MSA value \"ABC\" in file \"" + zip,         "Duplicate MSA value \"31080\" in file \"" + msa,
            "Invalid MSA value \"100000\" in file \"" + msa,
        };
        // The comparison is ordered: complaints about the zip file come before those about the MSA
        // file.
        EXPECT_EQ(d.deal.messages, want);
        EXPECT_EQ(number, 4480); /* the bad records were passed over */
    }
    // One level lower, the same faulty records give no message, and the nine values for 90210 are
    // still found.
    MsaDeal quiet(kDir, 11);
    quiet.deal.collect();
    int number = 0;
    EXPECT_EQ(cm_conv_zipcode_to_msa(quiet.h(), "90210", 2, &number), 0);
    EXPECT_TRUE(quiet.deal.messages.empty());
    EXPECT_EQ(quiet.values().size(), 9u);
}

TEST(ZipToMsa, MissingTableStaysUnloadedAndIsTriedAgain)
{
    MsaDeal d(kDir + "absent/", 12);
    d.deal.collect();
    int number = 0;
    EXPECT_EQ(cm_conv_zipcode_to_msa(d.h(), "90210", 1, &number), 1);
    EXPECT_EQ(qelm_zipcode_to_msa("90210", nullptr, nullptr, 1, d.h()), nullptr);
    // The count is taken after both calls, so the second call must also have tried the load
    // instead of remembering the failure.
    ASSERT_EQ(d.deal.messages.size(), 2u);
    EXPECT_EQ(d.deal.messages[0], "Missing or bad file: \"" + kDir + "absent/ZIPCODE.IDL\"");
    // Level 11 silences only the message; the lookup still returns 1.
    MsaDeal silent(kDir + "absent/", 11);
    silent.deal.collect();
    EXPECT_EQ(cm_conv_zipcode_to_msa(silent.h(), "90210", 1, &number), 1);
    EXPECT_TRUE(silent.deal.messages.empty());
}

TEST(RegionId, LongNames)
{
    EXPECT_STREQ(qelm_format_region_id("W_SPA"), "West / Pacific South");
    EXPECT_STREQ(qelm_format_region_id("NE_NEW"), "Northeast / New England");
    // The variable gives both sides of the check the same address, which two equal literals need
    // not have.
    const char *lower = "w_spa";
    // This compares pointers, not text: an unknown id, here one in lower case, comes back as the
    // caller's own string, so the result lives only as long as the argument.
    EXPECT_EQ(qelm_format_region_id(lower), lower);
}

} // namespace
