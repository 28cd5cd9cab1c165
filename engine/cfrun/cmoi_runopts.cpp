/*
** The parameters and options of a cash-flow run (see cmoi_runopts.h).
**
** The walk of cmo_iset_cf_stuff visits every deal of the tree once and
** starts each without its clean-up-call holdback model state. A run puts
** back the deal's own settlement that a forward settlement moved; no
** freeze snapshot is kept yet.
*/
#include "engine/cfrun/cmoi_runopts.h"
#include "engine/cfrun/cmoi_holdback.h"

#include <algorithm>
#include <cstdio>

#include "engine/api/qelm_handle.h"
#include "engine/clock/cmosettle.h"
#include "engine/collatrun/cmocdu_collat_reset.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmotraverse.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

bool has_residual(const CMO *cmop)
{
    return cmop->cmo_vtranches && cmop->cmo_vtranches[0] && cmop->cmo_vtranches[0]->t_block_list;
}

template <class T>
T *make_rule(CMO *cmop)
{
    return (T *)norvasys_sizemalloc_exact((int64_t)sizeof(T), &cmop->cmo_sys, nullptr);
}

/* The prepayment-penalty option the deal was read with. */
int parse_time_prepaypenalty(const CMO *cmop)
{
    if (cmop->cmo_include_prepay_penalty) return CMO_PREPAYPEN_SETTINGS;
    return cmop->cmo_altercollatp->altc_include_prepaypenalty;
}

/* A run may not ask for penalties the deal was not read for. */
void check_prepaypenalty(CMO *cmop, int run)
{
    char msg[400];
    const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    if (run < 0 || (run & ~CMO_PREPAYPEN_VALID_MASK)) {
        snprintf(msg, sizeof msg, "Invalid value %d of qelm_include_prepaypenalty ", run);
        fatal(cmop, msg);
    }
    const int parsed = parse_time_prepaypenalty(cmop);
    if (!(parsed & CMO_PREPAYPEN_YMP) && (run & CMO_PREPAYPEN_YMP)) {
        snprintf(msg, sizeof msg,
                 "Deal %.200s parsed with qelmmisc_altercollat.altc_include_prepaypenalty=%d (YMP=NO). Not allowed to "
                 "override with qelm_include_prepaypenalty=%d (YMP=YES)",
                 name, parsed, run);
        fatal(cmop, msg);
    }
    if (!(parsed & CMO_PREPAYPEN_POINTS) && (run & CMO_PREPAYPEN_POINTS)) {
        snprintf(msg, sizeof msg,
                 "Deal %.200s parsed with qelmmisc_altercollat.altc_include_prepaypenalty=%d (POINTS=NO). Not allowed "
                 "to override with qelm_include_prepaypenalty=%d (POINTS=YES)",
                 name, parsed, run);
        fatal(cmop, msg);
    }
    if ((parsed & CMO_PREPAYPEN_IGNORE_LOCKOUT) && !(run & CMO_PREPAYPEN_IGNORE_LOCKOUT)) {
        snprintf(msg, sizeof msg,
                 "Deal %.200s parsed with qelmmisc_altercollat.altc_include_prepaypenalty=%d (ignore prepay lockout). "
                 "Not allowed to override with qelm_include_prepaypenalty=%d (use prepay lockout)",
                 name, parsed, run);
        fatal(cmop, msg);
    }
}

const QELM *top_handle(const CMO *cmop)
{
    const CMO *m = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    return m->cmo_assoc_qelmp;
}

} // namespace

int cmoi_validate_cashflows_parameters(CMO *cmop, int trancheno, const char *caller)
{
    char msg[700];
    if (trancheno >= 0) {
        if (trancheno == 0 && !has_residual(cmop)) {
            snprintf(msg, sizeof msg, "%.500s can't get tranche number 0; deal has no residual", caller);
            fatal(cmop, msg);
        }
        if (trancheno > cmop->cmo_ntranches) {
            snprintf(msg, sizeof msg, "%.500s tranche number(%d) > ntranches(%d) ", caller, trancheno,
                     cmop->cmo_ntranches);
            fatal(cmop, msg);
        }
    }
    /* Below 0 only the storage codes are known; any other number would
    ** be taken for a tranche to keep and fail only when it is read. */
    if (trancheno < 0 && trancheno != QELMCFS_NOWHERE && trancheno != QELMCFS_MEMSTORE &&
        trancheno != QELMCFS_ONLYCOLLAT && trancheno != QELMCFS_ONLYTRANCHES) {
        snprintf(msg, sizeof msg,
                 "%.500s unknown cashflow_storagetype(%d): a tranche number or QELMCFS_NOWHERE(-1), "
                 "QELMCFS_MEMSTORE(-2), QELMCFS_ONLYCOLLAT(-4) or QELMCFS_ONLYTRANCHES(-5)",
                 caller, trancheno);
        fatal(cmop, msg);
    }
    if (cmop->cmo_no_payrules) {
        snprintf(msg, sizeof msg, "%.500s is not allowed for INFO-ONLY deals (qelm_no_payrules_modeled=TRUE)", caller);
        fatal(cmop, msg);
    }
    if (cmop->cmo_parent_cmop) return 1;
    CMO *m = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    for (CMO *p = m; p; p = p->cmo_next_tree_cmop) {
        p->cmo_default_balloonextp = (void *)global_dummy_balloon_extension;
        p->cmo_default_balloonext2p = (void *)global_dummy_balloon_extension;
    }
    return 1;
}

void cmo_set_force_daycount_businessday(CMO *cmop, int cashflows, int daycount, int businessday)
{
    cmop->cmo_cf_bday_forced_none = 0;
    if (cashflows) {
        if (daycount == -2) daycount = -1;
        if (businessday == -2) businessday = -1;
    }
    DAYCOUNT **dcpp = cashflows ? &cmop->cmo_cf_force_daycountp : &cmop->cmo_stats_force_daycountp;
    BUSINESSDAY **bdpp = cashflows ? &cmop->cmo_cf_force_bdayp : &cmop->cmo_stats_force_bdayp;
    if (businessday == -1) {
        cmo_free_businessdayp(cmop, bdpp);
    } else {
        if (!*bdpp) *bdpp = make_rule<BUSINESSDAY>(cmop);
        (*bdpp)->bday_method = (signed char)(businessday == -3 ? 0 : businessday);
        if (businessday == -3 && cashflows) cmop->cmo_cf_bday_forced_none = 1;
    }
    if (daycount == -1) {
        cmo_free_daycountp(cmop, dcpp);
    } else {
        if (!*dcpp) *dcpp = make_rule<DAYCOUNT>(cmop);
        (*dcpp)->daycount_method = (signed char)(daycount == -3 ? 0 : daycount);
        if (daycount == 0 && !*bdpp) {
            *bdpp = make_rule<BUSINESSDAY>(cmop);
            (*bdpp)->bday_method = 0;
        }
    }
}

void cmo_free_force_rules(CMO *cmop)
{
    cmo_free_daycountp(cmop, &cmop->cmo_cf_force_daycountp);
    cmo_free_businessdayp(cmop, &cmop->cmo_cf_force_bdayp);
    cmo_free_daycountp(cmop, &cmop->cmo_stats_force_daycountp);
    cmo_free_businessdayp(cmop, &cmop->cmo_stats_force_bdayp);
}

namespace {
const char kCfStuffWalk = 0; /* the walk of cmo_iset_cf_stuff */
} // namespace

int cmo_iset_cf_stuff(CMO *cmop, int toplevel, const int *do_optredeems, void *optredeem_fcn,
                      int ignore_index_capflrs, int ignore_capflrs, int ignore_credits,
                      int ignore_credsupp_fully_insured, int credsupp_exclude_defeased,
                      int credsupp_use_group_directed, int prepay_method, int force_daycount,
                      int force_businessday, int disallow_cleanup, void *override_pool_cf_fcn,
                      void *replace_buy_collat_fcn, int buy_collat_max_remterm, long buy_collat_end_date,
                      int n_reinv_rates, double *vreinv_rates, int use_hist_delinq, int n_delinq_rates,
                      double *vdelinq_rates, int prefund_loan_prep, int prefund_loan_def, int prefund_loan_payint,
                      int balloonext_nmonths_max, int include_prepaypenalty, int do_optsink, void *info_1period_fcn,
                      int info_1period_flag)
{
    /* Every deal of the tree once per walk: the deal itself, then its child
    ** deals in list order; while the tree runs threaded, the given deal only. */
    int settle_reset = 0;
    auto visit = [&](CMO *dealp) {
        const QELM *q = top_handle(dealp);
        /* 1: a top deal whose handle has run (or is running) starts from the
        ** collateral its files gave. */
        if (!dealp->cmo_parent_cmop && q && q->qelm_run_state > 1) cm_reset_collat_to_step_parse(dealp);
        /* 2: the options in order. */
        dealp->cmo_do_optredeems[0] = (unsigned char)do_optredeems[0];
        dealp->cmo_do_optredeems[1] = (unsigned char)do_optredeems[1];
        dealp->cmo_optredeem_fcn = optredeem_fcn;
        dealp->cmo_ignore_index_capflrs = (unsigned char)ignore_index_capflrs;
        /* The cells a payment-to-payment run asks of the host's index
        ** callback are floored as the forecasts of a whole run are. */
        dealp->cmo_no_index_floor = (unsigned char)ignore_index_capflrs;
        dealp->cmo_ignore_capflrs = (unsigned char)ignore_capflrs;
        dealp->cmo_ignore_credits = (unsigned char)ignore_credits;
        dealp->cmo_ignore_credsupp_fully_insured = (unsigned char)ignore_credsupp_fully_insured;
        dealp->cmo_credsupp_exclude_defeased = (unsigned char)credsupp_exclude_defeased;
        dealp->cmo_credsupp_use_group_directed = (unsigned char)credsupp_use_group_directed;
        dealp->cmo_prepay_method = (unsigned char)prepay_method;
        dealp->cmo_cleanup_mode = (unsigned char)disallow_cleanup;
        if (dealp->cmo_keep_override_pool_cf_fcn == 0) dealp->cmo_override_pool_cf_fcn = override_pool_cf_fcn;
        dealp->cmo_replace_buy_collat_fcn = replace_buy_collat_fcn;
        dealp->cmo_buy_collat_max_remterm = buy_collat_max_remterm;
        dealp->cmo_buy_collat_end_date = buy_collat_end_date;
        dealp->cmo_n_cashflow_reinv_rates = n_reinv_rates;
        dealp->cmo_vcashflow_reinv_rates = vreinv_rates;
        dealp->cmo_use_hist_delinq = (unsigned char)use_hist_delinq;
        dealp->cmo_n_delinq_rates = n_delinq_rates;
        dealp->cmo_vdelinq_rates = vdelinq_rates;
        dealp->cmo_prefund_loan_prep = (unsigned char)prefund_loan_prep;
        dealp->cmo_prefund_loan_def = (unsigned char)prefund_loan_def;
        dealp->cmo_prefund_loan_payint = (unsigned char)prefund_loan_payint;
        dealp->cmo_do_optsink = (unsigned char)do_optsink;
        dealp->cmo_info_1period_fcn = info_1period_fcn;
        dealp->cmo_info_1period_flag = info_1period_flag;
        /* 3: a child deal prepared by its parent and run for the first period
        ** only reuses its previous results; otherwise the handle decides. */
        dealp->cmo_use_reremic_prev_cf =
            (dealp->cmo_first_period_run && dealp->cmo_child_has_run) || (q && q->qelm_use_reremic_prev_cf_run_results)
                ? 1
                : 0;
        /* 4: the deal keeps no balloon-extension vector of its own yet. */
        dealp->cmo_balloonext_nmonths_max = std::max(dealp->cmo_balloonext_nmonths_max, balloonext_nmonths_max);
        /* 5: no collateral cash-flow override exists yet. */
        dealp->cmo_intshort_collect =
            dealp->cmo_has_intshort_rules && q && q->qelm_cfassum.cfa_loss_unsched_pay_dd >= 1 ? 1 : 0;
        /* 6, 7. */
        if (dealp->cmo_altercollatp) check_prepaypenalty(dealp, include_prepaypenalty);
        cmoi_store_prepaypenalty_option(dealp, include_prepaypenalty);
        /* 8: a run starts from the deal's own settlement: one a forward
        ** settlement moved is put back, and the caller refreshes what the
        ** handle shows of it. */
        if (toplevel && dealp == cmop && dealp->cmo_load_settle_date > 0 &&
            dealp->cmo_settle_date != dealp->cmo_load_settle_date) {
            dealp->cmo_settle_date = dealp->cmo_load_settle_date;
            cm_reset_settle_info(dealp);
            settle_reset = 1;
        }
        /* 9. */
        if (force_daycount != -1 || force_businessday != -1) {
            dealp->cmo_run_forced_dc_bd = 1;
            cmo_set_force_daycount_businessday(dealp, 1, force_daycount, force_businessday);
        } else if (dealp->cmo_run_forced_dc_bd) {
            cmo_set_force_daycount_businessday(dealp, 1, -1, -1);
        }
        /* 10. */
        if (q) {
            bool any = false;
            for (int k = 0; k < 3; ++k) {
                dealp->cmo_vdelinqmon_rates[k] = q->qelm_cfassum.cfa_vdelinqmon_rates[k];
                any = any || dealp->cmo_vdelinqmon_rates[k];
            }
            if (any) dealp->cmo_has_delinqmon_rates = 1;
        }
        /* 11: a run starts without the clean-up-call holdback's model state
        ** of an earlier run. 12: no freeze snapshot or square cache table is
        ** kept yet. */
        cm_free_ccp_holdback_state(dealp);
        return true;
    };
    cm_traverse_tree(cmop, &kCfStuffWalk, true, visit);
    return settle_reset;
}

CM_RELEASE_HOOK(CMO_REL_FORCE_RULES, cmo_free_force_rules); /* released with the deal (cm_free) */
