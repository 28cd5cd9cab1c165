/*
** The additional-information interface's dispatcher (placeholder until the
** interface is built): its loan-history requests read a deal's CDL file
** through cm_cdl_open and cm_cdl_getdata.
*/
#include "engine/api/cmoaddlinfo.h"

#include "engine/parse/cmorecords.h"

int cm_get_addl_info(CMO *cmop, void *requestp)
{
    (void)requestp;
    cm_not_yet_supported(cmop, "cm_get_addl_info");
    return 1;
}
