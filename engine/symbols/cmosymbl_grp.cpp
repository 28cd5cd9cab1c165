/*
** The deal functions of the group family. Not built yet: the evaluator raises
** "cm_eval_fcn_grp: not yet supported".
*/
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl_frame.h"

double cm_eval_fcn_grp(CMO *cmop, EXPR, int, double *, int)
{
    cm_not_yet_supported(cmop, "cm_eval_fcn_grp");
    return 0.0;
}
