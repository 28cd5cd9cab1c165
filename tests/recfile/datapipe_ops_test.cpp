// Whole-file operations on record files: sort, merge, convert and cluster,
// each checked record by record against expected files, and the rule
// every operation keeps (its inputs are never written).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recfile/datapipe.h"
#include "recfile/datapipe_int.h"
#include "recfile/datapipe_ops.h"
#include "support/tempdir.h"
#include "tests/recfile/dp_test_util.h"

using namespace dptest;
using testsupport::TempDir;

namespace {

std::string ops_fixture(const std::string &name) { return fixture("ops/" + name); }

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) v.push_back(l);
    return v;
}

// Compares two record texts line by line, naming the first record that differs.
void expect_records(const std::string &got, const std::string &want)
{
    std::vector<std::string> g = lines_of(got), w = lines_of(want);
    for (size_t i = 0; i < g.size() || i < w.size(); i++) {
        std::string gi = i < g.size() ? g[i] : "<missing>", wi = i < w.size() ? w[i] : "<missing>";
        EXPECT_EQ(gi, wi) << "record " << i + 1;
    }
}

// Converts pools_u.dat into out with the output format fmt (an ops
// fixture) and the skip expression skip (or none).
void convert_pools(const std::string &out, const char *fmt, const char *skip, Msgs *msgs)
{
    DATAPIPE *src = open_hdr(ops_fixture("pools_u.dat"), msgs);
    ASSERT_NE(src, nullptr) << msgs->last();
    ASSERT_EQ(dp_convert_datafile(src, out.c_str(), ops_fixture(fmt).c_str(), skip), 0) << msgs->last();
    dp_close_datapipe(&src);
}

// Clusters the records data held in memory (format f) into out with the
// output format file outfmt, without member files; *recsp gets the records
// written.
void cluster_mem(const FmtLines &f, const std::string &data, const std::string &out, const std::string &outfmt,
                 std::string *recsp)
{
    Msgs msgs;
    DATAPIPE *src = open_mem(f, data, &msgs);
    ASSERT_NE(src, nullptr) << msgs.last();
    ASSERT_EQ(dp_cluster_datafile(src, out.c_str(), outfmt.c_str(), 0), 0) << msgs.last();
    *recsp = data_part(slurp(out));
    dp_close_datapipe(&src);
}

class DatapipeOps : public RecfileTest {};

// ------------------------------------------------------------------ sort

TEST_F(DatapipeOps, SortPutsEmptyKeysFirstAndKeepsFileOrderOfEqualKeys)
{
    TempDir tmp;
    Msgs msgs;
    DATAPIPE *src = open_hdr(ops_fixture("pools_u.dat"), &msgs);
    ASSERT_NE(src, nullptr) << msgs.last();
    ASSERT_EQ(dp_read_datapipe(src), DP_READ_OK); // the position is put back afterwards
    int64_t pos = dp_getpos_datapipe(src);
    std::string out = tmp / "sorted.dat";
    ASSERT_EQ(dp_sort_datafile(src, out.c_str(), dp_fldname_to_fldno(src, "KEY")), 0) << msgs.last();
    EXPECT_EQ(dp_getpos_datapipe(src), pos);
    // The header comes over without trailing blanks and with the sort field.
    EXPECT_EQ(slurp(out), slurp(ops_fixture("sorted_u.dat")));
    dp_close_datapipe(&src);

    // The sorted copy reads back with KEY as its sort field.
    DATAPIPE *back = open_hdr(out, &msgs);
    ASSERT_NE(back, nullptr) << msgs.last();
    EXPECT_EQ(back->datapipe_sort_fldno, dp_fldname_to_fldno(back, "KEY"));
    int n = 0;
    while (dp_read_datapipe(back) == DP_READ_OK) n++;
    EXPECT_EQ(n, 6);
    dp_close_datapipe(&back);
}

TEST_F(DatapipeOps, SortWithAFormatFileWritesRecordsOnly)
{
    TempDir tmp;
    tmp.write("p.fmt", "=END_WITH_NEWLINE\n=FORMAT\n SNAME LENGTH REPTYPE\n ID         4 CHAR\n KEY        3 INT\n");
    tmp.write("p.dat", "Z001  9\nZ002  5\nZ003\nZ004  5\n");
    Msgs msgs;
    DATAPIPE *src = dp_open_datapipe((tmp / "p.dat").c_str(), DP_DATA_READ, (tmp / "p.fmt").c_str(), DP_FMT_FILE,
                                     collect, &msgs);
    ASSERT_NE(src, nullptr) << msgs.last();
    std::string out = tmp / "s.dat";
    ASSERT_EQ(dp_sort_datafile(src, out.c_str(), 1), 0) << msgs.last();
    // The line without a line feed gets one; the short third line keeps its length.
    EXPECT_EQ(slurp(out), "Z003\nZ002  5\nZ004  5\nZ001  9\n");
    EXPECT_EQ(dp_sort_datafile(src, out.c_str(), 2), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_SORT_DATAFILE: bad sort_fldno: 2");
    EXPECT_EQ(dp_sort_datafile(src, out.c_str(), -1), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_SORT_DATAFILE: bad sort_fldno: -1");
    dp_close_datapipe(&src);
}

TEST_F(DatapipeOps, SortOfAScrambledFileScramblesAtTheNewPositions)
{
    // A keyed file written through the layer, sorted, and read back.
    TempDir tmp;
    // The header is scrambled after its =FMT_ENCRYKEY line, the records with
    // the data key. (Format lines held in memory are never scrambled.)
    FmtLines kfmt({"! keyed pools", "=FMT_ENCRYKEY hdrkey7", "=END_WITH_NEWLINE", "=ENCRYKEY s3cr3tkey", "=FORMAT",
                   " SNAME LENGTH REPTYPE", " ID         4 CHAR", " KEY        3 INT"});
    std::string dat = tmp / "k.dat";
    Msgs msgs;
    DATAPIPE *w = dp_open_datapipe(dat.c_str(), DP_DATA_WRITE_HDR, kfmt.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(w, nullptr) << msgs.last();
    const char *ids[] = {"K001", "K002", "K003", "K004"};
    int keys[] = {40, 10, 30, 20};
    for (int i = 0; i < 4; i++) {
        dp_set_strval(w, 0, ids[i]);
        dp_set_intval(w, 1, keys[i]);
        ASSERT_EQ(dp_write_datapipe(w), 0) << msgs.last();
    }
    dp_close_datapipe(&w);
    EXPECT_EQ(slurp(dat).find("K001"), std::string::npos); // stored scrambled
    EXPECT_EQ(slurp(dat).find("=FORMAT"), std::string::npos);

    DATAPIPE *src = open_hdr(dat, &msgs);
    ASSERT_NE(src, nullptr) << msgs.last();
    std::string out = tmp / "ks.dat";
    ASSERT_EQ(dp_sort_datafile(src, out.c_str(), 1), 0) << msgs.last();
    dp_close_datapipe(&src);
    EXPECT_EQ(slurp(out).find("K00"), std::string::npos);
    EXPECT_EQ(slurp(out).find("=SORT_FIELD"), std::string::npos);
    EXPECT_EQ(slurp(out).rfind("! keyed pools\n=FMT_ENCRYKEY hdrkey7\n", 0), 0u) << slurp(out).substr(0, 60);
    DATAPIPE *back = open_hdr(out, &msgs);
    ASSERT_NE(back, nullptr) << msgs.last();
    EXPECT_EQ(back->datapipe_sort_fldno, 1);
    const char *want[] = {"K002", "K004", "K003", "K001"};
    for (const char *id : want) {
        ASSERT_EQ(dp_read_datapipe(back), DP_READ_OK) << msgs.last();
        EXPECT_EQ(str_of(back, 0), id);
    }
    EXPECT_EQ(dp_read_datapipe(back), DP_READ_EOF);
    dp_close_datapipe(&back);
}

TEST_F(DatapipeOps, SortedCopyNamesOnlyItsNewSortField)
{
    // A file sorted on ID, sorted again on KEY: ID is no longer in order in
    // the copy, so a key seek on ID must scan, not bisect.
    TempDir tmp;
    std::string dat = tmp / "id.dat";
    tmp.write("id.dat", "=END_WITH_NEWLINE\n=FORMAT\n SNAME LENGTH REPTYPE\n ID         4 CHAR\n KEY        3 INT\n"
                    "=SORT_FIELD ID\n=END\n"
                    "A001 50\nA002 10\nA003 40\nA004 20\nA005 30\n");
    Msgs msgs;
    DATAPIPE *src = open_hdr(dat, &msgs);
    ASSERT_NE(src, nullptr) << msgs.last();
    EXPECT_EQ(src->datapipe_fldfmts[0].datafldfmt_is_sorted, 1);
    std::string out = tmp / "key.dat";
    ASSERT_EQ(dp_sort_datafile(src, out.c_str(), 1), 0) << msgs.last();
    dp_close_datapipe(&src);
    const std::string text = slurp(out);
    EXPECT_EQ(text.find("=SORT_FIELD ID"), std::string::npos) << text;
    EXPECT_NE(text.find("=SORT_FIELD KEY\n=END\n"), std::string::npos) << text;

    DATAPIPE *back = open_hdr(out, &msgs);
    ASSERT_NE(back, nullptr) << msgs.last();
    EXPECT_EQ(back->datapipe_sort_fldno, 1);
    EXPECT_EQ(back->datapipe_fldfmts[0].datafldfmt_is_sorted, 0);
    for (const char *id : {"A001", "A002", "A003", "A004", "A005"}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(dp_seek_datapipe(back, 0, 0), 0);
        dp_set_strval(back, 0, id);
        ASSERT_EQ(dp_seek_datapipe(back, 4, 0), 0) << msgs.last();
        ASSERT_EQ(dp_read_datapipe(back), DP_READ_OK);
        EXPECT_EQ(str_of(back, 0), id);
    }
    dp_close_datapipe(&back);
}

TEST_F(DatapipeOps, LaterSortFieldLineReplacesEarlierMarks)
{
    // Each "=SORT_FIELD" line says the whole order; words of one line all
    // count, the last being the sort field.
    struct {
        std::vector<std::string> lines;
        int sorted[3];
        int sort_fldno;
    } rows[] = {
        {{"=SORT_FIELD A"}, {1, 0, 0}, 0},
        {{"=SORT_FIELD A", "=SORT_FIELD C"}, {0, 0, 1}, 2},
        {{"=SORT_FIELD A B"}, {1, 1, 0}, 1},
        {{"=SORT_FIELD A B", "=SORT_FIELD C A"}, {1, 0, 1}, 0},
    };
    for (auto &r : rows) {
        std::vector<std::string> fmt = {"=FORMAT", " SNAME LENGTH REPTYPE", " A          1 CHAR", " B          1 CHAR",
                                        " C          1 CHAR"};
        std::string trace;
        for (auto &l : r.lines) {
            fmt.push_back(l);
            trace += l + "; ";
        }
        SCOPED_TRACE(trace);
        Msgs msgs;
        FmtLines f(fmt);
        DATAPIPE *dpp = open_mem(f, "abc", &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        for (int i = 0; i < 3; i++) EXPECT_EQ(dpp->datapipe_fldfmts[i].datafldfmt_is_sorted, r.sorted[i]) << i;
        EXPECT_EQ(dpp->datapipe_sort_fldno, r.sort_fldno);
        dp_close_datapipe(&dpp);
    }
}

// ------------------------------------------------------------------ merge

TEST_F(DatapipeOps, MergeOfSortedFilesInEachMode)
{
    TempDir tmp;
    struct Case {
        int mode;
        const char *expected;
    } cases[] = {{0, "merge_m0.txt"}, {1, "merge_m1.txt"}, {2, "merge_m2.txt"}, {-3, "merge_m2.txt"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        Msgs msgs;
        DATAPIPE *a = open_hdr(ops_fixture("pools_a.dat"), &msgs);
        DATAPIPE *b = open_hdr(ops_fixture("pools_b.dat"), &msgs);
        ASSERT_NE(a, nullptr) << msgs.last();
        ASSERT_NE(b, nullptr) << msgs.last();
        std::string out = tmp / ("m" + std::to_string(c.mode) + ".dat");
        ASSERT_EQ(dp_merge_datafile(a, b, c.mode, out.c_str()), 0) << msgs.last();
        // Both sources are left at their end.
        EXPECT_EQ(dp_read_datapipe(a), DP_READ_EOF);
        EXPECT_EQ(dp_read_datapipe(b), DP_READ_EOF);
        dp_close_datapipe(&a);
        dp_close_datapipe(&b);
        expect_records(data_part(slurp(out)), slurp(ops_fixture(c.expected)));
        // The output reads back with the first source's format.
        DATAPIPE *back = open_hdr(out, &msgs);
        ASSERT_NE(back, nullptr) << msgs.last();
        EXPECT_EQ(back->datapipe_sort_fldno, 1);
        dp_close_datapipe(&back);
        EXPECT_TRUE(msgs.all.empty()) << msgs.last();
    }
}

TEST_F(DatapipeOps, MergeRefusesKeysGoingDownAndMismatchedFormats)
{
    TempDir tmp;
    Msgs msgs;
    DATAPIPE *c = open_hdr(ops_fixture("pools_c.dat"), &msgs);
    DATAPIPE *b = open_hdr(ops_fixture("pools_b.dat"), &msgs);
    ASSERT_NE(c, nullptr) << msgs.last();
    ASSERT_NE(b, nullptr) << msgs.last();
    std::string out = tmp / "m.dat";
    // Mode 0 keeps every record and does not look at the order.
    EXPECT_EQ(dp_merge_datafile(c, b, 0, out.c_str()), 0) << msgs.last();
    EXPECT_EQ(dp_merge_datafile(c, b, 1, out.c_str()), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_MERGE_DATAFILE failed because of: UNEXPECTED_LT on value 4");
    EXPECT_EQ(dp_merge_datafile(c, nullptr, 1, out.c_str()), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_MERGE_DATAFILE: null src_dpp");
    EXPECT_EQ(dp_merge_datafile(nullptr, b, 1, out.c_str()), 1);
    dp_close_datapipe(&c);
    dp_close_datapipe(&b);

    // Format differences, in the order they are checked.
    const std::string base = " SNAME LENGTH DECIMALS REPTYPE";
    auto fmt = [&](std::vector<std::string> head, std::vector<std::string> rows, std::vector<std::string> tail) {
        std::vector<std::string> v = head;
        v.push_back("=FORMAT");
        v.push_back(base);
        for (auto &r : rows) v.push_back(r);
        for (auto &t : tail) v.push_back(t);
        return FmtLines(v);
    };
    const std::vector<std::string> rows = {" ID         4          CHAR", " KEY        3          INT",
                                           " BAL        8        2 FLOAT"};
    FmtLines ref = fmt({"=END_WITH_NEWLINE"}, rows, {"=SORT_FIELD KEY"});
    struct Case {
        FmtLines other;
        std::string msg;
    } cases[] = {
        {fmt({}, rows, {"=SORT_FIELD KEY"}), "ERROR: format mismatch: VAR/FIX RECORD 1 <> 0"},
        {fmt({"=END_WITH_NEWLINE", "=MAX_RECORD_LENGTH 40"}, rows, {"=SORT_FIELD KEY"}),
         "ERROR: format mismatch: MAXRECLEN 17 <> 40"},
        {fmt({"=END_WITH_NEWLINE"}, {rows[0], rows[1]}, {"=SORT_FIELD KEY"}), "ERROR: format mismatch: MAXRECLEN 17 <> 9"},
        {fmt({"=END_WITH_NEWLINE"}, rows, {"=SORT_FIELD ID"}), "ERROR: format mismatch: PRIME SORTED FIELD 1 <> 0"},
        {fmt({"=END_WITH_NEWLINE"}, {" ID         4          CHAR", " KEY        3          INT", " BAL        8        3 FLOAT"},
             {"=SORT_FIELD KEY"}),
         "ERROR: format mismatch(3): DECIMALS 2 <> 3"},
        {fmt({"=END_WITH_NEWLINE"}, {" ID         4          CHAR", " KEY        3          INT", " BAX        8        2 FLOAT"},
             {"=SORT_FIELD KEY"}),
         "ERROR: format mismatch: FLDNAME \"BAL\" <> \"BAX\""},
        {fmt({"=END_WITH_NEWLINE"}, {" ID         4          CHAR", " KEY        3          INT", " BAL        8        2 IDFLOAT"},
             {"=SORT_FIELD KEY"}),
         "ERROR: format mismatch(3): FLDTYPE 2 <> 4"},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.msg);
        Msgs m;
        DATAPIPE *x = open_mem(ref, "", &m);
        DATAPIPE *y = open_mem(k.other, "", &m);
        ASSERT_NE(x, nullptr) << m.last();
        ASSERT_NE(y, nullptr) << m.last();
        EXPECT_EQ(dp_merge_datafile(x, y, 0, out.c_str()), 1);
        EXPECT_EQ(m.last(), k.msg);
        dp_close_datapipe(&x);
        dp_close_datapipe(&y);
    }
    Msgs m;
    FmtLines nosort = fmt({"=END_WITH_NEWLINE"}, rows, {});
    DATAPIPE *x = open_mem(nosort, "", &m);
    DATAPIPE *y = open_mem(nosort, "", &m);
    EXPECT_EQ(dp_merge_datafile(x, y, 0, out.c_str()), 1);
    EXPECT_EQ(m.last(), "ERROR: DP_MERGE_DATAFILE: missing sorted field");
    dp_close_datapipe(&x);
    dp_close_datapipe(&y);
}

// ---------------------------------------------------------------- convert

TEST_F(DatapipeOps, ConvertIntoAnotherFormat)
{
    TempDir tmp;
    Msgs msgs;
    DATAPIPE *src = open_hdr(ops_fixture("pools_u.dat"), &msgs);
    ASSERT_NE(src, nullptr) << msgs.last();
    std::string out = tmp / "c.dat";
    ASSERT_EQ(dp_convert_datafile(src, out.c_str(), ops_fixture("conv.fmt").c_str(), nullptr), 0) << msgs.last();
    expect_records(data_part(slurp(out)), slurp(ops_fixture("conv_expected.txt")));
    // The converted file reads back to the same values.
    DATAPIPE *back = open_hdr(out, &msgs);
    ASSERT_NE(back, nullptr) << msgs.last();
    dp_seek_datapipe(src, 0, 0);
    int n = 0;
    while (dp_read_datapipe(src) == DP_READ_OK) {
        ASSERT_EQ(dp_read_datapipe(back), DP_READ_OK) << msgs.last();
        EXPECT_EQ(str_of(back, dp_fldname_to_fldno(back, "ID")), str_of(src, 0));
        EXPECT_EQ(dp_fld_dblval(back, dp_fldname_to_fldno(back, "KEY"), nullptr), dp_fld_dblval(src, 1, nullptr));
        n++;
    }
    EXPECT_EQ(n, 6);
    EXPECT_EQ(dp_read_datapipe(back), DP_READ_EOF);
    dp_close_datapipe(&back);

    // A format that cannot be opened: 1, with the open's message.
    EXPECT_EQ(dp_convert_datafile(src, out.c_str(), (tmp / "none.fmt").c_str(), nullptr), 1);
    EXPECT_FALSE(msgs.all.empty());
    dp_close_datapipe(&src);
}

TEST_F(DatapipeOps, ConvertWritesInstancesAndLeavesOutShortRecords)
{
    TempDir tmp;
    Msgs msgs;
    DATAPIPE *src = open_hdr(ops_fixture("inst.dat"), &msgs);
    ASSERT_NE(src, nullptr) << msgs.last();
    std::string out = tmp / "i.dat";
    ASSERT_EQ(dp_convert_datafile(src, out.c_str(), ops_fixture("inst_out.fmt").c_str(), nullptr), 0) << msgs.last();
    expect_records(data_part(slurp(out)), slurp(ops_fixture("inst_expected.txt")));
    dp_close_datapipe(&src);

    // Lines shorter than =MIN_RECORD_LENGTH (6) are left out.
    FmtLines f({"=END_WITH_NEWLINE", "=MIN_RECORD_LENGTH 6", "=FORMAT", " SNAME LENGTH REPTYPE", " ID         4 CHAR",
                " N          3 INT"});
    src = open_mem(f, "AAAA  1\nBBB\nCCCC  3\n", &msgs);
    ASSERT_NE(src, nullptr) << msgs.last();
    tmp.write("s.fmt", "=END_WITH_NEWLINE\n=FORMAT\n SNAME LENGTH REPTYPE\n N          3 INT\n ID         4 CHAR\n");
    ASSERT_EQ(dp_convert_datafile(src, out.c_str(), (tmp / "s.fmt").c_str(), nullptr), 0) << msgs.last();
    EXPECT_EQ(data_part(slurp(out)), "  1AAAA\n  3CCCC\n");
    dp_close_datapipe(&src);
}

// pools_u.dat in KEY order (empties first, equal keys in file order) is
// U002, U006, U003, U005, U001, U004: record numbers 1, 5, 2, 4, 0, 3 by
// rank; in BAL order the records keep their file order. Record r carries
// "[r,<KEY rank r's record>,<BAL rank r's record>]".
TEST_F(DatapipeOps, ConvertWritesTheIndexDataOfSecondaryKeys)
{
    TempDir tmp;
    Msgs msgs;
    std::string out = tmp / "x.dat";
    ASSERT_NO_FATAL_FAILURE(convert_pools(out, "conv_idx.fmt", nullptr, &msgs));
    expect_records(data_part(slurp(out)), slurp(ops_fixture("conv_idx_expected.txt")));
}

// A skip expression leaves out the records for which it is above 0: KEY > 2
// leaves out U001 and U004; an empty KEY makes it NA, which is not above 0.
TEST_F(DatapipeOps, ConvertWithASkipExpression)
{
    TempDir tmp;
    Msgs msgs;
    DATAPIPE *src = open_hdr(ops_fixture("pools_u.dat"), &msgs);
    ASSERT_NE(src, nullptr) << msgs.last();
    std::string out = tmp / "x.dat";
    ASSERT_EQ(dp_convert_datafile(src, out.c_str(), ops_fixture("conv.fmt").c_str(), "FLDVAL(\"KEY\") > 2"), 0)
        << msgs.last();
    expect_records(data_part(slurp(out)), "|U002|2.00||\n1|U003|3.00||\n2|U005|5.00||\n|U006|6.00||\n");
    EXPECT_EQ(dp_convert_datafile(src, out.c_str(), ops_fixture("conv.fmt").c_str(), "FLDVAL(\"KEY\" > 2"), 1);
    EXPECT_EQ(msgs.last().rfind("ERROR: DP_CONVERT_DATAFILE: bad skip_expr: ", 0), 0u) << msgs.last();
    dp_close_datapipe(&src);
}

// With KEY > 2 as skip expression the index of each secondary key is built
// from the kept records too: U002, U003, U005, U006 are numbered 0 to 3;
// by KEY (empty first) they rank U002, U006, U003, U005, that is 0, 3, 1,
// 2; by BAL they keep their order.
TEST_F(DatapipeOps, ConvertWithASkipExpressionNumbersTheKeptRecords)
{
    TempDir tmp;
    Msgs msgs;
    std::string out = tmp / "x.dat";
    ASSERT_NO_FATAL_FAILURE(convert_pools(out, "conv_idx.fmt", "FLDVAL(\"KEY\") > 2", &msgs));
    expect_records(data_part(slurp(out)), slurp(ops_fixture("conv_skip_idx_expected.txt")));
}

// A key search on KEY or BAL in the converted file goes through the index
// data of conv_idx_expected.txt and finds the first equal record.
TEST_F(DatapipeOps, KeySearchesThroughTheIndexDataOfAConvertedFile)
{
    TempDir tmp;
    Msgs msgs;
    std::string out = tmp / "x.dat";
    ASSERT_NO_FATAL_FAILURE(convert_pools(out, "conv_idx.fmt", nullptr, &msgs));

    DATAPIPE *dpp = open_hdr(out, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    ASSERT_EQ(dpp->datapipe_n_index_flds, 3);
    const int idf = dp_fldname_to_fldno(dpp, "ID"), keyf = dp_fldname_to_fldno(dpp, "KEY"),
              balf = dp_fldname_to_fldno(dpp, "BAL");
    struct Search {
        int fld;
        double key;
        const char *id;
    } searches[] = {{keyf, 2, "U005"}, {keyf, 1, "U003"}, {keyf, 3, "U001"}, {balf, 6, "U006"}, {balf, 3, "U003"}};
    for (const Search &q : searches) {
        SCOPED_TRACE(q.id);
        dp_seek_datapipe(dpp, 0, 0);
        dp_set_fld_dblval(dpp, q.fld, nullptr, q.key);
        ASSERT_EQ(dp_seek_datapipe(dpp, 4, q.fld), 0) << msgs.last();
        ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
        EXPECT_EQ(str_of(dpp, idf), q.id);
    }
    dp_seek_datapipe(dpp, 0, 0);
    dp_set_fld_dblval(dpp, keyf, nullptr, 4);
    EXPECT_EQ(dp_seek_datapipe(dpp, 4, keyf), 1);
    dp_close_datapipe(&dpp);
}

// ---------------------------------------------------------------- cluster

// cl_pools.dat holds six pools. TYPE splits between different texts (FIX
// first: the first text met), RATE by the spread 0.5 within each type:
//   FIX: 5.00 (P001), 5.10 (P005), 5.25 (P002) | 7.00 (P004); ARM: 4.00, 4.20.
// The clusters, worked by hand:
//   {P001, P005, P002}: RATE (5.00*100 + 5.10*100 + 5.25*300) / 500 = 5.17;
//     BAL 500; MAT by month-day numbers (months since 1900-01 * 32 + day):
//     20300115 -> 49935, no date (weight 100 left out), 20300315 -> 49999;
//     (49935*100 + 49999*300) / (500 - 100) = 49983 = month 1561, day 31,
//     that is 2030-02-31, made valid 20300228; SVC all AA; AGE max 20.
//   {P004} alone: as it is.
//   {P003, P006}: RATE (4.00*200 + 4.20*100) / 300 = 4.0667; BAL 300;
//     MAT (51841*200 + 51905*100) / 300 = 51862.33 = month 1620, day 22.33,
//     20350101 + 21.33 + 0.5 -> 20350122; SVC AA and BB mix to empty; AGE 7.
TEST_F(DatapipeOps, ClusterByTextAndToleranceAccumulatesEachField)
{
    TempDir tmp;
    Msgs msgs;
    DATAPIPE *src = open_hdr(ops_fixture("cl_pools.dat"), &msgs);
    ASSERT_NE(src, nullptr) << msgs.last();
    std::string out = tmp / "cl.dat";
    ASSERT_EQ(dp_cluster_datafile(src, out.c_str(), ops_fixture("cl_out.fmt").c_str(), 1), 0) << msgs.last();
    expect_records(data_part(slurp(out)), slurp(ops_fixture("cl_expected.txt")));
    // The member files hold each cluster's records in cluster order.
    struct Member {
        const char *suffix;
        std::vector<std::string> ids;
    } members[] = {{".1", {"P001", "P005", "P002"}}, {".2", {"P004"}}, {".3", {"P003", "P006"}}};
    for (const Member &m : members) {
        SCOPED_TRACE(m.suffix);
        std::vector<std::string> recs = lines_of(data_part(slurp(out + m.suffix)));
        ASSERT_EQ(recs.size(), m.ids.size());
        for (size_t k = 0; k < recs.size(); k++) EXPECT_EQ(recs[k].substr(0, 4), m.ids[k]);
    }
    FILE *fp = fopen((out + ".4").c_str(), "rb");
    EXPECT_EQ(fp, nullptr);
    if (fp) fclose(fp);
    EXPECT_TRUE(msgs.all.empty()) << msgs.last();
    dp_close_datapipe(&src);
}

TEST_F(DatapipeOps, ClusterWithAllFieldsMixAndDateMonths)
{
    TempDir tmp;
    tmp.write("o.fmt", "=END_WITH_NEWLINE\n=FORMAT\n SNAME LENGTH DECIMALS REPTYPE_\n A          2          CHAR\n"
                       " B          3          INT\n");
    // No CL_BY: one record, each field the common value or empty.
    {
        FmtLines f({"=END_WITH_NEWLINE", "=FORMAT", " SNAME LENGTH REPTYPE", " A          2 CHAR", " B          3 INT"});
        std::string recs;
        ASSERT_NO_FATAL_FAILURE(cluster_mem(f, "xy  1\nxy  2\nxy  1\n", tmp / "mix.dat", tmp / "o.fmt", &recs));
        EXPECT_EQ(recs, "xy\n");
    }
    // DDWAVG splits by month: the weighted average date stays in its month;
    // a cluster whose weights add up to 0 has an empty average.
    {
        FmtLines f({"=END_WITH_NEWLINE", "=FORMAT", " SNAME LENGTH REPTYPE_ CL_ACCUM CL_WTBY",
                    " D          8 YYYYMMDD DDWAVG   W", " W          3 INT      SUM"});
        tmp.write("d.fmt", "=END_WITH_NEWLINE\n=FORMAT\n SNAME LENGTH REPTYPE_\n D          8 YYYYMMDD\n W          3 INT\n");
        // Month-day numbers: 20240103 -> 1488*32+3 = 47619, 20240129 -> 47645;
        // (47619*1 + 47645*3) / 4 = 47638.5: day 22.5, 20240101 + 21.5 + 0.5 -> 20240123.
        std::string recs;
        ASSERT_NO_FATAL_FAILURE(cluster_mem(f, "20240103  1\n20240205  2\n20240129  3\n20240210 -2\n", tmp / "dd.dat",
                                            tmp / "d.fmt", &recs));
        EXPECT_EQ(recs, "20240123  4\n          0\n");
    }
}

TEST_F(DatapipeOps, ClusterOfSameFieldsThatDifferFails)
{
    TempDir tmp;
    tmp.write("o.fmt", "=END_WITH_NEWLINE\n=FORMAT\n SNAME LENGTH REPTYPE\n A          2 CHAR\n");
    FmtLines f({"=END_WITH_NEWLINE", "=FORMAT", " SNAME LENGTH REPTYPE CL_ACCUM", " A          2 CHAR    SAME"});
    Msgs msgs;
    DATAPIPE *src = open_mem(f, "ab\nab\ncd\n", &msgs);
    ASSERT_NE(src, nullptr) << msgs.last();
    EXPECT_EQ(dp_cluster_datafile(src, (tmp / "c.dat").c_str(), (tmp / "o.fmt").c_str(), 0), 1);
    EXPECT_EQ(msgs.last(), "ERROR: Could not cluster field - A");
    dp_close_datapipe(&src);
}

TEST_F(DatapipeOps, ClusterHoldsMoreRecordsThanTheMinimumLengthSuggests)
{
    // Line records shorter than =MIN_RECORD_LENGTH: the data size divided by
    // that length gives room for 1 record, the file holds 6; all are read.
    TempDir tmp;
    tmp.write("o.fmt", "=END_WITH_NEWLINE\n=FORMAT\n SNAME LENGTH REPTYPE\n A          2 CHAR\n N          3 INT\n");
    FmtLines f({"=END_WITH_NEWLINE", "=MIN_RECORD_LENGTH 40", "=FORMAT", " SNAME LENGTH REPTYPE CL_BY_ CL_ACCUM",
                " A          2 CHAR    BUCKET MIX", " N          3 INT            SUM"});
    std::string recs;
    ASSERT_NO_FATAL_FAILURE(cluster_mem(f, "a  1\nb  2\na  3\nc  4\nb  5\na  6\n", tmp / "c.dat", tmp / "o.fmt", &recs));
    // BUCKET with CL_BUCKET blank (1): one bucket, no split; the sum of all six.
    EXPECT_EQ(recs, "   21\n");
}

// ------------------------------------------------------------- all of them

TEST_F(DatapipeOps, AnOutputThatIsAnInputIsRefusedAndTheInputKept)
{
    TempDir tmp;
    tmp.write("a.dat", slurp(ops_fixture("pools_a.dat")));
    tmp.write("b.dat", slurp(ops_fixture("pools_b.dat")));
    const std::string before = slurp(tmp / "a.dat");
    Msgs msgs;
    DATAPIPE *a = open_hdr(tmp / "a.dat", &msgs);
    DATAPIPE *b = open_hdr(tmp / "b.dat", &msgs);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::string same = tmp / "a.dat";
    EXPECT_EQ(dp_sort_datafile(a, same.c_str(), 1), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_SORT_DATAFILE: output file \"" + same + "\" is an input file");
    EXPECT_EQ(dp_merge_datafile(a, b, 0, (tmp / "b.dat").c_str()), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_MERGE_DATAFILE: output file \"" + tmp / "b.dat" + "\" is an input file");
    EXPECT_EQ(dp_cluster_datafile(a, same.c_str(), ops_fixture("cl_out.fmt").c_str(), 0), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_CLUSTER_DATAFILE: output file \"" + same + "\" is an input file");
    EXPECT_EQ(dp_convert_datafile(a, same.c_str(), ops_fixture("conv.fmt").c_str(), nullptr), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_CONVERT_DATAFILE: output file \"" + same + "\" is an input file");
    // The output format file is an input too.
    std::string fmtcopy = tmp / "conv.fmt";
    tmp.write("conv.fmt", slurp(ops_fixture("conv.fmt")));
    EXPECT_EQ(dp_convert_datafile(a, fmtcopy.c_str(), fmtcopy.c_str(), nullptr), 1);
    EXPECT_EQ(slurp(fmtcopy), slurp(ops_fixture("conv.fmt")));
    dp_close_datapipe(&a);
    dp_close_datapipe(&b);
    EXPECT_EQ(slurp(tmp / "a.dat"), before);
}

} // namespace
