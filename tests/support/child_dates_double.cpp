/*
 * Routes two parent-to-child date conversions through separate hooks, each read at every call, so
 * a test can replace one while the other still runs the library's clock. Hooks are global: set
 * them back to null afterwards.
 */
#include "support/child_dates_double.h"

#include "engine/clock/cmoclock_child.h"

int64_t (*testsupport::child_cdu_date_fn)(CMO *, CMO *, int64_t) = nullptr;
int64_t (*testsupport::child_adj_settle_fn)(CMO *, CMO *, int64_t) = nullptr;

int64_t cm_cdu_date_parent_to_child(CMO *parentp, CMO *childp, int64_t date)
{
    if (testsupport::child_cdu_date_fn) return testsupport::child_cdu_date_fn(parentp, childp, date);
    return cm_clock_child_cdu_date(parentp, childp, date);
}

int64_t cm_determine_child_adj_settle_date(CMO *parentp, struct DEALREF *refp, CMO *childp, int64_t date)
{
    if (testsupport::child_adj_settle_fn) return testsupport::child_adj_settle_fn(parentp, childp, date);
    return cm_clock_child_adj_settle_date(parentp, refp, childp, date);
}
