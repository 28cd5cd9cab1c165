/*
** Deal clock and update-file history: choosing and opening update files. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"

void cm_force_calc_latest_cdu_date(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_force_calc_latest_cdu_date");
}
