/*
** The update-file writer's row routines (placeholders until the writer is
** built): the in-memory deal text writes its pool lines and update rows
** through them.
*/
#include "engine/cduwrite/qelmwcdu.h"

#include "engine/load/cmorecords.h"

void qelm_write_cdu_1pool(CMO *cmop, std::string *textp, const INSTRUCT_POOL_INFO *ipip)
{
    (void)textp;
    (void)ipip;
    cm_not_yet_supported(cmop, "qelm_write_cdu_1pool");
}

void qelm_write_cdu_rows(CMO *cmop, std::string *textp, const INSTRUCT_TRBLKU_INFO *itrup)
{
    (void)textp;
    (void)itrup;
    cm_not_yet_supported(cmop, "qelm_write_cdu_1dst");
}
