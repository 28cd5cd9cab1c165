/*
** Class present values of a period: the snapshot of the deal's state taken
** at the start of a period with requests, and the period's computation of
** the requests that cmo_set_class_pvcf registered (engine/period/cmopay.cpp).
**
** Built: which classes need a computation (their PV_CLASS_CALC_WHEN), the
** prepayment-penalty gate that clears every request, and the refusal of a
** run that does not pay payment to payment. Not built yet: the forward
** runs of the deal under each request's assumptions, which raise
** "cm_calc_class_pvcfs: forward runs of the deal: not yet supported".
**
** The snapshot (cmo_pv_snapshotp) is the deal's; the deal's teardown frees it.
*/
#include <cmath>

#include "engine/collatrun/cmcpy.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_period.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* Below this PREPAYPENALTY interest of the period no request is computed
** (unless the deal uses PV_CLASS_GENERIC). */
constexpr double PV_PENALTY_GATE = 0.0005;

/* PREPAYPENALTY among the collateral's interest quantities. */
constexpr int COLL_I_PREPAYPENALTY = 5;

CLASS_PVCF *first_request(CLASS *classp)
{
    for (int t = 0; t <= 6; t++)
        if (CLASS_PVCF **slotp = cm_class_pvcf_slot(classp, t); slotp && *slotp) return *slotp;
    return nullptr;
}

} // namespace

void cm_cleanup_class_pvcf(CLASS *classp, int cftype)
{
    CLASS_PVCF **slotp = cm_class_pvcf_slot(classp, cftype);
    if (!slotp || !*slotp) return;
    CLASS_PVCF *recp = *slotp;
    recp->pvcf_n = 0;
    recp->pvcf_wal = 0.0;
    if (recp->pvcf_vcf) recp->pvcf_vcf[0] = 0.0;
}

int cm_freeze_for_class_pvcfs(CMO *cmop)
{
    if (cmop->cmo_class_pv_mode != 1 || cmop->cmo_collat_only_run || cmop->cmo_first_period_run) return 0;
    if (!cmop->cmo_pv_snapshotp)
        cmop->cmo_pv_snapshotp = cmcpy_malloc_mod(cmop, nullptr);
    else
        cmcpy_freeze(cmop, cmop->cmo_pv_snapshotp);
    return 1;
}

void cm_calc_class_pvcfs(CMO *cmop)
{
    /* 1. */
    if (cmop->cmo_closing_sched_case_12 || cmop->cmo_class_pv_mode != 1 || cmop->cmo_collat_only_run) return;
    /* 2: the classes whose condition holds in this period. */
    bool needed = false;
    for (CLASS *classp = cmop->cmo_first_classp; classp; classp = classp->class_nextp) {
        if (!first_request(classp)) continue;
        if (classp->class_pv_calc_when) {
            const double v = std::trunc(cm_eval_expr(cmop, classp->class_pv_calc_when));
            classp->class_pv_calc_when_false = v == 0.0 ? 1 : 0;
            if (v != 0.0) needed = true;
        } else {
            needed = true;
        }
    }
    if (!needed) return;
    /* 3: without prepayment penalties there is nothing to value. */
    if (!cmop->cmo_uses_pv_class_generic &&
        cm_coll_i_misc(cmop, COLL_I_PREPAYPENALTY, 0, 1) < PV_PENALTY_GATE) {
        for (int t = 0; t <= 6; t++)
            for (CLASS *classp = cmop->cmo_first_classp; classp; classp = classp->class_nextp)
                cm_cleanup_class_pvcf(classp, t);
        return;
    }
    /* 4: the forward runs replay months one by one; the mode stays 1 when
    ** the run cannot do that. */
    if (!cmop->cmo_pmt_to_pmt_prepay_fcn)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "Internal error: PV_CLASS runs in timeseries mode must be converted to pmt-to-pmt mode", "", "");
    cm_not_yet_supported(cmop, "cm_calc_class_pvcfs", "forward runs of the deal");
}
