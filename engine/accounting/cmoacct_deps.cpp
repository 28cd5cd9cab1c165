/*
** Index dependencies of tranches: the indexes a tranche's coupon depends
** on, each number once, with the subname of its first record.
**
** The vectors belong to the tranche; cm_free_tranche_index_deps releases
** them.
*/
#include "engine/accounting/cmoacct.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/cmotranche.h"
#include "sys/commutil_vect.h"

namespace {
enum { INDEX_DEPS_STEP = 4 };
}

// The two vectors run in parallel: slot i of one holds an index number, slot i of the other its
// subname. Pushing 7, 9, 7 leaves a count of 2, and the third call's subname is dropped.
void cmo_push_index_dependency(CMO *cmop, TRANCHE *trp, int indexno, const char *subname)
{
    for (int i = 0; i < trp->t_n_index_deps; i++)
        if (trp->t_index_deps[i] == indexno) return;
    NORVASYS *sysp = cmopars_sysp(cmop);
    const int n = trp->t_n_index_deps;
    void *vp = trp->t_index_deps;
    vp = norvasys_extend_vect_loc(&vp, n, n + 1, sizeof(int32_t), INDEX_DEPS_STEP, sysp, nullptr);
    if (!vp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Out of memory for the tranche's index dependencies", "", "");
    // Stored before the second vector is extended, so an error there still leaves the tranche
    // holding the pointer just returned.
    trp->t_index_deps = (int32_t *)vp;
    vp = trp->t_index_dep_subnames;
    vp = norvasys_extend_vect_loc(&vp, n, n + 1, sizeof(char *), INDEX_DEPS_STEP, sysp, nullptr);
    if (!vp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Out of memory for the tranche's index dependencies", "", "");
    trp->t_index_dep_subnames = (char **)vp;
    trp->t_index_deps[n] = indexno;
    // The tranche gets its own copy, which the free routine releases; a null subname stays null
    // and is skipped there.
    trp->t_index_dep_subnames[n] = subname ? norvasys_cpymalloc(subname, sysp, nullptr) : nullptr;
    // Raised last, so the count covers only slots filled in both vectors.
    trp->t_n_index_deps = n + 1;
}

void cm_free_tranche_index_deps(CMO *cmop, TRANCHE *trp)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    const int n = trp->t_n_index_deps;
    // The strings go before the vector that holds their pointers.
    for (int i = 0; trp->t_index_dep_subnames && i < n; i++)
        if (trp->t_index_dep_subnames[i]) norvasys_free(trp->t_index_dep_subnames[i], 0, sysp, nullptr);
    void *vp = trp->t_index_deps;
    if (vp) norvasys_extend_vect_loc(&vp, n, -1, sizeof(int32_t), INDEX_DEPS_STEP, sysp, nullptr);
    vp = trp->t_index_dep_subnames;
    if (vp) norvasys_extend_vect_loc(&vp, n, -1, sizeof(char *), INDEX_DEPS_STEP, sysp, nullptr);
    // Cleared pointers and a zero count make a second call harmless and let pushes start afresh.
    trp->t_index_deps = nullptr;
    trp->t_index_dep_subnames = nullptr;
    trp->t_n_index_deps = 0;
}

int tranche_in_argsect(CMO *cmop, TRANCHE *, PAY_RULE_ARG *, int *)
{
    cm_not_yet_supported(cmop, "tranche_in_argsect");
    return 0;
}
