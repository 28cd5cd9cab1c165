/*
** Collateral bought during a run, and the transaction flows of bought and
** sold pools handed to the host's pool callback
** (engine/collatrun/cmotrade.cpp).
*/
#ifndef CMOTRADE_H
#define CMOTRADE_H

#include "engine/calc/cmbs.h"
#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* Bits of the handle's qelm_collat_cf_mode. */
enum {
    QELM_COLLAT_CF_TRANSACT_POOLS = 2, /* bought and sold pools go to the pool callback */
    QELM_COLLAT_CF_KNOWN_FLOWS = 32    /* a redemption also hands over the known future flows */
};

/* Modes of a pool hand-over (cmo_transact_mode): a pool's own flows, the
** same while the host takes transaction pools, a transaction (a purchase,
** a sale or a redemption), and the known flows after a redemption. */
enum {
    CMO_TRANSACT_MODE_POOL = 1,
    CMO_TRANSACT_MODE_TRANSACT = 4,
    CMO_TRANSACT_MODE_POOL_WITH_TRANSACT = 5,
    CMO_TRANSACT_MODE_KNOWN_LATER = 36
};

/* One transaction of a pool, filled by the caller. */
typedef struct TRANSACT_FLOWS {
    int tf_no_balances;  /* 1 flows only; 0 also the period's balances from the work record */
    int tf_skip_cash;    /* a CASH pool hands nothing over */
    double tf_principal; /* negative for a purchase price */
    double tf_interest;  /* accrued interest of a sale */
    double tf_loss;      /* defaulted balance taken out */
    double tf_recovery;  /* money for the defaulted balance */
} TRANSACT_FLOWS;

/* Adds a bought pool to the deal's list in the middle of a run, set up as
** if it had been there from the start and brought forward to the current
** collateral period. Mode 0 ages the pool to the deal's clock; other
** modes (callers pass 2) take its ages as they are. amount is the money
** paid, handed to the host as a negative principal. */
void cmo_trade_pip(CMO *cmop, struct POOL_INFO *pip, int mode, double amount);

/* Hands one transaction pool's flows for the current collateral period
** to the host's pool callback (n its 1-based place in the list, 0 look it
** up). */
void cm_provide_transact_pool_cashflows(CMO *cmop, struct POOL_INFO *pip, int n, const TRANSACT_FLOWS *tfp);

/* Hands the pool's share of an optional redemption's proceeds for period
** per, scaled by its principal and interest percentages. */
void cm_provide_optr_transact_pool_cashflows(CMO *cmop, struct POOL_INFO *pip, int n, int per,
                                             const TRANSACT_FLOWS *tfp);

#endif
