// Pass-through bands 1 .. n for a group, as a PASS_THRU_RATE record would
// give them (header-only, so that the fuzz targets use it too).
#ifndef TESTSUPPORT_XRS_BANDS_H
#define TESTSUPPORT_XRS_BANDS_H

#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "sys/commutil_mem.h"

namespace testsupport {

inline void add_xrs_bands(CMO *cmop, GROUP *gp, int n)
{
    gp->group_v_xrsp = (XRS **)norvasys_sizemalloc_exact(n * (int64_t)sizeof(XRS *), &cmop->cmo_sys, nullptr);
    for (int i = 0; i < n; i++) {
        gp->group_v_xrsp[i] = (XRS *)norvasys_sizemalloc_exact(sizeof(XRS), &cmop->cmo_sys, nullptr);
        gp->group_v_xrsp[i]->xrs_xrsno = i + 1;
        gp->group_v_xrsp[i]->xrs_parent_groupno = gp->group_no;
    }
    gp->group_n_xrs = n;
}

} // namespace testsupport

#endif
