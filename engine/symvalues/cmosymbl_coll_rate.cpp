/*
** Balance-weighted collateral rates of groups: one group's coupon rate or
** margin added into a weighted sum its caller builds over several groups
** (COLL_NETRATE, COLL_GROSSRATE, COLL_NETMARGIN, COLL_GROSSMARGIN,
** COLL_NETRATE_MTGDUE, COLL_END_NETRATE). The caller divides the sum by the
** weight after its last group.
*/
#include <cstdio>

#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"

namespace {

/* Below this weight a group does not count in the average. */
constexpr double kMinWeight = 0.0005;

} // namespace

void cmsymblfunc_coll_rate(CMO *cmop, int groupno, int gross, int margin, int asof, double *wsump, double *wtp)
{
    if (cmop->cmo_coll_rate_watch && !cmop->cmo_parent_cmop && cmop->cmo_coll_use_marker <= 0)
        cmop->cmo_coll_use_marker = 1;
    double w = 0.0, rate = 0.0;
    switch (asof) {
    case 0: /* the start of the collateral period */
        w = cm_coll_prev_bal(cmop, groupno);
        rate = cm_coll_rate_lagmon(cmop, groupno, gross, margin, 0);
        break;
    case 1: /* the mortgage due date */
        w = cm_coll_prev_bal(cmop, groupno) - cm_coll_part_prepay_lagmon(cmop, groupno, 0, 0);
        rate = cm_coll_rate_due(cmop, groupno, gross);
        break;
    case 2: /* the end of the collateral period */
        w = cm_coll_bal_lagmon(cmop, groupno, 0);
        rate = cm_coll_rate_lagmon(cmop, groupno, gross, margin, -1);
        break;
    default: {
        CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
        if (check.active()) {
            char msg[64];
            snprintf(msg, sizeof msg, "CMOSYMBL: Bad ASOF type, %d", asof);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        }
        break;
    }
    }
    if (w < kMinWeight) return; /* a weight that is no number counts */
    if (wtp) *wtp += w;
    *wsump += w * rate;
}
