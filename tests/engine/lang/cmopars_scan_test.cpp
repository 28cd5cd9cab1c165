// Scanning primitives: a table of (record, cursor, call, result, cursor
// after, error), the word copy, quoted strings in both cases, and the
// syntax-error raise.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/reader_fixture.h"

namespace {

using readertest::Deal;

// The lists end with nullptr because some calls pass a count of 0, and then nothing else tells
// where the list stops.
const char *const kCollat[] = {"COLLAT", nullptr};
// The order matters: ABC stands before ABCD, so a prefix match on the text ABCD takes entry 0 and
// stops at 3 without reaching the longer entry.
const char *const kShadow[] = {"ABC", "ABCD", nullptr};
// Used by the mode 3 rows and kept in alphabetical order. With a count of 2, GAMMA is the third
// entry and is not found.
const char *const kSorted[] = {"ALPHA", "BETA", "GAMMA", nullptr};
// The two patterns share their first word, so the one with ONTO fails only after MERGE has
// matched. That shows the cursor going back to 0 from the middle of a pattern.
const char *const kMergeInto[] = {"MERGE", "INTO", nullptr};
const char *const kMergeOnto[] = {"MERGE", "ONTO", nullptr};
// FALSE is entry 0 and TRUE entry 1, so the index found is also the truth value.
const char *const kTrue[] = {"FALSE", "TRUE", nullptr};

// One call on one record. The functions take different arguments, so fn wraps each of them as a
// call on the deal that gives an int; functions with no result of their own return 0.
struct Row {
    const char *text;
    size_t cursor;
    const char *call;
    std::function<int(CMO *)> fn;
    // Compared only when the row expects no error. The -1 in the raising rows is a filler.
    int result;
    size_t after;
    const char *error; // the raised message, or nullptr for none
};

// The list rows tell the match modes apart by where the cursor ends. On COLLATERAL with the entry
// COLLAT, mode 0 stops behind the entry at 6, mode 1 runs on to the end of the token at 10, and
// mode 2 refuses because the word is longer than the entry. The last argument is what a miss
// returns: -1 or 9 in these rows.
TEST(ScanningPrimitives, TableOfCases)
{
    // Offsets count from the start of the record, leading blanks included: TRAN on "  TRANCHE"
    // matches 4 characters and leaves the cursor at 2 + 4 = 6. Misses differ. pars_maybe_word puts
    // the cursor back to 0, while pars_maybe_len leaves it behind the blanks at 2, so a caller
    // can't count on one rule for both.
    const Row rows[] = {
        // Prefix matches stop after the keyword; whole words need a blank or the end after it.
        {"  TRANCHE", 0, "pars_maybe_len TRAN", [](CMO *c) { return pars_maybe_len(c, "TRAN"); }, 4, 6, nullptr},
        {"  TRANCHE", 0, "pars_maybe_word TRAN", [](CMO *c) { return pars_maybe_word(c, "TRAN"); }, 0, 0, nullptr},
        {"  TRANCHE 1", 0, "pars_maybe_word TRANCHE", [](CMO *c) { return pars_maybe_word(c, "TRANCHE"); }, 7, 9, nullptr},
        {"  TRANCHE", 0, "pars_maybe_word TRANCHE at end", [](CMO *c) { return pars_maybe_word(c, "TRANCHE"); }, 7, 9, nullptr},
        {"  BOND", 0, "pars_maybe_word TRAN no match", [](CMO *c) { return pars_maybe_word(c, "TRAN"); }, 0, 0, nullptr},
        // A tab among the blanks is white as well: the word after it is still looked at.
        {"  \tTRANCHE 1", 0, "pars_maybe_word TRANCHE after a tab", [](CMO *c) { return pars_maybe_word(c, "TRANCHE"); }, 7, 10, nullptr},
        {"  \tBOND", 0, "pars_maybe_word TRAN after a tab, no match", [](CMO *c) { return pars_maybe_word(c, "TRAN"); }, 0, 0, nullptr},
        {"  TRANCHE", 0, "pars_peek_len TRAN", [](CMO *c) { return pars_peek_len(c, "TRAN"); }, 4, 2, nullptr},
        {"  BOND", 0, "pars_maybe_len miss stays past blanks", [](CMO *c) { return pars_maybe_len(c, "TRAN"); }, 0, 2, nullptr},
        {" ALL X", 0, "pars_exact_word ALL", [](CMO *c) { return pars_exact_word(c, "ALL"); }, 1, 4, nullptr},
        // The whole-word error points before the white space; the raise leaves the cursor behind the token.
        {" ALLOC", 0, "pars_exact_word ALL on ALLOC", [](CMO *c) { return pars_exact_word(c, "ALL"); }, -1, 6,
         "Incorrect syntax at \"ALLOC\". Expecting: whole word of \"ALL\""},
        {"  AB CD", 0, "pars_exact XYZ", [](CMO *c) { return pars_exact(c, "XYZ"); }, -1, 4,
         "Incorrect syntax at \"AB\". Expecting: \"XYZ\""},
        {" (A)", 0, "pars_exact_char (", [](CMO *c) { return pars_exact_char(c, '('); }, 1, 2, nullptr},
        {" )", 0, "pars_exact_char ( on )", [](CMO *c) { return pars_exact_char(c, '('); }, -1, 2,
         "Incorrect syntax at \")\". Expecting: \"(\""},
        {"   ", 0, "pars_exact_char = at end", [](CMO *c) { return pars_exact_char(c, '='); }, -1, 3,
         "Incorrect syntax at the end of line. Expecting: \"=\""},
        {" XY", 0, "pars_peek_char X", [](CMO *c) { return pars_peek_char(c, 'X'); }, 1, 1, nullptr},
        {" XY", 0, "pars_maybe_char X", [](CMO *c) { return pars_maybe_char(c, 'X'); }, 1, 2, nullptr},
        {" XY", 0, "pars_maybe_char Y", [](CMO *c) { return pars_maybe_char(c, 'Y'); }, 0, 1, nullptr},
        {"", 0, "pars_maybe_char NUL at end", [](CMO *c) { return pars_maybe_char(c, '\0'); }, 0, 0, nullptr},
        {" (A)", 0, "cm_pars_starting_expr", [](CMO *c) { return cm_pars_starting_expr(c); }, 1, 1, nullptr},
        {"   ! comment", 0, "pars_data_remains before !", [](CMO *c) { return pars_data_remains(c); }, 0, 3, nullptr},
        {"   ", 0, "pars_data_remains at end", [](CMO *c) { return pars_data_remains(c); }, 0, 3, nullptr},
        {"  X", 0, "pars_data_remains", [](CMO *c) { return pars_data_remains(c); }, 1, 2, nullptr},
        // A word is its first character, whatever it is, then letters, digits and # $ % _ @.
        {"(A B", 0, "cm_scan_word (A", [](CMO *c) { return cm_scan_word(c); }, 2, 0, nullptr},
        {"A-B", 0, "cm_scan_word A-B", [](CMO *c) { return cm_scan_word(c); }, 1, 0, nullptr},
        {"X", 1, "cm_scan_word at end", [](CMO *c) { return cm_scan_word(c); }, 0, 1, nullptr},
        {"#V_1$%@ X", 0, "cm_scan_word symbol characters", [](CMO *c) { return cm_scan_word(c); }, 7, 0, nullptr},
        {" A", 0, "cm_scan_word on a blank", [](CMO *c) { return cm_scan_word(c); }, 2, 0, nullptr},
        // Match modes.
        {"COLLATERAL 5", 0, "mode 1 COLLAT", [](CMO *c) { return pars_ith_name_from_list2(c, kCollat, 0, 0, 1, -1); }, 0, 10, nullptr},
        {"COLLATERAL 5", 0, "mode 0 COLLAT", [](CMO *c) { return pars_ith_name_from_list2(c, kCollat, 0, 0, 0, -1); }, 0, 6, nullptr},
        {" COLLATERAL 5", 0, "mode 2 COLLAT", [](CMO *c) { return pars_ith_name_from_list2(c, kCollat, 0, 0, 2, -1); }, -1, 1, nullptr},
        {" COLLATERAL 5", 0, "mode 2 COLLAT error", [](CMO *c) { return pars_ith_name_from_list2(c, kCollat, 0, 1, 2, -1); }, -1, 11,
         "Incorrect syntax at \"COLLATERAL\". Not a valid keyword"},
        {"ABCD", 0, "mode 0 shadowed entry", [](CMO *c) { return pars_ith_name_from_list2(c, kShadow, 0, 0, 0, -1); }, 0, 3, nullptr},
        {" TRUE(1)", 0, "mode 1 before (", [](CMO *c) { return pars_ith_name_from_list2(c, kTrue, 0, 0, 1, -1); }, 1, 5, nullptr},
        {" TRUEX Y", 0, "mode 1 rest of token", [](CMO *c) { return pars_ith_name_from_list2(c, kTrue, 0, 0, 1, -1); }, 1, 6, nullptr},
        {" GAMMA+1", 0, "mode 3 counted", [](CMO *c) { return pars_ith_name_from_list2(c, kSorted, 0, 0, 3, -1); }, 2, 6, nullptr},
        {"ALPHA", 0, "mode 3 first", [](CMO *c) { return pars_ith_name_from_list2(c, kSorted, 3, 0, 3, -1); }, 0, 5, nullptr},
        {" BET A", 0, "mode 3 miss", [](CMO *c) { return pars_ith_name_from_list2(c, kSorted, 3, 0, 3, 9); }, 9, 1, nullptr},
        {" GAMMA", 0, "mode 3 outside n", [](CMO *c) { return pars_ith_name_from_list2(c, kSorted, 2, 0, 3, 9); }, 9, 1, nullptr},
        // Patterns: each word a prefix, the cursor moved to the token end; a miss puts the cursor back.
        {"MERGE_X INTO_Y", 0, "pattern MERGE INTO", [](CMO *c) { return cm_pars_pattern_matches(c, kMergeInto); }, 1, 14, nullptr},
        {"MERGE_X INTO_Y", 0, "pattern MERGE ONTO", [](CMO *c) { return cm_pars_pattern_matches(c, kMergeOnto); }, 0, 0, nullptr},
        // Token ends.
        {"ABC(D", 0, "skip_past_end_of_tkn", [](CMO *c) { skip_past_end_of_tkn(c); return 0; }, 0, 3, nullptr},
        {"(ABC D", 0, "skip_past_end_of_tkn on (", [](CMO *c) { skip_past_end_of_tkn(c); return 0; }, 0, 4, nullptr},
        {" ABC", 0, "skip_past_end_of_tkn on a blank", [](CMO *c) { skip_past_end_of_tkn(c); return 0; }, 0, 0, nullptr},
        {"A\tB", 0, "skip_past_end_of_tkn tab", [](CMO *c) { skip_past_end_of_tkn(c); return 0; }, 0, 1, nullptr},
        // Quoted strings.
        {" \"AB\" C", 0, "skip quoted string", [](CMO *c) { return (int)(cm_skip_past_end_of_quoted_string(c) - c->cmo_pars_status.cmo_pars_recbuf); }, 5, 5, nullptr},
        {" \"AB", 0, "skip quoted string unclosed", [](CMO *c) { cm_skip_past_end_of_quoted_string(c); return 0; }, -1, 2,
         "AB has no closing '\"' "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.call) + " on [" + r.text + "]");
        // A new deal for each row, so a raise or a moved cursor in one row can't affect the next.
        Deal d;
        // The second argument is the starting cursor. The row with "X" and 1 uses it to begin at
        // the end of the record.
        d.set_record(r.text, r.cursor);
        int got = -1;
        readertest::Raised e = d.trapped([&] { got = r.fn(d.cmop); });
        if (r.error) {
            EXPECT_TRUE(e.raised);
            // Looks for the text anywhere in the message, so a row can name just the part that
            // matters.
            EXPECT_NE(e.msg.find(r.error), std::string::npos) << e.msg;
        } else {
            EXPECT_FALSE(e.raised) << e.msg;
            EXPECT_EQ(got, r.result);
        }
        // Applies to raised rows as well, since the cursor after an error is part of what callers
        // see: an unclosed string leaves it just behind the opening quote, at 2 for a record with
        // one leading blank.
        EXPECT_EQ(d.cursor(), r.after);
    }
}

TEST(ScanningPrimitives, KeywordHashLookup)
{
    // The position in this array is the number the lookup returns, so TWO gives 1. The list ends
    // with nullptr, like the ones above.
    const char *names[] = {"ONE", "TWO", nullptr};
    Deal d;
    HASH_TABLE *tablep = nullptr;
    norvasys_make_hash_table((char **)names, 0, 4, &d.cmop->cmo_sys, &tablep);
    d.set_record(" TWO X", 0);
    // The third argument chooses what a miss does: 0 returns the value given last, 1 raises. Here
    // the name is found and -5 is not used.
    EXPECT_EQ(pars_name_from_hash(d.cmop, tablep, 0, -5), 1);
    EXPECT_EQ(d.cursor(), 4u);
    d.set_record(" TWOX", 0);
    // The whole token is looked up, so TWOX doesn't match TWO. The miss returns -5 with the cursor
    // past the blank at 1.
    EXPECT_EQ(pars_name_from_hash(d.cmop, tablep, 0, -5), -5);
    EXPECT_EQ(d.cursor(), 1u);
    // Starts from the cursor the miss left at 1, on the same record; the token is still there to
    // be named in the message.
    readertest::Raised e = d.trapped([&] { pars_name_from_hash(d.cmop, tablep, 1, -5); });
    EXPECT_NE(e.msg.find("Incorrect syntax at \"TWOX\". Not a valid keyword"), std::string::npos) << e.msg;
    // The table was made with the deal's cmo_sys and is freed with the same one, while the deal
    // still exists.
    Norvasys_free_hash_table(&tablep, &d.cmop->cmo_sys, nullptr);
}

TEST(ScanningPrimitives, WordCopyMovesPastTheWord)
{
    Deal d;
    d.set_record("#RATE_1+2", 0);
    // The caller owns the copy and frees it below. "+" is not a word character, so the word is
    // #RATE_1 and the cursor moves over its 7 characters.
    char *w = cm_pars_word_malloc(d.cmop);
    EXPECT_STREQ(w, "#RATE_1");
    EXPECT_EQ(d.cursor(), 7u);
    norvasys_free(w, 0, &d.cmop->cmo_sys, nullptr);
}

// Quoted text: the as-read copy keeps its case; reads into the same
// destination concatenate unless the first is freed; an empty string is
// empty; an unclosed one names the item.
TEST(ScanningPrimitives, QuotedStrings)
{
    Deal d;
    // Two records: the first holds three strings, the last of them empty, and the second a string
    // with no closing quote. Each cm_rdrec_v3 call below reads the next one.
    d.start_text("NAME \"Hello World\" \"x\" \"\"\nNAME \"open\n");
    ASSERT_EQ(cm_rdrec_v3(d.cmop, 1, 3, nullptr), 0);
    // Moves the cursor past the keyword so that the first read starts at a string.
    pars_maybe_len(d.cmop, "NAME");
    char *text = nullptr;
    // The first flag frees what text held before, and null is accepted for a first read. The
    // second flag takes the as-read copy. The result is the length, 11 for Hello World.
    EXPECT_EQ(cm_pars_quoted_string(d.cmop, &text, 1, 1, "TRANCHE", "NAME"), 11);
    EXPECT_STREQ(text, "Hello World");
    // Without the freeing flag the new string is added to the old one, and the result is the
    // length of the whole: 11 + 1 = 12.
    EXPECT_EQ(cm_pars_quoted_string(d.cmop, &text, 0, 1, "TRANCHE", "NAME"), 12);
    EXPECT_STREQ(text, "Hello Worldx");
    // An empty string still leaves a valid, empty text and not a null pointer; the length is 0.
    EXPECT_EQ(cm_pars_quoted_string(d.cmop, &text, 1, 1, "TRANCHE", "NAME"), 0);
    EXPECT_STREQ(text, "");
    // Offset 5 is the opening quote of the first string, behind NAME and a blank. Reading it again
    // with the second flag at 0 takes the text from the record buffer, where letters are in upper
    // case.
    d.ps()->cmo_pars_cursorp = d.ps()->cmo_pars_recbuf + 5;
    EXPECT_EQ(cm_pars_quoted_string(d.cmop, &text, 1, 0, "TRANCHE", "NAME"), 11);
    EXPECT_STREQ(text, "HELLO WORLD");

    ASSERT_EQ(cm_rdrec_v3(d.cmop, 1, 3, nullptr), 0);
    pars_maybe_len(d.cmop, "NAME");
    readertest::Raised e = d.trapped([&] { cm_pars_quoted_string(d.cmop, &text, 1, 1, "TRANCHE", "NAME"); });
    // The two names passed to the call, TRANCHE and NAME, open the message, so the user sees which
    // item was left open.
    EXPECT_NE(e.msg.find("TRANCHE NAME has no closing '\"' "), std::string::npos) << e.msg;
    norvasys_free(text, 0, &d.cmop->cmo_sys, nullptr);
}

} // namespace
