/*
** The thread runtime's entries as the deal record and the error path reach
** them. Until the runtime is built, a deal never gets a control block, and
** the entries that need one are placeholders.
*/
#include "engine/runtime/cmothread.h"

#include "engine/runtime/cmoerr.h"

namespace {

[[noreturn]] void not_yet(CMO *cmop, const char *what)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, what, "", "");
    cm_dead_errdie(what); /* a fatal raise does not return */
}

} // namespace

int cm_thread_ctrl_active(CMO *cmop)
{
    if (!cmop || !cmop->cmo_thread_ctrlp) return 0;
    /* A control block cannot exist before the runtime does; never read
    ** one that came from elsewhere. */
    cm_dead_errdie("cm_thread_ctrl_active: not yet supported");
}

CMOERR *cm_thread_get_cmoerrp(CMO *cmop)
{
    (void)cmop;
    cm_dead_errdie("cm_thread_get_cmoerrp: not yet supported"); /* no error block to raise on */
}

CMOENV *cm_thread_get_cmoenvp(CMO *cmop) { not_yet(cmop, "cm_thread_get_cmoenvp: not yet supported"); }

CMO *cm_thread_get_thread_top_cmop(CMO *cmop) { not_yet(cmop, "cm_thread_get_thread_top_cmop: not yet supported"); }

CMO *cm_thread_get_matriarch_cmop(CMO *cmop) { not_yet(cmop, "cm_thread_get_matriarch_cmop: not yet supported"); }

THLOCK *cm_thread_hook_thlock(CMO *cmop) { not_yet(cmop, "cm_thread_hook_thlock: not yet supported"); }

int cm_thread_get_thlock(THLOCK *lockp, int wait, pthread_t owner)
{
    (void)lockp;
    (void)wait;
    (void)owner;
    not_yet(nullptr, "cm_thread_get_thlock: not yet supported");
}

const char *cm_thread_val2str(CMO *cmop, double value)
{
    (void)value;
    not_yet(cmop, "cm_thread_val2str: not yet supported");
}

double cm_thread_str2val(CMO *cmop, const char *text)
{
    /* A deal without a control block registers the string in its own
    ** environment; the shared-environment path comes with the runtime. */
    if (cmop && !cmop->cmo_thread_ctrlp && cmop->cmo_cmoenvp && cmop->cmo_cmoenvp->cmoenv_exprp)
        return parseval_qword2num(cmop->cmo_cmoenvp->cmoenv_exprp, text, 2);
    not_yet(cmop, "cm_thread_str2val: not yet supported");
}

void cm_thread_set_cmoth_ctrl_errmsg(CMO *cmop, int code)
{
    (void)code;
    if (!cmop || !cmop->cmo_thread_ctrlp) return;
    cm_dead_errdie("cm_thread_set_cmoth_ctrl_errmsg: not yet supported");
}

void cm_thread_init_cmoth_ctrlp(CMO *cmop, const int *max_threads)
{
    (void)max_threads;
    not_yet(cmop, "cm_thread_init_cmoth_ctrlp: not yet supported");
}
