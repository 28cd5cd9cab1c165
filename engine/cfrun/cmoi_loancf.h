/*
** Loan cash-flow vectors of the handle (cmoi_loancf.cpp): the fixed-length
** period vectors of the calculator blocks and the environment, and the
** handle's pointers at one block's vectors. A block owns its three
** vectors (released with the block); the environment owns its shared ones
** (released with the environment or by a free call). The handle only
** points at them. A multi-currency deal owns its collateral multiplier
** vector (released with the deal or by a free call with the multiplier
** flag). Pool cash-flow copies raise "<function>: <what>: not yet
** supported".
*/
#ifndef CMOI_LOANCF_H
#define CMOI_LOANCF_H

#include "engine/collatrun/cmombs_runvects.h"
#include "engine/runtime/cmo.h"

struct MB;
struct QELM;

/* Creates (free 0) or releases (free 1) the loan cash-flow vectors. */
void cm_alloc_loancf_vects_mbp(CMO *cmop, struct MB *mbp, CMOENV *envp, int free_flag, int mult_flag);
/* Points the handle's collateral cash-flow pointers at the block. */
void cm_set_loancf_vects_mbp(struct QELM *qelmp, CMO *cmop, struct MB *mbp, CMOENV *envp);
/* Releases the environment's loan cash-flow vectors (with the environment). */
void cm_free_env_loancf_vects(CMO *cmop, CMOENV *envp);

#endif
