/*
** Pool clustering's level-payment arithmetic: the remaining term of a
** balance paid off by a level payment.
*/
#include <cmath>

#include "engine/collat/cmocollat_svc.h"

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
