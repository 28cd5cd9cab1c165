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
#include "engine/cfrun/cmoi_loancf.h"
#include "engine/load/cmodealref.h"
#include "engine/runtime/cmoerr.h"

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

} // namespace

void cmoi_use_bv_coll(CMO *cmop, int mode)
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
        if (r->dr_child && !r->dr_dropped) cmoi_use_bv_coll(r->dr_child, pass);
}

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
    (void)pip;
    (void)per;
    CMO *cmop = qelmp->qelm_cmop;
    if (cmop->cmo_loancf_mbp != mbp && cm_cmoenvp(cmop)) cm_set_loancf_vects_mbp(qelmp, cmop, mbp, cm_cmoenvp(cmop));
    qelmp->qelm_collat_nper = mbp->mb_nper;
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

int qelm_pool_cf_driver(QELM *qelmp, void *pool, int n, double *vprinc, double *vint, double *vcf, double *vbalance,
                        int per)
{
    CMO *cmop = driver_deal(qelmp, "QELM_POOL_CF_DRIVER");
    if (in_class_pv_run(qelmp, cmop)) return 0;
    if (outside_run(qelmp)) fatal(cmop, "QELM_POOL_CF_DRIVER: call must be within QELM_CASHFLOWS");
    if (!qelmp->qelm_pool_cf_fcn) return 0;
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
