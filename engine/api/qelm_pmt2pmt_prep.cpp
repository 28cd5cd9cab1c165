/*
** The prepayment callbacks of payment-to-payment mode and the host's speed
** conversion: qelm_cf_conv2pmt_prepay_fcn reads the period's speed from the
** assumptions in force and converts it into the pool's monthly rate;
** qelm_wrap_pmt2pmt_prepay_fcn stands for a host callback where the tree
** keeps per-deal assumption copies; the neutral callbacks of the
** first-period run; qelm_convert_prep_rate for a host's own callback.
**
** The conversion runs on the pool's own work record, lent to the deal's
** pool calculator block for the call; the curve record it builds is freed
** on every way out.
**
** Curve speed types convert through the curve record of the pool's group
** (PPC) or of the speed vector (FNMPS); an aggregate curve leaves its own
** copy on the pool's work record, freed by the next period's conversion or
** with the record.
**
** A host speed function is asked once per pool, at its first period, and
** the pool keeps what it set with its work record (cmoi_update_cfassum_pip)
** for its later periods; a pool whose work record already keeps this run's
** speed vector is not asked again.
*/
#include "engine/api/qelm_pmt2pmt.h"

#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs.h"
#include "engine/cfrun/cmoi_cfassum.h"
#include "engine/collatrun/cmoi_misc_scen.h"
#include "engine/cfrun/cmoi_speeds.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/calcbridge/cmopi_to_mbs_ppc.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/load/cmoinfo.h"
#include "engine/period/cmopay_aggun.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"

namespace {

using Lend = MbWorkLend;

/* Frees the conversion's curve record however the call ends. */
struct CurveGuard {
    CMO *cmop;
    MBPPC *ppc = nullptr;
    ~CurveGuard()
    {
        if (ppc) cm_mbppc_free(cmop, &ppc);
    }
};

/* The deal a pool belongs to: the pool's own deal, else the handle's. */
CMO *pool_deal(QELM *qelmp, POOL_INFO *pip)
{
    if (pip->pi_cmop) return pip->pi_cmop;
    if (pip->pi_qelmp) return ((QELM *)pip->pi_qelmp)->qelm_cmop;
    return qelmp->qelm_cmop;
}

/* The deal's speed code of a host speed type for one period's speed: the
** vector forms convert as their constant form. */
int period_speed_code(int t) { return cm_qelm_speed_to_deal(t, 1); }

bool is_aggregate_code(int c) { return c == 22 || c == 23 || c == 24 || c == 26; }

/* The calculator block a pool's rate is converted on: the deal's pool
** block lent the pool's own work record, else the deal's scratch block
** filled from the pool. */
MB *conversion_block(CMO *cmop, POOL_INFO *pip, const CFASSUM *cfa, MB_WORK **wpp)
{
    if (pip->pi_mb_workp && cmop->cmo_pool_mbp) {
        *wpp = pip->pi_mb_workp;
        return cmop->cmo_pool_mbp;
    }
    if (!cmop->cmo_temp_mbp) cmop->cmo_temp_mbp = cmo_temp_mb_alloc(cmop);
    MB *mbp = cmop->cmo_temp_mbp;
    if (!mbp->mb_workp) mbp->mb_workp = (MB_WORK *)norvasys_sizemalloc_exact(sizeof(MB_WORK), &cmop->cmo_sys, nullptr);
    cm_pi_to_mbs(cmop, pip, mbp);
    /* An adjustable-rate pool's block carries its reset terms and its
    ** first period's index, as the pool's first run period gives them. */
    if (pip->pi_armp) cmo_pi_to_mbs_arm(cmop, pip, mbp, 0, 1);
    mbp->mb_allow_monthly_prepay = (unsigned char)(cfa && cfa->cfa_allow_monthly_prepay != 0);
    cmbs_init_workp(mbp, mbp->mb_workp);
    *wpp = mbp->mb_workp;
    return mbp;
}

/* The curve an aggregate curve type left on the work record: its own
** copy of the values freed, the override cleared. */
void drop_curve_override(CMO *cmop, MB_WORK *wp)
{
    if (!wp || !wp->w_ppcp_ext) return;
    PRP_CURVE *cp = wp->w_ppcp_ext;
    if (cp->ppc_vrates) norvasys_free(cp->ppc_vrates, 0, &cmop->cmo_sys, nullptr);
    cp->ppc_vrates = nullptr;
    if (wp->w_ppcp == wp->w_ppcp_ext) wp->w_ppcp = &wp->w_ppc_curve;
    wp->w_ppcp_ext = nullptr;
}

/* An aggregate curve type runs on the curve itself: the work record's
** curve takes the curve's data and becomes the active override, with its
** own copy of the values (freed by drop_curve_override). */
void install_curve(CMO *cmop, MB_WORK *wp, const MBPPC *ppcp, int type)
{
    if (PRP_CURVE *d = wp->w_ppcp) {
        d->ppc_from_type = type;
        d->ppc_nper = (int16_t)ppcp->mbppc_nper;
        d->ppc_start = ppcp->mbppc_start;
        d->ppc_end = ppcp->mbppc_end;
        d->ppc_step = ppcp->mbppc_step;
        d->ppc_vrates = ppcp->mbppc_vrates;
        if (d->ppc_step == 0.0)
            d->ppc_step = d->ppc_nper >= 2 ? (d->ppc_end - d->ppc_start) / (d->ppc_nper - 1) : d->ppc_end - d->ppc_start;
        d->ppc_by_per = 0;
        d->ppc_cap = 0.0;
        d->ppc_unit = 12;
        d->ppc_by_age = 0;
        d->ppc_by_per = (int8_t)ppcp->mbppc_by_per;
        d->ppc_cap = ppcp->mbppc_cap;
        d->ppc_unit = (int8_t)ppcp->mbppc_unit;
    }
    PRP_CURVE *e = &wp->w_ppc_curve;
    wp->w_ppcp_ext = e;
    if (e->ppc_vrates) {
        /* The curve record is freed after the call: the work record keeps
        ** its own values. */
        const int n = e->ppc_nper > 0 ? e->ppc_nper : 0;
        auto *v = (double *)norvasys_sizemalloc_exact((int64_t)(n > 0 ? n : 1) * (int64_t)sizeof(double), &cmop->cmo_sys,
                                                      nullptr);
        for (int j = 0; j < n; j++) v[j] = e->ppc_vrates[j];
        e->ppc_vrates = v;
    }
}

/* The assumptions of a pool whose speeds the host's speed function sets:
** the host is asked once, at the pool's first period, as the whole run asks
** it before the pool's projection; what it left in force is kept with the
** pool's work record and read at every later period. The kept copy is
** read where it is, not written back into the vectors the handle lends,
** which may by then be another pool's. */
const CFASSUM *pool_assumptions(QELM *qelmp, CMO *dealp, POOL_INFO *pip, int n, int per)
{
    MB_WORK *wp = pip->pi_mb_workp;
    /* Past the first period, or with a speed vector already kept (the set-up
    ** drops what an earlier run kept), the kept assumptions stand. */
    if (const auto *kept = wp ? static_cast<const CFASSUM *>(wp->w_cfassump) : nullptr)
        if (per >= 2 || (kept->cfa_n_speeds > 0 && kept->cfa_vspeeds)) return kept;
    {
        /* The pool's work record is not the host's to convert on: a
        ** conversion inside the host's function uses the deal's scratch
        ** block. The link comes back on every way out. */
        struct Relink {
            POOL_INFO *pip;
            MB_WORK *wp;
            ~Relink() { pip->pi_mb_workp = wp; }
        } relink{pip, wp};
        pip->pi_mb_workp = nullptr;
        cmo_update_cfassum_ptrs(dealp, 1);
        qelm_pool_speed_fcn(qelmp, pip, n);
        cmo_update_cfassum_ptrs(dealp, 0);
    }
    CFASSUM *a = cm_thread_on(dealp) ? cm_thread_get_cfassump(dealp) : cmo_cfassum_in_force(dealp);
    if (!a) a = &qelmp->qelm_cfassum;
    /* An FNMPS ramp is its four entries. */
    if ((a->cfa_speed_type & 0xff) == 90) a->cfa_n_speeds = 4;
    /* Forward aggregate defaults: the pool's kind-0 union starts its
    ** defaults no later than the assumptions' first loss. */
    if (a->cfa_loss_type == QELMDEFAULT_VFWDAGGMDR)
        if (AGGUNION *up = cm_get_pip_aggunp(dealp, pip, 0, 0)) {
            const int first = cm_first_nonzero_loss_forecast_per(dealp);
            if (up->aggun_reset_per > first) up->aggun_reset_per = first;
        }
    /* What an earlier run kept for the pool is this run's no longer. */
    if (pip->pi_mb_workp && pip->pi_mb_workp->w_cfassump) {
        auto *old = static_cast<CFASSUM *>(pip->pi_mb_workp->w_cfassump);
        pip->pi_mb_workp->w_cfassump = nullptr;
        cm_cfassum_free(dealp, &old);
    }
    cmoi_update_cfassum_pip(qelmp, pip, a, CMO_PIP_SAVE, 0, 0);
    return static_cast<const CFASSUM *>(pip->pi_mb_workp->w_cfassump);
}

} // namespace

double cm_pmt2pmt_period_speed(const double *vspeeds, int n, int per, int offset)
{
    /* Without speeds there is no entry to read: no prepayment. */
    if (n <= 0 || !vspeeds) return 0.0;
    if (n - offset < per) return vspeeds[n];
    const int k = per + offset;
    return vspeeds[k < 1 ? 1 : k];
}

double qelm_cf_conv2pmt_prepay_fcn(QELM *qelmp, void *pool, int n, int per, int)
{
    return cm_conv2pmt_speed_for_deal(qelmp, pool_deal(qelmp, (POOL_INFO *)pool), pool, n, per);
}

double cm_conv2pmt_speed_for_deal(QELM *qelmp, CMO *dealp, void *pool, int n, int per)
{
    auto *pip = (POOL_INFO *)pool;
    /* 1: the assumptions in force: a worker thread's own copy, else the
    ** deal's (its per-deal copy, or the handle's). */
    const CFASSUM *a = cm_thread_on(dealp) ? cm_thread_get_cfassump(dealp) : cmo_cfassum_in_force(dealp);
    if (!a) a = &qelmp->qelm_cfassum;
    /* 2: a host speed function shapes the pool's own assumptions. */
    if (qelmp->qelm_cfassum.cfa_prepay_fcn) a = pool_assumptions(qelmp, dealp, pip, n, per);
    /* 3: the period's speed. */
    double speed = cm_pmt2pmt_period_speed(a->cfa_vspeeds, a->cfa_n_speeds, per, dealp->cmo_speed_offset);
    /* 4, 5: the speed type and its curve: the group's curve of a curve
    ** type, the whole speed vector of an FNMPS ramp (start, end, length,
    ** speed). */
    const int c = a->cfa_speed_type;
    const int t = c & 0xff;
    unsigned char code = (unsigned char)period_speed_code(t);
    CurveGuard curve{dealp};
    curve.ppc = cmo_ppc_to_mbppc(dealp, pip, nullptr, &code, &speed, a->cfa_vspeeds);
    /* 6, 7: the rate of the pool's calculator; a curve an earlier period
    ** installed goes first. */
    MB_WORK *wp = nullptr;
    MB *mbp = conversion_block(dealp, pip, a, &wp);
    drop_curve_override(dealp, wp);
    const bool aggregate_curve =
        (c == 7 || c == 17) && curve.ppc && is_aggregate_code(curve.ppc->mbppc_unit);
    double r = 0.0;
    if (c != 80 && !is_aggregate_code(c) && !aggregate_curve) {
        Lend lend(mbp, wp);
        r = cm_convert_prep_rate(dealp, pip, curve.ppc, mbp, code, per, speed);
    }
    /* 8: what the calculator runs. */
    if (c == 80) {
        wp->w_prep_type = 80;
        dealp->cmo_speed_type = 80;
        return speed;
    }
    if (is_aggregate_code(c) || aggregate_curve) {
        wp->w_prep_type = (unsigned char)c;
        dealp->cmo_speed_type = c;
        if (curve.ppc) install_curve(dealp, wp, curve.ppc, c);
        return speed / 100.0;
    }
    wp->w_prep_type = 1;
    dealp->cmo_speed_type = 1;
    return r;
}

double qelm_wrap_pmt2pmt_prepay_fcn(QELM *qelmp, void *pool, int n, int per, int month)
{
    CMO *topp = qelmp->qelm_cmop;
    auto fcn = (PMT_TO_PMT_PREPAY_FCN)topp->cmo_pmt2pmt_host_prepay_fcn;
    const double r = fcn ? fcn(qelmp, pool, n, per, month) : 0.0;
    /* What the host changed in the handle's assumptions reaches the copy
    ** of the pool's deal. */
    if (topp->cmo_has_deal_assumptions) cm_update_cmo_qelm_cfassump(pool_deal(qelmp, (POOL_INFO *)pool));
    return r;
}

double fake_pmt_to_pmt_prepay_fcn(QELM *qelmp, void *, int, int, int)
{
    qelmp->qelm_cfassum.cfa_loss_type = 0;
    return 0.0;
}

double fake_pmt_to_pmt_index_fcn(QELM *qelmp, int indexno, int)
{
    CMO *cmop = qelmp->qelm_cmop;
    /* The record of the index (grown to the environment's indices, or the
    ** deal's bad-index error). */
    const INDEX_INFO *infop = cm_deal_index_info(cmop, indexno);
    double v = infop->cmi_fixed_val > 0.0 ? infop->cmi_fixed_val : infop->cmi_settle_val;
    if (v == 0.0 || v < -1000.0) v = cm_get_default_index_val(cmop, infop, indexno, nullptr);
    if (qelmp->qelm_index_fcastp) qelmp->qelm_index_fcastp->inf_deal_value_flag = 1;
    return v;
}

double qelm_convert_prep_rate(QELM *qelmp, void *pool, int speed_type, int, int period, double speed)
{
    if (!qelmp || !pool || speed_type == 90) return 9999999.0;
    auto *pip = (POOL_INFO *)pool;
    CMO *dealp = pool_deal(qelmp, pip);
    /* On a pool worker the thread's top deal is the worker's own copy of the
    ** deal: the conversion runs on its blocks, never on the main deal's,
    ** which other workers convert on at the same time. */
    if (CMO *topp = cm_thread_get_thread_top_cmop(dealp); topp && topp->cmo_poolworker_origp) dealp = topp;
    const CFASSUM *a = &qelmp->qelm_cfassum;
    MB_WORK *wp = nullptr;
    MB *mbp = conversion_block(dealp, pip, a, &wp);
    unsigned char code = (unsigned char)period_speed_code(speed_type);
    CurveGuard curve{dealp};
    curve.ppc = cmo_ppc_to_mbppc(dealp, pip, nullptr, &code, &speed, a->cfa_vspeeds);
    Lend lend(mbp, wp);
    return cm_convert_prep_rate(dealp, pip, curve.ppc, mbp, code, period, speed);
}
