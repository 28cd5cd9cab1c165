// Test double of cm_pars_cdi_script and cm_free_script_handle (see script_double.h).
#include "support/script_double.h"

#include "engine/scripts/cmoscript.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace testsupport {

ScriptAnswer &script_answer()
{
    static ScriptAnswer answer;
    return answer;
}

} // namespace testsupport

SCRIPT_HANDLE *cm_pars_cdi_script(CMO *cmop, int, SCRIPT_HANDLE *)
{
    testsupport::ScriptAnswer &a = testsupport::script_answer();
    // This test comes before the one for fails, so fails has no effect unless answers is set too.
    if (!a.answers) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_pars_cdi_script: not yet supported", "", "");
        return nullptr;
    }
    // Leaves before the count, so a script with errors adds nothing to reads and needs no matching
    // free.
    if (a.fails) return nullptr;
    a.reads++;
    return (SCRIPT_HANDLE *)norvasys_sizemalloc_exact(sizeof(SCRIPT_HANDLE), &cmop->cmo_sys, nullptr);
}

void cm_free_script_handle(CMO *cmop, SCRIPT_HANDLE **handlepp)
{
    // An empty handle is not counted in frees; as the handle is nulled below, a second call
    // through the same pointer changes nothing.
    if (!handlepp || !*handlepp) return;
    testsupport::script_answer().frees++;
    if ((*handlepp)->sh_fullname) norvasys_free((*handlepp)->sh_fullname, 0, &cmop->cmo_sys, nullptr);
    norvasys_free(*handlepp, sizeof(SCRIPT_HANDLE), &cmop->cmo_sys, nullptr);
    *handlepp = nullptr;
}
