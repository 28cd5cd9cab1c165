/*
** What the tranche and block function evaluators share: the near-zero rule
** on a running sum, the COLLAT SUM guard, the family names and the deal's
** error-checking level. Internal to cmosymbl_tr.cpp and cmosymbl_blk*.cpp.
*/
#ifndef CMOSYMBL_TRBLK_H
#define CMOSYMBL_TRBLK_H

#include "engine/runtime/cmo.h"

/* Thresholds of the near-zero rule: balances and flows. */
inline constexpr double CM_NZ_BAL = 0.0005;
inline constexpr double CM_NZ_FLOW = 0.00005;

/* The running sum after the near-zero rule: below the deal's near-zero
** tolerance in size when one is set, else strictly inside +-threshold,
** it becomes 0. */
inline double cm_trblk_near_zero(const CMO *cmop, double sum, double threshold)
{
    const double tol = cmop->cmo_near_zero_tol;
    if (tol > 0) return (sum < tol && sum > -tol) ? 0.0 : sum;
    return (sum < threshold && sum > -threshold) ? 0.0 : sum;
}

inline int cm_trblk_errchk(const CMO *cmop) { return cmop->cmo_cmoerrp ? cmop->cmo_cmoerrp->cmoerr_errchk_level : 0; }

/* "Function \"%s\" is used within COLLAT SUM variable %s" at level 10 while
** a COLLAT SUM definition is evaluated. */
void cm_trblk_collat_sum_guard(CMO *cmop, const char *fname);

/* The deal's name of function fcnno ("?" outside the list). */
const char *cm_trblk_fcn_name(CMO *cmop, int fcnno);

/* "CMOSYMBL: Expr has bad function# %d", guarded. */
void cm_trblk_bad_fcnno(CMO *cmop, int fcnno);

struct BLOCK;
/* 1 when the block pays interest in deal period t: a nominal payment
** period of its stage in force (or a payment-rule period for a block that
** pays at payment-rule dates), its interest-pay condition, the deal's
** paid-down date, termination period or collateral redemption period. */
int cm_trblk_block_pays_interest(CMO *cmop, struct BLOCK *blkp, int t);

#endif
