/*
** FIND_COLLAT_STSUM and STSUM_INFO: searches over the entries a COLLAT
** STSUM #var collected for a period. The search ranks the entries by a
** formula of the deal (the variable and its x-variables hold the entry under
** test while it is evaluated) and answers the n-th best entry's value, or
** the sum of the n best; the x-variables are left holding the found entry's
** x-values.
**
** The ranking keeps min(n, entries) slots: n comes from the deal text, so
** it never sizes more than the list can fill.
*/
#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/records/groups/cmogroup_defvar.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"

namespace {

enum { FIND_MAX, FIND_MIN, FIND_SMAX, FIND_SMIN, FIND_UMAX, FIND_UMIN };
enum { FORM_STSUM = 8, EVAL_AT_PARSE_ONLY = 1 };
enum { STSUM_N_ELEMENTS = 0 };

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* The COLLAT STSUM declaration #var v names, or the fatal error. */
DEFINEVAR *stsum_var(CMO *cmop, const char *fn, double arg)
{
    const int v = cm_deal_int(arg);
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, v);
    DEFINEVAR *dvp = ep ? ep->symvar_definevarp : nullptr;
    if (!dvp || dvp->dv_kind != DV_KIND_COLLAT || dvp->dv_mode != FORM_STSUM) {
        char msg[96];
        snprintf(msg, sizeof msg, "%s: bad 1st Arg (%d)", fn, v);
        fatal(cmop, msg);
    }
    return dvp;
}

/* The entry list of the period: list 0 for a variable evaluated once. */
CMO_DV_STSUM *period_list(CMO *cmop, const DEFINEVAR *dvp)
{
    const int p = dvp->dv_eval_mode == EVAL_AT_PARSE_ONLY ? 0 : cmop->cmo_collat_per;
    if (!dvp->dv_stsum_lists || p < 0 || p >= dvp->dv_stsum_nlists) return nullptr;
    return (CMO_DV_STSUM *)dvp->dv_stsum_lists[p];
}

void put_xvals(CMO *cmop, const std::vector<int> &xvars, CMO_DV_STSUM *r)
{
    const double *x = cm_definevar_stsum_keys(r);
    for (size_t i = 0; i < xvars.size(); i++)
        if (xvars[i] != -1)
            if (SYMVAR_INFO *ep = cm_symvar_entry(cmop, xvars[i])) ep->symvar_value = x[i];
}

} // namespace

double cm_eval_find_collat_stsum_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    /* A variable without x-values takes 4 arguments: the variable, the
    ** kind, n and the ranking formula. */
    cmsym_args_chk(cmop, nargs, 4, 999, fcnno);
    if (nargs < 4) return 0.0;
    DEFINEVAR *dvp = stsum_var(cmop, "FIND_COLLAT_STSUM", args[0]);
    const int k = dvp->dv_n_stsum_keys > 0 ? dvp->dv_n_stsum_keys : 0;
    if (nargs != k + 4) {
        cmsym_args_chk(cmop, nargs, k + 4, k + 4, fcnno);
        if (nargs < k + 4) return 0.0;
    }
    std::vector<int> xvars((size_t)k);
    for (int i = 0; i < k; i++) {
        xvars[(size_t)i] = cm_deal_int(args[1 + i]);
        if (xvars[(size_t)i] == -1) continue;
        const SYMVAR_INFO *ep = cm_symvar_entry(cmop, xvars[(size_t)i]);
        if (!ep || ep->symvar_definevarp) {
            char msg[300];
            snprintf(msg, sizeof msg, "FIND_COLLAT_STSUM: xval must be static #var (%.200s)",
                     ep && ep->symvar_name ? ep->symvar_name : "?");
            fatal(cmop, msg);
        }
    }
    const int kind = cm_deal_int(args[k + 1]);
    if (kind < FIND_MAX || kind > FIND_UMIN) {
        char msg[96];
        snprintf(msg, sizeof msg, "FIND_COLLAT_STSUM: bad find_what Arg (%d)", kind);
        fatal(cmop, msg);
    }
    const int n = cm_deal_int(args[k + 2]);
    const int idx = cm_deal_int(args[k + 3]);
    if (idx < 1 || idx > cmop->cmo_n_arg_exprs || !cmop->cmo_arg_exprs) {
        char msg[96];
        snprintf(msg, sizeof msg, "CMOSYMBL: bad argument expression# %d", idx);
        fatal(cmop, msg);
    }
    EXPR rankp = cmop->cmo_arg_exprs[idx];
    const bool descending = kind == FIND_MAX || kind == FIND_SMAX || kind == FIND_UMAX;
    const bool distinct = kind == FIND_UMAX || kind == FIND_UMIN;
    CMO_DV_STSUM *list = period_list(cmop, dvp);
    int len = 0;
    for (CMO_DV_STSUM *r = list; r; r = r->stsum_next) len++;
    const int nslots = n < 1 ? 0 : std::min(n, len);
    std::vector<double> rank((size_t)nslots);
    std::vector<CMO_DV_STSUM *> slot((size_t)nslots, nullptr);
    SYMVAR_INFO *self = cm_symvar_entry(cmop, dvp->dv_varno);
    for (CMO_DV_STSUM *r = list; r && nslots > 0; r = r->stsum_next) {
        if (self) self->symvar_value = r->stsum_sum;
        put_xvals(cmop, xvars, r);
        double v;
        {
            CmoKeep<unsigned char> keep(cmop->cmo_stsum_search);
            cmop->cmo_stsum_search = 1;
            v = cm_eval_expr(cmop, rankp);
        }
        /* Sorted insertion: a strictly better value displaces the slot's
        ** entry, which walks on; equal values keep the earlier entry. */
        CMO_DV_STSUM *e = r;
        for (int j = 0; j < nslots && e; j++) {
            if (!slot[(size_t)j]) {
                slot[(size_t)j] = e;
                rank[(size_t)j] = v;
                e = nullptr;
                break;
            }
            if (distinct && v == rank[(size_t)j]) {
                e = nullptr;
                break;
            }
            if (descending ? v > rank[(size_t)j] : v < rank[(size_t)j]) {
                std::swap(slot[(size_t)j], e);
                std::swap(rank[(size_t)j], v);
            }
        }
    }
    int filled = 0;
    while (filled < nslots && slot[(size_t)filled]) filled++;
    if (filled == 0) return 0.0;
    if (kind == FIND_SMAX || kind == FIND_SMIN) {
        double sum = 0.0;
        for (int j = 0; j < filled; j++) sum += slot[(size_t)j]->stsum_sum;
        return sum;
    }
    CMO_DV_STSUM *found = slot[(size_t)(filled - 1)];
    put_xvals(cmop, xvars, found);
    return found->stsum_sum;
}

double cm_eval_stsum_info_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (nargs != 2) {
        cmsym_args_chk(cmop, nargs, 2, 2, fcnno);
        if (nargs < 2) return 0.0;
    }
    const DEFINEVAR *dvp = stsum_var(cmop, "STSUM_INFO", args[0]);
    if (cm_deal_int(args[1]) != STSUM_N_ELEMENTS) {
        fatal(cmop, "bad second arg for STSUM_INFO()");
    }
    int len = 0;
    for (CMO_DV_STSUM *r = period_list(cmop, dvp); r; r = r->stsum_next) len++;
    return len;
}
