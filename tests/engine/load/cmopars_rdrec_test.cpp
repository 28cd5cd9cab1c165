// The record reader: the fixture deal file read from the plain file, its
// LZ4 copies and the same text in memory; continuation, the record limit,
// control characters, merge text, the record log, comment skipping and the
// errors of the reader with their lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/reader_fixture.h"
#include "support/fileio.h"
#include "support/tempdir.h"
#include "sys/sys_internal.h"

namespace {

using readertest::Deal;
using readertest::fixture;
using readertest::Rec;

// What deal.cdi holds, record by record (see make_fixtures.sh): the tab is
// a blank, carriage returns are gone, the record continued over lines 3 to
// 5 carries line 5, the line of blanks is an empty record, the empty lines
// are skipped, and only records with lower-case letters keep an as-read copy.
const std::vector<Rec> kDealRecords = {
    {"! DEAL READER FIXTURE", "! Deal reader fixture", 1},
    {"DEAL NAME \"TEST1\"", "DEAL NAME \"Test1\"", 2},
    {"TRANCHE \"A1\"   BALANCE 1000   COUPON 5.25", "-", 5},
    {"", "-", 6},
    {"DEAL_NAME \"AB\"   TYPE X", "DEAL_NAME \"Ab\"   TYPE x", 10},
    {"COLLATERAL 5", "-", 12},
    {"END", "-", 13},
};

TEST(RecordReader, SameRecordsFromPlainLz4AndMemory)
{
    {
        Deal d;
        d.start_file(fixture("deal.cdi"));
        EXPECT_EQ(d.read_all(), kDealRecords);
    }
    {
        Deal d;
        d.start_file(fixture("deal_lz4.cdi"));
        EXPECT_EQ(d.read_all(), kDealRecords);
    }
    {
        Deal d;
        d.start_text(testsupport::slurp(fixture("deal.cdi")));
        EXPECT_EQ(d.read_all(), kDealRecords);
    }
    // Behind a "$" line the frame reads as that line without its "$", then
    // the text: one more record in front, every line one later.
    Deal d;
    d.start_file(fixture("deal_dollar.cdi"));
    std::vector<Rec> want = {{"! STORED COPY OF DEAL.CDI", "! stored copy of deal.cdi", 1}};
    for (Rec r : kDealRecords) {
        r.line++;
        want.push_back(r);
    }
    EXPECT_EQ(d.read_all(), want);
}

TEST(RecordReader, EndOfInputKeepsTheGatheredText)
{
    Deal d;
    d.start_text("A\nLAST _\nMORE_");
    ASSERT_EQ(cm_rdrec_v3(d.cmop, 1, 3, nullptr), 0);
    EXPECT_EQ(cm_rdrec_v3(d.cmop, 1, 3, nullptr), 1);
    EXPECT_EQ(d.current().text, "LAST MORE");
    EXPECT_EQ(d.current().asread, "-");
    EXPECT_EQ(cm_rdrec_v3(d.cmop, 1, 3, nullptr), 1);
}

// 16,383 characters fit a fresh record; 16,384 raise the limit error. A
// continued record shares the limit: at 16,000 characters gathered, "_"
// included, the next line has room for 385, so 384 fit and 385 do not.
TEST(RecordReader, RecordLimit)
{
    {
        Deal d;
        d.start_file(fixture("long_16383.cdi"));
        std::vector<Rec> recs = d.read_all();
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(recs[0].text.size(), 16383u);
        EXPECT_EQ(recs[1], (Rec{"NEXT", "-", 2}));
    }
    {
        Deal d;
        const std::string path = fixture("long_16384.cdi");
        d.start_file(path);
        readertest::Raised e = d.trapped([&] { d.read_all(); });
        EXPECT_NE(e.msg.find(path + " record 1 is too long.  Exceeds max allowed, 16384"), std::string::npos)
            << e.msg;
        EXPECT_EQ(e.line, 1) << e.msg;
    }
    const std::string head(15999, 'X');
    for (int n : {384, 385}) {
        SCOPED_TRACE(n);
        Deal d;
        d.start_text(head + "_\n" + std::string((size_t)n, 'Y') + "\nZ\n");
        std::vector<Rec> recs;
        readertest::Raised e = d.trapped([&] { recs = d.read_all(); });
        if (n == 384) {
            EXPECT_FALSE(e.raised) << e.msg;
            ASSERT_EQ(recs.size(), 2u);
            EXPECT_EQ(recs[0].text, head + std::string(384, 'Y'));
            EXPECT_EQ(recs[0].line, 2);
        } else {
            EXPECT_NE(e.msg.find(" record 2 is too long.  Exceeds max allowed, 385"), std::string::npos) << e.msg;
        }
    }
}

TEST(RecordReader, ContinuationJoins)
{
    Deal d;
    d.start_text("A _\nB\nWORD_\nJOINED\n");
    std::vector<Rec> want = {{"A B", "-", 2}, {"WORDJOINED", "-", 4}};
    EXPECT_EQ(d.read_all(), want);
}

// An empty line after a written "_" is an error at level 10 and above; at
// a lower level it is skipped and the record goes on.
TEST(RecordReader, EmptyLineAfterContinuation)
{
    Deal d;
    d.set_level(10);
    d.start_file(fixture("deal.cdi"));
    readertest::Raised e = d.trapped([&] { d.read_all(); });
    EXPECT_NE(e.msg.find("Empty line could not follow continuation sign \"_\" "), std::string::npos) << e.msg;
    EXPECT_EQ(e.line, 9);
}

// Control characters become blanks, with "bad char (%d)" at level 1 and
// above; Ctrl-Z ends a line; bytes 128-255 are kept.
TEST(RecordReader, ControlCharacters)
{
    {
        Deal d;
        d.start_text("A\x07" "B\nC\x1a" "D\n\xe9X\n");
        std::vector<Rec> want = {{"A B", "-", 1}, {"C", "-", 2}, {"D", "-", 3}, {"\xe9X", "-", 4}};
        EXPECT_EQ(d.read_all(), want);
    }
    testsupport::TempDir dir;
    dir.write("ctl.cdi", "OK\nA\x07" "B\n");
    Deal d;
    d.set_level(1);
    d.start_file(dir / "ctl.cdi");
    readertest::Raised e = d.trapped([&] { d.read_all(); });
    EXPECT_NE(e.msg.find("bad char (7)"), std::string::npos) << e.msg;
    EXPECT_EQ(e.line, 2);

    // A record refused while it is read leaves the cursor inside the text
    // the buffer holds, not where it stood in the longer record before.
    dir.write("ctl2.cdi", "A FIRST RECORD OF SOME FORTY CHARACTERS\nB_\n\x07" "C\n");
    Deal d2;
    d2.set_level(1);
    d2.start_file(dir / "ctl2.cdi");
    e = d2.trapped([&] {
        cm_rdrec_v3(d2.cmop, 1, 0, nullptr);
        d2.ps()->cmo_pars_cursorp += strlen(d2.ps()->cmo_pars_cursorp); // the first record read to its end
        cm_rdrec_v3(d2.cmop, 1, 0, nullptr);
    });
    EXPECT_NE(e.msg.find("bad char (7)"), std::string::npos) << e.msg;
    EXPECT_GE(d2.ps()->cmo_pars_cursorp, d2.ps()->cmo_pars_recbuf);
    EXPECT_LE(d2.ps()->cmo_pars_cursorp, d2.ps()->cmo_pars_recbuf + strlen(d2.ps()->cmo_pars_recbuf));
}

// Each character the reader treats apart (a tab, a carriage return, a
// lower-case letter, a control character, a byte above 127, "|", "~"), and
// "`", the last byte the reader's eight-byte copy takes, at every place of a
// long line of plain characters, and at the line's end: the record is the
// same whichever bytes around it are plain (a blank it leaves at the end is
// taken off).
TEST(RecordReader, SpecialCharactersAnywhereInALongLine)
{
    struct Row {
        char c;
        const char *as_text; // what the record holds in its place
        bool lower;          // the record keeps an as-read copy
    };
    const Row rows[] = {{'\t', " ", false}, {'\r', "", false}, {'q', "Q", true}, {'\x07', " ", false},
                        {'\xe9', "\xe9", false}, {'|', "|", false}, {'~', "~", false}, {'`', "`", false}};
    for (const Row &r : rows)
        for (size_t at = 0; at <= 21; at++) {
            SCOPED_TRACE(testing::Message() << "char " << (int)(unsigned char)r.c << " at " << at);
            const std::string plain = "0123456789 ABCDEFGHIJ";
            std::string line = plain.substr(0, at) + r.c + plain.substr(at);
            Deal d;
            d.start_text(line + "\nNEXT RECORD OF SOME LENGTH\n");
            std::string text = plain.substr(0, at) + r.as_text + plain.substr(at);
            if (text[0] == ' ') text.erase(0, 1); // the cursor starts past leading blanks
            while (!text.empty() && text.back() == ' ') text.pop_back();
            const std::vector<Rec> want = {{text, r.lower ? line : "-", 1}, {"NEXT RECORD OF SOME LENGTH", "-", 2}};
            EXPECT_EQ(d.read_all(), want);
        }
}

// A zero byte inside a line is refused with the line and its column: read
// on, it would end the record's text and drop the rest of the line unseen
// ("0.9" for "0.9\0" "166").
TEST(RecordReader, NulByteIsRefusedWithItsLine)
{
    using namespace std::string_literals;
    struct Row {
        const char *name;
        std::string text;
        int line, column;
    };
    const Row rows[] = {
        {"inside a number", "FIRST\nRATE 0.9\0" "166 PCT\n"s, 2, 9},
        {"first on a line", "\0" "A\n"s, 1, 1},
        {"on the second line of a continued record", "A _\nB\0" "C\n"s, 2, 2},
        {"after an empty line", "X\n\nY\0\n"s, 3, 2},
        {"on a last line without its end", "X\nYZ\0"s, 2, 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        testsupport::TempDir dir;
        dir.write("nul.cdi", r.text);
        Deal d;
        const std::string path = dir / "nul.cdi";
        d.start_file(path);
        readertest::Raised e = d.trapped([&] { d.read_all(); });
        ASSERT_TRUE(e.raised);
        EXPECT_NE(e.msg.find(path + " record " + std::to_string(r.line) + " holds a NUL byte at column " +
                             std::to_string(r.column)),
                  std::string::npos)
            << e.msg;
        EXPECT_EQ(e.line, r.line) << e.msg;
    }
}

// A file that delivers nothing before its end is a level-12 error; a read
// that fails is a level -1 error; a script without a file, level -1 too.
size_t read_nothing(void *, size_t, size_t, FILE *) { return 0; }

TEST(RecordReader, ReadErrors)
{
    {
        NORVASYS_IO io = *norvasys_io_default();
        io.io_fread = read_nothing;
        Deal d;
        d.set_level(12);
        d.start_file(fixture("deal.cdi"));
        norvasys_set_io(&io);
        readertest::Raised e = d.trapped([&] { d.read_all(); });
        norvasys_set_io(nullptr);
        EXPECT_NE(e.msg.find("Read error - EOF is not reached., (at line 1 of file"), std::string::npos) << e.msg;
    }
    {
        // Reading a file opened for writing fails and marks the file.
        testsupport::TempDir dir;
        dir.write("w.cdi", "X\n");
        std::string path = dir / "w.cdi";
        Deal d;
        NORVAFILE *nfp = cmo_norvafile_fopen(d.cmop, path.data(), "wb");
        ASSERT_NE(nfp, nullptr);
        cmo_pars_file_start(d.cmop, path.data(), nfp, CMO_PARS_CDU, nullptr);
        readertest::Raised e = d.trapped([&] { d.read_all(); });
        EXPECT_NE(e.msg.find("Read error, (at line 1 of file " + path + ")"), std::string::npos) << e.msg;
    }
    Deal d;
    cmo_pars_file_start(d.cmop, nullptr, nullptr, CMO_PARS_SCRIPT, nullptr);
    readertest::Raised e = d.trapped([&] { cm_rdrec_v3(d.cmop, 1, 3, nullptr); });
    EXPECT_NE(e.msg.find("Error while reading script"), std::string::npos) << e.msg;
}

// The merge text comes before the rest; when it ends, the kept record is
// read again with the line number it had.
TEST(RecordReader, MergeTextAndKeptRecord)
{
    Deal d;
    d.start_text("ONE\nTWO\nTHREE\n");
    ASSERT_EQ(cm_rdrec_v3(d.cmop, 1, 3, nullptr), 0);
    ASSERT_EQ(cm_rdrec_v3(d.cmop, 1, 3, nullptr), 0);
    d.ps()->cmo_pars_merge_textp = norvasys_cpymalloc("M1\nm2", &d.cmop->cmo_sys, nullptr);
    cm_initialize_rdrec_from_merge(d.cmop, 1);
    std::vector<Rec> want = {{"M1", "-", 1}, {"M2", "m2", 2}, {"TWO", "-", 2}, {"THREE", "-", 3}};
    EXPECT_EQ(d.read_all(), want);
    EXPECT_EQ(d.ps()->cmo_pars_merge_textp, nullptr);

    // An empty merge text changes nothing.
    Deal e;
    e.start_text("ONE\nTWO\n");
    ASSERT_EQ(cm_rdrec_v3(e.cmop, 1, 3, nullptr), 0);
    e.ps()->cmo_pars_merge_textp = norvasys_cpymalloc("", &e.cmop->cmo_sys, nullptr);
    cm_initialize_rdrec_from_merge(e.cmop, 1);
    EXPECT_EQ(e.ps()->cmo_pars_merge_state, CMO_MERGE_NONE);
    EXPECT_EQ(e.read_all(), (std::vector<Rec>{{"TWO", "-", 2}}));
}

TEST(RecordReader, RecordLogAndCapture)
{
    Deal d;
    d.start_text("one\n  two\n");
    d.ps()->cmo_pars_reclog_cap = 6; // grows as records come
    char capture[CMO_MAX_RECLEN + 1];
    CMO_RDREC_CAPTURE cap = {0, 1, capture};
    ASSERT_EQ(cm_rdrec_v3(d.cmop, 1, 3, &cap), 0);
    EXPECT_STREQ(capture, "one");
    EXPECT_EQ(cap.capture_flag, 0);
    ASSERT_EQ(cm_rdrec_v3(d.cmop, 0, 3, nullptr), 0);
    EXPECT_EQ(d.current().text, "  TWO"); // without skipping blanks
    EXPECT_STREQ(d.ps()->cmo_pars_reclog, "ONE\n  TWO\n");
}

// Records that do not come from a file are echoed to the INSTRUCT debug
// output: text in memory is, a deal file is not.
TEST(RecordReader, DebugEcho)
{
    testsupport::TempDir dir;
    const std::string out = dir / "echo.txt";
    {
        Deal d;
        d.cmop->cmo_instruct_outfp = fopen(out.c_str(), "w");
        d.start_text("one\n\ntwo\n");
        d.read_all();
        d.start_file(fixture("long_16383.cdi"));
        d.read_all();
        fclose(d.cmop->cmo_instruct_outfp);
        d.cmop->cmo_instruct_outfp = nullptr;
    }
    EXPECT_EQ(testsupport::slurp(out), "#   1: ONE\n#   3: TWO\n");
}

TEST(RecordReader, CommentSkipping)
{
    Deal d;
    d.start_text("! a\n  !b\nX\n! c\n");
    skip_comment_recs(d.cmop);
    EXPECT_EQ(d.current(), (Rec{"X", "-", 3}));
    readertest::Raised e = d.trapped([&] { skip_comment_recs(d.cmop); });
    EXPECT_NE(e.msg.find("Unexpected end-of-file"), std::string::npos) << e.msg;
}

TEST(RecordReader, NoOpenFile)
{
    Deal d;
    cmo_pars_file_start(d.cmop, nullptr, nullptr, CMO_PARS_CDI, nullptr);
    readertest::Raised e = d.trapped([&] { cm_rdrec_v3(d.cmop, 1, 3, nullptr); });
    EXPECT_NE(e.msg.find("Attempt to read from null file pointer"), std::string::npos) << e.msg;
    // Below level 0 the missing file is the end of the input.
    Deal q;
    q.set_level(-1);
    cmo_pars_file_start(q.cmop, nullptr, nullptr, CMO_PARS_CDI, nullptr);
    EXPECT_EQ(cm_rdrec_v3(q.cmop, 1, 3, nullptr), 1);
}

// A file started after text in memory is read from the file, not from the
// memory text again.
TEST(RecordReader, FileAfterTextInMemory)
{
    Deal d;
    d.start_text("MEMORY\n");
    ASSERT_EQ(d.read_all().size(), 1u);
    d.start_file(fixture("long_16383.cdi"));
    std::vector<Rec> recs = d.read_all();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1], (Rec{"NEXT", "-", 2}));
}

TEST(RecordReader, FileStartHandsOutThePreviousName)
{
    Deal d;
    d.start_file(fixture("deal.cdi"));
    char *prev = nullptr;
    char other[] = "OTHER.CDU";
    cmo_pars_file_start(d.cmop, other, d.ps()->cmo_pars_dealfp, CMO_PARS_CDU, &prev);
    EXPECT_EQ(std::string(prev), fixture("deal.cdi"));
    EXPECT_EQ(d.ps()->cmo_pars_fname, other);
    EXPECT_EQ(d.ps()->cmo_pars_state, CMO_PARS_CDU);
    EXPECT_EQ(d.ps()->cmo_pars_lineno, 0);
    EXPECT_EQ(d.ps()->cmo_pars_upcase, 1);
    EXPECT_EQ(d.ps()->cmo_pars_reccap, CMO_MAX_RECLEN);
}

} // namespace
