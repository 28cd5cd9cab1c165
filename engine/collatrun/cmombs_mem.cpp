/*
** Calculator memory: the deal's calculator blocks and their per-period
** vectors, sized to the deal's vector length (cmo_max_cf_vectsize + 21
** doubles) and grown, never shrunk, when the length grows.
**
** Allocation codes: 1 a pool block, 2 a group block, 3 a utility block.
** Built: the result, rate, work, schedule, loss and switch-dependent sets,
** the notional vector and the host's optional vectors (codes 131 .. 140);
** the optimal-interest vectors, the scratch block and the shifted-pool
** block. A deal that reads calculator vectors by name (cmo_keep_vect_tails)
** grows all but the rate, work and first pool vectors keeping their last
** 16 entries at the end; a pool's own work record and the lag vectors of
** work records; the optional PIK, writedown and interest-shortfall vectors
** are made by whoever fills them and released and copied with the block; the blocks
** of student-loan status cohorts. Not built: the bond record's vectors.
*/
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "engine/collatrun/cmombs_mem.h"
#include "engine/collat/cmopool_release.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/loanstep/cmombs_draw.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/calcbridge/cmopi_to_mbs_ppc.h"

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmovects.h"
#include "engine/runtime/cmovects_svc.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

using VectMember = double *MB::*;

/* The loss set, in the order in which it is sized. Besides the loss,
** recovery and default vectors it holds the forbearance, performing-balance,
** pending-recovery, deferred-balance, accrued-unpaid and line-of-credit
** vectors the calculator writes for a loan-level run: a pool or group block
** keeps them whenever it keeps its losses. */
constexpr VectMember kLossSet[] = {
    &MB::mb_vlossprincipal,   &MB::mb_vrecovprincipal, &MB::mb_vlossinterest,  &MB::mb_vforb_liq_a,
    &MB::mb_vforb_liq_b,      &MB::mb_vdraws,          &MB::mb_vbalance_alt,   &MB::mb_vdefaultamt,
    &MB::mb_vdeferint,        &MB::mb_vperf_balance,   &MB::mb_vstat_a,        &MB::mb_vstat_b,
    &MB::mb_vpending_recov,   &MB::mb_vdeferint_bal,   &MB::mb_vaccrued_unpaid, &MB::mb_vstat_c,
    &MB::mb_vforb_claims,     &MB::mb_vpy_basis_bal,   &MB::mb_vundrawn,       &MB::mb_vdrawn_defaulted,
    &MB::mb_vdraw_prin,       &MB::mb_vdraw_amt};

/* Every vector the calculator memory owns, for the release. */
constexpr VectMember kOwned[] = {
    &MB::mb_vprincipal, &MB::mb_vinterest, &MB::mb_vcashflow, &MB::mb_vbalance, &MB::mb_vnotional,
    &MB::mb_vrate, &MB::mb_vrate_um, &MB::mb_vwork_a, &MB::mb_vwork_b, &MB::mb_vwork_c, &MB::mb_vwork_d,
    &MB::mb_vschedprincipal, &MB::mb_vprepaypenalty, &MB::mb_vprepaypenalty_points, &MB::mb_vservfeeamt,
    &MB::mb_voptimalinterest, &MB::mb_voptimalinterest_um, &MB::mb_vpool_a, &MB::mb_vpool_b, &MB::mb_vscratch,
    &MB::mb_vpaydates, &MB::mb_vdays_accrued, &MB::mb_vcoupon, &MB::mb_vraw_coupon, &MB::mb_vserv_fee,
    &MB::mb_vmargin, &MB::mb_vindex, &MB::mb_vpikbal, &MB::mb_vpikbal_def, &MB::mb_vpikpmt, &MB::mb_vpikamt,
    &MB::mb_vunrealized_writedownaccum, &MB::mb_vimplied_writedown, &MB::mb_vnsint};

/* The per-period coupon vectors the calculator writes for a loan whose
** coupon changes over the run (mb_rate_vects): made by the conversion of
** such a loan, and kept at the block's length from then on. */
constexpr VectMember kRateVects[] = {&MB::mb_vcoupon, &MB::mb_vraw_coupon, &MB::mb_vserv_fee, &MB::mb_vmargin};

int64_t vect_bytes(int nper) { return (int64_t)(nper + 21) * (int64_t)sizeof(double); }

/* Vectors that always grow by a plain resize. */
constexpr VectMember kPlainGrowth[] = {&MB::mb_vrate,   &MB::mb_vrate_um, &MB::mb_vwork_a,
                                       &MB::mb_vwork_b, &MB::mb_vwork_d,  &MB::mb_vpool_a};

/* Grow-or-allocate: a missing vector gets new zeroed room; an existing
** one is resized from old_n to new_n periods when old_n is not larger,
** keeping its tail at the end when asked. */
void provide(CMO *cmop, double *&v, int old_n, int new_n, bool keep_tail = false)
{
    if (!v) {
        v = (double *)norvasys_sizemalloc_exact(vect_bytes(new_n), &cmop->cmo_sys, nullptr);
        return;
    }
    if (old_n > new_n || old_n == new_n) return;
    if (keep_tail)
        v = (double *)cmo_realloc_vect_copy_tail(cmop, v, vect_bytes(old_n), vect_bytes(new_n), CMO_VECT_TAIL_BYTES);
    else
        v = (double *)norvasys_realloc(v, vect_bytes(old_n), vect_bytes(new_n), &cmop->cmo_sys, nullptr);
}

void release(CMO *cmop, double *&v)
{
    if (v) norvasys_free(v, 0, &cmop->cmo_sys, nullptr);
    v = nullptr;
}

/* The period count the deal's existing vectors were made for; with none
** made yet an existing vector counts as empty (0 bytes). */
int deal_old_nper(const CMO *cmop) { return cmop->cmo_alloc_cf_vectsize > 0 ? cmop->cmo_alloc_cf_vectsize : -21; }

bool threads_run(CMO *cmop) { return cm_thread_get_cmoth_envp(cmop) != nullptr; }

CMO *matriarch_of(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* The host's optional vectors of one block, sized from old_n to new_n
** periods. A block that keeps unrequested vectors (a pool block) keeps
** what it, or its model, already has; any other block frees them. */
void size_addlvects(CMO *cmop, const MB *model, MB *mbp, bool keep_unrequested, int old_n, int new_n)
{
    if (!model) model = mbp;
    for (int i = 0; i < MB_N_ADDLVECTS && qelm_addlvect_qelmtv_list[i] >= 0; ++i) {
        const bool requested = cmop->cmo_addlvect_requested[qelm_addlvect_qelmtv_list[i]] != 0;
        if (!requested && !(keep_unrequested && model->mb_vaddl[i])) {
            if (!keep_unrequested) {
                release(cmop, mbp->mb_vaddl[i]);
                mbp->mb_addlvect_mask &= ~(1u << i);
            }
            continue;
        }
        provide(cmop, mbp->mb_vaddl[i], old_n, new_n, cmop->cmo_keep_vect_tails != 0);
        mbp->mb_addlvect_mask |= 1u << i;
        if (requested) {
            cmop->cmo_has_addlvects = 1;
            if (keep_unrequested && threads_run(cmop)) cm_thread_get_thread_top_cmop(cmop)->cmo_has_addlvects = 1;
        }
    }
}

void free_work(CMO *cmop, MB_WORK *&wp)
{
    if (!wp) return;
    cm_free_wadp(cmop, &wp->w_wadp, 0);
    for (double *&v : wp->w_vrecov_lag) release(cmop, v);
    release(cmop, wp->w_vdelinq_recov);
    for (double *&v : wp->w_vdelayrec) release(cmop, v);
    for (double **v : {&wp->w_vdelinq_prin, &wp->w_vdelinq_int, &wp->w_vdelinq_serv, &wp->w_vdelinq_liq})
        release(cmop, *v);
    cm_free_mbwork_savemp(cmop, wp);
    cm_free_w_draw_ppc(cmop, wp);
    /* The values of an aggregate curve the conversion callback installed
    ** as the record's own curve override. */
    if (wp->w_ppcp_ext == &wp->w_ppc_curve) release(cmop, wp->w_ppc_curve.ppc_vrates);
    cmo_mbwork_cfassum_free(cmop, wp);
    norvasys_free(wp, sizeof(MB_WORK), &cmop->cmo_sys, nullptr);
    wp = nullptr;
}

/* Sizes the block's vectors for its code; old_n is the period count the
** existing vectors hold. */
void size_vectors(CMO *cmop, MB *mbp, const MB *model, int code, int old_n, int new_n)
{
    auto give = [&](VectMember m) {
        const bool tail = cmop->cmo_keep_vect_tails && std::find(std::begin(kPlainGrowth), std::end(kPlainGrowth), m) ==
                                                           std::end(kPlainGrowth);
        provide(cmop, mbp->*m, old_n, new_n, tail);
    };
    if (code != 3) {
        if (code == 1) {
            give(&MB::mb_vpool_a);
            give(&MB::mb_vpool_b);
        }
        const bool rates_before_mod = (cmop->cmo_expr_feature_flags & 128u) != 0;
        give(&MB::mb_vrate);
        /* The index path of ARM pools (one value per loan period). */
        if (cmop->cmo_has_arm || model->mb_vindex) give(&MB::mb_vindex);
        for (VectMember m : kRateVects)
            if (model->*m || mbp->*m) give(m);
        if (code == 1 || rates_before_mod || model->mb_vrate_um) give(&MB::mb_vrate_um);
        give(&MB::mb_vwork_a);
        give(&MB::mb_vwork_b);
        give(&MB::mb_vschedprincipal);
        if (code == 1 || cmop->cmo_coll_replaced_amounts || model->mb_vwork_c) give(&MB::mb_vwork_c);
        give(&MB::mb_vprepaypenalty);
        give(&MB::mb_vprepaypenalty_points);
        give(&MB::mb_vservfeeamt);
        if (code == 1 || matriarch_of(cmop)->cmo_want_optimal_interest || model->mb_voptimalinterest)
            give(&MB::mb_voptimalinterest);
        if (code == 1 || rates_before_mod || model->mb_voptimalinterest_um) give(&MB::mb_voptimalinterest_um);
        if (code == 1 || cmop->cmo_has_underlying_deals || cmop->cmo_mommy_cmop || cmop->cmo_need_pool_cfs ||
            model->mb_vwork_d)
            give(&MB::mb_vwork_d);
        for (VectMember m : kLossSet) give(m);
        size_addlvects(cmop, model, mbp, code == 1, old_n, new_n);
        /* The feature vectors the block made for itself grow with it. */
        int nextra = 0;
        const CM_MB_VECT *extra = cm_mb_extra_vects(&nextra);
        for (int i = 0; i < nextra; i++)
            if ((mbp->mb_owns_extra_vects & (1u << i)) && mbp->*extra[i]) give(extra[i]);
    }
    give(&MB::mb_vprincipal);
    give(&MB::mb_vinterest);
    give(&MB::mb_vcashflow);
    give(&MB::mb_vbalance);
    if (code == 2) {
        give(&MB::mb_vnotional);
    } else if (code == 3 && mbp->mb_vnotional && old_n >= new_n) {
        /* A utility block starts each use with a cleared notional vector;
        ** one of the right length is cleared where it is, not made again
        ** (a statistics call sizes the block on every call). */
        std::memset(mbp->mb_vnotional, 0, (size_t)vect_bytes(old_n));
    } else {
        release(cmop, mbp->mb_vnotional);
        if (code == 3) give(&MB::mb_vnotional);
    }
    if (code == 3) {
        if (cmop->cmo_has_loss_model || model->mb_vstat_c)
            for (VectMember m : {&MB::mb_vstat_c, &MB::mb_vstat_a, &MB::mb_vstat_b}) give(m);
        if (cmop->cmo_has_py_basis || cmop->cmo_has_py_basis_formula || model->mb_vpy_basis_bal)
            give(&MB::mb_vpy_basis_bal);
    }
    release(cmop, mbp->mb_vscratch);
}

} // namespace

const CM_MB_VECT *cm_mb_extra_vects(int *np)
{
    static constexpr CM_MB_VECT kExtra[] = {
        &MB::mb_vballoonext, &MB::mb_vaccrual, &MB::mb_vgross_coupon, &MB::mb_vmargin_serv,
        &MB::mb_vextra1,     &MB::mb_vextra2,  &MB::mb_vextra3,       &MB::mb_vextra4,
        &MB::mb_vextra5,     &MB::mb_vextra6};
    static_assert(sizeof kExtra / sizeof kExtra[0] <= 16, "one bit of mb_owns_extra_vects each");
    *np = (int)(sizeof kExtra / sizeof kExtra[0]);
    return kExtra;
}

void cm_mb_own_extra_vect(MB *mbp, CM_MB_VECT m)
{
    int n = 0;
    const CM_MB_VECT *extra = cm_mb_extra_vects(&n);
    for (int i = 0; i < n; i++)
        if (extra[i] == m) mbp->mb_owns_extra_vects |= (uint16_t)(1u << i);
}

const CM_MB_VECT *cm_mb_period_vects(int *np)
{
    /* Every owned per-period vector but the scratch vector, which no copy keeps. */
    static const std::vector<CM_MB_VECT> list = [] {
        std::vector<CM_MB_VECT> v;
        for (VectMember m : kOwned)
            if (m != &MB::mb_vscratch) v.push_back(m);
        for (VectMember m : kLossSet) v.push_back(m);
        return v;
    }();
    *np = (int)list.size();
    return list.data();
}

void cm_provide_vect(CMO *cmop, double **vp, int old_nper, int new_nper) { provide(cmop, *vp, old_nper, new_nper); }

void cm_release_vect(CMO *cmop, double **vp) { release(cmop, *vp); }

MB *cmomb_alloc_realloc(CMO *cmop, MB *mbp, int alloc_code, int new_flag)
{
    if (alloc_code < 1 || alloc_code > 3) {
        cm_errdieno(cmop, "CMOMB_ALLOC:  CMOMB_ALLOC_# ?", alloc_code);
        return mbp;
    }
    const MB *model = mbp;
    MB *blk = mbp;
    const bool fresh = !mbp || new_flag;
    if (fresh) {
        blk = (MB *)norvasys_sizemalloc_exact(sizeof(MB), &cmop->cmo_sys, nullptr);
        if (!model) model = blk;
    }
    int new_n = cmop->cmo_max_cf_vectsize;
    if (new_n < 0) new_n = 0;
    int old_n = blk->mb_nper;
    if (new_flag && mbp) {
        new_n = mbp->mb_nper;
        old_n = fresh ? 0 : new_n;
    }
    if ((alloc_code == 1 || alloc_code == 3) && new_n <= blk->mb_nper) {
        new_n = blk->mb_nper;
        old_n = new_n;
    } else {
        blk->mb_nper = (int16_t)new_n;
        blk->mb_nper_last = (int16_t)(new_n + 20);
    }
    /* A new block is released again when its sizing fails. */
    auto work = [&] {
        if (!blk->mb_workp) blk->mb_workp = (MB_WORK *)norvasys_sizemalloc_exact(sizeof(MB_WORK), &cmop->cmo_sys, nullptr);
        blk->mb_init_work = 1;
        size_vectors(cmop, blk, model, alloc_code, fresh ? 0 : old_n, new_n);
    };
    if (fresh)
        cm_run_trapped(cmop, work, [&] { cmo_mb_free(cmop, blk, 0); });
    else
        work();
    blk->mb_vect_nper = blk->mb_nper;
    return blk;
}

void cmo_mb_free(CMO *cmop, MB *mbp, int flag)
{
    if (!mbp) return;
    for (VectMember m : kOwned) release(cmop, mbp->*m);
    for (VectMember m : kLossSet) release(cmop, mbp->*m);
    /* The extra vectors a copy made for itself; the others are not the block's. */
    int nextra = 0;
    const CM_MB_VECT *extra = cm_mb_extra_vects(&nextra);
    for (int i = 0; i < nextra; i++)
        if (mbp->mb_owns_extra_vects & (1u << i)) release(cmop, mbp->*extra[i]);
    mbp->mb_owns_extra_vects = 0;
    if (mbp->mb_owns_vects)
        for (double **v : {&mbp->mb_vspeeds, &mbp->mb_loss_vdefaults, &mbp->mb_loss_vseverity})
            if (*v) norvasys_free(*v, 0, &cmop->cmo_sys, nullptr);
    mbp->mb_vspeeds = nullptr;
    mbp->mb_loss_vdefaults = mbp->mb_loss_vseverity = nullptr;
    for (double *&v : mbp->mb_vaddl) release(cmop, v);
    for (double *&v : mbp->mb_vloancf) norvasys_free(v, 0, &cmop->cmo_sys, nullptr), v = nullptr;
    for (double *&v : mbp->mb_vloancf_shared) v = nullptr;
    mbp->mb_addlvect_mask = 0;
    free_work(cmop, mbp->mb_workp);
    MBPPC *ppcp = (MBPPC *)mbp->mb_ppcp;
    cm_mbppc_free(cmop, &ppcp);
    mbp->mb_ppcp = nullptr;
    mbp->mb_nper = mbp->mb_nper_last = 0;
    if (flag == 0) norvasys_free(mbp, sizeof(MB), &cmop->cmo_sys, nullptr);
}

void cmo_misc_mbp_free(CMO *cmop)
{
    /* A block a child holds from its top deal is the top deal's to free. */
    CMO *topp = matriarch_of(cmop);
    MB *CMO::*const blocks[] = {&CMO::cmo_shifted_pool_mbp, &CMO::cmo_util_mbp,     &CMO::cmo_temp_mbp,
                                &CMO::cmo_pv_cache_mbp,     &CMO::cmo_pv_scratch_mbp, &CMO::cmo_wal_sched_mbp,
                                &CMO::cmo_wal_open_mbp,     &CMO::cmo_phase_mbp,      &CMO::cmo_pv_pool_copy_mbp,
                                &CMO::cmo_pv_stats_copy_mbp};
    if (topp != cmop)
        for (MB *CMO::*m : blocks)
            if (cmop->*m == topp->*m) cmop->*m = nullptr;
    cm_free_cmo_stltsf_v_pool_mbps(cmop);
    for (MB *CMO::*m : blocks) {
        cmo_mb_free(cmop, cmop->*m, 0);
        cmop->*m = nullptr;
    }
    /* PV_POOL's kept projection goes with its block. */
    cmop->cmo_pv_cache_state = 0;
}

/* ---- The sets sized on their own ---- */

/* The lengths a set sized on its own works with: the block's vectors hold
** its own period count (a shifted-pool or larger group block may hold more
** than the deal's vectors), and never get fewer periods than that. */
static void block_sizes(const CMO *cmop, const MB *mbp, int &old_n, int &new_n)
{
    const int own = std::max<int>(mbp->mb_nper, 0);
    old_n = own > 0 ? own : deal_old_nper(cmop);
    new_n = std::max({cmop->cmo_max_cf_vectsize, own, 0});
}

void cmomb_alloc_realloc_lossvects(CMO *cmop, MB *mbp)
{
    int old_n, new_n;
    block_sizes(cmop, mbp, old_n, new_n);
    for (VectMember m : kLossSet) provide(cmop, mbp->*m, old_n, new_n, cmop->cmo_keep_vect_tails != 0);
}

void cmomb_alloc_addlvects(CMO *cmop, MB *template_mbp, MB *mbp, int flag)
{
    int old_n, new_n;
    block_sizes(cmop, mbp, old_n, new_n);
    size_addlvects(cmop, template_mbp, mbp, flag != 0, old_n, new_n);
}

void cm_alloc_free_mb_addlvects(CMO *cmop)
{
    /* Group blocks carry only what the host asks for now. */
    for (int g = 0; g <= cmop->cmo_max_groupno; ++g)
        if (cmop->cmo_vgroupp && cmop->cmo_vgroupp[g]) {
            MB *gmbp = &cmop->cmo_vgroupp[g]->group_mb;
            int o, n;
            block_sizes(cmop, gmbp, o, n);
            size_addlvects(cmop, nullptr, gmbp, false, o, n);
        }
    /* The pool blocks keep what they have; one that holds more periods than
    ** the deal keeps its own count and its vectors are not resized. */
    auto pool_sizes = [&](const MB *mbp, int &o, int &n) { block_sizes(cmop, mbp, o, n); };
    if (MB *poolp = cmop->cmo_pool_mbp) {
        int o, n;
        pool_sizes(poolp, o, n);
        size_addlvects(cmop, nullptr, poolp, true, o, n);
    }
    if (cmop->cmo_shift_pool_cfs) {
        MB *shiftp = cm_thread_get_shifted_pool_mbp(cmop);
        int o, n;
        pool_sizes(shiftp, o, n);
        size_addlvects(cmop, nullptr, shiftp, true, o, n);
    }
    /* A worker thread's own pool and shifted-pool blocks take the vectors
    ** of the deal's blocks; its student-loan TSF blocks are dropped so that
    ** their next use makes them with the vectors now asked for. */
    CMOTH_ENV *envp = cm_thread_get_cmoth_envp(cmop);
    if (envp && (cmop->cmo_has_addlvects || cm_thread_get_thread_top_cmop(cmop)->cmo_has_addlvects)) {
        MB *thpoolp = envp->cmoth_env_pool_mbp;
        if (thpoolp && thpoolp != cmop->cmo_pool_mbp) {
            int o, n;
            pool_sizes(thpoolp, o, n);
            size_addlvects(cmop, cmop->cmo_pool_mbp, thpoolp, true, o, n);
        }
        MB *thshiftp = envp->cmoth_env_shifted_pool_mbp;
        if (cmop->cmo_shift_pool_cfs && thshiftp) {
            int o, n;
            pool_sizes(thshiftp, o, n);
            size_addlvects(cmop, matriarch_of(cmop)->cmo_shifted_pool_mbp, thshiftp, true, o, n);
        }
        cm_thread_free_v_stltsf_pool_mbps(cmop, envp);
    }
}

void cmomb_alloc_free_optimalinterest_vects(CMO *cmop, int alloc)
{
    const bool um = (cmop->cmo_expr_feature_flags & 128u) != 0;
    /* A block holding more periods than the deal gets vectors of its own
    ** length, so that its periods stay within them. */
    auto one = [&](MB *mbp) {
        if (!mbp) return;
        if (!alloc) {
            release(cmop, mbp->mb_voptimalinterest);
            release(cmop, mbp->mb_voptimalinterest_um);
            return;
        }
        const int n = std::max({cmop->cmo_max_cf_vectsize, (int)mbp->mb_nper, 0});
        if (!mbp->mb_voptimalinterest) provide(cmop, mbp->mb_voptimalinterest, 0, n);
        if (um && !mbp->mb_voptimalinterest_um) provide(cmop, mbp->mb_voptimalinterest_um, 0, n);
    };
    one(cm_thread_get_pool_mbp(cmop));
    for (int g = 0; g <= cmop->cmo_max_groupno; ++g)
        if (cmop->cmo_vgroupp && cmop->cmo_vgroupp[g]) one(&cmop->cmo_vgroupp[g]->group_mb);
}

/* ---- Blocks made on first use ---- */

MB *cmo_temp_mb_alloc(CMO *cmop)
{
    const int32_t saved = cmop->cmo_max_cf_vectsize;
    cmop->cmo_max_cf_vectsize = saved <= 1199 ? 1221 : saved + 21;
    cmop->cmo_temp_cf_vectsize = cmop->cmo_max_cf_vectsize + 21;
    MB *blk = nullptr;
    cm_run_trapped(
        cmop,
        [&] {
            blk = (MB *)norvasys_sizemalloc_exact(sizeof(MB), &cmop->cmo_sys, nullptr);
            cmbs__init(blk);
            cmomb_alloc_realloc(cmop, blk, 1, 0);
        },
        [&] {
            cmop->cmo_max_cf_vectsize = saved;
            cmo_mb_free(cmop, blk, 0);
        });
    cmop->cmo_max_cf_vectsize = saved;
    return blk;
}

namespace {
/* A new pool block for shifted pool flows, sized at least to the top deal. */
MB *new_shifted_pool_mbp(CMO *cmop, MB *shape)
{
    const int32_t saved = cmop->cmo_max_cf_vectsize;
    cmop->cmo_max_cf_vectsize = std::max(saved, matriarch_of(cmop)->cmo_max_cf_vectsize);
    MB *blk = nullptr;
    cm_run_trapped(
        cmop, [&] { blk = cmomb_alloc_realloc(cmop, shape, 1, shape ? 1 : 0); },
        [&] { cmop->cmo_max_cf_vectsize = saved; });
    cmop->cmo_max_cf_vectsize = saved;
    return blk;
}
} // namespace

MB *cm_alloc_shifted_pool_mbp(CMO *cmop) { return new_shifted_pool_mbp(cmop, nullptr); }

MB *cm_alloc_shifted_pool_mbp_new(CMO *cmop) { return new_shifted_pool_mbp(cmop, cm_thread_get_pool_mbp(cmop)); }

MB *cm_get_shifted_pool_mbp(CMO *cmop)
{
    if (cmop->cmo_shifted_pool_mbp) return cmop->cmo_shifted_pool_mbp;
    CMO *topp = matriarch_of(cmop);
    if (!topp->cmo_shifted_pool_mbp) topp->cmo_shifted_pool_mbp = cm_alloc_shifted_pool_mbp(cmop);
    cmop->cmo_shifted_pool_mbp = topp->cmo_shifted_pool_mbp;
    return cmop->cmo_shifted_pool_mbp;
}

MB *cm_thread_get_shifted_pool_mbp(CMO *cmop)
{
    CMOTH_ENV *envp = cm_thread_get_cmoth_envp(cmop);
    if (!envp) return cm_get_shifted_pool_mbp(cmop);
    if (!envp->cmoth_env_shifted_pool_mbp) envp->cmoth_env_shifted_pool_mbp = cm_alloc_shifted_pool_mbp(cmop);
    return envp->cmoth_env_shifted_pool_mbp;
}

namespace {
constexpr int kStlTsfSlots = CMO_N_STLTSF_POOL_MBPS;

/* A status cohort's block of a table, the table and the block made on
** first use; a block made before the deal's vectors grew grows with them,
** so that a period of the longer run stays inside its vectors. */
MB *stltsf_slot(CMO *cmop, MB **&table, int status)
{
    if (!table)
        table = (MB **)norvasys_sizemalloc_exact((int64_t)kStlTsfSlots * (int64_t)sizeof(MB *), &cmop->cmo_sys, nullptr);
    MB *&blk = table[status];
    if (!blk) blk = cm_alloc_shifted_pool_mbp_new(cmop);
    else if (blk->mb_nper < cmop->cmo_max_cf_vectsize) blk = cmomb_alloc_realloc(cmop, blk, 1, 0);
    return blk;
}
} // namespace

MB *cm_get_stltsf_pool_mbp(CMO *cmop, int status)
{
    return stltsf_slot(cmop, matriarch_of(cmop)->cmo_v_stltsf_pool_mbps, status);
}

MB *cm_thread_get_stltsf_pool_mbp(CMO *cmop, int status)
{
    CMOTH_ENV *envp = cm_thread_get_cmoth_envp(cmop);
    if (!envp) return cm_get_stltsf_pool_mbp(cmop, status);
    return stltsf_slot(cmop, envp->cmoth_env_stltsf_pool_mbps, status);
}

void cm_free_cmo_stltsf_v_pool_mbps(CMO *cmop)
{
    MB **&table = cmop->cmo_v_stltsf_pool_mbps;
    if (table && matriarch_of(cmop) == cmop) {
        for (int i = 0; i < kStlTsfSlots; i++)
            if (table[i]) cmoth_free_mbp(cmop, &table[i]);
        norvasys_free(table, (int64_t)kStlTsfSlots * (int64_t)sizeof(MB *), &cmop->cmo_sys, nullptr);
    }
    table = nullptr;
}

/* ---- Work records of pools and their lag vectors ---- */

namespace {

NORVASYS *sys_or_null(CMO *cmop) { return cmop ? &cmop->cmo_sys : nullptr; }

/* Frees the vector and, for a positive count, makes count + 1 zeroed
** doubles. */
void remake_lag_vect(CMO *cmop, double *&v, int count)
{
    if (v) norvasys_free(v, 0, sys_or_null(cmop), nullptr);
    v = nullptr;
    if (count >= 1)
        v = (double *)norvasys_sizemalloc_exact((int64_t)(count + 1) * (int64_t)sizeof(double), sys_or_null(cmop),
                                                nullptr);
}

} // namespace

void cm_realloc_wp_vects(CMO *cmop, const MB *mbp, MB_WORK *wp)
{
    if (wp->w_delinq_recov_nmon != mbp->mb_n_delinq_recov_frac) {
        wp->w_delinq_recov_nmon = mbp->mb_n_delinq_recov_frac;
        remake_lag_vect(cmop, wp->w_vdelinq_recov, wp->w_delinq_recov_nmon);
        wp->w_delinqvect_cap = 0;
    }
    if (wp->w_delayrec_nmon != mbp->mb_loss_n_delayrec_frac) {
        wp->w_delayrec_nmon = mbp->mb_loss_n_delayrec_frac;
        for (double *&v : wp->w_vdelayrec) remake_lag_vect(cmop, v, wp->w_delayrec_nmon);
        wp->w_delayvect_cap = 0;
    }
    if (wp->w_n_delinq_buckets != mbp->mb_n_delinq_recov_frac) {
        wp->w_n_delinq_buckets = (int16_t)std::clamp(mbp->mb_n_delinq_recov_frac, 0, 32767);
        for (double **v : {&wp->w_vdelinq_prin, &wp->w_vdelinq_int, &wp->w_vdelinq_serv, &wp->w_vdelinq_liq})
            remake_lag_vect(cmop, *v, wp->w_n_delinq_buckets);
    }
}

void cm_malloc_pi_mb_workp(CMO *cmop, POOL_INFO *pip)
{
    if (!pip->pi_mb_workp) {
        pip->pi_mb_workp = (MB_WORK *)norvasys_sizemalloc_exact(sizeof(MB_WORK), &cmop->cmo_sys, nullptr);
        cmop->cmo_has_pi_mb_workp = 1;
    }
    const MB *mbp = threads_run(cmop) ? cm_thread_get_pool_mbp(cmop) : cmop->cmo_pool_mbp;
    /* A deal that models no losses keeps lags only while its block was
    ** given loss vectors (a run with defaults, or a child's losses). */
    if (!cmop->cmo_has_loss_model && !(mbp && mbp->mb_vlossprincipal)) return;
    MB_WORK *wp = pip->pi_mb_workp;
    wp->w_lagvects_max = 0;
    /* Without a pool block there are no lags to keep. */
    const int lag = mbp ? mbp->mb_loss_recov_lag : 0;
    const int delinq = mbp ? mbp->mb_n_delinq_recov_frac : 0;
    const int delayrec = mbp ? mbp->mb_loss_n_delayrec_frac : 0;
    wp->w_recov_lag = (int16_t)lag;
    for (double *&v : wp->w_vrecov_lag) remake_lag_vect(cmop, v, lag);
    wp->w_delinq_recov_nmon = delinq;
    remake_lag_vect(cmop, wp->w_vdelinq_recov, delinq);
    wp->w_delayrec_nmon = delayrec;
    for (double *&v : wp->w_vdelayrec) remake_lag_vect(cmop, v, delayrec);
    wp->w_lagvect_cap = wp->w_delinqvect_cap = wp->w_delayvect_cap = 0;
}

void cm_free_pi_mb_workp(CMO *cmop, POOL_INFO *pip) { free_work(cmop, pip->pi_mb_workp); }

void cmombwork_free(CMO *cmop, MB_WORK **wpp)
{
    if (wpp) free_work(cmop, *wpp);
}

void cmo_mbwork_cfassum_free(CMO *cmop, MB_WORK *wp)
{
    /* The pool's saved copy of the assumptions (cmoi_update_cfassum_pip). */
    if (!wp || !wp->w_cfassump) return;
    CFASSUM *cfap = static_cast<CFASSUM *>(wp->w_cfassump);
    wp->w_cfassump = nullptr;
    cm_cfassum_free(cmop, &cfap);
}

MbWorkLend::MbWorkLend(MB *b, MB_WORK *wp) : bp(b), saved(b->mb_workp) { bp->mb_workp = wp; }

MbWorkLend::~MbWorkLend() { bp->mb_workp = saved; }

/* The teardown's step for these records (cm_free). */
static void release_deal_calc_blocks(CMO *cmop)
{
    cmo_misc_mbp_free(cmop);
    cmo_mb_free(cmop, cmop->cmo_pool_mbp, 0);
    cmop->cmo_pool_mbp = nullptr;
}
CM_RELEASE_HOOK(CMO_REL_CALC_BLOCKS, release_deal_calc_blocks);

CM_POOL_RELEASE_HOOK(CM_POOLREL_MB_WORK, cm_free_pi_mb_workp); /* released with the pool (cm_free_pip_parts) */
