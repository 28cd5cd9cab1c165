/*
** Deal-clock services not built yet: the deal's payment clock and the
** period of a payment date. Until the deal clock lands these raise
** "<function>: not yet supported".
*/
#include <string>

#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmoloandate.h"
#include "engine/runtime/cmoerr.h"

namespace {
void not_yet(CMO *cmop, const char *fn)
{
    std::string msg = std::string(fn) + ": not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}
} // namespace

void cm_setup_deal_abs_clock_info(CMO *cmop) { not_yet(cmop, "cm_setup_deal_abs_clock_info"); }

int cm_deal_paydate_to_curper(CMO *cmop, int64_t)
{
    not_yet(cmop, "cm_deal_paydate_to_curper");
    return 0;
}

/* The collateral calendar of the deal clock. Weak: tests put a stub clock
** (the update month's YYYYMM with the collateral day) in their place. */
__attribute__((weak)) int64_t cm_cdu_date_to_coll_paydate(CMO *cmop, int64_t)
{
    not_yet(cmop, "cm_cdu_date_to_coll_paydate");
    return 0;
}

__attribute__((weak)) int64_t cm_coll_paydate_to_cdu_date(CMO *cmop, int64_t)
{
    not_yet(cmop, "cm_coll_paydate_to_cdu_date");
    return 0;
}
