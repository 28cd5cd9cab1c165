/*
** Import runs: the source deal of an IMPORT #var brought up to the period
** whose exported value is read. Not built yet:
** "cm_run_cf_for_import_cmop: not yet supported".
*/
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"

double cm_run_cf_for_import_cmop(CMO *cmop, CMO *, int, int)
{
    cm_not_yet_supported(cmop, "cm_run_cf_for_import_cmop");
    return 0.0;
}
