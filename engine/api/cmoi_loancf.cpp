/*
** Loan cash-flow vectors of the handle. Not built yet.
*/
#include "engine/api/cmoi_loancf.h"

#include "engine/parse/cmorecords.h"

void cm_alloc_loancf_vects_mbp(CMO *cmop, MB *, CMOENV *, int, int)
{
    cm_not_yet_supported(cmop, "cm_alloc_loancf_vects_mbp", "loan cash-flow vectors");
}

void cm_set_loancf_vects_mbp(QELM *, CMO *cmop, MB *, CMOENV *)
{
    cm_not_yet_supported(cmop, "cm_set_loancf_vects_mbp", "loan cash-flow vectors");
}
