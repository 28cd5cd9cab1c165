/*
** Balances at a date (engine/model/cmobals.cpp). cmo_calc_bals and
** cm_get_tr_orig_bal are declared in engine/parse/cmoinfo.h,
** cm_calc_tranche_py_factor in engine/parse/cmoexpense.h and
** cm_coll_orig_bal in engine/model/cmoshare.h.
*/
#ifndef ENGINE_MODEL_CMOBALS_H
#define ENGINE_MODEL_CMOBALS_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct BLOCK;

/* A block's original balance as of a date: 0 for a block created in a later
** month unless skip_creation; ratio asks for the reduced original balance. */
double cmo_get_blk_orig_bal(CMO *cmop, struct BLOCK *bp, int ratio, int skip_creation, int64_t asof);

#endif
