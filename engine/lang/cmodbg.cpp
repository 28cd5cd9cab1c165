/*
** The deal's debugger: the one trace gate and channel of the engine, the
** pause point with its commands and watches, and the display form of a
** value in the traces.
**
** A trace line is written only while the debugger is on, not suspended,
** and the run period and the pay date lie in its windows. Deal-text
** switches turn the debugger on only after the host enabled it
** (qelm_set_dbg_io_fcn): without that, a deal file could stall a server
** at a pause point that reads standard input. The host's debug I/O
** function comes only from the host call, never from deal text.
**
** Watches (DBGWATCH) are owned by the deal's watch list; the command
** handler makes and frees them, cm_free_dbg_watches releases the rest.
*/
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/lang/cmodbg.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval.h"
#include "engine/runtime/cmorelease_hooks.h"

struct DBGWATCH {
    DBGWATCH *w_next;
    int w_id;
    EXPR w_expr;      /* owned; reads as its own source text */
    double w_value;
    unsigned char w_busy;
};

namespace {

enum { DBG_LINE_SIZE = 1000, DBG_RECBUF_SIZE = 16385, TRACE_BUF_SIZE = 32768 };

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

/* The period the run's clock starts from. */
int run_base_period(const CMO *cmop)
{
    return cmop->cmo_settle_to_start_npers < 0 ? cmop->cmo_startper - 1 : cmop->cmo_settle_curper;
}

const char *expr_text(EXPR e) { return e ? (const char *)e : ""; }

DBGWATCH *new_watch(CMO *cmop, int id, EXPR e, double v)
{
    auto *wp = (DBGWATCH *)norvasys_sizemalloc_exact(sizeof(DBGWATCH), sys_of(cmop), nullptr);
    memset(wp, 0, sizeof *wp);
    wp->w_id = id;
    wp->w_expr = e;
    wp->w_value = v;
    wp->w_next = cmop->cmo_dbg_watches;
    cmop->cmo_dbg_watches = wp;
    return wp;
}

void free_watch(CMO *cmop, DBGWATCH *wp)
{
    if (wp->w_expr) free_expr_unlink(wp->w_expr);
    norvasys_free(wp, sizeof(DBGWATCH), sys_of(cmop), nullptr);
}

/* Writes text unless quiet. */
void say(CMO *cmop, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void say(CMO *cmop, const char *fmt, ...)
{
    if (cmop->cmo_dbg_quiet) return;
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    cmo_dbg_io(cmop, buf);
}

/* Removes trailing blanks and control characters and upper-cases. */
void tidy_line(char *s)
{
    size_t n = strlen(s);
    while (n > 0 && ((unsigned char)s[n - 1] <= ' ' || s[n - 1] == 127)) s[--n] = 0;
    for (size_t i = 0; i < n; i++) s[i] = (char)toupper((unsigned char)s[i]);
}

/* Deletes thousands separators: a comma after a digit, not the first
** character, followed by exactly three digits. */
void drop_thousands_commas(char *s)
{
    std::string out;
    const size_t n = strlen(s);
    for (size_t i = 0; i < n; i++) {
        if (s[i] == ',' && i > 0 && isdigit((unsigned char)s[i - 1]) && i + 3 < n + 1 && isdigit((unsigned char)s[i + 1]) &&
            isdigit((unsigned char)s[i + 2]) && isdigit((unsigned char)s[i + 3]) && !isdigit((unsigned char)s[i + 4]))
            continue;
        out += s[i];
    }
    snprintf(s, DBG_LINE_SIZE, "%s", out.c_str());
}

/* Reads an id: an integer, or a constant expression in parentheses. */
int read_id(CMO *cmop, const char *&p)
{
    while (*p == ' ') p++;
    if (*p == '(') {
        const char *q = strchr(p, ')');
        if (!q) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Missing \")\" after the watch id", "", "");
        const std::string text(p + 1, q);
        EXPR e = cm_pars_expr_str(cmop, text.c_str());
        const double v = e ? cm_eval_expr(cmop, e) : 0.0;
        if (e) free_expr_unlink(e);
        p = q + 1;
        return (int)v;
    }
    char *end = nullptr;
    const long v = strtol(p, &end, 10);
    if (end == p) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Watch id expected", "", "");
    p = end;
    return (int)v;
}

/* Parses and evaluates an expression text; the caller owns *exprpp. */
double parse_eval(CMO *cmop, const char *text, EXPR *exprpp)
{
    while (*text == ' ') text++;
    EXPR e = cm_pars_expr_str(cmop, text);
    if (!e) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Expression expected", "", "");
    *exprpp = e;
    return cm_eval_expr(cmop, e);
}

void help_listing(CMO *cmop, const char *rest)
{
    while (*rest == ' ') rest++;
    const char **names = nullptr;
    const char *title = nullptr;
    if (!strncmp(rest, "SYM", 3)) {
        names = cmop->cmo_symnames;
        title = "SYMBOLS:";
    } else if (!strncmp(rest, "FCN", 3)) {
        names = cmop->cmo_fcnnames;
        title = "FUNCTIONS:";
    }
    if (!title) {
        pars_errdie_msg(cmop, nullptr, "Correct syntax: \"HELP SYM\" or \"HELP FCN\"  ", "", "");
        return;
    }
    std::vector<const char *> list;
    for (int i = 0; names && names[i]; i++)
        if (names[i][0] && names[i][0] != '?') list.push_back(names[i]);
    list.push_back(nullptr);
    pars_errdie_msg(cmop, list.data(), title, "", "");
}

/* The commands other than "!": 1 when the line was one. */
int trapped_command(CMO *cmop, const char *p)
{
    if (!strncmp(p, "W ", 2)) {
        EXPR e = nullptr;
        const double v = parse_eval(cmop, p + 2, &e);
        say(cmop, "\nWatching %s,\n      Current watch value = %.4f\n", expr_text(e), v);
        new_watch(cmop, 0, e, v);
        return 1;
    }
    if (!strncmp(p, "WB ", 3)) {
        const char *q = p + 3;
        const int id = read_id(cmop, q);
        EXPR e = nullptr;
        const double v = parse_eval(cmop, q, &e);
        if (id < 1) {
            say(cmop, "\nWatching %s,\n      Current watch value = %.4f\n", expr_text(e), v);
            new_watch(cmop, 0, e, v);
            return 1;
        }
        say(cmop, "\nWatching(ID=%d) %s,\n      Current watch value = %.4f\n", id, expr_text(e), v);
        for (DBGWATCH *wp = cmop->cmo_dbg_watches; wp; wp = wp->w_next)
            if (wp->w_id == id) {
                if (wp->w_expr) free_expr_unlink(wp->w_expr);
                wp->w_expr = e;
                wp->w_value = v;
                return 1;
            }
        new_watch(cmop, id, e, v);
        return 1;
    }
    if (!strncmp(p, "WE ", 3)) {
        const char *q = p + 3;
        const int id = read_id(cmop, q);
        if (id < 1) return 1;
        for (DBGWATCH **wpp = &cmop->cmo_dbg_watches; *wpp; wpp = &(*wpp)->w_next)
            if ((*wpp)->w_id == id) {
                DBGWATCH *wp = *wpp;
                *wpp = wp->w_next;
                say(cmop, "\nRemove Watching(ID=%d) %s\n", id, expr_text(wp->w_expr));
                free_watch(cmop, wp);
                break;
            }
        return 1;
    }
    if (!strncmp(p, "HELP", 4)) {
        help_listing(cmop, p + 4);
        return 1;
    }
    return 0;
}

/* Clears dbg_on in every deal of the tree. Other deals' flags are written
** from this thread while they may run on their own: relaxed atomics. */
void debugger_off_in_tree(CMO *cmop)
{
    CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    for (CMO *c = top; c; c = c->cmo_next_tree_cmop) std::atomic_ref<unsigned char>(c->cmo_dbg_on).store(0, std::memory_order_relaxed);
    std::atomic_ref<unsigned char>(cmop->cmo_dbg_on).store(0, std::memory_order_relaxed);
}

/* The record buffer and cursor of the deal's reader, put back on leaving
** the pause point: a typed line must not replace them for good. */
struct ReaderScope {
    CMO *cmop;
    char *saved_buf, *saved_cursor;
    ReaderScope(CMO *c, char *line)
        : cmop(c), saved_buf(cmopars_ps(c)->cmo_pars_recbuf), saved_cursor(cmopars_ps(c)->cmo_pars_cursorp)
    {
        cmopars_ps(c)->cmo_pars_recbuf = line;
        cmopars_ps(c)->cmo_pars_cursorp = line;
    }
    ~ReaderScope()
    {
        cmopars_ps(cmop)->cmo_pars_recbuf = saved_buf;
        cmopars_ps(cmop)->cmo_pars_cursorp = saved_cursor;
    }
};

/* One typed line that is not a command: "SET #var = expression" or an
** expression, evaluated and shown. */
void typed_expression(CMO *cmop, char *line)
{
    int var = -1;
    const char *text = line;
    if (!strncmp(line, "SET ", 4)) {
        cmopars_ps(cmop)->cmo_pars_cursorp = line + 4;
        var = cm_pars_varname2(cmop, 1, 0, 0);
        char *p = cmopars_ps(cmop)->cmo_pars_cursorp;
        while (*p == ' ') p++;
        if (*p != '=') cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "\"=\" expected after the #var", "", "");
        text = p + 1;
    }
    while (*text == ' ') text++;
    EXPR e = cm_pars_expr_str(cmop, text);
    if (!e) return;
    double v = 0.0;
    cm_run_trapped(cmop, [&] { v = cm_eval_expr(cmop, e); }, [&] { free_expr_unlink(e); });
    free_expr_unlink(e);
    say(cmop, "  %s\n", dbgname_from_exprval(cmop, nullptr, nullptr, v));
    if (var >= 0)
        if (SYMVAR_INFO *ep = cm_symvar_entry(cmop, var)) ep->symvar_value = v;
}

/* Reports an error of a typed line and resets the reader's error state. */
void after_typed_error(CMO *cmop)
{
    CMOERR *ep = cm_cmoerrp(cmop);
    if (ep) ep->cmoerr_errflag = 0;
}

} // namespace

int cm_dbg_active(CMO *cmop) { return cmop->cmo_dbg_on && cmop->cmo_dbg_host_enabled && !cmop->cmo_dbg_suspended; }

int cm_dbg_clock_month(const CMO *cmop) { return cmop->cmo_curper - run_base_period(cmop); }

int cm_payrule_tracing(CMO *cmop)
{
    if (!cm_dbg_active(cmop)) return 0;
    const int run_per = cmop->cmo_curper - run_base_period(cmop);
    if (run_per < cmop->cmo_dbg_first_per || run_per > cmop->cmo_dbg_last_per) return 0;
    const int64_t d = cmop->cmo_curdate;
    return d >= cmop->cmo_dbg_first_date && d <= cmop->cmo_dbg_last_date;
}

void cm_dbg_printf(CMO *cmop, const char *fmt, ...)
{
    if (!cmop->cmo_dbg_quiet) {
        std::vector<char> buf(TRACE_BUF_SIZE);
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf.data(), buf.size(), fmt, ap);
        va_end(ap);
        if (!cmop->cmo_dbg_quiet) cmo_dbg_io(cmop, buf.data());
    }
    cm_enter_or_expr(cmop);
}

void cmo_dbg_io(CMO *cmop, int mode, char *text)
{
    if (cmop->cmo_dbg_io_fcnp) {
        CmoCallbackFrame frame(cmop);
        cmop->cmo_dbg_io_fcnp(cmop->cmo_assoc_qelmp, mode, text, cmop);
        frame.done();
        return;
    }
    /* The standard streams serve the whole deal tree: under threads, one
    ** deal at a time writes its line or reads its typed line, and a
    ** failure another thread has posted ends this one here. */
    const bool threaded = cm_thread_on(cmop) != 0;
    HeldThlock lock(cmop, threaded ? cm_thread_hook_thlock(cmop) : nullptr, threaded);
    if (threaded && cmoth_flag(&cmop->cmo_thread_ctrlp->cmoth_errdie_raised)) {
        lock.release();
        cm_thread_reraise_first_failure(cmop);
    }
    if (mode) {
        if (!fgets(text, DBG_LINE_SIZE, stdin)) text[0] = 0;
    } else {
        fputs(text, stdout);
        fflush(stdout);
    }
    lock.release();
}

void cmo_dbg_io(CMO *cmop, const char *text)
{
    std::string copy(text ? text : "");
    cmo_dbg_io(cmop, 0, copy.data());
}

int cm_handle_cmodbg_watch(CMO *cmop)
{
    for (DBGWATCH *wp = cmop->cmo_dbg_watches; wp; wp = wp->w_next) {
        if (wp->w_busy) continue;
        wp->w_busy = 1;
        double v = 0.0;
        cm_run_trapped(cmop, [&] { v = cm_eval_expr(cmop, wp->w_expr); }, [&] { wp->w_busy = 0; });
        wp->w_busy = 0;
        if (v != wp->w_value || std::isnan(v) || std::isnan(wp->w_value)) {
            cmop->cmo_dbg_quiet = 0;
            say(cmop, "\nWATCH!  %s has changed,\n      New value = %.4f\n", expr_text(wp->w_expr), v);
            wp->w_value = v;
            return 1;
        }
    }
    return 0;
}

int cm_handle_cmodbg_command(CMO *cmop)
{
    const char *line = cmopars_ps(cmop)->cmo_pars_cursorp;
    if (!line || !*line) return 0;
    if (line[0] == '!') {
        cmop->cmo_dbg_pause_period = 0;
        if (line[1] == 'P') {
            cmop->cmo_dbg_pause_period = 1;
        } else if (line[1] == '!') {
            if (line[2] == '!') debugger_off_in_tree(cmop);
            else if ((line[2] == 'W' || line[2] == 'w') && cmop->cmo_dbg_watches) cmop->cmo_dbg_quiet = 1;
            else cmop->cmo_dbg_on = 0;
        }
        cmop->cmo_dbg_nostop = 1;
        return 1;
    }
    while (*line == ' ') line++;
    int handled = 0;
    CmoTrap trap(cmop);
    try {
        handled = trapped_command(cmop, line);
        trap.end();
    } catch (const norva::CmoJump &) {
        trap.restore();
        after_typed_error(cmop);
        return 1;
    }
    return handled;
}

namespace {

/* The pause point's state, put back on every way out: the hide-messages
** flag of the error block, the in-debugger flag and the environment's
** protection flag. Under the protection flag what a typed line or a watch
** evaluates leaves the run as it was (a STICKY #var keeps no value, deal
** functions put back what they change). */
struct PauseScope {
    CMO *cmop;
    CMOERR *errp;
    CMOENV *envp;
    int saved_hide, saved_checking;
    explicit PauseScope(CMO *c)
        : cmop(c), errp(cm_cmoerrp(c)), envp(cm_cmoenvp(c)), saved_hide(errp ? errp->cmoerr_hide_errmsgs : 0),
          saved_checking(envp ? envp->cmoenv_checking : 0)
    {
        if (errp) errp->cmoerr_hide_errmsgs = 0;
        if (envp) envp->cmoenv_checking = 1;
        cmop->cmo_in_debugger = 1;
    }
    ~PauseScope()
    {
        if (errp) errp->cmoerr_hide_errmsgs = saved_hide;
        if (envp) envp->cmoenv_checking = saved_checking;
        cmop->cmo_in_debugger = 0;
    }
};

/* Runs one step of the pause point under its own trap: an error of a typed
** line or a watch is reported and the user is back at the prompt. */
template <class F>
void prompt_step(CMO *cmop, F &&step)
{
    CmoTrap trap(cmop);
    try {
        step();
        trap.end();
    } catch (const norva::CmoJump &) {
        trap.restore();
        after_typed_error(cmop);
    }
}

} // namespace

void cm_enter_or_expr(CMO *cmop)
{
    if (!cm_dbg_active(cmop) || cmop->cmo_in_debugger) return;
    PauseScope pause(cmop);
    std::vector<char> line(DBG_RECBUF_SIZE);
    ReaderScope reader(cmop, line.data());
    for (;;) {
        bool fired = false;
        prompt_step(cmop, [&] { fired = cm_handle_cmodbg_watch(cmop) != 0; });
        if (fired) cmop->cmo_dbg_nostop = 0;
        if (cmop->cmo_dbg_quiet || cmop->cmo_dbg_nostop) break;
        line[0] = 0;
        cmo_dbg_io(cmop, 1, line.data());
        line[DBG_LINE_SIZE - 1] = 0;
        tidy_line(line.data());
        if (!line[0]) break;
        drop_thousands_commas(line.data());
        cmopars_ps(cmop)->cmo_pars_cursorp = line.data();
        if (cm_handle_cmodbg_command(cmop)) continue;
        prompt_step(cmop, [&] { typed_expression(cmop, line.data()); });
    }
}

void cm_free_dbg_watches(CMO *cmop)
{
    while (DBGWATCH *wp = cmop->cmo_dbg_watches) {
        cmop->cmo_dbg_watches = wp->w_next;
        free_watch(cmop, wp);
    }
}

const char *dbgname_from_exprval(CMO *cmop, EXPR exprp, const char *fmt, double value)
{
    /* a string number of the formula shows as its word */
    const char *word = exprp ? parseval_num2qword(exprp, value) : nullptr;
    /* without a formula, a value of the text-code band shows as its text */
    if (!exprp && value >= 4.496e-23 && value <= 4.49699999e-23) word = cm_thread_val2str(cmop, value);
    if (word) {
        snprintf(cmop->cmo_dbg_name, sizeof cmop->cmo_dbg_name, "%s", word);
        return cmop->cmo_dbg_name;
    }
    snprintf(cmop->cmo_dbg_name, sizeof cmop->cmo_dbg_name, fmt ? fmt : "%f", value);
    return cmop->cmo_dbg_name;
}

CM_RELEASE_HOOK(CMO_REL_DBG_WATCHES, cm_free_dbg_watches); /* released with the deal (cm_free) */
