/*
** The stage in force of a block: its own stage (history and scenario
** stages are not built yet).
*/
#include "engine/model/cmoacct.h"

#include "engine/model/cmoacct_period.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmotranche.h"

void cm_init_current_stagep(CMO *, BLOCK *blkp)
{
    BLOCK_STAGE *stagep = &blkp->pb_stage;
    blkp->pb_curstagep = stagep;
    blkp->pb_cur_businessdayp = stagep->stage_businessdayp;
    blkp->pb_cur_daycountp = stagep->stage_daycountp;
    blkp->pb_freq_mos = stagep->stage_freq_mos;
}

/* The block's own stage is the one in force at every date while the block
** has no history or scenario stages. */
BLOCK_STAGE *cmo_set_current_stagep(CMO *cmop, BLOCK *blkp, int64_t, int)
{
    if (blkp->pb_stage.stage_nextp) cm_not_yet_supported(cmop, "cmo_set_current_stagep", "NEXTSTAGE stages");
    cm_init_current_stagep(cmop, blkp);
    return blkp->pb_curstagep;
}

void cm_init_block_hist_stages(CMO *cmop, BLOCK *blkp)
{
    if (blkp->pb_stage.stage_nextp || blkp->pb_stage_info_seen)
        cm_not_yet_supported(cmop, "cm_init_block_hist_stages", "history stages");
}

void cm_init_block_scen_stages(CMO *cmop, BLOCK *blkp)
{
    if (blkp->pb_stage.stage_nextp) cm_not_yet_supported(cmop, "cm_init_block_scen_stages", "scenario stages");
}

void cm_restore_stagep(CMO *cmop, BLOCK *blkp, BLOCK_STAGE *)
{
    if (blkp->pb_stage.stage_nextp) cm_not_yet_supported(cmop, "cm_restore_stagep", "NEXTSTAGE stages");
    cm_init_current_stagep(cmop, blkp);
}

void cm_setup_block_stage_anchor_per(CMO *cmop, BLOCK *blkp)
{
    if (blkp->pb_stage.stage_nextp) cm_not_yet_supported(cmop, "cm_setup_block_stage_anchor_per");
}

void cm_setup_block_cdi_stages_clock_info(CMO *cmop, BLOCK *blkp)
{
    if (blkp->pb_stage.stage_nextp) cm_not_yet_supported(cmop, "cm_setup_block_cdi_stages_clock_info");
}

void cm_maybe_add_block_addl_hist_stages(CMO *cmop, BLOCK *blkp)
{
    if (blkp->pb_stage.stage_nextp) cm_not_yet_supported(cmop, "cm_maybe_add_block_addl_hist_stages");
}

void cm_add_block_scen_stage(CMO *cmop, BLOCK *blkp)
{
    if (blkp->pb_stage.stage_nextp) cm_not_yet_supported(cmop, "cm_add_block_scen_stage");
}
