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
