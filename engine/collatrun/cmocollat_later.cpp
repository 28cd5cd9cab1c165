/*
** Entries of the collateral drivers that a fixed-rate pool of a top deal
** never needs: child-deal schedules, host asset overrides and
** re-securitised pools. Each raises "<function>: ... not
** yet supported"; the skipped-group test answers 0 for a deal without
** skipped groups.
*/
#include "engine/collatrun/cmocollat_run.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"

int cm_need_run_100smm_for_skip_group(CMO *cmop, POOL_INFO *pip, int *)
{
    const GROUP *gp = cm_coll_groupp(cmop, pip->pi_groupno);
    if (gp && gp->group_skip) cm_not_yet_supported(cmop, "cm_need_run_100smm_for_skip_group", "skipped groups");
    return 0;
}

void cm_schedfactor_poolcf(CMO *cmop, POOL_INFO *, MB *)
{
    cm_not_yet_supported(cmop, "cm_schedfactor_poolcf", "scheduled factors");
}

void cm_set_mbs_to_use_saved_scheduled(CMO *cmop, POOL_INFO *, MB *)
{
    cm_not_yet_supported(cmop, "cm_set_mbs_to_use_saved_scheduled", "saved child schedules");
}

int cm_call_override_asset_cf_fcn(CMO *cmop, POOL_INFO *, void *, void *, int)
{
    cm_not_yet_supported(cmop, "cm_call_override_asset_cf_fcn", "host asset overrides");
}

int cm_override_asset_nextpay_shift(CMO *cmop, POOL_INFO *, MB *)
{
    cm_not_yet_supported(cmop, "cm_override_asset_nextpay_shift", "host asset overrides");
}

int cm_pmt_to_pmt_pip_cf_reremic(CMO *cmop, POOL_INFO *, CMO *, MB *, MB *, int, int *, int *)
{
    cm_not_yet_supported(cmop, "cm_pmt_to_pmt_pip_cf_reremic", "re-securitised pools");
}

void cm_ignore_reremic_mb_1per(CMO *cmop, MB *, int, int)
{
    cm_not_yet_supported(cmop, "cm_ignore_reremic_mb_1per", "re-securitised pools");
}
