/*
** INTERNAL: services of the cash-flow run (engine/cfrun/qelm_cashflows.cpp).
*/
#ifndef QELM_CASHFLOWS_H
#define QELM_CASHFLOWS_H

#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"

/* speed_type when a run may use it; else raises "<caller> illegal
** speed_type argument ". Nothing is checked at a negative error-checking
** level. */
int valid_speed_type(CMO *cmop, int speed_type, const char *caller);
/* Asks the host's index callback for every index the deal uses. */
void qelm_setup_index_vects(QELM *qelmp, void *index_fcn);
/* Selects the handle's scenario store; 0 a stored scenario, 1 none. */
int qelm_memstore_ith_scenario(QELM *qelmp, int for_reading);

/* Runs the deal's first payment period at open to fill its first-period
** values, then puts the run state back. */
void cm_run_first_period_cfs(CMO *cmop);

#endif
