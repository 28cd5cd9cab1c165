/*
** Allocation among blocks: how a PAY part shares the rule's available
** amount among the blocks it names (CONSTANT_RATIO, PRO_RATA,
** ORIGINAL_RATIO, CONCURRENT, RATIO), the section payer, the clean-up of
** what a ratio method leaves, and the capped pro-rata spread. Every offer
** to a block goes through pay_one_block_prap (cmorules_pay.cpp).
*/
#include <algorithm>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

// Keyword codes share prap_code with block numbers, so an argument has to be tested against these
// before its code is looked up as a block.
enum { ARG_HOLD_PLUS = PRAP_ARGKEY_BASE + 16, ARG_HOLD_MINUS = PRAP_ARGKEY_BASE + 17, ARG_HOLD = PRAP_ARGKEY_BASE + 18,
       ARG_ORIGINAL_RATIO = PRAP_ARGKEY_BASE + 20, ARG_PRO_RATA = PRAP_ARGKEY_BASE + 21 };

// Relies on the three HOLD codes being consecutive, 16 to 18 above the base; a code added between
// them would count as a HOLD too.
bool is_hold(int code) { return code >= ARG_HOLD_PLUS && code <= ARG_HOLD; }

PAY_RULE_ARG *seg(PAY_RULE_PART *partp, int s) { return partp->prp_segs ? partp->prp_segs[s] : nullptr; }

// Hands amount to one block and returns the part it did not take. Callers that pay in sequence
// carry that result on to the next block; callers that pay by ratio ignore it.
double offer(CMO *cmop, PAY_RULE_PART *partp, PAY_RULE_ARG *ap, BLOCK *bp, double amount)
{
    return pay_one_block_prap(cmop, partp, ap, bp, PW_OF_PART, amount);
}

/* HOLD+, HOLD- or HOLD of amount into the #var after the keyword; with
** mark, its schedule-limited mark and the trace. */
void hold_into(CMO *cmop, PAY_RULE_ARG *ap, double amount, bool mark)
{
    // The #var is the argument right after the keyword, so anything that walks the list must step
    // over both.
    const int n = prap_to_subacct(cmop, ap->prap_next, 1);
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, n);
    if (!ep) return;
    // Only variables 0 to 9 have a mark. It records whether the cash was held while a schedule was
    // limiting payment, and each marked HOLD overwrites it.
    if (mark && n >= 0 && n < 10) cmop->cmo_subacct_sched_mark[n] = cmop->cmo_sched_constrained == 1;
    if (ap->prap_code == ARG_HOLD_MINUS)
        ep->symvar_value -= amount;
    else if (ap->prap_code == ARG_HOLD)
        ep->symvar_value = amount;
    else
        ep->symvar_value += amount;
    if (mark && cm_payrule_tracing(cmop))
        cm_dbg_printf(cmop, "    Now HOLDing $%.0f in %s ", ep->symvar_value, cm_show_varname(cmop, n));
}

/* The blocks an argument stands for: a tranche's block list, or the block. */
std::vector<BLOCK *> arg_blocks(CMO *cmop, PAY_RULE_ARG *ap)
{
    std::vector<BLOCK *> v;
    // A prap_trno of zero or more means the argument names a tranche; otherwise prap_code is a
    // block number. Blocks that cannot be resolved are left out, so the result may be empty but
    // holds no null pointer.
    if (ap->prap_trno >= 0) {
        TRANCHE *trp = cmop->cmo_vtranches && ap->prap_trno <= cmop->cmo_ntranches ? cmop->cmo_vtranches[ap->prap_trno]
                                                                                   : nullptr;
        if (!trp) return v;
        for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next)
            if (BLOCK *bp = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno)) v.push_back(bp);
        return v;
    }
    if (BLOCK *bp = cmo_blockno_p(cmop, ap->prap_code)) v.push_back(bp);
    return v;
}

/* The expected payments over the arguments from ap on (HOLD forms and
** their #var passed over). */
double sum_expected(CMO *cmop, PAY_RULE_PART *partp, PAY_RULE_ARG *ap)
{
    double sum = 0;
    for (; ap; ap = ap->prap_next) {
        if (is_hold(ap->prap_code)) {
            // Moves onto the #var; the loop's own step then moves past it. A HOLD that ends the
            // list ends the sum.
            if (!(ap = ap->prap_next)) break;
            continue;
        }
        for (BLOCK *bp : arg_blocks(cmop, ap)) sum += get_block_expect_pmt_prp(cmop, bp, partp->prp_paywhat, partp);
    }
    return sum;
}

/* The basis of a block for a prbasis kind. */
double block_basis(CMO *cmop, const BLOCK *bp, int kind)
{
    // Kinds 3 and 4 cap the balance at the original one, so a block that has grown above it weighs
    // no more than at issue: with a start balance of 120 and an original balance of 100, kind 2
    // gives 120 and kind 4 gives 100.
    switch (kind) {
    case 1: return bp->pb_balance;
    case 2: return bp->pb_start_bal;
    case 3: return std::min(bp->pb_balance, bp->pb_origbal);
    case 4: return std::min(bp->pb_start_bal, bp->pb_origbal);
    default: cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "bad class prbasis", "", ""); return 0;
    }
}

double class_basis(CMO *cmop, const CLASS *cp, int kind)
{
    // The same four kinds as for a block, with class_prevbal in the place of the start balance.
    switch (kind) {
    case 1: return cp->class_bal;
    case 2: return cp->class_prevbal;
    case 3: return std::min(cp->class_bal, cp->class_origbal);
    case 4: return std::min(cp->class_prevbal, cp->class_origbal);
    default: cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "bad class prbasis", "", ""); return 0;
    }
}

// An unset basis (0) means kind 1, the current balance; without this the basis functions would
// raise a fatal error.
int basis_kind(uint8_t k) { return k ? k : 1; }

} // namespace

// The share of each expected payment that avail can cover, at most 1 so that nobody is offered
// more than expected. A total under RULES_CASH_ZERO gives 0, which also avoids dividing by zero.
double calc_prorata_frac(double total, double avail)
{
    return total < RULES_CASH_ZERO ? 0.0 : std::min(1.0, avail / total);
}

void limit_to_class_princ_amt(CMO *cmop, PAY_RULE_PART *partp, BLOCK *blkp, double *amountp)
{
    // Can only lower the amount. It does nothing when class limits are off or the block has no
    // class, and payments other than PRINCIPAL and BALANCE pass unchanged.
    if (!cm_class_princ_limits(cmop) || !blkp || !blkp->pb_classp) return;
    if (partp->prp_paywhat == PW_PRINCIPAL)
        *amountp = std::min({*amountp, cmop->cmo_collection_acct, blkp->pb_classp->class_optimal_alloc});
    else if (partp->prp_paywhat == PW_BALANCE)
        *amountp = std::min(*amountp, cm_coll_p_misc(cmop, 5, 0, 1));
}

// Only the blocks of the first section are paid; a second section merely supplies the denominator,
// which is otherwise the whole deal's balance. The ratios need not add up to 1: with 1000
// available, original balances of 300 and 200 and a denominator of 1000, the offers are 300 and
// 200 and the other 500 is not offered.
void cmo_constant_ratio(CMO *cmop, PAY_RULE_PART *partp)
{
    PAY_RULE_ARG *first = partp->prp_nsegs > 0 ? seg(partp, 0) : nullptr;
    if (!first) return;
    // Read once, so that every block's ratio applies to the same amount whatever the earlier
    // offers did to the rule's cash.
    double amount = cmop->cmo_rule_avail;
    if (cmop->cmo_class_princ_mode) limit_to_class_princ_amt(cmop, partp, cmo_blockno_p(cmop, first->prap_code), &amount);
    const bool current = partp->prp_modifier == RK_CURRENT;
    double denom;
    if (partp->prp_nsegs >= 2) {
        double orig = 0, cur = 0;
        agg_arg_blk_bal(cmop, seg(partp, 1), &orig, &cur);
        denom = current ? cur : orig;
    } else {
        denom = current ? cmop->cmo_deal_bal : cmop->cmo_deal_origbal;
    }
    if (denom < ACCT_BAL_ZERO) return;
    for (PAY_RULE_ARG *ap = first; ap; ap = ap->prap_next) {
        BLOCK *bp = cmo_blockno_p(cmop, ap->prap_code);
        // An argument that is no block ends the whole part; the blocks before it have already had
        // their offers.
        if (!bp) return;
        const double ratio = (current ? bp->pb_balance : bp->pb_origbal) / denom;
        // Only the original balance is held to be nonzero. Under CURRENT a block that is paid off
        // simply gets an offer of 0.
        if (!current && ratio < 1e-10) cm_prap_errdie(cmop, ap, ap->prap_line, "CONSTANT_RATIO origbal = $0");
        offer(cmop, partp, ap, bp, ratio * amount);
    }
}

// Sections share the cash by what their blocks expect, and inside a section it runs in sequence.
// With 600 available and sections expecting 800 and 400, the fraction is 0.5 and they get 400 and
// 200; cash beyond the 1200 expected would stay with the rule.
void cm_block_prorata_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    if (cmop->cmo_rule_avail < RULES_CASH_ZERO) return;
    double total = 0;
    for (int s = 0; s < partp->prp_nsegs; s++) total += sum_expected(cmop, partp, seg(partp, s));
    const double fraction = calc_prorata_frac(total, cmop->cmo_rule_avail);
    for (int s = 0; s < partp->prp_nsegs; s++) {
        double amount = sum_expected(cmop, partp, seg(partp, s)) * fraction;
        for (PAY_RULE_ARG *ap = seg(partp, s); ap; ap = ap->prap_next) {
            // Tested before the cash check, so a HOLD reached with nothing left still runs, and a
            // plain HOLD then sets its variable to that remainder. It closes the section:
            // arguments after it are not paid.
            if (is_hold(ap->prap_code)) {
                hold_into(cmop, ap, amount, false);
                break;
            }
            if (amount < RULES_CASH_ZERO) break;
            if (ap->prap_trno < 0) {
                if (BLOCK *bp = cmo_blockno_p(cmop, ap->prap_code)) amount = offer(cmop, partp, ap, bp, amount);
                continue;
            }
            /* A tranche: its blocks share the amount by what they expect. */
            const std::vector<BLOCK *> blocks = arg_blocks(cmop, ap);
            double sum = 0;
            for (BLOCK *bp : blocks) sum += get_block_expect_pmt_prp(cmop, bp, partp->prp_paywhat, partp);
            // Fixed before the first block is paid, so all blocks of the tranche are scaled alike.
            const double t = calc_prorata_frac(sum, amount);
            for (BLOCK *bp : blocks) {
                const double share = get_block_expect_pmt_prp(cmop, bp, partp->prp_paywhat, partp) * t;
                // Takes off only what the block accepted: from 100, a share of 40 of which 10
                // comes back leaves 70 for the arguments that follow.
                amount = amount - share + offer(cmop, partp, ap, bp, share);
            }
        }
    }
}

// Shares the rule's cash by a balance basis, with each section capped at its current balance. The
// deal's two proportion arrays serve as work space, the fractions array holding the caps, so any
// proportions set up earlier are overwritten.
void cm_block_prorata_pay_basis(CMO *cmop, PAY_RULE_PART *partp)
{
    double *amts = cmop->cmo_prop_amts, *caps = cmop->cmo_prop_fracs;
    const bool writedown = partp->prp_paywhat == PW_WRITEDOWN;
    for (int s = 0; s < partp->prp_nsegs; s++) {
        amts[s] = caps[s] = 0;
        for (PAY_RULE_ARG *ap = seg(partp, s); ap; ap = ap->prap_next) {
            if (is_hold(ap->prap_code)) {
                if (!(ap = ap->prap_next)) break;
                continue;
            }
            // A method keyword at the head of a section is no block; the code that pays the
            // section interprets it later.
            if (ap->prap_code == ARG_ORIGINAL_RATIO || ap->prap_code == ARG_PRO_RATA) continue;
            BLOCK *bp = cmo_blockno_p(cmop, ap->prap_code);
            if (!bp) continue;
            const CLASS *cp = bp->pb_classp;
            // Each block follows the basis of its own class, so one section may add up different
            // kinds.
            const int kind =
                cp ? basis_kind(writedown ? cp->class_writedown_prorata_basis : cp->class_balpay_prorata_basis) : 1;
            cm_accum_block_prorata_basis_ratios(cmop, bp, kind, s, amts, caps);
        }
    }
    // What a cap cuts off goes to the other sections, except for write-downs when the deal asks
    // for them as they are.
    const int respread = !writedown || !cmop->cmo_payrule_writedown_prorata_asis;
    cm_alloc_prorata_basis(cmop, partp->prp_nsegs, amts, caps, respread, cmop->cmo_rule_avail);
    // Pays the amounts just allocated. The fractions array now holds caps and -1 marks, so it must
    // not be used as ratios here.
    cm_go_pay_in_setup_ratios(cmop, partp, 0, 0, 0);
}

// With one section the blocks in it share the cash by balance; with several, the sections share it
// by their total balance and each then pays by its own arguments. The flag original selects
// original balances instead of current ones.
void cmo_simple_concurrent_pay(CMO *cmop, PAY_RULE_PART *partp, int original)
{
    const double amount0 = cmop->cmo_rule_avail;
    if (partp->prp_nsegs == 1) {
        PAY_RULE_ARG *first = seg(partp, 0);
        if (!first) return;
        double amount = amount0;
        if (cmop->cmo_class_princ_mode && partp->prp_paywhat == PW_PRINCIPAL)
            limit_to_class_princ_amt(cmop, partp, cmo_blockno_p(cmop, first->prap_code), &amount);
        double orig = 0, cur = 0;
        agg_arg_blk_bal(cmop, first, &orig, &cur);
        const double sum = original ? orig : cur;
        // Zero original balances are an error in the deal's rules, while zero current balances
        // just mean that everything is paid off, so only the first is raised.
        if (original && orig < ACCT_BAL_ZERO)
            cm_prap_errdie(cmop, first, first->prap_line, "ORIGINAL_RATIO balance sum = $0");
        if (!original && cur < ACCT_BAL_ZERO) return;
        for (PAY_RULE_ARG *ap = first; ap; ap = ap->prap_next) {
            BLOCK *bp = cmo_blockno_p(cmop, ap->prap_code);
            if (!bp) return;
            if (bp->pb_notional_kind) continue;
            offer(cmop, partp, ap, bp, (original ? bp->pb_origbal : bp->pb_balance) / sum * amount);
        }
        // Original balances ignore what has been paid since, so a block may refuse part of its
        // share; the clean-up offers what is left to the blocks on the part's list.
        if (original) cm_pay_cleanup(cmop, partp);
        return;
    }
    double *amts = cmop->cmo_prop_amts, *ratios = cmop->cmo_prop_fracs;
    double total = 0;
    for (int s = 0; s < partp->prp_nsegs; s++) {
        double orig = 0, cur = 0;
        agg_arg_blk_bal(cmop, seg(partp, s), &orig, &cur);
        amts[s] = original ? orig : cur;
        total += amts[s];
    }
    if (total < ACCT_BAL_ZERO) {
        if (!original || partp->prp_nsegs < 1) return;
        PAY_RULE_ARG *last = seg(partp, partp->prp_nsegs - 1);
        cm_prap_errdie(cmop, last, last ? last->prap_line : 0, "ORIGINAL_RATIO all $0 sections");
    }
    // Totals of 300 and 100 give ratios of 0.75 and 0.25, so 1000 of cash is split into 750 and
    // 250.
    for (int s = 0; s < partp->prp_nsegs; s++) ratios[s] = amts[s] / total;
    cm_go_pay_in_setup_ratios(cmop, partp, 1, 0, amount0);
    if (original) cm_pay_cleanup(cmop, partp);
}

// Uses amounts and ratios that a PROPORTION constraint must have put in the deal's arrays
// beforehand, one for each section. Another method that uses those arrays in between would destroy
// them.
void concurrent_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    PAY_RULE_ARG *first = partp->prp_nsegs > 0 ? seg(partp, 0) : nullptr;
    const int line = first ? first->prap_line : 0;
    if (cmop->cmo_nproportions <= 0)
        cm_prap_errdie(cmop, first, line, "CONCURRENT_PAY prerequisite=    subject to: PROPORTION");
    if (cmop->cmo_nproportions != partp->prp_nsegs)
        cm_prap_errdie(cmop, first, line, "CONCURRENT_PAY # of proportions conflict");
    const double *amts = cmop->cmo_prop_amts, *ratios = cmop->cmo_prop_fracs;
    if (partp->prp_modifier == RK_ENFORCE) {
        // Becomes the largest total that keeps every section within its cap while the ratios hold.
        // With 1000 available, ratios of 0.6 and 0.4 and caps of 300 and 400, the quotients are
        // 500 and 1000, so 500 is paid as 300 and 200.
        double factor = cmop->cmo_rule_avail;
        int empty = 0;
        for (int s = 0; s < partp->prp_nsegs; s++) {
            double orig = 0, cur = 0;
            agg_arg_blk_bal(cmop, seg(partp, s), &orig, &cur);
            // This original balance marks a section that stands for the collection account; it has
            // no balance to run out of, so it sets no limit.
            if (orig == RULES_COLLECTION_ORIG) continue;
            const double cap = std::min(cur, amts[s]);
            if (ratios[s] > 1e-10)
                factor = std::min(factor, cap / ratios[s]);
            else
                empty++;
        }
        if (empty == partp->prp_nsegs) return;
        cm_go_pay_in_setup_ratios(cmop, partp, 1, 0, factor);
        cm_pay_cleanup(cmop, partp);
        return;
    }
    // Unless ASIS is given, one section with an amount under 0.1 stops the whole part before
    // anything is paid.
    if (partp->prp_modifier != RK_ASIS)
        for (int s = 0; s < partp->prp_nsegs; s++)
            if (amts[s] < 0.1) return;
    cm_go_pay_in_setup_ratios(cmop, partp, 0, 0, 0);
}

// Each section starts with its percentage, followed by the blocks it pays. The total is cut back
// until no section gets more than its balance, so the percentages hold: with 1000 available, 70%
// and 30%, and balances of 350 and 500, the total is 500, paid as 350 and 150.
void ratio_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    if (partp->prp_nsegs < 1 || !partp->prp_segs)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "RATIO_PAY pct's don't add up to 100%", "", "");
    double *amts = cmop->cmo_prop_amts, *ratios = cmop->cmo_prop_fracs;
    double total = 0;
    bool zero_met = false;
    for (int s = 0; s < partp->prp_nsegs; s++) {
        PAY_RULE_ARG *first = seg(partp, s);
        const double p = cm_arg_dblval(cmop, first) * 0.01;
        if (p >= 1e-10) {
            total += p;
            ratios[s] = p;
            double orig = 0, cur = 0;
            agg_arg_blk_bal(cmop, first->prap_next, &orig, &cur);
            // For a collection section the amount divided by its ratio comes back to the available
            // cash, so it never lowers the total.
            amts[s] = orig == RULES_COLLECTION_ORIG ? p * cmop->cmo_rule_avail : cur;
        } else {
            // A 0% section is accepted only in last place. It gets nothing here, and its presence
            // turns off both the 100% check and the clean-up.
            if (s != partp->prp_nsegs - 1)
                cm_prap_errdie(cmop, first, first->prap_line, "RATIO_PAY 0% must be last argsect");
            amts[s] = ratios[s] = 0;
            zero_met = true;
        }
    }
    if (!zero_met && (total < 0.9999 || total > 1.0001)) {
        PAY_RULE_ARG *first = seg(partp, partp->prp_nsegs - 1);
        cm_prap_errdie(cmop, first, first ? first->prap_line : 0, "RATIO_PAY pct's don't add up to 100%");
    }
    double factor = cmop->cmo_rule_avail;
    for (int s = 0; s < partp->prp_nsegs; s++)
        if (ratios[s] > 1e-8) factor = std::min(factor, amts[s] / ratios[s]);
    cm_go_pay_in_setup_ratios(cmop, partp, 1, 1, factor);
    if (!zero_met) cm_pay_cleanup(cmop, partp);
}

// Pays out what the callers left in the deal's proportion arrays: total times each ratio, or with
// use_ratio 0 the amounts themselves, in which case total is ignored. skip_first passes over the
// percentage that leads each section of a RATIO part.
void cm_go_pay_in_setup_ratios(CMO *cmop, PAY_RULE_PART *partp, int use_ratio, int skip_first, double total)
{
    if (use_ratio && total < ACCT_BAL_ZERO) return;
    for (int s = 0; s < partp->prp_nsegs; s++) {
        double amount = use_ratio ? total * cmop->cmo_prop_fracs[s] : cmop->cmo_prop_amts[s];
        // Written as a negation so that a NaN amount is skipped as well.
        if (!(amount > 0)) continue;
        PAY_RULE_ARG *first = seg(partp, s);
        if (first && skip_first) first = first->prap_next;
        if (!first) continue;
        // After such a keyword the blocks split the section's amount by balance. Each gets one
        // offer, and what it refuses is not passed to the next, unlike the sequential case below.
        if (first->prap_code == ARG_ORIGINAL_RATIO || first->prap_code == ARG_PRO_RATA) {
            const bool orig_kind = first->prap_code == ARG_ORIGINAL_RATIO;
            double orig = 0, cur = 0;
            agg_arg_blk_bal(cmop, first->prap_next, &orig, &cur);
            const double sum = orig_kind ? orig : cur;
            if (sum < ACCT_BAL_ZERO) continue;
            for (PAY_RULE_ARG *ap = first->prap_next; ap; ap = ap->prap_next)
                if (BLOCK *bp = cmo_blockno_p(cmop, ap->prap_code))
                    offer(cmop, partp, ap, bp, amount * (orig_kind ? bp->pb_origbal : bp->pb_balance) / sum);
            continue;
        }
        // Comes before the minimum cash test, so even a tiny positive amount is held rather than
        // dropped.
        if (is_hold(first->prap_code)) {
            hold_into(cmop, first, amount, true);
            continue;
        }
        if (amount < RULES_CASH_ZERO) continue;
        for (PAY_RULE_ARG *ap = first; ap && amount >= RULES_CASH_ZERO; ap = ap->prap_next)
            if (BLOCK *bp = cmo_blockno_p(cmop, ap->prap_code)) amount = offer(cmop, partp, ap, bp, amount);
    }
}

// Offers the cash a ratio method left to the blocks on the part's clean-up list, in list order,
// each block being offered all that is still available. In clean-up mode the list is released and
// nothing is paid.
void cm_pay_cleanup(CMO *cmop, PAY_RULE_PART *partp)
{
    if (cmop->cmo_cleanup_mode) {
        free_prp_cleanup(cmop, partp);
        return;
    }
    auto *list = static_cast<PRP_CLEANUP *>(partp->prp_runtime);
    if (!list) return;
    // The class of the first listed block sets the limit for the whole list. The limit is written
    // to the rule's available cash itself and is not undone here.
    if (cm_class_princ_limits(cmop))
        if (BLOCK *bp = cmo_blockno_p(cmop, list->prc_blockno); bp && bp->pb_classp)
            cmop->cmo_rule_avail = std::min(cmop->cmo_rule_avail, bp->pb_classp->class_optimal_alloc);
    for (PRP_CLEANUP *c = list; c && cmop->cmo_rule_avail >= ACCT_BAL_ZERO; c = c->prc_next) {
        BLOCK *bp = cmo_blockno_p(cmop, c->prc_blockno);
        if (!bp || bp->pb_balance < ACCT_BAL_ZERO) continue;
        // Only a check: a block left with more than its tolerance is reported at high checking
        // levels.
        if (bp->pb_balance > bp->pb_cleanup_tolerance && cm_cmoerrp(cmop)->cmoerr_errchk_level > 19) {
            char msg[300];
            snprintf(msg, sizeof msg, "Block %s has $%.2f left to cleanup in CONCURRENT rule", dbgname_from_blkp(cmop, bp),
                     bp->pb_balance);
            CmoCheck chk(cmop, 20);
            if (chk.active()) cm_errdie(cmop, 20, nullptr, msg, "", "");
        }
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "\n!!!!  CleanUp @ %ld  %s Bal= $ %9.2f  Constrained = $ %.0f", (long)cmop->cmo_curdate,
                          dbgname_from_blkp(cmop, bp), bp->pb_balance, cmop->cmo_rule_avail);
        // The flag tells the block payment that this is a clean-up. It is put back to its former
        // value, not to 0, so an enclosing clean-up keeps its own. No argument is passed, as the
        // block comes from the list.
        const unsigned char saved = cmop->cmo_rule_cleanup;
        cmop->cmo_rule_cleanup = 1;
        pay_one_block_prap(cmop, partp, nullptr, bp, PW_OF_PART, cmop->cmo_rule_avail);
        cmop->cmo_rule_cleanup = saved;
    }
}

// The class counterpart of the block payer, for amounts only: each section's amount runs through
// its classes in order, each taking from what the one before left.
void class_pay_in_setup_ratios(CMO *cmop, PAY_RULE_PART *partp)
{
    for (int s = 0; s < partp->prp_nsegs; s++) {
        double amount = cmop->cmo_prop_amts[s];
        if (!(amount > 0) || amount < RULES_CASH_ZERO) continue;
        for (PAY_RULE_ARG *ap = seg(partp, s); ap && amount >= RULES_CASH_ZERO; ap = ap->prap_next)
            if (CLASS *cp = cmo_classno_p(cmop, ap->prap_code < 0 ? -ap->prap_code : ap->prap_code))
                amount = pay_one_class(cmop, partp, cp, partp->prp_paywhat, amount);
    }
}

// On entry amounts holds each entry's basis, on return its allocation. Example: total 100, bases
// 50 and 50, caps 20 and 100. The first pass gives 50 and 50, cuts the first to 20 and frees 30;
// the second gives the other entry 80. A cap of -1 marks an entry as settled, so caps are used up
// by the call.
void cm_alloc_prorata_basis(CMO *, int n, double *amounts, double *caps, int respread, double total)
{
    double remaining = total;
    for (;;) {
        double sum = 0;
        int count = 0;
        for (int i = 0; i < n; i++)
            if (caps[i] != -1.0) {
                sum += amounts[i];
                count++;
            }
        // When the open entries have no basis left, the cash is split equally among them: 30 over
        // two entries gives 15 each. The return below also keeps count from being a zero divisor.
        const bool equal = !(sum >= RULES_CASH_ZERO);
        if (equal && (remaining < RULES_CASH_ZERO || count == 0)) return;
        // With no cash but a positive basis the factor is 0, which replaces every open basis by an
        // allocation of 0; returning early would leave the bases to be paid as amounts.
        const double factor = equal ? 0 : remaining / sum;
        const double each = equal ? remaining / count : 0;
        remaining = 0;
        double excess = 0;
        for (int i = 0; i < n; i++) {
            if (caps[i] == -1.0) continue;
            const double share = equal ? each : amounts[i] * factor;
            amounts[i] = share;
            if (share > caps[i]) {
                excess += share - caps[i];
                amounts[i] = caps[i];
                caps[i] = -1.0;
            } else {
                remaining += share;
            }
        }
        // The shares of the open entries go back in with the excess, because the next pass
        // allocates them afresh, using the present shares as their basis.
        remaining += excess;
        // Each further pass needs an excess, which means at least one more entry was settled, so
        // the loop ends. Without respread the excess stays unallocated.
        if (!respread || !(excess > 0)) return;
    }
}

void cm_accum_block_prorata_basis_ratios(CMO *cmop, BLOCK *blkp, int kind, int sect, double *amounts, double *caps)
{
    // A notional block adds neither basis nor cap. For the others the cap is the current balance
    // whatever the basis kind, so a start balance can raise a section's weight but not its limit.
    // Sums are added to, so the caller must zero both slots first.
    if (blkp->pb_notional_kind) return;
    caps[sect] += blkp->pb_balance;
    amounts[sect] += block_basis(cmop, blkp, kind);
}

void cm_accum_block_prorata_writedown_ratios(CMO *cmop, CLASS *classp, BLOCK *blkp, int sect, double *amounts,
                                             double *caps)
{
    cm_accum_block_prorata_basis_ratios(cmop, blkp, classp ? basis_kind(classp->class_writedown_prorata_basis) : 1,
                                        sect, amounts, caps);
}

// Adds a class to its section's sums as is done for blocks, but with no test for notional ones.
void cm_accum_class_prorata_basis_ratios(CMO *cmop, CLASS *classp, int kind, int sect, double *amounts, double *caps)
{
    caps[sect] += classp->class_bal;
    amounts[sect] += class_basis(cmop, classp, kind);
}

void cm_accum_class_prorata_writedown_ratios(CMO *cmop, CLASS *classp, int sect, double *amounts, double *caps)
{
    cm_accum_class_prorata_basis_ratios(cmop, classp, basis_kind(classp->class_writedown_prorata_basis), sect, amounts,
                                        caps);
}
