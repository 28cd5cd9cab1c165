/*
** Accretion: PAY ACCRUE on blocks, PAY CLASS ACCRUE, PAY RETURN_ACCRUAL and
** their bookings; and PAY EXPENSE. An accreting block keeps the interest it
** was paid as balance; the cash goes to its class's account, or without a
** class back to the collection account and the ACCRUAL funds, where the
** later rules find it for principal.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/waterfall/cmorules_accrue.h"

#include "engine/accounting/cmoacct_period.h"
#include "engine/period/cmopay_expense.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

/* Argument keywords of the ACCRUE and RETURN_ACCRUAL parts. */
enum { ARG_AT = 9602, ARG_INTEREST = 9604, ARG_BY = 9609, ARG_MAX = 9613 };
/* The EXCESS modifier of an EXPENSE part. */
enum { RK_EXCESS = 9506 };
// Amounts below this are treated as zero, which keeps rounding residue from starting a payment or
// serving as a divisor.
constexpr double kNothing = 0.00005;

// Null covers a missing part, a part without sections and an empty first section alike, so callers
// test one pointer.
PAY_RULE_ARG *first_arg(const PAY_RULE_PART *partp)
{
    return partp && partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
}

// The run's start period falls in slot 1, not 0: with a start of 3, period 5 reads slot 3.
double *wtrap_entry(CMO *cmop, double *v) { return v ? &v[cmop->cmo_curper - cmop->cmo_startper + 1] : nullptr; }

/* The part's wanted amount of the period rises to its list's value. */
void record_wanted(CMO *cmop, PAY_RULE_PART *partp)
{
    // Raising to the maximum rather than adding lets this run several times in a period, as
    // cm_expense_pay does for each expense, without counting the same want twice.
    auto *wp = static_cast<WTRAP *>(partp->prp_wtrap);
    if (!wp || !wp->wtrap_v_avail) return;
    double *e = wtrap_entry(cmop, wp->wtrap_v_avail);
    *e = std::max(*e, cm_calc_wtra_from_list(cmop, wp));
}

/* What the part paid: its calculation variables and the paid vector. */
void record_paid(CMO *cmop, PAY_RULE_PART *partp, double paid)
{
    if (partp->prp_calcvars) cm_store_pr_calcvars(cmop, partp, 1, paid);
    auto *wp = static_cast<WTRAP *>(partp->prp_wtrap);
    // Unlike the wanted amount, payments add up, so each caller must pass just the newly paid
    // amount and not a running total.
    if (wp && wp->wtrap_v_amt) *wtrap_entry(cmop, wp->wtrap_v_amt) += paid;
}

double pct_of(double bal, double orig) { return orig > 0 ? bal / orig * 100.0 : 0.0; }

void trace_pools(CMO *cmop, const char *lead)
{
    cm_dbg_printf(cmop, "%s  Remaining:  PDA=%.0f; BV=%.0f; accrual=%.0f; spread=%.0f\n", lead,
                  cmop->cmo_accrual_funds + cmop->cmo_bv_funds, cmop->cmo_bv_funds, cmop->cmo_accrual_funds,
                  cmop->cmo_spread_funds);
}

// The sign is ignored, so class 4 written as -4 is still class 4; zero is never a class.
bool is_class_no(const CMO *cmop, int code)
{
    const int n = code < 0 ? -code : code;
    return n >= 1 && n <= cmop->cmo_nclasses;
}

/* The class named by the rule's current FROM CLASS part: the first valid
** class number among at most the first `limit` arguments of its first
** section that are present. NULL when there is no such part or no such
** argument. */
CLASS *from_part_class(CMO *cmop, int limit, bool *had_partp)
{
    // had_partp lets the caller tell a rule without a FROM CLASS part, which may fall back to the
    // block's own class, from a part that names no valid class, which cmo_accrue treats as an
    // error.
    const auto *fp = static_cast<const PAY_RULE_PART *>(cmop->cmo_from_class_partp);
    *had_partp = fp != nullptr;
    int i = 0;
    for (PAY_RULE_ARG *ap = first_arg(fp); ap && i < limit; ap = ap->prap_next, i++)
        if (is_class_no(cmop, ap->prap_code)) return cmo_classno_p(cmop, ap->prap_code < 0 ? -ap->prap_code : ap->prap_code);
    return nullptr;
}

void need_from_class(CMO *cmop)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CLASS_ACCRUE_PAY: need from: CLASS ...", "", "");
}

bool last_period_of_modes_1_2(const CMO *cmop)
{
    return (cmop->cmo_run_mode == 1 || cmop->cmo_run_mode == 2) && cmop->cmo_curper == cmop->cmo_last_curper;
}

} // namespace

// Turns an amount into balance and shows it as negative principal. Accreting 50 on a balance of
// 1000 gives 1050, principal paid falls by 50 and the period's accrual rises by 50. Interest paid
// is left alone, so cmo_accrue, which takes interest paid less accrual, finds nothing left to
// accrete on a second pass.
void cm_accrete_block(CMO *cmop, BLOCK *blkp, CLASS *classp, int no_credit, double a)
{
    blkp->pb_accreted += a;
    blkp->pb_prin_paid -= a;
    blkp->pb_balance += a;
    blkp->pb_accrual_princ_adj -= a;
    /* The period's accretion: the tranche's principal shows it negative. */
    blkp->pb_accrual_amt += a;
    // The accrual funds grow with or without a class; they are one of the limits on what
    // cmo_return_accrual can give back.
    cmop->cmo_accrual_funds += a;
    if (!classp) {
        cmop->cmo_unassigned_accretion += a;
        if (!no_credit) cmop->cmo_collection_acct += a;
    } else if (!no_credit) {
        classp->class_account += a;
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "---- Paid %.2f to class %s as %s\n", a, classp->class_name, "accrual");
    }
}

// Class counterpart of cm_accrete_block, with a settlement when interest due goes below zero. With
// due 30, paid 70 and a = 100, due becomes -70 and paid 170; if the account holds 70, it goes to
// the root, leaving due 0 and paid 100.
void cm_accrete_class(CMO *cmop, CLASS *classp, CLASS *rootp, double a)
{
    classp->class_princ_paid -= a;
    classp->class_bal += a;
    classp->class_int_due -= a;
    classp->class_int_paid += a;
    classp->class_accreted += a;
    // class_accrue_pay passes no root just when interest paid is zero or less; due then ends at
    // minus that figure, which is not negative, so there is nothing to settle.
    if (classp->class_int_due >= 0 || !rootp) return;
    /* The interest due turned negative: the class's account gives up to that much to the root. */
    const double x = std::min(classp->class_account, -classp->class_int_due);
    const bool tracing = cm_payrule_tracing(cmop) != 0;
    rootp->class_account += x;
    if (tracing) cm_dbg_printf(cmop, "---- Paid %.2f to class %s as %s\n", x, rootp->class_name, "negative interest");
    classp->class_account -= x;
    if (tracing && x >= 0.01)
        cm_dbg_printf(cmop, "---- Deducted $%.2f from class (\"%s\"), balance = $%.2f\n", x, classp->class_name,
                      classp->class_account);
    classp->class_int_paid -= x;
    // If the account held less than the negative due, the rest stays in class_int_due as a
    // negative amount.
    classp->class_int_due += x;
}

// For each listed block, picks the amount (BY, then AT, else the interest paid and not yet
// accreted), trims it to MAX, chooses the receiving class and books it through cm_accrete_block.
// BY wins when both BY and AT are given.
void cmo_accrue(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *partp)
{
    (void)rulep; /* the rule records carry no flag that keeps the accreted cash out of the accounts */
    const int no_credit = 0;
    record_wanted(cmop, partp);
    /* The options lead the first section, each a keyword and its value: AT, BY, MAX. */
    PAY_RULE_ARG *ap = first_arg(partp);
    bool has_at = false, has_by = false, has_max = false;
    double at = 0, by = 0, cap = 0;
    const int keys[3] = {ARG_AT, ARG_BY, ARG_MAX};
    bool *flags[3] = {&has_at, &has_by, &has_max};
    double *vals[3] = {&at, &by, &cap};
    // Each keyword is tried once, in the order of keys, so the options must be written AT, BY,
    // MAX; whatever follows is read as block numbers.
    for (int k = 0; k < 3; k++) {
        if (!ap || ap->prap_code != keys[k]) continue;
        if (!ap->prap_next) cm_prap_errdie(cmop, ap, ap->prap_line, "PAY ACCRUE: option without its value");
        *flags[k] = true;
        *vals[k] = cm_arg_dblval(cmop, ap->prap_next);
        ap = ap->prap_next->prap_next;
    }
    const bool tracing = cm_payrule_tracing(cmop) != 0;
    for (; ap; ap = ap->prap_next) {
        BLOCK *blkp = cmo_blockno_p(cmop, ap->prap_code);
        // An unknown block ends the whole part; blocks before it in the list stay booked.
        if (!blkp) return;
        double a, rate;
        if (has_by) {
            a = by;
            // The implied yearly percentage: 500 on a balance of 100000 is 0.005 * 1200 = 6, and
            // with three months per step it becomes 2. The balance test avoids dividing by nearly
            // nothing.
            rate = blkp->pb_balance < 0.0005 ? 0 : a / blkp->pb_balance * 1200.0;
            if (cmop->cmo_months_per_step > 0) rate /= cmop->cmo_months_per_step;
        } else if (has_at) {
            // The coupon is set before the earnings are computed and is not put back, so the block
            // keeps the AT rate afterwards.
            blkp->pb_cur_coupon = at;
            rate = at;
            a = cmo_earnings_on_block(cmop, blkp, blkp->pb_ndays_accrue_int, 0);
        } else {
            /* The interest paid to the block this period and not accreted yet. */
            a = blkp->pb_int_paid - blkp->pb_accrual_amt;
            rate = blkp->pb_cur_coupon;
        }
        if (has_max) {
            // MAX is a ceiling on the balance, not on the accretion: with a cap of 1000 and a
            // balance of 990, an amount of 25 is cut to 10.
            const double room = cap - blkp->pb_balance;
            if (room < kNothing) return; /* this and every later block */
            a = std::min(room, a);
        }
        // A negative amount, as when more was accreted than interest paid, becomes zero, so this
        // rule never lowers a balance.
        a = std::max(0.0, a);
        CLASS *classp;
        bool had_from = false;
        CLASS *from_cp = from_part_class(cmop, 3, &had_from);
        // A FROM CLASS part takes precedence over the block's own class. Without one, a block that
        // has no class passes null, and cm_accrete_block credits the collection account instead.
        if (had_from) {
            if (!from_cp) return need_from_class(cmop);
            classp = from_cp;
        } else {
            classp = blkp->pb_classp ? cm_go_up_if_dummy(cmop, blkp->pb_classp, nullptr, "PAY_ACCRUE") : nullptr;
        }
        const double before = blkp->pb_balance;
        // The accreted cash becomes available to the rule again, which matters to
        // cmo_return_accrual because it takes no more than cmo_rule_avail.
        cmop->cmo_rule_avail += a;
        cm_accrete_block(cmop, blkp, classp, no_credit, a);
        if (last_period_of_modes_1_2(cmop)) blkp->pb_last_accrual_rate = rate;
        if (tracing) {
            cm_dbg_printf(cmop,
                          "!:!:  NEGAM ACCRUAL to %s   Balance was %9.0f (%8.4f%%).\n!:!:  Princ pmt=%9.0f         "
                          "Balance now %9.0f (%8.4f%%).\n",
                          dbgname_from_blkp(cmop, blkp), before, pct_of(before, blkp->pb_origbal), -a,
                          blkp->pb_balance, pct_of(blkp->pb_balance, blkp->pb_origbal));
            trace_pools(cmop, "!:!:");
        }
        record_paid(cmop, partp, a);
    }
}

// Accretes a class's interest on the class record alone; the balances of its blocks are not
// touched here. The class number may be negative, and its size is what counts.
void class_accrue_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    record_wanted(cmop, partp);
    PAY_RULE_ARG *ap = first_arg(partp);
    if (!ap) {
        cm_class_errdieno(cmop, 0);
        return;
    }
    CLASS *classp = cmo_classno_p(cmop, ap->prap_code < 0 ? -ap->prap_code : ap->prap_code);
    if (!classp) return;
    // Both the unpaid and the already paid interest accrete, which is why cm_accrete_class can
    // drive the due amount negative by the part already paid.
    const double a = classp->class_int_due + classp->class_int_paid;
    CLASS *rootp = nullptr;
    // Paid interest has to be handed back to a root class, so one is looked for just in this case,
    // first in the FROM part and then above the class. Not finding one stops before anything is
    // booked.
    if (classp->class_int_paid > 0) {
        bool had_from = false;
        rootp = from_part_class(cmop, 1 << 30, &had_from);
        if (!rootp) rootp = cm_go_up_if_dummy(cmop, classp, nullptr, "PAY_CLASS_ACCRUE");
        if (!rootp) return need_from_class(cmop);
    }
    cm_accrete_class(cmop, classp, rootp, a);
    if (cm_payrule_tracing(cmop)) {
        cm_dbg_printf(cmop,
                      "!:!:  NEGAM ACCRUAL to CLASS %s Balance was %11.2f \n!:!:  Princ pmt=%11.2f          Balance "
                      "now %11.2f \n",
                      classp->class_name, classp->class_bal - a, -a, classp->class_bal);
        trace_pools(cmop, "!:!:");
    }
    record_paid(cmop, partp, a);
}

// Undoes accretion: it gives accreted amounts back to the blocks as principal or interest, in
// proportion to what each has accreted, within the rule's available amount and the accrual funds.
void cmo_return_accrual(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *partp)
{
    record_wanted(cmop, partp);
    // The wanted amount is recorded before this exit, so a period without accrual funds still
    // shows what was asked for.
    if (cmop->cmo_accrual_funds < kNothing) return;
    PAY_RULE_ARG *ap = first_arg(partp);
    const bool as_interest = ap && ap->prap_code == ARG_INTEREST;
    if (as_interest) ap = ap->prap_next;
    // The total needs its own pass, because the second loop lowers pb_accreted while the shares
    // still depend on the original sum.
    double total = 0;
    for (PAY_RULE_ARG *b = ap; b; b = b->prap_next)
        if (BLOCK *bp = cmo_blockno_p(cmop, b->prap_code)) total += bp->pb_accreted;
    if (total < kNothing) return;
    // The smallest limit wins: 300 accreted, 200 available and 500 of accrual funds return 200.
    double r = std::min({total, cmop->cmo_rule_avail, cmop->cmo_accrual_funds});
    // The pools are drawn down here when the rule has no pr_from and the deal has no first class;
    // otherwise r goes to the blocks without touching them.
    if (!(rulep && rulep->pr_from) && !cmop->cmo_first_classp) {
        if (cmop->cmo_payout_pct_flag) r *= cmop->cmo_payout_pct;
        cmop->cmo_accrual_funds -= r;
        cmop->cmo_rule_avail -= r;
        cmop->cmo_collection_acct -= r;
        // From here on r is the amount deduct_from_source reports, and that figure is what the
        // blocks share.
        r = deduct_from_source(cmop, nullptr, DEDUCT_RETURN_ACCRUAL, 0, r, r);
    }
    for (PAY_RULE_ARG *b = ap; b; b = b->prap_next) {
        BLOCK *bp = cmo_blockno_p(cmop, b->prap_code);
        if (!bp) continue;
        // Blocks with 100 and 200 accreted share an r of 150 as 50 and 100. The balance caps each
        // share so that a principal return cannot push it below zero.
        const double share = std::min(bp->pb_balance, bp->pb_accreted / total * r);
        bp->pb_accreted -= share;
        // Reverses the adjustment cm_accrete_block made when the amount was accreted.
        bp->pb_accrual_princ_adj += share;
        // Returned as interest, the amount leaves the balance as it is; returned as principal, it
        // takes the balance down again.
        if (as_interest) {
            bp->pb_int_paid += share;
        } else {
            bp->pb_prin_paid += share;
            bp->pb_balance -= share;
        }
        if (last_period_of_modes_1_2(cmop)) bp->pb_last_accrual_rate = 0;
    }
    record_paid(cmop, partp, r);
    if (cm_payrule_tracing(cmop)) {
        cm_dbg_printf(cmop, "!|!|  RETURN ACCRUAL from blocks,  Returned= $%.0f as %s\n", r,
                      as_interest ? "interest" : "principal");
        trace_pools(cmop, "!|!|");
    }
}

// Splits the available amount over the part's sections, then pays the expenses of each section in
// list order until its amount is used up.
void cm_expense_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    const double a = cmop->cmo_rule_avail;
    if (a < kNothing) return;
    const bool excess = partp->prp_modifier == RK_EXCESS;
    // A part without a section array counts as zero sections, and the count is held to
    // PR_MAX_NSEGS.
    const int nsegs = std::min<int>(partp->prp_segs ? partp->prp_nsegs : 0, PR_MAX_NSEGS);
    // This is the deal's own array, not a local copy. With proportions set, the amounts already in
    // it are used as they stand; otherwise they are overwritten below.
    double *amts = cmop->cmo_prop_amts;
    if (cmop->cmo_nproportions == 0) {
        /* Without a PROPORTION limit the sections share what is available by what they are due. */
        double total = 0;
        for (int s = 0; s < nsegs; s++) {
            double due = 0;
            for (PAY_RULE_ARG *ap = partp->prp_segs[s]; ap; ap = ap->prap_next)
                if (auto *e = static_cast<EXPENSE *>(ap->prap_item)) due += e->exp_total_due;
            // Under EXCESS each section asks for the full amount, so the scaling below gives equal
            // parts: two sections get half each.
            amts[s] = excess ? a : due;
            total += amts[s];
        }
        // With 100 available and sections due 150 and 50, the factor is 0.5 and they get 75 and
        // 25. It never exceeds 1, so enough cash pays exactly what is due.
        const double f = total < kNothing ? 0.0 : a >= total ? 1.0 : a / total;
        for (int s = 0; s < nsegs; s++) amts[s] *= f;
    } else if (cmop->cmo_nproportions != nsegs) {
        PAY_RULE_ARG *ap = first_arg(partp);
        cm_prap_errdie(cmop, ap, ap ? ap->prap_line : partp->prp_line, "CM_EXPENSE_PAY: # of proportions conflict");
        return;
    }
    const bool tracing = cm_payrule_tracing(cmop) != 0;
    for (int s = 0; s < nsegs; s++) {
        // What a section does not use stays unspent; it is not passed on to the next section.
        double left = amts[s];
        for (PAY_RULE_ARG *ap = partp->prp_segs[s]; ap; ap = ap->prap_next) {
            auto *e = static_cast<EXPENSE *>(ap->prap_item);
            if (!e) continue;
            record_wanted(cmop, partp);
            // EXCESS ignores the due amount, so the first expense asks for all that is left in the
            // section; otherwise an expense is offered no more than it is due.
            const double want = excess ? left : std::min(left, e->exp_total_due);
            if (want < kNothing) continue;
            const double paid = deduct_from_source(cmop, nullptr, DEDUCT_OTHER, 0, want, want);
            // The bookings use the amount actually deducted, not the one asked for. An EXCESS
            // payment is on top of what is owed and leaves the due amount standing.
            if (!excess) e->exp_total_due -= paid;
            e->exp_paid_amt += paid;
            cm_update_expense_blkp(cmop, e);
            record_paid(cmop, partp, paid);
            if (tracing)
                cm_dbg_printf(cmop, "PAY_EXPENSE: paid $%.2f to EXPENSE \"%s\", unpaid $%.2f\n", paid,
                              cm_longname(e->exp_name), e->exp_total_due);
            left -= paid;
        }
    }
}
