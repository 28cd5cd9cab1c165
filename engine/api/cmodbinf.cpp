/*
** The deal database index: its error function.
*/
#include "engine/api/cmodbinf.h"

#include "engine/api/qelm.h"
#include "engine/runtime/cmoerr.h"

void cmodbinf_errdie(const char *msg)
{
    if (!msg) msg = "";
    qelm_errdie(msg);
    cm_dead_errdie(msg);
}
