/*
** Reuse of child deals already parsed in the deal tree: the choice of an
** instance for a reference, the re-parse records of the instances a new
** parse supersedes, and the plug level of CDO collateral.
*/
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/load/cmounlink.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodomain.h"
#include "engine/runtime/cmoteardown.h"
#include "engine/load/cmodealref_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

using dealref::top_of;
NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

/* Code of CDO and CLN among the asset types of the first record. */
enum { ASSET_CDO = 20, ASSET_CLN = 21 };

// True means a child that fails the settlement test is skipped quietly instead of going on to
// check_paydate_discrepancy. Category, asset type and deal mode are read from the top deal, while
// the alternative collateral and the error level come from the immediate owner and the tranche
// restriction from the candidate.
bool discrepancy_exempt(CMO *ownerp, CMO *candp)
{
    CMO *topp = top_of(ownerp);
    // With no asset types recorded, -1 stands in, so neither CDO nor CLN can match and the array
    // is not read.
    const int primary = topp->cmo_n_asset_types > 0 ? topp->cmo_asset_types[0] : -1;
    if (topp->cmo_category == 2 && (primary == ASSET_CDO || primary == ASSET_CLN)) return true;
    if (topp->cmo_category == 7) return true;
    if (ownerp->cmo_altercollatp && ownerp->cmo_altercollatp->altc_prepricing_reremic &&
        (topp->cmo_deal_mode == 0 || topp->cmo_deal_mode == 5))
        return true;
    if (candp->cmo_has_tr_restriction) return true;
    return cmopars_errlevel(ownerp) <= 9;
}

/* A child whose pay date runs ahead of the one this path needs. */
void check_paydate_discrepancy(CMO *ownerp, CMO *candp)
{
    CMO *topp = top_of(ownerp);
    const int64_t p = cm_curper_to_deal_paydate(candp, candp->cmo_curper);
    // Both dates are computed on the candidate's own clock: p from the period it stands at, q from
    // the owner's period translated into the child's numbering. That makes them directly
    // comparable, and only a child strictly ahead of q goes on to the message.
    const int64_t q = cm_curper_to_deal_paydate(candp, ownerp->cmo_curper + cmo_diff_curper_to_child(ownerp, candp));
    if (p <= q) return;
    const int64_t top_pay = cm_curper_to_deal_paydate(topp, topp->cmo_curper);
    char msg[1400];
    // Each deal name is cut at 200 characters, so the three names add at most 600 to the fixed
    // text. The dates printed are one month after the computed ones: a q of 20240325 appears as
    // 20240425.
    snprintf(msg, sizeof msg,
             "Child deal %.200s requires multiple payments to support the %ld payment of %s.          The %ld payment is "
             "used to back %s, while the %ld payment is used via a different path.          This suggests a "
             "parent-child paydate discrepancy. Please check the top deal's paydd, or use USE_CHILD_FIRSTPAY_DATE to "
             "override the default relationship.",
             candp->cmo_dealname, (long)addmo_yyyymmdd(top_pay, 1), topp->cmo_dealname, (long)addmo_yyyymmdd(q, 1),
             ownerp->cmo_dealname, (long)addmo_yyyymmdd(p, 1));
    CmoCheck check(ownerp, CM_ERRLEVEL_MODERATE);
    if (check.active()) cmopars_graded_errdie(ownerp, CM_ERRLEVEL_MODERATE, msg);
}

} // namespace


// The table is searched top down and the first defined variable wins, so a deal defining both the
// PLUG_CHILD and PLUG_NONE variables gets 3. Zero means none is defined, and it still counts as
// below 3 in cm_reuse_result_code.
int cm_deal_cdocollat_plug_value(CMO *cmop)
{
    static const struct {
        const char *name;
        int level;
    } kLevels[] = {{"#CDOCOLLAT_BULLET_REREMIC", 4},
                   {"#CDOCOLLAT_PLUG_ME", 4},
                   {"#CDOCOLLAT_PLUG_CHILD", 3},
                   {"#CDOCOLLAT_PLUG_GRAND_CHILD", 2},
                   {"#CDOCOLLAT_PLUG_NONE", 1}};
    for (const auto &l : kLevels)
        if (cm_has_definedvar(cmop, l.name)) return l.level;
    return 0;
}

// With s and u as 0 or 1 the result lies in 0 to 7, and only 0 allows reuse. A settlement problem
// adds 1, and a missing tranche or a failed whole-deal test adds 2, never both. For example s=1,
// u=0 with a whole-deal failure gives 3, and a candidate at level 4 under an owner at level 0
// raises that to 7.
int cm_reuse_result_code(int s, int u, int whole_deal_fails, int candidate_plug, int owner_plug)
{
    int r = u ? s + 2 : s + (whole_deal_fails ? 2 : 0);
    if (candidate_plug > 3 && owner_plug < 3) r += 4;
    return r;
}

// Returns 1 when the child's data does not reach far enough for the payments due by the parent's
// cut-off date, else 0. The payment count and the period shift come back through the pointers and
// stay 0 when the parent has no cut-off date.
int cm_child_nextpay_shift(CMO *parentp, CMO *childp, TRANCHE *trp, int raise, int *npaysp, int *shiftp)
{
    *npaysp = 0;
    *shiftp = 0;
    const int64_t cutoff = parentp->cmo_cutoff_date;
    if (cutoff <= 0) return 0;
    /* The tranche's coupon dates from the parent's settlement on, up to the
    ** cut-off. */
    const int k = parentp->cmo_settleper + cmo_diff_curper_to_child(parentp, childp);
    int npays = 0;
    // Counting starts entitled_per - 1 periods before k, so an entitlement of 1 starts at k
    // itself. The limit of 1200 ends the loop even if the coupon dates never pass the cut-off.
    for (int n = k - (trp->t_entitled_per - 1); npays < 1200 && cm_tr_coupdate(childp, trp->t_trancheno, n, 0) <= cutoff;
         ++n)
        ++npays;
    *npaysp = npays;
    // Zero or one payment needs no advance of the child, so the shift stays 0.
    if (npays < 2) return 0;
    const int64_t latest = childp->cmo_latest_cdu_date;
    // The month of period k - 1 is moved on by one month for each payment after the first. Three
    // payments starting from 20240201 give 20240401.
    int64_t d = addmo_yyyymmdd(cm_clock_paydate_to_cdu_date(childp, cm_clock_curper_to_paydate(childp, k - 1)), npays - 1);
    // The shift is measured from the child's current period and never goes negative, so a child
    // already past the month is not moved back.
    auto finish = [&](int64_t month) { *shiftp = std::max(0, cm_cdu_date_to_curper(childp, month) - childp->cmo_curper); };
    // A latest date of zero or less sets no bound, so the wanted month is accepted as it is.
    if (latest <= 0 || d <= latest) {
        finish(d);
        return 0;
    }
    // A month without a payment needs no data of its own, so d steps back until it meets a payment
    // month or falls within the available data. With latest 20240301 and d 20240501, if neither
    // May nor April pays, d reaches March and the result is 0. If April pays, the loop stops there
    // and the child is short of data.
    for (int steps = 0; steps < 1200 && !cm_is_payrule_per(childp, cm_cdu_date_to_curper(childp, d), nullptr); ++steps) {
        d = addmo_yyyymmdd(d, -1);
        if (d <= latest) {
            finish(d);
            return 0;
        }
    }
    /* The child would need a later update file. */
    finish(latest);
    // Callers that only probe pass raise as 0 and rely on the return value. The shift has already
    // been set to the latest month by this point.
    if (raise && cmopars_errlevel(childp) > 9 && !(childp->cmo_no_settle_date && childp->cmo_altercollatp &&
                                                   childp->cmo_altercollatp->altc_prepricing_reremic)) {
        /* The child's latest month is never stepped back to a payment month
        ** here, so an explicit CDP_DATE is what the child needs. */
        if (!top_of(parentp)->cmo_credit_excess_to_blocks) {
            char msg[300];
            snprintf(msg, sizeof msg, "Need explicit CDP_DATE %ld for child deal %.200s", (long)d, childp->cmo_dealname);
            cm_errdie(childp, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
        }
    }
    return 1;
}

// Returns an instance that can serve the reference, or null. When none fits but instances of the
// same deal exist in the partition, the output list holds one record for each, for the caller to
// attach to the new parse and later release with cm_free_v_reparse_params. Whenever an instance is
// returned the list is empty.
CMO *cm_get_previously_parsed_child(CMO *ownerp, DEALREF *refp, int own_instance, int recursion, int32_t *n_reparsep,
                                    REPARSE_PARAMS ***v_reparsep)
{
    *n_reparsep = 0;
    *v_reparsep = nullptr;
    CMO *topp = top_of(ownerp);
    CMO **cands = nullptr;
    int ncands = 0, capcands = 0;
    CMO *found = nullptr;
    CMO *unused = nullptr;
    auto release_cands = [&] {
        if (cands) norvasys_free(cands, capcands * (int64_t)sizeof(CMO *), sys_of(ownerp), nullptr);
        cands = nullptr;
    };
    cm_run_trapped(
        ownerp,
        [&] {
            // The walk starts after the top deal, so the top deal itself is never offered as its
            // own child.
            for (CMO *d = topp->cmo_next_tree_cmop; d && !found; d = d->cmo_next_tree_cmop) {
                // Instances parked in the unused partition are considered whatever partition the
                // reference belongs to, but the deal name must still match.
                const bool unused_part =
                    d->cmo_partition_key == cm_dealtree_partition_key(&global_cmo_unused_dealtree_partition);
                if (!unused_part && d->cmo_partition_key != refp->dr_partition_key) continue;
                if (!d->cmo_dealname || strcmp(d->cmo_dealname, refp->dr_dealname) != 0) continue;
                /* An instance whose entry was released points at itself. */
                if (d->cmo_parent_dealrefp == (DEALREF *)(void *)&d->cmo_parent_dealrefp)
                    cm_errdie_wild_cmo_parent_dealrefp(d, "CM_GET_PREVIOUSLY_PARSED_CHILD");
                // An instance already bound to this very reference is taken without any settlement
                // or tranche tests. In a recursive call the instance that started the recursion is
                // passed over.
                if (d->cmo_parent_dealrefp == refp && !(recursion && d->cmo_recursion_origin)) {
                    found = d;
                    break;
                }
                if (refp->dr_kinds != DEALREF_KIND_POOLWORKER) topp->cmo_shared_child = 1;
                if (own_instance) continue;
                // Only instances of the reference's own partition are collected for superseding;
                // an unused one can be adopted but gets no record.
                if (!unused_part) {
                    if (ncands == capcands) {
                        cands = (CMO **)norvasys_realloc(cands, capcands * (int64_t)sizeof(CMO *),
                                                         (capcands + 5) * (int64_t)sizeof(CMO *), sys_of(ownerp), nullptr);
                        capcands += 5;
                    }
                    cands[ncands++] = d;
                }
                // This comes after the collection step, so the recursion origin is still recorded
                // for superseding although it cannot be reused.
                if (recursion && d->cmo_recursion_origin) continue;
                int s = cm_check_dealref_settleper(ownerp, refp, d, 0);
                if (!s && cm_determine_child_adj_settle_date(ownerp, refp, d, d->cmo_eff_settle_date) < d->cmo_eff_settle_date)
                    s = 1;
                int u = 0;
                // The array of collateral lines ends at its first null entry or at its full
                // length. One line whose tranche the candidate lacks is enough to set u for the
                // whole candidate.
                for (int i = 0; i < DEALREF_N_PARENT_PIPS && refp->dr_parent_pips[i]; ++i) {
                    const POOL_INFO *pip = refp->dr_parent_pips[i];
                    /* A collateral line names its tranche in its type unless
                    ** the link gave it a tranche name of its own. */
                    const char *trname = cm_backing_trname(pip);
                    TRANCHE *trp = cmo_child_trname_to_trp(ownerp, d, trname, 0);
                    if (!trp) {
                        u = 1;
                        continue;
                    }
                    int npays = 0, shift = 0;
                    // Called without raising: missing update data only marks this candidate
                    // unsuitable, and the search goes on.
                    if (cm_child_nextpay_shift(ownerp, d, trp, 0, &npays, &shift)) s = 1;
                    if (d->cmo_n_dealpart_groups && !d->cmo_latest_cdu_partial && !d->cmo_later_cdu_exists &&
                        !cm_is_partial_groups_list_ok_for_trp(d, trp, d->cmo_dealpart_vgroupnos, d->cmo_n_dealpart_groups))
                        u = 1;
                }
                if (s && !discrepancy_exempt(ownerp, d)) check_paydate_discrepancy(ownerp, d);
                // The whole-deal test is skipped once u is set, because either condition adds the
                // same 2 to the code.
                const int whole = u ? 0 : cm_check_dealref_define_whole_deal(ownerp, refp, d, 0);
                const int r = cm_reuse_result_code(s, u, whole, cm_deal_cdocollat_plug_value(d),
                                                   cm_deal_cdocollat_plug_value(ownerp));
                if (r >= 4 && cm_deal_cdocollat_plug_value(d) > 3 && cm_deal_cdocollat_plug_value(ownerp) < 3)
                    topp->cmo_ring_status |= 2;
                // A match in the same partition ends the walk. An unused one is only remembered,
                // the first being kept, so a same-partition instance later in the list still takes
                // precedence.
                if (r == 0) {
                    if (!unused_part) found = d;
                    else if (!unused) unused = d;
                }
            }
            if (!found && unused) {
                // Rebinding both key and reference moves the instance out of the unused partition,
                // and a later lookup with the same reference finds it by the direct match.
                unused->cmo_partition_key = refp->dr_partition_key;
                unused->cmo_parent_dealrefp = refp;
                found = unused;
            }
            if (!found && ncands) {
                REPARSE_PARAMS **v =
                    (REPARSE_PARAMS **)norvasys_sizemalloc_exact(ncands * (int64_t)sizeof(REPARSE_PARAMS *), sys_of(ownerp), nullptr);
                *v_reparsep = v;
                for (int i = 0; i < ncands; ++i) {
                    // The count goes up right after each allocation, so if a later one fails the
                    // cleanup sees exactly the records that exist.
                    v[i] = (REPARSE_PARAMS *)norvasys_sizemalloc_exact(sizeof(REPARSE_PARAMS), sys_of(ownerp), nullptr);
                    *n_reparsep = i + 1;
                    cm_fill_reparse_paramsp_from_old__cmop(cands[i], v[i]);
                }
            }
        },
        [&] {
            // On failure the partial record list goes too, leaving the caller with a null list and
            // a zero count. release_cands clears its pointer, so calling it again does no harm.
            release_cands();
            cm_free_v_reparse_params(ownerp, n_reparsep, v_reparsep);
        });
    release_cands();
    return found;
}

// A null rp_trlist marks an old instance that was parsed whole; otherwise it lists, separated by
// spaces, the tranches a replacement must serve. An instance parsed for A1 that itself superseded
// ones for A2 and B yields "A1 A2 B".
void cm_fill_reparse_paramsp_from_old__cmop(CMO *oldp, REPARSE_PARAMS *rp)
{
    rp->rp_replace = 1;
    rp->rp_old = oldp;
    rp->rp_base_cdu_date = oldp->cmo_base_cdu_date;
    rp->rp_latest_cdu_date = oldp->cmo_latest_cdu_date;
    rp->rp_eff_settle_date = oldp->cmo_eff_settle_date;
    rp->rp_top_share = oldp->cmo_top_share;
    rp->rp_plug_level = cm_deal_cdocollat_plug_value(oldp);
    rp->rp_trlist = nullptr;
    if (!oldp->cmo_single_tranche_only) return;
    /* The list grows with the names: no fixed buffer bounds it. */
    std::string list = oldp->cmo_single_tranche_only;
    for (int i = 0; i < oldp->cmo_n_reparse; ++i) {
        const REPARSE_PARAMS *o = oldp->cmo_v_reparse[i];
        if (!o || !o->rp_trlist) return; /* a whole-deal instance */
        list += ' ';
        list += o->rp_trlist;
    }
    rp->rp_trlist = norvasys_cpymalloc(list.c_str(), sys_of(oldp), nullptr);
}

// Returns 1 if the new parse covers all that the old instance offered. Its data must start no
// later and end no earlier, and it must settle no later: an old range of 20240101 to 20240601 is
// not covered by a parse ending 20240501.
int cm_new__cmop_ok_for_reparse_paramsp(CMO *newp, const REPARSE_PARAMS *rp)
{
    if (newp->cmo_base_cdu_date > rp->rp_base_cdu_date) return 0;
    if (newp->cmo_latest_cdu_date < rp->rp_latest_cdu_date) return 0;
    if (newp->cmo_eff_settle_date > rp->rp_eff_settle_date) return 0;
    if (newp->cmo_dealpart_status == 2) return 1;
    // The old instance was parsed whole, so a parse of selected tranches cannot stand in for it.
    if (!rp->rp_trlist) return 0;
    int ok = 1;
    // The tranche test reports success as 0, hence the comparison. The callback's result turns
    // false at the first tranche not served, which keeps a later success from overwriting the
    // failure.
    dealref::for_each_name(rp->rp_trlist, [&](const std::string &tok) {
        ok = cm_is_deal_parsed_ok_for_tranche(newp, tok.c_str()) == 0;
        return ok == 1;
    });
    return ok;
}

// Accepts a null list and null entries, and resets pointer and count so that a second call does
// nothing. The old deals the records point to are not freed here.
void cm_free_v_reparse_params(CMO *cmop, int32_t *np, REPARSE_PARAMS ***vp)
{
    REPARSE_PARAMS **v = *vp;
    if (v) {
        for (int i = 0; i < *np; ++i) {
            if (!v[i]) continue;
            if (v[i]->rp_trlist) norvasys_free(v[i]->rp_trlist, 0, sys_of(cmop), nullptr);
            norvasys_free(v[i], sizeof(REPARSE_PARAMS), sys_of(cmop), nullptr);
        }
        norvasys_free(v, 0, sys_of(cmop), nullptr);
    }
    *vp = nullptr;
    *np = 0;
}

// Hands the parents' links of each superseded instance to the new one, and frees the old instance
// only when nothing still depends on it. The recursion test comes before the guard test, so a
// recursion origin has its links moved even while guarded.
void cm_replace_all_reparse_params_cmop(CMO *newp, int recursion)
{
    for (int i = 0; i < newp->cmo_n_reparse; ++i) {
        const REPARSE_PARAMS *rp = newp->cmo_v_reparse[i];
        if (!rp || !rp->rp_replace || !rp->rp_old) continue;
        CMO *oldp = rp->rp_old;
        if (recursion && oldp->cmo_recursion_origin) {
            /* A recursive re-entry keeps its place in the tree. */
            cm_remove_transfer_parents_links(oldp, newp, 0);
        } else if (oldp->cmo_release_guard) {
            /* An instance under the release guard is being handled by a
            ** caller further up (the ring step): it keeps its links, which
            ** that caller moves itself. */
            continue;
        } else if (!cm_has_pending_child_cmop(oldp)) {
            // Links must move before the old instance is freed, or parents would be left pointing
            // at released memory.
            cm_remove_transfer_parents_links(oldp, newp, 1);
            cm_free_pi_cmop(newp, oldp, 1);
        } else {
            // A child of the old instance is still pending, so the links move but the instance
            // itself stays allocated.
            cm_remove_transfer_parents_links(oldp, newp, 0);
        }
    }
}
