/*
** Paid-down tests of blocks, tranches, classes and the collateral, and
** the writedown figures of a tranche.
**
** A balance below 0.0005 counts as zero. Built for deals without
** schedule notionals and referenced tranches: those
** branches raise "<function>: not yet supported".
*/
#include "engine/accounting/cmoacct_period.h"
#include "engine/accounting/cmoacct_period_int.h"

#include "engine/workers/cmoisubs.h"
#include "engine/api/qelm_handle.h"
#include "engine/accounting/cmoacct.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/runtime/cmoutil.h"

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
    GROUP *gp = cm_coll_groupp(cmop, groupno);
    if (gp->group_n_assoc_set <= 0) return 0;
    for (int i = 0; i < gp->group_n_assoc_set; i++) {
        const GROUP *ap = cm_coll_groupp(cmop, gp->group_assoc_set[i]);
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
        if (blkp->pb_notional_kind == NK_SCHEDULE)
            cm_not_yet_supported(cmop, "cmo_addl_check_block_paid_down", "schedule notionals");
        if (!check_balance) return 1;
        if (blkp->pb_accrual_bal >= ACCT_BAL_ZERO || cmop->cmo_collat_per < 2) return 0;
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

int cm_tranche_paid_down(CMO *cmop, TRANCHE *trp, int as_of_cdu)
{
    const int m = as_of_cdu ? trp->t_cdu_paiddown_mode : trp->t_paiddown_mode;
    if (trp->t_balance >= ACCT_BAL_ZERO || acct_collat_kind(trp->t_kind)) return 0;
    if (m == 2) return 1;
    const bool rpl = cmop->cmo_treat_negative_as_rpl || (cmop->cmo_forb_recovery_as_rpl && cmop->cmo_has_forbearance);
    if (m == 3 && !rpl) return 1;
    if (m != 1 && m != 3) return 0;
    if (!trp->t_block_list) return 1;
    int r = 0;
    for (TR_BLKENTRY *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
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

double cmo_get_implied_writedown(CMO *cmop, TRANCHE *trp, int, int)
{
    if (trp->t_flags & TRANCHE_FLAG_NO_CREDSUPP) return 0;
    if (trp->t_credsupp_ref_trno) cm_not_yet_supported(cmop, "cmo_get_implied_writedown", "referenced tranches");
    if (!cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr) && !cmop->cmo_optredeem_executed) return 0;
    double sum = 0;
    for (TR_BLKENTRY *ep = trp->t_block_list; ep; ep = ep->trblk_next)
        sum += acct_entry_block(cmop, ep)->pb_period_wd_total * ep->trblk_prin_share;
    return sum;
}

double cm_get_unrealized_writedownaccum(CMO *cmop, TRANCHE *trp, int mode, int alt, int force)
{
    if (mode == 1 || (trp->t_flags & TRANCHE_FLAG_NO_CREDSUPP)) return 0;
    if (trp->t_credsupp_ref_trno) cm_not_yet_supported(cmop, "cm_get_unrealized_writedownaccum", "referenced tranches");
    double sum = 0;
    for (TR_BLKENTRY *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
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

double cm_get_writedown_from_referenced_tranche(CMO *cmop, TRANCHE *, int, int, int, int)
{
    cm_not_yet_supported(cmop, "cm_get_writedown_from_referenced_tranche");
    return 0;
}
