/*
** Period services of a single payment: the host's deal-reset forecast for
** the period (new tranche balances), the check that both sides of every
** live MACR exchange pay the same interest, principal and balance, and the
** cash-flow reinvestment rate (cm_get_cashflow_reinv_rate, declared in
** cmopay_period.h).
**
** The module owns nothing: the reset records belong to the deal
** (cmoisubs_drs.h), the exchanges to the deal's exchange lists.
*/
#ifndef ENGINE_PERIOD_CMOPAY_DEALRESET_H
#define ENGINE_PERIOD_CMOPAY_DEALRESET_H

#include "engine/runtime/cmo.h"

/* Applies the reset forecast of the current period, when there is one. */
void cm_handle_possible_deal_reset(CMO *cmop);
/* Checks every live MACR exchange of the deal (graded errors at level 10,
** 12 in a child deal). */
void cm_check_exchange_cf(CMO *cmop);

#endif
