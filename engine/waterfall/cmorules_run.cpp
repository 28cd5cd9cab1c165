/*
** The rule-section runner: one list of payment rules for the current
** period, rule by rule in list order, with the period's preparation before
** the main rules and the end-of-rules steps after them.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sys/commutil_str.h"

#include "engine/accounting/cmoacct_period.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmosettle.h"
#include "engine/load/cmoinfo.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/waterfall/cmorules_bondam.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/rules/cmopayrule.h"
#include "engine/load/cmorecords.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_payrule.h"
#include "engine/waterfall/cmorules.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/period/cmopay_period.h"

int cm_block_pays_this_period(CMO *cmop, BLOCK *blkp)
{
    const int p = cmop->cmo_curper;
    if (blkp->pb_pay_at_payrule_dates) return cm_is_payrule_per(cmop, p, nullptr) ? 1 : 0;
    /* A block whose stages change its pay calendar pays in its nominal pay
    ** periods; any other by its own frequency from its first pay period. */
    if (blkp->pb_irregular_stages) {
        if (cm_is_block_nominal_pay_per(cmop, blkp, p)) return 1;
    } else {
        const BLOCK_STAGE *sp = &blkp->pb_stage;
        const int first = sp->stage_first_pay_per > 0 ? sp->stage_first_pay_per : blkp->pb_firstpay_curper;
        if (p >= first && (sp->stage_freq_mos < 2 || (p - first) % sp->stage_freq_mos == 0)) return 1;
    }
    /* A month the block's INTPAY_WHEN formula asks to pay in (the period's
    ** flag) is one of its pay months, for the rules as for its interest. */
    if (blkp->pb_intpay_when_exprp && blkp->pb_intpay_when_flag) return 1;
    const int64_t dpd = cmop->cmo_deal_paid_down_date;
    if (dpd > 0 && cmop->cmo_closing_sched_case_12 && (dpd == 99999999 || cm_curper_to_deal_paydate(cmop, p) >= dpd))
        return 1;
    if (cmop->cmo_deal_terminate_curper > 0 && p == cmop->cmo_deal_terminate_curper) return 1;
    return p == cmop->cmo_optredeem_per && (cmop->cmo_optredeem_flags & 1) ? 1 : 0;
}

namespace {

/* The interest one dollar of a CALC_WDBALINT block's balance earns in the
** period: nothing in a month the block does not pay; at its WDBALINT
** SHORTFALL_COMPOUND_RATE formula when it has one; else its interest of
** the period over the balance that interest was earned on; else, for a
** block that earns nothing on its balance this period (its class or its
** balance paid down), the interest at its coupon on a unit balance. */
double wdbalint_unit(CMO *cmop, CLASS *cp, BLOCK *bp)
{
    constexpr int kWdbalintKind = 11;
    constexpr double kUnitBalance = 1000000.0;
    if (!cm_block_pays_this_period(cmop, bp)) return 0;
    if (EXPR f = bp->pb_shortfall_compound_exprp[kWdbalintKind]) return calc_block_unit_class_int_topay(cmop, cp, bp, f);
    const bool prepaydown_bal = bp->pb_intbal_delay == 1;
    const double optimal = cmo_earnings_on_block(cmop, bp, bp->pb_ndays_accrue_int, 1);
    if (cp->class_bal > 0 && optimal > 0) {
        const double bal = prepaydown_bal ? bp->pb_accrual_bal : bp->pb_balance;
        return bal < 1e-9 ? 0.0 : optimal / bal;
    }
    if (bp->pb_outside_of_deal && !prepaydown_bal) return 0;
    cmop->cmo_intbal_override = kUnitBalance;
    bp->pb_cur_coupon = cmo_get_block_coupon(cmop, bp, 0);
    return cmo_earnings_on_block(cmop, bp, bp->pb_ndays_accrue_int, 2) / kUnitBalance;
}

/* A CALC_WDBALINT class without subclasses: each block is due the period's
** interest on its written-down balance (what the writedowns took off it
** and no payback has returned), at the unit amount of its interest, and
** the class is due their sum (what pay: WDBALINT pays), which is also its
** writedown interest of the period. The class keeps its accumulated
** writedown interest (the WDBALINT shortfall carried into the period). */
void class_wdbalint_due(CMO *cmop, CLASS *cp)
{
    double total = 0;
    for (int i = 0; i < cp->class_nblocks && cp->class_vblkp; i++) {
        BLOCK *bp = cp->class_vblkp[i];
        if (!bp) continue;
        const double due = wdbalint_unit(cmop, cp, bp) * bp->pb_wdbal_accum;
        bp->pb_wdbalint_topay = due;
        total += due;
    }
    cp->class_wdbalint_due += total;
    cp->class_wdbalint = total;
}

/* The period's preparation before the main rules. */
void prepare_period(CMO *cmop)
{
    cmop->cmo_rule_stage = 0;
    cmop->cmo_eval_label = "IAC";
    /* SHIFT% is decided afresh in each pass. */
    for (int g = 0; g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp; g++)
        if (cmop->cmo_vgroupp[g]) cmop->cmo_vgroupp[g]->group_shift_computed = 0;
    cm_refresh_class_trees(cmop, 0, 9);
    /* Each class's interest due of the period, from its blocks. */
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp) {
        cp->class_int_due = cm_class_sum_blks2(cmop, cp, CM_BLKSUM_INT_TOPAY, 0);
        cp->class_wdbalint_due = 0;
        if (cp->class_calc_wdbalint && cp->class_n_subclasses == 0)
            class_wdbalint_due(cmop, cp);
        else
            cp->class_wdbalint_accum = 0;
        cp->class_accreted = 0;
        /* What CALCULATE allocates to the class is the period's. */
        cp->class_alloc_set = 0;
        cp->class_alloc_in = cp->class_alloc_after_waterfall = cp->class_alloc_negam = 0;
        memset(cp->class_alloc_int, 0, sizeof cp->class_alloc_int);
        memset(cp->class_alloc_princ, 0, sizeof cp->class_alloc_princ);
    }
    memset(cmop->cmo_alloc_princ_amts, 0, sizeof cmop->cmo_alloc_princ_amts);
    memset(cmop->cmo_alloc_princ_flags, 0, sizeof cmop->cmo_alloc_princ_flags);
    cmop->cmo_class_princ_mode = cmop->cmo_alloc_check_pending = 0;
    cmop->cmo_spread_funds = cmop->cmo_collection_acct - cmop->cmo_bv_funds;
    /* When the rules pay the coupons and the bonds' interest of the period
    ** was left to them, the cash still holds that interest: the spread is
    ** what lies beyond it. Interest drawn before the rules has left the
    ** cash already and is not taken off twice. */
    if (cmop->cmo_rules_pay_coupons && cmop->cmo_int_paid_by_rules)
        cmop->cmo_spread_funds -= cmop->cmo_period_intdue_sum;
    cmop->cmo_accrual_funds = 0;
    cmop->cmo_ignore_sched = 0;
    /* A SLIPPERY jump triggered in an earlier period is tested afresh. */
    if (cmop->cmo_slippery_jump) {
        for (int i = 1; cmop->cmo_vschedules && i <= cmop->cmo_nschedules; i++)
            if (SCHED *sp = cmop->cmo_vschedules[i]; sp && sp->sched_jump_type == 990) sp->sched_state = 0;
        cmop->cmo_slippery_jump = 0;
    }
    /* Each block must be paid its coupon afresh by a rule of the period. */
    if (cmop->cmo_rules_pay_coupons && !cmop->cmo_pool_deal_type)
        for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) bp->pb_coupon_paid = 0;
    cm_calc_support_info(cmop);
}

bool exchange_class_or_below(const CLASS *cp, int nclasses)
{
    for (int depth = 0; cp && depth <= nclasses; cp = cp->class_parentp, depth++)
        if (cp->class_exchange_type) return true;
    return false;
}

/* What the classes still hold goes back to the available cash. */
void sweep_class_accounts(CMO *cmop)
{
    const CLASS *root = cmop->cmo_root_classp;
    const bool rootlist = root && root->class_distrib_class == 4;
    const bool tracing = cm_payrule_tracing(cmop) != 0;
    cmop->cmo_bv_funds = cmop->cmo_accrual_funds = 0;
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp) {
        if (cp->class_markbits & CLASS_MARK_PSEUDO) continue;
        double amt = cp->class_account;
        cp->class_account = 0;
        if (tracing) {
            if (amt >= 0.01)
                cm_dbg_printf(cmop, "---- Deducted $%.2f from class (\"%s\"), balance = $%.2f\n", amt,
                              cm_longname(cp->class_name), 0.0);
            cm_dbg_printf(cmop, "iiii  class %s has $%.2f left in account\n", cm_longname(cp->class_name), amt);
        }
        if (amt == 0) continue;
        const int level = cmop->cmo_parent_cmop ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE;
        if (exchange_class_or_below(cp, cmop->cmo_nclasses)) {
            if (std::fabs(amt) > 0.01 && cm_cmoerrp(cmop)->cmoerr_errchk_level >= level) {
                char msg[200];
                snprintf(msg, sizeof msg, "EXCHANGE class \"%s\" has %.2f cash left", cp->class_name, amt);
                cm_errdie(cmop, level, nullptr, msg, "", "");
            }
            amt = 0;
        }
        cmop->cmo_collection_acct += amt;
        if (cp->class_parentp && !(rootlist && cp->class_parentp == root)) cmop->cmo_bv_funds += amt;
        const double limit = cmop->cmo_closing_sched_case == 12 ? 1000.0 : 500.0;
        const bool reportable = rootlist ? cp->class_parentp != root : strcmp(cm_longname(cp->class_name), "ROOT") != 0;
        if (cm_cmoerrp(cmop)->cmoerr_errchk_level >= level && std::fabs(amt) > limit && reportable &&
            !cmop->cmo_deal_paid_down_date) {
            char msg[400];
            snprintf(msg, sizeof msg,
                     "FINI_PAYRULES: deal %.200s. $%.2f remains undistributed in class %s at the end of payrules.",
                     cmop->cmo_dealname ? cmop->cmo_dealname : "", amt, cm_longname(cp->class_name));
            test_whole_loan_if_xxxx(cmop, msg, 7, 0);
        }
    }
    cmop->cmo_rule_avail = cmop->cmo_collection_acct;
}

/* With the interest left to the rules, every block of the rules must have
** been paid its coupon by a rule of the period: a block whose coupon no
** rule paid and whose interest due is above the INTEREST tolerance is
** reported (a quiet check, one nesting deeper in the error block). */
void coupon_test(CMO *cmop)
{
    if (!cmop->cmo_rules_pay_coupons || cmop->cmo_pool_deal_type) return;
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level <= 9) return;
    CmoQuiet quiet(cmop);
    CmoKeep<decltype(CMOERR::cmoerr_bracket_count)> keep(cm_cmoerrp(cmop)->cmoerr_bracket_count);
    cm_cmoerrp(cmop)->cmoerr_bracket_count++;
    const double tol = cm_deal_tolerance_val(cmop, TOL_INTEREST);
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (bp->pb_coupon_paid || !(bp->pb_int_topay > tol)) continue;
        if (bp->pb_outside_of_deal || bp->pb_supplemental) continue;
        if (bp->pb_cur_coupon == 0 || bp->pb_balance < 0.0005) continue;
        char msg[400];
        snprintf(msg, sizeof msg,
                 "FINI_PAYRULES:  %s missing \"pay: COUPON\", or insufficient $ %.2f to pay such coupon. TOLERANCE "
                 "INTEREST $ %.2f",
                 dbgname_from_blockno(cmop, bp->pb_blockno), bp->pb_int_topay, tol);
        test_whole_loan_if_xxxx(cmop, msg, 3, 1);
    }
}

/* Cash left in a deal with a class tree after the class accounts are
** swept pays down, in block order, each block of the rules that pays this
** period or took unscheduled principal; clean-up mode 2 only reports what
** it would pay, and other non-zero modes do neither. Above checking level
** 9 a clean-up over 500 is reported (a quiet check, one nesting deeper in
** the error block), and one over 1.0 that mode 2 would make is raised. */
void cleanup_blocks(CMO *cmop)
{
    if (!cmop->cmo_root_classp || cmop->cmo_rule_avail < 5e-5) return;
    const int mode = cmop->cmo_cleanup_mode;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (bp->pb_outside_of_deal || bp->pb_supplemental || bp->pb_balance < 0.0005) continue;
        if (!cm_block_pays_this_period(cmop, bp) && !(bp->pb_unsched_prin >= 5e-5)) continue;
        const double amt = std::min(cmop->cmo_rule_avail, bp->pb_balance);
        if (cm_cmoerrp(cmop)->cmoerr_errchk_level > 9 && ((mode == 0 && amt > 500.0) || (mode == 2 && amt > 1.0))) {
            CmoQuiet quiet(cmop);
            CmoKeep<decltype(CMOERR::cmoerr_bracket_count)> keep(cm_cmoerrp(cmop)->cmoerr_bracket_count);
            cm_cmoerrp(cmop)->cmoerr_bracket_count++;
            char msg[400];
            snprintf(msg, sizeof msg, "FINI_PAYRULES: cleanup of $%.2f for %s %s at end of payrule on %ld", amt,
                     dbgname_from_blkp(cmop, bp), mode == 0 ? "occurs" : "would occur", (long)cmop->cmo_curdate);
            if (mode == 0) {
                test_whole_loan_if_xxxx(cmop, msg, 3, 1);
            } else {
                CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
                if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
            }
        }
        if (mode == 0) pay_one_block_prap(cmop, nullptr, nullptr, bp, PW_PRINCIPAL, cmop->cmo_rule_avail);
    }
}

/* The principal a block was paid this period between its interest dates,
** split as the collateral principal behind it splits: the clean-up and
** the non-monthly interest read its unscheduled part. A block paying this
** period is split only for its tranche record. */
void split_nonpaying_principal(CMO *cmop)
{
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (!(bp->pb_prin_paid >= 5e-5) || cm_block_pays_this_period(cmop, bp)) continue;
        cm_calc_blk_sched_unsched(cmop, nullptr, bp, &bp->pb_sched_prin, &bp->pb_unsched_prin);
    }
}

/* The last interest pay date of a block: the one the run moved at the end
** of its last interest period (or the update gave), else, past its first
** interest period, the previous interest pay date of its schedule; 0
** before its first interest date. */
int64_t last_intpay_date(CMO *cmop, BLOCK *bp)
{
    if (bp->pb_last_intpay_date > 0) return bp->pb_last_intpay_date;
    if (cmop->cmo_curper > bp->pb_firstpay_curper) return cm_blk_paydate_to_prev_int_paydate(cmop, bp, cmop->cmo_curdate);
    return 0;
}

/* Principal paid down, partly unscheduled, in a month a block does not pay
** interest earns interest from the block's last interest pay date to now:
** the principal paid is the balance that interest is worked out on, and
** unless the rules paid the block interest already it is paid from the
** cash left. The block's next interest date pays the balance still left,
** so no interest is paid twice. A block with ACCRUE_ON_NONPAY_BALRED or
** PAY_INT_ON_NONPAY_BALRED has that interest its own way, and one outside
** the deal, SUPPLEMENTAL or notional pays none. */
void pay_nonmonthly_interest(CMO *cmop)
{
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (bp->pb_outside_of_deal || bp->pb_supplemental || bp->pb_nonpay_balred_mode || bp->pb_notional_kind)
            continue;
        if (!(bp->pb_unsched_prin >= 5e-5) || !(bp->pb_prin_paid > 0.01)) continue;
        const int64_t last = last_intpay_date(cmop, bp);
        if (last / 100 == cmop->cmo_curdate / 100 || cm_block_pays_this_period(cmop, bp)) continue;
        /* The block's figures of the period that the interest on the paid
        ** principal goes through are put back after it. */
        const double kept_paid = bp->pb_int_paid;
        CmoKeep<double> keep_bal(bp->pb_balance), keep_accrual_bal(bp->pb_accrual_bal), keep_prev(bp->pb_prev_intbal);
        CmoKeep<int32_t> keep_days(bp->pb_ndays_accrue_int), keep_std(bp->pb_std_ndays_accrue_int);
        CmoKeep<uint8_t> keep_irregular(bp->pb_accrue_start_irregular);
        bp->pb_int_paid = 0;
        bp->pb_balance = bp->pb_prin_paid;
        if (bp->pb_intbal_delay) bp->pb_accrual_bal = bp->pb_prin_paid;
        int days;
        {
            CmoKeep<int64_t> keep_last(bp->pb_last_intpay_date);
            bp->pb_last_intpay_date = last;
            days = cm_count_block_ndays_accrue_int(cmop, bp, cmop->cmo_curdate, bp->pb_daycount_method,
                                                   bp->pb_accrual_businessdayp, 1);
        }
        if (days <= 0) {
            bp->pb_int_paid = kept_paid;
            bp->pb_int_topay = 0;
            continue;
        }
        bp->pb_ndays_accrue_int = days;
        bp->pb_intdue_per = 0; /* worked out afresh on the paid principal */
        pay_block_int(cmop, bp, 1);
        const double due = bp->pb_int_topay;
        /* Interest the rules paid that differs from the interest accrued on
        ** the principal is reported; without any, there is nothing to compare. */
        if (kept_paid >= 5e-5 && std::fabs(due - kept_paid) > 1.0 && cm_cmoerrp(cmop)->cmoerr_errchk_level > 9) {
            char msg[400];
            snprintf(msg, sizeof msg,
                     "Non_monthly %s paid $%.2f unscheduled princ, but $%.2f interest paid in payrule != $%.2f interest "
                     "accrued",
                     dbgname_from_blkp(cmop, bp), bp->pb_unsched_prin, kept_paid, due);
            CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
            if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
        }
        if (kept_paid >= 5e-5 || cmop->cmo_collection_acct < 5e-5) {
            bp->pb_int_paid = kept_paid;
            bp->pb_int_topay = 0;
            continue;
        }
        cmop->cmo_bv_funds = cmop->cmo_collection_acct;
        cmo_from(cmop, nullptr);
        /* Paying a block in a month it does not pay is the point here. */
        CmoKeep<int32_t> keep_code(cmop->cmo_nonmonthly_code);
        cmop->cmo_nonmonthly_code = RK_ASIS;
        pay_one_block_prap(cmop, nullptr, nullptr, bp, PW_INTEREST, due);
    }
}

/* The end-of-rules steps of the main rules. */
void finish_period(CMO *cmop)
{
    if (cmop->cmo_dbg_meta && cm_payrule_tracing(cmop)) cm_dbg_printf(cmop, "<META: EOP>\n");
    cmop->cmo_rule_stage = 3;
    if (cmop->cmo_firstpay_from_issue) {
        /* A swap deal keeps nothing back for the clean-up: its rules name
        ** every source themselves. */
        cmop->cmo_rule_avail = 0;
    } else {
        if (cmop->cmo_root_classp) {
            cmo_from(cmop, nullptr);
            for (int i = 0; i < cmop->cmo_n_top_classes && cmop->cmo_vtop_classes; i++)
                if (cmop->cmo_vtop_classes[i]) distr_class_account(cmop, cmop->cmo_vtop_classes[i], 1);
        }
        coupon_test(cmop);
        /* Blocks at their stated maturity are paid by the credits that
        ** cover their maturity balances. */
        if (cmop->cmo_credit_covers_maturity)
            for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next)
                if (blkp->pb_maturity_curper > 0 && blkp->pb_maturity_curper == cmop->cmo_curper)
                    cm_pay_block_maturbal(cmop, blkp);
        if (cmop->cmo_root_classp) sweep_class_accounts(cmop);
        cmop->cmo_end_of_rules = 1;
        cmo_from(cmop, nullptr);
        split_nonpaying_principal(cmop);
        cleanup_blocks(cmop);
        pay_nonmonthly_interest(cmop);
    }
    if (cmop->cmo_bv_payoff_pending > 0 && !cmop->cmo_root_classp) cm_cleanup_blocks_with_bv(cmop, 1);
    cmop->cmo_end_of_rules = 0;
    cm_pay_1per_surplus(cmop);
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) cm_pay_1per_irr(cmop, irrp, 1);
    /* The period's debt-service lines close its entry in the report file. */
    write_debt_service_rec(cmop, cmop->cmo_root_classp);
    if (cmop->cmo_report_fp && cmop->cmo_class_pv_mode != 2) fputc('\n', cmop->cmo_report_fp);
}

} // namespace

namespace {

/* GOTO jumps allowed in one call: far more than any deal's rules take in a
** period, so that only a jump back to a rule whose WHEN never changes
** reaches it. */
constexpr long RULES_MAX_JUMPS = 100000;

const char *first_label(const PAY_RULE *rp)
{
    return rp->pr_label && rp->pr_label->lbl_text ? rp->pr_label->lbl_text : "";
}

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg); /* not reached: a fatal error always jumps */
}

/* The heading of a rule in the trace. */
void trace_segment(CMO *cmop, const PAY_RULE *rp, int segno)
{
    if (!cm_payrule_tracing(cmop)) return;
    const bool cash = cmop->cmo_pay_from_cash != 0;
    cm_dbg_printf(cmop, "     ------- %ld %s segment# %d:  Prepay=%.0f%%  %s=%.0f\n     ------- %s\n",
                  (long)cmop->cmo_curdate, cmop->cmo_dealname ? cmop->cmo_dealname : "", segno,
                  dbg_cur_preprate(cmop), cash ? "Cash" : "PDA",
                  cash ? cmop->cmo_collection_acct : cmop->cmo_bv_funds + cmop->cmo_accrual_funds, first_label(rp));
}

/* The group test of a rule of an independent group: 1 when the rule is
** passed over for the rest of the run. */
bool group_paid_down(CMO *cmop, PAY_RULE *rp)
{
    if (rp->pr_group_state == 1) {
        /* A rule of a group that the deal part left out entirely: the
        ** group holds nothing and its rules have nothing to pay (the run
        ** marks only groups that have a record as run for the part). */
        if (!cm_groupp(cmop, rp->pr_groupno)) {
            rp->pr_group_state = 2;
            return true;
        }
        /* Only a run for independent groups marks rules this way; anything
        ** else is a broken run set-up, reported on the deal's error path so
        ** that the host gets the error instead of a dead process. */
        if (!cmop->cmo_cf_run_for_independent_groups) {
            char msg[160];
            snprintf(msg, sizeof msg,
                     "PAY_BLOCK_PRINC: rule of independent group %d in a run that is not for independent groups",
                     (int)rp->pr_groupno);
            fatal(cmop, msg);
        }
        if (cm_all_assoc_groups_paid_down(cmop, rp->pr_groupno, cmop->cmo_curper, 0, 0)) rp->pr_group_state = 2;
    }
    return rp->pr_group_state == 2;
}

/* A rule that is a payrule script runs the script and nothing else. */
void run_script_rule(CMO *cmop, PAY_RULE *rp, int segno)
{
    auto *shp = static_cast<SCRIPT_HANDLE *>(rp->pr_script);
    const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    /* The script is debugged while the rule debugger traces this period
    ** and date; what the script's debugger was left at goes back to the
    ** rule debugger (OFF turns it off, trace mode 7 runs it without
    ** stopping). */
    cm_payrule_dbg_cmop_to_scrhdlp(cmop, shp);
    const bool debugged = shp->sh_dbg_mode != 0;
    if (debugged)
        cm_dbg_printf(cmop, "     ------- Entering payrule script: --- %ld %s %d\n", (long)cmop->cmo_curdate, name, segno);
    cm_exec_script(cmop, shp);
    if (debugged) {
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "\n     ------- Exit from payrule script --- %ld %s %d\n", (long)cmop->cmo_curdate, name,
                          segno);
        cm_payrule_dbg_scrhdlp_to_cmop(cmop, shp);
    }
    shp->sh_dbg_mode = 0;
}

} // namespace

void pay_block_princ(CMO *cmop, int full, const char *section, PAY_RULE *rules)
{
    if (full) prepare_period(cmop);
    if (full || section) cm_reset_pending_classes(cmop);
    /* The starting funds are a trace line. */
    if (full && !section && cm_payrule_tracing(cmop)) {
        if (cmop->cmo_dbg_meta) cm_dbg_printf(cmop, "<META: BOP>\n");
        cm_dbg_printf(cmop, "      Starting funds:  PDA=%.0f; BV=%.0f; accrual=%.0f; spread=%.0f\n",
                      cmop->cmo_bv_funds + cmop->cmo_accrual_funds, cmop->cmo_bv_funds, cmop->cmo_accrual_funds,
                      cmop->cmo_spread_funds);
    }
    /* The loss blocks written up by what the period recovered. */
    if (full && cm_bondam_rules_apply(cmop)) cm_handle_bondam_rules(cmop, 3);
    /* Rules by their 1-based position, for GOTO and RETURN. */
    std::vector<PAY_RULE *> byno;
    for (PAY_RULE *rp = rules; rp; rp = rp->pr_next) byno.push_back(rp);
    const int nrules = (int)byno.size();
    int ret = -1; /* the position RETURN goes back to */
    long jumps = 0;
    for (int pos = 1; pos <= nrules;) {
        PAY_RULE *rp = byno[pos - 1];
        const int segno = pos++;
        if (group_paid_down(cmop, rp)) continue;
        if (!cm_applicable_rule(cmop, section, rp)) continue;
        trace_segment(cmop, rp, segno);
        cmop->cmo_payout_pct_flag = 0;
        cmop->cmo_nonmonthly_code = 0;
        cmop->cmo_nproportions = 0;
        cmop->cmo_sched_constrained = 0;
        if (rp->pr_after_ignore_sched) cmop->cmo_ignore_sched = 0;
        if (rp->pr_script) {
            run_script_rule(cmop, rp, segno);
            continue;
        }
        if (!cmo_when(cmop, rp->pr_when)) continue;
        if (rp->pr_pay_as_hold) cmo_zero_out_pay_hold_vars(cmop, rp->pr_pay, 1);
        cmo_from(cmop, rp);
        if (rp->pr_calc || cmop->cmo_wl_collat) cmo_calc(cmop, rp->pr_calc);
        if (rp->pr_subject) {
            const int rc = cmo_subject(cmop, rp);
            if (rc == 2 && !(cmop->cmo_dbg_meta && cm_payrule_tracing(cmop))) continue;
            if (rc != 0 && rc != 2) fatal(cmop, "CMORULES bad CmoSubj return");
        }
        cmo_pay(cmop, rp);
        const char *target = rp->pr_goto;
        if (!target) continue;
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "\n      GOTO %s%s\n", rp->pr_goto_ignore_sched ? "Ignore_Schedules " : "", target);
        if (!strcmp(target, "END_OF_RULES")) break;
        if (++jumps > RULES_MAX_JUMPS) {
            char msg[200];
            snprintf(msg, sizeof msg, "GOTO %.80s  taken more than %ld times in one run of the rules", target,
                     RULES_MAX_JUMPS);
            fatal(cmop, msg);
        }
        if (!strcmp(target, "RETURN")) {
            if (ret < 1) fatal(cmop, "GOTO RETURN not gone to!");
            pos = ret;
            ret = -1;
            continue;
        }
        int found = 0;
        for (int i = 1; i <= nrules && !found; i++)
            if (byno[i - 1]->pr_label && !strcmp_upto_first_space(first_label(byno[i - 1]), target)) found = i;
        if (!found) {
            char msg[120];
            snprintf(msg, sizeof msg, "GOTO %.80s  label not found", target);
            fatal(cmop, msg);
        }
        if (rp->pr_goto_ignore_sched) cmop->cmo_ignore_sched = 1;
        ret = segno + 1;
        pos = found;
    }
    if (!full) return;
    cmop->cmo_eval_label = nullptr;
    if (section) return;
    finish_period(cmop);
}
