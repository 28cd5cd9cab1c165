// Deal file access: torpedo files, the file-name cache and the host's file
// hook (counted), alternate paths, the returned-path buffer, LZ4 files read
// and re-read from their start, and allocation failures over open, read and
// close.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/reader_fixture.h"
#include "recfile/datapipe.h"
#include "support/countdown_alloc.h"
#include "support/fileio.h"
#include "support/tempdir.h"

namespace {

using readertest::Deal;
using readertest::fixture;

// A host file hook that counts its calls, remembers the candidates and
// maps them through a replacement table (unknown names pass unchanged;
// a name mapped to "" is refused).
struct Hook {
    int calls = 0;
    std::vector<std::string> seen;
    std::vector<std::pair<std::string, std::string>> map;
    std::string result;
    CMO *raise_in = nullptr; // set: the hook asks this deal to raise

    static char *fcn(void *userp, char *path, const char *mode, int reserved)
    {
        (void)mode;
        (void)reserved;
        Hook *h = (Hook *)userp;
        h->calls++;
        h->seen.push_back(path);
        if (h->raise_in) {
            // What qelm_raise_errdie leaves: the host's message and flag 99;
            // the hook runs with no trap, so nothing may jump from here.
            CMOERR *errp = h->raise_in->cmo_cmoerrp;
            EXPECT_EQ(errp->cmoerr_trap_depth, 0);
            EXPECT_EQ(errp->cmoerr_in_callback, 1);
            static char msg[] = "host refuses the file";
            errp->cmoerr_errinfo.errinfo_errmsg = msg;
            errp->cmoerr_errflag = CMOERR_FLAG_USER_RAISED;
            return nullptr;
        }
        h->result = path;
        for (auto &m : h->map)
            if (m.first == path) h->result = m.second;
        return h->result.empty() ? nullptr : h->result.data();
    }
};

void install(Deal &d, Hook &h)
{
    if (!d.cmop->cmo_alterusep)
        d.cmop->cmo_alterusep =
            (QELMMISC_ALTERUSE *)norvasys_sizemalloc_exact(sizeof(QELMMISC_ALTERUSE), &d.cmop->cmo_sys, nullptr);
    d.cmop->cmo_alterusep->altu_altfile_fcn = (QELM_HOOK_FCN)(void (*)(void))Hook::fcn;
    d.cmop->cmo_alterusep->altu_altfile_userp = &h;
}

// 100 to 199 bytes with "TORPEDO" on the first line: absent for existence
// tests, yet opened by an open.
TEST(DealFileAccess, TorpedoFiles)
{
    struct Row {
        const char *name;
        int access; // cmo_access: 0 present, 1 absent
    } rows[] = {{"torpedo_99.cdi", 0},    {"torpedo_150.cdi", 1},   {"torpedo_200.cdi", 0},
                {"torpedo_lower.cdi", 0}, {"torpedo_later.cdi", 0}, {"no_such_file.cdi", 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Deal d;
        std::string path = fixture(r.name);
        EXPECT_EQ(cmo_access(d.cmop, path.data()), r.access);
        EXPECT_EQ(cm_is_torpedo_file(path.c_str()), std::string(r.name) == "torpedo_150.cdi" ? 1 : 0);
    }
    Deal d;
    std::string path = fixture("torpedo_150.cdi");
    FILE *fp = cmo_fopen(d.cmop, path.data(), "rb");
    EXPECT_NE(fp, nullptr);
    if (fp) fclose(fp);
    EXPECT_EQ(cm_verify_torpedo_file(d.cmop, path.c_str()), 1);
}

// A name tested twice calls the host hook once; the second answer, present
// or absent, comes from the cache, even after the disk changed. An open
// still tests the file.
TEST(DealFileAccess, CacheAnswersRepeatedExistenceTests)
{
    testsupport::TempDir dir;
    dir.write("here.cdi", "X\n");
    Deal d;
    Hook h;
    install(d, h);
    std::string here = dir / "here.cdi", gone = dir / "gone.cdi";
    EXPECT_EQ(cmo_access(d.cmop, here.data()), 0);
    EXPECT_EQ(cmo_access(d.cmop, gone.data()), 1);
    EXPECT_EQ(h.calls, 2);
    remove(here.c_str());
    dir.write("gone.cdi", "X\n");
    EXPECT_EQ(cmo_access(d.cmop, here.data()), 0);
    EXPECT_EQ(cmo_access(d.cmop, gone.data()), 1);
    EXPECT_EQ(h.calls, 2);
    // An open maps the name again: the hook runs, and the file now found is
    // recorded for the next existence test.
    FILE *fp = cmo_fopen(d.cmop, gone.data(), "rb");
    EXPECT_NE(fp, nullptr);
    if (fp) fclose(fp);
    EXPECT_EQ(h.calls, 3);
    EXPECT_EQ(cmo_access(d.cmop, gone.data()), 0);
    EXPECT_EQ(h.calls, 3);
}

// The hook's answer replaces the candidate; NULL makes it absent.
TEST(DealFileAccess, HookMapsOrRefuses)
{
    testsupport::TempDir dir;
    dir.write("real.cdi", "X\n");
    Deal d;
    Hook h;
    install(d, h);
    std::string asked = dir / "asked.cdi", real = dir / "real.cdi", refused = dir / "real2.cdi";
    h.map = {{asked, real}, {refused, ""}};
    dir.write("real2.cdi", "X\n");
    char *p = cmo_maybe_altfile(d.cmop, asked.data(), 0, "rb");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), real);
    EXPECT_EQ(cmo_maybe_altfile(d.cmop, refused.data(), 0, "rb"), nullptr);
}

// An error the hook asks for is raised once the hook has returned.
TEST(DealFileAccess, HookRaisesAfterReturning)
{
    Deal d;
    Hook h;
    install(d, h);
    h.raise_in = d.cmop;
    std::string name = fixture("deal.cdi");
    readertest::Raised e = d.trapped([&] { cmo_access(d.cmop, name.data()); });
    EXPECT_NE(e.msg.find("host refuses the file"), std::string::npos) << e.msg;
    EXPECT_EQ(h.calls, 1);
    EXPECT_EQ(d.cmop->cmo_cmoerrp->cmoerr_in_callback, 0);
}

// A file error names the path really read: the name as the file layer
// maps it.
TEST(DealFileAccess, FileErrorsReportTheMappedPath)
{
    Deal d;
    Hook h;
    install(d, h);
    const std::string real = fixture("long_16384.cdi");
    const std::string asked = fixture("asked_for.cdi");
    h.map = {{asked, real}};
    d.start_file(asked);
    readertest::Raised e = d.trapped([&] { d.read_all(); });
    EXPECT_NE(e.msg.find(asked + " record 1 is too long.  Exceeds max allowed, 16384, (at line 1 of file " + real +
                         ")"),
              std::string::npos)
        << e.msg;
}

// With a fragment of the alternate-path table in the name, only its
// variants are tried, in the table's order; the name itself never is.
TEST(DealFileAccess, AlternatePathsReplaceTheName)
{
    testsupport::TempDir dir;
    mkdir((dir / "old").c_str(), 0700);
    mkdir((dir / "new2").c_str(), 0700);
    dir.write("old/deal.cdu", "X\n");
    dir.write("new2/deal.cdu", "X\n");
    Deal d;
    Hook h;
    install(d, h);
    char frag[] = "/OLD/";
    const char *const list[] = {"/NEW1/", "/NEW2/", nullptr};
    d.cmop->cmo_alt_cdu_pathp = norvasys_alt_path_init2(nullptr, frag, list, 1, &d.cmop->cmo_sys);

    std::string name = dir / "old/deal.cdu";
    char *p = cmo_maybe_altfile(d.cmop, name.data(), 0, "rb");
    ASSERT_NE(p, nullptr);
    // The fragment matches without regard to case; the rest of the name
    // keeps the caller's case, the host's directories included.
    EXPECT_EQ(std::string(p), dir.path() + "/NEW2/deal.cdu");
    EXPECT_EQ(name, dir / "old/deal.cdu"); // the caller's name is not changed
    ASSERT_EQ(h.seen.size(), 2u);
    EXPECT_EQ(h.seen[0], dir.path() + "/NEW1/deal.cdu");
    EXPECT_EQ(h.seen[1], dir.path() + "/NEW2/deal.cdu");

    // No variant exists: absent, though the name itself does.
    remove((dir / "new2/deal.cdu").c_str());
    std::string again = dir / "old/deal.cdu";
    EXPECT_EQ(cmo_maybe_altfile(d.cmop, again.data(), 0, "rb"), nullptr);
    Norvasys_alt_path_free(&d.cmop->cmo_alt_cdu_pathp, &d.cmop->cmo_sys);
}

// Each lookup overwrites the path the one before returned; a longer path
// grows the buffer (paths one character longer each time, so that a buffer
// sized to the text without its terminator would be overrun).
TEST(DealFileAccess, ReturnedPathBuffer)
{
    testsupport::TempDir dir;
    Deal d;
    std::vector<std::string> names = {"a.cdi", "ab.cdi", "abc.cdi", "abcd.cdi"};
    const char *last = nullptr;
    for (const std::string &n : names) {
        dir.write(n, "X\n");
        std::string path = dir / n;
        char *p = cmo_maybe_altfile(d.cmop, path.data(), 0, "rb");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p), path);
        last = p;
    }
    std::string first = dir / names[0];
    EXPECT_EQ(cmo_maybe_altfile(d.cmop, first.data(), 0, "rb"), last);
    EXPECT_EQ(std::string(last), first);
}

// An LZ4 file reads as its text; a seek to the start reads it again from
// its first byte; any other seek is refused. A plain file seeks anywhere.
TEST(DealFileAccess, Lz4ReadAndSeek)
{
    const std::string text = testsupport::slurp(fixture("deal.cdi"));
    Deal d;
    std::string path = fixture("deal_lz4.cdi");
    NORVAFILE *nfp = cmo_norvafile_fopen(d.cmop, path.data(), "rb");
    ASSERT_NE(nfp, nullptr);
    EXPECT_EQ(nfp->norvafile_lz4, 1);
    std::vector<char> buf(CMO_QBUFF_READ);
    auto read = [&] {
        int n = cmo_norvafile_fread(d.cmop, nfp, buf.data());
        return std::string(buf.data(), (size_t)n);
    };
    EXPECT_EQ(read(), text);
    EXPECT_EQ(read(), "");
    EXPECT_EQ(cmo_norvafile_fseek(d.cmop, nfp, 0, SEEK_SET), 0);
    EXPECT_EQ(read(), text);
    readertest::Raised e = d.trapped([&] { cmo_norvafile_fseek(d.cmop, nfp, 10, SEEK_SET); });
    EXPECT_NE(e.msg.find("CMO_NORVAFILE_FSEEK: LZ4 compressed file can only be repositioned to its start "
                         "(offset 10, origin 0)"),
              std::string::npos)
        << e.msg;
    cmo_norvafile_free(d.cmop, &nfp);
    EXPECT_EQ(nfp, nullptr);

    std::string plain = fixture("deal.cdi");
    nfp = cmo_norvafile_fopen(d.cmop, plain.data(), "rb");
    ASSERT_NE(nfp, nullptr);
    EXPECT_EQ(nfp->norvafile_lz4, 0);
    EXPECT_EQ(cmo_norvafile_fseek(d.cmop, nfp, 10, SEEK_SET), 0);
    EXPECT_EQ(read(), text.substr(10));
    cmo_norvafile_free(d.cmop, &nfp);

    // The "$" line comes first, without its "$".
    std::string dollar = fixture("deal_dollar.cdi");
    nfp = cmo_norvafile_fopen(d.cmop, dollar.data(), "rb");
    ASSERT_NE(nfp, nullptr);
    EXPECT_EQ(read(), "! stored copy of deal.cdi\n" + text);
    cmo_norvafile_free(d.cmop, &nfp);
}

// Every allocation made while an LZ4 deal file is opened, read and closed
// fails in turn: each failure raises the one out-of-memory message and
// leaves nothing behind.
TEST(DealFileAccess, AllocationFailuresOverOpenReadClose)
{
    int failures = 0;
    for (long n = 1; n < 200; n++) {
        SCOPED_TRACE(n);
        testsupport::CountdownAlloc alloc;
        readertest::Raised e;
        {
            Deal d; // made and released under the allocator: its blocks count too
            alloc.fail_at(n);
            e = d.trapped([&] {
                d.start_file(fixture("deal_lz4.cdi"));
                d.read_all();
            });
        }
        EXPECT_EQ(alloc.outstanding(), 0);
        if (!e.raised) break;
        failures++;
        EXPECT_NE(e.msg.find("ERROR: Not enough memory to run."), std::string::npos) << e.msg;
    }
    EXPECT_GT(failures, 2);
}

} // namespace

namespace {

// A record file with its format inside opens through the name mapping; an
// absent one gives NULL.
TEST(DealFileAccess, RecordFilesOpenThroughTheMapping)
{
    Deal d;
    Hook h;
    install(d, h);
    std::string path = std::string(TEST_DATA_DIR) + "/recfile/rates_hdr.txt";
    DATAPIPE *dpp = cmo_open_datapipe(d.cmop, path.data());
    ASSERT_NE(dpp, nullptr);
    EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    dp_close_datapipe(&dpp);
    std::string absent = std::string(TEST_DATA_DIR) + "/recfile/absent.txt";
    EXPECT_EQ(cmo_open_datapipe(d.cmop, absent.data()), nullptr);
    ASSERT_EQ(h.seen.size(), 2u);
    EXPECT_EQ(h.seen[0], path);
}

} // namespace
