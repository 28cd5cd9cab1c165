/*
** Collateral groups: a loan's shares of its group's XRS strips (by where
** its net rate falls between the strip rates, or by the strips' XRSFRAC
** formulas), the standard share of STD_XRSFRAC_CALC, and the strips'
** weighted sums at the current collateral period with their mirror in the
** strips' pseudo groups.
*/
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars.h"
#include "sys/commutil_mem.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/records/groups/cmomember.h"

namespace {

enum { XRS_GROUP_LIST_MAX = 256 };

/* The loan's list of strip pseudo groups (group numbers): a group joins
** once (not past the list's room) and leaves when its share is 0. */
void list_upkeep(int *np, int16_t *list, int g, bool member)
{
    int at = -1;
    for (int i = 0; i < *np; i++)
        if (list[i] == g) at = i;
    if (member && at < 0 && *np < XRS_GROUP_LIST_MAX) list[(*np)++] = (int16_t)g;
    if (!member && at >= 0) {
        for (int i = at; i + 1 < *np; i++) list[i] = list[i + 1];
        (*np)--;
    }
}

/* Shares from the strip rates: a net rate between two strip rates splits
** linearly between their strips. */
void shares_by_rate(CMO *cmop, const GROUP *gp, const POOL_INFO *pip, double r, double *F)
{
    const int n = gp->group_n_xrs;
    double lowest = 99999.0, rate_lo = 0.0, rate_hi = 0.0;
    int lo = -1, hi = -1;
    for (int i = 0; i < n; i++) {
        const double strike = gp->group_v_xrsp[i]->xrs_rate;
        if (strike < lowest) lowest = strike;
        if (strike > r) {
            hi = i;
            rate_hi = strike;
            break;
        }
        lo = i;
        rate_lo = strike;
    }
    if (lo < 0) {
        if (pip->pi_factors[0] != 0.0)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("pool#(%.100s): netrate (%.5f) lower than the lowest XRS rate (%.5f)", pip->pi_pnum, r,
                                  lowest).c_str(), "", "");
        /* A loan without balance below the first strip: the lowest band,
        ** as if its lower rate lay one above the upper one. */
        lo = 0;
        rate_lo = (hi >= 0 ? rate_hi : 0.0) + 1.0;
    }
    if (pip->pi_pct_princ <= 0.0) return;
    if (hi < 0) {
        F[lo] = 1.0;
        return;
    }
    F[lo] = (r - rate_hi) / (rate_lo - rate_hi);
    F[hi] = (r - rate_lo) / (rate_hi - rate_lo);
}

/* Shares from the strips' XRSFRAC formulas, with the sums the checks use. */
void shares_by_formula(CMO *cmop, const GROUP *gp, POOL_INFO *pip, double *F, double *sump, double *wsump)
{
    for (int i = 0; i < gp->group_n_xrs; i++) {
        const XRS *xp = gp->group_v_xrsp[i];
        if (!xp->xrs_frac_expr) continue;
        F[i] = cm_eval_pool_expr_collatper(cmop, pip, nullptr, xp->xrs_frac_expr, cmop->cmo_collatper);
        *sump += F[i];
        *wsump += F[i] * xp->xrs_rate;
    }
}

} // namespace

double cmo_calc_pip_xrs_fracs(CMO *cmop, POOL_INFO *pip, double **slotp, int *ngroupsp, int16_t *groups, double rate)
{
    GROUP *gp = cm_groupp(cmop, pip->pi_groupno);
    if (!gp) cm_group_errdieno(cmop, pip->pi_groupno);
    if (gp->group_is_pseudo || gp->group_n_xrs == 0) return 0.0;
    const int n = gp->group_n_xrs < CM_MAX_XRS_FRACS - 1 ? gp->group_n_xrs : CM_MAX_XRS_FRACS - 1;
    double r = rate - gp->group_xrs_strip_base;
    if (std::fabs(r) < 1e-12) r = 0.0;
    double local[CM_MAX_XRS_FRACS] = {};
    double *F = slotp ? *slotp : local;
    if (!F) {
        F = (double *)norvasys_sizemalloc_exact(CM_MAX_XRS_FRACS * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        for (int i = 0; i < CM_MAX_XRS_FRACS; i++) F[i] = 0.0;
        *slotp = F;
    } else {
        for (int i = 0; i < n; i++) F[i] = 0.0;
    }
    const int method = gp->group_xrsfrac_check;
    if (method == 0) {
        shares_by_rate(cmop, gp, pip, r, F);
        /* The deal's XRS pseudo groups whose first subgroup holds the loan
        ** now: the loan stays on (or joins) the list of a strip it has a
        ** share of and leaves the list of one it has none of. */
        if (ngroupsp && groups && cmop->cmo_vgroupp)
            for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
                const GROUP *xp = cmop->cmo_vgroupp[g];
                if (!xp || xp->group_is_pseudo != GROUP_PSEUDO_XRS || xp->group_nmembers < 1 || !xp->group_members ||
                    xp->group_n_xrs < 1 || !xp->group_v_xrsp || !xp->group_v_xrsp[0])
                    continue;
                if (!cm_pool_is_in_group_collatper(cmop, pip, xp->group_members[0], -1)) continue;
                const int j = xp->group_v_xrsp[0]->xrs_xrsno;
                if (j < 1 || j > CM_MAX_XRS_FRACS) continue;
                list_upkeep(ngroupsp, groups, g, F[j - 1] != 0.0);
            }
        return r;
    }
    double sum = 0.0, wsum = 0.0;
    shares_by_formula(cmop, gp, pip, F, &sum, &wsum);
    if (method != 2 && pip->pi_factors[0] > 0.0) {
        CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
        if (check.active()) {
            if (std::fabs(sum - 1.0) > 1e-6)
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                      cmopars_fmt("For loan %.100s, sum of XRSFRAC (%.8f) not equal to 1.0", pip->pi_pnum,
                                                  sum).c_str());
            if (sum > 0.0 && wsum / sum - r > 0.0001)
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                      cmopars_fmt("For loan %.100s, wavg of XRS component netrate (%.4f) greater than "
                                                  "loan netrate (%.4f)",
                                                  pip->pi_pnum, wsum / sum, r).c_str());
        }
    }
    return r;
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

/* ---- The strips' weighted sums ---- */

namespace {

XRS *strip(CMO *cmop, GROUP *gp, int i)
{
    if (!gp->group_v_xrsp || i < 0 || i >= gp->group_n_xrs) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("XRS strip %d of GROUP# %d does not exist", i + 1, gp->group_no).c_str(), "", "");
        return nullptr;
    }
    return gp->group_v_xrsp[i];
}

double &wtsum(CMO *cmop, XRS *xp, int kind)
{
    static double none = 0.0;
    const int p = cmop->cmo_collatper;
    if (kind < 0 || kind > 16 || !xp->xrs_vwtsum[kind] || p < 0 || p >= xp->xrs_nvals) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("XRS strip value of kind %d at collateral period %d is not kept", kind, p).c_str(), "", "");
        return none;
    }
    return xp->xrs_vwtsum[kind][p];
}

} // namespace

double cm_collat_xrs_val(CMO *cmop, int kind, GROUP *groupp, int i)
{
    return wtsum(cmop, strip(cmop, groupp, i), kind);
}

double cm_collat_xrs_frac(CMO *cmop, int kind, GROUP *groupp, int i)
{
    const double T = cm_coll_p_misc_mb(cmop, kind, groupp->group_no, 0, &groupp->group_mb);
    if (std::fabs(T) < 5e-5) return 0.0;
    return wtsum(cmop, strip(cmop, groupp, i), kind) / T;
}

int cm_set_collat_xrs_group_val(CMO *cmop, int kind, GROUP *groupp, int i, double value)
{
    if (!groupp->group_v_xrsp || i < 0 || i >= groupp->group_n_xrs) return 0;
    const int g = groupp->group_v_xrsp[i]->xrs_groupno;
    if (g <= 0) return 0;
    GROUP *pgp = cm_coll_group_or_die(cmop, g);
    cm_set_coll_p_misc_mb(cmop, kind, g, &pgp->group_mb, value);
    return 1;
}

int cm_set_collat_xrs_val(CMO *cmop, int kind, GROUP *groupp, int i, double value)
{
    wtsum(cmop, strip(cmop, groupp, i), kind) = value;
    cm_set_collat_xrs_group_val(cmop, kind, groupp, i, value);
    return 1;
}

int cm_set_collat_xrs_frac(CMO *cmop, int kind, GROUP *groupp, int i, double frac)
{
    const double T = cm_coll_p_misc_mb(cmop, kind, groupp->group_no, 0, &groupp->group_mb);
    const double v = T * frac;
    wtsum(cmop, strip(cmop, groupp, i), kind) = v;
    cm_set_collat_xrs_group_val(cmop, kind, groupp, i, v);
    return 1;
}
