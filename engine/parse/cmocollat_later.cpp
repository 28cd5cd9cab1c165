/*
** Collateral and loan-term readers not built yet: the business-day rule
** reader, the business-centre loader and the scenario-vector reader. Until
** they land these raise "<function>: not yet supported" (weak definitions,
** replaced by the readers' own).
*/
#include "engine/parse/cmoinfo.h"
#include "engine/runtime/cmoerr.h"

#include <string>

namespace {
void not_yet(CMO *cmop, const char *fn)
{
    std::string msg = std::string(fn) + ": not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}
} // namespace

__attribute__((weak)) BUSINESSDAY *cmo_pars_businessday(CMO *cmop, int, int *)
{
    not_yet(cmop, "cmo_pars_businessday");
    return nullptr;
}

__attribute__((weak)) BDCENTER *cm_setup_bdcenter_TS(void *, CMO *cmop, const char *, int)
{
    not_yet(cmop, "cm_setup_bdcenter_TS");
    return nullptr;
}

__attribute__((weak)) int cm_pars_scenario_vect(CMO *cmop, int, double *)
{
    not_yet(cmop, "cm_pars_scenario_vect");
    return 0;
}
