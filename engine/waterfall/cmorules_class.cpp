/*
** Class payment: paying a class from the rule's sources and handing a
** class's money down to its blocks.
**
** A payment to a class is booked on the class (its paid totals, what it
** is still due) and lands in its class account; the account is later
** handed down to the class's blocks, or, from a ROOTLIST root, split by
** collateral group among its subclasses.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/records/cmotolerance.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/period/cmopay_period.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

/* The period's entry of a waterfall-report vector. */
double *wtrap_entry(CMO *cmop, double *v) { return &v[cmop->cmo_curper - cmop->cmo_startper + 1]; }

/* The rule's report node: its computed amount rises to its list's value. */
void wtrap_compute(CMO *cmop, PAY_RULE_PART *partp)
{
    // partp is null when money is handed down from a class's own account rather than paid by a
    // rule, so a missing part or report node is normal and leaves the report untouched.
    WTRAP *wp = partp ? static_cast<WTRAP *>(partp->prp_wtrap) : nullptr;
    if (!wp || !wp->wtrap_v_avail) return;
    // The computed entry takes the larger value, so a part that runs several times in a period
    // keeps its highest amount and is not summed.
    double *e = wtrap_entry(cmop, wp->wtrap_v_avail);
    *e = std::max(*e, cm_calc_wtra_from_list(cmop, wp));
}

void wtrap_paid(CMO *cmop, PAY_RULE_PART *partp, double paid)
{
    // Paid amounts add up within the period, unlike the computed amount. A part that pays an
    // entirety in several steps therefore reports their sum.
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

// This 4 is compared with an entry of class_shortfalls_earn_int, while the equal value below is
// compared with an entry of class_shortfalls_payback. The two settings are independent, so keep
// the constants apart.
enum { EARN_AS_BALANCE = 4 };
enum { PAYBACK_AS_INTEREST = 4 };

// When this holds, the interest shortfall is treated as part of the class's balance. Paying it
// then counts as principal and lowers class_bal, and the accumulated shortfall is held at or below
// the balance.
bool interest_as_balance(const CLASS *cp) { return cp->class_shortfalls_earn_int[SF_INTEREST] == EARN_AS_BALANCE; }

/* The deduction kind of a pay-what, -1 for the sequences, -2 refused. */
int deduct_kind(const CLASS *cp, int what)
{
    // Each code given a real kind here needs its own case in book_class_payment, whose default is
    // fatal. A new pay-what must be added in both places, and in reduce_class_due if paying it
    // lowers something the class is due.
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
    // These change balances without bringing cash to the class, so book_class_payment leaves
    // class_account alone for them.
    case PW_WRITEDOWN:
    case PW_WRITEUP_PRINCSHORT_LOSS:
    case PW_WRITEUP:
    case PW_NOTIONAL_BALANCE: return DEDUCT_NO_CLASS_ACCOUNT;
    case PW_NEGAM: return DEDUCT_NEGAM;
    case PW_MORE_INTEREST: return DEDUCT_OTHER;
    // A sequence has no kind of its own. pay_one_class breaks it into single pay-whats and asks
    // for the kind of each.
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

/* Cash moved from the class's account to the class above it that takes
** the cash of negative amortisation. */
void negam_cash_up(CMO *cmop, CLASS *cp, CLASS *up, double x)
{
    // The same amount leaves one account and enters the other, so the cash held by the tree as a
    // whole does not change.
    up->class_account += x;
    cp->class_account -= x;
    if (!cm_payrule_tracing(cmop)) return;
    cm_dbg_printf(cmop, "---- Paid %.2f to class %s as %s\n", x, cm_longname(up->class_name), paywhat_list[PW_NEGAM]);
    if (x >= 0.01)
        cm_dbg_printf(cmop, "---- Deducted $%.2f from class (\"%s\"), balance = $%.2f\n", x, cm_longname(cp->class_name),
                      cp->class_account);
}

/* Negative amortisation: the class's balance grows by what it is paid and
** its NEGAM availability with it; the interest cash the class no longer
** needs goes up the tree (all of it with NEGAM_PRINC_ONLY, else only what
** exceeds its interest due). */
void book_negam(CMO *cmop, CLASS *cp, double paid)
{
    cp->class_negam_avail += paid;
    if (cm_payrule_tracing(cmop))
        cm_dbg_printf(cmop, "---- Deposited $%.2f to class (\"%s\") NEGAM avail, NEGAM avail = $%.2f\n", paid,
                      cm_longname(cp->class_name), cp->class_negam_avail);
    cp->class_bal += paid;
    CLASS *up = cm_go_up_if_dummy(cmop, cp->class_parentp, nullptr, "PAY_CLASS_NEGAM");
    if (!up) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Missing root class. Bad class tree.", "", "");
        return;
    }
    if (cmop->cmo_negam_princ_only) {
        negam_cash_up(cmop, cp, up, paid);
        return;
    }
    // The growth in balance replaces interest that was due. With 20 due and 30 paid, the due
    // amount goes to -10, so 10 comes off the interest paid, 10 of cash moves up, and the due
    // amount ends at 0. With 100 due it only falls to 70 and no cash moves.
    cp->class_int_due -= paid;
    if (cp->class_int_due < 0) {
        const double excess = -cp->class_int_due;
        cp->class_int_paid -= excess;
        negam_cash_up(cmop, cp, up, excess);
        cp->class_int_due = 0;
    }
}

/* Books paid on the class; returns the CLASSIC flag of the pay-what. */
int book_class_payment(CMO *cmop, CLASS *cp, int what, double paid)
{
    // The returned flag matters only for a class without subclasses set to PROPAGATE_CLASSIC,
    // where it decides whether pay_one_class records the payment for passing on. Class totals are
    // booked here, while most of the due amounts fall later in reduce_class_due.
    switch (what) {
    case PW_PRINCIPAL:
    case PW_BALANCE:
    case PW_UNPIK_BALANCE:
        cp->class_princ_paid += paid;
        cp->class_account += paid;
        traced_paid(cmop, cp, what, paid);
        // The 5 is the value of DISTRIB_AUTO, declared further down. Principal is passed on the
        // classic way only for such a class with combined_intop set and exactly one block.
        return cp->class_distrib_class == 5 && cp->class_combined_intop && cp->class_nblocks == 1;
    case PW_INTEREST:
    case PW_WDBALINT:
        cp->class_int_paid += paid;
        cp->class_account += paid;
        traced_paid(cmop, cp, what, paid);
        return 1;
    // This books like interest but returns 0, and reduce_class_due has no case for it, so the
    // payment leaves the interest due as it was.
    case PW_MORE_INTEREST:
        cp->class_int_paid += paid;
        cp->class_account += paid;
        traced_paid(cmop, cp, what, paid);
        return 0;
    // The penalty goes into its own total and into the interest total as well. class_int_paid
    // already contains class_ppen_paid, so adding the two would count it twice; deferred interest
    // below works the same way.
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
    case PW_PRINCSHORT_LOSS:
        cp->class_princ_paid += paid;
        cp->class_account += paid;
        traced_paid(cmop, cp, what, paid);
        /* Under AS_INTEREST the part of a principal-loss payback beyond the
        ** period's writedown counts as interest. */
        if (cp->class_shortfalls_payback[SF_PRINCIPAL_LOSS] == PAYBACK_AS_INTEREST && paid > 0 &&
            paid > cp->class_writedown) {
            // With 100 paid and a writedown of 60, 40 moves from principal to interest and 60
            // stays principal. Writeups can make class_writedown negative, and the min then keeps
            // the moved part from exceeding the payment itself.
            const double x = std::min(paid - cp->class_writedown, paid);
            cp->class_princ_paid -= x;
            cp->class_int_paid += x;
        }
        return 1;
    case PW_INTSHORT_LOSS:
    case PW_COUPONCAP_SHORT:
    case PW_INTSHORT_NSINT_FULL:
    case PW_INTSHORT_NSINT_PART:
    case PW_INTSHORT_NSINT_LOSS:
    case PW_INTSHORT_NSINT_SSRA:
    case PW_INTSHORT_NSINT:
    case PW_WDBALINT_SHORT:
        cp->class_int_paid += paid;
        cp->class_account += paid;
        traced_paid(cmop, cp, what, paid);
        return 1;
    case PW_INTSHORT_COMPOUND:
        cp->class_int_paid += paid;
        cp->class_intshort_paid += paid;
        cp->class_account += paid;
        traced_paid(cmop, cp, what, paid);
        return 1;
    case PW_INTSHORT:
        // The balance falls here for a shortfall carried as balance, because the PW_INTSHORT case
        // of reduce_class_due lowers only the shortfall. Principal payments work the other way
        // round, with class_bal lowered there.
        if (interest_as_balance(cp)) {
            cp->class_princ_paid += paid;
            cp->class_bal -= paid;
        } else {
            cp->class_int_paid += paid;
            cp->class_intshort_paid += paid;
        }
        cp->class_account += paid;
        traced_paid(cmop, cp, what, paid);
        return 1;
    // No total is booked. The notional balance falls in reduce_class_due, which runs afterwards,
    // so the trace can still print the balance from before the payment.
    case PW_NOTIONAL_BALANCE:
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "!!!! Class \"%s\" NOTIONAL BALANCE reduced %.2f (from %.2f to %.2f)\n",
                          cm_longname(cp->class_name), paid, cp->class_notional_bal, cp->class_notional_bal - paid);
        return cp->class_nblocks == 1;
    case PW_NEGAM: book_negam(cmop, cp, paid); return 0;
    case PW_WRITEDOWN:
        /* A class written down by a rule makes the period's loss writedown
        ** sum the class trees first. */
        cmop->cmo_rule_wrote_class_down = 1;
        cp->class_writedown += paid;
        return 0;
    // A writeup is booked as a negative writedown, so the period's class_writedown is a net figure
    // and can drop below zero.
    case PW_WRITEUP_PRINCSHORT_LOSS:
    case PW_WRITEUP:
        cmop->cmo_rule_wrote_class_down = 1;
        cp->class_writedown -= paid;
        return 0;
    default:
        /* deduct_kind refuses every other code before a payment is made. */
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "PAY_ONE_CLASS: bad pay_what", "", "");
        return 0;
    }
}

/* The carried NSINT shortfalls of the class fall by a payment of all four
** kinds, each by its share of what the class expected of them. */
void reduce_class_nsints(CMO *cmop, CLASS *cp, double paid)
{
    // PW_INTSHORT_NSINT_FULL + j and SF_NSINT_FULLPREPAY + j must name the same kind for j from 0
    // to 3, so both sets of codes have to stay consecutive and in the same order.
    double expect[4], sum = 0;
    for (int j = 0; j < 4; j++) sum += expect[j] = get_class_expect_pmt_prp(cmop, cp, PW_INTSHORT_NSINT_FULL + j, nullptr);
    // A sum this close to zero cannot serve as a divisor, so the tiny remainder is taken off the
    // first kind instead of being shared out.
    if (sum > -5e-5 && sum < 5e-5) {
        reduce_class_expect_shortfall(cmop, cp, SF_NSINT_FULLPREPAY, sum);
        return;
    }
    // If the class expected 10, 30, 0 and 60 and was paid 50, the four shortfalls fall by 5, 15, 0
    // and 30. All expectations are read before the first reduction, so the shares rest on the same
    // starting point.
    for (int j = 0; j < 4; j++) reduce_class_expect_shortfall(cmop, cp, SF_NSINT_FULLPREPAY + j, paid / sum * expect[j]);
}

/* Lowers what the class is still due by paid. */
void reduce_class_due(CMO *cmop, CLASS *cp, int what, double paid)
{
    // pay_one_class calls this after booking, and only for a payment above zero. Cases that break
    // go on to the shortfall limit at the end, while those that return skip it.
    switch (what) {
    case PW_NOTIONAL_BALANCE:
        // The balance moves only when class_notional_with_rules is set, and the reduction is
        // limited to what is left of it.
        if (cp->class_notional_with_rules) cp->class_notional_bal -= std::min(cp->class_notional_bal, paid);
        return;
    case PW_INTSHORT_LOSS: reduce_class_expect_shortfall(cmop, cp, SF_INTEREST_LOSS, paid); return;
    case PW_INTSHORT_NSINT_FULL:
    case PW_INTSHORT_NSINT_PART:
    case PW_INTSHORT_NSINT_LOSS:
    case PW_INTSHORT_NSINT_SSRA:
        reduce_class_expect_shortfall(cmop, cp, SF_NSINT_FULLPREPAY + (what - PW_INTSHORT_NSINT_FULL), paid);
        return;
    case PW_INTSHORT_NSINT: reduce_class_nsints(cmop, cp, paid); return;
    case PW_COUPONCAP_SHORT: reduce_class_expect_shortfall(cmop, cp, SF_COUPONCAP, paid); return;
    case PW_WDBALINT_SHORT: reduce_class_expect_shortfall(cmop, cp, SF_WDBALINT, paid); return;
    case PW_INTSHORT_COMPOUND:
    case PW_INTSHORT: reduce_class_expect_shortfall(cmop, cp, SF_INTEREST, paid); return;
    case PW_PRINCSHORT_LOSS:
        // The part of a payback that matches the period's writedown does not touch the carried
        // loss. With a writedown of 60, a payment of 100 lowers the carried shortfall by 40 and a
        // payment of 50 lowers it by 0. Without a positive writedown the whole payment counts.
        reduce_class_expect_shortfall(cmop, cp, SF_PRINCIPAL_LOSS,
                                      cp->class_writedown > 0 ? paid - std::min(cp->class_writedown, paid) : paid);
        return;
    case PW_PRINCIPAL: {
        // The allocation and the balance fall by the same amount, limited to the allocation still
        // open. With 80 open, a payment of 100 would lower both by 80.
        const double x = std::min(cp->class_optimal_alloc, paid);
        cp->class_optimal_alloc -= x;
        cp->class_bal -= x;
        break;
    }
    case PW_BALANCE:
    case PW_WRITEDOWN:
    case PW_UNPIK_BALANCE: cp->class_bal -= std::min(cp->class_bal, paid); break;
    case PW_WRITEUP_PRINCSHORT_LOSS:
    case PW_WRITEUP: cp->class_bal += paid; return;
    // Penalties and deferred interest draw on the same class_int_due as ordinary interest, so
    // paying one of them leaves less due for the others.
    case PW_INTEREST:
    case PW_PREPAYPENALTY:
    case PW_DEFERINT: cp->class_int_due -= paid; return;
    case PW_WDBALINT: cp->class_wdbalint_due -= paid; return;
    case PW_NEGAM: cp->class_negam_due -= paid; return;
    default: return;
    }
    // Only payments that lower the balance as principal or writedown get here. If 50 of shortfall
    // is carried inside the balance and the balance falls to 30, the shortfall is cut to 30 too,
    // since a part cannot exceed the whole.
    if (interest_as_balance(cp))
        cp->class_vshortfall_accum[SF_INTEREST] = std::min(cp->class_vshortfall_accum[SF_INTEREST], cp->class_bal);
}

/* The blocks a class pays itself: those it holds directly. */
bool class_pays_block(const CLASS *cp, const BLOCK *bp) { return bp && bp->pb_classp == cp; }

double distr_to_one_block(CMO *cmop, CLASS *, BLOCK *bp, int what, double fraction)
{
    // cmo_rule_avail is read afresh for each block, so a block's share is limited to the money
    // left at that moment. No rule part is passed, because this money comes from the class's
    // account.
    const double amount =
        std::min(cmop->cmo_rule_avail, fraction * get_block_expect_pmt_prp(cmop, bp, what, nullptr));
    return pay_one_block_prap(cmop, nullptr, nullptr, bp, what, amount);
}

enum { PROPAGATE_TRUE = 1, PROPAGATE_CLASSIC = 3 };
// These are the values of class_distrib_class. Which of them are accepted depends on whether the
// class has subclasses, and distr_account stops on the others.
enum { DISTRIB_PRORATA = 1, DISTRIB_SUBORD = 2, DISTRIB_RULES = 3, DISTRIB_ROOTLIST = 4, DISTRIB_AUTO = 5 };
// Codes from 0 to 28 can be recorded for passing on. record_pending ignores a code outside that
// range, and cm_class_pass_payment stops at the same bound.
constexpr int kPayWhats = 29;

void record_pending(CMO *cmop, CLASS *cp, int what, double paid)
{
    if (what < 0 || what >= kPayWhats) return;
    cp->class_pending_pay[what] += paid;
    // State 0 means nothing recorded, 1 waiting to be passed on, and 2 passed on. The order number
    // is given once, at the first payment, and kept until the list is settled, so a class paid
    // again after passing its money on keeps its place.
    if (cp->class_pending_state == 0 || cp->class_pending_order == 0) {
        if (cp->class_pending_order == 0) cp->class_pending_order = ++cmop->cmo_n_pending_classes;
        cp->class_pending_max_paywhat = -1;
    }
    if (what > cp->class_pending_max_paywhat) cp->class_pending_max_paywhat = (signed char)what;
    cp->class_pending_state = 1;
}

/* The rule's source as FROM left it: saved around a payment passed on. */
struct SourceContext {
    // Passing a payment on makes the class itself the current source and so overwrites these deal
    // fields. The destructor puts them back, and the rule that is still running continues with its
    // own source.
    CMO *cmop;
    void *partp;
    double constrained, avail;
    unsigned char payout_flag;
    double payout_pct;
    PAY_RULE_ARG kept;
    bool has_kept;
    explicit SourceContext(CMO *c)
        : cmop(c), partp(c->cmo_from_class_partp), constrained(c->cmo_rule_constrained), avail(c->cmo_rule_avail),
          payout_flag(c->cmo_payout_pct_flag), payout_pct(c->cmo_payout_pct), kept(), has_kept(false)
    {
        // The whole argument is copied, but only its code and remaining amount are written back.
        // has_kept prevents writing blanks into an argument that did not exist when the copy was
        // taken.
        if (PAY_RULE_ARG *a = kept_class_arg(c)) kept = *a, has_kept = true;
    }
    ~SourceContext()
    {
        cmop->cmo_from_class_partp = partp;
        cmop->cmo_rule_constrained = constrained;
        cmop->cmo_rule_avail = avail;
        cmop->cmo_payout_pct_flag = payout_flag;
        cmop->cmo_payout_pct = payout_pct;
        if (PAY_RULE_ARG *a = kept_class_arg(cmop); a && has_kept) {
            a->prap_code = kept.prap_code;
            a->prap_remaining = kept.prap_remaining;
        }
    }
    /* The class argument of the deal's own class source. */
    static PAY_RULE_ARG *kept_class_arg(CMO *c)
    {
        // The argument wanted is the second one in the part's first segment. A missing part,
        // segment or second argument gives null, and then there is nothing to keep.
        auto *part = static_cast<PAY_RULE_PART *>(c->cmo_from_kept_class_partp);
        PAY_RULE_ARG *a = part && part->prp_nsegs > 0 && part->prp_segs ? part->prp_segs[0] : nullptr;
        return a ? a->prap_next : nullptr;
    }
};

// The order is the order of priority, because each kind is paid from what the earlier ones left:
// interest, then its shortfall, principal, and last the two loss shortfalls. It matches the
// sequence pay_one_class uses for PW_ENTIRETY.
const int kFivePayWhats[] = {PW_INTEREST, PW_INTSHORT, PW_PRINCIPAL, PW_INTSHORT_LOSS, PW_PRINCSHORT_LOSS};

[[noreturn]] void class_fatal(CMO *cmop, const char *fmt, const CLASS *cp)
{
    char msg[200];
    snprintf(msg, sizeof msg, fmt, cm_longname(cp->class_name));
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    // This call keeps the noreturn promise even if cm_errdie comes back. The switches in
    // distr_account rely on it, since their fatal cases have no return of their own.
    cm_dead_errdie(msg);
}

double deal_balance(CMO *cmop)
{
    CmMainDealScope scope(cmop);
    return scope.deal()->cmo_deal_curbal;
}

/* The NEGAM the class holds, handed down before its account. */
void distr_negam(CMO *cmop, CLASS *cp, int leaves_only)
{
    // A ROOTLIST root is passed over because its subclasses receive their negative amortisation by
    // collateral group in distr_tree. Amounts below ACCT_BAL_ZERO count as nothing to hand down.
    if (cp->class_negam_avail < ACCT_BAL_ZERO || cp->class_distrib_class == DISTRIB_ROOTLIST) return;
    setup_from_class_list(cmop, cp, cp->class_negam_avail);
    if (cp->class_n_subclasses == 0) {
        // A class paid by rules keeps its NEGAM here.
        if (cp->class_distrib_class != DISTRIB_RULES) distr_prorata_to_blocks(cmop, cp, PW_NEGAM);
        return;
    }
    if (leaves_only) return;
    distr_prorata_to_subclasses(cmop, cp, PW_NEGAM);
    const int level = cmop->cmo_parent_cmop ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE;
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level < level) return;
    CmoCheck check(cmop, level);
    if (!check.active()) return;
    // A remainder is reported only when it exceeds one dollar plus the tolerance and the deal
    // still has a balance. A deal with a parent deal needs the higher checking level before this
    // test runs.
    if (cp->class_negam_avail > 1.0 + cm_deal_tolerance_val(cmop, TOL_NEGAM) && deal_balance(cmop) >= ACCT_BAL_ZERO) {
        char msg[300];
        snprintf(msg, sizeof msg, "Deal %.200s class %s has $%.2f of NEGAM left undistributed on %ld",
                 cmop->cmo_dealname ? cmop->cmo_dealname : "", cm_longname(cp->class_name), cp->class_negam_avail,
                 (long)cmop->cmo_curdate);
        cm_errdie(cmop, level, nullptr, msg, "", "");
    }
}

/* A class's own account handed to its blocks or subclasses. */
void distr_account(CMO *cmop, CLASS *cp, int leaves_only)
{
    if (cp->class_n_subclasses == 0) {
        switch (cp->class_distrib_class) {
        case DISTRIB_PRORATA:
            // Each kind is shared across all blocks before the next kind is looked at, so every
            // block's interest ranks ahead of any block's principal.
            for (int w : kFivePayWhats) distr_prorata_to_blocks(cmop, cp, w);
            return;
        case DISTRIB_SUBORD:
            // Here the order of the block array is the ranking: one block takes all five kinds
            // before the next gets anything. With 100 available and two blocks expecting 80 each,
            // the first gets 80 and the second the remaining 20.
            for (int i = 0; i < cp->class_nblocks; i++) {
                BLOCK *bp = cp->class_vblkp[i];
                if (!class_pays_block(cp, bp)) continue;
                for (int w : kFivePayWhats) distr_to_one_block(cmop, cp, bp, w, 1.0);
            }
            return;
        case DISTRIB_RULES:
        case DISTRIB_AUTO: return;
        // A ROOTLIST class arrives here only when it has no subclasses to split its cash among,
        // which distr_tree lets through so that it fails at this point.
        case DISTRIB_ROOTLIST: class_fatal(cmop, "DISTR_TO_BLOCKS: classpay (%s) is ROOT_LIST", cp);
        case 0: class_fatal(cmop, "DISTR_TO_BLOCKS: classpay (%s) is UNKNOWN", cp);
        default: class_fatal(cmop, "DISTR_TO_BLOCKS: classpay (%s) is bad value", cp);
        }
    }
    if (leaves_only) return;
    // These two kinds are not in kFivePayWhats, so they are handed down first and separately. This
    // happens before the distribution kind is looked at, and so applies to a class paid by rules
    // as well.
    distr_prorata_to_subclasses(cmop, cp, PW_PREPAYPENALTY);
    distr_prorata_to_subclasses(cmop, cp, PW_DEFERINT);
    switch (cp->class_distrib_class) {
    case DISTRIB_PRORATA:
        for (int w : kFivePayWhats) distr_prorata_to_subclasses(cmop, cp, w);
        return;
    case DISTRIB_SUBORD:
        for (int i = 0; i < cp->class_n_subclasses; i++) {
            CLASS *s = cp->class_vsubp[i];
            if (!s) continue;
            for (int w : kFivePayWhats) distr_to_one_subclass(cmop, cp, s, w, 1.0);
        }
        return;
    case DISTRIB_RULES: return;
    case 0: class_fatal(cmop, "DISTR_TO_CLASSES: class (%s) CLASSPAY_UNKNOWN", cp);
    // DISTRIB_AUTO is accepted for a class that pays blocks but not for one with subclasses, so it
    // ends here.
    default: class_fatal(cmop, "DISTR_TO_CLASSES: class (%s) bad key", cp);
    }
}

/* The group a ROOTLIST root's i-th subclass (from 1) stands for. */
int rootlist_group(CMO *cmop, int i) { return cm_rootlist_groupno(cmop, i); }

/* The interest kind of a group's negative amortisation (its place in coll_i_list). */
constexpr int COLL_I_NEGAM = 7;

/* A ROOTLIST root splits the collection account by collateral group: each
** subclass receives its group's cash, reinvestment income included. What
** stays in the root is reported when it exceeds the WRITEDOWN_0LOSS
** tolerance. */
void distr_rootlist_cash(CMO *cmop, CLASS *root)
{
    if (root != cmop->cmo_root_classp) class_fatal(cmop, "class (%s) not the root class!", root);
    const bool tracing = cm_payrule_tracing(cmop) != 0;
    // Groups are numbered from 1 and the subclass array from 0, hence i - 1 here and i + 1 where
    // distr_tree asks for the same group. A null subclass is skipped but keeps its number.
    for (int i = 1; i <= root->class_n_subclasses; i++) {
        CLASS *s = root->class_vsubp ? root->class_vsubp[i - 1] : nullptr;
        if (!s) continue;
        const int g = rootlist_group(cmop, i);
        double income = 0;
        const double cash = cm_grp_cash(cmop, g, &income);
        if (cmop->cmo_has_servfee_pay) cm_coll_group_or_die(cmop, g)->group_servfee_paid = 0;
        // The group's full cash is taken whatever the root holds, so the account can end above or
        // below zero. The check at the end therefore compares its absolute value.
        root->class_account -= cash;
        if (tracing && cash >= 0.01)
            cm_dbg_printf(cmop, "---- Deducted $%.2f from class (\"%s\"), balance = $%.2f\n", cash,
                          cm_longname(root->class_name), root->class_account);
        s->class_account += cash;
        if (tracing) cm_dbg_printf(cmop, "---- Paid %.2f to class %s as %s\n", cash, s->class_name, "Group cash");
        s->class_optimal_alloc = 0;
        if (g >= 0 && g < WTR_GROUP_SLOTS) {
            // The cash already includes the reinvestment income, so the report splits it: 100 of
            // cash with 3 of income is entered as 97 and 3. Groups outside the report's slots are
            // still paid but not reported.
            const double part[2] = {cash - income, income};
            for (int a = 0; a < 2; a++) {
                WTRAP *wp = cm_access_impwtr_action(cmop, a, g, nullptr);
                if (wp && wp->wtrap_v_amt) *wtrap_entry(cmop, wp->wtrap_v_amt) += part[a];
            }
        }
    }
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level <= 9) return;
    CmoCheck check(cmop, 10);
    if (check.active() && std::fabs(root->class_account) > cm_deal_tolerance_val(cmop, TOL_WRITEDOWN_0LOSS)) {
        char msg[120];
        snprintf(msg, sizeof msg, "CASH in collection account != sum from collat groups. (%.2f)", root->class_account);
        test_whole_loan_if_xxxx(cmop, msg, 3, 0);
    }
}

void distr_tree(CMO *cmop, CLASS *cp, int leaves_only, int depth)
{
    /* A class deeper than the deal has classes lies below itself. */
    if (depth > cmop->cmo_nclasses) class_fatal(cmop, "DISTR_CLASS_ACCOUNT: class %s lies below itself", cp);
    // With this flag set the walk stops before any account, NEGAM amount or subclass is touched.
    if (cmop->cmo_firstpay_from_issue) return;
    distr_negam(cmop, cp, leaves_only);
    const bool rootlist = cp->class_distrib_class == DISTRIB_ROOTLIST;
    // A ROOTLIST root goes on even with an empty account, because its split follows the groups'
    // cash and not the balance it holds.
    if (cp->class_account >= ACCT_BAL_ZERO || rootlist) {
        // Recorded payments go down first, under the pay-what they were made for. Only afterwards
        // is the account handed out by the general order of kinds, which would otherwise lose that
        // distinction.
        if (cp->class_pending_state == 1 && (!leaves_only || cp->class_n_subclasses == 0))
            cm_class_pass_payment(cmop, cp);
        // The source must be set up after the pending payments, since passing them on restores
        // whatever source was current before.
        setup_from_class_list_1(cmop, cp);
        if (!rootlist || cp->class_n_subclasses == 0)
            distr_account(cmop, cp, leaves_only);
        else if (!leaves_only)
            distr_rootlist_cash(cmop, cp);
    }
    for (int i = 0; i < cp->class_n_subclasses; i++) {
        CLASS *s = cp->class_vsubp[i];
        if (!s) continue;
        /* Below a ROOTLIST root each subclass takes its group's negative
        ** amortisation (or what it is due of it, under CUSTOM_ALLOC_NEGAM_AMOUNT). */
        if (rootlist)
            s->class_negam_avail = cmop->cmo_custom_alloc_negam_amount
                                       ? s->class_negam_due
                                       : cm_coll_i_misc(cmop, COLL_I_NEGAM, rootlist_group(cmop, i + 1), 1);
        // A class is handled before its subclasses, so cash it has just given them is handed
        // further down in the same walk.
        distr_tree(cmop, s, leaves_only, depth + 1);
    }
}

} // namespace

// The return value is the part of amount not used, so a caller can offer it to the next taker. An
// amount below RULES_CASH_ZERO returns 0 and is not carried on.
double pay_one_class(CMO *cmop, PAY_RULE_PART *partp, CLASS *cp, int paywhat, double amount)
{
    // The computed amount is reported before any early return, so the report shows it even when
    // nothing is paid.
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
        // Each step is offered what the step before left. With 100 offered and 60 of interest, 10
        // of shortfall and 50 of principal expected, the steps pay 60, 10 and 30, and 0 is
        // returned.
        for (int i = 0; i < n; i++) amount = pay_one_class(cmop, partp, cp, seq[i], amount);
        return amount;
    }
    const double expected = get_class_expect_pmt_prp(cmop, cp, paywhat, partp);
    if (expected < RULES_CASH_ZERO) return amount;
    // The request is limited to what the class expects, and everything after this line works with
    // the amount deduct_from_source returns. The expectation has to be read first, because booking
    // and reduce_class_due change the figures behind it.
    const double paid = deduct_from_source(cmop, nullptr, kind, 0, amount, std::min(amount, expected));
    if (partp && partp->prp_calcvars) cm_store_pr_calcvars(cmop, partp, 1, paid);
    wtrap_paid(cmop, partp, paid);
    const int classic = book_class_payment(cmop, cp, paywhat, paid);
    if (paid > 0) reduce_class_due(cmop, cp, paywhat, paid);
    /* The payment is recorded for passing on, pay-what by pay-what. */
    const uint8_t prop = cp->class_propagate_payment;
    // PROPAGATE_TRUE records payments at any level of the tree, PROPAGATE_CLASSIC only for a class
    // without subclasses. For such a class a balance payment is recorded as principal, which is
    // the kind its blocks are then paid.
    if (prop == PROPAGATE_TRUE || (prop == PROPAGATE_CLASSIC && classic && cp->class_n_subclasses == 0))
        record_pending(cmop, cp, cp->class_n_subclasses == 0 && paywhat == PW_BALANCE ? PW_PRINCIPAL : paywhat, paid);
    return amount - paid;
}

void distr_prorata_to_blocks(CMO *cmop, CLASS *cp, int paywhat)
{
    // The total covers exactly the blocks the second loop pays. Counting a block held by another
    // class would make the fraction too small and leave money behind.
    double total = 0;
    for (int i = 0; i < cp->class_nblocks; i++)
        if (class_pays_block(cp, cp->class_vblkp[i]))
            total += get_block_expect_pmt_prp(cmop, cp->class_vblkp[i], paywhat, nullptr);
    const double fraction = calc_prorata_frac(total, cmop->cmo_rule_avail);
    for (int i = 0; i < cp->class_nblocks; i++)
        if (class_pays_block(cp, cp->class_vblkp[i])) distr_to_one_block(cmop, cp, cp->class_vblkp[i], paywhat, fraction);
}

double distr_to_one_subclass(CMO *cmop, CLASS *, CLASS *sp, int paywhat, double fraction)
{
    const double amount = std::min(cmop->cmo_rule_avail, fraction * get_class_expect_pmt_prp(cmop, sp, paywhat, nullptr));
    return pay_one_class(cmop, nullptr, sp, paywhat, amount);
}

void distr_prorata_to_subclasses(CMO *cmop, CLASS *cp, int paywhat)
{
    // All expectations are summed before anyone is paid, because each payment lowers what its
    // subclass still expects. At a fraction of 0.5, a subclass expecting 80 is offered 40.
    double total = 0;
    for (int i = 0; i < cp->class_n_subclasses; i++)
        if (CLASS *s = cp->class_vsubp[i]) total += get_class_expect_pmt_prp(cmop, s, paywhat, nullptr);
    const double fraction = calc_prorata_frac(total, cmop->cmo_rule_avail);
    for (int i = 0; i < cp->class_n_subclasses; i++)
        if (CLASS *s = cp->class_vsubp[i]) distr_to_one_subclass(cmop, cp, s, paywhat, fraction);
}

int cm_class_pass_payment(CMO *cmop, CLASS *cp)
{
    // Returns 1 when a subclass now has a recorded payment of its own waiting, which tells
    // cm_settle_pending_classes that another pass is needed. A class that is not waiting is left
    // alone, so calling this twice does not pay twice.
    if (cp->class_pending_state != 1) return 0;
    int result = 0;
    for (int p = 0; p <= cp->class_pending_max_paywhat && p < kPayWhats; p++) {
        const double amount = cp->class_pending_pay[p];
        if (!(amount > 0)) continue;
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "!!!! Starting to PROPAGATE %s payment of $%.2f for class \"%s\"\n", paywhat_list[p],
                          amount, cm_longname(cp->class_name));
        {
            // The saved source lives for one pay-what only. Each amount thus starts from the
            // rule's own source, and the block must close before the next one is set up.
            SourceContext saved(cmop);
            setup_from_class_list(cmop, cp, amount);
            cmop->cmo_payout_pct_flag = 0;
            if (cp->class_n_subclasses > 0) {
                // Other distribution kinds pass nothing to the subclasses at this point, yet the
                // recorded amount is still cleared below.
                if (cp->class_distrib_class == DISTRIB_PRORATA) {
                    distr_prorata_to_subclasses(cmop, cp, p);
                } else if (cp->class_distrib_class == DISTRIB_SUBORD) {
                    for (int i = 0; i < cp->class_n_subclasses; i++)
                        if (CLASS *s = cp->class_vsubp[i]) distr_to_one_subclass(cmop, cp, s, p, 1.0);
                }
                for (int i = 0; i < cp->class_n_subclasses; i++)
                    if (cp->class_vsubp[i] && cp->class_vsubp[i]->class_pending_state == 1) result = 1;
            } else {
                distr_prorata_to_blocks(cmop, cp, p);
                // Penalties and deferred interest can exceed what the blocks expect. The rest goes
                // to the first block the class holds directly, and if it holds none, it is not
                // paid out here.
                if ((p == PW_PREPAYPENALTY || p == PW_DEFERINT) && cmop->cmo_rule_avail >= ACCT_BAL_ZERO) {
                    BLOCK *first = nullptr;
                    for (int i = 0; i < cp->class_nblocks && !first; i++)
                        if (class_pays_block(cp, cp->class_vblkp[i])) first = cp->class_vblkp[i];
                    if (first) pay_one_block_prap(cmop, nullptr, nullptr, first, p, cmop->cmo_rule_avail);
                }
            }
        }
        cp->class_pending_pay[p] = 0;
    }
    cp->class_pending_max_paywhat = -1;
    cp->class_pending_state = 2;
    return result;
}

void cm_settle_pending_classes(CMO *cmop)
{
    if (cmop->cmo_n_pending_classes <= 0) return;
    // Order numbers start at 1, so slot 0 stays null and the list needs one extra place.
    std::vector<CLASS *> list(cmop->cmo_n_pending_classes + 1, nullptr);
    /* Each pass can only add classes lower in the tree; the bound guards a
    ** tree that would not settle. */
    for (int pass = 0; pass <= cmop->cmo_nclasses + 1; pass++) {
        // The list is rebuilt on each pass because passing money on can record new classes and
        // raise the count. If class A is number 1 and its payment makes subclass C number 2, C
        // enters the list in the second pass.
        list.assign(cmop->cmo_n_pending_classes + 1, nullptr);
        for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp)
            if (cp->class_pending_order > 0 && cp->class_pending_order <= cmop->cmo_n_pending_classes)
                list[cp->class_pending_order] = cp;
        int more = 0;
        for (CLASS *cp : list)
            if (cp && cm_class_pass_payment(cmop, cp)) more = 1;
        if (!more) break;
    }
    /* Settled: the next rule starts its own list. */
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp)
        if (cp->class_pending_order > 0) {
            // Clearing the order as well as the state lets the next rule number its classes from 1
            // again.
            cp->class_pending_state = 0;
            cp->class_pending_order = 0;
        }
    cmop->cmo_n_pending_classes = 0;
}

void cm_reset_pending_classes(CMO *cmop)
{
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp) {
        // Amounts need clearing only for a class still waiting, since passing on zeroes them as it
        // goes. Nothing is paid here: the recorded payments are dropped, while the class totals
        // already booked stay.
        if (cp->class_pending_state == 1) {
            for (double &v : cp->class_pending_pay) v = 0;
            cp->class_pending_max_paywhat = -1;
        }
        cp->class_pending_state = 0;
        cp->class_pending_order = 0;
    }
    cmop->cmo_n_pending_classes = 0;
}

// With leaves_only set, the whole tree is still walked, but only classes without subclasses hand
// their money down. Classes above them keep their accounts and recorded payments.
void distr_class_account(CMO *cmop, CLASS *cp, int leaves_only)
{
    if (cp) distr_tree(cmop, cp, leaves_only, 0);
}
