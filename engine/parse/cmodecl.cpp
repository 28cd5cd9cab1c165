/*
** Deal declarations: the record readers not built yet. Each raises the
** fatal error "<function>: not yet supported".
*/
#include "engine/parse/cmodecl.h"
#include "engine/parse/cmoinfo.h"

#include <string>

#include "engine/runtime/cmoerr.h"

namespace {

void not_yet(CMO *cmop, const char *fn)
{
    const std::string msg = std::string(fn) + ": not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}

} // namespace

int cm_pars_varname2(CMO *cmop, int, int, int)
{
    not_yet(cmop, "cm_pars_varname2");
    return -1;
}
void cm_set_not_at_trading_accuracy(CMO *cmop, const char *) { not_yet(cmop, "cm_set_not_at_trading_accuracy"); }
void cm_pars_define(CMO *cmop) { not_yet(cmop, "cm_pars_define"); }
void cm_pars_hedge(CMO *cmop) { not_yet(cmop, "cm_pars_hedge"); }
void cm_pars_deal_amended(CMO *cmop) { not_yet(cmop, "cm_pars_deal_amended"); }
void cm_pars_deal_related(CMO *cmop, int) { not_yet(cmop, "cm_pars_deal_related"); }
void cm_set_predefined_definevar(CMO *cmop, int, int, double, const char *)
{
    not_yet(cmop, "cm_set_predefined_definevar");
}
