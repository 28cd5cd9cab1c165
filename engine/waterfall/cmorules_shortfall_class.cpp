/*
** The class tree's shortfalls at the turn of a period: the interest the
** carried shortfalls of blocks earn (cm_shortfalls_earnint) and the
** booking of the period's shortfalls class by class (calc_shortfalls_tree,
** calc_shortfalls_class). Built for classes whose shortfalls earn no
** interest; earning shortfalls and the booking raise "<function>: not yet
** supported".
*/
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* SHORTFALL_EARN_INT codes. */
enum { EARN_TRUE = 1, EARN_FALSE = 2, EARN_NO_ACCUM = 3, EARN_AS_BALANCE = 4 };

constexpr int kPrincipalLoss = 2;

} // namespace

void cm_shortfalls_earnint(CMO *cmop)
{
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        CLASS *cp = bp->pb_classp;
        if (!cp || cm_block_off_cycle(cmop, bp)) continue;
        /* Kinds INTEREST_LOSS to ALLOCATION; WDBALINT earns nothing here. */
        for (int k = 0; k <= 10; k++) {
            const int code = cp->class_shortfalls_earn_int[k];
            if (code == EARN_TRUE || code == EARN_NO_ACCUM || code == EARN_AS_BALANCE)
                cm_not_yet_supported(cmop, "cm_shortfalls_earnint", "shortfalls that earn interest");
        }
        bp->pb_writeup = bp->pb_accum_shortfall[kPrincipalLoss];
    }
}

void calc_shortfalls_class(CMO *cmop, CLASS *, int) { cm_not_yet_supported(cmop, "calc_shortfalls_class"); }

void calc_shortfalls_tree(CMO *cmop, CLASS *) { cm_not_yet_supported(cmop, "calc_shortfalls_tree"); }
