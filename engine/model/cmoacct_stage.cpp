/*
** The stage in force of a block.
*/
#include "engine/model/cmoacct.h"

#include "engine/parse/cmotranche.h"

void cm_init_current_stagep(CMO *, BLOCK *blkp)
{
    BLOCK_STAGE *stagep = &blkp->pb_stage;
    blkp->pb_curstagep = stagep;
    blkp->pb_cur_businessdayp = stagep->stage_businessdayp;
    blkp->pb_cur_daycountp = stagep->stage_daycountp;
    blkp->pb_freq_mos = stagep->stage_freq_mos;
}
