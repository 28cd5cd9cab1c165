/*
** Tranche accounting: tax trusts. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"

void cm_pars_taxinfo(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_taxinfo");
}

void qlm_tax_cashflows(QELM *qelmp, long, int speed_type, int n_speeds, double *, void *, void *index_fcn, int, void *)
{
    CMO *cmop = qelmp->qelm_cmop;
    /* The taxable run prices on the deal's own prepayment model only. */
    if (speed_type != QELMSPDT_PPMDL_PRICING || n_speeds != 0 || index_fcn)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "QELM_CASHFLOWS: currently, taxable CF must be run with settings: speed_type = "
                  "QELMSPDT_PPMDL_PRICING, n_speeds = 0, index_fcn = NULL",
                  "", "");
    cm_not_yet_supported(cmop, "qlm_tax_cashflows");
}
