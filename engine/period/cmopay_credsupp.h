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

struct CLASS;
/* The scale fraction of the child of a PRORATA_BY_GROUP parent for a loss
** L reaching the source class (when: 1 at issue, 4 latest update, else
** now). *donep (may be NULL) is 0 once the loss simulation ran; *excessp
** and *pbglossp (may be NULL) get the loss beyond the groups' cushions
** and the part of L the parent's group takes. */
double cm_prorata_by_group_loss_scale_frac(CMO *cmop, struct CLASS *src, struct CLASS *parent, struct CLASS *child,
                                           int when, int *donep, double *excessp, double *pbglossp, double L);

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

/* ---- The credit-support basis and class shares (cmopay_credbasis.cpp) ---- */
struct CLASS;
struct CREDIT_SUPPORT;
/* The basis amount of the group (a group below 1 with a class: the class's
** source group) for when (1 at issue, 4 as of the latest update, else now)
** by the deal's CREDIT_SUPPORT_BASIS; recp (may be NULL) gets the basis and
** in cs_vals[0] its defeased part. */
double cm_get_credit_basis(CMO *cmop, int groupno, struct CLASS *c, int when, struct CREDIT_SUPPORT *recp);
/* The part of the top class's balance the class's branch holds (1 for the
** top, a PSEUDO class or one outside it); *childpp the branch's class. */
/* The POOL_REMIC basis: at issue the deal's stored amount, else the sum of
** its collateral pools' balances. */
double get_credit_basis_pool_remic_amt(CMO *cmop, int when);
double get_share_collbal_fraction(struct CLASS *top, struct CLASS *c, int when, struct CLASS **childpp);
/* The factor that turns the support of the class's prorata ancestors into
** the class's own, walking up from the class (*fp; *pbgfp and *lossp, may
** be NULL, the PRORATA_BY_GROUP factor and loss); returns the class where
** the walk stopped. */
struct CLASS *cm_get_prorata_credsupp_scale_factor(CMO *cmop, struct CLASS *c, double *fp, double *pbgfp, double *lossp,
                                                   int when, int same_group, int no_combined, double loss);
/* The subordination junior class J gives the tree class (source class
** src): its support balance now (a PIK class's blocks net of their
** interest shortfall) and at issue, the same-group parts, and the loss
** output (the PRORATA_BY_GROUP loss of the current scaling). Below a
** prorata parent the amounts are scaled to that parent's level and the
** tree class's scaled support (class_cs_scaled) accumulates them. Each
** output may be NULL. */
void cm_calc_next_junior_subord(CMO *cmop, int when, struct CLASS *src, struct CLASS *tree, struct CLASS *J,
                                double *curp, double *sg_curp, double *origp, double *sg_origp, double *lossp);
/* The factor between the basis of the class's support group and that of
** its senior support group. */
double cm_get_crossed_support_scale_factor(CMO *cmop, struct CLASS *c, int when);
/* Balance shares (class_bal_share) and sub shares (class_sub_share) of the
** class's subclasses. A null class is fatal. */
void cm_calc_sub_share(CMO *cmop, struct CLASS *c);
/* Appends to trnos[*countp ..] the tranches of the classes pari passu with
** c (the class's own when none), never more than room entries in all and
** without duplicates; returns the new count, also left in *countp. */
int get_pari_passu_tranches(CMO *cmop, struct CLASS *c, int *trnos, int *countp, int room, int same_group);
/* Copies a support record but not its query mark (cs_ints[1]); without a
** source it clears all but the method (cs_ints[0]) and the query mark. */
void set_credit_support(CMO *cmop, struct CREDIT_SUPPORT *dst, const struct CREDIT_SUPPORT *src);

/* ---- Credit-support formula text (cmopay_csformula.cpp) ---- */
struct TRANCHE;
struct BLOCK;
/* The tranche's credit support (of the block, or of its supported blocks)
** as text into buf, never writing at or past end: class, group and credit
** names, or (numeric) their amounts; original: at issue, else as of the
** latest update. *pbgp (may be NULL) is set when a block's class lies
** under a PRORATA_BY_GROUP class. Returns the characters written; a
** formula that does not fit is fatal. */
int cm_get_credit_support_formula(CMO *cmop, struct TRANCHE *trp, struct BLOCK *blkp, char *buf, char *end, int full,
                                  int numeric, int original, int *pbgp);
/* Writes the class's term at *pp (expanded depth levels); returns the
** term count after it. */
int append_classes(CMO *cmop, struct CLASS *c, char **pp, int count, int depth, int numeric, int original, char *end);
/* Writes the group's collateral (or, oc_mode, OC) term at *pp; 0 (and
** nothing written) when it does not fit before end. */
int append_group(CMO *cmop, int groupno, const struct CREDIT_SUPPORT *recp, char **pp, int numeric, int original,
                 int oc_mode, char *end);

/* ---- Overcollateralisation and group figures (cmopay_oc.cpp) ---- */
struct GROUP;
/* when: 1 at issue, 4 as of the latest update, anything else now. */
double get_group_oc(CMO *cmop, int groupno, int when);
double get_group_block_bal_subord(CMO *cmop, int groupno, int when);
/* The group's capitalised interest (student-loan deals; 0 otherwise). */
double get_capitalized_int(CMO *cmop, struct GROUP *gp, int when);
/* STANDARDIZE ORIG_COLL_AUW of the group, 0 when absent. At checking
** level 12 a top deal's variable is checked against the unrealised
** writedown its group's collateral carries (missing, or off by more than
** the ORIG_COLL_AUW tolerance). */
double cm_get_standardvar_orig_coll_auw(CMO *cmop, struct GROUP *gp);
/* The accumulated unrealised writedown of the group's collateral at the
** run period; 0 for a group whose calculator block keeps none. */
double cm_group_unrealized_writedown(CMO *cmop, const struct GROUP *gp);
/* The principal collection account of the group as the OC counts it. */
double cm_get_principal_collection_account_balance(CMO *cmop, int when, int groupno);
/* Pays the deal's payback due back out of the period's collections of
** account kind (2, principal): takes min(due, group 0's account) from every
** group's account in proportion to its own and returns it; 0 when group 0's
** account is not positive. */
double cm_payback_due_account(CMO *cmop, int kind, double due);
/* The payback bookkeeping of a period: pays back what it can of the
** payback due, adds it to the period's and the run's totals and lowers the
** due by it; returns the amount. */
double cm_pay_back_due(CMO *cmop);
/* The group's performing collateral at the run period (its collateral
** balance unless loan-level adjustments keep a performing balance). */
double cm_group_perf_coll_bal(CMO *cmop, int groupno);
/* The group's notional collateral at the run period. */
double cm_group_notional_coll_bal(CMO *cmop, int groupno);
/* The collateral the group keeps out of its OC (OC option 4): at issue and
** as of the latest update the first entry, else the run period's; 0 when
** the group keeps none. */
double cm_group_excluded_coll(CMO *cmop, int groupno, int when);

#endif
