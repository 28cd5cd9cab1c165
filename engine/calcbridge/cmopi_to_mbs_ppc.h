/*
** Prepayment curves of the calculator block from a collateral group's
** DEFINE PREPAY PPC curve (engine/calcbridge/cmopi_to_mbs_ppc.cpp).
*/
#ifndef CMOPI_TO_MBS_PPC_H
#define CMOPI_TO_MBS_PPC_H

#include "engine/calc/cmbs.h"
#include "engine/runtime/cmo.h"

struct PPC;
struct POOL_INFO;

/* The curve of the deal's group (draw: its draw curve), else group 0's,
** else for a draw the prepayment curve by the same search; NULL none. An
** unknown group raises "can't find GROUP# %d ". */
struct PPC *cm_find_deal_ppcp(CMO *cmop, int groupno, int draw);
/* The group curve that applies to the pool (draw: 128 asks for a draw
** curve): for a pool of a child deal run under its parent, the parent
** deal's curve for the group of the first parent pool the pool backs
** (through the groups of the tranches it supports, else whatever the
** groups), unless the assumptions' cfa_ppc_curve_use is 1; otherwise, and
** when it backs none, its own deal's curve for its group. */
struct PPC *cm_find_ppcp(CMO *cmop, struct POOL_INFO *pip, int draw);
/* The block's curve for the speed code (bit 128, a draw speed, is cleared in
** place): PPC (7, 17) from the pool's group, HPC (27) and HDC (28) from the
** top deal's reverse-mortgage curves, FNMPS (90) from entries 1 to 4 of
** the prepayment assumption vector (the code becomes PPC and the speed
** entry 4). The old curve is refilled, or freed when none applies; NULL
** when no curve is needed. */
MBPPC *cmo_ppc_to_mbppc(CMO *cmop, struct POOL_INFO *pip, MBPPC *old, unsigned char *codep, double *speedp,
                        const double *assump);

/* Fills the block's curve from the group's: the ramp still ahead in the
** deal's current period when the curve ignores the loan's age, else the
** whole ramp; a curve without a ramp is flat at its end value. The ramp
** vector of the block's curve is its own copy (freed first when present). */
void cm_ppcp_to_mbppcp(CMO *cmop, const struct PPC *ppcp, MBPPC *mbppcp);
/* Frees a block's curve and its ramp vector; *mbppcpp becomes NULL. */
void cm_mbppc_free(CMO *cmop, MBPPC **mbppcpp);

#endif
