/*
** Accrual days and interest of payment blocks: the interest pay period of
** a block, the days a block accrues in a period, the interest formulas and
** the period-start reset of the blocks.
**
** A RESET ANCHOR_DATE floater whose reset date falls inside a period's
** accrual splits that period's interest at it. A block paying interest
** where its INTPAY_WHEN formula asks, or on the payment-rule dates
** (PAY_AT_PAYRULE_DATES, whose pay day is the deal clock's), accrues from
** its last interest pay. A day count the host forces on the run counts the
** days and gives the year. RESET OFFSET PAYDATE splits are not built and
** raise "<function>: not yet supported".
*/
#include "engine/records/cmoexpense.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/accounting/cmoacct_period_int.h"

#include <algorithm>

#include "engine/accounting/cmoacct.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/clock/cmobals.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/runtime/cmoerr.h"
#include "engine/clock/cmoshare.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmosettle.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/waterfall/cmorules_hedge.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

#include <cstdio>

namespace {

const BLOCK_STAGE *cur_stage(const BLOCK *blkp) { return blkp->pb_curstagep ? blkp->pb_curstagep : &blkp->pb_stage; }

int stage_freq(const BLOCK_STAGE *sp) { return sp->stage_freq_mos > 1 ? sp->stage_freq_mos : 1; }

/* The first interest pay period of a stage: its own when set (a later
** stage keeps the one of the terms before it), else its first pay period,
** else the block's first pay period of the deal clock. */
int first_int_per(const BLOCK *blkp, const BLOCK_STAGE *sp)
{
    if (sp->stage_cycle_per > 0) return sp->stage_cycle_per;
    return sp->stage_first_pay_per > 0 ? sp->stage_first_pay_per : blkp->pb_firstpay_curper;
}

bool has_rule(const BUSINESSDAY *bdp) { return bdp && bdp->bday_method > 0; }

/* The final-period conditions: the deal paid down, its termination period,
** an executed optional redemption with flag 1. */
bool final_period(CMO *cmop, int p)
{
    const int64_t dpd = cmop->cmo_deal_paid_down_date;
    if (dpd > 0 && (dpd == 99999999 || cm_curper_to_deal_paydate(cmop, p) >= dpd)) return true;
    if (cmop->cmo_deal_terminate_curper > 0 && p == cmop->cmo_deal_terminate_curper) return true;
    return cmop->cmo_optredeem_executed && p == cmop->cmo_optredeem_per && (cmop->cmo_optredeem_flags & 1);
}

void refuse_calendar(CMO *cmop, const BLOCK *blkp, const char *fn)
{
    if (blkp->pb_is_floater == 2 && (!blkp->pb_reset_datep || blkp->pb_reset_datep->reset_mode == 1))
        cm_not_yet_supported(cmop, fn, "RESET OFFSET PAYDATE splits");
}

int dc_method(const DAYCOUNT *dcp, int p)
{
    if (!dcp || (unsigned char)dcp->daycount_method == DAYCOUNT_UNSET) return DAYCOUNT_30360;
    if (dcp->daycount_method != DAYCOUNT_VECTOR) return dcp->daycount_method;
    if (p < 0 || !dcp->daycount_vmethods) return DAYCOUNT_30360;
    return dcp->daycount_vmethods[p < dcp->daycount_nvect ? p : dcp->daycount_nvect];
}

/* The day-count rule the host forces on the run, or NULL when it forces
** none. */
const DAYCOUNT *forced_daycount(const CMO *cmop)
{
    const DAYCOUNT *fp = cmop->cmo_cf_force_daycountp;
    return fp && (unsigned char)fp->daycount_method != DAYCOUNT_UNSET ? fp : nullptr;
}

/* The pay day of the block in the month of period p: the deal clock's for
** a block paying on the payment-rule dates, else the block's or its
** stage's. */
int block_pay_dd(CMO *cmop, BLOCK *blkp, const BLOCK_STAGE *sp, int p)
{
    if (blkp->pb_pay_at_payrule_dates) return cm_get_block_paydd(cmop, blkp, p);
    return blkp->pb_paydd ? blkp->pb_paydd : sp->stage_pay_dd;
}

/* The business-day method the host forces on the run's cash flows, or NULL
** when it forces none. */
const signed char *forced_bday(CMO *cmop, signed char *bufp)
{
    if (cmop->cmo_cf_bday_forced_none) {
        *bufp = BDAY_NONE;
        return bufp;
    }
    if (!cmop->cmo_cf_force_bdayp) return nullptr;
    *bufp = (signed char)cmop->cmo_cf_force_bdayp->bday_method;
    return bufp;
}

/* The rule of the stage in force at a date: the current stage's for a block
** without NEXTSTAGE stages, else the one the stage chain gives at the date
** (the current stage is put back afterwards). */
BUSINESSDAY *stage_rule_at(CMO *cmop, BLOCK *blkp, int64_t date, BUSINESSDAY *fallbackp)
{
    if (!blkp->pb_stage.stage_nextp) return fallbackp;
    BlockStageScope scope(cmop, blkp, date);
    return cur_stage(blkp)->stage_businessdayp;
}

/* The rule an accrual date is adjusted by: the one written with DELAY when
** given, else the stage's in force at the date. */
BUSINESSDAY *accrual_rule_at(CMO *cmop, BLOCK *blkp, int64_t date, BUSINESSDAY *fallbackp)
{
    if (blkp->pb_delay_bd_given && blkp->pb_accrual_businessdayp) return blkp->pb_accrual_businessdayp;
    return stage_rule_at(cmop, blkp, date, fallbackp);
}

/* A date under a rule: without one (or NONE) a day before the 29th stays;
** otherwise the deal's adjustment under the rule, the forced business day
** and the day-count method given (the forced day count's when the host
** forces one). */
int64_t adjust_accrual(CMO *cmop, int64_t date, BUSINESSDAY *bdp, int method)
{
    if (!has_rule(bdp) && date % 100 < 29) return date;
    signed char fbuf = 0;
    const signed char m = (signed char)method;
    const DAYCOUNT *fdcp = forced_daycount(cmop);
    const signed char fm = fdcp ? (signed char)fdcp->daycount_method : 0;
    return cmo_adjust_bday(cmop, date, has_rule(bdp) ? bdp : nullptr, forced_bday(cmop, &fbuf), &m, fdcp ? &fm : nullptr);
}

/* An accrual end after the business-day adjusted pay date of a real
** tranche's block means the DELAY's own rule moved the end past the pay. */
void check_accrual_end(CMO *cmop, BLOCK *blkp, int64_t end, int64_t pay, BUSINESSDAY *fallbackp)
{
    if (!cmop->cmo_cmoerrp || cmop->cmo_cmoerrp->cmoerr_errchk_level < CM_ERRLEVEL_MODERATE) return;
    if (end <= pay || !blkp->pb_delay_bd_given) return;
    const TRANCHE *trp = blkp->pb_trp;
    if (!trp || (trp->t_kind != TRANCHE_KIND_ORDINARY && trp->t_kind != TRANCHE_KIND_EXCHANGE)) return;
    BUSINESSDAY *bdp = stage_rule_at(cmop, blkp, pay, fallbackp);
    const int64_t adj = has_rule(bdp) ? cmo_adjust_bday(cmop, pay, bdp, nullptr, nullptr, nullptr) : pay;
    if (end <= adj) return;
    char msg[512];
    snprintf(msg, sizeof msg,
             "For deal %.200s tranche/block %s real tranche businessday adjusted accrual end date %ld later than %s "
             "paydate %ld ",
             cmop->cmo_dealname ? cmop->cmo_dealname : "", dbgname_from_blkp(cmop, blkp), (long)end,
             has_rule(bdp) ? "businessday adjusted" : "", (long)adj);
    cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
}

} // namespace

int cm_is_block_int_pay_per(CMO *cmop, BLOCK *blkp, int p)
{
    if (blkp->pb_pay_at_payrule_dates) return cm_is_payrule_per(cmop, p, nullptr) ? 1 : 0;
    /* Stages that change the frequency or move the pay dates: the
    ** nominal pay periods of the stage in force. */
    if (blkp->pb_irregular_stages) {
        if (cm_is_block_nominal_pay_per(cmop, blkp, p)) return 1;
    } else {
        const BLOCK_STAGE *sp = &blkp->pb_stage;
        const int first = first_int_per(blkp, sp);
        if (p >= first && (sp->stage_freq_mos < 2 || (p - first) % sp->stage_freq_mos == 0)) return 1;
    }
    if (blkp->pb_intpay_when_exprp && blkp->pb_intpay_when_flag) return 1;
    return final_period(cmop, p) ? 1 : 0;
}

/* Behind the door cmo_calc_interest. */
static double calc_interest(CMO *cmop, double rate, const DAYCOUNT *dcp, int forced, int ndays, int64_t date,
                            int period, double balance)
{
    const DAYCOUNT *fdcp = forced ? forced_daycount(cmop) : nullptr;
    return balance * rate * 0.01 * ndays / cmo_daycount_denom(cmop, dcp, fdcp, period, date, ndays);
}

/* With a split date the days before it accrue at the previous coupon and
** the rest at the current one; the first part is the whole period at the
** previous coupon. */
double cmo_calc_block_interest(CMO *cmop, BLOCK *blkp, void *splitp, double *firstp, int ndays, int64_t paydate,
                               int period, double prev_coupon, double balance)
{
    auto *rp = static_cast<BLOCK_RESET *>(splitp);
    double num = balance * blkp->pb_cur_coupon * 0.01 * ndays, first = num;
    if (rp && rp->reset_split_date >= 1) {
        int d1 = std::min(ndays, rp->reset_days_before);
        if (d1 < 0) d1 = 0;
        num = balance * 0.01 * (d1 * prev_coupon + (ndays - d1) * blkp->pb_cur_coupon);
        first = balance * 0.01 * prev_coupon * ndays;
        rp->reset_prev_coupon = prev_coupon;
        rp->reset_days_prev = d1;
    }
    const DAYCOUNT *dcp = cur_stage(blkp)->stage_daycountp;
    const int64_t ddate =
        dc_method(dcp, period) == DAYCOUNT_ACTUALACTUAL ? cm_get_bd_adj_accrue_enddate(cmop, blkp, paydate) : paydate;
    const double den = cmo_daycount_denom(cmop, dcp, forced_daycount(cmop), period, ddate, ndays);
    if (firstp) *firstp = first / den;
    return num / den;
}

/* Behind the door cm_get_bd_adj_accrue_enddate. */
static int64_t bd_adj_accrue_enddate(CMO *cmop, BLOCK *blkp, int64_t paydate)
{
    refuse_calendar(cmop, blkp, "cm_get_bd_adj_accrue_enddate");
    const int dd = block_pay_dd(cmop, blkp, cur_stage(blkp), cm_deal_paydate_to_curper(cmop, paydate));
    const int64_t u = paydate / 100 * 100 + dd;
    BUSINESSDAY *bdp = blkp->pb_delay_bd_given && blkp->pb_accrual_businessdayp ? blkp->pb_accrual_businessdayp
                                                                               : cur_stage(blkp)->stage_businessdayp;
    const int64_t unadjusted = add_yyyymmdd_cal(u, -blkp->pb_delay_days);
    const int64_t e = adjust_accrual(cmop, unadjusted, bdp, dc_method(cur_stage(blkp)->stage_daycountp, 0));
    if (cmop->cmo_deal_terminate_date > 0 && e > cmop->cmo_deal_terminate_date)
        return cmo_adjust_terminate_date(cmop, e, unadjusted);
    return e;
}

namespace {

/* A reset of a RESET ANCHOR_DATE block at period q: on its reset calendar
** counted from the anchor date's period (the nominal pay periods on
** irregular stages), where INTPAY_WHEN asks for interest, or in a final
** period of the deal (an optional redemption with flag 2). */
bool resets_at(CMO *cmop, BLOCK *blkp, int q, int anchor)
{
    if (blkp->pb_irregular_stages) {
        if (cm_is_block_nominal_pay_per(cmop, blkp, q)) return true;
    } else if (q >= anchor && (blkp->pb_reset_freq_mos < 2 || (q - anchor) % blkp->pb_reset_freq_mos == 0)) {
        return true;
    }
    if (blkp->pb_intpay_when_exprp && cm_intpay_when_asks(cmop, blkp, q)) return true;
    const int64_t dpd = cmop->cmo_deal_paid_down_date;
    if (dpd > 0 && (dpd == 99999999 || cm_curper_to_deal_paydate(cmop, q) >= dpd)) return true;
    if (cmop->cmo_deal_terminate_curper > 0 && q == cmop->cmo_deal_terminate_curper) return true;
    return cmop->cmo_optredeem_executed && q == cmop->cmo_optredeem_per && (cmop->cmo_optredeem_flags & 2);
}

/* The reset date inside the accrual from s to e, if any: the anchor date
** moved to the period of the pay date's month when that period resets,
** else to the next period when that one does. */
template <class F> void split_at_reset(CMO *cmop, BLOCK *blkp, int64_t u, int64_t s, int64_t e, F count)
{
    BLOCK_RESET *rp = blkp->pb_reset_datep;
    rp->reset_split_date = 0;
    rp->reset_days_before = rp->reset_days_after = 0;
    const int q = cm_deal_paydate_to_curper(cmop, u);
    const int anchor = cm_deal_paydate_to_curper(cmop, rp->reset_date);
    int64_t split = 0;
    if (resets_at(cmop, blkp, q, anchor))
        split = addmo_yyyymmdd_valid(rp->reset_date, q - anchor);
    else if (resets_at(cmop, blkp, q + 1, anchor))
        split = addmo_yyyymmdd_valid(rp->reset_date, q + 1 - anchor);
    rp->reset_split_per = q;
    if (split >= s && split < e) {
        rp->reset_split_date = split;
        rp->reset_days_before = count(split, s);
        rp->reset_days_after = count(e, split);
    }
}

} // namespace

/* Behind the door cm_count_block_ndays_accrue_int. */
static int count_block_ndays_accrue_int(CMO *cmop, BLOCK *blkp, int64_t paydate, int method, BUSINESSDAY *bdp,
                                        int mode)
{
    refuse_calendar(cmop, blkp, "cm_count_block_ndays_accrue_int");
    const BLOCK_STAGE *sp = cur_stage(blkp);
    const int d = blkp->pb_delay_days;
    const int p = cm_deal_paydate_to_curper(cmop, paydate);
    const int dd = block_pay_dd(cmop, blkp, sp, p);
    const int64_t u = paydate / 100 * 100 + dd;
    const int64_t e0 = add_yyyymmdd_valid(u, -d);
    const int64_t regular = addmo_yyyymmdd_valid(u, -stage_freq(sp));
    int64_t a, s;
    bool fixed = false, is_regular = false;
    /* Past the first pay of the block and of the stage in force, with the
    ** stage's interest counted from no later than the block's own: the
    ** start is a regular one. */
    const BLOCK_STAGE *own = &blkp->pb_stage;
    const int64_t stage_first = sp != own && sp->stage_next_date > 0 ? sp->stage_next_date : blkp->pb_firstpay_date;
    const bool past_first = u > own->stage_next_date && u > stage_first && first_int_per(blkp, own) >= first_int_per(blkp, sp);
    if (p <= first_int_per(blkp, sp) && !past_first) {
        s = blkp->pb_dated_date;
        a = add_yyyymmdd_valid(s, d);
        fixed = true;
    } else if (!final_period(cmop, p) && !blkp->pb_irregular_stages && !blkp->pb_intpay_when_exprp) {
        a = regular;
        is_regular = true;
    } else {
        /* A final period, or a block on irregular stages or paying where its
        ** INTPAY_WHEN formula asks, accrues from the last interest paid,
        ** else from the pay date of the latest earlier interest pay period. */
        a = blkp->pb_last_intpay_date > 0 ? blkp->pb_last_intpay_date : cm_blk_paydate_to_prev_int_paydate(cmop, blkp, paydate);
    }
    if (mode == 1) blkp->pb_accrue_start_irregular = regular != a;
    if (blkp->pb_last_intpay_date > 0 && blkp->pb_last_intpay_date != a) {
        a = blkp->pb_last_intpay_date;
        s = add_yyyymmdd_valid(a, -d);
        fixed = false;
        is_regular = false;
    } else if (!fixed) {
        s = add_yyyymmdd_valid(a, -d);
    }
    /* The start goes by the rule in force at the date it is counted from,
    ** the end by the one in force at the pay date; a DATED start stays. */
    if (!fixed) s = adjust_accrual(cmop, s, accrual_rule_at(cmop, blkp, a, bdp), method);
    int64_t e = adjust_accrual(cmop, e0, accrual_rule_at(cmop, blkp, u, bdp), method);
    check_accrual_end(cmop, blkp, e, u, bdp);
    /* Interest accrues no further than the deal's termination date. */
    if (cmop->cmo_deal_terminate_date > 0 && e > cmop->cmo_deal_terminate_date) e = cmo_adjust_terminate_date(cmop, e, e0);
    const DAYCOUNT *dcp = sp->stage_daycountp;
    const DAYCOUNT *fdcp = forced_daycount(cmop);
    auto count = [&](int64_t to, int64_t from) {
        if (fdcp) return cm_daycount(nullptr, fdcp, p, to, from);
        return method == DAYCOUNT_30360 ? cm_daycount(nullptr, nullptr, p, to, from) : cmo_daycount_orig(method, to, from);
    };
    int n = count(e, s);
    if ((mode == 1 || mode == 99) && blkp->pb_is_floater == 2 && blkp->pb_reset_datep) split_at_reset(cmop, blkp, u, s, e, count);
    if (mode == 1) {
        const bool basis30 = (!dcp || dc_method(dcp, p) == DAYCOUNT_30360) && method == DAYCOUNT_30360;
        blkp->pb_std_ndays_accrue_int =
            is_regular && basis30 && !fdcp && !blkp->pb_stage.stage_nextp && !(dcp && dcp->daycount_bond) ? n : 0;
    }
    return n;
}

void cmo_init_block_ndays_accrue_int(CMO *cmop, BLOCK *blkp, int init)
{
    const BLOCK_STAGE *sp = cur_stage(blkp);
    const int p = cmop->cmo_curper;
    const bool fin = final_period(cmop, p);
    if (p < first_int_per(blkp, sp) && !fin) {
        blkp->pb_ndays_accrue_int = 0;
        if (init) blkp->pb_std_ndays_accrue_int = 0, blkp->pb_accrue_start_irregular = 1;
        return;
    }
    if (blkp->pb_std_ndays_accrue_int > 0 && p > first_int_per(blkp, sp) && !fin) {
        if (!init) {
            blkp->pb_ndays_accrue_int = blkp->pb_std_ndays_accrue_int;
            return;
        }
        if (blkp->pb_is_floater != 2) {
            blkp->pb_ndays_accrue_int = blkp->pb_std_ndays_accrue_int;
            blkp->pb_accrue_start_irregular = 0;
            return;
        }
    }
    int n = cm_count_block_ndays_accrue_int(cmop, blkp, cmop->cmo_curdate, dc_method(sp->stage_daycountp, p),
                                            sp->stage_businessdayp, init ? 1 : 0);
    /* A delayed block in a termination period that needs one more period:
    ** a monthly block accrued up to the termination date last period and
    ** accrues nothing more; any other block accrues from its last interest
    ** pay to the termination date, counted for the month before, as a block
    ** on irregular stages would be. */
    if (fin && blkp->pb_delay_days && cmop->cmo_deal_terminate_date > 0 &&
        cm_need_extend_deal_terminate_curper(cmop, cmop->cmo_deal_terminate_date)) {
        if (stage_freq(sp) == 1) {
            n = 0;
        } else {
            struct Irregular {
                BLOCK *b;
                uint8_t flag;
                ~Irregular() { b->pb_irregular_stages = flag; }
            } irregular{blkp, blkp->pb_irregular_stages};
            blkp->pb_irregular_stages = 1;
            n = cm_count_block_ndays_accrue_int(cmop, blkp, cm_curper_to_deal_paydate(cmop, p - 1),
                                                dc_method(sp->stage_daycountp, p - 1), sp->stage_businessdayp, init ? 1 : 0);
        }
    }
    blkp->pb_ndays_accrue_int = n > 0 ? n : 0;
}

int cm_daycount_method_at(const DAYCOUNT *dcp, int p) { return dc_method(dcp, p); }

void cm_set_pb_has_cur_nsints(CMO *, BLOCK *blkp)
{
    blkp->pb_has_cur_nsints = 1;
    for (double &v : blkp->pb_cur_nsints) v = 0;
}

/* Outside the block's ordinary interest pay periods (the payment-rule
** periods of a block paying on them; else the stage's pay months and the
** final periods) its INTPAY_WHEN formula, at the current period, asks for
** interest with a value above 1e-5. */
void cm_init_one_block_intpay_when_flag(CMO *cmop, BLOCK *blkp)
{
    if (!blkp->pb_intpay_when_exprp) return;
    blkp->pb_intpay_when_flag = 0;
    const int p = cmop->cmo_curper;
    bool ordinary;
    if (blkp->pb_pay_at_payrule_dates) {
        ordinary = cm_is_payrule_per(cmop, p, nullptr) != 0;
    } else {
        const BLOCK_STAGE *sp = cur_stage(blkp);
        const int first = sp->stage_first_pay_per > 0 ? sp->stage_first_pay_per : blkp->pb_firstpay_curper;
        ordinary = (p >= first && (sp->stage_freq_mos < 2 || (p - first) % sp->stage_freq_mos == 0)) || final_period(cmop, p);
    }
    if (!ordinary && cm_intpay_when_asks(cmop, blkp, p)) blkp->pb_intpay_when_flag = 1;
}

void cm_init_one_block_flags(CMO *cmop, BLOCK *blkp)
{
    blkp->pb_int_paid = blkp->pb_int_topay = blkp->pb_prin_paid = 0;
    blkp->pb_sched_prin = blkp->pb_unsched_prin = 0;
    blkp->pb_intdue = blkp->pb_intdue_split_diff = blkp->pb_intdue_unlimited = 0;
    blkp->pb_intdue_per = 0;
    blkp->pb_couponcap_shortfall = 0;
    blkp->pb_period_wd_total = 0;
    blkp->pb_update_flags = 0;
    blkp->pb_start_bal = blkp->pb_bop_bal = blkp->pb_balance;
    blkp->pb_period_intshort = blkp->pb_period_writedown = blkp->pb_period_loss_alloc = 0;
    /* What rules wrote the block down is the period's: by the next period
    ** it stands in the carried principal-loss shortfall. */
    blkp->pb_writedown = 0;
    blkp->pb_auw_change = 0;
    blkp->pb_accrual_amt = blkp->pb_prepaypen_paid = 0;
    /* The interest a PIK class settles through its balance is the
    ** period's, as the penalty paid beside it. */
    blkp->pb_unpiked = 0;
    blkp->pb_intshort_compound = blkp->pb_intshort_payback = 0;
    blkp->pb_princshort_current = blkp->pb_princshort_payback = 0;
    blkp->pb_couponcap_payback = blkp->pb_wdbalint_payback = 0;
    blkp->pb_prev_wdbal_accum = blkp->pb_wdbal_accum;
    blkp->pb_paiddown_flag = cm_block_paid_down_test(cmop, blkp, 1, 0) == 2;
    if (blkp->pb_intrinsic_bal_ratio) cm_calc_pb_intrinsic_balratio(cmop, blkp, CM_BAL_CURRENT);
}

/* Behind the door cm_init_block_flags. */
static void init_block_flags(CMO *cmop)
{
    /* Each rolling #var array moves on: the current period's slot starts
    ** from the value of the previous period's slot. */
    for (int i = 0; i < cmop->cmo_n_rolling_bases && cmop->cmo_rolling_bases; i++) {
        const int b = cmop->cmo_rolling_bases[i];
        SYMVAR_INFO *curp = cm_symvar_entry(cmop, cm_translate_rolling_array(cmop, b, cmop->cmo_curper));
        const SYMVAR_INFO *prevp = cm_symvar_entry(cmop, cm_translate_rolling_array(cmop, b, cmop->cmo_curper - 1));
        if (curp && prevp) curp->symvar_value = prevp->symvar_value;
    }
    cmop->cmo_auto_surplus_off = cmop->cmo_auto_writedown_off = 0;
    /* The tranches paid SAMEAS last period take a new record this period. */
    if (cmop->cmo_has_sameas) cm_free_sameas_records(cmop);
    /* The hedge legs start the period with nothing computed or paid. */
    if (cmop->cmo_first_hedgep) cm_hedges_start_period(cmop);
    bool staged = false;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next)
        staged = staged || bp->pb_stage.stage_nextp || bp->pb_intpay_when_exprp;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (bp->pb_assoc_groups_paiddown == 1) {
            if (!cmop->cmo_deal_has_independent_groups)
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "blkp->pb_assoc_groups_paiddown == 1 && cmop->cmo_deal_has_independent_groups",
                          "", "");
            /* A block of an independent group retires once its group and the
            ** groups associated with it are paid down. */
            const int n = cmop->cmo_curper - cmop->cmo_first_curper + 1;
            GROUP *gp = cm_coll_group_or_die(cmop, bp->pb_groupno > 0 ? bp->pb_groupno : 0);
            /* A group the run leaves out gives the part no cash: its block
            ** is retired from the first period on, or it would be paid its
            ** interest out of the part's collateral. */
            const bool left_out = gp->group_skip_calc == 2;
            if (left_out || (n >= 2 && gp->group_paiddown_per > 0 && n > gp->group_paiddown_per &&
                             (gp->group_n_assoc_set == 1 || cm_all_assoc_groups_paid_down(cmop, gp->group_no, n, 0, 0)))) {
                bp->pb_assoc_groups_paiddown = 2;
                cm_init_one_block_flags(cmop, bp);
                bp->pb_balance = bp->pb_accrual_bal = 0;
                bp->pb_notional_refbal = 0;
                continue;
            }
        }
        if (bp->pb_assoc_groups_paiddown == 2) continue;
        cm_init_one_block_flags(cmop, bp);
        cmo_init_block_ndays_accrue_int(cmop, bp, staged ? 0 : 1);
    }
    /* The block an IRR account carries starts the period with nothing paid
    ** as well: in a month it does not pay, its account shows no payment. */
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) cm_init_one_block_flags(cmop, &irrp->irr_block);
    /* The credits' period amounts start again; their current balances and
    ** payouts are read from the deal's run vectors where they are used. */
    for (int c = 0; c < cmop->cmo_ncredits && cmop->cmo_vcredp; c++) {
        CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[c];
        if (!credp) break;
        credp->cred_per_reinv = credp->cred_per_deposit = 0;
        credp->cred_per_withdrawn = credp->cred_per_excess_withdrawn = 0;
        credp->cred_per_short_payout = credp->cred_per_loss_payout = 0;
    }
    /* Every expense is computed afresh in the period. */
    if (cmop->cmo_first_expp) {
        cmop->cmo_period_expense = 0;
        for (int g = 0; g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp; g++)
            if (GROUP *gp = cmop->cmo_vgroupp[g]) gp->group_expense_amt[0] = gp->group_expense_amt[1] = 0;
        for (EXPENSE *expp = cmop->cmo_first_expp; expp; expp = expp->exp_next) {
            expp->exp_cur_amt = CM_EXP_NOT_COMPUTED;
            expp->exp_paid_amt = 0;
        }
    }
}

namespace {

/* The deal's readers reach this through its door
** (engine/records/tranches/cmotranche_acct.h). */
[[maybe_unused]] const bool kGetBdAdjAccrueEnddateHook =
    (cm_tranche_acct_hooks()->ta_get_bd_adj_accrue_enddate = bd_adj_accrue_enddate, true);

} // namespace

namespace {

/* The readers and the pool step reach this through its door
** (engine/records/tranches/cmotranche_acct.h). */
[[maybe_unused]] const bool kCalcInterestHook =
    (cm_tranche_acct_hooks()->ta_calc_interest = calc_interest, true);

} // namespace

namespace {

/* The readers and the pool step reach this through its door
** (engine/records/tranches/cmotranche_acct.h). */
[[maybe_unused]] const bool kCountBlockNdaysHook =
    (cm_tranche_acct_hooks()->ta_count_block_ndays_accrue_int = count_block_ndays_accrue_int, true);

} // namespace

namespace {

/* The readers and the pool step reach this through its door
** (engine/records/tranches/cmotranche_acct.h). */
[[maybe_unused]] const bool kInitBlockFlagsHook =
    (cm_tranche_acct_hooks()->ta_init_block_flags = init_block_flags, true);

} // namespace
