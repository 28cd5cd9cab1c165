/*
** Evaluation core and operators. One evaluator per node kind, found by
** tkn_id through the dispatch table; operands are evaluated left before
** right. Errors jump to the formula's trap, which eval_expr_full turns
** into the caller's error value.
*/
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "formula/parseval_int.h"

int global_eval_expr_all_branches = 0;

namespace {

/* Room of a fuzzy-comparison message; a longer formula text is cut. */
constexpr size_t kNoiseMsgLen = 1000;

/* Clears expr_flags when an assignment's callback returns or leaves by
** its host's own jump. */
struct AssignFlags {
    EXPR_HEADER *hdrp;
    AssignFlags(EXPR_HEADER *h, double v) : hdrp(h)
    {
        hdrp->expr_flags = EXPR_FLAG_ASSIGN;
        hdrp->expr_assign_val = v;
    }
    ~AssignFlags() { hdrp->expr_flags = 0; }
    AssignFlags(const AssignFlags &) = delete;
    AssignFlags &operator=(const AssignFlags &) = delete;
};

double badexpr(EXPR_EVAL_CTX *ctxp, TKN *) { eval_expr_err(ctxp, "Bad symbol/number/func code"); }

double eval_num(EXPR_EVAL_CTX *, TKN *tknp) { return tknp->tkn_val; }

double eval_sym(EXPR_EVAL_CTX *ctxp, TKN *tknp) { return expr_call_sym(ctxp, tknp->tkn_symno, 0); }

/* |l| x tolerance beyond |v|: v is noise of l and counts as 0. */
double noise_rule(EXPR_HEADER *hdrp, double l, double v)
{
    return std::fabs(l) * hdrp->expr_tolerance > std::fabs(v) ? 0.0 : v;
}

/* The operators' quick cases are inlined into the evaluator's switch and
** their rare cases (strings, noise, messages) kept out of line. */
#define EVAL_QUICK inline __attribute__((always_inline))
#define EVAL_RARE __attribute__((noinline))
/* The usual outcome of a test on an operator's quick path: its code falls
** through, the other outcome is the branch. */
#define EVAL_USUALLY(X) __builtin_expect(!!(X), 1)
#define EVAL_SELDOM(X) __builtin_expect(!!(X), 0)

/* l + r at or below 0.1 (s): the joining of two strings, the noise rule. */
EVAL_RARE double plus_rare(EXPR_EVAL_CTX *ctxp, double l, double r, double s)
{
    EXPR_HEADER *hdrp = ctxp->ec_expr;
    const char *ls = expr_in_handle_range(l) ? num2qword(hdrp, l) : nullptr;
    const char *rs = ls ? num2qword(hdrp, r) : nullptr;
    if (ls && rs) {
        const size_t ll = strlen(ls), rl = strlen(rs);
        char *bufp = expr_scratch_buf(hdrp, (int64_t)(ll + rl));
        memcpy(bufp, ls, ll);
        memcpy(bufp + ll, rs, rl + 1);
        return qword2num(hdrp, bufp, 1);
    }
    return noise_rule(hdrp, l, s);
}

/* l + r: the fast path above 0.1, else the rare cases. */
EVAL_QUICK double plus_vals(EXPR_EVAL_CTX *ctxp, double l, double r)
{
    if (EVAL_SELDOM(r == 0)) return l;
    const double s = l + r;
    if (EVAL_USUALLY(s > 0.1)) return s;
    return plus_rare(ctxp, l, r, s);
}

/* l - r at or below 0.1 (d): the removal of a string from another, the
** noise rule. */
EVAL_RARE double minus_rare(EXPR_EVAL_CTX *ctxp, double l, double r, double d)
{
    EXPR_HEADER *hdrp = ctxp->ec_expr;
    const char *ls = expr_in_handle_range(l) ? num2qword(hdrp, l) : nullptr;
    const char *rs = ls ? num2qword(hdrp, r) : nullptr;
    if (ls && rs) {
        const char *hitp = strstr(ls, rs);
        if (!hitp) return l;
        const size_t ll = strlen(ls), rl = strlen(rs), at = (size_t)(hitp - ls);
        char *bufp = expr_scratch_buf(hdrp, (int64_t)(ll - rl));
        memcpy(bufp, ls, at);
        memcpy(bufp + at, ls + at + rl, ll - at - rl + 1);
        return qword2num(hdrp, bufp, 1);
    }
    return noise_rule(hdrp, l, d);
}

/* l - r: the fast path above 0.1, else the rare cases. */
EVAL_QUICK double minus_vals(EXPR_EVAL_CTX *ctxp, double l, double r)
{
    const double d = l - r;
    if (EVAL_USUALLY(d > 0.1)) return d;
    return minus_rare(ctxp, l, r, d);
}

/* safdiv's rule, inlined into the evaluator. */
inline double safe_divide(double a, double b, double fallback)
{
    if (EVAL_USUALLY(b >= 1 || std::fabs(b) >= 1 || std::fabs(b) * 1e32 > std::fabs(a))) return a / b;
    return fallback;
}

/* Power as exp(r x ln l), so 2^3 is 7.999999999999998. */
double power(EXPR_EVAL_CTX *ctxp, double l, double r)
{
    if (EVAL_SELDOM(l == 0)) return 0.0;
    if (EVAL_SELDOM(l < 0)) {
        if (r != std::floor(r)) eval_expr_err(ctxp, "Negative number raised to a power");
        const double v = std::exp(r * std::log(-l));
        /* Odd as a 32-bit integer; a power beyond that range converts to
        ** the even INT_MIN. */
        const bool odd = r >= -2147483648.0 && r <= 2147483647.0 && ((int32_t)r & 1) != 0;
        return odd ? -v : v;
    }
    return std::exp(r * std::log(l));
}

/* A comparison applied to the sign of d. */
int cmp_exact(char id, double d)
{
    switch (id) {
    case 'e': return d == 0;
    case 'n': return d != 0;
    case '<': return d < 0;
    case '>': return d > 0;
    case 'L': return d <= 0;
    default: return d >= 0; /* 'G' */
    }
}

/* The result of a comparison whose sides are fuzzy-equal. */
int cmp_fuzzy_equal(char id) { return id == 'e' || id == 'L' || id == 'G'; }

const char *cmp_name(char id)
{
    switch (id) {
    case 'e': return "EQ";
    case 'n': return "NE";
    case '<': return "LT";
    case '>': return "GT";
    case 'L': return "LE";
    default: return "GE";
    }
}

void noisechk_msg(EXPR_EVAL_CTX *ctxp, char id, double l, double r, const char *verb, int result)
{
    char msg[kNoiseMsgLen];
    snprintf(msg, sizeof msg, "(%.12g) %s (%.12g) %s %s in expr (%s) ", l, cmp_name(id), r, verb,
             result ? "TRUE" : "FALSE", expr_handle(ctxp->ec_expr));
    norva::CallbackFrame frame(&ctxp->ec_expr->expr_trap_depth);
    ctxp->ec_expr->expr_noise_fcn(ctxp->ec_host, msg);
}

/* The noise callback's message of a fuzzy comparison, when it has one. */
EVAL_RARE void report_noise(EXPR_EVAL_CTX *ctxp, char id, double l, double r, int exact, int result, bool fuzzy,
                            double d)
{
    if (exact != result)
        noisechk_msg(ctxp, id, l, r, "deemed to be", result);
    else if (fuzzy && d != 0)
        noisechk_msg(ctxp, id, l, r, "is fuzzy", result);
}

/* Two string handles compare by their texts: true with *resultp set. */
EVAL_RARE bool compare_texts(EXPR_HEADER *hdrp, char id, double l, double r, double *resultp)
{
    const char *ls = num2qword(hdrp, l);
    const char *rs = ls ? num2qword(hdrp, r) : nullptr;
    if (!(ls && rs)) return false;
    *resultp = cmp_exact(id, (double)strcmp(ls, rs));
    return true;
}

EVAL_QUICK double compare(EXPR_EVAL_CTX *ctxp, char id, double l, double r)
{
    EXPR_HEADER *hdrp = ctxp->ec_expr;
    double texts;
    if (EVAL_SELDOM(expr_in_handle_range(l)) && compare_texts(hdrp, id, l, r, &texts)) return texts;

    const double d = l - r;
    const bool fuzzy = std::fabs(l) * hdrp->expr_tolerance > std::fabs(d);
    const int exact = cmp_exact(id, d);
    const int result = fuzzy ? cmp_fuzzy_equal(id) : exact;
    if (EVAL_SELDOM(hdrp->expr_noise_fcn != nullptr)) report_noise(ctxp, id, l, r, exact, result, fuzzy, d);
    return result;
}

/* Equality: exact and quick tests before the fuzzy comparison. */
EVAL_QUICK double eq_vals(EXPR_EVAL_CTX *ctxp, double l, double r)
{
    if (l == r) return 1.0;
    if (l >= r + 1) return 0.0;
    return compare(ctxp, 'e', l, r);
}

} // namespace

double expr_binop(EXPR_EVAL_CTX *ctxp, char id, double l, double r)
{
    switch (id) {
    case '+': return plus_vals(ctxp, l, r);
    case '-': return minus_vals(ctxp, l, r);
    case '*': return l == 0 ? 0.0 : l * r;
    case '/': return l == 0 ? 0.0 : safe_divide(l, r, 0.0);
    case '^': return power(ctxp, l, r);
    case 'e': return eq_vals(ctxp, l, r);
    default: return compare(ctxp, id, l, r);
    }
}

namespace {

/*
** The evaluator of every node kind the arithmetic uses: one switch, whose
** cases recurse into it directly, so an operand costs a direct call and
** the operator's own rules are inlined beside it. Each case does exactly
** what the operator's rules in expr_binop say, operands left before right;
** the node kinds it does not list (calls, assignments, bad codes) go to
** their own evaluators through the table.
*/
double eval_node(EXPR_EVAL_CTX *ctxp, TKN *tknp);

/* An operand: numbers and symbols, the most frequent, without a call of
** their own. */
inline double operand(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    if (tknp->tkn_id == 'N') return tknp->tkn_val;
    if (tknp->tkn_id == 'S') return eval_sym(ctxp, tknp);
    return eval_node(ctxp, tknp);
}

double eval_node(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    const char id = tknp->tkn_id;
    switch (id) {
    case 'N': return eval_num(ctxp, tknp);
    case 'S': return eval_sym(ctxp, tknp);
    case '+': {
        const double l = operand(ctxp, tknp->tkn_left);
        if (!tknp->tkn_right) return l;
        return plus_vals(ctxp, l, operand(ctxp, tknp->tkn_right));
    }
    case '-': {
        const double l = operand(ctxp, tknp->tkn_left);
        if (!tknp->tkn_right) return -l;
        return minus_vals(ctxp, l, operand(ctxp, tknp->tkn_right));
    }
    case '*': {
        const double l = operand(ctxp, tknp->tkn_left);
        const double r = operand(ctxp, tknp->tkn_right);
        return l == 0 ? 0.0 : l * r;
    }
    case '/': {
        const double l = operand(ctxp, tknp->tkn_left);
        const double r = operand(ctxp, tknp->tkn_right);
        return l == 0 ? 0.0 : safe_divide(l, r, 0.0);
    }
    case '^': {
        const double l = operand(ctxp, tknp->tkn_left);
        const double r = operand(ctxp, tknp->tkn_right);
        return power(ctxp, l, r);
    }
    case 'e': {
        const double l = operand(ctxp, tknp->tkn_left);
        const double r = operand(ctxp, tknp->tkn_right);
        return eq_vals(ctxp, l, r);
    }
    case '<': case '>': case 'L': case 'G': case 'n': {
        const double l = operand(ctxp, tknp->tkn_left);
        const double r = operand(ctxp, tknp->tkn_right);
        return compare(ctxp, id, l, r);
    }
    case '&': {
        const double l = operand(ctxp, tknp->tkn_left);
        if (l == 0) {
            if (global_eval_expr_all_branches) operand(ctxp, tknp->tkn_right);
            return 0.0;
        }
        return operand(ctxp, tknp->tkn_right) != 0 ? 1.0 : 0.0;
    }
    case '|': {
        const double l = operand(ctxp, tknp->tkn_left);
        if (l != 0) {
            if (global_eval_expr_all_branches) operand(ctxp, tknp->tkn_right);
            return 1.0;
        }
        return operand(ctxp, tknp->tkn_right) != 0 ? 1.0 : 0.0;
    }
    case '~': return operand(ctxp, tknp->tkn_left) == 0 ? 1.0 : 0.0;
    case 'I': {
        const double c = operand(ctxp, tknp->tkn_cond);
        if (global_eval_expr_all_branches) {
            const double t = operand(ctxp, tknp->tkn_then);
            const double e = operand(ctxp, tknp->tkn_else);
            return c == 0 ? e : t;
        }
        return c == 0 ? operand(ctxp, tknp->tkn_else) : operand(ctxp, tknp->tkn_then);
    }
    default: return eval_tkn(ctxp, tknp);
    }
}

double eval_assign(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    const double v = eval_tkn(ctxp, tknp->tkn_right);
    TKN *targetp = tknp->tkn_left;
    if (targetp->tkn_id == 'S') {
        AssignFlags flags(ctxp->ec_expr, v);
        return expr_call_sym(ctxp, targetp->tkn_symno, 0);
    }
    if (targetp->tkn_id == 'F') {
        if (targetp->tkn_fcn >= 0) eval_expr_err(ctxp, "EVALASSIGN: bad tknfun_type");
        double args[PARSEVAL_MAX_ARGS];
        const int nargs = targetp->tkn_nargs > PARSEVAL_MAX_ARGS ? PARSEVAL_MAX_ARGS : targetp->tkn_nargs;
        for (int i = 0; i < nargs; i++) args[i] = eval_tkn(ctxp, targetp->tkn_args[i]);
        AssignFlags flags(ctxp->ec_expr, v);
        return expr_call_fcn(ctxp, ~(int)targetp->tkn_fcn, args, nargs);
    }
    eval_expr_err(ctxp, "EVALASSIGN: bad tkn_id");
}

/*
** The flattened form of a tree: its nodes in evaluation order, each
** operator after its operands, run over a small stack of values. It does
** what eval_node does, node for node: the same operators' rules, the same
** order of operands and callbacks, the same short cuts of AND, OR and IF,
** and every node kind that eval_node hands to the table (calls,
** assignments, bad codes) goes to the same evaluator here. Evaluating
** every branch (global_eval_expr_all_branches, read where eval_node reads
** it) evaluates the branch the short cut skips through eval_node itself.
** It is made on a formula's first evaluation and kept with the tree.
*/
/* A binary operator's right operand: the value below on the stack, a
** number of its own or a symbol's value (read after the left operand, as
** the tree reads it); or its left operand a number of its own, the right
** one on the stack (_LNUM: a number has nothing to evaluate, so the right
** side's ops come first). */
#define FLAT_BINARY(OP) OP##_STK, OP##_NUM, OP##_SYM, OP##_LNUM
enum FlatCode : uint8_t {
    FLAT_NUM,  /* push val */
    FLAT_SYM,  /* push the symbol's value */
    FLAT_TREE, /* push eval_tkn(tkn) */
    FLAT_BINARY(FLAT_PLUS),
    FLAT_BINARY(FLAT_MINUS),
    FLAT_BINARY(FLAT_TIMES),
    FLAT_BINARY(FLAT_DIVIDE),
    FLAT_BINARY(FLAT_POWER),
    FLAT_BINARY(FLAT_EQ),
    FLAT_BINARY(FLAT_LT), /* the comparisons '<' '>' 'L' 'G' 'n', each its own */
    FLAT_BINARY(FLAT_GT),
    FLAT_BINARY(FLAT_LE),
    FLAT_BINARY(FLAT_GE),
    FLAT_BINARY(FLAT_NE),
    FLAT_NEG,              /* unary minus */
    FLAT_NOT,
    FLAT_BOOL, /* x != 0 as 1 or 0 */
    FLAT_AND,  /* l 0: l becomes 0 and jump, else drop l (tkn: the AND node) */
    FLAT_OR,   /* l not 0: l becomes 1 and jump, else drop l (tkn: the OR node) */
    FLAT_IF,   /* pop c; 0: jump to the ELSE part (tkn: the IF node) */
    FLAT_JUMP,
    FLAT_END, /* the value is acc */
    FLAT_FORM /* the form's first op, never run: id 1 when it has no FLAT_TREE */
};
#undef FLAT_BINARY

struct FlatOp {
    uint8_t code;
    char id;
    uint16_t symno;
    int32_t jump; /* where a jump goes: the next op's distance from this one */
    union {
        double val;
        TKN *tkn;
    };
    /* The code's place in each of the two runs (the quiet one, the one in
    ** the formula's trap), so that a run goes from op to op without a
    ** table; none in the form's first op, which never runs. */
    const void *at[2];
};

/* The runs' indexes into FlatOp::at. */
constexpr int kFlatQuietRun = 0, kFlatTrappedRun = 1;

/* Deepest tree that is flattened (its stack of values is as deep); a
** deeper or larger one is evaluated as a tree. */
constexpr int kFlatMaxDepth = 48;
constexpr size_t kFlatMaxOps = 1 << 16;

class Flattener {
public:
    std::vector<FlatOp> ops;
    bool ok = true;

    /* The form's own first op; the ops proper follow it. */
    Flattener() { push(FLAT_FORM).id = 1; }

    void emit(TKN *t, int depth)
    {
        if (!ok) return;
        if (depth > kFlatMaxDepth || ops.size() >= kFlatMaxOps) {
            ok = false;
            return;
        }
        switch (t->tkn_id) {
        case 'N': push(FLAT_NUM).val = t->tkn_val; return;
        case 'S': push(FLAT_SYM).symno = t->tkn_symno; return;
        case '+':
        case '-':
            if (!t->tkn_left) break;
            if (t->tkn_right) {
                binary(t, t->tkn_id == '+' ? FLAT_PLUS_STK : FLAT_MINUS_STK, depth);
                return;
            }
            emit(t->tkn_left, depth + 1);
            if (t->tkn_id == '-') push(FLAT_NEG);
            return;
        case '*': if (!binary(t, FLAT_TIMES_STK, depth)) break; return;
        case '/': if (!binary(t, FLAT_DIVIDE_STK, depth)) break; return;
        case '^': if (!binary(t, FLAT_POWER_STK, depth)) break; return;
        case 'e': if (!binary(t, FLAT_EQ_STK, depth)) break; return;
        case '<': if (!binary(t, FLAT_LT_STK, depth)) break; return;
        case '>': if (!binary(t, FLAT_GT_STK, depth)) break; return;
        case 'L': if (!binary(t, FLAT_LE_STK, depth)) break; return;
        case 'G': if (!binary(t, FLAT_GE_STK, depth)) break; return;
        case 'n': if (!binary(t, FLAT_NE_STK, depth)) break; return;
        case '&':
        case '|': {
            if (!t->tkn_left || !t->tkn_right) break;
            emit(t->tkn_left, depth + 1);
            const size_t at = ops.size();
            push(t->tkn_id == '&' ? FLAT_AND : FLAT_OR).tkn = t;
            emit(t->tkn_right, depth + 1);
            /* A right side whose value is a truth value (0 or 1) is its own
            ** "!= 0". */
            if (!gives_truth(t->tkn_right)) push(FLAT_BOOL);
            ops[at].jump = (int32_t)ops.size();
            return;
        }
        case '~':
            if (!t->tkn_left) break;
            emit(t->tkn_left, depth + 1);
            push(FLAT_NOT);
            return;
        case 'I': {
            if (!t->tkn_cond || !t->tkn_then || !t->tkn_else) break;
            emit(t->tkn_cond, depth + 1);
            const size_t at = ops.size();
            push(FLAT_IF).tkn = t;
            emit(t->tkn_then, depth + 1);
            const size_t skip = ops.size();
            push(FLAT_JUMP);
            ops[at].jump = (int32_t)ops.size();
            emit(t->tkn_else, depth + 1);
            ops[skip].jump = (int32_t)ops.size();
            return;
        }
        default: break;
        }
        /* Every other node, and a node without the operands it needs, is
        ** met by the tree's own evaluator as it is. */
        push(FLAT_TREE).tkn = t;
        ops[0].id = 0;
    }

    void end() { push(FLAT_END); }

    /* Whether a node's value is 1 or 0 only: a comparison (compare and
    ** eq_vals answer nothing else), NOT, AND or OR. */
    static bool gives_truth(const TKN *t) { return t->tkn_id && strchr("en<>LG~&|", t->tkn_id) != nullptr; }

private:
    FlatOp &push(uint8_t code)
    {
        FlatOp op{};
        op.code = code;
        ops.push_back(op);
        return ops.back();
    }
    /* A binary node: its left operand, then the operator with a number or
    ** symbol on the right taken along, else after its right operand. */
    bool binary(TKN *t, uint8_t stk_code, int depth)
    {
        if (!t->tkn_left || !t->tkn_right) return false;
        const TKN *r = t->tkn_right;
        if (t->tkn_left->tkn_id == 'N' && r->tkn_id != 'N' && r->tkn_id != 'S') {
            emit(t->tkn_right, depth + 1);
            FlatOp &op = push((uint8_t)(stk_code + 3));
            op.id = t->tkn_id;
            op.val = t->tkn_left->tkn_val;
            return true;
        }
        emit(t->tkn_left, depth + 1);
        if (r->tkn_id == 'N') {
            FlatOp &op = push((uint8_t)(stk_code + 1));
            op.id = t->tkn_id;
            op.val = r->tkn_val;
        } else if (r->tkn_id == 'S') {
            FlatOp &op = push((uint8_t)(stk_code + 2));
            op.id = t->tkn_id;
            op.symno = r->tkn_symno;
        } else {
            emit(t->tkn_right, depth + 1);
            push(stk_code).id = t->tkn_id;
        }
        return true;
    }
};

/* The two runs of the ops (below). Called without ops, each stores its
** table of places by code through extra and returns. */
double run_ops_trapped(EXPR_EVAL_CTX *ctxp, const FlatOp *op, SYMNAME_FCN symfcn, void *extra);
double run_ops_quiet(EXPR_EVAL_CTX *ctxp, const FlatOp *op, SYMNAME_FCN symfcn, void *extra);

/* The places of every code in both runs, by run and code. */
const std::array<const void *const *, 2> &flat_run_places()
{
    static const std::array<const void *const *, 2> places = [] {
        std::array<const void *const *, 2> t{};
        run_ops_quiet(nullptr, nullptr, nullptr, &t[kFlatQuietRun]);
        run_ops_trapped(nullptr, nullptr, nullptr, &t[kFlatTrappedRun]);
        return t;
    }();
    return places;
}

/* The formula's flattened form (FLAT_FORM, its ops, FLAT_END, in one
** array that expr_flat points at), made when missing; NULL when the tree is
** evaluated as a tree (too deep, or no memory for the form: evaluation
** needs none). */
__attribute__((noinline)) const FlatOp *make_flat_form(EXPR_HEADER *hdrp)
{
    try {
        Flattener f;
        f.emit(hdrp->expr_root, 0);
        if (!f.ok) return nullptr;
        f.end();
        /* A jump that lands on a jump goes on to where that one goes, and
        ** one that lands on the end is the end itself (the THEN part of an
        ** IF at the root ends the form). Targets of the flattener's jumps
        ** lie after the jump, so following them ends. */
        for (size_t i = 0; i < f.ops.size(); i++) {
            if (f.ops[i].code != FLAT_JUMP) continue;
            size_t to = (size_t)f.ops[i].jump;
            while (f.ops[to].code == FLAT_JUMP) to = (size_t)f.ops[to].jump;
            if (f.ops[to].code == FLAT_END) {
                f.ops[i].code = FLAT_END;
                f.ops[i].jump = 0;
            } else {
                f.ops[i].jump = (int32_t)to;
            }
        }
        /* The flattener's jumps name the op they go to; the form's are
        ** distances, so that a run needs only the op it is at. */
        for (size_t i = 0; i < f.ops.size(); i++)
            if (f.ops[i].jump) f.ops[i].jump -= (int32_t)i;
        const std::array<const void *const *, 2> &places = flat_run_places();
        for (size_t i = 1; i < f.ops.size(); i++)
            for (int run : {kFlatQuietRun, kFlatTrappedRun}) f.ops[i].at[run] = places[run][f.ops[i].code];
        FlatOp *ops = new FlatOp[f.ops.size()];
        std::copy(f.ops.begin(), f.ops.end(), ops);
        /* Published whole: a reader of the pointer sees the finished ops. A
        ** form another evaluation published meanwhile is kept and this one
        ** goes. */
        void *none = nullptr;
        if (!__atomic_compare_exchange_n(&hdrp->expr_flat, &none, (void *)ops, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_ACQUIRE)) {
            delete[] ops;
            return (const FlatOp *)none;
        }
        return ops;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}



constexpr std::array<EXPR_EVALUATOR, 128> make_evaluators()
{
    std::array<EXPR_EVALUATOR, 128> t{};
    for (auto &slot : t) slot = badexpr;
    t['F'] = eval_func;
    t['='] = eval_assign;
    for (char id : {'N', 'S', '+', '-', '*', '/', '^', '<', '>', 'L', 'G', 'n', 'e', '&', '|', '~', 'I'})
        t[(unsigned char)id] = eval_node;
    return t;
}

constexpr std::array<EXPR_EVALUATOR, 128> kEvaluators = make_evaluators();

} // namespace

const EXPR_EVALUATOR *const evaluators = kEvaluators.data();

double safdiv(double a, double b, double fallback) { return safe_divide(a, b, fallback); }

void expr_drop_flat(EXPR_HEADER *hdrp)
{
    if (!hdrp) return;
    delete[](FlatOp *) __atomic_exchange_n(&hdrp->expr_flat, nullptr, __ATOMIC_ACQ_REL);
}

void expr_build_flat(EXPR_HEADER *hdrp)
{
    if (hdrp && hdrp->expr_root && !__atomic_load_n(&hdrp->expr_flat, __ATOMIC_ACQUIRE)) (void)make_flat_form(hdrp);
}

void eval_expr_err(EXPR_EVAL_CTX *ctxp, const char *msg) { expr_raise(ctxp->ec_expr, msg); }

namespace {

/* eval_expr_start's work, inlined into the full evaluation. */
inline EXPR_HEADER *start_eval(EXPR_EVAL_CTX *ctxp, void *hostp, EXPR exprp, SYMNAME_FCN symfcn, FCNNAME_FCN fcnfcn,
                               int pass_expr, EXPR_ERRDIE_FCN errfcn)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    ctxp->ec_host = pass_expr ? (void *)exprp : hostp;
    ctxp->ec_symname_fcn = symfcn;
    ctxp->ec_fcnname_fcn = fcnfcn;
    ctxp->ec_optim_flags = nullptr;
    ctxp->ec_optim_fcn = nullptr;
    ctxp->ec_out = nullptr;
    ctxp->ec_expr = hdrp;
    if (!hdrp) return nullptr;
    hdrp->expr_host = hostp;
    if (errfcn) hdrp->expr_errdie_fcn = errfcn;
    /* The temporary strings of the last evaluation go. */
    if (EVAL_SELDOM(hdrp->expr_n_qwords > hdrp->expr_n_perm_qwords))
        expr_drop_qwords(hdrp, hdrp->expr_n_perm_qwords);
    else
        hdrp->expr_n_qwords = hdrp->expr_n_perm_qwords;
    hdrp->expr_flags = 0;
    return hdrp;
}

} // namespace

EXPR_HEADER *eval_expr_start(EXPR_EVAL_CTX *ctxp, void *hostp, EXPR exprp, SYMNAME_FCN symfcn, FCNNAME_FCN fcnfcn,
                             int pass_expr, EXPR_ERRDIE_FCN errfcn)
{
    return start_eval(ctxp, hostp, exprp, symfcn, fcnfcn, pass_expr, errfcn);
}

double eval_expr_null(EXPR_ERRDIE_FCN errfcn, char *errbuf, int errbuf_size, double errval)
{
    if (errbuf && errbuf_size > 0) snprintf(errbuf, (size_t)errbuf_size, "%s", "NULL expr");
    /* The error callback's first argument is a formula handle, from
    ** which the host's callback finds its host (parseval_ufcn_sysp).
    ** There is no formula here, and the host pointer handed over in
    ** its place would be read as one: the callback gets NULL, for
    ** which parseval_ufcn_sysp answers NULL. */
    if (errfcn) errfcn(nullptr, "NULL expr");
    return errval;
}

namespace {

/* The end of a failed evaluation: the message to errbuf and, unless every
** branch is being evaluated, to the formula's error handler; errval. */
__attribute__((noinline)) double eval_failed(EXPR exprp, EXPR_HEADER *hdrp, char *errbuf, int errbuf_size, double errval)
{
    if (errbuf && errbuf_size > 0) snprintf(errbuf, (size_t)errbuf_size, "%s", hdrp->expr_errmsg);
    if (!global_eval_expr_all_branches) expr_err_handler(exprp, hdrp);
    return errval;
}

} // namespace

double eval_expr_run(EXPR_EVAL_CTX *ctxp, EXPR exprp, EXPR_HEADER *hdrp, EXPR_EVALUATOR evalp, char *errbuf,
                     int errbuf_size, double errval)
{
    double v = 0.0;
    const int failed = expr_trapped(hdrp, [&] {
        if (!hdrp->expr_root) eval_expr_err(ctxp, "Bad symbol/number/func code");
        v = evalp(ctxp, hdrp->expr_root);
    });
    if (!failed) return v;
    return eval_failed(exprp, hdrp, errbuf, errbuf_size, errval);
}

namespace {

/*
** The flattened form runs one of two ways. A form without FLAT_TREE, in a
** formula that no trap of its own surrounds (trap depth 0), runs quietly:
** no trap is set around it, so its symbols' callbacks need no frame (the
** depth is 0 already). Its ops then raise only in their rare cases (a
** string sum or difference, a negative base of a power, a branch
** evaluated although cut): each such case runs under a trap of its own,
** set by under_trap, from which the jump goes on to the quiet run's catch.
** Every other form runs inside one trap, as expr_trapped sets it. Both
** runs share the ops' code (FLAT_OPS below) and end in the same failure.
*/

/* f() under a trap of the formula: a jump restores the trap and goes on
** to the caller's catch. */
template <class F>
EVAL_RARE double under_trap(EXPR_HEADER *hdrp, F &&f)
{
    norva::Trap<norva::ExprJump> trap(&hdrp->expr_trap_depth, &hdrp->expr_trap);
    const double v = f();
    trap.end(expr_trap_mismatch_report, hdrp);
    return v;
}

/* The rare cases of a quiet sum and difference: a string operand may
** raise (its text is built in the string table), noise may not. */
EVAL_RARE double plus_rare_quiet(EXPR_EVAL_CTX *ctxp, double l, double r, double s)
{
    if (!expr_in_handle_range(l)) return noise_rule(ctxp->ec_expr, l, s);
    return under_trap(ctxp->ec_expr, [&] { return plus_rare(ctxp, l, r, s); });
}

EVAL_RARE double minus_rare_quiet(EXPR_EVAL_CTX *ctxp, double l, double r, double d)
{
    if (!expr_in_handle_range(l)) return noise_rule(ctxp->ec_expr, l, d);
    return under_trap(ctxp->ec_expr, [&] { return minus_rare(ctxp, l, r, d); });
}

EVAL_QUICK double plus_quiet(EXPR_EVAL_CTX *ctxp, double l, double r)
{
    if (EVAL_SELDOM(r == 0)) return l;
    const double s = l + r;
    if (EVAL_USUALLY(s > 0.1)) return s;
    return plus_rare_quiet(ctxp, l, r, s);
}

EVAL_QUICK double minus_quiet(EXPR_EVAL_CTX *ctxp, double l, double r)
{
    const double d = l - r;
    if (EVAL_USUALLY(d > 0.1)) return d;
    return minus_rare_quiet(ctxp, l, r, d);
}

/* A negative base may raise. Its case is out of line with its operands
** passed by value, so that the run builds no closure of them. */
EVAL_RARE double power_negative_quiet(EXPR_EVAL_CTX *ctxp, double l, double r)
{
    return under_trap(ctxp->ec_expr, [&] { return power(ctxp, l, r); });
}

EVAL_QUICK double power_quiet(EXPR_EVAL_CTX *ctxp, double l, double r)
{
    if (EVAL_SELDOM(l < 0)) return power_negative_quiet(ctxp, l, r);
    return power(ctxp, l, r);
}

/* The quiet run's evaluation of a subtree (a branch evaluated although
** cut, a FLAT_TREE of a form run quietly all the same). */
EVAL_RARE double operand_quiet(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    return under_trap(ctxp->ec_expr, [&] { return operand(ctxp, tknp); });
}

EVAL_RARE double tree_quiet(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    return under_trap(ctxp->ec_expr, [&] { return eval_tkn(ctxp, tknp); });
}

/* Both branches of an IF, THEN before ELSE, evaluated every one. */
EVAL_RARE void branches_quiet(EXPR_EVAL_CTX *ctxp, TKN *tknp, double *tp, double *ep)
{
    under_trap(ctxp->ec_expr, [&] {
        *tp = operand(ctxp, tknp->tkn_then);
        *ep = operand(ctxp, tknp->tkn_else);
        return 0.0;
    });
}

inline void branches_trapped(EXPR_EVAL_CTX *ctxp, TKN *tknp, double *tp, double *ep)
{
    *tp = operand(ctxp, tknp->tkn_then);
    *ep = operand(ctxp, tknp->tkn_else);
}

/*
** The ops' code, run where it is expanded: each op jumps straight to the
** next one's code (labels as values, which g++ and clang both have, and
** which keep a function from being inlined), whose place in this run the
** op holds (at[run], filled from the run's table of labels as the form is
** made: the table itself is read only then). The top value is held in acc,
** the values below it in st[1..sp) (st[0] receives the nothing below the
** first value); the form ends with FLAT_END, which goes to flat_end. M
** names the run's rules where the two runs differ (TRAPPED_ and QUIET_
** below): M_SYMBOL(SYMNO), M_PLUS, M_MINUS, M_POWER (of l and r),
** M_BRANCH(TKN) (a cut branch evaluated), M_BRANCHES(TKN, T, E) and
** M_SUBTREE(TKN).
*/
#define FLAT_LABELS3(OP) &&OP##_STK, &&OP##_NUM, &&OP##_SYM, &&OP##_LNUM
/* In FlatCode's order. */
#define FLAT_LABELS                                                                                                   \
    static const void *const labels[] = {                                                                             \
        &&FLAT_NUM, &&FLAT_SYM, &&FLAT_TREE, FLAT_LABELS3(FLAT_PLUS), FLAT_LABELS3(FLAT_MINUS),                      \
        FLAT_LABELS3(FLAT_TIMES), FLAT_LABELS3(FLAT_DIVIDE), FLAT_LABELS3(FLAT_POWER), FLAT_LABELS3(FLAT_EQ),         \
        FLAT_LABELS3(FLAT_LT), FLAT_LABELS3(FLAT_GT), FLAT_LABELS3(FLAT_LE), FLAT_LABELS3(FLAT_GE),                   \
        FLAT_LABELS3(FLAT_NE), &&FLAT_NEG, &&FLAT_NOT, &&FLAT_BOOL, &&FLAT_AND, &&FLAT_OR, &&FLAT_IF, &&FLAT_JUMP,   \
        &&FLAT_END};                                                                                                  \
    static_assert(sizeof labels / sizeof labels[0] == FLAT_END + 1, "a label for every op")
#define FLAT_NEXT goto *(++op)->at[run]
/* The jump of the op at P. */
#define FLAT_GOTO(P)                                                                                                  \
    do {                                                                                                              \
        op = (P) + (P)->jump;                                                                                         \
        goto *op->at[run];                                                                                            \
    } while (0)
/* The three forms of a binary operator whose rule is F(l, r). */
#define FLAT_CASES(M, OP, F)                                                                                             \
    OP##_STK : {                                                                                                      \
        const double l = st[--sp], r = acc;                                                                           \
        acc = F;                                                                                                      \
        FLAT_NEXT;                                                                                                    \
    }                                                                                                                 \
    OP##_NUM : {                                                                                                      \
        const double l = acc, r = op->val;                                                                            \
        acc = F;                                                                                                      \
        FLAT_NEXT;                                                                                                    \
    }                                                                                                                 \
    OP##_SYM : {                                                                                                      \
        const double l = acc, r = M##_SYMBOL(op->symno);                                                             \
        acc = F;                                                                                                      \
        FLAT_NEXT;                                                                                                    \
    }                                                                                                                 \
    OP##_LNUM : {                                                                                                     \
        const double l = op->val, r = acc;                                                                            \
        acc = F;                                                                                                      \
        FLAT_NEXT;                                                                                                    \
    }
#define FLAT_OPS(M)                                                                                                     \
    goto *(++op)->at[run];                                                                                            \
    FLAT_NUM:                                                                                                         \
    st[sp++] = acc;                                                                                                   \
    acc = op->val;                                                                                                    \
    FLAT_NEXT;                                                                                                        \
    FLAT_SYM:                                                                                                         \
    st[sp++] = acc;                                                                                                   \
    acc = M##_SYMBOL(op->symno);                                                                                     \
    FLAT_NEXT;                                                                                                        \
    FLAT_TREE:                                                                                                        \
    st[sp++] = acc;                                                                                                   \
    acc = M##_SUBTREE(op->tkn);                                                                                      \
    FLAT_NEXT;                                                                                                        \
    FLAT_CASES(M, FLAT_PLUS, M##_PLUS(l, r))                                                                            \
    FLAT_CASES(M, FLAT_MINUS, M##_MINUS(l, r))                                                                          \
    FLAT_CASES(M, FLAT_TIMES, EVAL_SELDOM(l == 0) ? 0.0 : l * r)                                                                      \
    FLAT_CASES(M, FLAT_DIVIDE, EVAL_SELDOM(l == 0) ? 0.0 : safe_divide(l, r, 0.0))                                                    \
    FLAT_CASES(M, FLAT_POWER, M##_POWER(l, r))                                                                          \
    FLAT_CASES(M, FLAT_EQ, eq_vals(ctxp, l, r))                                                                          \
    FLAT_CASES(M, FLAT_LT, compare(ctxp, '<', l, r))                                                                     \
    FLAT_CASES(M, FLAT_GT, compare(ctxp, '>', l, r))                                                                     \
    FLAT_CASES(M, FLAT_LE, compare(ctxp, 'L', l, r))                                                                     \
    FLAT_CASES(M, FLAT_GE, compare(ctxp, 'G', l, r))                                                                     \
    FLAT_CASES(M, FLAT_NE, compare(ctxp, 'n', l, r))                                                                     \
    FLAT_NEG:                                                                                                         \
    acc = -acc;                                                                                                       \
    FLAT_NEXT;                                                                                                        \
    FLAT_NOT:                                                                                                         \
    acc = acc == 0 ? 1.0 : 0.0;                                                                                       \
    FLAT_NEXT;                                                                                                        \
    FLAT_BOOL:                                                                                                        \
    acc = acc != 0 ? 1.0 : 0.0;                                                                                       \
    FLAT_NEXT;                                                                                                        \
    FLAT_AND:                                                                                                         \
    if (acc == 0) {                                                                                                   \
        if (EVAL_SELDOM(global_eval_expr_all_branches)) M##_BRANCH(op->tkn->tkn_right);                                           \
        acc = 0.0;                                                                                                    \
        FLAT_GOTO(op);                                                                                          \
    }                                                                                                                 \
    acc = st[--sp];                                                                                                   \
    FLAT_NEXT;                                                                                                        \
    FLAT_OR:                                                                                                          \
    if (acc != 0) {                                                                                                   \
        if (EVAL_SELDOM(global_eval_expr_all_branches)) M##_BRANCH(op->tkn->tkn_right);                                           \
        acc = 1.0;                                                                                                    \
        FLAT_GOTO(op);                                                                                          \
    }                                                                                                                 \
    acc = st[--sp];                                                                                                   \
    FLAT_NEXT;                                                                                                        \
    FLAT_IF : {                                                                                                       \
        const double c = acc;                                                                                         \
        acc = st[--sp];                                                                                               \
        if (EVAL_SELDOM(global_eval_expr_all_branches)) {                                                                       \
            double t, e;                                                                                              \
            M##_BRANCHES(op->tkn, &t, &e);                                                                           \
            st[sp++] = acc;                                                                                           \
            acc = c == 0 ? e : t;                                                                                     \
            FLAT_GOTO(op + op->jump - 1); /* past the ELSE part */                                                    \
        }                                                                                                             \
        if (c == 0) FLAT_GOTO(op);                                                                              \
        FLAT_NEXT;                                                                                                    \
    }                                                                                                                 \
    FLAT_JUMP:                                                                                                        \
    FLAT_GOTO(op);                                                                                              \
    FLAT_END:                                                                                                         \
    goto flat_end

/* A standard exception ends in an error of the formula, as expr_trapped
** ends it. */
#define FLAT_STD_CATCHES                                                                                              \
    catch (const std::bad_alloc &)                                                                                    \
    {                                                                                                                 \
        expr_set_errmsg(hdrp, NORVA_OUT_OF_MEMORY_MSG);                                                               \
        failed = 1;                                                                                                   \
    }                                                                                                                 \
    catch (const std::exception &)                                                                                    \
    {                                                                                                                 \
        expr_set_errmsg(hdrp, EXPR_UNEXPECTED_FAILURE_MSG);                                                           \
        failed = 1;                                                                                                   \
    }

/* The ops' run proper, in a function of its own outside every try block,
** so that the top value stays in a register from op to op (a value live
** across a try block lives in memory, and each op would store and reload
** it). It starts at the op after ops[0] and returns at FLAT_END; a raise
** leaves through it to the caller's catch. Never cloned or inlined
** (noipa): the label addresses its first call hands out are those of this
** one copy, which every later call jumps to. */
#define FLAT_RUN_FN(M, NAME)                                                                                          \
    __attribute__((noipa)) double NAME(EXPR_EVAL_CTX *ctxp, const FlatOp *op, SYMNAME_FCN symfcn, void *extra)       \
    {                                                                                                                 \
        FLAT_LABELS;                                                                                                  \
        if (EVAL_SELDOM(!op)) {                                                                                       \
            *(const void *const **)extra = labels;                                                                    \
            return 0.0;                                                                                               \
        }                                                                                                             \
        constexpr int run = M##_RUN;                                                                                  \
        M##_EXTRA;                                                                                                    \
        double st[kFlatMaxDepth + 4];                                                                                 \
        double acc = 0.0;                                                                                             \
        int sp = 0;                                                                                                   \
        FLAT_OPS(M);                                                                                                  \
    flat_end:                                                                                                         \
        return acc;                                                                                                   \
    }

/* The rules of the run in the formula's trap: the operators' own, each
** symbol's callback in a callback frame. */
#define TRAPPED_SYMBOL(SYMNO)                                                                                         \
    [&] {                                                                                                             \
        norva::CallbackFrame frame(depthp);                                                                           \
        return symfcn(ctxp->ec_host, (SYMNO), 0);                                                                     \
    }()
#define TRAPPED_RUN kFlatTrappedRun
#define TRAPPED_EXTRA int *const depthp = (int *)extra
#define TRAPPED_PLUS(L, R) plus_vals(ctxp, L, R)
#define TRAPPED_MINUS(L, R) minus_vals(ctxp, L, R)
#define TRAPPED_POWER(L, R) power(ctxp, L, R)
#define TRAPPED_BRANCH(TKN) operand(ctxp, TKN)
#define TRAPPED_BRANCHES(TKN, TP, EP) branches_trapped(ctxp, TKN, TP, EP)
#define TRAPPED_SUBTREE(TKN) eval_tkn(ctxp, TKN)

/* The rules of the quiet run: a symbol's callback without a frame, the
** raising cases under a trap of their own. */
#define QUIET_SYMBOL(SYMNO) symfcn(host, (SYMNO), 0)
#define QUIET_RUN kFlatQuietRun
#define QUIET_EXTRA void *const host = extra
#define QUIET_PLUS(L, R) plus_quiet(ctxp, L, R)
#define QUIET_MINUS(L, R) minus_quiet(ctxp, L, R)
#define QUIET_POWER(L, R) power_quiet(ctxp, L, R)
#define QUIET_BRANCH(TKN) operand_quiet(ctxp, TKN)
#define QUIET_BRANCHES(TKN, TP, EP) branches_quiet(ctxp, TKN, TP, EP)
#define QUIET_SUBTREE(TKN) tree_quiet(ctxp, TKN)

/* The ops of a form run in the formula's trap: each symbol's callback in a
** callback frame. */
FLAT_RUN_FN(TRAPPED, run_ops_trapped)

/* The ops of a form run quietly: the symbols' callbacks without a frame. */
FLAT_RUN_FN(QUIET, run_ops_quiet)

/* A form run inside the formula's trap (as expr_trapped sets it). */
__attribute__((noinline)) double run_flat_trapped(EXPR_EVAL_CTX *ctxp, EXPR exprp, EXPR_HEADER *hdrp,
                                                  const FlatOp *const ops, SYMNAME_FCN symfcn, char *errbuf,
                                                  int errbuf_size, double errval)
{
    int *const depthp = &hdrp->expr_trap_depth;
    double acc = 0.0;
    int failed = 0;
    {
        norva::Trap<norva::ExprJump> trap(depthp, &hdrp->expr_trap);
        try {
            try {
                acc = run_ops_trapped(ctxp, ops, symfcn, depthp);
                trap.end(expr_trap_mismatch_report, hdrp);
            } catch (const norva::ExprJump &) {
                trap.restore();
                failed = 1;
            } catch (...) {
                trap.restore();
                throw;
            }
        }
        FLAT_STD_CATCHES
    }
    if (EVAL_USUALLY(!failed)) return acc;
    return eval_failed(exprp, hdrp, errbuf, errbuf_size, errval);
}

} // namespace

/*
** The full evaluation runs the formula's flattened form: quietly in this
** frame when it may (see under_trap), else in the formula's trap. A tree
** without a flattened form (or without a root, an error) is evaluated the
** tree's way.
*/
double eval_expr_full(void *hostp, EXPR exprp, SYMNAME_FCN symfcn, FCNNAME_FCN fcnfcn, int pass_expr,
                      EXPR_ERRDIE_FCN errfcn, char *errbuf, int errbuf_size, double errval)
{
    if (EVAL_SELDOM(!exprp)) return eval_expr_null(errfcn, errbuf, errbuf_size, errval);
    EXPR_EVAL_CTX ctx;
    EXPR_EVAL_CTX *const ctxp = &ctx;
    EXPR_HEADER *hdrp = start_eval(ctxp, hostp, exprp, symfcn, fcnfcn, pass_expr, errfcn);
    /* A kept form has a root: whatever changes the tree drops the form. */
    const FlatOp *ops = (const FlatOp *)__atomic_load_n(&hdrp->expr_flat, __ATOMIC_ACQUIRE);
    if (EVAL_SELDOM(!ops) && (!hdrp->expr_root || !(ops = make_flat_form(hdrp))))
        return eval_expr_run(ctxp, exprp, hdrp, eval_tkn, errbuf, errbuf_size, errval);
    int *const depthp = &hdrp->expr_trap_depth;
    if (EVAL_SELDOM(!ops[0].id || *depthp != 0))
        return run_flat_trapped(ctxp, exprp, hdrp, ops, symfcn, errbuf, errbuf_size, errval);

    /* The quiet run. The depth is 0 here and during every callback, so a
    ** callback needs no frame: every trap set while it runs (a nested
    ** evaluation's, under_trap's) puts its depth back, and the run puts
    ** back its 0 once more as it ends, however it ends. The current trap is
    ** the caller's: at the end, another one is a trap left set, reported as
    ** the formula's trap reports it. */
    void *const saved_trap = hdrp->expr_trap;
    double acc = 0.0;
    int failed = 0;
    try {
        try {
            acc = run_ops_quiet(ctxp, ops, symfcn, ctx.ec_host);
            *depthp = 0;
            if (EVAL_SELDOM(hdrp->expr_trap != saved_trap)) {
                hdrp->expr_trap = saved_trap;
                expr_trap_mismatch_report(hdrp, norva::NORVA_TRAP_MISMATCH_MSG);
            }
        } catch (const norva::ExprJump &) {
            *depthp = 0;
            hdrp->expr_trap = saved_trap;
            failed = 1;
        } catch (...) {
            *depthp = 0;
            hdrp->expr_trap = saved_trap;
            throw;
        }
    }
    FLAT_STD_CATCHES
#undef TRAPPED_SYMBOL
#undef TRAPPED_PLUS
#undef TRAPPED_RUN
#undef TRAPPED_EXTRA
#undef TRAPPED_MINUS
#undef TRAPPED_POWER
#undef TRAPPED_BRANCH
#undef TRAPPED_BRANCHES
#undef TRAPPED_SUBTREE
#undef QUIET_SYMBOL
#undef QUIET_PLUS
#undef QUIET_RUN
#undef QUIET_EXTRA
#undef QUIET_MINUS
#undef QUIET_POWER
#undef QUIET_BRANCH
#undef QUIET_BRANCHES
#undef QUIET_SUBTREE
#undef FLAT_RUN_FN
#undef FLAT_STD_CATCHES
#undef FLAT_OPS
#undef FLAT_CASES
#undef FLAT_GOTO
#undef FLAT_NEXT
#undef FLAT_LABELS
#undef FLAT_LABELS3
    if (EVAL_USUALLY(!failed)) return acc;
    return eval_failed(exprp, hdrp, errbuf, errbuf_size, errval);
}
