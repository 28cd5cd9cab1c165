/*
** Totals over a block's shortfall array and its current NSINT vector.
*/
#include "engine/records/tranches/cmotranche.h"
#include "engine/waterfall/cmorules.h"

// Adds up a block's four non-supported interest shortfall kinds, which lie next to each other in
// the accumulated array and in the current vector.
double cm_blk_nsints_accum_total(CMO *, const double *shortfalls)
{
    if (!shortfalls) return 0.0;
    return shortfalls[BLOCK_SHORTFALL_NSINT_FULLPREPAY] + shortfalls[BLOCK_SHORTFALL_NSINT_FULLPREPAY + 1] +
           shortfalls[BLOCK_SHORTFALL_NSINT_FULLPREPAY + 2] + shortfalls[BLOCK_SHORTFALL_NSINT_FULLPREPAY + 3];
}

double cm_nsints_total(CMO *, const double *nsints) { return nsints[0] + nsints[1] + nsints[2] + nsints[3]; }

double cm_blk_nsints_total(CMO *cmop, const BLOCK *blkp)
{
    // The vector is read only once pb_has_cur_nsints is set; until then the total is 0.
    return blkp->pb_has_cur_nsints ? cm_nsints_total(cmop, blkp->pb_cur_nsints) : 0.0;
}
