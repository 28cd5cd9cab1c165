/*
** Class payment: paying a class from the rule's sources and handing a
** class's money down to its blocks.
**
** A payment to a class is booked on the class (its paid totals, what it
** is still due) and lands in its class account; the account is later
** handed down to the class's blocks. Pay-whats whose bookings need class
** figures the period does not keep yet raise.
*/
#include <algorithm>
#include "engine/records/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmoerr.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

/* The period's entry of a waterfall-report vector. */
double *wtrap_entry(CMO *cmop, double *v) { return &v[cmop->cmo_curper - cmop->cmo_startper + 1]; }

/* The rule's report node: its computed amount rises to its list's value. */
void wtrap_compute(CMO *cmop, PAY_RULE_PART *partp)
{
    WTRAP *wp = partp ? static_cast<WTRAP *>(partp->prp_wtrap) : nullptr;
    if (!wp || !wp->wtrap_v_avail) return;
    double *e = wtrap_entry(cmop, wp->wtrap_v_avail);
    *e = std::max(*e, cm_calc_wtra_from_list(cmop, wp));
}

void wtrap_paid(CMO *cmop, PAY_RULE_PART *partp, double paid)
{
    WTRAP *wp = partp ? static_cast<WTRAP *>(partp->prp_wtrap) : nullptr;
    if (wp && wp->wtrap_v_amt) *wtrap_entry(cmop, wp->wtrap_v_amt) += paid;
}

/* A fatal error naming the part's first argument when it has one. */
void part_errdie(CMO *cmop, PAY_RULE_PART *partp, const char *msg)
{
    PAY_RULE_ARG *ap = partp && partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
    if (ap)
        cm_prap_errdie(cmop, ap, ap->prap_line, msg);
    else
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

enum { EARN_AS_BALANCE = 4 };

bool interest_as_balance(const CLASS *cp) { return cp->class_shortfalls_earn_int[SF_INTEREST] == EARN_AS_BALANCE; }

/* The deduction kind of a pay-what, -1 for the sequences, -2 refused. */
int deduct_kind(const CLASS *cp, int what)
{
    switch (what) {
    case PW_PRINCIPAL:
    case PW_BALANCE:
    case PW_PRINCSHORT_LOSS:
    case PW_UNPIK_BALANCE: return DEDUCT_PRINCIPAL;
    case PW_INTSHORT: return interest_as_balance(cp) ? DEDUCT_PRINCIPAL : DEDUCT_INTEREST;
    case PW_INTEREST:
    case PW_INTSHORT_LOSS:
    case PW_INTSHORT_NSINT_FULL:
    case PW_INTSHORT_NSINT_PART:
    case PW_INTSHORT_NSINT_LOSS:
    case PW_INTSHORT_NSINT_SSRA:
    case PW_INTSHORT_NSINT:
    case PW_PREPAYPENALTY:
    case PW_COUPONCAP_SHORT:
    case PW_DEFERINT:
    case PW_WDBALINT_SHORT:
    case PW_WDBALINT:
    case PW_INTSHORT_COMPOUND: return DEDUCT_INTEREST;
    case PW_WRITEDOWN:
    case PW_WRITEUP_PRINCSHORT_LOSS:
    case PW_WRITEUP:
    case PW_NOTIONAL_BALANCE: return DEDUCT_NO_CLASS_ACCOUNT;
    case PW_NEGAM: return DEDUCT_NEGAM;
    case PW_MORE_INTEREST: return DEDUCT_OTHER;
    case PW_ENTIRETY:
    case PW_WDBAL_ENTIRETY: return -1;
    default: return -2;
    }
}

void traced_paid(CMO *cmop, const CLASS *cp, int what, double paid)
{
    if (cm_payrule_tracing(cmop))
        cm_dbg_printf(cmop, "---- Paid %.2f to class %s as %s\n", paid, cp->class_name, paywhat_list[what]);
}

/* Books paid on the class; returns the CLASSIC flag of the pay-what. */
int book_class_payment(CMO *cmop, CLASS *cp, int what, double paid)
{
    switch (what) {
    case PW_PRINCIPAL:
    case PW_BALANCE:
    case PW_UNPIK_BALANCE:
        cp->class_princ_paid += paid;
        cp->class_account += paid;
        traced_paid(cmop, cp, what, paid);
        return cp->class_distrib_class == 5 && cp->class_combined_intop && cp->class_nblocks == 1;
    case PW_INTEREST:
    case PW_WDBALINT:
        cp->class_int_paid += paid;
        cp->class_account += paid;
        traced_paid(cmop, cp, what, paid);
        return 1;
    case PW_MORE_INTEREST:
        cp->class_int_paid += paid;
        cp->class_account += paid;
        traced_paid(cmop, cp, what, paid);
        return 0;
    case PW_PREPAYPENALTY:
        cp->class_ppen_paid += paid;
        cp->class_int_paid += paid;
        cp->class_account += paid;
        traced_paid(cmop, cp, what, paid);
        return 1;
    case PW_DEFERINT:
        cp->class_deferint_paid += paid;
        cp->class_int_paid += paid;
        cp->class_account += paid;
        traced_paid(cmop, cp, what, paid);
        return 1;
    default: cm_not_yet_supported(cmop, "pay_one_class", "this pay-what of classes");
    }
}

/* Lowers what the class is still due by paid. */
void reduce_class_due(CLASS *cp, int what, double paid)
{
    switch (what) {
    case PW_PRINCIPAL: {
        const double x = std::min(cp->class_optimal_alloc, paid);
        cp->class_optimal_alloc -= x;
        cp->class_bal -= x;
        break;
    }
    case PW_BALANCE:
    case PW_UNPIK_BALANCE: cp->class_bal -= std::min(cp->class_bal, paid); break;
    case PW_INTEREST:
    case PW_PREPAYPENALTY:
    case PW_DEFERINT: cp->class_int_due -= paid; return;
    case PW_WDBALINT: cp->class_wdbalint_due -= paid; return;
    default: return;
    }
    if (interest_as_balance(cp))
        cp->class_vshortfall_accum[SF_INTEREST] = std::min(cp->class_vshortfall_accum[SF_INTEREST], cp->class_bal);
}

/* The blocks a class pays itself: those it holds directly. */
bool class_pays_block(const CLASS *cp, const BLOCK *bp) { return bp && bp->pb_classp == cp; }

double distr_to_one_block(CMO *cmop, CLASS *, BLOCK *bp, int what, double fraction)
{
    const double amount =
        std::min(cmop->cmo_rule_avail, fraction * get_block_expect_pmt_prp(cmop, bp, what, nullptr));
    return pay_one_block_prap(cmop, nullptr, nullptr, bp, what, amount);
}

} // namespace

double pay_one_class(CMO *cmop, PAY_RULE_PART *partp, CLASS *cp, int paywhat, double amount)
{
    wtrap_compute(cmop, partp);
    if (amount < RULES_CASH_ZERO) return 0;
    const int kind = deduct_kind(cp, paywhat);
    if (kind == -2) {
        part_errdie(cmop, partp, "PAY_ONE_CLASS: bad pay_what");
        return 0;
    }
    if (kind == -1) {
        static const int entirety[] = {PW_INTEREST, PW_INTSHORT, PW_PRINCIPAL, PW_INTSHORT_LOSS, PW_PRINCSHORT_LOSS};
        static const int wdbal_entirety[] = {PW_WDBALINT, PW_WDBALINT_SHORT, PW_PRINCSHORT_LOSS};
        const int *seq = paywhat == PW_ENTIRETY ? entirety : wdbal_entirety;
        const int n = paywhat == PW_ENTIRETY ? 5 : 3;
        for (int i = 0; i < n; i++) amount = pay_one_class(cmop, partp, cp, seq[i], amount);
        return amount;
    }
    const double expected = get_class_expect_pmt_prp(cmop, cp, paywhat, partp);
    if (expected < RULES_CASH_ZERO) return amount;
    const double paid = deduct_from_source(cmop, nullptr, kind, 0, amount, std::min(amount, expected));
    if (partp && partp->prp_calcvars) cm_store_pr_calcvars(cmop, partp, 1, paid);
    wtrap_paid(cmop, partp, paid);
    const int classic = book_class_payment(cmop, cp, paywhat, paid);
    if (paid > 0) reduce_class_due(cp, paywhat, paid);
    /* Payments passed on pay-what by pay-what are not kept yet. */
    const uint8_t prop = cp->class_propagate_payment;
    if (prop == 1 || (prop == 3 && classic && cp->class_n_subclasses == 0))
        cm_not_yet_supported(cmop, "pay_one_class", "propagated class payments");
    return amount - paid;
}

void distr_prorata_to_blocks(CMO *cmop, CLASS *cp, int paywhat)
{
    double total = 0;
    for (int i = 0; i < cp->class_nblocks; i++)
        if (class_pays_block(cp, cp->class_vblkp[i]))
            total += get_block_expect_pmt_prp(cmop, cp->class_vblkp[i], paywhat, nullptr);
    const double fraction = calc_prorata_frac(total, cmop->cmo_rule_avail);
    for (int i = 0; i < cp->class_nblocks; i++)
        if (class_pays_block(cp, cp->class_vblkp[i])) distr_to_one_block(cmop, cp, cp->class_vblkp[i], paywhat, fraction);
}
