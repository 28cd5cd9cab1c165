/*
** Tranche, class, group and credit records. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmopars2.h"
#include "engine/parse/cmorecords.h"

void cm_pars_resfund(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_resfund");
}

void pars_credit_enhancement(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "pars_credit_enhancement");
}



/* The claim buckets of a credit enhancement come with its records. */
int cm_get_cred_cbtp(CMO *cmop, struct CREDIT_ENHANCEMENT *, const char *)
{
    cm_not_yet_supported(cmop, "cm_get_cred_cbtp");
    return -1;
}

