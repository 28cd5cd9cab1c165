/*
** Balances of the blocks and classes an argument list names, for subject
** to: limits and the allocation steps.
*/
#include "engine/rules/cmopayrule_agg.h"
#include "engine/rules/cmopayrule.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {
// Adds up original and current balances over a linked argument list by reading the numeric code of
// each argument: negative codes name classes, positive ones blocks, and a few keyword codes steer
// the walk. class_cur_bal works out a class's current figure from its member blocks, while the
// original figure comes straight from the class record. The walk stops at THEN and hands back the
// argument after it, so a caller can carry on with the next stretch from there.
enum { ARG_THEN = 9603, ARG_HOLD_PLUS = 9617, ARG_HOLD = 9619, ARG_ORIGINAL_RATIO = 9621, ARG_PRO_RATA = 9622 };

/* A class's current balance: its paying member blocks (the class's block
** vector holds its subclasses' blocks too). */
double class_cur_bal(const CLASS *cp)
{
    double sum = 0.0;
    for (int i = 0; i < cp->class_nblocks && cp->class_vblkp; i++)
        if (const BLOCK *b = cp->class_vblkp[i]; b && !b->pb_notional_kind) sum += b->pb_balance;
    return sum;
}
} // namespace

PAY_RULE_ARG *agg_arg_blk_bal(CMO *cmop, PAY_RULE_ARG *argp, double *origp, double *curp)
{
    double orig = 0.0, cur = 0.0;
    bool regular = false, collection = false;
    PAY_RULE_ARG *a = argp;
    for (; a; a = a->prap_next) {
        const int code = a->prap_code;
        if (code == ARG_THEN) {
            a = a->prap_next;
            break;
        }
        if (code >= ARG_HOLD_PLUS && code <= ARG_HOLD) {
            if (a->prap_next) a = a->prap_next;
            continue;
        }
        if (code == ARG_ORIGINAL_RATIO || code == ARG_PRO_RATA) continue;
        // Code -3 is looked up as class 3. Zero, and codes at or below PRAP_SUPER_ALONE, match
        // neither branch and add nothing.
        if (code < 0 && code > PRAP_SUPER_ALONE) {
            const CLASS *cp = cmo_classno_p(cmop, -code);
            if (!cp) {
                cm_class_errdieno(cmop, -code);
                continue;
            }
            regular = true;
            orig += cp->class_origbal;
            cur += class_cur_bal(cp);
        } else if (code > 0) {
            const BLOCK *b = cmo_blockno_p(cmop, code);
            if (!b) {
                cm_block_errdieno(cmop, code);
                continue;
            }
            if (b->pb_collection) {
                collection = true;
                if (regular || (a->prap_next && a->prap_next->prap_code != ARG_THEN))
                    cm_prap_errdie(cmop, a, a->prap_line, "COLLECTION mustn't be with reg blocks");
                // The result is then null even where a THEN follows the collection block.
                a = nullptr;
                break;
            }
            regular = true;
            orig += b->pb_origbal;
            cur += b->pb_balance;
        }
    }
    // The current sum is not replaced: it stays 0.0 when the collection block stood alone.
    if (collection) orig = RULES_COLLECTION_ORIG;
    if (origp) *origp = orig;
    if (curp) *curp = cur;
    return a;
}
