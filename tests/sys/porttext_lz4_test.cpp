// LZ4-framed file reading. The frames under tests/data/lz4/ were made by the
// lz4 command-line tool (see make_fixtures.sh there); larger, less
// compressible frames are made by running lz4 at test time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "sys/porttext_lz4.h"
#include "sys/sys_internal.h"
#include "sys/trap.h"

namespace {

// Ends in a slash, so a bare fixture name can be appended directly.
const std::string kDataDir = std::string(TEST_DATA_DIR) + "/lz4/";

// A missing file marks the test as failed but does not stop it; the caller then gets an empty
// string. Binary mode keeps the bytes exactly as stored.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The content of the chunk fixtures: 200 lines of 1,000 bytes.
std::string chunks_text()
{
    std::string all;
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 200; i++) {
        char head[8];
        snprintf(head, sizeof head, "%05d:", i);
        std::string line = head;
        while (line.size() < 999) line += alphabet;
        // The loop overshoots: 6 + 39 * 26 = 1,020 characters. Cutting to 999 leaves room for the
        // line feed, so line i starts at byte i * 1,000.
        line.resize(999);
        all += line + "\n";
    }
    return all;
}

std::vector<std::string> gErrors;
void record_error(const char *msg) { gErrors.push_back(msg); }
// Error function that does not return to the reader. The message is stored before the jump, so a
// test can still check it after catching.
void raise_error(const char *msg)
{
    gErrors.push_back(msg);
    NORVA_RAISE(norva::CmoJump, norva::JUMP_RUNTIME_ERROR);
}

// Holds one open file and its reader for each case. Tests that loop over several files must call
// reset() before each open(), which overwrites both members without releasing them.
class Lz4Read : public testing::Test {
protected:
    void SetUp() override { gErrors.clear(); }
    void TearDown() override
    {
        // The reader goes before its file. It may still be null here, after a failed open or a
        // reset; fclose, unlike this call, must not be given null, hence the check below.
        norvasys_lz4_free(&lz4p_, nullptr);
        if (fp_) fclose(fp_);
    }

    // Closes what the last case opened.
    void reset()
    {
        TearDown();
        // TearDown leaves the members set. Without clearing them, the next TearDown would close
        // the same file a second time.
        fp_ = nullptr;
        lz4p_ = nullptr;
    }

    // Opens a file and runs the detection; returns its result.
    int open(const std::string &path)
    {
        fp_ = fopen(path.c_str(), "rb");
        EXPECT_NE(fp_, nullptr) << path;
        // -1 is neither of the detection's results (1 framed, 0 not), so the callers'
        // ASSERT_EQ(open(...), 1) stops the test.
        if (!fp_) return -1;
        const int framed = norvasys_lz4_init(fp_, &lz4p_, nullptr);
        EXPECT_EQ(ftello(fp_), 0) << "position restored";
        return framed;
    }

    // Reads to the end in requests of the given size; records each count.
    std::string read_all(size_t request, std::vector<size_t> *countsp = nullptr,
                         NORVASYS_ERRFCN errfcn = record_error)
    {
        std::string all;
        std::vector<char> buf(request);
        // The guard ends the loop if a reader never comes up short. Its 4,194,304 calls leave
        // ample room for the largest case here, 300,000 bytes read one at a time.
        for (int guard = 0; guard < (1 << 22); guard++) {
            const size_t n = norvasys_lz4_fread(buf.data(), 1, request, fp_, lz4p_, nullptr, errfcn);
            if (countsp) countsp->push_back(n);
            all.append(buf.data(), n);
            // Only a short count ends the loop, so the reader has to fill each request completely
            // until the data ends or an error occurs. Content that is an exact multiple of the
            // request takes one more call, which returns 0.
            if (n < request) break;
        }
        return all;
    }

    FILE *fp_ = nullptr;
    NORVASYS_LZ4 *lz4p_ = nullptr;
};

TEST_F(Lz4Read, FrameFromFirstByte)
{
    ASSERT_EQ(open(kDataDir + "text.lz4"), 1);
    ASSERT_NE(lz4p_, nullptr);
    EXPECT_EQ(lz4p_->lz4_frame_start, 0);
    EXPECT_EQ(read_all(65536), slurp(kDataDir + "text.txt"));
    EXPECT_TRUE(gErrors.empty());
    EXPECT_EQ(lz4p_->lz4_failed, 0);
}

TEST_F(Lz4Read, DollarLineThenFrameInOneRequest)
{
    ASSERT_EQ(open(kDataDir + "dollar_text.lz4"), 1);
    ASSERT_NE(lz4p_, nullptr);
    // The frame starts at byte 17, counting the '$' and the line feed. The reader drops the '$',
    // so only 16 bytes of that line are delivered.
    EXPECT_EQ(lz4p_->lz4_frame_start, (int64_t)strlen("$STORED text.txt\n"));
    std::vector<size_t> counts;
    const std::string want = "STORED text.txt\n" + slurp(kDataDir + "text.txt");
    EXPECT_EQ(read_all(65536, &counts), want);
    // A single count means that the line and the whole text came back from one call, with no short
    // read where the line meets the frame.
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0], want.size());
    EXPECT_TRUE(gErrors.empty());
}

TEST_F(Lz4Read, DollarLineAcrossSmallRequests)
{
    // Requests smaller than the line: the line comes in pieces, then the
    // decompressed text follows without a gap.
    ASSERT_EQ(open(kDataDir + "dollar_text.lz4"), 1);
    // The 16 delivered bytes of the line fill three requests; the fourth has to join the line's
    // last byte with the first four of the text. A short count there would end read_all early.
    EXPECT_EQ(read_all(5), "STORED text.txt\n" + slurp(kDataDir + "text.txt"));
    EXPECT_TRUE(gErrors.empty());
}

TEST_F(Lz4Read, BlocksOf64KDeliverFullRequestsThenTheRest)
{
    const std::string want = chunks_text();
    ASSERT_EQ(want.size(), 200000u);
    for (const char *name : {"chunks_b4.lz4", "chunks_b4dx.lz4", "chunks_b7.lz4"}) {
        SCOPED_TRACE(name);
        reset();
        ASSERT_EQ(open(kDataDir + name), 1);
        std::vector<size_t> counts;
        EXPECT_EQ(read_all(65536, &counts), want);
        // 3 * 65,536 = 196,608, which leaves 3,392 of the 200,000 bytes. Full counts are expected
        // whatever block size the frame was made with.
        EXPECT_EQ(counts, (std::vector<size_t>{65536, 65536, 65536, 3392}));
        // And once more at the end: nothing.
        char c;
        EXPECT_EQ(norvasys_lz4_fread(&c, 1, 1, fp_, lz4p_, nullptr, record_error), 0u);
        EXPECT_TRUE(gErrors.empty());
    }
}

TEST_F(Lz4Read, ItemSizeCountsBytes)
{
    ASSERT_EQ(open(kDataDir + "chunks_b4.lz4"), 1);
    std::vector<char> buf(4000);
    // Unlike fread, the result is in bytes and not in items: 4 items of 1,000 give 4000.
    EXPECT_EQ(norvasys_lz4_fread(buf.data(), 1000, 4, fp_, lz4p_, nullptr, record_error), 4000u);
    EXPECT_EQ(std::string(buf.data(), 6), "00000:");
    EXPECT_EQ(std::string(buf.data() + 3000, 6), "00003:");
}

TEST_F(Lz4Read, ConcatenatedFramesReadAsOne)
{
    ASSERT_EQ(open(kDataDir + "two_frames.lz4"), 1);
    const std::string text = slurp(kDataDir + "text.txt");
    // The end of the first frame must not cause a short count, or read_all would stop there and
    // return one copy.
    EXPECT_EQ(read_all(100), text + text);
    EXPECT_TRUE(gErrors.empty());
}

TEST_F(Lz4Read, DamagedFramesAreErrors)
{
    // The error names are those the lz4 tool reports for the same files.
    struct Row {
        const char *file;
        const char *message;
    } rows[] = {
        {"bad_header.lz4", "Error decompressing LZ4 file - ERROR_headerChecksum_invalid"},
        {"bad_block.lz4", "Error decompressing LZ4 file - ERROR_blockChecksum_invalid"},
        {"truncated_block.lz4", "Error decompressing LZ4 file - unexpected end of file"},
        {"truncated_end.lz4", "Error decompressing LZ4 file - unexpected end of file"},
    };
    for (const Row &r : rows) {
        // The small request spreads the output over many calls; the error must be reported once
        // and in the same words either way.
        for (size_t request : {size_t(65536), size_t(7)}) {
            SCOPED_TRACE(testing::Message() << r.file << " request " << request);
            reset();
            // reset() leaves the messages alone, and SetUp runs once for the whole test, not for
            // each row.
            gErrors.clear();
            ASSERT_EQ(open(kDataDir + r.file), 1);
            read_all(request);
            ASSERT_EQ(gErrors.size(), 1u);
            EXPECT_EQ(gErrors[0], r.message);
            EXPECT_EQ(lz4p_->lz4_failed, 1);
            // A failed reader delivers nothing more and reports nothing more.
            char c;
            EXPECT_EQ(norvasys_lz4_fread(&c, 1, 1, fp_, lz4p_, nullptr, record_error), 0u);
            EXPECT_EQ(gErrors.size(), 1u);
        }
    }
}

TEST_F(Lz4Read, ErrorPathThatRaisesEndsTheRead)
{
    ASSERT_EQ(open(kDataDir + "truncated_block.lz4"), 1);
    std::vector<char> buf(65536);
    bool raised = false;
    try {
        // The damage need not show up in the first request, so reading goes on for up to ten
        // calls; the jump leaves the loop.
        for (int i = 0; i < 10; i++) norvasys_lz4_fread(buf.data(), 1, buf.size(), fp_, lz4p_, nullptr, raise_error);
    } catch (const norva::CmoJump &j) {
        raised = true;
        EXPECT_EQ(j.jmpcode, norva::JUMP_RUNTIME_ERROR);
    }
    EXPECT_TRUE(raised);
    ASSERT_EQ(gErrors.size(), 1u);
    EXPECT_EQ(gErrors[0], "Error decompressing LZ4 file - unexpected end of file");
}

TEST_F(Lz4Read, PlainFilesAreNotFramed)
{
    testsupport::TempDir dir;
    // Each row misses a condition for a frame: the four magic bytes must be complete and stand
    // either at the start of the file or directly after a first line that begins with '$' and ends
    // in a line feed.
    struct Row {
        const char *name;
        std::string bytes;
    } rows[] = {
        {"empty", ""},
        {"dollar_then_text", "$not stored\nplain text follows\n"},
        {"dollar_no_line_end", "$\x04\x22\x4d\x18"},
        {"dollar_only", "$"},
        {"short_magic", "\x04\x22\x4d"},
        {"magic_after_second_line", std::string("$a\n\nx") + "\x04\x22\x4d\x18"},
        {"text", "DEAL SAMPLE\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        dir.write(r.name, r.bytes);
        FILE *fp = fopen((dir / r.name).c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        // A non-null start value that is never dereferenced. It shows that the detection itself
        // sets the pointer to null when there is no frame.
        NORVASYS_LZ4 *lz4p = reinterpret_cast<NORVASYS_LZ4 *>(1);
        EXPECT_EQ(norvasys_lz4_init(fp, &lz4p, nullptr), 0);
        EXPECT_EQ(lz4p, nullptr);
        EXPECT_EQ(ftello(fp), 0);
        fclose(fp);
    }
}

TEST_F(Lz4Read, DetectionKeepsThePosition)
{
    ASSERT_EQ(open(kDataDir + "dollar_text.lz4"), 1);
    norvasys_lz4_free(&lz4p_, nullptr);
    // Keeps TearDown from freeing the same reader again. The file stays open and is used further
    // below.
    lz4p_ = nullptr;
    // Offset 5 lies inside the '$' line. The frame is still found, so detection does not depend on
    // the current position, and it must return to 5, not to 0.
    ASSERT_EQ(fseeko(fp_, 5, SEEK_SET), 0);
    NORVASYS_LZ4 *lz4p = nullptr;
    EXPECT_EQ(norvasys_lz4_init(fp_, &lz4p, nullptr), 1);
    EXPECT_EQ(ftello(fp_), 5);
    norvasys_lz4_free(&lz4p, nullptr);

    unsigned char buf[4];
    ASSERT_EQ(fseeko(fp_, 17, SEEK_SET), 0); // just past the '$' line
    // Unlike the full detection, this looks at the four bytes at the current position. It hands
    // them back in buf even when they do not match, as the '$' below shows.
    EXPECT_EQ(lz4_test_header(fp_, buf), 1);
    EXPECT_EQ(ftello(fp_), 17);
    EXPECT_EQ(memcmp(buf, "\x04\x22\x4d\x18", 4), 0);
    ASSERT_EQ(fseeko(fp_, 0, SEEK_SET), 0);
    EXPECT_EQ(lz4_test_header(fp_, buf), 0);
    EXPECT_EQ(buf[0], '$');
    EXPECT_EQ(ftello(fp_), 0);
}

// Frames larger than the 64 KB input buffer, of bytes that hardly
// compress, made by the lz4 tool now.
TEST_F(Lz4Read, LargeFramesFromTheLz4Tool)
{
    testsupport::TempDir dir;
    std::string raw(300000, '\0');
    uint32_t x = 12345;
    for (char &c : raw) {
        // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same bytes on every
        // run. The top byte is used because the low bits of such a generator repeat after short
        // periods.
        x = x * 1103515245u + 12345u;
        c = (char)(x >> 24);
    }
    dir.write("raw.bin", raw);
    for (const char *opts : {"-B4", "-B5 -BD", "-B7"}) {
        SCOPED_TRACE(opts);
        // The -f option lets each round overwrite the raw.lz4 of the round before.
        const std::string cmd = std::string("lz4 -q -f ") + opts + " " + (dir / "raw.bin") + " " +
                                (dir / "raw.lz4") + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "the lz4 command-line tool (Debian package lz4) is needed";
        // Makes sure the compressed file really exceeds the input buffer, so the reader has to
        // refill it.
        ASSERT_GT(std::filesystem::file_size((dir / "raw.lz4")), 65536u);
        // Exactly 64 KB, a single byte, one byte more than 64 KB, and a size that does not divide
        // it, so request ends fall at varying places in the blocks.
        for (size_t request : {size_t(65536), size_t(1), size_t(65537), size_t(4093)}) {
            SCOPED_TRACE(request);
            reset();
            ASSERT_EQ(open((dir / "raw.lz4")), 1);
            const std::string got = read_all(request);
            EXPECT_EQ(got.size(), raw.size());
            // Compared as a boolean so that a failure does not print 300,000 binary bytes.
            EXPECT_TRUE(got == raw);
            EXPECT_TRUE(gErrors.empty());
        }
    }
}

// Reads that yield nothing while the file is not at its end, injected
// through the file-system table.
int gEmptyReads = 0;
// Never touches the stream, so its end-of-file and error flags stay clear and the reader cannot
// take the 0 for the end.
size_t empty_read(void *, size_t, size_t, FILE *)
{
    gEmptyReads++;
    return 0;
}

TEST_F(Lz4Read, EmptyReadsBeforeTheEndAreBounded)
{
    ASSERT_EQ(open(kDataDir + "chunks_b4.lz4"), 1);
    NORVASYS_IO io = *norvasys_io_default();
    // Replaced only after open(), so the detection has already run with real reads. The rest of
    // the table stays at its defaults.
    io.io_fread = empty_read;
    gEmptyReads = 0;
    const NORVASYS_IO *saved = norvasys_set_io(&io);
    std::vector<char> buf(65536);
    const size_t n = norvasys_lz4_fread(buf.data(), 1, buf.size(), fp_, lz4p_, nullptr, record_error);
    // Restored before the checks: the table is process-wide and io is a local, and a failing
    // ASSERT returns from the test at once.
    norvasys_set_io(saved);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(gEmptyReads, NORVASYS_LZ4_MAX_EMPTY_READS);
    ASSERT_EQ(gErrors.size(), 1u);
    EXPECT_EQ(gErrors[0], "Error decompressing LZ4 file - no data read before the end of the file");
    EXPECT_EQ(lz4p_->lz4_failed, 1);
}

// A read that fails part-way: the reader goes on where it stopped once
// reads come again, so a single short read loses nothing.
int gFailuresLeft = 0;
size_t flaky_read(void *buf, size_t size, size_t n, FILE *fp)
{
    if (gFailuresLeft > 0) {
        gFailuresLeft--;
        return 0;
    }
    // Goes through the default table, not the installed one, which would call this function again.
    return norvasys_io_default()->io_fread(buf, size, n, fp);
}

TEST_F(Lz4Read, AFewEmptyReadsAreRetried)
{
    ASSERT_EQ(open(kDataDir + "chunks_b4.lz4"), 1);
    NORVASYS_IO io = *norvasys_io_default();
    io.io_fread = flaky_read;
    // One fewer than the limit at which the reader gives up. The retries have to happen inside a
    // single call, since a 0 returned to read_all would end the read with nothing.
    gFailuresLeft = NORVASYS_LZ4_MAX_EMPTY_READS - 1;
    const NORVASYS_IO *saved = norvasys_set_io(&io);
    const std::string got = read_all(65536);
    norvasys_set_io(saved);
    EXPECT_TRUE(got == chunks_text());
    EXPECT_TRUE(gErrors.empty());
}

TEST(Lz4Free, NullsAreHarmless)
{
    norvasys_lz4_free(nullptr, nullptr);
    NORVASYS_LZ4 *lz4p = nullptr;
    norvasys_lz4_free(&lz4p, nullptr);
    char c;
    // With no reader the call returns 0 bytes, and it does so without an error function to report
    // to.
    EXPECT_EQ(norvasys_lz4_fread(&c, 1, 1, stdin, nullptr, nullptr, nullptr), 0u);
}

} // namespace
