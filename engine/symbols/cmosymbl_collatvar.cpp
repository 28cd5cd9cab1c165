/*
** The values of COLLAT #vars: sums and weighted averages over the loans of
** the period. Not built yet: "cm_eval_collat_definevar: not yet supported".
*/
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"

double cm_eval_collat_definevar(CMO *cmop, DEFINEVAR *, int)
{
    cm_not_yet_supported(cmop, "cm_eval_collat_definevar");
    return 0.0;
}
