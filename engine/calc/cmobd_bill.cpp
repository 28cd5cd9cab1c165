/*
** The instruments priced by closed formulas: discount bills, Japanese
** bonds on simple yield and notes paying all their interest at maturity.
*/
#include "engine/calc/cmobd.h"

#include <algorithm>
#include <cmath>

#include "engine/calc/cmobd_int.h"
#include "engine/calc/mbsnewton.h"

namespace {

// Settlement on the maturity date itself does not count as matured, so callers that divide by the
// remaining time test for that day separately.
bool matured_before_settlement(const BOND *bp)
{
    return bp->bd_mktconv != 60 && bd::lt(bp->bd_maturity, bp->bd_settle);
}

/* Year fraction from settlement to maturity on the accrual basis. */
double bill_years(const BOND *bp)
{
    const BDDATE &s = bp->bd_settle, &m = bp->bd_maturity;
    return norva_fracann(s.bddate_month, s.bddate_day, s.bddate_year, m.bddate_month, m.bddate_day, m.bddate_year,
                         bp->bd_daycount);
}

// Leaves the value in bd_result as well as returning it. Routines that call one another overwrite
// the field, so the outermost call has to store last.
double stored(BOND *bp, double v)
{
    bp->bd_result = v;
    return v;
}

/* Days of a year on a basis. */
int year_days(int year, int basis) { return norva_daysyr(year, basis); }

/* The bond-equivalent year: 366 when the last 29 February of the span that
** counts falls inside it. */
int bey_year_length(const BOND *bp)
{
    const bool issue_ok = bd::valid(bp->bd_issue);
    BDDATE start = issue_ok ? bp->bd_issue : bp->bd_settle;
    BDDATE end = bp->bd_maturity;
    if (issue_ok) {
        // The day is clamped to the month's length, so an issue on 29 February gets 28 February as
        // its anniversary.
        const BDDATE year_on = bd::mdy(bp->bd_issue.bddate_month,
                                       std::min(bp->bd_issue.bddate_day,
                                                norva_daysmon(bp->bd_issue.bddate_month, 1, bp->bd_issue.bddate_year + 1)),
                                       bp->bd_issue.bddate_year + 1);
        // The span covers at least a full year from issue. A bill issued 1 July 2023 and maturing
        // 28 December 2023 is tested up to 1 July 2024, which takes in 29 February 2024 and gives
        // 366.
        if (bd::lt(end, year_on)) end = year_on;
    }
    int leap = 0;
    for (int y = end.bddate_year; y >= start.bddate_year; y--)
        if (norva_daysmon(2, 1, y) == 29) {
            leap = y;
            break;
        }
    if (leap == 0) return 365;
    const BDDATE feb29 = bd::mdy(2, 29, leap);
    if (!issue_ok || bd::lt(feb29, bp->bd_issue)) start = bp->bd_settle;
    return bd::le(start, feb29) && bd::le(feb29, end) ? 366 : 365;
}

double fbey_cb(void *ctxp, double x) { return bill__fbey(static_cast<BOND *>(ctxp), x); }
double japan_price_cb(void *ctxp, double x) { return japan__price(static_cast<BOND *>(ctxp), x); }

/* The basis of the Japanese formulas: the accrual basis within a year of
** maturity or without a discounting basis. */
int japan_basis(const BOND *bp)
{
    const BDDATE &s = bp->bd_settle;
    const BDDATE year_on = bd::mdy(s.bddate_month, std::min(s.bddate_day, norva_daysmon(s.bddate_month, 1, s.bddate_year + 1)),
                                   s.bddate_year + 1);
    // A maturity exactly one year after settlement still takes the accrual basis.
    if (bp->bd_yld_daycount < 0 || bd::le(bp->bd_maturity, year_on)) return bp->bd_daycount;
    return bp->bd_yld_daycount;
}

/* The checks of the interest-at-maturity routines: 1 when they may go on. */
bool biam_ok(const BOND *bp)
{
    // The cap on the tax rate keeps 1 - bd_wht above zero, as it is used as a factor on prices and
    // amounts.
    return bd::valid(bp->bd_settle) && bd::valid(bp->bd_issue) && bd::valid(bp->bd_maturity) && bp->bd_v_cpn &&
           bp->bd_n_cpn >= 1 && bp->bd_wht <= 0.9999;
}

// Terms shared by the interest-at-maturity formulas: b is the accrual basis and b2 the discounting
// one, Y the days of the settlement year, c the coupon in percent, R100 the redemption per 100 of
// face, and f the factor from per-100 values to the bond's face.
struct Biam {
    int b, b2;
    double Y, c, R100, f;
};

Biam biam_terms(const BOND *bp)
{
    Biam t;
    t.b = bp->bd_daycount;
    t.b2 = bp->bd_yld_daycount < 0 ? t.b : bp->bd_yld_daycount;
    t.Y = year_days(bp->bd_settle.bddate_year, t.b);
    t.c = bp->bd_v_cpn[0];
    t.R100 = bp->bd_face != 0 ? bd::redemption(bp) / bp->bd_face * 100 : 0;
    t.f = bp->bd_face / 100;
    return t;
}

} // namespace

// Sets up the single flow at maturity. The closed formulas below work from the dates and ignore
// the return code, so they still give a value when no vectors are attached.
int bill__cashflows(BOND *bp)
{
    if (matured_before_settlement(bp)) {
        bp->bd_accrued = 0;
        bp->bd_accrued_days = 0;
        bp->bd_n_cf = 0;
        return 1;
    }
    if (!bp->bd_v_time || !bp->bd_v_cf) return 1;
    // Mode 0 keeps the flows and terms already in the record. Mode 2 below skips the time and mode
    // 3 the amounts; the other modes write both.
    if (bp->bd_cf_mode == 0) return 0;
    bp->bd_compound = 0;
    bp->bd_n_cf = 1;
    bp->bd_freq = 1;
    bp->bd_accrued = 0;
    bp->bd_accrued_alt = BD_NA;
    bp->bd_accrued_days = 0;
    const double R = bd::redemption(bp);
    if (bp->bd_cf_mode != 2) bp->bd_v_time[0] = bill_years(bp);
    if (bp->bd_cf_mode != 3) {
        bp->bd_v_cf[0] = R;
        if (bp->bd_v_bal) bp->bd_v_bal[0] = R;
        if (bp->bd_v_prin) bp->bd_v_prin[0] = R;
        if (bp->bd_v_int) bp->bd_v_int[0] = 0;
    }
    if (bp->bd_v_paydate) bp->bd_v_paydate[0] = bd::jul(bp->bd_maturity);
    return 0;
}

double bill__price(BOND *bp, double q)
{
    bill__cashflows(bp);
    if (matured_before_settlement(bp)) return stored(bp, 0);
    const double R = bd::redemption(bp), t = bill_years(bp);
    const int code = bp->bd_mktconv;
    double price;
    // These codes treat q as a simple yield, the rest as a discount rate. For redemption 100, q =
    // 5 and half a year, the first gives 100 / 1.025 = 97.56 and the second 97.50.
    if (code == 58 || code == 61 || code == 62) {
        const double den = 1 + q / 100 * t;
        price = den != 0 ? R / den : BD_NA;
    } else {
        price = R - q / 100 * R * t;
    }
    /* The tax withheld on the redemption, the face for a bill redeemed at
    ** face (bd_redval -999999). */
    if (code == 58 && bp->bd_wht > 0 && price != BD_NA) price = (price - bp->bd_wht * R) / (1 - bp->bd_wht);
    return stored(bp, price);
}

double bill__discount(BOND *bp, double P)
{
    bill__cashflows(bp);
    if (bd::eq(bp->bd_settle, bp->bd_maturity)) return stored(bp, BD_NA);
    const double R = bd::redemption(bp), t = bill_years(bp);
    if (R == 0 || t == 0) return stored(bp, BD_NA);
    // Inverts the discount branch of bill__price: 97.50 on 100 over half a year gives 2.5 / 0.5 =
    // 5.
    return stored(bp, (1 - P / R) * 100 / t);
}

double bill__yield(BOND *bp, double P)
{
    bill__cashflows(bp);
    if (bd::eq(bp->bd_settle, bp->bd_maturity)) return stored(bp, BD_NA);
    if (matured_before_settlement(bp)) return stored(bp, 0);
    const double R = bd::redemption(bp), t = bill_years(bp);
    // Undoes the tax step of bill__price. With 10% tax and redemption 100, a price of 97.75 became
    // 97.50 there, and 97.50 + 0.1 x 2.5 restores 97.75 here.
    if (bp->bd_mktconv == 58 && bp->bd_wht > 0 && R > P) P += bp->bd_wht * (R - P);
    if (P == 0 || t == 0) return stored(bp, BD_NA);
    return stored(bp, (R - P) / P * 100 / t);
}

double bill__bey(BOND *bp, double d)
{
    const int n = bd::days(bp->bd_settle, bp->bd_maturity, bp->bd_daycount);
    const double B = year_days(bp->bd_maturity.bddate_year, bp->bd_daycount);
    const int Y = bey_year_length(bp);
    double bey;
    if (n == 0) {
        bey = 0;
    } else if (n < 0) {
        bey = BD_NA;
    } else if (n <= Y / 2) {
        // Up to half a year the conversion is direct: a discount of 5 over 90 days, with B = 360
        // and Y = 365, gives 1825 / 355.5 = 5.13.
        const double den = B - n * d / 100;
        bey = den != 0 ? Y * d / den : BD_NA;
    } else {
        const double R = bd::redemption(bp);
        const double price = bill__price(bp, d);
        const double P = R != 0 ? price / R * 100 : 0;
        const double a = 2.0 * n / Y, b = (double)n / Y;
        if (P <= 0 || a == 1) {
            bey = BD_NA;
        } else {
            // Beyond half a year one semiannual compounding is assumed, and y solves (1 + y/2)(1 +
            // (a - 1)y/2) = 100 / P. For n = Y = 366, a is 2 and q is 100 / P, so P = 95 gives 2 x
            // 1.02598 - 2, or 5.20%.
            const double q = b * b - (a - 1) * (1 - 100 / P);
            if (std::fabs(q) < 1e-9) {
                bey = -100 * a / (a - 1);
            } else if (q >= 1e-7) {
                bey = (2 * std::sqrt(q) - a) * 100 / (a - 1);
            } else {
                const double y = bill__yield(bp, P * R / 100);
                const int k = (int)(b + 0.4999999);
                const double base = 1 + y / (100.0 * k);
                bey = k >= 1 && base > 0 ? (std::pow(base, k) - 1) * 100 : -100;
            }
        }
    }
    bill__cashflows(bp);
    // Stored last because bill__price, used for the longer bills, has put a price in bd_result.
    return stored(bp, bey);
}

double bill__fbey(BOND *bp, double d) { return bill__bey(bp, d); }

double bill__b2discount(BOND *bp, double E)
{
    // Searches for the discount whose bond-equivalent yield is E, starting from E itself. Every
    // trial rewrites bd_result, hence the final store.
    const double d = mbs__newton(bp, fbey_cb, E, E, 0, 4 * E, 1e-6, 1e-7);
    return stored(bp, d == CMOSTATS_NA ? BD_NA : d);
}

double bill__holdyld(BOND *bp, double P1, double P2)
{
    const double d1 = bd::days(bp->bd_settle, bp->bd_maturity, 7);
    const double d2 = bd::days(bp->bd_settle, bp->bd_horizon, 7);
    /* A horizon at settlement has no holding period to annualise over. */
    if (d1 == 0 || d2 == 0 || P1 == 0) return stored(bp, BD_NA);
    // The percentage gain is divided by the share of the remaining life that was held, with both
    // spans counted on the same basis.
    return stored(bp, (P2 - P1) / P1 * 100 / (d2 / d1));
}

double japan__price(BOND *bp, double y)
{
    const int basis = japan_basis(bp);
    const double T = bd::days(bp->bd_settle, bp->bd_maturity, basis) /
                     (double)year_days(bp->bd_maturity.bddate_year, basis);
    const double c = (bp->bd_v_cpn && bp->bd_n_cpn >= 1 ? bp->bd_v_cpn[0] : 0) / 100, r = y / 100;
    double price;
    // A coupon under 0.1% is treated as none and the price compounds yearly. Otherwise the yield
    // is simple: coupon 2, yield 3 and five years give 1.10 / 1.15 x 100 = 95.65.
    if (c < 0.001) {
        if (1 + r <= 0) return BD_NA;
        const double g = std::pow(1 + r, T);
        if (g < 1e-9) return BD_NA;
        price = 100 / g;
    } else {
        const double den = 1 + r * T;
        if (std::fabs(den) < 1e-9) return BD_NA;
        price = (1 + c * T) / den * 100;
    }
    // The accrued interest is taken from the record, not worked out here, so it must be current
    // before a dirty price is asked for.
    if (bp->bd_clean == 0) price += bp->bd_accrued;
    return price;
}

double japan__yield(BOND *bp, double P)
{
    if (std::fabs(P) < 1e-9) return BD_NA;
    const int basis = japan_basis(bp);
    const double d = bd::days(bp->bd_settle, bp->bd_maturity, basis);
    const double yl = year_days(bp->bd_maturity.bddate_year, basis);
    const double c = (bp->bd_v_cpn && bp->bd_n_cpn >= 1 ? bp->bd_v_cpn[0] : 0) / 100;
    if (c < 0.001) {
        // The bounds keep 1 + r positive, which the power in japan__price needs.
        const double y = mbs__newton(bp, japan_price_cb, 0, P, -99, 99, 1e-6, 1e-7);
        return y == CMOSTATS_NA ? BD_NA : y;
    }
    if (d == 0) return BD_NA;
    // Solves the simple-yield formula directly: 95.65 with coupon 2 and five years gives (0.0087 +
    // 0.02) / 0.9565, or 3%.
    return ((1 - P / 100) / (d / yl) + c) / (P / 100) * 100;
}

double biam__price(BOND *bp, double y)
{
    if (!biam_ok(bp)) return stored(bp, BD_NA);
    if (matured_before_settlement(bp)) return stored(bp, 0);
    const Biam t = biam_terms(bp);
    const double M = bd::days(bp->bd_issue, bp->bd_maturity, t.b) / t.Y * t.c + t.R100;
    const double den = 1 + bd::days(bp->bd_settle, bp->bd_maturity, t.b2) / t.Y * y / 100;
    if (den == 0) return stored(bp, BD_NA);
    // All interest from issue is paid with the redemption, then discounted at simple interest.
    // Coupon 6 over 180 of 360 days makes M = 103; with 120 days left at 6% that is 103 / 1.02 =
    // 100.98, less 1.00 accrued over the first 60 days when clean.
    double price = M / den * t.f;
    if (bp->bd_clean) price -= bd::days(bp->bd_issue, bp->bd_settle, t.b2) / t.Y * t.c * t.f;
    if (bp->bd_wht > 0) price *= 1 - bp->bd_wht;
    return stored(bp, price);
}

double biam__yield(BOND *bp, double P)
{
    if (!biam_ok(bp)) return stored(bp, BD_NA);
    if (matured_before_settlement(bp)) return stored(bp, 0);
    const Biam t = biam_terms(bp);
    // Settlement on the maturity date gives a yield of 0 here, not the failure value.
    if (bd::days(bp->bd_settle, bp->bd_maturity, t.b) == 0) return stored(bp, 0);
    const double w = bp->bd_wht > 0 ? 1 - bp->bd_wht : 1;
    const double M = (t.R100 / 100 + bd::days(bp->bd_issue, bp->bd_maturity, t.b) / t.Y * t.c / 100) * t.f * w;
    double dirty = P / 100;
    // biam__price takes the accrued interest off before applying the tax factor, so here it goes
    // back on net of tax, matching M.
    if (bp->bd_clean) dirty += bd::days(bp->bd_issue, bp->bd_settle, t.b2) / t.Y * t.c / 100 * t.f * w;
    const double left = bd::days(bp->bd_settle, bp->bd_maturity, t.b2);
    if (dirty == 0 || left == 0) return stored(bp, BD_NA);
    return stored(bp, (M - dirty) / dirty * 100 * t.Y / left);
}

double biam__soldy(BOND *bp, int flag, double y)
{
    if (!biam_ok(bp)) return stored(bp, BD_NA);
    if (matured_before_settlement(bp)) return stored(bp, 0);
    const Biam t = biam_terms(bp);
    const double life = bd::days(bp->bd_issue, bp->bd_maturity, t.b);
    const double left = bd::days(bp->bd_settle, bp->bd_maturity, t.b2);
    const double M = t.R100 / 100 + life * (t.c / 100) / t.Y;
    const double den = t.R100 / 100 + left / t.Y * y / 100;
    // The days held since issue: with the flag, the life less the days left, each on its own
    // basis; without it, a direct count on the discounting basis. Settlement on the issue date
    // leaves none to annualise over and fails below.
    const double D = flag ? life - left : bd::days(bp->bd_issue, bp->bd_settle, t.b2);
    if (den == 0 || D == 0) return stored(bp, BD_NA);
    const double q = (M / den - 1) * 100;
    // The gain from issue to sale, scaled to a year: M = 1.03 against 1.02 is 0.98%, and over 60
    // of 360 days that becomes 5.88%.
    return stored(bp, q * t.Y / D);
}
