// Numeric helpers, CUSIP/ISIN check digits and version ordering.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "sys/commutil_num.h"

namespace {

TEST(NorvaCeil, RoundsToMultipleWithTolerance)
{
    struct Row {
        double x, step, tol, want;
    } rows[] = {
        {1.1, 0.25, 1e-9, 1.25},
        {1.0000000001, 0.25, 1e-9, 1.0}, // within 1e-9 * x of 1.0: stays
        {-1.1, 0.25, 1e-9, -1.0},        // positive step: towards +infinity
        {1.1, -0.25, 1e-9, 1.0},
        {-1.1, -0.25, 1e-9, -1.25},
        {1.25, 0.25, 0.0, 1.25},  // on a multiple
        {1.25, -0.25, 0.0, 1.25}, // on a multiple, rounding down
        {1.2499999999, -0.25, 1e-9, 1.25},
        {7.0, 0.0, 1e-9, 7.0},      // no step: unchanged
        {3e31, 1.0, 1e-9, 3e31},    // beyond step * 1e30: unchanged
        {5.3, 0.01, 1.0, 5.3},      // tolerance wider than a step: unchanged
        {0.0, 0.25, 1e-9, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "x=" << r.x << " step=" << r.step << " tol=" << r.tol);
        EXPECT_DOUBLE_EQ(norva_ceil(r.x, r.step, r.tol), r.want);
    }
}

TEST(NorvaIpow, RepeatedSquaring)
{
    EXPECT_EQ(norva_ipow(-2, 2.0), 0.25);
    EXPECT_EQ(norva_ipow(0, 123.0), 1.0);
    EXPECT_EQ(norva_ipow(0, 0.0), 1.0);
    EXPECT_EQ(norva_ipow(3, -2.0), -8.0);
    EXPECT_EQ(norva_ipow(10, 10.0), 1e10);
    EXPECT_EQ(norva_ipow(INT_MIN, 1.0), 1.0);
    EXPECT_EQ(norva_ipow(INT_MIN, -1.0), 1.0); // even power
}

TEST(Linappr, LineThroughTwoPoints)
{
    EXPECT_DOUBLE_EQ(linappr(0, 1, 2, 5, 1), 3.0);
    EXPECT_DOUBLE_EQ(linappr(0, 1, 2, 5, 4), 9.0); // extrapolates
    EXPECT_EQ(linappr(1, 2, 1, 9, 100), 2.0);      // x1 == x2: y1
}

TEST(Gcd, EuclidAndZeroGuard)
{
    struct Row {
        int a, b, want;
    } rows[] = {
        {12, 18, 6}, {18, 12, 6}, {1071, 462, 21}, {1, 7, 1}, {7, 1, 1}, {7, 7, 7},
        {4, 12, 4},  {17, 5, 1},  {12, 8, 4},
        // Outside the positive domain: no division by zero, no endless loop.
        {0, 5, 5},   {5, 0, 5},   {0, 0, 0},       {-4, 6, 2}, {-4, -6, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "gcd(" << r.a << ", " << r.b << ")");
        EXPECT_EQ(gcd(r.a, r.b), r.want);
    }
}

TEST(RandomizeInit, SeedsTheCLibrary)
{
    srand(17);
    const int want17 = rand();
    srand(12345);
    const int want12345 = rand();

    EXPECT_EQ(randomize_init(0, 99), 17);
    EXPECT_EQ(rand(), want17);
    EXPECT_EQ(randomize_init(1, 12345), 12345);
    EXPECT_EQ(rand(), want12345);

    const long t0 = (long)time(nullptr);
    const long got = randomize_init(1, -1);
    const long t1 = (long)time(nullptr);
    EXPECT_GE(got, t0);
    EXPECT_LE(got, t1);
}

// Published identifiers: Apple, Alphabet (class A, old), Cisco, Microsoft, Oracle.
TEST(Cusip, PublishedCheckDigits)
{
    struct Row {
        const char *code;
        int calc, validate;
    } rows[] = {
        {"037833100", 0, 0}, {"037833101", 0, 1}, {"03783310", 0, 1}, {"0378331", -1, 2},
        {"0378331000", -1, 2}, {"", -1, 2},   {"38259P50", 8, 1},   {"38259P508", 8, 0},
        {"38259p508", 8, 0}, // letters count upper-cased
        {"17275R102", 2, 0}, {"594918104", 4, 0}, {"68389X105", 5, 0},
        {"03783!100", -2, 2}, // '!' has no value
        {"03783310!", 0, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(cusip_chk_digit_calc(r.code), r.calc);
        EXPECT_EQ(cusip_chk_digit_validate(r.code), r.validate);
    }
    EXPECT_EQ(cusip_chk_digit_calc(nullptr), -1);
    EXPECT_EQ(cusip_chk_digit_validate(nullptr), 2);
}

TEST(Cusip, SpecialCharacterValues)
{
    // "*" 36, "@" 37, "#" 38 (published table), "_" as "@". By hand for
    // "0000000*": position 8 doubled: 72 -> 7 + 2 = 9 -> check digit 1.
    EXPECT_EQ(cusip_chk_digit_calc("0000000*"), 1);
    // "0000000@": 74 -> 11 -> 9. "0000000_" alike. "0000000#": 76 -> 13 -> 7.
    EXPECT_EQ(cusip_chk_digit_calc("0000000@"), 9);
    EXPECT_EQ(cusip_chk_digit_calc("0000000_"), 9);
    EXPECT_EQ(cusip_chk_digit_calc("0000000#"), 7);
}

TEST(Isin, PublishedCheckDigits)
{
    struct Row {
        const char *code;
        int want;
    } rows[] = {
        {"US0378331005", 5}, {"US037833100", 5}, {"GB0002634946", 6}, {"AU0000XVGZA3", 3},
        {"US5949181045", 5}, {"US38259P5089", 9}, {"US17275R1023", 3}, {"DE000BAY0017", 7},
        {"US0378331009", 5}, // the twelfth character is ignored
        {"us0378331005", 5}, {"US03783310", -1}, {"US03783310050", -1}, {"US03783$1005", -2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(isin_calc_check_digit(r.code), r.want);
    }
}

int sign(int v) { return (v > 0) - (v < 0); }

TEST(VersionCmp, Ordering)
{
    struct Row {
        const char *a, *b;
        int want; // sign of the result
    } rows[] = {
        {"3.4e", "3.4E", 0},    {"3.4e", "3.4d", 1},  {"3.4e", "3.4eB1", 1}, {"3.4e", "3.4e_1", -1},
        {"3.4", "3.4e", -1},    {"3.4e", "_3.4e", 0}, {"_3.4e", "3.4e", 1},  // '_' skipped on b only
        {"3.10", "3.9a", -1},   {"abc_x", "abc", 1},  {"3.0d", "3.0D", 0},   {"3.1F4", "3.1f", -1},
        {"3.4eZ", "3.4e", 0},   // no suffix reads as "Z"
        {"3.4e1234567890123456789", "3.4e123456789012345678", 0}, // cut to 20
        {nullptr, nullptr, 0},  {nullptr, "3.4e", -1}, {"3.4e", nullptr, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << (r.a ? r.a : "(null)") << " vs " << (r.b ? r.b : "(null)"));
        EXPECT_EQ(sign(norvasys_version_cmp(r.a, r.b)), r.want);
    }
}

} // namespace

// Digits fed one by one read as strtod reads the same text, also past the
// kept digits: a non-zero digit far down still breaks a tie upward, and
// integer digits beyond the kept ones still count their powers of ten.
TEST(NorvaDecimal, ReadsAsStrtodAlsoPastTheKeptDigits)
{
    const std::string tie = "9007199254740993"; // 2^53 + 1: halfway between two doubles
    struct Row {
        std::string int_part, frac_part;
        int exp10;
    } rows[] = {
        {"0", "75", 0},
        {tie, "", 0},                                          // the tie: to even, 2^53
        {tie, std::string(900, '0') + "1", 0},                 // above the tie by a digit past the kept ones
        {tie + std::string(900, '0'), "", -900},               // integer digits past the kept ones
        {"1" + std::string(850, '0'), "", 0},                  // 1e850: beyond the doubles
        {"1", "", -400},                                       // below the doubles: 0
        {"2", "", -308},                                       // a subnormal
        {"17976931348623157", "", 292},                        // the largest double
        {"", std::string(40, '0') + "1234", 0},                // leading fraction zeros only move the point
        {"12", "5", -2},                                       // 0.125 by the exponent
        {"0", "0", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.int_part.substr(0, 20) + "." + r.frac_part.substr(0, 20) + " e" + std::to_string(r.exp10));
        NORVA_DECIMAL dec;
        norva_decimal_init(&dec);
        for (char c : r.int_part) norva_decimal_int_digit(&dec, c - '0');
        int place = 0;
        for (char c : r.frac_part) norva_decimal_frac_digit(&dec, c - '0', ++place);
        const std::string text = (r.int_part.empty() ? "0" : r.int_part) + "." + r.frac_part + "e" + std::to_string(r.exp10);
        const double want = strtod(text.c_str(), nullptr);
        const double got = norva_decimal_value(&dec, r.exp10);
        EXPECT_EQ(got, want) << std::hexfloat << got << " / " << want;
    }
    // Places skipped by the caller count as zeros: 0.5 then place 3 is 0.503.
    NORVA_DECIMAL dec;
    norva_decimal_init(&dec);
    norva_decimal_frac_digit(&dec, 5, 1);
    norva_decimal_frac_digit(&dec, 3, 3);
    EXPECT_EQ(norva_decimal_value(&dec, 0), 0.503);
}

// Short numbers with small exponents take a quicker road to their double;
// over a grid of digit counts (the quick road ends at 15, the exact powers
// of ten at 22) and exponents around those limits, every value is still the
// one strtod reads from the same text.
TEST(NorvaDecimal, ShortNumbersReadAsStrtodAcrossTheQuickRoadsLimits)
{
    uint64_t seed = 88172645463325252ull; // xorshift: a fixed set of digit strings
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    int mismatches = 0;
    for (int ndig = 1; ndig <= 17; ndig++)
        for (int exp10 = -26; exp10 <= 26; exp10++)
            for (int k = 0; k < 40; k++) {
                std::string digits;
                for (int i = 0; i < ndig; i++) digits += (char)('0' + next() % 10);
                if (k == 0) digits = std::string((size_t)ndig, '9');
                const size_t point = (size_t)(next() % (ndig + 1)); // digits before the point
                NORVA_DECIMAL dec;
                norva_decimal_init(&dec);
                for (size_t i = 0; i < point; i++) norva_decimal_int_digit(&dec, digits[i] - '0');
                for (size_t i = point; i < digits.size(); i++)
                    norva_decimal_frac_digit(&dec, digits[i] - '0', (int)(i - point + 1));
                const std::string text = (point ? digits.substr(0, point) : "0") + "." + digits.substr(point) + "e" +
                                         std::to_string(exp10);
                const double want = strtod(text.c_str(), nullptr);
                const double got = norva_decimal_value(&dec, exp10);
                if (got != want && ++mismatches <= 5)
                    ADD_FAILURE() << text << ": " << std::hexfloat << got << " / " << want;
            }
    EXPECT_EQ(mismatches, 0);
}
