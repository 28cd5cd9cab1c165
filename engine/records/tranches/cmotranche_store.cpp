/*
** A tranche's period record read back from the current scenario's result
** store into the deal's current record, scaled, and past the last stored
** period with only its accumulated balances.
*/
#include "engine/records/tranches/cmotranche_store.h"

#include <cstring>

#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmodskio_rec.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* Fields a scale factor leaves alone: percentages, rates, day counts, marks. */
bool unscaled(int f, int kind)
{
    return f == 22 || f == 23 || f == 86 || f == 89 || f == 90 || f == 92 || (f == 19 && kind == TRANCHE_KIND_COLLAT);
}

bool collat_kind(int kind)
{
    return kind == TRANCHE_KIND_COLLAT || kind == TRANCHE_KIND_XRS_COLLAT || kind > 99;
}

/* The accumulated balances a read past the last stored period keeps. */
bool kept_past_end(int f, int kind)
{
    static const int ordinary[] = {9, 18, 29, 31, 34, 35, 87};
    static const int collat[] = {9, 28, 50, 63};
    if (collat_kind(kind)) {
        for (int k : collat)
            if (f == k) return true;
        return false;
    }
    for (int k : ordinary)
        if (f == k) return true;
    return false;
}

SCEN_DSKIO *current_store(CMO *cmop)
{
    const int i = cmop->cmo_dskio_ith_scenario;
    if (!cmop->cmo_v_scen_dskiop || i < 0 || i >= cmop->cmo_v_scen_dskio_cap) return nullptr;
    return cmop->cmo_v_scen_dskiop[i];
}

int tranche_kind(CMO *cmop, int t)
{
    if (t < 0 || t > cmop->cmo_ntranches || !cmop->cmo_vtranches)
        return (int)(intptr_t)cm_tranche_errdieno(cmop, t);
    const TRANCHE *trp = cmop->cmo_vtranches[t];
    return trp ? trp->t_kind : 0;
}


/* The record of one layout's slot, every field outside its segments
** cleared. Segments in ascending order are copied with only the gaps
** between them cleared; any other order clears the whole record first. */
void read_single_layout(double *rec, const DSKIOFMT *fmtp, const char *slot)
{
    char *const out = (char *)rec;
    constexpr size_t kBytes = sizeof(double) * DSKIOT_NFIELDS;
    bool ascending = true;
    size_t done = 0;
    for (int s = 0; s < fmtp->dfmt_nsegs && ascending; ++s) {
        const size_t at = (size_t)fmtp->dfmt_seg_offset[s], n = (size_t)fmtp->dfmt_seg_bytes[s];
        ascending = at >= done && at + n <= kBytes;
        done = at + n;
    }
    if (!ascending) memset(out, 0, kBytes);
    done = 0;
    for (int s = 0; s < fmtp->dfmt_nsegs; ++s) {
        const size_t at = (size_t)fmtp->dfmt_seg_offset[s], n = (size_t)fmtp->dfmt_seg_bytes[s];
        if (ascending) memset(out + done, 0, at - done);
        memcpy(out + at, slot, n);
        slot += n;
        done = at + n;
    }
    if (ascending) memset(out + done, 0, kBytes - done);
}

} // namespace

void cm_read_tranche_extended(CMO *cmop, int t, int p, int extended, double scale)
{
    double *rec = cmop->cmo_dskiot;
    if (cmop->cmo_dskio_mode == DSKIO_SINGLE_TRANCHE) t = cmop->cmo_dskio_single_tranche;
    bool past_end = false;
    if (p >= cmop->cmo_run_first_period && p > cmop->cmo_dskio_last_coup) {
        if (!extended) {
            memset(rec, 0, sizeof cmop->cmo_dskiot);
            return;
        }
        p = cmop->cmo_dskio_last_coup;
        past_end = true;
    }
    SCEN_DSKIO *sp = current_store(cmop);
    if (!sp) {
        memset(rec, 0, sizeof cmop->cmo_dskiot);
        return;
    }
    /* The common store of one layout clears only what its slot does not
    ** cover: the record is read once per period of every statistics call. */
    const DSKIOFMT *onlyp = sp->sdsk_fmtp && !sp->sdsk_fmtp->dfmt_next ? sp->sdsk_fmtp : nullptr;
    const char *only_slot = nullptr;
    if (onlyp) {
        try {
            only_slot = (const char *)cm_dskio_tr_coup_memstorep(cmop, sp->sdsk_fmtp, t, p);
        } catch (const norva::CmoJump &) {
            /* A refused slot leaves the record cleared, as any read does. */
            memset(rec, 0, sizeof cmop->cmo_dskiot);
            throw;
        }
    }
    if (onlyp) {
        /* No slot of the one layout: the record stays cleared. */
        if (only_slot) read_single_layout(rec, onlyp, only_slot);
        else memset(rec, 0, sizeof cmop->cmo_dskiot);
    } else {
        memset(rec, 0, sizeof cmop->cmo_dskiot);
        for (DSKIOFMT *fmtp = sp->sdsk_fmtp; fmtp; fmtp = fmtp->dfmt_next) {
            const char *slot = (const char *)cm_dskio_tr_coup_memstorep(cmop, fmtp, t, p);
            if (!slot) continue;
            for (int s = 0; s < fmtp->dfmt_nsegs; ++s) {
                memcpy((char *)rec + fmtp->dfmt_seg_offset[s], slot, (size_t)fmtp->dfmt_seg_bytes[s]);
                slot += fmtp->dfmt_seg_bytes[s];
            }
        }
    }
    if (scale == 1.0 && !past_end) return;
    const int kind = tranche_kind(cmop, t);
    for (int f = 0; f < DSKIOT_NFIELDS; ++f) {
        if (!sp->sdsk_stored[f]) continue;
        if (scale != 1.0 && !unscaled(f, kind)) rec[f] *= scale;
        if (past_end && !kept_past_end(f, kind)) rec[f] = 0.0;
    }
}

