/*
** The rule-section runner: one list of payment rules for the current
** period, rule by rule in list order, with the period's preparation before
** the main rules and the end-of-rules steps after them.
*/
#include <cstring>

#include "engine/accounting/cmoacct_period.h"
#include "engine/api/workers/cmoisubs.h"
#include "engine/load/cmoinfo.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/rules/cmopayrule.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmolists_min.h"

int cm_block_pays_this_period(CMO *cmop, BLOCK *blkp)
{
    const int p = cmop->cmo_curper;
    if (blkp->pb_pay_at_payrule_dates) return cm_is_payrule_per(cmop, p, nullptr) ? 1 : 0;
    if (blkp->pb_irregular_stages) cm_not_yet_supported(cmop, "cm_block_pays_this_period", "irregular schedules");
    const BLOCK_STAGE *sp = &blkp->pb_stage;
    const int first = sp->stage_first_pay_per > 0 ? sp->stage_first_pay_per : blkp->pb_firstpay_curper;
    if (p >= first && (sp->stage_freq_mos < 2 || (p - first) % sp->stage_freq_mos == 0)) return 1;
    const int64_t dpd = cmop->cmo_deal_paid_down_date;
    if (dpd > 0 && cmop->cmo_closing_sched_case_12 && (dpd == 99999999 || cm_curper_to_deal_paydate(cmop, p) >= dpd))
        return 1;
    if (cmop->cmo_deal_terminate_curper > 0 && p == cmop->cmo_deal_terminate_curper) return 1;
    return p == cmop->cmo_optredeem_per && (cmop->cmo_optredeem_flags & 1) ? 1 : 0;
}

namespace {

/* The period's preparation before the main rules. */
void prepare_period(CMO *cmop)
{
    cmop->cmo_rule_stage = 0;
    cmop->cmo_eval_label = "IAC";
    cm_refresh_class_trees(cmop, 0, 9);
    if (cmop->cmo_first_classp) cm_not_yet_supported(cmop, "pay_block_princ", "class interest of the period");
    cmop->cmo_spread_funds = cmop->cmo_collection_acct - cmop->cmo_bv_funds;
    cmop->cmo_accrual_funds = 0;
    cmop->cmo_ignore_sched = 0;
    /* A SLIPPERY jump triggered in an earlier period is tested afresh. */
    if (cmop->cmo_slippery_jump) {
        for (int i = 1; cmop->cmo_vschedules && i <= cmop->cmo_nschedules; i++)
            if (SCHED *sp = cmop->cmo_vschedules[i]; sp && sp->sched_jump_type == 990) sp->sched_state = 0;
        cmop->cmo_slippery_jump = 0;
    }
    cm_calc_support_info(cmop);
}

/* The end-of-rules steps of the main rules. */
void finish_period(CMO *cmop)
{
    cmop->cmo_rule_stage = 3;
    cmop->cmo_end_of_rules = 1;
    cmo_from(cmop, nullptr);
    /* Interest on the unscheduled principal of a block that did not pay
    ** this month (it last paid in an earlier month) is not computed yet. */
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next)
        if (blkp->pb_unsched_prin >= 5e-5 && !cm_block_pays_this_period(cmop, blkp))
            cm_not_yet_supported(cmop, "pay_block_princ", "non-monthly interest on unscheduled principal");
    cmop->cmo_end_of_rules = 0;
    cm_pay_1per_surplus(cmop);
}

} // namespace

void pay_block_princ(CMO *cmop, int full, const char *section, PAY_RULE *rules)
{
    if (full) prepare_period(cmop);
    /* The starting funds and each rule's heading are trace lines. */
    if (full && !section) cm_payrule_tracing(cmop);
    for (PAY_RULE *rp = rules; rp; rp = rp->pr_next) {
        if (rp->pr_group_state == 1) cm_not_yet_supported(cmop, "pay_block_princ", "independent groups");
        if (rp->pr_group_state == 2) continue;
        if (!cm_applicable_rule(cmop, section, rp)) continue;
        cm_payrule_tracing(cmop);
        if (rp->pr_script) cm_not_yet_supported(cmop, "pay_block_princ", "payrule scripts");
        cmop->cmo_payout_pct_flag = 0;
        cmop->cmo_nonmonthly_code = 0;
        cmop->cmo_nproportions = 0;
        cmop->cmo_sched_constrained = 0;
        if (rp->pr_after_ignore_sched) cmop->cmo_ignore_sched = 0;
        if (!cmo_when(cmop, rp->pr_when)) continue;
        if (rp->pr_pay_as_hold) cmo_zero_out_pay_hold_vars(cmop, rp->pr_pay, 1);
        cmo_from(cmop, rp);
        if (rp->pr_calc) cmo_calc(cmop, rp->pr_calc);
        if (rp->pr_subject && cmo_subject(cmop, rp) == 2) continue;
        cmo_pay(cmop, rp);
        if (rp->pr_goto) cm_not_yet_supported(cmop, "pay_block_princ", "GOTO");
    }
    if (!full) return;
    cmop->cmo_eval_label = nullptr;
    if (section) return;
    finish_period(cmop);
}
