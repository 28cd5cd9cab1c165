/*
** Release of collateral groups and of the deal's collateral lists: which
** list or group owns a pool, and in which order links are cut before a
** pool goes. Every pool goes through cm_free_pip.
*/
#include "engine/groups/cmofree_groups.h"

#include "engine/clustering/cmoclust_pool.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmowavg.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/cmobval.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmorelease_hooks.h"
#include "sys/commutil_mem.h"

namespace {

/* The release hooks of a group, by step; constant-initialised, so
** registrations from any file's static initialisation find them ready. */
CMO_GROUP_RELEASE_FCN group_release_hooks[CMO_GRPREL_N];

void run_group_step(CMO *cmop, CMO_GROUP_RELEASE_STEP step, GROUP *gp)
{
    if (CMO_GROUP_RELEASE_FCN fcn = group_release_hooks[step]) fcn(cmop, gp);
}

/* A pool of the main list. */
bool on_main_list(const CMO *cmop, const POOL_INFO *pip)
{
    for (const POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp)
        if (p == pip) return true;
    return false;
}

/* A deal still on the tree chain of cmop's top deal. */
bool on_tree(CMO *cmop, const CMO *dealp)
{
    for (CMO *d = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; d; d = d->cmo_next_tree_cmop)
        if (d == dealp) return true;
    return false;
}

/* The child deal backing the pool loses its link (and its handle's) to it.
** A child already released (the teardown releases children first) is
** not on the chain any more and is not touched. */
void cut_child_link(CMO *cmop, POOL_INFO *pip)
{
    if (cm_pip_has_real_child(pip) && on_tree(cmop, pip->pi_cmop))
        cm_unlink_pip_from_pi__cmop(cmop, pip, pip->pi_cmop);
}

/* Releases every pool of a list; each pool leaves the list before it goes,
** so a raise of the host's pool hook leaves a sound list behind. */
void free_list(CMO *cmop, POOL_INFO **headp, bool cut_children)
{
    while (POOL_INFO *pip = *headp) {
        *headp = pip->pi_nextp;
        if (cut_children) cut_child_link(cmop, pip);
        cm_free_pip(cmop, &pip);
    }
}

} // namespace

void cm_group_release_hook_set(CMO_GROUP_RELEASE_STEP step, CMO_GROUP_RELEASE_FCN fcn)
{
    if ((int)step >= 0 && step < CMO_GRPREL_N) group_release_hooks[step] = fcn;
}

CMO_GROUP_RELEASE_FCN cm_group_release_hook(CMO_GROUP_RELEASE_STEP step)
{
    return (int)step >= 0 && step < CMO_GRPREL_N ? group_release_hooks[step] : nullptr;
}

void cm_free_group(CMO *cmop, GROUP **gpp)
{
    if (!gpp || !*gpp) return;
    GROUP *gp = *gpp;
    /* Vectors, records and prepayment curves. */
    cm_free_group_info_fields(cmop, gp);
    cm_free_group_deal_forms(cmop, gp);
    cm_free_group_record_fields(cmop, gp);
    /* The per-period vectors and the group's calculator block. */
    cm_free_group_vects(cmop, gp);
    run_group_step(cmop, CMO_GRPREL_CONTRIBFRAC, gp);
    cm_free_group_tree_fields(cmop, gp);
    cm_free_group_loss_fields(cmop, gp);
    cm_free_group_bvinfo(cmop, gp);
    if (gp->group_absi_reported) norvasys_free(gp->group_absi_reported, 0, &cmop->cmo_sys, nullptr);
    gp->group_absi_reported = nullptr;
    if (gp->group_cash_vect) norvasys_free(gp->group_cash_vect, 0, &cmop->cmo_sys, nullptr);
    gp->group_cash_vect = nullptr;
    if (gp->group_cash) norvasys_free(gp->group_cash, 0, &cmop->cmo_sys, nullptr);
    gp->group_cash = nullptr;
    /* String lists, expressions and the subset strips with their sub-groups. */
    cm_free_group_decl_fields(cmop, gp);
    cm_free_group_cdotests(cmop, gp);
    /* The weighted-average pool (the deal forgets it when it is its own). */
    cm_free_group_wavg_pip(cmop, gp);
    run_group_step(cmop, CMO_GRPREL_AHBPS, gp);
    cm_free_group_dealstats(cmop, gp);
    cm_free_intratep(cmop, (INTRATE **)&gp->group_special_servfee);
    cmo_free_embed_longname(cmop, gp->group_name);
    norvasys_free(gp, sizeof(GROUP), &cmop->cmo_sys, nullptr);
    *gpp = nullptr;
}

/* The group table's release of a removed group (engine/records/groups/cmogroup_setup.h). */
[[maybe_unused]] static const bool group_free_hook_registered = (cm_set_group_free_hook(cm_free_group), true);

void cm_free_wavg_mpip(CMO *cmop)
{
    POOL_INFO *pip = cmop->cmo_wavg_pip;
    cmop->cmo_wavg_pip = nullptr;
    if (!pip || on_main_list(cmop, pip)) return;
    if (cmop->cmo_vgroupp && cmop->cmo_vgroupp[0] && cmop->cmo_vgroupp[0]->group_wavg_pip == pip) return;
    cm_free_pip(cmop, &pip);
}

void cm_free_mpip(CMO *cmop)
{
    /* The head of the main list is no pool of its own under a second name. */
    if (cmop->cmo_wavg_pip && cmop->cmo_wavg_pip == cmop->cmo_mpip) cmop->cmo_wavg_pip = nullptr;
    cm_free_opt_mpip(cmop);
    cm_free_v_picmop(cmop);
    cm_free_pip(cmop, &cmop->cmo_common_pip);
    free_list(cmop, &cmop->cmo_mpip, true);
    free_list(cmop, &cmop->cmo_pnote_main_pips, false);
}

namespace {

/* The deal's collateral lists at its teardown: the weighted-average pool,
** then the main list with the lists that lean on it. */
void free_main_pools(CMO *cmop)
{
    cm_free_wavg_mpip(cmop);
    cm_free_mpip(cmop);
}

/* The deal's groups at its teardown, each with what it owns, then the
** group table. */
void free_group_table(CMO *cmop)
{
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_vgroup_alloc; g++) cm_free_group(cmop, &cmop->cmo_vgroupp[g]);
    norvasys_free(cmop->cmo_vgroupp, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_vgroupp = nullptr;
    cmop->cmo_max_groupno = 0;
    cmop->cmo_vgroup_alloc = 0;
}

} // namespace

CM_RELEASE_HOOK(CMO_REL_MAIN_POOLS, free_main_pools);   /* released with the deal (cm_free) */
CM_RELEASE_HOOK(CMO_REL_GROUP_TABLE, free_group_table); /* released with the deal (cm_free) */

namespace {

/* The pools bought after *slot leave the list: a loan of the reinvestment
** list bought as it is goes back to its slot there, every other pool is
** released. */
void take_out_bought(CMO *cmop, POOL_INFO **slot)
{
    POOL_INFO *bought = *slot;
    *slot = nullptr;
    cm_free_v_picmop(cmop);
    while (POOL_INFO *pip = bought) {
        bought = pip->pi_nextp;
        pip->pi_nextp = nullptr;
        if (cmop->cmo_npools > 0) cmop->cmo_npools--;
        const int k = pip->pi_reinv_slot - 1;
        if (k >= 0 && k < cmop->cmo_n_reinv_pips && cmop->cmo_vreinv_pips && !cmop->cmo_vreinv_pips[k]) {
            pip->pi_reinv_slot = 0;
            cmop->cmo_vreinv_pips[k] = pip;
            continue;
        }
        cut_child_link(cmop, pip);
        cm_free_pip(cmop, &pip);
    }
    if (cmop->cmo_watch_pool_list) cmop->cmo_pool_list_changed = 1;
}

} // namespace

void cm_reset_added_reinv_collat(CMO *cmop)
{
    if (!cmop->cmo_end_init_collat_set) return;
    POOL_INFO *end = cmop->cmo_end_init_collat_pip;
    POOL_INFO **slot = end ? &end->pi_nextp : &cmop->cmo_mpip;
    cmop->cmo_end_init_collat_pip = nullptr;
    cmop->cmo_end_init_collat_set = 0;
    take_out_bought(cmop, slot);
}

void cm_reset_reinv_collat_after(CMO *cmop, int npools)
{
    if (!cmop->cmo_end_init_collat_set) return;
    /* The deal's own pools always stay. */
    int own = 0;
    if (POOL_INFO *end = cmop->cmo_end_init_collat_pip)
        for (const POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
            own++;
            if (pip == end) break;
        }
    if (npools <= own) return cm_reset_added_reinv_collat(cmop);
    POOL_INFO **slot = &cmop->cmo_mpip;
    for (int i = 0; i < npools && *slot; i++) slot = &(*slot)->pi_nextp;
    if (*slot) take_out_bought(cmop, slot);
}
