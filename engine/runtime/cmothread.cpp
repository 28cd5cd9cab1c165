/*
** The thread runtime: the control block of a deal tree, the getters, the
** thread fields of a deal record, the environment blocks (taking, setting
** up, attaching, detaching), the start and end of threaded parsing, and the
** hooks through which the cash-flow runners above the base set up the
** blocks they use (cmothread_hooks.h).
*/
#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_hooks.h"
#include "engine/runtime/cmothread_int.h"
#include "engine/runtime/cmothread_svc.h"

// Texts for cmoth_raise. The mutex-creation text also serves when memory for the control block
// itself runs out, so seeing it does not prove that a pthread call failed.
const char *const CMOTH_MSG_MUTEX_CREATE = "THREAD_MUTEX_CREATE failed - maybe out of memory";
const char *const CMOTH_MSG_COND_INIT = "THREAD_COND_INIT failed - maybe out of memory";
const char *const CMOTH_MSG_INIT_THLOCK = "THREAD_INIT_THLOCK failed - maybe out of memory";
const char *const CMOTH_MSG_MUTEX_LOCK = "THREAD_MUTEX_LOCK failed";
const char *const CMOTH_MSG_MUTEX_UNLOCK = "THREAD_MUTEX_UNLOCK failed";
static const char *const CMOTH_MSG_KEY_CREATE = "THREAD_KEY_CREATE failed - maybe out of memory";
static const char *const CMOTH_MSG_GET_THLOCK = "THREAD_GET_THLOCK failed";

/* ------------------------------------------------------------------ */
/* Checked POSIX wrappers                                              */
/* ------------------------------------------------------------------ */

void cmoth_raise(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg); /* the raise path does not return */
}

// Gives the deal's system block for memory calls. The helpers below also accept a NULL deal and
// then pass NULL on as the system block.
static NORVASYS *cmoth_sysp(CMO *cmop) { return cmop ? &cmop->cmo_sys : nullptr; }

// The pointer doubles as the "made" mark: a non-null one is left alone, so a repeated call is
// harmless, but the field must be zero before the first call. It is filled only after
// pthread_mutex_init succeeds, so a raise leaves it NULL and the memory given back.
void cmoth_mutex_create(CMO *cmop, pthread_mutex_t **mutexpp)
{
    if (*mutexpp) return;
    auto *m = static_cast<pthread_mutex_t *>(norvasys_sizemalloc_exact(sizeof(pthread_mutex_t), cmoth_sysp(cmop), nullptr));
    if (!m) cmoth_raise(cmop, CMOTH_MSG_MUTEX_CREATE);
    if (pthread_mutex_init(m, nullptr) != 0) {
        norvasys_free(m, sizeof(pthread_mutex_t), cmoth_sysp(cmop), nullptr);
        cmoth_raise(cmop, CMOTH_MSG_MUTEX_CREATE);
    }
    *mutexpp = m;
}

// Clears the pointer in both outcomes, so a second call does nothing and a later
// cmoth_mutex_create makes a fresh mutex.
void cmoth_mutex_destroy(CMO *cmop, pthread_mutex_t **mutexpp)
{
    if (!*mutexpp) return;
    /* A mutex that cannot be destroyed (still locked) is dropped, not freed. */
    if (pthread_mutex_destroy(*mutexpp) == 0) norvasys_free(*mutexpp, sizeof(pthread_mutex_t), cmoth_sysp(cmop), nullptr);
    *mutexpp = nullptr;
}

// A condition variable sits inside its record and has no null value, so a separate int tells
// whether it was made. That int must be 0 before the first call and is set only after a successful
// init.
void cmoth_cond_create(CMO *cmop, int *initp, pthread_cond_t *condp)
{
    if (*initp) return;
    if (pthread_cond_init(condp, nullptr) != 0) cmoth_raise(cmop, CMOTH_MSG_COND_INIT);
    *initp = 1;
}

void cmoth_cond_destroy(int *initp, pthread_cond_t *condp)
{
    if (!*initp) return;
    pthread_cond_destroy(condp);
    *initp = 0;
}

// The guard pointer tells whether the lock was made, so the THLOCK must be zero-filled before its
// first use here.
void cmoth_thlock_create(CMO *cmop, THLOCK *lockp)
{
    if (lockp->thlock_guardp) return;
    if (norvasys_init_thlock(lockp) != 0) cmoth_raise(cmop, CMOTH_MSG_INIT_THLOCK);
}

// Takes the lock on behalf of no thread: it waits until the count is 0, then leaves count 1 with
// owner 0. In that state a thread other than the taker can finish the hand-over or drop the lock
// with cmoth_thlock_drop_in_transit.
void cmoth_thlock_take_in_transit(CMO *cmop, THLOCK *lockp)
{
    if (pthread_mutex_lock(lockp->thlock_guardp) != 0) cmoth_raise(cmop, CMOTH_MSG_MUTEX_LOCK);
    // A loop and not a single test, because a condition wait may return without a signal and
    // another thread may take the lock before this one wakes.
    while (norva_thlock_count(lockp) != 0) {
        if (pthread_cond_wait(&lockp->thlock_cond, lockp->thlock_guardp) != 0) {
            // The guard is unlocked before the raise, which does not return; otherwise it would
            // stay locked for good.
            pthread_mutex_unlock(lockp->thlock_guardp);
            cmoth_raise(cmop, CMOTH_MSG_GET_THLOCK);
        }
    }
    norva_thlock_set_owner(lockp, 0);
    norva_thlock_set_count(lockp, 1);
    pthread_mutex_unlock(lockp->thlock_guardp);
}

void cmoth_thlock_drop_in_transit(CMO *cmop, THLOCK *lockp)
{
    // Accepts just the state that cmoth_thlock_take_in_transit leaves, count 1 and owner 0. A lock
    // that has since been given to a thread, or taken twice, raises here.
    if (norva_thlock_count(lockp) != 1 || norva_thlock_owner(lockp) != 0)
        cmoth_raise(cmop, "NORVA_TRANSF_THLOCK_QA: thlock != 1");
    if (pthread_mutex_lock(lockp->thlock_guardp) != 0) cmoth_raise(cmop, CMOTH_MSG_MUTEX_LOCK);
    norva_thlock_set_count(lockp, 0);
    pthread_cond_signal(&lockp->thlock_cond);
    pthread_mutex_unlock(lockp->thlock_guardp);
}

/* The checked deletion of a lock that was made. */
static void cmoth_thlock_delete(CMO *cmop, THLOCK *lockp)
{
    // A lock that was never made has both pointers NULL and is skipped, so teardown can run over a
    // record that was set up only in part.
    if (!lockp->thlock_guardp && !lockp->thlock_heldp) return;
    NORVA_DELETE_THLOCK_QA(cmop, lockp);
}

// A NULL mutex raises like a failed lock, so using a mutex that was never created is reported
// rather than passed to pthread.
void cmoth_lock(CMO *cmop, pthread_mutex_t *mutexp)
{
    if (!mutexp || pthread_mutex_lock(mutexp) != 0) cmoth_raise(cmop, CMOTH_MSG_MUTEX_LOCK);
}

void cmoth_unlock(CMO *cmop, pthread_mutex_t *mutexp)
{
    if (!mutexp || pthread_mutex_unlock(mutexp) != 0) cmoth_raise(cmop, CMOTH_MSG_MUTEX_UNLOCK);
}

// Turns a negative answer into a raise, so callers see only the non-negative results;
// cmoth_try_envs reads 1 as "taken". The raise has no deal to go through, hence the NULL.
int cm_thread_get_thlock(THLOCK *lockp, int wait, pthread_t owner)
{
    int rc = norvasys_get_thlock(lockp, wait, owner);
    if (rc < 0) cmoth_raise(nullptr, CMOTH_MSG_GET_THLOCK);
    return rc;
}

// Takes the deal's lock without holding the hook lock while waiting. If this thread held the hook
// lock and waited for a deal lock whose owner wanted the hook lock, neither would go on. On return
// both are held, the hook lock to its former depth.
void cm_thread_get_deal_thlock(CMO *cmop, THLOCK *deal_lockp)
{
    const pthread_t me = pthread_self();
    THLOCK *hookp = cmop && cmop->cmo_thread_ctrlp ? cm_thread_hook_thlock(cmop) : nullptr;
    // When this thread already owns the deal's lock, taking it again cannot block, so the hook
    // lock is kept and held stays 0.
    const bool reenter = norva_thlock_count(deal_lockp) > 0 && pthread_equal(norva_thlock_owner(deal_lockp), me);
    int held = 0;
    if (!reenter && hookp && hookp->thlock_guardp && norva_thlock_count(hookp) > 0 &&
        pthread_equal(norva_thlock_owner(hookp), me))
        held = norva_thlock_count(hookp);
    // The hook lock is counted, so it must be released as often as it was taken. With a count of 2
    // it is released twice here and taken twice again after the deal's lock.
    for (int i = 0; i < held; i++) NORVA_RELEASE_THLOCK_QA(cmop, hookp);
    try {
        cm_thread_get_thlock(deal_lockp, 1, me);
    } catch (...) {
        /* The callback's frame gives back what it took. */
        for (int i = 0; i < held; i++) norvasys_get_thlock(hookp, 1, me);
        // The hook lock was retaken through the unchecked call, so a failure there cannot raise a
        // second error in place of the one being passed on.
        throw;
    }
    for (int i = 0; i < held; i++) cm_thread_get_thlock(hookp, 1, me);
}

/* ------------------------------------------------------------------ */
/* Hooks of the cash-flow runners                                      */
/* ------------------------------------------------------------------ */

/* Zero-initialised before any registration runs, so the order of static
** initialisation between files does not matter. */
static CMOTH_POOL_XFER_HOLD_FCN cmoth_pool_xfer_hold_hook;
static CMOTH_DEAL_FCN cmoth_pool_xfer_resume_hook;
static CMOTH_DEAL_FCN cmoth_end_pmt2pmt_hook;
// Unlike the other hooks, which are skipped when unset, this one is required once a tree has deal
// assumptions and the cached copy belongs to another deal: cmo_cfassum_in_force then raises if it
// is missing.
static CMOTH_DEAL_CFASSUM_FCN cmoth_deal_cfassum_hook;
static CMOTH_COPY_CFASSUM_FCN cmoth_copy_cfassum_hook;
static CMOTH_SCENARIO_SETUP_FCN cmoth_scenario_setup_hook;
static CMOTH_LOANCF_VECTS_FCN cmoth_loancf_vects_hook;

void cm_thread_set_pool_xfer_hooks(CMOTH_POOL_XFER_HOLD_FCN hold, CMOTH_DEAL_FCN resume)
{
    cmoth_pool_xfer_hold_hook = hold;
    cmoth_pool_xfer_resume_hook = resume;
}

void cm_thread_set_end_pmt2pmt_hook(CMOTH_DEAL_FCN end) { cmoth_end_pmt2pmt_hook = end; }

void cm_thread_set_deal_cfassum_hook(CMOTH_DEAL_CFASSUM_FCN fcn) { cmoth_deal_cfassum_hook = fcn; }

void cm_thread_set_attach_cfassum_hooks(CMOTH_COPY_CFASSUM_FCN copy, CMOTH_SCENARIO_SETUP_FCN scenario)
{
    cmoth_copy_cfassum_hook = copy;
    cmoth_scenario_setup_hook = scenario;
}

void cm_thread_set_loancf_vects_hook(CMOTH_LOANCF_VECTS_FCN fcn) { cmoth_loancf_vects_hook = fcn; }

int cmoth_pool_xfer_hold(CMO *mainp)
{
    /* A hold is set only by a run of the pool workers, whose code registers the hooks. */
    if (!mainp->cmo_poolworker_xfer_lockp || !cmoth_pool_xfer_hold_hook) return 0;
    return cmoth_pool_xfer_hold_hook(mainp);
}

// Does nothing while no resume hook is registered, so the call needs no test of its own.
void cmoth_pool_xfer_resume(CMO *mainp)
{
    if (cmoth_pool_xfer_resume_hook) cmoth_pool_xfer_resume_hook(mainp);
}

/* ------------------------------------------------------------------ */
/* What the runtime reads of other subsystems' records                 */
/* ------------------------------------------------------------------ */

CFASSUM *cmo_cfassum_in_force(CMO *cmop)
{
    // A record without a matriarch link counts as its own top deal.
    CMO *matp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    /* A deal tree without a handle has no assumptions. */
    if (!matp->cmo_assoc_qelmp) return nullptr;
    /* A tree whose deals carry their own overrides runs each deal on its
    ** copy; the cached one serves only the deal it was built for. */
    if (matp->cmo_has_deal_assumptions) {
        // The cache holds one deal's copy at a time. If it was built for deal A, a call for deal B
        // in the same tree passes it by and goes to the hook.
        if (matp->cmo_dda_cfassump && matp->cmo_dda_cfassum_ownerp == cmop) return matp->cmo_dda_cfassump;
        if (!cmoth_deal_cfassum_hook)
            cmoth_raise(cmop, "CMO_CFASSUM_IN_FORCE: internal error: the deal's own assumptions have no reader");
        return cmoth_deal_cfassum_hook(cmop);
    }
    // The address lies inside the handle, so the caller borrows it and must not release it.
    return &matp->cmo_assoc_qelmp->qelm_cfassum;
}

void cmoth_free_mbp(CMO *cmop, MB **mbpp)
{
    if (!*mbpp) return;
    cmo_mb_free(cmop, *mbpp, 0);
    *mbpp = nullptr;
}

void cmoth_finish_refill_cmop(CMO **refillpp)
{
    /* The REFILL deal borrowed the control block and the creating deal's
    ** host hooks; neither is its to release. */
    (*refillpp)->cmo_thread_ctrlp = nullptr;
    (*refillpp)->cmo_alterusep = nullptr;
    cm_free_pi_cmop(nullptr, refillpp);
}

/* ------------------------------------------------------------------ */
/* The getters                                                         */
/* ------------------------------------------------------------------ */

int cm_thread_ctrl_active(CMO *cmop) { return cm_thread_on(cmop); }

// Needs a control block, since it goes through the pointer untested; cm_thread_get_deal_thlock
// checks for one first.
THLOCK *cm_thread_hook_thlock(CMO *cmop) { return &cmop->cmo_thread_ctrlp->cmoth_hook_thlock; }

// Answers NULL for no deal, for a deal without a control block and for a thread with no block
// attached. The getters below then fall back to the deal's own records, so the same code runs with
// and without threads.
CMOTH_ENV *cm_thread_get_cmoth_envp(CMO *cmop)
{
    CMOTH_CTRL *ctrlp = cmop ? cmop->cmo_thread_ctrlp : nullptr;
    return ctrlp ? cmoth_key_env(ctrlp) : nullptr;
}

/* The member of the calling thread's block, or the deal's own. */
template <class T>
static T cmoth_pick(CMO *cmop, T CMOTH_ENV::*member, T own)
{
    // Once a block is attached its member is the answer even when it is NULL; there is no second
    // fallback to the deal's own record.
    CMOTH_ENV *envp = cm_thread_get_cmoth_envp(cmop);
    return envp ? envp->*member : own;
}

// The deal must not be NULL in these four getters: its own pointer is read as an argument before
// cmoth_pick runs, although the block lookup itself accepts NULL.
CMOERR *cm_thread_get_cmoerrp(CMO *cmop) { return cmoth_pick(cmop, &CMOTH_ENV::cmoth_env_cmoerrp, cmop->cmo_cmoerrp); }
CMOENV *cm_thread_get_cmoenvp(CMO *cmop) { return cmoth_pick(cmop, &CMOTH_ENV::cmoth_env_cmoenvp, cmop->cmo_cmoenvp); }
MB *cm_thread_get_pool_mbp(CMO *cmop) { return cmoth_pick(cmop, &CMOTH_ENV::cmoth_env_pool_mbp, cmop->cmo_pool_mbp); }
MB *cm_thread_get_util_mbp(CMO *cmop) { return cmoth_pick(cmop, &CMOTH_ENV::cmoth_env_util_mbp, cmop->cmo_util_mbp); }

// Writes to the place cm_thread_get_pool_mbp reads for this thread. The pointer that stood there
// is overwritten, not released, so the caller must have dealt with it.
MB *cm_thread_set_pool_mbp(CMO *cmop, MB *mbp)
{
    CMOTH_ENV *envp = cm_thread_get_cmoth_envp(cmop);
    if (envp)
        envp->cmoth_env_pool_mbp = mbp;
    else
        cmop->cmo_pool_mbp = mbp;
    return mbp;
}

// The deal has no holder to fall back on here, so a thread without a block gets NULL.
CMOTH_CFASSUM_HOLDER *cm_thread_get_cmoth_cfassump(CMO *cmop)
{
    return cmoth_pick(cmop, &CMOTH_ENV::cmoth_env_cfassump, static_cast<CMOTH_CFASSUM_HOLDER *>(nullptr));
}

CFASSUM *cm_thread_get_cfassump(CMO *cmop)
{
    CMOTH_ENV *envp = cm_thread_get_cmoth_envp(cmop);
    // The holder's pointer is returned even if it is NULL. cm_thread_connect_cmoth_envp leaves it
    // so for a tree without a handle, which agrees with cmo_cfassum_in_force answering NULL there.
    if (envp && envp->cmoth_env_cfassump) return envp->cmoth_env_cfassump->cmoth_cfah_cfassump;
    return cmo_cfassum_in_force(cmop);
}

// Can answer NULL. cm_thread_connect_cmoth_envp tests for that, while cmo_cfassum_in_force treats
// such a deal as its own top.
CMO *cm_thread_get_matriarch_cmop(CMO *cmop) { return cmop->cmo_where_is_matriarch; }

// The thread's top deal is the first one it attached, kept under a thread key; it may be a child
// deal with a thread of its own. Without such a deal the tree's top is the answer.
CMO *cm_thread_get_thread_top_cmop(CMO *cmop)
{
    CMOTH_CTRL *ctrlp = cmop->cmo_thread_ctrlp;
    CMO *topp = ctrlp ? cmoth_key_top(ctrlp) : nullptr;
    return topp ? topp : cmop->cmo_where_is_matriarch;
}

// Refreshes the thread's copy from the assumptions now in force. Attaching a block copies them
// only into an empty holder, so later changes need this call. The stored pointer is replaced by
// the result, so one fetched earlier must be fetched again.
void cm_threads_update_cmoth_cfassum_activep(CMO *cmop)
{
    CMOTH_CFASSUM_HOLDER *holderp = cm_thread_get_cmoth_cfassump(cmop);
    if (!holderp) cmoth_raise(cmop, "CM_THREADS_UPDATE_CMOTH_CFASSUM_ACTIVEP: thread has no environment block");
    holderp->cmoth_cfah_cfassump = cm_cpymalloc_cfassump_length(cmop, holderp->cmoth_cfah_cfassump,
                                                                cmo_cfassum_in_force(cmop), 0, 0,
                                                                holderp->cmoth_cfah_snapshotp);
}

/* ------------------------------------------------------------------ */
/* The control block                                                   */
/* ------------------------------------------------------------------ */

int cm_thread_normalise_limits(const int raw_limits[4], int limits[4])
{
    // Fills limits from the raw values, where 0 means "as entry 0". Below both constants, raw {2,
    // 5, 0, 0} becomes {5, 5, 2, 2}: entries 2 and 3 default to raw 2, and entry 0 rises to the
    // largest. The answer is 1 unless an entry carried the manual offset.
    int auto_limits = 1;
    int raw[4];
    /* Negative raw limits count as 0: nothing below relies on a sign. */
    for (int i = 0; i < 4; i++) raw[i] = std::max(raw_limits[i], 0);
    for (int i = 0; i < 4; i++) limits[i] = 0;
    for (int i = 0; i < 4; i++) {
        int v = raw[i] ? raw[i] : raw[0];
        if (v > CMOTH_LIMIT_MANUAL - 1) {
            // An entry of CMOTH_LIMIT_MANUAL + 3 means 3 set by hand. One such entry marks the
            // whole set as manual, and so does entry 0 when others default to it.
            v -= CMOTH_LIMIT_MANUAL;
            auto_limits = 0;
        }
        if (v > CMOTH_LIMIT_MAX) v = CMOTH_LIMIT_MAX;
        // Entry 3 may not exceed entry 2, which is already final because the loop runs upward: raw
        // {4, 0, 2, 6} ends as {4, 4, 2, 2}.
        if (i == 3 && v > limits[2]) v = limits[2];
        limits[i] = v;
        // Entry 0 sizes the table of environment blocks, so it must cover the largest of the
        // others.
        if (v > limits[0]) limits[0] = v;
    }
    return auto_limits;
}

/* The seventeen mutexes of the control block, in their order. */
static pthread_mutex_t **cmoth_plain_mutexes(CMOTH_CTRL *c, int i)
{
    // Gives the address of the i-th field, so that one loop creates these mutexes and another
    // destroys them. A new mutex needs an entry here, a higher bound in the test below and a
    // higher CMOTH_N_PLAIN_MUTEXES.
    pthread_mutex_t **list[] = {&c->cmoth_rump_mutex,       &c->cmoth_vects_mutex,     &c->cmoth_env_count_mutex,
                                &c->cmoth_forex_mutex,      &c->cmoth_bdcenter_mutex,  &c->cmoth_comb_bdp_mutex,
                                &c->cmoth_index_mutex,      &c->cmoth_trtypes_mutex,   &c->cmoth_rate_curve_mutex,
                                &c->cmoth_standardize_mutex, &c->cmoth_assetinf_mutex, &c->cmoth_maplegnd_mutex,
                                &c->cmoth_abssumid_mutex,   &c->cmoth_footnote_mutex,  &c->cmoth_qwords_mutex,
                                &c->cmoth_rating_mutex,     &c->cmoth_recursive_block_mutex};
    return (i >= 0 && i < 17) ? list[i] : nullptr;
}
enum { CMOTH_N_PLAIN_MUTEXES = 17 };

// Builds the control block for a tree. Four zero limits mean no threading and leave the deal
// without one; an existing block is kept, whatever the new limits. Negative limits are not zero,
// so they give a control block with an empty table of environment blocks.
void cm_thread_init_cmoth_ctrlp(CMO *cmop, const int raw_limits[4])
{
    int limits[4];
    int auto_limits = cm_thread_normalise_limits(raw_limits, limits);
    if (!raw_limits[0] && !raw_limits[1] && !raw_limits[2] && !raw_limits[3]) return;
    if (cmop->cmo_thread_ctrlp) return;

    NORVASYS *sysp = &cmop->cmo_sys;
    auto *c = static_cast<CMOTH_CTRL *>(norvasys_sizemalloc_exact(sizeof(CMOTH_CTRL), sysp, nullptr));
    if (!c) cmoth_raise(cmop, CMOTH_MSG_MUTEX_CREATE);
    // Stored before anything is built in it, so that after a raise further down
    // cm_thread_free_cmoth_ctrlp still finds the half-built block. This, like the create helpers,
    // relies on the new memory being zero.
    cmop->cmo_thread_ctrlp = c;
    memcpy(c->cmoth_max_threads, limits, sizeof(limits));
    c->cmoth_auto_limits = (unsigned char)auto_limits;

    cmoth_mutex_create(cmop, &c->cmoth_childcf_mutex);
    cmoth_mutex_create(cmop, &c->cmoth_parent_pips_mutex);
    cmoth_mutex_create(cmop, &c->cmoth_threads_mutex);
    cmoth_thlock_create(cmop, &c->cmoth_hook_thlock);

    if (limits[0] > 0) {
        // Entry i is later used only below limits[0]; the size is worked out in 64 bits so the
        // product cannot overflow an int.
        c->cmoth_envs = static_cast<CMOTH_ENV **>(
            norvasys_sizemalloc_exact((int64_t)limits[0] * (int64_t)sizeof(CMOTH_ENV *), sysp, nullptr));
        if (!c->cmoth_envs) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
    }
    cmoth_mutex_create(cmop, &c->cmoth_env_mutex);
    cmoth_cond_create(cmop, &c->cmoth_env_cond_init, &c->cmoth_env_cond);
    cmoth_mutex_create(cmop, &c->cmoth_recursion_mutex);
    cmoth_cond_create(cmop, &c->cmoth_recursion_cond_init, &c->cmoth_recursion_cond);

    for (int i = 0; i < limits[0]; i++) {
        auto *envp = static_cast<CMOTH_ENV *>(norvasys_sizemalloc_exact(sizeof(CMOTH_ENV), sysp, nullptr));
        if (!envp) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
        // Put into the table before its lock is made, so that a raise from the lock does not lose
        // the block.
        c->cmoth_envs[i] = envp;
        cmoth_thlock_create(cmop, &envp->cmoth_env_thlock);
    }

    if (pthread_key_create(&c->cmoth_key_top_cmop, nullptr) != 0) cmoth_raise(cmop, CMOTH_MSG_KEY_CREATE);
    // A pthread key has no value that means "not made", so the count records how far creation got.
    // With 1, teardown deletes the top-deal key and leaves the other alone.
    c->cmoth_keys_made = 1;
    if (pthread_key_create(&c->cmoth_key_envp, nullptr) != 0) cmoth_raise(cmop, CMOTH_MSG_KEY_CREATE);
    c->cmoth_keys_made = 2;

    cmoth_thlock_create(cmop, &c->cmoth_chpars_thlock);
    cmoth_thlock_create(cmop, &c->cmoth_tree_thlock);
    cmoth_mutex_create(cmop, &c->cmoth_refill_mutex);
    cmoth_cond_create(cmop, &c->cmoth_refill_cond_init, &c->cmoth_refill_cond);
    for (int i = 0; i < CMOTH_N_PLAIN_MUTEXES; i++) cmoth_mutex_create(cmop, cmoth_plain_mutexes(c, i));

    // Must follow the storing of the control block pointer above, since the call does nothing for
    // a deal without one.
    cm_init_cmop_with_thread(cmop);
    // The memory hook is connected last, once the locks and blocks exist; allocations up to this
    // point do not go through it. Its context is this deal record, which must stay in place while
    // the hook is in force.
    c->cmoth_memhook.norvasys_memhook_fcn = cmo_sys_thalloc;
    c->cmoth_memhook.norvasys_memhook_ctx = cmop;
    cmop->cmo_sys.norvasys_memhookp = &c->cmoth_memhook;
}

/* A deal record starts as a byte copy of its parent: its thread fields
** belong to the parent and are cleared before the deal gets its own. */
static void cmoth_clear_deal_fields(CMO *cmop)
{
    cmop->cmo_thread_tid = 0;
    cmop->cmo_thread_envp = nullptr;
    cmop->cmo_thread_last_envp = nullptr;
    memset(&cmop->cmo_thlock, 0, sizeof(cmop->cmo_thlock));
    cmop->cmo_childcf_mutex = nullptr;
    cmop->cmo_childcf_cond_init = 0;
    cmop->cmo_childcf_state = 0;
    cmop->cmo_thread_cfassum_holder = nullptr;
    cmop->cmo_thread_saved_trap_depth = 0;
    cmop->cmo_thread_saved_jmpbuf = nullptr;
    cmop->cmo_users_mutex = nullptr;
    cmop->cmo_users_cond_init = 0;
    cmop->cmo_n_users = 0;
    memset(&cmop->cmo_child_thlock, 0, sizeof(cmop->cmo_child_thlock));
    cmop->cmo_child_thlock_held = 0;
    cmop->cmo_poolscf_take_mutex = nullptr;
    cmop->cmo_poolscf_mutex = nullptr;
    cmop->cmo_poolscf_cond_init = 0;
    cmop->cmo_poolscf_loancf_pend = nullptr;
    cmop->cmo_poolscf_n_loancf_pend = 0;
    cmop->cmo_poolscf_i_loancf_pend = 0;
    cmop->cmo_thread_mode_on = 0;
    cmop->cmo_waiting_for_cmop = nullptr;
    cmop->cmo_replaces_cmop = nullptr;
}

// Gives a deal its own locks and conditions. A child's record must already carry the tree's
// control block pointer, or nothing is done.
void cm_init_cmop_with_thread(CMO *cmop)
{
    if (!cmop->cmo_thread_ctrlp) return;
    // Has to come before the creates. They skip fields that look made, so a child would otherwise
    // keep its parent's mutex pointers and later destroy the parent's locks.
    cmoth_clear_deal_fields(cmop);
    cmoth_thlock_create(cmop, &cmop->cmo_thlock);
    cmoth_thlock_create(cmop, &cmop->cmo_child_thlock);
    cmoth_mutex_create(cmop, &cmop->cmo_childcf_mutex);
    cmoth_cond_create(cmop, &cmop->cmo_childcf_cond_init, &cmop->cmo_childcf_cond);
    cmoth_mutex_create(cmop, &cmop->cmo_users_mutex);
    cmoth_cond_create(cmop, &cmop->cmo_users_cond_init, &cmop->cmo_users_cond);
    cmoth_mutex_create(cmop, &cmop->cmo_poolscf_take_mutex);
    cmoth_mutex_create(cmop, &cmop->cmo_poolscf_mutex);
    cmoth_cond_create(cmop, &cmop->cmo_poolscf_cond_init, &cmop->cmo_poolscf_cond);
}

/* Releases a holder of the thread copy of the assumptions. */
static void cmoth_free_holder(CMO *cmop, void **holderpp)
{
    auto *h = static_cast<CMOTH_CFASSUM_HOLDER *>(*holderpp);
    // The copied assumptions, the snapshot and the side record hang off the holder, so they go
    // before it does.
    if (!h) return;
    if (h->cmoth_cfah_cfassump) cm_cfassum_free(cmop, &h->cmoth_cfah_cfassump);
    if (h->cmoth_cfah_snapshotp) norvasys_free(h->cmoth_cfah_snapshotp, h->cmoth_cfah_snapshot_size, &cmop->cmo_sys, nullptr);
    if (h->cmoth_cfah_sidep) norvasys_free(h->cmoth_cfah_sidep, (int64_t)sizeof(CFASSUM), &cmop->cmo_sys, nullptr);
    norvasys_free(h, sizeof(*h), &cmop->cmo_sys, nullptr);
    *holderpp = nullptr;
}

// Must run while the deal still has its control block pointer; once that is cleared the call
// returns at once and the deal's locks and holder stay unreleased.
void cm_free_cmop_with_thread(CMO *cmop)
{
    if (!cmop->cmo_thread_ctrlp) return;
    cmoth_thlock_delete(cmop, &cmop->cmo_thlock);
    cmoth_thlock_delete(cmop, &cmop->cmo_child_thlock);
    cmoth_mutex_destroy(cmop, &cmop->cmo_childcf_mutex);
    cmoth_cond_destroy(&cmop->cmo_childcf_cond_init, &cmop->cmo_childcf_cond);
    cmoth_mutex_destroy(cmop, &cmop->cmo_users_mutex);
    cmoth_cond_destroy(&cmop->cmo_users_cond_init, &cmop->cmo_users_cond);
    cmoth_mutex_destroy(cmop, &cmop->cmo_poolscf_take_mutex);
    cmoth_mutex_destroy(cmop, &cmop->cmo_poolscf_mutex);
    cmoth_cond_destroy(&cmop->cmo_poolscf_cond_init, &cmop->cmo_poolscf_cond);
    cmoth_free_holder(cmop, &cmop->cmo_thread_cfassum_holder);
    if (cmop->cmo_poolscf_loancf_pend) {
        // Entries may be NULL and are skipped. They are released before the array that names them.
        for (int i = 0; i < cmop->cmo_poolscf_n_loancf_pend; i++)
            if (cmop->cmo_poolscf_loancf_pend[i]) norvasys_free(cmop->cmo_poolscf_loancf_pend[i], 0, &cmop->cmo_sys, nullptr);
        norvasys_free(cmop->cmo_poolscf_loancf_pend, 0, &cmop->cmo_sys, nullptr);
        cmop->cmo_poolscf_loancf_pend = nullptr;
    }
    // Brought back in line with the NULL array, so that no count refers to released entries.
    cmop->cmo_poolscf_n_loancf_pend = 0;
    cmop->cmo_poolscf_i_loancf_pend = 0;
}

/* Frees a singly linked list whose first member is the next pointer. */
template <class T>
static void cmoth_free_chain(CMO *cmop, T **headpp)
{
    T *p = *headpp;
    while (p) {
        // The next pointer is read before the node is released. The cast takes it from the first
        // bytes, so a list type that moves its next pointer from the front would break this
        // without a compile error.
        T *next = *reinterpret_cast<T **>(p);
        norvasys_free(p, sizeof(T), &cmop->cmo_sys, nullptr);
        p = next;
    }
    *headpp = nullptr;
}

/* Releases one environment block with everything it owns. */
static void cmoth_free_env(CMO *cmop, CMOTH_ENV **envpp)
{
    CMOTH_ENV *envp = *envpp;
    if (!envp) return;
    cmoth_thlock_delete(cmop, &envp->cmoth_env_thlock);
    if (envp->cmoth_env_cmoenvp) {
        // The call that fills the copy when a block is attached runs here without a source, before
        // the copy itself is released.
        cm_thread_update_cmoth_env_cmoenv(cmop, envp->cmoth_env_cmoenvp, nullptr, CMOTH_PART_ALL, 0);
        cmo_free_cmoenvp(cmop, &envp->cmoth_env_cmoenvp);
    }
    if (envp->cmoth_env_pool_mbp) cmoth_free_mbp(cmop, &envp->cmoth_env_pool_mbp);
    if (envp->cmoth_env_shifted_pool_mbp) cmoth_free_mbp(cmop, &envp->cmoth_env_shifted_pool_mbp);
    // The block is named outright: with NULL the call would work on the calling thread's attached
    // block instead of this one.
    cm_thread_free_v_stltsf_pool_mbps(cmop, envp);
    if (envp->cmoth_env_util_mbp) cmoth_free_mbp(cmop, &envp->cmoth_env_util_mbp);
    cmoth_free_mem_tables(cmop, envp);
    if (envp->cmoth_env_cmoerrp) norvasys_free(envp->cmoth_env_cmoerrp, sizeof(CMOERR), &cmop->cmo_sys, nullptr);
    norvasys_free(envp, sizeof(CMOTH_ENV), &cmop->cmo_sys, nullptr);
    *envpp = nullptr;
}

// Takes down the tree's control block. No other thread may still use the tree, because locks are
// destroyed here that a thread could be holding or waiting on. A block built only in part is
// accepted, since the steps test what was made.
void cm_thread_free_cmoth_ctrlp(CMO *cmop)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c) return;
    NORVASYS *sysp = &cmop->cmo_sys;
    /* The workers of a payment-to-payment run left between its periods. */
    if (cmoth_end_pmt2pmt_hook) cmoth_end_pmt2pmt_hook(cmop);

    // The hook stops naming cmo_sys_thalloc before the locks and memory tables go, so that the
    // releases below are not led back into them.
    c->cmoth_memhook.norvasys_memhook_fcn = nullptr;
    c->cmoth_memhook.norvasys_memhook_ctx = nullptr;

    cmoth_mutex_destroy(cmop, &c->cmoth_childcf_mutex);
    cmoth_mutex_destroy(cmop, &c->cmoth_parent_pips_mutex);
    cmoth_mutex_destroy(cmop, &c->cmoth_threads_mutex);
    cmoth_thlock_delete(cmop, &c->cmoth_hook_thlock);
    cmoth_mutex_destroy(cmop, &c->cmoth_env_mutex);
    cmoth_cond_destroy(&c->cmoth_env_cond_init, &c->cmoth_env_cond);
    cmoth_mutex_destroy(cmop, &c->cmoth_recursion_mutex);
    cmoth_cond_destroy(&c->cmoth_recursion_cond_init, &c->cmoth_recursion_cond);
    if (c->cmoth_keys_made > 0) pthread_key_delete(c->cmoth_key_top_cmop);
    if (c->cmoth_keys_made > 1) pthread_key_delete(c->cmoth_key_envp);
    c->cmoth_keys_made = 0;
    cmoth_free_chain(cmop, &c->cmoth_childcf_head);
    // The tail pointed into the chain just released, so it is cleared together with the head.
    c->cmoth_childcf_tail = nullptr;
    cmoth_free_chain(cmop, &c->cmoth_childcf_free);

    // The environment blocks go while the deal still has its control block pointer. Slots left
    // NULL by a setup that broke off are skipped.
    if (c->cmoth_envs)
        for (int i = 0; i < c->cmoth_max_threads[0]; i++) cmoth_free_env(cmop, &c->cmoth_envs[i]);

    cmoth_thlock_delete(cmop, &c->cmoth_chpars_thlock);
    cmoth_thlock_delete(cmop, &c->cmoth_tree_thlock);
    cmoth_mutex_destroy(cmop, &c->cmoth_refill_mutex);
    cmoth_cond_destroy(&c->cmoth_refill_cond_init, &c->cmoth_refill_cond);
    for (int i = 0; i < CMOTH_N_PLAIN_MUTEXES; i++) cmoth_mutex_destroy(cmop, cmoth_plain_mutexes(c, i));
    // The names are allocations of their own, so both lists are walked for them before
    // cmoth_free_chain releases the nodes.
    for (CMOTH_CHPARS *lists[] = {c->cmoth_chpars_pending, c->cmoth_chpars_done}; CMOTH_CHPARS *e : lists)
        for (; e; e = e->cmoth_chpars_next)
            if (e->cmoth_chpars_name) {
                norvasys_free(e->cmoth_chpars_name, 0, &cmop->cmo_sys, nullptr);
                e->cmoth_chpars_name = nullptr;
            }
    cmoth_free_chain(cmop, &c->cmoth_chpars_pending);
    cmoth_free_chain(cmop, &c->cmoth_chpars_done);
    cmoth_free_chain(cmop, &c->cmoth_chpars_free);
    cmoth_free_chain(cmop, &c->cmoth_threads);

    cmoth_free_ctrl_mem_lists(cmop, c);
    // The size is worked out again from limit 0, so that limit must not change during the life of
    // the control block.
    if (c->cmoth_envs) norvasys_free(c->cmoth_envs, (int64_t)c->cmoth_max_threads[0] * (int64_t)sizeof(CMOTH_ENV *), sysp, nullptr);
    /* The deal's system block must not keep pointing into the block. */
    if (cmop->cmo_sys.norvasys_memhookp == &c->cmoth_memhook) cmop->cmo_sys.norvasys_memhookp = nullptr;
    // The system block used here belongs to the deal record and not to the control block, so it is
    // still valid for this last release.
    norvasys_free(c, sizeof(CMOTH_CTRL), sysp, nullptr);
    // From now on the getters answer with the deal's own records, and a later
    // cm_thread_init_cmoth_ctrlp can build a new block.
    cmop->cmo_thread_ctrlp = nullptr;
}

/* ------------------------------------------------------------------ */
/* Environment blocks                                                  */
/* ------------------------------------------------------------------ */

/* One round over blocks 0..n-1 without waiting: the first one free is
** taken for the calling thread. */
static CMOTH_ENV *cmoth_try_envs(CMOTH_CTRL *c, int n)
{
    for (int i = 0; i < n; i++) {
        CMOTH_ENV *envp = c->cmoth_envs[i];
        if (!envp) continue;
        // Asks without waiting and with owner 0, and names this thread as owner only once the lock
        // is taken.
        if (cm_thread_get_thlock(&envp->cmoth_env_thlock, 0, 0) == 1) {
            norva_thlock_set_owner(&envp->cmoth_env_thlock, pthread_self());
            // Passes the wake-up on, since one signal wakes a single waiter and more blocks may be
            // free. With n = 4, taking block 0, 1 or 2 signals again; taking block 3 does not, as
            // none is left to look at.
            if (i < n - 1) pthread_cond_signal(&c->cmoth_env_cond);
            return envp;
        }
    }
    return nullptr;
}

// The state decides how many blocks may be used: with limits {8, 4, 2, 2}, parsing uses blocks 0
// to 3 and a cash-flow run blocks 0 and 1. NULL means threading is off, the limit is 0, or all
// were busy and wait was 0.
CMOTH_ENV *cmo_thread_get_envp(CMO *cmop, CMOTH_CTRL *c, int wait)
{
    int n = 0;
    if (c->cmoth_ctrl_active == CMOTH_PARSING) n = c->cmoth_max_threads[1];
    if (c->cmoth_ctrl_active == CMOTH_CFRUN) n = c->cmoth_max_threads[2];
    n = std::min(n, c->cmoth_max_threads[0]);
    if (n < 1) return nullptr; /* state 0, or no block to take */

    CMOTH_ENV *envp = cmoth_try_envs(c, n);
    if (!envp) {
        if (!wait) return nullptr;
        // The first round runs without this mutex; the rounds that may wait hold it. A release
        // signals under the same mutex, so a block freed just after a failed round still wakes
        // this thread instead of being missed.
        CmothLock lk(cmop, c->cmoth_env_mutex);
        while (!(envp = cmoth_try_envs(c, n))) pthread_cond_wait(&c->cmoth_env_cond, c->cmoth_env_mutex);
        lk.unlock();
    }
    // A block last set up for another state, or not at all, gets its missing parts now. This runs
    // after the mutex is dropped, so other threads can take blocks meanwhile.
    if (envp->cmoth_env_mode != c->cmoth_ctrl_active) cm_thread_init_cmoth_envp(cmop, c, envp);
    return envp;
}

// Gives the block back first and signals afterwards, so a woken thread finds it free. The caller
// must have disconnected the block, as another thread may own it from the first step on.
void cm_thread_release_cmoth_envp(CMO *cmop, CMOTH_ENV *envp)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    NORVA_RELEASE_THLOCK_QA(cmop, &envp->cmoth_env_thlock);
    CmothLock lk(cmop, c->cmoth_env_mutex);
    pthread_cond_signal(&c->cmoth_env_cond);
    lk.unlock();
}

void cm_thread_init_cmoth_envp(CMO *cmop, CMOTH_CTRL *c, CMOTH_ENV *envp)
{
    NORVASYS *sysp = &cmop->cmo_sys;
    // Parts that exist are kept, so calling this again after a change of state makes only what is
    // missing.
    if (!envp->cmoth_env_cmoerrp) {
        auto *errp = static_cast<CMOERR *>(norvasys_sizemalloc_exact(sizeof(CMOERR), sysp, nullptr));
        if (!errp) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
        // Only the two reporting settings are taken over. The trap depth and jump buffer come from
        // the top deal each time a block is attached.
        errp->cmoerr_errchk_level = cmop->cmo_cmoerrp->cmoerr_errchk_level;
        errp->cmoerr_hide_errmsgs = cmop->cmo_cmoerrp->cmoerr_hide_errmsgs;
        envp->cmoth_env_cmoerrp = errp;
    }
    if (!envp->cmoth_env_cmoenvp) {
        CMOENV *copyp = cmo_alloc_cmoenvp(cmop, nullptr, 1);
        /* A thread copy holds only the recursion slots it borrows. */
        copyp->cmoenv_n_rslots = 0;
        copyp->cmoenv_rslot_level = 0;
        envp->cmoth_env_cmoenvp = copyp;
    }
    /* A deal without calculator records of its own needs none per thread. */
    if (!envp->cmoth_env_pool_mbp && cmop->cmo_pool_mbp)
        envp->cmoth_env_pool_mbp = cmomb_alloc_realloc(cmop, cmop->cmo_pool_mbp, 1, 1);
    if (!envp->cmoth_env_util_mbp && cmop->cmo_util_mbp)
        envp->cmoth_env_util_mbp = cmomb_alloc_realloc(cmop, cmop->cmo_util_mbp, 3, 1);
    // The memory tables are wanted only while parsing. When the call reports that they need
    // filling, the block is marked before the request goes to the control block.
    if (c->cmoth_ctrl_active == CMOTH_PARSING && cmoth_make_mem_tables(cmop, envp)) {
        cmoth_set_flag(&envp->cmoth_env_mem_need_refill, 1);
        cm_thread_set_ctrl_env_mem_need_refill(cmop, c);
    }
    // Recorded last: if a step above raises, the old mode stays and the next taker runs the setup
    // again.
    envp->cmoth_env_mode = c->cmoth_ctrl_active;
}

// Undoes cm_thread_connect_cmoth_envp for the calling thread but does not give the block back;
// cm_thread_release_cmoth_envp does that afterwards.
void cm_thread_disconnect_cmoth_envp(CMO *cmop, CMOTH_ENV *envp)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    CMO *topp = cmoth_key_top(c);
    if (!topp) topp = cmop;
    if (envp->cmoth_env_cmoerrp) {
        // The trap state moves to the top deal because the next attach may get a different block
        // and must go on catching at the same depth.
        topp->cmo_thread_saved_trap_depth = envp->cmoth_env_cmoerrp->cmoerr_trap_depth;
        topp->cmo_thread_saved_jmpbuf = envp->cmoth_env_cmoerrp->cmoerr_jmpbufp;
    }
    pthread_setspecific(c->cmoth_key_envp, nullptr);
    // Remembered so that a later attach with keep can tell whether it got the same block again.
    topp->cmo_thread_last_envp = topp->cmo_thread_envp;
    topp->cmo_thread_envp = nullptr;
    // Only the link is cut. The holder belongs to the top deal and keeps its copy for the next
    // attach.
    envp->cmoth_env_cfassump = nullptr;
}

void cm_thread_free_v_stltsf_pool_mbps(CMO *cmop, CMOTH_ENV *envp)
{
    // NULL stands for the calling thread's own block; a thread without one has nothing to release.
    if (!envp) envp = cm_thread_get_cmoth_envp(cmop);
    if (!envp || !envp->cmoth_env_stltsf_pool_mbps) return;
    for (int i = 0; i < 4; i++)
        if (envp->cmoth_env_stltsf_pool_mbps[i]) cmoth_free_mbp(cmop, &envp->cmoth_env_stltsf_pool_mbps[i]);
    norvasys_free(envp->cmoth_env_stltsf_pool_mbps, 4 * sizeof(MB *), &cmop->cmo_sys, nullptr);
    envp->cmoth_env_stltsf_pool_mbps = nullptr;
}

/* ------------------------------------------------------------------ */
/* Attaching a block                                                   */
/* ------------------------------------------------------------------ */

void cm_thread_realloc_pool_mbp_etc(CMO *cmop)
{
    CMOTH_ENV *envp = cm_thread_get_cmoth_envp(cmop);
    if (!envp) return;
    // Resizes the block's own records, and NULL ones stay NULL; making them is the work of
    // cm_thread_init_cmoth_envp.
    if (envp->cmoth_env_pool_mbp) envp->cmoth_env_pool_mbp = cmomb_alloc_realloc(cmop, envp->cmoth_env_pool_mbp, 1, 0);
    if (envp->cmoth_env_shifted_pool_mbp)
        envp->cmoth_env_shifted_pool_mbp = cmomb_alloc_realloc(cmop, envp->cmoth_env_shifted_pool_mbp, 1, 0);
    if (envp->cmoth_env_util_mbp) envp->cmoth_env_util_mbp = cmomb_alloc_realloc(cmop, envp->cmoth_env_util_mbp, 3, 0);
    // The set of four is dropped, not resized along with the others.
    cm_thread_free_v_stltsf_pool_mbps(cmop, envp);
}

void cm_thread_realloc_addlvects_for_env_pool_mbp(CMO *cmop)
{
    CMOTH_ENV *envp = cm_thread_get_cmoth_envp(cmop);
    if (!envp || !envp->cmoth_env_pool_mbp) return;
    // The deal's own record is the model for the extra vectors, so the deal must have one;
    // cm_thread_connect_cmoth_envp tests that before calling.
    cmomb_alloc_addlvects(cmop, cmop->cmo_pool_mbp, envp->cmoth_env_pool_mbp, 1);
    if (envp->cmoth_env_shifted_pool_mbp && envp->cmoth_env_shifted_pool_mbp != envp->cmoth_env_pool_mbp)
        cmomb_alloc_addlvects(cmop, cmop->cmo_pool_mbp, envp->cmoth_env_shifted_pool_mbp, 1);
    cm_thread_free_v_stltsf_pool_mbps(cmop, envp);
}

// Makes a block the calling thread's working set. The thread must already hold the block's lock.
// With keep, contents left from this top deal's previous attach are used again if the block is the
// same.
void cm_thread_connect_cmoth_envp(CMO *cmop, CMOTH_ENV *envp, int keep)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    CMO *topp = cmoth_key_top(c);
    // The first deal a thread attaches becomes its top deal. Deals attached later on the same
    // thread share that record's block pointer, trap state and assumptions holder.
    if (!topp) {
        topp = cmop;
        pthread_setspecific(c->cmoth_key_top_cmop, topp);
    }
    topp->cmo_thread_envp = envp;
    if (topp->cmo_sys.norvasys_memhookp != &c->cmoth_memhook) topp->cmo_sys.norvasys_memhookp = &c->cmoth_memhook;
    // The error block must exist before the trap state is written into it.
    if (!envp->cmoth_env_cmoerrp) cm_thread_init_cmoth_envp(cmop, c, envp);
    envp->cmoth_env_cmoerrp->cmoerr_trap_depth = topp->cmo_thread_saved_trap_depth;
    envp->cmoth_env_cmoerrp->cmoerr_jmpbufp = topp->cmo_thread_saved_jmpbuf;
    // From here on the getters answer this thread with the block's records, so the trap state had
    // to be in place first.
    pthread_setspecific(c->cmoth_key_envp, envp);

    // Made once per top deal and reused by later attaches; cm_free_cmop_with_thread releases it.
    if (!topp->cmo_thread_cfassum_holder) {
        auto *h = static_cast<CMOTH_CFASSUM_HOLDER *>(
            norvasys_sizemalloc_exact(sizeof(CMOTH_CFASSUM_HOLDER), &topp->cmo_sys, nullptr));
        if (!h) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
        topp->cmo_thread_cfassum_holder = h;
    }
    auto *holderp = static_cast<CMOTH_CFASSUM_HOLDER *>(topp->cmo_thread_cfassum_holder);
    envp->cmoth_env_cfassump = holderp;
    /* A deal tree without a handle has no assumptions to copy. */
    CMO *matp = cm_thread_get_matriarch_cmop(cmop);
    // Copied only into an empty holder, so attaching again keeps the thread's copy even if the
    // assumptions in force have changed since.
    if (!holderp->cmoth_cfah_cfassump && matp && matp->cmo_assoc_qelmp && cmoth_copy_cfassum_hook)
        cmoth_copy_cfassum_hook(cmop, holderp);

    if (envp->cmoth_env_mode != c->cmoth_ctrl_active) cm_thread_init_cmoth_envp(cmop, c, envp);

    // Refilling is skipped only when keep is set and this is the block the top deal had last.
    // Another block may hold a different deal's contents, so it is refilled even with keep.
    if (!keep || envp != topp->cmo_thread_last_envp) {
        cm_thread_update_cmoth_env_cmoenv(topp, envp->cmoth_env_cmoenvp, cmop->cmo_cmoenvp, CMOTH_PART_ALL, 0);
        cm_thread_realloc_pool_mbp_etc(cmop);
        if (cmop->cmo_pool_mbp) cm_thread_realloc_addlvects_for_env_pool_mbp(cmop);
    }
    if (keep && c->cmoth_ctrl_active == CMOTH_CFRUN && envp->cmoth_env_pool_mbp && holderp->cmoth_cfah_cfassump &&
        cmoth_scenario_setup_hook)
        cmoth_scenario_setup_hook(cmop, envp, holderp->cmoth_cfah_cfassump);
    /* Only the host's pool cash-flow callback reads the loan vectors. */
    if (matp && matp->cmo_assoc_qelmp && matp->cmo_assoc_qelmp->qelm_pool_cf_fcn && envp->cmoth_env_pool_mbp &&
        cmoth_loancf_vects_hook)
        cmoth_loancf_vects_hook(cmop, matp, envp);
    // Set only now, because the keep test above needed the block of the previous attach.
    topp->cmo_thread_last_envp = topp->cmo_thread_envp;
}

/* ------------------------------------------------------------------ */
/* Threaded parsing                                                    */
/* ------------------------------------------------------------------ */

int cmo_thread_qelm_deal_init(CMO *cmop)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c) return 0;
    // Answers 0 when parsing stays on one thread without blocks. Limits from raw {1, 0, 0, 0} stop
    // at the next test, as the single thread was not asked for by hand; the same 1 with the manual
    // offset goes on and uses a block.
    if (c->cmoth_max_threads[1] < 1) return 0;
    if (c->cmoth_max_threads[1] == 1 && c->cmoth_auto_limits) return 0;

    // Set before a block is asked for, since cmo_thread_get_envp reads the state to choose its
    // limit and answers NULL while it is off.
    c->cmoth_ctrl_active = CMOTH_PARSING;
    try {
        cm_thread_start_refill_thread(cmop, c);
    } catch (const norva::CmoJump &) {
        /* Threads stay off, so that the end of loading has nothing to undo. */
        c->cmoth_ctrl_active = CMOTH_OFF;
        throw;
    }

    /* The traps the caller set on the deal's own error block go on catching
    ** on the thread's block, so the first attach starts from their state. */
    if (!cmoth_key_top(c)) {
        cmop->cmo_thread_saved_trap_depth = cmop->cmo_cmoerrp->cmoerr_trap_depth;
        cmop->cmo_thread_saved_jmpbuf = cmop->cmo_cmoerrp->cmoerr_jmpbufp;
    }
    /* The deal's lock is the outermost lock: taken before the block. */
    cmop->cmo_thread_tid = pthread_self();
    cm_thread_get_thlock(&cmop->cmo_thlock, 1, pthread_self());
    // Cannot come back NULL: the state is parsing, limit 1 is at least 1 by the test above, and
    // limit 0 is at least as large as limit 1.
    CMOTH_ENV *envp = cmo_thread_get_envp(cmop, c, 1);
    cm_thread_connect_cmoth_envp(cmop, envp, 0);
    cmop->cmo_thread_mode_on = 1;
    return 1;
}

// Ends what cmo_thread_qelm_deal_init began, in reverse order. The other threads are waited for
// first, whatever the state, because they may still use the blocks and the deal.
void cmo_thread_qelm_deal_fini(CMO *cmop)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c) return;
    cm_thread_wait_delete_all_threads(cmop);
    // Init answering 0 leaves the state off, so the deal's lock, which was not taken then, is not
    // released here either.
    if (c->cmoth_ctrl_active != CMOTH_PARSING) return;

    if (c->cmoth_refill_tid) {
        // The flag goes down before the signal, so that the refill thread reads the stop once it
        // is woken.
        cmoth_set_flag(&c->cmoth_refill_running, 0);
        {
            CmothLock lk(cmop, c->cmoth_refill_mutex);
            pthread_cond_signal(&c->cmoth_refill_cond);
            lk.unlock();
        }
        // The join must finish before the refill deal is released below, since the thread may work
        // on that deal until it ends.
        pthread_join(c->cmoth_refill_tid, nullptr);
        c->cmoth_refill_tid = 0;
    }
    if (CMO *refillp = c->cmoth_refill_cmop) {
        // The control block lets go of the refill deal before it is released, so that it does not
        // keep naming a dead record.
        c->cmoth_refill_cmop = nullptr;
        cmoth_finish_refill_cmop(&refillp);
    }

    CMOTH_ENV *envp = cmop->cmo_thread_envp;
    if (envp) {
        // Disconnecting reads the trap state out of the block, so it must come before the release,
        // after which another thread may take the block and change it.
        cm_thread_disconnect_cmoth_envp(cmop, envp);
        cm_thread_release_cmoth_envp(cmop, envp);
    }
    // The deal's lock was taken before the block and so is given back after it.
    NORVA_RELEASE_THLOCK_QA(cmop, &cmop->cmo_thlock);
    cmop->cmo_thread_mode_on = 0;
    c->cmoth_ctrl_active = CMOTH_OFF;
}
