/*
** Pass-through rates of collateral groups as the block readers and the
** deal functions ask for them.
*/
#ifndef CMOGROUP_PASSTHRU_H
#define CMOGROUP_PASSTHRU_H

#include "engine/runtime/cmo.h"

/* The group's pass-through rate for the strip kind (0 the whole group, -2
** the interest-only strip, -1 none, n strip n); an undefined rate raises
** the message (fatal, with the group number). */
double cm_pass_thru_rate(CMO *cmop, int groupno, int xrs_type, const char *message);

#endif
