/*
** Child cash-flow workers of a re-securitisation
** (engine/collatrun/cmothread_childcf.cpp).
**
** The child deals that back pools of a deal run their cash flows on
** RUN_CHILD_CF worker threads while the deal goes on with its own pools;
** before it reads a child-backed pool it waits for that child's run. A run
** is claimed once per child; the child's cmo_thlock is counted from the
** claim to the end of the run and a reader takes it. Runs that find no free
** environment block wait in the control block's queue and start, in queue
** order, when a block comes free.
**
** Ownership: queue entries belong to the control block; workers are joined
** by cm_thread_wait_delete_all_threads (cm_thread_end_child_cf_runs).
**
** Lock order: see the module file; a child's cmo_childcf_mutex and
** cmoth_childcf_mutex are inner mutexes under which no THLOCK is waited for.
*/
#ifndef CMOTHREAD_CHILDCF_H
#define CMOTHREAD_CHILDCF_H

#include "engine/runtime/cmo.h"

struct POOL_INFO;
struct CMOTH_ENV;

/* ---- The threaded part of a collateral run ---- */

/* The calling thread's block while it runs a deal's collateral with its
** children on workers, and the members the block lent to it: the thread
** works on the block's copy of the environment (so that it shares nothing
** unlocked with the workers) but with the deal's own error block,
** calculator blocks and assumptions, as without threads. */
typedef struct CMOTH_CHILDCF_RUN {
    struct CMOTH_ENV *cmoth_ccr_envp;
    struct CMOERR *cmoth_ccr_cmoerrp;
    struct MB *cmoth_ccr_pool_mbp;
    struct MB *cmoth_ccr_shifted_pool_mbp;
    struct MB *cmoth_ccr_util_mbp;
    struct CMOTH_CFASSUM_HOLDER *cmoth_ccr_cfassump;
} CMOTH_CHILDCF_RUN;

/* On a top deal whose thread control block lets the run use threads and
** whose pools are backed by children that need a run: prepares the blocks,
** gives the calling thread its block (filling *runp) and turns the threaded
** cash-flow run on; 1 when it did, else 0. */
int cm_thread_begin_child_cf_runs(CMO *cmop, CMOTH_CHILDCF_RUN *runp);
/* Joins every worker, drops queued runs, gives the calling thread's block
** back and turns threads off again. */
void cm_thread_end_child_cf_runs(CMO *cmop, CMOTH_CHILDCF_RUN *runp);

/* ---- The runs ---- */

/* Claims and starts (or queues) the runs of all children that back pools
** of the deal. */
void cm_thread_spawn_all_child_cf_runs(CMO *cmop);
/* Starts one worker for the child with the block; the child's lock is in
** transit, the block's lock held once by the caller. */
void cm_thread_create_cfrun(CMO *childp, struct POOL_INFO *pip, struct CMOTH_ENV *envp);
/* The worker's entry (argument: the pool). */
void *cm_thread_run_child_cf(void *pip);
/* Starts queued runs while free blocks can be had without waiting. */
void cm_thread_run_pending_childcfs(CMO *cmop);
/* Frees the queued runs that were never started (their children's locks
** and states), once no worker runs. */
void cm_thread_drop_pending_childcfs(CMO *cmop);
/* Waits until the child's run is over (a run still queued is run on the
** calling thread); returns with the child's lock held by the calling
** thread. */
void cm_thread_wait_for_child_cf_complete(CMO *cmop, CMO *childp);

#endif
