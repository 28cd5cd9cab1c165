/*
** A small host for the formula tests of the built-in functions, the
** optimiser, the writer and the balance-order evaluator.
**
** Symbols X, Y, Z, B and S and user functions HOSTF, WARN, INT and MAXI
** (and ROUND, in the list that hides the built-in). The callbacks receive the formula handle (pass_expr) and find the
** host with parseval_ufcn_sysp. They follow the deal engine's conventions:
** in write mode (expr_flags equal to 64) a symbol copies its name into
** the lent write buffer and a user function writes the text of its call
** there; in order mode (bit 2) a symbol answers its order (B scales with
** the balance) and a user function the order set for it.
*/
#ifndef TESTS_FORMULA_HOST_CALLBACKS_H
#define TESTS_FORMULA_HOST_CALLBACKS_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formula/parseval.h"
#include "formula/parseval_int.h"

namespace fhost {

enum { SYM_X, SYM_Y, SYM_Z, SYM_B, SYM_S, N_SYMS };
enum { FN_HOSTF, FN_WARN, FN_INT, FN_MAXI, FN_ROUND, N_FNS };

inline const char *const kSymNames[] = {"X", "Y", "Z", "B", "S", nullptr};
inline const char *const kFcnNames[] = {"HOSTF", "WARN", "INT", "MAXI", nullptr};
/* The same with a ROUND of the host's own, which hides the built-in. */
inline const char *const kFcnNamesWithRound[] = {"HOSTF", "WARN", "INT", "MAXI", "ROUND", nullptr};

struct Host {
    double sym[N_SYMS] = {3, 4, 5, 7, 0};
    double order[N_SYMS] = {0, 0, 0, 1, 0}; /* B scales with the balance */
    double fcn_order = 0;
    int sym_calls = 0;
    int fcn_calls = 0;
    std::vector<int> lags;             /* lags asked for (MOVAVG) */
    std::vector<std::string> warnings; /* texts sent to WARN */
    std::vector<int> flags_seen;       /* expr_flags at each user-function call */
    std::vector<int> sym_flags_seen;   /* expr_flags at each symbol call */
    int assignments = 0;               /* assignments delivered */
    int unlent = 0;                    /* write-mode callbacks without a lent buffer */
};

inline Host *host_of(void *exprp) { return (Host *)parseval_ufcn_sysp((EXPR)exprp); }

inline double sym_cb(void *exprp, int symno, int lag)
{
    Host *h = host_of(exprp);
    EXPR_HEADER *hdrp = expr_hdr((EXPR)exprp);
    h->sym_calls++;
    h->sym_flags_seen.push_back(hdrp->expr_flags);
    double v = 0;
    if (parseval_assign_val((EXPR)exprp, &v, nullptr)) {
        h->assignments++;
        h->sym[symno] = v;
        return v;
    }
    if (hdrp->expr_flags & 2) return h->order[symno];
    if (hdrp->expr_flags == 64 && !hdrp->expr_write_buf) h->unlent++;
    if (hdrp->expr_flags == 64 && hdrp->expr_write_buf) snprintf(hdrp->expr_write_buf, 2001, "%s", kSymNames[symno]);
    if (lag) {
        h->lags.push_back(lag);
        return h->sym[symno] - lag; /* earlier values: one less per period */
    }
    if (symno == SYM_S) return parseval_qword2num((EXPR)exprp, "host text", 1);
    return h->sym[symno];
}

inline double fcn_cb(void *exprp, int fcnno, double *args, int nargs)
{
    Host *h = host_of(exprp);
    EXPR_HEADER *hdrp = expr_hdr((EXPR)exprp);
    h->fcn_calls++;
    h->flags_seen.push_back(hdrp->expr_flags);
    if (hdrp->expr_flags == 64 && !hdrp->expr_write_buf) h->unlent++;
    if (hdrp->expr_flags == 64 && hdrp->expr_write_buf) {
        std::string t = std::string(kFcnNamesWithRound[fcnno]) + "(";
        for (int i = 0; i < nargs; i++) t += std::string(i ? "," : "") + hdrp->expr_write_args[i];
        t += ")";
        /* The lent buffer holds 2,000 characters and the argument texts. */
        size_t room = 2001;
        for (int i = 0; i < nargs; i++) room += strlen(hdrp->expr_write_args[i]) + 1;
        snprintf(hdrp->expr_write_buf, room, "%s", t.c_str());
    }
    if (hdrp->expr_flags & 2) return h->fcn_order;
    switch (fcnno) {
    case FN_WARN: {
        const char *s = nargs > 0 ? parseval_num2qword((EXPR)exprp, args[0]) : nullptr;
        h->warnings.push_back(s ? s : "(no text)");
        return 0;
    }
    case FN_ROUND: return 1000 + (nargs > 0 ? args[0] : 0); /* tells the host's ROUND from the built-in */
    case FN_INT: return nargs > 0 ? (double)(long)args[0] : 0;
    default: {
        double s = 0;
        for (int i = 0; i < nargs; i++) s += args[i];
        return s;
    }
    }
}

/* The outcome of parsing and evaluating one formula text. */
struct Result {
    bool parsed = false;
    bool failed = false;
    double value = 0;
    std::string text; /* a string result's text */
    bool is_text = false;
    std::string err; /* parse or evaluation error */
};

inline constexpr double kErrVal = 9999999;

/* Parses with the test lists; NULL with the message in err. */
inline EXPR parse(const char *text, std::string *err = nullptr, const char *const *fcnnames = kFcnNames)
{
    char errbuf[PARSEVAL_ERRMSG_LEN] = "";
    int pos = 0;
    EXPR e = pars_expr_full(text, kSymNames, fcnnames, errbuf, &pos, text, nullptr, nullptr);
    if (!e && err) *err = errbuf;
    return e;
}

/* Evaluates a parsed formula against the host. */
inline Result eval(EXPR e, Host &h)
{
    Result r;
    r.parsed = true;
    char errbuf[256] = "";
    parseval_set_sysp(e, &h, nullptr);
    r.value = eval_expr_full(&h, e, sym_cb, fcn_cb, 1, nullptr, errbuf, sizeof errbuf, kErrVal);
    r.failed = errbuf[0] != 0;
    r.err = errbuf;
    if (const char *s = parseval_num2qword(e, r.value)) {
        r.is_text = true;
        r.text = s;
    }
    return r;
}

/* Parses, evaluates and frees. */
inline Result run(const char *text, Host *hp = nullptr)
{
    Host local;
    Host &h = hp ? *hp : local;
    Result r;
    EXPR e = parse(text, &r.err);
    if (!e) return r;
    r = eval(e, h);
    free_expr_unlink(e);
    return r;
}

} // namespace fhost

#endif
