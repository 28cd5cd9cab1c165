/*
** Paid-down tests of blocks, tranches, classes and the collateral, and
** the writedown figures of a tranche.
**
** A balance below 0.0005 counts as zero. A tranche that takes its credit
** support from another tranche (of this deal or of a child deal) takes
** its writedown figures from that tranche too.
*/
#include "engine/accounting/cmoacct_period.h"
#include "engine/accounting/cmoacct_period_int.h"

#include "engine/runtime/qelm_types.h"
#include "engine/clock/cmoclock.h"
#include "engine/accounting/cmoacct.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/load/cmodealref.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

enum { NK_FORMULA = 5, NK_SCHEDULE = 6 };



/* A group's paid-down collateral period for tranches has been reached. */
bool group_reached(CMO *cmop, const GROUP *gp)
{
    return gp->group_paiddown_per > 0 && cmop->cmo_collat_per >= gp->group_paiddown_per;
}

/* The host's closing-schedule case (0 without a handle). */
int closing_sched_case(CMO *cmop)
{
    const QELM *qp = (const QELM *)cmop->cmo_assoc_qelmp;
    return qp && qp->qelm_qelmmiscp ? qp->qelm_qelmmiscp->qelmmisc_closing_sched_case : 0;
}

} // namespace

int cm_all_assoc_groups_paid_down(CMO *cmop, int groupno, int collat_per, int equal_counts, int)
{
    GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    if (gp->group_n_assoc_set <= 0) return 0;
    for (int i = 0; i < gp->group_n_assoc_set; i++) {
        const GROUP *ap = cm_coll_group_or_die(cmop, gp->group_assoc_set[i]);
        const int per = ap->group_paiddown_per;
        if (per <= 0 || per > collat_per || (per == collat_per && !equal_counts)) return 0;
    }
    return 1;
}

int cm_extend_blk_with_cred_maturbal(CMO *cmop, BLOCK *blkp)
{
    if (blkp->pb_maturity_curper <= 0 || blkp->pb_maturity_curper <= cmop->cmo_curper) return 0;
    if (blkp->pb_balance >= ACCT_BAL_ZERO) return 1;
    /* Bit 2 also carries the accumulated writedown balance. */
    return (blkp->pb_maturity_flags & 2) && blkp->pb_wdbal_accum >= ACCT_BAL_ZERO ? 1 : 0;
}

int cm_pay_tranche_collat_paiddown(CMO *cmop, BLOCK *blkp)
{
    if (cmop->cmo_curper > cmop->cmo_last_curper) return 1;
    const int cs = closing_sched_case(cmop);
    if (cs == 1 || cs == 2) return 0;
    /* A deal with a termination date is paid down exactly when its
    ** collateral period reaches the termination's, whatever the balances. */
    if (cmop->cmo_deal_terminate_date > 0) {
        int term = cmop->cmo_terminate_collatper;
        if (term <= 0) term = cmop->cmo_deal_terminate_curper - (cmop->cmo_first_curper - 1);
        return cmop->cmo_collat_per >= term ? 1 : 0;
    }
    if (cmop->cmo_period_collat_bal >= ACCT_BAL_ZERO) return 0;
    if (blkp) {
        const GROUP *gp = cm_coll_groupp(cmop, blkp->pb_groupno > 0 ? blkp->pb_groupno : 0);
        if (!group_reached(cmop, gp)) return 0;
        if (gp->group_n_assoc_set > 1 && !cm_all_assoc_groups_paid_down(cmop, gp->group_no, cmop->cmo_collat_per, 1, 1))
            return 0;
    } else {
        for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
            const GROUP *gp = cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
            if (gp && !group_reached(cmop, gp)) return 0;
        }
    }
    /* A credit that still carries a block's maturity balance keeps the
    ** collateral open, except for a block of a group independent of B's. */
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (bp->pb_maturity_code != 9999 || !cm_extend_blk_with_cred_maturbal(cmop, bp)) continue;
        if (blkp && cmop->cmo_deal_has_independent_groups &&
            cm_independent_groups(cmop, bp->pb_groupno > 0 ? bp->pb_groupno : 0,
                                  blkp->pb_groupno > 0 ? blkp->pb_groupno : 0))
            continue;
        return 0;
    }
    return 1;
}

int cm_blk_collat_paiddown(CMO *cmop, BLOCK *blkp)
{
    if (cmop->cmo_deal_has_independent_groups && blkp) {
        const int g = blkp->pb_groupno > 0 ? blkp->pb_groupno : 0;
        if (!cm_all_assoc_groups_paid_down(cmop, g, cmop->cmo_collat_per, 1, 1)) return 0;
        return !cm_extend_blk_with_cred_maturbal(cmop, blkp) ? 1 : 0;
    }
    return cm_pay_tranche_collat_paiddown(cmop, nullptr);
}

int cm_block_paid_down_test(CMO *cmop, BLOCK *blkp, int check_balance, int ignore_formula)
{
    if (check_balance && blkp->pb_balance >= ACCT_BAL_ZERO) return 0;
    if (blkp->pb_paid_down_when_exprp && !ignore_formula) {
        if (!check_balance) return 1;
        if (cm_eval_expr(cmop, blkp->pb_paid_down_when_exprp) < 0.5) return 0;
    } else if (blkp->pb_notional_kind || blkp->pb_coupon_bal_notional_kind) {
        if (blkp->pb_notional_kind == NK_FORMULA || blkp->pb_coupon_bal_notional_kind == NK_FORMULA) return 0;
        if (blkp->pb_notional_kind == NK_SCHEDULE && blkp->pb_notional_schedno > 0) {
            /* A schedule that reaches zero before its very end may rise
            ** again: the block is not paid down while it follows one. */
            const SCHED *sp = cmo_schedno_p(cmop, blkp->pb_notional_schedno);
            if (sp && sp->sched_has_zero) return 0;
            if (!check_balance) return 2;
        } else {
            if (!check_balance) return 1;
            if (blkp->pb_accrual_bal >= ACCT_BAL_ZERO || cmop->cmo_collat_per < 2) return 0;
        }
    } else {
        if (cmop->cmo_surplus_blockno > 0 && blkp->pb_blockno == cmop->cmo_surplus_blockno) return 0;
        if (blkp->pb_intbal_delay) return 0;
        if (!check_balance) return 2;
    }
    /* A claim still open on the block (deferred claim or its interest)
    ** keeps it alive. */
    if (blkp->pb_enhanced_by && cmop->cmo_ncredits > 0 && cmop->cmo_vcredp) {
        for (int c = 0; c < cmop->cmo_ncredits; c++) {
            const CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[c];
            if (!credp) continue;
            for (const CLAIM_BUCKET *cbtp = (const CLAIM_BUCKET *)credp->cred_claim_buckets; cbtp; cbtp = cbtp->cbt_next)
                for (int i = 0; i < cbtp->cbt_nfor; i++)
                    if (cbtp->cbt_for[i] == blkp &&
                        (cbtp->cbt_accum_deferclaim >= ACCT_BAL_ZERO || cbtp->cbt_accum_deferclaim_int >= ACCT_BAL_ZERO))
                        return 0;
        }
    }
    return 2;
}

/* Behind the door cm_tranche_paid_down. */
static int tranche_paid_down(CMO *cmop, TRANCHE *trp, int as_of_cdu)
{
    const int m = as_of_cdu ? trp->t_cdu_paiddown_mode : trp->t_paiddown_mode;
    if (trp->t_balance >= ACCT_BAL_ZERO || acct_collat_kind(trp->t_kind)) return 0;
    if (m == 2) return 1;
    const bool rpl = cmop->cmo_treat_negative_as_rpl || (cmop->cmo_forb_recovery_as_rpl && cmop->cmo_has_forbearance);
    if (m == 3 && !rpl) return 1;
    if (m != 1 && m != 3) return 0;
    if (!trp->t_block_list) return 1;
    int r = 0;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *bp = acct_entry_block(cmop, ep);
        if ((bp->pb_may_resurrect_by_rpl || cmop->cmo_resurrect_by_rpl == 1) && rpl) return 0;
        r = cm_block_paid_down_test(cmop, bp, 1, as_of_cdu);
        if (!r) return 0;
    }
    return r;
}

int cm_class_paid_down(CMO *cmop, CLASS *classp)
{
    if (classp->class_bal >= ACCT_BAL_ZERO) return 0;
    for (int i = 0; i < classp->class_nblocks; i++)
        if (classp->class_vblkp[i] && cm_block_paid_down_test(cmop, classp->class_vblkp[i], 1, 0) != 2) return 0;
    return 1;
}

namespace {

double implied_wd(CMO *cmop, TRANCHE *trp, int mode, int flag, int depth);
double unrealized_wd(CMO *cmop, TRANCHE *trp, int mode, int alt, int force, int depth);
double from_referenced(CMO *cmop, TRANCHE *trp, int mode, int alt, int force, int unrealized, int depth);

TRANCHE *tranche_numbered(CMO *cmop, int trno)
{
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next)
        if (t->t_trancheno == trno) return t;
    cm_tranche_errdieno(cmop, trno);
    return nullptr;
}

double implied_wd(CMO *cmop, TRANCHE *trp, int mode, int flag, int depth)
{
    if (trp->t_flags & TRANCHE_FLAG_NO_CREDSUPP) return 0;
    if (trp->t_credsupp_ref_trno) return from_referenced(cmop, trp, mode, flag, 0, 0, depth);
    if (!cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr) && !cmop->cmo_optredeem_executed) return 0;
    double sum = 0;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next)
        sum += acct_entry_block(cmop, ep)->pb_period_wd_total * ep->trblk_prin_share;
    return sum;
}

double unrealized_wd(CMO *cmop, TRANCHE *trp, int mode, int alt, int force, int depth)
{
    if (mode == 1 || (trp->t_flags & TRANCHE_FLAG_NO_CREDSUPP)) return 0;
    if (trp->t_credsupp_ref_trno) {
        /* A tranche whose own support record of the variant has a method
        ** of its own keeps no accumulation of the referenced tranche's. */
        if (!force && trp->t_credsupp_recs && (mode == 16 || mode == 4) &&
            trp->t_credsupp_recs[mode == 16 ? 0 : 1].csr_method != 0)
            return 0;
        return from_referenced(cmop, trp, mode, alt, force, 1, depth);
    }
    double sum = 0;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *bp = acct_entry_block(cmop, ep);
        if (mode == 4) {
            if (bp->pb_new_at_cdu && !force) continue;
            sum += (alt ? bp->pb_auw_start_alt : bp->pb_auw_start) * ep->trblk_prin_share;
        } else {
            sum += (alt ? bp->pb_auw_alt : bp->pb_auw) * ep->trblk_prin_share;
        }
    }
    return sum;
}

/* Result-record fields of a tranche's writedowns. */
enum { FLD_UNREALIZED_WD_ACCUM = 87, FLD_IMPLIED_WD = 88 };

double from_referenced(CMO *cmop, TRANCHE *trp, int mode, int alt, int force, int unrealized, int depth)
{
    /* A chain of references inside the deal longer than its tranches is a
    ** cycle: refused rather than followed until the stack overflows. */
    if (depth > std::max(1, (int)cmop->cmo_ntranches)) {
        char msg[256];
        snprintf(msg, sizeof msg,
                 "cm_get_writedown_from_referenced_tranche: tranche %s takes its writedowns from a chain of tranches "
                 "that leads back to itself",
                 cm_longname(trp->t_name));
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    if (trp->t_credsupp_ref_dealref) {
        CMO *child = static_cast<DEALREF *>(trp->t_credsupp_ref_dealref)->dr_child;
        if (!child) return 0;
        TRANCHE *R = tranche_numbered(child, trp->t_credsupp_ref_trno);
        double v;
        if (cmop->cmo_collat_per != 0)
            v = cm_get_child_dskiofld_amt(child, R->t_trancheno, cmop->cmo_curper + cmo_diff_curper_to_child(cmop, child),
                                          unrealized ? FLD_UNREALIZED_WD_ACCUM : FLD_IMPLIED_WD, 0);
        else
            v = unrealized ? unrealized_wd(child, R, mode, alt, force, 0) : implied_wd(child, R, mode, alt, 0);
        /* The child's figure is taken as it is: a tranche keeps no flag
        ** asking for it to be scaled by the two starting balances. */
        return v;
    }
    TRANCHE *R = tranche_numbered(cmop, trp->t_credsupp_ref_trno);
    double v = unrealized ? unrealized_wd(cmop, R, mode, alt, force, depth + 1)
                          : implied_wd(cmop, R, mode, alt, depth + 1);
    /* Under a class of one subclass the tranche takes its first block's
    ** share of that subclass's first block. */
    BLOCK *b = v > 0 && trp->t_block_list ? acct_entry_block(cmop, trp->t_block_list) : nullptr;
    const CLASS *c = b ? b->pb_classp : nullptr;
    const CLASS *sub = c && c->class_n_subclasses == 1 && c->class_vsubp ? c->class_vsubp[0] : nullptr;
    const BLOCK *first = sub && sub->class_nblocks > 0 && sub->class_vblkp ? sub->class_vblkp[0] : nullptr;
    if (first && first->pb_balance >= ACCT_BAL_ZERO) v *= b->pb_balance / first->pb_balance;
    return v;
}

} // namespace

double cmo_get_implied_writedown(CMO *cmop, TRANCHE *trp, int mode, int flag)
{
    return implied_wd(cmop, trp, mode, flag, 0);
}

double cm_get_unrealized_writedownaccum(CMO *cmop, TRANCHE *trp, int mode, int alt, int force)
{
    return unrealized_wd(cmop, trp, mode, alt, force, 0);
}

double cm_get_writedown_from_referenced_tranche(CMO *cmop, TRANCHE *trp, int mode, int alt, int force, int unrealized)
{
    return from_referenced(cmop, trp, mode, alt, force, unrealized, 0);
}

namespace {

/* The deal's readers reach this through its door
** (engine/records/tranches/cmotranche_acct.h). */
[[maybe_unused]] const bool kTranchePaidDownHook =
    (cm_tranche_acct_hooks()->ta_tranche_paid_down = tranche_paid_down, true);

} // namespace

namespace {

/* The readers and the pool step reach this through its door
** (engine/records/tranches/cmotranche_acct.h). */
[[maybe_unused]] const bool kBlockPaidDownTestHook =
    (cm_tranche_acct_hooks()->ta_block_paid_down_test = cm_block_paid_down_test, true);

} // namespace
