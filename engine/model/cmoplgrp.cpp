/*
** Collateral groups. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/parse/cmorecords.h"

void cm_setup_group(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_setup_group");
}
