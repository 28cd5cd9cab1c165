/*
** INTERNAL: the standard entry wrapper of public calls that take a deal
** handle. In order: the handle check ("<ENTRY>: bad qelmp" on the no-deal
** fatal path), the reset of the error flag, a trap on the deal's error
** block, the refusal of outsourced handles (not built yet), the body.
**
** A caught error puts back the run state the call began with; in a nested
** call it is passed on; in the outermost call the error flag is set, the
** call's temporary buffers are given back, the user error callback is
** called and the call returns its failure value when the handle asks for
** failure returns (qelm_return_if_error), else the process ends on the
** fatal path. The quiet return (code 6) returns the failure value at once.
*/
#ifndef QELM_WRAPPER_H
#define QELM_WRAPPER_H

#include <cstdio>

#include "engine/api/qelm_entry.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

/* The handle's deal; a bad handle ends on the fatal path. */
inline CMO *qelm_wrapper_deal(QELM *qelmp, const char *entry)
{
    if (!qelmp || qelmp->qelm_magic != QELM_MAGIC || !qelmp->qelm_cmop) {
        char msg[96];
        snprintf(msg, sizeof msg, "%s: bad qelmp", entry);
        qelm_entry_fatal(msg);
    }
    return qelmp->qelm_cmop;
}

/* Runs body(cmop) for the entry (upper case) and returns its result, or
** failval as described above; entry_lc is the function's own name. */
template <class R, class F>
R qelm_standard_call(QELM *qelmp, const char *entry, const char *entry_lc, R failval, F &&body)
{
    return qelm_entry_guard(entry, [&]() -> R {
        CMO *cmop = qelm_wrapper_deal(qelmp, entry);
        CMOERR *errp = cm_cmoerrp(cmop);
        errp->cmoerr_errflag = 0;
        const int run_state = qelmp->qelm_run_state;
        if (qelmp->qelm_use_outsrc) {
            char msg[160];
            snprintf(msg, sizeof msg, "%s: outsourced handles: not yet supported", entry_lc);
            qelm_entry_fatal(msg);
        }
        CmoTrap trap(cmop);
        try {
            R r = body(cmop);
            trap.end();
            return r;
        } catch (const norva::CmoJump &j) {
            trap.restore();
            if (j.jmpcode == CMO_RETURN_LONGJMP) return failval;
            qelmp->qelm_run_state = run_state;
            if (trap.saved_depth() > 0) throw;
            errp->cmoerr_errflag = 1;
            cm_free_active_tmpbuffs(cmop);
            if (!qelmp->qelm_return_if_error) cm_errdie_outermost(cmop);
            if (errp->cmoerr_user_errfcn) {
                ERRINFO *infop = cm_get_errinfo(cmop);
                CmoCallbackFrame frame(cmop);
                errp->cmoerr_user_errfcn(qelmp, infop, cmop);
                frame.done();
            }
            return failval;
        }
    });
}

#endif
