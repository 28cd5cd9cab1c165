/*
** The own handle of a child deal, not built yet: each function raises
** "<function>: not yet supported". Weak: the deal-tree tests replace them.
*/
#include "engine/load/cmodealref_svc.h"
#include "engine/load/cmorecords.h"

__attribute__((weak)) void *cmoi_init_rump_qelmp(CMO *childp)
{
    cm_not_yet_supported(childp, "cmoi_init_rump_qelmp");
    return nullptr;
}

__attribute__((weak)) void cmoi_fill_rump_qelmp(CMO *childp, int)
{
    cm_not_yet_supported(childp, "cmoi_fill_rump_qelmp");
}
