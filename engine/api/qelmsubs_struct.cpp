/*
** qelm_make_struct: records built from text for the host. Not built yet;
** the collateral transactions reach it for the asset of a REF line, and a
** test double replaces it.
*/
#include "engine/api/qelm_handle_min.h"
#include "engine/collat/cmocdx.h"
#include "engine/load/cmorecords.h"

__attribute__((weak)) int qelm_make_struct(QELM *qelmp, int, const char *, void **)
{
    if (qelmp && qelmp->qelm_cmop) cm_not_yet_supported(qelmp->qelm_cmop, "qelm_make_struct");
    cm_dead_errdie("qelm_make_struct: not yet supported");
}
