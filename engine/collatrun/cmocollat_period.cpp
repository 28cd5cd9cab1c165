/*
** Services of the collateral drivers around one period of a pool: the
** clean-up of a calculator-block period, the period map from pool to
** collateral periods, the hand-over to the host's pool callback and the
** shift of pool flows onto deal periods.
**
** Built this far: the clean-up; the map for deals that keep pool periods
** as collateral periods (no POOL_TO_COLL_SHIFT), which is the identity;
** the hand-over of a deal without a pool callback, which hands nothing.
** CASH pools, the shift itself and host pool
** callbacks raise "<function>: ... not yet supported".
*/
#include <cstdio>

#include "engine/collatrun/cmocollat_run.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"

namespace {

using MbVect = double *MB::*;

/* Every per-period output vector of a block besides the optional ones. */
constexpr MbVect kPeriodVects[] = {
    &MB::mb_vcoupon,          &MB::mb_vraw_coupon,        &MB::mb_vserv_fee,        &MB::mb_vmargin,
    &MB::mb_vindex,           &MB::mb_vbalance,           &MB::mb_vnotional,        &MB::mb_vprincipal,
    &MB::mb_vinterest,        &MB::mb_vcashflow,          &MB::mb_vschedprincipal,  &MB::mb_vballoonext,
    &MB::mb_voptimalinterest, &MB::mb_voptimalinterest_um, &MB::mb_vaccrual,        &MB::mb_vlossinterest,
    &MB::mb_vforb_liq_a,      &MB::mb_vforb_liq_b,        &MB::mb_vlossprincipal,   &MB::mb_vrecovprincipal,
    &MB::mb_vprepaypenalty,   &MB::mb_vprepaypenalty_points, &MB::mb_vperf_balance, &MB::mb_vpending_recov,
    &MB::mb_vdeferint,        &MB::mb_vdeferint_bal,      &MB::mb_vdraws,           &MB::mb_vundrawn,
    &MB::mb_vdrawn_defaulted, &MB::mb_vdraw_prin,         &MB::mb_vdraw_amt,        &MB::mb_vservfeeamt,
    &MB::mb_vdefaultamt,      &MB::mb_vaccrued_unpaid,    &MB::mb_vforb_claims,     &MB::mb_vgross_coupon,
    &MB::mb_vmargin_serv};

} // namespace

void cm_cleanup_mb_1per(CMO *cmop, MB *mbp, int p)
{
    /* A period outside the block's vectors would write past them. */
    if (p < 0 || p > mbp->mb_nper + 20) {
        char msg[160];
        snprintf(msg, sizeof msg, "cm_cleanup_mb_1per: period %d outside the calculator block (%d periods)", p,
                 (int)mbp->mb_nper);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return;
    }
    for (MbVect v : kPeriodVects)
        if (mbp->*v) (mbp->*v)[p] = 0.0;
    for (double *v : mbp->mb_vextra)
        if (v) v[p] = 0.0;
    for (int i = 0; i < MB_N_ADDLVECTS; i++)
        if (mbp->mb_vaddl[i] && (mbp->mb_addlvect_mask == 1023 || (mbp->mb_addlvect_mask & (1u << i))))
            mbp->mb_vaddl[i][p] = 0.0;
}

int cm_cash_calcflow_one_per(CMO *cmop, POOL_INFO *, MB *, int)
{
    cm_not_yet_supported(cmop, "cm_cash_calcflow_one_per", "CASH pools");
}

int cm_pool_per_to_coll_per(CMO *cmop, POOL_INFO *pip, int p, const int64_t *, int)
{
    /* A deal that keeps its pools' periods maps every pool period to itself. */
    if (!cmop->cmo_shift_pool_cfs) return p;
    (void)pip;
    cm_not_yet_supported(cmop, "cm_pool_per_to_coll_per", "POOL_TO_COLL_SHIFT");
}

void cm_provide_pool_cashflows(CMO *cmop, POOL_INFO *, MB *, int, int, int, int)
{
    /* Nothing to hand over without a pool callback. */
    if (!cmop->cmo_pool_cf_fcn) return;
    cm_not_yet_supported(cmop, "cm_provide_pool_cashflows", "host pool callbacks");
}

int cm_shift_poolmb_cf(CMO *cmop, POOL_INFO *, MB *, MB *, int, int, int, const int64_t *, int)
{
    cm_not_yet_supported(cmop, "cm_shift_poolmb_cf", "POOL_TO_COLL_SHIFT");
}
