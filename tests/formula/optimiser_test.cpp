/*
** The optimiser and the analyses: the folded tree's shape, folding of
** user functions by permission, errors while folding, folded against
** unfolded values, symbol references and the linear form a * X + b.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sys/sys_internal.h"
#include "tests/formula/host_callbacks.h"

namespace {

using fhost::Host;

/* The tree in prefix form, independent of the engine's writer:
** (op left right), (IF c t e), NAME(args), constants in %.12g, strings
** quoted. */
std::string shape(EXPR e, const TKN *t)
{
    // A missing node prints as a question mark, so a broken tree fails the comparison instead of
    // crashing the test.
    if (!t) return "?";
    switch (t->tkn_id) {
    case 'N': {
        // A string constant is an 'N' node as well, its value being a handle that only its own
        // formula can resolve. The lookup must come first, or the handle would be printed as a
        // number.
        if (const char *s = parseval_num2qword(e, t->tkn_val)) return std::string("\"") + s + "\"";
        char b[40];
        snprintf(b, sizeof b, "%.12g", t->tkn_val);
        return b;
    }
    case 'S': return fhost::kSymNames[t->tkn_symno];
    case 'F': {
        // Built-ins carry a code of 0 or more, user functions the complement of their index:
        // HOSTF, index 0, is stored as -1, and ~-1 is 0 again. The list with ROUND serves both
        // parses, since its first four names are the same.
        std::string s = t->tkn_fcn >= 0 ? funcnames[t->tkn_fcn] : fhost::kFcnNamesWithRound[~t->tkn_fcn];
        s += "(";
        for (int i = 0; i < t->tkn_nargs; i++) s += (i ? " " : "") + shape(e, t->tkn_args[i]);
        return s + ")";
    }
    case 'I': return "(IF " + shape(e, t->tkn_cond) + " " + shape(e, t->tkn_then) + " " + shape(e, t->tkn_else) + ")";
    default: {
        // The remaining ids are operators and print as their own character, so an assignment shows
        // as = and AND as &. A unary minus has no right side, which gives (- X).
        std::string s = std::string("(") + t->tkn_id + " " + shape(e, t->tkn_left);
        if (t->tkn_right) s += " " + shape(e, t->tkn_right);
        return s + ")";
    }
    }
}

// Reads the root from the header at each call, because folding can turn the whole tree into a
// single constant.
std::string root_shape(EXPR e) { return shape(e, expr_hdr(e)->expr_root); }

// Shared by the tests below, so a test that checks the count sets it to 0 first.
int g_errors = 0;
std::string g_last_error;
void count_error(EXPR, const char *msg)
{
    g_errors++;
    g_last_error = msg;
}

// Returns null when the text does not parse; otherwise the caller owns the formula and frees it.
// The host used for folding ends with this function, so a later evaluation must set its own, as
// fhost::eval does.
EXPR parse_folded(const char *text, unsigned char *flags = nullptr, EXPR_OPTIM_FCN fcn = nullptr)
{
    EXPR e = fhost::parse(text);
    if (!e) return e;
    // The error callback has to be in place before folding starts, or errors raised by the
    // optimiser would not be counted. The -1 asks for the default tolerance.
    expr_set_info(e, nullptr, count_error, -1);
    Host h;
    parseval_set_sysp(e, &h, nullptr);
    optimize_expr2(&h, e, flags, fcn, fhost::fcn_cb);
    return e;
}

TEST(Optimiser, FoldedShapes)
{
    struct Row {
        const char *formula, *folded;
    } rows[] = {
        {"1 + 2 * 3", "7"},
        {"2 * 3 + X", "(+ X 6)"}, /* folded, then the constant moved right */
        {"(X + 2) + 3", "(+ X 5)"},
        {"(X - 2) - 3", "(- X 5)"},
        {"(X + 2) - 3", "(+ X -1)"},
        {"(X - 2) + 3", "(+ X 1)"},
        {"(X * 2) / 4", "(* X 0.5)"},
        {"(X / 2) * 4", "(* X 2)"},
        {"(X / 2) / 4", "(/ X 8)"},
        {"(X * 2) * 4", "(* X 8)"},
        {"2 * X * 4", "(* X 8)"},
        {"(X + 2) * 3", "(* (+ X 2) 3)"}, /* a sum and a product do not mix */
        {"(X + 2) + Y", "(+ (+ X Y) 2)"}, /* the constant lifted one level */
        {"(X + 2) + Y + 3", "(+ (+ X Y) 5)"},
        {"(X * 2) / Y", "(* (/ X Y) 2)"},
        {"IF 1 THEN 5 ELSE X", "5"},
        {"IF 0 THEN X ELSE 2 + 3", "5"},
        {"IF 1 THEN X ELSE 5", "(IF 1 X 5)"}, /* the selected part is no constant */
        {"IF X THEN 1 ELSE 2", "(IF X 1 2)"},
        {"MAX(1, 2)", "2"},
        {"SQRT(16) + X", "(+ X 4)"},
        {"MAX(X, 1 + 1)", "MAX(X 2)"},
        {"ERRDIE(\"stop\")", "ERRDIE(\"stop\")"}, /* never folded */
        {"1 AND X", "(& 1 X)"},
        {"0 OR 0", "0"},
        {"NOT 1", "0"},
        {"2 > 1", "1"},
        {"+X", "X"}, /* a unary plus is its operand */
        {"+(2 + X)", "(+ X 2)"},
        {"-(3)", "-3"},
        {"-X", "(- X)"},
        {"\"ab\" + X", "(+ \"ab\" X)"}, /* a string keeps its side */
        {"UPCASE(\"ab\") + \"cd\"", "\"ABcd\""},
        {"2 ^ 3", "7.99999999999999822"},
        {"X := 2 + 3", "(= X 5)"},
        {"X + Y", "(+ X Y)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.formula);
        g_errors = 0;
        EXPR e = parse_folded(r.formula);
        ASSERT_TRUE(e);
        std::string s = root_shape(e);
        // This row's text only marks a special case: shape prints 12 digits, which would show the
        // value as 8. The constant is therefore compared as a double, with the same exp(r * ln l)
        // the engine uses for powers.
        if (std::string(r.folded) == "7.99999999999999822") {
            ASSERT_EQ(expr_hdr(e)->expr_root->tkn_id, 'N');
            EXPECT_EQ(expr_hdr(e)->expr_root->tkn_val, std::exp(3 * std::log(2.0)));
        } else {
            EXPECT_EQ(s, r.folded);
        }
        // Folding must be silent for each row, including the ERRDIE one, which would report an
        // error if the optimiser ran it.
        EXPECT_EQ(g_errors, 0) << g_last_error;
        free_expr_unlink(e);
    }
}

/* A string made while folding belongs to the formula: it outlives later
** evaluations, which drop their own temporary strings. */
TEST(Optimiser, FoldedStringsArePermanent)
{
    EXPR e = parse_folded("UPCASE(\"ab\")");
    ASSERT_TRUE(e);
    Host h;
    // One pass would not be enough: a temporary string is dropped when the next evaluation begins,
    // so a wrongly stored result would show up from the second pass on.
    for (int i = 0; i < 3; i++) {
        fhost::Result r = fhost::eval(e, h);
        ASSERT_TRUE(r.is_text);
        EXPECT_EQ(r.text, "AB");
    }
    free_expr_unlink(e);
}

time_t day_one(void) { return 1709121600; }  /* python3: calendar.timegm((2024, 2, 28, 12, 0, 0)) */
time_t day_two(void) { return 1709208000; }  /* one day later */

TEST(Optimiser, TodayFoldsToTheDayOfFolding)
{
    // The clock is shared by the whole process, so the earlier one is kept and put back at the end
    // for the other tests.
    NORVASYS_NOWFCN old = norvasys_set_now(day_one);
    EXPR e = parse_folded("TODAY(1) + X * 0");
    ASSERT_TRUE(e);
    // TODAY(1) on 28 February 2024 is the 29th. The product X * 0 is not simplified away, so the
    // root stays a sum that still has to be evaluated, with the constant moved to its right.
    EXPECT_EQ(root_shape(e), "(+ (* X 0) 20240229)");
    norvasys_set_now(day_two);
    Host h;
    // On day two a fresh TODAY(1) would give 20240301. With X = 3 the sum is 3 * 0 + 20240229,
    // which shows that the folded date no longer follows the clock.
    EXPECT_EQ(fhost::eval(e, h).value, 20240229);
    norvasys_set_now(old);
    free_expr_unlink(e);
}

int g_optim_calls = 0;
int g_optim_answer = 1;
double g_optim_args[4];
EXPR g_optim_expr = nullptr;
// Records the latest question and answers it: HOSTF gets g_optim_answer, other functions are
// refused. At most four arguments are kept, the size of the array.
int allow_fold(EXPR e, int fcnno, double *args, int nargs)
{
    g_optim_calls++;
    g_optim_expr = e;
    for (int i = 0; i < nargs && i < 4; i++) g_optim_args[i] = args[i];
    return fcnno == fhost::FN_HOSTF ? g_optim_answer : 0;
}

TEST(Optimiser, UserFunctionsFoldOnlyWithPermission)
{
    // The permission table is indexed by user function number, so it needs one byte for each of
    // the N_FNS functions.
    unsigned char none[fhost::N_FNS] = {0};
    unsigned char hostf[fhost::N_FNS] = {0};
    hostf[fhost::FN_HOSTF] = 1;

    EXPR e = parse_folded("HOSTF(1, 2)", none);
    EXPECT_EQ(root_shape(e), "HOSTF(1 2)"); /* flag 0: never */
    free_expr_unlink(e);

    e = parse_folded("HOSTF(1, 2)", hostf);
    EXPECT_EQ(root_shape(e), "3"); /* flag 1, no callback: folded by the host's function */
    free_expr_unlink(e);

    e = parse_folded("HOSTF(1, X)", hostf);
    EXPECT_EQ(root_shape(e), "HOSTF(1 X)"); /* an argument that is not constant */
    free_expr_unlink(e);

    g_optim_calls = 0;
    g_optim_answer = 1;
    // The inner 1 + 1 is folded before the callback is asked, so HOSTF gets 2 and 5 and becomes 7.
    // MAXI is refused and stays a call, and the 7 moves to the right of it.
    e = parse_folded("HOSTF(1 + 1, 5) + MAXI(1, 2)", nullptr, allow_fold);
    EXPECT_EQ(root_shape(e), "(+ MAXI(1 2) 7)"); /* no flags: the callback decides */
    EXPECT_EQ(g_optim_calls, 2);
    EXPECT_EQ(g_optim_args[0], 1); /* MAXI's arguments were the last asked */
    EXPECT_EQ(g_optim_expr, e);
    free_expr_unlink(e);

    g_optim_answer = 0;
    e = parse_folded("HOSTF(1, 2)", hostf, allow_fold);
    EXPECT_EQ(root_shape(e), "HOSTF(1 2)"); /* flag set, callback refuses */
    free_expr_unlink(e);

    e = parse_folded("HOSTF(1, 2)");
    EXPECT_EQ(root_shape(e), "HOSTF(1 2)"); /* neither flags nor callback */
    free_expr_unlink(e);
}

TEST(Optimiser, AnErrorLeavesWhatWasFoldedAndCallsTheErrorCallback)
{
    g_errors = 0;
    EXPR e = parse_folded("SQRT(4) + STD(1, 2) + (1 + 1)");
    ASSERT_TRUE(e);
    EXPECT_EQ(g_errors, 1);
    EXPECT_EQ(g_last_error, "Bad function code#");
    // Folding runs from left to right and stops at the error: SQRT(4) has already become 2, STD
    // stays as it was, and 1 + 1 is never reached.
    EXPECT_EQ(root_shape(e), "(+ (+ 2 STD(1 2)) (+ 1 1))");
    /* The formula stays usable and still fails where STD is evaluated. */
    Host h;
    fhost::Result r = fhost::eval(e, h);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.err, "Bad function code#");
    free_expr_unlink(e);

    g_errors = 0;
    // 0 - 2 folds to -2 first, and only then does the fractional power fail.
    e = parse_folded("(0 - 2) ^ 0.5 + X");
    EXPECT_EQ(g_errors, 1);
    EXPECT_EQ(g_last_error, "Negative number raised to a power");
    free_expr_unlink(e);
}

/* Folded and unfolded formulas give the same values. Reassociated chains
** ((X + 2) + 3 as X + 5) may differ in the last bit, hence the relative
** tolerance. */
TEST(Optimiser, FoldedAgreesWithUnfolded)
{
    const char *formulas[] = {
        "1 + 2 * 3", "2 * 3 + X", "(X + 2) + 3", "(X - 2) - 3.5", "(X * 2) / 4", "(X / 2) * 4",
        "(X + 2) + Y + 0.1", "(X * 0.3) / Y * 7", "IF X > 2 THEN 1 + 1 ELSE Y", "IF 1 THEN X ELSE 5",
        "MAX(X, 1 + 1, Y * 2)", "MIN(3, 1, 2) + X", "ROUND(X / 3, 2) + ROUND(2.675, 2)", "MOD(-7, 3) * X",
        "SAFDIV(X, 0, 9) + SAFDIV(1, 0, 2)", "LEVEL_PMT(6, 360, 100000) + X", "RATECONV(6, 2, 12) * Y",
        "MEQ(6) - BEQ(X)", "DAYS_ADD(20240228, 1 + X)", "MONTHS_ADD(20191130, 3) - X", "YEAR(20240315) + MONTH(20240315)",
        "IS_LEAP_YEAR(20240101) AND X > 1", "NEXT_PAYDATE(20240115, 4, 20240301)", "STRLEN(UPCASE(\"abc\")) + X",
        "LOCATE(\"b\", \"abcb\", 1) * X", "UPCASE(\"ab\") + \"cd\"", "STRIPSTR(\"aabb\", \"ab\") + \"x\"",
        "SUBSTR(1, 2, \"abcd\")", "DECIMAL(X, 2)", "FNBODY(\"/a/b.c\")", "-(3) + -X", "NOT (X > 1) OR 0",
        "2 ^ 0.5 * X", "(X + 1) ^ 2", "1 - 0.9999999999999 + X", "0.1 + 0.2 + X", "HOSTF(1, 2) + X",
        "ABS(-X) + CEIL(1.1, 0.25) + FLOOR(2.5, -1)", "X == 3", "X <> 3 + 0", "AVG(1, X, 3) + SUM(1, 2)",
    };
    // Permits folding for each user function. A function added to the enumeration needs an entry
    // here, as entries left out are 0 and forbid folding.
    unsigned char all[fhost::N_FNS] = {1, 1, 1, 1, 1};
    for (const char *f : formulas) {
        SCOPED_TRACE(f);
        EXPR plain = fhost::parse(f);
        ASSERT_TRUE(plain);
        // Separate hosts keep the two evaluations from sharing symbol values or counters.
        Host h1, h2;
        fhost::Result a = fhost::eval(plain, h1);
        ASSERT_FALSE(a.failed) << a.err;
        EXPR folded = parse_folded(f, all);
        fhost::Result b = fhost::eval(folded, h2);
        ASSERT_FALSE(b.failed) << b.err;
        EXPECT_EQ(a.is_text, b.is_text);
        // Strings are compared by text, as a handle has meaning only within its own formula. For
        // numbers the tolerance scales with the value, so a result of 0 must match exactly.
        if (a.is_text)
            EXPECT_EQ(a.text, b.text);
        else
            EXPECT_NEAR(a.value, b.value, std::fabs(a.value) * 1e-12) << root_shape(folded);
        free_expr_unlink(plain);
        free_expr_unlink(folded);
    }
}

// The callback is told what it is looking at by kind: 1 for a symbol, 0 for a function, with
// number as the index in that list.
int accept_y(void *, int kind, int number, double *, int) { return kind == 1 && number == fhost::SYM_Y; }

std::vector<double> g_ref_args;
int accept_maxi(void *, int kind, int number, double *args, int nargs)
{
    if (kind == 0 && number == fhost::FN_MAXI) {
        // Copied so that the test can inspect the arguments after sym_in_expr has returned.
        g_ref_args.assign(args, args + nargs);
        return 1;
    }
    return 0;
}

TEST(SymInExpr, References)
{
    EXPR e = fhost::parse("ABS(IF Z > 0 THEN X ELSE 1) + HOSTF(2)");
    ASSERT_TRUE(e);
    // A symbol or function number of -1 means that none is searched for. Functions are given by
    // their plain index here, not by the complement stored in the tree.
    EXPECT_EQ(sym_in_expr(nullptr, e, fhost::SYM_X, -1, nullptr), 1); /* in the then-part inside an argument */
    EXPECT_EQ(sym_in_expr(nullptr, e, fhost::SYM_Z, -1, nullptr), 1);
    EXPECT_EQ(sym_in_expr(nullptr, e, fhost::SYM_Y, -1, nullptr), 0);
    EXPECT_EQ(sym_in_expr(nullptr, e, -1, fhost::FN_HOSTF, nullptr), 1);
    EXPECT_EQ(sym_in_expr(nullptr, e, -1, fhost::FN_MAXI, nullptr), 0);
    EXPECT_EQ(sym_in_expr(nullptr, e, -1, -1, nullptr), 0);
    free_expr_unlink(e);

    e = fhost::parse("MAXI(3, X, \"s\") * Y");
    EXPECT_EQ(sym_in_expr(nullptr, e, -1, -1, accept_y), 1);
    g_ref_args.clear();
    EXPECT_EQ(sym_in_expr(nullptr, e, -1, -1, accept_maxi), 1);
    ASSERT_EQ(g_ref_args.size(), 3u);
    EXPECT_EQ(g_ref_args[0], 3);
    EXPECT_EQ(g_ref_args[1], -1.0); /* not a constant */
    EXPECT_EQ(g_ref_args[2], parseval_qword2num(e, "s", 0));
    free_expr_unlink(e);

    EXPECT_EQ(sym_in_expr(nullptr, nullptr, 0, -1, nullptr), 0);
}

TEST(LinearAxb, Forms)
{
    // Describes a * X + b. Where the b part is a symbol or call, b is its factor: X - Y gives bsym
    // Y and b = -1. Where it is a plain constant, bsym is -1 and b is the value, so 5 gives a = 0
    // and b = 5.
    struct Row {
        const char *formula;
        int linear;
        double a;
        int xsym, xcall, xfcn;
        int bsym, bcall, bfcn;
        double b;
    } rows[] = {
        {"2 * X + 3", 1, 2, fhost::SYM_X, 0, -1, -1, 0, -1, 3},
        {"X - Y", 1, 1, fhost::SYM_X, 0, -1, fhost::SYM_Y, 0, -1, -1},
        {"-Y", 1, 0, -1, 0, -1, fhost::SYM_Y, 0, -1, -1},
        {"5", 1, 0, -1, 0, -1, -1, 0, -1, 5},
        {"Y", 1, 0, -1, 0, -1, fhost::SYM_Y, 0, -1, 1},
        {"2 * X", 1, 2, fhost::SYM_X, 0, -1, -1, 0, -1, 0},
        {"X - 4", 1, 1, fhost::SYM_X, 0, -1, -1, 0, -1, -4},
        {"3 * HOSTF(1, 7) + Y", 1, 3, -1, 1, ~fhost::FN_HOSTF, fhost::SYM_Y, 0, -1, 1},
        {"X + ABS(Y)", 1, 1, fhost::SYM_X, 0, -1, -1, 1, 11, 1},
        {"X / 2", 0, 0, -1, 0, -1, -1, 0, -1, 1},
        {"X * 2", 0, 0, -1, 0, -1, -1, 0, -1, 0}, /* the constant must come first */
        {"3 + X", 0, 0, -1, 0, -1, fhost::SYM_X, 0, -1, 1},
        {"IF X THEN 1 ELSE 2", 0, 0, -1, 0, -1, -1, 0, -1, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.formula);
        EXPR e = fhost::parse(r.formula);
        ASSERT_TRUE(e);
        // No row expects a 7 in these outputs, so one that the function leaves unset is noticed.
        int group = 7, xsym = 7, xcall = 7, xfcn = 7, bsym = 7, bcall = 7, bfcn = 7;
        double a = 7, b = 7;
        EXPECT_EQ(is_linear_axb_expr(e, &group, &a, &xsym, &xcall, &xfcn, &bsym, &bcall, &bfcn, &b), r.linear);
        // For a formula that is not linear only the return value is checked; the other columns of
        // those rows are not compared.
        if (r.linear) {
            EXPECT_EQ(a, r.a);
            EXPECT_EQ(xsym, r.xsym);
            EXPECT_EQ(xcall, r.xcall);
            // HOSTF's code ~0 is -1, the same as for no function at all, so it is xcall that tells
            // the two apart.
            EXPECT_EQ(xfcn, r.xfcn);
            EXPECT_EQ(bsym, r.bsym);
            EXPECT_EQ(bcall, r.bcall);
            EXPECT_EQ(bfcn, r.bfcn);
            EXPECT_EQ(b, r.b);
        }
        free_expr_unlink(e);
    }

    /* The group of a call is its last constant argument. */
    EXPR e = fhost::parse("3 * HOSTF(1, 7) + 2");
    // Starts at a value other than the expected 7, so the check proves that the group was written.
    int group = 0;
    double a, b;
    int xs, xc, xf, bs, bc, bf;
    EXPECT_EQ(is_linear_axb_expr(e, &group, &a, &xs, &xc, &xf, &bs, &bc, &bf, &b), 1);
    EXPECT_EQ(group, 7);
    free_expr_unlink(e);

    /* A comparison at the root is reported. */
    e = fhost::parse("X > 1");
    // fhost::parse installs no error callback, so it is set here. The function then reports the
    // comparison through it and still returns 0 normally.
    expr_set_info(e, nullptr, count_error, -1);
    g_errors = 0;
    EXPECT_EQ(is_linear_axb_expr(e, &group, &a, &xs, &xc, &xf, &bs, &bc, &bf, &b), 0);
    EXPECT_EQ(g_errors, 1);
    EXPECT_EQ(g_last_error, "LINEAREXPR: bad token id = >");
    free_expr_unlink(e);
}

} // namespace
