/*
** The stage in force of a block: its own stage, or the NEXTSTAGE stage of
** its deal-file chain in force at a date (history and scenario chains are
** not built yet).
*/
#include "engine/accounting/cmoacct.h"

#include "engine/accounting/cmoacct_period.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"

void cm_init_current_stagep(CMO *, BLOCK *blkp)
{
    BLOCK_STAGE *stagep = &blkp->pb_stage;
    blkp->pb_curstagep = stagep;
    blkp->pb_cur_businessdayp = stagep->stage_businessdayp;
    blkp->pb_cur_daycountp = stagep->stage_daycountp;
    blkp->pb_freq_mos = stagep->stage_freq_mos;
}

namespace {

/* Whole months from a to b (YYYYMMDD dates). */
int64_t months_from(int64_t a, int64_t b) { return (b / 10000 * 12 + b / 100 % 100) - (a / 10000 * 12 + a / 100 % 100); }

/* The stage, its day count and its business-day rule become the block's
** current ones; the frequency copy stays. */
void make_current(BLOCK *blkp, BLOCK_STAGE *stagep)
{
    blkp->pb_curstagep = stagep;
    blkp->pb_cur_businessdayp = stagep->stage_businessdayp;
    blkp->pb_cur_daycountp = stagep->stage_daycountp;
}

} // namespace

/* The stage in force at the date: the last dated stage of the deal-file
** chain that starts no later than the date's month (a stage starting later
** in that month already counts); WHEN stages come into force only in a
** run. With from_start 0 the walk goes on from the current stage. History
** and scenario chains are not kept yet, so the deal-file chain is the one
** walked. */
BLOCK_STAGE *cmo_set_current_stagep(CMO *cmop, BLOCK *blkp, int64_t date, int from_start)
{
    if (!blkp->pb_stage.stage_nextp) {
        cm_init_current_stagep(cmop, blkp);
        return blkp->pb_curstagep;
    }
    BLOCK_STAGE *sp = &blkp->pb_stage;
    if (!from_start) {
        if (!blkp->pb_curstagep) cm_init_current_stagep(cmop, blkp);
        sp = blkp->pb_curstagep;
        if (!sp->stage_nextp) return sp;
    }
    for (; sp; sp = sp->stage_nextp) {
        if (sp->stage_when_exprp) continue;
        if (sp->stage_start > date && months_from(date, sp->stage_start) > 0) break;
        make_current(blkp, sp);
    }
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

void cm_restore_stagep(CMO *cmop, BLOCK *blkp, BLOCK_STAGE *stagep)
{
    if (!stagep || !blkp->pb_stage.stage_nextp) {
        cm_init_current_stagep(cmop, blkp);
        return;
    }
    make_current(blkp, stagep);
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

BlockStageScope::BlockStageScope(CMO *c, BLOCK *b, int64_t date)
    : cmop(c), blkp(b), saved(b->pb_curstagep), staged(b->pb_stage.stage_nextp != nullptr)
{
    if (staged) cmo_set_current_stagep(cmop, blkp, date, 1);
}

BlockStageScope::~BlockStageScope()
{
    if (staged) cm_restore_stagep(cmop, blkp, saved);
}
