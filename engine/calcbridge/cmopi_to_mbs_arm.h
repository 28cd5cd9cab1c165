/*
** ARM terms for the calculator (engine/calcbridge/cmopi_to_mbs_arm.cpp):
** the fixed terms of the stage in force, the index rate path of a block
** (index history for resets already determined, the run's forecast for
** the rest), the reset counters after a
** shift of age, the index determination date of a loan period and the
** forward coupon of an ARM pool. The block owns nothing new: its index
** vector and rate vectors come from calculator memory.
*/
#ifndef CMOPI_TO_MBS_ARM_H
#define CMOPI_TO_MBS_ARM_H

#include <cstdint>

#include "engine/calc/cmbs.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmo.h"

struct PI_ARM;
struct POOL_INFO;
struct INDEX_INFO;

/* The stage in force at an age (cm_get_current_armp) is the ARM terms'
** own (engine/collat/loanterms/cmopiserv.h, included here). */
/* Moves the stage's rate and payment reset counters by a shift of the
** loan's age of s months, keeping each counter within one reset period. */
void cm_adjust_arm_tillreset(CMO *cmop, struct PI_ARM *armp, int s);

/* ---- Terms and index path of the block ---- */

/* Copies the stage's fixed terms (multiplier, margin, reset counters,
** caps, floors, payment limits, negative amortisation) into the block. */
void cm_pi_to_mbs_arm_static(CMO *cmop, struct POOL_INFO *pip, struct PI_ARM *armp, MB *mbp);
/* Fills the block's index vector: every period of the run (whole != 0) or
** the one period. Returns the block's remaining term in whole-run mode. */
int cmo_pi_to_mbs_arm(CMO *cmop, struct POOL_INFO *pip, MB *mbp, int whole, int period);
/* Months of lookback: whole 30-day months started, 0 without lookback. */
int cm_arm_lookback_months(int lookback_days);
/* The history span H of the stage at the deal's clock: periods 1 .. H - 1
** are resets whose index is already known. */
int cm_arm_history_span(CMO *cmop, const struct POOL_INFO *pip, const struct PI_ARM *armp);
/* The date (YYYYMMDD) on which the index of loan period k is read: the
** loan pay date of the period less the stage's lookback days, on 30-day
** months. */
int64_t cm_loan_arm_resetper_to_idx_need_date(CMO *cmop, struct INDEX_INFO *infop, struct POOL_INFO *pip,
                                              struct PI_ARM *armp, int k);
/* The index value of the stage for loan period k. */
double cm_get_index_val_for_loan_arm_resetper(CMO *cmop, struct POOL_INFO *pip, struct PI_ARM *armp, int k);
/* Moves the pool's net rate to the coupon its first stage gives after the
** months, the index at its tax-reporting value. */
void cm_adjust_arm_coupon(CMO *cmop, struct POOL_INFO *pip, int months);

#endif
