/*
** Child-deal parse workers (PARS_CHILD). The parse itself comes with the
** child-deal loading; until then a started worker takes over its locks and
** block, fails with "not yet supported" as the tree's first failure, and
** gives everything back.
*/
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_int.h"

static void cmoth_chpars_work(CMO *cmop, void *argp)
{
    (void)argp;
    cmoth_raise(cmop, "cm_thread_chpars_main: not yet supported");
}

void *cm_thread_chpars_main(void *argp)
{
    auto *rq = static_cast<CMOTH_CHPARS *>(argp);
    CMO *childp = rq->cmoth_chpars_cmop;
    if (!childp) return nullptr;
    cmoth_worker_run(childp, &childp->cmo_thlock, rq->cmoth_chpars_envp, 0, cmoth_chpars_work, rq);
    return nullptr;
}

/* Finding or queueing a child parse on a worker: not built yet. */
CMO *cm_thread_pars_ch__cmop(CMO *ownerp, struct DEALREF *, int, int)
{
    cmoth_raise(ownerp, "cm_thread_pars_ch__cmop: not yet supported");
    return nullptr;
}
