/*
** INTERNAL: services of the pool calculator bridge that the deal vectors
** call (engine/calcbridge/cmotrmb.cpp). Those not built yet raise
** "<function>: not yet supported".
*/
#ifndef CMOVECTS_SVC_H
#define CMOVECTS_SVC_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct BOND;
struct MB;

/* The deal's bond calculator record (the given one reused) with its vectors. */
BOND *cmobd_alloc(CMO *cmop, BOND *bondp);
/* Entries each vector of a record made or sized by cmobd_alloc holds (0:
** none). */
int cmobd_capacity(const BOND *bondp);
/* Frees a bond record's vectors (the record stays). */
void cmobd_free(CMO *cmop, BOND *bondp);
/* The record's flows, bounded by the entries cmobd_alloc gave its vectors;
** 1 when the record's terms need more (or the calculator refuses). */
int cmobd_calcflows(CMO *cmop, BOND *bondp);
/* Allocates or grows a block's loss, default and recovery vectors. */
void cmomb_alloc_realloc_lossvects(CMO *cmop, MB *mbp);
/* Grows a vector from old_bytes to new_bytes (zero-filled growth) and moves
** its last min(old, new, tail) bytes to the end, clearing their old place. */
void *cmo_realloc_vect_copy_tail(CMO *cmop, void *vectp, int64_t old_bytes, int64_t new_bytes, int64_t tail_bytes);

#endif
