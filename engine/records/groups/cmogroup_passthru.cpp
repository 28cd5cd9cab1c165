/*
** Pass-through rates of collateral groups as the block readers ask for
** them: the single rate, the IO strip's, or a strip's rate.
*/
#include "engine/records/groups/cmogroup_passthru.h"

#include "engine/lang/cmopars_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

const GROUP *group_of(CMO *cmop, int g)
{
    if (!cmop->cmo_vgroupp || g < 0 || g > cmop->cmo_max_groupno) return nullptr;
    return cmop->cmo_vgroupp[g];
}

} // namespace

double cm_pass_thru_rate(CMO *cmop, int groupno, int xrs_type, const char *message)
{
    const GROUP *gp = group_of(cmop, groupno);
    const GROUP *g0 = group_of(cmop, 0);
    double r = -1;
    int i;
    if (xrs_type == 0) {
        if (gp && gp->group_has_pass_thru_rate) r = gp->group_pass_thru_rate;
        else if (g0 && g0->group_has_pass_thru_rate) r = g0->group_pass_thru_rate;
        i = 1;
    } else if (xrs_type == -2) {
        if (gp && gp->group_xrsio_rate > 0) r = gp->group_xrsio_rate;
        i = 2;
    } else if (xrs_type == -1) {
        r = 0.0;
        i = 0;
    } else {
        i = xrs_type - 1;
    }
    /* An ordinary group with strips answers from them. */
    if (gp && !gp->group_is_pseudo && gp->group_n_xrs != 0 && gp->group_n_xrs != GROUP_N_XRS_NEEDED) {
        if (i < 0 || i >= gp->group_n_xrs || !gp->group_v_xrsp) {
            /* The strip asked for is not there: nothing is read past the
            ** group's strips, also when the error is taken by a hook. */
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("%s (%d)", "CM_PASS_THRU_RATE: bad XRS_type", xrs_type).c_str(), "", "");
            return -1;
        }
        r = gp->group_v_xrsp[i]->xrs_rate;
    }
    if (r < 0)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("%s (%d)", message, groupno).c_str(), "", "");
    return r;
}
