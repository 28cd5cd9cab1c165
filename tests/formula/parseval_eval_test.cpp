// Evaluation: every operator with its special rules, IF and the logical
// operators, assignment through the callbacks, fuzzy comparison at the
// tolerance with its noise messages, strings through callbacks, and the
// error path with its trap discipline.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "formula_host.h"
#include "sys/trap.h"

namespace {

using formulatest::eval;
using formulatest::Formula;
using formulatest::Host;

// Expected values are exact doubles; powers are exp(r * ln l) as computed
// by python3 with the same libm (2^3 = 7.999999999999998).
TEST(Eval, Operators)
{
    struct Row {
        const char *text;
        double want;
    } rows[] = {
        // Power, both sides evaluated; 0 to any power is 0.
        {"2^3", 7.999999999999998},
        {"2^3^2", 63.99999999999998}, // (2^3)^2
        {"-2^2", 4.0},                // (-2)^2
        {"(-2)^3", -7.999999999999998},
        {"(-2)^-1", -0.5},
        {"(-2)^0", 1.0},
        {"2^0.5", 1.414213562373095},
        {"0^0", 0.0},
        {"0^-1", 0.0},
        // Sums and differences: the fast path above 0.1, else the noise rule.
        {"0.1 + 0.2", 0.30000000000000004},
        {"1 - 0.9999999999999", 0.0}, // 1.0003e-13 is noise of 1 at 1e-12
        {"1 - 2", -1.0},
        {"A + B * C", 7.0},
        {"10 - 4 - 3", 3.0},
        {"-A", -1.0},
        {"+A", 1.0},
        {"1e20 - (1e20 + 1e4)", 0.0}, // -16384 is noise of 1e20
        // Products and quotients: a zero left side is 0 whatever the right.
        {"3 * 4", 12.0},
        {"0 * (1 / 0)", 0.0},
        {"7 / 2", 3.5},
        {"5 / 0", 0.0},
        {"0 / 0", 0.0},
        {"10 / 1e-32", 0.0},          // an unsafe division gives 0
        {"3 / 0.25", 12.0},           // a small divisor is safe beside a small dividend
        {"1e-40 / 1e-10", 1e-40 / 1e-10}, // a tiny literal reads as its value; 1e-10 x 1e32 > 1e-40: safe
        {"X / B", 2.0},
        // Comparisons.
        {"1 < 2", 1}, {"2 < 1", 0}, {"1 > 2", 0}, {"2 >= 2", 1}, {"1 <= 0", 0}, {"1 <> 2", 1},
        {"2 EQ 2", 1}, {"2 NE 2", 0}, {"A + B == C", 1},
        // Logic; a NaN counts as not 0 (see the NaN test).
        {"NOT 0", 1}, {"NOT 5", 0}, {"1 AND 0", 0}, {"2 AND 3", 1}, {"0 OR 0", 0}, {"0 OR 7", 1},
        {"NOT 0 AND 0", 0},
        {"IF 0 THEN 1 ELSE 2", 2}, {"IF 3 THEN 1 ELSE 2", 1}, {"IF A > B THEN A ELSE B", 2},
        // Character constants are numbers.
        {"'A' + 1", 66},
    };
    Host h;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        Formula f(r.text);
        ASSERT_NE(f.e, nullptr) << f.err;
        std::string err;
        EXPECT_EQ(eval(h, f.e, &err), r.want) << err;
        EXPECT_EQ(err, "");
    }
}

TEST(Eval, FuzzyComparisonAtTheTolerance)
{
    struct Row {
        const char *text;
        double want;
        const char *noise; // the message of a noise callback, or ""
    } rows[] = {
        {"1 == 1 + 1e-13", 1, "(1) EQ (1) deemed to be TRUE in expr (1 == 1 + 1e-13) "},
        {"1 <= 1 + 1e-13", 1, "(1) LE (1) is fuzzy TRUE in expr (1 <= 1 + 1e-13) "},
        {"1 < 1 + 1e-13", 0, "(1) LT (1) deemed to be FALSE in expr (1 < 1 + 1e-13) "},
        {"1 + 1e-13 > 1", 0, "(1) GT (1) deemed to be FALSE in expr (1 + 1e-13 > 1) "},
        {"1 GE 1 + 1e-13", 1, "(1) GE (1) deemed to be TRUE in expr (1 GE 1 + 1e-13) "},
        {"1 NE 1 + 1e-13", 0, "(1) NE (1) deemed to be FALSE in expr (1 NE 1 + 1e-13) "},
        {"1 == 1 + 1e-11", 0, ""}, // outside the tolerance
        {"1 == 1", 1, ""},
        {"1 < 2", 1, ""},
        // The quick tests of equality come first: l >= r + 1 is 0 at once,
        // while the fuzzy test (|l| x 1e-12 = 10 > 2) makes the mirror 1.
        {"1e13 + 2 == 1e13", 0, ""},
        {"1e13 == 1e13 + 2", 1, "(1e+13) EQ (1e+13) deemed to be TRUE in expr (1e13 == 1e13 + 2) "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        Host h;
        Formula f(r.text);
        ASSERT_NE(f.e, nullptr) << f.err;
        EXPECT_EQ(eval(h, f.e), r.want);
        EXPECT_TRUE(h.noise.empty()); // no noise callback yet
        expr_set_info(f.e, formulatest::noise_cb, nullptr, -1);
        EXPECT_EQ(eval(h, f.e), r.want);
        if (*r.noise) {
            ASSERT_EQ(h.noise.size(), 1u);
            EXPECT_EQ(h.noise[0], r.noise);
        } else {
            EXPECT_TRUE(h.noise.empty()) << h.noise[0];
        }
    }

    // The tolerance is the formula's own; a negative one means the default.
    Host h;
    Formula f("1 == 1.0000001");
    EXPECT_EQ(eval(h, f.e), 0);
    expr_set_info(f.e, nullptr, nullptr, 1e-6);
    EXPECT_EQ(eval(h, f.e), 1);
    expr_set_info(f.e, nullptr, nullptr, -1);
    EXPECT_EQ(expr_hdr(f.e)->expr_tolerance, 1e-12);

    // A long formula text is cut in the message, which keeps its terminator.
    std::string longtext = "1 == 1 + 1e-13";
    while (longtext.size() < 1500) longtext += " + 0";
    Formula g(longtext.c_str());
    ASSERT_NE(g.e, nullptr) << g.err;
    expr_set_info(g.e, formulatest::noise_cb, nullptr, -1);
    eval(h, g.e);
    ASSERT_FALSE(h.noise.empty());
    EXPECT_EQ(h.noise.back().size(), 999u);
}

TEST(Eval, NaNCountsAsNotZero)
{
    Host h;
    h.vals[0] = NAN;
    struct Row {
        const char *text;
        double want;
    } rows[] = {
        {"A == A", 0}, {"A NE A", 1}, {"A < 1", 0}, {"A >= 1", 0}, {"NOT A", 0},
        {"A AND 1", 1}, {"0 OR A", 1}, {"IF A THEN 1 ELSE 2", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        Formula f(r.text);
        EXPECT_EQ(eval(h, f.e), r.want);
    }
}

TEST(Eval, CallbacksInOrderAndSkippedBranches)
{
    Host h;
    Formula f("F(A, B) + G(C)");
    EXPECT_EQ(eval(h, f.e), 106); // (0*100 + 1 + 2) + (100 + 3)
    EXPECT_EQ(h.calls, (std::vector<std::string>{"S0", "S1", "F0(1,2)", "S2", "F1(3)"}));

    // The side not taken is not evaluated.
    struct Row {
        const char *text;
        double want;
        size_t calls_all_branches;
    } rows[] = {
        {"IF 0 THEN F(A) ELSE 2", 2, 2},
        {"IF 1 THEN 2 ELSE F(A)", 2, 2},
        {"0 AND F(A)", 0, 2},
        {"1 OR F(A)", 1, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        Formula g(r.text);
        h.calls.clear();
        EXPECT_EQ(eval(h, g.e), r.want);
        EXPECT_TRUE(h.calls.empty());
        // Unless the host asks for every branch: values are unchanged.
        global_eval_expr_all_branches = 1;
        EXPECT_EQ(eval(h, g.e), r.want);
        global_eval_expr_all_branches = 0;
        EXPECT_EQ(h.calls.size(), r.calls_all_branches);
    }

    // Without the pass-formula flag the callbacks receive the host itself.
    struct Plain {
        static double sym(void *hostp, int symno, int) { return ((Host *)hostp)->vals[symno] * 10; }
    };
    Formula p("A + B");
    EXPECT_EQ(eval_expr_full(&h, p.e, Plain::sym, nullptr, 0, nullptr, nullptr, 0, -1), 30);
    EXPECT_EQ(parseval_ufcn_sysp(p.e), &h);
}

TEST(Eval, Assignment)
{
    Host h;
    Formula a("A := B + 3");
    EXPECT_EQ(eval(h, a.e), 42); // whatever the callback returns
    EXPECT_EQ(h.assign_flag_seen, 1);
    EXPECT_EQ(h.assign_val_seen, 5);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"S1", "S0"})); // the value first
    double v = -1;
    void *hostp = nullptr;
    EXPECT_EQ(parseval_assign_val(a.e, &v, &hostp), 0); // only during the call
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(hostp, &h);

    h.calls.clear();
    Formula f("F(B, 3) := 7");
    EXPECT_EQ(eval(h, f.e), 5); // F0(2,3)
    EXPECT_EQ(h.assign_flag_seen, 1);
    EXPECT_EQ(h.assign_val_seen, 7);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"S1", "F0(2,3)"}));

    // An ordinary symbol read sees no assignment.
    Formula r("A");
    eval(h, r.e);
    EXPECT_EQ(h.assign_flag_seen, 0);
}

TEST(Eval, StringsThroughCallbacks)
{
    Host h;
    h.strs[4] = "hello";  // S1
    h.strs[5] = " world"; // S2
    struct Row {
        const char *text, *want;
    } rows[] = {
        {"\"ab\" + \"cd\"", "abcd"},
        {"\"abcab\" - \"ab\"", "cab"},
        {"\"abc\" - \"x\"", "abc"},
        {"\"ab\" - \"ab\"", ""},
        {"\"ab\" + 0", "ab"},
        {"S1 + S2", "hello world"},
        {"S1 - \"ll\"", "heo"},
        {"IF S1 == \"hello\" THEN S2 ELSE S1", " world"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        Formula f(r.text);
        ASSERT_NE(f.e, nullptr) << f.err;
        const double v = eval(h, f.e);
        const char *s = parseval_num2qword(f.e, v);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, r.want);
    }
    struct Cmp {
        const char *text;
        double want;
    } cmps[] = {
        {"\"abc\" == \"abc\"", 1}, {"\"abc\" < \"abd\"", 1}, {"\"b\" > \"abc\"", 1},
        {"\"abc\" NE \"abc\"", 0}, {"S1 == \"hello\"", 1},   {"S1 >= S2", 1},
    };
    for (const Cmp &c : cmps) {
        SCOPED_TRACE(c.text);
        Formula f(c.text);
        EXPECT_EQ(eval(h, f.e), c.want);
    }

    // Subtracting a text that is absent gives the left handle itself.
    Formula same("\"abc\" - \"x\"");
    EXPECT_EQ(eval(h, same.e), parseval_qword2num(same.e, "abc", 0));

    // Temporary strings last until the next evaluation begins.
    Formula t("\"ab\" + S1");
    const double v1 = eval(h, t.e);
    EXPECT_STREQ(parseval_num2qword(t.e, v1), "abhello");
    h.strs[4] = nullptr;
    h.vals[4] = 0;
    const double v2 = eval(h, t.e);
    EXPECT_STREQ(parseval_num2qword(t.e, v2), "ab");
    EXPECT_EQ(parseval_num2qword(t.e, v1), nullptr);
}

TEST(Eval, ErrorsReachBufferValueAndCallbackOnce)
{
    Host h;
    Formula f("(-2)^0.5 + A");
    std::string err;
    EXPECT_EQ(eval(h, f.e, &err, 9999999), 9999999);
    EXPECT_EQ(err, "Negative number raised to a power");
    ASSERT_EQ(h.errors.size(), 1u);
    EXPECT_EQ(h.errors[0], "Negative number raised to a power");
    EXPECT_EQ(h.error_exprs[0], f.e);
    EXPECT_TRUE(h.calls.empty()); // A was never reached
    EXPECT_EQ(expr_hdr(f.e)->expr_trap_depth, 0);

    // The message is cut to the caller's buffer, terminator kept.
    char small[8];
    memset(small, 'x', sizeof small);
    EXPECT_EQ(eval_expr_full(&h, f.e, formulatest::sym_cb, formulatest::fcn_cb, 1, nullptr, small, sizeof small, -1), -1);
    EXPECT_STREQ(small, "Negativ");
    // The error callback given once stays in the formula.
    EXPECT_EQ(h.errors.size(), 1u); // gErrHost was not set: recorded nowhere

    // The formula stays usable: a good evaluation after a failed one.
    Formula g("IF A THEN 2 ELSE (-2)^0.5");
    EXPECT_EQ(eval(h, g.e, &err), 2);

    // Under all branches the error is still an error, without the callback.
    h.errors.clear();
    h.error_exprs.clear();
    global_eval_expr_all_branches = 1;
    EXPECT_EQ(eval(h, g.e, &err, -5), -5);
    global_eval_expr_all_branches = 0;
    EXPECT_EQ(err, "Negative number raised to a power");
    EXPECT_TRUE(h.errors.empty());

    // No formula at all.
    char buf[40];
    formulatest::gErrHost = &h;
    EXPECT_EQ(eval_expr_full(&h, nullptr, nullptr, nullptr, 0, formulatest::err_cb, buf, sizeof buf, 7), 7);
    formulatest::gErrHost = nullptr;
    EXPECT_STREQ(buf, "NULL expr");
    ASSERT_EQ(h.errors.size(), 1u);
    EXPECT_EQ(h.errors[0], "NULL expr");
    EXPECT_EQ(h.error_exprs[0], nullptr);
}

TEST(Eval, DamagedTreesRaiseTheirMessages)
{
    Host h;
    struct Row {
        const char *text;
        void (*damage)(TKN *root, bool undo);
        const char *msg;
    } rows[] = {
        {"A + 1", [](TKN *t, bool undo) { t->tkn_id = undo ? '+' : 'Z'; }, "Bad symbol/number/func code"},
        {"F(1) := 2", [](TKN *t, bool undo) { t->tkn_left->tkn_fcn = undo ? ~0 : 11; }, "EVALASSIGN: bad tknfun_type"},
        {"A := 2", [](TKN *t, bool undo) { t->tkn_left->tkn_id = undo ? 'S' : 'N'; }, "EVALASSIGN: bad tkn_id"},
        {"SQRT(4)", [](TKN *t, bool undo) { t->tkn_fcn = undo ? 27 : 70; }, "Bad function code#"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        Formula f(r.text);
        ASSERT_NE(f.e, nullptr) << f.err;
        TKN *root = expr_hdr(f.e)->expr_root;
        r.damage(root, false);
        expr_drop_flat(expr_hdr(f.e)); // whatever changes the tree drops the form kept of it
        std::string err;
        EXPECT_EQ(eval(h, f.e, &err), -999);
        EXPECT_EQ(err, r.msg);
        r.damage(root, true);
    }
}

TEST(Eval, TrapsNestAndLetHostJumpsThrough)
{
    // A callback that re-enters the same formula with a failing string
    // request: the callback runs in a callback frame (trap depth 0), the
    // inner trap catches the failure, the outer evaluation goes on.
    struct Nested {
        static double sym(void *exprp, int, int)
        {
            EXPR e = (EXPR)exprp;
            EXPECT_EQ(expr_hdr(e)->expr_trap_depth, 0);
            EXPECT_EQ(parseval_qword2num(e, nullptr, 1), 0.0);
            EXPECT_EQ(expr_hdr(e)->expr_trap_depth, 0);
            return 5;
        }
    };
    Host h;
    Formula f("A * 2");
    parseval_set_sysp(f.e, &h, nullptr);
    formulatest::gErrHost = &h;
    EXPECT_EQ(eval_expr_full(&h, f.e, Nested::sym, nullptr, 1, formulatest::err_cb, nullptr, 0, -1), 10);
    formulatest::gErrHost = nullptr;
    ASSERT_EQ(h.errors.size(), 1u);
    EXPECT_EQ(h.errors[0], "PARSEVAL_QWORD2NUM:  NULL string passed as argument in A * 2\n");

    // A host's own jump (here the record-file layer's) is not the formula
    // engine's to catch: it passes through with the trap chain restored.
    struct Jumping {
        static double sym(void *, int, int) { NORVA_RAISE(norva::DpJump, 2); }
    };
    Formula g("B + (A := 1)");
    bool caught = false;
    try {
        eval_expr_full(&h, g.e, Jumping::sym, nullptr, 1, nullptr, nullptr, 0, -1);
    } catch (const norva::DpJump &j) {
        caught = j.jmpcode == 2;
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(expr_hdr(g.e)->expr_trap_depth, 0);
    EXPECT_EQ(expr_hdr(g.e)->expr_trap, nullptr);
    EXPECT_EQ(eval(h, g.e), 2 + 42);

    // Likewise for an error callback that raises the message as its own.
    struct RaisingErr {
        static void err(EXPR, const char *) { NORVA_RAISE(norva::CmoJump, 2); }
    };
    Formula k("(-1)^0.5");
    caught = false;
    try {
        eval_expr_full(&h, k.e, nullptr, nullptr, 1, RaisingErr::err, nullptr, 0, -1);
    } catch (const norva::CmoJump &) {
        caught = true;
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(expr_hdr(k.e)->expr_trap_depth, 0);
}

TEST(Eval, HostCallbacksRunAtTrapDepthZero)
{
    // Symbol (lags included), user-function and error callbacks all see
    // the formula's trap depth 0: no jump of the formula engine can go
    // through host frames.
    static std::vector<std::string> seen;
    seen.clear();
    struct Cb {
        static double sym(void *exprp, int, int lag)
        {
            seen.push_back("sym" + std::to_string(lag) + ":" + std::to_string(expr_hdr((EXPR)exprp)->expr_trap_depth));
            return 4;
        }
        static double fcn(void *exprp, int, double *, int)
        {
            seen.push_back("fcn:" + std::to_string(expr_hdr((EXPR)exprp)->expr_trap_depth));
            return 1;
        }
        static void err(EXPR e, const char *) { seen.push_back("err:" + std::to_string(expr_hdr(e)->expr_trap_depth)); }
    };
    const char *const syms[] = {"A", nullptr};
    const char *const fcns[] = {"F", nullptr};
    Formula f("A + F(2) + MOVAVG(A, 2) + SQRT(-1)", syms, fcns);
    ASSERT_NE(f.e, nullptr) << f.err;
    eval_expr_full(nullptr, f.e, Cb::sym, Cb::fcn, 1, Cb::err, nullptr, 0, -1);
    EXPECT_EQ(seen, (std::vector<std::string>{"sym0:0", "fcn:0", "sym0:0", "sym1:0", "err:0"}));
}

} // namespace
