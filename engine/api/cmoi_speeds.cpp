/*
** The run's prepayment speeds: the assumptions' speed moved onto the deal
** and onto the calculator blocks that project its pools.
**
** Built this far: one constant speed (no prepayment, a constant SMM or
** CPR, or a CPR vector of one entry) for a deal without child deals,
** without a speed callback. Other speed forms raise "cmo_ispeeds: ... not
** yet supported".
*/
#include "engine/api/cmoi_speeds.h"

#include <cstdio>

#include "engine/calc/cmbs.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmothread.h"

namespace {

/* The block takes the deal's speed; it borrows the deal's one-entry vector. */
void give_block(CMO *cmop, MB *mbp, int block_type)
{
    if (!mbp) return;
    mbp->mb_speed_type = (unsigned char)block_type;
    mbp->mb_speed = cmop->cmo_speed_vect[1];
    mbp->mb_n_speeds = cmop->cmo_n_speeds;
    mbp->mb_vspeeds = cmop->cmo_n_speeds > 0 ? cmop->cmo_speed_vect : nullptr;
}

} // namespace

void cmo_ispeeds(CMO *cmop, int speed_type, int n_speeds, const double *vspeeds, void *speed_fcn)
{
    if (speed_fcn) cm_not_yet_supported(cmop, "cmo_ispeeds", "speed callbacks");
    if (cmop->cmo_childrefs || cmop->cmo_parent_cmop) cm_not_yet_supported(cmop, "cmo_ispeeds", "deals with child deals");
    int block_type = speed_type;
    double speed = 0.0;
    switch (speed_type) {
    case CMO_SPEED_NONE:
        /* No prepayment: a CPR of 0. */
        block_type = CMO_SPEED_CPR;
        n_speeds = 0;
        break;
    case CMO_SPEED_SMM:
    case CMO_SPEED_CPR:
    case CMO_SPEED_VCPR:
        if (n_speeds < 1 || !vspeeds) {
            char msg[120];
            snprintf(msg, sizeof msg, "cmo_ispeeds: speed type %d needs a speed vector of one entry or more",
                     speed_type);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
            return;
        }
        if (n_speeds != 1) cm_not_yet_supported(cmop, "cmo_ispeeds", "speed vectors");
        speed = vspeeds[1];
        /* A vector of one entry is its constant form. */
        if (speed_type == CMO_SPEED_VCPR) block_type = CMO_SPEED_CPR;
        break;
    default:
        cm_not_yet_supported(cmop, "cmo_ispeeds", "this speed type");
    }
    if (!(speed >= 0.0 && speed <= 100.0)) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cmo_ispeeds: a speed must lie between 0 and 100 percent", "",
                  "");
        return;
    }
    cmop->cmo_speed_type = speed_type;
    cmop->cmo_speed_fcn = speed_fcn;
    cmop->cmo_speed_cached = 9999999.0;
    cmop->cmo_n_speeds = n_speeds;
    cmop->cmo_speed_vect[0] = speed;
    cmop->cmo_speed_vect[1] = speed;
    give_block(cmop, cm_thread_on(cmop) ? cm_thread_get_pool_mbp(cmop) : cmop->cmo_pool_mbp, block_type);
    if (cmop->cmo_vgroupp && cmop->cmo_max_groupno >= 0 && cmop->cmo_vgroupp[0])
        give_block(cmop, &cmop->cmo_vgroupp[0]->group_mb, block_type);
}
