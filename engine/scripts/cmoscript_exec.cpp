/*
** Deal scripts: the executor and the evaluation callbacks. A script runs
** its statement list against the deal; its expressions evaluate through
** the formula engine, whose symbol and function callbacks resolve, in
** order, the deal's own symbols and functions (with the script's pool as
** context), the host's external names (through the host's handlers, under
** the deal tree's thread lock), the script's local variables and the
** functions defined in the script.
*/
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/runtime/cmbs_types.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_int.h"
#include "engine/scripts/cmoscript_prepay.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmocalcvar.h"
#include "engine/lang/cmodbg.h"
#include "sys/compdate.h"

namespace {

/* A condition is true when its magnitude is at least this. */
constexpr double SCRIPT_TRUE_MIN = 1e-8;
/* Relative tolerance of SWITCH labels and INT returns. */
constexpr double SCRIPT_REL_TOL = 1e-12;

// The sign does not matter: -0.5 is true, 1e-9 is false. A NaN compares false and so counts as
// false.
bool truth(double x) { return std::fabs(x) >= SCRIPT_TRUE_MIN; }

/* Writes a trace line while the script is debugged in a tracing mode and
** the debugger is not quiet. */
void trace(CMO *cmop, SCRIPT_HANDLE *shp, const std::string &line)
{
    // Modes 1 to 3 and 0 write nothing here. Callers build the text before this test, so a trace
    // argument is evaluated even when nothing is written.
    if (shp->sh_dbg_mode > 3 && !cmop->cmo_dbg_quiet) cmo_dbg_io(cmop, line.c_str());
}

/* The text of a value for traces and PRINT. */
std::string value_text(CMO *cmop, double v)
{
    // A string travels through the evaluator as a coded double. When the thread has no text for
    // the code, the code itself is printed as a plain number.
    if (cmo_script_is_string_code(v))
        if (const char *t = cm_thread_val2str(cmop, v)) return t;
    return cmo_script_fmt("%.10g", v);
}

/* Puts the expression's host and the deal's evaluation context back on
** every way out. */
class DealContext {
public:
    // Only notes the current context and changes nothing, so it must be built before
    // set_pool_context and parseval_set_sysp are called; built later it would save the values it
    // is meant to undo.
    DealContext(CMO *cmop, EXPR e, SCRIPT_HANDLE *shp)
        : cmop_(cmop), e_(e), shp_(shp), pip_(cmop->cmo_eval_pip), mbp_(cmop->cmo_eval_mbp)
    {
    }
    // Runs on a normal return and when an exception unwinds. The script handle must go back on the
    // expression because the callbacks put the deal there; the next callback would otherwise take
    // the deal for a SCRIPT_HANDLE in host_script.
    ~DealContext()
    {
        cmop_->cmo_eval_pip = pip_;
        cmop_->cmo_eval_mbp = mbp_;
        parseval_set_sysp(e_, shp_, nullptr);
    }
    DealContext(const DealContext &) = delete;
    DealContext &operator=(const DealContext &) = delete;

private:
    CMO *cmop_;
    EXPR e_;
    SCRIPT_HANDLE *shp_;
    void *pip_;
    MB *mbp_;
};

/* Sets the pool context of the root script for the deal's evaluators. */
void set_pool_context(CMO *cmop, SCRIPT_HANDLE *shp)
{
    // The pool is a parameter of the root script, so a function's own parameters are not looked
    // at, however deep the function is nested.
    SCRIPT_HANDLE *rootp = cmo_script_root(shp);
    void *pip = nullptr;
    MB *mbp = nullptr;
    // These two kinds run against a pool and cannot go on without one. For other kinds both
    // pointers stay null.
    if (rootp->sh_type == SCRIPT_KIND_PREPAYMENT || rootp->sh_type == SCRIPT_KIND_ASSET_QUERY) {
        if (rootp->sh_nparams >= 1 && rootp->sh_params[0].dv_type == DV_PIP) pip = rootp->sh_params[0].dv_val.dv_ptr;
        if (!pip) cmo_script_fatal(cmop, "Cannot evaluate function because target pool is null.");
        // The second parameter counts only when a prepayment script has exactly two and it is a
        // plain pointer; otherwise the evaluators get a null MB.
        if (rootp->sh_type == SCRIPT_KIND_PREPAYMENT && rootp->sh_nparams == 2 && rootp->sh_params[1].dv_type == DV_PTR)
            mbp = (MB *)rootp->sh_params[1].dv_val.dv_ptr;
    }
    // Written even when null, so that a pool left by an enclosing evaluation is not seen by this
    // one. DealContext puts the earlier pair back afterwards.
    cmop->cmo_eval_pip = pip;
    cmop->cmo_eval_mbp = mbp;
}

// Fetches the handle that cm_pars_script_expr attached to the expression. It has to be called
// before a callback swaps in the deal with parseval_set_sysp.
SCRIPT_HANDLE *host_script(EXPR e, const char *where)
{
    auto *shp = (SCRIPT_HANDLE *)parseval_ufcn_sysp(e);
    if (!shp) cm_dead_errdie(cmo_script_fmt("Script handle is NULL in %s", where).c_str());
    return shp;
}

/* The host protocol: the handler's value, through the script's return
** value. */
double call_host(CMO *cmop, SCRIPT_HANDLE *shp, EXPR e, bool is_symbol, int k, int assign, DATAVAL *args, int nargs)
{
    // The handler answers through sh_retval, so the result of an earlier call is released and
    // zeroed first; a handler that sets no type then cannot pass off the old value as its own.
    cm_clean_dataval(cmop, &shp->sh_retval);
    memset(&shp->sh_retval, 0, sizeof shp->sh_retval);
    int r;
    {
        CmoCallbackFrame frame(cmop);
        // k counts from the start of the host's own list, not of the whole name list: the callers
        // have already taken off the deal's symbols or functions.
        r = is_symbol ? shp->sh_sym_fcn(shp->sh_qelmp, shp, k, assign)
                      : shp->sh_func_fcn(shp->sh_qelmp, shp, k, args, nargs);
        frame.done();
    }
    // Of the handler's return codes only -999 is looked at; the value itself is taken from
    // sh_retval.
    if (r == -999) cmo_script_fatal(cmop, "User function not handled");
    switch (shp->sh_retval.dv_type) {
    case DV_DOUBLE: return shp->sh_retval.dv_val.dv_dbl;
    case DV_STRING:
        if (!shp->sh_retval.dv_val.dv_str)
            cmo_script_fatal(cmop, is_symbol ? "External symbol handler returned NULL string"
                                             : "External function handler returned NULL string");
        // The text becomes a code of this expression's own table, as the formula engine expects.
        // cm_eval_script_expr turns it into a thread code once the whole expression is done.
        return parseval_qword2num(e, shp->sh_retval.dv_val.dv_str, 1);
    // A handler has to answer with DV_DOUBLE or DV_STRING. An answer typed DV_INT ends here as
    // well, and so does one from a symbol handler.
    default: cmo_script_fatal(cmop, "External function handler did not specify retval_type");
    }
}

/* RETURN */
int exec_return(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np)
{
    // The grammar sets sn_sub to 1 for RETURN NULL and to 2 for an expression. A bare RETURN has
    // neither, so it keeps the zeroed value and goes straight to the type check below.
    DATAVAL *rv = &shp->sh_retval;
    cm_clean_dataval(cmop, rv);
    memset(rv, 0, sizeof *rv);
    if (np->sn_sub == 1) {
        // NULL is a string with no text: it fits a script declared to return a string or with no
        // declared type, and it skips the check against the header's value list.
        rv->dv_type = DV_STRING;
        trace(cmop, shp, "---- RETURN value =>  NULL");
    } else if (np->sn_sub == 2) {
        const double v = cm_eval_script_expr(cmop, shp, np->sn_expr);
        const char *text = cmo_script_is_string_code(v) ? cm_thread_val2str(cmop, v) : nullptr;
        if (text) {
            rv->dv_type = DV_STRING;
            // The result gets its own copy of the text and is marked as its owner, so it does not
            // depend on the thread's table afterwards.
            rv->dv_val.dv_str = cmo_script_strdup(cmop, text);
            rv->dv_owned = 1;
            trace(cmop, shp, cmo_script_fmt("---- RETURN value =>  %s\n", text));
        } else if (shp->sh_return_type != DV_INT) {
            rv->dv_type = DV_DOUBLE;
            rv->dv_val.dv_dbl = v;
            trace(cmop, shp, cmo_script_fmt("---- RETURN value =>  %f\n", v));
        } else {
            if (v > 1e8) {
                CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
                if (check.active())
                    cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr,
                              cmo_script_fmt("Function %s is declared to return integer, but actual return value > 1e8",
                                             shp->sh_name)
                                  .c_str(),
                              "", "");
            }
            // Truncates, then moves to a neighbour when v is that integer but for rounding noise.
            // 2.9999999999999996 truncates to 2, lies within 3e-12 of 3 and returns 3; 2.7 is near
            // neither neighbour and returns 2. Negative values use the i - 1 branch in the same
            // way.
            const double t = std::trunc(v);
            // The range test comes before the cast because converting a double beyond the target
            // type's range is undefined. Holding i as long long lets i + 1 and i - 1 be formed at
            // the ends of the int range; the clamp below brings the result back.
            long long i = t >= (double)INT_MAX ? INT_MAX : t <= (double)INT_MIN ? INT_MIN : (long long)t;
            if (std::fabs(v - (double)i) > std::fabs((double)i) * SCRIPT_REL_TOL) {
                if (std::fabs(v - (double)(i + 1)) <= std::fabs((double)(i + 1)) * SCRIPT_REL_TOL)
                    i = i + 1;
                else if (std::fabs(v - (double)(i - 1)) <= std::fabs((double)(i - 1)) * SCRIPT_REL_TOL)
                    i = i - 1;
            }
            rv->dv_type = DV_INT;
            rv->dv_val.dv_int = (int)std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, i));
            trace(cmop, shp, cmo_script_fmt("---- RETURN value =>  %d\n", rv->dv_val.dv_int));
        }
    }
    // A declared type of -1 means none was declared, and any value passes. A number returned where
    // a string is declared was stored as DV_DOUBLE above and is refused here.
    if (shp->sh_return_type != -1 && shp->sh_return_type != rv->dv_type) {
        auto name = [](int code) { return code < 0 || code > DV_PIP ? "????" : cm_dataval_type_list[code]; };
        cmo_script_fatal(cmop, cmo_script_fmt("return value type \"%s\" not matching required return type \"%s\"",
                                              name(rv->dv_type), name(shp->sh_return_type)));
    }
    // The list ends with a null pointer, and the comparison is exact, including case.
    if (rv->dv_type == DV_STRING && shp->sh_return_values && rv->dv_val.dv_str) {
        bool found = false;
        for (char **tp = shp->sh_return_values; *tp; ++tp)
            if (strcmp(*tp, rv->dv_val.dv_str) == 0) found = true;
        if (!found)
            cmo_script_fatal(cmop, cmo_script_fmt("return value \"%s\" is not in list specified by script header",
                                                  rv->dv_val.dv_str));
    }
    return SCRIPT_RETURNED;
}

int exec_dealvar(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np)
{
    // The value is evaluated before the index, so functions called in the value take effect first.
    const double v = cm_eval_script_expr_or_series(cmop, shp, np);
    int var = np->sn_sub;
    if (np->sn_index_expr) {
        const double idx = cm_eval_script_expr(cmop, shp, np->sn_index_expr);
        // Rounds the index to the nearest element: 1.4 gives 1 and 1.5 gives 2.
        const double r = std::trunc(idx + 0.5);
        const SYMVAR_INFO *ep = cm_symvar_entry(cmop, var);
        const int upper = ep ? ep->symvar_upper_index : 0;
        // The upper index is included, and a variable without an entry allows index 0 alone.
        // Writing the test in negated form also refuses a NaN, which would pass a plain "r < 0 ||
        // r > upper".
        if (!(r >= 0 && r <= upper)) {
            CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
            if (check.active()) {
                const char *name = cm_show_varname(cmop, var);
                cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr,
                          cmo_script_fmt("Invalid array to set value: \"%s[%d]\"", name ? name : "?",
                                         (int)std::max(-1e9, std::min(1e9, r)))
                              .c_str(),
                          "", "");
            }
            // A bad index stores nothing and the script goes on with the next statement, whether
            // or not the message was issued.
            return SCRIPT_GO_ON;
        }
        // Elements of an array have consecutive variable numbers, so element 3 of variable 120 is
        // variable 123.
        var += (int)r;
    }
    cm_store_calcvar(cmop, nullptr, var, nullptr, 0, v);
    if (shp->sh_dbg_mode > 3) {
        const char *name = cm_show_varname(cmop, var);
        trace(cmop, shp, cmo_script_fmt("---- %s  =>  %s\n", name ? name : "?", value_text(cmop, v).c_str()));
    }
    /* A PrepayScript debugged with code 2 ("Show #vars calc") writes each
    ** #var it sets to the debug file, on the loan's line of the period. */
    SCRIPT_HANDLE *rootp = cmo_script_root(shp);
    // The debug code is read from the deal that cmo_where_is_matriarch points to, or from this
    // deal when that is null. It is tested as a bit, so a code of 3 also turns the output on.
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (rootp->sh_type == SCRIPT_KIND_PREPAYMENT && (topp->cmo_prepayscript_dbg_code & 2)) {
        const char *name = cm_show_varname(cmop, var);
        void *pip = rootp->sh_nparams >= 1 ? rootp->sh_params[0].dv_val.dv_ptr : nullptr;
        cm_dbg_prepayscript_out(cmop, pip, cmo_script_fmt("%s=%11.4f", name ? name : "?", v).c_str());
    }
    return SCRIPT_GO_ON;
}

int exec_switch(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np)
{
    const double x = cm_eval_script_expr(cmop, shp, np->sn_expr);
    trace(cmop, shp, cmo_script_fmt("---- SWITCH value =>  %s\n", value_text(cmop, x).c_str()));
    bool matched = false;
    // Labels are tried in order and none is evaluated after the first match. From there the walk
    // looks for the first node that has a body: labels sharing one body keep it on the last of
    // them, so for "CASE 1: CASE 2:" a match on 1 runs the body held by 2.
    for (SCRIPT_NODE *cp = np->sn_child; cp; cp = cp->sn_next) {
        if (!matched) {
            if (!cp->sn_expr) {
                matched = true;
            } else {
                const double v = cm_eval_script_expr(cmop, shp, cp->sn_expr);
                // The equality test is needed for a label of 0, where the relative tolerance is 0
                // and the strict comparison cannot succeed. For a label of 100 the difference must
                // be below 1e-10.
                matched = v == x || std::fabs(v - x) < std::fabs(v) * SCRIPT_REL_TOL;
            }
        }
        if (!matched) continue;
        trace(cmop, shp, cmo_script_fmt("---- SWITCH case matched =>  case %s :\n", cp->sn_expr ? cp->sn_expr : "ELSE"));
        // One body at most runs; there is no falling into the next. Its status is handed up, so a
        // BREAK inside a CASE ends the loop around the SWITCH.
        if (cp->sn_child) return cm_exec_script_node(cmop, shp, cp->sn_child);
    }
    return SCRIPT_GO_ON;
}

/* Repetitions allowed to one execution of a FOR or WHILE loop: far more
** than any script's loop takes, as for the payment rules' GOTO jumps, so
** that only a loop whose condition never turns false reaches it. */
constexpr long SCRIPT_MAX_LOOP_REPEATS = 100000;
/* Repetitions of all loops in one execution of a script, its functions'
** included: a loop inside a loop multiplies what the bound of one loop
** lets through, so the execution as a whole is bounded too. */
constexpr long SCRIPT_MAX_EXEC_REPEATS = 10000000;

/* The execution under way on this thread: how deep script executions are
** nested (a function's inside its caller's), and the loop repetitions of
** the outermost one so far. */
thread_local int tExecDepth = 0;
thread_local long tExecRepeats = 0;

// Held by cm_exec_script for the length of a run. The repetition count restarts only when the
// outermost run begins, so loops in called functions add to their caller's count.
struct ExecScope {
    ExecScope()
    {
        if (tExecDepth++ == 0) tExecRepeats = 0;
    }
    // Also runs while an exception unwinds. Were the depth left above zero, later scripts on this
    // thread would no longer reset the count.
    ~ExecScope() { --tExecDepth; }
    ExecScope(const ExecScope &) = delete;
    ExecScope &operator=(const ExecScope &) = delete;
};

/* The script as its messages name it. A script of the deal's own text has
** no name: the deal's name stands. */
std::string script_name(const CMO *cmop, const SCRIPT_HANDLE *shp)
{
    return shp->sh_name[0] ? std::string("Script ") + shp->sh_name
                           : std::string(shp->sh_type == SCRIPT_KIND_PAYRULE ? "The payment-rule script" : "The script") +
                                 " of deal " + (cmop->cmo_dealname ? cmop->cmo_dealname : "");
}

// Called before the body of each pass, so 100000 passes run and the next one is fatal. For nested
// loops the second bound matters: with an inner loop of 1000 passes, one outer pass counts 1001,
// and ten million is exceeded during outer pass 9991.
void count_repeat(CMO *cmop, const SCRIPT_HANDLE *shp, const SCRIPT_NODE *np, const char *kind, long *repeatsp)
{
    if (++*repeatsp > SCRIPT_MAX_LOOP_REPEATS)
        cmo_script_fatal(cmop, cmo_script_fmt("%s: %s loop at line %d repeated more than %ld times in one run",
                                              script_name(cmop, shp).c_str(), kind, np->sn_line,
                                              SCRIPT_MAX_LOOP_REPEATS));
    if (++tExecRepeats > SCRIPT_MAX_EXEC_REPEATS)
        cmo_script_fatal(cmop, cmo_script_fmt("%s: loops repeated more than %ld times in one execution (%s loop at "
                                              "line %d)",
                                              script_name(cmop, shp).c_str(), SCRIPT_MAX_EXEC_REPEATS, kind,
                                              np->sn_line));
}

// Runs one statement and answers how to continue: go on, leave the nearest loop, or leave the
// script. Compound statements run their parts through cm_exec_script_node and pass its status up;
// only the loops absorb SCRIPT_BROKE.
int exec_one(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np)
{
    switch (np->sn_kind) {
    case SN_EMPTY:
    case SN_END: return SCRIPT_GO_ON;
    case SN_BLOCK: return cm_exec_script_node(cmop, shp, np->sn_child);
    case SN_IF: {
        const bool c = truth(cm_eval_script_expr(cmop, shp, np->sn_expr));
        trace(cmop, shp, cmo_script_fmt("---- IF condition =>  %s\n", c ? "TRUE" : "FALSE"));
        if (c) return cm_exec_script_node(cmop, shp, np->sn_child);
        return np->sn_else ? cm_exec_script_node(cmop, shp, np->sn_else) : SCRIPT_GO_ON;
    }
    case SN_SWITCH: return exec_switch(cmop, shp, np);
    case SN_RETURN: return exec_return(cmop, shp, np);
    case SN_FOR: {
        if (np->sn_for_init) cm_exec_script_node(cmop, shp, np->sn_for_init);
        long repeats = 0;
        for (;;) {
            // A FOR without a condition counts as true and runs until BREAK, RETURN or the
            // repetition limit.
            const bool c = !np->sn_expr || truth(cm_eval_script_expr(cmop, shp, np->sn_expr));
            trace(cmop, shp, cmo_script_fmt("---- FOR-loop condition =>  %s\n", c ? "TRUE" : "FALSE"));
            if (!c) return SCRIPT_GO_ON;
            count_repeat(cmop, shp, np, "FOR", &repeats);
            const int st = cm_exec_script_node(cmop, shp, np->sn_child);
            if (st == SCRIPT_BROKE) return SCRIPT_GO_ON;
            if (st == SCRIPT_RETURNED) return st;
            // Not reached after BREAK or RETURN, so the loop variable keeps the value it had in
            // the last pass.
            if (np->sn_for_step) cm_exec_script_node(cmop, shp, np->sn_for_step);
        }
    }
    case SN_WHILE: {
        long repeats = 0;
        for (;;) {
            // Unlike FOR, a WHILE without an expression does not run, since a null expression
            // evaluates to 0.
            const bool c = truth(cm_eval_script_expr(cmop, shp, np->sn_expr));
            trace(cmop, shp, cmo_script_fmt("---- WHILE-loop condition =>  %s\n", c ? "TRUE" : "FALSE"));
            if (!c) return SCRIPT_GO_ON;
            count_repeat(cmop, shp, np, "WHILE", &repeats);
            const int st = cm_exec_script_node(cmop, shp, np->sn_child);
            if (st == SCRIPT_BROKE) return SCRIPT_GO_ON;
            if (st == SCRIPT_RETURNED) return st;
        }
    }
    case SN_DEALVAR: return exec_dealvar(cmop, shp, np);
    case SN_LOCAL: {
        const double v = cm_eval_script_expr_or_series(cmop, shp, np);
        // sh_locals holds addresses of values, and a function's list starts with those of the
        // enclosing script, so an assignment inside a function can change an outer variable.
        cm_set_dataval(cmop, (DATAVAL *)shp->sh_locals->strv_v[np->sn_sub], nullptr, v);
        if (shp->sh_dbg_mode > 3) {
            // Undoes the numbering of pars_lhs: names stand as deal symbols, host symbols, then
            // locals. With 200 and 10 ahead of them, local 2 is name 212.
            const int pos = np->sn_sub + cmop->cmo_nsymnames + shp->sh_nsymlist;
            const char *name = pos < shp->sh_symnames->strv_n ? shp->sh_symnames->strv_v[pos] : "?";
            trace(cmop, shp, cmo_script_fmt("---- %s  =>  %s\n", name, value_text(cmop, v).c_str()));
        }
        return SCRIPT_GO_ON;
    }
    case SN_CALL: cm_eval_script_expr(cmop, shp, np->sn_expr); return SCRIPT_GO_ON;
    case SN_PRINT: {
        // The expression is evaluated even when the debugger is quiet, so functions called in a
        // PRINT still take effect.
        const double v = cm_eval_script_expr(cmop, shp, np->sn_expr);
        if (!cmop->cmo_dbg_quiet) cmo_dbg_io(cmop, (value_text(cmop, v) + "\n").c_str());
        return SCRIPT_GO_ON;
    }
    // A statement kind of the host's own. Without a host executor it does nothing.
    case SN_KIND: return shp->sh_exec_fcn ? shp->sh_exec_fcn(cmop, shp, np) : SCRIPT_GO_ON;
    case SN_BREAK: trace(cmop, shp, "---- BREAK out of loop"); return SCRIPT_BROKE;
    default: cm_errdieno(cmop, "PAY_SCRIPT_NODE: Bad type", np->sn_kind); return SCRIPT_GO_ON;
    }
}

/* Before a statement of a script being debugged: a breakpoint on its line
** or a fired watch stops there; in the stepping and tracing modes the
** statement is listed, and a listed statement waits for commands. */
void debug_stop(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np)
{
    // A reference, so that a change of mode made here stays on the handle for the statements that
    // follow.
    int &mode = shp->sh_dbg_mode;
    bool stopped = false;
    if (((mode >= 1 && mode <= 3) || mode == 7) && cm_script_dbg_stopline(cmop, shp, np->sn_line, 0)) {
        mode = 5;
        stopped = true;
    }
    if (cm_handle_cmodbg_watch(cmop)) {
        if (mode != 6) mode = 5;
        stopped = true;
    }
    // In modes 1 to 3 a statement passes silently unless a breakpoint or a watch stopped it; other
    // modes go on to list it.
    if (!stopped && mode >= 1 && mode <= 3) return;
    if (!cm_script_list_node_dbg(cmop, shp, np)) return;
    cmo_dbg_io(cmop, "\n");
    // Each call handles one round at the prompt; the statement runs once the call answers false.
    while (cm_script_dbg_pause(cmop, shp, np)) {
    }
}

} // namespace

// When the handle's deal is the top of its own tree and threads are active, the calling thread's
// top deal is used in its place. Callbacks should get their deal here and not from sh_cmop
// directly.
CMO *cmo_script_deal(SCRIPT_HANDLE *shp)
{
    CMO *cmop = shp->sh_cmop;
    if (cmop && cmop->cmo_where_is_matriarch == cmop && cmop->cmo_thread_ctrlp && cm_thread_ctrl_active(cmop))
        return cm_thread_get_thread_top_cmop(cmop);
    return cmop;
}

// Returns 1 for a null handle and 0 after a run; the script's result is left in sh_retval.
// Functions run through here too, called from cmo_eval_script_funcs.
int cm_exec_script(CMO *cmop, SCRIPT_HANDLE *shp)
{
    if (!shp) {
        cm_set_error(cmop, "CM_EVAL_SCRIPT: Null script handle");
        return 1;
    }
    ExecScope exec;
    /* The rule debugger is off while the script runs, and back as it was
    ** however the run ends. */
    CmoKeep<unsigned char> keep_dbg_on(cmop->cmo_dbg_on);
    cmop->cmo_dbg_on = 0;
    // Mode 1 becomes 5 before the first statement, so that statement is already listed.
    if (shp->sh_dbg_mode == 1) shp->sh_dbg_mode = 5;
    cm_clean_dataval(cmop, &shp->sh_retval);
    memset(&shp->sh_retval, 0, sizeof shp->sh_retval);
    // Variables start each run from their initial value, while static ones keep what the last run
    // left. For a string sv_init is a code of the thread's table, made when the declaration was
    // read.
    for (int i = 0; shp->sh_vars && i < shp->sh_vars->strv_n; i++) {
        auto *vp = (SCRIPT_VAR *)shp->sh_vars->strv_v[i];
        if (!vp->sv_static) cm_set_dataval(cmop, &vp->sv_val, nullptr, vp->sv_init);
    }
    cm_exec_script_node(cmop, shp, shp->sh_tree);
    return 0;
}

int cm_exec_script_node(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *listp)
{
    int status = SCRIPT_GO_ON;
    for (SCRIPT_NODE *np = listp; np && status == SCRIPT_GO_ON; np = np->sn_next) {
        // Noted before the statement runs, so that it is in place while the statement is
        // evaluated.
        cmop->cmo_payrule_curline = np->sn_line;
        if (shp->sh_dbg_mode && !cmop->cmo_dbg_quiet) debug_stop(cmop, shp, np);
        status = exec_one(cmop, shp, np);
    }
    cmop->cmo_payrule_curline = 0;
    return status;
}

double cm_eval_script_expr(CMO *cmop, SCRIPT_HANDLE *shp, EXPR exprp)
{
    if (!exprp) return 0.0;
    double v = eval_expr_full(shp, exprp, cmo_eval_script_symnames, cmo_eval_script_funcs, 1, nullptr, nullptr, 0,
                              9999999.0);
    // Expressions have string tables of their own, so equal texts may have different codes.
    // Recoding into the thread's table makes results comparable between expressions, as SWITCH
    // needs, and fit to be stored in variables.
    if (cmo_script_is_string_code(v))
        if (const char *text = parseval_num2qword(exprp, v)) v = cm_thread_str2val(cmop, text);
    return v;
}

double cm_eval_script_expr_or_series(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np)
{
    if (!np->sn_series) return cm_eval_script_expr(cmop, shp, np->sn_expr);
    SCRIPT_HANDLE *rootp = cmo_script_root(shp);
    if (rootp->sh_nparams < 1 || !rootp->sh_params[0].dv_val.dv_ptr)
        cmo_script_fatal(cmop, "Cannot evaluate SERIES because target pool is null.");
    MB *mbp = rootp->sh_nparams >= 2 ? (MB *)rootp->sh_params[1].dv_val.dv_ptr : nullptr;
    if (!mbp || !mbp->mb_workp) cmo_script_fatal(cmop, "Script: Attempt to use timeseries, BUT pool work pointer unavailable");
    const MB_WORK *wp = mbp->mb_workp;
    long i;
    if (np->sn_series_start > 0) {
        // The date of the current period is the base pay date plus w_per - 1 months, and the
        // series counts from 1 at its start. With base 20240115, period 3 and start 20240115, d is
        // 20240315 and i is 2 + 1 = 3.
        const int64_t d = addmo_yyyymmdd(cmop->cmo_base_paydate, wp->w_per - 1);
        i = modiff_yyyymmdd(d, np->sn_series_start) + 1;
        if (i < 1)
            cmo_script_fatal(cmop, cmo_script_fmt("Script: Attempt to fetch value for %ld, but timeseries starts in %ld",
                                                  (long)d, (long)np->sn_series_start));
    } else if (np->sn_series_start == -1) {
        // For AGE the position is the period plus w_wala, and one more when w_per_date is 0:
        // period 2 with w_wala 10 gives 12, or 13.
        i = wp->w_per + wp->w_wala + (wp->w_per_date == 0 ? 1 : 0);
        if (i < 1)
            cmo_script_fatal(cmop, cmo_script_fmt("Script: Attempt to fetch value for age %d, but timeseries starts at age 0",
                                                  (int)i));
    } else {
        i = wp->w_per;
    }
    if (i < 1) i = 1;
    // Slot 0 is unused, and past the end the last value holds: with 3 values, position 7 reads the
    // third.
    return np->sn_series[std::min<long>(i, np->sn_series_n)];
}

double cmo_eval_script_symnames(void *hostp, int symno, int lag)
{
    auto e = (EXPR)hostp;
    double assigned = 0.0;
    const int assign = parseval_assign_val(e, &assigned, nullptr);
    SCRIPT_HANDLE *shp = host_script(e, "cmo_eval_script_names");
    CMO *cmop = cmo_script_deal(shp);
    // Symbol numbers run through the deal's symbols, the host's, then the locals. With 200 deal
    // and 10 host symbols, 203 is host symbol 3 and 212 is local 2.
    if (symno < cmop->cmo_nsymnames) {
        DealContext keep(cmop, e, shp);
        set_pool_context(cmop, shp);
        // The deal's evaluator expects the deal on the expression, not the script. The result is
        // computed before keep is destroyed and puts the script back.
        parseval_set_sysp(e, cmop, nullptr);
        return cmo_eval_symnames(e, symno, lag);
    }
    const int k = symno - cmop->cmo_nsymnames;
    if (k >= shp->sh_nsymlist) {
        auto *dvp = (DATAVAL *)shp->sh_locals->strv_v[k - shp->sh_nsymlist];
        if (assign) {
            cm_set_dataval(cmop, dvp, e, assigned);
            return assigned;
        }
        return cm_get_dataval(cmop, dvp, e);
    }
    return call_host(cmop, shp, e, true, k, assign, nullptr, 0);
}

double cmo_eval_script_funcs(void *hostp, int fcnno, double *args, int nargs)
{
    auto e = (EXPR)hostp;
    SCRIPT_HANDLE *shp = host_script(e, "cmo_eval_script_funcs");
    CMO *cmop = cmo_script_deal(shp);
    if (fcnno < cmop->cmo_nfcnnames) {
        DealContext keep(cmop, e, shp);
        set_pool_context(cmop, shp);
        parseval_set_sysp(e, cmop, nullptr);
        return cmo_eval_userfuncs(e, fcnno, args, nargs);
    }
    const int k = fcnno - cmop->cmo_nfcnnames;
    if (k >= shp->sh_nfunclist) {
        auto *fp = (SCRIPT_HANDLE *)shp->sh_function_tbl->strv_v[k - shp->sh_nfunclist];
        // The number of arguments is checked here, at the call.
        if (nargs != fp->sh_nparams) cmo_script_fatal(cmop, "function # args not match");
        for (int i = 0; i < nargs; i++) cm_set_dataval(cmop, &fp->sh_params[i], e, args[i]);
        fp->sh_dbg_mode = 0;
        // Mode 6 steps into the function, which starts in mode 5. Any other debug mode starts it
        // in 2, which runs silently until a breakpoint or watch stops it.
        if (shp->sh_dbg_mode) fp->sh_dbg_mode = shp->sh_dbg_mode == 6 ? 5 : 2;
        if (shp->sh_dbg_mode == 6) trace(cmop, shp, cmo_script_fmt("---- Calling function %s ...\n", fp->sh_name));
        cm_exec_script(cmop, fp);
        if (shp->sh_dbg_mode) {
            const int m = fp->sh_dbg_mode;
            // A mode reached inside the function carries over to the caller, so after a breakpoint
            // there (mode 5) the caller is listed too. An untouched 2 is not copied, and the
            // caller keeps its own mode.
            if (m == 0 || m == 3 || m == 5 || m == 7) shp->sh_dbg_mode = m;
            if (shp->sh_dbg_mode > 3) trace(cmop, shp, cmo_script_fmt("---- Returned from function %s ...\n", fp->sh_name));
        }
        fp->sh_dbg_mode = 0;
        return cm_get_dataval(cmop, &fp->sh_retval, e);
    }
    // At least one element, so that data() points at a real entry for a call without arguments.
    // String arguments borrow the expression's text and are not marked as owned.
    std::vector<DATAVAL> dv((size_t)std::max(nargs, 1));
    for (int i = 0; i < nargs; i++) {
        const char *text = cmo_script_is_string_code(args[i]) ? parseval_num2qword(e, args[i]) : nullptr;
        if (text) {
            dv[i].dv_type = DV_STRING;
            dv[i].dv_val.dv_str = const_cast<char *>(text);
        } else {
            dv[i].dv_type = DV_DOUBLE;
            dv[i].dv_val.dv_dbl = args[i];
        }
    }
    return call_host(cmop, shp, e, false, k, 0, dv.data(), nargs);
}

// The message handler that cm_pars_script_expr gives each expression; it raises the error as fatal
// on the script's deal.
void cm_script_expr_errdie(EXPR exprp, const char *msg)
{
    SCRIPT_HANDLE *shp = host_script(exprp, "cm_script_expr_errdie");
    cm_errdie(cmo_script_deal(shp), CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}
