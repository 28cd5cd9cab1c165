/*
** Pool identifiers and the visit of every pool of a deal tree. Both are
** still to come: their entry points raise "not yet supported".
*/
#include "engine/workers/cmoisubs.h"

#include "engine/runtime/cmoerr.h"

void cm_gen_unique_pip_id(CMO *cmop, POOL_INFO *, int, char *)
{
    cm_not_yet_supported(cmop, "cm_gen_unique_pip_id");
}

int cmoi_count_npools(CMO *cmop, struct QELM *, CMOI_POOL_VISIT_FCN)
{
    cm_not_yet_supported(cmop, "cmoi_count_npools");
    return 0;
}
