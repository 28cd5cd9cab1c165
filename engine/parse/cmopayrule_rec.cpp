/*
** Payment-rule records and deal validation. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/parse/cmocollat_later.h"
#include "engine/parse/cmopiexpr.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmopayrule.h"

void cm_pars_expense(CMO *cmop, int, int)
{
    cm_not_yet_supported(cmop, "cm_pars_expense");
}

void cm_pars_trigger(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_trigger");
}



