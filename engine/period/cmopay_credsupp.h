/*
** The numeric pieces of the credit-support figures: the loss simulation
** of PRORATA_BY_GROUP classes, the rounding of support percentages, the
** combination of the scale factors of pari-passu classes and the bounds of
** a crossed support basis. Nothing here allocates memory that outlives a
** call; the callers own the arrays they pass.
*/
#ifndef CMOPAY_CREDSUPP_H
#define CMOPAY_CREDSUPP_H

#include "engine/runtime/cmo.h"

/* ---- PRORATA_BY_GROUP loss simulation ---- */

/* The collateral loss, spread over the n entries (collateral c[i] and
** cushion e[i], negative when the bonds exceed the collateral), that
** brings a loss of `loss` to entry q. The cushion with the highest share of
** its collateral is used up first; what it has left over goes to the
** entries with negative cushions in proportion. c and e are not changed. */
double cm_calc_pbg_bal_to_coll(CMO *cmop, const double *c, const double *e, int n, int q, double loss);

/* ---- Percentages and scale factors ---- */

/* pct rounded to the nearest multiple of step (halves away from below);
** a step of 0 or less leaves it. */
double cm_round_credit_support_pct(double pct, double step);

/* The scale factor of a pari-passu combination whose members have the
** factors f[0..n-1]: 1 / sum(1 / f[i]); 1 when that sum is 0. */
double cm_combine_pari_passu_factors(const double *f, int n);

/* The crossed support factor from the bases of the support group (bj)
** and of the senior support group (bs): bj / bs while bs lies between
** 0.0005 and bj + 1.0; otherwise 1, and *invertedp (may be NULL) is set
** when bj itself is not negligible. */
double cm_crossed_factor_from_bases(double bj, double bs, int *invertedp);

/* ---- Overcollateralisation and group figures (cmopay_oc.cpp) ---- */
struct GROUP;
/* when: 1 at issue, 4 as of the latest update, anything else now. */
double get_group_oc(CMO *cmop, int groupno, int when);
double get_group_block_bal_subord(CMO *cmop, int groupno, int when);
/* The group's capitalised interest (student-loan deals; 0 otherwise). */
double get_capitalized_int(CMO *cmop, struct GROUP *gp, int when);
/* STANDARDIZE ORIG_COLL_AUW of the group, 0 when absent. */
double cm_get_standardvar_orig_coll_auw(CMO *cmop, struct GROUP *gp);
/* The principal collection account of the group as the OC counts it. */
double cm_get_principal_collection_account_balance(CMO *cmop, int when, int groupno);

#endif
