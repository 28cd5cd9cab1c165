/*
** Starting coupons and zero-balance notional blocks, completed once a deal
** is read and its first balances are known.
**
** Coupons: only a deal in its initial state (or read as of a date before
** its settlement) takes its blocks' starting coupons here; a deal read up
** to an update file keeps the coupons the update files gave. A coupon to
** be worked out (a block line without AT) is taken at the block's first
** determination date, from the stage's coupon formula or the block's
** coupon rule, and clipped by the cap and then the floor of the first
** cap/floor row, or else of the stage.
*/
#include "engine/records/blocks/cmoblkcoupon.h"

#include "engine/records/tranches/cmotranche_acct.h"
#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/records/cmoentity_name.h"
#include "engine/clock/cmosettle.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

using namespace cmopars2;

namespace {

enum { NOTIONAL_WITH_NONE = 0, NOTIONAL_WITH_DEAL = 1, NOTIONAL_WITH_FORMULA = 5, NOTIONAL_WITH_SCHEDULE = 6 };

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
    /* Only a block whose line gave no AT coupon has its starting coupon
    ** worked out: a stated AT coupon is the block's known coupon, floater
    ** or formula alike (a formula reading the collateral has nothing to
    ** read yet). */
    return blkp->pb_no_at_coupon ? 1 : 0;
}

namespace {

double exprdbl_value(CMO *cmop, const EXPRDBL &v)
{
    return v.exprdbl_exprp ? cm_eval_expr(cmop, v.exprdbl_exprp) : v.exprdbl_value;
}

/* The deal's formula context and index-determination date, put back on
** every way out. */
class CouponScope {
public:
    explicit CouponScope(CMO *cmop)
        : cmop_(cmop), blkp_(cmop->cmo_cpnfml_blkp), stagep_(cmop->cmo_cpnfml_stagep),
          trname_(cmop->cmo_cpnfml_trname), idx_date_(cmop->cmo_idx_need_date),
          int_idx_date_(cmop->cmo_int_idx_need_date)
    {
    }
    ~CouponScope()
    {
        cmop_->cmo_cpnfml_blkp = blkp_;
        cmop_->cmo_cpnfml_stagep = stagep_;
        cmop_->cmo_cpnfml_trname = trname_;
        cmop_->cmo_idx_need_date = idx_date_;
        cmop_->cmo_int_idx_need_date = int_idx_date_;
    }
    CouponScope(const CouponScope &) = delete;
    CouponScope &operator=(const CouponScope &) = delete;
    void restore_idx_date() const
    {
        cmop_->cmo_idx_need_date = idx_date_;
        cmop_->cmo_int_idx_need_date = int_idx_date_;
    }
    void restore_context() const
    {
        cmop_->cmo_cpnfml_blkp = blkp_;
        cmop_->cmo_cpnfml_stagep = stagep_;
        cmop_->cmo_cpnfml_trname = trname_;
    }

private:
    CMO *cmop_;
    BLOCK *blkp_;
    BLOCK_STAGE *stagep_;
    const char *trname_;
    int64_t idx_date_;
    int64_t int_idx_date_;
};

/* The block's payment day: its own, else the day of its first payment. */
int block_pay_day(const BLOCK *bp)
{
    return bp->pb_paydd ? bp->pb_paydd : (int)(bp->pb_firstpay_date % 100);
}

/* The block's first determination date: its first payment month with its
** payment day. */
int64_t first_determination_date(const BLOCK *bp)
{
    return bp->pb_firstpay_date / 100 * 100 + block_pay_day(bp);
}

void eval_starting_coupon(CMO *cmop, BLOCK *bp, const CouponScope &scope)
{
    /* The block's stage is put back on every way out. */
    const BlockStageScope stage(cmop, bp, cmop->cmo_curdate);
    cmop->cmo_idx_need_date = cm_blk_paydate_to_idx_need_date(cmop, bp, first_determination_date(bp), 1, 0);
    /* With the second-index-date option, coupons also read the index at the
    ** block's first interest pay date, taken on the block's payment day. */
    if (cmop->cmo_idx_at_int_paydate && cmop->cmo_idx_need_mode > 1) {
        const int64_t ip = cmo_blk_paydate_to_int_paydate(cmop, bp, bp->pb_firstpay_date, 1);
        cmop->cmo_int_idx_need_date = cm_blk_paydate_to_idx_need_date(cmop, bp, ip / 100 * 100 + block_pay_day(bp), 0, 1);
    }
    BLOCK_STAGE *sp = bp->pb_curstagep ? bp->pb_curstagep : &bp->pb_stage;
    double coupon;
    if (sp->stage_coupon_exprp) {
        cmop->cmo_cpnfml_blkp = bp;
        cmop->cmo_cpnfml_stagep = sp;
        cmop->cmo_cpnfml_trname = bp->pb_trp ? bp->pb_trp->t_name : nullptr;
        coupon = cm_eval_expr(cmop, sp->stage_coupon_exprp);
        scope.restore_context();
    } else {
        coupon = cm_get_coupon_val(cmop, bp, 0);
    }
    double cap, floor;
    if (bp->pb_capfloor_rows && bp->pb_n_capfloor_rows > 0) {
        cap = bp->pb_capfloor_rows[0].capflr_ceiling;
        floor = bp->pb_capfloor_rows[0].capflr_floor;
    } else {
        cap = exprdbl_value(cmop, sp->stage_ceiling);
        floor = exprdbl_value(cmop, sp->stage_floor);
    }
    bp->pb_coupon = cm_clip_coupon(coupon, cap, floor);
    scope.restore_idx_date();
}

} // namespace

void cmo_post_pars_eval_couponexprs(CMO *cmop, int recalc)
{
    CouponScope scope(cmop);
    CmoTrap trap(cmop);
    try {
        if (initial_state(cmop))
            for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
                if (cm_blk_coupon_to_eval(bp)) eval_starting_coupon(cmop, bp, scope);
                bp->pb_initial_coupon = bp->pb_period_coupons[0] = bp->pb_period_coupons[1] = bp->pb_coupon;
            }
        if (recalc && cmop->cmo_has_coupon_info) cm_recalc_coupons_info(cmop, 0);
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        scope.restore_context();
        scope.restore_idx_date();
        trap.pass_on(j);
    }
}

namespace {

/* The pseudo-block kind of a hedge's balance block: such a block may go
** without an original notional balance of its own (the hedge's pseudo
** tranche takes it from its BALANCE when the tranche is made). */
constexpr int kDesignationHedgeBalance = TRANCHE_KIND_HEDGE;

/* Gives a notional block without an original notional balance the deal's
** notional base where its NOTIONAL WITH form allows it, and stops the load
** for a block that may not go on without one. The block's designation is
** the kind of block it is: 0 a tranche's own block, else the pseudo-block
** kind its maker gave it (hedge balance and legs, expenses, credit uses).
** A formula that is not on the deal balance leaves a pseudo block to its
** maker; a tranche's own block needs a balance, written or implied. */
void fix_0bal_notional(CMO *cmop, BLOCK *bp)
{
    const int designation = bp->pb_tranche_kind;
    bool accepted = designation == kDesignationHedgeBalance;
    switch (bp->pb_notional_kind) {
    case NOTIONAL_WITH_NONE:
    case NOTIONAL_WITH_SCHEDULE: return;
    case NOTIONAL_WITH_DEAL: bp->pb_orig_notional_bal = cmop->cmo_orig_collat_bal; return;
    case NOTIONAL_WITH_FORMULA: {
        /* the formula a lone NOTIONAL WITH FORMULA expression goes to,
        ** else the start-of-period one */
        EXPR f = bp->pb_notional_end_exprp ? bp->pb_notional_end_exprp : bp->pb_notional_begin_exprp;
        if (f && cm_symbl_dbal_in_expr(cmop, f)) {
            bp->pb_orig_notional_bal = cmop->cmo_orig_collat_bal;
            return;
        }
        if (bp->pb_notional_end_exprp) accepted = designation != 0;
        break;
    }
    default: break;
    }
    if (!accepted)
        fatal(cmop, cmopars_fmt("%s must have orig notional balance and use \"notional with\" syntax",
                                cm_entity_name(cmop, CMO_ENTITY_BLOCK, bp->pb_blockno)));
}

} // namespace

void cm_fix_0bal_notional_with(CMO *cmop)
{
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (bp->pb_pbbr_list) continue;
        if (bp->pb_orig_notional_bal < 0.0005) fix_0bal_notional(cmop, bp);
        if (bp->pb_couponcap_exprp && cmop->cmo_nclasses <= 0)
            graded(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("For deal %.200s block %s COUPONCAP could not be used for deal without class tree",
                               dealname(cmop), blkname(cmop, bp).c_str()));
    }
}
