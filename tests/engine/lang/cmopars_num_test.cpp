// Number readers: pars_dbl with the 32nds reader behind it, pars_longint
// and the small wrappers, read from a deal record at the reader's cursor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <string>

#include "engine/lang/cmopars.h"
#include "support/deal_record.h"

namespace {

using testsupport::OneRecordDeal;

const std::string kSyntax = "Incorrect syntax at \"";
std::string num_msg(const std::string &token, const std::string &reason)
{
    return kSyntax + token + "\". Invalid floating-point number " + reason;
}

struct NumRow {
    const char *text;
    int level;
    double value;     // expected when no message
    const char *rest; // record text at the cursor afterwards
    std::string msg;  // "" when the number reads
};

void check_rows(const std::vector<NumRow> &rows, double (*reader)(CMO *))
{
    for (const NumRow &r : rows) {
        SCOPED_TRACE(std::string("text \"") + r.text + "\" level " + std::to_string(r.level));
        OneRecordDeal deal(r.text, r.level);
        double v = 0.0;
        int code = deal.trapped([&] { v = reader(deal.cmop); });
        if (r.msg.empty()) {
            ASSERT_EQ(code, 0) << deal.msg();
            EXPECT_NEAR(v, r.value, 1e-12 * std::max(1.0, std::fabs(r.value))) << "read " << v;
            EXPECT_EQ(deal.rest(), r.rest);
        } else {
            EXPECT_NE(code, 0);
            EXPECT_EQ(deal.msg(), r.msg);
        }
    }
}

TEST(ParsDbl, EdgeTable)
{
    // Values by hand: a 32nd is 0.03125, half of one 0.015625, an eighth
    // of one 0.00390625.
    const std::vector<NumRow> rows = {
        {"1,234,567.89", 1, 1234567.89, "", ""},
        {"12,34", 0, 0, "", num_msg("12,34", "Bad comma thousands separator")},
        {"1.5,2", 1, 1.5, ",2", ""},
        {".5", 1, 0.5, "", ""},
        {"5.", 1, 5.0, "", ""},
        {"0", 1, 0.0, "", ""},
        {".", 1, 0, "", num_msg(".", "No number entered")},
        {"--5", 1, 0, "", num_msg("--5", "No number entered")},
        {"5%", 1, 0.05, "", ""},
        {"-5%", 1, -0.05, "", ""},
        {"2.5E1%", 1, 0.25, "", ""}, // percent before the exponent: 0.025 * 10
        {"$1,000", 1, 1000.0, "", ""},
        {"1E-51", 1, 0.0, "", ""},
        {"1E51", 1, 0, "", num_msg("1E51", "Power-of-10 too large")},
        {"2E50", 1, 0, "", num_msg("2E50", "Too great a power of 10")},
        {"1E+3", 1, 1000.0, "", ""},
        {"1E3", 1, 1000.0, "", ""},
        {"1.5E-2", 1, 0.015, "", ""},
        {"5 X", 1, 5.0, "X", ""},
        {"5X", 1, 0, "", num_msg("5X", "Bad character in number")},
        {"5;", 1, 5.0, ";", ""},
        {"(2*3)", 1, 6.0, "", ""},
        {"(2*3), 7", 1, 6.0, " 7", ""},
        {"-(2)", 1, 0, "", num_msg("-(2)", "No number entered")},
        {"99-16", 0, 99.5, "", ""},
        {"99-16+", 0, 99.515625, "", ""},
        {"99-162", 0, 99.5078125, "", ""}, // 16 + 2/8 = 16.25 32nds
        {"99-1", 0, 99.03125, "", ""},
        {"99-32", 0, 0, "", num_msg("99-32", "32nds too large")},
        {"99-1234", 0, 0, "", num_msg("99-1234", "Too many 32nds digits")},
        {"0-16", 0, 0.5, "", ""},
        {"-99-16", 0, -99.5, "", ""},
        {"99-16", 1, 99.0, "-16", ""},
        {"+99-16", 0, 83.0, "", ""}, // the legacy reader takes it as the formula +99-16
        {"1.0X", 1, 0, "", num_msg("1.0X", "Bad terminator")},
        {"1.5X", 1, 0, "", num_msg("1.5X", "Bad character in number")},
        {"1.5-", 1, 0, "", num_msg("1.5-", "Can't mix decimal point & 32nds")},
        {"1.2.3", 1, 0, "", num_msg("1.2.3", "Illegal use of decimal point")},
        {"1E2E3", 1, 0, "", num_msg("1E2E3", "Bad power of 10 notation")},
        {"5\xff", 1, 0, "", num_msg("5\xff", "Bad character in number")},
        {"  7 ", 1, 7.0, "", ""},
    };
    check_rows(rows, pars_dbl);
}

// A decimal text reads as the double nearest to it, bit for bit what the C
// library's strtod (correctly rounded) makes of the same text. Summing the
// digits' place values rounds many times: 0.75 came out one unit above.
TEST(ParsDbl, DecimalTextReadsAsTheNearestDouble)
{
    const std::string long_fraction = "0." + std::string(40, '3') + "1" + std::string(300, '7');
    const std::string long_integer = std::string(30, '9') + ".5";
    const char *texts[] = {
        "0.75", "0.1", "0.7", "1.15", "2.675", "1.005", "4.35", "0.3", "123456789.123456789",
        "9007199254740993",          // 2^53 + 1: a tie, to even
        "9007199254740993.0000001",  // just above the tie
        "1234567890123456789012345", "0.000001234", "0.000000000000000000000000000000000000000001234",
        "2.2250738585072014E-38", "123.456E-7", "8.589973E9", "0.1E1", "1E-50", "5.5E-49", "3.3E40",
        "6000000.00", "5.500000000", "0.916666666666667", "0.95000000000000007",
    };
    std::vector<std::string> all(std::begin(texts), std::end(texts));
    all.push_back(long_fraction);
    all.push_back(long_integer);
    for (const std::string &t : all) {
        SCOPED_TRACE("text \"" + t + "\"");
        OneRecordDeal deal(t, 1);
        double v = -1.0;
        ASSERT_EQ(deal.trapped([&] { v = pars_dbl(deal.cmop); }), 0) << deal.msg();
        const double want = strtod(t.c_str(), nullptr);
        EXPECT_EQ(v, want) << std::hexfloat << "read " << v << ", strtod " << want;
        EXPECT_EQ(deal.rest(), "");
    }
}

// Percent signs, thousands commas and signs are the reader's own; the rest
// of the text still reads as the nearest double of the figure it stands for.
TEST(ParsDbl, PercentsCommasAndSignsReadAsTheNearestDouble)
{
    struct Row {
        const char *text, *same_as; // same_as: the plain decimal text of the value
    } rows[] = {
        {"5%", "0.05"},         {"0.75%", "0.0075"},  {"2.5E1%", "0.25"},  {"-1.15", "-1.15"},
        {"1,234,567.89", "1234567.89"}, {"$6,000,000.00", "6000000"}, {"+0.75", "0.75"}, {"12.34%", "0.1234"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        OneRecordDeal deal(r.text, 1);
        double v = -1.0;
        ASSERT_EQ(deal.trapped([&] { v = pars_dbl(deal.cmop); }), 0) << deal.msg();
        EXPECT_EQ(v, strtod(r.same_as, nullptr)) << std::hexfloat << v;
    }
}

// Shares written as percentages (USE PCT, COMBO parts): the figure is a
// percent with or without its "%" sign, never divided twice.
TEST(ParsDblPctfrac, APercentSignDividesOnce)
{
    struct Row {
        const char *text;
        int level;
        const char *same_as;
    } rows[] = {
        {"5%", 1, "0.05"},   {"5", 1, "0.05"},      {"50", 1, "0.5"},     {"100%", 1, "1"},
        {"0.75", 1, "0.0075"}, {"12.5%", 1, "0.125"}, {"-5%", 1, "-0.05"}, {"(25*2)", 1, "0.5"},
        {"99-16", 0, "0.995"}, // 32nds at level 0: 99.5 percent
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        OneRecordDeal deal(r.text, r.level);
        double v = -1.0;
        ASSERT_EQ(deal.trapped([&] { v = pars_dbl_pctfrac(deal.cmop); }), 0) << deal.msg();
        EXPECT_EQ(v, strtod(r.same_as, nullptr)) << std::hexfloat << v;
        EXPECT_EQ(deal.rest(), "");
    }
}

// Plain decimals (digits, one point, a blank or the end after them) are the
// bulk of a deal file. Over a grid of them, around 15 significant digits
// and 20 places, with leading and trailing zeros, each reads as strtod reads
// it, as a percent figure as strtod reads it with "e-2", and leaves the
// cursor past one blank. Texts one step off the plain form go on to the
// signs, dollars, exponents and messages of the full reader.
TEST(ParsDbl, PlainDecimalsReadAsStrtodAndOtherFormsAsBefore)
{
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    int bad = 0;
    for (int ndig = 1; ndig <= 24; ndig++)
        for (int k = 0; k < 30; k++) {
            std::string digits;
            for (int i = 0; i < ndig; i++) digits += (char)('0' + next() % 10);
            if (k % 5 == 1) digits[0] = '0';                 // a leading zero
            if (k % 5 == 2) digits.back() = '0';             // a trailing zero
            if (k % 5 == 3) digits = std::string((size_t)ndig, '9');
            const size_t point = (size_t)(next() % (ndig + 2)); // ndig + 1: no point
            std::string text = point > digits.size() ? digits : digits.substr(0, point) + "." + digits.substr(point);
            const bool blank = k % 2 == 0;
            const std::string record = blank ? "  " + text + " X" : text;
            const std::string want_rest = blank ? "X" : "";
            for (bool pct : {false, true}) {
                OneRecordDeal deal(record, 1);
                double v = -1.0;
                const int code = deal.trapped([&] { v = pct ? pars_dbl_pctfrac(deal.cmop) : pars_dbl(deal.cmop); });
                const std::string ref = (text == "." ? "0" : text) + (pct ? "e-2" : "");
                const double want = strtod(ref.c_str(), nullptr);
                if ((code != 0 || v != want || deal.rest() != want_rest) && ++bad <= 5)
                    ADD_FAILURE() << "\"" << record << "\" pct " << pct << ": code " << code << " " << deal.msg()
                                  << std::hexfloat << " read " << v << " strtod " << want << " rest \"" << deal.rest()
                                  << "\"";
            }
        }
    EXPECT_EQ(bad, 0);

    const std::vector<NumRow> rows = {
        {"5 ", 1, 5.0, "", ""},
        {"5  X", 1, 5.0, " X", ""}, // one blank goes with the number
        {"5$ X", 1, 5.0, " X", ""}, // so does a dollar sign
        {"5\tX", 1, 5.0, "X", ""},
        {"0.50X", 1, 0, "", num_msg("0.50X", "Bad terminator")},
        {"0.5.", 1, 0, "", num_msg("0.5.", "Illegal use of decimal point")},
        {"1.00.5", 1, 0, "", num_msg("1.00.5", "No number entered")},
        {". 5", 1, 0, "", num_msg(".", "No number entered")},
        {"1.25E2 X", 1, 125.0, "X", ""},
        {"1.25% X", 1, 0.0125, " X", ""},
        {"12, 5", 1, 0, "", num_msg("12,", "Bad comma thousands separator")},
        {"1.5;", 1, 1.5, ";", ""},
        {"1.5)", 1, 1.5, ")", ""},
        {"-1.5 X", 1, -1.5, "X", ""},
        {"+1.5 X", 1, 1.5, "X", ""},
        {"99-16 X", 0, 99.5, "X", ""},
        {"0.000000000000000000000000001 X", 1, 1e-27, "X", ""},
        {"123456789012345678 X", 1, 123456789012345678.0, "X", ""},
    };
    check_rows(rows, pars_dbl);
}

TEST(ParsDbl, LongDigitStringsStayBounded)
{
    // 300 ones after the point: 1/9 to double precision. An 8-bit place
    // counter would wrap at the 256th digit and add 1.0 there.
    OneRecordDeal deal("0." + std::string(300, '1'), 1);
    double v = 0.0;
    ASSERT_EQ(deal.trapped([&] { v = pars_dbl(deal.cmop); }), 0) << deal.msg();
    EXPECT_NEAR(v, 1.0 / 9.0, 1e-15);

    // Exponents far beyond 32 bits saturate: still below -50 (value 0) and
    // above 50 (too large), never wrapped into range.
    deal.set_record("1E-99999999999999");
    ASSERT_EQ(deal.trapped([&] { v = pars_dbl(deal.cmop); }), 0) << deal.msg();
    EXPECT_EQ(v, 0.0);
    deal.set_record("1E99999999999999");
    EXPECT_NE(deal.trapped([&] { pars_dbl(deal.cmop); }), 0);
    EXPECT_EQ(deal.msg(), num_msg("1E99999999999999", "Power-of-10 too large"));
}

TEST(ParsDbl, ReadingGoesOnWhenARaiseReturns)
{
    OneRecordDeal deal("1E51 X", 1);
    deal.collect();
    EXPECT_EQ(pars_dbl(deal.cmop), 1.0); // not scaled
    ASSERT_EQ(deal.messages.size(), 1u);
    EXPECT_EQ(deal.rest(), "X"); // the cursor is stored back behind the number
}

// A formula the legacy reader takes from a leading "+" is rewritten in the
// record while it is read: "COF" becomes the call INDEX(COF), a longer
// text, even behind "/*", which opens a comment to the record's end. Each
// reads 9, and the cursor ends at the end of the record as it then stands,
// inside the record (fuzz finds of deal_values, whose check measured the
// cursor against the record's length before the rewriting).
TEST(ParsDbl, RewrittenFormulaLeavesTheCursorInTheRecord)
{
    struct Row {
        const char *text;
        int level;
    } rows[] = {{"+9/*COF", 0}, {"+9/*COF", 1}, {"+9/*YEN", 0}, {"+9/*YEN", 10}, {"+9/*AMB_SCHED", 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " level " + std::to_string(r.level));
        OneRecordDeal deal(r.text, r.level);
        double v = 0.0;
        ASSERT_EQ(deal.trapped([&] { v = old_pars_dbl(deal.cmop); }), 0) << deal.msg();
        EXPECT_EQ(v, 9.0);
        const std::string now = deal.cmop->cmo_pars_status.cmo_pars_recbuf;
        EXPECT_EQ(deal.offset(), (long)now.size());
        EXPECT_EQ(deal.rest(), "");
        EXPECT_EQ(now.compare(0, 4, "+9/*"), 0) << now;
    }
}

TEST(ParsLongint, Table)
{
    struct Row {
        const char *text;
        int64_t value;
        const char *rest;
        bool error;
    };
    const Row rows[] = {
        {"12", 12, "", false},
        {"-7", -7, "", false},
        {"(2.5)", 3, "", false},
        {"(-2.5)", -2, "", false}, // -2.5 + 0.5 truncated toward zero
        {"12)", 12, ")", false},
        {"12 X", 12, " X", false},
        {"9223372036854775807", INT64_MAX, "", false},
        {"-9223372036854775807", -INT64_MAX, "", false},
        {"922337203685477580 X", 922337203685477580, " X", false}, // one digit short of the carry check
        {"12;", 12, ";", false},
        {"12/3", 12, "/3", false},
        {"12]", 12, "]", false},
        {"12\"", 12, "\"", false},
        {"9223372036854775808", 0, "", true}, // one past the largest
        {"12-", 0, "", true},
        {"12.5", 0, "", true},
        {"12A", 0, "", true},
        {"X", 0, "", true},
        {"12(3)", 0, "", true},
        {"99999999999999999999", 0, "", true}, // beyond 64 bits
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        OneRecordDeal deal(r.text, 1);
        int64_t v = 0;
        int code = deal.trapped([&] { v = pars_longint(deal.cmop); });
        if (r.error) {
            EXPECT_NE(code, 0);
            EXPECT_EQ(deal.msg(), kSyntax + r.text + "\". Expecting an integer");
        } else {
            ASSERT_EQ(code, 0) << deal.msg();
            EXPECT_EQ(v, r.value);
            EXPECT_EQ(deal.rest(), r.rest);
        }
    }
}

TEST(ParsDblWrappers, NaCollarsNonNegativePercent)
{
    const std::vector<NumRow> na_rows = {
        {"NA", 1, 0.0, "", ""},
        {"", 1, 0.0, "", ""},
        {"  ! comment", 1, 0.0, "! COMMENT", ""},
        {"2.5", 1, 2.5, "", ""},
    };
    check_rows(na_rows, pars_dblna);
    check_rows({{"5 COLLARS 1 9", 1, 5.0, "", ""}, {"5 6", 1, 5.0, "6", ""}}, pars_dblna_collars);
    check_rows({{"150", 1, 1.5, "", ""}}, pars_dbl_pctfrac);
    check_rows({{"-1", 1, 0, "", kSyntax + "-1\". Illegal negative number"}, {"1", 1, 1.0, "", ""}},
               pars_dbl_noneg);

    OneRecordDeal deal("5% 6%", 1);
    pars_remove_pct_sign(deal.cmop);
    EXPECT_EQ(deal.rest(), "5  6 ");
}

} // namespace
