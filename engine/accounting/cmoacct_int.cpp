/*
** Block coupons, coupon caps, block interest of a period, each group's
** excess interest and the split of block principal into its scheduled and
** unscheduled parts.
**
** Built for fixed coupons and for floaters (FLOAT) on an index: the
** block's own coupon, a stage's COUPON_FIX, or its index within its index
** ceiling and floor times the multiplier plus a numeric margin, reset on
** the block's reset periods (the nominal pay periods on irregular stages,
** the periods holding the reset date for RESET ANCHOR_DATE, whose interest
** splits there) and capped by its cap/floor rows (periodic cap, ceiling,
** floor) or its stage's COUPON_CEILING and COUPON_FLOOR values; the coupon
** known at a date of a path-dependent floater (or of one resetting off its
** pay months) replays its resets through the caps, from the coupon read
** (the update records carry no index-month coupon); COUPONCAPs as amounts
** and as rates, and their shortfalls. Coupon, margin, ceiling and floor
** formulas are evaluated in the block's formula context (the subname of
** its delay, its tranche and block) with its interest of the period marked
** as being worked out, so that a formula reading it is reported as
** recursive; what they read marks the coupon's dependency. FLOAT PAIR
** blocks reset and are capped as plain floaters; INTPAY_WHEN formulas make
** reset periods too. The NO_NEG settings limit each block's interest of
** the period; INTSHORT_CAP gives the interest at the cap rate; blocks
** paying on the payment-rule dates pay on the deal clock's day; the pseudo
** tranche of a terminated hedge earns nothing. Not built: the principal
** split of blocks of classes,
** excess interest of groups under an OC structure (with expenses, or with
** EXCESS_INTEREST definitions); the whole-loan collateral-interest check
** finds a shortfall but hands it to a finding not built yet. Those
** branches raise "<function>: not yet supported".
*/
#include "engine/accounting/cmoacct_period.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/accounting/cmoacct.h"
#include "engine/accounting/cmoacct_period_int.h"
#include "engine/accounting/cmotax.h"
#include "engine/clock/cmotr_hist.h"
#include "engine/runtime/cmodskio_rec.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmosettle.h"
#include "engine/clock/cmoshare.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_period.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/cmosched_val.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_hedge.h"
#include "engine/lang/cmodeclare.h"
#include "sys/compdate.h"

namespace {

constexpr double kExplicitZero = 1e-20;

/* The COUPONCAP kind of a block's shortfall arrays. */
constexpr int kCouponCapShortfall = 4;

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

/* pb_intdue_per while the block's interest of the period is worked out. */
constexpr int32_t kIntdueInCalc = 9999;

/* The deal's reader is at a file (or at an expression handed in), or the
** first period alone runs: a margin or limit formula evaluated then also
** becomes the stage's stored value. */
bool keeps_evaluated_value(const CMO *cmop)
{
    const PARS_STATUS &ps = cmop->cmo_pars_status;
    if (ps.cmo_pars_state == CMO_PARS_EXPR) return true;
    if (ps.cmo_pars_dealfp && ps.cmo_pars_state != CMO_PARS_LOADED) return true;
    return cmop->cmo_first_period_run != 0;
}

/* A coupon formula evaluated with its dependencies marked: the deal's two
** read marks are cleared for the evaluation (with the define variables'
** kind-4 flags, so that what they hold is worked out again and its reads
** are seen); collateral cash flows read make the coupon depend on the
** collateral (2), block functions read on the blocks (1), unless it
** already depends on the collateral. A mark the formula did not raise is
** put back as it was. */
double eval_marking_dependency(CMO *cmop, BLOCK *blkp, EXPR exprp)
{
    const signed char coll = cmop->cmo_coll_use_marker, blk = cmop->cmo_liab_use_marker;
    if (coll || blk) {
        cmop->cmo_coll_use_marker = cmop->cmo_liab_use_marker = 0;
        cmo_reset_definevar_flags(cmop, 4);
    }
    double v;
    try {
        v = cm_eval_expr(cmop, exprp);
    } catch (...) {
        cmop->cmo_coll_use_marker = coll;
        cmop->cmo_liab_use_marker = blk;
        throw;
    }
    if (cmop->cmo_coll_use_marker > 0) {
        cmop->cmo_coll_use_marker = 2;
        blkp->pb_coupon_dependency = 2;
        cm_mark_first_period_needed(cmop);
    } else {
        cmop->cmo_coll_use_marker = coll;
    }
    if (cmop->cmo_liab_use_marker > 0 && blkp->pb_coupon_dependency != 2) {
        cmop->cmo_liab_use_marker = 2;
        blkp->pb_coupon_dependency = 1;
    } else {
        cmop->cmo_liab_use_marker = blk;
    }
    return v;
}

/* One formula of a block's coupon (coupon, margin, ceiling, floor): the
** deal is inside a coupon calculation and the block's interest of the
** period is marked as being worked out, unless it is already known for
** this period. It is a formula of the deal, not of a loan: no pool is
** current while it runs (the collateral pass leaves its last pool there
** for its messages, and loan symbols such as CURMONTH would read it).
** All of it is put back on every way out. */
double eval_coupon_part(CMO *cmop, BLOCK *blkp, EXPR exprp, int detect)
{
    struct Mark {
        CMO *c;
        BLOCK *b;
        int32_t per;
        unsigned char in_calc;
        void *pip;
        ~Mark() { b->pb_intdue_per = per, c->cmo_in_coupon_calc = in_calc, c->cmo_cur_pip = pip; }
    } mark{cmop, blkp, blkp->pb_intdue_per, cmop->cmo_in_coupon_calc, cmop->cmo_cur_pip};
    cmop->cmo_in_coupon_calc = 1;
    cmop->cmo_cur_pip = nullptr;
    if (blkp->pb_intdue_per != cmop->cmo_curper) blkp->pb_intdue_per = kIntdueInCalc;
    return detect ? eval_marking_dependency(cmop, blkp, exprp) : cm_eval_expr(cmop, exprp);
}

/* A stage's coupon formula in the block's formula context: the subname of
** its delay ("RDELAY" with a DELAY, else "0DELAY"), its tranche and block.
** The context is put back on every way out; an error goes on to the outer
** trap after it. */
double formula_coupon(CMO *cmop, BLOCK *blkp, BLOCK_STAGE *sp, int detect)
{
    struct Context {
        CMO *c;
        const char *subname;
        BLOCK *blkp;
        BLOCK_STAGE *stagep;
        const char *trname;
        ~Context()
        {
            c->cmo_cur_subname = subname;
            c->cmo_cpnfml_blkp = blkp;
            c->cmo_cpnfml_stagep = stagep;
            c->cmo_cpnfml_trname = trname;
        }
    };
    CmoTrap trap(cmop);
    try {
        double v;
        {
            const Context saved{cmop, cmop->cmo_cur_subname, cmop->cmo_cpnfml_blkp, cmop->cmo_cpnfml_stagep,
                                cmop->cmo_cpnfml_trname};
            cmop->cmo_cur_subname = blkp->pb_delay_days ? CMO_SUBNAME_RDELAY : CMO_SUBNAME_0DELAY;
            cmop->cmo_cpnfml_blkp = blkp;
            cmop->cmo_cpnfml_stagep = sp;
            cmop->cmo_cpnfml_trname = blkp->pb_trp ? blkp->pb_trp->t_name : nullptr;
            v = eval_coupon_part(cmop, blkp, sp->stage_coupon_exprp, detect);
        }
        trap.end();
        return v;
    } catch (const norva::CmoJump &j) {
        trap.restore();
        trap.pass_on(j);
    }
}

} // namespace

namespace {

/* The deal's index dates set for the block's pay in the current month, put
** back on every way out (the index period to CMO_INDEX_NONE). */
struct BlockIndexDates {
    CMO *c;
    int64_t need, int_need;
    BlockIndexDates(CMO *cmop, BLOCK *blkp) : c(cmop), need(cmop->cmo_idx_need_date), int_need(cmop->cmo_int_idx_need_date)
    {
        const int dd = blkp->pb_stage.stage_pay_dd ? blkp->pb_stage.stage_pay_dd : blkp->pb_paydd;
        const int64_t paydate = cmop->cmo_curdate / 100 * 100 + (dd ? dd : cmop->cmo_curdate % 100);
        /* Every period's coupon reads the index at its own need date: left
        ** as it was, a seasoned block would read the settlement's for ever. */
        cmop->cmo_idx_need_date = cm_blk_paydate_to_idx_need_date(cmop, blkp, paydate, 0, 0);
        if (cmop->cmo_idx_at_int_paydate && cmop->cmo_idx_need_mode >= 2)
            cmop->cmo_int_idx_need_date = cm_blk_paydate_to_idx_need_date(
                cmop, blkp, cmo_blk_paydate_to_int_paydate(cmop, blkp, paydate, 1), 0, 1);
        cmop->cmo_idx_lookup_curper = cm_blk_curdate_to_idx_need_curper(cmop, blkp);
    }
    BlockIndexDates(const BlockIndexDates &) = delete;
    BlockIndexDates &operator=(const BlockIndexDates &) = delete;
    ~BlockIndexDates()
    {
        c->cmo_idx_need_date = need;
        c->cmo_int_idx_need_date = int_need;
        c->cmo_idx_lookup_curper = CMO_INDEX_NONE;
    }
};

/* Values above this stand for a schedule number. */
constexpr double kScheduleValued = 1e7;

/* A stage term given as a number; one above 1e7 names schedule
** (value - 1e7), whose value at the current pay date it takes. */
double stage_number(CMO *cmop, double v)
{
    if (v <= kScheduleValued) return v;
    const int n = (int)(v - kScheduleValued + 0.5);
    if (n < 1 || n > cmop->cmo_nschedules) cm_sched_errdieno(cmop, n);
    return cm_schedule_val(cmop, cmo_schedno_p(cmop, n), (long)cmop->cmo_curdate, 1);
}

/* Index coupon of a stage without a coupon formula: the index value (0 for
** the DUMMY index), within its index ceiling and floor, times the
** multiplier, plus the margin (a formula's value is kept as the stage's
** while the deal is read or its first period alone runs). */
double index_coupon(CMO *cmop, BLOCK *blkp, BLOCK_STAGE *sp, int detect)
{
    double v = 0.0;
    if (sp->stage_indexno != STAGE_INDEX_DUMMY) {
        const int lag = blkp->pb_index_lag == -999 ? 0 : blkp->pb_index_lag - 1;
        /* Forecasts by tranche: the index is read under the tranche's name. */
        const char *owner =
            cmop->cmo_index_forecast_resolution == 2 && blkp->pb_trp ? cm_longname(blkp->pb_trp->t_name) : nullptr;
        v = cm_get_index_val2(cmop, sp->stage_indexno, sp->stage_index_subname, owner, blkp, lag);
    }
    const double ceiling = stage_number(cmop, sp->stage_index_ceiling);
    if (ceiling > 0 && v > ceiling) v = ceiling;
    const double floor = stage_number(cmop, sp->stage_index_floor);
    if (floor != 0 && v < floor) v = floor;
    double margin;
    if (sp->stage_margin.exprdbl_exprp) {
        margin = eval_coupon_part(cmop, blkp, sp->stage_margin.exprdbl_exprp, detect);
        if (keeps_evaluated_value(cmop)) sp->stage_margin.exprdbl_value = margin;
    } else {
        margin = stage_number(cmop, sp->stage_margin.exprdbl_value);
    }
    return v * sp->stage_multiplier + margin;
}

} // namespace

/* Behind the door cm_get_coupon_val. */
static double coupon_val(CMO *cmop, BLOCK *blkp, int detect)
{
    /* The stage in force at the current pay date, put back on every way out. */
    const BlockStageScope stage(cmop, blkp, cmop->cmo_curdate);
    BLOCK_STAGE *sp = cur_stage(blkp);
    if (sp->stage_fixed == 1) return sp->stage_fixed_coupon;
    /* The update records carry no coupon of an index month, so a formula
    ** coupon is always worked out. */
    if (sp->stage_coupon_exprp) return formula_coupon(cmop, blkp, sp, detect);
    if (sp->stage_indexno < 0) return own_coupon(cmop, blkp);
    return index_coupon(cmop, blkp, sp, detect);
}

namespace {

/* The first interest pay period of a stage: its own when set (a later
** stage keeps the one of the terms before it), else its first pay period,
** else the block's first pay period. */
int first_int_per(const BLOCK *blkp, const BLOCK_STAGE *sp)
{
    if (sp->stage_cycle_per > 0) return sp->stage_cycle_per;
    return sp->stage_first_pay_per > 0 ? sp->stage_first_pay_per : blkp->pb_firstpay_curper;
}

/* The deal paid down by the period's pay date, its termination period, or
** the period of an executed optional redemption with flag 2: a floater
** resets there whatever its reset calendar. */
bool final_reset_period(CMO *cmop, int p)
{
    const int64_t dpd = cmop->cmo_deal_paid_down_date;
    if (dpd > 0 && (dpd == 99999999 || cm_curper_to_deal_paydate(cmop, p) >= dpd)) return true;
    if (cmop->cmo_deal_terminate_curper > 0 && p == cmop->cmo_deal_terminate_curper) return true;
    return cmop->cmo_optredeem_executed && p == cmop->cmo_optredeem_per && (cmop->cmo_optredeem_flags & 2);
}

/* A reset period of the block: its reset months counted from its first
** interest pay period moved on by RESET OFFSET, a period whose INTPAY_WHEN
** formula (at that period) asks for interest, or a final period. */
bool is_reset_period(CMO *cmop, BLOCK *blkp, int p)
{
    if (blkp->pb_irregular_stages) {
        if (cm_is_block_nominal_pay_per(cmop, blkp, p)) return true;
    } else {
        const int anchor = first_int_per(blkp, &blkp->pb_stage) + blkp->pb_reset_offset;
        if (p >= anchor && (blkp->pb_reset_freq_mos < 2 || (p - anchor) % blkp->pb_reset_freq_mos == 0)) return true;
    }
    if (blkp->pb_intpay_when_exprp && cm_intpay_when_asks(cmop, blkp, p)) return true;
    return final_reset_period(cmop, p);
}

void cap_to(BLOCK *blkp, double &coupon, double limit)
{
    if (coupon > limit) coupon = limit, blkp->pb_coupon_capped = 1;
}

void floor_to(BLOCK *blkp, double &coupon, double limit)
{
    if (coupon < limit) coupon = limit, blkp->pb_coupon_floored = 1;
}

/* A stage's COUPON_CEILING or COUPON_FLOOR: its formula's value (kept as
** the stored value while the deal is read or its first period alone runs;
** its dependencies marked when the coupon computation asks), else the
** stored value. */
double stage_limit(CMO *cmop, BLOCK *blkp, EXPRDBL &limit, int detect)
{
    if (!limit.exprdbl_exprp) return limit.exprdbl_value;
    const double v = eval_coupon_part(cmop, blkp, limit.exprdbl_exprp, detect);
    if (keeps_evaluated_value(cmop)) limit.exprdbl_value = v;
    return v;
}

} // namespace

double cmo_get_block_coupon(CMO *cmop, BLOCK *blkp, int always)
{
    if (blkp->pb_is_floater == 0) return cm_get_coupon_val(cmop, blkp, 0);
    /* A FLOAT PAIR block resets and is capped as a plain floater: its
    ** pairing only derived its caps and floors when it was read. */
    const int p = cmop->cmo_curper;
    bool reset;
    BLOCK_RESET *rp = blkp->pb_is_floater == 2 ? blkp->pb_reset_datep : nullptr;
    if (rp) {
        /* A RESET ANCHOR_DATE block resets in the periods whose accrual
        ** holds its reset date. */
        if (rp->reset_split_per != p) {
            const BLOCK_STAGE *sp = cur_stage(blkp);
            cm_count_block_ndays_accrue_int(cmop, blkp, cmop->cmo_curdate, cm_daycount_method_at(sp->stage_daycountp, p),
                                            sp->stage_businessdayp, 99);
        }
        reset = rp->reset_split_date > 0;
    } else {
        reset = is_reset_period(cmop, blkp, p);
    }
    const int first = first_int_per(blkp, cur_stage(blkp));
    /* Up to the first interest pay the coupon is the one already fixed;
    ** between resets it stays. */
    if (p <= first && blkp->pb_is_floater != 2) return own_coupon(cmop, blkp);
    if (!reset && !always) return blkp->pb_cur_coupon;
    const double c = cm_get_coupon_val_adj_idx_date(cmop, blkp, 1);
    if (!blkp->pb_reset_anchored) return c;
    if (!always || (reset && blkp->pb_is_floater != 2)) blkp->pb_reset_coupon = c;
    return c;
}

double proceed_caps(CMO *cmop, BLOCK *blkp, int from_coupon, double prev, double coupon)
{
    if (blkp->pb_is_floater == 0) return coupon;
    /* The run's cap-and-floor setting: 1 ignores every limit, 2 the
    ** ceilings, 3 the floors; the coupon computation applies them all. */
    const int m = from_coupon ? 0 : cmop->cmo_ignore_capflrs;
    blkp->pb_coupon_capped = blkp->pb_coupon_floored = 0;
    if (blkp->pb_n_capfloor_rows > 0) {
        int k = 0;
        if (blkp->pb_n_capfloor_rows > 1) k = get_capper(blkp, cmop->cmo_curdate, nullptr);
        const CAPFLR &r = blkp->pb_capfloor_rows[k];
        if (m != 1 && r.capflr_reset > 0) {
            if (coupon > prev + r.capflr_reset)
                cap_to(blkp, coupon, prev + r.capflr_reset);
            else
                floor_to(blkp, coupon, prev - r.capflr_reset);
        }
        if (m != 1 && m != 2) {
            double c = r.capflr_ceiling;
            if (r.capflr_ceiling_prev) {
                c = blkp->pb_initial_coupon + r.capflr_ceiling_offset;
                if (r.capflr_ceiling > 0 && c > r.capflr_ceiling) c = r.capflr_ceiling;
            }
            cap_to(blkp, coupon, c);
        }
        if (m != 1 && m != 3) {
            double f = r.capflr_floor;
            if (r.capflr_floor_prev && blkp->pb_initial_coupon + r.capflr_floor_offset > f)
                f = blkp->pb_initial_coupon + r.capflr_floor_offset;
            floor_to(blkp, coupon, f);
        }
        return coupon;
    }
    /* The stage in force at the pay date gives COUPON_CEILING and COUPON_FLOOR;
    ** a limit set aside by the run's setting is not evaluated at all. */
    const BlockStageScope stage(cmop, blkp, cmop->cmo_curdate);
    BLOCK_STAGE *sp = cur_stage(blkp);
    if (m != 1 && m != 2) cap_to(blkp, coupon, stage_limit(cmop, blkp, sp->stage_ceiling, from_coupon));
    if (m != 1 && m != 3) {
        const double f = stage_limit(cmop, blkp, sp->stage_floor, from_coupon);
        floor_to(blkp, coupon, f == kExplicitZero ? 0.0 : f);
    }
    return coupon;
}

namespace {

/* The interest of the block embedded in an IRR account: none once its
** accrual-end formula has held; else simple on the account's own balance
** (kind 0) or the block's (kind 1), or compounded at the coupon over the
** days (kind 2; the factor of a regular period is kept). */
double irr_block_interest(CMO *cmop, IRR *irrp, BLOCK *blkp, double b, double coupon, const DAYCOUNT *dcp, int ndays)
{
    const int per = cmop->cmo_curper;
    if (irrp->irr_accrual_end && irrp->irr_stop_per == 0 && (long)cm_eval_expr(cmop, irrp->irr_accrual_end) != 0)
        irrp->irr_stop_per = per;
    if (irrp->irr_stop_per) return 0;
    if (irrp->irr_accrual_kind == 0) b = irrp->irr_cur_balance;
    const double y = cmo_daycount_denom(cmop, dcp, nullptr, per, cmop->cmo_curdate, ndays);
    if (irrp->irr_accrual_kind != 2) return b * coupon * 0.01 * ndays / y;
    const bool regular = blkp->pb_std_ndays_accrue_int > 0 && ndays == blkp->pb_std_ndays_accrue_int;
    double factor = regular ? irrp->irr_regular_factor : 0;
    if (factor <= 0) {
        const double g = 1.0 + coupon * 0.01;
        factor = g > 0 ? std::exp(std::log(g) * ndays / y) : 0.0;
        if (regular) irrp->irr_regular_factor = factor;
    }
    return b * (factor - 1.0);
}

} // namespace

namespace {

constexpr double kNoLimit = 1e20;

/* The most a block may earn in the period under the deal's NO_NEG
** setting, the blocks paid before it having taken theirs: what is left of
** the collateral interest (NO_NEG_COLL_I), the collection account less the
** bond value and accrual funds (NO_NEG_SPREAD), or the collection account
** (NO_NEG_ACCOUNT). */
double no_neg_limit(CMO *cmop)
{
    switch (cmop->cmo_no_neg_mode) {
    case 'I': return cm_coll_int(cmop, 0, 1) - cmop->cmo_period_intdue_sum;
    case 'S': return cmop->cmo_collection_acct - (cmop->cmo_bond_value + cmop->cmo_accrual_funds);
    case 'A': return cmop->cmo_collection_acct;
    default: return kNoLimit;
    }
}

} // namespace

namespace {

/* Whether a hedge's pseudo tranche has stopped earning: its hedge is
** terminated at the pay date and its leg has no termination leg still to
** pay. */
bool hedge_tranche_terminated(CMO *cmop, TRANCHE *trp)
{
    if (!cm_hedge_terminated(cmop, trp->t_hedge, cmop->cmo_curdate)) return false;
    HEDGE_LEG *termp = trp->t_hedge_leg ? trp->t_hedge_leg->hleg_termination_leg : nullptr;
    return !(termp && !(cm_hleg_run(cmop, termp)->hr_state & HLEG_FINISHED));
}

/* The hedges' part of the collateral interest that pays the bonds: over
** the CAP hedges, what their legs receive less what they pay, when that is
** positive. A leg not yet computed this period is computed for the netting
** and put back as it was, so that its period still starts from nothing. */
double hedges_interest_cover(CMO *cmop)
{
    enum { HEDGE_TYPE_CAP = 1, LEG_DEAL_PAYS = 1, LEG_DEAL_RECEIVES = 2 };
    double total = 0;
    for (HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next) {
        if (hp->hedge_type != HEDGE_TYPE_CAP || !hp->hedge_legs) continue;
        double sum = 0;
        for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) {
            if (lp->hleg_kind == 1) continue;
            HLEG_RUN *rp = cm_hleg_run(cmop, lp);
            double amount;
            if (rp->hr_state & HLEG_COMPUTED) {
                amount = rp->hr_optpmt;
            } else {
                const HLEG_RUN saved = *rp;
                const double shortfall = lp->hleg_shortfall;
                cm_hedge_amttopay(cmop, hp, lp, 2);
                amount = rp->hr_optpmt;
                *rp = saved;
                lp->hleg_shortfall = shortfall;
            }
            if (lp->hleg_whopay == LEG_DEAL_PAYS) sum -= amount;
            else if (lp->hleg_whopay == LEG_DEAL_RECEIVES) sum += amount;
        }
        if (sum > 0) total += sum;
    }
    return total;
}

/* The credit enhancements' part of that interest: what a credit covering
** the collection can pay, its reinvestment income of the period, and its
** excess released when it reinvests as collection of a group. */
double credits_interest_cover(CMO *cmop)
{
    double total = 0;
    for (int i = 0; i < cmop->cmo_ncredits && cmop->cmo_vcredp; i++) {
        CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[i];
        if (!credp) break;
        if (credp->cred_covers_collection[0] || credp->cred_covers_collection[1] || credp->cred_covers_collection[2])
            total += cm_credit_available(cmop, credp, 16);
        total += credp->cred_per_reinv;
        if (credp->cred_reinvest_groupno > 0) total += credp->cred_per_excess_withdrawn;
    }
    return total;
}

} // namespace

double cmo_earnings_on_block(CMO *cmop, BLOCK *blkp, int ndays, int mode)
{
    const int per = cmop->cmo_curper;
    BLOCK_RESET *splitp = nullptr; /* a reset inside the period's accrual */
    double prev_coupon = 0;
    double limit = kNoLimit; /* the NO_NEG limit of the period's interest */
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
        prev_coupon = blkp->pb_reset_coupon;
        blkp->pb_cur_coupon = cmo_get_block_coupon(cmop, blkp, 0);
        if (blkp->pb_is_floater == 2 && blkp->pb_reset_datep && blkp->pb_reset_datep->reset_split_date != 0)
            splitp = blkp->pb_reset_datep;
        if (cmop->cmo_first_period_run && blkp->pb_first_coupon == -1e20) blkp->pb_first_coupon = blkp->pb_cur_coupon;
        limit = no_neg_limit(cmop);
    }
    /* The pseudo tranche of a terminated hedge earns nothing, unless its
    ** leg's termination leg is still to pay. */
    if (blkp->pb_trp && blkp->pb_trp->t_hedge && hedge_tranche_terminated(cmop, blkp->pb_trp)) {
        if (mode == 1) {
            blkp->pb_intdue_per = per;
            blkp->pb_intdue = blkp->pb_intdue_split_diff = 0;
            blkp->pb_prev_intbal = blkp->pb_accrual_bal;
        }
        return 0;
    }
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
    if (blkp->pb_ownerp) {
        interest = irr_block_interest(cmop, (IRR *)blkp->pb_ownerp, blkp, b, coupon, dcp, ndays);
    } else if (splitp) {
        double first = 0;
        interest = cmo_calc_block_interest(cmop, blkp, splitp, &first, ndays, cmop->cmo_curdate, per, prev_coupon, b);
        blkp->pb_intdue_split_diff = first - interest;
    } else if (!dcp || (unsigned char)dcp->daycount_method == DAYCOUNT_UNSET)
        interest = b * coupon / 36000.0 * ndays;
    else if (dcp->daycount_bond && !blkp->pb_accrue_start_irregular)
        interest = b * coupon / 1200.0 * (cur_stage(blkp)->stage_freq_mos > 1 ? cur_stage(blkp)->stage_freq_mos : 1);
    else
        interest = cmo_calc_block_interest(cmop, blkp, nullptr, nullptr, ndays, cmop->cmo_curdate, per, 0, b);
    if (interest < ACCT_CASH_ZERO && interest > -ACCT_CASH_ZERO) interest = 0;
    if (mode == 1) blkp->pb_intdue_unlimited = interest;
    if (interest > limit) {
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "iiii  %7s Interest ($%.2f MAXed to) $%.2f  =%10.5f%% * $%14.2f\n", dbgname_from_blkp(cmop, blkp),
                          interest, limit, blkp->pb_cur_coupon, b);
        interest = limit;
    }
    if (mode == 1) {
        blkp->pb_intdue_per = per;
        blkp->pb_intdue = interest;
        blkp->pb_prev_intbal = blkp->pb_accrual_bal;
        if (inside_deal(blkp) && !blkp->pb_supplemental) cmop->cmo_period_intdue_sum += interest;
    }
    return interest;
}

namespace {

constexpr double kIntshortCapZero = BLOCK_INTSHORT_CAP_ZERO;

/* The period's interest at the block's INTSHORT_CAP rate: its formula at
** the block's index dates (a value of 0 stands for the cap of zero, a
** negative one leaves the last figure), else its number when one is
** given. A cap of zero keeps its marker; any other is the interest due
** before the NO_NEG limit scaled from the coupon to the cap. */
void intshort_cap_interest(CMO *cmop, BLOCK *blkp)
{
    double v;
    if (blkp->pb_intshort_cap_exprp) {
        {
            const BlockIndexDates dates(cmop, blkp);
            v = cm_eval_expr(cmop, blkp->pb_intshort_cap_exprp);
        }
        if (v == 0) v = kIntshortCapZero;
        if (v < 0) return;
    } else if (blkp->pb_intshort_cap > 0) {
        v = blkp->pb_intshort_cap;
    } else {
        return;
    }
    if (v == kIntshortCapZero)
        blkp->pb_intshort_cap_int = kIntshortCapZero;
    else if (blkp->pb_intdue_unlimited >= ACCT_CASH_ZERO && blkp->pb_cur_coupon > 0)
        blkp->pb_intshort_cap_int = v / blkp->pb_cur_coupon * blkp->pb_intdue_unlimited;
    else
        blkp->pb_intshort_cap_int = 0;
}

} // namespace

namespace {

/* The interest trace of one block: its days when they are not 30 a month
** of its frequency, the interest on a non-paying balance reduction added,
** and the two coupons of a reset inside the accrual. */
void trace_block_int(CMO *cmop, BLOCK *blkp, double e, double balred_int, bool balred)
{
    std::string extra;
    const BLOCK_STAGE *sp = cur_stage(blkp);
    const int n = blkp->pb_ndays_accrue_int;
    if (n != 30 * sp->stage_freq_mos) extra += cmopars_fmt("\n     (%d days)", n);
    if (balred) extra += cmopars_fmt("\n     Accum Int on BalRed portion: $ %.2f", balred_int);
    const BLOCK_RESET *rp = blkp->pb_is_floater == 2 ? blkp->pb_reset_datep : nullptr;
    if (rp && rp->reset_split_date > 0 && rp->reset_days_before != 0) {
        extra += cmopars_fmt("\n     Rate reset within accrual period %ld", (long)rp->reset_split_date);
        extra += cmopars_fmt("\n     %10.5f%% for %d days and %10.5f%% for %d days", rp->reset_prev_coupon,
                             (int)rp->reset_days_before, blkp->pb_cur_coupon, n - (int)rp->reset_days_before);
    }
    const char *how = !inside_deal(blkp) ? "pseudo" : cmop->cmo_int_paid_by_rules ? "Optimal" : "drawn";
    cm_dbg_printf(cmop, "iiii  %7s Interest %.100s: $%11.2f =%10.5f%% * $%14.2f%.200s\n", dbgname_from_blkp(cmop, blkp),
                  how, e, blkp->pb_cur_coupon, blkp->pb_accrual_bal, extra.c_str());
}

} // namespace

void pay_block_int(CMO *cmop, BLOCK *blkp, int to_rules)
{
    double e = cmo_earnings_on_block(cmop, blkp, blkp->pb_ndays_accrue_int, 1);
    blkp->pb_prev_intbal = blkp->pb_accrual_bal;
    double balred_int = 0;
    const bool balred = blkp->pb_nonpay_balred_mode == 1;
    if (balred) {
        balred_int = blkp->pb_accum_int_on_balred;
        e += balred_int;
        blkp->pb_accum_int_on_balred = 0;
    }
    if (!to_rules) {
        if ((inside_deal(blkp) && !blkp->pb_fungible) || (!inside_deal(blkp) && blkp->pb_nonfungible))
            cmop->cmo_collection_acct -= e;
        /* Added to what the period paid already: a redemption before the
        ** rules pays the interest accrued on the redeemed balance. */
        blkp->pb_int_paid += e;
        blkp->pb_int_topay = 0;
    } else {
        blkp->pb_int_topay = e;
        intshort_cap_interest(cmop, blkp);
        if (blkp->pb_couponcap_exprp) {
            cm_calc_block_shortfall_couponcap(cmop, blkp);
            if (blkp->pb_cur_shortfall[kCouponCapShortfall] > 0) {
                cm_calc_shortfalls_block(1.0, cmop, nullptr, blkp, kCouponCapShortfall);
                blkp->pb_couponcap_shortfall = blkp->pb_cur_shortfall[kCouponCapShortfall];
            }
        }
        blkp->pb_int_topay -= blkp->pb_couponcap_shortfall;
    }
    if (cm_payrule_tracing(cmop)) trace_block_int(cmop, blkp, e, balred_int, balred);
    if (inside_deal(blkp)) cmop->cmo_period_couponcap_shortfall_sum += blkp->pb_couponcap_shortfall;
    /* A block paying on the payment-rule dates pays on the deal clock's day
    ** of the period. */
    const int dd = blkp->pb_pay_at_payrule_dates
                       ? cm_get_block_paydd(cmop, blkp, cm_deal_paydate_to_curper(cmop, cmop->cmo_curdate))
                       : (blkp->pb_paydd ? blkp->pb_paydd : cur_stage(blkp)->stage_pay_dd);
    blkp->pb_paydate = cmop->cmo_curdate / 100 * 100 + dd;
}

namespace {

/* Whole-loan deals are checked when they pay monthly or are recent: made
** by a control line on or after 20030716, or, without one, settled after
** the cut-off of their file kind. */
bool whole_loan_check_vintage(const CMO *cmop)
{
    if (cmop->cmo_deal_payrule_freq <= 1) return true;
    if (cmop->cmo_cdi_ctrlno) return cmop->cmo_cdi_created_date >= 20030716;
    return cmop->cmo_deal_settle_date >= (cmop->cmo_cdi_colon_line ? 20000431 : 19980431);
}

double tolerance_number(CMO *cmop, int key)
{
    TOLERANCE *tp = cmop->cmo_tolerance[key];
    return tp ? cm_tolerance_val(cmop, tp) : 0.0;
}

/* A whole-loan deal's collateral interest, with what the collection account
** held before the bonds drew theirs (a0), must cover the interest its bonds
** are due, within the larger of the INTEREST and WRITEDOWN_0LOSS tolerances. */
void check_whole_loan_interest(CMO *cmop, double a0)
{
    CLASS *root = cmop->cmo_root_classp;
    cm_refresh_class_tree(cmop, root, CLASS_REFRESH_INTDUE);
    const double U = std::max(0.0, root->class_bal - root->class_int_nosupp_bal - cm_coll_bal_lagmon(cmop, 0, 0));
    double V = std::max(a0 - U, cm_coll_i_misc(cmop, 1, 0, 1) + cmop->cmo_period_couponcap_shortfall_sum) +
               cmop->cmo_cf_reinv_income;
    if (cmop->cmo_ncredits > 0) V += credits_interest_cover(cmop);
    if (cmop->cmo_first_hedgep) V += hedges_interest_cover(cmop);
    const double tol = std::max(tolerance_number(cmop, TOL_INTEREST), tolerance_number(cmop, TOL_WRITEDOWN_0LOSS));
    const double S = root->class_support_intdue - V;
    if (!(S > tol)) return;
    char msg[512];
    snprintf(msg, sizeof msg,
             "PAY_BLOCKS_INT: For deal %.200s $ %.2f insufficient collateral interest of %.2f to pay bonds interest of "
             "%.2f (tol $%.2f)",
             cmop->cmo_dealname ? cmop->cmo_dealname : "", S, V, root->class_support_intdue, tol);
    test_whole_loan_if_xxxx(cmop, msg, 3, 0);
}

} // namespace

namespace {

/* The period's totals: what the blocks drew and were due, and how far the
** collateral's optimal interest is from what the bonds are due. */
void trace_period_int(CMO *cmop, double a0)
{
    const double d =
        cm_coll_i_misc(cmop, 1, 0, 1) - (cmop->cmo_period_intdue_sum - cmop->cmo_period_couponcap_shortfall_sum);
    const bool first = cmop->cmo_curper == cmop->cmo_first_curper;
    const char *note = "";
    if (d > 0.01)
        note = first ? "      Interest surplus should be expensed or exposes bad coupon calc.\n"
                     : "      Interest surplus should be expensed or bad princpay last period or exposes bad coupon calc.\n";
    else if (d < -0.01)
        note = first ? "      Interest shortfall exposes bad coupon calc.\n"
                     : "      Interest shortfall may be bad princpay last period or bad coupon calc.\n";
    cm_dbg_printf(cmop,
                  "iiii  Total bond interest = $ %.2f drawn,  $ %.2f optimal.\n      Collateral optimal interest minus "
                  "optimal payment = $ %.2f,\n%.100s      Deal collection acct now holds $ %.2f\n",
                  a0 - cmop->cmo_collection_acct, cmop->cmo_period_intdue_sum, d, note, cmop->cmo_collection_acct);
}

/* The block an IRR account carries accretes its interest in its pay
** periods: the account grows by it, shown as negative principal. */
void accrete_irr_blocks(CMO *cmop)
{
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) {
        BLOCK *bp = &irrp->irr_block;
        if (bp->pb_stage.stage_nextp) cmo_set_current_stagep(cmop, bp, cmop->cmo_curdate, 1);
        if (!cm_is_block_int_pay_per(cmop, bp, cmop->cmo_curper) || bp->pb_balance < ACCT_BAL_ZERO) continue;
        const BLOCK_STAGE *sp = cur_stage(bp);
        bp->pb_ndays_accrue_int =
            cm_count_block_ndays_accrue_int(cmop, bp, cmop->cmo_curdate,
                                            cm_daycount_method_at(sp->stage_daycountp, cmop->cmo_curper),
                                            sp->stage_businessdayp, 1);
        pay_block_int(cmop, bp, 0);
        bp->pb_balance += bp->pb_int_paid;
        bp->pb_prin_paid = -bp->pb_int_paid;
    }
}

} // namespace

/* Behind the door pay_blocks_int. */
static void pay_blocks_int_impl(CMO *cmop, int flag)
{
    const double a0 = cmop->cmo_collection_acct;
    const bool tracing = cm_payrule_tracing(cmop) != 0;
    if (!flag) {
        if (tracing) cm_dbg_printf(cmop, "iiii  Deal collection account holds $%12.2f\n", a0);
        cmop->cmo_period_intdue_sum = cmop->cmo_period_couponcap_shortfall_sum = 0;
    }
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (bp->pb_assoc_groups_paiddown == 2) {
            bp->pb_intdue_per = bp->pb_couponcap_per = cmop->cmo_curper;
            continue;
        }
        if (bp->pb_trp && bp->pb_trp->t_credit) continue;
        if (cm_is_block_int_pay_per(cmop, bp, cmop->cmo_curper)) pay_block_int(cmop, bp, cmop->cmo_int_paid_by_rules);
    }
    /* The IRR accounts accrete. An account only follows what its blocks
    ** are paid: its interest is no cash of the deal and no bond interest
    ** of the period. */
    if (cmop->cmo_first_irrp) {
        CmoKeep<double> keep_account(cmop->cmo_collection_acct);
        CmoKeep<double> keep_intdue(cmop->cmo_period_intdue_sum);
        accrete_irr_blocks(cmop);
    }
    if (flag) return;
    if (tracing) trace_period_int(cmop, a0);
    /* The WRITEDOWN_0LOSS and INTEREST tolerances given as formulas are
    ** worked out every period, whether or not a check reads them. */
    for (TOLERANCE *tp : {cmop->cmo_tolerance[TOL_WRITEDOWN_0LOSS], cmop->cmo_tolerance[TOL_INTEREST]})
        if (tp && tp->tol_expr) tp->tol_last_value = cm_tolerance_val(cmop, tp);
    if (cmop->cmo_category == 2 && cmop->cmo_root_classp && cmop->cmo_cmoerrp->cmoerr_errchk_level >= CM_ERRLEVEL_MODERATE &&
        cmop->cmo_deal_paid_down_date <= 0 && whole_loan_check_vintage(cmop))
        check_whole_loan_interest(cmop, a0);
}

namespace {

/* The host's closing-schedule case of the run (0 when there is no host). */
int closing_sched_case(CMO *cmop)
{
    const QELM *qp = (const QELM *)cmop->cmo_assoc_qelmp;
    return qp && qp->qelm_qelmmiscp ? qp->qelm_qelmmiscp->qelmmisc_closing_sched_case : 0;
}

/* The scheduled (kind 0) or total (kind 2) collateral principal behind a
** block without a class, since the last payment-rule period: group 0's,
** or, in a deal with independent groups, the sum over the association set
** of the block's group when it has one. */
double block_collat_princ(CMO *cmop, const BLOCK *blkp, int kind)
{
    if (cmop->cmo_deal_has_independent_groups) {
        const GROUP *gp = cm_coll_group_or_die(cmop, blkp->pb_groupno > 0 ? blkp->pb_groupno : 0);
        if (gp->group_n_assoc_set > 0 && gp->group_assoc_set) {
            double v = 0;
            for (int i = 0; i < gp->group_n_assoc_set; i++) {
                GROUP *ap = cm_coll_group_or_die(cmop, gp->group_assoc_set[i]);
                v += cm_coll_p_misc_mb(cmop, kind, ap->group_no, 1, &ap->group_mb);
            }
            return v;
        }
    }
    return cm_coll_p_misc(cmop, kind, 0, 1);
}

/* Threshold below which a class's principal counts as none. */
constexpr double kClassPrincZero = 5e-5;
/* Places of the class's allocated principal (class_alloc_princ) by
** collateral principal kind. */
constexpr int kAllocScheduled = 0, kAllocPrincTot = 2, kAllocKinds = 17;

/* The class's scheduled principal of the period: what its allocation took
** from the collateral's scheduled principal. */
double class_sched_princ(const CLASS *cp) { return cp->class_alloc_princ[kAllocScheduled]; }

/* The class's total principal of the period: its PRINC_TOT allocation, or,
** allocated kind by kind, the sum of the kinds. */
double class_total_princ(const CLASS *cp)
{
    if (cp->class_alloc_princ[kAllocPrincTot] != 0) return cp->class_alloc_princ[kAllocPrincTot];
    double t = 0;
    for (int k = 0; k < kAllocKinds; k++) t += cp->class_alloc_princ[k];
    return t;
}

bool own_split(const CLASS *cp) { return (cp->class_sched_split & CLASS_SPLIT_OWN) != 0; }

void split_block(CMO *cmop, TRANCHE *trp, BLOCK *blkp, const CLASS *limit, double *schedp, double *unschedp);

/* The scheduled (*sp) and total (*pp) principal behind a block of class k:
** the class whose split decides is found from k upwards, never above
** limit (NULL: the top of the tree). A class splitting through its
** subclasses works each subclass's blocks out within that subclass, so
** the walk always goes down the tree. */
void class_collat_princ(CMO *cmop, CLASS *k, const CLASS *limit, double *sp, double *pp)
{
    auto top = [&](const CLASS *c) { return c == limit || !c->class_parentp; };
    CLASS *c = k;
    while (!top(c) && (c->class_sched_split & CLASS_SPLIT_PASS_THROUGH)) c = c->class_parentp;
    if (!own_split(c)) {
        CLASS *a = c;
        while (!top(a) && !own_split(a)) a = a->class_parentp;
        if (own_split(a)) c = a;
        else if (a->class_n_subclasses > 0) c = a;
    }
    if (c->class_n_subclasses == 0 || own_split(c)) {
        *sp = class_sched_princ(c);
        const int kind = c->class_princ_short_alloc;
        if (kind == 0 && cmop->cmo_cmoerrp->cmoerr_errchk_level > 0)
            cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, "PAY_TRANCHES: class_princ_short_alloc unknown!", "", "");
        *pp = kind == 0 || kind == 2 ? class_total_princ(c) : c->class_princ_paid;
        return;
    }
    *pp = c->class_princ_paid;
    *sp = 0;
    if (*pp < kClassPrincZero) return;
    double ts = 0, tu = 0;
    for (int i = 0; i < c->class_n_subclasses; i++) {
        const CLASS *sc = c->class_vsubp ? c->class_vsubp[i] : nullptr;
        if (!sc || !sc->class_vblkp) continue;
        double ss = 0, su = 0;
        for (int j = 0; j < sc->class_nblocks; j++) {
            BLOCK *bp = sc->class_vblkp[j];
            if (!bp) continue;
            double s = 0, u = 0;
            split_block(cmop, nullptr, bp, sc, &s, &u);
            ss += s;
            su += u;
        }
        const double f = c->class_vmember_pct ? c->class_vmember_pct[i] : 1.0;
        ts += ss * f;
        tu += su * f;
    }
    *sp = ts + tu >= kClassPrincZero ? *pp * ts / (ts + tu) : 0;
}

void split_block(CMO *cmop, TRANCHE *trp, BLOCK *blkp, const CLASS *limit, double *schedp, double *unschedp)
{
    *schedp = *unschedp = 0;
    double s, p;
    if (blkp->pb_classp) {
        class_collat_princ(cmop, blkp->pb_classp, limit, &s, &p);
    } else {
        s = block_collat_princ(cmop, blkp, 0); /* SCHEDULED */
        p = block_collat_princ(cmop, blkp, 2); /* PRINC_TOT */
    }
    if (p < ACCT_BAL_ZERO) {
        p = blkp->pb_prin_paid;
        s = 0;
        if (p < ACCT_BAL_ZERO) return;
    }
    /* The accretion is kept as interest accreted; as principal it is the
    ** negative of that. */
    double d = 0;
    const int cs = closing_sched_case(cmop);
    if (trp && trp->t_kind != TRANCHE_KIND_CLASS_PSEUDO && cs != 1 && cs != 2) d = -blkp->pb_accrual_amt;
    double u = p - s;
    if (u < 0) s = p, u = 0;
    *schedp = (blkp->pb_prin_paid - d) * s / p;
    *unschedp = (blkp->pb_prin_paid - d) * u / p;
}

} // namespace

/* The block's principal of the period split into scheduled and unscheduled
** parts in the proportion of the collateral principal behind it (for a
** block of a class, the principal of the class whose split decides); the
** block's accretion (a tranche's own, outside a closing-schedule run) is
** left out of what is split. */
void cm_calc_blk_sched_unsched(CMO *cmop, TRANCHE *trp, BLOCK *blkp, double *schedp, double *unschedp)
{
    split_block(cmop, trp, blkp, nullptr, schedp, unschedp);
}

namespace {

/* The host's prepayment-penalty settings that keep penalties out of the
** excess interest. */
constexpr int kPrepayPenaltyNotExcess = 4 | 8 | 256;
/* cmo_oc_struct_kind and cmo_oc_struct_method values excess interest reads. */
constexpr int kOcStructOwnExcess = 4;
constexpr int kOcStructFirstSubgroup = 5;

/* 1 when group h includes group g: g's association map marks h as above. */
bool includes(const GROUP *gp, int h)
{
    return gp->group_assoc_map && h < gp->group_assoc_map_n && (gp->group_assoc_map[h] & CM_ASSOC_ABOVE);
}

} // namespace

/* Each group's excess interest of the period: its collateral interest less
** the interest its blocks are due, each block's also taken from every
** group that includes the block's (unless the tranche is out of excess
** interest); a group with an EXCESS_INTEREST definition takes its value
** instead and passes it on to the groups that include it, and once any
** group has one, groups without one have none of their own, except those
** an OC structure of kind 4 covers, which also pay their own expenses out
** of it. */
void cm_calc_excess_interest(CMO *cmop)
{
    const int n = cmop->cmo_max_groupno;
    auto group = [&](int g) { return cmop->cmo_vgroupp && g >= 0 && g <= n ? cmop->cmo_vgroupp[g] : nullptr; };
    const bool expenses = cmop->cmo_first_expp || cmop->cmo_nexpenses > 0;
    const bool oc_kind4 = cmop->cmo_oc_struct_kind == kOcStructOwnExcess;
    for (int g = 0; g <= n; g++) {
        GROUP *gp = group(g);
        if (!gp) continue;
        double x = cm_coll_i_misc_mb(cmop, 0, g, 1, &gp->group_mb); /* TOTAL */
        /* Under such an OC structure a group's own expenses come out of it. */
        if (expenses && oc_kind4) x -= gp->group_expense_amt[0];
        if (cmop->cmo_include_prepaypenalty & kPrepayPenaltyNotExcess)
            x -= cm_coll_i_misc_mb(cmop, 5, g, 0, &gp->group_mb); /* PREPAYPENALTY */
        gp->group_per_excess_int = x;
    }
    /* The deal's expenses of the period come out of group 0's. */
    if (expenses)
        if (GROUP *gp = group(0)) gp->group_per_excess_int -= cmop->cmo_period_expense;
    const bool asset = acct_asset_typed(cmop);
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        const TRANCHE *tp = bp->pb_trp;
        if (!inside_deal(bp) || bp->pb_paid_down || (tp && (tp->t_flags & TRANCHE_FLAG_NO_CREDSUPP))) continue;
        /* Asset-typed deals: the shortfall carried in, plus the interest
        ** due less its coupon-cap shortfall. */
        const double b = asset ? bp->pb_accum_shortfall[BLOCK_SHORTFALL_INTEREST] -
                                     bp->pb_cur_shortfall[BLOCK_SHORTFALL_INTEREST] + bp->pb_intdue -
                                     bp->pb_couponcap_shortfall
                               : bp->pb_intdue_unlimited;
        if (b == 0) continue;
        const int g = bp->pb_groupno >= 0 ? bp->pb_groupno : 0;
        GROUP *gp = group(g);
        if (!gp) continue;
        gp->group_per_excess_int -= b;
        if (tp && (tp->t_flags & TRANCHE_FLAG_NO_XSINT)) continue;
        for (int h = 0; h <= n; h++)
            if (h != g && includes(gp, h) && group(h)) group(h)->group_per_excess_int -= b;
    }
    bool defined = false;
    for (int g = 0; g <= n; g++) {
        GROUP *gp = group(g);
        if (!gp || !gp->group_excess_interest_stdvar) continue;
        defined = true;
        gp->group_per_excess_int = cm_eval_stdvar(cmop, gp->group_excess_interest_stdvar->dv_varno, cmop->cmo_collatper, nullptr);
        for (int h = 0; h <= n; h++)
            if (h != g && includes(gp, h) && group(h)) group(h)->group_per_excess_int = 0;
    }
    if (defined) {
        /* Groups the OC structure covers keep their own excess interest. */
        auto covered = [&](int g) {
            if (!oc_kind4 || g < 1) return false;
            if (cmop->cmo_oc_struct_method != kOcStructFirstSubgroup) return g <= cmop->cmo_oc_struct_max_groupno;
            const GROUP *gp = group(g);
            return gp->group_nmembers > 0 && gp->group_members && gp->group_members[0] == cmop->cmo_oc_struct_groupno;
        };
        for (int g = 0; g <= n; g++)
            if (group(g) && !group(g)->group_excess_interest_stdvar && !covered(g)) group(g)->group_per_excess_int = 0;
        for (int g = 0; g <= n; g++) {
            GROUP *gp = group(g);
            if (!gp || !gp->group_excess_interest_stdvar) continue;
            for (int h = 0; h <= n; h++)
                if (h != g && includes(gp, h) && group(h)) group(h)->group_per_excess_int += gp->group_per_excess_int;
        }
    }
    for (int g = 0; g <= n; g++)
        if (GROUP *gp = group(g); gp && std::fabs(gp->group_per_excess_int) < ACCT_CASH_ZERO) gp->group_per_excess_int = 0;
}

/* The tax values of an earlier update month that carries none: every tax
** tranche priced at its issue yield in the deal opened again as of the
** month's pay date. */
void cm_calc_missing_cdu_taxpv(CMO *cmop)
{
    const int64_t c = cmop->cmo_current_cdu_date;
    const int per = c > 0 ? cm_cdu_date_to_curper(cmop, c) : 0;
    const int h = cm_hist_index(cmop, per, nullptr);
    constexpr int kTaxPvField = 85;
    auto taxed = [&](const TRANCHE *trp) {
        return trp->t_block_list && trp->t_taxp && trp->t_hist_pmts && h >= 0 && h < trp->t_n_hist_pmts;
    };
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (taxed(trp) && trp->t_hist_pmts[(size_t)h * DSKIOT_NFIELDS + kTaxPvField] > 0) return;
    bool any = false;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp && !any; trp = trp->t_next)
        any = taxed(trp) && trp->t_taxp->trtax_issue_yield != TAX_NOT_GIVEN;
    if (!any) return;
    QELM *taxp = cm_pars_tax_deal(cmop, (long)cm_curper_to_deal_paydate(cmop, per));
    cm_run_trapped(
        cmop,
        [&] {
            cm_run_pricing_cf(taxp);
            for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
                /* A tranche without an issue yield has nothing to price at. */
                if (!taxed(trp) || trp->t_taxp->trtax_issue_yield == TAX_NOT_GIVEN) continue;
                if (cm_host_calls(cmop)->cmohost_stats(taxp, trp->t_trancheno, 0, QELMPY_YIELD,
                                                       trp->t_taxp->trtax_issue_yield) != 0)
                    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cm_cmoerrp(taxp->qelm_cmop)->cmoerr_msgbuf, "", "");
                trp->t_hist_pmts[(size_t)h * DSKIOT_NFIELDS + kTaxPvField] = taxp->qelmt_fullprice;
            }
        },
        [&] { cm_free_tax_deal(&taxp); });
    cm_free_tax_deal(&taxp);
}

namespace {

/* The day-count method of a rule at a period (VECTOR: the period's entry,
** clamped to the last one); no rule or an unset one counts 30/360. */
int daycount_method(const DAYCOUNT *dcp, int p)
{
    if (!dcp || (unsigned char)dcp->daycount_method == DAYCOUNT_UNSET) return DAYCOUNT_30360;
    if (dcp->daycount_method != DAYCOUNT_VECTOR) return dcp->daycount_method;
    if (p < 0 || !dcp->daycount_vmethods) return DAYCOUNT_30360;
    return dcp->daycount_vmethods[p < dcp->daycount_nvect ? p : dcp->daycount_nvect];
}

} // namespace

double cm_get_coupon_val_adj_idx_date(CMO *cmop, BLOCK *blkp, int apply_caps)
{
    const BlockIndexDates dates(cmop, blkp);
    const double c = cm_get_coupon_val(cmop, blkp, 0);
    return apply_caps ? proceed_caps(cmop, blkp, 1, blkp->pb_cur_coupon, c) : c;
}

namespace {

/* The coupon known at the index need date of a path-dependent floater, or
** of one resetting off its pay months: every reset from the start of the
** path (period 1 for a path-dependent coupon, else the last reset at or
** before the need date) up to the need date goes through the caps, each
** from the coupon of the reset before it. The coupon determined in the
** month of period k is the one of period k + f, f the pay frequency in
** months, so it counts where k + f is a reset period or k is the period of
** the DATED date. The index need date and the pay date are put back on
** every way out. */
/* The deal carries no index lookback of its own. */
constexpr int kIndexLookbackMos = 0;

double replay_known_coupon(CMO *cmop, BLOCK *blkp, bool path, int freq)
{
    const int lookback = kIndexLookbackMos;
    const int n = modiff_yyyymmdd(cmop->cmo_idx_need_date, cmop->cmo_curper_anchor_date) + 1 + lookback;
    const int dated = blkp->pb_dated_date > 0 ? cm_deal_paydate_to_curper(cmop, blkp->pb_dated_date) : -999;
    auto counts = [&](int k) { return is_reset_period(cmop, blkp, k + freq) || k == dated; };
    int k = 1;
    if (!path) {
        k = n;
        while (k >= 1 && !counts(k)) k--;
        if (k < 0) k = 0;
    }
    double c = own_coupon(cmop, blkp);
    blkp->pb_reset_coupon = c;
    struct Saved {
        CMO *c;
        int64_t need, date;
        ~Saved() { c->cmo_idx_need_date = need, c->cmo_curdate = date; }
    } saved{cmop, cmop->cmo_idx_need_date, cmop->cmo_curdate};
    for (; k <= n; k++) {
        if (!counts(k)) continue;
        cmop->cmo_idx_need_date = addmo_yyyymmdd_valid(saved.need, k - n);
        cmop->cmo_curdate = cm_curper_to_deal_paydate(cmop, k);
        c = proceed_caps(cmop, blkp, 1, blkp->pb_reset_coupon, cm_get_coupon_val(cmop, blkp, 1));
        cmop->cmo_idx_need_date = saved.need;
        cmop->cmo_curdate = saved.date;
        blkp->pb_reset_coupon = c;
    }
    return c;
}

} // namespace

double cm_get_block_known_coupon(CMO *cmop, BLOCK *blkp, int64_t date)
{
    if (blkp->pb_is_floater == 0 || cmop->cmo_mbspool_kind) return own_coupon(cmop, blkp);
    /* The coupon of the first pay is the one read; so is every coupon of a
    ** new deal (also one on a seasoned schedule) or of a run settling
    ** before the deal. */
    if (date == blkp->pb_stage.stage_next_date) return own_coupon(cmop, blkp);
    if (cmop->cmo_deal_mode == 0 || cmop->cmo_deal_mode == 5 || cmop->cmo_settle_date < cmop->cmo_deal_settle_date)
        return own_coupon(cmop, blkp);
    /* On irregular stages: the coupon read holds before the first pay, then
    ** the coupon at the date. */
    if (blkp->pb_irregular_stages && date < blkp->pb_stage.stage_next_date) return own_coupon(cmop, blkp);
    /* A path-dependent coupon (periodic caps, PREV pairs) or resets off the
    ** pay months: the coupon comes from replaying the resets up to the date. */
    bool path = blkp->pb_reset_anchored != 0;
    if (blkp->pb_n_capfloor_rows >= 2) {
        int periodic = 0;
        if (date >= blkp->pb_capfloor_rows[0].capflr_date) get_capper(blkp, date, &periodic);
        path = path || periodic;
    } else if (blkp->pb_n_capfloor_rows == 1) {
        path = path || (date >= blkp->pb_capfloor_rows[0].capflr_date && blkp->pb_capfloor_rows[0].capflr_reset > 0);
    }
    const int freq = cur_stage(blkp)->stage_freq_mos > 0 ? cur_stage(blkp)->stage_freq_mos : 1;
    if (!blkp->pb_irregular_stages && (path || blkp->pb_reset_freq_mos != freq || blkp->pb_reset_offset != 0))
        return replay_known_coupon(cmop, blkp, path, freq);
    /* The coupon at the date itself, the clock put back on every way out. */
    struct Saved {
        CMO *c;
        int64_t date;
        int32_t per;
        ~Saved() { c->cmo_curdate = date, c->cmo_curper = per; }
    } saved{cmop, cmop->cmo_curdate, cmop->cmo_curper};
    cmop->cmo_curdate = date;
    cmop->cmo_curper = cm_deal_paydate_to_curper(cmop, date);
    return proceed_caps(cmop, blkp, 1, own_coupon(cmop, blkp), cm_get_coupon_val(cmop, blkp, 1));
}

namespace {

/* The year of a day-count rule for d days of the current period, asked as
** of period 0 (a VECTOR rule gives its first entry); under ACTUALACTUAL at
** the business-day adjusted accrual end, else at the pay date. */
double couponcap_year(CMO *cmop, BLOCK *blkp, const DAYCOUNT *dcp, int d)
{
    const int64_t end = daycount_method(dcp, cmop->cmo_curper) == DAYCOUNT_ACTUALACTUAL
                            ? cm_get_bd_adj_accrue_enddate(cmop, blkp, cmop->cmo_curdate)
                            : cmop->cmo_curdate;
    return cmo_daycount_denom(cmop, dcp, cmop->cmo_cf_force_daycountp, 0, end, d);
}

/* A COUPONCAP given as a rate: the cap's formula stands for the coupon
** formula of the stage in force, over the accrual days of the cap's own day
** count (and business-day rule: none when it names none, with the DELAY's
** rule and the later stages set aside; else the DELAY's, else the
** stage's). Its rate on the block's own day basis is (Y / d) x r' x
** (d' / Y'), never negative; the allowance is the block's interest at r'
** over d' days. Everything set aside is put back on every way out. */
double couponcap_rate_allowance(CMO *cmop, BLOCK *blkp, double y, int d)
{
    const BlockStageScope stage(cmop, blkp, cmop->cmo_curdate);
    BLOCK_STAGE *sp = cur_stage(blkp);
    struct Saved {
        BLOCK *b;
        BLOCK_STAGE *sp;
        EXPR formula;
        DAYCOUNT *dcp;
        BUSINESSDAY *delay_bdp;
        uint8_t delay_bd_given;
        BLOCK_STAGE *chain;
        int ndays;
        double coupon;
        ~Saved()
        {
            sp->stage_coupon_exprp = formula;
            sp->stage_daycountp = dcp;
            b->pb_accrual_businessdayp = delay_bdp;
            b->pb_delay_bd_given = delay_bd_given;
            b->pb_stage.stage_nextp = chain;
            b->pb_ndays_accrue_int = ndays;
            b->pb_cur_coupon = coupon;
        }
    } saved{blkp,
            sp,
            sp->stage_coupon_exprp,
            sp->stage_daycountp,
            blkp->pb_accrual_businessdayp,
            blkp->pb_delay_bd_given,
            blkp->pb_stage.stage_nextp,
            blkp->pb_ndays_accrue_int,
            blkp->pb_cur_coupon};
    CmoTrap trap(cmop);
    try {
        double allowance;
        {
            sp->stage_coupon_exprp = blkp->pb_couponcap_exprp;
            BUSINESSDAY *bdp = nullptr;
            if (blkp->pb_couponcap_bd_method <= 0) {
                blkp->pb_accrual_businessdayp = nullptr;
                blkp->pb_delay_bd_given = 0;
                blkp->pb_stage.stage_nextp = nullptr;
            } else {
                bdp = blkp->pb_delay_bd_given && blkp->pb_accrual_businessdayp ? blkp->pb_accrual_businessdayp
                                                                               : sp->stage_businessdayp;
            }
            DAYCOUNT *capdcp = blkp->pb_couponcap_daycountp;
            const int d2 = cm_count_block_ndays_accrue_int(cmop, blkp, cmop->cmo_curdate,
                                                           cm_daycount_method_at(capdcp, cmop->cmo_curper), bdp, 0);
            const double r = cm_get_coupon_val_adj_idx_date(cmop, blkp, 0);
            blkp->pb_cur_coupon = r;
            sp->stage_daycountp = capdcp;
            const double y2 = couponcap_year(cmop, blkp, capdcp, d2);
            if (d != 0) {
                const double rate = y2 != 0 ? (y / d) * r * (d2 / y2) : 0.0;
                blkp->pb_couponcap_rate = rate < 0 ? 0.0 : rate;
            }
            allowance = cmo_earnings_on_block(cmop, blkp, d2, 0);
        }
        trap.end();
        return allowance;
    } catch (const norva::CmoJump &j) {
        trap.restore();
        trap.pass_on(j);
    }
}

} // namespace

/* The interest a COUPONCAP allows this period. An AMOUNT cap is the value
** of its formula at the block's index dates; its rate, for the reports, is
** that amount over the interest balance as a yearly rate on the block's own
** day basis: A x 100 / balance x (Y / d), d the accrual days, Y the year
** of the coupon's day count for them. A cap given as a rate is the
** block's interest at the cap's coupon. */
double cm_calc_block_couponcap(CMO *cmop, BLOCK *blkp)
{
    if (!blkp->pb_couponcap_exprp) return 0;
    const int d = blkp->pb_ndays_accrue_int;
    const double y = d != 0 ? couponcap_year(cmop, blkp, cur_stage(blkp)->stage_daycountp, d) : 0.0;
    if (!blkp->pb_couponcap_amount) return couponcap_rate_allowance(cmop, blkp, y, d);
    double a;
    {
        const BlockIndexDates dates(cmop, blkp);
        a = cm_eval_expr(cmop, blkp->pb_couponcap_exprp);
    }
    if (blkp->pb_accrual_bal != 0 && d != 0) blkp->pb_couponcap_rate = a * 100.0 / blkp->pb_accrual_bal * (y / d);
    return a;
}

/* The period's interest above the COUPONCAP; an excess of half a cent or
** less, or one of a paid-down block, is none. */
void cm_calc_block_shortfall_couponcap(CMO *cmop, BLOCK *blkp)
{
    /* A block without a COUPONCAP has no such shortfall. */
    if (!blkp->pb_couponcap_exprp) {
        blkp->pb_couponcap_shortfall = 0;
        blkp->pb_couponcap_per = cmop->cmo_curper;
        return;
    }
    const double cap = std::max(0.0, cm_calc_block_couponcap(cmop, blkp));
    double excess = blkp->pb_intdue - cap;
    if (excess <= 0.005 || blkp->pb_paid_down) excess = 0;
    blkp->pb_couponcap_shortfall = excess;
    blkp->pb_cur_shortfall[kCouponCapShortfall] = cm_ignore_accum_shortfall(cmop, kCouponCapShortfall, 1) ? 0.0 : excess;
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

namespace {

/* The deal's readers reach this through its door
** (engine/records/tranches/cmotranche_acct.h). */
[[maybe_unused]] const bool kGetCouponValHook =
    (cm_tranche_acct_hooks()->ta_get_coupon_val = coupon_val, true);

} // namespace

namespace {

/* The readers and the pool step reach this through its door
** (engine/records/tranches/cmotranche_acct.h). */
[[maybe_unused]] const bool kPayBlocksIntHook =
    (cm_tranche_acct_hooks()->ta_pay_blocks_int = pay_blocks_int_impl, true);

} // namespace
