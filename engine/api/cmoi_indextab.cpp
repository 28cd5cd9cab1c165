/*
** The handle's index table, index proxies and index names (the
** catalogue's names of the deal's index records). Built for a deal that
** uses no index: the table then holds the deal's records and no used
** entry. An index in use, a proxy switch under a forecast and the
** index a tranche depends on raise "<function>: <what>: not yet
** supported".
*/
#include "engine/api/cmoi_indexfc.h"

#include "engine/api/qelm_handle.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

void cmo_free_qelm_vindex_info(QELM *qelmp)
{
    if (qelmp->qelm_vindex_info && qelmp->qelm_cmop)
        norvasys_free(qelmp->qelm_vindex_info, 0, &qelmp->qelm_cmop->cmo_sys, nullptr);
    qelmp->qelm_vindex_info = nullptr;
    qelmp->qelm_vindex_info_n = 0;
}

void cmo_fill_qelm_vindex_info(QELM *qelmp)
{
    CMO *cmop = qelmp->qelm_cmop;
    const int n = cmop->cmo_n_index_info;
    for (int i = 0; i < n; i++)
        if (cmop->cmo_v_index_info[i].cmi_used)
            cm_not_yet_supported(cmop, "cmo_fill_qelm_vindex_info", "indexes in use");
    /* The pointer vector only grows. */
    if (n > qelmp->qelm_vindex_info_n) {
        auto **v = (INDEX_INFO **)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(INDEX_INFO *),
                                                            &cmop->cmo_sys, nullptr);
        cmo_free_qelm_vindex_info(qelmp);
        qelmp->qelm_vindex_info = v;
        qelmp->qelm_vindex_info_n = n;
    }
    for (int i = 0; i < n; i++) qelmp->qelm_vindex_info[i] = &cmop->cmo_v_index_info[i];
    qelmp->qelm_max_n_index_info = n - 1;
    qelmp->qelm_n_index_used = 0;
    qelmp->qelm_index_has_subnames = 0;
}

void cm_refresh_qelm_vindex_info(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_refresh_qelm_vindex_info", "index histories");
}

int cmo_maybe_change_index_to_proxy(CMO *cmop, int indexno)
{
    if (indexno < 0) return indexno;
    const QELM *top = cmop->cmo_assoc_qelmp;
    if (top && top->qelm_topmost_qelmp) top = top->qelm_topmost_qelmp;
    if (!top || top->qelm_run_state < 4) return indexno;
    const INDEX_INFO *ip = cm_deal_index_info(cmop, indexno);
    if (!ip || !ip->cmi_proxyp) return indexno;
    cm_not_yet_supported(cmop, "cmo_maybe_change_index_to_proxy", "index forecasts");
}

int cmoi_best_indexdep(CMO *cmop, int t, int *lagp)
{
    const TRANCHE *trp = cmo_trancheno_p(cmop, t);
    if (lagp) *lagp = 0;
    if (!trp) return -1;
    for (const TR_BLKENTRY *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
        if (bp && bp->pb_is_floater) cm_not_yet_supported(cmop, "cmoi_best_indexdep", "floating blocks");
    }
    return -1;
}

const char *cmoi_index_name(CMO *cmop, int indexno, int full)
{
    if (indexno == -1) return "STEPUP";
    if (indexno == -999) return "DUMMY";
    const INDEX_INFO *ip = cm_deal_index_info(cmop, indexno);
    if (!ip) {
        cm_index_errdieno(cmop, indexno);
        return nullptr;
    }
    if (full && ip->cmi_fullname) return ip->cmi_fullname;
    return ip->cmi_name; /* NULL: the index has no printable name */
}
