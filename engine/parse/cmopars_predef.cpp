/*
** Predefined variables and the parse-control callback. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/parse/cmorecords.h"

void cm_call_parse_control_fcn(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_call_parse_control_fcn");
}
