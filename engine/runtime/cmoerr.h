/*
** The deal engine's error path: the single raise function cm_errdie with
** its skip rule, context and host callbacks; the trap discipline on the
** error block in force; the check bracket of graded checks; the raise
** wrappers; the parse-error report and the error information; the fatal
** path for errors that belong to no deal.
**
** A raise with a deal throws norva::CmoJump (1 a file error, 2 any other
** error, 6 the quiet return) to the innermost trap of the error block in
** force; with no trap it calls the user error callback and ends on the
** dead path. A raise without a deal ends the process through
** cm_dead_errdie.
**
** The error block in force is the deal's own, or the calling thread's copy
** while the deal's thread control block is active; so is the environment.
**
** Ownership: the saved parse-error parts and texts belong to the deal
** (released with it); try_cpymalloc copies belong to the caller unless
** they are the static out-of-memory text.
*/
#ifndef CMOERR_H
#define CMOERR_H

#include <string>

#include "engine/runtime/qelm_types.h"
#include "formula/parseval.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"
#include "sys/trap.h"

struct CMO;
struct CMOERR;
struct CMOENV;
typedef struct CMO CMO;

/* Error levels (cm_errchk_level_names, cm_errchk_level_vals). */
enum {
    CM_ERRLEVEL_FATAL = 0,
    CM_ERRLEVEL_SERIOUS = 1,
    CM_ERRLEVEL_SCRIPT = 8,
    CM_ERRLEVEL_MODERATE = 10,
    CM_ERRLEVEL_EXTENDED = 12,
    CM_ERRLEVEL_LIGHT = 20,
    CM_ERRLEVEL_EXPRNOISE = 50
};

/* "FATAL" .. "EXPRNOISE", then NULL; and their values in the same order. */
extern const char *const cm_errchk_level_names[];
extern const int cm_errchk_level_vals[];

/* Jump codes of the deal engine's traps. */
enum { CMO_PARSE_LONGJMP = 1, CMO_RUNTIME_LONGJMP = 2, CMO_RETURN_LONGJMP = 6 };

/* The error flag a host callback leaves to have its error raised. */
enum { CMOERR_FLAG_USER_RAISED = 99 };

extern "C" {
/* The global no-deal error hook; starts out as the host's qelm_errdie. */
extern void (*gDeadErrdieFcn)(const char *msg);
}

/* ---- The blocks in force ---- */

/* The deal's own error block, or the calling thread's copy in threaded
** mode. */
struct CMOERR *cm_cmoerrp(CMO *cmop);

/* The deal's environment, or the calling thread's copy in threaded mode. */
struct CMOENV *cm_cmoenvp(CMO *cmop);

/* ---- Raising ---- */

/* The engine's single raise path; level 0 is fatal, -1 a script error.
** choices: a NULL-terminated list of valid texts, or NULL. Without a deal
** the message goes straight to cm_dead_errdie. Returns only when the error
** is skipped, taken by the errdie-trap hook or dropped by the host's
** message callback. */
int cm_errdie(CMO *cmop, int level, const char *const *choices, const char *msg1, const char *msg2, const char *msg3);

/* 1 when a non-fatal error of the deal is to be dropped, else 0. */
int cm_skip_non_fatal_error(CMO *cmop);

/* The fatal exit for errors that belong to no deal: calls gDeadErrdieFcn,
** prints "\n\nQELM subroutines quitting due to: %s\n" and exits with 1.
** The engine installs it as the hook of errdie (sys/commutil_fatal.h). */
[[noreturn]] void cm_dead_errdie(const char *msg);

/* The error function of the deal's memory context (ctx is the deal): a
** fatal error of the deal; errfcn is not used. */
void cmo_norvasys_errdie(void *ctx, const char *msg, NORVASYS_ERRFCN errfcn);

/* The formula engine's error callback: a fatal error of the deal the
** expression belongs to. */
void cm_expr_errdie(EXPR exprp, const char *msg);

/* Sets the error flag of the block in force and copies the message into
** its buffer; raises nothing. */
void cm_set_error(CMO *cmop, const char *msg);

/* Raises, as a fatal error, the message the block's error information
** points at (after a host callback left the error flag at 99). */
void cm_do_user_raised_errdie(CMO *cmop);

/* A heap copy of the text (NULL for NULL); the static out-of-memory text
** when memory is short. */
char *try_cpymalloc(CMO *cmop, const char *text);

/* Releases a try_cpymalloc copy unless it is the static text; clears it. */
void try_cpymalloc_free(CMO *cmop, char **textp);

/* Column of the reader's cursor in the record, 1-based; 0 when unknown. */
int cm_get_pars_reccol(CMO *cmop);

/* The wild parent-reference check: level 1, returns 0. */
int cm_errdie_wild_cmo_parent_dealrefp(CMO *cmop, const char *where);

/* ---- Raise wrappers ---- */

/* Quiet (NULL / 0 without raising) when the deal's level is negative. */
void *cm_group_errdieno(CMO *cmop, int n);
void *cm_index_errdieno(CMO *cmop, int n);
void *cm_argsect_errdieno(CMO *cmop, int n);
void *cm_sched_errdieno(CMO *cmop, int n);
void *cm_class_errdieno(CMO *cmop, int n);
void *cm_tranche_errdieno(CMO *cmop, int n);
void *cm_block_errdieno(CMO *cmop, int n);

/* Always raise. */
void *cm_deal_currency_errdie(CMO *cmop);
/* The missing-group error of cm_group_errdieno, raised at every level. */
void *cm_group_errdieno_always(CMO *cmop, int n);
/* With a payment-rule argument (prapp non-NULL) the message is followed by
** ", %s.CDI line# %d" with the deal name and the argument's line number. */
void *cm_prap_errdie(CMO *cmop, const void *prapp, int prap_lineno, const char *msg);
void *cm_errdieno(CMO *cmop, const char *text, int n);

/* ---- Graded checks ---- */

/*
** The check bracket (BEGIN_ERROR_CHECKING ... END_ERROR_CHECKING): active()
** says whether the deal's level admits a check of this level; while the
** bracket is open the block's bracket count is raised and the
** environment's checking flag is set, so that evaluations made for the
** check keep no lasting effects. The destructor closes it.
*/
class CmoCheck {
public:
    CmoCheck(CMO *cmop, int level);
    ~CmoCheck();
    CmoCheck(const CmoCheck &) = delete;
    CmoCheck &operator=(const CmoCheck &) = delete;
    bool active() const { return active_; }

private:
    CMO *cmop_;
    bool active_;
    int saved_checking_ = 0;
};

/* The level a graded check uses: LIGHT for a check made while an update
** file older than the old-update cut-off is read, else its own level. */
int cm_check_level(CMO *cmop, int level);

/* ---- Traps ---- */

/*
** A trap on the error block in force. Usage:
**
**     CmoTrap trap(cmop);
**     try {
**         ... work that may raise ...
**         trap.end();                 // normal-exit check (may raise)
**     } catch (const norva::CmoJump &j) {
**         trap.restore();
**         ... release what the function owns ...
**         trap.pass_on(j);            // outer trap, or the outermost path
**     }
*/
class CmoTrap {
public:
    explicit CmoTrap(CMO *cmop);
    CmoTrap(const CmoTrap &) = delete;
    CmoTrap &operator=(const CmoTrap &) = delete;
    /* Normal exit: a trap left set reports "RIDEROZ_JMPBUFF: mismatch
    ** start/end" through the deal's memory-context error function. */
    void end();
    void restore() { trap_.restore(); }
    int saved_depth() const { return trap_.saved_depth(); }
    /* After the release: on to the outer trap with the same code; without
    ** one, the user error callback and the dead path. */
    [[noreturn]] void pass_on(const norva::CmoJump &j);

private:
    CMO *cmop_;
    norva::Trap<norva::CmoJump> trap_;
};

/* With no outer trap: the user error callback with the handle's error
** information, then the dead path with the block's message. */
[[noreturn]] void cm_errdie_outermost(CMO *cmop);

/* Puts a field back on the way out of the scope, also when a raise passes. */
template <class T>
class CmoKeep {
public:
    explicit CmoKeep(T &field) : field_(field), saved_(field) {}
    ~CmoKeep() { field_ = saved_; }
    CmoKeep(const CmoKeep &) = delete;
    CmoKeep &operator=(const CmoKeep &) = delete;

private:
    T &field_;
    T saved_;
};

/* The environment's quiet switch on for the scope (a check whose message is
** not to be shown), put back however the scope ends. */
class CmoQuiet {
public:
    explicit CmoQuiet(CMO *cmop);
    ~CmoQuiet();
    CmoQuiet(const CmoQuiet &) = delete;
    CmoQuiet &operator=(const CmoQuiet &) = delete;

private:
    CMOENV *envp_;
    unsigned char was_ = 0;
};

/* Runs body under a trap of the deal; on a jump restores, runs cleanup and
** passes the jump on. */
template <class Body, class Cleanup>
void cm_run_trapped(CMO *cmop, Body &&body, Cleanup &&cleanup)
{
    CmoTrap trap(cmop);
    try {
        body();
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        cleanup();
        trap.pass_on(j);
    }
}

/* ---- Host callbacks ---- */

/*
** The frame around a host callback of a deal: the tree's thlock in threaded
** mode, trap depth 0, error flag 0, in-callback count raised; on leaving,
** depth and count back, the thlock released. done() then raises an error
** the host asked for (error flag 99) and clears the flag.
*/
class CmoCallbackFrame {
public:
    explicit CmoCallbackFrame(CMO *cmop);
    ~CmoCallbackFrame();
    CmoCallbackFrame(const CmoCallbackFrame &) = delete;
    CmoCallbackFrame &operator=(const CmoCallbackFrame &) = delete;
    /* Leaves the frame, then acts on the error flag. */
    void done();

private:
    void leave();
    CMO *cmop_;
    int saved_depth_ = 0;
    int saved_in_callback_ = 0;
    bool locked_ = false;
    bool left_ = false;
};

/* ---- Parse-error reports ---- */

/* Keeps the parts and the reader's position in the deal and prints the
** "CMO DESCRIPTION ERROR" report unless the deal hides messages. */
void pars_errdie_msg(CMO *cmop, const char *const *choices, const char *msg1, const char *msg2, const char *msg3);

/* The block's error information, or NULL when its error flag is 0. */
ERRINFO *cm_get_errinfo(CMO *cmop);

/* Carries a child's parse error up to its parent; optionally releases the
** child and raises in the parent with jump code 1. */
void pass_pars_errdie(CMO *parentp, CMO *childp, int release, int raise);

/* ---- Numbers from the host ---- */

/* Refuses a rate, speed, index value or price that the host gave (as an
** argument or a callback's answer) and that is not a finite number:
** "<where>: <what> from the host is not a finite number (<value>)", fatal.
** The vector form checks entries from .. to (both included) and names the
** first bad one "<what>[i]". */
void cm_refuse_nonfinite(CMO *cmop, const char *where, const char *what, double v);
void cm_refuse_nonfinite_vect(CMO *cmop, const char *where, const char *what, const double *v, int from, int to);

/* ---- Placeholders ---- */

/* The placeholders' raise: "<function>: not yet supported" (fatal). */
inline void cm_not_yet_supported(CMO *cmop, const char *fn)
{
    const std::string msg = std::string(fn) + ": not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}

/* The same for one form of a built function: "<function>: <what>: not
** yet supported" (fatal; never returns). */
[[noreturn]] inline void cm_not_yet_supported(CMO *cmop, const char *fn, const char *what)
{
    const std::string msg = std::string(fn) + ": " + what + ": not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    cm_dead_errdie(msg.c_str());
}

#endif
