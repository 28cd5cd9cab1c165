/*
** The collateral run set-up (engine/model/cmocollat_setup.cpp).
*/
#ifndef CMOCOLLAT_SETUP_H
#define CMOCOLLAT_SETUP_H

#include "calc/cmbs.h"
#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* The number of collateral periods the run needs; full is 1 before a run
** or at opening, 0 after a change of the collateral set. */
int cmo_setup_collat_cf(CMO *cmop, int full);

/* Refines the deal's cash-flow reinvestment type (cmo_cf_reinvestment_state)
** once its reinvestment sources are known: 0 and 1 stay (no reinvestment),
** any higher type becomes the refined one; returns the type. */
int cm_refine_cf_reinv_type(CMO *cmop);

/* The collateral run's pay-down check of a projected pool: a balance of
** more than 0.01 left at maturity is reported at error-checking level 12. */
void cm_check_pool_pays_down(CMO *cmop, struct POOL_INFO *pip, const MB *mbp);

#endif
