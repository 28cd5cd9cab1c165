/*
** The collateral groups' state lines of an update file: shifting interest,
** delinquency losses, loan-status tables and delinquency codes.
** Not written yet: each raises "<function>: not yet supported" (weak, so
** that the writer's own tests can stand in for them).
*/
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/runtime/cmoerr.h"

__attribute__((weak)) void wcdu_write_group_states(WCDU_STATE *ws) { cm_not_yet_supported(ws->ws_cmop, "wcdu_write_group_states"); }

__attribute__((weak)) void wcdu_write_group_tables(WCDU_STATE *ws) { cm_not_yet_supported(ws->ws_cmop, "wcdu_write_group_tables"); }
