/*
** A tranche's history storage: sized from the deal's history geometry when
** the update file is opened and when pseudo tranches are made, freed with
** the tranche; the history index of a period, and the reported values the
** update-file readers keep per history period.
*/
#include "engine/clock/cmotr_hist.h"

#include <algorithm>
#include <cstdint>

#include "engine/runtime/cmodskio_rec.h"
#include "engine/clock/cmoclock.h"
#include "engine/load/cmoinfo.h"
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

namespace {

/* A reported value the update file left out. */
constexpr double kNotReportedDate = 8888888.0;

} // namespace

int cm_hist_index(const CMO *cmop, int period, bool *before)
{
    /* Index H stands for the history base period; the lead-in periods up to
    ** the latest update follow it. */
    const int i = std::max(0, (int)cmop->cmo_n_hist_pers) - cmop->cmo_hist_base_curper + period;
    if (before) *before = i < 0;
    return std::min(std::max(i, 0), cm_n_hist_records(cmop) - 1);
}

/* Weak: the tests record the calls (tests/support/tranche_clock_double.cpp). */
__attribute__((weak)) void cm_fill_t_hist_vreported(CMO *cmop, TRANCHE *trp, int period, const T_REPORTED *rp, int mode)
{
    if (!trp->t_hist_vreported || !rp) return;
    const int slot = std::min(trp->t_n_hist_pmts - 1, cm_hist_index(cmop, period, nullptr));
    const double vals[6] = {rp->treported_intpmt,    rp->treported_prinpmt,       rp->treported_writedown,
                            rp->treported_intshort, rp->treported_couponcapshort, (double)rp->treported_paydate};
    HIST_VREPORTED *head = &trp->t_hist_vreported[slot];
    if (!mode) {
        for (int k = 0; k < 6; k++) head->hvr_vals[k] = vals[k];
        return;
    }
    /* A further payment event of the period: kept behind the last one
    ** when its payment date is earlier. */
    HIST_VREPORTED *last = head;
    while (last->hvr_next) last = last->hvr_next;
    auto date_of = [&](double v) -> int64_t {
        if (v != kNotReportedDate && v != 0) return (int64_t)v;
        return cm_tr_coupdate(cmop, trp->t_trancheno, period + 1 - trp->t_entitled_per, 0);
    };
    if (date_of(vals[5]) >= date_of(last->hvr_vals[5])) return;
    auto *rec = static_cast<HIST_VREPORTED *>(norvasys_sizemalloc_exact(sizeof(HIST_VREPORTED), &cmop->cmo_sys, nullptr));
    for (int k = 0; k < 6; k++) rec->hvr_vals[k] = vals[k];
    rec->hvr_next = nullptr;
    last->hvr_next = rec;
}
