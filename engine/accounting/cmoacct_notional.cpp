/*
** Notional balances: a block's balance from the deal, the tranches or
** blocks it follows, a formula, a schedule or a collateral group, kept
** current once per period; and a tranche's summed balance.
*/
#include "engine/accounting/cmoacct.h"
#include "engine/accounting/cmoacct_period.h"

#include <string>

#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmosched_val.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"

namespace {

enum { NK_NO = 0, NK_DEAL = 1, NK_TRANCHE = 2, NK_BLOCK = 3, NK_RULES = 4, NK_FORMULA = 5, NK_SCHEDULE = 6,
       NK_GROUP = 7 };

/* The stored notional value of a non-pay period: none. */
constexpr double kNoStoredNotional = 8888888.0;

/* Bits of cmo_notional_read_flags. */
enum { NRF_READING = 1, NRF_EARLY_EVAL = 2 };

BLOCK *block_by_number(CMO *cmop, int blockno)
{
    if (cmop->cmo_vblocks) return cmo_blockno_p(cmop, blockno);
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next)
        if (bp->pb_blockno == blockno) return bp;
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
              cmopars_fmt("%s (%d)", "CM_TR_CURBAL: vblocks==NULL, blk# not found", blockno).c_str(), "", "");
    return nullptr;
}

TRANCHE *tranche_by_number(CMO *cmop, int trancheno)
{
    if (cmop->cmo_vtranches) return cmo_trancheno_p(cmop, trancheno);
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (trp->t_trancheno == trancheno) return trp;
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
              cmopars_fmt("%s (%d)", "CM_TR_CURBAL_TRNO: vtranches==NULL, trno not found", trancheno).c_str(), "", "");
    return nullptr;
}

/* A block the notional list names; number 0 names no block. */
BLOCK *listed_block(CMO *cmop, int blockno)
{
    if (blockno < 1) {
        cm_block_errdieno(cmop, blockno);
        return nullptr;
    }
    return block_by_number(cmop, blockno);
}

/* The targets of a list (pb_notional_ref -1): the entries up to the first
** negative one. */
template <class Fn>
void each_listed(const BLOCK *bp, Fn fn)
{
    for (int i = 0; bp->pb_notional_refs && i < CMO_MAX_NOTIONAL_REFS && bp->pb_notional_refs[i] >= 0; i++)
        fn(bp->pb_notional_refs[i]);
}

template <class Fn>
void each_target(const BLOCK *bp, Fn fn)
{
    if (bp->pb_notional_ref >= 0) fn(bp->pb_notional_ref);
    else each_listed(bp, fn);
}

const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

std::string block_display_name(CMO *cmop, const BLOCK *blkp)
{
    const char *n = dbgname_from_blockno(cmop, blkp->pb_blockno);
    return n ? n : "";
}

/* The error-checking level at which a negative formula notional is
** reported: 10 for deals of the later vintage, else never. */
int negative_formula_check_level(CMO *cmop)
{
    constexpr int64_t kControlLineCutoff = 20060817; /* creation dates after 2006-08-16 */
    return cmopars_is_recent_deal(cmop, kControlLineCutoff) ? CM_ERRLEVEL_MODERATE : 999;
}

/* The formula with the collateral period one ahead: the value at the end of
** the current period. The deal's collateral define variables are reset for
** the evaluation and restored afterwards. */
double eval_one_collat_period_ahead(CMO *cmop, EXPR exprp)
{
    CmoKeep<int32_t> keep_collat(cmop->cmo_collat_per);
    CmoKeep<int32_t> keep_collatper(cmop->cmo_collatper);
    cmo_reset_definevar_flags(cmop, 2);
    double v = 0.0;
    cm_run_trapped(
        cmop,
        [&] {
            cmop->cmo_collat_per += 1;
            cmop->cmo_collatper = cmop->cmo_collat_per;
            v = cm_eval_expr(cmop, exprp);
        },
        [&] { cmo_reset_definevar_flags(cmop, 8); });
    cmo_reset_definevar_flags(cmop, 8);
    return v;
}

/* The FORMULA notional of the block (NOTIONAL WITH when selector is 1). */
double formula_notional(CMO *cmop, BLOCK *blkp, int selector, int start_of_period)
{
    const bool reading = (cmop->cmo_notional_read_flags & NRF_READING) != 0;
    if (cmop->cmo_collat_per < 1) {
        if (reading) cmop->cmo_notional_read_flags |= NRF_EARLY_EVAL;
        if (selector) return blkp->pb_balance;
    }
    if (cmop->cmo_nonmonthly_stages && !cm_is_block_int_pay_per(cmop, blkp, cmop->cmo_curper)) {
        if (blkp->pb_stored_notional != kNoStoredNotional && blkp->pb_stored_notional > 0.01)
            return blkp->pb_stored_notional;
        blkp->pb_notional_formula_repeat = 1;
    }
    double v;
    if (start_of_period) {
        /* NOTIONAL WITH without a BEGIN formula starts from the balance
        ** the block ended the previous period with. */
        EXPR e = blkp->pb_notional_begin_exprp ? blkp->pb_notional_begin_exprp
                 : selector                    ? nullptr
                                               : blkp->pb_notional_end_exprp;
        v = e ? cm_eval_expr(cmop, e) : blkp->pb_balance;
    } else {
        EXPR e = blkp->pb_notional_end_exprp ? blkp->pb_notional_end_exprp : blkp->pb_notional_begin_exprp;
        v = e ? eval_one_collat_period_ahead(cmop, e) : blkp->pb_balance;
    }
    if (v < -0.01 && !reading && cmopars_errlevel(cmop) >= negative_formula_check_level(cmop))
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("For deal %.200s tranche/block %.100s NOTIONAL WITH/COUPON_BAL FORMULA "
                                          "evaluates to a negative value %.2f",
                                          deal_name(cmop), block_display_name(cmop, blkp).c_str(), v)
                                  .c_str());
    return v < 0.0 ? 0.0 : v;
}

/* The SCHEDULE notional, limited by the BALANCE_LIMIT formula when given. */
double schedule_notional(CMO *cmop, BLOCK *blkp, int selector, int start_of_period)
{
    SCHED *schedp = cmo_schedno_p(cmop, blkp->pb_notional_schedno);
    if (!schedp) {
        cm_sched_errdieno(cmop, blkp->pb_notional_schedno);
        return 0;
    }
    const int m = (start_of_period ? 0 : 1) - (blkp->pb_notional_sched_begin ? 0 : 1);
    const double v = cm_schedule_val(cmop, schedp, (long)cm_curper_to_deal_paydate(cmop, cmop->cmo_curper + m), 1);
    if (cmopars_errlevel(cmop) > 0 && schedp->sched_nvals > 0 && schedp->sched_vvals) {
        const double first = schedp->sched_vvals[0];
        if (first > 0 && first != blkp->pb_origbal) {
            const char *trname = blkp->pb_trp ? cm_longname(blkp->pb_trp->t_name) : "";
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                  cmopars_fmt("Deal %.200s, schedule %.100s has starting value of %.2f != tranche "
                                              "%.100s block's orig bal of %.2f",
                                              deal_name(cmop), cm_longname(schedp->sched_name), first, trname,
                                              blkp->pb_origbal)
                                      .c_str());
        }
    }
    if (!blkp->pb_notional_begin_exprp && !blkp->pb_notional_end_exprp) return v;
    const double limit = formula_notional(cmop, blkp, selector, start_of_period);
    return limit < v ? limit : v;
}

/* The GROUP g notional: the group's balance at the block's latest interest
** pay period, held between pay periods. */
double group_notional(CMO *cmop, BLOCK *blkp, int g, int start_of_period)
{
    GROUP *gp = cm_groupp(cmop, g);
    if (!gp) {
        cm_group_errdieno(cmop, g);
        return 0;
    }
    if (cmop->cmo_collat_per < 1) {
        if (g > 0 && (cmop->cmo_notional_read_flags & NRF_READING))
            cmop->cmo_notional_read_flags |= NRF_EARLY_EVAL;
        return gp->group_curbal;
    }
    const double *v = gp->group_mb.mb_vbalance;
    for (int k = cmop->cmo_collat_per - (start_of_period ? 1 : 0); k >= 1; k--) {
        const int p = k + cmop->cmo_collat_per_base - 1;
        if (cm_is_block_int_pay_per(cmop, blkp, p)) return cm_coll_vectval(cmop, v, k, 0);
    }
    if (blkp->pb_accrual_bal < 0.0005) return cm_coll_vectval(cmop, v, 0, 0);
    return blkp->pb_accrual_bal;
}

/* The TRANCHE or BLOCK notional: the single target's balance (COUPON_BAL)
** or share (NOTIONAL WITH); over a list, the balance sum or, when scaling
** NOTIONAL WITH, the block's share of the list. */
double followed_notional(CMO *cmop, BLOCK *blkp, int kind, int selector, int scale, int start_of_period)
{
    const bool tranches = kind == NK_TRANCHE;
    /* A block being brought up to date brings what it follows up to date
    ** first; flag 4 on it ends a loop of blocks that follow each other. */
    if ((blkp->pb_update_flags & 4) && !start_of_period)
        each_target(blkp, [&](int no) {
            if (tranches) cm_check_update_tr_notional_bal(cmop, no);
            else cm_update_notional_blk_pb_bal(cmop, listed_block(cmop, no));
        });
    if (blkp->pb_notional_ref >= 0) {
        const int no = blkp->pb_notional_ref;
        if (tranches) {
            if (selector) return cm_notional_tranche_blkbal(cmop, blkp, no, nullptr, nullptr);
            return cm_tr_curbal(cmop, tranche_by_number(cmop, no), 1, 1);
        }
        if (selector) return cm_notional_block_blkbal(cmop, blkp, no, nullptr, nullptr);
        return listed_block(cmop, no)->pb_balance;
    }
    double bal = 0, orig = 0;
    each_listed(blkp, [&](int no) {
        if (tranches) {
            TRANCHE *trp = tranche_by_number(cmop, no);
            bal += cm_tr_curbal(cmop, trp, 1, 1);
            if (selector) orig += cm_tr_curbal(cmop, trp, 0, 1);
        } else {
            const BLOCK *bp = listed_block(cmop, no);
            bal += bp->pb_balance;
            if (selector) orig += bp->pb_origbal;
        }
    });
    if (!(selector && scale)) return bal;
    return orig > 0 ? bal / orig * blkp->pb_origbal : 0.0;
}

} // namespace

double cm_tr_curbal(CMO *cmop, TRANCHE *trp, int current, int skip_notional)
{
    double sum = 0;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : block_by_number(cmop, ep->trblk_blockno);
        if (!bp || (skip_notional && bp->pb_notional_kind && trp->t_notional_type == TRANCHE_NOTIONAL_PART)) continue;
        sum += (current ? bp->pb_balance : bp->pb_origbal) * ep->trblk_prin_share;
    }
    return sum;
}

/* The implementations behind the doors of engine/records/blocks/cmoblock_notional.h. */
static double notional_blkbal2(CMO *cmop, BLOCK *blkp, int selector, int scale, int start_of_period, int kind_override)
{
    const int kind = kind_override >= 0 ? kind_override
                     : selector        ? blkp->pb_notional_kind
                                       : blkp->pb_coupon_bal_notional_kind;
    double result = 0;
    switch (kind) {
    case NK_NO:
    case NK_RULES: result = blkp->pb_balance; break;
    case NK_DEAL:
        if (!selector) result = cmop->cmo_deal_curbal;
        else if (cmop->cmo_deal_origbal > 0) result = blkp->pb_origbal / cmop->cmo_deal_origbal * cmop->cmo_deal_curbal;
        break;
    case NK_TRANCHE:
    case NK_BLOCK: result = followed_notional(cmop, blkp, kind, selector, scale, start_of_period); break;
    case NK_FORMULA: result = formula_notional(cmop, blkp, selector, start_of_period); break;
    case NK_SCHEDULE: result = schedule_notional(cmop, blkp, selector, start_of_period); break;
    default:
        if (kind < NK_GROUP) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("%s (%d)", "CM_NOTIONAL_BLKBAL IO code", (int)blkp->pb_notional_kind).c_str(), "",
                      "");
            return 0;
        }
        result = group_notional(cmop, blkp, kind - NK_GROUP, start_of_period);
        break;
    }
    blkp->pb_accrual_bal = result;
    return result;
}

/* Every block's accrual balance for the period (its COUPON_BAL balance,
** else its balance), and the notional reference taken once. */
static void update_notional_blkbals(CMO *cmop)
{
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        bp->pb_update_flags &= (uint8_t)~6;
        if (bp->pb_assoc_groups_paiddown == 2) continue;
        if (bp->pb_coupon_bal_notional_kind) notional_blkbal2(cmop, bp, 0, 1, 0, -1);
        else bp->pb_accrual_bal = bp->pb_balance;
        if (bp->pb_notional_refbal < 0) bp->pb_notional_refbal = bp->pb_accrual_bal;
    }
}

void cm_update_notional_blk_pb_bal(CMO *cmop, BLOCK *blkp)
{
    if (!blkp->pb_notional_kind || (blkp->pb_update_flags & 6)) return;
    blkp->pb_update_flags |= 4;
    blkp->pb_balance = notional_blkbal2(cmop, blkp, 1, 1, 0, -1);
    blkp->pb_update_flags = (uint8_t)((blkp->pb_update_flags & ~4) | 2);
}

void cm_check_update_tr_notional_bal(CMO *cmop, int trancheno)
{
    TRANCHE *trp = tranche_by_number(cmop, trancheno);
    if (trp->t_notional_type != TRANCHE_NOTIONAL_ALL) return;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next)
        cm_update_notional_blk_pb_bal(cmop, ep->trblk_blkp ? ep->trblk_blkp : block_by_number(cmop, ep->trblk_blockno));
}

double cm_notional_tranche_blkbal(CMO *cmop, BLOCK *blkp, int trancheno, double *balp, double *origp)
{
    TRANCHE *trp = tranche_by_number(cmop, trancheno);
    const double b = cm_tr_curbal(cmop, trp, 1, 1), o = cm_tr_curbal(cmop, trp, 0, 1);
    if (balp) *balp = b;
    if (origp) *origp = o;
    if (o > 0 || o != o) return b / o * blkp->pb_origbal;
    if (trp->t_notional_type != TRANCHE_NOTIONAL_ALL) return 0;
    bool all_sched = true;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : block_by_number(cmop, ep->trblk_blockno);
        all_sched = all_sched && bp->pb_notional_kind == 6;
    }
    return all_sched ? b : 0;
}

double cm_notional_block_blkbal(CMO *cmop, BLOCK *blkp, int blockno, double *balp, double *origp)
{
    const BLOCK *bp = block_by_number(cmop, blockno);
    const double b = bp->pb_balance, o = bp->pb_origbal;
    if (balp) *balp = b;
    if (origp) *origp = o;
    if (o > 0 || o != o) return b / o * blkp->pb_origbal;
    return bp->pb_notional_kind == 6 ? b : 0;
}

int cm_block_is_notional_with_block_in_same_tranche(CMO *cmop, BLOCK *blkp, TRANCHE *trp)
{
    if (blkp->pb_notional_kind != NK_BLOCK || blkp->pb_trp != trp) return 0;
    bool same = true;
    each_target(blkp, [&](int no) {
        const BLOCK *bp = block_by_number(cmop, no);
        same = same && (!bp->pb_trp || bp->pb_trp == trp);
    });
    return same ? 1 : 0;
}

double cm_tr_curbal_trno(CMO *cmop, int trancheno, int current, int skip_notional)
{
    /* 9890: the whole deal, its current balance or its original balance (as
    ** ORIG_DBAL; a deal opened from an update starts below it). */
    if (trancheno == 9890) return current ? cmop->cmo_deal_curbal : cmop->cmo_deal_origbal;
    return cm_tr_curbal(cmop, tranche_by_number(cmop, trancheno), current, skip_notional);
}

namespace {

/* The block readers reach the notional balance through these
** (engine/records/blocks/cmoblock_notional.h); registered here, beside the
** tranche balances every period reads, so that they are in the program
** whenever the accounting is. */
const CM_NOTIONAL_HOOKS kNotionalHooks = {update_notional_blkbals, notional_blkbal2};
[[maybe_unused]] const bool kNotionalHooksSet = (cm_notional_set_hooks(&kNotionalHooks), true);

} // namespace
