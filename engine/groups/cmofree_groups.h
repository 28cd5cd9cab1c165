/*
** Release of collateral groups and of the deal's collateral lists.
**
** Ownership: a group owns its parts and its weighted-average pool (the
** deal's weighted-average pool is only a second name for group 0's); the
** main list owns its pools, the optimised list only the pools clustering
** built; pools backed by a child deal are the parent's, the child keeps a
** link to its pool that is cut before the pool goes. The loan-value
** anchors of the #var declarations go with cm_free_loanval_anchor
** (engine/groups/cmoplgrp_defvar.h).
*/
#ifndef CMOFREE_GROUPS_H
#define CMOFREE_GROUPS_H

#include "engine/runtime/cmo.h"

struct GROUP;

/* ---- Groups ---- */

/* One group with everything it owns (its strips with their sub-groups, its
** weighted-average pool, its block, records, lists and vectors); clears
** the pointer. A NULL address or group does nothing. */
void cm_free_group(CMO *cmop, struct GROUP **gpp);

/* ---- Collateral lists ---- */

/* The main collateral list with the lists that lean on it: the optimised
** list, the pools backed by child deals, the common-values pool and the
** pools that notes replaced. A child deal backing a pool loses its link to
** it first. */
void cm_free_mpip(CMO *cmop);
/* The collateral a run bought taken back out, so that the next run starts
** from the deal's own pools: the list is cut after the last pool before the
** run's first purchase; a loan of the reinvestment list bought as it is goes
** back to its slot there, every other pool bought is released. The pools
** backed by child deals are listed afresh on their next use. Nothing is done
** when the run bought nothing. */
void cm_reset_added_reinv_collat(CMO *cmop);
/* The same for the pools bought after the first npools of the list: a
** deal put back to a state that held npools pools drops the later
** purchases and keeps the earlier ones (with npools no more than the deal's
** own pools, every purchase goes). */
void cm_reset_reinv_collat_after(CMO *cmop, int npools);
/* The deal's weighted-average pool: released unless it is the head of the
** main list, a pool of it, or group 0's (then only forgotten). */
void cm_free_wavg_mpip(CMO *cmop);

#endif
