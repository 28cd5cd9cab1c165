/*
** Yield-maintenance terms of a pool for its calculator: the rule-of-78
** penalty factor.
*/
#include "engine/collatrun/cmopi_to_mbs.h"

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"

double cm_eval_ym_rule78(CMO *cmop, POOL_INFO *pip, int period)
{
    const double i = (pip->pi_coupon + pip->pi_servfee) / 1200.0;
    const int r = pip->pi_remterm - period;
    const int n = pip->pi_origterm;
    if (r < 1 || n <= 0) return 0.0;
    const auto pmt = [&](int m) { return cm_calc_pool_curpmt(cmop, 1, 1e9, i, m) / 1e9; };
    /* The sums of the rule-of-78 digits over the whole and the remaining
    ** term, counted in integers. */
    long long total = 0, left = 0;
    for (int k = 1; k <= n; k++) total += k;
    for (int k = 1; k <= r; k++) left += k;
    const double pr = pmt(r), pn = pmt(n);
    return r * pr - 1.0 - ((double)left / (double)total) * (n * pr - pr / pn);
}
