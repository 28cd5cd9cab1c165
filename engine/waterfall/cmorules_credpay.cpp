/*
** PAY parts that send money elsewhere than to bonds: deposits into credit
** enhancements (funding them to their targets, or reimbursing what they
** paid out), the servicing fee of a collateral group, and the return of
** cash to the collection account. Each draws from the rule's sources,
** except a credit's own funding source, and never pays below 0.00005.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/accounting/cmoacct.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_credit.h"
#include "engine/rules/cmovalidate.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/clock/cmoclock.h"
#include "engine/records/groups/cmomember.h"

namespace {

// Works out what a credit enhancement is due this period, posts the deposit to its balance, its
// payouts and the place the money came from, and pays servicing fees and cash-account returns in
// full. credit_pay chooses how a rule's cash is shared and hands single credits to
// cm_pay_one_credit, which asks cm_credit_pay_target for the amount and posts it through
// cm_credit_pay_1cred. Cash taken from the rule goes through deduct_from_source first, and what
// that call returns is the amount posted. The payers share the rule's available cash, the
// collection account and the per-credit vectors held in the CMO.
enum { CRED_RESERVE_FUND = 0, CRED_LETTER_OF_CREDIT = 1, CRED_FINANCIAL_GUARANTY = 2 };
enum { RK_EXCESS = 9506, RK_REIMBURSE = 9508, RK_REIMBURSE_PRO_RATA = 9511 };
enum { PW_PRINCIPAL_KIND = 0, PW_INTEREST_KIND = 2 };
enum { CLASS_DISTRIB_ROOTLIST = 4 };
constexpr double kNothing = 0.00005;
constexpr double kUnbounded = 9.99e20;

// Maps a credit to its element in a per-credit vector. cred_no counts from 0 here, while rule
// arguments carry the number plus 1. A missing vector or a number outside the allocation gives
// null, which the readers below turn into 0 and the posting code takes as nothing to update.
double *credit_slot(double *v, const CMO *cmop, const CREDIT_ENHANCEMENT *credp)
{
    const int n = credp->cred_no;
    return v && n >= 0 && n < cmop->cmo_ncredits_alloc ? &v[n] : nullptr;
}
double balance_of(CMO *cmop, const CREDIT_ENHANCEMENT *credp)
{
    const double *p = credit_slot(cmop->cmo_vcredit_balances, cmop, credp);
    return p ? *p : 0.0;
}
double payout_of(CMO *cmop, const CREDIT_ENHANCEMENT *credp)
{
    const double *p = credit_slot(cmop->cmo_vcredit_draws, cmop, credp);
    return p ? *p : 0.0;
}

// The starting period lands in element 1, not 0: with cmo_startper 5 and cmo_curper 7 the entry is
// number 3.
double *wtrap_at(CMO *cmop, double *v) { return v ? &v[cmop->cmo_curper - cmop->cmo_startper + 1] : nullptr; }

// Keeps the highest limit computed for the period, so a rule that records several times in one
// period does not add its limits up. Amounts paid do add up, in record_amount.
void record_limit(CMO *cmop, PAY_RULE_PART *partp)
{
    WTRAP *wp = partp ? static_cast<WTRAP *>(partp->prp_wtrap) : nullptr;
    if (!wp || !wp->wtrap_v_avail) return;
    double *e = wtrap_at(cmop, wp->wtrap_v_avail);
    *e = std::max(*e, cm_calc_wtra_from_list(cmop, wp));
}

void record_amount(CMO *cmop, PAY_RULE_PART *partp, double paid)
{
    WTRAP *wp = partp ? static_cast<WTRAP *>(partp->prp_wtrap) : nullptr;
    if (wp && wp->wtrap_v_amt) *wtrap_at(cmop, wp->wtrap_v_amt) += paid;
}

/* The credit an argument names (its code is the credit's number + 1). */
CREDIT_ENHANCEMENT *credit_of_arg(CMO *cmop, const PAY_RULE_ARG *ap)
{
    // A missing argument becomes code 0, which the range test below rejects together with real bad
    // numbers.
    const int n = ap ? ap->prap_code : 0;
    if (n < 1 || n > cmop->cmo_ncredits || !cmop->cmo_vcredp || !cmop->cmo_vcredp[n - 1]) {
        cm_errdieno(cmop, "Bad credit_enhancement #", n);
        return nullptr;
    }
    return cmop->cmo_vcredp[n - 1];
}

PAY_RULE_ARG *first_arg(PAY_RULE_PART *partp)
{
    return partp && partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
}

bool reimburses(const PAY_RULE_PART *partp)
{
    return partp && (partp->prp_modifier == RK_REIMBURSE || partp->prp_modifier == RK_REIMBURSE_PRO_RATA);
}

// Only codes from 1 up to, but not including, CRED_BLK_COLLAT are block numbers; the others stand
// for sources such as collateral or cash. Null therefore means "not funded by a block", and
// callers then leave out the block step.
BLOCK *funding_block(CMO *cmop, const CREDIT_ENHANCEMENT *credp)
{
    const int b = credp->cred_funding_blockno;
    if (b < 1 || b >= CRED_BLK_COLLAT) return nullptr;
    if (!cmop->cmo_vblocks || b > cmop->cmo_nblocks || !cmop->cmo_vblocks[b]) return (BLOCK *)cm_block_errdieno(cmop, b);
    return cmop->cmo_vblocks[b];
}

/* The balance of one ON item of a credit. */
double item_balance(CMO *cmop, int type, int number)
{
    // Item types are 1 for collateral, 2 for a block, 3 for a class and 4 for a tranche; an
    // unlisted type is reported as a fatal error.
    switch (type) {
    case 1: return cm_coll_bal_lagmon(cmop, number, 0);
    case 2:
        if (!cmop->cmo_vblocks || number < 1 || number > cmop->cmo_nblocks || !cmop->cmo_vblocks[number])
            cm_block_errdieno(cmop, number);
        return cmop->cmo_vblocks[number]->pb_balance;
    case 3: {
        CLASS *cp = cmo_classno_p(cmop, number);
        if (!cp) cm_errdieno(cmop, "Bad class #", number);
        return cp ? cp->class_bal : 0.0;
    }
    case 4: return cm_tr_curbal_trno(cmop, number, 1, 0);
    default: cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_ITEM_BAL: bad item_type", "", ""); return 0.0;
    }
}

/* Months since the previous payment-rule period: 1 in a monthly deal. */
int months_since_payrule_per(CMO *cmop)
{
    const int n = cmop->cmo_payrule_freq_mos;
    if (n < 2) return 1;
    for (int k = 1; k < n; k++)
        if (cm_is_payrule_per(cmop, cmop->cmo_curper - k, nullptr)) return k;
    return n;
}

const char *source_label(const CREDIT_ENHANCEMENT *credp)
{
    switch (credp->cred_funding_blockno) {
    case CRED_BLK_COLLAT: return "Collateral";
    case CRED_BLK_EXTERNAL: return "External";
    case CRED_BLK_CASH: return "Cash";
    case CRED_BLK_RULES: return "Payrules";
    default: break;
    }
    const bool i = credp->cred_funding_paywhat[PW_INTEREST_KIND], p = credp->cred_funding_paywhat[PW_PRINCIPAL_KIND];
    return i && p ? "Block int & princ" : p && !i ? "Block princ" : "Block int";
}

/* Takes a deposit of x out of the funding block's period amounts. */
void draw_from_block(CMO *cmop, const CREDIT_ENHANCEMENT *credp, double x)
{
    BLOCK *bp = funding_block(cmop, credp);
    if (!bp) return;
    const bool i = credp->cred_funding_paywhat[PW_INTEREST_KIND], p = credp->cred_funding_paywhat[PW_PRINCIPAL_KIND];
    if (i) {
        const double before = bp->pb_int_paid;
        bp->pb_int_paid -= x;
        if (p && bp->pb_int_paid < 0) {
            if (before > 0) {
                bp->pb_prin_paid += bp->pb_int_paid;
                bp->pb_int_paid = 0;
            } else {
                // Interest was already zero or below before the deposit, so principal bears all of
                // it and interest gets its earlier value back.
                bp->pb_prin_paid -= x;
                bp->pb_int_paid = before;
            }
        }
    } else if (p) {
        bp->pb_prin_paid -= x;
    }
}

} // namespace

// Builds the deposit as a starting figure that is then only lowered by caps. With neither a rate
// nor an amount given it starts at kUnbounded, so the caps or the caller's available cash decide.
// It posts nothing, which lets credit_pay call it once to total the targets and again to pay them.
double cm_credit_pay_target(CMO *cmop, PAY_RULE_PART *partp, PAY_RULE_ARG *, CREDIT_ENHANCEMENT *credp)
{
    double t = kUnbounded;
    if (credp->cred_funding_at_given) {
        const double r = cm_eval_num_or_expr(cmop, credp->cred_funding_at_expr, credp->cred_funding_at);
        double b = 0.0;
        if (credp->cred_funding_bal_given) {
            b = cm_eval_num_or_expr(cmop, credp->cred_funding_bal_expr, credp->cred_funding_bal);
        } else {
            for (int i = 0; i < credp->cred_on_n_items; i++)
                b += item_balance(cmop, credp->cred_on_v_item_types[i], credp->cred_on_v_items[i]);
        }
        // The rate is a yearly percentage, hence 1200 for one month's share. A rate of 0.5 on a
        // balance of 1,200,000 gives 500 for one month and 1,500 when three months have passed
        // since the last payment-rule period.
        t = b * r / 1200.0 * months_since_payrule_per(cmop);
    }
    // A given amount replaces the figure worked out from the rate; it is not added to it or
    // compared with it.
    if (credp->cred_funding_amount_given)
        t = cm_eval_num_or_expr(cmop, credp->cred_funding_amount_expr, credp->cred_funding_amount);
    // A block can give no more than its current period amounts of the kinds the credit draws on.
    // Deposits posted earlier have already reduced these through draw_from_block.
    if (BLOCK *bp = funding_block(cmop, credp))
        t = std::min(t, (credp->cred_funding_paywhat[PW_INTEREST_KIND] ? bp->pb_int_paid : 0.0) +
                            (credp->cred_funding_paywhat[PW_PRINCIPAL_KIND] ? bp->pb_prin_paid : 0.0));
    if (credp->cred_payment_cap_given)
        t = std::min(t, cm_eval_num_or_expr(cmop, credp->cred_payment_cap_expr, credp->cred_payment_cap));
    // A reimbursement stops at what the credit has paid out and not yet had returned.
    if (reimburses(partp)) t = std::min(t, payout_of(cmop, credp));
    // A letter of credit is limited by its remaining balance, because the posting step takes the
    // deposit off that balance.
    if (credp->cred_kind == CRED_LETTER_OF_CREDIT) t = std::min(t, balance_of(cmop, credp));
    cm_credit_check_finite(cmop, "cm_credit_pay_target", t);
    return t;
}

// Posts a deposit already decided on; it applies no cap itself, so x must come from
// cm_credit_pay_target or be a share of its result.
void cm_credit_pay_1cred(CMO *cmop, PAY_RULE_PART *partp, PAY_RULE_ARG *, CREDIT_ENHANCEMENT *credp, double x)
{
    cm_credit_check_finite(cmop, "cm_credit_pay_1cred", x);
    double *balp = credit_slot(cmop->cmo_vcredit_balances, cmop, credp);
    // A deposit raises a reserve fund's balance but uses up a letter of credit's. A financial
    // guaranty's balance is left as it is.
    if (balp && credp->cred_kind == CRED_RESERVE_FUND) *balp += x;
    else if (balp && credp->cred_kind == CRED_LETTER_OF_CREDIT) *balp -= x;
    if (partp) {
        if (partp->prp_calcvars) cm_store_pr_calcvars(cmop, partp, 1, x);
        record_amount(cmop, partp, x);
    }
    // Reimbursing lowers the outstanding payouts, which in turn lowers the next target computed
    // for this credit.
    if (reimburses(partp))
        if (double *paidp = credit_slot(cmop->cmo_vcredit_draws, cmop, credp)) *paidp -= x;
    credp->cred_per_deposit += x;
    cm_update_cred_blkp(cmop, credp);
    // Charges the deposit to its source. Rule-funded credits have no branch here because the
    // caller has already taken the cash with deduct_from_source; charging them again would count
    // it twice. External money has no account to reduce here.
    const int src = credp->cred_funding_blockno;
    if (src == CRED_BLK_COLLAT || src == CRED_BLK_CASH) cmop->cmo_collection_acct -= x;
    else if (src >= 1 && src < CRED_BLK_COLLAT) draw_from_block(cmop, credp, x);
    if (cm_payrule_tracing(cmop)) {
        const char *name = cm_longname(credp->cred_name);
        cm_dbg_printf(cmop, "CRED  %s deposit from %s of $ %.2f  %s bal now $ %.2f accum_payout $ %.2f\n", name,
                      source_label(credp), x, name, balance_of(cmop, credp), payout_of(cmop, credp));
    }
}

// Pays one credit and returns what is left of avail for the next one in the same list. An ignored
// credit returns avail unchanged, while the excess form returns 0 and so leaves nothing for those
// after it.
double cm_pay_one_credit(CMO *cmop, PAY_RULE_PART *partp, PAY_RULE_ARG *ap, double avail)
{
    CREDIT_ENHANCEMENT *credp = credit_of_arg(cmop, ap);
    if (cm_credit_ignore_for(cmop, credp, 3)) return avail;
    if (partp->prp_modifier == RK_EXCESS) {
        cm_excess_credit_balance(cmop, credp, 2);
        return 0.0;
    }
    const double t = cm_credit_pay_target(cmop, partp, ap, credp);
    if (credp->cred_funding_blockno == CRED_BLK_RULES) {
        const double amt = std::min(avail, t);
        // The negated comparison lets a NaN through instead of treating it as a tiny amount, and
        // the same form below carries a NaN payment to the finite check in cm_credit_pay_1cred.
        if (!(amt < kNothing)) record_limit(cmop, partp);
        const double paid = deduct_from_source(cmop, nullptr, DEDUCT_OTHER, 0, amt, amt);
        if (!(paid < kNothing)) cm_credit_pay_1cred(cmop, partp, ap, credp, paid);
        return avail - paid;
    }
    // Credits with their own funding source come here: avail does not limit the deposit, and
    // deduct_from_source is not called.
    if (t < kNothing) return avail - t;
    record_limit(cmop, partp);
    cm_credit_pay_1cred(cmop, partp, ap, credp, t);
    return avail - t;
}

// Takes one of three routes: reimbursement shared by target size, a single list paid in order, or
// several lists that each get a proportion worked out beforehand.
void credit_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    if (partp->prp_modifier == RK_REIMBURSE_PRO_RATA) {
        double total = 0.0;
        for (int s = 0; s < partp->prp_nsegs; s++) {
            CREDIT_ENHANCEMENT *credp = credit_of_arg(cmop, partp->prp_segs[s]);
            if (!cm_credit_ignore_for(cmop, credp, 3)) total += cm_credit_pay_target(cmop, partp, partp->prp_segs[s], credp);
        }
        if (total < kNothing) return;
        const double amt = std::min(cmop->cmo_rule_avail, total);
        const double paid = deduct_from_source(cmop, nullptr, DEDUCT_OTHER, 0, amt, amt);
        if (paid < kNothing) return;
        // Everyone receives the same fraction of the target. Targets of 300 and 100 with 200 paid
        // give a ratio of 0.5 and deposits of 150 and 50.
        const double ratio = paid / total;
        for (int s = 0; s < partp->prp_nsegs; s++) {
            PAY_RULE_ARG *ap = partp->prp_segs[s];
            CREDIT_ENHANCEMENT *credp = credit_of_arg(cmop, ap);
            // The ignore test must match the one in the totalling pass, or the shares would no
            // longer add up to the cash deducted.
            if (cm_credit_ignore_for(cmop, credp, 3)) continue;
            record_limit(cmop, partp);
            cm_credit_pay_1cred(cmop, partp, ap, credp, cm_credit_pay_target(cmop, partp, ap, credp) * ratio);
        }
        return;
    }
    // Each credit in a single list starts from the current cmo_rule_avail, not from the figure
    // returned for the one before. The list is walked even when that is zero, so credits with
    // their own funding are still served.
    if (partp->prp_nsegs <= 1) {
        for (PAY_RULE_ARG *ap = first_arg(partp); ap; ap = ap->prap_next)
            cm_pay_one_credit(cmop, partp, ap, cmop->cmo_rule_avail);
        return;
    }
    if (cmop->cmo_rule_avail < kNothing) return;
    PAY_RULE_ARG *a0 = first_arg(partp);
    if (cmop->cmo_nproportions <= 0)
        cm_prap_errdie(cmop, a0, a0 ? a0->prap_line : 0, "CM_CREDIT_RULEPAY: requires subject to: PROPORTION");
    if (cmop->cmo_nproportions != partp->prp_nsegs)
        cm_prap_errdie(cmop, a0, a0 ? a0->prap_line : 0, "CM_CREDIT_RULEPAY: # of proportions conflict");
    // Within a list the proportion runs down from credit to credit: a share of 60 with a first
    // target of 45 leaves 15 for the next.
    for (int s = 0; s < partp->prp_nsegs; s++) {
        double left = cmop->cmo_prop_amts[s];
        for (PAY_RULE_ARG *ap = partp->prp_segs[s]; ap; ap = ap->prap_next) left = cm_pay_one_credit(cmop, partp, ap, left);
    }
}

// There is no target: the whole available amount is requested, and what deduct_from_source returns
// is booked as the fee.
void servfee_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    record_limit(cmop, partp);
    PAY_RULE_ARG *ap = first_arg(partp);
    const int g = ap ? ap->prap_code : -1;
    GROUP *gp = cmop->cmo_vgroupp && g >= 0 && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
    if (!gp) {
        cm_group_errdieno(cmop, g);
        return;
    }
    const double paid = deduct_from_source(cmop, nullptr, DEDUCT_OTHER, 0, cmop->cmo_rule_avail, cmop->cmo_rule_avail);
    gp->group_servfee_paid += paid;
    // Carries the fee up to group 0 and to the groups that contain g. Group g was credited above
    // and is passed over, so it is not counted twice.
    for (int h = 0; h <= cmop->cmo_max_groupno; h++) {
        GROUP *hp = cmop->cmo_vgroupp[h];
        if (!hp || h == g) continue;
        if (h == 0 || cm_group_is_in_groupX(cmop, g, h, 1)) hp->group_servfee_paid += paid;
    }
    if (partp->prp_calcvars) cm_store_pr_calcvars(cmop, partp, 1, paid);
    record_amount(cmop, partp, paid);
    if (cm_payrule_tracing(cmop))
        cm_dbg_printf(cmop, "PAY_SERVFEE: paid $%.2f to group %d servfee, total $%.2f\n", paid, g, gp->group_servfee_paid);
}

void cash_account_pay(CMO *cmop, void *, PAY_RULE_PART *partp)
{
    record_limit(cmop, partp);
    PAY_RULE_ARG *ap = first_arg(partp);
    const int g = ap ? ap->prap_code : -1;
    bool under_root = false;
    // Finds out whether the group sits directly under the root class. A root of the list kind is
    // searched entry by entry; otherwise groups 1 to n count as its members.
    if (g >= 1 && cmop->cmo_root_classp) {
        const CLASS *root = cmop->cmo_root_classp;
        const int n = root->class_n_subclasses;
        if (root->class_distrib_class == CLASS_DISTRIB_ROOTLIST) {
            for (int i = 1; i <= n && !under_root; i++) under_root = cm_root_listed_group(cmop, i) == g;
        } else {
            under_root = g <= n;
        }
    }
    const double paid = deduct_from_source(cmop, nullptr, DEDUCT_OTHER, 0, cmop->cmo_rule_avail, cmop->cmo_rule_avail);
    // The collection account takes the cash whether or not the group is under the root; only the
    // group's own cash flow below depends on that.
    cmop->cmo_collection_acct += paid;
    if (under_root) {
        GROUP *gp = cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
        if (!gp) cm_group_errdieno(cmop, g);
        cm_grp_cash(cmop, g, nullptr);
        if (gp->group_mb.mb_vcashflow) gp->group_mb.mb_vcashflow[cmop->cmo_collatper] += paid;
    }
    if (partp->prp_calcvars) cm_store_pr_calcvars(cmop, partp, 1, paid);
    record_amount(cmop, partp, paid);
    if (cm_payrule_tracing(cmop)) cm_dbg_printf(cmop, "---- Paid %.2f to CASH_ACCOUNT of group %d\n", paid, g);
}
