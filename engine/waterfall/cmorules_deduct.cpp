/*
** Deducting a payment from the rule's sources: the one place where a
** rule's money leaves its sources. The sources are taken in their fixed
** order. The walk over the NOWHERE, NONSUP_INTSHORT, HEDGE, CLASS, BLOCK,
** CREDIT_ENHANCEMENT and CASH_ACCOUNT sources is not built yet: a rule
** with one of them raises; the walk starts at the BOND_VALUE source.
*/
#include <algorithm>

#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/api/run/cmoi_talk.h"
#include "engine/runtime/cmoutil.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"

namespace {

double scaled(const CMO *cmop, double v) { return cmop->cmo_payout_pct_flag ? v * cmop->cmo_payout_pct : v; }

/* The sources before BOND_VALUE in the walk. */
void earlier_sources(CMO *cmop)
{
    if (cmop->cmo_from_nowhere || cmop->cmo_from_hedge_partp || cmop->cmo_from_class_partp || cmop->cmo_from_block_argp ||
        cmop->cmo_from_credit_argp || cmop->cmo_from_cash_amt >= RULES_CASH_ZERO)
        cm_not_yet_supported(cmop, "deduct_from_source", "NOWHERE, HEDGE, CLASS, BLOCK, credit and cash sources");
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
    earlier_sources(cmop);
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
    /* Closing: a deal that pays from cash takes the rest from the collection account. */
    if (cmop->cmo_pay_from_cash && remaining >= RULES_CASH_ZERO) {
        double t = remaining;
        limit_to_subacct(cmop, &t, -1, "cash");
        cmop->cmo_collection_acct -= t;
        take_it(t);
    }
    return taken;
}
