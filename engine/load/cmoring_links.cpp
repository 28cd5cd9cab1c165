/*
** The parent-pool link of a child deal: the pool of its direct parent that
** it backs, kept on the deal and on its handle. The deal tree's sublevels
** and the unlinking of a parent re-point it when the direct parent changes.
*/
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodealref.h"
#include "engine/runtime/cmoteardown.h"
#include "engine/runtime/qelm_types.h"

void cm_relink_cmo_up_pip(CMO *childp, CMO *parentp, DEALREF *refp)
{
    if (!childp || !parentp) return;
    for (DEALREF *r = refp ? refp : parentp->cmo_dealrefp; r; r = refp ? nullptr : r->dr_next) {
        if (r->dr_inactive || r->dr_child != childp) continue;
        for (int i = 0; i < DEALREF_N_PARENT_PIPS && r->dr_parent_pips[i]; ++i) {
            POOL_INFO *pip = r->dr_parent_pips[i];
            if (pip->pi_cmop != childp) continue;
            childp->cmo_up_pip = pip;
            if (childp->cmo_assoc_qelmp) childp->cmo_assoc_qelmp->qelm_parent_pip = pip;
            return;
        }
    }
}
