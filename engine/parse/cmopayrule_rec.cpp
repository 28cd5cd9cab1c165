/*
** Payment-rule records and deal validation. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/parse/cmorecords.h"

void cm_pars_expense(CMO *cmop, int, int)
{
    cm_not_yet_supported(cmop, "cm_pars_expense");
}

void cm_pars_trigger(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_trigger");
}

void cm_pars_rules(CMO *cmop, struct PAYRULE_LIST *, int, const char *)
{
    cm_not_yet_supported(cmop, "cm_pars_rules");
}

void cm_validate_defined_but_not_declared(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_validate_defined_but_not_declared");
}

/* Group independence comes with the payment-rule validation. */
int cm_independent_groups(CMO *cmop, int, int)
{
    cm_not_yet_supported(cmop, "cm_independent_groups");
    return 0;
}
