/*
** The class tree's shortfalls at the turn of a period: the interest the
** carried shortfalls of blocks earn (cm_shortfalls_earnint) and the
** booking of the period's shortfalls class by class (calc_shortfalls_tree,
** calc_shortfalls_class). Interest on carried shortfalls and PORTION
** formulas raise "<function>: not yet supported".
*/
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/workers/cmoisubs.h"

#include <algorithm>
#include <cstdio>

namespace {

/* SHORTFALL_EARN_INT codes. */
enum { EARN_TRUE = 1, EARN_FALSE = 2, EARN_NO_ACCUM = 3, EARN_AS_BALANCE = 4 };
/* SHORTFALL_PAYBACK codes. */
enum { PAYBACK_TRUE = 1, PAYBACK_FALSE = 2, PAYBACK_PORTION = 3, PAYBACK_AS_INTEREST = 4 };

// Index of the shortfall kind whose accumulated amount becomes the block's write-up. The booking
// in calc_shortfalls_class also lets this kind through for blocks that are off cycle.
constexpr int kPrincipalLoss = 2;
constexpr int kAllocation = 10;
constexpr int kWdbalint = 11;

} // namespace

// Brings the accumulated shortfalls of on-cycle blocks in line with their class's earn-interest
// code. NO_ACCUM forgets the past, so accumulated 50 with current 20 becomes 20. AS_BALANCE caps
// the amount at the block balance.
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
                // Accumulated less current is the part carried from earlier periods. Unless it is
                // positive on a block not yet paid down, there is nothing to earn on and the run
                // goes on.
                if (!bp->pb_paiddown_flag && bp->pb_accum_shortfall[k] - bp->pb_cur_shortfall[k] > 0)
                    cm_not_yet_supported(cmop, "cm_shortfalls_earnint", "interest on carried shortfalls");
                break;
            default: break;
            }
        }
        // Taken after the loop so that it picks up any reset or cap just made to this kind.
        bp->pb_writeup = bp->pb_accum_shortfall[kPrincipalLoss];
    }
}

void calc_shortfalls_class(CMO *cmop, CLASS *classp, int pseudo_pass)
{
    const bool payrule_per = cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr) != 0;
    if (payrule_per) {
        // The optimal allocation must be saved here before the next statement zeroes it. This
        // block precedes the subclass return, so a parent class passed in is rolled over too,
        // though it books no blocks.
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
            // A block listed here but owned by another class is passed over. Paid-down blocks
            // still book kind 11.
            if (bp->pb_classp != classp || (k != kWdbalint && bp->pb_paiddown_flag)) continue;
            cm_calc_shortfalls_block(1.0, cmop, classp, bp, k);
        }
    }
}

namespace {

void shortfalls_tree(CMO *cmop, CLASS *c, int depth)
{
    if (!c) return;
    // A chain without a loop cannot be longer than the number of classes, so greater depth proves
    // a cycle. With 3 classes, depth 5 raises the error.
    if (depth > cmop->cmo_nclasses + 1) {
        char msg[CMO_NAME_FIELD_SIZE + 64];
        snprintf(msg, sizeof msg, "Shortfalls: class %s lies below itself", cm_longname(c->class_name));
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    if (c->class_n_subclasses > 0 && !c->class_vsubp) return;
    // Parents are handled before their children. A class with subclasses gets the call if its
    // first one is a dummy, and then just the period rollover applies.
    if (c->class_n_subclasses == 0 || (c->class_vsubp[0] && (c->class_vsubp[0]->class_markbits & CLASS_MARK_DUMMY)))
        calc_shortfalls_class(cmop, c, 0);
    for (int i = 0; i < c->class_n_subclasses; i++) shortfalls_tree(cmop, c->class_vsubp[i], depth + 1);
}

} // namespace

void calc_shortfalls_tree(CMO *cmop, CLASS *classp) { shortfalls_tree(cmop, classp, 0); }
