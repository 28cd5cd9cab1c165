/*
** Tranche, class, group and credit records. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmorecords.h"

void pars_distribution(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "pars_distribution");
}

void cm_pars_resfund(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_resfund");
}

void cm_pars_miscvars(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_miscvars");
}

void cm_pars_excessint(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_excessint");
}

void cm_pars_cdu_variance(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_cdu_variance");
}

void pars_delinq(CMO *cmop)
{
    cm_not_yet_supported(cmop, "pars_delinq");
}

void pars_hazbankfraud(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "pars_hazbankfraud");
}

void pars_credit_enhancement(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "pars_credit_enhancement");
}

void cm_pars_fees(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_pars_fees");
}

void cm_pars_grouplstat(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_grouplstat");
}

void make_class_pseudo_tranches(CMO *cmop)
{
    if (!cmop->cmo_first_classp) return; /* a deal without classes has no class pseudo tranches */
    cm_not_yet_supported(cmop, "make_class_pseudo_tranches");
}


void cm_pars_group_intshort(CMO *cmop, int, int) { cm_not_yet_supported(cmop, "cm_pars_group_intshort"); }

/* The claim buckets of a credit enhancement come with its records. */
int cm_get_cred_cbtp(CMO *cmop, struct CREDIT_ENHANCEMENT *, const char *)
{
    cm_not_yet_supported(cmop, "cm_get_cred_cbtp");
    return -1;
}

