/*
** The numeric pieces of the credit-support figures (cmopay_credsupp.h):
** the PRORATA_BY_GROUP loss simulation, percentage rounding, pari-passu
** factor combination and the crossed-basis bounds.
*/
#include "engine/period/cmopay_credsupp.h"

#include <cmath>
#include <vector>

double cm_calc_pbg_bal_to_coll(CMO *, const double *c0, const double *e0, int n, int q, double loss)
{
    /* A loss that is not a number goes through the simulation (and comes out 0). */
    if (loss <= 0.0 || n <= 0 || q < 0 || q >= n) return 0.0;
    std::vector<double> c(c0, c0 + n), e(e0, e0 + n);
    auto sum = [&] {
        double k = 0.0;
        for (double v : c) k += v;
        return k;
    };
    double K = sum(), R = loss, out = 0.0;
    /* Every round uses up one cushion for good, so n + 1 rounds end it. */
    for (int round = 0; R > 0.0 && K > 0.0 && round <= n; round++) {
        int j = -1;
        double rho = 0.0;
        for (int i = 0; i < n; i++) {
            if (e[i] > c[i]) e[i] = c[i];
            if (e[i] > 0.0 && c[i] > 0.0 && (j < 0 || e[i] / c[i] > rho)) j = i, rho = e[i] / c[i];
        }
        if (j < 0 || j == q) {
            out += R > c[q] ? K : R / c[q] * K;
            break;
        }
        const double s = 1.0 - rho;
        if (c[q] * s > R) {
            out += R / c[q] * K;
            break;
        }
        out += s * K;
        R -= c[q] * s;
        for (double &v : c) v *= rho;
        double neg = 0.0;
        for (int i = 0; i < n; i++)
            if (e[i] < 0.0) neg -= e[i];
        if (neg > 0.0)
            for (int i = 0; i < n; i++)
                if (e[i] < 0.0) {
                    const double g = -e[i] * e[j] / neg;
                    c[i] += g;
                    e[i] += g;
                }
        c[j] = e[j] = 0.0;
        K = sum();
    }
    return out;
}

double cm_round_credit_support_pct(double pct, double step)
{
    if (step > 0.0) return std::floor(pct / step + 0.5) * step;
    return pct;
}

double cm_combine_pari_passu_factors(const double *f, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; i++)
        if (f[i] != 0.0) s += 1.0 / f[i];
    return s != 0.0 ? 1.0 / s : 1.0;
}

double cm_crossed_factor_from_bases(double bj, double bs, int *invertedp)
{
    if (invertedp) *invertedp = 0;
    if (bj < 0.00005) return 1.0;
    if (bs >= 0.0005 && bs <= bj + 1.0) return bj / bs;
    if (invertedp) *invertedp = 1;
    return 1.0;
}
