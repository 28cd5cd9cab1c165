/*
** Where a run's tranche results go and under which scenario: the storage
** argument of a run and the switch of the deal's current scenario.
*/
#include <cstdio>

#include "engine/api/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmoerr.h"

namespace {

// Negative, so it can't collide with a real scenario index, and cmoi_check_ith_scenario must test
// for it before rejecting i < 0.
enum { QELM_CASHFLOWS_PPMDL_BASE_CASE_SCENARIO = -99 };

const char kFakeMemStore[] = "FakeMemStore";

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    // The function is declared noreturn, so control must not run off its end if cm_errdie comes
    // back.
    cm_dead_errdie(msg);
}

// May return null; the caller tests for it before reading the scenario number.
const QELM *matriarch_handle(const CMO *cmop)
{
    const CMO *m = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    return m->cmo_assoc_qelmp;
}

} // namespace

void cm_setup_pay_tranches_where(CMO *cmop, int a)
{
    // Both flags are cleared first so that a mode chosen for an earlier run does not carry over.
    cmop->cmo_dskio_only_collat = 0;
    cmop->cmo_dskio_only_tranches = 0;
    // Any of these three conditions overrides the caller's argument, so even QELMCFS_ONLYTRANCHES
    // becomes QELMCFS_MEMSTORE and its checks below are not reached.
    if (cmop->cmo_payinit_pending || cmop->cmo_collat_replaced || cmop->cmo_daycount_name_arg) {
        a = QELMCFS_MEMSTORE;
        set_pay_tranches_where_to_diskio(cmop);
    } else {
        switch (a) {
        case QELMCFS_ONLYTRANCHES: {
            const QELM *q = matriarch_handle(cmop);
            if (cmop->cmo_multi_scenario && q && q->qelm_ith_scenario > 0)
                fatal(cmop, "QELM_CASHFLOWS:  multiple scenarios not allow for QELMCFS_ONLYTRANCHES mode");
            if (!cmop->cmo_fn_dskio)
                fatal(cmop, "QELM_CASHFLOWS with QELMCFS_ONLYTRANCHES could be called only for reuse previously "
                            "calculated cashflows ");
            cmop->cmo_dskio_only_tranches = 1;
            // Returns early so that the storage mode, name and single-tranche value of the earlier
            // run stay in place for reuse.
            return;
        }
        case QELMCFS_ONLYCOLLAT:
            if (!cmop->cmo_collat_replaced) cmop->cmo_dskio_only_collat = 1;
            set_pay_tranches_where_to_diskio(cmop);
            break;
        case QELMCFS_MEMSTORE:
            set_pay_tranches_where_to_diskio(cmop);
            break;
        case QELMCFS_NOWHERE:
            cmop->cmo_dskio_mode = DSKIO_NO_STATS;
            cmop->cmo_fn_dskio = kFakeMemStore;
            break;
        default:
            // An argument matching no named mode is itself the tranche selector, stored unchanged
            // after the switch.
            cmop->cmo_dskio_mode = DSKIO_SINGLE_TRANCHE;
            cmop->cmo_fn_dskio = kFakeMemStore;
            break;
        }
    }
    cmop->cmo_dskio_single_tranche = a;
}

void cmoi_check_ith_scenario(CMO *cmop, int i)
{
    char msg[160];
    if (i == QELM_CASHFLOWS_PPMDL_BASE_CASE_SCENARIO) {
        const QELMMISC *miscp = cmop->cmo_qelmmiscp;
        if (!miscp || !miscp->qelmmisc_alteruse.altu_ppmdl_type)
            fatal(cmop, "For cashflows run qelm_ith_scenario=QELM_CASHFLOWS_PPMDL_BASE_CASE_SCENARIO could be used only "
                        "if qelmmisc_alteruse.altu_ppmdl_type is set");
        return;
    }
    if (i < 0) {
        snprintf(msg, sizeof msg, "for cashflows run qelm_ith_scenario(%d) must be >=0", i);
        fatal(cmop, msg);
    }
    // Scenario 0 passes without a scenario vector; 2, say, is refused until one exists.
    if (i >= 1 && !cmop->cmo_v_scen_dskiop) {
        snprintf(msg, sizeof msg, "for first cashflows run qelm_ith_scenario(%d) must be 0", i);
        fatal(cmop, msg);
    }
}

double *cmoi_ith_scenario(CMO *cmop, int i, double **surplusp)
{
    cmoi_check_ith_scenario(cmop, i);
    // Leaves before the switch below, so the current scenario stays as it was and *surplusp is not
    // written.
    if (i == QELM_CASHFLOWS_PPMDL_BASE_CASE_SCENARIO) return nullptr;
    if (i != cmop->cmo_dskio_ith_scenario) {
        // The outgoing scenario is saved under its old index before that index is overwritten;
        // only then is the state of scenario i brought in.
        cm_save_restore_cmo_scenario_info(cmop, cmop->cmo_dskio_ith_scenario, 1);
        cmop->cmo_dskio_ith_scenario = i;
        cm_save_restore_cmo_scenario_info(cmop, i, 0);
    }
    if (surplusp) *surplusp = nullptr; /* no deal keeps a surplus vector yet */
    // Null here means no stored results for i, yet the deal has already switched to it.
    if (!cmop->cmo_v_scen_dskiop || i >= cmop->cmo_v_scen_dskio_cap || !cmop->cmo_v_scen_dskiop[i]) return nullptr;
    const DSKIOFMT *fmtp = cmop->cmo_v_scen_dskiop[i]->sdsk_fmtp;
    if (!fmtp || !fmtp->dfmt_mem) return nullptr;
    // The stride counts doubles per period: offset 3 with stride 50 starts 150 doubles in. The
    // cast makes the product 64-bit, so a large one does not overflow int.
    return fmtp->dfmt_mem + (int64_t)cmop->cmo_output_offset_period * fmtp->dfmt_period_stride;
}
