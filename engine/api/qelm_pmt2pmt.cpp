/*
** Payment-to-payment mode: the set-up (qelm_set_pmt_to_pmt_mode) puts the
** deal into the mode with the host's prepayment and index callbacks, or
** takes it out with a null prepayment callback; qelm_pay_1period pays one
** month at a time, the months counted from 1 by the handle
** (qelm_pmt_to_pmt_last_month); qelm_pmt_to_pmt_cashflows carries out a
** whole cash-flow request month by month with the conversion callback in
** place of the host's prepayment callback; qelm_pay_1period_info evaluates
** a deal-language text at the current month; the snapshot calls
** (freeze, refreeze, thaw, toss) around the model-state copies; the
** first-period run of a deal at open (cm_run_first_period_cfs), paid with
** the neutral callbacks until its first payment period has passed.
**
** States of a handle: outside the mode (qelm_pmt_to_pmt_mode 0, no
** callback on the deal), in the mode (1; 888 only while the starting index
** values are collected), left over (0 with the conversion callback still
** on the deal, after a whole converted run; the next qelm_cashflows takes
** it away through the set-up).
**
** A converted run keeps the aggregate unions its aggregate default and
** delinquency types are stated against (cm_aggun_enter_mode). A deal with
** child deals enters the mode only through the conversion of a cash-flow
** request; the whole deal tree then runs in the mode. Calls in the mode are recorded like
** any other host call.
*/
#include "engine/recording/qelmisr.h"
#include "engine/api/qelm_pmt2pmt.h"

#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/api/cmoi_colledit.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/runtime/cmotraverse.h"
#include "engine/calc/cmbs.h"
#include "engine/cfrun/cmoi_cfassum.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/collatrun/cmoi_misc_scen.h"
#include "engine/cfrun/cmoi_runopts.h"
#include "engine/cfrun/cmoi_speeds.h"
#include "engine/cfrun/qelm_cashflows.h"
#include "engine/clock/cmoclock.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/collatrun/cmcpy.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_aggun.h"
#include "engine/period/cmopay_period.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/results/cmodskio.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmoerr.h"
#include "engine/collatrun/cmothread_poolscf.h"
#include "engine/runtime/cmothread_svc.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

const char *kSetup = "qelm_set_pmt_to_pmt_mode";
const char *kPay = "qelm_pay_1period";
const char *kKeepIndex = "KeepIndexV";
enum { kInfoMax = 16384 };
enum { RUNF_BEYOND = 1, RUNF_COLLAT_TO_END = 2, RUNF_LIABS_DONE = 4 };
enum { kModeCollectingIndex = 888 };

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

bool graded(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_errchk_level >= 0; }

bool engine_callback(PMT_TO_PMT_PREPAY_FCN f)
{
    return f == qelm_cf_conv2pmt_prepay_fcn || f == fake_pmt_to_pmt_prepay_fcn;
}

/* The speeds of the run on the deal's pool calculator block: the block's
** own vector holds a copy of at most the deal's vector length + 21
** entries, a block without one borrows the caller's. */
void give_block_speeds(CMO *cmop, int n_speeds, const double *vspeeds)
{
    if (cmop->cmo_pool_mbp) cm_mb_take_speeds(cmop, cmop->cmo_pool_mbp, n_speeds, vspeeds);
}

/* The handle's run settings into the deal, as a cash-flow run gives them. */
void set_run_settings(QELM *qelmp, CMO *cmop)
{
    const CFASSUM *a = cmo_cfassum_in_force(cmop);
    if (!a) a = &qelmp->qelm_cfassum;
    qelm_push_run_settings(qelmp, cmop, a);
}

/* Each index the deal uses gets a forecast vector of the deal's vector
** length for the run's scenario, its first cell the value the mode's index
** callback gives for period 0 (the host's callback runs in the host frame);
** every later cell is asked of the callback when a look-up first needs it
** (cm_update_vindex_cell), so that each month reads the host's value of
** its own period. */
void start_index_values(QELM *qelmp, CMO *cmop)
{
    PMT_TO_PMT_INDEX_FCN fcn = qelmp->qelm_index_fcn;
    const int saved_mode = qelmp->qelm_pmt_to_pmt_mode;
    qelmp->qelm_pmt_to_pmt_mode = kModeCollectingIndex;
    struct Back {
        QELM *h;
        int mode;
        ~Back() { h->qelm_pmt_to_pmt_mode = mode; }
    } back{qelmp, saved_mode};
    const int cells = cmop->cmo_max_cf_vectsize > 0 ? cmop->cmo_max_cf_vectsize : 1;
    for (int i = 0; i < cmop->cmo_n_index_info; i++) {
        if (!cmop->cmo_v_index_info[i].cmi_used) continue;
        /* The scenario's slots; then the empty cells, stored for the index
        ** itself and every forecast subname of it. */
        cmo_index_prepare_scenario(cmop, i);
        snprintf(qelmp->qelm_index_current_subname, sizeof qelmp->qelm_index_current_subname, "%s",
                 CMO_SUBNAME_NONAME);
        qelm_index_set(qelmp, i, cells, nullptr);
        INDEX_INFO *infop = cm_deal_index_info(cmop, i);
        infop->cmi_ncells = 0;
        for (INDEX_FCAST *fp = infop->cmi_fcastp; fp; fp = fp->fcast_next) fp->fcast_ncells = 0;
        /* The cells are still to be asked: readers that take a forecast
        ** cell straight from the vector (an ARM pool's resets) ask first. */
        infop->cmi_fcast_state = 1;
        for (INDEX_FCAST *fp = infop->cmi_fcastp; fp; fp = fp->fcast_next) fp->fcast_pending = 1;
        /* Each subname in list order, or the index itself once. */
        const INDEX_HIST *hp = infop->cmi_subnamep;
        do {
            snprintf(qelmp->qelm_index_current_subname, sizeof qelmp->qelm_index_current_subname, "%s",
                     hp ? hp->cmih_subname : CMO_SUBNAME_NONAME);
            double v;
            if (fcn == fake_pmt_to_pmt_index_fcn) {
                v = fcn(qelmp, i, 0);
            } else {
                /* The host's value is its own forecast unless it marks it as
                ** the deal's value itself. */
                if (qelmp->qelm_index_fcastp) qelmp->qelm_index_fcastp->inf_deal_value_flag = 0;
                CmoCallbackFrame frame(cmop);
                v = fcn(qelmp, i, 0);
                frame.done();
                cm_refuse_nonfinite(cmop, "QELM_SET_PMT_TO_PMT_MODE", "the index callback's value", v);
            }
            /* Not below the index's floor unless the run ignores index
            ** floors. */
            const CMOENV *envp = cm_cmoenvp(cmop);
            if (!cmop->cmo_ignore_index_capflrs && envp && envp->cmoenv_index_recs && i < envp->cmoenv_index_recs_cap &&
                v < envp->cmoenv_index_recs[i].indexrec_floor)
                v = envp->cmoenv_index_recs[i].indexrec_floor;
            /* The first cell of the subname's own forecast, or of the
            ** index's. */
            infop = cm_deal_index_info(cmop, i);
            INDEX_FCAST *fp = hp ? cm_subname_to_cmifcast(cmop, i, hp->cmih_subname) : nullptr;
            INDEX_VECT *vp = fp && fp->fcast_vectp ? fp->fcast_vectp : infop->cmi_vectp;
            if (vp && vp->ivect_values) {
                vp->ivect_values[0] = v;
                vp->ivect_placeholder =
                    (uint8_t)(qelmp->qelm_index_fcastp && qelmp->qelm_index_fcastp->inf_deal_value_flag == 1);
            }
            if (hp) hp = hp->cmih_next;
        } while (hp);
    }
}

/* The month's value of every index in use (each subname in list order),
** through the deal's index lookup, which asks the mode's index callback
** for the cells it does not have yet. */
void month_index_values(CMO *cmop, int per)
{
    if (per <= cmop->cmo_index_curper || per < cmop->cmo_curper) return;
    for (int i = 0; i < cmop->cmo_n_index_info; i++) {
        const INDEX_INFO *infop = &cmop->cmo_v_index_info[i];
        if (!infop->cmi_used) continue;
        const INDEX_HIST *hp = infop->cmi_subnamep;
        do {
            cm_get_index_val2(cmop, i, hp ? hp->cmih_subname : nullptr, nullptr, nullptr, 0);
            if (hp) hp = hp->cmih_next;
        } while (hp);
    }
}

/* The loan-progress hook for a step; true when it asks to stop. */
bool progress_stops(QELM *qelmp, CMO *cmop, int level, int month)
{
    if (!qelmp->qelm_loan_progress_fcn || cmop->cmo_dealpart_status == 1) return false;
    auto fcn = (QELM_LOAN_PROGRESS_FCN)qelmp->qelm_loan_progress_fcn;
    CmoCallbackFrame frame(cmop);
    const int r = fcn(qelmp, nullptr, level, month, cmop->cmo_parent_cmop ? 0 : 1, 0, nullptr, nullptr);
    frame.done();
    return r != 0;
}

void free_tree_misc_blocks(CMO *topp)
{
    std::vector<CMO *> tree;
    for (CMO *dp = topp; dp; dp = dp->cmo_next_tree_cmop) tree.push_back(dp);
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) cmo_misc_mbp_free(*it);
}

bool has_stores(const CMO *cmop)
{
    for (int i = 0; cmop->cmo_v_scen_dskiop && i < cmop->cmo_v_scen_dskio_cap; ++i)
        if (cmop->cmo_v_scen_dskiop[i]) return true;
    return false;
}

/* Every result store of the deal, its store vector and its blocks'
** scenario stages; the stores' stages too when the mode is entered or the
** deal stored more than one scenario. */
void free_result_stores(CMO *cmop, bool entering)
{
    const int n = cmop->cmo_v_scen_dskio_cap;
    const int stages = entering || n > 1;
    for (int i = 0; i < n; ++i) cm_free_scen_dskio(cmop, i, stages);
    if (cmop->cmo_v_scen_dskiop)
        norvasys_free(cmop->cmo_v_scen_dskiop, (int64_t)n * (int64_t)sizeof(SCEN_DSKIO *), &cmop->cmo_sys, nullptr);
    cmop->cmo_v_scen_dskiop = nullptr;
    cmop->cmo_v_scen_dskio_cap = 0;
    cm_free_all_pb_v_scen_stages(cmop);
}

void setup(QELM *qelmp, CMO *cmop, PMT_TO_PMT_PREPAY_FCN prepay_fcn, PMT_TO_PMT_INDEX_FCN index_fcn, int storage,
           const char *options)
{
    const bool top = !cmop->cmo_parent_cmop;
    /* 1: the storage code. */
    if (storage > 0) {
        if (storage > cmop->cmo_ntranches) {
            cm_tranche_errdieno(cmop, storage);
            return;
        }
        const TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[storage] : nullptr;
        if (trp && trp->t_components) storage = QELMCFS_MEMSTORE;
    }
    /* 2: a child handle is refused, unless the engine's own child run
    ** (the standard child override, whose run of a child that trades its
    ** collateral converts to this mode) runs it. */
    if (qelmp->qelm_parent_qelmp && !cmop->cmo_run_by_child_worker)
        fatal(cmop, "QELM_SET_PMT_TO_PMT: attempt to use \"rump\" qelm;  may only use topmost deal qelm.");
    /* 3: the scenario in use. */
    cmoi_ith_scenario(cmop, cmop->cmo_multi_scenario ? qelmp->qelm_ith_scenario : 0, nullptr);
    /* 4: a re-securitised deal only through the conversion. Leaving the
    ** mode is never refused: a deal kept in the mode could run nothing
    ** else. */
    if (cmop->cmo_childrefs && prepay_fcn) {
        if (!qelmp->qelm_cashflows_force_conv2pmt) {
            char msg[300];
            snprintf(msg, sizeof msg,
                     "QELM_SET_PMT_TO_PMT_MODE: Not allowed for re-remic deal %.200s with qelmmisc_pars_topdeal_only=%d ",
                     cmop->cmo_dealname ? cmop->cmo_dealname : "", cmop->cmo_pars_topdeal_only);
            fatal(cmop, msg);
        }
    }
    /* 5, 6. */
    cmoi_validate_cashflows_parameters(cmop, storage, "QELM_SET_PMT_TO_PMT_MODE:");
    const bool keep_index = options && !strcmp(options, kKeepIndex);
    /* 7. */
    qelmp->qelm_pmt_to_pmt_mode = prepay_fcn ? 1 : 0;
    qelmp->qelm_pmt_to_pmt_last_month = 0;
    if (cmop->cmo_has_deal_assumptions) cm_update_cmo_qelm_cfassump(cmop);
    const CFASSUM *eff = cmo_cfassum_in_force(cmop);
    if (!eff) eff = &qelmp->qelm_cfassum;
    /* 8, 9, 10. */
    give_block_speeds(cmop, eff->cfa_n_speeds, eff->cfa_vspeeds);
    if (prepay_fcn) {
        cm_note_defaults_without_credit_collat(cmop, eff);
        cm_prepare_defaults_without_loss_model(cmop, eff);
    }
    cmoi_set_misc_scenario_info_for_poolcf(cmop, nullptr, nullptr, const_cast<CFASSUM *>(eff));
    cmop->cmo_loan_progress_fcn = qelmp->qelm_loan_progress_fcn;
    cmop->cmo_opinfo_govern_loancf_fcn = qelmp->qelm_opinfo_govern_loancf_fcn;
    /* 11: a POOL_MBS deal is rebuilt from its pools. */
    if (cmop->cmo_poolmbs_setup) {
        cmoi_setup_poolmbs_deal(qelmp, cmop);
        qelmp->qelm_run_nmonths = cmo_setup_collat_cf(cmop, 1);
        cmo_refill_tranche_info(qelmp);
    }
    /* 12: the tree's scratch calculator blocks go; each is made again on
    ** its next use. Children first, so that a block a child holds from the
    ** top deal is let go while the top deal still holds it. The pool
    ** workers' deal copies of an unfinished run go with their run (14). */
    if (top) free_tree_misc_blocks(cmop);
    /* 13: a host callback behind the wrapper on a tree with per-deal
    ** copies. */
    void *fcn = (void *)prepay_fcn;
    if (prepay_fcn && !engine_callback(prepay_fcn) && cmop->cmo_has_deal_assumptions) {
        cmop->cmo_pmt2pmt_host_prepay_fcn = (void *)prepay_fcn;
        fcn = (void *)qelm_wrap_pmt2pmt_prepay_fcn;
    }
    /* A host's month-by-month run starts here: its aggregate marks come
    ** from the assumptions in force now, so that the mode builds the unions
    ** its aggregate types are stated against (the conversion sets them
    ** before its own set-up). */
    if (prepay_fcn && prepay_fcn != qelm_cf_conv2pmt_prepay_fcn) cmoi_set_agg_marks(cmop, eff);
    /* 14. */
    cm_set_pmt_to_pmt_mode(cmop, fcn);
    /* 15: the results of earlier runs go, unless the host keeps scenarios
    ** that a run has stored. */
    if (top && !(has_stores(cmop) && (qelmp->qelm_ith_scenario || qelmp->qelm_retain_scenarios))) {
        for (CMO *dp = cmop; dp; dp = dp->cmo_next_tree_cmop) free_result_stores(dp, prepay_fcn != nullptr);
        qelm_memstore_ith_scenario(qelmp, 0);
    }
    /* 16: the run settings. */
    if (top) set_run_settings(qelmp, cmop);
    /* 17: leaving the mode. */
    if (!prepay_fcn) {
        qelmp->qelm_index_fcn = nullptr;
        /* The mode's own callback marked the values it gave as the deal's;
        ** what the host sets from now on is its own forecast. */
        if (qelmp->qelm_index_fcastp) qelmp->qelm_index_fcastp->inf_deal_value_flag = 0;
        cmop->cmo_pmt2pmt_host_prepay_fcn = nullptr;
        cmo_setup_collat_cf(cmop, 1);
        return;
    }
    /* 18: the mode keeps one tranche or the result store of all. */
    if (storage < 0 && storage != QELMCFS_MEMSTORE && graded(cmop))
        fatal(cmop, "QELM_SET_PMT_TO_PMT_MODE: cashflow_storagetype argument must be QELMCFS_MEMSTORE or tranche#");
    qelmp->qelm_cashflow_storagetype = storage;
    /* 20: the starting index values. */
    if (!keep_index) {
        qelmp->qelm_index_fcn = index_fcn ? index_fcn : fake_pmt_to_pmt_index_fcn;
        if (top) start_index_values(qelmp, cmop);
    }
    /* 21. */
    qelmp->qelm_pmt_to_pmt_mode = 1;
    qelmp->qelm_run_nmonths = cmo_setup_collat_cf(cmop, 1);
    cmop->cmo_pmt2pmt_nmonths = qelmp->qelm_run_nmonths;
    /* 22: the result store; the pools visited for the run. */
    cmop->cmo_run_first_period = cmop->cmo_first_curper;
    cmop->cmo_run_last_period = cmop->cmo_last_curper;
    cm_qelmio_set(qelmp, storage);
    cmop->cmo_collat_only_run = cmop->cmo_dskio_only_collat;
    cmop->cmo_dskio_last_coup = 0;
    cm_init_cmoio(cmop, 0, nullptr);
    /* 23: the other deals of the tree pay alongside the top deal and keep
    ** their own results, at the scenario in use. */
    if (top)
        for (CMO *dp = cmop->cmo_next_tree_cmop; dp; dp = dp->cmo_next_tree_cmop) {
            cmo_set_pay_tranches_for_child(dp, dp->cmo_pay_trancheno);
            /* A child that keeps one tranche keeps it in memory. */
            if (!dp->cmo_fn_dskio && dp->cmo_dskio_mode != DSKIO_SINGLE_TRANCHE) set_pay_tranches_where_to_diskio(dp);
            cmoi_ith_scenario(dp, 0, nullptr);
            cm_init_cmoio(dp, 0, nullptr);
        }
    cmo_collat_cf(cmop, nullptr, 1);
    qelm_memstore_ith_scenario(qelmp, 0);
    /* 24: the host may stop before the payment run is prepared. */
    if (top && progress_stops(qelmp, cmop, 5, 0)) return;
    /* 25. */
    cm_payinit(cmop, 1);
    cm_date1(cmop);
}

void complete_run(CMO *cmop)
{
    /* The pool workers of the run end with it. */
    cm_thread_end_pmt2pmt_poolscf(cmop);
    cm_close_all_debug_files(cmop);
    cm_complete_cfrun(cmop);
}

int pay_month(QELM *qelmp, CMO *cmop, int ith_month, double *prinp, double *intp, double *cfp, double *balp)
{
    /* 1, 2. */
    if (qelmp->qelm_parent_qelmp && !cmop->cmo_run_by_child_worker)
        fatal(cmop, "QELM_PAY_ONE_PERIOD: attempt to use \"rump\" qelm;  may only use topmost deal qelm.");
    if (cmop->cmo_recursion_origin) fatal(cmop, "QELM_PAY_ONE_PERIOD: can't run CF because of recursive reference");
    /* 3: prerequisites. A deal without the mode's callback has no
    ** collateral run to advance: that part of the check runs at every
    ** level. */
    if ((!qelmp->qelm_pmt_to_pmt_mode && graded(cmop)) || !cmop->cmo_pmt_to_pmt_prepay_fcn)
        fatal(cmop, "QELM_PAY_1PERIOD:  prerequisite is  \nQELM_SET_PMT_TO_PMT_MODE with non-null prepay func");
    if (ith_month != qelmp->qelm_pmt_to_pmt_last_month + 1 && graded(cmop)) {
        char msg[120];
        snprintf(msg, sizeof msg, "QELM_PAY_1PERIOD:  expecting month %d but ith_month arg is %d",
                 qelmp->qelm_pmt_to_pmt_last_month + 1, ith_month);
        fatal(cmop, msg);
    }
    /* 4: the no-activity settings saved; the entry's error path puts
    ** them back. */
    if (!cmop->cmo_first_period_run && cmop->cmo_pmt_to_pmt_prepay_fcn != (void *)qelm_cf_conv2pmt_prepay_fcn &&
        !cmop->cmo_parent_cmop) {
        if (!cmop->cmo_noactivity_savep)
            cmop->cmo_noactivity_savep = norvasys_sizemalloc_exact(sizeof(CMO_NOACT_SAVE), &cmop->cmo_sys, nullptr);
        cmo_reset_assum_no_activity(cmop, nullptr, 1, cmop->cmo_noactivity_savep, nullptr);
    }
    /* 5. */
    qelmp->qelm_run_state = 3;
    qelmp->qelm_pmt_to_pmt_last_month = ith_month;
    /* 6: month 1. */
    if (ith_month < 2) {
        cmop->cmo_pmt2pmt_run_flags = qelmp->qelm_run_asset_cf_till_end && cmop->cmo_collat_to_end ? RUNF_COLLAT_TO_END : 0;
        qelmp->qelm_run_nmonths = cmop->cmo_pmt2pmt_nmonths;
    }
    const int storage = qelmp->qelm_cashflow_storagetype;
    const bool wants_output = prinp || intp || cfp || balp;
    int rc = 0;
    bool repaid = false;
    if (ith_month > qelmp->qelm_run_nmonths) {
        /* 7: after the end. */
        rc = 1;
        if (wants_output) cmo_iget_tranche_cf(cmop, -1, storage, prinp, intp, cfp, balp);
    } else {
        /* 8. */
        if (qelmp->qelm_index_fcn) month_index_values(cmop, cmop->cmo_first_curper + ith_month - 1);
        /* A month whose period the deal has passed (out of turn, under a
        ** negative error-checking level) is not paid again: it reads what
        ** it paid the first time, and neither grows nor ends the run. */
        const int month_per = cmop->cmo_first_curper + ith_month - 1;
        repaid = month_per < cmop->cmo_curper;
        const int paid = repaid ? month_per : cmop->cmo_curper;
        const bool liabs_done = cmop->cmo_pmt2pmt_run_flags & RUNF_LIABS_DONE;
        const int finished = cmo_ipay_1_period(cmop, ith_month);
        /* The store keeps the month at the deal period it paid; a month of
        ** the collateral alone pays the tranches nothing. */
        if (wants_output)
            cmo_iget_tranche_cf(cmop, liabs_done ? -1 : paid - cmop->cmo_output_offset_period, storage, prinp, intp,
                                cfp, balp);
        if (repaid) {
            rc = finished;
        } else if (!finished) {
            if (ith_month == qelmp->qelm_run_nmonths) {
                if (cmop->cmo_pmt2pmt_run_flags & RUNF_LIABS_DONE) {
                    if (cmop->cmo_curper <= cmop->cmo_last_curper) qelmp->qelm_run_nmonths++;
                } else {
                    qelmp->qelm_run_nmonths = ith_month + 1;
                }
            }
        } else if (liabs_done) {
            /* The liabilities' run was closed at their end. */
            rc = 1;
        } else {
            rc = 1;
            cm_payfini(cmop);
            cmop->cmo_collat_only_run = 0;
            cm_save_restore_cmo_scenario_info(cmop, cmop->cmo_dskio_ith_scenario, 1);
        }
    }
    /* 9, 10. */
    qelmp->qelm_run_state = 4;
    if (progress_stops(qelmp, cmop, 3, ith_month)) return 1;
    if (repaid) return rc;
    /* 11: completion. */
    int &flags = cmop->cmo_pmt2pmt_run_flags;
    if (flags & RUNF_LIABS_DONE) {
        rc = qelmp->qelm_run_nmonths <= ith_month;
        if (rc) complete_run(cmop);
    } else if (rc) {
        if (qelmp->qelm_run_asset_cf_till_end) {
            flags |= RUNF_LIABS_DONE | (flags & RUNF_COLLAT_TO_END ? 0 : RUNF_BEYOND);
            rc = qelmp->qelm_run_nmonths <= ith_month;
            if (rc) complete_run(cmop);
        } else {
            complete_run(cmop);
        }
    }
    return rc;
}

} // namespace

namespace {

/* One deal of the tree into the mode or out of it. */
void set_mode_1deal(CMO *cmop, void *prepay_fcn)
{
    /* A run of the mode left unfinished has no more periods to come. */
    cm_thread_end_pmt2pmt_poolscf(cmop);
    cmop->cmo_pmt_to_pmt_prepay_fcn = prepay_fcn;
    cmop->cmo_curmonth = 0;
    cmop->cmo_pmt2pmt_per = cmop->cmo_pmt2pmt_per2 = 0;
    cmop->cmo_pmt_to_pmt_per = 0;
    cm_aggun_enter_mode(cmop, prepay_fcn);
    /* Each pool starts the mode on a fresh record of its assumptions: what
    ** an earlier run kept on its work record is not this run's. */
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (MB_WORK *wp = pip->pi_mb_workp; wp && wp->w_cfassump) {
            auto *kept = static_cast<CFASSUM *>(wp->w_cfassump);
            wp->w_cfassump = nullptr;
            cm_cfassum_free(cmop, &kept);
        }
    /* The pools' rates come from the callback: the block keeps no speeds. */
    if (cmop->cmo_pool_mbp) {
        MB *mbp = cmop->cmo_pool_mbp;
        if (mbp->mb_owns_vects && mbp->mb_vspeeds) norvasys_free(mbp->mb_vspeeds, 0, &cmop->cmo_sys, nullptr);
        mbp->mb_vspeeds = nullptr;
        mbp->mb_n_speeds = 0;
    }
}

const char kModeWalk = 0;

} // namespace

void cm_set_pmt_to_pmt_mode(CMO *cmop, void *prepay_fcn)
{
    /* The deal and every deal below it, each once: a child deal reached
    ** through two references is set once. */
    auto visit = [&](CMO *dp) {
        set_mode_1deal(dp, prepay_fcn);
        return true;
    };
    cm_traverse_tree(cmop, &kModeWalk, false, visit);
}

namespace {

/* After the top deal has moved on a month, every other deal of its tree
** moves on with it: a child stands at the period after the last one it
** was paid up to (its catch-up period; 9999 for a child whose results are
** all there), never past its last period. A thaw takes a child that backs
** a pool back with its parent; one paid further than the top deal (a child
** the thaw does not cover) stays where it is. The pool
** workers' deal copies take their period from the picture of the main
** deal that each period's step hands them, so they need no moving here. */
void bring_tree_forward(CMO *topp)
{
    for (CMO *dp = topp->cmo_next_tree_cmop; dp; dp = dp->cmo_next_tree_cmop)
        while (dp->cmo_curper <= dp->cmo_child_run_thru_per && dp->cmo_curper < dp->cmo_last_curper)
            cm_next_month(dp);
}

/* The deal's own month moves on: a top deal's with its tree; a child
** deal's only in a converted run, where the conversion callback follows
** the child's own months. */
void next_month(CMO *cmop)
{
    if (cmop->cmo_parent_cmop) {
        if (cmop->cmo_pmt_to_pmt_prepay_fcn == (void *)qelm_cf_conv2pmt_prepay_fcn) cm_next_month(cmop);
        return;
    }
    cm_next_month(cmop);
    bring_tree_forward(cmop);
}

/* Before a top deal pays its month: no deal of its tree reads its previous
** results yet, except a child whose switch says that it reuses the results
** of its previous run; such a child must have been run by its parent once,
** and is then not paid again (catch-up period 9999). */
void reuse_previous_child_results(CMO *topp)
{
    for (CMO *dp = topp; dp; dp = dp->cmo_next_tree_cmop) {
        dp->cmo_reuse_prev_cf_results = 0;
        if (!dp->cmo_parent_cmop || !dp->cmo_use_reremic_prev_cf) continue;
        if (!dp->cmo_child_has_run) {
            char msg[400];
            snprintf(msg, sizeof msg,
                     "Flag qelm_use_reremic_prev_cf_run_results set incorrectly for deal %.200s. Cashflows should "
                     "run at least once before setting this flag",
                     dp->cmo_dealname ? dp->cmo_dealname : "");
            fatal(topp, msg);
        }
        dp->cmo_child_run_thru_per = 9999;
        dp->cmo_reuse_prev_cf_results = 1;
    }
}

} // namespace

int cmo_ipay_1_period(CMO *cmop, int ith_month)
{
    /* The month asked for is the deal's, paid or not: a snapshot keeps it,
    ** and a thaw hands it back as the month the deal stands at. */
    cmop->cmo_pmt_to_pmt_per = ith_month;
    /* Month 1 pays the deal's first period. A month whose period the deal
    ** has passed was paid already (a thaw puts the deal's period back with
    ** the month it was frozen at): nothing is paid again. */
    const int per = cmop->cmo_first_curper + ith_month - 1;
    if (per < cmop->cmo_curper) return per >= cmop->cmo_last_curper ? 1 : 0;
    if (!cmop->cmo_parent_cmop) reuse_previous_child_results(cmop);
    /* After the liabilities' end the collateral alone runs on: each month
    ** projects the pools' next period and pays nothing. The period of the
    ** liabilities' last payment was not moved past, nor is a collateral
    ** month's: each such month moves on first. */
    if (cmop->cmo_pmt2pmt_run_flags & RUNF_LIABS_DONE) {
        if (cmop->cmo_curper >= cmop->cmo_last_curper) return 1;
        next_month(cmop);
        get_collatper(cmop);
        return cmop->cmo_curper >= cmop->cmo_last_curper ? 1 : 0;
    }
    if (cm_pay_1_period(cmop)) return 1;
    next_month(cmop);
    return cmop->cmo_curper > cmop->cmo_last_curper ? 1 : 0;
}

void qelm_set_pmt_to_pmt_mode(QELM *qelmp, long arg, PMT_TO_PMT_PREPAY_FCN prepay_fcn, PMT_TO_PMT_INDEX_FCN index_fcn,
                              int cashflow_storagetype, const char *options)
{
    using Slot = int (*)(QELM *, long, PMT_TO_PMT_PREPAY_FCN, PMT_TO_PMT_INDEX_FCN, int, int);
    qelm_outsourced_call<Slot>(qelmp, "QELM_SET_PMT_TO_PMT_MODE", kSetup, 0, OUTSRC_QELM_SET_PMT_TO_PMT_MODE,
                               [&](Slot fn) {
                                   if (fn(qelmp, arg, prepay_fcn, index_fcn, cashflow_storagetype, 0))
                                       fatal(qelmp->qelm_cmop, "QELM_SET_PMT_TO_PMT_MODE not allowed for this type of deal");
                                   return 0;
                               },
                               [&](CMO *cmop) {
                                   /* The library's own conversions are not the host's calls. */
                                   const bool recording =
                                       isr_recording_on(qelmp) &&
                                       (void *)prepay_fcn != (void *)&qelm_cf_conv2pmt_prepay_fcn &&
                                       (void *)prepay_fcn != (void *)&fake_pmt_to_pmt_prepay_fcn;
                                   if (recording)
                                       isr_record_call(qelmp, ISR_KIND_CALL, ISR_STEP_SET_PMT_TO_PMT_MODE,
                                                       (void *)qelmp, arg, (void *)prepay_fcn, (void *)index_fcn,
                                                       cashflow_storagetype, (const void *)options);
                                   setup(qelmp, cmop, prepay_fcn, index_fcn, cashflow_storagetype, options);
                                   if (recording) isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_SET_PMT_TO_PMT_MODE);
                                   return 0;
                               });
}

int qelm_pay_1period(QELM *qelmp, int ith_month, double *prinp, double *intp, double *cfp, double *balp)
{
    using Slot = void (*)(QELM *, int, double *, double *, double *, double *, int *);
    return qelm_outsourced_call<Slot>(qelmp, "QELM_PAY_1PERIOD", kPay, 1, OUTSRC_QELM_PAY_1PERIOD,
                                      [&](Slot fn) {
                                          int r = 0;
                                          fn(qelmp, ith_month, prinp, intp, cfp, balp, &r);
                                          return r;
                                      },
                                      [&](CMO *cmop) { return pay_month(qelmp, cmop, ith_month, prinp, intp, cfp, balp); });
}

double cmoi_pay_1period_info(CMO *cmop, const char *text)
{
    if (!text) fatal(cmop, "Incorrect second parameter (NULL) passed to qelm_pay_1period_info()");
    /* A text starting with "@" goes to the expression reader as it stands;
    ** any other is read in upper case. A formula the host parsed is the
    ** address of its stored text, so it reads back as the same formula:
    ** the text is read, never taken for the address of a parsed formula,
    ** which a host text could not be checked to be. */
    const bool as_is = text[0] == '@';
    /* The deal's expression buffers hold 16384 characters. */
    const size_t n = strlen(text);
    if (n > kInfoMax) {
        char msg[120];
        snprintf(msg, sizeof msg, "QELM_PAY_1PERIOD_INFO: text of %zu characters is longer than %d", n, (int)kInfoMax);
        fatal(cmop, msg);
    }
    std::string up(text);
    if (!as_is)
        for (char &ch : up) ch = (char)toupper((unsigned char)ch);
    EXPR exprp = cm_pars_expr_str(cmop, up.c_str());
    double v = 0.0;
    cm_run_trapped(
        cmop, [&] { v = cm_eval_expr(cmop, exprp); }, [&] { free_expr_unlink(exprp); });
    free_expr_unlink(exprp);
    return v;
}

double qelm_pay_1period_info(QELM *qelmp, const char *text)
{
    return qelm_standard_call(qelmp, "QELM_PAY_1PERIOD_INFO", "qelm_pay_1period_info", 0.0, [&](CMO *cmop) {
        /* The context flag, the current subname and the define variables'
        ** sticky values are the month's again afterwards. */
        CMOENV *envp = cm_cmoenvp(cmop);
        struct Back {
            CMO *cmop;
            CMOENV *envp;
            const char *subname;
            int64_t need_date;
            bool pushed = false;
            ~Back()
            {
                if (pushed) cmo_reset_definevar_flags(cmop, 8);
                cmop->cmo_idx_need_date = need_date;
                cmop->cmo_cur_subname = subname;
                if (envp) envp->cmoenv_transient_flags[0] = 0;
            }
        } back{cmop, envp, cmop->cmo_cur_subname, cmop->cmo_idx_need_date};
        if (envp) envp->cmoenv_transient_flags[0] = 1;
        cmop->cmo_cur_subname = nullptr;
        /* An index the text names is read at the current month's
        ** determination date, not at whichever date the last look-up of
        ** the run left behind. */
        cmop->cmo_idx_need_date = addmo_yyyymmdd(cmop->cmo_curdate, -cmop->cmo_index_lag_mos);
        cmo_reset_definevar_flags(cmop, 2);
        back.pushed = true;
        return cmoi_pay_1period_info(cmop, text);
    });
}

void qelm_pmt_to_pmt_cashflows(QELM *qelmp, long cf_option, int speed_type, int n_speeds, double *vspeeds, void *,
                               void *index_fcn, int storage, void *)
{
    CMO *cmop = qelmp->qelm_cmop;
    const bool top = !cmop->cmo_parent_cmop;
    /* Defaults run in the pools' calculator steps as in the whole run, from
    ** the scenario the set-up gives the deal (on a deal that models no
    ** losses as well: the set-up gives its calculator block the loss
    ** vectors). The aggregate marks come from the assumptions in force
    ** before the mode is set up, so that the set-up makes the unions the
    ** aggregate default and delinquency types are stated against. */
    const CFASSUM *eff = cmo_cfassum_in_force(cmop);
    if (!eff) eff = &qelmp->qelm_cfassum;
    cmoi_set_agg_marks(cmop, eff);
    /* That the collateral takes no defaults is said once, by the mode's
    ** set-up with the conversion's callback below. */
    /* 2, 3: any earlier mode left, the collateral set up again. */
    if (storage < 0) storage = QELMCFS_MEMSTORE;
    qelm_set_pmt_to_pmt_mode(qelmp, cf_option, nullptr, nullptr, storage, kKeepIndex);
    /* 4: the index forecasts of the request. */
    if (top) {
        cmop->cmo_explicit_date_fcasts = 0;
        qelm_setup_index_vects(qelmp, index_fcn);
    }
    /* 5 to 12: the months, the host-owned pointers put back on every way
    ** out. */
    try {
        cmo_update_cfassum_ptrs(cmop, 0);
        qelm_set_pmt_to_pmt_mode(qelmp, cf_option, qelm_cf_conv2pmt_prepay_fcn, nullptr, storage, kKeepIndex);
        cmop->cmo_speed_type = speed_type;
        give_block_speeds(cmop, n_speeds, vspeeds);
        for (int m = 1; m <= qelmp->qelm_run_nmonths; m++)
            if (qelm_pay_1period(qelmp, m, nullptr, nullptr, nullptr, nullptr)) break;
        cmop->cmo_speed_type = speed_type;
        cm_thread_end_pmt2pmt_poolscf(cmop);
        cmo_update_cfassum_ptrs(cmop, 1);
    } catch (const norva::CmoJump &) {
        cm_thread_end_pmt2pmt_poolscf(cmop);
        cmo_update_cfassum_ptrs(cmop, 1);
        /* The months paid moved the blocks' interest dates; the run's close
        ** is not reached. */
        cm_put_back_tree_update_values(cmop);
        /* The handle leaves the mode as a finished run does, so that the
        ** host's next cash-flow run is not refused as one inside it. */
        qelmp->qelm_pmt_to_pmt_mode = 0;
        throw;
    }
    /* 13: left over. */
    qelmp->qelm_pmt_to_pmt_mode = 0;
    qelmp->qelm_run_state = 4;
}

int cmoi_pmt_thaw(CMO *cmop, CMCPY_MOD *mod)
{
    /* The snapshot brings back the month of the last one-period call
    ** before it was filled. */
    cmcpy_thaw(cmop, mod);
    /* The months to come are paid again: the residual each paid into its
    ** period's surplus entry, which a period adds to, goes with them. */
    for (int p = cmop->cmo_curper; double *e = cm_surplus_entry(cmop, p); p++) *e = 0.0;
    return cmop->cmo_pmt_to_pmt_per;
}

CMCPY_MOD *qelm_pmt_to_pmt_freeze(QELM *qelmp)
{
    return qelm_standard_call(qelmp, "QELM_PMT_TO_PMT_FREEZE", "qelm_pmt_to_pmt_freeze", (CMCPY_MOD *)nullptr,
                              [&](CMO *cmop) -> CMCPY_MOD * {
        if (graded(cmop)) {
            if (!qelmp->qelm_pmt_to_pmt_mode)
                fatal(cmop, "QELM_PMT_TO_PMT_FREEZE:  prerequisite is  \nQELM_SET_PMT_TO_PMT_MODE with non-null prepay func");
            if ((cmop->cmo_deal_type == 19 || cmop->cmo_deal_type == 20) && cmop->cmo_cdo_flag == 2)
                fatal(cmop, "QELM_PMT_TO_PMT_FREEZE:  cannot be used for CDOs");
        }
        CMCPY_MOD *mod = cmcpy_malloc_mod(cmop, nullptr);
        cmop->cmo_pmt_to_pmt_frozen = 1;
        return mod;
    });
}

void qelm_pmt_to_pmt_refreeze(QELM *qelmp, CMCPY_MOD *snapshotp)
{
    qelm_standard_call(qelmp, "QELM_PMT_TO_PMT_REFREEZE", "qelm_pmt_to_pmt_refreeze", 0, [&](CMO *cmop) {
        if (graded(cmop) && (!qelmp->qelm_pmt_to_pmt_mode || !snapshotp))
            fatal(cmop, "QELM_PMT_REFREEZE:  prereq is QELM_SET_PMT_TO_PMT_FREEZE");
        if (snapshotp && cmop->cmo_frozen_state_stale) {
            cmcpy_free_mod(cmop, snapshotp, 0);
            cmcpy_malloc_mod(cmop, snapshotp);
        }
        cmcpy_freeze(cmop, snapshotp);
        return 0;
    });
}

void qelm_pmt_to_pmt_thaw(QELM *qelmp, CMCPY_MOD *snapshotp)
{
    qelm_standard_call(qelmp, "QELM_PMT_TO_PMT_THAW", "qelm_pmt_to_pmt_thaw", 0, [&](CMO *cmop) {
        if (graded(cmop) && (!qelmp->qelm_pmt_to_pmt_mode || !snapshotp))
            fatal(cmop, "QELM_PMT_THAW:  prerequisite is  \nQELM_SET_PMT_TO_PMT_FREEZE");
        if (!snapshotp) cmcpy_thaw(cmop, snapshotp);
        qelmp->qelm_pmt_to_pmt_last_month = cmoi_pmt_thaw(cmop, snapshotp);
        return 0;
    });
}

void qelm_pmt_to_pmt_toss(CMCPY_MOD **snapshotpp)
{
    if (!snapshotpp || !*snapshotpp) return;
    cmcpy_free_mod(nullptr, *snapshotpp, 1);
    *snapshotpp = nullptr;
}

namespace {

void copy_first_period_stages(CMO *cmop)
{
    auto visit = [&](BLOCK *blkp) {
        if (blkp->pb_hist_stagep) cm_cpy_block_stage_info_after_run_first_period_cfs(cmop, blkp);
    };
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next) visit(blkp);
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) visit(&irrp->irr_block);
}

} // namespace

void cm_run_first_period_cfs(CMO *cmop)
{
    /* 1, 2: the top deal's handle; nothing for re-securitised collateral
    ** or a deal without modelled payment rules. */
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    QELM *qelmp = topp->cmo_assoc_qelmp;
    if (!qelmp || cmop->cmo_childrefs || cmop->cmo_no_payrules) return;
    /* 3. */
    cmop->cmo_first_period_run = 1;
    /* 5: no prepayment, the deal's own index values. */
    qelm_set_pmt_to_pmt_mode(qelmp, 0, fake_pmt_to_pmt_prepay_fcn, fake_pmt_to_pmt_index_fcn, QELMCFS_MEMSTORE, nullptr);
    /* 7, 8: the months' outputs are not kept; the first-period rate
    ** modification. */
    std::vector<double> scratch((size_t)cmop->cmo_ntranches + 1);
    cm_cfassum_for_run_first_period_cfs(cmop, &qelmp->qelm_cfassum, 0);
    try {
        /* 10, 11: months until the first payment-rule period's span has
        ** passed. */
        const int span = cmop->cmo_max_payfreq > 0 ? cmop->cmo_max_payfreq : 1;
        bool seen = cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr) != 0;
        double *out = scratch.data();
        for (int m = 1; m <= qelmp->qelm_run_nmonths; m++) {
            if (qelm_pay_1period(qelmp, m, out, out, out, out)) break;
            if (seen) {
                if (cmop->cmo_curper > cmop->cmo_first_curper + span - 1) break;
            } else {
                seen = cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr) != 0;
            }
        }
    } catch (const norva::CmoJump &) {
        cm_cfassum_for_run_first_period_cfs(cmop, &qelmp->qelm_cfassum, 1);
        cm_put_back_tree_update_values(cmop);
        throw;
    }
    /* 12. The months stop short of the run's close: the blocks' interest
    ** dates go back to the update's here. */
    cm_cfassum_for_run_first_period_cfs(cmop, &qelmp->qelm_cfassum, 1);
    cm_put_back_tree_update_values(cmop);
    /* 14: a top deal's blocks with update-file stages, and the blocks of
    ** its IRR accounts, keep the stages the run put in force. */
    if (!cmop->cmo_parent_cmop) copy_first_period_stages(cmop);
    /* 15, 16, 17: out of the mode again. */
    qelm_set_pmt_to_pmt_mode(qelmp, 0, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    cm_calc_excess_interest(cmop);
    cmop->cmo_first_period_run = 0;
    if (qelmp->qelm_index_fcastp) qelmp->qelm_index_fcastp->inf_deal_value_flag = 0;
}
