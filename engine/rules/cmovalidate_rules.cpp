/*
** The payment-rule validation driver: the fixed order of its passes and
** the checks that belong to no single statement kind (WRITEDOWN PRO_RATA
** segments, the whole-loan writedown marks, standardized variables on the
** left of CALCULATE, the one allocation section, section references).
*/
#include <cstring>
#include <string>

#include "engine/lang/cmodefine.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoerr.h"

namespace {

// Argument codes as they appear in prap_code. The three HOLD codes each take the argument after
// them as an operand; ARG_ORIG_RATIO and ARG_PRO_RATA stand alone.
enum { PAYWHAT_WRITEDOWN = 14, ARG_HOLDP = 9617, ARG_HOLDM = 9618, ARG_HOLD = 9619, ARG_ORIG_RATIO = 9621,
       ARG_PRO_RATA = 9622 };

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// Sets the deal's current line number for the length of a block and puts the old value back on
// every exit, so an error raised inside is tied to the rule's own line and later code sees the
// number it had before.
struct LineScope {
    CMO *cmop;
    int32_t saved;
    LineScope(CMO *c, int32_t line) : cmop(c), saved(c->cmo_cur_lineno) { c->cmo_cur_lineno = line; }
    ~LineScope() { cmop->cmo_cur_lineno = saved; }
};

/* "pay WRITEDOWN PRO_RATA" with blocks of one segment separated by commas. */
void writedown_prorata_check(CMO *cmop, PAY_RULE *rulep)
{
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_SERIOUS) return;
    for (PAY_RULE_PART *p = rulep->pr_pay; p; p = p->prp_next) {
        // Only a class-less part with exactly one non-empty segment is examined. Blocks separated
        // by semicolons land in several segments and never get here.
        if (p->prp_kind != PAY_PRO_RATA || p->prp_paywhat != PAYWHAT_WRITEDOWN || p->prp_class || p->prp_nsegs != 1 ||
            !p->prp_segs[0])
            continue;
        int counted = 0;
        for (PAY_RULE_ARG *a = p->prp_segs[0]; a; a = a->prap_next) {
            const int c = a->prap_code;
            // A HOLD code steps onto its operand, and the loop increment then steps past it, so
            // neither is counted. With HOLD, x, PRO_RATA, A the count is 1 and the rule passes;
            // with A, B it is 2 and is reported. A HOLD at the end of the chain stops the scan
            // instead of following a null pointer.
            if (c == ARG_HOLDP || c == ARG_HOLDM || c == ARG_HOLD) {
                if (!(a = a->prap_next)) break;
                continue;
            }
            if (c == ARG_ORIG_RATIO || c == ARG_PRO_RATA) continue;
            counted++;
        }
        if (counted > 1) {
            LineScope ls(cmop, p->prp_segs[0]->prap_line);
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "\"pay WRITEDOWN PRO_RATA \" should use ; instead of ,");
        }
    }
}

/* A class, or one of its ancestors, written down by the rules. The walk is
** bounded by the class count: the class tree is checked later in loading. */
bool written_down_by_rules(CMO *cmop, CLASS *cp)
{
    for (int steps = 0; cp; cp = cp->class_parentp, steps++) {
        // A sound chain visits each class at most once. With 3 classes steps gets no higher than
        // 2, while a loop reaches 5 and is stopped here. The margin only delays detection.
        if (steps > cmop->cmo_nclasses + 1) {
            fatal(cmop, cmopars_fmt("Class tree has a cycle above class %s", cp->class_name));
            return false;
        }
        if (cp->class_writedown_type == WDT_RULES || cp->class_writedown_type == WDT_PRORATA_BY_RULES) return true;
    }
    // Ran off the top of the tree without meeting a rules-driven writedown type; a null starting
    // class also ends here.
    return false;
}

// Marks blocks whose class, or an ancestor of it, takes its writedown from the rules. It only sets
// block marks and a deal flag; cm_validate_rules does the dependent refresh later.
void whole_loan_writedown_pass(CMO *cmop)
{
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        TRANCHE *t = b->pb_trp;
        if (!t || (t->t_kind != 0 && t->t_kind != TRANCHE_KIND_EXCHANGE) || b->pb_notional_kind) continue;
        if (b->pb_no_support_balance || b->pb_outside_of_deal || (b->pb_flags & BLOCK_FLAG_NO_CREDSUPP)) continue;
        // A block already marked is skipped, so this pass raises the deal flag only when it has
        // changed at least one block.
        if (!b->pb_classp || b->pb_no_writedown || !written_down_by_rules(cmop, b->pb_classp)) continue;
        b->pb_no_writedown = 1;
        cmop->cmo_no_writedown_flags |= 2;
    }
}

void standardized_var_check(CMO *cmop, PAY_RULE *rulep)
{
    // Deals that have a parent deal are exempt.
    if (cmop->cmo_parent_cmop || cmopars_errlevel(cmop) < CM_ERRLEVEL_MODERATE) return;
    for (PAY_RULE_PART *p = rulep->pr_calc; p; p = p->prp_next) {
        if (p->prp_var < 1) continue;
        for (DEFINEVAR *dv = cmop->cmo_first_definevarp; dv; dv = dv->dv_next) {
            if (dv->dv_varno != p->prp_var || dv->dv_stdvar_type < 0 || !dv->dv_accept_override) continue;
            LineScope ls(cmop, p->prp_line);
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("Standardize variable %s accepts overrides and therefore should not be "
                                              "used on the left hand side of a calculate statement",
                                              cm_show_varname(cmop, p->prp_var))
                                      .c_str());
            // One matching definition is enough, so a calculate part is reported at most once.
            break;
        }
    }
}

// The caller owns seen and passes the same variable for every rule, which is how a second section
// is noticed across rules.
void allocation_section_check(CMO *cmop, PAY_RULE *rulep, bool &seen)
{
    if (cmop->cmo_distrib_from_coll_to_classes) return;
    for (PAY_RULE_PART *p = rulep->pr_calc; p; p = p->prp_next) {
        if (p->prp_calc_kind != 'A' && p->prp_calc_kind != 'F' && p->prp_calc_kind != 'P') continue;
        if (!seen) {
            // Recorded whatever the error level is; the level only decides whether a later section
            // is reported.
            seen = true;
        } else if (cmopars_errlevel(cmop) >= 0) {
            LineScope ls(cmop, p->prp_line);
            fatal(cmop, "Deal can only have one WL allocation section or need DISTRIB_FROM_COLLECTION_TO_CLASSES keyword");
        }
        // Leaves after the first allocation part, so a rule counts once. A rule holding both 'A'
        // and 'F' parts is one section; a 'P' part in a later rule is the second and is fatal.
        return;
    }
}

void section_reference_check(CMO *cmop, PAY_RULE *rulep)
{
    const char *s = rulep->pr_section;
    if (!s || cmopars_errlevel(cmop) < CM_ERRLEVEL_MODERATE) return;
    auto same = [s](const char *t) { return t && !strcmp(t, s); };
    // Matching is exact and case-sensitive. A section counts as used if it is named by either of
    // these deal fields or by any optional redemption below.
    if (same(cmop->cmo_non_paymonth_section) || same(cmop->cmo_last_payrules_section)) return;
    for (OPTREDEEM *op = cmop->cmo_first_optrp; op; op = op->optr_next)
        if (same(op->optr_distr_rules)) return;
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, cmopars_fmt("Payrule section %s is not referenced in deal", s).c_str());
}

} // namespace

void cm_validate_rules(CMO *cmop)
{
    // Done before the early return, so a deal without rules also has its marks cleared.
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) b->pb_princ_by_rules = 0;
    bool any = false;
    for (int i = 0; cmop->cmo_payrule_lists && i < cmop->cmo_payrule_nlists; i++)
        any = any || cmop->cmo_payrule_lists[i];
    cmop->cmo_no_payrules = any ? 0 : 1;
    if (!any) return;

    cm_for_each_payrule(cmop, [&](PAY_RULE *rp) {
        expand_pra_trname(cmop, rp->pr_when, PR_CHAIN_WHEN);
        expand_pra_trname(cmop, rp->pr_from, PR_CHAIN_FROM);
        expand_pra_trname(cmop, rp->pr_subject, PR_CHAIN_SUBJECT);
        // Must run before the pay chain is expanded, so that the count is taken on the arguments
        // as the rule gave them.
        if (rp->pr_has_writedown_pay) writedown_prorata_check(cmop, rp);
        expand_pra_trname(cmop, rp->pr_pay, PR_CHAIN_PAY);
        return true;
    });

    if (cm_is_whole_loan(cmop)) whole_loan_writedown_pass(cmop);

    CmValidateLaterSvc &later = cm_validate_later_svc();
    // Declared outside the lambda so that it lasts over all rules.
    bool allocation_seen = false;
    cm_for_each_payrule(cmop, [&](PAY_RULE *rp) {
        cmop->cmo_rule_has_subaccount = 0;
        validate_when_rules(cmop, rp);
        standardized_var_check(cmop, rp);
        allocation_section_check(cmop, rp, allocation_seen);
        section_reference_check(cmop, rp);
        validate_from_rules(cmop, rp);
        later.validate_subjto_rules(cmop, rp);
        if (rp->pr_pay) later.validate_pay_rules(cmop, rp);
        // Drops any line number left by the checks above, so the goto checks do not start with a
        // stale one.
        cmop->cmo_cur_lineno = 0;
        validate_goto_rules(cmop, rp);
        later.prepare_conc_rules(cmop, rp);
        return true;
    });

    // Bit 2 is the one whole_loan_writedown_pass sets. The refresh waits until every rule is
    // validated and comes before the default rules are built.
    if (cmop->cmo_no_writedown_flags & 2) cm_refresh_t_no_writedown(cmop);
    cm_for_each_payrule(cmop, [&](PAY_RULE *rp) {
        cm_build_default_from_rule(cmop, rp);
        return true;
    });
    if (cmop->cmo_waterfall_report_enabled) later.setup_waterfall_report(cmop);
    later.deal_level_rule_checks(cmop);
}
