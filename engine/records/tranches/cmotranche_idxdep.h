/*
** The indexes a tranche's coupon depends on: the dependencies the readers
** record while a deal is read (a block's index, a payment rule's or a
** trigger's) and the pass over the whole deal once it is read.
**
** The dependency vectors belong to the tranche; cm_free_tranche_index_deps
** releases them with the tranche.
*/
#ifndef CMOTRANCHE_IDXDEP_H
#define CMOTRANCHE_IDXDEP_H

#include "engine/runtime/cmo.h"

struct TRANCHE;

/* ---- One dependency (cmotranche_idxdeps.cpp) ---- */

/* Records that the tranche's coupon depends on the index (and subname). */
void cmo_push_index_dependency(CMO *cmop, struct TRANCHE *trp, int indexno, const char *subname);
/* Releases the tranche's index dependencies. */
void cm_free_tranche_index_deps(CMO *cmop, struct TRANCHE *trp);
/* Registers that the deal uses Treasury rates: each of the deal's Treasury
** indexes is marked used by the loans and entered in every tranche's
** dependencies. */
void cmo_set_treas_refs(CMO *cmop);

/* ---- The deal's pass (cmotranche_idxdep.cpp) ---- */

/* After a deal is read: the indexes every tranche depends on. */
void cm_tranches_index_dependency(CMO *cmop);
/* A NOTIONAL link to tranche trno or block blkno: the target's indexes,
** when a block of it has a COUPON_MULTIPLIER of 0. */
void notional_tr_dependency(CMO *cmop, struct TRANCHE *trp, int trno);
void notional_blk_dependency(CMO *cmop, struct TRANCHE *trp, int blkno);

#endif
