// Failed opens of the thin fixture deal with its messages shown (the
// options block MINIMAL), one mutation of its base file a row: the error
// report closes the reader while a reader position is parked (an include,
// the update-file look-ahead of the payment rules), and the parked
// position must not bring the closed file back for the teardown to close a
// second time. Each open runs in a child process, so that a crash of the
// plain build fails the row instead of the suite; the child's standard
// input is a pipe, so that a report waiting on it would show as a timeout.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmoerr.h"
#include "support/countdown_alloc.h"
#include "support/tempdir.h"
#include "tests/support/fileio.h"

namespace {

const std::string kCdu = std::string(TEST_DATA_DIR) + "/thin/cdu";

// How a child's open ended.
struct Outcome {
    bool finished = false; // the child ended by itself within the wait
    bool exited = false;   // ... with an exit status (no signal)
    int status = -1;       // its exit status: 0 the open failed and left nothing, 3 it succeeded, 4 blocks left
    std::string out;       // its standard output: the report and the line "SLOTS: ..."
};

// Opens TEST1 from dirs in a child whose standard input is a pipe that the
// parent keeps open, and waits at most wait_s seconds for it.
Outcome open_in_child(const std::string &dirs, int mode, long date, int wait_s = 30)
{
    Outcome o;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return o;
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(in[1]);
        close(out[0]);
        dup2(in[0], 0);
        dup2(out[1], 1);
        int rc = 0;
        {
            testsupport::CountdownAlloc count;
            {
                QELMMISC misc{};
                qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
                QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", mode, date, 0, 0, nullptr, nullptr);
                printf("\nSLOTS:");
                for (char *&p : misc.qelmmisc_errmsg) {
                    printf(" [%s]", p ? p : "");
                    if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
                }
                printf(" LINE %d\n", misc.qelmmisc_err_line);
                if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
                if (h) {
                    qelm_free(&h);
                    rc = 3;
                }
            }
            if (rc == 0 && count.outstanding() != 0) rc = 4;
        }
        fflush(stdout);
        _exit(rc);
    }
    close(in[0]);
    close(out[1]);
    // Read the child's output while waiting, so that a full pipe cannot
    // stall it; the write end of its standard input stays open.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait_s);
    int st = 0;
    bool ended = false;
    while (!ended) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t k = read(out[0], buf, sizeof buf);
            if (k > 0) o.out.append(buf, (size_t)k);
        }
        if (waitpid(pid, &st, WNOHANG) == pid) ended = true;
        else if (std::chrono::steady_clock::now() > until) break;
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    } else {
        char buf[4096];
        ssize_t k;
        while ((k = read(out[0], buf, sizeof buf)) > 0) o.out.append(buf, (size_t)k);
    }
    close(out[0]);
    close(in[1]);
    o.finished = ended;
    o.exited = ended && WIFEXITED(st);
    o.status = o.exited ? WEXITSTATUS(st) : -1;
    return o;
}

struct Mutation {
    const char *name;
    const char *find;    // a text of the base file ("" for none)
    std::string replace; // what takes its place
    int mode;
    long date;
    std::string want; // a part of the first message the open reports
    int line;         // the line it reports
};

// The base file with one mutation, in a fresh directory with an empty
// subdirectory "incdir" beside it; the update files are the fixture's.
std::string write_deal(const testsupport::TempDir &dir, const Mutation &m)
{
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi");
    if (*m.find) {
        const size_t at = cdi.find(m.find);
        if (at == std::string::npos) ADD_FAILURE() << "no " << m.find << " in the fixture";
        else cdi.replace(at, strlen(m.find), m.replace);
    }
    std::filesystem::create_directories(dir / "cdi/incdir");
    dir.write("cdi/test1.cdi", cdi);
    return dir / "cdi" + " " + kCdu;
}

const std::string kFull = "FULL_DEALNAME";
std::string include(const char *name) { return std::string("INCLUDE \"") + name + "\"\n" + kFull; }

TEST(DealErrorPath, FailedOpensWithMessagesShownReleaseTheReaderOnce)
{
    const Mutation rows[] = {
        {"a missing include file", "FULL_DEALNAME", include("nosuch.inc"), 1, 20200630,
         "Can't open include file \"", 2},
        {"a missing include file, mode 0", "FULL_DEALNAME", include("nosuch.inc"), 0, 0,
         "Can't open include file \"", 2},
        // Each level parks the includer's position and opens the file: two
        // of the ten slots; the sixth level finds none to park in.
        {"an include of the base file itself", "FULL_DEALNAME", include("test1.cdi"), 1, 20200630,
         "CMO_MAX_PFILE_NUMBER exceeded", 2},
        {"an include of a directory", "FULL_DEALNAME", include("incdir"), 1, 20200630, "Read error, ", 2},
        {"an include of an empty name", "FULL_DEALNAME", include(""), 1, 20200630, "Read error, ", 2},
        // The errors of the payment rules' record (line 15), raised while
        // its position is parked for the look-ahead into the update file.
        {"a settlement date after the first pay date", "! SETTLEMENT DATE: 20200130", "! SETTLEMENT DATE: 20200301",
         0, 0, "For deal TEST1 tranche/block A first paydate 20200225  earlier than deal settle date 20200301 ", 15},
        {"a Dated date of 30 February", "Dated 20200101  Next 20200225\n!\n! Tranche \"B\"",
         "Dated 20200230  Next 20200225\n!\n! Tranche \"B\"", 1, 20200630,
         "For deal TEST1 tranche/block A first paydate 20200225  earlier than dated date 20200230 plus delay 24", 15},
        // A settlement mode outside 0 to 7 is refused at the call, before
        // any file is read: no line.
        {"settlement mode -1", "", "", -1, 20200630, "QELM_DEAL: invalid settlement mode (-1).  Must be 0 to 7", 0},
        {"settlement mode 99", "", "", 99, 20200630, "QELM_DEAL: invalid settlement mode (99).  Must be 0 to 7", 0},
        {"settlement date 99999999", "", "", 1, 99999999, "Invalid settlement date (99999999)", 15},
    };
    for (const Mutation &m : rows) {
        SCOPED_TRACE(m.name);
        testsupport::TempDir dir;
        const std::string dirs = write_deal(dir, m);
        const Outcome o = open_in_child(dirs, m.mode, m.date);
        EXPECT_TRUE(o.finished) << "the open did not come back\n" << o.out;
        EXPECT_TRUE(!o.finished || o.exited) << "the open crashed\n" << o.out;
        if (!o.exited) continue;
        EXPECT_EQ(o.status, 0) << "3: opened, 4: blocks left\n" << o.out;
        const size_t slots = o.out.rfind("SLOTS:");
        EXPECT_NE(slots, std::string::npos) << o.out;
        if (slots == std::string::npos) continue;
        const std::string reported = o.out.substr(slots);
        EXPECT_EQ(reported.rfind("SLOTS: [" + m.want, 0), 0u) << reported;
        EXPECT_NE(reported.find(" LINE " + std::to_string(m.line) + "\n"), std::string::npos) << reported;
    }
}

// A zero byte in a line of the base file: read on, the deal's full name
// would silently be "TEST PASS" and the deal would open.
TEST(DealErrorPath, NulByteInABaseFileLineIsRefused)
{
    const Mutation m{"", "TEST PASS-THROUGH", std::string("TEST PASS\0-THROUGH", 18), 1, 20200630, "", 2};
    testsupport::TempDir dir;
    const std::string dirs = write_deal(dir, m);
    const Outcome o = open_in_child(dirs, m.mode, m.date);
    ASSERT_TRUE(o.exited) << o.out;
    EXPECT_EQ(o.status, 0) << "3: opened, 4: blocks left\n" << o.out;
    const size_t slots = o.out.rfind("SLOTS:");
    ASSERT_NE(slots, std::string::npos) << o.out;
    const std::string reported = o.out.substr(slots);
    // "FULL_DEALNAME: TEST PASS": the zero byte is character 25 of line 2.
    EXPECT_NE(reported.find("/cdi/TEST1.CDI record 2 holds a NUL byte at column 25"), std::string::npos)
        << reported;
    EXPECT_NE(reported.find(" LINE 2\n"), std::string::npos) << reported;
}

// A zero byte in a line of the update file: the open fails naming the
// line, and the reader's file is released once, whichever of its owners
// lets it go first (the deal's update-file slot and the reader).
TEST(DealErrorPath, NulByteInAnUpdateFileLineIsRefused)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu/2006");
    dir.write("cdi/test1.cdi", testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi"));
    std::string cdu = testsupport::slurp(kCdu + "/2006/test1.cdu");
    const size_t at = cdu.find("AS OF 20200601");
    ASSERT_NE(at, std::string::npos);
    cdu.insert(at + 5, 1, '\0'); // "AS OF\0 20200601": column 6 of line 2
    dir.write("cdu/2006/test1.cdu", cdu);
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        const Outcome o = open_in_child(dir / "cdi" + " " + dir / "cdu", mode, 20200630);
        ASSERT_TRUE(o.exited) << "the open crashed or hung\n" << o.out;
        if (mode == 0) {
            EXPECT_EQ(o.status, 3) << o.out; // a new deal reads no update file
            continue;
        }
        EXPECT_EQ(o.status, 0) << "3: opened, 4: blocks left\n" << o.out;
        const size_t slots = o.out.rfind("SLOTS:");
        ASSERT_NE(slots, std::string::npos) << o.out;
        const std::string reported = o.out.substr(slots);
        EXPECT_NE(reported.find("/cdu/2006/TEST1.CDU record 2 holds a NUL byte at column 6"), std::string::npos)
            << reported;
    }
}

} // namespace
