/*
** Pool calculator bridge: deals built from agency pool data. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/parse/cmorecords.h"

void cm_pars_mbspool(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_pars_mbspool");
}

void cm_adjust_mbs_delay_info(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_adjust_mbs_delay_info");
}
