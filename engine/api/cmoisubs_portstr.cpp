/*
** The portfolio-string decoder of the interface workers, not built yet:
** until it lands it raises "cm_dealportstr_decode: not yet supported" (a
** weak definition, replaced by the workers' own).
*/
#include "engine/parse/cmoinfo.h"
#include "engine/runtime/cmoerr.h"

__attribute__((weak)) void cm_dealportstr_decode(CMO *cmop)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_dealportstr_decode: not yet supported", "", "");
}
