// Item names: quoting, the character check by vintage, long names and the
// small name helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/porttext_sig.h"
#include "support/deal_record.h"

namespace {

using testsupport::DealVintage;
using testsupport::OneRecordDeal;

// 21 characters, one more than the limit of 20 passed in the tests below, so it is the shortest
// name that counts as long.
const char kLong21[] = "ABCDEFGHIJKLMNOPQRSTU";

// The fill holds no NUL, so a string comparison on f passes only if the reader wrote the
// terminator itself.
struct Field {
    char f[CMO_NAME_FIELD_SIZE];
    Field() { memset(f, 'Z', sizeof f); }
};

// Seven 5-bit groups cover the 32 bits of the CRC, the last one holding just the top two. Values
// from 10 up are written as letters, so 14 is E and 21 is L. In the field the short form takes
// bytes 0 to 7, the NUL is at 8 and a second at sign at 9 marks a long name.
TEST(LongName, CrcTextAndLayout)
{
    // Published check value of the CRC-32/BZIP2 of this text: 0x278AB883.
    // In 5-bit groups from the low bit: 3, 4, 14, 21, 24, 19, 0 -> "34ELOJ0".
    ASSERT_EQ(cryp_getcrc(kLong21, 21), 0x278AB883u);
    // The same name stands twice in one record, so the second read goes on from where the first
    // left the cursor.
    OneRecordDeal deal(std::string("\"") + kLong21 + "\" \"" + kLong21 + "\"", 1);
    Field a, b;
    cm_pars_item_name(deal.cmop, a.f, 20, 1, "Tranche");
    EXPECT_STREQ(a.f, "@34ELOJ0");
    EXPECT_EQ(a.f[9], '@');
    EXPECT_STREQ(cm_longname(a.f), kLong21);
    cm_pars_item_name(deal.cmop, b.f, 20, 1, "Tranche");
    // Only the short form and its NUL are compared; the bytes behind them belong to each field's
    // own long copy.
    EXPECT_EQ(memcmp(a.f, b.f, 9), 0); // equal long names, equal short forms
    EXPECT_NE(cm_longname(a.f), cm_longname(b.f)); // each its own copy
    // Each field owns its copy and is released separately. Afterwards cm_longname falls back to
    // the text in the field.
    cmo_free_embed_longname(deal.cmop, a.f);
    cmo_free_embed_longname(deal.cmop, b.f);
    EXPECT_STREQ(cm_longname(a.f), a.f); // reference cleared

    // Long mode 2 keeps the short form only.
    deal.set_record(kLong21);
    cm_pars_item_name(deal.cmop, a.f, 20, 2, "Tranche");
    EXPECT_STREQ(a.f, "@34ELOJ0");
    EXPECT_STREQ(cm_longname(a.f), "@34ELOJ0");
}

TEST(ItemName, HeldInPlaceAndRefusedLongNames)
{
    // Exactly 20 characters still fit in place. The closing quote is consumed with the name, which
    // leaves the cursor on the blank.
    OneRecordDeal deal("\"ABCDEFGHIJKLMNOPQRST\" rest", 1);
    Field a;
    cm_pars_item_name(deal.cmop, a.f, 20, 1, "Tranche");
    EXPECT_STREQ(a.f, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(deal.rest(), " REST");

    deal.set_record(std::string("\"") + kLong21 + "\"");
    // Long mode 0 refuses the 21st character, and the message quotes just the 20 that fit.
    EXPECT_NE(deal.trapped([&] { cm_pars_item_name(deal.cmop, a.f, 20, 0, "Tranche"); }), 0);
    EXPECT_EQ(deal.msg(), "Tranche name, ABCDEFGHIJKLMNOPQRST, exceeds max length, 20");

    deal.set_record("\"\"");
    EXPECT_NE(deal.trapped([&] { cm_pars_item_name(deal.cmop, a.f, 20, 1, "Class"); }), 0);
    EXPECT_EQ(deal.msg(), "Class name missing");

    // A name held in place that begins with the at sign is never a long name.
    deal.set_record("@AB");
    cm_pars_item_name(deal.cmop, a.f, 20, 1, "Tranche");
    EXPECT_STREQ(cm_longname(a.f), "@AB");
}

TEST(ItemName, QuoteChecks)
{
    // name and rest are checked even when a message is expected, since reading goes on after it.
    struct Row {
        const char *text;
        int level;
        const char *name;
        const char *rest;
        std::string msg; // the SERIOUS message, "" none
    };
    // A bad character inside quotes ends the name there and stays unread: "AB CD" in quotes gives
    // AB and leaves the blank, CD and the closing quote. A stray quote right behind ABC is
    // consumed instead.
    const Row rows[] = {
        {"ABC(1)", 1, "ABC", "(1)", ""},
        {"ABC!X", 1, "ABC", "!X", ""},
        {"ABC\" X", 1, "ABC", " X", "\" expected before name (ABC\" X)"},
        {"ABC\" X", 0, "ABC", " X", ""}, // checked from level 1 only
        {"\"AB CD\"", 1, "AB", " CD\"", "Invalid character, ' ', in quoted name: AB"},
        {"\"ABC", 1, "ABC", "", "\" expected after name (ABC)"},
        {"\"A(B)\"", 1, "A", "(B)\"", "Invalid character, '(', in quoted name: A"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        OneRecordDeal deal(r.text, r.level);
        // Messages are collected rather than trapped, so the call returns and its name and cursor
        // can be checked.
        deal.collect();
        Field a;
        cm_pars_item_name(deal.cmop, a.f, 20, 1, "Tranche");
        EXPECT_STREQ(a.f, r.name);
        EXPECT_EQ(deal.rest(), r.rest);
        if (r.msg.empty()) {
            EXPECT_TRUE(deal.messages.empty());
        } else {
            ASSERT_EQ(deal.messages.size(), 1u);
            EXPECT_EQ(deal.messages[0], r.msg);
            EXPECT_EQ(deal.levels[0], 1);
        }
    }
}

TEST(ItemName, CharacterCheckByVintageAndLevel)
{
    // Recent: a control number created after 20060816.
    const DealVintage recent{20060817, 0, false}, old{20060816, 0, false};
    struct Row {
        const char *text;
        int level;
        DealVintage vintage;
        const char *label; // nullptr: loan identifier
        std::string msg;
    };
    // Square brackets pass when SYMVAR or PSEUDO SYMVAR follows the name, and in loan identifiers.
    // A colon is still reported in a loan identifier.
    const Row rows[] = {
        {"A:B", 12, recent, "Tranche", " incorrect character \":\" in Tranche name \"A:B\" "},
        {"A,B", 12, recent, "Tranche", " incorrect character \",\" in Tranche name \"A,B\" "},
        {"A:B", 11, recent, "Tranche", ""},
        {"A:B", 12, old, "Tranche", ""}, // level 999 for old deals
        {"A&*+-./B#$%_@", 12, recent, "Tranche", ""},
        {"A[1]", 12, recent, "Tranche", " incorrect character \"[\" in Tranche name \"A[1]\" "},
        {"A[1] SYMVAR", 12, recent, "Tranche", ""},
        {"A[1] PSEUDO SYMVAR", 12, recent, "Tranche", ""},
        {"A[1]", 12, recent, nullptr, ""},
        {"A:1", 12, recent, nullptr, " incorrect character \":\" in LOANID name \"A:1\" "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " level " + std::to_string(r.level));
        OneRecordDeal deal(r.text, r.level, r.vintage);
        deal.collect();
        Field a;
        // Passing the output field itself as the label is how a loan identifier is requested; the
        // message then says LOANID.
        cm_pars_item_name(deal.cmop, a.f, 20, 1, r.label ? r.label : a.f);
        if (r.msg.empty()) {
            EXPECT_TRUE(deal.messages.empty()) << deal.messages[0];
        } else {
            ASSERT_EQ(deal.messages.size(), 1u);
            EXPECT_EQ(deal.messages[0], r.msg);
            EXPECT_EQ(deal.levels[0], 12);
        }
    }
}

TEST(ItemName, SpecialCharacterConversion)
{
    OneRecordDeal deal("X.Y/Z", 1);
    // The switch has to be on before the name is read, as the conversion is part of reading it.
    deal.cmop->cmo_convert_special_char_in_trname = 1;
    Field a;
    cm_pars_item_name(deal.cmop, a.f, 20, 1, "Tranche");
    EXPECT_STREQ(a.f, "X_Y_Z");

    // A long name: the heap copy is converted, the short form stays.
    const std::string longname = "A.B:C,D/E\\F.GHIJKLMNOPQRS";
    deal.set_record(longname);
    cm_pars_item_name(deal.cmop, a.f, 20, 1, "Tranche");
    Field plain;
    memcpy(plain.f, a.f, sizeof a.f);
    EXPECT_STREQ(cm_longname(a.f), "A_B_C_D_E_F_GHIJKLMNOPQRS");
    cmo_free_embed_longname(deal.cmop, a.f);
}

TEST(NameHelpers, GlueExpandSkipVarnames)
{
    OneRecordDeal deal("ABC,DEF", 1);
    Field a;
    char buf[32];
    // The arguments after the buffer are the stop character, the least and greatest length, and
    // the label for messages. The result is the length read, and the stop character is left
    // unread.
    EXPECT_EQ(pars_name_expand(deal.cmop, buf, ',', 0, 20, "Label"), 3);
    EXPECT_STREQ(buf, "ABC");
    EXPECT_EQ(deal.rest(), ",DEF");

    deal.set_record("ABCDEFG HIJ");
    EXPECT_NE(deal.trapped([&] { pars_name_expand(deal.cmop, buf, ' ', 0, 5, "Index subname"); }), 0);
    EXPECT_EQ(deal.msg(), " Index subname \"ABCDE...\" identifier is too long (max length=5)");
    deal.set_record("ABCDEFG HIJ");
    // Without a label an overlong name is cut to 5 characters and raises nothing.
    EXPECT_EQ(pars_name_expand(deal.cmop, buf, ' ', 0, 5, nullptr), 5); // cut silently
    EXPECT_STREQ(buf, "ABCDE");
    deal.set_record("AB");
    EXPECT_NE(deal.trapped([&] { pars_name_expand(deal.cmop, buf, ' ', 3, 5, "Code"); }), 0);
    EXPECT_EQ(deal.msg(), " Code \"AB\" identifier is too short (min length=3)");

    memset(a.f, 0, sizeof a.f);
    strcpy(a.f, "KEEP");
    // The joined name has 24 characters. With long mode 0 that returns 1 and leaves the field as
    // it was; with mode 1 below it is stored as a long name, whose copy must be freed.
    EXPECT_EQ(cm_glue_itemname(deal.cmop, a.f, 20, 0, "ABCDEFGHIJKL", "MNOPQRSTUVWX"), 1);
    EXPECT_STREQ(a.f, "KEEP");
    EXPECT_EQ(cm_glue_itemname(deal.cmop, a.f, 20, 0, "ABC", "DEF"), 0);
    EXPECT_STREQ(a.f, "ABCDEF");
    EXPECT_EQ(cm_glue_itemname(deal.cmop, a.f, 20, 1, "ABCDEFGHIJKL", "MNOPQRSTUVWX"), 0);
    EXPECT_STREQ(cm_longname(a.f), "ABCDEFGHIJKLMNOPQRSTUVWX");
    cmo_free_embed_longname(deal.cmop, a.f);

    deal.set_record("  NAME;X");
    // Leading blanks and the name are skipped, and the character that ended it is returned but not
    // consumed.
    EXPECT_EQ(skip_next_name_tkn(deal.cmop), ';');
    EXPECT_EQ(deal.rest(), ";X");
    // The count runs through the point, tilde, quote and at sign and stops at the blank: 8
    // characters.
    EXPECT_EQ(cm_varname_len(deal.cmop, "#V1.A~\"@ +1"), 8);
    EXPECT_EQ(cm_varname_len(deal.cmop, nullptr), 0);
    // The result is the first character refused, or 0 if there is none. The last argument 1 lets
    // square brackets through.
    EXPECT_EQ(cm_not_allowed_char_in_item_name(deal.cmop, "AB CD", 0), ' ');
    EXPECT_EQ(cm_not_allowed_char_in_item_name(deal.cmop, "A[B]", 1), 0);
}

} // namespace
