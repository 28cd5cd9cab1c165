/*
** Index dependencies of tranches: kept by tranche accounting, which is not
** built yet.
*/
#include "engine/model/cmoacct.h"
#include "engine/parse/cmorecords.h"

void cmo_push_index_dependency(CMO *cmop, struct TRANCHE *, int, const char *)
{
    cm_not_yet_supported(cmop, "cmo_push_index_dependency");
}
