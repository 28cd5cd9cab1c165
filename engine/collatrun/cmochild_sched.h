/*
** Child-deal collateral schedules: the schedule a pool backed by a child
** deal's tranche saves while the child runs (principal and interest by
** slot, aligned to the child tranche's payment months), its completion
** at the end of the child's run, and the switch of a calculator block to
** amortise by it in later runs. Also the small services of child-backed
** and skipped-group pools: the scheduled-factor flows of GNMA pools, the
** delinquency-on-default marks of groups, and the decision that a pool of
** a skipped group runs at 100% SMM.
**
** Ownership: the two schedule vectors live on the pool's servicing record
** (cmpiserv_saved_prin, cmpiserv_saved_int) and go with
** cmo_free_piservp; cm_alloc_saved_child_sched releases and makes them
** again at every save.
*/
#ifndef CMOCHILD_SCHED_H
#define CMOCHILD_SCHED_H

#include "engine/runtime/cmo.h"

struct POOL_INFO;
struct CMO_PISERV_INFO;
struct MB;

/* ---- Saving a schedule ---- */

/* Releases the pool's saved schedule and makes it again with room for n
** slots, both lengths 0; the servicing record is made when missing. */
struct CMO_PISERV_INFO *cm_alloc_saved_child_sched(CMO *cmop, struct POOL_INFO *pip, int n);
/* Aligns pi_remterm to the payment months of the child tranche the pool
** is backed by, before a save. */
void cm_init_saved_child_sched(CMO *cmop, struct POOL_INFO *pip);
/* Adds one period's flows to the slot that pays them; the vectors grow
** with the length. */
void cm_add_saved_child_sched_1per(CMO *cmop, struct POOL_INFO *pip, struct CMO_PISERV_INFO *sp, int period,
                                   double principal, double interest);
/* Completes the saved schedule after a run of n periods (complete 1) and
** returns the principal length, the pool's new pi_remterm. */
int cm_setup_saved_child_schedules(CMO *cmop, struct POOL_INFO *pip, CMO *childp, int n, int complete,
                                   double bal_n, double prin_n);

/* ---- Using a schedule ---- */

/* Switches the block to amortise by the saved schedule; returns the
** block's frequency. */
int cm_set_mbs_to_use_saved_scheduled(CMO *cmop, struct POOL_INFO *pip, MB *mbp);

/* ---- Services of child-backed and skipped-group pools ---- */

/* GNMA and GNMA II pools: the flows between the current and the scheduled
** factor, added at period 1. */
void cm_schedfactor_poolcf(CMO *cmop, struct POOL_INFO *pip, MB *mbp);
/* Marks the pool's group, and its subset groups, as counting delinquency
** on default. */
void cm_set_group_delinq_on_default_used(CMO *cmop, struct POOL_INFO *pip);
/* 1 when the pool lies in a skipped group and must run at 100% SMM;
** *io_onlyp becomes 1 for an interest-only group. */
int cm_need_run_100smm_for_skip_group(CMO *cmop, struct POOL_INFO *pip, int *io_onlyp);

#endif
