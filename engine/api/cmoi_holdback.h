/*
** Host cash-flow scenario features applied inside each period's payment:
** account holdbacks, added group cash, the clean-up-call holdback and
** ledger-transfer forecasts.
**
** The records are set up through the additional-information interface and
** owned by the deal. Built: the per-period calls on a deal where nothing is
** set up (they do nothing); a set-up feature raises "<function>: not yet
** supported".
*/
#ifndef CMOI_HOLDBACK_H
#define CMOI_HOLDBACK_H

#include "engine/runtime/cmo.h"


/* ---- Per period, in the order the period payment calls them ---- */

/* Steps 1 to 5 of the clean-up-call holdback; 2 while a period is replayed. */
int cm_handle_ccp_holdback(CMO *cmop, int step, void *optredeemp);
void cm_handle_group_addlcfs_all(CMO *cmop);
void cm_handle_account_holdbacks(CMO *cmop);
void cm_cleanup_release_account_holdbacks(CMO *cmop);

/* ---- Ledger-transfer forecasts ---- */

/* The per-period actions, steps 1 to 4; nothing without a transfer record. */
void cm_handle_ledger_xfer_fcast(CMO *cmop, int step);

#endif
