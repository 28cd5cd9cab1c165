/*
** The collateral of a deal tree put back to what its files gave, before a
** step parse or after a run changed it (engine/collatrun/cmocdu_collat_reset.cpp).
*/
#ifndef CMOCDU_COLLAT_RESET_H
#define CMOCDU_COLLAT_RESET_H

#include "engine/runtime/cmo.h"

/* Every deal of the tree from its top deal (a child deal: itself alone). */
void cm_reset_collat_to_step_parse(CMO *cmop);
/* One deal: collateral added by reinvestment, then the altered original balances. */
void cm_reset_deal_collat_to_step_parse(CMO *cmop);
/* The pools' overridden original balances given back. */
void cm_reset_altered_pi_origbals(CMO *cmop);

#endif
