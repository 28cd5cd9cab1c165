/*
** Loan cash-flow vectors of the calculator blocks and the environment, and
** the handle's collateral cash-flow pointers at one block.
*/
#include "engine/cfrun/cmoi_loancf.h"

#include "engine/calc/cmbs.h"
#include "engine/api/qelm_handle.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_hooks.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_thlock.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

void make(CMO *cmop, double *&v)
{
    if (!v) v = (double *)norvasys_sizemalloc_exact((int64_t)CM_LOANCF_NPER * (int64_t)sizeof(double), &cmop->cmo_sys,
                                                   nullptr);
}

void drop(CMO *cmop, double *&v)
{
    if (v) norvasys_free(v, 0, &cmop->cmo_sys, nullptr);
    v = nullptr;
}

template <size_t N>
void each(CMO *cmop, double *(&vs)[N], bool free_flag)
{
    for (double *&v : vs) free_flag ? drop(cmop, v) : make(cmop, v);
}

/* A deal whose pools are paid in more than one currency converts them
** through its multiplier vector. */
bool wants_multiplier(const CMO *cmop) { return cmop->cmo_currency_id == -1; }

} // namespace

void cm_alloc_loancf_vects_mbp(CMO *cmop, MB *mbp, CMOENV *envp, int free_flag, int mult_flag)
{
    const bool f = free_flag != 0;
    /* 1: the block's own three stay with the block when freeing. */
    if (!f && mbp) each(cmop, mbp->mb_vloancf, false);
    each(cmop, envp->cmoenv_vloancf_shared, f);
    if (mbp)
        for (int i = 0; i < 2; i++) mbp->mb_vloancf_shared[i] = envp->cmoenv_vloancf_shared[i];
    /* 2 */
    each(cmop, envp->cmoenv_vloancf3, f);
    /* 3: the marks of every deal of the tree decide the groups of eight and
    ** nine and the single vector. */
    CMO *topp = cmop;
    while (topp->cmo_parent_cmop) topp = topp->cmo_parent_cmop;
    bool marks[3] = {};
    auto visit = [&](CMO *d) {
        for (int i = 0; i < 3; i++) marks[i] = marks[i] || d->cmo_loancf_vect_marks[i];
        if (!mult_flag) return;
        /* A pool-worker copy that still holds its model's vector borrows
        ** it: the model makes and frees it. */
        if (d->cmo_poolworker_origp && d->cmo_collat_mult_vect == d->cmo_poolworker_origp->cmo_collat_mult_vect)
            return;
        if (!wants_multiplier(d) || f)
            drop(d, d->cmo_collat_mult_vect);
        else
            make(d, d->cmo_collat_mult_vect);
    };
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop) {
        visit(d);
        const int ncopies = cm_thread_n_poolscf_copies(d);
        for (int k = 0; k < ncopies; k++)
            if (CMO *copyp = cm_thread_poolscf_copy(d, k)) visit(copyp);
    }
    /* 4 */
    if (f || marks[0]) each(cmop, envp->cmoenv_vloancf8, f);
    if (f || marks[1]) each(cmop, envp->cmoenv_vloancf9, f);
    /* 5, 6 */
    each(cmop, envp->cmoenv_vloancf6, f);
    if (f)
        drop(cmop, envp->cmoenv_vloancf1);
    else if (marks[2])
        make(cmop, envp->cmoenv_vloancf1);
}

void cm_free_env_loancf_vects(CMO *cmop, CMOENV *envp)
{
    each(cmop, envp->cmoenv_vloancf_shared, true);
    each(cmop, envp->cmoenv_vloancf3, true);
    each(cmop, envp->cmoenv_vloancf8, true);
    each(cmop, envp->cmoenv_vloancf9, true);
    each(cmop, envp->cmoenv_vloancf6, true);
    drop(cmop, envp->cmoenv_vloancf1);
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_LOANCF_VECTS, cm_free_env_loancf_vects); /* released with its environment (cmo_free_cmoenvp) */

void cm_set_loancf_vects_mbp(QELM *qelmp, CMO *cmop, MB *mbp, CMOENV *envp)
{
    /* Pool workers prepare blocks at the same time: the pointers change under
    ** the deal's thread lock. */
    const bool locked = cmop->cmo_thread_ctrlp && cmop->cmo_thread_ctrlp->cmoth_ctrl_active;
    if (locked) cm_thread_get_thlock(&cmop->cmo_thlock, 1, pthread_self());
    cmop->cmo_loancf_mbp = mbp;
    cmop->cmo_loancf_perpool_mark = 0; /* no per-pool scenario information yet */
    /* The block's period vectors in the handle's order: its own three, the
    ** two shared, then balance, principal, scheduled principal, interest,
    ** cash flow and coupon. */
    double *const cf[11] = {mbp->mb_vloancf[0],        mbp->mb_vloancf[1],   mbp->mb_vloancf[2],
                            mbp->mb_vloancf_shared[0], mbp->mb_vloancf_shared[1], mbp->mb_vbalance,
                            mbp->mb_vprincipal,        mbp->mb_vschedprincipal, mbp->mb_vinterest,
                            mbp->mb_vcashflow,         mbp->mb_vcoupon};
    for (int i = 0; i < 11; i++) qelmp->qelm_collat_cf_vects[i] = cf[i];
    qelmp->qelm_collat_env8 = envp->cmoenv_vloancf8[0] ? envp->cmoenv_vloancf8 : nullptr;
    qelmp->qelm_collat_env9 = envp->cmoenv_vloancf9[0] ? envp->cmoenv_vloancf9 : nullptr;
    qelmp->qelm_collat_env6 = envp->cmoenv_vloancf6;
    qelmp->qelm_collat_mult = cmop->cmo_collat_mult_vect;
    /* Without the per-pool scenario mark the five scenario pointers and the
    ** ten further ones stay clear. */
    for (double *&p : qelmp->qelm_collat_scen_vects) p = nullptr;
    for (double *&p : qelmp->qelm_collat_more_vects) p = nullptr;
    qelmp->qelm_collat_nper = mbp->mb_nper;
    if (locked) NORVA_RELEASE_THLOCK_QA(cmop, &cmop->cmo_thlock);
}

namespace {

/* Loan cash-flow vectors of a block's pool calculator for the matriarch's
** pool collateral cash-flow callback (attaching, step 8). */
void cmoth_connect_loancf_vects(CMO *cmop, CMO *matp, CMOTH_ENV *envp)
{
    cm_alloc_loancf_vects_mbp(cmop, envp->cmoth_env_pool_mbp, envp->cmoth_env_cmoenvp, 0, 0);
    cm_set_loancf_vects_mbp(matp->cmo_assoc_qelmp, matp, envp->cmoth_env_pool_mbp, envp->cmoth_env_cmoenvp);
}

} // namespace

/* Registered with the loan cash-flow vectors (see engine/runtime/cmothread_hooks.h). */
[[maybe_unused]] static const bool cmoi_loancf_thread_hook_registered =
    (cm_thread_set_loancf_vects_hook(cmoth_connect_loancf_vects), true);
