/*
** The value of a dated schedule at a date: each value holds after the
** previous date up to and including its own. Lookups walk from the
** schedule's cursor, which moves with the dates asked for.
*/
#include "engine/records/cmosched_val.h"

#include <string>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"

namespace {
enum { CTX_PMT_SCHED = 9152, CTX_NO_LIMIT_FIRST = 9100, CTX_NO_LIMIT_LAST = 9103 };
constexpr double kNoLimit = 9999999.0;
} // namespace

double cm_schedule_val(CMO *cmop, SCHED *schedp, long date, int must_be_defined)
{
    const int n = schedp->sched_nvals;
    if (!schedp->sched_vdates || !schedp->sched_vvals || n <= 0) {
        if (must_be_defined)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("Schedule \"%s\" value used before defined", cm_longname(schedp->sched_name)).c_str(),
                      "", "");
        return 0.0;
    }
    if (date < schedp->sched_vdates[0]) {
        const int ctx = schedp->sched_ruletype;
        if (ctx == CTX_PMT_SCHED) return 0.0;
        if (ctx >= CTX_NO_LIMIT_FIRST && ctx <= CTX_NO_LIMIT_LAST) return kNoLimit;
        return schedp->sched_vvals[0];
    }
    int i = schedp->sched_cursor;
    if (i < 0) i = 0;
    if (i >= n) i = n - 1;
    while (i > 0 && date < schedp->sched_vdates[i]) i--;
    while (date > schedp->sched_vdates[i]) {
        if (i + 1 >= n) {
            schedp->sched_cursor = n - 1;
            return 0.0;
        }
        i++;
    }
    schedp->sched_cursor = i;
    return schedp->sched_vvals[i];
}
