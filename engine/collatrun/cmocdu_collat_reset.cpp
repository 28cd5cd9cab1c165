/*
** The collateral of a deal tree put back before a step parse. Nothing in
** this build adds collateral by reinvestment during a run (the collateral
** drivers that buy it are not built) or overrides a pool's original balance
** (no host operation sets such an override yet), so a deal has nothing to
** give back; the tree walk visits the top deal and every loaded child below
** it. Deals whose own pool cash flows run on other threads are reached
** through the same tree of references.
*/
#include "engine/collatrun/cmocdu_collat_reset.h"

#include "engine/load/cmodealref.h"

namespace {

void reset_tree(CMO *cmop)
{
    cm_reset_deal_collat_to_step_parse(cmop);
    for (const DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next)
        if (r->dr_child && !r->dr_dropped) reset_tree(r->dr_child);
}

} // namespace

void cm_reset_altered_pi_origbals(CMO *) {}

void cm_reset_deal_collat_to_step_parse(CMO *cmop) { cm_reset_altered_pi_origbals(cmop); }

void cm_reset_collat_to_step_parse(CMO *cmop)
{
    if (cmop->cmo_parent_cmop) return cm_reset_deal_collat_to_step_parse(cmop);
    reset_tree(cmop);
}
