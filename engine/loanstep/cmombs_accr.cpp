/*
** Accrual periods and rate fractions of projected loans (see
** cmombs_accr.h). The simple monthly case counts the days of the month
** before the accrual end date directly; every other case counts the days
** between the business-day adjusted start and end of the period.
*/
#include "engine/loanstep/cmombs_accr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/records/tranches/cmotranche_acct.h"
#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/calc/cmbs.h"
#include "engine/clock/cmoshare.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_proj_hooks.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars.h"
#include "engine/records/credit/cmocredit_run_hooks.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/compdate.h"

namespace {

constexpr double k360over365 = 0.9863013698630136;

int day_of(int64_t date) { return (int)(date % 100); }
int month_of(int64_t date) { return (int)(date / 100 % 100); }
int year_of(int64_t date) { return (int)(date / 10000); }

/* Days of the month of date; a 29-day February counts 28 for the methods
** that leave out the leap day. */
int month_len(int64_t date, bool no_leap_day)
{
    const int n = norva_days_in_month(month_of(date), year_of(date));
    return no_leap_day && n == 29 ? 28 : n;
}

bool business_day_active(const BUSINESSDAY *bdp) { return bdp && bdp->bday_method > 0; }

/* The method of a day-count rule at period per: a VECTOR rule takes the
** period's entry (the last serving later periods; method 0 before period
** 0); no rule is 30/360. */
int method_at(const DAYCOUNT *dcp, int per)
{
    if (!dcp) return DAYCOUNT_30360;
    if (dcp->daycount_method != DAYCOUNT_VECTOR) return dcp->daycount_method < 0 ? (int)DAYCOUNT_30360 : (int)dcp->daycount_method;
    if (per < 0 || !dcp->daycount_vmethods) return DAYCOUNT_30360;
    return dcp->daycount_vmethods[std::min(per, dcp->daycount_nvect)];
}

int64_t adjusted(CMO *cmop, int64_t date, const BUSINESSDAY *bdp)
{
    return cmo_adjust_bday(cmop, date, const_cast<BUSINESSDAY *>(bdp), nullptr, nullptr, nullptr);
}

/* The deal's collateral pay day of month. */
int coll_pay_day(const CMO *cmop)
{
    if (cmop->cmo_coll_day > 0) return cmop->cmo_coll_day;
    return cmop->cmo_latest_coll_paydate > 0 ? day_of(cmop->cmo_latest_coll_paydate) : 31;
}

/* The first-accrual case: no days given, a deal whose first collateral
** accrual runs from a date of its own, projected from its first period. */
bool first_accrual_case(const CMO *cmop, double days_given)
{
    return days_given <= 0 && cmop->cmo_first_collat_accrual > 1 && cmop->cmo_start_curper == 1;
}

/* The fraction of the year's rate for the used days by the method. */
double fraction_by_method(CMO *cmop, int method, const DAYCOUNT *dcp, int64_t end, double used, double rate,
                          double factor)
{
    double f = rate * factor;
    if (used != 30.0) f *= used / 30.0;
    switch (method) {
    case DAYCOUNT_30360:
    case DAYCOUNT_ACTUAL360:
    case DAYCOUNT_ACTUALCY360: return f;
    case DAYCOUNT_ACTUAL365:
    case DAYCOUNT_30365:
    case DAYCOUNT_ACTUALCY365: return f * k360over365;
    case DAYCOUNT_ACTUALACTUAL: {
        DAYCOUNT only{};
        only.daycount_method = (signed char)method;
        const double denom = cmo_daycount_denom(cmop, dcp ? dcp : &only, &only, 0, end, (int)used);
        return denom > 0 ? f * 360.0 / denom : f;
    }
    default:
        cm_errdieno(cmop, "CM_CALC_MB_RATE_FRACPER: B bad daycount", method);
        return f;
    }
}

} // namespace

int64_t cm_calc_mb_accrual_enddate(CMO *cmop, int64_t date, int day, int nmonths_back)
{
    int64_t d = date != 0 ? date : cmop->cmo_latest_coll_paydate;
    if (day > 0) {
        d = d / 100 * 100 + day;
        if (coll_pay_day(cmop) < day) d = addmo_yyyymmdd(d, -1);
    }
    if (nmonths_back != 0) d = addmo_yyyymmdd(d, -nmonths_back);
    return d;
}

int cm_calc_mb_accrual_days_3(CMO *cmop, int64_t date, signed char method, const BUSINESSDAY *bdp, int day,
                              int nmonths_back, int period_months, int64_t min_start_date, int end_day_override)
{
    if (!business_day_active(bdp) && period_months == 1 && min_start_date <= 0 && end_day_override <= 0) {
        bool no_leap_day = false;
        switch (method) {
        case DAYCOUNT_30360:
        case DAYCOUNT_30365: return 30;
        case DAYCOUNT_ACTUAL360:
        case DAYCOUNT_ACTUAL365:
        case DAYCOUNT_ACTUALACTUAL: break;
        case DAYCOUNT_ACTUALCY360:
        case DAYCOUNT_ACTUALCY365: no_leap_day = true; break;
        default: cm_errdieno(cmop, "CMO_CALC_MB_ACCRUAL_DAYS: A bad daycount", method); return 0;
        }
        const int64_t end = cm_calc_mb_accrual_enddate(cmop, date, day, nmonths_back);
        const int d = day_of(end);
        const int prev = month_len(addmo_yyyymmdd(end / 100 * 100 + 1, -1), no_leap_day);
        if (d <= 28) return prev;
        const int r = std::max(0, prev - d);
        const int L = month_len(end / 100 * 100 + 1, no_leap_day);
        return L > d ? r + d : L + r;
    }
    int64_t end = cm_calc_mb_accrual_enddate(cmop, date, day, nmonths_back);
    int64_t start = addmo_yyyymmdd(end, -period_months);
    if (business_day_active(bdp)) {
        end = adjusted(cmop, end, bdp);
        start = adjusted(cmop, start, bdp);
    }
    if (min_start_date > 0) start = std::max(start, min_start_date);
    if (end_day_override > 0) end = cm_calc_mb_accrual_enddate(cmop, date, end_day_override, nmonths_back);
    DAYCOUNT only{};
    only.daycount_method = method;
    return cm_daycount(nullptr, method != 0 ? &only : nullptr, 0, end, start);
}

double cmo_calc_mb_rate_fracper(CMO *cmop, int64_t date, int per, const DAYCOUNT *dcp, const BUSINESSDAY *bdp, int day,
                                double days_given, double rate, double factor, double scale, int nmonths_back,
                                double *out_days, double *out_basis_days)
{
    double result, used, basis = 30.0;
    bool given = days_given > 0;
    if (!dcp && !bdp && !first_accrual_case(cmop, days_given)) {
        result = rate * factor;
        used = 30.0;
        if (given) {
            used = days_given;
            if (days_given != 30.0) result *= days_given / 30.0;
        }
    } else {
        const int method = method_at(dcp, per);
        const int bond = dcp ? dcp->daycount_bond : 0;
        if (out_basis_days || !given) {
            if (business_day_active(bdp))
                basis = cm_calc_mb_accrual_days_3(cmop, date, (signed char)method, bdp, day, nmonths_back, 1, 0, 0);
            else if (method == DAYCOUNT_30360 || method == DAYCOUNT_30365)
                basis = 30.0;
            else if (method >= DAYCOUNT_ACTUAL360 && method <= DAYCOUNT_ACTUALCY365)
                basis = cm_calc_mb_accrual_days_3(cmop, date, (signed char)method, nullptr, day, nmonths_back, 1, 0, 0);
            else
                cm_errdieno(cmop, "CM_CALC_MB_RATE_FRACPER: A bad daycount", method);
        }
        if (first_accrual_case(cmop, days_given)) {
            const int64_t x = cmop->cmo_first_collat_accrual_date;
            const bool long_past = date > x && (modiff_yyyymmdd(date, x) - nmonths_back) * 30 - 90 > basis;
            if (!long_past) {
                const double d = cm_calc_mb_accrual_days_3(cmop, date, (signed char)method, bdp, day, nmonths_back, 1,
                                                           x, 0);
                if (d != basis) {
                    days_given = d > 0 ? d : 1e-20;
                    given = true;
                }
            }
        }
        used = given ? days_given : basis;
        if (bond == 0) {
            int64_t end = cm_calc_mb_accrual_enddate(cmop, date, day, nmonths_back);
            if (method == DAYCOUNT_ACTUALACTUAL && business_day_active(bdp)) end = adjusted(cmop, end, bdp);
            result = fraction_by_method(cmop, method, dcp, end, used, rate, factor);
        } else {
            result = rate * factor;
            if (given) result *= used / 30.0;
        }
    }
    if (scale >= 0 && !given) {
        result *= scale;
        used *= scale;
    }
    if (out_days) *out_days = used;
    if (out_basis_days) *out_basis_days = basis;
    return result;
}

namespace {

/* The day-count and business-day rules of a pool's interest, payment and
** servicing for the stage in force. */
struct PoolRules {
    const DAYCOUNT *int_dcp = nullptr;
    const BUSINESSDAY *pay_bdp = nullptr;
    const DAYCOUNT *serv_dcp = nullptr;
    const BUSINESSDAY *serv_bdp = nullptr;
    int lag = 0;
    int day = 1;
};

PoolRules pool_rules(CMO *cmop, POOL_INFO *pip, MB *mbp)
{
    PoolRules r;
    if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_pay_day > 0) r.day = pip->pi_loanattrp->loanattr_pay_day;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (!sp) return r;
    if (sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT) {
        r.int_dcp = cm_pi_daycountp(cmop, pip, mbp);
        r.pay_bdp = cm_pi_businessdayp(cmop, pip, mbp, 0);
    } else {
        r.int_dcp = sp->cmpiserv_daycountp;
        r.pay_bdp = sp->cmpiserv_bday_pay;
    }
    r.serv_dcp = sp->cmpiserv_serv_daycountp;
    r.serv_bdp = pip->pi_serv_businessday_method > 0 ? r.pay_bdp : nullptr;
    r.lag = sp->cmpiserv_accrual_lag;
    return r;
}

/* The given accrual days of the pool's first periods. */
double first_days(const CMO *cmop, const POOL_INFO *pip, int per, int deal_per)
{
    const LOANATTR *la = pip->pi_loanattrp;
    if (!la) return 0.0;
    int i = 0;
    switch (la->loanattr_accrual_mode) {
    case 1: i = per; break;
    case 2: i = deal_per; break;
    case 3: i = deal_per + 1 - cmop->cmo_start_curper; break;
    default: return 0.0;
    }
    if (i >= 1 && i <= 13) return la->loanattr_accrual_days[i];
    return la->loanattr_accrual_mode == 3 ? 1e-20 : 0.0;
}

/* The pool's additional servicing fee of its own (MASTER_SERV), accrued by
** its own day count and, when asked, the payment business-day rule. */
double own_addl_fee(const CMO_PISERV_INFO *sp) { return sp ? sp->cmpiserv_master_serv : 0.0; }

/* Fills the work record's fractions for the block's loan period. mbp is
** the loan's block when the callback asks, NULL for a one-off question;
** keep_formula set leaves the servicing formula out of the adjustment. */
void fill_fractions(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, int64_t date, int per, int deal_per,
                    double serv_rate_override, double days_given, bool skip_formula = false,
                    const PoolRules *rulesp = nullptr)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    PoolRules r = rulesp ? *rulesp : pool_rules(cmop, pip, mbp);
    const EXPR formula = sp && !skip_formula ? sp->cmpiserv_expr_servfee : nullptr;
    const double addl = own_addl_fee(sp);
    /* A servicing formula or a fee of the pool's own moves the servicing
    ** rate each period; a rate override moves it only without a formula.
    ** Bond-value runs keep the pool's servicing rate as it stands, and so
    ** does the projection of a pool's remaining cash flows for PV_POOL: it
    ** holds the rate in force when it starts. */
    bool adjust = !cmop->cmo_bv_collat && cmop->cmo_uses_pv_pool != 2 &&
                  (formula || addl > 0 || serv_rate_override != 0);
    /* A loan still in its forward periods (its prefunding) earns nothing
    ** unless the run keeps the prefunding interest; a prefunding coupon of
    ** its own then accrues on plain 30-day months. */
    if (mbp && wp->w_fwd_nper > 0 && wp->w_fwd_nper >= wp->w_per) {
        if (!cmop->cmo_prefund_loan_payint) {
            wp->w_grossrate = 0;
            wp->w_servrate = 0;
            adjust = false;
        } else if (pip->pi_gtpm_init_coup > 0) {
            r.int_dcp = r.serv_dcp = nullptr;
            r.pay_bdp = r.serv_bdp = nullptr;
        }
    }
    if (days_given == 0) days_given = first_days(cmop, pip, per, deal_per);
    const double scale = (wp->w_first_per_trunc & 3) && wp->w_per <= 1 ? wp->w_first_per_frac : -1.0;
    const double k1200 = 1.0 / 1200.0;
    wp->w_grossrate_frac = cmo_calc_mb_rate_fracper(cmop, date, per, r.int_dcp, r.pay_bdp, r.day, days_given,
                                                    wp->w_grossrate, k1200, scale, r.lag, &wp->w_accr_frac,
                                                    &wp->w_accr_frac_pmt);
    if (wp->w_negrate_accrual && wp->w_grossrate <= 0) {
        double ref = wp->w_raw_grossrate;
        if (ref == -1e20) ref = (wp->w_wadp ? wp->w_wadp->wad_rate_cut : 0.0) + wp->w_grossrate;
        wp->w_negrate_frac = cmo_calc_mb_rate_fracper(cmop, date, per, r.int_dcp, r.pay_bdp, r.day, days_given,
                                                      ref - wp->w_grossrate, k1200, scale, r.lag, &wp->w_accr_frac,
                                                      &wp->w_accr_frac_pmt);
    }
    if (adjust) {
        const double old = wp->w_servrate;
        wp->w_servrate += serv_rate_override;
        if (formula)
            wp->w_servrate = cm_eval_pool_expr_collatper(cmop, pip, mbp, formula, -1) + cm_addl_serv_fee(cmop, pip);
        /* The pool's own fee accrues by its own rules: it leaves the rate
        ** for the servicing fraction and comes back with its own. */
        if (addl > 0) wp->w_servrate -= addl;
        wp->w_servrate_frac = cmo_calc_mb_rate_fracper(cmop, date, per, r.serv_dcp, r.serv_bdp, r.day, days_given,
                                                       wp->w_servrate, k1200, scale, r.lag, nullptr, nullptr);
        if (addl > 0) {
            const BUSINESSDAY *bdp = sp->cmpiserv_master_bday_method > 0 ? r.pay_bdp : nullptr;
            wp->w_servrate_frac += cmo_calc_mb_rate_fracper(cmop, date, per, sp->cmpiserv_master_daycountp, bdp, r.day,
                                                            days_given, addl, k1200, scale, r.lag, nullptr, nullptr);
            wp->w_servrate += addl;
        }
        /* A gross coupon keeps its level: the net terms fall as the
        ** servicing rate rises. */
        if (pip->pi_coupon_given) {
            const double rise = wp->w_servrate - old;
            wp->w_arm_margin -= rise;
            wp->w_arm_life_cap -= rise;
            wp->w_arm_life_floor = std::max(wp->w_arm_life_floor - rise, 0.0);
        }
    } else {
        wp->w_servrate_frac = cmo_calc_mb_rate_fracper(cmop, date, per, r.serv_dcp, r.serv_bdp, r.day, days_given,
                                                       wp->w_servrate, k1200, scale, r.lag, nullptr, nullptr);
    }
    /* A loan paying in kind: the PIK rate (its formula's value in the
    ** period when it has one) accrues by the PIK terms' own day count and
    ** business-day rule, on the pool's pay day and accrual lag. */
    if (mbp && wp->w_pik_on && sp && sp->cmpiserv_pikp) {
        const PI_PIK *pk = sp->cmpiserv_pikp;
        const double rate =
            pk->pik_expr_rate ? cm_eval_pool_expr_collatper(cmop, pip, mbp, pk->pik_expr_rate, -1) : pk->pik_rate;
        wp->w_pik_frac = cmo_calc_mb_rate_fracper(cmop, date, per, pk->pik_daycountp, pk->pik_bdayp, r.day, days_given,
                                                  rate, k1200, scale, r.lag, nullptr, nullptr);
    }
    wp->w_addl_fee_frac = 0;
    if (const INTRATE *ip = cm_get_pi_special_serv_intratep(cmop, pip, sp)) {
        const double rate =
            ip->intrate_expr ? cm_eval_pool_expr_collatper(cmop, pip, mbp, ip->intrate_expr, -1) : ip->intrate_rate;
        const bool own = ip->intrate_daycountp || ip->intrate_bdayp;
        wp->w_addl_fee_frac = cmo_calc_mb_rate_fracper(
            cmop, date, per, own ? ip->intrate_daycountp : r.serv_dcp, own ? ip->intrate_bdayp : r.serv_bdp, r.day,
            days_given, rate, k1200, scale, r.lag, nullptr, nullptr);
    }
}

/* One-off fractions of a pool backed by a child deal's tranche: the
** tranche's first block, in the stage in force at the date, lends its day
** count, business day, accrual days and coupon; servicing follows the same
** rules without lag. A tranche without blocks gives no rules and accrues
** at its own coupon. */
void child_fractions(CMO *cmop, POOL_INFO *pip, MB_WORK *wp, int64_t date, int per, int deal_per,
                     double serv_rate_override, int mode, bool addl_only)
{
    CMO *childp = pip->pi_cmop;
    const char *trname = cm_backing_trname(pip);
    TRANCHE *trp = cmo_child_trname_to_trp(cmop, childp, trname, 1);
    BLOCK *blkp = trp && trp->t_block_list ? cmo_child_trname_to_first_blkp(cmop, childp, trname, 0) : nullptr;
    PoolRules r;
    if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_pay_day > 0) r.day = pip->pi_loanattrp->loanattr_pay_day;
    double days_given = 0.0;
    double coupon = trp ? trp->t_settled_coupon : 0.0;
    DAYCOUNT resolved{};
    std::optional<BlockStageScope> stage;
    if (blkp) {
        stage.emplace(childp, blkp, date);
        /* A VECTOR rule takes the method of the child's period of the
        ** date; the fractions below see that method alone. */
        const DAYCOUNT *dcp = blkp->pb_cur_daycountp;
        const int method = method_at(dcp, dcp ? cm_deal_paydate_to_curper(childp, date) : 0);
        if (dcp) {
            resolved = *dcp;
            resolved.daycount_method = (signed char)method;
            r.int_dcp = &resolved;
        }
        r.pay_bdp = blkp->pb_cur_businessdayp;
        r.serv_dcp = r.int_dcp;
        r.serv_bdp = r.pay_bdp;
        days_given = cm_count_block_ndays_accrue_int(childp, blkp, date, method, blkp->pb_cur_businessdayp, 0);
        coupon = blkp->pb_cur_coupon;
    }
    if (mode == 1) {
        wp->w_grossrate = serv_rate_override > 0 ? serv_rate_override : coupon;
    } else {
        wp->w_servrate = mode == 2 ? (serv_rate_override > 0 ? serv_rate_override : 0.0) : cm_addl_serv_fee(cmop, pip);
    }
    fill_fractions(cmop, pip, nullptr, wp, date, per, deal_per, 0.0, days_given, addl_only, &r);
}

} // namespace

double cm_calc_gross_serv_fracpers(CMO *cmop, POOL_INFO *pip, MB *mbp, int64_t date, int per, int deal_per,
                                   double serv_rate_override, double days_given, int mode)
{
    if (mbp) {
        MB_WORK *wp = mbp->mb_workp;
        if (wp) fill_fractions(cmop, pip, mbp, wp, date, per, deal_per, serv_rate_override, days_given);
        return 0.0;
    }
    if (mode < 1 || mode > 3) {
        if (cm_cmoerrp(cmop)->cmoerr_errchk_level < 0) return 0.0;
        char msg[80];
        snprintf(msg, sizeof msg, "CM_CALC_GROSS_SERV_FRACPERS incorrect mode %d ", mode);
        CMOERR *errp = cm_cmoerrp(cmop);
        CmoKeep<int> count(errp->cmoerr_bracket_count);
        ++errp->cmoerr_bracket_count;
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0.0;
    }
    MB_WORK w{};
    const double servfee = cmop->cmo_bv_collat ? pip->pi_bv_servfee : pip->pi_servfee;
    /* The additional fee of a pool with a fee of its own: the servicing
    ** formula stays out of it and the pool's fee accrues by its own rules. */
    const bool addl_only = mode == 3 && own_addl_fee(pip->pi_servp) > 0 && !cmop->cmo_bv_collat;
    if (pip->pi_cmop && pip->pi_cmop != (CMO *)(void *)pip->pi_pnum) {
        child_fractions(cmop, pip, &w, date, per, deal_per, serv_rate_override, mode, addl_only);
        return mode == 1 ? w.w_grossrate_frac : w.w_servrate_frac;
    }
    if (mode == 1) {
        if (serv_rate_override > 0) {
            w.w_grossrate = serv_rate_override;
        } else if (pip->pi_component) {
            /* A component loan's coupon is what the component blocks of
            ** its group earn this period: the deal's period is set up
            ** and the blocks' interest paid before it is read. */
            cm_credit_run_payinit(cmop, 0);
            cm_init_block_flags(cmop);
            pay_blocks_int(cmop, 0);
            w.w_grossrate = cm_mb_calc_components_intrate(cmop, pip) + servfee;
        } else {
            w.w_grossrate = pip->pi_coupon + servfee;
        }
        w.w_servrate = 0;
    } else {
        w.w_servrate = mode == 2 ? (serv_rate_override > 0 ? serv_rate_override : servfee - cm_addl_serv_fee(cmop, pip))
                                 : cm_addl_serv_fee(cmop, pip);
    }
    fill_fractions(cmop, pip, nullptr, &w, date, per, deal_per, 0.0, days_given, addl_only);
    return mode == 1 ? w.w_grossrate_frac : w.w_servrate_frac;
}

const INTRATE *cm_get_pi_special_serv_intratep(CMO *cmop, POOL_INFO *pip, const CMO_PISERV_INFO *sp)
{
    if (sp && sp->cmpiserv_special_servfeep) return sp->cmpiserv_special_servfeep;
    if (!cmop->cmo_special_servicing) return nullptr;
    const int g = pip->pi_groupno > 0 ? pip->pi_groupno : 0;
    const GROUP *gp = cm_coll_groupp(cmop, g);
    if (gp && gp->group_special_servfee) return static_cast<const INTRATE *>(gp->group_special_servfee);
    if (g != 0) {
        const GROUP *g0 = cm_coll_groupp(cmop, 0);
        if (g0 && g0->group_special_servfee) return static_cast<const INTRATE *>(g0->group_special_servfee);
    }
    return nullptr;
}

double cm_addl_serv_fee(CMO *cmop, POOL_INFO *pip)
{
    if (cm_collat_svc_double) {
        cm_collat_svc_double(cmop, "cm_addl_serv_fee", pip);
        return 0.0;
    }
    double fee = 0.0;
    if (const CMO_PISERV_INFO *sp = pip->pi_servp) fee += sp->cmpiserv_master_serv + sp->cmpiserv_trustee;
    if (!cmop->cmo_has_master_service_fee && !cmop->cmo_has_trustee_fee) return fee;
    /* The deal's fees are the group's. While the deal's collateral is
    ** still being read the pool's group may not exist yet: a fee record
    ** read so far for group 0 then stands for it, as it does for every
    ** group without a fee of its own. */
    const int g = pip->pi_groupno > 0 ? pip->pi_groupno : 0;
    if (cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp[g])
        return fee + cm_coll_masttrust_fee(cmop, g, 0, 1) + cm_coll_masttrust_fee(cmop, g, 0, 0);
    const GROUP *g0 = cmop->cmo_vgroupp && cmop->cmo_vgroupp[0] ? cmop->cmo_vgroupp[0] : nullptr;
    if (!g0) return fee;
    if (cmop->cmo_has_master_service_fee && g0->group_has_master_serv_fee && g0->group_master_serv_fee != -1e20)
        fee += g0->group_master_serv_fee;
    if (cmop->cmo_has_trustee_fee && g0->group_has_trustee_fee && g0->group_trustee_fee != -1e20)
        fee += g0->group_trustee_fee;
    return fee;
}

int cm_mb_daycount_method_at(const DAYCOUNT *dcp, int age) { return method_at(dcp, age); }

double cm_mb_calc_components_intrate(CMO *cmop, POOL_INFO *pip)
{
    const int g = pip->pi_groupno > 0 ? pip->pi_groupno : 0;
    /* The period interest of the group's component blocks: paid at once,
    ** or left to the payment rules. */
    double interest = 0.0;
    for (const BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next)
        if (bp->pb_trp && bp->pb_trp->t_component && (bp->pb_groupno > 0 ? bp->pb_groupno : 0) == g)
            interest += bp->pb_int_paid + bp->pb_int_topay;
    double base = 0.0;
    if (cmop->cmo_collatper >= 2) {
        base = cm_coll_prev_bal(cmop, g);
    } else {
        /* Before the group has a history, its pools' balances from their
        ** factors, by the share of each pool its block stands for (the
        ** interest share in an interest-only group). */
        const bool io_group = g > 0 && cm_coll_group_or_die(cmop, g)->group_interest_only;
        for (POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp) {
            if (g > 0 && p->pi_groupno != g) continue;
            const double bal = p->pi_origbal != 0 ? p->pi_factors[0] * p->pi_origbal
                               : p->pi_category != PI_CATEGORY_CASH ? p->pi_factors[0]
                                                                    : 0.0;
            p->pi_curbal = bal;
            base += bal * 0.01 * (io_group ? p->pi_pct_int : p->pi_pct_princ);
        }
    }
    return base < 0.0005 ? 0.0 : interest * 1200.0 / base;
}

/* A collateral transaction's accrued interest reaches it through engine/collat/cmocollat_proj_hooks.h. */
[[maybe_unused]] static const bool g_collat_proj_registered =
    (cm_collat_set_rate_fracper_hook(cmo_calc_mb_rate_fracper), true);
