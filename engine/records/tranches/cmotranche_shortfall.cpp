/*
** The host's switches that ignore accumulated shortfalls of blocks: the
** reader of an update file's block shortfalls and the booking of a
** period's shortfalls ask them.
*/
#include "engine/records/tranches/cmotranche_shortfall.h"
#include "engine/runtime/qelm_types.h"

namespace {

/* The mask bit of a shortfall kind in mode 0 (read from an update file);
** mode 1 (added during the run) is the next bit; -1 for kinds without one. */
int kind_bit(int kind)
{
    switch (kind) {
    case 0: return 0; /* INTEREST_LOSS */
    case 1: return 2; /* INTEREST */
    case 2: return 4; /* PRINCIPAL_LOSS */
    case 4: return 6; /* COUPONCAP */
    case 5:
    case 6:
    case 7:
    case 8: return 8; /* the four NSINT kinds */
    default: return -1;
    }
}

} // namespace

int cm_ignore_accum_shortfall(CMO *cmop, int kind, int mode)
{
    const int mask = cmop->cmo_alterusep ? cmop->cmo_alterusep->altu_ignore_block_accum_shortfalls : 0;
    const int bit = kind_bit(kind);
    if (!mask || bit < 0) return 0;
    return (mask >> (bit + (mode ? 1 : 0))) & 1;
}
