/*
** The effective coupon of a projected bond: the coupon rate c (percent a
** year) for which the price P equals PV(cash flows) + c / 1200 x
** (PV(beginning balances) - A / 30 x B[0]), both present values taken
** monthly with the bond's delay at the yield Y (quoted semi-annually and
** turned into its monthly-compounding equivalent).
**
** 9999999.0 when it cannot be computed: a present value that cannot be
** taken, or a denominator that is zero or not finite.
*/
#include <cmath>
#include <cstdlib>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/dealdb/cmodbinf.h"

double qelm_effcoup_calc(void *, int n, const double *cfs, const double *bals, int accrued_days, int delay_days,
                         double price, double yield)
{
    constexpr double kNA = 9999999.0;
    if (n < 0) n = 0;
    /* Beginning balances: S[0] = 0 and S[k] = B[k - 1]; the present value
    ** routine reads entries 1 to n. */
    auto *s = static_cast<double *>(malloc(sizeof(double) * (size_t)(n + 1)));
    if (!s) cmodbinf_errdie("QELM_EFFCOUP_CALC: out of memory");
    s[0] = 0.0;
    for (int k = 1; k <= n; k++) s[k] = bals[k - 1];
    const double r = (std::pow(1.0 + yield / 200.0, 1.0 / 6.0) - 1.0) * 1200.0;
    const double pv1 = cmbs__calc_pv(cfs, n, 12, delay_days, r);
    const double pv2 = cmbs__calc_pv(s, n, 12, delay_days, r);
    free(s);
    if (pv1 == kNA || pv2 == kNA || pv2 == 0.0) return kNA;
    const double denom = accrued_days * (n > 0 ? bals[0] : 0.0) / -30.0 + pv2;
    if (denom == 0.0 || !std::isfinite(denom)) return kNA;
    const double c = (price - pv1) / denom * 1200.0;
    return std::isfinite(c) ? c : kNA;
}
