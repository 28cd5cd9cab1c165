/*
** The collateral run set-up (engine/collatrun/cmocollat_setup.cpp).
*/
#ifndef CMOCOLLAT_SETUP_H
#define CMOCOLLAT_SETUP_H

#include "engine/calc/cmbs.h"
#include "engine/runtime/cmo.h"

struct POOL_INFO;
struct PI_STL;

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

/* Copies the deal's index use and forecasts down to a child deal of its
** tree (engine/collatrun/cmocollat_setup_tree.cpp): the forecasts are shared
** references, the child's filled-cell counts start again at 0. */
void cm_propagate_index_down(CMO *fromp, CMO *top);

/* The top deal's set-up of every other deal of its tree, in chain order:
** each takes the top deal's index forecasts and is set up in turn. */
void cm_setup_collat_cf_tree(CMO *cmop, int full);

/* Grows the run by n periods: the run's longest terms and, unless a
** closing-schedule run fixes it, its last period. */
void cm_adjust_lastper_remterms(CMO *cmop, int n);
/* Makes or clears the deal's current-balance record (1,237 entries). */
void cm_zero_deal_vcurbal(CMO *cmop);

#endif
