/*
** CDO tests of the cash-flow run interface: the services deal loading
** calls. Not built yet: each raises "<function>: not yet supported".
*/
#include "engine/collat/cmocollat_later.h"
#include "engine/load/cmorecords.h"

void cm_calc_cdotest(CMO *cmop, int) { cm_not_yet_supported(cmop, "cm_calc_cdotest"); }

double cm_cdotest_calc_wavg_rate_with_tbl(CMO *cmop, int, int, const char *, const char *, const char *, const char *,
                                          EXPR, int)
{
    cm_not_yet_supported(cmop, "cm_cdotest_calc_wavg_rate_with_tbl");
    return 0.0;
}
