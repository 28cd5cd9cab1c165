/*
** Update-file reading: the AS OF line and supplementary information. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/parse/cmorecords.h"

void cm_pars_cdu_asof_line(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_pars_cdu_asof_line");
}

void cm_pars_cdu_sup_info(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_cdu_sup_info");
}
