/*
** Note-backed (PNOTE) groups: the group's calculator record takes the
** period result of the tranche that backs it, so that the waterfall reads
** the note as a pool. The record and its vectors belong to the caller.
*/
#ifndef CMOPAY_PNOTE_H
#define CMOPAY_PNOTE_H

#include "engine/calc/cmbs.h"
#include "engine/runtime/cmo.h"

struct TRANCHE;

/* The tranche's period record of (current period - offset) into entry
** (collateral period - offset) of the record's vectors; before collateral
** period 1 only the balances. */
void cm_create_pool_mb_cf_from_trp(CMO *cmop, MB *mbp, struct TRANCHE *trp, int offset);

#endif
