/*
** Price and yield analytics of a calculator block: present value, price
** from yield and yield from price, accrued interest, discount margin,
** sensitivities, duration, convexity, the quoted price of a 100 balance
** and equivalent yields. Every entry point returns CMOSTATS_NA when it
** cannot produce a value; an error raised inside is caught at the entry
** and also gives CMOSTATS_NA. Solving goes through mbs__newton.
*/
#include <cmath>

#include "engine/calc/cmbs_int.h"
#include "engine/calc/mbsnewton.h"
#include "sys/cmodates.h"
#include "sys/commutil_num.h"

namespace {

// Results are tested against this with ==, so a failure has to travel as exactly this value; that
// is why a solved rate is tested before it is scaled to percent.
constexpr double kNA = CMOSTATS_NA;
// Running sums larger than this in size are given up as no value instead of being carried on
// towards overflow.
constexpr double kBig = 1e20;

// Zero counts as positive, so the result is never 0 and can stand in a divisor. It is paired with
// pow of the absolute value, because pow of a negative base with a fractional exponent gives NaN.
double sgn(double x) { return x >= 0 ? 1.0 : -1.0; }

double current_coupon(const MB *mbp)
{
    return mbp->mb_n_coupons >= 1 && mbp->mb_vcoupon ? mbp->mb_vcoupon[0] : mbp->mb_net_coupon;
}

/* The projection over the remaining term; false when it cannot be run
** (refused, or paid off before the first period). */
bool run_remaining(MB *mbp)
{
    // Without mb_restart the cash flows already in the block's vectors are priced as they stand.
    if (!mbp->mb_restart) return true;
    return cmbs__calcflows_limited(mbp, mbp->mb_nper_last, mbp->mb_orig_term - mbp->mb_age) >= -1;
}

/* y1 before y2 (month, day, year). */
bool before(int m1, int d1, int y1, int m2, int d2, int y2)
{
    if (y1 != y2) return y1 < y2;
    if (m1 != m2) return m1 < m2;
    return d1 < d2;
}

// Adapters for mbs__newton, which passes the block back as ctxp. The two price callbacks take a
// rate per period as a fraction, while the margin callback takes percent.
double price_cb(void *ctxp, double r) { return cmbs__doprice((MB *)ctxp, r); }
double margin_cb(void *ctxp, double m) { return cmbs_domargin((MB *)ctxp, m); }
double quoprice_cb(void *ctxp, double r) { return cmbs__doquoprice((MB *)ctxp, r); }

/* Duration sums at yield y: V, T (time-weighted) and K (convexity), and
** h = 1 + ybe / 200. false when they cannot be formed. */
bool duration_sums(MB *mbp, double y, double *V, double *T, double *K, double *h)
{
    // Called for its effects: it checks balance and frequency and brings mb_vcashflow up to date
    // for the loop below. The price itself is dropped.
    if (cmbs__price(mbp, 1, y) == kNA) return false;
    // Restates the monthly yield as a semiannual one: y = 12 gives 1.01^6 = 1.06152, so ybe is
    // about 12.304 and h about 1.06152.
    const double ybe = cmbs__eqyield(1, 12, 2, y);
    *h = 1.0 + ybe / 200.0;
    // A monthly base of zero or less comes back from cmbs__eqyield as -200, which makes h exactly
    // 0.
    if (*h == 0) return false;
    const double s = sgn(*h), a = std::fabs(*h);
    const int n = mbp->mb_orig_term - mbp->mb_age;
    *V = *T = *K = 0;
    for (int k = 0; k < n; k++) {
        // Time in years. The first flow (k = 0) lies only the delay away, the same timing
        // cmbs__calc_pv uses.
        const double t = k / 12.0 + mbp->mb_delay_days / 360.0;
        const double v = mbp->mb_vcashflow[k + 1] / (s * std::pow(a, 2.0 * t));
        *V += v;
        *T += t * v;
        *K += t * (t + 1.0 / 24.0) * v;
    }
    // The callers divide by V, so a sum near zero is refused here.
    return n > 0 && std::fabs(*V) >= 1e-9;
}

} // namespace

// Discounts monthly flows cf[1] to cf[n]; cf[0] is not read. The yield is an annual percent
// compounded freq times a year. With flows 10 and 110, freq 12, 30 days and yield 12: 110 / 1.01 +
// 10 = 118.911, then / 1.01 = 117.734.
double cmbs__calc_pv(const double *cf, int n, int freq, int days, double yield)
{
    return cmbs_guarded([&] {
        if (freq == 0) return kNA;
        const double b = 1.0 + yield / (freq * 100.0);
        if (std::fabs(b) < 1e-9) return kNA;
        // No flows is a valid case worth 0, not a failure.
        if (n < 1) return 0.0;
        const double s = sgn(b), a = std::fabs(b);
        const double d0 = s * std::pow(a, days / (360.0 / freq));
        // One month's discount factor: at freq 2 it is b to the power -1/6.
        const double v = 1.0 / (s * std::pow(a, freq / 12.0));
        double pv = cf[n];
        if (std::fabs(pv) > kBig) return kNA;
        // Works back from the last flow, so each step needs one multiplication and no further pow.
        for (int k = n - 1; k >= 1; k--) {
            pv = pv * v + cf[k];
            if (std::fabs(pv) > kBig) return kNA;
        }
        pv /= d0;
        return std::fabs(pv) > kBig ? kNA : pv;
    });
}

// Stores the accrued interest in mb_accrued and returns the day count, which can be zero or
// negative; in that case the amount stays 0.
int cmbs__accrued(MB *mbp, int basis, double bal, double coupon)
{
    // Cleared before the checks, so an early return cannot leave an earlier call's amount behind.
    mbp->mb_accrued = 0;
    const int sm = mbp->mb_settle_month, sd = mbp->mb_settle_day, sy = mbp->mb_settle_year;
    if (!mbp->mb_settle_valid || mbp->mb_int_pct <= 0 || !norva_vaiddat(sm, sd, sy)) return 0;
    double year;
    switch (basis) {
    case 1: case 4: case 7: case 10: year = 360; break;
    case 2: case 5: case 8: case 11: year = 365; break;
    // Other bases use the actual length of the settlement year.
    default: year = (sy % 4 == 0 && (sy % 100 != 0 || sy % 400 == 0)) ? 366 : 365; break;
    }
    int days;
    int cm = mbp->mb_last_pay_month, cd = mbp->mb_last_pay_day, cy = mbp->mb_last_pay_year;
    if (norva_vaiddat(cm, cd, cy)) {
        /* A frequency the date stepper does not know zeroes the date, which
        ** ends the walk. */
        while (before(sm, sd, sy, cm, cd, cy)) norva_deccoup(&cm, &cd, &cy, mbp->mb_freq, 1, 0);
        const int dm = mbp->mb_dated_month, dd = mbp->mb_dated_day, dy = mbp->mb_dated_year;
        // Interest cannot start before the dated date, so a dated date on or after the coupon date
        // found takes its place.
        if (norva_vaiddat(dm, dd, dy) && !before(dm, dd, dy, cm, cd, cy)) cm = dm, cd = dd, cy = dy;
        days = norva_daydiff(cm, cd, cy, sm, sd, sy, basis);
    } else {
        // Without a valid last payment date, interest runs from the first of the settlement month:
        // the 15th gives 14 days.
        days = sd - 1;
    }
    // 14 days on 100 at 6 percent over a 360-day year, with mb_int_pct 100, gives 0.2333.
    if (days > 0) mbp->mb_accrued = days * bal * (coupon / 100.0) / year * (mbp->mb_int_pct / 100.0);
    return days;
}

// Price per 100 of balance, net of accrued interest, at monthly rate r (0.005 is 6 percent a
// year). It does not run the projection, so the flows must be in place; it refreshes mb_accrued.
double cmbs__doprice(MB *mbp, double r)
{
    return cmbs_guarded([&] {
        if (mbp->mb_balance == 0) return kNA;
        const double pv = cmbs__calc_pv(mbp->mb_vcashflow, mbp->mb_orig_term - mbp->mb_age, 12, mbp->mb_delay_days,
                                        r * 1200.0);
        if (pv == kNA) return kNA;
        cmbs__accrued(mbp, mbp->mb_accrual_basis, mbp->mb_balance, current_coupon(mbp));
        return (pv - mbp->mb_accrued) * 100.0 / mbp->mb_balance;
    });
}

double cmbs__price(MB *mbp, int from_yield, double x)
{
    return cmbs_guarded([&] {
        if (mbp->mb_balance == 0 || mbp->mb_freq == 0) return kNA;
        // Run once before solving; the solver's trials then only discount the same flows again.
        if (!run_remaining(mbp)) return kNA;
        const double per = mbp->mb_freq * 100.0;
        if (from_yield) return cmbs__doprice(mbp, x / per);
        double r = mbs__newton(mbp, price_cb, 0.0, x, -0.1, 1.0, 1e-6, 1e-7);
        // The wide limits are tried only after the narrow ones give no value.
        if (r == kNA) r = mbs__newton(mbp, price_cb, 0.0, x, -99.99, 99.99, 1e-6, 1e-7);
        return r == kNA ? kNA : r * per;
    });
}

// Price per 100 including accrued interest, discounting at index plus margin m, both in percent.
// It relies on flows already projected.
double cmbs_domargin(MB *mbp, double m)
{
    return cmbs_guarded([&] {
        if (!mbp->mb_vindex || mbp->mb_arm_index < 1 || mbp->mb_arm_first_reset < 0) return kNA;
        if (mbp->mb_balance == 0 || mbp->mb_freq <= 0) return kNA;
        const int q = 360 / mbp->mb_freq;
        if (q == 0) return kNA;
        // The delay in payment periods, to match the exponent k.
        const double t0 = (double)mbp->mb_delay_days / q;
        int c = mbp->mb_arm_first_reset;
        double i = mbp->mb_vindex[0];
        const int n = mbp->mb_orig_term - mbp->mb_age;
        double pv = 0;
        for (int k = 0; k < n; k++) {
            // With a first reset of 2 and a reset frequency of 12, periods k = 0 and 1 use
            // mb_vindex[0], k = 2 reads mb_vindex[3], and the next reset is at k = 14. Past the
            // end, the entry at mb_arm_index is kept.
            if (c < 1) {
                i = mbp->mb_vindex[k + 1 < mbp->mb_arm_index ? k + 1 : mbp->mb_arm_index];
                c = mbp->mb_arm_reset_freq - 1;
            } else {
                c--;
            }
            const double g = 1.0 + (i + m) / 100.0 / mbp->mb_freq;
            if (std::fabs(g) < 1e-9 || std::fabs(pv) > kBig) return kNA;
            pv += mbp->mb_vcashflow[k + 1] / (sgn(g) * std::pow(std::fabs(g), k + t0));
        }
        return n > 0 ? pv * 100.0 / mbp->mb_balance : 0.0;
    });
}

double cmbs__disc_margin(MB *mbp, int from_margin, double x)
{
    return cmbs_guarded([&] {
        if (mbp->mb_balance == 0) return kNA;
        // Needed in both directions, as it readies the flows and sets mb_accrued, which does not
        // depend on x.
        const double P = cmbs__price(mbp, 1, x);
        if (P == kNA) return kNA;
        const double acc = 100.0 * mbp->mb_accrued / mbp->mb_balance;
        if (from_margin) {
            const double full = cmbs_domargin(mbp, x);
            return full == kNA ? kNA : full - acc;
        }
        // Solves for the margin whose full price equals the full price at yield x, so accrued
        // interest is added back to the target.
        return mbs__newton(mbp, margin_cb, 0.0, P + acc, -100.0, 100.0, 1e-5, 1e-4);
    });
}

// One-sided slope per point of yield, positive when the price falls as the yield rises.
double cmbs__dydp(MB *mbp, double y)
{
    return cmbs_guarded([&] {
        const double a = cmbs__price(mbp, 1, y), b = cmbs__price(mbp, 1, y + 0.00001);
        return a == kNA || b == kNA ? kNA : (a - b) / 0.00001;
    });
}

// The price drop for a rise of 0.01 in yield, not divided by the step.
double cmbs__p01(MB *mbp, double y)
{
    return cmbs_guarded([&] {
        const double a = cmbs__price(mbp, 1, y), b = cmbs__price(mbp, 1, y + 0.01);
        return a == kNA || b == kNA ? kNA : a - b;
    });
}

// The yield drop when the price rises by 1/32.
double cmbs__y32(MB *mbp, double price)
{
    return cmbs_guarded([&] {
        const double a = cmbs__price(mbp, 0, price), b = cmbs__price(mbp, 0, price + 0.03125);
        return a == kNA || b == kNA ? kNA : a - b;
    });
}

double cmbs__duration(MB *mbp, int macaulay, double y)
{
    return cmbs_guarded([&] {
        double V, T, K, h;
        if (!duration_sums(mbp, y, &V, &T, &K, &h)) return kNA;
        // The modified form divides by h: a Macaulay value of 5 at y = 12 becomes 5 / 1.06152 =
        // 4.71.
        return macaulay ? T / V : T / V / h;
    });
}

double cmbs__cnvx(MB *mbp, double y)
{
    return cmbs_guarded([&] {
        double V, T, K, h;
        if (!duration_sums(mbp, y, &V, &T, &K, &h)) return kNA;
        return K / V / (h * h);
    });
}

double cmbs__doquoprice(MB *mbp, double r)
{
    return cmbs_guarded([&] {
        const double g = 1.0 + r;
        if (std::fabs(g) < 1e-9) return kNA;
        // The fraction is cut off: frequency 12 and 7 quote years give N = 84.
        const int N = (int)(mbp->mb_freq * mbp->mb_quote_years);
        /* The horizon must lie inside the block's vectors. */
        if (N < 0 || N > mbp->mb_nper_last) return kNA;
        const double gN = norva_ipow(N, g);
        if (std::fabs(gN) < 1e-9) return kNA;
        // The balance left at the horizon counts as paid in full at period N.
        double pv = mbp->mb_vbalance[N] / gN;
        for (int k = 1; k <= N; k++) {
            if (std::fabs(pv) > kBig) return kNA;
            const double gk = norva_ipow(k, g);
            if (std::fabs(gk) < 1e-9) return kNA;
            pv += mbp->mb_vcashflow[k] / gk;
        }
        cmbs__accrued(mbp, mbp->mb_accrual_basis, mbp->mb_balance, current_coupon(mbp));
        // The delay is discounted with simple interest. At 30 days a equals g, so the two cancel
        // in the result.
        const double a = 1.0 + mbp->mb_delay_days * r / 30.0;
        if (std::fabs(a) < 1e-9) return kNA;
        // Not divided by the balance, since cmbs__quoprice has set it to 100.
        return g / a * pv - mbp->mb_accrued;
    });
}

double cmbs__quoprice(MB *mbp, int from_yield, double x)
{
    // Saved outside the guard and put back after it, so a failed run or solve still restores them.
    const int16_t age = mbp->mb_age;
    const unsigned char speed_type = mbp->mb_speed_type;
    const double v = cmbs_guarded([&] {
        if (mbp->mb_freq == 0) return kNA;
        mbp->mb_age = 0;
        mbp->mb_balance = 100.0;
        mbp->mb_speed_type = 0;
        // Projects the whole original term from age 0, whatever mb_restart says.
        if (cmbs__calcflows_limited(mbp, mbp->mb_nper_last, mbp->mb_orig_term) < -1) return kNA;
        const double per = mbp->mb_freq * 100.0;
        if (from_yield) return cmbs__doquoprice(mbp, x / per);
        const double r = mbs__newton(mbp, quoprice_cb, 0.0, x, -0.1, 1.0, 1e-6, 1e-7);
        return r == kNA ? kNA : r * per;
    });
    mbp->mb_age = age;
    mbp->mb_speed_type = speed_type;
    return v;
}

// Turns a yield at f1 into one at f2 when to_other is set, else the reverse.
double cmbs__eqyield(int to_other, int f1, int f2, double y)
{
    return cmbs_guarded([&] {
        if (f1 == 0 || f2 == 0) return kNA;
        if (to_other) {
            const double b = 1.0 + y / (100.0 * f1);
            // No real root can be relied on here, so the yield that makes the target's base zero
            // is returned.
            if (b <= 0) return -100.0 * f2;
            /* The exponent counts 12 periods a year for the first
            ** frequency whatever it is: the conversion is meant for f1 = 12. */
            return (std::pow(b, 12.0 / f2) - 1.0) * 100.0 * f2;
        }
        const double b = 1.0 + y / (100.0 * f2);
        if (b <= 0) return -100.0 * f1;
        // The reverse of the example at h: 12.304 at f2 = 2 gives 1.06152^(1/6) = 1.01, so 12 at
        // f1 = 12.
        return (std::pow(b, f2 / 12.0) - 1.0) * 100.0 * f1;
    });
}
