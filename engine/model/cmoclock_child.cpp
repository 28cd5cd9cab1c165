/*
** Deal-clock services between a parent deal and its child deals, not
** built yet: each raises "<function>: not yet supported". Weak, so that
** a test may put a double in their place.
*/
#include <string>

#include "engine/model/cmoclock_child.h"
#include "engine/runtime/cmoerr.h"

namespace {
void not_yet(CMO *cmop, const char *fn)
{
    std::string msg = std::string(fn) + ": not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}
} // namespace

__attribute__((weak)) int cmo_diff_curper_to_child(CMO *parentp, CMO *)
{
    not_yet(parentp, "cmo_diff_curper_to_child");
    return 0;
}

__attribute__((weak)) int64_t cm_cdu_date_parent_to_child(CMO *parentp, CMO *, int64_t)
{
    not_yet(parentp, "cm_cdu_date_parent_to_child");
    return 0;
}

__attribute__((weak)) int cm_determine_child_use_hist(CMO *childp, CMO *, struct DEALREF *, int64_t, int *)
{
    not_yet(childp, "cm_determine_child_use_hist");
    return 0;
}

__attribute__((weak)) int64_t cm_determine_child_adj_settle_date(CMO *parentp, struct DEALREF *, CMO *, int64_t)
{
    not_yet(parentp, "cm_determine_child_adj_settle_date");
    return 0;
}

