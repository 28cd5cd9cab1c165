/*
** Number vectors of the deal's lists: the schedule vector, rebuilt from
** the schedule list in declaration order.
*/
#include "engine/parse/cmopars.h"
#include "engine/parse/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "sys/commutil_mem.h"

void make_vschedules(CMO *cmop)
{
    norvasys_free(cmop->cmo_vschedules, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_vschedules = nullptr;
    const int n = cmop->cmo_nschedules;
    if (n < 0) return;
    cmop->cmo_vschedules =
        (SCHED **)norvasys_sizemalloc_exact((int64_t)(n + 1) * (int64_t)sizeof(SCHED *), &cmop->cmo_sys, nullptr);
    for (SCHED *sp = cmop->cmo_vsched; sp; sp = sp->sched_next)
        if (sp->sched_no >= 1 && sp->sched_no <= n) cmop->cmo_vschedules[sp->sched_no] = sp;
}
