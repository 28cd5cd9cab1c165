// Token, keyword, word, string, value-kind, date and currency readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/reftab/cmocurrency.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"
#include "support/deal_record.h"

namespace {

using testsupport::DealVintage;
using testsupport::OneRecordDeal;

// These are the two halves of a keyword reader's message, with the refused token between them:
// "MAYBE" gives Incorrect syntax at "MAYBE". Not a valid keyword. kSyntax also opens the string,
// value-kind and date messages further down, which put their own "Expecting" text after the token,
// so a change of its wording reaches several tests.
const std::string kSyntax = "Incorrect syntax at \"";
const std::string kNotKeyword = "\". Not a valid keyword";

// The readers share one signature, so a single table can drive them all. Each row gets its own
// deal, and trapped turns a raise into a nonzero code instead of letting it end the test.
TEST(Keywords, ListsAndPrefixes)
{
    struct Row {
        const char *text;
        int (*reader)(CMO *);
        int value; // -1: "Not a valid keyword"
        // Compared only for accepted words; in the -1 rows it is a filler.
        const char *rest;
    };
    // The lambdas capture nothing, so they convert to the plain function pointer in Row. The flag
    // they fix picks the unit of the answer: QUARTERLY is 3 months with 1, but 4 payments a year
    // with 0.
    auto quarterly_months = [](CMO *c) { return pars_freq_mos(c, 1); };
    auto quarterly_pays = [](CMO *c) { return pars_freq_mos(c, 0); };
    const Row rows[] = {
        {"TRUE", pars_true_false, 1, ""},
        {"FALSE X", pars_true_false, 0, " X"},
        {"TRUEX(1)", pars_true_false, 1, "(1)"}, // prefix, then on to the token end
        {"MAYBE", pars_true_false, -1, ""},
        {"COMPOUND", pars_imethod, 1, ""},
        {"YES", pars_yes_no, 1, ""},
        {"YESS", pars_yes_no, -1, ""},
        {"QUARTERLY", quarterly_pays, 4, ""},
        {"QUARTERLY", quarterly_months, 3, ""},
        {"MONTH", quarterly_pays, -1, ""},
        {"S", quarterly_months, 6, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        OneRecordDeal deal(r.text, 1);
        int v = -2;
        int code = deal.trapped([&] { v = r.reader(deal.cmop); });
        if (r.value < 0) {
            EXPECT_NE(code, 0);
            // The whole message is compared, so the quoted token must be complete: "YESS" is
            // reported in full, not cut to the valid "YES".
            EXPECT_EQ(deal.msg(), kSyntax + r.text + kNotKeyword);
        } else {
            // ASSERT leaves the test function, so v and the rest of the record are not looked at
            // after an unexpected raise, and later rows do not run.
            ASSERT_EQ(code, 0) << deal.msg();
            EXPECT_EQ(v, r.value);
            EXPECT_EQ(deal.rest(), r.rest);
        }
    }
}

// The answer 10 is reached in three ways: by MTG, by USER, and by an unlisted code when the deal's
// category is CMO_CATEGORY_WL. The one deal is reused, so its category carries over from one
// record to the next.
TEST(Keywords, AgencyByDealCategory)
{
    OneRecordDeal deal("MTG", 1);
    EXPECT_EQ(pars_agency(deal.cmop), 10);
    deal.set_record("USER");
    EXPECT_EQ(pars_agency(deal.cmop), 10);
    deal.set_record("XYZ 5");
    deal.cmop->cmo_category = CMO_CATEGORY_WL;
    EXPECT_EQ(pars_agency(deal.cmop), 10);
    EXPECT_EQ(deal.rest(), " 5");
    // XYZ was accepted just above; with the category back at 0 the same text is refused, which
    // shows that the category alone decides it.
    deal.cmop->cmo_category = 0;
    deal.set_record("XYZ 5");
    EXPECT_NE(deal.trapped([&] { pars_agency(deal.cmop); }), 0);
    EXPECT_EQ(deal.msg(), kSyntax + "XYZ" + kNotKeyword);
}

// The separator readers pass leading blanks and answer 1 after consuming their mark, or 0 when
// other text stands there.
TEST(Separators, EndsAndDateListMarkers)
{
    OneRecordDeal deal(" , X", 1);
    EXPECT_EQ(cm_pars_end_expr(deal.cmop), 1);
    EXPECT_EQ(deal.rest(), " X");
    // XEND counts as an end just as the comma does, and is consumed whole.
    deal.set_record(" XEND Y");
    EXPECT_EQ(cm_pars_end_expr(deal.cmop), 1);
    EXPECT_EQ(deal.rest(), " Y");
    deal.set_record("Y");
    EXPECT_EQ(cm_pars_end_expr(deal.cmop), 0);
    deal.set_record(" & A");
    EXPECT_EQ(pars_block_separator(deal.cmop), 1);
    EXPECT_EQ(deal.rest(), " A");
    deal.set_record("ABC(1) X");
    pars_on_to_next_tkn(deal.cmop);
    EXPECT_EQ(deal.rest(), "(1) X");

    // The marker depends on the kind of list: 99 ends a list of kind 0 but not one of kind 1,
    // which needs 999, while kind -1 ends at "!" and takes 99 as an ordinary entry.
    struct Row {
        const char *text;
        int kind;
        int end;
    } rows[] = {{"99", 0, 1}, {"990", 0, 1}, {"98", 0, 0}, {"99", 1, 0}, {"999", 1, 1}, {"!", -1, 1}, {"99", -1, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " kind " + std::to_string(r.kind));
        deal.set_record(r.text);
        EXPECT_EQ(cm_pars_end_of_datelist(deal.cmop, r.kind), r.end);
        EXPECT_EQ(deal.offset(), 0); // nothing consumed
    }
}

// With a limit of 5, the text fills buf[0] to buf[4] and the terminator goes to buf[5], so buf[6]
// is the first byte that must stay untouched. The last argument chooses how an overlong word is
// reported: 1 raises, 0 answers -1.
TEST(Words, OverlongWordIsCutAndTerminated)
{
    OneRecordDeal deal("  ABCDEFGH rest", 1);
    char buf[8];
    // A nonzero filler makes both mistakes visible: a missing terminator would lengthen the
    // string, and a write too far would replace a Z.
    memset(buf, 'Z', sizeof buf);
    EXPECT_NE(deal.trapped([&] { cm_pars_word(deal.cmop, buf, 5, 1); }), 0);
    EXPECT_EQ(deal.msg(), " Exceeded maximum allowed word length ");
    EXPECT_STREQ(buf, "ABCDE"); // max_length characters and the terminator
    EXPECT_EQ(buf[6], 'Z');     // nothing written past max_length + 1 bytes

    deal.set_record("  ABCDEFGH rest");
    EXPECT_EQ(cm_pars_word(deal.cmop, buf, 5, 0), -1);
    EXPECT_EQ(deal.rest(), "ABCDEFGH REST"); // cursor not moved (white space passed)
    // Without a buffer the word is only measured and passed. Its 8 characters meet the limit of 8
    // exactly, so the limit is inclusive.
    EXPECT_EQ(cm_pars_word(deal.cmop, nullptr, 8, 0), 8);
    EXPECT_EQ(deal.rest(), " REST");
    deal.set_record("A#_1$ B");
    EXPECT_EQ(cm_pars_word(deal.cmop, buf, 7, 0), 5);
    EXPECT_STREQ(buf, "A#_1$");
}

// pars_string2 and pars_cpymalloc_str hand back allocated text that the caller owns, so each
// result is freed against the same cmo_sys. The cursor ends behind the closing quote, which is not
// part of the result.
TEST(Strings, DelimitedRestOfRecordAndMaybe)
{
    OneRecordDeal deal("\"Ab Cd\" tail", 1);
    char *s = pars_string2(deal.cmop, '"');
    EXPECT_STREQ(s, "AB CD"); // from the upper-cased record
    EXPECT_EQ(deal.rest(), " TAIL");
    norvasys_free(s, 0, &deal.cmop->cmo_sys, nullptr);

    deal.set_record("abc");
    EXPECT_NE(deal.trapped([&] { pars_string2(deal.cmop, '"'); }), 0);
    EXPECT_EQ(deal.msg(), kSyntax + "ABC\". Expecting: \"\"\"");

    // 501 characters is one more than allowed; the message shows the first 500 and then dots.
    deal.set_record("\"" + std::string(501, 'X') + "\"");
    EXPECT_NE(deal.trapped([&] { pars_string2(deal.cmop, '"'); }), 0);
    EXPECT_EQ(deal.msg(), "  \"" + std::string(500, 'X') + "...\" identifier is too long (max length=500)");

    deal.set_record("  X");
    // A missing quote is no error here: the answer is null and only the blanks are passed.
    EXPECT_EQ(pars_maybe_string(deal.cmop), nullptr);
    EXPECT_EQ(deal.rest(), "X");

    deal.set_record(": Hello World");
    s = pars_cpymalloc_str(deal.cmop);
    EXPECT_STREQ(s, "Hello World"); // the written case
    norvasys_free(s, 0, &deal.cmop->cmo_sys, nullptr);
}

// One int carries two kinds of answer: a plain integer comes back as its own value, anything else
// as a PARS_TYP_ code. A caller has to tell the codes from values before using the number.
TEST(ValueKind, ParsTypint)
{
    struct Row {
        const char *text;
        int consume;
        int kind;
        const char *rest;
    };
    // Setting consume does not move the cursor for every kind. Digits are passed, even the leading
    // 1 of "1.5", but an expression or a date written with dashes or slashes stays in place to be
    // read again. "12-5" is the integer 12, since no month name follows the dash.
    const Row rows[] = {
        {"5,", 1, 5, ","},
        {"20000115 ", 1, PARS_TYP_DATE, " "},
        {"20000115 ", 0, PARS_TYP_DATE, "20000115 "},
        {"1.5", 1, PARS_TYP_DOUBLE, ".5"},
        {"(X)", 1, PARS_TYP_EXPR, "(X)"},
        {"15-JAN-99", 1, PARS_TYP_DATE, "15-JAN-99"},
        {"12/31/1999", 1, PARS_TYP_DATE, "12/31/1999"},
        {"12-5", 1, 12, "-5"},
        {"31999 ", 1, 31999, " "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        OneRecordDeal deal(r.text, 1);
        int v = 0;
        ASSERT_EQ(deal.trapped([&] { v = pars_typint(deal.cmop, r.consume); }), 0) << deal.msg();
        EXPECT_EQ(v, r.kind);
        EXPECT_EQ(deal.rest(), r.rest);
    }
    // An empty record has no token to quote, so the message names the end of the line instead.
    OneRecordDeal deal("", 1);
    EXPECT_NE(deal.trapped([&] { pars_typint(deal.cmop, 1); }), 0);
    EXPECT_EQ(deal.msg(), "Incorrect syntax at the end of line. Expecting an integer, date, double, or expr");
    deal.set_record("X");
    EXPECT_NE(deal.trapped([&] { pars_typint(deal.cmop, 1); }), 0);
    EXPECT_EQ(deal.msg(), kSyntax + "X\". Expecting an integer, date, double, or expr");
}

// A read has three outcomes: a date, a raise, or a silent 0 with the cursor put back. The deal's
// level and the reader's check argument are separate inputs, and both can change the outcome for
// the same text.
TEST(Dates, WrittenFormsAtLevelZero)
{
    const std::string kDate = "Expecting a date value";
    const std::string kPrefix = kDate + ": ";
    struct Row {
        const char *text;
        int level;
        int check;
        int64_t date;
        const char *rest;
        // Empty selects the branch that expects no raise; when it is set, date and rest are not
        // compared.
        std::string msg;
    };
    // Check 999 also skips validation: 19991315 comes back unchanged despite its month 13. Level
    // 12 is stricter than 11 about what follows the digits: a trailing X is refused, while a
    // semicolon still passes.
    const Row rows[] = {
        {"19990115", 0, 0, 19990115, "", ""},
        {"15-JAN-1999", 0, 0, 19990115, "", ""},
        {"15-JAN-99", 0, 0, 19990115, "", ""},
        {"15-JAN-70", 0, 0, 20700115, "", ""}, // two-digit years below 71 are 20xx
        {"15-JAN-71", 0, 0, 19710115, "", ""},
        {"15-JAN-00", 0, 0, 20000115, "", ""},
        {"15-JANUARY-99 X", 0, 0, 19990115, " X", ""},
        {"1/15/1999", 0, 0, 19990115, "", ""},
        {"1999/1/15", 0, 0, 19990115, "", ""},
        {"1/1999", 0, 0, 19990101, "", ""},
        {"13/15/1999", 0, 0, 0, "13/15/1999", ""}, // silently 0, cursor back
        {"19991315", 0, 0, 0, "", kSyntax + "19991315\". " + kDate},
        {"19991315", 0, 999, 19991315, "", ""}, // check level 999: never a message
        {"15-XYZ-99", 0, 0, 0, "", kPrefix + " dd-MON-YY style date has bad Month"},
        {"15-XYZ-99", 0, 999, 0, "15-XYZ-99", ""},
        {"15-JAN", 0, 0, 0, "", kPrefix + " dd-MON-YY style is missing year"},
        {"19990115X", 11, 0, 19990115, "X", ""},
        {"19990115X", 12, 0, 0, "", kSyntax + "19990115X\". " + kDate},
        {"19990115;", 12, 0, 19990115, ";", ""},
        {"20000115 ", 0, 0, 20000115, " ", ""},
        {"JAN-99", 0, 0, 0, "", kPrefix + " JAN-99"}, // no payment day known
        {"?", 0, 0, 0, "", kSyntax + "?\". " + kDate},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " level " + std::to_string(r.level) + " check " +
                     std::to_string(r.check));
        OneRecordDeal deal(r.text, r.level);
        int64_t d = -1;
        int code = deal.trapped([&] { d = pars_date_chk_errlevel(deal.cmop, r.check); });
        if (r.msg.empty()) {
            ASSERT_EQ(code, 0) << deal.msg();
            EXPECT_EQ(d, r.date);
            EXPECT_EQ(deal.rest(), r.rest);
        } else {
            EXPECT_NE(code, 0);
            EXPECT_EQ(deal.msg(), r.msg);
        }
    }
}

// JAN-99 was refused in the table above for want of a payment day. With day 25 set it becomes
// 19990125, and 0-INIT takes the dated date of the deal's first block.
TEST(Dates, MonthYearTakesThePaymentDayAndInit)
{
    OneRecordDeal deal("JAN-99", 0);
    BLOCK first{};
    first.pb_dated_date = 19980201;
    deal.cmop->cmo_first_blkp = &first;
    deal.cmop->cmo_deal_pay_dd = 25;
    EXPECT_EQ(pars_date_chk_errlevel(deal.cmop, 0), 19990125);
    deal.set_record("0-INIT");
    EXPECT_EQ(pars_date_chk_errlevel(deal.cmop, 0), 19980201);
}

TEST(Dates, TwoDigitYearCheckByVintage)
{
    // The Y2K check is graded at SERIOUS and applies to deals whose control
    // number was created on or after 19990415, or, without one, settled
    // after 19980430 (after 20000430 when the base file began with ":").
    struct Row {
        DealVintage vintage;
        bool raised;
    } rows[] = {
        {{19990415, 0, false}, true},  {{19990414, 0, false}, false}, {{0, 19980501, false}, true},
        {{0, 19980430, false}, false}, {{0, 20000430, true}, false},  {{0, 20000501, true}, true},
    };
    // The rows sit in pairs on either side of each cutoff, one day apart, so a comparison that is
    // off by one fails here.
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.vintage.ctrlno_created) + " " + std::to_string(r.vintage.settle_date));
        OneRecordDeal deal("15-JAN-99", 1, r.vintage);
        // Collecting has to be switched on before the read. The complaint is then stored with its
        // level, and the read still delivers its date.
        deal.collect();
        EXPECT_EQ(pars_date_chk_errlevel(deal.cmop, 0), 19990115);
        if (r.raised) {
            ASSERT_EQ(deal.messages.size(), 1u);
            EXPECT_EQ(deal.messages[0], "Bad YYYY year value (Y2K consideration)");
            EXPECT_EQ(deal.levels[0], 1);
        } else {
            EXPECT_TRUE(deal.messages.empty());
        }
    }
    OneRecordDeal deal("15-JAN-99", 0); // level 0: never checked
    deal.collect();
    pars_date_chk_errlevel(deal.cmop, 0);
    EXPECT_TRUE(deal.messages.empty());
}

// The steps build on one deal and their order matters: the currency switch comes first, then USD
// as the only currency, then GBP as the second.
TEST(Currency, CodesAndTheDealsCurrency)
{
    OneRecordDeal deal("USD", 1);
    EXPECT_NE(deal.trapped([&] { cm_pars_currency(deal.cmop); }), 0);
    EXPECT_EQ(deal.msg(), "Deal contains CURRENCY references. You must set qelmmisc_accept_currency to TRUE before "
                          "parsing");
    deal.cmop->cmo_accept_currency = 1;
    deal.set_record("USD");
    deal.cmop->cmo_cdi_dir = norvasys_cpymalloc(TEST_DATA_DIR "/reftables/currency/", &deal.cmop->cmo_sys, nullptr);
    CURRENCY *c = cm_pars_currency(deal.cmop);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->currency_no, 0); // the first currency of the table
    EXPECT_EQ(deal.cmop->cmo_currency_id, 0);
    deal.set_record("USD");
    cm_pars_currency(deal.cmop);
    // Reading USD again adds no entry; both lists still hold one.
    EXPECT_EQ(deal.cmop->cmo_n_currency_ids, 1); // listed once
    EXPECT_EQ(deal.cmop->cmo_n_ref_currency_ids, 1);
    // A second currency makes the deal's currency "several", also when the
    // first one is number 0.
    deal.set_record("GBP");
    c = cm_pars_currency(deal.cmop);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->currency_no, 1);
    EXPECT_EQ(c->currency_number, 826);
    EXPECT_EQ(deal.cmop->cmo_currency_id, -1);
    // A code one letter short and one a letter long fail alike. JPY below has the right length, so
    // it gets as far as the lookup and fails with a message that names the deal.
    for (const char *bad : {"US", "USDX"}) {
        deal.set_record(bad);
        EXPECT_NE(deal.trapped([&] { cm_pars_currency(deal.cmop); }), 0);
        EXPECT_EQ(deal.msg(), "Invalid currency code");
    }
    deal.set_record("JPY");
    EXPECT_NE(deal.trapped([&] { cm_pars_currency(deal.cmop); }), 0);
    EXPECT_EQ(deal.msg(), "Currency JPY in TESTDEAL not found in currency file(s).");
}

} // namespace
