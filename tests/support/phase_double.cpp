// The PHASE names of the tests, until the PHASE declarations land: a quoted
// name among "NORM", "HYPER" and "EXINT" gives its number from 1; any other
// is the fatal "Unknown PHASE name".
#include <cstring>
#include <string>

#include "engine/parse/cmodefine_svc.h"
#include "engine/parse/cmopars.h"
#include "engine/runtime/cmoerr.h"

int cm_pars_phase_name(CMO *cmop, int)
{
    char *text = pars_string2(cmop, '"');
    const std::string name = text ? text : "";
    if (text) norvasys_free(text, 0, &cmop->cmo_sys, nullptr);
    const char *const names[] = {"NORM", "HYPER", "EXINT"};
    for (int i = 0; i < 3; ++i)
        if (name == names[i]) return i + 1;
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Unknown PHASE name", "", "");
    return -1;
}
