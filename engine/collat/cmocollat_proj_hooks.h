/*
** What the collateral readers need of the collateral projection while a
** deal is read: the deferred-interest amount of a new loan (the DEFERINT
** record's CURAMT ROLL_FROM_ISSUE, a short run of the loan on the deal's
** scratch calculator block), a mega pool's floating block coupon, a pool's
** business-day pay date, the collateral set-up of a child deal a pool
** links to, the accrual fraction of a collateral transaction's interest,
** the average of a loan read as phases and the address of the
** contributed-flows pool function. The projection's modules register them
** at static initialisation (engine/calcbridge/cmopi_to_mbs.cpp,
** engine/collatrun/cmocollat_paydate.cpp, engine/collatrun/cmocollat_setup.cpp,
** engine/collatrun/cmocollat_period.cpp, engine/loanstep/cmombs_accr.cpp,
** engine/clustering/cmoclust_accum.cpp); the readers call them here. A call
** while its hook is missing is the engine's internal error, never a step
** skipped in silence.
**
** Ownership: the hooks are plain function pointers, set once and never
** freed.
*/
#ifndef CMOCOLLAT_PROJ_HOOKS_H
#define CMOCOLLAT_PROJ_HOOKS_H

#include <cstdint>

struct CMO;
struct POOL_INFO;
struct BLOCK;
struct PI_PHASE;
struct DAYCOUNT;
struct BUSINESSDAY;

/* ---- The calls ---- */

/* Runs the pool, as set up by the caller, from age 0 at balance start over
** periods 1 .. n: after each period *deferintp takes the deferred-interest
** balance (0 without that vector), and after period p *balp the balance;
** a period the calculator refuses or the loan's end sets *deferintp to 0
** and stops the run. Values the run does not reach are left as given. */
void cm_collat_proj_deferint(struct CMO *cmop, struct POOL_INFO *pip, double start, int n, int p, double *deferintp,
                             double *balp);
/* A mega pool's floating coupon of the block (cm_mbspool_float_blkcoupon). */
void cm_collat_proj_mega_float_coupon(struct CMO *cmop, struct BLOCK *blkp);
/* The pool's business-day adjusted pay date for a collateral pay date
** (cm_coll_paydate_to_bd_adj_pool_paydate). */
int64_t cm_collat_proj_pool_bd_paydate(struct CMO *cmop, struct POOL_INFO *pip, int64_t date);
/* The collateral set-up of a deal (cmo_setup_collat_cf, full as there). */
int cm_collat_proj_setup_collat_cf(struct CMO *cmop, int full);

/* The accrual fraction of a rate over a period of the loan step
** (cmo_calc_mb_rate_fracper, its arguments as there): a collateral
** transaction's accrued interest. */
double cm_collat_proj_rate_fracper(struct CMO *cmop, int64_t date, int per, const struct DAYCOUNT *dcp,
                                   const struct BUSINESSDAY *bdp, int day, double days_given, double rate,
                                   double factor, double scale, int nmonths_back, double *out_days,
                                   double *out_basis_days);

/* Makes the loan the weighted average of its phases from first on that
** carry balance and are not read as interest, through the clustering's
** sums (the loan keeps what it was when a phase is left out); the sums are
** released on every way out. */
void cm_collat_proj_average_phases(struct CMO *cmop, struct POOL_INFO *pip, struct PI_PHASE *first);

/* The contributed-flows pool function (cm_contribute_pool_cf), which the
** deal-information reader installs as the deal's pool cash-flow function
** (cmo_override_pool_cf_fcn). */
void *cm_collat_proj_contribute_pool_cf_fcn(struct CMO *cmop);

/* ---- Registration ---- */

typedef void (*CM_DEFERINT_PROJ_FCN)(struct CMO *cmop, struct POOL_INFO *pip, double start, int n, int p,
                                     double *deferintp, double *balp);
typedef void (*CM_BLOCK_COUPON_FCN)(struct CMO *cmop, struct BLOCK *blkp);
typedef int64_t (*CM_POOL_PAYDATE_FCN)(struct CMO *cmop, struct POOL_INFO *pip, int64_t date);
typedef int (*CM_SETUP_COLLAT_CF_FCN)(struct CMO *cmop, int full);
typedef void (*CM_AVERAGE_PHASES_FCN)(struct CMO *cmop, struct POOL_INFO *pip, struct PI_PHASE *first);
typedef double (*CM_RATE_FRACPER_FCN)(struct CMO *cmop, int64_t date, int per, const struct DAYCOUNT *dcp,
                                      const struct BUSINESSDAY *bdp, int day, double days_given, double rate,
                                      double factor, double scale, int nmonths_back, double *out_days,
                                      double *out_basis_days);

/* Set by the pool-to-calculator conversion. */
void cm_collat_set_deferint_proj_hook(CM_DEFERINT_PROJ_FCN fcn);
void cm_collat_set_mega_float_coupon_hook(CM_BLOCK_COUPON_FCN fcn);
/* Set by the collateral pay dates. */
void cm_collat_set_pool_bd_paydate_hook(CM_POOL_PAYDATE_FCN fcn);
/* Set by the collateral set-up. */
void cm_collat_set_setup_collat_cf_hook(CM_SETUP_COLLAT_CF_FCN fcn);
/* Set by the collateral period (engine/collatrun/cmocollat_period.cpp). */
void cm_collat_set_contribute_pool_cf_fcn(void *fcn);
/* Set by the clustering. */
void cm_collat_set_average_phases_hook(CM_AVERAGE_PHASES_FCN fcn);
/* Set by the loan step's accrual. */
void cm_collat_set_rate_fracper_hook(CM_RATE_FRACPER_FCN fcn);

#endif
