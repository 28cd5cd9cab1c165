/*
** Cutting a child deal loose from one parent or all its parents, and
** handing a child's parent links to a replacement.
**
** The links this module keeps: the parent's child list (holes allowed) and
** its pools backed by the child; the child's parent list (holes allowed),
** its direct parent, its parent-pool link and its place on the tree chain.
*/
#include "engine/load/cmounlink.h"

#include <pthread.h>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodealref_svc.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoteardown.h"
#include "engine/runtime/cmothread.h"

namespace {

NORVASYS *sys_of(CMO *cmop) { return cmop ? &cmop->cmo_sys : nullptr; }

CMO *top_of(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

int active_of(CMO *cmop) { return cmop->cmo_thread_ctrlp ? cmop->cmo_thread_ctrlp->cmoth_ctrl_active : 0; }

/* Step 2 of moving a parent's links: the parent's active entries that name
** the old child take the new one (only an entry of the new child's
** partition), or drop it. */
void transfer_entries(CMO *parentp, CMO *oldp, CMO *newp)
{
    for (DEALREF *r = parentp->cmo_dealrefp; r; r = r->dr_next) {
        if (r->dr_inactive) continue;
        cm_remove_dealref_pending_cmop(parentp, r, oldp);
        if (newp && r->dr_partition_key != newp->cmo_partition_key) continue;
        if (r->dr_child != oldp) continue;
        r->dr_child = newp;
        if (!newp) {
            for (int i = 0; i < DEALREF_N_PARENT_PIPS; ++i) {
                if (r->dr_parent_pips[i] && r->dr_parent_pips[i]->pi_cmop == oldp) r->dr_parent_pips[i]->pi_cmop = nullptr;
                r->dr_parent_pips[i] = nullptr;
                r->dr_backing_trps[i] = nullptr;
            }
            r->dr_dropped = 1;
            continue;
        }
        for (int i = 0; i < DEALREF_N_TRANCHES && r->dr_trnames[i]; ++i)
            cmo_set_child_trp_backing_parent_deal(newp, r->dr_trnames[i], 1);
        /* Once the tree's pools are linked, a parent pool moves through the
        ** link functions, which take its terms from the new child's
        ** tranche; before that only its pointer follows (step 4). */
        if (top_of(parentp)->cmo_pools_linked)
            for (int i = 0; i < DEALREF_N_PARENT_PIPS && r->dr_parent_pips[i]; ++i) {
                POOL_INFO *pip = r->dr_parent_pips[i];
                if (pip->pi_cmop != oldp) continue;
                cm_unlink_pip_from_pi__cmop(parentp, pip, oldp);
                cm_link_pip_with_pi__cmop(parentp, pip, newp);
            }
        if (r->dr_kinds & DEALREF_KIND_IMPORT) cm_setup_import_symvars(parentp, r);
        if (cm_propagate_child_max_collat_terms(parentp, newp, 0)) top_of(parentp)->cmo_child_terms_pending = 1;
    }
}

/* The first pool of the parent's main list that the child backs. */
POOL_INFO *backed_pool(CMO *parentp, CMO *childp)
{
    for (POOL_INFO *pip = parentp->cmo_mpip; pip; pip = pip->pi_nextp)
        if (pip->pi_cmop == childp) return pip;
    return nullptr;
}

} // namespace

void cm_add_mommy_cmop(CMO *childp, CMO *parentp)
{
    if (!childp || !parentp || childp == parentp) return;
    int hole = -1;
    for (int i = 0; i < childp->cmo_n_mommy_cmops; ++i) {
        if (childp->cmo_v_mommy_cmops[i] == parentp) return;
        if (!childp->cmo_v_mommy_cmops[i] && hole < 0) hole = i;
    }
    if (hole < 0) {
        const int n = childp->cmo_n_mommy_cmops;
        auto *v = (CMO **)norvasys_sizemalloc_exact((n + 1) * (int64_t)sizeof(CMO *), sys_of(childp), nullptr);
        for (int i = 0; i < n; ++i) v[i] = childp->cmo_v_mommy_cmops[i];
        if (childp->cmo_v_mommy_cmops)
            norvasys_free(childp->cmo_v_mommy_cmops, n * (int64_t)sizeof(CMO *), sys_of(childp), nullptr);
        childp->cmo_v_mommy_cmops = v;
        childp->cmo_n_mommy_cmops = n + 1;
        hole = n;
    }
    childp->cmo_v_mommy_cmops[hole] = parentp;
    if (!childp->cmo_parent_cmop) childp->cmo_parent_cmop = parentp;
    if (!childp->cmo_mommy_cmop) childp->cmo_mommy_cmop = parentp;
}

void cm_add_child_cmop(CMO *parentp, CMO *childp)
{
    if (!parentp || !childp || parentp == childp) return;
    HeldThlock held(parentp, &parentp->cmo_child_thlock, active_of(parentp) == 1);
    CMO_CHILDREF *hole = nullptr;
    CMO_CHILDREF **tailp = &parentp->cmo_childrefs;
    for (; *tailp; tailp = &(*tailp)->cref_next) {
        if ((*tailp)->cref_cmop == childp) return held.release();
        if (!(*tailp)->cref_cmop && !hole) hole = *tailp;
    }
    if (!hole) {
        hole = (CMO_CHILDREF *)norvasys_sizemalloc_exact(sizeof(CMO_CHILDREF), sys_of(parentp), nullptr);
        *tailp = hole;
    }
    hole->cref_cmop = childp;
    held.release();
}

void cm_remove_transfer_one_parent_links(CMO *parentp, CMO *oldp, CMO *newp)
{
    if (!parentp || !oldp) return;
    HeldThlock held(parentp, &parentp->cmo_child_thlock, active_of(parentp) == 1);
    transfer_entries(parentp, oldp, newp);
    /* The parent's child list. */
    for (CMO_CHILDREF *cr = parentp->cmo_childrefs; cr; cr = cr->cref_next)
        if (cr->cref_cmop == oldp) cr->cref_cmop = nullptr;
    if (newp) {
        cm_add_mommy_cmop(newp, parentp);
        cm_add_child_cmop(parentp, newp);
        /* The parent's pools backed by the old child move to the new one. */
        for (POOL_INFO *pip = parentp->cmo_mpip; pip; pip = pip->pi_nextp) {
            if (pip->pi_cmop != oldp) continue;
            pip->pi_cmop = newp;
            if (oldp->cmo_up_pip == pip) {
                oldp->cmo_up_pip = nullptr;
                if (!newp->cmo_up_pip) newp->cmo_up_pip = pip;
            }
        }
    } else {
        for (POOL_INFO *pip = parentp->cmo_mpip; pip; pip = pip->pi_nextp) {
            if (pip->pi_cmop != oldp) continue;
            pip->pi_cmop = nullptr;
            if (oldp->cmo_up_pip == pip) oldp->cmo_up_pip = nullptr;
        }
    }
    held.release();
}

void cm_remove_transfer_parents_links(CMO *cmop, CMO *newp, int chain)
{
    if (!cmop) return;
    for (int i = 0; i < cmop->cmo_n_mommy_cmops; ++i) {
        CMO *parentp = cmop->cmo_v_mommy_cmops[i];
        cmop->cmo_v_mommy_cmops[i] = nullptr;
        if (parentp) cm_remove_transfer_one_parent_links(parentp, cmop, newp);
    }
    if (cmop->cmo_v_mommy_cmops)
        norvasys_free(cmop->cmo_v_mommy_cmops, cmop->cmo_n_mommy_cmops * (int64_t)sizeof(CMO *), sys_of(cmop), nullptr);
    cmop->cmo_v_mommy_cmops = nullptr;
    cmop->cmo_n_mommy_cmops = 0;
    CMO *top = top_of(cmop);
    if (cmop->cmo_parent_cmop) cmop->cmo_parent_cmop = top;
    if (!chain || top == cmop) return;
    CMOTH_CTRL *ctrlp = cmop->cmo_thread_ctrlp;
    HeldThlock held(cmop, ctrlp ? &ctrlp->cmoth_chpars_thlock : nullptr, ctrlp && ctrlp->cmoth_ctrl_active == 1);
    for (CMO *prevp = top; prevp->cmo_next_tree_cmop; prevp = prevp->cmo_next_tree_cmop) {
        if (prevp->cmo_next_tree_cmop != cmop) continue;
        prevp->cmo_next_tree_cmop = cmop->cmo_next_tree_cmop;
        cmop->cmo_next_tree_cmop = nullptr;
        break;
    }
    held.release();
}

CMO *cm_remove_find_parent(CMO *childp, CMO *parentp)
{
    CMO *otherp = nullptr;
    bool found = false;
    for (int i = 0; i < childp->cmo_n_mommy_cmops && !(found && otherp); ++i) {
        CMO *p = childp->cmo_v_mommy_cmops[i];
        if (!p) continue;
        if (p == parentp && !found) {
            found = true;
            cm_remove_transfer_one_parent_links(parentp, childp, nullptr);
            childp->cmo_v_mommy_cmops[i] = nullptr;
        } else if (p != parentp && !otherp) {
            otherp = p;
        }
    }
    if (!found) {
        /* A parent that never recorded itself still loses its links. */
        cm_remove_transfer_one_parent_links(parentp, childp, nullptr);
    }
    if (childp->cmo_parent_cmop == parentp) {
        if (otherp) {
            childp->cmo_parent_cmop = otherp;
            if (!childp->cmo_up_pip) cm_relink_cmo_up_pip(childp, otherp, nullptr);
            if (!childp->cmo_up_pip) childp->cmo_up_pip = backed_pool(otherp, childp);
        } else {
            childp->cmo_parent_cmop = top_of(childp);
        }
    }
    return otherp;
}

int cm_unlink_one_child(CMO *parentp, CMO *childp, int mode)
{
    if (!parentp || !childp) return 0;
    const int active = active_of(childp);
    if (!active) {
        if (cm_remove_find_parent(childp, parentp)) return 0;
        return mode ? 1 : 0;
    }
    HeldThlock first(childp, &childp->cmo_thlock, true);
    int answer = 0;
    if (!cm_remove_find_parent(childp, parentp) && childp->cmo_n_users == 0 && mode) {
        CMOTH_CTRL *ctrlp = childp->cmo_thread_ctrlp;
        HeldThlock chpars(childp, &ctrlp->cmoth_chpars_thlock, active == 1);
        /* Checked again: another thread may have started to use the child. */
        const bool unused = active != 1 || childp->cmo_n_users == 0;
        /* The list lock goes before the parents' child lists are taken:
        ** those rank above it (a parent asks for a child holding its list). */
        chpars.release();
        if (unused) {
            cm_remove_transfer_parents_links(childp, nullptr, 1);
            answer = 1;
        }
    }
    first.release();
    return answer;
}

void cm_remove_cmop_from_dealref(CMO *ownerp, DEALREF *refp, CMO *childp, int mode)
{
    if (!ownerp || !refp || !childp) return;
    if (refp->dr_child == childp) refp->dr_child = nullptr;
    cm_remove_dealref_pending_cmop(ownerp, refp, childp);
    for (DEALREF *r = ownerp->cmo_dealrefp; r; r = r->dr_next)
        if (r != refp && !r->dr_inactive && r->dr_child == childp) return;
    if (cm_unlink_one_child(ownerp, childp, mode) == 1) cm_free_pi_cmop(ownerp, childp, 1);
}

void cm_remove_pip_from_dealref_parent_pips(CMO *cmop, DEALREF *refp, int slot)
{
    (void)cmop;
    if (slot < 0 || slot >= DEALREF_N_PARENT_PIPS || !refp->dr_parent_pips[slot]) return;
    for (int i = slot; i < DEALREF_N_PARENT_PIPS; ++i) {
        POOL_INFO *nextp = i + 1 < DEALREF_N_PARENT_PIPS ? refp->dr_parent_pips[i + 1] : nullptr;
        struct TRANCHE *next_trp = i + 1 < DEALREF_N_PARENT_PIPS ? refp->dr_backing_trps[i + 1] : nullptr;
        refp->dr_parent_pips[i] = nextp;
        refp->dr_backing_trps[i] = next_trp;
        if (!nextp) break;
    }
}

/* The teardown's two calls (engine/runtime/cmoteardown.h). */
[[maybe_unused]] static const bool cmounlink_tree_link_hooks_registered =
    (cm_set_tree_link_hooks(cm_unlink_one_child, cm_remove_transfer_parents_links), true);
