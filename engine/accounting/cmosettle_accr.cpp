/*
** Coupons and accrued interest at the settlement: the block coupons taken
** at an update month, the interest a block has accrued by the settlement,
** the recalculation after the settlement or the host's coupons change, and
** a tranche's coupon as the balance-weighted average of its blocks'.
**
** A floating coupon is the known coupon of its coupon date, evaluated with
** the index dates that date needs; a coupon formula that depends on the
** balance is worked out on the balance at the update's factor.
*/
#include "engine/accounting/cmoacct_settle.h"

#include <cmath>

#include "engine/accounting/cmoacct_period.h"
#include "engine/accounting/cmoacct_period_int.h"
#include "engine/clock/cmosettle.h"
#include "engine/clock/cmosettle_hooks.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

constexpr double kNoHostCoupon = -1e20;
constexpr double kBalZero = 0.0005;
constexpr double kExplicitZero = 1e-20; /* pb_cdu_coupon: a coupon of 0, not "none" */

bool is_notional(const BLOCK *bp) { return bp->pb_notional_kind != 0; }
bool any_notional_kind(const BLOCK *bp) { return bp->pb_notional_kind || bp->pb_notional_if_no_bal; }

/* Original balance times a factor; the factor alone for a block without
** an original balance. */
double factored_bal(const BLOCK *bp, double factor) { return bp->pb_origbal < kBalZero ? factor : bp->pb_origbal * factor; }

/* The coupon of the first entry that may stand for an all-zero tranche. */
double fallback_coupon(CMO *cmop, TRANCHE *trp, int mode)
{
    const bool basis2 = trp->t_py_basis_kind == 2;
    const bool wide = mode == 1 || mode == 6;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *bp = acct_entry_block(cmop, ep);
        if (!bp) continue;
        if (wide && bp->pb_notional_if_no_bal) continue;
        if (basis2 && !any_notional_kind(bp)) continue;
        const double f = ep->trblk_int_share;
        if ((mode == 3 || mode == 5 || mode == 6) && bp->pb_override_coupon > 0) return bp->pb_override_coupon * f;
        if (mode == 4 || mode == 5) return bp->pb_cur_coupon * f;
        return bp->pb_settle_coupon * f;
    }
    return 0;
}

} // namespace

namespace {

int64_t on_pay_day(int64_t date, const BLOCK *blkp) { return date / 100 * 100 + (blkp->pb_paydd ? blkp->pb_paydd : date % 100); }

/* The known coupon at pay date d, the index-need date of d in force while
** it is evaluated and put back after; a deal whose coupons also read the
** index at the interest pay date gets that date's too, for a block paying
** less often than monthly. */
double known_coupon_with_idx_date(CMO *cmop, BLOCK *blkp, int64_t d)
{
    /* A fixed coupon reads no index. */
    if (!blkp->pb_is_floater) return cm_get_block_known_coupon(cmop, blkp, d);
    const int64_t saved = cmop->cmo_idx_need_date, saved_int = cmop->cmo_int_idx_need_date;
    const auto restore = [&] {
        cmop->cmo_idx_need_date = saved;
        cmop->cmo_int_idx_need_date = saved_int;
    };
    double c = 0;
    try {
        const int64_t pd = on_pay_day(d, blkp);
        cmop->cmo_idx_need_date = cm_blk_paydate_to_idx_need_date(cmop, blkp, pd, 1, 0);
        if (cmop->cmo_idx_at_int_paydate && cmop->cmo_max_block_freq >= 2)
            cmop->cmo_int_idx_need_date =
                cm_blk_paydate_to_idx_need_date(cmop, blkp, cmo_blk_paydate_to_int_paydate(cmop, blkp, pd, 1), 1, 1);
        c = cm_get_block_known_coupon(cmop, blkp, d);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return c;
}

/* The deal pay date of the update month being applied, on the block's pay day. */
int64_t cdu_month_paydate(CMO *cmop, const BLOCK *blkp)
{
    const int per = cm_cdu_date_to_curper(cmop, cmop->cmo_current_cdu_date);
    return on_pay_day(cm_curper_to_deal_paydate(cmop, per), blkp);
}

/* A block whose coupon resets: the coupon of its coupon date with the
** index dates that evaluation needs, and where that index lies. */
void setup_resetting_coupon(CMO *cmop, BLOCK *blkp)
{
    const bool latest = cmop->cmo_current_cdu_date == cmop->cmo_latest_cdu_date;
    if (cmop->cmo_has_cdu && latest) {
        /* A coupon that depends on the balance is worked out on the balance
        ** at the update's factor, put back afterwards. */
        const BLOCK_STAGE *sp = blkp->pb_curstagep ? blkp->pb_curstagep : &blkp->pb_stage;
        const CmoKeep<double> bal(blkp->pb_balance);
        if (sp->stage_coupon_exprp && blkp->pb_coupon_dependency)
            blkp->pb_balance = blkp->pb_origbal < kBalZero ? blkp->pb_cdu_factor : blkp->pb_origbal * blkp->pb_cdu_factor;
        blkp->pb_latest_cdu_coupon = known_coupon_with_idx_date(cmop, blkp, cdu_month_paydate(cmop, blkp));
    }
    const int after_base = cmop->cmo_cdu_months_after_base;
    if (cmop->cmo_current_cdu_date > cmop->cmo_base_cdu_date && after_base >= 0) {
        blkp->pb_cdu_coupon = blkp->pb_cur_coupon = known_coupon_with_idx_date(cmop, blkp, cdu_month_paydate(cmop, blkp));
        return;
    }
    int64_t c = blkp->pb_coupon_date;
    const int64_t need = cm_blk_paydate_to_idx_need_date(cmop, blkp, on_pay_day(c, blkp), 1, 0);
    blkp->pb_idx_after_cdu = (uint8_t)(need / 100 > cmop->cmo_index_date / 100);
    if (after_base < 0) c = on_pay_day(cmop->cmo_start_date, blkp);
    blkp->pb_cdu_coupon = blkp->pb_cur_coupon = known_coupon_with_idx_date(cmop, blkp, c);
    if (after_base > 0 && blkp->pb_cdu_reported_coupon > 0) {
        blkp->pb_cdu_coupon = blkp->pb_cur_coupon = blkp->pb_cdu_reported_coupon;
    } else if (after_base <= 0 && blkp->pb_coupon_recalc_kind && blkp->pb_cdu_reported_coupon2 > 0) {
        blkp->pb_cdu_coupon = blkp->pb_cur_coupon = blkp->pb_cdu_reported_coupon2;
        blkp->pb_coupon_recalc_kind = 0;
    }
    /* A resetting block settles at the coupon just found. */
    blkp->pb_settle_coupon = blkp->pb_cur_coupon;
    if (blkp->pb_idx_after_cdu) cmop->cmo_idx_unknown_at_cdu = 1;
    blkp->pb_idx_month_kind = need / 100 < cmop->cmo_settle_date / 100 ? 2 : 1;
}

} // namespace

void cm_setup_blk_coupon_info(CMO *cmop, BLOCK *blkp)
{
    blkp->pb_cur_coupon = blkp->pb_settle_coupon;
    if (blkp->pb_is_floater) return setup_resetting_coupon(cmop, blkp);
    /* A zero coupon is kept as the explicit zero: a plain 0 would read as no
    ** update coupon and bring back the block line's coupon. */
    blkp->pb_cdu_coupon = blkp->pb_settle_coupon == 0 ? kExplicitZero : blkp->pb_settle_coupon;
    if (cmop->cmo_current_cdu_date == cmop->cmo_latest_cdu_date) blkp->pb_latest_cdu_coupon = blkp->pb_settle_coupon;
    cmop->cmo_has_coupon_info = 1;
}

void cmosettle::calc_block_accr_int(CMO *cmop, BLOCK *blkp)
{
    if (blkp->pb_no_accrued_int) return;
    /* The interest uses the stage in force: the settlement clock leaves the
    ** stage of the block's coupon date current. */
    blkp->pb_cur_coupon = blkp->pb_settle_coupon;
    const double bal = is_notional(blkp) ? blkp->pb_settle_int_bal : blkp->pb_settle_bal;
    const int per = blkp->pb_entitled_per;
    blkp->pb_accrued_int = cmo_calc_block_interest(cmop, blkp, nullptr, nullptr, blkp->pb_settle_accr_days,
                                                   cm_curper_to_deal_paydate(cmop, per), per, 0, bal);
    if (blkp->pb_kind == 1) blkp->pb_accrued_int += blkp->pb_carried_accrued_int;
}

void cmosettle::recalc_coupons_info(CMO *cmop, int mode)
{
    const int want = mode == 0 ? 1 : 2;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (bp->pb_coupon_recalc_kind != want) continue;
        const int64_t saved = cmop->cmo_curdate;
        if (cmop->cmo_cdu_months_after_base > 0) cmop->cmo_curdate = bp->pb_coupon_date;
        if (mode == 0)
            cm_setup_blk_coupon_info(cmop, bp);
        else
            bp->pb_settle_coupon = bp->pb_host_coupon == kNoHostCoupon ? bp->pb_cur_coupon : bp->pb_host_coupon;
        calc_block_accr_int(cmop, bp);
        cmop->cmo_curdate = saved;
    }
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) cm_cdu_tranche_settle_info(cmop, trp, 0);
}

double cm_calc_tranche_coupon(CMO *cmop, TRANCHE *trp, int mode, int kind)
{
    if (mode < 0 || mode > 6) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_calc_tranche_coupon: bad mode", "", "");
        return 0;
    }
    if (!trp->t_block_list || trp->t_no_coupon) return 0;
    /* Tranches of notional type 2 and class pseudo tranches weigh the
    ** denominator without the shares. */
    const bool unshared = trp->t_notional_type == 2 || trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO;
    const bool basis2 = trp->t_py_basis_kind == 2;
    const bool wide = mode == 1 || mode == 6;
    double n = 0, d = 0, s_sum = 0;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *bp = acct_entry_block(cmop, ep);
        if (!bp) continue;
        const bool plain = basis2 && !any_notional_kind(bp);
        if (plain && mode != 1 && mode != 6) continue;
        const double s = ep->trblk_prin_share, f = ep->trblk_int_share;
        double c = kind == 2 ? bp->pb_alt_settle_coupon : bp->pb_settle_coupon;
        double w1 = bp->pb_settle_bal, w2 = bp->pb_settle_bal;
        const double cdu_bal = bp->pb_origbal * bp->pb_cdu_factor;
        switch (mode) {
        case 0:
            if (kind == 1 && bp->pb_coupon_recalc_kind != 2)
                c = known_coupon_with_idx_date(cmop, bp, bp->pb_coupon_date);
            break;
        case 1:
            if (is_notional(bp)) w1 = bp->pb_settle_int_bal;
            break;
        case 2:
            /* Kind 2 averages the blocks' original coupons. */
            if (kind == 2) c = bp->pb_orig_coupon;
            w1 = w2 = unshared ? bp->pb_origbal : bp->pb_accrual_bal;
            break;
        case 3:
            c = bp->pb_override_coupon > 0 && bp->pb_is_floater ? bp->pb_override_coupon : bp->pb_settle_coupon;
            w1 = w2 = cdu_bal;
            break;
        case 4:
            c = cm_is_block_int_pay_per(cmop, bp, cmop->cmo_curper) ? bp->pb_cur_coupon
                                                                     : cmo_get_block_coupon(cmop, bp, 0);
            w1 = w2 = bp->pb_bop_bal;
            break;
        case 5:
            c = bp->pb_override_coupon > 0 ? bp->pb_override_coupon : bp->pb_cur_coupon;
            w1 = w2 = is_notional(bp) ? bp->pb_accrual_bal : cdu_bal;
            break;
        default:
            if (bp->pb_override_coupon > 0) c = bp->pb_override_coupon;
            w1 = w2 = cdu_bal;
            break;
        }
        n += w1 * c * f;
        if (!wide) {
            d += unshared ? w2 : w2 * s;
        } else {
            s_sum += c * bp->pb_settle_bal * f;
            if (!bp->pb_notional_if_no_bal && !plain) d += w2 * s;
        }
    }
    if (d >= 5e-5 || std::isnan(d)) return n / d;
    if (wide) {
        if (s_sum > 0 && trp->t_origbal > 0) return 9999999.0;
    } else if (trp->t_paid_down_flag_bal > 0) {
        return 0;
    }
    return fallback_coupon(cmop, trp, mode);
}

void cm_calc_tranche_orig_coupon(CMO *cmop, TRANCHE *trp)
{
    if (cmop->cmo_use_cdu) return;
    const double c = cm_calc_tranche_coupon(cmop, trp, 2, 1);
    if (c != 0) trp->t_orig_coupon = trp->t_orig_coupon2 = c;
}

void cm_cdu_tranche_settle_info(CMO *cmop, TRANCHE *trp, int with_factors)
{
    /* A tranche whose first block has stages and a settlement inside a
    ** stage's business-day move takes its settlement clock again from that
    ** block, whose clock the update has redone. */
    const BLOCK *firstp = trp->t_block_list ? acct_entry_block(cmop, trp->t_block_list) : nullptr;
    if (firstp && firstp->pb_stage.stage_nextp && firstp->pb_settle_flags) cm_clock_tranche_settle(cmop, trp);
    double accrued = 0, base = 0, orig = 0, rate = 0;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *bp = acct_entry_block(cmop, ep);
        if (!bp) continue;
        accrued += ep->trblk_int_share * bp->pb_accrued_int;
        base += factored_bal(bp, bp->pb_base_factor);
        orig += bp->pb_origbal;
        rate += bp->pb_origbal * ep->trblk_prin_share * (bp->pb_cdu_before_settle ? bp->pb_prior_factor : bp->pb_base_factor);
    }
    trp->t_accrued_int = accrued;
    if (trp->t_trancheno == cmop->cmo_accrued_int_trno) cmop->cmo_accrued_int_of_tranche = accrued;
    trp->t_settle_coupon = cm_calc_tranche_coupon(cmop, trp, 0, 1);
    trp->t_settle_coupon2 = trp->t_notional_type == 1 ? cm_calc_tranche_coupon(cmop, trp, 1, 1) : trp->t_settle_coupon;
    if (with_factors && orig >= kBalZero) {
        if (trp->t_origbal >= kBalZero || trp->t_cdi_bal >= kBalZero) {
            trp->t_settle_factor = base / orig;
            trp->t_settle_rate_factor = rate / orig;
        } else if (trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO) {
            trp->t_settle_factor = base / orig;
            if (trp->t_origbal_unshared >= kBalZero) trp->t_settle_rate_factor = rate / trp->t_origbal_unshared;
        }
    }
    if (const TRANCHE *src = trp->t_same_as_trp) {
        trp->t_origbal = src->t_origbal;
        trp->t_origbal_unshared = src->t_origbal_unshared;
        trp->t_settle_coupon = src->t_settle_coupon;
        trp->t_settle_coupon2 = src->t_settle_coupon2;
        if (with_factors) trp->t_settle_factor = src->t_settle_factor;
    }
}

namespace {

/* The clock's doors of the settlement figures reach them through these
** (engine/clock/cmosettle_hooks.h). Registered here, beside the tranche
** coupon that every tranche-period record reads, so that they are in the
** program whenever the accounting is. */
const CM_SETTLE_HOOKS kSettleHooks = {cmosettle::parse_next_cdu_file, cmosettle::calc_block_settle_bal,
                                      cmosettle::calc_block_accr_int, cmosettle::recalc_coupons_info};
[[maybe_unused]] const bool kSettleHooksSet = (cm_settle_set_hooks(&kSettleHooks), true);

} // namespace
