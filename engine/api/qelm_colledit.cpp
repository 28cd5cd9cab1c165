/*
** The handle entries of the host's collateral edits. Each checks the
** handle (child "rump" handles are refused where a call must act on the
** whole tree), records the call where the recording names it, starts from
** the collateral as parsed when a run was made since opening, calls its
** worker (engine/api/cmoi_colledit.h) and sets up the collateral again
** for the next run.
*/
#include <cstdio>

#include "engine/recording/qelmisr.h"
#include "engine/api/cmoi_colledit.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/cfrun/cmoi_loancf.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collatrun/cmocdu_collat_reset.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmowavg.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmodealref.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"

/* The collateral of plain pools only (engine/clustering/cmoclust.cpp). */
int cm_plain_collat_deal(CMO *cmop);

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

// A handle with a parent belongs to a child deal and ends here in a fatal error. A topmost handle
// passes through untouched. Callers run this before they change anything on the handle or the
// deal.
void refuse_rump(QELM *qelmp, CMO *cmop, const char *entry)
{
    if (!qelmp->qelm_parent_qelmp) return;
    char msg[200];
    snprintf(msg, sizeof msg, "%s: attempt to use \"rump\" qelm;  may only use topmost deal qelm.", entry);
    fatal(cmop, msg);
}

/* Edits after a run start from the collateral as its files gave it. */
void reset_after_run(QELM *qelmp, CMO *cmop)
{
    // State 1 or lower leaves the present collateral alone, so an edit made after another edit,
    // with no run between, builds on it. replace_for_handle sets the state to 1 for this reason.
    if (qelmp->qelm_run_state > 1) cm_reset_collat_to_step_parse(cmop);
}

bool is_clustered(const CMO *cmop) { return cmop->cmo_collat_cluster_state == 2 || cmop->cmo_collat_cluster_state == 3; }

/* The handle's clustering parameters: its own block when it has one, else
** the deal's copy of the options block's. */
CLUSTER *handle_clusterp(QELM *qelmp, CMO *cmop) { return qelmp->qelm_clusterp ? qelmp->qelm_clusterp : cmop->cmo_clusterp; }

/* The handle's tranche and deal fields after the deal's collateral changed. */
void refresh_handle(QELM *qelmp, CMO *cmop)
{
    // The tranche fields are taken again before the collateral is set up, and the set-up's result
    // becomes the handle's month count. Both pool entries call this after their worker, since
    // clustering changes the pools the old count came from.
    qelmp->qelm_ntranches = cmo_intranches(qelmp);
    cmo_intranches2(qelmp);
    qelmp->qelm_run_nmonths = cmo_setup_collat_cf(cmop, 0);
}

// Level 0 and above makes a failed check fatal. A negative level lets the call go on with the mode
// or parameters as given.
bool graded_checks(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_errchk_level >= 0; }

/* The list replacement of the handle, from step 2 on; reset: start from
** the parsed collateral after a run. */
void replace_for_handle(QELM *qelmp, CMO *cmop, POOL_INFO *newlist, int free_old, int options, bool reset)
{
    // Both options switch work off, so options of 0 means post-processing and reclustering are
    // both done.
    const bool post = !(options & QELM_REPLACE_COLLAT_NO_POSTPROC);
    const bool recluster = !(options & QELM_REPLACE_COLLAT_KEEP_WAVG);
    cmop->cmo_cluster_toplevel_only = qelmp->qelm_cluster_toplevel_only ? 1 : 0;
    cm_thread_get_matriarch_cmop(cmop)->cmo_collat_list_modified = 0;
    if (!newlist && !(qelmp->qelm_qelmmiscp && cmop->cmo_closing_sched_case))
        fatal(cmop, "QELM_REPLACE_COLLAT_LIST:  new list is empty");
    /* The list the deal holds already is not freed under itself. */
    const bool same = newlist == cmop->cmo_mpip;
    // The comparison is by list head: passing the deal's own cmo_mpip back with free_old 1 turns
    // the freeing off, and further down it also leaves the run state as it was.
    if (same) free_old = 0;
    // The reset has to come before the new list goes in, because it brings back the parsed
    // collateral and would otherwise undo the replacement.
    if (reset) reset_after_run(qelmp, cmop);
    cmoi_replace_coll_list(cmop, newlist, free_old, recluster ? 1 : 0);
    if (post) {
        // With the state at 1, a later edit does not take the collateral back to its parsed form
        // and lose this list.
        if (!same) qelmp->qelm_run_state = 1;
        cm_process_loan_data(cmop);
        if (cmop->cmo_xrs_flags & 0x1) cm_calc_all_xrs_fracs(cmop);
        cm_payinit(cmop, 0);
        // The variables are started once for the deal and then each pool of the new list is added
        // in. Starting them inside the loop would keep the last pool's share only.
        if (cmop->cmo_has_collat_definevars) {
            cm_init_collat_definevars_1per(cmop, 0);
            for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) cm_accum_collat_definevars_1per(cmop, pip);
        }
        // Tests are computed after the collateral variables have been gathered, over name indexes
        // 0 to cmo_ncdotest_names - 1.
        if (cmop->cmo_uses_cdotests)
            for (int k = 0; k < cmop->cmo_ncdotest_names; k++) cm_calc_cdotest(cmop, k);
        // Only a deal without a parent does this step; a child deal leaves it out.
        if (!cmop->cmo_parent_cmop) cm_handle_pass_thru_reremic_etc(cmop);
    }
    // An empty list gets this far only in the closing schedule case let through above. There is
    // nothing to cluster, so neither this deal nor its parents are set up again.
    if (!newlist) return;
    /* The deal and every deal above it cluster again and set up their
    ** collateral; a parent's pool that stands for a child deal is filled
    ** again from it. */
    for (QELM *q = qelmp; q; q = q->qelm_parent_qelmp) {
        CMO *d = q->qelm_cmop;
        PARS_STATUS *ps = cmopars_ps(d);
        // The parser state is borrowed for the clustering and must be put back on both ways out:
        // the second function below does it when the trapped work fails, the assignment after the
        // call when it succeeds.
        const int saved = ps->cmo_pars_state;
        cm_run_trapped(
            d,
            [&] {
                ps->cmo_pars_state = CMO_PARS_EXPR;
                // Old group averages go before clustering, for groups 0 through cmo_max_groupno
                // inclusive, skipping empty slots. With the KEEP_WAVG option they stay, but the
                // clustering below still runs.
                if (recluster)
                    for (int g = 0; d->cmo_vgroupp && g <= d->cmo_max_groupno; g++)
                        if (GROUP *gp = d->cmo_vgroupp[g]) cm_free_group_wavg_pip(d, gp);
                cm_cluster_collat(d, -1, 1);
            },
            [&] { ps->cmo_pars_state = saved; });
        ps->cmo_pars_state = saved;
        q->qelm_run_nmonths = cmo_setup_collat_cf(d, 0);
        // The climb goes from child to parent, so the parent's pool is refilled from a finished
        // child before the next turn clusters the parent. Going from the top down would cluster
        // parents on stale pools.
        if (q->qelm_parent_qelmp && q->qelm_parent_pip) pi_from_underlying_cmo(q->qelm_parent_qelmp->qelm_cmop, q->qelm_parent_pip);
    }
}

} // namespace

void cm_replace_collat_list_of_deal(CMO *cmop, POOL_INFO *newlist, int free_old, int options)
{
    // The handle is used only if it points back at this same deal. Otherwise the list is installed
    // on the deal alone, and of the options only KEEP_WAVG has an effect. The handle path passes
    // reset as false, so a finished run does not bring the parsed collateral back here.
    if (QELM *qelmp = cmop->cmo_assoc_qelmp; qelmp && qelmp->qelm_cmop == cmop)
        replace_for_handle(qelmp, cmop, newlist, free_old, options, false);
    else
        cm_reinstall_collat_list(cmop, newlist, free_old, !(options & QELM_REPLACE_COLLAT_KEEP_WAVG));
}

void qelm_use_bv_coll(QELM *qelmp, int mode)
{
    using Slot = void (*)(QELM *, int);
    // The first function forwards the call to an outsourced implementation of the same signature;
    // the second does the work in this engine.
    qelm_outsourced_call<Slot>(
        qelmp, "QELM_USE_BV_COLL", "qelm_use_bv_coll", 0, OUTSRC_QELM_USE_BV_COLL,
        [&](Slot fn) {
            fn(qelmp, mode);
            return 0;
        },
        [&](CMO *cmop) {
            isr_record_call(qelmp, ISR_KIND_CALL, ISR_STEP_USE_BV_COLL, (void *)qelmp, mode);
            /* The handle's path: the deal's copy of the hook, run in the
            ** host-callback frame (the host's block may be gone by now). */
            qelm_call_start_hook(nullptr, qelmp, 4);
            /* The scenario store of the run the mode is for. */
            const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
            const QELM *tq = topp->cmo_assoc_qelmp;
            // The scenario is other than 0 only for a child deal in a multi-scenario run whose top
            // deal has a handle. With the top handle on scenario 3, such a child selects 3, while
            // the top deal itself selects 0.
            const int scen = cmop->cmo_multi_scenario && cmop->cmo_parent_cmop && tq ? tq->qelm_ith_scenario : 0;
            cmoi_ith_scenario(cmop, scen, nullptr);
            cmoi_use_bv_coll(cmop, mode);
            // In run state 3 the collateral is not set up again and the month count stays.
            // cmo_psa_gencf holds that state while a collateral run calls the speed callback.
            if (qelmp->qelm_run_state != 3) qelmp->qelm_run_nmonths = cmo_setup_collat_cf(cmop, 0);
            isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_USE_BV_COLL);
            return 0;
        });
}

void qelm_override_coll_cf(QELM *qelmp, int rem_term, int groupno, double *vprinc, double *vint, double *vcf,
                           double *vbalance, double *vbalance2, double *vschedp, double *vprepayp, double *vdefaults,
                           double *vrecoveries, QELM_COLL_CF_OVERRIDE *ovrp)
{
    const char *kEntry = "QELM_OVERRIDE_COLL_CF";
    qelm_standard_call(qelmp, kEntry, "qelm_override_coll_cf", 0, [&](CMO *cmop) {
        refuse_rump(qelmp, cmop, kEntry);
        // The remaining term is kept on the handle as well as being passed to the worker with the
        // vectors.
        qelmp->qelm_override_coll_remterm = rem_term;
        cmoi_override_coll_cf(cmop, rem_term, groupno, vprinc, vint, vcf, vbalance, vbalance2, vschedp, vprepayp,
                              vdefaults, vrecoveries, ovrp);
        return 0;
    });
}

void qelm_get_collat_cf(QELM *qelmp, QELM_COLLAT_CF_FCN pool_fcn, QELM_COLLAT_CF_FCN coll_fcn)
{
    using Slot = void (*)(QELM *, QELM_COLLAT_CF_FCN, QELM_COLLAT_CF_FCN);
    qelm_outsourced_call<Slot>(
        qelmp, "QELM_GET_COLLAT_CF", "qelm_get_collat_cf", 0, OUTSRC_QELM_GET_COLLAT_CF,
        [&](Slot fn) {
            fn(qelmp, pool_fcn, coll_fcn);
            return 0;
        },
        [&](CMO *cmop) {
            refuse_rump(qelmp, cmop, "QELM_GET_COLLAT_CF");
            // The deal is given the engine's own adapter functions, while the host's pointers are
            // kept on the handle. Each callback is separate: a pool function with a null
            // collateral function sets the first adapter and clears the second.
            cmo_set_pool_coll_cf_fcn(qelmp, cmop, pool_fcn ? (void *)&cmo_ipool_cf_fcn : nullptr,
                                     coll_fcn ? (void *)&cmo_icoll_cf_fcn : nullptr);
            qelmp->qelm_pool_cf_fcn = pool_fcn;
            qelmp->qelm_coll_cf_fcn = coll_fcn;
            /* The pool block's loan cash-flow vectors exist only while a pool
            ** callback may read them. */
            if (cmop->cmo_pool_mbp && cm_cmoenvp(cmop)) {
                cm_alloc_loancf_vects_mbp(cmop, cmop->cmo_pool_mbp, cm_cmoenvp(cmop), pool_fcn ? 0 : 1, 1);
                cm_set_loancf_vects_mbp(qelmp, cmop, cmop->cmo_pool_mbp, cm_cmoenvp(cmop));
            }
            return 0;
        });
}

int qelm_apply_collat_transact_set(QELM *qelmp, const char *fname, const char *text, int type, int setno)
{
    const char *kEntry = "QELM_APPLY_COLLAT_TRANSACT_SET";
    return qelm_standard_call(qelmp, kEntry, "qelm_apply_collat_transact_set", 2, [&](CMO *cmop) {
        refuse_rump(qelmp, cmop, kEntry);
        // A null file name is recorded as the text NULL, but the worker below still receives the
        // null pointer itself.
        isr_record_call(qelmp, ISR_KIND_CALL, ISR_STEP_APPLY_COLLAT_TRANSACT_SET, (void *)qelmp,
                        fname ? fname : "NULL", (const void *)text, type, setno, (void *)nullptr);
        reset_after_run(qelmp, cmop);
        const int r = cmoi_apply_collat_transact_set(cmop, fname, text, type, setno);
        // The deal's last set number is copied after the worker has run, so the handle shows the
        // outcome of this call.
        qelmp->qelm_last_transact_set = cmop->cmo_last_transact_set;
        isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_APPLY_COLLAT_TRANSACT_SET);
        return r;
    });
}

int qelm_replace_collat_list(QELM *qelmp, POOL_INFO *newlist, int free_old, int options)
{
    // Child handles are accepted here, because replace_for_handle carries the change up through
    // every parent. Passing true makes an edit after a run start from the parsed collateral.
    return qelm_standard_call(qelmp, "QELM_REPLACE_COLLAT_LIST", "qelm_replace_collat_list", 1, [&](CMO *cmop) {
        replace_for_handle(qelmp, cmop, newlist, free_old, options, true);
        return 0;
    });
}

POOL_INFO **qelm_cluster_pools(QELM *qelmp, int cluster_mode)
{
    const char *kEntry = "QELM_CLUSTER_POOLS";
    return qelm_blind_call(qelmp, kEntry, "qelm_cluster_pools", (POOL_INFO **)nullptr, [&](CMO *cmop) {
        if (isr_recording_on(qelmp)) {
            // The settings go into the recording ahead of the call that depends on them.
            isr_record_step_settings(qelmp, ISR_STEP_CLUSTER_POOLS, 2, nullptr);
            isr_record_call(qelmp, ISR_KIND_CALL, ISR_STEP_CLUSTER_POOLS, (void *)qelmp, cluster_mode);
        }
        cmop->cmo_cluster_toplevel_only = qelmp->qelm_cluster_toplevel_only ? 1 : 0;
        int mode = cluster_mode;
        if (mode == QELMDEAL_OPTIMAL_CLUSTERS) {
            /* Only plain collateral clusters optimally; other deals stay as they are. */
            if (!cm_plain_collat_deal(cmop)) {
                // This early way out must close the record opened above. It comes before the
                // reset, so a deal that is not plain keeps its collateral even after a run.
                isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_CLUSTER_POOLS);
                return &cmop->cmo_mpip;
            }
            // Optimal mode only tunes the clustering parameters and then continues as seasoned
            // clusters. If neither the handle nor the deal has a parameter block, the tuning is
            // skipped and the clustering still runs.
            if (CLUSTER *cp = handle_clusterp(qelmp, cmop)) cm_setup_optimal_clusterp(cmop, cp);
            mode = QELMDEAL_SEASONED_CLUSTERS;
        } else if (mode != QELMDEAL_SEASONED_CLUSTERS && mode != QELMDEAL_SEASONED_WAVG && graded_checks(cmop)) {
            fatal(cmop, "QELM_CLUSTER_POOLS: ACCEPTS ONLY QELMDEAL_SEASONED_WAVG OR QELMDEAL_SEASONED_CLUSTERS");
        }
        // The mode is settled before this point, so a refused mode leaves the collateral as it
        // was.
        reset_after_run(qelmp, cmop);
        POOL_INFO **result = cmoi_cluster_pools(cmop, mode);
        refresh_handle(qelmp, cmop);
        isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_CLUSTER_POOLS);
        return result;
    });
}

POOL_INFO *qelm_decluster_pools(QELM *qelmp)
{
    const char *kEntry = "QELM_DECLUSTER_POOLS";
    return qelm_blind_call(qelmp, kEntry, "qelm_decluster_pools", (POOL_INFO *)nullptr, [&](CMO *cmop) {
        isr_record_call(qelmp, ISR_KIND_CALL, ISR_STEP_DECLUSTER_POOLS, (void *)qelmp);
        cmop->cmo_cluster_toplevel_only = qelmp->qelm_cluster_toplevel_only ? 1 : 0;
        /* Nothing to undo: not even the set-up runs. */
        bool clustered = is_clustered(cmop);
        // One clustered child is enough: with the top deal in state 0 and a referenced child in
        // state 2, the work goes ahead. Dropped references and those without a child deal are
        // passed over, and the loop stops at the first match.
        if (!clustered && !qelmp->qelm_cluster_toplevel_only)
            for (DEALREF *r = cmop->cmo_dealrefp; r && !clustered; r = r->dr_next)
                clustered = r->dr_child && !r->dr_dropped && is_clustered(r->dr_child);
        if (!clustered) {
            isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_DECLUSTER_POOLS);
            return cmop->cmo_mpip;
        }
        reset_after_run(qelmp, cmop);
        const CLUSTER *cp = handle_clusterp(qelmp, cmop);
        // Declustering relies on the details kept when the pools were clustered, so a missing
        // parameter block counts the same as one without details.
        if ((!cp || !cp->cluster_with_details) && graded_checks(cmop))
            fatal(cmop, "QELM_DECLUSTER_POOLS only works with qelmmisc_clusters_with_details set");
        POOL_INFO *result = cmoi_decluster_pools(cmop);
        refresh_handle(qelmp, cmop);
        isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_DECLUSTER_POOLS);
        return result;
    });
}

int qelm_sell_collat(QELM *qelmp, void *rbc_list, int sell_type, double amt1, double amt2)
{
    // The list arrives untyped and is cast without a check, so the caller must pass an RBC_INFO
    // list. The worker's result is returned unchanged.
    return qelm_standard_call(qelmp, "QELM_SELL_COLLAT", "qelm_sell_collat", -1, [&](CMO *cmop) {
        return cmoi_sell_collat(cmop, (RBC_INFO *)rbc_list, sell_type, amt1, amt2);
    });
}

int qelm_buy_collat(QELM *qelmp, void *rbc_list, int fund_from_type, int fund_from_groupno, double amount)
{
    // The same rule holds for this list. The funding type, group and amount go to the worker
    // exactly as the host gave them.
    return qelm_standard_call(qelmp, "QELM_BUY_COLLAT", "qelm_buy_collat", -1, [&](CMO *cmop) {
        return cmoi_buy_collat(cmop, (RBC_INFO *)rbc_list, fund_from_type, fund_from_groupno, amount);
    });
}
