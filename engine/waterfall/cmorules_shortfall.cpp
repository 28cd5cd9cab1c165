/*
** The booking of a block's shortfalls of a period into its carried ones
** (cm_calc_shortfalls_block), the interest carried shortfalls earn
** (cm_shortfalls_earnint) and the booking class by class over the class
** tree (calc_shortfalls_tree, calc_shortfalls_class), with the credit
** enhancements that cover shortfalls drawn on as they are booked, and the
** payback of a class's carried shortfalls (reduce_class_expect_shortfall).
*/
#include "engine/runtime/qelm_types.h"
#include "engine/waterfall/cmorules.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/clock/cmosettle.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/clock/cmoclock.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr double kIntshortCapZero = BLOCK_INTSHORT_CAP_ZERO;

} // namespace

void cm_calc_shortfalls_block(double factor, CMO *cmop, CLASS *classp, BLOCK *blkp, int kind)
{
    enum { PAYBACK_FALSE = 2, EARN_AS_BALANCE = 4 };
    constexpr int kEntityBlock = 2; /* the credit payout's entity type of a block */
    enum { INTEREST_LOSS = 0, INTEREST = 1, PRINCIPAL_LOSS = 2, COUPONCAP = 4, NSINT_FIRST = 5, NSINT_LAST = 8,
           WDBALINT = 11 };
    const double prev = blkp->pb_cur_shortfall[kind];
    blkp->pb_cur_shortfall[kind] = 0;
    const CLASS *own = blkp->pb_classp;
    const bool loss_paid_back = own && own->class_shortfalls_payback[INTEREST_LOSS] != PAYBACK_FALSE;
    double s = 0;
    switch (kind) {
    case INTEREST_LOSS:
        if (!loss_paid_back || !(blkp->pb_period_writedown > 0)) break;
        s = blkp->pb_int_topay;
        /* The carried interest shortfall becomes a loss of interest. */
        if (blkp->pb_accum_shortfall[INTEREST] > 0) {
            if (!cm_ignore_accum_shortfall(cmop, INTEREST_LOSS, 1))
                blkp->pb_accum_shortfall[INTEREST_LOSS] += blkp->pb_accum_shortfall[INTEREST];
            blkp->pb_accum_shortfall[INTEREST] = 0;
        }
        blkp->pb_int_topay = 0;
        if (s < 0) s = 0;
        break;
    case INTEREST:
        if (loss_paid_back && blkp->pb_period_writedown > 0) break;
        s = blkp->pb_int_topay;
        /* Under an INTSHORT_CAP only the interest at the cap rate is carried:
        ** what the coupon pays above it is taken out, and a cap of zero
        ** (its marker) carries nothing. */
        if (blkp->pb_intshort_cap_int > 0 && blkp->pb_intdue_unlimited > blkp->pb_intshort_cap_int)
            s = blkp->pb_intshort_cap_int == kIntshortCapZero
                    ? 0
                    : s - (blkp->pb_intdue_unlimited - blkp->pb_intshort_cap_int);
        if (s < 0) s = 0;
        blkp->pb_int_topay = 0;
        break;
    case PRINCIPAL_LOSS:
        s = blkp->pb_princ_loss;
        blkp->pb_princ_loss = 0;
        blkp->pb_cur_shortfall[kind] = prev; /* the period's losses add up */
        break;
    case COUPONCAP:
    case WDBALINT: s = prev >= 0 ? prev : 0; break;
    default:
        if (kind >= NSINT_FIRST && kind <= NSINT_LAST && blkp->pb_has_cur_nsints &&
            ((classp && classp->class_shortfalls_payback[kind] != PAYBACK_FALSE) || blkp->pb_shortfall_anyway))
            s = blkp->pb_cur_nsints[kind - NSINT_FIRST];
        break;
    }
    if (factor != 1) s *= factor;
    if (s > -0.005 && s < 0.005) s = 0;
    if (cm_ignore_accum_shortfall(cmop, kind, 1)) s = 0;
    blkp->pb_cur_shortfall[kind] += s;
    blkp->pb_accum_shortfall[kind] += s;
    if (s > 0.005 || s < -0.005) {
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop,
                          "     Block %2d of class %s: current %s shortfall = %.2f, \n                accumulated = "
                          "%.4f\n",
                          (int)blkp->pb_blockno, classp ? cm_longname(classp->class_name) : "",
                          shortfall_name_list[kind], blkp->pb_cur_shortfall[kind], blkp->pb_accum_shortfall[kind]);
    }
    if (blkp->pb_accum_shortfall[kind] >= 0.00005) {
        /* Credit enhancements that cover the kind pay the carried amount;
        ** what they pay beyond this period's shortfall pays back earlier ones. */
        const double c = cmo_credit_payout(cmop, kEntityBlock, blkp->pb_blockno, CRED_COVERS_SHORTFALLS, kind,
                                           &blkp->pb_accum_shortfall[kind], 1, 1);
        if (c > 0) {
            s -= c;
            double excess = 0;
            if (s < 0) excess = -s, s = 0;
            blkp->pb_cur_shortfall[kind] = s;
            if (kind == INTEREST_LOSS || kind == INTEREST) {
                blkp->pb_int_paid += c;
                blkp->pb_intshort_paid += excess;
                blkp->pb_intshort_payback += excess;
            } else if (kind >= NSINT_FIRST && kind <= NSINT_LAST) {
                if (!blkp->pb_has_cur_nsints) cm_set_pb_has_cur_nsints(cmop, blkp);
                blkp->pb_int_paid += c;
                blkp->pb_nsints_total -= c;
                blkp->pb_cur_nsints[kind - NSINT_FIRST] -= c;
            }
        }
    }
    /* The period's interest shortfall (INTSHORT_CURRENT) is what is left
    ** unpaid after the enhancements that cover it. */
    if (kind == INTEREST) blkp->pb_period_intshort += s;
    if (s > 0 && classp && classp->class_shortfalls_earn_int[kind] == EARN_AS_BALANCE) blkp->pb_balance += s;
}

double cm_set_nsints_total(CMO *, double *nsints, int is_increment, double value)
{
    const double sum = nsints[0] + nsints[1] + nsints[2] + nsints[3];
    const double change = is_increment ? value : value - sum;
    /* A vector of nothing takes the whole change in its first kind. */
    if (sum > -5e-5 && sum < 5e-5) {
        nsints[0] += change;
        return sum + change;
    }
    const double f = change / sum + 1;
    for (int k = 0; k < 4; k++) nsints[k] *= f;
    return nsints[0] + nsints[1] + nsints[2] + nsints[3];
}

double cm_set_blk_nsints_total(CMO *cmop, BLOCK *blkp, int is_increment, double value)
{
    if (!blkp->pb_has_cur_nsints) cm_set_pb_has_cur_nsints(cmop, blkp);
    return cm_set_nsints_total(cmop, blkp->pb_cur_nsints, is_increment, value);
}

/* ---- The class tree at the turn of a period ---- */

namespace {

/* SHORTFALL_EARN_INT codes. */
enum { EARN_TRUE = 1, EARN_FALSE = 2, EARN_NO_ACCUM = 3, EARN_AS_BALANCE = 4 };
/* SHORTFALL_PAYBACK codes. */
enum { PAYBACK_TRUE = 1, PAYBACK_FALSE = 2, PAYBACK_PORTION = 3, PAYBACK_AS_INTEREST = 4 };

constexpr int kInterest = 1;
constexpr int kPrincipalLoss = 2;
/* The four NSINT kinds and the NSINT kind that stands for all of them. */
constexpr int kNsintFirst = 5, kNsintLast = 8, kNsint = 9;
/* SHORTFALL_COMPOUND modes. */
constexpr int kCompRate = 0, kCompAmt = 1, kCompResult = 2;
/* The balance the interest of one dollar is priced on. */
constexpr double kUnitBalance = 1000000.0;

/* The deal's index-need dates set for the block's pay in the month of the
** current date while a RATE formula is evaluated; put back however the
** evaluation ends. The second date is set only for a deal whose coupons
** also read the index at the interest pay date. */
struct ShortfallNeedDates {
    CMO *cmop;
    int64_t need, int_need;
    ShortfallNeedDates(CMO *c, BLOCK *bp)
        : cmop(c), need(c->cmo_idx_need_date), int_need(c->cmo_int_idx_need_date)
    {
        const int64_t date = c->cmo_curdate;
        const int64_t paydate = date / 100 * 100 + (bp->pb_paydd ? bp->pb_paydd : date % 100);
        c->cmo_idx_need_date = cm_blk_paydate_to_idx_need_date(c, bp, paydate, 0, 0);
        if (c->cmo_idx_at_int_paydate && c->cmo_idx_need_mode >= 2) {
            const int64_t ip = cmo_blk_paydate_to_int_paydate(c, bp, paydate, 1);
            c->cmo_int_idx_need_date =
                cm_blk_paydate_to_idx_need_date(c, bp, ip / 100 * 100 + (bp->pb_paydd ? bp->pb_paydd : ip % 100), 0, 1);
        }
    }
    ShortfallNeedDates(const ShortfallNeedDates &) = delete;
    ShortfallNeedDates &operator=(const ShortfallNeedDates &) = delete;
    ~ShortfallNeedDates()
    {
        cmop->cmo_idx_need_date = need;
        cmop->cmo_int_idx_need_date = int_need;
    }
};

/* A SHORTFALL_COMPOUND_RATE value: below -0.01 reported at checking levels
** above 9, and a negative rate taken as 0. */
double checked_rate(CMO *cmop, BLOCK *blkp, double rate)
{
    if (rate < -0.01 && cmopars_errlevel(cmop) > 9) {
        char name[CMO_MAX_BLOCK_NAME_LEN];
        cm_sprintf_block_name(cmop, blkp->pb_blockno, name);
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("For deal %.200s tranche/block %s SHORTFALL_COMPOUND_RATE formula "
                                          "evaluates to a negative value %.2f",
                                          cmop->cmo_dealname ? cmop->cmo_dealname : "", name, rate)
                                  .c_str());
    }
    return rate < 0 ? 0.0 : rate;
}

/* The shortfall kind whose SHORTFALL_COMPOUND formula and form (RATE, AMT,
** RESULT) a kind compounds by: its own, or for an NSINT kind without a
** formula of its own the block's NSINT formula and form. */
int compound_slot(const BLOCK *blkp, int kind)
{
    if (!blkp->pb_shortfall_compound_exprp[kind] && kind >= kNsintFirst && kind <= kNsintLast &&
        blkp->pb_shortfall_compound_exprp[kNsint])
        return kNsint;
    return kind;
}

} // namespace

double cm_class_portion_factor(CMO *cmop, const CLASS *classp, int kind)
{
    const int no = classp->class_portion_exprno[kind];
    if (classp->class_shortfalls_payback[kind] == PAYBACK_PORTION && no && cmop->cmo_arg_exprs &&
        no <= cmop->cmo_n_arg_exprs)
        return cm_eval_expr(cmop, cmop->cmo_arg_exprs[no]);
    return 1.0;
}

double cm_calc_int_on_shortfall(CMO *cmop, BLOCK *blkp, int kind, int keep_coupon, double *rate_out, double base)
{
    const int slot = compound_slot(blkp, kind);
    EXPR f = blkp->pb_shortfall_compound_exprp[slot];
    switch (blkp->pb_shortfall_compound_type[slot]) {
    case kCompAmt: return f ? cm_eval_expr(cmop, f) : 0.0;
    case kCompResult: return (f ? cm_eval_expr(cmop, f) : 0.0) - blkp->pb_accum_shortfall[kind];
    case kCompRate: break;
    default: return 0.0;
    }
    const double saved_coupon = blkp->pb_cur_coupon;
    double interest = 0;
    {
        ShortfallNeedDates dates(cmop, blkp);
        blkp->pb_cur_coupon = f ? checked_rate(cmop, blkp, cm_eval_expr(cmop, f)) : cmo_get_block_coupon(cmop, blkp, 0);
        interest = cmo_calc_block_interest(cmop, blkp, nullptr, nullptr, blkp->pb_ndays_accrue_int, cmop->cmo_curdate,
                                           cmop->cmo_curper, 0.0, base);
        if (rate_out) *rate_out = blkp->pb_cur_coupon;
    }
    if (keep_coupon) blkp->pb_cur_coupon = saved_coupon;
    return interest;
}

double calc_block_unit_class_int_topay(CMO *cmop, CLASS *, BLOCK *blkp, EXPR rate_formula)
{
    /* The block's own coupon is put back afterwards: the formula's rate
    ** prices the written-down balance only, never the block's interest. */
    CmoKeep<double> coupon(blkp->pb_cur_coupon);
    ShortfallNeedDates dates(cmop, blkp);
    blkp->pb_cur_coupon = checked_rate(cmop, blkp, cm_eval_expr(cmop, rate_formula));
    cmop->cmo_intbal_override = kUnitBalance;
    return cmo_earnings_on_block(cmop, blkp, blkp->pb_ndays_accrue_int, 2) / kUnitBalance;
}

double reduce_class_expect_shortfall(CMO *, CLASS *classp, int kind, double amount)
{
    const int code = classp->class_shortfalls_payback[kind];
    if (code != PAYBACK_TRUE && code != PAYBACK_PORTION && code != PAYBACK_AS_INTEREST) return 0.0;
    const double x = std::min(classp->class_vshortfall_accum[kind], amount);
    classp->class_vshortfall_accum[kind] -= x;
    return amount - x;
}

namespace {
constexpr int kAllocation = 10;
constexpr int kWdbalint = 11;

} // namespace

void cm_shortfalls_earnint(CMO *cmop)
{
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        CLASS *cp = bp->pb_classp;
        if (!cp || cm_block_off_cycle(cmop, bp)) continue;
        /* Kinds INTEREST_LOSS to ALLOCATION; WDBALINT earns nothing here. */
        for (int k = 0; k <= 10; k++) {
            switch (cp->class_shortfalls_earn_int[k]) {
            case EARN_NO_ACCUM: bp->pb_accum_shortfall[k] = bp->pb_cur_shortfall[k]; break;
            case EARN_AS_BALANCE:
                if (bp->pb_accum_shortfall[k] > bp->pb_balance) bp->pb_accum_shortfall[k] = bp->pb_balance;
                break;
            case EARN_TRUE: {
                if (bp->pb_paiddown_flag) break;
                const double base = bp->pb_accum_shortfall[k] - bp->pb_cur_shortfall[k];
                const int form = bp->pb_shortfall_compound_type[compound_slot(bp, k)];
                if (!(base > 0) && form != kCompAmt && form != kCompResult) break;
                const double interest = cm_calc_int_on_shortfall(cmop, bp, k, 0, nullptr, base);
                if (k == kInterest) bp->pb_intshort_int_due = interest;
                bp->pb_accum_shortfall[k] += interest;
                break;
            }
            default: break;
            }
        }
        bp->pb_writeup = bp->pb_accum_shortfall[kPrincipalLoss];
    }
}

void calc_shortfalls_class(CMO *cmop, CLASS *classp, int pseudo_pass)
{
    const bool payrule_per = cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr) != 0;
    if (payrule_per) {
        classp->class_vshortfall_accum[kAllocation] =
            (classp->class_markbits & CLASS_MARK_DUMMY) ? 0.0 : std::max(0.0, classp->class_optimal_alloc);
        classp->class_optimal_alloc = classp->class_wdbalint_due = classp->class_int_due = 0;
    }
    auto trace_allocation = [&] {
        if (payrule_per && classp->class_vshortfall_accum[kAllocation] >= 0.0005 && cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "     Class %s: current allocation shortfall = %.2f\n",
                          cm_longname(classp->class_name), classp->class_vshortfall_accum[kAllocation]);
    };
    if (classp->class_n_subclasses > 0) {
        trace_allocation();
        return;
    }
    static const int kKinds[] = {0, 1, 2, 3, 9, 10, 11};
    for (int k : kKinds) {
        if (k == 1 && pseudo_pass && (cmop->cmo_run_mode == 1 || cmop->cmo_run_mode == 2)) continue;
        const double factor = cm_class_portion_factor(cmop, classp, k);
        for (int i = 0; i < classp->class_nblocks && classp->class_vblkp; i++) {
            BLOCK *bp = classp->class_vblkp[i];
            if (!bp) continue;
            if (k != kPrincipalLoss && !payrule_per && cm_block_off_cycle(cmop, bp)) continue;
            if (bp->pb_classp != classp || (k != kWdbalint && bp->pb_paiddown_flag)) continue;
            cm_calc_shortfalls_block(factor, cmop, classp, bp, k);
        }
    }
    trace_allocation();
}

namespace {

void shortfalls_tree(CMO *cmop, CLASS *c, int depth)
{
    if (!c) return;
    if (depth > cmop->cmo_nclasses + 1) {
        char msg[CMO_NAME_FIELD_SIZE + 64];
        snprintf(msg, sizeof msg, "Shortfalls: class %s lies below itself", cm_longname(c->class_name));
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    if (c->class_n_subclasses > 0 && !c->class_vsubp) return;
    if (c->class_n_subclasses == 0 || (c->class_vsubp[0] && (c->class_vsubp[0]->class_markbits & CLASS_MARK_DUMMY)))
        calc_shortfalls_class(cmop, c, 0);
    for (int i = 0; i < c->class_n_subclasses; i++) shortfalls_tree(cmop, c->class_vsubp[i], depth + 1);
}

} // namespace

void calc_shortfalls_tree(CMO *cmop, CLASS *classp) { shortfalls_tree(cmop, classp, 0); }
