/*
** The host's switches that ignore accumulated shortfalls of blocks and the
** booking of a block's shortfalls of a period into its carried ones
** (cm_calc_shortfalls_block), the interest carried shortfalls earn
** (cm_shortfalls_earnint) and the booking class by class over the class
** tree (calc_shortfalls_tree, calc_shortfalls_class). Shortfalls that
** credit enhancements cover, interest on carried shortfalls and PORTION
** formulas raise "<function>: not yet supported".
*/
#include "engine/api/qelm.h"
#include "engine/waterfall/cmorules.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/workers/cmoisubs.h"

#include <algorithm>
#include <cstdio>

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

/* ---- The class tree at the turn of a period ---- */

namespace {

/* SHORTFALL_EARN_INT codes. */
enum { EARN_TRUE = 1, EARN_FALSE = 2, EARN_NO_ACCUM = 3, EARN_AS_BALANCE = 4 };
/* SHORTFALL_PAYBACK codes. */
enum { PAYBACK_TRUE = 1, PAYBACK_FALSE = 2, PAYBACK_PORTION = 3, PAYBACK_AS_INTEREST = 4 };

constexpr int kPrincipalLoss = 2;
constexpr int kAllocation = 10;
constexpr int kWdbalint = 11;

} // namespace

void cm_shortfalls_earnint(CMO *cmop)
{
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        CLASS *cp = bp->pb_classp;
        if (!cp || cm_block_off_cycle(cmop, bp)) continue;
        /* Kinds INTEREST_LOSS to ALLOCATION; WDBALINT earns nothing here. */
        for (int k = 0; k <= 10; k++) {
            switch (cp->class_shortfalls_earn_int[k]) {
            case EARN_NO_ACCUM: bp->pb_accum_shortfall[k] = bp->pb_cur_shortfall[k]; break;
            case EARN_AS_BALANCE:
                if (bp->pb_accum_shortfall[k] > bp->pb_balance) bp->pb_accum_shortfall[k] = bp->pb_balance;
                break;
            case EARN_TRUE:
                if (!bp->pb_paiddown_flag && bp->pb_accum_shortfall[k] - bp->pb_cur_shortfall[k] > 0)
                    cm_not_yet_supported(cmop, "cm_shortfalls_earnint", "interest on carried shortfalls");
                break;
            default: break;
            }
        }
        bp->pb_writeup = bp->pb_accum_shortfall[kPrincipalLoss];
    }
}

void calc_shortfalls_class(CMO *cmop, CLASS *classp, int pseudo_pass)
{
    const bool payrule_per = cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr) != 0;
    if (payrule_per) {
        classp->class_vshortfall_accum[kAllocation] =
            (classp->class_markbits & CLASS_MARK_DUMMY) ? 0.0 : std::max(0.0, classp->class_optimal_alloc);
        classp->class_optimal_alloc = classp->class_wdbalint_due = classp->class_int_due = 0;
    }
    if (classp->class_n_subclasses > 0) return;
    static const int kKinds[] = {0, 1, 2, 3, 9, 10, 11};
    for (int k : kKinds) {
        if (k == 1 && pseudo_pass && (cmop->cmo_run_mode == 1 || cmop->cmo_run_mode == 2)) continue;
        if (classp->class_shortfalls_payback[k] == PAYBACK_PORTION && classp->class_portion_exprno[k])
            cm_not_yet_supported(cmop, "calc_shortfalls_class", "PORTION formulas");
        for (int i = 0; i < classp->class_nblocks && classp->class_vblkp; i++) {
            BLOCK *bp = classp->class_vblkp[i];
            if (!bp) continue;
            if (k != kPrincipalLoss && !payrule_per && cm_block_off_cycle(cmop, bp)) continue;
            if (bp->pb_classp != classp || (k != kWdbalint && bp->pb_paiddown_flag)) continue;
            cm_calc_shortfalls_block(1.0, cmop, classp, bp, k);
        }
    }
}

namespace {

void shortfalls_tree(CMO *cmop, CLASS *c, int depth)
{
    if (!c) return;
    if (depth > cmop->cmo_nclasses + 1) {
        char msg[CMO_NAME_FIELD_SIZE + 64];
        snprintf(msg, sizeof msg, "Shortfalls: class %s lies below itself", cm_longname(c->class_name));
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    if (c->class_n_subclasses > 0 && !c->class_vsubp) return;
    if (c->class_n_subclasses == 0 || (c->class_vsubp[0] && (c->class_vsubp[0]->class_markbits & CLASS_MARK_DUMMY)))
        calc_shortfalls_class(cmop, c, 0);
    for (int i = 0; i < c->class_n_subclasses; i++) shortfalls_tree(cmop, c->class_vsubp[i], depth + 1);
}

} // namespace

void calc_shortfalls_tree(CMO *cmop, CLASS *classp) { shortfalls_tree(cmop, classp, 0); }
