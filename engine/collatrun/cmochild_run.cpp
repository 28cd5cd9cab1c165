/*
** Child-deal runs driven by a parent (see cmochild_run.h): the set-up that
** marks a child as run by its parent, gives it the top deal's index
** forecasts and decides how far it is to be paid. A child's time-series
** run (cm_run_timeseries_child_cf) then marks it as paid through the whole
** run itself.
*/
#include "engine/collatrun/cmochild_run.h"

#include "engine/runtime/qelm_types.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/load/cmoinfo.h"

void cm_setup_for_run_child_deal_cf(CMO *childp)
{
    CMO *topp = childp->cmo_where_is_matriarch ? childp->cmo_where_is_matriarch : childp;
    childp->cmo_child_has_run = 1;
    childp->cmo_pmt2pmt_run_flags = 0;
    /* No child setting aligns its last period with the top deal's: the
    ** child keeps its own. */
    if (topp != childp) cm_propagate_index_down(topp, childp);
    /* A child without a payment-to-payment callback of its own runs whole,
    ** once, and reads the pools through the top deal's callback. */
    if (!childp->cmo_pmt_to_pmt_prepay_fcn) {
        childp->cmo_child_run_thru_per = 9999;
        if (topp != childp) childp->cmo_pool_cf_fcn = topp->cmo_pool_cf_fcn;
        return;
    }
    /* Collateral on past the liabilities' end when the handle asks. */
    const QELM *hp = topp->cmo_assoc_qelmp;
    if (childp->cmo_collat_to_end && hp && hp->qelm_run_asset_cf_till_end) childp->cmo_pmt2pmt_run_flags |= 2;
}

int64_t cm_calc_ovrdasset_cfa_apply_1st_speed_forecast_to_date(CMO *childp)
{
    CMO *topp = childp->cmo_where_is_matriarch ? childp->cmo_where_is_matriarch : childp;
    /* 1, 2: the top deal's first projected period. */
    const int64_t first = cm_curper_to_deal_paydate(topp, topp->cmo_startper);
    int per = cm_deal_paydate_to_curper(topp, first);
    /* 3: in the child's periods. */
    if (topp != childp) {
        if (cm_is_direct_parent_cmop(topp, childp))
            per += cmo_diff_curper_to_child(topp, childp);
        else if (childp->cmo_parent_cmop)
            per += cm_diff_curper_runtime(childp->cmo_parent_cmop, childp);
    }
    /* 4. */
    return cm_curper_to_deal_paydate(childp, per);
}
