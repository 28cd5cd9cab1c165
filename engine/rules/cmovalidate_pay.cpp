/*
** The subject to: and pay: checks of the rule pass. The pay: checks leave
** on the blocks and the rule the marks by which the period engine knows what the rules pay. Forms whose
** checks are not built yet stop with "not yet supported" naming the form.
*/
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/records/cmodisplay_name.h"
#include "engine/rules/cmopayrule_agg.h"
#include "engine/collat/loanterms/cmoloanterm_int.h"
#include "engine/rules/cmobalcheck.h"
#include "engine/load/cmodealref.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"

namespace {

// Takes one payment rule at a time and tests its parts in list order: validate_subjto_rules walks
// pr_subject and cm_validate_pay_rules walks pr_pay. Both change the rule while checking it,
// turning balances into PROPORTION numbers and credit names into codes, and set flags on the rule,
// blocks, classes, schedules and deal. cmo_cur_lineno is shared state that follows the argument
// being checked, so helpers that need another line borrow it and put it back. Findings are either
// fatal or graded against the deal's error level. The pay walk also carries a list of classes from
// part to part, which makes part order matter.
enum {
    SUBJ_AMORT_SCHED = 0, SUBJ_BALANCE_SCHED = 1, SUBJ_FACTOR_SCHED = 2, SUBJ_CEILING = 3, SUBJ_PAYOUT_PCT = 9,
    SUBJ_SUBACCOUNT = 7,
    PK_ACCRUE = 1, PK_RETURN_ACCRUAL = 3, PK_ORIGINAL_RATIO = 5, PK_REDUCE = 6, PK_CONCURRENT = 9, PK_RATIO = 10,
    WHEN_DATE = 15
};
// The VALTEST_ values set how strictly a schedule is tested. In BALANCE and FACTOR parts
// VALTEST_OK skips the tests of rises and of the starting value, VALTEST_TEST refuses any rise,
// and VALTEST_UPDOWN refuses a rise that comes after a fall.
enum { MOD_CURRENT = 9503, VALTEST_TEST = 0, VALTEST_OK = 1, VALTEST_UPDOWN = 2 };
/* from_list kinds. */
enum {
    // These are compared with prp_kind, and the same prp_kind indexes from_list for a message, so
    // the values must stay in step with that table.
    FROM_SPREAD = 2, FROM_REMAINING_CONSTRAINED = 3, FROM_SUBACCOUNT_KIND = 4, FROM_CREDIT_KIND = 7,
    FROM_NONSUP_INTSHORT = 8, FROM_TEST_FROM = 12
};

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// Reports msg against a given source line by lending that line to cmo_cur_lineno for the one call.
// A negative error level mutes it.
void fatal_at(CMO *cmop, int32_t line, const std::string &msg)
{
    if (cmopars_errlevel(cmop) < 0) return;
    const int32_t saved = cmop->cmo_cur_lineno;
    cmop->cmo_cur_lineno = line;
    fatal(cmop, msg);
    // Put back for the case that the call returns, so that later messages keep the line of the
    // argument under check.
    cmop->cmo_cur_lineno = saved;
}

// Mutes the message at a negative error level as fatal_at does, but leaves the current line as it
// is. Plain fatal makes no such test.
void checked_fatal(CMO *cmop, const std::string &msg)
{
    if (cmopars_errlevel(cmop) >= 0) fatal(cmop, msg);
}

// Block codes start at 1, so 0 and codes above cmo_nblocks, such as the keyword codes, are not
// taken for blocks.
bool is_block(CMO *cmop, int code) { return code >= 1 && code <= cmop->cmo_nblocks; }

// Searches the block list by number and gives null when no block has it, so callers must test the
// result even after is_block.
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
    // The empty name and the negative tranche number tell a number from a block. A plain 60 gives
    // 60.0, while block 60 carries its name and is left to the caller. A bare 0 counts as the
    // number 0.
    if (a->prap_code >= 0 && a->prap_code < PRAP_JUMPS_BASE && !a->prap_name[0] && a->prap_trno < 0) {
        v = a->prap_code;
        return true;
    }
    return false;
}

/* PROPORTION: numbers are summed; block segments become their balances
** (unless CURRENT); the sum must be 100 when it is near 100. */
void proportion_steps(CMO *cmop, PAY_RULE_PART *p)
{
    if (p->prp_nsegs < 2) fatal_at(cmop, p->prp_line, "Rule requires at least one semicolon (;).");
    double total = 0.0;
    bool check = false;
    for (int s = 0; s < p->prp_nsegs; s++) {
        PAY_RULE_ARG *a = p->prp_segs[s];
        // An empty segment is passed over without touching the running total or the decision to
        // check it.
        if (!a) continue;
        cmop->cmo_cur_lineno = a->prap_line;
        double v = 0.0;
        if (proportion_number(a, v)) {
            /* A whole number the reader kept as its code becomes a number. */
            a->prap_number = v;
            // Left as a plain code, 60 could still pass is_block and be read as block 60.
            a->prap_code = PRAP_NUMBER;
            // Only a number in the first segment turns the sum test on. Numbers in later segments
            // add to the total but do not turn it on again once another kind of argument has
            // turned it off.
            if (s == 0) {
                total = v;
                check = true;
            } else {
                total += v;
            }
            continue;
        }
        if (a->prap_code >= PRAP_VAR_BASE && a->prap_code < PRAP_VAR_BASE + cmop->cmo_n_definevars)
            fatal(cmop, "#var must be used inside ()");
        // With CURRENT the block arguments stay in place instead of being frozen into a number
        // now.
        if (a->prap_code > 0 && p->prp_modifier != MOD_CURRENT) {
            double orig = 0.0, cur = 0.0;
            // The balances must be read before the next call gives up the segment's argument list.
            // Only the current balance goes into the new argument; orig is filled because the
            // helper returns both.
            agg_arg_blk_bal(cmop, a, &orig, &cur);
            free_prap_list(cmop, p, s);
            auto *n = (PAY_RULE_ARG *)norvasys_sizemalloc_exact(sizeof(PAY_RULE_ARG), cmopars_sysp(cmop), nullptr);
            n->prap_code = PRAP_NUMBER;
            n->prap_number = cur;
            // A negative tranche number means the argument names no tranche, the same reading that
            // proportion_number relies on.
            n->prap_trno = -1;
            n->prap_line = p->prp_line;
            p->prp_segs[s] = n;
        }
        // Reached for any segment that was not written as a number, including one just replaced by
        // its balance: balances are weights and need not add up to 100.
        check = false;
    }
    // Totals far from 100 are taken as plain ratios. Segments 1 and 2 give 3 and pass, 60 and 39
    // give 99 and are reported, and three times 33.3333333 gives 99.9999999, which is within the
    // tolerance.
    if (check && total > 89.9 && total < 111.0 && !(total >= 99.999999 && total <= 100.000001))
        fatal_at(cmop, p->prp_line, cmopars_fmt("PROPORTIONs check do not sum to 100%%. Sum is %.8f", total));
}

/* The schedule groups of one segment of an AMORT_, BALANCE_ or
** FACTOR_SCHED part: a schedule, then blocks or classes, joined by THEN. */
void schedule_groups(CMO *cmop, PAY_RULE_PART *p, int s)
{
    PAY_RULE_ARG *g = p->prp_segs[s];
    while (g) {
        const int n = valid_sched_num(cmop, g, 1);
        // No usable schedule number ends the segment. In the first segment that is an error, while
        // in later segments a 0 is allowed and means there is no schedule to check.
        if (n <= 0) {
            if (s == 0)
                checked_fatal(cmop, "0 schedule number mustn't be in first arg section. Use 0s only after first semi-colon.");
            return;
        }
        SCHED *sp = cmo_schedno_p(cmop, n);
        if (!sp) return;
        // The marks stay on the schedule record itself. If several parts use one schedule,
        // sched_subjto_partp keeps the last of them.
        sp->sched_referenced = 1;
        valid_schedtype(cmop, sp,
                        p->prp_kind == SUBJ_BALANCE_SCHED  ? SCHED_CTX_BALANCE_SCHED
                        : p->prp_kind == SUBJ_AMORT_SCHED ? SCHED_CTX_AMORT_SCHED
                                                           : SCHED_CTX_FACTOR_SCHED);
        sp->sched_subjto_partp = p;
        // A schedule with nothing after it has no balance to be compared with, so the segment is
        // given up here.
        if (!g->prap_next) {
            fatal(cmop, "One or more blocks or tranches must follow the schedule argument.");
            return;
        }
        double orig = 0.0, B = 0.0;
        // The sum starts behind the schedule argument, and the returned argument is where the next
        // schedule group begins. B is the current balance of this group alone and is what the
        // value tests below use.
        PAY_RULE_ARG *next = agg_arg_blk_bal(cmop, g->prap_next, &orig, &B);
        char name[300];
        cm_sprintf_sched_name(name, sizeof name, sp);
        // At least two values are needed to compare neighbours. AMORT_SCHED is left out here and
        // has its own test further down.
        if (p->prp_kind != SUBJ_AMORT_SCHED && sp->sched_valtest != VALTEST_OK && sp->sched_nvals >= 2) {
            bool went_down = false;
            for (int i = 1; i < sp->sched_nvals; i++) {
                const double prev = sp->sched_vvals[i - 1], v = sp->sched_vvals[i];
                if (v < prev) went_down = true;
                // Equal neighbours are neither a rise nor a fall, so a flat stretch leaves
                // went_down as it was.
                if (v <= prev) continue;
                // With VALTEST_UPDOWN the values 100, 110, 105, 108 pass the first rise, set
                // went_down at 105 and are reported at 108. The date shown is that of the value
                // before the rise, here the one for 105.
                if (sp->sched_valtest == VALTEST_TEST)
                    fatal(cmop, cmopars_fmt("BALANCE/FACTOR schedule must not ever increase over time.\nUse VALUES UPDOWN "
                                            "for PAC-Z. %s %ld",
                                            name, (long)sp->sched_vdates[i - 1]));
                else if (went_down)
                    fatal(cmop, cmopars_fmt("BALANCE/FACTOR schedule must not ever go up-down-up\nUse VALUES OK for "
                                            "weird. %s %ld",
                                            name, (long)sp->sched_vdates[i - 1]));
                went_down = false;
            }
        }
        // The starting value is compared only while the deal is at factor 1; a deal marked
        // otherwise skips it.
        if (!cmop->cmo_not_at_factor1 && sp->sched_nvals >= 1) {
            const double v0 = sp->sched_vvals[0];
            // The first value may differ from the block balance by one part in ten thousand: for a
            // balance of 1,000,000 anything from 999,900 to 1,000,100 passes.
            if (p->prp_kind == SUBJ_BALANCE_SCHED && sp->sched_valtest != VALTEST_OK &&
                (v0 < 0.9999 * B || v0 > 1.0001 * B))
                fatal(cmop, cmopars_fmt("BALANCE schedule must start with block(s) balance, else use VALUES OK. %s $%.2f != %.2f",
                                        name, v0, B));
            else if (p->prp_kind == SUBJ_FACTOR_SCHED && sp->sched_valtest != VALTEST_OK && (v0 < 99.99 || v0 > 100.01))
                fatal(cmop, cmopars_fmt("FACTOR schedule must start with 100. %s", name));
        }
        // The balance B is handed over as the amount the amortization schedule is checked against,
        // which is why this comes after the blocks have been summed.
        if (p->prp_kind == SUBJ_AMORT_SCHED && sp->sched_valtest == VALTEST_TEST && !cmop->cmo_not_at_factor1)
            validate_amort_schedule(cmop, n, "sum of blocks", SCHED_CTX_AMORT_SCHED, nullptr, 1, B);
        // A null next ends the loop; otherwise it is the schedule argument of the group after
        // THEN.
        g = next;
    }
}

/* subject to: SUBACCOUNT: one SUBACCOUNT per rule; some from: kinds do not
** combine with it. */
void subaccount_checks(CMO *cmop, PAY_RULE *rulep)
{
    if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_SERIOUS) {
        // The flag is still set from an earlier SUBACCOUNT statement when this is a second one. A
        // deal with a paid-down date is excused.
        if (cmop->cmo_rule_has_subaccount && cmop->cmo_deal_paid_down_date == 0)
            cmopars_graded_errdie(
                cmop, CM_ERRLEVEL_SERIOUS,
                "Payment rule segment can have only one \"from:SUBACCOUNT\" or \"subject to:SUBACCOUNT\" statement");
        for (PAY_RULE_PART *f = rulep->pr_from; f; f = f->prp_next)
            switch (f->prp_kind) {
            case FROM_SPREAD: case FROM_REMAINING_CONSTRAINED: case FROM_SUBACCOUNT_KIND: case FROM_NONSUP_INTSHORT:
            case FROM_TEST_FROM:
                cmopars_graded_errdie(
                    cmop, CM_ERRLEVEL_SERIOUS,
                    cmopars_fmt("Payment rule  \"from:%s\" could not be combined with \"subject to:SUBACCOUNT\" ",
                                from_list[f->prp_kind])
                        .c_str());
                break;
            default: break;
            }
    }
    // Set last, and at every error level, so that the test above sees an earlier statement and not
    // this one.
    cmop->cmo_rule_has_subaccount = 1;
}

/* With PAYOUT_PCT: one pay part; credits drawn from: must cover RULES. */
void payout_pct_checks(CMO *cmop, PAY_RULE *rulep)
{
    // Any second pay part is refused, whatever its kind, and the message points at the first one.
    if (rulep->pr_pay && rulep->pr_pay->prp_next)
        fatal_at(cmop, rulep->pr_pay->prp_line, "can't have multiple pay rule in a segment with subject to: PAYOUT_PCT");
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_MODERATE) return;
    for (PAY_RULE_PART *f = rulep->pr_from; f; f = f->prp_next) {
        if (f->prp_kind != FROM_CREDIT_KIND) continue;
        const PAY_RULE_ARG *a = f->prp_nsegs > 0 ? f->prp_segs[0] : nullptr;
        /* from: CREDIT_ENHANCEMENT arguments carry the credit's number + 1. */
        const int no = a ? a->prap_code - 1 : -1;
        // A code of 3 means credit 2 in the vector. A part without an argument gives -1, which
        // this same range test turns away before the vector is read.
        if (no < 0 || no >= cmop->cmo_ncredits || !cmop->cmo_vcredp || !cmop->cmo_vcredp[no]) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("Bad credit_enhancement # %d", no).c_str(), "", "");
            continue;
        }
        const CREDIT_ENHANCEMENT *cp = cmop->cmo_vcredp[no];
        if (!cp->cred_covers_rules)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("CREDIT_ENHANCEMENT \"%s\" which is used in from: CREDIT_ENHANCEMENT with "
                                              "subject to: PAYOUT_PCT at line %d must be COVERS BY RULES",
                                              cm_longname(cp->cred_name), f->prp_line)
                                      .c_str());
    }
}

} // namespace

void validate_subjto_rules(CMO *cmop, PAY_RULE *rulep)
{
    for (PAY_RULE_PART *p = rulep->pr_subject; p; p = p->prp_next) {
        switch (p->prp_kind) {
        case SUBJ_PAYOUT_PCT:
            // Tested before the flag is set, so the first PAYOUT_PCT passes and a second one is
            // reported.
            if (rulep->pr_has_payout_pct) fatal_at(cmop, p->prp_line, "can't have multiple subject to: PAYOUT_PCT rule");
            rulep->pr_has_payout_pct = 1;
            break;
        case SUBJECT_PROPORTION:
            proportion_steps(cmop, p);
            break;
        case SUBJ_AMORT_SCHED:
        case SUBJ_BALANCE_SCHED:
        case SUBJ_FACTOR_SCHED:
            if (p->prp_kind == SUBJ_AMORT_SCHED) rulep->pr_has_amort_sched = 1;
            for (int s = 0; s < p->prp_nsegs; s++) {
                // Empty segments have no argument to take a line number from, and schedule_groups
                // would have nothing to walk.
                if (!p->prp_segs[s]) continue;
                cmop->cmo_cur_lineno = p->prp_segs[s]->prap_line;
                schedule_groups(cmop, p, s);
            }
            break;
        case SUBJ_SUBACCOUNT:
            subaccount_checks(cmop, rulep);
            break;
        default:
            break; /* no segment checks */
        }
    }
    // Cleared so that the checks after the walk are not reported against the last schedule
    // argument; payout_pct_checks gives the lines it needs itself.
    cmop->cmo_cur_lineno = 0;
    // Kept out of the loop because it looks at the rule's pay and from parts as a whole and need
    // run only once, even if PAYOUT_PCT was written twice.
    if (rulep->pr_has_payout_pct) payout_pct_checks(cmop, rulep);
}

namespace {

enum {
    PK_COUPON = 7, PK_AS_INTEREST = 11, PK_SAMEAS = 16, PK_RECOLLAT = 18, PK_NOWHERE = 19, PK_EXPENSE = 21,
    PK_HEDGE = 22, PK_SELL_COLLAT = 23
};
enum {
    // each_arg_before_hold tests for the whole range from ARG_HOLD_PLUS to ARG_HOLD, so a keyword
    // code placed between them would also stop its walk.
    ARG_MAX = 9613, ARG_HOLD_PLUS = 9617, ARG_HOLD = 9619, ARG_CROSSOVER = 9620,
    MOD_EXCESS = 9506, MOD_REIMBURSE_PRO_RATA = 9511, MOD_INCLUDING_PAIDDOWN = 9512
};
enum { SHORT_PRINCIPAL_LOSS = 2, PAYBACK_FALSE = 2, CLASS_DISTRIB_ROOTLIST = 4, NOTIONAL_KIND_RULES = 4 };
enum { MAX_AS_INTEREST_CLASSES = 200 };

// Tests the level before reporting, so callers can use it without a test of their own. The text is
// already built by then, which is why costly checks still return early by themselves.
void graded(CMO *cmop, int level, const std::string &msg)
{
    if (cmopars_errlevel(cmop) >= level) cmopars_graded_errdie(cmop, level, msg.c_str());
}
bool paid_down(CMO *cmop) { return cmop->cmo_deal_paid_down_date != 0; }
bool is_class(CMO *cmop, int code) { return code >= 1 && code <= cmop->cmo_nclasses; }
const char *long_name(const char *name) { return cm_longname(name); }

// Calls fn for each argument, segment by segment, with the segment's index. The link to the next
// argument is read after fn returns, so fn may change the argument but must not free it.
template <class F> void each_arg(PAY_RULE_PART *p, F fn)
{
    for (int s = 0; s < p->prp_nsegs; s++)
        for (PAY_RULE_ARG *a = p->prp_segs[s]; a; a = a->prap_next) fn(a, s);
}
/* Arguments of each segment up to the first HOLD+, HOLD- or HOLD. */
template <class F> void each_arg_before_hold(PAY_RULE_PART *p, F fn)
{
    // A hold keyword ends only its own segment; the next segment is walked again from its first
    // argument.
    for (int s = 0; s < p->prp_nsegs; s++)
        for (PAY_RULE_ARG *a = p->prp_segs[s]; a && !(a->prap_code >= ARG_HOLD_PLUS && a->prap_code <= ARG_HOLD);
             a = a->prap_next)
            fn(a);
}

/* The top deal of the deal tree. Child deals may be validated on worker
** threads while others read the mark: it is written through an atomic
** reference so that the deal record stays a plain struct. */
void mark_interest_by_rules(CMO *cmop)
{
    CMO *top = cm_thread_get_matriarch_cmop(cmop);
    if (!top) top = cmop;
    // Relaxed order is enough here, because every thread that comes through this line stores the
    // same 1 and no other data is published with it.
    std::atomic_ref<uint8_t>(top->cmo_interest_by_rules).store(1, std::memory_order_relaxed);
}

void mark_no_writedown(BLOCK *b)
{
    // A tranche that carries its own t_no_writedown keeps its blocks untouched. For other blocks
    // the two fields change together: the bar is lifted and the block is noted as written down by
    // a pay rule.
    if (b->pb_trp && b->pb_trp->t_no_writedown) return;
    b->pb_no_writedown = 0;
    b->pb_writtendown_by_pay = 1;
}

/* The EXCHANGE check of the whole rule. */
void exchange_check(CMO *cmop, PAY_RULE *rulep)
{
    // Rules flagged as having a write-down pay are left out of the EXCHANGE check altogether, as
    // are rules that pay nothing.
    if (rulep->pr_has_writedown_pay || !rulep->pr_pay) return;
    const TRANCHE *first = nullptr;
    bool class_pay = false, accrue = false;
    for (PAY_RULE_PART *p = rulep->pr_pay; p; p = p->prp_next) {
        if (p->prp_class) {
            // Arguments of a class part are class numbers and must not reach is_block, so only the
            // presence of such a part is remembered.
            class_pay = true;
            continue;
        }
        switch (p->prp_kind) {
        // Argument codes in these kinds do not name blocks: a credit argument holds the credit's
        // number + 1 and a cash account holds a group. Without the skip, code 3 would be taken for
        // block 3.
        case PAY_CREDIT_ENHANCEMENT: case PAY_SERVFEE: case PAY_CASH_ACCOUNT: case PK_RECOLLAT: case PK_NOWHERE:
        case PAY_BUY_COLLAT: case PK_EXPENSE: case PK_HEDGE: case PK_SELL_COLLAT:
            continue;
        case PK_ACCRUE:
            accrue = true;
            break;
        default:
            break;
        }
        each_arg(p, [&](PAY_RULE_ARG *a, int) {
            if (!is_block(cmop, a->prap_code)) return;
            const TRANCHE *t = trp_from_blockno(cmop, a->prap_code, 1, nullptr);
            if (!t) return;
            // The first tranche found sets the standard for the whole rule, across segments and
            // parts. Later ones must agree with it on being EXCHANGE or not; other differences of
            // kind do not matter.
            if (!first)
                first = t;
            else if ((t->t_kind == TRANCHE_KIND_EXCHANGE) != (first->t_kind == TRANCHE_KIND_EXCHANGE))
                fatal(cmop, cmopars_fmt("EXCHANGE tranches and other tranches can't be mixed in one payrule. %s %s ",
                                        long_name(first->t_name), long_name(t->t_name)));
        });
    }
    // Only now, with all parts seen and no mix reported, does the kind of the first tranche speak
    // for the rule. Ordinary rules end here unmarked.
    if (!first || first->t_kind != TRANCHE_KIND_EXCHANGE) return;
    rulep->pr_pays_exchange = 1;
    PAY_RULE_PART *p0 = rulep->pr_pay;
    if (class_pay) fatal_at(cmop, p0->prp_line, "payrule for EXCHANGE blocks and for classes may not be mixed");
    if (rulep->pr_from)
        fatal_at(cmop, rulep->pr_from->prp_line, "payrule for EXCHANGE tranches may not have \"from:\" rule");
    const PAY_RULE_ARG *a0 = p0->prp_nsegs > 0 ? p0->prp_segs[0] : nullptr;
    // An accruing part anywhere in the rule needs a limit, but MAX is looked for only as the first
    // argument of the first pay part.
    if (!rulep->pr_subject && accrue && !(a0 && a0->prap_code == ARG_MAX))
        fatal_at(cmop, p0->prp_line,
                 "payrule for EXCHANGE tranches must be constrained by \"subject to:\" rule or \"MAX\" keyword");
}

void princshort_loss_check(CMO *cmop, PAY_RULE_PART *p)
{
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_MODERATE) return;
    const char *level = p->prp_class ? "CLASS" : "BLOCK";
    if (p->prp_kind != PAY_SEQUENTIAL && p->prp_kind != PAY_PRO_RATA) {
        graded(cmop, CM_ERRLEVEL_MODERATE, cmopars_fmt("unknown %s PRINCSHORT_LOSS payrule", level));
        return;
    }
    const bool seq = p->prp_kind == PAY_SEQUENTIAL;
    // A null class is accepted, since a block need not belong to one; only an explicit
    // PAYBACK_FALSE is reported.
    auto check = [&](const CLASS *c) {
        if (c && c->class_shortfalls_payback[SHORT_PRINCIPAL_LOSS] == PAYBACK_FALSE)
            graded(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("%s %s PRINCSHORT_LOSS payrule without payback TRUE - %s", seq ? "sequential" : "pro_rata",
                               level, long_name(c->class_name)));
    };
    each_arg(p, [&](PAY_RULE_ARG *a, int s) {
        // For a sequential part only the first segment is looked at, while a pro rata part has all
        // its segments checked.
        if (seq && s > 0) return;
        if (p->prp_class) {
            if (is_class(cmop, a->prap_code)) check(cmo_classno_p(cmop, a->prap_code));
            return;
        }
        // A pro rata argument that names a tranche stands for all blocks of that tranche, so the
        // class of each one is tested instead of that of the argument's own block code.
        if (!seq && a->prap_trno >= 0 && a->prap_item) {
            for (const BLOCK_REF *e = ((const TRANCHE *)a->prap_item)->t_block_list; e; e = e->trblk_next)
                if (const BLOCK *b = is_block(cmop, e->trblk_blockno) ? block_of(cmop, e->trblk_blockno) : nullptr)
                    check(b->pb_classp);
            return;
        }
        if (const BLOCK *b = is_block(cmop, a->prap_code) ? block_of(cmop, a->prap_code) : nullptr) check(b->pb_classp);
    });
}

/* pay: SERVFEE: G = 0, or a root-listed group of a ROOT_LIST root class. */
void servfee_check(CMO *cmop, PAY_RULE_PART *p)
{
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_SERIOUS) return;
    const PAY_RULE_ARG *a = p->prp_nsegs > 0 ? p->prp_segs[0] : nullptr;
    const int G = a ? a->prap_code : 0;
    // No argument at all also counts as group 0, which any deal may use.
    if (G == 0) return;
    const CLASS *root = cmop->cmo_root_classp;
    bool ok = false;
    if (G >= 1 && root && root->class_distrib_class == CLASS_DISTRIB_ROOTLIST) ok = cm_group_is_root_listed(cmop, G);
    if (!ok) graded(cmop, CM_ERRLEVEL_SERIOUS, "\"pay SERVFEE\" is only allowed on ROOT_LIST groups");
}

void cash_account_pay_check(CMO *cmop, PAY_RULE_ARG *a)
{
    if (!a) return;
    if (a->prap_number > 0) fatal(cmop, "Correct syntax: pay: CASH_ACCOUNT(groupno)");
    const int G = a->prap_code;
    // Group 0 needs no class tree, so it is accepted before the root class is looked at.
    if (G <= 0) return;
    const CLASS *root = cmop->cmo_root_classp;
    if (!root) fatal(cmop, "For deals without class tree, only \"pay: CASH_ACCOUNT(0)\" allowed");
    if (root->class_distrib_class != CLASS_DISTRIB_ROOTLIST)
        fatal(cmop, "For deals without ROOTLIST, only \"pay: CASH_ACCOUNT(0)\" allowed");
    bool found = false;
    // The root's children are tried by position, and the group listed there may have another
    // number. If the second child lists group 5, then G = 5 is found at i = 2.
    for (int i = 1; i <= root->class_n_subclasses && !found; i++) found = cm_root_listed_group(cmop, i) == G;
    if (!found) fatal(cmop, "groupno used in \"pay: CASH_ACCOUNT(groupno)\" does not match ROOTLIST");
}

/* Each subject to: PROPORTION part of the rule must have as many segments
** as the pay part; true when the rule has one. */
bool proportions_match(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *p, const char *what)
{
    bool any = false;
    for (PAY_RULE_PART *q = rulep->pr_subject; q; q = q->prp_next) {
        if (q->prp_kind != SUBJECT_PROPORTION) continue;
        any = true;
        // Each PROPORTION part is compared, not just the first: a pay part with 3 segments needs 3
        // shares in all of them. The return value lets the caller insist that one exists.
        if (q->prp_nsegs != p->prp_nsegs)
            fatal_at(cmop, p->prp_line,
                     cmopars_fmt("%s has %d segments but its subject to : PROPORTION( ... ) line only has %d segments.  "
                                 "They must be equal.",
                                 what, p->prp_nsegs, q->prp_nsegs));
    }
    return any;
}

bool funds_from_rules(const CREDIT_ENHANCEMENT *cp) { return cp->cred_funding_blockno == CRED_BLK_RULES; }

void credit_checks(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *p)
{
    // A single segment takes the whole amount and needs no shares. REIMBURSE_PRO_RATA is excused
    // from needing a PROPORTION even with several segments.
    if (p->prp_modifier != MOD_REIMBURSE_PRO_RATA && p->prp_nsegs >= 2) {
        const bool any = proportions_match(cmop, rulep, p, "pay : CREDIT_ENHANCEMENT( ... )");
        if (!any)
            fatal_at(cmop, p->prp_line,
                     cmopars_fmt("pay : CREDIT_ENHANCEMENT( ... ) has %d segments. subject to : PROPORTION( ... ) required",
                                 p->prp_nsegs));
        if (p->prp_modifier == MOD_EXCESS)
            fatal_at(cmop, p->prp_line, "pay : EXCESS CREDIT_ENHANCEMENT( ... ) not allowed for more than 1 segments");
    }
    each_arg(p, [&](PAY_RULE_ARG *a, int) {
        CREDIT_ENHANCEMENT *cp = get_credit_credp_choice(cmop, long_name(a->prap_name));
        if (!cp) {
            fatal(cmop, cmopars_fmt("Unknown Credit Enhancement %s in pay rule", long_name(a->prap_name)));
            return;
        }
        // Adding 1 keeps code 0 free, so credit 0 is stored as 1. Whoever reads the code must
        // subtract it again, as payout_pct_checks does for the from: side.
        a->prap_code = cp->cred_no + 1;
        // A credit funded by the rules may have from:, subject to: and semicolons; the refusals
        // further down are for the others only. Returning from the lambda goes on to the next
        // argument.
        if (funds_from_rules(cp)) {
            // In a deal with a root class, a rule whose first pay part is a class part may leave
            // out the from: line.
            const bool class_first = cmop->cmo_root_classp && rulep->pr_pay && rulep->pr_pay->prp_class;
            if (!rulep->pr_from && !class_first && rulep->pr_pay->prp_modifier != MOD_EXCESS)
                graded(cmop, CM_ERRLEVEL_MODERATE, "pay: CREDIT_ENHANCEMENT requires \"From:\" when FUNDING_FROM RULES");
            return;
        }
        if (rulep->pr_from) checked_fatal(cmop, "pay: CREDIT_ENHANCEMENT can't have \"From:\" unless FUNDING_FROM RULES");
        if (rulep->pr_subject)
            checked_fatal(cmop, "pay: CREDIT_ENHANCEMENT can't have \"Subject to:\" unless FUNDING_FROM RULES");
        if (p->prp_nsegs > 1)
            checked_fatal(cmop, "pay: CREDIT_ENHANCEMENT can't have semicolons unless FUNDING_FROM RULES");
    });
}

void expense_checks(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *p)
{
    enum { OPT_SEQUENTIAL = 2, OPT_PRO_RATA = 4 };
    const PAY_RULE_ARG *a0 = p->prp_nsegs > 0 ? p->prp_segs[0] : nullptr;
    // Several arguments in the one segment are paid one after the other, and the rule has to say
    // so with SEQUENTIAL. Two or more segments need PRO_RATA instead.
    if (p->prp_nsegs == 1 && a0 && a0->prap_next && p->prp_pay_option != OPT_SEQUENTIAL)
        fatal_at(cmop, p->prp_line, "pay : EXPENSE( ... ) has sequential paying arguments. SEQUENTIAL keyword expected");
    if (p->prp_nsegs >= 2 && p->prp_pay_option != OPT_PRO_RATA)
        fatal_at(cmop, p->prp_line,
                 cmopars_fmt("pay : EXPENSE( ... ) has %d segments. PRO_RATA keyword expected", p->prp_nsegs));
    // Called for every expense part because it also reports unequal segment counts. Whether a
    // PROPORTION exists matters only for EXCESS with several segments.
    const bool any = proportions_match(cmop, rulep, p, "pay : ... EXPENSE( ... )");
    if (p->prp_nsegs >= 2 && p->prp_modifier == MOD_EXCESS && !any)
        fatal_at(cmop, p->prp_line,
                 cmopars_fmt("pay : EXCESS EXPENSE( ... ) has %d segments. subject to : PROPORTION( ... ) required",
                             p->prp_nsegs));
}

void sameas_checks(CMO *cmop, PAY_RULE_PART *p)
{
    PAY_RULE_ARG *t = p->prp_nsegs > 0 ? p->prp_segs[0] : nullptr;
    if (!t) return;
    const auto *trp = (const TRANCHE *)t->prap_item;
    // A null item passes here, since then there is no tranche whose blocks could be counted.
    if (trp && trp->t_nblocks != 1)
        fatal(cmop, cmopars_fmt("pay:SAMEAS expect single block tranche - %s", long_name(trp->t_name)));
    /* The child tranche and the asset follow the paying tranche; the
    ** keywords BY and OF, when they stand as arguments, are passed over. */
    auto keyword = [](const PAY_RULE_ARG *a) {
        // Having no item is part of the test: an argument that was resolved to a record is never
        // skipped as a keyword, whatever its code.
        return a->prap_code >= PRAP_ARGKEY_BASE && a->prap_code < PRAP_ARGKEY_BASE + 100 && !a->prap_item;
    };
    PAY_RULE_ARG *src = t->prap_next;
    while (src && keyword(src)) src = src->prap_next;
    PAY_RULE_ARG *deal = src ? src->prap_next : nullptr;
    while (deal && keyword(deal)) deal = deal->prap_next;
    const auto *ref = deal ? (const DEALREF *)deal->prap_item : nullptr;
    // An incomplete argument list, or a deal that has no loaded child, ends the check without a
    // message.
    if (!src || !ref || !ref->dr_child) return;
    // The name is looked up in the child deal, so the tranche number stored in src below belongs
    // to the child and must not be used with this deal's tranches.
    const TRANCHE *st = get_tranche_trp_choice(ref->dr_child, long_name(src->prap_name));
    if (!st) fatal(cmop, cmopars_fmt("Bad tranche name in pay rule argument %s", long_name(src->prap_name)));
    else src->prap_code = st->t_trancheno;
}

/* EXTENDED: a block-level pay of a group section naming a tranche of an
** independent group. */
void independent_group_check(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *p)
{
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_EXTENDED || !cmop->cmo_deal_has_independent_groups) return;
    // The deal can ask to keep its groups independent, and without group rules there is no group
    // section to compare with; either way nothing is tested.
    if ((cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_keep_independent_groups) || !cmop->cmo_has_group_rules) return;
    for (PAY_RULE_ARG *a = p->prp_nsegs > 0 ? p->prp_segs[0] : nullptr; a; a = a->prap_next) {
        if (a->prap_trno < 0 || a->prap_trno > cmop->cmo_ntranches || !is_block(cmop, a->prap_code)) continue;
        const BLOCK *b = block_of(cmop, a->prap_code);
        const TRANCHE *trp = b ? b->pb_trp : nullptr; /* the tranche the argument named */
        if (!trp) continue;
        if (trp->t_kind != TRANCHE_KIND_ORDINARY && trp->t_kind != TRANCHE_KIND_EXCHANGE) continue;
        // Both group numbers must be at least 1, so a deal-level rule or a block of group 0 is
        // never reported.
        if (rulep->pr_groupno >= 1 && b->pb_groupno >= 1 && cm_independent_groups(cmop, rulep->pr_groupno, b->pb_groupno))
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("PAY: independent group section #%d referenced tranche %s (block #%d) which belongs to group %d",
                               rulep->pr_groupno, long_name(a->prap_name), b->pb_blockno, b->pb_groupno));
    }
}

bool crossover_when(const PAY_RULE *rulep)
{
    const PAY_RULE_PART *w = rulep->pr_when;
    // The first segment must exist before its second argument is read. The answer is true only for
    // a date condition whose second argument is CROSSOVER.
    if (!w || w->prp_kind != WHEN_DATE || w->prp_nsegs < 1 || !w->prp_segs[0]) return false;
    const PAY_RULE_ARG *second = w->prp_segs[0]->prap_next;
    return second && second->prap_code == ARG_CROSSOVER;
}

void principal_marks(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *p)
{
    // In a CONSTANT_RATIO part only the first segment is used for the marks. Taking the smaller
    // number keeps a part without segments at 0.
    const int nsegs = p->prp_kind == PAY_CONSTANT_RATIO ? std::min(p->prp_nsegs, 1) : p->prp_nsegs;
    for (int s = 0; s < nsegs; s++) {
        PAY_RULE_ARG *first = p->prp_segs[s];
        if (!p->prp_class)
            for (PAY_RULE_ARG *a = first; a; a = a->prap_next) {
                BLOCK *b = is_block(cmop, a->prap_code) ? block_of(cmop, a->prap_code) : nullptr;
                if (!b) continue;
                b->pb_princ_by_rules = 1;
                if (rulep->pr_from_spread) b->pb_paid_from_spread = 1;
                // Overwritten for each block, so the rule ends up with the last principal block
                // among its parts.
                rulep->pr_principal_blockno = a->prap_code;
                if (p->prp_kind == PAY_CONSTANT_RATIO) b->pb_bal_before_pmt = 0.0;
            }
        if (!first) continue;
        // The reader leaves a whole ratio in prap_code; moving it to prap_number turns a 3 into
        // the number 3.0, so that it can no longer pass for a block code.
        if (p->prp_kind == PK_RATIO && first->prap_code >= 0) {
            first->prap_number = first->prap_code;
            first->prap_code = PRAP_NUMBER;
        } else if (p->prp_kind == PAY_CASH_ACCOUNT) {
            cash_account_pay_check(cmop, first);
        } else if (p->prp_kind == PAY_BUY_COLLAT) {
            find_buy_collat_loan(cmop, first, nullptr);
        }
    }
}

void serious_checks(CMO *cmop, PAY_RULE_PART *p, std::vector<int> &classes)
{
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_SERIOUS) return;
    // Class numbers are collected as the walk goes on, so an AS_INTEREST part is compared only
    // with class INTEREST parts that stand before it. The list stops growing at 200 entries.
    if (p->prp_class && p->prp_paywhat == PW_INTEREST)
        each_arg(p, [&](PAY_RULE_ARG *a, int) {
            if (classes.size() < MAX_AS_INTEREST_CLASSES) classes.push_back(a->prap_code);
        });
    if (!classes.empty() && !p->prp_class && p->prp_kind == PK_AS_INTEREST)
        each_arg(p, [&](PAY_RULE_ARG *a, int) {
            if (!is_block(cmop, a->prap_code)) return;
            const BLOCK *b = block_of(cmop, a->prap_code);
            for (int c : classes) {
                const CLASS *cp = cmo_classno_p(cmop, c);
                if (!cp || !b || !b->pb_trp) continue;
                // The parent class is recognised by name: the tranche of the block and the class
                // must have the same long name.
                if (!strcmp(long_name(b->pb_trp->t_name), long_name(cp->class_name)))
                    graded(cmop, CM_ERRLEVEL_SERIOUS,
                           cmopars_fmt("Can't pay AS_INTEREST to block %s after pay CLASS INTEREST to its parent class %s "
                                       "in the same segment",
                                       dbgname_from_blockno(cmop, b->pb_blockno), long_name(cp->class_name)));
            }
        });
    if (p->prp_class && (p->prp_paywhat == PAYWHAT_WDBALINT_SHORT || p->prp_paywhat == PAYWHAT_WDBALINT))
        each_arg(p, [&](PAY_RULE_ARG *a, int) {
            if (!is_class(cmop, a->prap_code)) {
                graded(cmop, CM_ERRLEVEL_SERIOUS,
                       cmopars_fmt("Invalid class number %d - WDLBALINT and WDBALINT_SHORT must pay to ground classes",
                                   a->prap_code));
                cm_class_errdieno(cmop, a->prap_code);
                return;
            }
            const CLASS *cp = cmo_classno_p(cmop, a->prap_code);
            // A class that has subclasses is not a ground class. The number was found valid above,
            // so this message can name the class.
            if (cp && cp->class_n_subclasses > 0)
                graded(cmop, CM_ERRLEVEL_SERIOUS,
                       cmopars_fmt("WDLBALINT and WDBALINT_SHORT must pay to ground classes.  %s is not a ground class",
                                   long_name(cp->class_name)));
        });
}

} // namespace

void cm_validate_pay_rules(CMO *cmop, PAY_RULE *rulep)
{
    // Done before the walk because it compares tranches across all pay parts of the rule, which no
    // single step of the loop sees.
    exchange_check(cmop, rulep);

    std::vector<int> classes; /* classes of class INTEREST parts, for the AS_INTEREST check */
    for (PAY_RULE_PART *p = rulep->pr_pay; p; p = p->prp_next) {
        // A part without a first argument leaves the line of the part before it in place.
        if (p->prp_nsegs > 0 && p->prp_segs[0]) cmop->cmo_cur_lineno = p->prp_segs[0]->prap_line;
        const bool blk = !p->prp_class;
        serious_checks(cmop, p, classes);
        if (p->prp_paywhat == PW_PRINCSHORT_LOSS) princshort_loss_check(cmop, p);

        /* Write-downs: blocks the credit model must not mark NO_WRITEDOWN again. */
        if (p->prp_paywhat == PW_WRITEDOWN) {
            if (blk) {
                // Blocks behind a hold keyword are not marked as written down.
                each_arg_before_hold(p, [&](PAY_RULE_ARG *a) {
                    if (BLOCK *b = is_block(cmop, a->prap_code) ? block_of(cmop, a->prap_code) : nullptr)
                        mark_no_writedown(b);
                });
            } else {
                each_arg(p, [&](PAY_RULE_ARG *a, int) {
                    const CLASS *cp = is_class(cmop, a->prap_code) ? cmo_classno_p(cmop, a->prap_code) : nullptr;
                    // Only ground classes pass the mark on to their blocks. A class with
                    // subclasses is left alone here.
                    if (!cp || cp->class_n_subclasses > 0) return;
                    for (int i = 0; i < cp->class_nblocks && cp->class_vblkp; i++)
                        if (cp->class_vblkp[i]) mark_no_writedown(cp->class_vblkp[i]);
                });
            }
        }
        if (blk && (p->prp_paywhat == PW_WRITEUP || p->prp_paywhat == PW_WRITEUP_PRINCSHORT_LOSS) &&
            p->prp_modifier == MOD_INCLUDING_PAIDDOWN)
            each_arg_before_hold(p, [&](PAY_RULE_ARG *a) {
                BLOCK *b = is_block(cmop, a->prap_code) ? block_of(cmop, a->prap_code) : nullptr;
                if (!b) return;
                b->pb_writeup_paiddown = 1;
                // A value of 1 is kept; any other becomes 2. The deal therefore shows that some
                // rule asked for this without losing a 1 set before.
                if (cmop->cmo_writeup_paiddown != 1) cmop->cmo_writeup_paiddown = 2;
            });

        const int pw = p->prp_paywhat;
        // The flag belongs to the rule, not to the part, so a foreign part is reported wherever it
        // stands, before or after the write-down.
        if (rulep->pr_has_writedown_pay && pw != PW_WRITEDOWN && pw != PW_WRITEUP && pw != PW_WRITEUP_PRINCSHORT_LOSS &&
            pw != PW_LOSS_INTEREST)
            fatal_at(cmop, p->prp_line, "pay:WRITEDOWN/WRITEUP/LOSS_INTEREST can't be mixed with other pay rules in same section.");
        if (rulep->pr_has_notional_pay && pw != PW_NOTIONAL_BALANCE)
            fatal_at(cmop, p->prp_line, "pay:NOTIONAL_BALANCE can't be mixed with other pay rules in same section.");

        if (blk && (pw == PW_INTEREST || pw == PW_MORE_INTEREST) && p->prp_kind != PK_COUPON) {
            if (p->prp_kind != PAY_SERVFEE) {
                each_arg(p, [&](PAY_RULE_ARG *a, int) {
                    BLOCK *b = is_block(cmop, a->prap_code) ? block_of(cmop, a->prap_code) : nullptr;
                    if (!b) return;
                    // Only ever raised: interest asks for level 2 and YM below for level 1, so a
                    // block paid by both ends at 2 in either order.
                    b->pb_rule_int_level = std::max<uint8_t>(b->pb_rule_int_level, 2);
                    // Bits are added, not assigned, so a block paid both interest and YM holds 8
                    // and 1 together, which is 9.
                    b->pb_rule_paid_by |= 8;
                    if (rulep->pr_from_spread) b->pb_paid_from_spread = 1;
                });
                // The deal-wide mark is set even if no argument turned out to be a block. A
                // SERVFEE part does not set it.
                mark_interest_by_rules(cmop);
            } else {
                servfee_check(cmop, p);
            }
        }

        // COUPON, CREDIT_ENHANCEMENT and AS_INTEREST parts do not mark blocks as paid principal,
        // nor does any part of a rule with a CROSSOVER date condition.
        if ((pw == PW_PRINCIPAL || pw == PW_BALANCE) && p->prp_kind != PK_COUPON && p->prp_kind != PAY_CREDIT_ENHANCEMENT &&
            p->prp_kind != PK_AS_INTEREST && !crossover_when(rulep))
            principal_marks(cmop, rulep, p);

        if (pw == PW_PREPAYPENALTY) {
            if (!blk) {
                graded(cmop, CM_ERRLEVEL_SERIOUS, "\"pay: CLASS YM ...\" not allowed. Please use \"pay: YM ....\"");
            } else {
                // Only the first segment is read, so blocks behind a semicolon get no YM marks.
                for (PAY_RULE_ARG *a = p->prp_nsegs > 0 ? p->prp_segs[0] : nullptr; a; a = a->prap_next) {
                    BLOCK *b = cmo_blockno_p(cmop, a->prap_code);
                    if (!b) continue;
                    b->pb_rule_int_level = std::max<uint8_t>(b->pb_rule_int_level, 1);
                    b->pb_rule_paid_by |= 1;
                }
                mark_interest_by_rules(cmop);
            }
        }
        if (pw == PW_COUPONCAP_SHORT)
            each_arg(p, [&](PAY_RULE_ARG *a, int) {
                if (blk) {
                    if (BLOCK *b = is_block(cmop, a->prap_code) ? block_of(cmop, a->prap_code) : nullptr)
                        b->pb_couponcap_short_paid = 1;
                } else if (const CLASS *cp = is_class(cmop, a->prap_code) ? cmo_classno_p(cmop, a->prap_code) : nullptr) {
                    // Here a class passes the mark on to all blocks in its vector, with no test
                    // for subclasses as there is for write-downs.
                    for (int i = 0; i < cp->class_nblocks && cp->class_vblkp; i++)
                        if (cp->class_vblkp[i]) cp->class_vblkp[i]->pb_couponcap_short_paid = 1;
                }
            });

        /* Segment shapes and the checks of each kind. */
        switch (p->prp_kind) {
        case PK_ACCRUE:
            // The targets of an accrual are the blocks of the first segment; later segments are
            // not marked.
            if (blk)
                for (PAY_RULE_ARG *a = p->prp_nsegs > 0 ? p->prp_segs[0] : nullptr; a; a = a->prap_next)
                    if (BLOCK *b = is_block(cmop, a->prap_code) ? block_of(cmop, a->prap_code) : nullptr)
                        b->pb_accrue_target = 1;
            break;
        case PAY_SEQUENTIAL:
            if (p->prp_nsegs > 1) fatal_at(cmop, p->prp_line, "Rule doesn't allow semicolons.");
            // One segment may still hold several arguments, which is why NEGAM needs this test in
            // addition to the one for semicolons.
            if (pw == PW_NEGAM && p->prp_nsegs > 0 && p->prp_segs[0] && p->prp_segs[0]->prap_next)
                fatal_at(cmop, p->prp_line, "Can't pay NEGAM to multiple blocks");
            break;
        case PAY_PRO_RATA:
            // With several segments the keywords are allowed, so only the form without a semicolon
            // is searched for them. A code outside argkey_list is shown as a question mark, which
            // keeps the lookup inside the table.
            if (p->prp_nsegs == 1)
                for (PAY_RULE_ARG *a = p->prp_segs[0]; a; a = a->prap_next)
                    if (a->prap_code >= 9601 && a->prap_code <= 9635)
                        fatal_at(cmop, p->prp_line,
                                 cmopars_fmt("Bad use of %s keyword in a PRO_RATA payment rule without ';'",
                                             a->prap_code - PRAP_ARGKEY_BASE < ARGKEY_COUNT
                                                 ? argkey_list[a->prap_code - PRAP_ARGKEY_BASE]
                                                 : "?"));
            break;
        case PK_COUPON:
            if (p->prp_nsegs > 1) fatal_at(cmop, p->prp_line, "pay:COUPON doesn't allow semicolons.");
            // Both deal flags are set together, and only for a deal that has a class tree.
            if (cmop->cmo_root_classp) cmop->cmo_has_class_interest_pay = cmop->cmo_rules_pay_coupons = 1;
            break;
        case PK_CONCURRENT:
        case PK_RATIO:
            if (p->prp_nsegs < 2) fatal_at(cmop, p->prp_line, "Rule requires at least one semicolon.");
            // A block with notional kind 0 passes, as does one of the RULES kind. Deals with a
            // paid-down date are excused.
            if (blk && p->prp_nsegs >= 2 && (pw == PW_PRINCIPAL || pw == PW_BALANCE) && !paid_down(cmop) &&
                cmopars_errlevel(cmop) >= CM_ERRLEVEL_SERIOUS)
                each_arg(p, [&](PAY_RULE_ARG *a, int) {
                    const BLOCK *b = is_block(cmop, a->prap_code) ? block_of(cmop, a->prap_code) : nullptr;
                    if (b && b->pb_notional_kind && b->pb_notional_kind != NOTIONAL_KIND_RULES)
                        graded(cmop, CM_ERRLEVEL_SERIOUS,
                               cmopars_fmt("Attempt to pay NOTIONAL block %s; only NOTIONAL with RULES can be paid",
                                           dbgname_from_blockno(cmop, b->pb_blockno)));
                });
            break;
        case PAY_CREDIT_ENHANCEMENT: credit_checks(cmop, rulep, p); break;
        case PK_SAMEAS: sameas_checks(cmop, p); break;
        case PK_EXPENSE: expense_checks(cmop, rulep, p); break;
        default: break;
        }

        // Class arguments get their mark on the class itself, including classes with subclasses.
        // Block parts go on to the test for independent groups instead.
        if (!blk)
            each_arg(p, [&](PAY_RULE_ARG *a, int) {
                if (CLASS *cp = is_class(cmop, a->prap_code) ? cmo_classno_p(cmop, a->prap_code) : nullptr)
                    cp->class_paid_by_class_rule = 1;
            });
        else
            independent_group_check(cmop, rulep, p);
    }
}
