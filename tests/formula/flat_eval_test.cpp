// Evaluation through the form kept with the tree: the order of callbacks
// with operands taken along by their operators and with short cuts nested
// in each other, every branch on request, trees too deep for the kept form,
// the kept form after the optimiser has changed the tree, and repeated
// evaluations of one formula.
#include <gtest/gtest.h>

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

} // namespace
