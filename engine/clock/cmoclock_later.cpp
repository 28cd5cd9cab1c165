/*
** Deal-clock services not built yet: the deal's payment clock and the
** period of a payment date. Until the deal clock lands these raise
** "<function>: not yet supported".
*/
#include <string>

#include "engine/records/cmoexpense.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/cmoloandate.h"
#include "engine/runtime/cmoerr.h"

namespace {
void not_yet(CMO *cmop, const char *fn)
{
    std::string msg = std::string(fn) + ": not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}
} // namespace


/* The two clock services a deal amendment applies through. Weak: the
** amendment tests replace them with the recording double in
** tests/support/clock_double.cpp. */
__attribute__((weak)) int cm_set_deal_terminate_date(CMO *cmop, int64_t, int)
{
    not_yet(cmop, "cm_set_deal_terminate_date");
    return 0;
}

__attribute__((weak)) int cm_set_deal_reinv_end_date(CMO *cmop, int64_t)
{
    not_yet(cmop, "cm_set_deal_reinv_end_date");
    return 0;
}


