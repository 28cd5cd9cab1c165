/*
** The pool cash-flow workers of a deal (engine/collatrun/cmothread_poolscf.cpp).
**
** A time-series collateral run of a deal with many pools of its own may
** project those pools on worker threads. Each worker owns a private copy
** of the deal record, made from the main deal for the run (its own error
** block and scalar run state; pool records, groups and reference data stay
** the main deal's and are only read), and a few calculator blocks, each
** holding one projected pool; the calling thread has a copy and blocks of
** its own, on which it projects pools no worker has taken while the pool
** it awaits is on its way (its pools count as the workers' in
** cmoth_poolscf_nworker_pools). The pools' flows reach the main deal's
** groups in list order: the calling thread plans each pool in turn, and
** lanes, one per family of group vectors, add the planned pools to their
** vectors in list order on whichever thread moves them; a pool the lanes
** cannot move (and every pool under the host's progress hook) the calling
** thread hands over itself once every lane has reached it. The sums and
** the hook's calls are those of a run on one thread whatever the number of
** workers. A pool whose projection
** raises, or that needs what a copy cannot do, is run again by the calling
** thread in its turn: its error, and the host's error callbacks, are those
** of the single-threaded run. Swap assets and the reference assets they
** follow are never given to a worker: the calling thread runs them in their
** turn, so a reference and its swaps share one thread. Every worker is joined before the call
** returns, also when the calling thread raises.
**
** Ownership: the copies, their error blocks and calculator blocks belong
** to the call and are released before it returns.
**
** Locks: a worker takes the main deal's cmo_thlock only where formula
** evaluation on a copy reads the main deal (CmMainDealScope), and then the
** run's hold on the lanes (cmoth_pool_xfer_hold), which waits until no
** lane is at work; the calling thread holds no deal lock while it waits,
** and the run's own mutex is innermost (no other lock is taken while it is
** held).
*/
#ifndef CMOTHREAD_POOLSCF_H
#define CMOTHREAD_POOLSCF_H

#include "engine/collatrun/cmocollat_run.h"
#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* Runs the deal's own pools (those not backed by a child deal) of the list
** from pools on the pool workers, handing their flows to the groups in
** list order. Returns 1 when it ran them (*np then holds the number of
** pools run and *maxperp the largest period count as a single-threaded run
** leaves it), 0 when the run is one for the calling thread alone. */
int cm_thread_run_all_poolscf(CMO *cmop, CMO_POOL_SPEED_FCN speed_fcn, struct POOL_INFO *pools, int *np,
                              int *maxperp);

/* 1 when a cash-flow run must stay single-threaded, 0 when it may use threads. */
int cm_thread_turn_off_thread(CMO *cmop);

/* The number of pool workers a time-series run of the deal may use now:
** 0 when it runs on the calling thread. */
int cm_thread_n_poolscf_workers(CMO *cmop);

/* 1 when the deal may run its pools on pool workers: a top deal without
** child-deal references, not in a present-value sub-run, on its own clock,
** with a pool-worker limit (and, with automatic limits, enough pools). */
int cmoth_deal_takes_poolscf(CMO *cmop);
/* 1 for a pool that stays on the calling thread, in list order: a swap
** asset, or a pool whose results swaps read. */
int cmoth_pool_stays_on_caller(const struct POOL_INFO *pip);

/* Makes a pool worker's copy again from the run's picture of the main deal
** (modelp, with the error block model_errp): its own error block errp
** cleared of traps, jumps and flags, no thread control block (the copy
** runs as a deal of one thread), the errdie hook trap, the main deal mainp
** as its origin and scratch as its scratch block. Shared by the two kinds
** of pool workers. */
void cmoth_refresh_worker_copy(CMO *copyp, CMOERR *errp, const CMO *modelp, const CMOERR *model_errp, CMO *mainp,
                               CMO_ERRDIE_TRAP_FCN trap, struct MB *scratch);

/* A pool worker's thread could not be made: raises "Unable to create
** thread for RUN_POOLS_CF. Maybe not enough memory to run." on the main
** deal, after the caller has stopped and joined the workers it started. */
[[noreturn]] void cmoth_pool_worker_not_created(CMO *cmop);

/* ---- Payment-to-payment runs (engine/collatrun/cmothread_poolscf_pmt.cpp) ---- */

/* Collateral period p of the deal's own pools (every pool, with in_order,
** when none is backed by a child deal) on the pool workers, handed to the
** groups in list order, or by chunks (cm_pmt_to_pmt_chunked_period).
** Returns 1 when it ran them (*np then holds their number), 2 when
** moreover no pool of the list is backed by a child deal, 0 when the
** period is one for the calling thread alone. The
** workers live from the run's second period to its end and wait between
** periods. */
int cm_thread_pmt2pmt_poolscf(CMO *cmop, int p, int in_order, int *np);

/* Stops and joins the workers of the deal's payment-to-payment run and
** releases their copies and blocks; nothing when there are none. */
void cm_thread_end_pmt2pmt_poolscf(CMO *cmop);

#endif
