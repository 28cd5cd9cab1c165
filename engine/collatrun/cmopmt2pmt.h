/*
** The payment-to-payment collateral run: the payment engine asks for one
** collateral period at a time, and every pool of the deal is advanced by
** that one period and handed to its group (engine/collatrun/cmopmt2pmt.cpp).
** A pool's projection state stays in its own work record from one call to
** the next.
*/
#ifndef CMOPMT2PMT_H
#define CMOPMT2PMT_H

#include <stdint.h>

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

/* The chunked order of a period's hand-over. When the period allows it
** (cm_pmt_to_pmt_chunked_period, the same at every worker count), the
** deal's own pools fall in chunks of CM_XFER_CHUNK_POOLS in list order;
** whoever runs a chunk's pools hands each pool's period, in list order,
** into sums of its own for the chunk (the pool's own record and block
** are the pool's, as ever), and the calling thread adds the chunks' sums
** into the groups in chunk order (cm_pmt_to_pmt_sink_apply). The one-thread
** run uses the same chunks. A sink names the chunk's sums and, on a
** worker's deal copy (sk_modelsp: the groups' pictures of the period, by
** group number), keeps what the hand-over leaves on the main deal. */
typedef struct CM_XFER_PER_SUMS CM_XFER_PER_SUMS;
struct GROUP;
enum { PMT2PMT_CHUNK_GROUPS = 32 };
typedef struct PMT2PMT_SINK {
    CM_XFER_PER_SUMS *sk_sumsp;
    struct GROUP *const *sk_modelsp;
    int sk_workp;       /* 1: a pool stepped on a worker: the deal holds work records */
    int sk_hooked;      /* 1: the prepayment hook ran and left sk_speed_type */
    int sk_speed_type;
    uint32_t sk_goes_on; /* bit g: group g stays active in the next period */
} PMT2PMT_SINK;
/* 1 when period p's hand-over goes by chunks: no part of it reaches the
** host, the unions, a redemption, the last period's checks, subset or
** strip groups, or state the next pool reads; the deal has at most
** PMT2PMT_CHUNK_GROUPS groups. */
int cm_pmt_to_pmt_chunked_period(CMO *cmop, int p, int in_order);
/* The same in two parts: what the deal and its groups allow, and what
** each of the deal's own pools (none backed by a child) allows. */
int cm_pmt_to_pmt_chunked_deal_period(CMO *cmop, int p, int in_order);
int cm_pmt_to_pmt_pool_chunks(const CMO *cmop, const struct POOL_INFO *pip);
/* Chunk sums for the calling thread's period: taken from the thread's
** kept sums (made on first use, kept for the thread's life) and given back
** after the period, so that a run started from inside a period (a host's
** callback running another deal) sums into sums of its own. */
CM_XFER_PER_SUMS *cm_pmt_to_pmt_caller_sums_take(void);
void cm_pmt_to_pmt_caller_sums_give(CM_XFER_PER_SUMS *sp);
struct CmPmtCallerSums {
    CM_XFER_PER_SUMS *sp = cm_pmt_to_pmt_caller_sums_take();
    CmPmtCallerSums() = default;
    CmPmtCallerSums(const CmPmtCallerSums &) = delete;
    CmPmtCallerSums &operator=(const CmPmtCallerSums &) = delete;
    ~CmPmtCallerSums() { cm_pmt_to_pmt_caller_sums_give(sp); }
};
/* Collateral period p of one pool into the sink: a pool the calling thread
** runs (stepp NULL, bp NULL: the deal's block), or one whose step a worker
** made in bp on deal copy cmop. */
int cm_pmt_to_pmt_collat_cf_1pool_sunk(CMO *cmop, struct POOL_INFO *pip, int n, int p, MB *bp,
                                       const PMT2PMT_POOL_STEP *stepp, PMT2PMT_SINK *sinkp);
/* The chunk's turn on the calling thread: what its pools left on the main
** deal, then its sums into the groups; the sink is empty again. */
void cm_pmt_to_pmt_sink_apply(CMO *cmop, PMT2PMT_SINK *sinkp, int p);

/* 1 when a pool worker may make the pool's step of collateral period p:
** a plain pool of the loan calculator past its first period, whose group
** runs in the period; the others run on the calling thread in their turn. */
int cm_pmt_to_pmt_pool_fits_worker(CMO *cmop, struct POOL_INFO *pip, int p);
/* The same with the pool's group given (a worker's picture of it). */
int cm_pmt_to_pmt_pool_fits_worker_in(CMO *cmop, struct POOL_INFO *pip, int p, const struct GROUP *groupp);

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
