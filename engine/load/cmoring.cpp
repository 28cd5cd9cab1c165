/*
** Rings of deals that back each other (A holds a tranche of B, B one of A).
** Child-deal parsing makes a recursive re-entry where a child would repeat
** one of its ancestors; once the whole tree is read the loading driver
** lets every deal replace its re-entry children by ordinary instances, sets
** the re-entries aside, and breaks the rings that are left one at a time:
** the deepest member of a ring is parsed again as a re-entry of itself,
** whose collateral does not recurse.
**
** Ownership: the set-aside re-entries are the top deal's
** (cmo_recursive_bullet_list, linked through cmo_next_tree_cmop) until they
** are reused or released; a ring vector is the caller's (a STRV of deal
** pointers, released with norvasys_strv_free).
*/
#include <cstring>

#include "engine/load/cmodealref.h"
#include "engine/load/cmodealref_int.h"
#include "engine/load/cmoload.h"
#include "engine/load/cmounlink.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoteardown.h"
#include "engine/runtime/cmotraverse.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

namespace {

/* The tag of the ring walk among the recursion-slot walks. */
const int kRingWalk = 0;

CMO *ring_member(const STRV *ringp, int i) { return (CMO *)(void *)ringp->strv_v[i]; }

/* The collecting rule: 2 when the ring closes at this deal, else the deal
** joins the ring (1). */
int collect(CMO *cmop, STRV **ringp)
{
    if (!*ringp) *ringp = norvasys_strv_init(8, &cmop->cmo_sys);
    if ((*ringp)->strv_n > 0 && ring_member(*ringp, 0) == cmop) return 2;
    norvasys_strv_add(*ringp, cmop, &cmop->cmo_sys);
    return 1;
}

/* One visit of the walk in slot k, pass g: entered marks the path, finished
** the deals done in this pass. */
int visit(CMO *cmop, STRV **ringp, int k, int g)
{
    if (cmop->cmo_traverse_finished[k] == g) return 0;
    if (cmop->cmo_traverse_entered[k] == g) return collect(cmop, ringp);
    cmop->cmo_traverse_entered[k] = g;
    int r = 0;
    for (DEALREF *ref = cmop->cmo_dealrefp; ref && r == 0; ref = ref->dr_next)
        if (!ref->dr_inactive && ref->dr_child) r = visit(ref->dr_child, ringp, k, g);
    if (r == 1) r = collect(cmop, ringp);
    cmop->cmo_traverse_finished[k] = g;
    cmop->cmo_traverse_entered[k] = 0;
    return r;
}

/* The member to parse again: the deepest, then the smaller part of the top
** deal, then the first in ring order. */
CMO *pick_member(CMO *topp, const STRV *ringp)
{
    CMO *best = nullptr;
    double best_share = 0.0;
    for (int i = 0; i < ringp->strv_n; ++i) {
        CMO *d = ring_member(ringp, i);
        if (!d->cmo_parent_cmop) continue; /* the top deal is never read again */
        const double share = cm_contrib_to_matriarch(d);
        if (!best || d->cmo_sublevel > best->cmo_sublevel ||
            (d->cmo_sublevel == best->cmo_sublevel && share < best_share)) {
            best = d;
            best_share = share;
        }
    }
    if (!best) dealref::fatal(topp, dealref::fmt("INTERNAL_ERROR: recursive ring of %s alone", topp->cmo_dealname));
    return best;
}

/* The active entries of the deal whose child is a recursive re-entry. */
int reentry_children(const CMO *cmop)
{
    int n = 0;
    for (const DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next)
        if (!r->dr_inactive && r->dr_child && r->dr_child->cmo_recursion_origin) ++n;
    return n;
}

void append_to_chain(CMO *topp, CMO *cmop)
{
    CMO *last = topp;
    while (last->cmo_next_tree_cmop) last = last->cmo_next_tree_cmop;
    last->cmo_next_tree_cmop = cmop;
    cmop->cmo_next_tree_cmop = nullptr;
}

/* A set-aside re-entry that covers the record, taken off the list. */
CMO *take_set_aside(CMO *topp, const char *name, const REPARSE_PARAMS *rp)
{
    for (CMO **linkp = &topp->cmo_recursive_bullet_list; *linkp; linkp = &(*linkp)->cmo_next_tree_cmop) {
        CMO *d = *linkp;
        if (!d->cmo_dealname || strcmp(d->cmo_dealname, name) != 0 || !cm_new__cmop_ok_for_reparse_paramsp(d, rp))
            continue;
        *linkp = d->cmo_next_tree_cmop;
        d->cmo_next_tree_cmop = nullptr;
        return d;
    }
    return nullptr;
}

/* Breaks one ring: the picked member is parsed again as a re-entry of
** itself (or a set-aside re-entry that covers it serves) and takes its
** place under its parents. */
void break_ring(CMO *topp, const STRV *ringp)
{
    CMO *pickedp = pick_member(topp, ringp);
    /* A re-entry in a ring would be parsed again without end. */
    if (pickedp->cmo_recursion_origin)
        dealref::fatal(topp, dealref::fmt("INTERNAL_ERROR: recursive ring through %s left unbroken",
                                          pickedp->cmo_dealname));
    int32_t n = 1;
    REPARSE_PARAMS **v = (REPARSE_PARAMS **)norvasys_sizemalloc_exact(sizeof(REPARSE_PARAMS *), &topp->cmo_sys, nullptr);
    v[0] = nullptr;
    CMO *newp = nullptr;
    cm_run_trapped(
        topp,
        [&] {
            v[0] = (REPARSE_PARAMS *)norvasys_sizemalloc_exact(sizeof(REPARSE_PARAMS), &topp->cmo_sys, nullptr);
            cm_fill_reparse_paramsp_from_old__cmop(pickedp, v[0]);
            newp = take_set_aside(topp, pickedp->cmo_dealname, v[0]);
            if (!newp) {
                newp = cm_alloc_pars_ch__cmop(pickedp->cmo_parent_cmop, pickedp->cmo_dealname, nullptr, nullptr, pickedp,
                                              &n, &v);
                if (cm_do_pars_ch__cmop(newp)) pass_pars_errdie(topp, newp, 1, 1);
            }
        },
        [&] { cm_free_v_reparse_params(topp, &n, &v); });
    cm_free_v_reparse_params(topp, &n, &v);
    newp->cmo_partition_key = pickedp->cmo_partition_key;
    append_to_chain(topp, newp);
    cm_remove_transfer_parents_links(pickedp, newp, 1);
    cm_free_pi_cmop(topp, pickedp, 1);
}

} // namespace

int cm_find_recursive_ring(CMO *cmop, STRV **ringp)
{
    int k = 0, g = 0;
    if (cm_traverse_in_walk(cmop, &kRingWalk, &k, &g)) return visit(cmop, ringp, k, g);
    int r = 0;
    cm_traverse_open(cmop, &kRingWalk, [&] { r = cm_find_recursive_ring(cmop, ringp); });
    return r;
}

int cm_replace_recursive_child_cmop(CMO *cmop)
{
    ++cmop->cmo_release_guard;
    CMO *heldp = nullptr;
    int32_t n = 0;
    REPARSE_PARAMS **v = nullptr;
    CmoTrap trap(cmop);
    try {
        for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
            CMO *oldp = r->dr_child;
            if (r->dr_inactive || !oldp || !oldp->cmo_recursion_origin) continue;
            ++oldp->cmo_release_guard;
            heldp = oldp;
            CMO *newp = cm_get_previously_parsed_child(cmop, r, 0, 1, &n, &v);
            if (!newp) {
                const char *single = r->dr_trlist_state == DEALREF_TRLIST_ONE ? r->dr_trnames[0] : nullptr;
                newp = cm_pars_ch__cmop(cmop, r->dr_dealname, single, 1, r, &n, &v);
                cm_replace_all_reparse_params_cmop(newp, 1);
            }
            if (newp != r->dr_child) {
                cm_remove_transfer_one_parent_links(cmop, oldp, newp);
                cm_remove_find_parent(oldp, cmop);
            }
            --oldp->cmo_release_guard;
            heldp = nullptr;
            cm_free_v_reparse_params(cmop, &n, &v);
        }
        trap.end();
    } catch (const norva::CmoJump &) {
        trap.restore();
        /* Reported as this deal's parse error: an error that was not one
        ** keeps its message there. */
        if (!cmop->cmo_pars_errmsg1) cmop->cmo_pars_errmsg1 = try_cpymalloc(cmop, cm_cmoerrp(cmop)->cmoerr_msgbuf);
        if (heldp) --heldp->cmo_release_guard;
        --cmop->cmo_release_guard;
        cm_free_v_reparse_params(cmop, &n, &v);
        return 1;
    }
    --cmop->cmo_release_guard;
    return 0;
}

void cm_resolve_recursive_rings(CMO *topp)
{
    if (topp->cmo_ring_status == 0) return;
    if ((topp->cmo_alteroptp && topp->cmo_alteroptp->alto_keep_duplicated_reremics) ||
        topp->cmo_has_child_backed_collat == 2) {
        topp->cmo_ring_status = 4;
        return;
    }
    /* 1: re-entries give way to ordinary instances; new deals join the
    ** chain behind and are visited too. */
    /* Each re-entry of the tree as read is replaced once; a replacement
    ** whose own children make re-entries again would repeat the ring
    ** without end, so more replacements than that are refused. */
    int bound = 0;
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop) bound += reentry_children(d);
    int replaced = 0;
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop) {
        replaced += reentry_children(d);
        if (replaced > bound)
            dealref::fatal(topp, dealref::fmt("INTERNAL_ERROR: recursive re-entries under %s replaced without end",
                                              d->cmo_dealname));
        if (cm_replace_recursive_child_cmop(d)) pass_pars_errdie(topp, d, 0, 1);
    }
    /* 2: the re-entries left are set aside. */
    for (CMO *prevp = topp; CMO *d = prevp->cmo_next_tree_cmop;) {
        if (!d->cmo_recursion_origin) {
            prevp = d;
            continue;
        }
        cm_remove_transfer_parents_links(d, nullptr, 1);
        if (prevp->cmo_next_tree_cmop == d) prevp->cmo_next_tree_cmop = d->cmo_next_tree_cmop;
        d->cmo_next_tree_cmop = topp->cmo_recursive_bullet_list;
        topp->cmo_recursive_bullet_list = d;
    }
    /* 3: the rings left are broken one at a time. */
    if (!topp->cmo_parse_recursive_dealtree) {
        cm_calc_dealtree_sublevels(topp);
        int resolved = 0;
        STRV *ringp = nullptr;
        cm_run_trapped(
            topp,
            [&] {
                while (cm_find_recursive_ring(topp, &ringp) == 2) {
                    break_ring(topp, ringp);
                    ++resolved;
                    ringp->strv_n = 0;
                    cm_calc_dealtree_sublevels(topp);
                }
            },
            [&] {
                if (ringp) norvasys_strv_free(&ringp, &topp->cmo_sys);
            });
        if (ringp) norvasys_strv_free(&ringp, &topp->cmo_sys);
        if (resolved) topp->cmo_ring_status = 4;
        else topp->cmo_ring_status = topp->cmo_ring_status == 2 ? 0 : 4;
    }
    /* 4 */
    cm_free_cmo_recursive_bullet_list(topp);
    cm_calc_dealtree_sublevels(topp);
    cm_free_unused_ch__cmops(topp);
    if (topp->cmo_ring_status & 2) topp->cmo_ring_status = 1;
}
