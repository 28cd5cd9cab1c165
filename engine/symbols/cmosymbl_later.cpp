/*
** Symbol evaluation not built yet: the value of a credit enhancement, the
** shifting-interest fractions and the balance-weighted collateral rate of
** a group. Until their evaluators land they raise "<function>: not yet
** supported".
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

