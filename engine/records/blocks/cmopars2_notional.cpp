/*
** Notional blocks: the NOTIONAL block keyword, its target lists and
** formulas, the check of FORMULA targets and the check of NOTIONAL WITH
** TRANCHE chains.
**
** A block's list of targets (pb_notional_refs) and its formulas belong to
** the block; cmo_free_blkp_elements releases them.
*/
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/records/blocks/cmoblock_notional.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"

using namespace cmopars2;

namespace {

// Reads a block's NOTIONAL clause into a kind byte with its targets, formulas, schedule or group,
// and later works out the opening notional balances of tranches. cm_pars_blk_notional picks the
// kind and hands names to the list reader and formulas to the formula reader; they all consume
// words from the deal's one parse cursor, so calls follow the word order of the record. Targets
// are kept as one number or as a list, and targets_of gives the checks one view of both.
const char *const notionaltrblklist[] = {"NO", "DEAL", "TRANCHE", "BLOCK", "RULES", "FORMULA", "SCHEDULE", "GROUP",
                                         nullptr};
// The values are positions in notionaltrblklist, because the matcher's index is stored as the kind
// unchanged. NK_GROUP has to stay the last kind: a group is stored as 7 plus its number, so group
// 3 becomes 10 and a kind 8 would collide with group 1.
enum { NK_NO, NK_DEAL, NK_TRANCHE, NK_BLOCK, NK_RULES, NK_FORMULA, NK_SCHEDULE, NK_GROUP, NK_COUNT };

/* The largest group a notional kind reaches in the check, and in the byte
** the kind is kept in (7 + 248 = 255). */
enum { MAX_NOTIONAL_GROUP = 91, MAX_NOTIONAL_GROUP_BYTE = 248 };

enum { MATCH_PREFIX_TOKEN = 1 };

EXPR read_expr(CMO *cmop)
{
    EXPR e = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
    cm_pars_end_expr(cmop);
    return e;
}

// The caller parses the new formula before this runs, so a raise while parsing leaves the old one
// in its slot.
void replace_expr(EXPR *slotp, EXPR e)
{
    if (*slotp) free_expr_unlink(*slotp);
    *slotp = e;
}

int resolve(CMO *cmop, int code)
{
    cm_pars_tmp_trname(cmop);
    return trblkname_trno_blockno(cmop, cmop->cmo_tmp_trname, code);
}

/* The one target, or the list's targets in order. */
std::vector<int> targets_of(const BLOCK *blkp)
{
    // The kind is not looked at here. A GROUP block keeps its group number in pb_notional_ref too,
    // so the caller must know that the block has tranche or block targets.
    std::vector<int> targets;
    if (blkp->pb_notional_ref >= 0) {
        targets.push_back(blkp->pb_notional_ref);
    } else if (blkp->pb_notional_ref == -1 && blkp->pb_notional_refs) {
        for (int i = 0; i < CMO_MAX_NOTIONAL_REFS && blkp->pb_notional_refs[i] >= 0; i++)
            targets.push_back(blkp->pb_notional_refs[i]);
    }
    return targets;
}

// Follows NOTIONAL WITH TRANCHE links depth first and reports when a path reaches trancheno. The
// set ends loops: with 5 on 7 and 7 on 5, a walk for 5 enters 7, reports 5, enters 5 and stops at
// 7, which is already in the set.
void walk(CMO *cmop, BLOCK *blkp, int trancheno, std::set<int> &walked)
{
    for (int trno : targets_of(blkp)) {
        TRANCHE *trp = cmo_trancheno_p(cmop, trno);
        if (!trp) continue;
        if (trp->t_trancheno == trancheno)
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("For deal %.200s tranche/block %s is NOTIONAL WITH another tranche that itself is "
                               "notional with %s",
                               dealname(cmop), cm_longname(trp->t_name), cm_longname(trp->t_name)));
        if (!walked.insert(trp->t_trancheno).second) continue;
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
            // Other kinds end the path: a BLOCK target is a block number and would be looked up as
            // a tranche here.
            if (bp && bp->pb_notional_kind == NK_TRANCHE) walk(cmop, bp, trancheno, walked);
        }
    }
}

} // namespace

// A single name stays in pb_notional_ref. A separator after it switches to the list form: targets
// 4 and 9 give pb_notional_ref -1 and the list 4, 9, -1.
void cm_pars_notional_list(CMO *cmop, BLOCK *blkp, int code)
{
    const int first = resolve(cmop, code);
    if (pars_block_separator(cmop)) {
        blkp->pb_notional_ref = -1;
        if (!blkp->pb_notional_refs)
            blkp->pb_notional_refs = (int32_t *)norvasys_sizemalloc_exact(CMO_MAX_NOTIONAL_REFS * sizeof(int32_t),
                                                                          cmopars_sysp(cmop), nullptr);
        int n = 0;
        blkp->pb_notional_refs[n++] = first;
        // The end mark follows each target at once, so the list is well formed even if the next
        // name raises.
        blkp->pb_notional_refs[n] = -1;
        do {
            /* The list ends with -1 in the last entry: the 100th target has no room. */
            if (n >= CMO_MAX_NOTIONAL_REFS - 1)
                fatal(cmop, "Number of notional tranches exceeds memory allocated for them.  Increase "
                            "MAX_N_NOTIONAL_WITH_TRANCHES");
            blkp->pb_notional_refs[n++] = resolve(cmop, code);
            blkp->pb_notional_refs[n] = -1;
        } while (pars_block_separator(cmop));
    } else {
        blkp->pb_notional_ref = first;
    }
    // With code 1 the target is a block number and can be compared with pb_blockno; with code 2 it
    // is a tranche number.
    if (code == 1 && blkp->pb_notional_ref == blkp->pb_blockno)
        fatal(cmop, cmopars_fmt("For deal %.200s tranche/block %s is not allowed to be NOTIONAL WITH itself",
                                dealname(cmop), blkname(cmop, blkp).c_str()));
    if (errlevel(cmop) < CM_ERRLEVEL_EXTENDED) return;
    const int test_code = code == 2 ? 2 : 3;
    for (int t : targets_of(blkp))
        if (cm_is_notional_formula_begin_no_end_trblk(cmop, t, test_code)) {
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("For deal %.200s tranche/block %s is NOTIONAL WITH tranche or block that contains a "
                               "NOTIONAL FORMULA BEGIN but without NOTIONAL FORMULA END.  Must provide END FORMULA "
                               "in target block.",
                               dealname(cmop), blkname(cmop, blkp).c_str()));
            break;
        }
}

// A formula without BEGIN or END goes to the slot end_default selects: END for the plain notional,
// BEGIN for COUPON_BAL. If both words are used, BEGIN has to come first.
void cm_pars_blk_notional_balance_formula(CMO *cmop, BLOCK *blkp, int end_default)
{
    if (pars_maybe_len(cmop, "BEGIN")) replace_expr(&blkp->pb_notional_begin_exprp, read_expr(cmop));
    if (pars_maybe_len(cmop, "END")) replace_expr(&blkp->pb_notional_end_exprp, read_expr(cmop));
    if (!blkp->pb_notional_begin_exprp && !blkp->pb_notional_end_exprp)
        replace_expr(end_default ? &blkp->pb_notional_end_exprp : &blkp->pb_notional_begin_exprp, read_expr(cmop));
}

// number is a block for code 3 and a tranche for code 2, where one matching block is enough; other
// codes answer 0. An empty END slot stands for BEGIN given alone, since a bare formula of a plain
// NOTIONAL goes to END.
int cm_is_notional_formula_begin_no_end_trblk(CMO *cmop, int number, int code)
{
    auto answers = [](const BLOCK *bp) { return bp && bp->pb_notional_kind == NK_FORMULA && !bp->pb_notional_end_exprp; };
    if (code == 3) return answers(cmo_blockno_p(cmop, number)) ? 1 : 0;
    if (code != 2) return 0;
    TRANCHE *trp = cmo_trancheno_p(cmop, number);
    for (BLOCK_REF *ep = trp ? trp->t_block_list : nullptr; ep; ep = ep->trblk_next)
        if (answers(ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno))) return 1;
    return 0;
}

void cm_check_notional_with_recursive(CMO *cmop, BLOCK *blkp, int trancheno)
{
    if (errlevel(cmop) < CM_ERRLEVEL_EXTENDED) return;
    std::set<int> walked;
    walk(cmop, blkp, trancheno, walked);
}

// Words are tried in a fixed order: COUPON_BAL, WITH, the kind with its operands, FRAC,
// BALANCE_LIMIT. Without COUPON_BAL and WITH no kind name is read and the notional is the deal's.
void cm_pars_blk_notional(CMO *cmop, BLOCK *blkp)
{
    const bool coupon_bal = pars_maybe_len(cmop, "COUPON_BAL") != 0;
    const bool with = pars_maybe_len(cmop, "WITH") != 0;
    int kind = NK_DEAL;
    if (coupon_bal || with) kind = pars_ith_name_from_list2(cmop, notionaltrblklist, NK_COUNT, 1, MATCH_PREFIX_TOKEN, -1);
    // code is the value to store and kind the word matched; they part for GROUP, and the
    // BALANCE_LIMIT test needs the word.
    int code = kind;
    switch (kind) {
    case NK_DEAL: cmop->cmo_has_deal_notional = 1; break;
    case NK_TRANCHE: cm_pars_notional_list(cmop, blkp, 2); break;
    case NK_BLOCK: cm_pars_notional_list(cmop, blkp, 1); break;
    case NK_FORMULA: cm_pars_blk_notional_balance_formula(cmop, blkp, coupon_bal ? 0 : 1); break;
    case NK_SCHEDULE: {
        if (pars_maybe_len(cmop, "BEGIN")) blkp->pb_notional_sched_begin = 1;
        blkp->pb_notional_schedno = pars_schedno(cmop);
        /* The lookup raises for a number the deal has no schedule for. */
        SCHED *schedp = cmo_schedno_p(cmop, blkp->pb_notional_schedno);
        if (schedp && schedp->sched_ruletype != SCHED_CTX_BALANCE_SCHED &&
            schedp->sched_ruletype != SCHED_CTX_FACTOR_SCHED)
            valid_schedtype(cmop, schedp, SCHED_CTX_BALANCE_SCHED);
        break;
    }
    case NK_GROUP: {
        const int g = cm_pars_group(cmop);
        pars_maybe_len(cmop, "NOTIONAL_BAL");
        /* The kind is a byte: a group past 248 would wrap to "not notional" or DEAL. */
        if (g < 0 || g > MAX_NOTIONAL_GROUP_BYTE)
            fatal(cmop, cmopars_fmt("Error: Max notional group number is %d", MAX_NOTIONAL_GROUP));
        // Groups 92 to 248 still fit the byte, so they are stored if the graded message lets
        // reading go on.
        if (g > MAX_NOTIONAL_GROUP)
            graded(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("Error: Max notional group number is %d", MAX_NOTIONAL_GROUP));
        blkp->pb_notional_ref = g;
        code = NK_GROUP + g;
        break;
    }
    default: break;
    }
    blkp->pb_notional_frac = 1.0;
    if (pars_maybe_len(cmop, "FRAC")) blkp->pb_notional_frac = pars_dbl(cmop);
    if (coupon_bal)
        blkp->pb_coupon_bal_notional_kind = (uint8_t)code;
    else
        blkp->pb_notional_kind = (uint8_t)code;
    if (pars_maybe_len(cmop, "BALANCE_LIMIT")) {
        // The limit is kept in the formula slots of the FORMULA kind, which a SCHEDULE notional
        // leaves free.
        if (kind != NK_SCHEDULE) fatal(cmop, "BALANCE_LIMIT allowed only with NOTIONAL with SCHEDULE");
        cm_pars_blk_notional_balance_formula(cmop, blkp, coupon_bal ? 0 : 1);
    }
}

void cm_calc_tranche_orig_notional_bals(CMO *cmop)
{
    if (cmop->cmo_orig_notional_bits == 0 || (cmop->cmo_orig_notional_bits & 0x01))
        cmo_calc_bals(cmop, 8, 1, nullptr, nullptr);
    cmop->cmo_orig_collat_bal = cmop->cmo_collat_bal;
    {
        /* The notional kinds read the deal as being read: no negative-formula
        ** report, and the mark of an evaluation before the first period. */
        struct Reading {
            CMO *cmop;
            unsigned char was;
            // Just bit 0 goes back to its earlier value; changes the update makes to other bits
            // stay.
            ~Reading() { cmop->cmo_notional_read_flags = (unsigned char)((cmop->cmo_notional_read_flags & ~1) | was); }
        } reading{cmop, (unsigned char)(cmop->cmo_notional_read_flags & 1)};
        cmop->cmo_notional_read_flags |= 1;
        cm_update_notional_blkbals(cmop);
    }
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        const int kind = trp->t_kind;
        if (!(kind == 0 || kind == 4 || kind == TRANCHE_KIND_EXCHANGE || kind == 14 || kind > 99)) continue;
        double total = 0.0;
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            BLOCK *blkp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
            if (!blkp) fatal(cmop, cmopars_fmt("Bad block# %d ", ep->trblk_blockno));
            blkp->pb_orig_notional_bal = blkp->pb_accrual_bal;
            // The fallbacks depend on their order: a DEAL block with next to no original balance
            // takes the collateral balance first, and the TRANCHE_NOTIONAL_ALL case then applies
            // where the value is still zero.
            if (blkp->pb_origbal < 0.0005 && blkp->pb_notional_kind == NK_DEAL)
                blkp->pb_orig_notional_bal = cmop->cmo_collat_bal;
            if (trp->t_notional_type == TRANCHE_NOTIONAL_ALL && blkp->pb_accrual_bal == 0.0 &&
                blkp->pb_orig_notional_bal == 0.0)
                blkp->pb_orig_notional_bal = blkp->pb_origbal;
            double value = blkp->pb_orig_notional_bal;
            // The block keeps its own notional balance; it is left out of the tranche's sum alone.
            if (trp->t_py_basis == PY_BASIS_NOTIONAL_BAL && !blkp->pb_notional_kind && !blkp->pb_coupon_bal_notional_kind)
                value = 0.0;
            /* A share of 0 (an interest-only entry) still counts the whole notional. */
            total += ep->trblk_prin_share == 0.0 ? value : ep->trblk_prin_share * value;
        }
        // Shares of 0.25 on 1,000,000 and 0 on 400,000 give 250,000 + 400,000 = 650,000; a
        // negative sum is recorded as 0.
        trp->t_orig_notional_bal = total < 0.0 ? 0.0 : total;
    }
}
