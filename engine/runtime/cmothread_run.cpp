/*
** Worker threads of a deal tree: the one creation protocol behind the
** creators of every kind, the first failure of the tree and its re-raise in
** the waiting thread, joining, the traverse-recursion slots lent by the
** shared environment, and the wait-cycle test.
*/
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_int.h"
#include "engine/runtime/cmothread_svc.h"

static const char *const CMOTH_KIND_NAMES[] = {"PARS_CHILD", "RUN_CHILD_CF", "RUN_POOLS_CF"};

/* ---- The seam of thread creation ---- */

static CMOTH_CREATE_FCN cmoth_create_fcn = nullptr;

CMOTH_CREATE_FCN cm_thread_set_create_fcn(CMOTH_CREATE_FCN fcn)
{
    CMOTH_CREATE_FCN old = cmoth_create_fcn;
    cmoth_create_fcn = fcn;
    return old;
}

int cmoth_create_thread(pthread_t *tidp, void *(*entry)(void *), void *argp)
{
    *tidp = 0;
    return cmoth_create_fcn ? cmoth_create_fcn(tidp, nullptr, entry, argp) : pthread_create(tidp, nullptr, entry, argp);
}

/* ------------------------------------------------------------------ */
/* Creating workers                                                    */
/* ------------------------------------------------------------------ */

void cm_thread_raise_errdie(CMO *cmop)
{
    CMOTH_CTRL *c = cmop ? cmop->cmo_thread_ctrlp : nullptr;
    if (c) cmoth_set_flag(&c->cmoth_errdie_raised, 1);
}

/* Pushes a made entry on the list of workers to join. */
static void cmoth_push_threadt(CMO *cmop, CMOTH_CTRL *c, CMOTH_THREADT *t)
{
    CmothLock lk(cmop, c->cmoth_threads_mutex);
    t->cmoth_threadt_next = c->cmoth_threads;
    c->cmoth_threads = t;
    lk.unlock();
}

static CMOTH_THREADT *cmoth_new_threadt(CMO *cmop)
{
    auto *t = static_cast<CMOTH_THREADT *>(norvasys_sizemalloc_exact(sizeof(CMOTH_THREADT), &cmop->cmo_sys, nullptr));
    if (!t) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
    return t;
}

void cm_thread_add_threadt(CMO *cmop, pthread_t tid)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c) return;
    CMOTH_THREADT *t = cmoth_new_threadt(cmop);
    t->cmoth_threadt_tid = tid;
    cmoth_push_threadt(cmop, c, t);
}

void cmoth_create_worker(CMO *cmop, int kind, THLOCK *deal_lockp, CMOTH_ENV *envp, void *(*entry)(void *),
                         void *argp, void (*undo)(CMO *cmop, void *argp))
{
    /* The entry is made before the deal is handed over: once the worker
    ** runs, the deal record is the worker's. */
    CMOTH_THREADT *t = cmoth_new_threadt(cmop);
    NORVASYS *sysp = &cmop->cmo_sys;
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (deal_lockp) NORVA_TRANSF_THLOCK_QA(cmop, deal_lockp, NORVA_THLOCK_GIVE);
    NORVA_TRANSF_THLOCK_QA(cmop, &envp->cmoth_env_thlock, NORVA_THLOCK_GIVE);
    pthread_t tid = 0;
    if (cmoth_create_thread(&tid, entry, argp) == 0) {
        t->cmoth_threadt_tid = tid;
        cmoth_push_threadt(nullptr, c, t);
        return;
    }
    norvasys_free(t, sizeof(*t), sysp, nullptr);
    /* No thread: the locks come back and are free again, and the failure
    ** becomes the tree's first failure, raised later by the waiting thread. */
    cm_thread_raise_errdie(cmop);
    /* They are freed in transit, not taken back: the caller may hold locks
    ** (the child-parse list lock) that rank below a deal's lock and a
    ** block's. */
    if (deal_lockp) cmoth_thlock_drop_in_transit(cmop, deal_lockp);
    cmoth_thlock_drop_in_transit(cmop, &envp->cmoth_env_thlock);
    {
        CmothLock lk(cmop, c->cmoth_env_mutex);
        pthread_cond_signal(&c->cmoth_env_cond);
        lk.unlock();
    }
    if (undo) undo(cmop, argp);
    char msg[120];
    snprintf(msg, sizeof(msg), "Unable to create thread for %s. Maybe not enough memory to run.", CMOTH_KIND_NAMES[kind]);
    CmoTrap trap(cmop);
    try {
        cmoth_raise(cmop, msg);
    } catch (const norva::CmoJump &) {
        trap.restore();
    }
}

/* ------------------------------------------------------------------ */
/* A worker's frame                                                    */
/* ------------------------------------------------------------------ */

static void cmoth_trap_report(void *ctx, const char *msg) { cmoth_raise(static_cast<CMO *>(ctx), msg); }

/* Records a failure that did not come through the raise path. */
static void cmoth_record_foreign_failure(CMO *cmop, const char *msg)
{
    CMOERR *errp = cm_cmoerrp(cmop);
    snprintf(errp->cmoerr_msgbuf, sizeof(errp->cmoerr_msgbuf), "%s", msg);
    cm_thread_set_cmoth_ctrl_errmsg(cmop, CMO_RUNTIME_LONGJMP);
}

void cmoth_worker_begin(CMO *cmop, THLOCK *deal_lockp, CMOTH_ENV *envp, int keep)
{
    cmop->cmo_thread_tid = pthread_self();
    /* The block first, then the deal's lock: a thread that holds a block
    ** may wait for a deal's lock (a parent taking its parsed child), while
    ** blocks are only ever taken without waiting. */
    NORVA_TRANSF_THLOCK_QA(cmop, &envp->cmoth_env_thlock, NORVA_THLOCK_TAKE);
    if (deal_lockp) NORVA_TRANSF_THLOCK_QA(cmop, deal_lockp, NORVA_THLOCK_TAKE);
    cm_thread_connect_cmoth_envp(cmop, envp, keep);
}

void cmoth_worker_end(CMO *cmop, THLOCK *deal_lockp, CMOTH_ENV *envp)
{
    cm_thread_disconnect_cmoth_envp(cmop, envp);
    cm_thread_release_cmoth_envp(cmop, envp);
    if (deal_lockp) NORVA_RELEASE_THLOCK_QA(cmop, deal_lockp);
}

int cmoth_worker_run(CMO *cmop, THLOCK *deal_lockp, CMOTH_ENV *envp, int keep, void (*work)(CMO *cmop, void *argp),
                     void *argp)
{
    /* Taking the handed locks and attaching the block fail only on misuse;
    ** nothing leaves the thread's entry function either way. */
    try {
        cmoth_worker_begin(cmop, deal_lockp, envp, keep);
    } catch (...) {
        cm_thread_raise_errdie(cmop);
        return 1;
    }
    int failed = cmoth_run_trapped(cmop, work, argp);
    try {
        cmoth_worker_end(cmop, deal_lockp, envp);
    } catch (...) {
        cm_thread_raise_errdie(cmop);
        failed = 1;
    }
    return failed;
}

int cmoth_run_trapped(CMO *cmop, void (*work)(CMO *cmop, void *argp), void *argp)
{
    CMOERR *errp = cm_cmoerrp(cmop);
    norva::Trap<norva::CmoJump> trap(&errp->cmoerr_trap_depth, &errp->cmoerr_jmpbufp);
    try {
        try {
            work(cmop, argp);
            trap.end(cmoth_trap_report, cmop);
            return 0;
        } catch (const std::bad_alloc &) {
            trap.restore();
            cmoth_record_foreign_failure(cmop, NORVA_OUT_OF_MEMORY_MSG);
        } catch (const norva::CmoJump &) {
            trap.restore();
        } catch (...) {
            trap.restore();
            cmoth_record_foreign_failure(cmop, "Unexpected failure of a worker thread");
        }
    } catch (...) {
        /* Recording itself failed: the flag below still stops the others. */
        trap.restore();
    }
    cm_thread_raise_errdie(cmop);
    return 1;
}

/* ------------------------------------------------------------------ */
/* The first failure                                                   */
/* ------------------------------------------------------------------ */

/* Holds cmoth_hook_thlock for a scope while threads are on. */
class CmothHookLock {
public:
    explicit CmothHookLock(CMO *cmop) : cmop_(cmop), c_(cmop->cmo_thread_ctrlp)
    {
        if (c_->cmoth_ctrl_active) {
            cm_thread_get_thlock(&c_->cmoth_hook_thlock, 1, pthread_self());
            held_ = true;
        }
    }
    void release()
    {
        if (!held_) return;
        held_ = false;
        NORVA_RELEASE_THLOCK_QA(cmop_, &c_->cmoth_hook_thlock);
    }
    ~CmothHookLock()
    {
        if (held_) release();
    }
    CmothHookLock(const CmothHookLock &) = delete;
    CmothHookLock &operator=(const CmothHookLock &) = delete;

private:
    CMO *cmop_;
    CMOTH_CTRL *c_;
    bool held_ = false;
};

void cm_thread_set_cmoth_ctrl_errmsg(CMO *cmop, int state)
{
    CMOTH_CTRL *c = cmop ? cmop->cmo_thread_ctrlp : nullptr;
    if (!c) return;
    CmothHookLock lk(cmop);
    if (c->cmoth_err_state == 0) {
        c->cmoth_err_state = state;
        /* The text is kept in the control block: the raising block may be the
        ** REFILL deal's, which does not outlive threaded parsing. */
        snprintf(c->cmoth_err_text, sizeof(c->cmoth_err_text), "%s", cm_cmoerrp(cmop)->cmoerr_msgbuf);
        c->cmoth_err_msg = c->cmoth_err_text;
        CMO *matp = cmop->cmo_where_is_matriarch;
        if (state == CMO_PARSE_LONGJMP && matp && matp != cmop) pass_pars_errdie(matp, cmop, 0, 0);
    }
    lk.release();
}

int cm_thread_get_cmoth_ctrl_errmsg(CMO *cmop)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c) return CMO_RUNTIME_LONGJMP;
    CmothHookLock lk(cmop);
    int state = c->cmoth_err_state;
    CMOERR *errp = cm_cmoerrp(cmop);
    if (c->cmoth_err_msg && c->cmoth_err_msg != errp->cmoerr_msgbuf)
        snprintf(errp->cmoerr_msgbuf, sizeof(errp->cmoerr_msgbuf), "%s", c->cmoth_err_msg);
    lk.release();
    return state;
}

void cm_thread_reraise_first_failure(CMO *cmop)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c || !cmoth_flag(&c->cmoth_errdie_raised)) return;
    int state = cm_thread_get_cmoth_ctrl_errmsg(cmop);
    if (state != CMO_PARSE_LONGJMP) state = CMO_RUNTIME_LONGJMP;
    if (cm_cmoerrp(cmop)->cmoerr_trap_depth > 0) NORVA_RAISE(norva::CmoJump, state);
    cm_errdie_outermost(cmop);
}

void cm_thread_release_pending_chpars(CMO *cmop)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c) return;
    cm_thread_get_thlock(&c->cmoth_chpars_thlock, 1, pthread_self());
    while (CMOTH_CHPARS *rq = c->cmoth_chpars_pending) {
        c->cmoth_chpars_pending = rq->cmoth_chpars_next;
        if (CMO *childp = rq->cmoth_chpars_cmop) {
            /* Under the list lock: the lock in transit is freed without
            ** being taken, as no deal lock is taken below the list lock. */
            cmoth_thlock_drop_in_transit(cmop, &childp->cmo_thlock);
            rq->cmoth_chpars_failed_cmop = childp;
            rq->cmoth_chpars_cmop = nullptr;
        }
        rq->cmoth_chpars_next = c->cmoth_chpars_done;
        c->cmoth_chpars_done = rq;
    }
    NORVA_RELEASE_THLOCK_QA(cmop, &c->cmoth_chpars_thlock);
}

/* ------------------------------------------------------------------ */
/* Joining                                                             */
/* ------------------------------------------------------------------ */

void cm_thread_wait_delete_all_threads(CMO *cmop)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c) return;
    bool gave_away = false;
    for (;;) {
        cmoth_lock(cmop, c->cmoth_threads_mutex);
        CMOTH_THREADT *t = c->cmoth_threads;
        if (t) c->cmoth_threads = t->cmoth_threadt_next;
        cmoth_unlock(cmop, c->cmoth_threads_mutex);
        if (!t) break;
        if (CMOTH_ENV *envp = cmop->cmo_thread_envp) {
            /* A worker waiting for a free block can then finish. */
            cm_thread_disconnect_cmoth_envp(cmop, envp);
            cm_thread_release_cmoth_envp(cmop, envp);
            gave_away = true;
        }
        pthread_join(t->cmoth_threadt_tid, nullptr);
        t->cmoth_threadt_tid = 0;
        norvasys_free(t, sizeof(*t), &cmop->cmo_sys, nullptr);
    }
    if (gave_away) cm_thread_connect_cmoth_envp(cmop, cmo_thread_get_envp(cmop, c, 1), 1);
}

/* ------------------------------------------------------------------ */
/* Traverse-recursion slots                                            */
/* ------------------------------------------------------------------ */

/* Marks a shared slot lent to a thread copy; no traversal uses it. */
static char cmoth_lent_marker;

static const char *const CMOTH_MSG_BAD_SLOTS = "CM_THREAD_GET_TRAVERSE_RECURSION_SLOTS: bad traverse_recursion_nslots_in_use";

void cm_thread_get_traverse_recursion_slots(CMO *cmop, CMOENV *copyp, int n)
{
    CMOENV *sharedp = cmop->cmo_cmoenvp;
    if (copyp == sharedp) return;
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    /* More slots than the shared environment has would be waited for forever. */
    if (n > sharedp->cmoenv_n_rslots || n > CMOENV_N_RECURSION_SLOTS) cmoth_raise(cmop, CMOTH_MSG_BAD_SLOTS);
    CmothLock lk(cmop, c->cmoth_recursion_mutex);
    while (sharedp->cmoenv_n_rslots - c->cmoth_recursion_nslots_in_use < n)
        pthread_cond_wait(&c->cmoth_recursion_cond, c->cmoth_recursion_mutex);
    int found = 0;
    for (int s = 0; s < sharedp->cmoenv_n_rslots && found < n; s++) {
        CMO_RSLOT *sp = &sharedp->cmoenv_rslots[s];
        if (sp->rslot_usep) continue;
        sp->rslot_usep = &cmoth_lent_marker;
        copyp->cmoenv_rslot_borrowed[found] = s;
        copyp->cmoenv_rslots[found].rslot_value = sp->rslot_value;
        copyp->cmoenv_rslots[found].rslot_usep = nullptr;
        found++;
    }
    if (found < n) {
        /* Give back what was marked before raising. */
        for (int i = 0; i < found; i++) sharedp->cmoenv_rslots[copyp->cmoenv_rslot_borrowed[i]].rslot_usep = nullptr;
        lk.unlock();
        cmoth_raise(cmop, CMOTH_MSG_BAD_SLOTS);
    }
    c->cmoth_recursion_nslots_in_use += n;
    copyp->cmoenv_n_rslots = n;
    copyp->cmoenv_rslot_level = 0;
    lk.unlock();
}

void cm_thread_release_traverse_recursion_slots(CMO *cmop, CMOENV *copyp)
{
    CMOENV *sharedp = cmop->cmo_cmoenvp;
    if (copyp == sharedp) return;
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    CmothLock lk(cmop, c->cmoth_recursion_mutex);
    for (int i = 0; i < copyp->cmoenv_n_rslots; i++) {
        CMO_RSLOT *sp = &sharedp->cmoenv_rslots[copyp->cmoenv_rslot_borrowed[i]];
        sp->rslot_usep = nullptr;
        sp->rslot_value = copyp->cmoenv_rslots[i].rslot_value;
    }
    c->cmoth_recursion_nslots_in_use -= copyp->cmoenv_n_rslots;
    copyp->cmoenv_n_rslots = 0;
    copyp->cmoenv_rslot_level = 0;
    /* Waiters ask for different counts: wake them all to re-test. */
    pthread_cond_broadcast(&c->cmoth_recursion_cond);
    lk.unlock();
}

/* ------------------------------------------------------------------ */
/* The wait-cycle test                                                 */
/* ------------------------------------------------------------------ */

int cm_thread_deal_in_recursive_block(CMO *cmop, CMO *other_cmop)
{
    if (!other_cmop) return 0;
    if (cmop == other_cmop) return 1;
    /* A wait chain may loop without meeting the deal: the slow pointer
    ** ends the walk when the fast one meets it. */
    CMO *slowp = other_cmop;
    CMO *fastp = other_cmop;
    for (;;) {
        for (int step = 0; step < 2; step++) {
            fastp = fastp->cmo_waiting_for_cmop;
            if (!fastp) return 0;
            if (fastp == cmop) return 1;
        }
        slowp = slowp->cmo_waiting_for_cmop;
        if (slowp == fastp) return 0;
    }
}
