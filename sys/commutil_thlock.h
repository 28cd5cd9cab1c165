/*
** The recursive thread lock THLOCK.
**
** A counting lock owned by a thread identifier: its owner may take it again
** without blocking, and it can be handed from one thread to another while it
** stays taken. Deals and the thread control block of a deal tree carry such
** locks.
**
** The lock lives inside its owner's record, which starts zero-filled;
** norvasys_init_thlock makes it usable and norvasys_delete_thlock releases
** its two heap mutexes and its condition variable.
**
** Owner identifiers are the thread library's own (pthread_self()); 0 means
** no owner and never re-enters.
**
** The checked protocols (the NORVA_*_THLOCK_QA macros) raise their errors
** through the engine's raise path for the deal at hand, at the fatal level
** (norvasys_deal_fatal); the deal may be NULL, and they never return after
** an error.
*/
#ifndef NORVA_COMMUTIL_THLOCK_H
#define NORVA_COMMUTIL_THLOCK_H

#include <pthread.h>

#include "sys/commutil_fatal.h"

typedef struct THLOCK {
    int thlock_count;                  /* 0 free; else times taken by the owner */
    pthread_t thlock_owner;            /* last taker; 0 while handed over; kept on release */
    pthread_mutex_t *thlock_guardp;    /* guards count and owner; mutex of the wait */
    pthread_mutex_t *thlock_heldp;     /* locked by the owner while it owns the lock */
    int thlock_cond_init;              /* thlock_cond initialised */
    pthread_cond_t thlock_cond;        /* signalled when the count drops to 0 */
} THLOCK;

/* ---- Life cycle ---- */

/* Makes a zero-filled lock usable: 0, or -1 on failure. */
int norvasys_init_thlock(THLOCK *lockp);

/* Releases the mutexes and the condition, unconditionally; count 0. */
void norvasys_delete_thlock(THLOCK *lockp);

/* ---- Taking ---- */

/* Takes the lock for owner: 1 taken (or re-entered), 0 busy (only when
** wait is 0), -1 a mutex operation failed. */
int norvasys_get_thlock(THLOCK *lockp, int wait, pthread_t owner);

/* ---- Checked protocols ---- */

/* Halves of a hand-over. */
enum { NORVA_THLOCK_GIVE = 0, NORVA_THLOCK_TAKE = 1 };

/* Release by the owning thread. */
#define NORVA_RELEASE_THLOCK_QA(cmop, lockp) norva_thlock_release_qa((cmop), (lockp))

/* Hand-over: NORVA_THLOCK_GIVE in the giving thread before the worker is
** made; NORVA_THLOCK_TAKE first thing in the worker (or in the giver when
** making the worker failed). */
#define NORVA_TRANSF_THLOCK_QA(cmop, lockp, half) norva_thlock_transf_qa((cmop), (lockp), (half))

/* Deletion of a free lock. */
#define NORVA_DELETE_THLOCK_QA(cmop, lockp) norva_thlock_delete_qa((cmop), (lockp))

/* ---- Behind the macros ---- */

/* Count and owner are read without the guard by the re-entry test, so every
** access to them is atomic: the count is stored with release and loaded with
** acquire after the owner is written, so a thread that sees a taker's count
** also sees that taker's identifier. */
static inline int norva_thlock_count(const THLOCK *lockp) { return __atomic_load_n(&lockp->thlock_count, __ATOMIC_ACQUIRE); }
static inline void norva_thlock_set_count(THLOCK *lockp, int n) { __atomic_store_n(&lockp->thlock_count, n, __ATOMIC_RELEASE); }
static inline pthread_t norva_thlock_owner(const THLOCK *lockp) { return __atomic_load_n(&lockp->thlock_owner, __ATOMIC_ACQUIRE); }
static inline void norva_thlock_set_owner(THLOCK *lockp, pthread_t id) { __atomic_store_n(&lockp->thlock_owner, id, __ATOMIC_RELEASE); }

[[noreturn]] static inline void norva_thlock_raise(CMO *cmop, const char *msg) { norvasys_deal_fatal(cmop, msg); }

static inline void norva_thlock_release_qa(CMO *cmop, THLOCK *lockp)
{
    if (norva_thlock_count(lockp) == 0) norva_thlock_raise(cmop, "NORVA_RELEASE_THLOCK_QA: thlock not locked");
    pthread_t owner = norva_thlock_owner(lockp);
    if (owner != 0 && owner != pthread_self())
        norva_thlock_raise(cmop, "NORVA_RELEASE_THLOCK_QA: thlock locked by other thread");
    pthread_mutex_lock(lockp->thlock_guardp);
    int n = norva_thlock_count(lockp);
    if (n > 0) {
        norva_thlock_set_count(lockp, n - 1);
        if (n == 1) {
            pthread_mutex_unlock(lockp->thlock_heldp);
            pthread_cond_signal(&lockp->thlock_cond);
        }
    }
    pthread_mutex_unlock(lockp->thlock_guardp);
}

static inline void norva_thlock_transf_qa(CMO *cmop, THLOCK *lockp, int half)
{
    if (norva_thlock_count(lockp) != 1) norva_thlock_raise(cmop, "NORVA_TRANSF_THLOCK_QA: thlock != 1");
    if (half == NORVA_THLOCK_GIVE) {
        norva_thlock_set_owner(lockp, 0);
        if (pthread_mutex_unlock(lockp->thlock_heldp) != 0) norva_thlock_raise(cmop, "THREAD_MUTEX_UNLOCK failed");
    } else {
        norva_thlock_set_owner(lockp, pthread_self());
        if (pthread_mutex_lock(lockp->thlock_heldp) != 0) norva_thlock_raise(cmop, "THREAD_MUTEX_LOCK failed");
    }
}

static inline void norva_thlock_delete_qa(CMO *cmop, THLOCK *lockp)
{
    if (norva_thlock_count(lockp) != 0) norva_thlock_raise(cmop, "NORVA_DELETE_THLOCK_QA: thlock still locked");
    norvasys_delete_thlock(lockp);
}

#endif
