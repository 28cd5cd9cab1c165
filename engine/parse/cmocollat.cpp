/*
** Collateral and loan-term records. Not built yet: each function raises the
** fatal error "<function>: not yet supported". cm_setup_bdcenter_TS is a weak
** definition because the tests replace it with a double that registers a
** centre without holidays (tests/support/bdcenter_double.cpp).
*/
#include "engine/parse/cmoinfo.h"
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

__attribute__((weak)) BDCENTER *cm_setup_bdcenter_TS(void *, CMO *cmop, const char *, int)
{
    cm_not_yet_supported(cmop, "cm_setup_bdcenter_TS");
    return nullptr;
}

/* Scenario vectors come with the loan-term records; two callers still use
** two forms of the reader (a speed vector of at most max_periods values, and
** the kind/result/flag form), which its builder makes one. */
int cm_pars_scenario_vect(CMO *cmop, int, double *)
{
    cm_not_yet_supported(cmop, "cm_pars_scenario_vect");
    return 0;
}

int cm_pars_scenario_vect(CMO *cmop, int, void *, int)
{
    cm_not_yet_supported(cmop, "cm_pars_scenario_vect");
    return 0;
}

void pars_prephist(CMO *cmop, double *, int) { cm_not_yet_supported(cmop, "pars_prephist"); }

void pars_1moprephist(CMO *cmop, double *, int) { cm_not_yet_supported(cmop, "pars_1moprephist"); }

void cm_pars_special_servfee_intratep(CMO *cmop, void **, const char *)
{
    cm_not_yet_supported(cmop, "cm_pars_special_servfee_intratep");
}
