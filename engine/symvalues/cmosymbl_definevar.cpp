/*
** Bringing a #var's value up to date from its DEFINE record, at the moment
** the value is read: standardized inputs by collateral period, loan values,
** collateral aggregates, constants, DYNAMIC formulas (every time, once per
** period and pool, or once per collateral period) and values imported from
** a source deal. In the balance-order pass the value is the variable's power
** of the loan balance instead: 1, 0, or -100 when it cannot be told.
*/
#include <cstdio>
#include <string>

#include "engine/collatrun/cmoi_misc_scen.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmoassetexpr.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodealref.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"

namespace {

constexpr double kUnset = 9999999.0;
constexpr double kCannotTell = -100.0;
constexpr int kBoSubPass = 16;

const char *var_name(CMO *cmop, const DEFINEVAR *dvp)
{
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, dvp->dv_varno);
    return ep && ep->symvar_name ? ep->symvar_name : (dvp->dv_varname ? dvp->dv_varname : "?");
}

/* A raise at level inside the error-checking bracket; it returns when the
** deal's rules skip it. */
void checked(CMO *cmop, int level, const std::string &msg)
{
    CmoCheck check(cmop, level);
    if (check.active()) cm_errdie(cmop, level, nullptr, msg.c_str(), "", "");
}

bool raising_error(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    return envp && envp->cmoenv_checking;
}

void mark_collat_use(CMO *cmop)
{
    if (cmop->cmo_coll_use_marker <= 0) cmop->cmo_coll_use_marker = 1;
}

double eval_formula(CMO *cmop, EXPR exprp, int mode)
{
    if (!exprp) return 0.0;
    return mode ? EVAL_BO_cm_eval_expr(cmop, exprp, mode) : cm_eval_expr(cmop, exprp);
}

/* Clears the in-progress mark of a DYNAMIC evaluation on every exit. */
struct InProgress {
    DEFINEVAR *dvp;
    ~InProgress() { dvp->dv_in_progress = 0; }
};

/* A standardized input. Returns true when it gave the value. */
bool eval_standardized(CMO *cmop, DEFINEVAR *dvp, int collat_per, int mode, double *vp)
{
    if (mode) {
        *vp = dvp->dv_stdvar_type == STDVAR_COLLAT_PARAM || dvp->dv_stdvar_type == STDVAR_UNKNOWN ? kCannotTell : 0.0;
        return true;
    }
    /* The deal's set of values; an asset-level variable read for a pool
    ** takes the pool's own set when the pool has one. */
    int n = dvp->dv_n_override;
    const double *values = dvp->dv_v_override;
    POOL_INFO *pip = (POOL_INFO *)cmop->cmo_cur_pip;
    if (dvp->dv_stdvar_mode == 2 && pip && pip->pi_internalp) /* a pool without a private record has no set */
        if (const CMO_PI_STDVAR *np = cm_access_pi_standardvar_vect(cmop, pip, dvp, CMO_PI_STDVAR_LOOKUP))
            if (np->pisv_n > 0 && np->pisv_v) n = np->pisv_n, values = np->pisv_v;
    if (n > 0 && (dvp->dv_flags & DV_FLAG_SCALAR)) n = 1;
    if (!values || n <= 0) return false;
    int k;
    if (collat_per > 0)
        k = collat_per < n ? collat_per : n;
    else if (cmop->cmo_in_stdvar_active_when)
        k = 1;
    else
        return false;
    *vp = cm_apply_stdvar_range_list((const STDVAR_RANGE *)dvp->dv_ranges, values[k]);
    return true;
}

/* *endedp: the value is final (the loop guard of the balance-order pass). */
double eval_dynamic(CMO *cmop, DEFINEVAR *dvp, int no_check, int mode, double current, bool *endedp)
{
    if (dvp->dv_in_progress) {
        if (mode) {
            *endedp = true;
            return kCannotTell;
        }
        checked(cmop, CM_ERRLEVEL_FATAL, "CMOSYMBL: DEFINEVAR (" + std::string(var_name(cmop, dvp)) + ") inf loop");
    }
    dvp->dv_in_progress = 1;
    InProgress guard{dvp};
    double v = current;
    switch (dvp->dv_mode) {
    case 1: /* STICKY */
        if (!mode && dvp->dv_sticky_kept && dvp->dv_sticky_per == cmop->cmo_curper &&
            dvp->dv_sticky_pip == cmop->cmo_cur_pip && !global_eval_expr_all_branches)
            return dvp->dv_sticky_value;
        v = eval_formula(cmop, dvp->dv_formula, mode);
        if (!mode && !raising_error(cmop)) cm_set_dynamic_sticky_value(cmop, dvp, cmop->cmo_curper, cmop->cmo_cur_pip, v);
        return v;
    case 2: { /* PERIOD_STICKY */
        if (mode) return eval_formula(cmop, dvp->dv_formula, mode);
        if (!cmop->cmo_cur_pip && !no_check && !cmop->cmo_no_period_sticky_advice)
            checked(cmop, CM_ERRLEVEL_MODERATE,
                    "For deal " + std::string(cmop->cmo_dealname ? cmop->cmo_dealname : "") +
                        " PERIOD_STICKY can be used only in collateral-context expressions for variable " +
                        var_name(cmop, dvp) + ". Use a normal STICKY instead");
        const int c = cmop->cmo_collat_per;
        if (c < 0) return eval_formula(cmop, dvp->dv_formula, 0);
        if (!dvp->dv_period_cache) {
            const int n = cmop->cmo_max_cf_vectsize + 21;
            auto *cache = (double *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
            for (int i = 0; i < n; i++) cache[i] = kUnset;
            dvp->dv_period_cache = cache;
            dvp->dv_period_cache_n = n;
        }
        if (c >= dvp->dv_period_cache_n) return eval_formula(cmop, dvp->dv_formula, 0);
        if (dvp->dv_period_cache[c] == kUnset) dvp->dv_period_cache[c] = eval_formula(cmop, dvp->dv_formula, 0);
        return dvp->dv_period_cache[c];
    }
    default: /* SLIPPERY */
        return eval_formula(cmop, dvp->dv_formula, mode);
    }
}

/* IMPORT: the host's answer, or the source deal's exported value. Returns
** false when the value stays as it is. */
bool eval_import(CMO *cmop, DEFINEVAR *dvp, int mode, double *vp)
{
    if (mode) {
        *vp = 0.0;
        return true;
    }
    if (cmop->cmo_definevar_override_fcn) {
        *vp = 0.0;
        const int g = dvp->dv_groupno;
        if (cmop->cmo_dealpart_status == 1 && g != 0 &&
            !cm_group_in_partial_groups_list(cmop, g, cmop->cmo_dealpart_vgroupnos, cmop->cmo_n_dealpart_groups))
            return true;
        *vp = cmop->cmo_definevar_override_fcn(cmop->cmo_assoc_qelmp, cmop->cmo_curper, dvp->dv_import_deal,
                                               dvp->dv_import_varname);
        return true;
    }
    mark_collat_use(cmop);
    if (!dvp->dv_import_cmop && cmop->cmo_curper < cmop->cmo_startper) return false;
    /* imports are read only inside the top deal's cash-flow run (stages 2
    ** and 3), or while the parse-time cash flows run */
    if (!cmop->cmo_running_parse_time_cf) {
        const CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
        const QELM *qp = top->cmo_assoc_qelmp;
        if (!qp || (qp->qelm_run_state != 2 && qp->qelm_run_state != 3)) return false;
    }
    if (!dvp->dv_import_values) return false;
    *vp = 0.0;
    const int q = dvp->dv_import_per_offset + cmop->cmo_curper;
    if (q <= 0) return true;
    CMO *srcp = dvp->dv_import_cmop;
    cm_run_cf_for_import_cmop(cmop, srcp, q, 0);
    if (srcp && q <= srcp->cmo_child_last_run_per && q < DV_EXPORT_NPER) *vp = dvp->dv_import_values[q];
    return true;
}

} // namespace

void cm_eval_dynamic_definevar_full(CMO *cmop, int slot, DEFINEVAR *dvp, int collat_per, int no_check, int mode)
{
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, slot);
    if (!dvp) dvp = ep ? ep->symvar_definevarp : nullptr;
    if (!dvp || !ep) return;
    double v = ep->symvar_value;

    if (dvp->dv_stdvar_type >= 0 && eval_standardized(cmop, dvp, collat_per, mode, &v)) {
        ep->symvar_value = v;
        return;
    }
    if (dvp->dv_mode == DV_MODE_LOANVAL && dvp->dv_kind != DV_KIND_COLLAT) {
        if (mode) {
            v = dvp->dv_cluster_mode == 0 ? 1.0 : ((mode & kBoSubPass) ? kCannotTell : 0.0);
        } else {
            if (cmop->cmo_cur_pip && dvp->dv_kind == DV_KIND_PAYRULE)
                checked(cmop, CM_ERRLEVEL_FATAL,
                        "PAYRULE LOANVAL can't be used in collateral-context expressions for variable " +
                            std::string(var_name(cmop, dvp)));
            v = cm_get_static_loanval_definevar(cmop, cmop->cmo_cur_pip, dvp);
        }
        ep->symvar_value = v;
        return;
    }
    if (cmop->cmo_constant_number && dvp->dv_kind != DV_KIND_CONSTANT)
        checked(cmop, CM_ERRLEVEL_EXTENDED,
                "Variable " + std::string(var_name(cmop, dvp)) + " used in constant expression must be constant ");

    switch (dvp->dv_kind) {
    case DV_KIND_STANDARDSTATIC:
    case DV_KIND_EXPORT:
    case DV_KIND_PHASEVAL:
        if (mode) ep->symvar_value = 0.0;
        return;
    case DV_KIND_COLLAT:
        if (mode) {
            /* form 7: a COLLAT LOANVAL */
            ep->symvar_value = dvp->dv_mode == 7 ? eval_formula(cmop, dvp->dv_formula, mode) : 0.0;
            return;
        }
        mark_collat_use(cmop);
        ep->symvar_value = cm_eval_collat_definevar(cmop, dvp, 0);
        return;
    case DV_KIND_CONSTANT:
        if (mode) {
            ep->symvar_value = dvp->dv_const_value == 0.0 ? kCannotTell : 0.0;
            return;
        }
        if (dvp->dv_formula)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      ("CONSTANT END_OF_PARSE #var " + std::string(var_name(cmop, dvp)) + " not evaluated yet").c_str(),
                      "", "");
        ep->symvar_value = dvp->dv_const_value;
        return;
    case DV_KIND_DYNAMIC:
    {
        bool ended = false;
        v = eval_dynamic(cmop, dvp, no_check, mode, v, &ended);
        if (!ended && cmop->cmo_definevar_override_fcn) {
            const double o = cmop->cmo_definevar_override_fcn(cmop->cmo_assoc_qelmp, cmop->cmo_curper, nullptr,
                                                              var_name(cmop, dvp));
            if (o != kUnset) v = o;
        }
        ep->symvar_value = v;
        return;
    }
    case DV_KIND_IMPORT:
        if (eval_import(cmop, dvp, mode, &v)) ep->symvar_value = v;
        return;
    default: {
        char msg[64];
        snprintf(msg, sizeof msg, "CMOSYMBL: Bad DEFINEVAR type, %d", (int)dvp->dv_kind);
        checked(cmop, CM_ERRLEVEL_FATAL, msg);
        return;
    }
    }
}
