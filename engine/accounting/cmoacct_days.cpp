/*
** Accrual days and interest of payment blocks: the interest pay period of
** a block, the days a block accrues in a period, the interest formulas and
** the period-start reset of the blocks.
**
** Built for blocks that count their dates without business-day rules,
** reset splits, INTPAY_WHEN formulas, irregular schedules or a deal
** termination date; those raise "<function>: not yet supported".
*/
#include "engine/accounting/cmoacct_period.h"

#include "engine/api/workers/cmoisubs.h"
#include "engine/accounting/cmoacct.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/clock/cmobals.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/runtime/cmoerr.h"
#include "engine/clock/cmoshare.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

const BLOCK_STAGE *cur_stage(const BLOCK *blkp) { return blkp->pb_curstagep ? blkp->pb_curstagep : &blkp->pb_stage; }

int stage_freq(const BLOCK_STAGE *sp) { return sp->stage_freq_mos > 1 ? sp->stage_freq_mos : 1; }

/* The first interest pay period of a stage: its own when set, else the
** block's first pay period of the deal clock. */
int first_int_per(const BLOCK *blkp, const BLOCK_STAGE *sp)
{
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
    if (blkp->pb_intpay_when_exprp) cm_not_yet_supported(cmop, fn, "INTPAY_WHEN blocks");
    if (blkp->pb_irregular_stages || blkp->pb_pay_at_payrule_dates) cm_not_yet_supported(cmop, fn, "irregular schedules");
    if (blkp->pb_stage.stage_nextp) cm_not_yet_supported(cmop, fn, "NEXTSTAGE stages");
    if (blkp->pb_is_floater == 2) cm_not_yet_supported(cmop, fn, "reset splits");
    if (has_rule(blkp->pb_accrual_businessdayp) || has_rule(cur_stage(blkp)->stage_businessdayp))
        cm_not_yet_supported(cmop, fn, "business-day rules");
    if (cmop->cmo_deal_terminate_date > 0) cm_not_yet_supported(cmop, fn, "deal termination dates");
}

int dc_method(const DAYCOUNT *dcp, int p)
{
    if (!dcp || (unsigned char)dcp->daycount_method == DAYCOUNT_UNSET) return DAYCOUNT_30360;
    if (dcp->daycount_method != DAYCOUNT_VECTOR) return dcp->daycount_method;
    if (p < 0 || !dcp->daycount_vmethods) return DAYCOUNT_30360;
    return dcp->daycount_vmethods[p < dcp->daycount_nvect ? p : dcp->daycount_nvect];
}

/* Without a rule a date before the 29th stays; a later day goes through the
** deal's adjustment, which caps it at its month's length. */
int64_t adjust_plain(CMO *cmop, int64_t date, int method)
{
    if (date % 100 < 29) return date;
    const signed char m = (signed char)method;
    return cmo_adjust_bday(cmop, date, nullptr, nullptr, &m, nullptr);
}

} // namespace

int cm_is_block_int_pay_per(CMO *cmop, BLOCK *blkp, int p)
{
    if (blkp->pb_pay_at_payrule_dates) return cm_is_payrule_per(cmop, p, nullptr) ? 1 : 0;
    if (blkp->pb_irregular_stages) cm_not_yet_supported(cmop, "cm_is_block_int_pay_per", "irregular schedules");
    const BLOCK_STAGE *sp = &blkp->pb_stage;
    const int first = first_int_per(blkp, sp);
    if (p >= first && (sp->stage_freq_mos < 2 || (p - first) % sp->stage_freq_mos == 0)) return 1;
    if (blkp->pb_intpay_when_exprp && blkp->pb_intpay_when_flag) return 1;
    return final_period(cmop, p) ? 1 : 0;
}

double cmo_calc_interest(CMO *cmop, double rate, const DAYCOUNT *dcp, int forced, int ndays, int64_t date, int period,
                         double balance)
{
    if (forced) cm_not_yet_supported(cmop, "cmo_calc_interest", "forced day counts");
    return balance * rate * 0.01 * ndays / cmo_daycount_denom(cmop, dcp, nullptr, period, date, ndays);
}

double cmo_calc_block_interest(CMO *cmop, BLOCK *blkp, void *splitp, double *firstp, int ndays, int64_t paydate,
                               int period, double, double balance)
{
    if (splitp) cm_not_yet_supported(cmop, "cmo_calc_block_interest", "reset splits");
    const double num = balance * blkp->pb_cur_coupon * 0.01 * ndays;
    const DAYCOUNT *dcp = cur_stage(blkp)->stage_daycountp;
    const int64_t ddate =
        dc_method(dcp, period) == DAYCOUNT_ACTUALACTUAL ? cm_get_bd_adj_accrue_enddate(cmop, blkp, paydate) : paydate;
    const double den = cmo_daycount_denom(cmop, dcp, nullptr, period, ddate, ndays);
    if (firstp) *firstp = num / den;
    return num / den;
}

int64_t cm_get_bd_adj_accrue_enddate(CMO *cmop, BLOCK *blkp, int64_t paydate)
{
    refuse_calendar(cmop, blkp, "cm_get_bd_adj_accrue_enddate");
    const int dd = blkp->pb_paydd ? blkp->pb_paydd : cur_stage(blkp)->stage_pay_dd;
    const int64_t u = paydate / 100 * 100 + dd;
    return adjust_plain(cmop, add_yyyymmdd_cal(u, -blkp->pb_delay_days), dc_method(cur_stage(blkp)->stage_daycountp, 0));
}

int cm_count_block_ndays_accrue_int(CMO *cmop, BLOCK *blkp, int64_t paydate, int method, BUSINESSDAY *bdp, int mode)
{
    refuse_calendar(cmop, blkp, "cm_count_block_ndays_accrue_int");
    if (has_rule(bdp)) cm_not_yet_supported(cmop, "cm_count_block_ndays_accrue_int", "business-day rules");
    const BLOCK_STAGE *sp = cur_stage(blkp);
    const int d = blkp->pb_delay_days;
    const int p = cm_deal_paydate_to_curper(cmop, paydate);
    const int dd = blkp->pb_paydd ? blkp->pb_paydd : sp->stage_pay_dd;
    const int64_t u = paydate / 100 * 100 + dd;
    const int64_t e0 = add_yyyymmdd_valid(u, -d);
    const int64_t regular = addmo_yyyymmdd_valid(u, -stage_freq(sp));
    int64_t a, s;
    bool fixed = false, is_regular = false;
    if (p <= first_int_per(blkp, sp) && !(u > blkp->pb_stage.stage_next_date && u > blkp->pb_firstpay_date)) {
        s = blkp->pb_dated_date;
        a = add_yyyymmdd_valid(s, d);
        fixed = true;
    } else if (!final_period(cmop, p)) {
        a = regular;
        is_regular = true;
    } else {
        cm_not_yet_supported(cmop, "cm_count_block_ndays_accrue_int", "final-period accrual starts");
        return 0;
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
    if (!fixed) s = adjust_plain(cmop, s, method);
    const int64_t e = adjust_plain(cmop, e0, method);
    const DAYCOUNT *dcp = sp->stage_daycountp;
    int n = method == DAYCOUNT_30360 ? cm_daycount(nullptr, nullptr, p, e, s) : cmo_daycount_orig(method, e, s);
    if (mode == 1) {
        const bool basis30 = (!dcp || dc_method(dcp, p) == DAYCOUNT_30360) && method == DAYCOUNT_30360;
        blkp->pb_std_ndays_accrue_int =
            is_regular && basis30 && !blkp->pb_stage.stage_nextp && !(dcp && dcp->daycount_bond) ? n : 0;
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
    if (fin && blkp->pb_delay_days)
        cm_not_yet_supported(cmop, "cmo_init_block_ndays_accrue_int", "delayed blocks in a final period");
    const int n = cm_count_block_ndays_accrue_int(cmop, blkp, cmop->cmo_curdate, dc_method(sp->stage_daycountp, p),
                                                  sp->stage_businessdayp, init ? 1 : 0);
    blkp->pb_ndays_accrue_int = n > 0 ? n : 0;
}

int cm_daycount_method_at(const DAYCOUNT *dcp, int p) { return dc_method(dcp, p); }

void cm_set_pb_has_cur_nsints(CMO *, BLOCK *blkp)
{
    blkp->pb_has_cur_nsints = 1;
    for (double &v : blkp->pb_cur_nsints) v = 0;
}

void cm_init_one_block_intpay_when_flag(CMO *cmop, BLOCK *blkp)
{
    if (!blkp->pb_intpay_when_exprp) return;
    cm_not_yet_supported(cmop, "cm_init_one_block_intpay_when_flag", "INTPAY_WHEN formulas");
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
    blkp->pb_start_bal = blkp->pb_balance;
    blkp->pb_period_intshort = blkp->pb_period_writedown = blkp->pb_period_loss_alloc = 0;
    blkp->pb_auw_change = 0;
    blkp->pb_paiddown_flag = cm_block_paid_down_test(cmop, blkp, 1, 0) == 2;
    if (blkp->pb_intrinsic_bal_ratio) cm_calc_pb_intrinsic_balratio(cmop, blkp, CM_BAL_CURRENT);
}

void cm_init_block_flags(CMO *cmop)
{
    if (cmop->cmo_n_rolling_bases > 0) cm_not_yet_supported(cmop, "cm_init_block_flags", "rolling #var arrays");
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
            GROUP *gp = cm_coll_groupp(cmop, bp->pb_groupno > 0 ? bp->pb_groupno : 0);
            if (n >= 2 && gp->group_paiddown_per > 0 && n > gp->group_paiddown_per &&
                (gp->group_n_assoc_set == 1 || cm_all_assoc_groups_paid_down(cmop, gp->group_no, n, 0, 0))) {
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
    /* The credits' period amounts start again; their current balances and
    ** payouts are read from the deal's run vectors where they are used. */
    for (int c = 0; c < cmop->cmo_ncredits && cmop->cmo_vcredp; c++) {
        CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[c];
        if (!credp) break;
        credp->cred_per_reinv = credp->cred_per_deposit = 0;
        credp->cred_per_withdrawn = credp->cred_per_excess_withdrawn = 0;
    }
}
