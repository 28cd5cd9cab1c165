/*
** Collateral terms of a deal tree: each deal's per-period collateral
** vectors cover the longest collateral term of the deal and of every deal
** below it, measured from the deal's own current period.
*/
#ifndef CMOCOLLAT_TERMS_H
#define CMOCOLLAT_TERMS_H

#include "engine/runtime/cmo.h"

enum { CMO_MAX_COLLAT_NPER = 1200, CMO_CURPER_OFFSET_UNSET = 1200 };

/* Re-clusters deals that received exploded collateral (flag nonzero), clears
** old cluster records, sets the offsets and pulls children's terms up. */
void cm_reprocess_collat_info(CMO *cmop, int flag);
/* The range of current-period offsets at which the top deal reaches each deal. */
void cm_set_curper_offsets(CMO *cmop, int depth);
/* Pulls children's terms up through the tree below the deal; flag nonzero
** reallocates the collateral vectors of every changed deal. */
void cmo_update_all_child_max_collat_terms(CMO *cmop, int flag);
/* 1 when some term of the parent is below the child's shifted term; with
** apply nonzero also raises them (period counts capped at 1200). */
int cm_propagate_child_max_collat_terms(CMO *parentp, CMO *childp, int apply);
/* The collateral period count and the cash-flow vector size. */
void cm_setup_collat_terms(CMO *cmop, int add_options);
/* Reallocates the collateral vectors to the collateral period count. */
void cm_alloc_collat_vects(CMO *cmop);

/* The child's update period less the parent's less their period difference. */
int cm_child_cdu_advanced_npers(CMO *parentp, CMO *childp);

/* Services of the collateral cash-flow drivers (engine/collatrun/cmocolcf_later.cpp). */
void cm_set_max_pools_lifeterm(CMO *cmop);
int cm_calc_nonmonthly_remterm_ext(CMO *cmop, int term, int with_blocks);
int cm_nmos_till_termdate(CMO *cmop);

#endif
