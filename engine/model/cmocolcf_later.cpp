/*
** Services of the collateral cash-flow drivers that the pool completion
** calls; not built yet.
*/
#include "engine/parse/cmocollat_svc.h"
#include "engine/parse/cmorecords.h"

void cmo_max_cf_vectsize_err(CMO *cmop, const char *, int) { cm_not_yet_supported(cmop, "cmo_max_cf_vectsize_err"); }

/* ---- Services the collateral terms of a deal tree call ---- */
#include "engine/parse/cmocollat_terms.h"

void cm_set_max_pools_lifeterm(CMO *cmop)
{
    /* A deal without pools has no pool life term to set. */
    if (cmop->cmo_mpip) cm_not_yet_supported(cmop, "cm_set_max_pools_lifeterm");
}

int cm_calc_nonmonthly_remterm_ext(CMO *cmop, int, int)
{
    /* A deal paying monthly, with no payer paying less often, needs no extra months. */
    if (cmop->cmo_dealclock.dealclock_payfreq > 1 || cmop->cmo_less_than_monthly_payer)
        cm_not_yet_supported(cmop, "cm_calc_nonmonthly_remterm_ext");
    return 0;
}

int cm_nmos_till_termdate(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_nmos_till_termdate");
    return 0;
}
