/*
** The history of update files, as deal loading calls it (through the
** clock's door, engine/clock/cmosettle_hooks.h): the walk from the
** latest month back to the base month and through the known history before
** it, with the save areas (cmocdu_save.cpp) keeping the base month's state.
*/
#include "engine/runtime/cmolists_min.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/accounting/cmoacct_period_int.h"
#include "engine/accounting/cmoacct_settle.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/records/credit/cmocredit_run_hooks.h"
#include <algorithm>

#include "engine/clock/cmocdu_step.h"
#include "engine/clock/cmocdu_save.h"
#include "engine/clock/cmobals.h"
#include "engine/records/cmobts.h"
#include "engine/records/groups/cmogroup_defvar.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/clock/cmosettle.h"
#include "engine/clock/cmotr_hist.h"
#include "engine/load/cmodealref.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/cmoexpense.h"
#include "engine/runtime/cmothread.h"
#include "sys/compdate.h"

namespace {

int64_t min_date(int64_t a, int64_t b) { return a < b ? a : b; }

/* The month just read is the latest: the block and tranche settlement clocks
** not yet entitled are set up again, the pay dates of the start and index
** periods kept, the pools' life term and the history base period set, and
** the forward prepayment rate cleared. */
void finish_latest_month(CMO *cmop)
{
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next) {
        if (blkp->pb_entitled_per != 0) continue;
        cm_setup_block_abs_clock_info(cmop, blkp);
        cm_setup_block_settle_clock_info(cmop, blkp, cmop->cmo_settle_date);
    }
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (trp->t_entitled_per == 0) cm_setup_tr_settle_clock_info(cmop, trp, cmop->cmo_settle_date);
    cmop->cmo_start_date = cm_curper_to_deal_paydate(cmop, cmop->cmo_startper);
    if (cmop->cmo_indexper > 0) cmop->cmo_indexper_date = cm_curper_to_deal_paydate(cmop, cmop->cmo_indexper);
    cm_set_max_pools_lifeterm(cmop);
    /* The deal's collateral runs as long as any child it loaded. A child
    ** shared with a parent that links it meanwhile (children parsed in
    ** threads) has its terms set under the tree lock. */
    {
        CMOTH_CTRL *ctrlp = cm_thread_on(cmop) == CMOTH_PARSING ? cmop->cmo_thread_ctrlp : nullptr;
        HeldThlock tree(cmop, ctrlp ? &ctrlp->cmoth_tree_thlock : nullptr, ctrlp != nullptr);
        for (const DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next)
            if (!r->dr_inactive && !r->dr_dropped && r->dr_child && r->dr_child->cmo_max_remterm > cmop->cmo_max_remterm)
                cmop->cmo_max_remterm = r->dr_child->cmo_max_remterm;
        tree.release();
    }
    cmop->cmo_hist_base_curper = cmop->cmo_settle_to_start_npers < 0 ? cmop->cmo_startper - 1 : cmop->cmo_settle_curper;
    cmop->cmo_fwd_preprate = CMO_FWD_PREPRATE_NONE; /* until a collars trial sets one */
}

/* The factors of the month just read: the reader keeps the update's
** factor in pb_factor; it is the current update's factor, the base factor
** at the base month (with the update's previous factor as the prior one)
** and the latest factor at the latest month, where the block's AUW also
** becomes its unrealised writedown at the start of a run. */
void take_month_factors(CMO *cmop, int64_t c)
{
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next) {
        blkp->pb_cdu_factor = blkp->pb_factor;
        if (c == cmop->cmo_base_cdu_date) {
            blkp->pb_base_factor = blkp->pb_factor;
            blkp->pb_prior_factor = blkp->pb_prev_factor;
        }
        if (c == cmop->cmo_latest_cdu_date) {
            blkp->pb_latest_factor = blkp->pb_factor;
            blkp->pb_latest_prev_factor = blkp->pb_prev_factor;
            /* A run starts each block's unrealised writedown from the AUW
            ** of the latest update (1e-20 an explicit 0); the earlier
            ** months read after it leave the start alone. */
            const double auw = blkp->pb_auw == 1e-20 ? 0.0 : blkp->pb_auw;
            blkp->pb_auw_start = blkp->pb_auw_start_alt = auw;
        }
    }
}

/* The block embedded in an IRR account stands for the account: its factors
** are the account's update balance over its original one, so that its
** balance and its settlement balances are the account's balance as of the
** month (its own factors are never read from the update's BLOCK lines). */
void irr_settle_info(CMO *cmop, IRR *irrp)
{
    BLOCK *bp = &irrp->irr_block;
    const double cur = irrp->irr_cur_balance;
    const double f = bp->pb_origbal < 0.0005 ? cur : cur / bp->pb_origbal;
    bp->pb_factor = bp->pb_cdu_factor = bp->pb_base_factor = f;
    cm_cdu_block_settle_info(cmop, bp);
    bp->pb_balance = bp->pb_settle_bal = cur;
    bp->pb_settle_int_bal = irrp->irr_accrual_basis;
}

/* The update's settlement information: every block's settlement balances,
** coupons and accrued interest (the blocks of IRR accounts too), the
** balances at the month, then every tranche's original coupon and
** settlement information. */
void settlement_info(CMO *cmop)
{
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next) cm_cdu_block_settle_info(cmop, blkp);
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) irr_settle_info(cmop, irrp);
    cmo_calc_bals(cmop, 10, 16, nullptr, nullptr);
    cmo_calc_bals(cmop, 10, 2, nullptr, nullptr);
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        cm_calc_tranche_orig_coupon(cmop, trp);
        cm_cdu_tranche_settle_info(cmop, trp, 1);
    }
}

/* The latest update's copies, kept while the earlier months are read: of
** each credit enhancement its balance and what it has paid out, of each
** expense what it left unpaid and what it reported paid, of each class its
** MISCVARS shortfall amounts, of each group its loan-status records, of
** each schedule its TRIGGER mark and its
** shortfall amount, of each IRR account its balance and accrual basis.
** The tranches' credit support as of the update is set from them. */
void take_latest_copies(CMO *cmop)
{
    for (int i = 0; cmop->cmo_vcredp && i < cmop->cmo_ncredits; i++)
        if (CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[i]) {
            credp->cred_latest_bal = credp->cred_starting_bal_cur;
            credp->cred_latest_payout_accum = credp->cred_total_payout_accum;
        }
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp) continue;
        for (int k = 0; k < 13; k++) {
            cm_free_group_loanstat(cmop, &gp->group_cdu_loanstat[k]);
            cm_grp_loanstat_cpy(cmop, gp, &gp->group_cdu_loanstat[k], gp->group_loanstat[k]);
        }
    }
    for (EXPENSE *expp = cmop->cmo_first_expp; expp; expp = expp->exp_next) {
        expp->exp_latest_unpaid_amt = expp->exp_cur_unpaid_amt;
        expp->exp_latest_paid_amt = expp->exp_reported_paid_amt;
    }
    for (CLASS *classp = cmop->cmo_first_classp; classp; classp = classp->class_nextp) {
        classp->class_latest_alloc_shortfall_amt = classp->class_alloc_shortfall_amt;
        classp->class_latest_wdbalint_shortfall_amt = classp->class_wdbalint_shortfall_amt;
    }
    for (int i = 1; cmop->cmo_vschedules && i <= cmop->cmo_nschedules; i++)
        if (SCHED *sp = cmop->cmo_vschedules[i]) {
            sp->sched_latest_trigger = sp->sched_trigger;
            sp->sched_latest_shortfall_amt = sp->sched_shortfall_amt;
        }
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) {
        irrp->irr_latest_balance = irrp->irr_cur_balance;
        irrp->irr_latest_accrual_basis = irrp->irr_accrual_basis;
    }
    /* The excess interest only feeds the support of the tranches. */
    if (!cmop->cmo_credsupp_reporting_limited && cmop->cmo_support_enabled) {
        cm_calc_excess_interest(cmop);
        cm_credit_run_tranche_support(cmop, 4);
    }
}

/* Once the walk has read months before the latest, the values of credit
** enhancements, classes and IRR accounts that the update files set are
** those of the oldest month read; the run and the support as of the update
** start from the latest update's, so they are put back. */
void restore_latest_copies(CMO *cmop)
{
    for (int i = 0; cmop->cmo_vcredp && i < cmop->cmo_ncredits; i++)
        if (CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[i]) {
            credp->cred_starting_bal_cur = credp->cred_latest_bal;
            credp->cred_total_payout_accum = credp->cred_latest_payout_accum;
        }
    for (CLASS *classp = cmop->cmo_first_classp; classp; classp = classp->class_nextp) {
        classp->class_alloc_shortfall_amt = classp->class_latest_alloc_shortfall_amt;
        classp->class_wdbalint_shortfall_amt = classp->class_latest_wdbalint_shortfall_amt;
    }
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) {
        irrp->irr_cur_balance = irrp->irr_latest_balance;
        irrp->irr_accrual_basis = irrp->irr_latest_accrual_basis;
        irrp->irr_block.pb_balance = irrp->irr_latest_balance;
    }
}

/* The walk is over: known history before the base month leaves the deal
** at its base month (the state kept in area 1). c is the month the last
** call finished. */
int end_walk(CMO *cmop, int64_t m, int64_t c)
{
    if (cmop->cmo_n_hist_cdus >= 1 && cmop->cmo_current_cdu_date < m) {
        if (cm_cdu_walk_saved_date(cmop)) cm_save_restore_cdu_info(cmop, 0, 1);
        cmop->cmo_current_cdu_date = cmop->cmo_pars_cdu_date = m;
        cm_apply_block_origbal_reduced_to(cmop, m, PBBR_APPLY_CURRENT);
    }
    if (c < cmop->cmo_latest_cdu_date && cmop->cmo_has_cdu) restore_latest_copies(cmop);
    cmop->cmo_stepping_cdus = 0;
    cmop->cmo_skip_cdu_collat = 0; /* set while the earlier months were stepped */
    /* Months are saved newest first: the last one saved is the oldest
    ** record holding data; a run rebuilds the records before it. */
    cmop->cmo_hist_first_stored = cmop->cmo_hist_last_idx;
    /* A tranche whose price/yield basis last came from its formula holds a
    ** mark in place of a settled basis while the months are saved; after
    ** the walk it has none. */
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (trp->t_py_basis_amt == -9999999.0) trp->t_py_basis_amt = 0.0;
    return 0;
}

} // namespace

/* The walk back through the update files from the latest month to the base
** month and, with known history kept, the months of history before it. Each
** call finishes the month just read (its settlement information, balances
** and tranche history) and steps to the month before; it answers 1 while a
** further month is ready to be read. */
int cmosettle::parse_next_cdu_file(CMO *cmop)
{
    const int64_t latest = cmop->cmo_latest_cdu_date, base = cmop->cmo_base_cdu_date;
    const int64_t m = min_date(latest, base);
    const int64_t c = cmop->cmo_current_cdu_date;
    const bool known = cmop->cmo_n_hist_cdus >= 1;
    if (c == latest) {
        cm_set_cdu_walk_saved_date(cmop, 0);
        cmop->cmo_hist_last_idx = 0;
        finish_latest_month(cmop);
    }
    take_month_factors(cmop, c);
    /* Known history before the month of area 1 keeps the settlement
    ** information of the base month. */
    const int64_t saved = cm_cdu_walk_saved_date(cmop);
    const bool before_saved = known && saved && c < saved;
    if (!before_saved) settlement_info(cmop);
    if (c == latest) take_latest_copies(cmop);
    cmo_reset_definevar_flags(cmop, 1);
    /* The month's tranche history, with the payment dates reported; hedge
    ** pseudo tranches last, since their month adds up their legs'
    ** tranches' months. */
    int h = 0;
    for (int pass = 0; pass < 2; pass++)
        for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
            if ((trp->t_hedge != nullptr) != (pass == 1)) continue;
            h = cm_save_hist_tr_info(cmop, trp);
            const double d = trp->t_reported[TREP_PAYMENT_DATE];
            if (trp->t_hist_paydates && d != 8888888.0 && d != 0) trp->t_hist_paydates[h] = (int64_t)d;
        }
    /* The surplus the month's update reports, with the tranche that holds
    ** the surplus block. */
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (trp->t_hist_surplus && h < trp->t_n_hist_pmts + 1) trp->t_hist_surplus[h] = cmop->cmo_misc_amt2;
    if (!cmop->cmo_first_trp) h = cm_hist_index(cmop, c > 0 ? cm_cdu_date_to_curper(cmop, c) : 0, nullptr);
    /* A taxable run needs the tax values of the earlier months. */
    if (cmop->cmo_alterusep && cmop->cmo_alterusep->altu_run_taxable_cf && !cmop->cmo_parent_cmop && c != latest)
        cm_calc_missing_cdu_taxpv(cmop);
    /* The first month of known history at or before the base month is the
    ** state the walk comes back to. */
    if (known && c <= m && !saved) {
        cm_save_restore_cdu_info(cmop, 1, 1);
        cm_set_cdu_walk_saved_date(cmop, c);
    }
    cmop->cmo_hist_last_idx = h;
    if (modiff_yyyymmdd(c, m) + cmop->cmo_n_hist_pers < 1) return end_walk(cmop, m, c);
    switch (cm_cdu_step_to_earlier_month(cmop)) {
    case CDU_STEP_END: return end_walk(cmop, m, c);
    case CDU_STEP_ISSUE: return parse_next_cdu_file(cmop);
    default: return 1;
    }
}
