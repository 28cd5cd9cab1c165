/*
** Analytics on the results of a run and its statistics: the priced
** tranche's flows compounded to a horizon (qelm_reinv_cashflows).
*/
#ifndef QELM_ANALYTICS_H
#define QELM_ANALYTICS_H

#include "engine/api/qelm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The principal and the interest the tranche of the last qelm_stats
** receives, valued at the horizon of n_periods periods: payments up to the
** horizon reinvested monthly at the rates (percent a year, element 0 for
** the first month, the last repeated) plus the spread, later payments
** discounted back with simple interest. trancheno is only checked. */
void qelm_reinv_cashflows(QELM *qelmp, int trancheno, int n_periods, int n_reinv_rates, const double *vreinv_rates,
                          double spread, double *principalp, double *interestp);

/* Moves the statistics' settlement to the date (YYYYMMDD, never before the
** deal's own settlement nor the date the deal was loaded with) and
** refreshes the handle's tranche information; the number of periods the
** settlement moved, as the old settlement period less the new one (a move
** forward is negative). Tranche QELM_TRANCHE_STATSPARAM selects instead the
** forward record of the statistics parameters made for the date: the
** months from the record in force to it. arg is passed to the outsourcing
** slot only. 0 after a caught error with failure returns. */
int qelm_forward_settle_date(QELM *qelmp, int trancheno, long date, int arg);
/* qelm_forward_settle_date at the handle's settlement date plus months. */
void qelm_forward_cashflows(QELM *qelmp, int trancheno, int months);

#ifdef __cplusplus
}

/* The deal's settlement moved to the date (see qelm_forward_settle_date);
** the deal's settlement period after the move (cmo_settle_curper, the
** period before the settlement pay period). */
int cmo_forward_settle_date(struct CMO *cmop, int64_t date);
#endif

#endif
