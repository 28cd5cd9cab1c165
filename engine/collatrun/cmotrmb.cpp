/*
** The pool calculator bridge: calculator records of a deal and copies of
** its cash-flow assumptions. Not built yet: each service raises
** "<function>: not yet supported" with the deal.
*/
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmovects_svc.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
[[noreturn]] void not_yet(CMO *cmop, const char *what)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, what, "", "");
    cm_dead_errdie(what);
}
} // namespace

BOND *cmobd_alloc(CMO *cmop, BOND *) { not_yet(cmop, "cmobd_alloc: not yet supported"); }

void *cmo_realloc_vect_copy_tail(CMO *cmop, void *vectp, int64_t old_bytes, int64_t new_bytes, int64_t tail_bytes)
{
    const int64_t t = std::min({old_bytes, new_bytes, tail_bytes});
    std::vector<unsigned char> saved;
    if (t >= 1 && vectp) saved.assign((unsigned char *)vectp + (old_bytes - t), (unsigned char *)vectp + old_bytes);
    auto *np = (unsigned char *)norvasys_realloc(vectp, old_bytes, new_bytes, &cmop->cmo_sys, nullptr);
    if (np && !saved.empty()) {
        memset(np + (old_bytes - t), 0, (size_t)t);
        memcpy(np + (new_bytes - t), saved.data(), (size_t)t);
    }
    return np;
}
CFASSUM *cm_cpymalloc_cfassump_length(CMO *cmop, CFASSUM *, CFASSUM *, int, int, void *)
{
    not_yet(cmop, "cm_cpymalloc_cfassump_length: not yet supported");
}

/* ---- Services the pool completion calls on every line ---- */
#include "engine/collat/cmocollat_svc.h"
#include "engine/load/cmorecords.h"

int cm_can_negam(CMO *cmop, int, int, int, int, int, double, double, double, double)
{
    if (cm_collat_svc_double) {
        cm_collat_svc_double(cmop, "cm_can_negam", nullptr);
        return 0;
    }
    cm_not_yet_supported(cmop, "cm_can_negam");
    return 0;
}

