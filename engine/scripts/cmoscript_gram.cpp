/*
** Deal scripts: the statement grammar. Statements, blocks, variable and
** function declarations, assignments, SERIES values, constants and
** expressions, read record by record at the deal reader's cursor into the
** SCRIPT_NODE lists of a handle. A construct that fails records its
** message (through the parser's trap hook) and the reader goes on at the
** next record.
*/
#include <cstring>
#include <string>
#include <vector>

#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_int.h"
#include "engine/symbols/cmosymbl.h"

namespace {

// The order must match the KW_ values below: pars_one hands the index found here straight to
// pars_keyword. RETURN, for example, stands at index 4, the value of KW_RETURN. The null ends the
// list.
const char *const script_basic_keyword_list[] = {"IF",  "ELSE", "SWITCH", "CASE",  "RETURN", "FOR",
                                                 "WHILE", "FUNCTION", "VAR", "PRINT", "BREAK", nullptr};
enum { KW_IF, KW_ELSE, KW_SWITCH, KW_CASE, KW_RETURN, KW_FOR, KW_WHILE, KW_FUNCTION, KW_VAR, KW_PRINT, KW_BREAK };

/* Statement-reader modes. */
enum { MODE_ONE = 0, MODE_BLOCK = 1, MODE_CASE = 2 };

int lineno(CMO *cmop) { return cmop->cmo_pars_status.cmo_pars_lineno; }

NORVASYS *sysp(CMO *cmop) { return &cmop->cmo_sys; }

// Notes a message and returns, so the caller keeps parsing the same construct. cmo_script_fatal is
// for cases where the construct has to be given up.
void record(CMO *cmop, SCRIPT_HANDLE *shp, const std::string &msg) { cm_script_parserr(cmop, shp, msg.c_str()); }

/* 1 when text other than a comment stands on the record. */
bool data_remains(CMO *cmop)
{
    // Looks at the current record only; "!" starts a comment that runs to its end.
    const char c = *cmo_script_skip_white(cmop);
    return c != '\0' && c != '!';
}

/* "=" that is not the start of "==". */
bool at_assign(CMO *cmop)
{
    const char *p = cmo_script_skip_white(cmop);
    return p[0] == '=' && p[1] != '=';
}

/* The name at the cursor (letters, digits and the symbol characters). */
std::string peek_word(CMO *cmop)
{
    // Reads without consuming the name: callers move the cursor past it themselves once they know
    // what it is.
    const char *p = cmo_script_skip_white(cmop);
    size_t n = 0;
    while (isalnum((unsigned char)p[n]) || is_other_symchr((unsigned char)p[n])) n++;
    return std::string(p, n);
}

int find_name(const STRV *strvp, const std::string &name)
{
    // Finds the first exact match, case included. A later name with the same spelling is therefore
    // out of reach until the earlier one is changed by hide_name.
    for (int i = 0; strvp && i < strvp->strv_n; i++)
        if (name == strvp->strv_v[i]) return i;
    return -1;
}

/* The count of deal and external symbols ahead of the locals. */
int n_global_syms(CMO *cmop, SCRIPT_HANDLE *shp) { return cmop->cmo_nsymnames + shp->sh_nsymlist; }

/* Nesting of statements and functions while parsing, bounded so that a
** deeply nested text cannot exhaust the stack. */
class Nesting {
public:
    // The depth is counted on the root script, so statements inside functions add to those around
    // them.
    Nesting(CMO *cmop, SCRIPT_HANDLE *shp) : rootp_(cmo_script_root(shp))
    {
        if (++rootp_->sh_nesting > SCRIPT_MAX_NESTING) {
            // Taken back by hand because a destructor does not run for an object whose constructor
            // throws.
            --rootp_->sh_nesting;
            cm_errdie(cmop, -1, nullptr, "script statements nested too deeply", "", "");
            cmo_script_fatal(cmop, "script statements nested too deeply");
        }
    }
    ~Nesting() { --rootp_->sh_nesting; }
    Nesting(const Nesting &) = delete;
    Nesting &operator=(const Nesting &) = delete;

private:
    SCRIPT_HANDLE *rootp_;
};

/* The assignment target at the cursor: its number and kind, or -1. */
int pars_lhs(CMO *cmop, SCRIPT_HANDLE *shp, int *kindp)
{
    // Moves the cursor past the target when one is found. pars_one also uses it as a trial and
    // then sets the cursor back.
    char *p = cmo_script_skip_white(cmop);
    if (*p == '#') {
        *kindp = SN_DEALVAR;
        const int var = cm_pars_varname2(cmop, 1, shp->sh_type == SCRIPT_KIND_PAYRULE ? 1 : 3, 0);
        // Marks the variable as referenced, in the trial call from pars_one as well.
        if (SYMVAR_INFO *ep = cm_symvar_entry(cmop, var)) ep->symvar_referenced = 2;
        return var;
    }
    const std::string w = peek_word(cmop);
    if (w.empty()) return -1;
    // V0 to V9 are deal variables written without "#". They are tested before the script's names,
    // which is why pars_varname refuses them for locals.
    if (cmpclist(w.c_str(), v0_v9_list) >= 0) {
        *kindp = SN_DEALVAR;
        return cm_pars_varname2(cmop, 1, 1, 1);
    }
    const int pos = find_name(shp->sh_symnames, w);
    if (pos < 0) return -1;
    // Turns a position in the name list into an index of sh_locals. With 210 deal and host symbols
    // ahead, position 212 is local 2; a position below 210 names one of those symbols, which
    // cannot be assigned here.
    const int local = pos - n_global_syms(cmop, shp);
    if (local < 0) return -1;
    *kindp = SN_LOCAL;
    cmo_script_cursor(cmop) = p + w.size();
    return local;
}


// Reads target, "=" and value. The two assignments in a FOR header pass semicolon as 0 because the
// FOR reader checks the ";" and ")" after them itself.
void pars_assignment(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE **listpp, int *statusp, int semicolon)
{
    int kind = 0;
    const int line = lineno(cmop);
    const int var = pars_lhs(cmop, shp, &kind);
    if (var < 0) {
        record(cmop, shp, "unknown variable");
        cmo_script_skip_record(cmop);
        *statusp = 1;
        return;
    }
    // The node joins the list before its value is read. If the value fails, cm_pars_script_expr
    // returns null and the node stays with no expression.
    SCRIPT_NODE *np = cm_new_script_node(cmop, listpp, kind);
    np->sn_sub = var;
    np->sn_line = line;
    // Only deal variables take an index; exec_dealvar adds it to the variable number at run time.
    if (kind == SN_DEALVAR && pars_maybe_char(cmop, '[')) {
        np->sn_index_expr = cm_pars_script_expr(cmop, shp);
        pars_exact_char(cmop, ']');
    }
    pars_exact_char(cmop, '=');
    if (shp->sh_type == SCRIPT_KIND_ASSET_QUERY && kind == SN_DEALVAR)
        record(cmop, shp, "ASSET_QUERY script are not allowed to change global #var");
    // The value may start on the record after the "=".
    cm_script_maybe_rdrec(cmop, shp);
    // A SERIES reads its own end mark, so the ";" handling below is skipped for it.
    if (shp->sh_type == SCRIPT_KIND_PREPAYMENT && cmo_script_word_is(cmop, "SERIES", 1)) {
        cm_pars_script_series(cmop, shp, np);
        return;
    }
    np->sn_expr = cm_pars_script_expr(cmop, shp);
    if (!semicolon) return;
    if (shp->sh_syntax_loose) {
        // In loose syntax a missing ";" gives no message; status 1 makes the caller drop the rest
        // of the record.
        if (!pars_maybe_char(cmop, ';')) *statusp = 1;
    } else {
        pars_exact_script(cmop, shp, ";");
    }
}

/* Local variable names. */
std::string pars_varname(CMO *cmop, SCRIPT_HANDLE *shp)
{
    char *p = cmo_script_skip_white(cmop);
    if (*p == '#') {
        cmo_script_fatal(cmop, "local variable may not start with #");
    }
    char word[SCRIPT_VARNAME_MAX + 2] = "";
    const int n = cm_pars_word(cmop, word, SCRIPT_VARNAME_MAX, 0);
    if (n < 0) {
        cm_scan_word(cmop);
        cmo_script_cursor(cmop) = p + cm_scan_word(cmop);
        cmo_script_fatal(cmop, cmo_script_fmt("local variable must be no longer than (%d)", SCRIPT_VARNAME_MAX));
    }
    // An empty word has '\0' here and fails the same test, so a missing name is reported as well.
    const char c = word[0];
    if (!(isalpha((unsigned char)c) || c == '$' || c == '%' || c == '@' || c == '_'))
        cmo_script_fatal(cmop, "local variable must start with a letter");
    if (cmpclist(word, v0_v9_list) >= 0) cmo_script_fatal(cmop, "local variable may not be V0 - V9");
    (void)shp;
    return word;
}

/* Hides an earlier name in this script's own copy of the list. */
void hide_name(STRV *strvp, int pos) { strvp->strv_v[pos][0] = 'x'; }

void pars_var(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE **listpp)
{
    // The message is recorded, but the declaration is still read, so that later uses of the
    // variable do not raise messages of their own.
    if (*listpp) record(cmop, shp, "variable must be defined before any executable statement");
    const bool is_static = cmo_script_word_is(cmop, "STATIC", 1);
    const int type = cm_pars_dataval_type(cmop);
    if (type < 0) cmo_script_fatal(cmop, "unknown variable type");
    for (;;) {
        cm_script_maybe_rdrec(cmop, shp);
        const std::string name = pars_varname(cmop, shp);
        const int pos = find_name(shp->sh_symnames, name);
        if (pos >= 0) {
            // Names from sh_n_outer_syms on were added by this script or function itself, so this
            // is a second declaration. A lower position is a deal, host or outer name, which a
            // local may replace without a message.
            if (pos >= shp->sh_n_outer_syms) record(cmop, shp, "multiple declaration of local variable not allowed");
            hide_name(shp->sh_symnames, pos);
        }
        // Allocated one by one, because sh_locals keeps the address of sv_val and that address has
        // to hold while the list grows.
        auto *vp = (SCRIPT_VAR *)cmo_script_alloc(cmop, sizeof(SCRIPT_VAR));
        vp->sv_val.dv_type = type;
        if (norvasys_strv_add(shp->sh_vars, vp, sysp(cmop)) < 0) {
            // Until the add succeeds no list holds the variable, so it is released here before the
            // error leaves the function.
            norvasys_free(vp, sizeof(SCRIPT_VAR), sysp(cmop), nullptr);
            cmo_script_fatal(cmop, "script variable list could not grow");
        }
        // The name and the value's address must be added together and in this order of variables;
        // a name without its address would shift the index of each local after it.
        cmo_script_add_name(cmop, shp->sh_symnames, name.c_str());
        norvasys_strv_add(shp->sh_locals, &vp->sv_val, sysp(cmop));
        if (at_assign(cmop)) {
            pars_maybe_char(cmop, '=');
            vp->sv_static = is_static ? 1 : 0;
            double v = cm_pars_constant(cmop, &vp->sv_init_expr);
            const bool is_text = cmo_script_is_string_code(v);
            // A wrong kind of value is recorded and reading goes on, so that the rest of the
            // declaration is checked too.
            if (is_text && type != DV_STRING) record(cmop, shp, "bad initial value - number expected");
            if (!is_text && type == DV_STRING) record(cmop, shp, "bad initial value - string expected");
            if (is_text) {
                /* The thread's code for the text: the constant's own table
                ** is not at hand when the variable is reset. */
                const char *text = vp->sv_init_expr ? parseval_num2qword(vp->sv_init_expr, v) : nullptr;
                v = cm_thread_str2val(cmop, text ? text : "");
            }
            vp->sv_init = v;
            // A static variable gets its value once, here, while the text is read. The others are
            // set from sv_init by cm_exec_script at the start of each run.
            if (vp->sv_static) cm_set_dataval(cmop, &vp->sv_val, nullptr, v);
        }
        if (pars_maybe_char(cmop, ',')) continue;
        pars_exact_script(cmop, shp, ";");
        break;
    }
}

void pars_function(CMO *cmop, SCRIPT_HANDLE *shp);

/* The labels and statements of a SWITCH, from its "{" to its "}". */
int pars_switch_body(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *swp)
{
    cm_script_maybe_rdrec(cmop, shp);
    pars_exact_script(cmop, shp, "{");
    bool has_else = false;
    int status = 0;
    for (;;) {
        cm_script_maybe_rdrec(cmop, shp);
        if (pars_maybe_char(cmop, '}')) break;
        // Anything but a CASE between the labels drops its record, and the search for the next
        // label or the "}" continues.
        if (!cmo_script_word_is(cmop, "CASE", 1)) {
            record(cmop, shp, "token \"CASE\" expected");
            cmo_script_skip_record(cmop);
            continue;
        }
        SCRIPT_NODE *lastp = nullptr;
        // The labels read from one record share one body, which is hung on the last of them.
        std::vector<SCRIPT_NODE *> line_labels;
        for (;;) {
            if (cmo_script_word_is(cmop, "ELSE", 1)) {
                if (has_else) record(cmop, shp, "a SWITCH statement can have only one CASE ELSE");
                has_else = true;
                // The ELSE node has no expression; exec_switch takes that as a match for any
                // value. That is why it has to come last.
                lastp = cm_new_script_node(cmop, &swp->sn_child, SN_CASE);
            } else {
                if (has_else) {
                    record(cmop, shp, "CASE ELSE must be the final CASE of a SWITCH statement");
                    cmo_script_skip_record(cmop);
                    break;
                }
                lastp = cm_new_script_node(cmop, &swp->sn_child, SN_CASE);
                lastp->sn_expr = cm_pars_script_expr(cmop, shp);
            }
            lastp->sn_line = lineno(cmop);
            line_labels.push_back(lastp);
            if (shp->sh_syntax_loose) {
                pars_maybe_char(cmop, ':');
                pars_maybe_char(cmop, ';');
            } else {
                pars_exact_script(cmop, shp, ":");
            }
            // Labels end with their record. Other text on it is read as a further label, so a body
            // starts on the record that follows.
            if (!data_remains(cmop)) break;
            cmo_script_word_is(cmop, "CASE", 1); /* "CASE 1: CASE 2:" reads as "CASE 1: 2:" */
        }
        // No label was accepted, as after a CASE that follows CASE ELSE, so there is no node to
        // hang a body on.
        if (!lastp) continue;
        // Starts by reading the next record. MODE_CASE stops at a CASE or "}" without consuming
        // it, so that this loop sees it.
        status = cm_pars_script_node(cmop, shp, &lastp->sn_child, 1, MODE_CASE);
        if (!lastp->sn_child) record(cmop, shp, "each CASE in SWITCH needs at least one statement");
        // Marks the labels that stand without a body of their own on purpose. Two labels on
        // separate records do not share: the first then gets the message above.
        for (SCRIPT_NODE *lp : line_labels)
            if (lp != lastp) lp->sn_shared_body = 1;
    }
    return status;
}

/* One statement by its keyword; the status. */
int pars_keyword(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE **listpp, int kw, int line)
{
    // Loose syntax lets the condition of IF and SWITCH stand without parentheses and makes some
    // semicolons optional.
    const bool loose = shp->sh_syntax_loose != 0;
    switch (kw) {
    case KW_IF: {
        SCRIPT_NODE *np = cm_new_script_node(cmop, listpp, SN_IF);
        np->sn_line = line;
        cm_script_maybe_rdrec(cmop, shp);
        // Only looks at the parenthesis; it is read as part of the expression.
        if (!loose && !pars_peek_char(cmop, '(')) record(cmop, shp, "IF-condition must start with '('");
        np->sn_expr = cm_pars_script_expr(cmop, shp);
        int status = cm_pars_script_node(cmop, shp, &np->sn_child, 0, MODE_ONE);
        if (status == 1) cmo_script_skip_record(cmop);
        cm_script_maybe_rdrec(cmop, shp);
        // The ELSE may stand on a later record. An inner IF gets here first, so an ELSE belongs to
        // the nearest IF before it.
        if (cmo_script_word_is(cmop, "ELSE", 1)) return cm_pars_script_node(cmop, shp, &np->sn_else, 0, MODE_ONE);
        return 0;
    }
    // An ELSE that follows an IF's statement is taken by the IF reader, so one that arrives here
    // has no IF.
    case KW_ELSE:
        record(cmop, shp, "ELSE statement not attached to an IF statement");
        cmo_script_skip_record(cmop);
        return 1;
    case KW_CASE:
        record(cmop, shp, "CASE statement not attached to a SWITCH statement");
        cmo_script_skip_record(cmop);
        return 1;
    case KW_SWITCH: {
        SCRIPT_NODE *np = cm_new_script_node(cmop, listpp, SN_SWITCH);
        np->sn_line = line;
        cm_script_maybe_rdrec(cmop, shp);
        if (!loose && !pars_peek_char(cmop, '(')) record(cmop, shp, "SWITCH-condition must start with '('");
        np->sn_expr = cm_pars_script_expr(cmop, shp);
        pars_switch_body(cmop, shp, np);
        return 0;
    }
    case KW_RETURN: {
        SCRIPT_NODE *np = cm_new_script_node(cmop, listpp, SN_RETURN);
        np->sn_line = line;
        cm_script_maybe_rdrec(cmop, shp);
        // A bare RETURN leaves sn_sub unset, which exec_return treats as no value. A message is
        // recorded when the header declares a result.
        if (pars_maybe_char(cmop, ';')) {
            if (shp->sh_return_type > 0) record(cmop, shp, "return value expected");
            return 0;
        }
        if (cmo_script_word_is(cmop, "NULL", 1)) {
            np->sn_sub = 1;
        } else {
            np->sn_sub = 2;
            np->sn_expr = cm_pars_script_expr(cmop, shp);
        }
        if (shp->sh_return_type == DV_NONE) record(cmop, shp, "return value not allowed");
        if (loose) return pars_maybe_char(cmop, ';') ? 0 : 1;
        pars_exact_script(cmop, shp, ";");
        return 0;
    }
    case KW_FOR: {
        SCRIPT_NODE *np = cm_new_script_node(cmop, listpp, SN_FOR);
        np->sn_line = line;
        int dummy = 0;
        pars_exact_script(cmop, shp, "(");
        // Each of the three parts may be empty. An empty condition leaves sn_expr null, which the
        // executor takes as true.
        if (!pars_peek_char(cmop, ';')) pars_assignment(cmop, shp, &np->sn_for_init, &dummy, 0);
        pars_exact_script(cmop, shp, ";");
        if (!pars_peek_char(cmop, ';')) np->sn_expr = cm_pars_script_expr(cmop, shp);
        pars_exact_script(cmop, shp, ";");
        if (!pars_peek_char(cmop, ')')) pars_assignment(cmop, shp, &np->sn_for_step, &dummy, 0);
        pars_exact_script(cmop, shp, ")");
        // CmoKeep puts the depth back when this case is left, even by an exception. Without that,
        // a BREAK after a broken loop would be accepted outside any loop.
        CmoKeep<int> depth(shp->sh_loop_depth);
        shp->sh_loop_depth++;
        return cm_pars_script_node(cmop, shp, &np->sn_child, 0, MODE_ONE);
    }
    case KW_WHILE: {
        SCRIPT_NODE *np = cm_new_script_node(cmop, listpp, SN_WHILE);
        np->sn_line = line;
        cm_script_maybe_rdrec(cmop, shp);
        // The parenthesis is asked for in loose syntax too, unlike for IF and SWITCH.
        if (!pars_peek_char(cmop, '(')) record(cmop, shp, "WHILE-condition must start with '('");
        np->sn_expr = cm_pars_script_expr(cmop, shp);
        CmoKeep<int> depth(shp->sh_loop_depth);
        shp->sh_loop_depth++;
        return cm_pars_script_node(cmop, shp, &np->sn_child, 0, MODE_ONE);
    }
    case KW_FUNCTION:
        if (*listpp) record(cmop, shp, "function must be defined before any executable statement");
        pars_function(cmop, shp);
        // Status 1 makes the caller drop what is left of the record after the function's body.
        return 1;
    case KW_VAR: pars_var(cmop, shp, listpp); return 0;
    case KW_PRINT: {
        SCRIPT_NODE *np = cm_new_script_node(cmop, listpp, SN_PRINT);
        np->sn_line = line;
        np->sn_expr = cm_pars_script_expr(cmop, shp);
        pars_exact_script(cmop, shp, ";");
        return 0;
    }
    case KW_BREAK: {
        SCRIPT_NODE *np = cm_new_script_node(cmop, listpp, SN_BREAK);
        np->sn_line = line;
        // The body of a function has a handle and a depth of its own, so only loops inside the
        // function itself allow a BREAK there. The ";" after BREAK is not read here; it becomes an
        // empty statement.
        if (shp->sh_loop_depth == 0) record(cmop, shp, "BREAK can only be used within FOR/WHILE loop");
        return 0;
    }
    default: return 0;
    }
}

/* One statement; *stopp is set when the list ends. The status. */
int pars_one(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE **listpp, int mode, bool *stopp)
{
    cm_script_maybe_rdrec(cmop, shp);
    // Several readings are tried from this point, and each one that does not fit sets the cursor
    // back to it.
    char *start = cmo_script_skip_white(cmop);
    const int line = lineno(cmop);
    int status = 0;
    switch (*start) {
    case '#': pars_assignment(cmop, shp, listpp, &status, 1); return status;
    case ';': {
        cmo_script_cursor(cmop) = start + 1;
        cm_new_script_node(cmop, listpp, SN_EMPTY)->sn_line = line;
        return 0;
    }
    case '{': {
        cmo_script_cursor(cmop) = start + 1;
        SCRIPT_NODE *np = cm_new_script_node(cmop, listpp, SN_BLOCK);
        np->sn_line = line;
        return cm_pars_script_node(cmop, shp, &np->sn_child, 0, MODE_BLOCK);
    }
    case '}':
        *stopp = mode != MODE_ONE;
        // The "}" is left for pars_switch_body, which closes the SWITCH with it.
        if (mode == MODE_CASE) return 0;
        // The closing brace gets a node, so it has a line in the list; running it does nothing.
        cm_new_script_node(cmop, listpp, SN_END)->sn_line = line;
        cmo_script_cursor(cmop) = start + 1;
        if (mode == MODE_ONE) record(cmop, shp, "'}' without matching '{'");
        return 0;
    default: break;
    }
    // The last argument 0 only looks at the word, since pars_switch_body has to read the CASE
    // itself.
    if (mode == MODE_CASE && cmo_script_word_is(cmop, "CASE", 0)) {
        *stopp = true;
        return 0;
    }
    int kind = 0;
    const int var = pars_lhs(cmop, shp, &kind);
    // A local name counts as a target only with a single "=" behind it. This comes before the
    // keywords, so a local spelled like one can still be assigned.
    const bool assign = var >= 0 && (kind == SN_DEALVAR || at_assign(cmop));
    cmo_script_cursor(cmop) = start;
    if (assign) {
        pars_assignment(cmop, shp, listpp, &status, 1);
        return status;
    }
    cmo_script_cursor(cmop) = start;
    const std::string w = peek_word(cmop);
    // The parenthesis must follow the name directly; "f (1)" with a blank is not taken as a call.
    if (!w.empty() && find_name(shp->sh_funcnames, w) >= 0 && start[w.size()] == '(') {
        EXPR e = cm_pars_script_expr(cmop, shp);
        // The expression must be a call as a whole. For something like "f(1) + 2" it is released,
        // and the text is tried as another kind of statement.
        if (e && expr_is_fcn(e)) {
            SCRIPT_NODE *np = cm_new_script_node(cmop, listpp, SN_CALL);
            np->sn_line = line;
            np->sn_expr = e;
            pars_exact_script(cmop, shp, ";");
            return 0;
        }
        free_expr_unlink(e);
        cmo_script_cursor(cmop) = start;
    }
    const int kw = w.empty() ? -1 : cmpclist(w.c_str(), script_basic_keyword_list);
    if (kw >= 0) {
        cmo_script_cursor(cmop) = start + w.size();
        return pars_keyword(cmop, shp, listpp, kw, line);
    }
    // The host's own statements come last, so they cannot replace the basic ones. A reader that
    // refuses may have moved the cursor, hence the reset below.
    if (shp->sh_pars_fcn) {
        SCRIPT_NODE *lastp = nullptr;
        if (shp->sh_pars_fcn(cmop, shp, listpp, &lastp, &status)) {
            // Fills in the line where the host's reader left it at 0; a line it set itself stays.
            if (lastp && !lastp->sn_line) lastp->sn_line = line;
            return status;
        }
        cmo_script_cursor(cmop) = start;
    }
    record(cmop, shp, "unknown statement");
    cmo_script_skip_record(cmop);
    return 1;
}

} // namespace

/* SERIES [START date | AGE] values ... ; */
void cm_pars_script_series(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np)
{
    // Without START or AGE the series is counted by period. START keeps its date and AGE is noted
    // as -1; cm_eval_script_expr_or_series picks its way of counting from this field.
    if (cmo_script_word_is(cmop, "START", 1))
        np->sn_series_start = pars_date_chk_errlevel(cmop, 0);
    else if (cmo_script_word_is(cmop, "AGE", 1))
        np->sn_series_start = -1;
    if (!np->sn_series) np->sn_series = (double *)cmo_script_alloc(cmop, sizeof(double) * SCRIPT_SERIES_SIZE);
    int n = 0;
    for (;;) {
        // A series may run over many records; it ends at ";" or XEND, not at the end of a record.
        if (!data_remains(cmop)) {
            cm_script_rdrec(cmop, shp);
            continue;
        }
        if (pars_maybe_char(cmop, ';')) break;
        if (cmo_script_word_is(cmop, "XEND", 1)) {
            pars_maybe_char(cmop, ';');
            break;
        }
        const double v = pars_dbl(cmop);
        // "6 FOR 3 8;" stores 6 in slots 1 to 3 and 8 in slot 4, so the count is 4 and later
        // periods read 8. A FOR count of 0 stores nothing.
        int64_t times = 1;
        if (cmo_script_word_is(cmop, "FOR", 1)) times = pars_longint(cmop);
        for (int64_t i = 0; i < times; i++) {
            /* Every repeated value counts against the limit. */
            if (n + 1 >= SCRIPT_SERIES_SIZE) cmo_script_fatal(cmop, "Script:  SERIES followed by too many timeseries vals");
            // Slot 0 stays unused because the reader counts from 1, so the array holds one value
            // less than its size.
            np->sn_series[++n] = v;
        }
    }
    np->sn_series_n = n;
    if (n == 0) cmo_script_fatal(cmop, "Script:  SERIES followed by no timeseries vals");
}

namespace {

/* FUNCTION type name ( args ) block */
void pars_function(CMO *cmop, SCRIPT_HANDLE *shp)
{
    NORVASYS *sp = sysp(cmop);
    auto *fp = (SCRIPT_HANDLE *)cmo_script_alloc(cmop, sizeof(SCRIPT_HANDLE));
    // The new handle is hung on its parent before anything can fail, so a half-read function is
    // still reachable from there.
    SCRIPT_HANDLE **tailp = &shp->sh_functions;
    while (*tailp) tailp = &(*tailp)->sh_next_function;
    *tailp = fp;
    fp->sh_parent = shp;
    fp->sh_cmop = cmop;
    fp->sh_qelmp = shp->sh_qelmp;
    fp->sh_type = shp->sh_type;
    // Function bodies are read in strict syntax, even inside a loose script.
    fp->sh_syntax_loose = 0;
    fp->sh_symlist = shp->sh_symlist;
    fp->sh_nsymlist = shp->sh_nsymlist;
    fp->sh_funclist = shp->sh_funclist;
    fp->sh_nfunclist = shp->sh_nfunclist;
    fp->sh_sym_fcn = shp->sh_sym_fcn;
    fp->sh_func_fcn = shp->sh_func_fcn;
    fp->sh_pars_fcn = shp->sh_pars_fcn;
    fp->sh_exec_fcn = shp->sh_exec_fcn;
    fp->sh_list_fcn = shp->sh_list_fcn;
    fp->sh_outer = shp->sh_outer;
    fp->sh_return_type = -1;
    // The function works on copies of the enclosing name lists, so names it adds or hides do not
    // touch its parent. The locals are copied as addresses: both handles then refer to the same
    // outer variables.
    fp->sh_symnames = norvasys_strv_init(shp->sh_symnames->strv_n + 10, sp);
    for (int i = 0; i < shp->sh_symnames->strv_n; i++) cmo_script_add_name(cmop, fp->sh_symnames, shp->sh_symnames->strv_v[i]);
    fp->sh_locals = norvasys_strv_init(shp->sh_locals->strv_n + 10, sp);
    for (int i = 0; i < shp->sh_locals->strv_n; i++) norvasys_strv_add(fp->sh_locals, shp->sh_locals->strv_v[i], sp);
    fp->sh_funcnames = norvasys_strv_init(shp->sh_funcnames->strv_n + 10, sp);
    for (int i = 0; i < shp->sh_funcnames->strv_n; i++)
        cmo_script_add_name(cmop, fp->sh_funcnames, shp->sh_funcnames->strv_v[i]);
    fp->sh_function_tbl = norvasys_strv_init(shp->sh_function_tbl->strv_n + 10, sp);
    for (int i = 0; i < shp->sh_function_tbl->strv_n; i++)
        norvasys_strv_add(fp->sh_function_tbl, shp->sh_function_tbl->strv_v[i], sp);
    fp->sh_vars = norvasys_strv_init(4, sp);
    // Taken after the copy and before the parameters are added. Names from here on are the
    // function's own, so a VAR that repeats a parameter is reported as a second declaration.
    fp->sh_n_outer_syms = fp->sh_symnames->strv_n;
    fp->sh_n_outer_funcs = fp->sh_funcnames->strv_n;

    const int rtype = cm_pars_dataval_type(cmop);
    if (rtype < 0) cmo_script_fatal(cmop, "unknown function return type");
    fp->sh_return_type = rtype;
    char *p = cmo_script_skip_white(cmop);
    char name[SCRIPT_NAME_MAX + 2] = "";
    if (cm_pars_word(cmop, name, SCRIPT_NAME_MAX, 0) < 0) {
        // Moves past the overlong name before the error gives up the declaration.
        cmo_script_cursor(cmop) = p + cm_scan_word(cmop);
        cmo_script_fatal(cmop, cmo_script_fmt("function name must be no longer than (%d)", SCRIPT_NAME_MAX));
    }
    snprintf(fp->sh_name, sizeof fp->sh_name, "%s", name);
    pars_exact_script(cmop, shp, "(");
    std::vector<int> types;
    std::vector<std::string> names;
    while (!pars_peek_char(cmop, ')') && data_remains(cmop)) {
        const int t = cm_pars_dataval_type(cmop);
        if (t < 0) cmo_script_fatal(cmop, "function arg type expected");
        types.push_back(t);
        names.push_back(pars_varname(cmop, shp));
        if (!pars_maybe_char(cmop, ',')) break;
    }
    pars_exact_script(cmop, shp, ")");
    /* The parameters are made once, so that the addresses the name list
    ** holds stay valid. */
    fp->sh_params = (DATAVAL *)cmo_script_alloc(cmop, sizeof(DATAVAL) * (types.size() * 2 + 1));
    fp->sh_nparams = (int)types.size();
    for (size_t i = 0; i < types.size(); i++) {
        fp->sh_params[i].dv_type = types[i];
        const int pos = find_name(fp->sh_symnames, names[i]);
        // A parameter takes the place of an outer variable with the same name inside the function
        // only.
        if (pos >= 0) hide_name(fp->sh_symnames, pos);
        cmo_script_add_name(cmop, fp->sh_symnames, names[i].c_str());
        norvasys_strv_add(fp->sh_locals, &fp->sh_params[i], sp);
    }
    /* The "{" may stand on the next record, as the lister writes it. */
    cm_script_maybe_rdrec(cmop, shp);
    // Records are read and reported one after another until a "{" turns up.
    for (;;) {
        if (pars_peek_char(cmop, '{')) break;
        record(cmop, shp, "unknown function declaration - \"{\" expected");
        cm_script_rdrec(cmop, shp);
    }
    // The function enters its parent's lists only, after its own copies were made. Its body
    // therefore does not find the function itself, while functions and statements that follow can
    // call it.
    const int pos = find_name(shp->sh_funcnames, name);
    if (pos >= 0) {
        if (pos >= shp->sh_n_outer_funcs) record(cmop, shp, "multiple declaration of a function not allowed");
        hide_name(shp->sh_funcnames, pos);
    }
    cmo_script_add_name(cmop, shp->sh_funcnames, name);
    // Added in step with the name: cmo_eval_script_funcs turns the function's position in the name
    // list into an index of this table.
    norvasys_strv_add(shp->sh_function_tbl, fp, sp);

    /* The body, with the messages collected on the function. */
    {
        CmoKeep<void *> ctx(cmop->cmo_errdie_trap_ctx);
        // Messages trapped while the body is read go to the function. CmoKeep gives the trap back
        // to the parent on every way out of this block.
        cmop->cmo_errdie_trap_ctx = fp;
        // One statement is enough, since the body's "{" opens a block.
        cm_pars_script_node(cmop, fp, &fp->sh_tree, 0, MODE_ONE);
        if (rtype >= 1 && rtype <= 5 && !cm_script_properly_returned(cmop, fp, fp->sh_tree))
            record(cmop, fp, cmo_script_fmt("not all paths of function %s contain return statement", fp->sh_name));
    }
    // The messages move up to the enclosing script and the function's list is released. A function
    // within a function passes its messages on in the same way, level by level.
    if (fp->sh_errors) {
        if (!shp->sh_errors) shp->sh_errors = norvasys_strv_init(10, sp);
        for (int i = 0; i < fp->sh_errors->strv_n; i++) cmo_script_add_name(cmop, shp->sh_errors, fp->sh_errors->strv_v[i]);
        norvasys_strv_free_str(&fp->sh_errors, sp);
    }
}

} // namespace

// Appends at the tail, so nodes keep the order of the text. The node belongs to the list at once;
// a construct that fails afterwards leaves it there, partly filled.
SCRIPT_NODE *cm_new_script_node(CMO *cmop, SCRIPT_NODE **listpp, int kind)
{
    auto *np = (SCRIPT_NODE *)cmo_script_alloc(cmop, sizeof(SCRIPT_NODE));
    np->sn_kind = kind;
    SCRIPT_NODE **tailp = listpp;
    while (*tailp) tailp = &(*tailp)->sn_next;
    *tailp = np;
    return np;
}

// Reads one statement in MODE_ONE, or statements up to the end of a block or CASE body. Status 1
// means that the rest of the record is not to be used. Nested statements come back here through
// pars_one, and Nesting bounds that recursion.
int cm_pars_script_node(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE **listpp, int read_first, int mode)
{
    Nesting nesting(cmop, shp);
    if (read_first) cm_script_rdrec(cmop, shp);
    for (;;) {
        bool stop = false;
        int status = 0;
        // Each statement gets a trap of its own, so a failure costs that statement and not the
        // list around it.
        CmoTrap trap(cmop);
        try {
            status = pars_one(cmop, shp, listpp, mode, &stop);
            trap.end();
        } catch (const norva::CmoJump &j) {
            trap.restore();
            // Only a failed script construct is settled here; any other jump is meant for a caller
            // further out.
            if (j.jmpcode != SCRIPT_CONSTRUCT_FAILED) trap.pass_on(j);
            cmo_script_skip_record(cmop);
            if (mode == MODE_ONE) return 1;
            // In a block the failed statement's record is dropped and the next one is tried, so
            // one pass can collect several messages.
            continue;
        }
        if (status == 1) cmo_script_skip_record(cmop);
        if (stop || mode == MODE_ONE) return status;
    }
}

namespace {

/* The rate indices an expression reads, noted while it is parsed: the
** deal's zone list is set aside, the expression's references gather in a
** zone of their own, and each one flags the root script's index
** dependencies before the zone joins the list set aside. */
class ScriptIndexZone {
public:
    // Keeps the deal's current list aside and starts an empty one, so that what is found there
    // afterwards comes from this expression alone.
    explicit ScriptIndexZone(CMO *cmop)
        : cmop_(cmop), kept_(cmop->cmo_zone_indrefp), saved_check_(cmop->cmo_checking_zone_index_dependency)
    {
        cmop->cmo_zone_indrefp = nullptr;
        cmop->cmo_checking_zone_index_dependency = 1;
    }
    ~ScriptIndexZone()
    {
        // Still open means the expression failed: its references are released and the deal's list
        // and flag are put back, so a failed expression leaves no index dependencies behind.
        if (!open_) return;
        cm_free_indref_list(cmop_, &cmop_->cmo_zone_indrefp);
        cmop_->cmo_zone_indrefp = kept_;
        cmop_->cmo_checking_zone_index_dependency = saved_check_;
    }
    ScriptIndexZone(const ScriptIndexZone &) = delete;
    ScriptIndexZone &operator=(const ScriptIndexZone &) = delete;

    void flag_and_end(SCRIPT_HANDLE *shp)
    {
        SCRIPT_HANDLE *rootp = cmo_script_root(shp);
        for (const ZONE_INDREF *zp = cmop_->cmo_zone_indrefp; zp && rootp; zp = zp->zone_next) {
            // Index numbers outside the flag array are passed over rather than written beyond its
            // end.
            if (zp->zone_indexno < 0 || zp->zone_indexno >= SCRIPT_INDEX_DEPS) continue;
            // Made at the first reference; a script that reads no index keeps a null pointer here.
            if (!rootp->sh_index_deps) rootp->sh_index_deps = (unsigned char *)cmo_script_alloc(cmop_, SCRIPT_INDEX_DEPS);
            rootp->sh_index_deps[zp->zone_indexno] = 1;
        }
        // Closed before the lists are joined, since the destructor would otherwise free the
        // references just handed over.
        open_ = false;
        cm_append_zone_indref(cmop_, kept_);
        cmop_->cmo_checking_zone_index_dependency = saved_check_;
    }

private:
    CMO *cmop_;
    ZONE_INDREF *kept_;
    unsigned char saved_check_;
    bool open_ = true;
};

} // namespace

// Returns null after a failure, with the rest of the record dropped. Callers store that null as it
// is, and cm_eval_script_expr later gives 0 for it.
EXPR cm_pars_script_expr(CMO *cmop, SCRIPT_HANDLE *shp)
{
    EXPR e = nullptr;
    CmoTrap trap(cmop);
    try {
        // Declared inside the try block, so that on a failure it has restored the deal's list
        // before the catch block runs.
        ScriptIndexZone zone(cmop);
        e = cm_pars_expr_full(cmop, (const char *const *)shp->sh_symnames->strv_v,
                              (const char *const *)shp->sh_funcnames->strv_v, 1, 0, 0);
        if (e) {
            expr_set_info(e, nullptr, cm_script_expr_errdie, -1.0);
            // The evaluation callbacks find the script through this handle, so it is attached
            // before the folding, which is given one of them.
            parseval_set_sysp(e, shp, nullptr);
            /* Constant parts fold once, now; calls of functions do not (no
            ** function is declared foldable to the folding). */
            optimize_expr2(shp, e, nullptr, nullptr, cmo_eval_script_funcs);
        }
        zone.flag_and_end(shp);
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        // Released before the jump may be passed on, since nobody else holds the expression yet.
        free_expr_unlink(e);
        if (j.jmpcode != SCRIPT_CONSTRUCT_FAILED) trap.pass_on(j);
        cmo_script_skip_record(cmop);
        return nullptr;
    }
    return e;
}

// Reads an expression that can use no names and gives its value at once. The expression is handed
// out as well, because a string code can be decoded only with its table. After a failure the
// result is 0.0 and *exprpp is left as it was.
double cm_pars_constant(CMO *cmop, EXPR *exprpp)
{
    // Empty name lists: neither symbols nor functions of the script or the deal are offered to the
    // parser.
    static const char *const empty[] = {nullptr};
    EXPR e = nullptr;
    double v = 0.0;
    CmoTrap trap(cmop);
    try {
        e = cm_pars_expr_full(cmop, empty, empty, 1, 0, 0);
        v = e ? cm_eval_expr(cmop, e) : 0.0;
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        free_expr_unlink(e);
        if (j.jmpcode != SCRIPT_CONSTRUCT_FAILED) trap.pass_on(j);
        cmo_script_skip_record(cmop);
        return 0.0;
    }
    *exprpp = e;
    return v;
}
