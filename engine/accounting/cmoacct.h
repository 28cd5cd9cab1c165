/*
** Tranche balances and notional balances of blocks, as the period and the
** interface read them. The lower stages reach the notional balance and the
** paid-down test through the doors of engine/records/blocks/cmoblock_notional.h
** and engine/records/tranches/cmotranche_acct.h, which this header includes;
** the stage a block starts in is engine/records/blocks/cmoblock_stage.h.
*/
#ifndef CMOACCT_H
#define CMOACCT_H

#include "engine/records/blocks/cmoblock_notional.h"
#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/records/tranches/cmotranche_acct.h"
#include "engine/records/tranches/cmotranche_idxdep.h"
#include "engine/runtime/cmo.h"

struct BLOCK;
/* cm_init_current_stagep: engine/records/blocks/cmoblock_stage.h; the index
** dependencies of tranches: engine/records/tranches/cmotranche_idxdep.h; the
** doors of the notional balance (cm_notional_blkbal2,
** cm_update_notional_blkbals): engine/records/blocks/cmoblock_notional.h; the
** block paid-down test (cmo_addl_check_block_paid_down):
** engine/records/tranches/cmotranche_acct.h. */

/* The sum over the tranche's blocks of balance (current, else original)
** times the principal fraction; skip_notional leaves notional blocks out. */
double cm_tr_curbal(CMO *cmop, struct TRANCHE *trp, int current, int skip_notional);

/* The NOTIONAL WITH balance of a block, once per period; the blocks of a
** tranche of notional kind 2. */
void cm_update_notional_blk_pb_bal(CMO *cmop, struct BLOCK *blkp);
void cm_check_update_tr_notional_bal(CMO *cmop, int trancheno);
/* The block's share of a tranche's or a block's balance (their current
** and original balances out). */
double cm_notional_tranche_blkbal(CMO *cmop, struct BLOCK *blkp, int trancheno, double *balp, double *origp);
double cm_notional_block_blkbal(CMO *cmop, struct BLOCK *blkp, int blockno, double *balp, double *origp);
/* 1 when the block is notional with blocks that all belong to the tranche. */
int cm_block_is_notional_with_block_in_same_tranche(CMO *cmop, struct BLOCK *blkp, struct TRANCHE *trp);
/* cm_tr_curbal of a tranche number; 9890 the whole deal. */
double cm_tr_curbal_trno(CMO *cmop, int trancheno, int current, int skip_notional);

/* cmo_addl_check_block_paid_down: engine/records/tranches/cmotranche_acct.h. */

struct TRANCHE;
struct PAY_RULE_ARG;
/* 1 when the argument section names one of the tranche's blocks with a
** positive principal share; the schedule the section names goes to
** *schednop (0 none). */
int tranche_in_argsect(CMO *cmop, struct TRANCHE *trp, struct PAY_RULE_ARG *argsect, int *schednop);

#endif
