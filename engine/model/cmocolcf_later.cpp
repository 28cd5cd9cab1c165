/*
** Services of the collateral cash-flow drivers that the pool completion
** calls; not built yet.
*/
#include <algorithm>

#include "engine/parse/cmocollat_svc.h"
#include "engine/parse/cmorecords.h"

void cmo_max_cf_vectsize_err(CMO *cmop, const char *, int) { cm_not_yet_supported(cmop, "cmo_max_cf_vectsize_err"); }

/* ---- Services the collateral terms of a deal tree call ---- */
#include "engine/model/cmoclock.h"
#include "engine/parse/cmocollat_terms.h"
#include "engine/parse/cmoinfo.h"
#include "sys/compdate.h"

/* The pools' life term from their remaining term (cmo_max_remterm holds the
** pools' longest): counted from the run's first period, or from the first
** period itself for a simulated paid-down update. */
void cm_set_max_pools_lifeterm(CMO *cmop)
{
    const int32_t rem = cmop->cmo_max_remterm;
    const int32_t life = cmop->cmo_simulating_paiddown == 1 ? std::max(cmop->cmo_first_curper, rem)
                                                            : rem + cmop->cmo_first_curper - 1;
    cmop->cmo_max_lifeterm = std::max({cmop->cmo_max_lifeterm, (int32_t)life, (int32_t)cmop->cmo_max_origterm});
}

int cm_calc_nonmonthly_remterm_ext(CMO *cmop, int, int)
{
    /* A deal paying monthly, with no payer paying less often, needs no extra months. */
    if (cmop->cmo_dealclock.dealclock_payfreq > 1 || cmop->cmo_less_than_monthly_payer)
        cm_not_yet_supported(cmop, "cm_calc_nonmonthly_remterm_ext");
    return 0;
}

/* Periods from the run's first period through the later of the termination
** dates, one more when the date lies after its month's pay day. */
int cm_nmos_till_termdate(CMO *cmop)
{
    const int64_t d = std::max(cmop->cmo_terminate_date, cmop->cmo_orig_terminate_date);
    const int first = cmop->cmo_first_curper > 0 ? cmop->cmo_first_curper : 1;
    const int m = modiff_yyyymmdd(d, cm_curper_to_deal_paydate(cmop, first));
    return m + (cm_need_extend_deal_terminate_curper(cmop, d) ? 2 : 1);
}
