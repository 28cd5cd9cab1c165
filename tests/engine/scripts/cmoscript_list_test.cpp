// The script lister: a listing read back lists the same (parse, list,
// parse, list), and its forms for functions, conditions and SERIES.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/scripts/cmoscript.h"
#include "support/formula_deal.h"
#include "support/tempdir.h"

namespace {

// Parses script texts against a formula deal and compares their listings with each other or with
// expected fragments; the last test toggles breakpoints on a parsed handle. ListDeal holds one
// script and one handle at a time: parse_list releases the previous pair before it builds the
// next, and the destructor releases the last. In both places the handle goes before the script it
// was parsed from.
struct ListDeal : testsupport::FormulaDeal {
    // Runs before the base class destructor, so the deal is still there for the handle's release.
    ~ListDeal()
    {
        cm_free_script_handle(cmop, &shp);
        void *p = sp;
        if (p) qelm_free_struct(nullptr, QELMMS_SCRIPT, &p);
    }
    // Parses the text as a script of the kind; the listing ("" on errors).
    std::string parse_list(const std::string &t, int type, int loose)
    {
        text = t;
        cm_free_script_handle(cmop, &shp);
        // The release gets the address of this copy, so sp keeps the old address until the new
        // script is assigned to it below.
        void *p = sp;
        if (p) qelm_free_struct(nullptr, QELMMS_SCRIPT, &p);
        const char *err = nullptr;
        sp = (SCRIPT *)qelm_make_struct(nullptr, QELMMS_SCRIPT, nullptr, &err);
        // The script points straight into the member text, which is why the string is kept in the
        // fixture and not in a local.
        sp->script_buff = text.data();
        sp->script_type = type;
        sp->script_syntax_check = loose;
        EXPECT_EQ(trapped([&] { shp = cm_pars_script(cmop, sp, nullptr); }), 0) << msg();
        // A syntax error does not raise: trapped gives 0, the handle stays null and the reasons
        // are in script_errmsgs. ADD_FAILURE is used because a fatal assertion cannot stand in a
        // function that returns a string.
        if (!shp) {
            ADD_FAILURE() << (sp->script_errmsgs && sp->script_errmsgs[0] ? sp->script_errmsgs[0] : "no handle") << "\n" << t;
            return "";
        }
        return cm_script_list_text(cmop, shp);
    }
    SCRIPT *sp = nullptr;
    SCRIPT_HANDLE *shp = nullptr;
    std::string text;
};

TEST(ScriptList, ListingIsAFixedPoint)
{
    const struct {
        int type, loose;
        std::string text;
    } rows[] = {
        {SCRIPT_KIND_PREPAYMENT, 0,
         "SCRIPT_RETURN_TYPE = DOUBLE\n{\nVAR STATIC DOUBLE n = 1, m;\nVAR STRING s = \"Abc\";\n"
         "FUNCTION DOUBLE F(DOUBLE a, INT b) {\nRETURN a + b;\n}\n"
         "IF (n > 0) {\nm = F(1, 2);\n}\nELSE m = 3;\n"
         "WHILE (m < 10) m = m + 1;\nFOR (n = 0; n < 3; n = n + 1) {\nSWITCH (n) {\nCASE 1: 2:\nBREAK\nCASE ELSE:\n;\n}\n}\n"
         "#X = m;\n#T[2] = 4;\nRETURN m;\n}\n"},
        {SCRIPT_KIND_PREPAYMENT, 1,
         "{\nVAR DOUBLE a;\nIF a > 3\n a = a + 1\nCPR = 50\nMDR = SERIES START 20200101 1 FOR 2 3 XEND\nRETURN\n;\n}\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        ListDeal d;
        // The source may differ from its listing in case, spacing and semicolons, so the
        // comparison starts from the first listing and not from r.text.
        const std::string first = d.parse_list(r.text, r.type, r.loose);
        ASSERT_FALSE(first.empty());
        // Always parsed with loose 0, so the listing of a loosely written script must itself be
        // valid in the strict syntax.
        const std::string second = d.parse_list(first, r.type, 0);
        EXPECT_EQ(second, first);
    }
}

TEST(ScriptList, Forms)
{
    ListDeal d;
    const std::string l = d.parse_list("{\nVAR DOUBLE a;\nFUNCTION DOUBLE F(DOUBLE a, INT b) {\nRETURN a;\n}\n"
                                       "IF a > 1\n a = 2\nMDR = SERIES AGE 5 FOR 2 XEND\n}\n",
                                       SCRIPT_KIND_PREPAYMENT, 1);
    EXPECT_NE(l.find("function DOUBLE F ( DOUBLE A, INT B )\n"), std::string::npos) << l;
    // A condition written without parentheses gets them.
    EXPECT_NE(l.find("\nif ( A > 1 )\n    A = 2 ;\n"), std::string::npos) << l;
    // The repeat is written out: 5 FOR 2 becomes two lines of 5.
    EXPECT_NE(l.find("\nMDR = SERIES AGE\n    5\n    5\n    XEND ;\n"), std::string::npos) << l;
    // A search backwards from position 0 can match only at the start, so this checks the listing's
    // first lines.
    EXPECT_EQ(l.rfind("{\nvar DOUBLE A ;\n", 0), 0u) << l;
}

// A listing file that cannot be opened is an error of the deal.
TEST(ScriptList, UnopenableFileIsADealError)
{
    ListDeal d;
    d.parse_list("{\n}\n", SCRIPT_KIND_ASSET_QUERY, 0);
    testsupport::TempDir dir;
    EXPECT_NE(d.trapped([&] { cm_script_list(d.cmop, d.shp, (dir / "no/such/dir/l.txt").c_str()); }), 0);
    EXPECT_NE(d.msg().find("Unable to open file"), std::string::npos) << d.msg();
    // The same handle lists to a path that can be opened, so the failed attempt has left it
    // usable.
    ASSERT_EQ(d.trapped([&] { cm_script_list(d.cmop, d.shp, (dir / "l.txt").c_str()); }), 0) << d.msg();
}

// Breakpoints by line, held by the root script whichever script asks; a
// removed one leaves a slot that the next one takes; room grows past 10.
TEST(ScriptDebugger, BreakpointsToggleByLine)
{
    ListDeal d;
    d.parse_list("{\n}\n", SCRIPT_KIND_ASSET_QUERY, 0);
    ASSERT_NE(d.shp, nullptr);
    SCRIPT_HANDLE function{};
    function.sh_parent = d.shp;
    // A last argument of 0 asks and 1 toggles; the result is whether the line has a breakpoint
    // after the call.
    EXPECT_EQ(cm_script_dbg_stopline(d.cmop, d.shp, 12, 0), 0);
    // Asking alone does not create the list.
    EXPECT_EQ(d.shp->sh_breakpoints, nullptr);
    EXPECT_EQ(cm_script_dbg_stopline(d.cmop, &function, 12, 1), 1);
    EXPECT_EQ(cm_script_dbg_stopline(d.cmop, d.shp, 12, 0), 1);
    EXPECT_EQ(cm_script_dbg_stopline(d.cmop, d.shp, 7, 1), 1);
    EXPECT_EQ(cm_script_dbg_stopline(d.cmop, d.shp, 12, 1), 0);
    EXPECT_EQ(cm_script_dbg_stopline(d.cmop, &function, 12, 0), 0);
    EXPECT_EQ(cm_script_dbg_stopline(d.cmop, d.shp, 20, 1), 1);
    EXPECT_EQ(d.shp->sh_breakpoints->strv_n, 2);
    EXPECT_EQ(cm_script_dbg_stopline(d.cmop, d.shp, 7, 0), 1);
    EXPECT_EQ(cm_script_dbg_stopline(d.cmop, d.shp, 20, 0), 1);
    EXPECT_EQ(cm_script_dbg_stopline(d.cmop, d.shp, 0, 1), 0);
    EXPECT_EQ(cm_script_dbg_stopline(d.cmop, d.shp, 0, 0), 0);
    // Fifteen more lines beside 7 and 20 make 17 breakpoints, enough to force the growth.
    for (int line = 100; line < 115; line++) EXPECT_EQ(cm_script_dbg_stopline(d.cmop, d.shp, line, 1), 1);
    for (int line = 100; line < 115; line++) EXPECT_EQ(cm_script_dbg_stopline(d.cmop, d.shp, line, 0), 1) << line;
    // Set before the list grew, so it shows that growing keeps the older entries.
    EXPECT_EQ(cm_script_dbg_stopline(d.cmop, d.shp, 7, 0), 1);
}

} // namespace
