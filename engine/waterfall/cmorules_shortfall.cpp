/*
** The host's switches that ignore accumulated shortfalls of blocks and the
** booking of a block's shortfalls of a period into its carried ones
** (cm_calc_shortfalls_block). Shortfalls that credit enhancements cover
** raise "cm_calc_shortfalls_block: not yet supported".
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

void cm_calc_shortfalls_block(double factor, CMO *cmop, CLASS *classp, BLOCK *blkp, int kind)
{
    enum { PAYBACK_FALSE = 2, EARN_AS_BALANCE = 4 };
    enum { INTEREST_LOSS = 0, INTEREST = 1, PRINCIPAL_LOSS = 2, COUPONCAP = 4, NSINT_FIRST = 5, NSINT_LAST = 8,
           WDBALINT = 11 };
    const double prev = blkp->pb_cur_shortfall[kind];
    blkp->pb_cur_shortfall[kind] = 0;
    const CLASS *own = blkp->pb_classp;
    const bool loss_paid_back = own && own->class_shortfalls_payback[INTEREST_LOSS] != PAYBACK_FALSE;
    double s = 0;
    switch (kind) {
    case INTEREST_LOSS:
        if (!loss_paid_back || !(blkp->pb_period_writedown > 0)) break;
        s = blkp->pb_int_topay;
        /* The carried interest shortfall becomes a loss of interest. */
        if (blkp->pb_accum_shortfall[INTEREST] > 0) {
            if (!cm_ignore_accum_shortfall(cmop, INTEREST_LOSS, 1))
                blkp->pb_accum_shortfall[INTEREST_LOSS] += blkp->pb_accum_shortfall[INTEREST];
            blkp->pb_accum_shortfall[INTEREST] = 0;
        }
        blkp->pb_int_topay = 0;
        if (s < 0) s = 0;
        break;
    case INTEREST:
        if (loss_paid_back && blkp->pb_period_writedown > 0) break;
        s = blkp->pb_int_topay;
        if (s < 0) s = 0;
        blkp->pb_int_topay = 0;
        break;
    case PRINCIPAL_LOSS:
        s = blkp->pb_princ_loss;
        blkp->pb_princ_loss = 0;
        blkp->pb_cur_shortfall[kind] = prev; /* the period's losses add up */
        break;
    case COUPONCAP:
    case WDBALINT: s = prev >= 0 ? prev : 0; break;
    default:
        if (kind >= NSINT_FIRST && kind <= NSINT_LAST && blkp->pb_has_cur_nsints && own &&
            own->class_shortfalls_payback[kind] != PAYBACK_FALSE)
            s = blkp->pb_cur_nsints[kind - NSINT_FIRST];
        break;
    }
    if (factor != 1) s *= factor;
    if (s > -0.005 && s < 0.005) s = 0;
    if (cm_ignore_accum_shortfall(cmop, kind, 1)) s = 0;
    blkp->pb_cur_shortfall[kind] += s;
    blkp->pb_accum_shortfall[kind] += s;
    if (blkp->pb_accum_shortfall[kind] >= 0.00005 && cmop->cmo_ncredits > 0)
        cm_not_yet_supported(cmop, "cm_calc_shortfalls_block", "credit enhancements that cover shortfalls");
    if (s > 0 && classp && classp->class_shortfalls_earn_int[kind] == EARN_AS_BALANCE) blkp->pb_balance += s;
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
