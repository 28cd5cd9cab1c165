/*
** Level payments: the scheduled payment of a period (cmbs__calc_pi_more)
** for every amortisation type, with interest-only periods, residual
** balances, payment intervals, deferred interest and SAC terms, stage
** codes and the blended reset rate of the per-loan record; the annuity
** formulas; the repayment of deferred interest; the payment at the start
** of amortisation; the payment cycle of loans paying less often than
** monthly and the remaining term implied by a payment.
*/
#include <algorithm>
#include <cmath>

#include "engine/calc/cmbs_int.h"
#include "sys/commutil_num.h"

double cmbs_calc_level_pmt(MB_WORK *, int n, double bal, double r, double nd)
{
    if (std::fabs(r) < 1e-10) return bal / nd * ((nd + 1.0) * 0.5 * r + 1.0);
    const double x = 1.0 + r;
    if (x <= 0.0) return 0.0;
    const double d = n >= 1 ? norva_ipow(-n, x) : std::exp(std::log(x) * (-nd));
    return bal * r / (1.0 - d);
}

namespace {

/* Repayment of deferred interest in full (mode 0) over a whole number n of
** payments: the deferred part D is repaid first in k equal parts while the
** rest P pays interest only, k the smallest count that still leaves P
** amortisable over the remaining n - k payments. */
double deferint_full(MB_WORK *wp, int n, double bal, double D, double r, double nd)
{
    const double P = bal - D;
    double p1 = D, p2 = 0.0;
    int k = 1;
    for (int j = 1; j < n; j++) {
        const double q1 = D / j + P * r;
        const double g = norva_ipow(n - j, 1.0 + r);
        /* (g - 1) / r, and its limit n - j at a zero rate */
        const double ann = std::fabs(r) < 1e-10 ? (double)(n - j) : (g - 1.0) / r;
        if (P * g - ann * q1 >= 0.0) {
            k = j;
            p1 = q1;
            p2 = cmbs_calc_level_pmt(wp, n - j, P, r, nd - j);
            if (p2 < p1) p2 = p1;
            break;
        }
    }
    if (p2 < p1) return bal / nd + P * r;
    return (p2 - p1) / (p2 / P * k + 1.0) + p1;
}

/* A fractional count of payments: f x (value for m) + (1 - f) x (value
** for m + 1), m the whole part of nd and f its fraction. */
template <class F> double blend_fractional(double bal, double nd, F &&value)
{
    const int m = (int)nd;
    if (m <= 0) return bal / nd;
    const double f = nd - m;
    return f * value(m) + (1.0 - f) * value(m + 1);
}

} // namespace

double cmbs_calc_level_pmt_with_deferint(MB_WORK *wp, int n, int mode, double bal, double D, double r, double nd)
{
    const double P = bal - D;
    if (nd <= 0.0) return 0.0;
    if (P <= 0.0) return bal / nd;
    if (mode != 0) {
        const double pmt = cmbs_calc_level_pmt(wp, n, P, r, nd);
        if (mode == 3) return pmt; /* repayment not started */
        if (mode == 4) return pmt + cmbs_deferint_repay_sched_val(wp, wp ? wp->w_per : 0) * D;
        return pmt + D / nd; /* installments: D at rate 0 */
    }
    if (n >= 1) return deferint_full(wp, n, bal, D, r, nd);
    return blend_fractional(bal, nd, [&](int m) { return deferint_full(wp, m, bal, D, r, (double)m); });
}

double cmbs_calc_level_pmt_with_sac(MB_WORK *wp, int n, int sac, int mode, double bal, double D, double r, double nd)
{
    if (mode == 2 || mode == 3 || mode == 4) return cmbs_calc_level_pmt_with_deferint(wp, n, mode, bal, D, r, nd);
    if (nd <= 0.0) return 0.0;
    if (n < 1)
        return blend_fractional(bal, nd, [&](int m) {
            return cmbs_calc_level_pmt_with_sac(wp, m, sac, mode, bal, D, r, (double)m);
        });
    sac = std::min(sac, n);
    if (sac < 1) return cmbs_calc_level_pmt_with_deferint(wp, n, mode, bal, D, r, nd);
    const double P = std::max(bal - D, 0.0);
    const int m = n - sac;
    if (m < 1) return P / n;
    if (P <= 0.0) return bal / nd;

    /* Fixed point on the principal x paid in each SAC payment: the
    ** deferred balance left after the SAC term and the principal left are
    ** then repaid by the deferred-interest payment over the m payments
    ** after it; the SAC payment equals that payment. */
    const double s = sac;
    const double A = r * (s - 1.0) * s * 0.5;
    double x = 0.0, prev_err = 9999.0, pmt = 0.0;
    for (;;) {
        const double Dp = std::max(0.0, D + r * P * s - A * x);
        const double Bp = std::max(0.0, P - x * s) + Dp;
        pmt = cmbs_calc_level_pmt_with_deferint(wp, m, mode, Bp, Dp, r, (double)m);
        if (pmt <= 0.0) return pmt;
        const double e = std::fabs((pmt - x) / (x + pmt));
        if (e < 1e-8 || !(e < prev_err)) return pmt;
        x += (pmt - x) / (1.0 + (s + A) * (Bp > 0.0 ? pmt / Bp : 1.0));
        prev_err = e;
    }
}

double cmbs_deferint_repay_sched_val(MB_WORK *wp, int per)
{
    const int k = std::max(per, 1);
    if (!wp || !wp->w_defint_vsched || k >= wp->w_defint_n_sched) return 1.0;
    return wp->w_defint_vsched[k];
}

double cmbs_calc_deferint_repay_installment(MB *, MB_WORK *wp, int per)
{
    const double D = wp->w_defint_bal;
    if (D <= 0.0) return 0.0;
    if (wp->w_defint_repay_type == 3) return D * cmbs_deferint_repay_sched_val(wp, per);
    if (wp->w_defint_recalc_per > 0 && per < wp->w_defint_recalc_per) return 0.0;
    int n = wp->w_remterm + 1 - per;
    if (wp->w_remterm_frac > 0 && per <= wp->w_remterm_frac) n = (int)(wp->w_remterm_frac + 0.999) + 1 - per;
    return n <= 0 ? D : D / n;
}

namespace {

/* The payment code of loan age `age` in a payment-code schedule: the entry
** at that age, or the last entry past the end. */
double sched_code(const MB_WORK *wp, int age)
{
    if (!wp->w_vsched_cf || wp->w_n_sched_cf < 1) return 0.0;
    return wp->w_vsched_cf[std::clamp(age, 0, (int)wp->w_n_sched_cf)];
}

} // namespace

double cmbs__calc_pi_more(MB_WORK *wp, int interest_only, double interest, double extra, double nper)
{
    const int p = std::max<int>(wp->w_per, 1);
    const int age = p + wp->w_wala;

    /* Payments left N, the payment factor q and the type of the period. */
    int N = 0;
    double q = 1.0, pct = 0.0;
    int type = wp->w_pay_type;
    bool io = interest_only != 0;
    if (wp->w_sched_kind != 1) {
        N = wp->w_remterm + 1 - p;
        if (wp->w_remterm_frac > 0 && wp->w_remterm_frac >= p) N = (int)(wp->w_remterm_frac + 0.999) + 1 - p;
        if (type == 2) q = wp->w_arm_pmt_factor;
    } else {
        const double c = std::fabs(sched_code(wp, age));
        if (c == CMBS_SCHED_IO_CODE) {
            N = 1;
            io = true;
        } else {
            /* A stage code: the type by its multiple of 10000, the loan age
            ** at which the stage's amortisation ends by the remainder. */
            double base = 0.0;
            if (c >= 50000) type = 18, base = 50000;
            else if (c >= 40000) type = 14, base = 40000;
            else if (c >= 30000) type = 10, base = 30000;
            else if (c >= 20000) type = 13, base = 20000;
            else if (c >= 10000) type = 1, base = 10000, q = wp->w_arm_pmt_factor;
            const double rem = c - base;
            if (type == 14) pct = rem;
            N = std::max(1, wp->w_age_shift + 1 - wp->w_wala - p + (int)rem);
        }
    }

    /* The balance: the residual is not amortised; deferred interest joins
    ** the balance, the part that bears no interest kept apart. */
    double b = wp->w_bal;
    const double res = std::min(b, wp->w_residual);
    double P = b - res;
    double Dn = 0.0;
    int S = 0, mode = 0;
    if (wp->w_defint_mode == 2 && wp->w_defint_bal > 0) {
        const double D = wp->w_defint_bal;
        b += D;
        P += D;
        if (!wp->w_defint_accrue) Dn = D;
        if (wp->w_defint_end > 0 && !wp->w_defint_accrue) S = std::max(wp->w_defint_end + 1 - p, 0);
        if (wp->w_defint_recalc_per >= 1 && p < wp->w_defint_recalc_per) mode = 3;
        else if (wp->w_defint_repay_type == 2) mode = 1;
        else if (wp->w_defint_repay_type == 3) mode = 4;
        else if (wp->w_defint_repay_type == 1) mode = 2;
    }
    if (N < 1) {
        if (type == 10) N = 1;
        else if (!(nper > 0)) return 0.0;
    }

    /* A payment interval counts the payments, not the periods. */
    int i = wp->w_pay_interval;
    if (i <= 0 && wp->w_nonmonthly) i = wp->w_months_per_pay;
    if (i > 0) N = (N - 1) / i + 1;
    double nd = N;
    if (nper == 9999.0) io = true;
    else if (nper > 0) nd = i > 0 ? std::max(1.0, nper / i) : std::max(1.0, nper);

    double I = interest == -9999.0 ? b * wp->w_grossrate_frac - wp->w_grossrate_frac * Dn : interest;
    if (i > 0) {
        if (wp->w_nonmonthly && wp->w_months_per_pay > 0)
            I = (wp->w_nonmonthly_pmt != 0 ? wp->w_nonmonthly_pmt : I * wp->w_months_per_pay) / wp->w_months_per_pay;
        I = i * I;
    }
    double E = 0.0; /* installment of deferred interest */
    if (mode == 4) E = cmbs_deferint_repay_sched_val(wp, wp->w_per) * wp->w_defint_bal;
    else if (mode == 1 || mode == 2) E = wp->w_defint_bal / nd;

    if ((wp->w_amort_start_age > 1 && age < wp->w_amort_start_age) || io) return I;

    const double m = wp->w_bal_mult * (wp->w_pay_mult > 0 ? wp->w_pay_mult : 1.0);
    const bool has_sched = wp->w_vamort_sched && wp->w_n_amort_sched >= 1;
    switch (type) {
    case 5:
        if (!has_sched) return I + E;
        if (p < wp->w_n_amort_sched || (wp->w_sched_kind == 2 && p == wp->w_n_amort_sched))
            return I + E + wp->w_vamort_sched[p] * m;
        return I + E + extra + wp->w_bal + 1e-10; /* past the schedule: paid off */
    case 9:
        if (!has_sched) return 0.0;
        if (p < wp->w_n_amort_sched) return wp->w_vamort_sched[p] * m;
        return extra + wp->w_bal + 1e-10;
    case 10:
        return I + P / nd;
    case 14:
        return I + m * wp->w_orig_bal * pct / 1200.0 * (wp->w_nonmonthly ? wp->w_months_per_pay : 1);
    case 15: {
        const double F = m * wp->w_init_pmt;
        return wp->w_negam || I <= F ? F : I;
    }
    case 18:
        return 0.0;
    default:
        break;
    }

    /* Level payment. A blended reset rate of the per-loan record pays the
    ** payment at the blend and keeps the difference apart. */
    double r = wp->w_grossrate / 1200.0, X = 0.0;
    WAD *wadp = wp->w_wadp;
    if (wadp) {
        wadp->wad_next_curpmt = 0;
        if (wadp->wad_blend_rate > 0) {
            X = P * r;
            if (wadp->wad_blend_rate > 1e-20) {
                r = wadp->wad_blend_rate / 1200.0;
                X -= P * r;
            } else {
                r = 0;
            }
        }
    }
    if (i > 0) r *= i;
    const int n = nper > 0 ? 0 : N;
    double L;
    if (S >= 1) L = cmbs_calc_level_pmt_with_sac(wp, n, S, mode, P, Dn, r, nd);
    else if (Dn > 0) L = cmbs_calc_level_pmt_with_deferint(wp, n, mode, P, Dn, r, nd);
    else L = cmbs_calc_level_pmt(wp, n, P, r, nd);
    double pmt = res * r + L;
    if (X != 0) {
        wadp->wad_next_curpmt = pmt;
        pmt += X;
    }
    return q != 1.0 ? pmt * q : pmt;
}

int cmbs_recalc_pi_at_amort_start_age(MB_WORK *wp)
{
    const double mult = wp->w_bal_mult * (wp->w_pay_mult > 0 ? wp->w_pay_mult : 1.0);
    const bool fixed_level = (wp->w_pay_type == 1 || wp->w_pay_type == 8);
    if (wp->w_init_pmt > 0 && ((fixed_level && (wp->w_rate_class == 1 || wp->w_rate_class == 4)) || wp->w_pay_type == 2)) {
        wp->w_curpmt = wp->w_init_pmt * mult;
        return wp->w_pay_type;
    }
    wp->w_curpmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
    /* The payment per unit of surviving loan, for the replay of defaulted loans. */
    if (fixed_level && wp->w_rate_class == 1) wp->w_sched_pmt = mult > 0 && wp->w_bal_mult > 0 ? wp->w_curpmt / mult : 0.0;
    return wp->w_pay_type;
}

int mbs_is_pmt_month(MB_WORK *wp)
{
    wp->w_month_in_cycle = (int16_t)(wp->w_month_in_cycle - 1);
    if (wp->w_month_in_cycle == 0) {
        wp->w_month_in_cycle = wp->w_months_per_pay;
        wp->w_pay_month = 1;
    } else {
        wp->w_pay_month = 0;
    }
    return wp->w_pay_month;
}

double mbs_calc_remterm(void *, double bal, double r, double pmt)
{
    if (pmt <= 1e-10) return -1.0;
    if (r <= 1e-10) return bal / pmt;
    const double x = pmt / r;
    if (x - bal <= 1e-30) return -1.0; /* the payment does not cover the interest */
    return (std::log(x) - std::log(x - bal)) / std::log(1.0 + r);
}
