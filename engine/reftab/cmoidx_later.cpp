/*
** Index-record services not built yet that the index-value look-up calls.
** Until they land they raise "<function>: not yet supported". Weak: the
** tests put a double in place.
*/
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmoerr.h"

__attribute__((weak)) char *cm_missed_init_indexes_msg(CMO *cmop)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_missed_init_indexes_msg: not yet supported", "", "");
    return nullptr;
}
