/*
** Calculator memory (engine/model/cmombs_mem.cpp): cmomb_alloc_realloc and
** cmo_mb_free are declared in engine/runtime/cmothread_svc.h.
*/
#ifndef CMOMBS_MEM_H
#define CMOMBS_MEM_H

#include "engine/runtime/cmo.h"

/* Grow-or-allocate of one per-period vector: a missing vector gets
** new_nper + 21 zeroed doubles; an existing one made for old_nper periods
** grows (zero-filled) when old_nper is smaller; nothing is shrunk. */
void cm_provide_vect(CMO *cmop, double **vp, int old_nper, int new_nper);
/* Frees a per-period vector and clears the pointer. */
void cm_release_vect(CMO *cmop, double **vp);

/* Releases the deal's own calculator blocks (pool, shifted-pool, utility
** and scratch blocks); group blocks go with their groups. */
void cm_free_deal_mbps(CMO *cmop);

#endif
