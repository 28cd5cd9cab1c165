/*
** The miscellaneous values, collateral cash-flow history, trigger start
** values, fee tables and dynamic definitions of an update file.
** Not written yet: each raises "<function>: not yet supported" (weak, so
** that the writer's own tests can stand in for them).
*/
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/runtime/cmoerr.h"

__attribute__((weak)) void wcdu_write_misc(WCDU_STATE *ws) { cm_not_yet_supported(ws->ws_cmop, "wcdu_write_misc"); }
