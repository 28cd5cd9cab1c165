/*
** A tranche's history storage: sized from the deal's history geometry when
** the update file is opened and when pseudo tranches are made, freed with
** the tranche.
*/
#include "engine/clock/cmotr_hist.h"

#include <algorithm>
#include <cstdint>

#include "engine/runtime/cmodskio_rec.h"
#include "sys/commutil_mem.h"

namespace {

template <class T>
T *zalloc(CMO *cmop, int64_t n)
{
    return static_cast<T *>(norvasys_sizemalloc_exact(n * (int64_t)sizeof(T), &cmop->cmo_sys, nullptr));
}

template <class T>
void release(CMO *cmop, T *&p)
{
    if (p) norvasys_free(p, 0, &cmop->cmo_sys, nullptr);
    p = nullptr;
}

/* The tranche that holds the deal's surplus block keeps the surplus
** amounts of the history months. */
bool holds_surplus_block(const CMO *cmop, const TRANCHE *trp)
{
    if (cmop->cmo_surplus_blockno <= 0) return false;
    for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next)
        if (ep->trblk_blockno == cmop->cmo_surplus_blockno) return true;
    return false;
}

} // namespace

int cm_n_hist_records(const CMO *cmop)
{
    const int lead_in = std::max(0, (int)cmop->cmo_settle_to_start_npers);
    return lead_in + std::max(0, (int)cmop->cmo_n_hist_pers) + 1;
}

void cm_free_t_hist_vreported(CMO *cmop, TRANCHE *trp)
{
    if (!trp->t_hist_vreported) return;
    for (int i = 0; i < trp->t_n_hist_pmts; i++) {
        HIST_VREPORTED *next = trp->t_hist_vreported[i].hvr_next;
        while (next) {
            HIST_VREPORTED *after = next->hvr_next;
            norvasys_free(next, sizeof *next, &cmop->cmo_sys, nullptr);
            next = after;
        }
    }
    release(cmop, trp->t_hist_vreported);
}

void cm_free_hist_pmts(CMO *cmop, TRANCHE *trp)
{
    cm_free_t_hist_vreported(cmop, trp);
    release(cmop, trp->t_hist_pmts);
    release(cmop, trp->t_hist_surplus);
    release(cmop, trp->t_hist_known);
    release(cmop, trp->t_hist_paydates);
    trp->t_n_hist_pmts = 0;
}

void cm_alloc_hist_pmts(CMO *cmop, TRANCHE *trp, int)
{
    if (!trp) return;
    cm_free_hist_pmts(cmop, trp);
    const int n = cm_n_hist_records(cmop); /* N + 1 */
    trp->t_hist_pmts = zalloc<double>(cmop, (int64_t)n * DSKIOT_NFIELDS);
    trp->t_n_hist_pmts = n;
    if (holds_surplus_block(cmop, trp)) trp->t_hist_surplus = zalloc<double>(cmop, n + 1);
    trp->t_hist_known = zalloc<unsigned char>(cmop, n + 2);
    trp->t_hist_paydates = zalloc<int64_t>(cmop, n + 1);
    trp->t_hist_vreported = zalloc<HIST_VREPORTED>(cmop, n);
}
