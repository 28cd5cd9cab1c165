/*
** The engine's one root finder: Brent's bracketing method (inverse
** quadratic or secant steps guarded by bisection), with a search that
** steps around points where the function cannot be computed. Failure is
** only ever the returned CMOSTATS_NA.
*/
#include "engine/calc/cmbs.h"
#include "engine/calc/mbsnewton.h"

double dabs(double x) { return x < 0 ? -x : x; }

namespace {

bool valid(double fx) { return fx != CMOSTATS_NA; }

bool same_sign(double a, double b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

/* From the computable end fixed (d(fixed) = dfixed) towards the end free
** that cannot be computed: halving probes until one is computable with
** the other sign. free is narrowed past probes that cannot be computed;
** the bracket's other end goes to *endp with its d. false: fail. */
bool bound_search(void *ctxp, MBS_NEWTON_FCN f, double target, double fixed, double dfixed, double &free, double tol,
                  double *endp, double *dendp)
{
    double m = (free + fixed) / 2, last = free, dlast = dfixed;
    while (dlast * dfixed > 0) {
        if (dabs(m - free) <= tol) return false;
        const double fm = f(ctxp, m);
        if (!valid(fm)) {
            if (last != free) return false;
            if (dabs(m - fixed) <= tol) return false;
            free = m, last = m, dlast = dfixed;
            m = (fixed + m) / 2;
        } else {
            dlast = fm - target, last = m;
            m = (free + m) / 2;
        }
    }
    *endp = last, *dendp = dlast;
    return true;
}

} // namespace

double mbs__newton(void *ctxp, MBS_NEWTON_FCN f, double start, double target, double bound1, double bound2,
                   double tol, double eps)
{
    return mbs__newton_capped(ctxp, f, start, target, bound1, bound2, tol, eps, MBS_NEWTON_MAX_ITER);
}

double mbs__newton_capped(void *ctxp, MBS_NEWTON_FCN f, double /*start*/, double target, double bound1, double bound2,
                          double tol, double eps, int max_iter)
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
        if (fhi == target) return hi;
        if (!bound_search(ctxp, f, target, hi, fhi - target, lo, tol, &a, &da)) return CMOSTATS_NA;
        b = hi, db = fhi - target;
    } else {
        if (flo == target) return lo;
        if (!bound_search(ctxp, f, target, lo, flo - target, hi, tol, &b, &db)) return CMOSTATS_NA;
        a = lo, da = flo - target;
    }
    if (da != 0 && db != 0 && same_sign(da, db)) return CMOSTATS_NA;

    double c = 0, dc = 0, e = 0, dd = 0;
    bool reset = true;
    /* With both tolerances 0 the steps can shrink without ever meeting the
    ** stopping test; the cap ends such a search as a failure. */
    for (int iter = 0;; iter++) {
        if (iter >= max_iter) return CMOSTATS_NA;
        if (reset) {
            c = a, dc = da;
            e = dd = b - a;
        }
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
        reset = same_sign(db, dc);
    }
}
