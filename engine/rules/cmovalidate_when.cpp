/*
** WHEN and goto: checks of the rule pass, and the rule contexts of
** schedules: a schedule keeps one referenced mark and one rule context for
** the whole deal, so the first use (a jump, a subject to: part, a reader)
** fixes what every later use must agree with.
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

// when_part picks its checks by these kinds. It tests WHEN_JUMP_LT to WHEN_JUMP_GE as one range,
// so codes 1 to 4 all take the same jump checks.
enum {
    WHEN_JUMP_LT = 1, WHEN_JUMP_GE = 4, WHEN_JUMP_TRIGGERED = 7, WHEN_IS_MONTH = 9, WHEN_JUMP = 13,
    WHEN_INDEX = 14, WHEN_DATE = 15
};
enum { ARG_PRIOR = 9601, ARG_PRINCPMT = 9611, ARG_CROSSOVER = 9620, MOD_NOT = 9501 };

// Raises whatever the deal's level is. Bad schedule numbers, clashing contexts and goto labels
// come straight here, so the level test in checked_fatal doesn't filter them.
void fatal(CMO *cmop, const char *msg, const char *const *choices = nullptr)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, choices, msg, "", "");
}

/* A fatal check: made unless the deal's level is negative. */
void checked_fatal(CMO *cmop, const char *msg, const char *const *choices = nullptr)
{
    if (cmopars_errlevel(cmop) >= 0) fatal(cmop, msg, choices);
}

/* Raises at the part's line, the previous line put back afterwards. */
struct LineScope {
    CMO *cmop;
    int32_t saved;
    LineScope(CMO *c, int32_t line) : cmop(c), saved(c->cmo_cur_lineno) { c->cmo_cur_lineno = line; }
    // Runs on a normal return and also when an exception unwinds the stack, so the caller's line
    // comes back either way.
    ~LineScope() { cmop->cmo_cur_lineno = saved; }
};

void at_line(CMO *cmop, int32_t line, const char *msg)
{
    LineScope ls(cmop, line);
    checked_fatal(cmop, msg);
}

// Counts from zero: n = 0 gives a itself. A list that is too short gives null, which callers read
// as a missing argument.
PAY_RULE_ARG *nth(PAY_RULE_ARG *a, int n)
{
    while (a && n-- > 0) a = a->prap_next;
    return a;
}

/* The jump steps: schedule S, jump type T, jump kind K. */
void jump_steps(CMO *cmop, PAY_RULE_PART *partp, PAY_RULE_ARG *s, PAY_RULE_ARG *t, PAY_RULE_ARG *k, bool plain_jump)
{
    // A missing or out-of-range schedule is fatal here, even when the deal's level is negative and
    // the checked raises below are silent.
    const int no = valid_sched_num(cmop, s, 0);
    if (partp->prp_modifier == MOD_NOT)
        at_line(cmop, partp->prp_line, plain_jump ? "NOT isn't allowed with JUMP rule." : "NOT isn't allowed with JUMP_xx rule.");
    SCHED *sp = cmo_schedno_p(cmop, no);
    if (!sp) return;
    // The flag stays on the schedule across rules, so a second jump naming the same schedule is
    // caught here, even from another WHEN part.
    if (sp->sched_referenced) at_line(cmop, partp->prp_line, "JUMP_xx schedule must be set by only one rule.");
    sp->sched_referenced = 1;
    // Only a plain JUMP may leave the type out, and it then becomes slippery. A type that is
    // present but unknown is an error for both forms.
    if (t && (t->prap_code == SCHED_JUMP_SLIPPERY || t->prap_code == SCHED_JUMP_STICKY)) {
        sp->sched_jump_type = t->prap_code;
    } else if (plain_jump && !t) {
        sp->sched_jump_type = SCHED_JUMP_SLIPPERY;
    } else if (plain_jump) {
        checked_fatal(cmop, "Third argument must be specified.", jumpt_list);
    } else {
        at_line(cmop, partp->prp_line, "Second argument must be specified.");
    }
    // Without a kind the schedule is claimed for balance jumps. The accepted kinds are one
    // unbroken range of context codes, so the argument's code is itself the context passed on.
    if (!k) {
        valid_schedtype(cmop, sp, SCHED_CTX_JUMP_BALANCE);
    } else if (k->prap_code >= SCHED_CTX_JUMP_BALANCE && k->prap_code <= SCHED_CTX_JUMP_PRINCIPAL) {
        valid_schedtype(cmop, sp, k->prap_code);
    } else {
        checked_fatal(cmop, plain_jump ? "Fourth argument, if specified." : "Third argument, if specified.", jumps_list);
    }
}

/* The IS_TRUE formula that is a single quoted text (EXTENDED). */
void is_true_quote_scan(CMO *cmop, EXPR exprp)
{
    const char *text = exprp ? (const char *)exprp : nullptr;
    if (!text) return;
    // Looks only at what comes before the first word character. "A" = "B" has a third quote and
    // passes, while a lone "ABC" has exactly two and is reported. Text that starts with a name or
    // a number returns at once.
    for (const char *p = text; *p; p++) {
        const unsigned char c = (unsigned char)*p;
        if (c == ' ' || c == '(') continue;
        if (isalnum(c) || strchr("#$%@_", c)) return;
        if (c != '"') continue;
        const char *second = strchr(p + 1, '"');
        if (!second) {
            cmopars_graded_errdie(
                cmop, CM_ERRLEVEL_EXTENDED,
                cmopars_fmt("WHEN: IS_TRUE argument, %s, is invalid.  Missing matching double quote.", text).c_str());
        } else if (!strchr(second + 1, '"')) {
            cmopars_graded_errdie(
                cmop, CM_ERRLEVEL_EXTENDED,
                cmopars_fmt("WHEN: IS_TRUE argument, %s, is invalid.  Should not be a double quoted string.", text)
                    .c_str());
        }
    }
}

bool valid_yyyymmdd(int64_t d)
{
    // The bounds force eight digits, so the divisions split the number cleanly: 20240229 gives y =
    // 2024, m = 2, dd = 29.
    if (d < 10000101 || d > 99991231) return false;
    const int y = (int)(d / 10000), m = (int)(d / 100 % 100), dd = (int)(d % 100);
    // Must come before the table lookup, since m - 1 indexes mdays.
    if (m < 1 || m > 12 || dd < 1) return false;
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024 is a leap year, so 29 February passes. 1900 divides by 100 but not by 400, so 19000229
    // is refused.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return dd <= mdays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Each segment is checked by itself, and a part with no segments passes untested. A complaint
// about the shape of the whole argument list is kept until the loop ends, so it is raised once per
// part.
void when_part(CMO *cmop, PAY_RULE_PART *partp)
{
    const int kind = partp->prp_kind;
    std::string complaint;
    for (int s = 0; s < partp->prp_nsegs; s++) {
        PAY_RULE_ARG *a1 = partp->prp_segs[s];
        PAY_RULE_ARG *a2 = nth(a1, 1), *a3 = nth(a1, 2), *a4 = nth(a1, 3);
        // Direct raises use this line, while at_line swaps in the part's line for one message. An
        // empty segment keeps the line set before it.
        if (a1) cmop->cmo_cur_lineno = a1->prap_line;
        if (kind >= WHEN_JUMP_LT && kind <= WHEN_JUMP_GE) {
            jump_steps(cmop, partp, a1, a2, a3, false);
        } else if (kind == WHEN_JUMP) {
            if (a1) valid_bool_test(cmop, a1);
            // A plain JUMP starts with a comparison operator, so schedule, type and kind each sit
            // one place later than in the JUMP_xx forms.
            jump_steps(cmop, partp, a2, a3, a4, true);
        } else if (kind == WHEN_JUMP_TRIGGERED) {
            if (!a1 || a1->prap_code < 1 || a1->prap_code > cmop->cmo_nschedules)
                at_line(cmop, partp->prp_line, "First argument must be a jump schedule#.");
        } else if (kind == WHEN_IS_MONTH) {
            for (PAY_RULE_ARG *a = a1; a; a = a->prap_next)
                if (a->prap_code < 1 || a->prap_code > 12)
                    at_line(cmop, partp->prp_line, "Not a valid month. Months lie between 1 and 12");
            // Each semicolon starts a new segment, so a second segment means the months were not
            // given as one list.
            if (s >= 1) complaint = " be months without semi-colons.";
        } else if (kind == WHEN_IS_TRUE) {
            // Accepts exactly one expression in the first segment. A second argument, a second
            // segment or a missing expression all lead to the same complaint.
            if (a1 && a1->prap_expr && !a2 && s == 0) {
                if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) is_true_quote_scan(cmop, a1->prap_expr);
            } else {
                complaint = " be one expression";
            }
        } else if (kind == WHEN_INDEX) {
            // PRIOR in front moves the operator from the second place to the third.
            PAY_RULE_ARG *op = a1 && a1->prap_code == ARG_PRIOR ? a3 : a2;
            if (op) valid_bool_test(cmop, op);
            else checked_fatal(cmop, "Argument must be a comparison operator.", bool_list);
        } else if (kind == WHEN_DATE) {
            if (a1) valid_bool_test(cmop, a1);
            if (a2 && a2->prap_code == ARG_PRINCPMT) {
                if (a3) {
                    BLOCK *bp = cmo_blockno_p(cmop, a3->prap_code);
                    // Only a zero is replaced, so a date already on the block is kept and
                    // repeating the part changes nothing.
                    if (bp && bp->pb_first_princ_pmt_date == 0) bp->pb_first_princ_pmt_date = 99999999;
                }
            } else if (!(a2 && a2->prap_code == ARG_CROSSOVER)) {
                // Reached only when the second argument is neither PRINCPMT nor CROSSOVER, so a
                // literal date is the one form left. The code is tested before prap_date is read.
                if (!a2 || a2->prap_code != PRAP_DATE || !valid_yyyymmdd(a2->prap_date))
                    at_line(cmop, partp->prp_line, "Not a valid date. Use YYYYMMDD format.");
            }
        } else {
            break; /* IS_THERE .. TEST_WHEN: nothing to check */
        }
    }
    if (!complaint.empty())
        at_line(cmop, partp->prp_line,
                cmopars_fmt("The arguments to this rule arguments must %s", complaint.c_str()).c_str());
}

/* The first word of a label text (up to a blank or the end). */
std::string first_word(const char *text)
{
    if (!text) return {};
    const char *e = text;
    while (*e && *e != ' ' && *e != '\t' && *e != '\n' && *e != '\r') e++;
    return std::string(text, e);
}

const char *label_text(const PAY_RULE *rp) { return rp->pr_label ? rp->pr_label->lbl_text : nullptr; }

} // namespace

void valid_bool_test(CMO *cmop, PAY_RULE_ARG *prap)
{
    // The unsigned cast folds two tests into one: -1 becomes 4294967295 and fails like any code
    // above 5, so only 0 to 5 pass.
    if ((uint32_t)prap->prap_code > 5) checked_fatal(cmop, "Argument must be a comparison operator.", bool_list);
}

// Schedule numbers run from 1 to cmo_nschedules. With allow_zero set, any code outside that range
// comes back unchanged, so the caller must test the result before using it as an index.
int valid_sched_num(CMO *cmop, PAY_RULE_ARG *prap, int allow_zero)
{
    const int code = prap ? prap->prap_code : 0;
    if (code >= 1 && code <= cmop->cmo_nschedules) return code;
    if (!allow_zero) fatal(cmop, "Bad schedule #");
    return code;
}

int cm_sprintf_sched_name(char *buf, size_t size, const SCHED *schedp)
{
    int n;
    if (schedp->sched_name[0]) {
        // The precision caps the text at 250 characters plus five for SCH and the quotes, which
        // fits the 300-byte buffer in valid_schedtype.
        n = snprintf(buf, size, "SCH\"%.250s\"", cm_longname(schedp->sched_name));
    } else {
        n = snprintf(buf, size, "%d", schedp->sched_no);
    }
    if (n < 0) return 0;
    // snprintf returns the length it wanted, not what it stored. For size 4 and the number 12345
    // it gives 5, the buffer holds "123", and this returns 3.
    return size == 0 ? 0 : (size_t)n >= size ? (int)size - 1 : n;
}

// The first use claims the schedule, with 0 meaning unclaimed. Repeating the same context is
// accepted and a different one is fatal, so the order in which rules are checked decides which use
// is blamed.
void valid_schedtype(CMO *cmop, SCHED *schedp, int context)
{
    if (schedp->sched_ruletype == 0) {
        schedp->sched_ruletype = context;
        return;
    }
    if (schedp->sched_ruletype == context) return;
    char name[300];
    cm_sprintf_sched_name(name, sizeof name, schedp);
    fatal(cmop, ("Schedule # " + std::string(name) + " used in different rule contexts.").c_str());
}

void validate_when_rules(CMO *cmop, PAY_RULE *rulep)
{
    for (PAY_RULE_PART *partp = rulep->pr_when; partp; partp = partp->prp_next) when_part(cmop, partp);
    // when_part leaves the last argument's line behind. Clearing it keeps later messages from
    // pointing at this rule.
    cmop->cmo_cur_lineno = 0;
}

void validate_goto_rules(CMO *cmop, PAY_RULE *rulep)
{
    const char *target = rulep->pr_goto;
    if (!target || !strcmp(target, "END_OF_RULES")) return;
    const bool wtr = cmop->cmo_waterfall_report_enabled != 0;
    if (strcmp(target, "RETURN") != 0) {
        const std::string want = first_word(target);
        PAY_RULE *found = nullptr;
        bool goto_seen_first = false, goto_seen = false;
        // The callback returns true to go on. This walk never stops early, because a second rule
        // with the same label must be found as well.
        cm_for_each_payrule(cmop, [&](PAY_RULE *rp) {
            if (rp == rulep) goto_seen = true;
            const char *lbl = label_text(rp);
            if (!lbl || first_word(lbl) != want) return true;
            if (!found) {
                found = rp;
                /* the goto rule counts as earlier when it carries the label */
                goto_seen_first = goto_seen && rp != rulep;
            } else {
                fatal(cmop, cmopars_fmt("For \"goto:\" rule label: %s not unique ", target).c_str());
            }
            return true;
        });
        if (!found) fatal(cmop, cmopars_fmt("For \"goto:\" rule label: %s not found ", target).c_str());
        // The label has to come strictly after the goto rule. A rule that jumps to its own label
        // is treated like a backward jump.
        if (wtr && !goto_seen_first)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("\"goto: %s\" rule label not allowed to be earlier than goto rule when "
                                              "waterfall report is enabled",
                                              target)
                                      .c_str());
        return;
    }
    std::string segment;
    bool have = false;
    cm_for_each_payrule(cmop, [&](PAY_RULE *rp) {
        // Keeps the last non-empty label up to and including the RETURN rule. With labels A and
        // then B above it, the segment is B.
        if (const char *lbl = label_text(rp); lbl && *lbl) {
            segment = first_word(lbl);
            have = true;
        }
        return rp != rulep;
    });
    if (!have)
        fatal(cmop, "For \"goto: RETURN\" one of the above payrule segments should be labeled and referred by \"calling "
                    "goto\" ");
    bool called = false;
    // Searches all the rules, not just those above, and stops at the first goto that names the
    // segment. Stopping matters because called is overwritten on each step.
    cm_for_each_payrule(cmop, [&](PAY_RULE *rp) {
        called = rp->pr_goto && segment == rp->pr_goto;
        return !called;
    });
    if (!called)
        fatal(cmop, cmopars_fmt("For \"goto: RETURN\" for payrule segment(s) labeled: %s \"calling goto\" not found ",
                                segment.c_str())
                        .c_str());
    if (wtr)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, "\"goto: RETURN\" not allowed when waterfall report is enabled");
}
