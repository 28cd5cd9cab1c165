/*
** Bond risk, return and option measures: weighted average life, the split
** of the flows into principal and interest, price sensitivities, duration
** and convexity, the discount margin of a floating-rate bond, the horizon
** return with reinvestment, prices and yields to call or put dates, and
** interest accrued over a history of coupon rates.
**
** The horizon revaluation and the option routines work on copies of the
** bond whose coupon, index, sinking and result vectors are sized from the
** bond's own counts, so a long schedule (a 40-year monthly bond, a call
** extended monthly to a far maturity) fits whatever its length.
*/
#include "engine/calc/cmobd.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/calc/cmobd_int.h"
#include "engine/calc/mbsnewton.h"

namespace {

// Only a maturity strictly before settlement counts here, while matured_or_due also takes the
// settlement day itself. Convention 60 is exempt from both tests, so its maturity date does not
// stop a measure.
bool matured(const BOND *bp) { return bp->bd_mktconv != 60 && bd::lt(bp->bd_maturity, bp->bd_settle); }
bool matured_or_due(const BOND *bp) { return bp->bd_mktconv != 60 && bd::le(bp->bd_maturity, bp->bd_settle); }

// A zero frequency reads as one, which keeps the divisions by it in the measures below defined.
int frequency(const BOND *bp) { return bp->bd_freq != 0 ? bp->bd_freq : 1; }

// std::pow gives NaN for a negative base with a fractional exponent, and flow times can be
// fractional. The sign is carried outside instead: x = -4 and t = 0.5 give -2.
double signed_pow(double x, double t) { return x < 0 ? -std::pow(-x, t) : std::pow(x, t); }

bool near0(double x) { return x > -1e-9 && x < 1e-9; }

// Kind 0 bonds with steps go through the bpik routines, the others through the bond ones. The same
// test stands in price_of and yield_of, so flows, price and yield of one bond come from one
// family; change the three together. A nonzero result means there are no usable flows.
int gen_flows(BOND *bp) { return bp->bd_calc_kind == 0 && bp->bd_n_step > 0 ? bpik__calcflows(bp) : bond__calcflows(bp); }

double price_of(BOND *bp, double y) { return bp->bd_calc_kind == 0 && bp->bd_n_step > 0 ? bpik__price(bp, y) : bond__price(bp, y); }
double yield_of(BOND *bp, double p) { return bp->bd_calc_kind == 0 && bp->bd_n_step > 0 ? bpik__yield(bp, p) : bond__yield(bp, p); }

BDDATE next_coupon(const BOND *bp)
{
    BDDATE n{};
    next_coupdate(bp, &n.bddate_month, &n.bddate_day, &n.bddate_year);
    return n;
}

/* The period length in years of the discounting when the next coupon is
** the maturity and interest has accrued: the days to maturity over the
** settlement year; 0 with *onedayp set for the one-day 30/360 case. */
double short_last_period(const BOND *bp, bool *onedayp)
{
    const BDDATE &st = bp->bd_settle;
    *onedayp = bd::days(st, bp->bd_maturity, 7) == 1 && bp->bd_daycount == 1 && st.bddate_day == 31;
    // The span is computed even when the one-day flag is set, so callers test the flag before they
    // use it. With 90 days left on a 360-day year it is 0.25.
    return bd::days(st, bp->bd_maturity, bp->bd_daycount) / (double)norva_daysyr(st.bddate_year, bp->bd_daycount);
}

/* The sums over the discounted flows of duration and convexity. */
struct RiskSums {
    // S is the present value, W the same weighted by time, K weighted by two times. Times are in
    // coupon periods, so callers divide by the frequency once for W and twice for K.
    double S = 0, W = 0, K = 0;
};

// Adds to *out, so the caller passes fresh sums. x is the growth over one period of v years: y = 6
// and v = 0.5 give 1.03. False means a zero base, a refund that came back as BD_NA or a flow that
// could not be discounted; the partial sums are then of no use.
bool risk_sums(BOND *bp, double y, double v, bool next_time, RiskSums *out)
{
    const double x = 1 + y / 100 * v;
    if (x == 0) return false;
    const int n = bp->bd_n_cf;
    const double *t = bp->bd_v_time;
    for (int i = 0; i < n; i++) {
        const double R = bd_refund_cash(bp, i, y);
        if (R == BD_NA) return false;
        double pv;
        if (!bd::discount(bp->bd_v_cf[i] + R, signed_pow(x, t[i]), &pv)) return false;
        // With next_time the second weight is the time of the following flow, and the last flow
        // uses its own time plus one. Flows at 0.5 and 1.5 weigh 0.5 * 1.5 and 1.5 * 2.5, the t(t
        // + 1) of periodic compounding.
        const double u = next_time ? (i + 1 < n ? t[i + 1] : t[i] + 1) : t[i];
        out->S += pv;
        out->W += t[i] * pv;
        out->K += t[i] * u * pv;
    }
    return true;
}

/* A working copy of a caller's vector, of at least n entries. */
template <typename T> struct Copy {
    std::vector<T> v;
    T *attach(const T *src, int count, int n)
    {
        // At least one entry is allocated, so index 0 can be read even for an empty source, and
        // entries beyond the source are zero. The pointer holds until the next attach or the end
        // of this object.
        v.assign((size_t)std::max({n, count, 1}), T{});
        if (src && count > 0) std::copy(src, src + count, v.begin());
        return v.data();
    }
};

/* A copy of a bond with its own vectors, sized for every flow the bond
** can still produce. */
struct BondCopy {
    // b points into the vectors held beside it, so the object is used in place: a member-wise copy
    // would leave its b pointing at the first one's storage. Instalment, step and reinvestment
    // vectors are not duplicated and stay shared with the source.
    BOND b;
    Copy<double> cpn, index, margin, sink, time, cf, prin, inte, bal, pik;
    Copy<int64_t> pay;
    explicit BondCopy(const BOND *src) : b(*src)
    {
        int flows = n_coups(src);
        if (src->bd_mktconv == 60) flows = std::max(flows, 361);
        // An instalment still due can add a flow at the front of the schedule, as
        // bond_partly_paid_cap does, so their number is added to the coupon count.
        const int cap = flows + std::max(src->bd_n_inst, 0) + 4;
        b.bd_v_cpn = cpn.attach(src->bd_v_cpn, src->bd_n_cpn, cap);
        b.bd_v_index = index.attach(src->bd_v_index, src->bd_n_index, 1);
        b.bd_v_margin = margin.attach(src->bd_v_margin, src->bd_n_margin, 1);
        b.bd_v_sink = sink.attach(src->bd_v_sink, src->bd_n_sink, cap);
        b.bd_v_pik = pik.attach(src->bd_v_pik, src->bd_n_pik, cap);
        // attach returns storage even for a null source, yet other routines read a null pointer as
        // the absence of that vector. Putting the nulls back keeps a bond without sinking from
        // gaining a schedule of zeros.
        if (!src->bd_v_index) b.bd_v_index = nullptr;
        if (!src->bd_v_margin) b.bd_v_margin = nullptr;
        if (!src->bd_v_sink) b.bd_v_sink = nullptr;
        if (!src->bd_v_pik) b.bd_v_pik = nullptr;
        // Result vectors need room but no content, because flow generation fills them. Principal,
        // interest and balance exist only where the source has them; times, flows and pay dates
        // are given to the copy in either case.
        b.bd_v_time = time.attach(nullptr, 0, cap);
        b.bd_v_cf = cf.attach(nullptr, 0, cap);
        b.bd_v_prin = src->bd_v_prin ? prin.attach(nullptr, 0, cap) : nullptr;
        b.bd_v_int = src->bd_v_int ? inte.attach(nullptr, 0, cap) : nullptr;
        b.bd_v_bal = src->bd_v_bal ? bal.attach(nullptr, 0, cap) : nullptr;
        b.bd_v_paydate = pay.attach(nullptr, 0, cap);
    }
};

/* Drops the first k entries of a vector of n, keeping at least one. */
template <typename T> void drop_front(T *v, int *np, int k)
{
    if (!v || *np <= 0 || k <= 0) return;
    const int n = *np;
    // The last entry survives even when more is dropped than there is: {5, 6, 7} with k = 1
    // becomes {6, 7}, and with k = 5 it becomes {7}, so the last known rate stays in force.
    if (k >= n) {
        v[0] = v[n - 1];
        *np = 1;
        return;
    }
    std::copy(v + k, v + n, v);
    *np = n - k;
}

} // namespace

/* ---- Average life and the split of the flows ---- */

double bond__wal(BOND *bp)
{
    if (matured(bp)) return 0;
    // Mode 0 means the flows already on the bond are used as they stand, so the caller must have
    // generated them.
    if (bp->bd_cf_mode != 0 && gen_flows(bp)) return BD_NA;
    const int n = bp->bd_n_cf;
    if (n < 1) return BD_NA;
    const int f = frequency(bp);
    double sp = 0, stp = 0;
    for (int i = 0; i < n; i++) {
        // Principal comes from the flows if they carry it, else from the sinking vector with
        // negative entries counted as zero. With neither, P stays 0 and the result falls back to
        // the time of the last flow.
        double P = 0;
        if (bp->bd_v_prin)
            P = bp->bd_v_prin[i];
        else if (bp->bd_v_sink && i < bp->bd_n_sink)
            P = std::max(bp->bd_v_sink[i], 0.0);
        // Under convention 56 only the first time is read; flow i is placed i whole periods after
        // it.
        const double t = bp->bd_mktconv == 56 ? i + bp->bd_v_time[0] : bp->bd_v_time[i];
        sp += P;
        stp += t * P;
    }
    const double last = bp->bd_mktconv == 56 ? n - 1 + bp->bd_v_time[0] : bp->bd_v_time[n - 1];
    if (near0(f * sp)) return last / f;
    // Times are in periods, so the frequency turns the average into years. Principal of 50 at
    // period 2 and 50 at period 4, with two periods a year, gives 300 / (2 * 100) = 1.5.
    return stp / (f * sp);
}

// out receives principal, interest and total in that order, and holds zeros when the flows fail.
// Interest is the remainder, net of accrued: flows 3 and 103, accrued 1 and redemption 100 give a
// total of 105, of which 5 is interest.
int bond__pit(BOND *bp, double *out)
{
    out[0] = out[1] = out[2] = 0;
    if (bp->bd_cf_mode != 0 && gen_flows(bp)) return 1;
    const int n = bp->bd_n_cf;
    double T = -bp->bd_accrued;
    for (int i = 0; i < n; i++) T += bp->bd_v_cf[i];
    double P = 0;
    if (bp->bd_v_prin) {
        for (int i = 0; i < n; i++) P += bp->bd_v_prin[i];
    } else if (bp->bd_n_sink > 0 && bp->bd_v_sink) {
        // The sinking routines make their amounts add up to the face, so only the difference
        // between redemption and face is added here. When the vector is longer than the flows, its
        // leading entries are left out.
        P = bd::redemption(bp) - bp->bd_face;
        for (int i = std::max(bp->bd_n_sink - n, 0); i < bp->bd_n_sink; i++)
            if (bp->bd_v_sink[i] > 0) P += bp->bd_v_sink[i];
    } else {
        P = bd::redemption(bp);
    }
    out[0] = P;
    out[1] = T - P;
    out[2] = T;
    return 0;
}

/* ---- Price sensitivities, duration and convexity ---- */

double bond__dydp(BOND *bp, double y)
{
    // A forward difference gives the price lost per percentage point of yield, positive when the
    // price falls as the yield rises. A price of 100 that becomes 99.99995 gives 5.
    const double a = bond__price(bp, y), b = bond__price(bp, y + 0.00001);
    if (a == BD_NA || b == BD_NA) return BD_NA;
    return (a - b) / 0.00001;
}

// Same sign as bond__dydp, but this is the plain loss for one basis point, not scaled up to a full
// point.
double bond__p01(BOND *bp, double y)
{
    const double a = bond__price(bp, y), b = bond__price(bp, y + 0.01);
    if (a == BD_NA || b == BD_NA) return BD_NA;
    return a - b;
}

// Kind 2, and conventions 24, 50 and 56 once interest accrues past the first coupon, take the
// slope of bond__price; the rest sum their discounted flows. The result is in years, as the
// Macaulay figure or, with modified set, that figure divided by the growth over one period.
double bond__durn(BOND *bp, int modified, double y)
{
    if (matured_or_due(bp)) return 0;
    const int f = frequency(bp);
    const int code = bp->bd_mktconv;
    double v = 1.0 / f;
    if (bp->bd_calc_kind == 1) {
        // The price itself is not used. The call takes the place of gen_flows, since risk_sums
        // below reads the flows on the bond, and v = 1 makes the growth factor cover a whole year.
        if (bill__price(bp, y) == BD_NA) return BD_NA;
        v = 1;
    } else if (bp->bd_calc_kind == 2) {
        const double P = bond__price(bp, y), d = bond__dydp(bp, y);
        if (P == BD_NA || d == BD_NA || near0(P)) return BD_NA;
        // The loss per point becomes a percentage of the price: 4 lost on a price of 80 gives 5.
        // That is already the modified figure, so the Macaulay one is reached by multiplying.
        const double D = d / (P / 100);
        return modified ? D : D * (1 + y / 100);
    } else {
        if (code == 24 || code == 50 || code == 56) {
            double P = bond__price(bp, y);
            if (P == BD_NA) return BD_NA;
            const bool no_first = !bd::valid(bp->bd_first_cpn) || bd::lt(bp->bd_first_cpn, bp->bd_settle);
            if (no_first && bp->bd_accrued_days > 0) {
                // The price is taken with accrued interest unless bd_durn_clean is 1. The slope d
                // is left alone, so the choice changes only the divisor.
                if (bp->bd_durn_clean != 1) P += bp->bd_accrued;
                const double d = bond__dydp(bp, y);
                if (d == BD_NA || near0(P)) return BD_NA;
                const double D = d / (P / 100);
                return modified ? D : D * (1 + y / (100.0 * f));
            }
        }
        if (gen_flows(bp)) return BD_NA;
        if (bp->bd_n_cf < 1) return 0;
        // In the final period, once interest has accrued, the growth factor runs over the time
        // left to maturity instead of a full 1 / f. The one-day case leaves at once with the same
        // value for both kinds of duration.
        if (bd::eq(next_coupon(bp), bp->bd_maturity) && bp->bd_accrued_days >= 1) {
            bool oneday;
            const double span = short_last_period(bp, &oneday);
            if (oneday) return 1.0 / 360;
            v = span;
        }
    }
    RiskSums s;
    if (!risk_sums(bp, y, v, false, &s)) return BD_NA;
    if (near0(s.S)) return 0;
    const double base = bp->bd_durn_clean == 1 ? s.S - bp->bd_accrued : s.S;
    if (near0(base)) return BD_NA;
    // One flow at period 4 with f = 2 gives 2 years; at a yield of 6 the modified figure is 2 /
    // 1.03 = 1.94.
    const double mac = s.W / (f * base);
    if (!modified) return mac;
    const double x = 1 + y / 100 * v;
    if (near0(x)) return BD_NA;
    return mac / x;
}

// The result is in years squared. period_flag lets the final period discount over its true span
// instead of 1 / f, and next_flag picks the second time weight in risk_sums.
double bond__convx(BOND *bp, int period_flag, int next_flag, double y)
{
    if (matured_or_due(bp)) return 0;
    const int f = frequency(bp);
    const int code = bp->bd_mktconv;
    double v = 1.0 / f;
    const bool numeric = bp->bd_calc_kind == 2 || (bp->bd_calc_kind != 1 && (code == 24 || code == 50 || code == 56));
    if (numeric) {
        const bool add = bp->bd_calc_kind != 2 && bp->bd_durn_clean != 1;
        double P[3];
        const double ys[3] = {y, y + 0.1, y - 0.1};
        for (int k = 0; k < 3; k++) {
            P[k] = bond__price(bp, ys[k]);
            if (P[k] == BD_NA) return BD_NA;
            if (add) P[k] += bp->bd_accrued;
        }
        if (near0(P[0])) return BD_NA;
        // A shift of 0.1 points is 0.001 as a fraction, and dividing by its square gives the
        // factor 1000000. An equal accrued amount cancels in the second difference, so adding it
        // changes only the divisor.
        return (P[1] + P[2] - 2 * P[0]) * 1000000 / P[0];
    }
    if (bp->bd_calc_kind == 1) {
        if (bill__price(bp, y) == BD_NA) return BD_NA;
        v = 1;
    } else {
        if (gen_flows(bp)) return BD_NA;
        if (bp->bd_n_cf < 1) return 0;
        if (bd::eq(next_coupon(bp), bp->bd_maturity) && bp->bd_accrued_days >= 1) {
            bool oneday;
            const double span = short_last_period(bp, &oneday);
            if (oneday) return 1.0 / f / 360;
            v = period_flag ? span : 1.0 / f;
        }
    }
    RiskSums s;
    if (!risk_sums(bp, y, v, next_flag != 0, &s)) return BD_NA;
    const double S = bp->bd_durn_clean == 1 ? s.S - bp->bd_accrued : s.S;
    if (near0(S)) return 0;
    const double x = 1 + y / 100 * v;
    if (near0(x)) return BD_NA;
    // One flow at period 4 with next_flag set has K / S = 4 * 5 = 20; f = 2 turns that into 5, and
    // a yield of 6 into 5 / 1.03 / 1.03 = 4.71.
    return s.K / ((double)f * f * S) / x / x;
}

/* ---- Discount margin ---- */

namespace {

struct Resets {
    int freq, eom;
};

Resets reset_rule(const BOND *bp)
{
    // A reset frequency of 365 overrides the bond's own end-of-month setting, and an unset one
    // follows the coupons.
    if (bp->bd_reset_freq == 365) return {365, 1};
    if (bp->bd_reset_freq <= 0) return {frequency(bp), bp->bd_no_eom};
    return {bp->bd_reset_freq, bp->bd_no_eom};
}

/* The pay dates of the flows: the bond's vector when attached, else the
** coupon dates after settlement. */
std::vector<int64_t> pay_dates(BOND *bp)
{
    const int n = bp->bd_n_cf;
    std::vector<int64_t> v((size_t)std::max(n, 1));
    if (bp->bd_v_paydate)
        std::copy(bp->bd_v_paydate, bp->bd_v_paydate + n, v.begin());
    else
        bd_fill_vpaydates_cap(bp, v.data(), n);
    return v;
}

double margin_cb(void *ctxp, double m) { return bd_domargin(static_cast<BOND *>(ctxp), m); }

} // namespace

// Values the flows already on the bond at index plus margin m and generates none, so
// bond__disc_margin prices the bond first. Accrued interest is not taken off. Unless bd_compound
// is 1, each flow is discounted to settlement on its own; with 1, the value is carried back flow
// by flow from the last one.
double bd_domargin(BOND *bp, double m)
{
    const int n = bp->bd_n_cf;
    if (n < 1 || !bp->bd_v_index || bp->bd_n_index < 1) return BD_NA;
    const int f = frequency(bp);
    const Resets rs = reset_rule(bp);
    const bool have_reset = bd::valid(bp->bd_first_reset);
    const std::vector<int64_t> pay = pay_dates(bp);
    BDDATE cursor = have_reset && !bd::lt(bp->bd_first_reset, bp->bd_settle) ? bp->bd_first_reset : bd::from_jul(pay[0]);
    const int pay_day = cursor.bddate_day;
    const long first_reset = have_reset ? bd::jul(bp->bd_first_reset) : 0;
    const double *t = bp->bd_v_time;
    auto step = [&](BDDATE &d, int dir) {
        const BDDATE was = d;
        if (dir > 0)
            bd::step_fwd(d, rs.freq, rs.eom, pay_day);
        else
            bd::step_back(d, rs.freq, rs.eom, pay_day);
        // A step that gives an invalid date or does not move makes the caller return BD_NA instead
        // of looping on one date.
        return bd::valid(d) && !bd::eq(was, d);
    };
    double pv = 0;
    int count = 0;
    if (bp->bd_compound != 1) {
        double idx = bp->bd_v_index[0];
        for (int i = 0; i < n; i++) {
            const long pd = (long)pay[i];
            // Without a first reset date the first index entry serves for all flows; with one, it
            // holds for flows paid up to that date. The cursor only moves forward here, so pay
            // dates must ascend.
            if (have_reset && pd > first_reset && pd >= bd::jul(cursor)) {
                for (int k = 0; bd::jul(cursor) <= pd && k < bd::MAX_STEPS; k++) {
                    if (!step(cursor, 1)) return BD_NA;
                    count++;
                }
                idx = bd::entry(bp->bd_v_index, bp->bd_n_index, count);
            }
            const double rate = idx + m;
            const double R = bd_refund_cash(bp, i, rate);
            if (R == BD_NA) return BD_NA;
            // A single flow is discounted at simple interest: 102 at t = 0.5, a rate of 4 and two
            // periods a year give 102 / 1.01 = 100.99.
            if (n == 1 && bp->bd_compound == 0) {
                const double g = 1 + t[0] * rate / (100.0 * f);
                if (near0(g)) return BD_NA;
                return (bp->bd_v_cf[0] + R) / g;
            }
            const double x = 1 + rate / (100.0 * f);
            if (near0(x)) return BD_NA;
            double v;
            if (!bd::discount(bp->bd_v_cf[i] + R, signed_pow(x, t[i]), &v)) return BD_NA;
            pv += v;
        }
        return pv;
    }
    /* Simple interest chained back from maturity. */
    const long mat = bd::jul(bp->bd_maturity);
    // The cursor first walks out to maturity because the flows are then taken from last to first,
    // stepping it back. count moves with it and names the index entry for the cursor's date.
    for (int k = 0; bd::jul(cursor) < mat && k < bd::MAX_STEPS; k++) {
        if (!step(cursor, 1)) return BD_NA;
        count++;
    }
    for (int i = n - 1; i >= 0; i--) {
        const long pd = (long)pay[i];
        double idx;
        if (!have_reset || pd <= first_reset) {
            idx = bp->bd_v_index[0];
        } else {
            for (int k = 0; bd::jul(cursor) >= pd && count > 0 && k < bd::MAX_STEPS; k++) {
                if (!step(cursor, -1)) return BD_NA;
                count--;
            }
            idx = bd::entry(bp->bd_v_index, bp->bd_n_index, count);
        }
        const double g = 1 + (idx + m) * t[i] / 100;
        if (near0(g)) return BD_NA;
        // pv already holds the later flows, so one division carries them all back. Flows 1 and
        // 101, with t = 0.25 each and a rate of 4, give 101 / 1.01 = 100, then (100 + 1) / 1.01 =
        // 100.
        pv = (pv + bp->bd_v_cf[i]) / g;
    }
    return pv;
}

// In mode 0 value is a yield and the result the margin that matches its price; otherwise value is
// a margin and the result a price less A. The call to bond__price is needed in both cases, as
// bd_domargin works on the flows left on the bond.
double bond__disc_margin(BOND *bp, int mode, double value)
{
    if (bp->bd_n_index < 1 || !bp->bd_v_index) return BD_NA;
    const double P = bond__price(bp, value);
    if (P == BD_NA) return BD_NA;
    const double A = bp->bd_clean == 1 ? bd::accrued_subtracted(bp) : 0;
    if (mode == 0) {
        // bd_domargin includes accrued interest, so the target is the price plus A. The solver has
        // its own failure mark, which becomes BD_NA here.
        const double m = mbs__newton(bp, margin_cb, 0, P + A, -99.99, 99.99, 0.0001, 0.00001);
        return m == CMOSTATS_NA ? BD_NA : m;
    }
    const double pv = bd_domargin(bp, value);
    return pv == BD_NA ? BD_NA : pv - A;
}

/* ---- Horizon return ---- */

double bond__horizcalc(BOND *bp, double Q)
{
    const int n = bp->bd_n_cf;
    if (n < 1) return 0;
    const int f = frequency(bp);
    const double *t = bp->bd_v_time;
    const BDDATE &st = bp->bd_settle;
    const int ybasis = bp->bd_yld_daycount;
    // Growth is counted in days between pay dates only if a yield basis is set, differs from the
    // accrual basis and pay dates are attached; otherwise the flow times give the gaps.
    const bool by_days = ybasis > 0 && ybasis != bp->bd_daycount && bp->bd_v_paydate;
    const double year = norva_daysyr(st.bddate_year, bp->bd_daycount);
    auto rate = [&](int i) { return bd::entry(bp->bd_v_reinv, bp->bd_n_reinv, i) / 100 / f; };
    double V = 0;
    for (int i = 0; i < n; i++) {
        double g;
        if (by_days) {
            const BDDATE from = i > 0 ? bd::from_jul((long)bp->bd_v_paydate[i - 1]) : st;
            g = 1 + bd::days(from, bd::from_jul((long)bp->bd_v_paydate[i]), bp->bd_daycount) * rate(i) / year * f;
        } else {
            g = 1 + (t[i] - (i > 0 ? t[i - 1] : 0)) * rate(i);
        }
        // What has been collected grows over the gap, then the new flow joins it. Flows 3 and 103
        // one period apart, reinvested at 6 with f = 2, give 3 * 1.03 + 103 = 106.09.
        V = V * g + bp->bd_v_cf[i];
    }
    double total = t[n - 1];
    // At a horizon on or after maturity the proceeds keep growing, compounded at the rate entry
    // after the last flow's.
    if (!bd::lt(bp->bd_horizon, bp->bd_maturity)) {
        const double T = bd::days(bp->bd_maturity, bp->bd_horizon, bp->bd_daycount) /
                         (double)norva_daysyr(bp->bd_horizon.bddate_year, bp->bd_daycount) * f;
        V *= signed_pow(1 + rate(n), T);
        total += T;
    }
    if (near0(Q)) return BD_NA;
    const double ratio = V / Q;
    if (bp->bd_daycount == 9 && bp->bd_compound != 1) {
        if (ratio <= 0) return -100.0 * f;
        if (near0(total)) return BD_NA;
        // A ratio of 1.0609 over 2 periods with f = 2 gives (1.03 - 1) * 2 * 100 = 6.
        return (std::pow(ratio, 1 / total) - 1) * f * 100;
    }
    const BDDATE &h = bp->bd_horizon;
    return tot_return__eq(0, bp->bd_compound == 1 ? 3 : 1, f, bp->bd_daycount, bp->bd_daycount, st.bddate_month,
                          st.bddate_day, st.bddate_year, h.bddate_month, h.bddate_day, h.bddate_year, (ratio - 1) * 100);
}

// P is the price paid. H selects the horizon value: zero reuses the purchase yield, a positive H
// is a yield, and a negative one is a price with its sign turned. The flows on the bond are cut
// and rewritten for the holding period and stay so afterwards.
double bond__return(BOND *bp, double P, double H)
{
    const BDDATE hz = bp->bd_horizon;
    if (!bd::valid(hz) || bd::lt(hz, bp->bd_settle)) return BD_NA;
    if (bd::eq(hz, bp->bd_settle)) return 0;
    const int f = frequency(bp);
    const int saved_mode = bp->bd_cf_mode, saved_odd = bp->bd_odd_mode, saved_clean = bp->bd_clean;
    // The destructor puts the three mode fields back on each way out, including the early BD_NA
    // returns.
    struct Restore {
        BOND *bp;
        int mode, odd, clean;
        ~Restore()
        {
            bp->bd_cf_mode = mode;
            bp->bd_odd_mode = odd;
            bp->bd_clean = clean;
        }
    } restore{bp, saved_mode, saved_odd, saved_clean};

    double hy = H;
    // This runs before any mode is changed, so the yield is found under the caller's own settings.
    if (H == 0) {
        hy = yield_of(bp, P);
        if (hy == BD_NA) return BD_NA;
    }
    double hvalue = 0, frac = 0;
    const bool before_maturity = bd::lt(hz, bp->bd_maturity);
    if (before_maturity) {
        /* The bond as it stands at the horizon, on its own vectors. */
        BondCopy c(bp);
        BOND &h = c.b;
        // The coupons paid by the horizon are the difference of two counts: 20 from settlement and
        // 16 from the horizon give 4.
        const int m = n_coups(bp) - [&] {
            BOND t = *bp;
            t.bd_settle = hz;
            return n_coups(&t);
        }();
        h.bd_settle = hz;
        h.bd_cf_mode = 1;
        // Rate entries follow resets when those come more often than coupons. Four half-yearly
        // coupons with quarterly resets drop 4 * 4 / 2 = 8 entries; a daily reset drops one per
        // day.
        int mc = m;
        if (bp->bd_reset_freq == 365)
            mc = bd::days(bp->bd_settle, hz, 7);
        else if (bp->bd_reset_freq > f)
            mc = m * bp->bd_reset_freq / f;
        drop_front(h.bd_v_cpn, &h.bd_n_cpn, mc);
        drop_front(h.bd_v_index, &h.bd_n_index, mc);
        if (h.bd_v_sink && h.bd_n_sink > 0) {
            double dropped = 0;
            for (int i = 0; i < std::min(m, h.bd_n_sink); i++) dropped += h.bd_v_sink[i];
            if (m >= h.bd_n_sink) {
                h.bd_n_sink = 0;
            } else {
                std::copy(h.bd_v_sink + m, h.bd_v_sink + h.bd_n_sink, h.bd_v_sink);
                h.bd_n_sink -= m;
            }
            // Sinking paid before the horizon is no longer outstanding: a face of 100 with four
            // payments of 5 is revalued as 80.
            h.bd_face = bp->bd_face - dropped;
        }
        if (H < 0) {
            h.bd_clean = 1;
            if (bond__accrued(&h) == BD_NA) return BD_NA;
            hvalue = -H + h.bd_accrued;
        } else {
            h.bd_clean = 0;
            hvalue = price_of(&h, hy);
            if (hvalue == BD_NA) return BD_NA;
            if ((h.bd_odd_mode == 1 || h.bd_mktconv == 43) && h.bd_accrued_alt != BD_NA)
                hvalue += h.bd_accrued - h.bd_accrued_alt;
        }
        if (h.bd_is_exdiv) hvalue += bd::entry(h.bd_v_cpn, h.bd_n_cpn, 0) / 100 / f * h.bd_face;
        const bool odd = valid_odd_first(&h) || valid_odd_last(&h);
        const bool code19 = h.bd_mktconv == 19 && valid_odd_last(&h) && bd::lt(h.bd_last_cpn, hz);
        if (!odd || h.bd_odd_mode != 1 || code19) {
            // The time to the next flow tells how much of the period has gone: 0.4 left means frac
            // = 0.6.
            frac = h.bd_n_cf > 0 ? 1 - h.bd_v_time[0] : 0;
        } else {
            int before = 0, after = 0;
            const double L = days_in_curcoup(&h, &before, &after);
            frac = L > 0 ? days_from_prevcoup(&h) / L : 0;
        }
    }

    // These modes are set after the horizon copy was taken, so the revaluation above still ran
    // under the caller's odd_mode.
    bp->bd_odd_mode = 3;
    bp->bd_cf_mode = 1;
    if (gen_flows(bp)) return BD_NA;
    if (before_maturity) {
        const long hj = bd::jul(hz);
        std::vector<int64_t> pay = pay_dates(bp);
        int k = 0; /* flows paid before the horizon */
        while (k < bp->bd_n_cf && (long)pay[k] < hj) k++;
        const bool on_horizon = k < bp->bd_n_cf && (long)pay[k] == hj;
        // A horizon inside a period replaces the next flow with the horizon value, placed frac of
        // a period after the previous one. With no earlier flow, a first time of 0.9 and frac =
        // 0.6 become 0.9 - 0.4 = 0.5.
        if (frac > 0 && !on_horizon) {
            if (k > 0) {
                bp->bd_v_time[k] = bp->bd_v_time[k - 1] + frac;
            } else {
                bp->bd_v_time[0] = bp->bd_v_time[0] - (1 - frac);
            }
            bp->bd_v_cf[k] = hvalue;
        } else if (on_horizon) {
            // A coupon due on the horizon day itself is collected as well, so the value is added
            // to it.
            bp->bd_v_cf[k] += hvalue;
        } else {
            if (k == 0) return BD_NA;
            k--;
            bp->bd_v_cf[k] += hvalue;
        }
        if (bp->bd_v_prin) bp->bd_v_prin[k] = 0;
        if (bp->bd_v_paydate) bp->bd_v_paydate[k] = hj;
        // Flows beyond the horizon are cut off, so bond__horizcalc ends with the horizon value.
        bp->bd_n_cf = k + 1;
    }
    double Q = P + bp->bd_accrued;
    if (bp->bd_is_exdiv) Q += bd::entry(bp->bd_v_cpn, bp->bd_n_cpn, 0) / 100 / f * bp->bd_face;
    return bond__horizcalc(bp, Q);
}

/* ---- Measures to option dates ---- */

namespace {

struct OptOut {
    double *value, *lastcpn, *durn, *convx, *wal;
};

void put(double *v, int i, double x)
{
    if (v) v[i] = x;
}

// Failed and zero results are kept out of the high and low.
bool counts(double v) { return v != BD_NA && !near0(v); }

double to_options(BOND *bp, bool by_yield, double arg, int n, const int64_t *dates, const double *prices,
                  const OptOut &o, double *highp, double *lowp)
{
    if (n <= 0 || !dates || !prices) return BD_NA;
    if (n_coups(bp) < 1) return BD_NA;
    const double saved_red = bp->bd_redval;
    const BDDATE saved_mat = bp->bd_maturity, saved_first = bp->bd_first_cpn, saved_last = bp->bd_last_cpn,
                 saved_second = bp->bd_second_cpn;
    const int saved_nsink = bp->bd_n_sink;
    // The loop overwrites a sinking entry in place, so the amounts themselves are saved, not just
    // their count.
    const std::vector<double> saved_sink(bp->bd_v_sink ? bp->bd_v_sink : nullptr,
                                         bp->bd_v_sink ? bp->bd_v_sink + std::max(saved_nsink, 0) : nullptr);
    const BDDATE next = next_coupon(bp);
    auto restore = [&] {
        bp->bd_redval = saved_red;
        bp->bd_maturity = saved_mat;
        bp->bd_first_cpn = saved_first;
        bp->bd_last_cpn = saved_last;
        bp->bd_second_cpn = saved_second;
        bp->bd_n_sink = saved_nsink;
        if (bp->bd_v_sink) std::copy(saved_sink.begin(), saved_sink.end(), bp->bd_v_sink);
    };
    double hi = -1e300, lo = 1e300;
    bool any = false;
    auto consider = [&](double v) {
        if (!counts(v)) return;
        if (v > -999999 && v > hi) hi = v, any = true;
        if (v < 999999 && v < lo) lo = v, any = true;
    };
    // Outputs are zeroed first, so a date that is skipped reports zeros, not stale values.
    for (int i = 0; i < n; i++) {
        put(o.value, i, 0);
        put(o.lastcpn, i, 0);
        put(o.durn, i, 0);
        put(o.convx, i, 0);
        put(o.wal, i, 0);
        bp->bd_redval = prices[i];
        bp->bd_maturity = saved_mat;
        const BDDATE d = bd::from_jul((long)dates[i]);
        if (dates[i] <= 0 || !bd::valid(d) || bd::le(d, bp->bd_settle) || bd::lt(saved_mat, d)) continue;
        // This must be asked while the original maturity is still set, since the next line moves
        // it to the option date.
        const bool on_coupon = is_date_a_paydate(bp, d.bddate_month, d.bddate_day, d.bddate_year) != 0;
        bp->bd_maturity = d;
        bool odd_last = false;
        if (!on_coupon && bd::lt(d, saved_mat)) {
            /* A call between coupon dates ends in an odd last period on the
            ** bond's own schedule. */
            if (!bd::valid(bp->bd_first_cpn) || !bd::lt(bp->bd_first_cpn, d)) {
                // The schedule needs a first coupon before the option date, so one is placed a
                // year before the next coupon. The day is clamped, as 29 February has no match in
                // the year before.
                BDDATE a = next;
                a.bddate_year -= 1;
                a.bddate_day = std::min(next.bddate_day, norva_daysmon(a.bddate_month, 1, a.bddate_year));
                bp->bd_first_cpn = a;
            }
            bp->bd_last_cpn = BDDATE{};
            odd_last = bd_odd_last_date(bp) > 0;
        }
        if (bp->bd_v_sink && saved_nsink > 0) {
            // Sinking stops at the option date, and the option price takes the place of the last
            // remaining amount. restore brings the overwritten entry back.
            const int k = std::min(n_coups(bp), saved_nsink);
            bp->bd_n_sink = k;
            if (k > 0) bp->bd_v_sink[k - 1] = prices[i];
        }
        const double v = by_yield ? yield_of(bp, arg) : price_of(bp, arg);
        put(o.value, i, v);
        if (v != BD_NA) {
            const int nf = bp->bd_n_cf;
            if ((odd_last || bp->bd_calc_kind != 0) && nf > 0)
                put(o.lastcpn, i, bp->bd_v_cf[nf - 1] - (bp->bd_v_prin ? bp->bd_v_prin[nf - 1] : bd::redemption(bp)));
            const double y = by_yield ? v : arg;
            put(o.durn, i, bond__durn(bp, 1, y));
            put(o.convx, i, bond__convx(bp, 0, 1, y));
            put(o.wal, i, bond__wal(bp));
        }
        consider(v);
        restore();
    }
    // A skipped date leaves its price in bd_redval, so the terms are restored once more before the
    // value to maturity, which is returned and also counts towards the high and low.
    restore();
    const double vm = by_yield ? yield_of(bp, arg) : price_of(bp, arg);
    consider(vm);
    if (highp) *highp = any ? hi : BD_NA;
    if (lowp) *lowp = any ? lo : BD_NA;
    return vm;
}

} // namespace

double bond__price_to_opt(BOND *bp, double y, int n, const int64_t *dates, const double *prices, double *v_price,
                          double *v_lastcpn, double *v_durn, double *v_convx, double *v_wal, double *highp,
                          double *lowp)
{
    return to_options(bp, false, y, n, dates, prices, OptOut{v_price, v_lastcpn, v_durn, v_convx, v_wal}, highp,
                      lowp);
}

double bond__yield_to_opt(BOND *bp, double price, int n, const int64_t *dates, const double *prices,
                          double *v_yield, double *v_lastcpn, double *v_durn, double *v_convx, double *v_wal,
                          double *highp, double *lowp)
{
    return to_options(bp, true, price, n, dates, prices, OptOut{v_yield, v_lastcpn, v_durn, v_convx, v_wal}, highp,
                      lowp);
}

/* ---- Accrued interest over a rate history ---- */

double bond__hist_accrued(long d1, long d2, int basis, int n, const double *rates, const int64_t *rate_dates,
                          double amount)
{
    if (d1 <= 0 || d2 <= 0 || n <= 0 || !rates || !rate_dates) return BD_NA;
    // The whole span must lie inside the history, whose dates are taken to ascend.
    if (d1 > d2 || d1 < rate_dates[0] || d2 > rate_dates[n - 1]) return BD_NA;
    if (d1 == d2) return 0;
    const BDDATE a = bd::from_jul(d1);
    const double Y = norva_daysyr(a.bddate_year, basis);
    double interest = 0;
    for (int i = 0; i < n; i++) {
        const long from = std::max<long>((long)rate_dates[i], d1);
        const long to = std::min<long>(i + 1 < n ? (long)rate_dates[i + 1] : d2, d2);
        if (to <= from) continue;
        // Each rate holds from its own date to the next, and the year length is fixed by the start
        // date. On 1000 with a 360-day year, 30 days at 4 and 60 days at 5 give 3.33 + 8.33 =
        // 11.67.
        interest += bd::days(bd::from_jul(from), bd::from_jul(to), basis) / Y * amount * rates[i] / 100;
    }
    return interest;
}
