/*
** The second set of evaluators: the balance-order variant and the write
** mode of the writer.
**
** The deal engine must know how a collateral formula scales with the
** asset's balance before it adds pools together: a balance scales with
** power 1, a rate with 0, a balance squared with 2. In order mode (bit 2 of
** expr_flags) every evaluator returns that power, the order, instead of a
** value; -100 is the undetermined order of the constant 0. In write mode
** (expr_flags equal to 64) every evaluator appends its node's text to the
** output while computing the ordinary value (parseval_write.cpp). With
** neither, the evaluators compute what the first set computes, through the
** same arithmetic (expr_binop and the built-ins' table).
**
** EVAL_BO_eval_expr_full evaluates over this set; the other EVAL_BO_ names
** are the first set's routines under the second set's prefix.
*/
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "formula/parseval_int.h"

namespace {

constexpr double kUndetermined = EXPR_ORDER_UNDETERMINED;

bool order_mode(const EXPR_EVAL_CTX *ctxp) { return (ctxp->ec_expr->expr_flags & EXPR_MODE_ORDER) != 0; }
bool write_mode(const EXPR_EVAL_CTX *ctxp) { return ctxp->ec_expr->expr_flags == EXPR_MODE_WRITE; }

double ev(EXPR_EVAL_CTX *ctxp, TKN *tknp) { return bo_eval_tkn(ctxp, tknp); }

/* Appends text in write mode. */
void put(EXPR_EVAL_CTX *ctxp, const char *text)
{
    if (write_mode(ctxp)) expr_write_puts(ctxp, text);
}

/*
** Two orders meeting in a sum, an IF or an aggregate: an undetermined one
** takes the other's; orders that still differ give the smaller under mode
** 4, the larger under mode 8, and the first under neither.
*/
double combine(const EXPR_EVAL_CTX *ctxp, double p, double q)
{
    if (p != q) {
        if (p == kUndetermined) p = q;
        if (q == kUndetermined) q = p;
    }
    if (p != q) {
        const uint16_t mode = ctxp->ec_expr->expr_flags;
        if (mode & EXPR_MODE_SMALLER) return p < q ? p : q;
        if (mode & EXPR_MODE_LARGER) return p > q ? p : q;
    }
    return p;
}

/* Sets expr_flags for a while and puts the caller's mode back, also when
** an error leaves. */
class ModeScope {
public:
    ModeScope(EXPR_HEADER *hdrp, uint16_t mode) : hdrp_(hdrp), saved_(hdrp->expr_flags) { hdrp->expr_flags = mode; }
    ~ModeScope() { hdrp_->expr_flags = saved_; }
    ModeScope(const ModeScope &) = delete;
    ModeScope &operator=(const ModeScope &) = delete;

private:
    EXPR_HEADER *hdrp_;
    uint16_t saved_;
};

double bo_badexpr(EXPR_EVAL_CTX *ctxp, TKN *) { eval_expr_err(ctxp, "Bad symbol/number/func code"); }

double bo_num(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    const double v = tknp->tkn_val;
    if (order_mode(ctxp)) return v == 0 ? kUndetermined : 0;
    if (write_mode(ctxp)) expr_write_const(ctxp, v);
    return v;
}

/* A symbol: the callback's value, or its order in order mode. The engine
** writes nothing of its own for a symbol: the host's text of it (its name)
** comes back through the lent buffer. */
double bo_sym(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    if (write_mode(ctxp)) return expr_write_sym(ctxp, tknp);
    return expr_call_sym(ctxp, tknp->tkn_symno, 0);
}

double bo_if(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    if (order_mode(ctxp)) {
        /* The condition scales with nothing: it is not evaluated. */
        const double t = ev(ctxp, tknp->tkn_then);
        return combine(ctxp, t, ev(ctxp, tknp->tkn_else));
    }
    if (write_mode(ctxp)) {
        /* No parentheses: an IF that is not the last operand of its operator
        ** reads back with the else-part extended. */
        put(ctxp, " IF ");
        const double c = ev(ctxp, tknp->tkn_cond);
        put(ctxp, " THEN ");
        const double t = ev(ctxp, tknp->tkn_then);
        put(ctxp, " ELSE ");
        const double e = ev(ctxp, tknp->tkn_else);
        return c == 0 ? e : t;
    }
    const double c = ev(ctxp, tknp->tkn_cond);
    if (global_eval_expr_all_branches) {
        const double t = ev(ctxp, tknp->tkn_then);
        const double e = ev(ctxp, tknp->tkn_else);
        return c == 0 ? e : t;
    }
    return c == 0 ? ev(ctxp, tknp->tkn_else) : ev(ctxp, tknp->tkn_then);
}

/* An assignment: in order mode the order of the value; in write mode its
** text, nothing assigned; otherwise delivered to the target's callback as
** the first set does. */
double bo_assign(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    if (order_mode(ctxp)) return ev(ctxp, tknp->tkn_right);
    if (write_mode(ctxp)) {
        put(ctxp, "(");
        ev(ctxp, tknp->tkn_left);
        put(ctxp, " := ");
        const double v = ev(ctxp, tknp->tkn_right);
        put(ctxp, ")");
        return v;
    }
    const double v = ev(ctxp, tknp->tkn_right);
    TKN *targetp = tknp->tkn_left;
    EXPR_HEADER *hdrp = ctxp->ec_expr;
    if (targetp->tkn_id == 'S') {
        ModeScope mode(hdrp, EXPR_FLAG_ASSIGN);
        hdrp->expr_assign_val = v;
        return expr_call_sym(ctxp, targetp->tkn_symno, 0);
    }
    if (targetp->tkn_id == 'F') {
        if (targetp->tkn_fcn >= 0) eval_expr_err(ctxp, "EVALASSIGN: bad tknfun_type");
        double args[PARSEVAL_MAX_ARGS];
        const int nargs = targetp->tkn_nargs > PARSEVAL_MAX_ARGS ? PARSEVAL_MAX_ARGS : targetp->tkn_nargs;
        for (int i = 0; i < nargs; i++) args[i] = ev(ctxp, targetp->tkn_args[i]);
        ModeScope mode(hdrp, EXPR_FLAG_ASSIGN);
        hdrp->expr_assign_val = v;
        return expr_call_fcn(ctxp, ~(int)targetp->tkn_fcn, args, nargs);
    }
    eval_expr_err(ctxp, "EVALASSIGN: bad tkn_id");
}

/* The text between the operands of a binary operator. */
const char *op_text(char id)
{
    switch (id) {
    case '+': return " + ";
    case '-': return " - ";
    case '*': return " * ";
    case '/': return " / ";
    case '^': return " ^ ";
    case '>': return " GT ";
    case 'G': return " GE ";
    case '<': return " LT ";
    case 'L': return " LE ";
    case 'n': return " NE ";
    case 'e': return " eq ";
    case '&': return " AND ";
    default: return " OR ";
    }
}

/* The order of a binary operator's node from its operands' orders. */
double binary_order(EXPR_EVAL_CTX *ctxp, char id, double l, double r)
{
    switch (id) {
    case '+':
    case '-':
        return combine(ctxp, l, r);
    case '*':
        return l == kUndetermined || r == kUndetermined ? kUndetermined : l + r;
    case '/':
        if (l == kUndetermined) return kUndetermined;
        return r == kUndetermined ? l : l - r;
    case '^':
        if (l > 0 || r > 0) eval_expr_err(ctxp, "both side of ^ operator must not scale with asset balance");
        return 0;
    default: /* the comparisons */
        return 0;
    }
}

/* Evaluates both operands of a binary node, left first; in write mode
** they are written as "(left op right)". */
void both_operands(EXPR_EVAL_CTX *ctxp, TKN *tknp, double *lp, double *rp)
{
    put(ctxp, "(");
    *lp = ev(ctxp, tknp->tkn_left);
    put(ctxp, op_text(tknp->tkn_id));
    *rp = ev(ctxp, tknp->tkn_right);
    put(ctxp, ")");
}

/* '+' '-' '*' '/' '^' and the comparisons '<' '>' 'L' 'G' 'n'. */
double bo_binary(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    const char id = tknp->tkn_id;
    if (!tknp->tkn_right) {
        /* A unary sign: the operand's order; "-(x)", and a unary plus
        ** writes its operand alone. */
        if (order_mode(ctxp)) return ev(ctxp, tknp->tkn_left);
        if (id == '-') put(ctxp, "-(");
        const double v = ev(ctxp, tknp->tkn_left);
        if (id == '-') put(ctxp, ")");
        return id == '-' ? -v : v;
    }
    double l, r;
    both_operands(ctxp, tknp, &l, &r);
    if (order_mode(ctxp)) return binary_order(ctxp, id, l, r);
    return expr_binop(ctxp, id, l, r);
}

/* Equality, AND and OR. In order mode 0, the operands not evaluated; in
** write mode both operands are written (and so evaluated). */
double bo_logical(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    if (order_mode(ctxp)) return 0;
    const char id = tknp->tkn_id;
    if (id == 'e' || write_mode(ctxp)) {
        double l, r;
        both_operands(ctxp, tknp, &l, &r);
        if (id == 'e') return expr_binop(ctxp, 'e', l, r);
        return id == '&' ? (l != 0 && r != 0) : (l != 0 || r != 0);
    }
    const double l = ev(ctxp, tknp->tkn_left);
    const bool decided = id == '&' ? l == 0 : l != 0;
    if (decided) {
        if (global_eval_expr_all_branches) ev(ctxp, tknp->tkn_right);
        return id == '&' ? 0.0 : 1.0;
    }
    return ev(ctxp, tknp->tkn_right) != 0 ? 1.0 : 0.0;
}

double bo_not(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    if (order_mode(ctxp)) return 0;
    put(ctxp, " NOT (");
    const double v = ev(ctxp, tknp->tkn_left);
    put(ctxp, ")");
    return v == 0 ? 1.0 : 0.0;
}

/* ------------------------------------------------------------------ */
/* Calls                                                               */
/* ------------------------------------------------------------------ */

/* A built-in of the table; a number past it is no function. */
double run_builtin(EXPR_EVAL_CTX *ctxp, TKN *tknp, double *args, int nargs)
{
    const int fcn = tknp->tkn_fcn;
    if (fcn >= EXPR_N_BUILTINS) eval_expr_err(ctxp, "Bad function code#");
    return expr_builtins[fcn].bi_eval(ctxp, tknp, args, nargs);
}

/*
** The order of a built-in from its arguments' orders. Only the functions
** whose value carries an argument's scale give one; every other built-in
** is 0, and does not run.
*/
double builtin_order(EXPR_EVAL_CTX *ctxp, int fcn, const double *o, int n)
{
    enum { MIN = 0, MAX = 1, MINMAX = 3, ROUND = 8, AVG = 16, CEIL = 17, FLOOR = 20, MOD = 24, SAFDIV = 25,
           SUM = 29, LEVEL_PMT = 57 };
    if (n < 1 || n < expr_builtins[fcn].bi_min_args) return 0; /* only a tree made by hand */
    switch (fcn) {
    case MIN:
    case MAX:
    case AVG:
    case SUM: {
        double acc = o[0];
        for (int i = 1; i < n; i++) acc = combine(ctxp, acc, o[i]);
        return acc;
    }
    case MINMAX: return combine(ctxp, combine(ctxp, o[1], o[0]), o[2]);
    case ROUND:
    case CEIL:
    case FLOOR:
    case MOD:
        return o[0];
    case SAFDIV:
        if (o[0] == kUndetermined) return kUndetermined;
        return o[1] == kUndetermined ? o[0] : o[0] - o[1];
    case LEVEL_PMT: return o[2];
    default: return 0;
    }
}

/* Calls in write mode: each argument written into a text of its own, then
** the call's text made of them. */
double func_write(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    const int nargs = tknp->tkn_nargs;
    std::vector<EXPR_WRITE_TEXT> texts((size_t)nargs, EXPR_WRITE_TEXT{});
    std::vector<char *> argtexts((size_t)nargs + 1, nullptr);
    double args[PARSEVAL_MAX_ARGS];
    EXPR_WRITE_TEXT *const outp = ctxp->ec_out;
    struct Release {
        EXPR_EVAL_CTX *ctxp;
        EXPR_WRITE_TEXT *outp;
        std::vector<EXPR_WRITE_TEXT> &texts;
        ~Release()
        {
            ctxp->ec_out = outp;
            for (auto &t : texts) expr_write_free(ctxp->ec_expr, &t);
        }
    } release{ctxp, outp, texts};
    for (int i = 0; i < nargs; i++) {
        ctxp->ec_out = &texts[(size_t)i];
        args[i] = ev(ctxp, tknp->tkn_args[i]);
        ctxp->ec_out = outp;
    }
    static char empty[] = "";
    for (int i = 0; i < nargs; i++) argtexts[(size_t)i] = texts[(size_t)i].wt_text ? texts[(size_t)i].wt_text : empty;

    const int fcn = tknp->tkn_fcn;
    if (fcn < 0) return expr_write_ufcn(ctxp, ~fcn, args, nargs, argtexts.data());
    if (fcn >= EXPR_N_BUILTINS) eval_expr_err(ctxp, "Bad function code#");
    char head[40];
    snprintf(head, sizeof head, "%s(", funcnames[fcn]);
    expr_write_puts(ctxp, head);
    for (int i = 0; i < nargs; i++) {
        if (i) expr_write_puts(ctxp, ",");
        expr_write_puts(ctxp, argtexts[(size_t)i]);
    }
    expr_write_puts(ctxp, ")");
    return run_builtin(ctxp, tknp, args, nargs);
}

} // namespace

double bo_eval_func(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    const int nargs = tknp->tkn_nargs;
    if (nargs > PARSEVAL_MAX_ARGS) eval_expr_err(ctxp, "Too many function args");
    if (write_mode(ctxp)) return func_write(ctxp, tknp);
    EXPR_HEADER *hdrp = ctxp->ec_expr;
    const int fcn = tknp->tkn_fcn;
    double args[PARSEVAL_MAX_ARGS];
    if (order_mode(ctxp)) {
        if (fcn < 0) {
            /* A user function's arguments are ordinary values; the callback
            ** answers the call's order. */
            {
                ModeScope mode(hdrp, EXPR_MODE_UFCN_ARGS);
                for (int i = 0; i < nargs; i++) args[i] = ev(ctxp, tknp->tkn_args[i]);
            }
            return expr_call_fcn(ctxp, ~fcn, args, nargs);
        }
        for (int i = 0; i < nargs; i++) args[i] = ev(ctxp, tknp->tkn_args[i]);
        if (fcn >= EXPR_N_BUILTINS) eval_expr_err(ctxp, "Bad function code#");
        return builtin_order(ctxp, fcn, args, nargs);
    }
    for (int i = 0; i < nargs; i++) args[i] = ev(ctxp, tknp->tkn_args[i]);
    if (fcn < 0) {
        /* Inside a user function's arguments in order mode no user function
        ** is called. */
        if (hdrp->expr_flags == EXPR_MODE_UFCN_ARGS) return 0;
        return expr_call_fcn(ctxp, ~fcn, args, nargs);
    }
    return run_builtin(ctxp, tknp, args, nargs);
}

namespace {

constexpr std::array<EXPR_EVALUATOR, 128> make_bo_evaluators()
{
    std::array<EXPR_EVALUATOR, 128> t{};
    for (auto &slot : t) slot = bo_badexpr;
    t['N'] = bo_num;
    t['S'] = bo_sym;
    t['F'] = bo_eval_func;
    t['I'] = bo_if;
    t['='] = bo_assign;
    t['+'] = t['-'] = t['*'] = t['/'] = t['^'] = bo_binary;
    t['<'] = t['>'] = t['L'] = t['G'] = t['n'] = bo_binary;
    t['e'] = t['&'] = t['|'] = bo_logical;
    t['~'] = bo_not;
    return t;
}

constexpr std::array<EXPR_EVALUATOR, 128> kBoEvaluators = make_bo_evaluators();

} // namespace

const EXPR_EVALUATOR *const bo_evaluators = kBoEvaluators.data();

double EVAL_BO_eval_expr_full(void *hostp, EXPR exprp, SYMNAME_FCN symfcn, FCNNAME_FCN fcnfcn, int pass_expr,
                              EXPR_ERRDIE_FCN errfcn, char *errbuf, int errbuf_size, double errval)
{
    if (!exprp) return eval_expr_null(errfcn, errbuf, errbuf_size, errval);
    /* The caller's mode stays, always in order mode, preferring the smaller
    ** order unless the larger was asked for. */
    uint16_t mode = expr_hdr(exprp)->expr_flags | EXPR_MODE_ORDER;
    if (!(mode & (EXPR_MODE_SMALLER | EXPR_MODE_LARGER))) mode |= EXPR_MODE_SMALLER;
    EXPR_EVAL_CTX ctx;
    EXPR_HEADER *hdrp = eval_expr_start(&ctx, hostp, exprp, symfcn, fcnfcn, pass_expr, errfcn);
    hdrp->expr_flags = mode;
    return eval_expr_run(&ctx, exprp, hdrp, bo_eval_tkn, errbuf, errbuf_size, errval);
}

/* ------------------------------------------------------------------ */
/* The second set's names of the shared routines                       */
/* ------------------------------------------------------------------ */

EXPR EVAL_BO_pars_expr_full(const char *text, const char *const *symnames, const char *const *fcnnames, char *errbuf,
                            int *errposp, const char *source, EXPR_PARSERR_FCN parserrfcn, NORVASYS *sysp)
{
    return pars_expr_full(text, symnames, fcnnames, errbuf, errposp, source, parserrfcn, sysp);
}
EXPR EVAL_BO_expr_dummy_parser(const char *text) { return expr_dummy_parser(text); }
EXPR EVAL_BO_expr_add_link(EXPR exprp) { return expr_add_link(exprp); }
void EVAL_BO_free_expr_unlink(EXPR exprp) { free_expr_unlink(exprp); }
void EVAL_BO_expr_set_origexpr(EXPR exprp, EXPR origp) { expr_set_origexpr(exprp, origp); }
EXPR EVAL_BO_expr_get_origexpr(EXPR exprp) { return expr_get_origexpr(exprp); }
void EVAL_BO_expr_set_info(EXPR exprp, EXPR_NOISE_FCN noisefcn, EXPR_ERRDIE_FCN errfcn, double tolerance)
{
    expr_set_info(exprp, noisefcn, errfcn, tolerance);
}
void EVAL_BO_parseval_set_sysp(EXPR exprp, void *hostp, NORVASYS *sysp) { parseval_set_sysp(exprp, hostp, sysp); }
void *EVAL_BO_parseval_ufcn_sysp(EXPR exprp) { return parseval_ufcn_sysp(exprp); }
int EVAL_BO_parseval_assign_val(EXPR exprp, double *valp, void **hostp) { return parseval_assign_val(exprp, valp, hostp); }
int EVAL_BO_expr_is_constant(EXPR exprp) { return expr_is_constant(exprp); }
int EVAL_BO_expr_is_fcn(EXPR exprp) { return expr_is_fcn(exprp); }
int EVAL_PO_expr_is_userfunc(EXPR exprp, int *indexp, int *nargsp, TKN ***argsp)
{
    return expr_is_userfunc(exprp, indexp, nargsp, argsp);
}
double EVAL_BO_parseval_qword2num(EXPR exprp, const char *text, int mode) { return parseval_qword2num(exprp, text, mode); }
const char *EVAL_BO_parseval_num2qword(EXPR exprp, double value) { return parseval_num2qword(exprp, value); }
int EVAL_BO_parseval_qword2int_extended(EXPR exprp, const char *text, int add, int ignore_blanks)
{
    return parseval_qword2int_extended(exprp, text, add, ignore_blanks);
}
int EVAL_BO_parseval_get_n_qwords(EXPR exprp) { return parseval_get_n_qwords(exprp); }
void EVAL_BO_parseval_set_n_qwords(EXPR exprp, int n) { parseval_set_n_qwords(exprp, n); }
void EVAL_BO_expr_set_qword_options(EXPR exprp, int on) { expr_set_qword_options(exprp, on); }
void EVAL_BO_parseval_copy_qwords(EXPR targetp, EXPR sourcep) { parseval_copy_qwords(targetp, sourcep); }
void EVAL_BO_optimize_expr2(void *hostp, EXPR exprp, unsigned char *flags, EXPR_OPTIM_FCN optimfcn, FCNNAME_FCN ufcn)
{
    optimize_expr2(hostp, exprp, flags, optimfcn, ufcn);
}
int EVAL_BO_sym_in_expr(void *hostp, EXPR exprp, int symno, int fcnno, EXPR_SYMREF_FCN fcn)
{
    return sym_in_expr(hostp, exprp, symno, fcnno, fcn);
}
int EVAL_BO_is_linear_axb_expr(EXPR exprp, int *groupp, double *ap, int *xsymp, int *x_is_callp, int *x_fcnp,
                               int *bsymp, int *b_is_callp, int *b_fcnp, double *bp)
{
    return is_linear_axb_expr(exprp, groupp, ap, xsymp, x_is_callp, x_fcnp, bsymp, b_is_callp, b_fcnp, bp);
}
