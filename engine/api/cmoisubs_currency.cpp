/*
** Currency lookup of the interface workers. The currency files are not
** read yet: the lookup is a placeholder that raises.
*/
#include "engine/api/cmoisubs.h"

#include "engine/runtime/cmoerr.h"

CURRENCY *cmo_get_currency(CMO *cmop, const char *)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cmo_get_currency: not yet supported", "", "");
    return nullptr;
}
