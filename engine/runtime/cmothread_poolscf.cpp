/*
** The pool-worker copy of a deal and its parse. A deal that is no pool-worker
** copy has nothing to parse; the copies themselves are not built yet.
*/
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"

int cm_thread_init_poolscf_parse(CMO *cmop)
{
    if (!cmop->cmo_poolworker_origp) return 0;
    cm_not_yet_supported(cmop, "cm_thread_init_poolscf_parse");
    return 0;
}
void cm_thread_fini_poolscf_parse(CMO *cmop) { cm_not_yet_supported(cmop, "cm_thread_fini_poolscf_parse"); }
/* A deal without worker threads has no copies to refresh. */
void cm_thread_updt_poolscf_parse(CMO *cmop)
{
    if (!cm_thread_on(cmop) && !cmop->cmo_poolworker_origp) return;
    cm_not_yet_supported(cmop, "cm_thread_updt_poolscf_parse");
}
/* A deal without worker threads has no pool cash-flow copies. */
int cm_thread_n_poolscf_copies(CMO *cmop)
{
    if (!cm_thread_on(cmop)) return 0;
    cm_not_yet_supported(cmop, "cm_thread_n_poolscf_copies");
    return 0;
}
CMO *cm_thread_poolscf_copy(CMO *cmop, int k)
{
    (void)k;
    cm_not_yet_supported(cmop, "cm_thread_poolscf_copy");
    return nullptr;
}
