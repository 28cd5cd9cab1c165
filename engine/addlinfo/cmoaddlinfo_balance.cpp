/*
** Additional information about a tranche's balances over its blocks: its
** principal and notional balance at the factors of the latest and the
** previous update, the shortfalls its blocks accumulated (as the run stands,
** as the update reported them, as the run started), the price/yield basis,
** its CAB basis, factor and reported amount, its original balance and its
** balances at the start of the run; the block lists of the tranche and of
** an IRR tranche; and the first date at which the last run found an
** optional redemption reaching the tranche exercisable.
**
** Only the block lists change the deal: each call frees the deal's previous
** list (cmo_addl_blockinfop) and builds the new one, valid until the next
** such call. Code 9 rebuilds the handle's own block-description list when
** it meets a redemption that targets groups.
*/
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/query/cmoi_blockinfo.h"
#include "engine/results/cmodskio.h"
#include "engine/records/groups/cmomember.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/cmobts.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"

namespace {

/* A class's SHORTFALL_EARN_INT setting that does not accumulate. */
enum { EARN_INT_NO_ACCUM = 3 };

/* A link's block; a bad block number raises through the block lookup. */
BLOCK *link_block(CMO *cmop, const BLOCK_REF *e)
{
    if (e->trblk_blkp) return e->trblk_blkp;
    BLOCK *bp = cmo_blockno_p(cmop, e->trblk_blockno);
    if (!bp) cm_block_errdieno(cmop, e->trblk_blockno);
    return bp;
}

bool is_notional(const BLOCK *bp) { return bp->pb_notional_kind != 0; }
bool carries_notional_kind(const BLOCK *bp) { return bp->pb_notional_kind != 0 || bp->pb_coupon_bal_notional_kind != 0; }

/* Codes 16 to 19: the block's factor balance, previous (prev) or of the
** update; a block without original balance counts with its amount. */
double factor_balance(const BLOCK *bp, bool prev)
{
    if (bp->pb_origbal >= 5e-5) return bp->pb_origbal * (prev ? bp->pb_prev_factor : bp->pb_factor);
    return prev ? bp->pb_run_start_bal : bp->pb_balance;
}

int factor_balances(CMO *cmop, QELM_ADDL_INFO *infop, const TRANCHE *trp, bool prev, bool notional)
{
    double sum = 0.0;
    if (!notional) {
        if (trp->t_notional_type == TRANCHE_NOTIONAL_ALL || trp->t_no_principal) {
            infop->retval_dbl = 0.0;
            return 0;
        }
        for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
            const BLOCK *bp = link_block(cmop, e);
            if (trp->t_notional_type == TRANCHE_NOTIONAL_PART && is_notional(bp)) continue;
            sum += e->trblk_prin_share * factor_balance(bp, prev);
        }
    } else {
        if (trp->t_notional_type == TRANCHE_NOTIONAL_NONE && !trp->t_no_principal) {
            infop->retval_dbl = 0.0;
            return 0;
        }
        for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
            const BLOCK *bp = link_block(cmop, e);
            if (is_notional(bp) || e->trblk_prin_share < 1e-5) sum += factor_balance(bp, prev);
        }
    }
    infop->retval_dbl = sum;
    return 0;
}

/* Codes 59, 97 and 134: v 0 or 16 as the run stands, 2 as the update
** reported, 4 as the run started. */
int shortfalls(CMO *cmop, QELM_ADDL_INFO *infop, const TRANCHE *trp, int code)
{
    const int v = infop->inpval_int;
    if (code == QELMADDLINFO_TR_COUPONCAP_SHORT_ACCUM) {
        infop->retval_int = 1;
        for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
            const BLOCK *bp = link_block(cmop, e);
            if (bp->pb_classp && bp->pb_classp->class_shortfalls_earn_int[SF_COUPONCAP] == EARN_INT_NO_ACCUM) {
                infop->retval_dbl = 0.0; /* the class does not accumulate them: NO_ACCUM */
                infop->retval_int = 0;
                return 0;
            }
        }
    }
    infop->retval_dbl = 0.0;
    if (v != 0 && v != 2 && v != 4 && v != 16) return cm_addlinfo_fail(cmop, infop, "Invalid inpval_int value passed - %d", v);
    const int kind = code == QELMADDLINFO_TR_WRITEDOWN_ACCUM ? SF_PRINCIPAL_LOSS
                     : code == QELMADDLINFO_TR_INTSHORT_ACCUM ? SF_INTEREST
                                                             : SF_COUPONCAP;
    if (code == QELMADDLINFO_TR_INTSHORT_ACCUM && trp->t_expensep) {
        /* An expense tranche's interest shortfall is what the expense left
        ** unpaid: as the run stands, as the latest update reported it, and
        ** as the deal file gave it when the run started. */
        const EXPENSE *ep = trp->t_expensep;
        infop->retval_dbl = v == 2 ? ep->exp_latest_unpaid_amt : v == 4 ? ep->exp_unpaid_amt : ep->exp_cur_unpaid_amt;
        return 0;
    }
    if (v == 2 && cmop->cmo_base_cdu_date == cmop->cmo_issue_cdu_date) return 0; /* nothing reported at issue */
    double sum = 0.0;
    for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        const BLOCK *bp = link_block(cmop, e);
        double x;
        if (v == 2)
            x = bp->pb_reported_shortfall[kind];
        else if (v == 4)
            x = bp->pb_start_shortfall[kind];
        else
            x = kind == SF_PRINCIPAL_LOSS ? bp->pb_wdbal_accum : bp->pb_accum_shortfall[kind];
        sum += (kind == SF_PRINCIPAL_LOSS ? e->trblk_prin_share : e->trblk_int_share) * x;
    }
    infop->retval_dbl = sum;
    return 0;
}

/* Codes 106 and 118: what the update reported, shares not applied. */
int nsint_reported(CMO *cmop, QELM_ADDL_INFO *infop, const TRANCHE *trp, bool ssra_only)
{
    double sum = 0.0;
    for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        const BLOCK *bp = link_block(cmop, e);
        sum += ssra_only ? bp->pb_reported_shortfall[SF_NSINT_SSRA]
                         : cm_blk_nsints_accum_total(cmop, bp->pb_reported_shortfall);
    }
    infop->retval_dbl = sum;
    return 0;
}

double published(const double *v, const QELM *qelmp, int t)
{
    return v && qelmp && t >= 0 && t < qelmp->qelm_vtr_n ? v[t] : 0.0;
}

/* The tranche's balance as the handle publishes it: the statistics run's,
** else (before one) the tranche's current balance. */
double published_balance(CMO *cmop, const QELM *qelmp, int t)
{
    const double v = published(qelmp ? qelmp->qelm_vtr_deal_balance : nullptr, qelmp, t);
    if (v != 0.0) return v;
    const TRANCHE *trp = cmop->cmo_vtranches && t >= 0 && t <= cmop->cmo_ntranches ? cmop->cmo_vtranches[t] : nullptr;
    return trp ? trp->t_bal : 0.0;
}

/* The tranche's current notional balance: its notional blocks' balances. */
double notional_balance(CMO *cmop, const TRANCHE *trp)
{
    double sum = 0.0;
    for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        const BLOCK *bp = link_block(cmop, e);
        if (is_notional(bp)) sum += bp->pb_balance;
    }
    return sum;
}

/* A deal settled after its latest update file: the notional balance at
** settlement is the first entry of the notional-balance vector of the
** statistics run of the tranche, when the host kept it; 1 and *vp set then. */
bool stats_notional_at_settlement(const CMO *cmop, const QELM *qelmp, int t, double *vp)
{
    if (!qelmp || cmop->cmo_base_cdu_date <= cmop->cmo_latest_cdu_date) return false;
    if (qelmp->qelm_run_state != 5 || qelmp->qelm_stats_trancheno != t) return false;
    const double *v = qelmp->qelmt_vresults[QELMTV_NOTIONAL_BAL];
    if (!v || v == CMO_ZEROVECT) return false;
    *vp = v[0];
    return true;
}

/* The original basis a computed basis names: GROUP_BAL the group's
** original collateral, TRANCHE_BAL the named tranche's published original
** balance, FORMULA the ORIG_PY_BAL amount. */
double computed_orig_basis(CMO *cmop, QELM *qelmp, const TRANCHE *trp)
{
    switch (trp->t_py_basis_given) {
    case PY_BASIS_GROUP_BAL: {
        const int g = trp->t_py_basis_ref;
        const GROUP *gp = cmop->cmo_vgroupp && g >= 0 && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
        if (!gp) cm_group_errdieno(cmop, g);
        return gp->group_orig_coll_bal;
    }
    case PY_BASIS_TRANCHE_BAL: return published(qelmp ? qelmp->qelm_vtr_origbal : nullptr, qelmp, trp->t_py_basis_ref);
    default: return trp->t_orig_py_bal;
    }
}

/* Code 123. */
int py_basis(CMO *cmop, QELM *qelmp, QELM_ADDL_INFO *infop, const TRANCHE *trp)
{
    const int t = trp->t_trancheno;
    if (trp->t_cab_basis > 0) {
        infop->retval_dbl = trp->t_cab_basis;
        return 0;
    }
    const bool computed = trp->t_py_basis == PY_BASIS_FORMULA;
    switch (infop->inpval_int) {
    case 0: {
        double at_settlement = 0.0;
        if (trp->t_py_basis == PY_BASIS_NOTIONAL_BAL)
            infop->retval_dbl = stats_notional_at_settlement(cmop, qelmp, t, &at_settlement)
                                    ? at_settlement
                                    : notional_balance(cmop, trp);
        else if (computed && trp->t_py_basis_amt >= 1e-8)
            infop->retval_dbl = trp->t_py_basis_amt; /* the value settled with the update */
        else
            infop->retval_dbl = published_balance(cmop, qelmp, t);
        return 0;
    }
    case 1:
        if (trp->t_py_basis == PY_BASIS_NOTIONAL_BAL)
            infop->retval_dbl = qelmp ? qelm_get_orig_notional_bal(qelmp, t) : trp->t_orig_notional_bal;
        else if (computed)
            infop->retval_dbl = computed_orig_basis(cmop, qelmp, trp);
        else
            infop->retval_dbl = published(qelmp ? qelmp->qelm_vtr_origbal : nullptr, qelmp, t);
        return 0;
    default: return cm_addlinfo_fail(cmop, infop, "Invalid inpval_int value passed - %d", infop->inpval_int);
    }
}

/* Code 166. */
int orig_balance(CMO *cmop, QELM_ADDL_INFO *infop, TRANCHE *trp)
{
    const int64_t in_use = cmop->cmo_base_cdu_date;
    const int mode = cmop->cmo_deal_mode;
    const int64_t date = trp->t_has_pbbr && infop->inpval_date > 0 && (mode == 1 || mode == 2) ? infop->inpval_date : 0;
    infop->retval_dbl = cm_get_tr_orig_bal(cmop, trp, 1, date, in_use, nullptr);
    return 0;
}

/* Code 187: the balances at the start of the run. A tranche without
** payment history (a deal opened at issue) has nothing to read there. */
int start_balances(CMO *cmop, QELM *qelmp, QELM_ADDL_INFO *infop, TRANCHE *trp)
{
    const int sel = infop->inpval_int;
    if (sel < 1 || sel > 4) return cm_addlinfo_fail(cmop, infop, "bad inpval_int %d", sel);
    const int t = trp->t_trancheno;
    const bool computed = trp->t_py_basis == PY_BASIS_FORMULA;
    const bool symvar = trp->t_kind == TRANCHE_KIND_SYMVAR;
    const double *R = trp->t_hist_pmts && trp->t_n_hist_pmts > 0
                          ? trp->t_hist_pmts + (int64_t)(trp->t_n_hist_pmts - 1) * DSKIOT_NFIELDS
                          : nullptr;
    double v = QELMADDLINFO_RETVAL_DBL_NA;
    switch (sel) {
    case 1:
    case 2:
        if (symvar) {
            v = published_balance(cmop, qelmp, t);
            break;
        }
        if (!R) break;
        v = sel == 1 ? R[3] : computed ? R[91] : trp->t_py_basis == PY_BASIS_NOTIONAL_BAL ? R[11] : R[3];
        break;
    case 3: v = cm_get_tr_orig_bal(cmop, trp, 0, 0, cmop->cmo_latest_cdu_date, nullptr); break;
    default:
        if (symvar && (trp->t_orig_py_bal_given || !computed)) {
            v = published(qelmp ? qelmp->qelm_vtr_origbal : nullptr, qelmp, t);
        } else if (computed) {
            v = trp->t_orig_py_bal_given ? trp->t_orig_py_bal : computed_orig_basis(cmop, qelmp, trp);
        } else if (trp->t_py_basis == PY_BASIS_NOTIONAL_BAL) {
            v = 0.0;
            for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
                const BLOCK *bp = link_block(cmop, e);
                if (carries_notional_kind(bp) && bp->pb_creation_date <= cmop->cmo_latest_cdu_date)
                    v += bp->pb_orig_notional_bal;
            }
        } else {
            v = cm_get_tr_orig_bal(cmop, trp, 0, 0, cmop->cmo_latest_cdu_date, nullptr);
        }
        break;
    }
    infop->retval_dbl = v;
    if (trp->t_has_pbbr && cm_tr_reduced_to_zero_start(cmop, trp) == 1) infop->retval_dbl = 0.0;
    return 0;
}

/* The tranche's IRR record: the IRR whose own block stands in its first
** link. */
bool has_irr_record(CMO *cmop, const TRANCHE *trp)
{
    return trp->t_block_list && link_block(cmop, trp->t_block_list)->pb_ownerp != nullptr;
}

/* Codes 136 and 162. */
int block_list(CMO *cmop, QELM *qelmp, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    const int m = code == QELMADDLINFO_TR_IRR_BLOCKS ? QELMADDLINFO_INPVAL_TR_BLOCKS_IRR : infop->inpval_int;
    TRANCHE *trp = cm_addlinfo_tranche(cmop, infop, addl_info_no);
    if (!trp) return 1;
    if (infop->inpval_ptr) return cm_addlinfo_fail(cmop, infop, "%s", "QELMADDLINFO_TR_BLOCKS: Invalid inpval_ptr value passed  ");
    if (infop->inpval_str) {
        const size_t n = strlen(infop->inpval_str);
        return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_TR_BLOCKS: Invalid inpval_str=%.100s%s  value passed ",
                                infop->inpval_str, n > 100 ? "..." : "");
    }
    if (m == QELMADDLINFO_INPVAL_TR_BLOCKS_IRR && !has_irr_record(cmop, trp))
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "For QELMADDLINFO_INPVAL_TR_BLOCKS_IRR tranche number must correspond to an IRR tranche");
    const int linear = qelmp ? qelmp->qelm_tranche_blocks_opt : 0;
    infop->retval_int = cmo_make_tranche_block_list(cmop, addl_info_no, m, linear, &cmop->cmo_addl_blockinfop);
    infop->retval_ptr = cmop->cmo_addl_blockinfop;
    return 0;
}

/* Code 9. */
int first_redeemdate(CMO *cmop, QELM *qelmp, QELM_ADDL_INFO *infop, int t)
{
    const OPTREDEEM *list = qelmp ? qelmp->qelm_optredeemp : nullptr;
    if (!list) {
        infop->retval_long = 0;
        return 0;
    }
    if (qelmp->qelm_run_state <= 3)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CMO_GET_FIRST_REDEEMDATE_YYYYMMDD: prerequisite is QELM_CASHFLOWS or QELM_PAY_1PERIOD", "", "");
    const bool has_residual = cmop->cmo_vtranches && cmop->cmo_vtranches[0];
    if (t == 0 && !has_residual)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "CMO_GET_FIRST_REDEEMDATE_YYYYMMDD:  cannot get tranche number 0;  deal has no residual", "", "");
    if (t > qelmp->qelm_ntranches)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CMO_GET_FIRST_REDEEMDATE_YYYYMMDD:  tranche number > ntranches", "", "");
    int64_t d = 99999999;
    for (const OPTREDEEM *op = list; op; op = op->optr_next) {
        const int64_t x = op->optr_first_redeemable_date;
        switch (op->optr_target_kind) {
        case 0: d = std::min(d, x); break;
        case 1: {
            qelm_tranche_blocks(qelmp, t);
            const BLOCKINFO *bip = qelmp->qelm_tranche_blocksp;
            if (!bip) break; /* no blocks described: no group to match */
            const int g = bip->bi_groupno;
            bool one_group = true;
            for (const BLOCKINFO *p = bip; p; p = p->bi_nextp)
                if (p->bi_groupno != g) one_group = false;
            if (!one_group) break;
            for (int k = 0; k < OPTR_TARGET_SLOTS && op->optr_targets[k] != -1; k++)
                if (cm_group_is_in_groupX(cmop, g, op->optr_targets[k], 0)) d = std::min(d, x);
            break;
        }
        case 2:
            for (int k = 0; k < OPTR_TARGET_SLOTS && op->optr_targets[k] != -1; k++)
                if (op->optr_targets[k] == t) d = std::min(d, x);
            break;
        default: {
            char buf[96];
            snprintf(buf, sizeof buf, "CMO_GET_FIRST_REDEEMDATE_YYYYMMDD: invalid OPTREDEEM target type, %d",
                     (int)op->optr_target_kind);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, buf, "", "");
        }
        }
    }
    infop->retval_long = d == 99999999 ? 0 : d;
    return 0;
}

} // namespace

int cm_addlinfo_balance_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_TR_IRR_BLOCKS:
    case QELMADDLINFO_TR_BLOCKS: return block_list(cmop, qelmp, infop, code, addl_info_no);
    case QELMADDLINFO_TR_FIRST_REDEEMDATE:
    case QELMADDLINFO_TR_PREV_FACTOR_BAL:
    case QELMADDLINFO_TR_FACTOR_BAL:
    case QELMADDLINFO_TR_PREV_FACTOR_NOTIONAL_BAL:
    case QELMADDLINFO_TR_FACTOR_NOTIONAL_BAL:
    case QELMADDLINFO_TR_WRITEDOWN_ACCUM:
    case QELMADDLINFO_TR_INTSHORT_ACCUM:
    case QELMADDLINFO_TR_COUPONCAP_SHORT_ACCUM:
    case QELMADDLINFO_TR_NSINT_SHORT_REPORTED:
    case QELMADDLINFO_TR_NSINT_SSRA_REPORTED:
    case QELMADDLINFO_TR_PY_BASIS:
    case QELMADDLINFO_TR_CAB_BASIS:
    case QELMADDLINFO_TR_LATEST_CDU_FACTOR:
    case QELMADDLINFO_TR_REPORTED_AMOUNT:
    case QELMADDLINFO_TR_ORIG_BALANCE:
    case QELMADDLINFO_TR_START_BALANCES: break;
    default: return -1;
    }
    TRANCHE *trp = cm_addlinfo_tranche(cmop, infop, addl_info_no);
    if (!trp) return 1;
    switch (code) {
    case QELMADDLINFO_TR_FIRST_REDEEMDATE: return first_redeemdate(cmop, qelmp, infop, addl_info_no);
    case QELMADDLINFO_TR_PREV_FACTOR_BAL: return factor_balances(cmop, infop, trp, true, false);
    case QELMADDLINFO_TR_FACTOR_BAL: return factor_balances(cmop, infop, trp, false, false);
    case QELMADDLINFO_TR_PREV_FACTOR_NOTIONAL_BAL: return factor_balances(cmop, infop, trp, true, true);
    case QELMADDLINFO_TR_FACTOR_NOTIONAL_BAL: return factor_balances(cmop, infop, trp, false, true);
    case QELMADDLINFO_TR_WRITEDOWN_ACCUM:
    case QELMADDLINFO_TR_INTSHORT_ACCUM:
    case QELMADDLINFO_TR_COUPONCAP_SHORT_ACCUM: return shortfalls(cmop, infop, trp, code);
    case QELMADDLINFO_TR_NSINT_SHORT_REPORTED: return nsint_reported(cmop, infop, trp, false);
    case QELMADDLINFO_TR_NSINT_SSRA_REPORTED: return nsint_reported(cmop, infop, trp, true);
    case QELMADDLINFO_TR_PY_BASIS: return py_basis(cmop, qelmp, infop, trp);
    case QELMADDLINFO_TR_CAB_BASIS:
        if (trp->t_cab_basis > 0) infop->retval_dbl = trp->t_cab_basis;
        return 0;
    case QELMADDLINFO_TR_LATEST_CDU_FACTOR: infop->retval_dbl = trp->t_latest_factor; return 0;
    case QELMADDLINFO_TR_REPORTED_AMOUNT:
        if (trp->t_cdu_amount > 0) infop->retval_dbl = trp->t_cdu_amount;
        return 0;
    case QELMADDLINFO_TR_ORIG_BALANCE: return orig_balance(cmop, infop, trp);
    default: return start_balances(cmop, qelmp, infop, trp);
    }
}
