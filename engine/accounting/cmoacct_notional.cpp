/*
** Notional balances as the deal reader needs them: a block's balance from
** the tranches or blocks it follows, and a tranche's summed balance. The
** kinds that follow the deal, a formula, a schedule or a group need the
** run's balances and raise until the run computes them.
*/
#include "engine/accounting/cmoacct.h"
#include "engine/accounting/cmoacct_period.h"

#include <string>

#include "engine/lang/cmopars_int.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

enum { NK_NO = 0, NK_DEAL = 1, NK_TRANCHE = 2, NK_BLOCK = 3, NK_RULES = 4 };

BLOCK *block_by_number(CMO *cmop, int blockno)
{
    if (cmop->cmo_vblocks) return cmo_blockno_p(cmop, blockno);
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next)
        if (bp->pb_blockno == blockno) return bp;
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
              cmopars_fmt("%s (%d)", "CM_TR_CURBAL: vblocks==NULL, blk# not found", blockno).c_str(), "", "");
    return nullptr;
}

TRANCHE *tranche_by_number(CMO *cmop, int trancheno)
{
    if (cmop->cmo_vtranches) return cmo_trancheno_p(cmop, trancheno);
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (trp->t_trancheno == trancheno) return trp;
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
              cmopars_fmt("%s (%d)", "CM_TR_CURBAL_TRNO: vtranches==NULL, trno not found", trancheno).c_str(), "", "");
    return nullptr;
}

/* The targets: one number, or the list ended by a negative entry. */
template <class Fn>
void each_target(const BLOCK *bp, Fn fn)
{
    if (bp->pb_notional_ref >= 1) {
        fn(bp->pb_notional_ref);
        return;
    }
    for (int i = 0; bp->pb_notional_refs && i < CMO_MAX_NOTIONAL_REFS && bp->pb_notional_refs[i] >= 0; i++)
        fn(bp->pb_notional_refs[i]);
}

} // namespace

double cm_tr_curbal(CMO *cmop, TRANCHE *trp, int current, int skip_notional)
{
    double sum = 0;
    for (TR_BLKENTRY *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : block_by_number(cmop, ep->trblk_blockno);
        if (!bp || (skip_notional && bp->pb_notional_kind)) continue;
        sum += (current ? bp->pb_balance : bp->pb_origbal) * ep->trblk_prin_share;
    }
    return sum;
}

double cm_notional_blkbal2(CMO *cmop, BLOCK *blkp, int selector, int scale, int, int kind_override)
{
    const int kind = kind_override >= 0 ? kind_override
                     : selector        ? blkp->pb_notional_kind
                                       : blkp->pb_coupon_bal_notional_kind;
    const bool share = selector && scale; /* NOTIONAL WITH: the block's share of what it follows */
    double result = 0;
    switch (kind) {
    case NK_NO:
    case NK_RULES: result = blkp->pb_balance; break;
    case NK_TRANCHE:
    case NK_BLOCK: {
        double bal = 0, orig = 0;
        each_target(blkp, [&](int no) {
            if (kind == NK_TRANCHE) {
                TRANCHE *trp = tranche_by_number(cmop, no);
                bal += cm_tr_curbal(cmop, trp, 1, 1);
                orig += cm_tr_curbal(cmop, trp, 0, 1);
            } else {
                const BLOCK *bp = block_by_number(cmop, no);
                bal += bp->pb_balance;
                orig += bp->pb_origbal;
            }
        });
        if (!share) result = bal;
        else if (orig > 0) result = bal / orig * blkp->pb_origbal;
        break;
    }
    default:
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("cm_notional_blkbal2: notional kind %d is not yet supported", kind).c_str(), "", "");
        return 0;
    }
    blkp->pb_accrual_bal = result;
    return result;
}

/* Every block's accrual balance for the period (its COUPON_BAL balance,
** else its balance), and the notional reference taken once. */
void cm_update_notional_blkbals(CMO *cmop)
{
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        bp->pb_update_flags &= (uint8_t)~6;
        if (bp->pb_assoc_groups_paiddown == 2) continue;
        if (bp->pb_coupon_bal_notional_kind) cm_notional_blkbal2(cmop, bp, 0, 1, 0, -1);
        else bp->pb_accrual_bal = bp->pb_balance;
        if (bp->pb_notional_refbal < 0) bp->pb_notional_refbal = bp->pb_accrual_bal;
    }
}

/* Weak: the tests' definition in tests/support/paiddown_double.cpp runs
** this test unless a test installs its answers. */
__attribute__((weak)) int cmo_addl_check_block_paid_down(CMO *cmop, BLOCK *blkp, int check_balance, int ignore_formula)
{
    return cm_block_paid_down_test(cmop, blkp, check_balance, ignore_formula);
}

void cm_update_notional_blk_pb_bal(CMO *cmop, BLOCK *blkp)
{
    if (!blkp->pb_notional_kind || (blkp->pb_update_flags & 6)) return;
    blkp->pb_update_flags |= 4;
    blkp->pb_balance = cm_notional_blkbal2(cmop, blkp, 1, 1, 0, -1);
    blkp->pb_update_flags = (uint8_t)((blkp->pb_update_flags & ~4) | 2);
}

void cm_check_update_tr_notional_bal(CMO *cmop, int trancheno)
{
    TRANCHE *trp = tranche_by_number(cmop, trancheno);
    if (trp->t_notional_type != TRANCHE_NOTIONAL_ALL) return;
    for (TR_BLKENTRY *ep = trp->t_block_list; ep; ep = ep->trblk_next)
        cm_update_notional_blk_pb_bal(cmop, ep->trblk_blkp ? ep->trblk_blkp : block_by_number(cmop, ep->trblk_blockno));
}

double cm_notional_tranche_blkbal(CMO *cmop, BLOCK *blkp, int trancheno, double *balp, double *origp)
{
    TRANCHE *trp = tranche_by_number(cmop, trancheno);
    const double b = cm_tr_curbal(cmop, trp, 1, 1), o = cm_tr_curbal(cmop, trp, 0, 1);
    if (balp) *balp = b;
    if (origp) *origp = o;
    if (o > 0 || o != o) return b / o * blkp->pb_origbal;
    if (trp->t_notional_type != TRANCHE_NOTIONAL_ALL) return 0;
    bool all_sched = true;
    for (TR_BLKENTRY *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : block_by_number(cmop, ep->trblk_blockno);
        all_sched = all_sched && bp->pb_notional_kind == 6;
    }
    return all_sched ? b : 0;
}

double cm_notional_block_blkbal(CMO *cmop, BLOCK *blkp, int blockno, double *balp, double *origp)
{
    const BLOCK *bp = block_by_number(cmop, blockno);
    const double b = bp->pb_balance, o = bp->pb_origbal;
    if (balp) *balp = b;
    if (origp) *origp = o;
    if (o > 0 || o != o) return b / o * blkp->pb_origbal;
    return bp->pb_notional_kind == 6 ? b : 0;
}

int cm_block_is_notional_with_block_in_same_tranche(CMO *cmop, BLOCK *blkp, TRANCHE *trp)
{
    if (blkp->pb_notional_kind != NK_BLOCK || blkp->pb_trp != trp) return 0;
    bool same = true;
    each_target(blkp, [&](int no) {
        const BLOCK *bp = block_by_number(cmop, no);
        same = same && (!bp->pb_trp || bp->pb_trp == trp);
    });
    return same ? 1 : 0;
}

double cm_tr_curbal_trno(CMO *cmop, int trancheno, int current, int skip_notional)
{
    if (trancheno == 9890) return current ? cmop->cmo_deal_curbal : cmop->cmo_deal_startbal;
    return cm_tr_curbal(cmop, tranche_by_number(cmop, trancheno), current, skip_notional);
}
