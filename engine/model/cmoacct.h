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
/* After a deal is read: the indexes every tranche depends on. */
void cm_tranches_index_dependency(CMO *cmop);
/* Releases the tranche's index dependencies. */
void cm_free_tranche_index_deps(CMO *cmop, struct TRANCHE *trp);
/* Recomputes the notional balance of every notional block of the deal. */
void cm_update_notional_blkbals(CMO *cmop);

/* The notional balance of a block from what it follows: selector 1 its
** NOTIONAL WITH kind, 0 its COUPON_BAL kind; scale 1 takes the block's share
** of what it follows (NOTIONAL WITH); kind_override >= 0 replaces the kind.
** Stored also as the block's accrual balance. Built for the kinds a deal
** reader meets (NO, RULES, TRANCHE, BLOCK); the others raise. */
double cm_notional_blkbal2(CMO *cmop, struct BLOCK *blkp, int selector, int scale, int start_of_period,
                           int kind_override);
/* The sum over the tranche's blocks of balance (current, else original)
** times the principal fraction; skip_notional leaves notional blocks out. */
double cm_tr_curbal(CMO *cmop, struct TRANCHE *trp, int current, int skip_notional);

/* The block paid-down test: 0 not paid down, 1 or 2 paid down. */
int cmo_addl_check_block_paid_down(CMO *cmop, struct BLOCK *blkp, int flag, int ignore_formula);

#endif
