/*
** Runs of a child deal's cash flows on behalf of its parent. See
** cmoi_childrun.h.
*/
#include "engine/cfrun/cmoi_childrun.h"

#include "engine/runtime/cmoerr.h"

void cm_run_timeseries_child_cf(CMO *cmop, CMO *, const char *)
{
    cm_not_yet_supported(cmop, "cm_run_timeseries_child_cf");
}

void cm_run_pmt_to_pmt_child_cf(CMO *childp, int per)
{
    if (childp->cmo_child_last_run_per >= per) return;
    cm_not_yet_supported(childp, "cm_run_pmt_to_pmt_child_cf");
}
