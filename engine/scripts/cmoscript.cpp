/*
** Deal scripts: placeholders until the script interpreter is built.
*/
#include "engine/scripts/cmoscript.h"

#include "engine/runtime/cmoerr.h"

/* Weak: the tests put the double of tests/support/script_double.cpp in
** their place. */
__attribute__((weak)) SCRIPT_HANDLE *cm_pars_cdi_script(CMO *cmop, int, SCRIPT_HANDLE *)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_pars_cdi_script: not yet supported", "", "");
    return nullptr;
}

__attribute__((weak)) void cm_free_script_handle(CMO *cmop, SCRIPT_HANDLE **handlepp)
{
    /* No handle exists before the script reader is built: nothing to free. */
    if (handlepp && *handlepp)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_free_script_handle: not yet supported", "", "");
}
