/*
** The per-period vectors a deal record owns: its scratch calculator
** blocks, and the vectors of its define variables, loan values and pools,
** each holding the collateral period count plus CMO_VECT_EXTRA doubles.
*/
#ifndef CMOVECTS_H
#define CMOVECTS_H

#include "engine/runtime/cmo.h"

enum { CMO_VECT_EXTRA = 21, CMO_VECT_TAIL_BYTES = 128 };

/* Sizes the deal's own vectors once the base file is read; returns the
** new one-entry integer cell (owned by the deal). */
int32_t *cmo_imalloc_vects(CMO *cmop);

/* Grows the define-variable, loan-value and pool vectors from the
** allocated count to the current collateral period count (vectors never
** shrink); allocates those that are missing. */
void cmo_imalloc_realloc_addl_vects(CMO *cmop);

/* Sizes a STSUM #var's per-period list heads (dv_stsum_lists) to the
** collateral period count plus CMO_VECT_EXTRA; the lists it holds stay, new
** heads are empty. The lists and their records are the variable's
** (engine/records/groups/cmogroup_defvar.h). */
struct DEFINEVAR;
void cm_provide_definevar_stsum_lists(CMO *cmop, struct DEFINEVAR *dvp);

/* Grows *vpp from old_n to new_n doubles (never shrinking; zero-filled
** growth), keeping the last 16 entries at the new end when keep_tail is
** set; allocates new_n doubles when *vpp is NULL. */
void cm_grow_per_vect(CMO *cmop, double **vpp, int64_t old_n, int64_t new_n, int keep_tail);

/* The deal's teardown: its scratch blocks (a top deal's own), the integer
** cell and the loan-value vector. */
void cm_free_deal_vects(CMO *cmop);

#endif
