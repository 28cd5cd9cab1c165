/*
** Stored tranche cash flows for statistics: the tranche-period records of
** the selected scenario's result store become the deal's utility MB, one
** element per period from the tranche's as-of period (element 0, no
** flows, its balance the current face) to the run's last period.
**
** Built for a plain tranche of the handle's own deal, read whole (no
** strip), without a currency change or flags. Not yet supported (each
** raises "<function>: <what>: not yet supported"): combination, stripped
** and child tranches, currencies, the flags, balance reductions, dated
** sub-payments of historical periods, PY_BASIS formulas.
*/
#include <cstring>

#include "engine/calc/cmbs.h"
#include "engine/calc/cmostats.h"
#include "engine/api/cmodskio.h"
#include "engine/api/qelm_stats.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/compdate.h"

MB *cmomb_alloc_realloc(CMO *cmop, MB *mbp, int alloc_code, int new_flag);

namespace {

const char *kFn = "cmo_make_tranche_utilmb";

bool collat_like(const TRANCHE *trp)
{
    return trp->t_kind == TRANCHE_KIND_COLLAT || trp->t_kind == TRANCHE_KIND_XRS_COLLAT || trp->t_kind > 99;
}

/* Kinds whose stored cash flow is taken as it stands. */
bool cashflow_as_stored(int kind)
{
    return (kind >= 4 && kind <= 8) || kind == 10 || kind == 14 || kind > 99;
}

/* The run's storage mode allows statistics of tranche t. */
void check_storage(CMO *cmop, TRANCHE *trp, int t)
{
    switch (cmop->cmo_dskio_mode) {
    case DSKIO_MEMSTORE:
        return;
    case DSKIO_SINGLE_TRANCHE: {
        const int kept = cmop->cmo_dskio_single_tranche;
        if (kept == t) return;
        const TRANCHE *keptp = kept >= 0 && kept <= cmop->cmo_ntranches ? cmop->cmo_vtranches[kept] : nullptr;
        char msg[600];
        snprintf(msg, sizeof msg, "QELM_STAT for tranche %s (#%d) when QELM_CASHFLOWS for scenario %d done for tranche %s (#%d)",
                 trp->t_name, t, cmop->cmo_dskio_ith_scenario, keptp ? keptp->t_name : "", kept);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return;
    }
    case DSKIO_NO_STATS:
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "QELM_STATS: not allowed if qelm_cashflows run with QELMCFS_NOWHERE ",
                  "", "");
        return;
    default:
        cm_errdieno(cmop, "MAKE_TRANCHE_UTILMB: where", cmop->cmo_dskio_mode);
    }
}

int64_t tranche_paydate(CMO *cmop, const TRANCHE *trp, int period)
{
    int64_t d = cm_curper_to_deal_paydate(cmop, period);
    const BLOCK *blkp = trp->t_block_list ? trp->t_block_list->trblk_blkp : nullptr;
    if (blkp && blkp->pb_stage.stage_pay_dd) d = conv_to_valid_yyyymmdd(d / 100 * 100 + blkp->pb_stage.stage_pay_dd);
    return d;
}

} // namespace

double cmo_face_to_frac_of_tranche(CMO *cmop, TRANCHE *trp, int origbal_switch, double face)
{
    if (trp->t_has_pbbr) cm_not_yet_supported(cmop, "cmo_face_to_frac_of_tranche", "tranches with balance reductions");
    if (origbal_switch == 0 && trp->t_py_basis_given)
        cm_not_yet_supported(cmop, "cmo_face_to_frac_of_tranche", "tranches with a stated price/yield basis");
    /* Without a stated basis the price/yield basis as of the original face
    ** is the original balance. */
    if (trp->t_origbal > 0.01) return face / trp->t_origbal;
    if (trp->t_orig_notional_bal > 0.01) return face / trp->t_orig_notional_bal;
    return 1.0;
}

MB *cmo_make_tranche_utilmb(CMO *cmop, int t, int flags, CURRENCY *currencyp, double *fracp, double face,
                            double pct_princ, double pct_int)
{
    if (pct_princ != 100.0 || pct_int != 100.0) cm_not_yet_supported(cmop, kFn, "principal or interest strips");
    if (t < 0 || t > cmop->cmo_ntranches || !cmop->cmo_vtranches || !cmop->cmo_vtranches[t]) {
        cm_tranche_errdieno(cmop, t);
        return nullptr;
    }
    TRANCHE *trp = cmop->cmo_vtranches[t];
    if (trp->t_components) cm_not_yet_supported(cmop, kFn, "combination tranches");
    if (currencyp) cm_not_yet_supported(cmop, kFn, "a currency change");
    if (flags) cm_not_yet_supported(cmop, kFn, "the first-period, host-vector, stop and unit-face flags");
    if (cmop->cmo_deal_kind == 6) cm_not_yet_supported(cmop, kFn, "single-bond deals");
    if (cmop->cmo_parent_cmop) cm_not_yet_supported(cmop, kFn, "child deals");

    /* 3: the last priced period. */
    const int last = cmop->cmo_run_last_period;
    /* 4: collateral-only runs. */
    if (cmop->cmo_dskio_only_collat && !collat_like(trp)) {
        char msg[300];
        snprintf(msg, sizeof msg, "QELM_STAT for tranche %s  when QELMCFS_ONLYCOLLAT mode", trp->t_name);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    /* 5: the as-of period. */
    const int entitled = trp->t_entitled_per > 0 ? trp->t_entitled_per : cmop->cmo_run_first_period;
    const int per0 = entitled - 1;
    /* 6: the holding's fraction. */
    double frac = 1.0;
    if (face > 0.01)
        frac = cmo_face_to_frac_of_tranche(cmop, trp, 0, face);
    else if (trp->t_has_pbbr)
        cm_not_yet_supported(cmop, kFn, "tranches with balance reductions");
    *fracp = frac;
    /* 7: the store. */
    check_storage(cmop, trp, t);

    if (!cmop->cmo_util_mbp) cmop->cmo_util_mbp = cmomb_alloc_realloc(cmop, nullptr, 3, 0);
    MB *mbp = cmop->cmo_util_mbp;
    const int n = last >= per0 ? last - per0 : 0;
    if (n + 1 > CMOSTATS_VECT_N || n > mbp->mb_nper + 20)
        cm_errdieno(cmop, "MAKE_TRANCHE_UTILMB: periods beyond the vectors", n);
    if (!cmop->cmo_utilmb_vpaydate)
        cmop->cmo_utilmb_vpaydate =
            (int64_t *)norvasys_sizemalloc_exact(CMOSTATS_VECT_N * sizeof(int64_t), &cmop->cmo_sys, nullptr);

    /* 10: one element per period. */
    const double *rec = cmop->cmo_dskiot;
    for (int i = 0; i <= n && per0 <= last; i++) {
        const int p = per0 + i;
        cmop->cmo_utilmb_vpaydate[i] = i == 0 ? cmop->cmo_settle_date : tranche_paydate(cmop, trp, p);
        if (p < cmop->cmo_run_first_period && i > 0)
            cm_not_yet_supported(cmop, kFn, "historical periods");
        cm_read_tranche_extended(cmop, t, p, 0, frac);
        mbp->mb_vprincipal[i] = rec[0];
        mbp->mb_vinterest[i] = rec[1];
        mbp->mb_vcashflow[i] = cashflow_as_stored(trp->t_kind) ? rec[2] : rec[0] + rec[1];
        mbp->mb_vbalance[i] = rec[3];
    }
    if (trp->t_py_basis_given == 5) cm_not_yet_supported(cmop, kFn, "PY_BASIS formulas");

    /* 12: element 0 carries no flows. */
    mbp->mb_vprincipal[0] = mbp->mb_vinterest[0] = mbp->mb_vcashflow[0] = 0;
    if (frac > 0 ? mbp->mb_vbalance[0] / frac < 0.0005 : mbp->mb_vbalance[0] < 0.0005) mbp->mb_vbalance[0] = 0;

    /* 13: the scalars. */
    cmop->cmo_utilmb_start = 0;
    cmop->cmo_utilmb_length = n;
    cmop->cmo_utilmb_first_period = per0 + 1;
    mbp->mb_freq = 12;
    mbp->mb_delay_days = (int16_t)trp->t_delay;
    mbp->mb_balance = mbp->mb_vbalance[0];
    const double base = frac * trp->t_origbal;
    mbp->mb_factor = base > 0.01 ? mbp->mb_balance / base : 0.0;
    return mbp;
}

/* ---- Entries of later forms ---- */

void cmo_recalc_combo_tranche(CMO *cmop, TRANCHE *, int, int, double *, double *, double *, double *, double *, double)
{
    cm_not_yet_supported(cmop, "cmo_recalc_combo_tranche");
}

void cmo_accum_comp_dskiofld(CMO *cmop, int, int, double *, const double *, double, double)
{
    cm_not_yet_supported(cmop, "cmo_accum_comp_dskiofld");
}

void cmo_waccum_dskioflds(CMO *cmop, int, double *, double, double)
{
    cm_not_yet_supported(cmop, "cmo_waccum_dskioflds");
}

void cmo_strip_dskiot_cf(CMO *cmop, TRANCHE *, double *, double, double, double, double)
{
    cm_not_yet_supported(cmop, "cmo_strip_dskiot_cf");
}

void cm_read_tr_unscale_pbbr_frac(CMO *cmop, TRANCHE *, double *, int, double *, int64_t *, double)
{
    cm_not_yet_supported(cmop, "cm_read_tr_unscale_pbbr_frac");
}

void cmo_use_reported_hist_payment_date(CMO *cmop, TRANCHE *, int, int64_t *)
{
    cm_not_yet_supported(cmop, "cmo_use_reported_hist_payment_date");
}

void *cm_get_qelmtpmtp(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_get_qelmtpmtp");
    return nullptr;
}
