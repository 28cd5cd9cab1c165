/*
** The index catalogue: the built-in index names that open every
** environment's index name list (numbers 0 to 25), and the old names that
** stand for the first 17 of them in deal formulas.
**
** The environment holds the name list (cmoenv_index_names) and its hash
** (hash slot 6, a name's value is its number); both are made with the
** environment and released with it.
*/
#ifndef CMOIDX_H
#define CMOIDX_H

#include "engine/runtime/cmo.h"

enum { CMO_INDEX_HASH_SLOT = 6, CMO_INDEX_CMT_10YR = 8, CMO_N_INDEX2 = 17 };

/* LIBOR_1MO .. UNKNOWN, then NULL. */
extern const char *const index_list[];
/* "1MO_LIBOR" .. "FNMA_30YR", then NULL: entry i stands for index i. */
extern const char *const index2_list[];

/* The number of an index name in the environment's list (its hash), or -1. */
int cm_index_name_to_no(CMO *cmop, const char *name, int len);

#endif
