/*
** The loading driver's questions about a deal's child-deal references and
** the step that explodes pass-through children into their parents.
*/
#include "engine/parse/cmodeal_drive_svc.h"
#include "engine/parse/cmodealref.h"
#include "engine/parse/cmorecords.h"

int cm_count_dealrefs(CMO *cmop)
{
    int n = 0;
    for (const DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) ++n;
    return n;
}

void cm_handle_pass_thru_reremic_etc(CMO *cmop)
{
    if (cm_count_dealrefs(cmop) > 0) cm_not_yet_supported(cmop, "cm_handle_pass_thru_reremic_etc");
}
