/*
** The loading driver's questions about a deal's child-deal references and
** the step that explodes pass-through children into their parents.
*/
#include <cmath>

#include "engine/records/groups/cmogroup_setup.h"
#include "engine/records/cmoentity_name.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmodealref.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/runtime/cmoteardown.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmoload.h"
#include "engine/load/cmopassthru.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/reftab/cmocurrency.h"

int cm_count_dealrefs(CMO *cmop)
{
    int n = 0;
    for (const DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) ++n;
    return n;
}

namespace {

/* Domains, their percentage tables and the children they take in. */
void explode_pass_thru_tree(CMO *cmop)
{
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    /* a */
    cm_setup_all_domains(cmop);
    /* b */
    int n = 0;
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop) {
        cm_free_domain_pcts(d);
        d->cmo_tree_index = n++;
    }
    /* c */
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop)
        if (d->cmo_domain_cmop == d) cm_calc_picmo_domain_pcts(d, n);
    /* d */
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop) cm_free_v_picmop(d);
    /* d, e, f */
    cm_explode_pass_thru_deals(cmop);
    /* g */
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop) {
        cm_free_domain_pcts(d);
        cm_build_v_picmop(d);
    }
    cm_calc_dealtree_sublevels(topp);
}

} // namespace

void cm_handle_pass_thru_reremic_etc(CMO *cmop)
{
    /* 1 */
    if (cmop->cmo_collat_not_processed) return;
    /* 2: only a tree with a tranche that passes its collateral through
    ** explodes children into their domain heads. Nothing is moved yet, so
    ** the child-backed pool lists stand (step d frees them only around the
    ** explosion). */
    if (cmop->cmo_tree_has_pass_thru) explode_pass_thru_tree(cmop);
    /* 3-5: a deal without references or exports has no tree to redo. */
    if (cmop->cmo_dealrefp || cmop->cmo_has_export) {
        if (cmop->cmo_has_export) cm_handle_export_definevars(cmop);
        cm_reprocess_collat_info(cmop, 0);
        if (!cmop->cmo_next_tree_cmop) cmop->cmo_has_child_backed_collat = 0;
    }
    /* 6: the level-20 balance check of groups made of subgroups. */
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_LIGHT) return;
    /* Group 0 only when the deal declares its root group with ROOT. */
    for (int g = cmop->cmo_root_group_kind == 1 ? 0 : 1; g <= cmop->cmo_max_groupno; ++g) {
        GROUP *gp = cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
        if (!gp || !(gp->group_origbal > 0.0) || gp->group_nmembers < 1 || !gp->group_members) continue;
        double sum = 0.0;
        for (int k = 0; k < gp->group_nmembers; ++k) {
            GROUP *sgp = cm_coll_group_or_die(cmop, gp->group_members[k]);
            if (sgp->group_is_pseudo) continue;
            /* A subgroup's face counts in the group's currency. */
            const double conv = cmop->cmo_n_currency_ids > 0 ? cm_group_currency_convert_frac_collatper(cmop, sgp, gp, -1) : 1.0;
            sum += sgp->group_origbal * conv;
        }
        if (sum > 0.0 && std::fabs(gp->group_origbal - sum) > 10.0)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_LIGHT,
                                  cmopars_fmt("Group %s origbal %f is not equal to the sum %f of the origbals of its subgroups",
                                              cm_entity_name(cmop, CMO_ENTITY_GROUP, g), gp->group_origbal, sum)
                                      .c_str());
    }
}
