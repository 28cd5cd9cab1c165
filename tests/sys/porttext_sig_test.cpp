// CRC-32/BZIP2 and the file control line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sys/porttext_sig.h"
#include "sys/sys_internal.h"

namespace {

// Expected values: the published check value of "123456789", the others
// from python3-crcmod, mkCrcFun('crc-32-bzip2').
TEST(Crc32, Bzip2ReferenceValues)
{
    std::vector<unsigned char> all(256), pattern1000(1000), pattern2600(2600);
    for (int i = 0; i < 256; i++) all[i] = (unsigned char)i;
    // Values run 3, 10, 17 and so on: i = 36 gives 255 and i = 37 wraps to 6. As 7 is odd, the
    // pattern repeats only after 256 bytes.
    for (size_t i = 0; i < pattern1000.size(); i++) pattern1000[i] = (unsigned char)((i * 7 + 3) & 0xFF);
    for (size_t i = 0; i < pattern2600.size(); i++) pattern2600[i] = (unsigned char)((i * 7 + 3) & 0xFF);
    std::vector<unsigned char> zeros(300, 0);
    const char *fox = "The quick brown fox jumps over the lazy dog";

    // The length is a signed int so that the last row can pass -5, which must give the same 0 as
    // the empty input.
    struct Row {
        const char *name;
        const void *p;
        int n;
        uint32_t want;
    } rows[] = {
        {"123456789", "123456789", 9, 0xFC891918u},
        {"empty", "", 0, 0x00000000u},
        {"a", "a", 1, 0x19939B6Bu},
        {"fox", fox, (int)strlen(fox), 0x459DEE61u},
        {"bytes 0..255", all.data(), 256, 0xB6B5EE95u},
        {"300 zeros", zeros.data(), 300, 0x4BF12CADu},
        {"pattern 1000", pattern1000.data(), 1000, 0xDE576434u},
        {"pattern 2600", pattern2600.data(), 2600, 0x8E3B3FE7u},
        {"negative length", "abc", -5, 0x00000000u},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Both entry points return the finished, inverted CRC. With no bytes the register stays
        // 0xFFFFFFFF, whose inverse is the 0 expected for the empty row.
        EXPECT_EQ(cryp_getcrc(r.p, r.n), r.want);
        EXPECT_EQ(gen_crc32(r.p, r.n), r.want);
    }
}

TEST(Crc32, RegisterCarriesAcrossPieces)
{
    uint32_t table[256];
    uint32_t crc = init_crc32(table);
    EXPECT_EQ(crc, 0xFFFFFFFFu);
    // Entries by the definition (computed in python3): i << 24, eight MSB-first steps.
    EXPECT_EQ(table[0], 0u);
    // Index 1 starts as 0x01000000. Seven shifts bring the bit to the top, and the eighth shifts
    // it out and XORs in the polynomial, so the entry is the polynomial itself.
    EXPECT_EQ(table[1], 0x04C11DB7u);
    EXPECT_EQ(table[128], 0x690CE0EEu);
    // The register goes from one call to the next without being inverted. Only the final value is
    // inverted, so 5 + 4 bytes give the same result as the 9 in one call.
    crc = add_crc32("12345", 5, crc, table);
    crc = add_crc32("6789", 4, crc, table);
    EXPECT_EQ(~crc, 0xFC891918u);
}

// The fast forms against the table form: every length from 0 to 4100 bytes
// of random data (covering the folding's 128-byte threshold, its 64- and
// 16-byte strides and every tail), each at a start offset that cycles
// through all 16 misalignments, and a register carried in from a split.
TEST(Crc32, FastFormsMatchTableForm)
{
    uint32_t table[256];
    init_crc32(table);
    // The 16 spare bytes leave room for the start offset, which is at most 15, so no length reads
    // past the end.
    std::vector<unsigned char> buf(4100 + 16);
    uint32_t seed = 12345u;
    for (unsigned char &c : buf) {
        // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same bytes on each
        // run. The shift by 23 takes bits 23 to 30, because the low bits of such a generator
        // repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        c = (unsigned char)(seed >> 23);
    }
    for (int len = 0; len <= 4100; len++) {
        // Tying the offset to the length varies both in one loop: length 17 starts at offset 1,
        // length 31 at offset 15, length 32 at offset 0 again.
        const unsigned char *p = buf.data() + (len % 16);
        // This is the raw register, not yet inverted. The slice and folding forms return the same
        // kind of value and compare directly, while gen_crc32 inverts its result and is compared
        // with ~want.
        const uint32_t want = add_crc32(p, len, 0xFFFFFFFFu, table);
        const uint32_t carried = add_crc32(p, len, 0x12345678u, table);
        // ASSERT ends the test at the first length that differs, so one fault does not print
        // thousands of failures.
        ASSERT_EQ(norvasys_crc32_slice8(0xFFFFFFFFu, p, (size_t)len), want) << "slice-by-8, length " << len;
        ASSERT_EQ(norvasys_crc32_clmul(0xFFFFFFFFu, p, (size_t)len), want) << "folding, length " << len;
        ASSERT_EQ(norvasys_crc32_clmul(0x12345678u, p, (size_t)len), carried) << "folding, carried, length " << len;
        ASSERT_EQ(gen_crc32(p, len), ~want) << "length " << len;
    }
    // The folding form was called above without asking first, so it has to give right results on a
    // processor without the instruction too. This line only logs; the test still counts as passed.
    if (!norvasys_crc32_has_clmul()) GTEST_LOG_(INFO) << "no carry-less multiply here: only slice-by-8 was compared";
}

// The published check value of CRC-32/BZIP2 through each fast form, and a
// crcmod value (300 zeros, as above) long enough to take the folding path.
TEST(Crc32, ReferenceValuesThroughEachFastForm)
{
    const unsigned char *check = (const unsigned char *)"123456789";
    const std::vector<unsigned char> zeros(300, 0);
    // These functions take and return the bare register, so the caller supplies the 0xFFFFFFFF
    // start value and the final inversion.
    EXPECT_EQ(~norvasys_crc32_slice8(0xFFFFFFFFu, check, 9), 0xFC891918u);
    EXPECT_EQ(~norvasys_crc32_clmul(0xFFFFFFFFu, check, 9), 0xFC891918u);
    EXPECT_EQ(~norvasys_crc32_slice8(0xFFFFFFFFu, zeros.data(), zeros.size()), 0x4BF12CADu);
    EXPECT_EQ(~norvasys_crc32_clmul(0xFFFFFFFFu, zeros.data(), zeros.size()), 0x4BF12CADu);
}

// Shared by the writer and round-trip tests. It also checks that the writer returns the text
// length without the terminating NUL. EXPECT is used because ASSERT does not compile in a function
// that returns a value.
std::string formatted(const FILE_CTRLNO &rec)
{
    char buf[NORVA_FILE_CTRLNO_LINE_MAX];
    const int n = format_norva_file_ctrlno_record(buf, &rec);
    EXPECT_EQ(n, (int)strlen(buf));
    return buf;
}

TEST(CtrlLine, WriterText)
{
    // The cleared record has signature 0, and the writer then leaves the SIGNATURE field out, as
    // the first expected text shows.
    FILE_CTRLNO rec = {};
    rec.fctrl_ctrlno = 12;
    rec.fctrl_seqno = 3;
    rec.fctrl_created = 4;
    rec.fctrl_modified = 5;
    EXPECT_EQ(formatted(rec), "! FileCtrlno: 12 Seqno: 3 Created: 4 Last Modified: 5");
    rec.fctrl_created_before = 1;
    rec.fctrl_signature = 77;
    // The signature is right-aligned in ten columns: 77 gets eight blanks of padding after the
    // separating one, while 4294967295, the largest 32-bit value, fills the width exactly.
    EXPECT_EQ(formatted(rec), "! FileCtrlno: 12 Seqno: 3 Created: before 4 Last Modified: 5 SIGNATURE:         77");
    rec.fctrl_signature = 4294967295u;
    EXPECT_EQ(formatted(rec), "! FileCtrlno: 12 Seqno: 3 Created: before 4 Last Modified: 5 SIGNATURE: 4294967295");
}

// The parser sees one line of text and cannot know its place in a file, so the line number must
// come back as 0.
void expect_record(const FILE_CTRLNO &r, int64_t ctrlno, int32_t seqno, int32_t before, int64_t created,
                   int64_t modified, uint64_t signature)
{
    EXPECT_EQ(r.fctrl_lineno, 0);
    EXPECT_EQ(r.fctrl_ctrlno, ctrlno);
    EXPECT_EQ(r.fctrl_seqno, seqno);
    EXPECT_EQ(r.fctrl_created_before, before);
    EXPECT_EQ(r.fctrl_created, created);
    EXPECT_EQ(r.fctrl_modified, modified);
    EXPECT_EQ(r.fctrl_signature, signature);
}

TEST(CtrlLine, WriteParseRoundTrip)
{
    FILE_CTRLNO rec = {};
    rec.fctrl_ctrlno = 12;
    rec.fctrl_seqno = 3;
    rec.fctrl_created_before = 1;
    rec.fctrl_created = 4;
    rec.fctrl_modified = 5;
    rec.fctrl_signature = 77;
    const std::string line = formatted(rec);

    std::string lower = line;
    // The cast matters: tolower is undefined for a negative char.
    for (char &c : lower) c = (char)tolower((unsigned char)c);
    // The four forms are the text as written, in lower case, without its '!', and with blanks and
    // a tab in front. All must parse to the same record.
    const std::string forms[] = {line, lower, line.substr(1), "  \t" + line.substr(1)};
    for (const std::string &f : forms) {
        SCOPED_TRACE(f);
        // The parser upcases its input in place, so it gets a writable copy. A string's iterator
        // range leaves out the NUL, which is added by hand.
        std::vector<char> text(f.begin(), f.end());
        text.push_back('\0');
        FILE_CTRLNO got;
        // Filling the record with 0xA5 exposes a field that the parser fails to set; a zeroed
        // record would hide it.
        memset(&got, 0xA5, sizeof got);
        EXPECT_EQ(parse_norva_file_ctrlno_record(text.data(), &got), 12);
        expect_record(got, 12, 3, 1, 4, 5, 77);
    }
}

TEST(CtrlLine, ParseTable)
{
    // Without a SEQNO key the sequence number is taken from the control number, so "ctrlno: 7"
    // gives 7 and 4294967302, which is 2^32 + 6, gives 6. With the key present but no digits after
    // it, the result is 0 instead.
    struct Row {
        const char *text;
        int64_t ctrlno;
        int32_t seqno, before;
        int64_t created, modified;
        uint64_t signature;
    } rows[] = {
        {"ctrlno: 7", 7, 7, 0, 0, 0, 0},
        {"CTRLNO:7", 7, 7, 0, 0, 0, 0},
        // No CREATED: the parse stops before MODIFIED and SIGNATURE.
        {"! FileCtrlno: 9 Seqno: 2 Last Modified: 5 SIGNATURE: 77", 9, 2, 0, 0, 0, 0},
        // No MODIFIED: the parse stops before SIGNATURE.
        {"! FileCtrlno: 9 Created: 3 SIGNATURE: 77", 9, 9, 0, 3, 0, 0},
        {"! FileCtrlno: 9 Created:before5 Modified: 6", 9, 9, 1, 5, 6, 0},
        {"! FileCtrlno: 0 Seqno: 2", 0, 2, 0, 0, 0, 0},
        {"! FileCtrlno: -3", -3, -3, 0, 0, 0, 0},
        {"! FileCtrlno: 12abc Seqno: x", 12, 0, 0, 0, 0, 0}, // digits stop the number; a missing one is 0
        {"! FileCtrlno: 4294967302", 4294967302LL, 6, 0, 0, 0, 0}, // low 32 bits as sequence number
        {"! FileCtrlno:", 0, 0, 0, 0, 0, 0},
        {"! CTRLNO:", 0, 0, 0, 0, 0, 0},
        {"! Comment line", 0, 0, 0, 0, 0, 0},
        {"", 0, 0, 0, 0, 0, 0},
        {"!! FileCtrlno: 5", 0, 0, 0, 0, 0, 0}, // only one '!' is skipped
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        // The + 1 copies the terminating NUL along with the text.
        std::vector<char> text(r.text, r.text + strlen(r.text) + 1);
        FILE_CTRLNO got;
        memset(&got, 0xA5, sizeof got);
        EXPECT_EQ(parse_norva_file_ctrlno_record(text.data(), &got), r.ctrlno);
        expect_record(got, r.ctrlno, r.seqno, r.before, r.created, r.modified, r.signature);
    }
}

TEST(CtrlLine, ParseUpcasesInPlaceAndAcceptsNoRecord)
{
    // An array, not a pointer to the literal, because the parser writes to the text.
    char text[] = "! fileCtrlno: 41 seqno: 1";
    EXPECT_EQ(parse_norva_file_ctrlno_record(text, nullptr), 41);
    EXPECT_STREQ(text, "! FILECTRLNO: 41 SEQNO: 1");
}

} // namespace
