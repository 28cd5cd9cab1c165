/*
** The deal engine's error path: cm_errdie, the skip rule, the blocks in
** force, traps, check brackets, host-callback frames, the raise wrappers
** and the fatal path for errors without a deal. The parse-error report is
** in cmoerr_report.cpp.
*/
#include "engine/runtime/cmoerr.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr_int.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/runtime/cmothread.h"
#include "engine/symbols/cmosymbl.h"

/* The library's default host fatal hook: does nothing, so that the dead
** path prints its line and ends the process. A host program (the tool)
** defines its own qelm_errdie, which takes precedence. */
extern "C" __attribute__((weak)) void qelm_errdie(const char *msg) { (void)msg; }

extern "C" {
void (*gDeadErrdieFcn)(const char *msg) = qelm_errdie;
}

const char *const cm_errchk_level_names[] = {"FATAL", "SERIOUS", "SCRIPT", "MODERATE", "EXTENDED", "LIGHT", "EXPRNOISE",
                                             nullptr};
const int cm_errchk_level_vals[] = {CM_ERRLEVEL_FATAL,    CM_ERRLEVEL_SERIOUS,  CM_ERRLEVEL_SCRIPT,
                                    CM_ERRLEVEL_MODERATE, CM_ERRLEVEL_EXTENDED, CM_ERRLEVEL_LIGHT,
                                    CM_ERRLEVEL_EXPRNOISE};

void cm_dead_errdie(const char *msg)
{
    if (!msg) msg = "";
    if (gDeadErrdieFcn) gDeadErrdieFcn(msg);
    norvasys_quit(msg);
}

namespace {

void deal_fatal_hook(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* The lower layers reach the engine's fatal paths through these hooks,
** installed as soon as the error path is part of the program. */
[[maybe_unused]] const bool kHooksInstalled = (norvasys_install_fatal_hooks(cm_dead_errdie, deal_fatal_hook), true);

bool threaded(CMO *cmop) { return cmop->cmo_thread_ctrlp && cm_thread_ctrl_active(cmop); }

/* The path a file error reports: the name as the file layer maps it (the
** path really read), else the name. The mapping works on a copy, since it
** may upper-case its argument; a raise from inside the mapping (the host's
** file hook, a shortage of memory) reports the name unmapped. */
thread_local bool tl_mapping_fname = false;

const char *reported_fname(CMO *cmop, const char *fname)
{
    if (tl_mapping_fname || !cm_cmoenvp(cmop)) return fname;
    char name[NORVA_MAX_PATH_LEN + 1];
    snprintf(name, sizeof name, "%s", fname);
    struct Flag {
        Flag() { tl_mapping_fname = true; }
        ~Flag() { tl_mapping_fname = false; }
    } flag;
    const char *path = cmo_maybe_altfile(cmop, name, 0, nullptr);
    return path ? path : fname;
}

/* The text with every "$" replaced by the currency code and a blank. */
void replace_dollar(char *out, size_t cap, const char *text, const char *code)
{
    CmBuf b{out, cap};
    for (const char *p = text; *p; ++p) {
        if (*p == '$')
            b.addf("%s ", code);
        else
            b.addc(*p);
    }
}

CMO *top_deal(CMO *cmop)
{
    if (threaded(cmop)) return cm_thread_get_thread_top_cmop(cmop);
    return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
}

/* The host's message callback (step 10): the answer, 1 without one. */
int offer_to_host(CMO *cmop, int level, bool set_flag)
{
    QELMMISC_ALTERUSE *up = cmop->cmo_alterusep;
    if (!up || !up->altu_errmsg_fcn) return 1;
    CMOERR *errp = cm_cmoerrp(cmop);
    CMO *topp = cmop->cmo_where_is_matriarch;
    QELM *qelmp = topp ? topp->cmo_assoc_qelmp : nullptr;
    int answer;
    {
        CmoCallbackFrame frame(cmop);
        if (set_flag) errp->cmoerr_errflag = 1;
        answer = up->altu_errmsg_fcn(up->altu_errmsg_userp, level, errp->cmoerr_msgbuf, qelmp);
        frame.done();
    }
    errp->cmoerr_errflag = 0;
    return answer;
}

/* Jumps to the current trap of the block in force, or takes the
** outermost path. */
[[noreturn]] void jump(CMO *cmop, int code)
{
    CMOERR *errp = cm_cmoerrp(cmop);
    if (errp->cmoerr_trap_depth > 0 && errp->cmoerr_jmpbufp) NORVA_RAISE(norva::CmoJump, code);
    cm_errdie_outermost(cmop);
}

} // namespace

/* ------------------------------------------------------------------ */
/* Bounded text                                                        */
/* ------------------------------------------------------------------ */

void CmBuf::addf(const char *fmt, ...)
{
    if (!p || cap == 0 || len + 1 >= cap) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(p + len, cap - len, fmt, ap);
    va_end(ap);
    if (n < 0) {
        p[len] = '\0';
        return;
    }
    len = std::min(len + (size_t)n, cap - 1);
}

void CmBuf::addc(char c)
{
    if (!p || cap == 0 || len + 1 >= cap) return;
    p[len++] = c;
    p[len] = '\0';
}

void cm_bounded_copy(char *dst, size_t cap, const char *src)
{
    if (!dst || cap == 0) return;
    if (dst == src) return;
    CmBuf b{dst, cap};
    b.addf("%s", src ? src : "");
}

/* ------------------------------------------------------------------ */
/* The blocks in force                                                 */
/* ------------------------------------------------------------------ */

CMOERR *cm_cmoerrp(CMO *cmop) { return threaded(cmop) ? cm_thread_get_cmoerrp(cmop) : cmop->cmo_cmoerrp; }

CMOENV *cm_cmoenvp(CMO *cmop) { return threaded(cmop) ? cm_thread_get_cmoenvp(cmop) : cmop->cmo_cmoenvp; }

CmoQuiet::CmoQuiet(CMO *cmop) : envp_(cm_cmoenvp(cmop))
{
    if (envp_) was_ = envp_->cmoenv_quiet, envp_->cmoenv_quiet = 1;
}

CmoQuiet::~CmoQuiet()
{
    if (envp_) envp_->cmoenv_quiet = was_;
}

/* ------------------------------------------------------------------ */
/* The skip rule and check levels                                      */
/* ------------------------------------------------------------------ */

int cm_skip_non_fatal_error(CMO *cmop)
{
    if (!cmop) return 0;
    if (cmop->cmo_to_qelm_deal_paid_down_date) return 1;
    const char *ps = cmop->cmo_portstr;
    const bool info = cmop->cmo_portstr_mode == 1 || cmop->cmo_no_payrules ||
                      (cmop->cmo_portstr_mode == 0 && ps && strlen(ps) > 8 && strncmp(ps, "INFO_ONLY", 9) == 0);
    if (!info) return 0;
    if (!cmop->cmo_no_skipqa_info_only) return 1;
    const int state = cmop->cmo_pars_status.cmo_pars_state;
    if (state == CMO_PARS_MEMORY || state == CMO_PARS_SCRIPT) return 0;
    if (!cmop->cmo_pars_status.cmo_pars_fname) return 1;
    return state == CMO_PARS_LOADED;
}

int cm_check_level(CMO *cmop, int level)
{
    if (cmop && cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDU &&
        cmop->cmo_pars_cdu_date < cmop->cmo_old_cdu_cutoff_date)
        return CM_ERRLEVEL_LIGHT;
    return level;
}

/* ------------------------------------------------------------------ */
/* cm_errdie                                                           */
/* ------------------------------------------------------------------ */

int cm_errdie(CMO *cmop, int level, const char *const *choices, const char *msg1, const char *msg2, const char *msg3)
{
    /* 1: work buffers; missing parts are empty texts. */
    char work[3][CMOERR_WORKBUF_SIZE] = {};
    if (!msg1) msg1 = "";
    if (!msg2) msg2 = "";
    if (!msg3) msg3 = "";

    /* 2 .. 4: no deal, skipped, intercepted. */
    /* A record without an error block (not made by the allocator) has no
    ** trap to jump to either. */
    if (!cmop || !cm_cmoerrp(cmop)) cm_dead_errdie(msg1);
    if (level > 0 && cm_skip_non_fatal_error(cmop)) return 1;
    if (cmop->cmo_errdie_trap_fcn) {
        const int r = cmop->cmo_errdie_trap_fcn(cmop, cmop->cmo_errdie_trap_ctx, level, msg1);
        if (r) return r;
    }

    /* 5, 6: working level, currency. */
    const int wlevel = level == -1 ? 0 : level;
    const char *code = cmop->cmo_currency;
    if (code[0] && strcmp(code, "USD") != 0 && !strstr(msg1, "valid keyword")) {
        const char *parts[3] = {msg1, msg2, msg3};
        for (int i = 0; i < 3; ++i) replace_dollar(work[i], sizeof work[i], parts[i], code);
        msg1 = work[0], msg2 = work[1], msg3 = work[2];
    }

    /* 7: reading context. The file name the raise reports is an owned
    ** copy, so that it outlives the buffer it came from. */
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    const int state = ps->cmo_pars_state;
    const bool text_error = state == CMO_PARS_MEMORY || state == CMO_PARS_SCRIPT;
    const bool file_error = !text_error && state != CMO_PARS_LOADED && ps->cmo_pars_fname;
    if (file_error)
        cm_keep_own_fname(cmop, reported_fname(cmop, ps->cmo_pars_fname));
    else
        try_cpymalloc_free(cmop, &cmop->cmo_pars_own_fname);
    const char *fname = file_error ? cmop->cmo_pars_own_fname : ps->cmo_pars_fname;
    if (!fname) fname = "";
    const char *dealname = cmop->cmo_dealname ? cmop->cmo_dealname : "";

    /* 8: the message. */
    CMOERR *errp = cm_cmoerrp(cmop);
    CmBuf msg{errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf};
    if (msg1 != errp->cmoerr_msgbuf) cm_bounded_copy(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, msg1);
    msg.len = strlen(errp->cmoerr_msgbuf);
    if (file_error || text_error) {
        if (*msg2) msg.addf(" %s", msg2);
        if (*msg3) msg.addf(" %s", msg3);
    }

    /* 9: context suffix. */
    const bool named_file = ps->cmo_pars_fname && !cmop->cmo_built_from_name;
    if (file_error) {
        if (cmop->cmo_built_from_name)
            msg.addf(", (during parsing deal %.200s)", dealname);
        else if (ps->cmo_pars_lineno > 0)
            msg.addf(", (at line %d of file %s)", ps->cmo_pars_lineno, fname);
        else if (*fname)
            msg.addf(", (during parsing of file %s)", fname);
        else
            msg.addf(", (during parsing deal %.200s)", dealname);
    } else {
        if (cmop->cmo_curmonth > 0 && state != CMO_PARS_SCRIPT) {
            if (cmop->cmo_parent_cmop)
                msg.addf(", (at time %ld, month %d, deal %.200s)", cmop->cmo_cur_time, cmop->cmo_curmonth, dealname);
            else
                msg.addf(", (at time %ld, month %d)", cmop->cmo_cur_time, cmop->cmo_curmonth);
        }
        if (named_file) msg.addf("\n  (Run-time parsing error at line #%d of %s)", ps->cmo_pars_lineno, fname);
    }

    /* 10, 11: the host's message callback may drop a non-fatal error. */
    const int answer = offer_to_host(cmop, wlevel, file_error || named_file);
    if (wlevel > 0 && answer == 0) return 0;

    /* 12: the deal's own bracket count. */
    if (cmop->cmo_cmoerrp) cmop->cmo_cmoerrp->cmoerr_bracket_count = 0;

    /* 13: a file error: the report, then jump with 1. */
    if (file_error) {
        char report[CM_REPORT_SIZE];
        cm_pars_report(cmop, choices, errp->cmoerr_msgbuf, "", "", report, sizeof report);
        if (level == -1) cmop->cmo_pars_err_class = 6;
        if (report[0]) cm_bounded_copy(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, report);
        errp->cmoerr_errflag = 1;
        cm_thread_set_cmoth_ctrl_errmsg(cmop, CMO_PARSE_LONGJMP);
        jump(cmop, CMO_PARSE_LONGJMP);
    }

    /* 14: any other error: jump with 2. */
    if (text_error) {
        errp->cmoerr_errflag = 1;
        const char *rec = ps->cmo_pars_recbuf;
        if (rec && *rec) msg.addf("\n\nParsing data:\n%s\n\n", rec);
        if (choices) {
            msg.addf("Valid choices are:\n");
            for (const char *const *cp = choices; *cp; ++cp) msg.addf("  %s", *cp);
        }
    }
    errp->cmoerr_errflag = 1;
    CMO *topp = top_deal(cmop);
    if (topp && topp->cmo_assoc_qelmp) {
        if (topp->cmo_isr_fn)
            if (const CMOHOST_CALLS *hostp = cm_host_calls_installed())
                hostp->cmohost_record_runtime_error(topp, errp->cmoerr_msgbuf);
        cmop->cmo_pars_errcol = cm_get_pars_reccol(cmop);
    }
    cm_thread_set_cmoth_ctrl_errmsg(cmop, CMO_RUNTIME_LONGJMP);
    jump(cmop, CMO_RUNTIME_LONGJMP);
}

/* ------------------------------------------------------------------ */
/* The outermost path and traps                                        */
/* ------------------------------------------------------------------ */

void cm_errdie_outermost(CMO *cmop)
{
    CMOERR *errp = cm_cmoerrp(cmop);
    if (errp->cmoerr_user_errfcn) {
        ERRINFO *infop = cm_get_errinfo(cmop);
        CmoCallbackFrame frame(cmop);
        errp->cmoerr_user_errfcn(cmop->cmo_assoc_qelmp, infop, cmop);
        frame.done();
    }
    cm_dead_errdie(errp->cmoerr_msgbuf);
}

CmoTrap::CmoTrap(CMO *cmop)
    : cmop_(cmop), trap_(&cm_cmoerrp(cmop)->cmoerr_trap_depth, &cm_cmoerrp(cmop)->cmoerr_jmpbufp)
{
}

void CmoTrap::end()
{
    trap_.end([](void *ctx, const char *msg) { cmo_norvasys_errdie(ctx, msg, nullptr); }, cmop_);
}

void CmoTrap::pass_on(const norva::CmoJump &j)
{
    trap_.restore();
    if (trap_.saved_depth() > 0) throw j;
    /* A quiet return reaches the outermost trap only where it is expected;
    ** anywhere else it still ends on the outermost path. */
    cm_errdie_outermost(cmop_);
}

/* ------------------------------------------------------------------ */
/* Check brackets and callback frames                                  */
/* ------------------------------------------------------------------ */

CmoCheck::CmoCheck(CMO *cmop, int level) : cmop_(cmop), active_(false)
{
    if (!cmop) return;
    CMOERR *errp = cm_cmoerrp(cmop);
    if (errp->cmoerr_errchk_level < level) return;
    active_ = true;
    ++errp->cmoerr_bracket_count;
    if (CMOENV *envp = cm_cmoenvp(cmop)) {
        saved_checking_ = envp->cmoenv_checking;
        envp->cmoenv_checking = 1;
    }
}

CmoCheck::~CmoCheck()
{
    if (!active_) return;
    CMOERR *errp = cm_cmoerrp(cmop_);
    /* cm_errdie resets the count when it raises. */
    if (errp->cmoerr_bracket_count > 0) --errp->cmoerr_bracket_count;
    if (CMOENV *envp = cm_cmoenvp(cmop_)) envp->cmoenv_checking = saved_checking_;
}

CmoCallbackFrame::CmoCallbackFrame(CMO *cmop) : cmop_(cmop)
{
    if (threaded(cmop)) {
        cm_thread_get_thlock(cm_thread_hook_thlock(cmop), 1, pthread_self());
        locked_ = true;
    }
    CMOERR *errp = cm_cmoerrp(cmop);
    saved_depth_ = errp->cmoerr_trap_depth;
    saved_in_callback_ = errp->cmoerr_in_callback;
    errp->cmoerr_trap_depth = 0;
    errp->cmoerr_errflag = 0;
    ++errp->cmoerr_in_callback;
}

void CmoCallbackFrame::leave()
{
    if (left_) return;
    left_ = true;
    CMOERR *errp = cm_cmoerrp(cmop_);
    errp->cmoerr_trap_depth = saved_depth_;
    errp->cmoerr_in_callback = saved_in_callback_;
    if (locked_) NORVA_RELEASE_THLOCK_QA(cmop_, cm_thread_hook_thlock(cmop_));
}

CmoCallbackFrame::~CmoCallbackFrame() { leave(); }

void CmoCallbackFrame::done()
{
    leave();
    CMOERR *errp = cm_cmoerrp(cmop_);
    if (errp->cmoerr_errflag == CMOERR_FLAG_USER_RAISED) cm_do_user_raised_errdie(cmop_);
    errp->cmoerr_errflag = 0;
}

/* ------------------------------------------------------------------ */
/* Small functions of the error module                                 */
/* ------------------------------------------------------------------ */

void cmo_norvasys_errdie(void *ctx, const char *msg, NORVASYS_ERRFCN errfcn)
{
    (void)errfcn;
    cm_errdie((CMO *)ctx, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

void cm_expr_errdie(EXPR exprp, const char *msg)
{
    cm_errdie((CMO *)parseval_ufcn_sysp(exprp), CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

void cm_set_error(CMO *cmop, const char *msg)
{
    CMOERR *errp = cm_cmoerrp(cmop);
    errp->cmoerr_errflag = 1;
    cm_bounded_copy(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, msg);
}

void cm_do_user_raised_errdie(CMO *cmop)
{
    CMOERR *errp = cm_cmoerrp(cmop);
    errp->cmoerr_errflag = 0;
    const char *msg = errp->cmoerr_errinfo.errinfo_errmsg ? errp->cmoerr_errinfo.errinfo_errmsg : errp->cmoerr_msgbuf;
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

char *try_cpymalloc(CMO *cmop, const char *text)
{
    if (!text) return nullptr;
    const size_t n = strlen(text) + 1;
    NORVASYS *sysp = cmop ? &cmop->cmo_sys : nullptr;
    /* No error function and no memory context: a failure comes back as
    ** NULL instead of raising. */
    NORVASYS quiet = {nullptr, nullptr, sysp ? sysp->norvasys_memhookp : nullptr};
    char *p = (char *)norvasys_sizemalloc_raw((int64_t)n, &quiet, nullptr);
    if (!p) return (char *)NORVA_OUT_OF_MEMORY_MSG;
    memcpy(p, text, n);
    return p;
}

void try_cpymalloc_free(CMO *cmop, char **textp)
{
    if (!textp || !*textp) return;
    if (*textp != NORVA_OUT_OF_MEMORY_MSG)
        norvasys_free(*textp, (int64_t)strlen(*textp) + 1, cmop ? &cmop->cmo_sys : nullptr, nullptr);
    *textp = nullptr;
}

int cm_get_pars_reccol(CMO *cmop)
{
    const PARS_STATUS *ps = &cmop->cmo_pars_status;
    if (!ps->cmo_pars_recbuf || !ps->cmo_pars_cursorp) return 0;
    const ptrdiff_t d = ps->cmo_pars_cursorp - ps->cmo_pars_recbuf;
    if (d < 0 || d > CMO_MAX_RECLEN - 1) return 0;
    return (int)d + 1;
}

void cm_keep_own_fname(CMO *cmop, const char *fname)
{
    if (fname == cmop->cmo_pars_own_fname) return;
    char *copy = try_cpymalloc(cmop, fname);
    try_cpymalloc_free(cmop, &cmop->cmo_pars_own_fname);
    cmop->cmo_pars_own_fname = copy;
}

int cm_errdie_wild_cmo_parent_dealrefp(CMO *cmop, const char *where)
{
    /* A consistency check asked for by the closing-schedule case 4 and the
    ** top deal's variable; a SERIOUS error when it runs. */
    if (!cmop || cmop->cmo_closing_sched_case != 4) return 0;
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (!cm_has_definedvar(topp, "#_QA_WILD_CMO_PARENT_DEALREFP")) return 0;
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level < CM_ERRLEVEL_SERIOUS) return 0;
    CmoCheck check(cmop, CM_ERRLEVEL_SERIOUS);
    char msg[CMOERR_WORKBUF_SIZE];
    snprintf(msg, sizeof msg, "Deal %s had (before 3.4e_p1) wild cmo_parent_dealrefp at (%s)",
             cmop->cmo_dealname ? cmop->cmo_dealname : "", where ? where : "");
    cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", "");
    return 0;
}

/* ------------------------------------------------------------------ */
/* Raise wrappers                                                      */
/* ------------------------------------------------------------------ */

namespace {

/* Formats into the block in force; raises at level 0 in a check bracket
** unless quiet and the deal's level is negative. */
void *raise_formatted(CMO *cmop, bool quiet, const char *fmt, ...)
{
    CMOERR *errp = cm_cmoerrp(cmop);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, fmt, ap);
    va_end(ap);
    if (quiet && errp->cmoerr_errchk_level < 0) return nullptr;
    CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, errp->cmoerr_msgbuf, "", "");
    return nullptr;
}

/* Item numbers of the payment-rule argument keywords. */
constexpr int kArgkeyFirst = 9601;
constexpr int kArgkeyCount = ARGKEY_COUNT;

} // namespace

void *cm_group_errdieno(CMO *cmop, int n) { return raise_formatted(cmop, true, "can't find GROUP# %d ", n); }
void *cm_group_errdieno_always(CMO *cmop, int n) { return raise_formatted(cmop, false, "can't find GROUP# %d ", n); }
void *cm_index_errdieno(CMO *cmop, int n) { return raise_formatted(cmop, true, "Bad index# %d ", n); }
void *cm_argsect_errdieno(CMO *cmop, int n) { return raise_formatted(cmop, true, "Bad arg sect# %d ", n); }
void *cm_class_errdieno(CMO *cmop, int n) { return raise_formatted(cmop, true, "Bad class# %d ", n); }
void *cm_tranche_errdieno(CMO *cmop, int n) { return raise_formatted(cmop, true, "Bad tranche# %d ", n); }

void *cm_sched_errdieno(CMO *cmop, int n)
{
    if (n > cmop->cmo_nschedules)
        return raise_formatted(cmop, true, "Bad schedule # %d.  Exceeds number of schedules parsed from CDI (%d).", n,
                               cmop->cmo_nschedules);
    return raise_formatted(cmop, true, "Bad schedule # %d.", n);
}

void *cm_block_errdieno(CMO *cmop, int n)
{
    if (n >= kArgkeyFirst && n < kArgkeyFirst + kArgkeyCount)
        return raise_formatted(cmop, true, "Bad use of %s keyword in a payment rule.", argkey_list[n - kArgkeyFirst]);
    return raise_formatted(cmop, true, "Bad block# %d ", n);
}

void *cm_deal_currency_errdie(CMO *cmop)
{
    return raise_formatted(cmop, false, "Deal %.200s referenced a currency without specifying a DEAL_CURRENCY",
                           cmop->cmo_dealname ? cmop->cmo_dealname : "");
}

void *cm_prap_errdie(CMO *cmop, const void *prapp, int prap_lineno, const char *msg)
{
    if (!msg) msg = "";
    if (prapp)
        return raise_formatted(cmop, false, "%s, %s.CDI line# %d", msg, cmop->cmo_dealname ? cmop->cmo_dealname : "",
                               prap_lineno);
    return raise_formatted(cmop, false, "%s", msg);
}

void *cm_errdieno(CMO *cmop, const char *text, int n) { return raise_formatted(cmop, false, "%s (%d)", text ? text : "", n); }

/* ------------------------------------------------------------------ */
/* Numbers from the host                                               */
/* ------------------------------------------------------------------ */

void cm_refuse_nonfinite(CMO *cmop, const char *where, const char *what, double v)
{
    if (std::isfinite(v)) return;
    raise_formatted(cmop, false, "%s: %s from the host is not a finite number (%g)", where ? where : "",
                    what ? what : "a number", v);
}

void cm_refuse_nonfinite_vect(CMO *cmop, const char *where, const char *what, const double *v, int from, int to)
{
    if (!v) return;
    for (int i = from; i <= to; i++) {
        if (std::isfinite(v[i])) continue;
        raise_formatted(cmop, false, "%s: %s[%d] from the host is not a finite number (%g)", where ? where : "",
                        what ? what : "a number", i, v[i]);
    }
}
