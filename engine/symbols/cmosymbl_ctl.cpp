/*
** The evaluation-control functions of deal formulas: functions that do not
** read deal data themselves but say how an expression argument is
** evaluated (in which deal or run mode, with which near-zero tolerance or
** error value, under which error check), or answer a question about the
** deal text (is a macro defined, the code of an engine feature).
**
** Every state these functions change for one nested evaluation is put back
** on every way out of it, an error passing through included, so that an
** error caught further out (by EVAL_WITH_ERRVAL, say) leaves no tolerance
** or trap of the inner evaluation behind.
*/
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/lang/cmopars.h"
#include "engine/load/cmorectype.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"

namespace {

constexpr double kStringBandLow = 4.496e-23;
constexpr double kStringBandHigh = 4.49699999e-23;
/* The tolerance a non-positive EVAL_WITH_RESET_NEAR_ZERO_TOL argument means. */
constexpr double kSmallestNearZeroTol = 1e-20;

enum { DEFINED_NONE = 0, DEFINED_MACRO = 1 };

int exp_position(const char *name)
{
    for (int i = 0; lcl_fcnnames_exp[i]; i++)
        if (strcmp(lcl_fcnnames_exp[i], name) == 0) return i;
    return -1;
}

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* Argument expression n of the deal (the number an expression argument
** leaves in the call). */
EXPR arg_expr(CMO *cmop, double v)
{
    const int n = cm_deal_int(v);
    if (n < 1 || n > cmop->cmo_n_arg_exprs || !cmop->cmo_arg_exprs) {
        char msg[96];
        snprintf(msg, sizeof msg, "CMOSYMBL: bad argument expression# %d", n);
        fatal(cmop, msg);
        cm_dead_errdie(msg);
    }
    return cmop->cmo_arg_exprs[n];
}

/* A string value of the deal's evaluation handed back as a run-time string
** of the calling formula; any other value as it is. */
double rebase(CMO *cmop, EXPR callp, double v)
{
    if (!(v >= kStringBandLow && v <= kStringBandHigh)) return v;
    const char *text = cm_thread_val2str(cmop, v);
    return text ? cm_string_result(callp, text) : v;
}

bool pmt2pmt_mode(CMO *cmop) { return cmop->cmo_pmt_to_pmt_prepay_fcn != nullptr; }

double errchk(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (nargs < 3 || nargs > 4) {
        cmsym_args_chk(cmop, nargs, 3, 4, fcnno);
        if (nargs < 3) return 0.0;
    }
    const int level = cm_deal_int(args[0]);
    {
        CmoCheck check(cmop, level);
        if (check.active() && (int)cm_eval_expr(cmop, arg_expr(cmop, args[1])) != 0) {
            const double m = cm_eval_expr(cmop, arg_expr(cmop, args[2]));
            const char *text = m >= kStringBandLow && m <= kStringBandHigh ? cm_thread_val2str(cmop, m) : nullptr;
            char msg[CMOERR_MSGBUF_SIZE];
            snprintf(msg, sizeof msg, "CDI_ERRCHK: %s", text ? text : "NA");
            cm_errdie(cmop, level, nullptr, msg, "", "");
        }
    }
    return nargs == 4 ? args[3] : 0.0;
}

} // namespace

double cm_eval_with_errval(CMO *cmop, EXPR exprp, EXPR errvalp)
{
    /* An error in the error value itself is the caller's. */
    const double errval = cm_eval_expr(cmop, errvalp);
    CmoTrap trap(cmop);
    try {
        const double v = cm_eval_expr(cmop, exprp);
        trap.end();
        return v;
    } catch (const norva::CmoJump &j) {
        trap.restore();
        /* A quiet return is no error: it goes on to its own trap. */
        if (j.jmpcode == CMO_RETURN_LONGJMP) trap.pass_on(j);
        return errval;
    }
}

int cm_is_eval_ctl_fcn(int pos)
{
    static const int first[] = {exp_position("FEATURE"),
                                exp_position("DEAL_EVAL"),
                                exp_position("PMT2PMT_EVAL"),
                                exp_position("TIMESERIES_EVAL"),
                                exp_position("DEFINED"),
                                exp_position("ERRCHK"),
                                exp_position("EVAL_FLOAT_STICKY"),
                                exp_position("EVAL_WITH_RESET_NEAR_ZERO_TOL"),
                                exp_position("CONSTANT"),
                                exp_position("EVAL_WITH_ERRVAL")};
    for (int p : first)
        if (p == pos) return 1;
    return 0;
}

double cm_eval_ctl_fcn(CMO *cmop, EXPR exprp, int pos, const double *args, int nargs)
{
    static const int feature = exp_position("FEATURE"), deal_eval = exp_position("DEAL_EVAL"),
                     pmt2pmt = exp_position("PMT2PMT_EVAL"), timeseries = exp_position("TIMESERIES_EVAL"),
                     defined = exp_position("DEFINED"), errchk_pos = exp_position("ERRCHK"),
                     sticky = exp_position("EVAL_FLOAT_STICKY"),
                     near_zero = exp_position("EVAL_WITH_RESET_NEAR_ZERO_TOL"), constant = exp_position("CONSTANT"),
                     with_errval = exp_position("EVAL_WITH_ERRVAL");
    const int fcnno = cmop->cmo_fcn_start[CMO_FAMILY_EXP] + pos;
    if (pos == errchk_pos) return errchk(cmop, fcnno, args, nargs);
    if (pos == deal_eval) {
        /* DEAL_EVAL("child", expression): the child's name stays in the
        ** call as a string, the expression (parsed in the child) follows */
        if (nargs < 1 || nargs > 2) {
            cmsym_args_chk(cmop, nargs, 1, 2, fcnno);
            if (nargs < 1) return 0.0;
        }
        EXPR argp = arg_expr(cmop, args[nargs - 1]);
        CMO *hostp = (CMO *)parseval_ufcn_sysp(argp);
        return rebase(cmop, exprp, cm_eval_expr(hostp ? hostp : cmop, argp));
    }
    const int want = pos == defined || pos == near_zero || pos == with_errval ? 2 : 1;
    if (nargs != want) {
        cmsym_args_chk(cmop, nargs, want, want, fcnno);
        if (nargs < want) return 0.0;
    }
    if (pos == feature) return std::trunc(args[0]);
    if (pos == pmt2pmt || pos == timeseries) {
        if (pmt2pmt_mode(cmop) != (pos == pmt2pmt)) return 0.0;
        return rebase(cmop, exprp, cm_eval_expr(cmop, arg_expr(cmop, args[0])));
    }
    if (pos == defined) {
        if (cm_deal_int(args[0]) != DEFINED_MACRO) {
            fatal(cmop, "unknown defined type");
            return 0.0;
        }
        const char *name = cm_arg_string(exprp, args[1]);
        return name && cm_get_macro_by_name(cmop, name, 0) ? 1.0 : 0.0;
    }
    if (pos == sticky) return cm_float_sticky_eval_expr(cmop, arg_expr(cmop, args[0]));
    if (pos == near_zero) {
        double tol = cm_eval_expr(cmop, arg_expr(cmop, args[1]));
        if (!(tol > 0.0)) tol = kSmallestNearZeroTol;
        CmoKeep<double> keep(cmop->cmo_near_zero_tol);
        cmop->cmo_near_zero_tol = tol;
        return cm_eval_expr(cmop, arg_expr(cmop, args[0]));
    }
    if (pos == constant) return cm_eval_expr(cmop, arg_expr(cmop, args[0]));
    if (pos == with_errval) return cm_eval_with_errval(cmop, arg_expr(cmop, args[0]), arg_expr(cmop, args[1]));
    cm_not_yet_supported(cmop, "cm_eval_fcn_exp", lcl_fcnnames_exp[pos]);
}
