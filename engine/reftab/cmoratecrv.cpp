/*
** Rate curves and the Treasury indexes of a deal.
*/
#include "engine/reftab/cmoratecrv.h"

#include <cstring>

#include "engine/runtime/cmoerr.h"

namespace {

/* The supported Treasury nodes, in order (v_supported_treas_nodes_refs,
** v_supported_treas_nodes_vals). */
const int kTreasRefs[CMO_N_TREAS_NODES] = {4, 13, 5, 12, 11, 6, 7, 8, 15};
const double kTreasTerms[CMO_N_TREAS_NODES] = {0.25, 0.5, 1, 2, 3, 5, 7, 10, 30};

NORVASYS *sys_of(CMO *cmop) { return cmop ? &cmop->cmo_sys : nullptr; }

} // namespace

RATECRV *cmo_alloc_ratecrvp(CMO *cmop, CMOENV *envp, int count)
{
    if (envp && envp->cmoenv_n_ratecrvs >= CMOENV_MAX_RATECRVS) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CMO_ALLOC_RATECRVP: too many rate curves", "", "");
        return nullptr;
    }
    RATECRV *crvp = (RATECRV *)norvasys_sizemalloc_exact(sizeof(RATECRV), sys_of(cmop), nullptr);
    if (!crvp) return nullptr;
    /* In the table first, so that a failure below leaves it to the
    ** environment's release. */
    if (envp) envp->cmoenv_ratecrvs[envp->cmoenv_n_ratecrvs++] = crvp;
    crvp->ratecrv_cap = count;
    crvp->ratecrv_terms = (double *)norvasys_sizemalloc_exact((int64_t)(count + 1) * (int64_t)sizeof(double),
                                                              sys_of(cmop), nullptr);
    crvp->ratecrv_indexnos =
        (int *)norvasys_sizemalloc_exact((int64_t)(count + 1) * (int64_t)sizeof(int), sys_of(cmop), nullptr);
    crvp->ratecrv_n = 0;
    crvp->ratecrv_cap = count;
    return crvp;
}

void cm_free_ratecrvp(CMO *cmop, RATECRV **crvpp)
{
    if (!crvpp || !*crvpp) return;
    RATECRV *crvp = *crvpp;
    if (crvp->ratecrv_name) norvasys_free(crvp->ratecrv_name, (int64_t)strlen(crvp->ratecrv_name) + 1, sys_of(cmop), nullptr);
    const int64_t slots = (int64_t)crvp->ratecrv_cap + 1;
    if (crvp->ratecrv_terms) norvasys_free(crvp->ratecrv_terms, slots * (int64_t)sizeof(double), sys_of(cmop), nullptr);
    if (crvp->ratecrv_indexnos) norvasys_free(crvp->ratecrv_indexnos, slots * (int64_t)sizeof(int), sys_of(cmop), nullptr);
    norvasys_free(crvp, sizeof(RATECRV), sys_of(cmop), nullptr);
    *crvpp = nullptr;
}

int cmo_is_us_treas_index(CMO *cmop, int indexno)
{
    const int bits = cmop && cmop->cmo_alterusep ? cmop->cmo_alterusep->altu_yldcrv_nodes : 0;
    switch (indexno) {
    case 4:
    case 6:
    case 8:
    case 12:
    case 13:
    case 15:
        return 1;
    case 5:
        return (bits & 8) != 0;
    case 7:
        return (bits & 4) != 0;
    case 11:
        return (bits & 2) != 0;
    default:
        return 0;
    }
}

RATECRV *cm_setup_treas_ratecrv(CMO *cmop, CMOENV *envp)
{
    RATECRV *crvp = cmo_alloc_ratecrvp(cmop, envp, CMO_N_TREAS_NODES);
    for (int i = 0; i < CMO_N_TREAS_NODES; ++i) {
        if (!cmo_is_us_treas_index(cmop, kTreasRefs[i])) continue;
        crvp->ratecrv_terms[crvp->ratecrv_n] = kTreasTerms[i];
        crvp->ratecrv_indexnos[crvp->ratecrv_n] = kTreasRefs[i];
        ++crvp->ratecrv_n;
    }
    return crvp;
}

/* ------------------------------------------------------------------ */
/* Rate-file requests and lists                                        */
/* ------------------------------------------------------------------ */

namespace {

/* A request or list that holds nothing is its block alone; the rate-file
** reader that fills them is not built yet. */
void free_crf_block(CMO *cmop, void **pp, int words, const char *fn)
{
    if (!pp || !*pp) return;
    const void *const *w = (const void *const *)*pp;
    for (int i = 0; i < words; i++)
        if (w[i]) cm_not_yet_supported(cmop, fn, "filled rate-file records");
    norvasys_free(*pp, words * 8, nullptr, nullptr);
    *pp = nullptr;
}

} // namespace

void cm_free_crf_info(CMO *cmop, void **requestpp, int) { free_crf_block(cmop, requestpp, 6, "cm_free_crf_info"); }

void cmo_free_crf_index_list(CMO *cmop, void **listpp) { free_crf_block(cmop, listpp, 7, "cmo_free_crf_index_list"); }

void cmo_free_crf_yldcrv_list(CMO *cmop, void **listpp) { free_crf_block(cmop, listpp, 7, "cmo_free_crf_yldcrv_list"); }
