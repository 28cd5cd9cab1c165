/*
** Release of collateral groups and of the deal's collateral lists.
**
** Ownership: a group owns its parts and its weighted-average pool (the
** deal's weighted-average pool is only a second name for group 0's); the
** main list owns its pools, the optimised list only the pools clustering
** built; pools backed by a child deal are the parent's, the child keeps a
** link to its pool that is cut before the pool goes. The loan-value
** anchors of the #var declarations go with cm_free_loanval_anchor
** (engine/groups/cmoplgrp_defvar.h). The parts of a group that folders of
** the interface stage make for it go through the release hooks those
** folders register (CMO_GROUP_RELEASE_STEP).
*/
#ifndef CMOFREE_GROUPS_H
#define CMOFREE_GROUPS_H

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease_hooks.h"

struct GROUP;

/* ---- Groups ---- */

/* One group with everything it owns (its strips with their sub-groups, its
** weighted-average pool, its block, records, lists and vectors); clears
** the pointer. A NULL address or group does nothing. */
void cm_free_group(CMO *cmop, struct GROUP **gpp);

/* ---- Release hooks of a group ----
**
** The additional-information contribution fractions and the holdback
** records of a group are made by folders of the interface stage; each
** registers the release of its part, and cm_free_group runs it at its
** place in the group's release. A hook clears what it released; a step
** whose hook is not in the program has nothing to release (its folder's
** code, which makes the part, is not linked). */
enum CMO_GROUP_RELEASE_STEP {
    CMO_GRPREL_CONTRIBFRAC, /* the contribution fractions (addlinfo) */
    CMO_GRPREL_AHBPS,       /* the holdback records (cfrun) */
    CMO_GRPREL_N
};
typedef void (*CMO_GROUP_RELEASE_FCN)(CMO *cmop, struct GROUP *gp);
void cm_group_release_hook_set(enum CMO_GROUP_RELEASE_STEP step, CMO_GROUP_RELEASE_FCN fcn);
/* The hook of a step, or NULL while none is registered. */
CMO_GROUP_RELEASE_FCN cm_group_release_hook(enum CMO_GROUP_RELEASE_STEP step);
/* Registers fcn for step at static initialisation, in the file that
** defines the release. */
#define CM_GROUP_RELEASE_HOOK(step, fcn)                                                                  \
    [[maybe_unused]] static const bool CM_RELEASE_HOOK_CAT(cm_group_release_hook_registered_, __LINE__) =  \
        (cm_group_release_hook_set((step), (fcn)), true)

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
