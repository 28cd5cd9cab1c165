/*
** The deal-function callback cmo_eval_userfuncs and what every deal function
** shares: the mode word (assignment, writing, balance-order pass), the
** dispatch by family, the argument decoders, the argument-count and
** collateral-context checks, the LOOKUP table walk and the main-deal scope
** of a pool-worker copy.
*/
#include "engine/symbols/cmosymbl_frame.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_hooks.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval_int.h"
#include "sys/commutil_thlock.h"

namespace {

/* Exp-family position 75 carries no function. */
constexpr int kUnnamedExpPos = 75;
// Upper limit of the exp dispatch: a function added past this position is refused as a bad number
// until the limit is raised.
constexpr int kLastExpPos = 85;

CMO *host_of(void *hostp) { return (CMO *)parseval_ufcn_sysp((EXPR)hostp); }

[[noreturn]] void raise_fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    /* a fatal raise never returns; should a host hook accept it, stop here */
    cm_dead_errdie(msg);
}

// Unlike raise_fatal this is allowed to come back, so its caller still returns a value.
void bad_fcnno(CMO *cmop, int fcnno)
{
    char msg[96];
    snprintf(msg, sizeof msg, "CMOSYMBL: Expr has bad function# %d", fcnno);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

/* Raised inside an error-checking bracket: nothing at a negative level. */
void guarded_fatal(CMO *cmop, const char *msg)
{
    CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
    if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

bool assignable(const char *name)
{
    for (int i = 0; cmo_assign_fcnnames[i]; i++)
        if (strcmp(cmo_assign_fcnnames[i], name) == 0) return true;
    return false;
}

const char *fcn_name(CMO *cmop, int fcnno)
{
    if (fcnno < 0 || fcnno >= cmop->cmo_nfcnnames || !cmop->cmo_fcnnames) return "?";
    return cmop->cmo_fcnnames[fcnno];
}

/* Writing: the name, "(", the argument texts as they stand, ")". The buffer
** the formula engine lends holds EXPR_WRITE_HOST_ROOM + 1 characters plus
** each argument text with one more. */
void write_call(EXPR_HEADER *h, const char *name, int nargs)
{
    if (!h->expr_write_buf) return;
    size_t room = EXPR_WRITE_HOST_ROOM + 1;
    for (int i = 0; h->expr_write_args && i < nargs; i++) room += strlen(h->expr_write_args[i]) + 1;
    char *buf = h->expr_write_buf;
    size_t len = (size_t)snprintf(buf, room, "%s(", name);
    // snprintf returns the length it wanted to write, so len can pass room. Testing len < room
    // first keeps room - len, which is unsigned, from wrapping.
    for (int i = 0; h->expr_write_args && i < nargs && len < room; i++)
        len += (size_t)snprintf(buf + len, room - len, "%s", h->expr_write_args[i]);
    if (len < room) snprintf(buf + len, room - len, ")");
}

} // namespace

double cmo_eval_userfuncs(void *hostp, int fcnno, double *args, int nargs)
{
    EXPR exprp = (EXPR)hostp;
    EXPR_HEADER *h = expr_hdr(exprp);
    CMO *cmop = host_of(hostp);
    // A formula without a header is treated as plain evaluation, mode 0.
    const unsigned mode = h ? h->expr_flags : 0u;

    // Assignment is tested as one bit of the mode word, while writing below must match the whole
    // word.
    if ((mode & EXPR_FLAG_ASSIGN) && fcnno >= 0 && fcnno < cmop->cmo_nfcnnames) {
        const char *name = fcn_name(cmop, fcnno);
        if (!assignable(name)) {
            char msg[160];
            snprintf(msg, sizeof msg, "CMOSYMBL: symbol \"%s\" can not be assigned", name);
            raise_fatal(cmop, msg);
        }
    }
    // Writing does not end the call: the dispatch below still runs and supplies the return value.
    if (mode == EXPR_MODE_WRITE && fcnno >= 0 && fcnno < cmop->cmo_nfcnnames)
        write_call(h, fcn_name(cmop, fcnno), nargs);

    const bool balance_order = mode != EXPR_MODE_WRITE && cm_expr_in_balance_order_pass(exprp);
    // The chain relies on the family start numbers rising in the order NUM, TR, BLK, GRP; the
    // first start above fcnno picks the evaluator. Numbers below NUM are left for the exp family.
    if (fcnno >= cmop->cmo_fcn_start[CMO_FAMILY_NUM]) {
        if (balance_order) return 0.0;
        if (fcnno < cmop->cmo_fcn_start[CMO_FAMILY_TR]) return cm_eval_fcn_num(cmop, exprp, fcnno, args, nargs);
        if (fcnno < cmop->cmo_fcn_start[CMO_FAMILY_BLK]) return cm_eval_fcn_tr(cmop, exprp, fcnno, args, nargs);
        if (fcnno < cmop->cmo_fcn_start[CMO_FAMILY_GRP]) return cm_eval_fcn_blk(cmop, fcnno, args, nargs);
        if (fcnno < cmop->cmo_nfcnnames) return cm_eval_fcn_grp(cmop, exprp, fcnno, args, nargs);
        bad_fcnno(cmop, fcnno);
        return 0.0;
    }
    // This comes before the position check, so the balance-order evaluator receives fcnno
    // unchecked.
    if (balance_order) return cm_eval_userfuncs_balance_order(cmop, exprp, fcnno, args, nargs);
    /* unsigned: a negative number counts as too large */
    const unsigned pos = (unsigned)fcnno - (unsigned)cmop->cmo_fcn_start[CMO_FAMILY_EXP];
    if (pos > (unsigned)kLastExpPos || pos == (unsigned)kUnnamedExpPos) {
        char msg[96];
        snprintf(msg, sizeof msg, "CMOSYMBL: Expr has bad function# %d", fcnno);
        guarded_fatal(cmop, msg);
        return 0.0;
    }
    return cm_eval_fcn_exp(cmop, exprp, (int)pos, args, nargs);
}

/* ---- Argument decoding ---- */

int cm_deal_int(double v)
{
    // The range test is negated so that NaN, which fails both comparisons, also yields
    // CM_BAD_DEAL_INT. The bounds lie one beyond the int limits because the cast truncates:
    // 2147483647.9 is accepted and becomes INT_MAX.
    if (!(v > (double)INT_MIN - 1.0 && v < (double)INT_MAX + 1.0)) return CM_BAD_DEAL_INT;
    return (int)v;
}

// Returns 1 when v lies in the LAGMON code range and stores the decoded lag; otherwise returns 0
// and leaves *lagp untouched.
int cm_arg_lagmon(double v, int *lagp)
{
    if (!(v >= CM_LAGMON_FIRST_CODE && v <= CM_LAGMON_LAST_CODE)) return 0;
    const int code = (int)v;
    if (lagp) *lagp = cm_decode_lagmon(nullptr, code);
    return 1;
}

// Rounds halves away from zero: 2.5 gives 3, and -2.5 becomes 0.5 + 2.5 = 3, negated to -3.
int cm_round_arg_value(double v)
{
    if (v > 0) return cm_deal_int(v + 0.5);
    const int t = cm_deal_int(0.5 - v);
    // The bad-value code is passed on without negation so that callers can still compare against
    // it.
    return t == CM_BAD_DEAL_INT ? CM_BAD_DEAL_INT : -t;
}

// args[at] is the marker and args[at + 1] the number of the expression, counted from 1. The
// expression is evaluated now and its value rounded, so -1.6 comes back as -2.
int cm_eval_arg_expr(CMO *cmop, const double *args, int nargs, int at)
{
    if (!args || at < 0 || at + 1 >= nargs) {
        raise_fatal(cmop, "CMOSYMBL: BLK_EXPR without its expression");
    }
    const int n = cm_deal_int(args[at + 1]);
    if (n < 1 || n > cmop->cmo_n_arg_exprs || !cmop->cmo_arg_exprs) {
        char msg[96];
        snprintf(msg, sizeof msg, "CMOSYMBL: bad argument expression# %d", n);
        raise_fatal(cmop, msg);
    }
    return cm_round_arg_value(cm_eval_expr(cmop, cmop->cmo_arg_exprs[n]));
}

const char *cm_arg_string(EXPR exprp, double v) { return parseval_num2qword(exprp, v); }

/* mode 1: dropped when the next evaluation of the formula starts */
double cm_string_result(EXPR exprp, const char *text) { return parseval_qword2num(exprp, text, 1); }

/* ---- Checks ---- */

void cmsym_args_chk(CMO *cmop, int n, int min, int max, int fcnno)
{
    const char *name = fcn_name(cmop, fcnno);
    char msg[200];
    // At a negative error level these checks return without raising, so a caller must still test
    // the count itself before it reads a missing argument.
    if (n < min) {
        snprintf(msg, sizeof msg, "%s() expects at least %d args, but only %d passed", name, min, n);
        guarded_fatal(cmop, msg);
    }
    if (n > max) {
        snprintf(msg, sizeof msg, "%s() expects at most %d args, but %d passed", name, max, n);
        guarded_fatal(cmop, msg);
    }
}

// A positive code is a symbol number; otherwise its negation is a function number. Returns 1 only
// during the notional calculation with no collateral context, and 0 otherwise.
int cmsymbl_collat_check(CMO *cmop, int code, int collat_sum_check)
{
    const char *name = code > 0 ? (code < cmop->cmo_nsymnames && cmop->cmo_symnames ? cmop->cmo_symnames[code] : "?")
                                : fcn_name(cmop, -code);
    if (!cmop->cmo_mpip && !cmop->cmo_wavg_pip && !cmop->cmo_poolworker_origp) {
        if (cmop->cmo_in_notional_calc) return 1;
        // When all branches are being evaluated, a missing collateral context is tolerated and the
        // check carries on.
        if (!global_eval_expr_all_branches) {
            char msg[240];
            snprintf(msg, sizeof msg,
                     "Symbol/func can only be used in expr evaluated at run-time %s. Collateral section in CDI not "
                     "yet parsed.",
                     name);
            guarded_fatal(cmop, msg);
        }
    }
    if (collat_sum_check && cmop->cmo_cur_collat_sum_varno > 0) {
        CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
        if (check.active()) {
            const int v = cmop->cmo_cur_collat_sum_varno;
            const char *var = v < cmop->cmo_n_definevars && cmop->cmo_definevar_names ? cmop->cmo_definevar_names[v]
                                                                                       : "?";
            char msg[240];
            snprintf(msg, sizeof msg, "Symbol/Function \"%s\" is used within COLLAT SUM variable %s", name, var);
            cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
        }
    }
    return 0;
}

// Rows lie stride apart in x and y. Keyword 0 takes the y of the first row at or above v, keyword
// 1 interpolates: with x 10, 20 and y 1, 3, v = 15 gives 3 or 1 + 5 / 10 * 2 = 2.
double lookup_vals_errchk(CMO *cmop, int keyword, int n, int stride, const double *x, const double *y, double v)
{
    if (n < 1) {
        guarded_fatal(cmop, "CMOSYMBL: LOOKUP tbl need at least one value");
        return 0.0; /* no row to read */
    }
    // The tolerance scales with v, so a v that exceeds a row's x by rounding noise still matches
    // that row; for v = 100 it is 1e-10.
    const double t = std::fabs(v) * 1e-12;
    if (x[0] >= v || v - x[0] < t) return y[0];
    const int last = (n - 1) * stride;
    if (last < stride) return y[last];
    for (int j = 0; j + stride <= last; j += stride) {
        const int next = j + stride;
        // Only the rows walked before a match are checked for order. Equal neighbours pass, yet
        // cannot give a zero divisor below: x[j] has already failed the match test, so an equal
        // x[next] fails it too.
        if (x[j] > x[next]) guarded_fatal(cmop, "CMOSYMBL: LOOKUP tbl's x values not all increasing");
        if (x[next] >= v || v - x[next] < t) {
            if (keyword == 0) return y[next];
            if (keyword == 1) return y[j] + (v - x[j]) / (x[next] - x[j]) * (y[next] - y[j]);
            char msg[96];
            snprintf(msg, sizeof msg, "CMOSYMBL: %d - unknown KEYWORD in LOOKUP/LOOKUP_TBL()", keyword);
            guarded_fatal(cmop, msg);
        }
    }
    // Beyond the last row the table stays flat at its last y.
    return y[last];
}

/* ---- Main-deal scope ---- */

CmMainDealScope::CmMainDealScope(CMO *cmop) : copyp_(cmop)
{
    CMO *mainp = cmop->cmo_poolworker_origp;
    // Outside a running pool-worker copy nothing is locked or swapped, and the destructor's mainp_
    // test skips the undo.
    if (!cmop->cmo_poolworker_running || !mainp || mainp == cmop) return;
    cm_thread_get_thlock(&mainp->cmo_thlock, 1, pthread_self());
    /* The threads that move pools into the main deal's groups write them
    ** without the deal's lock: the outermost scope of a thread waits until
    ** none of them is at work, and keeps them out while it lives. */
    if (norva_thlock_count(&mainp->cmo_thlock) == 1) held_xfer_ = cmoth_pool_xfer_hold(mainp) != 0;
    mainp_ = mainp;
    // The count lets the destructor tell an error raised inside this scope from one already under
    // way when it began.
    uncaught_ = std::uncaught_exceptions();
    saved_pip_ = mainp->cmo_cur_pip;
    saved_mbp_ = mainp->cmo_pool_mbp;
    saved_ctxp_ = mainp->cmo_collat_ctxp;
    // From here the main deal points at the worker's current pool and collateral context, so what
    // is evaluated in the main deal sees the worker's pool. The lock must already be held.
    mainp->cmo_cur_pip = cmop->cmo_cur_pip;
    mainp->cmo_pool_mbp = cmop->cmo_pool_mbp;
    mainp->cmo_collat_ctxp = cmop->cmo_collat_ctxp;
}

// May throw because the normal release at the end can raise an error.
CmMainDealScope::~CmMainDealScope() noexcept(false)
{
    if (!mainp_) return;
    // The pointers go back while the lock is still held, so the next holder finds the main deal's
    // own values.
    mainp_->cmo_cur_pip = saved_pip_;
    mainp_->cmo_pool_mbp = saved_mbp_;
    mainp_->cmo_collat_ctxp = saved_ctxp_;
    THLOCK *lockp = &mainp_->cmo_thlock;
    // Only the scope that stopped the transfer threads lets them go on; nested scopes leave them
    // held.
    if (held_xfer_) cmoth_pool_xfer_resume(mainp_);
    if (std::uncaught_exceptions() > uncaught_) {
        /* an error is passing through: release without raising again */
        if (norva_thlock_count(lockp) == 0) return;
        // A lock owned by another thread is left alone here: a second exception leaving this
        // destructor during unwinding would terminate the program.
        const pthread_t owner = norva_thlock_owner(lockp);
        if (owner != 0 && !pthread_equal(owner, pthread_self())) return;
    }
    NORVA_RELEASE_THLOCK_QA(copyp_, lockp);
}
