/*
** The settlement figures of an update month: the block coupons taken at
** the month and the settlement, a tranche's coupon as the average of its
** blocks', the tranches' settlement information, the blocks' settlement
** balances and the tranche history record of the month
** (cmosettle_accr.cpp, cmosettle_bal.cpp, cmotr_hist_save.cpp), with the walk
** back through the update files that finishes each month with them
** (cmoclock_hist.cpp).
**
** The deal is read with these: the loading driver, the clock, the
** collateral and the block readers reach the walk, the settlement balances,
** the accrued interest and the coupons' recalculation through the doors of
** engine/clock/cmosettle_hooks.h. Everything here works on the deal's own
** records and allocates only the tranches' history storage, which the
** tranche owns.
*/
#ifndef CMOACCT_SETTLE_H
#define CMOACCT_SETTLE_H

#include "engine/runtime/cmo.h"

struct BLOCK;
struct TRANCHE;

/* ---- Coupons and accrued interest at the settlement (cmosettle_accr.cpp) ---- */

/* The block's coupons for the update month being applied and the settlement. */
void cm_setup_blk_coupon_info(CMO *cmop, struct BLOCK *blkp);
/* The tranche's coupon averaged over its blocks (mode 0..6, coupon kind 1 or 2). */
double cm_calc_tranche_coupon(CMO *cmop, struct TRANCHE *trp, int mode, int kind);
/* t_orig_coupon and t_orig_coupon2, unless an update file has been read. */
void cm_calc_tranche_orig_coupon(CMO *cmop, struct TRANCHE *trp);
/* The tranche's accrued interest, settlement coupons and (with the flag) factors. */
void cm_cdu_tranche_settle_info(CMO *cmop, struct TRANCHE *trp, int with_factors);

/* ---- Balances at the settlement (cmosettle_bal.cpp) ---- */

/* Applies the update being read to the block's settlement balances,
** coupons and accrued interest. */
void cm_cdu_block_settle_info(CMO *cmop, struct BLOCK *blkp);
/* A notional block's notional balance, or a notional-when-no-balance
** block's balance, or else the interest balance taken from the balance. */
void cm_calc_block_known_notional_bal(CMO *cmop, struct BLOCK *blkp);

/* ---- The tranche history of a month (cmotr_hist_save.cpp) ---- */

/* Fills the tranche's history record of the update month being read;
** returns its index. */
int cm_save_hist_tr_info(CMO *cmop, struct TRANCHE *trp);
/* The tranche coupon its update-file identifier line gave, else 0. */
double cm_reported_tranche_cdu_coupon(CMO *cmop, struct TRANCHE *trp);

#endif
