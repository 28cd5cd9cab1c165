/*
** The payment-to-payment step of a re-securitised pool (one backed by a
** child deal's tranche, a pseudo pool, or a pool whose flows the host
** overrides): the step itself and its small services, the freeze of a
** block at one period's state and the update of the SWAP assets that
** follow an overridden pool.
**
** Ownership: nothing of its own; the blocks and pools are the caller's.
*/
#ifndef CMOREREMIC_H
#define CMOREREMIC_H

#include "engine/runtime/cmo.h"

struct POOL_INFO;
struct MB;
struct MB_WORK;
struct TRANCHE;

/* Writes collateral period p of the pool into its blocks; 0 written, 1
** nothing to hand over (engine/collatrun/cmopmt2pmt_reremic.cpp). Child
** mode runs the child deal to the period and reads the backing tranche;
** override mode hands the pool's override block, filled at period 1. */
int cm_pmt_to_pmt_pip_cf_reremic(CMO *cmop, struct POOL_INFO *pip, CMO *childp, struct MB *bp, struct MB *tp,
                                 int p, int *startp, int *endp);
/* Fills the child's current tranche-period record (cmo_dskiot) with the
** tranche's child period at the fraction; a combination tranche is made
** up again from its components. */
void cm_read_collat_child_tr(CMO *cmop, CMO *childp, struct TRANCHE *trp, int period, double frac);
/* Freezes the block at its period-k state: periods 0 .. k (1 .. k with
** keep0) carry period k's balances and no flows. */
void cm_ignore_reremic_mb_1per(CMO *cmop, struct MB *mbp, int k, int keep0);
/* The SWAP assets of the deal that refer to the pool follow it by their
** swap type: 92 takes its factor, 91 and 93 are left alone; any other
** type is fatal ("Internal error: - unknown swap type "). */
void cm_update_reremic_swap_assets(CMO *cmop, struct POOL_INFO *pip);

/* ---- The pool's loan state for the collateral DEFINE variables ---- */

/* Sets the work record (NULL: the block's lent one) to pool period k of
** the block: period k, its date, the balance of the period (the notional
** balance when notional is set) with no pipeline, delinquency or
** forbearance, and the opening balance bal as the period's starting
** balance. With swap_end, a pool that is its own swap reference records
** the period's results. Without a work record the fatal error
** "CMO_COLLAT_CF_1POOL: NULL wp for underlying deal" is raised. */
void cm_fill_reremic_collat_wp(CMO *cmop, struct POOL_INFO *pip, struct MB *mbp, struct MB_WORK *wp, int k,
                               int notional, int swap_end, double bal);
/* The block's work record set to period k (as above), then the step of
** the per-loan callback that accumulates the collateral DEFINE variables
** of the period. */
void cm_fill_reremic_collat_definevars(CMO *cmop, struct POOL_INFO *pip, struct MB *mbp, int k, int notional,
                                       int swap_end, double bal);

#endif
