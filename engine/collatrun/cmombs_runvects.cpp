/*
** What a calculator block takes from the run: its prepayment speeds.
*/
#include "engine/collatrun/cmombs_runvects.h"

#include <algorithm>
#include <cstring>

#include "engine/calc/cmbs.h"
#include "sys/commutil_mem.h"

// Hands a block its prepayment speeds, either by borrowing the caller's array, which must then
// outlive the block's use of it, or by filling a vector the block owns.
void cm_mb_take_speeds(CMO *cmop, MB *mbp, int n_speeds, const double *vspeeds)
{
    mbp->mb_n_speeds = n_speeds;
    if (!mbp->mb_owns_vects) {
        mbp->mb_vspeeds = const_cast<double *>(vspeeds);
        return;
    }
    if (!vspeeds) {
        if (mbp->mb_vspeeds) norvasys_free(mbp->mb_vspeeds, 0, &cmop->cmo_sys, nullptr);
        mbp->mb_vspeeds = nullptr;
        return;
    }
    const int len = std::max(cmop->cmo_max_cf_vectsize, 0) + 21;
    if (!mbp->mb_vspeeds)
        mbp->mb_vspeeds = (double *)norvasys_sizemalloc_exact((int64_t)len * (int64_t)sizeof(double), &cmop->cmo_sys,
                                                              nullptr);
    // Entry 0 is copied along with the 1-based speeds, so 360 speeds take 361 values, cut to len
    // if longer.
    const int take = std::min(std::max(n_speeds, 0) + 1, len);
    memcpy(mbp->mb_vspeeds, vspeeds, (size_t)take * sizeof(double));
}
