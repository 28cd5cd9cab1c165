// Reading formats: keywords, the field table and its columns, vectors,
// continuation lines and comments, and every check that rejects a format.
#include <cstring>
#include <string>
#include <vector>

#include "recfile/datapipe.h"
#include "support/tempdir.h"
#include "sys/commutil_str.h"
#include "tests/recfile/dp_test_util.h"

using namespace dptest;

namespace {

// Feeds format texts to dp_open_datapipe and compares what comes out: the settings and field table
// of the opened DATAPIPE, or the last message collected when the open is refused. Most tests go
// through open_fmt, which keeps the lines and the messages in the fixture and opens the format
// alone. The others call dp_open_datapipe or open_mem themselves, because they need a format file,
// a data text or write mode. open_fmt replaces the stored lines on its next call, so a test closes
// its handle before it opens another format.
class DatapipeFmt : public RecfileTest {
protected:
    // Opens format lines only (data mode 3).
    DATAPIPE *open_fmt(const std::vector<std::string> &lines, int data_mode = DP_DATA_FMT_ONLY)
    {
        // The lines are held by the fixture and not by a local, so the memory behind src() is
        // still there after this method returns.
        fmt_ = std::make_unique<FmtLines>(lines);
        // Messages of an earlier open are dropped, so that msgs.last() can be compared with what
        // this open reported.
        msgs.all.clear();
        // No test writes data.dat: with DP_DATA_FMT_ONLY the open succeeds without that file.
        return dp_open_datapipe("data.dat", data_mode, fmt_->src(), DP_FMT_MEMORY, collect, &msgs);
    }
    // Also passed straight to the opens that bypass open_fmt. Those do not clear it first, so only
    // last() is meaningful after them.
    Msgs msgs;

private:
    std::unique_ptr<FmtLines> fmt_;
};

TEST_F(DatapipeFmt, PlainTableGivesFixedPositionsWithoutVersion)
{
    // Each value stands under its header word, here the 3 under the last letter of LENGTH and INT
    // from the first letter of REPTYPE. Shifting a row by hand changes which column a value
    // belongs to.
    DATAPIPE *dpp = open_fmt({"! a comment", "=FORMAT", " SNAME LENGTH REPTYPE", " A          3 INT", " B          2 CHAR"});
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dpp->datapipe_soft_fldpos, 0);
    EXPECT_EQ(dpp->datapipe_end_with_newline, 0);
    EXPECT_EQ(dpp->datapipe_version, nullptr);
    // Without a version the mode is 1, the same as for versions up to 1.1 in KeywordsAndSettings.
    EXPECT_EQ(dpp->datapipe_classic_calcexpr, 1);
    ASSERT_EQ(dpp->datapipe_n_fields, 2);
    EXPECT_EQ(dpp->datapipe_fldfmts[0].datafldfmt_spos, 0);
    // Stored positions count from 0. With no SPOS column a field follows the one before it: A
    // takes bytes 0 to 2, so B starts at 3 and the record is 3 + 2 = 5 bytes.
    EXPECT_EQ(dpp->datapipe_fldfmts[1].datafldfmt_spos, 3);
    EXPECT_EQ(dpp->datapipe_fldfmts[0].datafldfmt_reptype, DP_REP_INT);
    EXPECT_EQ(dpp->datapipe_max_reclen, 5);
    // -1 stands for "no such field", since 0 is a valid field number.
    EXPECT_EQ(dpp->datapipe_sort_fldno, -1);
    EXPECT_EQ(dpp->datapipe_subsetno_fldno, -1);
    EXPECT_EQ(dpp->datapipe_var_reclen_fldno, -1);
    dp_close_datapipe(&dpp);

    // With line records: 3 + 2 + the line end, and 1 more for reading.
    dpp = open_fmt({"=END_WITH_NEWLINE", "=FORMAT", " SNAME LENGTH REPTYPE", " A          3 INT", " B          2 CHAR"});
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dpp->datapipe_max_reclen, 7);
    dp_close_datapipe(&dpp);
    testsupport::TempDir tmp;
    std::string out = tmp / "w.dat";
    FmtLines f({"=END_WITH_NEWLINE", "=FORMAT", " SNAME LENGTH REPTYPE", " A          3 INT", " B          2 CHAR"});
    dpp = dp_open_datapipe(out.c_str(), DP_DATA_WRITE, f.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    // Opened for writing, the record has no extra byte: 3 + 2 + 1 for the line end = 6, against 7
    // for the same format above.
    EXPECT_EQ(dpp->datapipe_max_reclen, 6);
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeFmt, KeywordsAndSettings)
{
    // Trailing underscores widen a column to make room for its values and are not part of its
    // name: "#NOTE_" is stored as "#NOTE".
    Table t({"SNAME____", "SPOS", "LENGTH", "REPTYPE", "#NOTE_", "#B"});
    // Keyword lines may stand between field rows, and the table goes on after them. A =SORT_FIELD
    // or =INDEX_FIELD line has to follow the rows of the fields it names. The line after =END
    // would be refused as a bad record if it were read, so a successful open shows that reading
    // stops at =END.
    DATAPIPE *dpp = open_fmt({"! first comment", "!second", "=datapipe_version 1.1", "=MAX_RECORD_LENGTH 40",
                              "=MIN_RECORD_LENGTH 4", "=NUM_WITH_CHAR_IS_NA", "=LOAD_LOOKUP_FILE", "=MAX_INSTNO 3",
                              "=ENCRYKEY SECRET", "=FMT_ENCRYKEY OtherKey", "=SKIPLABEL NOTOPEN", "! not leading",
                              "=FORMAT", t.head, t.row({"ID", "1", "4", "CHAR", "n1"}), "=SORT_FIELD ID",
                              t.row({"AMT", "10", "6", "FLOAT", "n2", "x"}), t.row({"SEQ", "5", "3", "INT"}),
                              "=SORT_FIELD AMT SEQ", "=INDEX_FIELD ID SEQ", "=END", "=THIS IS NEVER READ"});
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_STREQ(dpp->datapipe_version, "1.1");
    EXPECT_EQ(dpp->datapipe_classic_calcexpr, 1); // version not above 1.1
    // The given maximum holds although the fields end earlier: AMT starts at 10 with length 6, so
    // the last byte used is 15.
    EXPECT_EQ(dpp->datapipe_max_reclen, 40);
    EXPECT_EQ(dpp->datapipe_min_reclen, 4);
    EXPECT_EQ(dpp->datapipe_num_with_char_is_na, 1);
    EXPECT_EQ(dpp->datapipe_load_lookup_file, 1);
    EXPECT_EQ(dpp->datapipe_max_instno, 3);
    EXPECT_STREQ(dpp->datapipe_encrykey, "SECRET");
    // The key keeps its mixed case, while field names are upper-cased on reading.
    EXPECT_STREQ(dpp->datapipe_fmt_encrykey, "OtherKey");
    ASSERT_NE(dpp->datapipe_crypt_tables, nullptr);
    // Only the comments before the first other line are kept.
    ASSERT_NE(dpp->datapipe_header_comments, nullptr);
    // "! not leading" comes after keyword lines and is not counted. The ASSERT stops the test
    // before strv_v is indexed past its end.
    ASSERT_EQ(dpp->datapipe_header_comments->strv_n, 2);
    EXPECT_STREQ(dpp->datapipe_header_comments->strv_v[0], "! first comment");
    EXPECT_STREQ(dpp->datapipe_header_comments->strv_v[1], "!second");
    ASSERT_EQ(dpp->datapipe_n_fields, 3);
    EXPECT_EQ(dpp->datapipe_sort_fldno, 2); // the last one named
    EXPECT_EQ(dpp->datapipe_fldfmts[0].datafldfmt_is_sorted, 0); // replaced by the later line
    // One line may name several sort fields. AMT is marked as sorted although datapipe_sort_fldno
    // gives SEQ, the last name on the line.
    EXPECT_EQ(dpp->datapipe_fldfmts[1].datafldfmt_is_sorted, 1);
    EXPECT_EQ(dpp->datapipe_n_index_flds, 2);
    EXPECT_EQ(dpp->datapipe_index_fldnos[0], 0);
    EXPECT_EQ(dpp->datapipe_index_fldnos[1], 2);
    // The order counts from 1 and 0 means the field is not in the index: ID is first and SEQ
    // second, while AMT stays at 0. The numbers in datapipe_index_fldnos count from 0.
    EXPECT_EQ(dpp->datapipe_fldfmts[2].datafldfmt_index_order, 2);
    EXPECT_EQ(dpp->datapipe_fldfmts[1].datafldfmt_index_order, 0);
    // The "#" columns, kept per field with their names.
    EXPECT_EQ(dpp->datapipe_n_fmtnames, 25);
    // The 23 built-in column names take places 0 to 22, so the format's own "#" columns begin at
    // 23. Entry k of datafldfmt_extra belongs to name 23 + k, and a new built-in column would
    // shift these numbers.
    EXPECT_STREQ(dpp->datapipe_fmtnames[23], "#NOTE");
    EXPECT_STREQ(dpp->datapipe_fmtnames[24], "#B");
    EXPECT_STREQ(dpp->datapipe_fldfmts[0].datafldfmt_extra[0], "n1");
    EXPECT_STREQ(dpp->datapipe_fldfmts[1].datafldfmt_extra[1], "x");
    // SEQ's row ends before the "#" columns, which leaves a null pointer and not an empty string.
    EXPECT_EQ(dpp->datapipe_fldfmts[2].datafldfmt_extra[0], nullptr);
    dp_close_datapipe(&dpp);

    // The keyword gives mode 2, and the version line after it does not change that, although 2.0
    // alone would give mode 0.
    dpp = open_fmt({"=CLASSIC_CALCEXPR_FLDVAL", "=DATAPIPE_VERSION 2.0", "=FORMAT", " SNAME LENGTH REPTYPE", " A          3 INT"});
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dpp->datapipe_classic_calcexpr, 2);
    dp_close_datapipe(&dpp);

    // The calculated-field mode from the version's leading decimal number:
    // 1 unless it is above 1.1. Hex and "nan" texts have no decimal number.
    struct Version {
        // The text is compared as a number and not part by part: "1.10" equals 1.1 and gives mode
        // 1. In "1.2beta" the leading 1.2 counts, which gives 0.
        const char *text;
        int mode;
    } versions[] = {{"1.1", 1}, {"1.10", 1}, {"1.2", 0}, {"2", 0}, {"1.2beta", 0},
                    {"v2", 1},  {"0x2", 1},  {"nan", 1}, {"-3", 1}};
    for (const Version &v : versions) {
        SCOPED_TRACE(v.text);
        dpp = open_fmt({std::string("=DATAPIPE_VERSION ") + v.text, "=FORMAT", " SNAME LENGTH REPTYPE", " A          3 INT"});
        ASSERT_NE(dpp, nullptr) << msgs.last();
        EXPECT_EQ(dpp->datapipe_classic_calcexpr, v.mode);
        dp_close_datapipe(&dpp);
    }
}

// Three rows that fill fewer and fewer columns: X sets nearly all of them, W stops at CL_ACCUM and
// Y has only its name, so W and Y show the defaults.
TEST_F(DatapipeFmt, ColumnsByPositionAndTheirDefaults)
{
    // A value wider than its header word is cut: ABCDEFG lies partly under
    // LNAME's word only.
    Table t({"SNAME", "LNAME", "SPOSMARK", "EPOSMARK", "LENGTH", "DECIMALS", "REPTYPE_", "CL_ACCUM", "CL_BY_", "CL_BUCKET",
             "CL_SPREAD", "CL_GRID_HI", "CL_WTBY", "CL_NAVAL", "HNAME_____", "SUBSETNO"});
    std::string xrow = t.row({"x", "ABCDE", "\"|\"", "\":|\"", "8", "2", "IDFLOAT", "WAVG", "BUCKET", "5", "0.5", "100", "w",
                              "na", "a  b   *"});
    xrow[t.starts[1] + 5] = 'F'; // text between two columns belongs to none
    // W has to be SUM because X names it in CL_WTBY. With another CL_ACCUM type the open is
    // refused, as a case in MalformedFormats checks.
    DATAPIPE *dpp = open_fmt({"=SOFT_FLDPOS", "=FORMAT", t.head, t.row({"w", "Wght", "\"\"", "\"|\"", "0", "", "FLOAT", "SUM"}),
                              xrow, t.row({"y"})});
    ASSERT_NE(dpp, nullptr) << msgs.last();
    ASSERT_EQ(dpp->datapipe_n_fields, 3);
    DATAFLDFMT *w = &dpp->datapipe_fldfmts[0], *x = &dpp->datapipe_fldfmts[1], *y = &dpp->datapipe_fldfmts[2];
    EXPECT_STREQ(w->datafldfmt_sname, "W");        // upper-cased
    EXPECT_STREQ(w->datafldfmt_lname, "Wght");     // case kept
    EXPECT_EQ(w->datafldfmt_length, 16);           // soft positions: 0 becomes 16
    EXPECT_EQ(w->datafldfmt_cl_accum, 1);          // SUM
    EXPECT_EQ(w->datafldfmt_cl_bucket, 1);         // blank
    // Blank columns do not share one default: a blank CL_BUCKET gives 1, a blank CL_GRID_HI gives
    // NA and a blank CL_BY gives 0.
    EXPECT_EQ(w->datafldfmt_cl_grid_hi, DP_NA_DBL);
    EXPECT_EQ(w->datafldfmt_cl_by, 0);
    EXPECT_STREQ(x->datafldfmt_lname, "ABCDE");    // the F after it is ignored
    // The marks are stored with their quotes, just as the format line has them.
    EXPECT_STREQ(x->datafldfmt_sposmark, "\"|\"");
    EXPECT_STREQ(x->datafldfmt_eposmark, "\":|\"");
    EXPECT_EQ(x->datafldfmt_decimals, 2);
    EXPECT_EQ(x->datafldfmt_reptype, DP_REP_IDFLOAT);
    EXPECT_EQ(x->datafldfmt_cl_accum, 2); // WAVG
    EXPECT_EQ(x->datafldfmt_cl_by, 1);    // BUCKET
    EXPECT_EQ(x->datafldfmt_cl_bucket, 5);
    EXPECT_EQ(x->datafldfmt_cl_spread, 0.5);
    EXPECT_EQ(x->datafldfmt_cl_grid_hi, 100);
    EXPECT_STREQ(x->datafldfmt_cl_wtby, "W");
    // The weight name "w" is upper-cased like a field name and then resolved to the number of
    // field W.
    EXPECT_EQ(x->datafldfmt_cl_wtby_fldno, 0);
    EXPECT_STREQ(x->datafldfmt_cl_naval, "NA");
    // The "na" of the row is kept as upper-cased text and also as a number, the NA value for
    // doubles.
    EXPECT_EQ(x->datafldfmt_cl_naval_dbl, DP_NA_DBL);
    EXPECT_STREQ(x->datafldfmt_hname, "A B *"); // blanks compressed
    EXPECT_EQ(y->datafldfmt_subsetno, nullptr);
    EXPECT_EQ(y->datafldfmt_reptype, DP_REP_CHAR); // blank REPTYPE
    // Header widths for the writer: at least the name, at least the text.
    EXPECT_EQ(dpp->datapipe_fmt_colwidths[DP_COL_SNAME], 5);
    // The header word was REPTYPE_, 8 wide, but its padding does not count: the name and the
    // longest value, IDFLOAT, both have 7 characters. A column missing from the header, such as
    // QAEXPR, has width 0.
    EXPECT_EQ(dpp->datapipe_fmt_colwidths[DP_COL_REPTYPE], 7);
    EXPECT_EQ(dpp->datapipe_fmt_colwidths[DP_COL_CL_BUCKET], 9);
    EXPECT_EQ(dpp->datapipe_fmt_colwidths[DP_COL_QAEXPR], 0);
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeFmt, VectorsContinuationsAndLowerCaseKeywords)
{
    Table t({"SNAME", "SPOS", "LENGTH", "REPTYPE", "VECTOR"});
    // W's row continues on the next physical line, which supplies REPTYPE.
    std::string wrow = t.row({"W", "", "1"});
    // The blanks before the backslash are dropped with it, so the next line joins on right at
    // wrow.size(). This padding then puts CHAR exactly under REPTYPE. It needs wrow to end no
    // later than that column starts, or the unsigned subtraction would wrap.
    std::string wnext = std::string(t.starts[3] - wrow.size(), ' ') + "CHAR";
    DATAPIPE *dpp = open_fmt({"=end_with_newline", "=FORMAT", t.head, t.row({"K", "4", "2", "INT"}),
                              t.row({"V", "", "3", "CHAR", "3"}), wrow + "  \\", wnext});
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dpp->datapipe_end_with_newline, 1);
    ASSERT_EQ(dpp->datapipe_n_fields, 5);
    const char *names[] = {"K", "V[1]", "V[2]", "V[3]", "W"};
    // SPOS counts from 1, so K's 4 is stored as 3. LENGTH is that of one vector element: after K's
    // 2 bytes the elements lie at 5, 8 and 11, and W follows at 11 + 3 = 14.
    const int spos[] = {3, 5, 8, 11, 14};
    for (int i = 0; i < 5; i++) {
        EXPECT_STREQ(dpp->datapipe_fldfmts[i].datafldfmt_sname, names[i]);
        EXPECT_EQ(dpp->datapipe_fldfmts[i].datafldfmt_spos, spos[i]) << i;
    }
    EXPECT_EQ(dpp->datapipe_fldfmts[4].datafldfmt_reptype, DP_REP_CHAR);
    EXPECT_EQ(dp_fldname_to_fldno(dpp, "V[2]"), 2);
    EXPECT_EQ(dp_fldname_to_fldno(dpp, "v[2]"), -1); // names are case-sensitive
    dp_close_datapipe(&dpp);

    // A plus sign, two blanks and a backslash, then three blanks and a digit:
    // one line with the plus sign, three blanks and the digit.
    Table t2({"SNAME", "LNAME___", "LENGTH", "REPTYPE"});
    std::string logical = t2.row({"A", "+   7", "1", "CHAR"});
    size_t plus = logical.find('+');
    // The cut lies inside the LNAME value. A blank lost or added in joining would change the name
    // and also push LENGTH and REPTYPE away from their header words.
    dpp = open_fmt({"=FORMAT", t2.head, logical.substr(0, plus + 1) + "  \\", logical.substr(plus + 1)});
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_STREQ(dpp->datapipe_fldfmts[0].datafldfmt_lname, "+   7");
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeFmt, LongCommentIsSkippedToItsEndOnly)
{
    // A comment of 2500 characters is skipped to its end, and the line after
    // it is read, whether the lines come from memory or from a file.
    const std::vector<std::string> lines = {"! " + std::string(2500, 'x'), "=FORMAT", " SNAME LENGTH REPTYPE",
                                            " A          3 INT"};
    // 2500 characters are more than the 1998 allowed for a field row, so this shows that the limit
    // does not apply to comments. If the rest of the comment were taken as a new line, it would be
    // refused as a bad record.
    DATAPIPE *dpp = open_fmt(lines);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dpp->datapipe_n_fields, 1);
    dp_close_datapipe(&dpp);

    testsupport::TempDir tmp;
    std::string text;
    for (auto &l : lines) text += l + "\n";
    tmp.write("long.fmt", text);
    std::string fmt = tmp / "long.fmt";
    dpp = dp_open_datapipe("x", DP_DATA_FMT_ONLY, fmt.c_str(), DP_FMT_FILE, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dpp->datapipe_n_fields, 1);
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeFmt, ExpressionTextsAreKept)
{
    FmtLines f({"=END_WITH_NEWLINE", "=FORMAT", " SNAME LENGTH REPTYPE CALCEXPR______ QAEXPR________", " A          3 INT",
                " B          3 INT     fldval(\"a\")*2", " C          3 INT                    fldval(3) > 0"});
    // Opened with one data record and not through open_fmt, so the handle has both a format and
    // data.
    DATAPIPE *dpp = open_mem(f, "  1  2  3\n", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    // The whole expression is upper-cased, the quoted name included, so "a" becomes the stored
    // field name A.
    EXPECT_STREQ(dp_get_fldfmt_info(dpp, 1, "CALCEXPR"), "FLDVAL(\"A\")*2");
    // A field without an expression gives an empty string. A null pointer is the answer for LNAME
    // and for a field number outside the table.
    EXPECT_STREQ(dp_get_fldfmt_info(dpp, 0, "CALCEXPR"), "");
    EXPECT_EQ(dp_get_fldfmt_info(dpp, 0, "LNAME"), nullptr);
    EXPECT_EQ(dp_get_fldfmt_info(dpp, 9, "CALCEXPR"), nullptr);
    EXPECT_STREQ(dpp->datapipe_fldfmts[2].datafldfmt_qaexpr_text, "FLDVAL(3) > 0");
    // 0 means the text was set, and an empty text clears the expression. The same call for LNAME
    // returns 1.
    EXPECT_EQ(dp_set_fldfmt_info(dpp, 1, "CALCEXPR", ""), 0);
    EXPECT_STREQ(dp_get_fldfmt_info(dpp, 1, "CALCEXPR"), "");
    EXPECT_EQ(dp_set_fldfmt_info(dpp, 1, "LNAME", "x"), 1);
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeFmt, HeaderWithoutEndTakesDataLinesAsRows)
{
    std::string text = "=FORMAT\n SNAME LENGTH REPTYPE\n A          3 INT\n B          2 CHAR\n";
    // The same text is both the data and the source of the format. With no =END, reading the
    // format uses up all the lines, so the first read already finds the end of the data.
    DATAPIPE *dpp = dp_open_datapipe(text.c_str(), DP_DATA_STRING, text.c_str(), DP_FMT_IN_DATA, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dpp->datapipe_n_fields, 2);
    EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_EOF);
    dp_close_datapipe(&dpp);
}

// One table of refused formats, each with the exact message expected. A message names the first
// fault met, so a new case should be valid up to the fault it is meant to show.
TEST_F(DatapipeFmt, MalformedFormats)
{
    const std::string hdr = " SNAME LENGTH REPTYPE";
    // Long enough to pass the limit of 1998 by itself, whatever stands before it in the line.
    const std::string longline(1999, 'x');
    std::string twenty = " SNAME LENGTH REPTYPE";
    // i runs from 0 to 20, which gives 21 "#" columns, one more than the 20 allowed.
    for (int i = 0; i <= 20; i++) twenty += " #C" + std::to_string(i);
    struct Case {
        std::vector<std::string> lines;
        // Some messages carry computed numbers. The record length 22 is L's 2 bytes plus T's 20. A
        // vector counts by its elements, so one row with VECTOR 3 exceeds =N_DATA_FIELDS 2. A
        // field at 2147483000 with length 1000 ends at 2147483999, above the 2147483583 possible.
        // An empty message marks the case that holds nothing but a comment.
        std::string msg;
    } cases[] = {
        {{"=FOO 1"}, "ERROR: bad format file record - =FOO"},
        {{"hello world"}, "ERROR: bad format file record - HELLO"},
        {{""}, "ERROR: bad format file record - "},
        {{" =END_WITH_NEWLINE"}, "ERROR: bad format file record - =END_WITH_NEWLINE"},
        {{"=HNAME_DELIM   "}, "ERROR: delimiter string expected after =HNAME_DELIM"},
        {{"=FORMAT"}, "ERROR: format record missing, bad fmt file - FMTMEM"},
        {{"=FORMAT", twenty}, "ERROR: too many #comment fmtnames - 20"},
        {{"=FORMAT", " SNAME LENGTH REPTYPE LENGTH"}, "ERROR: duplicated fmt name - LENGTH"},
        {{"=FORMAT", " LENGTH REPTYPE"}, "ERROR: fmt info missing - SNAME"},
        {{"=FORMAT", " SNAME LENGTH"}, "ERROR: fmt info missing - REPTYPE"},
        {{"=FORMAT", " SNAME REPTYPE"}, "ERROR: fmt info missing - LENGTH"},
        {{"=SOFT_FLDPOS", "=FORMAT", " SNAME REPTYPE SPOSMARK"}, "ERROR: fmt info missing - EPOSMARK"},
        {{"=HNAME_DELIM ,", "=FORMAT", " SNAME REPTYPE SPOSMARK EPOSMARK"}, "ERROR: fmt info missing - HNAME"},
        {{"=FORMAT", "=FORMAT"}, "ERROR: fmt info missing - SNAME"},
        {{"=FORMAT", hdr, " A          3 INT", "=FORMAT", hdr}, "ERROR: =FORMAT given twice - FMTMEM"},
        {{"=SORT_FIELD X", "=FORMAT", hdr}, "ERROR: \"X\" is not defined as a field name yet"},
        {{"=FORMAT", hdr, " A          3 INT", "=SORT_FIELD A b"}, "ERROR: \"B\" is not defined as a field name yet"},
        {{"=FORMAT", hdr, " A          1 CHAR", "=SUBSETNO_FIELD A"},
         "ERROR: subsetno field \"A\" must be INT type, or CHAR type with length >= 2"},
        {{"=FORMAT", hdr, " A          2 FLOAT", "=SUBSETNO_FIELD A"},
         "ERROR: subsetno field \"A\" must be INT type, or CHAR type with length >= 2"},
        {{"=FORMAT", hdr, " A          3 CHAR", "=INDEX_FIELD A", "=INDEX_FIELD A"}, "ERROR: INDEX_FIELD already defined"},
        {{"=FORMAT", hdr, " A          3 CHAR", "=INDEX_FIELD A A"}, "ERROR: \"A\" is already declared in INDEX_FIELD"},
        {{"=FORMAT", hdr, " A          3 CHAR", "=INDEX_FIELD"}, "ERROR: INDEX_FIELD require at least one field"},
        {{"=FORMAT", hdr, " A          3 INT", "=INDEX_FIELD A"}, "ERROR: INDEX_FIELD indexdata field must be CHAR type"},
        {{"=N_DATA_FIELDS 2", "=FORMAT", hdr, " A          3 INT", " B          3 INT", " C          3 INT"},
         "ERROR: max_datafield exceeded - 2"},
        {{"=N_DATA_FIELDS 2", "=FORMAT", " SNAME LENGTH REPTYPE VECTOR", " A          3 INT          3"},
         "ERROR: max_datafield exceeded - 2"},
        {{"=FORMAT", " SNAME LENGTH REPTYPE VECTOR", "            3 INT          3"}, "ERROR: bad format - blank fldname"},
        {{"=FORMAT", hdr, " A          3 INTEGER"}, "ERROR: bad REPTYPE field - INTEGER"},
        {{"=FORMAT", hdr, " A          3 int"}, "ERROR: bad REPTYPE field - int"},
        {{"=FORMAT", " SNAME LENGTH REPTYPE CL_ACCUM", " A          3 INT     AVG"}, "ERROR: bad CL_ACCUM field - AVG"},
        {{"=FORMAT", " SNAME LENGTH REPTYPE CL_BY", " A          3 INT     ALL"}, "ERROR: bad CL_BY field - ALL"},
        {{"=SOFT_FLDPOS", "=FORMAT", " SNAME SPOSMARK EPOSMARK REPTYPE", " A     \"\"       : \"|\"    INT"},
         "ERROR: bad delimiter for (A) (space after ':')"},
        {{"=FORMAT", hdr, " A          3 INT", " A          3 INT"}, "ERROR: fldname duplicated - A"},
        {{"=FORMAT", hdr, " A          3 INT", ""}, "ERROR: fldname duplicated - "},
        {{"=END_WITH_NEWLINE", "=FORMAT", hdr, " L          3 INT", "=VAR_RECLEN_FIELD L"},
         "ERROR: \"=END_WITH_NEWLINE\" and \"=VAR_RECLEN_FIELD\" not compatible"},
        {{"=SOFT_FLDPOS", "=FORMAT", " SNAME SPOSMARK EPOSMARK REPTYPE", " L     \"\"       \"|\"      INT", "=VAR_RECLEN_FIELD L"},
         "ERROR: \"=SOFT_FLDPOS\" and \"=VAR_RECLEN_FIELD\" not compatible"},
        {{"=FORMAT", hdr, " L          3 CHAR", "=VAR_RECLEN_FIELD L"}, "ERROR: \"=VAR_RECLEN_FIELD\" field must be INT type"},
        // The minimum bytes of a record are read before its length is known.
        {{"=MIN_RECORD_LENGTH 5000", "=FORMAT", hdr, " L          2 INT", " T         20 CHAR", "=VAR_RECLEN_FIELD L"},
         "ERROR: \"=MIN_RECORD_LENGTH\" (5000) above the record length (22)"},
        {{"=FORMAT", " SNAME LENGTH REPTYPE SUBSETNO", " A          3 INT     1"}, "ERROR: \"=SUBSETNO_FIELD\" missing"},
        {{"=FORMAT", " SNAME LENGTH REPTYPE SUBSETNO", " A          3 INT     1", " S          2 INT", "=SUBSETNO_FIELD S"},
         "ERROR: subsetno field S must be defined before field A"},
        {{"=FORMAT", " SNAME LENGTH REPTYPE DBFLDNAME", " A          3 INT     COL_A"},
         "ERROR: format(DBFLDNAME) is for DBconn only"},
        {{"=FORMAT", " SNAME LENGTH REPTYPE CL_ACCUM", " A          3 INT     WAVG"}, "ERROR: field \"A\" missing CL_WTBY"},
        {{"=FORMAT", " SNAME LENGTH REPTYPE CL_ACCUM CL_WTBY", " A          3 INT     DDWAVG   Z"},
         "ERROR: field \"A\" with bad CL_WTBY info"},
        {{"=FORMAT", " SNAME LENGTH REPTYPE CL_ACCUM CL_WTBY", " W          3 INT     MAX", " A          3 INT     WAVG     w"},
         "ERROR: field \"W\" must have CL_ACCUM type SUM"},
        {{"! " + longline}, ""}, // a long comment is skipped to its end
        {{"=FORMAT", hdr, " A          3 INT" + longline}, "ERROR: max record length (1998) exceeded for format file FMTMEM"},
        {{"=FORMAT", hdr, " B          4 BIN", "=END_WITH_NEWLINE"},
         "ERROR: BIN field \"B\" and \"=END_WITH_NEWLINE\" not compatible"},
        {{"=FORMAT", hdr, " B      70000 BIN"}, "ERROR: BIN field B longer than 65535 bytes - 70000"},
        {{"=MAX_RECORD_LENGTH -5", "=FORMAT", hdr}, "ERROR: bad =MAX_RECORD_LENGTH - -5"},
        {{"=FORMAT", " SNAME SPOS______ LENGTH REPTYPE", " A     2147483000   1000 CHAR"},
         "ERROR: field A ends past the longest record possible (2147483583)"},
    };
    for (const Case &c : cases) {
        // The last line usually holds the fault. It is cut to 60 characters because some cases end
        // in a line of about 2000.
        SCOPED_TRACE(c.lines.back().substr(0, 60));
        DATAPIPE *dpp = open_fmt(c.lines);
        if (c.msg.empty()) {
            // Only comments: no field table.
            EXPECT_EQ(dpp, nullptr);
            // The general message, and not the one about the record length, shows that the long
            // comment itself was accepted.
            EXPECT_EQ(msgs.last(), "ERROR: bad format info!");
        } else {
            EXPECT_EQ(dpp, nullptr);
            EXPECT_EQ(msgs.last(), c.msg);
        }
        // The checks above do not end the loop, so a handle that was opened against expectation is
        // still released before the next case.
        dp_close_datapipe(&dpp);
    }
}

TEST_F(DatapipeFmt, MessagesNameTheFormatFile)
{
    testsupport::TempDir tmp;
    std::string fmt = tmp / "bad.fmt";
    // The long line comes after a valid row and is no comment, so the limit applies. The message
    // then gives the file's path where a format in memory gives FMTMEM.
    tmp.write("bad.fmt", "=FORMAT\n SNAME LENGTH REPTYPE\n A          3 INT\n" + std::string(2500, 'x') + "\n");
    Msgs m;
    DATAPIPE *dpp = dp_open_datapipe("x", DP_DATA_FMT_ONLY, fmt.c_str(), DP_FMT_FILE, collect, &m);
    EXPECT_EQ(dpp, nullptr);
    EXPECT_EQ(m.last(), "ERROR: max record length (1998) exceeded for format file " + fmt);
    tmp.write("bad2.fmt", "=FORMAT\n");
    fmt = tmp / "bad2.fmt";
    // m still holds the message of the first open. The two expected texts differ, so the check
    // below cannot pass on the old one.
    dpp = dp_open_datapipe("x", DP_DATA_FMT_ONLY, fmt.c_str(), DP_FMT_FILE, collect, &m);
    EXPECT_EQ(dpp, nullptr);
    EXPECT_EQ(m.last(), "ERROR: format record missing, bad fmt file - " + fmt);
}

} // namespace
