/*
** The loading driver's questions about a deal's child-deal references and
** the step that explodes pass-through children into their parents.
*/
#include <cmath>

#include "engine/model/cmogroup_vect.h"
#include "engine/model/cmopay_entity.h"
#include "engine/parse/cmodeal_drive_svc.h"
#include "engine/parse/cmodealref.h"
#include "engine/parse/cmocollat.h"
#include "engine/parse/cmocollat_terms.h"
#include "engine/parse/cmoloandata.h"
#include "engine/runtime/cmoteardown.h"
#include "engine/parse/cmodomain.h"
#include "engine/parse/cmoload.h"
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmotranche.h"
#include "engine/runtime/cmoerr.h"

int cm_count_dealrefs(CMO *cmop)
{
    int n = 0;
    for (const DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) ++n;
    return n;
}

namespace {

bool has_collat_definevars(const CMO *cmop)
{
    for (int i = 0; i < cmop->cmo_n_collat_definevars; ++i)
        if (cmop->cmo_v_collat_definevars && cmop->cmo_v_collat_definevars[i]) return true;
    return false;
}

bool is_mega(const CMO *cmop) { return cmop->cmo_is_mega || cmop->cmo_master_pool; }

/* Whether a deal of the tree that is not its own domain head stays a child
** deal instead of being exploded into its head. */
bool kept_as_child(const CMO *d)
{
    const QELMMISC_ALTERCOLLAT *altc = d->cmo_altercollatp;
    return d->cmo_uses_cdotests || d->cmo_has_rating_loandata || d->cmo_has_industry_loandata ||
           (d->cmo_has_tenant_loandata && altc && altc->altc_tenantname_info == 1) || has_collat_definevars(d) ||
           d->cmo_collat_has_global_sched;
}

/* Step 2d: the domain head's pools backed by the child are unlinked from
** the head's list and its references, and freed. */
void remove_backed_pools(CMO *domp, CMO *childp)
{
    for (POOL_INFO **pp = &domp->cmo_mpip; *pp;) {
        POOL_INFO *pip = *pp;
        if (pip->pi_cmop != childp) {
            pp = &pip->pi_nextp;
            continue;
        }
        *pp = pip->pi_nextp;
        pip->pi_nextp = nullptr;
        for (DEALREF *r = domp->cmo_dealrefp; r; r = r->dr_next)
            for (int i = 0; i < DEALREF_N_PARENT_PIPS && r->dr_parent_pips[i]; ++i)
                if (r->dr_parent_pips[i] == pip) {
                    cm_remove_pip_from_dealref_parent_pips(domp, r, i);
                    break;
                }
        if (childp->cmo_backing_pip == pip) childp->cmo_backing_pip = nullptr;
        cm_free_pip(domp, &pip);
    }
}

/* Step 2e: the child's pools move into its domain head, scaled by the
** child's share; the child is released. */
void explode_child(CMO *topp, CMO *childp)
{
    CMO *domp = childp->cmo_domain_cmop;
    const int groupno = childp->cmo_domain_groupno;
    if (GROUP *gp = domp->cmo_vgroupp && groupno >= 0 && groupno <= domp->cmo_max_groupno ? domp->cmo_vgroupp[groupno] : nullptr)
        gp->group_fed_by_exploded = 1;
    domp->cmo_has_exploded_collat = 1;
    double share = 1.0, coupon = 0.0;
    int io = 0;
    cm_exploded_child_share(domp, childp, &share, &coupon, &io);
    if (childp->cmo_loandata_hash && childp->cmo_loandata_hash->hasht_n_entries > 0)
        cm_not_yet_supported(topp, "cm_handle_pass_thru_reremic_etc", "the loan-data names of an exploded child");
    const QELMMISC_ALTERCOLLAT *altc = topp->cmo_altercollatp;
    POOL_INFO *last = nullptr;
    for (POOL_INFO *pip = childp->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (pip->pi_cmop) cm_not_yet_supported(topp, "cm_handle_pass_thru_reremic_etc", "an exploded child's own child-backed pools");
        if (pip->pi_servp || (pip->pi_internalp && pip->pi_internalp->piinternal_n_loandata > 0))
            cm_not_yet_supported(topp, "cm_handle_pass_thru_reremic_etc", "servicing records and loan data of an exploded child's pools");
        if (pip->pi_clusterp)
            cm_not_yet_supported(topp, "cm_handle_pass_thru_reremic_etc", "the cluster records of an exploded child's pools");
        if (altc && altc->altc_pool_userdata_fcn)
            cm_not_yet_supported(topp, "cm_handle_pass_thru_reremic_etc", "the pool user-data callback of exploded pools");
        pip->pi_groupno = groupno;
        pip->pi_origbal *= share;
        if (pip->pi_origbal <= 0.0) pip->pi_factors[0] = 0.0;
        pip->pi_curbal *= share;
        const double ratio = pip->pi_coupon > 0.0 && !childp->cmo_mega_is_wavg ? coupon / pip->pi_coupon : 1.0;
        if (io) {
            pip->pi_pct_int *= ratio;
            pip->pi_pct_princ = 0.0;
        } else {
            pip->pi_pct_int = ratio * pip->pi_pct_princ;
        }
        if (is_mega(childp) && pip->pi_source_mark == 0) pip->pi_source_mark = 2;
        pip->pi_qelmp = domp->cmo_assoc_qelmp;
        last = pip;
    }
    if (last) {
        last->pi_nextp = domp->cmo_mpip;
        domp->cmo_mpip = childp->cmo_mpip;
        childp->cmo_mpip = nullptr;
    }
    if (is_mega(childp))
        cm_not_yet_supported(topp, "cm_handle_pass_thru_reremic_etc", "the collateral counters of an exploded mega child");
    ++domp->cmo_n_exploded_deals;
    /* The child leaves its parents' references, the tree chain and memory. */
    for (DEALREF *r = domp->cmo_dealrefp; r; r = r->dr_next)
        if (r->dr_child == childp) {
            cm_remove_cmop_from_dealref(domp, r, childp, 1);
            break;
        }
}

/* Step 2: domains, their percentage tables and the children they take in. */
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
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop) {
        if (d == topp || d->cmo_domain_cmop == d || kept_as_child(d)) continue;
        if (d->cmo_parent_cmop != d->cmo_domain_cmop)
            cm_not_yet_supported(cmop, "cm_handle_pass_thru_reremic_etc", "exploding a child below another child of its domain");
        remove_backed_pools(d->cmo_domain_cmop, d);
    }
    /* e, f */
    for (CMO *next, *d = topp; d; d = next) {
        next = d->cmo_next_tree_cmop;
        if (d == topp || d->cmo_domain_cmop == d) continue;
        if (!kept_as_child(d)) {
            explode_child(topp, d);
            continue;
        }
        if (cmopars_errlevel(cmop) < CM_ERRLEVEL_MODERATE) continue;
        if (!is_mega(d) && has_collat_definevars(d))
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt(" Deal %s with #var in collateral could not be PASS_THRU", d->cmo_dealname).c_str());
        if (d->cmo_collat_has_global_sched)
            cmopars_graded_errdie(
                cmop, CM_ERRLEVEL_MODERATE,
                cmopars_fmt(" Deal %s with global schedule in collateral could not be exploded or PASS_THRU", d->cmo_dealname)
                    .c_str());
    }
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
        const GROUP *gp = cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
        if (!gp || !(gp->group_origbal > 0.0) || gp->group_nsubgroups < 1 || !gp->group_members) continue;
        double sum = 0.0;
        for (int k = 0; k < gp->group_nsubgroups; ++k) {
            const GROUP *sgp = cm_coll_groupp(cmop, gp->group_members[k]);
            if (sgp->group_is_pseudo) continue;
            if (sgp->group_currency != gp->group_currency)
                cm_not_yet_supported(cmop, "cm_handle_pass_thru_reremic_etc", "subgroups in another currency");
            sum += sgp->group_origbal;
        }
        if (sum > 0.0 && std::fabs(gp->group_origbal - sum) > 10.0)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_LIGHT,
                                  cmopars_fmt("Group %s origbal %f is not equal to the sum %f of the origbals of its subgroups",
                                              cm_entity_name(cmop, CMO_ENTITY_GROUP, g), gp->group_origbal, sum)
                                      .c_str());
    }
}
