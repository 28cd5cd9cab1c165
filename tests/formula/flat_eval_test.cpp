// Evaluation through the form kept with the tree: the same bits, errors and
// callbacks as the tree walk over a table of every operator, the order of callbacks
// with operands taken along by their operators and with short cuts nested
// in each other, every branch on request, trees too deep for the kept form,
// the kept form after the optimiser has changed the tree, and repeated
// evaluations of one formula.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formula_host.h"

namespace {

using formulatest::eval;
using formulatest::Formula;
using formulatest::Host;

// Symbols A B C X are 1 2 3 4; F(args) is 0 + their sum, G(args) 100 + it.
TEST(FlatEval, CallbacksInOrderThroughNestedShortCuts)
{
    struct Row {
        const char *text;
        double want;
        std::vector<std::string> calls, calls_all_branches;
    } rows[] = {
        // (1 - 2) * 4 = -4; then 3 / 4 = 0.75: symbols on the right of an
        // operator are read after its left side.
        {"(A - B) * X + C / X", -3.25, {"S0", "S1", "S3", "S2", "S3"}, {"S0", "S1", "S3", "S2", "S3"}},
        // C > 2 holds: the THEN part; the AND is cut after its 0, the OR
        // after its 1: 4 + 0 + 1 = 5.
        {"(IF C > 2 THEN X ELSE F(A)) + (0 AND F(B)) + (1 OR G(C))",
         5,
         {"S2", "S3"},
         {"S2", "S3", "S0", "F0(1)", "S1", "F0(2)", "S2", "F1(3)"}},
        // An IF inside the skipped ELSE of another, and inside a THEN.
        {"IF A == 1 THEN (IF B < 1 THEN F(A) ELSE G(B)) ELSE (IF 1 THEN F(C) ELSE 0)",
         102,
         {"S0", "S1", "S1", "F1(2)"},
         {"S0", "S1", "S0", "F0(1)", "S1", "F1(2)", "S2", "F0(3)"}},
        // A cut AND whose right side holds an OR, and an AND that is not cut.
        {"(A - 1 AND (F(A) OR G(B))) + (X AND C)", 1, {"S0", "S3", "S2"}, {"S0", "S0", "F0(1)", "S1", "F1(2)", "S3", "S2"}},
        // The right side of AND and OR counts as 1 when not 0: an IF whose
        // THEN gives 5 and whose ELSE is a comparison, a difference of 0.
        {"A AND (IF B THEN 5 ELSE C > 1)", 1, {"S0", "S1"}, {"S0", "S1", "S2"}},
        {"(0 OR X > 3) + (1 AND A - 1) + (1 AND C)", 2, {"S3", "S0", "S2"}, {"S3", "S0", "S2"}},
        // NOT and unary minus of a call.
        {"(NOT F(A)) + -G(B)", -102, {"S0", "F0(1)", "S1", "F1(2)"}, {"S0", "F0(1)", "S1", "F1(2)"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        Formula f(r.text);
        ASSERT_NE(f.e, nullptr) << f.err;
        Host h;
        for (int pass = 0; pass < 2; pass++) { // the form is made on the first, kept for the second
            h.calls.clear();
            EXPECT_EQ(eval(h, f.e), r.want);
            EXPECT_EQ(h.calls, r.calls);
        }
        global_eval_expr_all_branches = 1;
        h.calls.clear();
        EXPECT_EQ(eval(h, f.e), r.want);
        global_eval_expr_all_branches = 0;
        EXPECT_EQ(h.calls, r.calls_all_branches);
    }
}

TEST(FlatEval, DeepAndLongTrees)
{
    // 60 nested right operands (deeper than the kept form's stack: the tree
    // is walked), and a chain of 2000 sums (flat, one value deep).
    std::string deep, chain = "A";
    for (int i = 0; i < 60; i++) deep += "A + (";
    deep += "A";
    deep += std::string(60, ')');
    for (int i = 0; i < 1999; i++) chain += " + A";
    struct Row {
        const std::string &text;
        double want;
    } rows[] = {{deep, 61}, {chain, 2000}};
    for (const Row &r : rows) {
        Formula f(r.text.c_str());
        ASSERT_NE(f.e, nullptr) << f.err;
        Host h;
        EXPECT_EQ(eval(h, f.e), r.want);
        EXPECT_EQ(eval(h, f.e), r.want);
        EXPECT_EQ(h.calls.size(), 2 * (size_t)r.want);
    }
}

TEST(FlatEval, OptimiserChangesTheTreeAfterAnEvaluation)
{
    // Evaluated once (the form is made), then the optimiser folds F(2, 3)
    // into 5 and frees its node: the next evaluation calls no F.
    Formula f("F(2, 3) * A + 0 * G(1)");
    ASSERT_NE(f.e, nullptr) << f.err;
    Host h;
    EXPECT_EQ(eval(h, f.e), 5); // 0 * G(1) is 0 without G's value mattering
    EXPECT_EQ(h.calls, (std::vector<std::string>{"F0(2,3)", "S0", "F1(1)"}));
    unsigned char fold[4] = {1, 1, 0, 0};
    optimize_expr2(&h, f.e, fold, nullptr, formulatest::fcn_cb);
    h.calls.clear();
    EXPECT_EQ(eval(h, f.e), 5);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"S0"}));
}

TEST(FlatEval, AParsedOrFoldedFormulaHasItsFormBeforeItIsShared)
{
    // A formula may be handed to other holders (worker threads among them)
    // once it is parsed or folded: its kept form is made by then, and an
    // evaluation only reads it. A (1) + B (2) * 2 = 5; folded, F(2, 3) is 5
    // and 5 * A (1) = 5.
    struct Row {
        const char *text;
        bool fold;
        double want;
    } rows[] = {{"A + B * 2", false, 5}, {"IF A > 0 THEN C ELSE X", false, 3}, {"F(2, 3) * A", true, 5}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        Formula f(r.text);
        ASSERT_NE(f.e, nullptr) << f.err;
        Host h;
        if (r.fold) {
            unsigned char fold[4] = {1, 1, 0, 0};
            optimize_expr2(&h, f.e, fold, nullptr, formulatest::fcn_cb);
        }
        const void *form = expr_hdr(f.e)->expr_flat;
        EXPECT_NE(form, nullptr);
        EXPECT_EQ(eval(h, f.e), r.want);
        EXPECT_EQ(expr_hdr(f.e)->expr_flat, form);
    }
}

TEST(FlatEval, ErrorsAfterGoodEvaluationsOfTheSameFormula)
{
    // A negative base raised to a fraction fails at evaluation, the value
    // before and after it is the formula's own.
    Formula f("(A - B) ^ C");
    ASSERT_NE(f.e, nullptr) << f.err;
    Host h;
    EXPECT_EQ(eval(h, f.e), -1); // (-1)^3: exp(3 ln 1) = 1, odd power
    h.vals[2] = 0.5;
    std::string err;
    EXPECT_EQ(eval(h, f.e, &err), -999);
    EXPECT_EQ(err, "Negative number raised to a power");
    EXPECT_EQ(h.errors, (std::vector<std::string>{"Negative number raised to a power"}));
    h.vals[2] = 3;
    EXPECT_EQ(eval(h, f.e, &err), -1);
    EXPECT_EQ(expr_hdr(f.e)->expr_trap_depth, 0);
}

// A host whose symbols move on every read: the k-th read of any symbol
// (counted over the whole run) answers base + slope x k, so a read out of
// turn or one read too many or too few shows in the values. X steps down
// through 0 (divisions by zero, IF and AND on 0) and B turns negative (a
// negative base). F(args) is 1.5 x their sum + their count.
struct MovingHost {
    int reads = 0;
    std::vector<std::string> calls;
};

double moving_sym(void *hostp, int symno, int lag)
{
    static const double base[] = {3.7, 1.3, 0.25, 2.0}, slope[] = {0.61, -0.37, 0.1, -0.5};
    MovingHost *h = (MovingHost *)hostp;
    h->calls.push_back("S" + std::to_string(symno) + "@" + std::to_string(lag));
    const int k = h->reads++;
    return symno < 4 ? base[symno] + slope[symno] * k : 0.0;
}

double moving_fcn(void *hostp, int fcnno, double *args, int nargs)
{
    MovingHost *h = (MovingHost *)hostp;
    double sum = 0;
    for (int i = 0; i < nargs; i++) sum += args[i];
    h->calls.push_back("F" + std::to_string(fcnno) + "/" + std::to_string(nargs));
    return 1.5 * sum + nargs;
}

uint64_t bits_of(double v)
{
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    return b;
}

// What a run of evaluations gives: each value's bits and error text, and
// every callback in order.
struct Outcome {
    std::vector<uint64_t> bits;
    std::vector<std::string> errors, calls;
};

constexpr int kMovingEvals = 16;
const char *const kMovingSyms[] = {"A", "B", "C", "X", nullptr};
const char *const kMovingFcns[] = {"F", nullptr};

enum class Way { kFullEval, kTreeWalk };

Outcome run_moving(EXPR e, Way way)
{
    MovingHost h;
    Outcome out;
    for (int n = 0; n < kMovingEvals; n++) {
        char buf[200] = "";
        double v;
        if (way == Way::kFullEval) {
            v = eval_expr_full(&h, e, moving_sym, moving_fcn, 0, nullptr, buf, sizeof buf, -777.0);
        } else {
            EXPR_EVAL_CTX ctx;
            EXPR_HEADER *hdrp = eval_expr_start(&ctx, &h, e, moving_sym, moving_fcn, 0, nullptr);
            v = eval_expr_run(&ctx, e, hdrp, eval_tkn, buf, sizeof buf, -777.0);
        }
        out.bits.push_back(bits_of(v));
        out.errors.push_back(buf);
    }
    out.calls = h.calls;
    return out;
}

EXPR parse_moving(const std::string &text, std::string *errp)
{
    char buf[PARSEVAL_ERRMSG_LEN] = "";
    int pos = 0;
    EXPR e = pars_expr_full(text.c_str(), kMovingSyms, kMovingFcns, buf, &pos, nullptr, nullptr, nullptr);
    *errp = buf;
    return e;
}

// Every formula gives the same bits, the same errors and the same callbacks
// through its kept form as through the tree walk: the walk of the same tree
// (the evaluator's own entry for trees), and the full evaluation of the
// formula wrapped in 25 pairs of unary minus (-(-x) is x to the bit), too
// deep for a kept form. Each way evaluates 16 times over symbols that move
// on every read; then again with every branch evaluated.
TEST(FlatEval, SameBitsErrorsAndCallbacksAsTheTreeWalk)
{
    const char *const rows[] = {
        // Precedence and order of operands.
        "A + B * C - X / 7",
        "A - B - C + X",
        "A * B / C * X",
        "(A - B) * (C + X) / (A + 0.37)",
        "A + B * C ^ 2 - X / B",
        "1.0625 - A * (B - (C - X))",
        "0.3 - C + 0.05",
        "C - 0.2 + B",
        // Unary minus, NOT.
        "-A",
        "-(A * B) + -C",
        "-A ^ 2 + -X ^ 3",
        "NOT X + NOT (A > B)",
        // Division by zero and unsafe divisions give 0; a zero left side is 0.
        "A / X",
        "A / (B - B)",
        "X / (A - 3.7)",
        "0 * (A / 0)",
        "0 * -A",
        "C / (X * 1e-31)",
        // Powers: fractional, negative and odd or even whole exponents; a
        // negative base with a fraction fails (B turns negative).
        "A ^ 0.5 + C ^ -1.5",
        "2 ^ (1 / 12)",
        "(1 - C / 100) ^ (1 / 12)",
        "(A - 5.5) ^ 3 + (A - 5.5) ^ 2",
        "B ^ 1.5",
        "(X - 3) ^ 0.5",
        "A ^ B ^ 2",
        "X ^ A",
        // Comparisons, each alone and as operands.
        "(A < B) + (A > B) * 2 + (A <= C) * 4 + (A >= X) * 8 + (B == B) * 16 + (A <> X) * 32",
        "A EQ A + 0 AND B NE C",
        "X == 0",
        // AND, OR with symbols on both sides, nested; NOT of them.
        "(A > 1 AND B < 2) OR C == 3",
        "X AND B",
        "X OR C - 0.25",
        "(X AND F(A)) + (B OR F(C))",
        "NOT (X OR B > 0)",
        "A AND (B OR (C AND X))",
        // IF nested in THEN, ELSE and the condition; IF as an operand.
        "IF A > B THEN A - B ELSE B - A",
        "IF X THEN A / X ELSE -1",
        "IF A > 4 THEN IF B > 0 THEN C ELSE X ELSE IF X > 0 THEN A ELSE B",
        "IF (IF X > 0 THEN B ELSE C) > 0.5 THEN 1 ELSE 2",
        "(IF B > 0 THEN B ELSE 0) * A + 0.5",
        "IF X > 0 THEN F(A, B) ELSE F(C)",
        // Built-in and user functions among operators.
        "MAX(A, B) + ABS(X) * MIN(C, 1)",
        "F(A + B, C) / SQRT(A)",
        "ROUND(A * 100, 2) - EXP(C) + LOG(A)",
        "SAFDIV(A, X, 9) + MOD(A * 10, 3)",
    };
    for (const char *text : rows) {
        SCOPED_TRACE(text);
        std::string deep;
        for (int i = 0; i < 25; i++) deep += "-(-(";
        deep += text;
        deep += std::string(50, ')');
        std::string err;
        EXPR e = parse_moving(text, &err);
        ASSERT_NE(e, nullptr) << err;
        EXPR d = parse_moving(deep, &err);
        ASSERT_NE(d, nullptr) << err;
        // The first has its kept form, the wrapped one none.
        EXPECT_NE(expr_hdr(e)->expr_flat, nullptr);
        EXPECT_EQ(expr_hdr(d)->expr_flat, nullptr);
        for (int all = 0; all < 2; all++) {
            SCOPED_TRACE(all ? "every branch" : "short cuts");
            global_eval_expr_all_branches = all;
            const Outcome flat = run_moving(e, Way::kFullEval);
            const Outcome walk = run_moving(e, Way::kTreeWalk);
            const Outcome wrapped = run_moving(d, Way::kFullEval);
            global_eval_expr_all_branches = 0;
            EXPECT_EQ(flat.bits, walk.bits);
            EXPECT_EQ(flat.errors, walk.errors);
            EXPECT_EQ(flat.calls, walk.calls);
            EXPECT_EQ(flat.bits, wrapped.bits);
            EXPECT_EQ(flat.errors, wrapped.errors);
            EXPECT_EQ(flat.calls, wrapped.calls);
        }
        free_expr_unlink(e);
        free_expr_unlink(d);
    }
}

} // namespace
