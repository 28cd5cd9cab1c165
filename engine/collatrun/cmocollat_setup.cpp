/*
** The collateral run set-up: the number of collateral periods a run needs.
**
** Built: the pools' terms, the host's remaining term of the collateral it
** supplies, bond-value collateral, the reinvestment and buying periods,
** termination dates, the collateral clock's lead over the deal clock, the
** run state of child deals and the refinement of the deal's cash-flow
** reinvestment type, the other deals of a tree, clean-up-call holdbacks,
** blocks extending the collateral to their last scheduled periods
** (pb_last_sched_curper, 0 while a block's clock has not given it).
*/
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collat/cmocollat_proj_hooks.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/collatrun/cmocollat_run.h"

#include <algorithm>


#include "engine/runtime/cmoholdback_rec.h"
#include "engine/clock/cmoclock.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_types.h"

/* Step 14-15: the run state of a child deal its parent drives. A child
** asked to reuse its results of the previous run must have run once. */
static void setup_child_run_state(CMO *cmop)
{
    const QELM *hp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch->cmo_assoc_qelmp : nullptr;
    if (cmop->cmo_parent_cmop && hp && hp->qelm_use_reremic_prev_cf_run_results) {
        if (!cmop->cmo_child_has_run) {
            char msg[400];
            snprintf(msg, sizeof msg,
                     "Flag qelm_use_reremic_prev_cf_run_results set incorrectly for deal %.200s. Cashflows should "
                     "run at least once before setting this flag",
                     cmop->cmo_dealname ? cmop->cmo_dealname : "");
            cm_errdie(cmop, 0, nullptr, msg, "", "");
        }
        cmop->cmo_child_run_thru_per = 9999;
        cmop->cmo_reuse_prev_cf_results = 1;
        return;
    }
    if (!cmop->cmo_keep_child_run_state) {
        cmop->cmo_child_run_thru_per = 0;
        cmop->cmo_reuse_prev_cf_results = 0;
    }
}

int cmo_setup_collat_cf(CMO *cmop, int full)
{
    /* 1 */
    cmop->cmo_run_max_remterm = cmop->cmo_max_remterm_init;
    cmop->cmo_max_alt_remterm = cmop->cmo_max_alt_remterm_init;
    /* 2: the run starts in the month of the collateral pay date of the
    ** deal's latest update; a deal without one keeps its month. */
    if (cmop->cmo_latest_cdu_date > 0) {
        const int64_t paydate = cm_clock_cdu_date_to_coll_paydate(cmop, cmop->cmo_latest_cdu_date);
        cmop->cmo_curmonth = cmop->cmo_curmonth_start = (int)(paydate / 100 % 100);
    }
    /* 3-4 */
    if (full) {
        cmop->cmo_optredeem_per = 0;
        cmop->cmo_optredeem_flags = 0;
    }
    cmop->cmo_credsupp_per = 0;
    cmo_reset_definevar_flags(cmop, 1);
    /* 5 */
    if (cmop->cmo_override_coll_remterm > 0) {
        /* The host's collateral runs one period short of its remaining
        ** term, never less than one period. */
        const int32_t n = std::max(cmop->cmo_override_coll_remterm - 1, 1);
        cmop->cmo_collat_nper = cmop->cmo_max_alt_remterm = cmop->cmo_run_max_remterm = cmop->cmo_max_remterm = n;
        cm_set_max_pools_lifeterm(cmop);
    } else {
        /* The pools' longest terms as the collateral entry left them. */
        cm_save_init_max_pools_terms(cmop, 1);
    }
    const int first = cmop->cmo_first_curper > 0 ? cmop->cmo_first_curper : 1;
    /* 6: collateral may be bought up to the later of the reinvestment end
    ** date and the host's last buying date. */
    if (cmop->cmo_reinv_end_date > 0 || (cmop->cmo_pmt_to_pmt_prepay_fcn && cmop->cmo_buy_collat_end_date >= 1)) {
        cmop->cmo_buy_collat_end_date = std::max(cmop->cmo_buy_collat_end_date, cmop->cmo_reinv_end_date);
        cmop->cmo_buy_collat_end_nper = 1 - first + cm_deal_paydate_to_curper(cmop, cmop->cmo_buy_collat_end_date);
    }
    /* 7: the longest term of collateral that may be bought. */
    for (int i = 0; cmop->cmo_vreinv_pips && i < cmop->cmo_n_reinv_pips; i++)
        if (const POOL_INFO *pip = cmop->cmo_vreinv_pips[i])
            cmop->cmo_buy_collat_max_remterm = std::max(cmop->cmo_buy_collat_max_remterm, pip->pi_remterm);
    /* 8 */
    int nper = cmop->cmo_run_max_remterm;
    if (cmop->cmo_bv_coll_switchable) nper = std::max(nper, (int)cmop->cmo_max_alt_remterm);
    else if (cmop->cmo_use_bv_coll) nper = cmop->cmo_max_alt_remterm;
    /* 9: a clean-up-call holdback pays its held proceeds up to its length
    ** after the run's end, within the deal's default maximum unless the
    ** host lifted it. */
    if (const CCP_HOLDBACK *hbp = cmop->cmo_ccp_holdbackp) {
        const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
        int h = hbp->ccphb_nper;
        if (topp->cmo_override_max_cf_vectsize != -9988)
            h = std::min(h, cmop->cmo_default_max_cf_vectsize - nper - 1);
        if (h > 0) nper += h;
    }
    /* 10: the run reaches the termination date. */
    if (cmop->cmo_terminate_date > 0 || cmop->cmo_orig_terminate_date >= 1) nper = std::max(nper, cm_nmos_till_termdate(cmop));
    /* The collateral period in which the collateral is redeemed at the
    ** termination date. */
    cmop->cmo_terminate_collatper =
        cmop->cmo_terminate_date > 0 ? cm_deal_terminate_date_to_curper(cmop, cmop->cmo_terminate_date) - (first - 1) : 0;
    /* 11: blocks whose clocks schedule payments after the collateral's last
    ** period extend it to their last scheduled period. */
    if (cmop->cmo_blocks_extend_collat) {
        int end = first + nper - 1;
        for (const BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next)
            if (blkp->pb_last_sched_curper > end) {
                end = blkp->pb_last_sched_curper;
                nper = end + 1 - first;
            }
    }
    /* 12 */
    cmop->cmo_collat_nper = nper;
    cmop->cmo_collat_nper_base = nper;
    /* 13: less than monthly payments may need months after the last
    ** period; they lengthen what is returned, not the run's last period. */
    /* A closing-schedule run keeps the last period its opening fixed. */
    if (!cmop->cmo_closing_sched_case_12) {
        int last = first + nper - 1;
        if (cmop->cmo_buy_collat_end_nper > 0) last = std::max(last, cmop->cmo_buy_collat_end_nper + 1);
        if (cmop->cmo_dealclock.dealclock_payfreq > 1 || cmop->cmo_less_than_monthly_payer) {
            const int e = cm_calc_nonmonthly_remterm_ext(cmop, last, 1);
            if (e >= 1) nper += e;
            const int e2 = cm_calc_nonmonthly_remterm_ext(cmop, cmop->cmo_max_lifeterm, 1);
            if (e2 > 0) {
                cmop->cmo_max_origterm += e2;
                cmop->cmo_max_remterm += e2;
                cmop->cmo_max_lifeterm += e2;
            }
        }
        if (full) cmop->cmo_last_curper = last;
    }
    /* 14: the collateral clock of a top deal leads the deal clock. */
    if (!cmop->cmo_parent_cmop && cmop->cmo_coll_per_offset > 0) {
        const int32_t off = cmop->cmo_coll_per_offset;
        cmop->cmo_max_alt_remterm += off;
        cmop->cmo_run_max_remterm += off;
        cmop->cmo_collat_nper += off;
        nper += off;
    }
    /* 14-15 */
    setup_child_run_state(cmop);
    /* 16: the top deal sets up every other deal of its tree after copying
    ** its index forecasts down; after the tree walk, pool records changed by the host must be
    ** handed back as a new collateral list first. */
    if (!cmop->cmo_parent_cmop) cm_setup_collat_cf_tree(cmop, full);
    if (!cmop->cmo_parent_cmop && cmop->cmo_collat_list_modified)
        cm_errdie(cmop, 0, nullptr,
                  " QELMADDLINFO_SET_PI_INFO had modified collat_list. Need to call qelm_replace_collat_list() ", "",
                  "");
    /* Deal schedules that pools amortise on are aligned here, on the
    ** deal's own thread, so that the pools' conversions only read them. */
    cm_align_pool_amort_scheds(cmop);
    /* 17 */
    cm_refine_cf_reinv_type(cmop);
    /* The period map of a deal that moves pool flows to its own periods
    ** starts each run with empty caches. */
    cm_setup_pool_shift_caches(cmop);
    return nper;
}

int cm_refine_cf_reinv_type(CMO *cmop)
{
    unsigned char &type = cmop->cmo_cf_reinvestment_state;
    /* Types 0 and 1: collateral cash is not reinvested. */
    if (type <= 1) return type;
    /* Above 1 the first matching rule decides. Type 4: no CASHFLOW
    ** REINVESTMENT rate or AMOUNT record and no reinvestment rates from the
    ** host. */
    if (!cmop->cmo_cf_reinv_ratep && !cmop->cmo_has_cf_reinv_amount &&
        (!cmop->cmo_vcashflow_reinv_rates || cmop->cmo_n_cashflow_reinv_rates <= 0))
        return type = 4;
    /* Days per pool when CF_REINV_TYPE was set or the deal terminates. */
    if (cmop->cmo_cf_reinv_type_given || cmop->cmo_terminate_date != 0) return type = 6;
    /* One number of days for all pools when CF_REINV_NDAYS was set. */
    if (cmop->cmo_cf_reinv_ndays > 0) return type = 5;
    /* A pool worker's copy of a deal keeps days per pool. */
    if (cmop->cmo_pool_worker_copy) return type = 6;
    /* One number of days unless two pools wait a different number of days. */
    type = 5;
    const POOL_INFO *firstp = cmop->cmo_mpip;
    for (const POOL_INFO *pip = firstp; pip; pip = pip->pi_nextp)
        if (pip->pi_reinv_days != firstp->pi_reinv_days) return type = 6;
    return type;
}

void cm_check_pool_pays_down(CMO *cmop, POOL_INFO *pip, const MB *mbp)
{
    if (!(mbp->mb_unpaid_at_maturity > 0.01)) return;
    CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
    if (!check.active()) return;
    char msg[600];
    snprintf(msg, sizeof msg, "Deal %.200s Pool %.200s does not pay down. Balance left at maturity = %.2f",
             cmop->cmo_dealname ? cmop->cmo_dealname : "", cm_pip_name(pip), mbp->mb_unpaid_at_maturity);
    cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg, "", "");
}

/* The collateral readers reach it through engine/collat/cmocollat_proj_hooks.h. */
[[maybe_unused]] static const bool g_collat_proj_registered =
    (cm_collat_set_setup_collat_cf_hook(cmo_setup_collat_cf), true);
