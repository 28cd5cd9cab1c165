/*
** Collateral groups' own cash-flow calculation. Not built yet.
*/
#include "engine/parse/cmodeal_drive_svc.h"
#include "engine/parse/cmorecords.h"

void cm_set_group_skip_calc_cfs(CMO *cmop, int) { cm_not_yet_supported(cmop, "cm_set_group_skip_calc_cfs"); }

