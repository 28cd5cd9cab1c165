/*
** The run set-up of the work record (cmbs_init_workp): the loan's terms,
** rate class and payment type, the starting payment, the first period's
** prepayment and default rates, advancing and the pending loss vectors.
**
** Built this far: every rate class and payment type of monthly loans,
** balloons, every prepayment method, defaults with recovery spreads and
** initial pipelines, servicer advance vectors, delinquency buckets and
** scaled outputs, loans paying less often than monthly, forbearance as
** the step callback turns it on.
*/
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/calc/cmbs_int.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/runtime/cmoerr.h"

/* A fatal error of the run set-up through the deal's error path. */
[[noreturn]] static void refuse(void *dealp, const char *msg)
{
    cm_errdie((CMO *)dealp, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

void mbs_not_yet_supported(void *dealp, const char *fn, const char *what)
{
    std::string msg = fn;
    if (what) msg += std::string(": ") + what;
    msg += ": not yet supported";
    cm_errdie((CMO *)dealp, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    cm_dead_errdie(msg.c_str());
}

namespace {

/* The period fraction of an annual rate; the first period's factor
** applies to a truncated first period. */
double period_frac(const MB_WORK *wp, double rate)
{
    double f = rate / 1200.0;
    if ((wp->w_first_per_trunc & 3) && wp->w_per < 2) f *= wp->w_first_per_frac;
    return f;
}

/* A schedule read from loan age w_wala on: the vector moves by the age
** and loses as many entries, never fewer than none. */
template <class N> void shift_sched(double *v, int n, int shift, double **out, N *nout)
{
    shift = std::max(shift, 0);
    if (!v || n < 1 || shift >= n) {
        *out = nullptr;
        *nout = 0;
        return;
    }
    *out = v + shift;
    *nout = (N)(n - shift);
}

/* A step of the per-loan callback, when one is installed. */
int user_step(MB *mbp, MB_WORK *wp, int step, void *data = nullptr)
{
    if (!wp->w_user_1per_fcn) return 0;
    return wp->w_user_1per_fcn(wp->w_user_arg1, wp->w_user_arg2, mbp, step, data);
}

/* The gross (and negative-rate) fraction of the period from w_grossrate. */
void gross_frac(MB_WORK *wp)
{
    wp->w_grossrate_frac = period_frac(wp, wp->w_grossrate);
    if (wp->w_negrate_accrual && wp->w_grossrate <= 0) {
        double R = wp->w_raw_grossrate;
        if (R == -1e20) R = (wp->w_wadp ? wp->w_wadp->wad_rate_cut : 0.0) + wp->w_grossrate;
        wp->w_negrate_frac = period_frac(wp, R - wp->w_grossrate);
    }
}

/* A graduated payment that steps up from the current coupon (payment type
** 3): the level payment of 1e9 from the period where amortisation starts,
** walked back to period 1 dividing the payment by the step-up every 12
** months, scaled to the balance. */
double graduated_from_coupon(MB *mbp, MB_WORK *wp)
{
    const int start = mbp->mb_gpm_nper + 1 - wp->w_wala;
    const double bal = wp->w_bal;
    const int16_t per = wp->w_per;
    wp->w_bal = 1e9;
    wp->w_per = (int16_t)std::max(start, 1);
    double pmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
    wp->w_bal = bal;
    wp->w_per = per;
    const double step = 1.0 + mbp->mb_gpm_rate / 100.0;
    double B = 1e9;
    for (int j = 0; j < start - 1; j++) {
        if (j % 12 == 0) pmt /= step;
        B = (B + pmt) / (1.0 + wp->w_grossrate_frac);
    }
    return pmt * bal / B;
}

/* A graduated payment started at mb_gpm_coupon (payment type 4): the level
** payment of 1e9 over the full term at that coupon, walked forward over the
** loan's first w_wala + 1 months with a step-up every 12 months, scaled to
** the balance. */
double graduated_from_start_coupon(MB *mbp, MB_WORK *wp)
{
    const double gross = wp->w_grossrate;
    wp->w_grossrate = mbp->mb_gpm_coupon + wp->w_servrate;
    gross_frac(wp);
    user_step(mbp, wp, 4);
    const int n = wp->w_remterm + wp->w_wala;
    double pmt = n >= 1 ? cmbs_calc_level_pmt(wp, n, 1e9, wp->w_grossrate / 1200.0, n) : 0.0;
    wp->w_grossrate = gross;
    gross_frac(wp);
    user_step(mbp, wp, 4);
    const double step = 1.0 + mbp->mb_gpm_rate / 100.0;
    double B = 1e9;
    for (int j = 0; j <= wp->w_wala; j++) {
        if (j > 0 && j % 12 == 0) pmt *= step;
        const double interest = B * wp->w_grossrate_frac;
        if (pmt > interest) B -= pmt - interest; /* interest beyond the payment is not added */
    }
    return B > 0 ? pmt * wp->w_bal / B : 0.0;
}

} // namespace


void mbs_recompute_gross_frac(MB_WORK *wp) { gross_frac(wp); }

void mbs_recompute_serv_frac(MB_WORK *wp) { wp->w_servrate_frac = period_frac(wp, wp->w_servrate); }

int cmbs_init_workp(MB *mbp, MB_WORK *wp)
{
    if (!wp) return 1;
    wp->w_per = 0;
    wp->w_remterm_frac = 0;
    wp->w_balloon_past = 0;
    if (mbp->mb_freq == 0) return 6;

    wp->w_user_1per_fcn = mbp->mb_user_1per_fcn;
    wp->w_user_arg1 = mbp->mb_user_arg1;
    wp->w_user_arg2 = mbp->mb_user_arg2;
    wp->w_per_date = 0;
    wp->w_pay_caps_off = wp->w_has_draws = wp->w_negam = wp->w_no_sched_replay = 0;
    wp->w_nonmonthly_pmt = wp->w_mdr = wp->w_smm = 0;
    wp->w_defint_per = wp->w_defint_bal = wp->w_capint_bal = 0;
    wp->w_accr_frac = wp->w_accr_frac_pmt = 0;
    wp->w_payoff_threshold = mbp->mb_payoff_threshold;
    wp->w_freq_x100 = mbp->mb_freq * 100.0;
    wp->w_pay_month = 1;
    /* A loan of another frequency pays on its own cycle from its next
    ** payment month on. Without one (no months to the next payment) it
    ** pays monthly: a cycle of no months would never reach a payment and
    ** hold every payment back to the end of the term. The frequency still
    ** states its speeds. */
    wp->w_nonmonthly = mbp->mb_freq != 12 && mbp->mb_months_to_pay >= 1;
    wp->w_first_per_trunc = mbp->mb_first_per_trunc;
    wp->w_first_per_frac = mbp->mb_first_per_frac;
    wp->w_rate_vects = mbp->mb_rate_vects;
    /* The per-loan record belongs to the step callback, which attaches it. */
    if (!wp->w_user_1per_fcn) wp->w_wadp = nullptr;
    /* The rounding rules of adjustable coupons, all zero without them. */
    for (int i = 0; i < 3; i++) wp->w_arm_round_parms[i] = mbp->mb_arm_roundp ? mbp->mb_arm_roundp[i] : ROUND_RULE{};

    /* Coupons: the gross coupon is the net coupon plus servicing. The raw
    ** coupon is unset until the step callback records one. */
    wp->w_negrate_accrual = 0;
    wp->w_raw_grossrate = -1e20;
    wp->w_grossrate = mbp->mb_net_coupon + mbp->mb_serv_fee;
    gross_frac(wp);
    user_step(mbp, wp, 4);
    wp->w_servrate = mbp->mb_serv_fee;
    mbs_recompute_serv_frac(wp);
    wp->w_addl_fee_frac = 0;
    user_step(mbp, wp, 5);

    wp->w_remterm = (int16_t)(mbp->mb_orig_term - mbp->mb_age);
    wp->w_max_per = mbp->mb_max_per > 0 ? mbp->mb_max_per : wp->w_remterm;
    /* Forbearance is the step callback's to turn on at the loan's set-up. */
    wp->w_forb_mode = wp->w_forb_has_a = wp->w_forb_has_b = wp->w_forb_claims_vect = wp->w_forb_recov_by_cb = 0;
    wp->w_forb_bal = wp->w_forb_a = wp->w_forb_b = wp->w_forb_liq = wp->w_forb_liq_a = wp->w_forb_liq_b = 0;
    wp->w_negrate_accrual = 0;
    wp->w_delinq_bal = wp->w_delinq_int = wp->w_unpaid_int_bal = wp->w_pending_recov = 0;
    wp->w_prep_haircut = wp->w_def_haircut = 0;
    if (wp->w_remterm < 0) return 5;

    wp->w_bal = wp->w_start_bal = mbp->mb_vbalance[0];
    wp->w_orig_bal = mbp->mb_orig_balance;
    wp->w_amort_start_age = mbp->mb_amort_start_age;
    wp->w_prep_conv_opt = mbp->mb_prep_conv_opt;
    wp->w_def_conv_opt = mbp->mb_def_conv_opt;
    wp->w_def_lockout_opt = mbp->mb_def_lockout_opt;
    wp->w_sev_method = (int32_t)(mbp->mb_loss_severity_method & CMBS_SEV_METHOD_MASK);
    wp->w_sev_opt_a = mbp->mb_loss_severity_method & CMBS_SEV_OPT_A_MASK;
    wp->w_sev_opt_b = mbp->mb_loss_severity_method & CMBS_SEV_OPT_B_MASK;
    wp->w_n_speeds = (int16_t)mbp->mb_n_speeds;
    wp->w_prepay_method = mbp->mb_prepay_method;
    wp->w_penalty_flags = mbp->mb_penalty_flags;
    wp->w_pen_override = mbp->mb_pen_override;
    wp->w_lockout_next_points = mbp->mb_lockout_next_points;
    wp->w_points_declining = mbp->mb_points_declining;
    wp->w_maxmin_as_ym = mbp->mb_maxmin_as_ym;
    wp->w_pen_in_extension = mbp->mb_pen_in_extension;
    wp->w_pen_on_balloon = mbp->mb_pen_on_balloon;
    wp->w_n_penalty_haircuts = (int16_t)mbp->mb_n_penalty_haircuts;
    wp->w_allow_monthly_prepay = mbp->mb_allow_monthly_prepay;
    wp->w_allow_monthly_default = mbp->mb_allow_monthly_default;
    wp->w_prepay_start = mbp->mb_prepay_start;
    wp->w_default_start = mbp->mb_default_start;
    wp->w_n_delinq_rates = (int16_t)mbp->mb_n_delinq_rates;
    wp->w_residual = wp->w_orig_residual = mbp->mb_residual;
    wp->w_delinq_type = mbp->mb_delinq_type;
    wp->w_surv_frac = wp->w_bal_mult = wp->w_draw_base = wp->w_pay_mult = wp->w_pay_scale = wp->w_sev_factor = 1.0;
    wp->w_user_steps = wp->w_draw_mode = wp->w_nonperf = wp->w_nonperf_by_flags = 0;
    wp->w_nonmonthly_amort = 0;

    wp->w_wala = mbp->mb_wala >= 0 ? mbp->mb_wala : mbp->mb_age;
    wp->w_prep_age = mbp->mb_prep_age >= 0 ? mbp->mb_prep_age : wp->w_wala;
    wp->w_n_defaults = (int16_t)mbp->mb_loss_n_defaults;
    wp->w_n_severity = (int16_t)mbp->mb_loss_n_severity;
    wp->w_n_intseverity = (int16_t)mbp->mb_loss_n_intseverity;
    wp->w_n_recov_lags = (int16_t)mbp->mb_loss_n_recov_lags;

    /* Deferred interest; its schedule is read from the loan's age on. */
    wp->w_defint_mode = mbp->mb_defint_mode;
    if (wp->w_defint_mode) {
        wp->w_defint_repay_type = mbp->mb_defint_repay_type;
        wp->w_defint_recalc_per = mbp->mb_defint_recalc_per;
        shift_sched(mbp->mb_defint_vsched, mbp->mb_defint_n_sched, wp->w_wala, &wp->w_defint_vsched,
                    &wp->w_defint_n_sched);
    }
    wp->w_defint_accrue = mbp->mb_defint_accrue;
    wp->w_defint_end = std::max(0, mbp->mb_defint_end - wp->w_wala);
    wp->w_defint_bal = std::max(0.0, mbp->mb_defint_balance);

    /* Pay in kind: the loan's balance holds its PIK balance so far (the
    ** terms' start balance, never more than the loan's balance). */
    wp->w_pik_on = mbp->mb_pik_on;
    wp->w_pik_frac = 0;
    if (wp->w_pik_on) {
        wp->w_pik_bal = std::clamp(mbp->mb_pik_start_bal, 0.0, std::max(wp->w_bal, 0.0));
        wp->w_pik_bal_def = 0;
    }

    /* Rate class: fixed, adjustable, or interest by schedule. */
    const bool sched_int = mbp->mb_n_sched_cf >= 1 && mbp->mb_vsched_cf && mbp->mb_sched_kind != 1;
    if (!sched_int) {
        wp->w_rate_class = mbp->mb_n_coupons < 1 && mbp->mb_arm_index < 1 ? 1 : 2;
        wp->w_vsched_cf = nullptr;
        wp->w_n_sched_cf = 0;
    } else {
        wp->w_rate_class = 5;
        shift_sched(mbp->mb_vsched_cf, mbp->mb_n_sched_cf, mbp->mb_sched_aligned ? 0 : wp->w_wala, &wp->w_vsched_cf,
                    &wp->w_n_sched_cf);
    }

    /* Forward start: amortisation and prepayments wait for the forward
    ** periods. */
    wp->w_fwd_nper = mbp->mb_fwd_nper;
    wp->w_age_shift = mbp->mb_gpm_nper;
    if (wp->w_fwd_nper > 0) {
        wp->w_prep_age = mbp->mb_prep_age;
        if (wp->w_amort_start_age > 0 && wp->w_amort_start_age != 9999)
            wp->w_amort_start_age = (int16_t)(wp->w_amort_start_age + wp->w_age_shift);
        wp->w_amort_start_age = (int16_t)std::max<int>(wp->w_amort_start_age, wp->w_wala + 1 + wp->w_fwd_nper);
    }

    wp->w_sched_kind = mbp->mb_sched_kind;
    if (wp->w_sched_kind == 1) {
        wp->w_vsched_cf = mbp->mb_vsched_cf;
        wp->w_n_sched_cf = mbp->mb_vsched_cf ? mbp->mb_n_sched_cf : 0;
        wp->w_sched_cf_end = mbp->mb_sched_cf_end;
        if (wp->w_sched_cf_end > 0) {
            wp->w_sched_cf_end = (int16_t)(wp->w_sched_cf_end + wp->w_age_shift);
            wp->w_remterm = (int16_t)(wp->w_sched_cf_end - wp->w_wala);
        }
    }

    /* Payment type by the amortisation type. */
    const int amort = mbp->mb_amort_type;
    if (!mbp->mb_vamort_sched) {
        if (amort == 10 || amort == 13 || amort == 15 || amort == 18) wp->w_pay_type = (unsigned char)amort;
        else if (wp->w_rate_class == 2) wp->w_pay_type = 2;
        else if (!mbp->mb_gpm_off && mbp->mb_gpm_type == 1) wp->w_pay_type = 3;
        else if (!mbp->mb_gpm_off && mbp->mb_gpm_type == 2) wp->w_pay_type = 4;
        else wp->w_pay_type = 1;
    } else if (amort == 9) {
        wp->w_pay_type = 9;
    } else {
        wp->w_pay_type = 5;
        if (amort == 16) wp->w_nonmonthly_amort = 1;
        else if (amort == 17) wp->w_nonmonthly_amort = 2;
    }

    /* A constant payment carries its negative-amortisation mode forced
    ** (above 99): whether a payment below the interest adds the shortfall
    ** to the balance, whatever the rate class. */
    if (wp->w_pay_type == 15 && mbp->mb_negam > 99) wp->w_negam = (unsigned char)(mbp->mb_negam - 100);
    wp->w_arm_pmt_factor = mbp->mb_negam_recast_pct / 100.0;
    if (wp->w_rate_class == 2) {
        if (mbp->mb_vcoupon) wp->w_grossrate = mbp->mb_vcoupon[0] + wp->w_servrate;
        gross_frac(wp);
        user_step(mbp, wp, 4);
        cmbs_init_workp_arm_static(mbp, wp, 0);
    }

    const int prc = cmbs_init_prp_type(mbp, wp);
    if (prc) return prc;

    /* Balloon; without one, graduated payments step up every 12 months
    ** of age within caps of the graduation rate. */
    wp->w_balloon_per = wp->w_balloonext_nmonths = 0;
    wp->w_n_balloonext = 0;
    wp->w_fee_per = 0;
    wp->w_fee_pct = wp->w_fee_amt = 0;
    if (mbp->mb_balloon_age >= 1) {
        int per = mbp->mb_balloon_age - wp->w_wala + wp->w_age_shift;
        wp->w_balloon_rule = mbp->mb_balloon_rule;
        if (per < 1) {
            /* Passed already: the balloon falls due at the first payment. */
            wp->w_balloon_past = (int16_t)(per + 9999);
            per = mbp->mb_months_to_pay >= 1 ? mbp->mb_months_to_pay : 1;
        }
        wp->w_balloon_per = (int16_t)per;
    } else if (wp->w_pay_type == 3 || wp->w_pay_type == 4) {
        int cnt = 13 - wp->w_wala;
        while (cnt < 1) cnt += 12;
        wp->w_pay_reset_cnt = (int16_t)cnt;
        wp->w_pay_cap = wp->w_pay_floor = mbp->mb_gpm_rate / 100.0;
    }

    /* Payment cycle and payment interval. */
    if (mbp->mb_months_to_pay < 1) {
        wp->w_month_in_cycle = wp->w_months_per_pay = 0;
    } else {
        wp->w_month_in_cycle = mbp->mb_months_to_pay;
        wp->w_months_per_pay = (int16_t)(12 / mbp->mb_freq);
    }
    wp->w_pay_due = 1;
    wp->w_pay_interval = mbp->mb_pay_interval;
    if (wp->w_pay_interval > 0)
        wp->w_pay_countdown = mbp->mb_pay_countdown >= 1   ? mbp->mb_pay_countdown
                              : wp->w_month_in_cycle >= 1 ? wp->w_month_in_cycle
                                                          : wp->w_pay_interval;

    if (mbp->mb_n_amort_sched >= 1 && mbp->mb_vamort_sched)
        shift_sched(mbp->mb_vamort_sched, mbp->mb_n_amort_sched, mbp->mb_sched_aligned ? 0 : wp->w_wala,
                    &wp->w_vamort_sched, &wp->w_n_amort_sched);
    else
        shift_sched(nullptr, 0, 0, &wp->w_vamort_sched, &wp->w_n_amort_sched);

    /* Starting payment: the payment given, else by the payment type. */
    wp->w_init_pmt = wp->w_sched_pmt = mbp->mb_init_pmt;
    if (wp->w_init_pmt > 0) {
        wp->w_curpmt = wp->w_init_pmt;
    } else if (wp->w_pay_type == 3) {
        wp->w_curpmt = 0;
        if (wp->w_remterm >= 1) wp->w_curpmt = graduated_from_coupon(mbp, wp);
    } else if (wp->w_pay_type == 4) {
        wp->w_curpmt = graduated_from_start_coupon(mbp, wp);
    } else {
        wp->w_curpmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
    }
    if (wp->w_residual > 0) wp->w_sched_pmt = wp->w_curpmt;

    const bool loss_vects = mbs_keeps_loss_vects(mbp);
    wp->w_def_pipeline = 0;
    wp->w_agg_factor = wp->w_agg_orig_factor = wp->w_total_repay_div = 1.0;
    wp->w_delinq_div = 0;
    wp->w_def_type = loss_vects ? mbp->mb_loss_type : 0;
    wp->w_intsev_on = 0;
    wp->w_def_flags = mbp->mb_def_flags;
    wp->w_balloon_flags = (wp->w_def_flags & CMBS_DEF_EXTEND_TERM) ? (unsigned char)(mbp->mb_balloon_flags & ~CMBS_BALLOON_ZERO_LOSS_NEAR) : mbp->mb_balloon_flags;

    /* Servicer advancing: modes 7 and 8 advance in full, 3 not at all. */
    wp->w_adv_on = 0;
    wp->w_adv_mode = mbp->mb_loss_servicer_advances;
    wp->w_adv_p_frac = std::clamp(1.0 - mbp->mb_loss_p_noadv_frac, 0.0, 1.0);
    wp->w_adv_i_frac = std::min(1.0 - mbp->mb_loss_i_noadv_frac, 1.0);
    wp->w_n_adv_frac = (int16_t)mbp->mb_loss_n_servicer_advance_frac;
    wp->w_adv_fixed = 0;
    if (wp->w_adv_mode) {
        wp->w_adv_on = 1;
        wp->w_adv_p_frac_per = wp->w_adv_p_frac;
        wp->w_adv_i_frac_per = std::max(wp->w_adv_i_frac, 0.0);
        const int mode = wp->w_adv_mode & ~CMBS_ADV_SERV_FROM_INT;
        const int keep = wp->w_adv_mode & CMBS_ADV_SERV_FROM_INT;
        if (mode == 7 || mode == 8) {
            wp->w_adv_mode = (unsigned char)(keep | (mode == 7 ? 2 : 1));
            wp->w_adv_p_frac = wp->w_adv_i_frac = wp->w_adv_p_frac_per = wp->w_adv_i_frac_per = 1.0;
            wp->w_adv_fixed = 1;
            wp->w_adv_on = 2;
        } else if (mode == 3) {
            wp->w_adv_mode = (unsigned char)keep;
            wp->w_adv_p_frac = wp->w_adv_i_frac = wp->w_adv_p_frac_per = wp->w_adv_i_frac_per = 0.0;
            wp->w_adv_fixed = 1;
        }
    }
    wp->w_def_combine = mbp->mb_def_combine;
    wp->w_def_max_share = mbp->mb_def_max_share;
    /* Prepaying after the period's defaults does not apply to the speeds
    ** that scale to the original balance or repay in total, nor when the
    ** defaults combine with the prepayments. */
    const int set_up_prep = wp->w_orig_prep_type;
    if (wp->w_prepay_method == 5 && (wp->w_def_combine || set_up_prep == 22 || set_up_prep == 23 ||
                                     set_up_prep == 24 || set_up_prep == 26))
        wp->w_prepay_method = 0;

    /* The first default rate by default type. */
    wp->w_def_speed = 0;
    const int dt = wp->w_def_type;
    if ((dt >= 1 && dt <= 5) || dt == 7) {
        wp->w_def_speed = mbp->mb_loss_default;
    } else if ((dt >= 11 && dt <= 24) || dt == 92) {
        if (mbp->mb_loss_n_defaults >= 1 && mbp->mb_loss_vdefaults)
            wp->w_def_speed = cmbs_vect_value(mbp->mb_loss_vdefaults, mbp->mb_loss_n_defaults, mbp->mb_vect_shift, 1);
    } else if (dt == 90 || dt == 91) {
        const double *r = mbp->mb_loss_vdefaults;
        if (r && r[3] - r[2] + 1 != 0) wp->w_def_speed = r[1] * 0.01 * mbp->mb_vbalance[0] / (r[3] - r[2] + 1);
        wp->w_adv_mode = (unsigned char)((wp->w_adv_mode | 2) & ~1);
        if (wp->w_sev_method == 0) wp->w_sev_method = 1;
        if (dt == 91) {
            wp->w_def_type = 90;
            wp->w_adv_mode = (unsigned char)((wp->w_adv_mode | 1) & ~2);
        }
    }
    wp->w_orig_def_type = wp->w_def_type;
    cmbs_def_conv(wp, mbp);

    wp->w_sev_state = 2;
    wp->w_severity = mbp->mb_loss_n_severity > 0 && mbp->mb_loss_vseverity
                         ? cmbs_vect_value(mbp->mb_loss_vseverity, mbp->mb_loss_n_severity, mbp->mb_vect_shift, 1)
                         : mbp->mb_loss_severity;
    if (wp->w_sev_method < 2) wp->w_severity *= 0.01;
    /* An interest severity by period splits the pipeline's interest from
    ** the first period on. */
    if (mbp->mb_loss_n_intseverity > 0 && mbp->mb_loss_vintseverity) {
        wp->w_intsev_on = 2;
        wp->w_intsev =
            cmbs_vect_value(mbp->mb_loss_vintseverity, mbp->mb_loss_n_intseverity, mbp->mb_vect_shift, 1) * 0.01;
    }

    wp->w_recov_lag = (int16_t)std::min<int>(mbp->mb_loss_recov_lag, wp->w_max_per);
    wp->w_cur_recov_lag = wp->w_recov_lag;
    if (mbp->mb_loss_vrecov_lags && mbp->mb_loss_n_recov_lags > 0) {
        const int n = mbp->mb_loss_n_recov_lags, i = n - mbp->mb_vect_shift < 1 ? n : 1 + mbp->mb_vect_shift;
        wp->w_cur_recov_lag = (int16_t)mbp->mb_loss_vrecov_lags[i < 1 ? 1 : i];
    }
    wp->w_n_partliq = mbp->mb_loss_n_partliq_frac;
    wp->w_delayrec_pending = 0;
    wp->w_n_delayrec = 0;
    /* The deal's run sizes the spread and bucket vectors to the block's
    ** counts; a caller without a deal sizes them itself. */
    if (loss_vects && wp->w_user_arg1 &&
        (wp->w_delayrec_nmon != mbp->mb_loss_n_delayrec_frac || wp->w_n_delinq_buckets != mbp->mb_n_delinq_recov_frac))
        cm_realloc_wp_vects((CMO *)wp->w_user_arg1, mbp, wp);
    if (loss_vects && mbp->mb_loss_n_delayrec_frac > 0) {
        /* The spread needs its shares and a work vector of the count + 1
        ** periods it holds: the deal's run sizes it above; a caller without
        ** a deal that sized none (or gave no shares) is refused rather than
        ** let the recoveries run past the vector's end. */
        if (!wp->w_vdelayrec[0] || wp->w_delayrec_nmon < mbp->mb_loss_n_delayrec_frac || !mbp->mb_loss_vdelayrec_frac)
            refuse(wp->w_user_arg1, "cmbs_init_workp: recovery spreads without their spread vectors");
        wp->w_n_delayrec = mbp->mb_loss_n_delayrec_frac;
    }
    /* A balloon less than a recovery lag before the end extends the term. */
    if (wp->w_balloon_per > 0 && wp->w_remterm < wp->w_recov_lag + wp->w_balloon_per) {
        wp->w_remterm_frac = wp->w_remterm;
        wp->w_remterm = (int16_t)(wp->w_recov_lag + wp->w_balloon_per);
    }
    if (loss_vects) {
        cmbs_init_lagged_vects(mbp, wp, 0, wp->w_recov_lag);
        if (wp->w_n_delayrec > 0) {
            if (wp->w_remterm_frac == 0) wp->w_remterm_frac = wp->w_remterm;
            wp->w_remterm = (int16_t)(wp->w_remterm + wp->w_n_delayrec);
            for (int j = 0; j <= wp->w_n_delayrec; j++) wp->w_vdelayrec[0][j] = 0;
        }
        if (mbp->mb_n_delinq_recov_frac > 0 && wp->w_n_delinq_rates > 0) {
            if (wp->w_n_delinq_buckets < mbp->mb_n_delinq_recov_frac || !wp->w_vdelinq_prin || !wp->w_vdelinq_int ||
                !wp->w_vdelinq_serv || !wp->w_vdelinq_liq || !mbp->mb_vdelinq_recov_frac)
                refuse(wp->w_user_arg1, "cmbs_init_workp: delinquency buckets without their bucket vectors");
            for (double *v : {wp->w_vdelinq_prin, wp->w_vdelinq_int, wp->w_vdelinq_serv, wp->w_vdelinq_liq})
                std::fill(v, v + wp->w_n_delinq_buckets + 1, 0.0);
        }
        wp->w_delinq_bal = wp->w_delinq_int = 0;
    } else {
        wp->w_n_partliq = 0;
        wp->w_intsev_on = 0;
        wp->w_n_delinq_rates = 0;
        wp->w_n_delinq_buckets = 0;
    }

    /* Output scaling by the deal's principal and interest shares. */
    if (mbp->mb_prin_pct < 100.0 || std::abs(mbp->mb_int_pct - 100.0) > 1e-6) {
        wp->w_prin_frac = mbp->mb_prin_pct / 100.0;
        wp->w_int_frac = mbp->mb_int_pct / 100.0;
        wp->w_scale_cf = 1;
    } else {
        wp->w_prin_frac = wp->w_int_frac = 1.0;
        wp->w_scale_cf = 0;
    }

    user_step(mbp, wp, 0);
    if (wp->w_forb_mode) {
        if (mbp->mb_vaddl[8]) mbp->mb_vaddl[8][0] = wp->w_forb_bal;
        /* The second forborne part is held outside the performing balance,
        ** which pays on what is left. */
        if (wp->w_forb_has_b && wp->w_forb_b > 0) {
            if (!(wp->w_init_pmt > 0) && wp->w_bal > 0) wp->w_curpmt *= 1.0 - wp->w_forb_b / wp->w_bal;
            wp->w_bal -= wp->w_forb_b;
            wp->w_start_bal -= wp->w_forb_b;
        }
    }
    /* The defaulted loans already waiting for liquidation at the start. */
    if (loss_vects && !wp->w_no_init_pipeline && mbp->mb_loss_vinit_defaults && mbp->mb_loss_vinit_severity &&
        wp->w_recov_lag > 0) {
        const bool first_sev = mbp->mb_loss_vinit_severity == cZEROVECT;
        for (int j = 1; j <= wp->w_recov_lag; j++) {
            double d = mbp->mb_loss_vinit_defaults[j] * 0.01 * wp->w_bal;
            if (wp->w_def_pipeline + d > wp->w_bal) d = wp->w_bal - wp->w_def_pipeline;
            wp->w_def_pipeline += d;
            const double sev = first_sev ? (mbp->mb_loss_vseverity ? mbp->mb_loss_vseverity[0] : 0.0)
                                         : mbp->mb_loss_vinit_severity[j];
            mbp->mb_vlossprincipal[j] = d;
            const double loss = sev * d * 0.01;
            if (mbp->mb_vrecovprincipal) mbp->mb_vrecovprincipal[j] = loss;
            if (wp->w_vrecov_lag[W_VLAG_DEFAULTS]) wp->w_vrecov_lag[W_VLAG_DEFAULTS][j - 1] = d;
            if (wp->w_vrecov_lag[W_VLAG_LOSSES]) wp->w_vrecov_lag[W_VLAG_LOSSES][j - 1] = loss;
            if (wp->w_intsev_on && mbp->mb_vinterest) mbp->mb_vinterest[j] = 1.0;
        }
        wp->w_bal -= wp->w_def_pipeline;
        if (wp->w_bal + wp->w_def_pipeline > 0) wp->w_surv_frac = wp->w_bal_mult = wp->w_bal / (wp->w_bal + wp->w_def_pipeline);
    }

    /* The state before the first period at the deal's share of the
    ** principal, as every period's performing balance (scale_outputs). */
    if (mbp->mb_vperf_balance)
        mbp->mb_vperf_balance[0] = wp->w_nonperf == 1 ? 0.0 : wp->w_bal * (wp->w_scale_cf == 1 ? wp->w_prin_frac : 1.0);
    if (wp->w_defint_mode == 2 && mbp->mb_vdeferint_bal) mbp->mb_vdeferint_bal[0] = wp->w_defint_bal;
    if (WAD *wadp = wp->w_wadp) {
        wadp->wad_bal = wp->w_bal;
        wadp->wad_pipeline = wp->w_no_pipeline_info == 1 ? 0.0
                             : wp->w_def_pipeline + wp->w_delinq_bal +
                                   (wp->w_forb_has_b ? wp->w_forb_b + wp->w_forb_liq_b : 0.0);
        wadp->wad_forb_bal = wp->w_forb_bal;
        wadp->wad_forb_a = wp->w_forb_has_a ? wp->w_forb_a : 0.0;
        wadp->wad_forb_b = wp->w_forb_has_b ? wp->w_forb_b : 0.0;
        wadp->wad_forb_bal_surv = wp->w_forb_bal;
        wadp->wad_bal_mult = wp->w_bal_mult;
        wadp->wad_arm_first = wp->w_rate_reset_cnt == 1 && wp->w_arm_first_flag;
        wadp->wad_mult = 1.0;
        wadp->wad_ratemod_flags = 0;
        wadp->wad_rate_cut = 0;
        wadp->wad_int_reduce = wadp->wad_int_reduced = 0;
        wadp->wad_fee_mult = 0;
        wadp->wad_sched_prin = wadp->wad_prepay = 0;
    }
    /* A loan paying less often than monthly has accrued the months since
    ** its last payment. */
    wp->w_acc_int = wp->w_acc_optint = wp->w_acc_accrual = wp->w_acc_serv = wp->w_acc_fee = wp->w_acc_lossint =
        wp->w_acc_adv_int = wp->w_acc_adv_serv = wp->w_draw_acc = 0;
    if (wp->w_nonmonthly && mbp->mb_months_to_pay > 0) {
        if (wp->w_rate_class != 5) {
            const int last = mbp->mb_pay_month_offset != 0 ? 1 - mbp->mb_pay_month_offset
                                                           : mbp->mb_months_to_pay - 12 / mbp->mb_freq;
            for (int m = -1; m >= last && m + wp->w_wala > 0; m--) {
                wp->w_per = (int16_t)m;
                user_step(mbp, wp, 2);
                const double S = wp->w_bal * wp->w_servrate_frac;
                wp->w_acc_int += wp->w_bal * wp->w_grossrate_frac - S;
                wp->w_acc_serv += S;
                if (wp->w_draw_mode == 1) {
                    wp->w_draw_rate = 0;
                    user_step(mbp, wp, 19);
                    wp->w_draw_acc += wp->w_bal * wp->w_draw_rate;
                }
            }
            wp->w_per = 0;
        }
        wp->w_acc_optint = wp->w_acc_accrual = wp->w_acc_int;
    }
    if (wp->w_remterm > wp->w_max_per) wp->w_remterm = wp->w_max_per;
    return 0;
}
