/*
** The payment rules' #var store: CALCULATE, PAY, the deal functions and
** the scripts store values into #vars through cm_store_calcvar.
**
** An index expression selects an element of the array that starts at the
** #var; a rolling array stores into the slot of the current period. A
** declaration that forbids stores (any kind but STATIC, STANDARDSTATIC and
** EXPORT, or a loan value) is reported at level 10, and the value is
** stored when the report returns. An EXPORT #var being exported records the
** value of the period too.
*/
#include <cstdio>

#include "engine/lang/cmocalcvar.h"
#include "engine/lang/cmodbg.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval.h"

namespace {

void graded(CMO *cmop, const char *msg)
{
    CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
    if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
}

bool store_forbidden(const DEFINEVAR *dvp)
{
    if (!dvp) return false;
    if (dvp->dv_mode == DV_MODE_LOANVAL) return true;
    return dvp->dv_kind != DV_KIND_STATIC && dvp->dv_kind != DV_KIND_STANDARDSTATIC && dvp->dv_kind != DV_KIND_EXPORT;
}

const void *first_arg(const PAY_RULE_PART *partp)
{
    return partp && partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
}

} // namespace

void cm_store_calcvar(CMO *cmop, PAY_RULE_PART *partp, int var, EXPR index_exprp, int add, double value)
{
    if (index_exprp) {
        const SYMVAR_INFO *ap = cm_symvar_entry(cmop, var);
        const double iv = cm_eval_expr(cmop, index_exprp) + 0.5;
        const int idx = iv > -2147483648.0 && iv < 2147483647.0 ? (int)iv : -1;
        if (!ap || idx < 0 || idx > ap->symvar_upper_index) {
            char msg[300];
            snprintf(msg, sizeof msg, "Invalid array to set value: \"%.200s[%d]\"", ap ? ap->symvar_name : "?", idx);
            graded(cmop, msg);
            return;
        }
        var += idx;
    }
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, var);
    if (!ep) {
        cm_prap_errdie(cmop, first_arg(partp), partp ? partp->prp_line : 0, "Bad/B Calculate Var#");
        return;
    }
    if (ep->symvar_rolling_base) {
        var = cm_translate_rolling_array(cmop, var, cmop->cmo_curper);
        ep = cm_symvar_entry(cmop, var);
        if (!ep) return;
    }
    DEFINEVAR *dvp = ep->symvar_definevarp;
    if (store_forbidden(dvp)) {
        const int kind = dvp->dv_kind;
        char msg[300];
        snprintf(msg, sizeof msg, "Attempt to store into a #var that is already DEFINE %s %.200s",
                 kind >= 0 && kind <= DV_KIND_PAYRULE ? cmo_definevar_list[kind] : "?", ep->symvar_name);
        graded(cmop, msg);
    }
    ep->symvar_value = add ? ep->symvar_value + value : value;
    if ((cmop->cmo_export_state == 2 || cmop->cmo_export_state == 3) && dvp && dvp->dv_kind == DV_KIND_EXPORT &&
        dvp->definevar_export_vals && cmop->cmo_curper >= 0 && cmop->cmo_curper < DV_EXPORT_NPER)
        dvp->definevar_export_vals[cmop->cmo_curper] = ep->symvar_value;
    /* The store shows in the rule trace: by the part's line when the
    ** debugger heads parts with their lines, else by the #var alone. */
    if (cm_payrule_tracing(cmop)) {
        const char *name = ep->symvar_name ? ep->symvar_name : "?";
        const char *shown = dbgname_from_exprval(cmop, partp ? partp->prp_expr : nullptr, nullptr, ep->symvar_value);
        if (partp && cmop->cmo_dbg_show_lines)
            cm_dbg_printf(cmop, "     Calculate(%4d):  %s  =>  %s\n", (int)partp->prp_line, name, shown);
        else
            cm_dbg_printf(cmop, "     Calculate:  %s  =>  %s\n", name, shown);
        if (cmop->cmo_dbg_meta) cm_dbg_printf(cmop, "<META: EOR>\n");
    }
}
