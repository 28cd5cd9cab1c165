/*
** The speed codes of a run (the deal's cmo_speed_type and a calculator
** block's speed type) and their conversions from the host's speed types.
** Constants and inline conversions only; nothing is owned.
*/
#ifndef CMOSPEED_CODES_H
#define CMOSPEED_CODES_H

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

/* The deal's cached speed (cmo_speed_cached) while none is kept. */
#define CMO_SPEED_NOT_CACHED 9999999.0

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
