/*
** Totals over a block's shortfall array.
*/
#include "engine/records/cmotranche.h"
#include "engine/waterfall/cmorules.h"

double cm_blk_nsints_accum_total(CMO *, const double *shortfalls)
{
    if (!shortfalls) return 0.0;
    return shortfalls[BLOCK_SHORTFALL_NSINT_FULLPREPAY] + shortfalls[BLOCK_SHORTFALL_NSINT_FULLPREPAY + 1] +
           shortfalls[BLOCK_SHORTFALL_NSINT_FULLPREPAY + 2] + shortfalls[BLOCK_SHORTFALL_NSINT_FULLPREPAY + 3];
}
