// The script debugger: each statement of a script being debugged is listed
// with its line before it runs, the pause reads commands from the debug
// channel (stepping modes, BREAK, expressions), and the rule debugger's
// on-flag is off while a script runs and back as it was afterwards.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"
#include "engine/scripts/cmoscript.h"
#include "engine/symbols/cmosymbl.h"
#include "support/dbg_channel.h"
#include "support/formula_deal.h"

namespace {

// A prepayment script of the formula deal, run with the debug channel.
struct DbgScript : testsupport::FormulaDeal {
    DbgScript()
    {
        testsupport::current_dbg_channel() = &channel;
        cmop->cmo_dbg_io_fcnp = testsupport::dbg_channel_io;
    }
    ~DbgScript()
    {
        cmop->cmo_dbg_io_fcnp = nullptr;
        testsupport::current_dbg_channel() = nullptr;
        cm_free_script_handle(cmop, &shp);
        void *p = sp;
        if (p) qelm_free_struct(nullptr, QELMMS_SCRIPT, &p);
    }
    void parse(const std::string &t)
    {
        text = t;
        const char *err = nullptr;
        sp = (SCRIPT *)qelm_make_struct(nullptr, QELMMS_SCRIPT, nullptr, &err);
        sp->script_buff = text.data();
        sp->script_type = SCRIPT_KIND_PREPAYMENT;
        ASSERT_EQ(trapped([&] { shp = cm_pars_script(cmop, sp, nullptr); }), 0) << msg();
        ASSERT_NE(shp, nullptr);
    }
    // Runs the script in the mode with the lines typed at its pauses; the
    // channel's output.
    std::string run(int mode, std::deque<std::string> typed)
    {
        channel = {};
        channel.lines = std::move(typed);
        shp->sh_dbg_mode = mode;
        EXPECT_EQ(trapped([&] { cm_exec_script(cmop, shp); }), 0) << msg();
        return channel.out;
    }
    double x() const { return cm_symvar_entry(cmop, x_var)->symvar_value; }

    testsupport::DbgChannel channel;
    SCRIPT *sp = nullptr;
    SCRIPT_HANDLE *shp = nullptr;
    std::string text;
};

const char kScript[] = "{\nVAR DOUBLE a = 1;\na = a + 1;\n#X = a * 10;\nRETURN a;\n}\n";

TEST(ScriptDebugger, StepsListEachStatementWithItsLine)
{
    DbgScript s;
    s.parse(kScript);
    // Mode 1 stops before the first statement; an empty line steps on. The
    // opening brace is listed but is no statement to stop at; in the
    // stepping mode each store is traced.
    EXPECT_EQ(s.run(1, {"", "", ""}), "\n(Line 0001)    {\n(Line 0003)    A = A + 1 ;\n---- A  =>  2\n"
                                      "\n(Line 0004)    #X = A * 10 ;\n---- #X  =>  20\n"
                                      "\n(Line 0005)    return A ;\n---- RETURN value =>  2.000000\n");
    EXPECT_EQ(s.channel.reads, 3);
    EXPECT_DOUBLE_EQ(s.x(), 20.0);
    // GO runs to the end; OFF turns the debugger off for the rest.
    EXPECT_EQ(s.run(1, {"go"}), "\n(Line 0001)    {\n(Line 0003)    A = A + 1 ;\n");
    EXPECT_EQ(s.shp->sh_dbg_mode, 3);
    s.run(1, {"off"});
    EXPECT_EQ(s.shp->sh_dbg_mode, 0);
    EXPECT_EQ(s.channel.reads, 1);
}

TEST(ScriptDebugger, BreakpointsAndTrace)
{
    DbgScript s;
    s.parse(kScript);
    // BREAK in any case toggles; bad line numbers are refused; then GO
    // stops at the breakpoint only.
    const std::string out = s.run(1, {"break 5", "BREAK 5", "Break 5", "BREAK 0", "BREAK X", "go", "go"});
    EXPECT_EQ(out, "\n(Line 0001)    {\n(Line 0003)    A = A + 1 ;\n  BREAK point on line 5 SET\n  BREAK point on line 5 REMOVED\n"
                   "  BREAK point on line 5 SET\nERROR: invalid line #\nERROR: invalid line #\n"
                   "\n(Line 0005)    return A ;\n");
    EXPECT_EQ(cm_script_dbg_stopline(s.cmop, s.shp, 5, 0), 1);
    // Trace (mode 7) lists every statement and waits for nothing until the
    // breakpoint; there it prompts.
    const std::string traced = s.run(7, {"!"});
    EXPECT_EQ(traced, "\n(Line 0001)    {\n(Line 0003)    A = A + 1 ;\n---- A  =>  2\n\n(Line 0004)    #X = A * 10 ;\n"
                      "---- #X  =>  20\n\n(Line 0005)    return A ;\n---- RETURN value =>  2.000000\n");
    EXPECT_EQ(s.channel.reads, 1);
}

// "!!W" typed with a watch set makes the debugger quiet until a watch
// fires: the trace mode then writes no trace line, no listing and no PRINT
// value, and the script still runs to its end.
TEST(ScriptDebugger, QuietDebuggerWritesNothing)
{
    DbgScript s;
    s.parse("{\nVAR DOUBLE a = 1;\na = a + 1;\nPRINT a;\n#X = a * 10;\nRETURN a;\n}\n");
    const std::string out = s.run(1, {"W 7", "!!W", "!"});
    EXPECT_EQ(out, "\n(Line 0001)    {\n(Line 0003)    A = A + 1 ;\n"
                   "\nWatching 7,\n      Current watch value = 7.0000\n");
    EXPECT_DOUBLE_EQ(s.x(), 20.0);
    EXPECT_EQ(s.channel.reads, 3);
    s.cmop->cmo_dbg_quiet = 0;
}

TEST(ScriptDebugger, TypedExpressionsAndErrors)
{
    DbgScript s;
    s.parse(kScript);
    // An expression of the script is evaluated with its locals; a bad one
    // reports its error and the prompt comes back.
    const std::string out = s.run(1, {"a + 41", "a +", "n", "!!"});
    EXPECT_NE(out.find("  42"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR: "), std::string::npos) << out;
    EXPECT_EQ(s.channel.reads, 4);
    EXPECT_EQ(s.shp->sh_dbg_mode, 0);
    EXPECT_DOUBLE_EQ(s.x(), 20.0);
}

TEST(ScriptDebugger, RuleDebuggerIsOffWhileTheScriptRuns)
{
    DbgScript s;
    s.parse("{\n#X = 1;\nRETURN 1;\n}\n");
    s.cmop->cmo_dbg_on = 1;
    s.run(0, {});
    EXPECT_EQ(s.cmop->cmo_dbg_on, 1);
    // Also when the run ends in an error.
    DbgScript f;
    f.parse("{\nVAR DOUBLE d = 0;\n#X = 1 / d;\nRETURN 1;\n}\n");
    f.cmop->cmo_dbg_on = 1;
    f.shp->sh_dbg_mode = 0;
    f.trapped([&] { cm_exec_script(f.cmop, f.shp); });
    EXPECT_EQ(f.cmop->cmo_dbg_on, 1);
}

} // namespace
