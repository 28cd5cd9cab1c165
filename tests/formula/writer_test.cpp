/*
** The expression writer: the text of each node kind, texts longer than the
** first room of their buffers, errors, allocation failures, and round
** trips (parse, write, parse again, evaluate: the same value).
*/
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/countdown_alloc.h"
#include "tests/formula/host_callbacks.h"

namespace {

using fhost::Host;

int g_errors = 0;
std::string g_last_error;
void count_error(EXPR, const char *msg)
{
    g_errors++;
    g_last_error = msg;
}

/* The written text of a formula (or "FAILED: " and the partial text). */
std::string written(EXPR e, Host &h)
{
    std::vector<char> out(1 << 16, 'x');
    const int rc = parseval_expr_write(&h, e, out.data(), (int)out.size(), fhost::sym_cb, fhost::fcn_cb);
    return (rc ? "FAILED: " : "") + std::string(out.data());
}

std::string write_text(const char *text, bool fold = false)
{
    EXPR e = fhost::parse(text);
    if (!e) return "PARSE ERROR";
    Host h;
    if (fold) optimize_expr2(&h, e, nullptr, nullptr, fhost::fcn_cb);
    std::string s = written(e, h);
    EXPECT_EQ(h.unlent, 0) << "a callback in write mode found no buffer lent";
    free_expr_unlink(e);
    return s;
}

TEST(Writer, NodeTexts)
{
    struct Row {
        const char *formula, *text;
    } rows[] = {
        {"1 + 2 * 3", "(1 + (2 * 3))"},
        {"\"ab\"", "\"ab\""},
        {"0.1", "0.1"},
        {"1E-5", "1e-05"},
        {"1234567890123.5", "1.23456789012e+12"}, /* 12 significant digits */
        {"'A'", "65"},
        {"X - 2 / Y", "(X - (2 / Y))"},
        {"X ^ 2", "(X ^ 2)"},
        {"X > 1", "(X GT 1)"},
        {"X >= 1", "(X GE 1)"},
        {"X < 1", "(X LT 1)"},
        {"X <= 1", "(X LE 1)"},
        {"X <> 1", "(X NE 1)"},
        {"X == 1", "(X eq 1)"},
        {"X AND Y", "(X AND Y)"},
        {"X || Y", "(X OR Y)"},
        {"NOT 1", " NOT (1)"},
        {"-5", "-(5)"},
        {"- - X", "-(-(X))"},
        {"+X", "X"}, /* a unary plus writes its operand */
        {"IF X THEN 1 ELSE Y", " IF X THEN 1 ELSE Y"},
        {"(IF X THEN 1 ELSE 2) + 1", "( IF X THEN 1 ELSE 2 + 1)"},
        {"X := 5", "(X := 5)"},
        {"MAX(X, 2)", "MAX(X,2)"},
        {"ROUND(MAX(1, X), 2)", "ROUND(MAX(1,X),2)"},
        {"HOSTF(X, 1 + 2)", "HOSTF(X,(1 + 2))"}, /* the host's own text of its call */
        {"HOSTF()", "HOSTF()"},
        {"UPCASE(S) + \"x\"", "(UPCASE(S) + \"x\")"},
        {"MOVAVG(X, 3)", "MOVAVG(X,3)"}, /* the lags' callbacks write nothing more */
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.formula);
        EXPECT_EQ(write_text(r.formula), r.text);
    }
    EXPECT_EQ(write_text("1 + 2 * 3", true), "7");
    EXPECT_EQ(write_text("(X + 2) + Y", true), "((X + Y) + 2)");
}

/* Writing evaluates every part, calls the callbacks in write mode, and
** assigns nothing. */
TEST(Writer, EvaluatesEverythingAndAssignsNothing)
{
    EXPR e = fhost::parse("IF 0 THEN X ELSE (Y := 9) AND Z");
    ASSERT_TRUE(e);
    Host h;
    EXPECT_EQ(written(e, h), " IF 0 THEN X ELSE ((Y := 9) AND Z)");
    EXPECT_EQ(h.assignments, 0);
    EXPECT_EQ(h.sym[fhost::SYM_Y], 4);
    EXPECT_EQ(h.sym_calls, 3); /* X, Y and Z */
    for (int f : h.sym_flags_seen) EXPECT_EQ(f, 64);
    free_expr_unlink(e);
}

TEST(Writer, FailuresAndMissingArguments)
{
    g_errors = 0;
    EXPR e = fhost::parse("1 + SQRT(0 - 4)");
    ASSERT_TRUE(e);
    expr_set_info(e, nullptr, count_error, -1);
    Host h;
    EXPECT_EQ(written(e, h), "FAILED: (1 + SQRT((0 - 4))"); /* what was written before the error */
    EXPECT_EQ(g_errors, 1);
    EXPECT_EQ(g_last_error, "SQRT of negative val");

    char out[8] = "junk";
    EXPECT_EQ(parseval_expr_write(&h, e, nullptr, 8, fhost::sym_cb, fhost::fcn_cb), 1);
    EXPECT_EQ(parseval_expr_write(&h, nullptr, out, sizeof out, fhost::sym_cb, fhost::fcn_cb), 1);
    EXPECT_STREQ(out, "");
    free_expr_unlink(e);
}

/* The text goes into the caller's buffer only as far as its size allows:
** cut with the terminator kept, nothing written past the end, and the
** write itself still succeeds. A size below 1 leaves no room at all. */
TEST(Writer, OutputIsCutToTheCallersSize)
{
    const char *formula = "MAX(X, 2) + 1"; /* writes "(MAX(X,2) + 1)", 14 characters */
    struct Row {
        int size;
        int rc;
        const char *text;
    } rows[] = {
        {64, 0, "(MAX(X,2) + 1)"}, {15, 0, "(MAX(X,2) + 1)"}, {14, 0, "(MAX(X,2) + 1"},
        {5, 0, "(MAX"},            {1, 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.size);
        EXPR e = fhost::parse(formula);
        ASSERT_TRUE(e);
        Host h;
        std::vector<char> buf((size_t)r.size + 8, '#');
        EXPECT_EQ(parseval_expr_write(&h, e, buf.data(), r.size, fhost::sym_cb, fhost::fcn_cb), r.rc);
        EXPECT_STREQ(buf.data(), r.text);
        for (size_t i = (size_t)r.size; i < buf.size(); i++) EXPECT_EQ(buf[i], '#') << "byte " << i;
        free_expr_unlink(e);
    }

    EXPR e = fhost::parse(formula);
    Host h;
    char out[4] = "abc";
    EXPECT_EQ(parseval_expr_write(&h, e, out, 0, fhost::sym_cb, fhost::fcn_cb), 1);
    EXPECT_EQ(parseval_expr_write(&h, e, out, -5, fhost::sym_cb, fhost::fcn_cb), 1);
    EXPECT_STREQ(out, "abc"); /* no room: untouched */
    free_expr_unlink(e);
}

/* Texts beyond the first 500 characters of an argument and the 2,000 of a
** host's call grow their buffers: the whole text arrives. */
TEST(Writer, LongTextsAreWrittenWhole)
{
    const std::string a(700, 'a'), b(1900, 'b');
    const std::string f1 = "UPCASE(\"" + a + "\")";
    EXPECT_EQ(write_text(f1.c_str()), f1);

    const std::string f2 = "HOSTF(\"" + a + "\", \"" + b + "\", MAX(\"" + a + "\", 1))";
    const std::string t2 = "HOSTF(\"" + a + "\",\"" + b + "\",MAX(\"" + a + "\",1))";
    EXPECT_EQ(write_text(f2.c_str()), t2);

    std::string sum = "X";
    for (int i = 0; i < 300; i++) sum += " + X";
    std::string t3 = "ABS(" + std::string(300, '(') + "X";
    for (int i = 0; i < 300; i++) t3 += " + X)";
    EXPECT_EQ(write_text(("ABS(" + sum + ")").c_str()), t3 + ")");
}

/* Every allocation failure while writing ends the write with 1 and leaves
** nothing behind. */
TEST(Writer, AllocationFailuresLeakNothing)
{
    const std::string big(800, 'q');
    const std::string text = "HOSTF(X, \"" + big + "\", MAX(Y, 1)) + UPCASE(\"ab\")";
    long n = 1;
    for (;; n++) {
        SCOPED_TRACE(n);
        testsupport::CountdownAlloc alloc;
        alloc.fail_at(n);
        EXPR e = fhost::parse(text.c_str());
        if (e) {
            Host h;
            std::vector<char> out(1 << 14);
            const int rc = parseval_expr_write(&h, e, out.data(), (int)out.size(), fhost::sym_cb, fhost::fcn_cb);
            if (alloc.failures() == 0) {
                EXPECT_EQ(rc, 0);
            }
            free_expr_unlink(e);
        }
        EXPECT_EQ(alloc.outstanding(), 0);
        if (alloc.failures() == 0) break;
        ASSERT_LT(n, 500);
    }
    EXPECT_GT(n, 20); /* parsing and writing made that many requests */
}

/* Parse, write, parse the text again, evaluate both: the same value. The
** text of the second formula is the first one's text. */
TEST(Writer, RoundTrips)
{
    const char *formulas[] = {
        "1 + 2 * 3",
        "X - Y - Z",
        "X - (Y - Z)",
        "2 ^ 3 ^ 2",
        "-X ^ 2",
        "X / Y * Z",
        "0.1 + 0.2",
        "1.5K + 5% + 3M",
        "X > 1 AND Y < 5 OR NOT Z",
        "X == 3",
        "X <> 3",
        "IF X > 2 THEN Y ELSE Z + 1",
        "IF X THEN IF Y THEN 1 ELSE 2 ELSE 3",
        "MAX(X, Y, Z) + MIN(1, -2)",
        "ROUND(X / 7, 3)",
        "MOD(-7, 3) + SAFDIV(X, 0, 9)",
        "UPCASE(\"ab\") + \"cd\"",
        "SUBSTR(1, 2, \"abcd\") + S",
        "STRLEN(\"abc\") * X",
        "LOCATE(\"b\", \"abcb\", -1)",
        "DAYS_ADD(20240228, 1)",
        "NEXT_PAYDATE(20240115, 4, 20240301)",
        "RATECONV(6, 2, 12)",
        "LEVEL_PMT(6, 360, 100000)",
        "MINMAX(1, X, 3)",
        "HOSTF(X, 2) + MAXI(1, Y)",
        "DECIMAL(X, 2)",
        "FNEXT(\"c.tar.gz\")",
        "'A' + 1",
        "/* comment */ X + 1",
    };
    for (const char *f : formulas) {
        SCOPED_TRACE(f);
        EXPR e1 = fhost::parse(f);
        ASSERT_TRUE(e1);
        Host h1, h2, hw;
        const std::string t1 = written(e1, hw);
        ASSERT_EQ(t1.rfind("FAILED", 0), std::string::npos) << t1;
        std::string err;
        EXPR e2 = fhost::parse(t1.c_str(), &err);
        ASSERT_TRUE(e2) << t1 << ": " << err;
        EXPECT_EQ(written(e2, hw), t1);
        fhost::Result r1 = fhost::eval(e1, h1), r2 = fhost::eval(e2, h2);
        ASSERT_FALSE(r1.failed) << r1.err;
        ASSERT_FALSE(r2.failed) << r2.err;
        EXPECT_EQ(r1.is_text, r2.is_text);
        if (r1.is_text)
            EXPECT_EQ(r1.text, r2.text);
        else
            EXPECT_EQ(r1.value, r2.value) << t1;
        free_expr_unlink(e1);
        free_expr_unlink(e2);
    }
}

/* A folded formula written and read back computes what the unfolded one
** computes. */
TEST(Writer, FoldedRoundTrips)
{
    const char *formulas[] = {
        "2 * 3 + X", "(X + 2) + 3", "(X * 2) / 4", "IF 1 THEN 5 ELSE X", "MAX(1, 2) * Y",
        "UPCASE(\"ab\") + \"cd\"", "SQRT(16) + ROUND(2.675, 2)", "(X + 2) + Y",
    };
    for (const char *f : formulas) {
        SCOPED_TRACE(f);
        EXPR plain = fhost::parse(f);
        EXPR folded = fhost::parse(f);
        Host h0, h1, h2;
        optimize_expr2(&h0, folded, nullptr, nullptr, fhost::fcn_cb);
        const std::string t = written(folded, h0);
        EXPR back = fhost::parse(t.c_str());
        ASSERT_TRUE(back) << t;
        fhost::Result a = fhost::eval(plain, h1), b = fhost::eval(back, h2);
        ASSERT_FALSE(b.failed) << b.err;
        EXPECT_EQ(a.is_text, b.is_text);
        if (a.is_text)
            EXPECT_EQ(a.text, b.text);
        else
            EXPECT_NEAR(a.value, b.value, std::fabs(a.value) * 1e-12) << t;
        free_expr_unlink(plain);
        free_expr_unlink(folded);
        free_expr_unlink(back);
    }
}

} // namespace
