/*
** Runs of a child deal's cash flows on behalf of its parent. See
** cmoi_childrun.h.
*/
#include "engine/cfrun/cmoi_childrun.h"

#include <cstdio>

#include "engine/accounting/cmoacct_period.h"
#include "engine/api/qelm_handle.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmoovrd_cf.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_period.h"
#include "engine/collatrun/cmochild_run.h"
#include "engine/runtime/cmoerr.h"

void cm_run_timeseries_child_cf(CMO *cmop, CMO *childp, const char *child_trname)
{
    /* A pool standing for the child's tranche; worker threads for child
    ** runs are not part of this engine yet, so the child runs here. */
    POOL_INFO *pip = cm_alloc_pip(cmop);
    snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", childp->cmo_dealname ? childp->cmo_dealname : "");
    pip->pi_child_trname = child_trname;
    pip->pi_cmop = childp;
    pip->pi_child_qelmp = childp->cmo_assoc_qelmp;
    pip->pi_factors[0] = 1e-21;
    struct Release {
        CMO *cmop;
        POOL_INFO *pip;
        ~Release()
        {
            pip->pi_cmop = nullptr;
            pip->pi_child_trname = nullptr;
            pip->pi_child_qelmp = nullptr;
            cm_free_pip(cmop, &pip);
        }
    } release{cmop, pip};
    cm_zero_deal_vcurbal(childp);
    cm_setup_for_run_child_deal_cf(childp);
    /* The time-series run pays the child through the whole run. */
    childp->cmo_child_run_thru_per = 9999;
    cmoi_standard_override_child_cf(cmop, pip, 1);
    childp->cmo_reuse_prev_cf_results = 1;
    childp->cmo_child_last_run_per = childp->cmo_run_last_period > 0 ? childp->cmo_run_last_period : 9999;
}

void cm_init_child_known_cf(CMO *parentp, CMO *childp)
{
    const bool reuse = childp->cmo_reuse_prev_cf_results != 0;
    /* A child reusing its results, or one its parent drives through the
    ** asset override, has its flows for the whole run already. */
    childp->cmo_child_run_thru_per = reuse || childp->cmo_keep_child_run_state ? 9999 : 0;
    if (!reuse) cm_payinit(childp, 1);
    /* The child's clock from its start to the parent's period. The walk
    ** stops at the child's last period: a child that ends earlier is
    ** not moved past its end. */
    const int target = parentp->cmo_curper + cm_diff_curper(parentp, childp);
    cm_date0(childp);
    while (childp->cmo_curper < target && childp->cmo_curper <= childp->cmo_last_curper) cm_next_month(childp);
    if (!reuse) {
        cm_zero_deal_vcurbal(childp);
        childp->cmo_child_pay_thru_per = childp->cmo_last_curper;
    }
    childp->cmo_pool_cf_fcn = parentp->cmo_pool_cf_fcn;
}

namespace {

/* One paid period of the child: it pays until this period, or the next
** while it still pays. */
void pay_child_period(CMO *childp)
{
    const int ended = cm_pay_1_period(childp);
    childp->cmo_child_pay_thru_per = ended ? childp->cmo_curper : childp->cmo_curper + 1;
}

} // namespace

void cm_run_pmt_to_pmt_child_cf(CMO *childp, int per)
{
    /* Cash flows already there up to the period need no run. */
    if (childp->cmo_child_last_run_per >= per) return;
    CMO *topp = childp->cmo_where_is_matriarch ? childp->cmo_where_is_matriarch : childp;
    if (!childp->cmo_child_has_run) cm_init_child_known_cf(topp, childp);
    if (childp->cmo_child_run_thru_per >= per) return;
    cm_setup_for_run_child_deal_cf(childp);

    /* A child without a callback of its own runs whole, once: its catch-up
    ** period is then 9999. */
    if (!childp->cmo_pmt_to_pmt_prepay_fcn) {
        cm_zero_deal_vcurbal(childp);
        cmo_collat_cf(childp, (CMO_POOL_SPEED_FCN)topp->cmo_speed_fcn, 1);
        cm_payloop(childp, 1);
        cm_payfini(childp);
        childp->cmo_child_last_run_per = childp->cmo_run_last_period > 0 ? childp->cmo_run_last_period : 9999;
        return;
    }

    /* The child pays period by period up to per; once its payments have
    ** ended, only its assets go on, and only when its handle asks. */
    while (childp->cmo_curper <= childp->cmo_child_run_thru_per && childp->cmo_curper <= childp->cmo_last_curper)
        cm_next_month(childp);
    const QELM *hp = childp->cmo_assoc_qelmp;
    const bool assets_to_end = hp && hp->qelm_run_asset_cf_till_end;
    /* The clock goes no further than one period past the child's last. */
    const int end = per < childp->cmo_last_curper + 1 ? per : childp->cmo_last_curper + 1;
    for (int k = childp->cmo_curper; k <= end; k++) {
        while (childp->cmo_curper < k) cm_next_month(childp);
        if (k >= childp->cmo_first_curper) {
            if (childp->cmo_child_pay_thru_per >= k) {
                pay_child_period(childp);
            } else if (assets_to_end && k <= childp->cmo_last_curper) {
                int &flags = childp->cmo_pmt2pmt_run_flags;
                flags |= (flags & 2) ? 4 : (4 | 1);
                get_collatper(childp);
            }
        }
        childp->cmo_child_run_thru_per = childp->cmo_curper;
        childp->cmo_child_last_run_per = childp->cmo_curper;
    }
}
