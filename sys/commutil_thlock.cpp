/*
** The recursive thread lock: initialisation, taking and deletion. The
** checked release, hand-over and deletion are in the header.
*/
#include "sys/commutil_thlock.h"

#include "sys/commutil_mem.h"

namespace {

pthread_mutex_t *new_mutex(void)
{
    pthread_mutex_t *mp = (pthread_mutex_t *)norvasys_sizemalloc_exact(sizeof(pthread_mutex_t), nullptr, nullptr);
    if (!mp) return nullptr;
    if (pthread_mutex_init(mp, nullptr) != 0) {
        norvasys_free(mp, sizeof(pthread_mutex_t), nullptr, nullptr);
        return nullptr;
    }
    return mp;
}

/* A mutex that cannot be destroyed (still locked) is dropped, not freed. */
void drop_mutex(pthread_mutex_t **mpp)
{
    if (*mpp && pthread_mutex_destroy(*mpp) == 0) norvasys_free(*mpp, sizeof(pthread_mutex_t), nullptr, nullptr);
    *mpp = nullptr;
}

} // namespace

int norvasys_init_thlock(THLOCK *lockp)
{
    lockp->thlock_heldp = new_mutex();
    if (!lockp->thlock_heldp) return -1;
    lockp->thlock_guardp = new_mutex();
    if (!lockp->thlock_guardp) return -1;
    if (pthread_cond_init(&lockp->thlock_cond, nullptr) != 0) return -1;
    lockp->thlock_cond_init = 1;
    norva_thlock_set_count(lockp, 0);
    return 0;
}

void norvasys_delete_thlock(THLOCK *lockp)
{
    drop_mutex(&lockp->thlock_heldp);
    drop_mutex(&lockp->thlock_guardp);
    if (lockp->thlock_cond_init) {
        pthread_cond_destroy(&lockp->thlock_cond);
        lockp->thlock_cond_init = 0;
    }
    norva_thlock_set_count(lockp, 0);
}

int norvasys_get_thlock(THLOCK *lockp, int wait, pthread_t owner)
{
    /* Re-entry by the owner needs no mutex: only the owner changes the count
    ** of a taken lock. */
    int n = norva_thlock_count(lockp);
    if (n != 0) {
        if (owner != 0 && owner == norva_thlock_owner(lockp)) {
            norva_thlock_set_count(lockp, n + 1);
            return 1;
        }
        if (!wait) return 0;
    }
    if (pthread_mutex_lock(lockp->thlock_guardp) != 0) return -1;
    while (norva_thlock_count(lockp) != 0) {
        if (!wait) {
            pthread_mutex_unlock(lockp->thlock_guardp);
            return 0;
        }
        if (pthread_cond_wait(&lockp->thlock_cond, lockp->thlock_guardp) != 0) {
            pthread_mutex_unlock(lockp->thlock_guardp);
            return -1;
        }
    }
    norva_thlock_set_owner(lockp, owner);
    norva_thlock_set_count(lockp, 1);
    pthread_mutex_unlock(lockp->thlock_guardp);
    /* The held mutex is free here (the last release unlocked it under the
    ** guard) and only the new owner locks it. Locking it after the guard
    ** keeps one lock order, held before guard, as the release takes them.
    ** A take that may not wait locks it with a try, which then always
    ** succeeds: such a take never blocks, so it ranks the lock after none
    ** of the locks the caller holds (a thread checker treats a try alike). */
    int rc = wait ? pthread_mutex_lock(lockp->thlock_heldp) : pthread_mutex_trylock(lockp->thlock_heldp);
    if (rc != 0) {
        pthread_mutex_lock(lockp->thlock_guardp);
        norva_thlock_set_count(lockp, 0);
        pthread_cond_signal(&lockp->thlock_cond);
        pthread_mutex_unlock(lockp->thlock_guardp);
        return -1;
    }
    return 1;
}
