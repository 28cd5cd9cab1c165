/*
** The scenario's losses, defaults, severities, recoveries and delinquencies
** moved from the run's assumptions into the deals of the tree and their
** calculator blocks.
**
** A deal-level call (no block) keeps the scenario kinds in force before the
** run, fills the deal's pool block and walks the child deals; it notes
** whether the deal's collateral takes defaults at all (agency pools take
** none: their blocks get loss type 0). A default type the run cannot apply
** is refused. A pool-level
** call (one block, inside the run) may not ask for more than the deal was
** set up for: a run set up without losses cannot start them from a host
** callback, recovery and delay months may not grow past their values
** before the run, and the aggregate kinds need their marks.
**
** A pool keeps its own vectors of per-asset STANDARDIZE variables in its
** private record; around a host prepayment callback the pool's work record
** holds a copy of the assumptions (cmoi_update_cfassum_pip).
*/
#include "engine/collatrun/cmoi_misc_scen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/runtime/cmoerr.h"
#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmotraverse.h"
#include "sys/commutil_mem.h"

namespace {

const char kPenaltyWalk = 0;
const char kScenarioWalk = 0;
const char kAggMarksWalk = 0;

/* The pool cash-flow type of reverse mortgages. */
const int kReverseMortgageCfType = 12;

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

const char *deal_name(const CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

CMO *top_deal(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* The assumptions are the top handle's own (not a per-pool or per-thread copy). */
bool handles_own(CMO *cmop, const CFASSUM *cfap)
{
    const QELM *q = top_deal(cmop)->cmo_assoc_qelmp;
    return q && cfap == &q->qelm_cfassum;
}

/* The deal's calculator block: the thread's pool block while threads run. */
MB *deal_block(CMO *cmop) { return cm_thread_on(cmop) ? cm_thread_get_pool_mbp(cmop) : cmop->cmo_pool_mbp; }

bool aggregate_loss_type(int t)
{
    return t == QELMDEFAULT_VAGGMDR || t == QELMDEFAULT_VORIGAGGMDR || t == QELMDEFAULT_VFWDAGGMDR;
}

/* The default types a run applies: the constant types MDR, CDR, SDA,
** ORIG_MDR, ORIG_CDR and SDR (1 to 5, 7), the vector types 11 to 24 (the
** aggregate ones run payment to payment), the window types 90 and 91,
** the mixture 92 and 93, no defaults. The aggregate rate 6 needs factors
** no run gives, and 94 is the calculator's own frozen state. */
bool applicable_loss_type(int t)
{
    return (t >= 1 && t <= 5) || t == 7 || (t >= 11 && t <= 24) || (t >= 90 && t <= 93);
}

/* The constant types, whose rate is the block's mb_loss_default. */
bool constant_loss_type(int t) { return (t >= 1 && t <= 5) || t == 7; }

/* A default type the run cannot apply is refused, never dropped. */
void check_loss_type(CMO *cmop, const CFASSUM *a)
{
    if (a->cfa_loss_type == QELMDEFAULT_NONE || applicable_loss_type(a->cfa_loss_type)) return;
    char msg[200];
    snprintf(msg, sizeof msg, "qelmp->qelm_cfassum.cfa_loss_type (%d) is not a default type the cash-flow run applies",
             a->cfa_loss_type);
    fatal(cmop, msg);
}

/* The loss type the deal's loans take: none when the deal carries no
** credit collateral (its pools are agency-guaranteed), whatever the
** scenario asks. */
int deal_loss_type(const CMO *cmop, const CFASSUM *a)
{
    return cmop->cmo_no_credit_collat ? QELMDEFAULT_NONE : a->cfa_loss_type;
}

/* Frees v and, for a positive count, makes count + 1 zeroed doubles. */
void remake(CMO *cmop, double *&v, int count)
{
    if (v) norvasys_free(v, 0, &cmop->cmo_sys, nullptr);
    v = nullptr;
    if (count >= 1)
        v = (double *)norvasys_sizemalloc_exact((int64_t)(count + 1) * (int64_t)sizeof(double), &cmop->cmo_sys,
                                                nullptr);
}

/* A default or severity vector for the block: copied into the block's own
** vector (the deal's maximum length + 21 doubles, count + 1 values at
** most) when it owns its vectors, freed when the source is absent;
** borrowed otherwise. */
void give_vect(CMO *cmop, MB *mbp, double *&dst, double *src, int n)
{
    if (!mbp->mb_owns_vects) {
        dst = src;
        return;
    }
    if (!src) {
        if (dst) norvasys_free(dst, 0, &cmop->cmo_sys, nullptr);
        dst = nullptr;
        return;
    }
    const int len = std::max(cmop->cmo_max_cf_vectsize, 0) + 21;
    if (!dst) dst = (double *)norvasys_sizemalloc_exact((int64_t)len * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
    const int take = std::min(std::max(n, 0) + 1, len);
    memcpy(dst, src, (size_t)take * sizeof(double));
}

/* Recovery and delay months: raised before the run, never grown inside it. */
void check_recovery_months(CMO *cmop, POOL_INFO *pip, const CFASSUM *a)
{
    const bool before_run = !pip || cmop->cmo_cur_pip != pip;
    if (before_run) {
        cmop->cmo_max_recov_months =
            std::max({cmop->cmo_max_recov_months, a->cfa_loss_n_delayrec_frac, a->cfa_n_delinq_recov_frac});
        return;
    }
    char msg[400];
    if (a->cfa_loss_n_delayrec_frac > cmop->cmo_max_recov_months) {
        snprintf(msg, sizeof msg,
                 "For deal %.200s number of months after liquidation over which delayed recoveries occur "
                 "cfa_loss_n_delayrec_frac (%d) exceeds initial setting for the deal (%d) before calling qelm_cashflows",
                 deal_name(cmop), a->cfa_loss_n_delayrec_frac, cmop->cmo_max_recov_months);
        fatal(cmop, msg);
    }
    if (a->cfa_n_delinq_recov_frac > cmop->cmo_max_recov_months) {
        snprintf(msg, sizeof msg,
                 "For deal %.200s delinq payment recovery delay months cfa_n_delinq_recov_frac (%d) exceeds initial "
                 "setting before calling qelm_cashflows (%d)",
                 deal_name(cmop), a->cfa_n_delinq_recov_frac, cmop->cmo_max_recov_months);
        fatal(cmop, msg);
    }
    const int init_lag = top_deal(cmop)->cmo_init_loss_recov_lag;
    if (a->cfa_loss_recov_lag > init_lag) {
        snprintf(msg, sizeof msg,
                 "For deal %.200s number of recovery months after default cfa_loss_recov_lag (%d) exceeds initial "
                 "setting before calling qelm_cashflows (%d)",
                 deal_name(cmop), a->cfa_loss_recov_lag, init_lag);
        fatal(cmop, msg);
    }
}

/* The scalar settings of the block. */
void copy_scalars(CMO *cmop, POOL_INFO *pip, MB *mbp, const CFASSUM *a)
{
    mbp->mb_loss_servicer_advances = (unsigned char)a->cfa_loss_servicer_advances;
    mbp->mb_total_repay_rate = a->cfa_total_repayment_rate;
    mbp->mb_total_repay_cap_defaults_frac = a->cfa_total_repayment_cap_defaults_frac;
    /* The block keeps the unadvanced shares. */
    mbp->mb_loss_p_noadv_frac = 1.0 - a->cfa_loss_servicer_advance_p_frac;
    mbp->mb_loss_i_noadv_frac = 1.0 - a->cfa_loss_servicer_advance_i_frac;
    mbp->mb_loss_balloon_special = (unsigned char)a->cfa_loss_balloon_special;
    mbp->mb_loss_matur_special = (unsigned char)a->cfa_loss_matur_special;
    mbp->mb_loss_vinit_defaults = a->cfa_loss_vinit_defaults;
    mbp->mb_loss_vinit_severity = a->cfa_loss_vinit_severity;
    uint32_t method = (uint32_t)a->cfa_loss_severity_method;
    if (cmop->cmo_treat_excess_loss_as_neg_recovery) method |= 32;
    if (cmop->cmo_losssev_gross_recov_intloss_after_princ) method |= 0x200;
    mbp->mb_loss_severity_method = method;
    mbp->mb_allow_monthly_prepay = (unsigned char)a->cfa_allow_monthly_prepay;
    mbp->mb_allow_monthly_default = (unsigned char)a->cfa_allow_monthly_default;
    mbp->mb_n_penalty_haircuts = a->cfa_n_prepaypenalty_haircut_rates;
    mbp->mb_prepay_method = pip && pip->pi_cftype == kReverseMortgageCfType
                                ? (unsigned char)(cmop->cmo_revprp_method + 100)
                                : cmop->cmo_prepay_method;
}

/* The pool into the block again when the forced amortisation changed; its
** yield-maintenance terms otherwise. */
void reconvert_pool(CMO *cmop, POOL_INFO *pip, MB *mbp, const CFASSUM *a)
{
    if (!pip) return;
    if (cmop->cmo_force_loan_amort_set == a->cfa_force_loan_amort) {
        if (pip->pi_ymp) cm_pi_to_mbs_ym(cmop, pip, mbp);
        return;
    }
    /* The conversion resets what the scenario set: keep it. */
    const unsigned char loss_type = mbp->mb_loss_type, prepay_method = mbp->mb_prepay_method;
    cm_pi_to_mbs(cmop, pip, mbp);
    mbp->mb_loss_type = loss_type;
    mbp->mb_prepay_method = prepay_method;
    if (pip->pi_ymp) cm_pi_to_mbs_ym(cmop, pip, mbp);
    cmop->cmo_force_loan_amort_set = a->cfa_force_loan_amort;
}

/* Deal level with losses: the vectors they read must be there. */
void check_deal_loss_vects(CMO *cmop, const CFASSUM *a)
{
    if (!a->cfa_loss_vdefaults)
        fatal(cmop, " qelmp->qelm_cfassum.cfa_loss_vdefaults  vector should be allocated before qelm_cashflows() or "
                    "qelm_set_pmt_to_pmt_mode()");
    if (!a->cfa_loss_vseverity)
        fatal(cmop, " qelmp->qelm_cfassum.cfa_loss_vseverity  vector should be allocated before qelm_cashflows() or "
                    "qelm_set_pmt_to_pmt_mode()");
    if (a->cfa_loss_type == QELMDEFAULT_VMIX && !a->cfa_loss_vdeftypes)
        fatal(cmop, " for qelmp->qelm_cfassum.cfa_loss_type = QELMDEFAULT_VMIX  qelmp->qelm_cfassum.cfa_loss_vdeftypes "
                    " vector should be allocated before qelm_cashflows() or qelm_set_pmt_to_pmt_mode()");
}

/* The rates of the scenario that the host gave (entries 1 .. n of each
** vector the run reads) must be finite numbers: one that is not would run
** through every later period of every loan. The loss vectors count only
** when the scenario takes defaults. */
void refuse_nonfinite_rates(CMO *cmop, const CFASSUM *a)
{
    static const char kWhere[] = "QELM_CASHFLOWS/QELM_SET_PMT_TO_PMT_MODE";
    const bool losses = a->cfa_loss_type != QELMDEFAULT_NONE;
    const struct {
        bool read;
        const char *name;
        const double *v;
        int n;
    } rates[] = {
        {losses, "qelm_cfassum.cfa_loss_vdefaults", a->cfa_loss_vdefaults, a->cfa_loss_n_defaults},
        {losses, "qelm_cfassum.cfa_loss_vseverity", a->cfa_loss_vseverity, a->cfa_loss_n_severity},
        {losses, "qelm_cfassum.cfa_loss_vintseverity", a->cfa_loss_vintseverity, a->cfa_loss_n_intseverity},
        {true, "qelm_cfassum.cfa_vdelinq_rates", a->cfa_vdelinq_rates, a->cfa_n_delinq_rates},
        {true, "qelm_cfassum.cfa_draw_vrates", a->cfa_draw_vrates, a->cfa_draw_n_rates},
        {true, "qelm_cfassum.cfa_int_reduce_vrate", a->cfa_int_reduce_vrate, a->cfa_int_reduce_nrate},
        {true, "qelm_cfassum.cfa_cash_reduce_vfrac", a->cfa_cash_reduce_vfrac, a->cfa_cash_reduce_nfrac},
        {true, "qelm_cfassum.cfa_spserv_collect_vfrac", a->cfa_spserv_collect_vfrac, a->cfa_spserv_collect_nfrac},
    };
    for (const auto &r : rates)
        if (r.read) cm_refuse_nonfinite_vect(cmop, kWhere, r.name, r.v, 1, r.n);
}

/* A rate modification the run applies must name a method the calculator
** knows: 0 subtract, 1 multiply by 1 - rate, 2 set, 3 cap. Another would
** leave every coupon as it is while the run reports the loans modified. */
void refuse_unknown_ratemod_methods(CMO *cmop, const CFASSUM *a)
{
    auto check = [&](const CFA_RATEMOD *r, const std::string &name) {
        if (!r || r->cfaratemod_nrate < 1 || r->cfaratemod_applyto == 0 || !r->cfaratemod_vrate) return;
        if (r->cfaratemod_method >= 0 && r->cfaratemod_method <= 3) return;
        char msg[256];
        std::snprintf(msg, sizeof msg,
                      "QELM_CASHFLOWS/QELM_SET_PMT_TO_PMT_MODE: %s.cfaratemod_method = %d: must be 0 (subtract), "
                      "1 (multiply by 1 - rate), 2 (set) or 3 (cap)",
                      name.c_str(), r->cfaratemod_method);
        fatal(cmop, msg);
    };
    check(a->cfa_ratemodp, "qelm_cfassum.cfa_ratemodp");
    if (auto *const *more = static_cast<CFA_RATEMOD *const *>(a->cfa_v_addl_ratemodp))
        for (int i = 0; more[i]; ++i) check(more[i], "qelm_cfassum.cfa_v_addl_ratemodp[" + std::to_string(i) + "]");
}

/* Pool level (inside a host callback): no kind the deal was not set up for. */
void check_pool_kinds(CMO *cmop, const MB *mbp, const CFASSUM *a)
{
    const CMO *topp = top_deal(cmop);
    const unsigned marks = topp->cmo_agg_marks | cmop->cmo_agg_marks;
    if (!mbp->mb_loss_vdefaults && a->cfa_loss_type != QELMDEFAULT_NONE)
        fatal(cmop, "qelmp->qelm_cfassum.cfa_loss_type not equal to QELMDEFAULT_NONE  within user's prepay fcn.\n"
                    "Please, set  qelmp->qelm_cfassum.cfa_loss_type to a value not equal to QELMDEFAULT_NONE before "
                    "calling qelm_cashflows() or qelm_set_pmt_to_pmt_mode()");
    if (aggregate_loss_type(a->cfa_loss_type) && !(marks & 2)) {
        char msg[400];
        snprintf(msg, sizeof msg,
                 "qelmp->qelm_cfassum.cfa_loss_type equal to %s within user's prepay fcn.\nPlease, set "
                 "qelmp->qelm_cfassum.cfa_loss_type to QELMDEFAULT_VAGGMDR, QELMDEFAULT_VORIGAGGMDR or "
                 "QELMDEFAULT_VFWDAGGMDR before calling qelm_cashflows() ",
                 a->cfa_loss_type == QELMDEFAULT_VORIGAGGMDR ? "QELMDEFAULT_VORIGAGGMDR" : "QELMDEFAULT_VAGGMDR");
        fatal(cmop, msg);
    }
    if (a->cfa_speed_type == QELMSPDT_VORIGAGGSMM && !(marks & 1))
        fatal(cmop, "qelmp->qelm_cfassum.cfa_speed_type equal to QELMSPDT_VORIGAGGSMM within user's prepay fcn.\n"
                    "Please, set qelmp->qelm_cfassum.cfa_speed_type to QELMSPDT_VORIGAGGSMM before calling "
                    "qelm_cashflows() ");
    if (a->cfa_delinq_type == QELMDELINQTYPE_AGG && !(marks & 4))
        fatal(cmop, "qelmp->qelm_cfassum.cfa_delinq_type equal to QELMDELINQTYPE_AGG within user's prepay fcn.\n"
                    "Please, set qelmp->qelm_cfassum.cfa_delinq_type to QELMDELINQTYPE_AGG before calling "
                    "qelm_cashflows() ");
    if (a->cfa_loss_type == QELMDEFAULT_VMIX && !mbp->mb_loss_vdeftypes)
        fatal(cmop, "qelmp->qelm_cfassum.cfa_loss_type equal to QELMDEFAULT_VMIX  within user's prepay fcn.\n"
                    "Please, set qelmp->qelm_cfassum.cfa_loss_type = QELMDEFAULT_VMIX before calling qelm_cashflows() ");
}

/* With losses: the counts, the delayed-recovery buffers and the
** partial-liquidation lag. */
void set_losses(CMO *cmop, MB *mbp, const CFASSUM *a)
{
    mbp->mb_loss_n_defaults = a->cfa_loss_n_defaults;
    mbp->mb_loss_n_severity = a->cfa_loss_n_severity;
    mbp->mb_loss_n_intseverity = a->cfa_loss_n_intseverity;
    mbp->mb_loss_n_recov_lags = a->cfa_loss_n_recov_lags;
    MB_WORK *wp = mbp->mb_workp;
    const int n = a->cfa_loss_n_delayrec_frac;
    if (n != mbp->mb_loss_n_delayrec_frac || (n > 0 && wp && !wp->w_vdelayrec[0])) {
        mbp->mb_loss_n_delayrec_frac = (int16_t)n;
        if (wp) {
            for (double *&v : wp->w_vdelayrec) remake(cmop, v, n);
            wp->w_delayrec_nmon = n;
        }
    }
    mbp->mb_loss_n_partliq_frac = (int16_t)(a->cfa_loss_vpartliq_frac ? a->cfa_loss_recov_lag : 0);
}

/* Without losses at deal level: nothing of them stays in the block. */
void clear_losses(CMO *cmop, MB *mbp)
{
    mbp->mb_loss_n_defaults = mbp->mb_loss_n_severity = mbp->mb_loss_n_intseverity = mbp->mb_loss_n_recov_lags = 0;
    mbp->mb_loss_n_delayrec_frac = 0;
    mbp->mb_loss_n_servicer_advance_frac = 0;
    if (MB_WORK *wp = mbp->mb_workp) {
        for (double *&v : wp->w_vdelayrec) remake(cmop, v, 0);
        wp->w_delayrec_nmon = 0;
    }
    mbp->mb_loss_n_partliq_frac = 0;
}

/* Advancing and delinquencies; returns the delinquency-recovery months. */
int set_delinquencies(CMO *cmop, MB *mbp, const CFASSUM *a)
{
    mbp->mb_loss_n_servicer_advance_frac = a->cfa_loss_n_servicer_advance_frac;
    mbp->mb_delinq_type = (unsigned char)a->cfa_delinq_type;
    mbp->mb_n_delinq_rates = a->cfa_n_delinq_rates;
    MB_WORK *wp = mbp->mb_workp;
    const int n = a->cfa_n_delinq_recov_frac;
    if (n != mbp->mb_n_delinq_recov_frac || (n > 0 && wp && !wp->w_vdelinq_recov)) {
        mbp->mb_n_delinq_recov_frac = n;
        if (wp) {
            remake(cmop, wp->w_vdelinq_recov, n);
            wp->w_delinq_recov_nmon = n;
        }
    }
    return n;
}

/* The assumptions in force for the deal: the thread's copy while threads
** run, else the top handle's. */
CFASSUM *assumptions_in_force(CMO *cmop)
{
    if (cm_thread_on(cmop)) return cm_thread_get_cfassump(cmop);
    QELM *q = top_deal(cmop)->cmo_assoc_qelmp;
    if (!q) fatal(cmop, "CM_SET_LOAN_MISC_SCENARIO_INFO_FOR_POOLCF: the deal has no handle and so no assumptions");
    return &q->qelm_cfassum;
}

} // namespace

int cmoi_set_misc_scenario_pool_mb(CMO *cmop, POOL_INFO *pip, MB *mbp, CFASSUM *a, int pool_level)
{
    /* 1 */
    check_loss_type(cmop, a);
    const int loss_type = deal_loss_type(cmop, a);
    mbp->mb_loss_type = (unsigned char)loss_type;
    mbp->mb_loss_recov_lag = (int16_t)a->cfa_loss_recov_lag;
    /* 2 */
    if (cmop->cmo_needs_pool_scenario) check_recovery_months(cmop, pip, a);
    /* 3, 4 */
    copy_scalars(cmop, pip, mbp, a);
    reconvert_pool(cmop, pip, mbp, a);
    const bool own = handles_own(cmop, a);
    if (!(pool_level && own)) {
        /* 6: the block takes the assumptions' vectors. */
        give_vect(cmop, mbp, mbp->mb_loss_vdefaults, a->cfa_loss_vdefaults, a->cfa_loss_n_defaults);
        give_vect(cmop, mbp, mbp->mb_loss_vseverity, a->cfa_loss_vseverity, a->cfa_loss_n_severity);
        mbp->mb_loss_vdeftypes = reinterpret_cast<int32_t *>(a->cfa_loss_vdeftypes);
        mbp->mb_loss_vintseverity = a->cfa_loss_vintseverity;
        mbp->mb_loss_vdelayrec_frac = a->cfa_loss_vdelayrec_frac;
        mbp->mb_vpenalty_haircut = a->cfa_vprepaypenalty_haircut_rates;
        mbp->mb_vdelinq_recov_frac = a->cfa_vdelinq_recov_frac;
        mbp->mb_vdelinq_rates = a->cfa_vdelinq_rates;
        mbp->mb_loss_vrecov_lags = reinterpret_cast<int32_t *>(a->cfa_loss_vrecov_lags);
        mbp->mb_loss_vpartliq_frac = a->cfa_loss_vpartliq_frac;
        mbp->mb_loss_vservicer_advance_p_frac = a->cfa_loss_vservicer_advance_p_frac;
        mbp->mb_loss_vservicer_advance_i_frac = a->cfa_loss_vservicer_advance_i_frac;
    }
    if (!pool_level) {
        /* 7, 9, 10 */
        if (a->cfa_loss_type != QELMDEFAULT_NONE) check_deal_loss_vects(cmop, a);
        refuse_nonfinite_rates(cmop, a);
        refuse_unknown_ratemod_methods(cmop, a);
        if (loss_type != QELMDEFAULT_NONE)
            set_losses(cmop, mbp, a);
        else
            clear_losses(cmop, mbp);
    } else {
        /* 8, 9 */
        check_pool_kinds(cmop, mbp, a);
        if (loss_type != QELMDEFAULT_NONE) set_losses(cmop, mbp, a);
    }
    /* A constant default type takes its rate from the first entry of the
    ** default vector, as a one-entry vector type does: the host gives its
    ** rates as vectors only. */
    mbp->mb_loss_default = constant_loss_type(loss_type) && mbp->mb_loss_vdefaults && mbp->mb_loss_n_defaults >= 1
                               ? mbp->mb_loss_vdefaults[1]
                               : 0.0;
    /* 11 */
    return set_delinquencies(cmop, mbp, a);
}

void cmoi_set_misc_scenario_info_for_poolcf_prepaypenalty(CMO *cmop, POOL_INFO *pip, MB *mbp, const CFASSUM *a)
{
    (void)pip;
    if (mbp) {
        cmoi_store_prepaypenalty_option(cmop, a->cfa_include_prepaypenalty);
        return;
    }
    auto visit = [&](CMO *dealp) {
        cmoi_store_prepaypenalty_option(dealp, a->cfa_include_prepaypenalty);
        return true;
    };
    cm_traverse_tree(cmop, &kPenaltyWalk, true, visit);
}

void cmoi_set_misc_scenario_info_for_poolcf(CMO *cmop, POOL_INFO *pip, MB *mbp, CFASSUM *a)
{
    const bool pool_level = mbp != nullptr;
    auto one = [&](CMO *dealp, MB *blockp) {
        if (!pool_level) {
            /* Whether the deal's collateral takes defaults at all, once per run. */
            dealp->cmo_no_credit_collat = cm_deal_has_credit_collat(dealp) ? 0 : 1;
            dealp->cmo_init_speed_type = a->cfa_speed_type;
            dealp->cmo_init_loss_type = a->cfa_loss_type;
            dealp->cmo_init_loss_recov_lag = a->cfa_loss_recov_lag;
            dealp->cmo_init_delinq_type = a->cfa_delinq_type;
            dealp->cmo_has_delinqmon_rates = 0;
        }
        dealp->cmo_loss_type = (unsigned char)deal_loss_type(dealp, a);
        dealp->cmo_n_balloon_extensions = a->cfa_n_balloon_extensions;
        /* The assumptions' own records: the shared dummy is never written. */
        dealp->cmo_default_balloonextp = const_cast<BALLOONEXT *>(a->cfa_vballoon_extensions);
        dealp->cmo_default_balloonext2p = const_cast<BALLOONEXT *>(a->cfa_vballoon_extensions);
        dealp->cmo_draw_type = a->cfa_draw_type;
        dealp->cmo_use_hist_delinq = (unsigned char)a->cfa_use_hist_delinq;
        dealp->cmo_n_delinq_rates = a->cfa_n_delinq_rates;
        dealp->cmo_vdelinq_rates = a->cfa_vdelinq_rates;
        for (int k = 0; k < 3; ++k) {
            dealp->cmo_vdelinqmon_rates[k] = a->cfa_vdelinqmon_rates[k];
            if (a->cfa_vdelinqmon_rates[k]) dealp->cmo_has_delinqmon_rates = 1;
        }
        dealp->cmo_prepay_method = (unsigned char)a->cfa_prepay_method;
        dealp->cmo_revprp_method = a->cfa_revprp_method;
        dealp->cmo_cure_non_performing = (unsigned char)a->cfa_cure_non_performing;
        dealp->cmo_reremic_cfs_special = (unsigned char)a->cfa_reremic_cfs_special;
        if (blockp) cmoi_set_misc_scenario_pool_mb(dealp, pip, blockp, a, pool_level);
        if (!pool_level) dealp->cmo_loss_unsched_pay_dd = (unsigned char)a->cfa_loss_unsched_pay_dd;
    };
    if (pool_level) {
        one(cmop, mbp);
        return;
    }
    auto visit = [&](CMO *dealp) {
        one(dealp, deal_block(dealp));
        return true;
    };
    cm_traverse_tree(cmop, &kScenarioWalk, true, visit);
}

void cm_set_loan_misc_scenario_info_for_poolcf(CMO *cmop, POOL_INFO *pip, MB *mbp)
{
    if (!cmop->cmo_deal_has_prepay_penalties && !cmop->cmo_needs_pool_scenario) return;
    CFASSUM *a = assumptions_in_force(cmop);
    if (cmop->cmo_deal_has_prepay_penalties) cmoi_set_misc_scenario_info_for_poolcf_prepaypenalty(cmop, pip, mbp, a);
    if (cmop->cmo_needs_pool_scenario) cmoi_set_misc_scenario_info_for_poolcf(cmop, pip, mbp, a);
}

void cmoi_store_prepaypenalty_option(CMO *cmop, int include_prepaypenalty)
{
    /* INCLUDE_PREPAY_PENALTY of the deal's SETTINGS wins over the run. */
    cmop->cmo_include_prepaypenalty = cmop->cmo_include_prepay_penalty ? (int)CMO_PREPAYPEN_SETTINGS : include_prepaypenalty;
    if (!cmop->cmo_first_period_run && cmop->cmo_include_prepaypenalty >= 4) cmop->cmo_calc_prepay_penalties = 1;
    /* A deal whose loans carry penalty terms, or whose host models
    ** penalties, has its groups sum the loans' penalty vectors, so that the
    ** collateral accessors, the excess interest and the rules see them. */
    if (cmop->cmo_deal_has_prepay_penalties || cmop->cmo_calc_prepay_penalties) cmop->cmo_sum_prepay_penalty = 1;
}

void cmoi_set_agg_marks(CMO *cmop, const CFASSUM *a)
{
    unsigned char marks = 0;
    if (a->cfa_speed_type == QELMSPDT_VORIGAGGSMM) marks |= 1;
    if (aggregate_loss_type(a->cfa_loss_type)) marks |= 2;
    if (a->cfa_delinq_type == QELMDELINQTYPE_AGG) marks |= 4;
    auto visit = [&](CMO *dealp) {
        dealp->cmo_agg_marks = marks;
        return true;
    };
    cm_traverse_tree(cmop, &kAggMarksWalk, true, visit);
}

namespace {

/* Per-asset STANDARDIZE variables carry one vector per pool. */
bool per_asset(const DEFINEVAR *dvp) { return dvp && dvp->dv_stdvar_mode == 2; }

void free_node(CMO *cmop, CMO_PI_STDVAR *np)
{
    if (np->pisv_v) norvasys_free(np->pisv_v, 0, &cmop->cmo_sys, nullptr);
    norvasys_free(np, sizeof *np, &cmop->cmo_sys, nullptr);
}

} // namespace

CMO_PI_STDVAR *cm_access_pi_standardvar_vect(CMO *cmop, POOL_INFO *pip, DEFINEVAR *dvp, int mode)
{
    if (dvp && !per_asset(dvp)) return nullptr;
    CMO_PI_INTERNAL *ip = cm_pi_own_internalp(cmop, pip);
    if (mode == CMO_PI_STDVAR_REMOVE && !dvp) {
        for (CMO_PI_STDVAR *np = ip->piinternal_stdvarp; np;) {
            CMO_PI_STDVAR *next = np->pisv_next;
            free_node(cmop, np);
            np = next;
        }
        ip->piinternal_stdvarp = nullptr;
        return nullptr;
    }
    if (!dvp) return nullptr;
    CMO_PI_STDVAR *prev = nullptr, *np = ip->piinternal_stdvarp;
    while (np && np->pisv_varno != dvp->dv_varno) prev = np, np = np->pisv_next;
    if (mode == CMO_PI_STDVAR_STORE) {
        const int n = dvp->dv_n_override;
        if (n < 1 || !dvp->dv_v_override) return np;
        if (np) {
            if (np->pisv_v) norvasys_free(np->pisv_v, 0, &cmop->cmo_sys, nullptr);
            np->pisv_v = nullptr;
        } else {
            np = (CMO_PI_STDVAR *)norvasys_sizemalloc_exact(sizeof(CMO_PI_STDVAR), &cmop->cmo_sys, nullptr);
            np->pisv_varno = dvp->dv_varno;
            np->pisv_next = ip->piinternal_stdvarp;
            ip->piinternal_stdvarp = np;
        }
        np->pisv_v = (double *)norvasys_sizemalloc_exact((int64_t)(n + 1) * (int64_t)sizeof(double), &cmop->cmo_sys,
                                                         nullptr);
        memcpy(np->pisv_v, dvp->dv_v_override, (size_t)(n + 1) * sizeof(double));
        np->pisv_n = n;
        return np;
    }
    if (mode == CMO_PI_STDVAR_REMOVE) {
        if (!np) return nullptr;
        (prev ? prev->pisv_next : ip->piinternal_stdvarp) = np->pisv_next;
        free_node(cmop, np);
        return nullptr;
    }
    return np;
}

void cmoi_update_cfassum_pip(QELM *qelmp, POOL_INFO *pip, CFASSUM *cfap, int mode, int copy_a, int copy_b)
{
    CMO *cmop = qelmp ? qelmp->qelm_cmop : nullptr;
    if (!pip) {
        fatal(cmop, "CMO_UPDATE_CFASSUM_PIP: internal error: pip is NULL ");
        return;
    }
    /* Pools keep no link to their deal: the handle's deal owns the pool. */
    CMO *dealp = cmop;
    if (mode == CMO_PIP_SAVE) {
        if (!pip->pi_mb_workp) cm_malloc_pi_mb_workp(dealp, pip);
        MB_WORK *wp = pip->pi_mb_workp;
        if (wp->w_cfassump) {
            if (cm_cmoerrp(dealp)->cmoerr_errchk_level > 11)
                cm_errdie(dealp, CM_ERRLEVEL_SERIOUS, nullptr,
                          "CMO_UPDATE_CFASSUM_PIP: internal error: mb_workp->w_cfassump != NULL for PIP_SAVE ", "",
                          "");
            CFASSUM *old = static_cast<CFASSUM *>(wp->w_cfassump);
            cm_cfassum_free(dealp, &old);
            wp->w_cfassump = nullptr;
        }
        wp->w_cfassump = cm_cpymalloc_cfassump_length(dealp, nullptr, cfap, 0, 0, nullptr);
        for (DEFINEVAR *dvp = dealp->cmo_first_stdvarp; dvp; dvp = dvp->dv_next_stdvar) {
            if (!per_asset(dvp)) continue;
            CMO_PI_STDVAR *np = cm_access_pi_standardvar_vect(dealp, pip, dvp, CMO_PI_STDVAR_LOOKUP);
            if (dvp->dv_n_override >= 1 && dvp->dv_v_override) {
                if (!np || !np->pisv_fixed) cm_access_pi_standardvar_vect(dealp, pip, dvp, CMO_PI_STDVAR_STORE);
            } else if (np && !np->pisv_fixed) {
                cm_access_pi_standardvar_vect(dealp, pip, dvp, CMO_PI_STDVAR_REMOVE);
            }
        }
        return;
    }
    if (mode == CMO_PIP_RESTORE) {
        MB_WORK *wp = pip->pi_mb_workp;
        if (!wp || !wp->w_cfassump) {
            fatal(dealp, "CMO_UPDATE_CFASSUM_PIP: internal error: mb_workp->w_cfassump is NULL ");
            return;
        }
        cm_cpymalloc_cfassump_length(dealp, cfap, static_cast<CFASSUM *>(wp->w_cfassump), copy_a, copy_b, nullptr);
        for (DEFINEVAR *dvp = dealp->cmo_first_stdvarp; dvp; dvp = dvp->dv_next_stdvar)
            if (per_asset(dvp) && dvp->dv_n_override >= 1 && dvp->dv_v_override &&
                !cm_access_pi_standardvar_vect(dealp, pip, dvp, CMO_PI_STDVAR_LOOKUP))
                dvp->dv_n_override = 0;
        return;
    }
    fatal(dealp, "CMO_UPDATE_CFASSUM_PIP: bad update_mode");
}
