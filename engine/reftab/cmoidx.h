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

/* ---- The catalogue and the deal's index records (engine/reftab/cmoidx_cat.cpp) ----
** Numbers 0 to 25 are the built-in indexes; extended indexes (DEFINE
** INDEX, INDEXES.IDL, references that may add) take the numbers above, up
** to CMO_ABS_MAX_INDEX. The INDEXES.IDL table is read once per
** environment and released with it (cm_free_env_indexes_idl). */

enum { CMO_ABS_MAX_INDEX = 500 };

/* Adds a name to the catalogue; returns its number. */
int cm_add_index_to_env_TS(CMOENV *envp, CMO *cmop, const char *name, const char *fullname, CMO_INDEXREC *rowp);
/* Adds an extended index and gives the deal its record; returns the number. */
int cm_add_new_extended_index(CMO *cmop, const char *name, const char *fullname, CMO_INDEXREC *rowp);
/* Makes the deal's records 0 .. the catalogue's highest number. */
void cm_alloc_cmo_vindex_info(CMO *cmop);
/* Names the deal's records from..to (new records: names, -1007.0, history flag). */
void cm_init_index_info_range(CMO *cmop, int from, int to);
/* Frees the names the deal's records own. */
void cm_free_index_info_names(CMO *cmop);
/* The IDL position of a name in INDEXES.IDL, or -1. */
int cm_index_from_indexes_idl_file(CMO *cmop, const char *name);
/* Adds every INDEXES.IDL index to the catalogue. */
void cm_add_indexes_idl_to_index_name_list(CMO *cmop, int skip_known);
/* The number of the INDEXES.IDL index at idlpos, adding it when missing. */
int cm_add_new_extended_index_if_needed(CMO *cmop, int idlpos, const char *name);
/* Reads INDEXES.IDL into the environment once (a thread's copy goes
** through the locked loader). */
void cm_pars_indexes_idl_file_TS(CMOENV *envp, CMO *cmop);
/* Grows the deal's records to the catalogue's highest number (deals that
** accept extended indexes only). */
void cm_fill_deal_extended_index_info(CMO *cmop);
/* Releases the environment's INDEXES.IDL table. */
void cm_free_env_indexes_idl(CMO *cmop, CMOENV *envp);
/* Lets an index fall back on the initial value of index 25 (UNKNOWN). */
void cm_inherit_unknown_initial_index(CMO *cmop, int indexno);

#endif
