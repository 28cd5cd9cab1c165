/*
** The cross-deal cache's IDX index-history files: one file's release, the
** release deal loading calls at its end, and the cache's release hook.
*/
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease_hooks.h"
#include "sys/commutil_mem.h"

void cmo_free_idxfile(CMO *cmop, XENV *xenvp, int slot)
{
    if (!xenvp || !xenvp->xenv_vidx || slot < 0 || slot >= xenvp->xenv_nidx) return;
    IDXFILE *fp = (IDXFILE *)xenvp->xenv_vidx[slot];
    if (!fp) return;
    NORVASYS *sysp = cmop ? &cmop->cmo_sys : nullptr; /* a holder's cache may go with no deal */
    norvasys_free(fp->idxf_name, 0, sysp, nullptr);
    norvasys_free(fp->idxf_full_name, 0, sysp, nullptr);
    for (int i = 0; i < fp->idxf_nlines; i++) norvasys_free(fp->idxf_lines[i], 0, sysp, nullptr);
    norvasys_free(fp->idxf_lines, 0, sysp, nullptr);
    norvasys_free(fp, sizeof(IDXFILE), sysp, nullptr);
    xenvp->xenv_vidx[slot] = nullptr;
}

void cmo_free_xenv_v_idx_files(CMO *cmop)
{
    XENV *xp = cmop->cmo_cmoenvp ? cmop->cmo_cmoenvp->cmoenv_xenvp : nullptr;
    if (!xp || !xp->xenv_vidx) return;
    for (int i = 0; i < xp->xenv_nidx; ++i) cmo_free_idxfile(cmop, xp, i);
    norvasys_free(xp->xenv_vidx, 0, &cmop->cmo_sys, nullptr);
    xp->xenv_vidx = nullptr;
    xp->xenv_nidx = 0;
}

/* Every cached index-history file with the cache's vector, at the release
** of the cache (cmo_free_xenvp). */
static void cmo_free_xenv_idx_files(CMO *cmop, XENV *xp)
{
    for (int i = 0; xp->xenv_vidx && i < xp->xenv_nidx; i++) cmo_free_idxfile(cmop, xp, i);
    if (xp->xenv_vidx) norvasys_free(xp->xenv_vidx, 0, cmop ? &cmop->cmo_sys : nullptr, nullptr);
    xp->xenv_vidx = nullptr;
    xp->xenv_nidx = 0;
}
CM_XENV_RELEASE_HOOK(CMO_XENVREL_IDX_FILES, cmo_free_xenv_idx_files); /* released with its cache (cmo_free_xenvp) */
