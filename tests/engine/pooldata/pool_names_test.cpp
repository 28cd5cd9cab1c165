// File names of the pool-data reads: the data file per source, agency,
// month and access mode, the alternatives, the override and TFAC files,
// the bad-agency messages and the cut of a path to its directory.
#include <gtest/gtest.h>

#include <string>

#include "engine/pooldata/pool_conn.h"

namespace {

// Holds one connection for the length of a test. The destructor releases it, so that also happens
// when a failed ASSERT returns early from the test body. A copy would hold the same pointer and
// release it a second time.
struct Conn {
    MPL *m = pool_init_conn(nullptr);
    ~Conn() { pool_fini_conn(&m); }
};

// Rows fill this struct by position, so a new member needs its value at the same place in each
// row. Both name and msg are compared: a row that expects a name also demands an empty message.
struct NameCase {
    int source, agency;
    // Written yyyymmdd. 20011231 / 100 is 200112, mod 10000 leaves 112, and four digits give the
    // 0112 of FNMA0112.DAT.
    long asof;
    const char *poolid, *deal;
    // For source 3 and agency 11, 'D' names the file after the deal (DEAL1.DAT) while 'A' keeps
    // the monthly name (RFC0304.DAT). Source 4 puts the letter into the name, as in GNMAB.DA4;
    // source 31 does not.
    char tape;
    // For source 3 and agency 1, arm 2 selects FNMA.AR2 and geo 2 selects FNMA.GEO, but agency 9
    // keeps its monthly name with arm 2. A prev of 1 turns X1.DAT into X1.DAT.prev.
    int arm, geo, prev;
    const char *name;   // expected file name, nullptr for none
    const char *alt1;   // expected second alternative, nullptr for none
    const char *msg;    // expected message when no name
};

// Some neighbouring rows differ in a single input to show what decides the name: pool ids ABCD and
// ABCDE, of four and five characters, give FHLREF0304.DAT and FHLMC.TXT.
const NameCase name_cases[] = {
    // YYMM is (as-of / 100) mod 10000 in four digits.
    {5, 1, 20011231, "123456", nullptr, 0, 0, 0, 0, "FNMA0112.DAT", nullptr, ""},
    {5, 0, 19990105, "123456", nullptr, 0, 0, 0, 0, "GNMA9901.DAT", nullptr, ""},
    {5, 7, 20030415, "123456", nullptr, 0, 0, 0, 0, "GNM20304.DAT", nullptr, ""},
    {5, 83, 20030415, "1", nullptr, 0, 0, 0, 0, "WF0304.DAT", nullptr, ""},
    {5, 11, 20030415, "1", nullptr, 0, 0, 0, 0, nullptr, nullptr, "ERROR: bad WL agency type\n"},
    {3, 2, 20030415, "ABCD", nullptr, 0, 0, 0, 0, "FHLREF0304.DAT", nullptr, ""},
    {3, 2, 20030415, "ABCDE", nullptr, 0, 0, 0, 0, "FHLMC.TXT", nullptr, ""},
    {3, 1, 20030415, "123456", nullptr, 0, 2, 0, 0, "FNMA.AR2", "FNMA.ARM", ""},
    {3, 1, 20030415, "123456", nullptr, 0, 0, 2, 0, "FNMA.GEO", nullptr, ""},
    {3, 1, 20030415, "123456", "D#12", 0, 0, 0, 0, "fnmadus.txt", nullptr, ""},
    {9, 7, 20030415, "123456", nullptr, 0, 2, 0, 0, "GNMA2.AR2", "GNMA2.ARM", ""},
    {3, 95, 20030415, "123456", nullptr, 0, 0, 0, 0, "FHEY.TXT", nullptr, ""},
    {3, 9, 20030415, "1", nullptr, 0, 2, 0, 0, "BDC0304.DAT", nullptr, ""},
    {3, 11, 20030415, "1", "DEAL1", 'D', 0, 0, 0, "DEAL1.DAT", nullptr, ""},
    {3, 11, 20030415, "1", "DEAL1", 'A', 0, 0, 0, "RFC0304.DAT", nullptr, ""},
    {3, 217, 20030415, "1", "X1", 0, 0, 0, 1, "X1.DAT.prev", nullptr, ""},
    {3, 217, 20030415, "1", "X1", 0, 0, 0, 0, "X1.DAT", nullptr, ""},
    {3, 12, 20030415, "1", nullptr, 0, 0, 0, 0, nullptr, nullptr,
     "ERROR: agency type RYL not supported in KVRAGN\n"},
    {3, 150, 20030415, "1", nullptr, 0, 0, 0, 0, nullptr, nullptr, "ERROR: bad agency type in KVRAGN\n"},
    {4, 0, 20030415, "1", nullptr, 'B', 0, 0, 0, "GNMAB.DA4", "GNMAB.DAT", ""},
    {4, 7, 20030415, "1", nullptr, 'A', 0, 0, 0, "GNMA2A.DA4", "GNMA2A.DAT", ""},
    {31, 0, 20030415, "1", nullptr, 'B', 0, 0, 0, "GNMA.DA4", "GNMA.DAT", ""},
    {4, 1, 19940101, "1", nullptr, 0, 0, 0, 0, "FNMA.DA4", "FNMA.DAT", ""},
    {4, 3, 19940101, "1", nullptr, 0, 0, 0, 0, nullptr, nullptr, "ERROR: agency type UST not supported in TELHIST\n"},
    {6, 0, 20030415, "1", "DL", 0, 0, 0, 0, "DL.LDH", nullptr, ""},
    {7, 0, 20030415, "1", "DL", 0, 0, 0, 0, "DL.LHF", nullptr, ""},
    {8, 0, 20030415, "1", "DL", 0, 0, 0, 0, "DL.PPF", nullptr, ""},
    {37, 0, 20030415, "1", "DL", 0, 0, 0, 0, "DL.col", nullptr, ""},
    {32, 7, 20030415, "1", nullptr, 0, 0, 0, 0, "GNMA2.HDR", nullptr, ""},
    {32, 94, 20030415, "1", nullptr, 0, 0, 0, 0, "FNEY.HDR", nullptr, ""},
    {36, 1, 20030415, "1", nullptr, 0, 0, 0, 0, "FNMA.HSP", nullptr, ""},
    {38, 2, 20030415, "1", nullptr, 0, 0, 0, 0, "FHLMC.HD3", nullptr, ""},
    {40, 1, 20030415, "1", nullptr, 0, 0, 0, 0, "FNMA.BO", nullptr, ""},
    {46, 0, 20030415, "1", nullptr, 0, 0, 0, 0, "GNMA.WWW", nullptr, ""},
    {44, 11, 20030415, "1", nullptr, 0, 0, 0, 0, nullptr, nullptr, "ERROR: agency type RFC not supported in TELHIST\n"},
    {34, 2, 20030415, "1", nullptr, 0, 0, 0, 0, "MBSCUSIP.INF", nullptr, ""},
    {34, 9, 20030415, "1", nullptr, 0, 0, 0, 0, "BDCCUSIP.INF", nullptr, ""},
    {34, 1, 20030415, "1", nullptr, 0, 0, 0, 0, "CMOCUSIP.INF", nullptr, ""},
    {34, 0, 20030415, "1", nullptr, 0, 0, 0, 0, nullptr, nullptr, ""},
    {35, 1, 20030415, "1", nullptr, 0, 0, 0, 0, nullptr, nullptr, "ERROR: bad source type\n"},
    {47, 1, 20030415, "1", nullptr, 0, 0, 0, 0, nullptr, nullptr, "ERROR: bad source type\n"},
    {2, 1, 20030415, "1", nullptr, 0, 0, 0, 0, nullptr, nullptr, "ERROR: bad source type\n"},
    {10, 1, 20030415, "1", nullptr, 0, 0, 0, 0, nullptr, nullptr, "ERROR: bad source type\n"},
    {30, 1, 20030415, "1", nullptr, 0, 0, 0, 0, nullptr, nullptr, "ERROR: bad source type\n"},
    // Deal names reach file names: only plain names that fit are taken.
    {6, 0, 20030415, "1", "../etc/passwd", 0, 0, 0, 0, nullptr, nullptr,
     "ERROR: deal name is not a plain file name\n"},
    {8, 0, 20030415, "1", "/abs", 0, 0, 0, 0, nullptr, nullptr, "ERROR: deal name is not a plain file name\n"},
    {3, 217, 20030415, "1", "a\\b", 0, 0, 0, 0, nullptr, nullptr, "ERROR: deal name is not a plain file name\n"},
    {7, 0, 20030415, "1", "", 0, 0, 0, 0, nullptr, nullptr, "ERROR: deal name is not a plain file name\n"},
};

TEST(PoolNames, DataFileBySourceAgencyAndMonth)
{
    Conn c;
    // One connection serves all rows, so the loop sets each input of the table again; a value left
    // from the row before could otherwise choose the name.
    for (const NameCase &k : name_cases) {
        SCOPED_TRACE(std::to_string(k.source) + "/" + std::to_string(k.agency));
        MPL *m = c.m;
        // Rows that succeed expect an empty message, so the error text of an earlier row has to go
        // first.
        m->mpl_msg[0] = '\0';
        m->mpl_source = k.source;
        m->mpl_agency = k.agency;
        m->mpl_asof_date = k.asof;
        m->mpl_poolid = k.poolid;
        m->mpl_dealname = k.deal;
        m->mpl_tape = k.tape;
        m->mpl_arm_access = k.arm;
        m->mpl_geo_access = k.geo;
        m->mpl_prev_suffix = k.prev;
        // No row expects 7, so the check of the count fails unless the call itself writes it, on
        // failing rows too.
        m->mpl_alt_count = 7;
        const char *fn = pool_get_file_fn(m);
        if (k.name) {
            ASSERT_NE(fn, nullptr) << m->mpl_msg;
            EXPECT_STREQ(fn, k.name);
        } else {
            // The name is streamed only when the expectation fails, and then fn is not null.
            EXPECT_EQ(fn, nullptr) << fn;
        }
        EXPECT_STREQ(m->mpl_msg, k.msg);
        // With alternatives, entry 0 repeats the returned name and entry 1 is the next one, for
        // example FNMA.AR2 then FNMA.ARM. Without them the list is null and the count 1, even when
        // no name was made.
        if (k.alt1) {
            ASSERT_NE(m->mpl_alt_names, nullptr);
            EXPECT_EQ(m->mpl_alt_count, 2);
            EXPECT_STREQ(m->mpl_alt_names[0], k.name);
            EXPECT_STREQ(m->mpl_alt_names[1], k.alt1);
        } else {
            EXPECT_EQ(m->mpl_alt_names, nullptr);
            EXPECT_EQ(m->mpl_alt_count, 1);
        }
    }
}

TEST(PoolNames, NameThatDoesNotFitIsRefused)
{
    // 95 characters and ".LDH" make 99 bytes: the last that fit the 100-byte
    // buffer with its terminator; one more would be cut into another name.
    Conn c;
    c.m->mpl_source = 6;
    // The connection is given pointers into these two strings, so they must outlive the calls
    // below. The longer one needs 96 + 4 = 100 bytes and leaves no room for the terminator.
    const std::string fits(95, 'd'), over(96, 'd');
    c.m->mpl_dealname = fits.c_str();
    const char *fn = pool_get_file_fn(c.m);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(std::string(fn), fits + ".LDH");
    // The same connection has just returned a good name; the refusal must give null and not that
    // earlier result.
    c.m->mpl_dealname = over.c_str();
    EXPECT_EQ(pool_get_file_fn(c.m), nullptr);
    EXPECT_STREQ(c.m->mpl_msg, "ERROR: data file name too long\n");
}

TEST(PoolNames, MessagesReplaceTheBuffer)
{
    Conn c;
    // Puts a text in the buffer first. The exact comparison below would fail if the error were
    // appended to it.
    pool_mpl_msg(c.m, "NOTE: earlier\n");
    c.m->mpl_source = 35;
    EXPECT_EQ(pool_get_file_fn(c.m), nullptr);
    EXPECT_STREQ(c.m->mpl_msg, "ERROR: bad source type\n");
    EXPECT_EQ(c.m->mpl_err, 1);
}

TEST(PoolNames, TfacFiles)
{
    char buf[100];
    // The month is passed as a YYMM number, so leading zeros are lost and must be put back: 304
    // becomes 0304 and 112 becomes 0112.
    EXPECT_EQ(pool_get_tfac_fn(buf, sizeof buf, 10, 304), 0);
    EXPECT_STREQ(buf, "WLTF0304.TXT");
    EXPECT_EQ(pool_get_tfac_fn(buf, sizeof buf, 17, 112), 0);
    EXPECT_STREQ(buf, "CWF0112.TXT");
    EXPECT_EQ(pool_get_tfac_fn(buf, sizeof buf, 215, 9912), 0);
    EXPECT_STREQ(buf, "CSSA9912.TXT");
    // An agency without such a file gives 1. The buffer still holds the previous name here, so
    // only the result is checked.
    EXPECT_EQ(pool_get_tfac_fn(buf, sizeof buf, 27, 304), 1);

    Conn c;
    c.m->mpl_source = 33;
    c.m->mpl_agency = 24;
    // Source 33 takes its YYMM from mpl_asof_mon, not from the as-of date: 211 gives PNC0211.TXT.
    c.m->mpl_asof_mon = 211;
    const char *fn = pool_get_file_fn(c.m);
    ASSERT_NE(fn, nullptr);
    EXPECT_STREQ(fn, "PNC0211.TXT");
    c.m->mpl_agency = 27;
    EXPECT_EQ(pool_get_file_fn(c.m), nullptr);
    EXPECT_STREQ(c.m->mpl_msg, "ERROR: agency type GTMH not supported in TFAC\n");
}

TEST(PoolNames, OverrideFiles)
{
    struct Row {
        int source;
        char tape;
        int index;
        const char *name; // nullptr: none
    };
    // For source 3, tape 'D' switches indexes 0 and 1 from the agency's files to the deal's, while
    // 2 and 5 stay with the agency. Source 6 puts the month of index 1 into a directory, ov/0304,
    // where source 5 puts it into the file name.
    const Row rows[] = {
        {3, 0, 0, "ov/FNMA.OVR"},        {5, 0, 1, "ov/FNMA0304.OVR"},   {9, 0, 2, "ov/FNMAMEGA.OVR"},
        {3, 0, 3, nullptr},              {3, 0, 4, nullptr},             {3, 0, 5, "ov/FNMADSCR.OVR"},
        {3, 'D', 0, "ov/DL.OVR"},        {3, 'D', 1, "ov/DL.OVR"},       {3, 'D', 2, "ov/FNMAMEGA.OVR"},
        {3, 'D', 5, "ov/FNMADSCR.OVR"},  {3, 'D', 3, nullptr},           {6, 0, 0, "ov/DL.OVR"},
        {6, 0, 1, "ov/0304/DL.OVR"},     {6, 0, 2, nullptr},             {6, 0, 5, nullptr},
        {8, 0, 0, "ov/DL.OVR"},          {8, 0, 1, "ov/DL.OVR"},         {8, 0, 2, nullptr},
        {8, 0, 3, "ov/DL.PPX"},          {8, 0, 4, "ov/DL.PPX"},         {8, 0, 5, nullptr},
        {4, 0, 0, nullptr},              {3, 0, 6, nullptr},
    };
    Conn c;
    c.m->mpl_agency = 1;
    c.m->mpl_asof_date = 20030415;
    c.m->mpl_dealname = "DL";
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.source) + " " + std::to_string(r.index));
        c.m->mpl_source = r.source;
        c.m->mpl_tape = r.tape;
        // The preset text matches no expected name, so a call that returns 0 without writing the
        // buffer is caught.
        char buf[100] = "x";
        const int rc = pool_get_ovr_fn(c.m, r.index, "ov", buf, sizeof buf);
        if (r.name) {
            EXPECT_EQ(rc, 0);
            EXPECT_STREQ(buf, r.name);
        } else {
            EXPECT_EQ(rc, 1);
        }
    }
    // ov/FNMA.OVR has 11 characters and needs 12 bytes, so 8 must give a refusal and not a
    // shortened name.
    char small[8];
    c.m->mpl_source = 3;
    c.m->mpl_tape = 0;
    EXPECT_EQ(pool_get_ovr_fn(c.m, 0, "ov", small, sizeof small), 1);
    c.m->mpl_source = 6;
    // The buffer is large enough this time, so the refusal comes from the deal name, which would
    // lead out of the directory.
    c.m->mpl_dealname = "../x";
    char buf[100];
    EXPECT_EQ(pool_get_ovr_fn(c.m, 0, "ov", buf, sizeof buf), 1);
}

TEST(PoolNames, TruncToPath)
{
    struct Row {
        const char *in, *out;
        // After a slash cut this is the slash's own place, 3 in a/b/c.dat. After a drive cut it is
        // the place behind the colon, 2 in C:file, because the colon stays.
        int cut; // offset of the returned position, -1 none
    };
    const Row rows[] = {{"a/b/c.dat", "a/b", 3}, {"C:file", "C:", 2}, {"file.dat", "", -1}, {"/x", "", 0},
                        {"d:/a/b", "d:/a", 4}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in);
        // The function cuts the text in place, so it gets a writable copy; writing to the literal
        // of the row would be undefined.
        std::string s = r.in;
        char *p = pool_trunc_to_path(s.data());
        // The comparison stops at the terminator the cut wrote, while the size of s stays as it
        // was. For file.dat the text is emptied although the result is null.
        EXPECT_STREQ(s.c_str(), r.out);
        if (r.cut < 0)
            EXPECT_EQ(p, nullptr);
        else
            EXPECT_EQ(p, s.data() + r.cut);
    }
}

} // namespace
