/*
** The balance-order evaluator: the order of each node kind and built-in,
** the modes that prefer the smaller or the larger order, user functions
** and their arguments, and failures. B is a symbol of order 1 (it scales
** with the balance); X, Y and Z have order 0.
*/
#include <gtest/gtest.h>

#include <string>

#include "tests/formula/host_callbacks.h"

namespace {

using fhost::Host;

constexpr double U = -100; /* the undetermined order */

int g_errors = 0;
void count_error(EXPR, const char *) { g_errors++; }

struct OrderResult {
    double order;
    std::string err;
    int flags_after;
};

OrderResult order_of(const char *text, int mode, Host *hp = nullptr)
{
    Host local;
    Host &h = hp ? *hp : local;
    EXPR e = fhost::parse(text);
    if (!e) return {fhost::kErrVal, "PARSE ERROR", 0};
    parseval_set_sysp(e, &h, nullptr);
    expr_set_info(e, nullptr, count_error, -1);
    expr_hdr(e)->expr_flags = (uint16_t)mode;
    char err[128] = "";
    OrderResult r;
    r.order = EVAL_BO_eval_expr_full(&h, e, fhost::sym_cb, fhost::fcn_cb, 1, nullptr, err, sizeof err, fhost::kErrVal);
    r.err = err;
    r.flags_after = expr_hdr(e)->expr_flags;
    free_expr_unlink(e);
    return r;
}

/* A formula with the order it has when the smaller order is preferred
** (mode 4) and when the larger is (mode 8). */
struct OrderRow {
    const char *formula;
    double smaller, larger;
};

template <size_t N> void expect_orders(const OrderRow (&rows)[N])
{
    for (const auto &r : rows) {
        SCOPED_TRACE(r.formula);
        OrderResult a = order_of(r.formula, 4), b = order_of(r.formula, 8);
        EXPECT_EQ(a.err, "");
        EXPECT_EQ(a.order, r.smaller);
        EXPECT_EQ(b.order, r.larger);
    }
}

TEST(Order, NodeOrders)
{
    const OrderRow rows[] = {
        {"5", 0, 0},
        {"0", U, U},
        {"B", 1, 1},
        {"B * 2", 1, 1},
        {"B * B", 2, 2},
        {"B / B", 0, 0},
        {"B / 2", 1, 1},
        {"2 / B", -1, -1},
        {"0 / B", U, U},
        {"B * 0", U, U},
        {"B + 1", 0, 1},
        {"B + 0", 1, 1},
        {"0 + B", 1, 1},
        {"B - B * B", 1, 2},
        {"-B", 1, 1},
        {"+B", 1, 1},
        {"2 ^ 3", 0, 0},
        {"IF B > 0 THEN B ELSE 0", 1, 1}, /* the condition is not evaluated */
        {"IF X THEN B ELSE 2", 0, 1},
        {"B > 1", 0, 0},
        {"B == B", 0, 0},
        {"B AND B", 0, 0},
        {"B OR 1", 0, 0},
        {"NOT B", 0, 0},
        {"X := B * B", 2, 2},
        {"\"text\" + B", 0, 1},
    };
    expect_orders(rows);
}

TEST(Order, BuiltinOrders)
{
    const OrderRow rows[] = {
        {"MIN(B, 1)", 0, 1},
        {"MAX(B, 0)", 1, 1}, /* an undetermined argument takes the order so far */
        {"MAX(0, B)", 1, 1},
        {"SUM(B, B * B, 3)", 0, 2},
        {"AVG(B, 2 * B)", 1, 1}, /* AVG does not divide */
        {"MINMAX(0, B, 1)", 0, 1},
        {"MINMAX(B, B, B)", 1, 1},
        {"ROUND(B * B, 2)", 2, 2},
        {"CEIL(B)", 1, 1},
        {"FLOOR(B, 0.5)", 1, 1},
        {"MOD(B, 3)", 1, 1},
        {"SAFDIV(B * B, B, 0)", 1, 1},
        {"SAFDIV(0, B, 1)", U, U},
        {"SAFDIV(B, 0, 1)", 1, 1},
        {"LEVEL_PMT(6, 360, B)", 1, 1},
        {"LEVEL_PMT(B, 360, 5)", 0, 0},
        {"ABS(B)", 0, 0},        /* no order of its own */
        {"SQRT(0 - 4)", 0, 0},    /* does not run: no error */
        {"ERRDIE(\"stop\")", 0, 0},
        {"STD(B, 1)", 0, 0},
    };
    expect_orders(rows);
}

TEST(Order, ModesTheCallerSets)
{
    EXPECT_EQ(order_of("B + 1", 0).flags_after, 6);   /* 0 becomes 2 and 4 */
    EXPECT_EQ(order_of("B + 1", 0).order, 0);
    EXPECT_EQ(order_of("B + 1", 8).flags_after, 10);  /* 8 is kept, no 4 added */
    EXPECT_EQ(order_of("B + 1", 20).flags_after, 22); /* 16 passes on to the host */
    EXPECT_EQ(order_of("B + 1", 20).order, 0);
}

/* A user function's arguments are ordinary values, evaluated under mode 32
** (a user function met there is not called); its callback, back in the
** caller's mode, answers the call's order. */
TEST(Order, UserFunctions)
{
    Host h;
    h.fcn_order = 1;
    OrderResult r = order_of("HOSTF(B, MAX(B, 2), MAXI(1)) * B", 4, &h);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.order, 2);
    ASSERT_EQ(h.fcn_calls, 1); /* MAXI inside the arguments was not called */
    EXPECT_EQ(h.flags_seen[0], 6);
    /* B's value (7) reached HOSTF's arguments: the symbol saw mode 32. */
    EXPECT_EQ(h.sym_flags_seen[0], 32);
    EXPECT_EQ(h.sym_flags_seen.back(), 6);

    /* MINMAX computes its value inside the arguments, but warns nobody. */
    Host w;
    EXPR e = fhost::parse("HOSTF(MINMAX(5, 1, 3))");
    expr_hdr(e)->expr_warn_ufcn = fhost::FN_WARN;
    char err[64];
    EVAL_BO_eval_expr_full(&w, e, fhost::sym_cb, fhost::fcn_cb, 1, nullptr, err, sizeof err, fhost::kErrVal);
    EXPECT_EQ(w.fcn_calls, 1);
    EXPECT_TRUE(w.warnings.empty());
    free_expr_unlink(e);
}

TEST(Order, Failures)
{
    g_errors = 0;
    OrderResult r = order_of("B ^ 2", 4);
    EXPECT_EQ(r.order, fhost::kErrVal);
    EXPECT_EQ(r.err, "both side of ^ operator must not scale with asset balance");
    EXPECT_EQ(g_errors, 1);
    r = order_of("2 ^ B", 8);
    EXPECT_EQ(r.err, "both side of ^ operator must not scale with asset balance");
    /* An error inside a user function's arguments is an ordinary value's. */
    r = order_of("HOSTF(SQRT(0 - 1))", 4);
    EXPECT_EQ(r.err, "SQRT of negative val");

    char err[32];
    EXPECT_EQ(EVAL_BO_eval_expr_full(nullptr, nullptr, fhost::sym_cb, fhost::fcn_cb, 1, nullptr, err, sizeof err, -1),
              -1);
    EXPECT_STREQ(err, "NULL expr");
}

/* The shared routines answer under the second set's names too. */
TEST(Order, SecondSetNames)
{
    char errbuf[PARSEVAL_ERRMSG_LEN];
    int pos;
    EXPR e = EVAL_BO_pars_expr_full("HOSTF(B) + 1", fhost::kSymNames, fhost::kFcnNames, errbuf, &pos, "HOSTF(B) + 1",
                                    nullptr, nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(EVAL_BO_expr_is_fcn(e), 0);
    int idx = -1;
    EXPECT_EQ(EVAL_PO_expr_is_userfunc(e, &idx, nullptr, nullptr), 0);
    EXPECT_EQ(EVAL_BO_sym_in_expr(nullptr, e, fhost::SYM_B, -1, nullptr), 1);
    EXPECT_EQ(EVAL_BO_parseval_num2qword(e, EVAL_BO_parseval_qword2num(e, "abc", 2)), std::string("abc"));
    EVAL_BO_free_expr_unlink(e);
}

} // namespace
