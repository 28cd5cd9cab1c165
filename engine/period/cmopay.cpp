/*
** The payment period engine's services that deal loading calls: the
** EXCESS_CAPACITY variable. Not built yet: the cash flows a class keeps
** for present values.
*/
#include "engine/period/cmopay_credit.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmodeal_drive_svc.h"

#include <cstring>

#include "engine/workers/cmoisubs.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/symbols/cmosymbl.h"

void cmo_set_class_pvcf(CMO *cmop, int, int, int, double) { cm_not_yet_supported(cmop, "cmo_set_class_pvcf"); }


namespace {

constexpr int STDVAR_ORIG_EXCESS_CAPACITY = 54;
constexpr double EXCESS_CAPACITY_UNSET = -999.0;

/* The variable's stored value: its #var's, or the value it was declared with. */
double stored_value(CMO *cmop, const DEFINEVAR *dvp)
{
    if (dvp->dv_kind == DV_KIND_CONSTANT) return dvp->dv_const_value;
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, dvp->dv_varno);
    return ep ? ep->symvar_value : dvp->dv_decl_value;
}

} // namespace

/* EXCESS_CAPACITY: at issue the first ORIG_EXCESS_CAPACITY or GROUP_INFO
** variable, otherwise the first INFO or GROUP_INFO variable of that exact
** name; none, or the unset mark -999, gives 0. */
double cm_get_excess_capacity(CMO *cmop, int when)
{
    static_assert(STDVAR_ORIG_EXCESS_CAPACITY < (int)STDVAR_N_BUILTIN);
    const DEFINEVAR *found = nullptr;
    for (const DEFINEVAR *p = cmop->cmo_first_stdvarp; p && !found; p = p->dv_next_stdvar) {
        if (when == 1) {
            if (p->dv_stdvar_type == STDVAR_ORIG_EXCESS_CAPACITY || p->dv_stdvar_type == STDVAR_GROUP_INFO) found = p;
        } else if ((p->dv_stdvar_type == STDVAR_INFO || p->dv_stdvar_type == STDVAR_GROUP_INFO) && p->dv_varname &&
                   strcmp(p->dv_varname, "EXCESS_CAPACITY") == 0) {
            found = p;
        }
    }
    if (!found) return 0.0;
    double v;
    if (found->dv_formula && (cmop->cmo_curper == 0 || cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr)))
        v = cm_eval_expr(cmop, found->dv_formula);
    else
        v = stored_value(cmop, found);
    return v == EXCESS_CAPACITY_UNSET ? 0.0 : v;
}
