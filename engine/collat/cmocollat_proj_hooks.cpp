/*
** The hooks through which the collateral readers reach the collateral
** projection (cmocollat_proj_hooks.h).
*/
#include "engine/collat/cmocollat_proj_hooks.h"

#include <cstdio>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* Constant-initialised, so no order of static initialisation matters. */
CM_DEFERINT_PROJ_FCN g_deferint;
CM_BLOCK_COUPON_FCN g_mega_float_coupon;
CM_POOL_PAYDATE_FCN g_pool_bd_paydate;
CM_SETUP_COLLAT_CF_FCN g_setup_collat_cf;

/* A hook the program lacks: the projection's code is not linked in. */
template <class F>
F need(CMO *cmop, F fcn, const char *name)
{
    if (!fcn) {
        char msg[160];
        snprintf(msg, sizeof msg, "Internal error: %s: the collateral projection is not in the program", name);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    return fcn;
}

} // namespace

void cm_collat_set_deferint_proj_hook(CM_DEFERINT_PROJ_FCN fcn) { g_deferint = fcn; }
void cm_collat_set_mega_float_coupon_hook(CM_BLOCK_COUPON_FCN fcn) { g_mega_float_coupon = fcn; }
void cm_collat_set_pool_bd_paydate_hook(CM_POOL_PAYDATE_FCN fcn) { g_pool_bd_paydate = fcn; }
void cm_collat_set_setup_collat_cf_hook(CM_SETUP_COLLAT_CF_FCN fcn) { g_setup_collat_cf = fcn; }

void cm_collat_proj_deferint(CMO *cmop, POOL_INFO *pip, double start, int n, int p, double *deferintp, double *balp)
{
    need(cmop, g_deferint, "CURAMT ROLL_FROM_ISSUE")(cmop, pip, start, n, p, deferintp, balp);
}

void cm_collat_proj_mega_float_coupon(CMO *cmop, BLOCK *blkp)
{
    need(cmop, g_mega_float_coupon, "cm_mbspool_float_blkcoupon")(cmop, blkp);
}

int64_t cm_collat_proj_pool_bd_paydate(CMO *cmop, POOL_INFO *pip, int64_t date)
{
    return need(cmop, g_pool_bd_paydate, "cm_coll_paydate_to_bd_adj_pool_paydate")(cmop, pip, date);
}

int cm_collat_proj_setup_collat_cf(CMO *cmop, int full)
{
    return need(cmop, g_setup_collat_cf, "cmo_setup_collat_cf")(cmop, full);
}
