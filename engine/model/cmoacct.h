/*
** Tranche accounting as the block readers reach it: the stage in force of
** a block.
*/
#ifndef CMOACCT_H
#define CMOACCT_H

#include "engine/runtime/cmo.h"

struct BLOCK;
/* Makes the block's own stage the stage in force: pb_curstagep, its
** business-day rule, its day count as the coupon's, and its frequency. */
void cm_init_current_stagep(CMO *cmop, struct BLOCK *blkp);

/* Records that the tranche's coupon depends on the index (and subname). */
void cmo_push_index_dependency(CMO *cmop, struct TRANCHE *trp, int indexno, const char *subname);

#endif
