/*
** Payments of an executed optional redemption: the redeemed blocks take
** their accrued interest and their principal from the collection account
** (pro rata to the cash by PROCEEDS, in full by PAR, by a named rule
** section, or left to the period's waterfall), and after the payment rules
** the tranches are paid and checked for being paid down.
**
** The module owns nothing; the blocks, classes and tranches are the deal's.
*/
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_optredeem.h"
#include "engine/period/cmopay_period.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/load/cmodealref.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/qelm_types.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/clock/cmoclock.h"
#include "engine/records/groups/cmomember.h"

namespace {

bool tracing(const CMO *cmop) { return cmop->cmo_dbg_on != 0; }

const char *optr_name(const OPTREDEEM *optrp) { return cm_longname(optrp->optr_name); }

bool in_deal(const BLOCK *bp) { return !bp->pb_outside_of_deal; }

/* The host's closing-schedule case (0 without a handle). */
int closing_case(const CMO *cmop)
{
    const QELM *qp = (const QELM *)cmop->cmo_assoc_qelmp;
    if (qp && qp->qelm_qelmmiscp) return qp->qelm_qelmmiscp->qelmmisc_closing_sched_case;
    return cmop->cmo_closing_sched_case;
}

/* Runs a check's finding at the level, quietly and inside one more
** nesting of the error block, so that non-fatal rules may pass it. */
void finding(CMO *cmop, int level, const char *msg)
{
    CmoQuiet quiet(cmop);
    CmoCheck check(cmop, level);
    cm_errdie(cmop, level, nullptr, msg, "", "");
}

/* The blocks of a class, or every block of the deal. */
template <class F>
void each_block(CMO *cmop, CLASS *classp, F f)
{
    if (classp) {
        for (int i = 0; i < classp->class_nblocks && classp->class_vblkp; i++)
            if (BLOCK *bp = classp->class_vblkp[i]) f(bp);
        return;
    }
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) f(bp);
}

/* A real tranche of the deal that the period pays. */
bool paying_tranche(const TRANCHE *trp)
{
    return !trp->t_not_paid && trp->t_block_list && !trp->t_components && trp->t_kind != TRANCHE_KIND_COLLAT &&
           trp->t_kind != TRANCHE_KIND_XRS_COLLAT && trp->t_kind <= 99;
}

/* Non-notional block balances of a class. */
double class_balance(CLASS *classp)
{
    double s = 0;
    for (int i = 0; i < classp->class_nblocks && classp->class_vblkp; i++)
        if (const BLOCK *bp = classp->class_vblkp[i]; bp && !bp->pb_notional_kind) s += bp->pb_balance;
    return s;
}

/* A class tree's amount: its components' balances, each weighted by its
** share of the combination (the class itself without components). */
double tree_amount(CLASS *rootp)
{
    if (rootp->class_ncombine <= 0 || !rootp->class_vcombinep) return class_balance(rootp);
    double s = 0;
    for (int i = 0; i < rootp->class_ncombine; i++) {
        CLASS *cp = rootp->class_vcombinep[i];
        if (!cp) continue;
        const double w = rootp->class_vcombine_pct ? rootp->class_vcombine_pct[i] : 1.0;
        s += w * class_balance(cp);
    }
    return s;
}

/* A whole-loan deal writes off the balance a redemption leaves unpaid,
** unless the run only reuses stored results. */
bool writes_off(const CMO *cmop) { return cmop->cmo_wl_marker && !cmop->cmo_reuse_stored_results; }

/* Interest accrued on the redeemed blocks to the redemption date. */
void pay_accrued_interest(CMO *cmop, OPTREDEEM *optrp, int before_rules)
{
    if (optrp->optr_distr_i != 0 && optrp->optr_distr_i != 1) return;
    const int p = cmop->cmo_curper;
    const bool paid_in_period = !before_rules && cm_is_payrule_per(cmop, p, nullptr) != 0;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (!cm_optredeem_block(cmop, optrp, bp)) continue;
        const BLOCK_STAGE *sp = bp->pb_curstagep ? bp->pb_curstagep : &bp->pb_stage;
        /* After the rules of a payment month a block that pays its interest
        ** in it has been paid up to the redemption date already. */
        int days = 0;
        if (!(paid_in_period && cm_is_block_int_pay_per(cmop, bp, p)))
            days = cm_count_block_ndays_accrue_int(cmop, bp, cmop->cmo_curdate,
                                                   cm_daycount_method_at(sp->stage_daycountp, p),
                                                   sp->stage_businessdayp, 0);
        if (optrp->optr_distr_i == 1) days += bp->pb_delay_days;
        if (days <= 0) continue;
        const double interest = cmo_calc_block_interest(cmop, bp, nullptr, nullptr, days, cmop->cmo_curdate, p,
                                                        bp->pb_cur_coupon, bp->pb_balance);
        bp->pb_int_paid += interest;
        if (in_deal(bp)) cmop->cmo_collection_acct -= interest;
        if (tracing(cmop))
            cm_dbg_printf(cmop, "OPTREDEEM \"%s\": pay %s additional interest $%.2f\n", optr_name(optrp),
                          dbgname_from_blockno(cmop, bp->pb_blockno), interest);
    }
}

} // namespace

void cm_optr_blocks(CMO *cmop, OPTREDEEM *optrp, CLASS *classp, int cash_limit, double unpaid)
{
    double k = 1.0;
    if (cash_limit) {
        double b_in = 0, b_all = 0;
        each_block(cmop, classp, [&](BLOCK *bp) {
            if (bp->pb_notional_kind || !cm_optredeem_block(cmop, optrp, bp)) return;
            b_all += bp->pb_balance;
            if (in_deal(bp)) b_in += bp->pb_balance;
        });
        const double cash = cmop->cmo_collection_acct;
        if (b_in > 0) k = cash > 0 ? std::min(1.0, cash / b_in) : 0.0;
        else k = b_all > unpaid ? (b_all - unpaid) / b_all : 0.0;
    }
    each_block(cmop, classp, [&](BLOCK *bp) {
        if (!cm_optredeem_block(cmop, optrp, bp)) return;
        if (!bp->pb_notional_kind && bp->pb_balance > 0) {
            const double pay = bp->pb_balance * k;
            bp->pb_prin_paid += pay;
            if (in_deal(bp)) cmop->cmo_collection_acct -= pay;
            if (tracing(cmop))
                cm_dbg_printf(cmop, "OPTREDEEM \"%s\": pay %s additional principal $%.2f\n", optr_name(optrp),
                              dbgname_from_blockno(cmop, bp->pb_blockno), pay);
            bp->pb_balance -= pay;
            /* A whole-loan deal writes off what the cash did not reach. */
            if (writes_off(cmop)) cm_writedown_block_to_0bal(cmop, bp);
        }
        /* What the cash did not reach is redeemed all the same. */
        bp->pb_balance = 0;
    });
}

void cm_optr_proceeds_class(CMO *cmop, OPTREDEEM *optrp, CLASS *classp, double amount)
{
    if (classp->class_n_subclasses > 0 && amount == 0.0) {
        for (int i = 0; i < classp->class_n_subclasses && classp->class_vsubp; i++)
            if (classp->class_vsubp[i]) cm_optr_proceeds_class(cmop, optrp, classp->class_vsubp[i], 0.0);
        return;
    }
    cm_optr_blocks(cmop, optrp, classp, 1, amount);
}

void cm_optredeem_distribute(CMO *cmop, OPTREDEEM *optrp, int before_rules)
{
    pay_accrued_interest(cmop, optrp, before_rules);
    switch (optrp->optr_distr_p) {
    case OPTR_DISTR_P_PROCEEDS:
        if (cmop->cmo_n_class_tree_roots > 0 && cmop->cmo_class_tree_roots) {
            for (int r = 0; r < cmop->cmo_n_class_tree_roots; r++)
                if (CLASS *rootp = cmop->cmo_class_tree_roots[r])
                    cm_optr_proceeds_class(cmop, optrp, rootp, tree_amount(rootp));
        } else if (cmop->cmo_root_classp) {
            cm_optr_proceeds_class(cmop, optrp, cmop->cmo_root_classp, tree_amount(cmop->cmo_root_classp));
        } else {
            cm_optr_blocks(cmop, optrp, nullptr, 1, 0.0);
        }
        break;
    case OPTR_DISTR_P_PAR: cm_optr_blocks(cmop, optrp, nullptr, 0, 0.0); break;
    case OPTR_DISTR_P_RULES: {
        if (tracing(cmop))
            cm_dbg_printf(cmop, "OPTREDEEM \"%s\": handling tranche distribution by payrules\n", optr_name(optrp));
        auto *l = cmop->cmo_payrule_lists ? (PAYRULE_LIST *)cmop->cmo_payrule_lists[0] : nullptr;
        pay_block_princ(cmop, 0, optrp->optr_distr_rules, l ? l->prl_rules : nullptr);
        break;
    }
    default:
        if (tracing(cmop))
            cm_dbg_printf(cmop, "OPTREDEEM \"%s\": handling tranche distribution by waterfall\n", optr_name(optrp));
        break;
    }
    if (before_rules) return;
    /* A group or tranche redemption must bring the cash its distribution took. */
    CMOERR *errp = cm_cmoerrp(cmop);
    if (optrp->optr_target_kind != OPTR_TARGET_DEAL && errp->cmoerr_errchk_level > 9) {
        const double base = cmop->cmo_deal_origbal;
        if (cmop->cmo_collection_acct < -(cm_deal_tolerance_val(cmop, TOL_CLEANUP) * base)) {
            const double price = optrp->optr_price_p_val + optrp->optr_price_i_val;
            char msg[320];
            snprintf(msg, sizeof msg,
                     "OPTREDEEM \"%s\" executed on %ld: price paid ($%.2f) not enough to cover distr to tranches ($%.2f)",
                     optr_name(optrp), (long)cmop->cmo_curdate, price, price - cmop->cmo_collection_acct);
            finding(cmop, CM_ERRLEVEL_MODERATE, msg);
        }
    }
    cm_pay_1per_surplus(cmop);
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) cm_pay_1per_irr(cmop, irrp, 0);
}

double cm_optr_tranche_tolerance(CMO *cmop)
{
    double t = cmop->cmo_cdu_variance > 0 ? cmop->cmo_cdu_variance + 0.01 : 0.01;
    if (closing_case(cmop) == 12 && t < 1000.0) t = 1000.0;
    return t;
}

int cm_optr_pay_tranches(CMO *cmop, OPTREDEEM *optrp)
{
    if (optrp->optr_target_kind == OPTR_TARGET_DEAL) {
        /* A redemption run after the payment rules ends the period that realises implied writedowns. */
        if (!optrp->optr_before_payrules) cmop->cmo_implied_wd_per = 0;
        /* A whole-loan deal writes off what its blocks still owe. */
        if (writes_off(cmop))
            for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next)
                if (!bp->pb_notional_kind) cm_writedown_block_to_0bal(cmop, bp);
        for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) bp->pb_balance = 0;
        cm_credit_closeout(cmop);
    }
    if (cmop->cmo_root_classp) cm_refresh_class_trees(cmop, 0, 2);
    const int r = pay_tranches(cmop);
    const double tol = cm_optr_tranche_tolerance(cmop);
    CMOERR *errp = cm_cmoerrp(cmop);
    const int level = cmop->cmo_parent_dealrefp ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE;
    if (errp->cmoerr_errchk_level >= level) {
        char msg[400];
        auto outstanding = [&](TRANCHE *trp, double *balp) {
            *balp = cm_calc_trbal(cmop, trp);
            return *balp > tol;
        };
        switch (optrp->optr_target_kind) {
        case OPTR_TARGET_GROUP:
            for (int i = 0, ends = 0; i < OPTR_TARGET_SLOTS && ends < 2; i++) {
                const int g = optrp->optr_targets[i];
                if (g < 0) {
                    ends++;
                    continue;
                }
                if (g != 0 && cmop->cmo_dealpart_status == 1 &&
                    !cm_group_in_partial_groups_list(cmop, g, cmop->cmo_dealpart_vgroupnos, cmop->cmo_n_dealpart_groups))
                    continue;
                for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
                    if (!paying_tranche(trp)) continue;
                    bool all_in = true;
                    for (BLOCK_REF *ep = trp->t_block_list; ep && all_in; ep = ep->trblk_next) {
                        const BLOCK *bp = ep->trblk_blkp;
                        if (bp && !cm_group_is_in_groupX(cmop, bp->pb_groupno > 0 ? bp->pb_groupno : 0, g, 1))
                            all_in = false;
                    }
                    double bal = 0;
                    if (!all_in || !outstanding(trp, &bal)) continue;
                    snprintf(msg, sizeof msg, "%s redeemed by OPTREDEEM \"%s\", but tranche %s not paid down($%.2f)",
                             cm_longname(cm_coll_group_or_die(cmop, g)->group_name), optr_name(optrp),
                             cm_tranche_display_name(trp), bal);
                    finding(cmop, level, msg);
                }
            }
            break;
        case OPTR_TARGET_TRANCHE:
            for (int i = 0, ends = 0; i < OPTR_TARGET_SLOTS && ends < 2; i++) {
                const int t = optrp->optr_targets[i];
                if (t < 0) {
                    ends++;
                    continue;
                }
                TRANCHE *trp = cmo_trancheno_p(cmop, t);
                double bal = 0;
                if (!trp || !outstanding(trp, &bal)) continue;
                snprintf(msg, sizeof msg, "tranche %s SHOULD be redeemed by OPTREDEEM \"%s\", but balance not paid down($%.2f)",
                         cm_tranche_display_name(trp), optr_name(optrp), bal);
                finding(cmop, level, msg);
            }
            break;
        default:
            for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
                double bal = 0;
                if (!paying_tranche(trp) || !outstanding(trp, &bal)) continue;
                snprintf(msg, sizeof msg, "DEAL redeemed by OPTREDEEM \"%s\", but tranche %s not paid down($%.2f)",
                         optr_name(optrp), cm_tranche_display_name(trp), bal);
                finding(cmop, level, msg);
            }
            break;
        }
    }
    /* A called deal ends in this period. */
    return optrp->optr_target_kind == OPTR_TARGET_DEAL ? 1 : r;
}
