/*
** Number-or-formula loan fields: a loan term given as a plain number or as
** a parenthesised formula of the loan's own data. A constant formula is
** evaluated at once; any other formula is kept in the loan's servicing
** record (the pool's, or a later rate stage's own) in the slot of its
** exprtype, and the record owns it (cm_free_piserv_exprs releases them).
*/
#ifndef CMOPIEXPR_H
#define CMOPIEXPR_H

#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"

/* The exprtype codes: the field a formula is kept for. */
enum {
    PIEXPR_SERVFEE = 0,
    PIEXPR_NETMARGIN = 1,
    PIEXPR_RESETPER = 2,
    PIEXPR_PAYM_RESETPER = 3,
    PIEXPR_CAPLIFE = 4,
    PIEXPR_CAPRESETPER = 5,
    PIEXPR_FLRRESETPER = 6,
    PIEXPR_FLRLIFE = 7,
    PIEXPR_PMTCAP = 8,
    PIEXPR_CURPMT = 9,
    PIEXPR_WAC = 10,
    PIEXPR_DRAW = 11,
    PIEXPR_DRAW_PCT = 12,
    PIEXPR_PIKRATE = 13,
    PIEXPR_MINPMT_PCT = 14,
    PIEXPR_INDEX_MULTIPLIER = 15,
    PIEXPR_N_TYPES = 16
};

/* Value of a cleared cap. */
#define PIEXPR_NO_CAP 999999.0

/* The value at the cursor for the field exprtype of the pool (armp: the
** rate stage it belongs to, or NULL): the number, a constant formula's
** value, the value now of a kept formula, the INIT value, -1e20 for a
** formula known only during the run (codes 0, 9 and 10), or the fixed
** value of a cleared cap or floor. */
double pars_dbl_or_piexpr(CMO *cmop, POOL_INFO *pip, PI_ARM *armp, int exprtype);

/* Releases the formulas a servicing record keeps (its PIK record too). */
void cm_free_piserv_exprs(CMO *cmop, CMO_PISERV_INFO *servp);

/* ---- Services of the servicing record, amortisation terms and validation ---- */

/* Makes the loan's amortisation information when missing and gives it a
** fresh copy of the CURPMT formula's text. */
void cm_set_amortinfo_curpmt(CMO *cmop, POOL_INFO *pip, CMO_PISERV_INFO *servp);
/* Registers a loan formula for the balance-order check under a name. */
void cm_add_asset_expr_BO_check(CMO *cmop, POOL_INFO *pip, EXPR exprp, const char *name);

#endif
