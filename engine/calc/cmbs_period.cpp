/*
** One period of the projection (cmbs_calcflow_one_per): opening and
** coupon, payment and scheduled principal and the prepayment rate here;
** then the credit of the period (cmbs_credit.cpp) and its close
** (cmbs_close.cpp), in that order. A run whose loan uses none of their
** special features (chosen once, after the run's set-up; defaults at an
** MDR or CDR liquidated in their period are not one) takes the plain
** period instead: the same amounts without the tests.
**
** Built this far: the periods of a loan the run set-up accepts: coupons of
** every rate class with rate modifications and blended resets, payments
** of every payment type with interest-only periods, payment codes,
** payment intervals, deferred interest and negative amortisation, every
** prepayment type (total repayment, scripts and host-governed speeds
** through the step callback), draws of a line of credit, forbearance
** (cmbs_forb.cpp). A prepayment script without the step callback raises
** "cmbs_calcflow_one_per: prepayment scripts: not yet supported".
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/calc/cmbs_phase.h"
#include "sys/commutil_num.h"

using namespace mbs_phase;

namespace {

/* The rate modifications and the interest reduction of the per-loan
** record at a coupon reset. */
void apply_ratemods(MB_WORK *wp, WAD *wadp)
{
    wadp->wad_ratemod_flags = 0;
    wadp->wad_rate_cut = 0;
    const double unmodified = wp->w_grossrate;
    bool last_reset = false, first_reset = false;
    for (const WAD_RATEMOD *e = wadp->wad_ratemods; e && e->ratemod_op != 255; e = e->ratemod_next) {
        double v = e->ratemod_value;
        if (v == CMBS_RATEMOD_SKIP) continue;
        const double gross = wp->w_grossrate;
        double R = e->ratemod_kind == 0 ? gross : wp->w_ratemod_reset_other;
        const bool none_before = wadp->wad_ratemod_flags == 0;
        if (e->ratemod_kind == 1) wadp->wad_ratemod_flags |= CMBS_RATEMOD_CHANGED;
        if (v == -998) {
            if (e->ratemod_kind == 0) R = wp->w_ratemod_reset_gross;
            else wadp->wad_ratemod_flags |= CMBS_RATEMOD_LAST_RESET;
            last_reset = true;
            if (none_before) first_reset = true;
        } else {
            switch (e->ratemod_op) {
            case 1:
                if (v != 0) R *= 1.0 - std::min(v, 1.0);
                break;
            case 0:
                /* A cut beyond the rate takes the whole coupon. */
                if (v > R && R > 0) v = gross;
                if (!(R <= 0 && v > 0) && v != 0) R -= v;
                break;
            case 2:
                R = std::max(v, 0.0);
                break;
            case 3:
                if (v < R) R = v;
                break;
            default:
                break;
            }
            last_reset = false;
        }
        wadp->wad_ratemod_flags |= CMBS_RATEMOD_CHANGED;
        wadp->wad_rate_cut += gross - R;
        wp->w_grossrate = R;
    }
    if (first_reset) wadp->wad_ratemod_flags |= CMBS_RATEMOD_FIRST_RESET;
    if (last_reset) wadp->wad_ratemod_flags |= CMBS_RATEMOD_LAST_RESET;
    /* the coupon the loan would pay without its modifications, for the
    ** premodification rates of deal formulas */
    wadp->wad_premod = (wadp->wad_ratemod_flags & CMBS_RATEMOD_CHANGED) ? 1 : 0;
    if (wadp->wad_premod) {
        wadp->wad_premod_grossrate = unmodified;
        wadp->wad_premod_servfee = wp->w_servrate;
    }
    wadp->wad_int_reduced = 0;
    if (std::fabs(wadp->wad_int_reduce) > 1e-8) {
        const double d = std::min(wadp->wad_int_reduce, wp->w_grossrate);
        wp->w_grossrate -= d;
        wadp->wad_int_reduced += d;
    }
}

/* The coupon of an adjustable loan (rate class 2). */
void reset_coupon(MB *mbp, MB_WORK *wp, int p)
{
    wp->w_rate_reset_cnt = (int16_t)(wp->w_rate_reset_cnt - 1);
    const bool reset = wp->w_rate_reset_cnt <= 0 || wp->w_force_reset == 2;
    if (mbp->mb_n_coupons != 0 && mbp->mb_n_coupons < p && !wp->w_rate_vects) return; /* the coupons ran out */
    WAD *wadp = wp->w_wadp;
    if (wadp) wadp->wad_int_reset = reset ? 1 : 0;
    if (reset) {
        const double G0 = wp->w_grossrate, g0 = wp->w_grossrate_frac;
        bool changed = false;
        if (p <= wp->w_fwd_nper) {
            /* forward periods: the coupon stays */
        } else if (mbp->mb_n_coupons > 0 && !wp->w_rate_vects && mbp->mb_vcoupon) {
            wp->w_grossrate = mbp->mb_vcoupon[std::min(p, (int)mbp->mb_n_coupons)] + wp->w_servrate;
            changed = true;
        } else if (mbp->mb_arm_index > 0 && mbp->mb_vindex) {
            double old = G0 - wp->w_servrate;
            if (wadp) old += wadp->wad_rate_cut + wadp->wad_int_reduced;
            wp->w_grossrate = mbs_index_to_rate(mbp, old, mbp->mb_vindex[std::min(p, (int)mbp->mb_arm_index)]) + wp->w_servrate;
            changed = true;
        }
        if (changed) {
            if (wadp) apply_ratemods(wp, wadp);
            mbs_recompute_gross_frac(wp);
            user_step(mbp, wp, 4);
        }
        if (wadp && wadp->wad_rate_blend > 0) {
            /* Part of the old coupon stays for the period. */
            wadp->wad_blend_rate = std::max(wp->w_grossrate, 1e-20);
            wadp->wad_blend_rate_frac = std::max(wp->w_grossrate_frac, 1e-20);
            wp->w_grossrate += (G0 - wp->w_grossrate) * wadp->wad_rate_blend;
            wp->w_grossrate_frac += (g0 - wp->w_grossrate_frac) * wadp->wad_rate_blend;
        }
        if (wp->w_rate_reset_cnt < 1) wp->w_rate_reset_cnt = wp->w_arm_reset_freq;
    }
    if (wp->w_rate_vects) {
        put(mbp->mb_vcoupon, p, wp->w_grossrate - wp->w_servrate);
        put(mbp->mb_vserv_fee, p, wp->w_servrate);
    }
}

/* Opening: counters, the end-of-life tests and the coupon. Returns -1
** when the period goes on, else the period's result. */
int open_period(MB *mbp, MB_WORK *wp, Period &k, unsigned char *stepdata)
{
    k.p = ++wp->w_per;
    /* The rate fractions were set up for a truncated first period: the
    ** second period is whole again. */
    if ((wp->w_first_per_trunc & 3) && k.p == 2) {
        mbs_recompute_gross_frac(wp);
        mbs_recompute_serv_frac(wp);
    }
    if (wp->w_nonmonthly) mbs_is_pmt_month(wp);
    if (wp->w_pay_interval > 0) {
        wp->w_pay_countdown = (int16_t)(wp->w_pay_countdown - 1);
        wp->w_pay_due = wp->w_pay_countdown <= 0;
        if (wp->w_pay_due) wp->w_pay_countdown = wp->w_pay_interval;
    }
    wp->w_curpmt *= wp->w_surv_frac; /* the payment follows the surviving share */
    if (wp->w_user_1per_fcn) {
        if (WAD *wadp = wp->w_wadp) {
            wadp->wad_bal = wp->w_bal;
            const double held = wp->w_forb_has_b ? wp->w_forb_b + wp->w_forb_liq_b : 0.0;
            wadp->wad_pipeline = wp->w_no_pipeline_info == 1 ? 0.0 : wp->w_def_pipeline + wp->w_delinq_bal + held;
            wadp->wad_forb_bal = wp->w_forb_bal;
            wadp->wad_forb_a = wp->w_forb_has_a ? wp->w_forb_a : 0.0;
            wadp->wad_forb_b = wp->w_forb_has_b ? wp->w_forb_b : 0.0;
            wadp->wad_forb_bal_surv *= wp->w_surv_frac;
            wadp->wad_bal_mult = wp->w_bal_mult;
            wadp->wad_arm_first = wp->w_rate_reset_cnt == 1 && wp->w_arm_first_flag;
            wadp->wad_adj_bal = wadp->wad_adj_int = 0;
            std::fill(wadp->wad_cfadj, wadp->wad_cfadj + 7, 0.0);
            wadp->wad_sched_prin = wadp->wad_prepay = 0;
        }
        wp->w_pay_caps_off = 0;
        if (wp->w_pay_scale != 1.0) wp->w_curpmt *= wp->w_pay_scale;
        wp->w_pay_scale = 1.0;
        const int r = user_step(mbp, wp, 1, stepdata);
        if (r) return r - 1;
        if (k.p == 1 && wp->w_rate_class == 1 && (wp->w_pay_type == 1 || wp->w_pay_type == 8) &&
            wp->w_amort_start_age < 2 && wp->w_init_pmt == 0)
            wp->w_sched_pmt = wp->w_curpmt;
    }
    k.T = wp->w_remterm_frac > 0 ? wp->w_remterm_frac : wp->w_remterm;
    k.B0 = wp->w_bal;
    k.L = wp->w_def_pipeline;
    if (wp->w_forb_mode) forb_open(wp, k);
    if (wp->w_defint_mode > 0) {
        if (wp->w_defint_mode == 2) wp->w_defint_per = 0;
        wp->w_defint_defaulted = wp->w_defint_other = wp->w_defint_prepaid = wp->w_defint_matured = 0;
    }
    if (wp->w_remterm < k.p) return 2;
    if (k.B0 <= 1e-200 && wp->w_sched_kind != 2) {
        const bool pending = wp->w_def_pipeline >= 0.005 || wp->w_delayrec_pending >= 0.005 ||
                             wp->w_delinq_bal >= 0.005 || wp->w_delinq_int >= 0.005 ||
                             mbs_maybe_cf_endcoup(mbp, wp, k.p, nullptr, mbp->mb_vrecovprincipal,
                                                  mbp->mb_vprepaypenalty, mbp->mb_vaddl[4]) == 0;
        if (!pending) {
            /* Nothing left: the period runs at zero rates and ends the loan. */
            wp->w_delayrec_pending = 0;
            wp->w_grossrate = wp->w_servrate = wp->w_grossrate_frac = wp->w_servrate_frac = 0;
            wp->w_negrate_frac = wp->w_addl_fee_frac = 0;
            if (wp->w_wadp) wp->w_wadp->wad_rate_cut = wp->w_wadp->wad_int_reduced = 0;
            k.status = 2;
        }
    }

    /* The servicer's advance shares of the period. */
    if (wp->w_n_adv_frac > 0 && (wp->w_adv_mode || wp->w_adv_on)) {
        const int n = wp->w_n_adv_frac, shift = mbp->mb_vect_shift;
        if (const double *v = mbp->mb_loss_vservicer_advance_p_frac) {
            wp->w_adv_p_frac_per = std::clamp(cmbs_vect_value(v, n, shift, k.p), 0.0, 1.0);
            if (!wp->w_adv_fixed) wp->w_adv_p_frac = wp->w_adv_p_frac_per;
        }
        if (const double *v = mbp->mb_loss_vservicer_advance_i_frac) {
            const double a = std::min(cmbs_vect_value(v, n, shift, k.p), 1.0);
            wp->w_adv_i_frac_per = std::max(a, 0.0);
            if (!wp->w_adv_fixed) wp->w_adv_i_frac = a;
        }
    }

    /* The coupon of the period by rate class. */
    switch (wp->w_rate_class) {
    case 1:
        break;
    case 2:
        reset_coupon(mbp, wp, k.p);
        break;
    case 3: /* delayed start: no interest until the counter runs out */
        wp->w_rate_reset_cnt = (int16_t)(wp->w_rate_reset_cnt - 1);
        if (wp->w_rate_reset_cnt <= 0) {
            wp->w_rate_class = 1;
            mbs_recompute_gross_frac(wp);
            user_step(mbp, wp, 4);
            mbs_recompute_serv_frac(wp);
            wp->w_addl_fee_frac = 0;
            user_step(mbp, wp, 5);
        } else {
            wp->w_grossrate_frac = wp->w_servrate_frac = wp->w_negrate_frac = 0;
        }
        break;
    case 4:
        if (!wp->w_user_1per_fcn) return 3;
        user_step(mbp, wp, 2);
        break;
    case 5: {
        double amount = 0;
        if (wp->w_vsched_cf && k.p <= wp->w_n_sched_cf) {
            amount = wp->w_vsched_cf[k.p] * wp->w_bal_mult;
            const double B = wp->w_sched_kind == 2 && k.B0 < 1e-10 ? 1e-10 : k.B0;
            wp->w_grossrate_frac = amount / B;
            wp->w_negrate_frac = wp->w_accr_frac = 0;
        } else if (k.B0 > 0) {
            wp->w_grossrate_frac = 0;
        }
        break;
    }
    default:
        return 3;
    }

    /* Interest of the period. */
    const double g = wp->w_grossrate_frac;
    k.n = g - wp->w_servrate_frac;
    k.npipe = wp->w_rate_class == 5 ? 0.0 : k.n;
    k.I = k.B0 * g;
    k.Ip = k.I;
    double scale = 1.0;
    if (wp->w_accr_frac > 0 && wp->w_accr_frac != wp->w_accr_frac_pmt) scale = wp->w_accr_frac_pmt / wp->w_accr_frac;
    else if ((wp->w_first_per_trunc & 3) && k.p < 2 && wp->w_first_per_frac > 0) scale = 1.0 / wp->w_first_per_frac;
    k.Ip = k.I * scale;
    if (wp->w_defint_mode == 2) {
        if (wp->w_defint_accrue == 1 && wp->w_defint_bal > 0) wp->w_defint_per += g * wp->w_defint_bal * scale;
        if (k.p == wp->w_defint_recalc_per) wp->w_curpmt = cmbs__calc_pi_more(wp, 0, k.Ip, 0.0, 0.0);
    }
    if (wp->w_draw_mode == 1) {
        /* The draw of the period, at the rate the callback gives; a loan
        ** paying less often than monthly draws at its payments. */
        k.U0 = wp->w_undrawn;
        wp->w_draw_rate = 0;
        if (wp->w_user_1per_fcn) {
            user_step(mbp, wp, 19);
            k.draw = k.B0 * wp->w_draw_rate * scale;
        }
        if (wp->w_nonmonthly) {
            if (!wp->w_pay_month) {
                wp->w_draw_acc += k.draw;
                k.draw = 0;
            } else {
                k.draw += wp->w_draw_acc;
                wp->w_draw_acc = 0;
            }
        }
    }
    return -1;
}

/* The interest-only payment of a period, with the whole balance at the
** end of the term. */
double interest_only(MB_WORK *wp, Period &k)
{
    double pmt = wp->w_pay_interval > 0 ? wp->w_pay_interval * k.Ip
                 : wp->w_nonmonthly     ? nonmonthly_pmt(wp, k.Ip)
                                        : k.Ip;
    if (k.p >= k.T && k.T != wp->w_balloon_per) {
        pmt += k.B0;
        if (wp->w_wadp) wp->w_wadp->wad_final_pmt = k.B0;
    }
    if (wp->w_arm_reset_freq > 0) {
        wp->w_pay_reset_cnt = (int16_t)(wp->w_pay_reset_cnt - 1);
        if (wp->w_pay_reset_cnt <= 0) {
            wp->w_pay_reset_cnt = (int16_t)(wp->w_pay_reset_cnt + wp->w_arm_reset_freq);
            wp->w_init_pmt = 0;
        }
    }
    return pmt;
}

/* What a loan paying less often than monthly owes at its payment: the
** period's interest and what it accrued since the last payment; with
** advancing, less the part the servicer has advanced on pending defaults. */
double accumulated_due(const MB_WORK *wp, const Period &k, bool advance_corrected)
{
    const double acc = wp->w_acc_int + wp->w_acc_serv;
    double X = k.Ip + acc;
    if (advance_corrected && wp->w_adv_mode && k.L > 0 && wp->w_adv_i_frac > 0) {
        const double a = wp->w_adv_i_frac * k.L;
        X -= acc * a / (a + k.B0);
    }
    return X;
}

/* The payment of the period by payment type; -1 refused. */
int type_payment(MB *mbp, MB_WORK *wp, Period &k, double &pmt)
{
    const auto needs_callback = [&](int step) {
        if (!wp->w_user_1per_fcn) return false;
        user_step(mbp, wp, step);
        return true;
    };
    const auto reset_due = [&] {
        wp->w_pay_reset_cnt = (int16_t)(wp->w_pay_reset_cnt - 1);
        return wp->w_pay_reset_cnt <= 0 || wp->w_force_reset;
    };
    switch (wp->w_pay_type) {
    case 1:
        break;
    case 2:
        if (reset_due()) {
            user_step(mbp, wp, 23);
            mbs_arm_pay_reset(wp);
        }
        if (wp->w_negam) mbs_chk_negam_limit(wp);
        break;
    case 3:
    case 4:
        if (reset_due()) {
            user_step(mbp, wp, 23);
            mbs_arm_pay_reset(wp);
            wp->w_pay_reset_cnt = 12;
        }
        break;
    case 5:
    case 9:
        wp->w_curpmt = cmbs__calc_pi_more(wp, 0, k.Ip, wp->w_draw_mode == 1 ? k.draw : 0.0, 0.0);
        break;
    case 6:
        if (!needs_callback(15)) return -1;
        pmt = wp->w_curpmt + (k.Ip - k.I);
        if (wp->w_nonmonthly) pmt += nonmonthly_pmt(wp, k.Ip) - accumulated_due(wp, k, true);
        return 0;
    case 7:
        if (!needs_callback(16)) return -1;
        pmt = wp->w_curpmt + (wp->w_nonmonthly ? nonmonthly_pmt(wp, k.Ip) : k.Ip);
        return 0;
    case 8:
        mbs_chk_negam_limit(wp);
        break;
    case 10:
    case 14:
        wp->w_curpmt = cmbs__calc_pi_more(wp, 0, k.Ip, 0.0, 0.0);
        break;
    case 12:
        if (!needs_callback(24)) return -1;
        pmt = wp->w_curpmt;
        if (wp->w_nonmonthly) pmt += nonmonthly_pmt(wp, k.Ip) - accumulated_due(wp, k, false);
        return 0;
    case 13:
        wp->w_curpmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
        break;
    case 15:
        if (wp->w_nonmonthly) {
            /* The constant payment meets what has accrued over the cycle:
            ** that interest spread over the cycle's months sets the
            ** payment, which the principal then takes net of it. */
            const double X = accumulated_due(wp, k, true);
            wp->w_curpmt = cmbs__calc_pi_more(wp, 0, X / std::max<int>(wp->w_months_per_pay, 1), 0.0, 0.0);
            pmt = wp->w_curpmt + nonmonthly_pmt(wp, k.Ip) - X;
            return 0;
        }
        wp->w_curpmt = cmbs__calc_pi_more(wp, 0, k.Ip, 0.0, 0.0);
        break;
    case 18:
        pmt = 0;
        return 0;
    default: /* 0, 11, 16, 17 and above 18 */
        return -1;
    }
    pmt = wp->w_curpmt;
    return 0;
}

/* Deferred interest carried in the payment (mode 2): a shortfall of the
** payment defers interest, a surplus repays it by installments. */
void defer_interest(MB *mbp, MB_WORK *wp, Period &k)
{
    wp->w_defint_bal += wp->w_defint_per;
    const auto installment = [&] {
        return wp->w_defint_repay_type >= 1 && wp->w_defint_repay_type <= 3
                   ? cmbs_calc_deferint_repay_installment(mbp, wp, k.p)
                   : wp->w_defint_bal;
    };
    const auto release = [&](double x) { /* leaves the deferral, paid as interest */
        wp->w_defint_bal -= x;
        wp->w_defint_per -= x;
        k.I += x;
    };
    const auto cap_at_balance = [&] {
        if (k.P > k.B0) {
            release(std::min(k.P - k.B0, std::max(wp->w_defint_bal, 0.0)));
            k.P = k.B0;
        }
    };
    if (wp->w_defint_end < 1 || wp->w_defint_end < k.p) {
        if (k.P < 0) {
            const double size = -k.P;
            wp->w_defint_bal += size;
            wp->w_defint_per += size;
            k.I = k.Ip - size;
            k.P = 0;
        } else if (k.P > 0) {
            const double d = std::min(k.P, installment());
            k.P -= d;
            k.I = k.Ip;
            release(d);
            cap_at_balance();
        }
    } else if (k.P > k.B0) {
        k.I = k.Ip;
        cap_at_balance();
    } else {
        k.P += k.Ip;
        wp->w_defint_bal += k.Ip;
        wp->w_defint_per += k.Ip;
        k.I = 0;
        if (wp->w_defint_repay_type == 1 || wp->w_defint_repay_type == 3) {
            const double d = std::min(installment(), k.P);
            k.P -= d;
            release(d);
        }
        cap_at_balance();
    }
    if (wp->w_defint_recalc_per > 0 && wp->w_defint_recalc_per > k.p) release(wp->w_defint_per);
}

/* Payment and scheduled principal. Returns false when the period is
** refused (result 3). */
bool pay_schedule(MB *mbp, MB_WORK *wp, Period &k)
{
    const int age = k.p + wp->w_wala;
    double pmt = 0;
    bool io = false, decided = false;
    if (wp->w_amort_start_age >= 2 && age < wp->w_amort_start_age) {
        io = true;
    } else {
        if (wp->w_amort_start_age >= 2 && age == wp->w_amort_start_age) cmbs_recalc_pi_at_amort_start_age(wp);
        if (wp->w_sched_kind == 1 && wp->w_vsched_cf && wp->w_n_sched_cf >= 1) {
            double code;
            if (age <= wp->w_n_sched_cf) {
                code = wp->w_vsched_cf[std::max(age, 0)];
            } else {
                code = wp->w_vsched_cf[wp->w_n_sched_cf];
                if (code >= 0 && code < 10000) code = -1; /* past the end: no recompute */
            }
            const double m = std::fabs(code);
            if (code == CMBS_SCHED_IO_CODE) {
                io = true;
            } else if (m >= 50000) {
                pmt = 0;
                decided = true;
            } else if (m >= 40000 || m >= 30000) {
                pmt = wp->w_curpmt = cmbs__calc_pi_more(wp, 0, k.Ip, 0.0, 0.0);
                decided = true;
            } else if (m >= 20000) {
                pmt = wp->w_curpmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
                decided = true;
            } else if (code > 0 && age > wp->w_amort_start_age && !(k.p == 1 && wp->w_init_pmt > 0 && m < 10000)) {
                wp->w_curpmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
            }
        }
    }
    if (io) pmt = interest_only(wp, k);
    else if (!decided && type_payment(mbp, wp, k, pmt) < 0) return false;
    k.pmt = pmt;

    /* Scheduled principal. */
    if (wp->w_pay_interval > 0) k.P = wp->w_pay_due ? pmt - wp->w_pay_interval * k.Ip : 0.0;
    else k.P = pmt - k.Ip;
    if ((wp->w_first_per_trunc & 3) && k.p < 2) k.P *= wp->w_first_per_frac;
    if (wp->w_defint_mode == 0 && wp->w_nonmonthly && wp->w_pay_interval <= 0) {
        /* Principal is what the payment leaves over the cycle's interest,
        ** paid in payment months only unless the loan amortises monthly. */
        k.P = pmt - nonmonthly_pmt(wp, k.Ip);
        if (!wp->w_pay_month && !wp->w_nonmonthly_amort) k.P = 0;
    }

    if (wp->w_defint_mode == 1 && wp->w_defint_per != 0) {
        /* The deferred amount moves from interest to principal. */
        k.I -= wp->w_defint_per;
        k.P += wp->w_defint_per;
        wp->w_defint_bal += wp->w_defint_per;
        k.Ip = k.I;
    } else if (wp->w_defint_mode == 2) {
        defer_interest(mbp, wp, k);
    }
    if (std::fabs(k.P) < 1e-9 && std::fabs(k.P) <= 1e-12 * std::fabs(k.pmt)) k.P = 0;
    k.B1 = k.B0 - k.P;
    if (wp->w_draw_mode == 1) {
        k.B1 += k.draw;
        if (k.B0 + k.draw > 0) k.Pd = (k.U0 + k.draw) / (k.B0 + k.draw) * k.P;
    }

    if (wp->w_user_steps) {
        WAD *wadp = wp->w_wadp;
        if (wadp) wadp->wad_adj_bal = wadp->wad_adj_int = wadp->wad_int_reduce_rate = 0;
        if (wadp && wp->w_user_1per_fcn && (wp->w_user_steps & (CMBS_USTEP_CFADJ | CMBS_USTEP_CFADJ_AMOUNTS))) {
            wadp->wad_sched_prin = k.P;
            wadp->wad_prepay = 0;
            wadp->wad_status = k.status;
            wadp->wad_adj_bal = k.B1;
            user_step(mbp, wp, 20);
            k.B1 -= wadp->wad_adj_bal;
            double c = wadp->wad_cfadj[0];
            if (wp->w_forb_mode) {
                /* The period's forbearance amount, as far as it applies. */
                k.F = wadp->wad_cfadj[3] = forb_apply_amount(wp, k, wadp->wad_cfadj[3], k.B1);
                if (k.F > 0) c += k.F;
            }
            if (c != 0 && k.B1 + c != 0) wp->w_pay_scale *= 1.0 - c / (k.B1 + c);
        }
    }
    if (k.B1 < 0) {
        if (wp->w_sched_kind != 2) k.P += k.B1;
        k.B1 = 0;
    }
    k.S = k.B0 * wp->w_servrate_frac;
    k.N = k.I - k.S;
    if (wp->w_pay_type == 4 && k.P < 0) {
        /* A graduated payment below the interest: the shortfall is not
        ** added to the balance. */
        k.B1 += k.P;
        k.P = k.Pp = 0;
        k.Np = k.N;
    } else if (k.P < -1e-12 * std::fabs(k.pmt)) {
        /* The unpaid interest has gone into the balance. */
        k.Pp = 0;
        k.Np = k.N + k.P;
    } else {
        k.Pp = k.P;
        k.Np = k.N;
    }
    wp->w_surv_frac = 1.0;
    return true;
}

/* The speed of period p from the block's speed vector, when the vector
** is given and still covers p. */
bool vector_speed(const MB *mbp, MB_WORK *wp, int p)
{
    if (!mbp->mb_vspeeds || mbp->mb_n_speeds - mbp->mb_vect_shift < p) return false;
    wp->w_prep_speed = cmbs_vect_value(mbp->mb_vspeeds, mbp->mb_n_speeds, mbp->mb_vect_shift, p);
    return true;
}

/* A constant speed: converted within the forward periods, frozen once the
** loan is seasoned. */
void constant_speed(MB_WORK *wp, int p)
{
    if (wp->w_fwd_nper < 1 || wp->w_fwd_nper < p - 1) {
        if (p + wp->w_prep_age > 0) {
            if (p + wp->w_prep_age == 1) cmbs_prp_conv(wp, p);
            wp->w_prep_type = 70;
        }
    } else {
        cmbs_prp_conv(wp, p);
    }
}

/* A rate stated on the original balance applies to the balance left. */
void scale_to_original(MB_WORK *wp, const Period &k)
{
    if (k.B1 == 0 || (wp->w_nonmonthly && !wp->w_allow_monthly_prepay)) return;
    wp->w_smm *= wp->w_orig_bal / k.B1;
    if (wp->w_smm > 1.0) wp->w_smm = 1.0;
}

/* A prepayment curve: past the end of a per-period CPR curve the rate is
** frozen outside the forward periods. */
void total_repayment(MB *mbp, MB_WORK *wp, Period &k);
void curve_speed(MB *mbp, MB_WORK *wp, Period &k)
{
    const PRP_CURVE *c = wp->w_ppcp;
    bool ended = false;
    if (c && c->ppc_unit == 12)
        ended = c->ppc_by_per ? k.p > c->ppc_nper : c->ppc_nper < k.p + wp->w_prep_age;
    if (ended && !(wp->w_fwd_nper > 0 && k.p <= wp->w_fwd_nper))
        wp->w_prep_type = 70;
    else
        cmbs_prp_conv(wp, k.p);
    if (c && c->ppc_unit >= 22 && c->ppc_unit <= 24) scale_to_original(wp, k);
    if (c && c->ppc_unit == 26) total_repayment(mbp, wp, k);
}

/* Total repayment: the speed is the share of the balance repaid in the
** period, scheduled principal included, of the loans that do not default. */
void total_repayment(MB *mbp, MB_WORK *wp, Period &k)
{
    wp->w_smm = 0;
    /* Past the vector its last speed holds on. */
    wp->w_prep_speed = mbp->mb_vspeeds && mbp->mb_n_speeds > 0
                           ? cmbs_vect_value(mbp->mb_vspeeds, mbp->mb_n_speeds, mbp->mb_vect_shift, k.p)
                           : 0.0;
    if (wp->w_total_repay_div <= 0) return;
    cmbs_prp_conv(wp, k.p);
    if (mbp->mb_n_penalties > 0) {
        unsigned code = 0;
        if (cmbs_check_prepay_lockout(mbp, wp, k.p - wp->w_age_shift + wp->w_wala, &code)) wp->w_smm = 0;
    }
    wp->w_smm /= wp->w_total_repay_div;
    double sev = 0;
    unsigned type = 0;
    int Q = 0, in_term = 0;
    const double q = cmbs_calc_def_rate(mbp, wp, k.p, 1, &sev, &type, &Q, &in_term, k.B0);
    const double X = (1.0 - q) * k.B0 * wp->w_smm;
    if (k.B1 < X || k.B1 == 0) {
        double e = 1.0 - wp->w_mdr <= 0 ? k.P : std::min((X - k.B1) / (1.0 - wp->w_mdr), k.P);
        if (e > 0) {
            k.P -= e;
            k.B1 += e;
        }
    }
    if (k.B1 > 0) wp->w_smm = X / k.B1;
    if (wp->w_mdr + wp->w_smm > 1.0) {
        const double e = 1.0 - wp->w_mdr > 0 ? std::min((wp->w_mdr + wp->w_smm - 1.0) * k.B1 / (1.0 - wp->w_mdr), k.P)
                                             : k.P;
        k.P -= e;
        k.B1 += e;
        wp->w_smm = 1.0 - wp->w_mdr;
    }
}

/* A prepayment script: the speed of the vector, the rate set by the step
** callback. The callback is installed for every loan of a deal (or of its
** top deal) that has a prepayment script, so a block without one belongs to
** a deal with no script to run, where the callback's step would run none:
** the period's rate stays as it stands, as no script set it (0 from the
** work set-up). */
void script_speed(MB *mbp, MB_WORK *wp, Period &k)
{
    if (!vector_speed(mbp, wp, k.p)) wp->w_prep_speed = 0;
    if (!wp->w_user_1per_fcn) return;
    if (WAD *wadp = wp->w_wadp) {
        wadp->wad_sched_prin = k.P;
        wadp->wad_prepay = 0;
        wadp->wad_status = k.status;
    }
    user_step(mbp, wp, 8);
}

void dispatch_prepay_type(MB *mbp, MB_WORK *wp, Period &k, bool again);

/* The prepayment rate of the period. */
void prepay_rate(MB *mbp, MB_WORK *wp, Period &k)
{
    dispatch_prepay_type(mbp, wp, k, false);
    k.s = wp->w_smm;
    if (wp->w_prep_haircut > 0) k.s *= 1.0 - wp->w_prep_haircut;
    if ((wp->w_first_per_trunc & 3) && k.p < 2) k.s *= wp->w_first_per_frac;
    if (wp->w_nonperf == 1 || wp->w_nonperf == 4) k.s = 0;
    if (wp->w_nonmonthly) {
        if (!wp->w_allow_monthly_prepay) {
            /* Prepaid at payments only, at the rate of the whole cycle. */
            if (!wp->w_pay_month) {
                k.s = 0;
            } else {
                k.s = 1.0 - norva_ipow(wp->w_months_per_pay, 1.0 - k.s);
                const int t = wp->w_prep_type;
                if (t >= 22 && t <= 24 && k.B1 != 0) k.s = std::min(k.s * wp->w_orig_bal / k.B1, 1.0);
            }
        } else if (k.p < wp->w_prepay_start) {
            k.s = 0;
        }
    }
    /* The accrual of a loan whose coupon may turn negative. */
    k.A = 0;
    if (wp->w_negrate_accrual) {
        const double cpn = wp->w_grossrate;
        double R = wp->w_raw_grossrate;
        if (R == -1e20) R = (wp->w_wadp ? wp->w_wadp->wad_rate_cut : 0.0) + cpn;
        const double f = cpn <= 0 ? wp->w_negrate_frac - wp->w_servrate_frac
                                  : R / cpn * wp->w_grossrate_frac - wp->w_servrate_frac;
        k.A = (k.B0 + k.L) * f;
        if (wp->w_forb_has_b) k.A += (wp->w_forb_b + wp->w_forb_liq_b) * f;
    }
    k.Lp = k.L * k.npipe;
}

/* The monthly prepayment rate by prepayment type; again: the host's hook
** has had its turn in this period. */
void dispatch_prepay_type(MB *mbp, MB_WORK *wp, Period &k, bool again)
{
    switch (wp->w_prep_type) {
    case 0:
        wp->w_smm = 0;
        break;
    case 1:
    case 2:
    case 8:
    case 9:
        constant_speed(wp, k.p);
        break;
    case 11:
    case 12:
    case 18:
    case 19:
        if (vector_speed(mbp, wp, k.p))
            cmbs_prp_conv(wp, k.p);
        else
            constant_speed(wp, k.p);
        break;
    case 4:
        cmbs_prp_conv(wp, k.p);
        break;
    case 14:
    case 20:
    case 21:
        vector_speed(mbp, wp, k.p);
        cmbs_prp_conv(wp, k.p);
        break;
    case 17:
        if (vector_speed(mbp, wp, k.p)) {
            cmbs_prp_conv(wp, k.p);
            break;
        }
        wp->w_prep_type = 7;
        curve_speed(mbp, wp, k);
        break;
    case 7:
        curve_speed(mbp, wp, k);
        break;
    case 22:
    case 23:
    case 24:
        vector_speed(mbp, wp, k.p);
        cmbs_prp_conv(wp, k.p);
        scale_to_original(wp, k);
        break;
    case 26:
        total_repayment(mbp, wp, k);
        break;
    case 80:
        script_speed(mbp, wp, k);
        break;
    case 100:
        /* The host's hook governs the period; when it leaves no monthly
        ** rate the set-up speed takes over, once: a set-up speed that is
        ** itself host-governed keeps the rate as it stands. */
        if (!wp->w_user_1per_fcn || again) break;
        if (WAD *wadp = wp->w_wadp) {
            wadp->wad_sched_prin = k.P;
            wadp->wad_prepay = 0;
            wadp->wad_status = k.status;
        }
        user_step(mbp, wp, 9);
        if (wp->w_prep_type != 70 && wp->w_orig_prep_type != 100) {
            wp->w_prep_type = wp->w_orig_prep_type;
            dispatch_prepay_type(mbp, wp, k, true);
        }
        break;
    default:
        /* The frozen rate (70) and the rate as it stands. */
        break;
    }
}

/* Whether a plain run has one of the features that change a period's
** advances, fees or prepayment rate: servicer advances, a special-servicing
** or one-off fee, a prepayment haircut, a non-performing loan. */
bool plain_extras(const MB_WORK *wp)
{
    return wp->w_adv_mode || wp->w_addl_fee_frac > 0 || (wp->w_fee_per > 0 && wp->w_fee_pct > 0) ||
           wp->w_prep_haircut > 0 || wp->w_nonperf == 1 || wp->w_nonperf == 4 || wp->w_adv_on == 2;
}

/* The default types the plain period makes: a rate of the balance left,
** MDR or CDR, constant or by period, and the frozen rate the constant ones
** turn into once the loan is seasoned. */
bool plain_def_type(unsigned t) { return t == 1 || t == 2 || t == 11 || t == 12 || t == 94; }

/* Can the plain period make this run's defaults? A default type above, each
** period's defaults liquidated in the period (no recovery lag, none by
** period), the loss the defaulted amount times the severity (no interest
** severity by period), and none of
** the rules that change a default's rate, amount, loss or booking: a
** haircut, the combination with prepayments, maturity and balloon
** defaults, partial liquidation, the severity options, the default
** lockout; on a block that keeps the loss set, without the rarer
** features. */
bool plain_losses_ok(const MB *mbp, const MB_WORK *wp)
{
    return mbs_keeps_loss_vects(mbp) && plain_def_type(wp->w_def_type) && wp->w_recov_lag == 0 &&
           !(wp->w_n_recov_lags > 0 && mbp->mb_loss_vrecov_lags) &&
           !(wp->w_n_intseverity > 0 && mbp->mb_loss_vintseverity) && !(wp->w_def_haircut > 0) &&
           wp->w_def_combine == 0 && wp->w_sev_method != 2 && wp->w_sev_method != 3 && wp->w_sev_method != 4 &&
           wp->w_sev_opt_a == 0 && wp->w_sev_opt_b == 0 && !(wp->w_def_flags & CMBS_DEF_AT_MATURITY) &&
           !(wp->w_balloon_per >= 1 && wp->w_balloon_flags) && !(wp->w_n_partliq >= 1 && mbp->mb_loss_vpartliq_frac) &&
           !wp->w_def_lockout_opt && !plain_extras(wp);
}

/* Writes x into v[0 .. n - 1] in wide stores: a zero of positive sign as
** the zero fill, any other value into the first eight entries and then
** copied in blocks that double (the copies are the value's bits). A store
** costs about the same whatever its width, so one an entry is what a plain
** loop over a run-time value would cost. */
void fill_value(double *v, int n, double x)
{
    if (n <= 0) return;
    if (x == 0 && !std::signbit(x)) {
        std::fill(v, v + n, 0.0);
        return;
    }
    const int head = std::min(n, 8);
    for (int i = 0; i < head; i++) v[i] = x;
    for (int k = head; k < n; k *= 2) std::memcpy(v + k, v, sizeof(double) * (size_t)std::min(k, n - k));
}

/* The periods of a run mbs_plain_run_ok accepted: the general period's
** phases with every test that cannot hold for such a loan taken out, and
** every amount the same expression on the same operands, so the figures
** are the same bits. What stays the same over the run is read once and
** what a period carries to the next is kept in locals, written back to
** the work record when the loop ends (and before the speed's conversion,
** which reads it). A period that needs the general path (the last period
** of the term, a loan paid down, the balloon, a speed of another type, an
** amount pending at the period) ends the loop untouched. The entries that
** hold the same value every period are left to plain_fill. Returns the
** status of the last period made (-1 when the loop stopped at one that
** needs the general path); *lastp is the last period made (from - 1 for
** none). kLv: the block keeps the loss set; kExtras: the run has one of
** servicer advances, a special-servicing or one-off fee, a prepayment
** haircut or a non-performing loan (without them their tests and amounts
** drop out of the loop); kLoss: the loan defaults as plain_losses_ok
** accepts, each period's defaults liquidated in the period (the block
** keeps the loss set; the rarer features are off). */
template <bool kLv, bool kExtras, bool kLoss = false>
int plain_loop(MB *mbp, MB_WORK *wp, int from, int nper, int *lastp)
{
    static_assert(!kLoss || (kLv && !kExtras), "the plain period's defaults go with the loss set alone");
    constexpr bool lv = kLv;
    const int remterm = wp->w_remterm, balloon = wp->w_balloon_per >= 1 ? wp->w_balloon_per : -1;
    const int lag = wp->w_recov_lag, max_per = wp->w_max_per;
    const double L = wp->w_def_pipeline, g = wp->w_grossrate_frac, sf = wp->w_servrate_frac;
    const double n = g - sf;
    const double haircut = kExtras ? wp->w_prep_haircut : 0.0;
    const bool nonperf = kExtras && (wp->w_nonperf == 1 || wp->w_nonperf == 4);
    const unsigned char adv_mode = kExtras ? wp->w_adv_mode : 0;
    const double adv_i = wp->w_adv_i_frac;
    const bool full_adv = kExtras && wp->w_adv_on == 2;
    const double addl_fee = kExtras ? wp->w_addl_fee_frac : 0.0;
    const double fee_base_fixed = wp->w_fee_basis == 1 ? L + 0.0 : 0.0;
    const int fee_per = wp->w_fee_per > 0 && wp->w_fee_pct > 0 ? wp->w_fee_per + (wp->w_fee_timing ? 0 : 1) : -1;
    const double T = wp->w_remterm_frac > 0 ? wp->w_remterm_frac : wp->w_remterm;
    const int t_end = (int)(T + 0.99);
    const double front = wp->w_def_pipeline + wp->w_delinq_bal;
    double *const vi = mbp->mb_vinterest, *const vp = mbp->mb_vprincipal, *const vc = mbp->mb_vcashflow;
    double *const vb = mbp->mb_vbalance, *const vsp = mbp->mb_vschedprincipal;
    double *const vo = mbp->mb_voptimalinterest, *const vacc = mbp->mb_vaccrual;
    double *const vsv = mbp->mb_vservfeeamt, *const vgc = vsv ? mbp->mb_vgross_coupon : nullptr;
    double *const vms = vsv ? mbp->mb_vmargin_serv : nullptr;
    double *const vpen = mbp->mb_vprepaypenalty;
    double *const a0 = lv ? mbp->mb_vaddl[0] : nullptr, *const a2 = lv ? mbp->mb_vaddl[2] : nullptr;
    double *const a3 = lv ? mbp->mb_vaddl[3] : nullptr, *const a9 = lv ? mbp->mb_vaddl[9] : nullptr;
    double *const vli = lv ? mbp->mb_vlossinterest : nullptr, *const vpb = lv ? mbp->mb_vperf_balance : nullptr;
    double *const vau = lv ? mbp->mb_vaccrued_unpaid : nullptr;
    double *const vlp = mbp->mb_vlossprincipal, *const vrp = mbp->mb_vrecovprincipal;
    const bool pending = mbp->mb_vpending_recov != nullptr;
    const double grossrate = wp->w_grossrate, servrate = wp->w_servrate;

    /* The defaults: the entries the default phase books and reads, what it
    ** carries from one period to the next (the rate, the amount, the
    ** pipeline, the assumption's severities), and the last period whose
    ** defaults the rate function takes (those that would liquidate after
    ** the term's end it does not). */
    double *const a4 = lv ? mbp->mb_vaddl[4] : nullptr, *const a5 = lv ? mbp->mb_vaddl[5] : nullptr;
    double *const vpts = mbp->mb_vprepaypenalty_points, *const vdef = vsv ? mbp->mb_vdefaultamt : nullptr;
    const double delinq = wp->w_delinq_bal;
    const bool method5 = wp->w_prepay_method == 5;
    double mdr_c = wp->w_mdr, def_amt = wp->w_def_amt, pipe = wp->w_def_pipeline;
    double sev_c = wp->w_severity, intsev = wp->w_intsev;
    bool intsev_on = wp->w_intsev_on != 0;
    unsigned dtype = wp->w_def_type;
    int def_end = nper;
    if (kLoss) {
        int e = remterm;
        if (wp->w_remterm_frac > 0.0 && wp->w_balloon_per == 0 && !(wp->w_def_flags & CMBS_DEF_TERM_STRETCHED))
            e = (int)(wp->w_remterm_frac + 0.999);
        def_end = std::min<int>(max_per, (wp->w_def_flags & CMBS_DEF_EXTEND_TERM) ? max_per : e);
    }
    const int prep_age = wp->w_prep_age, fwd_nper = wp->w_fwd_nper;
    const bool conv_opt0 = wp->w_def_conv_opt == 0;
    /* Is the default rate of period p the one the last period left, and
    ** its severity too? The frozen type with its severity read, outside
    ** the periods whose defaults the rate function cancels (before
    ** seasoning, in the forward periods). */
    const auto def_frozen = [&](int p) {
        return dtype == 94 && wp->w_sev_state != 2 &&
               !(conv_opt0 && ((prep_age < 0 && p + prep_age < 1) || (fwd_nper > 0 && p <= fwd_nper)));
    };

    /* What a period carries to the next. */
    double curpmt = wp->w_curpmt, surv = wp->w_surv_frac, bal = wp->w_bal, smm = wp->w_smm;
    double residual = wp->w_residual, bal_mult = wp->w_bal_mult;
    int ptype = wp->w_prep_type;
    const auto plain_speed = [](int t) { return t == 0 || t == 1 || t == 2 || t == 8 || t == 9 || t == 70; };
    bool speed_ok = plain_speed(ptype);
    /* The periods the loop may make: within the term, before the balloon. */
    const int p_end = std::min(std::min(std::min(nper, remterm), balloon >= from ? balloon - 1 : nper), def_end);
    /* The periods whose liquidation entry this loop cleared lag periods before. */
    const int e_lo = lv ? from + lag : max_per + 1;
    int status = 0, last = from - 1;
    /* The work record as the period by period leaves it, once a period is
    ** made: its default amounts and pending recovery cleared. */
    const auto store = [&](int per) {
        if (last >= from) {
            wp->w_mdr = kLoss ? mdr_c : 0;
            wp->w_def_amt = kLoss ? def_amt : 0;
            if (kLoss) wp->w_def_pipeline = pipe;
            if (pending) wp->w_pending_recov = 0;
        }
        wp->w_per = (int16_t)per;
        wp->w_curpmt = curpmt;
        wp->w_surv_frac = surv;
        wp->w_bal = bal;
        wp->w_smm = smm;
        wp->w_residual = residual;
        wp->w_bal_mult = bal_mult;
    };

    const auto cleared = [](const double *v, int i) { return !v || (v[i] == 0 && !std::signbit(v[i])); };
    /* Periods a .. b (b at most the last before the term's end, and within
    ** the liquidation entries the loop cleared) at the frozen speed, without
    ** the rarer features: the loop's own expressions, with the amounts that
    ** are the same every period read once. Stops before a period whose
    ** balance is paid down; returns the last period made. */
    const auto frozen = [&](int a, int b) {
        double s = smm;
        if (s + 0.0 > 1.0) s = 1.0;
        const double Lp = L * n, Dn = 0.0 * n, Dsf = 0.0 * sf;
        const double pen = 0.0, Fa = 0.0, Rv = 0.0;
        double cp = curpmt, sr = surv, B = bal, res = residual, bm = bal_mult;
        int p = a;
        for (; p <= b; p++) {
            if (!(B > 1e-200)) break;
            cp *= sr;
            const double B0 = B;
            const double I = B0 * g;
            const double Ip = I * 1.0;
            const double pmt = cp;
            double P = pmt - Ip;
            if (std::fabs(P) < 1e-9 && std::fabs(P) <= 1e-12 * std::fabs(pmt)) P = 0;
            double B1 = B0 - P;
            if (B1 < 0) {
                P += B1;
                B1 = 0;
            }
            const double S = B0 * sf;
            double N = I - S;
            double sv = 1.0;
            N -= Dn;
            const double Sv = S - Dsf;
            const double Y = B1 * s;
            double Pt = P + Y + Rv;
            double Be = B1 - Y;
            if (Be < 1e-5 && (Be < 0 || sv <= 0)) {
                Pt += Be;
                Be = 0;
                if (Pt < P + Rv) P = Pt - Rv;
            }
            if (s != 0) sv -= s;
            const double O = B0 * n + Lp;
            if (lv) {
                put(a3, p, pen);
                put(vpb, p, Be);
            }
            vi[p] = N - Fa;
            vp[p] = Pt;
            vc[p] = N - Fa + Pt;
            put(vsp, p, P);
            put(vo, p, O);
            put(vacc, p, O);
            B = Be;
            sr = sv;
            res *= sv;
            vb[p] = front + Be;
            if (vsv) vsv[p] = Sv + Fa;
            bm *= sv;
        }
        curpmt = cp;
        surv = sr;
        bal = B;
        residual = res;
        bal_mult = bm;
        if (p > a) wp->w_fee_amt = 0;
        return p - 1;
    };
    /* The same for a loan whose defaults are liquidated at once, at the
    ** frozen default rate and severity: the main loop's loss expressions,
    ** the amounts that are the same every period (the prepayment rate after
    ** the defaults' limits, the survival, the interest severity's shares)
    ** read once, and the loop made apart without the interest severity,
    ** with it and every entry it reads kept, and with it otherwise, so
    ** that each tests only what its case can hold. The loop is bound by
    ** the chain from one period's balance to the next (through the
    ** division for the scheduled share of the defaults): what it computes
    ** besides runs in that chain's shadow, so its stores stay in it (a
    ** pass after it over the entries that copy another costs more time
    ** than it saves). */
    const auto frozen_loss = [&](int a, int b) {
        const double m = mdr_c, sev = sev_c, e = intsev;
        const double ome = 1.0 - e;
        double s = smm;
        if (method5) s *= 1.0 - m;
        if (s + m > 1.0) s = 1.0 - m;
        double sv0 = 1.0;
        sv0 -= m;
        const double sv = s != 0 ? sv0 - s : sv0;
        const bool has_rp = vrp != nullptr, has_li = vli != nullptr, has_pts = vpts != nullptr;
        double cp = curpmt, sr = surv, B = bal, res = residual, bm = bal_mult, pp = pipe, Dl = def_amt;
        /* An entry the block does not keep is stored in the same period's
        ** entry of a vector the period writes after it (the liquidated
        ** principal, the balance), which the later store overwrites: every
        ** store of the loop then goes without a test. */
        const auto or_later = [](double *v, double *later) { return v ? v : later; };
        double *const o_pb = or_later(vpb, vlp), *const o_a4 = or_later(a4, vlp), *const o_a5 = or_later(a5, vlp);
        double *const o_a3 = or_later(a3, vlp), *const o_a2 = or_later(a2, vlp);
        double *const o_li = or_later(vli, vb), *const o_rp = or_later(vrp, vb);
        double *const o_sp = or_later(vsp, vb), *const o_o = or_later(vo, vb), *const o_acc = or_later(vacc, vb);
        double *const o_sv = or_later(vsv, vb), *const o_def = or_later(vdef, vb);
        /* kMode: 0 without the interest severity, 1 with it and every
        ** entry it reads kept, 2 with it otherwise. */
        const auto run = [&](auto mode) {
            constexpr int kMode = decltype(mode)::value;
            constexpr bool kInt = kMode != 0;
            const bool lost = kInt || a4;
            const bool rp = kMode == 1 || has_rp, li = kMode == 1 || has_li, pts = kMode == 1 || has_pts;
            int p = a;
            for (; p <= b; p++) {
                if (!(B > 1e-200)) break;
                cp *= sr;
                const double B0 = B;
                const double I = B0 * g;
                const double Ip = I * 1.0;
                const double pmt = cp;
                double P = pmt - Ip;
                if (std::fabs(P) < 1e-9 && std::fabs(P) <= 1e-12 * std::fabs(pmt)) P = 0;
                double B1 = B0 - P;
                if (B1 < 0) {
                    P += B1;
                    B1 = 0;
                }
                const double f = B0 > 1e-5 ? std::min(P / B0, 1.0) : 0.0;
                const double D = B0 * m;
                /* The next period's balance as soon as its operands stand:
                ** the chain through the division is what the loop waits
                ** for, and a value held long across the rest of the period
                ** costs the chain a trip out of the registers. */
                const double Y = B1 * s;
                double Be = B1 - Y;
                Be -= (1.0 - f) * D;
                const double S = B0 * sf;
                double N = I - S;
                const double Lp = pp * n;
                pp += D;
                double Ls = 0;
                if (D >= 1e-10) Ls = D * sev;
                const double x = 0.0 + 1.0 * D;
                const double Lq = rp ? 0.0 + 1.0 * Ls : 0.0;
                P = P - f * D;
                /* The defaults' interest and servicing, the same products
                ** as the liquidated amount's below whenever it is not zero. */
                const double Dn = D * n, Dsf = D * sf;
                N -= Dn;
                double Li = Dn + Lp;
                double Sv = S - Dsf;
                double li_e = 0.0, pts_e = 0.0, a4_e = 0.0;
                if (lost && x != 0) {
                    const double i = Dn, v = Dsf;
                    if constexpr (!kInt) {
                        a4_e = 0.0 + i;
                    } else {
                        li_e = 0.0 + ome * i;
                        a4_e = 0.0 + e * i;
                        pts_e = 0.0 + ome * v;
                    }
                }
                const double Z = x;
                double counted = Lq;
                if (Lq > Z) counted = Z;
                const double Rv = Z - counted;
                pp -= Z;
                double Pt = P + Y + Rv;
                if (Be < 1e-5 && (Be < 0 || sv0 <= 0)) {
                    Pt += Be;
                    Be = 0;
                    if (Pt < P + Rv) P = Pt - Rv;
                }
                const double O = B0 * n + Lp;
                double intpaid = 0.0;
                if constexpr (kInt) {
                    const double i = li ? li_e : 0.0;
                    if (i > 0) {
                        N += i;
                        Li -= i;
                        intpaid = i;
                    }
                    const double v = pts ? pts_e : 0.0;
                    if (v > 0) Sv += v;
                }
                o_a3[p] = 0.0;
                o_pb[p] = Be;
                o_a2[p] = Li;
                o_li[p] = Li;
                o_a4[p] = a4_e;
                o_a5[p] = intpaid;
                vlp[p] = Z;
                o_rp[p] = Rv;
                vi[p] = N - 0.0;
                vp[p] = Pt;
                vc[p] = N - 0.0 + Pt;
                o_sp[p] = P;
                o_o[p] = O;
                o_acc[p] = O;
                o_sv[p] = Sv + 0.0;
                o_def[p] = D + 0.0;
                B = Be;
                sr = sv;
                res *= sv;
                vb[p] = pp + delinq + Be;
                bm *= sv;
                Dl = D;
            }
            return p;
        };
        const int p = !intsev_on                      ? run(std::integral_constant<int, 0>{})
                      : has_rp && has_li && has_pts ? run(std::integral_constant<int, 1>{})
                                                    : run(std::integral_constant<int, 2>{});
        curpmt = cp;
        surv = sr;
        bal = B;
        residual = res;
        bal_mult = bm;
        pipe = pp;
        def_amt = Dl;
        if (p > a) wp->w_fee_amt = 0;
        return p - 1;
    };
    if (wp->w_per + 1 != from) {
        *lastp = last;
        return -1;
    }
    for (int p = from; p <= nper; p++) {
        if (p > p_end || !(bal > 1e-200) || !speed_ok || (kLoss && !plain_def_type(dtype))) {
            status = -1;
            break;
        }
        /* Nothing liquidates in the period: its entries hold the set-up's or
        ** an earlier period's clear (a zero of either sign would not do). */
        const bool e_cleared = p >= e_lo && p <= max_per;
        if (lv && lag > 0 && !e_cleared && !(cleared(vlp, p) && cleared(vrp, p))) {
            status = -1;
            break;
        }
        /* A frozen speed without the rarer features: the periods before the
        ** term's end in a loop of their own, which keeps the recurrence in
        ** registers. */
        if constexpr (kLoss) {
            if ((ptype == 70 || ptype == 0) && def_frozen(p)) {
                const int q = std::min(p_end, t_end - 1);
                if (q >= p) {
                    if (ptype == 0) smm = 0;
                    last = frozen_loss(p, q);
                    *lastp = last;
                    p = last;
                    continue;
                }
            }
        }
        if constexpr (!kExtras && !kLoss) {
            if ((ptype == 70 || ptype == 0) && (!lv || (p >= e_lo && p <= max_per))) {
                const int q = std::min(std::min(p_end, t_end - 1), lv ? (int)max_per : p_end);
                if (q >= p) {
                    if (ptype == 0) smm = 0;
                    last = frozen(p, q);
                    *lastp = last;
                    p = last;
                    continue;
                }
            }
        }

        /* Opening and interest. */
        curpmt *= surv;
        const double B0 = bal;
        const double I = B0 * g;
        const double Ip = I * 1.0;

        /* Payment and scheduled principal. */
        const double pmt = curpmt;
        double P = pmt - Ip;
        if (std::fabs(P) < 1e-9 && std::fabs(P) <= 1e-12 * std::fabs(pmt)) P = 0;
        double B1 = B0 - P;
        if (B1 < 0) {
            P += B1;
            B1 = 0;
        }
        const double S = B0 * sf;
        double N = I - S;
        surv = 1.0;

        /* The prepayment rate. */
        if (ptype == 0) {
            smm = 0;
        } else if (ptype != 70) {
            store(p);
            constant_speed(wp, p);
            smm = wp->w_smm;
            ptype = wp->w_prep_type;
            speed_ok = plain_speed(ptype);
        }
        double s = smm;
        if (haircut > 0) s *= 1.0 - haircut;
        if (nonperf) s = 0;
        const double Lp = (kLoss ? pipe : L) * n;

        /* Without defaults nothing is liquidated; the clear of the period's
        ** liquidation entry (p + lag) is left to plain_fill. With them the
        ** entry is the period's own: cleared, booked and liquidated in the
        ** period, each amount the one the general period reads back from it
        ** (the booked interest share, for one, is the interest severity). */
        double D = 0.0, mdr = 0.0, f = 0.0, Pn = 0.0, x = 0.0, Lq = 0.0;
        if constexpr (kLoss) {
            double r, sev;
            if (def_frozen(p)) {
                r = mdr_c;
                sev = sev_c;
            } else {
                /* The assumption still moves: the rate function itself, on
                ** the work record as the general period hands it over. */
                wp->w_per = (int16_t)p;
                wp->w_mdr = mdr_c;
                unsigned type = 0;
                int q = 0, in_term = 0;
                r = cmbs_calc_def_rate(mbp, wp, p, 0, &sev, &type, &q, &in_term, B0);
                dtype = wp->w_def_type;
                sev_c = wp->w_severity;
                intsev = wp->w_intsev;
                intsev_on = wp->w_intsev_on != 0;
            }
            f = B0 > 1e-5 ? std::min(P / B0, 1.0) : 0.0;
            mdr = r; /* the rate of the balance left: no conversion */
            D = B0 * mdr;
            mdr_c = mdr;
            def_amt = D;
            pipe += D;
            double Ls = 0;
            if (D >= 1e-10) Ls = D * sev;
            x = 0.0 + 1.0 * D;
            if (vrp) Lq = 0.0 + 1.0 * Ls;
            Pn = P - f * D;
        }
        N -= D * n;
        double Li = D * n + Lp;
        double Sv = S - D * sf;
        double Rv = 0.0;
        double li_e = 0.0, pts_e = 0.0, a4_e = 0.0, Z = 0.0, intpaid = 0.0;
        if constexpr (kLoss) {
            /* What the liquidated principal does not pay: interest, kept
            ** lost by the interest severity, and servicing. */
            if ((intsev_on || a4) && x != 0) {
                const double i = n * x * 1.0, v = sf * x * 1.0;
                if (!intsev_on) {
                    a4_e = 0.0 + i;
                } else {
                    const double e = intsev;
                    li_e = 0.0 + (1.0 - e) * i;
                    a4_e = 0.0 + e * i;
                    pts_e = 0.0 + (1.0 - e) * v;
                }
            }
            Z = x;
            double counted = Lq;
            if (Lq > Z) counted = Z;
            Rv = Z - counted;
            pipe -= Z;
            surv -= mdr;
            if (method5) s *= 1.0 - mdr;
            if (s + mdr > 1.0) s = 1.0 - mdr;
        }
        /* Servicer advancing of what is pending: nothing is, but the amounts
        ** are the general path's (of either sign of zero). */
        double Ai = 0, As = 0;
        if (adv_mode) {
            Ai = (D * n + Lp) * adv_i;
            N += Ai;
            Li -= Ai;
            const double serv = (L + D) * sf;
            As = serv * adv_i;
            Sv += As;
            if (adv_mode & CMBS_ADV_SERV_FROM_INT) {
                const double rest = serv - As;
                Sv += rest;
                As += rest;
                Li += rest;
                N -= rest;
                Ai -= rest;
            }
        }
        if (!kLoss && s + 0.0 > 1.0) s = 1.0;

        /* The special-servicing fee, the prepayment and the close. */
        double Fa = 0;
        if (addl_fee > 0) {
            const double base = wp->w_fee_basis == 0 ? B0 + L + wp->w_delinq_bal : fee_base_fixed;
            Fa = addl_fee * base;
        }
        if (kLoss) P = Pn;
        const double Y = B1 * s;
        double Pt = P + Y + Rv;
        double Be = B1 - Y;
        if (kLoss) Be -= (1.0 - f) * D;
        if (Be < 1e-5 && (Be < 0 || surv <= 0)) {
            Pt += Be;
            Be = 0;
            if (Pt < P + Rv) P = Pt - Rv;
        }
        if (s != 0) surv -= s;
        const double O = B0 * n + Lp;
        double fee_amt = 0;
        if (kExtras && p == fee_per) {
            fee_amt = B0 * wp->w_fee_pct / 100.0;
            N += fee_amt;
        }
        wp->w_fee_amt = fee_amt;
        if (kLoss && intsev_on) {
            /* The part of it the liquidation pays after all. */
            const double i = vli ? li_e : 0.0;
            if (i > 0) {
                N += i;
                Li -= i;
                intpaid = i;
            }
            const double v = vpts ? pts_e : 0.0;
            if (v > 0) Sv += v;
        }
        if (t_end <= p && Be != 0) {
            if (Be < curpmt || wp->w_negam || Be < bal_mult * wp->w_payoff_threshold || bal_mult == 0) {
                Pt += Be;
                P += Be;
                Be = 0;
                wp->w_defint_matured = wp->w_defint_bal;
                wp->w_defint_bal = 0;
            }
            if (Be > 0.01) {
                mbp->mb_unpaid_at_maturity = Be;
                status = 2;
            }
        }

        /* The period's outputs; without the rarer features the advances,
        ** the fee and the loss interest are the same every period, left to
        ** plain_fill with the coupons. */
        if (lv) {
            if (kExtras) {
                put(a0, p, (full_adv ? 0.0 : Ai + As) + 0.0);
                put(a2, p, full_adv ? 0.0 : Li);
                put(a9, p, Fa);
                put(vli, p, Li);
                put(vau, p, wp->w_acc_int);
            }
            put(a3, p, vpen && !e_cleared ? vpen[p] : 0.0);
            put(vpb, p, Be);
            if (kLoss) {
                put(a2, p, Li);
                put(a4, p, a4_e);
                put(a5, p, intpaid);
                vlp[p] = Z;
                put(vli, p, Li);
                put(vrp, p, Rv);
            }
        }
        vi[p] = N - Fa;
        vp[p] = Pt;
        vc[p] = N - Fa + Pt;
        put(vsp, p, P);
        put(vo, p, O);
        put(vacc, p, O);
        bal = Be;
        residual *= surv;
        vb[p] = (kLoss ? pipe + delinq : front) + Be;
        if (vsv) {
            vsv[p] = Sv + Fa;
            if (kLoss) put(vdef, p, D + 0.0);
            if (kExtras) {
                put(vgc, p, grossrate);
                put(vms, p, servrate);
            }
        }
        bal_mult *= surv;
        last = p;
        *lastp = p; /* seen by the caller's fill also when a later period raises */
        if (status) break;
    }
    store(last);
    if (last >= from) mbp->mb_rate_vects = wp->w_rate_vects;
    *lastp = last;
    return status;
}

int plain_loop(MB *mbp, MB_WORK *wp, int from, int nper, int *lastp)
{
    const bool extras = plain_extras(wp);
    if (wp->w_def_type != 0) {
        if (mbs_keeps_loss_vects(mbp) && !extras) return plain_loop<true, false, true>(mbp, wp, from, nper, lastp);
        *lastp = from - 1;
        return -1;
    }
    if (mbs_keeps_loss_vects(mbp))
        return extras ? plain_loop<true, true>(mbp, wp, from, nper, lastp)
                      : plain_loop<true, false>(mbp, wp, from, nper, lastp);
    return extras ? plain_loop<false, true>(mbp, wp, from, nper, lastp)
                  : plain_loop<false, false>(mbp, wp, from, nper, lastp);
}

/* Writes what plain_loop leaves of periods from .. to, each entry the value
** the period by period would leave in it: the entries that hold the same
** value every period of a plain run (nothing is prepaid with a penalty,
** drawn, liquidated, recovered, deferred or pending) and the clear of each
** period's liquidation entry, lag periods ahead, which a later period of
** the loop overwrites. Inside the loop a period reads none of them but its
** own loss, recovery and penalty entries, which the loop knows cleared.
** losses: the loop made the periods' defaults, and wrote the entries they
** change (liquidated and recovered principal, lost and paid interest, the
** defaulted amount) itself. */
void plain_fill(MB *mbp, const MB_WORK *wp, int from, int to, bool losses)
{
    if (to < from) return;
    const auto fill = [](double *v, int a, int b) {
        if (v && a <= b) std::fill(v + a, v + b + 1, 0.0);
    };
    const bool lv = mbs_keeps_loss_vects(mbp);
    /* The liquidation entries cleared: from + lag .. to + lag, within the run. */
    const int lag = wp->w_recov_lag, e_from = from + lag, e_to = std::min(to + lag, (int)wp->w_max_per);
    /* Each period's own entry, and the liquidation clears past the last. */
    const auto both = [&](double *v) {
        fill(v, from, to);
        if (lv) fill(v, std::max(to + 1, e_from), e_to);
    };
    if (lv) {
        for (int i : {1, 5, 6, 7, 8})
            if (i != 5 || !losses) fill(mbp->mb_vaddl[i], from, to);
        for (double *v : {mbp->mb_vdraws, mbp->mb_vforb_liq_b, mbp->mb_vforb_liq_a}) both(v);
        if (!losses)
            for (double *v : {mbp->mb_vlossprincipal, mbp->mb_vrecovprincipal}) both(v);
        for (double *v : {mbp->mb_vforb_claims, mbp->mb_vpending_recov}) fill(v, from, to);
        /* Written in their own periods of the loop: the clear stays past its last. */
        for (double *v : {mbp->mb_vinterest, mbp->mb_vlossinterest}) fill(v, std::max(to + 1, e_from), e_to);
        if (!losses) fill(mbp->mb_vaddl[4], e_from, e_to);
    }
    for (double *v : {mbp->mb_vprepaypenalty, mbp->mb_vprepaypenalty_points, mbp->mb_vdeferint_bal}) both(v);
    for (double *v : {mbp->mb_vballoonext, mbp->mb_vdeferint}) fill(v, from, to);
    if (mbp->mb_vservfeeamt && !losses) fill(mbp->mb_vdefaultamt, from, to);
    if (plain_extras(wp)) return;
    /* Without the rarer features: nothing advanced, no fee, the loss
    ** interest of the pipeline (the loop's expression), the accrued
    ** interest and the coupons as they stand. */
    const auto fill_with = [from, to](double *v, double x) {
        if (v) fill_value(v + from, to - from + 1, x);
    };
    if (lv) {
        const double n = wp->w_grossrate_frac - wp->w_servrate_frac, D = 0.0;
        const double Li = D * n + wp->w_def_pipeline * n;
        fill_with(mbp->mb_vaddl[0], (0.0 + 0.0) + 0.0);
        if (!losses) fill_with(mbp->mb_vaddl[2], Li);
        fill_with(mbp->mb_vaddl[9], 0.0);
        if (!losses) fill_with(mbp->mb_vlossinterest, Li);
        fill_with(mbp->mb_vaccrued_unpaid, wp->w_acc_int);
    }
    if (mbp->mb_vservfeeamt) {
        fill_with(mbp->mb_vgross_coupon, wp->w_grossrate);
        fill_with(mbp->mb_vmargin_serv, wp->w_arm_margin + wp->w_servrate);
    }
}

/* The period by the general path: every phase in turn. Kept out of line so
** that the plain period does not pay for its frame. */
__attribute__((noinline)) int general_period(MB *mbp, MB_WORK *wp)
{
    /* The step data of the opening, closing and finishing callback steps:
    ** its first byte asks for the finishing step. The callback keeps the
    ** assumptions it switches off for the period in it, so it has room and
    ** alignment for that save area. */
    alignas(8) unsigned char stepdata[MB_STEPDATA_SIZE] = {};
    const auto finish = [&](int rc) {
        mbp->mb_rate_vects = wp->w_rate_vects;
        if (stepdata[0]) user_step(mbp, wp, 27, stepdata);
        return rc;
    };
    Period k;
    const int rc = open_period(mbp, wp, k, stepdata);
    if (rc >= 0) return finish(rc);
    if (!pay_schedule(mbp, wp, k)) return finish(3);
    prepay_rate(mbp, wp, k);
    if (defaults(mbp, wp, k) == 1) return finish(1);
    liquidate(mbp, wp, k);
    prepay_and_close(mbp, wp, k);
    write_outputs(mbp, wp, k);
    if (wp->w_user_1per_fcn) {
        if (WAD *wadp = wp->w_wadp) {
            /* The principal the balloon rule classes as balloon (0 outside
            ** the balloon period) is prepayment to the record. */
            wadp->wad_sched_prin = k.P - k.Bc;
            wadp->wad_prepay = k.Y + k.Bc;
            wadp->wad_status = k.status;
            wadp->wad_bal_after = k.B1;
            wadp->wad_smm = k.s;
            if (wp->w_forb_mode) {
                wadp->wad_forb_recov = k.Fr;
                wadp->wad_forb_bal = wp->w_forb_bal;
                wadp->wad_forb_a = wp->w_forb_has_a ? wp->w_forb_a : 0.0;
                wadp->wad_forb_b = wp->w_forb_has_b ? wp->w_forb_b : 0.0;
            }
        }
        /* The period's coupons of a loan whose coupon changes over the run:
        ** the one it paid, the one before rate modifications (the rate
        ** cut given back when the raw coupon was not recorded, -1e20) and
        ** the servicing rate. A recorded raw coupon of 0 is a coupon. */
        if (wp->w_rate_vects) {
            double R = wp->w_raw_grossrate;
            if (R == -1e20) R = (wp->w_wadp ? wp->w_wadp->wad_rate_cut : 0.0) + wp->w_grossrate;
            put(mbp->mb_vcoupon, k.p, wp->w_grossrate - wp->w_servrate);
            put(mbp->mb_vraw_coupon, k.p, R - wp->w_servrate);
            put(mbp->mb_vserv_fee, k.p, wp->w_servrate);
        }
        user_step(mbp, wp, 13, stepdata);
    }
    return finish(k.status);
}

} // namespace

/* Can every period of this run take the plain period? Decided once, after the
** run's set-up: a fixed-rate loan paying its level payment every month,
** prepaying at a constant speed by the standard method, without defaults
** but those plain_losses_ok accepts, without anything pending from them
** (with no recovery lag the saved schedule is never read), advance shares
** by period, penalties, the
** step callback, output scaling or the features of the other phases. What
** may change from one period to the next (the end of the term, the
** balloon, the speed's type) the plain loop tests at the start of each
** period. */
bool mbs_plain_run_ok(const MB *mbp, const MB_WORK *wp)
{
    return !wp->w_user_1per_fcn && !wp->w_wadp && !wp->w_user_steps && !wp->w_nonmonthly && wp->w_pay_interval <= 0 &&
           !wp->w_forb_mode && wp->w_defint_mode == 0 && !wp->w_draw_mode && !wp->w_has_draws &&
           (wp->w_n_adv_frac <= 0 || (!wp->w_adv_mode && !wp->w_adv_on)) && wp->w_rate_class == 1 &&
           wp->w_pay_type == 1 && !(wp->w_first_per_trunc & 3) &&
           !(wp->w_accr_frac > 0 && wp->w_accr_frac != wp->w_accr_frac_pmt) && wp->w_amort_start_age < 2 &&
           wp->w_sched_kind == 0 && (wp->w_def_type == 0 || plain_losses_ok(mbp, wp)) && wp->w_def_pipeline == 0 &&
           !(wp->w_unpaid_int_bal > 0) && !buckets_on(mbp, wp) && wp->w_delinq_bal == 0 && !wp->w_negrate_accrual &&
           wp->w_n_delayrec <= 0 && (!wp->w_vrecov_lag[W_VLAG_DEFAULTS] || (wp->w_def_type != 0 && wp->w_recov_lag == 0)) &&
           wp->w_recov_lag >= 0 && mbp->mb_n_penalties <= 0 &&
           wp->w_capint_bal == 0 && !wp->w_pik_on && (wp->w_prepay_method == 0 || wp->w_prepay_method == 5) && !wp->w_scale_cf &&
           mbp->mb_vinterest && mbp->mb_vprincipal && mbp->mb_vcashflow && mbp->mb_vbalance;
}

int mbs_calcflow_one_per(MB *mbp)
{
    MB_WORK *wp = mbp->mb_workp;
    if (!wp) return 1;
    if (mbp->mb_restart) {
        const int rc = cmbs_init_workp(mbp, wp);
        if (rc) {
            mbp->mb_rate_vects = wp->w_rate_vects;
            return rc;
        }
        mbp->mb_restart = 0;
        wp->w_plain_run = 0;
    }
    return general_period(mbp, wp);
}

int mbs_plain_periods(MB *mbp, MB_WORK *wp, int from, int nper, int *lastp)
{
    /* The held entries are written for the periods made, also when a
    ** period raises. */
    struct Held {
        MB *mbp;
        const MB_WORK *wp;
        int from, last;
        bool losses;
        ~Held() { plain_fill(mbp, wp, from, last, losses); }
    } held{mbp, wp, from, from - 1, wp->w_def_type != 0};
    int rc = plain_loop(mbp, wp, from, nper, &held.last);
    if (rc < 0) {
        wp->w_plain_run = 0; /* the rest of the run takes the general path */
        rc = 0;
    }
    *lastp = held.last;
    return rc;
}

/* Weak: the tests put a double in its place (tests/support/calc_period_double.cpp),
** which runs this period unless a test installs its own. The run's driver
** makes the periods of a plain run after its first through
** mbs_plain_periods, not through here, while mbs_period_is_own says that
** every period is this one. */
__attribute__((weak)) int cmbs_calcflow_one_per(MB *mbp) { return mbs_calcflow_one_per(mbp); }
__attribute__((weak)) bool mbs_period_is_own() { return true; }
