/*
** Deal scripts: the lister and the debugger. The lister
** regenerates the text of a parsed script, statement by statement, from the
** source texts the formula engine keeps with each expression; the listing of
** a script read back lists the same. A script's breakpoints are held by its
** root script (reached through the outer script, then the parents) as a
** list of source line numbers; a removed breakpoint leaves an empty slot
** that a later one takes. While a script is debugged, each statement is
** listed on the debug channel before it runs and the pause reads commands
** there: the stepping modes, BREAK, the rule debugger's commands, and
** expressions of the script, whose values are shown.
*/
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_int.h"
#include "engine/scripts/cmoscript_prepay.h"
#include "engine/lang/cmodbg.h"
#include "formula/parseval.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

namespace {

const char *type_name(int code) { return code >= 0 && code <= DV_PIP ? cm_dataval_type_list[code] : "????"; }

const char *text_of(EXPR e) { return e ? (const char *)e : ""; }

struct Lister {
    CMO *cmop;
    std::string out;

    void line(int indent, const std::string &text)
    {
        out.append((size_t)std::max(indent, 0), ' ');
        out += text;
        out += '\n';
    }

    std::string local_name(SCRIPT_HANDLE *shp, int sub) const
    {
        const int pos = sub + cmop->cmo_nsymnames + shp->sh_nsymlist;
        return pos >= 0 && shp->sh_symnames && pos < shp->sh_symnames->strv_n ? shp->sh_symnames->strv_v[pos] : "?";
    }

    std::string var_name(SCRIPT_HANDLE *shp, const SCRIPT_NODE *np) const
    {
        if (np->sn_kind == SN_LOCAL) return local_name(shp, np->sn_sub);
        const char *n = cm_show_varname(cmop, np->sn_sub);
        return n ? n : "?";
    }

    /* "name = value ;" or its SERIES form. */
    static std::string assignment_head(const SCRIPT_NODE *np, const std::string &name)
    {
        std::string lhs = name;
        if (np->sn_index_expr) lhs += std::string("[") + text_of(np->sn_index_expr) + "]";
        if (!np->sn_series) return lhs + " = " + text_of(np->sn_expr) + " ;";
        std::string head = lhs + " = SERIES";
        if (np->sn_series_start > 0) head += cmo_script_fmt(" START %ld", (long)np->sn_series_start);
        if (np->sn_series_start == -1) head += " AGE";
        return head;
    }

    void assignment(const SCRIPT_NODE *np, int indent, const std::string &name)
    {
        line(indent, assignment_head(np, name));
        if (!np->sn_series) return;
        for (int i = 1; i <= np->sn_series_n; i++) line(indent + 4, cmo_script_fmt("%.12g", np->sn_series[i]));
        line(indent + 4, "XEND ;");
    }

    /* The text of a kind statement: the PREPAYMENT keyword assignment, or
    ** what the kind's lister writes (nothing for some statements). */
    std::string kind_head(SCRIPT_HANDLE *shp, SCRIPT_NODE *np) const
    {
        if (shp->sh_type == SCRIPT_KIND_PREPAYMENT) return assignment_head(np, script_PREPAY_keyword_list[np->sn_sub]);
        if (!shp->sh_list_fcn) return "";
        char buf[1024] = "";
        shp->sh_list_fcn(cmop, shp, np, buf, (int)sizeof buf);
        return buf;
    }

    /* The first line of a node's listing, without its children. */
    std::string head(SCRIPT_HANDLE *shp, SCRIPT_NODE *np) const
    {
        switch (np->sn_kind) {
        case SN_EMPTY: return ";";
        case SN_BLOCK: return "{";
        case SN_END: return "}";
        case SN_IF: return "if " + cond(np->sn_expr);
        case SN_SWITCH: return "switch " + cond(np->sn_expr);
        case SN_CASE: return std::string("case ") + (np->sn_expr ? text_of(np->sn_expr) : "else") + " :";
        case SN_RETURN:
            if (np->sn_sub == 0) return "return ;";
            return std::string("return ") + (np->sn_sub == 2 ? text_of(np->sn_expr) : "NULL") + " ;";
        case SN_FOR: {
            std::string t = "for (";
            const SCRIPT_NODE *ip = np->sn_for_init;
            t += ip ? " " + var_name(shp, ip) + " = " + text_of(ip->sn_expr) + " ;" : std::string(" ;");
            t += np->sn_expr ? std::string(" ") + text_of(np->sn_expr) + " ;" : std::string(" ;");
            const SCRIPT_NODE *sp = np->sn_for_step;
            t += sp ? " " + var_name(shp, sp) + " = " + text_of(sp->sn_expr) + " )" : std::string(" )");
            return t;
        }
        case SN_WHILE: return "while " + cond(np->sn_expr);
        case SN_DEALVAR:
        case SN_LOCAL: return assignment_head(np, var_name(shp, np));
        case SN_CALL: return std::string(text_of(np->sn_expr)) + " ;";
        case SN_PRINT: return std::string("print ") + text_of(np->sn_expr) + " ;";
        case SN_KIND: return kind_head(shp, np);
        /* BREAK takes no ";": one would read back as an empty statement. */
        case SN_BREAK: return "break";
        default: return "";
        }
    }

    /* The condition in parentheses, once. */
    static std::string cond(EXPR e)
    {
        const char *t = text_of(e);
        return t[0] == '(' ? std::string(t) : std::string("( ") + t + " )";
    }

    void declarations(SCRIPT_HANDLE *shp, int indent)
    {
        for (int i = 0; shp->sh_vars && i < shp->sh_vars->strv_n; i++) {
            const auto *vp = (const SCRIPT_VAR *)shp->sh_vars->strv_v[i];
            /* the variable's name: its position among the script's own names */
            std::string name = "?";
            for (int k = 0; shp->sh_locals && k < shp->sh_locals->strv_n; k++)
                if (shp->sh_locals->strv_v[k] == (const char *)&vp->sv_val) name = local_name(shp, k);
            std::string t = std::string("var ") + (vp->sv_static ? "static " : "") + type_name(vp->sv_val.dv_type) + " " + name;
            t += vp->sv_init_expr ? std::string(" = ") + text_of(vp->sv_init_expr) + " ;" : std::string(" ;");
            line(indent, t);
        }
        for (SCRIPT_HANDLE *fp = shp->sh_functions; fp; fp = fp->sh_next_function) function(fp, indent);
    }

    void function(SCRIPT_HANDLE *fp, int indent)
    {
        std::string h = cmo_script_fmt("function %s %s (", type_name(fp->sh_return_type), fp->sh_name);
        for (int i = 0; i < fp->sh_nparams; i++) {
            const int pos = fp->sh_n_outer_syms + i;
            const char *n = pos < fp->sh_symnames->strv_n ? fp->sh_symnames->strv_v[pos] : "?";
            h += cmo_script_fmt("%s %s %s", i ? "," : "", type_name(fp->sh_params[i].dv_type), n);
        }
        h += " )";
        line(indent, h);
        nodes(fp, fp->sh_tree, indent + 4, true);
    }

    void nodes(SCRIPT_HANDLE *shp, SCRIPT_NODE *listp, int indent, bool first_block)
    {
        for (SCRIPT_NODE *np = listp; np; np = np->sn_next) {
            np->sn_indent = indent;
            switch (np->sn_kind) {
            case SN_BLOCK:
                line(indent, "{");
                if (first_block) declarations(shp, indent);
                nodes(shp, np->sn_child, indent, false);
                break;
            case SN_IF:
                line(indent, head(shp, np));
                nodes(shp, np->sn_child, indent + 4, false);
                if (np->sn_else) {
                    line(indent, "else");
                    nodes(shp, np->sn_else, indent + 4, false);
                }
                break;
            case SN_SWITCH: {
                line(indent, head(shp, np));
                line(indent + 4, "{");
                std::string labels;
                for (SCRIPT_NODE *cp = np->sn_child; cp; cp = cp->sn_next) {
                    cp->sn_indent = indent;
                    labels += labels.empty() ? "case " : " ";
                    labels += cp->sn_expr ? text_of(cp->sn_expr) : "else";
                    labels += " :";
                    if (!cp->sn_child) continue; /* shares the next label's statements */
                    line(indent, labels);
                    labels.clear();
                    nodes(shp, cp->sn_child, indent + 4, false);
                }
                if (!labels.empty()) line(indent, labels);
                line(indent + 4, "}");
                break;
            }
            case SN_FOR:
            case SN_WHILE:
                line(indent, head(shp, np));
                nodes(shp, np->sn_child, indent + 4, false);
                break;
            case SN_DEALVAR:
            case SN_LOCAL: assignment(np, indent, var_name(shp, np)); break;
            case SN_KIND:
                if (shp->sh_type == SCRIPT_KIND_PREPAYMENT) {
                    assignment(np, indent, script_PREPAY_keyword_list[np->sn_sub]);
                } else if (const std::string t = kind_head(shp, np); !t.empty()) {
                    line(indent, t);
                }
                break;
            default:
                if (const std::string t = head(shp, np); !t.empty()) line(indent, t);
                break;
            }
        }
    }
};

} // namespace

std::string cm_script_list_text(CMO *cmop, SCRIPT_HANDLE *shp)
{
    Lister l{cmop, {}};
    if (shp) l.nodes(shp, shp->sh_tree, 0, true);
    return l.out;
}

void cm_script_list(CMO *cmop, SCRIPT_HANDLE *shp, const char *filename)
{
    /* A file that cannot be opened is the deal's error, not the end of the
    ** process. */
    FILE *fp = filename ? locase_fopen(filename, "wb") : nullptr;
    if (!fp) cmo_script_fatal(cmop, cmo_script_fmt("Unable to open file %s for output", filename ? filename : ""));
    const std::string text = cm_script_list_text(cmop, shp);
    const bool ok = fwrite(text.data(), 1, text.size(), fp) == text.size();
    fclose(fp);
    if (!ok) cmo_script_fatal(cmop, cmo_script_fmt("Unable to write file %s", filename));
}

/* ---- Debug form ---- */

int cm_script_list_node_dbg(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np)
{
    if (!np || !shp->sh_dbg_mode || cmop->cmo_dbg_quiet) return 0;
    const Lister l{cmop, {}};
    const std::string text = l.head(shp, np);
    if (np->sn_kind == SN_KIND && text.empty()) return 1; /* a statement its kind does not list */
    std::string out = cmo_script_fmt("\n(Line %4.4d)    ", np->sn_line);
    out.append((size_t)std::max(np->sn_indent, 0), ' ');
    out += text;
    cmo_dbg_io(cmop, out.c_str());
    switch (np->sn_kind) {
    case SN_EMPTY:
    case SN_BLOCK:
    case SN_END:
    case SN_CASE: return 0;
    default: return 1;
    }
}

/* ---- The pause before a statement ---- */

namespace {

constexpr size_t kCommandLineSize = 16385;

/* Command words and the modes they set. */
const struct {
    const char *word;
    int mode;
} kModeCommands[] = {
    {"N", 5}, {"NEXT", 5}, {"S", 6}, {"STEP", 6}, {"SO", 2}, {"STEPOUT", 2}, {"!", 7},
    {"C", 3}, {"CONT", 3}, {"GO", 3}, {"!!", 0}, {"OFF", 0},
};

void tidy_command(char *s)
{
    size_t n = strlen(s);
    while (n > 0 && ((unsigned char)s[n - 1] <= ' ' || s[n - 1] == 127)) s[--n] = 0;
    for (size_t i = 0; i < n; i++) s[i] = (char)toupper((unsigned char)s[i]);
}

void say(CMO *cmop, const std::string &text)
{
    if (!cmop->cmo_dbg_quiet) cmo_dbg_io(cmop, text.c_str());
}

} // namespace

int cm_script_dbg_pause(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *)
{
    if (shp->sh_dbg_mode == 7) return 0;
    std::vector<char> line(kCommandLineSize);
    /* A typed line becomes the reader's record for the time. */
    CmoKeep<char *> keep_buf(cmopars_ps(cmop)->cmo_pars_recbuf);
    CmoKeep<char *> keep_cursor(cmopars_ps(cmop)->cmo_pars_cursorp);
    for (;;) {
        line[0] = 0;
        cmo_dbg_io(cmop, 1, line.data());
        line[kCommandLineSize - 1] = 0;
        tidy_command(line.data());
        if (!line[0]) {
            shp->sh_dbg_mode = 5;
            return 0;
        }
        for (const auto &c : kModeCommands)
            if (strcmp(line.data(), c.word) == 0) {
                shp->sh_dbg_mode = c.mode;
                return 0;
            }
        if (strlen(line.data()) > 6 && strncmp(line.data(), "BREAK ", 6) == 0) {
            char *end = nullptr;
            const long n = strtol(line.data() + 6, &end, 10);
            if (end != line.data() + 6 && n > 0 && n <= INT_MAX) {
                const int set = cm_script_dbg_stopline(cmop, shp, (int)n, 1);
                say(cmop, cmo_script_fmt("  BREAK point on line %d %s\n", (int)n, set ? "SET" : "REMOVED"));
            } else {
                say(cmop, "ERROR: invalid line #\n");
            }
            continue;
        }
        cmopars_ps(cmop)->cmo_pars_recbuf = line.data();
        cmopars_ps(cmop)->cmo_pars_cursorp = line.data();
        if (cm_handle_cmodbg_command(cmop)) continue;
        cmopars_ps(cmop)->cmo_pars_cursorp = line.data();
        EXPR e = nullptr;
        CmoTrap trap(cmop);
        try {
            e = cm_pars_script_expr(cmop, shp);
            if (e) {
                const double v = cm_eval_script_expr(cmop, shp, e);
                say(cmop, cmo_script_fmt("  %s\n", dbgname_from_exprval(cmop, e, nullptr, v)));
            }
            free_expr_unlink(e);
            trap.end();
        } catch (const norva::CmoJump &) {
            trap.restore();
            free_expr_unlink(e);
            CMOERR *errp = cm_cmoerrp(cmop);
            say(cmop, cmo_script_fmt("ERROR: %s\n", errp ? errp->cmoerr_msgbuf : ""));
            if (errp) errp->cmoerr_errflag = 0;
            return 1;
        }
    }
}

/* ---- Breakpoints ---- */

namespace {

/* The script that holds the breakpoints of a script or function. */
SCRIPT_HANDLE *breakpoint_root(SCRIPT_HANDLE *shp)
{
    while (shp && shp->sh_outer) shp = shp->sh_outer;
    while (shp && shp->sh_parent) shp = shp->sh_parent;
    return shp;
}

constexpr int BREAKPOINTS_FIRST_ROOM = 10;

} // namespace

int cm_script_dbg_stopline(CMO *cmop, SCRIPT_HANDLE *shp, int line, int set)
{
    SCRIPT_HANDLE *rootp = breakpoint_root(shp);
    if (!rootp || line <= 0) return 0;
    if (!rootp->sh_breakpoints) {
        if (!set) return 0;
        rootp->sh_breakpoints = norvasys_strv_init(BREAKPOINTS_FIRST_ROOM, &cmop->cmo_sys);
        if (!rootp->sh_breakpoints) cmo_script_fatal(cmop, "cm_script_dbg_stopline: no memory for a breakpoint");
    }
    STRV *bp = rootp->sh_breakpoints;
    int empty = -1;
    for (int i = 0; i < bp->strv_n; i++) {
        const intptr_t held = (intptr_t)bp->strv_v[i];
        if (held == 0) {
            empty = i;
            continue;
        }
        if (held != line) continue;
        if (!set) return 1;
        bp->strv_v[i] = nullptr;
        return 0;
    }
    if (!set) return 0;
    if (empty >= 0)
        bp->strv_v[empty] = (char *)(intptr_t)line;
    else if (norvasys_strv_add(bp, (const void *)(intptr_t)line, &cmop->cmo_sys) < 0)
        cmo_script_fatal(cmop, "cm_script_dbg_stopline: no memory for a breakpoint");
    return 1;
}
