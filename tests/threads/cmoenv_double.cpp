// A stand-in for the environment allocator of the deal record, until the
// library has its own: weak, so that the library's definition wins once it
// is there. It makes what the thread runtime reads: the expression parser,
// the 26 built-in index names with their records and hash table (a full
// environment only; a thread copy gets the empty hash table), and the ten
// recursion slots of a full environment.
#include <cstring>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmothread_svc.h"
#include "sys/commutil_hash.h"

namespace {
const char *const builtin_index_names[CMOENV_N_BUILTIN_INDEXES] = {
    "LIBOR_1MO", "LIBOR_3MO", "LIBOR_6MO", "LIBOR_1YR", "CMT_3MO", "CMT_1YR", "CMT_5YR", "CMT_7YR", "CMT_10YR",
    "COFI_11", "PRIME", "CMT_3YR", "CMT_2YR", "CMT_6MO", "YEN", "CMT_30YR", "CONTRACT", "COF", "CD_6MO", "MONEY_MKT",
    "LIBOR_2YR_SWAP", "LIBOR_10YR_SWAP", "MISC_1", "MISC_2", "MISC_3", "UNKNOWN"};
}

__attribute__((weak)) CMOENV *cmo_alloc_cmoenvp(CMO *cmop, QELMMISC *, int light)
{
    NORVASYS *sysp = cmop ? &cmop->cmo_sys : nullptr;
    auto *envp = static_cast<CMOENV *>(norvasys_sizemalloc_exact(sizeof(CMOENV), sysp, nullptr));
    envp->cmoenv_exprp = expr_dummy_parser("1");
    expr_set_qword_options(envp->cmoenv_exprp, 1);
    envp->cmoenv_hashp = static_cast<CMOENV_HASH *>(norvasys_sizemalloc_exact(sizeof(CMOENV_HASH), sysp, nullptr));
    if (light) {
        norvasys_make_hash_table(nullptr, 0, 8, sysp, &envp->cmoenv_hashp->cmoenv_hash_slots[6]);
        return envp;
    }
    const int n = CMOENV_N_BUILTIN_INDEXES;
    envp->cmoenv_last_indexno = n - 1;
    envp->cmoenv_index_names_cap = envp->cmoenv_index_recs_cap = n + 1;
    envp->cmoenv_index_names = static_cast<char **>(norvasys_sizemalloc_exact((n + 1) * sizeof(char *), sysp, nullptr));
    envp->cmoenv_index_recs = static_cast<CMO_INDEXREC *>(norvasys_sizemalloc_exact((n + 1) * sizeof(CMO_INDEXREC), sysp, nullptr));
    for (int i = 0; i < n; i++) envp->cmoenv_index_names[i] = norvasys_cpymalloc(builtin_index_names[i], sysp, nullptr);
    norvasys_make_hash_table(envp->cmoenv_index_names, n, 8, sysp, &envp->cmoenv_hashp->cmoenv_hash_slots[6]);
    envp->cmoenv_n_rslots = CMOENV_N_RECURSION_SLOTS;
    for (int i = 0; i < CMOENV_N_RECURSION_SLOTS; i++) envp->cmoenv_rslots[i].rslot_no = i;
    return envp;
}
