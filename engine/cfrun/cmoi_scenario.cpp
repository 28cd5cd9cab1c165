/*
** Where a run's tranche results go and under which scenario: the storage
** argument of a run and the switch of the deal's current scenario.
*/
#include <cstdio>

#include "engine/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

enum { QELM_CASHFLOWS_PPMDL_BASE_CASE_SCENARIO = -99 };

// Static storage, so cmo_fn_dskio can keep pointing at it after the call; it must never be freed.
const char kFakeMemStore[] = "FakeMemStore";

// The second call makes the [[noreturn]] promise hold even if cm_errdie comes back, so the callers
// need no return after a failed check.
[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

// A null cmo_where_is_matriarch means the deal is itself the top one. The result can be null, so
// test it before use.
const QELM *matriarch_handle(const CMO *cmop)
{
    const CMO *m = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    return m->cmo_assoc_qelmp;
}

/* The run's storage keeps the deal's surplus: all tranches stored, or the
** single tranche reports the surplus or is a collateral pseudo tranche. */
bool reports_surplus(CMO *cmop)
{
    if (cmop->cmo_dskio_mode != DSKIO_SINGLE_TRANCHE) return true;
    const int t = cmop->cmo_dskio_single_tranche;
    // Tranche numbers run from 0 to cmo_ntranches inclusive, and a slot in that range may still be
    // empty.
    if (t < 0 || t > cmop->cmo_ntranches || !cmop->cmo_vtranches || !cmop->cmo_vtranches[t]) return false;
    const TRANCHE *trp = cmop->cmo_vtranches[t];
    const int k = trp->t_kind;
    if (k == TRANCHE_KIND_COLLAT || k == TRANCHE_KIND_XRS_COLLAT || k > 99) return true;
    return t == cm_surplus_trancheno(cmop);
}

} // namespace

void cm_setup_pay_tranches_where(CMO *cmop, int a)
{
    // The cases below only ever set these flags to 1, so both are cleared first; otherwise the
    // mode of an earlier run would carry over.
    cmop->cmo_dskio_only_collat = 0;
    cmop->cmo_dskio_only_tranches = 0;
    // Any of these three conditions overrides the caller's choice: a request for tranche 7 is
    // stored as QELMCFS_MEMSTORE, and the number 7 is lost.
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
            // Leaves before cmo_dskio_single_tranche is written, so the mode, store name and
            // tranche number of the earlier run stay as they were for the results being reused.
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
        // Any other value is taken as a tranche number: 5 gives single-tranche mode with 5 kept
        // below. An unknown negative code would land here too, which is why
        // cmoi_validate_cashflows_parameters refuses it.
        default:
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
        // Must return here, as the base-case code is itself negative and would fail the next test.
        return;
    }
    if (i < 0) {
        snprintf(msg, sizeof msg, "for cashflows run qelm_ith_scenario(%d) must be >=0", i);
        fatal(cmop, msg);
    }
    // The scenario table must exist before a number above 0 is accepted. A number past the table's
    // capacity is not refused here; cmoi_ith_scenario answers it with null.
    if (i >= 1 && !cmop->cmo_v_scen_dskiop) {
        snprintf(msg, sizeof msg, "for first cashflows run qelm_ith_scenario(%d) must be 0", i);
        fatal(cmop, msg);
    }
}

// Makes scenario i current and returns its stored values from the output offset on, or null when
// it has no memory store. The switch stands even when null is returned.
double *cmoi_ith_scenario(CMO *cmop, int i, double **surplusp)
{
    cmoi_check_ith_scenario(cmop, i);
    if (i == QELM_CASHFLOWS_PPMDL_BASE_CASE_SCENARIO) return nullptr;
    if (i != cmop->cmo_dskio_ith_scenario) {
        // The order matters: the outgoing scenario is handled under its old number before the
        // current number changes, and only then is the incoming one brought in.
        cm_save_restore_cmo_scenario_info(cmop, cmop->cmo_dskio_ith_scenario, 1);
        cmop->cmo_dskio_ith_scenario = i;
        cm_save_restore_cmo_scenario_info(cmop, i, 0);
    }
    // Cleared before the early returns, so that the deal never keeps the surplus vector of the
    // scenario it just left.
    cmop->cmo_cur_surplus_vect = nullptr;
    if (surplusp) *surplusp = CMO_ZEROVECT;
    if (!cmop->cmo_v_scen_dskiop || i >= cmop->cmo_v_scen_dskio_cap || !cmop->cmo_v_scen_dskiop[i]) return nullptr;
    SCEN_DSKIO *sp = cmop->cmo_v_scen_dskiop[i];
    if (cmop->cmo_has_surplus_vect && reports_surplus(cmop)) {
        cmop->cmo_cur_surplus_vect = sp->sdsk_surplus;
        // The deal keeps the start of the vector, while the caller gets it moved by the offset:
        // with an offset of 3, the caller's entry 0 is entry 3 of the deal's.
        if (sp->sdsk_surplus && surplusp) *surplusp = sp->sdsk_surplus + cmop->cmo_output_offset_period;
    }
    const DSKIOFMT *fmtp = sp->sdsk_fmtp;
    if (!fmtp || !fmtp->dfmt_mem) return nullptr;
    // With an offset of 2 periods and a stride of 10, the result starts 20 doubles in. The cast
    // widens the product before it is formed.
    return fmtp->dfmt_mem + (int64_t)cmop->cmo_output_offset_period * fmtp->dfmt_period_stride;
}

double *cm_qelmio_set(QELM *qelmp, int a)
{
    CMO *cmop = qelmp->qelm_cmop;
    /* 1: the deal's handle is this one (a child deal's own, or the top
    ** deal's); anything else is an internal fault. */
    CMO *m = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (cmop->cmo_assoc_qelmp != qelmp && m->cmo_assoc_qelmp != qelmp) cm_dead_errdie("CM_QELMIO_SET: the deal does not belong to the handle");
    /* 2: a walk's stamp that has grown past 30000 starts again from 0, the
    ** deals' marks of that slot lowered by the old stamp (a mark of an
    ** earlier walk stays below every new stamp). */
    CMOENV *envp = cm_cmoenvp(cmop);
    for (int k = 0; envp && k < CMOENV_N_RECURSION_SLOTS; ++k) {
        CMO_RSLOT &sl = envp->cmoenv_rslots[k];
        if (sl.rslot_value <= 30000) continue;
        const int old = sl.rslot_value, no = sl.rslot_no;
        sl.rslot_value = 0;
        if (no < 0 || no >= CMOENV_N_RECURSION_SLOTS) continue;
        // Starts at the top deal, so the whole tree is adjusted even when the handle belongs to a
        // child. With an old stamp of 30001, a mark of 30001 becomes 0 and one of 29990 becomes
        // -11, then -1.
        for (CMO *d = m; d; d = d->cmo_next_tree_cmop) {
            for (int32_t *mark : {&d->cmo_traverse_entered[no], &d->cmo_traverse_finished[no]}) {
                *mark -= old;
                if (*mark < 0) *mark = -1;
            }
        }
    }
    /* 3. */
    if (!cmop->cmo_v_scen_dskiop || (qelmp->qelm_ith_scenario == 0 && qelmp->qelm_retain_scenarios == 0)) {
        // A later scenario, or a scenario 0 run with retained scenarios, skips this block once the
        // table exists and keeps the vector selection already made.
        const int d = qelmp->qelm_select_qelmt_vect_default;
        if (d != -1 && d != 0 && d != 1 && d != 2 && d != 21701 && d != -21701)
            fatal(cmop, "bad qelm_select_qelmt_vect_default value");
        if (d == 21701) cmop->cmo_select_vect_extended = 21701;
        // Both 21701 and -21701 end as 1, but only the positive one also sets
        // cmo_select_vect_extended; the other accepted values are stored unchanged.
        cmop->cmo_select_vect_default = (d == 21701 || d == -21701) ? 1 : d;
        for (int c = 0; c < QELMTV_NCODES; ++c)
            cmop->cmo_vect_requested[c] = qelmp->qelm_select_qelmt_vectors[c] ? 3 : 0;
    }
    /* 4, 5. */
    cm_setup_pay_tranches_where(cmop, a);
    // Must follow the storage set-up, because reports_surplus reads the mode and tranche number
    // set there. A deal without multiple scenarios uses 0 whatever the handle asks for.
    return cmoi_ith_scenario(cmop, cmop->cmo_multi_scenario ? qelmp->qelm_ith_scenario : 0, nullptr);
}

void cmo_set_icf_tranches(CMO *cmop, const int *v1, const int *v2, const int *v3, const int *v4, const int *v5)
{
    /* Marks 1, 2, 3, 4 and 5 are handed out first, second, third, fifth
    ** and sixth (the fourth output is max(mark 2, mark 3)). */
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        // The vectors are indexed by tranche number, not by place in the list, so each must reach
        // the highest number listed. The values are copied, so the vectors need not outlive the
        // call.
        const int t = trp->t_trancheno;
        trp->t_icf_marks[0] = v1[t];
        trp->t_icf_marks[1] = v2[t];
        trp->t_icf_marks[2] = v3[t];
        trp->t_icf_marks[3] = v4[t];
        trp->t_icf_marks[4] = v5[t];
    }
}
