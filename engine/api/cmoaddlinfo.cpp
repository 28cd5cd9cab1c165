/*
** The additional-information interface's dispatcher. Only the deal-tree
** partitions request is answered yet; the loan-history requests (CDL
** files through cm_cdl_open and cm_cdl_getdata) and the rest raise
** "cm_get_addl_info: not yet supported".
*/
#include "engine/api/cmoaddlinfo.h"

#include <cstdio>

#include "engine/parse/cmodealref.h"
#include "engine/parse/cmorecords.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* A failed request: the message goes to the deal's message buffer. */
int fail(CMO *cmop, QELM_ADDL_INFO *infop, const char *msg)
{
    CMOERR *errp = cm_cmoerrp(cmop);
    snprintf(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, "%s", msg);
    infop->retval_errmsg = errp->cmoerr_msgbuf;
    return 1;
}

void reset_results(QELM_ADDL_INFO *infop)
{
    infop->retval_int = QELMADDLINFO_RETVAL_INT_NA;
    infop->retval_long = -33332761;
    infop->retval_dbl = -1e29;
    infop->retval_errmsg = nullptr;
    infop->retval_str = nullptr;
}

} // namespace

int cm_get_addl_info(CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    reset_results(infop);
    if (code != QELMADDLINFO_DEALTREE_PARTITIONS) {
        cm_not_yet_supported(cmop, "cm_get_addl_info");
        return 1;
    }
    if (addl_info_no != 0) return fail(cmop, infop, "addl_info_no must be 0");
    if (infop->inpval_str) return fail(cmop, infop, "inpval_str must be 0");
    if (infop->inpval_dbl != 0.0) return fail(cmop, infop, "inpval_dbl must be 0");
    int out = 0;
    infop->retval_int = cm_create_dealtree_partitions(cmop, (QELM_DEALTREE_PARTITION *)infop->inpval_ptr, &out,
                                                      infop->inpval_int);
    return 0;
}
