/*
** The statistics call: after a run, one tranche's stored flows are priced
** on its payment calendar from the settlement; the price is solved from a
** yield or the yield from a price, with the average lives, modified
** duration, convexity, spread over the host's curve and net money.
**
** Built: tranches 1 .. n of a top deal in price/yield modes 3 (clean price
** per 100) and 5 (yield), one scenario, no discount margin. Not yet
** supported (each raises "qelm_stats: <what>: not yet supported"): host
** flows (-999) and statistics parameters (-998), the other price/yield
** modes, discount margins, forced day counts and calendars, currencies,
** tax pricing, outsourcing and call recording.
*/
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/calc/cmbs.h"
#include "engine/calc/cmostats.h"
#include "engine/results/cmodskio.h"
#include "engine/results/qelm_stats.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

const char *kFn = "qelm_stats";

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* Statistics state that lasts only for the call. */
struct InStats {
    CMO *cmop;
    explicit InStats(CMO *c) : cmop(c) { cmop->cmo_in_stats = 1; }
    ~InStats() { cmop->cmo_in_stats = 0; }
};

bool has_residual(CMO *cmop)
{
    return cmop->cmo_vtranches && cmop->cmo_vtranches[0] && cmop->cmo_vtranches[0]->t_block_list;
}

/* Step 3 for tranches: release date, a finished run, the residual, the
** number. */
void check_tranche(QELM *qelmp, CMO *cmop, int t)
{
    char msg[400];
    if (t <= cmop->cmo_ntranches && cmop->cmo_vtranches && cmop->cmo_vtranches[t]) {
        const TRANCHE *trp = cmop->cmo_vtranches[t];
        if (trp->t_release_date > 0 && trp->t_release_date != 99999999 && cmop->cmo_settle_date < trp->t_release_date) {
            snprintf(msg, sizeof msg,
                     "QELM_STATS: tranche \"%s\" not available until %ld.  Tranche is available after date given by "
                     "qelm_tranche_release_dates[tranche_number].",
                     trp->t_name, (long)trp->t_release_date);
            fatal(cmop, msg);
        }
    }
    const QELM *topp = qelmp->qelm_topmost_qelmp ? qelmp->qelm_topmost_qelmp : qelmp;
    if (topp->qelm_run_state < 4) fatal(cmop, "QELM_STATS: prerequisite is QELM_CASHFLOWS or QELM_PAY_1PERIOD");
    if (t == 0 && !has_residual(cmop)) fatal(cmop, "QELM_STATS:  cannot get tranche number 0;  deal has no residual");
    if (t > cmop->cmo_ntranches) {
        snprintf(msg, sizeof msg, "QELM_STATS:  tranche number %d > ntranches %d ", t, cmop->cmo_ntranches);
        fatal(cmop, msg);
    }
}

/* A NaN or an infinity would run through every sum and solver and come
** back as figures; the face always counts, the price or yield wherever the
** mode reads it. */
void check_finite_arguments(CMO *cmop, double face, int mode, double py_val)
{
    char msg[160];
    if (!std::isfinite(face)) {
        snprintf(msg, sizeof msg, "QELM_STATS: face (%g) must be a finite number", face);
        fatal(cmop, msg);
    }
    const bool reads_py_val = mode != QELMPY_NONE && mode != QELMPY_FORECASTED_CASHFLOWS && mode != QELMPY_FILL_STATSPARAM;
    if (reads_py_val && !std::isfinite(py_val)) {
        snprintf(msg, sizeof msg, "QELM_STATS: py_val (%g) must be a finite number for price/yield mode %d", py_val,
                 mode);
        fatal(cmop, msg);
    }
}

/* Step 3 for negative numbers: -999 prices the host's flows after an
** earlier statistics call, every other negative number prices the
** statistics parameters. What the host has not given is refused by name;
** the pricing of given flows and parameters is not built yet. */
void check_negative_tranche(QELM *qelmp, CMO *cmop, int t)
{
    char msg[200];
    if (t == QELM_TRANCHE_OVERRIDE) {
        if (qelmp->qelm_run_state < 5)
            fatal(cmop, "QELM_STATS: A previous call to QELM_STATS is required to override tranche cashflows");
        if (!qelmp->qelmt_vprincipal || !qelmp->qelmt_vinterest)
            fatal(cmop, "QELM_STATS: You must provide a principal and interest vector when overriding tranche "
                        "cashflows");
        if (qelmp->qelmt_matures > cmop->cmo_max_cf_vectsize)
            fatal(cmop, "QELM_STATS: Number of months of overridden tranche cashflows too long for internal vectors ");
        cm_not_yet_supported(cmop, kFn, "host flows");
    }
    if (!qelmp->qelmt_statsparam) {
        snprintf(msg, sizeof msg,
                 "QELM_STATS: tranche number %d prices the statistics parameters, and qelmt_statsparam is NULL",
                 t);
        fatal(cmop, msg);
    }
    cm_not_yet_supported(cmop, kFn, "statistics parameters");
}

/* The handle's day-count and business-day overrides. */
void check_overrides(QELM *qelmp, CMO *cmop)
{
    const int dc = qelmp->qelm_stats_force_daycount_method;
    const int bd = qelmp->qelm_stats_force_businessday_method;
    if ((dc & ~0x40) == DAYCOUNT_VECTOR && cm_cmoerrp(cmop)->cmoerr_errchk_level >= 0)
        fatal(cmop, "QELM_STATS: QELM_DAYCOUNT_VECTOR is not supported for forced day counts; reset "
                    "qelm_stats_force_daycount_method");
    if ((dc != -2 && dc != -1) || (bd != -2 && bd != -1))
        cm_not_yet_supported(cmop, kFn, "forced day counts and business-day methods");
}

/* The first and last elements with principal and the last with a flow. */
void maturities(CMO *cmop, const MB *mbp, int *last_princp, int *lastp)
{
    *last_princp = *lastp = 0;
    for (int i = 1; i <= cmop->cmo_utilmb_length; i++) {
        if (mbp->mb_vprincipal[i] > 0.01) *last_princp = i;
        if (mbp->mb_vcashflow[i] > 0.01 || mbp->mb_vcashflow[i] < -0.01) *lastp = i;
    }
    if (*lastp < *last_princp) *lastp = *last_princp;
}

/* Per-100 prices from the dollar amounts, and the dollar amounts from the
** per-100 prices, on the face basis F. */
void per100_from_dollars(QELM *q, double f)
{
    if (f >= 0.0005) {
        q->qelmt_price100 = q->qelmt_price * 100.0 / f;
        q->qelmt_fullprice100 = q->qelmt_fullprice * 100.0 / f;
    }
}

/* The paid-down check at error level LIGHT and above. */
void check_paid_down(QELM *qelmp, CMO *cmop, const TRANCHE *trp, const MB *mbp)
{
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level < CM_ERRLEVEL_LIGHT) return;
    double tol = cmop->cmo_settle_date > 19980430 ? 0.01 : 100.0;
    if (trp->t_paydown_tolerance > tol) tol = trp->t_paydown_tolerance;
    const double left = mbp->mb_vbalance[qelmp->qelmt_matures];
    if (left > tol) {
        char msg[300];
        snprintf(msg, sizeof msg, "QELM_STATS: tranche \"%s\" not paid down (%.2f)",
                 trp->t_full_name ? trp->t_full_name : trp->t_name, left);
        cm_errdie(cmop, CM_ERRLEVEL_LIGHT, nullptr, msg, "", "");
    }
}

int stats_body(QELM *qelmp, CMO *cmop, int t, double face, int py_mode, double py_val)
{
    const int mode = py_mode & 0x7f;
    /* 2: refusals. */
    if (qelmp->qelm_parent_qelmp)
        fatal(cmop, "QELM_STATS: attempt to use \"rump\" qelm; alloved only when altu_allow_child_cf_access set or "
                    "ALTU_ALLOW_CHILD_SCEN_CF used for parent deal with DEFINE DEAL_DATA_FROM_CHILD");
    if (mode == QELMPY_FILL_STATSPARAM && t < 0) fatal(cmop, "QELMPY_FILL_STATSPARAM can only be run with a tranche");
    if (mode == QELMPY_CALC_PRICE_OPTINT && t < 0) fatal(cmop, "QELMPY_CALC_PRICE_OPTINT can only be run with a tranche");
    if (mode == QELMPY_CALC_PRICE_OPTINT && py_val != 0) fatal(cmop, "QELMPY_CALC_PRICE_OPTINT must use 0. as py_val");
    check_finite_arguments(cmop, face, mode, py_val);
    /* 3: the tranche. */
    if (t < 0) check_negative_tranche(qelmp, cmop, t);
    check_tranche(qelmp, cmop, t);
    qlm_set_bad_results(qelmp, 1);
    if (mode >= 12) fatal(cmop, "QELM_STATS:  bad price/yield mode");
    if (mode != QELMPY_PRICE && mode != QELMPY_YIELD) {
        char what[64];
        snprintf(what, sizeof what, "price/yield mode %d", mode);
        cm_not_yet_supported(cmop, kFn, what);
    }
    if (py_mode & QELMPY_FROM_FIRST_PERIOD) cm_not_yet_supported(cmop, kFn, "flows from the run's first period");
    if (cmop->cmo_tax_section_present) cm_not_yet_supported(cmop, kFn, "tax pricing");
    if (qelmp->qelm_stats_ignore_abpd_cfs) cm_not_yet_supported(cmop, kFn, "tranche stop periods");
    if (face <= 0.01 && qelmp->qelm_stats_unit_face == 1) cm_not_yet_supported(cmop, kFn, "unit faces");
    /* 4: overrides. */
    check_overrides(qelmp, cmop);
    /* 5: the state of the call. */
    qelmp->qelm_run_state = 5;
    InStats in_stats(cmop);
    cmop->cmo_stats_trancheno = t;
    qelmp->qelm_stats_trancheno = t;
    for (int s = 0; s < 4; s++) {
        cm_setup_stats_calc_aux_vects(cmop, s, 2);
        qelmp->qelm_stats_aux_vect[s] = nullptr;
        if (qelmp->qelm_stats_aux_vect_wanted[s]) cm_not_yet_supported(cmop, kFn, "auxiliary vectors");
    }
    qelmp->qelmt_forecast_nper = 0;

    /* 6: the tranche's flows. */
    if (qelmp->qelm_ith_scenario != cmop->cmo_dskio_ith_scenario)
        cm_not_yet_supported(cmop, kFn, "a scenario other than the last run's");
    const bool stored = cmop->cmo_v_scen_dskiop && cmop->cmo_dskio_ith_scenario >= 0 &&
                        cmop->cmo_dskio_ith_scenario < cmop->cmo_v_scen_dskio_cap &&
                        cmop->cmo_v_scen_dskiop[cmop->cmo_dskio_ith_scenario];
    TRANCHE *trp = cmop->cmo_vtranches[t];
    double frac = 1.0;
    MB *mbp = cmo_make_tranche_utilmb(cmop, t, 0, nullptr, &frac, face, qelmp->qelm_stats_pct_princ,
                                      qelmp->qelm_stats_pct_int);
    if (!mbp) return 0;
    /* The extraction's current balance goes to the handle's per-tranche
    ** balance; the tranche information then gives the face basis, the
    ** holding's face, the accrual days and the result vectors. The factors
    ** are those of the extracted balance. */
    const double balance = frac > 0 ? mbp->mb_vbalance[0] / frac : 0.0;
    qelmp->qelmt_face_curbal = balance * frac;
    if (qelmp->qelm_vtr_deal_balance && t < qelmp->qelm_vtr_n) qelmp->qelm_vtr_deal_balance[t] = balance;
    double fbasis = 0.0, face_bal = 0.0, value1 = 0.0, value2 = 0.0;
    double *surplusv = nullptr;
    int basis_given = 0;
    cm_itranche_info(qelmp, t, &fbasis, &face_bal, &qelmp->qelmt_days_accrued, &qelmp->qelmt_days_till_nxtpay,
                     &value1, &value2, &surplusv, &basis_given, face, frac);
    qelmp->qelmt_face = face > 0.01 ? face : face_bal * frac;
    qelmp->qelmt_actual_factor = qelmp->qelmt_netmoney_factor = trp->t_origbal > 0.01 ? balance / trp->t_origbal : 0.0;
    qelmp->qelmt_vprincipal = mbp->mb_vprincipal;
    qelmp->qelmt_vinterest = mbp->mb_vinterest;
    qelmp->qelmt_vbalance = mbp->mb_vbalance;
    qelmp->qelmt_vcashflow = mbp->mb_vcashflow;
    /* 7: accrued interest. */
    qelmp->qelmt_accrued = qelmp->qelmt_accrued_surplus = 0;
    if (stored) {
        double share = 0.0;
        qelmp->qelmt_accrued = frac * cm_calc_accruedint_with_cf(cmop, trp, &share, nullptr);
        /* The surplus tranche's accrued leaves the surplus out; with it, it is the accrued with the surplus. */
        qelmp->qelmt_accrued_surplus = t == cm_surplus_trancheno(cmop) ? frac * share : qelmp->qelmt_accrued;
    }
    /* 9: the discount-margin index. */
    if (qelmp->qelm_calc_disc_margin != 0) cm_not_yet_supported(cmop, kFn, "discount margins");
    qelmp->qelmt_disc_margin_index = -1;
    /* 10: lockout and maturities. */
    int ignored_a = 0, ignored_b = 0;
    cmo__lockout(cmop, mbp, &qelmp->qelmt_lockout, &ignored_a, &ignored_b);
    maturities(cmop, mbp, &qelmp->qelmt_princ_matures, &qelmp->qelmt_matures);
    if (qelmp->qelmt_lockout > qelmp->qelmt_princ_matures) qelmp->qelmt_lockout = qelmp->qelmt_princ_matures;
    /* 11: accrued per 100. */
    qelmp->qelmt_accrued100 = fbasis >= 0.0005 ? qelmp->qelmt_accrued * 100.0 / fbasis : 0.0;
    /* 12: average lives. */
    if (trp->t_py_basis_given) cm_not_yet_supported(cmop, kFn, "tranches with a stated price/yield basis");
    qelmp->qelmt_wal = cmo__wal(qelmp, mbp, &qelmp->qelmt_wal_int, &qelmp->qelmt_wal_princ);
    /* 13: price and yield. */
    const double acc = qelmp->qelmt_accrued;
    if (mode == QELMPY_PRICE) {
        qelmp->qelmt_price100 = py_val;
        qelmp->qelmt_fullprice100 = py_val + qelmp->qelmt_accrued100;
        qelmp->qelmt_price = py_val * fbasis * 0.01;
        qelmp->qelmt_fullprice = qelmp->qelmt_price + acc;
        qelmp->qelmt_yield = cmo__price(cmop, t, 0, 0, qelmp->qelmt_fullprice, acc, fbasis);
    } else {
        qelmp->qelmt_yield = py_val;
        const double full = cmo__price(cmop, t, 1, 0, py_val, acc, fbasis);
        if (full == CMOSTATS_NA) {
            qelmp->qelmt_price = qelmp->qelmt_fullprice = qelmp->qelmt_price100 = qelmp->qelmt_fullprice100 =
                CMOSTATS_NA;
        } else {
            qelmp->qelmt_fullprice = full;
            qelmp->qelmt_price = full - acc;
            per100_from_dollars(qelmp, fbasis);
        }
    }
    /* 14: risk measures and the spread over the curve. */
    qelmp->qelmt_moddur = cmo__moddurn(cmop, mbp, qelmp->qelmt_fullprice, qelmp->qelmt_yield);
    qelmp->qelmt_convexity = cmo__convexity(cmop, mbp, qelmp->qelmt_fullprice, qelmp->qelmt_yield);
    qelmp->qelmt_yldcrv_maturity = qelmp->qelmt_yldcrv_spread = CMOSTATS_NA;
    if (qelmp->qelmt_yield != CMOSTATS_NA && qelmp->qelm_yldcrv_n_nodes > 0) {
        const int method = qelmp->qelm_yldcrv_spread_method;
        if (method == 6) cm_not_yet_supported(cmop, kFn, "spreads over the whole curve");
        const double m = (method == 2 || method == 3) ? qelmp->qelmt_moddur : cm_yldcrv_spread_wal_maturity(qelmp);
        if (m != CMOSTATS_NA) {
            int hint = 0;
            const double cy = cmo_yldcrv_yield_at_maturity(cmop, qelmp->qelm_yldcrv_nodes, qelmp->qelm_yldcrv_vals,
                                                           qelmp->qelm_yldcrv_n_nodes, &qelmp->qelmt_yldcrv_maturity,
                                                           &hint, m);
            qelmp->qelmt_yldcrv_spread = (qelmp->qelmt_yield - cy) * 100.0;
        }
    }
    /* 16: net money. */
    const double p100 =
        qelmp->qelmt_face_curbal < 0.0005 ? 0.0 : qelmp->qelmt_price100 * fbasis / qelmp->qelmt_face_curbal;
    const double coupon = qelmp->qelm_vtr_coupon && t < qelmp->qelm_vtr_n ? qelmp->qelm_vtr_coupon[t] : 0.0;
    cmo__netmoney(qelmp->qelmt_face, qelmp->qelmt_netmoney_factor, p100, coupon, qelmp->qelmt_days_accrued, nullptr,
                  &qelmp->qelmt_netmoney_principal, &qelmp->qelmt_netmoney_accrued, &qelmp->qelmt_netmoney);
    /* 17: the paid-down check. */
    cmop->cmo_in_stats = 0;
    check_paid_down(qelmp, cmop, trp, mbp);
    return 0;
}

} // namespace

void qlm_set_bad_results(QELM *q, int with_wal)
{
    for (double *v : {&q->qelmt_netmoney, &q->qelmt_netmoney_accrued, &q->qelmt_netmoney_principal, &q->qelmt_face_curbal,
                      &q->qelmt_convexity, &q->qelmt_moddur, &q->qelmt_yldcrv_maturity, &q->qelmt_yldcrv_spread,
                      &q->qelmt_disc_margin_semi, &q->qelmt_disc_margin, &q->qelmt_yield, &q->qelmt_fullprice,
                      &q->qelmt_price, &q->qelmt_fullprice100, &q->qelmt_price100})
        *v = CMOSTATS_NA;
    if (with_wal)
        for (double *v : {&q->qelmt_wal_implied_balance, &q->qelmt_wal_princ, &q->qelmt_wal_int, &q->qelmt_wal})
            *v = CMOSTATS_NA;
}

int qelm_stats(QELM *qelmp, int trancheno, double face, int py_mode, double py_val)
{
    using Slot = void (*)(QELM *, int, double, int, double, int *);
    return qelm_outsourced_call<Slot>(
        qelmp, "QELM_STATS", "qelm_stats", 1, OUTSRC_QELM_STATS,
        [&](Slot fn) {
            int r = 1;
            fn(qelmp, trancheno, face, py_mode, py_val, &r);
            return r;
        },
        [&](CMO *cmop) { return stats_body(qelmp, cmop, trancheno, face, py_mode, py_val); });
}

int qelm_disc_margin_over_which_index(QELM *qelmp, int trancheno)
{
    return qelm_standard_call(qelmp, "QELM_DISC_MARGIN_OVER_WHICH_INDEX", "qelm_disc_margin_over_which_index", -1,
                              [&](CMO *cmop) {
                                  const int s = qelmp->qelm_calc_disc_margin;
                                  (void)trancheno;
                                  if (s >= 10000) {
                                      cm_not_yet_supported(cmop, "qelm_disc_margin_over_which_index",
                                                           "margins over a deal index");
                                  }
                                  cm_not_yet_supported(cmop, "qelm_disc_margin_over_which_index",
                                                       "margins over the tranche's own index");
                                  return -1;
                              });
}

int64_t cmo_horizon_YyyyMmDd_bd_adj(QELM *qelmp, void *, int64_t date)
{
    cm_not_yet_supported(qelmp->qelm_cmop, "cmo_horizon_YyyyMmDd_bd_adj");
    return date;
}
