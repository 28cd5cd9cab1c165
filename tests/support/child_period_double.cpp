/*
 * Asks the test's hook for the parent-to-child period difference when it is set, otherwise the
 * deal clock.
 */
#include "support/child_period_double.h"

#include "engine/clock/cmoclock_child.h"

int (*testsupport::child_per_diff_fn)(CMO *, CMO *) = nullptr;

int cmo_diff_curper_to_child(CMO *parentp, CMO *childp)
{
    if (testsupport::child_per_diff_fn) return testsupport::child_per_diff_fn(parentp, childp);
    return cm_clock_child_diff_curper(parentp, childp);
}
