/*
** The engine's one root finder: Brent's bracketing method (inverse
** quadratic or secant steps guarded by bisection), with a search that
** steps around points where the function cannot be computed. Failure is
** only ever the returned CMOSTATS_NA.
*/
#include "calc/cmostats.h"

namespace {

double dabs(double x) { return x < 0 ? -x : x; }

// The comparison is exact, so f must return CMOSTATS_NA itself to mark a point as not computable.
bool valid(double fx) { return fx != CMOSTATS_NA; }

bool same_sign(double a, double b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

} // namespace

// Finds x between the two bounds, given in either order, where f(ctxp, x) equals target. The start
// argument is ignored: both ends are evaluated first.
double mbs__newton(void *ctxp, MBS_NEWTON_FCN f, double /*start*/, double target, double bound1, double bound2,
                   double tol, double eps)
{
    double lo = bound1 < bound2 ? bound1 : bound2;
    double hi = bound1 < bound2 ? bound2 : bound1;
    const double flo = f(ctxp, lo);
    const double fhi = f(ctxp, hi);
    double a, b, da, db;
    if (!valid(flo) && !valid(fhi)) return CMOSTATS_NA;
    if (valid(flo) && valid(fhi)) {
        a = lo, b = hi, da = flo - target, db = fhi - target;
    } else if (!valid(flo)) {
        /* Search towards lo for a computable point with a sign change. */
        const double dhi = fhi - target;
        if (dhi == 0) return hi;
        // Here last == lo means no computable point has been found since lo last moved; starting
        // dlast at dhi gets the loop running.
        double m = (lo + hi) / 2, last = lo, dlast = dhi;
        while (dlast * dhi > 0) {
            if (dabs(m - lo) <= tol) return CMOSTATS_NA;
            const double fm = f(ctxp, m);
            if (!valid(fm)) {
                if (last != lo) return CMOSTATS_NA;
                if (dabs(m - hi) <= tol) return CMOSTATS_NA;
                // A failed midpoint becomes the new lo and the search turns back towards hi: with
                // 0 and 8, a failure at 4 tries 6 next. The raised lo also limits the later range
                // checks.
                lo = m, last = m, dlast = dhi;
                m = (hi + m) / 2;
            } else {
                dlast = fm - target, last = m;
                m = (lo + m) / 2;
            }
        }
        a = last, da = dlast, b = hi, db = dhi;
    } else {
        const double dlo = flo - target;
        if (dlo == 0) return lo;
        double m = (lo + hi) / 2, last = hi, dlast = dlo;
        while (dlo * dlast > 0) {
            if (dabs(m - hi) <= tol) return CMOSTATS_NA;
            const double fm = f(ctxp, m);
            if (!valid(fm)) {
                if (last != hi) return CMOSTATS_NA;
                if (dabs(m - lo) <= tol) return CMOSTATS_NA;
                hi = m, last = m, dlast = dlo;
                m = (lo + m) / 2;
            } else {
                dlast = fm - target, last = m;
                m = (hi + m) / 2;
            }
        }
        a = lo, da = dlo, b = last, db = dlast;
    }
    // An end that hits target exactly passes here and is returned by the db == 0 test below.
    if (da != 0 && db != 0 && same_sign(da, db)) return CMOSTATS_NA;

    double c = 0, dc = 0, e = 0, dd = 0;
    bool reset = true;
    for (;;) {
        if (reset) {
            c = a, dc = da;
            e = dd = b - a;
        }
        // Keeps the smaller residual in b, the running estimate, while c stays across the root
        // from it.
        if (dabs(dc) < dabs(db)) {
            a = b, b = c, c = a;
            da = db, db = dc, dc = da;
        }
        const double tol1 = 2 * eps * dabs(b) + tol / 2;
        const double xm = (c - b) / 2;
        if (dabs(xm) <= tol1 || db == 0) return b;
        double step;
        if (dabs(e) >= tol1 && dabs(da) > dabs(db)) {
            const double s = db / da;
            double p, q;
            // With two distinct points this is a secant step: a = c = 0, da = -4, b = 3, db = 2
            // gives p = 1.5, q = -1.5, step -1, so x = 2.
            if (a == c) {
                p = 2 * xm * s;
                q = 1 - s;
            } else {
                const double q0 = da / dc, r = db / dc;
                p = s * (2 * xm * q0 * (q0 - r) - (b - a) * (r - 1));
                q = (q0 - 1) * (r - 1) * (s - 1);
            }
            if (p > 0)
                q = -q;
            else
                p = -p;
            // Interpolation must stay within three quarters of the way to c and under half the
            // step e; otherwise bisect.
            if (2 * p < 3 * xm * q - dabs(tol1 * q) && p < dabs(e * q / 2)) {
                e = dd;
                step = p / q;
            } else {
                step = e = xm;
            }
        } else {
            step = e = xm;
        }
        dd = step;
        a = b, da = db;
        double x = dabs(step) > tol1 ? b + step : (xm > 0 ? b + tol1 : b - tol1);
        if (x < lo || x > hi) return CMOSTATS_NA;
        double fx = f(ctxp, x);
        bool towards_c = false;
        while (!valid(fx)) {
            // Retreats by halves towards b first; once within tol1 of b it turns towards c for
            // good.
            if (dabs(x - b) > tol1 && !towards_c) {
                x = (b + x) / 2;
            } else {
                if (dabs(x - c) <= tol1) return CMOSTATS_NA;
                x = (c + x) / 2;
                towards_c = true;
            }
            if (x < lo || x > hi) return CMOSTATS_NA;
            fx = f(ctxp, x);
        }
        b = x, db = fx - target;
        // When the new b falls on c's side, the old b, now in a, must replace c to keep the root
        // bracketed.
        reset = same_sign(db, dc);
    }
}
