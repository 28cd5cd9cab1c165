/*
** The deal database index: its error function.
*/
#include "engine/dealdb/cmodbinf.h"

#include <cstdio>
#include <cstring>

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"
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

int cm_dealdb_find_alt_id(CMO *cmop, const char *id, int kind, char *out, int outsize)
{
    if (out && outsize > 0) out[0] = '\0';
    if (!cmop || !id || !out || outsize < 1) return 0;
    QELMDBINIT init;
    memset(&init, 0, sizeof init);
    init.qelmdbinit_mode = QELMDB_INIT_UMBSPOOL;
    init.qelmdbinit_path = cmop->cmo_cdi_dir;
    if (cmop->cmo_alterusep) {
        init.qelmdbinit_altfile_fcn = cmop->cmo_alterusep->altu_altfile_fcn;
        init.qelmdbinit_altfile_userp = cmop->cmo_alterusep->altu_altfile_userp;
    }
    QELMDB *qelmdbp = qelmdb_init(&init, 0, QELMDB_INIT_PARMS);
    if (!qelmdbp) return 0;
    char dealname[QELMDB_DEALNAME_OUT_SIZE];
    char trname[QELMDB_TRNAME_OUT_SIZE];
    const int found = qelmdb_altid_search(qelmdbp, id, kind, dealname, trname);
    qelmdb_free(&qelmdbp);
    if (found) snprintf(out, (size_t)outsize, "%s", dealname);
    return found;
}
