/*
** Prepayment curves of the calculator block from a collateral group's
** DEFINE PREPAY PPC curve (engine/collatrun/cmopi_to_mbs_ppc.cpp).
*/
#ifndef CMOPI_TO_MBS_PPC_H
#define CMOPI_TO_MBS_PPC_H

#include "engine/calc/cmbs.h"
#include "engine/runtime/cmo.h"

struct PPC;

/* Fills the block's curve from the group's: the ramp still ahead in the
** deal's current period when the curve ignores the loan's age, else the
** whole ramp; a curve without a ramp is flat at its end value. The ramp
** vector of the block's curve is its own copy (freed first when present). */
void cm_ppcp_to_mbppcp(CMO *cmop, const struct PPC *ppcp, MBPPC *mbppcp);
/* Frees a block's curve and its ramp vector; *mbppcpp becomes NULL. */
void cm_mbppc_free(CMO *cmop, MBPPC **mbppcpp);

#endif
