/*
** The miscellaneous values, collateral cash-flow history, trigger start
** values, fee tables and dynamic definitions of an update file.
** Not written yet: each raises "<function>: not yet supported" (weak, so
** that the writer's own tests can stand in for them).
*/
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/runtime/cmoerr.h"

__attribute__((weak)) void wcdu_write_misc(WCDU_STATE *ws) { cm_not_yet_supported(ws->ws_cmop, "wcdu_write_misc"); }

/* The MISCVARS rows of a host's update record, appended to the in-memory
** update text. Not written yet. */
void qelm_write_cdu_instruct_misc(QELM *qelmp, std::string *textp, const INSTRUCT_MISC_INFO *imp)
{
    (void)textp;
    (void)imp;
    cm_not_yet_supported(qelmp->qelm_cmop, "qelm_write_cdu_miscvars");
}
