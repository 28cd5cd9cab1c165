// DEFINE MACRO and brace-delimited blocks, read through the record
// dispatcher from deal text in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodecl.h"
#include "tests/support/dispatch_fixture.h"

namespace {

// The dispatcher's deal with the real record parsers and the deal symbols,
// so that DEFINE reaches its forms.
class MacroDeal : public dispatchtest::DispatchDeal {
public:
    explicit MacroDeal(int level = 0) : DispatchDeal(false)
    {
        cm_init_cmosymbl(cmop);
        set_level(level);
    }
    // Feeds the text in as the base file and dispatches its records. An error comes back in the
    // result instead of ending the test, and the deal keeps whatever was defined before it, so
    // lines() and find() can still be asked afterwards.
    readertest::Raised run(const std::string &text)
    {
        start_base_text(text);
        return dispatch(0);
    }
    // The result is empty both for a macro that does not exist and for one without lines; a test
    // that must tell the two apart asks find() as well.
    std::vector<std::string> lines(const char *name)
    {
        std::vector<std::string> out;
        if (MACRO *mp = cm_get_macro_by_name(cmop, name, 0))
            for (int i = 0; i < mp->macro_content.cc_nlines; i++) out.push_back(mp->macro_content.cc_lines[i]);
        return out;
    }
    MACRO *find(const char *name) { return cm_get_macro_by_name(cmop, name, 0); }
};

using Lines = std::vector<std::string>;

// The conflict between the two settings stands at the end of the text on purpose: the macros
// before it are read at each level, whether or not the last record raises.
TEST(DefineMacro, FormulaBlockAndReinvestmentOfTheAcceptanceDeal)
{
    const char *text = "DEFINE MACRO FORMULA #SIX = 2*3\n"
                       "DEFINE MACRO BLOCK #BLK =\n"
                       "{{\n"
                       "A\n"
                       "}\n"
                       "}}\n"
                       "DEFINE SETTINGS CASHFLOW_REINVESTMENT_ALLOWED NO\n"
                       "DEFINE SETTINGS CASHFLOW_REINVESTMENT_ALLOWED YES\n";
    // The levels bracket the threshold: 0 and 11 let the NO followed by YES pass, 12 and 20 raise.
    for (int level : {0, 11, 12, 20}) {
        SCOPED_TRACE(level);
        MacroDeal deal(level);
        const auto r = deal.run(text);
        // A FORMULA macro is worked out when it is defined, so the stored line is the result "6"
        // and not the text "2*3".
        EXPECT_EQ(deal.lines("#SIX"), Lines{"6"});
        ASSERT_NE(deal.find("#SIX"), nullptr);
        EXPECT_EQ(deal.find("#SIX")->macro_type, MACRO_FORMULA);
        // Two closing braces end the block; one brace is a line of it.
        EXPECT_EQ(deal.lines("#BLK"), (Lines{"A", "}"}));
        if (MACRO *blk = deal.find("#BLK")) {
            EXPECT_EQ(blk->macro_content.cc_delim, 3);
        }
        if (level >= 12) {
            ASSERT_TRUE(r.raised);
            EXPECT_NE(r.msg.find("Turning on CASHFLOW REINVESTMENT which is already turned of by explicit CDI statement"),
                      std::string::npos)
                << r.msg;
        } else {
            EXPECT_FALSE(r.raised) << r.msg;
        }
        // The state is checked outside the branches because it must be 5 at all four levels: a
        // raise at 12 or 20 leaves the same state behind as a quiet run.
        EXPECT_EQ(deal.cmop->cmo_cf_reinvestment_state, 5);
    }
}

// One row is one deal text and what is left of it. A type of -1 says that no macro of that name
// may exist afterwards, as after UNDEF; a text in error says that the run must raise.
TEST(DefineMacro, Forms)
{
    struct Row {
        const char *text;
        const char *name;
        Lines lines;
        int type;
        const char *error;
    };
    // SLIPPERY keeps the formula's text "2*3" and gives the type MACRO_DYNAMIC, while STICKY
    // stores the result. REDEFINE also works for a name not defined before. The last count,
    // 99999999999, does not fit a 32-bit integer, and the message must still show it in full
    // rather than a wrapped value.
    const std::vector<Row> rows = {
        {"DEFINE MACRO #A = Keep Case\n", "#A", {"Keep Case"}, MACRO_NORMAL, ""},
        {"DEFINE MACRO {#A} = x\n", "#A", {"x"}, MACRO_NORMAL, ""},
        {"DEFINE MACRO FORMULA SLIPPERY #D = 2*3\n", "#D", {"2*3"}, MACRO_DYNAMIC, ""},
        {"DEFINE MACRO FORMULA STICKY #F = 7/2\n", "#F", {"4"}, MACRO_FORMULA, ""},  // "%.0f" of 3.5 rounds to even: 4
        {"DEFINE MACRO #A = 1\nDEFINE MACRO REDEFINE #A = 2\n", "#A", {"2"}, MACRO_NORMAL, ""},
        {"DEFINE MACRO REDEFINE #N = 3\n", "#N", {"3"}, MACRO_NORMAL, ""},
        {"DEFINE MACRO #A = 1\nDEFINE MACRO UNDEF #A\n", "#A", {}, -1, ""},
        {"DEFINE MACRO A = 1\n", "A", {}, -1, "MACRO name must start with #"},
        {"DEFINE MACRO #1A = 1\n", "#1A", {}, -1, "MACRO name may not start with a numeric char"},
        {"DEFINE MACRO BLOCK #B =\n{{\nA\n}\n", "#B", {}, MACRO_BLOCK, "BLOCK macro definition: missing closing }}"},
        {"DEFINE MACRO #A [-1] = x\n", "#A", {}, MACRO_NORMAL, "argument count -1 outside 0 to 1000"},
        {"DEFINE MACRO #A [99999999999] = x\n", "#A", {}, MACRO_NORMAL, "argument count 99999999999 outside 0 to 1000"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        MacroDeal deal;
        const auto r = deal.run(row.text);
        // For an error row only the message is compared; its name, lines and type columns are not
        // looked at.
        if (*row.error) {
            ASSERT_TRUE(r.raised);
            EXPECT_NE(r.msg.find(row.error), std::string::npos) << r.msg;
            continue;
        }
        EXPECT_FALSE(r.raised) << r.msg;
        EXPECT_EQ(deal.lines(row.name), row.lines);
        MACRO *mp = deal.find(row.name);
        // An absent macro and an empty one both give no lines, so the pointer decides.
        if (row.type < 0) {
            EXPECT_EQ(mp, nullptr);
        } else {
            ASSERT_NE(mp, nullptr);
            EXPECT_EQ(mp->macro_type, row.type);
        }
    }
}

TEST(DefineMacro, ArgumentsInputTextsAndReuseOfAFreedRecord)
{
    MacroDeal deal;
    // The [2] declares the number of arguments, which {#1} and {#2} in the text refer to. The
    // other three records free a macro and then define one under a new name, to see where the new
    // one is kept.
    const auto r = deal.run("DEFINE MACRO INPUT FULLNAME \"Full\" DESCRIPTION \"Says\" #IN [2] = {#1}+{#2}\n"
                            "DEFINE MACRO #OLD = 1\n"
                            "DEFINE MACRO UNDEF #OLD\n"
                            "DEFINE MACRO #NEW = 2\n");
    EXPECT_FALSE(r.raised) << r.msg;
    MACRO *in = deal.find("#IN");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->macro_type, MACRO_INPUT);
    EXPECT_EQ(in->macro_nargs, 2);
    EXPECT_STREQ(in->macro_full_name, "Full");
    EXPECT_STREQ(in->macro_description, "Says");
    // #OLD's record, freed by UNDEF, now holds #NEW: the list has two macros.
    int n = 0;
    // The list is walked instead of asking find(), which looks up one name and would not show a
    // leftover record. #IN and #NEW make 2; a third entry would mean that the freed record was not
    // taken again.
    for (MACRO *mp = deal.ps()->cmo_pars_macros; mp; mp = mp->macro_next) n++;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(deal.lines("#NEW"), Lines{"2"});
}

TEST(DefineMacro, DuplicateInTheBaseFileAtLevel12)
{
    const char *text = "DEFINE MACRO #A = 1\nDEFINE MACRO #A = 2\n";
    {
        // At level 12 the second definition of the same name in the base file is an error.
        MacroDeal deal(12);
        const auto r = deal.run(text);
        ASSERT_TRUE(r.raised);
        EXPECT_NE(r.msg.find("Macro #A already declared"), std::string::npos) << r.msg;
    }
    // One level lower the same text passes and the later definition wins, giving "2".
    MacroDeal deal(11);
    EXPECT_FALSE(deal.run(text).raised);
    EXPECT_EQ(deal.lines("#A"), Lines{"2"});
}

TEST(DefineMacro, BlockDelimitersNestAndInfoAfterThemIsReported)
{
    MacroDeal deal;
    // The block is closed only by as many braces as opened it, here five. The shorter runs of two
    // and four braces inside are therefore ordinary lines, and all three are kept.
    EXPECT_FALSE(deal.run("DEFINE MACRO BLOCK #B =\n{{{{{\n{{\n}}\n}}}}\n}}}}}\n").raised);
    EXPECT_EQ(deal.lines("#B"), (Lines{"{{", "}}", "}}}}"}));
    // The five-brace block records 0 here, whereas the two-brace block #BLK of the first test
    // records 3.
    EXPECT_EQ(deal.find("#B")->macro_content.cc_delim, 0);

    struct Row {
        const char *text;
        const char *error;
    };
    // The three places where the opening can go wrong: text after the equals sign, text after the
    // opening brace, and a first line with no brace at all, where the message quotes the brace it
    // wanted.
    for (const Row &row : std::vector<Row>{
             {"DEFINE MACRO BLOCK #B = X\n{\n}\n", "BLOCK macro definition: unexpected info after ="},
             {"DEFINE MACRO BLOCK #B =\n{ X\n}\n", "BLOCK macro definition: unexpected info after {"},
             {"DEFINE MACRO BLOCK #B =\nA\n}\n", "\"{\""},
         }) {
        SCOPED_TRACE(row.text);
        // The deals above run at level 0; these refusals are asked for at level 1.
        MacroDeal strict(1);
        const auto r = strict.run(row.text);
        ASSERT_TRUE(r.raised);
        EXPECT_NE(r.msg.find(row.error), std::string::npos) << r.msg;
    }
}

// A block read while the lines of a block macro are expanded keeps, for
// each line, the trail of line numbers that led to it.
TEST(DefineMacro, LinesReadFromABlockMacroKeepTheirTrail)
{
    MacroDeal deal;
    const auto r = deal.run("DEFINE MACRO BLOCK #OUTER =\n"
                            "{{\n"
                            "DEFINE MACRO BLOCK #INNER =\n"
                            "{\n"
                            "X\n"
                            "}\n"
                            "}}\n"
                            "{#OUTER}\n");
    EXPECT_FALSE(r.raised) << r.msg;
    MACRO *inner = deal.find("#INNER");
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->macro_content.cc_nlines, 1);
    ASSERT_NE(inner->macro_content.cc_line_trails, nullptr);
    // The call stands on line 8; "X" was line 5 of the file.
    EXPECT_STREQ(inner->macro_content.cc_line_trails[0], "8->5");

    // The buffer holds the longest trail plus its terminating null.
    char buf[CMO_LINENUM_TRAIL_MAX + 1];
    deal.ps()->cmo_pars_lineno = 42;
    // With a null second argument there is no macro to trace back through, so the trail is just
    // the current line number; the return value 2 is the length of "42".
    EXPECT_EQ(cm_append_linenum_buff_msp(deal.cmop, nullptr, buf), 2);
    EXPECT_STREQ(buf, "42");
}

} // namespace
