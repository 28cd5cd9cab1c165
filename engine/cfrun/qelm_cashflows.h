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

/* Empty functions: the markers the call-start hook sees in the handle's
** callbacks, and the speed callback of a run that needs the per-pool path
** without a host callback. */
void qelm_cashflows_dummy_prepay_fcn(QELM *qelmp, void *pool, int period, int month, int n_speeds, double *vspeeds);
void qelm_cashflows_dummy_index_fcn(QELM *qelmp, int index_no);
void qelm_dummy_speed_fcn(QELM *qelmp, void *pool, int period, int month, int n_speeds, double *vspeeds);
/* An index callback that sets every index it is asked for to 5.0. */
void dummy_index_fcn(QELM *qelmp, int index_no);

/* The whole run done payment to payment, for runs whose assumptions need
** it (aggregate speed, default or delinquency types); with the first-period
** run below in engine/api/qelm_pmt2pmt.cpp. */
void qelm_pmt_to_pmt_cashflows(QELM *qelmp, long cf_option, int speed_type, int n_speeds, double *vspeeds,
                               void *prepay_fcn, void *index_fcn, int storage, void *reserved);

/* Runs the deal's first payment period at open to fill its first-period
** values, then puts the run state back. */
void cm_run_first_period_cfs(CMO *cmop);
/* The handle's run options and the assumptions in force (a) into the deal,
** as every cash-flow run gives them. */
void qelm_push_run_settings(QELM *qelmp, CMO *cmop, const struct CFASSUM *a);
/* A run with defaults (eff) on a deal that models no losses: the pool
** calculator block (and a worker's copies) gets the loss vectors it lacks,
** so that the pools' defaults, losses and recoveries are projected and the
** collateral pays what they leave. The deal's liabilities are not written
** down: it models no losses. Nothing happens for other runs. */
void cm_prepare_defaults_without_loss_model(CMO *cmop, const struct CFASSUM *eff);
/* A run with defaults (eff) on a deal whose collateral is all
** agency-guaranteed: its loans take none (the scenario set-up gives its
** blocks loss type 0), and the run says so once, at the error path's
** lowest level (EXPRNOISE), in a check the deal's checking level admits.
** Nothing happens for other runs. */
void cm_note_defaults_without_credit_collat(CMO *cmop, const struct CFASSUM *eff);

#endif
