// A small host for formula tests: a symbol list, a user-function list,
// callbacks that log what they are asked and answer from tables, owning
// wrappers for parsed formulas, and a printer of trees in prefix form.
#ifndef TESTS_FORMULA_FORMULA_HOST_H
#define TESTS_FORMULA_FORMULA_HOST_H

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "formula/parseval.h"
#include "formula/parseval_int.h"

namespace formulatest {

// Symbol indexes: A 0, B 1, C 2, X 3, S1 4, S2 5, AND 6 (a keyword: never
// reachable), a 29-character name 7.
inline const char *const kSyms[] = {"A", "B", "C", "X", "S1", "S2", "AND", "ABCDEFGHIJKLMNOPQRSTUVWXYZ_12", nullptr};
// User functions: F 0, G 1, ABS 2 (shadows the built-in), MAX 3 (does not).
inline const char *const kFcns[] = {"F", "G", "ABS", "MAX", nullptr};

struct Host {
    double vals[8] = {1, 2, 3, 4, 0, 0, 0, 0};
    const char *strs[8] = {};       // a symbol with a text answers its handle (mode 1)
    std::vector<std::string> calls; // "S0", "F1(2,3)"
    std::vector<std::string> noise;
    std::vector<std::string> errors;
    std::vector<EXPR> error_exprs;
    int assign_flag_seen = -1;
    double assign_val_seen = 0;
    double sym_result_on_assign = 42;
};

inline Host *host_of(void *hostp) { return (Host *)parseval_ufcn_sysp((EXPR)hostp); }

// Callbacks for pass_expr = 1 (they receive the formula).
inline double sym_cb(void *exprp, int symno, int lag)
{
    Host *h = host_of(exprp);
    h->calls.push_back("S" + std::to_string(symno) + (lag ? "@" + std::to_string(lag) : ""));
    double v = 0;
    const int assigning = parseval_assign_val((EXPR)exprp, &v, nullptr);
    if (assigning) {
        h->assign_flag_seen = assigning;
        h->assign_val_seen = v;
        return h->sym_result_on_assign;
    }
    h->assign_flag_seen = 0;
    if (h->strs[symno]) return parseval_qword2num((EXPR)exprp, h->strs[symno], 1);
    return h->vals[symno];
}

// A user function answers 100 x its index + the sum of its arguments.
inline double fcn_cb(void *exprp, int fcnno, double *args, int nargs)
{
    Host *h = host_of(exprp);
    std::string s = "F" + std::to_string(fcnno) + "(";
    double sum = 0;
    for (int i = 0; i < nargs; i++) {
        char b[32];
        snprintf(b, sizeof b, "%s%.12g", i ? "," : "", args[i]);
        s += b;
        sum += args[i];
    }
    h->calls.push_back(s + ")");
    double v = 0;
    h->assign_flag_seen = parseval_assign_val((EXPR)exprp, &v, nullptr);
    h->assign_val_seen = v;
    return 100.0 * fcnno + sum;
}

inline void noise_cb(void *exprp, const char *msg) { host_of(exprp)->noise.push_back(msg); }

// Records and returns (a host's real callback would raise its own error).
inline Host *gErrHost = nullptr;
inline void err_cb(EXPR exprp, const char *msg)
{
    if (!gErrHost) return;
    gErrHost->errors.push_back(msg ? msg : "(null)");
    gErrHost->error_exprs.push_back(exprp);
}

// Owns one holder of a formula.
struct Formula {
    EXPR e = nullptr;
    std::string err;
    int pos = 12345;
    explicit Formula(const char *text, const char *const *syms = kSyms, const char *const *fcns = kFcns)
    {
        char buf[PARSEVAL_ERRMSG_LEN] = "";
        e = pars_expr_full(text, syms, fcns, buf, &pos, text, nullptr, nullptr);
        err = buf;
    }
    ~Formula() { free_expr_unlink(e); }
    Formula(const Formula &) = delete;
    Formula &operator=(const Formula &) = delete;
};

// Evaluates with the formula handed to the callbacks; the error text of a
// failure goes to *errp.
inline double eval(Host &h, EXPR e, std::string *errp = nullptr, double errval = -999)
{
    parseval_set_sysp(e, &h, nullptr);
    gErrHost = &h;
    char buf[200] = "";
    const double v = eval_expr_full(&h, e, sym_cb, fcn_cb, 1, err_cb, buf, sizeof buf, errval);
    gErrHost = nullptr;
    if (errp) *errp = buf;
    return v;
}

// The tree in prefix form: (+ A (* 2 3)), (- A) for unary, F(...) calls,
// (IF c t e), "text" for string constants.
inline std::string tree(EXPR e, const TKN *t)
{
    if (!t) return "<none>";
    char b[64];
    switch (t->tkn_id) {
    case 'N':
        if (const char *s = parseval_num2qword(e, t->tkn_val)) return std::string("\"") + s + "\"";
        snprintf(b, sizeof b, "%.12g", t->tkn_val);
        return b;
    case 'S': return kSyms[t->tkn_symno];
    case 'F': {
        std::string s = t->tkn_fcn < 0 ? kFcns[~t->tkn_fcn] : std::string("@") + funcnames[t->tkn_fcn];
        s += "(";
        for (int i = 0; i < t->tkn_nargs; i++) s += (i ? "," : "") + tree(e, t->tkn_args[i]);
        return s + ")";
    }
    case 'I': return "(IF " + tree(e, t->tkn_cond) + " " + tree(e, t->tkn_then) + " " + tree(e, t->tkn_else) + ")";
    default:
        if (!t->tkn_right) return std::string("(") + t->tkn_id + " " + tree(e, t->tkn_left) + ")";
        return std::string("(") + t->tkn_id + " " + tree(e, t->tkn_left) + " " + tree(e, t->tkn_right) + ")";
    }
}

inline std::string tree(EXPR e) { return e ? tree(e, expr_hdr(e)->expr_root) : "<no formula>"; }

} // namespace formulatest

#endif
