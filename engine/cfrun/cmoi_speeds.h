/*
** The run's prepayment speeds (engine/cfrun/cmoi_speeds.cpp).
*/
#ifndef CMOI_SPEEDS_H
#define CMOI_SPEEDS_H

#include "engine/runtime/cmo.h"

/* Speed type codes of the run (positions in the speed-unit list). */
enum {
    CMO_SPEED_NONE = 0,
    CMO_SPEED_SMM = 1,
    CMO_SPEED_CPR = 2,
    CMO_SPEED_PSA = 3,
    CMO_SPEED_VSMM = 11, /* the vector forms: one speed per period */
    CMO_SPEED_VCPR = 12,
    CMO_SPEED_VPSA = 13,
    CMO_SPEED_VSCRIPT = 80 /* the deal's PrepayScript sets each loan's speed */
};

/* Sets the run's speeds on the deal and every deal below it, on their pool
** calculator blocks and group 0's blocks: a speed type, n_speeds entries
** of vspeeds (1-based, entry 0 unused; borrowed, it must outlive the run)
** and the speed callback. */
void cmo_ispeeds(CMO *cmop, int speed_type, int n_speeds, const double *vspeeds, void *speed_fcn);

struct POOL_INFO;
struct MB;

/* A calculator block takes n_speeds entries of vspeeds (1-based): a block
** that does not own its speed vector points at vspeeds; one that does
** keeps a copy of at most the deal's maximum vector length + 21 values in
** a vector of that length (made on first use), and frees it when vspeeds
** is null. */
void cm_mb_take_speeds(CMO *cmop, struct MB *mbp, int n_speeds, const double *vspeeds);

/* The collateral driver's pool speed callback of a run with a host
** prepayment callback: asks the host (qelm_pool_speed_fcn) for the pool,
** checks the speed type it left ("QELM_SPEED_FCN:") and gives the pool's
** block the speeds of the assumptions in force. handle: the run's handle. */
void *cmo_ipool_speed_fcn(void *handle, struct MB *mbp, int agency, int n, struct POOL_INFO *pip);

/* The deal's speed code of a host speed type: a one-entry SMM or CPR its
** constant form, longer its vector form, PSA the scaled curve, 80 the
** deal's script; other types as they are. */
inline int cm_qelm_speed_to_deal(int speed_type, int n_speeds)
{
    switch (speed_type) {
    case 11: return n_speeds > 1 ? CMO_SPEED_VSMM : CMO_SPEED_SMM;
    case 12: return n_speeds > 1 ? CMO_SPEED_VCPR : CMO_SPEED_CPR;
    case 13: return CMO_SPEED_VPSA;
    case 80: return CMO_SPEED_VSCRIPT;
    default: return speed_type;
    }
}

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

/* The speed code the calculator runs for the run's speed type: no
** prepayment is a CPR of 0, a CPR vector of one entry its constant form,
** every other type its own code (the calculator refuses codes it does not
** project). */
inline int cm_speed_calc_type(int speed_type, int n_speeds)
{
    if (speed_type == CMO_SPEED_NONE) return CMO_SPEED_CPR;
    if (speed_type == CMO_SPEED_VCPR && n_speeds <= 1) return CMO_SPEED_CPR;
    return speed_type;
}

#endif
