/*
** The collateral run set-up: the number of collateral periods a run needs.
**
** Built this far: a top deal whose pools' terms, or the host's remaining
** term of the collateral it supplies, decide the run, with the deal's
** maximum pool terms restored; a monthly deal's non-monthly extension (the
** calculator of cmocolcf_later.cpp refuses the others); the refinement of
** the deal's cash-flow reinvestment type. Reinvestment
** periods, clean-up holdbacks, termination dates, child deals and deal
** trees and the group vectors kept under deal switches raise
** "cmo_setup_collat_cf: ...: not yet supported".
*/
#include "engine/model/cmocollat_setup.h"

#include <algorithm>


#include "engine/api/qelm_handle.h"
#include "engine/model/cmoclock.h"
#include "engine/model/cmoplgrp.h"
#include "engine/parse/cmocollat.h"
#include "engine/parse/cmocollat_terms.h"
#include "engine/parse/cmorecords.h"
#include "engine/runtime/cmoerr.h"

int cmo_setup_collat_cf(CMO *cmop, int full)
{
    /* A child deal is set up as a top deal is; reusing its results of the
    ** previous run is the host's option on the handle. */
    if (cmop->cmo_parent_cmop) {
        const QELM *hp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch->cmo_assoc_qelmp : nullptr;
        if (hp && hp->qelm_use_reremic_prev_cf_run_results)
            cm_not_yet_supported(cmop, "cmo_setup_collat_cf", "a child's results of the previous run");
    }
    if (cmop->cmo_reinv_end_date > 0) cm_not_yet_supported(cmop, "cmo_setup_collat_cf", "reinvestment periods");
    /* The pools that may be bought set the longest term of bought collateral. */
    if (cmop->cmo_n_reinv_pips > 0) cm_not_yet_supported(cmop, "cmo_setup_collat_cf", "reinvestment collateral");
    if (cmop->cmo_terminate_date > 0) cm_not_yet_supported(cmop, "cmo_setup_collat_cf", "termination dates");
    /* The groups' optional vectors: WAL principal (0x10000), fixed fees
    ** (0x8000), net life caps (0x1), remaining terms (0x2), strip IO
    ** interest (0x100), and the student-loan and reverse-mortgage vectors. */
    if ((cmop->cmo_coll_need_bits & (0x10000u | 0x8000u | 0x1u | 0x2u | 0x100u)) || cmop->cmo_has_student_loans ||
        cmop->cmo_has_reverse_mortgages)
        cm_not_yet_supported(cmop, "cmo_setup_collat_cf", "the group vectors kept under deal switches");
    if (cmop->cmo_ccp_holdbackp) cm_not_yet_supported(cmop, "cmo_setup_collat_cf", "clean-up-call holdbacks");
    /* The top deal sets up every other deal of its tree, and the deal
    ** copies of pool workers. */
    if (!cmop->cmo_parent_cmop && cmop->cmo_next_tree_cmop)
        cm_not_yet_supported(cmop, "cmo_setup_collat_cf", "the other deals of a deal tree");
    cmop->cmo_run_max_remterm = cmop->cmo_max_remterm_init;
    cmop->cmo_max_alt_remterm = cmop->cmo_max_alt_remterm_init;
    /* The run starts in the month of the collateral pay date of the deal's
    ** latest update; a deal without one keeps its month. */
    if (cmop->cmo_latest_cdu_date > 0) {
        const int64_t paydate = cm_clock_cdu_date_to_coll_paydate(cmop, cmop->cmo_latest_cdu_date);
        cmop->cmo_curmonth = cmop->cmo_curmonth_start = (int)(paydate / 100 % 100);
    }
    if (full) {
        cmop->cmo_optredeem_per = 0;
        cmop->cmo_optredeem_flags = 0;
    }
    cmop->cmo_credsupp_per = 0;
    cmo_reset_definevar_flags(cmop, 1);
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
    int nper = cmop->cmo_run_max_remterm;
    cmop->cmo_collat_nper = nper;
    cmop->cmo_collat_nper_base = nper;
    const int first = cmop->cmo_first_curper > 0 ? cmop->cmo_first_curper : 1;
    const int last = first + nper - 1;
    /* Less than monthly payments may need months after the last period;
    ** they lengthen what is returned, not the run's last period. */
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
    cm_refine_cf_reinv_type(cmop);
    return nper;
}

int cm_refine_cf_reinv_type(CMO *cmop)
{
    unsigned char &type = cmop->cmo_cf_reinvestment_state;
    /* Types 0 and 1: collateral cash is not reinvested. */
    if (type <= 1) return type;
    /* Above 1 the first matching rule decides. The first is type 4: the deal
    ** has no CASHFLOW REINVESTMENT rate or amount record and the host gave
    ** no reinvestment rates. The deal reader refuses those records and the
    ** host cannot hand rates yet, so the rule always matches; the later
    ** rules (6 days per pool, 5 one number of days) need those sources. */
    type = 4;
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
