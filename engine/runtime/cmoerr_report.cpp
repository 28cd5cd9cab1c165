/*
** Parse-error reports: the "CMO DESCRIPTION ERROR" report on the console,
** the error information a host reads, and the hand-over of a child deal's
** parse error to its parent.
*/
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoerr_int.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

/* Error class of the report from the parse state. */
unsigned char class_of_state(int state)
{
    switch (state) {
    case CMO_PARS_IDX:
        return 4;
    case CMO_PARS_CDU:
        return 3;
    case CMO_PARS_SCRIPT:
        return 7;
    default:
        return 2;
    }
}

bool record_available(const PARS_STATUS *ps)
{
    return ps->cmo_pars_cursorp && ps->cmo_pars_recbuf && !ps->cmo_pars_norec;
}

/* Replaces a saved text of the deal by a copy of text. */
void keep_copy(CMO *cmop, char **slotp, const char *text)
{
    char *copy = try_cpymalloc(cmop, text ? text : "");
    try_cpymalloc_free(cmop, slotp);
    *slotp = copy;
}

/* The record's first line, up to a line feed, a carriage return or its end. */
void keep_record(CMO *cmop)
{
    const PARS_STATUS *ps = &cmop->cmo_pars_status;
    if (!record_available(ps)) {
        keep_copy(cmop, &cmop->cmo_pars_errrec, "");
        return;
    }
    const char *rec = ps->cmo_pars_recbuf;
    const size_t n = strcspn(rec, "\n\r");
    char line[CMO_MAX_RECLEN + 1];
    const size_t k = std::min(n, (size_t)CMO_MAX_RECLEN);
    memcpy(line, rec, k);
    line[k] = '\0';
    keep_copy(cmop, &cmop->cmo_pars_errrec, line);
}

/* The choices, wrapped before a choice that would take the line past 77
** characters, and ended with "...\n" when the next would not fit. */
void add_choices(CmBuf &b, const char *const *choices)
{
    static const char kMore[] = "...\n";
    b.addf("\nCorrect choices would be:\n");
    size_t line = 0;
    for (const char *const *cp = choices; *cp; ++cp) {
        const size_t n = strlen(*cp) + 2;
        if (n + 1 + (sizeof kMore - 1) > b.room()) {
            b.addf("%s", kMore);
            return;
        }
        if (line > 0 && line + n > 77) {
            b.addc('\n');
            line = 0;
        }
        b.addf("%s%s", *cp, cp[1] ? ", " : "\n");
        line += n;
    }
}

} // namespace

void cm_pars_report(CMO *cmop, const char *const *choices, const char *msg1, const char *msg2, const char *msg3,
                    char *out, size_t cap)
{
    if (!msg1) msg1 = "";
    if (!msg2) msg2 = "";
    if (!msg3) msg3 = "";
    if (cap) out[0] = '\0';
    PARS_STATUS *ps = &cmop->cmo_pars_status;

    /* 1, 2: position, class, parts and record. */
    cmop->cmo_pars_errcol = cm_get_pars_reccol(cmop);
    cmop->cmo_pars_err_class = class_of_state(ps->cmo_pars_state);
    keep_copy(cmop, &cmop->cmo_pars_errmsg1, msg1);
    keep_copy(cmop, &cmop->cmo_pars_errmsg2, msg2);
    keep_copy(cmop, &cmop->cmo_pars_errmsg3, msg3);
    keep_record(cmop);

    /* 3: hidden messages print nothing. */
    CMOERR *errp = cm_cmoerrp(cmop);
    if (errp->cmoerr_hide_errmsgs) return;

    /* 4: header. */
    CmBuf b{out, cap};
    const char *fname = ps->cmo_pars_fname;
    if (fname) {
        const char *place = ps->cmo_pars_merge_state == 1   ? "your MERGE memory area "
                            : ps->cmo_pars_source_kind == 1 ? "your BODY memory area "
                                                            : fname;
        char position[32];
        if (ps->cmo_pars_lineno > 0)
            snprintf(position, sizeof position, "record #%d", ps->cmo_pars_lineno);
        else
            snprintf(position, sizeof position, " ");
        b.addf("\n\n***\n*** CMO DESCRIPTION ERROR:   (%s in %s )\n", position, place);
    } else {
        b.addf("\n\n***PARSING ERROR:");
    }

    /* 5: record and caret; the shown part moves in steps of 30. */
    if (record_available(ps)) {
        char caret[121];
        memset(caret, ' ', 120);
        caret[120] = '\0';
        long offset = ps->cmo_pars_cursorp - ps->cmo_pars_recbuf;
        if (offset < 0 || offset > CMO_MAX_RECLEN) offset = 0;
        long low = offset;
        while (low > 50) low -= 30;
        caret[low] = '^';
        caret[low + 1] = '\0';
        const char *shown = ps->cmo_pars_recbuf + (offset - low);
        if (fname)
            b.addf("\n\n%-75.75s\n%s\n%s\n%s\n", shown, caret, caret, caret);
        else
            b.addf("\n%-75.75s\n%s", shown, caret);
    }

    /* 6, 7: message and choices. */
    if (fname)
        b.addf("\n%s\n%s\n%s\n", msg1, msg2, msg3);
    else
        b.addf("\n%s  %s  %s\n", msg1, msg2, msg3);
    if (choices) add_choices(b, choices);

    /* 8, 9: print; for a file error close the reader. The report does not
    ** wait for a Return on the console: the engine runs inside its host's
    ** process, and the raise that follows the report is how the error
    ** reaches the host. */
    fputs(out, stdout);
    /* The reader's files close as at the deal's teardown: through the
    ** reader's own release step, so the error path names no reader. */
    if (fname)
        if (CMO_RELEASE_FCN close_reader = cm_release_hook(CMO_REL_DEAL_CLOSE)) close_reader(cmop);
    fflush(stdout);
}

void pars_errdie_msg(CMO *cmop, const char *const *choices, const char *msg1, const char *msg2, const char *msg3)
{
    char report[CM_REPORT_SIZE];
    cm_pars_report(cmop, choices, msg1, msg2, msg3, report, sizeof report);
}

ERRINFO *cm_get_errinfo(CMO *cmop)
{
    CMOERR *errp = cm_cmoerrp(cmop);
    if (!errp->cmoerr_errflag) return nullptr;
    const PARS_STATUS *ps = &cmop->cmo_pars_status;
    ERRINFO *ip = &errp->cmoerr_errinfo;
    ip->errinfo_errmsg = errp->cmoerr_msgbuf;
    ip->errinfo_column = ps->cmo_pars_cursorp ? cm_get_pars_reccol(cmop) : cmop->cmo_pars_errcol;
    ip->errinfo_line = ps->cmo_pars_lineno;
    cmop->cmo_pars_err_class = class_of_state(ps->cmo_pars_state);
    ip->errinfo_class = cmop->cmo_pars_err_class;
    /* The report of a file error has closed the reader by now: the raise's
    ** own copy of the name stands in for the reader's. */
    const char *fname = ps->cmo_pars_fname ? ps->cmo_pars_fname : cmop->cmo_pars_own_fname;
    try_cpymalloc_free(cmop, &ip->errinfo_fname);
    if (fname) {
        ip->errinfo_fname = try_cpymalloc(cmop, fname);
        if (ip->errinfo_fname == NORVA_OUT_OF_MEMORY_MSG) ip->errinfo_fname = nullptr;
    }
    return ip;
}

void pass_pars_errdie(CMO *parentp, CMO *childp, int release, int raise)
{
    PARS_STATUS *pps = &parentp->cmo_pars_status;
    pps->cmo_pars_lineno = childp->cmo_pars_status.cmo_pars_lineno;
    parentp->cmo_pars_errcol = childp->cmo_pars_errcol;
    parentp->cmo_pars_err_class = childp->cmo_pars_err_class;
    keep_copy(parentp, &parentp->cmo_pars_errmsg1, childp->cmo_pars_errmsg1);
    keep_copy(parentp, &parentp->cmo_pars_errmsg2, childp->cmo_pars_errmsg2);
    keep_copy(parentp, &parentp->cmo_pars_errmsg3, childp->cmo_pars_errmsg3);
    keep_copy(parentp, &parentp->cmo_pars_errrec, childp->cmo_pars_errrec);

    const char *child_fname = childp->cmo_pars_status.cmo_pars_fname;
    if (!child_fname) child_fname = childp->cmo_pars_own_fname;
    if (child_fname) {
        char *copy = try_cpymalloc(parentp, child_fname);
        if (copy == NORVA_OUT_OF_MEMORY_MSG) copy = nullptr;
        try_cpymalloc_free(parentp, &parentp->cmo_pars_err_fname);
        parentp->cmo_pars_err_fname = copy;
        pps->cmo_pars_fname = copy;
    } else {
        pps->cmo_pars_fname = nullptr;
        pps->cmo_pars_dealfp = nullptr;
    }
    if (release) cm_free_pi_cmop(parentp, &childp);
    if (!raise) return;

    const char *msg = parentp->cmo_pars_errmsg1 ? parentp->cmo_pars_errmsg1
                                                : "PASS_PARS_ERRDIE: Internal error cmop->cmo_pars_errmsg1 is NULL ";
    CMOERR *errp = cm_cmoerrp(parentp);
    cm_bounded_copy(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, msg);
    errp->cmoerr_errflag = 1;
    if (errp->cmoerr_trap_depth > 0 && errp->cmoerr_jmpbufp) NORVA_RAISE(norva::CmoJump, CMO_PARSE_LONGJMP);
    cm_errdie_outermost(parentp);
}
