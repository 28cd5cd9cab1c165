/*
** Reference tables, indices and calendars: their deal records. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmoreftab.h"

void cm_pars_initindex(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_initindex");
}

void cm_pars_taxindex(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_taxindex");
}

void cm_pars_internal_idx_info(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_internal_idx_info");
}
