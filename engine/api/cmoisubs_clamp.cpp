/*
** Floater clamping: when the host asked for clamped floaters, floating
** blocks take a fixed coupon. Built this far for a deal without a floating
** block to clamp (or a host that did not ask); a floater to clamp raises
** "not yet supported".
*/
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"

void cm_clamp_floaters(CMO *cmop, int)
{
    if (!cmop->cmo_clamp_floaters) return;
    for (const BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next)
        if (bp->pb_is_floater && !(bp->pb_trp && bp->pb_trp->t_no_clamp))
            cm_not_yet_supported(cmop, "cm_clamp_floaters", "a floating block to clamp");
}
