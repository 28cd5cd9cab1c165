/*
** Pool support of tranches: a pool supports a tranche of its own deal when
** it lies in the group of one of the tranche's blocks, and a tranche of a
** higher deal when a parent pool of that deal supports the tranche and
** stands for a child tranche that the pool supports. The walk over the
** deal tree takes a nesting level of the environment's recursion slots and
** keeps, per deal, one memo byte per tranche for the pool being followed
** (0 open, 1 not supported, 2 supported).
*/
#include <cstring>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/collat/cmocollat.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodealref.h"
#include "engine/query/qelm_poolsupp.h"

#include "engine/load/cmodomain.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_int.h"
#include "engine/runtime/cmotraverse.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/groups/cmomember.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

/* The identity of the support walk in the environment's nesting levels. */
char kSupportWalk;

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

bool skipped(const DEALREF *r) { return r->dr_inactive != 0; }

/* The deal of the pool's handle; NULL when the pool carries none. */
CMO *owner_of(POOL_INFO *pip)
{
    auto *qelmp = static_cast<QELM *>(pip->pi_qelmp);
    return qelmp ? qelmp->qelm_cmop : nullptr;
}

/* The child tranche parent pool i of the reference stands for, looked up
** by name once and cached. */
TRANCHE *backing_tranche(CMO *cmop, DEALREF *r, int i)
{
    if (r->dr_backing_trps[i]) return r->dr_backing_trps[i];
    POOL_INFO *p = r->dr_parent_pips[i];
    CMO *childp = r->dr_child;
    /* A pool line names its tranche in the pool-type field unless the
    ** reference gave the name apart. */
    const char *name = cm_backing_trname(p);
    /* The look-up may change its text: it works on a copy. */
    char buf[256];
    snprintf(buf, sizeof buf, "%s", name);
    const int n = get_tranche_int_choice(childp, buf);
    TRANCHE *trp = n >= 0 ? cmo_trancheno_p(childp, n) : nullptr;
    if (!trp) cm_tranche_errdieno(cmop, n);
    r->dr_backing_trps[i] = trp;
    return trp;
}

unsigned char *memo_byte(CMO *cmop, const TRANCHE *trp)
{
    const int n = trp->t_trancheno;
    if (!cmop->cmo_trsupp_memo || n < 0 || n >= cmop->cmo_trsupp_memo_n) return nullptr;
    return &cmop->cmo_trsupp_memo[n];
}

/* The walk's work on deal cmop, run inside its level (slot k, generation g). */
int support_inside(CMO *cmop, TRANCHE *trp, CMO *ownerp, POOL_INFO *pip, int mode, int k, int g)
{
    if (cmop->cmo_traverse_entered[k] >= g || cmop->cmo_traverse_finished[k] >= g) {
        const unsigned char *b = memo_byte(cmop, trp);
        if (cmop->cmo_trsupp_memo_on && cmop->cmo_trsupp_memo_pip == pip && b && *b) return *b - 1;
    }
    cmop->cmo_traverse_entered[k] = g;
    cmop->cmo_trsupp_memo_pip = pip;
    int ans = 0;
    if (cmop == ownerp) {
        ans = cm_pip_support_tranche_direct(cmop, trp, pip, mode);
    } else {
        for (DEALREF *r = cmop->cmo_dealrefp; r && !ans; r = r->dr_next) {
            if (skipped(r) || !r->dr_child) continue;
            for (int i = 0; i < DEALREF_N_PARENT_PIPS && r->dr_parent_pips[i]; i++) {
                if (!cm_pip_support_tranche_direct(cmop, trp, r->dr_parent_pips[i], mode)) continue;
                TRANCHE *childtrp = backing_tranche(cmop, r, i);
                if (cm_pip_support_tranche(r->dr_child, childtrp, ownerp, pip, mode)) {
                    ans = 1;
                    break;
                }
            }
        }
    }
    if (unsigned char *b = memo_byte(cmop, trp); b && *b == 0) *b = (unsigned char)(ans + 1);
    /* The level's generation as it stands now, in case an inner walk of the
    ** same kind moved it. */
    cmop->cmo_traverse_finished[k] = cm_cmoenvp(cmop)->cmoenv_rslots[cm_cmoenvp(cmop)->cmoenv_rslot_level - 1].rslot_value;
    cmop->cmo_traverse_entered[k] = 0;
    return ans;
}

/* Sets up (on) or tears down the memos of every deal of the tree. */
void memos(CMO *cmop, bool on)
{
    const bool threads = cm_thread_on(cmop) != 0;
    CMO *topp = threads ? cm_thread_get_thread_top_cmop(cmop) : cmop->cmo_where_is_matriarch;
    if (!topp) topp = cmop;
    THLOCK *lockp = nullptr;
    if (threads && cmop->cmo_thread_ctrlp->cmoth_ctrl_active == CMOTH_PARSING) {
        lockp = &cmop->cmo_thread_ctrlp->cmoth_tree_thlock;
        if (cm_thread_get_thlock(lockp, 1, pthread_self()) != 1) fatal(cmop, "THREAD_MUTEX_LOCK failed");
    }
    auto work = [&] {
        for (CMO *d = topp; d; d = d->cmo_next_tree_cmop) {
            d->cmo_trsupp_memo_on = on ? 1 : 0;
            d->cmo_trsupp_memo_pip = nullptr;
            const int need = d->cmo_ntranches + 1 > 0 ? d->cmo_ntranches + 1 : 1;
            if (on && d->cmo_trsupp_memo_n < need) {
                void *vp = norvasys_realloc(d->cmo_trsupp_memo, d->cmo_trsupp_memo_n, need, &d->cmo_sys, nullptr);
                if (!vp) fatal(cmop, "Out of memory for the tranche-support memo");
                d->cmo_trsupp_memo = static_cast<unsigned char *>(vp);
                d->cmo_trsupp_memo_n = need;
            }
            if (d->cmo_trsupp_memo) memset(d->cmo_trsupp_memo, 0, (size_t)d->cmo_trsupp_memo_n);
        }
    };
    if (!lockp) {
        work();
        return;
    }
    cm_run_trapped(cmop, work, [&] { NORVA_RELEASE_THLOCK_QA(cmop, lockp); });
    NORVA_RELEASE_THLOCK_QA(cmop, lockp);
}

/* The environment's result vector with room for n entries and the end. */
POOL_INFO **result_vector(CMO *cmop, int n)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    /* A vector is made whenever none exists yet, also for n 0. */
    if (!envp->cmoenv_parent_pips || envp->cmoenv_parent_pips_cap < n) {
        cm_free_env_parent_pips(cmop, envp);
        /* Any deal of the tree may make or free it: no deal's memory context. */
        void *vp = norvasys_sizemalloc_exact((int64_t)(n + 2) * (int64_t)sizeof(POOL_INFO *), nullptr, nullptr);
        if (!vp) fatal(cmop, "Out of memory for the parent pools");
        envp->cmoenv_parent_pips = static_cast<POOL_INFO **>(vp);
        envp->cmoenv_parent_pips_cap = n;
    }
    envp->cmoenv_parent_pips[0] = nullptr;
    return envp->cmoenv_parent_pips;
}

} // namespace

int cm_pip_support_tranche_direct(CMO *cmop, TRANCHE *trp, POOL_INFO *pip, int mode)
{
    if (mode == 1) return 1;
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        BLOCK *bp = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno);
        if (!bp) cm_block_errdieno(cmop, e->trblk_blockno);
        if (cm_pool_is_in_group_collatper(cmop, pip, bp->pb_groupno, -1)) return 1;
    }
    return 0;
}

int cm_pip_support_tranche(CMO *cmop, TRANCHE *trp, CMO *ownerp, POOL_INFO *pip, int mode)
{
    int k = 0, g = 0;
    if (cm_traverse_in_walk(cmop, &kSupportWalk, &k, &g)) return support_inside(cmop, trp, ownerp, pip, mode, k, g);
    cm_traverse_open(cmop, &kSupportWalk, [&] { cm_pip_support_tranche(cmop, trp, ownerp, pip, mode); });
    const unsigned char *b = memo_byte(cmop, trp);
    return b && *b ? *b - 1 : 0;
}

POOL_INFO **cm_parent_pips_supported_by_child_pip(CMO *cmop, POOL_INFO *pip, int mode)
{
    int n = 0;
    for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next)
        if (!skipped(r))
            for (int i = 0; i < DEALREF_N_PARENT_PIPS && r->dr_parent_pips[i]; i++) n++;
    POOL_INFO **v = result_vector(cmop, n);
    CMO *ownerp = owner_of(pip);
    if (!ownerp) return v;
    if (ownerp == cmop) {
        v[0] = pip;
        v[1] = nullptr;
        return v;
    }
    int out = 0;
    memos(cmop, true);
    cm_run_trapped(
        cmop,
        [&] {
            for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
                if (skipped(r) || !r->dr_child) continue;
                for (int i = 0; i < DEALREF_N_PARENT_PIPS && r->dr_parent_pips[i]; i++) {
                    TRANCHE *childtrp = backing_tranche(cmop, r, i);
                    if (cm_pip_support_tranche(r->dr_child, childtrp, ownerp, pip, mode) && out < n)
                        v[out++] = r->dr_parent_pips[i];
                }
            }
        },
        [&] { memos(cmop, false); });
    memos(cmop, false);
    v[out] = nullptr;
    return v;
}

POOL_INFO **cm_thread_parent_pips_supported_by_child_pip(CMO *cmop, POOL_INFO *pip, int mode)
{
    if (!cm_thread_on(cmop)) return cm_parent_pips_supported_by_child_pip(cmop, pip, mode);
    CmothLock lock(cmop, cmop->cmo_thread_ctrlp->cmoth_parent_pips_mutex);
    POOL_INFO **v = nullptr;
    cm_run_trapped(
        cmop, [&] { v = cm_parent_pips_supported_by_child_pip(cmop, pip, mode); }, [&] { lock.unlock(); });
    lock.unlock();
    return v;
}

void cm_free_trsupp_memo(CMO *cmop)
{
    if (cmop->cmo_trsupp_memo) norvasys_free(cmop->cmo_trsupp_memo, cmop->cmo_trsupp_memo_n, &cmop->cmo_sys, nullptr);
    cmop->cmo_trsupp_memo = nullptr;
    cmop->cmo_trsupp_memo_n = 0;
    cmop->cmo_trsupp_memo_on = 0;
    cmop->cmo_trsupp_memo_pip = nullptr;
}

void cm_free_env_parent_pips(CMO *, CMOENV *envp)
{
    if (envp->cmoenv_parent_pips)
        norvasys_free(envp->cmoenv_parent_pips, (int64_t)(envp->cmoenv_parent_pips_cap + 2) * (int64_t)sizeof(POOL_INFO *),
                      nullptr, nullptr);
    envp->cmoenv_parent_pips = nullptr;
    envp->cmoenv_parent_pips_cap = 0;
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_PARENT_PIPS, cm_free_env_parent_pips); /* released with its environment (cmo_free_cmoenvp) */

struct POOL_INFO **qelm_parent_pips_supported_by_child_pip(QELM *qelmp, struct POOL_INFO *pip, int mode)
{
    return qelm_blind_call(qelmp, "QELM_PARENT_PIPS_SUPPORTED_BY_CHILD_PIP", "qelm_parent_pips_supported_by_child_pip",
                           (POOL_INFO **)nullptr, [&](CMO *cmop) -> POOL_INFO ** {
        if (qelmp->qelm_use_outsrc) {
            POOL_INFO **v = result_vector(cmop, 0);
            /* A pool without an internal record already stands for the
            ** shared not-set-up record: nothing to mark. */
            v[0] = pip;
            v[1] = nullptr;
            return v;
        }
        if (!pip) fatal(cmop, " qelm_parent_pips_supported_by_child_pip(): incorrect POOL_INFO parameter = NULL");
        if ((unsigned)mode > 1u)
            fatal(cmop, " qelm_parent_pips_supported_by_child_pip(): incorrect third parameter - must be 0 or 1");
        if (cm_thread_on(cmop) == CMOTH_CFRUN && cm_thread_get_cmoth_envp(cmop))
            return cm_thread_parent_pips_supported_by_child_pip(cmop, pip, mode);
        return cm_parent_pips_supported_by_child_pip(cmop, pip, mode);
    });
}

CM_RELEASE_HOOK(CMO_REL_TRSUPP_MEMO, cm_free_trsupp_memo); /* released with the deal (cm_free) */
