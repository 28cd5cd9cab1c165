// The kept form's run without a trap: a formula made only of numbers,
// symbols and operators runs without one when no trap of the formula is
// set; every other formula runs inside the formula's trap. Both must give
// the same values, errors, messages and trap state: the rare cases that
// raise (a negative base of a power, a string sum, a branch evaluated
// although cut), standard exceptions and host jumps from a callback, and a
// trap left set by a callback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/countdown_alloc.h"
#include "formula_host.h"

namespace {

using formulatest::eval;
using formulatest::Formula;
using formulatest::Host;

// What a symbol callback saw of the formula's trap state.
struct Seen {
    int depth = -1;
    bool trap_set = false;
};
Seen gSeen;
int gThrow = 0; // 1 std::bad_alloc, 2 std::runtime_error, 3 a record-file jump, 4 leave a trap set
int gDummyTrap;

double watching_sym(void *exprp, int symno, int lag)
{
    EXPR_HEADER *hdrp = expr_hdr((EXPR)exprp);
    gSeen.depth = hdrp->expr_trap_depth;
    gSeen.trap_set = hdrp->expr_trap != nullptr;
    switch (gThrow) {
    case 1: throw std::bad_alloc();
    case 2: throw std::runtime_error("host failure");
    case 3: NORVA_RAISE(norva::DpJump, 2);
    case 4: hdrp->expr_trap = &gDummyTrap; break;
    default: break;
    }
    return formulatest::sym_cb(exprp, symno, lag);
}

double run(Host &h, EXPR e, std::string *errp)
{
    parseval_set_sysp(e, &h, nullptr);
    formulatest::gErrHost = &h;
    char buf[200] = "";
    const double v = eval_expr_full(&h, e, watching_sym, formulatest::fcn_cb, 1, formulatest::err_cb, buf, sizeof buf, -999);
    formulatest::gErrHost = nullptr;
    *errp = buf;
    return v;
}

TEST(QuietEval, WhichFormulasRunWithoutATrap)
{
    // A symbol's callback sees depth 0 either way; the trap of the run is
    // set only for a form with a call or an assignment, or when the formula
    // is already inside a trap of its own (its depth, 2 here, comes back).
    struct Row {
        const char *text;
        int depth_before;
        bool trapped;
        double want;
    } rows[] = {
        {"A * B / 4 + (IF C > 2 THEN X ELSE 0) - (A AND NOT B)", 0, false, 4.5},
        {"A * F(2)", 0, true, 2},
        {"B + (A := 1)", 0, true, 44},
        {"A * B", 2, true, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        Formula f(r.text);
        ASSERT_NE(f.e, nullptr) << f.err;
        Host h;
        for (int pass = 0; pass < 2; pass++) { // the form is made, then kept
            expr_hdr(f.e)->expr_trap_depth = r.depth_before;
            gSeen = Seen();
            std::string err;
            EXPECT_EQ(run(h, f.e, &err), r.want) << err;
            EXPECT_EQ(gSeen.depth, 0);
            EXPECT_EQ(gSeen.trap_set, r.trapped);
            EXPECT_EQ(expr_hdr(f.e)->expr_trap_depth, r.depth_before);
            EXPECT_EQ(expr_hdr(f.e)->expr_trap, nullptr);
        }
        expr_hdr(f.e)->expr_trap_depth = 0;
    }
}

TEST(QuietEval, RaisingCasesReportAsInsideTheTrap)
{
    // Each formula fails with the same message with and without a call in
    // it (F(0) adds 0 and makes the form run in the trap); the error
    // callback hears it once, except when every branch is evaluated. The
    // next evaluation of the same formula succeeds.
    struct Row {
        const char *text; // %s: "" or " + F(0)"
        bool all_branches;
        const char *msg;
    } rows[] = {
        {"(A - B) ^ 0.5%s", false, "Negative number raised to a power"},
        {"(0 AND (A - B) ^ 0.5)%s", true, "Negative number raised to a power"},
        {"(1 OR (A - B) ^ 0.5)%s", true, "Negative number raised to a power"},
        {"(IF A THEN 2 ELSE (A - B) ^ 0.5)%s", true, "Negative number raised to a power"},
    };
    for (const Row &r : rows) {
        for (const char *tail : {"", " + F(0)"}) {
            char text[200];
            snprintf(text, sizeof text, r.text, tail);
            SCOPED_TRACE(text);
            Formula f(text);
            ASSERT_NE(f.e, nullptr) << f.err;
            Host h;
            global_eval_expr_all_branches = r.all_branches;
            std::string err;
            EXPECT_EQ(eval(h, f.e, &err), -999);
            global_eval_expr_all_branches = 0;
            EXPECT_EQ(err, r.msg);
            EXPECT_EQ(h.errors, r.all_branches ? std::vector<std::string>{} : std::vector<std::string>{r.msg});
            EXPECT_EQ(expr_hdr(f.e)->expr_trap_depth, 0);
            EXPECT_EQ(expr_hdr(f.e)->expr_trap, nullptr);
            h.vals[1] = 0; // (1 - 0) ^ 0.5 = exp(0.5 ln 1) = 1
            EXPECT_NE(eval(h, f.e, &err), -999) << err;
        }
    }
}

TEST(QuietEval, StringSumOutOfMemory)
{
    // The sum of two strings builds its text in the string table: each of
    // its requests fails in turn, and the evaluation ends in the
    // out-of-memory error (both with and without a trap around the run) or
    // in the joined text.
    for (const char *text : {"\"ab\" + \"cd\"", "\"ab\" + \"cd\" + F(0)"}) {
        SCOPED_TRACE(text);
        long n = 1;
        for (;; n++) {
            SCOPED_TRACE(n);
            Formula f(text);
            ASSERT_NE(f.e, nullptr) << f.err;
            Host h;
            std::string err;
            double v;
            bool failed_here;
            {
                testsupport::CountdownAlloc sysalloc;
                sysalloc.fail_at(n);
                v = eval(h, f.e, &err);
                failed_here = sysalloc.failures() > 0;
            }
            EXPECT_EQ(expr_hdr(f.e)->expr_trap_depth, 0);
            EXPECT_EQ(expr_hdr(f.e)->expr_trap, nullptr);
            if (failed_here) {
                EXPECT_EQ(v, -999);
                EXPECT_EQ(err.rfind(NORVA_OUT_OF_MEMORY_MSG, 0), 0u) << err;
                ASSERT_EQ(h.errors.size(), 1u);
                EXPECT_EQ(h.errors[0], err);
                v = eval(h, f.e, &err);
            }
            const char *s = parseval_num2qword(f.e, v);
            EXPECT_STREQ(s ? s : "(no text)", "abcd") << err;
            if (!failed_here) break;
            ASSERT_LT(n, 50);
        }
        EXPECT_GT(n, 1); // the text needed memory
    }
}

// A memory hook that declines every request (the C library serves it),
// releases what it is given, and notes the watched formula's trap depth at
// each request.
EXPR gWatched = nullptr;
std::vector<int> gHookDepths;
void *depth_hook(void *, void *oldp, int64_t, int64_t new_size, int)
{
    if (new_size == 0) {
        std::free(oldp);
        return nullptr;
    }
    if (gWatched) gHookDepths.push_back(expr_hdr(gWatched)->expr_trap_depth);
    return nullptr;
}

TEST(QuietEval, StringSumBuildsItsTextInsideATrap)
{
    // The requests of the sum's text are made at trap depth 1, with and
    // without a trap around the run: their failure jumps to that trap.
    NORVASYS_MEMHOOK hook = {depth_hook, nullptr};
    NORVASYS sys{};
    sys.norvasys_memhookp = &hook;
    for (const char *text : {"\"ab\" + \"cd\"", "\"ab\" + \"cd\" + F(0)"}) {
        SCOPED_TRACE(text);
        char buf[PARSEVAL_ERRMSG_LEN] = "";
        int pos = 0;
        EXPR e = pars_expr_full(text, formulatest::kSyms, formulatest::kFcns, buf, &pos, text, nullptr, &sys);
        ASSERT_NE(e, nullptr) << buf;
        Host h;
        gHookDepths.clear();
        gWatched = e;
        const double v = eval(h, e);
        gWatched = nullptr;
        const char *s = parseval_num2qword(e, v);
        EXPECT_STREQ(s ? s : "(no text)", "abcd");
        EXPECT_FALSE(gHookDepths.empty());
        EXPECT_EQ(gHookDepths, std::vector<int>(gHookDepths.size(), 1));
        free_expr_unlink(e);
    }
}

TEST(QuietEval, CallbackFailuresAsInsideTheTrap)
{
    // A standard exception from the symbol callback ends in an error of the
    // formula, a host's own jump passes through, a trap left set is the
    // mismatch of the trap's normal end: alike with and without the trap.
    struct Row {
        int what;
        const char *msg; // nullptr: the host's jump comes out
    } rows[] = {
        {1, NORVA_OUT_OF_MEMORY_MSG},
        {2, EXPR_UNEXPECTED_FAILURE_MSG},
        {3, nullptr},
        {4, "RIDEROZ_JMPBUFF: mismatch start/end"},
    };
    for (const Row &r : rows) {
        for (const char *text : {"A * 2", "A * F(2)"}) {
            SCOPED_TRACE(std::string(text) + " case " + std::to_string(r.what));
            Formula f(text);
            ASSERT_NE(f.e, nullptr) << f.err;
            Host h;
            std::string err;
            gThrow = r.what;
            bool jumped = false;
            double v = 0;
            try {
                v = run(h, f.e, &err);
            } catch (const norva::DpJump &j) {
                jumped = j.jmpcode == 2;
                formulatest::gErrHost = nullptr;
            }
            gThrow = 0;
            EXPECT_EQ(jumped, r.msg == nullptr);
            if (r.msg) {
                EXPECT_EQ(v, -999);
                EXPECT_EQ(err, r.msg);
                EXPECT_EQ(h.errors, std::vector<std::string>{r.msg});
            }
            EXPECT_EQ(expr_hdr(f.e)->expr_trap_depth, 0);
            EXPECT_EQ(expr_hdr(f.e)->expr_trap, nullptr);
            EXPECT_EQ(run(h, f.e, &err), 2) << err; // A is 1; F(2) is 2
        }
    }
}

TEST(QuietEval, NumberOnTheLeftOfASubtree)
{
    // A number on the left of an operator whose right side is a subtree:
    // the right side is still evaluated (its callbacks in order, even where
    // the left 0 decides a product), and the operator sees the number as
    // its left operand.
    struct Row {
        const char *text;
        double want;
        std::vector<std::string> calls;
    } rows[] = {
        {"10 - A * X", 6, {"S0", "S3"}},          // 10 - 4
        {"12 / (A + B)", 4, {"S0", "S1"}},        // 12 / 3
        {"0 * (B + C)", 0, {"S1", "S2"}},         // 0 x anything is 0
        {"2 ^ (A + A)", 4, {"S0", "S0"}},         // exp(2 ln 2) = 4 exactly in doubles (python3)
        {"3 < (A + B) + (1 > B - A)", 0, {"S0", "S1", "S1", "S0"}}, // 3 < 3 is 0; 1 > 1 is 0
        {"5 == (A + X) AND 1 - (C - A)", 1, {"S0", "S3", "S2", "S0"}}, // 5 = 5; 1 - 2 = -1 is true
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        Formula f(r.text);
        ASSERT_NE(f.e, nullptr) << f.err;
        Host h;
        for (int pass = 0; pass < 2; pass++) {
            h.calls.clear();
            EXPECT_EQ(eval(h, f.e), r.want);
            EXPECT_EQ(h.calls, r.calls);
        }
    }
}

} // namespace
