/*
** Lookups by number, long names, recursion slots and work buffers.
*/
#include "engine/runtime/cmoutil.h"

#include <cstddef>
#include <cstring>

#include "engine/runtime/cmoerr.h"
#include "engine/parse/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmothread.h"

namespace {

/* The first record of a next-linked list with the number. */
template <class T, class Next, class No>
T *find(T *headp, int n, Next next, No no)
{
    for (T *p = headp; p; p = p->*next)
        if (p->*no == n) return p;
    return nullptr;
}

bool threaded(CMO *cmop) { return cmop->cmo_thread_ctrlp && cm_thread_ctrl_active(cmop); }

} // namespace

struct TRANCHE *cmo_trancheno_p(CMO *cmop, int n)
{
    if (TRANCHE *p = find(cmop->cmo_vtranches, n, &TRANCHE::t_next, &TRANCHE::t_trancheno)) return p;
    cm_errdieno(cmop, "CMO_TRANCHENO_P: vtranches==NULL, trno not found", n);
    return nullptr;
}

struct BLOCK *cmo_blockno_p(CMO *cmop, int n)
{
    /* Fast start at the index vector's last entry when 1 <= k <= n. */
    const int k = cmop->cmo_nblocks;
    if (cmop->cmo_vblocks && k >= 1 && k <= n)
        if (BLOCK *p = find(cmop->cmo_vblocks[k - 1], n, &BLOCK::pb_next, &BLOCK::pb_blockno)) return p;
    if (BLOCK *p = find(cmop->cmo_first_blkp, n, &BLOCK::pb_next, &BLOCK::pb_blockno)) return p;
    cm_errdieno(cmop, "CMO_BLOCKNO_P: vblocks==NULL, blk# not found", n);
    return nullptr;
}

struct CLASS *cmo_classno_p(CMO *cmop, int n)
{
    if (CLASS *p = find(cmop->cmo_first_classp, n, &CLASS::class_nextp, &CLASS::class_no)) return p;
    cm_errdieno(cmop, "CMO_CLASSNO_P: vclasses==NULL, class# not found", n);
    return nullptr;
}

struct SCHED *cmo_schedno_p(CMO *cmop, int n)
{
    if (SCHED *p = find(cmop->cmo_vsched, n, &SCHED::sched_next, &SCHED::sched_no)) return p;
    cm_errdieno(cmop, "CMO_SCHEDNO_P: vsched==NULL, sched# not found", n);
    return nullptr;
}

const char *cm_longname(const char *name)
{
    if (!name || name[0] != '@') return name;
    const char *zero = name + 1 + strlen(name + 1);
    if (zero[1] != '@') return name;
    const char *full = nullptr;
    memcpy(&full, zero + 2, sizeof full); /* not aligned */
    return full ? full : name;
}

void cm_traverse_get_recursion_slots(CMO *cmop, CMOENV *envp, int n)
{
    (void)envp;
    (void)n;
    if (threaded(cmop))
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_thread_get_traverse_recursion_slots: not yet supported", "",
                  "");
}

void cm_traverse_release_recursion_slots(CMO *cmop, CMOENV *envp)
{
    (void)envp;
    if (threaded(cmop))
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_thread_release_traverse_recursion_slots: not yet supported",
                  "", "");
}

char *cm_alloc_tmpbuff(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    XENV *xp = envp ? envp->cmoenv_xenvp : nullptr;
    if (!xp) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_ALLOC_TMPBUFF: no cross-deal cache", "", "");
        return nullptr;
    }
    CMO_TMPBUFF *bp = xp->xenv_tmpbuff_free;
    if (bp) {
        xp->xenv_tmpbuff_free = bp->tmpbuff_nextp;
    } else {
        if (xp->xenv_n_tmpbuff_allocated >= 9 && !envp->cmoenv_xenv_shared &&
            cm_cmoerrp(cmop)->cmoerr_errchk_level > 11) {
            CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
            cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
                      "CMOUTIL2: assert(xenvp->xenv_n_tmpbuff_allocated < 10) hit", "", "");
        }
        bp = (CMO_TMPBUFF *)norvasys_sizemalloc_exact(sizeof(CMO_TMPBUFF), &cmop->cmo_sys, nullptr);
        ++xp->xenv_n_tmpbuff_allocated;
    }
    bp->tmpbuff_nextp = xp->xenv_tmpbuff_inuse;
    xp->xenv_tmpbuff_inuse = bp;
    return bp->tmpbuff_buf;
}

void cm_free_tmpbuff(CMO *cmop, char **bufpp)
{
    if (!bufpp || !*bufpp) return;
    char *bufp = *bufpp;
    *bufpp = nullptr;
    CMOENV *envp = cm_cmoenvp(cmop);
    XENV *xp = envp ? envp->cmoenv_xenvp : nullptr;
    for (CMO_TMPBUFF **linkp = xp ? &xp->xenv_tmpbuff_inuse : nullptr; linkp && *linkp;
         linkp = &(*linkp)->tmpbuff_nextp) {
        CMO_TMPBUFF *bp = *linkp;
        if (bp->tmpbuff_buf != bufp) continue;
        *linkp = bp->tmpbuff_nextp;
        bp->tmpbuff_nextp = xp->xenv_tmpbuff_free;
        xp->xenv_tmpbuff_free = bp;
        return;
    }
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level > 11) {
        CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
        cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, "CMOUTIL2: assert(0) hit", "", "");
    }
}
