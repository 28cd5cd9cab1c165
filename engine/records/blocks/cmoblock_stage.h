/*
** The stages of a block: its own stage and NEXTSTAGE stages (the deal-file
** chain), the history chain extended by the stages update files give, and
** per result scenario the chain of stages triggered in a run; which stage
** is in force at a date and the periods of each stage. The readers, the
** clock and the payment run all set the stage in force through these.
**
** The history and scenario chains belong to the block and go with it
** (cmo_free_stages_list, engine/records/blocks/cmopars2.h).
*/
#ifndef CMOBLOCK_STAGE_H
#define CMOBLOCK_STAGE_H

#include <cstdint>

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

/* ---- The chains of stages and the stage in force (cmoblock_stage.cpp) ---- */

/* Makes the stage in force at the date current: with mode 1 chosen among
** the scenario, history or deal-file chain from its start; with 0 moved
** forward from the current stage only. */
BLOCK_STAGE *cmo_set_current_stagep(CMO *cmop, BLOCK *blkp, int64_t date, int mode);
void cm_init_block_hist_stages(CMO *cmop, BLOCK *blkp);
void cm_init_block_scen_stages(CMO *cmop, BLOCK *blkp);
void cm_restore_stagep(CMO *cmop, BLOCK *blkp, BLOCK_STAGE *savedp);
/* The stage in force at a date made current for a scope and put back on
** every way out of it, errors included. A block without NEXTSTAGE stages is
** left as it is. */
struct BlockStageScope {
    CMO *cmop;
    BLOCK *blkp;
    BLOCK_STAGE *saved;
    bool staged;
    BlockStageScope(CMO *c, BLOCK *b, int64_t date);
    ~BlockStageScope();
    BlockStageScope(const BlockStageScope &) = delete;
    BlockStageScope &operator=(const BlockStageScope &) = delete;
};
/* The anchor, first pay and first interest pay periods of a stage
** following prevp. */
void cm_setup_block_stage_anchor_per(CMO *cmop, BLOCK *blkp, BLOCK_STAGE *stagep, BLOCK_STAGE *prevp);
void cm_setup_block_cdi_stages_clock_info(CMO *cmop, BLOCK *blkp);
/* Inserts a stage read from an update file into the history chain, which
** takes it over (the history chain is made first when there is none; the
** stage is released when that raises). */
void cm_add_block_hist_stage(CMO *cmop, BLOCK *blkp, BLOCK_STAGE *stagep);
void cm_maybe_add_block_addl_hist_stages(CMO *cmop, BLOCK *blkp);
/* A coupon found, while the deal is read, to depend on the collateral
** marks the deal for the first-period run at open (the first byte of
** cmo_first_period_flags becomes 2). */
void cm_mark_first_period_needed(CMO *cmop);
void cm_add_block_scen_stage(CMO *cmop, BLOCK *blkp);
/* After the first-period run at deal open: the stages scenario 0 has in
** force up to the month of the block's first payment after settlement are
** copied over the history chain, node by node; nodes the chain lacks are
** appended and marked as made by this run (scenario state 3), so that later
** scenario chains stop before them. */
void cm_cpy_block_stage_info_after_run_first_period_cfs(CMO *cmop, BLOCK *blkp);

#endif
