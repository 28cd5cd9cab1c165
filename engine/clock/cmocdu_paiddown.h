/*
** The paid-down part of a deal's update months (cmocdu_paiddown.cpp).
*/
#ifndef CMOCDU_PAIDDOWN_H
#define CMOCDU_PAIDDOWN_H

#include <cstdint>

#include "engine/runtime/cmo.h"

/* Whether the month's update file is simulated because the deal is paid
** down: every month after the paid-down month; the paid-down month itself
** when the deal is read at it or later and its last real update file is
** earlier; never with the simulation switched off. */
int cm_paiddown_month_is_simulated(CMO *cmop, int64_t cdu_date);

/* After the deal's months are chosen: the simulation state back to 0
** (unless switched off) and, for a top ordinary deal whose latest month is
** simulated, the newest month with a real update file within one
** payment-rule interval back from the paid-down month
** (cmo_paid_down_real_cdu_date, 0 when none). */
void cm_find_paid_down_real_cdu_date(CMO *cmop);

#endif
