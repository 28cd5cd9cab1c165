/*
** Maturity balances: at a block's stated maturity the credit enhancements
** that cover its MATURITY_BAL pay what is left of its balance, and the
** block is paid that amount as principal. The credits book their payout
** themselves (cmo_credit_payout), so the payment takes it from a source
** that draws on nothing else.
*/
#include "engine/accounting/cmoacct_period.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

constexpr int kEntityBlock = 2; /* the credit payout's entity type of a block */

} // namespace

double cm_pay_block_maturbal(CMO *cmop, BLOCK *blkp)
{
    const bool paying = !blkp->pb_notional_kind && !blkp->pb_xrs_kind;
    if (!paying || blkp->pb_balance < ACCT_BAL_ZERO) return 0;
    double need = blkp->pb_balance;
    const double c = cmo_credit_payout(cmop, kEntityBlock, blkp->pb_blockno, CRED_COVERS_MATURITY_BAL, 0, &need, 1, 1);
    if (c < 0.01) return 0;
    const double saved = cmop->cmo_rule_avail;
    cmo_from(cmop, nullptr);
    cmop->cmo_from_bv = cmop->cmo_from_accrual = cmop->cmo_from_spread = 0;
    cmop->cmo_from_nowhere = 1;
    cmop->cmo_rule_avail = cmop->cmo_from_nowhere_amt = c;
    pay_one_block_prap(cmop, nullptr, nullptr, blkp, PW_PRINCIPAL, c);
    cmop->cmo_rule_avail = saved;
    return c;
}
