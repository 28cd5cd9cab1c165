/*
** SUBJECT TO: the limits of a payment rule's available amount. Schedules
** (with the shortfall carried between periods and proportional sections),
** ceilings, proportions, subaccount limits and a payout percentage. The
** result is 0 (go on to PAY) or 2 (nothing can be paid: skip the PAY).
**
** limit_to_subacct is the other half of subaccount sources: a payment
** taken from a subaccount is capped at what the subaccounts hold and
** debited from them.
*/
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/records/cmosched_val.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

// The order matters: cmo_subject treats every kind up to S_FACTOR_SCHED as a schedule and rejects
// anything above S_LAST.
enum {
    S_AMORT_SCHED = 0, S_BALANCE_SCHED = 1, S_FACTOR_SCHED = 2, S_CEILING = 3, S_ORIGINAL_PROPORTION = 4,
    S_PROPORTION = 5, S_NON_MONTHLY = 6, S_SUBACCOUNT = 7, S_PAYRULE_OK = 8, S_PAYOUT_PCT = 9, S_LAST = 9
};
// Argument codes as they appear in a part's lists. A_HOLD_PLUS to A_HOLD is tested as a range in
// principal_paid, so a code between them counts as a hold as well.
enum { A_THEN = 9603, A_BALANCE = 9607, A_HOLD_PLUS = 9617, A_HOLD = 9619, A_ORIGINAL_RATIO = 9621, A_PRO_RATA = 9622,
       A_FACTOR = 9623, A_PCT = 9624 };
enum { MOD_PRINCPMT = 9502, MOD_CURRENT = 9503, SHORTFALL_OFF = 2 };

// Indexed by sched_shortfall_mode in the trace; a mode outside 0 to 2 falls back to the last text.
const char *const kShortfallTexts[] = {"paid next period if poss", "paid at the end", "??shortf msg"};

PAY_RULE_ARG *first_arg(const PAY_RULE_PART *partp)
{
    return partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
}

// Caps the available amount. With a leading BALANCE, FACTOR or PCT, the next argument is a target
// and the rest are blocks, and the limit is what brings their balance down to the target. FACTOR
// 40 on original 1000 and current 700 gives a target of 400 and a limit of 300. Otherwise the
// argument itself is the limit.
void ceiling(CMO *cmop, PAY_RULE_PART *partp)
{
    PAY_RULE_ARG *a = first_arg(partp);
    double limit;
    if (a && (a->prap_code == A_BALANCE || a->prap_code == A_FACTOR || a->prap_code == A_PCT)) {
        double x = cm_arg_dblval(cmop, a->prap_next);
        double orig = 0, cur = 0;
        agg_arg_blk_bal(cmop, a->prap_next ? a->prap_next->prap_next : nullptr, &orig, &cur);
        if (a->prap_code != A_BALANCE) x = 0.01 * orig * x;
        limit = cur - x;
    } else {
        limit = cm_arg_dblval(cmop, a);
    }
    // Blocks already below their target allow nothing; a negative limit would otherwise turn into
    // a negative available amount.
    if (limit < 0) limit = 0;
    cmop->cmo_rule_avail = std::min(cmop->cmo_rule_avail, limit);
}

// Scales the available amount by one block's share of a list's original balance. A block of 250 in
// a list of 1000 turns 800 into 200. A list with zero original balance gives 0 instead of a
// division by zero.
void original_proportion(CMO *cmop, PAY_RULE_PART *partp)
{
    PAY_RULE_ARG *a = first_arg(partp);
    const BLOCK *bp = a ? cmo_blockno_p(cmop, a->prap_code) : nullptr;
    if (!bp) {
        cm_block_errdieno(cmop, a ? a->prap_code : 0);
        return;
    }
    // The list is the second section if there is one, else the arguments that follow the block in
    // the first section.
    PAY_RULE_ARG *list = partp->prp_nsegs >= 2 ? partp->prp_segs[1] : a->prap_next;
    double orig = 0, cur = 0;
    agg_arg_blk_bal(cmop, list, &orig, &cur);
    cmop->cmo_rule_avail *= orig != 0 ? bp->pb_origbal / orig : 0.0;
}

/* 2 when nothing is left to pay. */
int proportion(CMO *cmop, PAY_RULE_PART *partp, bool zero_check)
{
    // With zero_check off, the split goes on even without cash, because the schedules that follow
    // still need the fractions and the section count.
    if (zero_check && cmop->cmo_rule_avail < RULES_CASH_ZERO) return 2;
    const int n = std::min(partp->prp_nsegs, (int32_t)PR_MAX_NSEGS);
    double total = 0.0;
    for (int s = 0; s < n; s++) {
        PAY_RULE_ARG *a = partp->prp_segs[s];
        double w = 0.0;
        if (a && a->prap_code == PRAP_EXPR) {
            w = a->prap_expr ? cm_eval_expr(cmop, a->prap_expr) : 0.0;
            // The evaluated weight is kept in the argument, so its prap_number shows the value
            // last used.
            a->prap_number = w;
        } else if (a && a->prap_code == PRAP_NUMBER) {
            w = a->prap_number;
        } else if (a && a->prap_code == PRAP_DATE) {
            cm_prap_errdie(cmop, a, partp->prp_line, "Not allow date in subj to: PROPORTION");
        } else {
            double orig = 0, cur = 0;
            agg_arg_blk_bal(cmop, a, &orig, &cur);
            w = partp->prp_modifier == MOD_CURRENT ? cur : orig;
        }
        // cmo_prop_amts holds raw weights during this loop; the loop below overwrites them with
        // dollar amounts once the total is known.
        cmop->cmo_prop_amts[s] = w;
        total += w;
    }
    if (total < RULES_CASH_ZERO || n == 0) {
        if (zero_check) return 2;
        // Weights that add up to nearly nothing are divided by 1, which leaves fractions near zero
        // and avoids dividing by zero.
        total = 1.0;
    }
    // Weights 300 and 100 with 200 available give fractions 0.75 and 0.25 and amounts 150 and 50.
    // The available amount itself stays as it was.
    for (int s = 0; s < n; s++) {
        const double w = cmop->cmo_prop_amts[s];
        cmop->cmo_prop_fracs[s] = w / total;
        cmop->cmo_prop_amts[s] = w * cmop->cmo_rule_avail / total;
    }
    // A count above zero tells schedules() that later schedule sections are to be paid in these
    // proportions, so the PROPORTION part has to come before the schedule part.
    cmop->cmo_nproportions = n;
    return 0;
}

/* Principal paid this period to the blocks of a schedule, up to THEN. */
double principal_paid(CMO *cmop, PAY_RULE_ARG *a, int tracing)
{
    if (tracing) cm_dbg_printf(cmop, "dbg AggArgPrinc  %p %d\n", (void *)a, a ? a->prap_code : 0);
    double sum = 0.0;
    for (; a && a->prap_code != A_THEN; a = a->prap_next) {
        // A hold code is followed by an operand. Stepping onto the operand here and past it in the
        // loop header keeps it from being looked up as a block number.
        if (a->prap_code >= A_HOLD_PLUS && a->prap_code <= A_HOLD) {
            if (a->prap_next) a = a->prap_next;
            continue;
        }
        if (a->prap_code == A_ORIGINAL_RATIO || a->prap_code == A_PRO_RATA) continue;
        if (const BLOCK *bp = cmo_blockno_p(cmop, a->prap_code)) sum += bp->pb_prin_paid;
    }
    if (tracing) cm_dbg_printf(cmop, "dbg AggArgPrinc=  %f\n", sum);
    return sum;
}

/* ---- Collar analysis: a trial run of a collars search watches the
** schedules of the tested tranche's blocks. ---- */

/* The run's period counted from its base period, as the debugger counts it. */
int clock_month(const CMO *cmop)
{
    // With the negative setting, start period 1 and current period 5 give month 5, so the start
    // period counts as month 1. Otherwise the count starts from the settlement period.
    return cmop->cmo_curper -
           (cmop->cmo_settle_to_start_npers < 0 ? cmop->cmo_startper - 1 : cmop->cmo_settle_curper);
}

bool collar_watched(const CMO *cmop, const SCHED *sp)
{
    return cmop->cmo_n_collar_blocks > 0 && sp->sched_collars_tested;
}

/* The collar is broken by the schedule in this part; in the first
** collateral period the whole search is off. */
void collar_broken(CMO *cmop, const SCHED *sp, PAY_RULE_PART *partp)
{
    cmop->cmo_collar_failed = 1;
    // The schedule number and the part are both kept because one_schedule clears the failure when
    // this same pair is met later.
    cmop->cmo_collar_break_sched = sp->sched_no;
    cmop->cmo_collar_break_partp = partp;
    if (cmop->cmo_collat_per == 1) cmop->cmo_collars_abort = 1;
}

/* A shortfall beyond the rounding allowance of the tested tranche (its
** original balance x 5e-9 for each month of the run) breaks the collar
** while the tranche still has a block with a share and a balance. */
bool collar_shortfall_breaks(CMO *cmop, double required, double remaining)
{
    const TRANCHE *trp = cmo_trancheno_p(cmop, cmop->cmo_collars_tranche);
    if (!trp) return false;
    for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
        if (!bp || !(ep->trblk_prin_share > 0) || !(bp->pb_balance > 0.01)) continue;
        // An original balance of 100,000,000 allows 0.50 a month. In month 12 the allowance is 6,
        // so 1000 required against 995 remaining does not break the collar, while 993 remaining
        // does.
        if (required - 5e-9 * trp->t_origbal * clock_month(cmop) > remaining) return true;
    }
    return false;
}

/* One schedule of a section: the amount it takes out of remaining. */
double one_schedule(CMO *cmop, PAY_RULE_PART *partp, SCHED *sp, PAY_RULE_ARG *blocks, double remaining, int tracing)
{
    const long date = (long)cmop->cmo_curdate;
    // Before the shortfall end date a shortfall piles up on the schedule; from that date an
    // amortization schedule asks for it on top of its own amount.
    const bool due = date >= sp->sched_shortfall_enddate;
    const double val = cm_schedule_val(cmop, sp, date, 1);
    // Kept for the trace, since the carried amount may be cleared or replaced below.
    const double prior = sp->sched_shortfall_amt;
    double orig = 0, cur = 0, required = 0;
    agg_arg_blk_bal(cmop, blocks, &orig, &cur);
    switch (partp->prp_kind) {
    case S_BALANCE_SCHED: required = cur - val; break;
    // The schedule value is a percentage of original balance: 85 on original 1000 is a target of
    // 850, so a current balance of 900 requires 50.
    case S_FACTOR_SCHED: required = cur - val * orig * 0.01; break;
    case S_AMORT_SCHED:
        required = (due ? sp->sched_shortfall_amt : 0.0) + val;
        // Principal the blocks have already received this period counts towards the scheduled
        // amount.
        if (partp->prp_modifier == MOD_PRINCPMT) required -= principal_paid(cmop, blocks, tracing);
        break;
    default: cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Bad SUBJECT TO: SCHEDULE rule type", "", ""); break;
    }
    const bool watched = collar_watched(cmop, sp);
    // A break recorded just below must survive this call. A negative requirement is normally met
    // by what remains, so without this flag the mending step would erase the break at once.
    bool broke = false;
    /* Blocks already below their schedule: the tranche was paid ahead of it. */
    if (watched && required < -0.5) {
        broke = true;
        collar_broken(cmop, sp, partp);
    }
    double amount;
    if (remaining >= required) {
        if (due) sp->sched_shortfall_amt = 0;
        amount = required;
        /* Met now: a break this very schedule and part saw earlier in the
        ** period is mended. */
        if (watched && !broke && cmop->cmo_collar_failed && cmop->cmo_collar_break_sched == sp->sched_no &&
            cmop->cmo_collar_break_partp == partp) {
            cmop->cmo_collar_failed = 0;
            cmop->cmo_collar_break_sched = 0;
            cmop->cmo_collar_break_partp = nullptr;
        }
    } else {
        // The half-dollar test comes first and filters out rounding noise before the tranche's
        // blocks are walked.
        if (watched && required - 0.5 > remaining && collar_shortfall_breaks(cmop, required, remaining))
            collar_broken(cmop, sp, partp);
        // Mode 2 drops the unpaid part. Otherwise, with 20 carried, 100 scheduled and 70
        // remaining, an amortization schedule ends up carrying 50 either way: before the date 30
        // is added to 20, while from the date 120 was required, so 50 replaces the old figure and
        // adding would count the 20 twice.
        if (sp->sched_shortfall_mode == SHORTFALL_OFF)
            sp->sched_shortfall_amt = 0;
        else if (!due)
            sp->sched_shortfall_amt += required - remaining;
        else
            sp->sched_shortfall_amt = required - remaining;
        amount = remaining;
    }
    if (tracing) {
        cm_dbg_printf(cmop, "\n      Sched data=%.2f, Avail $=%.0f, Blocks bal $=%.0f, ValInSched $=%f\n", required,
                      remaining, cur, val);
        const char *name = cm_longname(sp->sched_name);
        if (sp->sched_shortfall_amt < RULES_CASH_ZERO && prior < RULES_CASH_ZERO) {
            if (required < -0.1 || required > 0.1) cm_dbg_printf(cmop, "      %s needs $%.2f to be met.\n", name, required);
        } else {
            const int t = sp->sched_shortfall_mode >= 0 && sp->sched_shortfall_mode <= 2 ? sp->sched_shortfall_mode : 2;
            cm_dbg_printf(cmop,
                          "      %s needs $ %.2f to be met, incl prior $ %.0f shortfall.\n      After payrule, "
                          "shortfall will be $ %.0f, %s.\n",
                          name, required, prior, sp->sched_shortfall_amt, kShortfallTexts[t]);
        }
    }
    return amount;
}

// Replaces the available amount with what the schedules take. Sections stand side by side, and
// schedules within a section are chained by THEN. After a PROPORTION part, each section draws on
// its own share, and the first section with a real fraction sets the scale for the ones after it.
void schedules(CMO *cmop, PAY_RULE_PART *partp, int tracing)
{
    double remaining = cmop->cmo_rule_avail, total = 0.0, first = -1.0;
    // Set as soon as a schedule part is processed, whether or not it lowers the amount.
    cmop->cmo_sched_constrained = 1;
    const int n = std::min(partp->prp_nsegs, (int32_t)PR_MAX_NSEGS);
    const bool props = cmop->cmo_nproportions > 0;
    // Fractions are matched to sections by position, so the two counts must agree.
    if (props && cmop->cmo_nproportions != n) {
        cm_prap_errdie(cmop, first_arg(partp), partp->prp_line, "xxx_SCHED: # of proportions conflict");
        return;
    }
    for (int s = 0; s < n; s++) {
        // The amount this section should get to stay in proportion to the first one. If the first
        // took 300 at 0.75, the whole is 400 and a section at 0.25 is due 100.
        double dummy = first >= 0 ? first * cmop->cmo_prop_fracs[s] : 0.0;
        double section = 0.0;
        PAY_RULE_ARG *a = partp->prp_segs[s];
        // Code 0 stands in place of a schedule: the section has no target of its own and simply
        // takes its proportional amount, so it needs both proportions and an earlier section to
        // scale from.
        if (a && a->prap_code == 0) {
            if (!props) {
                cm_prap_errdie(cmop, a, partp->prp_line, "SUBJTO SCHED 0 prerequisite=    subject to: PROPORTION");
                return;
            }
            // This check comes before the one on the scale, so earlier sections that took nothing
            // end the work quietly and raise no error.
            if (total < RULES_CASH_ZERO) {
                cmop->cmo_rule_avail = total;
                return;
            }
            if (first < 0) {
                cm_prap_errdie(cmop, a, partp->prp_line, "SCHED( x ; 0 )  1st proportion is 0%");
                return;
            }
            section = dummy;
            total += section;
            if (tracing)
                cm_dbg_printf(cmop, "      Dummy sched princ pmt = $%11.2f   (%11.8f%% * $%.2f)", section,
                              cmop->cmo_prop_fracs[s] * 100.0, first);
            cmop->cmo_prop_amts[s] = section;
            continue;
        }
        bool first_in_section = true;
        while (a) {
            SCHED *sp = cmo_schedno_p(cmop, a->prap_code);
            if (!sp) {
                cm_sched_errdieno(cmop, a->prap_code);
                return;
            }
            if (first_in_section && props) {
                // Loaded once per section; later schedules in the chain must keep the reduced
                // remainder. The slot is cleared because it will receive the amount actually
                // taken.
                remaining = cmop->cmo_prop_amts[s];
                cmop->cmo_prop_amts[s] = 0;
            }
            first_in_section = false;
            const double amt = one_schedule(cmop, partp, sp, a->prap_next, remaining, tracing);
            if (amt >= RULES_CASH_ZERO) {
                section += amt;
                total += amt;
            }
            PAY_RULE_ARG *t = a->prap_next;
            while (t && t->prap_code != A_THEN) t = t->prap_next;
            if (t && t->prap_next && t->prap_next->prap_code == 0) {
                cm_prap_errdie(cmop, t->prap_next, partp->prp_line, "SUBJTO SCHED 0 not allowed in a sect of concurrent");
                return;
            }
            // The schedule after THEN sees just what this one left: with 500 remaining and 200
            // taken, it starts from 300.
            if (t) remaining -= amt;
            a = t ? t->prap_next : nullptr;
        }
        if (first >= 0) {
            const double diff = dummy - section;
            // Gaps of up to a dollar either way are treated as rounding and closed, so 99.60
            // against 100 is raised by 0.40 if that much remains. Larger gaps are left as the
            // schedules set them.
            if (diff >= -1.0 && diff <= 1.0) {
                const double add = std::min(diff, remaining);
                section += add;
                total += add;
                if (tracing && (diff >= 0.01 || diff <= -0.01))
                    cm_dbg_printf(cmop,
                                  "!!!! pay: ENFORCED CONCURRENT with SUBJECT TO schedules adjusted \n     for %s "
                                  "rounding amount $%.2f\n",
                                  "schedule", diff);
            }
        } else if (props && cmop->cmo_prop_fracs[s] >= 1e-6) {
            first = section / cmop->cmo_prop_fracs[s];
        }
        // From here on the slot holds the section's actual amount, in place of the share
        // proportion() gave it.
        if (props) cmop->cmo_prop_amts[s] = section;
    }
    cmop->cmo_rule_avail = total;
}

void trace_constrained(CMO *cmop, PAY_RULE_PART *partp)
{
    if (cmop->cmo_nproportions > 0) {
        bool any = false;
        for (int s = 0; s < cmop->cmo_nproportions; s++)
            if (cmop->cmo_prop_amts[s] < -0.1 || cmop->cmo_prop_amts[s] > 0.1) any = true;
        if (any) {
            std::string line(256, '\0');
            snprintf(line.data(), line.size(), "%s  %s %d Argsects:", "/ / ", "CONCUR", cmop->cmo_nproportions);
            // Cut back to the text length. Otherwise the pieces would be appended after the
            // buffer's zero bytes, and the %s below would stop before reaching them.
            line.resize(strlen(line.c_str()));
            char piece[96];
            for (int s = 0; s < cmop->cmo_nproportions; s++) {
                if (partp->prp_kind == S_PROPORTION)
                    snprintf(piece, sizeof piece, "  $%.2f (%.5f%%) ;", cmop->cmo_prop_amts[s],
                             cmop->cmo_prop_fracs[s] * 100.0);
                else
                    snprintf(piece, sizeof piece, "  $%.2f ;", cmop->cmo_prop_amts[s]);
                line += piece;
            }
            line += "\n";
            cm_dbg_printf(cmop, "%s", line.c_str());
        }
    }
    // The product is for display; cmo_rule_avail keeps its unreduced value, with the payout
    // fraction held separately.
    if (cmop->cmo_payout_pct_flag)
        cm_dbg_printf(cmop, "       CONSTRAINED by the \"subject to\" to: $ %.2f (with %.2f PAYOUT_PCT)\n",
                      cmop->cmo_rule_avail * cmop->cmo_payout_pct, cmop->cmo_payout_pct);
    else
        cm_dbg_printf(cmop, "       CONSTRAINED by the \"subject to\" to: $ %.2f\n", cmop->cmo_rule_avail);
}

} // namespace

// Applies the parts in list order, each working on the available amount left by those before it,
// so their order can change the result. Proportions in particular must precede the schedules that
// use them. The result becomes 2 through proportion() alone.
int cmo_subject(CMO *cmop, PAY_RULE *rulep)
{
    // Amortization schedules and collar tests have to run even with no cash: the first must still
    // record their shortfall, the second must still notice a break.
    const bool zero_check = !rulep->pr_has_amort_sched && !cmop->cmo_collars_sched_test;
    if (zero_check && cmop->cmo_rule_avail < RULES_CASH_ZERO) return 0;
    const int tracing = cm_payrule_tracing(cmop);
    int shown = 0, result = 0;
    for (PAY_RULE_PART *partp = rulep->pr_subject; partp; partp = partp->prp_next) {
        const int kind = partp->prp_kind;
        // Relies on the three schedule kinds having the lowest codes.
        if (cmop->cmo_ignore_sched && kind <= S_FACTOR_SCHED) continue;
        if (tracing) {
            // The post-increment keeps the separator out before the first part, so it falls
            // between parts; the last one is closed after the loop.
            if (shown++ && cmop->cmo_dbg_meta) cm_dbg_printf(cmop, "<META: EOR>\n");
            cmop->cmo_payrule_curline = partp->prp_line;
            cm_display_payrule(cmop, partp, subject_list, "    Subject to");
        }
        if (kind > S_LAST) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Illegal CMO_SUBJECT", "", "");
        switch (kind) {
        case S_AMORT_SCHED:
        case S_BALANCE_SCHED:
        case S_FACTOR_SCHED:
            schedules(cmop, partp, tracing);
            break;
        case S_CEILING: ceiling(cmop, partp); break;
        case S_ORIGINAL_PROPORTION: original_proportion(cmop, partp); break;
        case S_PROPORTION: result = proportion(cmop, partp, zero_check); break;
        // Records the code and leaves the available amount alone, which is why this kind gets no
        // constrained line in the trace.
        case S_NON_MONTHLY: cmop->cmo_nonmonthly_code = partp->prp_modifier; break;
        case S_SUBACCOUNT: {
            PAY_RULE_ARG *a = first_arg(partp), *last = nullptr;
            double amt = 0;
            cmo_process_subaccount_praps(cmop, &a, &last, &amt, 1);
            cmop->cmo_rule_avail = std::min(cmop->cmo_rule_avail, amt);
            break;
        }
        case S_PAYRULE_OK: break;
        case S_PAYOUT_PCT: {
            // A percentage turned into a fraction within 0 to 1: 75 gives 0.75 and 150 gives 1. It
            // is stored with its flag and does not reduce the available amount here;
            // limit_to_subacct uses it in its cap.
            const double f = cm_arg_dblval(cmop, first_arg(partp)) * 0.01;
            cmop->cmo_payout_pct = std::clamp(f, 0.0, 1.0);
            cmop->cmo_payout_pct_flag = 1;
            break;
        }
        default: break;
        }
        // Leaves before the trace line, as no payment will follow.
        if (result == 2) break;
        if (tracing && kind != S_NON_MONTHLY) trace_constrained(cmop, partp);
    }
    if (tracing) {
        if (shown && cmop->cmo_dbg_meta) cm_dbg_printf(cmop, "<META: EOR>\n");
        cmop->cmo_payrule_curline = 0;
    }
    return result;
}

// Lowers the caller's amount in place to what can be drawn, then takes that same amount out of the
// subaccounts. Zero or negative amounts, and calls where no subaccount is named, return with
// nothing changed.
void limit_to_subacct(CMO *cmop, double *amountp, int subacct, const char *label)
{
    if (*amountp <= 0) return;
    // A non-negative cmo_subacct_plain takes precedence over the number passed in.
    const int n = cmop->cmo_subacct_plain >= 0 ? cmop->cmo_subacct_plain : subacct;
    if (n < 0) return;
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, n);
    if (!ep) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Bad SUBACCT bv pay", "", "");
        return;
    }
    /* What a schedule held back into the subaccount stays schedule-limited. */
    if (n < (int)sizeof cmop->cmo_subacct_sched_mark && cmop->cmo_subacct_sched_mark[n]) cmop->cmo_sched_constrained = 1;
    // The payout fraction applies to the first subaccount alone. With 1000 held and 0.6 set, the
    // cap is 600; the further subaccounts are compared at their full value.
    double cap = ep->symvar_value * (cmop->cmo_payout_pct_flag ? cmop->cmo_payout_pct : 1.0);
    double amt = std::min(*amountp, cap);
    std::vector<SYMVAR_INFO *> further;
    // Collects the run of subaccount arguments and stops at the first that is not one. In classic
    // mode their balances do not limit the payment, yet they are debited all the same.
    for (auto *a = (PAY_RULE_ARG *)cmop->cmo_subacct_further_argp; a && prap_to_subacct(cmop, a, 0) >= 0;
         a = a->prap_next)
        if (SYMVAR_INFO *fp = cm_symvar_entry(cmop, a->prap_code - PRAP_VAR_BASE)) {
            further.push_back(fp);
            if (!cmop->cmo_classic_subaccount) amt = std::min(amt, fp->symvar_value);
        }
    // An overdrawn subaccount would give a negative amount, and the debit would then add money to
    // it.
    if (amt < 0) amt = 0;
    *amountp = amt;
    const int tracing = cm_payrule_tracing(cmop);
    auto debit = [&](SYMVAR_INFO *vp) {
        vp->symvar_value -= amt;
        if (tracing)
            cm_dbg_printf(cmop, "!!!!  $%.2f %s decrease to subaccount %s ; now is $ %.0f\n", amt, label ? label : "",
                          vp->symvar_name ? vp->symvar_name : "?", vp->symvar_value);
    };
    // Debits wait until every cap has been applied, so all the subaccounts drop by the final
    // amount. A payment of 600 takes 600 from the first and 600 from each further one; it is not
    // divided among them.
    debit(ep);
    for (SYMVAR_INFO *fp : further) debit(fp);
}
