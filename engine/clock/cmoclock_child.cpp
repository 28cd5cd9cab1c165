/*
** The deal clock between a parent deal and its child deals: the period
** offset of a child, the child pay date and update month matching a
** parent's, the months of history a child reads for its parent, and the
** child's settlement for a reference.
**
** The public names the tests replace (cmo_diff_curper_to_child,
** cm_cdu_date_parent_to_child, cm_determine_child_adj_settle_date) are weak
** wrappers over the cm_clock_child_* functions, which the clock's own
** services call.
*/
#include <algorithm>
#include <cstring>

#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/compdate.h"

namespace {

// Converts between two deals by period number: a parent date becomes a parent period, the child's
// offset is added, and the child's own clock turns the result back into a date. The offset is
// worked out afresh on each call from the parent's anchor date, so both deals' clocks must be set
// up first. The history count builds on these conversions, combining the top deal's request, the
// host's date limit, the parent's latest month and its cut-off, and it also records the limit on
// the child.
enum { ALL_HIST = 999 };

CMO *top_deal(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

TRANCHE *tranche_named(CMO *cmop, const char *name)
{
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next)
        if (strcmp(t->t_name, name) == 0) return t;
    return nullptr;
}

} // namespace

int cm_clock_child_diff_curper(CMO *parentp, CMO *childp)
{
    // The anchor date is the child pay date that matches the parent's period 1. If it falls in
    // child period 4 the offset is 3, and parent period 10 is child period 13.
    const int64_t d = cm_parent_anchor_date_to_child_paydate(parentp, childp->cmo_dealname, childp->cmo_deal_paydd);
    return cm_clock_paydate_to_curper(childp, d) - 1;
}

int64_t cm_clock_child_cdu_date(CMO *parentp, CMO *childp, int64_t parent_cdu_date)
{
    const int n = cm_clock_cdu_date_to_curper(parentp, parent_cdu_date);
    const int64_t pay = cm_clock_curper_to_paydate(childp, n + cm_clock_child_diff_curper(parentp, childp));
    return cm_clock_paydate_to_cdu_date(childp, pay);
}

__attribute__((weak)) int cmo_diff_curper_to_child(CMO *parentp, CMO *childp)
{
    return cm_clock_child_diff_curper(parentp, childp);
}

__attribute__((weak)) int64_t cm_cdu_date_parent_to_child(CMO *parentp, CMO *childp, int64_t date)
{
    return cm_clock_child_cdu_date(parentp, childp, date);
}

// Counts months from base, and is 0 unless the parent is a CDO or CLN with a cut-off date. With
// base in June and the first child pay date after the cut-off belonging to the September update,
// the count starts at 3 - 1 = 2. Reference entries naming the child can only raise it.
int cm_child_required_use_hist_from_parent_cutoff_date(CMO *childp, CMO *parentp, int64_t base)
{
    if (!cm_clock_wl_cdo_or_cln(parentp) || parentp->cmo_cutoff_date <= 0) return 0;
    const int64_t next = cm_clock_paydate_to_cdu_date(childp, cm_next_paydate(parentp->cmo_cutoff_date, childp->cmo_deal_paydd));
    int ans = std::max(0, modiff_yyyymmdd(next, base) - 1);
    for (const DEALREF *r = parentp->cmo_dealrefp; r; r = r->dr_next) {
        if (!r->dr_dealname || strcmp(r->dr_dealname, childp->cmo_dealname) != 0) continue;
        for (int i = 0; i < DEALREF_N_TRANCHES && r->dr_trnames[i]; ++i) {
            TRANCHE *trp = tranche_named(childp, r->dr_trnames[i]);
            int npays = 0, shift = 0;
            // An unknown tranche, a failed shift or a shift of zero or less leaves the count as it
            // stands.
            if (!trp || cm_child_nextpay_shift(parentp, childp, trp, 0, &npays, &shift) != 0 || shift <= 0) continue;
            // The shift counts from the child's settlement period, and here the whole month
            // difference is needed, with none taken off.
            const int64_t m = cm_clock_paydate_to_cdu_date(childp, cm_clock_curper_to_paydate(childp, shift + childp->cmo_settle_curper));
            ans = std::max(ans, modiff_yyyymmdd(m, base));
        }
    }
    return ans;
}

int cm_clock_child_use_hist(CMO *childp, CMO *parentp, DEALREF *refp, int64_t base, int *limitp)
{
    CMO *topp = top_deal(childp);
    int n = topp->cmo_use_hist;
    if (refp && topp->cmo_closing_sched_case_12 && (refp->dr_kinds & DEALREF_KIND_PAYRULE)) n = ALL_HIST;
    if (n != ALL_HIST) {
        n += parentp->cmo_n_nonpay_after_latest;
        if (n > 0) {
            // Counts n from the earlier of the top deal's two months, then re-expresses it from
            // base. With n = 6, a matching child month of March and base in May, the end is
            // September and n becomes 4; an end before base gives 0.
            const int64_t top_month = std::min(topp->cmo_latest_cdu_date, topp->cmo_base_cdu_date);
            const int64_t end = addmo_yyyymmdd(cm_cdu_date_matriarch_to_child(childp, top_month), n);
            n = std::max(0, std::min(n, modiff_yyyymmdd(end, base)));
        }
    }
    int limit = -1;
    if (childp->cmo_alterusep && childp->cmo_alterusep->altu_ignore_cdu_paydate_after) {
        /* No month whose deal pay date comes after the host's date. */
        const int64_t next = cm_clock_paydate_to_cdu_date(
            childp, cm_next_deal_paydate(childp, childp->cmo_alterusep->altu_ignore_cdu_paydate_after));
        // Stops one month short of the next pay date's update: an August update with base in May
        // gives 3 - 1 = 2. This also cuts a request for all history.
        limit = modiff_yyyymmdd(next, base) - 1;
        if (n > limit) n = std::max(0, limit);
    }
    // The parent's latest month and its cut-off take precedence over the limit, so the answer can
    // exceed it.
    int ans = std::max(n, modiff_yyyymmdd(cm_clock_child_cdu_date(parentp, childp, parentp->cmo_latest_cdu_date), base));
    if (parentp->cmo_cutoff_date > 0)
        ans = std::max(ans, cm_child_required_use_hist_from_parent_cutoff_date(childp, parentp, base));
    /* A tranche whose balance a reduction takes to nothing needs no history. */
    for (int i = 0; refp && i < DEALREF_N_TRANCHES && refp->dr_trnames[i]; ++i) {
        const TRANCHE *trp = tranche_named(childp, refp->dr_trnames[i]);
        if (!trp) break;
        // The scan starts at the second record of each block's list. One factor at or below zero
        // clears both the count and the limit, whatever was worked out above.
        for (const BLOCK *b = childp->cmo_first_blkp; b; b = b->pb_next)
            if (b->pb_trp == trp)
            for (const PBBR *e = b->pb_pbbr_list ? b->pb_pbbr_list->pbbr_nextp : nullptr; e; e = e->pbbr_nextp)
                if (e->pbbr_factor <= 0.0) {
                    ans = 0;
                    limit = -1;
                }
    }
    if (limitp) *limitp = limit;
    // Stored on every call, even when limitp is null; -1 stands for no limit.
    childp->cmo_ignore_cdu_after_nmon = limit;
    return ans;
}

// A replacement of this function must also set the child's cmo_ignore_cdu_after_nmon, which is
// otherwise set only in the function called here.
__attribute__((weak)) int cm_determine_child_use_hist(CMO *childp, CMO *parentp, struct DEALREF *refp, int64_t base,
                                                      int *limitp)
{
    return cm_clock_child_use_hist(childp, parentp, refp, base, limitp);
}

int64_t cm_clock_child_adj_settle_date(CMO *parentp, DEALREF *refp, CMO *childp, int64_t date)
{
    if (!parentp->cmo_child_settle_adjust) return date;
    /* The parent determines its collateral of the latest month on D; a
    ** child tranche paying later in the settlement's month settles a month
    ** earlier. */
    const int64_t d = cm_coll_paydate_to_determdate_collatper(
        parentp, cm_clock_cdu_date_to_coll_paydate(parentp, parentp->cmo_latest_cdu_date), 0);
    int64_t latest = date;
    // cm_tr_coupdate adds t_entitled_per - 1 back to the period it is given, so that amount is
    // taken off below: for period 12 and first entitled period 5 it gets 8 and looks up 12 again.
    const int period = cm_clock_paydate_to_curper(childp, date / 100 * 100 + childp->cmo_deal_paydd);
    for (int i = 0; refp && i < DEALREF_N_TRANCHES && refp->dr_trnames[i]; ++i)
        if (const TRANCHE *trp = tranche_named(childp, refp->dr_trnames[i]))
            latest = std::max(latest, cm_tr_coupdate(childp, trp->t_trancheno, period - (trp->t_entitled_per - 1), 0));
    // The settlement date itself counts towards latest, so it can trigger the move without any
    // tranche. With d = 20200620, a tranche paying 20200625 moves 20200615 to 20200515, but not
    // before the child's deal settlement date.
    if (latest > d) return std::max(childp->cmo_deal_settle_date, addmo_yyyymmdd(date, -1));
    return date;
}

__attribute__((weak)) int64_t cm_determine_child_adj_settle_date(CMO *parentp, struct DEALREF *refp, CMO *childp,
                                                                 int64_t date)
{
    return cm_clock_child_adj_settle_date(parentp, refp, childp, date);
}
