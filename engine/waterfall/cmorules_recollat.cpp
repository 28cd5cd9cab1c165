/*
** The group side of collateral trades: here the clean-up of blocks whose
** principal is owed from the deal's bond-value funds once their collateral
** is paid down (their bond-value payoff is pending).
*/
#include <cstring>

#include "engine/accounting/cmoacct_period.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/waterfall/cmorules_trade.h"

namespace {

/* The rule's sources, kept while a payoff takes its own bond-value source. */
struct FromState {
    double avail, from_bv, from_accrual, from_spread, constrained, nowhere_amt, cash_amt;
    int32_t subacct_plain, subacct_bv, subacct_accrual;
    unsigned char nowhere, payout_pct_flag;
    void *class_partp, *hedge_partp, *block_argp, *of_argp, *credit_argp, *cash_group_argp, *further_argp, *nsis_partp;

    explicit FromState(const CMO *c)
        : avail(c->cmo_rule_avail), from_bv(c->cmo_from_bv), from_accrual(c->cmo_from_accrual),
          from_spread(c->cmo_from_spread), constrained(c->cmo_rule_constrained), nowhere_amt(c->cmo_from_nowhere_amt),
          cash_amt(c->cmo_from_cash_amt), subacct_plain(c->cmo_subacct_plain), subacct_bv(c->cmo_subacct_bv),
          subacct_accrual(c->cmo_subacct_accrual), nowhere(c->cmo_from_nowhere), payout_pct_flag(c->cmo_payout_pct_flag),
          class_partp(c->cmo_from_class_partp), hedge_partp(c->cmo_from_hedge_partp),
          block_argp(c->cmo_from_block_argp), of_argp(c->cmo_from_of_argp), credit_argp(c->cmo_from_credit_argp),
          cash_group_argp(c->cmo_from_cash_group_argp), further_argp(c->cmo_subacct_further_argp),
          nsis_partp(c->cmo_from_nsis_partp)
    {
    }
    void restore(CMO *c) const
    {
        c->cmo_rule_avail = avail;
        c->cmo_from_bv = from_bv;
        c->cmo_from_accrual = from_accrual;
        c->cmo_from_spread = from_spread;
        c->cmo_rule_constrained = constrained;
        c->cmo_from_nowhere_amt = nowhere_amt;
        c->cmo_from_cash_amt = cash_amt;
        c->cmo_subacct_plain = subacct_plain;
        c->cmo_subacct_bv = subacct_bv;
        c->cmo_subacct_accrual = subacct_accrual;
        c->cmo_from_nowhere = nowhere;
        c->cmo_payout_pct_flag = payout_pct_flag;
        c->cmo_from_class_partp = class_partp;
        c->cmo_from_hedge_partp = hedge_partp;
        c->cmo_from_block_argp = block_argp;
        c->cmo_from_of_argp = of_argp;
        c->cmo_from_credit_argp = credit_argp;
        c->cmo_from_cash_group_argp = cash_group_argp;
        c->cmo_subacct_further_argp = further_argp;
        c->cmo_from_nsis_partp = nsis_partp;
    }
};

/* A bond-value source of amount and nothing else. */
void bv_source(CMO *c, double amount)
{
    c->cmo_rule_avail = c->cmo_from_bv = amount;
    c->cmo_from_accrual = c->cmo_from_spread = c->cmo_rule_constrained = 0;
    c->cmo_from_nowhere_amt = c->cmo_from_cash_amt = 0;
    c->cmo_subacct_plain = c->cmo_subacct_bv = c->cmo_subacct_accrual = -1;
    c->cmo_from_nowhere = c->cmo_payout_pct_flag = 0;
    c->cmo_from_class_partp = c->cmo_from_hedge_partp = c->cmo_from_block_argp = c->cmo_from_of_argp = nullptr;
    c->cmo_from_credit_argp = c->cmo_from_cash_group_argp = c->cmo_subacct_further_argp = nullptr;
    c->cmo_from_nsis_partp = nullptr;
}

void paid_off(CMO *cmop, BLOCK *bp)
{
    bp->pb_bv_payoff_state = 0;
    cmop->cmo_bv_payoff_pending--;
}

} // namespace

void cm_cleanup_blocks_with_bv(CMO *cmop, int final)
{
    if (cmop->cmo_cleanup_mode != 0) return;
    if (!final && (cmop->cmo_bv_funds < 1e-20 || cmop->cmo_partial_run)) return;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        uint8_t &state = bp->pb_bv_payoff_state;
        if (state == 2) {
            if (!final || !cm_blk_collat_paiddown(cmop, bp)) continue;
            state = 1;
        }
        if (state != 1) continue;
        if (cmop->cmo_partial_run && cm_group_not_in_single_tranche_assoc_group(cmop, bp->pb_groupno)) {
            paid_off(cmop, bp);
            continue;
        }
        const bool kind9 = bp->pb_kind == 9;
        double amount = bp->pb_balance;
        if (!kind9 && cmop->cmo_bv_funds <= amount) {
            if (final) {
                /* The last call pays the block off whole: what the funds
                ** lack is booked as a bond-value shortfall. */
                const double missing = amount - cmop->cmo_bv_funds;
                cmop->cmo_bv_shortfall_total += missing;
                cmop->cmo_bv_funds += missing;
                cmop->cmo_collection_acct += missing;
            } else {
                amount = cmop->cmo_bv_funds;
            }
        }
        const FromState kept(cmop);
        bv_source(cmop, amount);
        const double taken = deduct_from_source(cmop, bp, DEDUCT_PRINCIPAL, 1, amount, amount);
        bp->pb_prin_paid += taken;
        bp->pb_balance -= taken;
        kept.restore(cmop);
        if (!kind9) cmop->cmo_rule_avail -= taken;
        if (bp->pb_balance < ACCT_BAL_ZERO) paid_off(cmop, bp);
    }
}

/* ---- Trades of collateral lists (engine/waterfall/cmorules_trade.h) ---- */

int cmo_sell_collat_rbc_list(CMO *cmop, RBC_INFO *, int, double, double)
{
    cm_not_yet_supported(cmop, "cmo_sell_collat_rbc_list");
    return 0;
}

int cmo_buy_collat_rbc_list(CMO *cmop, RBC_INFO *, int, void *, int, void *, double, double)
{
    cm_not_yet_supported(cmop, "cmo_buy_collat_rbc_list");
    return 0;
}

void cm_update_groups_after_recollat(CMO *cmop, int, int, void *, double *)
{
    cm_not_yet_supported(cmop, "cm_update_groups_after_recollat");
}
