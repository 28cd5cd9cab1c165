/*
** PAY, FROM and SUBJECT TO statements of the payment rules: their own
** grammars. Not built yet: each raises "<function>: not yet supported".
*/
#include "engine/parse/cmopayrule.h"
#include "engine/runtime/cmoerr.h"

void pars_rule_pay(CMO *cmop, PAY_RULE *, int)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "pars_rule_pay: not yet supported", "", "");
}

void pars_rule_from(CMO *cmop, PAY_RULE *)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "pars_rule_from: not yet supported", "", "");
}

void pars_rule_subject(CMO *cmop, PAY_RULE *)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "pars_rule_subject: not yet supported", "", "");
}
