// Identifier tables: the pool, tranche and bond tables looked up by CUSIP
// (keys of 8 or 9 characters only), and the pool-table writer with its
// prefixes, blank fill and fatal agencies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_cusiptbl.h"
#include "engine/pooldata/pool_files.h"
#include "support/fatal_child.h"
#include "support/fileio.h"
#include "support/tempdir.h"

namespace {

// Checks CUSIP lookups against copies of the three fixture tables, and the writer that builds one
// 19-character table record. The CusipTbl fixture opens a connection, points it at a temporary
// directory holding the copies and lends it two name buffers. Each lookup takes its agency and key
// from the connection and leaves the CUSIP there and the names in those buffers, so the results
// are cleared between rows. The writer reads agency, CUSIP and pool number from the same
// connection. Its fatal cases run in a child, so that the test process goes on.
std::string kvr_fixture(const std::string &rel)
{
    return testsupport::slurp(std::string(TEST_DATA_DIR) + "/pooldata/kvr/" + rel);
}

class CusipTbl : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = pool_init_conn(nullptr);
        ASSERT_NE(m, nullptr);
        m->mpl_source = 34;
        m->mpl_asof_date = 19960601;
        pool_mpl_set_datadir(m, dir.path().c_str());
        for (const char *t : {"MBSCUSIP.INF", "CMOCUSIP.INF", "BDCCUSIP.INF"}) {
            std::string lower = t;
            // The cast keeps the argument in the range tolower accepts, since a plain char may be
            // negative.
            for (char &c : lower) c = (char)tolower((unsigned char)c);
            dir.write(lower, kvr_fixture(t));
        }
        // The connection keeps pointers into the fixture, and the one size set here serves both
        // buffers, so name1 and name2 must stay equally long (21 bytes).
        m->mpl_dealname = name1;
        m->mpl_name2 = name2;
        m->mpl_name_size = sizeof name1;
    }
    void TearDown() override { pool_fini_conn(&m); }
    // The key goes in through mpl_poolnum, while the CUSIP found comes back in mpl_cusip. The -1
    // for a missing file slot stays apart from the lookup's own answers, 0 for a hit and 2 for a
    // miss.
    int look(int agency, const char *k)
    {
        m->mpl_agency = agency;
        snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%s", k);
        MPL_FILE *f = pool_get_mplfile(m, 1);
        if (!f) return -1;
        return pool_get_cusiptbl(m, f);
    }
    testsupport::TempDir dir;
    MPL *m = nullptr;
    char name1[21] = "", name2[21] = "";
};

TEST_F(CusipTbl, TablesByAgency)
{
    const struct {
        int agency;
        const char *key;
        int rc;
        const char *cusip, *n1, *n2;
    } rows[] = {
        // Pool table: the pool identifier and "1".
        {2, "31371ABC1", 0, "31371ABC1", "FNM#123456", "1"},
        // The CUSIP without its check digit.
        {2, "31371ABC", 0, "31371ABC1", "FNM#123456", "1"},
        // A two-character prefix: the blanks after the pool are cut.
        {2, "31371ZZZ9", 0, "31371ZZZ9", "D#654321", "1"},
        {2, "31371AB", 2, "", "", ""},
        {2, "31371ABC10", 2, "", "", ""},
        {2, " 31371ABC", 2, "", "", ""},
        {2, "31371ABD1", 2, "", "", ""},
        // Tranche table: the two names.
        {1, "12345AAB9", 0, "12345AAB9", "DEAL93A", "A-2"},
        // Bond table: "BDC#" and the 8 characters.
        {9, "12345XYZ", 0, "12345XYZ", "BDC#12345XYZ", "1"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.key);
        snprintf(m->mpl_cusip, sizeof m->mpl_cusip, "%s", "");
        // Emptied so that a miss row proves the lookup wrote nothing, not that the last hit was
        // still there.
        name1[0] = name2[0] = '\0';
        EXPECT_EQ(look(r.agency, r.key), r.rc);
        EXPECT_STREQ(m->mpl_cusip, r.cusip);
        EXPECT_STREQ(name1, r.n1);
        EXPECT_STREQ(name2, r.n2);
    }
    // Without result buffers only the answer is given.
    m->mpl_name2 = nullptr;
    m->mpl_cusip[0] = '\0';
    EXPECT_EQ(look(2, "31371ABC1"), 0);
    EXPECT_STREQ(m->mpl_cusip, "");
}

TEST_F(CusipTbl, WriterPrefixesAndBlankFill)
{
    // Kind 4 starts with the prefix and pool number. The other kinds put the CUSIP in the first 9
    // columns and the prefix and pool in the last 10. The D# row cuts 6543210 to six characters: 9
    // + 2 + 6 leaves 2 blanks.
    const struct {
        int agency, kind;
        const char *cusip, *pool, *rec;
    } rows[] = {
        {1, 4, "31371ABC1", "123456", "FNM#123456         "},
        {1, 0, "31371ABC1", "123456", "31371ABC1FNM#123456"},
        {7, 1, "36200ABC1", "123456", "36200ABC1GN2#123456"},
        {2, 2, "31358AAA1", "360001", "31358AAA1G#360001  "},
        {1, 3, "31371ZZZ9", "6543210", "31371ZZZ9D#654321  "},
        // A short CUSIP and pool number: the rest of the record is blank,
        // whatever the buffer held before.
        {0, 0, "3620", "12", "3620     GNM#12    "},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.rec);
        m->mpl_agency = r.agency;
        snprintf(m->mpl_cusip, sizeof m->mpl_cusip, "%s", r.cusip);
        snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%s", r.pool);
        char buf[32];
        // A non-blank filler shows up in the comparison if the writer skips a column.
        memset(buf, 'Z', sizeof buf);
        ASSERT_EQ(pool_write_mpl_cusiptbl(m, buf, sizeof buf, r.kind), 0);
        EXPECT_EQ(buf[19], '\0');
        EXPECT_STREQ(buf, r.rec);
    }
    // The record needs 19 characters and a terminator, so 19 bytes are one too few. Agency and
    // kind are still those of the last good row, which leaves the size as the only reason for the
    // 1.
    char small[19];
    EXPECT_EQ(pool_write_mpl_cusiptbl(m, small, sizeof small, 0), 1);
}

TEST(CusipTblFatal, WriterBadAgencyOrKind)
{
    // Whether an agency is valid depends on the kind: 7 is written with kind 1 in the test above
    // but is fatal with kind 3. The last row pairs a good agency with an unknown kind.
    const struct {
        int agency, kind;
        const char *msg;
    } rows[] = {{7, 3, "POOL_WRITE_MPL_CUSIPTBL: bad agency for DUS!"},
                {94, 2, "POOL_WRITE_MPL_CUSIPTBL: bad agency for MGP!"},
                {11, 0, "POOL_WRITE_MPL_CUSIPTBL: bad agency!"},
                {1, 5, "POOL_WRITE_MPL_CUSIPTBL: bad Cusip File Type!"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.msg);
        const auto end = testsupport::run_in_child(
            [&] {
                MPL *m = pool_init_conn(nullptr);
                m->mpl_agency = r.agency;
                char buf[32];
                const int rc = pool_write_mpl_cusiptbl(m, buf, sizeof buf, r.kind);
                pool_fini_conn(&m);
                return rc;
            },
            testsupport::Countdown::SYSTEM_ALLOC, 0);
        // Stops the test before the other results are read if the child did not run.
        ASSERT_TRUE(end.ran);
        EXPECT_TRUE(end.fatal);
        EXPECT_EQ(end.message, r.msg);
    }
}

} // namespace
