/*
** Collateral terms of a deal tree: current-period offsets, children's
** terms pulled up into their parents, the collateral period count and
** cash-flow vector size of a deal, and the growth of its collateral
** vectors.
*/
#include "engine/collat/cmocollat_terms.h"

#include <algorithm>
#include <optional>
#include <cstring>
#include <string>

#include "engine/runtime/cmbs_types.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/cmocollat_cluster.h"
#include "engine/collat/cmopool_release.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodealref_int.h"
#include "engine/load/cmodealref_svc.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_int.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmotraverse.h"
#include "engine/runtime/cmovects.h"
#include "engine/runtime/cmovects_svc.h"

namespace {

// The addresses of these two constants tell the two tree walks apart; their values are not used.
// They must stay separate objects, or the walks would share one identity.
const char kOffsetsWalk = 0;
const char kChildTermsWalk = 0;

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

// Uses the stored link to the top deal instead of climbing the parents; a deal without the link is
// taken as its own top.
CMO *top_of(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

// Both tree walks use this filter, which also guarantees that dr_child is not null before it is
// followed.
bool entry_walked(const DEALREF *r) { return !r->dr_inactive && !r->dr_dropped && r->dr_child; }

// The vectors mutex is taken, and the workers' blocks are rebuilt, just when this is true; a
// control record that exists but is not active counts as single-threaded.
bool threaded(CMO *cmop) { return cmop->cmo_thread_ctrlp && cmop->cmo_thread_ctrlp->cmoth_ctrl_active; }

/* Raises *field to value; with apply 0 only tells whether it would. */
bool raise_term(int32_t *field, int64_t value, bool apply)
{
    // An equal value is not a raise. The comparison is made in 64 bits, so a sum of two 32-bit
    // terms cannot wrap before it is judged.
    if (*field >= value) return false;
    if (apply) *field = (int32_t)value;
    return true;
}

/* A fresh vector of the collateral period count + 21 doubles. */
void fresh_vect(CMO *cmop, double **vpp)
{
    // The old vector is dropped and its contents are not carried over. The new length follows
    // cmo_collat_nper, so that count must be settled first: 360 periods give 381 doubles.
    norvasys_free(*vpp, 0, sys_of(cmop), nullptr);
    *vpp = nullptr;
    cm_grow_per_vect(cmop, vpp, 0, cmop->cmo_collat_nper + CMO_VECT_EXTRA, 0);
}

/* A calculator block or group of the deal holds fewer periods than the
** deal's vector length. */
bool shorter_than_vectsize(const CMO *cmop)
{
    // Lets cm_alloc_collat_vects grow the blocks even when the period count itself has not
    // changed.
    const int n = cmop->cmo_max_cf_vectsize;
    for (const MB *mbp : {cmop->cmo_util_mbp, cmop->cmo_pool_mbp, cmop->cmo_shifted_pool_mbp})
        if (mbp && mbp->mb_nper < n) return true;
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; ++g) {
        const GROUP *gp = cmop->cmo_vgroupp[g];
        // group_nvect includes the 21 extra entries, which are taken off before comparing: a group
        // of 381 holds 360 periods and is too short for a vector length of 400. A group with no
        // vectors yet is passed over.
        if (gp && gp->group_nvect > 0 && gp->group_nvect - 21 < n) return true;
    }
    return false;
}

} // namespace

// Gives the periods by which the child's start is ahead of the parent's beyond the known
// difference between the two. With starts of 15 and 10 and a difference of 3 the result is 2; it
// can be negative.
int cm_child_cdu_advanced_npers(CMO *parentp, CMO *childp)
{
    return childp->cmo_startper - parentp->cmo_startper - cmo_diff_curper_to_child(parentp, childp);
}

// Lifts the parent's terms to at least the child's, moved by the periods between them. With apply
// 0 nothing is written and the return value tells whether something would be raised; with apply
// set it tells whether something was.
int cm_propagate_child_max_collat_terms(CMO *parentp, CMO *childp, int apply)
{
    // A child that is behind does not shorten the terms, so a negative advance becomes 0. A parent
    // that starts later adds the gap: parent 12, child 10 and difference -2 give an advance of 0
    // and a shift of 2, so a child of 360 periods needs 362 in the parent.
    int s = std::max(cm_child_cdu_advanced_npers(parentp, childp), 0);
    if (parentp->cmo_startper > childp->cmo_startper) s += parentp->cmo_startper - childp->cmo_startper;
    const bool a = apply != 0;
    bool raised = false;
    // Returns true just in the asking mode, where the first raise settles the answer. With apply
    // set it stays false, so the chains of || below run through every term instead of stopping at
    // the first raise.
    auto step = [&](int32_t *field, int64_t value) {
        if (raise_term(field, value, a)) raised = true;
        return raised && !a; /* without apply the first term below decides */
    };
    // These two are raised in local copies because they are capped at CMO_MAX_COLLAT_NPER before
    // being stored. The other terms are written straight to the parent.
    int32_t nper = parentp->cmo_collat_nper, vsize = parentp->cmo_max_cf_vectsize;
    if (step(&nper, (int64_t)childp->cmo_collat_nper + s) || step(&vsize, (int64_t)childp->cmo_max_cf_vectsize + s) ||
        step(&parentp->cmo_max_lifeterm, (int64_t)childp->cmo_max_lifeterm + s) ||
        step(&parentp->cmo_max_remterm, (int64_t)childp->cmo_max_remterm + s) ||
        step(&parentp->cmo_max_lossterm1, (int64_t)childp->cmo_max_lossterm1 + s))
        return 1;
    // Schedule terms are passed up just when the child has a schedule. The second loss term here
    // and the original term below are compared without the shift.
    if (childp->cmo_max_schedterm > 0 &&
        (step(&parentp->cmo_max_schedterm, (int64_t)childp->cmo_max_schedterm + s) ||
         step(&parentp->cmo_max_schedterm2, (int64_t)childp->cmo_max_schedterm2 + s) ||
         step(&parentp->cmo_max_lossterm2, childp->cmo_max_lossterm2)))
        return 1;
    if (step(&parentp->cmo_max_origterm, childp->cmo_max_origterm)) return 1;
    if (!a) return 0;
    parentp->cmo_collat_nper = std::min(nper, (int32_t)CMO_MAX_COLLAT_NPER);
    parentp->cmo_max_cf_vectsize = std::min(vsize, (int32_t)CMO_MAX_COLLAT_NPER);
    return raised ? 1 : 0;
}

// Works out the period count and the vector length from the longest terms, starting from the
// values already in the deal, so a repeated call does not shrink them except through the final
// caps. cmo_update_all_child_max_collat_terms passes add_options 0, which leaves out the optional
// minimum and additional periods.
void cm_setup_collat_terms(CMO *cmop, int add_options)
{
    /* 1 */
    cmop->cmo_max_lossterm1 = std::max(cmop->cmo_max_lossterm1, cmop->cmo_max_lossterm2);
    cm_set_max_pools_lifeterm(cmop);
    /* 2 */
    int64_t term = cmop->cmo_max_lifeterm, rem = cmop->cmo_max_remterm;
    const int ext = cm_calc_nonmonthly_remterm_ext(cmop, (int)term, 1);
    // Both terms grow by the same extension, which keeps the distance between whole life and
    // remaining term.
    if (ext > 0) term += ext, rem += ext;
    /* 3: reinvestment collateral bought until the reinvestment end date
    ** runs its longest term from then. */
    const int64_t upd = cmop->cmo_startper;
    bool reinv_positive = false;
    if (cmop->cmo_n_reinv_pips > 0) {
        // Counted from the current period: a longest reinvestment term of 60 and an end date 24
        // periods ahead give 61 + 24 = 85. An end date far enough in the past can make this zero
        // or negative, and the later margin of 120 is then not added.
        int64_t reinv = (int64_t)cmop->cmo_reinv_max_remterm + 1;
        if (cmop->cmo_reinv_end_date > 0) reinv += cm_deal_paydate_to_curper(cmop, cmop->cmo_reinv_end_date) - upd;
        reinv_positive = reinv > 0;
        rem = std::max(rem, reinv);
    }
    /* 4 */
    if (cmop->cmo_terminate_date > 0) {
        // The termination date can lengthen both terms but does not shorten them.
        const int m = cm_nmos_till_termdate(cmop);
        term = std::max<int64_t>(term, m);
        rem = std::max<int64_t>(rem, m);
    }
    /* 6 */
    int64_t last = std::max(upd - 1 + rem, term);
    // The remaining term counts from the current period, hence the upd - 1 in the line above: a
    // start period of 25 with 336 remaining ends at 360. The last period must also reach the
    // reinvestment end date.
    if (cmop->cmo_reinv_end_date > 0)
        last = std::max<int64_t>(last, cm_deal_paydate_to_curper(cmop, cmop->cmo_reinv_end_date));
    /* 7-8 */
    int64_t count = cmop->cmo_collat_nper, size = cmop->cmo_max_cf_vectsize, extra = 0;
    const int kind = cmop->cmo_deal_kind;
    const bool loss = cmop->cmo_has_loss_model;
    if (loss) {
        if (cmop->cmo_max_schedterm > 0) {
            const CMO *topp = top_of(cmop);
            const bool kind_9_11 = kind >= 9 && kind <= 11 && cmop->cmo_deal_type == 2;
            const bool top_19_20 = cmop->cmo_parent_cmop && (topp->cmo_deal_kind == 19 || topp->cmo_deal_kind == 20) &&
                                   topp->cmo_deal_type == 2;
            // The floor of 120 has to be in place before the vector length below is computed from
            // cmo_max_lossterm1. It applies just to a deal with a schedule.
            if (kind_9_11 || top_19_20) cmop->cmo_max_lossterm1 = std::max(cmop->cmo_max_lossterm1, 120);
        }
        // A loss term of 120 and a schedule of 240 need at least 120 + 240 + 96 = 456 entries.
        size = std::max<int64_t>(size, (int64_t)cmop->cmo_max_lossterm1 + cmop->cmo_max_schedterm + 96);
        // The two allowances do not add up: a prepayment script gives 120 and hides the 36 of a
        // child that pays before the determination date.
        extra = cmop->cmo_prepay_scriptp ? 120 : cmop->cmo_child_pays_before_determ ? 36 : 0;
    } else {
        size = std::max<int64_t>(size, cmop->cmo_max_schedterm);
    }
    /* 9 */
    const int payfreq = cmop->cmo_max_payfreq;
    const bool determ = cmop->cmo_collat_determ_day > 0;
    // The allowances from here on are cumulative. A pay frequency of 3 together with a
    // determination day adds 3 + 2 = 5; a frequency of 1 adds nothing.
    if (payfreq >= 2) extra += payfreq;
    if (cmop->cmo_less_than_monthly_payer) extra += 12;
    if (cmop->cmo_max_pool_payfreq > 1) extra += cmop->cmo_max_pool_payfreq;
    if (cmop->cmo_has_bvals) extra += 12;
    if (determ) extra += 2;
    /* 10 */
    count = std::max({count, (int64_t)cmop->cmo_max_schedterm, extra + 1 + last});
    /* 11 */
    int64_t margin = loss ? extra + 73 : extra + 1 + (payfreq == 1 ? 0 : payfreq);
    if (reinv_positive) margin += 120;
    if (kind == 7 && cmop->cmo_deal_type == 2) margin += 120;
    if (cmop->cmo_has_child_backed_collat && cmop->cmo_settle_to_upd_nper > 0) margin += cmop->cmo_settle_to_upd_nper;
    // Without a loss model, a pay frequency of 3 and no other allowance give extra 3 and margin 3
    // + 1 + 3 = 7, so a last period of 360 needs a length of 367 and a count of 364. With a loss
    // model the margin starts at extra + 73 instead.
    size = std::max(margin + last, size);
    if (kind == 7 && cmop->cmo_deal_type == 2) size = std::max(size, upd + 499);
    /* 12 */
    if (add_options) {
        // The minimum is applied before the additional periods, so those come on top of it: a
        // count of 360, a minimum of 400 and 12 additional periods give 412.
        count = std::max<int64_t>(count, cmop->cmo_min_collat_nper) + cmop->cmo_addl_collat_nper;
        size = std::max<int64_t>(size, cmop->cmo_min_collat_nper) + cmop->cmo_addl_collat_nper;
    }
    /* 13 */
    if (cmop->cmo_cdu_file_offset > 0) count += cmop->cmo_cdu_file_offset;
    if (cmop->cmo_has_pv_class) count += upd - 1, size += upd - 1;
    /* 14 */
    const int64_t cap = (int64_t)cmop->cmo_cdu_file_offset + CMO_MAX_COLLAT_NPER - cmop->cmo_period_base;
    // The caps come last, so no allowance or option can lift the results past them. The sums above
    // are kept in 64 bits and narrowed here after capping. The count's cap moves with the file
    // offset and the period base, while the vector length has the plain maximum.
    cmop->cmo_collat_nper = (int)std::min(cap, count);
    cmop->cmo_max_cf_vectsize = (int)std::min<int64_t>(size, CMO_MAX_COLLAT_NPER);
}

// Brings the deal's vectors and calculator blocks up to the current period count.
// cmo_collat_nper_allocated is updated near the end because the steps before it still need it as
// the old size, both to decide on growth and to keep existing contents.
void cm_alloc_collat_vects(CMO *cmop)
{
    /* 1 */
    if (cmop->cmo_collat_resize_pending) {
        // A pending resize must make the growth test below succeed, so the count is pushed one
        // past the allocated size when it is not larger already: 360 allocated and 360 wanted
        // becomes 361.
        if (cmop->cmo_collat_nper_allocated >= cmop->cmo_collat_nper)
            cmop->cmo_collat_nper = cmop->cmo_collat_nper_allocated + 1;
        cmop->cmo_collat_resize_pending = 0;
    }
    /* 2 */
    if (!cmop->cmo_parent_cmop) fresh_vect(cmop, &cmop->cmo_collat_vect);
    if (cmop->cmo_collat_determ_day > 0) fresh_vect(cmop, &cmop->cmo_determ_vect);
    /* 3: the calculator blocks are shared with the tree's workers. They and
    ** the groups grow with the period count, and with the vector length
    ** when a run needs longer vectors than the deal was read with. */
    if (cmop->cmo_collat_nper_allocated < cmop->cmo_collat_nper || shorter_than_vectsize(cmop)) {
        {
            // The lock is held in an optional so that a deal without active threads takes none.
            std::optional<CmothLock> lock;
            if (threaded(cmop)) lock.emplace(cmop, cmop->cmo_thread_ctrlp->cmoth_vects_mutex);
            // The returned pointer must be stored, since the block may have moved.
            if (cmop->cmo_util_mbp) cmop->cmo_util_mbp = cmomb_alloc_realloc(cmop, cmop->cmo_util_mbp, 3, 0);
            if (cmop->cmo_pool_mbp) cmop->cmo_pool_mbp = cmomb_alloc_realloc(cmop, cmop->cmo_pool_mbp, 1, 0);
            if (cmop->cmo_shifted_pool_mbp)
                cmop->cmo_shifted_pool_mbp = cmomb_alloc_realloc(cmop, cmop->cmo_shifted_pool_mbp, 1, 0);
            // Released before the groups are set up and before the workers' blocks are rebuilt
            // below.
            if (lock) lock->unlock();
        }
        for (int g = 0; g <= cmop->cmo_max_groupno; ++g)
            if (cmop->cmo_vgroupp && cmop->cmo_vgroupp[g]) cm_setup_group(cmop, g);
        if (threaded(cmop)) cm_thread_realloc_pool_mbp_etc(cmop);
        // Unlike the fresh vectors, this one is grown from its old length: going from 360 to 372
        // periods takes it from 381 to 393 entries. An old length of 0 stands for nothing
        // allocated yet.
        if (cmop->cmo_deal_per_vect)
            cm_grow_per_vect(cmop, &cmop->cmo_deal_per_vect,
                             cmop->cmo_collat_nper_allocated > 0 ? cmop->cmo_collat_nper_allocated + CMO_VECT_EXTRA : 0,
                             cmop->cmo_collat_nper + CMO_VECT_EXTRA, cmop->cmo_deal_per_vect_tail);
    }
    /* 4 */
    fresh_vect(cmop, &cmop->cmo_collat_vect2);
    cmo_imalloc_realloc_addl_vects(cmop);
    /* 5: a child's losses need the top deal's loss vectors. */
    if (!cmop->cmo_parent_cmop && cmop->cmo_child_models_loss && !cmop->cmo_has_loss_model && cmop->cmo_pool_mbp &&
        !cmop->cmo_pool_mbp->mb_vlossprincipal) {
        {
            // Taken anew because the earlier lock was limited to the growth step, which may not
            // have run at all.
            std::optional<CmothLock> lock;
            if (threaded(cmop)) lock.emplace(cmop, cmop->cmo_thread_ctrlp->cmoth_vects_mutex);
            cmomb_alloc_realloc_lossvects(cmop, cmop->cmo_pool_mbp);
        }
        // The top deal's block has just gained loss vectors, so the workers' blocks are brought in
        // line again, after the lock is gone.
        if (threaded(cmop)) cm_thread_realloc_pool_mbp_etc(cmop);
    }
    /* 6: the deal now keeps its surplus per period as well; each run's
    ** result store holds the vector (engine/results/cmodskio.cpp). */
    cmop->cmo_collat_nper_allocated = cmop->cmo_collat_nper;
    cmop->cmo_has_surplus_vect = 1;
}

// Carries the range of period offsets from each deal down to its children. The first call opens a
// walk and calls itself again inside it. A deal may be visited more than once in a walk, because a
// second path can widen its range and that has to reach its own children too.
void cm_set_curper_offsets(CMO *cmop, int depth)
{
    int k = 0, g = 0;
    if (!cm_traverse_in_walk(cmop, &kOffsetsWalk, &k, &g)) {
        cm_traverse_open(cmop, &kOffsetsWalk, [&] { cm_set_curper_offsets(cmop, depth); });
        return;
    }
    // The deal is still in progress further up this path, so going on would loop around a cycle of
    // references.
    if (cmop->cmo_traverse_entered[k] >= g) {
        cmop->cmo_traverse_entered[k] = g;
        return;
    }
    // True when this walk has already finished the deal once, which permits the shortcut for
    // children further down.
    const bool revisit = g <= cmop->cmo_traverse_finished[k];
    cmop->cmo_traverse_entered[k] = g;
    for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
        if (!entry_walked(r)) continue;
        CMO *c = r->dr_child;
        const int d = cmo_diff_curper_to_child(cmop, c);
        r->dr_per_diff = (int16_t)d;
        // A child behind its parent adds its lag to the parent's: a parent offset of 1 and a
        // difference of -2 give 3. This comes before the level test, so references that are not
        // followed still count.
        if (d < 0) c->cmo_child_pull_offset = std::max(c->cmo_child_pull_offset, cmop->cmo_child_pull_offset - d);
        // A child is followed just when this path is no deeper than its recorded sublevel.
        if (depth + 1 > c->cmo_sublevel) continue;
        // Despite their names, lo is the candidate for the child's high offset and hi the one for
        // its low offset. A difference of 2 under a parent range of 1 to 3 gives lo 5 and hi 3, so
        // a child still unset ends with the range 3 to 5.
        const int lo = d + cmop->cmo_hi_curper_offset, hi = d + cmop->cmo_lo_curper_offset;
        // On a repeat visit a child whose range already covers the new one needs no second
        // descent. A first visit goes on regardless, so that the deals below get their
        // dr_per_diff.
        if (revisit && lo <= c->cmo_hi_curper_offset && hi >= c->cmo_lo_curper_offset) continue;
        c->cmo_hi_curper_offset = std::max(c->cmo_hi_curper_offset, lo);
        c->cmo_lo_curper_offset = std::min(c->cmo_lo_curper_offset, hi);
        cm_set_curper_offsets(c, depth + 1);
    }
    cmop->cmo_traverse_finished[k] = g;
    // Cleared so that another parent can enter the deal again in the same walk.
    cmop->cmo_traverse_entered[k] = 0;
}

// Works from the bottom up: a child takes in its own children's terms before they are passed to
// this deal, so a term deep in the tree reaches the top. The first call opens the walk and calls
// itself again inside it.
void cmo_update_all_child_max_collat_terms(CMO *cmop, int flag)
{
    int k = 0, g = 0;
    if (!cm_traverse_in_walk(cmop, &kChildTermsWalk, &k, &g)) {
        cm_traverse_open(cmop, &kChildTermsWalk, [&] { cmo_update_all_child_max_collat_terms(cmop, flag); });
        return;
    }
    // One visit per walk is enough here, and the same test stops cycles.
    if (cmop->cmo_traverse_entered[k] >= g || cmop->cmo_traverse_finished[k] >= g) return;
    cmop->cmo_traverse_entered[k] = g;
    bool raised = false;
    for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
        if (!entry_walked(r)) continue;
        cmo_update_all_child_max_collat_terms(r->dr_child, flag);
        // Done for each reference even when the child was finished earlier through another parent,
        // since the shift depends on this parent's start.
        if (cm_propagate_child_max_collat_terms(cmop, r->dr_child, 1)) raised = true;
    }
    if (raised) {
        // The count must be recomputed before the vectors are sized from it. The top deal's own
        // vectors are grown just when flag is set; a child's grow regardless.
        cm_setup_collat_terms(cmop, 0);
        if (cmop->cmo_parent_cmop || flag) cm_alloc_collat_vects(cmop);
    }
    cmop->cmo_traverse_finished[k] = g;
    cmop->cmo_traverse_entered[k] = 0;
}

// Refreshes the whole tree whichever deal is passed in: clusters first, then offsets, pending
// terms, totals and checks. The order matters because the checks at the end read the ranges set by
// the offset walk.
void cm_reprocess_collat_info(CMO *cmop, int flag)
{
    CMO *topp = top_of(cmop);
    /* 1 */
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop) {
        if (d->cmo_has_exploded_collat && flag) {
            /* The weighted-average pools are made again with the list. */
            d->cmo_reclustered = 1;
            d->cmo_coll_has_pools = 1;
            cm_cluster_collat(d, d->cmo_deal_mode, 1);
        }
        if (d->cmo_has_child_backed_collat || (d->cmo_deal_mode != 1 && d->cmo_deal_mode != 4)) {
            const bool details = d->cmo_clusterp && d->cmo_clusterp->cluster_with_details;
            for (POOL_INFO *pip = d->cmo_mpip; pip; pip = pip->pi_nextp) {
                PI_CLUSTER *cl = pip->pi_clusterp;
                // A pool without a cluster link has nothing to release.
                if (!cl) continue;
                /* The sums are done with; the link stays while it holds
                ** the host's data or the members kept in detail. */
                cm_pool_release_run(d, pip, CM_POOLREL_CLUSTER_SUMS);
                if (!cl->picl_userp && !details) cm_pool_release_run(d, pip, CM_POOLREL_CLUSTER);
            }
        }
        if (d->cmo_parent_cmop && !d->cmo_unused_partition) {
            // The range starts inside out, so the first path to reach the deal sets both ends
            // through max and min. A high offset still at this value after the walk means that no
            // path reached the deal.
            d->cmo_hi_curper_offset = -CMO_CURPER_OFFSET_UNSET;
            d->cmo_lo_curper_offset = CMO_CURPER_OFFSET_UNSET;
        }
    }
    /* 2-3 */
    cm_set_curper_offsets(topp, 1);
    // The flag is read from the deal passed in, not from the top, and cleared after the terms have
    // been pulled up.
    if (cmop->cmo_child_terms_pending) {
        cmo_update_all_child_max_collat_terms(cmop, 1);
        cmop->cmo_child_terms_pending = 0;
    }
    /* 4 */
    topp->cmo_tree_collat_counters[0] = topp->cmo_tree_collat_counters[1] = topp->cmo_tree_n_exploded_deals = 0;
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop) {
        // The totals were zeroed just above, so a repeated call does not count twice. The top
        // deal's own counters are included.
        topp->cmo_tree_collat_counters[0] += d->cmo_collat_counters[0];
        topp->cmo_tree_collat_counters[1] += d->cmo_collat_counters[1];
        topp->cmo_tree_n_exploded_deals += d->cmo_n_exploded_deals;
        if (!d->cmo_parent_cmop) continue;
        // The starting value survived the walk, so no followed reference leads to this deal.
        if (d->cmo_hi_curper_offset == -CMO_CURPER_OFFSET_UNSET) {
            const std::string msg = dealref::fmt("Deal %.200s parsed but not referenced in any parent deal", d->cmo_dealname);
            cm_errdie(d, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
        }
        // Unequal ends mean that the deal is reached at different period offsets.
        bool paths_differ = d->cmo_hi_curper_offset != d->cmo_lo_curper_offset;
        // With shared children, another deal of the same name may hold the other path. Just the
        // deals later in the list are searched, so a pair is met once, from its earlier member.
        if (topp->cmo_shared_child)
            for (CMO *e = d->cmo_next_tree_cmop; e && !paths_differ; e = e->cmo_next_tree_cmop)
                if (e->cmo_dealname && d->cmo_dealname && strcmp(e->cmo_dealname, d->cmo_dealname) == 0 &&
                    e->cmo_hi_curper_offset != d->cmo_hi_curper_offset)
                    paths_differ = true;
        if (paths_differ && d->cmo_export_state == 3) {
            // The message is built and raised just when a check at this level is active for the
            // deal.
            CmoCheck check(d, cm_check_level(d, CM_ERRLEVEL_EXTENDED));
            if (check.active()) {
                const std::string msg = dealref::fmt("Deal %.200s is backing matriarch via different paths and it's \"define "
                                            "EXPORT\" variable is used as IMPORT not by it's direct parent deal within "
                                            "%s deal tree. ",
                                                     d->cmo_dealname, topp->cmo_dealname);
                cm_errdie(d, cm_check_level(d, CM_ERRLEVEL_EXTENDED), nullptr, msg.c_str(), "", "");
            }
        }
        // Runs for each child deal once its range has been checked; the top deal was skipped
        // above.
        cmoi_fill_rump_qelmp(d, 1);
    }
}
