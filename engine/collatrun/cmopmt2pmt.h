/*
** The payment-to-payment collateral run: the payment engine asks for one
** collateral period at a time, and every pool of the deal is advanced by
** that one period and handed to its group (engine/collatrun/cmopmt2pmt.cpp).
** A pool's projection state stays in its own work record from one call to
** the next.
*/
#ifndef CMOPMT2PMT_H
#define CMOPMT2PMT_H

#include "engine/calc/cmbs.h"
#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* The prepayment hook of a payment-to-payment run: (top deal's handle or
** NULL, pool, pool ordinal, pool period, month 1 .. 12); the period's
** speed as a fraction (1.0 = 100% SMM). */
typedef double (*CMO_PMT2PMT_PREPAY_FCN)(void *handle, struct POOL_INFO *pip, int n, int k, int month);

/* Produces collateral period cmo_collatper of every pool into the groups. */
void cm_pmt_to_pmt_collat_cf(CMO *cmop);

/* Collateral period p of one pool (n its ordinal in this call), handed to
** its group; the result carries no meaning. */
int cm_pmt_to_pmt_collat_cf_1pool(CMO *cmop, struct POOL_INFO *pip, int n, int p);

/* One period's step of a pool made on a pool worker's deal copy, which
** the calling thread hands to the main deal in the pool's turn. */
typedef struct PMT2PMT_POOL_STEP {
    int ps_rc;         /* the step's answer: non-zero, nothing to hand over */
    int ps_start;      /* the pool period at entry */
    int ps_end;        /* the last pool period reached */
    int ps_goes_on;    /* 1: the pool's group stays active in the next period */
    int ps_hooked;     /* 1: the prepayment hook ran and left ps_speed_type */
    int ps_speed_type; /* the deal's speed type the hook left */
} PMT2PMT_POOL_STEP;

/* A pool worker's step of a pool into block bp on deal copy copyp, which
** writes nothing of the main deal (its group is told through *stepp);
** the pool is one the calling thread found fit for it (see
** cm_pmt_to_pmt_pool_fits_worker). */
void cm_pmt_to_pmt_pool_step(CMO *copyp, struct POOL_INFO *pip, int n, int p, MB *bp, PMT2PMT_POOL_STEP *stepp);

/* Collateral period p of one pool whose step a worker made in block bp,
** handed to its group as cm_pmt_to_pmt_collat_cf_1pool would. */
int cm_pmt_to_pmt_collat_cf_1pool_stepped(CMO *cmop, struct POOL_INFO *pip, int n, int p, MB *bp,
                                          const PMT2PMT_POOL_STEP *stepp);

/* 1 when a pool worker may make the pool's step of collateral period p:
** a plain pool of the loan calculator past its first period, whose group
** runs in the period; the others run on the calling thread in their turn. */
int cm_pmt_to_pmt_pool_fits_worker(CMO *cmop, struct POOL_INFO *pip, int p);

/* Advances a pool the loan calculator projects up to collateral period p
** in block bp (target tp; saved 1 on a saved child schedule): 0 advanced,
** non-zero nothing to hand over. *startp is the pool period at entry,
** *endp the last pool period reached. */
int cm_pmt_to_pmt_pip_cf_pool(CMO *cmop, int n, struct POOL_INFO *pip, MB *bp, MB *tp, int p, int saved, int *startp,
                              int *endp);

/* The aggregate unions at the start of collateral period p, in block bp:
** where the scenario makes their factors follow the period (loss amounts,
** several recovery lags, a default vector, yield maintenance), every
** member pool's contribution is summed again from its state at the start
** of the period, the factors are recomputed and the sums emptied for the
** period's pool steps. */
void cm_maybe_recalc_aggunp_period_start(CMO *cmop, MB *bp, int p);

/* A pool bought during the run joins its aggregate unions of every kind the
** deal keeps with its balance after it caught up (work record wp), weighted
** and taken at its principal share as after a pool's period step. A
** pool-worker copy leaves the unions to the master. */
void cm_aggun_add_bought_pool(CMO *cmop, struct POOL_INFO *pip, struct MB_WORK *wp);
/* A pool scaled by a trade: bal_change, the change of its work record's
** balance in the pool's own units, into each union the deal keeps, at the
** deal's share and weighed as the pool's period step weighs it; the
** union's factor is then taken again. */
void cm_aggun_add_factored_pool(CMO *cmop, struct POOL_INFO *pip, struct MB_WORK *wp, double bal_change);

#endif
