/*
** Lookups by number, long names, recursion slots and work buffers.
*/
#include "engine/runtime/cmoutil.h"

#include <cstddef>
#include <cstring>

#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolist_find.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmothread.h"

namespace {

bool threaded(CMO *cmop) { return cmop->cmo_thread_ctrlp && cm_thread_ctrl_active(cmop); }

/* The tree's environment mutex, held while the cache's buffer lists change:
** threads of a threaded tree that have no environment block of their own
** share the deal's cache. Held only over the list updates, never over an
** allocation or a raise. */
class TmpbuffLock {
public:
    explicit TmpbuffLock(CMO *cmop)
    {
        CMOTH_CTRL *ctrlp = cmop->cmo_thread_ctrlp;
        if (ctrlp && ctrlp->cmoth_ctrl_active && ctrlp->cmoth_env_mutex) {
            mutexp_ = ctrlp->cmoth_env_mutex;
            pthread_mutex_lock(mutexp_);
        }
    }
    ~TmpbuffLock()
    {
        if (mutexp_) pthread_mutex_unlock(mutexp_);
    }
    TmpbuffLock(const TmpbuffLock &) = delete;
    TmpbuffLock &operator=(const TmpbuffLock &) = delete;

private:
    pthread_mutex_t *mutexp_ = nullptr;
};

/* Pushes the buffer on the lent list. */
char *lend(XENV *xp, CMO_TMPBUFF *bp)
{
    bp->tmpbuff_nextp = xp->xenv_tmpbuff_inuse;
    xp->xenv_tmpbuff_inuse = bp;
    return bp->tmpbuff_buf;
}

} // namespace

/* Schedule numbers: the number vector when it was built, else the list. A
** number outside the deal's range, or one the list does not hold, raises
** "Bad schedule #". The tranche, block and class lookups are beside their
** records (engine/records/tranches/cmotranche.cpp). */
struct SCHED *cmo_schedno_p(CMO *cmop, int n)
{
    if (n >= 1 && n <= cmop->cmo_nschedules) {
        if (cmop->cmo_vschedules && cmop->cmo_vschedules[n]) return cmop->cmo_vschedules[n];
        if (SCHED *p = cmo_list_find_no(cmop->cmo_vsched, n, &SCHED::sched_next, &SCHED::sched_no)) return p;
    }
    cm_sched_errdieno(cmop, n);
    return nullptr;
}

const char *cm_longname(const char *name)
{
    if (!name || name[0] != '@') return name;
    /* The long form is "@", at most 8 code characters, a zero byte, "@" and
    ** the address: a field that only begins with "@" is scanned no further. */
    const size_t n = strnlen(name + 1, 9);
    if (n > 8) return name;
    const char *zero = name + 1 + n;
    if (zero[1] != '@') return name;
    const char *full = nullptr;
    memcpy(&full, zero + 2, sizeof full); /* not aligned */
    return full ? full : name;
}

void cm_traverse_get_recursion_slots(CMO *cmop, CMOENV *envp, int n)
{
    /* A thread copy borrows its slots from the shared environment. */
    if (threaded(cmop)) cm_thread_get_traverse_recursion_slots(cmop, envp, n);
}

void cm_traverse_release_recursion_slots(CMO *cmop, CMOENV *envp)
{
    if (threaded(cmop)) cm_thread_release_traverse_recursion_slots(cmop, envp);
}

char *cm_alloc_tmpbuff(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    XENV *xp = envp ? envp->cmoenv_xenvp : nullptr;
    if (!xp) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_ALLOC_TMPBUFF: no cross-deal cache", "", "");
        return nullptr;
    }
    int n_allocated;
    {
        TmpbuffLock lock(cmop);
        if (CMO_TMPBUFF *bp = xp->xenv_tmpbuff_free) {
            xp->xenv_tmpbuff_free = bp->tmpbuff_nextp;
            return lend(xp, bp);
        }
        n_allocated = xp->xenv_n_tmpbuff_allocated;
    }
    if (n_allocated >= 9 && !envp->cmoenv_xenv_shared && cm_cmoerrp(cmop)->cmoerr_errchk_level > 11) {
        CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
        cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, "CMOUTIL2: assert(xenvp->xenv_n_tmpbuff_allocated < 10) hit", "",
                  "");
    }
    auto *bp = (CMO_TMPBUFF *)norvasys_sizemalloc_exact(sizeof(CMO_TMPBUFF), &cmop->cmo_sys, nullptr);
    if (!bp) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
        return nullptr;
    }
    TmpbuffLock lock(cmop);
    ++xp->xenv_n_tmpbuff_allocated;
    return lend(xp, bp);
}

void cm_free_tmpbuff(CMO *cmop, char **bufpp)
{
    if (!bufpp || !*bufpp) return;
    char *bufp = *bufpp;
    *bufpp = nullptr;
    CMOENV *envp = cm_cmoenvp(cmop);
    XENV *xp = envp ? envp->cmoenv_xenvp : nullptr;
    {
        TmpbuffLock lock(cmop);
        for (CMO_TMPBUFF **linkp = xp ? &xp->xenv_tmpbuff_inuse : nullptr; linkp && *linkp;
             linkp = &(*linkp)->tmpbuff_nextp) {
            CMO_TMPBUFF *bp = *linkp;
            if (bp->tmpbuff_buf != bufp) continue;
            *linkp = bp->tmpbuff_nextp;
            bp->tmpbuff_nextp = xp->xenv_tmpbuff_free;
            xp->xenv_tmpbuff_free = bp;
            return;
        }
    }
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level > 11) {
        CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
        cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, "CMOUTIL2: assert(0) hit", "", "");
    }
}

/* At an interface exit every buffer still lent goes back to the free list,
** in its lent order, ahead of the buffers free before. While the tree runs
** threaded, a thread without an environment block of its own shares the
** deal's cache with the tree's other such threads, whose loans may still
** be in use: its exit then leaves the lent list alone, each loan coming
** back through cm_free_tmpbuff, the rest at the next exit outside threaded
** running (or with the cache). Walks no list but the lent one; allocates
** nothing. */
void cm_free_active_tmpbuffs(CMO *cmop)
{
    CMOENV *envp = cmop ? cm_cmoenvp(cmop) : nullptr;
    XENV *xp = envp ? envp->cmoenv_xenvp : nullptr;
    if (!xp) return;
    if (threaded(cmop) && !cm_thread_get_cmoth_envp(cmop)) return;
    TmpbuffLock lock(cmop);
    CMO_TMPBUFF *headp = xp->xenv_tmpbuff_inuse;
    if (!headp) return;
    CMO_TMPBUFF *lastp = headp;
    while (lastp->tmpbuff_nextp) lastp = lastp->tmpbuff_nextp;
    lastp->tmpbuff_nextp = xp->xenv_tmpbuff_free;
    xp->xenv_tmpbuff_free = headp;
    xp->xenv_tmpbuff_inuse = nullptr;
}
