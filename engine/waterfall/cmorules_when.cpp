/*
** WHEN: whether a payment rule runs in the current period. The conditions
** of the chain are joined by AND and OR and evaluated in order, each shown
** by the payment-rule debugger; and the value of a rule argument, which
** the other rule parts read too.
*/
#include <cstdio>

#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/cmosched_val.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

// Kinds 1 to 4 are the jump tests that carry their comparator in the kind itself; 2 and 3 have no
// name here but reach jump_test through the default case of evaluate. Their numbering must stay
// one above the CMP_ codes, because jump_test subtracts 1 to get the comparator. A kind added at
// the end needs W_LAST raised too, or cmo_when reports it as illegal.
enum {
    W_IS_THERE = 0, W_JUMP_LT = 1, W_JUMP_GE = 4, W_IS_AFTER = 5, W_IS_BEFORE = 6, W_JUMP_TRIGGERED = 7,
    W_NOT_THERE = 8, W_IS_MONTH = 9, W_ON_OR_AFTER = 10, W_ON_OR_BEFORE = 11, W_IS_TRUE = 12, W_JUMP = 13,
    W_INDEX = 14, W_DATE = 15, W_LAST = 15
};
enum { CMP_LT = 0, CMP_LE = 1, CMP_GT = 2, CMP_GE = 3, CMP_EQ = 4, CMP_NE = 5 };
enum { ARG_PRIOR = 9601, ARG_PRINCPMT = 9611, ARG_CROSSOVER = 9620, ARG_NOLIMIT = 9629 };
enum { MOD_NOT = 9501, JUMP_SLIPPERY = 990, JUMP_STICKY = 991 };
enum { BASIS_BALANCE = 9100, BASIS_FACTOR = 9101, BASIS_REDUCE_FACTOR = 9102, BASIS_PRINCIPAL = 9103 };
// Compared for exact equality with what cm_schedule_val returns; a match means the jump can't
// trigger in this period.
constexpr double kNoSchedValue = 9999999.0;

PAY_RULE_ARG *first_arg(const PAY_RULE_PART *partp)
{
    return partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
}

/* The date a date test compares with. */
long date_of_arg(CMO *cmop, PAY_RULE_ARG *a)
{
    // Date 0 lies before any real date, so with no argument the "after" kinds hold and the
    // "before" kinds fail.
    if (!a) return 0;
    // The block number sits in the argument after this code. Until the block has a first principal
    // payment date, the answer is 99999999, later than any YYYYMMDD date, so a "before" test holds
    // and an "after" test fails.
    if (a->prap_code == ARG_PRINCPMT) {
        const BLOCK *bp = a->prap_next ? cmo_blockno_p(cmop, a->prap_next->prap_code) : nullptr;
        if (!bp) {
            cm_block_errdieno(cmop, a->prap_next ? a->prap_next->prap_code : 0);
            return 99999999;
        }
        return bp->pb_first_princ_pmt_date > 0 ? (long)bp->pb_first_princ_pmt_date : 99999999;
    }
    if (a->prap_code == ARG_CROSSOVER) return cmop->cmo_crossover_date > 0 ? (long)cmop->cmo_crossover_date : 99999999;
    return (long)cm_arg_dblval(cmop, a);
}

// The four named kinds take the date as their first argument, while W_DATE takes a comparator
// first and the date second. W_IS_AFTER accepts the date itself, which makes it the exact opposite
// of W_IS_BEFORE.
int date_test(CMO *cmop, PAY_RULE_PART *partp)
{
    PAY_RULE_ARG *a = first_arg(partp);
    const long cur = (long)cmop->cmo_curdate;
    switch (partp->prp_kind) {
    case W_IS_AFTER:
    case W_ON_OR_AFTER: return cur >= date_of_arg(cmop, a);
    case W_IS_BEFORE: return cur < date_of_arg(cmop, a);
    case W_ON_OR_BEFORE: return cur <= date_of_arg(cmop, a);
    default: break;
    }
    const long d = date_of_arg(cmop, a ? a->prap_next : nullptr);
    switch (a ? a->prap_code : -1) {
    case CMP_LT: return cur < d;
    case CMP_LE: return cur <= d;
    case CMP_GT: return cur > d;
    case CMP_GE: return cur >= d;
    case CMP_EQ: return cur == d;
    case CMP_NE: return cur != d;
    default: cm_prap_errdie(cmop, a, partp->prp_line, "Bad DATE boolean"); return 0;
    }
}

/* Compares an actual amount with a threshold within one millionth. */
int tolerant_compare(CMO *cmop, PAY_RULE_ARG *cmpargp, int line, int cmp, double actual, double threshold,
                     const char *bad)
{
    // The margin is relative to the threshold. Against 1,000,000, an actual of 1,000,000.50 passes
    // CMP_LE (below 1,000,001) and CMP_GE (above 999,999) but neither strict test, so rounding
    // noise can't tip a strict comparison. CMP_EQ and CMP_NE are not accepted here and end in the
    // error.
    switch (cmp) {
    case CMP_LT: return actual < 0.999999 * threshold;
    case CMP_LE: return actual < 1.000001 * threshold;
    case CMP_GT: return actual > 1.000001 * threshold;
    case CMP_GE: return actual > 0.999999 * threshold;
    default: cm_prap_errdie(cmop, cmpargp, line, bad); return 0;
    }
}

// Compares collateral with a schedule and records a hit in the schedule's sched_state, which
// W_JUMP_TRIGGERED reads later. Kinds 1 to 4 have the arguments schedule, type; W_JUMP has
// comparator, schedule, type, so its list is advanced by one before the common part.
int jump_test(CMO *cmop, PAY_RULE_PART *partp, int tracing)
{
    PAY_RULE_ARG *a = first_arg(partp);
    PAY_RULE_ARG *cmpargp = a;
    // For example W_JUMP_GE, 4, becomes CMP_GE, 3.
    int cmp = partp->prp_kind - 1;
    if (partp->prp_kind == W_JUMP) {
        cmp = a ? a->prap_code : -1;
        a = a ? a->prap_next : nullptr;
    }
    const int schedno = a ? a->prap_code : 0;
    SCHED *sp = cmo_schedno_p(cmop, schedno);
    if (!sp) {
        cm_sched_errdieno(cmop, schedno);
        return 0;
    }
    const PAY_RULE_ARG *typep = a->prap_next;
    // With no type argument the jump is slippery; a type other than JUMP_SLIPPERY makes it sticky.
    const bool sticky = typep && typep->prap_code != JUMP_SLIPPERY;
    // A sticky jump stays true once the state is set, even if the collateral is back on the other
    // side of its schedule, so neither is looked up again.
    if (sticky && sp->sched_state) {
        if (tracing) cm_dbg_printf(cmop, "j  j  Sticky-type Jump was already triggered.\n");
        return 1;
    }
    double sched = cm_schedule_val(cmop, sp, (long)cmop->cmo_curdate, 1);
    double actual = 0.0;
    int result = 0;
    if (sched != kNoSchedValue) {
        GROUP *gp = cm_coll_groupp(cmop, 0);
        if (!gp) {
            cm_group_errdieno(cmop, 0);
            return 0;
        }
        switch (sp->sched_ruletype) {
        case BASIS_BALANCE: actual = cm_coll_bal_lagmon(cmop, 0, 0); break;
        // The schedule value is a percentage of the group's original balance: 45 on an original
        // 200,000,000 gives a threshold of 90,000,000.
        case BASIS_FACTOR:
            actual = cm_coll_bal_lagmon(cmop, 0, 0);
            sched = sched * gp->group_origbal * 0.01;
            break;
        // Here principal is measured against a percentage of cmo_deal_bal: 2 on 150,000,000 gives
        // 3,000,000.
        case BASIS_REDUCE_FACTOR:
            actual = cm_coll_princ(cmop, 0, 0);
            sched = sched * cmop->cmo_deal_bal * 0.01;
            break;
        case BASIS_PRINCIPAL: actual = cm_coll_princ(cmop, 0, 0); break;
        default:
            cm_prap_errdie(cmop, a, partp->prp_line, "Bad JUMP sched type");
            // With both sides zero, every comparison in tolerant_compare is false, so an unknown
            // basis can't trigger the jump.
            actual = sched = 0.0;
            break;
        }
        result = tolerant_compare(cmop, cmpargp, partp->prp_line, cmp, actual, sched, "Bad JUMP comparator");
    } else {
        sched = kNoSchedValue;
    }
    // Has to be worked out before sched_state is set below, or the trace would never report the
    // first trigger.
    const bool first_time = result && sticky && !sp->sched_state;
    if (tracing)
        cm_dbg_printf(cmop, "\nj  j  %ld Actual amt = $ %.0f, scheduled amt = $ %.0f\n       %s%s\n",
                      (long)cmop->cmo_curdate, actual, sched, result ? "JUMP is triggered" : "JUMP isn't triggered",
                      first_time ? ", FROM NOW ON !!" : ".");
    if (result) {
        sp->sched_state = 1;
        if (!sticky) cmop->cmo_slippery_jump = 1;
    }
    return result;
}

// The arguments run: optional ARG_PRIOR, index, comparator, threshold, type, date. Each pointer is
// taken from the one before, so a short list leaves the later ones null.
int index_test(CMO *cmop, PAY_RULE_PART *partp, int tracing)
{
    PAY_RULE_ARG *a = first_arg(partp);
    const bool prior = a && a->prap_code == ARG_PRIOR;
    if (prior) a = a->prap_next;
    PAY_RULE_ARG *cmpargp = a ? a->prap_next : nullptr;
    PAY_RULE_ARG *threshp = cmpargp ? cmpargp->prap_next : nullptr;
    PAY_RULE_ARG *typep = threshp ? threshp->prap_next : nullptr;
    PAY_RULE_ARG *datep = typep ? typep->prap_next : nullptr;
    // When cmo_pool_deal_type is set and a date is given, the date alone decides and the index is
    // not read.
    if (cmop->cmo_pool_deal_type && typep && datep) return (long)cmop->cmo_curdate >= (long)cm_arg_dblval(cmop, datep);
    if (!a) {
        cm_index_errdieno(cmop, 0);
        return 0;
    }
    const int indexno = a->prap_code;
    // The extended entries must be filled in before the lookup below can find an index numbered
    // past the current count.
    if (indexno >= cmop->cmo_n_index_info) cm_fill_deal_extended_index_info(cmop);
    INDEX_INFO *ip = cm_deal_index_info(cmop, indexno);
    if (!ip) {
        cm_index_errdieno(cmop, indexno);
        return 0;
    }
    const bool sticky = typep && typep->prap_code == JUMP_STICKY;
    // The latch is kept on the index record, not on the rule, so sticky tests on the same index
    // share it.
    if (sticky && ip->cmi_trigger) return 1;
    const double v = cm_get_index_val2(cmop, indexno, "IAC", nullptr, nullptr, prior ? 1 : 0);
    if (tracing) cm_dbg_printf(cmop, "    %sIndex %s is %f\n", prior ? "PRIOR " : "", a->prap_name, v);
    const double thresh = cm_arg_dblval(cmop, threshp);
    const int result = tolerant_compare(cmop, cmpargp, partp->prp_line, cmpargp ? cmpargp->prap_code : -1, v, thresh,
                                        "Bad INDEX comparator");
    if (result && sticky) ip->cmi_trigger = 1;
    return result;
}

int evaluate(CMO *cmop, PAY_RULE_PART *partp, int tracing)
{
    PAY_RULE_ARG *a = first_arg(partp);
    switch (partp->prp_kind) {
    case W_IS_THERE: return cmo_is_there(cmop, partp);
    case W_NOT_THERE: return !cmo_is_there(cmop, partp);
    case W_IS_AFTER:
    case W_IS_BEFORE:
    case W_ON_OR_AFTER:
    case W_ON_OR_BEFORE:
    case W_DATE: return date_test(cmop, partp);
    case W_IS_MONTH: {
        // The date is YYYYMMDD: 20240315 / 100 is 202403, and the remainder by 100 is month 3. One
        // match in the list is enough.
        const long month = ((long)cmop->cmo_curdate / 100) % 100;
        for (; a; a = a->prap_next)
            if (a->prap_code == month) return 1;
        return 0;
    }
    // Values up to 1e-5 count as false, which covers rounding residue and all negative results.
    case W_IS_TRUE: return a && a->prap_expr && cm_eval_expr(cmop, a->prap_expr) > 1e-5;
    // Only reads the state and compares nothing, so it depends on a jump test on that schedule
    // having run earlier.
    case W_JUMP_TRIGGERED: {
        SCHED *sp = a ? cmo_schedno_p(cmop, a->prap_code) : nullptr;
        if (!sp) {
            cm_sched_errdieno(cmop, a ? a->prap_code : 0);
            return 0;
        }
        return sp->sched_state ? 1 : 0;
    }
    case W_INDEX: return index_test(cmop, partp, tracing);
    default: return jump_test(cmop, partp, tracing);
    }
}

} // namespace

// Special codes are tried first, then the range of defined variables; a code that fits neither is
// itself the value.
double cm_arg_dblval(CMO *cmop, PAY_RULE_ARG *argp)
{
    if (!argp) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Floating-point pay rule argument is missing", "", "");
        return 0.0;
    }
    const int code = argp->prap_code;
    switch (code) {
    case ARG_NOLIMIT: return 1e20;
    case PRAP_EXPR: return argp->prap_expr ? cm_eval_expr(cmop, argp->prap_expr) : 0.0;
    case PRAP_DATE: return (double)argp->prap_date;
    case PRAP_NUMBER: return argp->prap_number;
    case PRAP_SUPER_ALONE: return 1e21;
    default: break;
    }
    if (code >= PRAP_VAR_BASE && code < PRAP_VAR_BASE + cmop->cmo_n_definevars) {
        int var = code - PRAP_VAR_BASE;
        SYMVAR_INFO *ep = cm_symvar_entry(cmop, var);
        // Variables 0 to 9 are returned as stored; later ones that have a definition are evaluated
        // again before they are read.
        if (var > 9 && ep) {
            // A rolling variable stands for one element per period, so the number and its entry
            // are both switched to the current period's element before evaluation.
            if (ep->symvar_rolling_base) {
                var = cm_translate_rolling_array(cmop, var, cmop->cmo_curper);
                ep = cm_symvar_entry(cmop, var);
            }
            if (ep && ep->symvar_definevarp)
                cm_eval_dynamic_definevar_full(cmop, var, ep->symvar_definevarp, cmop->cmo_collat_per, 0, 0);
        }
        return ep ? ep->symvar_value : 0.0;
    }
    return (double)code;
}

// True as soon as one listed block still has a balance, so W_NOT_THERE needs all of them paid
// down. An unknown block is reported and skipped, and an empty list gives 0.
int cmo_is_there(CMO *cmop, PAY_RULE_PART *partp)
{
    for (PAY_RULE_ARG *a = first_arg(partp); a; a = a->prap_next) {
        const BLOCK *bp = cmo_blockno_p(cmop, a->prap_code);
        if (!bp) {
            cm_block_errdieno(cmop, a->prap_code);
            continue;
        }
        // A residue below 0.0005 counts as paid off.
        if (bp->pb_balance >= 0.0005) return 1;
    }
    return 0;
}

// An empty chain is true. Evaluation stops as soon as the answer is known, which groups the chain
// from the right: A OR B AND C is A OR (B AND C), while A AND B OR C is A AND (B OR C). Conditions
// after the stop are not evaluated, so a jump or index test among them sets no trigger that
// period.
int cmo_when(CMO *cmop, PAY_RULE_PART *chain)
{
    const int tracing = cm_payrule_tracing(cmop);
    int shown = 0, result = 1;
    for (PAY_RULE_PART *partp = chain; partp; partp = partp->prp_next) {
        if (tracing) {
            if (shown++ && cmop->cmo_dbg_meta) cm_dbg_printf(cmop, "<META: EOR>\n");
            cmop->cmo_payrule_curline = partp->prp_line;
            cm_display_payrule(cmop, partp, when_list, "    When");
        }
        // Without this check a kind above W_LAST would fall into evaluate's default and be treated
        // as a jump.
        if (partp->prp_kind > W_LAST)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Illegal CMO_WHEN", "", "");
        const int raw = evaluate(cmop, partp, tracing) ? 1 : 0;
        const bool negated = partp->prp_modifier == MOD_NOT;
        if (tracing) {
            if (negated)
                cm_dbg_printf(cmop, "    The test is %s\n", raw ? "FALSE" : "TRUE");
            else
                cm_dbg_printf(cmop, "    The WHEN rule is %s\n", raw ? "TRUE" : "FALSE");
        }
        const int eff = negated ? !raw : raw;
        // True before an OR settles the chain as true; false without an OR settles it as false. In
        // the other two cases the next condition decides.
        if (eff && partp->prp_or_next) break;
        if (!eff && !partp->prp_or_next) {
            result = 0;
            break;
        }
    }
    if (tracing) {
        if (shown && cmop->cmo_dbg_meta) cm_dbg_printf(cmop, "<META: EOR>\n");
        cmop->cmo_payrule_curline = 0;
    }
    return result;
}
