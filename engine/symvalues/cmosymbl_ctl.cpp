/*
** The evaluation-control functions of deal formulas: functions that do not
** read deal data themselves but say how an expression argument is
** evaluated (in which deal or run mode, with which near-zero tolerance or
** error value, under which error check), or answer a question about the
** deal text (is a macro defined, the code of an engine feature), or give
** the value a host's reset forecast sets for a trigger target or an
** expense formula (DRSF_INFO).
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
#include "engine/workers/cmoisubs_drs.h"

namespace {

constexpr double kStringBandLow = 4.496e-23;
constexpr double kStringBandHigh = 4.49699999e-23;
/* The tolerance a non-positive EVAL_WITH_RESET_NEAR_ZERO_TOL argument means. */
constexpr double kSmallestNearZeroTol = 1e-20;

enum { DEFINED_NONE = 0, DEFINED_MACRO = 1 };
/* The kinds of DRSF_INFO (the positions of cmo_drsf_info_list). */
enum { DRSF_TRIGGER_TARGETVAL = 0, DRSF_EXPENSE_EXPRVAL = 1 };
/* A trigger target value a reset-forecast record does not set. */
constexpr double kDrsfNotSet = -1e-20;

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

/* The trigger target value the records in force set: the last record before
** the current period that gives one wins. */
bool drsf_trigger_targetval(CMO *cmop, int trigno, double *valp)
{
    bool found = false;
    for (const CMODRF *rp = cmop->cmo_first_drfp; rp && rp->cmodrf_per < cmop->cmo_curper; rp = rp->cmodrf_next) {
        if (!rp->cmodrf_trig_targetvals || trigno < 0 || trigno > cmop->cmo_ntriggers) continue;
        if (rp->cmodrf_trig_targetvals[trigno] == kDrsfNotSet) continue;
        *valp = rp->cmodrf_trig_targetvals[trigno];
        found = true;
    }
    return found;
}

/* The expense formula or payment the records in force set for MISCVAL sub
** of the expense: a record's formula counts from the period after its
** reset month, its payment vector from the reset month itself (entry 0)
** and gives 0 past its end. The last one set wins. */
bool drsf_expense_exprval(CMO *cmop, int expno, int sub, double *valp)
{
    const int c = cmop->cmo_curper;
    EXPR cand_expr = nullptr;
    double cand_val = 0.0;
    bool found = false;
    for (const CMODRF *rp = cmop->cmo_first_drfp; rp && rp->cmodrf_per <= c; rp = rp->cmodrf_next) {
        const auto *tab = static_cast<const CMODRF_EXP *>(rp->cmodrf_exp_table);
        if (!tab || expno < 0 || expno >= rp->cmodrf_n_exp_table) continue;
        const CMODRF_EXP &ep = tab[expno];
        if (rp->cmodrf_per < c && ep.cmodrfe_v_exprs && sub >= 0 && sub < ep.cmodrfe_n_exprs &&
            ep.cmodrfe_v_exprs[sub]) {
            cand_expr = ep.cmodrfe_v_exprs[sub];
            found = true;
        }
        if (sub == 0 && ep.cmodrfe_v_payments) {
            const int at = c - rp->cmodrf_per;
            cand_expr = nullptr;
            cand_val = at >= 0 && at < ep.cmodrfe_n_payments ? ep.cmodrfe_v_payments[at] : 0.0;
            found = true;
        }
    }
    if (!found) return false;
    *valp = cand_expr ? cm_eval_expr(cmop, cand_expr) : cand_val;
    return true;
}

/* DRSF_INFO(kind, index [, sub]): the reset forecast's value, else the value
** of the formula the call stands in for. */
double drsf_info(CMO *cmop, EXPR callp, int fcnno, const double *args, int nargs)
{
    if (nargs < 2 || nargs > 3) {
        cmsym_args_chk(cmop, nargs, 2, 3, fcnno);
        if (nargs < 2) return 0.0;
    }
    const int kind = cm_deal_int(args[0]);
    const int index = cm_deal_int(args[1]);
    const int sub = nargs == 3 ? cm_deal_int(args[2]) : 0;
    double v = 0.0;
    bool found = false;
    if (kind == DRSF_TRIGGER_TARGETVAL) {
        found = drsf_trigger_targetval(cmop, index, &v);
    } else if (kind == DRSF_EXPENSE_EXPRVAL) {
        found = drsf_expense_exprval(cmop, index, sub, &v);
    } else {
        char msg[64];
        snprintf(msg, sizeof msg, "Bad DRSF_INFO() argument %d", kind);
        CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
        if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0.0;
    }
    if (found) return v;
    EXPR origp = callp ? expr_get_origexpr(callp) : nullptr;
    return origp && origp != callp ? cm_eval_expr(cmop, origp) : 0.0;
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
                                exp_position("EVAL_WITH_ERRVAL"),
                                exp_position("DRSF_INFO")};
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
                     with_errval = exp_position("EVAL_WITH_ERRVAL"), drsf = exp_position("DRSF_INFO");
    const int fcnno = cmop->cmo_fcn_start[CMO_FAMILY_EXP] + pos;
    if (pos == errchk_pos) return errchk(cmop, fcnno, args, nargs);
    if (pos == drsf) return drsf_info(cmop, exprp, fcnno, args, nargs);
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
    /* only the positions cm_is_eval_ctl_fcn names come here */
    char msg[96];
    snprintf(msg, sizeof msg, "CMOSYMBL: Expr has bad function# %d", fcnno);
    fatal(cmop, msg);
    cm_dead_errdie(msg);
}
