/*
** The deal database index: its error function.
*/
#include "engine/dealdb/cmodbinf.h"

#include "engine/api/qelm.h"
#include "engine/runtime/cmoerr.h"
#include "engine/load/cmorecords.h"

void cmodbinf_errdie(const char *msg)
{
    if (!msg) msg = "";
    qelm_errdie(msg);
    /* The dead path calls the global fatal hook, which is qelm_errdie itself
    ** until the host installs another: the host hears of the error once. */
    if (gDeadErrdieFcn == qelm_errdie) norvasys_quit(msg);
    cm_dead_errdie(msg);
}

const char *cm_dealdb_find_alt_id(CMO *cmop, const char *, int)
{
    cm_not_yet_supported(cmop, "cm_dealdb_find_alt_id");
    return nullptr;
}

int cmo_get_tr_altid(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cmo_get_tr_altid");
    return 0;
}
