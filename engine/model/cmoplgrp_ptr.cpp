/*
** Pass-through rates of collateral groups as the block readers ask for
** them. The rates of excess-servicing strips come with the strip records
** and raise until they are built.
*/
#include "engine/model/cmoplgrp.h"

#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmotranche.h"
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
    if (xrs_type == 0) {
        if (gp && gp->group_has_pass_thru_rate) r = gp->group_pass_thru_rate;
        else if (g0 && g0->group_has_pass_thru_rate) r = g0->group_pass_thru_rate;
    } else if (xrs_type == -2) {
        if (gp && gp->group_xrsio_rate > 0) r = gp->group_xrsio_rate;
    } else if (xrs_type == -1) {
        r = 0.0;
    }
    if (gp && !gp->group_is_pseudo && gp->group_n_xrs != 0 && gp->group_n_xrs != -999)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_pass_thru_rate: excess-servicing strip rates: not yet supported",
                  "", "");
    if (r < 0)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("%s (%d)", message, groupno).c_str(), "", "");
    return r;
}
