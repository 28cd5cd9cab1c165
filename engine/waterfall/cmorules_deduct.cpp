/*
** Deducting a payment from the rule's sources: the one place where a
** rule's money leaves its sources. The sources are taken in their fixed
** order; those that only FROM forms not built yet set up (NOWHERE,
** NONSUP_INTSHORT, HEDGE, CLASS, BLOCK, CREDIT_ENHANCEMENT, CASH_ACCOUNT)
** never hold anything yet, so the walk starts at the BOND_VALUE source.
*/
#include <algorithm>

#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/api/cmoi_talk.h"
#include "engine/runtime/cmoutil.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"

namespace {

double scaled(const CMO *cmop, double v) { return cmop->cmo_payout_pct_flag ? v * cmop->cmo_payout_pct : v; }

void subaccount_limit(CMO *cmop, int index)
{
    if (cmop->cmo_subacct_plain >= 0 || index >= 0) cm_not_yet_supported(cmop, "deduct_from_source", "subaccounts");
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
    double remaining = scaled(cmop, amount);
    double taken = 0;
    auto take_it = [&](double t) {
        remaining -= t;
        taken += t;
        cmop->cmo_rule_avail -= t;
    };
    /* BOND_VALUE source. */
    if (cmop->cmo_from_bv >= RULES_CASH_ZERO) {
        double t = remaining;
        if (kind == DEDUCT_RETURN_ACCRUAL && cmop->cmo_from_accrual >= RULES_CASH_ZERO)
            t = std::max(0.0, remaining - scaled(cmop, cmop->cmo_from_accrual));
        t = std::min(t, scaled(cmop, cmop->cmo_from_bv));
        subaccount_limit(cmop, cmop->cmo_subacct_bv);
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
        if (cmop->cmo_subacct_accrual >= 0) subaccount_limit(cmop, cmop->cmo_subacct_accrual);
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
    /* Closing: a deal that pays from cash takes the rest from the collection account. */
    if (cmop->cmo_pay_from_cash && remaining >= RULES_CASH_ZERO) {
        subaccount_limit(cmop, -1);
        cmop->cmo_collection_acct -= remaining;
        take_it(remaining);
    }
    return taken;
}
