/*
** Block coupons, block interest of a period and the split of block
** principal into its scheduled and unscheduled parts.
**
** Built for fixed and index coupons (the block's own, a stage's COUPON_FIX,
** or its index times the multiplier plus a numeric margin), no
** coupon caps, interest limits, INTSHORT_CAP, COUPONCAP, IRR accounts or
** hedges, and collateral read period by period; the interest trace and the
** whole-loan collateral-interest check run only where the debugger and the
** class trees are built. Other branches raise "<function>: not yet
** supported".
*/
#include "engine/accounting/cmoacct_period.h"

#include "engine/accounting/cmoacct.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

constexpr double kExplicitZero = 1e-20;

BLOCK_STAGE *cur_stage(BLOCK *blkp) { return blkp->pb_curstagep ? blkp->pb_curstagep : &blkp->pb_stage; }

/* The block's own coupon: the update file's in an update run, else the
** block record's. */
double own_coupon(CMO *cmop, const BLOCK *blkp)
{
    if (cmop->cmo_has_cdu && blkp->pb_cdu_coupon != 0)
        return blkp->pb_cdu_coupon == kExplicitZero ? 0.0 : blkp->pb_cdu_coupon;
    return blkp->pb_coupon;
}

bool inside_deal(const BLOCK *blkp) { return !blkp->pb_outside_of_deal; }

} // namespace

namespace {

/* Values above this stand for a schedule number. */
constexpr double kScheduleValued = 1e7;

/* A stage term given as a number: a schedule's value at the current pay
** date is read by the schedule-valued terms, which are not built here. */
double stage_number(CMO *cmop, double v, const char *what)
{
    if (v > kScheduleValued) cm_not_yet_supported(cmop, "cm_get_coupon_val", what);
    return v;
}

/* Index coupon of a stage without a coupon formula: the index value (0 for
** the DUMMY index), within its index ceiling and floor, times the
** multiplier, plus the margin. */
double index_coupon(CMO *cmop, BLOCK *blkp, const BLOCK_STAGE *sp)
{
    double v = 0.0;
    if (sp->stage_indexno != STAGE_INDEX_DUMMY) {
        const int lag = blkp->pb_index_lag == -999 ? 0 : blkp->pb_index_lag - 1;
        v = cm_get_index_val2(cmop, sp->stage_indexno, sp->stage_index_subname, nullptr, blkp, lag);
    }
    const double ceiling = stage_number(cmop, sp->stage_index_ceiling, "schedule-valued index ceilings");
    if (ceiling > 0 && v > ceiling) v = ceiling;
    const double floor = stage_number(cmop, sp->stage_index_floor, "schedule-valued index floors");
    if (floor != 0 && v < floor) v = floor;
    if (sp->stage_margin.exprdbl_exprp) cm_not_yet_supported(cmop, "cm_get_coupon_val", "margin formulas");
    const double margin = stage_number(cmop, sp->stage_margin.exprdbl_value, "schedule-valued margins");
    return v * sp->stage_multiplier + margin;
}

} // namespace

double cm_get_coupon_val(CMO *cmop, BLOCK *blkp, int)
{
    /* The stage in force at the current pay date, put back on every way out. */
    const BlockStageScope stage(cmop, blkp, cmop->cmo_curdate);
    const BLOCK_STAGE *sp = cur_stage(blkp);
    if (sp->stage_fixed == 1) return sp->stage_fixed_coupon;
    if (sp->stage_coupon_exprp) cm_not_yet_supported(cmop, "cm_get_coupon_val", "coupon formulas");
    if (sp->stage_indexno < 0) return own_coupon(cmop, blkp);
    return index_coupon(cmop, blkp, sp);
}

double cmo_get_block_coupon(CMO *cmop, BLOCK *blkp, int)
{
    if (blkp->pb_is_floater == 0) return cm_get_coupon_val(cmop, blkp, 0);
    cm_not_yet_supported(cmop, "cmo_get_block_coupon", "floating coupons");
    return 0;
}

double proceed_caps(CMO *cmop, BLOCK *blkp, int, double, double coupon)
{
    if (blkp->pb_is_floater == 0) return coupon;
    cm_not_yet_supported(cmop, "proceed_caps", "coupon caps");
    return coupon;
}

double cmo_earnings_on_block(CMO *cmop, BLOCK *blkp, int ndays, int mode)
{
    const int per = cmop->cmo_curper;
    if (mode == 1) {
        if (blkp->pb_intdue_per == per) return blkp->pb_intdue;
        if (blkp->pb_intdue_per == 9999) {
            if (cmop->cmo_cmoerrp->cmoerr_errchk_level > 0)
                cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr,
                          cmopars_fmt("Recursive reference on optimalint calc (deal %s tranche %s)",
                                      cmop->cmo_dealname ? cmop->cmo_dealname : "",
                                      blkp->pb_trp ? cm_tranche_display_name(blkp->pb_trp) : "")
                              .c_str(),
                          "", "");
            return blkp->pb_intdue;
        }
        blkp->pb_intdue_per = 9999;
        blkp->pb_intdue = blkp->pb_intdue_split_diff = 0;
        blkp->pb_cur_coupon = cmo_get_block_coupon(cmop, blkp, 0);
        if (cmop->cmo_first_period_run && blkp->pb_first_coupon == -1e20) blkp->pb_first_coupon = blkp->pb_cur_coupon;
        if (cmop->cmo_no_neg_mode) cm_not_yet_supported(cmop, "cmo_earnings_on_block", "NO_NEG interest limits");
    }
    if (blkp->pb_trp && blkp->pb_trp->t_hedge) cm_not_yet_supported(cmop, "cmo_earnings_on_block", "hedge tranches");
    if (blkp->pb_ownerp) cm_not_yet_supported(cmop, "cmo_earnings_on_block", "IRR accounts");
    double b;
    if (mode == 2) {
        b = cmop->cmo_intbal_override;
        cmop->cmo_intbal_override = 0;
    } else if (blkp->pb_intbal_delay == 1) {
        if (blkp->pb_coupon_bal_notional_kind && cmop->cmo_cmoerrp->cmoerr_errchk_level > 0)
            cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr,
                      cmopars_fmt("Currently, intbal_delay bond can't be couponbal_notional (%d)",
                                  (int)blkp->pb_coupon_bal_notional_kind)
                          .c_str(),
                      "", "");
        b = blkp->pb_accrual_bal;
    } else if (blkp->pb_intbal_delay) {
        if (cmop->cmo_cmoerrp->cmoerr_errchk_level > 0)
            cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr,
                      cmopars_fmt("Currently, only intbal_delay = 1 is implemented (%d)", (int)blkp->pb_intbal_delay)
                          .c_str(),
                      "", "");
        b = 0;
    } else if (blkp->pb_coupon_bal_notional_kind) {
        b = cm_notional_blkbal2(cmop, blkp, 0, 1, 0, -1);
    } else if (blkp->pb_notional_kind) {
        b = cm_notional_blkbal2(cmop, blkp, 1, 1, 0, -1);
    } else {
        b = blkp->pb_balance;
        blkp->pb_accrual_bal = b;
    }
    const double coupon = blkp->pb_cur_coupon;
    const DAYCOUNT *dcp = cur_stage(blkp)->stage_daycountp;
    double interest;
    if (!dcp || (unsigned char)dcp->daycount_method == DAYCOUNT_UNSET)
        interest = b * coupon / 36000.0 * ndays;
    else if (dcp->daycount_bond && !blkp->pb_accrue_start_irregular)
        interest = b * coupon / 1200.0 * (cur_stage(blkp)->stage_freq_mos > 1 ? cur_stage(blkp)->stage_freq_mos : 1);
    else
        interest = cmo_calc_block_interest(cmop, blkp, nullptr, nullptr, ndays, cmop->cmo_curdate, per, 0, b);
    if (interest < ACCT_CASH_ZERO && interest > -ACCT_CASH_ZERO) interest = 0;
    if (mode == 1) {
        blkp->pb_intdue_unlimited = interest;
        blkp->pb_intdue_per = per;
        blkp->pb_intdue = interest;
        blkp->pb_prev_intbal = blkp->pb_accrual_bal;
        if (inside_deal(blkp) && !blkp->pb_supplemental) cmop->cmo_period_intdue_sum += interest;
    }
    return interest;
}

void pay_block_int(CMO *cmop, BLOCK *blkp, int to_rules)
{
    double e = cmo_earnings_on_block(cmop, blkp, blkp->pb_ndays_accrue_int, 1);
    blkp->pb_prev_intbal = blkp->pb_accrual_bal;
    if (blkp->pb_nonpay_balred_mode == 1) {
        e += blkp->pb_accum_int_on_balred;
        blkp->pb_accum_int_on_balred = 0;
    }
    if (!to_rules) {
        if ((inside_deal(blkp) && !blkp->pb_fungible) || (!inside_deal(blkp) && blkp->pb_nonfungible))
            cmop->cmo_collection_acct -= e;
        blkp->pb_int_paid = e;
        blkp->pb_int_topay = 0;
    } else {
        blkp->pb_int_topay = e;
        if (blkp->pb_intshort_cap_exprp || blkp->pb_intshort_cap > 0)
            cm_not_yet_supported(cmop, "pay_block_int", "INTSHORT_CAP");
        if (blkp->pb_couponcap_exprp) cm_not_yet_supported(cmop, "pay_block_int", "COUPONCAP");
        blkp->pb_int_topay -= blkp->pb_couponcap_shortfall;
    }
    if (inside_deal(blkp)) cmop->cmo_period_couponcap_shortfall_sum += blkp->pb_couponcap_shortfall;
    if (blkp->pb_pay_at_payrule_dates) cm_not_yet_supported(cmop, "pay_block_int", "PAY_AT_PAYRULE_DATES");
    blkp->pb_paydate = cmop->cmo_curdate / 100 * 100 + (blkp->pb_paydd ? blkp->pb_paydd : cur_stage(blkp)->stage_pay_dd);
}

void pay_blocks_int(CMO *cmop, int flag)
{
    if (!flag) cmop->cmo_period_intdue_sum = cmop->cmo_period_couponcap_shortfall_sum = 0;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (bp->pb_assoc_groups_paiddown == 2) {
            bp->pb_intdue_per = bp->pb_couponcap_per = cmop->cmo_curper;
            continue;
        }
        if (bp->pb_trp && bp->pb_trp->t_credit) continue;
        if (cm_is_block_int_pay_per(cmop, bp, cmop->cmo_curper)) pay_block_int(cmop, bp, cmop->cmo_int_paid_by_rules);
    }
    if (flag) return;
    for (const TOLERANCE *tp : {cmop->cmo_tolerance[1], cmop->cmo_tolerance[4]}) /* WRITEDOWN_0LOSS, INTEREST */
        if (tp && tp->tol_expr) cm_not_yet_supported(cmop, "pay_blocks_int", "tolerance formulas");
    if (cmop->cmo_category == 2 && cmop->cmo_root_classp && cmop->cmo_cmoerrp->cmoerr_errchk_level >= CM_ERRLEVEL_MODERATE)
        cm_not_yet_supported(cmop, "pay_blocks_int", "the collateral-interest check of whole-loan deals");
}

void cm_calc_blk_sched_unsched(CMO *cmop, TRANCHE *trp, BLOCK *blkp, double *schedp, double *unschedp)
{
    *schedp = *unschedp = 0;
    if (blkp->pb_classp) cm_not_yet_supported(cmop, "cm_calc_blk_sched_unsched", "blocks of classes");
    if (cmop->cmo_deal_has_independent_groups)
        cm_not_yet_supported(cmop, "cm_calc_blk_sched_unsched", "independent groups");
    if (cmop->cmo_max_payrule_freq >= 2)
        cm_not_yet_supported(cmop, "cm_calc_blk_sched_unsched", "deals paying less often than monthly");
    /* Monthly payment-rule periods: the collateral since the last one is the period's. */
    double s = cm_coll_p_misc(cmop, 0, 0, 0);
    double p = cm_coll_p_misc(cmop, 2, 0, 0);
    if (p < ACCT_BAL_ZERO) {
        p = blkp->pb_prin_paid;
        s = 0;
        if (p < ACCT_BAL_ZERO) return;
    }
    if (trp && trp->t_kind != TRANCHE_KIND_CLASS_PSEUDO && blkp->pb_accr_rate != 0)
        cm_not_yet_supported(cmop, "cm_calc_blk_sched_unsched", "accreting blocks");
    double u = p - s;
    if (u < 0) s = p, u = 0;
    *schedp = blkp->pb_prin_paid * s / p;
    *unschedp = blkp->pb_prin_paid * u / p;
}

void cm_calc_excess_interest(CMO *cmop) { cm_not_yet_supported(cmop, "cm_calc_excess_interest"); }

void cm_calc_missing_cdu_taxpv(CMO *cmop) { cm_not_yet_supported(cmop, "cm_calc_missing_cdu_taxpv"); }

double cm_get_coupon_val_adj_idx_date(CMO *cmop, BLOCK *blkp, int apply_caps)
{
    if (blkp->pb_is_floater) cm_not_yet_supported(cmop, "cm_get_coupon_val_adj_idx_date", "floating coupons");
    const double c = cm_get_coupon_val(cmop, blkp, 0);
    return apply_caps ? proceed_caps(cmop, blkp, 1, blkp->pb_cur_coupon, c) : c;
}

double cm_get_block_known_coupon(CMO *cmop, BLOCK *blkp, int64_t)
{
    if (blkp->pb_is_floater == 0 || cmop->cmo_mbspool_kind) return own_coupon(cmop, blkp);
    cm_not_yet_supported(cmop, "cm_get_block_known_coupon", "floating coupons");
    return 0;
}

double cm_calc_block_couponcap(CMO *cmop, BLOCK *)
{
    cm_not_yet_supported(cmop, "cm_calc_block_couponcap");
    return 0;
}

void cm_calc_block_shortfall_couponcap(CMO *cmop, BLOCK *blkp)
{
    if (blkp->pb_couponcap_exprp) cm_not_yet_supported(cmop, "cm_calc_block_shortfall_couponcap");
    blkp->pb_couponcap_shortfall = 0;
    blkp->pb_couponcap_per = cmop->cmo_curper;
}

int get_capper(const BLOCK *blkp, int64_t date, int *periodic_capp)
{
    int k = 0;
    if (periodic_capp) *periodic_capp = 0;
    for (int i = 0; i < blkp->pb_n_capfloor_rows; i++) {
        if (blkp->pb_capfloor_rows[i].capflr_date > date) break;
        k = i;
    }
    for (int i = 0; periodic_capp && i <= k && i < blkp->pb_n_capfloor_rows; i++)
        if (blkp->pb_capfloor_rows[i].capflr_reset > 0) *periodic_capp = 1;
    return k;
}
