/*
** Period offsets and matching dates between the deals of a deal tree: who
** holds whom, the child pay date of a parent's period 1 under the parent's
** USE_CHILD_FIRSTPAY_DATE, offsets along the parent chain and update months
** converted down from the top deal. Entries dropped from a reference list
** take no part in the searches.
*/
#include <cstring>

#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/load/cmodealref.h"
#include "sys/compdate.h"

int cm_is_direct_parent_cmop(CMO *parentp, CMO *childp)
{
    if (!parentp || !childp) return 0;
    if (childp->cmo_parent_cmop == parentp) return 1;
    for (const DEALREF *drp = parentp->cmo_dealrefp; drp; drp = drp->dr_next)
        if (!drp->dr_dropped && drp->dr_child == childp) return 1;
    return 0;
}

int cm_is_parent_cmop(CMO *ap, CMO *bp)
{
    for (CMO *p = bp ? bp->cmo_parent_cmop : nullptr; p; p = p->cmo_parent_cmop)
        if (p == ap) return 1;
    return 0;
}

int64_t cm_parent_anchor_date_to_child_paydate(CMO *parentp, const char *child_name, int child_paydd)
{
    int64_t base = parentp->cmo_curper_anchor_date;
    switch (parentp->cmo_child_firstpay_mode) {
    case 1:
    case 3: base = parentp->cmo_child_firstpay_date; break;
    case 2: {
        const DEALREF *hitp = nullptr;
        for (const DEALREF *drp = parentp->cmo_dealrefp; drp && !hitp; drp = drp->dr_next)
            if (!drp->dr_dropped && drp->dr_dealname && child_name && strcmp(drp->dr_dealname, child_name) == 0)
                hitp = drp;
        if (hitp && hitp->dr_child_firstpay_date > 0)
            base = hitp->dr_child_firstpay_date;
        else if (parentp->cmo_child_firstpay_date >= 1)
            base = parentp->cmo_child_firstpay_date;
        break;
    }
    default: break;
    }
    /* The last date on the child's pay day on or before the base date. */
    return addmo_yyyymmdd(cm_next_paydate(base, child_paydd), -1);
}

int cm_diff_curper(CMO *ap, CMO *bp)
{
    if (cm_is_direct_parent_cmop(ap, bp)) return cmo_diff_curper_to_child(ap, bp);
    if (!cm_is_parent_cmop(ap, bp)) return ap == bp ? 0 : cmo_diff_curper_to_child(ap, bp);
    int sum = 0;
    for (CMO *cp = bp; cp && cp != ap; cp = cp->cmo_parent_cmop) sum += cmo_diff_curper_to_child(cp->cmo_parent_cmop, cp);
    return sum;
}

int cm_diff_curper_runtime(CMO *parentp, CMO *childp)
{
    for (const DEALREF *drp = parentp->cmo_dealrefp; drp; drp = drp->dr_next)
        if (!drp->dr_dropped && drp->dr_child == childp) return drp->dr_per_diff;
    return 0;
}

int64_t cm_deal_paydate_to_child_paydate(CMO *parentp, int64_t paydate, const char *child_name, int child_paydd)
{
    const int64_t first = cm_parent_anchor_date_to_child_paydate(parentp, child_name, child_paydd);
    return addmo_yyyymmdd(first, cm_clock_paydate_to_curper(parentp, paydate) - 1);
}

int64_t cm_cdu_date_matriarch_to_child(CMO *childp, int64_t top_cdu_date)
{
    CMO *parentp = childp->cmo_parent_cmop;
    if (!parentp) return top_cdu_date;
    const int64_t parent_cdu = parentp->cmo_parent_cmop ? cm_cdu_date_matriarch_to_child(parentp, top_cdu_date)
                                                        : top_cdu_date;
    return cm_cdu_date_parent_to_child(parentp, childp, parent_cdu);
}
