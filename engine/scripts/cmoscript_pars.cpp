/*
** Deal scripts: the parser's driver. Where a script's text comes from (a
** text in memory, a file, or the deal reader's current records), the
** script header, the per-kind set-up, the name lists the script's
** expressions resolve against, and the collection of parse errors: every
** error raised while a script is parsed is recorded with its line and the
** text near it, and parsing resynchronises at the next record, so that one
** failed parse reports every error it met.
*/
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_int.h"
#include "sys/commutil_mem.h"
#include "sys/porttext_path.h"

/* ---- Shared helpers ---- */

void *cmo_script_alloc(CMO *cmop, size_t n) { return norvasys_sizemalloc_exact((int64_t)n, &cmop->cmo_sys, nullptr); }

// A null text becomes an empty string, so a copy made here is always of a real string.
char *cmo_script_strdup(CMO *cmop, const char *text) { return norvasys_cpymalloc(text ? text : "", &cmop->cmo_sys, nullptr); }

// The list gets its own copy of the text and keeps it, so the caller's string may go away
// afterwards. If the list cannot grow, the copy is freed before the error is raised, because the
// raise does not come back here.
void cmo_script_add_name(CMO *cmop, STRV *strvp, const char *text)
{
    char *copy = cmo_script_strdup(cmop, text);
    if (norvasys_strv_add(strvp, copy, &cmop->cmo_sys) < 0) {
        norvasys_free(copy, 0, &cmop->cmo_sys, nullptr);
        cmo_script_fatal(cmop, "script name list could not grow");
    }
}

// The result is cut at 1023 characters. Callers that add more text, as cm_script_parserr does with
// the "near" part, append it to the returned string, so the addition itself is not cut.
std::string cmo_script_fmt(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// This returns a reference, so assigning to the result moves the deal reader itself. The other
// helpers here advance the parse in this way.
char *&cmo_script_cursor(CMO *cmop) { return cmop->cmo_pars_status.cmo_pars_cursorp; }

char *cmo_script_skip_white(CMO *cmop)
{
    char *&p = cmo_script_cursor(cmop);
    if (!p) return p;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    return p;
}

// The cursor goes to the end of the current record and no new one is read. cm_script_maybe_rdrec
// then sees an empty record and fetches the next.
void cmo_script_skip_record(CMO *cmop)
{
    char *&p = cmo_script_cursor(cmop);
    if (p) p += strlen(p);
}

namespace {

bool name_char(int c) { return isalnum((unsigned char)c) || is_other_symchr((unsigned char)c); }

} // namespace

// The word must end where the text's name ends: looking for "IF" in "IFX1" gives 0 because X can
// continue a name. Case matters. White space before the word is passed over even when the answer
// is 0, but the word itself is consumed only on a match with consume set.
int cmo_script_word_is(CMO *cmop, const char *word, int consume)
{
    char *p = cmo_script_skip_white(cmop);
    const size_t n = strlen(word);
    if (strncmp(p, word, n) != 0 || name_char(p[n])) return 0;
    if (consume) cmo_script_cursor(cmop) = p + n;
    return 1;
}

void cmo_script_fatal(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    // This call covers the case where cm_errdie returns, since callers rely on control not coming
    // back from here.
    cm_dead_errdie(msg.c_str());
}

SCRIPT_HANDLE *cmo_script_root(SCRIPT_HANDLE *shp)
{
    while (shp && shp->sh_parent) shp = shp->sh_parent;
    return shp;
}

/* ---- Error collection ---- */

void cm_script_parserr(CMO *cmop, SCRIPT_HANDLE *shp, const char *msg)
{
    // Without a handle there is no list to record into, so the message is dropped.
    if (!shp) return;
    std::string m = cmo_script_fmt("(line %d) %s", cmop->cmo_pars_status.cmo_pars_lineno, msg ? msg : "");
    // This is a copy of the cursor, so looking past blanks for the nearby text does not move the
    // parse.
    const char *p = cmo_script_cursor(cmop);
    if (p) {
        while (*p == ' ' || *p == '\t') p++;
        const size_t n = strlen(p);
        // Text of exactly SCRIPT_NEAR_MAX characters is quoted whole. One character more and only
        // the first SCRIPT_NEAR_MAX are quoted, followed by "...".
        if (n >= SCRIPT_NEAR_MAX + 1)
            m += " near \"" + std::string(p, SCRIPT_NEAR_MAX) + "...\"";
        else if (n > 0)
            m += " near \"" + std::string(p) + "\"";
    }
    // The list is created by the first error. Code that asks whether the parse failed must
    // therefore test both the pointer and the count.
    if (!shp->sh_errors) shp->sh_errors = norvasys_strv_init(10, &cmop->cmo_sys);
    cmo_script_add_name(cmop, shp->sh_errors, m.c_str());
}

namespace {

/* Jumps to the innermost trap with the code; without one, the user error
** callback and the deal-less fatal path. */
[[noreturn]] void script_jump(CMO *cmop, const char *msg, int code)
{
    CMOERR *errp = cm_cmoerrp(cmop);
    // The message may already be the text in this buffer, and snprintf must not be given the same
    // memory as source and destination.
    if (msg && msg != errp->cmoerr_msgbuf) snprintf(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, "%s", msg);
    if (errp->cmoerr_trap_depth > 0 && errp->cmoerr_jmpbufp) NORVA_RAISE(norva::CmoJump, code);
    cm_errdie_outermost(cmop);
}

/* Records the message and abandons the whole parse. */
[[noreturn]] void abandon(CMO *cmop, SCRIPT_HANDLE *shp, const char *msg)
{
    // Skipping first leaves the cursor at the end of the record, so the recorded message has no
    // "near" text: the input has run out and there is nothing useful to quote.
    cmo_script_skip_record(cmop);
    cm_script_parserr(cmop, shp, msg);
    // This code is not SCRIPT_CONSTRUCT_FAILED, so cm_pars_script_header_one_line passes the jump
    // on instead of trying the next record.
    script_jump(cmop, msg, SCRIPT_PARSE_ABANDONED);
}

} // namespace

// This is the error hook while a script is parsed, with the handle as its context. It records the
// message and then chooses by level: above 0 it returns 1 and does not jump, at 0 it gives up the
// current construct, and below 0 it gives up the whole parse.
int cm_script_errdie_trap(CMO *cmop, void *ctx, int level, const char *msg)
{
    auto *shp = (SCRIPT_HANDLE *)ctx;
    /* Reporting out of memory never allocates: that message is not copied
    ** into the script's list (the copy would fail again and come back
    ** here); it stays in the deal's message buffer. */
    const bool no_memory = msg && !strncmp(msg, NORVA_OUT_OF_MEMORY_MSG, strlen(NORVA_OUT_OF_MEMORY_MSG));
    if (!no_memory) cm_script_parserr(cmop, shp, msg);
    if (level > 0) return 1;
    script_jump(cmop, msg, level == 0 ? SCRIPT_CONSTRUCT_FAILED : SCRIPT_PARSE_ABANDONED);
}

/* ---- Records ---- */

/* Appends the text and a line end to the root script's source. */
void cmo_script_keep_source(CMO *cmop, SCRIPT_HANDLE *shp, const char *text)
{
    // Nested scripts add their text to the outermost handle, so the source is gathered in one
    // place in the order it was read.
    SCRIPT_HANDLE *rootp = cmo_script_root(shp);
    if (!rootp || !text) return;
    const int n = (int)strlen(text);
    // The 2 leaves room for the line end and the closing NUL. The stored length counts the line
    // end but not the NUL, so the next text overwrites the NUL.
    if (rootp->sh_source_len + n + 2 > rootp->sh_source_cap) {
        // The buffer at least doubles, or grows to fit with 256 spare. A first text of 10
        // characters gives 266 bytes and a length of 11. A following text of 300 needs 313, so the
        // new size is the larger of 532 and 567, which is 567.
        const int cap = std::max(rootp->sh_source_cap * 2, rootp->sh_source_len + n + 256);
        auto *grown = (char *)cmo_script_alloc(cmop, (size_t)cap);
        if (rootp->sh_source) {
            memcpy(grown, rootp->sh_source, (size_t)rootp->sh_source_len);
            norvasys_free(rootp->sh_source, 0, &cmop->cmo_sys, nullptr);
        }
        rootp->sh_source = grown;
        rootp->sh_source_cap = cap;
    }
    memcpy(rootp->sh_source + rootp->sh_source_len, text, (size_t)n);
    rootp->sh_source_len += n;
    rootp->sh_source[rootp->sh_source_len++] = '\n';
    rootp->sh_source[rootp->sh_source_len] = '\0';
}

void cm_script_rdrec(CMO *cmop, SCRIPT_HANDLE *shp)
{
    // Running out of input inside a script cannot be resynchronised, as there is no next record,
    // so both end tests abandon the parse.
    if (cm_rdrec_v3(cmop, 1, 3, nullptr)) abandon(cmop, shp, "incomplete script: end-of-file reached");
    const PARS_STATUS *ps = &cmop->cmo_pars_status;
    const char *p = ps->cmo_pars_recbuf;
    while (*p == ' ' || *p == '\t') p++;
    // cm_pars_script puts this marker after a text from memory. It is tested before the record is
    // kept, so the marker does not get into the saved source.
    if (strcmp(p, SCRIPT_RDREC_END) == 0) abandon(cmop, shp, "incomplete script: end-of-script reached");
    // The record as it was read is preferred, with the working buffer as the fallback.
    cmo_script_keep_source(cmop, shp, ps->cmo_pars_asreadp ? ps->cmo_pars_asreadp : ps->cmo_pars_recbuf);
}

// The answer is 1 when nothing more is to be parsed on this record. A '!' starts a comment that
// runs to the end of the record, so a record holding only "! text" counts as empty.
int cm_script_maybe_continue_on_next_record(CMO *cmop)
{
    char *p = cmo_script_skip_white(cmop);
    if (*p == '!') {
        cmo_script_skip_record(cmop);
        return 1;
    }
    return *p == '\0';
}

void cm_script_maybe_rdrec(CMO *cmop, SCRIPT_HANDLE *shp)
{
    while (cm_script_maybe_continue_on_next_record(cmop)) cm_script_rdrec(cmop, shp);
}

// A missing token is recorded and the function returns normally with the cursor on the unexpected
// text, so the caller carries on. The comparison is a plain prefix test with no check for the end
// of a word; cmo_script_word_is makes that check.
void pars_exact_script(CMO *cmop, SCRIPT_HANDLE *shp, const char *token)
{
    char *p = cmo_script_skip_white(cmop);
    const size_t n = strlen(token);
    if (strncmp(p, token, n) == 0) {
        cmo_script_cursor(cmop) = p + n;
        return;
    }
    cm_script_parserr(cmop, shp, cmo_script_fmt("token \"%s\" expected", token).c_str());
}

// On failure the result is -1 or another negative value and the cursor is back at the start of the
// word, so an error raised by the caller quotes that word.
int cm_pars_dataval_type(CMO *cmop)
{
    char *start = cmo_script_skip_white(cmop);
    char word[SCRIPT_VARNAME_MAX + 2] = "";
    if (cm_pars_word(cmop, word, SCRIPT_VARNAME_MAX, 0) <= 0) {
        cmo_script_cursor(cmop) = start;
        return -1;
    }
    const int code = cmpclist(word, cm_dataval_type_list);
    if (code < 0) cmo_script_cursor(cmop) = start;
    return code;
}

/* ---- Return paths ---- */

int cm_script_properly_returned(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *listp)
{
    for (SCRIPT_NODE *np = listp; np; np = np->sn_next) {
        switch (np->sn_kind) {
        case SN_RETURN: return 1;
        case SN_BLOCK:
        case SN_FOR:
        case SN_WHILE:
            if (cm_script_properly_returned(cmop, shp, np->sn_child)) return 1;
            break;
        case SN_IF:
            // An IF without an ELSE can fall through, so it never qualifies. With an ELSE, both
            // branches must return.
            if (np->sn_else && cm_script_properly_returned(cmop, shp, np->sn_child) &&
                cm_script_properly_returned(cmop, shp, np->sn_else))
                return 1;
            break;
        case SN_SWITCH: {
            bool has_else = false, all = true;
            for (SCRIPT_NODE *cp = np->sn_child; cp; cp = cp->sn_next) {
                // A case without an expression is the ELSE case. The switch qualifies only if it
                // has one and every case that has a body returns; a case with an empty body does
                // not count against it.
                if (!cp->sn_expr) has_else = true;
                if (cp->sn_child && !cm_script_properly_returned(cmop, shp, cp->sn_child)) all = false;
            }
            if (has_else && all) return 1;
            break;
        }
        default: break;
        }
    }
    return 0;
}

/* ---- Header ---- */

namespace {

// The positions are the case numbers of the switch in header_line: SCRIPT_RETURN_TYPE is at 2 and
// is handled by case 2. A new keyword must go in both places, before the closing nullptr.
const char *const script_header_keyword_list[] = {"SCRIPT_NAME", "SCRIPT_TYPE", "SCRIPT_RETURN_TYPE",
                                                  "SCRIPT_RETURN_VALUES", "SCRIPT_SYNTAX_CHECK", nullptr};

void header_values(CMO *cmop, SCRIPT_HANDLE *shp)
{
    // A non-null list is the sign that the statement was already seen.
    if (shp->sh_return_values)
        cmo_script_fatal(cmop, "SCRIPT_RETURN_VALUES statement appears more than once in script");
    pars_exact_char(cmop, '{');
    int n = 0, cap = 0;
    for (;;) {
        char *p = cmo_script_skip_white(cmop);
        if (*p == '}') {
            cmo_script_cursor(cmop) = p + 1;
            break;
        }
        if (*p == ',') {
            // Commas are simply passed over, so repeated or trailing ones do no harm: {"A",,"B",}
            // gives two values.
            cmo_script_cursor(cmop) = p + 1;
            continue;
        }
        if (*p != '"') pars_exact_char(cmop, '}');
        char *text = pars_string2(cmop, '"');
        // One slot is always left after the last value. The first value makes room for 100; the
        // hundredth arrives with n at 99, and as 99 + 1 reaches 100 the array grows to 200.
        if (n + 1 >= cap) {
            const int ncap = cap + 100;
            auto **grown = (char **)cmo_script_alloc(cmop, sizeof(char *) * (size_t)ncap);
            if (shp->sh_return_values) {
                memcpy(grown, shp->sh_return_values, sizeof(char *) * (size_t)n);
                norvasys_free(shp->sh_return_values, 0, &cmop->cmo_sys, nullptr);
            }
            shp->sh_return_values = grown;
            cap = ncap;
        }
        // The list keeps the string returned by pars_string2, so it is not freed here, unlike the
        // one for SCRIPT_NAME.
        shp->sh_return_values[n++] = text;
    }
    // Empty braces still leave a non-null list, so a second SCRIPT_RETURN_VALUES statement is
    // noticed after an empty first one.
    if (!shp->sh_return_values) shp->sh_return_values = (char **)cmo_script_alloc(cmop, sizeof(char *));
}

void header_line(CMO *cmop, SCRIPT_HANDLE *shp)
{
    char *start = cmo_script_skip_white(cmop);
    char word[40] = "";
    int k = -1;
    if (cm_pars_word(cmop, word, (int)sizeof word - 1, 0) > 0) k = cmpclist(word, script_header_keyword_list);
    if (k < 0) {
        // The cursor goes back before the error is recorded so that the message quotes the unknown
        // word. The record is skipped only afterwards, for the same reason.
        cmo_script_cursor(cmop) = start;
        cm_script_parserr(cmop, shp, "unknown string in script header");
        cmo_script_skip_record(cmop);
        return;
    }
    pars_exact_char(cmop, '=');
    switch (k) {
    case 0: {
        char *text = pars_string2(cmop, '"');
        // A name longer than SCRIPT_NAME_MAX is cut without an error.
        snprintf(shp->sh_name, SCRIPT_NAME_MAX + 1, "%s", text ? text : "");
        if (text) norvasys_free(text, 0, &cmop->cmo_sys, nullptr);
        break;
    }
    case 1:
        // Only these two kinds can be named in a header. A SCRIPT_KIND_PAYRULE script gets its
        // type from the SCRIPT, through host_lists.
        if (pars_maybe_len(cmop, "PREPAYMENT"))
            shp->sh_type = SCRIPT_KIND_PREPAYMENT;
        else if (pars_maybe_len(cmop, "ASSET_QUERY"))
            shp->sh_type = SCRIPT_KIND_ASSET_QUERY;
        else
            cmo_script_fatal(cmop, "Unknown script type");
        break;
    case 2: {
        const int t = cm_pars_dataval_type(cmop);
        if (t < 0) cmo_script_fatal(cmop, "Unknown script return type");
        shp->sh_return_type = t;
        break;
    }
    case 3: header_values(cmop, shp); break;
    case 4:
        if (pars_maybe_len(cmop, "LOOSE"))
            shp->sh_syntax_loose = 1;
        else if (pars_maybe_len(cmop, "FORMAL"))
            shp->sh_syntax_loose = 0;
        else
            cmo_script_fatal(cmop, "Unknown script syntax check type");
        break;
    default: break;
    }
}

} // namespace

// Each header line is parsed under its own trap, so that one bad line does not hide errors in the
// lines after it.
void cm_pars_script_header_one_line(CMO *cmop, SCRIPT_HANDLE *shp)
{
    CmoTrap trap(cmop);
    try {
        header_line(cmop, shp);
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        if (j.jmpcode != SCRIPT_CONSTRUCT_FAILED) trap.pass_on(j);
        // With the record skipped, parse_body finds nothing left on it and does not add a second
        // error for the same line.
        cmo_script_skip_record(cmop);
    }
}

/* ---- The driver ---- */

namespace {

/* A copy of a host name list, NULL-terminated (texts shared). */
char **copy_list(CMO *cmop, char **list, int n)
{
    auto **copy = (char **)cmo_script_alloc(cmop, sizeof(char *) * (size_t)(n + 1));
    for (int i = 0; i < n; i++) copy[i] = list[i];
    return copy;
}

// A name list and its count must agree, and a list needs its handler, since its names could
// otherwise be parsed but not resolved. This runs before name_lists, which uses the counts set
// here.
void host_lists(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT *sp)
{
    shp->sh_sym_fcn = sp->script_sym_fcn;
    shp->sh_func_fcn = sp->script_func_fcn;
    if (sp->script_symlist) {
        if (sp->script_nsymlist < 1) cmo_script_fatal(cmop, "script_symlist is non-NULL, but script_nsymlist == 0");
        if (!sp->script_sym_fcn)
            cmo_script_fatal(cmop, "script_symlist is non-NULL, but external symbol handler is not provided");
        shp->sh_symlist = copy_list(cmop, sp->script_symlist, sp->script_nsymlist);
        shp->sh_nsymlist = sp->script_nsymlist;
    } else if (sp->script_nsymlist > 0) {
        cmo_script_fatal(cmop, "script_symlist is NULL, but script_nsymlist > 0");
    }
    if (sp->script_funclist) {
        if (sp->script_nfunclist < 1) cmo_script_fatal(cmop, "script_funclist is non-NULL, but script_nfunclist == 0");
        if (!sp->script_func_fcn)
            cmo_script_fatal(cmop, "script_funclist is non-NULL, but external function handler is not provided");
        shp->sh_funclist = copy_list(cmop, sp->script_funclist, sp->script_nfunclist);
        shp->sh_nfunclist = sp->script_nfunclist;
    } else if (sp->script_nfunclist > 0) {
        cmo_script_fatal(cmop, "script_funclist is NULL, but script_nfunclist > 0");
    }
    shp->sh_type = sp->script_type;
    shp->sh_syntax_loose = sp->script_syntax_check;
}

// The order in both lists matters: the deal's names come first, then the host's, then for
// functions those defined by the outer script. sh_n_outer_syms and sh_n_outer_funcs mark where the
// names known before this script end.
void name_lists(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_HANDLE *outerp)
{
    NORVASYS *sysp = &cmop->cmo_sys;
    shp->sh_symnames = norvasys_strv_init(cmop->cmo_nsymnames + shp->sh_nsymlist + 20, sysp);
    for (int i = 0; i < cmop->cmo_nsymnames && cmop->cmo_symnames; i++)
        cmo_script_add_name(cmop, shp->sh_symnames, cmop->cmo_symnames[i]);
    for (int i = 0; i < shp->sh_nsymlist; i++) cmo_script_add_name(cmop, shp->sh_symnames, shp->sh_symlist[i]);
    shp->sh_n_outer_syms = shp->sh_symnames->strv_n;
    shp->sh_locals = norvasys_strv_init(10, sysp);
    shp->sh_vars = norvasys_strv_init(10, sysp);
    shp->sh_funcnames = norvasys_strv_init(cmop->cmo_nfcnnames + shp->sh_nfunclist + 20, sysp);
    shp->sh_function_tbl = norvasys_strv_init(10, sysp);
    for (int i = 0; i < cmop->cmo_nfcnnames && cmop->cmo_fcnnames; i++)
        cmo_script_add_name(cmop, shp->sh_funcnames, cmop->cmo_fcnnames[i]);
    for (int i = 0; i < shp->sh_nfunclist; i++) cmo_script_add_name(cmop, shp->sh_funcnames, shp->sh_funclist[i]);
    if (outerp && outerp->sh_funcnames) {
        // The outer script's own functions follow the deal's and the host's, and its function
        // table starts at the first of them. With 30 deal functions and 2 host functions, name 32
        // pairs with table entry 0 and name 35 with entry 3. Name and entry are added together to
        // keep that pairing in the new handle.
        const int from = cmop->cmo_nfcnnames + outerp->sh_nfunclist;
        for (int i = from; i < outerp->sh_funcnames->strv_n; i++) {
            cmo_script_add_name(cmop, shp->sh_funcnames, outerp->sh_funcnames->strv_v[i]);
            norvasys_strv_add(shp->sh_function_tbl, outerp->sh_function_tbl->strv_v[i - from], sysp);
        }
    }
    shp->sh_n_outer_funcs = shp->sh_funcnames->strv_n;
    shp->sh_outer = outerp;
    // The value -1 means that no return type was given, and parse_body then leaves out the check
    // for return statements.
    shp->sh_return_type = -1;
}

// This depends on the final sh_type, so it runs after the header has been read and the type
// checked against the SCRIPT.
void kind_setup(CMO *cmop, SCRIPT_HANDLE *shp)
{
    switch (shp->sh_type) {
    case SCRIPT_KIND_ASSET_QUERY:
        shp->sh_params = (DATAVAL *)cmo_script_alloc(cmop, sizeof(DATAVAL));
        shp->sh_nparams = 1;
        shp->sh_params[0].dv_type = DV_PIP;
        break;
    case SCRIPT_KIND_PAYRULE:
        shp->sh_pars_fcn = cm_pars_script_PAYRULE;
        shp->sh_exec_fcn = cm_exec_script_PAYRULE;
        shp->sh_list_fcn = cm_list_script_PAYRULE;
        break;
    case SCRIPT_KIND_PREPAYMENT:
        shp->sh_params = (DATAVAL *)cmo_script_alloc(cmop, 2 * sizeof(DATAVAL));
        shp->sh_nparams = 2;
        shp->sh_params[0].dv_type = DV_PIP;
        shp->sh_params[1].dv_type = DV_PTR;
        shp->sh_pars_fcn = cm_pars_script_PREPAY;
        shp->sh_exec_fcn = cm_exec_script_PREPAY;
        break;
    default: break;
    }
}

/* The whole file as text; raises when it cannot be opened. */
std::string read_script_file(CMO *cmop, const char *path)
{
    FILE *fp = locase_fopen(path, "rb");
    if (!fp) {
        /* Only a file that could not be opened for want of descriptors
        ** says so first; a missing file is only the fatal message. */
        if (errno == EMFILE || errno == ENFILE) cm_set_error(cmop, "OPEN_FILE_LIMIT_EXCEEDED, too many include files");
        cmo_script_fatal(cmop, cmo_script_fmt("Can't open include file \"%s\"", path));
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
    fclose(fp);
    return text;
}

/* The parse proper, from the source on; the reader is switched by the
** caller's guard. */
void parse_body(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT *sp, SCRIPT_HANDLE *outerp, bool cur_record)
{
    // Without a SCRIPT there are no host names and no preset type, so the header must then give
    // SCRIPT_TYPE.
    if (sp) host_lists(cmop, shp, sp);
    name_lists(cmop, shp, outerp);
    if (!cur_record)
        cm_script_rdrec(cmop, shp);
    else if (*cmo_script_skip_white(cmop))
        cmo_script_keep_source(cmop, shp, cmo_script_cursor(cmop));
    for (;;) {
        cm_script_maybe_rdrec(cmop, shp);
        char *p = cmo_script_skip_white(cmop);
        // The opening brace ends the header and is left in place for cm_pars_script_node.
        if (*p == '{') break;
        cm_pars_script_header_one_line(cmop, shp);
        if (!cm_script_maybe_continue_on_next_record(cmop)) {
            cm_script_parserr(cmop, shp, "Illegal string at end of script header");
            cmo_script_skip_record(cmop);
        }
    }
    // Header errors are gathered over all the header lines and stop the parse only here, before a
    // body is read under settings that may be wrong.
    if (shp->sh_errors && shp->sh_errors->strv_n > 0) cmo_script_fatal(cmop, "bad script header");
    // A name given in the SCRIPT takes precedence over the one in the header.
    if (sp && sp->script_name[0]) snprintf(shp->sh_name, sizeof shp->sh_name, "%s", sp->script_name);
    if (shp->sh_type == 0) cmo_script_fatal(cmop, "SCRIPT_TYPE not specified");
    if (sp && sp->script_type != 0 && sp->script_type != shp->sh_type) cmo_script_fatal(cmop, "script type mismatch");
    kind_setup(cmop, shp);
    cm_pars_script_node(cmop, shp, &shp->sh_tree, 0, 0);
    // Only return types 1 to 5 need a return statement on every path.
    if (shp->sh_return_type >= 1 && shp->sh_return_type <= 5 && !cm_script_properly_returned(cmop, shp, shp->sh_tree))
        cmo_script_fatal(cmop, "all paths of script must contain return statement");
}

void free_errmsgs(CMO *cmop, SCRIPT *sp)
{
    if (!sp || !sp->script_errmsgs) return;
    for (char **tp = sp->script_errmsgs; *tp; ++tp) norvasys_free(*tp, 0, nullptr, nullptr);
    norvasys_free(sp->script_errmsgs, 0, nullptr, nullptr);
    // Clearing the pointer keeps messages of an earlier parse from being freed twice or taken for
    // those of the next one.
    sp->script_errmsgs = nullptr;
    (void)cmop;
}

/* The recorded messages pass to the SCRIPT as a new list. */
void pass_messages(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT *sp)
{
    if (!sp || !shp->sh_errors) return;
    STRV *ep = shp->sh_errors;
    auto **list = (char **)cmo_script_alloc(cmop, sizeof(char *) * (size_t)(ep->strv_n + 1));
    for (int i = 0; i < ep->strv_n; i++) {
        list[i] = ep->strv_v[i];
        // The string now belongs to the new list. The slot and then the count are cleared so that
        // the handle, which is freed next, no longer refers to it.
        ep->strv_v[i] = nullptr;
    }
    ep->strv_n = 0;
    sp->script_errmsgs = list;
}

} // namespace

// Failures end here: whatever code a jump carries, the handle is freed and the caller is told by a
// null result, with the messages in script_errmsgs if a SCRIPT was given. Recorded errors fail the
// parse even when it reached the end. The hook, the qelm flag and the reader's state are put back
// on both paths.
SCRIPT_HANDLE *cm_pars_script(CMO *cmop, SCRIPT *sp, SCRIPT_HANDLE *outerp)
{
    auto *shp = (SCRIPT_HANDLE *)cmo_script_alloc(cmop, sizeof(SCRIPT_HANDLE));
    shp->sh_cmop = cmop;
    shp->sh_qelmp = cmop->cmo_assoc_qelmp;
    shp->sh_return_type = -1;
    if (sp && sp->script_type == SCRIPT_KIND_PAYRULE) cmop->cmo_has_payrule_script = 1;
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    const unsigned char saved_state = ps->cmo_pars_state;
    QELM *qelmp = cmop->cmo_assoc_qelmp;
    const int saved_return = qelmp ? qelmp->qelm_return_if_error : 0;
    const CMO_ERRDIE_TRAP_FCN saved_hook = cmop->cmo_errdie_trap_fcn;
    void *const saved_ctx = cmop->cmo_errdie_trap_ctx;
    free_errmsgs(cmop, sp);

    const bool cur_record = sp && sp->script_internalp && sp->script_internalp->script_internal_use_cdi_cur_record;
    CMO_INTERNAL_PARSE *ipp = nullptr;
    bool failed = false;
    CmoTrap trap(cmop);
    try {
        cmop->cmo_errdie_trap_fcn = cm_script_errdie_trap;
        cmop->cmo_errdie_trap_ctx = shp;
        if (qelmp) qelmp->qelm_return_if_error = 1;
        // The current record has priority, then the text in memory, then the file. With none of
        // these, the script is read from the deal reader's next record.
        if (sp && !cur_record && (sp->script_buff || sp->script_filename)) {
            std::string text;
            if (sp->script_buff) {
                const size_t n = strnlen(sp->script_buff, SCRIPT_TEXT_MAX);
                text.assign(sp->script_buff, n);
                // The added line end puts the end marker on a record of its own, where
                // cm_script_rdrec can recognise it.
                if (!text.empty() && text.back() != '\n') text += "\n";
                text += SCRIPT_RDREC_END "\n";
            } else {
                text = read_script_file(cmop, sp->script_filename);
            }
            cm_start_internal_string_parsing(cmop, &ipp, text.c_str());
            cm_initialize_rdrec_from_merge(cmop, 0);
            ps->cmo_pars_reccap = CMO_MAX_RECLEN;
            // Numbering starts again so that messages give lines within the script's own text.
            ps->cmo_pars_lineno = 0;
            ps->cmo_pars_state = CMO_PARS_SCRIPT;
        }
        parse_body(cmop, shp, sp, outerp, cur_record);
        trap.end();
    } catch (const norva::CmoJump &) {
        trap.restore();
        failed = true;
    }
    // The old hook returns before the clean-up, so an error raised below is not recorded in a
    // handle that is about to be freed.
    cmop->cmo_errdie_trap_fcn = saved_hook;
    cmop->cmo_errdie_trap_ctx = saved_ctx;
    if (failed || (shp->sh_errors && shp->sh_errors->strv_n > 0)) {
        // The messages must be moved out before the handle that holds them is freed.
        pass_messages(cmop, shp, sp);
        cm_free_script_handle(cmop, &shp);
    }
    if (ipp) cmo_finish_internal_string_parsing(cmop, &ipp);
    if (qelmp) qelmp->qelm_return_if_error = saved_return;
    ps->cmo_pars_state = saved_state;
    return shp;
}

SCRIPT_HANDLE *cm_pars_cdi_script(CMO *cmop, int kind, SCRIPT_HANDLE *outerp)
{
    const char *err = nullptr;
    const CMOHOST_CALLS *hostp = cm_host_calls(cmop);
    auto *sp = (SCRIPT *)hostp->cmohost_make_struct(nullptr, QELMMS_SCRIPT, nullptr, &err);
    if (!sp) cmo_script_fatal(cmop, cmo_script_fmt("CM_PARS_CDI_SCRIPT: %s", err ? err : "can't allocate scriptp"));
    SCRIPT_HANDLE *shp = nullptr;
    // This is used on both ways out: cm_run_trapped is given it for the failing case, and it is
    // called directly after a normal finish.
    auto release = [&] {
        void *p = sp;
        hostp->cmohost_free_struct(nullptr, QELMMS_SCRIPT, &p);
        sp = nullptr;
    };
    cm_run_trapped(
        cmop,
        [&] {
            sp->script_internalp->script_internal_use_cdi_cur_record = 1;
            // With the type preset, the script needs no SCRIPT_TYPE line, and one naming another
            // kind is reported as a mismatch.
            sp->script_type = kind;
            // This is only the starting value: a SCRIPT_SYNTAX_CHECK = FORMAL line in the header
            // still sets it back to 0.
            if (kind == SCRIPT_KIND_PREPAYMENT) sp->script_syntax_check = 1;
            shp = cm_pars_script(cmop, sp, outerp);
            if (!shp && sp->script_errmsgs && sp->script_errmsgs[0]) {
                PARS_STATUS *ps = &cmop->cmo_pars_status;
                CmoKeep<int> keep_line(ps->cmo_pars_lineno);
                // The messages already carry their own "(line N)", so the reader's number is set
                // to 0 while they are raised again. keep_line takes the old value first.
                ps->cmo_pars_lineno = 0;
                CmoCheck check(cmop, CM_ERRLEVEL_SCRIPT);
                // When the check is active, every message is reported at the script level.
                // Otherwise the first one alone is raised as fatal.
                if (check.active()) {
                    for (char **tp = sp->script_errmsgs; *tp; ++tp)
                        cm_errdie(cmop, CM_ERRLEVEL_SCRIPT, nullptr, *tp, "", "");
                } else {
                    // The copy makes the text independent of the SCRIPT, which is released as the
                    // error leaves this function.
                    const std::string first = sp->script_errmsgs[0];
                    cmo_script_fatal(cmop, first);
                }
            }
        },
        release);
    release();
    return shp;
}
