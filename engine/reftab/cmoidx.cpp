/*
** The index catalogue's built-in names and their lookup.
*/
#include "engine/reftab/cmoidx.h"

#include "engine/runtime/cmoerr.h"
#include "sys/commutil_hash.h"

// The position of a name is its index number, so the order must hold: CMT_10YR stands at 8, as
// CMO_INDEX_CMT_10YR expects, and MISC_1 to MISC_3 at 22 to 24, which other code tests by number.
const char *const index_list[CMOENV_N_BUILTIN_INDEXES + 1] = {
    "LIBOR_1MO", "LIBOR_3MO", "LIBOR_6MO", "LIBOR_1YR",      "CMT_3MO",         "CMT_1YR", "CMT_5YR",
    "CMT_7YR",   "CMT_10YR",  "COFI_11",   "PRIME",          "CMT_3YR",         "CMT_2YR", "CMT_6MO",
    "YEN",       "CMT_30YR",  "CONTRACT",  "COF",            "CD_6MO",          "MONEY_MKT",
    "LIBOR_2YR_SWAP", "LIBOR_10YR_SWAP", "MISC_1", "MISC_2", "MISC_3", "UNKNOWN", nullptr};

// A hit at position i is returned as index i, so 10YR_TREASURY at 8 reads as CMT_10YR.
const char *const index2_list[CMO_N_INDEX2 + 1] = {
    "1MO_LIBOR", "3MO_LIBOR", "6MO_LIBOR", "1YR_LIBOR", "3mo_t", "1YR_TREASURY", "5yr_t",  "7YR_TREASURY",
    "10YR_TREASURY", "COFI11", "PRIME",   "3yr_t",     "2yr_t", "6mo_t",        "yen",    "30yr_t",
    "FNMA_30YR", nullptr};

int cm_index_name_to_no(CMO *cmop, const char *name, int len)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    // Without the hash the answer is -1, so the caller sees an unknown name.
    if (!envp || !envp->cmoenv_hashp || !envp->cmoenv_hashp->cmoenv_hash_slots[CMO_INDEX_HASH_SLOT]) return -1;
    return norvasys_hash_lookup_by_len(name, len, envp->cmoenv_hashp->cmoenv_hash_slots[CMO_INDEX_HASH_SLOT]);
}
