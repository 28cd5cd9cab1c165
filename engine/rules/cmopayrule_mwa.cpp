/*
** The schedule-context check by schedule number, which the make-whole
** records call while they are read: the number is looked up (a number the
** deal has no schedule for raises "Bad schedule # %d.") and the schedule's
** rule context is recorded or checked as for a payment rule's schedule.
*/
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoutil.h"

void valid_schedtype(CMO *cmop, int schedno, int context)
{
    if (SCHED *schedp = cmo_schedno_p(cmop, schedno)) valid_schedtype(cmop, schedp, context);
}
