/*
** The deal functions that read and write #vars: SYMVAR and CONST_SYMVAR
** (a #var reference as the formula front end rewrites it, with array
** indexes), PHASEVAL (the stored value, assignable), and LAGVAR and
** LAGVAR_ACCUM (a collateral #var some periods back, or summed over the
** last periods), and COLLAT_SUM with the loop that evaluates a formula once
** per loan, with the loan's own loan values in place of the LOANVAL
** variables. Each #var function also answers the balance-order pass.
**
** The first argument of every one of them is a #var number taken from the
** formula; a number outside the deal's #var table is refused rather than
** read.
*/
#include <cstdio>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmoassetexpr.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"

namespace {

enum { FORM_LOANVAL = 7 };
enum { FORM_LAST_NESTING_CHECKED = 4 };

const char *fcn_name(CMO *cmop, int fcnno)
{
    if (fcnno < 0 || fcnno >= cmop->cmo_nfcnnames || !cmop->cmo_fcnnames) return "?";
    return cmop->cmo_fcnnames[fcnno];
}

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

void raise_if(CMO *cmop, int level, const char *msg)
{
    CmoCheck check(cmop, level);
    if (check.active()) cm_errdie(cmop, level, nullptr, msg, "", "");
}

bool is_string_value(double v) { return v >= 4.496e-23 && v <= 4.49699999e-23; }

/* The #var entry the first argument names; a number outside the table is
** refused. */
SYMVAR_INFO *entry_of(CMO *cmop, int fcnno, double arg)
{
    const int v = cm_deal_int(arg);
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, v);
    if (!ep) {
        char msg[160];
        snprintf(msg, sizeof msg, "bad #var number in %s (%d)", fcn_name(cmop, fcnno), v);
        fatal(cmop, msg);
    }
    return ep;
}

/* An index argument at args[at] (a number, or BLK_EXPR and an argument
** expression); *next is the position after it. */
int index_arg(CMO *cmop, const double *args, int nargs, int at, int *next)
{
    if (args[at] == CM_BLK_EXPR_CODE && at + 1 < nargs) {
        *next = at + 2;
        return cm_eval_arg_expr(cmop, args, nargs, at);
    }
    *next = at + 1;
    return cm_deal_int(args[at]);
}

bool index_ok(CMO *cmop, const SYMVAR_INFO *ep, int x)
{
    if (x >= 0 && x <= ep->symvar_upper_index) return true;
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level > 9) {
        char msg[300];
        snprintf(msg, sizeof msg, "bad index to an array #var: \"%.200s[%d]\"", ep->symvar_name ? ep->symvar_name : "",
                 x);
        raise_if(cmop, CM_ERRLEVEL_MODERATE, msg);
    }
    return false;
}

void mark_collat_use(CMO *cmop)
{
    if (cmop->cmo_coll_use_marker <= 0) cmop->cmo_coll_use_marker = 1;
}

double lag_value(CMO *cmop, DEFINEVAR *dvp, int lag, bool accum)
{
    CmoKeep<int32_t> keep(cmop->cmo_cur_collat_sum_varno);
    cmop->cmo_cur_collat_sum_varno = 0;
    double v = cm_eval_collat_definevar(cmop, dvp, lag);
    if (accum)
        for (int k = lag - 1; k >= 0; k--) v += cm_eval_collat_definevar(cmop, dvp, k);
    return v;
}

} // namespace

double cm_eval_symvar_fcn(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs, int bo_mode)
{
    if (nargs < 1 || nargs > 7) {
        cmsym_args_chk(cmop, nargs, 1, 7, fcnno);
        if (nargs < 1) return 0.0;
    }
    const int v = cm_deal_int(args[0]);
    SYMVAR_INFO *ep = entry_of(cmop, fcnno, args[0]);
    const int flag = nargs > 1 ? cm_deal_int(args[1]) : 0;
    int first = -1, last = -1, next = 2;
    if (nargs > 2) {
        first = index_arg(cmop, args, nargs, 2, &next);
        if (!index_ok(cmop, ep, first)) return 0.0;
    }
    if (next < nargs) {
        last = index_arg(cmop, args, nargs, next, &next);
        if (!index_ok(cmop, ep, last)) return 0.0;
        if (next < nargs) {
            char msg[120];
            snprintf(msg, sizeof msg, "unknown args in %s()", fcn_name(cmop, fcnno));
            fatal(cmop, msg);
        }
    }
    if (bo_mode) last = -1;
    const double value = cmsymbl_get_symvar_value(cmop, v, first, last, ep, flag, bo_mode);
    /* Written out, the formula shows the #var rather than the call. */
    if (EXPR_HEADER *h = expr_hdr(exprp); h && h->expr_flags == EXPR_MODE_WRITE && h->expr_write_buf && ep->symvar_name)
        snprintf(h->expr_write_buf, EXPR_WRITE_HOST_ROOM + 1, "%s", ep->symvar_name);
    if (is_string_value(value))
        if (const char *text = cm_thread_val2str(cmop, value)) return cm_string_result(exprp, text);
    return value;
}

double cm_eval_phaseval_fcn(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs)
{
    if (nargs != 1) {
        cmsym_args_chk(cmop, nargs, 1, 1, fcnno);
        if (nargs < 1) return 0.0;
    }
    SYMVAR_INFO *ep = entry_of(cmop, fcnno, args[0]);
    const EXPR_HEADER *h = expr_hdr(exprp);
    if (h && (h->expr_flags & EXPR_FLAG_ASSIGN)) ep->symvar_value = h->expr_assign_val;
    return ep->symvar_value;
}

double cm_eval_lagvar_fcn(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs, bool accum, int bo_mode)
{
    if (nargs != 2) {
        cmsym_args_chk(cmop, nargs, 2, 2, fcnno);
        if (nargs < 2) return 0.0;
    }
    mark_collat_use(cmop);
    SYMVAR_INFO *ep = entry_of(cmop, fcnno, args[0]);
    DEFINEVAR *dvp = ep->symvar_definevarp;
    if (!dvp || dvp->dv_kind != DV_KIND_COLLAT) {
        char msg[160];
        snprintf(msg, sizeof msg, "1st arg to %s() is not a defined COLLAT #var", fcn_name(cmop, fcnno));
        fatal(cmop, msg);
    }
    if (bo_mode) {
        ep->symvar_value = 0;
        if (dvp->dv_mode == FORM_LOANVAL) {
            if (dvp->dv_in_progress) {
                ep->symvar_value = -100;
            } else {
                CmoKeep<int8_t> keep(dvp->dv_in_progress);
                dvp->dv_in_progress = 1;
                ep->symvar_value = dvp->dv_formula ? EVAL_BO_cm_eval_expr(cmop, dvp->dv_formula, bo_mode) : 0.0;
            }
        }
        return ep->symvar_value;
    }
    if (cmop->cmo_cur_collat_sum_varno != 0 && cm_cmoerrp(cmop)->cmoerr_errchk_level > 9 &&
        !cmop->cmo_pmt_to_pmt_prepay_fcn && dvp->dv_mode <= FORM_LAST_NESTING_CHECKED) {
        const SYMVAR_INFO *running = cm_symvar_entry(cmop, cmop->cmo_cur_collat_sum_varno);
        char msg[600];
        snprintf(msg, sizeof msg,
                 "For timeseries mode %s() for COLLAT SUM/WT_BY/AVG variable %.200s is used within another COLLAT "
                 "SUM/WT_BY/AVG variable %.200s",
                 fcn_name(cmop, fcnno), ep->symvar_name ? ep->symvar_name : "",
                 running && running->symvar_name ? running->symvar_name : "?");
        raise_if(cmop, CM_ERRLEVEL_MODERATE, msg);
    }
    /* Before the run's first period (the deal's period counter, 1 in that
    ** period, is 0 or less) the #var holds what the deal was given: its
    ** value from the base or update file. From an update month the deal
    ** period itself is well above 0 there. */
    if (cmop->cmo_curper - cmop->cmo_first_curper + 1 <= 0) return ep->symvar_value;
    /* The lag: a stored argument expression, truncated toward zero. */
    const int idx = cm_deal_int(args[1]);
    if (idx < 1 || idx > cmop->cmo_n_arg_exprs || !cmop->cmo_arg_exprs) {
        char msg[96];
        snprintf(msg, sizeof msg, "CMOSYMBL: bad argument expression# %d", idx);
        fatal(cmop, msg);
    }
    EXPR lagp = cmop->cmo_arg_exprs[idx];
    int n = cm_deal_int(cm_eval_expr(cmop, lagp));
    if (n < (accum ? 1 : 0)) {
        char msg[600];
        snprintf(msg, sizeof msg, "2nd arg, %.200s, to %s() (found in expression %.200s) must be >= %d",
                 lagp ? lagp : "", fcn_name(cmop, fcnno), exprp ? exprp : "", accum ? 1 : 0);
        fatal(cmop, msg);
    }
    if (accum) n -= 1;
    CmMainDealScope scope(cmop);
    CMO *dp = scope.deal();
    DEFINEVAR *mdvp = dvp;
    if (dp != cmop) {
        SYMVAR_INFO *mep = cm_symvar_entry(dp, cm_deal_int(args[0]));
        mdvp = mep && mep->symvar_definevarp ? mep->symvar_definevarp : dvp;
    }
    return lag_value(dp, mdvp, n, accum);
}

/* ---- The loan-value expression loop and COLLAT_SUM ---- */

namespace {

/* The three loan-value lists' current records, put back on every exit. */
class LoanvalCurrents {
public:
    explicit LoanvalCurrents(CMO *cmop)
        : lists_{cmop->definevar_staticloanval_anchor, cmop->cmo_payrule_loanval_anchor,
                 cmop->cmo_collat_loanval_anchor}
    {
        for (int i = 0; i < 3; i++) saved_[i] = lists_[i] ? lists_[i]->dlva_cur : nullptr;
    }
    ~LoanvalCurrents()
    {
        for (int i = 0; i < 3; i++)
            if (lists_[i]) lists_[i]->dlva_cur = saved_[i];
    }
    LoanvalCurrents(const LoanvalCurrents &) = delete;
    LoanvalCurrents &operator=(const LoanvalCurrents &) = delete;

    /* The loan's records in place of the variables; the shared zeros where
    ** the loan has none. */
    void point_at(CMO *cmop, POOL_INFO *pip)
    {
        void *const zero = (void *)CMO_ZEROVECT;
        const CMO_PISERV_INFO *sp = pip->pi_servp;
        if (lists_[0]) lists_[0]->dlva_cur = sp && sp->cmpiserv_loanvalp ? sp->cmpiserv_loanvalp : zero;
        if (lists_[1]) {
            void *r = sp ? (sp->cmpiserv_payrule_loanvalpv_fcast ? sp->cmpiserv_payrule_loanvalpv_fcast
                                                                 : sp->cmpiserv_payrule_loanvalpv)
                         : nullptr;
            lists_[1]->dlva_cur = r ? r : zero;
        }
        if (lists_[2]) {
            void *r = nullptr;
            const auto *lvp = sp ? (const CMO_PI_LOANVALS *)sp->cmpiserv_collat_loanvalp : nullptr;
            const int p = cmop->cmo_collat_per;
            if (lvp && lvp->piloanval_vper && p >= 0 && p < lvp->piloanval_nper) r = lvp->piloanval_vper[p];
            lists_[2]->dlva_cur = r ? r : zero;
        }
    }

private:
    DEFINEVAR_LOANVAL_ANCHOR *lists_[3];
    void *saved_[3];
};

} // namespace

double cm_loanval_expr_loop(CMO *cmop, EXPR exprp, DEFINEVAR *dvp)
{
    LoanvalCurrents currents(cmop);
    double t = 0.0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        currents.point_at(cmop, pip);
        double v = cm_eval_expr(cmop, exprp);
        t += v;
        if (dvp) cm_set_static_loanval_definevar(cmop, pip, dvp, &v, 1);
    }
    return t;
}

double cm_eval_collat_sum_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (nargs != 1) {
        cmsym_args_chk(cmop, nargs, 1, 1, fcnno);
        if (nargs < 1) return 0.0;
    }
    mark_collat_use(cmop);
    if (!cmop->definevar_staticloanval_anchor && !cmop->cmo_payrule_loanval_anchor && !cmop->cmo_collat_loanval_anchor) {
        CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
        if (check.active())
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "function COLLAT_SUM used, but no LOANVALs defined in deal", "",
                      "");
    }
    const int idx = cm_deal_int(args[0]);
    if (idx < 1 || idx > cmop->cmo_n_arg_exprs || !cmop->cmo_arg_exprs) {
        char msg[96];
        snprintf(msg, sizeof msg, "CMOSYMBL: bad argument expression# %d", idx);
        fatal(cmop, msg);
    }
    return cm_loanval_expr_loop(cmop, cmop->cmo_arg_exprs[idx], nullptr);
}
