/*
** Runs of a child deal's cash flows on behalf of its parent. See
** cmoi_childrun.h.
*/
#include "engine/cfrun/cmoi_childrun.h"

#include <cstdio>

#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmoovrd_cf.h"
#include "engine/results/cmochild_run.h"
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

void cm_run_pmt_to_pmt_child_cf(CMO *childp, int per)
{
    if (childp->cmo_child_last_run_per >= per) return;
    cm_not_yet_supported(childp, "cm_run_pmt_to_pmt_child_cf");
}
