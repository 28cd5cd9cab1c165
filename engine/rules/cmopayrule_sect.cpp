/*
** The payment-rules section reader: statements grouped into rules at
** separator lines, SECTION: names, START_GROUP_RULES: blocks, obsolete
** sections skipped, and the order of script-style, ACTION and LABEL
** statements. Every statement goes to pars_rule.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/records/tranches/cmotranche_idxdep.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/load/cmorectype.h"
#include "engine/runtime/cmoerr.h"

// Reads payment-rule records one at a time and turns them into rules on a PAYRULE_LIST.
// cm_pars_rules picks the list and runs one SectionReader, whose run loop sends separator lines to
// separator() and statements to dispatch(), and from there through call_pars_rule to pars_rule.
// The section name, label, group number and schedule flag wait in the reader or the deal until the
// next rule starts and takes them. A small state value decides whether a statement opens a rule,
// joins the current one or is refused. The zone and group fields borrowed from the deal are
// settled by finish(), or by on_trap() after an error.
CMO_PARS_RULE_FCN cm_pars_rule_double = nullptr;

namespace {

// When cm_pars_rule_double is set it replaces pars_rule completely and gets the same writable
// label and schedule flag. It may return null, since each use of last_ tests for that first.
PAY_RULE *call_pars_rule(CMO *cmop, PAYRULE_LIST *listp, int code, const char *section, int groupno, int state,
                         char *label, unsigned char *ignore_schedp)
{
    if (cm_pars_rule_double) return cm_pars_rule_double(cmop, listp, code, section, groupno, state, label, ignore_schedp);
    return pars_rule(cmop, listp, code, section, groupno, state, label, ignore_schedp);
}

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

bool above9(CMO *cmop) { return cmopars_errlevel(cmop) > 9; }

// Grades a message as moderate. It does not test the level itself, so each caller checks above9
// first.
void level10(CMO *cmop, const std::string &msg) { cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, msg.c_str()); }

/* Stepping back one character and on to the end of the token swallows the
** rest of a word that begins with the keyword; 1 when it moved. */
bool skip_token_rest(CMO *cmop)
{
    char *&p = cmopars_cursor(cmop);
    char *before = p;
    // The cursor is a reference into the deal, so this step back moves the real one. At the very
    // start of the record there is nothing to step back over, and moving would leave the buffer.
    if (p > cmop->cmo_pars_status.cmo_pars_recbuf) p--;
    skip_past_end_of_tkn(cmop);
    if (p < before) p = before;
    return p != before;
}

/* The statement state of the reader. */
enum { STATE_NEW = 1, STATE_IN_RULE = 0, STATE_AFTER_SCRIPT = 'e', STATE_AFTER_ACTION = 'f' };

// One object reads one section and is then done. Its job is to carry values from the line that
// gives them to the statement that uses them: a label read on a separator is held until the next
// statement, and last_ keeps the open rule so that it can be checked once it is complete.
class SectionReader {
public:
    SectionReader(CMO *cmop, PAYRULE_LIST *listp, int in_script, const char *required)
        : cmop_(cmop), listp_(listp), in_script_(in_script), required_(required)
    {
    }
    void run();

private:
    void setup();
    void finish();
    void on_trap();
    bool separator();
    void group_line();
    void take_label(char *start);
    void keyword_check(int code);
    void state_checks();
    bool dispatch(int code);
    void statement(int code);
    void closed_statement(int code, int next_state);
    void check_last_rule();
    bool obsolete() const;
    void set_section(char *name);

    CMO *cmop_;
    PAYRULE_LIST *listp_;
    int in_script_;
    const char *required_;
    char *section_ = nullptr; /* owned copy */
    char label_[PR_LABEL_MAX + 1] = "";
    unsigned char ignore_sched_ = 0;
    int state_ = STATE_NEW;
    bool obsolete_ = false;
    // True only while the statement just before was a LABEL; dispatch clears it on each new
    // statement.
    bool prev_label_ = false;
    PAY_RULE *last_ = nullptr;
    // The zone list the deal had on entry, set aside so that the list built here holds this
    // section's zones alone.
    ZONE_INDREF *saved_zone_ = nullptr;
    unsigned char saved_zone_check_ = 0;
};

// The comparison is exact, so it depends on separator() having put the name in upper case. Without
// a section name nothing is obsolete.
bool SectionReader::obsolete() const
{
    if (!section_) return false;
    for (int i = 0; cmop_->cmo_obsolete_payrule_sections && i < cmop_->cmo_n_obsolete_payrule_sections; i++)
        if (strcmp(cmop_->cmo_obsolete_payrule_sections[i], section_) == 0) return true;
    return false;
}

// Takes ownership of name, which must come from the deal's allocator and must not be the text
// already held, because that is freed first. Null just drops the current name.
void SectionReader::set_section(char *name)
{
    norvasys_free(section_, 0, cmopars_sysp(cmop_), nullptr);
    section_ = name;
}

void SectionReader::setup()
{
    cmop_->cmo_cur_group_rules = 0;
    label_[0] = '\0';
    ignore_sched_ = 0;
    if (required_) set_section(norvasys_cpymalloc(required_, cmopars_sysp(cmop_), nullptr));
    saved_zone_ = cmop_->cmo_zone_indrefp;
    // Starting from an empty list lets finish() add dependencies for this section's zones only,
    // and lets on_trap() free them without touching the saved ones.
    cmop_->cmo_zone_indrefp = nullptr;
    saved_zone_check_ = cmop_->cmo_checking_zone_index_dependency;
    cmop_->cmo_checking_zone_index_dependency = 1;
    obsolete_ = obsolete();
}

void SectionReader::on_trap()
{
    set_section(nullptr);
    // The list gathered so far has to be freed before the saved pointer goes back, or the last
    // reference to it would be lost.
    cm_free_indref_list(cmop_, &cmop_->cmo_zone_indrefp);
    cmop_->cmo_zone_indrefp = saved_zone_;
    cmop_->cmo_checking_zone_index_dependency = saved_zone_check_;
    cmop_->cmo_cur_group_rules = 0;
}

// Called when a rule closes, at a separator or at the end of the section. Script-style and ACTION
// rules are never seen here because closed_statement clears last_. A labelled rule holding only a
// WHEN, for example, is reported as an empty block.
void SectionReader::check_last_rule()
{
    if (!above9(cmop_) || !last_) return;
    if (last_->pr_from && !last_->pr_pay) level10(cmop_, "FROM rule without PAY rule");
    if (last_->pr_label && !last_->pr_pay && !last_->pr_calc && !last_->pr_goto && !last_->pr_script)
        level10(cmop_, "Label on empty rule block");
}

/* The label: the first word (1 to 79 characters), then one blank and the
** rest of the line as far as the 79 characters allow. */
void SectionReader::take_label(char *start)
{
    cmopars_cursor(cmop_) = start;
    cmopars_skip_space(cmop_);
    char word[PR_LABEL_MAX + 2] = "";
    const int len = pars_name_expand(cmop_, word, ' ', 1, PR_LABEL_MAX, " LABEL: ");
    std::string label(word, (size_t)(len < 0 ? 0 : len));
    char *rest = cmopars_skip_space(cmop_);
    // The 1 is for the blank between the word and the rest. With the limit of 79, a first word of
    // 10 characters leaves 79 - 10 - 1 = 68 for the rest, and one of 78 leaves 0, so nothing is
    // added.
    const int room = PR_LABEL_MAX - (int)label.size() - 1;
    if (*rest && room > 0) {
        const char *as_read = cmopars_asread_at(cmop_, rest);
        label += ' ';
        label.append(as_read, strnlen(as_read, (size_t)room));
    }
    snprintf(label_, sizeof label_, "%s", label.c_str());
}

// Handles a separator line that has text but no SECTION:. The group keywords are read first, then
// take_label goes back to mark, so the whole text, keywords included, also becomes the label of
// the next rule.
void SectionReader::group_line()
{
    char *mark = cmopars_skip_space(cmop_);
    if (pars_maybe_len(cmop_, "START_GROUP_RULES:")) {
        cmop_->cmo_has_group_rules = 1;
        // Groups do not nest: a non-zero current group means one is still open. This must be
        // tested before the new number overwrites the old one.
        if (cmop_->cmo_cur_group_rules)
            fatal(cmop_, cmopars_fmt("END_GROUP_RULES: %d required before new START_GROUP_RULES: ",
                                     cmop_->cmo_cur_group_rules));
        const int g = cm_pars_group(cmop_);
        cmop_->cmo_cur_group_rules = g;
        if (pars_data_remains(cmop_))
            fatal(cmop_, cmopars_fmt("Unrecognized character(s) - \"%.200s\" - at the end of START_GROUP_RULES:",
                                     cmopars_cursor(cmop_)));
    } else if (pars_maybe_len(cmop_, "END_GROUP_RULES:")) {
        const int g = cm_pars_group(cmop_);
        if (pars_data_remains(cmop_))
            fatal(cmop_, cmopars_fmt("Unrecognized character(s) - \"%.200s\" - at the end of END_GROUP_RULES:",
                                     cmopars_cursor(cmop_)));
        // With group 3 open, END_GROUP_RULES: 4 stops here. So does any non-zero number when no
        // group is open, as the current group is then 0.
        if (g != cmop_->cmo_cur_group_rules)
            fatal(cmop_, cmopars_fmt("END_GROUP_RULES: %d does not match previous START_GROUP_RULES: %d", g,
                                     cmop_->cmo_cur_group_rules));
        cmop_->cmo_cur_group_rules = 0;
    }
    take_label(mark);
}

/* A separator line; false when the section ends (never). */
bool SectionReader::separator()
{
    skip_token_rest(cmop_);
    // The finished rule must be checked before last_ is cleared on the next line.
    check_last_rule();
    last_ = nullptr;
    if (pars_data_remains(cmop_)) {
        if (pars_maybe_len(cmop_, "SECTION:")) {
            if (cmop_->cmo_cur_group_rules)
                fatal(cmop_, cmopars_fmt("END_GROUP_RULES: %d required before SECTION: ", cmop_->cmo_cur_group_rules));
            cmopars_skip_space(cmop_);
            char *name = pars_string2(cmop_, '"');
            for (char *c = name; c && *c; c++) *c = (char)toupper((unsigned char)*c);
            // Ownership passes to the reader before the name is checked, so on_trap() can free it
            // if the check fails.
            set_section(name);
            if (required_ && strcmp(name, required_) != 0)
                fatal(cmop_, cmopars_fmt("SECTION name must be \"%s\"", required_));
            if (in_script_) {
                if (above9(cmop_)) level10(cmop_, "SECTION name not allowed inside a payrule script");
                set_section(nullptr);
            }
        } else {
            group_line();
        }
        // Worked out again only when the separator carries text. A bare separator keeps the
        // earlier answer, so an obsolete section stays skipped across all its rules.
        obsolete_ = obsolete();
    }
    state_ = STATE_NEW;
    return true;
}

void SectionReader::keyword_check(int code)
{
    // The skip comes first in the condition so that the cursor moves at every error level; only
    // the message depends on the level.
    if (skip_token_rest(cmop_) && above9(cmop_))
        level10(cmop_, cmopars_fmt("unknown info after keyword: %s", mainrule_list[code]));
}

/* The statement may not follow a script-style or an ACTION rule without a
** separator line. */
void SectionReader::state_checks()
{
    if (state_ == STATE_AFTER_SCRIPT) fatal(cmop_, "---------- record needed after ending a script style payrule section");
    if (state_ == STATE_AFTER_ACTION) fatal(cmop_, "---------- record needed after ending an ACTION rule");
}

// The state tells pars_rule whether to open a rule (non-zero) or extend the last one (0). The
// label is cleared afterwards because it belongs only to the rule just opened.
void SectionReader::statement(int code)
{
    last_ = call_pars_rule(cmop_, listp_, code, section_, cmop_->cmo_cur_group_rules, state_, label_, &ignore_sched_);
    label_[0] = '\0';
    state_ = STATE_IN_RULE;
}

/* A script-style or ACTION rule: the rule is complete, and only a
** separator line may follow. */
void SectionReader::closed_statement(int code, int next_state)
{
    statement(code);
    // Must follow statement(), which leaves STATE_IN_RULE behind and would let another statement
    // join the closed rule.
    state_ = next_state;
    last_ = nullptr;
}

/* One statement; false when it ends the section. */
bool SectionReader::dispatch(int code)
{
    const bool was_label = prev_label_;
    prev_label_ = false;
    // ALLOCATE is a second spelling of PAY; from here on the two cannot be told apart.
    if (code == PR_STMT_ALLOCATE) code = PR_STMT_PAY;
    switch (code) {
    case PR_STMT_WHEN:
    case PR_STMT_CALCULATE:
    case PR_STMT_FROM:
    case PR_STMT_SUBJECT:
    case PR_STMT_PAY:
    case PR_STMT_RECEIVE:
    case PR_STMT_SET:
        // Looks at the rule as it was before this statement, so the pay-as-hold statement itself
        // passes and the one after it is reported. GOTO enters below and is exempt.
        if (above9(cmop_) && last_ && last_->pr_pay_as_hold)
            level10(cmop_, "Payrule segment must terminate immediately after a pay-as-hold statement");
        [[fallthrough]];
    case PR_STMT_GOTO:
        keyword_check(code);
        state_checks();
        statement(code);
        if (above9(cmop_)) {
            pars_maybe_char(cmop_, ';');
            pars_maybe_word(cmop_, "XEND");
            if (pars_data_remains(cmop_))
                level10(cmop_, cmopars_fmt("Unrecognized character(s) - \"%.200s\" - at the end of payment rule",
                                           cmopars_skip_space(cmop_)));
        }
        return true;
    case PR_STMT_PRINT:
        keyword_check(code);
        state_checks();
        cmop_->cmo_has_print_rules = 1;
        statement(code);
        return true;
    case PR_STMT_LBRACE:
        keyword_check(code);
        state_checks();
        if (state_ == STATE_IN_RULE) fatal(cmop_, "---------- record needed before starting a script style payrule section");
        closed_statement(code, STATE_AFTER_SCRIPT);
        return true;
    case PR_STMT_RBRACE:
        keyword_check(code);
        // Puts the cursor back at the start of the line, so the caller finds the closing line
        // unread. Returning false ends the loop in run(), which still goes on to finish().
        cmopars_cursor(cmop_) = cmop_->cmo_pars_status.cmo_pars_recbuf;
        return false;
    case PR_STMT_ACTION:
        keyword_check(code);
        state_checks();
        // A LABEL statement has already opened the rule, so an ACTION directly after it is let in
        // and joins that rule with state 0. After any other statement a separator is needed.
        if (state_ == STATE_IN_RULE && !was_label) fatal(cmop_, "---------- record needed before starting an ACTION rule");
        closed_statement(code, STATE_AFTER_ACTION);
        return true;
    case PR_STMT_LABEL:
        keyword_check(code);
        state_checks();
        if (state_ == STATE_IN_RULE) fatal(cmop_, "---------- record needed before starting a LABEL rule");
        statement(code);
        prev_label_ = true;
        return true;
    default: fatal(cmop_, "Illegal PARS_RULE"); return false;
    }
}

void SectionReader::finish()
{
    check_last_rule();
    // Tests the whole list, so a section that adds nothing passes if the list already had rules.
    if (!listp_->prl_rules && cmopars_errlevel(cmop_) >= CM_ERRLEVEL_SERIOUS)
        cmopars_graded_errdie(cmop_, CM_ERRLEVEL_SERIOUS, "empty CLASSIC payrule section not allowed");
    if (cmop_->cmo_cur_group_rules)
        fatal(cmop_, cmopars_fmt("Missing END_GROUP_RULES: %d in payment rules ", cmop_->cmo_cur_group_rules));
    set_section(nullptr);
    // Each zone met in this section is recorded as an index dependency of each tranche, apart from
    // the kinds passed over. This has to run before the saved zones are appended, or they would be
    // pushed again.
    for (ZONE_INDREF *zp = cmop_->cmo_zone_indrefp; zp; zp = zp->zone_next)
        for (TRANCHE *trp = cmop_->cmo_first_trp; trp; trp = trp->t_next) {
            const int kind = trp->t_kind;
            if (kind == 4 || kind == 14 || kind > 99) continue;
            cmo_push_index_dependency(cmop_, trp, zp->zone_indexno, CMO_SUBNAME_IAC);
        }
    cm_append_zone_indref(cmop_, saved_zone_);
    cmop_->cmo_checking_zone_index_dependency = saved_zone_check_;
}

void SectionReader::run()
{
    setup();
    cm_run_trapped(
        cmop_,
        [&] {
            while (cm_rdrec_v3(cmop_, 1, 3, nullptr) == 0) {
                char *start = cmopars_cursor(cmop_);
                int skip = 0;
                if (cm_have_context_sens_key(cmop_, &skip)) {
                    if (skip) cm_skip_contexsen_section(cmop_);
                    continue;
                }
                // The context key test may have moved the cursor, and the keyword lookup must
                // start from the beginning of the statement.
                cmopars_cursor(cmop_) = start;
                const int code = pars_ith_name_from_list2(cmop_, mainrule_list, 0, 0, 0, PR_STMT_NONE);
                if (code == PR_STMT_SEP || code == PR_STMT_SEP2) {
                    separator();
                    continue;
                }
                if (code == PR_STMT_NONE) {
                    const int kind = cm_rectype(cmop_);
                    if (kind == -1 || kind == -5) continue;
                    // The record belongs to whatever follows the rules, so it is handed back with
                    // the cursor where it was found.
                    cmopars_cursor(cmop_) = start;
                    break;
                }
                // Comes after the separator test, so a later SECTION: line can still end the
                // skipping.
                if (obsolete_) continue;
                if (!dispatch(code)) break;
            }
            // Runs inside the trap, so an error raised by the closing checks is also cleaned up by
            // on_trap().
            finish();
        },
        [&] { on_trap(); });
}

} // namespace

// A null listp means the deal's own first list, which is created on first use and extended by
// later calls.
void cm_pars_rules(CMO *cmop, PAYRULE_LIST *listp, int in_script, const char *required_section)
{
    if (!listp) {
        if (!cmop->cmo_payrule_lists) {
            cmop->cmo_payrule_lists = (void **)norvasys_sizemalloc_exact(sizeof(void *), cmopars_sysp(cmop), nullptr);
            if (!cmop->cmo_payrule_lists) fatal(cmop, "Out of memory for the payment rules");
            cmop->cmo_payrule_nlists = 1;
        }
        auto **slotp = (PAYRULE_LIST **)&cmop->cmo_payrule_lists[0];
        if (!*slotp) *slotp = cmopars_zalloc<PAYRULE_LIST>(cmop);
        if (!*slotp) fatal(cmop, "Out of memory for the payment rules");
        listp = *slotp;
    }
    /* open while the rules are read: #vars met here take the payment-rule mark */
    const unsigned char was_open = cmop->cmo_payrules_open;
    cmop->cmo_payrules_open = 1;
    try {
        SectionReader(cmop, listp, in_script, required_section).run();
    } catch (...) {
        cmop->cmo_payrules_open = was_open;
        throw;
    }
    cmop->cmo_payrules_open = was_open;
}
