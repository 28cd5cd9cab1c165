/*
** Child-deal parse workers (PARS_CHILD).
**
** While a deal tree loads in threads, a parent that needs a child deal asks
** cm_thread_pars_ch__cmop. A child already parsed that fits is reused;
** otherwise the parse is registered in the control block's lists (pending,
** then done once a worker took it) and run by a worker that holds the
** child's cmo_thlock for the whole parse. One registered parse serves every
** reference that can share it. A parent that waits gives its environment
** block to a pending parse, so the blocks bound the parses that run at once,
** and waits for the child's lock. A wait that would close a cycle of deals
** waiting for one another is redirected, or the parent gets a substitute
** parse of its own. The top deal finally waits for every parse and joins the
** workers (cm_thread_wait_for_all_chpars_complete).
**
** Lock order, outermost first: a deal's cmo_thlock, a parent's before its
** child's; a deal's cmo_child_thlock; cmoth_tree_thlock or
** cmoth_recursive_block_mutex (never both); cmoth_chpars_thlock; a deal's
** cmo_users_mutex. A parent waits for a
** child's cmo_thlock holding none of the others. A new child's lock is
** taken under the tree and list locks, so it is put straight in transit
** for its worker, never held by the registering thread; a pending parse
** that is dropped frees it in transit too. Environment blocks are taken
** without waiting (a worker takes its handed block before the child's
** lock), so a parent may hold its block while it takes a parsed child.
*/
#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstring>

#include "engine/load/cmothread_chpars.h"

#include "engine/load/cmodealref.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_int.h"

namespace {

/* Frees re-parse parameters on every way out of a scope. */
struct ReparseList {
    CMO *cmop;
    int32_t n = 0;
    REPARSE_PARAMS **v = nullptr;
    explicit ReparseList(CMO *d) : cmop(d) {}
    ~ReparseList() { cm_free_v_reparse_params(cmop, &n, &v); }
    void release() { cm_free_v_reparse_params(cmop, &n, &v); }
    ReparseList(const ReparseList &) = delete;
    ReparseList &operator=(const ReparseList &) = delete;
};

bool tree_locked(const CMOTH_CTRL *c) { return c->cmoth_ctrl_active == CMOTH_PARSING; }

void users_up(CMO *dealp)
{
    if (!dealp || !dealp->cmo_users_mutex) return;
    CmothLock lk(dealp, dealp->cmo_users_mutex);
    dealp->cmo_n_users++;
    lk.unlock();
}

void users_down(CMO *dealp)
{
    if (!dealp || !dealp->cmo_users_mutex) return;
    CmothLock lk(dealp, dealp->cmo_users_mutex);
    if (dealp->cmo_n_users > 0) dealp->cmo_n_users--;
    if (dealp->cmo_n_users <= 1) pthread_cond_broadcast(&dealp->cmo_users_cond);
    lk.unlock();
}

/* The reference a child was registered for; a member pointing into the
** child itself counts as none. */
DEALREF *parent_ref_of(CMO *childp)
{
    DEALREF *refp = childp->cmo_parent_dealrefp;
    const char *lo = reinterpret_cast<const char *>(childp);
    const char *p = reinterpret_cast<const char *>(refp);
    if (refp && p >= lo && p < lo + sizeof(CMO)) {
        cm_errdie_wild_cmo_parent_dealrefp(childp, "CM_THREAD_ADDTO_CHPARS_PENDING_LIST");
        return nullptr;
    }
    return refp;
}

/* 1 with the child when it serves this very reference, 0 with the child of
** the same deal when the whole deal is not needed, -1 no match. */
int match_entry(const CMOTH_CHPARS *e, const DEALREF *refp, int whole, const CMO *excludedp, CMO **childpp)
{
    CMO *ch = e->cmoth_chpars_cmop;
    if (!ch || ch == excludedp) return -1;
    if (parent_ref_of(ch) == refp) {
        *childpp = ch;
        return 1;
    }
    /* The entry's own copy of the name: the worker that parses the child
    ** rewrites and frees the child's name meanwhile. */
    if (!whole && e->cmoth_chpars_name && refp->dr_dealname && strcmp(e->cmoth_chpars_name, refp->dr_dealname) == 0) {
        *childpp = ch;
        return 0;
    }
    return -1;
}

/* The deal record that owns the control block: entries are its memory. */
CMO *ctrl_owner(CMO *cmop)
{
    CMO *topp = cmop->cmo_where_is_matriarch;
    return topp ? topp : cmop;
}

void free_entry_name(CMO *ownerp, CMOTH_CHPARS *e)
{
    if (e->cmoth_chpars_name) norvasys_free(e->cmoth_chpars_name, 0, &ownerp->cmo_sys, nullptr);
    e->cmoth_chpars_name = nullptr;
}

/* The calling thread waits until the deal's lock is free (the worker that
** parses it gave it up), without keeping it. */
void wait_for_deal_lock(CMO *dealp)
{
    cm_thread_get_thlock(&dealp->cmo_thlock, 1, pthread_self());
    NORVA_RELEASE_THLOCK_QA(dealp, &dealp->cmo_thlock);
}

/* A thread that lends its block while it waits keeps the block's error
** block: the traps it has open point into it. The lent block goes with a
** fresh one; called after the block is detached. */
CMOERR *keep_errp(CMO *cmop, CMOTH_ENV *envp)
{
    CMOERR *mine = envp->cmoth_env_cmoerrp;
    if (!mine) return nullptr;
    auto *fresh = static_cast<CMOERR *>(norvasys_sizemalloc_exact(sizeof(CMOERR), &ctrl_owner(cmop)->cmo_sys, nullptr));
    if (!fresh) cmoth_raise(cmop, NORVA_OUT_OF_MEMORY_MSG);
    memset(static_cast<void *>(fresh), 0, sizeof(CMOERR));
    fresh->cmoerr_errchk_level = mine->cmoerr_errchk_level;
    fresh->cmoerr_hide_errmsgs = mine->cmoerr_hide_errmsgs;
    envp->cmoth_env_cmoerrp = fresh;
    return mine;
}

/* Takes a block again after a wait, waiting for one, and attaches it with
** the error block the thread kept. */
void attach_again(CMO *cmop, CMOTH_CTRL *c, CMOERR *mine)
{
    CMOTH_ENV *envp = cmo_thread_get_envp(cmop, c, 1);
    if (mine) {
        if (envp->cmoth_env_cmoerrp)
            norvasys_free(envp->cmoth_env_cmoerrp, sizeof(CMOERR), &ctrl_owner(cmop)->cmo_sys, nullptr);
        envp->cmoth_env_cmoerrp = mine;
    }
    cm_thread_connect_cmoth_envp(cmop, envp, 1);
}

[[noreturn]] void raise_first_failure(CMO *cmop)
{
    cm_thread_reraise_first_failure(cmop);
    /* The flag was set without a recorded text. */
    cmoth_raise(cmop, "child deal parse failed on a worker thread");
}

} // namespace

void cm_thread_raise_users(CMO *dealp) { users_up(dealp); }
void cm_thread_lower_users(CMO *dealp) { users_down(dealp); }

/* ------------------------------------------------------------------ */
/* Registering a parse                                                 */
/* ------------------------------------------------------------------ */

int cm_thread_addto_chpars_pending_list(CMO *parentp, DEALREF *refp, int whole, CMO *excludedp, int32_t *n_reparsep,
                                        REPARSE_PARAMS ***v_reparsep, CMO **childpp)
{
    CMOTH_CTRL *c = parentp->cmo_thread_ctrlp;
    CMO *ownerp = ctrl_owner(parentp);
    HeldThlock lk(parentp, &c->cmoth_chpars_thlock, true);
    *childpp = nullptr;
    for (CMOTH_CHPARS *e = c->cmoth_chpars_pending; e; e = e->cmoth_chpars_next) {
        int r = match_entry(e, refp, whole, excludedp, childpp);
        if (r >= 0) return lk.release(), r;
    }
    for (CMOTH_CHPARS **ep = &c->cmoth_chpars_done; *ep;) {
        CMOTH_CHPARS *e = *ep;
        int r = match_entry(e, refp, whole, excludedp, childpp);
        if (r >= 0) return lk.release(), r;
        if (!e->cmoth_chpars_cmop && !e->cmoth_chpars_failed_cmop) {
            *ep = e->cmoth_chpars_next;
            free_entry_name(ownerp, e);
            e->cmoth_chpars_next = c->cmoth_chpars_free;
            c->cmoth_chpars_free = e;
            continue;
        }
        ep = &e->cmoth_chpars_next;
    }
    CMOTH_CHPARS *e = c->cmoth_chpars_free;
    if (e) {
        c->cmoth_chpars_free = e->cmoth_chpars_next;
    } else {
        e = static_cast<CMOTH_CHPARS *>(norvasys_sizemalloc_exact(sizeof(CMOTH_CHPARS), &ownerp->cmo_sys, nullptr));
        if (!e) cmoth_raise(parentp, NORVA_OUT_OF_MEMORY_MSG);
    }
    memset(e, 0, sizeof(*e));
    /* Until it is on a list the entry is this call's. */
    CMO *childp = nullptr;
    try {
        const char *single = refp->dr_trlist_state == DEALREF_TRLIST_ONE ? refp->dr_trnames[0] : nullptr;
        childp = cm_alloc_pars_ch__cmop(parentp, refp->dr_dealname, single, refp, nullptr, n_reparsep, v_reparsep);
        childp->cmo_replaces_cmop = excludedp;
        e->cmoth_chpars_name = norvasys_cpymalloc(refp->dr_dealname, &ownerp->cmo_sys, nullptr);
    } catch (...) {
        e->cmoth_chpars_next = c->cmoth_chpars_free;
        c->cmoth_chpars_free = e;
        throw;
    }
    e->cmoth_chpars_cmop = childp;
    e->cmoth_chpars_parent_cmop = parentp;
    e->cmoth_chpars_dealrefp = refp;
    e->cmoth_chpars_next = c->cmoth_chpars_pending;
    c->cmoth_chpars_pending = e;
    /* The child's lock stays taken, in transit, until its worker takes it.
    ** It is put in transit directly: this thread holds the tree and list
    ** locks and its block here, all of which rank below a deal's lock. */
    cmoth_thlock_take_in_transit(parentp, &childp->cmo_thlock);
    *childpp = childp;
    lk.release();
    return 1;
}

/* ------------------------------------------------------------------ */
/* Breaking wait cycles                                                */
/* ------------------------------------------------------------------ */

void cm_thread_handle_possible_recursive_block(CMO *parentp, CMO **childpp, DEALREF *refp, int32_t *n_reparsep,
                                               REPARSE_PARAMS ***v_reparsep)
{
    CMOTH_CTRL *c = parentp->cmo_thread_ctrlp;
    CMO *childp = *childpp;
    if (parentp->cmo_replaces_cmop) {
        char msg[CMOERR_MSGBUF_SIZE];
        snprintf(msg, sizeof(msg), "unhandled recursive reference (MT) from %.200s to %.200s",
                 parentp->cmo_dealname ? parentp->cmo_dealname : "", childp->cmo_dealname ? childp->cmo_dealname : "");
        cmoth_raise(parentp, msg);
    }
    /* Held for a substitute made as a copy of the parent, as when asking. */
    HeldThlock kids(parentp, &parentp->cmo_child_thlock, tree_locked(c));
    CmothLock lk(parentp, c->cmoth_recursive_block_mutex);
    if (!cm_thread_deal_in_recursive_block(parentp, childp)) {
        parentp->cmo_waiting_for_cmop = childp;
        lk.unlock();
        return;
    }
    DEALREF *cref = parent_ref_of(childp);
    CMO *q = cref ? cref->dr_owner : nullptr;
    if (q && q != parentp && q != parentp->cmo_where_is_matriarch && !cm_thread_deal_in_recursive_block(parentp, q)) {
        parentp->cmo_waiting_for_cmop = q;
        *childpp = q;
        lk.unlock();
        return;
    }
    /* A substitute parse of the same reference for this parent: the child's
    ** own re-parse parameters, then the caller's. */
    ReparseList params(parentp);
    int32_t n_own = childp->cmo_n_reparse > 0 ? childp->cmo_n_reparse : 0;
    int32_t n = n_own + *n_reparsep;
    if (n > 0) {
        params.v = static_cast<REPARSE_PARAMS **>(
            norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(REPARSE_PARAMS *), &parentp->cmo_sys, nullptr));
        if (!params.v) cmoth_raise(parentp, NORVA_OUT_OF_MEMORY_MSG);
        for (int32_t i = 0; i < n_own; i++) {
            const REPARSE_PARAMS *src = childp->cmo_v_reparse[i];
            if (!src) continue;
            auto *rp = static_cast<REPARSE_PARAMS *>(
                norvasys_sizemalloc_exact(sizeof(REPARSE_PARAMS), &parentp->cmo_sys, nullptr));
            if (!rp) cmoth_raise(parentp, NORVA_OUT_OF_MEMORY_MSG);
            *rp = *src;
            rp->rp_trlist = src->rp_trlist ? norvasys_cpymalloc(src->rp_trlist, &parentp->cmo_sys, nullptr) : nullptr;
            params.v[params.n++] = rp;
        }
        for (int32_t i = 0; i < *n_reparsep; i++) params.v[params.n++] = (*v_reparsep)[i];
        if (*v_reparsep) norvasys_free(*v_reparsep, 0, &parentp->cmo_sys, nullptr);
        *v_reparsep = nullptr;
        *n_reparsep = 0;
    }
    CMO *subp = nullptr;
    cm_thread_addto_chpars_pending_list(parentp, refp, 0, childp, &params.n, &params.v, &subp);
    params.release();
    if (subp != childp) {
        users_up(subp);
        users_down(childp);
    }
    parentp->cmo_waiting_for_cmop = subp;
    *childpp = subp;
    lk.unlock();
}

/* ------------------------------------------------------------------ */
/* Starting pending parses                                             */
/* ------------------------------------------------------------------ */

void cm_thread_process_pending_chpars(CMO *cmop, CMOTH_ENV *envp)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    auto give_back = [&] {
        if (envp) cm_thread_release_cmoth_envp(cmop, envp);
        envp = nullptr;
    };
    if (cmoth_flag(&c->cmoth_errdie_raised)) {
        cm_thread_release_pending_chpars(cmop);
        return give_back();
    }
    /* The list lock is waited for: a thread that holds it only moves list
    ** entries and never waits for a block meanwhile. Giving up instead would
    ** leave a parse pending that a parent then waits for with no block
    ** offered to it. */
    cm_thread_get_thlock(&c->cmoth_chpars_thlock, 1, pthread_self());
    if (!envp && c->cmoth_chpars_pending) envp = cmo_thread_get_envp(cmop, c, 0);
    while (envp && c->cmoth_chpars_pending && !cmoth_flag(&c->cmoth_errdie_raised)) {
        CMOTH_CHPARS *e = c->cmoth_chpars_pending;
        c->cmoth_chpars_pending = e->cmoth_chpars_next;
        e->cmoth_chpars_next = c->cmoth_chpars_done;
        c->cmoth_chpars_done = e;
        CMOTH_ENV *given = envp;
        envp = nullptr;
        cm_thread_create_chpars(cmop, given, e);
        if (c->cmoth_chpars_pending) envp = cmo_thread_get_envp(cmop, c, 0);
    }
    NORVA_RELEASE_THLOCK_QA(cmop, &c->cmoth_chpars_thlock);
    if (cmoth_flag(&c->cmoth_errdie_raised)) cm_thread_release_pending_chpars(cmop);
    give_back();
}

/* ------------------------------------------------------------------ */
/* The worker                                                          */
/* ------------------------------------------------------------------ */

static void cmoth_chpars_work(CMO *childp, void *argp)
{
    auto *rq = static_cast<CMOTH_CHPARS *>(argp);
    CMOTH_CTRL *c = childp->cmo_thread_ctrlp;
    if (cmoth_flag(&c->cmoth_errdie_raised)) raise_first_failure(childp);
    if (cm_do_pars_ch__cmop(childp)) {
        /* The parse reported its error without raising: it becomes the
        ** tree's first failure with its own text. */
        CMOERR *errp = cm_cmoerrp(childp);
        if (!errp->cmoerr_msgbuf[0]) snprintf(errp->cmoerr_msgbuf, sizeof(errp->cmoerr_msgbuf), "%s", "child deal parse failed");
        cm_thread_set_cmoth_ctrl_errmsg(childp, CMO_PARSE_LONGJMP);
        NORVA_RAISE(norva::CmoJump, CMO_PARSE_LONGJMP);
    }
    if (cmoth_flag(&c->cmoth_errdie_raised)) raise_first_failure(childp);
    HeldThlock tree(childp, &c->cmoth_tree_thlock, tree_locked(c));
    CMO *topp = ctrl_owner(childp);
    CMO *last = topp;
    while (last->cmo_next_tree_cmop) last = last->cmo_next_tree_cmop;
    if (last != childp) {
        last->cmo_next_tree_cmop = childp;
        childp->cmo_next_tree_cmop = nullptr;
    }
    DEALREF *refp = rq->cmoth_chpars_dealrefp;
    if (refp) cm_remove_dealref_pending_cmop(rq->cmoth_chpars_parent_cmop, refp, childp);
    tree.release();
    /* The parents' child lists have locks of their own, which rank below
    ** the tree lock's holders (a parent reads its children's terms under
    ** the tree lock while it holds its child list). */
    if (refp) cm_add_child_cmop(refp->dr_owner, childp);
    /* Older instances this parse covers hand their parents over to it. */
    cm_replace_all_reparse_params_cmop(childp, 0);
}

void *cm_thread_chpars_main(void *argp)
{
    auto *rq = static_cast<CMOTH_CHPARS *>(argp);
    CMO *childp = rq->cmoth_chpars_cmop;
    if (!childp) return nullptr;
    CMOTH_CTRL *c = childp->cmo_thread_ctrlp;
    CMOTH_ENV *envp = rq->cmoth_chpars_envp;
    int failed = 0;
    try {
        cmoth_worker_begin(childp, &childp->cmo_thlock, envp, 0);
    } catch (...) {
        /* Taking the handed locks fails only on misuse; attaching may fail
        ** with both taken: the end below gives them back either way. */
        cm_thread_raise_errdie(childp);
        failed = 1;
    }
    if (!failed) failed = cmoth_run_trapped(childp, cmoth_chpars_work, rq);
    try {
        /* A parse that waited for children of its own gave its first block
        ** away and took another: the one attached now is given back. */
        if (CMOTH_ENV *now = cm_thread_get_cmoth_envp(childp)) envp = now;
        cm_thread_disconnect_cmoth_envp(childp, envp);
        /* The loading driver gives the child-list lock up at its end; a parse
        ** that stopped before keeps it, and gives it up here. */
        if (childp->cmo_child_thlock_held) {
            childp->cmo_child_thlock_held = 0;
            THLOCK *lp = &childp->cmo_child_thlock;
            if (norva_thlock_count(lp) > 0 && norva_thlock_owner(lp) == pthread_self()) NORVA_RELEASE_THLOCK_QA(childp, lp);
        }
        /* The block goes on to a pending parse when there is one. */
        if (norva_thlock_owner(&envp->cmoth_env_thlock) == pthread_self())
            cm_thread_process_pending_chpars(childp, envp);
        if (norva_thlock_count(&childp->cmo_thlock) > 0 && norva_thlock_owner(&childp->cmo_thlock) == pthread_self())
            NORVA_RELEASE_THLOCK_QA(childp, &childp->cmo_thlock);
    } catch (...) {
        cm_thread_raise_errdie(childp);
        failed = 1;
    }
    /* From here the child may be released by the final wait: it is not
    ** touched again. */
    cm_thread_get_thlock(&c->cmoth_chpars_thlock, 1, pthread_self());
    if (failed) rq->cmoth_chpars_failed_cmop = childp;
    rq->cmoth_chpars_cmop = nullptr;
    norva_thlock_release_qa(nullptr, &c->cmoth_chpars_thlock);
    return nullptr;
}

/* ------------------------------------------------------------------ */
/* Asking for a child                                                  */
/* ------------------------------------------------------------------ */

CMO *cm_thread_pars_ch__cmop(CMO *parentp, DEALREF *refp, int whole, int wait)
{
    CMOTH_CTRL *c = parentp->cmo_thread_ctrlp;
    int r = 0;
    bool registered_here = false; /* a registration with result 1 was made */
    CMO *noted = nullptr;         /* the child of that registration */
    CMO *target = nullptr;        /* the deal waited for last */
    for (;;) {
        if (cmoth_flag(&c->cmoth_errdie_raised)) raise_first_failure(parentp);
        ReparseList params(parentp);
        CMO *found = nullptr;
        CMO *registered = nullptr;
        bool registered_now = false;
        {
            /* A new child starts as a copy of the parent: the parent's child
            ** list, which finished workers extend, stays still meanwhile. */
            HeldThlock kids(parentp, &parentp->cmo_child_thlock, tree_locked(c));
            HeldThlock tree(parentp, &c->cmoth_tree_thlock, tree_locked(c));
            found = cm_get_previously_parsed_child(parentp, refp, whole, 0, &params.n, &params.v);
            if (found) {
                users_up(found);
            } else if (!registered_here) {
                r = cm_thread_addto_chpars_pending_list(parentp, refp, whole, nullptr, &params.n, &params.v, &registered);
                registered_now = true;
                if (wait) users_up(registered);
                if (r == 1) registered_here = true;
            }
            tree.release();
            kids.release();
        }
        if (found) return found;
        if (!wait) {
            params.release();
            cm_thread_process_pending_chpars(parentp, nullptr);
            return nullptr;
        }
        if (registered_now) {
            target = registered;
            if (r == 1) noted = registered;
        } else if (target == noted) {
            char msg[CMOERR_MSGBUF_SIZE];
            snprintf(msg, sizeof(msg), "Deal %.200s waiting for child %.200s, but child is replaced with unusable copy",
                     parentp->cmo_dealname ? parentp->cmo_dealname : "", refp->dr_dealname ? refp->dr_dealname : "");
            cmoth_raise(parentp, msg);
        } else {
            target = noted;
            users_up(target);
        }
        cm_thread_handle_possible_recursive_block(parentp, &target, refp, &params.n, &params.v);
        params.release();
        /* While it waits the parent lends its block to a pending parse. */
        CMOERR *mine = nullptr;
        if (CMOTH_ENV *envp = parentp->cmo_thread_envp) {
            cm_thread_disconnect_cmoth_envp(parentp, envp);
            mine = keep_errp(parentp, envp);
            cm_thread_process_pending_chpars(parentp, envp);
        } else {
            cm_thread_process_pending_chpars(parentp, nullptr);
        }
        wait_for_deal_lock(target);
        {
            CmothLock lk(parentp, c->cmoth_recursive_block_mutex);
            parentp->cmo_waiting_for_cmop = nullptr;
            lk.unlock();
        }
        if (!(r == 1 && whole)) users_down(target);
        attach_again(parentp, c, mine);
        /* A wait redirected to another deal goes round again for the child. */
        if (r == 1 && whole && target == noted) {
            if (cmoth_flag(&c->cmoth_errdie_raised)) raise_first_failure(parentp);
            return target;
        }
    }
}

/* ------------------------------------------------------------------ */
/* The final wait                                                      */
/* ------------------------------------------------------------------ */

void cm_thread_wait_for_all_chpars_complete(CMO *cmop)
{
    CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    if (!c) return;
    CMO *ownerp = ctrl_owner(cmop);
    bool gave_away = false;
    CMOERR *mine = nullptr;
    cm_thread_get_thlock(&c->cmoth_chpars_thlock, 1, pthread_self());
    bool again = true;
    while (again && c->cmoth_chpars_done) {
        again = false;
        for (CMOTH_CHPARS **ep = &c->cmoth_chpars_done; *ep;) {
            CMOTH_CHPARS *e = *ep;
            if (CMO *childp = e->cmoth_chpars_cmop) {
                if (!gave_away && cmop->cmo_thread_envp) {
                    CMOTH_ENV *envp = cmop->cmo_thread_envp;
                    cm_thread_disconnect_cmoth_envp(cmop, envp);
                    mine = keep_errp(cmop, envp);
                    cm_thread_release_cmoth_envp(cmop, envp);
                    gave_away = true;
                }
                NORVA_RELEASE_THLOCK_QA(cmop, &c->cmoth_chpars_thlock);
                wait_for_deal_lock(childp);
                cm_thread_get_thlock(&c->cmoth_chpars_thlock, 1, pthread_self());
                /* The worker clears the entry's child just after it gives
                ** the lock up: look at the same entry again. */
                if (e->cmoth_chpars_cmop == childp) {
                    NORVA_RELEASE_THLOCK_QA(cmop, &c->cmoth_chpars_thlock);
                    sched_yield();
                    cm_thread_get_thlock(&c->cmoth_chpars_thlock, 1, pthread_self());
                }
                continue;
            }
            if (CMO *failedp = e->cmoth_chpars_failed_cmop) {
                if (cm_has_pending_child_cmop(failedp)) {
                    again = true;
                    ep = &e->cmoth_chpars_next;
                    continue;
                }
                e->cmoth_chpars_failed_cmop = nullptr;
                CMO *parentp = e->cmoth_chpars_parent_cmop;
                if (DEALREF *refp = e->cmoth_chpars_dealrefp) cm_remove_dealref_pending_cmop(parentp, refp, failedp);
                *ep = e->cmoth_chpars_next;
                free_entry_name(ownerp, e);
                e->cmoth_chpars_next = c->cmoth_chpars_free;
                c->cmoth_chpars_free = e;
                /* Freed without the list lock: releasing a deal takes its
                ** parents' child lists, which rank above the list lock. The
                ** walk starts again, as the list may change meanwhile. */
                NORVA_RELEASE_THLOCK_QA(cmop, &c->cmoth_chpars_thlock);
                cm_free_pi_cmop(parentp, &failedp);
                cm_thread_get_thlock(&c->cmoth_chpars_thlock, 1, pthread_self());
                ep = &c->cmoth_chpars_done;
                continue;
            }
            *ep = e->cmoth_chpars_next;
            free_entry_name(ownerp, e);
            e->cmoth_chpars_next = c->cmoth_chpars_free;
            c->cmoth_chpars_free = e;
        }
        if (again) {
            NORVA_RELEASE_THLOCK_QA(cmop, &c->cmoth_chpars_thlock);
            sched_yield();
            cm_thread_get_thlock(&c->cmoth_chpars_thlock, 1, pthread_self());
        }
    }
    /* Every parse has ended; a worker still on its way out takes the list
    ** lock once more, so it is given up before the join. */
    NORVA_RELEASE_THLOCK_QA(cmop, &c->cmoth_chpars_thlock);
    cm_thread_wait_delete_all_threads(cmop);
    if (gave_away) attach_again(cmop, c, mine);
}

/* ---- Starting a worker ---- */

/* A failed PARS_CHILD creation: the request's child lock comes back too, and
** the child moves to the failed-child field. */
static void cmoth_undo_chpars(CMO *cmop, void *argp)
{
    auto *rq = static_cast<CMOTH_CHPARS *>(argp);
    CMO *childp = rq->cmoth_chpars_cmop;
    if (!childp) return;
    cmoth_thlock_drop_in_transit(cmop, &childp->cmo_thlock);
    rq->cmoth_chpars_failed_cmop = childp;
    rq->cmoth_chpars_cmop = nullptr;
}

void cm_thread_create_chpars(CMO *cmop, CMOTH_ENV *envp, CMOTH_CHPARS *chparsp)
{
    chparsp->cmoth_chpars_envp = envp;
    cmoth_create_worker(cmop, CMOTH_KIND_PARS_CHILD, nullptr, envp, cm_thread_chpars_main, chparsp, cmoth_undo_chpars);
}
