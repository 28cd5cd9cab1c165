/*
** The collateral of a deal tree put back before a step parse or a new run:
** the pools a run bought are taken back out (engine/groups/cmofree_groups.h),
** and the original balances a run's trades scaled (the scaled original
** balance of a re-securitised or pseudo pool, set when a purchase, sale or
** RECOLLAT rescaled it) are given back, so that the next run scales from
** the pool's own original balance again. The tree walk visits the top deal and every
** loaded child below it; deals whose own pool cash flows run on other
** threads are reached through the same tree of references.
*/
#include "engine/collatrun/cmocdu_collat_reset.h"

#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/load/cmodealref.h"
#include "engine/groups/cmofree_groups.h"

namespace {

void reset_tree(CMO *cmop)
{
    cm_reset_deal_collat_to_step_parse(cmop);
    for (const DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next)
        if (r->dr_child && !r->dr_dropped) reset_tree(r->dr_child);
}

} // namespace

void cm_reset_altered_pi_origbals(CMO *cmop)
{
    if (!cmop->cmo_child_asset_rescaled) return;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        CMO_PI_INTERNAL *ip = pip->pi_internalp;
        /* A pool still on a shared placeholder record was never scaled. */
        if (!ip || ip == &CMO_PI_INTERNAL_NOT_SETUP_RECORD || ip->piinternal_mark == 65535) continue;
        ip->piinternal_scaled_origbal = PI_SCALED_ORIGBAL_UNSET;
    }
    cmop->cmo_child_asset_rescaled = 0;
}

void cm_reset_deal_collat_to_step_parse(CMO *cmop)
{
    cm_reset_added_reinv_collat(cmop);
    cm_reset_altered_pi_origbals(cmop);
}

void cm_reset_collat_to_step_parse(CMO *cmop)
{
    if (cmop->cmo_parent_cmop) return cm_reset_deal_collat_to_step_parse(cmop);
    reset_tree(cmop);
}
