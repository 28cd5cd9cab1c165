// The tokenizer and parser: tree shapes (precedence, associativity, unary
// operators, IF, calls), numbers and their suffixes, where a formula ends
// and what text it keeps, and the parse errors with their positions.
#include <gtest/gtest.h>

#include <string>

#include "formula_host.h"

namespace {

using formulatest::Formula;
using formulatest::tree;

TEST(Parser, TreeShapes)
{
    struct Row {
        const char *text, *tree;
    } rows[] = {
        // Precedence: ^ 7, * / 6, + - 5, comparisons 4, AND 3, OR 2, := 1.
        {"1+2*3", "(+ 1 (* 2 3))"},
        {"(1+2)*3", "(* (+ 1 2) 3)"},
        {"1*2+3", "(+ (* 1 2) 3)"},
        {"1+2*3^2", "(+ 1 (* 2 (^ 3 2)))"},
        {"A+B>C AND X OR A", "(| (& (> (+ A B) C) X) A)"},
        {"A OR B AND C", "(| A (& B C))"},
        {"A := B + 1", "(= A (+ B 1))"},
        // Every binary operator is left-associative, ^ and := included.
        {"2^3^2", "(^ (^ 2 3) 2)"},
        {"10-4-3", "(- (- 10 4) 3)"},
        {"8/4/2", "(/ (/ 8 4) 2)"},
        {"1*2*3*4", "(* (* (* 1 2) 3) 4)"},
        {"A < B == C", "(e (< A B) C)"},
        {"A := B := C", "<parse error>"}, // (A := B) := C: not a symbol on the left
        // Unary operators bind tighter than every binary one.
        {"-2^2", "(^ (- 2) 2)"},
        {"NOT 0 AND 0", "(& (~ 0) 0)"},
        {"- - A", "(- (- A))"},
        {"+A", "(+ A)"},
        // Comparison spellings.
        {"A EQ B", "(e A B)"}, {"A == B", "(e A B)"}, {"A NE B", "(n A B)"}, {"A <> B", "(n A B)"},
        {"A LT B", "(< A B)"}, {"A GT B", "(> A B)"}, {"A LE B", "(L A B)"}, {"A <= B", "(L A B)"},
        {"A GE B", "(G A B)"}, {"A >= B", "(G A B)"}, {"A && B || C", "(| (& A B) C)"},
        // IF: the else-part extends as far as a formula can.
        {"IF A THEN B ELSE C + 1", "(IF A B (+ C 1))"},
        {"1 + IF A THEN B ELSE C * 2", "(+ 1 (IF A B (* C 2)))"},
        {"if a then b else c", "(IF A B C)"},
        // Names are upper-cased; calls.
        {"a + b", "(+ A B)"},
        {"F()", "F()"},
        {"F(1, A+B, G(C))", "F(1,(+ A B),G(C))"},
        {"F(1) := 2", "(= F(1) 2)"},
        {"ABS(A)", "ABS(A)"},        // the user function shadows the built-in
        {"MAX(A, B)", "@MAX(A,B)"},  // names beginning with M: the built-in first
        {"SQRT(4)", "@SQRT(4)"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ_12", "ABCDEFGHIJKLMNOPQRSTUVWXYZ_12"}, // 29 characters
        // Constants.
        {"\"abc\"", "\"abc\""}, {"\"\"", "\"\""}, {"'A'", "65"}, {"'\xe9'", "-23"},
        {"/* note */ 1", "1"}, {"/* a **/ 1", "1"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        Formula f(r.text);
        EXPECT_EQ(f.e ? tree(f.e) : "<parse error>", r.tree) << f.err;
    }
}

TEST(Parser, Numbers)
{
    struct Row {
        const char *text;
        double want;
    } rows[] = {
        {"1.5K", 1500},   {"1.234K", 1234}, {"5%", 0.05},     {"1.5E3%", 15},  {"3M", 3000000},
        {"2m", 2000000},  {"1E-40", 1e-40}, {"1E-32", 1e-32}, {"1E-33", 1e-33}, {"2.5E-35%", 2.5e-37}, {"2.5e+2", 250}, {"2.5E2", 250},
        {"1D2", 100},     {"1d-2", 0.01},   {".5", 0.5},      {"7.", 7},       {"2E31", 2e31},
        {"1E 2", 100},    {"0.125", 0.125}, {"12k", 12000},   {"1E", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        Formula f(r.text);
        ASSERT_NE(f.e, nullptr) << f.err;
        ASSERT_TRUE(expr_is_constant(f.e));
        EXPECT_DOUBLE_EQ(expr_hdr(f.e)->expr_root->tkn_val, r.want);
        EXPECT_EQ(f.pos, -1);
    }
}

// A number literal reads as the double nearest to what it stands for, bit
// for bit what strtod makes of the plain decimal text; a tiny power of ten
// is read as written, not as 0.
TEST(Parser, NumberLiteralsReadAsTheNearestDouble)
{
    struct Row {
        const char *text, *same_as;
    } rows[] = {
        {"0.75", "0.75"},       {"1.15", "1.15"},       {"2.675", "2.675"},     {"0.3", "0.3"},
        {"123456789.123456789", "123456789.123456789"}, {"9007199254740993", "9007199254740993"},
        {"1.15K", "1150"},      {"0.7M", "700000"},     {"1.15%", "0.0115"},    {"1.1E-5", "0.000011"},
        {"1E-33", "1e-33"},     {"5E-40", "5e-40"},     {"1.5E-32", "1.5e-32"}, {"2.5E-35%", "2.5e-37"},
        {"3.3E30", "3.3e30"},   {"0.000000000000000000000000000000000000001", "1e-39"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        Formula f(r.text);
        ASSERT_NE(f.e, nullptr) << f.err;
        const double v = expr_hdr(f.e)->expr_root->tkn_val;
        EXPECT_EQ(v, strtod(r.same_as, nullptr)) << std::hexfloat << v;
    }
}

TEST(Parser, WhereTheFormulaEndsAndWhatItKeeps)
{
    struct Row {
        const char *text;
        int pos;
        const char *stored, *tree;
    } rows[] = {
        {"A + B", -1, "A + B", "(+ A B)"},
        {"A + B   ", -1, "A + B", "(+ A B)"},
        {"A+B) rest", 4, "A+B", "(+ A B)"},
        {"2 X", 3, "2", "2"},
        {"A , B", 3, "A", "A"},
        {"A; B", 2, "A", "A"},
        {"A B", 3, "A", "A"},
        {"1 IF", 3, "1", "1"},
        {"A\tB", 2, "A", "A"},
        {"A\rB", 2, "A", "A"},
        {"A\nB", 2, "A", "A"}, // a line feed ends the formula like a tab
        {"A & B", 3, "A", "A"},
        {"A | B", 3, "A", "A"},
        {"A = B", 3, "A", "A"},
        {"A : B", 3, "A", "A"},
        {"1 /* open comment", -1, "1 /* open comment", "1"},
        {"/*", 3, "", "<parse error>"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        Formula f(r.text);
        EXPECT_EQ(f.e ? tree(f.e) : "<parse error>", r.tree) << f.err;
        if (!f.e) continue;
        EXPECT_EQ(f.pos, r.pos);
        EXPECT_STREQ(f.e, r.stored); // the handle prints as the stored text
    }

    // A formula read from the middle of a longer source keeps the source
    // from its start up to the token that ended the formula.
    const char *source = "COND = A + B , next field";
    char err[PARSEVAL_ERRMSG_LEN];
    int pos = 0;
    EXPR e = pars_expr_full(source + 7, formulatest::kSyms, nullptr, err, &pos, source, nullptr, nullptr);
    ASSERT_NE(e, nullptr) << err;
    EXPECT_EQ(pos, 7);
    EXPECT_STREQ(e, "COND = A + B");
    free_expr_unlink(e);
    // Without a source text nothing is kept.
    e = pars_expr_full("A + B", formulatest::kSyms, nullptr, err, &pos, nullptr, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
    free_expr_unlink(e);
}

TEST(Parser, ErrorsWithPositions)
{
    std::string long_name(30, 'Q');
    std::string many_args = "F(";
    for (int i = 0; i < 201; i++) many_args += i ? ",1" : "1";
    many_args += ")";
    std::string two_hundred = "F(";
    for (int i = 0; i < 200; i++) two_hundred += i ? ",1" : "1";
    two_hundred += ")";
    struct Row {
        std::string text, msg;
        int pos;
    } rows[] = {
        {"", "Expecting a number, symbolname, or function", 0},
        {"A +", "Expecting a number, symbolname, or function", 3},
        {"A + )", "Expecting a number, symbolname, or function", 4},
        {"AND", "Expecting a number, symbolname, or function", 0},
        {"and + 1", "Expecting a number, symbolname, or function", 0},
        {"2X", "Bad symbol after number: 2X                  ", 0},
        {"1 + 5%%", "Bad symbol after number: 1 + 5%%             ", 4},
        {"1E33", "Power-of-10 too large", 0},
        {"20E31", "Too great a power of 10", 0},
        {"1..2", "Bad use of decimal point", 0},
        {"1E2.5", "Bad use of decimal point", 0},
        {"5%.", "Bad use of decimal point", 0},
        {".", "Bad use of decimal point", 0},
        {"..5", "Expecting a number, symbolname, or function", 0},
        {"1E2E3", "Bad power of 10 notation", 0},
        {"\"abc", "Missing closing quote of a string", 0},
        {"A + 'ab'", "Missing closing quote of a char", 4},
        {"'", "Missing closing quote of a char", 0},
        {"(A + B", "Expecting a closing right parenthesis", 6},
        {"(A B", "Expecting a closing right parenthesis but found the \"B\" character", 3},
        {"IF A THEN B", "ELSE keyword is missing", 11},
        {"IF A B ELSE C", "THEN keyword is missing", 5},
        {"THEN 1", "THEN or ELSE keyword does not belong to an IF", 0},
        {"A + ELSE", "THEN or ELSE keyword does not belong to an IF", 4},
        {"1 := A", "Invalid use of assignment op :=, left tkn must be user symbol/function", 6},
        {"A + B := 1", "Invalid use of assignment op :=, left tkn must be user symbol/function", 10},
        {"SQRT(4) := 1", "Invalid use of assignment op :=, left tkn must be user symbol/function", 12},
        {"NOPE + 1", "Unknown symbol variable NOPE ", 5},
        {"NOPE(1)", "Unknown function NOPE ", 4},
        {"SQRT", "Function SQRT cannot be used as a symbol variable", 4},
        {"G + 1", "Function G cannot be used as a symbol variable", 2},
        {"MAX(A)", "PARSFUNC: func MAX need at least 2 args", 6},
        {"SQRT(1, 2) + 1", "PARSFUNC: func SQRT can have at most 1 args", 11},
        {"LEVEL_PMT(1,2,3,4,5)", "PARSFUNC: func LEVEL_PMT can have at most 4 args", 20},
        {"INT(1)", "PARSFUNC: unknown function 21", 6},
        {"F(1 2)", "Function argument error", 4},
        {"F(1,", "Expecting a number, symbolname, or function", 4},
        {many_args, "Too many function args", 401},
        {long_name, "Symbol variable  QQQQQQQQQQQQQQQQQQQQQQQQQQQQQ... is too long for expression (max size=29)", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        Formula f(r.text.c_str());
        EXPECT_EQ(f.e, nullptr) << tree(f.e);
        EXPECT_EQ(f.err, r.msg);
        EXPECT_EQ(f.pos, r.pos);
    }
    Formula ok(two_hundred.c_str()); // 200 arguments are allowed
    ASSERT_NE(ok.e, nullptr) << ok.err;
    EXPECT_EQ(expr_hdr(ok.e)->expr_root->tkn_nargs, 200);
}

TEST(Parser, MissingTextAndNameListsAndDummy)
{
    char err[PARSEVAL_ERRMSG_LEN] = "";
    int pos = 7;
    EXPECT_EQ(pars_expr_full(nullptr, nullptr, nullptr, err, &pos, nullptr, nullptr, nullptr), nullptr);
    EXPECT_STREQ(err, "NULL in_string");
    EXPECT_EQ(pos, 0);
    // Missing lists count as empty.
    EXPECT_EQ(pars_expr_full("A", nullptr, nullptr, err, &pos, nullptr, nullptr, nullptr), nullptr);
    EXPECT_STREQ(err, "Unknown symbol variable A ");
    // A user function named INT serves the call the built-in refuses.
    const char *const fcns[] = {"INT", nullptr};
    EXPR e = pars_expr_full("INT(1)", nullptr, fcns, err, &pos, nullptr, nullptr, nullptr);
    ASSERT_NE(e, nullptr) << err;
    EXPECT_EQ(expr_hdr(e)->expr_root->tkn_fcn, ~0);
    free_expr_unlink(e);

    EXPR d = expr_dummy_parser("whatever text");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "whatever text");
    EXPECT_EQ(eval_expr_full(nullptr, d, nullptr, nullptr, 0, nullptr, nullptr, 0, -1), 1.0);
    free_expr_unlink(d);
}

} // namespace
