/*
** Deal-tree partitions: the top deal's pools split into partitions that
** the host processes independently. Every partition sees its own instances
** of the child deals below its pools; a new partitioning first merges the
** tree back and re-matches children to the instances parsed earlier.
**
** Keys: the current partition of a deal or entry is its partition key, the
** address of the host's descriptor or of one of the two markers; the
** saved partition is the key the last call left, with the markers saved as
** none. Deals no partition uses carry the unused marker until they are
** freed (only when the caller asks) or adopted.
*/
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodealref_int.h"
#include "engine/load/cmoload.h"
#include "engine/load/cmounlink.h"
#include "engine/runtime/cmoteardown.h"

const QELM_DEALTREE_PARTITION global_cmo_generic_dealtree_partition = {nullptr, 0, nullptr};
const QELM_DEALTREE_PARTITION global_cmo_unused_dealtree_partition = {nullptr, 0, nullptr};

namespace {

using dealref::top_of;

int64_t generic_key() { return cm_dealtree_partition_key(&global_cmo_generic_dealtree_partition); }
int64_t unused_key() { return cm_dealtree_partition_key(&global_cmo_unused_dealtree_partition); }

bool skipped(const DEALREF *r) { return r->dr_inactive || r->dr_dropped; }

/* The first descriptor of the list that holds the pool, else the generic
** partition. */
int64_t partition_of_pool(const QELM_DEALTREE_PARTITION *listp, const POOL_INFO *pip)
{
    for (const QELM_DEALTREE_PARTITION *p = listp; p; p = p->dtpart_next)
        for (int i = 0; i < p->dtpart_npools; ++i)
            if (p->dtpart_pools && p->dtpart_pools[i] == pip) return cm_dealtree_partition_key(p);
    return generic_key();
}

/* The entry takes the instance in place of its old child: the old child
** leaves the entry, the entry is post-processed, and the old child's other
** links of the instance's partition follow. True when the parent's
** collateral terms grew. */
bool take_instance(CMO *cmop, DEALREF *r, CMO *oldp, CMO *newp)
{
    r->dr_child = newp;
    cm_remove_cmop_from_dealref(cmop, r, oldp, 0);
    bool changed = false;
    if (cm_post_process_dealref_cmop(cmop, r, newp)) {
        top_of(cmop)->cmo_child_terms_pending = 1;
        changed = true;
    }
    cm_remove_transfer_one_parent_links(cmop, oldp, newp);
    return changed;
}

void refresh_terms(CMO *cmop)
{
    cm_setup_collat_terms(cmop, 0);
    cm_alloc_collat_vects(cmop);
}

/* Step 3b: the top deal's entries by the partitions of their pools; a pool
** of another partition than its entry's moves to an entry of its own. */
void assign_top_entries(CMO *topp, const QELM_DEALTREE_PARTITION *listp)
{
    for (DEALREF *r = topp->cmo_dealrefp; r; r = r->dr_next) {
        if (skipped(r)) continue;
        for (int i = 0; i < DEALREF_N_PARENT_PIPS && r->dr_parent_pips[i];) {
            POOL_INFO *pip = r->dr_parent_pips[i];
            const int64_t part = partition_of_pool(listp, pip);
            if (!r->dr_partition_key) r->dr_partition_key = part;
            if (r->dr_partition_key == part) {
                ++i;
                continue;
            }
            topp->cmo_dealref_prepend = 0;
            DEALREF *nr = cm_addto_dealref(topp, r->dr_dealname, pip->pi_child_trname, pip, DEALREF_KIND_COLLAT, part);
            nr->dr_child = r->dr_child;
            cm_remove_pip_from_dealref_parent_pips(topp, r, i);
        }
        if (!r->dr_partition_key) r->dr_partition_key = generic_key();
    }
}

void free_unused_deals(CMO *topp)
{
    for (;;) {
        CMO *d = topp->cmo_next_tree_cmop;
        while (d && d->cmo_partition_key != unused_key()) d = d->cmo_next_tree_cmop;
        if (!d) return;
        CMO *prevp = topp;
        while (prevp->cmo_next_tree_cmop != d) prevp = prevp->cmo_next_tree_cmop;
        cm_free_pi_cmop(topp, d, 1);
        /* A deal the release left on the chain (a guarded one) leaves it. */
        if (prevp->cmo_next_tree_cmop == d) prevp->cmo_next_tree_cmop = d->cmo_next_tree_cmop;
    }
}

} // namespace

void cm_clear_dealtree_partition(CMO *cmop)
{
    bool changed = false;
    for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
        if (skipped(r) || !r->dr_child) continue;
        r->dr_partition_key = generic_key();
        CMO *childp = r->dr_child;
        if (!childp->cmo_partition_key) {
            int32_t n = 0;
            REPARSE_PARAMS **v = nullptr;
            CMO *foundp = cm_get_previously_parsed_child(cmop, r, 0, 0, &n, &v);
            cm_free_v_reparse_params(cmop, &n, &v);
            if (foundp && foundp != childp) {
                if (take_instance(cmop, r, childp, foundp)) changed = true;
            } else if (!foundp) {
                childp->cmo_partition_key = r->dr_partition_key;
            }
        }
        cm_clear_dealtree_partition(r->dr_child);
    }
    if (changed) refresh_terms(cmop);
}

int cm_process_dealtree_partition(CMO *cmop, int *outp)
{
    bool changed = false;
    for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
        if (skipped(r) || !r->dr_child) continue;
        if (!r->dr_partition_key) r->dr_partition_key = cmop->cmo_partition_key;
        CMO *childp = r->dr_child;
        if (childp->cmo_partition_key == r->dr_partition_key) continue;
        if (childp->cmo_partition_key) {
            r->dr_child = nullptr;
            CMO *newp = cm_get_dealref_cmop(cmop, r, 1);
            if (newp != childp && take_instance(cmop, r, childp, newp)) changed = true;
        } else {
            childp->cmo_partition_key = r->dr_partition_key;
        }
        cm_process_dealtree_partition(r->dr_child, outp);
    }
    if (changed) refresh_terms(cmop);
    return 0;
}

int cm_create_dealtree_partitions(CMO *topp, QELM_DEALTREE_PARTITION *listp, int *outp, int free_unused)
{
    *outp = 0;
    /* 2: an earlier partitioning is merged back first. */
    if (topp->cmo_partition_key) {
        for (CMO *d = topp; d; d = d->cmo_next_tree_cmop) {
            d->cmo_partition_key = 0;
            for (DEALREF *r = d->cmo_dealrefp; r; r = r->dr_next)
                if (!skipped(r)) r->dr_partition_key = 0;
        }
        cm_clear_dealtree_partition(topp);
        for (CMO *d = topp; d; d = d->cmo_next_tree_cmop) {
            if (d != topp && !d->cmo_partition_key) {
                d->cmo_partition_key = unused_key();
                d->cmo_parent_dealrefp = nullptr;
            } else if (d->cmo_partition_key == generic_key()) {
                d->cmo_partition_key = 0;
            }
            for (DEALREF *r = d->cmo_dealrefp; r; r = r->dr_next)
                if (!skipped(r)) r->dr_partition_key = 0;
        }
    }
    /* 3 */
    if (listp) {
        topp->cmo_partition_key = generic_key();
        assign_top_entries(topp, listp);
        cm_process_dealtree_partition(topp, outp);
    }
    if (free_unused) free_unused_deals(topp);          /* 4 */
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop)
        d->cmo_unused_partition = d->cmo_partition_key == unused_key() ? 1 : 0;
    cm_calc_dealtree_sublevels(topp);                  /* 5 */
    cm_reprocess_collat_info(topp, 0);
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop) { /* 6 */
        const int64_t k = d->cmo_partition_key;
        d->cmo_saved_partition_key = k == generic_key() || k == unused_key() ? 0 : k;
    }
    return 0;
}
