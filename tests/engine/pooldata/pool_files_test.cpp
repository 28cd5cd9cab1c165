// The file-slot cache of the pool-data connection: record geometry, slot
// reuse and eviction, whole-file copies under the memory budget, the
// keyed binary search with its probe tree (reads counted through the file
// seam), first-of-equal and choice reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_files.h"
#include "engine/pooldata/poolpipe.h"
#include "support/countdown_alloc.h"
#include "support/tempdir.h"
#include "sys/sys_internal.h"

namespace {

// The 72-byte FNMA record of the fixture, its pool number replaced:
// balance 1,000,000.00, factor 0.95, net 7.000, WAC 7.750/7.740,
// 9201-2201, WAM 360/330, WALA 28, NY.
std::string fnma_rec(const std::string &pool, const char *state = "NY")
{
    std::string r = "12345631371ABC1CL00010000000009500000007000077500774092012201360330028NY";
    r.replace(0, 6, pool);
    r.replace(70, 2, state);
    return r;
}

// tests/data/pooldata/FNMA.TXT: seven records, 300000 twice.
const char *const kPools[7] = {"100000", "123456", "150000", "200000", "300000", "300000", "400000"};

std::string fnma_txt()
{
    std::string s;
    for (int i = 0; i < 7; i++) s += fnma_rec(kPools[i], i == 5 ? "CA" : "NY");
    return s;
}

// Counts the reads that reach the C library.
int gReads = 0;
size_t counting_fread(void *buf, size_t size, size_t n, FILE *fp)
{
    ++gReads;
    return norvasys_io_default()->io_fread(buf, size, n, fp);
}

struct CountReads {
    NORVASYS_IO table = *norvasys_io_default();
    const NORVASYS_IO *prev;
    CountReads()
    {
        table.io_fread = counting_fread;
        prev = norvasys_set_io(&table);
        gReads = 0;
    }
    ~CountReads() { norvasys_set_io(prev); }
};

class PoolFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = pool_init_conn(nullptr);
        ASSERT_NE(m, nullptr);
        m->mpl_source = 3;
        m->mpl_agency = 1;
        m->mpl_asof_date = 19940701;
        pool_mpl_set_datadir(m, dir.path().c_str());
        dir.write("fnma.txt", fnma_txt());
    }
    void TearDown() override { pool_fini_conn(&m); }
    void key(const char *k) { snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%s", k); }
    std::string take(char *rec)
    {
        if (!rec) return "(none)";
        std::string s(rec);
        norvasys_free(rec, 0, nullptr, nullptr);
        return s;
    }

    testsupport::TempDir dir;
    MPL *m = nullptr;
};

TEST_F(PoolFiles, KvrGeometryByMonth)
{
    MPL_FILE *f = pool_get_mplfile(m, 1);
    ASSERT_NE(f, nullptr) << m->mpl_msg;
    EXPECT_EQ(f->mplf_reclen, 72);
    EXPECT_EQ(f->mplf_size, 7 * 72);
    EXPECT_STREQ(f->mplf_mode, "rb");
    // Seven records: n = 8, kept depth log2(8) - 2 = 1, budget 4.
    EXPECT_EQ(f->mplf_tree_depth, 1);
    EXPECT_EQ(f->mplf_node_budget, 4);
    EXPECT_NE(strstr(m->mpl_msg, "NOTE: data file ("), nullptr);
    // The same request again is the same slot; August 1994 is a new geometry.
    EXPECT_EQ(pool_get_mplfile(m, 1), f);
    pool_fini_mplfile(m, f);
    m->mpl_asof_date = 19940801;
    f = pool_get_mplfile(m, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mplf_reclen, 74);
}

TEST_F(PoolFiles, KeyedSearchTable)
{
    MPL_FILE *f = pool_get_mplfile(m, 0);
    ASSERT_NE(f, nullptr);
    struct Row {
        const char *key;
        int access;        // 0 by key, 4 first of equal keys
        const char *want;  // record's pool and state, or none
        const char *key_after;
    } rows[] = {
        {"100000", 0, "100000NY", "100000"},
        {"400000", 0, "400000NY", "400000"},
        {"123456", 0, "123456NY", "123456"},
        {"250000", 0, nullptr, "250000"},
        {"000001", 0, nullptr, "000001"},
        // probes 3, 5: record 5 (CA) matches first by key; the first of the
        // equal keys is record 4 (NY).
        {"300000", 0, "300000CA", "300000"},
        {"300000", 4, "300000NY", "300000"},
        // first of equal: a missing key gives the next record and its key
        {"250000", 4, "300000NY", "300000"},
        {"500000", 4, nullptr, "500000"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.key) + " access " + std::to_string(r.access));
        key(r.key);
        m->mpl_access_flag = r.access;
        const std::string got = take(pool_ffsearch_mplfile(m, f));
        EXPECT_EQ(got == "(none)" ? got : got.substr(0, 6) + got.substr(70), r.want ? r.want : "(none)");
        EXPECT_STREQ(m->mpl_poolnum, r.key_after);
    }
}

TEST_F(PoolFiles, KeptProbesSpareReads)
{
    MPL_FILE *f = pool_get_mplfile(m, 0);
    ASSERT_NE(f, nullptr);
    CountReads count;
    // 200000 is the root probe (index 3): one key read and the record.
    key("200000");
    EXPECT_NE(take(pool_ffsearch_mplfile(m, f)), "(none)");
    EXPECT_EQ(gReads, 2);
    gReads = 0;
    EXPECT_NE(take(pool_ffsearch_mplfile(m, f)), "(none)");
    EXPECT_EQ(gReads, 1);  // the record only
    // 100000: probes 3, 1, 0; level 2 is below the kept depth.
    gReads = 0;
    key("100000");
    EXPECT_NE(take(pool_ffsearch_mplfile(m, f)), "(none)");
    EXPECT_EQ(gReads, 3);
    gReads = 0;
    EXPECT_NE(take(pool_ffsearch_mplfile(m, f)), "(none)");
    EXPECT_EQ(gReads, 2);
    EXPECT_EQ(f->mplf_node_count, 2);
}

TEST(PoolFfsearch, SmallFilesAndEqualKeys)
{
    testsupport::TempDir dir;
    dir.write("k3", "100a200b200c300d");  // 4-byte records, 3-character keys
    dir.write("empty", "");
    auto run = [&](const char *file, const char *k, int first_equal, std::string *rec, std::string *keyout) {
        FILE *fp = fopen((dir / file).c_str(), "rb");
        POOL_FFNODE *root = nullptr;
        int64_t count = 0;
        char buf[8] = {0}, kb[25];
        snprintf(kb, sizeof kb, "%s", k);
        struct stat st;
        stat((dir / file).c_str(), &st);
        const int rc = pool_ffsearch(fp, kb, 4, 0, st.st_size, &root, 2, &count, 0, buf, 1, first_equal);
        *rec = buf;
        *keyout = kb;
        free_search_tree(&root);
        fclose(fp);
        return rc;
    };
    std::string rec, k;
    EXPECT_EQ(run("k3", "200", 1, &rec, &k), 0);
    EXPECT_EQ(rec, "200b");  // the first of the equal keys, index 1
    EXPECT_EQ(run("k3", "200", 0, &rec, &k), 0);
    EXPECT_EQ(rec, "200b");  // the first probe, (0 + 3) / 2 = 1
    EXPECT_EQ(run("k3", "250", 1, &rec, &k), 0);
    EXPECT_EQ(rec, "300d");
    EXPECT_EQ(k, "300");
    EXPECT_EQ(run("k3", "350", 1, &rec, &k), 2);
    EXPECT_EQ(run("k3", "30", 0, &rec, &k), 0);  // a shorter key matches a record key it begins
    EXPECT_EQ(rec, "300d");
    EXPECT_EQ(run("empty", "100", 0, &rec, &k), 2);
}

TEST(PoolFfsearch, LongerKeyAfterShorterFindsRecord)
{
    // Identifier tables mix 8- and 9-character keys. The nodes kept by a
    // search for "31371ABD" must still answer "31371ABD3".
    testsupport::TempDir dir;
    const char *keys[7] = {"31371ABA1", "31371ABB2", "31371ABC1", "31371ABD3", "31371ABE4", "31371ABF5", "31371ABG6"};
    std::string file;
    for (const char *k : keys) file += std::string(k) + std::string(63, '.');
    dir.write("ids", file);
    FILE *fp = fopen((dir / "ids").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    POOL_FFNODE *root = nullptr;
    int64_t count = 0;
    char buf[80] = {0};
    for (const char *k : {"31371ABD", "31371ABD3", "31371ABA1", "31371ABA", "31371ABG6"}) {
        SCOPED_TRACE(k);
        char kb[25];
        snprintf(kb, sizeof kb, "%s", k);
        ASSERT_EQ(pool_ffsearch(fp, kb, 72, 0, 7 * 72, &root, 4, &count, 1, buf, 1, 0), 0);
        EXPECT_EQ(strncmp(buf, k, strlen(k)), 0);
    }
    free_search_tree(&root);
    EXPECT_EQ(root, nullptr);
    fclose(fp);
}

TEST_F(PoolFiles, MemoryBudget)
{
    // A budget of 1,000 bytes cannot take a 2,000-byte file: searched on disk.
    dir.write("fnma.txt", std::string(2000, '0'));
    m->mpl_access_flag = 1;
    m->mpl_mem_budget = 1000;
    MPL_FILE *f = pool_get_mplfile(m, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mplf_inmem, 0);
    EXPECT_EQ(m->mpl_access_flag, 0);
    pool_fini_mplfile(m, f);

    // Exactly the file size + 10: loaded, the budget then refuses (-1.0);
    // closing gives back size + 10.
    dir.write("fnma.txt", fnma_txt());
    m->mpl_access_flag = 1;
    m->mpl_mem_budget = 7 * 72 + 10;
    f = pool_get_mplfile(m, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mplf_inmem, 1);
    EXPECT_EQ(m->mpl_mem_budget, -1.0);
    key("150000");
    EXPECT_EQ(take(pool_ffsearch_mplfile(m, f)).substr(0, 6), "150000");
    key("150001");
    EXPECT_EQ(take(pool_ffsearch_mplfile(m, f)), "(none)");
    pool_fini_mplfile(m, f);
    EXPECT_EQ(m->mpl_mem_budget, 7 * 72 + 9);

    // No budget: the copy is taken when it can be had.
    m->mpl_access_flag = 1;
    m->mpl_mem_budget = 0;
    f = pool_get_mplfile(m, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mplf_inmem, 1);
    EXPECT_EQ(m->mpl_mem_budget, 0.0);
}

TEST_F(PoolFiles, InOrderReadsAndChoice)
{
    m->mpl_access_flag = 3;
    MPL_FILE *f = pool_get_mplfile(m, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mplf_seq, 1);
    key("xxxxxx");
    std::vector<std::string> seen;
    while (char *r = pool_ffsearch_mplfile(m, f)) {
        seen.push_back(m->mpl_poolnum);
        take(r);
    }
    EXPECT_EQ(seen, std::vector<std::string>(kPools, kPools + 7));

    // A by-key request uses another slot than the in-order one.
    m->mpl_access_flag = 0;
    MPL_FILE *g = pool_get_mplfile(m, 0);
    ASSERT_NE(g, nullptr);
    EXPECT_NE(g, f);
    static int accept_at;
    auto chooser = [](MPL *, MPL_FILE *, const char *, int pos) { return pos == accept_at ? 1 : 0; };
    struct Row {
        const char *pool;
        int accept;
        const char *want;
    } rows[] = {{"300000", 0, "300000NY"}, {"300000", 2, "300000CA"}, {"300000", 1, "300000NY"},
                {"400000", 0, "400000NY"}, {"250000", 0, "(none)"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.pool) + " accept " + std::to_string(r.accept));
        accept_at = r.accept;
        key(r.pool);
        m->mpl_access_flag = 0;
        const std::string got = take(pool_ffsearch_mplfile_choice(m, g, chooser));
        EXPECT_EQ(got == "(none)" ? got : got.substr(0, 6) + got.substr(70), r.want);
        EXPECT_EQ(m->mpl_access_flag, 0);
        EXPECT_STREQ(m->mpl_poolnum, r.pool);
    }
}

TEST(PoolFfsearchDeath, ChoiceRefusesUnknownAccess)
{
    MPL *m = pool_init_conn(nullptr);
    MPL_FILE f{};
    m->mpl_access_flag = 1;
    // The no-deal fatal exit prints the message and ends the process.
    EXPECT_EXIT(pool_ffsearch_mplfile_choice(m, &f, nullptr), ::testing::ExitedWithCode(1), "");
    pool_fini_conn(&m);
}

TEST_F(PoolFiles, EvictionAndSequentialLimit)
{
    // Seventeen directories of one file name. The first holds 40 records
    // (budget 20: not small), the others the seven-record fixture.
    std::vector<std::string> dirs;
    for (int i = 0; i < 17; i++) {
        dirs.push_back(dir / ("d" + std::to_string(i)));
        mkdir(dirs.back().c_str(), 0700);
        std::string body = fnma_txt();
        if (i == 0)
            for (int k = 0; k < 33; k++) body += fnma_rec("9" + std::to_string(10000 + k));
        dir.write("d" + std::to_string(i) + "/fnma.txt", body);
    }
    MPL_FILE *slots[17];
    for (int i = 0; i < 16; i++) {
        pool_mpl_set_datadir(m, dirs[i].c_str());
        slots[i] = pool_get_mplfile(m, 0);
        ASSERT_NE(slots[i], nullptr) << i;
    }
    EXPECT_EQ(slots[0]->mplf_node_budget, 20);
    // The seventeenth evicts the small file opened first, even after use.
    pool_mpl_set_datadir(m, dirs[1].c_str());
    EXPECT_EQ(pool_get_mplfile(m, 0), slots[1]);
    pool_mpl_set_datadir(m, dirs[16].c_str());
    EXPECT_EQ(pool_get_mplfile(m, 0), slots[1]);
    EXPECT_STREQ(slots[1]->mplf_dir, dirs[16].c_str());
    // Once only the large file is left outside the small class...
    for (int i = 2; i < 16; i++) slots[i]->mplf_node_budget = 100;
    pool_mpl_set_datadir(m, dirs[1].c_str());
    EXPECT_EQ(pool_get_mplfile(m, 0), slots[1]);  // the slot of d16 was the only small one

    // Sequential slots are never evicted.
    for (int i = 0; i < MPL_N_FILES; i++) pool_fini_mplfile(m, &m->mpl_files[i]);
    m->mpl_access_flag = 3;
    for (int i = 0; i < 16; i++) {
        pool_mpl_set_datadir(m, dirs[i].c_str());
        ASSERT_NE(pool_get_mplfile(m, 0), nullptr);
    }
    m->mpl_msg[0] = '\0';
    pool_mpl_set_datadir(m, dirs[16].c_str());
    EXPECT_EQ(pool_get_mplfile(m, 0), nullptr);
    EXPECT_STREQ(m->mpl_msg, "ERROR: too many files opened in sequential mode in DATACON\n");
}

TEST_F(PoolFiles, AlternativesAndNotFound)
{
    // ARM access: "FNMA.AR2" is tried before "FNMA.ARM"; only the second exists.
    dir.write("fnma.arm", std::string(160, '1'));
    m->mpl_arm_access = 2;
    m->mpl_msg[0] = '\0';
    MPL_FILE *f = pool_get_mplfile(m, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->mplf_name, "FNMA.ARM");
    EXPECT_EQ(f->mplf_reclen, 160);
    const std::string msg = m->mpl_msg;
    const std::string nf = "ERROR: data file (" + dir.path() + "/FNMA.AR2) not found\n";
    EXPECT_NE(msg.find(nf), std::string::npos) << msg;
    EXPECT_EQ(msg.find("FNMA.ARM) not found"), std::string::npos);

    // Nothing to open: none, one message per name.
    pool_fini_mplfile(m, f);
    m->mpl_arm_access = 0;
    m->mpl_agency = 2;  // FHLMC: no file in the directory
    m->mpl_msg[0] = '\0';
    EXPECT_EQ(pool_get_mplfile(m, 1), nullptr);
    EXPECT_NE(strstr(m->mpl_msg, "not found\n"), nullptr);
}

TEST_F(PoolFiles, UnsupportedSources)
{
    MPL_FILE f{};
    struct Row {
        int source, agency, rc;
        const char *msg;
    } rows[] = {{2, 1, 21, "ERROR: Wrong source name, 2"},
                {48, 1, 21, "ERROR: Wrong source name, 48"},
                {6, 1, 21, "ERROR: Wrong source name, 6"},
                {33, 1, 21, "ERROR: Wrong source name, 33"},
                {5, 3, 22, "ERROR: Wrong agency name, 3\n"},
                {34, 0, 22, "ERROR: Bad agency type, 0\n"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.source);
        m->mpl_source = r.source;
        m->mpl_agency = r.agency;
        EXPECT_EQ(pool_init_mplfile(m, &f, "X.TXT"), r.rc);
        EXPECT_STREQ(m->mpl_msg, r.msg);
        pool_fini_mplfile(m, &f);
    }
}

std::string pp_text(const char *fields, const char *records)
{
    return std::string("! POOLPIPE: t\n=END_WITH_NEWLINE\n=FORMAT\n SNAME__ REPTYPE LENGTH\n") + fields + "=END\n" +
           records;
}

TEST_F(PoolFiles, PoolpipeFilesAndOverrides)
{
    // A data file that declares itself a POOLPIPE file is read as one,
    // even for the fixed-record source 3.
    dir.write("fnma.txt", pp_text(" POOLNUM CHAR    4\n CURBAL  INT     6\n", "A1    12\nA2    13\n"));
    mkdir((dir / "ovr").c_str(), 0700);
    dir.write("ovr/fnma.ovr", pp_text(" POOLNUM CHAR    4\n CURBAL  INT     6\n _MINE   INT     2\n", "A2    99 1\n"));
    mkdir((dir / "bad").c_str(), 0700);
    dir.write("bad/fnmamega.ovr", pp_text(" POOLNUM CHAR    4\n BOGUS   INT     6\n", "A2    99\n"));
    const std::string ovr = dir / "ovr", bad = dir / "bad";
    m->mpl_ovr_dirs[0] = ovr.c_str();
    m->mpl_ovr_dirs[1] = bad.c_str();  // index 1 names FNMA9407.OVR: not there, skipped
    m->mpl_ovr_dirs[2] = bad.c_str();
    m->mpl_msg[0] = '\0';
    MPL_FILE *f = pool_get_mplfile(m, 1);
    ASSERT_NE(f, nullptr) << m->mpl_msg;
    EXPECT_EQ(f->mplf_poolpipe, 1);
    ASSERT_NE(f->mplf_pipes, nullptr);
    EXPECT_NE(f->mplf_overrides[0], nullptr);
    EXPECT_EQ(f->mplf_overrides[2], nullptr);
    const std::string msg = m->mpl_msg;
    // The error of the bad file starts the buffer afresh: the note on the
    // good file before it is gone.
    EXPECT_EQ(msg, "WARNING: error in file \"" + bad + "/FNMAMEGA.OVR\"\n"
                   "ERROR: data field name \"BOGUS\" is not a supported POOLPIPE field name\n");
    // The pool read is the POOLPIPE's current pool.
    key("A2");
    EXPECT_NE(take(pool_ffsearch_mplfile(m, f)), "(none)");
    ASSERT_NE(f->mplf_pipes->pp_rpip, nullptr);
    EXPECT_STREQ(f->mplf_pipes->pp_rpip->rpi_poolnum, "A2");
    key("A3");
    EXPECT_EQ(take(pool_ffsearch_mplfile(m, f)), "(none)");
}

TEST_F(PoolFiles, TfacFormatVersion)
{
    struct Row {
        const char *head;
        int rc, version;
    } rows[] = {
        {"WLTF00001000000000001 rest of the first record", 0, 1},
        {"WLTF00001000000000002 rest of the first record", 1, 2},
        {"WLTF00001 a first record without a version....", 0, 0},
        {"short", 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.head);
        dir.write("wltf0112.txt", r.head);
        MPL_FILE f{};
        f.mplf_dir = (char *)dir.path().c_str();
        f.mplf_name = (char *)"WLTF0112.TXT";
        m->mpl_msg[0] = '\0';
        EXPECT_EQ(tfac_wl_format_version(m, &f), r.rc);
        EXPECT_EQ(f.mplf_version, r.version);
        if (r.rc) {
            EXPECT_STREQ(m->mpl_msg, ("Tfac format version invalid, " + dir.path() + "/WLTF0112.TXT").c_str());
        }
    }
    MPL_FILE none{};
    none.mplf_name = (char *)"NOPE.TXT";
    m->mpl_msg[0] = '\0';
    EXPECT_EQ(tfac_wl_format_version(m, &none), 1);
    EXPECT_STREQ(m->mpl_msg, "can't open file NOPE.TXT");
}

TEST_F(PoolFiles, CopyThatCannotBeHadLeavesTheFileOnDisk)
{
    // No budget: a copy is taken when the system can give it; when the
    // trial block or the copy itself is refused the file is searched on
    // disk, and nothing ends the process.
    for (long fail : {3L, 4L}) {
        SCOPED_TRACE(fail);
        testsupport::CountdownAlloc alloc;
        m->mpl_access_flag = 1;
        m->mpl_mem_budget = 0;
        alloc.fail_at(fail);  // the directory and name copies come first
        MPL_FILE *f = pool_get_mplfile(m, 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(alloc.failures(), 1);
        EXPECT_EQ(f->mplf_inmem, 0);
        EXPECT_EQ(m->mpl_access_flag, 0);
        key("150000");
        EXPECT_EQ(take(pool_ffsearch_mplfile(m, f)).substr(0, 6), "150000");
        pool_fini_mplfile(m, f);
    }
}

} // namespace
