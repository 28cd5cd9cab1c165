/*
** Deal-text macros. A record calls a macro by its name in braces, {#RATE},
** optionally followed by its arguments, each in braces. The record reader
** hands every record that holds "{" (or comes from a block macro) to
** cm_macro_expand before the record is upper-cased. A macro of one line is
** substituted in place; a macro of several lines (a block) replaces the
** whole record and its lines are then read as records; a DYNAMIC macro is
** an expression evaluated at each call. Inside a macro's text {#1}, {#2}
** ... refer to the arguments of the latest call, kept in parameter macros
** named "#%d.%s".
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorectype.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_num.h"

namespace {

// Rewrites a record's macro calls in the caller's own buffer, one call per pass, until no call is
// left that it may expand. Each pass finds a call, resolves its macro, stores the arguments, then
// splices in the macro's text or opens a block. Spliced text is scanned again from its first
// character, so calls inside it are expanded too. Open blocks form a linked stack in the parse
// status, innermost first, and unqualified references such as {#1} are resolved against that
// stack.
const char kLibVersion[] = "3.4e";
const int kRecordLimit = 16382; /* the expanded record's length plus 2 must stay below it */

bool is_white(char c) { return c != '\0' && (isspace((unsigned char)c) || iscntrl((unsigned char)c)); }

// cm_dead_errdie follows so that the [[noreturn]] promise holds even when cm_errdie comes back;
// callers rely on it and go on without a check.
[[noreturn]] void fatal(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    cm_dead_errdie(msg.c_str());
}

std::string upper(const char *p, size_t n)
{
    std::string s(p, n);
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

/* The "}" that closes the "{" at open, inner braces counted; NULL when none. */
char *matching_brace(char *open)
{
    // The text must start at a "{". In "{a{b}c}" the depth runs 1, 2, 1, 0, so the last brace is
    // returned and not the one after b.
    int depth = 0;
    for (char *p = open; *p; p++) {
        if (*p == '{') depth++;
        else if (*p == '}' && --depth == 0) return p;
    }
    return nullptr;
}

/* Gives the parameter macro one line: the text, unexpanded. */
void set_argument(CMO *cmop, MACRO *paramp, const char *text, size_t n)
{
    cm_free_cmo_content(cmop, &paramp->macro_content);
    cm_add_pars_tknp_to_ccp(cmop, &paramp->macro_content, std::string(text, n).c_str());
}

// i counts from 1, the array from 0. The lookup passes 1 as its last argument and callers use the
// result without a null test, while cm_is_associated_para_macro_name passes 0 and handles null.
// The pointer is cached in the macro, so later calls skip building the name.
MACRO *parameter_macro(CMO *cmop, MACRO *macrop, int i)
{
    if (!macrop->macro_args[i - 1]) {
        const std::string name = cmopars_fmt("#%d.%s", i, macrop->macro_name);
        macrop->macro_args[i - 1] = cm_get_macro_by_name(cmop, name.c_str(), 1);
    }
    return macrop->macro_args[i - 1];
}

int stack_depth(CMO *cmop)
{
    int n = 0;
    for (auto *ep = (CMO_BMACRO_ENTRY *)cmopars_ps(cmop)->cmo_pars_bmacro_stackp; ep; ep = ep->bme_next) n++;
    return n;
}

void push_block_macro(CMO *cmop, MACRO *macrop)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    /* A block macro whose lines call it again would open it without end. */
    if (stack_depth(cmop) >= CMO_MAX_BMACRO_DEPTH)
        fatal(cmop, cmopars_fmt("BLOCK macro {%s} opened more than %d deep (does it call itself?)", macrop->macro_name,
                                (int)CMO_MAX_BMACRO_DEPTH));
    auto *ep = (CMO_BMACRO_ENTRY *)norvasys_sizemalloc_exact(sizeof(CMO_BMACRO_ENTRY), cmopars_sysp(cmop), nullptr);
    ep->bme_macrop = macrop;
    // The entry is not linked until its content is in place: a failure here frees it and leaves
    // the stack and the merge state as they were.
    cm_run_trapped(
        cmop, [&] { cm_cpy_content(cmop, &ep->bme_content, &macrop->macro_content); },
        [&] {
            cm_free_cmo_content(cmop, &ep->bme_content);
            norvasys_free(ep, 0, cmopars_sysp(cmop), nullptr);
        });
    ep->bme_next_line = 0;
    // The state before the block is saved in the entry; for a block opened inside another it is
    // already CMO_MERGE_BLOCK_MACRO.
    ep->bme_merge_state = ps->cmo_pars_merge_state;
    ep->bme_serial = ps->cmo_pars_bmacro_serial++;
    ep->bme_next = (CMO_BMACRO_ENTRY *)ps->cmo_pars_bmacro_stackp;
    ps->cmo_pars_bmacro_stackp = ep;
    ps->cmo_pars_merge_state = CMO_MERGE_BLOCK_MACRO;
}

/* Ends the text with the reader's own "_": the record goes on with the next
** text. */
int continue_record(CMO *cmop, char *text)
{
    text[0] = '_';
    text[1] = '\0';
    cmopars_ps(cmop)->cmo_pars_contflag = 255;
    return 1;
}

/* Step 1 of a parameter reference: does the user macro M own it? */
bool accepts_reference(const char *name, const MACRO *m)
{
    if (!m || m->macro_type > MACRO_DYNAMIC) return false;
    // atoi stops at the dot, so "#2.X" gives 2; a number outside 1 to macro_nargs belongs to
    // another macro or to none.
    const int n = atoi(name + 1);
    if (n < 1 || n > m->macro_nargs) return false;
    const char *dot = strchr(name, '.');
    // A reference without a dot fits a macro with enough arguments whatever its name; with a dot
    // the name must match exactly, case included.
    return !dot || strcmp(dot + 1, m->macro_name) == 0;
}

} // namespace

void cm_push_block_macro(CMO *cmop, MACRO *macrop) { push_block_macro(cmop, macrop); }

// Returns 1 when a macro owns the reference, even if the parameter macro does not exist yet;
// *parapp is then null and the caller must test it.
int cm_is_associated_para_macro_name(CMO *cmop, const char *name, MACRO *macrop, MACRO **parapp)
{
    if (!macrop) {
        // The innermost block that accepts the reference wins. With an inner block of one argument
        // inside an outer one of three, {#1} goes to the inner and {#2} to the outer.
        for (auto *ep = (CMO_BMACRO_ENTRY *)cmopars_ps(cmop)->cmo_pars_bmacro_stackp; ep; ep = ep->bme_next)
            if (accepts_reference(name, ep->bme_macrop)) return cm_is_associated_para_macro_name(cmop, name, ep->bme_macrop, parapp);
        return 0;
    }
    if (!accepts_reference(name, macrop)) return 0;
    const int n = atoi(name + 1);
    MACRO *paramp = macrop->macro_args[n - 1];
    if (!paramp) {
        const std::string full = strchr(name, '.') ? std::string(name) : std::string(name) + "." + macrop->macro_name;
        paramp = cm_get_macro_by_name(cmop, full.c_str(), 0);
        if (paramp) macrop->macro_args[n - 1] = paramp;
    }
    if (parapp) *parapp = paramp;
    return 1;
}

void cm_expand_para_macro_only(CMO *cmop, char *text, MACRO *macrop) { cm_macro_expand(cmop, text, macrop, 0); }

const char *cm_eval_dynamic_macro_content(CMO *cmop, MACRO *macrop, int line)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    char *buf = cm_alloc_tmpbuff(cmop);
    // Works on a buffer, so the macro's own line keeps its references for the next call.
    snprintf(buf, CMO_MAX_RECLEN + 1, "%s", macrop->macro_content.cc_lines[line] ? macrop->macro_content.cc_lines[line] : "");
    cm_expand_para_macro_only(cmop, buf, macrop);
    for (char *p = buf; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
    // The expression reader works from the shared cursor, so it is pointed at the buffer and put
    // back on both the normal and the error path; otherwise the record would be read on from the
    // wrong text.
    char *saved = ps->cmo_pars_cursorp;
    ps->cmo_pars_cursorp = buf;
    double v = 0.0;
    cm_run_trapped(
        cmop, [&] { v = cm_pars_eval_free_expr(cmop); },
        [&] {
            ps->cmo_pars_cursorp = saved;
            cm_free_tmpbuff(cmop, &buf);
        });
    ps->cmo_pars_cursorp = saved;
    const char *word = nullptr;
    if (v >= 4.496e-23 && v <= 4.49699999e-23) word = cm_thread_val2str(cmop, v);
    // Without a word the value is printed with no decimals, rounded: 2.6 becomes "3".
    if (word)
        snprintf(buf, CMO_TMPBUFF_SIZE, "%s", word);
    else
        snprintf(buf, CMO_TMPBUFF_SIZE, "%.0f", v);
    char *result = buf;
    cm_free_tmpbuff(cmop, &buf);
    return result;
}

// Returns 0 when the text is ready to be read and 1 when it was replaced by a continuation mark.
// With para_macrop set, only references to that macro's parameters are expanded and named calls
// stay in place. With leave_blocks set, calls of macros of several lines are passed over.
int cm_macro_expand(CMO *cmop, char *text, MACRO *para_macrop, int leave_blocks)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    const bool refs_allowed = para_macrop || ps->cmo_pars_merge_state == CMO_MERGE_BLOCK_MACRO;
    size_t from = 0;
    long last_open = -1;
    int same_position = 0;
    for (;;) {
        char *open = strstr(text + from, "{#");
        if (!open) return 0;
        char *first = text;
        while (is_white(*first)) first++;
        const bool inside = open != first;
        char *hash = open + 1;
        char *close = strchr(hash, '}');
        if (!close) return 0;
        const std::string name = upper(hash, (size_t)(close - hash));
        // Kept as an offset from the start of the text; a call that is not expanded stays as
        // written and the search resumes behind it.
        const size_t skip_to = (size_t)(close + 1 - text);

        MACRO *macrop = nullptr;
        if (isdigit((unsigned char)hash[1])) {
            MACRO *paramp = nullptr;
            if (!refs_allowed || !cm_is_associated_para_macro_name(cmop, name.c_str(), para_macrop, &paramp)) {
                from = skip_to;
                continue;
            }
            if (!paramp) {
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                      cmopars_fmt("parameter macro {%s} not defined", name.c_str()).c_str());
                from = skip_to;
                continue;
            }
            macrop = paramp;
        } else {
            if (para_macrop || !(macrop = cm_get_macro_by_name(cmop, name.c_str(), 0))) {
                from = skip_to;
                continue;
            }
        }

        /* The arguments, each in braces right after the call. */
        char *call_end = close;
        bool block_args = false;
        for (int i = 1; i <= macrop->macro_nargs; i++) {
            char *q = call_end + 1;
            // When the record ends before all arguments are given, the rest are read as blocks:
            // with three parameters and one written in braces, numbers 2 and 3 are filled here.
            if (macrop->macro_type > MACRO_DYNAMIC && *q == '\0') {
                for (int j = i; j <= macrop->macro_nargs; j++) {
                    MACRO *paramp = parameter_macro(cmop, macrop, j);
                    cm_free_cmo_content(cmop, &paramp->macro_content);
                    cm_pars_block_macro_contents(cmop, &paramp->macro_content, 0, "CM_PARS_MACRO_PARA");
                }
                block_args = true;
                break;
            }
            if (*q != '{') fatal(cmop, cmopars_fmt("\"{\" expected for macro parameter %d", i));
            // Inner braces are counted, so an argument may itself hold a call: {{#X}} stores {#X},
            // unexpanded.
            char *end = matching_brace(q);
            if (!end) fatal(cmop, cmopars_fmt("missing \"}\" for macro parameter %d", i));
            set_argument(cmop, parameter_macro(cmop, macrop, i), q + 1, (size_t)(end - q - 1));
            call_end = end;
        }
        if (block_args) {
            if (inside)
                fatal(cmop, cmopars_fmt("macro {%s} with BLOCK parameter can't be used inside a record", name.c_str()));
            // Only white space stood before the call and nothing follows it, so the whole text can
            // shrink to a three-character call. open and call_end must move with it, as the splice
            // below measures from them.
            snprintf(text, 4, "{#}");
            open = text;
            call_end = text + 2;
        }

        if (macrop->macro_type == MACRO_VERCOMP && macrop->macro_nargs >= 3) {
            const CMO_CONTENT &v = macrop->macro_args[0]->macro_content;
            const char *ver = v.cc_nlines ? v.cc_lines[0] : "";
            // A library version equal to or later than the first argument selects the second
            // argument's content, an earlier one the third's. The choice is made again at each
            // call.
            const int pick = norvasys_version_cmp(kLibVersion, ver) >= 0 ? 1 : 2;
            cm_cpy_content(cmop, &macrop->macro_content, &macrop->macro_args[pick]->macro_content);
        }

        const CMO_CONTENT &content = macrop->macro_content;
        ps->cmo_pars_recflags |= CMO_RECFLAG_LOWER;
        if (content.cc_nlines >= 2) {
            if (leave_blocks) {
                from = (size_t)(call_end + 1 - text);
                continue;
            }
            const char *after = call_end + 1;
            while (is_white(*after)) after++;
            if (inside || *after)
                fatal(cmop, cmopars_fmt("BLOCK macro {%s} can't be used inside a record", macrop->macro_name));
            push_block_macro(cmop, macrop);
            return continue_record(cmop, text);
        }

        std::string value;
        // A macro without lines leaves value empty, so its call is simply removed.
        if (content.cc_nlines == 1) {
            if (macrop->macro_type == MACRO_DYNAMIC) {
                const char *r = cm_eval_dynamic_macro_content(cmop, macrop, 0);
                value = r ? r : "";
            } else if (macrop->macro_nargs > 0) {
                char *buf = cm_alloc_tmpbuff(cmop);
                snprintf(buf, CMO_MAX_RECLEN + 1, "%s", content.cc_lines[0] ? content.cc_lines[0] : "");
                cm_run_trapped(
                    cmop, [&] { cm_expand_para_macro_only(cmop, buf, macrop); }, [&] { cm_free_tmpbuff(cmop, &buf); });
                value = buf;
                cm_free_tmpbuff(cmop, &buf);
            } else {
                value = content.cc_lines[0] ? content.cc_lines[0] : "";
            }
        }

        const size_t call_len = (size_t)(call_end - open + 1);
        const size_t text_len = strlen(text);
        const long pos = (long)(open - text);
        // Counts successive expansions at one position and lowers the length limit by that count.
        // A macro whose text is its own call never grows the record, yet a 100-character record
        // reaches the limit after 16280 repeats and ends with the error instead of looping.
        same_position = pos == last_open ? same_position + 1 : 0;
        last_open = pos;
        if (value.size() > call_len - 2) {
            // With no repeats, a record of 16370 characters whose 4-character call gives 13
            // characters becomes 16379 and passes; 14 characters make 16380, and with the 2 added
            // that meets the limit.
            const size_t new_len = text_len - call_len + value.size();
            if ((long)new_len + 2 >= kRecordLimit - same_position)
                fatal(cmop, cmopars_fmt("%s record %d is too long. Exceeds max allowed, %d",
                                        ps->cmo_pars_fname ? ps->cmo_pars_fname : "", ps->cmo_pars_lineno,
                                        CMO_MAX_RECLEN));
        }
        // The tail moves first, its terminator included, because a value longer than the call
        // would overwrite it.
        memmove(open + value.size(), call_end + 1, strlen(call_end + 1) + 1);
        memcpy(open, value.data(), value.size());
        char *p = text;
        while (is_white(*p)) p++;
        // A record left blank by the expansion is not handed on as an empty one; it becomes a
        // continuation.
        if (*p == '\0') return continue_record(cmop, text);
        from = (size_t)pos;
    }
}
