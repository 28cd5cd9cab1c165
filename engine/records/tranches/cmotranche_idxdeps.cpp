/*
** Index dependencies of tranches: the indexes a tranche's coupon depends
** on (an index's proxy with it), each number once, with the subname of its
** first record; and the deal's Treasury references, which every tranche
** depends on once the deal says it uses Treasury rates.
**
** The vectors belong to the tranche; cm_free_tranche_index_deps releases
** them.
*/
#include "engine/records/tranches/cmotranche_idxdep.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoratecrv.h"
#include "engine/runtime/cmoerr.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_vect.h"

namespace {
enum { INDEX_DEPS_STEP = 4 };
}

namespace {

void append_index_dependency(CMO *cmop, TRANCHE *trp, int indexno, const char *subname)
{
    for (int i = 0; i < trp->t_n_index_deps; i++)
        if (trp->t_index_deps[i] == indexno) return;
    NORVASYS *sysp = cmopars_sysp(cmop);
    const int n = trp->t_n_index_deps;
    void *vp = trp->t_index_deps;
    vp = norvasys_extend_vect_loc(&vp, n, n + 1, sizeof(int32_t), INDEX_DEPS_STEP, sysp, nullptr);
    if (!vp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Out of memory for the tranche's index dependencies", "", "");
    trp->t_index_deps = (int32_t *)vp;
    vp = trp->t_index_dep_subnames;
    vp = norvasys_extend_vect_loc(&vp, n, n + 1, sizeof(char *), INDEX_DEPS_STEP, sysp, nullptr);
    if (!vp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Out of memory for the tranche's index dependencies", "", "");
    trp->t_index_dep_subnames = (char **)vp;
    trp->t_index_deps[n] = indexno;
    trp->t_index_dep_subnames[n] = subname ? norvasys_cpymalloc(subname, sysp, nullptr) : nullptr;
    trp->t_n_index_deps = n + 1;
}

bool known_index(const CMO *cmop, int indexno)
{
    return indexno >= 0 && cmop->cmo_v_index_info && indexno < cmop->cmo_n_index_info;
}

} // namespace

/* An index number the deal does not know is an internal error (after the
** deal's records grow to the catalogue, when it knows more); the index's
** proxy is a dependency too. */
void cmo_push_index_dependency(CMO *cmop, TRANCHE *trp, int indexno, const char *subname)
{
    for (int i = 0; i < trp->t_n_index_deps; i++)
        if (trp->t_index_deps[i] == indexno) return;
    if (!known_index(cmop, indexno)) {
        const CMOENV *envp = cm_cmoenvp(cmop);
        if (envp && envp->cmoenv_index_names && envp->cmoenv_last_indexno + 1 > cmop->cmo_n_index_info)
            cm_fill_deal_extended_index_info(cmop);
        if (!known_index(cmop, indexno)) {
            if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_SERIOUS)
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                      cmopars_fmt("Internal error: For deal %.200s tranche %s push_index_dependency= %d",
                                                  cmop->cmo_dealname ? cmop->cmo_dealname : "",
                                                  trp->t_name, indexno)
                                          .c_str());
            return;
        }
    }
    append_index_dependency(cmop, trp, indexno, subname);
    const INDEX_PROXY *pp = cmop->cmo_v_index_info[indexno].cmi_proxyp;
    if (pp && pp->proxy_indexno >= 0 && known_index(cmop, pp->proxy_indexno))
        append_index_dependency(cmop, trp, pp->proxy_indexno, subname);
}

void cm_free_tranche_index_deps(CMO *cmop, TRANCHE *trp)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    const int n = trp->t_n_index_deps;
    for (int i = 0; trp->t_index_dep_subnames && i < n; i++)
        if (trp->t_index_dep_subnames[i]) norvasys_free(trp->t_index_dep_subnames[i], 0, sysp, nullptr);
    void *vp = trp->t_index_deps;
    if (vp) norvasys_extend_vect_loc(&vp, n, -1, sizeof(int32_t), INDEX_DEPS_STEP, sysp, nullptr);
    vp = trp->t_index_dep_subnames;
    if (vp) norvasys_extend_vect_loc(&vp, n, -1, sizeof(char *), INDEX_DEPS_STEP, sysp, nullptr);
    trp->t_index_deps = nullptr;
    trp->t_index_dep_subnames = nullptr;
    trp->t_n_index_deps = 0;
}

void cmo_set_treas_refs(CMO *cmop)
{
    cmop->cmo_treas_refs_set = 1;
    for (int indexno = 0; indexno < cmop->cmo_n_index_info; indexno++) {
        if (!cmo_is_deal_treas_index(cmop, indexno)) continue;
        cm_set_index_used2(cmop, indexno, "NONAME", nullptr, INDEX_USE_LOAN, 0, nullptr);
        for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
            cmo_push_index_dependency(cmop, trp, indexno, "NONAME");
    }
}
