/*
** The per-loan step callback at the start of a loan and of each of its
** periods: the loan's set-up at the calculator's work set-up (optional
** steps, payment kind from the loan's formulas, arrearage, non-performing
** state, the per-loan record) and the terms in force at the start of a
** period (host-governed assumptions, the period's date, the gross and
** servicing fractions, the loan's arrearage and forborne amounts, a
** coupon reset on a day of its own, the end of a forward start, the
** stage in force and the step-up of a step-up loan, revenue
** streams without prepayment or default, the run's rate modifications
** with the payment they recompute, the interval interest of a loan
** paying less often than monthly on business days). Terms whose models
** are not built yet stop the run with "not yet supported".
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/tranches/cmotranche_acct.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/loanstep/cmombs_accr.h"
#include "engine/loanstep/cmombs_arrears.h"
#include "engine/loanstep/cmombs_income.h"
#include "engine/loanstep/cmombs_draw.h"
#include "engine/loanstep/cmombs_phase.h"
#include "engine/loanstep/cmombs_rmtg.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/loanstep/cmombs_user_int.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/reftab/cmodates_deal.h"
#include "sys/compdate.h"

namespace {

constexpr int kStdvarRmtgNewBalanceTiming = 43; /* standardized variable RMTG_NEW_BALANCE_TIMING */

constexpr const char *kFn = "cm_mb_user_1per_fcn";

constexpr int kCategoryRevenue = 14;

/* The loan's arrearage receivable starts afresh: its projection record
** (kept by the per-loan record, reused by a restarted loan) takes the
** loan's default and prepayment activity and recovery lag, which is capped
** at 60 months; the loan runs at least as long as the arrearage. */
void setup_arrearage(MbUserCall &c)
{
    MB_WORK *wp = c.wp;
    const auto *declp = static_cast<const PI_ARREARAGE *>(c.sp->cmpiserv_arrearagep);
    const bool defaults = wp->w_def_type != 0;
    const int lag = defaults ? wp->w_recov_lag : 0;
    if (lag > 60) {
        char msg[300];
        snprintf(msg, sizeof msg, "For deal %.200s recovery lag may not exceed 60 months on assets with arrearage",
                 c.cmop->cmo_dealname ? c.cmop->cmo_dealname : "");
        cm_errdie(c.cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return;
    }
    WAD *wadp = c.wadp = cm_alloc_wadp(c.cmop, wp);
    wadp->wad_arrearsp = cm_init_arr_loan(c.cmop, wadp->wad_arrearsp, declp, defaults, wp->w_prep_type != 0,
                                          lag < 0 ? 0 : lag, wp->w_adv_mode != 0);
    if (wp->w_remterm < declp->arrear_remterm) {
        wp->w_remterm_frac = wp->w_remterm;
        wp->w_remterm = (int16_t)declp->arrear_remterm;
    }
}

/* The loan's forborne amounts, scaled by the forbearance factor, into the
** work record: all of it into the part the deal treats forbearance as when
** the loan names no treatment, else the loss and non-paying parts as
** given. The part that is kept decides the mode: 1 as a loss, 2 as a
** non-paying balance. */
void setup_forbearance(MbUserCall &c)
{
    MB_WORK *wp = c.wp;
    const CMO_PISERV_INFO *sp = c.sp;
    wp->w_forb_bal = wp->w_forb_a = wp->w_forb_b = 0;
    wp->w_forb_has_a = wp->w_forb_has_b = 0;
    /* A loan without a servicing record forbears only by the run's
    ** adjustment: nothing forborne yet, the deal's kind. */
    const double f = sp ? sp->cmpiserv_forbear_factor : 0.0;
    int kind = sp ? sp->cmpiserv_forbear_method : 0;
    wp->w_forb_bal = sp ? sp->cmpiserv_forbear_total * f : 0.0;
    if (kind == 0) {
        kind = c.cmop->cmo_forbearance_treatment ? c.cmop->cmo_forbearance_treatment : 2;
        if (kind == 1) {
            wp->w_forb_a = wp->w_forb_bal;
            wp->w_forb_has_a = 1;
        } else {
            wp->w_forb_b = wp->w_forb_bal;
            wp->w_forb_has_b = 1;
        }
    } else {
        wp->w_forb_a = sp->cmpiserv_forbear_as_loss * f;
        wp->w_forb_b = sp->cmpiserv_forbear_as_nonpbal * f;
        if (wp->w_forb_a != 0) wp->w_forb_has_a = 1;
        if (wp->w_forb_b != 0) wp->w_forb_has_b = 1;
    }
    if (kind == 1) {
        wp->w_forb_mode = 1;
        wp->w_forb_has_a = 1;
    } else {
        wp->w_forb_mode = 2;
        wp->w_forb_has_b = 1;
    }
    /* No deal setting writes forbearance claims yet. */
    wp->w_forb_claims_vect = 0;
    wp->w_forb_recov_by_cb = (unsigned char)(c.cfap ? c.cfap->cfa_loss_severity_forb_method : 0);
}

/* The months of the loan's first balloon extension. A balloon that has
** already passed at set-up is extended by the months left of the
** extension's cycle of matured months. */
void set_balloon_extension(MbUserCall &c)
{
    MB_WORK *wp = c.wp;
    wp->w_balloonext_done = 0;
    const BALLOONEXT *e = cm_balloonext_in_force(c.cmop, wp);
    if (!e) {
        wp->w_balloonext_nmonths = 0;
        return;
    }
    wp->w_balloonext_nmonths = (int16_t)e->balloonext_nmonths;
    if (wp->w_balloon_past == 0 || e->balloonext_matured_nmonths == -1) return;
    const int m = e->balloonext_matured_nmonths;
    if (m == 0) {
        wp->w_balloonext_nmonths = 0;
    } else if (e->balloonext_matured_anchor == 0) {
        wp->w_balloonext_nmonths = (int16_t)(m - 1);
    } else {
        int t = wp->w_balloon_past - 9999;
        if (t <= 0 && m > 0) t += ((-t) / m + 1) * m;
        wp->w_balloonext_nmonths = (int16_t)(t - 1);
    }
}

/* The accrual period of the loan's period: its end date (the loan's pay
** day, the accrual lag) and its days by the loan's day count at age a. */
int64_t accrual_end(MbUserCall &c)
{
    return cm_calc_mb_accrual_enddate(c.cmop, c.cmop->cmo_curdate, c.pay_day, c.sp ? c.sp->cmpiserv_accrual_lag : 0);
}

int64_t first_accrual_date(const CMO *cmop)
{
    return cmop->cmo_first_collat_accrual > 1 && cmop->cmo_start_curper == 1 ? cmop->cmo_first_collat_accrual_date : 0;
}

const BUSINESSDAY *payment_bday(MbUserCall &c)
{
    if (!c.sp) return nullptr;
    if (c.sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT) return cm_pi_businessdayp(c.cmop, c.pip, c.mbp, 0);
    return c.sp->cmpiserv_bday_pay;
}

const DAYCOUNT *interest_dc(MbUserCall &c)
{
    if (!c.sp) return nullptr;
    if (c.sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT) return cm_pi_daycountp(c.cmop, c.pip, c.mbp);
    return c.sp->cmpiserv_daycountp;
}

/* A coupon that resets on a day of month other than the loan's pay day:
** the share of the period from the accrual start to the reset day, which
** the calculator keeps at the previous coupon when the coupon resets. */
void reset_day_blend(MbUserCall &c)
{
    WAD *wadp = c.wadp;
    const LOANATTR *la = c.pip->pi_loanattrp;
    if (wadp) wadp->wad_rate_blend = 0;
    if (!wadp || !la || la->loanattr_int_reset_day <= 0 || la->loanattr_int_reset_day == c.pay_day) return;
    const int64_t start = conv_to_valid_yyyymmdd(addmo_yyyymmdd(accrual_end(c), -1));
    int64_t reset = conv_to_valid_yyyymmdd(start / 100 * 100 + la->loanattr_int_reset_day);
    if (reset < start) reset = conv_to_valid_yyyymmdd(addmo_yyyymmdd(start / 100 * 100 + la->loanattr_int_reset_day, 1));
    const int period = cm_calc_mb_accrual_days_3(c.cmop, c.cmop->cmo_curdate,
                                                 (signed char)cm_mb_daycount_method_at(interest_dc(c), c.a),
                                                 payment_bday(c), c.pay_day, c.sp ? c.sp->cmpiserv_accrual_lag : 0, 1,
                                                 first_accrual_date(c.cmop), 0);
    if (period > 0) wadp->wad_rate_blend = (double)days_diff_yyyymmdd(reset, start) / period;
}

/* The first period after a forward start pays the loan's own coupon and
** servicing fee. The run keeps no forward coupons (no setting asks for
** them), so the coupon comes back whatever the loan's floor. */
void forward_start_ends(MbUserCall &c)
{
    MB_WORK *wp = c.wp;
    POOL_INFO *pip = c.pip;
    wp->w_grossrate = pip->pi_coupon + pip->pi_servfee; /* the net rate and the fee */
    if (c.wadp) cm_apply_wad_ratemods(wp, c.wadp);
    mbu_gross_fracs(c);
    wp->w_servrate = pip->pi_servfee;
    const BUSINESSDAY *bdp = pip->pi_serv_businessday_method > 0 ? payment_bday(c) : nullptr;
    wp->w_servrate_frac = cmo_calc_mb_rate_fracper(
        c.cmop, c.cmop->cmo_curdate, c.a, c.sp ? c.sp->cmpiserv_serv_daycountp : nullptr, bdp, c.pay_day, c.days,
        wp->w_servrate, 1.0 / 1200.0, (wp->w_first_per_trunc & 3) && c.p <= 1 ? wp->w_first_per_frac : -1.0,
        c.sp ? c.sp->cmpiserv_accrual_lag : 0, nullptr, nullptr);
    wp->w_curpmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
}

/* A fixed-rate level-pay loan paying less often than monthly on business
** days earns, in its payment month, the interest of the days of its whole
** payment interval up to the business-day adjusted accrual end. */
void nonmonthly_interval_interest(MbUserCall &c)
{
    MB_WORK *wp = c.wp;
    const BUSINESSDAY *bdp = payment_bday(c);
    if (!wp->w_nonmonthly || !wp->w_pay_month || !bdp || bdp->bday_method <= 0) return;
    if (wp->w_rate_class != 1 || wp->w_pay_type != 1 || c.p <= wp->w_fwd_nper) return;
    const DAYCOUNT *dcp = interest_dc(c);
    const int lag = c.sp ? c.sp->cmpiserv_accrual_lag : 0;
    const int ndays = cm_calc_mb_accrual_days_3(c.cmop, c.cmop->cmo_curdate,
                                                (signed char)cm_mb_daycount_method_at(dcp, c.a), bdp, c.pay_day, lag,
                                                wp->w_months_per_pay, first_accrual_date(c.cmop), 0);
    const int64_t end = cmo_adjust_bday(c.cmop, conv_to_valid_yyyymmdd(accrual_end(c)), const_cast<BUSINESSDAY *>(bdp),
                                        nullptr, nullptr, nullptr);
    wp->w_nonmonthly_pmt = cmo_calc_interest(c.cmop, wp->w_grossrate, dcp, 0, ndays, end, c.cmop->cmo_curper, wp->w_bal);
}

/* A line of credit: a loan with a draw period draws up to its maximum
** draw (a formula gives the amount each period instead), amortising
** negatively while it draws. */
void set_draws(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    const LOANATTR *la = c.pip->pi_loanattrp;
    const CMO_PISERV_INFO *sp = c.sp;
    wp->w_has_draws = 0;
    if (la && la->loanattr_draw_term > 0) {
        const bool formula = sp && sp->cmpiserv_expr_maxdraw;
        if (la->loanattr_max_draw > 0 || formula) {
            wp->w_has_draws = 1;
            wp->w_negam = 1;
            if (!formula) wp->w_bal_cap = la->loanattr_max_draw;
            if (wp->w_pay_type == 1) wp->w_pay_type = 8;
            /* The work record may come from another pool, whose group has
            ** another draw curve: build this loan's afresh. */
            if (wp->w_draw_ppcp) static_cast<PRP_CURVE *>(wp->w_draw_ppcp)->ppc_from_type = 0;
            cm_setup_w_draw_ppc(cmop, c.pip, wp, cmop->cmo_draw_ppc_type);
            wp->w_draw_ppc_type = (unsigned char)cmop->cmo_draw_ppc_type;
        }
    }
    wp->w_draw_basis = sp && (sp->cmpiserv_flags2 & PISERV2_MAX_DRAW_NON_REVOLVING) ? 1 : 0;
}

/* A reverse-mortgage line: the loan pays no scheduled amortisation and
** does not default; it finances its fees and the borrower's draws and
** payments. Its run record starts afresh with the limits of its terms;
** the draws it makes are its own, not the calculator's. */
void set_rml_line(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    const PI_RML *r = c.sp->cmpiserv_rmlp;
    RML_RUN *&rp = c.wadp->wad_rmlp;
    cm_free_rml_run(cmop, &rp);
    rp = cm_alloc_rml_run(cmop, r);
    wp->w_amort_start_age = 0;
    wp->w_pay_type = 12;
    wp->w_def_type = '^';
    wp->w_mdr = 0;
    wp->w_n_delinq_rates = 0;
    wp->w_n_delinq_buckets = 0;
    rp->rml_has_draws = wp->w_has_draws;
    wp->w_has_draws = 0;
    rp->rml_max_claim_amt = r->rml_max_claim;
    rp->rml_principal_limit_amt = r->rml_principal_limit;
    rp->rml_available_loc_amt = r->rml_avail_loc;
    rp->rml_init_limit_per = r->rml_init_per_len;
    rp->rml_avail_init = r->rml_init_per_len > 0 && r->rml_initp ? r->rml_initp->rml_principal_limit : -1.0;
    rp->rml_unput_frac = 0;
    rp->rml_put_idx = 0;
    wp->w_sched_kind = 3;
}

/* The reverse-mortgage line's amounts of the period: the borrower's
** scheduled payment and draw (added to the balance now when the deal
** asks for the new balance at the period's start), the servicing fee and
** the insurance premium on the balance. */
void rml_period(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    RML_RUN *rp = c.wadp->wad_rmlp;
    const PI_RML *r = c.sp->cmpiserv_rmlp;
    const int A = wp->w_wala + c.p;
    const int k = cmop->cmo_stdvar_vars ? cmop->cmo_stdvar_vars[kStdvarRmtgNewBalanceTiming] : 0;
    rp->rml_pay_on = k > 0 ? (int32_t)cm_eval_stdvar(cmop, k, cmop->cmo_curper, c.pip) : 0;
    rp->rml_sched_pmt_amt = 0;
    if (A <= r->rml_sched_pmt_term) {
        const PI_RML *t = rp->rml_init_limit_per < A || !r->rml_initp ? r : r->rml_initp;
        rp->rml_sched_pmt_amt = t->rml_sched_pmt * wp->w_bal_mult;
    }
    rp->rml_serv_amt = r->rml_servfee * wp->w_bal_mult;
    rp->rml_fha_put_amt = 0;
    rp->rml_draw_amt = 0;
    const CFASSUM *a = c.cfap;
    if (rp->rml_has_draws && a && a->cfa_draw_n_rates > 0 && a->cfa_draw_vrates) {
        double rate = 0;
        wp->w_has_draws = 1;
        cm_mb_user_1per_fcn(cmop, c.pip, c.mbp, USER_1PER_FCN_CURPER_DRAW_RATE, &rate);
        wp->w_has_draws = 0;
        if (rate != 0) {
            switch (a->cfa_draw_basis) {
            case 2: rp->rml_draw_amt = rp->rml_available_loc_amt > 0 ? rate * rp->rml_available_loc_amt : 0.0; break;
            case 3: rp->rml_draw_amt = r->rml_avail_loc > 0 ? rate * r->rml_avail_loc : 0.0; break;
            default: rp->rml_draw_amt = rate * rp->rml_max_claim_amt; break;
            }
        }
    }
    if (rp->rml_pay_on) {
        if (rp->rml_draw_amt != 0) {
            cm_rml_limit_draw_by_avail_loc(cmop, c.pip, r, rp, A);
            wp->w_bal += rp->rml_draw_amt;
        }
        wp->w_bal += rp->rml_sched_pmt_amt;
    }
    rp->rml_mip_amt = r->rml_mi_rate > 0 ? r->rml_mi_rate * wp->w_bal / 1200.0 : 0.0;
}

/* The run's rate modifications of the period (a fixed coupon as much as
** an adjustable one between its resets): the loan's list is rebuilt from
** the assumptions, the run's own modification first, then each of the
** host's further ones, and the coupon, taken back up by the cut in force,
** is cut afresh. When the cut moves, the payment follows: the loan keeps
** the term its current payment had left at the coupon before the move
** (interest only when that payment no longer covered the interest), and
** pays its balance off over that term at the new coupon. Child loans and
** student loans take no part. */
void rate_modifications(MbUserCall &c)
{
    const CFASSUM *a = c.cfap;
    WAD *wadp = c.wadp;
    if (!wadp || !a || !a->cfa_ratemodp || a->cfa_ratemodp->cfaratemod_nrate < 1) return;
    if (c.pip->pi_category == PI_CATEGORY_SWAP || (c.sp && c.sp->cmpiserv_stlp)) return;
    MB_WORK *wp = c.wp;
    WAD_RATEMOD *m = cm_setup_wad_ratemod(c.cmop, c.pip, wadp, nullptr, c.p, a->cfa_ratemodp);
    if (auto *const *more = static_cast<CFA_RATEMOD *const *>(a->cfa_v_addl_ratemodp))
        for (; m && *more; ++more) m = cm_setup_wad_ratemod(c.cmop, c.pip, wadp, &m->ratemod_next, c.p, *more);

    const double cut_was = wadp->wad_rate_cut;
    const double gross_was = wp->w_grossrate;
    wp->w_grossrate += cut_was;
    cm_apply_wad_ratemods(wp, wadp);
    /* The coupon the loan would pay without its modifications, for the
    ** deal's formulas: the one saved before the first change. */
    wadp->wad_premod = (wadp->wad_ratemod_flags & CMBS_RATEMOD_CHANGED) ? 1 : 0;
    if (std::fabs(wadp->wad_rate_cut - cut_was) <= 1e-8) return;

    mbu_gross_fracs(c);
    const int months = wp->w_nonmonthly && wp->w_months_per_pay > 0 ? wp->w_months_per_pay : 1;
    double term = cm_calc_pool_remterm(c.cmop, wp->w_bal, gross_was / 1200.0 * months, wp->w_curpmt);
    term = term > 0 ? term * months : 9999.0;
    wp->w_curpmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, term);
    wp->w_pay_caps_off = 1;
}

/* Every PHASEVAL #var of the deal back to 0. */
void clear_phase_values(CMO *cmop)
{
    for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next)
        if (dvp->dv_kind == DV_KIND_PHASEVAL)
            if (SYMVAR_INFO *ep = cm_symvar_entry(cmop, dvp->dv_varno)) ep->symvar_value = 0;
}

/* The step-up schedule entry of the loan's age a - 1, when its step-up
** stage is in force and its coupon resets this period: the entry's rate is
** the stage's margin without caps (a negative rate counts by its size, the
** caps at -999), and the coupon resets again at the next entry's age, or
** never after the last. A schedule without that age is a fault of the
** loan's set-up, reported while errors are checked; the stage then steps
** up by 0. */
void stepup_of_period(MbUserCall &c, PI_ARM *head)
{
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    const auto *up = static_cast<const STEPUP_INFO *>(head->arm_stepupp);
    const int age = c.a - 1;
    int i = 0;
    const int n = up && up->stepup_vmonths ? up->stepup_nsteps : 0;
    while (i < n && up->stepup_vmonths[i] < age) i++;
    double rate = 0.0;
    if (i < n && up->stepup_vmonths[i] == age) {
        rate = up->stepup_vincr[i];
        i++;
    } else if (cm_cmoerrp(cmop)->cmoerr_errchk_level > 0) {
        char msg[400];
        snprintf(msg, sizeof msg, "CMOSUB BUG: Deal %.200s stepup loan %.100s wala mismatched in MBSCALC(1) at per %d",
                 cmop->cmo_dealname ? cmop->cmo_dealname : "", c.pip->pi_pnum, cmop->cmo_curper);
        cm_errdie(cmop, 1, nullptr, msg, "", "");
    }
    const double cap = rate < 0 ? -999.0 : 999.0;
    wp->w_arm_margin = c.mbp->mb_arm_margin = std::fabs(rate);
    wp->w_arm_life_cap = wp->w_arm_per_cap = wp->w_arm_first_cap = cap;
    const int freq = i < n ? up->stepup_vmonths[i] - age : 9999;
    wp->w_arm_reset_freq = wp->w_pay_reset_freq = (int16_t)freq;
}

/* The stage in force at the loan's age, and the step-up of a step-up
** loan whose coupon resets in the period. */
void stages_and_stepups(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    cm_mb_user_nextstage_loan(cmop, c.pip, c.mbp, wp, c.a, 0);
    PI_ARM *head = c.pip->pi_armp;
    if (!head || !head->arm_stepupp || cm_get_current_armp(cmop, head, c.a, 0) != head) return;
    /* The calculator counts the reset down after this step: at 1 it
    ** resets in this period. */
    const bool resets = wp->w_rate_reset_cnt == 1 || wp->w_force_reset == 2;
    if (resets && c.p <= wp->w_remterm) stepup_of_period(c, head);
}

} // namespace

int mbu_step_loan_init(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    const CMO_PISERV_INFO *sp = c.sp;

    wp->w_user_steps = 0;
    wp->w_min_remterm_per = 0;

    /* The loan's own formulas decide how its coupon and payment are found. */
    if (sp) {
        if (sp->piserv_expr_grossrate) {
            wp->w_rate_class = 4;
            if (wp->w_pay_type == 2) wp->w_pay_type = 1;
            wp->w_rate_vects = 1;
        }
        if (sp->cmpiserv_expr_addl_balred) wp->w_user_steps |= CMBS_USTEP_CFADJ;
        if (sp->cmpiserv_expr_addl_pmt) wp->w_user_steps |= CMBS_USTEP_ADDL_PMT;
        if (sp->cmpiserv_expr_curpmt)
            wp->w_pay_type = 6;
        else if (sp->cmpiserv_expr_amort)
            wp->w_pay_type = 7;
        if (sp->cmpiserv_expr_servfee) wp->w_rate_vects = 1;
    }
    if (sp && sp->cmpiserv_arrearagep) setup_arrearage(c);

    /* Which cash-flow adjustments the periods take: a further loss and a
    ** forborne balance only where the deal carries its loans' losses. */
    const CFADJ *adj = c.cfap ? c.cfap->cfa_v_cfadj : nullptr;
    const auto on = [&](int k) { return adj && adj[k].cfadj_nfrac > 0; };
    const auto take = [&](int k, unsigned char bit) {
        wp->w_user_steps |= bit;
        if (adj[k].cfadj_basis == 5) wp->w_user_steps |= CMBS_USTEP_PMT_BASIS;
    };
    wp->w_forb_mode = 0;
    if (cmop->cmo_loan_adj_on) {
        if (!(wp->w_user_steps & CMBS_USTEP_CFADJ) && on(QELMCFADJ_ADDL_LOSS)) take(QELMCFADJ_ADDL_LOSS, CMBS_USTEP_CFADJ);
        /* Forbearance: by the run's adjustment, or by the loan's forborne amounts. */
        if (on(QELMCFADJ_ADDL_FORB) || (sp && sp->cmpiserv_forbear_total > 0 && sp->cmpiserv_forbear_factor > 0)) {
            if (!(wp->w_user_steps & CMBS_USTEP_CFADJ) && on(QELMCFADJ_ADDL_FORB)) take(QELMCFADJ_ADDL_FORB, CMBS_USTEP_CFADJ);
            setup_forbearance(c);
        }
    }
    for (int k : {QELMCFADJ_ADDL_MISCINT, QELMCFADJ_ADDL_PRINC, QELMCFADJ_ADDL_ADVANCE, QELMCFADJ_ADDL_INTLOSS}) {
        if (wp->w_user_steps & CMBS_USTEP_CFADJ_AMOUNTS) break;
        if (on(k)) take(k, CMBS_USTEP_CFADJ_AMOUNTS);
    }

    /* The balance the special-servicing fee is taken on, as the run asks. */
    wp->w_fee_basis = (unsigned char)(c.cfap ? c.cfap->cfa_spserv_balance_basis & 0xFF : 0);

    /* The per-loan record starts each run afresh; a restarted loan keeps
    ** its record. The record serves the pool's loans one after the other:
    ** the class of rate modifications the previous loan belonged to and
    ** its coupon before modification go with it. */
    WAD *wadp = c.wadp = cm_alloc_wadp(cmop, wp);
    wadp->wad_ratemod_flags = 0;
    wadp->wad_rate_cut = 0;
    /* The list of rate modifications an earlier loan or run left ends
    ** here: the calculator's coupon resets and the loan's coupon formula
    ** apply it, and only the period's first step builds it again, from
    ** the assumptions of this run and for a loan that takes part. */
    cm_setup_wad_ratemod(cmop, c.pip, wadp, nullptr, 0, nullptr);
    wadp->wad_mod_terms_class = 0;
    wadp->wad_premod = 0;
    wadp->wad_int_reduce = wadp->wad_int_reduced = 0;
    wadp->wad_blend_rate = wadp->wad_blend_rate_frac = 0;
    wadp->wad_next_curpmt = 0;
    wadp->wad_defint = 0;
    wp->w_ratemod_reset_other = wp->w_grossrate;
    wp->w_nonperf = 0;
    wp->w_nonperf_by_flags = 0;
    wp->w_perf_bal_off = 0;
    wp->w_unpaid_int_bal = 0;

    /* A non-performing loan: cured in full, cured without pay, or not. */
    if (sp && sp->cmpiserv_nonperf_type != 0) {
        const int cure = c.cfap ? c.cfap->cfa_cure_non_performing : 0;
        wp->w_nonperf = cure == 1 ? 2 : cure == 2 ? 4 : 1;
    }

    set_draws(c);
    if (wp->w_balloon_per > 0 && cmop->cmo_balloonext_nmonths_max > 0) set_balloon_extension(c);
    if (sp && sp->cmpiserv_phasep) cm_mb_user_phase_loan_init(cmop, c.pip);
    if (sp && sp->cmpiserv_stlp) mbu_stl_loan_init(c);
    if (sp && sp->cmpiserv_rmlp) set_rml_line(c);
    if (sp && sp->cmpiserv_wbp) cm_income_asset_init(cmop, c.pip);
    return 0;
}

/* The loan's coupon before the run's modifications, from the terms the deal
** gave as unmodified: their gross-rate formula, else their coupon plus
** their servicing rate when that is given. Unset (-1e20) without them; the
** readers then take the coupon in force plus the period's rate cut. */
static void set_raw_coupon(MbUserCall &c)
{
    MB_WORK *wp = c.wp;
    wp->w_raw_grossrate = PI_NOT_SET_DBL;
    const POOL_INFO *u = cm_get_unmodified_pip(c.cmop, c.pip, 0);
    if (!u) return;
    if (u->pi_servp && u->pi_servp->piserv_expr_grossrate) {
        const double r = mbu_formula(c, u->pi_servp->piserv_expr_grossrate);
        if (r != PI_NOT_SET_DBL) wp->w_raw_grossrate = r;
    } else if (u->pi_coupon != PI_NOT_SET_DBL) {
        wp->w_raw_grossrate = u->pi_coupon + (u->pi_servfee != PI_NOT_SET_DBL ? u->pi_servfee : 0.0);
    }
}

namespace {

/* The non-performing status the run's flags give the loan in the period:
** bit 0x40 reports its performing balance as 0; low bits 3 stop a loan
** performing, 1 cure a non-performing one (taking the run's haircut of its
** balance), 2 mark it cured without one. A loan the flags stop has no
** activity in the period; one cured after the first period gets back the
** mode it had. The unpaid interest a non-performing loan keeps starts when
** it stops performing: flags that keep it non-performing period after
** period add to it, so that a cure pays all of it. A loan the flags
** stopped stays stopped, with no activity and its assumptions off, in
** the periods whose flag says nothing (0) until a flag cures it. Gives
** whether the loan was switched off. */
bool non_performing_status(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    const int p = c.p;
    const CFASSUM *a = c.cfap;
    const int before = wp->w_nonperf;
    int status = 0;
    if (a && a->cfa_non_performing_n_flags > 0 && a->cfa_non_performing_vflags) {
        const int n = a->cfa_non_performing_n_flags;
        const int flag = a->cfa_non_performing_vflags[std::max(1, std::min(p, n))];
        /* The performing balance is reported as 0 in the periods whose
        ** flag carries 0x40, not from the first such period on. */
        wp->w_perf_bal_off = (flag & 0x40) ? 1 : 0;
        status = flag & 3;
        if (status == 3) {
            wp->w_nonperf = 1;
            wp->w_nonperf_by_flags = 1;
            if (before != 1) wp->w_unpaid_int_bal = 0;
        } else if (status == 1 && before == 1) {
            wp->w_nonperf = 3;
            wp->w_nonperf_by_flags = 0;
            const double h = a->cfa_cure_non_performing_haircut_frac;
            if (h > 0) {
                const double keep = std::max(1.0 - h, 0.0);
                wp->w_bal *= keep;
                wp->w_bal_mult *= keep;
                wp->w_unpaid_int_bal *= keep;
                wp->w_curpmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
                wp->w_delayrec_pending += 0.1;
            }
        } else if (status == 2 && before == 1) {
            wp->w_nonperf = 4;
            wp->w_nonperf_by_flags = 0;
        }
    }
    /* A loan its servicing terms give as non-performing keeps the treatment
    ** the calculator gives it; one the flags stop has no activity. */
    if (wp->w_nonperf == 1 && wp->w_nonperf_by_flags) {
        if (p == 1 || before != 1) cm_save_mbworkp_mode(cmop, c.mbp);
        cmo_set_mbworkp_noactivity_mode(cmop, wp, 0);
        if (c.stepdata) cmo_reset_assum_no_activity(cmop, nullptr, 5, c.stepdata, nullptr);
        return true;
    }
    if ((status == 1 || status == 2) && before == 1 && p > 1 && wp->w_savemp) cm_restore_mbworkp_mode(cmop, c.mbp);
    return false;
}

} // namespace

int mbu_step_curper_terms(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    MB *mbp = c.mbp;
    MB_WORK *wp = c.wp;
    const int p = c.p;

    /* Speeds governed by the host are converted by the hook's step. */
    if (cmop->cmo_opinfo_govern_loancf_fcn) {
        wp->w_prep_type = 100;
        if (cmop->cmo_loan_adj_on) {
            wp->w_def_type = mbp->mb_loss_type;
            wp->w_def_speed = mbp->mb_loss_vdefaults
                                  ? cmbs_vect_value(mbp->mb_loss_vdefaults, mbp->mb_loss_n_defaults, mbp->mb_vect_shift, p)
                                  : 0.0;
            wp->w_sev_state = 2;
            double sev = mbp->mb_loss_vseverity
                             ? cmbs_vect_value(mbp->mb_loss_vseverity, mbp->mb_loss_n_severity, mbp->mb_vect_shift, p)
                             : mbp->mb_loss_severity;
            if (wp->w_sev_method < 2) sev *= 0.01;
            wp->w_severity = sev;
        }
    }

    wp->w_per_date = cmop->cmo_curdate;
    wp->w_nonmonthly_pmt = 0;

    /* A phased loan's period is the sum of its phases' periods. */
    if (cmop->cmo_has_phase_loans && c.sp && c.sp->cmpiserv_phasep) return cm_mb_user_phase_loan_cf(cmop, c.pip, mbp);
    /* Another loan's PHASEVAL values do not carry over: a loan that is not
    ** a phase of a phased loan reads them as 0. */
    if (cmop->cmo_has_phaseval && !(c.sp && c.sp->cmpiserv_main_pip && c.sp->cmpiserv_main_pip != c.pip))
        clear_phase_values(cmop);
    reset_day_blend(c);
    /* A reset entry (-998) of the run's rate modifications keeps the
    ** coupon the period starts with; until a modification changes the
    ** coupon, the coupon and servicing rate are also the loan's coupon
    ** before modifications. */
    wp->w_ratemod_reset_gross = wp->w_grossrate;
    if (c.wadp && c.wadp->wad_ratemod_flags == 0) {
        c.wadp->wad_premod_grossrate = wp->w_grossrate;
        c.wadp->wad_premod_servfee = wp->w_servrate;
    }
    if (wp->w_fwd_nper > 0 && p == wp->w_fwd_nper + 1) forward_start_ends(c);
    if (cm_pi_stage_list(c.pip)) stages_and_stepups(c);

    cm_calc_gross_serv_fracpers(cmop, c.pip, mbp, cmop->cmo_curdate, c.a, cmop->cmo_curper, 0.0, c.days, 0);
    set_raw_coupon(c);

    /* A line of credit amortises negatively only while it may draw; its
    ** maximum-draw formula (a percentage of the original balance when
    ** given as one) caps the balance period by period. */
    if (wp->w_has_draws) {
        const LOANATTR *la = c.pip->pi_loanattrp;
        if (la && c.a > la->loanattr_draw_term) {
            wp->w_negam = 0;
        } else if (c.sp && c.sp->cmpiserv_expr_maxdraw) {
            double cap = mbu_formula(c, c.sp->cmpiserv_expr_maxdraw);
            if (c.sp->cmpiserv_flags & PISERV_DRAW_PCT) cap *= c.pip->pi_origbal / 100.0;
            wp->w_bal_cap = cap;
        }
    }

    /* An arrearage still owed keeps a paid-off loan open. */
    if (c.wadp && c.wadp->wad_arrearsp && c.wadp->wad_arrearsp->arr_total_bal != 0 && wp->w_bal == 0)
        wp->w_bal = 1e-10;

    if (c.sp && c.sp->cmpiserv_stlp) mbu_stl_period(c);
    if (c.sp && c.sp->cmpiserv_rmlp && c.wadp && c.wadp->wad_rmlp) rml_period(c);

    const bool switched_off = non_performing_status(c);

    /* A revenue stream neither prepays nor defaults; the assumptions it
    ** does not use are switched off for its period and put back by the
    ** period's finishing step. */
    if (c.pip->pi_category == kCategoryRevenue && !switched_off) {
        cmo_set_mbworkp_noactivity_mode(cmop, wp, 1);
        if (c.stepdata) {
            static_assert(sizeof(CMO_NOACT_SAVE) <= MB_STEPDATA_SIZE, "the calculator's finish block holds the save area");
            cmo_reset_assum_no_activity(cmop, nullptr, 5, c.stepdata, nullptr);
        }
    }

    /* The share of the loan in special servicing this period, by the run's
    ** special-servicing collections: the special-servicing fee is taken on
    ** that share of its basis (none without collections). */
    if (c.wadp) {
        const CFASSUM *a = c.cfap;
        const bool given = a && a->cfa_spserv_collect_nfrac > 0 && a->cfa_spserv_collect_vfrac;
        c.wadp->wad_fee_mult =
            given ? std::clamp(cmbs_vect_value(a->cfa_spserv_collect_vfrac, a->cfa_spserv_collect_nfrac, 0, p), 0.0, 1.0)
                  : 0.0;
    }

    rate_modifications(c);
    nonmonthly_interval_interest(c);
    return 0;
}
