/*
** Collateral and loan-term records. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/parse/cmorecords.h"

void cm_pars_collat(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_pars_collat");
}

void cm_pars_reinv_collat(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_reinv_collat");
}

void cm_pars_master_collat(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_master_collat");
}

void cm_pars_upd_master_collat(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_upd_master_collat");
}

void cm_pars_benefit_program(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_pars_benefit_program");
}

void cmo_update_group_from_pip(CMO *cmop, void *)
{
    cm_not_yet_supported(cmop, "cmo_update_group_from_pip");
}

/* The day-count phrase at the cursor (mode 1: no block); comes with the
** loan-term records. */
__attribute__((weak)) int cmo_pars_daycount(CMO *cmop, void *, int)
{
    cm_not_yet_supported(cmop, "cmo_pars_daycount");
    return 0;
}

/* Scenario vectors come with the loan-term records. */
__attribute__((weak)) int cm_pars_scenario_vect(CMO *cmop, int, void *, int)
{
    cm_not_yet_supported(cmop, "cm_pars_scenario_vect");
    return 0;
}
