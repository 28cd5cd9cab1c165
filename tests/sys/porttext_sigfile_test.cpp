// File CRC, the control-line search and file signatures over real files.
// Expected signatures come from python3-crcmod ('crc-32-bzip2'): the XOR
// of the CRC of every line but the control line, line ends included.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fileio.h"
#include "support/tempdir.h"
#include "sys/porttext_path.h"
#include "sys/porttext_sig.h"
#include "sys/sys_internal.h"

namespace {

const std::string kSigDir = std::string(TEST_DATA_DIR) + "/sig/";

// tests/data/sig/signed.txt: control line on line 2, signature by python.
constexpr uint64_t kSignedTxtSignature = 2882307377u;

using testsupport::slurp;

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &l : lines) all += l;
    return all;
}

TEST(CrcFile, WholeFileBytes)
{
    testsupport::TempDir dir;
    dir.write("check.txt", "123456789");
    EXPECT_EQ(cryp_getcrc_file((dir / "check.txt").c_str()), 0xFC891918u);
    // More than one 1,024-byte piece (value from python3-crcmod).
    std::string pattern(2600, '\0');
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = (char)((i * 7 + 3) & 0xFF);
    dir.write("pattern.bin", pattern);
    EXPECT_EQ(cryp_getcrc_file((dir / "pattern.bin").c_str()), 0x8E3B3FE7u);
    // Through the case-folding open: the name is lower-cased.
    EXPECT_EQ(cryp_getcrc_file((dir / "CHECK.TXT").c_str()), 0xFC891918u);
    EXPECT_EQ(cryp_getcrc_file((dir / "missing.txt").c_str()), 0u);
}

TEST(CtrlSearch, FirstFiveLinesOnly)
{
    testsupport::TempDir dir;
    const std::string ctrl = "! FileCtrlno: 55 Seqno: 2 Created: 1 Last Modified: 2\n";
    const std::string zero = "! FileCtrlno: 0 Seqno: 9\n";
    const std::string longline = std::string(15000, 'x') + "\n"; // read as two pieces
    struct Row {
        const char *name;
        std::string text;
        int64_t ctrlno;
        int lineno;
    } rows[] = {
        {"line1.txt", ctrl + "a\n", 55, 1},
        {"line5.txt", "a\nb\nc\nd\n" + ctrl, 55, 5},
        {"line6.txt", "a\nb\nc\nd\ne\n" + ctrl, 0, 0},
        {"zero_then3.txt", zero + "a\n" + ctrl, 55, 3},
        {"crlf.txt", "! CtrlNo: 8\r\n", 8, 1},
        {"long_then4.txt", longline + "a\nb\n" + ctrl, 55, 5}, // pieces 1, 2; then lines 3, 4, 5
        {"long_then5.txt", longline + "a\nb\nc\n" + ctrl, 0, 0},
        {"no_line_end.txt", "! FileCtrlno: 3", 3, 1},
        {"empty.txt", "", 0, 0},
        {"only_zero.txt", zero, 0, 0}, // the record is left cleared, Seqno too
        {"negative5.txt", "a\nb\nc\nd\n! FileCtrlno: -4 Seqno: 9 Created: 3\n", 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        dir.write(r.name, r.text);
        FILE_CTRLNO rec;
        memset(&rec, 0xA5, sizeof rec);
        EXPECT_EQ(norva_file_ctrlno2((dir / r.name).c_str(), &rec, nullptr), r.ctrlno);
        EXPECT_EQ(rec.fctrl_lineno, r.lineno);
        EXPECT_EQ(rec.fctrl_ctrlno, r.ctrlno);
        if (r.ctrlno == 0) {
            EXPECT_EQ(rec.fctrl_seqno, 0);
            EXPECT_EQ(rec.fctrl_created, 0);
        }
        EXPECT_EQ(norva_file_ctrlno2((dir / r.name).c_str(), nullptr, nullptr), r.ctrlno);
    }
    EXPECT_EQ(norva_file_ctrlno2((dir / "missing.txt").c_str(), nullptr, nullptr), 0);
}

TEST(CtrlSearch, ReadsAnOpenStreamFromItsPosition)
{
    testsupport::TempDir dir;
    dir.write("f.txt", "a\nb\nc\nd\ne\n! FileCtrlno: 21 Seqno: 4\nrest\n");
    FILE *fp = fopen((dir / "f.txt").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    char buf[16];
    ASSERT_NE(fgets(buf, sizeof buf, fp), nullptr); // past line 1
    FILE_CTRLNO rec;
    EXPECT_EQ(norva_file_ctrlno2("ignored", &rec, fp), 21);
    EXPECT_EQ(rec.fctrl_lineno, 5); // fifth line read from the stream
    EXPECT_EQ(rec.fctrl_seqno, 4);
    // The stream is left open where the search stopped.
    ASSERT_NE(fgets(buf, sizeof buf, fp), nullptr);
    EXPECT_STREQ(buf, "rest\n");
    fclose(fp);
}

// A copy of a fixture in a lower-case scratch directory: the file wrappers
// lower-case the whole path.
std::string copy_fixture(const testsupport::TempDir &dir, const std::string &name)
{
    dir.write(name, slurp(kSigDir + name));
    return dir / name;
}

TEST(Signature, PublishedFileValidates)
{
    testsupport::TempDir dir;
    const std::string path = copy_fixture(dir, "signed.txt");
    FILE_CTRLNO rec;
    ASSERT_EQ(norva_file_ctrlno2(path.c_str(), &rec, nullptr), 1001);
    EXPECT_EQ(rec.fctrl_lineno, 2);
    EXPECT_EQ(rec.fctrl_signature, kSignedTxtSignature);

    rec.fctrl_signature = 0;
    ASSERT_EQ(norva_create_file_signature(path.c_str(), &rec), 0);
    EXPECT_EQ(rec.fctrl_signature, kSignedTxtSignature);

    EXPECT_EQ(norva_validate_file_signature(path.c_str(), 0), NORVA_SIGNATURE_GOOD);
    EXPECT_EQ(norva_validate_file_signature(path.c_str(), kSignedTxtSignature), NORVA_SIGNATURE_GOOD);
    EXPECT_EQ(norva_validate_file_signature(path.c_str(), kSignedTxtSignature + 1), NORVA_SIGNATURE_BAD);
}

TEST(Signature, EditsThatKeepOrBreakIt)
{
    testsupport::TempDir dir;
    const std::vector<std::string> orig = lines_of(slurp(kSigDir + "signed.txt"));
    ASSERT_EQ(orig.size(), 5u);

    struct Row {
        const char *name;
        std::vector<std::string> lines;
        int want;
    } rows[] = {
        {"unchanged.txt", orig, NORVA_SIGNATURE_GOOD},
        {"swapped.txt", {orig[0], orig[1], orig[3], orig[2], orig[4]}, NORVA_SIGNATURE_GOOD},
        {"pair_added.txt", {orig[0], orig[1], orig[2], "x=1\n", orig[3], "x=1\n", orig[4]}, NORVA_SIGNATURE_GOOD},
        {"byte_changed.txt", {orig[0], orig[1], orig[2], "file=cdi/deal2.cdi size=3401 time=20240107\n", orig[4]},
         NORVA_SIGNATURE_BAD},
        {"crlf.txt", {orig[0], orig[1], orig[2], orig[3], "remove=cdu/old.cdu\r\n"}, NORVA_SIGNATURE_BAD},
        {"line_dropped.txt", {orig[0], orig[1], orig[2], orig[3]}, NORVA_SIGNATURE_BAD},
        // Moving the control line elsewhere among the first five lines is fine.
        {"ctrl_moved.txt", {orig[1], orig[0], orig[2], orig[3], orig[4]}, NORVA_SIGNATURE_GOOD},
        // Past the fifth line it is no control line: no signature.
        {"ctrl_late.txt", {orig[0], orig[2], orig[3], orig[4], "a\n", orig[1]}, NORVA_SIGNATURE_MISSING},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        dir.write(r.name, joined(r.lines));
        EXPECT_EQ(norva_validate_file_signature((dir / r.name).c_str(), 0), r.want);
    }
}

TEST(Signature, WithoutControlLine)
{
    testsupport::TempDir dir;
    // Signature of these two lines, CRC-32/BZIP2 in python3 (bit by bit from
    // the polynomial): crc(b"abc\n") ^ crc(b"12\n") == 0x7D31C6D2.
    dir.write("plain.txt", "abc\n12\n");
    FILE_CTRLNO rec = {};
    ASSERT_EQ(norva_create_file_signature((dir / "plain.txt").c_str(), &rec), 0);
    const uint64_t sig = rec.fctrl_signature;
    EXPECT_EQ(sig, 0x7D31C6D2u);
    EXPECT_EQ(norva_validate_file_signature((dir / "plain.txt").c_str(), 0), NORVA_SIGNATURE_MISSING);
    EXPECT_EQ(norva_validate_file_signature((dir / "plain.txt").c_str(), sig), NORVA_SIGNATURE_GOOD);
    EXPECT_EQ(norva_validate_file_signature((dir / "plain.txt").c_str(), sig ^ 1), NORVA_SIGNATURE_BAD);
}

TEST(Signature, LinesThatCancelCarryTheFixedConstant)
{
    testsupport::TempDir dir;
    const std::string body = "same line\nsame line\n";
    dir.write("cancel.txt", body);
    FILE_CTRLNO rec = {};
    ASSERT_EQ(norva_create_file_signature((dir / "cancel.txt").c_str(), &rec), 0);
    EXPECT_EQ(rec.fctrl_signature, NORVA_SIGNATURE_ZERO_XOR);
    EXPECT_NE(rec.fctrl_signature, 0u);

    // Sign it: a control line written by the writer as line 1.
    rec.fctrl_ctrlno = 5;
    rec.fctrl_seqno = 1;
    char line[NORVA_FILE_CTRLNO_LINE_MAX];
    format_norva_file_ctrlno_record(line, &rec);
    dir.write("cancel.txt", std::string(line) + "\n" + body);
    EXPECT_EQ(norva_validate_file_signature((dir / "cancel.txt").c_str(), 0), NORVA_SIGNATURE_GOOD);
}

TEST(Signature, NulEndsALinesBytes)
{
    testsupport::TempDir dir;
    dir.write("nul.txt", std::string("ab\0cd\n", 6));
    FILE_CTRLNO rec = {};
    ASSERT_EQ(norva_create_file_signature((dir / "nul.txt").c_str(), &rec), 0);
    EXPECT_EQ(rec.fctrl_signature, 0xE993FDCDu); // python3: CRC-32/BZIP2 of b"ab"
}

// A file that cannot be opened: reported as missing or bad, never read.
TEST(Signature, FileThatCannotBeOpened)
{
    testsupport::TempDir dir;
    const std::string gone = dir / "gone.txt";
    FILE_CTRLNO rec = {};
    rec.fctrl_signature = 99;
    EXPECT_EQ(norva_create_file_signature(gone.c_str(), &rec), -1);
    EXPECT_EQ(rec.fctrl_signature, 0u);
    EXPECT_EQ(norva_validate_file_signature(gone.c_str(), 0), NORVA_SIGNATURE_MISSING);
    EXPECT_EQ(norva_validate_file_signature(gone.c_str(), kSignedTxtSignature), NORVA_SIGNATURE_BAD);
}

// The file is there when its control line is read and gone when the
// signature is computed: the open of the second pass fails.
int gOpens = 0;
FILE *open_once(const char *path, const char *mode)
{
    if (++gOpens > 1) return nullptr;
    return norvasys_io_default()->io_fopen(path, mode);
}

TEST(Signature, FileRemovedBetweenSearchAndSignature)
{
    testsupport::TempDir dir;
    const std::string path = copy_fixture(dir, "signed.txt");
    NORVASYS_IO io = *norvasys_io_default();
    io.io_fopen = open_once;
    gOpens = 0;
    const NORVASYS_IO *saved = norvasys_set_io(&io);
    const int got = norva_validate_file_signature(path.c_str(), 0);
    norvasys_set_io(saved);
    EXPECT_EQ(gOpens, 2);
    EXPECT_EQ(got, NORVA_SIGNATURE_BAD);
}

} // namespace
