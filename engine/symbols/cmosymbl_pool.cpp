/*
** The values of the current loan that LOAN, POOL and ASSET read, and the
** loan's own month that CURMONTH gives inside a loan formula. Not built
** yet: "cmo_eval_pool_symnames: not yet supported".
*/
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"

double cmo_eval_pool_symnames(CMO *cmop, EXPR, int, int, int, const double *, int)
{
    cm_not_yet_supported(cmop, "cmo_eval_pool_symnames");
    return 0.0;
}
