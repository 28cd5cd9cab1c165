/*
** Deal-clock conversions not built yet: the period of an update date and
** the filing of reported tranche payments into a tranche's history. Until
** the deal clock lands these raise "<function>: not yet supported" (weak
** definitions, replaced by the clock's own).
*/
#include <string>

#include "engine/parse/cmoinfo.h"
#include "engine/runtime/cmoerr.h"

namespace {
void not_yet(CMO *cmop, const char *fn)
{
    std::string msg = std::string(fn) + ": not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}
} // namespace

__attribute__((weak)) int cm_cdu_date_to_curper(CMO *cmop, int64_t)
{
    not_yet(cmop, "cm_cdu_date_to_curper");
    return 0;
}

__attribute__((weak)) void cm_fill_t_hist_vreported(CMO *cmop, TRANCHE *, int, const T_REPORTED *, int)
{
    not_yet(cmop, "cm_fill_t_hist_vreported");
}

__attribute__((weak)) void cm_setup_deal_abs_clock_info(CMO *cmop) { not_yet(cmop, "cm_setup_deal_abs_clock_info"); }

__attribute__((weak)) int cm_deal_paydate_to_curper(CMO *cmop, int64_t)
{
    not_yet(cmop, "cm_deal_paydate_to_curper");
    return 0;
}
