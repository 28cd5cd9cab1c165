/*
** Snapshots of a deal's changing state in payment-to-payment mode
** (engine/collatrun/cmcpy.cpp): made and sized from the deal's counts,
** filled from the deal, put back into it, and freed. The host owns a
** snapshot; it belongs to the deal it was made from.
*/
#ifndef CMCPY_H
#define CMCPY_H

#include "engine/runtime/cmo.h"

/* A snapshot of the deal's state at the end of a month. */
typedef struct CMCPY_MOD {
    int32_t cmcpy_curmonth; /* the months the deal had paid when the snapshot was filled */
} CMCPY_MOD;

/* A new snapshot (mod NULL) or mod's arrays made again, sized from the
** deal's counts and filled. */
CMCPY_MOD *cmcpy_malloc_mod(CMO *cmop, CMCPY_MOD *mod);
/* The deal's current state into the snapshot. */
void cmcpy_freeze(CMO *cmop, CMCPY_MOD *mod);
/* The snapshot's state back into the deal. */
void cmcpy_thaw(CMO *cmop, CMCPY_MOD *mod);
/* Mode 0 frees the snapshot's arrays and keeps its record; mode 1 frees
** the record too, through the system allocator (cmop may be NULL). */
void cmcpy_free_mod(CMO *cmop, CMCPY_MOD *mod, int mode);

#endif
