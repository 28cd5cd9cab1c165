/*
** Starting coupons and zero-balance notional blocks, completed once a deal
** is read and its first balances are known.
**
** Coupons: only a deal in its initial state (or read as of a date before
** its settlement) takes its blocks' starting coupons here; a deal read up
** to an update file keeps the coupons the update files gave. Coupons given
** as plain numbers are kept as read; working out a floater's or a coupon
** formula's value at the first payment date is not supported yet.
*/
#include "engine/parse/cmoblkcoupon.h"

#include "engine/parse/cmodeal_drive_svc.h"
#include "engine/parse/cmopars2_int.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmotranche.h"

using namespace cmopars2;

namespace {

enum { NOTIONAL_WITH_NONE = 0, NOTIONAL_WITH_RULES_ONLY = 6 };

bool initial_state(const CMO *cmop)
{
    return cmop->cmo_deal_mode == 0 || cmop->cmo_deal_mode == 5 ||
           (cmop->cmo_asof_date > 0 && cmop->cmo_asof_date < cmop->cmo_deal_settle_date);
}

} // namespace

double cm_clip_coupon(double coupon, double cap, double floor)
{
    if (coupon > cap) coupon = cap;
    if (coupon < floor) coupon = floor;
    return coupon;
}

int cm_blk_coupon_to_eval(const BLOCK *blkp)
{
    if (blkp->pb_is_floater || blkp->pb_stage.stage_coupon_exprp) return 1;
    return blkp->pb_curstagep && blkp->pb_curstagep->stage_coupon_exprp ? 1 : 0;
}

void cmo_post_pars_eval_couponexprs(CMO *cmop, int recalc)
{
    if (!initial_state(cmop)) return;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (cm_blk_coupon_to_eval(bp))
            cm_not_yet_supported(cmop, "cmo_post_pars_eval_couponexprs", "starting coupon of a floater or coupon formula");
        bp->pb_initial_coupon = bp->pb_period_coupons[0] = bp->pb_period_coupons[1] = bp->pb_coupon;
    }
    (void)recalc; /* recomputing the coupon information follows the coupon evaluation */
}

void cm_fix_0bal_notional_with(CMO *cmop)
{
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (bp->pb_pbbr_list) continue;
        if (bp->pb_notional_kind != NOTIONAL_WITH_NONE && bp->pb_notional_kind != NOTIONAL_WITH_RULES_ONLY &&
            bp->pb_orig_notional_bal < 0.0005)
            cm_not_yet_supported(cmop, "cm_fix_0bal_notional_with", "notional block without an original notional balance");
        if (bp->pb_couponcap_exprp && cmop->cmo_nclasses <= 0)
            graded(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("For deal %.200s block %s COUPONCAP could not be used for deal without class tree",
                               dealname(cmop), blkname(cmop, bp).c_str()));
    }
}
