/*
** The built-in functions, one table per family, evaluated through formulas.
** Expected values are the functions' definitions worked by hand, or
** computed with python3 where noted.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sys/sys_internal.h"
#include "tests/formula/host_callbacks.h"

namespace {

using fhost::Host;
using fhost::Result;
using fhost::run;

/* A numeric row: the value, within tol (0: exact). */
struct NumRow {
    const char *formula;
    double expected;
    double tol;
};

void check_num_rows(const NumRow *rows, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const NumRow &r = rows[i];
        SCOPED_TRACE(r.formula);
        Result res = run(r.formula);
        ASSERT_TRUE(res.parsed) << res.err;
        ASSERT_FALSE(res.failed) << res.err;
        if (r.tol == 0)
            EXPECT_EQ(res.value, r.expected) << r.formula;
        else
            EXPECT_NEAR(res.value, r.expected, r.tol) << r.formula;
    }
}

/* A string row: the text of the result. */
struct TextRow {
    const char *formula;
    const char *expected;
};

void check_text_rows(const TextRow *rows, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(rows[i].formula);
        Result res = run(rows[i].formula);
        ASSERT_TRUE(res.parsed) << res.err;
        ASSERT_FALSE(res.failed) << res.err;
        ASSERT_TRUE(res.is_text) << "value " << res.value;
        EXPECT_EQ(res.text, rows[i].expected);
    }
}

/* An error row: the evaluation fails with exactly this message. */
struct ErrRow {
    const char *formula;
    const char *message;
};

void check_err_rows(const ErrRow *rows, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(rows[i].formula);
        Result res = run(rows[i].formula);
        ASSERT_TRUE(res.parsed) << res.err;
        EXPECT_TRUE(res.failed);
        EXPECT_EQ(res.value, fhost::kErrVal);
        EXPECT_EQ(res.err, rows[i].message);
    }
}

#define ROWS(a) a, sizeof(a) / sizeof(a[0])

TEST(BuiltinNumeric, Values)
{
    const NumRow rows[] = {
        {"MIN(3, 1, 2)", 1, 0},
        {"MAX(3, 1, 2)", 3, 0},
        {"MAX(X, Y)", 4, 0},
        {"MIN(1, -1e29)", -1e29, 0}, /* a not-available marker is an ordinary number */
        {"AVG(2, 4)", 3, 0},
        {"SUM(1, 2, 3.5)", 6.5, 0},
        {"ABS(-2.5)", 2.5, 0},
        {"ABS(2.5)", 2.5, 0},
        /* ROUND: half away from zero after the nudge */
        {"ROUND(2.675, 2)", 2.68, 0},
        {"ROUND(-2.675, 2)", -2.68, 0},
        {"ROUND(1.005, 2)", 1.01, 0},
        {"ROUND(2.5, 0)", 3, 0},
        {"ROUND(-2.5, 0)", -3, 0},
        {"ROUND(123.456, -1)", 123, 0}, /* a negative n rounds to a whole number */
        {"ROUND(0, 5)", 0, 0},
        {"ROUND(1234.5678, 2)", 1234.57, 1e-12},
        /* MOD: floor of the quotient when y * q > 0, else its ceiling */
        {"MOD(7, 3)", 1, 0},
        {"MOD(-7, 3)", -1, 0},
        {"MOD(7, -3)", -2, 0},
        {"MOD(-7, -3)", 2, 0},
        {"MOD(5, 0)", 5, 0},
        {"SAFDIV(1, 0, 9)", 9, 0},
        {"SAFDIV(0, 0, 9)", 9, 0},
        {"SAFDIV(6, 3, 9)", 2, 0},
        {"SAFDIV(1E-20 * 1E-20, 1E-10, 9)", 1e-30, 1e-44}, /* the divisor is not tiny beside the dividend */
        {"SAFDIV(1, 1E-20 * 1E-20, 9)", 9, 0},
        {"ATAN2(5, 0)", 0, 0},
        {"ATAN2(1, 2)", 1.1071487177940904, 1e-15},   /* python3: math.atan(2) */
        {"ATAN2(-1, 1)", -0.7853981633974483, 1e-15}, /* atan(1 / -1): no quadrant correction */
        {"CEIL(1.1, 0.25)", 1.25, 0},
        {"CEIL(1.1)", 2, 0},
        {"CEIL(-1.1, 0.25)", -1.0, 0},
        {"FLOOR(1.9)", 1, 0},
        {"FLOOR(1.1, 0.25)", 1.0, 0},
        {"FLOOR(2.5, -1)", 3, 0}, /* a negative step turns the direction */
        {"SQRT(16)", 4, 0},
        {"SQRT(0)", 0, 0},
        {"EXP(0)", 1, 0},
        {"LOG(1)", 0, 0},
        {"LOG10(1000)", 3, 1e-15},
        {"COS(0) + SIN(0) + TAN(0) + ATAN(0)", 1, 0},
        {"COSH(0) + SINH(0) + TANH(0)", 1, 0},
        {"ACOS(1) + ASIN(0)", 0, 0},
        {"ACOS(-1)", 3.141592653589793, 1e-15},
        {"MINMAX(1, 2, 3)", 2, 0},
        {"MINMAX(1, -7, 3)", 1, 0},
        {"MINMAX(0, 7, 3)", 3, 0},
        {"MINMAX(5, 1, 3)", 5, 0},  /* a floor above the cap wins */
        {"MINMAX(-5, 1, -6)", -5, 0},
        /* MOVAVG(X, 3): X is 3 and the host gives 2 and 1 for lags 1 and 2 */
        {"MOVAVG(X, 3)", 2, 0},
        {"MOVAVG(X, 1.9)", 3, 0},
    };
    check_num_rows(ROWS(rows));
}

TEST(BuiltinNumeric, Errors)
{
    const ErrRow rows[] = {
        {"ACOS(2)", "ACOS only valid between 1 & -1 "},
        {"ASIN(-1.5)", "ASIN only valid between 1 & -1 "},
        {"LOG(-1)", "LOG of negative val"},
        {"LOG10(-0.5)", "LOG10 of negative val"},
        {"SQRT(-4)", "SQRT of negative val"},
        {"STD(1, 2)", "Bad function code#"},
        {"MOVAVG(3, 2)", "MOVAVG 1st arg not a symbol"},
        {"MOVAVG(X, 0)", "MOVAVG 2nd arg < 0"},
        {"MOVAVG(X, 0.9)", "MOVAVG 2nd arg < 0"},
        /* Each value is a callback: the count is bounded, checked before any */
        {"MOVAVG(X, 1001)", "MOVAVG 2nd arg > 1000"},
        {"MOVAVG(X, 2E9)", "MOVAVG 2nd arg > 1000"},
    };
    check_err_rows(ROWS(rows));
}

TEST(BuiltinNumeric, MovavgAsksOnceForEachLag)
{
    Host h;
    Result r = run("MOVAVG(X, 4)", &h);
    ASSERT_FALSE(r.failed) << r.err;
    EXPECT_EQ(r.value, (3 + 2 + 1 + 0) / 4.0);
    EXPECT_EQ(h.lags, (std::vector<int>{1, 2, 3}));

    /* The bound itself is served: lags 1 .. 999. */
    Host big;
    r = run("MOVAVG(X, 1000)", &big);
    ASSERT_FALSE(r.failed) << r.err;
    EXPECT_EQ(big.lags.size(), 999u);
    Host over;
    r = run("MOVAVG(X, 1001)", &over);
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(over.lags.empty());
}

TEST(BuiltinNumeric, MinmaxWarnsThroughTheWarningFunction)
{
    Host h;
    const char *text = "MINMAX(5, 1, 3)";
    EXPR e = fhost::parse(text);
    ASSERT_TRUE(e);
    Result r = fhost::eval(e, h);
    EXPECT_EQ(r.value, 5);
    EXPECT_TRUE(h.warnings.empty()); /* no warning function set */

    expr_hdr(e)->expr_warn_ufcn = fhost::FN_WARN;
    r = fhost::eval(e, h);
    EXPECT_EQ(r.value, 5);
    ASSERT_EQ(h.warnings.size(), 1u);
    EXPECT_EQ(h.warnings[0], "Inconsistent MINMAX parameters - floor (5.000000) > cap (3.000000) - in expression "
                             "MINMAX(5, 1, 3)");
    free_expr_unlink(e);

    /* A floor of 0 or below that exceeds the cap warns nobody. */
    e = fhost::parse("MINMAX(-5, 1, -6)");
    expr_hdr(e)->expr_warn_ufcn = fhost::FN_WARN;
    r = fhost::eval(e, h);
    EXPECT_EQ(r.value, -5);
    EXPECT_EQ(h.warnings.size(), 1u);
    free_expr_unlink(e);
}

/* Floor and cap near the largest double print 309 digits each in "%f":
** the whole warning still arrives, formula text included. */
TEST(BuiltinNumeric, MinmaxWarningOfHugeValuesIsWhole)
{
    Host h;
    h.sym[fhost::SYM_X] = 1.7e308;
    h.sym[fhost::SYM_Z] = -1.7e308;
    const char *text = "MINMAX(X, 1, Z)";
    EXPR e = fhost::parse(text);
    ASSERT_TRUE(e);
    expr_hdr(e)->expr_warn_ufcn = fhost::FN_WARN;
    Result r = fhost::eval(e, h);
    EXPECT_EQ(r.value, 1.7e308);
    ASSERT_EQ(h.warnings.size(), 1u);
    /* The C library's own formatting is the reference. */
    char expected[2048];
    snprintf(expected, sizeof expected, "Inconsistent MINMAX parameters - floor (%f) > cap (%f) - in expression %s",
             1.7e308, -1.7e308, text);
    EXPECT_EQ(h.warnings[0], expected);
    EXPECT_GT(h.warnings[0].size(), 700u);
    free_expr_unlink(e);
}

TEST(BuiltinRate, Values)
{
    const NumRow rows[] = {
        /* python3: ((1 + 0.06/2) ** (2/12) - 1) * 12 * 100 */
        {"RATECONV(6, 2, 12)", 5.926346437436258, 1e-12},
        /* python3: ((1 + 0.06/12) ** (12/2) - 1) * 2 * 100 */
        {"RATECONV(6, 12, 2)", 6.075501878753009, 1e-12},
        /* python3: ((1 + 0.05) ** (1/4) - 1) * 4 * 100 */
        {"RATECONV(5, 1, 4)", 4.908893771615741, 1e-12},
        {"RATECONV(-300, 1, 12)", -1200, 0}, /* 1 + r / f1 below 0: power 0 */
        {"MEQ(6)", 5.926346437436258, 1e-12}, /* the same conversion, semiannual to monthly */
        {"BEQ(5.926346437436258)", 6, 1e-9},
        {"BEQ(MEQ(7.5))", 7.5, 1e-9},
        {"MEQ(-400)", -1200, 0},
        /* python3: r = 0.005; 100000 * r / (1 - (1 + r) ** -360) */
        {"LEVEL_PMT(6, 360, 100000)", 599.5505251527569, 1e-9},
        {"ROUND(LEVEL_PMT(6, 360, 100000), 2)", 599.55, 0},
        /* python3: r = 0.02; 50000 * r / (1 - (1 + r) ** -20) */
        {"LEVEL_PMT(8, 20, 50000, 4)", 3057.8359062645172, 1e-9},
        {"LEVEL_PMT(0, 12, 1200)", 100, 0},
        {"LEVEL_PMT(6, 0, 1000)", 0, 0},
        /* a rate below 1e-10 per period: (1000 / 10) * (11 * 0.5 * r + 1) */
        {"LEVEL_PMT(1E-9, 10, 1000)", 100.00000000045833, 1e-12},
    };
    check_num_rows(ROWS(rows));
}

TEST(BuiltinRate, Errors)
{
    const ErrRow rows[] = {
        {"RATECONV(6, 0, 12)", "RATECONV: Arg #1 is expected to be frequency per year"},
        {"RATECONV(6, 2, 101)", "RATECONV: Arg #2 is expected to be frequency per year"},
        {"RATECONV(6, 0.05, 0)", "RATECONV: Arg #1 is expected to be frequency per year"},
    };
    check_err_rows(ROWS(rows));
}

TEST(BuiltinDate, Values)
{
    const NumRow rows[] = {
        {"VALID_DATE(20240230)", 1, 0}, /* the day is only held to 1..31 */
        {"VALID_DATE(20241301)", 0, 0},
        {"VALID_DATE(0)", 1, 0},
        {"VALID_DATE(18991231)", 0, 0},
        {"MONTHS_DIFF(20190101, 20181231)", 1, 0},
        {"MONTHS_DIFF(20181231, 20190101)", -1, 0},
        {"MONTHS_ADD(20191130, 3)", 20200230, 0}, /* the day stays, past the month's end */
        {"MONTHS_ADD(20190115, -13)", 20171215, 0},
        {"DAYS_DIFF(20240301, 20230228)", 367, 0}, /* python3: date(2024,3,1) - date(2023,2,28) */
        {"DAYS_DIFF(20240301, 20240228)", 2, 0},
        {"DAYS_DIFF(20230301, 20230228)", 1, 0},
        {"DAYS_DIFF(20230228, 20230301)", -1, 0},
        {"DAYS_ADD(20240301, -1)", 20240229, 0},
        {"DAYS_ADD(20231231, 1)", 20240101, 0},
        {"DAYS_ADD(20230228, 1)", 20230301, 0},
        {"YEAR(20240315)", 2024, 0},
        {"MONTH(20240315)", 3, 0},
        {"DAY(20240315)", 15, 0},
        {"DAY(20241231)", 31, 0},
        {"DAYS_IN_MONTH(20240215)", 29, 0},
        {"DAYS_IN_MONTH(20230215)", 28, 0},
        {"DAYS_IN_MONTH(19000201)", 28, 0},
        {"DAYS_IN_MONTH(20000201)", 29, 0},
        {"DAYS_IN_MONTH(20240415)", 30, 0},
        {"IS_YYYYMMDD(20240230)", 0, 0},
        {"IS_YYYYMMDD(20240229)", 1, 0},
        {"IS_YYYYMMDD(20230229)", 0, 0},
        {"IS_YYYYMMDD(18991231)", 0, 0},
        {"IS_YYYYMMDD(29991231)", 1, 0},
        {"IS_YYYYMMDD(20240229.7)", 1, 0},
        {"IS_LEAP_YEAR(20000101)", 1, 0},
        {"IS_LEAP_YEAR(19000101)", 0, 0},
        {"IS_LEAP_YEAR(20240601)", 1, 0},
        {"IS_LEAP_YEAR(2000)", 0, 0}, /* a date, not a year: the year 0 */
        {"CONV_TO_VALID_DATE(20230231)", 20230228, 0},
        {"CONV_TO_VALID_DATE(20240231)", 20240229, 0},
        {"CONV_TO_VALID_DATE(20240431)", 20240430, 0},
        {"CONV_TO_VALID_DATE(20240115)", 20240115, 0},
        {"NEXT_PAYDATE(20240115, 4, 20240301)", 20240415, 0},
        {"NEXT_PAYDATE(20240115, 4, 20240415)", 20240715, 0}, /* strictly after the as-of date */
        {"NEXT_PAYDATE(20300115, 4, 20240301)", 20240415, 0}, /* stepped back first */
        {"NEXT_PAYDATE(20240131, 12, 20240201)", 20240231, 0}, /* the day follows the month step */
        {"NEXT_PAYDATE(20240115, 0, 20240301)", 20240315, 0}, /* no frequency: monthly */
        {"NEXT_PAYDATE(20240115, 5, 20240301)", 20240315, 0}, /* 12 / 5 = 2 months */
        {"NEXT_PAYDATE(20240115, 12, 20240101)", 20240115, 0},
        {"NEXT_PAYDATE(19000115, 1, 99990101)", 99990115, 0},
        {"CDATE(\"1-jan-2019\")", 20190101, 0},
        {"CDATE(\"31-FEB-2019\")", 20190231, 0},
    };
    check_num_rows(ROWS(rows));
}

TEST(BuiltinDate, Errors)
{
    const ErrRow rows[] = {
        {"NEXT_PAYDATE(20240115, 13, 20240301)", "NEXT_PAYDATE: Arg #1 is expected to be frequency per year of at most 12"},
        {"NEXT_PAYDATE(20240115, 365, 20240301)", "NEXT_PAYDATE: Arg #1 is expected to be frequency per year of at most 12"},
        {"NEXT_PAYDATE(-5, 12, 20240101)", "NEXT_PAYDATE: Arg #0 is expected to be a date"},
        {"NEXT_PAYDATE(20240115, 12, 50)", "NEXT_PAYDATE: Arg #2 is expected to be a date"},
        {"NEXT_PAYDATE(1E18, 12, 20240101)", "NEXT_PAYDATE: Arg #0 is expected to be a date"},
        {"CDATE(\"1-JAN-19\")", "Bad CDATE string: 1-JAN-19"},
        {"CDATE(20190101)", "arg to CDATE must be a string"},
    };
    check_err_rows(ROWS(rows));
}

time_t fixed_noon(void) { return 1709121600; } /* python3: calendar.timegm((2024, 2, 28, 12, 0, 0)) */

TEST(BuiltinDate, TodayRoundsItsDaysHalfAwayFromZero)
{
    NORVASYS_NOWFCN old = norvasys_set_now(fixed_noon);
    const NumRow rows[] = {
        {"TODAY(0)", 20240228, 0},
        {"TODAY(0.4)", 20240228, 0},
        {"TODAY(0.5)", 20240229, 0}, /* a leap day */
        {"TODAY(-0.5)", 20240227, 0},
        {"TODAY(2)", 20240301, 0},
        {"TODAY(-59)", 20231231, 0},
    };
    check_num_rows(ROWS(rows));
    norvasys_set_now(old);
}

TEST(BuiltinString, Values)
{
    const TextRow rows[] = {
        {"SUBSTR(2, 100, \"abcdef\")", "cdef"},
        {"SUBSTR(-3, 2, \"abc\")", "ab"},
        {"SUBSTR(10, 2, \"abc\")", ""},
        {"SUBSTR(1, -2, \"abc\")", ""},
        {"SUBSTR(1.9, 1.9, \"abc\")", "b"},
        {"UPCASE(\"abC1\")", "ABC1"},
        {"LOCASE(\"AbC1\")", "abc1"},
        {"PROPCASE(\"hELLO wORLD\")", "Hello World"},
        {"STRLPAD(\"7\", 48, 3)", "007"},
        {"STRLPAD(\"7\", '*', 4)", "***7"},
        {"STRLPAD(\"1234\", 48, 3)", "1234"},
        {"STRLPAD(\"7\", 0, 3)", ""}, /* pad code 0 */
        {"STRIPSTR(\"aabb\", \"ab\")", ""},
        {"STRIPSTR(\"abc\", \"\")", "abc"},
        {"STRIPSTR(\"a-b--c\", \"-\")", "abc"},
        {"STRIPSTR(\"xaabbx\", \"ab\")", "xx"},
        /* python3: while y in s: s = s.replace(y, '', 1) */
        {"STRIPSTR(\"aaa\", \"aa\")", "a"},
        {"STRIPSTR(\"ababa\", \"aba\")", "ba"},
        {"STRIPSTR(\"aababbab\", \"ab\")", ""},
        {"STRIPSTR(\"abcabcabcxabc\", \"abcabc\")", "abcxabc"},
        {"STRIPSTR(\"aaabaabab\", \"aab\")", ""},
        {"STRIPSTR(\"xyxyyxyy\", \"xyy\")", "xy"},
        {"FNPATH(\"/a/b/c.txt\")", "/a/b"},
        {"FNPATH(\"c:file\")", "c:"},
        {"FNPATH(\"file\")", ""},
        {"FNBODY(\"/a/b/c.txt\")", "c.txt"},
        {"FNBODY(\"c:file\")", "file"},
        {"FNBODY(\"file\")", "file"},
        {"FNEXT(\"c.tar.gz\")", ".gz"},
        {"FNEXT(\"c\")", ""},
        {"DECIMAL(3.14159, 2)", "3.14"},
        {"DECIMAL(2.5, 0)", "2"}, /* the C library rounds half to even */
        {"DECIMAL(-1.25, 1)", "-1.2"},
        {"DECIMAL(3.14159, -2)", "3"}, /* no negative precision: no decimals */
        {"UPCASE(\"ab\") + \"cd\"", "ABcd"},
        {"S", "host text"},
        {"UPCASE(S)", "HOST TEXT"},
    };
    check_text_rows(ROWS(rows));

    const NumRow nums[] = {
        {"STR2NUM(\"  12.5abc\")", 12.5, 0},
        {"STR2NUM(\"abc\")", 0, 0},
        {"STR2NUM(\"-1e3\")", -1000, 0},
        {"UPCASE(5)", 5, 0}, /* not a string: the argument itself */
        {"LOCASE(5) + PROPCASE(6)", 11, 0},
        {"STRIPSTR(5, \"a\")", 5, 0},
        {"STRLEN(\"abc\")", 3, 0},
        {"STRLEN(\"\")", 0, 0},
        {"LOCATE(\"x\", \"abc\")", 3, 0}, /* not found: the length */
        {"LOCATE(\"b\", \"abcb\")", 1, 0},
        {"LOCATE(\"b\", \"abcb\", 1)", 3, 0},
        {"LOCATE(\"b\", \"abcb\", -1)", 3, 0},
        {"LOCATE(\"b\", \"abcb\", -2)", 1, 0},
        {"LOCATE(\"b\", \"abcb\", -3)", 4, 0},
        {"LOCATE(\"bb\", \"abbbb\", 1)", 3, 0}, /* matches do not overlap */
        {"STRMATCH(\"A*\", \"ABC\")", 1, 0},
        {"STRMATCH(\"K*M?Q\", \"KLMNQ\")", 1, 0},
        {"STRMATCH(\"K*M?Q\", \"KMQ\")", 0, 0},
        {"STRMATCH(1, 2)", 1, 0},
        {"STRMATCH(\"A*\", 2)", 0, 0},
        {"STRMATCH(2, \"A\")", 0, 0},
    };
    check_num_rows(ROWS(nums));
}

TEST(BuiltinString, StrlpadOfAWideTextReturnsTheSameHandle)
{
    EXPR e = fhost::parse("STRLPAD(\"1234\", 48, 3)");
    ASSERT_TRUE(e);
    Host h;
    Result r = fhost::eval(e, h);
    EXPECT_EQ(r.value, parseval_qword2num(e, "1234", 0));
    free_expr_unlink(e);
}

TEST(BuiltinString, DecimalOfTheLargestValues)
{
    Host h;
    h.sym[fhost::SYM_X] = 1e308;
    Result r = run("DECIMAL(X, 30)", &h);
    ASSERT_FALSE(r.failed) << r.err;
    /* python3: len('%.30f' % 1e308) == 340 */
    EXPECT_EQ(r.text.size(), 340u);
    EXPECT_EQ(r.text.substr(0, 30), "100000000000000001097906362944");
}

TEST(BuiltinString, Errors)
{
    const ErrRow rows[] = {
        {"STR2NUM(1)", "arg to STR2NUM must be a string"},
        {"SUBSTR(0, 1, 5)", "third arg to SUBSTR must be string"},
        {"STRLPAD(7, 48, 3)", "First arg to STRLPAD must be a string"},
        {"FNPATH(1)", "arg to FNPATH must be a string"},
        {"FNBODY(1)", "arg to FNBODY must be a string"},
        {"FNEXT(1)", "arg to FNEXT must be a string"},
        {"DECIMAL(1, 31)", "precision arg to DECIMAL cannot be greater than 30"},
        {"ERRDIE(\"stop here\")", "stop here"},
        {"ERRDIE(1)", "arg to ERRDIE must be a string"},
        {"LOCATE(1, \"abc\")", "first 2 args to LOCATE must be string"},
        {"LOCATE(\"a\", 1)", "first 2 args to LOCATE must be string"},
        {"STRLEN(3)", "arg to STRLEN must be a string"},
    };
    check_err_rows(ROWS(rows));
}

/* Argument counts, the reserved INT and hiding by host functions. */
TEST(BuiltinCalls, ArgumentCountsAndNames)
{
    const ErrRow parse_errors[] = {
        {"MAX(1)", "PARSFUNC: func MAX need at least 2 args"},
        {"ABS(1, 2)", "PARSFUNC: func ABS can have at most 1 args"},
        {"LEVEL_PMT(1, 2)", "PARSFUNC: func LEVEL_PMT need at least 3 args"},
        {"LOCATE(\"a\", \"b\", 1, 2)", "PARSFUNC: func LOCATE can have at most 3 args"},
        {"TODAY()", "PARSFUNC: func TODAY need at least 1 args"},
    };
    for (const ErrRow &r : parse_errors) {
        SCOPED_TRACE(r.formula);
        Result res = run(r.formula);
        EXPECT_FALSE(res.parsed);
        EXPECT_EQ(res.err, r.message);
    }

    /* INT has no function of its own: refused unless the host has one. */
    const char *const no_fcns[] = {nullptr};
    char errbuf[PARSEVAL_ERRMSG_LEN];
    int pos;
    EXPR e = pars_expr_full("INT(1)", fhost::kSymNames, no_fcns, errbuf, &pos, "INT(1)", nullptr, nullptr);
    EXPECT_FALSE(e);
    EXPECT_STREQ(errbuf, "PARSFUNC: unknown function 21");
    EXPECT_EQ(run("INT(2.7)").value, 2); /* the host's INT */

    /* A host ROUND hides the built-in; names beginning with M look at the
    ** built-ins first, so a host MAX would not. */
    e = fhost::parse("ROUND(2.5, 0)", nullptr, fhost::kFcnNamesWithRound);
    ASSERT_TRUE(e);
    Host hr;
    EXPECT_EQ(fhost::eval(e, hr).value, 1002.5);
    free_expr_unlink(e);
    const char *const with_max[] = {"MAX", nullptr};
    e = pars_expr_full("MAX(1, 2)", fhost::kSymNames, with_max, errbuf, &pos, "MAX(1, 2)", nullptr, nullptr);
    ASSERT_TRUE(e);
    Host h;
    EXPECT_EQ(fhost::eval(e, h).value, 2);
    EXPECT_EQ(h.fcn_calls, 0);
    free_expr_unlink(e);
}

TEST(BuiltinCalls, BadFunctionNumberAtEvaluation)
{
    EXPR e = fhost::parse("ABS(1)");
    ASSERT_TRUE(e);
    expr_hdr(e)->expr_root->tkn_fcn = EXPR_N_BUILTINS;
    Host h;
    Result r = fhost::eval(e, h);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.err, "Bad function code#");
    free_expr_unlink(e);
}

} // namespace

#include "support/countdown_alloc.h"
#include "support/countdown_new.h"

namespace {

TEST(BuiltinMemory, StandardContainerFailureIsTheOutOfMemoryError)
{
    /* STRIPSTR keeps its match state in standard containers: each of their
    ** requests (and every other operator new of parsing and evaluating)
    ** fails in turn. The evaluation ends with its value or with the
    ** out-of-memory error, and leaves nothing behind. "xaabby" without
    ** "ab": "xaby", then "xy". */
    long n = 1;
    for (;; n++) {
        SCOPED_TRACE(n);
        testsupport::CountdownAlloc sysalloc;
        testsupport::CountdownNew cnew;
        cnew.fail_at(n);
        bool failed_here = false;
        {
            Result r = run("STRIPSTR(\"xaabby\", \"ab\")");
            failed_here = cnew.failures() > 0;
            testsupport::NewCountPause pause; /* the checks' own texts */
            if (!failed_here) {
                EXPECT_FALSE(r.failed) << r.err;
                EXPECT_EQ(r.text, "xy");
            } else if (r.failed) {
                EXPECT_EQ(r.err, NORVA_OUT_OF_MEMORY_MSG);
            }
        }
        EXPECT_EQ(sysalloc.outstanding(), 0);
        EXPECT_EQ(cnew.outstanding(), 0);
        if (!failed_here) break;
        ASSERT_LT(n, 200);
    }
    EXPECT_GT(n, 1); /* the container's requests were met */
}

} // namespace
