// Computed and checked fields: CALCEXPR in dependency and classic order,
// QAEXPR checks, the symbols and functions of record-file expressions,
// environment values from =ENV lines and SETENV, =SKIPIF, LOOKUP into
// other record files, and the safety of names taken from formula text.
// Expected values are worked out by hand from the records and formulas.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recfile/datapipe.h"
#include "recfile/datapipe_int.h"
#include "support/tempdir.h"
#include "tests/recfile/dp_test_util.h"

using namespace dptest;

namespace {

std::string calc_fixture(const std::string &name) { return fixture("calc/" + name); }

// A field-table row under " SNAME LENGTH REPTYPE DECIMALS CALCEXPR___...".
std::string crow(const char *name, const char *len, const char *type, const char *dec, const char *calc)
{
    char b[256];
    snprintf(b, sizeof b, " %-5s %-6s %-7s %-8s %s", name, len, type, dec, calc);
    return b;
}
const std::string kCalcHeader = " SNAME LENGTH REPTYPE DECIMALS CALCEXPR" + std::string(72, '_');

double dbl_of(DATAPIPE *dpp, const char *name)
{
    int k = dp_fldname_to_fldno(dpp, name);
    EXPECT_GE(k, 0) << name;
    return k < 0 ? -1 : dp_fld_dblval(dpp, k, nullptr);
}

double env_dbl(DATAPIPE *dpp, const char *name)
{
    DATAENV *e = dp_envp_from_envname(dpp, name);
    if (!e) return -2;
    return e->dataenv_val.dpval_type == DPVAL_DBL ? e->dataenv_val.dpval_value.dpval_dbl : -3;
}

class DatapipeCalc : public RecfileTest {
protected:
    Msgs msgs;

    // A format of a data field A (INT 3), an always blank field B (INT 3)
    // and the computed field X, with the given version line.
    DATAPIPE *open_x(const char *calc, const std::string &data, const char *version = "=DATAPIPE_VERSION 1.2")
    {
        fmt_ = std::make_unique<FmtLines>(std::vector<std::string>{
            version, "=END_WITH_NEWLINE", "=FORMAT", kCalcHeader, crow("A", "3", "INT", "", ""),
            crow("B", "3", "INT", "", ""), crow("X", "0", "FLOAT", "2", calc)});
        data_ = data;
        return open_mem(*fmt_, data_, &msgs);
    }
    std::unique_ptr<FmtLines> fmt_;
    std::string data_;
};

// One record "  5" and the value of X, or NA.
TEST_F(DatapipeCalc, SymbolsFunctionsAndNotAvailable)
{
    struct Case {
        const char *calc;
        double x;
    } cases[] = {
        {"FLDVAL(\"A\") + 1", 6},
        {"FLDVAL(1) * 2", 10}, // fields by number count from 1
        {"NA", DP_NA_DBL},
        {"FLDVAL(\"B\") + 1", DP_NA_DBL}, // NA anywhere makes the whole expression NA
        {"MIN(FLDVAL(\"B\"), 5)", DP_NA_DBL},
        {"IF FLDEXIST(\"B\") THEN FLDVAL(\"B\") ELSE -1", -1}, // IF evaluates only its branch
        {"FLDEXIST(\"B\") * 10 + FLDEXIST(\"A\")", 1},
        {"USER(1, 2)", DP_NA_DBL}, // no host callback
        {"USEREXIST(1)", 0},
        {"GETENV(\"NOPE\")", DP_NA_DBL},
        {"DATE(50301, \"YYMMDD\")", 20050301},
        {"DATE(1, \"NOSUCH\")", 0},
        {"REC_SEQNUM * 100 + N_FLDS", 103},
        {"IF DATAPIPE_VERSION == \"1.2\" THEN 1 ELSE 0", 1},
        {"FLDNAME_EXIST(\"A\") * 10 + FLDNAME_EXIST(\"Q\")", 10},
        {"IF FLDNAME(3) == \"X\" THEN 7 ELSE 0", 7},
        {"SETENV(\"T\", 4) + GETENV(\"T\")", 8},
        {"TRUE * 10 + FALSE", 10},
        {"FILEEXIST(\"/nonexistent/x\") + FILEEXIST(3)", 0},
        {"SQRT(-1) * 0 + FLDVAL(\"A\")", 5}, // a failing constant part is not refused at set-up ...
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.calc);
        msgs.all.clear();
        DATAPIPE *dpp = open_x(c.calc, "  5\n");
        ASSERT_NE(dpp, nullptr) << msgs.last();
        int rc = dp_read_datapipe(dpp);
        if (strncmp(c.calc, "SQRT", 4) == 0) {
            // ... the error comes when a record is computed.
            EXPECT_EQ(rc, DP_READ_ERRDIE);
            EXPECT_EQ(msgs.last(), "ERROR: SQRT of negative val");
        } else {
            ASSERT_EQ(rc, DP_READ_OK) << msgs.last();
            EXPECT_EQ(dbl_of(dpp, "X"), c.x);
            EXPECT_TRUE(msgs.all.empty()) << msgs.last();
        }
        dp_close_datapipe(&dpp);
    }
}

// Errors of expressions: at set-up for constant field names and numbers
// and for texts that do not parse; while reading for everything else.
TEST_F(DatapipeCalc, ErrorsOfExpressions)
{
    struct Case {
        const char *calc;
        bool at_open;
        std::string msg; // a prefix when it ends with "- "
    } cases[] = {
        {"FLDVAL(0)", true, "ERROR: bad fldno - 0"},
        {"FLDVAL(\"NOPE\")", true, "ERROR: unknown fldname - NOPE"},
        {"1 +", true, "ERROR: bad expr (1 +) - "},
        {"FLDVAL(FLDVAL(\"A\") * 10)", false, "ERROR: bad fldno - 50"},
        {"FLDVAL(\"A\", 2)", false, "ERROR: FLDVAL can have no more than 1 arg"},
        {"LOOKUP(\"F\", \"K\", \"V\")", false, "ERROR: LOOKUP need at least 4 arg"},
        {"LOOKUP(1, \"K\", \"V\", \"KEY\")", false, "ERROR: (null) 1st arg in LOOKUP()"},
        {"LOOKUP(\"F\", \"K\", \"V\", 4)", false, "ERROR: (null) 4th arg in LOOKUP()"},
        {"FLDNAME_EXIST(5)", false, "ERROR: fldname expected - 5.000000"},
        {"SQRT(0 - FLDVAL(\"A\"))", false, "ERROR: SQRT of negative val"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.calc);
        msgs.all.clear();
        DATAPIPE *dpp = open_x(c.calc, "  5\n");
        if (c.at_open) {
            EXPECT_EQ(dpp, nullptr);
        } else {
            ASSERT_NE(dpp, nullptr) << msgs.last();
            EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_ERRDIE);
        }
        if (c.msg.size() > 2 && c.msg.compare(c.msg.size() - 2, 2, "- ") == 0)
            EXPECT_EQ(msgs.last().compare(0, c.msg.size(), c.msg), 0) << msgs.last();
        else
            EXPECT_EQ(msgs.last(), c.msg);
        dp_close_datapipe(&dpp);
    }
}

// A symbol or function number outside the layer's lists (a formula parsed
// with longer lists) is refused, the message naming the formula's text.
TEST_F(DatapipeCalc, NamesOutsideTheLayersLists)
{
    DATAPIPE *dpp = open_x("", "  5\n");
    ASSERT_NE(dpp, nullptr) << msgs.last();
    const char *syms[] = {"DATAPIPE_VERSION", "NA", "TRUE", "FALSE", "DATAFN", "REC_SEQNUM", "N_FLDS", "EXTRA", nullptr};
    const char *fcns[] = {"FLDVAL", "FLDEXIST",      "LOOKUP", "DATE",   "USEREXIST", "USER",
                          "FLDNAME", "FLDNAME_EXIST", "SETENV", "GETENV", "FILEEXIST", "MORE", nullptr};
    struct Case {
        const char *text;
        const char *msg;
    } cases[] = {{"EXTRA + 1", "ERROR: unknown symname in expr - EXTRA + 1"},
                 {"MORE(1) * 2", "ERROR: unknown fcnname in expr - MORE(1) * 2"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char err[PARSEVAL_ERRMSG_LEN] = "";
        int pos = 0;
        EXPR e = pars_expr_full(c.text, syms, fcns, err, &pos, c.text, nullptr, &dpp->datapipe_sys);
        ASSERT_NE(e, nullptr) << err;
        int rc = dp_guard<int>(dpp, 1, [&]() -> int {
            dp_eval_expr(dpp, e);
            return 0;
        });
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(msgs.last(), c.msg);
        free_expr_unlink(e);
    }
    dp_close_datapipe(&dpp);
}

// A version above 1.1 computes a field after the fields its CALCEXPR names;
// without a version (or 1.1) fields are computed in field order and a
// forward reference sees the value the field still holds: the record
// before's, and in the first record the zero of a new value array.
TEST_F(DatapipeCalc, DependencyAndClassicOrder)
{
    const char *versions[] = {"=DATAPIPE_VERSION 1.2", "! no version", "=DATAPIPE_VERSION 1.1"};
    for (const char *version : versions) {
        SCOPED_TRACE(version);
        FmtLines f({version, "=END_WITH_NEWLINE", "=FORMAT", kCalcHeader, crow("A", "3", "INT", "", ""),
                    crow("T", "0", "FLOAT", "", "FLDVAL(\"X\") + 1"), crow("X", "0", "FLOAT", "", "FLDVAL(\"A\") * 2")});
        std::string data = "  1\n  2\n";
        DATAPIPE *dpp = open_mem(f, data, &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        bool classic = version[1] != 'D' || strstr(version, "1.1");
        // Dependency order: T = 2 * A + 1. Classic: T = X of the record before + 1.
        double want_t[2] = {classic ? 1.0 : 3.0, classic ? 3.0 : 5.0};
        for (int r = 0; r < 2; r++) {
            ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
            EXPECT_EQ(dbl_of(dpp, "X"), 2.0 * (r + 1));
            EXPECT_EQ(dbl_of(dpp, "T"), want_t[r]);
        }
        dp_close_datapipe(&dpp);
    }
    EXPECT_TRUE(msgs.all.empty()) << msgs.last();

    // Two fields that read each other never settle.
    FmtLines c({"=DATAPIPE_VERSION 1.2", "=END_WITH_NEWLINE", "=FORMAT", kCalcHeader, crow("P", "0", "FLOAT", "", "FLDVAL(\"Q\")"),
                crow("Q", "0", "FLOAT", "", "FLDVAL(\"P\")")});
    DATAPIPE *dpp = open_mem(c, "x\n", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_ERRDIE);
    EXPECT_EQ(msgs.last(), "ERROR: circular references of calcexpr detected involving \"Q\"");
    dp_close_datapipe(&dpp);

    // A CALCEXPR that reads its own field reworks the value just read; a
    // text result fills a CHAR field.
    FmtLines s({"=DATAPIPE_VERSION 1.2", "=END_WITH_NEWLINE", "=FORMAT", kCalcHeader,
                crow("A", "3", "INT", "", "FLDVAL(\"A\") + 1"), crow("N", "8", "CHAR", "", "FLDNAME(1)")});
    dpp = open_mem(s, "  5\n", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
    int32_t a = 0;
    EXPECT_EQ(dp_get_intval(dpp, 0, &a), 0);
    EXPECT_EQ(a, 6);
    EXPECT_EQ(str_of(dpp, 1), "A");
    dp_close_datapipe(&dpp);
}

// A QAEXPR that yields a text fails the record with that text; a number
// (NA included) passes; without QA mode it is not evaluated at all.
TEST_F(DatapipeCalc, QaChecks)
{
    FmtLines f({"=DATAPIPE_VERSION 1.2", "=END_WITH_NEWLINE", "=FORMAT",
                " SNAME LENGTH REPTYPE QAEXPR" + std::string(60, '_'),
                " A     3      INT     IF FLDVAL(\"A\") > 3 THEN \"too big\" ELSE FLDVAL(\"A\")"});
    std::string data = "  1\n  5\n   \n";
    DATAPIPE *dpp = open_mem(f, data, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    for (int pass = 0; pass < 2; pass++) {
        dp_set_qa_mode(dpp, pass == 1);
        EXPECT_EQ(dp_seek_datapipe(dpp, 0, 0), 0);
        msgs.all.clear();
        EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
        if (pass == 1) {
            EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_ERRDIE);
            EXPECT_EQ(msgs.last(), "ERROR: fld A failed QA - TOO BIG"); // the column is upper-cased
        } else {
            EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
            EXPECT_TRUE(msgs.all.empty());
        }
        EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last(); // NA passes
    }
    dp_close_datapipe(&dpp);
}

// =ENV values last as long as the handle, SETENV values until a rewind;
// SETENV on an =ENV name keeps its text, so the new value survives.
TEST_F(DatapipeCalc, EnvironmentValues)
{
    FmtLines f({"=DATAPIPE_VERSION 1.2", "=ENV cnt 10 * 2", "=ENV LABEL \"abc\"", "=END_WITH_NEWLINE", "=FORMAT", kCalcHeader,
                crow("A", "3", "INT", "", ""), crow("X", "0", "FLOAT", "", "SETENV(\"CNT\", GETENV(\"CNT\") + FLDVAL(\"A\"))"),
                crow("Y", "0", "FLOAT", "", "SETENV(\"TMP\", FLDVAL(\"A\"))")});
    std::string data = "  1\n  2\n";
    DATAPIPE *dpp = open_mem(f, data, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    DATAENV *cnt = dp_envp_from_envname(dpp, "CNT"); // the name is upper-cased
    ASSERT_NE(cnt, nullptr);
    EXPECT_STREQ(cnt->dataenv_text, "10 * 2");
    EXPECT_EQ(env_dbl(dpp, "CNT"), 20);
    DATAENV *label = dp_envp_from_envname(dpp, "LABEL");
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(label->dataenv_val.dpval_type, DPVAL_STR);
    EXPECT_STREQ(label->dataenv_val.dpval_value.dpval_str, "abc");
    EXPECT_EQ(dp_envp_from_envname(dpp, "cnt"), nullptr); // exact names

    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
    EXPECT_EQ(dbl_of(dpp, "X"), 21);
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
    EXPECT_EQ(dbl_of(dpp, "X"), 23);
    EXPECT_EQ(env_dbl(dpp, "TMP"), 2);
    EXPECT_EQ(dp_seek_datapipe(dpp, 0, 0), 0);
    EXPECT_EQ(dp_envp_from_envname(dpp, "TMP"), nullptr); // dropped by the rewind
    EXPECT_EQ(env_dbl(dpp, "CNT"), 23);                   // kept, with its text
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
    EXPECT_EQ(dbl_of(dpp, "X"), 24);

    // The host's way to set what an =ENV line sets.
    EXPECT_EQ(dp_set_envval_expr(dpp, "RATE", " 2 * 3 "), 0);
    EXPECT_EQ(env_dbl(dpp, "RATE"), 6);
    EXPECT_STREQ(dp_envp_from_envname(dpp, "RATE")->dataenv_text, "2 * 3");
    EXPECT_EQ(dp_set_envval_expr(dpp, "RATE", "2 *"), 1);
    EXPECT_EQ(env_dbl(dpp, "RATE"), 6);
    EXPECT_TRUE(msgs.all.empty()) << msgs.last();
    dp_close_datapipe(&dpp);

    // Bad =ENV lines.
    for (const char *line : {"=ENV X 1 2", "=ENV X (1"}) {
        SCOPED_TRACE(line);
        FmtLines b({line, "=FORMAT", kCalcHeader, crow("A", "3", "INT", "", "")});
        dpp = open_mem(b, "", &msgs);
        EXPECT_EQ(dpp, nullptr);
        EXPECT_EQ(msgs.last(), std::string("ERROR: bad =ENV variable value - ") + (line + 7));
    }
}

// =SKIPIF skips up to its label when its value is not 0 (NA counts as
// not 0); "=END" inside a skip fails; a bad expression names the source.
TEST_F(DatapipeCalc, SkipIf)
{
    struct Case {
        const char *skipif;
        bool skipped;
    } cases[] = {{"=SKIPIF L1 0", false}, {"=SKIPIF L1 1", true}, {"=SKIPIF L1 0.5", false}, {"=SKIPIF L1 -2.5", true},
                 {"=SKIPIF L1 NA", true},  {"=SKIPIF l1 DATAPIPE_VERSION >= \"1.2\"", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.skipif);
        FmtLines f({c.skipif, "=ENV SKIPPED 1", "bad line", "=SKIPLABEL L1", "=SKIPLABEL OTHER", "=FORMAT", kCalcHeader,
                    crow("A", "3", "INT", "", "")});
        DATAPIPE *dpp = open_mem(f, "", &msgs);
        ASSERT_EQ(dpp != nullptr, c.skipped) << msgs.last(); // "bad line" fails unless skipped
        if (dpp) {
            EXPECT_EQ(dp_envp_from_envname(dpp, "SKIPPED"), nullptr);
        }
        dp_close_datapipe(&dpp);
    }
    FmtLines e({"=SKIPIF L2 1", "=FORMAT", kCalcHeader, crow("A", "3", "INT", "", ""), "=END"});
    DATAPIPE *dpp = open_mem(e, "", &msgs);
    EXPECT_EQ(dpp, nullptr);
    EXPECT_EQ(msgs.last(), "ERROR: format label \"L2\" not found before =END - FMTMEM");
    FmtLines b({"=SKIPIF L3 (1", "=FORMAT", kCalcHeader, crow("A", "3", "INT", "", "")});
    dpp = open_mem(b, "", &msgs);
    EXPECT_EQ(dpp, nullptr);
    const std::string want = "ERROR: bad SKIPIF expr ((1) in FMTMEM: ";
    EXPECT_EQ(msgs.last().compare(0, want.size(), want), 0) << msgs.last();
}

// The host's USER functions, called with the handle's user pointer.
double user_sum(void *userp, char *exprp, double *args, int nargs)
{
    (void)exprp;
    ++*(int *)userp;
    if (nargs > 0 && args[0] == 0) return DP_NA_DBL;
    double s = 0;
    for (int i = 0; i < nargs; i++) s += args[i];
    return s;
}

TEST_F(DatapipeCalc, UserFunctions)
{
    FmtLines f({"=DATAPIPE_VERSION 1.2", "=END_WITH_NEWLINE", "=FORMAT", kCalcHeader, crow("A", "3", "INT", "", ""),
                crow("U", "0", "FLOAT", "", "USER(FLDVAL(\"A\"), 2, 3)"),
                crow("E", "0", "FLOAT", "", "USEREXIST(0) * 10 + USEREXIST(1)")});
    int calls = 0;
    std::string data = "  5\n  0\n";
    DATAPIPE *dpp = dp_open_datapipe(data.c_str(), DP_DATA_STRING, f.src(), DP_FMT_MEMORY, collect, &calls);
    ASSERT_NE(dpp, nullptr);
    EXPECT_EQ(dp_set_user_expr_fcn(dpp, user_sum), 0);
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    EXPECT_EQ(dbl_of(dpp, "U"), 10);
    EXPECT_EQ(dbl_of(dpp, "E"), 1); // a callback answer of NA means "no such function"
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    EXPECT_EQ(dbl_of(dpp, "U"), DP_NA_DBL);
    EXPECT_EQ(calls, 6);
    dp_close_datapipe(&dpp);
}

// DATAFN gives the data name, but never a database password in it.
TEST_F(DatapipeCalc, DataNameHidesAPassword)
{
    FmtLines f({"=ENV SRC DATAFN", "=FORMAT", kCalcHeader, crow("A", "3", "INT", "", "")});
    DATAPIPE *dpp = dp_open_datapipe("*DB/MYSQL/host/me/secret/deals/loans", DP_DATA_FMT_ONLY, f.src(), DP_FMT_MEMORY,
                                     collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    DATAENV *e = dp_envp_from_envname(dpp, "SRC");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->dataenv_val.dpval_type, DPVAL_STR);
    EXPECT_STREQ(e->dataenv_val.dpval_value.dpval_str, "*DB/MYSQL/host/me/****/deals/loans");
    dp_close_datapipe(&dpp);
}

// The loans fixture: =ENV values, =SKIPIF in both directions, a total
// computed after the field it reads, rates and descriptions looked up in
// a table beside the format (a missing code takes the catch-all "*" record,
// or the default), a QA check on the balance. Values by hand:
//   L001: 1000.00 at AAA 1.25 -> interest 1000 * 1.25 / 100 = 12.5, total 1012.5
//   L002:  200.00 at ZZZ: "*" 9.99 -> 200 * 9.99 / 100 = 19.98, total 219.98
//   L003:  -50.00 at BBB 2.50 -> -1.25, total -51.25; fails QA in QA mode
TEST_F(DatapipeCalc, LoansWithLookups)
{
    std::string dat = calc_fixture("loans.dat"), fmt = calc_fixture("loans.fmt");
    DATAPIPE *dpp = dp_open_datapipe(dat.c_str(), DP_DATA_READ, fmt.c_str(), DP_FMT_FILE, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(env_dbl(dpp, "SCALE"), 100);
    EXPECT_EQ(env_dbl(dpp, "OLDREADER"), 1);                   // "1.2" < "1.1" is false: not skipped
    EXPECT_EQ(dp_envp_from_envname(dpp, "NEWSKIPPED"), nullptr); // "1.2" > "1.1": skipped
    DATAENV *src = dp_envp_from_envname(dpp, "SRC");
    ASSERT_NE(src, nullptr);
    EXPECT_STREQ(src->dataenv_val.dpval_value.dpval_str, dat.c_str());

    struct Row {
        const char *id;
        double bal, rate, intamt, total;
        const char *desc;
    } rows[] = {{"L001", 1000, 1.25, 12.5, 1012.5, "first"},
                {"L002", 200, 9.99, 19.98, 219.98, "NONE"}, // the default text is upper-cased with its column
                {"L003", -50, 2.5, -1.25, -51.25, "second"}};
    for (int pass = 0; pass < 2; pass++) {
        dp_set_qa_mode(dpp, pass);
        ASSERT_EQ(dp_seek_datapipe(dpp, 0, 0), 0);
        for (int r = 0; r < 3; r++) {
            const Row &w = rows[r];
            SCOPED_TRACE(w.id);
            int rc = dp_read_datapipe(dpp);
            if (pass == 1 && r == 2) {
                EXPECT_EQ(rc, DP_READ_ERRDIE);
                EXPECT_EQ(msgs.last(), "ERROR: fld BAL failed QA - NEGATIVE BALANCE");
                continue;
            }
            ASSERT_EQ(rc, DP_READ_OK) << msgs.last();
            EXPECT_EQ(str_of(dpp, 0), w.id);
            EXPECT_DOUBLE_EQ(dbl_of(dpp, "BAL"), w.bal);
            EXPECT_DOUBLE_EQ(dbl_of(dpp, "RATE"), w.rate);
            EXPECT_DOUBLE_EQ(dbl_of(dpp, "INTAMT"), w.intamt);
            EXPECT_DOUBLE_EQ(dbl_of(dpp, "TOTAL"), w.total);
            EXPECT_EQ(str_of(dpp, dp_fldname_to_fldno(dpp, "DESC")), w.desc);
            EXPECT_DOUBLE_EQ(dbl_of(dpp, "BALX"), w.bal + 1);
            // Line records are numbered by byte position + 1 (lines of 16 bytes).
            EXPECT_EQ(dbl_of(dpp, "SEQ"), 16 * r + 1);
            EXPECT_EQ(dbl_of(dpp, "NF"), 10);
        }
    }
    // One table, opened once, read into memory once.
    ASSERT_NE(dpp->datapipe_lookups, nullptr);
    EXPECT_EQ(dpp->datapipe_lookups->dplookup_next, nullptr);
    EXPECT_EQ(dpp->datapipe_lookups->dplookup_dpp->datapipe_fp, nullptr);
    EXPECT_EQ(msgs.all.size(), 1u) << msgs.last();
    dp_close_datapipe(&dpp);
}

// LOOKUP failures, each with a one-record data text "ZZZ" read through a
// format file beside the tables.
TEST_F(DatapipeCalc, LookupFailures)
{
    const std::string dir = fixture("calc");
    struct Case {
        const char *fmt;
        std::string msg;
        bool ok;
        double x;
    } cases[] = {
        {"miss.fmt", "ERROR: can't find \"ZZZ\" in table \"" + dir + "/CODES.TBL\" field \"RATE\"", false, 0},
        {"nofield.fmt", "ERROR: table \"" + dir + "/CODES.TBL\" does not have field \"PRICE\"", false, 0},
        {"empty.fmt", "ERROR: failed to read file \"" + dir + "/EMPTY.TBL\"", false, 0}, // the default does not save it
        {"numdflt.fmt", "ERROR: can't find \"ZZZ\" in table \"" + dir + "/CODES.TBL\" field \"RATE\"", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fmt);
        msgs.all.clear();
        std::string fmt = calc_fixture(c.fmt), data = "ZZZ\n";
        DATAPIPE *dpp = dp_open_datapipe(data.c_str(), DP_DATA_STRING, fmt.c_str(), DP_FMT_FILE, collect, &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_ERRDIE);
        EXPECT_EQ(msgs.last(), c.msg);
        dp_close_datapipe(&dpp);
    }

    // A key field that holds no text: the table's callback hears of the
    // mismatch and the search runs with an NA key, which finds nothing.
    msgs.all.clear();
    std::string fmt = calc_fixture("nokey.fmt"), data = "AAA\n";
    DATAPIPE *dpp = dp_open_datapipe(data.c_str(), DP_DATA_STRING, fmt.c_str(), DP_FMT_FILE, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_ERRDIE);
    EXPECT_TRUE(msgs.has("ERROR: DP_SET_DATAVAL: data type mismatch"));
    EXPECT_EQ(msgs.last(), "ERROR: can't find \"AAA\" in table \"" + dir + "/CODES.TBL\" field \"DESC\"");
    dp_close_datapipe(&dpp);
}

// Names from formula text reach only record files opened for reading: a
// name that would open a database connection is refused (its password is
// masked in the message), and a table that looks itself up while it is
// opened ends in an error instead of opening itself without end.
TEST_F(DatapipeCalc, LookupNamesStayFiles)
{
    FmtLines f({"=ENV X LOOKUP(\"*DB/MYSQL/host/me/secret/deals/t\", \"K\", \"V\", \"A\")", "=FORMAT", kCalcHeader,
                crow("A", "3", "INT", "", "")});
    DATAPIPE *dpp = open_mem(f, "", &msgs);
    EXPECT_EQ(dpp, nullptr);
    EXPECT_EQ(msgs.last(), "ERROR: can't open datapipe file \"*DB/MYSQL/host/me/****/deals/t\"");
    for (auto &m : msgs.all) EXPECT_EQ(m.find("secret"), std::string::npos) << m;

    msgs.all.clear();
    std::string self = calc_fixture("self.tbl");
    dpp = open_hdr(self, &msgs);
    EXPECT_EQ(dpp, nullptr);
    EXPECT_EQ(msgs.last(), "ERROR: can't open datapipe file \"" + self + "\"");

    // FILEEXIST tests access only, through the file access.
    FmtLines e({"=ENV HAVE FILEEXIST(\"" + self + "\") * 10 + FILEEXIST(\"" + self + ".none\")", "=FORMAT", kCalcHeader,
                crow("A", "3", "INT", "", "")});
    dpp = open_mem(e, "", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(env_dbl(dpp, "HAVE"), 10);
    dp_close_datapipe(&dpp);
}

} // namespace
