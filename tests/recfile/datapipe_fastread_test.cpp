// What the fast paths of reading and sorting could break: line records
// across the line reader's pieces and the cache's block boundaries, a
// record of exactly the maximum length, a delimiter that is a prefix of
// another, FLOAT texts the quick conversion takes or hands on (NA among
// them), and the sorted copy's order of equal and empty keys with each
// record read from the file once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "recfile/datapipe.h"
#include "recfile/datapipe_ops.h"
#include "sys/sys_internal.h"
#include "support/tempdir.h"
#include "tests/recfile/dp_test_util.h"

using namespace dptest;
using testsupport::TempDir;

namespace {

class DatapipeFastRead : public RecfileTest {
protected:
    void TearDown() override
    {
        norvasys_set_io(nullptr);
        RecfileTest::TearDown();
    }
};

// The ways a handle reaches its bytes: the file with the cache off (the
// line reader alone), blocks far smaller than the records, the default
// cache, and the same bytes as a data text in memory.
enum class Via { kNoCache, kSmallBlocks, kDefault, kMemory };
const Via kAllWays[] = {Via::kNoCache, Via::kSmallBlocks, Via::kDefault, Via::kMemory};
const char *via_name(Via v)
{
    switch (v) {
    case Via::kNoCache: return "no cache";
    case Via::kSmallBlocks: return "64-byte blocks";
    case Via::kDefault: return "default cache";
    default: return "data text";
    }
}

DATAPIPE *open_via(Via via, const TempDir &tmp, const FmtLines &fmt, const std::string &data, Msgs *msgs)
{
    if (via == Via::kMemory) return open_mem(fmt, data, msgs);
    tmp.write("d.dat", data);
    DATAPIPE *dpp =
        dp_open_datapipe((tmp / "d.dat").c_str(), DP_DATA_READ, fmt.src(), DP_FMT_MEMORY, collect, msgs);
    if (dpp && via == Via::kNoCache) dp_set_data_cache(dpp, 0, 0);
    if (dpp && via == Via::kSmallBlocks) dp_set_data_cache(dpp, 64, 100000);
    return dpp;
}

// Line records of lengths around the line reader's pieces (256 bytes,
// doubling) and far across 64-byte blocks, up to one byte short of the
// maximum; a carriage return or a zero byte inside reads as a blank; the
// last line has no line feed.
TEST_F(DatapipeFastRead, LineRecordsAcrossPiecesAndBlocks)
{
    const int lengths[] = {1, 62, 63, 64, 65, 200, 252, 253, 254, 255, 256, 257, 300, 509, 510, 511, 512, 513, 1000, 1992};
    FmtLines fmt({"=END_WITH_NEWLINE", "=SOFT_FLDPOS", "=MAX_RECORD_LENGTH 2000", "=FORMAT",
                  " SNAME SPOSMARK EPOSMARK REPTYPE", " ID    \"\"       \",\"      INT", " TEXT  \",\"      \"|\"      CHAR"});
    std::string data;
    std::vector<std::string> want;
    int id = 0;
    for (int len : lengths) {
        std::string text(len, 'x');
        for (size_t k = 7; k < text.size(); k += 97) text[k] = (char)('a' + k % 26);
        if (len > 10) text[5] = '\r';
        if (len > 300) text[290] = '\0'; // past the first piece; a data text holds a blank there
        std::string line = std::to_string(++id) + "," + text;
        data += line + "\n";
        std::string w = text;
        std::replace(w.begin(), w.end(), '\r', ' ');
        std::replace(w.begin(), w.end(), '\0', ' ');
        want.push_back(std::to_string(id) + "|" + w);
    }
    const std::string whole_lines = data;
    data += std::to_string(++id) + ",last"; // no line feed
    want.push_back(std::to_string(id) + "|last");
    for (Via via : kAllWays) {
        SCOPED_TRACE(via_name(via));
        TempDir tmp;
        Msgs msgs;
        // A data text in memory does not give its last line without a line
        // feed (as before these paths were made faster): it ends with one.
        if (via == Via::kMemory) {
            data = whole_lines + std::to_string(id) + ",last\n";
            std::replace(data.begin(), data.end(), '\0', ' ');
        }
        DATAPIPE *dpp = open_via(via, tmp, fmt, data, &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        size_t n = 0;
        int r;
        while ((r = dp_read_datapipe(dpp)) == DP_READ_OK) {
            ASSERT_LT(n, want.size());
            int32_t got_id = 0;
            dp_get_intval(dpp, 0, &got_id);
            EXPECT_EQ(std::to_string(got_id) + "|" + str_of(dpp, 1), want[n]) << "record " << n + 1;
            n++;
        }
        EXPECT_EQ(r, DP_READ_EOF) << msgs.last();
        EXPECT_EQ(n, want.size());
        dp_close_datapipe(&dpp);
    }
}

// =MAX_RECORD_LENGTH 40 and lines of exactly 40 bytes with their line
// feed: each is one record, whole, and the next starts right after it.
TEST_F(DatapipeFastRead, RecordOfExactlyTheMaximumLength)
{
    FmtLines fmt({"=END_WITH_NEWLINE", "=MAX_RECORD_LENGTH 40", "=FORMAT", " SNAME LENGTH REPTYPE", " HEAD  3      CHAR",
                  " TAIL  36     CHAR"});
    const std::string a = "AAA" + std::string(35, 'a') + "Z", b = "BBB" + std::string(35, 'b') + "Y";
    ASSERT_EQ(a.size() + 1, 40u);
    const std::string data = a + "\n" + b + "\nCCC\n";
    for (Via via : kAllWays) {
        SCOPED_TRACE(via_name(via));
        TempDir tmp;
        Msgs msgs;
        DATAPIPE *dpp = open_via(via, tmp, fmt, data, &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
        EXPECT_EQ(str_of(dpp, 0), "AAA");
        EXPECT_EQ(str_of(dpp, 1), std::string(35, 'a') + "Z");
        ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
        EXPECT_EQ(str_of(dpp, 0), "BBB");
        EXPECT_EQ(str_of(dpp, 1), std::string(35, 'b') + "Y");
        ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
        EXPECT_EQ(str_of(dpp, 0), "CCC");
        EXPECT_EQ(str_of(dpp, 1), "<NA>");
        EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_EOF);
        dp_close_datapipe(&dpp);
    }
}

// A ends at "||", B runs from "||" to "|", C from "|" to "|" (or the end).
// By hand: in "a|b||c|d" the first "||" is at 3, so A is "a|b"; B starts
// after it and ends at the "|" at 6; C is the rest. A plain start mark
// skips a run of whole copies of itself, and a missing end mark ends the
// field at the record's end.
TEST_F(DatapipeFastRead, DelimiterThatIsAPrefixOfAnother)
{
    FmtLines fmt({"=END_WITH_NEWLINE", "=SOFT_FLDPOS", "=FORMAT", " SNAME SPOSMARK EPOSMARK REPTYPE",
                  " A     \"\"       \"||\"     CHAR", " B     \"||\"     \"|\"      CHAR", " C     \"|\"      \"|\"      CHAR"});
    struct Row {
        const char *record, *a, *b, *c;
    } rows[] = {
        {"a|b||c|d", "a|b", "c", "d"},
        {"||x|y", "<NA>", "x", "y"},
        {"p||||q|r", "p", "q", "r"},    // "||" twice is one plain mark
        {"p|||q|r", "p", "<NA>", "q"},  // "||" then "|": B is empty up to that "|"
        {"abc", "abc", "<NA>", "<NA>"}, // no marks: A takes the record
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        Msgs msgs;
        DATAPIPE *dpp = open_mem(fmt, std::string(r.record) + "\n", &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
        EXPECT_EQ(str_of(dpp, 0), r.a);
        EXPECT_EQ(str_of(dpp, 1), r.b);
        EXPECT_EQ(str_of(dpp, 2), r.c);
        dp_close_datapipe(&dpp);
    }
}

// FLOAT texts: a plain decimal, and everything the C library's strtod
// reads differently or the layer takes as NA. Expected values by the C
// standard's strtod on the text up to its first blank, commas dropped.
// A field text and its value read plainly and under =NUM_WITH_CHAR_IS_NA.
template <class T>
struct TextRow {
    const char *text;
    T want, want_strict;
};

// Reads one field V (the format line's row) from a line per row's text,
// plainly and under =NUM_WITH_CHAR_IS_NA, and checks each row's value.
template <class Row, size_t N, class Check>
void read_each_text(const char *field_row, const Row (&rows)[N], Check check)
{
    for (bool strict : {false, true}) {
        std::vector<std::string> fl = {"=END_WITH_NEWLINE", "=FORMAT", " SNAME LENGTH REPTYPE", field_row};
        if (strict) fl.insert(fl.begin(), "=NUM_WITH_CHAR_IS_NA");
        FmtLines fmt(fl);
        std::string data;
        for (const Row &r : rows) data += std::string(r.text) + "\n";
        Msgs msgs;
        DATAPIPE *dpp = open_mem(fmt, data, &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(strict ? "strict " : "") + "\"" + r.text + "\"");
            ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
            check(dpp, r, strict);
        }
        dp_close_datapipe(&dpp);
    }
}

TEST_F(DatapipeFastRead, FloatTextsAndNa)
{
    const double kNa = DP_NA_DBL;
    using Row = TextRow<double>;
    const Row rows[] = {
        {"1.5", 1.5, 1.5},
        {"  2.25  ", 2.25, 2.25},
        {"-0.125", -0.125, -0.125},
        {".5", 0.5, 0.5},
        {"-.5", -0.5, -0.5},
        {"7.", 7.0, 7.0},
        {"0.1", 0.1, 0.1},
        {"123456789012", 123456789012.0, 123456789012.0},
        {"", kNa, kNa},
        {"NA", kNa, kNa},
        {"1,234.5", 1234.5, 1234.5},
        {"+2.5", 2.5, kNa},
        {"1e3", 1000.0, kNa},
        {"2.5E-2", 0.025, kNa},
        {"0x10", 16.0, kNa},
        {"-", 0.0, 0.0},
        {"1.5x", 1.5, kNa},
        {"12 34", 12.0, 12.0},
        {"1e400", HUGE_VAL, kNa},
        {"-1e400", -HUGE_VAL, kNa},
        {"1e-400", 0.0, kNa},
        {"4.9e-324", 4.9e-324, kNa},
    };
    read_each_text(" V     12     FLOAT", rows, [](DATAPIPE *dpp, const Row &r, bool strict) {
        const double got = dp_fld_dblval(dpp, 0, nullptr);
        const double want = strict ? r.want_strict : r.want;
        EXPECT_EQ(got, want);
        EXPECT_EQ(std::signbit(got), std::signbit(want));
    });
}

// INT texts the quick conversion takes (a "-" and up to 18 digits) or hands
// on to the full path. Values past 32 bits are cut as strtol's long is cut
// (2^31 -> -2^31; 123456789012 = 0x1CBE991A14 -> 0xBE991A14 = -1097262572;
// 10^18 - 1 -> 0xA763FFFF = -1486618625; 19 nines clamp to LONG_MAX -> -1).
TEST_F(DatapipeFastRead, IntTextsAndNa)
{
    const int32_t kNa = DP_NA_INT;
    using Row = TextRow<int32_t>;
    const Row rows[] = {
        {"42", 42, 42},
        {" -7 ", -7, -7},
        {"007", 7, 7},
        {"-0", 0, 0},
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", INT32_MIN, INT32_MIN},
        {"123456789012", -1097262572, -1097262572},
        {"-123456789012", 1097262572, 1097262572},
        {"999999999999999999", -1486618625, -1486618625},
        {"9999999999999999999", -1, -1},
        {"", kNa, kNa},
        {"NA", kNa, kNa},
        {"-", 0, 0},
        {"+5", 5, kNa},
        {"12a", 12, kNa},
        {"1,234", 1, kNa},
        {"12 34", 12, 12},
    };
    read_each_text(" V     24     INT", rows, [](DATAPIPE *dpp, const Row &r, bool strict) {
        int32_t got = 0;
        dp_get_intval(dpp, 0, &got);
        EXPECT_EQ(got, strict ? r.want_strict : r.want);
    });
}

// Counts the stream calls that reach the file system.
struct IoCount {
    static inline int seeks = 0, reads = 0, gets = 0;
    static int fseeko(FILE *fp, off_t off, int whence)
    {
        seeks++;
        return norvasys_io_default()->io_fseeko(fp, off, whence);
    }
    static size_t fread(void *buf, size_t size, size_t n, FILE *fp)
    {
        reads++;
        return norvasys_io_default()->io_fread(buf, size, n, fp);
    }
    static char *fgets(char *buf, int n, FILE *fp)
    {
        gets++;
        return norvasys_io_default()->io_fgets(buf, n, fp);
    }
};

// 3000 records with keys from a small set (many equal), empty keys and the
// INT key that reads as NA (-32761) among them, for an INT and a
// YYYYMMDD (whole-number day) key: the copy holds the empty keys first and
// then the keys in order, equal keys in file order, as a stable sort of
// (empty first, key) over the file order gives. The sort reads the file a
// handful of times, not once per record.
TEST_F(DatapipeFastRead, SortKeepsFileOrderOfEqualKeysAndReadsEachRecordOnce)
{
    struct KeyType {
        const char *reptype;
        std::vector<std::string> keys; // "" and the NA text read as empty
    } types[] = {
        {"INT", {"5", "-3", "", "2147483647", "0", "-32761", "12", "5", "-2147483647"}},
        {"YYYYMMDD", {"20240131", "19991231", "", "20240131", "00000000", "20000229", "19700101"}},
    };
    for (const KeyType &kt : types) {
        SCOPED_TRACE(kt.reptype);
        TempDir tmp;
        char fmt[400];
        snprintf(fmt, sizeof fmt,
                 "=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=FORMAT\n SNAME REPTYPE__ SPOSMARK EPOSMARK\n"
                 " KEY   %-9s \"\"       \",\"\n REST  CHAR      \",\"      \"|\"\n",
                 kt.reptype);
        tmp.write("k.fmt", fmt);
        std::string data;
        std::vector<std::string> lines;
        const std::vector<std::string> &keys = kt.keys;
        for (size_t i = 0; i < 3000; i++) {
            const std::string &k = keys[(i * 7 + i / 13) % keys.size()];
            lines.push_back(k + ",r" + std::to_string(i));
            data += lines.back() + "\n";
        }
        tmp.write("k.dat", data);
        // The rank of each key text by its value; the empty and NA keys rank first.
        auto rank = [&](const std::string &k) -> long double {
            if (k.empty() || k == "-32761" || k == "00000000") return -1e300L;
            return std::stold(k);
        };
        std::vector<std::string> want_lines;
        {
            std::vector<std::pair<long double, std::string>> ranked;
            for (auto &l : lines) ranked.push_back({rank(l.substr(0, l.find(','))), l});
            std::stable_sort(ranked.begin(), ranked.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            for (auto &r : ranked) want_lines.push_back(r.second);
        }
        std::string want;
        for (auto &l : want_lines) want += l + "\n";

        Msgs msgs;
        DATAPIPE *src = dp_open_datapipe((tmp / "k.dat").c_str(), DP_DATA_READ, (tmp / "k.fmt").c_str(), DP_FMT_FILE,
                                         collect, &msgs);
        ASSERT_NE(src, nullptr) << msgs.last();
        NORVASYS_IO io = *norvasys_io_default();
        io.io_fseeko = IoCount::fseeko;
        io.io_fread = IoCount::fread;
        io.io_fgets = IoCount::fgets;
        IoCount::seeks = IoCount::reads = IoCount::gets = 0;
        norvasys_set_io(&io);
        const int rc = dp_sort_datafile(src, (tmp / "s.dat").c_str(), 0);
        norvasys_set_io(nullptr);
        ASSERT_EQ(rc, 0) << msgs.last();
        EXPECT_LE(IoCount::seeks + IoCount::reads + IoCount::gets, 10)
            << IoCount::seeks << " seeks, " << IoCount::reads << " reads, " << IoCount::gets << " line reads";
        EXPECT_EQ(slurp(tmp / "s.dat"), want);
        // The source reads on as before, from its first record.
        dp_setpos_datapipe(src, 0);
        ASSERT_EQ(dp_read_datapipe(src), DP_READ_OK) << msgs.last();
        EXPECT_EQ(str_of(src, 1), "r0");
        dp_close_datapipe(&src);
    }
}

// 9000 records on a CHAR key (texts the index entries own) from a small
// set: more entries than one chunk of the sort's index block holds. The
// copy is a stable sort of the lines by key, as std::stable_sort gives.
TEST_F(DatapipeFastRead, SortOnTextKeysAcrossIndexChunks)
{
    TempDir tmp;
    tmp.write("t.fmt", "=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=FORMAT\n SNAME REPTYPE SPOSMARK EPOSMARK\n"
                       " KEY   CHAR    \"\"       \",\"\n REST  CHAR    \",\"      \"\"\n");
    const char *const keys[] = {"pear", "apple", "fig", "apple", "kiwi", "banana", "fig"};
    std::vector<std::pair<std::string, std::string>> lines;
    std::string data;
    for (size_t i = 0; i < 9000; i++) {
        const std::string k = keys[(i * 5 + i / 11) % 7];
        lines.push_back({k, k + ",r" + std::to_string(i)});
        data += lines.back().second + "\n";
    }
    tmp.write("t.dat", data);
    std::stable_sort(lines.begin(), lines.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::string want;
    for (auto &l : lines) want += l.second + "\n";
    Msgs msgs;
    DATAPIPE *src =
        dp_open_datapipe((tmp / "t.dat").c_str(), DP_DATA_READ, (tmp / "t.fmt").c_str(), DP_FMT_FILE, collect, &msgs);
    ASSERT_NE(src, nullptr) << msgs.last();
    ASSERT_EQ(dp_sort_datafile(src, (tmp / "s.dat").c_str(), 0), 0) << msgs.last();
    EXPECT_EQ(slurp(tmp / "s.dat"), want);
    dp_close_datapipe(&src);
}

} // namespace
