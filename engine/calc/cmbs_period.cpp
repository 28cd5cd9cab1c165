/*
** One period of the projection (cmbs_calcflow_one_per): opening and
** coupon, payment and scheduled principal, the prepayment and default
** rates, liquidation and advancing, the prepayment amount, maturity and
** the period's outputs, in that order.
**
** Built this far: the periods of a loan the run set-up accepts: coupons of
** every rate class with rate modifications and blended resets, payments
** of every payment type with interest-only periods, payment codes,
** payment intervals, deferred interest and negative amortisation;
** defaults with their combination with prepayments, liquidation after the
** recovery lag with severities, partial liquidation, delayed recoveries
** and servicer advancing; prepayment methods, balloons, the one-time fee,
** maturity and scaled outputs. Forbearance, draws, delinquency buckets
** and the step callback's prepayment limits and additional payments
** raise "cmbs_calcflow_one_per: ...: not yet supported".
*/
#include <algorithm>
#include <cmath>

#include "engine/calc/cmbs_int.h"

namespace {

/* The amounts of one period, named as the phases hand them on. */
struct Period {
    int p = 0;          /* run period */
    int status = 0;     /* 0 go on, 2 the loan has ended */
    double T = 0;       /* remaining term */
    double B0 = 0;      /* balance at the start */
    double L = 0;       /* pipeline at the start */
    double I = 0;       /* gross interest */
    double Ip = 0;      /* interest for the payment */
    double n = 0;       /* net rate fraction */
    double npipe = 0;   /* net rate fraction of the pipeline */
    double pmt = 0;     /* payment of the period */
    double P = 0;       /* scheduled principal */
    double B1 = 0;      /* balance after scheduled principal */
    double S = 0;       /* servicing fee */
    double N = 0;       /* net interest */
    double Pp = 0;      /* scheduled principal paid */
    double Np = 0;      /* net interest paid */
    double s = 0;       /* prepayment rate of the period */
    double Lp = 0;      /* interest of the pipeline */
    double D = 0;       /* defaults */
    double mdr = 0;
    double f = 0;       /* scheduled fraction of the defaults */
    double Li = 0;      /* lost interest */
    double Ai = 0, As = 0, Pc = 0;
    double Sv = 0;      /* servicing of performing loans */
    double Z = 0;       /* principal liquidated */
    double Rv = 0;      /* recovery */
    double excess = 0;  /* loss above the liquidated principal */
    double Y = 0;       /* prepayment */
    double Pt = 0;      /* total principal */
    double Be = 0;      /* end balance */
    double O = 0;       /* optimal interest */
    double Fa = 0;      /* special-servicing fee */
    /* Defaults */
    bool def_on = false; /* a default type is in force */
    unsigned def_type = 0;
    double sev = 0;     /* severity figure of the period */
    double Ls = 0;      /* loss of the period's defaults */
    int Q = 0;          /* liquidation period of the period's defaults */
    int E = 0;          /* end of the liquidation window */
    int M = 0;          /* maturity-default period (0 none) */
    double Pn = 0;      /* scheduled principal net of defaulted loans */
    double x = 0;       /* balloon extension share */
    double Bc = 0;      /* principal classed as balloon */
    /* Penalties */
    int pen_age = 0;
    unsigned pen_code = 0;
    double ym = 0, points = 0;
};

void put(double *v, int p, double x)
{
    if (v) v[p] = x;
}

const char *const kFn = "cmbs_calcflow_one_per";

/* A step of the per-loan callback, when one is installed. */
int user_step(MB *mbp, MB_WORK *wp, int step, void *data = nullptr)
{
    if (!wp->w_user_1per_fcn) return 0;
    return wp->w_user_1per_fcn(wp->w_user_arg1, wp->w_user_arg2, mbp, step, data);
}

/* The rate modifications and the interest reduction of the per-loan
** record at a coupon reset. */
void apply_ratemods(MB_WORK *wp, WAD *wadp)
{
    wadp->wad_ratemod_flags = 0;
    wadp->wad_rate_cut = 0;
    bool last_reset = false, first_reset = false;
    for (const WAD_RATEMOD *e = wadp->wad_ratemods; e && e->ratemod_op != 255; e = e->ratemod_next) {
        double v = e->ratemod_value;
        if (v == -999) continue;
        const double gross = wp->w_grossrate;
        double R = e->ratemod_kind == 0 ? gross : wp->w_ratemod_reset_other;
        const bool none_before = wadp->wad_ratemod_flags == 0;
        if (e->ratemod_kind == 1) wadp->wad_ratemod_flags |= 0x1;
        if (v == -998) {
            if (e->ratemod_kind == 0) R = wp->w_ratemod_reset_gross;
            else wadp->wad_ratemod_flags |= 0x4;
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
        wadp->wad_ratemod_flags |= 0x1;
        wadp->wad_rate_cut += gross - R;
        wp->w_grossrate = R;
    }
    if (first_reset) wadp->wad_ratemod_flags |= 0x2;
    if (last_reset) wadp->wad_ratemod_flags |= 0x4;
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
            wadp->wad_pipeline = wp->w_no_pipeline_info == 1 ? 0.0 : wp->w_def_pipeline + wp->w_delinq_bal;
            wadp->wad_forb_bal = wadp->wad_forb_a = wadp->wad_forb_b = 0;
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
    if (wp->w_forb_mode) mbs_not_yet_supported(wp->w_user_arg1, kFn, "forbearance");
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
    if (wp->w_draw_mode == 1) mbs_not_yet_supported(wp->w_user_arg1, kFn, "draws");
    return -1;
}

/* The interest-only payment of a period, with the whole balance at the
** end of the term. */
double interest_only(MB_WORK *wp, Period &k)
{
    double pmt = wp->w_pay_interval > 0 ? wp->w_pay_interval * k.Ip : k.Ip;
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
        wp->w_curpmt = cmbs__calc_pi_more(wp, 0, k.Ip, 0.0, 0.0);
        break;
    case 6:
        if (!needs_callback(15)) return -1;
        pmt = wp->w_curpmt + (k.Ip - k.I);
        return 0;
    case 7:
        if (!needs_callback(16)) return -1;
        pmt = wp->w_curpmt + k.Ip;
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
        break;
    case 13:
        wp->w_curpmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
        break;
    case 15:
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
            if (code == 9999999.0) {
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

    if (wp->w_user_steps) {
        WAD *wadp = wp->w_wadp;
        if (wadp) wadp->wad_adj_bal = wadp->wad_adj_int = wadp->wad_int_reduce_rate = 0;
        if (wadp && wp->w_user_1per_fcn && (wp->w_user_steps & 0x5)) {
            wadp->wad_sched_prin = k.P;
            wadp->wad_prepay = 0;
            wadp->wad_status = k.status;
            wadp->wad_adj_bal = k.B1;
            user_step(mbp, wp, 20);
            k.B1 -= wadp->wad_adj_bal;
            const double c = wadp->wad_cfadj[0];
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
void constant_speed(MB_WORK *wp, const Period &k)
{
    if (wp->w_fwd_nper < 1 || wp->w_fwd_nper < k.p - 1) {
        if (k.p + wp->w_prep_age > 0) {
            if (k.p + wp->w_prep_age == 1) cmbs_prp_conv(wp, k.p);
            wp->w_prep_type = 70;
        }
    } else {
        cmbs_prp_conv(wp, k.p);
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
    if (!vector_speed(mbp, wp, k.p)) wp->w_prep_speed = 0;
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
** callback. */
void script_speed(MB *mbp, MB_WORK *wp, Period &k)
{
    if (!vector_speed(mbp, wp, k.p)) wp->w_prep_speed = 0;
    /* The script runs in the step callback: without one it cannot run. */
    if (!wp->w_user_1per_fcn) mbs_not_yet_supported(wp->w_user_arg1, kFn, "prepayment scripts");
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
        constant_speed(wp, k);
        break;
    case 11:
    case 12:
    case 18:
    case 19:
        if (vector_speed(mbp, wp, k.p))
            cmbs_prp_conv(wp, k.p);
        else
            constant_speed(wp, k);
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

/* The period in which the loan's remaining balance defaults at maturity
** (0: none). */
int maturity_default_period(const MB_WORK *wp, const Period &k)
{
    if (!(wp->w_def_flags & 0x02)) return 0;
    const bool sched = wp->w_pay_type == 5 || wp->w_pay_type == 9;
    if (wp->w_balloon_per < 1) {
        int m = (int)(k.T + 0.999);
        if (sched && m > wp->w_n_amort_sched) m = wp->w_n_amort_sched;
        return m;
    }
    return sched && wp->w_balloon_per > wp->w_n_amort_sched ? wp->w_n_amort_sched : 0;
}

/* Does the performing schedule have to be replayed to find what the
** defaulted loans would have repaid? */
bool replay_grounds(const MB_WORK *wp)
{
    if (wp->w_sched_kind == 1) return false; /* a payment-code schedule */
    if (wp->w_pay_type == 5 || wp->w_pay_type == 9) return true;
    if (wp->w_pay_type == 6 || wp->w_rate_class == 4) return true;
    if (wp->w_orig_residual > 0) return true;
    if (wp->w_sched_pmt > 0) {
        if (wp->w_rate_class == 1 && (wp->w_pay_type == 1 || wp->w_pay_type == 8)) return true;
        if (wp->w_pay_type == 2 && wp->w_per < wp->w_first_pay_reset) return true;
        if (wp->w_wadp && (wp->w_wadp->wad_ratemod_flags & 0x4)) return true;
    }
    return false;
}

/* The share of the defaulted balance that scheduled principal would have
** repaid in the period. */
double scheduled_fraction(MB_WORK *wp, const Period &k)
{
    if (k.B0 > 1e-5) return std::min(k.P / k.B0, 1.0);
    if (k.L <= 1e-5) return 0.0;
    double f = 0.0;
    if (!replay_grounds(wp) || wp->w_no_sched_replay) {
        /* The level payment of the pending loans over the remaining term. */
        const double bal = wp->w_bal, mult = wp->w_bal_mult;
        wp->w_bal = k.L;
        wp->w_bal_mult = 1.0;
        const double pmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
        wp->w_bal = bal;
        wp->w_bal_mult = mult;
        f = (pmt - k.L * (k.n + wp->w_servrate_frac)) / k.L;
    } else if (k.p + wp->w_wala < wp->w_amort_start_age) {
        f = 0.0;
    } else if (wp->w_pay_type == 5 || wp->w_pay_type == 9) {
        /* Replay of the amortisation schedule from the run start. */
        double B = wp->w_start_bal, S = 0.0;
        for (int j = 1; j <= k.p; j++) {
            const double e = wp->w_vamort_sched && j <= wp->w_n_amort_sched ? wp->w_vamort_sched[j] : 0.0;
            S = wp->w_pay_type == 5 ? e : e - B * wp->w_grossrate_frac;
            if (wp->w_orig_residual > 0 && B - S < wp->w_orig_residual) S = B - wp->w_orig_residual;
            if (j < k.p) B -= S;
        }
        f = B > 0 ? S / B : 0.0;
    } else if (wp->w_pay_type == 6 || wp->w_rate_class == 4) {
        mbs_not_yet_supported(wp->w_user_arg1, kFn, "the replay of a schedule the step callback sets");
    } else {
        /* Replay of the payment of record at the current coupon. */
        double B = wp->w_start_bal, S = 0.0;
        for (int j = 1; j <= k.p; j++) {
            S = wp->w_sched_pmt - B * wp->w_grossrate_frac;
            if (wp->w_orig_residual > 0 && B - S < wp->w_orig_residual) S = B - wp->w_orig_residual;
            if (j < k.p) B -= S;
        }
        f = B > 0 ? S / B : 0.0;
    }
    return std::clamp(f, 0.0, 1.0);
}

/* The vector of the block that a saved pipeline slot keeps. */
double *pipeline_vect(MB *mbp, int slot)
{
    switch (slot) {
    case W_VLAG_DEFAULTS: return mbp->mb_vlossprincipal;
    case W_VLAG_LOSSES: return mbp->mb_vrecovprincipal;
    case W_VLAG_INTSEV: return mbp->mb_vinterest;
    case W_VLAG_LOSSINT: return mbp->mb_vlossinterest;
    case W_VLAG_UNADV_SERV: return mbp->mb_vprepaypenalty_points;
    case W_VLAG_FORB_LIQ_A: return mbp->mb_vforb_liq_a;
    case W_VLAG_FORB_LIQ_B: return mbp->mb_vforb_liq_b;
    case W_VLAG_FORB_A_REC: return mbp->mb_vdeferint_bal;
    case W_VLAG_FORB_B_REC: return mbp->mb_vdraws;
    case W_VLAG_REIMB: return mbp->mb_vprepaypenalty;
    case W_VLAG_ADV_INT: return mbp->mb_vaddl[4];
    default: return nullptr;
    }
}

bool keeps_saved_pipelines(const MB_WORK *wp) { return wp->w_vrecov_lag[W_VLAG_DEFAULTS] != nullptr; }

/* The reimbursement entry: advances to be reimbursed at liquidation. */
double *reimb_vect(MB *mbp, const MB_WORK *wp)
{
    if ((wp->w_sev_opt_b & 0x80) || (mbp->mb_addlvect_mask & (1u << 3))) return mbp->mb_vprepaypenalty;
    return nullptr;
}

/* Adds x to v[k] when the vector is kept. */
void add(double *v, int k, double x)
{
    if (v) v[k] += x;
}

/* The period's defaults, their combination with prepayments, their loss
** and its booking at the liquidation period; 1 refuses the period. */
int defaults(MB *mbp, MB_WORK *wp, Period &k)
{
    const int p = k.p;
    k.E = p + wp->w_recov_lag;
    if (wp->w_def_type == 0) {
        wp->w_mdr = k.mdr = 0;
        wp->w_def_amt = k.D = 0;
        k.f = 0;
        if (k.E <= wp->w_max_per) cmbs_init_lagged_vects(mbp, wp, k.E, k.E);
        return -1;
    }
    k.def_on = true;
    int in_term = 0;
    double mdr = cmbs_calc_def_rate(mbp, wp, p, 0, &k.sev, &k.def_type, &k.Q, &in_term, k.B0);
    if (wp->w_def_haircut > 0) mdr *= 1.0 - wp->w_def_haircut;
    if ((wp->w_first_per_trunc & 1) && p < 2) mdr *= wp->w_first_per_frac;
    k.M = maturity_default_period(wp, k);
    k.f = scheduled_fraction(wp, k);
    if (k.M > 0 && p > k.M) k.f = 0;

    /* The pending schedule saved at the end of the last period. */
    if (keeps_saved_pipelines(wp) && mbs_keeps_loss_vects(mbp) && p < k.E && p <= wp->w_max_per) {
        const int last = std::min<int>(k.E - 1, wp->w_max_per);
        for (int slot = 0; slot < W_N_VLAG; slot++) {
            double *v = pipeline_vect(mbp, slot);
            const double *saved = wp->w_vrecov_lag[slot];
            if (!v || !saved) continue;
            for (int j = p; j <= last; j++) v[j] = saved[j - p];
        }
    }
    if (k.E <= wp->w_max_per) cmbs_init_lagged_vects(mbp, wp, k.E, k.E);
    if (p == k.M && mbp->mb_vservfeeamt && mbp->mb_vdefaultamt)
        for (int j = p; j <= std::min<int>(k.E, wp->w_max_per); j++) mbp->mb_vservfeeamt[j] = mbp->mb_vdefaultamt[j] = 0;

    if (!in_term) {
        wp->w_mdr = k.mdr = 0;
        wp->w_def_amt = k.D = 0;
        if (wp->w_def_combine != 0 && wp->w_def_combine != 5) k.f = 0;
        if ((wp->w_user_steps & 0x8) && wp->w_user_1per_fcn) user_step(mbp, wp, 29, &k.mdr);
        return -1;
    }
    mdr = cmbs_origmdr_to_mdr(mbp, wp, (int)k.def_type, mdr, k.B0);
    double D = k.B0 * mdr;
    if (k.def_type == 90 && (wp->w_adv_mode & ~0x40) == 2 && wp->w_recov_lag == 0 && k.f < 1 && k.B0 > 0) {
        D = std::min(k.B0, k.B0 * mdr / (1.0 - k.f));
        mdr = D / k.B0;
    }

    /* Terminations shared between prepayments and defaults. */
    const int c = wp->w_def_combine;
    if (c != 0) {
        double X = k.s * k.B1;
        if (c == 3) X += k.P;
        if (c != 5) k.f = 0;
        if (wp->w_def_max_share > 0) D = std::min(D, X * wp->w_def_max_share);
        if (D <= X) {
            if (k.B1 <= 0) {
                mdr = k.s = 0;
            } else if (c == 3) {
                if (k.P + D <= X) {
                    k.s = (X - k.P - D) / k.B1;
                    mdr = D / k.B1;
                } else {
                    double over = k.P + D - X;
                    if (over <= k.P) {
                        k.P -= over;
                        k.B1 += over;
                    } else {
                        k.B1 += k.P;
                        over -= k.P;
                        k.P = 0;
                        D = std::max(D - over, 0.0);
                    }
                    mdr = D > 0 && k.B1 > 0 ? D / k.B1 : 0.0;
                    k.s = 0;
                }
            } else {
                k.s = (X - D) / k.B1;
                mdr = c == 5 ? (k.B0 > 0 ? D / k.B0 : 0.0) : D / k.B1;
            }
        } else if (c == 1 || c == 3) {
            D = X;
            k.s = 0;
            if (k.B1 > 0) mdr = X / k.B1;
            if (c == 3) k.P = 0;
        } else if (c == 4) {
            if (k.B1 <= 1e-200 || (k.B1 < 1e-5 && p >= (int)(k.T + 0.99))) {
                mdr = D = k.s = 0;
            } else {
                D = std::min(D, k.B1);
                mdr = D / k.B1;
                k.s = 0;
            }
        } else if (c == 5) {
            k.s = 0;
        } else if (c == 2) {
            if (wp->w_recov_lag > 0) return 1;
            D = X > 0 ? X : 0.0;
            if (k.B1 > 0) mdr = D / k.B1;
            k.s = 0;
            k.sev = 1.0;
        }
    }
    wp->w_mdr = k.mdr = mdr;
    wp->w_def_amt = k.D = D;
    if ((wp->w_user_steps & 0x8) && wp->w_user_1per_fcn) user_step(mbp, wp, 29, &k.mdr);
    wp->w_def_pipeline += D;

    /* The loss of the defaults by severity method. */
    double Ls = 0;
    if (D >= 1e-10) {
        switch (wp->w_sev_method) {
        case 2:
            Ls = std::max(k.sev, 0.0);
            break;
        case 3:
            Ls = k.sev < 0 ? D : D - k.sev;
            break;
        case 4:
            if (k.sev < 0) Ls = D;
            else Ls = D - k.sev * wp->w_bal_mult / (wp->w_sev_factor > 0 ? wp->w_sev_factor : 1.0) * mdr;
            break;
        default:
            Ls = D * k.sev;
            break;
        }
    }
    k.Ls = Ls;

    /* Booking at the liquidation period, a partial-liquidation curve
    ** spreading it over the periods before. */
    if (mbs_keeps_loss_vects(mbp) && k.Q <= wp->w_max_per) {
        const auto book = [&](int at, double w) {
            if (w == 0) return;
            const double share = wp->w_intsev;
            if (wp->w_intsev_on && mbp->mb_vinterest && w * D != 0) {
                double &e = mbp->mb_vinterest[at];
                const double before = mbp->mb_vlossprincipal[at];
                if (before == 0) {
                    e = share;
                } else if (e != share) {
                    const double avg = (e * before + share * w * D) / (before + w * D);
                    e = std::fabs(avg) > 1e30 ? 0.0 : avg;
                }
            }
            mbp->mb_vlossprincipal[at] += w * D;
            add(mbp->mb_vrecovprincipal, at, w * Ls);
            if (p == k.M) {
                add(mbp->mb_vservfeeamt, at, w * D);
                add(mbp->mb_vdefaultamt, at, w * Ls);
            }
            if ((wp->w_user_steps & 0x4) && wp->w_wadp) {
                const double *cf = wp->w_wadp->wad_cfadj;
                add(reimb_vect(mbp, wp), at, w * cf[4]);
                const double x = w * cf[5];
                const double e = wp->w_intsev_on && mbp->mb_vinterest ? mbp->mb_vinterest[at] : 1.0;
                add(mbp->mb_vaddl[4], at, wp->w_intsev_on ? e * x : x);
                if (wp->w_intsev_on) {
                    add(mbp->mb_vlossinterest, at, (1.0 - e) * x);
                    add(mbp->mb_vprepaypenalty_points, at, (1.0 - e) * w * cf[6]);
                }
            }
        };
        double left = 1.0;
        if (wp->w_n_partliq >= 1 && mbp->mb_loss_vpartliq_frac) {
            for (int j = 0; j < wp->w_n_partliq && p + j < k.Q; j++) {
                const double v = mbp->mb_loss_vpartliq_frac[j];
                if (v <= 0) continue;
                const double w = std::min(v, left);
                book(p + j, w);
                left -= w;
            }
        }
        book(k.Q, left);
    }

    /* A liquidation beyond the term extends it. */
    if ((wp->w_def_flags & 0x01) && k.Q > wp->w_remterm &&
        !(wp->w_sched_kind == 2 && k.Q > wp->w_recov_lag + wp->w_n_amort_sched)) {
        if (wp->w_remterm_frac == 0) wp->w_remterm_frac = wp->w_remterm;
        wp->w_remterm = (int16_t)std::min<int>(k.Q, wp->w_max_per);
    }
    return -1;
}

/* The effect of the period's defaults on its interest, servicer
** advancing, the liquidation of what falls due in the period, delayed
** recoveries and the saving of the pending schedule. */
void liquidate(MB *mbp, MB_WORK *wp, Period &k)
{
    const int p = k.p;
    const bool lv = mbs_keeps_loss_vects(mbp);
    const int last = std::min<int>(k.E, wp->w_max_per);
    const double npend = wp->w_rate_class == 5 ? 0.0 : k.n;
    double *reimb = reimb_vect(mbp, wp);
    const auto share_at = [&](int j) {
        return wp->w_intsev_on && mbp->mb_vinterest ? mbp->mb_vinterest[j] : 1.0;
    };

    k.Pn = k.P - k.f * k.D;
    k.N -= k.D * k.n;
    k.Li = k.D * k.n + k.Lp;
    if (wp->w_unpaid_int_bal > 0) {
        k.Li += wp->w_unpaid_int_bal * k.mdr;
        wp->w_unpaid_int_bal *= 1.0 - k.mdr;
    }
    k.Sv = k.S - k.D * wp->w_servrate_frac;

    /* Deferred interest of the defaulted loans. */
    if (k.mdr > 0 && wp->w_defint_mode == 1 && (wp->w_defint_per != 0 || wp->w_defint_bal > 0)) {
        k.N += k.mdr * wp->w_defint_per;
        k.Ip += k.mdr * wp->w_defint_per;
        wp->w_defint_defaulted = k.mdr * wp->w_defint_bal;
        wp->w_defint_bal -= wp->w_defint_defaulted;
        wp->w_defint_other = 0;
    } else if (k.mdr > 0 && wp->w_defint_mode == 2) {
        k.N += k.n * k.D - k.Ip * k.mdr;
        k.Ip *= 1.0 - k.mdr;
        k.Pn += k.f * k.D - k.P * k.mdr;
        const double dp = k.mdr * wp->w_defint_per;
        wp->w_defint_per -= dp;
        const double db = k.mdr * wp->w_defint_bal;
        wp->w_defint_bal -= db;
        wp->w_defint_defaulted += dp + db;
    }

    /* Interest the pending defaulted principal does not pay. */
    if (lv && (wp->w_intsev_on || mbp->mb_vaddl[4]) && wp->w_adv_on != 2) {
        const double unadv = wp->w_adv_mode ? 1.0 - wp->w_adv_i_frac : 1.0;
        for (int j = p; j <= last; j++) {
            const double x = mbp->mb_vlossprincipal[j];
            if (x == 0) continue;
            const double i = npend * x * unadv, v = wp->w_servrate_frac * x * unadv;
            if (!wp->w_intsev_on) {
                add(mbp->mb_vaddl[4], j, i);
            } else {
                const double e = share_at(j);
                add(mbp->mb_vlossinterest, j, (1.0 - e) * i);
                add(mbp->mb_vaddl[4], j, e * i);
                add(mbp->mb_vprepaypenalty_points, j, (1.0 - e) * v);
            }
        }
    }

    /* Servicer advancing. */
    if (wp->w_adv_mode) {
        double ap = k.f * wp->w_adv_p_frac;
        if (wp->w_capint_bal != 0 && k.B0 > 1e-5) ap -= (-wp->w_capint_bal / k.B0) * wp->w_adv_p_frac;
        const bool mode2 = (wp->w_adv_mode & ~0x40) == 2;
        for (int j = p; lv && j <= last; j++) {
            double x = mbp->mb_vlossprincipal[j];
            if (x == 0) continue;
            if (wp->w_adv_on != 2) add(reimb, j, (npend + wp->w_servrate_frac) * x * wp->w_adv_i_frac);
            if ((wp->w_adv_mode & 0x40) && wp->w_adv_on != 2) {
                const double v = wp->w_servrate_frac * x * (1.0 - wp->w_adv_i_frac);
                const double e = share_at(j);
                add(mbp->mb_vprepaypenalty_points, j, -v);
                if (wp->w_intsev_on) {
                    add(mbp->mb_vlossinterest, j, (1.0 - e) * v);
                    add(mbp->mb_vaddl[4], j, e * v);
                } else {
                    add(mbp->mb_vaddl[4], j, v);
                }
            }
            if (j == p && !mode2) continue;
            double c = ap * x;
            if (p == k.M && mbp->mb_vservfeeamt) c -= ap * mbp->mb_vservfeeamt[j];
            mbp->mb_vlossprincipal[j] -= c;
            if (mbp->mb_vrecovprincipal) {
                double &loss = mbp->mb_vrecovprincipal[j];
                if (wp->w_sev_method == 1) {
                    loss *= 1.0 - ap;
                    if (p == k.M && mbp->mb_vdefaultamt) loss += ap * mbp->mb_vdefaultamt[j];
                } else if (wp->w_sev_method == 3 || wp->w_sev_method == 4 ||
                           (wp->w_sev_method == 0 && (wp->w_sev_opt_b & 0x80) && wp->w_adv_on != 2)) {
                    loss -= c;
                }
            }
            wp->w_def_pipeline -= c;
            k.Pn += c;
            k.Pc += c;
            if (wp->w_adv_on != 2) add(reimb, j, c);
        }
        k.Ai = (k.D * k.n + k.Lp) * wp->w_adv_i_frac;
        k.N += k.Ai;
        k.Li -= k.Ai;
        const double serv = (k.L + k.D) * wp->w_servrate_frac;
        k.As = serv * wp->w_adv_i_frac;
        k.Sv += k.As;
        if (wp->w_adv_mode & 0x40) {
            const double rest = serv - k.As;
            k.Sv += rest;
            k.As += rest;
            k.Li += rest;
            k.N -= rest;
            k.Ai -= rest;
        }
    }

    /* What is liquidated in the period. */
    if (lv) {
        k.Z = mbp->mb_vlossprincipal[p];
        double Lq = mbp->mb_vrecovprincipal ? mbp->mb_vrecovprincipal[p] : 0.0;
        if (wp->w_sev_opt_b & 0x80) {
            if (reimb) Lq += reimb[p];
            if (wp->w_intsev_on) {
                if (mbp->mb_vprepaypenalty_points) Lq += mbp->mb_vprepaypenalty_points[p];
                double u = mbp->mb_vlossinterest ? mbp->mb_vlossinterest[p] : 0.0;
                if (!(wp->w_sev_opt_b & 0x200)) {
                    const double cap = std::max(k.Z - Lq, 0.0);
                    if (u > cap) {
                        const double cut = u - cap;
                        add(mbp->mb_vaddl[4], p, cut);
                        if (wp->w_sev_opt_a && !(wp->w_sev_opt_a & 0x20)) k.excess += cut;
                        u = cap;
                    }
                    Lq += u;
                } else if (Lq < 0) {
                    const double up = std::min(-Lq, std::max(u, 0.0));
                    Lq += up;
                    add(mbp->mb_vaddl[4], p, u - up);
                    if (mbp->mb_vlossinterest) mbp->mb_vlossinterest[p] = up;
                } else {
                    add(mbp->mb_vaddl[4], p, u);
                    if (mbp->mb_vlossinterest) mbp->mb_vlossinterest[p] = 0;
                }
            }
        }
        if (Lq < 0 && (wp->w_sev_method == 3 || wp->w_sev_method == 4 || (wp->w_sev_opt_b & 0x100))) Lq = 0;
        double counted = Lq;
        if (Lq > k.Z && !(wp->w_sev_opt_a & 0x20)) {
            if (wp->w_sev_opt_a) {
                const double over = Lq - k.Z;
                k.excess += over;
                k.N -= over;
                k.Li += over;
            }
            counted = k.Z;
        }
        k.Rv = k.Z - counted;
        wp->w_def_pipeline -= k.Z;

        /* Expected recoveries of what is still pending. */
        if (mbp->mb_vpending_recov) {
            wp->w_pending_recov = 0;
            if (wp->w_def_pipeline > 0) {
                double losses = 0;
                for (int j = p + 1; j <= last; j++) {
                    if (mbp->mb_vrecovprincipal) losses += mbp->mb_vrecovprincipal[j];
                    if (wp->w_sev_opt_b & 0x80) {
                        if (reimb) losses += reimb[j];
                        if (wp->w_intsev_on && mbp->mb_vprepaypenalty_points) losses += mbp->mb_vprepaypenalty_points[j];
                    }
                }
                losses = std::max(losses, 0.0);
                wp->w_pending_recov = wp->w_def_pipeline - std::min(wp->w_def_pipeline, losses);
            }
        }

        /* Recoveries spread over the periods after the liquidation. */
        double *spread = wp->w_vdelayrec[0];
        if (wp->w_n_delayrec > 0 && spread && mbp->mb_loss_vdelayrec_frac) {
            spread[0] = 0;
            for (int j = 1; j <= wp->w_n_delayrec; j++) spread[j - 1] += spread[j];
            double rest = 1.0;
            for (int j = 1; j <= wp->w_n_delayrec; j++) {
                spread[j] = k.Rv * mbp->mb_loss_vdelayrec_frac[j];
                rest -= mbp->mb_loss_vdelayrec_frac[j];
            }
            spread[0] += rest * k.Rv;
            wp->w_delayrec_pending += k.Rv;
            k.Rv = spread[0];
            wp->w_delayrec_pending -= k.Rv;
        }

        /* The pending schedule, saved for the next period. */
        if (keeps_saved_pipelines(wp) && p + 1 <= k.E) {
            for (int slot = 0; slot < W_N_VLAG; slot++) {
                const double *v = pipeline_vect(mbp, slot);
                double *saved = wp->w_vrecov_lag[slot];
                if (!v || !saved) continue;
                for (int j = p + 1; j <= k.E; j++) saved[j - p - 1] = j <= wp->w_max_per ? v[j] : 0.0;
            }
        }
    } else {
        k.Rv = k.Z;
        wp->w_def_pipeline -= k.Z;
        if (mbp->mb_vpending_recov) wp->w_pending_recov = 0;
    }
    wp->w_surv_frac -= k.mdr;
    if (wp->w_prepay_method == 5) k.s *= 1.0 - k.mdr;
    if (k.s + k.mdr > 1.0) k.s = 1.0 - k.mdr;
    if (k.status == 2 && wp->w_def_pipeline < 0.1) wp->w_def_pipeline = 0;
}

/* The prepayment method's effect on the term: methods 1 and 2 keep the
** payment and shorten the term to what the balance left needs. */
void shorten_term(MB_WORK *wp, Period &k)
{
    if (k.Be <= 0) return;
    const int t10 = wp->w_pay_type == 10;
    if (wp->w_prepay_method == 1 && !t10) return;
    if (wp->w_prepay_method == 2 && !(wp->w_pay_type == 1 || wp->w_pay_type == 2 || wp->w_pay_type == 3 ||
                                      wp->w_pay_type == 4 || wp->w_pay_type == 8 || t10 || wp->w_pay_type == 13))
        return;
    double tr;
    if (t10) tr = mbs_calc_remterm(nullptr, k.Be, 0.0, k.P);
    else tr = mbs_calc_remterm(nullptr, k.Be, k.B0 > 0 ? k.Ip / k.B0 : 0.0, wp->w_curpmt);
    const int t = (int)(tr + 0.999);
    if (t > 0 && k.p + t <= wp->w_remterm) {
        wp->w_remterm = (int16_t)(k.p + t);
        wp->w_remterm_frac = t10 ? k.p + tr : k.p + t;
        k.T = wp->w_remterm_frac;
    }
}

/* The WAD record's view of the period's principal. */
void wad_principal(MB_WORK *wp, const Period &k, double prepay)
{
    if (!wp->w_user_1per_fcn || !wp->w_wadp) return;
    wp->w_wadp->wad_sched_prin = k.P;
    wp->w_wadp->wad_prepay = prepay;
    wp->w_wadp->wad_status = k.status;
}

/* Lockouts, the callback's prepayment limits and the penalties of the
** period's prepayment. */
void penalties(MB *mbp, MB_WORK *wp, Period &k)
{
    /* The special-servicing fee of the period. */
    if (wp->w_addl_fee_frac > 0) {
        const double base = wp->w_fee_basis == 0   ? k.B0 + k.L + wp->w_delinq_bal
                            : wp->w_fee_basis == 1 ? k.L + k.D
                                                   : 0.0;
        k.Fa = wp->w_addl_fee_frac * base;
        if (wp->w_wadp) k.Fa *= wp->w_wadp->wad_fee_mult;
    }
    k.ym = k.points = 0;
    if (mbp->mb_n_penalties <= 0) return;
    k.pen_age = k.p - wp->w_age_shift + wp->w_wala;
    unsigned code = 0;
    if (k.pen_age >= 1) {
        wad_principal(wp, k, k.B1 * k.s);
        if (cmbs_check_prepay_lockout(mbp, wp, k.pen_age, &code)) k.s = 0;
        const int t = wp->w_prep_type == 70 ? wp->w_orig_prep_type : wp->w_prep_type;
        bool locked = false;
        if (!wp->w_pen_override) {
            if ((t == 8 || t == 18) && code != 0 && code != 4 && code != 5) locked = true;
            if ((t == 9 || t == 19) && code != 0) locked = true;
        }
        if (locked) {
            k.s = 0;
        } else if (wp->w_user_1per_fcn && !wp->w_pen_override && k.s > 0) {
            double floor = 0;
            if (user_step(mbp, wp, 11, &floor)) {
                if (k.B1 <= floor) k.s = 0;
                else if (k.B1 * (1.0 - k.s) < floor) k.s = 1.0 - floor / k.B1;
            }
            if (k.s > 0) {
                double cap = 1.0;
                if (user_step(mbp, wp, 11, &cap) && k.B1 > 0 && k.B1 * k.s > cap) k.s = cap / k.B1;
            }
        }
        if (mbp->mb_penalty_probe) k.s = 1;
        wad_principal(wp, k, k.B1 * k.s);
        mbs_calc_prepaypenalty(mbp, wp, (int)code, k.pen_age, k.p, &k.ym, &k.points, k.B1 * k.s, k.B1);
        if (mbp->mb_penalty_probe) {
            k.s = 0;
            if (wp->w_user_1per_fcn && wp->w_wadp) wp->w_wadp->wad_prepay = 0;
        }
    }
    k.pen_code = code;
    if (wp->w_n_balloonext && k.p != wp->w_balloon_per && !wp->w_pen_in_extension) k.ym = k.points = 0;
}

/* Prepayment amount, prepayment method, balloon, one-time fee and
** maturity. */
void prepay_and_close(MB *mbp, MB_WORK *wp, Period &k)
{
    penalties(mbp, wp, k);
    if (k.def_on) k.P = k.Pn;
    k.Y = k.B1 * k.s;
    double Xi = 0; /* the callback's additional payment, counted as interest */
    if ((wp->w_user_steps & 0x2) && wp->w_user_1per_fcn && k.status != 2 && wp->w_wadp) {
        WAD *wadp = wp->w_wadp;
        wadp->wad_sched_prin = k.P;
        wadp->wad_prepay = k.Y;
        wadp->wad_status = k.status;
        user_step(mbp, wp, 21);
        Xi = wadp->wad_adj_int;
    }
    switch (wp->w_prepay_method) {
    case 4: {
        const double y = k.s * k.B0;
        k.P -= y - k.Y;
        k.B1 += y - k.Y;
        k.Y = y;
        break;
    }
    case 1:
    case 2:
    case 3:
        if (k.def_on) k.Y = (k.B0 - k.D - k.P) * k.s;
        break;
    case 100:
        k.Y = std::max(k.s * k.B0 - k.P, 0.0);
        break;
    case 101:
        k.Y = k.s * k.B0;
        k.B1 += k.P;
        k.P = 0;
        break;
    default:
        break;
    }
    k.Pt = k.P + k.Y + k.Rv;
    k.Be = k.B1 - k.Y;
    if (k.def_on) k.Be -= (1.0 - k.f) * k.D;
    if (k.Be < 1e-5 && (k.Be < 0 || wp->w_surv_frac <= 0)) {
        k.Pt += k.Be;
        k.Be = 0;
        if (k.Pt < k.P + k.Rv) k.P = k.Pt - k.Rv;
    }
    if (k.s != 0) {
        switch (wp->w_prepay_method) {
        case 3:
            wp->w_curpmt *= 1.0 - k.s;
            wp->w_pay_mult *= 1.0 - k.s;
            break;
        case 1:
        case 2:
            shorten_term(wp, k);
            break;
        case 0:
        case 4:
        case 5:
        case 101:
            wp->w_surv_frac -= k.s; /* the next payment shrinks with the balance */
            if (wp->w_defint_mode > 0) {
                const double d = std::min((wp->w_defint_bal + wp->w_defint_defaulted) * k.s, wp->w_defint_bal);
                wp->w_defint_bal -= d;
                wp->w_defint_prepaid += d;
            }
            if (wp->w_capint_bal != 0) {
                const double c = wp->w_capint_bal * k.s;
                k.N -= c;
                k.P += c;
                k.Pt += c;
            }
            break;
        default:
            break;
        }
    }
    if (wp->w_capint_bal != 0 && wp->w_user_1per_fcn && wp->w_surv_frac != 1.0) user_step(mbp, wp, 30);
    k.O = k.B0 * k.n + k.Lp;

    /* The balloon: paid in full, or the share not extended. */
    if (wp->w_balloon_per >= 1 && k.p == wp->w_balloon_per) {
        double x = 0;
        if (wp->w_user_1per_fcn && user_step(mbp, wp, 6, &x) == 0) x = 0;
        k.x = x;
        const double q = 1.0 - x;
        double b = 0;
        switch (wp->w_balloon_rule) {
        case 1: b = k.Be * q - k.P; break;
        case 2:
        case 5: b = k.Be * q; break;
        case 3: b = k.P * (x - 1.0); break;
        case 4: b = q * (k.Be + k.Y); break;
        default: break;
        }
        const double Bp = (k.Be + k.Y) * q;
        k.Bc = Bp - b;
        if (mbp->mb_n_penalties > 0) {
            const double m = wp->w_pen_in_extension ? x : 0.0;
            k.ym *= m;
            k.points *= m;
            if (wp->w_pen_on_balloon && k.pen_age > 0 && Bp > 0) {
                double ym = 0, pts = 0;
                mbs_calc_prepaypenalty(mbp, wp, (int)k.pen_code, k.pen_age, wp->w_balloon_per, &ym, &pts, Bp, k.B1);
                k.ym += ym;
                k.points += pts;
            }
        }
        k.P += Bp;
        if (wp->w_wadp) wp->w_wadp->wad_final_pmt = Bp;
        k.Pt += q * k.Be;
        k.Pp += Bp;
        k.Y = k.Pt - k.P - k.Rv;
        k.Be *= x;
        k.B1 = (k.B0 - k.P) * x;
        wp->w_surv_frac *= x;
        if (x != 0) {
            user_step(mbp, wp, 7);
            if (wp->w_remterm < wp->w_recov_lag + wp->w_balloon_per) {
                if (wp->w_remterm_frac == 0) wp->w_remterm_frac = wp->w_remterm;
                wp->w_remterm = (int16_t)std::min<int>(wp->w_balloon_per + wp->w_recov_lag, wp->w_max_per);
            }
        }
    }

    /* The one-time fee. */
    wp->w_fee_amt = 0;
    if (wp->w_fee_per > 0 && wp->w_fee_pct > 0 && k.p == wp->w_fee_per + (wp->w_fee_timing ? 0 : 1)) {
        wp->w_fee_amt = k.B0 * wp->w_fee_pct / 100.0;
        k.N += wp->w_fee_amt;
    }

    /* The step callback's balance adjustment and additional principal. */
    if (wp->w_user_steps && wp->w_wadp) {
        WAD *wadp = wp->w_wadp;
        k.Z += wadp->wad_adj_bal;
        k.N += Xi;
        double c = wadp->wad_cfadj[2];
        if (c > 0) c = std::min(c, k.Be);
        else if (wp->w_balloon_per >= 1 && k.p == wp->w_balloon_per) c *= k.x;
        if (c != 0) {
            if (k.Be > 0) wp->w_pay_scale *= 1.0 - c / k.Be;
            k.Y += c;
            k.Pt += c;
            k.Be -= c;
        }
    }

    /* Maturity: what is left is paid off unless it is more than a payment
    ** that a loan without negative amortisation could have paid. */
    k.T = wp->w_remterm_frac > 0 ? wp->w_remterm_frac : wp->w_remterm;
    const int m = (int)(k.T + 0.99);
    if (m <= k.p && k.Be != 0 && wp->w_sched_kind != 2 && wp->w_sched_kind != 3) {
        if (k.Be < wp->w_curpmt || wp->w_negam || wp->w_pay_type == 15 || wp->w_pay_type == 18 ||
            k.Be < wp->w_bal_mult * wp->w_payoff_threshold || wp->w_bal_mult == 0) {
            k.Pt += k.Be;
            k.P += k.Be;
            k.Pp += k.Be;
            k.B1 = k.Be = 0;
            wp->w_defint_matured = wp->w_defint_bal; /* the deferred balance matures */
            wp->w_defint_bal = 0;
        }
        if (k.Be > 0.01) {
            mbp->mb_unpaid_at_maturity = k.Be;
            k.status = 2;
        }
    }
    /* Dust left in the pipeline of a paid-off loan is lost now. */
    if (mbs_keeps_loss_vects(mbp) && k.Be <= 1e-200 && wp->w_sched_kind != 2 && wp->w_def_pipeline > 1e-200 &&
        wp->w_def_pipeline < 0.005 && wp->w_delayrec_pending < 0.005 && wp->w_delinq_bal < 0.005 &&
        wp->w_delinq_int < 0.005 && mbs_maybe_cf_endcoup(mbp, wp, k.p + 1, nullptr, nullptr, nullptr, nullptr)) {
        k.Z += wp->w_def_pipeline;
        wp->w_def_pipeline = 0;
    }
}

/* The principal-type and interest-type entries of period p scaled by the
** deal's shares; the cash flow is their sum again. */
void scale_outputs(MB *mbp, const MB_WORK *wp, int p)
{
    const double fp = wp->w_prin_frac, fi = wp->w_int_frac;
    const auto mul = [p](double *v, double f) {
        if (v) v[p] *= f;
    };
    for (double *v : {mbp->mb_vprincipal, mbp->mb_vschedprincipal, mbp->mb_vrecovprincipal, mbp->mb_vlossprincipal,
                      mbp->mb_vforb_claims, mbp->mb_vperf_balance, mbp->mb_vdraws, mbp->mb_vdefaultamt,
                      mbp->mb_vundrawn, mbp->mb_vdrawn_defaulted, mbp->mb_vdraw_prin, mbp->mb_vdraw_amt,
                      mbp->mb_vaddl[1], mbp->mb_vaddl[6], mbp->mb_vaddl[7], mbp->mb_vaddl[8]})
        mul(v, fp);
    if (wp->w_balloon_per >= 1) mul(mbp->mb_vballoonext, fp);
    for (double *v : {mbp->mb_vinterest, mbp->mb_voptimalinterest, mbp->mb_vaccrual, mbp->mb_vprepaypenalty,
                      mbp->mb_vprepaypenalty_points, mbp->mb_vservfeeamt, mbp->mb_vlossinterest, mbp->mb_vforb_liq_b,
                      mbp->mb_vaccrued_unpaid, mbp->mb_vaddl[0], mbp->mb_vaddl[2], mbp->mb_vaddl[4],
                      mbp->mb_vaddl[5], mbp->mb_vaddl[9]})
        mul(v, fi);
    mbp->mb_vcashflow[p] = mbp->mb_vinterest[p] + mbp->mb_vprincipal[p];
}

void write_outputs(MB *mbp, MB_WORK *wp, const Period &k)
{
    const int p = k.p;
    if (mbs_keeps_loss_vects(mbp)) {
        const bool full_adv = wp->w_adv_on == 2;
        put(mbp->mb_vaddl[0], p, full_adv ? 0.0 : k.Ai + k.As);
        put(mbp->mb_vaddl[1], p, full_adv ? 0.0 : k.Pc);
        put(mbp->mb_vaddl[2], p, full_adv ? 0.0 : k.Li);
        put(mbp->mb_vaddl[3], p, mbp->mb_vprepaypenalty ? mbp->mb_vprepaypenalty[p] : 0.0);
        for (int i : {5, 6, 7, 8}) put(mbp->mb_vaddl[i], p, 0.0);
        put(mbp->mb_vaddl[9], p, k.Fa);
        put(mbp->mb_vdraws, p, 0.0);
        mbp->mb_vlossprincipal[p] = k.Z;
        put(mbp->mb_vlossinterest, p, k.Li);
        put(mbp->mb_vforb_liq_b, p, k.excess);
        put(mbp->mb_vrecovprincipal, p, k.Rv);
        put(mbp->mb_vforb_claims, p, 0.0);
        put(mbp->mb_vforb_liq_a, p, 0.0);
        put(mbp->mb_vperf_balance, p, k.Be);
        put(mbp->mb_vdeferint_bal, p, 0.0);
        put(mbp->mb_vaccrued_unpaid, p, wp->w_acc_int);
        put(mbp->mb_vpending_recov, p, wp->w_pending_recov);
    }
    double N = k.N;
    if (mbp->mb_n_penalties > 0) {
        N += k.ym + k.points;
        put(mbp->mb_vprepaypenalty, p, k.ym + k.points);
        put(mbp->mb_vprepaypenalty_points, p, k.points);
    } else {
        put(mbp->mb_vprepaypenalty, p, 0.0);
        put(mbp->mb_vprepaypenalty_points, p, 0.0);
    }
    mbp->mb_vinterest[p] = N - k.Fa;
    mbp->mb_vprincipal[p] = k.Pt;
    mbp->mb_vcashflow[p] = N - k.Fa + k.Pt;
    put(mbp->mb_vschedprincipal, p, k.P);
    put(mbp->mb_vballoonext, p, k.Bc);
    put(mbp->mb_voptimalinterest, p, k.O);
    put(mbp->mb_vaccrual, p, k.O);
    put(mbp->mb_vdeferint, p, 0.0);
    put(mbp->mb_vdeferint_bal, p, 0.0);
    if (wp->w_defint_mode > 0) {
        /* Deferred interest released in the period: principal in mode 1,
        ** interest in mode 2. */
        const double rel = wp->w_defint_other + wp->w_defint_prepaid + wp->w_defint_matured;
        mbp->mb_vcashflow[p] += rel;
        if (wp->w_defint_mode == 1) mbp->mb_vprincipal[p] += rel;
        else mbp->mb_vinterest[p] += rel;
        if (wp->w_defint_mode == 2) {
            put(mbp->mb_vdeferint, p, wp->w_defint_per);
            put(mbp->mb_vdeferint_bal, p, wp->w_defint_bal);
        }
    }
    wp->w_bal = k.Be;
    wp->w_residual *= wp->w_surv_frac;
    mbp->mb_vbalance[p] = wp->w_def_pipeline + wp->w_delinq_bal + k.Be;
    if (mbp->mb_vservfeeamt) {
        mbp->mb_vservfeeamt[p] = k.Sv + k.Fa;
        put(mbp->mb_vdefaultamt, p, k.D);
        put(mbp->mb_vgross_coupon, p, wp->w_grossrate);
        put(mbp->mb_vmargin_serv, p, wp->w_servrate);
    }
    if (wp->w_scale_cf) scale_outputs(mbp, wp, p);
    wp->w_bal_mult *= wp->w_surv_frac;
}

} // namespace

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
    }
    /* The step data of the opening, closing and finishing callback steps:
    ** its first byte asks for the finishing step. */
    unsigned char stepdata[16] = {};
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
            wadp->wad_sched_prin = k.P;
            wadp->wad_prepay = k.Y;
            wadp->wad_status = k.status;
            wadp->wad_bal_after = k.B1;
            wadp->wad_smm = k.s;
        }
        user_step(mbp, wp, 13, stepdata);
    }
    return finish(k.status);
}

/* Weak: the tests put a double in its place (tests/support/calc_period_double.cpp),
** which runs this period unless a test installs its own. */
__attribute__((weak)) int cmbs_calcflow_one_per(MB *mbp) { return mbs_calcflow_one_per(mbp); }
