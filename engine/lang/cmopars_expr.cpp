/*
** The parse entry of deal formulas and its variants: a formula at the
** cursor, a formula given as a string, a constant formula in a number
** field, the ACTIVE_WHEN condition of a standard variable, and the writer.
**
** cm_pars_expr_full rewrites the formula text in place (old names, #var
** names, deal-function arguments), parses the result with the formula
** engine and the deal's lists, moves the cursor behind the formula and
** writes the text behind it back as it was read, so later readers see the
** record as written. The EXPR keeps the written text, compressed; its
** tree is built from the rewritten text. The caller owns the EXPR.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

namespace {

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

bool in_record(CMO *cmop, const char *p)
{
    const char *base = cmopars_ps(cmop)->cmo_pars_recbuf;
    return base && p >= base && p < base + CMO_MAX_RECLEN + 1;
}

/* The written-case copy at the offset of p, or NULL. */
char *asread_of(CMO *cmop, char *p)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    if (!ps->cmo_pars_asreadp || !in_record(cmop, p) || ps->cmo_pars_asreadp == ps->cmo_pars_recbuf) return nullptr;
    return ps->cmo_pars_asreadp + (p - ps->cmo_pars_recbuf);
}

/* Room from p to the end of the text area it lies in. */
int64_t room_at(CMO *cmop, const char *p)
{
    if (in_record(cmop, p)) return CMO_MAX_RECLEN + 1 - (p - cmopars_ps(cmop)->cmo_pars_recbuf);
    const char *b = cmop->cmo_expr_strbuf;
    if (b && p >= b && p < b + cmop->cmo_expr_strbuf_cap) return cmop->cmo_expr_strbuf_cap - (p - b);
    return (int64_t)strlen(p) + 1;
}

/* Writes text at p when it fits the text area. */
void write_back(CMO *cmop, char *p, const char *text)
{
    const size_t n = strlen(text);
    if ((int64_t)n + 1 <= room_at(cmop, p)) memcpy(p, text, n + 1);
}

/* What a formula's start and its written-case copy held before rewriting. */
struct Written {
    char *text = nullptr;   /* the record from the formula's start */
    char *asread = nullptr; /* the written-case copy from there, or NULL */
};

void free_text(CMO *cmop, char **pp)
{
    norvasys_free(*pp, 0, sys_of(cmop), nullptr);
    *pp = nullptr;
}

void free_map(CMO *cmop, STRV **mapp)
{
    if (*mapp) norvasys_strv_free_str(mapp, sys_of(cmop));
    *mapp = nullptr;
}

/* White space runs become one blank; no blank at either end. */
void compress_blanks(char *s)
{
    char *out = s;
    bool blank = false;
    for (char *p = s; *p; p++) {
        if (cmopars_is_space((unsigned char)*p)) {
            blank = out != s;
            continue;
        }
        if (blank) *out++ = ' ';
        blank = false;
        *out++ = *p;
    }
    *out = '\0';
}

/* The position of the parenthesis that closes the one at open, or -1. */
long matching_paren(const char *s, long open)
{
    int depth = 0;
    bool quoted = false;
    for (long i = open; s[i]; i++) {
        if (s[i] == '"') quoted = !quoted;
        if (quoted) continue;
        if (s[i] == '(') depth++;
        if (s[i] == ')' && --depth == 0) return i;
    }
    return -1;
}

bool blank_or_ctrl(char c) { return c == ' ' || ((unsigned char)c < 32 && c != '\0'); }

/* Removes an outer pair of doubled enclosing parentheses while the first
** opening parenthesis matches the last closing one. */
void strip_doubled_parens(char *s)
{
    for (;;) {
        const long n = (long)strlen(s);
        if (n < 4 || s[0] != '(' || s[n - 1] != ')') return;
        const long second = s[1] == '(' ? 1 : (blank_or_ctrl(s[1]) && s[2] == '(' ? 2 : -1);
        const long before_last = s[n - 2] == ')' ? n - 2 : (blank_or_ctrl(s[n - 2]) && s[n - 3] == ')' ? n - 3 : -1);
        if (second < 0 || before_last < 0 || second >= before_last) return;
        if (matching_paren(s, 0) != n - 1) return;
        /* drop "(" with the blank after it, and ")" with the blank before it */
        const long end = before_last + 1; /* keep s[second .. before_last] */
        memmove(s, s + second, (size_t)(end - second));
        s[end - second] = '\0';
    }
}

void end_check(CMO *cmop)
{
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_SERIOUS) return;
    const char *p = cmopars_cursor(cmop);
    if (*p == ')' || *p == ',' || *p == ';') return;
    while (cmopars_is_space((unsigned char)*p)) p++;
    if (!*p || strncmp(p, "XEND", 4) == 0 || strncmp(p, "OF", 2) == 0) return;
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "\";\" required after a formula");
}

/* ". Macro is not defined: {#...}" when the written text holds an
** unexpanded macro reference. */
std::string macro_note(const char *copy)
{
    const char *open = strstr(copy, "{#");
    if (!open) return "";
    const char *close = strchr(open, '}');
    if (!close) return "";
    return ". Macro is not defined: " + std::string(open, (size_t)(close - open + 1));
}

} // namespace

EXPR cm_pars_expr_full(CMO *cmop, const char *const *symnames, const char *const *fcnnames, int preprocess,
                       int optimize, int endcheck)
{
    char *start = cmopars_skip_space(cmop);
    Written w;
    STRV *mapp = nullptr;
    EXPR exprp = nullptr;
    const bool own_fcns = fcnnames == nullptr || fcnnames == cmop->cmo_fcnnames;
    if (!symnames) symnames = cmop->cmo_symnames;
    if (!fcnnames) fcnnames = cmop->cmo_fcnnames;
    static const char *const no_names[] = {nullptr};
    if (!symnames) symnames = no_names;
    if (!fcnnames) fcnnames = no_names;

    auto release = [&] {
        free_text(cmop, &w.text);
        free_text(cmop, &w.asread);
        free_map(cmop, &mapp);
    };
    long written_end = 0; /* where the cursor stands in the written text */
    auto restore_written = [&] {
        write_back(cmop, start, w.text);
        if (w.asread)
            if (char *orig = asread_of(cmop, start)) write_back(cmop, orig, w.asread);
        cmopars_cursor(cmop) = start + written_end;
    };
    cm_run_trapped(
        cmop,
        [&] {
            w.text = norvasys_cpymalloc(start, sys_of(cmop), nullptr);
            if (char *orig = asread_of(cmop, start)) w.asread = norvasys_cpymalloc(orig, sys_of(cmop), nullptr);
            if (preprocess) {
                mapp = norvasys_strv_init(20, sys_of(cmop));
                cm_pars_expr_pre_process(cmop, symnames, fcnnames, w.text, mapp);
            }
            char *msgbuf = cm_cmoerrp(cmop)->cmoerr_msgbuf;
            char errbuf[PARSEVAL_ERRMSG_LEN] = "";
            int endpos = 0;
            exprp = pars_expr_full(start, symnames, fcnnames, errbuf, &endpos, w.text, nullptr, sys_of(cmop));
            if (!exprp && strncmp(errbuf, NORVA_OUT_OF_MEMORY_MSG, strlen(NORVA_OUT_OF_MEMORY_MSG)) == 0) {
                /* Out of memory: the allocator's own report, with nothing made
                ** for the message. */
                restore_written();
                cmo_norvasys_errdie(cmop, errbuf, nullptr);
                return;
            }
            if (!exprp) {
                std::string msg = errbuf[0] ? errbuf : "parsing error in expr";
                msg += macro_note(w.text);
                restore_written();
                snprintf(msgbuf, CMOERR_MSGBUF_SIZE, "%s", msg.c_str());
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
                return; /* the raise came back: no formula */
            }
            parseval_set_sysp(exprp, cmop, sys_of(cmop));
            if (endpos < 0) {
                cmopars_cursor(cmop) = start + strlen(start);
                written_end = (long)strlen(w.text);
                if (mapp) {
                    strcpy(exprp, w.text);
                    compress_blanks(exprp);
                }
            } else if (mapp) {
                const int L = (int)strlen(w.text);
                const int orig = cm_get_orig_tkn_len(cmop, mapp, (int)strlen(start), L, endpos - 1);
                char *cur = start + endpos - 1;
                cmopars_cursor(cmop) = cur;
                size_t keep = (size_t)L;
                if (orig >= 0 && orig <= L) {
                    write_back(cmop, cur, w.text + orig);
                    if (w.asread && orig <= (int)strlen(w.asread))
                        if (char *o = asread_of(cmop, cur)) write_back(cmop, o, w.asread + orig);
                    keep = (size_t)orig;
                    written_end = orig;
                }
                memcpy(exprp, w.text, keep);
                exprp[keep] = '\0';
            } else {
                cmopars_cursor(cmop) = start + endpos - 1;
                written_end = endpos - 1;
            }
            if (endpos > 0 && endcheck) end_check(cmop);
            compress_blanks(exprp);
            strip_doubled_parens(exprp);
            if (own_fcns && cmop->cmo_fcnno_parseval_errchk > 0)
                expr_set_warn_ufcn(exprp, cmop->cmo_fcnno_parseval_errchk);
            cm_setup_exprnoise_check(cmop, exprp, 0);
            if (optimize)
                optimize_expr2(cmop, exprp, cmop->cmo_fcn_optimizable, cmo_optimizable_check_userfuncs,
                               cmo_eval_userfuncs);
        },
        [&] {
            /* the record reads as written again, for the error display and
            ** for whoever reads on */
            if (w.text) restore_written();
            free_expr_unlink(exprp);
            exprp = nullptr;
            release();
        });
    release();
    return exprp;
}

EXPR cm_pars_expr_str(CMO *cmop, const char *text)
{
    char *bufp = cm_alloc_tmpbuff(cmop);
    snprintf(bufp, CMO_TMPBUFF_SIZE, "%s", text ? text : "");
    char *saved_cursor = cmopars_cursor(cmop);
    char *saved_buf = cmop->cmo_expr_strbuf;
    const int saved_cap = cmop->cmo_expr_strbuf_cap;
    cmop->cmo_expr_strbuf = bufp;
    cmop->cmo_expr_strbuf_cap = CMO_TMPBUFF_SIZE;
    cmopars_cursor(cmop) = bufp;
    EXPR exprp = nullptr;
    auto restore = [&] {
        cmopars_cursor(cmop) = saved_cursor;
        cmop->cmo_expr_strbuf = saved_buf;
        cmop->cmo_expr_strbuf_cap = saved_cap;
        cm_free_tmpbuff(cmop, &bufp);
    };
    cm_run_trapped(
        cmop, [&] { exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1); }, restore);
    restore();
    return exprp;
}

double cm_pars_eval_free_expr(CMO *cmop)
{
    EXPR exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1);
    double value = 0.0;
    cm_run_trapped(
        cmop,
        [&] {
            if (cmop->cmo_constant_number && cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) {
                CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
                if (check.active()) {
                    optimize_expr2(cmop, exprp, nullptr, cmo_pars_dbl_optimizable_check_userfuncs, cmo_eval_userfuncs);
                    if (!expr_is_constant(exprp))
                        cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
                                  cmopars_fmt("Constant expected, however \"%s\" is not a constant expr", exprp).c_str(),
                                  "", "");
                }
            }
            value = cm_eval_expr(cmop, exprp);
        },
        [&] { free_expr_unlink(exprp); });
    free_expr_unlink(exprp);
    return value;
}

EXPR cm_pars_stdvar_active_when_expr(CMO *cmop)
{
    return cm_pars_expr_full(cmop, cmop->cmo_stdvar_symnames, cmop->cmo_stdvar_fcnnames, 1, !cmop->cmo_no_optimize, 1);
}

int cm_write_expr(CMO *cmop, EXPR exprp, char *buffer, int buffer_size)
{
    if (!buffer || !exprp) return 1;
    return parseval_expr_write(cmop, exprp, buffer, buffer_size, cmo_eval_symnames, cmo_eval_userfuncs) ? 1 : 0;
}
