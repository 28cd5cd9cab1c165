/*
** The deal functions of the num family. Not built yet: the evaluator raises
** "cm_eval_fcn_num: not yet supported".
*/
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl_frame.h"

double cm_eval_fcn_num(CMO *cmop, EXPR, int, double *, int)
{
    cm_not_yet_supported(cmop, "cm_eval_fcn_num");
    return 0.0;
}
