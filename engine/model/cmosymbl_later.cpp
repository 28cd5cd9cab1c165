/*
** Symbol evaluation not built yet: the defined-variable test. Until the
** symbol tables land it raises "cm_has_definedvar: not yet supported" (a
** weak definition, replaced by the tables' own).
*/
#include "engine/parse/cmoinfo.h"
#include "engine/runtime/cmoerr.h"

__attribute__((weak)) int cm_has_definedvar(CMO *cmop, const char *)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_has_definedvar: not yet supported", "", "");
    return 0;
}
