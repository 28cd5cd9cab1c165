// The script language: values, the parser's error collection, the grammar
// and the executor, on script texts parsed for a deal with the #vars #X,
// #T[3], #Y and #A[4], and host scripts with handlers written in C.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmothread.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_prepay.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/records/cmotolerance.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/formula_deal.h"
#include "support/tempdir.h"
#include "sys/porttext_path.h"

namespace {

// The deal of FormulaDeal (#X, #T[3]) with #Y and #A[4] declared too.
struct ScriptDeal : testsupport::FormulaDeal {
    explicit ScriptDeal(int level = 0) : FormulaDeal("", level)
    {
        set_record("#Y, #A[4]");
        EXPECT_EQ(trapped([&] { cm_pars_define_varnames(cmop); }), 0) << msg();
    }
    ~ScriptDeal()
    {
        cm_free_script_handle(cmop, &shp);
        free_script();
    }
    int var(const char *name) const
    {
        for (int i = 0; i < 40; i++)
            if (const char *n = cm_show_varname(cmop, i); n && strcmp(n, name) == 0) return i;
        return -1;
    }
    double value(int varno) const { return cm_symvar_entry(cmop, varno)->symvar_value; }

    void free_script()
    {
        void *p = sp;
        if (p) qelm_free_struct(nullptr, QELMMS_SCRIPT, &p);
        sp = nullptr;
    }
    // A fresh SCRIPT of the kind holding the text.
    SCRIPT *script(const std::string &text, int type = 0, int loose = 0)
    {
        free_script();
        text_ = text;
        const char *err = nullptr;
        sp = (SCRIPT *)qelm_make_struct(nullptr, QELMMS_SCRIPT, nullptr, &err);
        sp->script_buff = text_.data();
        sp->script_type = type;
        sp->script_syntax_check = loose;
        return sp;
    }
    // Parses the SCRIPT; the messages of a failed parse.
    std::vector<std::string> parse()
    {
        cm_free_script_handle(cmop, &shp);
        EXPECT_EQ(trapped([&] { shp = cm_pars_script(cmop, sp, nullptr); }), 0) << msg();
        std::vector<std::string> out;
        for (char **tp = sp->script_errmsgs; tp && *tp; ++tp) out.push_back(*tp);
        return out;
    }
    std::vector<std::string> parse(const std::string &text, int type = 2, int loose = 0)
    {
        script(text, type, loose);
        return parse();
    }
    // Runs the parsed script; the jump code (0: none).
    int run() { return trapped([&] { cm_exec_script(cmop, shp); }); }
    double retval() const
    {
        const DATAVAL &v = shp->sh_retval;
        return v.dv_type == DV_INT ? v.dv_val.dv_int : v.dv_type == DV_DOUBLE ? v.dv_val.dv_dbl : -12345.0;
    }

    SCRIPT *sp = nullptr;
    SCRIPT_HANDLE *shp = nullptr;
    std::string text_;
};

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &m : v) s += m + " | ";
    return s;
}

bool has(const std::vector<std::string> &v, const std::string &text)
{
    for (const std::string &m : v)
        if (m.find(text) != std::string::npos) return true;
    return false;
}

// ---- Values ----

TEST(ScriptValues, SetGetCopyAndClean)
{
    ScriptDeal d;
    CMO *cmop = d.cmop;
    DATAVAL i{};
    i.dv_type = DV_INT;
    for (auto [in, out] : {std::pair{2.9, 2}, {-2.9, -2}, {7.0, 7}}) {
        cm_set_dataval(cmop, &i, nullptr, in);
        EXPECT_EQ(i.dv_val.dv_int, out) << in;
    }
    DATAVAL none{};
    EXPECT_EQ(cm_get_dataval(cmop, &none, nullptr), 0.0);

    // A number that is no string code gives the empty text.
    DATAVAL s{};
    s.dv_type = DV_STRING;
    cm_set_dataval(cmop, &s, nullptr, 1.5);
    ASSERT_NE(s.dv_val.dv_str, nullptr);
    EXPECT_STREQ(s.dv_val.dv_str, "");
    // A thread string code gives its text, as an owned copy.
    const double code = cm_thread_str2val(cmop, "ABC");
    EXPECT_GE(code, 4.496e-23);
    EXPECT_LE(code, 4.49699999e-23);
    cm_set_dataval(cmop, &s, nullptr, code);
    EXPECT_STREQ(s.dv_val.dv_str, "ABC");
    EXPECT_EQ(s.dv_owned, 1);
    EXPECT_EQ(cm_get_dataval(cmop, &s, nullptr), code);

    DATAVAL c{};
    EXPECT_EQ(cm_copy_dataval(cmop, nullptr, &s), 1);
    EXPECT_EQ(cm_copy_dataval(cmop, &c, &s), 0);
    cm_clean_dataval(cmop, &s);
    EXPECT_EQ(s.dv_val.dv_str, nullptr);
    EXPECT_STREQ(c.dv_val.dv_str, "ABC");
    EXPECT_EQ(cm_copy_dataval(cmop, &c, nullptr), 0);
    EXPECT_EQ(c.dv_owned, 0);

    DATAVAL p{};
    p.dv_type = DV_PTR;
    EXPECT_NE(d.trapped([&] { cm_get_dataval(cmop, &p, nullptr); }), 0);
    EXPECT_EQ(d.msg(), "unknown dataval type");
    p.dv_type = 9;
    EXPECT_NE(d.trapped([&] { cm_set_dataval(cmop, &p, nullptr, 1.0); }), 0);
    EXPECT_EQ(d.msg(), "CM_SET_DATAVAL: bad dataval type");
}

TEST(ScriptValues, TypeWordsAreCaseSensitive)
{
    const char *const *l = cm_dataval_type_list;
    EXPECT_STREQ(l[0], "NONE");
    EXPECT_STREQ(l[1], "ptr");
    EXPECT_STREQ(l[2], "STRING");
    EXPECT_STREQ(l[3], "INT");
    EXPECT_STREQ(l[4], "DOUBLE");
    EXPECT_STREQ(l[5], "pip");
    EXPECT_EQ(l[6], nullptr);
}

// ---- Parser errors ----

TEST(ScriptParse, ErrorsAreCollectedWithLineAndNearText)
{
    const std::string head = "SCRIPT_TYPE = ASSET_QUERY\n";
    struct Row {
        std::string text;
        int loose;
        std::vector<std::string> want; // each a full message, in order
    } rows[] = {
        // Line 3; 15 characters after the cursor: the first 10 and "...".
        {head + "{\nFOO 12345678901\n}\n", 0, {"(line 3) unknown statement near \"FOO 123456...\""}},
        // Exactly 10 characters: all of them, no dots.
        {head + "{\nFOO 123456\n}\n", 0, {"(line 3) unknown statement near \"FOO 123456\""}},
        {head + "{\nVAR DOUBLE a;\n", 0, {"(line 4) incomplete script: end-of-script reached"}},
        {"SCRIPT_RETURN_VALUES = {\"A\" \"B\"}\nSCRIPT_RETURN_VALUES = {\"C\"}\n" + head + "{\n}\n", 0,
         {"(line 2) SCRIPT_RETURN_VALUES statement appears more than once in script near \"{\"C\"}\"",
          "(line 4) bad script header near \"{\""}},
        {"SCRIPT_TYPE = PAYRULE\n{\n}\n", 0, {"(line 1) Unknown script type near \"PAYRULE\"", "(line 2) bad script header near \"{\""}},
        {head + "SCRIPT_FOO = 1\n{\n}\n", 0,
         {"(line 2) unknown string in script header near \"SCRIPT_FOO...\"", "(line 3) bad script header near \"{\""}},
        {head + "{\nVAR DOUBLE a;\nIF a > 1 a = 2;\n}\n", 0, {"(line 4) IF-condition must start with '(' near \"A > 1 A = ...\""}},
        {head + "{\nVAR DOUBLE a;\nWHILE a > 1 a = 2;\n}\n", 1,
         {"(line 4) WHILE-condition must start with '(' near \"A > 1 A = ...\""}},
        {head + "{\nBREAK\n}\n", 0, {"(line 3) BREAK can only be used within FOR/WHILE loop"}},
        {head + "{\nVAR DOUBLE a;\nVAR INT a;\n}\n", 0, {"(line 4) multiple declaration of local variable not allowed near \";\""}},
        {head + "{\nVAR DOUBLE a;\na = 1;\nVAR INT b;\n}\n", 0,
         {"(line 5) variable must be defined before any executable statement near \"INT B;\""}},
        {head + "SCRIPT_RETURN_TYPE = DOUBLE\n{\nIF (1) RETURN 1;\nELSE RETURN 2;\n}\n", 0, {}},
        {head + "SCRIPT_RETURN_TYPE = DOUBLE\n{\nIF (1) RETURN 1;\n}\n", 0,
         {"(line 5) all paths of script must contain return statement"}},
        {head + "{\nELSE\n}\n", 0, {"(line 3) ELSE statement not attached to an IF statement"}},
        {head + "{\n}\n}\n", 0, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        ScriptDeal d;
        const std::vector<std::string> got = d.parse(r.text, 2, r.loose);
        EXPECT_EQ(got, r.want) << joined(got);
        EXPECT_EQ(d.shp == nullptr, !r.want.empty());
    }
}

TEST(ScriptParse, HostScriptChecks)
{
    ScriptDeal d;
    d.script("SCRIPT_TYPE = PREPAYMENT\n{\n}\n", 2);
    EXPECT_TRUE(has(d.parse(), "script type mismatch"));
    d.script("SCRIPT_TYPE = ASSET_QUERY\n{\n}\n", 2);
    char *names[] = {(char *)"H"};
    d.sp->script_symlist = names;
    EXPECT_TRUE(has(d.parse(), "script_symlist is non-NULL, but script_nsymlist == 0"));
    d.sp->script_nsymlist = 1;
    EXPECT_TRUE(has(d.parse(), "script_symlist is non-NULL, but external symbol handler is not provided"));
    d.sp->script_symlist = nullptr;
    EXPECT_TRUE(has(d.parse(), "script_symlist is NULL, but script_nsymlist > 0"));
    d.script("{\n}\n", 0);
    EXPECT_TRUE(has(d.parse(), "SCRIPT_TYPE not specified"));
    // The SCRIPT's name replaces the header's.
    d.script("SCRIPT_NAME = \"Inner\"\nSCRIPT_TYPE = ASSET_QUERY\n{\n}\n", 0);
    ASSERT_TRUE(d.parse().empty());
    EXPECT_STREQ(d.shp->sh_name, "INNER");
    snprintf(d.sp->script_name, sizeof d.sp->script_name, "%s", "Outer");
    ASSERT_TRUE(d.parse().empty());
    EXPECT_STREQ(d.shp->sh_name, "Outer");
}

// The reader is given back: after a failed parse of a text, the deal
// reader's record and cursor are where they were.
TEST(ScriptParse, ReaderIsGivenBack)
{
    ScriptDeal d;
    d.set_record("KEEP THIS RECORD");
    d.cmop->cmo_pars_status.cmo_pars_cursorp += 5;
    d.parse("SCRIPT_TYPE = ASSET_QUERY\n{\nFOO\n");
    EXPECT_EQ(d.rest(), "THIS RECORD");
    EXPECT_EQ(d.cmop->cmo_errdie_trap_fcn, nullptr);
}

TEST(ScriptParse, SeriesLimits)
{
    const std::string head = "SCRIPT_TYPE = PREPAYMENT\n{\nVAR DOUBLE a;\n";
    struct Row {
        std::string body;
        std::string msg;
        int n;
    } rows[] = {
        {"a = SERIES 5 FOR 3 7 XEND\n", "", 4},
        {"a = SERIES 1 FOR 479;\n", "", 479},
        {"a = SERIES 1 FOR 478 2 3;\n", "Script:  SERIES followed by too many timeseries vals", 0},
        {"a = SERIES 1 FOR 1000000000000;\n", "Script:  SERIES followed by too many timeseries vals", 0},
        {"a = SERIES 1 FOR 0;\n", "Script:  SERIES followed by no timeseries vals", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body);
        ScriptDeal d;
        const auto got = d.parse(head + r.body + "}\n", 1, 1);
        if (r.msg.empty()) {
            ASSERT_TRUE(got.empty()) << joined(got);
            const SCRIPT_NODE *np = d.shp->sh_tree->sn_child;
            ASSERT_NE(np, nullptr);
            EXPECT_EQ(np->sn_series_n, r.n);
            if (r.n == 4) {
                EXPECT_EQ(np->sn_series[1], 5.0);
                EXPECT_EQ(np->sn_series[3], 5.0);
                EXPECT_EQ(np->sn_series[4], 7.0);
            }
        } else {
            EXPECT_TRUE(has(got, r.msg)) << joined(got);
        }
    }
}

// The rate indices a script's expressions read are flagged on the script,
// those of its functions too; an index it does not read stays unflagged,
// and the deal's zone check is switched back off.
TEST(ScriptParse, IndexDependenciesAreFlagged)
{
    ScriptDeal d;
    const int one = cm_index_resolve_name(d.cmop, "LIBOR_1MO", 0);
    const int three = cm_index_resolve_name(d.cmop, "LIBOR_3MO", 0);
    const int six = cm_index_resolve_name(d.cmop, "LIBOR_6MO", 0);
    ASSERT_GE(one, 0);
    ASSERT_GE(three, 0);
    ASSERT_GE(six, 0);
    const auto got = d.parse("SCRIPT_RETURN_TYPE = DOUBLE\n{\nFUNCTION DOUBLE F(DOUBLE a) {\n"
                             "RETURN a + INDEX(LIBOR_1MO);\n}\nRETURN F(1) * INDEX(LIBOR_3MO);\n}\n");
    ASSERT_TRUE(got.empty()) << joined(got);
    ASSERT_NE(d.shp->sh_index_deps, nullptr);
    EXPECT_EQ(d.shp->sh_index_deps[one], 1);
    EXPECT_EQ(d.shp->sh_index_deps[three], 1);
    EXPECT_EQ(d.shp->sh_index_deps[six], 0);
    EXPECT_EQ(d.shp->sh_functions->sh_index_deps, nullptr);
    EXPECT_EQ(d.cmop->cmo_checking_zone_index_dependency, 0);
    // A script that reads no index has no flags.
    ASSERT_TRUE(d.parse("SCRIPT_RETURN_TYPE = DOUBLE\n{\nRETURN 2;\n}\n").empty());
    EXPECT_EQ(d.shp->sh_index_deps, nullptr);
}

TEST(ScriptParse, NestingIsBounded)
{
    std::string text = "SCRIPT_TYPE = ASSET_QUERY\n{\n";
    for (int i = 0; i < 400; i++) text += "{\n";
    for (int i = 0; i < 400; i++) text += "}\n";
    text += "}\n";
    ScriptDeal d;
    EXPECT_TRUE(has(d.parse(text), "script statements nested too deeply"));
}

// ---- Executor ----

TEST(ScriptRun, ReturnsSwitchesAndLoops)
{
    struct Row {
        std::string rtype;
        std::string body;
        double want;
    } rows[] = {
        {"DOUBLE", "SWITCH (3.0000000000001) {\nCASE 3:\nRETURN 1;\nCASE ELSE:\nRETURN 2;\n}\n", 1},
        {"DOUBLE", "SWITCH (3.01) {\nCASE 3:\nRETURN 1;\nCASE ELSE:\nRETURN 2;\n}\n", 2},
        // Labels 1 and 2 share the body of 2.
        {"DOUBLE", "SWITCH (1) {\nCASE 1: CASE 2:\nRETURN 12;\nCASE ELSE:\nRETURN 0;\n}\n", 12},
        {"INT", "RETURN 2.9999999999999;\n", 3},
        {"INT", "RETURN 2.5;\n", 2},
        {"INT", "RETURN -2.5;\n", -2},
        {"INT", "RETURN -2.9999999999999;\n", -3},
        {"DOUBLE", "VAR DOUBLE s, i;\nFOR (i = 1; i <= 4; i = i + 1) s = s + i;\nRETURN s;\n", 10},
        // BREAK inside a SWITCH inside a WHILE ends the WHILE.
        {"DOUBLE",
         "VAR DOUBLE n;\nWHILE (n < 100) {\nn = n + 1;\nSWITCH (n) {\nCASE 3:\nBREAK\nCASE ELSE:\n;\n}\n}\nRETURN n;\n", 3},
        {"DOUBLE", "VAR DOUBLE a, b = 2;\nIF (a) RETURN 1;\nELSE IF (b > 1) RETURN b * 10;\nELSE RETURN 3;\n", 20},
        // A true condition is one of magnitude 1e-8 or more.
        {"DOUBLE", "IF (0.00000001) RETURN 1;\nELSE RETURN 0;\n", 1},
        {"DOUBLE", "IF (0.000000009) RETURN 1;\nELSE RETURN 0;\n", 0},
        {"DOUBLE", "FUNCTION DOUBLE TWICE(DOUBLE x) {\nRETURN x * 2;\n}\nRETURN TWICE(4) + 1;\n", 9},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body);
        ScriptDeal d;
        const auto got = d.parse("SCRIPT_TYPE = ASSET_QUERY\nSCRIPT_RETURN_TYPE = " + r.rtype + "\n{\n" + r.body + "}\n");
        ASSERT_TRUE(got.empty()) << joined(got);
        ASSERT_EQ(d.run(), 0) << d.msg();
        EXPECT_EQ(d.retval(), r.want);
    }
}

// A loop runs at most 100,000 times in one execution, as a GOTO of the
// payment rules jumps at most 100,000 times: exactly that many is fine,
// one more stops the run with the loop's kind and line. All loops of one
// execution together run at most 10,000,000 times.
TEST(ScriptRun, LoopsAreBounded)
{
    struct Row {
        std::string body;
        double want; // -1: stopped
        std::string msg;
    } rows[] = {
        {"VAR DOUBLE n;\nWHILE (n < 100000) n = n + 1;\nRETURN n;\n", 100000, ""},
        {"VAR DOUBLE n;\nWHILE (n < 100001) n = n + 1;\nRETURN n;\n", -1,
         "WHILE loop at line 5 repeated more than 100000 times in one run"},
        {"VAR DOUBLE n;\nWHILE (1) n = n + 1;\nRETURN n;\n", -1,
         "WHILE loop at line 5 repeated more than 100000 times in one run"},
        {"VAR DOUBLE s, i;\nFOR (i = 0; i >= 0; i = i + 1) s = s + 1;\nRETURN s;\n", -1,
         "FOR loop at line 5 repeated more than 100000 times in one run"},
        // Loops inside loops: 360 x 360 passes (129,960 repetitions in
        // all); 101 x 100,000 is each loop within its own bound, but more
        // than 10,000,000 repetitions in one execution.
        {"VAR DOUBLE s, i, j;\nFOR (i = 0; i < 360; i = i + 1) {\nFOR (j = 0; j < 360; j = j + 1) s = s + 1;\n}\n"
         "RETURN s;\n",
         129600, ""},
        {"VAR DOUBLE i, j;\nWHILE (i < 101) {\ni = i + 1;\nj = 0;\nWHILE (j < 100000) j = j + 1;\n}\nRETURN i;\n",
         -1, "loops repeated more than 10000000 times in one execution (WHILE loop at line 8)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body);
        ScriptDeal d;
        const auto got = d.parse("SCRIPT_TYPE = ASSET_QUERY\nSCRIPT_RETURN_TYPE = DOUBLE\n{\n" + r.body + "}\n");
        ASSERT_TRUE(got.empty()) << joined(got);
        if (r.want >= 0) {
            ASSERT_EQ(d.run(), 0) << d.msg();
            EXPECT_EQ(d.retval(), r.want);
        } else {
            EXPECT_NE(d.run(), 0);
            EXPECT_NE(d.msg().find(r.msg), std::string::npos) << d.msg();
        }
    }
}

TEST(ScriptRun, LoosePrepaymentSyntax)
{
    ScriptDeal d;
    const auto got = d.parse("SCRIPT_TYPE = ASSET_QUERY\nSCRIPT_RETURN_TYPE = DOUBLE\n{\nVAR DOUBLE a;\na = 4\n"
                             "IF a > 3\n a = a + 1\nSWITCH a\n{\nCASE 5\n RETURN 50\nCASE ELSE\n RETURN 0\n}\n}\n",
                             2, 1);
    ASSERT_TRUE(got.empty()) << joined(got);
    ASSERT_EQ(d.run(), 0) << d.msg();
    EXPECT_EQ(d.retval(), 50);
}

TEST(ScriptRun, DealVariablesAndStatics)
{
    ScriptDeal d;
    const int x = d.var("#X"), a = d.var("#A");
    ASSERT_GE(x, 0);
    ASSERT_GE(a, 0);
    const auto got = d.parse("SCRIPT_TYPE = PREPAYMENT\n{\nVAR STATIC DOUBLE n = 0;\nVAR STATIC INT z;\n"
                             "n = n + 1;\nz = z + 1;\n#X = n * 10;\n#A[2] = 7;\n#A[5] = 1;\n#A[-2] = 1;\n}\n",
                             1);
    ASSERT_TRUE(got.empty()) << joined(got);
    ASSERT_EQ(d.run(), 0) << d.msg();
    ASSERT_EQ(d.run(), 0) << d.msg();
    // The STATIC with an initial value kept its count; #A has cells 1 to 4.
    EXPECT_EQ(d.value(x), 20.0);
    EXPECT_EQ(d.value(a + 2), 7.0);
    for (int i : {0, 1, 3, 4}) EXPECT_EQ(d.value(a + i), 0.0) << i;
    // A STATIC without an initial value is reset at every run.
    const SCRIPT_VAR *zp = (const SCRIPT_VAR *)d.shp->sh_vars->strv_v[1];
    EXPECT_EQ(zp->sv_val.dv_val.dv_int, 1);
}

TEST(ScriptRun, RunTimeErrors)
{
    struct Row {
        std::string head;
        std::string body;
        std::string msg;
    } rows[] = {
        {"SCRIPT_RETURN_TYPE = INT\n", "RETURN \"A\";\n", "return value type \"STRING\" not matching required return type \"INT\""},
        {"SCRIPT_RETURN_TYPE = STRING\nSCRIPT_RETURN_VALUES = {\"YES\", \"NO\"}\n", "RETURN \"MAYBE\";\n",
         "return value \"MAYBE\" is not in list specified by script header"},
        {"", "FUNCTION DOUBLE F(DOUBLE x) {\nRETURN x;\n}\nF(1, 2);\n", "function # args not match"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body);
        ScriptDeal d;
        const auto got = d.parse("SCRIPT_TYPE = ASSET_QUERY\n" + r.head + "{\n" + r.body + "}\n");
        ASSERT_TRUE(got.empty()) << joined(got);
        EXPECT_NE(d.run(), 0);
        EXPECT_NE(d.msg().find(r.msg), std::string::npos) << d.msg();
    }
    ScriptDeal d;
    EXPECT_EQ(cm_exec_script(d.cmop, nullptr), 1);
    EXPECT_STREQ(d.cmop->cmo_cmoerrp->cmoerr_msgbuf, "CM_EVAL_SCRIPT: Null script handle");
}

TEST(ScriptRun, ReturnNullAndStrings)
{
    ScriptDeal d;
    ASSERT_TRUE(d.parse("SCRIPT_TYPE = ASSET_QUERY\n{\nRETURN NULL;\n}\n").empty());
    ASSERT_EQ(d.run(), 0) << d.msg();
    EXPECT_EQ(d.shp->sh_retval.dv_type, DV_STRING);
    EXPECT_EQ(d.shp->sh_retval.dv_val.dv_str, nullptr);
    ASSERT_TRUE(d.parse("SCRIPT_TYPE = ASSET_QUERY\n{\nVAR STATIC STRING s = \"KEPT\";\nRETURN s;\n}\n").empty());
    ASSERT_EQ(d.run(), 0) << d.msg();
    ASSERT_EQ(d.shp->sh_retval.dv_type, DV_STRING);
    EXPECT_STREQ(d.shp->sh_retval.dv_val.dv_str, "KEPT");
}

// ---- Host scripts ----

struct HostCalls {
    int symbol_calls = 0;
    int function_calls = 0;
    int trap_depth_seen = -1;
};
HostCalls g_host;
CMO *g_host_cmop = nullptr;

extern "C" int host_sym(QELM *, SCRIPT_HANDLE *shp, int k, int)
{
    g_host.symbol_calls++;
    g_host.trap_depth_seen = g_host_cmop->cmo_cmoerrp->cmoerr_trap_depth;
    if (k == 1) return -999;
    DATAVAL v{};
    v.dv_type = DV_DOUBLE;
    v.dv_val.dv_dbl = 40.0;
    return qelm_script_set_retval(shp, &v);
}

extern "C" int host_fcn(QELM *, SCRIPT_HANDLE *shp, int, DATAVAL *args, int nargs)
{
    g_host.function_calls++;
    DATAVAL v{};
    v.dv_type = DV_DOUBLE;
    double sum = 0;
    for (int i = 0; i < nargs; i++) sum += args[i].dv_type == DV_DOUBLE ? args[i].dv_val.dv_dbl : 1000.0;
    v.dv_val.dv_dbl = sum;
    return qelm_script_set_retval(shp, &v);
}

TEST(ScriptHost, HandlersAnswerAtTrapDepthZero)
{
    ScriptDeal d;
    g_host = HostCalls{};
    g_host_cmop = d.cmop;
    char *syms[] = {(char *)"HOSTVAL", (char *)"NOTHANDLED"};
    char *fcns[] = {(char *)"HOSTSUM"};
    d.script("SCRIPT_TYPE = ASSET_QUERY\nSCRIPT_RETURN_TYPE = DOUBLE\n{\nRETURN HOSTVAL + HOSTSUM(1, 2, \"T\");\n}\n");
    d.sp->script_symlist = syms;
    d.sp->script_nsymlist = 2;
    d.sp->script_sym_fcn = host_sym;
    d.sp->script_funclist = fcns;
    d.sp->script_nfunclist = 1;
    d.sp->script_func_fcn = host_fcn;
    ASSERT_TRUE(d.parse().empty());
    ASSERT_EQ(d.run(), 0) << d.msg();
    EXPECT_EQ(d.retval(), 40.0 + 1 + 2 + 1000);
    EXPECT_EQ(g_host.trap_depth_seen, 0);
    EXPECT_EQ(g_host.function_calls, 1);

    d.script("SCRIPT_TYPE = ASSET_QUERY\n{\nRETURN NOTHANDLED;\n}\n");
    d.sp->script_symlist = syms;
    d.sp->script_nsymlist = 2;
    d.sp->script_sym_fcn = host_sym;
    ASSERT_TRUE(d.parse().empty());
    EXPECT_NE(d.run(), 0);
    EXPECT_NE(d.msg().find("User function not handled"), std::string::npos) << d.msg();
}

// ---- PrepayScript ----

// One loan's calculator block with loss and severity vectors of 9 periods.
struct Loan {
    MB mb{};
    MB_WORK w{};
    POOL_INFO pool{};
    double defaults[10] = {};
    double severity[10] = {};
    Loan()
    {
        mb.mb_workp = &w;
        mb.mb_loss_vdefaults = defaults;
        mb.mb_loss_n_defaults = 9;
        mb.mb_loss_vseverity = severity;
        mb.mb_loss_n_severity = 9;
        w.w_n_defaults = 9;
        w.w_n_severity = 9;
        snprintf(pool.pi_pnum, sizeof pool.pi_pnum, "%s", "L1");
    }
};

struct PrepayDeal : ScriptDeal {
    PrepayDeal()
    {
        cmop->cmo_max_remterm = 360;
        cmop->cmo_max_cf_vectsize = 500;
        cmop->cmo_override_max_cf_vectsize = -9988;
    }
    // Parses the LOOSE PrepayScript body; the handle.
    void prepay(const std::string &body)
    {
        const auto got = parse("{\n" + body + "}\n", SCRIPT_KIND_PREPAYMENT, 1);
        ASSERT_TRUE(got.empty()) << joined(got);
    }
    int eval(Loan &l, int period)
    {
        l.w.w_per = (int16_t)period;
        return trapped([&] { cm_eval_prepayscript(cmop, shp, &l.pool, &l.mb); });
    }
};

// CPR is scaled by the loan's own speed unless DO_SCALE turns it off:
// 50 percent of CPR 20 is CPR 10, w_smm = 1 - 0.9^(1/12); unscaled CPR 50
// is 1 - 0.5^(1/12) (both by python3).
TEST(PrepayScript, ScaledSpeedConversion)
{
    PrepayDeal d;
    Loan l;
    l.w.w_prep_type = 2;
    l.w.w_prep_speed = 20;
    l.w.w_prep_age = 10;
    d.prepay("CPR = 50\n");
    ASSERT_EQ(d.eval(l, 1), 0) << d.msg();
    EXPECT_NEAR(l.w.w_smm, 0.008741610954696721, 1e-15);
    EXPECT_EQ(l.w.w_prep_speed, 20.0);
    EXPECT_EQ(l.w.w_prep_type, 2);
    d.prepay("DO_SCALE = 0\nCPR = 50\n");
    ASSERT_EQ(d.eval(l, 1), 0) << d.msg();
    EXPECT_NEAR(l.w.w_smm, 0.05612568731830647, 1e-15);
    // A script that sets nothing leaves the period at no prepayment.
    d.prepay(";\n");
    ASSERT_EQ(d.eval(l, 1), 0) << d.msg();
    EXPECT_EQ(l.w.w_smm, 0.0);
}

TEST(PrepayScript, LossSettersAndRecoveryLag)
{
    PrepayDeal d;
    Loan l;
    d.prepay("SEVERITY = 40\n");
    EXPECT_NE(d.eval(l, 1), 0);
    EXPECT_EQ(d.msg().rfind("PrepayScript attempt to set a SEVERITY rate in period 1, but MDR/CDR/SDA loss rate not set", 0),
              0u)
        << d.msg();
    // A loss rate resets the severity set before it.
    d.prepay("MDR = 1\nSEVERITY = 40\nCDR = 2\n");
    ASSERT_EQ(d.eval(l, 1), 0) << d.msg();
    EXPECT_EQ(l.w.w_def_type, 12);
    EXPECT_EQ(l.defaults[1], 2.0);
    EXPECT_EQ(l.w.w_severity, 0.0);
    EXPECT_EQ(l.severity[1], 0.0);
    EXPECT_EQ(l.w.w_adv_mode, 1);
    d.prepay("MDR = 1\nSEVERITY = 40\nSERV_ADV_PRINC% = 150\nSERV_ADV_INT% = -5\n");
    ASSERT_EQ(d.eval(l, 2), 0) << d.msg();
    EXPECT_EQ(l.severity[2], 40.0);
    EXPECT_EQ(l.w.w_adv_p_frac, 1.0);
    EXPECT_EQ(l.w.w_adv_i_frac, 0.0);

    // RECOV_LAG 6 in period 1 and again in period 2; 7 in period 2 stops.
    Loan m;
    d.prepay("MDR = 1\nRECOV_LAG = 6\n");
    ASSERT_EQ(d.eval(m, 1), 0) << d.msg();
    EXPECT_EQ(m.w.w_recov_lag, 6);
    EXPECT_EQ(d.cmop->cmo_prepayscript_recov_lag, 1);
    ASSERT_EQ(d.eval(m, 2), 0) << d.msg();
    d.prepay("MDR = 1\nRECOV_LAG = 7\n");
    EXPECT_NE(d.eval(m, 2), 0);
    EXPECT_EQ(d.msg().rfind("Error in PrepayScript: can't change RECOV_LAG from period to period for loan/pool L1", 0), 0u)
        << d.msg();
    // A lag past the vectors: above 120 without the host's length.
    Loan n;
    d.prepay("MDR = 1\nRECOV_LAG = 150\n");
    EXPECT_NE(d.eval(n, 1), 0);
    EXPECT_NE(d.msg().find("Error in PrepayScript: RECOV_LAG (150) exceeds max anticipated value (120)"), std::string::npos)
        << d.msg();
    d.prepay("DEBUG = 999\n");
    EXPECT_NE(d.eval(n, 3), 0);
    EXPECT_EQ(d.msg().rfind("User-activated error in PrepayScript\nL1 under \nCurmonth=3 ", 0), 0u) << d.msg();
}

// PPC converts through the pool's group curve, else through the standard
// ramp of 30 months from 0.2 to 6.0 by age. By python3: age 10 + period 1
// on the ramp is CPR 2.2, 1 - 0.978^(1/12) = 0.0018520835183041262; scaled
// by the loan's own 20 it is CPR 0.44 · 1.5 = 0.66 for PPC 150,
// 1 - 0.9934^(1/12) = 0.0005516707994166481. The group curve of 10
// periods from 1 to 10 (step derived as 1) by period is CPR 3 in period 3:
// 1 - 0.97^(1/12) = 0.002535048613836688.
TEST(PrepayScript, PpcCurves)
{
    PrepayDeal d;
    GROUP *group = new GROUP{};
    GROUP *groups[1] = {group};
    d.cmop->cmo_vgroupp = groups;
    d.cmop->cmo_max_groupno = 0;
    Loan l;
    l.w.w_prep_type = 2;
    l.w.w_prep_speed = 20;
    l.w.w_prep_age = 10;
    d.prepay("DO_SCALE = 0\nPPC = 100\n");
    ASSERT_EQ(d.eval(l, 1), 0) << d.msg();
    EXPECT_NEAR(l.w.w_smm, 0.0018520835183041262, 1e-15);
    d.prepay("PPC = 150\n");
    ASSERT_EQ(d.eval(l, 1), 0) << d.msg();
    EXPECT_NEAR(l.w.w_smm, 0.0005516707994166481, 1e-15);
    EXPECT_EQ(l.w.w_prep_type, 2);
    EXPECT_EQ(l.w.w_ppcp, nullptr);

    PPC curve{};
    curve.ppc_rise_pers = 10;
    curve.ppc_start_cpr = 1.0;
    curve.ppc_end_cpr = 10.0;
    curve.ppc_speed_type = 2;
    curve.ppc_ignore_age = 1;
    group->group_ppc = &curve;
    d.prepay("DO_SCALE = 0\nPPC = 100\n");
    ASSERT_EQ(d.eval(l, 3), 0) << d.msg();
    EXPECT_NEAR(l.w.w_smm, 0.002535048613836688, 1e-15);
    group->group_ppc = nullptr;
    d.cmop->cmo_vgroupp = nullptr;
    delete group;
}

std::string file_text(const std::string &path)
{
    std::string text;
    if (FILE *fp = fopen(path.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
        fclose(fp);
    }
    return text;
}

// The debug file at the options block's path: the header with the code's
// texts, a heading per pool, a line per period; bit 4 the cash-flow line.
TEST(PrepayScript, DebugFile)
{
    testsupport::TempDir dir;
    const std::string path = dir / "dbg.txt";
    QELMMISC misc{};
    misc.qelmmisc_prepayscript_dbg_fn = const_cast<char *>(path.c_str());
    PrepayDeal d;
    d.cmop->cmo_qelmmiscp = &misc;
    Loan l;
    d.cmop->cmo_pool_mbp = &l.mb;
    l.w.w_prep_type = 2;
    l.w.w_prep_speed = 100;
    d.prepay("DEBUG = 1\nCPR = 50\nMDR = 2\n");
    ASSERT_EQ(d.eval(l, 1), 0) << d.msg();
    ASSERT_EQ(d.eval(l, 2), 0) << d.msg();
    Loan m;
    snprintf(m.pool.pi_pnum, sizeof m.pool.pi_pnum, "%s", "L2");
    d.cmop->cmo_pool_mbp = &m.mb;
    ASSERT_EQ(d.eval(m, 1), 0) << d.msg();
    // The cash-flow line: 1000 + 50 at the start; 900 + 10 + 5 at the end.
    WAD wad{};
    wad.wad_bal = 1000;
    wad.wad_pipeline = 50;
    m.w.w_wadp = &wad;
    m.w.w_bal = 900;
    m.w.w_def_pipeline = 10;
    m.w.w_delinq_bal = 5;
    d.cmop->cmo_prepayscript_dbg_code = 1;
    ASSERT_EQ(d.trapped([&] { cm_debug_prepayscript(d.cmop, &m.pool, &m.mb); }), 0) << d.msg();
    d.cmop->cmo_prepayscript_dbg_code = 5;
    ASSERT_EQ(d.trapped([&] { cm_debug_prepayscript(d.cmop, &m.pool, &m.mb); }), 0) << d.msg();
    chkfclose(&d.cmop->cmo_prepayscript_dbg_fp);
    const std::string deal = d.cmop->cmo_dealname ? d.cmop->cmo_dealname : "";
    EXPECT_EQ(file_text(path), "PrepayScript Debug Output.  Debug code=1 (Show prepay/loss calc,)"
                               "\n\n Mo  " + deal + " loan L1\n---  ------------------------"
                               "\n  1  CPR=    50.0000  MDR=     2.0000"
                               "\n  2  CPR=    50.0000  MDR=     2.0000"
                               "\n\n Mo  " + deal + " loan L2\n---  ------------------------"
                               "\n  1  CPR=    50.0000  MDR=     2.0000"
                               "    BegBal=     1050.00  Int=      0.00  Princ=        0.00  Liq=        0.00"
                               "  Recov=        0.00  EndBal=      915.00");

    // An unopenable path is a fatal error naming it.
    const std::string bad = dir / "no/such/dbg.txt";
    misc.qelmmisc_prepayscript_dbg_fn = const_cast<char *>(bad.c_str());
    d.cmop->cmo_prepayscript_dbg_code = 0;
    EXPECT_NE(d.eval(l, 3), 0);
    EXPECT_NE(d.msg().find("CM_DBG_PREPAYSCRIPT_OUT: Unable to open PrepayScript debugging output file " + bad),
              std::string::npos)
        << d.msg();
    d.cmop->cmo_qelmmiscp = nullptr;
    d.cmop->cmo_pool_mbp = nullptr;
}

// Debug code 2 ("Show #vars calc") writes each #var the PrepayScript sets,
// element assignments under the element's name, and no keyword values
// (those are code 1's); the values are the script's own constants.
TEST(PrepayScript, DebugFileShowsDealVariables)
{
    testsupport::TempDir dir;
    const std::string path = dir / "dbg2.txt";
    QELMMISC misc{};
    misc.qelmmisc_prepayscript_dbg_fn = const_cast<char *>(path.c_str());
    PrepayDeal d;
    d.cmop->cmo_qelmmiscp = &misc;
    Loan l;
    d.cmop->cmo_pool_mbp = &l.mb;
    l.w.w_prep_type = 2;
    l.w.w_prep_speed = 100;
    d.prepay("DEBUG = 2\n#X = 3.25\nCPR = 50\n#A[2] = 1234.56789\n");
    ASSERT_EQ(d.eval(l, 1), 0) << d.msg();
    ASSERT_EQ(d.eval(l, 2), 0) << d.msg();
    chkfclose(&d.cmop->cmo_prepayscript_dbg_fp);
    const std::string deal = d.cmop->cmo_dealname ? d.cmop->cmo_dealname : "";
    const char *a2 = cm_show_varname(d.cmop, d.var("#A") + 2);
    ASSERT_NE(a2, nullptr);
    // %11.4f of 3.25 is "     3.2500", of 1234.56789 "  1234.5679".
    const std::string line = std::string("  #X=     3.2500  ") + a2 + "=  1234.5679";
    EXPECT_EQ(file_text(path), "PrepayScript Debug Output.  Debug code=2 (Show #vars calc,)"
                               "\n\n Mo  " + deal + " loan L1\n---  ------------------------"
                               "\n  1" + line + "\n  2" + line);
    d.cmop->cmo_qelmmiscp = nullptr;
    d.cmop->cmo_pool_mbp = nullptr;
}

// BALLOON_EXTEND asks for the months (rounded) and resets the extension in
// force to its defaults, so a BALLOON_EXTEND% before it is lost and one
// after it stays. A run without extensions has no entry to change.
TEST(PrepayScript, BalloonExtensions)
{
    PrepayDeal d;
    auto *q = new QELM{};
    d.cmop->cmo_assoc_qelmp = q;
    d.cmop->cmo_n_balloon_extensions = 1;
    BALLOONEXT &e = q->qelm_cfassum.cfa_vballoon_extensions[0];
    const struct Row {
        const char *what;
        const char *body;
        int months;
        double pct;
    } rows[] = {
        {"share after the months", "BALLOON_EXTEND = 11.6\nBALLOON_EXTEND% = 30\n", 12, 30.0},
        {"share before the months is lost", "BALLOON_EXTEND% = 30\nBALLOON_EXTEND = 6.4\n", 6, 100.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        e = BALLOONEXT{0, 2, 40.0, 0.25, 1.5, 1, 3, 1};
        Loan l;
        d.prepay(r.body);
        ASSERT_EQ(d.eval(l, 1), 0) << d.msg();
        EXPECT_EQ(l.w.w_balloonext_nmonths, r.months);
        EXPECT_EQ(e.balloonext_pct_extend, r.pct);
        EXPECT_EQ(e.balloonext_amort_type, 99);
        EXPECT_EQ(e.balloonext_fee_pct, 0.0);
        EXPECT_EQ(e.balloonext_matured_nmonths, -1);
        EXPECT_EQ(e.balloonext_coupon_stepup, 0.25);
    }
    {
        SCOPED_TRACE("no extensions in the run");
        d.cmop->cmo_n_balloon_extensions = 0;
        e = BALLOONEXT{0, 2, 40.0, 0, 0, 0, -1, 0};
        Loan l;
        d.prepay("BALLOON_EXTEND = 3\nBALLOON_EXTEND% = 30\n");
        ASSERT_EQ(d.eval(l, 1), 0) << d.msg();
        EXPECT_EQ(l.w.w_balloonext_nmonths, 3);
        EXPECT_EQ(e.balloonext_pct_extend, 40.0);
        EXPECT_EQ(e.balloonext_amort_type, 2);
    }
    d.cmop->cmo_assoc_qelmp = nullptr;
    delete q;
}

// DRAW_SMM and DRAW_CPR write the period's draw rate of the run's
// assumptions (the last entry serving later periods) and the speed type;
// without the vector, or past its end, the script stops.
TEST(PrepayScript, DrawRates)
{
    PrepayDeal d;
    auto *q = new QELM{};
    d.cmop->cmo_assoc_qelmp = q;
    Loan l;
    d.prepay("DRAW_CPR = 12\n");
    EXPECT_NE(d.eval(l, 1), 0);
    EXPECT_EQ(d.msg().rfind("PrepayScript attempt to set a draw rate, but no qelm_cfassum.cfa_vdraw_rates vector is given",
                            0),
              0u)
        << d.msg();
    double rates[4] = {-1, -1, -1, -1};
    q->qelm_cfassum.cfa_draw_vrates = rates;
    q->qelm_cfassum.cfa_draw_n_rates = 3;
    ASSERT_EQ(d.eval(l, 2), 0) << d.msg();
    EXPECT_EQ(rates[2], 12.0);
    EXPECT_EQ(d.cmop->cmo_draw_ppc_type, 12);
    d.prepay("DRAW_SMM = 0.5\n");
    ASSERT_EQ(d.eval(l, 3), 0) << d.msg();
    EXPECT_EQ(rates[3], 0.5);
    EXPECT_EQ(d.cmop->cmo_draw_ppc_type, 11);
    EXPECT_EQ(rates[1], -1.0);
    EXPECT_NE(d.eval(l, 4), 0);
    EXPECT_EQ(d.msg().rfind("PrepayScript attempt to set a draw rate for period 4, but qelm_cfassum.cfa_vdraw_rates is "
                            "only 3 long",
                            0),
              0u)
        << d.msg();
    d.cmop->cmo_assoc_qelmp = nullptr;
    delete q;
}

} // namespace
