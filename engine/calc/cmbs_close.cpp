/*
** The close of one period of the projection: the special-servicing fee,
** lockouts, the callback's prepayment limits and penalties, the
** prepayment amount and method, the balloon (paid or extended), the
** one-time fee, the callback's additional principal, the interest a loan
** pays in kind, maturity, the delinquency buckets and the period's
** outputs with their scaling.
*/
#include <algorithm>
#include <cmath>

#include "engine/calc/cmbs_phase.h"

using namespace mbs_phase;

namespace {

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
    const bool nm = wp->w_nonmonthly;
    const int mpp = wp->w_months_per_pay;
    double tr;
    if (t10) tr = mbs_calc_remterm(nullptr, k.Be, 0.0, nm ? wp->w_curpmt - mpp * k.Ip : k.P);
    else tr = mbs_calc_remterm(nullptr, k.Be, (k.B0 > 0 ? k.Ip / k.B0 : 0.0) * (nm ? mpp : 1), wp->w_curpmt);
    int t = (int)(tr + 0.999);
    if (nm) {
        /* Counted in payments: back to months, from the cycle's month. */
        const int left = wp->w_pay_month ? 0 : mpp - wp->w_month_in_cycle;
        t = t * mpp - left;
        if (t10) tr = tr * mpp - left;
    }
    if (t > 0 && k.p + t <= wp->w_remterm) {
        wp->w_remterm = (int16_t)(k.p + t);
        wp->w_remterm_frac = t10 ? k.p + tr : k.p + t;
        k.T = wp->w_remterm_frac;
    }
}

/* A line of credit: the surviving commitment, draws netted from the
** prepayment rate and the balance cap on what is drawn. */
void line_of_credit(MB *mbp, MB_WORK *wp, Period &k)
{
    wp->w_draw_base *= wp->w_draw_basis == 0 ? 1.0 - k.mdr : 1.0 - k.mdr - k.s;
    const bool fwd = wp->w_fwd_nper > 0 && k.p <= wp->w_fwd_nper;
    if (fwd) return;
    double rate = 0;
    if (wp->w_user_1per_fcn) {
        /* The callback sees the period's prepayment rate while it gives
        ** the draw rate; the net rate is cut as the prepayment rate was. */
        const double smm = wp->w_smm;
        wp->w_smm = k.s;
        double data = k.B1;
        user_step(mbp, wp, 3, &data);
        rate = data;
        double s = smm - rate;
        wp->w_smm = smm;
        if (wp->w_prep_haircut > 0) s *= 1.0 - wp->w_prep_haircut;
        if ((wp->w_first_per_trunc & 3) && k.p < 2) s *= wp->w_first_per_frac;
        k.s = s;
        k.Y = k.B1 * s;
    }
    double excess = 0;
    if (wp->w_bal_cap > 0) {
        const double cap = wp->w_bal_cap * wp->w_draw_base;
        const double left = k.B1 - k.Y - (k.def_on ? (1.0 - k.f) * k.D : 0.0);
        if (left > cap) {
            excess = left - cap;
            k.Y += excess;
            if (k.B1 > 0) k.s = k.Y / k.B1;
        }
    }
    k.draws = std::max(k.B1 * rate - excess, 0.0);
}

/* A loan paying less often than monthly hands its accruals to the period
** and clears them. */
void release_all_accruals(MB_WORK *wp, Period &k)
{
    k.N += wp->w_acc_int;
    k.O += wp->w_acc_optint;
    k.A += wp->w_acc_accrual;
    k.Sv += wp->w_acc_serv;
    k.Fa += wp->w_acc_fee;
    k.Li += wp->w_acc_lossint;
    k.Ai += wp->w_acc_adv_int;
    k.As += wp->w_acc_adv_serv;
    wp->w_acc_int = wp->w_acc_optint = wp->w_acc_accrual = wp->w_acc_serv = wp->w_acc_fee = wp->w_acc_lossint =
        wp->w_acc_adv_int = wp->w_acc_adv_serv = 0;
}

/* Outside its payment months a loan paying less often than monthly
** accrues the period's interest, servicing and fees; only the shares that
** leave with the period's terminations are reported now: the prepaid and
** paid share of the performing loans, and the liquidated share of the
** pending defaults. In a payment month everything accrued is paid. */
void release_accruals(MB_WORK *wp, Period &k)
{
    if (wp->w_pay_month) {
        release_all_accruals(wp, k);
        return;
    }
    wp->w_acc_int += k.N;
    wp->w_acc_optint += k.O;
    wp->w_acc_accrual += k.A;
    wp->w_acc_serv += k.Sv;
    wp->w_acc_fee += k.Fa;
    wp->w_acc_lossint += k.Li;
    wp->w_acc_adv_int += k.Ai;
    wp->w_acc_adv_serv += k.As;

    const double perf = k.B0 - k.D, base = k.B0 + k.L, pend = k.L + k.D;
    double tau;
    if (wp->w_prepay_method == 2 || wp->w_prepay_method == 3) tau = k.s > 0 ? 1.0 : 0.0;
    else if (k.B0 <= 0.0001) tau = 1.0;
    else if (std::fabs(perf) < 1e-9) tau = 0.0;
    else if (wp->w_nonmonthly_amort == 2 && k.p != wp->w_balloon_per && k.p < wp->w_remterm) tau = k.s;
    else tau = std::clamp((k.Pt - k.Rv) / perf, 0.0, 1.0);
    const double sigma = std::fabs(base) < 1e-9 ? tau : tau * perf / base;
    const double lambda = std::fabs(pend) < 1e-9 ? 0.0 : std::clamp(1.0 - wp->w_def_pipeline / pend, 0.0, 1.0);
    const double mu = std::fabs(base) < 1e-9 ? lambda : lambda * pend / base;
    /* The negative-rate accrual also accrues on the second forborne part. */
    const double base_a = base + (wp->w_forb_mode && wp->w_forb_has_b ? k.fb0 : 0.0);
    const double sigma_a = std::fabs(base_a) < 1e-9 ? tau : tau * perf / base_a;
    const double mu_a = std::fabs(base_a) < 1e-9 ? lambda : lambda * pend / base_a;

    if (wp->w_draw_mode == 1) {
        /* The terminated share of the draws accrued since the payment. */
        const double x = tau * wp->w_draw_acc;
        wp->w_draw_acc -= x;
        k.draw += x;
        k.Pd += x;
        k.Pt += x;
    }
    const double int_paid = tau * (wp->w_acc_int - wp->w_acc_adv_int), serv_paid = tau * (wp->w_acc_serv - wp->w_acc_adv_serv);
    k.O = (sigma + mu) * wp->w_acc_optint;
    k.A = wp->w_negrate_accrual ? (sigma_a + mu_a) * wp->w_acc_accrual : sigma * wp->w_acc_accrual;
    k.Fa = sigma * wp->w_acc_fee;
    k.Ai = lambda * wp->w_acc_adv_int;
    k.As = lambda * wp->w_acc_adv_serv;
    k.N = int_paid + k.Ai;
    k.Sv = serv_paid + k.As;
    k.Li = lambda * wp->w_acc_lossint;
    wp->w_acc_int -= k.N;
    wp->w_acc_serv -= k.Sv;
    wp->w_acc_adv_int -= k.Ai;
    wp->w_acc_adv_serv -= k.As;
    wp->w_acc_optint -= k.O;
    wp->w_acc_accrual -= k.A;
    wp->w_acc_fee -= k.Fa;
    wp->w_acc_lossint -= k.Li;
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

/* The principal-type and interest-type entries of period p scaled by the
** deal's shares; the cash flow is their sum again. */
void scale_outputs(MB *mbp, const MB_WORK *wp, int p)
{
    const double fp = wp->w_prin_frac, fi = wp->w_int_frac;
    const auto mul = [p](double *v, double f) {
        if (v) v[p] *= f;
    };
    for (double *v : {mbp->mb_vprincipal, mbp->mb_vschedprincipal, mbp->mb_vrecovprincipal, mbp->mb_vlossprincipal,
                      mbp->mb_vpikbal, mbp->mb_vpikbal_def, mbp->mb_vpikpmt, mbp->mb_vpikamt,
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

/* The PIK balances of a loan paying in kind at the end of the period.
** Its PIK balance (the period's PIK amount included) leaves the
** performing loans in the shares their balance does: paid back with the
** performing principal (scheduled, prepaid, at maturity), or defaulted;
** the defaulted PIK balance stays in the pipeline's share that is not
** liquidated. */
void pik_outputs(MB *mbp, MB_WORK *wp, const Period &k)
{
    const double K = wp->w_pik_bal + k.pik, base = k.B0 + k.pik;
    const double out = k.def_on ? (1.0 - k.f) * k.D : 0.0;
    double paid = 0, to_def = 0;
    if (base > 1e-12) {
        paid = K * std::clamp((k.Pt - k.Rv) / base, 0.0, 1.0);
        to_def = K * std::clamp(out / base, 0.0, 1.0);
    }
    if (k.Be <= 0) paid = std::max(K - to_def, 0.0); /* the balance is gone, its PIK part with it */
    const double pipe0 = k.L + out;
    double def = wp->w_pik_bal_def + to_def;
    def = pipe0 > 1e-12 ? def * std::clamp(wp->w_def_pipeline / pipe0, 0.0, 1.0) : 0.0;
    wp->w_pik_bal = std::max(K - paid - to_def, 0.0);
    wp->w_pik_bal_def = def;
    put(mbp->mb_vpikbal, k.p, wp->w_pik_bal + def);
    put(mbp->mb_vpikbal_def, k.p, def);
    put(mbp->mb_vpikpmt, k.p, paid);
    put(mbp->mb_vpikamt, k.p, k.pik);
}

} // namespace

namespace mbs_phase {

/* Prepayment amount, prepayment method, balloon, one-time fee and
** maturity. */
void prepay_and_close(MB *mbp, MB_WORK *wp, Period &k)
{
    penalties(mbp, wp, k);
    if (k.def_on) k.P = k.Pn;
    k.Y = k.B1 * k.s;
    double Xi = 0; /* the callback's additional payment, counted as interest */
    if ((wp->w_user_steps & CMBS_USTEP_ADDL_PMT) && wp->w_user_1per_fcn && k.status != 2 && wp->w_wadp) {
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
    if (wp->w_has_draws) line_of_credit(mbp, wp, k);
    if (wp->w_draw_mode == 1 && k.B0 + k.draw > 0) k.Pd += (k.U0 + k.draw) / (k.B0 + k.draw) * k.Y;
    k.Pt = k.P + k.Y + k.Rv;
    k.Be = k.B1 - k.Y;
    if (k.def_on) k.Be -= (1.0 - k.f) * k.D;
    /* The callback's adjustments shrink with the part of the loan that
    ** defaulted. */
    if (k.def_on && wp->w_user_steps && k.mdr != 0 && wp->w_user_1per_fcn && wp->w_wadp) {
        WAD *wadp = wp->w_wadp;
        const double old = wadp->wad_adj_bal, oldF = wadp->wad_cfadj[3];
        double data[2] = {k.mdr, k.B1 - (1.0 - k.f) * k.D + old};
        if (wp->w_forb_mode == 2) data[1] += k.F;
        user_step(mbp, wp, 25, data);
        k.Be += old - wadp->wad_adj_bal;
        Xi = wadp->wad_adj_int;
        if (wp->w_forb_mode) {
            forb_change_amount(wp, k, oldF, wadp->wad_cfadj[3] - oldF);
            k.F = wadp->wad_cfadj[3];
        }
    }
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
            if (wp->w_forb_mode) forb_prepaid(wp, k);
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
        if (wp->w_draw_mode == 1 && k.B0 + k.draw > 0) k.Pd += (k.U0 + k.draw) / (k.B0 + k.draw) * q * k.Be;
        k.Pt += q * k.Be;
        k.Pp += Bp;
        k.Y = k.Pt - k.P - k.Rv;
        k.Be *= x;
        k.B1 = (k.B0 - k.P) * x;
        wp->w_surv_frac *= x;
        if (wp->w_forb_mode) forb_balloon(wp, k, q, x);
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
    if (wp->w_nonmonthly) release_accruals(wp, k);

    /* Interest and servicing the pending defaults were expected to lose
    ** and that are paid with their liquidation. */
    if (wp->w_intsev_on && k.def_on && mbs_keeps_loss_vects(mbp)) {
        const double i = mbp->mb_vlossinterest ? mbp->mb_vlossinterest[k.p] : 0.0;
        if (i > 0) {
            k.N += i;
            k.Li -= i;
            k.intpaid = i;
        }
        const double v = mbp->mb_vprepaypenalty_points ? mbp->mb_vprepaypenalty_points[k.p] : 0.0;
        if (v > 0) k.Sv += v;
    }

    if (wp->w_draw_mode == 1) {
        wp->w_undrawn += k.draw - k.Pd;
        if (wp->w_undrawn < 0) {
            k.Pd += wp->w_undrawn;
            wp->w_undrawn = 0;
        }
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

    /* A loan paying in kind capitalises the PIK interest of its performing
    ** start balance into the balance it ends the period with; a loan that
    ** has paid off in the period pays it in cash with its principal. */
    if (wp->w_pik_on) {
        const double perf = k.B0 - (k.def_on ? (1.0 - k.f) * k.D : 0.0);
        k.pik = perf > 0 ? wp->w_pik_frac * perf : 0.0;
        if (k.Be > 0) {
            k.Be += k.pik;
        } else {
            k.Y += k.pik;
            k.Pt += k.pik;
        }
    }

    /* Maturity: what is left is paid off unless it is more than a payment
    ** that a loan without negative amortisation could have paid; a loan
    ** paying in kind pays its capitalised balance at maturity. */
    k.T = wp->w_remterm_frac > 0 ? wp->w_remterm_frac : wp->w_remterm;
    const int m = (int)(k.T + 0.99);
    if (m <= k.p && k.Be != 0 && wp->w_sched_kind != 2 && wp->w_sched_kind != 3) {
        if (k.Be < wp->w_curpmt || wp->w_negam || wp->w_pik_on || wp->w_pay_type == 15 || wp->w_pay_type == 18 ||
            k.Be < wp->w_bal_mult * wp->w_payoff_threshold || wp->w_bal_mult == 0) {
            k.Pt += k.Be;
            k.P += k.Be;
            k.Pp += k.Be;
            if (wp->w_nonmonthly && !wp->w_pay_month) release_all_accruals(wp, k);
            if (wp->w_draw_mode == 1) {
                k.Pd += wp->w_undrawn;
                wp->w_undrawn = 0;
            }
            k.B1 = k.Be = 0;
            wp->w_defint_matured = wp->w_defint_bal; /* the deferred balance matures */
            wp->w_defint_bal = 0;
        }
        if (k.Be > 0.01) {
            mbp->mb_unpaid_at_maturity = k.Be;
            k.status = 2;
        }
    }
    if (wp->w_forb_mode) forb_close(mbp, wp, k, m <= k.p);
    if (buckets_on(mbp, wp)) roll_buckets(mbp, wp, k);
    /* Dust left in the pipeline of a paid-off loan is lost now. */
    if (mbs_keeps_loss_vects(mbp) && k.Be <= 1e-200 && wp->w_sched_kind != 2 && wp->w_def_pipeline > 1e-200 &&
        wp->w_def_pipeline < 0.005 && wp->w_delayrec_pending < 0.005 && wp->w_delinq_bal < 0.005 &&
        wp->w_delinq_int < 0.005 && mbs_maybe_cf_endcoup(mbp, wp, k.p + 1, nullptr, nullptr, nullptr, nullptr)) {
        k.Z += wp->w_def_pipeline;
        wp->w_def_pipeline = 0;
    }
}

void write_outputs(MB *mbp, MB_WORK *wp, const Period &k)
{
    const int p = k.p;
    if (mbs_keeps_loss_vects(mbp)) {
        const bool full_adv = wp->w_adv_on == 2;
        const bool bk = buckets_on(mbp, wp);
        const double adv_int = bk ? wp->w_delinq_int_adv : 0.0, adv_prin = bk ? k.Ap : 0.0;
        put(mbp->mb_vaddl[0], p, (full_adv ? 0.0 : k.Ai + k.As) + adv_int);
        put(mbp->mb_vaddl[1], p, (full_adv ? 0.0 : k.Pc) + adv_prin);
        put(mbp->mb_vaddl[2], p, full_adv ? 0.0 : k.Li);
        put(mbp->mb_vaddl[3], p, mbp->mb_vprepaypenalty ? mbp->mb_vprepaypenalty[p] : 0.0);
        put(mbp->mb_vaddl[5], p, k.intpaid);
        const bool forb = wp->w_forb_mode != 0;
        put(mbp->mb_vaddl[6], p, forb && k.F > 0 ? k.F : 0.0);
        put(mbp->mb_vaddl[7], p, forb ? k.Fr : 0.0);
        put(mbp->mb_vaddl[8], p, forb ? wp->w_forb_bal + wp->w_forb_liq : 0.0);
        put(mbp->mb_vaddl[9], p, k.Fa);
        put(mbp->mb_vdraws, p, wp->w_has_draws ? k.draws : 0.0);
        mbp->mb_vlossprincipal[p] = k.Z;
        put(mbp->mb_vlossinterest, p, k.Li);
        put(mbp->mb_vforb_liq_b, p, k.excess);
        put(mbp->mb_vrecovprincipal, p, k.Rv);
        /* Claims: the first part's recoveries, less the period's own
        ** forbearance recovered when that part is the forborne principal. */
        const bool claims = forb && wp->w_forb_claims_vect && wp->w_forb_has_a;
        put(mbp->mb_vforb_claims, p, claims ? std::max(k.Fr_a - (wp->w_forb_mode == 1 ? k.Ff : 0.0), 0.0) : 0.0);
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
    put(mbp->mb_vaccrual, p, wp->w_negrate_accrual ? k.A : k.O);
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
    if (wp->w_pik_on) pik_outputs(mbp, wp, k);
    wp->w_residual *= wp->w_surv_frac;
    mbp->mb_vbalance[p] = wp->w_def_pipeline + wp->w_delinq_bal + k.Be;
    if (wp->w_forb_mode && wp->w_forb_has_b) mbp->mb_vbalance[p] += wp->w_forb_b + wp->w_forb_liq_b;
    if (wp->w_draw_mode) {
        const bool amounts = wp->w_draw_mode == 1;
        put(mbp->mb_vundrawn, p, wp->w_undrawn + wp->w_drawn_defaulted);
        put(mbp->mb_vdrawn_defaulted, p, wp->w_drawn_defaulted);
        put(mbp->mb_vdraw_prin, p, amounts ? k.Pd + k.draw_rec : 0.0);
        put(mbp->mb_vdraw_amt, p, amounts ? k.draw : 0.0);
    }
    if (mbp->mb_vservfeeamt) {
        mbp->mb_vservfeeamt[p] = k.Sv + k.Fa;
        put(mbp->mb_vdefaultamt, p, k.D + k.Dliq);
        put(mbp->mb_vgross_coupon, p, wp->w_grossrate);
        put(mbp->mb_vmargin_serv, p, wp->w_arm_margin + wp->w_servrate);
    }
    if (wp->w_scale_cf) scale_outputs(mbp, wp, p);
    wp->w_bal_mult *= wp->w_surv_frac;
    /* The margin in force this period, for the groups that weigh it. */
    if (wp->w_rate_vects) put(mbp->mb_vmargin, p, wp->w_arm_margin);
}

} // namespace mbs_phase
