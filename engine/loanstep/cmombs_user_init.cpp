/*
** The per-loan step callback at the start of a loan and of each of its
** periods: the loan's set-up at the calculator's work set-up (optional
** steps, payment kind from the loan's formulas, arrearage, non-performing
** state, the per-loan record) and the terms in force at the start of a
** period (host-governed assumptions, the period's date, the gross and
** servicing fractions). Terms whose models are not built yet stop the run
** with "not yet supported".
*/
#include <cstdio>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_accr.h"
#include "engine/loanstep/cmombs_income.h"
#include "engine/loanstep/cmombs_user_int.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

namespace {

constexpr const char *kFn = "cm_mb_user_1per_fcn";

/* The recovery lag of a loan with arrearage is capped at 60 months. */
void check_arrearage(MbUserCall &c)
{
    MB_WORK *wp = c.wp;
    const int lag = wp->w_def_type ? wp->w_recov_lag : 0;
    if (lag > 60) {
        char msg[300];
        snprintf(msg, sizeof msg, "For deal %.200s recovery lag may not exceed 60 months on assets with arrearage",
                 c.cmop->cmo_dealname ? c.cmop->cmo_dealname : "");
        cm_errdie(c.cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    cm_not_yet_supported(c.cmop, kFn, "arrearage");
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

} // namespace

int mbu_step_loan_init(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    const CMO_PISERV_INFO *sp = c.sp;
    const LOANATTR *la = c.pip->pi_loanattrp;

    wp->w_user_steps = 0;
    wp->w_min_remterm_per = 0;
    /* Revenue streams are projected by steps not built yet. */
    if (c.pip->pi_category == 14) cm_not_yet_supported(cmop, kFn, "revenue streams");

    /* The loan's own formulas decide how its coupon and payment are found. */
    if (sp) {
        if (sp->piserv_expr_grossrate) {
            wp->w_rate_class = 4;
            if (wp->w_pay_type == 2) wp->w_pay_type = 1;
            wp->w_rate_vects = 1;
        }
        if (sp->cmpiserv_expr_addl_balred) wp->w_user_steps |= 0x1;
        if (sp->cmpiserv_expr_addl_pmt) wp->w_user_steps |= 0x2;
        if (sp->cmpiserv_expr_curpmt)
            wp->w_pay_type = 6;
        else if (sp->cmpiserv_expr_amort)
            wp->w_pay_type = 7;
        if (sp->cmpiserv_expr_servfee) wp->w_rate_vects = 1;
        if (sp->cmpiserv_arrearagep) check_arrearage(c);
    }

    /* Forbearance is declared by the loan's forborne amounts. */
    wp->w_forb_mode = 0;
    if (cmop->cmo_loan_adj_on && sp && sp->cmpiserv_forbear_total > 0 && sp->cmpiserv_forbear_factor > 0)
        cm_not_yet_supported(cmop, kFn, "forbearance");

    /* The per-loan record starts each run afresh; a restarted loan keeps
    ** its record. */
    WAD *wadp = c.wadp = cm_alloc_wadp(cmop, wp);
    wadp->wad_ratemod_flags = 0;
    wadp->wad_rate_cut = 0;
    wadp->wad_int_reduce = wadp->wad_int_reduced = 0;
    wadp->wad_blend_rate = wadp->wad_blend_rate_frac = 0;
    wadp->wad_next_curpmt = 0;
    wadp->wad_defint = 0;
    wp->w_ratemod_reset_other = wp->w_grossrate;
    wp->w_nonperf = 0;
    wp->w_unpaid_int_bal = 0;

    /* A non-performing loan: cured in full, cured without pay, or not. */
    if (sp && sp->cmpiserv_nonperf_type != 0) {
        const int cure = c.cfap ? c.cfap->cfa_cure_non_performing : 0;
        wp->w_nonperf = cure == 1 ? 2 : cure == 2 ? 4 : 1;
    }

    wp->w_has_draws = 0;
    if (la && la->loanattr_draw_term > 0) cm_not_yet_supported(cmop, kFn, "draws");
    if (wp->w_balloon_per > 0 && cmop->cmo_balloonext_nmonths_max > 0) set_balloon_extension(c);
    if (sp && sp->cmpiserv_phasep) cm_not_yet_supported(cmop, kFn, "phase loans");
    if (sp && sp->cmpiserv_stlp) cm_not_yet_supported(cmop, kFn, "student loans");
    if (sp && sp->cmpiserv_rmlp) cm_not_yet_supported(cmop, kFn, "reverse-mortgage lines");
    if (sp && sp->cmpiserv_wbp) cm_income_asset_init(cmop, c.pip);
    return 0;
}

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

    if (cmop->cmo_has_phase_loans && c.sp && c.sp->cmpiserv_phasep) cm_not_yet_supported(cmop, kFn, "phase loans");
    const LOANATTR *la = c.pip->pi_loanattrp;
    if (la && la->loanattr_int_reset_day > 0 && la->loanattr_int_reset_day != c.pay_day)
        cm_not_yet_supported(cmop, kFn, "rate resets on a day of their own");
    wp->w_ratemod_reset_gross = wp->w_grossrate;
    if (wp->w_fwd_nper > 0 && p == wp->w_fwd_nper + 1) cm_not_yet_supported(cmop, kFn, "forward-start loans");

    cm_calc_gross_serv_fracpers(cmop, c.pip, mbp, cmop->cmo_curdate, c.a, cmop->cmo_curper, 0.0, c.days, 0);

    /* A loan paying less often than monthly on business days accrues the
    ** days of its whole payment interval. */
    const BUSINESSDAY *bdp = c.sp ? c.sp->cmpiserv_bday_pay : nullptr;
    if (wp->w_nonmonthly && bdp && bdp->bday_method > 0)
        cm_not_yet_supported(cmop, kFn, "interest of loans paying less often than monthly on business days");
    return 0;
}
