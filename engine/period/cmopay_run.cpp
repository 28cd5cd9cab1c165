/*
** The payment run: its set-up from the deal's issue or update state
** (cm_payinit), the replay of the known periods of the tranches' histories
** into the result store, and the run's close (cm_payfini,
** cm_complete_cfrun).
**
** Built for deals whose run state is held by tranches, blocks, classes,
** groups, schedules, triggers, credit enhancements, expenses, optional
** redemptions, hedges and rolling #var arrays; the run report file is not
** built. Also the groups' loan status of the run: the 13 monthly slots,
** shifted each period, and the current record derived from a group's
** collateral.
*/
#include "engine/records/credit/cmocredit_run_hooks.h"
#include "engine/records/cmoexpense.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/accounting/cmoacct_period_int.h"

#include "engine/period/cmopay_holdback.h"
#include "engine/runtime/cmodskio_rec.h"
#include "engine/accounting/cmoacct.h"
#include "engine/clock/cmoclock.h"
#include "engine/collatrun/cmocdu_collat_reset.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_period.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmowtr.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmothread.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules_hedge.h"
#include "engine/runtime/cmorelease_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kNone = 8888888.0;
constexpr double kNotSet = -1e20;
constexpr int64_t kNoDate = 99999999;


/* Features whose run state this set-up does not reset yet. */
void start_expenses_credits_hedges(CMO *cmop)
{
    /* Expenses start from their unpaid amounts. */
    for (EXPENSE *expp = cmop->cmo_first_expp; expp; expp = expp->exp_next)
        expp->exp_total_due = expp->exp_cur_unpaid_amt, expp->exp_paid_amt = 0;
    if (cmop->cmo_ncredits > 0) cm_init_credit_run(cmop);
    /* Hedge legs start from the shortfalls they were read with. */
    if (cmop->cmo_first_hedgep) cm_hedges_start_run(cmop);
}

/* The coupon a block was read with: the update file's in an update run
** (1e-20 an explicit 0), else the block record's. */
double stored_coupon(CMO *cmop, const BLOCK *bp)
{
    if (cmop->cmo_has_cdu && bp->pb_cdu_coupon != 0) return bp->pb_cdu_coupon == 1e-20 ? 0.0 : bp->pb_cdu_coupon;
    return bp->pb_coupon;
}

/* The per-run state of a block. */
void init_block_run(CMO *cmop, BLOCK *bp, int full)
{
    bp->pb_writedown_mark = 0;
    bp->pb_stored_notional = kNone;
    if (cmop->cmo_first_curper < bp->pb_firstpay_curper) cmop->cmo_blocks_start_later = 1;
    if (bp->pb_intpay_when_exprp) cm_init_one_block_intpay_when_flag(cmop, bp);
    if (bp->pb_stage.stage_nextp) {
        cm_init_block_hist_stages(cmop, bp);
        if (full) cm_init_block_scen_stages(cmop, bp);
    }
    cmo_set_current_stagep(cmop, bp, cm_cdu_date_to_deal_paydate(cmop, cmop->cmo_has_cdu ? cmop->cmo_latest_cdu_date : cmop->cmo_issue_cdu_date), 1);
    bp->pb_assoc_groups_paiddown = 0;
    if (cmop->cmo_indep_group_sets && bp->pb_groupno >= 0)
        bp->pb_assoc_groups_paiddown = cm_group_not_in_single_tranche_assoc_group(cmop, bp->pb_groupno) ? 1 : 0;
    bp->pb_paydate = bp->pb_firstpay_date;
    /* The run moves the last interest pay date on each interest date and
    ** accrues the balance-reduction interest: it starts from the update's. */
    bp->pb_last_intpay_date = bp->pb_cdu_last_intpay_date;
    bp->pb_accum_int_on_balred = cmop->cmo_has_cdu ? bp->pb_cdu_accum_int_on_balred : 0;
    bp->pb_auw = bp->pb_auw_start;
    bp->pb_auw_alt = bp->pb_auw_start_alt;
    if (bp->pb_new_at_cdu) bp->pb_auw = bp->pb_auw_alt = 0;
    /* A floater read without a coupon, resetting less often than monthly,
    ** takes its first coupon from the index at its first pay date when the
    ** host asks for it; the block's starting coupons follow from it. */
    if (bp->pb_is_floater && full && cmop->cmo_use_vindex0 && !cmop->cmo_first_period_run &&
        stored_coupon(cmop, bp) == 0 && (bp->pb_reset_freq_mos > 1 || bp->pb_pay_at_payrule_dates)) {
        cmop->cmo_idx_need_date = bp->pb_firstpay_date;
        bp->pb_coupon = cm_get_coupon_val(cmop, bp, 1);
        bp->pb_cur_coupon = bp->pb_reset_coupon = cm_get_block_known_coupon(cmop, bp, bp->pb_stage.stage_next_date);
    }
}

/* The group test of every payment rule for the run: a rule written in the
** rule block of a group that this run leaves out (a group outside the deal
** part read) is tested each period and passed over once that group's
** association set is paid down; every other rule runs untested. Deals
** whose independent groups are kept together test nothing. */
void start_rule_group_tests(CMO *cmop)
{
    const bool test = cmop->cmo_deal_has_independent_groups &&
                      !(cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_keep_independent_groups);
    for (int i = 0; cmop->cmo_payrule_lists && i < cmop->cmo_payrule_nlists; i++)
        for (auto *lp = static_cast<PAYRULE_LIST *>(cmop->cmo_payrule_lists[i]); lp; lp = lp->prl_next)
            for (PAY_RULE *rp = lp->prl_rules; rp; rp = rp->pr_next)
                rp->pr_group_state =
                    test && rp->pr_groupno > 0 && cm_group_not_in_single_tranche_assoc_group(cmop, rp->pr_groupno) ? 1
                                                                                                                  : 0;
}

/* The previous factor (PREV) of the update a block starts from: the
** latest update's when the walk back left an earlier month's in the
** block; an update that gave none leaves the current factor. */
double update_prev_factor(CMO *cmop, const BLOCK *bp)
{
    const bool latest = cmop->cmo_current_cdu_date > 0 && cmop->cmo_latest_cdu_date > cmop->cmo_current_cdu_date;
    double f = latest ? bp->pb_latest_prev_factor : bp->pb_prev_factor;
    if (f <= 0) f = latest ? bp->pb_latest_factor : bp->pb_cdu_factor;
    if (f == 0) f = bp->pb_factor;
    return f;
}

/* The date a block first received principal, kept for the rules' date
** tests (PRINCPMT): a date after the deal's current date is one an earlier
** run recorded, so the block has not been paid principal yet. */
void forget_later_first_principal(CMO *cmop, BLOCK *bp)
{
    if (bp->pb_first_princ_pmt_date > cmop->cmo_curdate) bp->pb_first_princ_pmt_date = kNoDate;
}

/* A block's starting balances and coupons. */
void start_block(CMO *cmop, BLOCK *bp)
{
    bp->pb_balance = cm_block_update_balance(cmop, bp);
    if (bp->pb_intbal_delay == 1) {
        /* Interest runs on the balance one period back: at issue the
        ** original balance, after an update the balance at the update's
        ** previous factor. */
        bp->pb_accrual_bal = cmop->cmo_has_cdu ? bp->pb_origbal * update_prev_factor(cmop, bp) : bp->pb_origbal;
    } else if (bp->pb_notional_kind) {
        cm_notional_blkbal2(cmop, bp, 1, 1, 0, -1);
    } else {
        bp->pb_accrual_bal = bp->pb_balance;
    }
    bp->pb_run_start_bal = bp->pb_balance;
    bp->pb_accreted = bp->pb_accrual_princ_adj = bp->pb_last_accrual_rate = 0;
    bp->pb_start_bal = bp->pb_bop_bal = bp->pb_balance;
    /* A floater starts from the coupon it was read with; its first reset
    ** in the run moves it on from there. */
    bp->pb_cur_coupon = bp->pb_reset_coupon = bp->pb_is_floater ? stored_coupon(cmop, bp) : cmo_get_block_coupon(cmop, bp, 0);
    if (!cmop->cmo_has_cdu)
        for (double &v : bp->pb_accum_shortfall) v = 0;
    bp->pb_prev_intbal = -1.0;
    bp->pb_notional_refbal = -1.0;
    bp->pb_first_coupon = -1e20;
    forget_later_first_principal(cmop, bp);
}

/* The deal's starting balance and its NO_SUPPORT_BALANCE part, summed
** from the started blocks as the period close sums the deal balance. They
** are the deal's current balances until the first period closes, so that
** DBAL in the first period's formulas reads what the bonds owe. */
void start_deal_balance(CMO *cmop)
{
    double dealbal = 0, nosupp = 0;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        if (trp->t_not_paid || acct_collat_kind(trp->t_kind) || trp->t_components) continue;
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            const BLOCK *bp = acct_entry_block(cmop, ep);
            if (!acct_block_in_dealbal(trp, bp)) continue;
            const double b = ep->trblk_prin_share == 1.0 ? bp->pb_balance : bp->pb_balance * ep->trblk_prin_share;
            dealbal += b;
            if (bp->pb_no_support_balance) nosupp += b;
        }
    }
    cmop->cmo_deal_startbal = cmop->cmo_deal_curbal = dealbal;
    cmop->cmo_deal_nosupp_bal = nosupp;
}

/* A class's amounts carried from period to period start from nothing in
** an issue run; the figures rebuilt from the blocks follow at the class-tree
** refresh of the set-up. */
/* An account the latest update reports at 0 while its dated balances go
** on: the months before the run are walked back, the latest first, to the
** month the account last paid interest; a dated balance of one of those
** months (the month's update date) is the balance it still holds. */
double irr_balance_before_run(CMO *cmop, IRR *irrp)
{
    BLOCK *bp = &irrp->irr_block;
    for (int p = cmop->cmo_first_curper - 1; p >= 1; p--) {
        const int64_t date = cm_clock_paydate_to_cdu_date(cmop, cm_clock_curper_to_paydate(cmop, p));
        double bal = 0;
        if (cm_get_irrbal_from_addl_bal_list(cmop, irrp, date, &bal)) return bal > 0 ? bal : 0.0;
        if (cm_is_block_int_pay_per(cmop, bp, p)) break;
    }
    return 0.0;
}

/* An IRR account starts every run from the balance it was read with: the
** issue balance in an issue run, the latest update's in an update run;
** what an earlier run paid it, and the period its accrual ended, are gone. */
void start_irr(CMO *cmop, IRR *irrp)
{
    BLOCK *bp = &irrp->irr_block;
    bp->pb_balance = cmop->cmo_has_cdu ? irrp->irr_cur_balance : irrp->irr_balance;
    if (cmop->cmo_has_cdu && irrp->irr_cur_balance == 0.0 && irrp->irr_addl_bals)
        bp->pb_balance = irr_balance_before_run(cmop, irrp);
    bp->pb_paydate = bp->pb_firstpay_date;
    bp->pb_prin_paid = bp->pb_int_paid = 0;
    irrp->irr_stop_per = 0;
    irrp->irr_regular_factor = 0;
    irrp->irr_blocks_princ_paid = 0;
    /* An account AT a standardized #var (IRR_RATE) earns the variable's
    ** value as the run starts. */
    if (irrp->irr_rate_varno >= 0)
        bp->pb_coupon = bp->pb_cur_coupon = cm_eval_stdvar(cmop, irrp->irr_rate_varno, 1, cmop->cmo_cur_pip);
}

void start_class(CMO *cmop, CLASS *cp)
{
    cp->class_account = 0;
    cp->class_int_paid = cp->class_princ_paid = 0;
    if (!cmop->cmo_has_cdu) {
        cp->class_wdbalint_accum = 0;
        cp->class_alloc_shortfall = 0;
        return;
    }
    /* An update run: the period amounts start from nothing, the allocation
    ** shortfall and the accumulated writedown interest carry what the
    ** latest update reported. */
    cp->class_wdbalint = 0;
    cp->class_int_due = cp->class_wdbalint_due = 0;
    cp->class_negam_due = cp->class_negam_avail = 0;
    cp->class_writedown = 0;
    cp->class_ppen_avail = cp->class_ppen_paid = 0;
    cp->class_alloc_shortfall = cp->class_latest_alloc_shortfall_amt;
    cp->class_wdbalint_accum = cp->class_latest_wdbalint_shortfall_amt;
}

/* An EXPORT #var's values from the run's first period on are the run's
** own: what an earlier run stored there goes (an importing deal reads them
** by period, and a rule need not store one every period). The periods
** before hold the update files' values. */
void clear_export_periods(CMO *cmop)
{
    const int from = std::max(0, (int)cmop->cmo_first_curper);
    for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next)
        if (dvp->dv_kind == DV_KIND_EXPORT && dvp->definevar_export_vals)
            for (int p = from; p < DV_EXPORT_NPER; p++) dvp->definevar_export_vals[p] = 0.0;
}

/* Each rolling #var array's slots for the period before the run, from
** the issue values or the latest update's. */
void start_rolling_arrays(CMO *cmop)
{
    for (int i = 0; cmop->cmo_rolling_bases && i < cmop->cmo_n_rolling_bases; i++)
        cm_init_rolling_symvar_array(cmop, cmop->cmo_rolling_bases[i], cmop->cmo_has_cdu ? 1 : 0);
}

/* The groups' loan-status slots start empty; an update run fills them by
** the host's mode: the current one derived from the collateral (mode 2),
** else the latest update's records. */
void start_group_loanstat(CMO *cmop)
{
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp || !cmop->cmo_has_cdu) continue;
        if (cmop->cmo_group_loanstat_mode == 2)
            gp->group_loanstat[0] = cm_make_cur_group_loanstat(cmop, g);
        else
            for (int k = 0; k < 13; k++) cm_grp_loanstat_cpy(cmop, gp, &gp->group_loanstat[k], gp->group_cdu_loanstat[k]);
    }
    cmop->cmo_group_loanstat_per = -1;
}

/* Schedules back to their starting state. */
void reset_schedules(CMO *cmop)
{
    for (int i = 1; cmop->cmo_vschedules && i <= cmop->cmo_nschedules; i++) {
        SCHED *sp = cmop->cmo_vschedules[i];
        if (!sp) continue;
        sp->sched_cursor = 0;
        sp->sched_state = sp->sched_issue_state;
        sp->sched_value = 0;
        /* The shortfall a run carries in is the latest update's (none
        ** without one), never what an earlier run left. */
        sp->sched_shortfall_amt = sp->sched_latest_shortfall_amt;
        if (sp->sched_nvals <= 0)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "VALINSCHED: No date entries in a schedule", "", "");
    }
}

/* An update run's schedules start from the latest update: its TRIGGER
** mark as their state, its SHORTFALL amount as their value. */
void start_schedules(CMO *cmop)
{
    if (!cmop->cmo_has_cdu) return;
    for (int i = 1; cmop->cmo_vschedules && i <= cmop->cmo_nschedules; i++) {
        SCHED *sp = cmop->cmo_vschedules[i];
        if (!sp) continue;
        sp->sched_state = sp->sched_latest_trigger;
        sp->sched_value = sp->sched_latest_shortfall_amt;
    }
}

void reset_nothing(CMO *, int) {}
uint32_t collect_nothing(CMO *, int, int) { return 0; }

/* The known periods, from the replay count's periods before the start
** period through the period before the run's first, written from each
** tranche's history into the result store: a period the update files
** recorded as recorded, an earlier one rebuilt from the first recorded
** one. A deal without update files knows only its balances. */
void replay_known_periods(CMO *cmop)
{
    const int update_per = cmop->cmo_curper;
    const int offset = cmop->cmo_first_curper - 1 - update_per;
    const int R = std::max(0, std::min((int)cmop->cmo_replay_count, update_per));
    if (R > 0) {
        cmop->cmo_curper = update_per - R;
        cmop->cmo_curdate = cm_clock_curper_to_paydate(cmop, cmop->cmo_curper);
    }
    const int first_idx = std::max(0, (int)cmop->cmo_n_hist_pers) - R;
    double *r = cmop->cmo_dskiot;
    for (int p = 0; p <= R + std::max(offset, 0); p++) {
        const int idx = first_idx + p;
        const bool at_update = cmop->cmo_curper == update_per;
        for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
            /* A recorded update period takes the run's accumulated
            ** unrealised writedown. */
            if (cm_known_tr_record(cmop, trp, idx, at_update, r) == 2 && at_update)
                r[87] = cm_get_unrealized_writedownaccum(cmop, trp, 4, 0, 0);
            cm_init_known_tr_cfs_per(cmop, trp, p, 0);
        }
        cm_next_month(cmop);
    }
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) forget_later_first_principal(cmop, bp);
}

} // namespace

void cm_init_known_tr_cfs_per(CMO *cmop, TRANCHE *trp, int, int clear)
{
    const int n = cmop->cmo_curper;
    double *r = cmop->cmo_dskiot;
    if (r[0] >= ACCT_CASH_ZERO) {
        trp->t_last_prin_per = n;
        if (!trp->t_first_prin_per) trp->t_first_prin_per = n;
    } else if (r[1] >= ACCT_CASH_ZERO) {
        trp->t_last_int_per = n;
    }
    if (n < cmop->cmo_last_curper && (r[3] >= ACCT_BAL_ZERO || r[11] >= ACCT_BAL_ZERO)) trp->t_last_prin_per = n + 1;
    if (clear) cm_cpy_action_cfs(cmop, trp, r, nullptr, 0);
    /* A collateral tranche follows its group's balance under the deal's
    ** group-balance switch; otherwise it keeps the balances its history
    ** recorded. */
    if (acct_collat_kind(trp->t_kind) && cmop->cmo_coll_group_bal_switch) {
        const int g = trp->t_block_list && trp->t_block_list->trblk_blkp ? trp->t_block_list->trblk_blkp->pb_groupno : 0;
        r[3] = r[11] = cm_coll_bal_lagmon(cmop, g > 0 ? g : 0, 0);
        r[13] = trp->t_origbal;
    }
    if (!cmop->cmo_v_scen_dskiop) {
        if (cmop->cmo_cmoerrp->cmoerr_errchk_level < 0) return;
        /* Raised quietly: the environment's quiet flag is set for the call
        ** and put back however it ends. */
        CmoQuiet quiet(cmop);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_INIT_KNOWN_TR_CFS_PER: No DSKIOFMT structures allocated", "", "");
        return;
    }
    if (n < 0 || n > cmop->cmo_dskio_nper)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  (std::string("CM_INIT_KNOWN_TR_CFS_PER: Illegal CURPER (") + std::to_string(n) + ")").c_str(), "", "");
    wr_one_tranche_per(cmop, trp, r[1], r[0], r[2], r[3]);
}

double cm_block_update_balance(CMO *cmop, const BLOCK *bp)
{
    /* The factor as read (issue run) or of the latest update; the reader
    ** keeps the one it read last in pb_factor when it keeps no copy. A walk
    ** back from a latest update after the base month leaves the base
    ** month's factor in pb_cdu_factor: the run still projects from the
    ** latest month, the months between being known. */
    double factor = cmop->cmo_has_cdu ? bp->pb_cdu_factor : bp->pb_cdi_factor;
    if (factor == 0) factor = bp->pb_factor;
    if (cmop->cmo_has_cdu && cmop->cmo_current_cdu_date > 0 && cmop->cmo_latest_cdu_date > cmop->cmo_current_cdu_date)
        factor = bp->pb_latest_factor;
    return bp->pb_origbal < ACCT_BAL_ZERO ? factor : bp->pb_origbal * factor;
}

void cm_payinit(CMO *cmop, int full)
{
    start_expenses_credits_hedges(cmop);
    /* 1. Clock and counters; a present-value computation cut short by an
    ** error leaves no sub-run mode behind. */
    if (cmop->cmo_class_pv_mode) cmop->cmo_class_pv_mode = 1;
    cmop->cmo_ncollat_per_run = 0;
    cm_date0(cmop);
    cmop->cmo_deal_curbal = cmop->cmo_deal_startbal;
    cmop->cmo_run_stop_flags[0] = cmop->cmo_run_stop_flags[1] = 0;
    cmop->cmo_nwritedown_at_start = 0;
    cmop->cmo_rule_wrote_class_down = 0;
    /* No purchase has held cash back yet. */
    cmop->cmo_buy_collat_held_flag = 0;
    cmop->cmo_buy_collat_held = 0;
    /* 3. Optional-redemption state. */
    cmop->cmo_optredeem_term_per = cmop->cmo_early_term_collatper = 0;
    cmop->cmo_optredeem_term_date = cmop->cmo_early_term_date = 0;
    cmop->cmo_optredeem_saved_term_date1 = 0;
    cmop->cmo_optredeem_todo = 0;
    cmop->cmo_optredeem_executed = 0;
    cmop->cmo_optredeem_last_tested = cmop->cmo_first_curper - 1;
    cmop->cmo_optr_state = 0;
    cmop->cmo_optr_first_trig_date = cmop->cmo_optr_first_redeemable_date = cmop->cmo_optr_first_exercised_date = 0;
    for (OPTREDEEM *optrp = cmop->cmo_first_optrp; optrp; optrp = optrp->optr_next) {
        optrp->optr_first_trig_date = optrp->optr_first_redeemable_date = optrp->optr_first_redeemable_nocond_date = 0;
        optrp->optr_first_exercised_date = optrp->optr_exec_date = 0;
        optrp->optr_price_p_val = optrp->optr_price_i_val = optrp->optr_price_fee_val = 0;
        /* A to-do date the host set before the run stays. */
        if (optrp->optr_term_date > 0) cmop->cmo_optredeem_todo = 1;
    }
    /* 4. The groups' interest-shortfall amounts; the child deals'
    ** shortfalls open their range of periods afresh in each run. */
    cm_cleanup_all_grp_intshort(cmop, -1);
    if (cmop->cmo_intshort_mode == 2) cmop->cmo_intshort_mode = 0;
    cmop->cmo_intshort_first = cmop->cmo_intshort_last = 0;
    /* 5. */
    cmo_reset_definevar_flags(cmop, 1);
    /* 6. Blocks. */
    cmop->cmo_blocks_start_later = 0;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) init_block_run(cmop, bp, full);
    /* The rules of groups the run leaves out. */
    start_rule_group_tests(cmop);
    /* 8. Tranches. */
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        if (full) {
            trp->t_last_prin_per = trp->t_last_int_per = trp->t_first_prin_per = 0;
            trp->t_rel_last_prin_per = trp->t_rel_last_int_per = 0;
            trp->t_paiddown_per = ACCT_NOT_PAID_DOWN;
        }
        trp->t_run_flags = 0;
    }
    /* 10 and 11. Schedules and groups. */
    reset_schedules(cmop);
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cmop->cmo_vgroupp[g])
            for (GROUP_LOANSTAT *&glp : gp->group_loanstat) cm_free_group_loanstat(cmop, &glp);
    cmop->cmo_last_group_reset_per = cmop->cmo_first_curper - 1;
    /* 13. Starting values. */
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) start_block(cmop, bp);
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) start_irr(cmop, irrp);
    start_rolling_arrays(cmop);
    clear_export_periods(cmop);
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp) {
        start_class(cmop, cp);
        /* 12: the present-value flows of an earlier run are gone. */
        for (int kind = 0; kind < 7; kind++) cm_cleanup_class_pvcf(cp, kind);
    }
    start_schedules(cmop);
    start_group_loanstat(cmop);
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        if (acct_collat_kind(trp->t_kind) || !trp->t_block_list) continue;
        trp->t_balance = trp->t_start_bal = cm_tr_curbal(cmop, trp, 1, 1);
        if (trp->t_block_list->trblk_blkp) trp->t_settled_coupon = trp->t_block_list->trblk_blkp->pb_cur_coupon;
    }
    start_deal_balance(cmop);
    /* 15. */
    cm_init_triggers_for_run(cmop, 0);
    /* 16. */
    cm_handle_ledger_xfer_fcast(cmop, 1);
    cm_init_block_flags(cmop);
    cmo_calc_bals(cmop, 10, 4, nullptr, nullptr);
    cm_refresh_class_trees(cmop, 0, 43);
    cm_refresh_group_tree(cmop, 0, 0, 0, reset_nothing, collect_nothing);
    cmo_reset_definevar_flags(cmop, 1);
    /* 17. */
    if (cm_init_triggers_for_run(cmop, 1)) cmo_reset_definevar_flags(cmop, 1);
    /* 18 to 21. */
    if (!full) cm_next_month(cmop);
    else replay_known_periods(cmop);
    cm_date1(cmop);
    cmop->cmo_collection_acct = cmop->cmo_unassigned_accretion = 0;
    /* The principal account as the update left it: overdrawn, it is owed back. */
    const GROUP *g0 = cmop->cmo_vgroupp && cmop->cmo_max_groupno >= 0 ? cmop->cmo_vgroupp[0] : nullptr;
    cmop->cmo_payback_due = g0 ? -g0->group_lastcdu_accounts[2] : 0.0;
    cmop->cmo_payback_paid = cmop->cmo_paid_back_period = 0;
    cmop->cmo_period_intdue_sum = cmop->cmo_period_couponcap_shortfall_sum = 0;
    if (!full) return;
    /* The waterfall report's amounts of the run, from nothing. */
    if (cmop->cmo_waterfall_report_enabled) cm_setup_wtrap_run_vects(cmop);
    /* 22: no scenario output list. 23: the extended result selection asks
    ** for the run report file of the first scenario. */
    if (cmop->cmo_select_vect_extended == 21701 && cmop->cmo_dskio_ith_scenario == 0) cm_open_run_report_file(cmop);
}

void cmo_payfini_one_tranche(CMO *, TRANCHE *trp)
{
    const int b = trp->t_entitled_per - 1;
    if (trp->t_last_prin_per) {
        trp->t_rel_last_prin_per = trp->t_last_prin_per - b;
        trp->t_rel_first_prin_per = trp->t_first_prin_per - b;
    } else {
        trp->t_rel_last_prin_per = trp->t_rel_first_prin_per = 0;
    }
    trp->t_rel_last_int_per = trp->t_last_int_per ? trp->t_last_int_per - b : 0;
}

void cm_put_back_block_update_values(CMO *cmop)
{
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        bp->pb_last_intpay_date = bp->pb_cdu_last_intpay_date;
        bp->pb_accum_int_on_balred = bp->pb_cdu_accum_int_on_balred;
    }
}

void cm_put_back_tree_update_values(CMO *cmop)
{
    cm_put_back_block_update_values(cmop);
    for (CMO *dp = cmop->cmo_next_tree_cmop; dp; dp = dp->cmo_next_tree_cmop) cm_put_back_block_update_values(dp);
}

void cm_payfini(CMO *cmop)
{
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) cmo_payfini_one_tranche(cmop, trp);
    /* What the run moved goes back to the update's values, which the
    ** accrued interest of the statistics and the update-file writer read. */
    cm_put_back_block_update_values(cmop);
    /* The original balances the run's trades scaled are given back. */
    cm_reset_altered_pi_origbals(cmop);
}

void cm_complete_cfrun(CMO *cmop)
{
    cmop->cmo_optredeem_term_per = cmop->cmo_early_term_collatper = 0;
    cmop->cmo_optredeem_term_date = cmop->cmo_early_term_date = 0;
    cmop->cmo_optredeem_last_tested = cmop->cmo_first_curper - 1;
    if (cmop->cmo_optredeem_saved_term_date1) {
        cm_set_deal_terminate_date(cmop, cmop->cmo_optredeem_saved_term_date1 - 1, 0);
        cmop->cmo_optredeem_saved_term_date1 = 0;
    }
}

/* ---- Trigger save lists ---- */

/* One trigger's saved state and its three current values (test, target,
** trigger value). */
typedef struct TRIG_SAVE_ENTRY {
    double tse_vals[3];
    int32_t tse_state;
} TRIG_SAVE_ENTRY;

/* A save list: entry k belongs to trigger number k. Records go back on the
** deal's free list (cmo_trig_save_freelist) with their arrays kept. */
typedef struct TRIG_SAVE_LIST {
    struct TRIG_SAVE_LIST *tsl_next;
    TRIG_SAVE_ENTRY *tsl_entries;
    int32_t tsl_cap;
} TRIG_SAVE_LIST;

void *cm_alloc_trig_save_curval_listp(CMO *cmop)
{
    TRIG_SAVE_LIST *lp = cmop->cmo_trig_save_freelist;
    if (lp) {
        cmop->cmo_trig_save_freelist = lp->tsl_next;
        lp->tsl_next = nullptr;
        return lp;
    }
    return norvasys_sizemalloc_exact((int64_t)sizeof(TRIG_SAVE_LIST), &cmop->cmo_sys, nullptr);
}

void cm_free_trig_save_curval_listp(CMO *cmop, void **listpp)
{
    if (!listpp || !*listpp) return;
    auto *lp = (TRIG_SAVE_LIST *)*listpp;
    *listpp = nullptr;
    lp->tsl_next = cmop->cmo_trig_save_freelist;
    cmop->cmo_trig_save_freelist = lp;
}

void cm_free_trig_save_freelist(CMO *cmop)
{
    while (TRIG_SAVE_LIST *lp = cmop->cmo_trig_save_freelist) {
        cmop->cmo_trig_save_freelist = lp->tsl_next;
        if (lp->tsl_entries)
            norvasys_free(lp->tsl_entries, (int64_t)lp->tsl_cap * (int64_t)sizeof(TRIG_SAVE_ENTRY), &cmop->cmo_sys, nullptr);
        norvasys_free(lp, (int64_t)sizeof(TRIG_SAVE_LIST), &cmop->cmo_sys, nullptr);
    }
}

/* A rolling #var array holds slots h .. h + L. Before the run its slots
** take the starting values of the periods up to the run's first period:
** values the update (or the issue) gave for periods after it carry the
** value at the update's period instead, and a not-set value (-1e20) repeats
** the value of the slot above it. */
void cm_init_rolling_symvar_array(CMO *cmop, int h, int from_update)
{
    SYMVAR_INFO *hp = cm_symvar_entry(cmop, h);
    if (!hp) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_INIT_ROLLING_SYMVAR_ARRAY: no such #var", "", "");
        return;
    }
    const int len = hp->symvar_upper_index;
    const int upd = cm_clock_cdu_date_to_curper(cmop, cmop->cmo_latest_cdu_date);
    const int q = cmop->cmo_first_curper - 1;
    auto start = [&](int slot) {
        const SYMVAR_INFO *ep = cm_symvar_entry(cmop, slot);
        return ep ? (from_update ? ep->symvar_cdu_value : ep->symvar_init_value) : 0.0;
    };
    double carried = 0.0;
    if (q - upd >= 0 && q - upd <= len) carried = start(h + (q - upd));
    if (carried == kNotSet) carried = 0.0;
    double prev = 0.0;
    for (int j = len; j >= 0; j--) {
        double v = carried;
        if (upd <= q - j) {
            v = start(h + j);
            if (v == kNotSet) v = prev;
        }
        prev = v;
        SYMVAR_INFO *tp = cm_symvar_entry(cmop, cm_translate_rolling_array(cmop, h + j, q));
        if (tp) tp->symvar_value = v;
    }
}

namespace {

TRIG_VALUE *trig_cur(TRIGGER *tp, int i)
{
    return i == 0 ? &tp->trig_testval : i == 1 ? &tp->trig_targetval : &tp->trig_trigval;
}

/* The save list's entry of the trigger; a list too small for the deal's
** triggers is first given (triggers + 2) fresh entries. */
TRIG_SAVE_ENTRY *save_entry(CMO *cmop, TRIG_SAVE_LIST *lp, const TRIGGER *tp, bool grow)
{
    if (grow && lp->tsl_cap < cmop->cmo_ntriggers + 2) {
        if (lp->tsl_entries)
            norvasys_free(lp->tsl_entries, (int64_t)lp->tsl_cap * (int64_t)sizeof(TRIG_SAVE_ENTRY), &cmop->cmo_sys, nullptr);
        lp->tsl_entries = nullptr;
        lp->tsl_cap = 0;
        const int n = cmop->cmo_ntriggers + 2;
        lp->tsl_entries = (TRIG_SAVE_ENTRY *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(TRIG_SAVE_ENTRY), &cmop->cmo_sys, nullptr);
        lp->tsl_cap = n;
    }
    if (tp->trig_no < 0 || tp->trig_no >= lp->tsl_cap) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_RESET_TRIGGERS_CURPER: trigger number outside the save list",
                  "", "");
        return nullptr;
    }
    return &lp->tsl_entries[tp->trig_no];
}

} // namespace

void cm_reset_triggers_curper(CMO *cmop, int mode, void *savelist)
{
    auto *lp = (TRIG_SAVE_LIST *)savelist;
    for (TRIGGER *tp = cmop->cmo_first_trigp; tp; tp = tp->trig_next) {
        if (mode == 0) {
            tp->trig_eval_per = -1;
        } else if (mode == 1) {
            if (!lp) continue;
            TRIG_SAVE_ENTRY *ep = save_entry(cmop, lp, tp, true);
            ep->tse_state = tp->trig_state;
            for (int i = 0; i < 3; i++) ep->tse_vals[i] = trig_cur(tp, i)->trigval_cur;
        } else if (mode == 2) {
            tp->trig_eval_per = -1;
            if (!lp || !lp->tsl_entries) continue;
            const TRIG_SAVE_ENTRY *ep = save_entry(cmop, lp, tp, false);
            tp->trig_state = ep->tse_state;
            for (int i = 0; i < 3; i++) trig_cur(tp, i)->trigval_cur = ep->tse_vals[i];
        }
    }
}

int cm_first_nonzero_loss_forecast_per(CMO *cmop)
{
    CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    CFASSUM *a = nullptr;
    if (cm_thread_on(cmop)) a = cm_thread_get_cfassump(cmop);
    if (!a) a = top->cmo_dda_cfassump;
    if (!a && top->cmo_assoc_qelmp) a = &top->cmo_assoc_qelmp->qelm_cfassum;
    if (!a || !a->cfa_loss_vdefaults) return 0;
    /* The host's loss vector is 1-based: element j is the j-th period's speed. */
    const double *v = a->cfa_loss_vdefaults;
    const int n = a->cfa_loss_n_defaults;
    /* The periods already aged are those the calculator reads the vector
    ** ahead by: a run reads entry k + offset for its period k (the deal's
    ** speed offset, 0 unless the run applies its first speed forecast to
    ** an earlier date), whatever the deal's age since issue. */
    const int aged = cmop->cmo_speed_offset;
    if (n > 0 && n - aged > 0) {
        for (int k = 1; k <= n - aged; k++) {
            const int e = aged + k < 1 ? 1 : aged + k;
            if (v[e] > 0.0) return k;
        }
        return 0;
    }
    return n > 0 && v[n] > 0.0 ? 1 : 0;
}

namespace {

/* Buckets of a derived loan-status record: the current loans, statuses
** 1 to 3 of the group's delinquency vectors, and the rest of the
** delinquent part (status 999), kept in the entries "00", "30", "60",
** "90" and "180" of the record. */
constexpr int kDerivedEntry[5] = {0, 1, 2, 3, 13};
constexpr int32_t kDerivedStatus[5] = {0, 1, 2, 3, 999};

double clip01(double x) { return std::min(1.0, std::max(0.0, x)); }

double vect_at(const double *v, int i, int n) { return v && i >= 0 && (n <= 0 || i < n) ? v[i] : 0.0; }

/* The share of the group's delinquent balance v[i] of B, clipped to 0 .. 1. */
double fraction_of(const double *v, int i, int n, double B) { return B > 0 ? clip01(vect_at(v, i, n) / B) : 0.0; }

int loan_count(double N, double d) { return std::max(1, (int)std::floor(N * d + 0.5)); }

} // namespace

GROUP_LOANSTAT *cm_make_cur_group_loanstat(CMO *cmop, int groupno)
{
    GROUP *gp = cm_coll_groupp(cmop, groupno);
    if (!gp) return nullptr;
    /* The collateral period the group readers read: the delinquency
    ** vectors are indexed by it too. */
    const int i = cmop->cmo_collatper;
    const int nv = gp->group_nvect;
    const double N = std::max(0, (int)gp->group_n_pools_at_parse);
    const double B = cm_coll_bal_lagmon(cmop, groupno, 0);
    double P = cm_coll_p_misc_mb(cmop, 0 /* SCHEDULED */, groupno, 0, &gp->group_mb) +
               cm_coll_i_misc_mb(cmop, 1 /* COUPON */, groupno, 0, &gp->group_mb);
    double F = gp->group_vdelinq ? fraction_of(gp->group_vdelinq, i, nv, B) : 0.0;

    /* The subset strips' shares of the delinquent total and of each status. */
    const int nx = gp->group_v_xrsp ? std::max(0, (int)gp->group_n_xrs) : 0;
    auto strip_share = [&](int k, int s) {
        const XRS *xp = gp->group_v_xrsp[k];
        const double *gv = s == 0 ? gp->group_vdelinq : gp->group_vdelinq_status[s - 1];
        if (!xp || !xp->xrs_vdelinq[s] || !gv) return 0.0;
        const double g = vect_at(gv, i, nv);
        return g > 0 ? clip01(vect_at(xp->xrs_vdelinq[s], i, xp->xrs_nvals) / g) : 0.0;
    };
    std::vector<double> rest(nx);
    for (int k = 0; k < nx; k++) rest[k] = strip_share(k, 0);

    if (i == 0 && cmop->cmo_group_loanstat_mode == 2) {
        /* At the start of the run every loan counts as delinquent; a group
        ** without a scheduled payment pays a tenth of its balance. */
        if (P < ACCT_BAL_ZERO) P = 0.1 * B;
        F = 1.0;
    }

    GROUP_LOANSTAT *glp = (GROUP_LOANSTAT *)norvasys_sizemalloc_exact((int64_t)sizeof(GROUP_LOANSTAT), &cmop->cmo_sys, nullptr);
    memset(glp, 0, sizeof *glp);
    struct Guard {
        CMO *c;
        GROUP_LOANSTAT *p;
        ~Guard() { if (p) cm_free_group_loanstat(c, &p); }
    } guard{cmop, glp};
    auto set_bucket = [&](int b, int count, double bal, double pmt) {
        LOANSTAT_SLOT &e = glp->gls_entries[kDerivedEntry[b]];
        e.lss_set = count;
        e.lss_value = kDerivedStatus[b];
        e.lss_balance = e.lss_loss_balance = bal;
        e.lss_amount2 = pmt;
    };
    auto set_shares = [&](int b, const std::vector<double> &shares) {
        if (nx == 0) return;
        if (!glp->gls_vects) {
            glp->gls_vects = (double **)norvasys_sizemalloc_exact(GLS_N_STATUSES * (int64_t)sizeof(double *), &cmop->cmo_sys, nullptr);
            memset(glp->gls_vects, 0, GLS_N_STATUSES * sizeof(double *));
        }
        /* Sized for the record's copier, which copies the group's vector length. */
        const int64_t len = (int64_t)std::max(nv, nx) + 2;
        double *v = (double *)norvasys_sizemalloc_exact(len * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        memset(v, 0, (size_t)len * sizeof(double));
        glp->gls_vects[kDerivedEntry[b]] = v;
        for (int k = 0; k < nx; k++) v[k] = shares[k];
    };

    int counts = 0;
    double bals = 0, pmts = 0;
    if (F > 0) {
        double R = F;
        for (int s = 1; s <= 3; s++) {
            const double *v = gp->group_vdelinq_status[s - 1];
            if (!v) continue;
            const double d = std::min(fraction_of(v, i, nv, B), R);
            if (d <= 0) continue;
            R -= d;
            std::vector<double> own(nx);
            for (int k = 0; k < nx; k++) {
                own[k] = strip_share(k, s);
                if (R > 0) rest[k] = ((R + d) * rest[k] - d * own[k]) / R;
            }
            const int c = loan_count(N, d);
            set_bucket(s, c, d * B, d * P);
            set_shares(s, own);
            counts += c, bals += d * B, pmts += d * P;
        }
        if (R > 0) {
            const int c = loan_count(N, R);
            set_bucket(4, c, R * B, R * P);
            set_shares(4, rest);
            counts += c, bals += R * B, pmts += R * P;
        }
    }
    set_bucket(0, std::max(1, (int)N - counts), B - bals, P - pmts);
    glp->gls_derived = 1;
    glp->gls_net_loss[0] = glp->gls_net_loss[1] = cm_coll_p_misc(cmop, 5 /* NET_LOSS */, groupno, 0);
    glp->gls_pct = 100.0f;
    guard.p = nullptr;
    return glp;
}

/* Only a deal with NEXTSTAGE stages or INTPAY_WHEN formulas has stages
** or flags to set per period; every other block keeps its own stage. */
void cm_set_blocks_stages_and_intpay_when(CMO *cmop, int save)
{
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (!bp->pb_stage.stage_nextp && !bp->pb_intpay_when_exprp) continue;
        if (bp->pb_stage.stage_nextp) cm_set_block_stages(cmop, bp, save);
        cmo_init_block_ndays_accrue_int(cmop, bp, 1);
        if (bp->pb_intpay_when_exprp) cm_init_one_block_intpay_when_flag(cmop, bp);
    }
    /* The block embedded in an IRR account follows its stages too. */
    for (IRR *ip = cmop->cmo_first_irrp; ip; ip = ip->irr_next)
        if (ip->irr_block.pb_stage.stage_nextp) cm_set_block_stages(cmop, &ip->irr_block, save);
}

/* The block's stage for the period. A save remembers the scenario chain's
** last stage and every stage's state; a later call without save first
** cuts the chain back to it and puts the states back, so that a trial run
** of the period leaves no triggered stages behind. */
BLOCK_STAGE *cm_set_block_stages(CMO *cmop, BLOCK *bp, int save)
{
    const int i = cmop->cmo_dskio_ith_scenario > 0 ? cmop->cmo_dskio_ith_scenario : 0;
    BLOCK_STAGE **headp = bp->pb_v_scen_stages && i < bp->pb_n_scen_stages ? &bp->pb_v_scen_stages[i] : nullptr;
    if (save) {
        BLOCK_STAGE *lastp = headp ? *headp : nullptr;
        while (lastp && lastp->stage_nextp) lastp = lastp->stage_nextp;
        bp->pb_saved_last_scen_stagep = lastp;
        for (BLOCK_STAGE *sp = bp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp) sp->stage_scen_state_saved = sp->stage_scen_state;
    } else if (bp->pb_saved_last_scen_stagep) {
        BLOCK_STAGE *lastp = bp->pb_saved_last_scen_stagep;
        for (BLOCK_STAGE *sp = lastp->stage_nextp; sp; sp = sp->stage_nextp)
            if (sp == bp->pb_curstagep) cm_init_current_stagep(cmop, bp);
        cmo_free_stages_list(cmop, lastp->stage_nextp);
        lastp->stage_nextp = nullptr;
        for (BLOCK_STAGE *sp = bp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp) sp->stage_scen_state = sp->stage_scen_state_saved;
        cmo_set_current_stagep(cmop, bp, cmop->cmo_curdate, 1);
    }
    cm_add_block_scen_stage(cmop, bp);
    return cmo_set_current_stagep(cmop, bp, cmop->cmo_curdate, 0);
}

/* Each period the groups' loan-status pictures move one month back and the
** current one is made: derived from the collateral when the host asks for
** it (mode 2), else a copy of the group's given record, the latest
** update's current one (none: the slot stays empty). */
void cm_update_group_loanstat(CMO *cmop)
{
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp) continue;
        cm_free_group_loanstat(cmop, &gp->group_loanstat[12]);
        for (int k = 12; k > 0; k--) gp->group_loanstat[k] = gp->group_loanstat[k - 1];
        gp->group_loanstat[0] = nullptr;
        if (cmop->cmo_group_loanstat_mode == 2)
            gp->group_loanstat[0] = cm_make_cur_group_loanstat(cmop, g);
        else
            cm_grp_loanstat_cpy(cmop, gp, &gp->group_loanstat[0], gp->group_cdu_loanstat[0]);
    }
    cmop->cmo_group_loanstat_per = cmop->cmo_curper;
}

CM_RELEASE_HOOK(CMO_REL_TRIG_SAVE_FREELIST, cm_free_trig_save_freelist); /* released with the deal (cm_free) */

/* The stages below start it through engine/records/credit/cmocredit_run_hooks.h. */
[[maybe_unused]] static const bool g_credit_run_hook_registered = (cm_credit_set_payinit_hook(cm_payinit), true);
