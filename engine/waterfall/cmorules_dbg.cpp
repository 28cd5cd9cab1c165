/*
** The payment-rule debugger: the one trace gate and channel of the engine,
** the pause point with its commands and watches, and the text of a rule
** part for the traces.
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

#include "engine/calc/cmbs.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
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

/* ---- Text of a rule part ---- */

namespace {

const char *argkey_word(int code)
{
    static const char *const words[] = {"PRIOR", "AT", "THEN", "INTEREST", "OF", "ACCRUAL", "BALANCE", "PRINCIPAL",
                                        "BY", "INTPMT", "PRINCPMT", "MIN", "MAX", "BOND_VALUE", "PLUS", "MINUS",
                                        "HOLD+", "HOLD-", "HOLD", "CROSSOVER", "ORIGINAL_RATIO", "PRO_RATA", "FACTOR",
                                        "PCT", "CLASS", "GROUP", "CREDIT_ENHANCEMENT", "NOWHERE", "NOLIMIT",
                                        "CASH_ACCOUNT", "SCH", "BLK_EXPR", "DRF_SCHED"};
    const int i = code - 9601;
    return i >= 0 && i < (int)(sizeof words / sizeof words[0]) ? words[i] : "?";
}

} // namespace

void cm_display_payrule(CMO *cmop, PAY_RULE_PART *partp, const char *const *list, const char *label)
{
    if (cmop->cmo_dbg_quiet || !partp) return;
    const bool is_pay = list == pay_list, is_when = list == when_list;
    if (is_pay && partp->prp_kind == 24) return;
    char buf[512];
    if (!cmop->cmo_dbg_show_lines)
        snprintf(buf, sizeof buf, "  %s : ", label);
    else if (partp->prp_source)
        snprintf(buf, sizeof buf, " (%.200s) %s : ", partp->prp_source, label);
    else if (partp->prp_line < 0)
        snprintf(buf, sizeof buf, " %s : ", label);
    else
        snprintf(buf, sizeof buf, " (%4d) %s : ", partp->prp_line, label);
    cmo_dbg_io(cmop, buf);
    if (partp->prp_class) {
        cmo_dbg_io(cmop, "CLASS ");
        if (partp->prp_pay_option & 1) cmo_dbg_io(cmop, "LOSS ");
    }
    if (is_pay && partp->prp_paywhat) {
        snprintf(buf, sizeof buf, "%s ", paywhat_list[partp->prp_paywhat]);
        cmo_dbg_io(cmop, buf);
    }
    if (partp->prp_modifier >= 9501 && partp->prp_modifier <= 9600) {
        snprintf(buf, sizeof buf, "%s ", rulekey_list[partp->prp_modifier - 9501]);
        cmo_dbg_io(cmop, buf);
    }
    snprintf(buf, sizeof buf, "%s (", list[partp->prp_kind]);
    cmo_dbg_io(cmop, buf);
    for (int s = 0; s < partp->prp_nsegs; s++) {
        int pos = 0, skip = 0;
        for (PAY_RULE_ARG *a = partp->prp_segs[s]; a; a = a->prap_next, pos++) {
            if (a->prap_super) cmo_dbg_io(cmop, " SUPER");
            /* the further blocks of a tranche shown by its name */
            if (skip > 0) {
                skip--;
                continue;
            }
            const int code = a->prap_code;
            if (!a->prap_name[0]) {
                if (is_when && ((pos == 0 && (partp->prp_kind == 15 || partp->prp_kind == 13)) ||
                                (pos == 1 && partp->prp_kind == 14)) && code >= 0 && code <= 5)
                    snprintf(buf, sizeof buf, " %s", bool_list[code]);
                else if (code >= 9601 && code <= 9699)
                    snprintf(buf, sizeof buf, " %s", argkey_word(code));
                else if (code >= PRAP_VAR_BASE && code < PRAP_VAR_BASE + cmop->cmo_n_definevars) {
                    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, code - PRAP_VAR_BASE);
                    snprintf(buf, sizeof buf, " %.200s", ep && ep->symvar_name ? ep->symvar_name : "?");
                } else if (code == PRAP_EXPR && is_pay && partp->prp_kind == 23 /* SELL_COLLAT */)
                    snprintf(buf, sizeof buf, "%.400s", expr_text(a->prap_expr));
                else if (code == PRAP_EXPR)
                    snprintf(buf, sizeof buf, " expr =>  %f", a->prap_expr ? cm_eval_expr(cmop, a->prap_expr) : 0.0);
                else if (code == PRAP_DATE)
                    snprintf(buf, sizeof buf, " %ld", (long)a->prap_date);
                else if (code == PRAP_NUMBER)
                    snprintf(buf, sizeof buf, a->prap_number == 1e20 ? "NOLIMIT" : " %f", a->prap_number);
                else if (code == PRAP_SUPER_ALONE)
                    buf[0] = 0;
                else
                    snprintf(buf, sizeof buf, " %d", code);
            } else if (a->prap_sched_by_name) {
                snprintf(buf, sizeof buf, " SCH\"%.200s\"", cm_longname(a->prap_name));
            } else if (a->prap_trno >= 0 && !(is_pay && partp->prp_kind == PAY_CREDIT_ENHANCEMENT)) {
                /* a tranche written by name stands for all its blocks: the
                ** name once, its other blocks that follow passed over */
                if (a->prap_trno > cmop->cmo_ntranches) cm_tranche_errdieno(cmop, a->prap_trno);
                const TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[a->prap_trno] : nullptr;
                snprintf(buf, sizeof buf, " \"%.200s\"", cm_longname(trp ? trp->t_name : a->prap_name));
                const int more = trp ? trp->t_nblocks - 1 : 0;
                for (PAY_RULE_ARG *n = a->prap_next; n && skip < more && n->prap_trno == a->prap_trno; n = n->prap_next)
                    skip++;
            } else {
                snprintf(buf, sizeof buf, " \"%.200s\"", cm_longname(a->prap_name));
            }
            cmo_dbg_io(cmop, buf);
            /* NEGAM paid to one block with the balance going to another; the
            ** blocks of a tranche written by name carry their first block */
            if (const BLOCK *to = a->prap_name[0] && is_pay && !partp->prp_class && partp->prp_paywhat == PW_NEGAM
                                      ? static_cast<const BLOCK *>(a->prap_item)
                                      : nullptr;
                to && to->pb_blockno != code && (a->prap_trno < 0 || !to->pb_trp || to->pb_trp->t_trancheno != a->prap_trno)) {
                snprintf(buf, sizeof buf, " BALANCE_TO %.400s", dbgname_from_blkp(cmop, to));
                cmo_dbg_io(cmop, buf);
            }
            /* a comma before the next argument shown */
            PAY_RULE_ARG *next = a->prap_next;
            for (int k = 0; next && k < skip; k++) next = next->prap_next;
            if (next) cmo_dbg_io(cmop, ",");
        }
        if (s + 1 < partp->prp_nsegs)
            cmo_dbg_io(cmop, (list == subject_list && partp->prp_kind == SUBJECT_ORIGINAL_PROPORTION) ||
                                     (is_pay && partp->prp_kind == PAY_CONSTANT_RATIO)
                                 ? " OVER"
                                 : " ;");
    }
    cmo_dbg_io(cmop, " )");
    if (partp->prp_or_next) cmo_dbg_io(cmop, " OR ");
    cmo_dbg_io(cmop, "\n");
}

namespace {

const char *writedown_name(int type)
{
    switch (type) {
    case WDT_PRORATA: return "PRORATA";
    case WDT_PRORATA_BY_RULES: return "PRORATA_BY_RULES";
    case WDT_PRORATA_BY_GROUP: return "PRORATA_BY_GROUP";
    case WDT_SUBORD: return "SUBORD";
    case WDT_ROOTLIST: return "ROOTLIST";
    default: return "RULES";
    }
}

/* One fragment of the class display, written unless the debugger is quiet. */
void show_fragment(CMO *cmop, const std::string &text)
{
    if (!cmop->cmo_dbg_quiet) cmo_dbg_io(cmop, text.c_str());
}

} // namespace

void cm_show_class_tree(CMO *cmop, CLASS *classp)
{
    if (!classp) return;
    const std::string name = cm_longname(classp->class_name);
    show_fragment(cmop, "\n\n\nCLASS " + name + " writedown: " + writedown_name(classp->class_writedown_type) + "  ");
    if (classp->class_n_subclasses > 0) {
        show_fragment(cmop, "\nCLASS " + name + " depends on subclasses: ");
        for (int i = 0; i < classp->class_n_subclasses; i++)
            if (classp->class_vsubp[i]) show_fragment(cmop, std::string("  ") + cm_longname(classp->class_vsubp[i]->class_name));
    }
    show_fragment(cmop, "\nCLASS " + name + " depends on blocks: ");
    for (int i = 0; i < classp->class_nblocks; i++)
        if (classp->class_vblkp && classp->class_vblkp[i])
            show_fragment(cmop, std::string("  ") + dbgname_from_blkp(cmop, classp->class_vblkp[i]));
    for (int i = 0; i < classp->class_n_subclasses; i++) cm_show_class_tree(cmop, classp->class_vsubp[i]);
}

void cm_show_shiftint_classes(CMO *cmop, CLASS *classp)
{
    if (!classp) return;
    /* A fragment of its caller's trace line: written, not paused at. */
    if (classp->class_shiftint) {
        char buf[128];
        snprintf(buf, sizeof buf, "%s %.2f  ", cm_longname(classp->class_name), classp->class_optimal_alloc);
        show_fragment(cmop, buf);
    }
    for (int i = 0; i < classp->class_n_subclasses; i++) cm_show_shiftint_classes(cmop, classp->class_vsubp[i]);
}

double dbg_cur_preprate(CMO *cmop)
{
    const MB *mbp = cm_thread_get_pool_mbp(cmop);
    if (!mbp) return 0.0;
    if (!mbp->mb_vspeeds || mbp->mb_n_speeds < 1) return mbp->mb_speed;
    return cmbs_vect_value(mbp->mb_vspeeds, mbp->mb_n_speeds, mbp->mb_vect_shift, cmop->cmo_collatper);
}

CM_RELEASE_HOOK(CMO_REL_DBG_WATCHES, cm_free_dbg_watches); /* released with the deal (cm_free) */
