#include "support/child_dates_double.h"

#include "engine/model/cmoclock_child.h"
#include "engine/runtime/cmoerr.h"

int64_t (*testsupport::child_cdu_date_fn)(CMO *, CMO *, int64_t) = nullptr;
int64_t (*testsupport::child_adj_settle_fn)(CMO *, CMO *, int64_t) = nullptr;

namespace {
int64_t not_yet(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    return 0;
}
} // namespace

int64_t cm_cdu_date_parent_to_child(CMO *parentp, CMO *childp, int64_t date)
{
    if (testsupport::child_cdu_date_fn) return testsupport::child_cdu_date_fn(parentp, childp, date);
    return not_yet(parentp, "cm_cdu_date_parent_to_child: not yet supported");
}

int64_t cm_determine_child_adj_settle_date(CMO *parentp, struct DEALREF *, CMO *childp, int64_t date)
{
    if (testsupport::child_adj_settle_fn) return testsupport::child_adj_settle_fn(parentp, childp, date);
    return not_yet(parentp, "cm_determine_child_adj_settle_date: not yet supported");
}
