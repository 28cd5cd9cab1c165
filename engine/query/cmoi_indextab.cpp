/*
** The handle's index table, index proxies and index names (the
** catalogue's names of the deal's index records). The table holds one
** pointer per index number and eight parallel vectors, zero for an index
** the deal does not reference; the handle owns the vectors, the deal the
** records they point into. A tranche's best index is the coupon index of
** its first floating block, replaced by the index's proxy when the
** forecast in force asks for it.
*/
#include "engine/cfrun/cmoi_indexfc.h"

#include <cstring>

#include "engine/query/cmoi_blockinfo.h"
#include "engine/load/cmodeal_drive_svc.h"

#include "engine/api/qelm_handle.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

template <class T> void free_vec(QELM *qelmp, T **vp)
{
    if (*vp && qelmp->qelm_cmop) norvasys_free((void *)*vp, 0, &qelmp->qelm_cmop->cmo_sys, nullptr);
    *vp = nullptr;
}

template <class T> T *zeroed_vec(CMO *cmop, int n)
{
    const int64_t bytes = (int64_t)n * (int64_t)sizeof(T);
    void *p = norvasys_sizemalloc_exact(bytes, &cmop->cmo_sys, nullptr);
    memset(p, 0, (size_t)bytes);
    return (T *)p;
}

/* The eight per-index vectors of the handle. */
void free_parallel_vecs(QELM *qelmp)
{
    free_vec(qelmp, &qelmp->qelm_vindex_used);
    free_vec(qelmp, &qelmp->qelm_vindex_aux1);
    free_vec(qelmp, &qelmp->qelm_vindex_aux2);
    free_vec(qelmp, &qelmp->qelm_vindex_colnote);
    free_vec(qelmp, &qelmp->qelm_vindex_subnames);
    free_vec(qelmp, &qelmp->qelm_vindex_nsubnames);
    free_vec(qelmp, &qelmp->qelm_vindex_handle_val);
    free_vec(qelmp, &qelmp->qelm_vindex_fcast_rates);
}

/* The scenario slot whose forecasts are in force: a child deal without
** per-scenario data keeps its forecasts in slot 0. */
int forecast_slot(CMO *cmop, const QELM *top)
{
    if (cmop->cmo_parent_cmop && !cmop->cmo_multi_scenario) return 0;
    return top ? top->qelm_ith_scenario : 0;
}

} // namespace

void cmo_free_qelm_vindex_info(QELM *qelmp)
{
    if (qelmp->qelm_vindex_info && qelmp->qelm_cmop)
        norvasys_free(qelmp->qelm_vindex_info, 0, &qelmp->qelm_cmop->cmo_sys, nullptr);
    qelmp->qelm_vindex_info = nullptr;
    qelmp->qelm_vindex_info_n = 0;
    free_parallel_vecs(qelmp);
}

void cmo_fill_qelm_vindex_info(QELM *qelmp)
{
    CMO *cmop = qelmp->qelm_cmop;
    const int n = cmop->cmo_n_index_info;
    /* The pointer vector only grows. */
    if (n > qelmp->qelm_vindex_info_n) {
        auto **v = zeroed_vec<INDEX_INFO *>(cmop, n);
        if (qelmp->qelm_vindex_info) norvasys_free(qelmp->qelm_vindex_info, 0, &cmop->cmo_sys, nullptr);
        qelmp->qelm_vindex_info = v;
        qelmp->qelm_vindex_info_n = n;
    }
    qelmp->qelm_max_n_index_info = n - 1;
    qelmp->qelm_n_index_used = 0;
    qelmp->qelm_index_has_subnames = 0;
    /* Each fill replaces the eight vectors. */
    free_parallel_vecs(qelmp);
    const int len = n > 0 ? n : 1;
    qelmp->qelm_vindex_used = zeroed_vec<int>(cmop, len);
    qelmp->qelm_vindex_aux1 = zeroed_vec<double>(cmop, len);
    qelmp->qelm_vindex_aux2 = zeroed_vec<double>(cmop, len);
    qelmp->qelm_vindex_colnote = zeroed_vec<const char *>(cmop, len);
    qelmp->qelm_vindex_subnames = zeroed_vec<INDEX_HIST *>(cmop, len);
    qelmp->qelm_vindex_nsubnames = zeroed_vec<int>(cmop, len);
    qelmp->qelm_vindex_handle_val = zeroed_vec<void *>(cmop, len);
    qelmp->qelm_vindex_fcast_rates = zeroed_vec<const double *>(cmop, len);
    for (int i = 0; i < n; i++) {
        INDEX_INFO *ip = &cmop->cmo_v_index_info[i];
        qelmp->qelm_vindex_info[i] = ip;
        ip->cmi_first_subnamep = ip->cmi_subnamep;
        if (!ip->cmi_used) continue;
        qelmp->qelm_n_index_used++;
        int nsub = 0;
        for (const INDEX_HIST *hp = ip->cmi_subnamep; hp; hp = hp->cmih_next) nsub++;
        if (nsub > 1) qelmp->qelm_index_has_subnames = 1;
        qelmp->qelm_vindex_used[i] = ip->cmi_used;
        qelmp->qelm_vindex_aux1[i] = ip->cmi_aux1;
        qelmp->qelm_vindex_aux2[i] = ip->cmi_aux2;
        qelmp->qelm_vindex_colnote[i] = ip->cmi_missing_col_msg;
        qelmp->qelm_vindex_subnames[i] = ip->cmi_subnamep;
        qelmp->qelm_vindex_nsubnames[i] = nsub;
        qelmp->qelm_vindex_handle_val[i] = qelmp;
        qelmp->qelm_vindex_fcast_rates[i] = ip->cmi_vectp ? ip->cmi_vectp->ivect_values : nullptr;
    }
}

void cm_refresh_qelm_vindex_info(CMO *cmop)
{
    cmo_fill_cmih_vals(cmop);
    if (QELM *qelmp = cmop->cmo_assoc_qelmp) cmo_fill_qelm_vindex_info(qelmp);
}

int cmo_maybe_change_index_to_proxy(CMO *cmop, int indexno)
{
    if (indexno < 0) return indexno;
    const QELM *top = cmop->cmo_assoc_qelmp;
    if (top && top->qelm_topmost_qelmp) top = top->qelm_topmost_qelmp;
    if (!top || top->qelm_run_state < 4) return indexno;
    const INDEX_INFO *ip = cm_deal_index_info(cmop, indexno);
    if (!ip || !ip->cmi_proxy_kind || !ip->cmi_proxyp) return indexno;
    /* The forecast of the scenario in force decides; its slot is read in
    ** place rather than switching the deal's scenario there and back. */
    const int s = forecast_slot(cmop, top);
    const INDEX_VECT *vp =
        ip->cmi_vscen_vectp && s >= 0 && s < ip->cmi_n_scen_fcasts ? ip->cmi_vscen_vectp[s] : nullptr;
    if (vp && vp->ivect_use_proxy == 1) return ip->cmi_proxyp->proxy_indexno;
    return indexno;
}

int cmoi_best_indexdep(CMO *cmop, int t, int *lagp)
{
    TRANCHE *trp = cmo_trancheno_p(cmop, t);
    if (!trp) cm_tranche_errdieno(cmop, t);
    if (lagp) *lagp = 0;
    for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *bp = ep->trblk_blkp;
        if (!bp) {
            bp = cmo_blockno_p(cmop, ep->trblk_blockno);
            if (!bp) cm_block_errdieno(cmop, ep->trblk_blockno);
        }
        if (!bp->pb_is_floater) continue;
        if (lagp) *lagp = cmo_block_index_lag_to_report(cmop, bp);
        return cmo_maybe_change_index_to_proxy(cmop, bp->pb_first_indexno);
    }
    return -1;
}

const char *cmoi_index_name(CMO *cmop, int indexno, int full)
{
    if (indexno == -1) return "STEPUP";
    if (indexno == ARM_INDEX_DUMMY) return "DUMMY";
    const INDEX_INFO *ip = cm_deal_index_info(cmop, indexno);
    if (!ip) {
        cm_index_errdieno(cmop, indexno);
        return nullptr;
    }
    if (full && ip->cmi_fullname) return ip->cmi_fullname;
    return ip->cmi_name; /* NULL: the index has no printable name */
}
