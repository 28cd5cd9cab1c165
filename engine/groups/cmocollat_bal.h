/*
** Collateral group balances (engine/groups/cmocollat_bal.cpp);
** cm_coll_orig_bal is declared in engine/clock/cmoshare.h.
*/
#ifndef ENGINE_MODEL_CMOCOLLAT_BAL_H
#define ENGINE_MODEL_CMOCOLLAT_BAL_H

#include "engine/runtime/cmo.h"

struct GROUP;
struct TRANCHE;
struct DEFINEVAR;

/* The group's original collateral balance given by ORIG_COLL_BAL. */
double cm_get_standardvar_orig_coll_bal(CMO *cmop, int groupno, struct TRANCHE *trp);
/* The group's outstanding collateral balance (its own, or its subgroups'). */
double cm_get_group_outstanding_coll_bal(CMO *cmop, struct GROUP *gp);
/* Checks ORIG_COLL_BAL of the group against its collateral section. */
void cmo_validate_standardvar_orig_coll_bal(CMO *cmop, struct DEFINEVAR *dvp, int groupno);
/* Fills the collateral pseudo tranche's first block; returns its coupon. */
double cmo_fill_collat_tr_block(CMO *cmop, struct TRANCHE *trp, int full);

#endif
