/*
** The cash-flow run of a deal for one scenario (qelm_cashflows): the
** arguments checked, the call-start hook's callbacks taken, the taxable
** branch, the scenario chosen and the assumptions in force (the handle's,
** or the deal's own copy when the tree carries deal-determined
** assumptions), the speed set on the deal, the host's index callback asked
** for every index, the collateral projected for all periods, the
** scenario's result store selected, the liabilities paid period by period
** and the run closed; the selection of a scenario's stored results
** (qelm_memstore_ith_scenario); the speed-type check; the prepayment
** callback inside a run (qelm_pool_speed_fcn).
**
** However a run ends, the host's qelm_cashflows_force_conv2pmt and the
** no-activity word of the handle's assumptions get their values of the
** call's start back.
*/
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/recording/qelmisr.h"
#include "engine/results/cmodskio.h"
#include "engine/cfrun/cmoi_runopts.h"
#include "engine/clock/cmoclock.h"
#include "engine/cfrun/cmoi_speeds.h"
#include "engine/collatrun/cmoi_misc_scen.h"
#include "engine/api/qelm.h"
#include "engine/api/cmoi_colledit.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/qelm_cashflows.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/accounting/cmotax.h"
#include "engine/clock/cmoclock.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/period/cmopay_period.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/cfrun/cmoi_cfassum.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_int.h"
#include "engine/runtime/cmovects_svc.h"
#include "engine/calc/cmbs.h"
#include "engine/load/cmoinfo.h"
#include "sys/compdate.h"

namespace {

const char *kFn = "qelm_cashflows";

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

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

bool aggregate_loss(int t) { return t == QELMDEFAULT_VAGGMDR || t == QELMDEFAULT_VORIGAGGMDR || t == QELMDEFAULT_VFWDAGGMDR; }

/* What the run must put back however it ends: the host's conversion
** switch and, on a top deal, the no-activity word of the assumptions. */
struct RunKeep {
    int conv2pmt = 0;
    bool top = false;
    int allow_prepay = 0, allow_default = 0;
    void restore(QELM *qelmp) const
    {
        qelmp->qelm_cashflows_force_conv2pmt = conv2pmt;
        if (top) {
            qelmp->qelm_cfassum.cfa_allow_monthly_prepay = allow_prepay;
            qelmp->qelm_cfassum.cfa_allow_monthly_default = allow_default;
        }
    }
};

/* The months a child deal's periods are ahead of the periods its parent's
** speed vector counts from: from the date the parent's first projected
** period falls on in the child's calendar to the child's own first
** projected period. The deal reads its speeds that many entries on (the
** conversion to payment to payment through the deal, a whole run through
** its pool calculator block) for the run only. A deal without such a date,
** or run on the host's collateral flows, reads them from its own first
** period. */
class SpeedOffset {
public:
    explicit SpeedOffset(CMO *cmop) : cmop_(cmop) {}
    ~SpeedOffset()
    {
        cmop_->cmo_speed_offset = 0;
        if (blockp_) blockp_->mb_vect_shift = 0;
    }
    SpeedOffset(const SpeedOffset &) = delete;
    SpeedOffset &operator=(const SpeedOffset &) = delete;
    void take()
    {
        cmop_->cmo_speed_offset = 0;
        const int64_t apply = cmop_->cmo_apply_1st_speed_fcast_date;
        if (apply <= 0 || cmop_->cmo_coll_cf_fcn) return;
        const int64_t first = cm_curper_to_deal_paydate(cmop_, cmop_->cmo_startper);
        const int months = modiff_yyyymmdd(first, apply);
        if (months < 0) {
            CmoCheck check(cmop_, CM_ERRLEVEL_SERIOUS);
            if (check.active() && cm_cmoerrp(cmop_)->cmoerr_errchk_level > 0) {
                char msg[400];
                snprintf(msg, sizeof msg,
                         "\n Internal error: For deal %.200s apply_1st_speed_forecast_to_date %ld could not be later "
                         "than qelm_1st_speed_forecast %ld ",
                         cmop_->cmo_dealname ? cmop_->cmo_dealname : "", (long)apply, (long)first);
                cm_errdie(cmop_, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", "");
            }
        }
        cmop_->cmo_speed_offset = months;
    }
    /* The pool calculator block of the collateral run takes the offset. */
    void give_block()
    {
        if (!cmop_->cmo_speed_offset) return;
        blockp_ = cm_collat_pool_mbp(cmop_, "QELM_CASHFLOWS");
        blockp_->mb_vect_shift = (int16_t)cmop_->cmo_speed_offset;
    }

private:
    CMO *cmop_;
    MB *blockp_ = nullptr;
};

/* The callbacks of the run after the call-start hook: the hook may set
** the handle's; a field it left at its marker keeps what the handle held
** before the call. Without a hook the caller's stand. */
void take_callbacks_from_hook(QELM *qelmp, CMO *cmop, void **prepay_fcn, void **index_fcn)
{
    const QELMMISC_ALTERUSE *up = cmop->cmo_alterusep;
    if (!up || !up->altu_call_start_fcn) return;
    CFASSUM *cfa = &qelmp->qelm_cfassum;
    void *const old_prepay = cfa->cfa_prepay_fcn, *const old_index = cfa->cfa_index_fcn;
    cfa->cfa_prepay_fcn = (void *)qelm_cashflows_dummy_prepay_fcn;
    cfa->cfa_index_fcn = (void *)qelm_cashflows_dummy_index_fcn;
    qelm_call_start_hook(nullptr, qelmp, 1);
    if (cfa->cfa_prepay_fcn == (void *)qelm_cashflows_dummy_prepay_fcn) cfa->cfa_prepay_fcn = old_prepay;
    if (cfa->cfa_index_fcn == (void *)qelm_cashflows_dummy_index_fcn) cfa->cfa_index_fcn = old_index;
    *prepay_fcn = cfa->cfa_prepay_fcn;
    *index_fcn = cfa->cfa_index_fcn;
}

/* A deal that loading marked as run payment to payment: its settings say
** so (DEAL_REQUIRE_PMT2PMT_MODE, a present-value function with its own
** speed), or its rules buy, sell or recollateralise collateral. A
** time-series run fixes every pool's flows in the groups before the first
** period is paid, so a pool a rule buys would pay nothing after its
** purchase, and a pool sold or scaled would keep its old flows; one
** period at a time, each period projects the pools the deal holds then.
** A deal whose swap assets follow other pools runs so too: a reference
** keeps only its last four periods for its swaps, so each period of a
** reference must end before the swaps after it in the list read it. */
bool deal_needs_pmt_to_pmt(const CMO *cmop)
{
    if (cmop->cmo_require_pmt2pmt_mode || cmop->cmo_has_collat_trading) return true;
    for (const POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (pip->pi_category == PI_CATEGORY_SWAP && pip->pi_servp && pip->pi_servp->cmpiserv_ref_pip &&
            pip->pi_servp->cmpiserv_ref_pip != pip)
            return true;
    return false;
}

/* The reasons this run must go payment to payment, from the assumptions
** in force and, on a child, those the matriarch ran with. */
void set_conversion_reasons(QELM *qelmp, CMO *cmop, const CFASSUM *a)
{
    unsigned char r = 0;
    /* Defaults the deal's collateral does not take need no conversion. */
    if (aggregate_loss(a->cfa_loss_type) && cm_deal_has_credit_collat(cmop)) r |= 2;
    if (a->cfa_speed_type == QELMSPDT_VORIGAGGSMM) r |= 1;
    if (a->cfa_delinq_type == QELMDELINQTYPE_AGG) r |= 4;
    if (cmop->cmo_parent_cmop) r |= (unsigned char)(cmop->cmo_agg_marks & 7);
    cmop->cmo_conv2pmt_reasons = r;
    if (r) qelmp->qelm_cashflows_force_conv2pmt = 1;
}

/* A tranche request keeps the index callback only when the tranche (or,
** for all tranches, one of them) reads an index. */
void *prune_index_fcn(QELM *qelmp, CMO *cmop, int storage, void *index_fcn)
{
    if (!index_fcn || cmop->cmo_asset_types_declared) return index_fcn;
    if (storage >= 0) {
        const bool kind4 = qelmp->qelm_vtr_kind && qelmp->qelm_vtr_kind[storage] == 4;
        return cmoi_best_indexdep(cmop, storage, nullptr) >= 0 || kind4 ? index_fcn : nullptr;
    }
    if (storage != QELMCFS_MEMSTORE || cmop->cmo_dealpart_status == 2) return index_fcn;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (cmoi_best_indexdep(cmop, trp->t_trancheno, nullptr) >= 0) return index_fcn;
    return nullptr;
}

/* The host's speed vector copied into the handle: the run, and later runs
** of child deals that read the assumptions again, read the copy, never a
** vector the host may have released since. Entries 0 .. n_speeds are the
** host's; the copy holds one more, zero, for a count of 0. The copy itself
** passed back in (a run repeated on the assumptions it left) stays. */
double *keep_speeds(QELM *qelmp, CMO *cmop, int n_speeds, double *vspeeds)
{
    if (!vspeeds || n_speeds < 0 || vspeeds == qelmp->qelm_run_vspeeds) return vspeeds;
    const int maxlen = cmop->cmo_max_cf_vectsize;
    if (maxlen > 0 && n_speeds > maxlen) n_speeds = maxlen; /* the run reads no more */
    if (n_speeds > INT_MAX / 2) {
        char msg[120];
        snprintf(msg, sizeof msg, "QELM_CASHFLOWS: n_speeds(%d) is too large", n_speeds);
        fatal(cmop, msg);
    }
    const int need = n_speeds + 2;
    if (need > qelmp->qelm_run_vspeeds_cap) {
        double *grown = (double *)qelm_vect_alloc(cmop, need, sizeof(double));
        qelm_vect_free(cmop, (void **)&qelmp->qelm_run_vspeeds, qelmp->qelm_run_vspeeds_cap, sizeof(double));
        qelmp->qelm_run_vspeeds = grown;
        qelmp->qelm_run_vspeeds_cap = need;
    }
    double *copy = qelmp->qelm_run_vspeeds;
    memcpy(copy, vspeeds, sizeof(double) * (size_t)(n_speeds + 1));
    for (int i = n_speeds + 1; i < qelmp->qelm_run_vspeeds_cap; i++) copy[i] = 0.0;
    return copy;
}

void run(QELM *qelmp, CMO *cmop, long cf_option, int speed_type, int n_speeds, double *vspeeds, void *prepay_fcn,
         void *index_fcn, int storage, RunKeep &keep)
{
    const bool top = !cmop->cmo_parent_cmop;
    vspeeds = keep_speeds(qelmp, cmop, n_speeds, vspeeds);
    /* A deal read without its re-securitised collateral runs only on
    ** collateral flows the host supplies. */
    if (cmop->cmo_pars_topdeal_only && cmop->cmo_collat_not_processed && !qelmp->qelm_override_pool_cf_fcn) {
        char msg[300];
        snprintf(msg, sizeof msg, "QELM_CASHFLOWS: Not allowed for re-remic deal %.200s with qelmmisc_pars_topdeal_only=%d ",
                 cmop->cmo_dealname ? cmop->cmo_dealname : "", cmop->cmo_pars_topdeal_only);
        fatal(cmop, msg);
    }
    /* 3. */
    if (cmop->cmo_recursion_origin) fatal(cmop, "QELM_CASHFLOWS: can't run CF because of recursive reference");
    /* 4: the call-start hook may hand in the run's callbacks. */
    if (top) take_callbacks_from_hook(qelmp, cmop, &prepay_fcn, &index_fcn);
    /* 5: the no-activity word, put back at the end of the run. */
    if (top) {
        keep.top = true;
        keep.allow_prepay = qelmp->qelm_cfassum.cfa_allow_monthly_prepay;
        keep.allow_default = qelmp->qelm_cfassum.cfa_allow_monthly_default;
    }
    /* 6: the tranche request. */
    if (storage > 0) {
        if (storage > cmop->cmo_ntranches) {
            cm_tranche_errdieno(cmop, storage);
            return;
        }
        const TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[storage] : nullptr;
        if (trp && trp->t_components) storage = QELMCFS_MEMSTORE;
    }
    /* 7, 8: the taxable run takes the whole call. */
    if (cm_deal_runs_taxable_cf(cmop) && top && cf_option != 10291963) {
        qlm_tax_cashflows(qelmp, cf_option, speed_type, n_speeds, vspeeds, prepay_fcn, index_fcn, storage, nullptr);
        return;
    }
    /* 9: a child handle is refused, unless the engine's own child run
    ** (the standard child override) runs it. */
    if (qelmp->qelm_parent_qelmp && !cmop->cmo_run_by_child_worker)
        fatal(cmop, "QELM_CASHFLOWS: attempt to use \"rump\" qelm;  may only use topmost deal qelm.");
    /* 10: scenario and assumptions. */
    const int maxlen = cmop->cmo_max_cf_vectsize;
    const int nsp = maxlen > 0 && n_speeds > maxlen ? maxlen : n_speeds;
    if (top && qelmp->qelm_ith_scenario > 9999) {
        char msg[300];
        snprintf(msg, sizeof msg, "For topmost deal %.200s incorrect scenario %d. Must use SET_QELM_ITH_SCENARIO",
                 cmop->cmo_dealname ? cmop->cmo_dealname : "", qelmp->qelm_ith_scenario);
        fatal(cmop, msg);
    }
    cmoi_ith_scenario(cmop, cmop->cmo_multi_scenario ? qelmp->qelm_ith_scenario : 0, nullptr);
    if (top) valid_speed_type(cmop, speed_type, "QELM_CASHFLOWS:");
    check_speed_vector(cmop, speed_type, n_speeds, vspeeds, storage);
    cm_refuse_nonfinite_vect(cmop, "QELM_CASHFLOWS", "vspeeds", vspeeds, 1, nsp);
    CFASSUM *cfa = &qelmp->qelm_cfassum;
    cfa->cfa_speed_type = speed_type;
    cfa->cfa_n_speeds = nsp;
    cfa->cfa_vspeeds = vspeeds;
    cfa->cfa_prepay_fcn = prepay_fcn;
    cfa->cfa_index_fcn = index_fcn;
    /* 12: the host-owned pointers saved; a tree with per-deal overrides
    ** rebuilds the deal's copy. */
    if (top) {
        cmo_update_cfassum_ptrs(cmop, 0);
        if (cmop->cmo_has_deal_assumptions) cm_update_cmo_qelm_cfassump(cmop);
    }
    /* 13: per-deal copies are applied pool by pool, through the prepayment
    ** path, even when the host gave no callback. */
    CMO *matp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (matp->cmo_has_deal_assumptions && !prepay_fcn) {
        prepay_fcn = (void *)qelm_dummy_speed_fcn;
        cfa->cfa_prepay_fcn = prepay_fcn;
    }
    const CFASSUM *eff = cmo_cfassum_in_force(cmop);
    if (!eff) eff = cfa;
    /* 14: threads are turned on by the collateral run, for the runs of the
    ** child deals that back pools (cmo_collat_cf). A top deal's run starts
    ** with no worker failure on record: the collateral run raises a kept
    ** one before its pools, so a failure of the run before must not fail
    ** this one. A child run on a worker keeps the tree's record. */
    if (top && cmop->cmo_thread_ctrlp) {
        CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
        cmoth_set_flag(&c->cmoth_errdie_raised, 0);
        c->cmoth_err_state = 0;
        c->cmoth_err_msg = nullptr;
    }
    /* 16, 18: runs that need payment to payment are converted: a deal
    ** that loading marked for it, and the run's own reasons. */
    if (deal_needs_pmt_to_pmt(cmop)) qelmp->qelm_cashflows_force_conv2pmt = 1;
    set_conversion_reasons(qelmp, cmop, eff);
    /* 17: a child deal run for its parent reads the parent's speeds at the
    ** parent's months, in this run only. */
    SpeedOffset offset(cmop);
    offset.take();
    if (qelmp->qelm_cashflows_force_conv2pmt && !cmop->cmo_collat_replaced) {
        qelm_pmt_to_pmt_cashflows(qelmp, cf_option, speed_type, nsp, vspeeds, prepay_fcn, index_fcn, storage, nullptr);
        return;
    }
    /* 20. */
    if (qelmp->qelm_cashflows_force_daycount_method == QELM_DAYCOUNT_VECTOR)
        fatal(cmop, "QELM_CASHFLOWS:  Can't run with forced daycount method as QELM_DAYCOUNT_VECTOR. Reset "
                    "qelm_cashflows_force_daycount_method");
    if (qelmp->qelm_pmt_to_pmt_mode)
        fatal(cmop, "QELM_CASHFLOWS:  Can't be called by Pmt_to_pmt mode. Call QELM_PAY_1PERIOD instead.");
    /* A converted run left its callback on the deal: the deal leaves the
    ** mode first. */
    if (cmop->cmo_pmt_to_pmt_prepay_fcn) qelm_set_pmt_to_pmt_mode(qelmp, cf_option, nullptr, nullptr, storage, nullptr);
    cmop->cmo_loan_progress_fcn = qelmp->qelm_loan_progress_fcn;
    cmop->cmo_opinfo_govern_loancf_fcn = qelmp->qelm_opinfo_govern_loancf_fcn;
    /* 21: a POOL_MBS deal is rebuilt from its pools. */
    if (cmop->cmo_poolmbs_setup) {
        cmoi_setup_poolmbs_deal(qelmp, cmop);
        qelmp->qelm_run_nmonths = cmo_setup_collat_cf(cmop, 1);
        cmo_refill_tranche_info(qelmp);
    }
    /* 23, 24. */
    cmoi_validate_cashflows_parameters(cmop, storage, "QELM_CASHFLOWS:");
    index_fcn = prune_index_fcn(qelmp, cmop, storage, index_fcn);
    qelmp->qelm_run_state = 2;
    qelmp->qelm_cashflow_storagetype = storage;
    /* 25a: the speeds. */
    CMO_POOL_SPEED_FCN speed_wrapper = prepay_fcn ? cmo_ipool_speed_fcn : nullptr;
    if (storage != QELMCFS_ONLYTRANCHES)
        cmo_ispeeds(cmop, cm_qelm_speed_to_deal(speed_type, nsp), nsp, vspeeds, (void *)speed_wrapper);
    /* 25b, 25c: the aggregate marks and the scenario's losses, recoveries
    ** and delinquencies. Without its loss model a deal has no vectors to
    ** project defaults into: it would run as if there were none. */
    cmoi_set_agg_marks(cmop, eff);
    cm_note_defaults_without_credit_collat(cmop, eff);
    cm_prepare_defaults_without_loss_model(cmop, eff);
    if (storage != QELMCFS_ONLYTRANCHES) cmoi_set_misc_scenario_info_for_poolcf(cmop, nullptr, nullptr, const_cast<CFASSUM *>(eff));
    /* 25d: the index vectors, before the loan-progress hook. */
    if (top) {
        cmop->cmo_explicit_date_fcasts = 0;
        qelm_setup_index_vects(qelmp, index_fcn);
    }
    /* 25e: the loan-progress hook before the run; a non-zero answer ends
    ** the call quietly, the run state left at 2. */
    if (qelmp->qelm_loan_progress_fcn && top) {
        auto fcn = (QELM_LOAN_PROGRESS_FCN)qelmp->qelm_loan_progress_fcn;
        CmoCallbackFrame frame(cmop);
        const int r = fcn(qelmp, nullptr, 5, 0, 1, 0, nullptr, nullptr);
        frame.done();
        if (r) NORVA_RAISE(norva::CmoJump, CMO_RETURN_LONGJMP);
    }
    qelmp->qelm_run_state = 3;
    /* 25g: the handle's run options into the deal. */
    qelm_push_run_settings(qelmp, cmop, eff);
    /* 25h. */
    qelmp->qelm_run_nmonths = cmo_setup_collat_cf(cmop, 1);
    /* 25i: the result store, one period beyond the run for a raised last period. */
    cmop->cmo_run_first_period = cmop->cmo_first_curper;
    cmop->cmo_run_last_period = cmop->cmo_last_curper;
    cm_qelmio_set(qelmp, storage);
    cmop->cmo_collat_only_run = cmop->cmo_dskio_only_collat;
    cmop->cmo_dskio_last_coup = 0;
    cm_init_cmoio(cmop, 0, nullptr);
    /* 25k. The collateral run starts on the clock the deal's set-up left
    ** (its first period), as the first run after the open does: an earlier
    ** run left the clock at its own last period, and the host's override
    ** flows are placed from the deal's current date. */
    if (storage != QELMCFS_ONLYTRANCHES) {
        cm_date1(cmop);
        offset.give_block();
        const int n = cmo_collat_cf(cmop, speed_wrapper, 1);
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

void cm_note_defaults_without_credit_collat(CMO *cmop, const CFASSUM *eff)
{
    if (!eff || eff->cfa_loss_type == QELMDEFAULT_NONE || cm_deal_has_credit_collat(cmop)) return;
    CmoCheck check(cmop, CM_ERRLEVEL_EXPRNOISE);
    if (!check.active()) return;
    char msg[400];
    snprintf(msg, sizeof msg,
             "Deal %.200s: its collateral is agency-guaranteed and takes no defaults; the default assumptions "
             "(cfa_loss_type %d) do not apply",
             cmop->cmo_dealname ? cmop->cmo_dealname : "", eff->cfa_loss_type);
    cm_errdie(cmop, CM_ERRLEVEL_EXPRNOISE, nullptr, msg, "", "");
}

void cm_prepare_defaults_without_loss_model(CMO *cmop, const CFASSUM *eff)
{
    if (!eff || eff->cfa_loss_type == QELMDEFAULT_NONE || cmop->cmo_has_loss_model) return;
    /* Collateral that takes no defaults needs no loss vectors. */
    if (!cm_deal_has_credit_collat(cmop)) return;
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    MB *mbp = topp->cmo_pool_mbp;
    if (!mbp || mbp->mb_vlossprincipal) return;
    const bool threads = topp->cmo_thread_ctrlp && topp->cmo_thread_ctrlp->cmoth_ctrl_active;
    {
        std::optional<CmothLock> lock;
        if (threads) lock.emplace(topp, topp->cmo_thread_ctrlp->cmoth_vects_mutex);
        cmomb_alloc_realloc_lossvects(topp, mbp);
    }
    if (threads) cm_thread_realloc_pool_mbp_etc(topp);
}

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

int qelm_memstore_ith_scenario(QELM *qelmp, int for_reading)
{
    CMO *cmop = qelmp->qelm_cmop;
    char msg[400];
    const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    const bool top = !cmop->cmo_parent_cmop;
    const int value = qelmp->qelm_ith_scenario;
    /* 1. */
    if (top && value > 9999) {
        snprintf(msg, sizeof msg, "For topmost deal %.200s incorrect scenario %d. Must use SET_QELM_ITH_SCENARIO", name,
                 value);
        fatal(cmop, msg);
    }
    /* 2: the scenario the handle means. */
    CMO *matp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    const QELM *topq = matp->cmo_assoc_qelmp ? matp->cmo_assoc_qelmp : qelmp;
    const int followed = cmop->cmo_multi_scenario ? topq->qelm_ith_scenario : 0;
    int s = followed;
    if (for_reading && !cmop->cmo_run_by_child_worker) {
        if (value > 9999) {
            s = value - 10000;
            if (!top && !cmop->cmo_multi_scenario) {
                if (s != matp->cmo_saved_child_scenario) {
                    snprintf(msg, sizeof msg,
                             "For child deal %.200s scenario set by SET_QELM_ITH_SCENARIO(...,%d) is not accessible: "
                             "cashflows run for multiple scenarios but was not saved for the child deal",
                             name, s);
                    fatal(cmop, msg);
                }
                s = 0;
            }
        } else if (!top && value > 0) {
            snprintf(msg, sizeof msg,
                     "For child deal %.200s to access cashflows for scenario %d must use "
                     "SET_QELM_ITH_SCENARIO(child_qelmp,%d)",
                     name, value, value);
            fatal(cmop, msg);
        } else if (!top) {
            s = 0;
        }
    }
    /* 3. */
    cmoi_check_ith_scenario(cmop, s);
    /* 4: a stored scenario. */
    if (cmop->cmo_v_scen_dskiop && s >= 0 && s < cmop->cmo_v_scen_dskio_cap && cmop->cmo_v_scen_dskiop[s]) {
        cmoi_ith_scenario(cmop, s, nullptr);
        return 0;
    }
    /* 5: none. */
    if (for_reading && value > 9999) {
        snprintf(msg, sizeof msg,
                 "For deal %.200s scenario set by SET_QELM_ITH_SCENARIO(...,%d): cashflows did not run for this scenario",
                 name, s);
        fatal(cmop, msg);
    }
    cmoi_ith_scenario(cmop, s, nullptr);
    return 1;
}

void qelm_cashflows_dummy_prepay_fcn(QELM *, void *, int, int, int, double *) {}
void qelm_cashflows_dummy_index_fcn(QELM *, int) {}
void qelm_dummy_speed_fcn(QELM *, void *, int, int, int, double *) {}

void qelm_cashflows(QELM *qelmp, long cf_option, int speed_type, int n_speeds, double *vspeeds,
                    QELM_PREPAY_FCN prepay_fcn, QELM_INDEX_SET_FCN index_fcn, int cashflow_storagetype,
                    void *reserved)
{
    (void)reserved;
    bool failed = false;
    /* The slot takes neither the option nor the reserved argument. */
    using Slot = void (*)(QELM *, int, int, double *, QELM_PREPAY_FCN, QELM_INDEX_SET_FCN, int);
    qelm_outsourced_call<Slot>(qelmp, "QELM_CASHFLOWS", kFn, 1, OUTSRC_QELM_CASHFLOWS,
                               [&](Slot fn) {
                                   fn(qelmp, speed_type, n_speeds, vspeeds, prepay_fcn, index_fcn,
                                      cashflow_storagetype);
                                   return 0;
                               },
                               [&](CMO *cmop) {
        isr_record_cashflows_call(qelmp, cf_option, speed_type, n_speeds, vspeeds, (void *)prepay_fcn,
                                  (void *)index_fcn, cashflow_storagetype, reserved);
        RunKeep keep;
        keep.conv2pmt = qelmp->qelm_cashflows_force_conv2pmt;
        try {
            run(qelmp, cmop, cf_option, speed_type, n_speeds, vspeeds, (void *)prepay_fcn, (void *)index_fcn,
                cashflow_storagetype, keep);
        } catch (const norva::CmoJump &j) {
            /* However the run ends, a raised conversion switch and the
            ** no-activity word go back to the host's: a later run must not
            ** inherit this one's. */
            keep.restore(qelmp);
            failed = j.jmpcode != CMO_RETURN_LONGJMP;
            throw;
        }
        keep.restore(qelmp);
        isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_CASHFLOWS);
        return 0;
    });
    /* The wrapper puts back the run state of the call's start; after a
    ** failed run that would let the statistics price the store of an
    ** earlier run (or the half-written one of this run) as this run's. A
    ** handle that had run before is left at 2: arguments taken, no run
    ** finished. */
    if (failed && qelmp->qelm_run_state > 2) qelmp->qelm_run_state = 2;
}

void qelm_pool_speed_fcn(QELM *qelmp, void *pool, int period)
{
    CMO *cmop = qelm_wrapper_deal(qelmp, "QELM_SPEED_FCN");
    if (cmop->cmo_class_pv_mode != 2 && qelmp->qelm_run_state != 3 && cm_cmoerrp(cmop)->cmoerr_errchk_level >= 0)
        fatal(cmop, "QELM_SPEED_FCN:  call must be within QELM_CASHFLOWS");
    CFASSUM *cfa = &qelmp->qelm_cfassum;
    auto fcn = (QELM_PREPAY_FCN)cfa->cfa_prepay_fcn;
    if (fcn) {
        /* The host runs with no trap of ours and one callback at a time. */
        CmoCallbackFrame frame(cmop);
        fcn(qelmp, pool, period, qelmp->qelm_month, cfa->cfa_n_speeds, cfa->cfa_vspeeds);
        frame.done(); /* raises what the host flagged (99) */
        cm_refuse_nonfinite_vect(cmop, "QELM_SPEED_FCN", "the prepayment callback's vspeeds", cfa->cfa_vspeeds, 1,
                                 cfa->cfa_n_speeds);
    }
    /* What the host changed reaches the copies the engine reads. */
    (void)pool;
    CMO *dealp = cmop;
    CMO *matp = dealp->cmo_where_is_matriarch ? dealp->cmo_where_is_matriarch : dealp;
    if (matp->cmo_has_deal_assumptions) cm_update_cmo_qelm_cfassump(dealp);
    if (cm_thread_on(dealp) == CMOTH_CFRUN && cm_thread_get_cmoth_envp(dealp)) cm_threads_update_cmoth_cfassum_activep(dealp);
}

void qelm_push_run_settings(QELM *qelmp, CMO *cmop, const CFASSUM *a)
{
    const int settle_reset = cmo_iset_cf_stuff(cmop, 1, qelmp->qelm_do_optredeems, qelmp->qelm_optredeem_fcn, qelmp->qelm_ignore_index_capflrs,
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
    /* The deal's own settlement is back: so are the handle's dates and lists. */
    if (settle_reset) cmo_refill_tranche_info(qelmp);
}
