// Record kinds and conditional sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/load/cmorectype.h"
#include "tests/support/dispatch_fixture.h"

using dispatchtest::DispatchDeal;

namespace {

struct KindRow {
    const char *record; // as the reader delivers it: upper-cased
    int kind;           // expected cm_rectype, or 99 for an error
    const char *error;  // part of the error message
};

TEST(RecordKinds, FirstWordsGiveTheKind)
{
    const KindRow rows[] = {
        {"! TRANCHE FACTORS", 2, ""},      // an old keyword after "!" is that record
        {"! BLOCK FACTORS", 0, ""},
        {"!0 TRANCHE", -1, ""},            // "!0" always begins a comment
        {"!0TRANCHE \"A\"", -1, ""},
        {"TRANCHE \"A\"", 2, ""},
        {"! COLLATERAL PRICING", 11, ""},
        {"! TRIGGER \"T\"", -1, ""},       // a new keyword after "!" is a comment
        {"TRIGGER \"T\"", 84, ""},
        {"! BOND", -1, ""},
        {"BOND VALUE INFORMATION", 5, ""},
        {"BOND VALUE OPTIONS", 6, ""},
        {"BOND VALUE REINVESTMENT RATES", 7, ""},
        {"PRICING SPEED 100", 21, ""},
        {"CMO BLOCK PAYMENT RULES", 1, ""},
        {"PAYMENT_RULES", 1, ""},
        {"DEALSTATS", 3, ""},
        {"CDOSTATS", 3, ""},
        {"UPDATE_RULES: X", 63, ""},
        {"FILECTRLNO: 1", 77, ""},
        {"CTRLNO: 1", 77, ""},
        {"CHILD C1 X", 108, ""},
        {"INTERNAL_DEAL", 65, ""},
        {"MAKE_WHOLE_AMT", 130, ""},
        {"CDU_END:", 101, ""},
        {"   ", -5, ""},
        {"!", -5, ""},
        {"!   ", -5, ""},
        {"!!", -1, ""},
        {"PRICING", -1, ""},              // the PRICING key of a new deal, nothing after it
        {"BOND", 99, "Unknown CDI/CDU record. If a comment, start the record with ! Line 7"},
        {"A TRANCHE", 99, "Unknown CDI/CDU record"}, // second character a blank: a data line
        {"12345", 99, "Unknown CDI/CDU record"},
        {"COLLAT_CONTEXSEN TAX", 99,
         "COLLAT_CONTEXSEN can only be used in collat section. If a comment, start the record with ! Line 7"},
    };
    for (const KindRow &row : rows) {
        SCOPED_TRACE(row.record);
        DispatchDeal deal;
        deal.set_record(row.record, 0);
        deal.ps()->cmo_pars_lineno = 7;
        int kind = -100;
        const auto r = deal.trapped([&] { kind = cm_rectype(deal.cmop); });
        if (row.kind == 99) {
            ASSERT_TRUE(r.raised);
            EXPECT_NE(r.msg.find(row.error), std::string::npos) << r.msg;
        } else {
            ASSERT_FALSE(r.raised) << r.msg;
            EXPECT_EQ(kind, row.kind);
        }
    }
}

TEST(RecordKinds, TestFormPutsTheCursorBack)
{
    DispatchDeal deal;
    deal.set_record("BOND VALUE OPTIONS X", 0);
    EXPECT_EQ(cm_test_rectype(deal.cmop), 6);
    EXPECT_EQ(deal.cursor(), 0u);
    EXPECT_EQ(cm_rectype_resolve(deal.cmop), 6);
    EXPECT_EQ(std::string(deal.ps()->cmo_pars_cursorp), " X");
}

TEST(RecordKinds, KeywordTablesHoldEachCodeOnce)
{
    // 74 old and 60 new keywords, every code 0..130 but 6, 7 and 97 named.
    std::vector<int> seen(131, 0);
    for (int i = 0; old_rectypes_list[i]; i++) seen[old_rectypes_retval_list[i]]++;
    for (int i = 0; new_rectypes_list[i]; i++) seen[new_rectypes_retval_list[i]]++;
    for (int code = 0; code <= 130; code++) {
        SCOPED_TRACE(code);
        if (code == 6 || code == 7 || code == 97)
            EXPECT_EQ(seen[code], 0);
        else
            EXPECT_GE(seen[code], 1);
    }
}

// The kinds of every record of a text, as the dispatcher would see them.
struct Typed {
    std::vector<std::string> kinds; // "kind:line"
    std::string error;
};

Typed type_all(DispatchDeal &deal, const std::string &text)
{
    Typed t;
    deal.start_text(text);
    const auto r = deal.trapped([&] {
        while (cm_rdrec_v3(deal.cmop, 1, 3, nullptr) == 0) {
            const int kind = cm_rectype(deal.cmop);
            if (kind >= 0) t.kinds.push_back(std::to_string(kind) + ":" + std::to_string(deal.ps()->cmo_pars_lineno));
        }
    });
    if (r.raised) t.error = r.msg;
    return t;
}

TEST(ConditionalSections, SectionsAreReadOrSkipped)
{
    struct Row {
        const char *name;
        int deal_mode;
        int seek_assumption;
        const char *text;
        std::vector<std::string> kinds;
        const char *error;
    };
    const std::vector<Row> rows = {
        // CLOSING is skipped in a new deal up to the next comment, which is typed itself.
        {"closing in a new deal", 0, 0, "CLOSING\nTRANCHE \"A\"\n! BLOCK X\nCLASS \"C\"\n", {"0:3", "46:4"}, ""},
        {"closing in a seasoned deal", 1, 0, "CLOSING\nTRANCHE \"A\"\n! X\nCLASS \"C\"\n", {"2:2", "46:4"}, ""},
        {"pricing with a record after it", 0, 0, "PRICING TRANCHE \"A\"\n", {"2:1"}, ""},
        {"sections do not nest", 1, 0, "PRICING\nCLOSING\nTRANCHE \"A\"\n! X\nCLASS \"C\"\n", {"46:5"}, ""},
        {"tax without the assumption", 0, 0, "TAX\nTRANCHE \"A\"\n!\nCLASS \"C\"\n", {"46:4"}, ""},
        {"tax with the assumption", 0, 2, "TAX\nTRANCHE \"A\"\n!\nNOT_TAX\nCLASS \"C\"\n", {"2:2"}, ""},
        {"ifeval zero", 0, 0, "IFEVAL 1-1\nTRANCHE \"A\"\n!\nCLASS \"C\"\n", {"46:4"}, ""},
        {"ifeval non-zero", 0, 0, "IFEVAL 2*3\nTRANCHE \"A\"\n!\nCLASS \"C\"\n", {"2:2", "46:4"}, ""},
        // a value beyond every integer is true, a fraction below 1 false (found by fuzzing)
        {"ifeval huge", 0, 0, "IFEVAL 2*1E30\nTRANCHE \"A\"\n!\nCLASS \"C\"\n", {"2:2", "46:4"}, ""},
        {"ifeval fraction", 0, 0, "IFEVAL 0.5\nTRANCHE \"A\"\n!\nCLASS \"C\"\n", {"46:4"}, ""},
        // SKIPTO "A" is ended by ENDSKIP "A" only; comments do not end it.
        {"skipto by label", 0, 0,
         "SKIPTO \"A\"\nTRANCHE \"X\"\nENDSKIP \"B\"\n! X\nENDSKIP \"A\"\nCLASS \"C\"\n", {"46:6"}, ""},
        {"endskip inside a comment", 0, 0, "SKIPTO \"A\"\nTRANCHE \"X\"\n! ENDSKIP \"A\"\nCLASS \"C\"\n", {"46:4"}, ""},
        {"endskip without skipto", 0, 0, "ENDSKIP \"A\"\nCLASS \"C\"\n", {"46:2"}, ""},
        {"skipto without its label", 0, 0, "SKIPTO \"A\"\nTRANCHE \"X\"\n", {}, "SKIP label not found: A"},
        // The comment that ends a skipped IFDEF section is typed itself.
        {"ifdef of an undeclared variable", 0, 0, "IFDEF #X\nTRANCHE \"A\"\n! CLASS \"C\"\n", {"46:3"}, ""},
        {"ifndef of an undeclared variable", 0, 0, "IFNDEF #X\nTRANCHE \"A\"\n!\n", {"2:2"}, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DispatchDeal deal;
        deal.cmop->cmo_deal_mode = row.deal_mode;
        deal.cmop->cmo_seek_cdi_collat_assumption = (unsigned char)row.seek_assumption;
        const Typed t = type_all(deal, row.text);
        EXPECT_EQ(t.kinds, row.kinds);
        EXPECT_NE(t.error.find(row.error), std::string::npos) << t.error;
        if (!*row.error) {
            EXPECT_EQ(t.error, "");
        }
        EXPECT_EQ(deal.cmop->cmo_skipto_label, nullptr);
    }
}

// The kinds alone, without their lines: a section checked in QA mode is
// read a second time from the lines of a macro, which keep the line number
// of the record that ended the section.
std::vector<int> kinds_of(const Typed &t)
{
    std::vector<int> v;
    for (const std::string &k : t.kinds) v.push_back(std::stoi(k));
    return v;
}

// With "#_DO_CONTEXSEN_QA" every section opened by a key other than SKIPTO
// and ENDSKIP is collected, up to and including the comment that ends it,
// and read again through a macro of its own: the deal reads the same
// records as without the check.
TEST(ConditionalSections, QaModeReadsEachSectionAgainWithTheSameResult)
{
    struct Row {
        const char *name;
        int deal_mode;
        const char *text;
    };
    const std::vector<Row> rows = {
        {"closing skipped", 0, "CLOSING\nTRANCHE \"A\"\n! BLOCK X\nCLASS \"C\"\n"},
        {"closing read", 1, "CLOSING\nTRANCHE \"A\"\n! X\nCLASS \"C\"\n"},
        {"pricing with a record after it", 0, "PRICING TRANCHE \"A\"\n!\nCLASS \"C\"\n"},
        {"ifeval read", 0, "IFEVAL 2*3\nTRANCHE \"A\"\n!\nCLASS \"C\"\n"},
        {"ifeval skipped", 0, "IFEVAL 1-1\nTRANCHE \"A\"\n!\nCLASS \"C\"\n"},
        {"ifdef skipped, its comment typed", 0, "IFDEF #X\nTRANCHE \"A\"\n! CLASS \"C\"\nTRANCHE \"B\"\n"},
        {"two sections", 1, "CLOSING\nTRANCHE \"A\"\n!\nPRICING\nCLASS \"C\"\n!\nCLASS \"D\"\n"},
        {"section to the end of the text", 1, "CLOSING\nTRANCHE \"A\"\n"},
        {"a block macro called inside", 1, "CLOSING\n{#M}\n!\nCLASS \"C\"\n"},
        {"skipto is not checked", 0, "SKIPTO \"A\"\nTRANCHE \"X\"\nENDSKIP \"A\"\nCLASS \"C\"\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DispatchDeal plain, checked;
        for (DispatchDeal *d : {&plain, &checked}) {
            d->cmop->cmo_deal_mode = row.deal_mode;
            d->macro("#M", {"TRANCHE \"M1\"", "CLASS \"M2\""}, 0, MACRO_BLOCK);
        }
        checked.cmop->cmo_contexsen_qa = 1;
        const Typed want = type_all(plain, row.text);
        const Typed got = type_all(checked, row.text);
        ASSERT_EQ(want.error, "");
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(kinds_of(got), kinds_of(want));
    }
}

// A checked section begins and ends in the same block macro.
TEST(ConditionalSections, QaModeSectionStaysInItsMacro)
{
    struct Row {
        const char *name;
        std::vector<std::string> macro;
        const char *text;
        const char *error;
    };
    const std::vector<Row> rows = {
        {"begins inside, ends outside", {"CLOSING", "TRANCHE \"A\""}, "{#M}\nCLASS \"C\"\n!\n",
         "CONTEXSEN started inside of macro {#M} but did not end within"},
        {"begins outside, ends inside", {"CLASS \"C\"", "! END"}, "CLOSING\nTRANCHE \"A\"\n{#M}\n",
         "CONTEXSEN started outside of macro {#M} but ended within"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DispatchDeal deal;
        deal.cmop->cmo_deal_mode = 1;
        deal.cmop->cmo_contexsen_qa = 1;
        deal.macro("#M", row.macro, 0, MACRO_BLOCK);
        const Typed t = type_all(deal, row.text);
        EXPECT_NE(t.error.find(row.error), std::string::npos) << t.error;
    }
}

TEST(ConditionalSections, CollateralLinesEndAtOtherKinds)
{
    DispatchDeal deal;
    const struct {
        const char *record;
        int ends;
    } rows[] = {{" 1 2 3", 0}, {"! X", 0}, {"SCHEDULE \"S\"", 0}, {"CPR", 0}, {"STATE", 0}, {"COLLAT_CONTEXSEN TAX", 0},
                {"TRANCHE \"A\"", 1}, {"COLLATERAL", 1}, {"PRICING", 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.record);
        deal.set_record(row.record, 0);
        EXPECT_EQ(cmo_test_end_of_collat(deal.cmop, -2), row.ends);
    }
}

} // namespace
