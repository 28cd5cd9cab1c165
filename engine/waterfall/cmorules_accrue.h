/*
** Accretion and expenses in the payment rules. An accrual block (or class)
** is paid its interest by adding it to its balance; the cash it would have
** received becomes cash for principal elsewhere (PAY ACCRUE, PAY CLASS
** ACCRUE) and what was accreted may later be given back to the blocks as
** interest or principal (PAY RETURN_ACCRUAL). PAY EXPENSE pays the deal's
** expenses that are paid by the rules.
**
** The module owns nothing: it books on the deal's blocks, classes,
** expenses and money pools.
*/
#ifndef CMORULES_ACCRUE_H
#define CMORULES_ACCRUE_H

#include "engine/runtime/cmo.h"

struct BLOCK;
struct CLASS;
struct PAY_RULE;
struct PAY_RULE_PART;

/* ---- Bookings ---- */

/* a of interest is added to the block's balance; classp (may be NULL) is
** the class whose account receives the cash unless no_credit. */
void cm_accrete_block(CMO *cmop, struct BLOCK *blkp, struct CLASS *classp, int no_credit, double a);
/* a of the class's interest is added to its balance; rootp (may be NULL)
** takes what the class's negative interest due frees from its account. */
void cm_accrete_class(CMO *cmop, struct CLASS *classp, struct CLASS *rootp, double a);

/* ---- Rule actions ---- */

/* PAY ACCRUE (blocks, with the options AT rate, BY amount, MAX cap). */
void cmo_accrue(CMO *cmop, struct PAY_RULE *rulep, struct PAY_RULE_PART *partp);
/* PAY CLASS ACCRUE. */
void class_accrue_pay(CMO *cmop, struct PAY_RULE_PART *partp);
/* PAY RETURN_ACCRUAL (as principal, or with INTEREST first as interest). */
void cmo_return_accrual(CMO *cmop, struct PAY_RULE *rulep, struct PAY_RULE_PART *partp);
/* PAY EXPENSE. */
void cm_expense_pay(CMO *cmop, struct PAY_RULE_PART *partp);

#endif
