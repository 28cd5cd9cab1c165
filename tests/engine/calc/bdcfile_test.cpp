// Bond-descriptor files: record keys and the format-version check.
#include <gtest/gtest.h>

#include <string>

#include "engine/calc/bdcfile.h"
#include "engine/pooldata/pool_conn.h"
#include "support/tempdir.h"

namespace {

// Gives a test a fresh connection, which carries the message buffer, and a temporary directory for
// its descriptor files.
class BdcFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = pool_init_conn(nullptr);
        // A fatal failure in SetUp keeps the test body from running with a null connection.
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override { pool_fini_conn(&m); }
    /* The check of a file b.bdc holding text, in the temporary directory. */
    int check(const std::string &text, MPL_FILE *f)
    {
        // Replaces the file of the previous call, so the rows can share one name.
        dir.write("b.bdc", text);
        f->mplf_dir = const_cast<char *>(dir.path().c_str());
        f->mplf_name = const_cast<char *>("b.bdc");
        snprintf(f->mplf_mode, sizeof f->mplf_mode, "rb");
        // Cleared on each call, so that an empty message expected by a row cannot be confused with
        // text left by the row before.
        m->mpl_msg[0] = '\0';
        return bdc_format_version(m, f);
    }
    testsupport::TempDir dir;
    MPL *m = nullptr;
};

/* An 82-byte record: key, data padded to 80 columns, line end. */
std::string record(const std::string &key, const std::string &data)
{
    // Key and data together must fit in 80 characters, since resize would cut off the rest.
    std::string r = key + data;
    r.resize(80, ' ');
    return r + "\r\n";
}

} // namespace

// A key has 18 characters: the identifier cut to 8 and padded to 12, then 'C', a two-character
// type code, a space and a two-digit sequence. So "123456789", type 5, sequence 12 becomes
// "12345678", four spaces and "CC2 12".
TEST_F(BdcFile, RecordKeys)
{
    struct Row {
        const char *id;
        int type, seq;
        const char *key;
    } rows[] = {
        {"123456789", 0, 1, "12345678    CB0 01"},
        {"123456789", 5, 12, "12345678    CC2 12"},
        {"123456789", 40, 99, "12345678    CC5 99"},
        {"123456789", -3, 1, "12345678    CB0 01"}, // a negative type counts as B0
        {"1234", 21, 2, "1234        CS1 02"},      // a short identifier is padded
        {"", 1, 1, "            CB1 01"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.id) + " " + std::to_string(r.type));
        // One byte more than the key length, for the terminator.
        char out[BDC_KEY_LEN + 1];
        EXPECT_EQ(bdc_format_record_id(m, r.id, r.type, r.seq, out), 10);
        EXPECT_STREQ(out, r.key);
    }
}

// A version record has 18 zeros as its key, followed by the digits: "0007" reads as version 0,
// subversion 7, and "0013" as version 1, subversion 3, which is refused with a message. A file
// that opens with an ordinary record counts as version 0, subversion 0 and is accepted.
TEST_F(BdcFile, FormatVersions)
{
    const std::string bond = record("12345678    CB0 01", "0060000000");
    struct Row {
        std::string text;
        int rc, version, sub;
        const char *msg;
    } rows[] = {
        {bond, 0, 0, 0, ""},                                                  // no version record
        {record("000000000000000000", "0007") + bond, 0, 0, 7, ""},          // version 0, digit 7
        {record("000000000000000000", "0013") + bond, 1, 1, 3, "ERROR: BDC 1 not supported in this version."},
        {std::string(29, '0'), 1, -1, -1, ""},                                // shorter than 30 bytes
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text.substr(0, 22));
        MPL_FILE f{};
        // With -1 as the start value a stored 0 differs from a field left alone; the 29-byte file
        // must leave both at -1.
        f.mplf_version = -1;
        f.mplf_subversion = -1;
        EXPECT_EQ(check(r.text, &f), r.rc);
        EXPECT_EQ(f.mplf_version, r.version);
        EXPECT_EQ(f.mplf_subversion, r.sub);
        EXPECT_STREQ(m->mpl_msg, r.msg);
    }
    // Set up by hand because check() would create the file, and this case needs a name that does
    // not exist.
    MPL_FILE f{};
    f.mplf_dir = const_cast<char *>(dir.path().c_str());
    f.mplf_name = const_cast<char *>("none.bdc");
    snprintf(f.mplf_mode, sizeof f.mplf_mode, "rb");
    m->mpl_msg[0] = '\0';
    // Returns 1 just as the too-short file does, but here a message names the full path.
    EXPECT_EQ(bdc_format_version(m, &f), 1);
    EXPECT_EQ(std::string(m->mpl_msg), "ERROR: Can't open file " + dir.path() + "/none.bdc.");
}
