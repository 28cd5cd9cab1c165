/*
** The host's switches that ignore accumulated shortfalls of blocks
** (engine/records/tranches/cmotranche_shortfall.cpp), read from the host's
** alter-use settings of the deal (cmo_alterusep). Nothing is allocated.
*/
#ifndef CMOTRANCHE_SHORTFALL_H
#define CMOTRANCHE_SHORTFALL_H

#include "engine/runtime/cmo.h"

/* 1 when the host's altu_ignore_block_accum_shortfalls mask ignores the
** shortfall kind (0 to 11) read from an update file (mode 0) or added
** during the run (mode 1); 0 when the mask is 0. */
int cm_ignore_accum_shortfall(CMO *cmop, int kind, int mode);

#endif
