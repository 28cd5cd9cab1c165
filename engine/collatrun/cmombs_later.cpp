/*
** Services of the loan cash-flow projection that the pool completion
** calls: the additional servicing fee of a pool (a deal without
** master-servicing or trustee fees has none).
*/
#include "engine/collat/cmocollat_svc.h"
#include "engine/load/cmorecords.h"

double cm_addl_serv_fee(CMO *cmop, POOL_INFO *pip)
{
    if (cm_collat_svc_double) {
        cm_collat_svc_double(cmop, "cm_addl_serv_fee", pip);
        return 0.0;
    }
    /* The master-servicing and trustee fees of the deal add to every pool's
    ** fee; the servicing record's additional fee components are not read yet. */
    if (cmop->cmo_has_master_service_fee || cmop->cmo_has_trustee_fee)
        cm_not_yet_supported(cmop, "cm_addl_serv_fee", "master-servicing and trustee fees");
    return 0.0;
}

/* The collateral transactions' accrued interest; a test double replaces it. */
__attribute__((weak)) double cmo_calc_mb_rate_fracper(CMO *cmop, int, double, int, double, int)
{
    cm_not_yet_supported(cmop, "cmo_calc_mb_rate_fracper");
    return 0.0;
}
