/*
** The time-series collateral run: every pool projected for all its
** periods and handed to its group (engine/collatrun/cmocollat_run.cpp), with
** the services the run calls: calculator-block period clean-up, the
** pool-to-collateral period map and hand-over, the shift of pool flows to
** deal periods (engine/collatrun/cmocollat_period.cpp), collateral
** redemption (engine/collatrun/cmocollat_redeem.cpp), and the entries of
** child-deal schedules, host asset overrides and re-securitised pools
** (engine/collatrun/cmocollat_later.cpp).
*/
#ifndef CMOCOLLAT_RUN_H
#define CMOCOLLAT_RUN_H

#include "engine/calc/cmbs.h"
#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* The per-pool speed hook of a run: (handle, block, agency, pool ordinal, pool). */
typedef void *(*CMO_POOL_SPEED_FCN)(void *handle, MB *mbp, int agency, int n, struct POOL_INFO *pip);

/* Projects every pool of the deal for all its periods into the groups;
** returns the number of collateral periods of the run. */
int cmo_collat_cf(CMO *cmop, CMO_POOL_SPEED_FCN speed_fcn, int do_calc_cashflows);
/* Pays the groups' student-loan ISP and SAP amounts into period 1 of their
** collateral (interest and cash flow, and the group's ISP and SAP payment
** vectors); returns 1 when some amount was paid, else 0. */
int cm_pay_agg_stl_cfs(CMO *cmop);
/* One pool (n its 1-based ordinal, mbp the calling thread's block); returns
** its collateral periods, 0 when it has none. */
int cmo_collat_cf_1pool(CMO *cmop, CMO_POOL_SPEED_FCN speed_fcn, int n, struct POOL_INFO *pip, MB *mbp, int do_calc,
                        int maxper);
/* The two halves of one pool's run for the pool workers: the projection on
** a deal copy, which returns the pool's periods and leaves in *targetp the
** block whose flows go to the groups (NULL when the pool ends without
** flows); and the hand-over of those flows to the deal's groups with the
** host's progress hook, on the calling thread, in list order (-1 when the
** hook asks the run to stop). */
int cmo_collat_cf_1pool_project(CMO *copyp, int n, struct POOL_INFO *pip, MB *mbp, MB **targetp, int *keep_paid_downp);
int cmo_collat_cf_1pool_to_groups(CMO *cmop, int n, struct POOL_INFO *pip, MB *target, MB *mbp, int nper,
                                  int keep_paid_down, int maxper, int release_coupons);
/* A projected pool that ended without flows: the host's progress hook
** follows it all the same, on the calling thread (-1 when the hook asks
** the run to stop, else nper). */
int cmo_collat_cf_1pool_no_flows(CMO *cmop, int n, struct POOL_INFO *pip, int nper);

/* The pool is linked to a child deal but stands for nothing of it (a
** graduated-payment marker, or a zero-face placeholder of a deal whose
** references do not read such pools): no child flows are read for it. */
bool cm_pip_child_stands_for_nothing(const CMO *cmop, const struct POOL_INFO *pip);
/* The child deal needs a run before its flows are read: its computed
** periods do not reach its last period (9999: flows known in advance). */
bool cm_child_needs_run(const CMO *childp);

/* Sets entry p of every vector the block holds to 0. */
void cm_cleanup_mb_1per(CMO *cmop, MB *mbp, int p);
/* One period of a CASH pool: 0 written, 2 nothing this period. */
int cm_cash_calcflow_one_per(CMO *cmop, struct POOL_INFO *pip, MB *mbp, int p);

/* The host's pool callback: (top deal's handle, block, pool ordinal, pool,
** period); the host's collateral callback has the same form (top deal's
** handle, group 0's block, 0, the weighted-average pool, 0). */
typedef int (*CMO_POOL_CF_FCN)(void *handle, MB *mbp, int n, struct POOL_INFO *pip, int per);
/* The host's pool cash-flow function: (top deal's handle, pool, pool
** ordinal, the deal's month, principal, interest, cash-flow and balance
** vectors); it fills the vectors for the pool's remaining term. */
typedef int (*CMO_OVERRIDE_POOL_CF_FCN)(void *handle, struct POOL_INFO *pip, int n, int month, double *prin,
                                        double *intr, double *cf, double *bal);

/* Sets whether the run moves pool flows to collateral periods
** (POOL_TO_COLL_SHIFT) and makes the period map's caches for the run's
** periods, or frees them. */
void cm_setup_pool_shift_caches(CMO *cmop);
/* The nominal collateral pay date of period p: the pool data's as-of date
** (period 0) plus p months; cached for the deal that owns the map's caches. */
int64_t cm_coll_nominal_paydate(CMO *cmop, int p);
/* The determination date of collateral period k (k >= -1), cached the same way. */
int64_t cm_coll_period_determ_date(CMO *cmop, int k);
/* The collateral period that receives pool period p. */
int cm_pool_per_to_coll_per(CMO *cmop, struct POOL_INFO *pip, int p, const int64_t *paydates, int npaydates);
/* The pool's business-day adjusted pay date in the month of the date, 0 none. */
int64_t cm_coll_paydate_to_bd_adj_pool_paydate(CMO *cmop, struct POOL_INFO *pip, int64_t date);
/* Hands periods lo .. hi of the pool's block to the host's pool callback. */
void cm_provide_pool_cashflows(CMO *cmop, struct POOL_INFO *pip, MB *mbp, int n, int lo, int hi, int direct);
/* The pool cash-flow function of a CONTRIBUTED_CF deal: the pool's
** contributed record chosen by CCFNO copied into the vectors; returns its
** last period. */
int cm_contribute_pool_cf(void *handle, struct POOL_INFO *pip, int n, int month, double *prin, double *intr,
                          double *cf, double *bal);
/* Copies pool period p of S into the collateral-period layout of T;
** true when pool period p closes its collateral period. */
int cm_shift_poolmb_cf(CMO *cmop, struct POOL_INFO *pip, MB *srcp, MB *dstp, int p, int mode, int keep,
                       const int64_t *paydates, int npaydates);

/* Child-deal schedules (engine/collatrun/cmochild_sched.h). */
#include "engine/collatrun/cmochild_sched.h"

/* Host asset overrides (engine/collatrun/cmoovrd_cf.h). */
#include "engine/collatrun/cmoovrd_cf.h"

/* Collateral redemption: the per-pool state and the compute / apply entry. */
typedef struct REDEEM_STATE {
    void *rs_workp;            /* the pool's work record, NULL none */
    unsigned char rs_io_only;  /* the pool holds no principal */
    double rs_defbal_redeemed; /* defaulted balance redeemed */
    double rs_defbal_proceeds; /* money for the defaulted balance */
} REDEEM_STATE;
/* Compute (apply 0): the proceeds of the pool redeemed at period per of
** balv (per - 1 with prev_bal), at price per unit of balance, kept on the
** block; without balv, from the state's work record. Apply: books the
** block's kept proceeds into period per and clears its balance
** (engine/collatrun/cmocollat_redeem.cpp). */
double cm_redeem_collat(CMO *cmop, struct POOL_INFO *pip, MB *mbp, double *balv, int per, int prev_bal, int apply,
                        REDEEM_STATE *statep, double price);
/* Interest accrued on the pool from the start of its accrual period that
** holds date up to date. */
double cm_compute_redeem_with_accruedint(CMO *cmop, struct POOL_INFO *pip, int per, int64_t date);

/* ---- Steps both collateral runs share (engine/collatrun/cmocollat_run.cpp) ---- */
/* The pool periods of a pool redeemed in termination period r, sold as a
** transaction from its own block: q2 the period whose balance is sold, q1
** the period that receives the proceeds. Without shifting both are the
** compute period; a shifting deal takes the pool period that pays into r,
** looking from r + 1 down to r - 1: one paying into r gives both, one
** paying before r gives q2 with the proceeds in the period after it; else
** both are r - 1. */
void cm_redeemed_pool_sale_periods(CMO *cmop, struct POOL_INFO *pip, int r, int compute_per, int *q1p, int *q2p);


/* The loan calculator refused pool period k of the pool (code its answer,
** 0 when not known): a fatal error naming the deal, the pool and the period. */
void cm_calculator_refuses(CMO *cmop, struct POOL_INFO *pip, int k, int code);
/* A single-bond deal's pool: its bond's flows laid out by the bond
** calculator into the block's vectors; returns the periods filled. A pool
** without a bond description, or whose bond cannot be priced, is a fatal
** error naming the pool. */
int cm_collat_bond_calc(CMO *cmop, struct POOL_INFO *pip, MB *mbp);
/* The calculator block the deal's pools run in: its own, else its top
** deal's; a deal with neither is a fatal error of fn. */
MB *cm_collat_pool_mbp(CMO *cmop, const char *fn);

/* Re-securitised pools (engine/collatrun/cmoreremic.h). */
#include "engine/collatrun/cmoreremic.h"

#endif
