/*
** Shapes of deal formulas that other parts of the engine recognise without
** evaluating them: the yield-maintenance, COLLAT SUM #var and group-0
** collateral-balance forms (cm_analyze_expr), the yield-maintenance formula
** that pool clustering may average over a cluster's loans
** (cm_expr_is_clusterable, cm_update_clusterable_expr), and a coupon formula
** linear in the collateral net rate (cm_is_linear_axb_expr and its net-rate
** form).
*/
#ifndef CMOSYMBL_ANALYZE_H
#define CMOSYMBL_ANALYZE_H

#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

/* What cm_analyze_expr found. */
enum {
    CM_ANALYZE_NONE = 0,
    CM_ANALYZE_LOANYM_MOS_GROSS_INT = 1, /* LOANYM("MOS_GROSS_INT", m, r), m and r constants */
    CM_ANALYZE_LOANYM_UNKNOWN = 2,       /* LOANYM("UNKNOWN") */
    CM_ANALYZE_COLLAT_SUM_VAR = 3,       /* a #var of a COLLAT SUM variable */
    CM_ANALYZE_COLL_CURBAL = 4           /* COLL("CURBAL"): the group-0 collateral balance */
};

/*
** Classifies exprp: 0 when classified (the kind in *kindp), 1 when the
** formula is no form that is analysed. ints and dbls (room for *countp
** entries, at least 2) receive the LOANYM constants' markers (4, 4) and
** values (m, r), or the #var number of a COLLAT SUM #var, with the count
** of entries stored in *countp; copyp receives a copy of the analysed
** formula text in the deal's memory (the caller frees it) for the LOANYM
** forms and a DYNAMIC #var's formula.
*/
int cm_analyze_expr(CMO *cmop, EXPR exprp, int *kindp, int *ints, double *dbls, int *countp, char **copyp);

/* ---- Clusterable yield-maintenance formulas ---- */

/*
** 1 when exprp is LOANYM("MOS_GROSS_INT", m, r) with a constant selector and
** constant m and r; *fcnnop receives LOANYM's deal function number (also
** when the answer is 0 for another LOANYM selector). With kindp, *kindp
** becomes 2 and pairp (when given) receives m and m x r, the two amounts a
** cluster adds up over its loans; LOANYM("UNKNOWN") sets *kindp to 0.
*/
int cm_expr_is_clusterable(CMO *cmop, EXPR exprp, int *fcnnop, int *kindp, double *pairp);

/*
** Replaces the clusterable formula in *slotp by LOANYM("MOS_GROSS_INT", M,
** S / M) (0 for the rate when M is not above 0), pair holding (M, S); the old
** formula loses the slot's link. Another LOANYM selector is left alone; a
** formula that is no LOANYM call is an internal error under a checking level
** of 10 or more.
*/
void cm_update_clusterable_expr(CMO *cmop, EXPR *slotp, const double *pair);

/* ---- Linear coupon formulas ---- */

/* 1 when exprp is a * X + b with X the deal symbol target_sym or a call of
** the deal function target_fcn (the call's group in *groupp); a
** PASS_THRU_RATE term is folded into b. */
int cm_is_linear_axb_expr(CMO *cmop, EXPR exprp, int target_sym, int target_fcn, int *groupp, double *ap, double *bp);

/* The same for the collateral net rate (COLL_NETRATE, then
** COLL_NETRATE_MTGDUE, as a symbol or a group function). */
int cm_is_linear_coll_netrate_expr(CMO *cmop, EXPR exprp, int *groupp, double *ap, double *bp);

#endif
