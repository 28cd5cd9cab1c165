/*
** The collateral of a deal tree put back before a step parse or a new run:
** the pools a run bought are taken back out (engine/runtime/cmofree_groups.h).
** No host operation overrides a pool's original balance yet, so there is no
** such override to give back. The tree walk visits the top deal and every
** loaded child below it; deals whose own pool cash flows run on other
** threads are reached through the same tree of references.
*/
#include "engine/collatrun/cmocdu_collat_reset.h"

#include "engine/load/cmodealref.h"
#include "engine/runtime/cmofree_groups.h"

namespace {

void reset_tree(CMO *cmop)
{
    cm_reset_deal_collat_to_step_parse(cmop);
    for (const DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next)
        if (r->dr_child && !r->dr_dropped) reset_tree(r->dr_child);
}

} // namespace

void cm_reset_altered_pi_origbals(CMO *) {}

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
