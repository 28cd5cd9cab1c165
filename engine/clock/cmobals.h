/*
** Balances at a date (engine/clock/cmobals.cpp). cmo_calc_bals and
** cm_get_tr_orig_bal are declared in engine/load/cmoinfo.h,
** cm_calc_tranche_py_factor in engine/records/cmoexpense.h and
** cm_coll_orig_bal in engine/clock/cmoshare.h.
*/
#ifndef ENGINE_MODEL_CMOBALS_H
#define ENGINE_MODEL_CMOBALS_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct BLOCK;

/* The balance kinds of cmo_calc_bals. */
enum { CM_BAL_ORIG = 1, CM_BAL_SETTLE = 2, CM_BAL_LATEST = 4, CM_BAL_CURRENT = 16, CM_BAL_ISSUED = 32 };

/* A block's original balance as of a date: 0 for a block created in a later
** month unless skip_creation; ratio asks for the reduced original balance. */
double cmo_get_blk_orig_bal(CMO *cmop, struct BLOCK *bp, int ratio, int skip_creation, int64_t asof);
/* The original balance times the factor; the factor alone for a block
** without an original balance (a notional block keeps it in its factor). */
double cm_bal_at_factor(const struct BLOCK *bp, double factor);
/* The deal's intrinsic original balance (cmo_intrinsic_origbal). */
double cm_get_deal_intrinsic_origbal(CMO *cmop);
/* Clears the factors of a block created in a period after the given one. */
void cm_reset_pre_creation_trblk_factors(CMO *cmop, struct BLOCK *bp, int period);
/* The block's intrinsic balance ratio for kind 1, 2, 4 or 16 (1.0 without
** record), stored in its record. */
double cm_calc_pb_intrinsic_balratio(CMO *cmop, struct BLOCK *bp, int kind);

#endif
