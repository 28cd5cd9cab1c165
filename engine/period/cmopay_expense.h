/*
** Deal expenses and master-trust fees of the period: the amount of each
** expense that falls due (a share of a tranche's interest or principal, or
** a formula), the interest its unpaid amount earns, its payment from the
** deal's collection account, and the groups' additional master-trust fees
** taken out of their collections.
**
** The module owns nothing: the expenses belong to the deal (cmoexpense.h),
** the fee expressions to their groups.
*/
#ifndef ENGINE_PERIOD_CMOPAY_EXPENSE_H
#define ENGINE_PERIOD_CMOPAY_EXPENSE_H

#include "engine/records/cmoexpense.h"
#include "engine/runtime/cmo.h"

struct GROUP;

/* ---- Expenses ---- */

/* The period's current amount and total due of the expense; nothing when
** the expense was already computed in this period. */
void cm_calc_expense(CMO *cmop, EXPENSE *expp);
/* cm_calc_expense, then, with pay, the payment of the total due from the
** collection account (in full for an old-form expense). */
void pay_expense(CMO *cmop, EXPENSE *expp, int pay);
/* The expense's pseudo block shows the expense's payment. */
void cm_update_expense_blkp(CMO *cmop, EXPENSE *expp);

/* ---- Master-trust fees ---- */

/* The period's values of the group's two additional-fee expressions
** (negative values 0, a missing expression 0). */
void cm_calc_grp_masttrust_addl_fee(CMO *cmop, struct GROUP *groupp);
/* The groups' additional fees computed (unless already) and taken out of
** their collections. */
void cm_calc_coll_masttrust_addl_fee(CMO *cmop, int already);

#endif
