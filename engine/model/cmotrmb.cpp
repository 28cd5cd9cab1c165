/*
** The pool calculator bridge: calculator records of a deal and copies of
** its cash-flow assumptions. Not built yet: each service raises
** "<function>: not yet supported" with the deal.
*/
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"

namespace {
[[noreturn]] void not_yet(CMO *cmop, const char *what)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, what, "", "");
    cm_dead_errdie(what);
}
} // namespace

MB *cmomb_alloc_realloc(CMO *cmop, MB *, int, int) { not_yet(cmop, "cmomb_alloc_realloc: not yet supported"); }
void cmomb_alloc_addlvects(CMO *cmop, MB *, MB *, int) { not_yet(cmop, "cmomb_alloc_addlvects: not yet supported"); }
void cmomb_alloc_free_optimalinterest_vects(CMO *cmop, int)
{
    not_yet(cmop, "cmomb_alloc_free_optimalinterest_vects: not yet supported");
}
CFASSUM *cm_cpymalloc_cfassump_length(CMO *cmop, CFASSUM *, CFASSUM *, int, int, void *)
{
    not_yet(cmop, "cm_cpymalloc_cfassump_length: not yet supported");
}

/* ---- Services the pool completion calls on every line ---- */
#include "engine/parse/cmocollat_svc.h"
#include "engine/parse/cmorecords.h"

void cm_fill_cftype(CMO *cmop, POOL_INFO *pip, int, int)
{
    if (cm_collat_svc_double) return cm_collat_svc_double(cmop, "cm_fill_cftype", pip);
    cm_not_yet_supported(cmop, "cm_fill_cftype");
}

int cm_can_negam(CMO *cmop, int, int, int, int, int, double, double, double, double)
{
    if (cm_collat_svc_double) {
        cm_collat_svc_double(cmop, "cm_can_negam", nullptr);
        return 0;
    }
    cm_not_yet_supported(cmop, "cm_can_negam");
    return 0;
}

/* The payment frequency of a pool's current stage; a test double replaces it. */
__attribute__((weak)) int cmo_pi_to_freq(CMO *cmop, POOL_INFO *, int, int16_t *, int16_t *)
{
    cm_not_yet_supported(cmop, "cmo_pi_to_freq");
    return 12;
}
