/*
** Releases deal loading calls at its end: the cross-deal cache's IDX
** index-history files.
*/
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

// Frees one cached index file from the inside out: names, lines, line array, record. The slot is
// then NULL, so a repeated call returns early, while the table keeps its size and the other slots
// their numbers.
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
    // The table and its count must stay in place until this loop ends, because each call checks
    // its slot against both.
    for (int i = 0; i < xp->xenv_nidx; ++i) cmo_free_idxfile(cmop, xp, i);
    norvasys_free(xp->xenv_vidx, 0, &cmop->cmo_sys, nullptr);
    xp->xenv_vidx = nullptr;
    xp->xenv_nidx = 0;
}
