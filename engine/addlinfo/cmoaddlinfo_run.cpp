/*
** Additional information around a cash-flow run: whether a statistics
** vector of the handle is filled, the deal's tranche balances of a kind
** and its support balance,
** the part of the deal tree behind one tranche, whether a scenario's
** tranche results are held, and a deal-language value as of a date. None
** of these requests changes the deal but code 190, which leaves the
** per-tranche totals of the balance calculation as it computed them.
*/
#include <cmath>
#include <cstring>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

/* The per-tranche mode of the deal's balance totals. */
enum { CALC_BALS_PER_TRANCHE = 32 };

template <class T>
T *vector_slot(CMO *cmop, QELM_ADDL_INFO *infop, int k, int n)
{
    T *v = static_cast<T *>(cm_addlinfo_slot(cmop, k, sizeof(T) * (size_t)((n > 0 ? n : 0) + 1)));
    cm_addlinfo_show(cmop, infop, k, v);
    return v;
}

/* Code 149: a statistics vector of the handle that holds values. */
int stats_vector_filled(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if ((unsigned int)addl_info_no > (unsigned int)(QELM_N_RESULT_CODES - 1))
        return cm_addlinfo_fail(cmop, infop, "addl_info_no must be between 0 and %d", QELM_N_RESULT_CODES - 1);
    const double *v = qelmp ? qelmp->qelmt_vresults[addl_info_no] : nullptr;
    infop->retval_int = v && v != CMO_ZEROVECT ? 1 : 0;
    return 0;
}

/* Code 190: each tranche's balance of a kind and whether it counts toward
** the deal's balance. The totals walk the deal's tranche list; the results
** are placed by tranche number. */
int tranche_balances(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0");
    const int n = cmop->cmo_ntranches + 1;
    infop->retval_int = n;
    int32_t *flags = vector_slot<int32_t>(cmop, infop, ADDL_SLOT_VINT, n);
    double *bals = vector_slot<double>(cmop, infop, ADDL_SLOT_VDBL, n);
    const int kind = infop->inpval_int;
    if (kind != 1 && kind != 2 && kind != 4 && kind != 16 && kind != 32) return 0;
    int listed = 0;
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next) listed++;
    /* The calculation writes by list position: work vectors of that size. */
    struct Work {
        CMO *cmop;
        double *p = nullptr;
        int64_t bytes = 0;
        ~Work()
        {
            if (p) norvasys_free(p, bytes, &cmop->cmo_sys, nullptr);
        }
    } work{cmop};
    work.bytes = (int64_t)sizeof(double) * 2 * (listed + 1);
    work.p = static_cast<double *>(norvasys_sizemalloc_exact(work.bytes, &cmop->cmo_sys, nullptr));
    double *wflags = work.p, *wsums = work.p + listed + 1;
    infop->retval_dbl = cmo_calc_bals(cmop, CALC_BALS_PER_TRANCHE, kind, wflags, wsums);
    int pos = 0;
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next, pos++) {
        const int no = t->t_trancheno;
        if (no < 0 || no >= n) continue;
        if (wflags[pos] != 0.0) flags[no] = 1;
        bals[no] += wsums[pos];
    }
    return 0;
}

/* Code 177: the deal's support balance, read from the totals as the last
** balance calculation left them, less their NO_SUPPORT_BALANCE part; by
** inpval_int the current balance (the ROOT class's support balance when
** the deal has one), the original balance as of the current update, or
** the balance at the latest update. */
int deal_support_balance(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0");
    switch (infop->inpval_int) {
    case 0:
        infop->retval_dbl = cmop->cmo_root_classp ? cmop->cmo_root_classp->class_support_bal
                                                  : cmop->cmo_deal_bal - cmop->cmo_deal_bal_sub;
        break;
    case 1: infop->retval_dbl = cmop->cmo_deal_origbal_latest - cmop->cmo_deal_origbal_latest_sub; break;
    case 2: infop->retval_dbl = cmop->cmo_deal_cdu_bal - cmop->cmo_deal_cdu_bal_sub; break;
    default: break;
    }
    return 0;
}

/* Code 194: the groups and tranches of a tranche's part of the deal. */
int tranche_deal_part(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, 1)) return 1;
    if (addl_info_no < 0 || addl_info_no > cmop->cmo_ntranches)
        return cm_addlinfo_fail(cmop, infop, "Invalid trnum passed - %d", addl_info_no);
    TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[addl_info_no] : cmo_trancheno_p(cmop, addl_info_no);
    int16_t *list = nullptr;
    int16_t n = 0;
    struct ListGuard {
        CMO *cmop;
        int16_t *&list;
        ~ListGuard()
        {
            if (list) norvasys_free(list, 0, &cmop->cmo_sys, nullptr);
        }
    } guard{cmop, list};
    const int result = cm_make_dealpart_vectors(cmop, 1, trp ? cm_longname(trp->t_name) : nullptr, &list, &n);
    const bool whole = result == 2;
    int32_t *groups = vector_slot<int32_t>(cmop, infop, ADDL_SLOT_VINT, cmop->cmo_max_groupno + 1);
    int ng = 0;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (cmop->cmo_vgroupp && cmop->cmo_vgroupp[g] && (whole || cm_group_in_partial_groups_list(cmop, g, list, n)))
            groups[ng++] = g;
    infop->retval_int = ng;
    int64_t *tranches = vector_slot<int64_t>(cmop, infop, ADDL_SLOT_VLONG, cmop->cmo_ntranches + 1);
    int nt = 0;
    for (TRANCHE *t = cmop->cmo_first_trp; t && nt <= cmop->cmo_ntranches; t = t->t_next)
        if (whole || cm_is_partial_groups_list_ok_for_trp(cmop, t, list, n) == 0) tranches[nt++] = t->t_trancheno;
    infop->retval_long = nt;
    return 0;
}

/* Code 197: 0 when the deal holds the scenario's tranche results, 1 when a
** deal answers for the scenario without them, 2 when they are missing. */
int scenario_results_status(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0");
    if (cm_addlinfo_fail_inputs(cmop, infop, 4 | 16)) return 1;
    int x = infop->inpval_int >= 10000 ? infop->inpval_int - 10000 : infop->inpval_int;
    if (x == -99) {
        infop->retval_int = 1;
        return 0;
    }
    if (cmop->cmo_parent_cmop && !cmop->cmo_own_results) {
        const CMO *topp = cmop;
        while (topp->cmo_parent_cmop) topp = topp->cmo_parent_cmop;
        if (x == -1 || x != topp->cmo_dskio_ith_scenario) {
            infop->retval_int = 1;
            return 0;
        }
        x = 0;
    } else if (x == -1) {
        infop->retval_int = 0;
        return 0;
    }
    const bool held = cmop->cmo_v_scen_dskiop && x >= 0 && x < cmop->cmo_v_scen_dskio_cap && cmop->cmo_v_scen_dskiop[x];
    infop->retval_int = held ? 0 : 2;
    return 0;
}

/* Code 222: a deal-language value as of issue, an update or the running
** period; a value in the range of coded texts is answered as its text. */
int asof_value(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, 4 | 8 | 16 | 32)) return 1;
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0");
    const QELM_ASOF_VALUE *vp = static_cast<const QELM_ASOF_VALUE *>(infop->inpval_ptr);
    if (!vp) return cm_addlinfo_fail(cmop, infop, "qelm_addl_infop->inpval_ptr required");
    const bool updated = cmop->cmo_has_cdu != 0;
    double v;
    switch (infop->inpval_int) {
    case QELM_ASOF_ISSUE: v = vp->asofval_issue; break;
    case QELM_ASOF_SETTLE_CDU: v = updated ? vp->asofval_settle_cdu : vp->asofval_issue; break;
    case QELM_ASOF_LATEST_CDU: v = updated ? vp->asofval_latest_cdu : vp->asofval_issue; break;
    case QELM_ASOF_PERIOD: v = vp->asofval_period; break;
    default: return 0;
    }
    if (v == -1e20) return 0;
    if (v >= 4.496e-23 && v <= 4.49699999e-23) {
        const char *text = cm_thread_val2str(cmop, v);
        if (text) {
            cm_addlinfo_str(cmop, infop, text);
            return 0;
        }
    }
    infop->retval_str = nullptr;
    infop->retval_dbl = v;
    return 0;
}

} // namespace

int cm_addlinfo_run_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_TR_STATS_VECTOR_FILLED: return stats_vector_filled(qelmp, cmop, infop, addl_info_no);
    case QELMADDLINFO_TR_BALS: return tranche_balances(cmop, infop, addl_info_no);
    case QELMADDLINFO_DEAL_SUPPORT_BALANCE: return deal_support_balance(cmop, infop, addl_info_no);
    case QELMADDLINFO_TR_DEAL_PART: return tranche_deal_part(cmop, infop, addl_info_no);
    case QELMADDLINFO_SCENARIO_RESULTS_STATUS: return scenario_results_status(cmop, infop, addl_info_no);
    case QELMADDLINFO_ASOF_VALUE: return asof_value(cmop, infop, addl_info_no);
    default: return -1;
    }
}
