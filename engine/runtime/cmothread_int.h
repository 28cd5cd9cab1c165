/*
** INTERNAL: shared by the thread runtime's modules (cmothread*.cpp) and its
** tests. Not part of the engine's interface.
**
** It holds the checked wrappers of the POSIX calls (each failure raises the
** runtime's fatal message), the seam through which tests make thread
** creation fail, the one routine behind the three worker creators and the
** one routine behind every locked loader.
*/
#ifndef CMOTHREAD_INT_H
#define CMOTHREAD_INT_H

#include <pthread.h>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"

/* ---- Messages ---- */

extern const char *const CMOTH_MSG_MUTEX_CREATE; /* "THREAD_MUTEX_CREATE failed - maybe out of memory" */
extern const char *const CMOTH_MSG_COND_INIT;    /* "THREAD_COND_INIT failed - maybe out of memory" */
extern const char *const CMOTH_MSG_INIT_THLOCK;  /* "THREAD_INIT_THLOCK failed - maybe out of memory" */
extern const char *const CMOTH_MSG_MUTEX_LOCK;   /* "THREAD_MUTEX_LOCK failed" */
extern const char *const CMOTH_MSG_MUTEX_UNLOCK; /* "THREAD_MUTEX_UNLOCK failed" */

/* ---- Seams for tests ---- */

typedef int (*CMOTH_CREATE_FCN)(pthread_t *tidp, const pthread_attr_t *attrp, void *(*entry)(void *), void *argp);

/* Replaces the thread creation call of the runtime (NULL puts
** pthread_create back); returns the previous one. */
CMOTH_CREATE_FCN cm_thread_set_create_fcn(CMOTH_CREATE_FCN fcn);

/* ---- Checked POSIX wrappers (raise with the deal at level 0) ---- */

[[noreturn]] void cmoth_raise(CMO *cmop, const char *msg);
void cmoth_mutex_create(CMO *cmop, pthread_mutex_t **mutexpp);
void cmoth_mutex_destroy(CMO *cmop, pthread_mutex_t **mutexpp);
void cmoth_cond_create(CMO *cmop, int *initp, pthread_cond_t *condp);
void cmoth_cond_destroy(int *initp, pthread_cond_t *condp);
void cmoth_thlock_create(CMO *cmop, THLOCK *lockp);
void cmoth_lock(CMO *cmop, pthread_mutex_t *mutexp);
void cmoth_unlock(CMO *cmop, pthread_mutex_t *mutexp);

/* Holds a mutex for a scope: unlocks on every exit, also by a jump. */
class CmothLock {
public:
    CmothLock(CMO *cmop, pthread_mutex_t *mutexp) : cmop_(cmop), mutexp_(mutexp) { cmoth_lock(cmop, mutexp); }
    ~CmothLock()
    {
        if (mutexp_) pthread_mutex_unlock(mutexp_);
    }
    /* Unlocks before the scope ends (checked). */
    void unlock()
    {
        pthread_mutex_t *m = mutexp_;
        mutexp_ = nullptr;
        cmoth_unlock(cmop_, m);
    }
    CmothLock(const CmothLock &) = delete;
    CmothLock &operator=(const CmothLock &) = delete;

private:
    CMO *cmop_;
    pthread_mutex_t *mutexp_;
};

/* The deal's control block when it is active, else NULL. */
static inline CMOTH_CTRL *cmoth_active_ctrlp(const CMO *cmop)
{
    CMOTH_CTRL *ctrlp = cmop ? cmop->cmo_thread_ctrlp : nullptr;
    return (ctrlp && ctrlp->cmoth_ctrl_active) ? ctrlp : nullptr;
}

/* The calling thread's top deal (the key's value), or NULL. */
static inline CMO *cmoth_key_top(const CMOTH_CTRL *ctrlp)
{
    return static_cast<CMO *>(pthread_getspecific(ctrlp->cmoth_key_top_cmop));
}
static inline CMOTH_ENV *cmoth_key_env(const CMOTH_CTRL *ctrlp)
{
    return static_cast<CMOTH_ENV *>(pthread_getspecific(ctrlp->cmoth_key_envp));
}

/* The deal's own error block (never the thread's). */
static inline CMOERR *cmoth_own_errp(CMO *cmop) { return cmop->cmo_cmoerrp; }

/* Creates a thread with default attributes through the seam; 0 on success
** with *tidp set. */
int cmoth_create_thread(pthread_t *tidp, void *(*entry)(void *), void *argp);

/* Finishes the REFILL thread's deal record, which borrowed the control
** block and the host hooks. */
void cmoth_finish_refill_cmop(CMO **refillpp);

/* ---- The worker creation protocol ---- */

/*
** One creation of a worker of the kind. The caller holds each lock to hand
** over with count 1: the deal lock (NULL for PARS_CHILD, whose child lock is
** already in transit in its request) and the environment block's lock.
** Creates the thread with entry(argp). On failure it takes the handed locks
** back and releases them (the block is free again), runs undo(argp) for the
** kind's own state, records the creation message as the tree's first failure
** under a local trap and returns normally.
*/
void cmoth_create_worker(CMO *cmop, int kind, THLOCK *deal_lockp, CMOTH_ENV *envp, void *(*entry)(void *),
                         void *argp, void (*undo)(CMO *cmop, void *argp));

/*
** A worker's frame, in its entry function: records itself as the deal's
** thread, receives the handed locks (deal_lockp may be NULL), attaches its
** block, runs work under its outermost trap (cmoth_run_trapped), then
** detaches the block, gives it back and releases the deal lock. Returns 1
** when the work failed (the failure is recorded), else 0; nothing throws.
*/
int cmoth_worker_run(CMO *cmop, THLOCK *deal_lockp, CMOTH_ENV *envp, int keep, void (*work)(CMO *cmop, void *argp),
                     void *argp);
void cmoth_worker_begin(CMO *cmop, THLOCK *deal_lockp, CMOTH_ENV *envp, int keep);
void cmoth_worker_end(CMO *cmop, THLOCK *deal_lockp, CMOTH_ENV *envp);

/*
** A worker's outermost trap around its work: on any raise (or any other
** exception) restores the trap state, sets cmoth_errdie_raised and returns
** 1; no throw leaves it. Returns 0 when the work ended normally.
*/
int cmoth_run_trapped(CMO *cmop, void (*work)(CMO *cmop, void *argp), void *argp);

/*
** A lock in transit: taken for a worker not made yet and handed over, as a
** take followed by NORVA_THLOCK_GIVE leaves it (count 1, no owner), without
** the calling thread ever holding it. A lock taken in transit under other
** locks would otherwise rank the deal's lock below them, the opposite of
** the order its worker takes them in. cmoth_thlock_take_in_transit waits
** while the lock is taken; cmoth_thlock_drop_in_transit frees a lock still
** in transit (count 1, no owner, else the hand-over's fatal message)
** without taking it over first.
*/
void cmoth_thlock_take_in_transit(CMO *cmop, THLOCK *lockp);
void cmoth_thlock_drop_in_transit(CMO *cmop, THLOCK *lockp);

/* ---- The locked-loader pattern ---- */

/*
** Runs load(shared environment, deal, argp) under the part's mutex and a
** trap on the calling thread's error block, then copies the part into the
** thread's copy (only when copy_if is NULL or copy_if(result) is true) and
** runs follow(deal) when given. An error of the loader leaves the mutex
** unlocked and goes on to the caller's trap with the same jump value.
*/
int cmoth_locked_load(CMO *cmop, CMOENV *copyp, int part, int (*load)(CMOENV *sharedp, CMO *cmop, void *argp),
                      void *argp, bool (*copy_if)(int result), void (*follow)(CMO *cmop));

/* The mutex of a part code in the control block. */
pthread_mutex_t *cmoth_part_mutex(CMOTH_CTRL *ctrlp, int part);

/* ---- The environment's exchange-rate table ---- */

/* Frees the rows of an exchange-rate table of n currencies (n rows of n
** record pointers, the shape of cmoenv_forex_table), not the records in
** them: a thread's copy shares those with the shared table, whose owner
** (engine/reftab/cmocurrency.cpp) frees them first. NULL rows: nothing. */
void cmoth_free_forex_rows(CMO *cmop, void ***rows, int n);

/* ---- Memory ---- */

/* Makes the missing size-class tables of a block; 1 when one was made. */
int cmoth_make_mem_tables(CMO *cmop, CMOTH_ENV *envp);
/* Releases a block's tables with their blocks and lists. */
void cmoth_free_mem_tables(CMO *cmop, CMOTH_ENV *envp);
/* Releases the control block's returned and spare lists. */
void cmoth_free_ctrl_mem_lists(CMO *cmop, CMOTH_CTRL *ctrlp);

#endif
