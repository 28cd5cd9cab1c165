/*
** Symbol evaluation not built yet: the index dependencies of a zone, the
** value of a credit enhancement, the shifting-interest fractions and the
** balance-weighted collateral rate of a group. Until their evaluators land
** they raise "<function>: not yet supported".
*/
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"

double cmsymbl_credit_val(CMO *cmop, struct CREDIT_ENHANCEMENT *)
{
    cm_not_yet_supported(cmop, "cmsymbl_credit_val", "credit-enhancement values");
}

double cm_shiftint_frac(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_shiftint_frac", "shifting interest");
}

double cm_shiftint_reduce_pct_sched_val(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_shiftint_reduce_pct_sched_val", "shifting interest");
}

void cmsymblfunc_coll_rate(CMO *cmop, int, int, int, int, double *, double *)
{
    cm_not_yet_supported(cmop, "cmsymblfunc_coll_rate", "balance-weighted group collateral rates");
}

/* A deal that does not collect index dependencies has nothing to add; the
** collection itself comes with the symbol evaluators. */
void cmo_check_zone_index_dependency(CMO *cmop, int32_t *, int32_t **)
{
    if (!cmop->cmo_tr_indexdeps_all) return;
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cmo_check_zone_index_dependency: not yet supported", "", "");
}
