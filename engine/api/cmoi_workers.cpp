/*
** Small interface workers the opening of a deal calls: the rate-modification
** block of the cash-flow assumptions and the release of the lent work
** buffers at an interface exit.
*/
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

/* The rate-modification block of the cash-flow assumptions: the plain path,
** no shift. */
void cm_init_cfassum_ratemodp(CMO *, CFA_RATEMOD *ratemodp)
{
    ratemodp->cfrm_n_paths = 0;
    ratemodp->cfrm_rate_shift = 0.0;
}

/* Every work buffer still lent out goes back to the cache's free list. */
void cm_free_active_tmpbuffs(CMO *cmop)
{
    CMOENV *envp = cmop ? cm_cmoenvp(cmop) : nullptr;
    XENV *xp = envp ? envp->cmoenv_xenvp : nullptr;
    if (!xp) return;
    while (CMO_TMPBUFF *bp = xp->xenv_tmpbuff_inuse) {
        xp->xenv_tmpbuff_inuse = bp->tmpbuff_nextp;
        bp->tmpbuff_nextp = xp->xenv_tmpbuff_free;
        xp->xenv_tmpbuff_free = bp;
    }
}
