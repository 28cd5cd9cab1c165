/*
** Services of the collateral cash-flow drivers that the pool completion
** calls; not built yet.
*/
#include "engine/parse/cmocollat_svc.h"
#include "engine/parse/cmorecords.h"

void cm_pool_ndays_reinv_pool1(CMO *cmop, POOL_INFO *pip)
{
    if (cm_collat_svc_double) return cm_collat_svc_double(cmop, "cm_pool_ndays_reinv_pool1", pip);
    cm_not_yet_supported(cmop, "cm_pool_ndays_reinv_pool1");
}

void cmo_max_cf_vectsize_err(CMO *cmop, const char *, int) { cm_not_yet_supported(cmop, "cmo_max_cf_vectsize_err"); }
