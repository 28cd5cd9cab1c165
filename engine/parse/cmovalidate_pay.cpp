/*
** The subject to: and pay: checks of the rule pass. The pay: checks leave
** on the blocks and the rule the marks by which the period engine knows what the rules pay. Forms whose
** checks are not built yet stop with "not yet supported" naming the form.
*/
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/model/cmorules.h"
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmovalidate.h"
#include "engine/runtime/cmoerr.h"

namespace {

// One number can mean different things by list: 9 is SUBJ_PAYOUT_PCT in a subject part and
// PK_CONCURRENT in a pay part. A prp_kind must be compared only with the names for its own list.
enum {
    SUBJ_AMORT_SCHED = 0, SUBJ_BALANCE_SCHED = 1, SUBJ_FACTOR_SCHED = 2, SUBJ_CEILING = 3, SUBJ_PAYOUT_PCT = 9,
    SUBJ_SUBACCOUNT = 7,
    PK_ACCRUE = 1, PK_RETURN_ACCRUAL = 3, PK_ORIGINAL_RATIO = 5, PK_REDUCE = 6, PK_CONCURRENT = 9, PK_RATIO = 10,
    WHEN_DATE = 15,
    PW_PRINCIPAL = 0, PW_BALANCE = 1, PW_NEGAM = 16
};

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

void fatal_at(CMO *cmop, int32_t line, const std::string &msg)
{
    // At a negative error level the check is silent and the caller simply goes on.
    if (cmopars_errlevel(cmop) < 0) return;
    const int32_t saved = cmop->cmo_cur_lineno;
    // The part's own line stands in for the current one while the error is raised, and the old
    // line is put back if the call returns.
    cmop->cmo_cur_lineno = line;
    fatal(cmop, msg);
    cmop->cmo_cur_lineno = saved;
}

// Block numbers run from 1 to cmo_nblocks; an argument code outside that range is something else,
// such as a keyword or a number.
bool is_block(CMO *cmop, int code) { return code >= 1 && code <= cmop->cmo_nblocks; }

BLOCK *block_of(CMO *cmop, int blockno)
{
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next)
        if (b->pb_blockno == blockno) return b;
    return nullptr;
}

/* A number of a PROPORTION segment: the reader keeps a whole number as
** its code, without a name; a block or tranche argument carries its name. */
bool proportion_number(const PAY_RULE_ARG *a, double &v)
{
    if (a->prap_code == PRAP_NUMBER) {
        v = a->prap_number;
        return true;
    }
    // A code below PRAP_JUMPS_BASE could also be a block, so the empty name and the negative
    // tranche number are what show it to be a plain number. A bare 60 is kept as code 60 and gives
    // v = 60.
    if (a->prap_code >= 0 && a->prap_code < PRAP_JUMPS_BASE && !a->prap_name[0] && a->prap_trno < 0) {
        v = a->prap_code;
        return true;
    }
    return false;
}

/* "PROPORTION" with numbers only: the sum check. Block segments and the
** schedule groups are not built yet. */
void proportion_steps(CMO *cmop, PAY_RULE_PART *p)
{
    if (p->prp_nsegs < 2) fatal_at(cmop, p->prp_line, "Rule requires at least one semicolon (;).");
    double total = 0.0;
    bool check = false;
    for (int s = 0; s < p->prp_nsegs; s++) {
        // Only the first argument of each segment is looked at, and empty segments are passed
        // over.
        PAY_RULE_ARG *a = p->prp_segs[s];
        if (!a) continue;
        cmop->cmo_cur_lineno = a->prap_line;
        double v = 0.0;
        if (proportion_number(a, v)) {
            /* A whole number the reader kept as its code becomes a number. */
            a->prap_number = v;
            // After this the 60 of a segment can't be taken for block 60, since the code no longer
            // holds the value.
            a->prap_code = PRAP_NUMBER;
            if (s == 0) {
                total = v;
                check = true;
            } else {
                total += v;
            }
            continue;
        }
        cm_not_yet_supported(cmop, "validate_subjto_rules", "subject to: PROPORTION of blocks or #vars");
    }
    // Numbers that nearly add up to 100 are taken for percentages with a slip, others for plain
    // proportions. 60 and 35 make 95 and raise; 3 and 2 make 5 and pass. Rounding is allowed for:
    // 99.9999999 passes, 99.99 does not. The check needs a number in the first segment.
    if (check && total > 89.9 && total < 111.0 && !(total >= 99.999999 && total <= 100.000001))
        fatal_at(cmop, p->prp_line, cmopars_fmt("PROPORTIONs check do not sum to 100%%. Sum is %.8f", total));
}

} // namespace

void validate_subjto_rules(CMO *cmop, PAY_RULE *rulep)
{
    bool payout_pct = false;
    for (PAY_RULE_PART *p = rulep->pr_subject; p; p = p->prp_next) {
        switch (p->prp_kind) {
        case SUBJ_PAYOUT_PCT:
            if (payout_pct) fatal_at(cmop, p->prp_line, "can't have multiple subject to: PAYOUT_PCT rule");
            payout_pct = true;
            cm_not_yet_supported(cmop, "validate_subjto_rules", "subject to: PAYOUT_PCT");
        case SUBJECT_PROPORTION:
            proportion_steps(cmop, p);
            break;
        case SUBJ_AMORT_SCHED:
        case SUBJ_BALANCE_SCHED:
        case SUBJ_FACTOR_SCHED:
            cm_not_yet_supported(cmop, "validate_subjto_rules", "subject to: schedules");
        case SUBJ_SUBACCOUNT:
            cm_not_yet_supported(cmop, "validate_subjto_rules", "subject to: SUBACCOUNT");
        default:
            break; /* no segment checks */
        }
    }
    // proportion_steps leaves the line of the last segment it read; clearing it keeps later errors
    // from pointing there.
    cmop->cmo_cur_lineno = 0;
}

// Works in two passes: first the mix of tranches over the whole rule, then each pay part by
// itself. The second pass refuses unsupported forms before it marks any block of that part, and
// checks the number of segments last.
void cm_validate_pay_rules(CMO *cmop, PAY_RULE *rulep)
{
    /* EXCHANGE tranches and others may not be mixed in one rule. */
    if (!rulep->pr_has_writedown_pay) {
        const TRANCHE *first = nullptr;
        for (PAY_RULE_PART *p = rulep->pr_pay; p; p = p->prp_next) {
            if (p->prp_class) continue;
            // Parts of these kinds are left out of the mix test, so their arguments don't decide
            // whether the rule pays EXCHANGE tranches.
            switch (p->prp_kind) {
            case PAY_CREDIT_ENHANCEMENT: case PAY_SERVFEE: case PAY_CASH_ACCOUNT: case 18: case 19:
            case PAY_BUY_COLLAT: case 21: case 22: case 23: case PK_ACCRUE:
                continue;
            default:
                break;
            }
            for (int s = 0; s < p->prp_nsegs; s++)
                for (PAY_RULE_ARG *a = p->prp_segs[s]; a; a = a->prap_next) {
                    if (!is_block(cmop, a->prap_code)) continue;
                    const TRANCHE *t = trp_from_blockno(cmop, a->prap_code, 1, nullptr);
                    if (!t) continue;
                    // The first tranche found sets the measure. Later ones are compared only on
                    // being EXCHANGE or not, so other kinds may be mixed freely.
                    if (!first) {
                        first = t;
                    } else if ((t->t_kind == TRANCHE_KIND_EXCHANGE) != (first->t_kind == TRANCHE_KIND_EXCHANGE)) {
                        fatal(cmop, cmopars_fmt("EXCHANGE tranches and other tranches can't be mixed in one payrule. %s %s ",
                                                first->t_name, t->t_name));
                    }
                }
        }
        if (first && first->t_kind == TRANCHE_KIND_EXCHANGE)
            cm_not_yet_supported(cmop, "cm_validate_pay_rules", "pay: EXCHANGE tranches");
    }

    for (PAY_RULE_PART *p = rulep->pr_pay; p; p = p->prp_next) {
        // Lets errors raised without a line of their own point at the part's first argument.
        if (p->prp_nsegs > 0 && p->prp_segs[0]) cmop->cmo_cur_lineno = p->prp_segs[0]->prap_line;
        if (p->prp_class) cm_not_yet_supported(cmop, "cm_validate_pay_rules", "class-level pay:");
        if (rulep->pr_has_writedown_pay || rulep->pr_has_notional_pay)
            cm_not_yet_supported(cmop, "cm_validate_pay_rules", "pay: WRITEDOWN, WRITEUP or NOTIONAL_BALANCE");
        // Only principal and balance pass; other values stop with their name from paywhat_list.
        if (p->prp_paywhat != PW_PRINCIPAL && p->prp_paywhat != PW_BALANCE)
            cm_not_yet_supported(cmop, "cm_validate_pay_rules", (std::string("pay: ") + paywhat_list[p->prp_paywhat]).c_str());
        switch (p->prp_kind) {
        case PAY_CONSTANT_RATIO: case PAY_SEQUENTIAL: case PAY_PRO_RATA: case PK_CONCURRENT: case PK_RATIO:
            break;
        default:
            cm_not_yet_supported(cmop, "cm_validate_pay_rules", (std::string("pay: ") + pay_list[p->prp_kind]).c_str());
        }
        /* A rule under WHEN: DATE(..., CROSSOVER) pays no principal by rules. */
        if (rulep->pr_when && rulep->pr_when->prp_kind == WHEN_DATE)
            cm_not_yet_supported(cmop, "cm_validate_pay_rules", "pay: under when: DATE");

        /* Principal marks, and RATIO leading codes into numbers. */
        const int nsegs = p->prp_kind == PAY_CONSTANT_RATIO ? std::min(p->prp_nsegs, 1) : p->prp_nsegs;
        for (int s = 0; s < nsegs; s++) {
            PAY_RULE_ARG *first = p->prp_segs[s];
            for (PAY_RULE_ARG *a = first; a; a = a->prap_next) {
                if (!is_block(cmop, a->prap_code)) continue;
                BLOCK *b = block_of(cmop, a->prap_code);
                if (!b) continue;
                b->pb_princ_by_rules = 1;
                if (rulep->pr_from_spread) b->pb_paid_from_spread = 1;
                // Each block overwrites the one before, so the rule ends up with the last block
                // marked, across all its parts.
                rulep->pr_principal_blockno = a->prap_code;
                if (p->prp_kind == PAY_CONSTANT_RATIO) b->pb_bal_before_pmt = 0.0;
            }
            if (p->prp_kind == PK_RATIO && first && first->prap_code >= 0) {
                // The reader keeps the whole number that opens a RATIO segment as its code. A
                // leading 3 becomes prap_number 3.0 with the code PRAP_NUMBER. Only the first
                // argument is changed; the others keep their codes.
                first->prap_number = first->prap_code;
                first->prap_code = PRAP_NUMBER;
            }
        }

        /* Segment shapes by kind. */
        if (p->prp_kind == PAY_SEQUENTIAL) {
            // A semicolon starts a new segment, so more than one segment means the rule contained
            // one.
            if (p->prp_nsegs > 1) fatal_at(cmop, p->prp_line, "Rule doesn't allow semicolons.");
        } else if (p->prp_kind == PAY_PRO_RATA && p->prp_nsegs == 1) {
            // Codes 9601 to 9635 are keywords that PRO_RATA takes only when the rule has a
            // semicolon. The name in the message is found by taking PRAP_ARGKEY_BASE off the code.
            for (PAY_RULE_ARG *a = p->prp_segs[0]; a; a = a->prap_next)
                if (a->prap_code >= 9601 && a->prap_code <= 9635)
                    fatal_at(cmop, p->prp_line,
                             cmopars_fmt("Bad use of %s keyword in a PRO_RATA payment rule without ';'",
                                         argkey_list[a->prap_code - PRAP_ARGKEY_BASE]));
        } else if (p->prp_kind == PK_CONCURRENT || p->prp_kind == PK_RATIO) {
            // CONCURRENT and RATIO set segments against each other, so a single one is an error.
            if (p->prp_nsegs < 2) fatal_at(cmop, p->prp_line, "Rule requires at least one semicolon.");
            for (int s = 0; s < p->prp_nsegs; s++)
                for (PAY_RULE_ARG *a = p->prp_segs[s]; a; a = a->prap_next) {
                    // The block is looked up only for codes in the block range; keywords and
                    // numbers give null and are passed over.
                    BLOCK *b = is_block(cmop, a->prap_code) ? block_of(cmop, a->prap_code) : nullptr;
                    if (b && b->pb_notional_kind)
                        cm_not_yet_supported(cmop, "cm_validate_pay_rules", "NOTIONAL blocks in CONCURRENT or RATIO");
                }
        }
    }
}
