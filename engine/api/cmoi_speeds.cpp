/*
** The run's prepayment speeds: the assumptions' speeds moved onto every
** deal of the tree and onto the calculator blocks that project its pools.
**
** The deal borrows the host's speed vector (1-based, n_speeds entries). A
** block borrows it too, unless the block owns its vectors: then it copies
** the first n_speeds + 1 values into its own vector of the deal's maximum
** vector length + 21 doubles, never more than that vector holds. Speed
** callbacks raise "cmo_ispeeds: speed callbacks: not yet supported".
*/
#include "engine/api/cmoi_speeds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/calc/cmbs.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmotraverse.h"
#include "sys/commutil_mem.h"

namespace {

const char kSpeedsWalk = 0;

/* The block takes the deal's speeds. */
void give_block(CMO *cmop, MB *mbp, int block_type)
{
    if (!mbp) return;
    const int n = cmop->cmo_n_speeds;
    const double *src = cmop->cmo_vspeeds;
    mbp->mb_speed_type = (unsigned char)block_type;
    mbp->mb_speed = src && n > 0 ? src[1] : 0.0;
    mbp->mb_n_speeds = n;
    if (!mbp->mb_owns_vects) {
        mbp->mb_vspeeds = const_cast<double *>(src);
        return;
    }
    if (!src) {
        if (mbp->mb_vspeeds) norvasys_free(mbp->mb_vspeeds, 0, &cmop->cmo_sys, nullptr);
        mbp->mb_vspeeds = nullptr;
        return;
    }
    const int len = std::max(cmop->cmo_max_cf_vectsize, 0) + 21;
    if (!mbp->mb_vspeeds)
        mbp->mb_vspeeds = (double *)norvasys_sizemalloc_exact((int64_t)len * (int64_t)sizeof(double), &cmop->cmo_sys,
                                                              nullptr);
    const int take = std::min(std::max(n, 0) + 1, len);
    memcpy(mbp->mb_vspeeds, src, (size_t)take * sizeof(double));
}

void check(CMO *cmop, int speed_type, int n_speeds, const double *vspeeds)
{
    if (speed_type == CMO_SPEED_NONE) return;
    if (n_speeds < 1 || !vspeeds) {
        char msg[120];
        snprintf(msg, sizeof msg, "cmo_ispeeds: speed type %d needs a speed vector of one entry or more", speed_type);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return;
    }
    /* A rate speed is a percentage; the curve forms (PSA and the like) are
    ** checked by the calculator that reads them. */
    if (speed_type == CMO_SPEED_SMM || speed_type == CMO_SPEED_CPR || speed_type == CMO_SPEED_VCPR)
        for (int i = 1; i <= n_speeds; ++i)
            if (!(vspeeds[i] >= 0.0 && vspeeds[i] <= 100.0)) {
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                          "cmo_ispeeds: a speed must lie between 0 and 100 percent", "", "");
                return;
            }
}

} // namespace

void cmo_ispeeds(CMO *cmop, int speed_type, int n_speeds, const double *vspeeds, void *speed_fcn)
{
    if (speed_fcn) cm_not_yet_supported(cmop, "cmo_ispeeds", "speed callbacks");
    if (speed_type == CMO_SPEED_NONE) {
        n_speeds = 0;
        vspeeds = nullptr;
    }
    check(cmop, speed_type, n_speeds, vspeeds);
    const int block_type = cm_speed_calc_type(speed_type, n_speeds);
    auto visit = [&](CMO *dealp) {
        dealp->cmo_speed_type = speed_type;
        dealp->cmo_speed_fcn = speed_fcn;
        dealp->cmo_speed_cached = 9999999.0;
        dealp->cmo_n_speeds = n_speeds;
        dealp->cmo_vspeeds = const_cast<double *>(vspeeds);
        const double first = vspeeds && n_speeds > 0 ? vspeeds[1] : 0.0;
        dealp->cmo_speed_vect[0] = first;
        dealp->cmo_speed_vect[1] = first;
        give_block(dealp, cm_thread_on(dealp) ? cm_thread_get_pool_mbp(dealp) : dealp->cmo_pool_mbp, block_type);
        if (dealp->cmo_vgroupp && dealp->cmo_max_groupno >= 0 && dealp->cmo_vgroupp[0])
            give_block(dealp, &dealp->cmo_vgroupp[0]->group_mb, block_type);
        return true;
    };
    cm_traverse_tree(cmop, &kSpeedsWalk, true, visit);
}
