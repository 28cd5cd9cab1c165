/*
** Deal teardown: what the deal's formulas, #vars, groups and schedule
** vector hold.
*/
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmoassetexpr.h"
#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmofree_groups.h"
#include "engine/runtime/cmorelease.h"
#include "sys/commutil_mem.h"

// Empties the deal's formula, variable, group and schedule fields, freeing what an array's entries
// hold before the array itself. Array pointers go to NULL and their counts to 0 along the way, so
// the loops here find nothing on a second call.
void cm_free_formula_fields(CMO *cmop)
{
    NORVASYS *sysp = &cmop->cmo_sys;
    // Entries are numbered from 1: a count of 3 frees entries 1, 2 and 3, and slot 0 is not
    // visited.
    for (int i = 1; cmop->cmo_arg_exprs && i <= cmop->cmo_n_arg_exprs; i++) free_expr_unlink(cmop->cmo_arg_exprs[i]);
    norvasys_free(cmop->cmo_arg_exprs, 0, sysp, nullptr);
    cmop->cmo_arg_exprs = nullptr;
    cmop->cmo_n_arg_exprs = cmop->cmo_arg_exprs_cap = 0;
    cm_free_asset_expr_n_hash_info(cmop);
    cm_free_definevars(cmop);
    cm_free_cmosymbl(cmop);
    /* The groups, each with what it owns, then the group table. */
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_vgroup_alloc; g++) cm_free_group(cmop, &cmop->cmo_vgroupp[g]);
    norvasys_free(cmop->cmo_vgroupp, 0, sysp, nullptr);
    cmop->cmo_vgroupp = nullptr;
    cmop->cmo_max_groupno = 0;
    cmop->cmo_vgroup_alloc = 0;
    norvasys_free(cmop->cmo_vschedules, 0, sysp, nullptr);
    cmop->cmo_vschedules = nullptr;
    // Only the count guards this loop, so it must be 0 whenever the array is NULL.
    for (int i = 0; i < cmop->cmo_n_vref_loan_ids; i++) norvasys_free(cmop->cmo_vref_loan_ids[i], 0, sysp, nullptr);
    norvasys_free(cmop->cmo_vref_loan_ids, 0, sysp, nullptr);
    cmop->cmo_vref_loan_ids = nullptr;
    cmop->cmo_n_vref_loan_ids = 0;
    // This list has no count; a NULL entry ends it.
    for (char **p = cmop->cmo_obsolete_group_names; p && *p; p++) norvasys_free(*p, 0, sysp, nullptr);
    norvasys_free(cmop->cmo_obsolete_group_names, 0, sysp, nullptr);
    cmop->cmo_obsolete_group_names = nullptr;
}
