/*
** Ledger-transfer forecasts: a host names two sub-ledgers of the ROOT
** class's ledger (their balances are #vars) and the amounts to move from
** the first to the second period by period. Each period the engine moves
** the cumulative target not yet moved, at most the source's balance, and
** what it could not move stays due.
**
** The deal owns its transfer record (cmo_ledger_xferp); the working block
** keeps the host's pointer to the target amounts, and the cumulative
** targets are computed from them when the forecast is set.
*/
#ifndef CMOI_LEDGER_H
#define CMOI_LEDGER_H

#include "engine/runtime/cmo.h"

struct WTR_LEDGER;

/* A transfer request and the public copy of the forecast's state. */
typedef struct QELMLXF {
    int qelmlxf_from_ledgerno;        /* source sub-ledger, 1..n */
    int qelmlxf_to_ledgerno;          /* target sub-ledger, 1..n */
    int qelmlxf_n_targetamts;         /* entries 1..n of qelmlxf_v_targetamts are read */
    double *qelmlxf_v_targetamts;     /* target amounts (entry 0 unused); the host's, kept while in force */
    double qelmlxf_cur_target;        /* still to move in the current period */
    double qelmlxf_transferred;       /* moved so far in the run */
    double qelmlxf_prev_shortfall;    /* what the previous period could not move */
    int qelmlxf_n_ledgers;            /* n, the candidate sub-ledgers */
    struct WTR_LEDGER **qelmlxf_v_ledgers; /* candidate i at position i - 1; not owned */
} QELMLXF;

/* The deal's transfer record. */
typedef struct CMO_LEDGER_XFER {
    QELMLXF *lxf_workp;               /* the working block, owned; NULL: no candidates */
    QELMLXF *lxf_publicp;             /* the copy handed to the host, owned */
    int32_t lxf_done;                 /* the period's transfer happened or the period ended */
    double lxf_carry_shortfall;       /* carried into the next period */
    int32_t lxf_n_ledgers;
    struct WTR_LEDGER **lxf_v_ledgers; /* owned vector, entries not owned */
    int32_t lxf_from_var, lxf_to_var; /* #var slots of the source and target balances */
    int32_t lxf_n_cum;                /* cumulative targets 0..lxf_n_cum */
    double *lxf_v_cum;                /* owned */
} CMO_LEDGER_XFER;

/* Sub-ledger type names by index: "???", "INTEREST FUNDS", "PRINCIPAL FUNDS", NULL. */
extern const char *const cm_ledger_xfer_fcast_type_list[];

/* Entries of cumulative targets for a last positive amount. */
#define CM_LEDGER_XFER_N_CUM 1237

/* Makes the deal's transfer record once. */
void cm_create_cmo_ledger_xferp(CMO *cmop);
/* Sets the forecast of reqp, or with NULL cancels it; 1, or 0 with the
** reason in *msgp (a static text). */
int cm_ledger_xfer_fcast_setup(CMO *cmop, const QELMLXF *reqp, const char **msgp);
/* 1 when the deal has a forecast set (a source sub-ledger chosen). */
int cm_ledger_xfer_fcast_in_force(const CMO *cmop);
/* Frees the deal's transfer record. */
void cm_free_cmo_ledger_xferp(CMO *cmop);

#endif
