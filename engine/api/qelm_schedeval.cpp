/*
** A pool's scheduled cash flows for the host's prepayment callback: the
** flows with no prepayments, defaults or other activity, left in the
** pool calculator block the handle's collateral vectors point at, and the
** pool's scheduled weighted-average life in qelmt_wal_princ.
**
** The evaluation runs under the handle's balloon extensions with the
** environment's quiet flag set; both are put back however it ends, so a
** failed evaluation never leaves the deal holding the handle's extension
** list.
*/
#include <cstdio>

#include "engine/api/cmoi_colledit.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/calc/cmbs.h"
#include "engine/cfrun/cmoi_loancf.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmobondval.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"

namespace {

constexpr int kRevenueCategory = 14;
constexpr int kYmFormulaCode = 128;

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

CMO *top_deal(CMO *cmop)
{
    while (cmop->cmo_parent_cmop) cmop = cmop->cmo_parent_cmop;
    return cmop;
}

/* The deal the pool's flows are evaluated in: the pool's own handle's
** deal, or the top deal while its collateral run is under way. */
CMO *working_deal(QELM *qelmp, POOL_INFO *pip)
{
    CMO *d = pip->pi_qelmp ? ((QELM *)pip->pi_qelmp)->qelm_cmop : qelmp->qelm_cmop;
    if (!d) d = qelmp->qelm_cmop;
    CMO *top = top_deal(d);
    if (cm_thread_on(top)) {
        CMO *t = cm_thread_get_thread_top_cmop(top);
        if (t) top = t;
    }
    return top->cmo_collat_ctxp ? top : d;
}

/* The yield-maintenance record to evaluate, or nullptr; false when the
** request has nothing to evaluate. */
bool ym_record(const POOL_INFO *pip, int request, YM **ympp)
{
    *ympp = nullptr;
    if (!(request & QELM_EVAL_SCHED_YM_FORMULA)) return true;
    YM *ym = static_cast<YM *>(pip->pi_ymp);
    if (!ym) return (request & QELM_EVAL_SCHED_CASHFLOWS) != 0;
    bool go = ym->ym_expr_formula || (request & QELM_EVAL_SCHED_CASHFLOWS);
    for (int k = 1; !go && ym->ym_vflags && k <= ym->ym_nflags; k++) go = ym->ym_vflags[k] == kYmFormulaCode;
    if (go) *ympp = ym;
    return go;
}

/* Bit 8: the pool's scheduled weighted-average life at the deal's
** current period, 9999999.0 when the pool has none. */
void start_sched_wal(QELM *qelmp, CMO *d, POOL_INFO *pip)
{
    qelmp->qelmt_wal_princ = 9999999.0;
    if (pip->pi_curbal == 0.0) {
        if (pip->pi_origbal != 0.0) pip->pi_curbal = pip->pi_origbal * pip->pi_factors[0];
        else if (pip->pi_category != PI_CATEGORY_CASH) pip->pi_curbal = pip->pi_factors[0];
    }
    if (!pip->pi_bondp && pip->pi_category != kRevenueCategory && pip->pi_category != PI_CATEGORY_CASH) {
        cmo_calc_start_sched_cf_wals_vect(d, pip);
    }
    /* The vector's element for the deal's current period: the average life
    ** of the schedule left at the start of that period (element 0 at the
    ** run's first period). */
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (sp && sp->cmpiserv_sched_wal) {
        const int t = d->cmo_curper - d->cmo_first_curper;
        if (t >= 0 && t < CMO_BV_NPER) qelmp->qelmt_wal_princ = sp->cmpiserv_sched_wal[t];
    }
}

} // namespace

int qelm_eval_sched_cashflows(QELM *qelmp, void *pool, int nper, int request)
{
    return qelm_blind_call(qelmp, "QELM_EVAL_SCHED_CASHFLOWS", "qelm_eval_sched_cashflows", 1, [&](CMO *cmop) -> int {
            auto *pip = static_cast<POOL_INFO *>(pool);
            if (!pip) fatal(cmop, " qelm_eval_sched_cashflows(): incorrect POOL_INFO parameter = NULL");
            CMO *d = working_deal(qelmp, pip);
            const bool class_pv = d->cmo_class_pv_mode == 2;
            if (qelmp->qelm_run_state != 3 && !class_pv)
                fatal(cmop, " qelm_eval_sched_cashflows() could be called only within timeseries user's prepayment fcn ");
            if (request == 0) fatal(cmop, " qelm_eval_sched_cashflows() called with bad fourth argument ");
            const int r = [&]() -> int {
                if (request & QELM_EVAL_SCHED_START_WAL) {
                    start_sched_wal(qelmp, d, pip);
                    if (request == QELM_EVAL_SCHED_START_WAL) return 0;
                }
                YM *ym = nullptr;
                if (!ym_record(pip, request, &ym)) return 1;
                if (class_pv) return 0;
                if (ym && !(d->cmo_include_prepaypenalty & CMO_YIELD_MAINT_BITS)) {
                    char msg[512];
                    snprintf(msg, sizeof msg,
                             "Deal %.200s parsed with qelmmisc_altercollat.altc_include_prepaypenalty=%d (YMP=NO). "
                             "Not allowed to use qelm_eval_sched_cashflows() with QELM_EVAL_SCHED_YM_FORMULA within "
                             "prepayment function.",
                             d->cmo_dealname ? d->cmo_dealname : "", d->cmo_include_prepaypenalty);
                    fatal(d, msg);
                }
                MB *mbp = cm_thread_on(d) ? cm_thread_get_pool_mbp(d) : d->cmo_pool_mbp;
                if (!mbp) fatal(d, "QELM_EVAL_SCHED_CASHFLOWS: the deal has no pool calculator block");
                if (request & QELM_EVAL_SCHED_CASHFLOWS) {
                    CMOENV *envp = cm_cmoenvp(d);
                    cm_alloc_loancf_vects_mbp(d, mbp, envp, 0, 1);
                    cm_set_loancf_vects_mbp(qelmp, d, mbp, envp);
                }
                if (cm_thread_on(d) && cm_thread_get_cmoth_envp(d)) cm_threads_update_cmoth_cfassum_activep(d);
                {
                    /* The handle's balloon extensions and the quiet flag for
                    ** the evaluation only, put back also when it fails. */
                    CmoKeep<int32_t> keep_n(d->cmo_n_balloon_extensions);
                    CmoKeep<void *> keep_ext(d->cmo_default_balloonextp);
                    CmoKeep<void *> keep_ext2(d->cmo_default_balloonext2p);
                    CmoQuiet quiet(d);
                    CFASSUM *a = &qelmp->qelm_cfassum;
                    d->cmo_n_balloon_extensions = a->cfa_n_balloon_extensions;
                    d->cmo_default_balloonextp = a->cfa_vballoon_extensions;
                    d->cmo_default_balloonext2p = a->cfa_vballoon_extensions;
                    cmoi_eval_sched_cashflows(d, pip, nper, ym, request & QELM_EVAL_SCHED_OWN_BUFFER);
                }
                cmo_prepare_pool_cf(qelmp, mbp, pip, 0);
                return 0;
            }();
            return r;
    });
}

int qelm_eval_ym_formula(QELM *qelmp, void *pool, int mode)
{
    return qelm_eval_sched_cashflows(qelmp, pool, 0,
                                     mode == 1 ? QELM_EVAL_SCHED_YM_FORMULA | QELM_EVAL_SCHED_OWN_BUFFER
                                               : QELM_EVAL_SCHED_YM_FORMULA);
}
