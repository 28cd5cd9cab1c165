// Replaces the deal clock's services that deal amendments apply through:
// the dates are recorded and stored in the deal.
#include "support/clock_double.h"

#include "engine/load/cmoinfo.h"

namespace testsupport {
ClockCalls &clock_calls()
{
    static ClockCalls calls;
    return calls;
}
} // namespace testsupport

int cm_set_deal_terminate_date(CMO *cmop, int64_t date, int)
{
    testsupport::clock_calls().terminate_dates.push_back(date);
    const bool changed = cmop->cmo_deal_terminate_date != date;
    cmop->cmo_deal_terminate_date = date;
    return changed;
}

int cm_set_deal_reinv_end_date(CMO *cmop, int64_t date)
{
    testsupport::clock_calls().reinv_end_dates.push_back(date);
    const bool changed = cmop->cmo_reinv_end_date != date;
    cmop->cmo_reinv_end_date = date;
    return changed;
}
