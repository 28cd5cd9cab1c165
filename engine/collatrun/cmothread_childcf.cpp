/*
** Child cash-flow workers (RUN_CHILD_CF): the child deals that back pools
** of a re-securitisation run their own cash flows on worker threads while
** the parent goes on with its own pools.
**
** A run is claimed under the child's cmo_childcf_mutex (state 0 -> 1), so
** that of several pools backed by one child only the first claims it. From
** the claim to the end of the run the child's cmo_thlock is counted: it is
** taken in transit by the claiming thread (count 1, no owner), received by
** the worker, and released when the run ends; a reader of the child's
** results (cm_thread_wait_for_child_cf_complete) takes it and so waits for
** the run. A claimed run that finds no free environment block is queued on
** the control block (cmoth_childcf_head .. tail) with its lock in transit,
** and is started by whichever thread frees a block.
**
** The worker runs the child as the parent's single-threaded run does: the
** child's run state is kept, its current balances zeroed, it is prepared
** for a run driven by its parent and run through qelm_cashflows on its own
** handle with the parent's assumptions. The parent then reads the results
** as after a run of its own: nothing in the figures depends on which
** thread ran the child, or when.
**
** Ownership: queue entries belong to the control block (recycled through
** cmoth_childcf_free and released with it). The worker threads are joined
** by cm_thread_wait_delete_all_threads.
**
** Lock order: a child's cmo_childcf_mutex and cmoth_childcf_mutex are plain
** inner mutexes, never held together; no THLOCK is waited for while one is
** held (the child's lock is taken in transit outside them, workers are
** created outside them), and a block's THLOCK is only tried, without
** waiting, under cmoth_childcf_mutex.
*/
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmochild_sched.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/load/cmodomain.h"
#include "engine/collatrun/cmochild_run.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/runtime/cmothread.h"
#include "engine/collatrun/cmothread_childcf.h"
#include "engine/collatrun/cmothread_poolscf.h"
#include "engine/runtime/cmothread_int.h"
#include "engine/runtime/cmothread_svc.h"

namespace {

/* The child deal a pool stands for, through its handle. */
CMO *pool_child(POOL_INFO *pip)
{
    auto *childq = static_cast<QELM *>(pip->pi_child_qelmp);
    return childq && childq->qelm_cmop ? childq->qelm_cmop : pip->pi_cmop;
}

/* Sets the child's run state under its mutex and wakes every waiter. */
void set_state(CMO *childp, int state)
{
    CmothLock lk(childp, childp->cmo_childcf_mutex);
    childp->cmo_childcf_state = state;
    pthread_cond_broadcast(&childp->cmo_childcf_cond);
    lk.unlock();
}

/* The deal's run of the pool will read its child's flows, as the
** collateral driver decides: a pool of a skipped group, one driven by a
** saved schedule, a paid-down deal and the pools marked as standing for
** nothing read no child, and their children are not run for them. */
bool pool_reads_child(CMO *cmop, POOL_INFO *pip)
{
    if (!pip || !cm_pip_has_real_child(pip) || !pip->pi_child_qelmp) return false;
    if (cmop->cmo_paid_down_cdu_date > 0 && cmop->cmo_paid_down_cdu_date <= cmop->cmo_latest_cdu_date) return false;
    if ((cmop->cmo_reremic_cfs_special & 2) && !cmop->cmo_parent_cmop && pip->pi_servp &&
        pip->pi_servp->cmpiserv_saved_nprin > 0)
        return false;
    if (cm_pip_child_stands_for_nothing(cmop, pip)) return false;
    int io_only = 0;
    return cm_need_run_100smm_for_skip_group(cmop, pip, &io_only) == 0;
}

/* Frees the child's thread copy of the assumptions, keeping the holder. */
void free_thread_cfassum(CMO *childp)
{
    auto *h = static_cast<CMOTH_CFASSUM_HOLDER *>(childp->cmo_thread_cfassum_holder);
    if (h && h->cmoth_cfah_cfassump) cm_cfassum_free(childp, &h->cmoth_cfah_cfassump);
}

/* A failed creation: the child's lock (in transit) is free again, and so is
** the run, so that waiters wake. */
void undo_cfrun(CMO *childp, void *argp)
{
    (void)argp;
    childp->cmo_thread_envp = nullptr;
    cmoth_thlock_drop_in_transit(childp, &childp->cmo_thlock);
    set_state(childp, 0);
}

/* The assumptions the parent's run hands to its children: those of the
** handle of the deal that owns the pool (the parent's own run wrote them),
** else those in force for the child. The host's vectors and callbacks are
** passed on as they are, so the child's handle never keeps a pointer into a
** thread copy that is freed when the worker ends. */
const CFASSUM *parent_cfassum(CMO *childp)
{
    CMO *parentp = childp->cmo_parent_cmop;
    if (parentp && parentp->cmo_assoc_qelmp) return &parentp->cmo_assoc_qelmp->qelm_cfassum;
    return cmo_cfassum_in_force(childp);
}

/* The worker's run of the child (steps 7 to 9). */
void run_child(CMO *childp, void *argp)
{
    auto *pip = static_cast<POOL_INFO *>(argp);
    CMOTH_CTRL *c = childp->cmo_thread_ctrlp;
    if (cmoth_flag(&c->cmoth_errdie_raised)) return;
    auto *childq = static_cast<QELM *>(pip->pi_child_qelmp);
    const CFASSUM *a = parent_cfassum(childp);
    if (!childq || !a) return;
    const CMOHOST_CALLS *hostp = cm_host_calls(childp);
    const int t = hostp->cmohost_tranchenum(childq, cm_backing_trname(pip));
    struct Flags {
        CMO *childp;
        unsigned char saved_worker;
        ~Flags()
        {
            childp->cmo_run_by_child_worker = saved_worker;
            childp->cmo_keep_child_run_state = 0;
        }
    } flags{childp, childp->cmo_run_by_child_worker};
    childp->cmo_keep_child_run_state = 1;
    cm_zero_deal_vcurbal(childp);
    cm_setup_for_run_child_deal_cf(childp);
    childp->cmo_run_by_child_worker = 1;
    /* The child's periods read the parent's speeds at the parent's months,
    ** as in a child run on the parent's thread. */
    childp->cmo_apply_1st_speed_fcast_date = cm_calc_ovrdasset_cfa_apply_1st_speed_forecast_to_date(childp);
    childq->qelm_ith_scenario = 0;
    hostp->cmohost_cashflows(childq, 0, a->cfa_speed_type, a->cfa_n_speeds, a->cfa_vspeeds,
                             (QELM_PREPAY_FCN)a->cfa_prepay_fcn, (QELM_INDEX_SET_FCN)a->cfa_index_fcn, t >= 0 ? t : -2,
                             nullptr);
}

/* Appends a claimed run to the queue (under cmoth_childcf_mutex). */
void enqueue(CMO *cmop, CMOTH_CTRL *c, POOL_INFO *pip, CMO *childp)
{
    CmothLock lk(cmop, c->cmoth_childcf_mutex);
    CMOTH_CHILDCF *e = c->cmoth_childcf_free;
    if (e) {
        c->cmoth_childcf_free = e->cmoth_childcf_next;
    } else {
        e = static_cast<CMOTH_CHILDCF *>(norvasys_sizemalloc_exact(sizeof(CMOTH_CHILDCF), &cmop->cmo_sys, nullptr));
        if (!e) {
            lk.unlock();
            cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
        }
    }
    e->cmoth_childcf_next = nullptr;
    e->cmoth_childcf_pip = pip;
    e->cmoth_childcf_cmop = childp;
    if (c->cmoth_childcf_tail)
        c->cmoth_childcf_tail->cmoth_childcf_next = e;
    else
        c->cmoth_childcf_head = e;
    c->cmoth_childcf_tail = e;
    lk.unlock();
}

/* Takes the first queued run off the queue (under cmoth_childcf_mutex, the
** queue not empty) and recycles its entry: its child, and its pool in
** *pipp when asked. */
CMO *pop_head(CMOTH_CTRL *c, POOL_INFO **pipp)
{
    CMOTH_CHILDCF *e = c->cmoth_childcf_head;
    c->cmoth_childcf_head = e->cmoth_childcf_next;
    if (!c->cmoth_childcf_head) c->cmoth_childcf_tail = nullptr;
    if (pipp) *pipp = e->cmoth_childcf_pip;
    CMO *childp = e->cmoth_childcf_cmop;
    e->cmoth_childcf_next = c->cmoth_childcf_free;
    c->cmoth_childcf_free = e;
    return childp;
}

/* Claims the child's run for the pool and starts or queues it. */
void claim_and_start(CMO *cmop, CMOTH_CTRL *c, POOL_INFO *pip, CMO *childp)
{
    {
        CmothLock lk(cmop, childp->cmo_childcf_mutex);
        if (childp->cmo_childcf_state != 0) return; /* another pool claimed it */
        childp->cmo_childcf_state = 1;
        pthread_cond_broadcast(&childp->cmo_childcf_cond);
        lk.unlock();
    }
    /* Waits while a reader of the child's earlier results holds it. */
    cmoth_thlock_take_in_transit(cmop, &childp->cmo_thlock);
    if (!cm_child_needs_run(childp)) {
        cmoth_thlock_drop_in_transit(cmop, &childp->cmo_thlock);
        set_state(childp, 0);
        return;
    }
    if (CMOTH_ENV *envp = cmo_thread_get_envp(cmop, c, 0)) {
        cm_thread_create_cfrun(childp, pip, envp);
        return;
    }
    enqueue(cmop, c, pip, childp);
}

} // namespace

/* ------------------------------------------------------------------ */
/* Starting the runs                                                   */
/* ------------------------------------------------------------------ */

void cm_thread_create_cfrun(CMO *childp, POOL_INFO *pip, CMOTH_ENV *envp)
{
    childp->cmo_thread_envp = envp;
    /* The worker starts with no trap of its own. */
    childp->cmo_thread_saved_trap_depth = 0;
    childp->cmo_thread_saved_jmpbuf = nullptr;
    /* The child's lock is in transit since the claim. */
    cmoth_create_worker(childp, CMOTH_KIND_RUN_CHILD_CF, nullptr, envp, cm_thread_run_child_cf, pip, undo_cfrun);
}

void cm_thread_spawn_all_child_cf_runs(CMO *cmop)
{
    CMOTH_CTRL *c = cmoth_active_ctrlp(cmop);
    if (!c) return;
    cm_build_v_picmop(cmop);
    for (int i = 0; i < cmop->cmo_n_picmop; i++) {
        POOL_INFO *pip = cmop->v_picmop[i];
        if (!pool_reads_child(cmop, pip)) continue;
        if (cmoth_flag(&c->cmoth_errdie_raised)) return;
        claim_and_start(cmop, c, pip, pool_child(pip));
    }
}

void cm_thread_run_pending_childcfs(CMO *cmop)
{
    CMOTH_CTRL *c = cmop ? cmop->cmo_thread_ctrlp : nullptr;
    if (!c || !c->cmoth_childcf_mutex) return;
    for (;;) {
        CmothLock lk(cmop, c->cmoth_childcf_mutex);
        if (!c->cmoth_childcf_head) break;
        /* Blocks are only tried here, never waited for. */
        CMOTH_ENV *envp = cmo_thread_get_envp(cmop, c, 0);
        if (!envp) break;
        POOL_INFO *pip = nullptr;
        CMO *childp = pop_head(c, &pip);
        lk.unlock();
        /* Outside the mutex: a failed creation records its failure under
        ** the hook lock. */
        cm_thread_create_cfrun(childp, pip, envp);
    }
}

void cm_thread_drop_pending_childcfs(CMO *cmop)
{
    CMOTH_CTRL *c = cmop ? cmop->cmo_thread_ctrlp : nullptr;
    if (!c || !c->cmoth_childcf_mutex) return;
    for (;;) {
        CmothLock lk(cmop, c->cmoth_childcf_mutex);
        if (!c->cmoth_childcf_head) break;
        CMO *childp = pop_head(c, nullptr);
        lk.unlock();
        cmoth_thlock_drop_in_transit(childp, &childp->cmo_thlock);
        set_state(childp, 0);
    }
}

/* ------------------------------------------------------------------ */
/* The worker                                                          */
/* ------------------------------------------------------------------ */

void *cm_thread_run_child_cf(void *argp)
{
    auto *pip = static_cast<POOL_INFO *>(argp);
    CMO *childp = pool_child(pip);
    CMOTH_ENV *envp = childp->cmo_thread_envp;
    /* Nothing leaves the thread: every failure is recorded. */
    try {
        free_thread_cfassum(childp);
        cmoth_worker_begin(childp, &childp->cmo_thlock, envp, 0);
    } catch (...) {
        /* The hand-over failed (a misused lock): waiters must still wake. */
        cm_thread_raise_errdie(childp);
        try {
            set_state(childp, 0);
        } catch (...) {
        }
        return nullptr;
    }
    try {
        set_state(childp, 2);
    } catch (...) {
        cm_thread_raise_errdie(childp);
    }
    cmoth_run_trapped(childp, run_child, pip);
    try {
        /* The state first: a waiter then takes the child's lock, which
        ** comes free below. */
        set_state(childp, 0);
        cmoth_worker_end(childp, &childp->cmo_thlock, envp);
        free_thread_cfassum(childp);
        cm_thread_run_pending_childcfs(childp);
    } catch (...) {
        cm_thread_raise_errdie(childp);
    }
    return nullptr;
}

/* ------------------------------------------------------------------ */
/* Waiting for a child                                                 */
/* ------------------------------------------------------------------ */

namespace {

/* Takes the child's queued run off the queue; its pool, or NULL when the
** run is not queued. */
POOL_INFO *take_queued(CMO *cmop, CMOTH_CTRL *c, CMO *childp)
{
    CmothLock lk(cmop, c->cmoth_childcf_mutex);
    POOL_INFO *pip = nullptr;
    for (CMOTH_CHILDCF **epp = &c->cmoth_childcf_head; *epp; epp = &(*epp)->cmoth_childcf_next) {
        CMOTH_CHILDCF *e = *epp;
        if (e->cmoth_childcf_cmop != childp) continue;
        pip = e->cmoth_childcf_pip;
        *epp = e->cmoth_childcf_next;
        if (c->cmoth_childcf_tail == e) {
            CMOTH_CHILDCF *last = c->cmoth_childcf_head;
            while (last && last->cmoth_childcf_next) last = last->cmoth_childcf_next;
            c->cmoth_childcf_tail = last;
        }
        e->cmoth_childcf_next = c->cmoth_childcf_free;
        c->cmoth_childcf_free = e;
        break;
    }
    lk.unlock();
    return pip;
}

/* Runs a queued child on the calling thread, in the thread's own block (or
** the deal's own members when it has none), as the worker would. */
void run_queued_here(CMO *childp, POOL_INFO *pip)
{
    childp->cmo_thread_tid = pthread_self();
    NORVA_TRANSF_THLOCK_QA(childp, &childp->cmo_thlock, NORVA_THLOCK_TAKE);
    set_state(childp, 2);
    cmoth_run_trapped(childp, run_child, pip);
    set_state(childp, 0);
    NORVA_RELEASE_THLOCK_QA(childp, &childp->cmo_thlock);
}

} // namespace

void cm_thread_wait_for_child_cf_complete(CMO *cmop, CMO *childp)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (c && c->cmoth_ctrl_active && childp->cmo_childcf_mutex) {
        /* A run still waiting for a block is not waited for: this thread
        ** runs it. So a waiting thread never needs a block another waiting
        ** thread holds, and keeps its own. */
        if (POOL_INFO *pip = take_queued(cmop, c, childp)) {
            run_queued_here(childp, pip);
        } else {
            CmothLock lk(cmop, childp->cmo_childcf_mutex);
            while (childp->cmo_childcf_state != 0)
                pthread_cond_wait(&childp->cmo_childcf_cond, childp->cmo_childcf_mutex);
            lk.unlock();
        }
    }
    cm_thread_get_thlock(&childp->cmo_thlock, 1, pthread_self());
}

/* ------------------------------------------------------------------ */
/* The threaded part of a collateral run                               */
/* ------------------------------------------------------------------ */

namespace {

/* The calling thread takes a block and works on its copy of the environment
** with the deal's own error block, calculator blocks and assumptions. */
void lend_block(CMO *cmop, CMOTH_CTRL *c, CMOTH_CHILDCF_RUN *runp)
{
    CMOTH_ENV *envp = cmo_thread_get_envp(cmop, c, 1);
    runp->cmoth_ccr_envp = envp;
    runp->cmoth_ccr_cmoerrp = envp->cmoth_env_cmoerrp;
    runp->cmoth_ccr_pool_mbp = envp->cmoth_env_pool_mbp;
    runp->cmoth_ccr_shifted_pool_mbp = envp->cmoth_env_shifted_pool_mbp;
    runp->cmoth_ccr_util_mbp = envp->cmoth_env_util_mbp;
    runp->cmoth_ccr_cfassump = envp->cmoth_env_cfassump;
    envp->cmoth_env_cmoerrp = cmop->cmo_cmoerrp;
    envp->cmoth_env_pool_mbp = cmop->cmo_pool_mbp;
    if (cmop->cmo_shift_pool_cfs) envp->cmoth_env_shifted_pool_mbp = cm_get_shifted_pool_mbp(cmop);
    envp->cmoth_env_util_mbp = cmop->cmo_util_mbp;
    envp->cmoth_env_cfassump = nullptr;
    cm_thread_update_cmoth_env_cmoenv(cmop, envp->cmoth_env_cmoenvp, cmop->cmo_cmoenvp, CMOTH_PART_ALL, 0);
    pthread_setspecific(c->cmoth_key_envp, envp);
}

/* Gives the lent members back to the block and the block back to the pool. */
void return_block(CMO *cmop, CMOTH_CTRL *c, CMOTH_CHILDCF_RUN *runp)
{
    CMOTH_ENV *envp = runp->cmoth_ccr_envp;
    if (!envp) return;
    runp->cmoth_ccr_envp = nullptr;
    pthread_setspecific(c->cmoth_key_envp, nullptr);
    envp->cmoth_env_cmoerrp = runp->cmoth_ccr_cmoerrp;
    envp->cmoth_env_pool_mbp = runp->cmoth_ccr_pool_mbp;
    envp->cmoth_env_shifted_pool_mbp = runp->cmoth_ccr_shifted_pool_mbp;
    envp->cmoth_env_util_mbp = runp->cmoth_ccr_util_mbp;
    envp->cmoth_env_cfassump = runp->cmoth_ccr_cfassump;
    cm_thread_release_cmoth_envp(cmop, envp);
}

} // namespace

int cm_thread_begin_child_cf_runs(CMO *cmop, CMOTH_CHILDCF_RUN *runp)
{
    memset(runp, 0, sizeof(*runp));
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c || c->cmoth_ctrl_active || cmop->cmo_parent_cmop || !cmop->cmo_pool_mbp) return 0;
    if (!cmop->cmo_has_child_backed_collat) return 0;
    if (c->cmoth_max_threads[2] < 1 || cm_thread_turn_off_thread(cmop)) return 0;
    cm_build_v_picmop(cmop);
    int nchildren = 0;
    for (int i = 0; i < cmop->cmo_n_picmop; i++) {
        POOL_INFO *pip = cmop->v_picmop[i];
        if (pool_reads_child(cmop, pip) && cm_child_needs_run(pool_child(pip))) nchildren++;
    }
    if (nchildren < 1) return 0;
    cmoth_set_flag(&c->cmoth_errdie_raised, 0);
    c->cmoth_err_state = 0;
    c->cmoth_err_msg = nullptr;
    /* This run's own pools stay on this thread. */
    c->cmoth_poolscf_nworkers = 0;
    c->cmoth_poolscf_nworker_pools = 0;
    cmop->cmo_thread_tid = pthread_self();
    c->cmoth_ctrl_active = CMOTH_CFRUN;
    /* Every block is set up here, before any worker starts: its error block
    ** checks as the deal's does now, and its calculator block starts from
    ** the run's as it stands, before this thread writes pools into it, so a
    ** child projected on a worker starts where it would on this thread. */
    try {
        for (int k = 0; k < c->cmoth_max_threads[2] && k < c->cmoth_max_threads[0]; k++) {
            CMOTH_ENV *envp = c->cmoth_envs[k];
            if (envp->cmoth_env_mode != CMOTH_CFRUN || !envp->cmoth_env_cmoerrp) cm_thread_init_cmoth_envp(cmop, c, envp);
            envp->cmoth_env_cmoerrp->cmoerr_errchk_level = cmop->cmo_cmoerrp->cmoerr_errchk_level;
            envp->cmoth_env_cmoerrp->cmoerr_hide_errmsgs = cmop->cmo_cmoerrp->cmoerr_hide_errmsgs;
            envp->cmoth_env_pool_mbp = cm_cpymalloc_mbp(cmop, envp->cmoth_env_pool_mbp, cmop->cmo_pool_mbp);
        }
        lend_block(cmop, c, runp);
    } catch (...) {
        return_block(cmop, c, runp);
        c->cmoth_ctrl_active = CMOTH_OFF;
        throw;
    }
    return 1;
}

void cm_thread_end_child_cf_runs(CMO *cmop, CMOTH_CHILDCF_RUN *runp)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c) return;
    /* Workers see the flag and end; queued runs are dropped. */
    cm_thread_wait_delete_all_threads(cmop);
    cm_thread_drop_pending_childcfs(cmop);
    return_block(cmop, c, runp);
    c->cmoth_ctrl_active = CMOTH_OFF;
}
