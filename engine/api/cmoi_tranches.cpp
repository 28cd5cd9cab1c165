/*
** The tranche lists and headers of the handle: the deal header fields the
** host reads, and one tranche's entries of the per-tranche vectors.
** Covered: the deal's dates and counts, each tranche's name, original
** balance, kind, notional marks, release date and its first block's
** delay, frequency, first pay date and coupon. Rump handles of child deals
** are not filled here.
*/
#include <cstring>

#include "engine/api/qelm_handle.h"
#include "engine/parse/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoutil.h"
#include "engine/parse/cmorecords.h"
#include "sys/commutil_mem.h"

namespace {

const BLOCK *first_block(const TRANCHE *trp)
{
    return trp && trp->t_block_list ? trp->t_block_list->trblk_blkp : nullptr;
}

char *copy_name(CMO *cmop, const char *text)
{
    return norvasys_cpymalloc(text, &cmop->cmo_sys, nullptr);
}

/* The first block's delay and payments a year. */
void first_block_pay(QELM *qelmp, int t, const BLOCK *blkp)
{
    qelmp->qelm_vtr_delay[t] = blkp->pb_delay_days;
    const int freq = blkp->pb_freq_mos & 0xFFFF;
    qelmp->qelm_vtr_payfreq[t] = freq > 0 ? 12 / freq : 0;
}

} // namespace

int cmo_intranches(QELM *qelmp)
{
    CMO *cmop = qelmp->qelm_cmop;
    qelmp->qelm_deal_settle_date = (long)cmop->cmo_settle_date;
    qelmp->qelm_latest_cdu_date = (long)cmop->cmo_latest_cdu_date;
    qelmp->qelm_date = (long)(cmop->cmo_deal_settle_date ? cmop->cmo_deal_settle_date : cmop->cmo_settle_date);
    qelmp->qelm_ngroups = cmop->cmo_max_groupno;
    qelmp->qelm_ncredits = cmop->cmo_ncredits;
    qelmp->qelm_nexpenses = cmop->cmo_nexpenses;
    /* Payments a year from the deal clock's month step; 0 when it has none. */
    const int step = cmop->cmo_clock_step_mos;
    qelmp->qelm_pmts_per_year = step > 0 ? 12 / step : 0;
    return cmop->cmo_ntranches;
}

void cmo_itninfo(QELM *qelmp, int t)
{
    CMO *cmop = qelmp->qelm_cmop;
    const TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[t] : nullptr;
    /* Name: tranche 0 without a name of its own is "R". */
    const char *name = trp && trp->t_name[0] ? trp->t_name : (t == 0 ? "R" : "");
    qelmp->qelm_vtr_name[t] = copy_name(cmop, name);
    if (!trp) return;
    const bool notional = trp->t_notional_type == TRANCHE_NOTIONAL_ALL;
    qelmp->qelm_vtr_origbal[t] = trp->t_origbal > 0.01 ? trp->t_origbal : 0.0;
    qelmp->qelm_vtr_kind[t] = trp->t_kind == TRANCHE_KIND_PSEUDO ? 1 : trp->t_kind;
    qelmp->qelm_vtr_notional[t] = notional ? 1 : 0;
    qelmp->qelm_vtr_notional_type[t] = notional ? 2 : trp->t_notional_type;
    qelmp->qelm_vtr_release_date[t] = (long)trp->t_release_date;
    qelmp->qelm_vtr_is_io[t] = trp->t_no_principal ? 1 : 0;
    qelmp->qelm_vtr_py_basis[t] = trp->t_py_basis;
    if (const BLOCK *blkp = first_block(trp)) {
        first_block_pay(qelmp, t, blkp);
        qelmp->qelm_vtr_firstpay_date[t] = (long)blkp->pb_firstpay_date;
        qelmp->qelm_vtr_coupon[t] = blkp->pb_coupon;
    } else {
        qelmp->qelm_vtr_delay[t] = trp->t_delay;
    }
}

/* The second header group: the deal's groups (the handle shares the deal's
** vector). Credit-enhancement and expense lists are not handed out yet. */
void cmo_intranches2(QELM *qelmp)
{
    CMO *cmop = qelmp->qelm_cmop;
    qelmp->qelm_ngroups = cmop->cmo_max_groupno;
    qelmp->qelm_vgroupp = cmop->cmo_vgroupp;
    if (cmop->cmo_ncredits > 0) cm_not_yet_supported(cmop, "cmo_intranches2", "credit enhancements");
    if (cmop->cmo_nexpenses > 0) cm_not_yet_supported(cmop, "cmo_intranches2", "expense lists");
}

void cmo_intranches3(QELM *qelmp) { cm_not_yet_supported(qelmp->qelm_cmop, "cmo_intranches3", "third header group"); }

/* One tranche's payment descriptions: the first block's delay and payments
** a year. The block codes over several blocks are not handed out yet. */
void cmo_itninfo2(QELM *qelmp, int t)
{
    CMO *cmop = qelmp->qelm_cmop;
    if (t < 0 || t >= qelmp->qelm_vtr_n) cm_tranche_errdieno(cmop, t);
    const TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[t] : nullptr;
    const BLOCK *blkp = first_block(trp);
    if (!blkp) {
        /* Without blocks: the tranche's own delay, the deal clock's step. */
        const int step = cmop->cmo_clock_step_mos;
        qelmp->qelm_vtr_delay[t] = trp ? trp->t_delay : 0;
        qelmp->qelm_vtr_payfreq[t] = step > 0 ? 12 / step : 0;
        return;
    }
    first_block_pay(qelmp, t, blkp);
    if (trp->t_block_list->trblk_next) cm_not_yet_supported(cmop, "cmo_itninfo2", "tranches of several blocks");
}

void cmo_itninfo3(QELM *qelmp, int) { cm_not_yet_supported(qelmp->qelm_cmop, "cmo_itninfo3", "tranche histories"); }

int cm_tranche_before_release(CMO *cmop, int t, int64_t *datep)
{
    if (cmop->cmo_portstr_mode == 1) return 0; /* info-only deals are never before a release */
    const TRANCHE *trp = cmo_trancheno_p(cmop, t);
    if (!trp) return 0;
    if (datep) *datep = trp->t_release_date;
    return trp->t_unreleased == 1 ? 1 : 0;
}
