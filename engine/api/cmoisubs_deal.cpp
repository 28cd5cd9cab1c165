/*
** Interface workers: deal-structure services that come with the workers of
** the call interface. Placeholders this far.
*/
#include "engine/api/cmoisubs.h"
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

double cm_deal_forex_exchange_rate_known(CMO *cmop, CURRENCY *, CURRENCY *)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_deal_forex_exchange_rate_known: not yet supported", "", "");
    return 0.0;
}

void cmo_set_treas_refs(CMO *cmop)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cmo_set_treas_refs: not yet supported", "", "");
}

void cm_forex_update_data(CMO *cmop, CURRENCY *, CURRENCY *, int64_t, double, int)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_forex_update_data: not yet supported", "", "");
}
