/*
** Interface workers: the typical rule set of an information-only deal. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/load/cmorecords.h"

void cm_build_set_of_typical_rules(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_build_set_of_typical_rules");
}
