/*
** Symbol evaluation not built yet: the value of a credit enhancement.
** Until its evaluator lands it raises "<function>: not yet supported".
*/
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"

double cmsymbl_credit_val(CMO *cmop, struct CREDIT_ENHANCEMENT *)
{
    cm_not_yet_supported(cmop, "cmsymbl_credit_val", "credit-enhancement values");
}

