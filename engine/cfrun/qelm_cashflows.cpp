/*
** The cash-flow run of a deal for one scenario (qelm_cashflows): the
** arguments checked, the speed set on the deal, the collateral projected
** for all periods, the scenario's result store selected, the liabilities
** paid period by period and the run closed; and the selection of a
** scenario's stored results (qelm_memstore_ith_scenario).
**
** Built for a top deal, one scenario, speed types 11 (SMM), 12 (CPR) and
** 13 (PSA), constant or by period, without host prepayment, index or collateral
** callbacks (the loan-progress hook before the run is called). Not yet supported (each raises "qelm_cashflows: <what>: not
** yet supported"): the tax branch, payment-to-payment mode, forced day
** counts, outsourcing, call recording, threaded runs, child deals and the
** handle's per-tranche result vectors.
*/
#include <cstdio>

#include "engine/results/cmodskio.h"
#include "engine/cfrun/cmoi_runopts.h"
#include "engine/cfrun/cmoi_speeds.h"
#include "engine/cfrun/cmoi_misc_scen.h"
#include "engine/api/qelm.h"
#include "engine/cfrun/qelm_cashflows.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/period/cmopay_period.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

const char *kFn = "qelm_cashflows";

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* The run's speed as the deal's speed services take it: a host speed
** vector of one entry is the constant speed of its type, a longer one the
** vector form (one speed per period, the last holding after its end). PSA
** is the calculator's PSA curve scaled by the speed of each period. */
int deal_speed_type(CMO *cmop, int speed_type, int n_speeds)
{
    switch (speed_type) {
    case QELMSPDT_SMM:
        return n_speeds > 1 ? CMO_SPEED_VSMM : CMO_SPEED_SMM;
    case QELMSPDT_CPR:
        return n_speeds > 1 ? CMO_SPEED_VCPR : CMO_SPEED_CPR;
    case QELMSPDT_PSA:
        return CMO_SPEED_VPSA;
    case QELMSPDT_VSCRIPT:
        return CMO_SPEED_VSCRIPT;
    default:
        cm_not_yet_supported(cmop, kFn, "this speed type");
    }
}

/* The speed count and vector as the run reads them: no negative count, a
** vector wherever the count promises entries, and a speed for the constant
** speed types unless only the liabilities are paid again. */
void check_speed_vector(CMO *cmop, int speed_type, int n_speeds, const double *vspeeds, int storage)
{
    char msg[160];
    if (n_speeds < 0) {
        snprintf(msg, sizeof msg, "QELM_CASHFLOWS: n_speeds(%d) must not be negative", n_speeds);
        fatal(cmop, msg);
    }
    if (n_speeds > 0 && !vspeeds) {
        snprintf(msg, sizeof msg, "QELM_CASHFLOWS: vspeeds is NULL with n_speeds(%d)", n_speeds);
        fatal(cmop, msg);
    }
    if (n_speeds == 0 && storage != QELMCFS_ONLYTRANCHES &&
        (speed_type == QELMSPDT_SMM || speed_type == QELMSPDT_CPR)) {
        snprintf(msg, sizeof msg, "QELM_CASHFLOWS: speed_type %d needs a speed in vspeeds[1]; n_speeds is 0",
                 speed_type);
        fatal(cmop, msg);
    }
}

void run(QELM *qelmp, CMO *cmop, int speed_type, int n_speeds, double *vspeeds, void *prepay_fcn, void *index_fcn,
         int storage)
{
    /* 2, 3: re-securitised collateral and recursive references are refused
    ** when the deal is read; a top deal only. */
    if (cmop->cmo_parent_cmop || cmop->cmo_childrefs) cm_not_yet_supported(cmop, kFn, "deals with child deals");
    /* 6: the tranche request. */
    if (storage > 0) {
        if (storage > cmop->cmo_ntranches) {
            cm_tranche_errdieno(cmop, storage);
            return;
        }
        const TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[storage] : nullptr;
        if (trp && trp->t_components) storage = QELMCFS_MEMSTORE;
    }
    /* 9: a child handle is refused. */
    if (qelmp->qelm_parent_qelmp)
        fatal(cmop, "QELM_CASHFLOWS: attempt to use \"rump\" qelm;  may only use topmost deal qelm.");
    /* 10: scenario and assumptions. */
    const int maxlen = cmop->cmo_max_cf_vectsize;
    const int nsp = maxlen > 0 && n_speeds > maxlen ? maxlen : n_speeds;
    cmoi_check_ith_scenario(cmop, 0);
    valid_speed_type(cmop, speed_type, "QELM_CASHFLOWS:");
    check_speed_vector(cmop, speed_type, n_speeds, vspeeds, storage);
    CFASSUM *cfa = &qelmp->qelm_cfassum;
    cfa->cfa_speed_type = speed_type;
    cfa->cfa_n_speeds = nsp;
    cfa->cfa_vspeeds = vspeeds;
    cfa->cfa_prepay_fcn = prepay_fcn;
    cfa->cfa_index_fcn = index_fcn;
    if (prepay_fcn) cm_not_yet_supported(cmop, kFn, "host prepayment callbacks");
    /* 14: no thread control block is set running. */
    /* 16 to 20. */
    if (qelmp->qelm_pmt_to_pmt_mode || qelmp->qelm_cashflows_force_conv2pmt)
        cm_not_yet_supported(cmop, kFn, "payment-to-payment mode");
    if (qelmp->qelm_cashflows_force_daycount_method != -1 || qelmp->qelm_cashflows_force_businessday_method != -1)
        cm_not_yet_supported(cmop, kFn, "forced day counts and business-day methods in the interest accrual");
    /* 23. */
    cmoi_validate_cashflows_parameters(cmop, storage, "QELM_CASHFLOWS:");
    qelmp->qelm_run_state = 2;
    qelmp->qelm_cashflow_storagetype = storage;
    cmop->cmo_loan_progress_fcn = qelmp->qelm_loan_progress_fcn;
    /* 25a: the speeds. */
    if (storage != QELMCFS_ONLYTRANCHES) cmo_ispeeds(cmop, deal_speed_type(cmop, speed_type, nsp), nsp, vspeeds, nullptr);
    /* 25b, 25c: the aggregate marks and the scenario's losses, recoveries
    ** and delinquencies. Without its loss model a deal has no vectors to
    ** project defaults into: it would run as if there were none. */
    cmoi_set_agg_marks(cmop, cfa);
    if (cfa->cfa_loss_type != QELMDEFAULT_NONE && !cmop->cmo_has_loss_model)
        cm_not_yet_supported(cmop, kFn, "defaults on a deal without a loss model");
    if (storage != QELMCFS_ONLYTRANCHES) cmoi_set_misc_scenario_info_for_poolcf(cmop, nullptr, nullptr, cfa);
    /* 25d: the index vectors. */
    qelm_setup_index_vects(qelmp, index_fcn);
    /* 25e: the loan-progress hook before the run; a non-zero answer ends
    ** the call quietly, the run state left at 2. */
    if (qelmp->qelm_loan_progress_fcn && !cmop->cmo_parent_cmop) {
        auto fcn = (QELM_LOAN_PROGRESS_FCN)qelmp->qelm_loan_progress_fcn;
        CmoCallbackFrame frame(cmop);
        const int r = fcn(qelmp, nullptr, 5, 0, 1, 0, nullptr, nullptr);
        frame.done();
        if (r) NORVA_RAISE(norva::CmoJump, CMO_RETURN_LONGJMP);
    }
    qelmp->qelm_run_state = 3;
    /* 25g: the handle's run options into the deal. */
    const CFASSUM *a = &qelmp->qelm_cfassum;
    cmo_iset_cf_stuff(cmop, 1, qelmp->qelm_do_optredeems, qelmp->qelm_optredeem_fcn, qelmp->qelm_ignore_index_capflrs,
                      qelmp->qelm_ignore_capflrs, qelmp->qelm_ignore_credits, qelmp->qelm_ignore_credsupp_fully_insured,
                      qelmp->qelm_credsupp_exclude_defeased, qelmp->qelm_credsupp_use_group_directed,
                      a->cfa_prepay_method, qelmp->qelm_cashflows_force_daycount_method,
                      qelmp->qelm_cashflows_force_businessday_method, qelmp->qelm_disallow_cleanup,
                      qelmp->qelm_override_pool_cf_fcn, qelmp->qelm_replace_buy_collat_fcn,
                      qelmp->qelm_buy_collat_max_remterm, qelmp->qelm_buy_collat_end_date,
                      qelmp->qelm_n_cashflow_reinv_rates, qelmp->qelm_vcashflow_reinv_rates, a->cfa_use_hist_delinq,
                      a->cfa_n_delinq_rates, a->cfa_vdelinq_rates, qelmp->qelm_prefund_loan_prep,
                      qelmp->qelm_prefund_loan_def, qelmp->qelm_prefund_loan_payint,
                      qelmp->qelm_balloonext_nmonths_max, a->cfa_include_prepaypenalty, qelmp->qelm_do_optsink,
                      qelmp->qelm_info_1period_fcn, qelmp->qelm_info_1period_flag);
    /* 25h. */
    qelmp->qelm_run_nmonths = cmo_setup_collat_cf(cmop, 1);
    /* 25i: the result store, one period beyond the run for a raised last period. */
    cmop->cmo_run_first_period = cmop->cmo_first_curper;
    cmop->cmo_run_last_period = cmop->cmo_last_curper;
    cm_qelmio_set(qelmp, storage);
    cmop->cmo_collat_only_run = cmop->cmo_dskio_only_collat;
    cmop->cmo_dskio_last_coup = 0;
    cm_init_cmoio(cmop, 0, nullptr);
    /* 25k. */
    if (storage != QELMCFS_ONLYTRANCHES) {
        const int n = cmo_collat_cf(cmop, nullptr, 1);
        if (n > qelmp->qelm_run_nmonths) qelmp->qelm_run_nmonths = n;
    }
    /* 25l to 25n. */
    qelm_memstore_ith_scenario(qelmp, 0);
    cm_payloop(cmop, 1);
    cm_payfini(cmop);
    cmop->cmo_collat_only_run = 0;
    cm_save_restore_cmo_scenario_info(cmop, cmop->cmo_dskio_ith_scenario, 1);
    /* 26. */
    cm_close_all_debug_files(cmop);
    /* 29. */
    cm_complete_cfrun(cmop);
    qelmp->qelm_run_state = 4;
}

} // namespace

int valid_speed_type(CMO *cmop, int speed_type, const char *caller)
{
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level < 0) return speed_type;
    if ((speed_type >= 11 && speed_type <= 27) || speed_type == 59 || speed_type == 60 || speed_type == 90)
        return speed_type;
    char msg[300];
    if (speed_type == QELMSPDT_VSCRIPT) {
        if (cmop->cmo_prepay_scriptp) return speed_type;
        snprintf(msg, sizeof msg, "%s speed_type QELMSPDT_VSCRIPT argument requires DEFINE PREPAY SCRIPT in deal %s",
                 caller, cmop->cmo_dealname ? cmop->cmo_dealname : "");
        fatal(cmop, msg);
        return speed_type;
    }
    snprintf(msg, sizeof msg, "%s illegal speed_type argument ", caller);
    fatal(cmop, msg);
    return speed_type;
}

void qelm_setup_index_vects(QELM *qelmp, void *index_fcn)
{
    /* Index forecasts from the host are not taken yet: a deal whose
    ** coupons need an index forecast stops when it reads one. */
    if (index_fcn) cm_not_yet_supported(qelmp->qelm_cmop, "qelm_setup_index_vects", "host index callbacks");
}

int qelm_memstore_ith_scenario(QELM *qelmp, int for_reading)
{
    CMO *cmop = qelmp->qelm_cmop;
    char msg[300];
    const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    /* 1. */
    if (!cmop->cmo_parent_cmop && qelmp->qelm_ith_scenario > 9999) {
        snprintf(msg, sizeof msg, "For topmost deal %.200s incorrect scenario %d. Must use SET_QELM_ITH_SCENARIO", name,
                 qelmp->qelm_ith_scenario);
        fatal(cmop, msg);
    }
    if (cmop->cmo_parent_cmop) cm_not_yet_supported(cmop, "qelm_memstore_ith_scenario", "child deals");
    /* 2: a top deal's own scenario. */
    const int s = for_reading ? qelmp->qelm_ith_scenario : 0;
    if (s != 0) cm_not_yet_supported(cmop, "qelm_memstore_ith_scenario", "scenarios other than 0");
    /* 3 to 5: the handle keeps no per-tranche result vectors yet. */
    cmoi_ith_scenario(cmop, s, nullptr);
    const bool stored = cmop->cmo_v_scen_dskiop && s < cmop->cmo_v_scen_dskio_cap && cmop->cmo_v_scen_dskiop[s];
    return stored ? 0 : 1;
}

void qelm_cashflows(QELM *qelmp, long cf_option, int speed_type, int n_speeds, double *vspeeds,
                    QELM_PREPAY_FCN prepay_fcn, QELM_INDEX_SET_FCN index_fcn, int cashflow_storagetype,
                    void *reserved)
{
    (void)cf_option;
    (void)reserved;
    bool failed = false;
    using Slot = void (*)(QELM *, long, int, int, double *, QELM_PREPAY_FCN, QELM_INDEX_SET_FCN, int, void *);
    qelm_outsourced_call<Slot>(qelmp, "QELM_CASHFLOWS", kFn, 1, OUTSRC_QELM_CASHFLOWS,
                               [&](Slot fn) {
                                   fn(qelmp, cf_option, speed_type, n_speeds, vspeeds, prepay_fcn, index_fcn,
                                      cashflow_storagetype, reserved);
                                   return 0;
                               },
                               [&](CMO *cmop) {
        qelm_call_start_hook(nullptr, qelmp, 1);
        try {
            run(qelmp, cmop, speed_type, n_speeds, vspeeds, (void *)prepay_fcn, (void *)index_fcn,
                cashflow_storagetype);
        } catch (const norva::CmoJump &j) {
            failed = j.jmpcode != CMO_RETURN_LONGJMP;
            throw;
        }
        return 0;
    });
    /* The wrapper puts back the run state of the call's start; after a
    ** failed run that would let the statistics price the store of an
    ** earlier run (or the half-written one of this run) as this run's. A
    ** handle that had run before is left at 2: arguments taken, no run
    ** finished. */
    if (failed && qelmp->qelm_run_state > 2) qelmp->qelm_run_state = 2;
}

void cm_run_first_period_cfs(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_run_first_period_cfs");
}
