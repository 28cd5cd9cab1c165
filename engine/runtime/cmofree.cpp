/*
** Deal destructors: the release of a copy of the cash-flow assumptions.
** Assumptions that lend their vectors (a handle's own) are never released
** here: a call with them is an internal error.
*/
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"

namespace {
[[noreturn]] void internal_error(CMO *cmop, const char *what)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, what, "", "");
    cm_dead_errdie(what);
}
} // namespace

void cm_cfassum_free(CMO *cmop, CFASSUM **cfassumpp)
{
    CFASSUM *cfap = cfassumpp ? *cfassumpp : nullptr;
    if (!cfap) return;
    if (cfap->cfa_copy_nvect <= 0)
        internal_error(cmop, "CM_CFASSUM_FREE: internal error: these assumptions lend their vectors; only a copy is released here");
    cm_cfassum_vects_free(cmop, cfap);
    if (cfap->cfa_ratemodp) norvasys_free(cfap->cfa_ratemodp, (int64_t)sizeof(CFA_RATEMOD), &cmop->cmo_sys, nullptr);
    norvasys_free(cfap, (int64_t)sizeof(CFASSUM), &cmop->cmo_sys, nullptr);
    *cfassumpp = nullptr;
}
