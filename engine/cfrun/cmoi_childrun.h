/*
** Runs of a child deal's cash flows on behalf of its parent (PAY SAMEAS):
** the whole run in time-series mode, or period by period in a
** payment-to-payment run. Both leave the child's results in its result
** store and advance cmo_child_last_run_per.
**
** A child already run through the period asked for needs nothing. The
** time-series run goes through the standard child override of the asset
** protocol (a temporary pool stands for the child's tranche). In a
** payment-to-payment run a child without a callback of its own runs whole
** once; one with its own callback pays period by period up to the period
** asked for (cmo_child_run_thru_per, the catch-up period), and after its
** payments end pays only its assets when its handle asks for the assets'
** whole run.
*/
#ifndef CMOI_CHILDRUN_H
#define CMOI_CHILDRUN_H

#include "engine/runtime/cmo.h"

/* The child's collateral and payment rules over the whole run. */
void cm_run_timeseries_child_cf(CMO *cmop, CMO *childp, const char *child_trname);
/* Prepares a child for known cash flows in a payment-to-payment run: its
** payment run initialised, its clock moved to the parent's period, the
** parent's pool callback. */
void cm_init_child_known_cf(CMO *parentp, CMO *childp);
/* The child's run up to child period per; nothing when it has run that far. */
void cm_run_pmt_to_pmt_child_cf(CMO *childp, int per);

#endif
