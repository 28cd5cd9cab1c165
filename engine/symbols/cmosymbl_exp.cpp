/*
** The deal functions of the exp family, by their position in
** lcl_fcnnames_exp. Each comes with its own evaluator; until then a call
** raises "cm_eval_fcn_exp: <name>: not yet supported".
*/
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"

double cm_eval_fcn_exp(CMO *cmop, EXPR, int pos, double *, int)
{
    cm_not_yet_supported(cmop, "cm_eval_fcn_exp", lcl_fcnnames_exp[pos]);
}
