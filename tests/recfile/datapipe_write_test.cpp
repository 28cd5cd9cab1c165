// Writing record files and their format headers: the header layout, the
// record layouts (fixed and soft fields, lines, fixed-length and
// self-measured records, header-name lines, keyed files), round trips of
// every written representation type under both header forms, and the
// failures of writing, including a stream that cannot take the bytes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recfile/cryptool.h"
#include "recfile/datapipe.h"
#include "sys/commutil_str.h"
#include "sys/sys_internal.h"
#include "support/tempdir.h"
#include "tests/recfile/dp_test_util.h"

using namespace dptest;

namespace {

// A row of a field table laid out under the header " SNAME_ LENGTH DECIMALS REPTYPE___".
std::string row(const char *name, const char *len, const char *dec, const char *type)
{
    char b[128];
    snprintf(b, sizeof b, " %-6s %-6s %-8s %-10s", name, len, dec, type);
    return b;
}

// One value of a record: its kind decides the setter and the check.
struct V {
    int kind; // 0 NA, DPVAL_CHR, DPVAL_INT, DPVAL_LONG, DPVAL_DBL, DPVAL_STR
    int64_t l;
    double d;
    const char *s;
};
V na() { return V{0, 0, 0, nullptr}; }
V chr(char c) { return V{DPVAL_CHR, c, 0, nullptr}; }
V i32(int32_t i) { return V{DPVAL_INT, i, 0, nullptr}; }
V date(int64_t l) { return V{DPVAL_LONG, l, 0, nullptr}; }
V dbl(double d) { return V{DPVAL_DBL, 0, d, nullptr}; }
V str(const char *s) { return V{DPVAL_STR, 0, 0, s}; }

void set_record(DATAPIPE *dpp, const std::vector<V> &vals)
{
    dp_clear_datavals(dpp);
    for (int k = 0; k < (int)vals.size(); k++) {
        const V &v = vals[k];
        switch (v.kind) {
        case DPVAL_CHR: EXPECT_EQ(dp_set_chrval(dpp, k, (char)v.l), 0); break;
        case DPVAL_INT: EXPECT_EQ(dp_set_intval(dpp, k, (int32_t)v.l), 0); break;
        case DPVAL_LONG: EXPECT_EQ(dp_set_longval(dpp, k, v.l), 0); break;
        case DPVAL_DBL: EXPECT_EQ(dp_set_dblval(dpp, k, v.d), 0); break;
        case DPVAL_STR: EXPECT_EQ(dp_set_strval(dpp, k, v.s), 0); break;
        default: break;
        }
    }
}

// Compares field k of the record read with the value written; an NA value
// reads back as the kind's NA value.
void expect_value(DATAPIPE *dpp, int k, const V &v)
{
    SCOPED_TRACE(std::string("field ") + (dp_fldno_to_fldname(dpp, k) ? dp_fldno_to_fldname(dpp, k) : "?"));
    DP_DATAVAL *dv = &dpp->datapipe_datavals[k];
    switch (dv->dpval_type) {
    case DPVAL_CHR: EXPECT_EQ(dv->dpval_value.dpval_chr, v.kind ? (char)v.l : DP_NA_CHR); break;
    case DPVAL_INT: EXPECT_EQ(dv->dpval_value.dpval_int, v.kind ? (int32_t)v.l : DP_NA_INT); break;
    case DPVAL_LONG: EXPECT_EQ(dv->dpval_value.dpval_long, v.kind ? v.l : DP_NA_LONG); break;
    case DPVAL_DBL: EXPECT_DOUBLE_EQ(dv->dpval_value.dpval_dbl, v.kind ? v.d : DP_NA_DBL); break;
    case DPVAL_STR:
        if (v.kind)
            EXPECT_STREQ(dv->dpval_value.dpval_str, v.s);
        else
            EXPECT_EQ(dv->dpval_value.dpval_str, nullptr);
        break;
    default: ADD_FAILURE() << "unexpected value type " << (int)dv->dpval_type;
    }
}

// The format lines of every written representation type but BIN, as line
// records with fixed positions.
std::vector<std::string> all_types_format()
{
    return {"! every written type",
            "=DATAPIPE_VERSION 1.2",
            "=END_WITH_NEWLINE",
            "=FORMAT",
            " SNAME_ LENGTH DECIMALS REPTYPE___",
            row("C1", "1", "", "CHAR"),
            row("S", "6", "", "CHAR"),
            row("I", "5", "", "INT"),
            row("F", "8", "3", "FLOAT"),
            row("D8", "8", "", "YYYYMMDD"),
            row("IDF", "7", "2", "IDFLOAT"),
            row("YM", "4", "", "YYMM"),
            row("YMD6", "6", "", "YYMMDD"),
            row("MYD", "6", "", "MMYYDD"),
            row("MY", "4", "", "MMYY"),
            row("MDY", "6", "", "MMDDYY"),
            row("YYYYMM", "6", "", "YYYYMM"),
            row("MDYYYY", "8", "", "MMDDYYYY"),
            row("YMD", "8", "", "YYYY_MM_DD"),
            row("MYYYY", "6", "", "MMYYYY"),
            "=END"};
}

struct Layout {
    const char *name;
    std::vector<std::string> fmt;
    std::vector<std::vector<V>> records;
    std::string data; // the records as written, worked out by hand
};

std::vector<Layout> layouts()
{
    std::vector<Layout> out;
    {
        Layout l{"every type as lines", all_types_format(), {}, ""};
        // Layouts without a day hold the first of the month.
        const int64_t xmas = 20191225, dec = 20191201, mar = 20050301;
        l.records.push_back({chr('x'), str("ab cd"), i32(42), dbl(-1.25), date(xmas), dbl(123.45), date(dec),
                             date(xmas), date(xmas), date(dec), date(xmas), date(dec), date(xmas), date(xmas),
                             date(dec)});
        l.records.push_back({na(), str("z"), i32(-7), dbl(0.5), na(), dbl(-0.5), date(mar), date(mar), date(mar),
                             date(mar), date(mar), date(mar), date(mar), date(mar), date(mar)});
        l.records.push_back(std::vector<V>(15, na()));
        // Dates of other layouts pad with blanks, not zeros; IDFLOAT drops its point.
        l.data = std::string("x") + "ab cd " + "   42" + "  -1.250" + "20191225" + "  12345" + "1912" + "191225" +
                 "121925" + "1219" + "122519" + "201912" + "12252019" + "20191225" + "122019" + "\n" + " " +
                 "z     " + "   -7" + "   0.500" + "        " + "   -050" + " 503" + " 50301" + " 30501" + " 305" +
                 " 30105" + "200503" + " 3012005" + "20050301" + " 32005" + "\n" + "\n";
        out.push_back(l);
    }
    {
        // Fixed-length records with raw bytes: an NA block writes blanks,
        // which read back as four blank bytes.
        Layout l{"fixed-length records with BIN",
                 {"=FORMAT", " SNAME LENGTH REPTYPE", " K     3      CHAR", " B     4      BIN", " N     3      INT"},
                 {},
                 ""};
        l.records.push_back({str("ab"), na(), i32(7)});
        l.records.push_back({str("c"), na(), na()});
        l.data = std::string("ab ") + "    " + "  7" + "c         ";
        out.push_back(l);
    }
    {
        Layout l{"soft fields",
                 {"=MAX_RECORD_LENGTH 200", "=END_WITH_NEWLINE", "=SOFT_FLDPOS", "=FORMAT",
                  " SNAME SPOSMARK EPOSMARK REPTYPE_ LENGTH DECIMALS", " A     \"\"       \"|\"      CHAR",
                  " B     \"|\"      \"|\"      INT", " C     \"|\"      \"|\"      FLOAT    16     2",
                  " D     \"|\"      \"|\"      YYYYMMDD"},
                 {},
                 ""};
        l.records.push_back({str("hi there"), i32(12), dbl(3.25), date(20240229)});
        l.records.push_back({str("x"), i32(-3), dbl(-0.5), date(19991231)});
        l.data = "hi there|12|3.25|20240229|\n"
                 "x|-3|-0.50|19991231|\n";
        out.push_back(l);
    }
    {
        // Exact delimiter marks: an empty first field keeps its place.
        Layout l{"header names",
                 {"=END_WITH_NEWLINE", "=HNAME_DELIM :\",\"", "=FORMAT", " SNAME HNAME REPTYPE LENGTH",
                  " NAME  NAME  CHAR    20", " AGE   AGE   INT"},
                 {},
                 ""};
        l.records.push_back({str("Ann"), i32(41)});
        l.records.push_back({na(), i32(7)});
        l.data = "NAME,AGE,\nAnn,41,\n,7,\n";
        out.push_back(l);
    }
    {
        // Each record carries its own length, the line feed included.
        Layout l{"records measured by a field",
                 {"=FORMAT", " SNAME LENGTH REPTYPE", " LEN   3      INT", " NAME  10     CHAR",
                  "=VAR_RECLEN_FIELD LEN"},
                 {},
                 ""};
        l.records.push_back({na(), str("abc")});
        l.records.push_back({i32(99), na()});
        l.data = std::string(" 13abc       ") + "  4\n";
        out.push_back(l);
    }
    return out;
}

class DatapipeWrite : public RecfileTest {
protected:
    testsupport::TempDir dir_;
};

// The records of a layout are written in both header forms: the header at
// the top of the data file (data mode 2), and the header in a file of its
// own beside a data file without one. Both read back to the same values,
// and both data parts are the text worked out by hand.
TEST_F(DatapipeWrite, RoundTripOfEveryLayoutInBothHeaderForms)
{
    for (const Layout &l : layouts()) {
        SCOPED_TRACE(l.name);
        FmtLines fmt(l.fmt);
        const std::string hdr_dat = dir_ / "with_header.dat", dat = dir_ / "plain.dat", fmtfile = dir_ / "plain.fmt";
        for (int form = 0; form < 2; form++) {
            SCOPED_TRACE(form == 0 ? "header in the data file" : "header in a format file");
            Msgs msgs;
            const std::string &target = form == 0 ? hdr_dat : dat;
            DATAPIPE *w = dp_open_datapipe(target.c_str(), form == 0 ? DP_DATA_WRITE_HDR : DP_DATA_WRITE, fmt.src(),
                                           DP_FMT_MEMORY, collect, &msgs);
            ASSERT_NE(w, nullptr) << msgs.last();
            if (form == 1) {
                ASSERT_EQ(dp_dump_format(w, fmtfile.c_str()), 0) << msgs.last();
            }
            for (const auto &rec : l.records) {
                set_record(w, rec);
                ASSERT_EQ(dp_write_datapipe(w), 0) << msgs.last();
            }
            EXPECT_EQ(w->datapipe_rec_seqnum, (int64_t)l.records.size());
            EXPECT_EQ(dp_flush_datapipe(w), 0) << msgs.last();
            dp_close_datapipe(&w);
            EXPECT_TRUE(msgs.all.empty()) << msgs.last();

            DATAPIPE *r = form == 0 ? dp_open_datapipe(hdr_dat.c_str(), DP_DATA_READ, hdr_dat.c_str(),
                                                       DP_FMT_IN_DATA, collect, &msgs)
                                    : dp_open_datapipe(dat.c_str(), DP_DATA_READ, fmtfile.c_str(), DP_FMT_FILE,
                                                       collect, &msgs);
            ASSERT_NE(r, nullptr) << msgs.last();
            for (const auto &rec : l.records) {
                ASSERT_EQ(dp_read_datapipe(r), DP_READ_OK) << msgs.last();
                for (int k = 0; k < (int)rec.size(); k++) {
                    const DATAFLDFMT *f = &r->datapipe_fldfmts[k];
                    if (f->datafldfmt_reptype == DP_REP_BIN) {
                        int len = 0;
                        const unsigned char *b = dp_get_binval(r, k, &len);
                        ASSERT_NE(b, nullptr);
                        EXPECT_EQ(std::string((const char *)b, 4), "    ");
                    } else if (r->datapipe_var_reclen_fldno == k) {
                        continue; // replaced by the record's length
                    } else {
                        expect_value(r, k, rec[k]);
                    }
                }
            }
            EXPECT_EQ(dp_read_datapipe(r), DP_READ_EOF);
            EXPECT_TRUE(msgs.all.empty()) << msgs.last();
            dp_close_datapipe(&r);

            std::string file = slurp(target);
            size_t start = 0;
            if (form == 0) {
                start = file.find("=END \n");
                ASSERT_NE(start, std::string::npos);
                start += 6;
            }
            EXPECT_EQ(file.substr(start), l.data);
        }
        // The header at the top and the format file are the same text.
        std::string top = slurp(hdr_dat), own = slurp(fmtfile);
        EXPECT_EQ(top.substr(0, own.size()), own);
    }
}

// Binary blocks keep every byte, zero bytes and line feeds included.
TEST_F(DatapipeWrite, BinaryBytesSurvive)
{
    Msgs msgs;
    FmtLines fmt({"=FORMAT", " SNAME LENGTH REPTYPE", " K     3      CHAR", " B     4      BIN", " N     3      INT"});
    std::string dat = dir_ / "bin.dat";
    DATAPIPE *w = dp_open_datapipe(dat.c_str(), DP_DATA_WRITE_HDR, fmt.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(w, nullptr) << msgs.last();
    const unsigned char bytes[4] = {0x00, '\n', 0xff, 'A'};
    DP_DATAVAL *bv = &w->datapipe_datavals[1];
    bv->dpval_value.dpval_bin = const_cast<unsigned char *>(bytes); // not owned: the value only lends it
    bv->dpval_bin_len = 4;
    bv->dpval_set = 1;
    ASSERT_EQ(dp_set_strval(w, 0, "ab"), 0);
    ASSERT_EQ(dp_set_intval(w, 2, 7), 0);
    ASSERT_EQ(dp_write_datapipe(w), 0) << msgs.last();
    bv->dpval_value.dpval_bin = nullptr;
    dp_close_datapipe(&w);

    std::string file = slurp(dat);
    ASSERT_GE(file.size(), 10u);
    EXPECT_EQ(file.substr(file.size() - 10), std::string("ab \0\n\xff" "A  7", 10));
    DATAPIPE *r = open_hdr(dat, &msgs);
    ASSERT_NE(r, nullptr) << msgs.last();
    ASSERT_EQ(dp_read_datapipe(r), DP_READ_OK) << msgs.last();
    int len = 0;
    const unsigned char *b = dp_get_binval(r, 1, &len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(memcmp(b, bytes, 4), 0);
    dp_close_datapipe(&r);
}

// The worked example of a report format: widths from the longest name and
// the column names, LENGTH 16 from soft positions, no column without width.
TEST_F(DatapipeWrite, HeaderOfAReportFormat)
{
    Msgs msgs;
    FmtLines fmt({"! report format", "=N_DATA_FIELDS 20", "=MAX_RECORD_LENGTH 2000", "=END_WITH_NEWLINE",
                  "=SOFT_FLDPOS", "=FORMAT", " SNAME_____ SPOSMARK EPOSMARK REPTYPE",
                  " FNAME      \"\"       \"|\"      CHAR", " ERRTYPE    \"|\"      \"|\"      CHAR",
                  " ERRMESSAGE \"|\"      \"|\"      CHAR"});
    std::string dat = dir_ / "report.rpt", fmtfile = dir_ / "sub/dir/report.fmt";
    DATAPIPE *w = dp_open_datapipe(dat.c_str(), DP_DATA_WRITE_HDR, fmt.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(w, nullptr) << msgs.last();
    ASSERT_EQ(dp_dump_format(w, fmtfile.c_str()), 0) << msgs.last(); // makes the directories

    const std::string expected = "! report format \n"
                                 "=N_DATA_FIELDS 3\n"
                                 "=MAX_RECORD_LENGTH 2000\n"
                                 "=MIN_RECORD_LENGTH 0\n"
                                 "=END_WITH_NEWLINE \n"
                                 "=SOFT_FLDPOS \n"
                                 "=FORMAT \n"
                                 " SNAME_____ SPOSMARK EPOSMARK LENGTH REPTYPE\n"
                                 " FNAME      \"\"       \"|\"          16 CHAR   \n"
                                 " ERRTYPE    \"|\"      \"|\"          16 CHAR   \n"
                                 " ERRMESSAGE \"|\"      \"|\"          16 CHAR   \n"
                                 "=END \n";
    EXPECT_EQ(slurp(fmtfile), expected);
    ASSERT_EQ(dp_set_strval(w, 0, "a.cdi"), 0);
    ASSERT_EQ(dp_set_strval(w, 1, "SIZE"), 0);
    ASSERT_EQ(dp_set_strval(w, 2, "size differs"), 0);
    ASSERT_EQ(dp_write_datapipe(w), 0) << msgs.last();
    dp_close_datapipe(&w);
    EXPECT_EQ(slurp(dat), expected + "a.cdi|SIZE|size differs|\n");

    // The in-memory form of the same header.
    DATAPIPE *r = open_hdr(dat, &msgs);
    ASSERT_NE(r, nullptr) << msgs.last();
    ASSERT_EQ(dp_create_dhp(r), 0) << msgs.last();
    ASSERT_EQ(dp_create_dhp(r), 0); // made once
    ASSERT_NE(r->datapipe_dhp, nullptr);
    EXPECT_STREQ(r->datapipe_dhp->dpfmtinfo_text,
                 "|N_DATA_FIELDS=3|MAX_RECORD_LENGTH=2000|MIN_RECORD_LENGTH=0|END_WITH_NEWLINE=|SOFT_FLDPOS=|END=");
    ASSERT_NE(r->datapipe_dhp->dpfmtinfo_lines, nullptr);
    ASSERT_EQ(r->datapipe_dhp->dpfmtinfo_lines->strv_n, 3);
    EXPECT_STREQ(r->datapipe_dhp->dpfmtinfo_lines->strv_v[0],
                 "|SNAME=FNAME|SPOSMARK=\"\"|EPOSMARK=\"|\"|LENGTH=16|REPTYPE=CHAR");
    EXPECT_STREQ(r->datapipe_dhp->dpfmtinfo_lines->strv_v[2],
                 "|SNAME=ERRMESSAGE|SPOSMARK=\"|\"|EPOSMARK=\"|\"|LENGTH=16|REPTYPE=CHAR");
    dp_close_datapipe(&r);
    EXPECT_TRUE(msgs.all.empty()) << msgs.last();
}

// A start position of 10000 widens SPOS; DECIMALS 0 is written as 0 once
// the column is written; an NA grid top is written as -1e+29; a field
// without LNAME gets a blank cell under the column another field needs.
TEST_F(DatapipeWrite, HeaderColumnsAndCells)
{
    Msgs msgs;
    FmtLines fmt({"=FORMAT", " SNAME SPOS_ LENGTH DECIMALS REPTYPE LNAME CL_BY CL_GRID_STEP",
                  " A     10000 2               CHAR    first", " B           3      1        FLOAT         GRID  5"});
    DATAPIPE *dpp = dp_open_datapipe(nullptr, DP_DATA_FMT_ONLY, fmt.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    std::string fmtfile = dir_ / "cols.fmt";
    ASSERT_EQ(dp_dump_format(dpp, fmtfile.c_str()), 0) << msgs.last();
    // Widths: SNAME 5, SPOS 5 ("10000", "10002"), LENGTH 6, DECIMALS 8,
    // REPTYPE 7, LNAME 5, CL_BY 5, the grid columns as wide as their names.
    const std::string expected =
        std::string("=N_DATA_FIELDS 2\n=MAX_RECORD_LENGTH 10004\n=MIN_RECORD_LENGTH 0\n=FORMAT \n") +
        " SNAME SPOS_ LENGTH DECIMALS REPTYPE LNAME CL_BY CL_GRID_LO CL_GRID_HI CL_GRID_STEP\n" + " A    " +
        " 10000" + "      2" + "        0" + " CHAR   " + " first" + " NONE " + "          0" + "     -1e+29" +
        "            0" + "\n" + " B    " + " 10002" + "      3" + "        1" + " FLOAT  " + "      " + " GRID " +
        "          0" + "     -1e+29" + "            5" + "\n" + "=END \n";
    EXPECT_EQ(slurp(fmtfile), expected);

    ASSERT_EQ(dp_create_dhp(dpp), 0);
    EXPECT_STREQ(dpp->datapipe_dhp->dpfmtinfo_text, "|N_DATA_FIELDS=2|MAX_RECORD_LENGTH=10004|MIN_RECORD_LENGTH=0|END=");
    EXPECT_STREQ(dpp->datapipe_dhp->dpfmtinfo_lines->strv_v[1],
                 "|SNAME=B|SPOS=10002|LENGTH=3|DECIMALS=1|REPTYPE=FLOAT|CL_BY=GRID|CL_GRID_LO=0|CL_GRID_HI=-1e+29|"
                 "CL_GRID_STEP=5");
    dp_close_datapipe(&dpp);

    // It reads back to the same fields.
    DATAPIPE *back = dp_open_datapipe(nullptr, DP_DATA_FMT_ONLY, fmtfile.c_str(), DP_FMT_FILE, collect, &msgs);
    ASSERT_NE(back, nullptr) << msgs.last();
    ASSERT_EQ(back->datapipe_n_fields, 2);
    const DATAFLDFMT *a = &back->datapipe_fldfmts[0], *b = &back->datapipe_fldfmts[1];
    EXPECT_EQ(a->datafldfmt_spos, 9999);
    EXPECT_EQ(b->datafldfmt_spos, 10001);
    EXPECT_EQ(b->datafldfmt_decimals, 1);
    EXPECT_EQ(b->datafldfmt_reptype, DP_REP_FLOAT);
    EXPECT_STREQ(a->datafldfmt_lname, "first");
    EXPECT_EQ(b->datafldfmt_lname, nullptr);
    EXPECT_EQ(b->datafldfmt_cl_by, 3);
    EXPECT_EQ(b->datafldfmt_cl_grid_step, 5.0);
    EXPECT_EQ(b->datafldfmt_cl_grid_hi, DP_NA_DBL);
    dp_close_datapipe(&back);
    EXPECT_TRUE(msgs.all.empty()) << msgs.last();
}

// Sorted and index fields come after the table, the sort field last, and
// the index fields behind a skip that readers older than 1.1 take; an =ENV
// line and the expression texts come back as they were read. The header
// reads back to the same settings.
TEST_F(DatapipeWrite, HeaderKeywordsAfterTheTable)
{
    Msgs msgs;
    FmtLines fmt({"=DATAPIPE_VERSION 1.2", "=MAX_INSTNO 3", "=CLASSIC_CALCEXPR_FLDVAL", "=ENV RATE  2 * 3 ", "=FORMAT",
                  " SNAME LENGTH REPTYPE CALCEXPR_______", " K     4      CHAR", " V     3      INT     fldval(\"S\") + 1",
                  " S     2      INT", "=SORT_FIELD V K", "=SUBSETNO_FIELD S", "=INDEX_FIELD K V", "=ENCRYKEY ABC"});
    DATAPIPE *dpp = dp_open_datapipe(nullptr, DP_DATA_FMT_ONLY, fmt.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    std::string fmtfile = dir_ / "keys.fmt";
    ASSERT_EQ(dp_dump_format(dpp, fmtfile.c_str()), 0) << msgs.last();
    const std::string expected = "=DATAPIPE_VERSION 1.2\n=N_DATA_FIELDS 3\n=MAX_RECORD_LENGTH 9\n"
                                 "=MIN_RECORD_LENGTH 0\n=MAX_INSTNO 3\n=CLASSIC_CALCEXPR_FLDVAL \n"
                                 "=ENV RATE 2 * 3\n=FORMAT \n"
                                 " SNAME SPOS LENGTH REPTYPE CALCEXPR_______\n"
                                 " K        1      4 CHAR                   \n"
                                 " V        5      3 INT     FLDVAL(\"S\") + 1\n"
                                 " S        8      2 INT                    \n"
                                 "=SUBSETNO_FIELD S\n"
                                 "=SORT_FIELD V K\n"
                                 "=ENCRYKEY ABC\n"
                                 "=SKIPIF SKIP_INDEX_FIELD (DATAPIPE_VERSION < \"1.1\")\n"
                                 "=INDEX_FIELD K V\n"
                                 "=SKIPLABEL SKIP_INDEX_FIELD\n"
                                 "=END \n";
    EXPECT_EQ(slurp(fmtfile), expected);
    dp_close_datapipe(&dpp);

    DATAPIPE *back = dp_open_datapipe(nullptr, DP_DATA_FMT_ONLY, fmtfile.c_str(), DP_FMT_FILE, collect, &msgs);
    ASSERT_NE(back, nullptr) << msgs.last();
    EXPECT_EQ(back->datapipe_sort_fldno, 0);
    EXPECT_EQ(back->datapipe_fldfmts[1].datafldfmt_is_sorted, 1);
    EXPECT_EQ(back->datapipe_subsetno_fldno, 2);
    ASSERT_EQ(back->datapipe_n_index_flds, 2);
    EXPECT_EQ(back->datapipe_index_fldnos[1], 1);
    EXPECT_STREQ(back->datapipe_encrykey, "ABC");
    EXPECT_EQ(back->datapipe_max_instno, 3);
    EXPECT_EQ(back->datapipe_classic_calcexpr, 2);
    EXPECT_STREQ(dp_get_fldfmt_info(back, 1, "CALCEXPR"), "FLDVAL(\"S\") + 1");
    DATAENV *rate = dp_envp_from_envname(back, "RATE");
    ASSERT_NE(rate, nullptr);
    EXPECT_STREQ(rate->dataenv_text, "2 * 3");
    EXPECT_EQ(rate->dataenv_val.dpval_value.dpval_dbl, 6.0);
    dp_close_datapipe(&back);
    EXPECT_TRUE(msgs.all.empty()) << msgs.last();
}

// A keyed file: the comments and the format key stay readable, every later
// header line is scrambled with the format key and every record with the
// data key, each byte by its file position; it reads back to its values.
TEST_F(DatapipeWrite, KeyedFileIsScrambledByPosition)
{
    Msgs msgs;
    FmtLines fmt({"! keyed table", "=FMT_ENCRYKEY FK1", "=ENCRYKEY DK2", "=END_WITH_NEWLINE", "=FORMAT",
                  " SNAME LENGTH REPTYPE", " CODE  4      CHAR", " AMT   6      INT"});
    std::string dat = dir_ / "keyed.dat";
    DATAPIPE *w = dp_open_datapipe(dat.c_str(), DP_DATA_WRITE_HDR, fmt.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(w, nullptr) << msgs.last();
    ASSERT_EQ(dp_set_strval(w, 0, "AB12"), 0);
    ASSERT_EQ(dp_set_intval(w, 1, 42), 0);
    ASSERT_EQ(dp_write_datapipe(w), 0) << msgs.last();
    ASSERT_EQ(dp_set_strval(w, 0, "Z"), 0);
    ASSERT_EQ(dp_set_intval(w, 1, -5), 0);
    ASSERT_EQ(dp_write_datapipe(w), 0) << msgs.last();
    dp_close_datapipe(&w);

    std::string file = slurp(dat);
    const std::string plain_head = "! keyed table \n=FMT_ENCRYKEY FK1\n";
    ASSERT_EQ(file.compare(0, plain_head.size(), plain_head), 0);
    const std::string header_rest = "=N_DATA_FIELDS 2\n=MAX_RECORD_LENGTH 11\n=MIN_RECORD_LENGTH 0\n"
                                    "=END_WITH_NEWLINE \n=FORMAT \n SNAME SPOS LENGTH REPTYPE\n"
                                    " CODE     1      4 CHAR   \n AMT      5      6 INT    \n=ENCRYKEY DK2\n=END \n";
    const std::string records = "AB12    42\nZ       -5\n";
    ASSERT_EQ(file.size(), plain_head.size() + header_rest.size() + records.size());
    // Undo the scrambling with the scrambler's own tables.
    unsigned char fe[256], fd[256], de[256], dd[256];
    cryp_basev("FK1", fe, fd);
    cryp_basev("DK2", de, dd);
    std::string b = file;
    int64_t hstart = (int64_t)plain_head.size(), rstart = hstart + (int64_t)header_rest.size();
    EXPECT_NE(b.substr((size_t)hstart, header_rest.size()), header_rest);
    cryp_transf((unsigned char *)&b[(size_t)hstart], (int64_t)header_rest.size(), fd, hstart);
    cryp_transf((unsigned char *)&b[(size_t)rstart], (int64_t)records.size(), dd, rstart);
    EXPECT_EQ(b.substr((size_t)hstart, header_rest.size()), header_rest);
    EXPECT_EQ(b.substr((size_t)rstart), records);

    DATAPIPE *r = open_hdr(dat, &msgs);
    ASSERT_NE(r, nullptr) << msgs.last();
    ASSERT_EQ(dp_read_datapipe(r), DP_READ_OK) << msgs.last();
    EXPECT_EQ(str_of(r, 0), "AB12");
    ASSERT_EQ(dp_read_datapipe(r), DP_READ_OK) << msgs.last();
    EXPECT_EQ(str_of(r, 0), "Z");
    int32_t v = 0;
    EXPECT_EQ(dp_get_intval(r, 1, &v), 0);
    EXPECT_EQ(v, -5);
    EXPECT_EQ(dp_read_datapipe(r), DP_READ_EOF);
    dp_close_datapipe(&r);
    EXPECT_TRUE(msgs.all.empty()) << msgs.last();
}

// A line record is never longer than its record length: a soft record that
// would not fit is refused instead of being cut (it would read back as two
// records); one that just fits is written whole.
TEST_F(DatapipeWrite, SoftRecordThatDoesNotFitIsRefused)
{
    Msgs msgs;
    FmtLines fmt({"=MAX_RECORD_LENGTH 10", "=END_WITH_NEWLINE", "=SOFT_FLDPOS", "=FORMAT",
                  " SNAME SPOSMARK EPOSMARK LENGTH REPTYPE", " A     \"\"       \"|\"      5      CHAR"});
    std::string dat = dir_ / "soft.dat";
    DATAPIPE *w = dp_open_datapipe(dat.c_str(), DP_DATA_WRITE, fmt.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(w, nullptr) << msgs.last();
    ASSERT_EQ(dp_set_strval(w, 0, "abcdefgh"), 0); // 8 + the bar: 9, the room of a 10-byte line
    EXPECT_EQ(dp_write_datapipe(w), 0) << msgs.last();
    ASSERT_EQ(dp_set_strval(w, 0, "abcdefghi"), 0);
    EXPECT_EQ(dp_write_datapipe(w), 1);
    EXPECT_EQ(msgs.last(), "ERROR: record too long for record length (10) at field \"A\" - " + dat);
    EXPECT_EQ(w->datapipe_rec_seqnum, 1);
    dp_close_datapipe(&w);
    EXPECT_EQ(slurp(dat), "abcdefgh|\n");
}

TEST_F(DatapipeWrite, ErrorsOfWriting)
{
    Msgs msgs;
    std::string dat = dir_ / "err.dat";
    FmtLines fmt({"=END_WITH_NEWLINE", "=FORMAT", " SNAME LENGTH REPTYPE__ DECIMALS", " I     2      INT",
                  " X     4      IDSFLOAT  1"});
    DATAPIPE *w = dp_open_datapipe(dat.c_str(), DP_DATA_WRITE, fmt.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(w, nullptr) << msgs.last();
    ASSERT_EQ(dp_set_intval(w, 0, 12345), 0);
    EXPECT_EQ(dp_write_datapipe(w), 1);
    EXPECT_EQ(msgs.last(),
              "ERROR: bad data for field \"I\" = \"12345\".  Not enough characters may have been assigned (2) in format");
    ASSERT_EQ(dp_set_intval(w, 0, 12), 0);
    EXPECT_EQ(dp_write_datapipe(w), 1); // the read-only type, even with an NA value
    EXPECT_EQ(msgs.last(), "ERROR: unknown datafldfmt_reptype - 13");
    EXPECT_EQ(w->datapipe_rec_seqnum, 0);
    dp_close_datapipe(&w);
    EXPECT_EQ(slurp(dat), "");

    // A handle opened for reading writes nothing.
    std::string fix = fixture("status.dat"), fixfmt = fixture("status.fmt");
    DATAPIPE *r = dp_open_datapipe(fix.c_str(), DP_DATA_READ, fixfmt.c_str(), DP_FMT_FILE, collect, &msgs);
    ASSERT_NE(r, nullptr) << msgs.last();
    EXPECT_EQ(dp_write_datapipe(r), 1);
    EXPECT_EQ(msgs.last(), "ERROR: file not opened for WRITE - " + fix);
    EXPECT_EQ(dp_flush_datapipe(r), 1);
    EXPECT_EQ(msgs.last(), "ERROR: file not opened for WRITE - " + fix);
    dp_close_datapipe(&r);
    EXPECT_EQ(dp_write_datapipe(nullptr), 1);
    EXPECT_EQ(dp_dump_format(nullptr, "x"), 1);
}

// ---- A stream that cannot take the bytes ----

size_t full_fwrite(const void *, size_t, size_t, FILE *)
{
    errno = ENOSPC;
    return 0;
}
int full_fflush(FILE *)
{
    errno = ENOSPC;
    return EOF;
}
int full_fclose(FILE *fp)
{
    norvasys_io_default()->io_fclose(fp);
    errno = ENOSPC;
    return EOF;
}

class DatapipeWriteFault : public DatapipeWrite {
protected:
    void TearDown() override
    {
        norvasys_set_io(nullptr);
        DatapipeWrite::TearDown();
    }
    void inject(size_t (*w)(const void *, size_t, size_t, FILE *), int (*f)(FILE *), int (*c)(FILE *))
    {
        io_ = *norvasys_io_default();
        if (w) io_.io_fwrite = w;
        if (f) io_.io_fflush = f;
        if (c) io_.io_fclose = c;
        norvasys_set_io(&io_);
    }
    NORVASYS_IO io_;
    FmtLines fmt_{{"=END_WITH_NEWLINE", "=FORMAT", " SNAME LENGTH REPTYPE", " A     4      CHAR"}};
};

// Every failure of the stream is reported with the file and the reason, and
// the operation fails: no lost record is reported as written.
TEST_F(DatapipeWriteFault, FailedWritesFlushesAndClosesAreReported)
{
    const std::string dat = dir_ / "full.dat";
    const std::string reason = " - No space left on device";
    {
        SCOPED_TRACE("header at the top of the file");
        Msgs msgs;
        inject(full_fwrite, nullptr, nullptr);
        DATAPIPE *w = dp_open_datapipe(dat.c_str(), DP_DATA_WRITE_HDR, fmt_.src(), DP_FMT_MEMORY, collect, &msgs);
        norvasys_set_io(nullptr);
        EXPECT_EQ(w, nullptr);
        EXPECT_EQ(msgs.last(), "ERROR: failed to write file \"" + dat + "\"" + reason);
        dp_close_datapipe(&w);
    }
    {
        SCOPED_TRACE("a record");
        Msgs msgs;
        DATAPIPE *w = dp_open_datapipe(dat.c_str(), DP_DATA_WRITE, fmt_.src(), DP_FMT_MEMORY, collect, &msgs);
        ASSERT_NE(w, nullptr) << msgs.last();
        ASSERT_EQ(dp_set_strval(w, 0, "abcd"), 0);
        inject(full_fwrite, nullptr, nullptr);
        EXPECT_EQ(dp_write_datapipe(w), 1);
        norvasys_set_io(nullptr);
        EXPECT_EQ(msgs.last(), "ERROR: failed to write file \"" + dat + "\"" + reason);
        EXPECT_EQ(w->datapipe_rec_seqnum, 0);
        dp_close_datapipe(&w);
    }
    {
        SCOPED_TRACE("flush and close");
        Msgs msgs;
        DATAPIPE *w = dp_open_datapipe(dat.c_str(), DP_DATA_WRITE, fmt_.src(), DP_FMT_MEMORY, collect, &msgs);
        ASSERT_NE(w, nullptr) << msgs.last();
        ASSERT_EQ(dp_write_datapipe(w), 0);
        inject(nullptr, full_fflush, full_fclose);
        EXPECT_EQ(dp_flush_datapipe(w), 1);
        EXPECT_EQ(msgs.last(), "ERROR: failed to flush file \"" + dat + "\"" + reason);
        msgs.all.clear();
        dp_close_datapipe(&w);
        norvasys_set_io(nullptr);
        EXPECT_EQ(msgs.last(), "ERROR: failed to close file \"" + dat + "\"" + reason);
    }
    {
        SCOPED_TRACE("a format file");
        Msgs msgs;
        DATAPIPE *dpp = dp_open_datapipe(nullptr, DP_DATA_FMT_ONLY, fmt_.src(), DP_FMT_MEMORY, collect, &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        std::string fmtfile = dir_ / "full.fmt";
        inject(full_fwrite, nullptr, nullptr);
        EXPECT_EQ(dp_dump_format(dpp, fmtfile.c_str()), 1);
        norvasys_set_io(nullptr);
        EXPECT_EQ(msgs.last(), "ERROR: failed to write file \"" + fmtfile + "\"" + reason);
        inject(nullptr, nullptr, full_fclose);
        EXPECT_EQ(dp_dump_format(dpp, fmtfile.c_str()), 1);
        norvasys_set_io(nullptr);
        EXPECT_EQ(msgs.last(), "ERROR: failed to close file \"" + fmtfile + "\"" + reason);
        dp_close_datapipe(&dpp);
    }
}

// The same through a real device that is always full: the buffered record
// is accepted, and the flush reports that it never reached the file.
TEST_F(DatapipeWriteFault, DeviceThatIsFull)
{
    FILE *probe = fopen("/dev/full", "wb");
    if (!probe) GTEST_SKIP() << "no /dev/full";
    fclose(probe);
    Msgs msgs;
    DATAPIPE *w = dp_open_datapipe("/dev/full", DP_DATA_WRITE, fmt_.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(w, nullptr) << msgs.last();
    ASSERT_EQ(dp_set_strval(w, 0, "abcd"), 0);
    EXPECT_EQ(dp_write_datapipe(w), 0);
    EXPECT_EQ(dp_flush_datapipe(w), 1);
    EXPECT_EQ(msgs.last(), "ERROR: failed to flush file \"/dev/full\" - No space left on device");
    dp_close_datapipe(&w);
}

} // namespace
