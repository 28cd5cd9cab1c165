// Deal-text macros, made with the macro list functions and read through the
// record reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/dispatch_fixture.h"

using dispatchtest::DispatchDeal;

namespace {

// What one run of the reader gave. recs holds the records in reading order, and those read before
// a raise stay in it; error is empty when the reader stopped without raising.
struct Read {
    std::vector<std::string> recs;
    std::string error;
};

// Reads until cm_rdrec_v3 returns nonzero or raises. Each record is copied into a std::string
// straight away, because the next read moves the parser on. Macros have to be declared on the deal
// beforehand.
Read read_all(DispatchDeal &deal, const std::string &text)
{
    Read out;
    deal.start_base_text(text);
    const auto r = deal.trapped([&] {
        while (cm_rdrec_v3(deal.cmop, 1, 3, nullptr) == 0) out.recs.push_back(deal.ps()->cmo_pars_cursorp);
    });
    if (r.raised) out.error = r.msg;
    return out;
}

// The macros every row below may call.
void declare(DispatchDeal &deal)
{
    deal.macro("#B", {"2"});
    // The text of #A calls #B, so "X {#A}" first becomes "X 1 {#B}" and then "X 1 2".
    deal.macro("#A", {"1 {#B}"});
    deal.macro("#E", {});
    deal.macro("#TWO", {"{#1}-{#2}"}, 2);
    deal.macro("#P", {"<{#1}>"}, 1);
    deal.macro("#L", {"lower"});
    deal.macro("#BL", {"LINE ONE", "LINE TWO"}, 0, MACRO_BLOCK);
    deal.macro("#BA", {"A {#1}", "B {#1}"}, 1, MACRO_BLOCK);
    // #OUTER hands the fixed argument X to #INNER. Called with {Y}, #INNER therefore gives "I X"
    // from its own {#1} and "I Y" from {#1.#OUTER}, and then #OUTER goes on with "O Y".
    deal.macro("#OUTER", {"{#INNER}{X}", "O {#1}"}, 1, MACRO_BLOCK);
    deal.macro("#INNER", {"I {#1}", "I {#1.#OUTER}"}, 1, MACRO_BLOCK);
    // #S expands to itself without growing, while #G gains one X each time. Both must end in the
    // record-length error instead of looping forever.
    deal.macro("#S", {"{#S}"});
    deal.macro("#G", {"X{#G}"});
    // The first line of #R opens #R again, so "Y" is never reached and the nesting depth is what
    // stops it.
    deal.macro("#R", {"{#R}", "Y"}, 0, MACRO_BLOCK);
    deal.macro("#D", {"2.5"}, 0, MACRO_DYNAMIC);
    // The macro has no text of its own: the result is its second or third argument, picked by
    // comparing the first with the library's version.
    deal.macro("#VERCOMP", {}, 3, MACRO_VERCOMP);
}

TEST(Macros, CallsAreExpandedInPlaceOrAsBlocks)
{
    // A non-empty error is looked for as a part of the raised message. In such a row recs is not
    // compared, so its empty list says nothing about records read before the raise.
    struct Row {
        const char *text;
        std::vector<std::string> recs;
        const char *error;
    };
    const std::vector<Row> rows = {
        {"X {#NONE} {#A\n", {"X {#NONE} {#A"}, ""},        // unknown calls and a lone "{#" stay
        {"X {#A}\n", {"X 1 2"}, ""},                        // a call inside the macro's text too
        {"{#E}\nNEXT\n", {"NEXT"}, ""},                     // an empty record: the next line follows
        {"X {#1}\n", {"X {#1}"}, ""},                       // a reference outside a block macro stays
        {"X {#TWO}{A}{B}\n", {"X A-B"}, ""},
        {"X {#TWO}{A}\n", {}, "\"{\" expected for macro parameter 2"},
        {"X {#TWO}{A}{B\n", {}, "missing \"}\" for macro parameter 2"},
        {"X {#P}{{#B}}\n", {"X <2>"}, ""},                  // the argument is expanded where it is used
        {"X {#VERCOMP}{3.3}{OLD}{NEW}\n", {"X OLD"}, ""},   // the library (3.4e) is newer than 3.3
        {"X {#VERCOMP}{3.5}{OLD}{NEW}\n", {"X NEW"}, ""},
        {"  {#BL}\nAFTER\n", {"LINE ONE", "LINE TWO", "AFTER"}, ""},
        {"X {#BL}\n", {}, "BLOCK macro {#BL} can't be used inside a record"},
        {"{#BL} X\n", {}, "BLOCK macro {#BL} can't be used inside a record"},
        {"{#BA}{Z}\n", {"A Z", "B Z"}, ""},
        // {#1} in nested blocks is the innermost block's; {#1.#OUTER} names the outer one.
        {"{#OUTER}{Y}\n", {"I X", "I Y", "O Y"}, ""},
        {"X {#D}\n", {"X 2"}, ""},                          // "%.0f" of 2.5
        {"X {#S}\n", {}, "record 1 is too long. Exceeds max allowed, 16384"},
        {"{#G}\n", {}, "record 1 is too long. Exceeds max allowed, 16384"},
        {"{#R}\n", {}, "BLOCK macro {#R} opened more than 64 deep"},
        {"!! {#A}\n", {"!! {#A}"}, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // Each row gets a fresh deal, so a block left open by a raise can't feed lines into the
        // next row.
        DispatchDeal deal;
        declare(deal);
        const Read got = read_all(deal, row.text);
        if (*row.error) {
            EXPECT_NE(got.error.find(row.error), std::string::npos) << got.error;
        } else {
            EXPECT_EQ(got.error, "");
            EXPECT_EQ(got.recs, row.recs);
        }
    }
}

// The text at the cursor is upper-cased after expansion, while the as-read copy holds the expanded
// text in the macro's own case.
TEST(Macros, ExpandedRecordKeepsItsWrittenCase)
{
    DispatchDeal deal;
    declare(deal);
    deal.start_base_text("X {#L}\n");
    ASSERT_EQ(cm_rdrec_v3(deal.cmop, 1, 3, nullptr), 0);
    EXPECT_STREQ(deal.ps()->cmo_pars_cursorp, "X LOWER");
    ASSERT_NE(deal.ps()->cmo_pars_asreadp, nullptr);
    EXPECT_STREQ(deal.ps()->cmo_pars_asreadp, "X lower");
}

TEST(Macros, LeaveBlocksModeKeepsTheCall)
{
    DispatchDeal deal;
    declare(deal);
    deal.start_base_text("{#BL}\n");
    // Mode 2 instead of the 3 used elsewhere: the block call is returned as an ordinary record,
    // and no block is put on the macro stack.
    ASSERT_EQ(cm_rdrec_v3(deal.cmop, 1, 2, nullptr), 0);
    EXPECT_STREQ(deal.ps()->cmo_pars_cursorp, "{#BL}");
    EXPECT_EQ(deal.ps()->cmo_pars_bmacro_stackp, nullptr);
}

TEST(MacroList, FindMakeAndReuse)
{
    DispatchDeal deal;
    // The last argument decides what happens to an unknown name: 1 makes the macro, 0 only
    // searches and gives null.
    MACRO *a = cm_get_macro_by_name(deal.cmop, "#A", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cm_get_macro_by_name(deal.cmop, "#A", 0), a);
    EXPECT_EQ(cm_get_macro_by_name(deal.cmop, "#NONE", 0), nullptr);
    EXPECT_EQ(cm_get_macro_by_name(deal.cmop, "#A", 1), a); // made once

    // A record made free (empty name) is reused for the next new name.
    a->macro_name[0] = '\0';
    a->macro_namelen = 0;
    EXPECT_EQ(cm_get_macro_by_name(deal.cmop, "#A", 0), nullptr);
    MACRO *b = cm_get_macro_by_name(deal.cmop, "#B", 1);
    EXPECT_EQ(b, a);
    EXPECT_STREQ(b->macro_name, "#B");

    // The name at the cursor.
    deal.set_record("#C REST", 0);
    // With a null name the macro's name is taken from the record. The cursor ends at offset 2, on
    // the blank behind "#C".
    MACRO *c = cm_get_macro_by_name(deal.cmop, nullptr, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->macro_name, "#C");
    EXPECT_EQ(deal.cursor(), 2u);

    cmo_setup_macro(deal.cmop, c, 2, MACRO_BLOCK, nullptr, nullptr);
    EXPECT_EQ(c->macro_nargs, 2);
    EXPECT_EQ(c->macro_type, MACRO_BLOCK);
    EXPECT_EQ(c->macro_args[1], nullptr);
}

TEST(MacroList, DuplicateInBaseFileIsReportedAtLevel12)
{
    DispatchDeal deal;
    // The level and the parser state are set before the first call. That call declares #A
    // normally; the second raises here, though in FindMakeAndReuse the same repeat just returns
    // the existing macro.
    deal.set_level(12);
    deal.ps()->cmo_pars_state = CMO_PARS_CDI;
    cm_get_macro_by_name(deal.cmop, "#A", 1);
    const auto r = deal.trapped([&] { cm_get_macro_by_name(deal.cmop, "#A", 1); });
    ASSERT_TRUE(r.raised);
    EXPECT_NE(r.msg.find("Macro #A already declared"), std::string::npos) << r.msg;
}

} // namespace
