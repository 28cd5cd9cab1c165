/*
** PAY: the dispatch of a rule's PAY parts to the block payers, and the
** block payer itself with the three payers built on it (COUPON,
** NONSUP_INTSHORT, INCREMENT and DECREMENT). The allocation methods among
** blocks are in cmorules_alloc.cpp, accretion and expenses in
** cmorules_accrue.cpp; REDUCE has no action and raises. The first rule
** with a PAY part after CALCULATE completed an allocation checks, once in
** the period, the principal allocated to the classes against the
** collateral's.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/cmotolerance.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_accrue.h"
#include "engine/waterfall/cmorules_addlx.h"
#include "engine/records/cmoaddlx.h"
#include "engine/records/cmodrf.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/waterfall/cmorules_trade.h"
#include "engine/period/cmopay_period.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmodeclare.h"
#include "engine/waterfall/cmorules_hedge.h"

namespace {

// Carries out a rule's PAY parts in list order. cmo_pay picks a payer from the part's method, and
// the sequential, coupon and shortfall payers here end in pay_one_block_prap, which limits the
// amount, draws it with deduct_from_source and books what was drawn on the block. The payers share
// the rule's money through cmo_rule_avail, so the rule's sources must be set up before cmo_pay
// runs. Parts naming classes take a separate path through class_dispatch. Bond-value payoffs left
// pending by a payment are tried again after each unclassed part that ran, and payments recorded
// on classes are settled after the last part.
enum { PAY_LAST_METHOD = 25, PAY_ACCRUE = 1, PAY_RETURN_ACCRUAL = 3, PAY_EXPENSE = 21, PAY_REDUCE = 6,
       PAY_ORIGINAL_RATIO = 5, PAY_CONCURRENT = 9, PAY_RATIO = 10, PAY_DECREMENT = 12, PAY_INCREMENT = 13, PAY_NONSUP_INTSHORT = 15, PAY_SAMEAS = 16, PAY_NOWHERE = 19, PAY_TEST_PAY = 25,
       PAY_RECOLLAT = 18, PAY_HEDGE = 22, PAY_SELL_COLLAT = 23 };

// The range check keeps a number outside the pay-whats from indexing past paywhat_list; such a
// number is shown as "?" in a message.
const char *paywhat_name(int w) { return w >= 0 && w <= PW_WDBAL_ENTIRETY ? paywhat_list[w] : "?"; }

/* A fatal error naming the part's first argument when it has one. */
void part_errdie(CMO *cmop, PAY_RULE_PART *partp, const char *msg)
{
    PAY_RULE_ARG *ap = partp && partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
    if (ap)
        cm_prap_errdie(cmop, ap, ap->prap_line, msg);
    else
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

/* The period's entry of a waterfall-report vector. */
double *wtrap_entry(CMO *cmop, double *v) { return v ? &v[cmop->cmo_curper - cmop->cmo_startper + 1] : nullptr; }

/* The report node's computed amount of the period rises to its list's value. */
void wtrap_compute(CMO *cmop, PAY_RULE_PART *partp)
{
    WTRAP *wp = partp ? static_cast<WTRAP *>(partp->prp_wtrap) : nullptr;
    if (!wp || !wp->wtrap_v_avail) return;
    // The entry index is the current period counted from cmo_startper, plus one: with a start of 5
    // and a current period of 7, entry 3 is used. Taking the larger value also replaces the -1e20
    // that marks an entry not yet set.
    double *e = wtrap_entry(cmop, wp->wtrap_v_avail);
    *e = std::max(*e, cm_calc_wtra_from_list(cmop, wp));
}

void wtrap_paid(CMO *cmop, PAY_RULE_PART *partp, double paid)
{
    WTRAP *wp = partp ? static_cast<WTRAP *>(partp->prp_wtrap) : nullptr;
    // The amount is added, not stored, so several block payments of one part build up in the
    // period's entry. A negative amount, as DECREMENT passes, lowers it.
    if (wp && wp->wtrap_v_amt) *wtrap_entry(cmop, wp->wtrap_v_amt) += paid;
}

/* A deal settled after the cutoff counts as recent. */
bool recent_by_settle(const CMO *cmop)
{
    // Dates are plain numbers of the form yyyymmdd, so they compare in calendar order. The test is
    // strict: a deal settled exactly on the cutoff is not recent.
    return cmop->cmo_deal_settle_date > (cmop->cmo_dealp_vintage_flag ? 20000430 : 19980430);
}

bool is_creditcard_deal(const CMO *cmop)
{
    // Only the first asset type decides. The count, the pointer and the sign of the type are
    // tested before it is used as an index into the key list.
    return cmop->cmo_n_asset_types > 0 && cmop->cmo_asset_types && cmop->cmo_asset_types[0] >= 0 &&
           !strcmp(cmo_assetkey_list[cmop->cmo_asset_types[0]], "CREDITCARD");
}

/* Whether a payment in a non-paying month is reported, by the deal's vintage. */
bool report_nonpaying_month(const CMO *cmop)
{
    const bool redeemed = cmop->cmo_optredeem_executed != 0;
    // A deal without a cmo_cdi_ctrlno is judged by its settlement date, the others by their
    // creation date below.
    if (!cmop->cmo_cdi_ctrlno) {
        if (recent_by_settle(cmop)) return true;
        if (is_creditcard_deal(cmop)) return false;
        return !redeemed;
    }
    const int64_t d = cmop->cmo_cdi_created_date;
    // The tests run from the newest deals down. A deal created on 20030115 passes this one and
    // stops at the next, so it is reported unless an optional redemption was executed; one created
    // on or before 20000430 must also not be a credit card deal.
    if (d > 20061001) return true;
    if (d > 20000430) return !redeemed;
    return !is_creditcard_deal(cmop) && !redeemed;
}

/* The level at which an explicit writedown is checked against the losses. */
int writedown_check_level(const CMO *cmop)
{
    // Callers compare the error-check level with this number, so a larger result means the check
    // runs under fewer settings: 10 for a recent deal, 12 when it has a parent deal, and 20 for an
    // older one.
    const int recent = cmop->cmo_parent_cmop ? 12 : 10;
    if (cmop->cmo_cdi_ctrlno) return cmop->cmo_cdi_created_date > 20040630 ? recent : 20;
    return recent_by_settle(cmop) ? recent : 20;
}

int errchk_level(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_errchk_level; }

/* Raises a graded message as a nested check; returns when it was skipped. */
void graded_raise(CMO *cmop, int level, const char *msg)
{
    CmoCheck chk(cmop, level);
    if (chk.active()) cm_errdie(cmop, level, nullptr, msg, "", "");
}

bool is_exchange_block(const BLOCK *blkp) { return blkp->pb_trp && blkp->pb_trp->t_kind == TRANCHE_KIND_EXCHANGE; }

/* A PIK class earns interest on its interest shortfall AS_BALANCE (code 4):
** the shortfall stands in its balance, and paying it back pays principal. */
bool pik_class(const BLOCK *blkp)
{
    return blkp->pb_classp && blkp->pb_classp->class_shortfalls_earn_int[SF_INTEREST] == 4;
}

/* The interest date lies in an earlier month than the current date. */
bool int_date_stale(const CMO *cmop, const BLOCK *blkp)
{
    // Dividing by 100 drops the day: 20240301 and 20240315 both give 202403, so such a pair is not
    // stale. The test is for a different month and does not look at which date comes first.
    return blkp->pb_int_date != cmop->cmo_curdate && blkp->pb_int_date / 100 != cmop->cmo_curdate / 100;
}

void optimal_interest(CMO *cmop, BLOCK *blkp)
{
    // Callers run this after they have changed pb_balance, because the recalculation works from
    // the reduced balance. Blocks in another mode, or whose interest date is in the current month,
    // keep their amount.
    if (blkp->pb_optimal_int_mode == 2 && int_date_stale(cmop, blkp))
        cm_recalc_pb_optimal_intpay_on_reduced_bal(cmop, blkp);
}

/* One NSINT kind of a non-supported interest shortfall paid. */
void nsis_step(CMO *cmop, BLOCK *blkp, int kind, double amount)
{
    // cm_blk_nsints_total reads the current vector only while pb_has_cur_nsints is set, so the
    // vector is made ready before the step below changes it.
    if (!blkp->pb_has_cur_nsints) cm_set_pb_has_cur_nsints(cmop, blkp);
    blkp->pb_int_paid += amount;
    blkp->pb_accum_shortfall[kind] -= amount;
    blkp->pb_cur_shortfall[kind] -= amount;
    // The shortfall arrays are indexed by the full kind, but the current vector holds just the
    // four NSINT kinds from 0, hence the offset. The total has to move by the same amount to agree
    // with the vector.
    blkp->pb_cur_nsints[kind - SF_NSINT_FULLPREPAY] -= amount;
    blkp->pb_nsints_total -= amount;
}

/* The balance step of PRINCIPAL, BALANCE and UNPIK_BALANCE. */
void balance_step(CMO *cmop, BLOCK *blkp, double taken)
{
    // A collection block gathers money, so a payment raises its balance instead of paying it down.
    if (blkp->pb_collection) {
        blkp->pb_balance += taken;
    } else {
        blkp->pb_balance -= taken;
        double &intshort = blkp->pb_accum_shortfall[SF_INTEREST];
        // For a PIK class the interest shortfall is part of the balance, so it may not exceed it.
        // With a balance of 100, a shortfall of 30 and 80 taken, the balance falls to 20; the 10
        // of shortfall that no longer fits is booked as paid back, and the shortfall becomes 20.
        if (pik_class(blkp) && intshort > blkp->pb_balance) {
            const double excess = intshort - blkp->pb_balance;
            blkp->pb_unpiked += excess;
            blkp->pb_intshort_paid += excess;
            blkp->pb_intshort_payback += excess;
            intshort = blkp->pb_balance;
        }
    }
    // 99999999 stands for no principal payment yet. The date is set once, by the first payment
    // above 0.05; smaller amounts leave the marker in place.
    if (blkp->pb_first_princ_pmt_date == 99999999 && taken > 0.05) {
        blkp->pb_first_princ_pmt_date = cmop->cmo_curdate;
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "!P!P  First principal payment to %s\n", dbgname_from_blkp(cmop, blkp));
    }
}

/* A NEGAM payment of n: the target's balance rises; what the interest due
** does not cover comes back out of the interest and principal paid and
** goes to the class account (or back to the available cash). */
void negam_step(CMO *cmop, PAY_RULE_ARG *ap, BLOCK *blkp, double n)
{
    // An argument with a positive code and an item names another block whose balance grows. The
    // interest and principal figures below are still those of blkp.
    BLOCK *target = ap && ap->prap_item && ap->prap_code > 0 ? static_cast<BLOCK *>(ap->prap_item) : blkp;
    target->pb_balance += n;
    double excess = 0, back = 0;
    // In this mode the whole of n comes out of the principal paid and goes to the account, and the
    // interest due and pb_negam_avail stay as they are.
    if (cmop->cmo_class_negam_mode) {
        excess = n;
    } else {
        // Interest still due absorbs n first, then interest already paid, then principal paid.
        // With 5 due, 10 paid and n of 20, due and paid both end at 0, back is 10 and excess is 5.
        // The account then receives 15, and the remaining 5 was never paid out, as it was only
        // due.
        blkp->pb_int_topay -= n;
        if (blkp->pb_int_topay < 0) {
            blkp->pb_int_paid += blkp->pb_int_topay;
            back = -blkp->pb_int_topay;
            blkp->pb_int_topay = 0;
            if (blkp->pb_int_paid < 0) {
                excess = -blkp->pb_int_paid;
                back -= excess;
                blkp->pb_int_paid = 0;
            }
        }
        // Only the part covered by interest uses up pb_negam_avail: 15 of the 20 in the example
        // above.
        blkp->pb_negam_avail -= n - excess;
    }
    if (excess > 0) blkp->pb_prin_paid -= excess;
    const double given = back + excess;
    // The account credited is that of the class cm_go_up_if_dummy returns, which need not be the
    // block's own class. When there is none, the collection account takes the money.
    CLASS *cp = blkp->pb_classp ? cm_go_up_if_dummy(cmop, blkp->pb_classp, nullptr, "PAY_BLOCK_NEGAM") : nullptr;
    if (cp) {
        cp->class_account += given;
        if (cm_payrule_tracing(cmop)) cm_dbg_printf(cmop, "---- Paid %.2f to class %s as %s\n", given, cp->class_name, "NEGAM");
    } else {
        cmop->cmo_collection_acct += given;
    }
}

/* The tail of a block payment: a paid-down balance becomes 0 and the
** bond-value payoff state moves. */
void block_tail(CMO *cmop, BLOCK *blkp)
{
    const bool paying = !blkp->pb_notional_kind && !blkp->pb_xrs_kind;
    // This comes before the payoff tests because they read the cleaned balance. A slightly
    // negative remainder is cleared as well, while notional and XRS blocks keep theirs.
    if (blkp->pb_balance < ACCT_BAL_ZERO && blkp->pb_balance < blkp->pb_cleanup_tolerance && paying) blkp->pb_balance = 0;
    uint8_t &state = blkp->pb_bv_payoff_state;
    // State 0 means no payoff is pending, 1 that the rest may be paid off now, and 2 that it
    // waits. A small remaining balance enters state 1 when it is below a fifth of the principal
    // paid: with 1000 paid, a remainder of 150 gives state 1 and one of 250 gives state 2.
    if (state != 1 && (blkp->pb_bv_payoff || is_exchange_block(blkp)) && blkp->pb_balance >= ACCT_BAL_ZERO &&
        blkp->pb_balance < blkp->pb_cleanup_tolerance && paying) {
        // cmo_bv_payoff_pending counts the blocks whose state is not 0, so it goes up only on
        // leaving 0 and not on a move from 2 to 1. cmo_pay looks for payoffs only while the count
        // is positive.
        if (state == 0) cmop->cmo_bv_payoff_pending++;
        state = 0.2 * blkp->pb_prin_paid > blkp->pb_balance ? 1 : 2;
        return;
    }
    // The balance is gone, by this payment or an earlier one, so the block leaves the count.
    // Testing the state first keeps it from being taken off twice.
    if (state != 0 && blkp->pb_balance < ACCT_BAL_ZERO) {
        state = 0;
        cmop->cmo_bv_payoff_pending--;
    }
}

/* AS_INTEREST: the first block of the first section is paid interest. */
void as_interest_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    PAY_RULE_ARG *ap = partp->prp_nsegs >= 1 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
    BLOCK *bp = ap ? cmo_blockno_p(cmop, ap->prap_code) : nullptr;
    if (!bp) {
        cm_block_errdieno(cmop, ap ? ap->prap_code : 0);
        return;
    }
    // pay_one_block_prap takes the pay-what from the part whenever it is given one, so the part
    // itself has to be set to interest. The setting stays on the part afterwards.
    partp->prp_paywhat = PW_INTEREST;
    if (bp->pb_paid_down_when_exprp && bp->pb_paid_down) return;
    pay_one_block_prap(cmop, partp, ap, bp, PW_OF_PART, cmop->cmo_rule_avail);
}

/* NOWHERE: money leaves the deal without reaching a block. */
void nowhere_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    wtrap_compute(cmop, partp);
    PAY_RULE_ARG *ap = partp->prp_nsegs >= 1 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
    // The argument gives the amount wanted, and the rule's remaining cash caps it. What is
    // recorded below is the amount the source returned, not the one asked for.
    const double amount = std::min(cmop->cmo_rule_avail, cm_arg_dblval(cmop, ap));
    const double paid = deduct_from_source(cmop, nullptr, DEDUCT_OTHER, 0, amount, amount);
    if (partp->prp_calcvars) cm_store_pr_calcvars(cmop, partp, 1, paid);
    wtrap_paid(cmop, partp, paid);
    if (cm_payrule_tracing(cmop)) cm_dbg_printf(cmop, "---- Paid %.2f to NOWHERE\n", paid);
}

/* PAY HEDGE: what the deal owes on the hedge's legs this period, net of
** what it receives on them, out of the rule's sources. The legs the deal
** receives are settled in full; the paying legs by the share paid. */
void hedge_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    enum { MODIFIER_SHORTFALL = 9510 };
    wtrap_compute(cmop, partp);
    PAY_RULE_ARG *first = partp->prp_nsegs >= 1 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
    auto *hp = first ? static_cast<HEDGE *>(first->prap_item) : nullptr;
    if (!hp) part_errdie(cmop, partp, "pay: HEDGE without a hedge name");
    const int shortfall = partp->prp_modifier == MODIFIER_SHORTFALL ? 1 : 0;
    const int mode = shortfall ? 1 : 0;
    // Arguments after the hedge name pick single legs. Their amounts are summed without regard to
    // who pays them and received stays 0; with no such argument the whole hedge is netted.
    const bool explicit_legs = first->prap_next != nullptr;
    double due = 0, received = 0;
    if (explicit_legs) {
        for (PAY_RULE_ARG *a = first->prap_next; a; a = a->prap_next)
            if (auto *lp = static_cast<HEDGE_LEG *>(a->prap_item)) due += cm_hedge_amttopay(cmop, hp, lp, mode);
    } else {
        double pays = 0;
        for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) {
            if (lp->hleg_whopay == HLEG_PAYER_DEAL_PAYS) pays += cm_hedge_amttopay(cmop, hp, lp, mode);
            else if (lp->hleg_whopay == HLEG_PAYER_DEAL_RECEIVES) received += cm_hedge_amttopay(cmop, hp, lp, mode);
        }
        due = pays - received + 0.0;
    }
    // Nothing is paid when the deal is a net receiver, when the paying legs owe nothing (due plus
    // received is their total), or when the named legs owe nothing. A net of zero with amounts on
    // both sides goes on, so that the legs are settled against each other. The test also keeps the
    // divisor below from being zero.
    if (due <= -RULES_CASH_ZERO || due + received < RULES_CASH_ZERO || (explicit_legs && due < RULES_CASH_ZERO)) return;
    const double x = std::min(cmop->cmo_rule_avail, due);
    const double paid = deduct_from_source(cmop, nullptr, DEDUCT_OTHER, 0, x, x);
    double result = 0;
    // What the deal receives helps to pay what it owes. With 100 to pay, 40 to receive and 30 in
    // cash, due is 60 and the fraction is (30 + 40) / 100 = 0.7: the paying legs get 70, the
    // receiving legs are settled for 40, and the result of 30 equals the cash used.
    const double fraction = (paid + received) / (due + received);
    if (explicit_legs) {
        if (paid < RULES_CASH_ZERO) return;
        for (PAY_RULE_ARG *a = first->prap_next; a; a = a->prap_next)
            if (auto *lp = static_cast<HEDGE_LEG *>(a->prap_item)) result += cm_hedge_makepmt(cmop, hp, lp, shortfall, fraction);
    } else {
        for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) {
            if (lp->hleg_whopay == HLEG_PAYER_DEAL_PAYS) result += cm_hedge_makepmt(cmop, hp, lp, shortfall, fraction);
            else if (lp->hleg_whopay == HLEG_PAYER_DEAL_RECEIVES) result -= cm_hedge_makepmt(cmop, hp, lp, shortfall, 1.0);
        }
    }
    if (partp->prp_calcvars) cm_store_pr_calcvars(cmop, partp, 1, result);
    wtrap_paid(cmop, partp, result);
}

/* The pay methods a CLASS part may name. */
bool class_method(int m)
{
    // cmo_pay tests this before it calls class_dispatch, so a method added to the switch there
    // must be listed here too, or it is refused.
    return m == 1 || m == PAY_SEQUENTIAL || m == PAY_PRO_RATA || m == PAY_CONCURRENT || m == PAY_DECREMENT ||
           m == PAY_INCREMENT;
}

/* Whether a class-source part lists the class (by number) in any section. */
bool part_lists_class(const PAY_RULE_PART *partp, const CLASS *cp)
{
    for (int s = 0; partp && s < partp->prp_nsegs; s++)
        for (const PAY_RULE_ARG *a = partp->prp_segs[s]; a; a = a->prap_next)
            if (a->prap_code == cp->class_no) return true;
    return false;
}

/* Blocks whose bond-value payoff is pending are paid off out of their
** classes' accounts. The running rule's class source is put back after
** each payoff, less what the payoff took out of a class it lists. */
void payoffs_from_class_accounts(CMO *cmop)
{
    if (cmop->cmo_cleanup_mode != 0) return;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        uint8_t &state = bp->pb_bv_payoff_state;
        // A waiting block becomes payable once its collateral is paid down, even if its balance is
        // still large against the principal it received.
        if (state == 2 && cm_blk_collat_paiddown(cmop, bp)) state = 1;
        CLASS *cp = bp->pb_classp;
        if (state != 1 || !cp) continue;
        const double payoff = std::min(bp->pb_balance, cp->class_account);
        if (payoff < RULES_CASH_ZERO) continue;
        // setup_from_class_list_1 points the rule at this class alone, so the part, both amounts
        // and the percentage flag are kept first. Without them the next payment of the running
        // rule would draw on the wrong source.
        auto *const partp = static_cast<PAY_RULE_PART *>(cmop->cmo_from_class_partp);
        const double constrained = cmop->cmo_rule_constrained, avail = cmop->cmo_rule_avail;
        const unsigned char payout_flag = cmop->cmo_payout_pct_flag;
        setup_from_class_list_1(cmop, cp);
        cmop->cmo_payout_pct_flag = 0;
        const double paid = deduct_from_source(cmop, bp, DEDUCT_PRINCIPAL, 1, payoff, payoff);
        // The payment is booked here and not through pay_one_block_prap, so block_tail does not
        // run and the state and the pending count must be updated by hand. After a partial payoff
        // the block stays in state 1 and can be tried again.
        bp->pb_prin_paid += paid;
        bp->pb_balance -= paid;
        if (bp->pb_balance < ACCT_BAL_ZERO) {
            state = 0;
            cmop->cmo_bv_payoff_pending--;
        }
        cmop->cmo_from_class_partp = partp;
        cmop->cmo_rule_constrained = constrained;
        cmop->cmo_rule_avail = avail;
        cmop->cmo_payout_pct_flag = payout_flag;
        // The kept amounts date from before the payoff. If the rule draws on this same class, its
        // account has since shrunk: 100 available with 30 paid off leaves 70. For a class the rule
        // does not list, the kept amounts still hold.
        if (part_lists_class(partp, cp)) {
            cmop->cmo_rule_constrained -= paid;
            cmop->cmo_rule_avail -= paid;
        }
    }
}

/* The class of a CLASS part's argument (classes may be written as -n). */
CLASS *arg_class(CMO *cmop, const PAY_RULE_ARG *ap)
{
    return cmo_classno_p(cmop, ap->prap_code < 0 ? -ap->prap_code : ap->prap_code);
}

/* What the classes of a section expect for the part's pay-what. */
double section_expected(CMO *cmop, PAY_RULE_PART *partp, int s, PAY_RULE_PART *expect_partp)
{
    double sum = 0;
    for (PAY_RULE_ARG *ap = partp->prp_segs[s]; ap; ap = ap->prap_next)
        if (CLASS *cp = arg_class(cmop, ap)) sum += get_class_expect_pmt_prp(cmop, cp, partp->prp_paywhat, expect_partp);
    return sum;
}

void check_class_sections(CMO *cmop, const PAY_RULE_PART *partp)
{
    // The callers use cmo_prop_amts and cmo_prop_fracs with one entry per section, so the number
    // of sections is checked before an entry is written or read.
    if (partp->prp_nsegs > PR_MAX_NSEGS) cm_argsect_errdieno(cmop, partp->prp_nsegs);
}

/* A DRF_SCHED argument holds a class to the balance schedule of the reset
** forecast that added its tranche: the class may pay at most the block's
** balance above the schedule's entry for this period (the last entry once
** the schedule has run out, nothing before the reset period). An entry
** without a block, a reset period or a schedule leaves expected as it is. */
double drf_sched_limit(CMO *cmop, const PAY_RULE_ARG *ap, double expected)
{
    const auto *entryp = static_cast<const CMO_ADDLX *>(ap->prap_item);
    if (!entryp || !entryp->cmoaddlx_drfp) return expected;
    const auto *modp = static_cast<const QELMDRF_MOD_TRANCHE *>(entryp->cmoaddlx_qelmdrfm_trp);
    if (!modp || !modp->qelmdrfm_tr_v_balance_sched || modp->qelmdrfm_tr_n_balance_sched < 1) return expected;
    // The tranche comes from the entry when the entry is of the tranche kind, and otherwise from
    // the number in the modification record, which is checked against the deal's tranche table.
    const TRANCHE *trp = entryp->cmoaddlx_kind == CMO_ADDLX_TRANCHE ? static_cast<const TRANCHE *>(entryp->cmoaddlx_entity)
                                                                     : nullptr;
    if (!trp && modp->qelmdrfm_tr_trno >= 0 && modp->qelmdrfm_tr_trno <= cmop->cmo_ntranches && cmop->cmo_vtranches)
        trp = cmop->cmo_vtranches[modp->qelmdrfm_tr_trno];
    if (!trp || !trp->t_block_list) return expected;
    // Only the first block in the tranche's list is measured against the schedule.
    const BLOCK *bp = cmo_blockno_p(cmop, trp->t_block_list->trblk_blockno);
    if (!bp) return expected;
    // Entry 0 belongs to the reset period. With a reset in period 10 and three entries, period 12
    // uses entry 2, period 20 also uses entry 2, and period 9 gives -1, so nothing may be paid.
    const int idx = std::min(cmop->cmo_curper - entryp->cmoaddlx_drfp->cmodrf_per, modp->qelmdrfm_tr_n_balance_sched - 1);
    if (idx < 0) return 0;
    // With a balance of 500, a scheduled 420 and 100 expected, the class is held to 80.
    return std::min(expected, bp->pb_balance - modp->qelmdrfm_tr_v_balance_sched[idx]);
}

/* CLASS SEQUENTIAL: the classes of the first section in order, each up to
** what it expects; a DRF_SCHED argument after a class limits that class. */
void class_sequential_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    if (cmop->cmo_rule_avail < RULES_CASH_ZERO || partp->prp_nsegs < 1 || !partp->prp_segs) return;
    enum { ARG_DRF_SCHED = PRAP_ARGKEY_BASE + 32 };
    for (PAY_RULE_ARG *ap = partp->prp_segs[0]; ap && cmop->cmo_rule_avail >= RULES_CASH_ZERO; ap = ap->prap_next) {
        CLASS *cp = arg_class(cmop, ap);
        // A number with no class ends the payments; the classes after it get nothing from this
        // part.
        if (!cp) return;
        double expected = get_class_expect_pmt_prp(cmop, cp, partp->prp_paywhat, partp);
        if (ap->prap_next && ap->prap_next->prap_code == ARG_DRF_SCHED) {
            // Moving on to the limit argument uses it up. Left in place, its code would be read as
            // a class number in the next round.
            ap = ap->prap_next;
            expected = drf_sched_limit(cmop, ap, expected);
        }
        pay_one_class(cmop, partp, cp, partp->prp_paywhat, std::min(cmop->cmo_rule_avail, expected));
    }
}

/* CLASS PRO_RATA: BALANCE and WRITEDOWN by the classes' prorata bases,
** the other pay-whats by what the sections' classes expect. */
void class_prorata_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    if (cmop->cmo_rule_avail < RULES_CASH_ZERO || !partp->prp_segs) return;
    check_class_sections(cmop, partp);
    const int what = partp->prp_paywhat;
    if (what == PW_BALANCE || what == PW_WRITEDOWN) {
        double *amts = cmop->cmo_prop_amts, *ratios = cmop->cmo_prop_fracs;
        for (int s = 0; s < partp->prp_nsegs; s++) {
            // cm_accum_class_prorata_basis_ratios collects a section's classes into these two
            // entries, which other rules also use, so they start from 0 for each section.
            amts[s] = ratios[s] = 0;
            for (PAY_RULE_ARG *ap = partp->prp_segs[s]; ap; ap = ap->prap_next) {
                CLASS *cp = arg_class(cmop, ap);
                if (!cp) return;
                const uint8_t k = what == PW_BALANCE ? cp->class_balpay_prorata_basis : cp->class_writedown_prorata_basis;
                // A class without a basis of its own (0) is measured on basis 1.
                cm_accum_class_prorata_basis_ratios(cmop, cp, k ? k : 1, s, amts, ratios);
            }
        }
        // Balance payments are always respread; writedowns are too, unless the deal's as-is flag
        // turns that off.
        const int respread = what == PW_BALANCE || !cmop->cmo_payrule_writedown_prorata_asis;
        cm_alloc_prorata_basis(cmop, partp->prp_nsegs, amts, ratios, respread, cmop->cmo_rule_avail);
        class_pay_in_setup_ratios(cmop, partp);
        return;
    }
    double total = 0;
    for (int s = 0; s < partp->prp_nsegs; s++) total += section_expected(cmop, partp, s, partp);
    // The fraction is fixed before the first payment, because cmo_rule_avail falls as the sections
    // are paid. With expectations of 300 and 100 and a fraction of 0.5, the sections get 150 and
    // 50.
    const double fraction = calc_prorata_frac(total, cmop->cmo_rule_avail);
    for (int s = 0; s < partp->prp_nsegs; s++) {
        double share = section_expected(cmop, partp, s, partp) * fraction;
        if (share < RULES_CASH_ZERO) continue;
        // Within a section the classes are paid in order: pay_one_class returns what the class did
        // not use, and that becomes the offer to the next one.
        for (PAY_RULE_ARG *ap = partp->prp_segs[s]; ap && share >= RULES_CASH_ZERO; ap = ap->prap_next)
            if (CLASS *cp = arg_class(cmop, ap)) share = pay_one_class(cmop, partp, cp, what, share);
    }
}

/* CLASS CONCURRENT: the sections by the proportions SUBJECT TO set up. */
void class_concurrent_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    if (!partp->prp_segs) return;
    check_class_sections(cmop, partp);
    double *amts = cmop->cmo_prop_amts;
    const double *ratios = cmop->cmo_prop_fracs;
    // ENFORCE keeps the proportions exact by scaling all sections to the tightest one. With ratios
    // 0.6 and 0.4, 100 available and caps of 30 and 50, the factors are 100, 30 / 0.6 = 50 and 50
    // / 0.4 = 125; the smallest, 50, gives amounts of 30 and 20.
    if (partp->prp_modifier == RK_ENFORCE) {
        double factor = cmop->cmo_rule_avail;
        int empty = 0;
        for (int s = 0; s < partp->prp_nsegs; s++) {
            const double cap = std::min(section_expected(cmop, partp, s, nullptr), amts[s]);
            // A section with practically no ratio would make the division blow up, so it sets no
            // limit. When that is true of every section there is nothing to scale and the part
            // ends.
            if (ratios[s] > 1e-10)
                factor = std::min(factor, cap / ratios[s]);
            else
                empty++;
        }
        if (empty == partp->prp_nsegs) return;
        for (int s = 0; s < partp->prp_nsegs; s++) amts[s] = factor * ratios[s];
    } else if (partp->prp_modifier != RK_ASIS) {
        // With neither modifier, one section under a cent stops the whole part; under ASIS the
        // amounts are used as they were set up.
        for (int s = 0; s < partp->prp_nsegs; s++)
            if (amts[s] < 0.01) return;
    }
    class_pay_in_setup_ratios(cmop, partp);
}

/* The table of the CLASS forms; other methods were refused before. */
void class_dispatch(CMO *cmop, PAY_RULE_PART *pp)
{
    switch (pp->prp_kind) {
    case PAY_SEQUENTIAL: class_sequential_pay(cmop, pp); break;
    case PAY_PRO_RATA: class_prorata_pay(cmop, pp); break;
    case PAY_CONCURRENT: class_concurrent_pay(cmop, pp); break;
    case PAY_DECREMENT: increment_pay(cmop, pp, 0); break;
    case PAY_INCREMENT: increment_pay(cmop, pp, 1); break;
    case PAY_ACCRUE: class_accrue_pay(cmop, pp); break;
    default: cm_errdieno(cmop, "Can't use payrule with CLASS modifier", pp->prp_kind);
    }
}

/* The principal types in the order of the reader's list. */
const char *const alloc_princ_names[] = {"SCHEDULED", "PREPAID",  "PRINC_TOT",          "LIQUIDATED",   "RECOVERED",
                                         "NET_LOSS",  "COLL_BAL", "COLL_ENDBAL",        "EXCESS_SUB_AMT", "CUSTOM",
                                         "DRAWS",     "PRIORITY_RECOVERED", "REC_PREVLOSS", "FC_PROFIT", "LOSS_PREVLIQ",
                                         "EXCESS_P_CARVEOUT"};
// The position in this list is also the index into cmo_alloc_princ_flags, cmo_alloc_princ_amts and
// the type given to cm_coll_p_misc, so a name that is moved or inserted would label another type's
// figures.
constexpr int kAllocPrincTypes = (int)(sizeof alloc_princ_names / sizeof alloc_princ_names[0]);

/* The deal balance DBAL, read from the main deal as the rules' symbol is. */
double deal_dbal(CMO *cmop)
{
    // The balance is read while the scope object is alive and copied into the return value before
    // the scope ends.
    CmMainDealScope scope(cmop);
    return scope.deal()->cmo_deal_curbal;
}

/* Once a period, after CALCULATE allocated the collateral principal to the
** classes: what the classes were given of each principal type must be what
** the whole deal's collateral produced of it, within the principal
** tolerance (WRITEDOWN_0LOSS; at least 1000 in closing-schedule case 12).
** A difference is reported only while the bonds' balance still exceeds what
** was allocated, since a deal that pays off cannot take the whole amount.
** The finding goes to the whole-loan test, which decides whether to raise. */
void check_principal_allocation(CMO *cmop)
{
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level <= 9) return;
    CmoQuiet quiet(cmop);
    CmoKeep<decltype(CMOERR::cmoerr_bracket_count)> keep(cm_cmoerrp(cmop)->cmoerr_bracket_count);
    cm_cmoerrp(cmop)->cmoerr_bracket_count++;
    if (cmop->cmo_paiddown_date || cmop->cmo_deal_paid_down_date) return;
    const double dbal = deal_dbal(cmop);
    double tol = cm_deal_tolerance_val(cmop, TOL_WRITEDOWN_0LOSS);
    if (cmop->cmo_closing_sched_case == 12) tol = std::max(tol, 1000.0);
    for (int p = 0; p < kAllocPrincTypes; p++) {
        // A type is compared only when its allocation flag is set and the lowest bit of its
        // shifting-interest flags is clear.
        if (!cmop->cmo_alloc_princ_flags[p] || (cmop->cmo_shiftint_coll_flags[p] & 1)) continue;
        const double avail = cm_coll_p_misc(cmop, p, 0, 1);
        const double alloc = cmop->cmo_alloc_princ_amts[p];
        const double diff = avail - alloc;
        // Written as a negated comparison, the test also passes over a difference that is not a
        // number. With 5000 produced, 4000 allocated and a tolerance of 100, a bond balance of
        // 10000 gives an "Under" finding of 1000, while a balance of 4000 gives none.
        if (!(std::fabs(diff) > tol) || dbal - alloc < 0.0005) continue;
        char msg[400];
        snprintf(msg, sizeof msg,
                 "%s allocation ($%.2f) of %s principal in month %ld.\nAllocated $%.2f, compared to $%.2f available",
                 diff < 0 ? "Over" : "Under", std::fabs(diff), alloc_princ_names[p], (long)cmop->cmo_curdate, alloc,
                 avail);
        test_whole_loan_if_xxxx(cmop, msg, cmop->cmo_closing_sched_case_12 ? 3 : 0, 0);
    }
}

} // namespace

void cmo_pay(CMO *cmop, PAY_RULE *rulep)
{
    bool shown = false;
    // A rule without PAY parts leaves the flag alone, so the check waits for the next rule that
    // has one.
    if (cmop->cmo_alloc_check_pending && rulep->pr_pay) {
        /* Cleared first: the check runs at most once a period, whatever it finds. */
        cmop->cmo_alloc_check_pending = 0;
        check_principal_allocation(cmop);
    }
    for (PAY_RULE_PART *pp = rulep->pr_pay; pp; pp = pp->prp_next) {
        const int m = pp->prp_kind;
        // REDUCE without a class is rejected here; with a class it goes on to the next test, which
        // refuses it by method number.
        if (m > PAY_LAST_METHOD || (m == PAY_REDUCE && !pp->prp_class))
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Illegal CMO_PAY", "", "");
        if (pp->prp_class && !class_method(m)) cm_errdieno(cmop, "Can't use payrule with CLASS modifier", m);
        // These methods run even with no cash left. INCREMENT and DECREMENT, for example, change
        // balances without drawing on a source, and HEDGE can settle legs against each other when
        // the net is zero.
        const bool runs_empty = m == PAY_ACCRUE || m == PAY_RETURN_ACCRUAL || m == PAY_COUPON || m == PAY_CREDIT_ENHANCEMENT ||
                                m == PAY_DECREMENT || m == PAY_INCREMENT || m == PAY_SAMEAS || m == PAY_HEDGE;
        /* A part with nothing left to pay is passed over. */
        const bool skipped = cmop->cmo_rule_avail < RULES_CASH_ZERO && (!runs_empty || m > PAY_HEDGE);
        if (cm_payrule_tracing(cmop) && (!skipped || cmop->cmo_dbg_meta)) {
            // The closing mark of a displayed part is written when the next one is shown, or after
            // the loop for the last, which is why shown is remembered across parts.
            if (shown && cmop->cmo_dbg_meta) cm_dbg_printf(cmop, "<META: EOR>\n");
            cmop->cmo_payrule_curline = pp->prp_line;
            cm_display_payrule(cmop, pp, pay_list, "    Pay");
            shown = true;
        }
        if (!skipped && pp->prp_class) {
            class_dispatch(cmop, pp);
        } else if (!skipped) {
            switch (m) {
            case PAY_CONSTANT_RATIO: cmo_constant_ratio(cmop, pp); break;
            case PAY_SEQUENTIAL: cmo_sequential_pay(cmop, pp); break;
            case PAY_PRO_RATA:
                // PRO_RATA has three forms: pay-whats the test accepts go to the block prorata
                // payer, PRINCIPAL and WRITEDOWN over two or more sections go by basis, and the
                // rest share the payer of ORIGINAL_RATIO, told apart by its last argument.
                if (cm_paywhat_use_block_prorata_pay(cmop, pp->prp_paywhat))
                    cm_block_prorata_pay(cmop, pp);
                else if ((pp->prp_paywhat == PW_PRINCIPAL || pp->prp_paywhat == PW_WRITEDOWN) && pp->prp_nsegs >= 2)
                    cm_block_prorata_pay_basis(cmop, pp);
                else
                    cmo_simple_concurrent_pay(cmop, pp, 0);
                break;
            case PAY_ORIGINAL_RATIO: cmo_simple_concurrent_pay(cmop, pp, 1); break;
            case PAY_COUPON: coupon_pay(cmop, pp); break;
            case PAY_CONCURRENT: concurrent_pay(cmop, pp); break;
            case PAY_RATIO: ratio_pay(cmop, pp); break;
            case PAY_DECREMENT: increment_pay(cmop, pp, 0); break;
            case PAY_INCREMENT: increment_pay(cmop, pp, 1); break;
            case PAY_NONSUP_INTSHORT: nsis_pay(cmop, pp); break;
            case PAY_AS_INTEREST: as_interest_pay(cmop, pp); break;
            case PAY_NOWHERE: nowhere_pay(cmop, pp); break;
            // A test part moves no money, but the payoff and report steps after the switch still
            // apply to it.
            case PAY_TEST_PAY: break;
            case PAY_ACCRUE: cmo_accrue(cmop, rulep, pp); break;
            case PAY_RETURN_ACCRUAL: cmo_return_accrual(cmop, rulep, pp); break;
            case PAY_EXPENSE: cm_expense_pay(cmop, pp); break;
            case PAY_CREDIT_ENHANCEMENT: credit_pay(cmop, pp); break;
            case PAY_SERVFEE: servfee_pay(cmop, pp); break;
            case PAY_CASH_ACCOUNT: cash_account_pay(cmop, nullptr, pp); break;
            case PAY_SAMEAS: sameas_pay(cmop, pp, 0); break;
            case CMO_PAY_XDRF_ADDLX: cm_drf_addlx_pay(cmop, pp); break;
            case PAY_BUY_COLLAT: buy_collat_pay(cmop, pp); break;
            case PAY_RECOLLAT: recollat_pay(cmop, pp); break;
            case PAY_SELL_COLLAT: sell_collat_pay(cmop, pp); break;
            case PAY_HEDGE: hedge_pay(cmop, pp); break;
            default: cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Illegal CMO_PAY", "", "");
            }
        }
        /* Blocks whose bond-value payoff is pending are paid off as soon as there is bond value. */
        if (!skipped && !pp->prp_class && cmop->cmo_bv_payoff_pending > 0) {
            // With a class tree the bond money stands in the class accounts, so payoffs are drawn
            // from there; a deal without classes goes through the general cleanup.
            if (cmop->cmo_root_classp)
                payoffs_from_class_accounts(cmop);
            else
                cm_cleanup_blocks_with_bv(cmop, 0);
        }
        /* The report node's computed amount, when no payer set it this period. */
        if (auto *wp = static_cast<WTRAP *>(pp->prp_wtrap); wp && wp->wtrap_v_avail) {
            double *e = wtrap_entry(cmop, wp->wtrap_v_avail);
            // A part that was passed over has not reached wtrap_compute, so its entry may still
            // hold the -1e20 mark. An entry that a payer has set is left as it is.
            if (*e == -1e20) *e = std::max(*e, cm_calc_wtra_from_list(cmop, wp));
        }
    }
    /* Payments recorded on classes for passing on reach their subclasses and blocks. */
    cm_settle_pending_classes(cmop);
    if (cm_payrule_tracing(cmop)) {
        if (shown && cmop->cmo_dbg_meta) cm_dbg_printf(cmop, "<META: EOR>\n");
        cmop->cmo_payrule_curline = 0;
    }
}

void cmo_sequential_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    if (partp->prp_nsegs < 1 || !partp->prp_segs) return;
    PAY_RULE_ARG *ap = partp->prp_segs[0];
    if (ap && ap->prap_code >= PRAP_ARGKEY_BASE + 16 && ap->prap_code <= PRAP_ARGKEY_BASE + 18) {
        /* HOLD+, HOLD- or HOLD: the money the blocks expect is held in the #var. */
        const int n = prap_to_subacct(cmop, ap->prap_next, 1);
        double expected = 0;
        for (PAY_RULE_ARG *b = ap->prap_next ? ap->prap_next->prap_next : nullptr; b; b = b->prap_next)
            if (BLOCK *bp = cmo_blockno_p(cmop, b->prap_code))
                expected += get_block_expect_pmt_prp(cmop, bp, partp->prp_paywhat, partp);
        // Holding caps the amount at the cash left but draws nothing here: cmo_rule_avail is
        // unchanged and only the variable moves.
        const double held = std::min(cmop->cmo_rule_avail, expected);
        SYMVAR_INFO *ep = cm_symvar_entry(cmop, n);
        if (!ep) return;
        if (n >= 0 && n < 10) cmop->cmo_subacct_sched_mark[n] = cmop->cmo_sched_constrained == 1;
        // The three keys differ only here: 17 subtracts the amount, 18 replaces the old value, and
        // 16 adds. With 50 in the variable and 20 held, they leave 30, 20 and 70.
        if (ap->prap_code == PRAP_ARGKEY_BASE + 17)
            ep->symvar_value -= held;
        else if (ap->prap_code == PRAP_ARGKEY_BASE + 18)
            ep->symvar_value = held;
        else
            ep->symvar_value += held;
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "    Now HOLDing $%.0f in %s ", ep->symvar_value, cm_show_varname(cmop, n));
        return;
    }
    // Each block is offered all the cash left, and pay_one_block_prap decides how much it can
    // take. For principal, blocks of 100 and 50 with 120 available get 100 and 20, so the argument
    // order is the paydown order.
    for (; ap && cmop->cmo_rule_avail >= RULES_CASH_ZERO; ap = ap->prap_next) {
        BLOCK *bp = cmo_blockno_p(cmop, ap->prap_code);
        if (!bp) return;
        if ((partp->prp_paywhat == PW_PREPAYPENALTY || partp->prp_paywhat == PW_MORE_INTEREST) &&
            bp->pb_paid_down_when_exprp && bp->pb_paid_down)
            continue;
        pay_one_block_prap(cmop, partp, ap, bp, PW_OF_PART, cmop->cmo_rule_avail);
    }
}

// Works in three steps: the first switch limits x to p and picks the deduction kind,
// deduct_from_source draws the money, and the second switch books what was drawn. The result is
// the part of x not used, which callers offer to the next block; a block that can take nothing
// returns x whole. It returns 0 when there is no cash to start with and for a notional block paid
// principal.
double pay_one_block_prap(CMO *cmop, PAY_RULE_PART *partp, PAY_RULE_ARG *ap, BLOCK *blkp, int paywhat, double x)
{
    wtrap_compute(cmop, partp);
    if (cmop->cmo_rule_avail < RULES_CASH_ZERO || x < RULES_CASH_ZERO) return 0;
    // The part's pay-what wins over the argument, so callers that pass a part hand in PW_OF_PART.
    // The argument counts only when partp is null, as in the maturity-balance payment.
    const int what = partp ? partp->prp_paywhat : paywhat;
    double p = 0;
    int kind = DEDUCT_INTEREST;
    double *sf = blkp->pb_accum_shortfall;
    switch (what) {
    case PW_PRINCIPAL:
    case PW_BALANCE:
        // A block already paid down leaves the money to the next one. Collection blocks are
        // exempt, since they have no balance to run out.
        if (!blkp->pb_collection && blkp->pb_balance < ACCT_BAL_ZERO) return x;
        p = blkp->pb_collection ? x : std::min(x, blkp->pb_balance);
        kind = DEDUCT_PRINCIPAL;
        if (blkp->pb_notional_kind) {
            /* A notional block is not paid from any source. */
            if (blkp->pb_notional_kind != 4) {
                const std::string msg =
                    std::string("Attempt to pay NOTIONAL block ") + dbgname_from_blkp(cmop, blkp) + "; needs WITH RULES";
                part_errdie(cmop, partp, msg.c_str());
            }
            blkp->pb_balance -= p;
            return 0;
        }
        break;
    case PW_INTEREST:
    case PW_MORE_INTEREST:
        p = x;
        blkp->pb_coupon_paid = 1;
        break;
    case PW_LOSS_INTEREST:
        // Interest already paid counts towards the limit because the booking step can take it back
        // once the interest still due is used up.
        p = std::min(x, blkp->pb_int_paid + blkp->pb_int_topay);
        if (p < RULES_CASH_ZERO) return 0;
        kind = DEDUCT_NO_CLASS_ACCOUNT;
        break;
    case PW_INTSHORT_LOSS:
        if (blkp->pb_paid_down) return x;
        p = std::min(x, sf[SF_INTEREST_LOSS]);
        break;
    case PW_INTSHORT_NSINT_FULL:
    case PW_INTSHORT_NSINT_PART:
    case PW_INTSHORT_NSINT_LOSS:
    // The distance between two pay-whats is used as the distance between two shortfall kinds, so
    // the four names must stand in the same order in both lists.
    case PW_INTSHORT_NSINT_SSRA: p = std::min(x, sf[SF_NSINT_FULLPREPAY + what - PW_INTSHORT_NSINT_FULL]); break;
    case PW_INTSHORT_NSINT:
        p = std::min(x, sf[SF_NSINT_FULLPREPAY] + sf[SF_NSINT_PARTPREPAY] + sf[SF_NSINT_LOSS] + sf[SF_NSINT_SSRA]);
        break;
    case PW_PRINCSHORT_LOSS:
        p = std::min(x, get_block_expect_pmt_prp(cmop, blkp, PW_PRINCSHORT_LOSS, nullptr));
        kind = DEDUCT_PRINCSHORT_LOSS;
        break;
    case PW_NSINTSHORT:
        p = std::min(x, blkp->pb_int_paid);
        kind = DEDUCT_OTHER;
        break;
    case PW_WRITEDOWN:
        p = std::min(x, blkp->pb_balance);
        kind = DEDUCT_NO_CLASS_ACCOUNT;
        break;
    case PW_PREPAYPENALTY:
    case PW_DEFERINT: p = x; break;
    case PW_NEGAM:
        p = x;
        kind = DEDUCT_NEGAM;
        break;
    case PW_COUPONCAP_SHORT:
        if (blkp->pb_paid_down) return x;
        p = std::min(x, sf[SF_COUPONCAP]);
        break;
    case PW_WRITEUP_PRINCSHORT_LOSS:
    case PW_WRITEUP:
        p = std::min(x, get_block_expect_pmt_prp(cmop, blkp, what, partp));
        kind = DEDUCT_NO_CLASS_ACCOUNT;
        break;
    case PW_WDBALINT_SHORT:
    case PW_WDBALINT:
        if (blkp->pb_paid_down) return x;
        p = x;
        blkp->pb_coupon_paid = 1;
        break;
    case PW_INTSHORT_COMPOUND:
        if (blkp->pb_paid_down) return x;
        // Two limits apply: the shortfall itself, and the compound base less what was already paid
        // back. The second can fall below zero, so the result is floored at 0. With x of 50, a
        // shortfall of 40, a base of 30 and 10 paid, p is 20.
        p = std::max(0.0, std::min({x, sf[SF_INTEREST], blkp->pb_intshort_compound_base - blkp->pb_intshort_paid}));
        break;
    case PW_INTSHORT:
        if (blkp->pb_paid_down) return x;
        p = std::min(x, sf[SF_INTEREST]);
        // Paying back a PIK shortfall reduces the balance, so the amount is also held to the
        // balance and drawn as principal.
        if (pik_class(blkp)) {
            p = std::min(p, blkp->pb_balance);
            kind = DEDUCT_PRINCIPAL;
        }
        break;
    case PW_NOTIONAL_BALANCE:
        if (blkp->pb_notional_kind != 4) return x;
        p = std::min(x, blkp->pb_balance);
        kind = DEDUCT_NO_CLASS_ACCOUNT;
        break;
    case PW_UNPIK_BALANCE:
        if (blkp->pb_collection) return x;
        p = std::min(x, get_block_expect_pmt_prp(cmop, blkp, PW_UNPIK_BALANCE, nullptr));
        kind = DEDUCT_PRINCIPAL;
        break;
    default: part_errdie(cmop, partp, "PAY_ONE_BLOCK: bad pay_what");
    }
    // An amount that is tiny, zero or negative pays nothing and hands all of x back, before any
    // source is touched.
    if (p < RULES_CASH_ZERO) return x;
    /* A block paid in a month in which it does not pay. */
    if (!cm_block_pays_this_period(cmop, blkp)) {
        // ENFORCE refuses the payment and returns the money. ASIS pays without a word, and any
        // other setting pays too but may raise a message first, when the check level is above 9.
        if (cmop->cmo_nonmonthly_code == RK_ENFORCE) return x;
        if (cmop->cmo_nonmonthly_code != RK_ASIS && errchk_level(cmop) > 9 && report_nonpaying_month(cmop)) {
            char msg[400];
            snprintf(msg, sizeof msg, "Trying to pay %s $%.2f as %s in non-paying month %ld.  CDI line %d",
                     dbgname_from_blkp(cmop, blkp), x, paywhat_name(what), (long)cmop->cmo_curdate,
                     partp ? (int)partp->prp_line : 0);
            graded_raise(cmop, 10, msg);
        }
    }
    double taken;
    if (is_exchange_block(blkp) && kind != DEDUCT_NO_CLASS_ACCOUNT) {
        /* An EXCHANGE tranche's block is paid from NOWHERE alone. */
        const unsigned char saved_flag = cmop->cmo_from_nowhere;
        const double saved_amt = cmop->cmo_from_nowhere_amt;
        // The source flags are swapped for this single call and put back right after it, so that
        // the next block draws on the rule's own sources again.
        cmop->cmo_from_nowhere = 1;
        cmop->cmo_from_nowhere_amt = cmop->cmo_rule_avail;
        taken = deduct_from_source(cmop, blkp, kind, cmop->cmo_rule_cleanup, x, p);
        cmop->cmo_from_nowhere = saved_flag;
        cmop->cmo_from_nowhere_amt = saved_amt;
    } else {
        taken = deduct_from_source(cmop, blkp, kind, cmop->cmo_rule_cleanup, x, p);
    }
    if (partp && partp->prp_calcvars) cm_store_pr_calcvars(cmop, partp, 1, taken);
    wtrap_paid(cmop, partp, taken);
    // From here on taken is booked, not p, since the source decides how much is really drawn. Each
    // case must move the paid figure and the matching due or shortfall by the same amount.
    switch (what) {
    case PW_PRINCIPAL:
    case PW_UNPIK_BALANCE:
        // PRINCIPAL and UNPIK_BALANCE count as principal paid and then fall through to the balance
        // step; BALANCE lowers the balance without counting as principal.
        blkp->pb_prin_paid += taken;
        [[fallthrough]];
    case PW_BALANCE:
        balance_step(cmop, blkp, taken);
        optimal_interest(cmop, blkp);
        break;
    case PW_INTEREST:
        blkp->pb_int_paid += taken;
        blkp->pb_int_topay -= taken;
        break;
    case PW_LOSS_INTEREST:
        blkp->pb_lossint_paid += taken;
        blkp->pb_int_topay -= taken;
        // Whatever exceeds the interest due comes back out of interest already paid. With 10 due,
        // 50 paid and 30 taken, the due amount reaches -20: interest paid drops to 30, the
        // collection account gains 20, and the due amount is set to 0.
        if (blkp->pb_int_topay < 0) {
            blkp->pb_int_paid += blkp->pb_int_topay;
            cmop->cmo_collection_acct -= blkp->pb_int_topay;
            blkp->pb_int_topay = 0;
        }
        break;
    case PW_INTSHORT_LOSS:
        blkp->pb_int_paid += taken;
        sf[SF_INTEREST_LOSS] -= taken;
        blkp->pb_intshort_paid += taken;
        blkp->pb_intshort_payback += taken;
        break;
    case PW_INTSHORT_NSINT_FULL:
    case PW_INTSHORT_NSINT_PART:
    case PW_INTSHORT_NSINT_LOSS:
    case PW_INTSHORT_NSINT_SSRA: nsis_step(cmop, blkp, SF_NSINT_FULLPREPAY + what - PW_INTSHORT_NSINT_FULL, taken); break;
    case PW_INTSHORT_NSINT: {
        // The four shortfalls are copied first because nsis_step lowers them as it goes, which
        // would skew the later shares. With 30 and 10 outstanding and 20 taken, the kinds get 15
        // and 5. A zero sum is skipped to avoid dividing by it.
        double before[4], sum = 0;
        for (int k = 0; k < 4; k++) sum += before[k] = sf[SF_NSINT_FULLPREPAY + k];
        if (sum > 0)
            for (int k = 0; k < 4; k++) nsis_step(cmop, blkp, SF_NSINT_FULLPREPAY + k, taken * before[k] / sum);
        break;
    }
    case PW_PRINCSHORT_LOSS:
        blkp->pb_prin_paid += taken;
        // For recovery kind 4, what exceeds the outstanding writedown counts as interest. With 100
        // taken against a writedown of 60, principal paid rises by 60 and interest by 40. The
        // comparison must come before pb_writedown is lowered below.
        if (blkp->pb_classp && blkp->pb_classp->class_recovery_kind == 4 && taken > blkp->pb_writedown) {
            const double excess = taken - blkp->pb_writedown;
            blkp->pb_prin_paid -= excess;
            blkp->pb_int_paid += excess;
        }
        blkp->pb_princshort_paid += taken;
        blkp->pb_writedown -= taken;
        blkp->pb_writeup -= taken;
        blkp->pb_princ_loss -= taken;
        break;
    case PW_NSINTSHORT:
        // This case runs the other way from the shortfall payments above: interest paid goes down
        // and the non-supported shortfall goes up by the same amount.
        cm_set_blk_nsints_total(cmop, blkp, 1, taken);
        blkp->pb_nsints_total += taken;
        blkp->pb_int_paid -= taken;
        break;
    case PW_WRITEDOWN:
        blkp->pb_balance -= taken;
        blkp->pb_writedown += taken;
        blkp->pb_writeup += taken;
        blkp->pb_princ_loss += taken;
        blkp->pb_written_down |= 1;
        // The check follows the booking and is given the block's total writedown, not just this
        // payment. The level is tested before the check object is made.
        if (errchk_level(cmop) >= writedown_check_level(cmop)) {
            CmoCheck chk(cmop, writedown_check_level(cmop));
            if (chk.active()) cm_check_writedown_0loss(cmop, blkp, partp, 1, "Explicit \"PAY: WRITEDOWN\"", blkp->pb_writedown);
        }
        optimal_interest(cmop, blkp);
        break;
    case PW_PREPAYPENALTY:
        blkp->pb_int_paid += taken;
        /* The period's penalty: what PREPAYPENALTY_PMT and the tranche record read. */
        blkp->pb_prepaypen_paid += taken;
        break;
    case PW_NEGAM: negam_step(cmop, ap, blkp, taken); break;
    case PW_COUPONCAP_SHORT:
        blkp->pb_int_paid += taken;
        blkp->pb_couponcap_paid += taken;
        sf[SF_COUPONCAP] -= taken;
        break;
    case PW_WRITEUP_PRINCSHORT_LOSS:
    case PW_WRITEUP: {
        const double old = blkp->pb_balance;
        blkp->pb_balance += taken;
        blkp->pb_writedown -= taken;
        blkp->pb_writeup -= taken;
        blkp->pb_princ_loss -= taken;
        // A block written up from nothing has a balance again. If it stayed marked as paid down,
        // the shortfall cases above would go on passing it over.
        if (blkp->pb_paid_down && blkp->pb_balance >= ACCT_BAL_ZERO) blkp->pb_paid_down = 0;
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "!!!! Block %s BALANCE writeup %.2f (from %.2f to %.2f)\n", dbgname_from_blkp(cmop, blkp),
                          taken, old, blkp->pb_balance);
        optimal_interest(cmop, blkp);
        break;
    }
    case PW_MORE_INTEREST:
    case PW_DEFERINT: blkp->pb_int_paid += taken; break;
    case PW_WDBALINT_SHORT:
        blkp->pb_int_paid += taken;
        blkp->pb_wdbalint_paid += taken;
        // The SHORT form reduces the accumulated shortfall, while the plain form below reduces the
        // amount due this period; both count as interest paid.
        sf[SF_WDBALINT] -= taken;
        break;
    case PW_WDBALINT:
        blkp->pb_int_paid += taken;
        blkp->pb_wdbalint_paid += taken;
        blkp->pb_wdbalint_topay -= taken;
        break;
    case PW_INTSHORT_COMPOUND:
        blkp->pb_int_paid += taken;
        blkp->pb_intshort_paid += taken;
        blkp->pb_intshort_payback += taken;
        sf[SF_INTEREST] -= taken;
        break;
    case PW_INTSHORT:
        if (pik_class(blkp)) {
            blkp->pb_unpiked += taken;
            blkp->pb_prin_paid += taken;
            blkp->pb_balance -= taken;
            optimal_interest(cmop, blkp);
        } else {
            blkp->pb_int_paid += taken;
        }
        blkp->pb_intshort_paid += taken;
        blkp->pb_intshort_payback += taken;
        sf[SF_INTEREST] -= taken;
        break;
    case PW_NOTIONAL_BALANCE: {
        const double old = blkp->pb_balance;
        blkp->pb_balance -= taken;
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "!!!! Block %s NOTIONAL BALANCE reduced %.2f (from %.2f to %.2f)\n",
                          dbgname_from_blkp(cmop, blkp), taken, old, blkp->pb_balance);
        break;
    }
    default: break;
    }
    // Runs after the booking because it reads the new balance and the principal paid to decide
    // whether the block is finished or waits for a payoff.
    block_tail(cmop, blkp);
    return x - taken;
}

/* COUPON of a class while the rule draws on a class source: the deal's
** cash is passed through the class's account to its blocks' interest and
** interest shortfalls; what the blocks do not take goes back to the cash.
** The class and the classes above it are due less interest by what went
** to the blocks. */
static void coupon_through_class(CMO *cmop, PAY_RULE_PART *partp, CLASS *cp)
{
    const bool tracing = cm_payrule_tracing(cmop) != 0;
    const double c = cmop->cmo_collection_acct;
    // The cash is moved, not copied: the collection account is emptied before the class account is
    // credited, so the same money cannot be spent twice.
    cmop->cmo_collection_acct = 0;
    cp->class_account += c;
    if (tracing) cm_dbg_printf(cmop, "---- Paid %.2f to class %s as %s\n", c, cp->class_name, "");
    cmop->cmo_rule_avail = cmop->cmo_rule_constrained = c;
    auto *fromp = static_cast<PAY_RULE_PART *>(cmop->cmo_from_class_partp);
    PAY_RULE_ARG *first = fromp->prp_nsegs > 0 && fromp->prp_segs ? fromp->prp_segs[0] : nullptr;
    if (!first) {
        cm_prap_errdie(cmop, partp->prp_segs[0], partp->prp_line, "PAY_COUPON: must from mother class!");
        return;
    }
    PAY_RULE_ARG *ap = first;
    while (ap && (ap->prap_code < 1 || ap->prap_code > cmop->cmo_nclasses)) ap = ap->prap_next;
    if (!ap) {
        cm_prap_errdie(cmop, partp->prp_segs[0], partp->prp_line, "PAY_COUPON: bad from rule!");
        return;
    }
    // The class argument of the source part carries its own remaining amount, which must match the
    // cash now in the account. Arguments whose code is not a class number were passed over to find
    // it.
    ap->prap_remaining = c;
    if (tracing) cm_dbg_printf(cmop, "PAY_COUPON: swapped $%.2f into class (\"%s\") account\n", c, cm_longname(cp->class_name));
    // Current interest is served before interest shortfalls, so a shortage falls on the shortfalls
    // first.
    distr_prorata_to_blocks(cmop, cp, PW_INTEREST);
    distr_prorata_to_blocks(cmop, cp, PW_INTSHORT);
    const double r = cp->class_account;
    cp->class_account = 0;
    if (tracing && r >= 0.01)
        cm_dbg_printf(cmop, "---- Deducted $%.2f from class (\"%s\"), balance = $%.2f\n", r, cm_longname(cp->class_name),
                      cp->class_account);
    cmop->cmo_collection_acct += r;
    // The rule has no cash left after this, so later parts of the same rule that need money are
    // passed over.
    cmop->cmo_rule_avail = cmop->cmo_rule_constrained = 0;
    if (tracing) cm_dbg_printf(cmop, "PAY_COUPON: swapped $%.2f out of class (\"%s\") account\n", r, cm_longname(cp->class_name));
    int depth = 0;
    // With 100 passed in and 20 coming back, each class on the way up is due 80 less. The depth
    // limit ends the walk even if the parent links form a loop.
    for (CLASS *up = cp; up && depth <= cmop->cmo_nclasses; up = up->class_parentp, depth++) up->class_int_due -= c - r;
}

void coupon_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    PAY_RULE_ARG *ap = partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
    if (!ap) return;
    if (ap->prap_code < 0) {
        /* The first argument names a class: its interest goes to its blocks. */
        CLASS *cp = cmo_classno_p(cmop, -ap->prap_code);
        if (cmop->cmo_firstpay_from_issue) {
            // The first payment from issue is not held back by cash: the amount from nowhere is
            // made practically unlimited, and only interest is paid, not shortfalls.
            cmop->cmo_rule_avail = cmop->cmo_from_nowhere_amt = 1e20;
            distr_prorata_to_blocks(cmop, cp, PW_INTEREST);
            return;
        }
        // Outside stage 0, or with no class source, the class's blocks are paid directly.
        // Otherwise the deal's cash must first be moved into the class account.
        if (cmop->cmo_rule_stage != 0 || !cmop->cmo_from_class_partp) {
            distr_prorata_to_blocks(cmop, cp, PW_INTEREST);
            distr_prorata_to_blocks(cmop, cp, PW_INTSHORT);
            return;
        }
        coupon_through_class(cmop, partp, cp);
        return;
    }
    for (; ap && cmop->cmo_rule_avail >= RULES_CASH_ZERO; ap = ap->prap_next) {
        BLOCK *bp = cmo_blockno_p(cmop, ap->prap_code);
        if (!bp) return;
        if (int_date_stale(cmop, bp)) {
            /* Its interest is recomputed on its balance at the end of the previous period. */
            const double bal = bp->pb_balance;
            // The opening balance is put in for the calculation only, so that principal paid
            // earlier in the period does not lower the interest. The current balance goes back
            // afterwards even when no days accrue.
            bp->pb_balance = bp->pb_start_bal;
            const int days = cm_count_block_ndays_accrue_int(cmop, bp, cmop->cmo_curdate, bp->pb_daycount_method,
                                                             bp->pb_accrual_businessdayp, 0);
            if (days > 0) {
                bp->pb_ndays_accrue_int = days;
                pay_block_int(cmop, bp, 1);
            }
            bp->pb_balance = bal;
        }
        // For INTEREST the payer sets no limit of its own beyond x, so passing the interest due is
        // what keeps a block from taking more than its coupon.
        pay_one_block_prap(cmop, partp, ap, bp, PW_OF_PART, bp->pb_int_topay);
    }
}

void nsis_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    /* The rule's sources must hold a FROM NONSUP_INTSHORT part. */
    if (!cmop->cmo_from_nsis_partp) part_errdie(cmop, partp, "\"pay: NONSUP_INTSHORT\"  needs  \"from: NONSUP_INTSHORT\"");
    // The amount is read once at the start, since the payments below lower cmo_rule_avail while
    // the shares must be based on the full sum.
    const double t = cmop->cmo_rule_avail;
    // The argument pointer is taken by reference: when a number is passed over, the caller's loop
    // goes on from the block that was found and does not count it twice.
    auto block_of = [&](PAY_RULE_ARG *&a) -> BLOCK * {
        /* A number outside the blocks is passed over for the next argument. */
        while (a && (a->prap_code < 1 || a->prap_code > cmop->cmo_nblocks)) {
            if (!a->prap_next) part_errdie(cmop, partp, "Block# expected after percentage");
            a = a->prap_next;
        }
        return a ? cmo_blockno_p(cmop, a->prap_code) : nullptr;
    };
    double g = 0;
    for (int s = 0; s < partp->prp_nsegs; s++)
        for (PAY_RULE_ARG *a = partp->prp_segs[s]; a; a = a ? a->prap_next : nullptr)
            if (BLOCK *bp = block_of(a)) g += bp->pb_int_paid;
    /* Nothing to spread when the blocks were paid no interest. */
    if (g > 0) {
        for (int s = 0; s < partp->prp_nsegs; s++) {
            double sum = 0;
            for (PAY_RULE_ARG *a = partp->prp_segs[s]; a; a = a ? a->prap_next : nullptr)
                if (BLOCK *bp = block_of(a)) sum += bp->pb_int_paid;
            // Sections share by the interest their blocks were paid. With 60 and 20 in the first
            // section, 20 in the second and 50 to spread, g is 100 and the shares are 40 and 10.
            double share = t * sum / g;
            for (PAY_RULE_ARG *a = partp->prp_segs[s]; a; a = a ? a->prap_next : nullptr)
                if (BLOCK *bp = block_of(a)) {
                    // Inside a section the share is filled in order, each block up to the interest
                    // it was paid. A share of 40 falls wholly on a first block with 60 and leaves
                    // nothing for the second.
                    const double y = std::min(bp->pb_int_paid, share);
                    const double r = pay_one_block_prap(cmop, partp, a, bp, PW_OF_PART, y);
                    // The payer returns the unused part of y, so y less r is what the block really
                    // took.
                    share -= y - r;
                }
        }
    }
    if (cm_payrule_tracing(cmop)) cm_dbg_printf(cmop, "NSIS  %.2f NSIS redistributed\n", t);
}

void increment_pay(CMO *cmop, PAY_RULE_PART *partp, int increment)
{
    wtrap_compute(cmop, partp);
    PAY_RULE_ARG *ap = partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
    if (!ap) return;
    enum { KEY_INTEREST = PRAP_ARGKEY_BASE + 3, KEY_BALANCE = PRAP_ARGKEY_BASE + 6, KEY_PRINCIPAL = PRAP_ARGKEY_BASE + 7,
           KEY_BY = PRAP_ARGKEY_BASE + 8, KEY_INTPMT = PRAP_ARGKEY_BASE + 9, KEY_PRINCPMT = PRAP_ARGKEY_BASE + 10,
           KEY_BOND_VALUE = PRAP_ARGKEY_BASE + 13 };
    // No leading key leaves key at 0, which the branches below treat as BALANCE.
    int key = 0;
    if (ap->prap_code == KEY_INTEREST || ap->prap_code == KEY_BALANCE || ap->prap_code == KEY_PRINCIPAL) {
        key = ap->prap_code;
        ap = ap->prap_next;
    }
    if (!ap) part_errdie(cmop, partp, "Keyword not BY, INTPMT, or PRINCPMT");
    const bool bond_value = ap->prap_code == KEY_BOND_VALUE;
    PAY_RULE_ARG *item = ap;
    PAY_RULE_ARG *kw = ap->prap_next;
    if (!kw) part_errdie(cmop, partp, "Keyword not BY, INTPMT, or PRINCPMT");
    double a = 0;
    if (kw->prap_code == KEY_BY) {
        a = cm_arg_dblval(cmop, kw->prap_next);
    } else if (kw->prap_code == KEY_INTPMT || kw->prap_code == KEY_PRINCPMT) {
        // With INTPMT or PRINCPMT the amount is the sum of what the listed blocks have been paid
        // so far this period, so the result depends on where the part stands among the rules.
        for (PAY_RULE_ARG *b = kw->prap_next; b; b = b->prap_next)
            if (BLOCK *bp = cmo_blockno_p(cmop, b->prap_code))
                a += kw->prap_code == KEY_INTPMT ? bp->pb_int_paid : bp->pb_prin_paid;
    } else {
        part_errdie(cmop, partp, "Keyword not BY, INTPMT, or PRINCPMT");
    }
    // From here a is signed and simply added; a decrement of 20 is carried as -20, also into the
    // calculated variables and the report.
    if (!increment) a = -a;
    const bool cls = partp->prp_class != 0;
    BLOCK *bp = nullptr;
    CLASS *cp = nullptr;
    if (!bond_value) {
        if (cls)
            cp = cmo_classno_p(cmop, item->prap_code < 0 ? -item->prap_code : item->prap_code);
        else
            bp = cmo_blockno_p(cmop, item->prap_code);
        if (!bp && !cp) return;
    }
    double now = 0;
    // Bond value is tested first because it has neither a block nor a class, and the branches
    // after it would read one of them.
    if (bond_value) {
        cmop->cmo_bv_funds += a;
        now = cmop->cmo_bv_funds;
    } else if (key == KEY_PRINCIPAL) {
        now = cp ? (cp->class_princ_paid += a) : (bp->pb_prin_paid += a);
    } else if (key == KEY_INTEREST) {
        now = cp ? (cp->class_int_paid += a) : (bp->pb_int_paid += a);
    } else {
        double &bal = cp ? cp->class_bal : bp->pb_balance;
        // An amount that rounds to nothing leaves early, so no variable or report entry is touched
        // either.
        if (a > -ACCT_BAL_ZERO && a < ACCT_BAL_ZERO) return;
        const double limit = cmop->cmo_closing_sched_case == 12 ? 1000.0 : 1.0;
        // Going below zero by no more than the limit is let through. With a balance of 100 and a
        // limit of 1, a change of -100.5 is applied in full, while -150 may raise a message and is
        // cut to -100, which leaves exactly 0.
        if (-(bal + a) > limit) {
            const int level = cmop->cmo_parent_cmop ? 12 : 10;
            if (errchk_level(cmop) >= level) {
                char msg[400];
                snprintf(msg, sizeof msg, "Attempt to decrement balance %f of %s %s by %f in payrule at line %d", bal,
                         cp ? "CLASS" : "BLOCK", cp ? cp->class_name : dbgname_from_blkp(cmop, bp), a,
                         (int)partp->prp_line);
                graded_raise(cmop, level, msg);
            }
            a = -bal;
        }
        bal += a;
        // The mark is set for increases as well as decreases: it records that the balance was
        // changed other than by a payment.
        if (bp) bp->pb_written_down |= 1;
        now = bal;
    }
    if (partp->prp_calcvars) cm_store_pr_calcvars(cmop, partp, 1, a);
    wtrap_paid(cmop, partp, a);
    if (cm_payrule_tracing(cmop)) cm_dbg_printf(cmop, "      Adjusted by $%.0f, now at $%.0f\n", a, now);
}
