/*
** The collateral run set-up (engine/model/cmocollat_setup.cpp).
*/
#ifndef CMOCOLLAT_SETUP_H
#define CMOCOLLAT_SETUP_H

#include "engine/runtime/cmo.h"

/* The number of collateral periods the run needs; full is 1 before a run
** or at opening, 0 after a change of the collateral set. */
int cmo_setup_collat_cf(CMO *cmop, int full);

#endif
