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


/* ---- The clean-up-call holdback record (cmo_ccp_holdbackp) ---- */

/* When an optional redemption is exercised, part of its proceeds is held
** back and paid some periods later. The first four fields are the host's
** input; the rest is the state of a run. */
typedef struct CCP_HOLDBACK {
    int32_t ccphb_kind;         /* 1 the value is a fraction of the redemption amount, 2 an amount; else none */
    double ccphb_value;
    double ccphb_cap_frac;      /* the held amount is at most this fraction of itself */
    int32_t ccphb_nper;         /* periods to hold, never negative; lengthens the run */
    int32_t ccphb_state;        /* 0 idle, 1 holding, 2 replaying */
    struct OPTREDEEM *ccphb_optrp; /* the redemption held, not owned */
    double ccphb_redeem_amt;    /* its amount and two further values */
    double ccphb_redeem_vals[2];
    double ccphb_total_held;
    double ccphb_paid_now;
    int32_t ccphb_release_per;
} CCP_HOLDBACK;

/* Frees the deal's clean-up-call holdback record, if any. */
void cm_free_ccp_holdback(CMO *cmop);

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
