/*
** Deducting a payment from the rule's sources: the one place where a
** rule's money leaves its sources. The sources are taken in their fixed
** order: NOWHERE, NONSUP_INTSHORT, CLASS, BLOCK, CREDIT_ENHANCEMENT,
** BOND_VALUE, ACCRUAL, SPREAD and CASH_ACCOUNT, then the closing: the cash
** of a deal that pays from cash, the traces, the clean-up report line and
** the PAC collar excess test of a collar search. A NONSUP_INTSHORT or
** HEDGE source alone gives what it gives.
*/
#include <cstdio>
#include <algorithm>

#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/runtime/cmoutil.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/rules/cmovalidate.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/lang/cmodeclare.h"
#include "engine/waterfall/cmorules_hedge.h"
#include "engine/groups/cmogroup_vect.h"

namespace {

double scaled(const CMO *cmop, double v) { return cmop->cmo_payout_pct_flag ? v * cmop->cmo_payout_pct : v; }

/* What a cash-account source gave leaves the named group's cash of the
** current collateral period (a bad group number raises). */
void lower_group_cash(CMO *cmop, const PAY_RULE_ARG *groupp, double take)
{
    GROUP *gp = cm_coll_groupp(cmop, groupp->prap_code);
    double *v = gp ? gp->group_mb.mb_vcashflow : nullptr;
    const int p = cmop->cmo_collatper;
    if (v && p >= 0 && p <= cmop->cmo_max_cf_vectsize) v[p] -= take;
}

/* The source what codes of a BLOCK source. */
constexpr int FROM_WHAT_INTEREST = 9604, FROM_WHAT_BALANCE = 9607, FROM_WHAT_PRINCIPAL = 9608;

/* What a BLOCK source draws on: the block's balance, its principal or its
** interest of the period. */
double *block_source_field(CMO *cmop, BLOCK *bp)
{
    switch (cmop->cmo_from_what) {
    case 0:
    case FROM_WHAT_BALANCE: return &bp->pb_balance;
    case FROM_WHAT_PRINCIPAL: return &bp->pb_prin_paid;
    case FROM_WHAT_INTEREST: return &bp->pb_int_paid;
    default: cm_errdieno(cmop, "DEDUCT_FROM_CLASS: fromblk key", cmop->cmo_from_what); return nullptr;
    }
}

/* The CREDIT_ENHANCEMENT source: a draw on the credit, within what it can
** give and the draw limit of its claim bucket. */
double credit_source(CMO *cmop, int kind, double remaining, double amount)
{
    auto *a = static_cast<PAY_RULE_ARG *>(cmop->cmo_from_credit_argp);
    const int n = a->prap_code;
    if (n < 1 || n > cmop->cmo_ncredits || !cmop->cmo_vcredp) {
        cm_errdieno(cmop, "Bad credit_enhancement #", n);
        return 0;
    }
    CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[n - 1];
    PAY_RULE_ARG *bucket = a->prap_next;
    double avail = cm_credit_available(cmop, credp, 16);
    if (bucket) avail = cm_get_cbtp_prapval(cmop, bucket, avail);
    double t = std::min({remaining, scaled(cmop, avail), scaled(cmop, cmop->cmo_rule_avail)});
    enum { NEWCLAIM = 0, DEFERCLAIM_INT = 2 };
    bool counts = true;
    if (bucket && bucket->prap_code != NEWCLAIM) {
        counts = cm_set_cbtp_prapval(cmop, bucket, t) != 0;
    } else if (bucket && cmop->cmo_payout_pct_flag) {
        /* What the payout percentage held back is a new claim. */
        const double unscaled = std::min({cmop->cmo_rule_avail, avail, amount});
        if (unscaled > t) cm_set_cbtp_prapval(cmop, bucket, unscaled - t);
    }
    if (cmop->cmo_subacct_plain >= 0) limit_to_subacct(cmop, &t, cmop->cmo_subacct_plain, "CREDIT_ENHANCEMENT");
    cmop->cmo_rule_avail -= t;
    credp->cred_per_withdrawn += t;
    const int i = credp->cred_no;
    if (counts) {
        if (cmop->cmo_vcredit_balances && i >= 0 && i < cmop->cmo_ncredits_alloc)
            cmop->cmo_vcredit_balances[i] += credp->cred_bal_direction ? t : -t;
        if (cmop->cmo_vcredit_draws && i >= 0 && i < cmop->cmo_ncredits_alloc) cmop->cmo_vcredit_draws[i] += t;
        if (!(bucket && bucket->prap_code == DEFERCLAIM_INT)) {
            if (kind == DEDUCT_PRINCIPAL || kind == DEDUCT_PRINCSHORT_LOSS) credp->cred_prin_drawn += t;
            else if (kind == DEDUCT_INTEREST) credp->cred_int_drawn += t;
        }
    }
    cm_update_cred_blkp(cmop, credp);
    return t;
}

/* After a draw drove the BOND_VALUE funds below 0: the ACCRUAL funds make up for it. */
void rebalance_funds(CMO *cmop)
{
    if (cmop->cmo_bv_funds >= 0) return;
    const double s = cmop->cmo_bv_funds + cmop->cmo_accrual_funds;
    if (s >= 0) {
        cmop->cmo_accrual_funds = s;
        cmop->cmo_bv_funds = 0;
    } else if (cmop->cmo_accrual_funds > 0) {
        cmop->cmo_bv_funds = s;
        cmop->cmo_accrual_funds = 0;
    }
}

/* The NONSUP_INTSHORT source: each section gives its share of what is
** asked, block by block, out of the blocks' non-supported shortfalls. */
double nsis_source(CMO *cmop, double remaining)
{
    auto *partp = static_cast<PAY_RULE_PART *>(cmop->cmo_from_nsis_partp);
    const double total = cmop->cmo_from_nsints_total;
    /* A source that holds nothing gives nothing (and no share is worked out of it). */
    if (!(total >= RULES_CASH_ZERO)) return 0;
    const double limit = std::min(remaining, scaled(cmop, total));
    const double fraction = limit / total;
    double taken = 0;
    for (int s = 0; s < partp->prp_nsegs; s++) {
        double sum = 0;
        for (PAY_RULE_ARG *a = partp->prp_segs[s]; a; a = a->prap_next) {
            a->prap_selected = 0;
            if (a->prap_code < 1 || a->prap_code > cmop->cmo_nblocks) {
                if (!a->prap_next)
                    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "DEDUCT_FROM_SOURCE: bad from_nsis_list", "", "");
                continue;
            }
            a->prap_selected = 1;
            sum += a->prap_remaining;
        }
        double share = sum * fraction;
        for (PAY_RULE_ARG *a = partp->prp_segs[s]; a; a = a->prap_next) {
            if (!a->prap_selected) continue;
            BLOCK *bp = cmo_blockno_p(cmop, a->prap_code);
            const double t = std::min(share, remaining);
            cm_set_blk_nsints_total(cmop, bp, 1, -t);
            bp->pb_nsints_total -= t;
            bp->pb_int_paid += t;
            a->prap_remaining -= t;
            cmop->cmo_from_nsints_total -= t;
            cmop->cmo_rule_avail -= t;
            share -= t;
            remaining -= t;
            taken += t;
            if (cm_payrule_tracing(cmop)) cm_dbg_printf(cmop, "---- Deducted $%.2f of NSIS from block %d\n", t, a->prap_code);
        }
    }
    return taken;
}

/* The CLASS source: each section gives its share of what is asked out of
** the listed classes' accounts (or their NEGAM availability), class after
** class in list order. */
double class_source(CMO *cmop, int kind, double remaining)
{
    auto *partp = static_cast<PAY_RULE_PART *>(cmop->cmo_from_class_partp);
    const double constrained = cmop->cmo_rule_constrained;
    double limit = std::min(remaining, scaled(cmop, constrained));
    if (cmop->cmo_subacct_plain >= 0) limit_to_subacct(cmop, &limit, cmop->cmo_subacct_plain, "Class");
    const double fraction = limit / constrained;
    const bool tracing = cm_payrule_tracing(cmop) != 0;
    double taken = 0;
    for (int s = 0; s < partp->prp_nsegs; s++) {
        double sum = 0;
        for (PAY_RULE_ARG *a = partp->prp_segs[s]; a; a = a->prap_next) a->prap_selected = 0;
        for (PAY_RULE_ARG *a = partp->prp_segs[s]; a; a = a->prap_next) {
            /* A subaccount limits the class after it; a percentage stands
            ** before its class. */
            if (prap_to_subacct(cmop, a, 0) >= 0) {
                if (!a->prap_next)
                    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "DEDUCT_FROM_SOURCE: bad from:subaccount", "", "");
                continue;
            }
            if (a->prap_code < 1 || a->prap_code > cmop->cmo_nclasses) {
                a = a->prap_next;
                if (!a) {
                    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "DEDUCT_FROM_SOURCE: bad from_class_list", "", "");
                    break;
                }
            }
            a->prap_selected = 1;
            sum += a->prap_remaining;
        }
        double share = sum * fraction;
        for (PAY_RULE_ARG *a = partp->prp_segs[s]; a; a = a->prap_next) {
            if (!a->prap_selected) continue;
            CLASS *cp = cmo_classno_p(cmop, a->prap_code);
            if (!cp) continue;
            double t = std::min(remaining, share);
            if (kind == DEDUCT_NEGAM) {
                cp->class_negam_avail -= t;
                if (tracing)
                    cm_dbg_printf(cmop, "---- Deducted $%.2f from class (\"%s\") NEGAM avail, NEGAM avail = $%.2f\n", t,
                                  cm_longname(cp->class_name), cp->class_negam_avail);
            } else if (kind != DEDUCT_NO_CLASS_ACCOUNT) {
                t = std::min(t, a->prap_remaining);
                cp->class_account -= t;
                if (t >= 0.01 && tracing)
                    cm_dbg_printf(cmop, "---- Deducted $%.2f from class (\"%s\"), balance = $%.2f\n", t,
                                  cm_longname(cp->class_name), cp->class_account);
            }
            a->prap_remaining -= t;
            cmop->cmo_rule_constrained -= t;
            cmop->cmo_rule_avail -= t;
            share -= t;
            remaining -= t;
            taken += t;
        }
    }
    return taken;
}

double pct_of(double bal, double orig) { return orig > 0 ? 100 * bal / orig : 0; }

/* The run's period counted from its base period, as the debugger counts it. */
int period_offset(const CMO *cmop)
{
    return cmop->cmo_curper -
           (cmop->cmo_settle_to_start_npers < 0 ? cmop->cmo_startper - 1 : cmop->cmo_settle_curper);
}

/* The PAC collar excess test of a collar search's trial run: principal of
** more than 0.5 paid to a watched block by a rule that no schedule limits
** means the block took more than its schedule; beyond the watched tranche's
** rounding allowance (its balance x 5e-9 for each period of the run) the
** collar fails. The search reads and clears the failed flag. The payment
** counts as principal only when a CLASS, BLOCK or BOND_VALUE source gave
** towards a principal payment. */
void collar_excess_test(CMO *cmop, const BLOCK *blkp, bool principal, double amount)
{
    const int n = cmop->cmo_collars_nblks;
    const int32_t *watched = cmop->cmo_collars_blklist;
    if (n <= 0 || !watched || cmop->cmo_sched_constrained) return;
    if (std::find(watched, watched + n, blkp->pb_blockno) == watched + n) return;
    const TRANCHE *trp = cmo_trancheno_p(cmop, cmop->cmo_collars_tranche);
    if (!principal || !(amount > 0.5) || !trp) return;
    if (amount > trp->t_bal * 5e-9 * period_offset(cmop)) cmop->cmo_collar_failed = 1;
}

/* The closing traces of a block payment and the clean-up report line. */
void closing(CMO *cmop, BLOCK *blkp, int kind, bool principal, int cleanup, double from, double amount, double taken,
             double cash_take)
{
    const bool tracing = cm_payrule_tracing(cmop) != 0;
    const char *label = cleanup ? "CLEANUP" : "Pay";
    const char *what = kind == DEDUCT_PRINCIPAL ? "principal" : "Interest ";
    if (tracing && blkp) {
        const double before = blkp->pb_balance, orig = blkp->pb_origbal;
        const double after = kind == DEDUCT_PRINCIPAL ? before - taken : before;
        const CLASS *cp = blkp->pb_classp;
        const char *cname = cp ? cp->class_name : "";
        const double pda = cp ? cp->class_optimal_alloc : cmop->cmo_bv_funds + cmop->cmo_accrual_funds;
        if (!cmop->cmo_pay_from_cash && (kind == DEDUCT_INTEREST || kind == DEDUCT_PRINCIPAL))
            cm_dbg_printf(cmop,
                          "!!!!  %s  %s to %s ;      Balance was %9.2f (%8.4f%%).\n!!!!  Paid %9.2f from %9.2f,  Balance now "
                          "%9.2f (%8.4f%%).\n!!!!  Remaining: %s PDA=%.2f; BV=%.2f; accrual=%.2f; spread=%.2f\n",
                          label, what, dbgname_from_blkp(cmop, blkp), before, pct_of(before, orig), taken, from, after,
                          pct_of(after, orig), cname, pda, cmop->cmo_bv_funds, cmop->cmo_accrual_funds,
                          cmop->cmo_spread_funds);
        else if (!cmop->cmo_pay_from_cash && kind == DEDUCT_PRINCSHORT_LOSS)
            cm_dbg_printf(cmop,
                          "!!!!  %s  %s to %s ;       princshort_accum was %9.2f \n!!!!  Paid %9.2f from %9.2f,  "
                          "princshort_accum now %9.2f \n!!!!  Remaining: %s PDA=%.2f; BV=%.2f; accrual=%.2f; spread=%.2f\n",
                          label, "princshort_loss", dbgname_from_blkp(cmop, blkp), blkp->pb_writeup, taken, from,
                          blkp->pb_writeup - taken, cname, pda, cmop->cmo_bv_funds, cmop->cmo_accrual_funds,
                          cmop->cmo_spread_funds);
    }
    if (tracing && cmop->cmo_pay_from_cash && cash_take >= 0) {
        const double before = blkp ? blkp->pb_balance : 0, orig = blkp ? blkp->pb_origbal : 0;
        const double after = kind == DEDUCT_PRINCIPAL ? before - taken : before;
        cm_dbg_printf(cmop,
                      "!!!!  %s  %9.2f (of %9.2f cash) %s to %s ;\n!!!!  Block balance was %9.2f (%8.4f%%), now %9.2f "
                      "(%8.4f%%)\n!!!!  Remaining Cash:  %.2f\n",
                      label, amount, from, what, dbgname_from_blockno(cmop, blkp ? blkp->pb_blockno : 0), before,
                      pct_of(before, orig), after, pct_of(after, orig), cmop->cmo_collection_acct);
    }
    /* A clean-up payment leaves a line in the deal's report. */
    if (cleanup && cmop->cmo_logfp && taken >= cmop->cmo_log_threshold && blkp)
        fprintf(cmop->cmo_logfp, "%8.8s   %8.8s   %3d  %8ld  %f   %10.2f    %s\n",
                cmop->cmo_dealname ? cmop->cmo_dealname : "", "CLEANUP", period_offset(cmop),
                (long)cmop->cmo_curdate, dbg_cur_preprate(cmop), taken, dbgname_from_blkp(cmop, blkp));
    if (blkp) collar_excess_test(cmop, blkp, principal, amount);
}
/* The HEDGE source: the part of the hedges' net receipts that is taken
** settles the receiving legs by the same share; the legs the deal pays are
** settled in full, their amounts having been netted in the receipts. */
double hedge_source(CMO *cmop, double remaining)
{
    auto *partp = static_cast<PAY_RULE_PART *>(cmop->cmo_from_hedge_partp);
    const double total = cmop->cmo_from_hedge_total;
    double take = std::min({remaining, scaled(cmop, cmop->cmo_rule_avail), scaled(cmop, total)});
    const double fraction = take >= 1e-9 || take <= -1e-9 ? take / total : 0.0;
    if (cmop->cmo_subacct_plain >= 0) limit_to_subacct(cmop, &take, cmop->cmo_subacct_plain, "HEDGE");
    cmop->cmo_rule_avail -= take;
    cmop->cmo_from_hedge_total -= take;
    for (int s = 0; partp && s < partp->prp_nsegs; s++) {
        PAY_RULE_ARG *first = partp->prp_segs[s];
        auto *hp = first ? static_cast<HEDGE *>(first->prap_item) : nullptr;
        if (!hp) continue;
        double received = 0, paid = 0;
        const double net = cmo_from_hedge_amttopay(cmop, first, &received, &paid);
        const bool explicit_legs = first->prap_next != nullptr;
        double f = fraction;
        if (!explicit_legs && paid > 0) {
            const double sum = net + paid;
            f = sum > -1e-9 && sum < 1e-9 ? 1.0 : std::clamp((fraction * net + paid) / sum, 0.0, 1.0);
        } else {
            f = std::clamp(f, 0.0, 1.0);
        }
        if (!(net > 0 || (net == 0 && paid > 0))) continue;
        if (explicit_legs) {
            for (PAY_RULE_ARG *a = first->prap_next; a; a = a->prap_next)
                if (auto *lp = static_cast<HEDGE_LEG *>(a->prap_item)) cm_hedge_makepmt(cmop, hp, lp, 0, f);
        } else {
            for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) {
                if (lp->hleg_whopay == HLEG_PAYER_DEAL_PAYS) cm_hedge_makepmt(cmop, hp, lp, 0, 1.0);
                else if (lp->hleg_whopay == HLEG_PAYER_DEAL_RECEIVES) cm_hedge_makepmt(cmop, hp, lp, 0, f);
            }
        }
    }
    return take;
}

} // namespace

double deduct_from_source(CMO *cmop, BLOCK *blkp, int kind, int cleanup, double from, double amount)
{
    double remaining = scaled(cmop, amount);
    double taken = 0;
    /* Whether the payment is principal for the collar test. */
    bool principal = false;
    auto take_it = [&](double t) {
        remaining -= t;
        taken += t;
        cmop->cmo_rule_avail -= t;
    };
    /* NOWHERE source: money the rule pays without taking it from anywhere,
    ** up to the NOWHERE amount and the rule's limit. */
    if (cmop->cmo_from_nowhere) {
        const bool swap = cmop->cmo_firstpay_from_issue != 0;
        if (cmop->cmo_rule_avail >= RULES_NO_SOURCE)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      swap ? "Swap deal needs explicit FROM or SUBJECT rules"
                           : "Payrule for EXCHANGE tranches need SUBJECT rules",
                      "", "");
        double t = std::min({remaining, scaled(cmop, cmop->cmo_from_nowhere_amt), scaled(cmop, cmop->cmo_rule_avail)});
        if (cmop->cmo_subacct_plain >= 0) limit_to_subacct(cmop, &t, cmop->cmo_subacct_plain, "Nowhere");
        cmop->cmo_from_nowhere_amt -= t;
        take_it(t);
        if (cm_payrule_tracing(cmop)) cm_dbg_printf(cmop, "---- Paying $%.2f from NOWHERE\n", taken);
        /* A swap deal and an EXCHANGE tranche are paid from NOWHERE alone. */
        if (swap || (blkp && blkp->pb_trp && blkp->pb_trp->t_kind == TRANCHE_KIND_EXCHANGE)) {
            closing(cmop, blkp, kind, false, cleanup, from, amount, taken, -1);
            return taken;
        }
    }
    /* NONSUP_INTSHORT source: it alone gives what remains. */
    if (cmop->cmo_from_nsis_partp) return taken + nsis_source(cmop, remaining);
    /* HEDGE source: the hedges' net receipts alone give what remains. */
    if (cmop->cmo_from_hedge_partp) return taken + hedge_source(cmop, remaining);
    /* CLASS source: the listed classes' accounts give their shares. */
    if (cmop->cmo_from_class_partp && cmop->cmo_rule_constrained >= RULES_CASH_ZERO) {
        principal = kind == DEDUCT_PRINCIPAL;
        const double t = class_source(cmop, kind, remaining);
        remaining -= t;
        taken += t;
    }
    /* BLOCK source: the listed blocks give, one after the other. */
    if (cmop->cmo_from_block_argp && cmop->cmo_from_block_total >= RULES_CASH_ZERO) {
        double limit = std::min(remaining, scaled(cmop, cmop->cmo_from_block_total));
        for (auto *a = static_cast<PAY_RULE_ARG *>(cmop->cmo_from_block_argp); a; a = a->prap_next) {
            BLOCK *bp = cmo_blockno_p(cmop, a->prap_code);
            if (!bp) {
                cm_block_errdieno(cmop, a->prap_code);
                continue;
            }
            double *field = block_source_field(cmop, bp);
            double t = std::min(limit, *field);
            if (cmop->cmo_subacct_plain >= 0) limit_to_subacct(cmop, &t, cmop->cmo_subacct_plain, "BLOCK");
            *field -= t;
            cmop->cmo_from_block_total -= t;
            take_it(t);
            limit -= t;
        }
        if (cmop->cmo_pay_from_cash) return taken;
        principal = kind == DEDUCT_PRINCIPAL;
    }
    /* CREDIT_ENHANCEMENT source. */
    if (cmop->cmo_from_credit_argp) {
        const double t = credit_source(cmop, kind, remaining, amount);
        remaining -= t;
        taken += t;
    }
    /* BOND_VALUE source. */
    if (cmop->cmo_from_bv >= RULES_CASH_ZERO) {
        principal = kind == DEDUCT_PRINCIPAL;
        double t = remaining;
        if (kind == DEDUCT_RETURN_ACCRUAL && cmop->cmo_from_accrual >= RULES_CASH_ZERO)
            t = std::max(0.0, remaining - scaled(cmop, cmop->cmo_from_accrual));
        t = std::min(t, scaled(cmop, cmop->cmo_from_bv));
        limit_to_subacct(cmop, &t, cmop->cmo_subacct_bv, "Bond Value");
        cmop->cmo_from_bv -= t;
        cmop->cmo_bv_funds -= t;
        cmop->cmo_collection_acct -= t;
        take_it(t);
        /* Principal out of BOND_VALUE uses up the class's allocation. */
        if (kind == DEDUCT_PRINCIPAL && blkp && blkp->pb_classp)
            blkp->pb_classp->class_optimal_alloc = std::max(0.0, blkp->pb_classp->class_optimal_alloc - t);
        rebalance_funds(cmop);
    }
    /* ACCRUAL source. */
    if (cmop->cmo_from_accrual >= RULES_CASH_ZERO && remaining >= RULES_CASH_ZERO) {
        double t = std::min(remaining, scaled(cmop, cmop->cmo_from_accrual));
        if (cmop->cmo_subacct_accrual >= 0) limit_to_subacct(cmop, &t, cmop->cmo_subacct_accrual, "Accrual");
        /* The blocks after OF give up their accretion in proportion. */
        if (cmop->cmo_from_of_argp && cmop->cmo_from_of_total >= RULES_CASH_ZERO) {
            const double total = cmop->cmo_from_of_total;
            for (auto *a = static_cast<PAY_RULE_ARG *>(cmop->cmo_from_of_argp); a; a = a->prap_next) {
                BLOCK *bp = cmo_blockno_p(cmop, a->prap_code);
                if (!bp) {
                    cm_block_errdieno(cmop, a->prap_code);
                    continue;
                }
                if (kind != DEDUCT_RETURN_ACCRUAL) bp->pb_accrual_amt -= bp->pb_accrual_amt / total * t;
            }
            cmop->cmo_from_of_total -= t;
        }
        /* A block's class account holds the accrual it may be paid. */
        CLASS *cp = blkp && blkp->pb_classp ? cm_go_up_if_dummy(cmop, blkp->pb_classp, nullptr, "FROM_ACCRUE") : nullptr;
        if (cp) t = std::min(t, cp->class_account);
        cmop->cmo_from_accrual -= t;
        cmop->cmo_accrual_funds -= t;
        if (cp) {
            cp->class_account -= t;
            if (t >= 0.01 && cm_payrule_tracing(cmop))
                cm_dbg_printf(cmop, "---- Deducted $%.2f from class (\"%s\"), balance = $%.2f\n", t,
                              cm_longname(cp->class_name), cp->class_account);
        } else {
            cmop->cmo_collection_acct -= t;
        }
        take_it(t);
    }
    /* SPREAD source. */
    if (cmop->cmo_from_spread >= RULES_CASH_ZERO && remaining >= RULES_CASH_ZERO) {
        const double t = std::min(remaining, scaled(cmop, cmop->cmo_from_spread));
        cmop->cmo_from_spread -= t;
        cmop->cmo_spread_funds -= t;
        cmop->cmo_collection_acct -= t;
        take_it(t);
    }
    /* CASH_ACCOUNT source. */
    if (cmop->cmo_from_cash_amt >= RULES_CASH_ZERO && remaining >= RULES_CASH_ZERO) {
        double t = std::min(remaining, scaled(cmop, cmop->cmo_from_cash_amt));
        if (cmop->cmo_subacct_plain >= 0) limit_to_subacct(cmop, &t, cmop->cmo_subacct_plain, "CASH");
        cmop->cmo_from_cash_amt -= t;
        cmop->cmo_collection_acct -= t;
        take_it(t);
        if (auto *g = static_cast<const PAY_RULE_ARG *>(cmop->cmo_from_cash_group_argp)) lower_group_cash(cmop, g, t);
    }
    /* Closing: a deal that pays from cash takes the rest from the collection account. */
    double cash_take = -1;
    if (cmop->cmo_pay_from_cash && remaining < RULES_CASH_ZERO) return taken;
    if (cmop->cmo_pay_from_cash) {
        double t = remaining;
        limit_to_subacct(cmop, &t, -1, "cash");
        cmop->cmo_collection_acct -= t;
        take_it(t);
        cash_take = t;
    }
    closing(cmop, blkp, kind, principal, cleanup, from, amount, taken, cash_take);
    return taken;
}
