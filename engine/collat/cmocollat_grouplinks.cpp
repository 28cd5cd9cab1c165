/*
** Group-note links and group expiry periods: a group's note tranches are
** unlinked from their notes before the host replaces the collateral (or
** the tax run rebuilds it) and linked again afterwards; a group made of
** other groups takes the latest yield-maintenance expiry periods of the
** children it is built from.
*/
#include "engine/collat/cmocollat.h"

#include "engine/records/groups/cmogroup.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

void refresh_expiry(CMO *cmop, GROUP *gp, int depth)
{
    /* Groups keep no yield-maintenance record of their own: a group without
    ** children has nothing to take. The depth bounds a cycle of groups. */
    if (gp->group_nmembers <= 0 || !gp->group_members || depth > cmop->cmo_max_groupno) return;
    for (int i = 0; i < gp->group_nmembers; ++i) {
        const int no = gp->group_members[i];
        GROUP *child = no >= 0 && no <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[no] : nullptr;
        if (!child) {
            cm_group_errdieno(cmop, no);
            return;
        }
        if (child->group_collat_flags & GROUP_HOLDS_COLLAT) continue;
        if (child->group_collat_flags == 0) refresh_expiry(cmop, child, depth + 1);
        if (child->group_ym_nmonths > gp->group_ym_nmonths) gp->group_ym_nmonths = child->group_ym_nmonths;
        if (child->group_ym_cluster_expire > gp->group_ym_cluster_expire)
            gp->group_ym_cluster_expire = child->group_ym_cluster_expire;
    }
}

/* Links every associated note of the pools on a list to its tranche; false
** when a tranche number was refused. */
bool link_notes(CMO *cmop, POOL_INFO *list)
{
    for (POOL_INFO *pip = list; pip; pip = pip->pi_nextp) {
        if (!pip->pi_loanattrp) continue;
        for (CMO_PNOTE *n = pip->pi_loanattrp->loanattr_pnotes; n; n = n->pnote_nextp) {
            /* A note pool's back-reference repeats its note's tranche. */
            if (n->pnote_is_backref || n->pnote_trno <= 0) continue;
            TRANCHE *trp = n->pnote_trno <= cmop->cmo_ntranches ? cmo_trancheno_p(cmop, n->pnote_trno) : nullptr;
            if (!trp) {
                cm_tranche_errdieno(cmop, n->pnote_trno);
                return false;
            }
            trp->t_pnotep = n;
        }
    }
    return true;
}

} // namespace

void cm_refresh_group_ym_expire_per(CMO *cmop, GROUP *gp)
{
    if (gp) refresh_expiry(cmop, gp, 0);
}

void cm_remove_group_pnote_assoc(CMO *cmop, GROUP *gp)
{
    if (!gp || !gp->group_pnote_trs) return;
    for (int i = 1; i <= gp->group_pnote_trs[0]; ++i)
        if (TRANCHE *trp = cmo_trancheno_p(cmop, gp->group_pnote_trs[i])) trp->t_pnotep = nullptr;
    gp->group_fully_associated = 0;
}

void cm_reconnect_group_pnote_assoc(CMO *cmop)
{
    if (!link_notes(cmop, cmop->cmo_mpip) || !link_notes(cmop, cmop->cmo_pnote_main_pips)) return;
    if (!cmop->cmo_vgroupp) return;
    for (int g = 0; g <= cmop->cmo_max_groupno; ++g) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp || !gp->group_pnote_trs || gp->group_fully_associated > 0) continue;
        const int n = gp->group_pnote_trs[0];
        int linked = 0;
        while (linked < n) {
            const TRANCHE *trp = cmo_trancheno_p(cmop, gp->group_pnote_trs[linked + 1]);
            if (!trp || !trp->t_pnotep) break;
            ++linked;
        }
        /* Only a group whose note tranches are all linked counts them. */
        if (linked > 0 && linked == n) {
            gp->group_fully_associated = linked;
            cmop->cmo_has_linked_pnote_groups = 1;
        } else {
            gp->group_fully_associated = 0;
        }
    }
}
