/*
** The stage in force of a block as its readers first set it: the block's
** own stage, before the run or an update file picks another.
*/
#ifndef CMOBLOCK_STAGE_H
#define CMOBLOCK_STAGE_H

#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"

/* Makes the block's own stage the stage in force: pb_curstagep, its
** business-day rule, its day count as the coupon's, and its frequency. */
inline void cm_init_current_stagep(CMO *, BLOCK *blkp)
{
    BLOCK_STAGE *stagep = &blkp->pb_stage;
    blkp->pb_curstagep = stagep;
    blkp->pb_cur_businessdayp = stagep->stage_businessdayp;
    blkp->pb_cur_daycountp = stagep->stage_daycountp;
    blkp->pb_freq_mos = stagep->stage_freq_mos;
}

#endif
