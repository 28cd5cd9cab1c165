/*
** Payment-rule interpreter entries used by the formula wrappers.
*/
#include "engine/model/cmorules.h"

#include "engine/runtime/cmoerr.h"

void cm_enter_or_expr(CMO *cmop)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_enter_or_expr: not yet supported", "", "");
}

void cmo_dbg_io(CMO *cmop, const char *)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cmo_dbg_io: not yet supported", "", "");
}
