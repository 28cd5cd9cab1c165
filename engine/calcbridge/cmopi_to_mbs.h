/*
** Pool to calculator conversion (engine/calcbridge/cmopi_to_mbs.cpp).
*/
#ifndef CMOPI_TO_MBS_H
#define CMOPI_TO_MBS_H

#include <cstdint>

#include "engine/calc/cmbs.h"
#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* Fills the block from the pool; the block carries cmbs__init's defaults
** and its vectors. */
void cm_pi_to_mbs(CMO *cmop, struct POOL_INFO *pip, MB *mbp);
/* The same for one pool of many converted while the deal and the run stay
** as they are: deal_need is cm_deal_needs_1per_fcn, taken once for them. */
void cm_pi_to_mbs_deal_need(CMO *cmop, struct POOL_INFO *pip, MB *mbp, int deal_need);
/* The per-period rate vectors of a block whose coupon changes over the
** run (mb_rate_vects): made at the block's length for the deal's pool
** block (the running worker's), which keeps them; entry 0 of the coupon
** and servicing vectors takes the block's rates. */
void cm_provide_mb_rate_vects(CMO *cmop, MB *mbp);
/* The pool's yield-maintenance terms into its block. */
void cm_pi_to_mbs_ym(CMO *cmop, struct POOL_INFO *pip, MB *mbp);
/* The rule-of-78 yield-maintenance factor of the pool at the period
** (engine/calcbridge/cmopi_to_mbs_ym.cpp); 0 past its term. */
double cm_eval_ym_rule78(CMO *cmop, struct POOL_INFO *pip, int period);

/* ---- Speeds implied by balances (engine/calcbridge/cmoprep_rate.cpp) ---- */

/* The one speed of the type (1 SMM, 2 CPR, 3 PSA, 4 ABS, 5 MHP, 6 HEP, 7
** PPC) that carries the pools (NULL-terminated) from their balances
** pi_curbal at startper to the total at endper; CM_PREP_RATE_UNSOLVED when it
** cannot be solved. Each pool's pi_factors[2] receives its end balance over its
** original balance (0 without one). endper <= startper and other types are
** fatal. */
#define CM_PREP_RATE_UNSOLVED 9999999.0
double cm_calc_pools_prep_rate(CMO *cmop, struct POOL_INFO **pools, int startper, int endper, int type, double total);
/* The speed of the type that takes the pool from start_balance, months_back
** months ago, to its current balance; 0 when none does. */
double cm_calc_prep_rate(CMO *cmop, struct POOL_INFO *pip, int months_back, int type, double start_balance);
/* Resets the scratch block for the light conversion (monthly, no callback). */
void cm_initpcpmbp(CMO *cmop, MB *mbp);
/* The light conversion of a pool, its age moved by shift months; returns
** the block's prepayment curve. */
void *cm_pip2pcpmbp(CMO *cmop, MB *mbp, struct POOL_INFO *pip, int shift);
struct PoolsPrepRate;
/* The total balance of the solver's pools at its end period at the speed. */
double cm__do_pools_prep_rate(struct PoolsPrepRate *ctxp, double speed);

/* The pool's payments per year (12 when unknown); both outputs 0 first. */
int cmo_pi_to_freq(CMO *cmop, struct POOL_INFO *pip, int remterm, int16_t *first_payp, int16_t *next_payp);

/* The first condition that makes the pool need the per-loan step callback
** (1 the deal has COLLAT #vars, 3 penalties modelled or balloon extensions, 5 a drawing loan, 6 ARM
** step-ups or a later stage, 7 a loan-status list, 12 a revenue pool, 15 a
** reverse mortgage, 16 the run's cash-flow adjustments), 0 none. */
int cm_pool_needs_1per_fcn(CMO *cmop, const struct POOL_INFO *pip);
/* The deal's and the run's own condition among those (the one a pool with
** no loan terms of its own, no ARM stages, status list or servicing
** record, and no revenue stream, takes), 0 none. */
int cm_deal_needs_1per_fcn(CMO *cmop);
struct SCEN_CF_SCHED;
/* The pool's asset cash-flow record with that number (SCENARIO lines, the
** first numbered 1), from its servicing record's list; NULL without a
** servicing record, with an empty list or no match. */
struct SCEN_CF_SCHED *cm_ccfno_to_ccfp(CMO *cmop, struct POOL_INFO *pip, int number);
/* Installs or clears the per-loan step callback (*needp: it is needed). */
void cm_check_to_setup_mb_user_1per_fcn(CMO *cmop, struct POOL_INFO *pip, MB *mbp, int *needp);

/* ---- Deal schedules of SCHEDULE and PMT_SCHEDULE pools ---- */

struct SCHED;
/* Extends a deal schedule backwards, once, so that it starts in the deal's
** issue month or before: leading dates one month apart, amounts 0. The
** collateral set-up does this for every schedule a pool amortises on,
** before any worker reads one. */
void cm_align_deal_amort_sched(CMO *cmop, struct SCHED *schedp);
void cm_align_pool_amort_scheds(CMO *cmop);
/* Points the block's amortisation schedule at a deal schedule: entry g of
** the block (loan ages) is the schedule's first amount, g the months from
** the issue date to its first date plus the offset. The block reads the
** schedule and never changes it; counts that end before the block's first
** period give no schedule. */
void cm_mb_amort_sched_from_sap(CMO *cmop, MB *mbp, struct SCHED *schedp, int offset);

struct BLOCK;
/* Gives a block without a coupon formula the collateral's net rate as its
** floating coupon. */
void cm_mbspool_float_blkcoupon(CMO *cmop, struct BLOCK *blkp);

/* Saves (flag bit 1), switches off (4) or restores (2) the cash-flow
** assumption settings that a run without collateral activity changes, in
** a save area (CMO_NOACT_SAVE; the deal's own is cmo_noactivity_savep)
** and, with a block, the block's in a second area (CMO_NOACT_MBSAVE);
** bit 8 does nothing on a worker thread. The public calls restore with 10
** after a caught error. Built in engine/collatrun/cmocpy.cpp. */
void cmo_reset_assum_no_activity(CMO *cmop, struct MB *mbp, int flags, void *savep, void *mb_savep);

#endif
