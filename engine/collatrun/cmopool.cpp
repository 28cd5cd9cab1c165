/*
** Pool calculator bridge: deals built from agency pool data. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/collat/cmocollat_later.h"
#include "engine/load/cmorecords.h"

void cm_pars_mbspool(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_pars_mbspool");
}

void cm_calc_1st_per_trunc_frac(CMO *cmop, POOL_INFO *, int64_t, int *)
{
    cm_not_yet_supported(cmop, "cm_calc_1st_per_trunc_frac");
}

void cm_adjust_mbs_delay_info(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_adjust_mbs_delay_info");
}

int cm_mbspool_factor_exist(CMO *cmop, int, int)
{
    cm_not_yet_supported(cmop, "cm_mbspool_factor_exist");
    return 0;
}
