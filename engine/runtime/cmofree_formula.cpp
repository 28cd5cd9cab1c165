/*
** Deal teardown: what the deal's formulas, #vars, groups and schedule
** vector hold. The asset expressions, the #var declarations, the name
** lists and the groups go through their owners' release hooks
** (cmorelease_hooks.h), in that order, after the argument expressions.
*/
#include <initializer_list>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmorelease_hooks.h"
#include "sys/commutil_mem.h"

void cm_free_formula_fields(CMO *cmop)
{
    NORVASYS *sysp = &cmop->cmo_sys;
    for (int i = 1; cmop->cmo_arg_exprs && i <= cmop->cmo_n_arg_exprs; i++) free_expr_unlink(cmop->cmo_arg_exprs[i]);
    norvasys_free(cmop->cmo_arg_exprs, 0, sysp, nullptr);
    cmop->cmo_arg_exprs = nullptr;
    cmop->cmo_n_arg_exprs = cmop->cmo_arg_exprs_cap = 0;
    for (CMO_RELEASE_STEP step :
         {CMO_REL_ASSET_EXPRS, CMO_REL_DEFINEVARS, CMO_REL_SYMBOL_TABLE, CMO_REL_GROUP_TABLE})
        if (CMO_RELEASE_FCN fcn = cm_release_hook(step)) fcn(cmop);
    norvasys_free(cmop->cmo_vschedules, 0, sysp, nullptr);
    cmop->cmo_vschedules = nullptr;
    for (int i = 0; i < cmop->cmo_n_vref_loan_ids; i++) norvasys_free(cmop->cmo_vref_loan_ids[i], 0, sysp, nullptr);
    norvasys_free(cmop->cmo_vref_loan_ids, 0, sysp, nullptr);
    cmop->cmo_vref_loan_ids = nullptr;
    cmop->cmo_n_vref_loan_ids = 0;
    for (char **p = cmop->cmo_obsolete_group_names; p && *p; p++) norvasys_free(*p, 0, sysp, nullptr);
    norvasys_free(cmop->cmo_obsolete_group_names, 0, sysp, nullptr);
    cmop->cmo_obsolete_group_names = nullptr;
}
