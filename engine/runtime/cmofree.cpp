/*
** Deal destructors. Those of records not built yet raise "<function>: not
** yet supported" with the deal: nothing of theirs can exist yet, so a call
** means a record from elsewhere.
*/
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"

namespace {
[[noreturn]] void not_yet(CMO *cmop, const char *what)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, what, "", "");
    cm_dead_errdie(what);
}
} // namespace

void cm_cfassum_free(CMO *cmop, CFASSUM **) { not_yet(cmop, "cm_cfassum_free: not yet supported"); }
