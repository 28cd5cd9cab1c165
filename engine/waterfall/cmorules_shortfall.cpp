/*
** The host's switches that ignore accumulated shortfalls of blocks. The
** booking of a block's current shortfalls (cm_calc_shortfalls_block) is
** not built and raises "cm_calc_shortfalls_block: not yet supported".
*/
#include "engine/api/qelm.h"
#include "engine/waterfall/cmorules.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"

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

void cm_calc_shortfalls_block(double, CMO *cmop, CLASS *, BLOCK *, int)
{
    cm_not_yet_supported(cmop, "cm_calc_shortfalls_block");
}

double cm_set_nsints_total(CMO *, double *nsints, int is_increment, double value)
{
    const double sum = nsints[0] + nsints[1] + nsints[2] + nsints[3];
    const double change = is_increment ? value : value - sum;
    /* A vector of nothing takes the whole change in its first kind. */
    if (sum > -5e-5 && sum < 5e-5) {
        nsints[0] += change;
        return sum + change;
    }
    const double f = change / sum + 1;
    for (int k = 0; k < 4; k++) nsints[k] *= f;
    return nsints[0] + nsints[1] + nsints[2] + nsints[3];
}

double cm_set_blk_nsints_total(CMO *cmop, BLOCK *blkp, int is_increment, double value)
{
    if (!blkp->pb_has_cur_nsints) cm_set_pb_has_cur_nsints(cmop, blkp);
    return cm_set_nsints_total(cmop, blkp->pb_cur_nsints, is_increment, value);
}
