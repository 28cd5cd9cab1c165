// Where fields stand: position marks, soft fields found from a cursor,
// subsets, and the mapping of a delimited file's header names.
#include <string>
#include <vector>

#include "recfile/datapipe.h"
#include "recfile/datapipe_int.h"
#include "tests/recfile/dp_test_util.h"

using namespace dptest;

namespace {

class DatapipePos : public RecfileTest {};

TEST_F(DatapipePos, PositionMarksDecode)
{
    struct Case {
        const char *mark, *text;
        bool exact, quote;
    } cases[] = {
        {"\"\"", "", false, false},       {"\"|\"", "|", false, false},    {":\"|\"", "|", true, false},
        {":q\",\"", ",", true, true},     {":Q\",\"", "Q", true, false},   {"|", "|", false, false},
        {"\"<TAB>\"", "\t", false, false}, {":<TAB>x<TAB>", "\tx\t", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mark);
        DpPosMark m = dp_strip_posmark(c.mark);
        EXPECT_EQ(m.text(), c.text);
        EXPECT_EQ(m.exact, c.exact);
        EXPECT_EQ(m.quote, c.quote);
    }
}

TEST_F(DatapipePos, SoftFieldsBetweenMarks)
{
    // Three fields: "" / "|" then "|" / "|" twice; plain or exact start marks.
    struct Case {
        const char *smark23;
        const char *record;
        const char *a, *b, *c;
    } cases[] = {
        {"\"|\"", "a|b|c", "a", "b", "c"},
        {"\"|\"", "a||c", "a", "c", "<NA>"}, // a run of a plain mark counts as one
        {":\"|\"", "a||c", "a", "<NA>", "c"}, // exact marks keep empty cells
        {"\"|\"", "a", "a", "<NA>", "<NA>"},
        {"\"|\"", "|b|", "<NA>", "b", "<NA>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.smark23) + " " + c.record);
        Table t({"SNAME", "SPOSMARK", "EPOSMARK", "REPTYPE"});
        FmtLines f({"=END_WITH_NEWLINE", "=SOFT_FLDPOS", "=FORMAT", t.head, t.row({"A", "\"\"", "\"|\"", "CHAR"}),
                    t.row({"B", c.smark23, "\"|\"", "CHAR"}), t.row({"C", c.smark23, "\"|\"", "CHAR"})});
        Msgs msgs;
        DATAPIPE *dpp = open_mem(f, std::string(c.record) + "\n", &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
        EXPECT_EQ(str_of(dpp, 0), c.a);
        EXPECT_EQ(str_of(dpp, 1), c.b);
        EXPECT_EQ(str_of(dpp, 2), c.c);
        dp_close_datapipe(&dpp);
    }
}

TEST_F(DatapipePos, QuoteAwareDelimiterAndMissingMarks)
{
    // Only "=HNAME_DELIM" keeps a lower-case q: a quoted cell may hold the
    // delimiter. The first column starts at the line's start with an empty
    // (plain) mark, so it is not quote-aware.
    FmtLines f({"=END_WITH_NEWLINE", "=HNAME_DELIM :q\",\"", "=FORMAT", " SNAME HNAME REPTYPE", " A     A     CHAR",
                " B     B     CHAR", " C     C     INT"});
    Msgs msgs;
    DATAPIPE *dpp = open_mem(f, "A,B,C\nplain,\"x,y\",3\n", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
    EXPECT_EQ(str_of(dpp, 0), "plain");
    EXPECT_EQ(str_of(dpp, 1), "x,y");
    int32_t c = 0;
    dp_get_intval(dpp, 2, &c);
    EXPECT_EQ(c, 3);
    dp_close_datapipe(&dpp);

    // A soft field without marks.
    FmtLines g({"=END_WITH_NEWLINE", "=SOFT_FLDPOS", "=FORMAT", " SNAME SPOSMARK EPOSMARK REPTYPE", " A     \"\"                CHAR"});
    dpp = open_mem(g, "abc\n", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_ERRDIE);
    EXPECT_EQ(msgs.last(), "ERROR: Bad datapipe format. No SPOSMARK/EPOSMARK for field A");
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipePos, HeaderNamesMapFieldsToColumns)
{
    Msgs msgs;
    std::string dat = fixture("people.csv"), fmt = fixture("people.fmt");
    DATAPIPE *dpp = dp_open_datapipe(dat.c_str(), DP_DATA_READ, fmt.c_str(), DP_FMT_FILE, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    // NAME (pattern NAM*) matched the first column and is field 0 now.
    EXPECT_EQ(dp_fldname_to_fldno(dpp, "NAME"), 0);
    EXPECT_EQ(dp_fldname_to_fldno(dpp, "AGE"), 1);
    EXPECT_EQ(dp_fldname_to_fldno(dpp, "CITY"), 2);
    EXPECT_EQ(dpp->datapipe_fldfmts[2].datafldfmt_hname_skip, -1);
    EXPECT_STREQ(dpp->datapipe_fldfmts[0].datafldfmt_sposmark, "\"\"");
    EXPECT_STREQ(dpp->datapipe_fldfmts[1].datafldfmt_sposmark, ":\",\"");
    struct Row {
        const char *name;
        int32_t age;
    } rows[] = {{"Bob", 42}, {"Ann", DP_NA_INT}};
    for (const Row &r : rows) {
        ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
        EXPECT_EQ(str_of(dpp, 0), r.name);
        int32_t age = 0;
        dp_get_intval(dpp, 1, &age);
        EXPECT_EQ(age, r.age);
        EXPECT_EQ(str_of(dpp, 2), "<NA>"); // no such column
    }
    EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_EOF);
    // Rewinding starts after the header line.
    EXPECT_EQ(dp_seek_datapipe(dpp, 0, 0), 0);
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    EXPECT_EQ(str_of(dpp, 0), "Bob");
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipePos, SkipCountsAndDuplicateNames)
{
    Table t({"SNAME", "HNAME", "REPTYPE"});
    // The field's column is the fourth after the previous matched one.
    FmtLines f({"=END_WITH_NEWLINE", "=HNAME_DELIM ,", "=FORMAT", t.head, t.row({"A", "A", "CHAR"}), t.row({"E", "E", "CHAR"})});
    Msgs msgs;
    DATAPIPE *dpp = open_mem(f, "A,B,C,D,E\n1,2,3,4,5\n", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dpp->datapipe_fldfmts[1].datafldfmt_hname_skip, 3);
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    EXPECT_EQ(str_of(dpp, 1), "5");
    dp_close_datapipe(&dpp);

    // A first field that skips cells starts at the delimiter.
    FmtLines g({"=END_WITH_NEWLINE", "=HNAME_DELIM ,", "=FORMAT", t.head, t.row({"C", "C", "CHAR"})});
    dpp = open_mem(g, "A,B,C\n1,2,3\n", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dpp->datapipe_fldfmts[0].datafldfmt_hname_skip, 1);
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    EXPECT_EQ(str_of(dpp, 0), "3");
    dp_close_datapipe(&dpp);

    // Two fields named A with the patterns X and Y: the one found is read,
    // the other is hidden; both found is an error.
    FmtLines d({"=END_WITH_NEWLINE", "=HNAME_DELIM ,", "=FORMAT", t.head, t.row({"A", "X", "CHAR"}), t.row({"A", "Y", "CHAR"})});
    dpp = open_mem(d, "Y\nyes\n", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    int k = dp_fldname_to_fldno(dpp, "A");
    ASSERT_EQ(k, 0);
    EXPECT_STREQ(dpp->datapipe_fldfmts[0].datafldfmt_hname, "Y");
    EXPECT_STREQ(dpp->datapipe_fldfmts[1].datafldfmt_sname, "\n??\n");
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    EXPECT_EQ(str_of(dpp, 0), "yes");
    dp_close_datapipe(&dpp);
    EXPECT_EQ(open_mem(d, "Y,X\n1,2\n", &msgs), nullptr);
    EXPECT_EQ(msgs.last(), "ERROR: SNAME \"A\" mapped into two HNAME \"X\" and \"Y\"");
}

TEST_F(DatapipePos, MappingSetsTheWidthsOfTheMarkColumns)
{
    // The marks of the table give way to the delimiter: the header widths of
    // SPOSMARK and EPOSMARK become the longer of the delimiter and the
    // column name (8), whatever the table's marks were.
    Table t({"SNAME", "HNAME", "SPOSMARK_______", "EPOSMARK__________", "REPTYPE"});
    struct Case {
        const char *delim;
        int width;
    } cases[] = {{":\"|\"", 8}, {"\"<TAB>--<TAB>--\"", 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.delim);
        FmtLines f({"=END_WITH_NEWLINE", std::string("=HNAME_DELIM ") + c.delim, "=FORMAT", t.head,
                    t.row({"A", "A", "\"a-long-mark\"", "\"another-long-one\"", "CHAR"})});
        Msgs msgs;
        DATAPIPE *dpp = open_mem(f, "A\nx\n", &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        EXPECT_EQ(dpp->datapipe_fmt_colwidths[DP_COL_SPOSMARK], c.width);
        EXPECT_EQ(dpp->datapipe_fmt_colwidths[DP_COL_EPOSMARK], c.width);
        dp_close_datapipe(&dpp);
    }
}

TEST_F(DatapipePos, FixedFieldsBeyondTheRecordAndSubsets)
{
    // B starts past the end of a short line: NA.
    Table p({"SNAME", "SPOS", "LENGTH", "REPTYPE"});
    FmtLines f({"=END_WITH_NEWLINE", "=FORMAT", p.head, p.row({"A", "1", "2", "CHAR"}), p.row({"B", "10", "2", "CHAR"})});
    Msgs msgs;
    DATAPIPE *dpp = open_mem(f, "ab\n", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    EXPECT_EQ(str_of(dpp, 0), "ab");
    EXPECT_EQ(str_of(dpp, 1), "<NA>");
    dp_close_datapipe(&dpp);

    // An INT subset field: X is read only in subset 1, Y only in 2, Z (0) always.
    // X and Y share their positions.
    Table t({"SNAME", "SPOS", "LENGTH", "REPTYPE", "SUBSETNO"});
    FmtLines s({"=END_WITH_NEWLINE", "=FORMAT", t.head, t.row({"S", "1", "1", "INT"}), t.row({"X", "2", "2", "CHAR", "1"}),
                t.row({"Y", "2", "2", "CHAR", "2"}), t.row({"Z", "4", "1", "CHAR", "0"}), "=SUBSETNO_FIELD S"});
    dpp = open_mem(s, "1xxz\n2yyz\n", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
    EXPECT_EQ(str_of(dpp, 1), "xx");
    EXPECT_EQ(str_of(dpp, 2), "<NA>");
    EXPECT_EQ(dpp->datapipe_datavals[2].dpval_set, 0);
    EXPECT_EQ(str_of(dpp, 3), "z");
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    EXPECT_EQ(str_of(dpp, 1), "<NA>");
    EXPECT_EQ(str_of(dpp, 2), "yy");
    dp_close_datapipe(&dpp);

    // A text subset field.
    FmtLines u({"=END_WITH_NEWLINE", "=FORMAT", t.head, t.row({"S", "1", "2", "CHAR"}), t.row({"X", "3", "2", "CHAR", "HD"}),
                "=SUBSETNO_FIELD S"});
    dpp = open_mem(u, "HDab\nDTcd\n  ef\n", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    const char *expect[] = {"ab", "<NA>", "<NA>"};
    for (const char *e : expect) {
        ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
        EXPECT_EQ(str_of(dpp, 1), e);
    }
    dp_close_datapipe(&dpp);
}

} // namespace
