/*
** The optimiser and the analyses of a parsed formula.
**
** optimize_expr2 folds, once after parsing, every part of the tree whose
** value cannot change into a constant node, gathers the constants of chains
** of additions and multiplications, and folds calls of the host's own
** functions where the host allows it. sym_in_expr tells whether a formula
** refers to a symbol or user function; is_linear_axb_expr recognises the
** form a * X + b. Folding computes each node with its own evaluator, so a
** folded formula gives the values the unfolded one gives.
*/
#include <cstdio>

#include "formula/parseval_int.h"

namespace {

/* ------------------------------------------------------------------ */
/* Folding                                                             */
/* ------------------------------------------------------------------ */

bool is_const(const TKN *tknp) { return tknp && tknp->tkn_id == 'N'; }

/* A constant that holds a string handle of the formula. */
bool is_text_const(EXPR_EVAL_CTX *ctxp, const TKN *tknp)
{
    return is_const(tknp) && num2qword(ctxp->ec_expr, tknp->tkn_val) != nullptr;
}

/* A constant that is a number, not a string handle. */
bool is_num_const(EXPR_EVAL_CTX *ctxp, const TKN *tknp) { return is_const(tknp) && !is_text_const(ctxp, tknp); }

bool is_arith(char id) { return id == '+' || id == '-' || id == '*' || id == '/'; }
bool is_addsub(char id) { return id == '+' || id == '-'; }
bool is_muldiv(char id) { return id == '*' || id == '/'; }

/* Computes the node in the slot with its own evaluator and puts the value
** in its place. */
void fold_node(EXPR_EVAL_CTX *ctxp, TKN **slotp)
{
    const double v = eval_tkn(ctxp, *slotp);
    replace_tkn_with_num(ctxp, slotp, v);
}

/* A call of a user function may be folded only with the host's leave: its
** flag, and then the callback's answer; without flags the callback alone.
** Without a user-function callback there is nothing to compute it with. */
bool user_call_foldable(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    if (!ctxp->ec_fcnname_fcn) return false;
    const int idx = ~(int)tknp->tkn_fcn;
    if (ctxp->ec_optim_flags && !ctxp->ec_optim_flags[idx]) return false;
    if (!ctxp->ec_optim_flags && !ctxp->ec_optim_fcn) return false;
    if (!ctxp->ec_optim_fcn) return true;
    double args[PARSEVAL_MAX_ARGS];
    const int n = tknp->tkn_nargs > PARSEVAL_MAX_ARGS ? PARSEVAL_MAX_ARGS : tknp->tkn_nargs;
    for (int i = 0; i < n; i++) args[i] = tknp->tkn_args[i]->tkn_val;
    norva::CallbackFrame frame(&ctxp->ec_expr->expr_trap_depth);
    return ctxp->ec_optim_fcn(expr_handle(ctxp->ec_expr), idx, args, n) != 0;
}

/* The built-in that must fail when evaluated, never while folding. */
constexpr int kErrdie = 45;

void optimizeexpr(EXPR_EVAL_CTX *ctxp, TKN **slotp);

/*
** (A op1 c1) op2 R with the constant c1: two constants of one kind of
** chain meet in a constant, or the constant moves up one level where an
** enclosing constant can join it.
*/
void join_chain(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    TKN *lp = tknp->tkn_left;
    TKN *ap = lp->tkn_left, *c1p = lp->tkn_right, *rp = tknp->tkn_right;
    const char op1 = lp->tkn_id, op2 = tknp->tkn_id;
    if (is_num_const(ctxp, rp)) {
        /* The result's operator, the operator that combines the constants,
        ** and whether c2 comes first in that combination. */
        char op, cop;
        bool c2_first = false;
        if (op1 == '*' && op2 == '*') op = '*', cop = '*';
        else if (op1 == '*' && op2 == '/') op = '*', cop = '/';
        else if (op1 == '/' && op2 == '*') op = '*', cop = '/', c2_first = true;
        else if (op1 == '/' && op2 == '/') op = '/', cop = '*';
        else if (op1 == '+' && op2 == '+') op = '+', cop = '+';
        else if (op1 == '+' && op2 == '-') op = '+', cop = '-';
        else if (op1 == '-' && op2 == '+') op = '+', cop = '-', c2_first = true;
        else if (op1 == '-' && op2 == '-') op = '-', cop = '+';
        else return; /* a sum mixed with a product */
        lp->tkn_id = cop;
        lp->tkn_left = c2_first ? rp : c1p;
        lp->tkn_right = c2_first ? c1p : rp;
        tknp->tkn_id = op;
        tknp->tkn_left = ap;
        tknp->tkn_right = lp;
        fold_node(ctxp, &tknp->tkn_right);
        return;
    }
    if (is_const(rp)) return; /* a string constant joins nothing */
    if ((is_muldiv(op1) && is_muldiv(op2)) || (is_addsub(op1) && is_addsub(op2))) {
        /* (A op1 c1) op2 R becomes (A op2 R) op1 c1. */
        lp->tkn_id = op2;
        lp->tkn_right = rp;
        tknp->tkn_id = op1;
        tknp->tkn_right = c1p;
    }
}

void optimize_arith(EXPR_EVAL_CTX *ctxp, TKN **slotp)
{
    TKN *tknp = *slotp;
    optimizeexpr(ctxp, &tknp->tkn_left);
    if (tknp->tkn_right) optimizeexpr(ctxp, &tknp->tkn_right);
    TKN *lp = tknp->tkn_left, *rp = tknp->tkn_right;
    if (tknp->tkn_id == '+' && !rp) {
        /* A unary plus is its operand. */
        *slotp = lp;
        tknp->tkn_left = nullptr;
        TKN *oldp = tknp;
        freeexpr(ctxp->ec_expr, &oldp);
        return;
    }
    if (is_const(lp) && (!rp || is_const(rp))) {
        fold_node(ctxp, slotp);
    } else if (is_const(lp)) {
        /* Constants stand on the right of a sum or product, which then may
        ** join an enclosing one; a string's concatenation keeps its order. */
        if (!is_text_const(ctxp, lp) && (tknp->tkn_id == '+' || tknp->tkn_id == '*')) {
            tknp->tkn_left = rp;
            tknp->tkn_right = lp;
        }
    } else if (rp && is_arith(lp->tkn_id) && lp->tkn_right && is_num_const(ctxp, lp->tkn_right)) {
        join_chain(ctxp, tknp);
    }
}

void optimizeexpr(EXPR_EVAL_CTX *ctxp, TKN **slotp)
{
    TKN *tknp = *slotp;
    switch (tknp->tkn_id) {
    case 'N':
    case 'S':
        return;
    case 'I': {
        optimizeexpr(ctxp, &tknp->tkn_cond);
        optimizeexpr(ctxp, &tknp->tkn_then);
        optimizeexpr(ctxp, &tknp->tkn_else);
        if (!is_const(tknp->tkn_cond)) return;
        TKN *selp = tknp->tkn_cond->tkn_val == 0 ? tknp->tkn_else : tknp->tkn_then;
        if (is_const(selp)) replace_tkn_with_num(ctxp, slotp, selp->tkn_val);
        return;
    }
    case '=':
        optimizeexpr(ctxp, &tknp->tkn_right);
        return;
    case '^':
    case '<':
    case '>':
    case 'L':
    case 'G':
    case 'n':
    case 'e':
    case '&':
    case '|':
    case '~':
        optimizeexpr(ctxp, &tknp->tkn_left);
        if (tknp->tkn_right) optimizeexpr(ctxp, &tknp->tkn_right);
        if (is_const(tknp->tkn_left) && (!tknp->tkn_right || is_const(tknp->tkn_right))) fold_node(ctxp, slotp);
        return;
    case '+':
    case '-':
    case '*':
    case '/':
        optimize_arith(ctxp, slotp);
        return;
    case 'F': {
        bool all_const = true;
        for (int i = 0; i < tknp->tkn_nargs; i++) {
            optimizeexpr(ctxp, &tknp->tkn_args[i]);
            all_const = all_const && is_const(tknp->tkn_args[i]);
        }
        if (!all_const) return;
        if (tknp->tkn_fcn >= 0 ? tknp->tkn_fcn != kErrdie : user_call_foldable(ctxp, tknp)) fold_node(ctxp, slotp);
        return;
    }
    default: {
        char msg[64];
        snprintf(msg, sizeof msg, "OPTIMIZE_EXPR:  bad token, id = %c\n", tknp->tkn_id);
        eval_expr_err(ctxp, msg);
    }
    }
}

/* ------------------------------------------------------------------ */
/* References                                                          */
/* ------------------------------------------------------------------ */

struct SymSearch {
    EXPR_HEADER *hdrp;
    void *hostp;
    int symno;
    int fcnno;
    EXPR_SYMREF_FCN fcn;
};

bool syminexpr(const SymSearch &s, const TKN *tknp)
{
    if (!tknp) return false;
    switch (tknp->tkn_id) {
    case 'N':
        return false;
    case 'S':
        return (s.fcn && s.fcn(s.hostp, 1, tknp->tkn_symno, nullptr, 0)) || (s.symno >= 0 && tknp->tkn_symno == s.symno);
    case 'F': {
        if (tknp->tkn_fcn < 0) {
            const int idx = ~(int)tknp->tkn_fcn;
            if (s.fcn) {
                double args[PARSEVAL_MAX_ARGS];
                const int n = tknp->tkn_nargs > PARSEVAL_MAX_ARGS ? PARSEVAL_MAX_ARGS : tknp->tkn_nargs;
                for (int i = 0; i < n; i++) args[i] = is_const(tknp->tkn_args[i]) ? tknp->tkn_args[i]->tkn_val : -1.0;
                if (s.fcn(s.hostp, 0, idx, args, n)) return true;
            }
            if (s.fcnno != -1 && idx == s.fcnno) return true;
        }
        for (int i = 0; i < tknp->tkn_nargs; i++)
            if (syminexpr(s, tknp->tkn_args[i])) return true;
        return false;
    }
    case 'I':
        return syminexpr(s, tknp->tkn_cond) || syminexpr(s, tknp->tkn_then) || syminexpr(s, tknp->tkn_else);
    case '=':
    case '+':
    case '-':
    case '*':
    case '/':
    case '^':
    case '<':
    case '>':
    case 'L':
    case 'G':
    case 'n':
    case 'e':
    case '&':
    case '|':
    case '~':
        return syminexpr(s, tknp->tkn_left) || syminexpr(s, tknp->tkn_right);
    default: {
        char msg[64];
        snprintf(msg, sizeof msg, "SYMINEXPR: bad token id = %c", tknp->tkn_id);
        expr_raise(s.hdrp, msg);
    }
    }
}

/* ------------------------------------------------------------------ */
/* The linear form a * X + b                                           */
/* ------------------------------------------------------------------ */

struct AxbParts {
    int group = -1;
    double a = 0;
    int xsym = -1, xcall = 0, xfcn = -1;
    int bsym = -1, bcall = 0, bfcn = -1;
    double b = 1;
};

bool is_sym_or_call(const TKN *tknp) { return tknp && (tknp->tkn_id == 'S' || tknp->tkn_id == 'F'); }

/* Records a symbol or call as the X part (x) or the b part. */
void set_part(AxbParts &p, const TKN *tknp, bool x)
{
    if (tknp->tkn_id == 'S') {
        (x ? p.xsym : p.bsym) = tknp->tkn_symno;
        return;
    }
    (x ? p.xcall : p.bcall) = 1;
    (x ? p.xfcn : p.bfcn) = tknp->tkn_fcn;
    p.group = funcgroupno(tknp);
}

/* a times X: a constant on the left, a symbol or call on the right. */
bool times_x(AxbParts &p, const TKN *tknp)
{
    if (tknp->tkn_id != '*' || !is_const(tknp->tkn_left) || !is_sym_or_call(tknp->tkn_right)) return false;
    p.a = tknp->tkn_left->tkn_val;
    set_part(p, tknp->tkn_right, true);
    return true;
}

int linear_axb(EXPR_HEADER *hdrp, AxbParts &p, const TKN *rootp)
{
    switch (rootp->tkn_id) {
    case 'N':
        p.b = rootp->tkn_val;
        return 1;
    case 'S':
    case 'F':
        set_part(p, rootp, false);
        return 1;
    case '*':
        p.b = 0;
        return times_x(p, rootp);
    case '+':
    case '-': {
        const bool minus = rootp->tkn_id == '-';
        if (minus) p.b = -1;
        /* The b part is the right operand, or the only one of a unary sign. */
        const TKN *bp = rootp->tkn_right ? rootp->tkn_right : rootp->tkn_left;
        const TKN *xp = rootp->tkn_right ? rootp->tkn_left : nullptr;
        if (is_const(bp))
            p.b = minus ? -bp->tkn_val : bp->tkn_val;
        else if (is_sym_or_call(bp))
            set_part(p, bp, false);
        else
            return 0;
        if (!xp) {
            p.a = 0;
            return 1;
        }
        if (is_sym_or_call(xp)) {
            p.a = 1;
            set_part(p, xp, true);
            return 1;
        }
        return times_x(p, xp);
    }
    case '/':
    case 'I':
        return 0;
    default: {
        char msg[64];
        snprintf(msg, sizeof msg, "LINEAREXPR: bad token id = %c", rootp->tkn_id);
        expr_raise(hdrp, msg);
    }
    }
}

} // namespace

void replace_tkn_with_num(EXPR_EVAL_CTX *ctxp, TKN **slotp, double value)
{
    TKN proto{};
    proto.tkn_id = 'N';
    proto.tkn_pos = (*slotp)->tkn_pos;
    proto.tkn_val = value;
    TKN *newp = treegrow(ctxp->ec_expr, &proto);
    freeexpr(ctxp->ec_expr, slotp);
    *slotp = newp;
}

void optimize_expr2(void *hostp, EXPR exprp, unsigned char *flags, EXPR_OPTIM_FCN optimfcn, FCNNAME_FCN ufcn)
{
    if (!exprp) return;
    EXPR_EVAL_CTX ctx;
    EXPR_HEADER *hdrp = eval_expr_start(&ctx, hostp, exprp, nullptr, ufcn, 1, nullptr);
    expr_drop_flat(hdrp);
    ctx.ec_optim_flags = flags;
    ctx.ec_optim_fcn = optimfcn;
    const int failed = expr_trapped(hdrp, [&] {
        if (hdrp->expr_root) optimizeexpr(&ctx, &hdrp->expr_root);
    });
    /* The strings of folded constants belong to the formula now, also those
    ** of the part folded before an error. */
    hdrp->expr_n_perm_qwords = hdrp->expr_n_qwords;
    if (failed) {
        expr_err_handler(exprp, hdrp);
        return;
    }
    expr_build_flat(hdrp);
}

int sym_in_expr(void *hostp, EXPR exprp, int symno, int fcnno, EXPR_SYMREF_FCN fcn)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    if (!hdrp) return 0;
    const SymSearch s{hdrp, hostp, symno, fcnno, fcn};
    bool found = false;
    if (expr_trapped(hdrp, [&] { found = syminexpr(s, hdrp->expr_root); })) {
        expr_err_handler(exprp, hdrp);
        return 0;
    }
    return found;
}

int is_linear_axb_expr(EXPR exprp, int *groupp, double *ap, int *xsymp, int *x_is_callp, int *x_fcnp, int *bsymp,
                       int *b_is_callp, int *b_fcnp, double *bp)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    AxbParts p;
    int linear = 0;
    if (hdrp && hdrp->expr_root && expr_trapped(hdrp, [&] { linear = linear_axb(hdrp, p, hdrp->expr_root); })) {
        expr_err_handler(exprp, hdrp);
        linear = 0;
    }
    if (groupp) *groupp = p.group;
    if (ap) *ap = p.a;
    if (xsymp) *xsymp = p.xsym;
    if (x_is_callp) *x_is_callp = p.xcall;
    if (x_fcnp) *x_fcnp = p.xfcn;
    if (bsymp) *bsymp = p.bsym;
    if (b_is_callp) *b_is_callp = p.bcall;
    if (b_fcnp) *b_fcnp = p.bfcn;
    if (bp) *bp = p.b;
    return linear;
}
