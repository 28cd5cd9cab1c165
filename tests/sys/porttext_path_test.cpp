// File names, paths, alternate paths and case-folding file access.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/api/qelm.h"
#include "support/countdown_alloc.h"
#include "support/tempdir.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"
#include "sys/sys_internal.h"

namespace {

// Restores the process-wide switch and the file-system table.
class PathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_switch_ = qelm_use_case_sensitive_path;
        saved_io_ = norvasys_io();
    }
    void TearDown() override
    {
        qelm_use_case_sensitive_path = saved_switch_;
        norvasys_set_io(saved_io_);
    }

private:
    int saved_switch_ = 0;
    const NORVASYS_IO *saved_io_ = nullptr;
};

// A file-system table that records the paths it is given and fails.
std::vector<std::string> gSeen;
FILE *spy_fopen(const char *p, const char *) { gSeen.push_back(p); errno = ENOENT; return nullptr; }
int spy_access(const char *p, int) { gSeen.push_back(p); errno = ENOENT; return -1; }
int spy_stat(const char *p, struct stat *) { gSeen.push_back(p); errno = ENOENT; return -1; }
int spy_unlink(const char *p) { gSeen.push_back(p); errno = ENOENT; return -1; }
int spy_mkdir(const char *p, mode_t) { gSeen.push_back(p); return 0; }

NORVASYS_IO spy_table()
{
    NORVASYS_IO t = *norvasys_io_default();
    t.io_fopen = spy_fopen;
    t.io_access = spy_access;
    t.io_stat = spy_stat;
    t.io_unlink = spy_unlink;
    t.io_mkdir = spy_mkdir;
    return t;
}

TEST_F(PathTest, CaseFoldingBySwitch)
{
    struct Row {
        int sw;
        const char *path, *want;
    } rows[] = {
        {0, "DIR/Sub/FILE.IDL", "dir/sub/file.idl"},
        {1, "DIR/Sub/FILE.IDL", "DIR/Sub/file.idl"},
        {0, "FILE.IDL", "file.idl"},
        {1, "FILE.IDL", "file.idl"},
        {1, "/Data/CDU/1905/DEAL.CDU", "/Data/CDU/1905/deal.cdu"},
        {1, "/Data/CDU/PARTIAL/1905/DEAL.CDP", "/Data/CDU/partial/1905/deal.cdp"},
        {1, "/Data/XPARTIALY/Sub/DEAL.CDP", "/Data/Xpartialy/sub/deal.cdp"},
        {0, "/Data/CDU/PARTIAL/1905/DEAL.CDP", "/data/cdu/partial/1905/deal.cdp"},
        {1, "/Data/Partial/DEAL.CDP", "/Data/Partial/deal.cdp"}, // the rule looks for upper case
        {2, "DIR/Sub/FILE.IDL", "dir/sub/file.idl"},               // only 1 keeps directories
    };
    NORVASYS_IO spy = spy_table();
    norvasys_set_io(&spy);
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.sw) + " " + r.path);
        qelm_use_case_sensitive_path = r.sw;
        gSeen.clear();
        struct stat st;
        std::string caller = r.path;
        EXPECT_EQ(locase_fopen(caller.c_str(), "r"), nullptr);
        EXPECT_EQ(norva_fopen(caller.c_str(), "r"), nullptr);
        EXPECT_EQ(locase_access(caller.c_str(), F_OK), -1);
        EXPECT_EQ(norva_access(caller.c_str(), F_OK), -1);
        EXPECT_EQ(locase_stat(caller.c_str(), &st), -1);
        EXPECT_EQ(locase_remove(caller.c_str()), -1);
        // Under switch 0 each directory with capitals is first looked up
        // as written (the spy has none); the access itself comes last. A
        // test or examination (the access and stat calls, 2 to 4) first
        // looks up the whole path as written, for a directory of the host's.
        std::vector<std::string> want;
        for (int call = 0; call < 6; call++) {
            const bool capitals = caller.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos;
            if (r.sw != 1 && capitals && call >= 2 && call <= 4) want.push_back(caller);
            if (r.sw != 1)
                for (size_t i = caller.size(); i-- > 0;)
                    if (caller[i] == '/' && caller.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") < i)
                        want.push_back(caller.substr(0, i));
            want.push_back(r.want);
        }
        EXPECT_EQ(gSeen, want);
        EXPECT_EQ(caller, r.path); // the caller's path is never changed
    }
}

TEST_F(PathTest, OverlongAndNullPathsAreRefused)
{
    NORVASYS_IO spy = spy_table();
    norvasys_set_io(&spy);
    std::string at_limit(NORVA_MAX_PATH_LEN, 'a');
    std::string over = at_limit + "b";
    gSeen.clear();
    EXPECT_EQ(locase_access(at_limit.c_str(), F_OK), -1);
    ASSERT_EQ(gSeen.size(), 1u); // 4,159 characters reach the file system
    EXPECT_EQ(gSeen[0], at_limit);

    gSeen.clear();
    struct stat st;
    errno = 0;
    EXPECT_EQ(locase_fopen(over.c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(locase_access(over.c_str(), F_OK), -1);
    EXPECT_EQ(locase_stat(over.c_str(), &st), -1);
    EXPECT_EQ(locase_remove(over.c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(norvasys_try_mkdirs((over + "/x").c_str(), nullptr), -1);
    EXPECT_TRUE(gSeen.empty()); // refused before any copy or call

    EXPECT_EQ(locase_fopen(nullptr, "r"), nullptr);
    EXPECT_EQ(locase_access(nullptr, F_OK), -1);
    EXPECT_EQ(locase_stat(nullptr, &st), -1);
    EXPECT_EQ(locase_remove(nullptr), -1);
    EXPECT_EQ(norvasys_try_mkdirs(nullptr, nullptr), -1);
    EXPECT_TRUE(gSeen.empty());
}

std::string gErr;
void record_errfcn(const char *msg) { gErr = msg; }

TEST_F(PathTest, CheckedOpenReportsMissingAndOverlong)
{
    testsupport::TempDir dir;
    std::string missing = dir / "nodir/deal.cdi";
    gErr.clear();
    EXPECT_EQ(norvasys_chkfopen(missing.c_str(), "r", "reading", nullptr, record_errfcn), nullptr);
    EXPECT_EQ(gErr, "Unable to open file " + missing + " for reading");

    std::string over = dir.path() + "/" + std::string(NORVA_MAX_PATH_LEN, 'x');
    gErr.clear();
    EXPECT_EQ(norvasys_chkfopen(over.c_str(), "w", "writing", nullptr, record_errfcn), nullptr);
    EXPECT_EQ(gErr, "Unable to open file " + over.substr(0, 200) + "... for writing: path longer than 4159 characters");

    dir.write("deal.cdi", "x");
    qelm_use_case_sensitive_path = 0;
    FILE *fp = norvasys_chkfopen((dir.path() + "/DEAL.CDI").c_str(), "r", "reading", nullptr, record_errfcn);
    ASSERT_NE(fp, nullptr);
    chkfclose(&fp);
    EXPECT_EQ(fp, nullptr);
    chkfclose(&fp);
    chkfclose(nullptr);
}

TEST_F(PathTest, RealFilesThroughTheWrappers)
{
    testsupport::TempDir dir;
    qelm_use_case_sensitive_path = 1;
    // Directories keep their case; the file name is lower-cased.
    std::string sub = dir / "Sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    dir.write("Sub/file.idl", "hello");
    std::string asked = sub + "/FILE.IDL";
    EXPECT_EQ(locase_access(asked.c_str(), R_OK), 0);
    struct stat st;
    ASSERT_EQ(locase_stat(asked.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5);
    FILE *fp = locase_fopen(asked.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    fgetc(fp);
    EXPECT_EQ(file_length(fp), 5);
    EXPECT_EQ(ftell(fp), 0); // left at the start
    fclose(fp);
    EXPECT_EQ(file_length(nullptr), -1);
    EXPECT_EQ(locase_remove(asked.c_str()), 0);
    EXPECT_NE(locase_access(asked.c_str(), F_OK), 0);
}

// Under switch 0 the directories the host gives keep their case and the
// names below them are folded: the longest leading directory that exists
// as written is kept, all after it lower-cased; where none exists (a layout
// stored wholly in lower case) the whole path is lower-cased.
TEST_F(PathTest, HostDirectoriesKeepTheirCaseUnderSwitchZero)
{
    testsupport::TempDir dir;
    qelm_use_case_sensitive_path = 0;
    for (const char *d : {"CaseTest", "CaseTest/cdi", "CaseTest/cdu", "CaseTest/cdu/1905", "CaseTest/cdu/history",
                          "CaseTest/cdu/partial", "CaseTest/cdu/partial/1905", "lower", "lower/sub"})
        ASSERT_EQ(mkdir((dir / d).c_str(), 0700), 0) << d;
    for (const char *f : {"CaseTest/cdi/deal.cdi", "CaseTest/cdu/1905/deal.cdu", "CaseTest/cdu/history/deal.cda",
                          "CaseTest/cdu/partial/1905/deal.cdp", "lower/sub/table.idl"})
        dir.write(f, "x");
    struct Row {
        const char *asked; // below the temporary directory
        bool found;
    } rows[] = {
        {"CaseTest/cdi/DEAL.CDI", true},
        {"CaseTest/cdu/1905/DEAL.CDU", true},
        {"CaseTest/cdu/HISTORY/DEAL.CDA", true},         // a directory the engine names is folded
        {"CaseTest/cdu/PARTIAL/1905/DEAL.CDP", true},
        {"LOWER/SUB/TABLE.IDL", true},                    // nothing kept as written: all folded
        {"casetest/cdi/deal.cdi", false},                 // the host's directory is not case-blind
        {"CaseTest/CDI/DEAL.CDI", true},                  // "CDI" does not exist as written: folded
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.asked);
        const std::string asked = dir / r.asked;
        EXPECT_EQ(locase_access(asked.c_str(), R_OK) == 0, r.found);
        FILE *fp = locase_fopen(asked.c_str(), "rb");
        EXPECT_EQ(fp != nullptr, r.found);
        if (fp) fclose(fp);
        EXPECT_EQ(asked, dir / r.asked); // the caller's path is kept
    }
    // A mixed-case directory the host names itself, with or without a '/'
    // behind it, is found as written; one that is not there as written is
    // still looked up folded.
    for (const char *d : {"CaseTest", "CaseTest/", "CaseTest/cdu/history", "LOWER/SUB", "CaseTest/CDU/1905"}) {
        SCOPED_TRACE(d);
        struct stat st;
        const std::string asked = dir / d;
        ASSERT_EQ(locase_stat(asked.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(locase_access(asked.c_str(), F_OK), 0);
    }
    // A file made under a mixed-case directory lands where it is read back.
    const std::string made = dir / "CaseTest/out/New/REPORT.TXT";
    ASSERT_EQ(norvasys_try_mkdirs(made.c_str(), nullptr), 0);
    FILE *fp = locase_fopen(made.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    struct stat st;
    EXPECT_EQ(stat((dir / "CaseTest/out/new/report.txt").c_str(), &st), 0);
}

TEST_F(PathTest, MakeDirectoryChains)
{
    testsupport::TempDir dir;
    qelm_use_case_sensitive_path = 0;
    std::string chain = dir / "x/yy/zz/file";
    EXPECT_EQ(norvasys_try_mkdirs(chain.c_str(), nullptr), 0);
    struct stat st;
    EXPECT_EQ(stat((dir / "x/yy/zz").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(stat(chain.c_str(), &st), 0); // the last part is a file name
    EXPECT_EQ(norvasys_try_mkdirs(chain.c_str(), nullptr), 0); // existing ones are fine

    // Which prefixes are created: never a one-character one; lower-cased
    // unless the switch is 1.
    NORVASYS_IO spy = spy_table();
    norvasys_set_io(&spy);
    gSeen.clear();
    norvasys_try_mkdirs("/x/yy/zz/file", nullptr);
    EXPECT_EQ(gSeen, (std::vector<std::string>{"/x", "/x/yy", "/x/yy/zz"}));
    gSeen.clear();
    norvasys_try_mkdirs("A/Bb/F", nullptr);
    // "A/Bb" and "A" are looked up as written first (not there: folded).
    EXPECT_EQ(gSeen, (std::vector<std::string>{"A/Bb", "A", "a/bb"}));
    gSeen.clear();
    qelm_use_case_sensitive_path = 1;
    norvasys_try_mkdirs("./Dd/F", nullptr);
    EXPECT_EQ(gSeen, (std::vector<std::string>{"./Dd"}));
}

char *sysdup(const char *s) { return norvasys_cpymalloc(s, nullptr, nullptr); }
void sysfree(char *s)
{
    if (s) norvasys_free(s, (int64_t)strlen(s) + 1, nullptr, nullptr);
}

TEST_F(PathTest, DirectoryStrings)
{
    struct Row {
        const char *in;
        int add;
        const char *out;
    } rows[] = {{"cdu", 1, "cdu/"}, {"cdu/", 1, "cdu/"}, {"C:", 1, "C:"}, {"cdu/", 0, "cdu"},
                {"cdu", 0, "cdu"},  {"", 1, ""},         {"//", 0, "/"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in);
        char *d = sysdup(r.in);
        EXPECT_STREQ(norvasys_fix_directory(&d, r.add, nullptr, nullptr), r.out);
        EXPECT_STREQ(d, r.out);
        sysfree(d);
    }
    char *null_dir = nullptr;
    EXPECT_EQ(norvasys_fix_directory(&null_dir, 1, nullptr, nullptr), nullptr);

    struct Split {
        const char *in, *first, *second;
    } splits[] = {{"a b   ", "a", "b"}, {"ab", "ab", "ab"}, {" b", "", "b"}, {"a   b c\n", "a", "b c"}};
    for (const Split &s : splits) {
        SCOPED_TRACE(s.in);
        std::vector<char> text(s.in, s.in + strlen(s.in) + 1);
        char *f = nullptr, *g = nullptr;
        norvasys_split_directories(text.data(), &f, &g, nullptr, nullptr);
        EXPECT_STREQ(f, s.first);
        EXPECT_STREQ(g, s.second);
        sysfree(f);
        sysfree(g);
    }
    char *f = sysdup("x"), *g = sysdup("y");
    char *keep_f = f, *keep_g = g;
    norvasys_split_directories(nullptr, &f, &g, nullptr, nullptr);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(g, nullptr);
    sysfree(keep_f);
    sysfree(keep_g);

    const char *same = "ABC_1";
    EXPECT_EQ(norvasys_upcase_maybe_cpymalloc(same, nullptr), same);
    const char *mixed = "aBc";
    char *up = norvasys_upcase_maybe_cpymalloc(mixed, nullptr);
    EXPECT_NE(up, mixed);
    EXPECT_STREQ(up, "ABC");
    sysfree(up);
    EXPECT_EQ(norvasys_upcase_maybe_cpymalloc(nullptr, nullptr), nullptr);

    const char *p = "/a/b/c";
    EXPECT_EQ(norvasys_locate_directory_separator(p, 1), p);
    EXPECT_EQ(norvasys_locate_directory_separator(p, 0), p + 4);
    EXPECT_EQ(norvasys_locate_directory_separator("abc", 0), nullptr);
    EXPECT_EQ(norvasys_is_directory_separator('/'), 1);
    EXPECT_EQ(norvasys_is_directory_separator('\\'), 0);
}

TEST_F(PathTest, FileNames)
{
    struct Row {
        int sw;
        const char *dir, *sub;
        int yearflag;
        const char *want, *dir_after;
    } rows[] = {
        {0, "/data/cdu", "1905", 0, "/data/cdu/1905/deal.CDU", "/data/cdu/"},
        {0, "/data/cdu", "1905", 1, "/data/cdu/1905/2019/deal.CDU", "/data/cdu/"},
        {0, "/data/cdu*", "1905", 1, "/data/cdu/1905/deal.CDU.2019", "/data/cdu/"},
        {0, "", nullptr, 1, "./2019/deal.CDU", ""},
        {0, nullptr, nullptr, 0, "deal.CDU", nullptr},
        {0, "", "1905", 0, "1905/deal.CDU", ""},
        {0, "/data/", nullptr, 1, "/data/2019/deal.CDU", "/data/"},
        {1, "/Data", "HISTORY", 0, "/Data/history/deal.CDU", "/Data/"},
        {0, "/Data", "HISTORY", 0, "/Data/HISTORY/deal.CDU", "/Data/"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.dir ? r.dir : "(null)") + " " + (r.sub ? r.sub : "(null)"));
        qelm_use_case_sensitive_path = r.sw;
        char *dir = r.dir ? sysdup(r.dir) : nullptr;
        char *fn = norvasys_make_filename(&dir, "deal", "CDU", r.sub, r.yearflag, 2019, nullptr);
        EXPECT_STREQ(fn, r.want);
        EXPECT_STREQ(dir, r.dir_after);
        sysfree(fn);
        sysfree(dir);
    }
    char *fn = norvasys_make_filename(nullptr, "deal", "CDI", nullptr, 0, 0, nullptr);
    EXPECT_STREQ(fn, "deal.CDI");
    sysfree(fn);
}

// Write faults are injected through the table.
size_t failing_fwrite(const void *, size_t, size_t, FILE *) { return 0; }

TEST_F(PathTest, WriterServesFileAndMemory)
{
    testsupport::TempDir dir;
    std::string fn = dir / "out.txt";
    FILE *fp = fopen(fn.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    char image[32];
    memset(image, 'Q', sizeof image);
    char *cursor = image;
    gErr.clear();
    EXPECT_EQ(norvasys_fm_printf(fp, &cursor, "ab", nullptr, record_errfcn), 0);
    EXPECT_EQ(norvasys_fm_printf(nullptr, &cursor, "cd", nullptr, record_errfcn), 0);
    EXPECT_EQ(norvasys_fm_printf(fp, nullptr, "ef", nullptr, record_errfcn), 0);
    EXPECT_EQ(cursor, image + 4);
    EXPECT_STREQ(image, "abcd");
    char *null_cursor = nullptr;
    EXPECT_EQ(norvasys_fm_printf(nullptr, &null_cursor, "zz", nullptr, record_errfcn), 0);
    EXPECT_EQ(gErr, "");

    NORVASYS_IO t = *norvasys_io_default();
    t.io_fwrite = failing_fwrite;
    norvasys_set_io(&t);
    EXPECT_EQ(norvasys_fm_printf(fp, nullptr, "gh", nullptr, record_errfcn), 1);
    EXPECT_EQ(gErr, "fail to write to a file");
    norvasys_set_io(nullptr);
    fclose(fp);

    fp = fopen(fn.c_str(), "r");
    char back[16] = {0};
    ASSERT_NE(fgets(back, sizeof back, fp), nullptr);
    fclose(fp);
    EXPECT_STREQ(back, "abef");

    // A stream that is in error (written while open for reading) is reported.
    fp = fopen(fn.c_str(), "r");
    gErr.clear();
    EXPECT_EQ(norvasys_fm_printf(fp, nullptr, "x", nullptr, record_errfcn), 1);
    EXPECT_EQ(gErr, "fail to write to a file");
    fclose(fp);
}

// ALT_PATH: candidate paths built from fragments and their replacements.
class AltPathTest : public PathTest {
protected:
    void SetUp() override
    {
        PathTest::SetUp();
        root_ = dir_.path();
    }
    testsupport::TempDir dir_;
    std::string root_;
};

TEST_F(AltPathTest, ExistingCandidatesAndListMode)
{
    qelm_use_case_sensitive_path = 1;
    ASSERT_EQ(mkdir((dir_ / "b").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ / "d").c_str(), 0700), 0);
    std::string a = root_ + "/a/", b = root_ + "/b/", d = root_ + "/d/";
    std::vector<char> frag(a.begin(), a.end());
    frag.push_back('\0');
    const char *list[] = {b.c_str(), d.c_str(), nullptr};

    ALT_PATH *ap = norvasys_alt_path_init2(nullptr, frag.data(), list, 0, nullptr);
    ASSERT_NE(ap, nullptr);
    std::string path = a + "f";
    std::vector<char> pbuf(path.begin(), path.end());
    pbuf.push_back('\0');
    EXPECT_EQ(norvasys_alt_path_fcn2(ap, pbuf.data(), nullptr, nullptr, nullptr, nullptr), nullptr);
    dir_.write("d/f", "");
    char *got = norvasys_alt_path_fcn2(ap, pbuf.data(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), d + "f");
    dir_.write("b/f", "");
    got = norvasys_alt_path_fcn2(ap, pbuf.data(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), b + "f");
    // A path that exists comes back itself.
    std::string exists = b + "f";
    std::vector<char> ebuf(exists.begin(), exists.end());
    ebuf.push_back('\0');
    EXPECT_EQ(norvasys_alt_path_fcn2(ap, ebuf.data(), nullptr, nullptr, nullptr, nullptr), ebuf.data());
    Norvasys_alt_path_free(&ap, nullptr);
    EXPECT_EQ(ap, nullptr);

    // List mode: every candidate in turn, by passing each back.
    ap = norvasys_alt_path_init2(nullptr, frag.data(), list, 1, nullptr);
    got = norvasys_alt_path_fcn2(ap, pbuf.data(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), b + "f");
    got = norvasys_alt_path_fcn2(ap, got, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), d + "f");
    EXPECT_EQ(norvasys_alt_path_fcn2(ap, got, nullptr, nullptr, nullptr, nullptr), nullptr);
    Norvasys_alt_path_free(&ap, nullptr);
}

TEST_F(AltPathTest, FirstOccurrenceUpperCasingAndConditionalEntries)
{
    qelm_use_case_sensitive_path = 0;
    char frag[] = "/a/";
    const char *list[] = {"/b/", "/d/", nullptr};
    ALT_PATH *ap = norvasys_alt_path_init2(nullptr, frag, list, 1, nullptr);
    EXPECT_STREQ(frag, "/A/"); // upper-cased in place unless the switch is set
    char path[] = "/a/f/a/g";
    char *got = norvasys_alt_path_fcn2(ap, path, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(path, "/a/f/a/g"); // matched without regard to case; the caller's text is kept
    EXPECT_STREQ(got, "/b/f/a/g");  // only the first occurrence is replaced
    char mixed[] = "/Host/a/Deal.cdu";
    got = norvasys_alt_path_fcn2(ap, mixed, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(got, "/Host/b/Deal.cdu"); // the directories around the fragment keep their case
    Norvasys_alt_path_free(&ap, nullptr);

    // ":" NUL suffix NUL replacement: applies only to paths with the suffix.
    qelm_use_case_sensitive_path = 1;
    static const char cond[] = ":\0.CDU\0/B/";
    const char *clist[] = {cond, nullptr};
    char cfrag[] = "/A/";
    ap = norvasys_alt_path_init2(nullptr, cfrag, clist, 0, nullptr);
    got = norvasys_alt_path_one(ap, "/A/deal.CDU", "/A/", clist, 0, nullptr, nullptr);
    EXPECT_STREQ(got, "/B/deal.CDU");
    EXPECT_EQ(norvasys_alt_path_one(ap, "/A/deal.CDP", "/A/", clist, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(norvasys_alt_path_one(ap, "U", "/A/", clist, 0, nullptr, nullptr), nullptr); // suffix longer
    EXPECT_EQ(norvasys_alt_path_one(ap, "/A/x", "/A/", clist, 1, nullptr, nullptr), nullptr); // end of list
    // The work buffer grows for a long candidate.
    std::string longpath = "/A/" + std::string(500, 'z') + ".CDU";
    got = norvasys_alt_path_one(ap, longpath.c_str(), "/A/", clist, 0, nullptr, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), "/B/" + std::string(500, 'z') + ".CDU");
    EXPECT_GE(ap->altp_bufcap, (int)longpath.size() + 3 + 1);
    Norvasys_alt_path_free(&ap, nullptr);
}

// The system block and the error function given to one candidate serve its
// allocations: the work buffer and, in list mode, the copy of the path.
TEST_F(AltPathTest, CandidateAllocationFailuresReachTheErrorFunction)
{
    qelm_use_case_sensitive_path = 1;
    const char *list[] = {"/B/", nullptr};
    for (int listmode : {0, 1}) {
        SCOPED_TRACE(listmode);
        char frag[] = "/A/";
        ALT_PATH *ap = norvasys_alt_path_init2(nullptr, frag, list, listmode, nullptr);
        ASSERT_NE(ap, nullptr);
        testsupport::CountdownAlloc cd;
        cd.fail_at(1); // the first request of the candidate
        gErr.clear();
        EXPECT_EQ(norvasys_alt_path_one(ap, "/A/f", "/A/", list, 0, nullptr, record_errfcn), nullptr);
        // A raw request of at most 511 bytes rounds to 0 kilobytes.
        EXPECT_EQ(gErr, "ERROR: Not enough memory to run.  Request = c0 Kbytes");
        EXPECT_EQ(cd.outstanding(), 0);
        // Through the lookup too, which hands its error function on.
        cd.fail_at(1);
        gErr.clear();
        char path[] = "/A/f";
        EXPECT_EQ(norvasys_alt_path_fcn2(ap, path, nullptr, nullptr, nullptr, record_errfcn), nullptr);
        EXPECT_EQ(gErr, "ERROR: Not enough memory to run.  Request = c0 Kbytes");
        Norvasys_alt_path_free(&ap, nullptr);
        EXPECT_EQ(cd.outstanding(), 0);
    }
}

TEST_F(AltPathTest, FragmentsBeyondFiftyAreDropped)
{
    qelm_use_case_sensitive_path = 1;
    std::vector<std::string> frags(52);
    ALT_PATH *ap = nullptr;
    const char *list[] = {"/R/", nullptr};
    for (int i = 0; i < 52; i++) {
        frags[i] = "/F" + std::to_string(i) + "/";
        ap = norvasys_alt_path_init2(ap, frags[i].data(), list, 1, nullptr);
    }
    EXPECT_EQ(ap->altp_frags[49], frags[49].data());
    EXPECT_EQ(ap->altp_frags[50], nullptr);
    char path[] = "/F51/x";
    EXPECT_EQ(norvasys_alt_path_fcn2(ap, path, nullptr, nullptr, nullptr, nullptr), nullptr);
    char path2[] = "/F49/x";
    EXPECT_STREQ(norvasys_alt_path_fcn2(ap, path2, nullptr, nullptr, nullptr, nullptr), "/R/x");
    Norvasys_alt_path_free(&ap, nullptr);
}

} // namespace
