/*
** Deal declarations: the record readers not built yet. Each raises the
** fatal error "<function>: not yet supported".
*/
#include "engine/parse/cmodecl.h"
#include "engine/parse/cmorecords.h"

#include <string>

#include "engine/runtime/cmoerr.h"

void cm_pars_deal_amended(CMO *cmop) { cm_not_yet_supported(cmop, "cm_pars_deal_amended"); }
void cm_pars_deal_related(CMO *cmop, int) { cm_not_yet_supported(cmop, "cm_pars_deal_related"); }
