/*
** Group references at the record cursor (GROUP n, a quoted group name, XRS_
** names), not built yet: until the group readers land these raise
** "<function>: not yet supported", except that cm_pars_maybe_group
** answers 0 without consuming anything when no GROUP or CLASS word stands
** at the cursor (weak definitions, replaced by the readers' own).
*/
#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmopars.h"
#include "engine/runtime/cmoerr.h"

#include <string>

namespace {
void not_yet(CMO *cmop, const char *fn)
{
    std::string msg = std::string(fn) + ": not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}
} // namespace

__attribute__((weak)) int cm_pars_group(CMO *cmop)
{
    not_yet(cmop, "cm_pars_group");
    return 0;
}

__attribute__((weak)) int cm_pars_maybe_group(CMO *cmop)
{
    if (pars_peek_len(cmop, "GROUP") == 0 && pars_peek_len(cmop, "CLASS") == 0) return 0;
    not_yet(cmop, "cm_pars_maybe_group");
    return 0;
}
