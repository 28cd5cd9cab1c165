/*
** System variables: the reserved "#_" names of deal text.
**
** This far only the ordinary-name path is built: a name that does not
** begin with "#_" is no system variable (answer 0, nothing changed). The
** reserved names come with the system-variable handler and raise
** "cm_handle_possible_system_varname: not yet supported".
*/
#include <cstring>

#include "engine/parse/cmodefine.h"
#include "engine/runtime/cmoerr.h"

int cm_handle_possible_system_varname(CMO *cmop, const char *name, const char *, int *, double *)
{
    if (!name || strncmp(name, "#_", 2) != 0) return 0;
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_handle_possible_system_varname: not yet supported", "", "");
    return 0;
}
