/*
** The per-loan step callback: the common part of every call (the loan's
** period in the deal's period fields, the accrual-days override, the
** assumptions in force), the dispatch of the 31 steps, and the short steps
** of rates, payments, lockouts, limits, penalties, the loan's PrepayScript
** and the host's loan-governing hook.
*/
#include "engine/loanstep/cmombs_user.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_accr.h"
#include "engine/loanstep/cmombs_arrears.h"
#include "engine/loanstep/cmombs_draw.h"
#include "engine/loanstep/cmombs_rmtg.h"
#include "engine/loanstep/cmombs_user_int.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/qelm_types.h"
#include "engine/scripts/cmoscript_prepay.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

constexpr const char *kFn = "cm_mb_user_1per_fcn";
constexpr double kConvert = -999999.0;

/* The accrual-days override of the loan's period from the loan's first
** accrual days: by loan age, by deal period or by loan period. */
double first_accrual_days(const CMO *cmop, const POOL_INFO *pip, int p, int a)
{
    const LOANATTR *la = pip->pi_loanattrp;
    if (!la) return 0.0;
    int i = 0;
    switch (la->loanattr_accrual_mode) {
    case 1: i = a; break;
    case 2: i = cmop->cmo_curper; break;
    case 3: i = p; break;
    default: return 0.0;
    }
    if (i >= 1 && i <= 13) return la->loanattr_accrual_days[i];
    return la->loanattr_accrual_mode == 3 ? 1e-20 : 0.0;
}

CFASSUM *assumptions_in_force(CMO *cmop)
{
    if (cm_thread_on(cmop)) return cm_thread_get_cfassump(cmop);
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    QELM *qp = topp->cmo_assoc_qelmp ? topp->cmo_assoc_qelmp : cmop->cmo_assoc_qelmp;
    return qp ? &qp->qelm_cfassum : nullptr;
}

const DAYCOUNT *interest_daycount(MbUserCall &c)
{
    if (!c.sp) return nullptr;
    if (c.sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT) return cm_pi_daycountp(c.cmop, c.pip, c.mbp);
    return c.sp->cmpiserv_daycountp;
}

const BUSINESSDAY *payment_businessday(MbUserCall &c)
{
    if (!c.sp) return nullptr;
    if (c.sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT) return cm_pi_businessdayp(c.cmop, c.pip, c.mbp, 0);
    return c.sp->cmpiserv_bday_pay;
}

/* A term loan whose last payment falls on a day of month other than its
** pay day accrues its last period (balloon or maturity) up to that day:
** the days of the period by the loan's day count, ending on the final
** day. 0 (regular days) for every other period and loan. */
double final_period_days(MbUserCall &c)
{
    const CMO_PISERV_INFO *s = c.sp;
    const MB_WORK *wp = c.wp;
    if (c.pip->pi_category != PI_CATEGORY_TERMLOAN || c.p <= 0 || !s) return 0.0;
    if (c.p != wp->w_balloon_per && c.p != wp->w_remterm) return 0.0;
    const int64_t final_date = s->cmpiserv_maturity_date;
    if (final_date <= 0 || final_date % 100 == c.pay_day) return 0.0;
    CMO *cmop = c.cmop;
    const int64_t first = cmop->cmo_first_collat_accrual > 1 && cmop->cmo_start_curper == 1
                              ? cmop->cmo_first_collat_accrual_date
                              : 0;
    const int method = cm_mb_daycount_method_at(interest_daycount(c), c.a);
    return cm_calc_mb_accrual_days_3(cmop, cmop->cmo_curdate, (signed char)method, payment_businessday(c), c.pay_day,
                                     s->cmpiserv_accrual_lag, 1, first, (int)(final_date % 100));
}

double first_period_scale(const MB_WORK *wp, int p)
{
    return (wp->w_first_per_trunc & 3) && p <= 1 ? wp->w_first_per_frac : -1.0;
}

/* ---- Steps of rates and payments ---- */

int step_pmt_calc(MbUserCall &c)
{
    MB_WORK *wp = c.wp;
    if (c.p > 0 && c.p <= wp->w_fwd_nper) return 0;
    if (c.cmop->cmo_curdate == 0) c.cmop->cmo_curdate = mbu_coll_date(c.cmop, c.p);
    if (c.sp && c.sp->piserv_expr_grossrate) {
        wp->w_grossrate = mbu_formula(c, c.sp->piserv_expr_grossrate);
        if (c.wadp) cm_apply_wad_ratemods(wp, c.wadp);
        mbu_gross_fracs(c);
        wp->w_curpmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
        return 0;
    }
    mbu_gross_fracs(c);
    return 0;
}

int step_serv_frac(MbUserCall &c)
{
    MB_WORK *wp = c.wp;
    if (c.p == 0) {
        const BUSINESSDAY *bdp = c.pip->pi_serv_businessday_method > 0 ? payment_businessday(c) : nullptr;
        wp->w_servrate_frac = cmo_calc_mb_rate_fracper(
            c.cmop, c.cmop->cmo_curdate, c.a, c.sp ? c.sp->cmpiserv_serv_daycountp : nullptr, bdp, c.pay_day, c.days,
            wp->w_servrate, 1.0 / 1200.0, first_period_scale(wp, c.p), c.sp ? c.sp->cmpiserv_accrual_lag : 0, nullptr,
            nullptr);
        return 0;
    }
    cm_calc_gross_serv_fracpers(c.cmop, c.pip, c.mbp, c.cmop->cmo_curdate, c.a, c.cmop->cmo_curper, 0.0, c.days, 0);
    return 0;
}

int step_draw_rate(MbUserCall &c)
{
    double *out = static_cast<double *>(c.stepdata);
    MB_WORK *wp = c.wp;
    const double base = out ? *out : 0.0;
    if (out) *out = 0.0;
    const CFASSUM *a = c.cfap;
    if (!wp->w_has_draws || !a || a->cfa_draw_n_rates < 1 || !a->cfa_draw_vrates) return 0;
    /* Past its draw period, or while its draw-stop formula holds, the
    ** loan draws nothing. */
    const LOANATTR *la = c.pip->pi_loanattrp;
    if (la && c.a > la->loanattr_draw_term) return 0;
    if (c.sp && c.sp->cmpiserv_expr_draw_lockout && mbu_formula(c, c.sp->cmpiserv_expr_draw_lockout) != 0) return 0;

    /* The draw speed converts like a prepayment speed of the deal's draw
    ** type. */
    CMO *cmop = c.cmop;
    const int n = a->cfa_draw_n_rates;
    const int p = c.p;
    const double speed = a->cfa_draw_vrates[p > n ? n : p < 1 ? 1 : p];
    const double smm = wp->w_smm, prep_speed = wp->w_prep_speed;
    const unsigned char prep_type = wp->w_prep_type;
    PRP_CURVE *ppcp = wp->w_ppcp;
    if (wp->w_draw_ppc_type != cmop->cmo_draw_ppc_type) {
        cm_setup_w_draw_ppc(cmop, c.pip, wp, cmop->cmo_draw_ppc_type);
        wp->w_draw_ppc_type = (unsigned char)cmop->cmo_draw_ppc_type;
    }
    wp->w_prep_type = (unsigned char)cmop->cmo_draw_ppc_type;
    wp->w_prep_speed = speed;
    if (wp->w_draw_ppcp) wp->w_ppcp = static_cast<PRP_CURVE *>(wp->w_draw_ppcp);
    cmbs_prp_conv(wp, p);
    double rate = wp->w_smm;
    wp->w_smm = smm;
    wp->w_prep_speed = prep_speed;
    wp->w_prep_type = prep_type;
    wp->w_ppcp = ppcp;

    /* Basis 1: the rate applies to the balance cap on what the surviving
    ** commitment may draw, not to the balance drawn. */
    switch (a->cfa_draw_basis) {
    case 0:
    case 2:
    case 3: break;
    case 1:
        if (base > 0) rate *= wp->w_bal_cap * wp->w_draw_base / base;
        break;
    default: rate = 0; break;
    }
    if (out) *out = rate;
    return 0;
}

/* The share of the balloon that is extended rather than paid: asked in the
** balloon period; 1 with the share in the step data when the loan's
** balloon is extended. */
int step_balloon_extend_frac(MbUserCall &c)
{
    double *out = static_cast<double *>(c.stepdata);
    if (out) *out = 0.0;
    const MB_WORK *wp = c.wp;
    if (c.cmop->cmo_balloonext_nmonths_max == 0) return 0;
    const BALLOONEXT *e = cm_balloonext_in_force(c.cmop, wp);
    if (!e || wp->w_n_balloonext >= c.cmop->cmo_n_balloon_extensions) return 0;
    if (c.sp && (c.sp->cmpiserv_flags & PISERV_DEFAULT_LOCKOUT_LOANDATA)) return 0; /* defeased */
    if (wp->w_balloon_per <= 0 || c.p != wp->w_balloon_per || wp->w_balloonext_nmonths < 1) return 0;
    if (out) *out = e->balloonext_pct_extend * 0.01;
    return 1;
}

/* Moves the balloon of a loan out by the months asked for: the fee, the
** coupon step-up, the amortisation of the extension, the term, and the
** next extension of the run's list. */
int step_balloon_extend(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    BALLOONEXT *e = cm_balloonext_in_force(cmop, wp);
    if (!e) return 0;
    const int total = wp->w_balloonext_done + wp->w_balloonext_nmonths;
    if (total > cmop->cmo_balloonext_nmonths_max) {
        char msg[400];
        snprintf(msg, sizeof msg,
                 "for pool %.100s set in prepayment fcn total #months of balloon extension=%d exceeds "
                 "qelm_balloonext_nmonths_max=%d - need to be set before calling "
                 "qelm_cashflows/qelm_set_pmt_to_pmt_mode",
                 cm_pip_name(c.pip), total, cmop->cmo_balloonext_nmonths_max);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    /* The balloon never moves past the loan's last period. */
    int n = wp->w_balloonext_nmonths;
    if (wp->w_max_per > 0 && wp->w_balloon_per + n > wp->w_max_per) n = std::max(0, wp->w_max_per - wp->w_balloon_per);
    wp->w_balloon_per = (int16_t)(wp->w_balloon_per + n);
    wp->w_balloonext_done = (int16_t)(wp->w_balloonext_done + n);
    wp->w_balloonext_nmonths = 0;

    wp->w_fee_per = (int16_t)c.p;
    wp->w_fee_pct = e->balloonext_fee_pct;
    wp->w_fee_timing = (int16_t)e->balloonext_fee_apply;

    const double s = e->balloonext_coupon_stepup;
    if (s != 0) {
        wp->w_grossrate += s;
        mbu_gross_fracs(c);
        if (wp->w_arm_life_cap > 0) wp->w_arm_life_cap += s;
        if (wp->w_arm_life_floor > 0) wp->w_arm_life_floor += s;
    }

    bool repay = false;
    switch (e->balloonext_amort_type) {
    case 0:
    case 4:
    case 9:
        wp->w_amort_start_age = (int16_t)c.a;
        wp->w_pay_type = 13;
        repay = true;
        break;
    case 2:
        wp->w_amort_start_age = 9999;
        repay = true;
        break;
    case 99:
        if (wp->w_amort_start_age == 9999 || s != 0) repay = true;
        else if (wp->w_pay_type != 2 && wp->w_remterm_frac == 0) wp->w_remterm_frac = wp->w_remterm;
        break;
    default: cm_errdieno(cmop, "CM_MB_USER_1PER_FCN: Balloon extension amort bad", e->balloonext_amort_type);
    }
    if (wp->w_remterm < wp->w_balloon_per) wp->w_remterm = wp->w_balloon_per;
    if (wp->w_remterm_frac > 0 && wp->w_remterm_frac < wp->w_balloon_per) wp->w_remterm_frac = wp->w_balloon_per;
    if (repay) wp->w_curpmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);

    if (wp->w_n_balloonext < 255) wp->w_n_balloonext++;
    if (wp->w_n_balloonext < cmop->cmo_n_balloon_extensions) {
        const BALLOONEXT *next = cm_balloonext_in_force(cmop, wp);
        wp->w_balloonext_nmonths = next ? (int16_t)next->balloonext_nmonths : 0;
    }
    return 0;
}

/* ---- The PrepayScript and the host's hook ---- */

int step_prepay_script(MbUserCall &c)
{
    cm_eval_prepayscript(c.cmop, nullptr, c.pip, c.mbp);
    return 0;
}

int step_govern_loancf(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    auto hook = reinterpret_cast<CMO_GOVERN_LOANCF_FCN>(cmop->cmo_opinfo_govern_loancf_fcn);
    if (!hook) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_MB_USER_1PER_FCN: Null cmo_opinfo_govern_loancf_fcn", "", "");
        return 0;
    }
    /* Scheduled flows alone need no assumptions of the host. */
    if (c.mbp->mb_penalty_probe) return 0;
    {
        CmoCallbackFrame frame(cmop);
        hook(cmop->cmo_assoc_qelmp, c.pip, wp);
        frame.done();
    }
    if (wp->w_smm == kConvert) {
        cmbs_prp_conv(wp, c.p);
        wp->w_prep_type = 'F';
    }
    if (wp->w_mdr == kConvert) {
        cmbs_def_conv(wp, c.mbp);
        wp->w_def_type = '^';
    }
    return 0;
}

/* ---- Lockouts, limits and penalties ---- */

const YM *loan_ym(const MbUserCall &c) { return static_cast<const YM *>(c.pip->pi_ymp); }

/* A formula whose value is not a number counts as not 0. */
bool formula_true(double v) { return std::isnan(v) || v != 0.0; }

int step_prepay_lockout(MbUserCall &c)
{
    const YM *ymp = loan_ym(c);
    if (!ymp || !ymp->ym_expr_lockout_when) return 0;
    return formula_true(mbu_formula(c, ymp->ym_expr_lockout_when)) ? 1 : 0;
}

int step_prepay_limit(MbUserCall &c)
{
    double *io = static_cast<double *>(c.stepdata);
    const int type = (int)*io;
    if (type != 0 && type != 1) {
        cm_errdieno(c.cmop, "CM_MB_USER_1PER_FCN: Incorrect PREPLIMIT type for FCN_CURPER_PREPAY_LIMIT", type);
        return 0;
    }
    const YM *ymp = loan_ym(c);
    if (!ymp || !ymp->ym_expr_limit[type]) return 0;
    double v = mbu_formula(c, ymp->ym_expr_limit[type]);
    if (type == 1) v *= c.wp->w_bal_mult;
    *io = v;
    return 1;
}

int step_penalty_ym(MbUserCall &c)
{
    double *out = static_cast<double *>(c.stepdata);
    const YM *ymp = loan_ym(c);
    if (!ymp || !ymp->ym_expr_formula) return 0;
    double v = mbu_formula(c, ymp->ym_expr_formula);
    const int level = c.cmop->cmo_parent_cmop ? 12 : 10;
    if (v <= -5e-05 && cm_cmoerrp(c.cmop)->cmoerr_errchk_level >= level) {
        char msg[400];
        snprintf(msg, sizeof msg, "Deal %.200s loan %.100s prepaypenalty YM is negative (%f) ",
                 c.cmop->cmo_dealname ? c.cmop->cmo_dealname : "", c.pip->pi_pnum, v);
        CmoCheck check(c.cmop, level);
        cm_errdie(c.cmop, level, nullptr, msg, "", "");
    }
    *out = v * c.wp->w_bal_mult;
    return 0;
}

int step_default_lockout(MbUserCall &c)
{
    double *io = static_cast<double *>(c.stepdata);
    if (c.sp && c.sp->cmpiserv_expr_default_lockout && formula_true(mbu_formula(c, c.sp->cmpiserv_expr_default_lockout)))
        *io = 0.0;
    return 0;
}

// The period's payment from the loan's own payment formula; `what` names
// the step in the message of a loan without one.
int payment_from_formula(MbUserCall &c, EXPR expr, const char *what)
{
    if (!expr) {
        cm_errdie(c.cmop, CM_ERRLEVEL_FATAL, nullptr, what, "", "");
        return 0;
    }
    c.wp->w_curpmt = mbu_formula(c, expr) * c.wp->w_bal_mult;
    return 0;
}

int step_curpmt_calc(MbUserCall &c)
{
    return payment_from_formula(c, c.sp ? c.sp->cmpiserv_expr_curpmt : nullptr,
                                "USER_1PER_FCN_CURPER_CURPMT_CALC: null cmpiserv_expr_curpmt");
}

int step_amort_calc(MbUserCall &c)
{
    return payment_from_formula(c, c.sp ? c.sp->cmpiserv_expr_amort : nullptr,
                                "USER_1PER_FCN_CURPER_AMORT_CALC: null cmpiserv_expr_amort");
}

int step_rule78(MbUserCall &c)
{
    double *out = static_cast<double *>(c.stepdata);
    *out = cm_eval_ym_rule78(c.cmop, c.pip, c.p);
    return 0;
}

int step_forb_recov_fracs(MbUserCall &c)
{
    /* The run's forbearance recovery share of the period serves every
    ** cause and the share still pending; without it every cause recovers
    ** in full and nothing is expected of what is pending. */
    double *f = static_cast<double *>(c.stepdata);
    const CFASSUM *a = c.cfap;
    if (!a || a->cfa_forb_recov_nfrac < 1 || !a->cfa_forb_recov_vfrac) {
        f[0] = f[1] = f[2] = f[4] = 1.0;
        f[3] = 0.0;
        return 0;
    }
    const int n = a->cfa_forb_recov_nfrac;
    const double v = a->cfa_forb_recov_vfrac[c.p > n ? n : c.p < 1 ? 1 : c.p];
    for (int i = 0; i < 5; i++) f[i] = v;
    return 0;
}

int step_finish(MbUserCall &c)
{
    auto *flag = static_cast<unsigned char *>(c.stepdata);
    if (flag && *flag) cmo_reset_assum_no_activity(c.cmop, 0, 2, c.stepdata, 0);
    return 0;
}

int step_is_defeased(MbUserCall &c)
{
    return c.sp && (c.sp->cmpiserv_flags & PISERV_DEFAULT_LOCKOUT_LOANDATA) ? 1 : 0;
}

/* A reverse-mortgage line's payment of the period: its limits grow, its
** premium and fee are financed, and the borrower's scheduled payment and
** draw go out when they were not added to the balance at the period's
** start. */
int step_rml_draw(MbUserCall &c)
{
    MB_WORK *wp = c.wp;
    if (!c.sp || !c.sp->cmpiserv_rmlp || !c.wadp || !c.wadp->wad_rmlp) return 0;
    const PI_RML *r = c.sp->cmpiserv_rmlp;
    RML_RUN *rp = c.wadp->wad_rmlp;
    const double m = 1.0 + (r->rml_growth_rate != -1.0 ? r->rml_growth_rate / 1200.0
                                                       : r->rml_mi_rate / 1200.0 + wp->w_grossrate_frac);
    if (rp->rml_principal_limit_amt > 0) rp->rml_principal_limit_amt *= m;
    if (rp->rml_available_loc_amt > 0) rp->rml_available_loc_amt *= m;
    wp->w_curpmt = -(rp->rml_mip_amt + rp->rml_serv_amt);
    if (rp->rml_pay_on == 0) {
        if (c.cfap && c.cfap->cfa_draw_basis == 2) rp->rml_draw_amt *= m;
        cm_rml_limit_draw_by_avail_loc(c.cmop, c.pip, r, rp, wp->w_wala + c.p);
        wp->w_curpmt -= rp->rml_sched_pmt_amt + rp->rml_draw_amt;
    }
    return 0;
}

/* A payment reset: the payment-change cap of the servicing record in force,
** the pool's or, for a loan with ARM stages, that of the stage in force at
** the loan's age. A record without a payment-cap formula keeps the cap of
** the loan's terms. */
int step_arm_pmt_reset(MbUserCall &c)
{
    CMO_PISERV_INFO *s = c.sp;
    if (!s) return 0;
    if (c.pip->pi_armp) {
        PI_ARM *armp = cm_get_current_armp(c.cmop, c.pip->pi_armp, c.wp->w_wala, c.p);
        s = armp ? armp->arm_servp : nullptr;
        if (!s) return 0;
    }
    if (s->cmpiserv_expr_pmtcap) c.wp->w_pay_cap = mbu_formula(c, s->cmpiserv_expr_pmtcap) * 0.01;
    return 0;
}

int dispatch(MbUserCall &c, unsigned step)
{
    switch (step) {
    case USER_1PER_FCN_LOAN_INIT: return mbu_step_loan_init(c);
    case USER_1PER_FCN_CURPER_TERMS: return mbu_step_curper_terms(c);
    case USER_1PER_FCN_CURPER_PMT_CALC: return step_pmt_calc(c);
    case USER_1PER_FCN_CURPER_DRAW_RATE: return step_draw_rate(c);
    case USER_1PER_FCN_CURPER_RATE_FRAC: mbu_gross_fracs(c); return 0;
    case USER_1PER_FCN_CURPER_SERV_FRAC: return step_serv_frac(c);
    case USER_1PER_FCN_BALLOON_EXTEND_FRAC: return step_balloon_extend_frac(c);
    case USER_1PER_FCN_BALLOON_EXTEND: return step_balloon_extend(c);
    case USER_1PER_FCN_PREPAY_SCRIPT: return step_prepay_script(c);
    case USER_1PER_FCN_GOVERN_LOANCF: return step_govern_loancf(c);
    case USER_1PER_FCN_PREPAY_LOCKOUT: return step_prepay_lockout(c);
    case USER_1PER_FCN_CURPER_PREPAY_LIMIT: return step_prepay_limit(c);
    case USER_1PER_FCN_PREPAYPENALTY_YM: return step_penalty_ym(c);
    case USER_1PER_FCN_CURPER_COLLECT: return mbu_step_collect(c);
    case USER_1PER_FCN_CURPER_ARREARS: return mbu_step_arrears(c);
    case USER_1PER_FCN_CURPER_CURPMT_CALC: return step_curpmt_calc(c);
    case USER_1PER_FCN_CURPER_AMORT_CALC: return step_amort_calc(c);
    case USER_1PER_FCN_PREPAYPENALTY_RULE78: return step_rule78(c);
    case USER_1PER_FCN_DEFAULT_LOCKOUT: return step_default_lockout(c);
    case USER_1PER_FCN_CURPER_DRAW_FRAC: return 0; /* no credit-line draw record is read yet */
    case USER_1PER_FCN_CURPER_CFADJ: return mbu_step_cfadj(c);
    case USER_1PER_FCN_CURPER_ADDL_PMT: return mbu_step_addl_pmt(c);
    case USER_1PER_FCN_CURPER_GROUP_ACCUM: return c.cmop->cmo_side_calc ? 0 : mbu_step_group_accum(c);
    case USER_1PER_FCN_ARM_PMT_RESET: return step_arm_pmt_reset(c);
    case USER_1PER_FCN_CURPER_RML_DRAW: return step_rml_draw(c);
    case USER_1PER_FCN_CURPER_CFADJ_REDUCE: return mbu_step_cfadj_reduce(c);
    case USER_1PER_FCN_FORB_RECOV_FRACS: return step_forb_recov_fracs(c);
    case USER_1PER_FCN_FINISH: return step_finish(c);
    case USER_1PER_FCN_IS_DEFEASED: return step_is_defeased(c);
    case USER_1PER_FCN_CFADJ_SCALE: return mbu_step_cfadj_scale(c);
    case USER_1PER_FCN_STL_CAPINT_REDUCE: return mbu_step_stl_capint_reduce(c);
    default: return 0;
    }
}

} // namespace

/* ---- Common helpers ---- */

CFASSUM *cm_loan_cfassum_in_force(CMO *cmop) { return assumptions_in_force(cmop); }

BALLOONEXT *cm_balloonext_in_force(CMO *cmop, const MB_WORK *wp)
{
    /* The deal's set in force (cm_reset_balloon_extensions): the loan's
    ** contracted extensions, or the run's own. */
    if (cmop->cmo_default_balloonextp && cmop->cmo_default_balloonextp != (void *)global_dummy_balloon_extension) {
        CFASSUM *a = assumptions_in_force(cmop);
        auto *v = static_cast<BALLOONEXT *>(cmop->cmo_default_balloonextp);
        if (!a || v != a->cfa_vballoon_extensions) {
            const int n = cmop->cmo_n_balloon_extensions;
            if (n < 1) return nullptr;
            return &v[wp && wp->w_n_balloonext < n ? wp->w_n_balloonext : n - 1];
        }
    }
    const int n = std::min<int>(cmop->cmo_n_balloon_extensions, CFA_N_BALLOON_EXTENSIONS);
    if (n < 1) return nullptr;
    CFASSUM *a = assumptions_in_force(cmop);
    if (!a) return nullptr;
    const int i = wp && wp->w_n_balloonext < n ? wp->w_n_balloonext : n - 1;
    return &a->cfa_vballoon_extensions[i];
}

int64_t mbu_coll_date(CMO *cmop, int p) { return addmo_yyyymmdd(cmop->cmo_latest_coll_paydate, p); }

double mbu_formula(MbUserCall &c, void *exprp)
{
    return cm_eval_pool_expr_collatper(c.cmop, c.pip, c.mbp, static_cast<EXPR>(exprp), -1);
}

double mbu_rate_frac(MbUserCall &c, double r, bool with_days)
{
    MB_WORK *wp = c.wp;
    return cmo_calc_mb_rate_fracper(c.cmop, c.cmop->cmo_curdate, c.a, interest_daycount(c), payment_businessday(c),
                                    c.pay_day, c.days, r, 1.0 / 1200.0, first_period_scale(wp, c.p),
                                    c.sp ? c.sp->cmpiserv_accrual_lag : 0, with_days ? &wp->w_accr_frac : nullptr,
                                    with_days ? &wp->w_accr_frac_pmt : nullptr);
}

void mbu_gross_fracs(MbUserCall &c)
{
    MB_WORK *wp = c.wp;
    wp->w_grossrate_frac = mbu_rate_frac(c, wp->w_grossrate, true);
    if (wp->w_negrate_accrual && wp->w_grossrate <= 0) {
        double ref = wp->w_raw_grossrate;
        if (ref == -1e20) ref = (c.wadp ? c.wadp->wad_rate_cut : 0.0) + wp->w_grossrate;
        wp->w_negrate_frac = mbu_rate_frac(c, ref - wp->w_grossrate, true);
    }
}

/* ---- The callback ---- */

int cm_mb_user_1per_fcn(void *dealp, void *poolp, MB *mbp, int step, void *stepdata)
{
    CMO *cmop = static_cast<CMO *>(dealp);
    POOL_INFO *pip = static_cast<POOL_INFO *>(poolp);
    /* A block asked outside a projection (a lockout probe of the run's
    ** speeds) may have no work record: the steps then read an empty one,
    ** and there is no loan to set up. */
    MB_WORK *wp = mbp->mb_workp;
    MB_WORK none{};
    if (!wp) {
        if ((unsigned)step == USER_1PER_FCN_LOAN_INIT) return 0;
        wp = &none;
    }

    MbUserCall c{};
    c.cmop = cmop;
    c.pip = pip;
    c.mbp = mbp;
    c.wp = wp;
    c.sp = pip->pi_servp;
    c.wadp = wp->w_wadp;
    c.stepdata = stepdata;
    c.p = wp->w_per;
    c.a = (int)wp->w_per + (int)wp->w_wala - (int)wp->w_age_shift;

    /* The deal's period fields describe the loan's period for the step's
    ** formulas; they are put back on every way out. */
    CmoKeep<int32_t> keep_collat_per(cmop->cmo_collat_per);
    CmoKeep<int32_t> keep_curper(cmop->cmo_curper);
    CmoKeep<int64_t> keep_curdate(cmop->cmo_curdate);
    cmop->cmo_collat_per = c.p;
    cmop->cmo_curper = cmop->cmo_start_curper - 1 + c.p;
    cmop->cmo_curdate = wp->w_per_date;

    c.days = first_accrual_days(cmop, pip, c.p, c.a);
    c.cfap = assumptions_in_force(cmop);
    const LOANATTR *la = pip->pi_loanattrp;
    c.pay_day = la && la->loanattr_pay_day > 0 ? la->loanattr_pay_day : 1;
    if (c.days == 0) c.days = final_period_days(c);
    if ((unsigned)step == USER_1PER_FCN_CURPER_TERMS) cmop->cmo_curdate = mbu_coll_date(cmop, c.p);

    if ((unsigned)step >= USER_1PER_FCN_N_STEPS) {
        cm_errdieno(cmop, "CM_MB_USER_1PER_FCN: bad step", step);
        return 0;
    }
    return dispatch(c, (unsigned)step);
}

/* ---- Loan services ---- */

WAD *cm_alloc_wadp(CMO *cmop, MB_WORK *wp)
{
    if (!wp->w_wadp) {
        wp->w_wadp = static_cast<WAD *>(norvasys_sizemalloc_exact(sizeof(WAD), &cmop->cmo_sys, nullptr));
        wp->w_wadp->wad_mult = 1.0;
    }
    return wp->w_wadp;
}

void cm_free_wadp(CMO *cmop, WAD **wadpp, int keep)
{
    WAD *wadp = wadpp ? *wadpp : nullptr;
    if (!wadp) return;
    /* The rate modifications are detached first, then released. */
    WAD_RATEMOD *m = wadp->wad_ratemods;
    wadp->wad_ratemods = nullptr;
    while (m) {
        WAD_RATEMOD *next = m->ratemod_next;
        norvasys_free(m, sizeof(WAD_RATEMOD), &cmop->cmo_sys, nullptr);
        m = next;
    }
    if (wadp->wad_swap_ring) norvasys_free(wadp->wad_swap_ring, 4 * sizeof(WAD_SWAP), &cmop->cmo_sys, nullptr);
    wadp->wad_swap_ring = nullptr;
    cm_free_arr(cmop, &wadp->wad_arrearsp);
    cm_free_rml_run(cmop, &wadp->wad_rmlp);
    if (keep) return;
    norvasys_free(wadp, sizeof(WAD), &cmop->cmo_sys, nullptr);
    *wadpp = nullptr;
}

void cm_apply_wad_ratemods(MB_WORK *wp, WAD *wadp)
{
    wadp->wad_ratemod_flags = 0;
    wadp->wad_rate_cut = 0;
    bool pending_reset = false, first_reset = false;
    bool first = true;
    for (const WAD_RATEMOD *m = wadp->wad_ratemods; m && m->ratemod_op != 255; m = m->ratemod_next, first = false) {
        const double v = m->ratemod_value;
        if (v == -999) continue;
        const unsigned char flags_before = wadp->wad_ratemod_flags;
        double r;
        bool done = false;
        if (m->ratemod_kind == 0) {
            r = wp->w_grossrate;
            if (v == -998) {
                r = wp->w_ratemod_reset_gross;
                if (first && wadp->wad_ratemod_flags == 0) first_reset = true;
                wadp->wad_ratemod_flags |= CMBS_RATEMOD_CHANGED;
                pending_reset = true;
                done = true;
            }
        } else {
            r = wp->w_ratemod_reset_other;
            wadp->wad_ratemod_flags |= CMBS_RATEMOD_CHANGED;
            pending_reset = false;
            if (v == -998) {
                if (first && flags_before == 0) first_reset = true;
                wadp->wad_ratemod_flags |= CMBS_RATEMOD_CHANGED | CMBS_RATEMOD_LAST_RESET;
                pending_reset = true;
                done = true;
            }
        }
        if (!done) {
            bool changed = false;
            switch (m->ratemod_op) {
            case 0:
                /* A cut beyond a positive coupon takes the coupon to 0; a
                ** coupon at or below 0 is not cut further. */
                if (v != 0 && !(r <= 0 && v > 0)) {
                    r = r > 0 && v > r ? r - wp->w_grossrate : r - v;
                    changed = true;
                }
                break;
            case 1:
                if (v != 0) {
                    r *= 1.0 - (v < 1.0 ? v : 1.0);
                    changed = true;
                }
                break;
            case 2:
                r = v > 0 ? v : 0.0;
                changed = true;
                break;
            case 3:
                if (r > v) r = v;
                changed = true;
                break;
            default: break;
            }
            if (changed) {
                wadp->wad_ratemod_flags |= CMBS_RATEMOD_CHANGED;
                pending_reset = false;
            }
        }
        wadp->wad_rate_cut += wp->w_grossrate - r;
        wp->w_grossrate = r;
    }
    if (first_reset) wadp->wad_ratemod_flags |= CMBS_RATEMOD_FIRST_RESET;
    if (pending_reset) wadp->wad_ratemod_flags |= CMBS_RATEMOD_LAST_RESET;
    wadp->wad_int_reduced = 0;
    if (std::fabs(wadp->wad_int_reduce) > 1e-8) {
        const double x = wadp->wad_int_reduce < wp->w_grossrate ? wadp->wad_int_reduce : wp->w_grossrate;
        wp->w_grossrate -= x;
        wadp->wad_int_reduced += x;
    }
}
