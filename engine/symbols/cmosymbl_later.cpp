/*
** Symbol evaluation not built yet: the index dependencies of a zone.
** Until the symbol evaluators land it raises "<function>: not yet supported".
*/
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmoerr.h"

/* A deal that does not collect index dependencies has nothing to add; the
** collection itself comes with the symbol evaluators. */
void cmo_check_zone_index_dependency(CMO *cmop, int32_t *, int32_t **)
{
    if (!cmop->cmo_tr_indexdeps_all) return;
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cmo_check_zone_index_dependency: not yet supported", "", "");
}
