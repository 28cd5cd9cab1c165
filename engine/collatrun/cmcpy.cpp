/*
** Snapshots of a deal's changing state (see cmcpy.h).
**
** Not yet supported (each raises "<function>: not yet supported"): making,
** filling and putting back a snapshot's state.
*/
#include "engine/collatrun/cmcpy.h"

#include <cstdlib>

#include "engine/runtime/cmoerr.h"

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

} // namespace

CMCPY_MOD *cmcpy_malloc_mod(CMO *cmop, CMCPY_MOD *)
{
    cm_not_yet_supported(cmop, "cmcpy_malloc_mod");
    return nullptr;
}

void cmcpy_freeze(CMO *cmop, CMCPY_MOD *mod)
{
    if (!mod) fatal(cmop, "CMCPY_FREEZE needs malloc'ed states");
    cm_not_yet_supported(cmop, "cmcpy_freeze");
}

void cmcpy_thaw(CMO *cmop, CMCPY_MOD *mod)
{
    if (!mod) fatal(cmop, "CMCPY_THAW needs malloc'ed states");
    cm_not_yet_supported(cmop, "cmcpy_thaw");
}

void cmcpy_free_mod(CMO *, CMCPY_MOD *mod, int mode)
{
    /* A snapshot holds no arrays yet: only the record is the host's. */
    if (mod && mode == 1) free(mod);
}
