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
// These pointers start as null and stay so until the matching setter runs; need() reads that null
// as a hook nobody registered.
CM_BLOCK_COUPON_FCN g_mega_float_coupon;
CM_POOL_PAYDATE_FCN g_pool_bd_paydate;
CM_SETUP_COLLAT_CF_FCN g_setup_collat_cf;
CM_RATE_FRACPER_FCN g_rate_fracper;
CM_AVERAGE_PHASES_FCN g_average_phases;
// Kept untyped because it is handed back as an address and not called here; need() still accepts
// it, with F deduced as void *.
void *g_contribute_pool_cf;

/* A hook the program lacks: the projection's code is not linked in. */
template <class F>
F need(CMO *cmop, F fcn, const char *name)
{
    // The check runs at each use and not at start-up, so a program without the projection fails
    // only when a deal asks for one of these services.
    if (!fcn) {
        char msg[160];
        // snprintf keeps at most 159 characters and the terminator, so a long name shortens the
        // message and cannot overrun msg.
        snprintf(msg, sizeof msg, "Internal error: %s: the collateral projection is not in the program", name);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        /* A deal's trap may answer and return: there is still nothing to call. */
        cm_dead_errdie(msg);
    }
    return fcn;
}

} // namespace

// Each setter simply overwrites its pointer: the last registration wins, and a null makes the next
// call report the hook as missing.
void cm_collat_set_deferint_proj_hook(CM_DEFERINT_PROJ_FCN fcn) { g_deferint = fcn; }
void cm_collat_set_mega_float_coupon_hook(CM_BLOCK_COUPON_FCN fcn) { g_mega_float_coupon = fcn; }
void cm_collat_set_pool_bd_paydate_hook(CM_POOL_PAYDATE_FCN fcn) { g_pool_bd_paydate = fcn; }
void cm_collat_set_setup_collat_cf_hook(CM_SETUP_COLLAT_CF_FCN fcn) { g_setup_collat_cf = fcn; }
void cm_collat_set_rate_fracper_hook(CM_RATE_FRACPER_FCN fcn) { g_rate_fracper = fcn; }
void cm_collat_set_average_phases_hook(CM_AVERAGE_PHASES_FCN fcn) { g_average_phases = fcn; }
void cm_collat_set_contribute_pool_cf_fcn(void *fcn) { g_contribute_pool_cf = fcn; }

void cm_collat_proj_deferint(CMO *cmop, POOL_INFO *pip, double start, int n, int p, double *deferintp, double *balp)
{
    // The name given to need() serves only the error text, so here it is the wording of the deal
    // record that wanted the run, not a function name.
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

double cm_collat_proj_rate_fracper(CMO *cmop, int64_t date, int per, const DAYCOUNT *dcp, const BUSINESSDAY *bdp,
                                   int day, double days_given, double rate, double factor, double scale,
                                   int nmonths_back, double *out_days, double *out_basis_days)
{
    return need(cmop, g_rate_fracper, "cmo_calc_mb_rate_fracper")(cmop, date, per, dcp, bdp, day, days_given, rate,
                                                                 factor, scale, nmonths_back, out_days,
                                                                 out_basis_days);
}

void cm_collat_proj_average_phases(CMO *cmop, POOL_INFO *pip, PI_PHASE *first)
{
    need(cmop, g_average_phases, "PHASE loans")(cmop, pip, first);
}

void *cm_collat_proj_contribute_pool_cf_fcn(CMO *cmop)
{
    // Unlike the other wrappers this one returns the hook instead of calling it, so a missing hook
    // is reported when the address is asked for, not when flows are later run.
    return need(cmop, g_contribute_pool_cf, "cm_contribute_pool_cf");
}
