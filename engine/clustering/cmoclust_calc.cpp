/*
** Pool clustering's level-payment arithmetic: the level payment of a
** balance, the remaining term a level payment takes, and the monthly rate
** of a level-payment loan from its original terms.
*/
#include <cmath>

#include "engine/calc/mbsnewton.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_num.h"

namespace {

/* What the rate solver holds fixed: the balance and the term. */
struct PoolRateCtx {
    double balance;
    double term;
};

/* The level payment of the context's balance and term at a rate, the power
** taken on whole periods. */
double cm_calc_pool_rate_evalfcn(void *ctxp, double rate)
{
    const auto *c = static_cast<const PoolRateCtx *>(ctxp);
    return cm_calc_pool_curpmt(nullptr, 1, c->balance, rate, c->term);
}

void rate_fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

} // namespace

/* The n with payment = b r / (1 - (1 + r)^-n): with x = payment / r and
** y = x - b, n = (ln x - ln y) / ln(1 + r). A rate that is not positive,
** or a payment that does not cover the interest, has no such n: -1. */
double cm_calc_pool_remterm(CMO *, double balance, double rate, double payment)
{
    if (rate > 1e-10 || std::isnan(rate)) {
        const double x = payment / rate;
        const double y = x - balance;
        if (y > 1e-30 || std::isnan(y)) return (std::log(x) - std::log(y)) / std::log1p(rate);
    }
    return -1.0;
}

/* b r g / (g - 1) with g = (1 + r)^n; a g within 1e-8 of 1 (a rate near 0)
** pays the balance off in equal parts, and 1 + r not positive has g = 0,
** which pays nothing. */
double cm_calc_pool_curpmt(CMO *, int int_pow, double balance, double rate, double n)
{
    double g = 0.0;
    if (int_pow) g = norva_ipow((int)n, 1.0 + rate);
    else if (1.0 + rate > 0.0) g = std::exp(n * std::log(1.0 + rate));
    const double gm1 = g - 1.0;
    if (gm1 > -1e-8 && gm1 < 1e-8) return n > 0 ? balance / n : 0.0;
    return balance * rate * g / gm1;
}

/* The flat rate of the total interest, r0 = (payment × term − balance) /
** balance / term, bounds the level-payment rate: it lies between r0 and
** 2 r0, and the search starts at 1.5 r0. */
double cm_calc_pool_rate(CMO *cmop, int origterm, double origbal, double curpmt)
{
    if (!(origbal >= 0.01)) rate_fatal(cmop, "CM_CALC_POOL_RATE: bad origbal");
    if (origterm < 1) rate_fatal(cmop, "CM_CALC_POOL_RATE: bad origterm");
    const double total_int = curpmt * origterm - origbal;
    if (total_int < 0) rate_fatal(cmop, "CM_CALC_POOL_RATE: bad curpmt");
    const double r0 = total_int / origbal / origterm;
    PoolRateCtx ctx{origbal, (double)origterm};
    return mbs__newton(&ctx, cm_calc_pool_rate_evalfcn, 1.5 * r0, curpmt, r0, 2.0 * r0, 0.0, 1e-9);
}
