/*
** Child-deal collateral schedules and the small services of child-backed
** and skipped-group pools (see cmochild_sched.h).
**
** A saved schedule holds, by slot, the principal and interest the child
** tranche paid. With a child paying less often than monthly, each period's
** flows go to the slot of the payment that carries them: slot q = period +
** the non-negative offset (remterm - period) mod (12 / f), so that slots
** stay at or after their period. The vectors grow with the length, so a
** child whose last payment lies beyond its run length never writes past
** them.
*/
#include "engine/collatrun/cmochild_sched.h"

#include <algorithm>
#include <cstring>

#include "engine/calc/cmbs.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodomain.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"

namespace {

constexpr int kMaxRefPools = 100;

CMO_PISERV_INFO *serv_of(CMO *cmop, POOL_INFO *pip)
{
    return pip->pi_servp ? pip->pi_servp : cm_malloc_piservp(cmop, pip);
}

/* Grows both schedule vectors to hold slot q, zero-filling the new slots. */
void reserve_slot(CMO *cmop, CMO_PISERV_INFO *sp, int q)
{
    if (q < sp->cmpiserv_saved_cap) return;
    const int cap = std::max(q + 1, 2 * sp->cmpiserv_saved_cap);
    const int64_t old_b = (int64_t)sp->cmpiserv_saved_cap * (int64_t)sizeof(double);
    const int64_t new_b = (int64_t)cap * (int64_t)sizeof(double);
    for (double **vp : {&sp->cmpiserv_saved_prin, &sp->cmpiserv_saved_int}) {
        *vp = (double *)norvasys_realloc(*vp, old_b, new_b, &cmop->cmo_sys, nullptr);
        std::fill(*vp + sp->cmpiserv_saved_cap, *vp + cap, 0.0);
    }
    sp->cmpiserv_saved_cap = cap;
}

/* The last slot whose amount exceeds 0.01, 0 none. */
int last_above(const double *v, int n)
{
    for (int k = n; k >= 1; k--)
        if (v[k] > 0.01) return k;
    return 0;
}

} // namespace

CMO_PISERV_INFO *cm_alloc_saved_child_sched(CMO *cmop, POOL_INFO *pip, int n)
{
    CMO_PISERV_INFO *sp = serv_of(cmop, pip);
    norvasys_free(sp->cmpiserv_saved_prin, 0, &cmop->cmo_sys, nullptr);
    norvasys_free(sp->cmpiserv_saved_int, 0, &cmop->cmo_sys, nullptr);
    sp->cmpiserv_saved_prin = sp->cmpiserv_saved_int = nullptr;
    sp->cmpiserv_saved_cap = 0;
    sp->cmpiserv_saved_nprin = sp->cmpiserv_saved_nint = 0;
    reserve_slot(cmop, sp, std::max(n, 0) + 4);
    return sp;
}

void cm_init_saved_child_sched(CMO *cmop, POOL_INFO *pip)
{
    if (!cm_pip_has_real_child(pip)) return;
    CMO *childp = pip->pi_cmop;
    BLOCK *bp = cmo_child_trname_to_first_blkp(cmop, childp, cm_backing_trname(pip), 0);
    if (!bp) {
        /* Before the tranche's block list is made: its first block in the
        ** child's block list. */
        const TRANCHE *trp = cmo_child_trname_to_trp(cmop, childp, cm_backing_trname(pip), 0);
        for (bp = childp->cmo_first_blkp; trp && bp && bp->pb_trp != trp; bp = bp->pb_next) {
        }
        if (!trp || !bp) return;
    }
    const BLOCK_STAGE *stp = bp->pb_curstagep ? bp->pb_curstagep : &bp->pb_stage;
    const int mos = stp->stage_freq_mos;
    if (mos <= 1) return;
    const int first = stp->stage_first_pay_per;
    int p = pip->pi_remterm + cmop->cmo_first_curper - 1 + cm_diff_curper_runtime(cmop, childp);
    /* At most one payment interval of steps: the loop always ends. */
    for (int guard = 0; (p < first || (p - first) % mos != 0) && guard < mos + std::max(first - p, 0); guard++) {
        pip->pi_remterm++;
        p++;
    }
}

void cm_add_saved_child_sched_1per(CMO *cmop, POOL_INFO *pip, CMO_PISERV_INFO *sp, int period, double principal,
                                   double interest)
{
    if (!sp || period < 1) return;
    const int f = sp->cmpiserv_pmts_per_year;
    int offset = 0;
    if (f >= 1 && f <= 11) {
        const int m = 12 / f;
        offset = ((pip->pi_remterm - period) % m + m) % m;
    }
    const int q = period + offset;
    reserve_slot(cmop, sp, q);
    while (q > sp->cmpiserv_saved_nprin) {
        sp->cmpiserv_saved_nprin++;
        sp->cmpiserv_saved_prin[sp->cmpiserv_saved_nprin] = 0.0;
        sp->cmpiserv_saved_int[sp->cmpiserv_saved_nprin] = 0.0;
    }
    sp->cmpiserv_saved_nint = sp->cmpiserv_saved_nprin;
    sp->cmpiserv_saved_prin[q] += principal;
    sp->cmpiserv_saved_int[q] += interest;
}

int cm_setup_saved_child_schedules(CMO *cmop, POOL_INFO *pip, CMO *, int n, int complete, double bal_n,
                                   double prin_n)
{
    CMO_PISERV_INFO *sp = serv_of(cmop, pip);
    if (!complete || !sp->cmpiserv_saved_prin) return sp->cmpiserv_saved_nprin;
    if (n >= 1) reserve_slot(cmop, sp, n);
    while (n > sp->cmpiserv_saved_nprin) {
        sp->cmpiserv_saved_nprin++;
        sp->cmpiserv_saved_prin[sp->cmpiserv_saved_nprin] = sp->cmpiserv_saved_int[sp->cmpiserv_saved_nprin] = 0.0;
    }
    sp->cmpiserv_saved_nint = sp->cmpiserv_saved_nprin;
    double *prin = sp->cmpiserv_saved_prin, *intr = sp->cmpiserv_saved_int;
    const int len = sp->cmpiserv_saved_nprin;
    int k1 = last_above(prin, len);
    const int k2 = last_above(intr, len);
    if (!(bal_n > 0.0)) {
        /* Paid off: the last principal is at the last period at least. */
        if (k1 == 0 && prin_n > 0.0) k1 = n;
        /* A deal whose trades rescaled its re-securitised pools: the child's
        ** last principal is in the pool's balance before the rescaling. */
        if (cmop->cmo_child_asset_rescaled) {
            const CMO_PI_INTERNAL *ip = pip->pi_internalp;
            const double base = cm_pip_has_real_child(pip) && ip && ip->piinternal_scaled_origbal != PI_SCALED_ORIGBAL_UNSET
                                    ? ip->piinternal_scaled_origbal
                                    : pip->pi_origbal;
            if (base >= 0.0005) prin_n *= pip->pi_origbal / base;
        }
        if (n >= 1 && k1 >= n && prin_n > prin[k1]) prin[n] += prin_n - prin[k1];
    } else if (bal_n < 0.0005 && n >= 1) {
        prin[n] += bal_n;
    }
    /* Principal stays outstanding through the last interest payment. */
    if (k1 > 0 && k1 < k2) {
        prin[k1] -= 0.01;
        prin[k2] += 0.01;
    }
    return sp->cmpiserv_saved_nprin;
}

int cm_set_mbs_to_use_saved_scheduled(CMO *cmop, POOL_INFO *pip, MB *mbp)
{
    CMO_PISERV_INFO *sp = serv_of(cmop, pip);
    mbp->mb_amort_type = 5;
    mbp->mb_vamort_sched = sp->cmpiserv_saved_prin;
    mbp->mb_n_amort_sched = (int16_t)sp->cmpiserv_saved_nprin;
    mbp->mb_vsched_cf = sp->cmpiserv_saved_int;
    mbp->mb_n_sched_cf = (int16_t)sp->cmpiserv_saved_nint;
    /* The schedule carries the interest, read from the block's start. */
    mbp->mb_sched_kind = 0;
    mbp->mb_sched_aligned = 1;
    mbp->mb_serv_fee = 0.0;
    mbp->mb_gpm_nper = 0;
    if (pip->pi_pct_int > 0.0) mbp->mb_int_pct = 100.0;
    if (pip->pi_pct_princ > 0.0) mbp->mb_prin_pct = 100.0;
    if (mbp->mb_freq != 12) mbp->mb_freq = (int16_t)cmo_pi_to_freq(cmop, pip, sp->cmpiserv_saved_nprin, nullptr, nullptr);
    return mbp->mb_freq;
}

void cm_schedfactor_poolcf(CMO *, POOL_INFO *pip, MB *mbp)
{
    if (pip->pi_agency != 0 && pip->pi_agency != 7) return;
    const double a = (pip->pi_factors[0] - pip->pi_alt_factor) * pip->pi_origbal;
    const double p = a * pip->pi_pct_princ / 100.0;
    const double i = a * pip->pi_coupon / 1200.0 * pip->pi_pct_int / 100.0;
    mbp->mb_vbalance[0] += a;
    mbp->mb_vprincipal[1] += p;
    mbp->mb_vinterest[1] += i;
    if (mbp->mb_voptimalinterest) mbp->mb_voptimalinterest[1] += i;
    if (mbp->mb_voptimalinterest_um) mbp->mb_voptimalinterest_um[1] += i;
    mbp->mb_vcashflow[1] += p + i;
}

void cm_set_group_delinq_on_default_used(CMO *cmop, POOL_INFO *pip)
{
    GROUP *gp = cm_coll_groupp(cmop, pip->pi_groupno);
    if (!gp) return;
    gp->group_delinq_on_default_used = 1;
    if (!cmop->cmo_n_subset_groups) return;
    const bool made = !pip->pi_subset_groups || pip->pi_subset_groups->psg_n < 0;
    if (made) cmo_setup_pip_subset_groups(cmop, gp, pip, 1, 1);
    const PI_SUBSET_GROUPS *sg = pip->pi_subset_groups;
    for (int i = 1; sg && sg->psg_groupnos && i <= sg->psg_n; i++)
        if (GROUP *s = cm_coll_groupp(cmop, sg->psg_groupnos[i])) s->group_delinq_on_default_used = 1;
    if (made) cm_free_pi_subset_groups(cmop, pip);
}

int cm_need_run_100smm_for_skip_group(CMO *cmop, POOL_INFO *pip, int *io_onlyp)
{
    if (!cmop->cmo_cf_run_for_independent_groups) return 0;
    const GROUP *gp = cm_coll_groupp(cmop, pip->pi_groupno);
    if (!gp || gp->group_skip_calc != 2) return 0;
    if (cm_pip_has_real_child(pip) && cmop->cmo_dealrefp) {
        const DEALREF *refp = cmop->cmo_dealrefp;
        while (refp && refp->dr_child != pip->pi_cmop) refp = refp->dr_next;
        for (int i = 0; refp && i < DEALREF_N_PARENT_PIPS && i < kMaxRefPools && refp->dr_parent_pips[i]; i++) {
            const GROUP *g = cm_coll_groupp(cmop, refp->dr_parent_pips[i]->pi_groupno);
            if (!g || g->group_skip_calc != 2) return 0;
        }
    }
    if (gp->group_interest_only && io_onlyp) *io_onlyp = 1;
    return 1;
}
