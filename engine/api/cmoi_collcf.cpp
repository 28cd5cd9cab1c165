/*
** The collateral a run uses and hands out: the switch between a deal's
** regular and bond-value collateral sets, and the host's pool and
** collateral cash-flow callbacks.
**
** The run holds the engine's own forwarders (cmo_ipool_cf_fcn,
** cmo_icoll_cf_fcn) in the deal; they pass the calculator block's
** principal, interest, cash-flow and balance vectors to the handle's
** drivers, which call the host's callbacks kept in the handle.
*/
#include <cstdio>

#include "engine/api/cmoi_colledit.h"
#include "engine/api/qelm_entry.h"
#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/cfrun/cmoi_loancf.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/runtime/cmothread.h"
#include "engine/load/cmodealref.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmotraverse.h"
#include "sys/commutil_mem.h"

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

CMO *top_deal(CMO *cmop)
{
    while (cmop->cmo_parent_cmop) cmop = cmop->cmo_parent_cmop;
    return cmop;
}

/* The deal a driver's handle names; a bad handle ends on the fatal path. */
CMO *driver_deal(QELM *qelmp, const char *entry)
{
    if (!qelmp || qelmp->qelm_magic != QELM_MAGIC || !qelmp->qelm_cmop) {
        char msg[96];
        snprintf(msg, sizeof msg, "%s: bad qelmp", entry);
        qelm_entry_fatal(msg);
    }
    return qelmp->qelm_cmop;
}

/* A present-value sub-run of the classes hands nothing to the host. */
bool in_class_pv_run(const QELM *qelmp, const CMO *cmop)
{
    return qelmp->qelm_run_state == 3 && cmop->cmo_class_pv_mode == 2;
}

bool outside_run(const QELM *qelmp) { return qelmp->qelm_run_state != 3 && !qelmp->qelm_pmt_to_pmt_mode; }

/* A group's currency for the multiplier vector: its own, else (or when
** the deal takes currencies from its subset-group information only) the
** deal's, which must then exist. */
CURRENCY *pool_group_currency(CMO *cmop, const GROUP *gp)
{
    CURRENCY *cp = gp ? gp->group_currency : nullptr;
    if (!cp || (cmop->cmo_currency_on_subset_group_info_only && gp->group_subset_exprp)) {
        cp = cmop->cmo_deal_currencyp;
        if (!cp) cm_deal_currency_errdie(cmop);
    }
    return cp;
}

const char kBvCollWalk = 0; /* the walk of cmoi_use_bv_coll */

void use_bv_coll_one(CMO *cmop, int mode);

/* The switch over the deal and every deal below it, each deal once: a
** child deal held by two parents takes the mode of the parent through
** which the walk first reaches it, and a ring of deals ends. */
void use_bv_coll_walk(CMO *cmop, int mode)
{
    int k = 0, g = 0;
    if (!cm_traverse_in_walk(cmop, &kBvCollWalk, &k, &g)) {
        cm_traverse_open(cmop, &kBvCollWalk, [&] { use_bv_coll_walk(cmop, mode); });
        return;
    }
    if (cmop->cmo_traverse_entered[k] >= g || cmop->cmo_traverse_finished[k] >= g) return;
    cmop->cmo_traverse_entered[k] = g;
    use_bv_coll_one(cmop, mode);
    cmop->cmo_traverse_finished[k] = g;
    cmop->cmo_traverse_entered[k] = 0;
}

/* The switch on one deal, then on its child deals with the mode it
** passes on. */
void use_bv_coll_one(CMO *cmop, int mode)
{
    const CMO *topp = top_deal(cmop);
    const QELM *tq = topp->cmo_assoc_qelmp;
    if (tq && tq->qelm_run_state == 3) {
        if (!cmop->cmo_bv_coll_switchable)
            fatal(cmop, "if qelm_use_bv_coll() is called within user's prepay fcn,  user must call "
                        "qelm_use_bv_coll(qelmp,QELM_USE_BV_SWITCHABLE_ON) before calling qelm_cashflows() ");
        if (mode == QELM_USE_BV_SWITCHABLE_ON || mode == QELM_USE_BV_SWITCHABLE_OFF)
            fatal(cmop, " qelm_use_bv_coll() called within user's prepay fcn  could not use "
                        "QELM_USE_BV_SWITCHABLE_ON/OFF parameter ");
    }
    int pass = mode;
    if (mode == QELM_USE_BV_SWITCHABLE_ON) {
        cmop->cmo_bv_coll_switchable = 1;
    } else if (mode == QELM_USE_BV_SWITCHABLE_OFF) {
        cmop->cmo_bv_coll_switchable = 0;
    } else if (mode == 0 || mode < 0) {
        cmop->cmo_use_bv_coll = 0;
    } else if (mode == QELM_USE_BV_ON) {
        cmop->cmo_use_bv_coll = 1;
    } else {
        /* Bond-value collateral where the deal's collateral record marks it;
        ** the child deals then follow only the first form of the mark. */
        cmop->cmo_use_bv_coll = cmop->cmo_bv_collat ? 1 : 0;
        if (!cmop->cmo_use_bv_coll || cmop->cmo_bv_collat == 2) pass = 0;
    }
    if (cmop->cmo_cluster_toplevel_only) return;
    for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next)
        if (r->dr_child && !r->dr_dropped) use_bv_coll_walk(r->dr_child, pass);
}

/* The option an evaluation with yield maintenance runs under when the
** deal was read without its yield-maintenance bits. */
constexpr int kYmEvalOption = 264;

double *new_loancf_vect(CMO *cmop)
{
    return (double *)norvasys_sizemalloc_exact((int64_t)CM_LOANCF_NPER * (int64_t)sizeof(double), &cmop->cmo_sys,
                                               nullptr);
}

/* The vector a yield-maintenance evaluation fills, zeroed: the deal's own
** buffer when asked for (the record's own vector then goes), else the
** record's own one. A pool worker's copy of the deal shares its model's
** fields, so there the record always takes a vector of its own. */
double *ym_result_vect(CMO *cmop, YM *ym, bool own_buffer)
{
    if (own_buffer && !cmop->cmo_poolworker_origp) {
        if (!cmop->cmo_sched_cf_buf) cmop->cmo_sched_cf_buf = new_loancf_vect(cmop);
        if (ym->ym_vsched_penalty && ym->ym_sched_penalty_owned && ym->ym_vsched_penalty != cmop->cmo_sched_cf_buf)
            norvasys_free(ym->ym_vsched_penalty, 0, &cmop->cmo_sys, nullptr);
        ym->ym_vsched_penalty = cmop->cmo_sched_cf_buf;
        ym->ym_sched_penalty_owned = 0;
    } else if (!ym->ym_vsched_penalty || !ym->ym_sched_penalty_owned) {
        ym->ym_vsched_penalty = new_loancf_vect(cmop);
        ym->ym_sched_penalty_owned = 1;
    }
    for (int p = 0; p < CM_LOANCF_NPER; p++) ym->ym_vsched_penalty[p] = 0.0;
    return ym->ym_vsched_penalty;
}

} // namespace

void cmoi_use_bv_coll(CMO *cmop, int mode) { use_bv_coll_walk(cmop, mode); }

void cmo_set_pool_coll_cf_fcn(QELM *qelmp, CMO *cmop, void *pool_fcn, void *coll_fcn)
{
    (void)qelmp;
    cmop->cmo_pool_cf_fcn = pool_fcn;
    cmop->cmo_coll_cf_fcn = coll_fcn;
    /* Pool flows handed out carry the assets' accrued days, in every deal
    ** of the tree. */
    if (pool_fcn)
        for (CMO *d = top_deal(cmop); d; d = d->cmo_next_tree_cmop) d->cmo_roll_from_assets = 1;
}

void cmo_prepare_pool_cf(QELM *qelmp, MB *mbp, POOL_INFO *pip, int per)
{
    CMO *cmop = qelmp->qelm_cmop;
    if (cmop->cmo_loancf_mbp != mbp && cm_cmoenvp(cmop)) cm_set_loancf_vects_mbp(qelmp, cmop, mbp, cm_cmoenvp(cmop));
    qelmp->qelm_collat_nper = mbp->mb_nper;
    qelmp->qelm_collat_mult = cmop->cmo_collat_mult_vect;
    double *multp = cmop->cmo_collat_mult_vect;
    if (!multp) return;
    /* The host sees the pool's flows in the deal's currency: each period's
    ** multiplier is the pool's rate into the currency of group 0. No deal
    ** carries a position scale, so the scale is 1. */
    GROUP *poolgp = cm_groupp(cmop, pip->pi_groupno);
    if (!poolgp) cm_group_errdieno(cmop, pip->pi_groupno);
    CURRENCY *fromp = pool_group_currency(cmop, poolgp);
    CURRENCY *top = pool_group_currency(cmop, cm_groupp(cmop, 0));
    FOREX_DATA *forexp = fromp != top ? cmo_forex_get_data(cmop, nullptr, fromp, top, 0) : nullptr;
    int first = per, last = per;
    if (per == 0) last = mbp->mb_nper;
    if (last > CM_LOANCF_NPER - 1) last = CM_LOANCF_NPER - 1;
    for (int p = first; p <= last; p++) multp[p] = forexp ? cm_forex_exchange_rate_collatper(cmop, forexp, p) : 1.0;
}

int cmo_ipool_cf_fcn(void *handle, MB *mbp, int n, POOL_INFO *pip, int per)
{
    QELM *qelmp = (QELM *)handle;
    cmo_prepare_pool_cf(qelmp, mbp, pip, 0);
    return qelm_pool_cf_driver(qelmp, pip, n, mbp->mb_vprincipal, mbp->mb_vinterest, mbp->mb_vcashflow,
                               mbp->mb_vbalance, per);
}

int cmo_icoll_cf_fcn(void *handle, MB *mbp, int n, POOL_INFO *pip, int per)
{
    QELM *qelmp = (QELM *)handle;
    if (!mbp) return 0;
    return qelm_coll_cf_driver(qelmp, pip, n, mbp->mb_vprincipal, mbp->mb_vinterest, mbp->mb_vcashflow,
                               mbp->mb_vbalance, per);
}

void cmoi_eval_sched_cashflows(CMO *cmop, POOL_INFO *pip, int nper, void *ymp, int own_buffer)
{
    if (cmop->cmo_bv_coll_switchable)
        fatal(cmop, " qelm_eval_sched_cashflows() is incompatible with qelm_use_bv_coll  in "
                    "QELM_USE_BV_SWITCHABLE_ON mode ");
    MB *mbp = cm_thread_on(cmop) ? cm_thread_get_pool_mbp(cmop) : cmop->cmo_pool_mbp;
    if (!mbp) fatal(cmop, "CMOI_EVAL_SCHED_CASHFLOWS: the deal has no pool calculator block");
    YM *ym = static_cast<YM *>(ymp);

    /* What the evaluation changes goes back however it ends: the deal's
    ** penalty option, the block's speed, loss and restart settings, its
    ** penalty probe and target, the deal's marks and the activity
    ** assumptions. */
    const unsigned char in_calc = cmop->cmo_in_pool_calc, in_eval = cmop->cmo_in_sched_cf_eval;
    const int penalty = cmop->cmo_include_prepaypenalty;
    const unsigned char speed = mbp->mb_speed_type, loss = mbp->mb_loss_type, restart = mbp->mb_restart;
    const unsigned char probe = mbp->mb_penalty_probe;
    double *const rate_target = mbp->mb_vpenalty_rate;
    const int32_t rate_len = mbp->mb_n_penalty_rate;
    cmop->cmo_in_sched_cf_eval = 1;
    mbp->mb_speed_type = 0;
    mbp->mb_loss_type = 0;
    CMO_NOACT_SAVE save{};
    CMO_NOACT_MBSAVE mbsave{};
    cmo_reset_assum_no_activity(cmop, mbp, 1 | 4, &save, &mbsave);
    auto restore = [&] {
        const bool option_changed = cmop->cmo_include_prepaypenalty != penalty;
        cmop->cmo_include_prepaypenalty = penalty;
        /* The block's penalty terms go back to what the deal's own option
        ** gives the run in progress. */
        if (option_changed) cm_pi_to_mbs_ym(cmop, pip, mbp);
        mbp->mb_speed_type = speed;
        mbp->mb_loss_type = loss;
        mbp->mb_restart = restart;
        mbp->mb_penalty_probe = probe;
        mbp->mb_vpenalty_rate = rate_target;
        mbp->mb_n_penalty_rate = rate_len;
        cmop->cmo_in_pool_calc = in_calc;
        cmop->cmo_in_sched_cf_eval = in_eval;
        cmo_reset_assum_no_activity(cmop, mbp, 2, &save, &mbsave);
    };
    cm_run_trapped(
        cmop,
        [&] {
            /* With a yield-maintenance record nothing prepays and each
            ** period measures what a full prepayment would be charged, per
            ** unit prepaid, into the record's result vector at the loan
            ** month of the period (the month its penalty kinds are given
            ** by). */
            if (ym) {
                mbp->mb_penalty_probe = 1;
                mbp->mb_vpenalty_rate = ym_result_vect(cmop, ym, own_buffer != 0);
                mbp->mb_n_penalty_rate = CM_LOANCF_NPER;
                if (!(cmop->cmo_include_prepaypenalty & CMO_YIELD_MAINT_BITS)) {
                    cmop->cmo_include_prepaypenalty = kYmEvalOption;
                    cm_pi_to_mbs_ym(cmop, pip, mbp);
                }
            }
            int n = nper > 0 ? nper : cmop->cmo_max_cf_vectsize + 1;
            /* The block's vectors end at mb_nper + 20. */
            if (n > mbp->mb_nper + 20) n = mbp->mb_nper + 20;
            mbp->mb_restart = 1;
            cmop->cmo_in_pool_calc = 1;
            const int r = cmbs__calcflows_limited(mbp, mbp->mb_nper + 20, n);
            cmop->cmo_in_pool_calc = in_calc;
            if (r == -3) {
                char msg[200];
                snprintf(msg, sizeof msg, "CMOI_EVAL_SCHED_CASHFLOWS: the calculator refused pool %.100s (%d)",
                         cm_pip_name(pip), r);
                fatal(cmop, msg);
            }
            if (pip->pi_armp) cmo_pi_to_mbs_arm(cmop, pip, mbp, 1, 0);
        },
        [&] { restore(); });
    restore();
}

int qelm_pool_cf_driver(QELM *qelmp, void *pool, int n, double *vprinc, double *vint, double *vcf, double *vbalance,
                        int per)
{
    CMO *cmop = driver_deal(qelmp, "QELM_POOL_CF_DRIVER");
    if (in_class_pv_run(qelmp, cmop)) return 0;
    if (outside_run(qelmp)) fatal(cmop, "QELM_POOL_CF_DRIVER: call must be within QELM_CASHFLOWS");
    if (!qelmp->qelm_pool_cf_fcn) return 0;
    /* The deal's mark lets the host ask for the pool's accrued interest
    ** while its callback runs; it goes back however the call ends. */
    struct Mark {
        CMO *c;
        unsigned char was;
        ~Mark() { c->cmo_in_pool_cf_callback = was; }
    } mark{cmop, cmop->cmo_in_pool_cf_callback};
    cmop->cmo_in_pool_cf_callback = 1;
    return qelmp->qelm_pool_cf_fcn(qelmp, pool, n, vprinc, vint, vcf, vbalance, per);
}

int qelm_coll_cf_driver(QELM *qelmp, void *pool, int n, double *vprinc, double *vint, double *vcf, double *vbalance,
                        int per)
{
    CMO *cmop = driver_deal(qelmp, "QELM_COLL_CF_DRIVER");
    if (in_class_pv_run(qelmp, cmop)) return 0;
    if (outside_run(qelmp)) {
        CmoCheck check(cmop, 0);
        if (check.active()) fatal(cmop, "QELM_COLL_CF_DRIVER: call must be within QELM_CASHFLOWS");
    }
    if (!qelmp->qelm_coll_cf_fcn) return 0;
    return qelmp->qelm_coll_cf_fcn(qelmp, pool, n, vprinc, vint, vcf, vbalance, per);
}
