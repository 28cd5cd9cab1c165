/*
** Deducting a payment from the rule's sources: the one place where a
** rule's money leaves its sources. The sources are taken in their fixed
** order: NOWHERE, BLOCK, BOND_VALUE, ACCRUAL, SPREAD and CASH_ACCOUNT, then
** the cash of a deal that pays from cash. The HEDGE, CLASS and
** CREDIT_ENHANCEMENT sources and the group of a cash-account source are not
** built yet: a rule with one of them raises.
*/
#include <algorithm>

#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/api/run/cmoi_talk.h"
#include "engine/runtime/cmoutil.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"

namespace {

double scaled(const CMO *cmop, double v) { return cmop->cmo_payout_pct_flag ? v * cmop->cmo_payout_pct : v; }

/* The sources whose walk is not built yet. */
void unbuilt_sources(CMO *cmop)
{
    if (cmop->cmo_from_hedge_partp || cmop->cmo_from_class_partp || cmop->cmo_from_credit_argp)
        cm_not_yet_supported(cmop, "deduct_from_source", "HEDGE, CLASS and credit sources");
    if (cmop->cmo_from_cash_amt >= RULES_CASH_ZERO && cmop->cmo_from_cash_group_argp)
        cm_not_yet_supported(cmop, "deduct_from_source", "cash-account groups");
}

/* The source what codes of a BLOCK source. */
constexpr int FROM_WHAT_INTEREST = 9604, FROM_WHAT_BALANCE = 9607, FROM_WHAT_PRINCIPAL = 9608;

/* What a BLOCK source draws on: the block's balance, its principal or its
** interest of the period. */
double *block_source_field(CMO *cmop, BLOCK *bp)
{
    switch (cmop->cmo_from_what) {
    case 0:
    case FROM_WHAT_BALANCE: return &bp->pb_balance;
    case FROM_WHAT_PRINCIPAL: return &bp->pb_prin_paid;
    case FROM_WHAT_INTEREST: return &bp->pb_int_paid;
    default: cm_errdieno(cmop, "DEDUCT_FROM_CLASS: fromblk key", cmop->cmo_from_what); return nullptr;
    }
}

/* After a draw drove the BOND_VALUE funds below 0: the ACCRUAL funds make up for it. */
void rebalance_funds(CMO *cmop)
{
    if (cmop->cmo_bv_funds >= 0) return;
    const double s = cmop->cmo_bv_funds + cmop->cmo_accrual_funds;
    if (s >= 0) {
        cmop->cmo_accrual_funds = s;
        cmop->cmo_bv_funds = 0;
    } else if (cmop->cmo_accrual_funds > 0) {
        cmop->cmo_bv_funds = s;
        cmop->cmo_accrual_funds = 0;
    }
}

} // namespace

double deduct_from_source(CMO *cmop, BLOCK *blkp, int kind, int cleanup, double, double amount)
{
    /* A clean-up payment leaves a row in the deal's action log. */
    if (cleanup && cmop->cmo_logfp)
        cm_log_action(cmop, "CLEANUP", amount, blkp ? dbgname_from_blockno(cmop, blkp->pb_blockno) : "");
    unbuilt_sources(cmop);
    double remaining = scaled(cmop, amount);
    double taken = 0;
    auto take_it = [&](double t) {
        remaining -= t;
        taken += t;
        cmop->cmo_rule_avail -= t;
    };
    /* NOWHERE source: money the rule pays without taking it from anywhere,
    ** up to the NOWHERE amount and the rule's limit. */
    if (cmop->cmo_from_nowhere) {
        const bool swap = cmop->cmo_firstpay_from_issue != 0;
        if (cmop->cmo_rule_avail >= RULES_NO_SOURCE)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      swap ? "Swap deal needs explicit FROM or SUBJECT rules"
                           : "Payrule for EXCHANGE tranches need SUBJECT rules",
                      "", "");
        double t = std::min({remaining, scaled(cmop, cmop->cmo_from_nowhere_amt), scaled(cmop, cmop->cmo_rule_avail)});
        if (cmop->cmo_subacct_plain >= 0) limit_to_subacct(cmop, &t, cmop->cmo_subacct_plain, "Nowhere");
        cmop->cmo_from_nowhere_amt -= t;
        take_it(t);
        if (cm_payrule_tracing(cmop)) cm_dbg_printf(cmop, "---- Paying $%.2f from NOWHERE\n", taken);
        /* A swap deal and an EXCHANGE tranche are paid from NOWHERE alone. */
        if (swap || (blkp && blkp->pb_trp && blkp->pb_trp->t_kind == TRANCHE_KIND_EXCHANGE)) return taken;
    }
    /* BLOCK source: the listed blocks give, one after the other. */
    if (cmop->cmo_from_block_argp && cmop->cmo_from_block_total >= RULES_CASH_ZERO) {
        double limit = std::min(remaining, scaled(cmop, cmop->cmo_from_block_total));
        for (auto *a = static_cast<PAY_RULE_ARG *>(cmop->cmo_from_block_argp); a; a = a->prap_next) {
            BLOCK *bp = cmo_blockno_p(cmop, a->prap_code);
            if (!bp) {
                cm_block_errdieno(cmop, a->prap_code);
                continue;
            }
            double *field = block_source_field(cmop, bp);
            double t = std::min(limit, *field);
            if (cmop->cmo_subacct_plain >= 0) limit_to_subacct(cmop, &t, cmop->cmo_subacct_plain, "BLOCK");
            *field -= t;
            cmop->cmo_from_block_total -= t;
            take_it(t);
            limit -= t;
        }
        if (cmop->cmo_pay_from_cash) return taken;
    }
    /* BOND_VALUE source. */
    if (cmop->cmo_from_bv >= RULES_CASH_ZERO) {
        double t = remaining;
        if (kind == DEDUCT_RETURN_ACCRUAL && cmop->cmo_from_accrual >= RULES_CASH_ZERO)
            t = std::max(0.0, remaining - scaled(cmop, cmop->cmo_from_accrual));
        t = std::min(t, scaled(cmop, cmop->cmo_from_bv));
        limit_to_subacct(cmop, &t, cmop->cmo_subacct_bv, "Bond Value");
        cmop->cmo_from_bv -= t;
        cmop->cmo_bv_funds -= t;
        cmop->cmo_collection_acct -= t;
        take_it(t);
        if (kind == DEDUCT_PRINCIPAL && blkp && blkp->pb_classp)
            cm_not_yet_supported(cmop, "deduct_from_source", "class allocations");
        rebalance_funds(cmop);
    }
    /* ACCRUAL source. */
    if (cmop->cmo_from_accrual >= RULES_CASH_ZERO && remaining >= RULES_CASH_ZERO) {
        double t = std::min(remaining, scaled(cmop, cmop->cmo_from_accrual));
        if (cmop->cmo_subacct_accrual >= 0) limit_to_subacct(cmop, &t, cmop->cmo_subacct_accrual, "Accrual");
        if (blkp && blkp->pb_classp) cm_not_yet_supported(cmop, "deduct_from_source", "class accounts");
        cmop->cmo_from_accrual -= t;
        cmop->cmo_accrual_funds -= t;
        cmop->cmo_collection_acct -= t;
        take_it(t);
    }
    /* SPREAD source. */
    if (cmop->cmo_from_spread >= RULES_CASH_ZERO && remaining >= RULES_CASH_ZERO) {
        const double t = std::min(remaining, scaled(cmop, cmop->cmo_from_spread));
        cmop->cmo_from_spread -= t;
        cmop->cmo_spread_funds -= t;
        cmop->cmo_collection_acct -= t;
        take_it(t);
    }
    /* CASH_ACCOUNT source. */
    if (cmop->cmo_from_cash_amt >= RULES_CASH_ZERO && remaining >= RULES_CASH_ZERO) {
        double t = std::min(remaining, scaled(cmop, cmop->cmo_from_cash_amt));
        if (cmop->cmo_subacct_plain >= 0) limit_to_subacct(cmop, &t, cmop->cmo_subacct_plain, "CASH");
        cmop->cmo_from_cash_amt -= t;
        cmop->cmo_collection_acct -= t;
        take_it(t);
    }
    /* Closing: a deal that pays from cash takes the rest from the collection account. */
    if (cmop->cmo_pay_from_cash && remaining >= RULES_CASH_ZERO) {
        double t = remaining;
        limit_to_subacct(cmop, &t, -1, "cash");
        cmop->cmo_collection_acct -= t;
        take_it(t);
    }
    return taken;
}
