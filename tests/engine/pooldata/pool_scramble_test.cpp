// Scrambled pool history records: the substitution through the
// installation's tables (named by NORVAPOOLKEYS), both directions, a
// scrambled year file read through the file-slot cache, and the tables
// that cannot be used.
//
// Expected texts come from an independent model of the substitution
// (python3): byte i of a record in the character list L (n characters)
// becomes E[(pos(c) + start + i) mod n]; decoding takes
// L[(pos(D[pos(c)]) - start - i) mod n]; other bytes stay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_files.h"
#include "support/tempdir.h"
#include "sys/commutil_mem.h"

namespace {

const char kList[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ .-";
const char kEnc[] = "Q7 M2-XA0KZ5RF.9JCWYB3NUE8LHVD6GOT1IS4P";
// The inverse: D[pos(E[k])] = L[k].
const char kDec[] = "8Y4L.BU1PF7KHTODVRZG9Q3MW-0C XNSI6JA2E5";

class PoolScramble : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *v = getenv("NORVAPOOLKEYS")) saved = v;
        m = pool_init_conn(nullptr);
        ASSERT_NE(m, nullptr);
        keys(std::string(kList) + "\n" + kEnc + "\n" + kDec + "\n");
    }
    void TearDown() override
    {
        pool_fini_conn(&m);
        if (saved) setenv("NORVAPOOLKEYS", saved->c_str(), 1);
        else unsetenv("NORVAPOOLKEYS");
    }
    void keys(const std::string &text)
    {
        dir.write("keys.txt", text);
        setenv("NORVAPOOLKEYS", (dir / "keys.txt").c_str(), 1);
    }
    std::string run(std::string rec, int direction, int start)
    {
        char *p = pool_ffsearch_new_version(m, nullptr, rec.data(), direction, start);
        return p ? std::string(p) : "(none)";
    }
    std::optional<std::string> saved;
    testsupport::TempDir dir;
    MPL *m = nullptr;
};

TEST_F(PoolScramble, KnownTexts)
{
    struct Row {
        const char *plain;
        int start;
        const char *scrambled;
    } rows[] = {
        {"31371ABC 7.250-x", 0, "M -Z-9CY-J0FCFFx"}, // "x" is outside the list
        {"31371ABC 7.250-x", 7, "ZKRCRNELRU9BEBBx"},
        {"000000", 9, "KZ5RF."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.plain) + " start " + std::to_string(r.start));
        EXPECT_EQ(run(r.plain, 1, r.start), r.scrambled);
        EXPECT_EQ(run(r.scrambled, 0, r.start), r.plain);
    }
}

TEST_F(PoolScramble, RoundTripEveryStart)
{
    const std::string rec = "123456 094000000 07740 329 029 abc-./";
    for (int start = 0; start < 10; start++) {
        SCOPED_TRACE(start);
        const std::string s = run(rec, 1, start);
        EXPECT_NE(s, rec);
        EXPECT_EQ(run(s, 0, start), rec);
    }
}

// A year file whose version record says scrambled: its records keep the
// pool number in plain text (the search key) and the rest scrambled from
// the pool number's last digit. The search hands back the plain record.
TEST_F(PoolScramble, ScrambledYearFileIsReadPlain)
{
    std::string cells;
    for (int i = 0; i < 12; i++) cells += i == 1 ? "09400000007740329029" : "09500000007750330028";
    const std::string plain = "123456" + cells + "  ";
    ASSERT_EQ(plain.size(), 248u);
    const std::string stored =
        "123456RNY9JCWYB3D6D8D6VDOQOMPIS4PQ7 Z5KXZZWZF3FUBJCWYB3N6G6L6GD6T7T27S4PQ7 M5R5A5RZ5.3.E3CWYB3NUGOGHG"
        "O6G1 1- 4PQ7 M2RFR0RF5R9N98NWYB3NUEOTOVOTGOIMIXMPQ7 M2-F.FKF.RFJUJLUYB3NUE8T1TDT1OTS2SA2Q7 M2-X.9.Z.9"
        "F.CECHEB3NUE8L1I161IT14-40-7 M2-XA9J959J.9W89J";
    ASSERT_EQ(stored.size(), 248u);
    const std::string version = std::string("000000001112") + std::string(236, ' ');
    mkdir((dir / "1994").c_str(), 0700);
    dir.write("1994/fnma.da4", version + stored);
    m->mpl_source = 4;
    m->mpl_agency = 1;
    m->mpl_asof_date = 19940601;
    pool_mpl_set_datadir(m, (dir / "1994").c_str());
    MPL_FILE *f = pool_get_mplfile(m, 1);
    ASSERT_NE(f, nullptr) << m->mpl_msg;
    EXPECT_EQ(f->mplf_scrambled, 1);
    snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "123456");
    // Twice: the tables are read once, the second record with the file gone.
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        char *rec = pool_ffsearch_mplfile(m, f);
        ASSERT_NE(rec, nullptr) << m->mpl_msg;
        EXPECT_EQ(std::string(rec), plain);
        norvasys_free(rec, 0, nullptr, nullptr);
        remove((dir / "keys.txt").c_str());
    }
}

TEST_F(PoolScramble, TablesThatCannotBeUsed)
{
    const std::string list = kList, enc = kEnc, dec = kDec;
    std::string swapped = dec;
    std::swap(swapped[0], swapped[1]);
    struct Row {
        const char *what;
        std::optional<std::string> file; // none: the setting is unset
        const char *msg;
    } rows[] = {
        {"unset", std::nullopt, "ERROR: scrambled records need the substitution tables named by NORVAPOOLKEYS\n"},
        {"missing file", std::string("(gone)"), "ERROR: substitution tables ("},
        {"two lines", list + "\n" + enc + "\n", "unusable: the file does not hold three lines\n"},
        {"short table", list + "\n" + enc.substr(1) + "\n" + dec + "\n",
         "unusable: a table differs in length from the character list\n"},
        {"repeated character", std::string("00") + "\n" + "00\n" + "00\n",
         "unusable: the character list repeats a character\n"},
        {"encoding outside the list", list + "\n" + enc.substr(0, 38) + "a\n" + dec + "\n",
         "unusable: the encoding table is no permutation of the list\n"},
        {"decoding does not undo", list + "\n" + enc + "\n" + swapped + "\n",
         "unusable: the decoding table does not undo the encoding table\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        pool_fini_conn(&m);
        m = pool_init_conn(nullptr);
        if (!r.file) unsetenv("NORVAPOOLKEYS");
        else if (*r.file == "(gone)") setenv("NORVAPOOLKEYS", (dir / "absent.txt").c_str(), 1);
        else keys(*r.file);
        EXPECT_EQ(run("123456", 0, 6), "(none)");
        const std::string msg = m->mpl_msg;
        EXPECT_EQ(msg.rfind("ERROR", 0), 0u) << msg;
        EXPECT_NE(msg.find(r.msg), std::string::npos) << msg;
    }
}

} // namespace
