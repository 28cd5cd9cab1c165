/*
** A block's balances at the settlement, set while an update file is
** applied: the factor it takes (the base factor, or the current update's
** for the entitled month), its settlement and interest balances, its base
** balance, coupons and accrued interest.
**
** A coupon given by a formula that reads the blocks is worked out on the
** block's balance at the settlement (or at the update's factor).
*/
#include "engine/accounting/cmoacct_settle.h"

#include <vector>

#include "engine/clock/cmoclock.h"
#include "engine/accounting/cmoacct.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/accounting/cmoacct_period_int.h"
#include "engine/clock/cmobals.h"
#include "engine/clock/cmosettle.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

constexpr double kTiny = 0.0005;
constexpr double kAuxKept = -9999999.0;

/* The factor of a factor kind: the base factor (0), the current update's
** (1; the base factor while that is unset, at or below -1). */
double factor_of_kind(const BLOCK *bp, int kind)
{
    if (kind == 1 && bp->pb_cdu_factor > -1.0) return bp->pb_cdu_factor;
    return bp->pb_base_factor;
}

bool first_block_of(CMO *cmop, const TRANCHE *trp, const BLOCK *bp)
{
    const BLOCK_REF *ep = trp->t_block_list;
    if (!ep) return false;
    return (ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno)) == bp;
}

/* The tranche's auxiliary value and its balance at the settlement. */
void tranche_settle_values(CMO *cmop, BLOCK *bp, int kind, double f)
{
    TRANCHE *trp = bp->pb_trp;
    if (!trp) return;
    if (kind == 0 && trp->t_aux_base_value != 0 && trp->t_aux_value != kAuxKept) trp->t_aux_value = trp->t_aux_base_value;
    if (kind == 1 && trp->t_aux_cdu_value != 0) trp->t_aux_value = trp->t_aux_cdu_value;
    if (!cmop->cmo_has_cdu) {
        trp->t_settle_bal = trp->t_cdi_bal;
    } else if (trp->t_reported_bal_flag) {
        trp->t_settle_bal = kind == 0 ? trp->t_reported_base_bal : trp->t_reported_cdu_bal;
    } else {
        /* Summed over the tranche's blocks: started again at its first. */
        if (first_block_of(cmop, trp, bp)) trp->t_settle_bal = 0;
        if (!bp->pb_notional_kind && trp->t_py_basis_kind != 2) trp->t_settle_bal += f * bp->pb_origbal;
    }
}

/* The distance back from the entitled period to the previous pay-rule
** period, below the deal's largest pay-rule frequency. */
int back_to_payrule_per(CMO *cmop, int e)
{
    const int maxf = cmop->cmo_max_payrule_freq;
    if (maxf <= 1) return 1;
    for (int k = 1; k < maxf; k++)
        if (cm_is_payrule_per(cmop, e - k, nullptr)) return k;
    return maxf;
}

} // namespace

void cmosettle::calc_block_settle_bal(CMO *cmop, BLOCK *bp, int kind)
{
    double f = 0;
    if (kind == 0 || kind == 1) {
        f = factor_of_kind(bp, kind);
    } else {
        CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
        if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_CALC_BLOCK_SETTLE_BAL: unknown usefactor", "", "");
    }
    bp->pb_settle_factor_kind = (uint8_t)(kind == 1);
    tranche_settle_values(cmop, bp, kind, f);
    bp->pb_balance = cm_bal_at_factor(bp, f);
    if (!bp->pb_notional_kind && !(bp->pb_notional_if_no_bal && bp->pb_balance < kTiny)) {
        cm_calc_block_known_notional_bal(cmop, bp);
        bp->pb_settle_bal = bp->pb_balance;
        bp->pb_settle_int_bal = bp->pb_accrual_bal;
        return;
    }
    /* A notional block follows other blocks: their balances at the same
    ** factor kind give its notional balance, and are put back afterwards. */
    for (BLOCK *op = cmop->cmo_first_blkp; op; op = op->pb_next) {
        if (op == bp) continue;
        op->pb_saved_bal = op->pb_balance;
        op->pb_balance = cm_bal_at_factor(op, factor_of_kind(op, kind));
    }
    cmo_calc_bals(cmop, 8, CM_BAL_CURRENT, nullptr, nullptr);
    cm_calc_block_known_notional_bal(cmop, bp);
    bp->pb_settle_bal = bp->pb_balance;
    bp->pb_settle_int_bal = bp->pb_accrual_bal;
    for (BLOCK *op = cmop->cmo_first_blkp; op; op = op->pb_next)
        if (op != bp) op->pb_balance = op->pb_saved_bal;
}

void cm_cdu_block_settle_info(CMO *cmop, BLOCK *bp)
{
    /* A block with stages follows its history stages from the update on. */
    if (bp->pb_stage.stage_nextp) {
        cm_init_block_hist_stages(cmop, bp);
        cm_maybe_add_block_addl_hist_stages(cmop, bp);
        /* A settlement inside a stage's business-day move follows the
        ** stages as updated. */
        if (bp->pb_settle_flags) cm_clock_block_settle(cmop, bp, cmop->cmo_settle_date, 0);
    }
    const int64_t cdu = cmop->cmo_current_cdu_date;
    const int c = cm_cdu_date_to_curper(cmop, cdu);
    const int e = bp->pb_entitled_per;
    const bool latest = cdu == cmop->cmo_latest_cdu_date;
    if (bp->pb_origbal < kTiny) {
        if (bp->pb_base_factor == 1.0) bp->pb_base_factor = 0.0;
        if (bp->pb_cdu_factor == 1.0) bp->pb_cdu_factor = 0.0;
        if (bp->pb_cdi_factor == 1.0) bp->pb_cdi_factor = 0.0;
    }
    cm_reset_pre_creation_trblk_factors(cmop, bp, c);
    const int k = back_to_payrule_per(cmop, e);
    if (c == e) {
        if (cdu == cmop->cmo_base_cdu_date || c == bp->pb_firstpay_curper) {
            cmosettle::calc_block_settle_bal(cmop, bp, 1);
            bp->pb_cdu_before_settle = 0;
        }
    } else if (c < e - k) {
        if (latest) {
            cmosettle::calc_block_settle_bal(cmop, bp, 0);
            bp->pb_cdu_before_settle = 1;
        }
    } else if (c < e) {
        cmosettle::calc_block_settle_bal(cmop, bp, 0);
        bp->pb_cdu_before_settle = (uint8_t)(latest && c < e - 1);
    }
    /* A coupon that depends on the balance is worked out on the balance at
    ** the settlement, else on the update's. */
    const BLOCK_STAGE *sp = bp->pb_curstagep ? bp->pb_curstagep : &bp->pb_stage;
    if (sp->stage_coupon_exprp && bp->pb_coupon_dependency)
        bp->pb_balance = bp->pb_settle_bal > 0 ? bp->pb_settle_bal : cm_bal_at_factor(bp, bp->pb_cdu_factor);
    /* The coupon of a block that does not reset is the one in force as
    ** read, unless the host set one for the settlement. */
    if (bp->pb_settle_coupon == 0) bp->pb_settle_coupon = cm_get_block_known_coupon(cmop, bp, bp->pb_coupon_date);
    cm_setup_blk_coupon_info(cmop, bp);
    bp->pb_balance = cm_bal_at_factor(bp, bp->pb_base_factor);
    bp->pb_settle_base_factor = bp->pb_base_factor;
    cmosettle::calc_block_accr_int(cmop, bp);
    if (bp->pb_intrinsic_bal_ratio && latest) {
        if (cdu <= cmop->cmo_base_cdu_date) cm_calc_pb_intrinsic_balratio(cmop, bp, CM_BAL_SETTLE);
        cm_calc_pb_intrinsic_balratio(cmop, bp, CM_BAL_LATEST);
        cm_calc_pb_intrinsic_balratio(cmop, bp, CM_BAL_ORIG);
    }
}

void cm_calc_block_known_notional_bal(CMO *cmop, BLOCK *bp)
{
    if (bp->pb_notional_kind) {
        cm_notional_blkbal2(cmop, bp, 1, 1, 0, bp->pb_notional_kind); /* into the interest balance */
    } else if (bp->pb_notional_if_no_bal && bp->pb_balance < kTiny) {
        bp->pb_balance = cm_notional_blkbal2(cmop, bp, 1, 1, 0, -1);
    } else {
        bp->pb_accrual_bal = bp->pb_balance;
    }
}
