/*
** Merge text. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/parse/cmorecords.h"

int cm_start_merge_into_cdi(CMO *cmop, int, int)
{
    cm_not_yet_supported(cmop, "cm_start_merge_into_cdi");
    return 0;
}

void cm_addto_cmomerge(CMO *cmop, int, const char *)
{
    cm_not_yet_supported(cmop, "cm_addto_cmomerge");
}
