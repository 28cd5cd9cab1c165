// Lookup tables of DEFINE TABLE and their table and column arguments in
// formulas (LOOKUP_TBL).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/bind_rows.h"
#include "tests/support/define_fixture.h"
#include "support/deal_text.h"

namespace {

// Reads the deal text's first record as a DEFINE and the rows after it.
int define_text(DefineDeal &d, const std::string &text)
{
    CMO *cmop = d.deal.cmop;
    return d.deal.trapped([&] {
        testsupport::start_memory_text(cmop, text.data(), text.size());
        if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0) throw std::runtime_error("no record");
        cmop->cmo_pars_status.cmo_pars_cursorp += strlen("DEFINE ");
        cm_pars_define(cmop);
    });
}

TEST(DefineTable, ColumnTypesComeFromTheFirstRow)
{
    DefineDeal d;
    CMO *cmop = d.deal.cmop;
    EXPECT_EQ(cm_tblname_to_tblno(cmop, "TB"), -1); // no tables yet
    ASSERT_EQ(define_text(d, "DEFINE TABLE \"TB\" (2,3) = \"K\" \"V\" \"S\"\n0 1.5 \"x\"\n12 2.5 \"y\"\n"), 0) << d.deal.msg();
    ASSERT_EQ(cmop->cmo_ntables, 1);
    TABLE *t = cmop->cmo_tables[0];
    EXPECT_EQ(cm_tblname_to_tblno(cmop, "TB"), 0);
    EXPECT_EQ(t->tbl_nrows, 2);
    EXPECT_EQ(t->tbl_ncols, 3);
    EXPECT_EQ(cm_colname_to_colno(cmop, t, "V"), 1);
    EXPECT_EQ(cm_colname_to_colno(cmop, t, "W"), -1);
    ASSERT_NE(t->tbl_numcols, nullptr);
    EXPECT_EQ(t->tbl_numcols[0][1], 12.0);
    EXPECT_EQ(t->tbl_numcols[1][0], 1.5);
    EXPECT_EQ(t->tbl_numcols[2], nullptr);
    ASSERT_NE(t->tbl_strcols, nullptr);
    EXPECT_STREQ(t->tbl_strcols[2][1], "Y");
    EXPECT_EQ(t->tbl_strcols[0], nullptr);
}

TEST(DefineTable, ErrorsAndTheStratRepeat)
{
    struct Row {
        const char *text;
        const char *msg;
    };
    const Row rows[] = {
        {"DEFINE TABLE \"TB\" (1,1) = \"K\"\n1\n", "Table \"TB\" defined more than once"},
        {"DEFINE TABLE \"N\" (0,1) = \"K\"\n", "table must have at least one row"},
        {"DEFINE TABLE \"N\" (1,0) =\n", "table must have at least one column"},
        {"DEFINE TABLE \"N\" (1,2) = \"K\" \"K\"\n1 2\n", "Column \"K\" in table \"N\" defined more than once"},
        {"DEFINE TABLE \"N\" (1,1) = \"K\" X\n1\n", "unexpected info in \"define TABLE ...\""},
        {"DEFINE TABLE \"N\" (3,1) = \"K\"\n1\n", "end-of-file reached before completion of a table"},
        {"DEFINE TABLE \"N\" (3,1) = \"K\"\n1\n! note\n2\n", "Table \"N\" reqires 3 rows of data, only 1 rows parsed"},
        {"DEFINE TABLE \"N\" (1,1) = \"K\"\n1 2\n", "Too many columns in table \"N\""},
        // the first row made K numeric: a quoted cell later fails in the number reader
        {"DEFINE TABLE \"N\" (2,1) = \"K\"\n1\n\"A\"\n", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        DefineDeal d;
        ASSERT_EQ(define_text(d, "DEFINE TABLE \"TB\" (1,1) = \"K\"\n1\n"), 0) << d.deal.msg();
        EXPECT_NE(define_text(d, r.text), 0);
        EXPECT_EQ(d.deal.msg().rfind(r.msg, 0), 0u) << d.deal.msg();
    }
    // a second STRAT table of a name is read and dropped
    DefineDeal d;
    ASSERT_EQ(define_text(d, "DEFINE TABLE STRAT \"TB\" (1,1) = \"K\"\n1\n"), 0) << d.deal.msg();
    ASSERT_EQ(define_text(d, "DEFINE TABLE STRAT \"TB\" (2,1) = \"Z\"\n5\n6\n"), 0) << d.deal.msg();
    EXPECT_EQ(d.deal.cmop->cmo_ntables, 1);
    EXPECT_EQ(d.deal.cmop->cmo_tables[0]->tbl_nrows, 1);
    EXPECT_EQ(d.deal.cmop->cmo_tables[0]->tbl_strat, 1);
}

TEST(TableArguments, LookupTblBindsTableAndColumns)
{
    DefineDeal d(10);
    CMO *cmop = d.deal.cmop;
    ASSERT_EQ(define_text(d, "DEFINE TABLE \"TB\" (2,2) = \"K\" \"V\"\n0 1\n12 2\n"), 0) << d.deal.msg();
    ASSERT_EQ(define_text(d, "DEFINE TABLE \"DOWN\" (3,2) = \"K\" \"V\"\n0 1\n0 2\n12 3\n"), 0) << d.deal.msg();
    const std::vector<BindRow> rows = {
        // STEP is 0, the value stored expression 1, table 0, columns 0 and 1
        {"\"STEP\",(5),\"TB\",\"K\",\"V\")", 40, 1, 0, "0     ,1  ,0   ,0  ,1  )"},
        {"\"INTERP\",(5),\"TB\",\"Q\",\"V\")", 40, 1, -2, "\"Q\" is not defined as a column name in table \"TB\""},
        {"\"STEP\",(5),\"NONE\",\"K\",\"V\")", 40, 1, -2, "table \"NONE\" not defined yet"},
        {"\"STEP\",(5),TB,\"K\",\"V\")", 40, 1, -2, "table name with quote expected here"},
        // 0, 0, 12: the first pair does not increase (level 10)
        {"\"STEP\",(5),\"DOWN\",\"K\",\"V\")", 40, 1, -2, "CMOSYMBL: LOOKUP tbl's x values not all increasing"},
    };
    // the current table is put back, also after a raise
    run_bind_rows(d.deal, rows, [&] { EXPECT_EQ(cmop->cmo_cur_tablep, nullptr); });
    // a column outside a table's context
    d.deal.set_record("\"K\")");
    EXPECT_NE(d.deal.trapped([&] { cm_pars_args(cmop, 42, 1); }), 0);
    EXPECT_EQ(d.deal.msg().rfind("Unexpected parsing of table column name, notify the programmers", 0), 0u);
    // the check runs once per column: 0, 12, 12 passes (the last two may be equal)
    ASSERT_EQ(define_text(d, "DEFINE TABLE \"EQ\" (3,1) = \"K\"\n0\n12\n12\n"), 0) << d.deal.msg();
    EXPECT_EQ(d.deal.trapped([&] { validate_monotone_tbl_col(cmop, 2, 0); }), 0) << d.deal.msg();
    EXPECT_EQ(cmop->cmo_table_checked_cols[2], 1);
}

} // namespace
