/*
** The run's prepayment speeds (engine/cfrun/cmoi_speeds.cpp). The speed
** codes are in engine/runtime/cmospeed_codes.h, a block's take of the
** speeds in engine/collatrun/cmombs_runvects.h.
*/
#ifndef CMOI_SPEEDS_H
#define CMOI_SPEEDS_H

#include "engine/collatrun/cmombs_runvects.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmospeed_codes.h"

/* Sets the run's speeds on the deal and every deal below it, on their pool
** calculator blocks and group 0's blocks: a speed type, n_speeds entries
** of vspeeds (1-based, entry 0 unused; borrowed, it must outlive the run)
** and the speed callback. */
void cmo_ispeeds(CMO *cmop, int speed_type, int n_speeds, const double *vspeeds, void *speed_fcn);

struct POOL_INFO;
struct MB;

/* The collateral driver's pool speed callback of a run with a host
** prepayment callback: asks the host (qelm_pool_speed_fcn) for the pool,
** checks the speed type it left ("QELM_SPEED_FCN:") and gives the pool's
** block the speeds of the assumptions in force. handle: the run's handle. */
void *cmo_ipool_speed_fcn(void *handle, struct MB *mbp, int agency, int n, struct POOL_INFO *pip);

/* The flat-average-life collars search run with a host speed callback:
** after the host has set a pool's speeds, the run's trial speed stands in
** every period from the first trial period on (the host's vector
** lengthened to that period with its last speed when shorter). The vector
** is the search's own, grown as needed and freed with the search. */
struct CMO_COLLARS_RUN {
    int first_trial_period; /* 1 or more */
    double speed;           /* the trial speed of the run under way */
    double *vspeeds;        /* 1-based; entry 0 copies entry 1 */
    int cap;                /* entries allocated */
};

/* One prepayment rate of a speed type at a period converted into the
** calculator's monthly rate, through the block's work record (its speed
** type, period and curve are restored after); 9999999.0 for a converted
** type of 80. A pool with a penalty record gives a rate of 0 where its
** lockout codes (or its lockout formula, through the block's step
** callback) lock the loan out of prepayment. ppcp: the pool's curve. */
double cm_convert_prep_rate(CMO *cmop, struct POOL_INFO *pip, void *ppcp, struct MB *mbp, int speed_type, int period,
                            double rate);

#endif
