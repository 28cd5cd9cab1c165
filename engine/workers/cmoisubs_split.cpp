/*
** Pool splits. A split writes the pool as update-file pool lines scaled by
** each fraction and reads them back as the parts, so it waits for the
** collateral pool-line writer; until then both directions raise
** "<function>: not yet supported".
*/
#include "engine/workers/cmoisubs_split.h"

#include "engine/runtime/cmoerr.h"

int cm_split_pip(QELM *, CMO *cmop, POOL_INFO *, int, const double *, char **)
{
    cm_not_yet_supported(cmop, "cm_split_pip");
    return 0;
}

int cm_reverse_split_pip(QELM *, CMO *cmop, POOL_INFO *, char **)
{
    cm_not_yet_supported(cmop, "cm_reverse_split_pip");
    return 0;
}
