/*
** Collateral groups: a pool's fractions in its group's pass-through bands.
*/
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/cmogroup.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"

double cmo_calc_pip_xrs_fracs(CMO *cmop, POOL_INFO *pip, double *, int *ngroupsp, int16_t *groups, double rate)
{
    GROUP *gp = cm_groupp(cmop, pip->pi_groupno);
    if (!gp || gp->group_is_pseudo || gp->group_n_xrs < 1 || !gp->group_v_xrsp) return 0.0;
    if (std::fabs(rate) < 1e-12) rate = 0.0;
    const int n = gp->group_n_xrs < CM_MAX_XRS_FRACS ? gp->group_n_xrs : CM_MAX_XRS_FRACS;
    double frac[CM_MAX_XRS_FRACS] = {};
    const double lowest = gp->group_v_xrsp[0]->xrs_rate;
    if (rate >= gp->group_v_xrsp[n - 1]->xrs_rate) {
        frac[n - 1] = 1.0;
    } else if (rate < lowest) {
        if (pip->pi_factors[0] != 0.0)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("pool#(%.100s): netrate (%.5f) lower than the lowest XRS rate (%.5f)", cm_pip_name(pip),
                                  rate, lowest).c_str(), "", "");
        return rate;
    } else {
        for (int i = 0; i + 1 < n; i++) {
            const double lo = gp->group_v_xrsp[i]->xrs_rate, hi = gp->group_v_xrsp[i + 1]->xrs_rate;
            if (rate >= lo && rate < hi) {
                frac[i] = (rate - hi) / (lo - hi);
                frac[i + 1] = (rate - lo) / (hi - lo);
                break;
            }
        }
    }
    if (pip->pi_pct_princ > 0.0 && pip->pi_xrs_frac)
        for (int i = 0; i < n; i++) pip->pi_xrs_frac[i] = frac[i];
    if (ngroupsp && groups)
        for (int i = 0; i < n; i++) {
            const int g = gp->group_v_xrsp[i]->xrs_groupno;
            if (frac[i] != 0.0 && g > 0) groups[(*ngroupsp)++] = (int16_t)g;
        }
    return rate;
}

double cm_std_xrsfrac_calc(CMO *cmop, int k, int n, const double *rates, POOL_INFO *pip, const char *prefix, double r)
{
    if (n < 1) return 0.0;
    int lo = 0;
    int hi = -1;
    if (r >= rates[0]) {
        for (int i = 1; i < n; i++) {
            if (rates[i] > r) {
                hi = i;
                break;
            }
            lo = i;
        }
    } else if (rates[0] - r >= 1e-6) {
        char msg[1300];
        if (pip && pip->pi_factors[0] != 0.0) {
            snprintf(msg, sizeof msg, "%.1000spool#(%.100s): netrate lower than the lowest XRS rate", prefix, pip->pi_pnum);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
            cm_dead_errdie(msg);
        }
        if (!pip) {
            snprintf(msg, sizeof msg, "%.1000snetrate lower than the lowest XRS rate", prefix);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
            cm_dead_errdie(msg);
        }
    }
    if (k - 1 == lo) return hi < 0 ? 1.0 : (rates[hi] - r) / (rates[hi] - rates[lo]);
    if (hi >= 0 && k - 1 == hi) return (r - rates[lo]) / (rates[hi] - rates[lo]);
    return 0.0;
}
