/*
** Tranche accounting: tax trusts. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/load/cmorecords.h"

void cm_pars_taxinfo(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_taxinfo");
}
