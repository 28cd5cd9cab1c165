/*
** Symbol evaluation not built yet: the symbol check of a formula and the
** index dependencies of a zone. Until the symbol evaluators land these
** raise "<function>: not yet supported".
*/
#include "engine/parse/cmoinfo.h"
#include "engine/runtime/cmoerr.h"

/* Weak: tests put a double in its place (tests/support/symbl_check_double.cpp). */
__attribute__((weak)) int cm_symbl_check_in_expr(CMO *cmop, int, EXPR)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_symbl_check_in_expr: not yet supported", "", "");
    return 0;
}

/* A deal that does not collect index dependencies has nothing to add; the
** collection itself comes with the symbol evaluators. */
void cmo_check_zone_index_dependency(CMO *cmop, int32_t *, int32_t **)
{
    if (!cmop->cmo_tr_indexdeps_all) return;
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cmo_check_zone_index_dependency: not yet supported", "", "");
}
