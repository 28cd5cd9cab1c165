/*
** The update-file writer's pool line (a placeholder until the writer is
** built): the in-memory deal text writes its pool lines through it.
*/
#include "engine/cduwrite/qelmwcdu.h"

#include "engine/load/cmorecords.h"

void qelm_write_cdu_1pool(CMO *cmop, std::string *textp, const INSTRUCT_POOL_INFO *ipip)
{
    (void)textp;
    (void)ipip;
    cm_not_yet_supported(cmop, "qelm_write_cdu_1pool");
}
