/*
** Group declarations read from deal records. Not built yet: the services
** raise "<function>: not yet supported".
*/
#include <string>

#include "engine/parse/cmodefine_svc.h"
#include "engine/runtime/cmoerr.h"

namespace {
void placeholder(CMO *cmop, const char *fcn)
{
    const std::string msg = std::string(fcn) + ": not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}
} // namespace

void pars_reduce_shift_when(CMO *cmop, DEFINEVAR *) { placeholder(cmop, "pars_reduce_shift_when"); }
