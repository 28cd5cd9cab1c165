/*
** Collateral and loan-term records. Not built yet: the services raise
** "<function>: not yet supported".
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

void cm_pars_common_asset_values(CMO *cmop) { placeholder(cmop, "cm_pars_common_asset_values"); }

int cm_state_chars_to_int(const char *text)
{
    if (!text || !text[0] || !text[1]) return 0;
    return (text[0] - 'A') * 26 + (text[1] - 'A');
}
