#include "support/child_period_double.h"

#include "engine/model/cmoclock_child.h"
#include "engine/runtime/cmoerr.h"

int (*testsupport::child_per_diff_fn)(CMO *, CMO *) = nullptr;

int cmo_diff_curper_to_child(CMO *parentp, CMO *childp)
{
    if (testsupport::child_per_diff_fn) return testsupport::child_per_diff_fn(parentp, childp);
    cm_errdie(parentp, CM_ERRLEVEL_FATAL, nullptr, "cmo_diff_curper_to_child: not yet supported", "", "");
    return 0;
}
