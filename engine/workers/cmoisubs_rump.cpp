/*
** The own handle of a child deal (a "rump" handle): made by the engine when
** the child deal is allocated, never handed to the host, and kept in the
** list of rumps the top deal's handle heads (qelm_next_qelmp, numbered by
** qelm_tree_index in creation order). It lives from the child's allocation
** to the child's release, in the child's memory.
*/
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/load/cmodealref_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_int.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

#include <cstdio>
#include <optional>

namespace {

/* The handle a deal owns: its handle names the deal itself. A child that
** has not got its own yet still holds its parent's (it starts as a byte
** copy of its parent). */
QELM *own_handle(CMO *cmop)
{
    QELM *q = cmop ? cmop->cmo_assoc_qelmp : nullptr;
    return q && q->qelm_cmop == cmop ? q : nullptr;
}

/* The top deal's handle, when the top deal has one of its own. */
QELM *top_handle(CMO *cmop)
{
    CMO *topp = cmop->cmo_where_is_matriarch;
    return topp && topp != cmop ? own_handle(topp) : nullptr;
}

/* Holds the rump mutex while the tree parses in threads; nothing otherwise. */
void lock_rumps(CMO *cmop, std::optional<CmothLock> &lock)
{
    CMOTH_CTRL *ctrlp = cmop->cmo_thread_ctrlp;
    if (cm_thread_on(cmop) == CMOTH_PARSING && ctrlp->cmoth_rump_mutex) lock.emplace(cmop, ctrlp->cmoth_rump_mutex);
}

} // namespace

void *cmoi_init_rump_qelmp(CMO *childp)
{
    /* Before the child takes its own, the handle it holds is its parent's. */
    QELM *parentq = childp->cmo_assoc_qelmp;
    if (parentq && parentq->qelm_magic != QELM_MAGIC) parentq = nullptr;
    /* 1 */
    auto *q = (QELM *)norvasys_sizemalloc_exact(sizeof(QELM), &childp->cmo_sys, nullptr);
    q->qelm_magic = QELM_MAGIC;
    q->qelm_cmop = childp;
    childp->cmo_assoc_qelmp = q;
    /* 2 */
    QELM *topq = top_handle(childp);
    q->qelm_topmost_qelmp = topq;
    /* 3 */
    q->qelm_run_workp = (QELM_RUN_WORK *)qelm_vect_alloc(childp, 1, sizeof(QELM_RUN_WORK));
    q->qelm_cfassum.cfa_ratemodp = (CFA_RATEMOD *)qelm_vect_alloc(childp, 1, sizeof(CFA_RATEMOD));
    cm_init_cfassum_ratemodp(childp, q->qelm_cfassum.cfa_ratemodp);
    /* 4: a pool worker's copy stays out of the tree's list. */
    if (!parentq || childp->cmo_pool_worker_copy) return q;
    q->qelm_parent_qelmp = parentq;
    q->qelm_tree_depth = parentq->qelm_tree_depth + 1;
    q->qelm_qelmmiscp = parentq->qelm_qelmmiscp;
    if (!topq) return q;
    std::optional<CmothLock> lock;
    lock_rumps(childp, lock);
    QELM *lastp = topq;
    while (lastp->qelm_next_qelmp) lastp = lastp->qelm_next_qelmp;
    lastp->qelm_next_qelmp = q;
    q->qelm_tree_index = lastp->qelm_tree_index + 1;
    return q;
}

void cmoi_remove_rump_qelmp(CMO *childp)
{
    /* 1 */
    CMO *topp = childp->cmo_where_is_matriarch;
    if (!childp->cmo_parent_cmop && (!topp || topp == childp))
        cm_errdie(childp, CM_ERRLEVEL_FATAL, nullptr, "Can't remove top most qelmp", "", "");
    QELM *q = own_handle(childp);
    if (!q) return;
    /* 2 */
    if (QELM *topq = top_handle(childp)) {
        std::optional<CmothLock> lock;
        lock_rumps(childp, lock);
        for (QELM *h = topq; h->qelm_next_qelmp; h = h->qelm_next_qelmp)
            if (h->qelm_next_qelmp == q) {
                h->qelm_next_qelmp = q->qelm_next_qelmp;
                break;
            }
        for (QELM *h = topq->qelm_next_qelmp; h; h = h->qelm_next_qelmp) {
            if (h->qelm_parent_qelmp != q) continue;
            const CMO *dealp = h->qelm_cmop;
            QELM *up = dealp && dealp->cmo_parent_cmop ? own_handle(dealp->cmo_parent_cmop) : nullptr;
            h->qelm_parent_qelmp = up && up != q ? up : q->qelm_parent_qelmp;
        }
    }
    /* 3 */
    q->qelm_next_qelmp = nullptr;
    qelm_deal_free_qelmp(q);
    childp->cmo_assoc_qelmp = nullptr;
    q->qelm_magic = QELM_MAGIC_FREED;
    norvasys_free(q, sizeof(QELM), &childp->cmo_sys, nullptr);
}

void cmoi_fill_rump_qelmp(CMO *cmop, int fill_type)
{
    QELM *q = own_handle(cmop);
    if (fill_type < 0 || fill_type > 2) {
        char msg[80];
        snprintf(msg, sizeof msg, "CMOI_FILL_RUMP_QELMP: bad fill_all type (%d)", fill_type);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    if (!q) return;
    switch (fill_type) {
    case 0:
        qelm_deal_fill_qelmp(q, cmop);
        return;
    case 1:
        /* The handle reads the deal's pool and deal lists through its deal
        ** record: nothing to copy. */
        break;
    default:
        q->qelm_ntranches = cmo_intranches(q);
        cmo_intranches2(q);
        cmo_intranches3(q);
        break;
    }
    if (q->qelm_vindex_info) cm_refresh_qelm_vindex_info(cmop);
}

CM_RELEASE_HOOK(CMO_REL_RUMP_HANDLE, cmoi_remove_rump_qelmp); /* released with the deal (cm_free) */
