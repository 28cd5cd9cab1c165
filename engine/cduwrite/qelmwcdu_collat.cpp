/*
** The index history and the collateral section of an update file.
** Not written yet: each raises "<function>: not yet supported" (weak, so
** that the writer's own tests can stand in for them).
*/
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/runtime/cmoerr.h"

__attribute__((weak)) void wcdu_write_collateral(WCDU_STATE *ws) { cm_not_yet_supported(ws->ws_cmop, "wcdu_write_collateral"); }
