/*
** The deal record's own per-period vectors: scratch calculator blocks
** sized once the base file is read, and the vectors of the define
** variables, the loan-value record and the pools grown whenever the
** collateral vectors grow.
*/
#include "engine/runtime/cmovects.h"

#include <algorithm>
#include <optional>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/lang/cmodefine.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_int.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmovects_svc.h"

namespace {

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

bool threaded_parse(CMO *cmop)
{
    return cmop->cmo_thread_ctrlp && cmop->cmo_thread_ctrlp->cmoth_ctrl_active == CMOTH_PARSING;
}

/* Old and new entry counts of a vector sized to a period count. */
int64_t old_entries(const CMO *cmop)
{
    return cmop->cmo_collat_nper_allocated > 0 ? cmop->cmo_collat_nper_allocated + CMO_VECT_EXTRA : 0;
}
int64_t new_entries(const CMO *cmop) { return cmop->cmo_collat_nper + CMO_VECT_EXTRA; }

void grow(CMO *cmop, double **vpp, int keep_tail)
{
    cm_grow_per_vect(cmop, vpp, old_entries(cmop), new_entries(cmop), keep_tail);
}

void grow_pool_vects(CMO *cmop, POOL_INFO *pip)
{
    if (pip->pi_servp) grow(cmop, &pip->pi_servp->cmpiserv_per_vect, 0);
}

} // namespace

void cm_grow_per_vect(CMO *cmop, double **vpp, int64_t old_n, int64_t new_n, int keep_tail)
{
    if (!*vpp) {
        *vpp = (double *)norvasys_sizemalloc_exact(new_n * (int64_t)sizeof(double), sys_of(cmop), nullptr);
        return;
    }
    if (old_n > new_n) return; /* vectors never shrink */
    const int64_t old_bytes = old_n * (int64_t)sizeof(double), new_bytes = new_n * (int64_t)sizeof(double);
    if (keep_tail)
        *vpp = (double *)cmo_realloc_vect_copy_tail(cmop, *vpp, old_bytes, new_bytes, CMO_VECT_TAIL_BYTES);
    else
        *vpp = (double *)norvasys_realloc(*vpp, old_bytes, new_bytes, sys_of(cmop), nullptr);
}

int32_t *cmo_imalloc_vects(CMO *cmop)
{
    /* 1-2: the default cash-flow vector size and the length a deal kind needs. */
    if (cmop->cmo_max_cf_vectsize == 0) cmop->cmo_max_cf_vectsize = 480;
    if (cmop->cmo_default_max_cf_vectsize == 0) cmop->cmo_default_max_cf_vectsize = cmop->cmo_max_cf_vectsize;
    if (cmop->cmo_deal_kind == 1 || cmop->cmo_deal_kind == 6)
        cmop->cmo_collat_nper = std::max(cmop->cmo_collat_nper, 1200);
    else if (cmop->cmo_deal_kind != 0)
        cmop->cmo_collat_nper = std::max(cmop->cmo_collat_nper, 480);

    if (!cmop->cmo_parent_cmop) {
        /* 3: a top deal owns the tree's scratch blocks. */
        if (cmop->cmo_deal_kind == 6) cmop->cmo_bondp = cmobd_alloc(cmop, cmop->cmo_bondp);
        cmop->cmo_util_mbp = cmomb_alloc_realloc(cmop, cmop->cmo_util_mbp, 3, 0);
        cmop->cmo_pool_mbp = cmomb_alloc_realloc(cmop, cmop->cmo_pool_mbp, 1, 0);
        if (threaded_parse(cmop) && cm_thread_get_cmoth_envp(cmop)) cm_thread_realloc_pool_mbp_etc(cmop);
    } else if (cmop->cmo_has_loss_model) {
        /* 4: a child uses its top deal's blocks; only their loss vectors may
        ** be missing. Other deals of the tree may be using the block. */
        std::optional<CmothLock> lock;
        if (threaded_parse(cmop)) lock.emplace(cmop, cmop->cmo_thread_ctrlp->cmoth_vects_mutex);
        CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
        MB *mbp = topp->cmo_pool_mbp;
        /* Only a block without loss vectors gets them: the top deal and the
        ** tree's other deals run over the block's own period count, so
        ** vectors it has are never resized from this child's (smaller)
        ** length, and new ones cover at least the block's count. */
        if (mbp && !mbp->mb_vlossprincipal) {
            const int own = cmop->cmo_max_cf_vectsize;
            struct Restore {
                CMO *c;
                int n;
                ~Restore() { c->cmo_max_cf_vectsize = n; }
            } restore{cmop, own};
            cmop->cmo_max_cf_vectsize = std::max(own, (int)mbp->mb_nper);
            cmomb_alloc_realloc_lossvects(cmop, mbp);
            cmop->cmo_max_cf_vectsize = own;
            if (threaded_parse(cmop) && cm_thread_get_cmoth_envp(cmop)) cm_thread_realloc_pool_mbp_etc(cmop);
        }
        if (lock) lock->unlock();
    }

    /* 5 */
    cmop->cmo_collat_nper_allocated = cmop->cmo_collat_nper;
    norvasys_free(cmop->cmo_vect_cell, sizeof(int32_t), sys_of(cmop), nullptr);
    cmop->cmo_vect_cell = (int32_t *)norvasys_sizemalloc_exact(sizeof(int32_t), sys_of(cmop), nullptr);
    return cmop->cmo_vect_cell;
}

void cm_provide_definevar_stsum_lists(CMO *cmop, DEFINEVAR *dvp)
{
    const int n = cmop->cmo_collat_nper + CMO_VECT_EXTRA;
    if (dvp->dv_stsum_lists && dvp->dv_stsum_nlists >= n) return;
    auto *v = (void **)norvasys_realloc(dvp->dv_stsum_lists, (int64_t)dvp->dv_stsum_nlists * (int64_t)sizeof(void *),
                                        (int64_t)n * (int64_t)sizeof(void *), &cmop->cmo_sys, nullptr);
    for (int i = dvp->dv_stsum_lists ? dvp->dv_stsum_nlists : 0; i < n; i++) v[i] = nullptr;
    dvp->dv_stsum_lists = v;
    dvp->dv_stsum_nlists = n;
}

void cmo_imalloc_realloc_addl_vects(CMO *cmop)
{
    const int tail = cmop->cmo_keep_vect_tails;
    for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
        if (dvp->dv_kind == DV_KIND_COLLAT) {
            grow(cmop, &dvp->dv_v_values, tail);
            if (dvp->dv_mode >= 1 && dvp->dv_mode <= 4) grow(cmop, &dvp->dv_v_weights, tail);
            if (dvp->dv_mode == 8) cm_provide_definevar_stsum_lists(cmop, dvp);
            for (int i = 0; i < dvp->dv_n_slots; ++i) {
                if (dvp->dv_v_slot_values) grow(cmop, &dvp->dv_v_slot_values[i], 0);
                if (dvp->dv_v_slot_ofvalues) grow(cmop, &dvp->dv_v_slot_ofvalues[i], 0);
            }
        } else if (dvp->dv_kind == DV_KIND_DYNAMIC && dvp->dv_mode == 2) {
            grow(cmop, &dvp->dv_v_values, tail);
        } else if (dvp->dv_kind == DV_KIND_EXPORT && !dvp->definevar_export_vals) {
            dvp->definevar_export_vals =
                (double *)norvasys_sizemalloc_exact(DV_EXPORT_NPER * (int64_t)sizeof(double), sys_of(cmop), nullptr);
        }
    }
    /* 5: the loan-value record holds one entry per period and one more. */
    const int32_t n = cmop->cmo_collat_nper + 1;
    if (n > cmop->cmo_loanval_nvect) {
        cmop->cmo_loanval_vect = (double *)norvasys_realloc(cmop->cmo_loanval_vect,
                                                            cmop->cmo_loanval_nvect * (int64_t)sizeof(double),
                                                            n * (int64_t)sizeof(double), sys_of(cmop), nullptr);
        cmop->cmo_loanval_nvect = n;
    }
    /* 6: each pool, and the other pools of its ring (followed until the
    ** walk comes back to the pool). */
    if (cmop->cmo_grow_pool_vects)
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
            grow_pool_vects(cmop, pip);
            for (POOL_INFO *q = pip->pi_ring_nextp; q && q != pip; q = q->pi_ring_nextp) grow_pool_vects(cmop, q);
        }
}

void cm_free_deal_vects(CMO *cmop)
{
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    /* A child holding its top deal's blocks lets go of them here; a deal's
    ** own blocks go with its other calculator blocks (cmo_misc_mbp_free). */
    for (MB *CMO::*member : {&CMO::cmo_pool_mbp, &CMO::cmo_util_mbp})
        if (topp != cmop && cmop->*member == topp->*member) cmop->*member = nullptr;
    norvasys_free(cmop->cmo_vect_cell, sizeof(int32_t), sys_of(cmop), nullptr);
    cmop->cmo_vect_cell = nullptr;
    for (double **vpp : {&cmop->cmo_collat_vect, &cmop->cmo_determ_vect, &cmop->cmo_collat_vect2, &cmop->cmo_deal_per_vect,
                         &cmop->cmo_vcurbal}) {
        norvasys_free(*vpp, 0, sys_of(cmop), nullptr);
        *vpp = nullptr;
    }
    norvasys_free(cmop->cmo_loanval_vect, cmop->cmo_loanval_nvect * (int64_t)sizeof(double), sys_of(cmop), nullptr);
    cmop->cmo_loanval_vect = nullptr;
    cmop->cmo_loanval_nvect = 0;
    /* The period map's caches belong to the deal that made them. */
    if (cmop->cmo_pool_shift_cache_owner == cmop)
        for (int64_t **vpp : {&cmop->cmo_pool_paydate_cache, &cmop->cmo_coll_paydate_to_determdate_cache})
            norvasys_free(*vpp, 0, sys_of(cmop), nullptr);
    cmop->cmo_pool_paydate_cache = cmop->cmo_coll_paydate_to_determdate_cache = nullptr;
    cmop->cmo_pool_shift_cache_n = 0;
    cmop->cmo_pool_shift_cache_owner = nullptr;
}
