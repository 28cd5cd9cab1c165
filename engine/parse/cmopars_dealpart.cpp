/*
** Partial groups and deal parts. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/parse/cmorecords.h"

void cm_make_dealpart_vectors(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_make_dealpart_vectors");
}
