/*
** Tranche and block paid-down queries, and the NO_WRITEDOWN flags of
** tranches from their blocks' marks.
*/
#include <string>

#include "engine/records/tranches/cmotranche_acct.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/cmodisplay_name.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/rules/cmopayrule.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

// Tells whether a block or tranche is paid down, following notional blocks to the tranches or
// blocks they refer to; it also refreshes the no-writedown marks of tranches and finds the class
// of a tranche. tranche_paid and block_paid call each other through ref_result, with a depth count
// that stops circular references. The results are 0 for not paid down, 1 when a paid-down formula
// has a say, 2 for paid down, and 3 for paid down but able to come back.
enum { NK_TRANCHE = 2, NK_BLOCK = 3 };

BLOCK *entry_block(CMO *cmop, BLOCK_REF *e) { return e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno); }

int block_paid(CMO *cmop, TRANCHE *ownerp, BLOCK *blkp, int ignore, int depth);

int tranche_paid(CMO *cmop, TRANCHE *trp, int ignore, int depth)
{
    // A tranche without blocks counts as paid down. Otherwise the weakest block decides: results
    // 2, 3 and 1 give 1, results 2 and 3 give 3, and a single 0 ends the scan with 0.
    if (!trp || !trp->t_block_list) return 2;
    bool any1 = false, any3 = false;
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        BLOCK *b = entry_block(cmop, e);
        if (!b) continue;
        const int r = block_paid(cmop, trp, b, ignore, depth);
        if (r == 0) return 0;
        any1 = any1 || r == 1;
        any3 = any3 || r == 3;
    }
    return any1 ? 1 : any3 ? 3 : 2;
}

int ref_result(CMO *cmop, int kind, int ref, int ignore, int depth)
{
    // The depth grows by one for each link followed, through a tranche or a block alike, so a
    // circle that passes through both kinds is caught too.
    if (kind == NK_TRANCHE) return tranche_paid(cmop, cmo_trancheno_p(cmop, ref), ignore, depth + 1);
    BLOCK *b = cmo_blockno_p(cmop, ref);
    return b ? block_paid(cmop, nullptr, b, ignore, depth + 1) : 0;
}

/* Notional-with links are followed without a check for cycles by the
** reader; a chain longer than the deal's blocks is one. */
int block_paid(CMO *cmop, TRANCHE *ownerp, BLOCK *blkp, int ignore, int depth)
{
    // In a deal of 3 blocks depth 4 is still accepted and depth 5 is reported as a circle.
    if (depth > cmop->cmo_nblocks + 1) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("Block %s is notional with itself through a circular chain of NOTIONAL WITH references",
                              dbgname_from_blkp(cmop, blkp)).c_str(), "", "");
        return 0;
    }
    const bool formula = blkp->pb_paid_down_when_exprp && !ignore;
    int r;
    if (blkp->pb_notional_kind == NK_TRANCHE || blkp->pb_notional_kind == NK_BLOCK) {
        const int kind = blkp->pb_notional_kind;
        if (blkp->pb_notional_ref >= 0) {
            r = ref_result(cmop, kind, blkp->pb_notional_ref, ignore, depth);
        } else {
            r = 0;
            const int32_t *v = blkp->pb_notional_refs;
            // All targets must agree: 2 and 2 give 2, while 2 and 3 give 0. An empty list leaves
            // 0.
            for (int i = 0; v && i < CMO_MAX_NOTIONAL_REFS && v[i] >= 0; i++) {
                const int x = ref_result(cmop, kind, v[i], ignore, depth);
                if (i == 0) r = x;
                else if (x != r) {
                    r = 0;
                    break;
                }
            }
        }
        // The block's own formula outranks whatever its targets gave, even a 0.
        if (formula) r = 1;
    } else {
        r = cmo_addl_check_block_paid_down(cmop, blkp, 0, ignore);
    }
    switch (blkp->pb_rule_level) {
    case 0: break;
    case 1:
        // Level 1 acts only when the owning tranche is known and has this bit. A block reached
        // through a notional reference comes without an owner and keeps its result here.
        if (ownerp && (ownerp->t_special & 2)) r = r ? (formula ? 1 : 0) : 0;
        break;
    case 2: r = r ? (formula ? 1 : 0) : 0; break;
    default: r = 0; break;
    }
    // Done last, so that a result already lowered by the rule level is not raised to 3.
    if (r == 2 && (blkp->pb_may_resurrect_by_rpl || cmop->cmo_writeup_paiddown == 1)) r = 3;
    return r;
}

} // namespace

int cm_block_paid_down_with_bal(CMO *cmop, TRANCHE *ownerp, BLOCK *blkp, int ignore_formula)
{
    return block_paid(cmop, ownerp, blkp, ignore_formula, 0);
}

int cm_tr_paid_down_with_bal_from_blocks(CMO *cmop, TRANCHE *trp, int ignore_formula)
{
    return tranche_paid(cmop, trp, ignore_formula, 0);
}

int cm_tranche_may_resurrect_by_rpl(CMO *cmop, TRANCHE *trp)
{
    if (!trp) return 0;
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        BLOCK *b = entry_block(cmop, e);
        if (b && b->pb_may_resurrect_by_rpl) return 1;
    }
    return 0;
}

void cm_refresh_t_no_writedown(CMO *cmop)
{
    if (!cm_is_whole_loan(cmop) || !(cmop->cmo_no_writedown_flags & 2)) return;
    // The request bit 2 is cleared here and the word ends as 0 or 1, so a second call returns at
    // once until the bit is set again. Tranche marks are only set, never cleared.
    cmop->cmo_no_writedown_flags = 0;
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        if (b->pb_notional_kind || b->pb_no_writedown != 1 || !b->pb_trp) continue;
        if (!b->pb_trp->t_no_writedown) b->pb_trp->t_no_writedown = 1;
        cmop->cmo_no_writedown_flags = 1;
    }
}

CLASS *cm_get_class_of_tranche(CMO *cmop, TRANCHE *trp, int pick)
{
    if (!trp) return nullptr;
    if (trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO) {
        // A pseudo tranche names its class by number, so the range is tested before the lookup.
        if (trp->t_classno < 1 || trp->t_classno > cmop->cmo_nclasses) return (CLASS *)cm_class_errdieno(cmop, trp->t_classno);
        return cmo_classno_p(cmop, trp->t_classno);
    }
    CLASS *found = nullptr;
    if (trp->t_block_list && trp->t_block_list->trblk_next) {
        if (BLOCK *b = cm_get_credsupp_min_blk(cmop, trp, 16, 1, nullptr, nullptr)) found = b->pb_classp;
    } else if (trp->t_block_list) {
        if (BLOCK *b = entry_block(cmop, trp->t_block_list)) found = b->pb_classp;
    }
    // A pick other than 0 always goes on to the scan of the blocks below.
    if (found && pick == 0) return found;
    CLASS *cand = nullptr;
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        BLOCK *b = entry_block(cmop, e);
        if (!b || !b->pb_classp || (b->pb_flags & BLOCK_FLAG_NO_CREDSUPP)) continue;
        if (!((b->pb_trp && b->pb_trp->t_kind == 0 && !b->pb_is_collat_pseudo) || b->pb_tranche_kind == TRANCHE_KIND_EXCHANGE))
            continue;
        if (!cand) {
            cand = b->pb_classp;
            continue;
        }
        if (pick == 0) return cand;
        unsigned char **m = cmop->cmo_class_relation;
        const int a = b->pb_classp->class_no, c = cand->class_no;
        // The later block's class replaces the candidate only if the relation matrix holds 1 in
        // its row and the candidate's column. Both numbers are checked against the matrix size
        // first.
        if (m && a >= 0 && c >= 0 && a < cmop->cmo_class_relation_n && c < cmop->cmo_class_relation_n && m[a][c] == 1)
            cand = b->pb_classp;
    }
    if (cand) return cand;
    // With no candidate the first block's class is the answer, which may be null.
    BLOCK *first = trp->t_block_list ? entry_block(cmop, trp->t_block_list) : nullptr;
    return first ? first->pb_classp : nullptr;
}
