/*
** The deal-formula parse entry, not built yet: until it lands
** cm_pars_expr_full raises "cm_pars_expr_full: not yet supported" (a weak
** definition, replaced by the parse entry's own).
*/
#include "engine/parse/cmoinfo.h"
#include "engine/runtime/cmoerr.h"

__attribute__((weak)) EXPR cm_pars_expr_full(CMO *cmop, int, int, int, int, int)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_pars_expr_full: not yet supported", "", "");
    return nullptr;
}

__attribute__((weak)) double cm_eval_expr(CMO *cmop, EXPR)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_eval_expr: not yet supported", "", "");
    return 0.0;
}
