/*
** Bond price and yield: the present value of the generated flows at a
** yield, the yield that gives a price (through mbs__newton over a list of
** widening brackets), the accrued interest, the coupon or redemption that
** gives a price, yield conversions between compounding frequencies and the
** money-market-equivalent yield.
*/
#include "engine/calc/cmobd.h"

#include <cmath>

#include "engine/calc/cmobd_int.h"
#include "engine/calc/mbsnewton.h"
#include "sys/commutil_num.h"

namespace {

// Prices a bond by generating its flows into the record and discounting them, and runs the same
// pricing inside a root search to recover a yield, coupon or redemption. bond__pvcalc and
// mmeq__pvcalc only read the flow and time vectors, so a flow generator must have run first.
// bd_calc_kind, the step count and the convention code choose the generator and the formula, and
// price and yield have to choose alike to stay inverses. The solvers pass the record through a
// void pointer and work on it in place. Failure is reported as BD_NA.
struct Bracket {
    double lo, hi;
};
/* Stepped (payment-in-kind) bonds and the unusual calculation kinds. */
constexpr Bracket kSteppedBrackets[] = {{-0.99, 99}, {-9, 9999}, {-99, 9999}, {-5999, 9999}};
/* Plain coupon bonds. */
constexpr Bracket kPlainBrackets[] = {{-0.99, 99}, {-9.99, 9999}, {-99.99, 9999}, {-5999.99, 9999}};

// Settlement on the maturity date itself does not count as matured. Callers return 0 for a matured
// bond, not BD_NA.
bool matured(const BOND *bp) { return bp->bd_mktconv != 60 && bd::lt(bp->bd_maturity, bp->bd_settle); }

// Step data is used only under calculation kind 0. A nonzero result means the flows could not be
// built.
int gen_flows(BOND *bp) { return bp->bd_calc_kind == 0 && bp->bd_n_step > 0 ? bpik__calcflows(bp) : bond__calcflows(bp); }

double pv_cb(void *ctxp, double y) { return bond__pvcalc(static_cast<BOND *>(ctxp), y); }
double coup_cb(void *ctxp, double c) { return bond_coupcalc(static_cast<BOND *>(ctxp), c); }
double fv_cb(void *ctxp, double r) { return bond_fvcalc(static_cast<BOND *>(ctxp), r); }
double mmeq_cb(void *ctxp, double y) { return mmeq__pvcalc(static_cast<BOND *>(ctxp), y); }

// Tries the brackets in order from the same start and keeps the first solution, so their order
// matters: a wider range is searched only after the narrower one fails.
template <size_t N>
double solve(BOND *bp, MBS_NEWTON_FCN f, double start, double target, const Bracket (&brackets)[N])
{
    for (const Bracket &b : brackets) {
        const double y = mbs__newton(bp, f, start, target, b.lo, b.hi, 1e-6, 1e-7);
        if (y != CMOSTATS_NA) return y;
    }
    return BD_NA;
}

// A frequency of 0 counts as annual, which keeps the divisions by it defined.
int frequency(const BOND *bp) { return bp->bd_freq != 0 ? bp->bd_freq : 1; }

/* s * |x|^t, s the sign of x. */
double signed_pow(double x, double t) { return x < 0 ? -std::pow(-x, t) : std::pow(x, t); }

} // namespace

/* ---- Shared with the risk measures ---- */

namespace bd {

double accrued_subtracted(const BOND *bp)
{
    if ((bp->bd_odd_mode == 1 || bp->bd_mktconv == 43) && bp->bd_accrued_alt != BD_NA) return bp->bd_accrued_alt;
    return bp->bd_accrued;
}

bool discount(double cf, double D, double *outp)
{
    // With D = -0.5 a flow of 100 counts as 1.5 x 100 = 150; plain division would turn it into
    // -200.
    if (D > -1e-9 && D < 1e-9) return false;
    *outp = D < -1e-7 ? (1 - D) * cf : cf / D;
    return true;
}

int yield_basis(const BOND *bp) { return bp->bd_yld_daycount < 0 ? bp->bd_daycount : bp->bd_yld_daycount; }

} // namespace bd

/* ---- Price and yield ---- */

double bond__pvcalc(BOND *bp, double y)
{
    const int f = frequency(bp);
    // Percent a year to a fraction per period: 6 at frequency 2 gives 0.03.
    const double r = y / (100.0 * f);
    const double x = 1 + r;
    const int n = bp->bd_n_cf;
    if (x == 0 || n < 1 || !bp->bd_v_cf || !bp->bd_v_time) return BD_NA;
    const double *cf = bp->bd_v_cf, *t = bp->bd_v_time;
    const int code = bp->bd_mktconv;
    const bool simple_code = code == 32 || code == 47 || code == 51;
    double value = 0;
    if (code == 57) {
        /* Only the redemption flow counts, its discount interpolated
        ** between the whole periods around the first time. */
        const double F = cf[n - 1];
        double v1, v2;
        if (!bd::discount(F, signed_pow(x, n - 1), &v1) || !bd::discount(F, signed_pow(x, n), &v2)) return BD_NA;
        // t[0] is the weight between the two values. With F = 100, x = 1.05, n = 1 and t[0] =
        // 0.25, v1 is 100 and v2 is 95.24, giving 98.81.
        value = v1 - (v1 - v2) * t[0];
    } else if (simple_code && (n == 1 || (n == 2 && bp->bd_accrued < -1e-7))) {
        const BDDATE &st = bp->bd_settle;
        // One simple-interest factor to maturity serves every flow: a quarter of a year at 4
        // percent gives D = 1.01.
        const double D = bd::days(st, bp->bd_maturity, bp->bd_daycount) /
                             (double)norva_daysyr(st.bddate_year, bp->bd_daycount) * y / 100 +
                         1;
        if (D > -1e-9 && D < 1e-9) return BD_NA;
        for (int i = 0; i < n; i++) value += cf[i] / D;
    } else if ((simple_code || n >= 2 || bp->bd_compound != 0) && bp->bd_compound != 1) {
        // A lone flow with bd_compound 0 does not come here unless the code is a simple one; it
        // takes the simple-interest branch below.
        for (int i = 0; i < n; i++) {
            // The refund depends on the yield, so it is worked out here for each trial yield and
            // not stored with the flows.
            const double R = bd_refund_cash(bp, i, y);
            if (R == BD_NA) return BD_NA;
            const double D = i == 0 && bp->bd_compound == 3 ? 1 + r * t[0] : signed_pow(x, t[i]);
            double v;
            if (!bd::discount(cf[i] + R, D, &v)) return BD_NA;
            value += v;
        }
    } else {
        /* Simple interest chained back from the last flow. */
        for (int i = n - 1; i >= 0; i--) {
            // Each t[i] here spans only the gap back to the previous flow, in years under
            // bd_compound 1 and in coupon periods otherwise. Flows of 3 and 103 with gaps of 0.5
            // years at 6 percent give 103 / 1.03 = 100, then (100 + 3) / 1.03 = 100.
            const double g = bp->bd_compound == 1 ? 1 + t[i] * y / 100 : 1 + t[i] * r;
            if (g > -1e-9 && g < 1e-9) return BD_NA;
            value = (value + cf[i]) / g;
        }
    }
    if (bp->bd_clean == 1) value -= bd::accrued_subtracted(bp);
    return value;
}

double bond__price(BOND *bp, double y)
{
    if (matured(bp)) return 0;
    switch (bp->bd_calc_kind) {
    case 1: return bill__price(bp, y);
    case 2:
        if (bond__calcflows(bp)) return BD_NA;
        return biam__price(bp, y);
    case 0:
        if (gen_flows(bp)) return BD_NA;
        // Tested after the step count, so a stepped bond under code 24 or 50 is still priced by
        // bond__pvcalc.
        if (bp->bd_n_step <= 0 && (bp->bd_mktconv == 24 || bp->bd_mktconv == 50)) return japan__price(bp, y);
        return bond__pvcalc(bp, y);
    default:
        if (bond__calcflows(bp)) return BD_NA;
        return bond__pvcalc(bp, y);
    }
}

double bond__yield(BOND *bp, double price)
{
    if (matured(bp)) return 0;
    switch (bp->bd_calc_kind) {
    case 1: return bill__yield(bp, price);
    case 2:
        if (bond__calcflows(bp)) return BD_NA;
        return biam__yield(bp, price);
    case 0:
        // Flows are built once, before the search, since the trial yield changes only their
        // discounting.
        if (gen_flows(bp)) return BD_NA;
        if (bp->bd_n_step > 0) return solve(bp, pv_cb, 10, price, kSteppedBrackets);
        if (bp->bd_mktconv == 24 || bp->bd_mktconv == 50) return japan__yield(bp, price);
        return solve(bp, pv_cb, 10, price, kPlainBrackets);
    default:
        if (bond__calcflows(bp)) return BD_NA;
        return solve(bp, pv_cb, 10, price, kSteppedBrackets);
    }
}

double bpik__price(BOND *bp, double y)
{
    if (matured(bp)) return 0;
    // Uses the stepped generator whatever bd_calc_kind says, unlike bond__price.
    if (bpik__calcflows(bp)) return BD_NA;
    return bond__pvcalc(bp, y);
}

double bpik__yield(BOND *bp, double price)
{
    if (matured(bp)) return 0;
    if (bpik__calcflows(bp)) return BD_NA;
    return solve(bp, pv_cb, 10, price, kSteppedBrackets);
}

double bond__accrued(BOND *bp)
{
    // Generating the flows is what fills in bd_accrued; the step count alone picks the generator
    // here.
    if ((bp->bd_n_step > 0 ? bpik__calcflows(bp) : bond__calcflows(bp)) != 0) return BD_NA;
    if (bp->bd_clean == 0) {
        bp->bd_accrued = 0;
        bp->bd_accrued_days = 0;
    }
    return bp->bd_accrued;
}

/* ---- Coupon and redemption for a price ---- */

double bond_coupcalc(BOND *bp, double c)
{
    if (!bp->bd_v_cpn) return BD_NA;
    // Each trial coupon changes the flows, so they are regenerated on every evaluation, unlike in
    // a yield search.
    bp->bd_v_cpn[0] = c;
    if (bond__calcflows(bp)) return BD_NA;
    return bond__pvcalc(bp, bp->bd_target);
}

double bond__couprate(BOND *bp, double y, double price)
{
    bp->bd_target = y;
    // One coupon entry makes the trial rate apply to the whole schedule. The record keeps this
    // count, the target and the last trial coupon, so a caller needing the old values must save
    // them.
    bp->bd_n_cpn = 1;
    const double c = mbs__newton(bp, coup_cb, 5, price, -10, 200, 1e-6, 1e-7);
    return c == CMOSTATS_NA ? BD_NA : c;
}

double bond_fvcalc(BOND *bp, double redemption)
{
    bp->bd_redval = redemption;
    if (gen_flows(bp)) return BD_NA;
    return bond__pvcalc(bp, bp->bd_target);
}

double bond__fv(BOND *bp, double y, double price)
{
    // bond_fvcalc reads the yield from bd_target, so it is set before the search. The search also
    // leaves its last trial amount in bd_redval.
    bp->bd_target = y;
    const double R = mbs__newton(bp, fv_cb, 100, price, -10, 200, 1e-6, 1e-7);
    return R == CMOSTATS_NA ? BD_NA : R;
}

double bond__y32(BOND *bp, double price)
{
    const double a = bond__yield(bp, price);
    // 0.03125 is 1/32 of a point. The higher price has the lower yield, so a - b is normally
    // positive.
    const double b = bond__yield(bp, price + 0.03125);
    if (a == BD_NA || b == BD_NA) return BD_NA;
    return a - b;
}

/* ---- Yield conversions ---- */

double bond__eqyld(int from_freq, int to_freq, double y)
{
    if (from_freq < 1 || to_freq <= 0) return BD_NA;
    const double m = from_freq, n = to_freq;
    // Keeps one year's growth equal: 6 percent from frequency 2 to 1 is 1.03^2 - 1, or 6.09.
    return (signed_pow(1 + y / (100 * m), m / n) - 1) * n * 100;
}

double bond__fey(int freq, double y)
{
    if (freq < 1) return BD_NA;
    // Undoes bond__aey: 6.09 at frequency 2 goes back to 6.
    return (signed_pow(1 + y / 100, 1.0 / freq) - 1) * freq * 100;
}

double bond__aey(int freq, double y)
{
    if (freq < 1) return BD_NA;
    return (norva_ipow(freq, 1 + y / (100.0 * freq)) - 1) * 100;
}

/* ---- Money-market-equivalent yield ---- */

double mmeq__pvcalc(BOND *bp, double y)
{
    const int n = bp->bd_n_cf;
    if (n < 1 || !bp->bd_v_cf || !bp->bd_v_time) return BD_NA;
    const double *cf = bp->bd_v_cf, *t = bp->bd_v_time;
    const double r = y / (100.0 * frequency(bp));
    const double T = t[n - 1];
    BDDATE m = bp->bd_maturity;
    // The adjusted maturity lengthens only the simple-interest period in D; the flow times stay as
    // they are.
    if (bp->bd_bday_adj != 0) {
        const long j = date_of_next_bday(m.bddate_month, m.bddate_day, m.bddate_year, bp->bd_n_hol,
                                         reinterpret_cast<const long *>(bp->bd_v_hol), 0);
        m = bd::from_jul(j);
    }
    const int basis = bd::yield_basis(bp);
    const BDDATE &st = bp->bd_settle;
    const double D = 1 + bd::days(st, m, basis) / (double)norva_daysyr(st.bddate_year, basis) * y / 100;
    // bd_nextcpn_days carries the method number here, put there by bond__mmeqyld.
    const int method = bp->bd_nextcpn_days;
    double value = 0;
    if (method == 0) {
        // Each flow is reinvested at the compound rate up to the last flow, and the total is then
        // brought back by the single factor D.
        for (int i = 0; i < n; i++) value += cf[i] * signed_pow(1 + r, T - t[i]);
        if (D > -1e-9 && D < 1e-9) return BD_NA;
        value /= D;
    } else if (method == 1 || method == 2) {
        // Reinvestment at simple interest: a flow of 3 received one period before the end at r =
        // 0.03 grows to 3.09.
        for (int i = 0; i < n; i++) value += cf[i] * (1 + (T - t[i]) * r);
        if (method == 1) {
            if (D > -1e-9 && D < 1e-9) return BD_NA;
            value /= D;
        } else {
            // Method 2 brings the total back gap by gap, with a simple factor for each; the first
            // gap starts at time 0.
            for (int k = n - 1; k >= 0; k--) {
                const double g = 1 + (t[k] - (k > 0 ? t[k - 1] : 0)) * r;
                if (g > -1e-9 && g < 1e-9) return BD_NA;
                value /= g;
            }
        }
    } else {
        return 0;
    }
    if (bp->bd_clean == 1) value -= bd::accrued_subtracted(bp);
    return value;
}

double bond__mmeqyld(BOND *bp, int method, int basis, double price)
{
    // Called for the flows and accrued interest it leaves in the record; the yield itself is
    // dropped.
    bond__yield(bp, price);
    const int saved_basis = bp->bd_yld_daycount;
    const int saved_day_times = bp->bd_day_times;
    // A negative basis makes bd::yield_basis fall back to bd_daycount.
    bp->bd_yld_daycount = basis;
    bp->bd_nextcpn_days = method;
    if (method >= 0 && method <= 2) {
        bp->bd_day_times = 1;
        bond__timewt(bp);
        bp->bd_day_times = saved_day_times;
    }
    const double y = solve(bp, mmeq_cb, 10, price, kSteppedBrackets);
    // Restored only after the search, because mmeq__pvcalc reads the substituted basis at every
    // trial yield.
    bp->bd_yld_daycount = saved_basis;
    return y;
}
