/*
** Tranche, class, group and credit records. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmopars2.h"
#include "engine/parse/cmorecords.h"

void pars_distribution(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "pars_distribution");
}

void cm_pars_miscvars(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_miscvars");
}

void cm_pars_cdu_variance(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_cdu_variance");
}
