// The library version check and the two readers of the version-information
// file: status codes, stale and missing files, the report form's texts,
// overlong lines and the caller's message capacity.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/api/qelmsubs.h"
#include "engine/runtime/cmoerr.h"
#include "sys/sys_internal.h"

namespace {

/* 2019-02-06 12:00:00 UTC */
time_t fixed_now() { return 1549454400; }

// Gives a test its own directory for qelmsubs.inf and a fixed clock, since the status form judges
// the file's age against the current time. Both are undone in TearDown.
class VersionFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side out of each other's files.
        dir_ = "/tmp/qelmsubs_version_" + std::to_string(getpid());
        std::filesystem::create_directories(dir_);
        // The call hands back the clock function it replaces; it is kept so that TearDown can put
        // it back for later tests.
        saved_now_ = norvasys_set_now(fixed_now);
    }
    void TearDown() override
    {
        norvasys_set_now(saved_now_);
        std::filesystem::remove_all(dir_);
    }
    void write(const std::string &text)
    {
        // Binary mode keeps \r\n as the row gives it. The stream is a temporary, so the file is
        // flushed and closed at the end of this statement, before a reader opens it.
        std::ofstream(dir_ + "/qelmsubs.inf", std::ios::binary) << text;
    }
    /* The report form's report text and console text. */
    void report_form(int verbose, std::string *rpt, std::string *console)
    {
        // The report goes to an unnamed temporary file, which disappears when it is closed.
        FILE *fp = tmpfile();
        ASSERT_NE(fp, nullptr);
        std::string name = dir_ + "/qelmsubs.inf";
        testing::internal::CaptureStdout();
        cm_pars_version_info_file(name.c_str(), 0, verbose, nullptr, nullptr, 0, fp);
        // Pushes text still buffered by the C library into the capture before the capture is read.
        fflush(stdout);
        *console = testing::internal::GetCapturedStdout();
        // A stream that was just written must be repositioned before it is read; this also returns
        // to the start of the report.
        rewind(fp);
        rpt->clear();
        int c;
        while ((c = getc(fp)) != EOF) rpt->push_back((char)c);
        fclose(fp);
    }
    std::string dir_;
    NORVASYS_NOWFCN saved_now_ = nullptr;
};

TEST_F(VersionFile, StatusForm)
{
    const char *stale = "WARNING: The qelmsubs.inf file in provided CDU directory is stale!\n";
    struct Row {
        const char *what;
        const char *file; /* NULL: no file */
        int status;
        const char *msg;
    } rows[] = {
        {"outdated", "title\n3.4f - rel 20190101\n3.4a old\n", 1, "3.4f - rel 20190101|3.4a old"},
        {"current", "title\n3.4e - rel 20190101\n3.5z\n", 0, "3.4e - rel 20190101|3.5z"},
        {"newer than latest", "title\n3.4d - rel 20190101\n3.4a\n", 0, "3.4d - rel 20190101|3.4a"},
        {"unsupported", "title\n3.5b - rel 20190101\n3.5a\n", 2, "3.5b - rel 20190101|3.5a"},
        {"lower-case latest", "title\n3.4F - rel 20190101\n3.4A\n", 1, "3.4F - rel 20190101|3.4A"},
        {"no oldest word", "title\n3.4f - rel 20190101\n\n", 3, "3.4f - rel 20190101|"},
        {"nine months old", "title\n3.4f - rel 20180506\n3.4a\n", 1, "3.4f - rel 20180506|3.4a"},
        /* whole months from 20180406 to 20190206: 10 */
        {"ten months old", "title\n3.4f - rel 20180406\n3.4a\n", 3, stale},
        {"no dash", "title\n3.4f rel 20190101 x\n3.4a\n", 3, stale},
        {"no date", "title\n3.4f - rel\n3.4a\n", 3, stale},
        {"one line", "title\n", 3, ""},
        {"crlf lines", "title\r\n3.4f - rel 20190101\r\n3.4a\r\n", 1, "3.4f - rel 20190101|3.4a"},
        {"no file", nullptr, 3, "WARNING: The qelmsubs.inf file in provided CDU directory not found!!!\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Drops the previous row's file; otherwise the row without a file would read that one.
        std::filesystem::remove(dir_ + "/qelmsubs.inf");
        if (r.file) write(r.file);
        // No row expects -1, so a status that was never stored shows up as a failure.
        int status = -1;
        char msg[QELM_VERSION_MSG_SIZE];
        memset(msg, 'Q', sizeof msg);
        // The return value is the library's own version in each row, whatever the file says; the
        // verdict comes only through status and msg.
        EXPECT_STREQ(qelm_version_validate("3.4e", dir_.c_str(), &status, msg, sizeof msg), "3.4e");
        EXPECT_EQ(status, r.status);
        EXPECT_STREQ(msg, r.msg);
    }
}

TEST_F(VersionFile, OverlongLinesAndMessageCapacity)
{
    /* Line 2 carries 300 characters past its date, line 3 is 300 long; each
    ** counts for its first 255 characters and nothing spills over. */
    std::string line2 = "3.4f - rel 20190101 " + std::string(300, 'y');
    // 4 + 296 = 300 characters, of which the first 255 are expected in the message.
    std::string line3 = "3.4a" + std::string(296, 'z');
    write("title\n" + line2 + "\n" + line3 + "\n");
    int status = -1;
    // Eight bytes more than the capacity passed below, so that a write past the capacity lands on
    // a 'Q' that can be checked.
    char msg[QELM_VERSION_MSG_SIZE + 8];
    memset(msg, 'Q', sizeof msg);
    qelm_version_validate("3.4e", dir_.c_str(), &status, msg, QELM_VERSION_MSG_SIZE);
    EXPECT_EQ(status, 1); /* the oldest version is line 3's first word, not spilled text */
    EXPECT_EQ(std::string(msg), line2.substr(0, 255) + "|" + line3.substr(0, 255));
    // 255 + 1 for the bar + 255 = 511, which with the terminator needs a capacity of at least 512.
    EXPECT_EQ(strlen(msg), 511u);
    EXPECT_EQ(msg[QELM_VERSION_MSG_SIZE], 'Q');

    /* A small buffer gets the message cut, terminated, and nothing past it. */
    memset(msg, 'Q', sizeof msg);
    // Capacity counts the terminator: 16 bytes hold 15 characters and the null, and msg[16] must
    // stay untouched.
    qelm_version_validate("3.4e", dir_.c_str(), &status, msg, 16);
    EXPECT_STREQ(msg, line2.substr(0, 15).c_str());
    EXPECT_EQ(msg[16], 'Q');

    /* No buffer: the message is dropped, the status still comes. */
    status = -1;
    // Status was put back to -1 first, because the earlier calls had already left a 1 in it.
    qelm_version_validate("3.4e", dir_.c_str(), &status, nullptr, 0);
    EXPECT_EQ(status, 1);
}

// The same file read for people instead of a status code. The report text does not depend on
// verbose; on the console verbose adds the WARNING or ERROR line above the advice, as the first
// two rows show. A current version, a missing file or an empty first line produces no text in
// either place, even with verbose on.
TEST_F(VersionFile, ReportForm)
{
    // Report lines start with "\n!", whereas the console copies start with "\n\n" and close with a
    // newline, so the two texts are spelled out separately.
    const std::string should_f = "\n! You Should Use: Version == 3.4f ==  You Are Using: Version == 3.4e ==";
    const std::string warn = "\n!\n! WARNING:  Latest version of NORVA CMO SUBROUTINES is not used: ";
    struct Row {
        const char *what;
        const char *file;
        int verbose;
        std::string rpt;
        std::string console;
    } rows[] = {
        {"outdated", "title\n3.4f - rel 20190101\n3.4a\n", 0, warn + should_f,
         "\n\n You Should Use: Version == 3.4f ==  You Are Using: Version == 3.4e ==\n"},
        {"outdated, verbose", "title\n3.4f - rel 20190101\n3.4a\n", 1, warn + should_f,
         "\n\n WARNING:  Latest version of NORVA CMO SUBROUTINES is not used: "
         "\n\n You Should Use: Version == 3.4f ==  You Are Using: Version == 3.4e ==\n"},
        {"current", "title\n3.4e - rel 20190101\n3.5a\n", 1, "", ""},
        {"unsupported", "title\n3.5b - rel 20190101\n3.5a\n", 1,
         "\n!\n! ERROR: You are using UNSUPPORTED (earlier than 3.5A) version of NORVA CMO SUBROUTINES: "
         "\n! You Should Use: Version == 3.5b ==  You Are Using: Version == 3.4e ==",
         "\n\n ERROR: You are using UNSUPPORTED (earlier than 3.5A) version of NORVA CMO SUBROUTINES: "
         "\n\n You Should Use: Version == 3.5b ==  You Are Using: Version == 3.4e ==\n"},
        /* The report form reads no date: a stale file still warns. */
        {"stale date", "title\n3.4f - rel 20100101\n3.4a\n", 0, warn + should_f,
         "\n\n You Should Use: Version == 3.4f ==  You Are Using: Version == 3.4e ==\n"},
        {"two lines", "title\n3.4f - rel 20190101\n", 0, warn + should_f,
         "\n\n You Should Use: Version == 3.4f ==  You Are Using: Version == 3.4e ==\n"},
        {"empty first line", "\n3.4f - rel 20190101\n3.4a\n", 1, "", ""},
        {"no file", nullptr, 1, "", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(dir_ + "/qelmsubs.inf");
        if (r.file) write(r.file);
        std::string rpt, console;
        report_form(r.verbose, &rpt, &console);
        EXPECT_EQ(rpt, r.rpt);
        EXPECT_EQ(console, r.console);
    }
}

TEST(Version, LibraryVersion)
{
    EXPECT_STREQ(cmoi_version(), "3.4e");
    EXPECT_STREQ(qelm_version_chk(QELM_HEADER_VERSION), "3.4e");
    int status = -1;
    // Starts non-empty, so that the empty string expected below proves the call wrote to it.
    char msg[8] = "x";
    // A null directory gives status 3 like a missing file, but with an empty message instead of
    // the not-found warning.
    EXPECT_STREQ(qelm_version_validate("3.4e", nullptr, &status, msg, sizeof msg), "3.4e");
    EXPECT_EQ(status, 3);
    EXPECT_STREQ(msg, "");
}

// The exit tests match their pattern against stderr, so the hook has to print there. It returns,
// which leaves ending the process to the library.
void to_stderr(const char *msg) { fprintf(stderr, "fatal: %s\n", msg); }

// The statement runs in a child process, so the hook set in it does not reach the other tests.
TEST(VersionDeath, HeaderMismatchIsFatal)
{
    /* Exact comparison: a letter of another case is a mismatch. */
    EXPECT_EXIT(
        {
            gDeadErrdieFcn = to_stderr;
            qelm_version_chk("3.4E");
        },
        ::testing::ExitedWithCode(1),
        "fatal: Your version of qelm.h \\(3.4E\\) doesn't match the version of the Norva CMO Subroutines library "
        "\\(3.4e\\)");
}

} // namespace

#include "engine/dealdb/cmodbinf.h"

namespace {

// Checks the database side's own error function: it passes its text to the hook unchanged and
// exits with code 1 once the hook returns.
TEST(CmodbinfDeath, ErrorFunctionEndsTheProcess)
{
    /* The library's default host hook returns; the fatal path then ends. */
    EXPECT_EXIT(
        {
            gDeadErrdieFcn = to_stderr;
            cmodbinf_errdie("ERROR: Not enough memory to run.");
        },
        ::testing::ExitedWithCode(1), "fatal: ERROR: Not enough memory to run.");
}

} // namespace
