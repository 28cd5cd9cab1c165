/*
** The run's prepayment speeds (engine/api/cmoi_speeds.cpp).
*/
#ifndef CMOI_SPEEDS_H
#define CMOI_SPEEDS_H

#include "engine/runtime/cmo.h"

/* Speed type codes of the run (positions in the speed-unit list). */
enum { CMO_SPEED_NONE = 0, CMO_SPEED_SMM = 1, CMO_SPEED_CPR = 2, CMO_SPEED_VCPR = 12 };

/* Sets the run's speed on the deal, its pool calculator block and group
** 0's block: a speed type, n_speeds entries of vspeeds (1-based, entry 0
** unused) and the speed callback. */
void cmo_ispeeds(CMO *cmop, int speed_type, int n_speeds, const double *vspeeds, void *speed_fcn);

#endif
