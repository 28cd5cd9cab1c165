/*
** Releases deal loading calls at its end: the cross-deal cache's index
** files. IDX files are not read yet, so a cache holding one is refused.
*/
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/runtime/cmoerr.h"

void cmo_free_xenv_v_idx_files(CMO *cmop)
{
    XENV *xp = cmop->cmo_cmoenvp ? cmop->cmo_cmoenvp->cmoenv_xenvp : nullptr;
    if (!xp || !xp->xenv_vidx) return;
    for (int i = 0; i < xp->xenv_nidx; ++i)
        if (xp->xenv_vidx[i]) cm_not_yet_supported(cmop, "cmo_free_xenv_v_idx_files", "cached IDX files");
    norvasys_free(xp->xenv_vidx, 0, &cmop->cmo_sys, nullptr);
    xp->xenv_vidx = nullptr;
    xp->xenv_nidx = 0;
}
