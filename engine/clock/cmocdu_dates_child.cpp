/*
** The update months of a child deal: the base and latest month follow the
** parent's latest month carried to the child's clock, limited by the files
** the child has; a child of a parent starting at issue reads partial files
** (CDP); the child's settlement is the period its parent settles in.
*/
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/clock/cmosettle.h"
#include "engine/load/cmodealref.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_types.h"
#include "sys/compdate.h"
#include "engine/runtime/cmoteardown.h"

namespace {

enum { ALL_HIST = 999, MAX_MONTHS = 1200 };

int errchk(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_errchk_level; }
int yymm(int64_t date) { return (int)(date / 100 % 10000); }
int64_t first_of_month(int64_t date) { return date / 100 * 100 + 1; }
int code_of(CMO *cmop, int64_t month) { return cm_cdu_exist2(cmop, month, 0, nullptr, 0, 0); }
const char *kind_text(const CMO *cmop) { return cmop->cmo_uses_cdp ? "CDP" : "CDU"; }
bool prepricing(const CMO *cmop) { return cmop->cmo_altercollatp && cmop->cmo_altercollatp->altc_prepricing_reremic; }
CMO *top_deal(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

void raise(CMO *cmop, int level, const char *msg)
{
    if (errchk(cmop) >= level) cm_errdie(cmop, level, nullptr, msg, "", "");
}

/* The latest positive creation month of the blocks of the reference's
** tranches, as the first of its month; the floor when none is later. */
int64_t creation_floor(CMO *childp, const DEALREF *refp, int64_t floor)
{
    for (int i = 0; i < DEALREF_N_TRANCHES && refp->dr_trnames[i]; ++i)
        for (const BLOCK *b = childp->cmo_first_blkp; b; b = b->pb_next)
            if (b->pb_trp && strcmp(b->pb_trp->t_name, refp->dr_trnames[i]) == 0 && b->pb_creation_date > 0)
                floor = std::max(floor, first_of_month(b->pb_creation_date));
    return floor;
}

/* The first payment-rule month after the month (bounded). */
int64_t next_payrule_month(CMO *cmop, int64_t month)
{
    int64_t m = addmo_yyyymmdd(month, 1);
    for (int k = 0; k < MAX_MONTHS && !cm_is_payrule_cdu_date(cmop, m); ++k) m = addmo_yyyymmdd(m, 1);
    return m;
}

/* The top deal's reference to the child with a CDP_DATE. */
const DEALREF *cdp_date_ref(CMO *childp)
{
    for (const DEALREF *r = top_deal(childp)->cmo_dealrefp; r; r = r->dr_next)
        if (r->dr_dealname && strcmp(r->dr_dealname, childp->cmo_dealname) == 0 && r->dr_cdp_date > 0) return r;
    return nullptr;
}

/* A month the child's partial files do not reach. */
void missing_child_files(CMO *childp, CMO *parentp, int64_t base, int64_t missing, int64_t parent_limit, int64_t *rp)
{
    char msg[600];
    if (prepricing(childp)) {
        childp->cmo_child_cdu_missing = 1;
        childp->cmo_child_cdu_stale = 1;
        return;
    }
    if (!(parentp->cmo_cdp_until_date > 0) || missing <= parent_limit) {
        if (base < missing)
            snprintf(msg, sizeof msg, "Child deal %.200s needs CDP from %ld to %ld", childp->cmo_dealname, (long)base,
                     (long)missing);
        else if (base > missing)
            snprintf(msg, sizeof msg, "Child deal %.200s needs CDP for %ld (or %ld)", childp->cmo_dealname, (long)missing,
                     (long)base);
        else
            snprintf(msg, sizeof msg, "Child deal %.200s needs CDP for %ld", childp->cmo_dealname, (long)missing);
        raise(childp, CM_ERRLEVEL_FATAL, msg);
        return;
    }
    if (childp->cmo_paid_down_cdu_date && missing > childp->cmo_paid_down_cdu_date) {
        *rp = missing;
        return;
    }
    snprintf(msg, sizeof msg,
             "For deal %.200s can't find %04d CDU for CHILD deal %.200s.  Latest CHILD CDU found is for %04d",
             parentp->cmo_dealname, yymm(missing), childp->cmo_dealname, yymm(*rp));
    raise(childp, CM_ERRLEVEL_FATAL, msg);
}

} // namespace

void cm_determine_child_cdu_dates(CMO *childp, int early)
{
    CMO *parentp = childp->cmo_parent_cmop;
    CMO *topp = top_deal(childp);
    DEALREF *refp = cm_parent_dealref_released(childp) ? nullptr : childp->cmo_parent_dealrefp;
    char msg[600];

    /* A child of a parent starting at issue reads partial files, unless a
    ** payment rule of a closing-schedule run reads it. */
    if (parentp->cmo_at_issue &&
        !(refp && childp->cmo_closing_sched_case_12 && (refp->dr_kinds & DEALREF_KIND_PAYRULE)))
        childp->cmo_uses_cdp = 1;

    /* The parent's month on the child's clock. */
    const int64_t pl = cm_cdu_date_parent_to_child(parentp, childp, parentp->cmo_latest_cdu_date);
    if (childp->cmo_mega_deal && pl != parentp->cmo_latest_cdu_date) {
        snprintf(msg, sizeof msg,
                 "Problems with DEAL_CLOCK: for Mega/Giant %s CDU date %ld should match parent deal %.200s CDU date %ld ",
                 childp->cmo_dealname, (long)pl, parentp->cmo_dealname, (long)parentp->cmo_latest_cdu_date);
        raise(childp, CM_ERRLEVEL_SERIOUS, msg);
    }
    const int64_t parent_limit =
        parentp->cmo_cdp_until_date > 0 ? cm_cdu_date_parent_to_child(parentp, childp, parentp->cmo_cdp_until_date) : 0;
    if (childp->cmo_uses_cdp) {
        /* The parent took its collateral from its base file: the child's
        ** partial files stand in for it up to the parent's month. */
        if (parentp->cmo_at_issue && parentp->cmo_collat_from_cdi)
            childp->cmo_cdp_until_date = pl;
        else if (parent_limit > 0)
            childp->cmo_cdp_until_date = parent_limit;
    }
    int64_t base = pl;

    /* A grandchild starts no later than its parent's base month carried
    ** down, at the earliest usable month after it. */
    if (parentp->cmo_parent_cmop) {
        int64_t pb = cm_cdu_date_parent_to_child(parentp, childp, parentp->cmo_base_cdu_date);
        if (cm_clock_wl_cdo_or_cln(topp) && modiff_yyyymmdd(topp->cmo_latest_cdu_date, pb) > 3)
            pb = addmo_yyyymmdd(topp->cmo_latest_cdu_date, -3);
        base = std::min(pb, pl);
        const int64_t floor = pb < pl && refp ? creation_floor(childp, refp, pb) : 0;
        if (base < pl) {
            int64_t c = pl;
            for (int64_t m = addmo_yyyymmdd(pl, -1); m >= childp->cmo_issue_cdu_date && c > base;
                 m = addmo_yyyymmdd(m, -1)) {
                const int code = code_of(childp, m);
                if (code == CDU_NONE || m < floor) break;
                if (code == CDU_FULL || code == CDU_PARTIAL) c = m;
            }
            if (c > base) base = c;
        }
    }

    int limit = -1;
    int nm = cm_determine_child_use_hist(childp, parentp, refp, base, &limit);
    int64_t r = 0;
    if (childp->cmo_uses_cdp) {
        int64_t missing = 0;
        if (childp->cmo_cdp_until_date == 0) nm = modiff_yyyymmdd(pl, base);
        const DEALREF *cdp = !(parentp->cmo_cdp_until_date > 0) || pl <= parent_limit ? cdp_date_ref(childp) : nullptr;
        if (cdp) {
            if (cdp->dr_cdp_date < base) {
                snprintf(msg, sizeof msg, "CDP_DATE %ld for child deal %.200s in deal %.200s is too early",
                         (long)cdp->dr_cdp_date, childp->cmo_dealname, topp->cmo_dealname);
                raise(childp, CM_ERRLEVEL_FATAL, msg);
            }
            r = cm_latest_cdu_date_calc(childp, base, nm);
            if (cdp->dr_cdp_date > r) missing = cdp->dr_cdp_date;
        } else {
            r = cm_latest_cdu_date_calc(childp, base, nm);
            for (int64_t m = pl; m > r; m = addmo_yyyymmdd(m, -1)) {
                if (cm_is_payrule_cdu_date(childp, m)) {
                    missing = m;
                    break;
                }
                childp->cmo_child_cdu_stale = 1;
            }
        }
        if (missing) missing_child_files(childp, parentp, base, missing, parent_limit, &r);
        childp->cmo_child_cdu_missing |= parentp->cmo_child_cdu_missing;
        childp->cmo_child_cdu_stale |= parentp->cmo_child_cdu_stale;
    } else {
        r = cm_latest_cdu_date_calc(childp, base, nm);
        /* Examining r's file leaves its partial clause's groups in the deal. */
        if (code_of(childp, r) == CDU_PARTIAL && childp->cmo_n_cdu_partial_groups > 0) childp->cmo_latest_cdu_partial = 1;
        if (nm != ALL_HIST && limit < nm) {
            const int code = code_of(childp, next_payrule_month(childp, r));
            if (code != CDU_NONE && code != CDU_NO_NEW_DATA) childp->cmo_newer_cdu_exists = 1;
        }
    }

    /* Issue and paid-down months. */
    if (base < childp->cmo_issue_cdu_date) {
        if (r < childp->cmo_issue_cdu_date) {
            snprintf(msg, sizeof msg, "Child deal %.200s issued later than parent deal %.200s", childp->cmo_dealname,
                     parentp->cmo_dealname);
            raise(childp, CM_ERRLEVEL_FATAL, msg);
        }
        base = childp->cmo_issue_cdu_date;
    }
    if (childp->cmo_paid_down_cdu_date > 0 && childp->cmo_paid_down_cdu_date <= r && pl > r) r = pl;
    /* The parents' requests for deal parts of this child: the child set-up
    ** makes none, every parent reads the child whole. */

    /* The latest month: the parent's, unless the child's files stop
    ** earlier at a month that pays nothing. */
    childp->cmo_latest_cdu_date = pl;
    if (r < pl) {
        /* A parent that read partial files accepted on its tranches' groups
        ** alone does not need the child's months the groups do not use. */
        const bool retried = parentp->cmo_n_partial_cdu_read > 0 && parentp->cmo_partial_update_state == 2;
        if (!(childp->cmo_uses_cdp && prepricing(childp)) && !retried)
            for (int64_t m = pl; m > r; m = addmo_yyyymmdd(m, -1))
                if (cm_is_payrule_cdu_date(childp, m)) {
                    snprintf(msg, sizeof msg,
                             "For deal %.200s can't find %04d %s for CHILD deal %.200s.  Latest CHILD CDU found is for %04d",
                             parentp->cmo_dealname, yymm(m), kind_text(childp), childp->cmo_dealname, yymm(r));
                    raise(childp, CM_ERRLEVEL_FATAL, msg);
                    break;
                }
        childp->cmo_latest_cdu_date = r;
        childp->cmo_child_cdu_stale = 1;
    } else if (r > pl) {
        childp->cmo_latest_cdu_date = r;
    }
    childp->cmo_base_cdu_date = base;
    const int64_t latest = childp->cmo_latest_cdu_date;
    if (latest != childp->cmo_issue_cdu_date && code_of(childp, latest) == CDU_NONE) {
        snprintf(msg, sizeof msg, "Can't find %04d %s for deal %.200s", yymm(latest), kind_text(childp),
                 childp->cmo_dealname);
        raise(childp, CM_ERRLEVEL_FATAL, msg);
    }

    /* The child settles in the period its parent settles in. */
    childp->cmo_settle_curper = parentp->cmo_startper - 1 - modiff_yyyymmdd(pl, base) +
                                cmo_diff_curper_to_child(parentp, childp) - std::max(0, modiff_yyyymmdd(base, latest));
    int64_t settle = std::max(cm_clock_curper_to_paydate(childp, childp->cmo_settle_curper), childp->cmo_deal_settle_date);
    const int64_t adjusted = cm_determine_child_adj_settle_date(parentp, refp, childp, settle);
    if (adjusted < settle) {
        settle = adjusted;
        parentp->cmo_child_settle_moved = 1;
    }
    if (errchk(childp) >= CM_ERRLEVEL_MODERATE && parentp->cmo_cutoff_date > 0) {
        const int k = cm_child_required_use_hist_from_parent_cutoff_date(childp, parentp, base);
        if (k > 0) {
            int64_t t = addmo_yyyymmdd(base, k);
            while (t > base && !cm_is_payrule_cdu_date(childp, t)) t = addmo_yyyymmdd(t, -1);
            const int code = code_of(childp, t);
            if (code == CDU_NONE || code == CDU_NO_NEW_DATA) {
                snprintf(msg, sizeof msg,
                         " For deal %.200s with collateral cutoff date %ld can't find %04d %s for the child deal %.200s",
                         parentp->cmo_dealname, (long)parentp->cmo_cutoff_date, yymm(t), kind_text(childp),
                         childp->cmo_dealname);
                raise(childp, CM_ERRLEVEL_MODERATE, msg);
            }
        }
    }
    childp->cmo_settle_date = settle;
    childp->cmo_requested_settle_date = settle;
    if (!early) {
        cm_setup_settle_clock_info(childp, settle, CM_SETTLE_NO_MOVE_BACK);
        cm_setup_settle_clock_info(childp, settle, CM_SETTLE_DEAL_ONLY);
    }
}
