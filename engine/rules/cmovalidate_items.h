#pragma once
/*
** Checks after parsing of a deal's expenses, optional redemptions and
** exchange declarations.
*/
struct CMO;

/* Every expense in order; all failures are fatal. */
void cm_validate_expenses(CMO *cmop);
/* Every optional redemption in order, checked and completed. */
void cm_validate_optredeems(CMO *cmop);
/* The DEFINE EXCHANGE declarations and the EXCHANGE tranches; nothing is
** checked for a child deal. */
void cm_validate_exchanges(CMO *cmop);
/* 1 when the redemption reaches group g: a deal target, a target list
** naming g (both sections), or a group whose component groups are all
** reached. With partialp the walk goes on through every component and
** *partialp is set to 1 on a direct hit. */
struct OPTREDEEM;
int cm_optredeem_groupno_redeemed(CMO *cmop, struct OPTREDEEM *op, int g, int *partialp);
