/*
** The period payment's calls into the host's cash-flow scenario features
** (the clean-up-call holdback, added group cash, account holdbacks and
** ledger-transfer forecasts) and the groups' account amounts that the
** holdbacks and the overcollateralisation steps read and book
** (cmopay_holdback.cpp).
**
** The features are set up and run by engine/cfrun/cmoi_holdback.cpp and
** engine/cfrun/cmoi_ledger.cpp, which register their work here at static
** initialisation: a feature's records are made only by its own module, so
** while its work is not registered no record of it exists and each call
** does what it does without a record (nothing, 0). Ownership: the hooks
** are plain function pointers, set once and never freed; the account
** amounts own nothing.
*/
#ifndef CMOPAY_HOLDBACK_H
#define CMOPAY_HOLDBACK_H

#include "engine/runtime/cmo.h"

struct GROUP;

/* ---- Per period, in the order the period payment calls them ---- */

/* The clean-up-call holdback's steps; nothing without a record.
** Step 3 (period start): when idle, the model state is frozen and the
** groups' cash of the period saved; answers 2 while a period is replayed.
** Step 2 (a redemption exercised, its prices set): holds part of it and
** lowers its principal price by the held part less the part paid now.
** Step 4 (period end), when holding: the period's tranche results go to
** the release period, the period is run again from the frozen state with
** the whole held part taken out, the release period gets the difference,
** the clock moves to the release period and 1 is answered.
** Step 1 (prices of a redemption): during the replay, sets the held
** redemption's prices itself and answers 1.
** Step 5: 1 when the given redemption is the one being replayed. */
int cm_handle_ccp_holdback(CMO *cmop, int step, void *optredeemp);
/* The added cash of the period: each group's input entry at the current
** collateral period, split down the tree (kind 0 by previous collateral
** balance, 1 by accumulated delinquency losses, evenly without a basis)
** and booked by the ground groups as recoveries of earlier losses
** (principal kind 12), into their added-cash vector and over their strips.
** Without any input the deal's flag is cleared. */
void cm_handle_group_addlcfs_all(CMO *cmop);
/* The account holdbacks of the period, for each account set up on group 0's
** tree: releases due, the new holdback at the group carrying the input
** (an excess over the account is carried to the next period), its spread
** below in the groups' currencies, the booking into the release schedules,
** and the collecting groups above brought in line. In the run's last
** period (or when nothing can pay any more) everything is released. */
void cm_handle_account_holdbacks(CMO *cmop);
/* Releases every holdback at once (a redemption's period) and brings the
** collecting groups in line, replacing their booking of the period. */
void cm_cleanup_release_account_holdbacks(CMO *cmop);

/* ---- Ledger-transfer forecasts ---- */

/* The per-period actions, steps 1 to 4; nothing without a transfer record. */
void cm_handle_ledger_xfer_fcast(CMO *cmop, int step);

/* ---- Account amounts (accounts 0 none, 1 interest, 2 principal) ---- */

/* The account amount of a group at the current collateral period. With
** deep set, a group skipped for the run has 0 and a group with a skipped
** subgroup the sum over its subgroups. An "XRS_HOLDBACK" group has, for
** the principal account, its ground group's strip principal. */
double cm_get_acct_amt(CMO *cmop, int account, struct GROUP *groupp, int deep);
/* Adds a held amount (and, for principal, a remainder amount) to the
** group's account at collateral period per. With flag set, an
** "XRS_HOLDBACK" group or an XRS subset group also books them on its
** ground group's strip. */
void cm_addto_acct_amt(double held, double remainder, CMO *cmop, int account, struct GROUP *groupp, int per,
                       int flag);

/* ---- Registration ---- */

typedef int (*CM_PAY_CCP_HOLDBACK_FCN)(CMO *cmop, int step, void *optredeemp);
typedef void (*CM_PAY_DEAL_FCN)(CMO *cmop);
typedef void (*CM_PAY_LEDGER_XFER_FCN)(CMO *cmop, int step);
/* Set by the holdbacks' module: the clean-up-call holdback's steps, the
** added cash, the account holdbacks and their release at once. */
void cm_pay_set_holdback_hooks(CM_PAY_CCP_HOLDBACK_FCN ccp, CM_PAY_DEAL_FCN addlcfs, CM_PAY_DEAL_FCN account,
                               CM_PAY_DEAL_FCN release_all);
/* Set by the ledger-transfer module: the forecast's steps. */
void cm_pay_set_ledger_xfer_hook(CM_PAY_LEDGER_XFER_FCN fcn);

#endif
