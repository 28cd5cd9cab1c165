/*
** The deal functions of the block family. Not built yet: the evaluator raises
** "cm_eval_fcn_blk: not yet supported".
*/
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl_frame.h"

double cm_eval_fcn_blk(CMO *cmop, int, double *, int)
{
    cm_not_yet_supported(cmop, "cm_eval_fcn_blk");
    return 0.0;
}
