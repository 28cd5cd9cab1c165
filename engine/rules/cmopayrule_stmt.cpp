/*
** One payment-rule statement into a rule: the opening shared by all
** statements, WHEN, CALCULATE, PRINT, SET, GOTO, RECEIVE, script-style
** rules, ACTION and LABEL, the generic argument-segment loop, and the
** checks made after a statement. PAY, FROM and SUBJECT TO have readers of
** their own.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/scripts/cmoscript.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorectype.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoerr.h"

namespace {

// Parses the body of one payment-rule statement into a PAY_RULE. pars_rule opens a new rule or
// finds the last one, calls the reader for the statement code, and finishes with after_statement,
// which applies stricter checks at high error levels. Readers add a PAY_RULE_PART to one of the
// rule's chains; a part holds a vector of segments, and each segment is a linked chain of
// PAY_RULE_ARG. All of them share the deal's single parse cursor, so the order of the pars_ calls
// is the grammar. Failures go through fatal(), and the code after such a call counts on it not
// returning.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }

char *copy_text(CMO *cmop, const char *text) { return norvasys_cpymalloc(text, sysp(cmop), nullptr); }

/* Whole words above level 9 unless the deal is paid down; else prefixes. */
int keyword_mode(CMO *cmop) { return cmopars_errlevel(cmop) > 9 && !cmop->cmo_deal_paid_down_date ? 2 : 1; }

// Creates the block on first use, so a label from a separator and the texts of a LABEL statement
// end up in the same block whichever comes first.
PAY_RULE_LABEL *label_block(CMO *cmop, PAY_RULE *rulep)
{
    if (!rulep->pr_label) rulep->pr_label = cmopars_zalloc<PAY_RULE_LABEL>(cmop);
    if (!rulep->pr_label) fatal(cmop, "Out of memory for a rule label");
    return rulep->pr_label;
}

/* The part's segment vector holds room for at least n entries. */
void ensure_segs(CMO *cmop, PAY_RULE_PART *partp, int n)
{
    if (partp->prp_segs_cap >= n) return;
    // Capacity starts at 4 and doubles, so asking for a fifth entry gives 8. The limit below may
    // cut it to PR_MAX_NSEGS, which is why cm_new_rule_segment refuses a count beyond that before
    // it calls here.
    int cap = partp->prp_segs_cap ? partp->prp_segs_cap * 2 : 4;
    while (cap < n) cap *= 2;
    if (cap > PR_MAX_NSEGS) cap = PR_MAX_NSEGS;
    auto *v = (PAY_RULE_ARG **)norvasys_sizemalloc_exact(cap * (int64_t)sizeof(PAY_RULE_ARG *), sysp(cmop), nullptr);
    if (!v) fatal(cmop, "Out of memory for argument segments");
    // Only the old entries are copied. The added ones are expected to be null, because
    // cm_new_rule_segment treats a filled slot as an error.
    if (partp->prp_segs) memcpy(v, partp->prp_segs, partp->prp_segs_cap * sizeof(PAY_RULE_ARG *));
    norvasys_free(partp->prp_segs, 0, sysp(cmop), nullptr);
    partp->prp_segs = v;
    partp->prp_segs_cap = cap;
}

/* The deal's per-segment work vectors follow the largest count. */
void grow_work_vectors(CMO *cmop, int n)
{
    // The vectors are scratch space: they are replaced without copying, so nothing in them
    // survives growth. The recorded maximum is raised only after both have been replaced.
    if (n <= cmop->cmo_max_nsegs) return;
    for (void ***vp : {&cmop->cmo_v_nsegs_work1, &cmop->cmo_v_nsegs_work2}) {
        auto *v = (void **)norvasys_sizemalloc_exact(n * (int64_t)sizeof(void *), sysp(cmop), nullptr);
        if (!v) fatal(cmop, "Out of memory for argument segments");
        norvasys_free(*vp, 0, sysp(cmop), nullptr);
        *vp = v;
    }
    cmop->cmo_max_nsegs = n;
}

// Arguments must come from here rather than from a plain zeroed block, since cm_init_prap sets
// their starting values.
PAY_RULE_ARG *new_arg(CMO *cmop)
{
    auto *prap = cmopars_zalloc<PAY_RULE_ARG>(cmop);
    if (!prap) fatal(cmop, "Out of memory for a payment-rule argument");
    cm_init_prap(cmop, prap);
    return prap;
}

/* The single empty segment of a part without arguments. */
void empty_segment(CMO *cmop, PAY_RULE_PART *partp) { ensure_segs(cmop, partp, 1); }

/* Appends a comma to the record so that the expression reader stops at the
** end of the line. */
void append_comma(CMO *cmop)
{
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    // The working text and its as-read copy are both changed, which keeps positions in the two in
    // step.
    for (char *buf : {ps->cmo_pars_recbuf, ps->cmo_pars_asreadp}) {
        if (!buf) continue;
        const size_t n = strlen(buf);
        // Room is needed for the comma and the new terminator. With a capacity of 256, a text of
        // 254 characters gets its comma at 254 and the zero at 255; one of 255 is left as it is.
        if ((int)n + 1 < ps->cmo_pars_reccap) {
            buf[n] = ',';
            buf[n + 1] = '\0';
        }
    }
}

/* A comparison word at the cursor (it qualifies the value before it). */
bool comparison_follows(CMO *cmop)
{
    char *p = cmopars_skip_space(cmop);
    // Entries of this list match as plain prefixes, while those of bool_list below must end at a
    // word boundary, so that a longer name beginning with such a word is not taken for a
    // comparison.
    for (int i = 0; bool2_list[i]; i++)
        if (strncmp(p, bool2_list[i], strlen(bool2_list[i])) == 0) return true;
    for (int i = 0; bool_list[i]; i++) {
        const size_t n = strlen(bool_list[i]);
        if (strncmp(p, bool_list[i], n) == 0 && !isalnum((unsigned char)p[n]) && p[n] != '_') return true;
    }
    return false;
}

// Builds one part per condition and goes on as long as AND or OR follows. Conditions are kept in a
// flat chain in the order written, with no grouping.
void read_when(CMO *cmop, PAY_RULE *rulep, int mode)
{
    for (;;) {
        PAY_RULE_PART *partp = cm_new_rule_part(cmop, &rulep->pr_when);
        char *p = cmopars_skip_space(cmop);
        // A keyword that itself begins with NOT_ must stay whole for the list lookup, so NOT is
        // taken as a separate word only when no underscore follows it.
        if (strncmp(p, "NOT_", 4) != 0 && pars_maybe_word(cmop, "NOT")) partp->prp_modifier = PRP_MODIFIER_BASE;
        partp->prp_kind = (unsigned char)pars_ith_name_from_list2(cmop, when_list, 0, 1, mode, -1);
        // WHEN_IS_TRUE is the one condition read without parentheses, which also lets a comparison
        // word continue its argument chain.
        cm_pars_rule_segments(cmop, rulep, partp, PR_STMT_WHEN, partp->prp_kind != WHEN_IS_TRUE);
        if (pars_maybe_word(cmop, "AND")) continue;
        if (pars_maybe_word(cmop, "OR")) {
            // The mark sits on the part before the OR. For "a OR b AND c" the first part has 1 and
            // the other two have 0, so a part without the mark is joined to the next by AND.
            partp->prp_or_next = 1;
            continue;
        }
        return;
    }
}

/* The #var kinds CALCULATE may not write. */
void check_calculated_var(CMO *cmop, PAY_RULE_PART *partp, int varno)
{
    DEFINEVAR *dvp = nullptr;
    // There is no early exit, so if several declarations share the number the last one in the list
    // counts. A number with no declaration is passed without a check.
    for (DEFINEVAR *p = cmop->cmo_first_definevarp; p; p = p->dv_next)
        if (p->dv_varno == varno) dvp = p;
    if (!dvp) return;
    /* The declarations keep no mark of a "[" after the name yet: the
    ** ledger form and its refusal come with it. */
    const bool bracket = false;
    if (dvp->dv_kind == DV_KIND_PAYRULE && bracket) {
        partp->prp_calc_kind = 'L';
        return;
    }
    const bool allowed = dvp->dv_kind == DV_KIND_STATIC || dvp->dv_kind == DV_KIND_STANDARDSTATIC ||
                         dvp->dv_kind == DV_KIND_EXPORT;
    if (!allowed || bracket)
        fatal(cmop, cmopars_fmt("#var %s not allowed to be calculated in CALCULATE rule", cm_show_varname(cmop, varno)));
}

// Shared by the V and # forms of CALCULATE, with the cursor just past the target. The equals sign
// is optional here; read_calculate complains about a missing one itself for the # form.
void read_calc_expr(CMO *cmop, PAY_RULE_PART *partp, bool check_symbols)
{
    pars_maybe_len(cmop, "= ");
    pars_maybe_char(cmop, '=');
    append_comma(cmop);
    partp->prp_expr = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 0, 1);
    if (check_symbols) cm_symbl_check_in_expr(cmop, 1, partp->prp_expr);
    cm_pars_end_expr(cmop);
    pars_reduce_shift_when(cmop);
    cm_pars_end_expr(cmop);
    cm_pars_end_expr(cmop);
    // Must come after the end-of-expression calls and the optional reduce-shift clause, because
    // anything still on the line at this point is fatal.
    if (pars_data_remains(cmop)) fatal(cmop, "Extra info after CALCULATE vx = expr");
}

// The first character after the keyword picks the form: D, V, # or, for anything else, the
// shifting-interest form. Only the # form checks the symbols in its expression and whether the
// variable may be written at all.
void read_calculate(CMO *cmop, PAY_RULE *rulep)
{
    PAY_RULE_PART *partp = cm_new_rule_part(cmop, &rulep->pr_calc);
    empty_segment(cmop, partp);
    const char c = *cmopars_skip_space(cmop);
    if (c == 'D') {
        partp->prp_calc_kind = 'D';
        return;
    }
    if (c == 'V') {
        partp->prp_calc_kind = 'V';
        partp->prp_var = cm_pars_varname2(cmop, 1, 0, 0);
        read_calc_expr(cmop, partp, false);
        return;
    }
    if (c == '#') {
        partp->prp_calc_kind = 'V';
        int varno = -1;
        EXPR indexp = nullptr;
        cm_pars_varname_with_array_index(cmop, &varno, &indexp, 0);
        partp->prp_var = varno;
        // The index expression is attached to the part as well as the variable number, so an
        // indexed target stays distinct from a plain one.
        if (indexp) cm_addto_prcalcvar_list(cmop, partp, varno, indexp);
        // Tested before read_calc_expr, which would consume the sign and leave nothing to look at.
        if (!pars_peek_char(cmop, '=') && cmopars_errlevel(cmop) >= CM_ERRLEVEL_SERIOUS) {
            const std::string msg = cmopars_fmt("calculate: %s requires \"=\" ", cm_show_varname(cmop, varno));
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, msg.c_str());
        }
        read_calc_expr(cmop, partp, true);
        check_calculated_var(cmop, partp, varno);
        return;
    }
    /* The shifting-interest form: the class allocations of the rule. */
    pars_shiftint_info(cmop, rulep, partp);
}

// Stores the expression as a calculation part of kind '>' with no target variable. Without a
// format the width is 15 with 2 decimals; a leading % or F gives another one, and % also sets
// prp_aux.
void read_print(CMO *cmop, PAY_RULE *rulep)
{
    PAY_RULE_PART *partp = cm_new_rule_part(cmop, &rulep->pr_calc);
    empty_segment(cmop, partp);
    partp->prp_calc_kind = '>';
    partp->prp_var = -1;
    partp->prp_print_width = 15;
    partp->prp_print_decimals = 2;
    const char c = *cmopars_skip_space(cmop);
    if (c == '%' || c == 'F') {
        if (c == '%') partp->prp_aux = 1;
        cmopars_cursor(cmop)++;
        const double wd = pars_dbl(cmop);
        /* A width far outside 1 to 30 is refused before it is converted. */
        const bool in_range = wd > -1.0 && wd < 31.0;
        const int width = in_range ? (int)(wd + 0.0001) : 0;
        // The whole part of the number is the width and its first decimal the number of decimals,
        // so 15.7 means 15 and 7. The small addition matters: 15.7 is stored slightly low, and
        // (15.7 - 15) * 10 would otherwise be cut to 6.
        const int decimals = in_range ? (int)((wd - width) * 10 + 0.0001) : 0;
        if (!in_range || width < 1 || width > 30 || decimals > width)
            fatal(cmop, "Bad \"print:\" format.  Examples:  \"9\"  \"9 4\"  \"9 4 %\"");
        partp->prp_print_width = (unsigned char)width;
        partp->prp_print_decimals = decimals;
    }
    cmopars_skip_space(cmop);
    partp->prp_expr = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 0, 1);
}

// The assignment is kept as a single expression, target included, so prp_var stays -1 and there is
// no separate variable to look up.
void read_set(CMO *cmop, PAY_RULE *rulep)
{
    PAY_RULE_PART *partp = cm_new_rule_part(cmop, &rulep->pr_calc);
    empty_segment(cmop, partp);
    partp->prp_calc_kind = 'S';
    partp->prp_var = -1;
    cmopars_skip_space(cmop);
    partp->prp_expr = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 0, 1);
    cm_pars_end_expr(cmop);
    if (pars_data_remains(cmop)) fatal(cmop, "Extra info after SET: SYMBOL := expr");
}

// Reads optional schedule words and then the target label. The target is stored as text and is not
// looked up here, so it may name a rule that has not been read yet.
void read_goto(CMO *cmop, PAY_RULE *rulep, unsigned char *ignore_schedp)
{
    // RESPECT_SCHED is accepted and skipped without setting anything, which leaves the rule as if
    // the word were absent.
    if (pars_maybe_len(cmop, "RESPECT_SCHED")) skip_past_end_of_tkn(cmop);
    if (pars_maybe_len(cmop, "IGNORE_SCHED")) {
        skip_past_end_of_tkn(cmop);
        rulep->pr_goto_ignore_sched = 1;
        // This flag belongs to the section reader and outlives the statement. The next rule to be
        // opened picks it up in pars_rule and clears it.
        if (ignore_schedp) *ignore_schedp = 1;
    }
    cmopars_skip_space(cmop);
    char target[PR_LABEL_MAX + 2] = "";
    pars_name_expand(cmop, target, ' ', 1, PR_LABEL_MAX, "label");
    // A second GOTO in the same rule replaces the first, so the old target is freed here.
    norvasys_free(rulep->pr_goto, 0, sysp(cmop), nullptr);
    rulep->pr_goto = copy_text(cmop, target);
}

void read_script(CMO *cmop, PAYRULE_LIST *listp, PAY_RULE *rulep)
{
    // The keyword has already been consumed; going back to the start of the record gives the
    // script reader the line whole.
    cmopars_cursor(cmop) = cmop->cmo_pars_status.cmo_pars_recbuf;
    (void)listp; /* the script reader names the script after the list itself */
    SCRIPT_HANDLE *hp = cm_pars_cdi_script(cmop, SCRIPT_KIND_PAYRULE, nullptr);
    if (!hp) fatal(cmop, "payrule script errors");
    rulep->pr_script = hp;
}

// Builds one part with a single segment whose arguments form a chain. The segment is set up by
// hand instead of through cm_new_rule_segment, so the count and the first slot must both be filled
// before any argument is read.
void read_action(CMO *cmop, PAY_RULE *rulep)
{
    PAY_RULE_PART *partp = cm_new_rule_part(cmop, &rulep->pr_calc);
    partp->prp_calc_kind = '!';
    partp->prp_kind = (unsigned char)pars_ith_name_from_list2(cmop, action_list, 0, 1, 2, -1);
    ensure_segs(cmop, partp, 1);
    partp->prp_nsegs = 1;
    PAY_RULE_ARG *cur = new_arg(cmop), *prev = nullptr;
    partp->prp_segs[0] = cur;
    pars_exact_char(cmop, '(');
    // Links a fresh argument behind the current one and moves prev and cur together. Both are
    // passed by address to cm_pars_one_rule_arg, so they must describe the end of the chain before
    // each call.
    auto next_arg = [&] {
        auto *a = new_arg(cmop);
        cur->prap_next = a;
        prev = cur;
        cur = a;
    };
    switch (partp->prp_kind) {
    case 2: { /* LEDGER_TRANSFER */
        pars_exact(cmop, "FROM");
        // The comma is demanded only when the argument reader returns 0; a non-zero result goes
        // straight on to the next argument.
        if (!cm_pars_one_rule_arg(cmop, &prev, &cur, 13)) pars_exact_char(cmop, ',');
        next_arg();
        pars_exact(cmop, "TO");
        if (!cm_pars_one_rule_arg(cmop, &prev, &cur, 13)) pars_exact_char(cmop, ',');
        next_arg();
        cm_pars_one_rule_arg(cmop, &prev, &cur, 7);
        break;
    }
    case 4: cm_pars_one_rule_arg(cmop, &prev, &cur, 13); break;
    default: cm_pars_one_rule_arg(cmop, &prev, &cur, 9); break;
    }
    pars_exact_char(cmop, ')');
}

/* A quoted text of a LABEL statement. */
char *label_string(CMO *cmop)
{
    cmopars_skip_space(cmop);
    // The quote is only peeked at, because pars_string2 needs to find it still there. The exact
    // match is tried only when it is missing.
    if (!pars_peek_char(cmop, '"')) pars_exact_char(cmop, '"');
    return pars_string2(cmop, '"');
}

// FROM, TO, WHAT and AS are each optional but must keep that order. ACTION(FROM "a", WHAT "b")
// passes over TO and ends at the bracket after WHAT. Once a comma has been read with no slot left,
// only AS is accepted, so a FROM written after WHAT is fatal, as is an empty pair of brackets.
void read_label(CMO *cmop, PAY_RULE *rulep)
{
    pars_exact(cmop, "ACTION");
    pars_exact_char(cmop, '(');
    PAY_RULE_LABEL *lp = label_block(cmop, rulep);
    if (pars_maybe_word(cmop, "NO_RECORD")) {
        // Only the FROM and TO texts are replaced in this form; WHAT and AS keep what an earlier
        // statement in the rule gave them.
        norvasys_free(lp->lbl_from, 0, sysp(cmop), nullptr);
        norvasys_free(lp->lbl_to, 0, sysp(cmop), nullptr);
        lp->lbl_from = lp->lbl_to = nullptr; /* released: a failing copy must not leave them */
        lp->lbl_from = copy_text(cmop, "");
        lp->lbl_to = copy_text(cmop, "");
        pars_exact_char(cmop, ')');
        return;
    }
    struct Slot {
        const char *key;
        char **textpp;
    } slots[] = {{"FROM", &lp->lbl_from}, {"TO", &lp->lbl_to}, {"WHAT", &lp->lbl_what}};
    for (const Slot &s : slots) {
        if (!pars_maybe_word(cmop, s.key)) continue;
        // The same label may be given twice in one rule; the later text wins and the earlier one
        // is released.
        norvasys_free(*s.textpp, 0, sysp(cmop), nullptr);
        *s.textpp = label_string(cmop);
        if (pars_maybe_char(cmop, ')')) return;
        pars_exact_char(cmop, ',');
    }
    if (!pars_maybe_word(cmop, "AS")) fatal(cmop, "label: ACTION must be in the order of FROM,TO,WHAT,AS");
    norvasys_free(lp->lbl_as, 0, sysp(cmop), nullptr);
    lp->lbl_as = label_string(cmop);
    pars_exact_char(cmop, ')');
}

/* Inside a START_GROUP_RULES block: the tranches named in the part's first
** segment belong to the block's group. */
void check_group_rules_names(CMO *cmop, PAY_RULE_PART *partp)
{
    // Outside a group, or for a part without segments, there is nothing to check.
    if (!cmop->cmo_cur_group_rules || !partp || !partp->prp_segs) return;
    for (PAY_RULE_ARG *prap = partp->prp_segs[0]; prap; prap = prap->prap_next) {
        if (!prap->prap_name[0]) continue;
        // The long name is preferred when there is one, and prap_name is the fallback.
        std::string name = prap->prap_longname ? prap->prap_longname : prap->prap_name;
        const size_t hash = name.find('#');
        int k = 0;
        // A name such as A1#3 is split into tranche A1 and number 3; without a # the number is 0.
        // The number has to be taken before the resize cuts it off.
        if (hash != std::string::npos) {
            k = atoi(name.c_str() + hash + 1);
            name.resize(hash);
        }
        // Names that match no tranche are passed over without a message.
        if (TRANCHE *trp = get_tranche_trp_choice(cmop, name.c_str())) cmo_start_group_rules_qa(cmop, trp, k);
    }
}

PAY_RULE_PART *last_part(PAY_RULE_PART *chain)
{
    while (chain && chain->prp_next) chain = chain->prp_next;
    return chain;
}

/* A CONCURRENT pay needs a schedule or proportion limit read before it;
** a PROPORTION limit gives one proportion per argument segment. */
void check_concurrent_proportion(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *partp)
{
    bool limited = false;
    // Runs as soon as the PAY has been read, so only limits already on the rule are seen; a
    // SUBJECT TO that follows the PAY does not count.
    for (PAY_RULE_PART *sp = rulep->pr_subject; sp; sp = sp->prp_next) {
        const int k = sp->prp_kind;
        if (k <= 2 || k == SUBJECT_ORIGINAL_PROPORTION || k == SUBJECT_PROPORTION) limited = true;
        // A pay with 3 segments against a PROPORTION with 2 is reported here. The limit still
        // counts as present, so the second message below is not added.
        if (k == SUBJECT_PROPORTION && sp->prp_nsegs != partp->prp_nsegs) {
            const std::string msg = cmopars_fmt("pay : ... CONCURRENT( ... ) has %d arguments but its subject to : "
                                                "PROPORTION( ... ) line only has %d arguments.  They must be equal.",
                                                partp->prp_nsegs, sp->prp_nsegs);
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, msg.c_str());
        }
    }
    if (!limited)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              "pay : ... CONCURRENT( ... ) requires a subject to : PROPORTION( ... ) line.");
}

/* In a deal whose root class distributes ROOTLIST, a CASH_ACCOUNT pay names
** a root-listed group: with a ROOT_LIST root group one whose first group
** above it is the root group, else one of the root's subclasses. */
void check_rootlist_cash_account(CMO *cmop, PAY_RULE_PART *partp)
{
    CLASS *root = cmop->cmo_root_classp;
    // Applies only when the root class has distribution 4 and the part has a first argument to
    // look at.
    if (!root || root->class_distrib_class != 4 || !partp->prp_segs || !partp->prp_segs[0]) return;
    const PAY_RULE_ARG *prap = partp->prp_segs[0];
    const int g = prap->prap_code;
    // The test for at least 1 comes first, so that cm_group_is_root_listed is asked only about a
    // real group number.
    const bool ok = g >= 1 && cm_group_is_root_listed(cmop, g);
    // An argument given by name, or the deal's own permission flag, excuses a group that is not
    // root listed.
    if (ok || prap->prap_name[0] || cmop->cmo_rootlist_cash_account_ok) return;
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                          "pay: CASH_ACCOUNT(groupno) must use a root listed groupno in a root listed deal");
}

// Runs after the reader has finished, at error levels above 9 only, and looks at the last part of
// the chain the statement wrote to. Codes outside the four listed return at once, so CALCULATE,
// GOTO, LABEL and the rest get no checks here.
void after_statement(CMO *cmop, PAY_RULE *rulep, int code)
{
    if (cmopars_errlevel(cmop) <= 9) return;
    PAY_RULE_PART *partp = nullptr;
    switch (code) {
    case PR_STMT_WHEN: partp = last_part(rulep->pr_when); break;
    case PR_STMT_FROM: partp = last_part(rulep->pr_from); break;
    case PR_STMT_SUBJECT: partp = last_part(rulep->pr_subject); break;
    case PR_STMT_PAY: partp = last_part(rulep->pr_pay); break;
    default: return;
    }
    if (code == PR_STMT_SUBJECT && partp && partp->prp_kind == SUBJECT_NON_MONTHLY) {
        if (partp->prp_modifier != 9504 && partp->prp_modifier != 9505)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  "subject to: NON_MONTHLY requires \"ENFORCE\" or \"ASIS\" keyword");
        // A NON_MONTHLY with nothing but SUPER in its brackets carries PRAP_SUPER_ALONE, put there
        // by cm_pars_rule_segments. Any other code means a real argument was written.
        if (partp->prp_segs && partp->prp_segs[0] && partp->prp_segs[0]->prap_code != PRAP_SUPER_ALONE)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, "subject to: NON_MONTHLY may not have any ARGs");
    }
    if (code == PR_STMT_PAY && partp) {
        if (partp->prp_kind == 9) check_concurrent_proportion(cmop, rulep, partp);
        if (partp->prp_kind == PAY_CASH_ACCOUNT) check_rootlist_cash_account(cmop, partp);
    }
    check_group_rules_names(cmop, partp);
}

} // namespace

// Appends the part to the chain before its contents are read, so the caller fills in a part that
// already belongs to the rule. The line number is that of the record being read at this moment.
PAY_RULE_PART *cm_new_rule_part(CMO *cmop, PAY_RULE_PART **chainp)
{
    auto *partp = cmopars_zalloc<PAY_RULE_PART>(cmop);
    if (!partp) fatal(cmop, "Out of memory for a rule part");
    partp->prp_line = cmop->cmo_pars_status.cmo_pars_lineno;
    /* A statement read from the lines of a block macro keeps the trail of
    ** line numbers that led to it, so that a message can point into the
    ** macro as well as at the call. */
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    if (ps->cmo_pars_merge_state == CMO_MERGE_BLOCK_MACRO && ps->cmo_pars_bmacro_stackp) {
        std::string trail(CMO_LINENUM_TRAIL_MAX + 1, '\0');
        const int n = cm_append_linenum_buff_msp(cmop, ps->cmo_pars_bmacro_stackp, trail.data());
        // The buffer is cut back to the length the call reports, and a negative result counts as
        // an empty trail.
        trail.resize((size_t)(n > 0 ? n : 0));
        partp->prp_source = copy_text(cmop, trail.c_str());
    }
    cmopars_append(chainp, partp, &PAY_RULE_PART::prp_next);
    return partp;
}

// Adds the next segment with one empty argument at its head; the caller hangs further arguments on
// prap_next. It is also what raises the part's count and the deal's largest count.
PAY_RULE_ARG *cm_new_rule_segment(CMO *cmop, PAY_RULE_PART *partp)
{
    // Must come before the count is raised, since ensure_segs never allocates more than
    // PR_MAX_NSEGS slots and a higher index would fall outside the vector.
    if (partp->prp_nsegs >= PR_MAX_NSEGS) fatal(cmop, "Too many argument segments");
    const int i = partp->prp_nsegs++;
    ensure_segs(cmop, partp, i + 1);
    if (partp->prp_segs[i]) fatal(cmop, "Argument segment pointer bad");
    PAY_RULE_ARG *prap = new_arg(cmop);
    partp->prp_segs[i] = prap;
    grow_work_vectors(cmop, partp->prp_nsegs);
    return prap;
}

// Reads the general argument form: the outer loop makes a segment for each stretch between
// semicolons or OVER, and the inner loop chains the arguments within it. "(A,B;C)" gives segment 0
// with A then B, and segment 1 with C, so prp_nsegs ends at 2.
void cm_pars_rule_segments(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *partp, int code, int parens)
{
    if (parens) pars_exact_char(cmop, '(');
    ensure_segs(cmop, partp, 1);
    // OVER separates segments just as a semicolon does, but only for these two kinds; elsewhere it
    // is fatal.
    const bool over_ok = (code == PR_STMT_PAY && partp->prp_kind == PAY_CONSTANT_RATIO) ||
                         (code == PR_STMT_SUBJECT && partp->prp_kind == SUBJECT_ORIGINAL_PROPORTION);
    const bool bare_super_ok = code == PR_STMT_SUBJECT && partp->prp_kind == SUBJECT_NON_MONTHLY;
    for (;;) {
        PAY_RULE_ARG *prap = cm_new_rule_segment(cmop, partp);
        int result;
        if (pars_maybe_word(cmop, "SUPER")) {
            prap->prap_super = 1;
            // The bracket is only looked at, not consumed, because the exact match at the end of
            // the function still has to find it.
            if (bare_super_ok && pars_peek_char(cmop, ')')) {
                prap->prap_code = PRAP_SUPER_ALONE;
                result = 0;
            } else {
                result = pars_rule_arg(cmop, rulep, partp, prap, code, -1);
            }
        } else {
            result = pars_rule_arg(cmop, rulep, partp, prap, code, -1);
        }
        for (;;) {
            // A non-zero result means the argument reader already knows that another argument
            // follows, so no comma is looked for. Without brackets, a comparison word also
            // continues the chain, since the value it compares with comes next.
            const bool more = result != 0 || pars_maybe_char(cmop, ',') || (!parens && comparison_follows(cmop));
            if (!more) break;
            PAY_RULE_ARG *next = new_arg(cmop);
            prap->prap_next = next;
            prap = next;
            // A result of 13 is handed on to the next call, and any other result is replaced by
            // -1, so that context lasts only while the reader keeps returning it.
            result = pars_rule_arg(cmop, rulep, partp, prap, code, result == 13 ? 13 : -1);
        }
        if (pars_maybe_char(cmop, ';')) continue;
        if (pars_maybe_word(cmop, "OVER")) {
            if (!over_ok) fatal(cmop, "OVER valid only in CONSTANT_RATIO");
            continue;
        }
        break;
    }
    if (parens) pars_exact_char(cmop, ')');
}

// Entry point for one statement, with the cursor just after the keyword. Returns the rule the
// statement went into, which stays owned by the list.
PAY_RULE *pars_rule(CMO *cmop, PAYRULE_LIST *listp, int code, const char *section, int groupno, int stmt_state,
                    char *label, unsigned char *ignore_schedp)
{
    pars_maybe_char(cmop, ':');
    PAY_RULE *rulep = nullptr;
    // Non-zero opens a rule; zero extends the last one. Label, section, group and schedule mark
    // are applied only on opening, so later statements of the same rule cannot change them.
    if (stmt_state) {
        rulep = cmopars_zalloc<PAY_RULE>(cmop);
        if (!rulep) fatal(cmop, "Out of memory for a payment rule");
        // The rule joins the list before it is filled, so that following statements find it as the
        // last entry.
        cmopars_append(&listp->prl_rules, rulep, &PAY_RULE::pr_next);
        if (label && label[0]) {
            /* The label's block first: its text is the rule's once copied. */
            auto *lblp = label_block(cmop, rulep);
            lblp->lbl_text = copy_text(cmop, label);
        }
        if (section) {
            rulep->pr_section = copy_text(cmop, section);
            if (cmop->cmo_last_payrules_section && strcmp(section, cmop->cmo_last_payrules_section) == 0)
                cmop->cmo_has_last_payrules_rules = 1;
        }
        if (groupno) rulep->pr_groupno = groupno;
        // Moves the mark left by an earlier GOTO onto this rule and clears it, so one GOTO affects
        // one rule. If this statement is itself a GOTO, read_goto may set it again afterwards for
        // the next rule.
        if (ignore_schedp && *ignore_schedp) {
            rulep->pr_after_ignore_sched = 1;
            *ignore_schedp = 0;
        }
    } else {
        rulep = listp->prl_rules;
        while (rulep && rulep->pr_next) rulep = rulep->pr_next;
        // Continuing a rule needs one to exist already; an empty list means the caller's state and
        // the list disagree.
        if (!rulep) fatal(cmop, "Illegal PARS_RULE");
    }
    const int mode = keyword_mode(cmop);
    switch (code) {
    case PR_STMT_WHEN: read_when(cmop, rulep, mode); break;
    case PR_STMT_CALCULATE: read_calculate(cmop, rulep); break;
    case PR_STMT_FROM: pars_rule_from(cmop, rulep); break;
    case PR_STMT_SUBJECT: pars_rule_subject(cmop, rulep); break;
    case PR_STMT_PAY: pars_rule_pay(cmop, rulep, code); break;
    case PR_STMT_GOTO: read_goto(cmop, rulep, ignore_schedp); break;
    case PR_STMT_RECEIVE: fatal(cmop, "RECEIVE: rule no longer used"); break;
    case PR_STMT_PRINT: read_print(cmop, rulep); break;
    case PR_STMT_SET: read_set(cmop, rulep); break;
    case PR_STMT_LBRACE: read_script(cmop, listp, rulep); break;
    case PR_STMT_ACTION: read_action(cmop, rulep); break;
    case PR_STMT_LABEL: read_label(cmop, rulep); break;
    default: fatal(cmop, "Illegal PARS_RULE"); break;
    }
    // Comes last because the checks compare finished parts, such as the segment counts of a PAY
    // and its limits.
    after_statement(cmop, rulep, code);
    return rulep;
}
