/*
** Symbol evaluation not built yet: the defined-variable test. Until the
** symbol tables land it raises "cm_has_definedvar: not yet supported" (a
** weak definition, replaced by the tables' own).
*/
#include "engine/parse/cmoinfo.h"
#include "engine/runtime/cmoerr.h"

__attribute__((weak)) int cm_has_definedvar(CMO *cmop, const char *)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_has_definedvar: not yet supported", "", "");
    return 0;
}

__attribute__((weak)) int cm_symbl_check_in_expr(CMO *cmop, int, EXPR)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_symbl_check_in_expr: not yet supported", "", "");
    return 0;
}

/* A deal that does not collect index dependencies has nothing to add; the
** collection itself comes with the symbol evaluators. */
__attribute__((weak)) void cmo_check_zone_index_dependency(CMO *cmop, int32_t *, int32_t **)
{
    if (!cmop->cmo_tr_indexdeps_all) return;
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cmo_check_zone_index_dependency: not yet supported", "", "");
}
