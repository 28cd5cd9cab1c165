/*
** The deal functions of the tranche family. Not built yet: the evaluator raises
** "cm_eval_fcn_tr: not yet supported".
*/
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl_frame.h"

double cm_eval_fcn_tr(CMO *cmop, EXPR, int, double *, int)
{
    cm_not_yet_supported(cmop, "cm_eval_fcn_tr");
    return 0.0;
}
