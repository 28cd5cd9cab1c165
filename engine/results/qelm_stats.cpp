/*
** The statistics call: after a run, one tranche's stored flows (or flows
** the host gives, tranche -999) are priced on their payment calendar from
** the settlement; the price is solved from a yield, a spread over the
** host's curve or a discount margin, or the yield from a price, with the
** average lives, modified duration, convexity, spread over the curve,
** discount margins and net money.
**
** Built: tranches 0 .. n of a top deal, host flows (-999) and statistics
** parameters (-998) in price/yield modes 0 to 8, 10 and 11, one scenario,
** margins over the host's explicit forecast, the four auxiliary slots, the
** host's forced day counts and business-day methods. A deal run for its
** taxable cash flows hands the tax steps to the tax module.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <algorithm>

#include "engine/recording/qelmisr.h"
#include "engine/accounting/cmotax.h"
#include "engine/calc/cmbs.h"
#include "engine/results/cmostats.h"
#include "engine/clock/cmoclock.h"
#include "engine/results/cmodskio.h"
#include "engine/results/qelm_stats.h"
#include "engine/api/cmoi_colledit.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/load/cmorecords.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/workers/cmoisubs.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/cfrun/qelm_cashflows.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/cfrun/cmoi_runopts.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/lang/cmopars.h"
#include "sys/compdate.h"

namespace {

/* The rate of the tranche's currency in the currency the statistics are
** stated in, at the settlement; as the tranche's flows convert. */
double settlement_exchange_rate(CMO *cmop, CURRENCY *fromp, CURRENCY *top)
{
    FOREX_DATA *forexp = fromp ? cmo_forex_get_data(cmop, nullptr, fromp, top, 0) : nullptr;
    return forexp ? cm_forex_exchange_rate(cmop, forexp, cmop->cmo_settle_date, 1) : 1.0;
}

int dm_over_which_index(QELM *q, CMO *cmop, int t);
int pseudo_type(const QELM *q, int t, const TRANCHE *trp);

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* Statistics state that lasts only for the call. */
struct InStats {
    CMO *cmop;
    explicit InStats(CMO *c) : cmop(c) { cmop->cmo_in_stats = 1; }
    ~InStats() { cmop->cmo_in_stats = 0; }
};

/* The sums of the call share their calendars, fractions and discount
** factors; nothing is kept past the call. */
struct StatsCacheOpen {
    CMO *cmop;
    explicit StatsCacheOpen(CMO *c) : cmop(c) { cm_stats_cache_open(cmop); }
    ~StatsCacheOpen() { cm_stats_cache_close(cmop); }
    StatsCacheOpen(const StatsCacheOpen &) = delete;
    StatsCacheOpen &operator=(const StatsCacheOpen &) = delete;
};

/* A child deal's own ("rump") handle may be priced when the parent lets
** its host reach the child's cash flows (altu_allow_child_cf_access, or the
** child named by DEFINE DEAL_DATA_FROM_CHILD): the child's access mode is
** then set. A top deal's mode says what its children get. */
bool child_cf_allowed(const QELM *qelmp, const CMO *cmop)
{
    return qelmp->qelm_parent_qelmp && cmop->cmo_child_cf_access;
}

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
    /* A child deal's own handle asked by the engine's child worker is
    ** inside its parent's run, which has just run the child. */
    const QELM *topp = qelmp->qelm_topmost_qelmp ? qelmp->qelm_topmost_qelmp : qelmp;
    const bool in_parent_run = qelmp->qelm_parent_qelmp && cmop->cmo_run_by_child_worker;
    if (topp->qelm_run_state < 4 && !in_parent_run && !child_cf_allowed(qelmp, cmop))
        fatal(cmop, "QELM_STATS: prerequisite is QELM_CASHFLOWS or QELM_PAY_1PERIOD");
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
** statistics parameters (none given: nothing is computed). What the host
** has not given for -999 is refused by name. */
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
        /* A count below 1 would index the vectors before their start. */
        if (qelmp->qelmt_matures < 1) {
            snprintf(msg, sizeof msg,
                     "QELM_STATS: qelmt_matures (%d) must give at least one month of overridden tranche cashflows",
                     qelmp->qelmt_matures);
            fatal(cmop, msg);
        }
        return;
    }
}

/* Step 4: the handle's day-count and business-day overrides, installed as
** the deal's statistics methods for the whole call. -2 asks for the deal's
** own default method and -1 for none; the deal keeps no default of its
** own, so both force nothing. Bit 0x40 of the day count only concerns the
** average lives and is removed here. */
void check_overrides(QELM *qelmp, CMO *cmop)
{
    const int dc = qelmp->qelm_stats_force_daycount_method;
    const int bd = qelmp->qelm_stats_force_businessday_method;
    if (dc >= 0 && (dc & ~0x40) == DAYCOUNT_VECTOR && cm_cmoerrp(cmop)->cmoerr_errchk_level >= 0)
        fatal(cmop, "QELM_STATS: QELM_DAYCOUNT_VECTOR is not supported for forced day counts; reset "
                    "qelm_stats_force_daycount_method");
    char msg[160];
    if (dc >= 0 && (dc & ~0x40) > DAYCOUNT_VECTOR) {
        snprintf(msg, sizeof msg, "QELM_STATS: qelm_stats_force_daycount_method (%d) is not a day-count method", dc);
        fatal(cmop, msg);
    }
    if (bd > BDAY_COMBINATION || bd < -3) {
        snprintf(msg, sizeof msg, "QELM_STATS: qelm_stats_force_businessday_method (%d) is not a business-day method",
                 bd);
        fatal(cmop, msg);
    }
    const int fdc = dc >= 0 ? (dc & ~0x40) : -1;
    const int fbd = bd >= 0 || bd == -3 ? bd : -1;
    /* The run's own "forced to none" mark is not the statistics' to clear. */
    const unsigned char cf_none = cmop->cmo_cf_bday_forced_none;
    cmo_set_force_daycount_businessday(cmop, 0, fdc, fbd);
    cmop->cmo_cf_bday_forced_none = cf_none;
}

/* Forecasted flows of a deal read from update files may be led by known
** months of its history: the months the host asks for past the collateral
** clock's lead, and one more for the as-of element, whose balance the
** flows start from. They reach back no further than the periods the run
** replayed into the store from the update history: the replay's first
** period is the earliest as-of element, so a deal read with no known
** history (nothing replayed before the host's first period) gets the
** forecast alone. */
int known_months_asked(const QELM *q, const CMO *cmop)
{
    const int k = std::max(cmop->cmo_coll_per_offset, 0);
    if (!cmop->cmo_has_cdu || q->qelm_stats_access_known_cf_nmon <= k) return 0;
    const int first_uservect = std::max(cmo_date0_curper(cmop) + cmop->cmo_output_offset_period, 0);
    const int first_replayed = std::max(cmop->cmo_hist_base_curper - std::max(cmop->cmo_replay_count, 0), 0);
    const int stored = first_uservect - first_replayed + 1;
    return std::max(std::min(q->qelm_stats_access_known_cf_nmon + 1 - k, stored), 0);
}

/* The last element with principal and the last with a flow (0: none), as
** the run recorded them for the tranche: its last principal-pay and last
** pay periods, which take any principal or interest of 5e-05 or more (and
** a notional's balance of 0.0005 or more), counted from the tranche's
** first element, or from the first period of the host's result vectors
** for forecasted flows. A flow of a cent or less is still a flow: an
** interest-only tail matures with its last interest. A combination
** tranche has no periods of its own: its elements are read at the same
** thresholds. Neither lies past the priced elements. */
void maturities(const QELM *q, CMO *cmop, const TRANCHE *trp, const MB *mbp, int *last_princp, int *lastp)
{
    const int n = std::max(cmop->cmo_utilmb_length, 0);
    int prin = 0, last = 0;
    if (trp->t_components) {
        for (int i = n; i >= 1 && !prin; i--)
            if (std::fabs(mbp->mb_vprincipal[i]) >= 5e-5) prin = i;
        for (int i = n; i >= 1 && !last; i--)
            if (std::fabs(mbp->mb_vcashflow[i]) >= 5e-5) last = i;
    } else if (q->qelmt_forecast_nper == 0) {
        prin = trp->t_rel_last_prin_per;
        last = trp->t_rel_last_int_per;
    } else {
        const int s = std::max(cmo_date0_curper(cmop) + cmop->cmo_output_offset_period, 0);
        /* Known months lead the forecast: the elements start that many
        ** periods (less the as-of one) before the host's first period. */
        const int lead = std::max(cmop->cmo_stats_known_nmon - 1, 0);
        prin = trp->t_last_prin_per > 0 ? trp->t_last_prin_per - s + lead : 0;
        last = trp->t_last_int_per > 0 ? trp->t_last_int_per - s + lead : 0;
    }
    *last_princp = std::clamp(prin, 0, n);
    *lastp = std::clamp(std::max(last, prin), 0, n);
}

/* Lockout and maturities of host or parameter flows: the first and last
** elements with principal, and the last element with a flow, walking back
** over empty elements after a paid-down balance. Without a balance it is
** built back from the principal (none: every balance counts as paid). */
void flow_maturities(QELM *q, int n, const double *prin, const double *cf, const double *bal)
{
    /* A lag beyond the count (parameters read from text) leaves no flows. */
    if (n < 0) n = 0;
    q->qelmt_lockout = q->qelmt_princ_matures = 0;
    for (int i = 1; i <= n && prin && !q->qelmt_lockout; i++)
        if (prin[i] > 0.01) q->qelmt_lockout = i;
    if (q->qelmt_lockout > 0)
        for (int i = n; i >= 1; i--)
            if (prin[i] > 0.01) {
                q->qelmt_princ_matures = i;
                break;
            }
    std::vector<double> built;
    if (!bal) {
        built.assign((size_t)n + 1, 0.0);
        for (int i = n; i >= 1 && prin; i--) built[(size_t)i - 1] = built[(size_t)i] + prin[i];
        bal = built.data();
    }
    int m = n;
    while (m > 0 && cf && std::fabs(cf[m]) <= 0.00005 && bal[m - 1] < 0.0005) m--;
    q->qelmt_matures = m;
}

/* Step 13 of mode 10: the deal's head statistics parameters of the
** tranche, completed with the price/yield basis, the accrued, the margin's
** index and the settlement's business-day neighbourhood. */
void fill_statsparam(QELM *q, CMO *cmop, int t, MB *mbp, double fbasis)
{
    q->qelmt_statsparam = nullptr;
    STATSPARAM *sp = cm_fill_statsparam(cmop, mbp, 0);
    sp->sp_pybasis = fbasis;
    sp->sp_accruedint = q->qelmt_accrued;
    sp->sp_pseudotype = pseudo_type(q, t, cmop->cmo_vtranches[t]);
    struct SavedSetting {
        QELM *q;
        int s;
        ~SavedSetting() { q->qelm_calc_disc_margin = s; }
    } saved{q, q->qelm_calc_disc_margin};
    q->qelm_calc_disc_margin = 1;
    sp->sp_dm_indextype = dm_over_which_index(q, cmop, t);
    q->qelm_calc_disc_margin = saved.s;
    TRANCHE *trp = cmop->cmo_vtranches[t];
    if (trp->t_block_list && trp->t_block_list->trblk_blkp) {
        BLOCK *blkp = trp->t_block_list->trblk_blkp;
        const long orig = (long)sp->sp_orig_settle_date;
        for (int dir = -1; dir <= 1; dir += 2) {
            int count = 0;
            for (int k = 0; k < 31; k++) {
                const long d = qelm_YyyyMmDd_add(orig, dir * (k + 1), 0);
                if (cmo_horizon_YyyyMmDd_bd_adj(q, blkp, d) != orig) break;
                count++;
            }
            (dir < 0 ? sp->sp_adj_ndays_prev : sp->sp_adj_ndays_next) = count;
        }
    }
    q->qelmt_statsparam = sp;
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

/* The tranche's pseudo type: the kind the handle's tranche table shows
** (a pseudo tranche made by DEFINE shows 1), else the tranche's own. */
int pseudo_type(const QELM *q, int t, const TRANCHE *trp)
{
    if (q->qelm_vtr_kind && t >= 0 && t < q->qelm_vtr_n) return q->qelm_vtr_kind[t];
    return trp->t_kind;
}

/* The kinds held to be paid down at the end of their flows: real
** tranches, class and exchange tranches and the collateral tranche. */
bool pays_down(int ptype) { return ptype == 0 || ptype == 2 || ptype == 3 || ptype == 4 || ptype == 9; }

/* The paid-down check at error level LIGHT and above. */
void check_paid_down(QELM *qelmp, CMO *cmop, const TRANCHE *trp, const MB *mbp)
{
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level < CM_ERRLEVEL_LIGHT) return;
    /* Newer deals are held to 0.01: a deal carrying the second date when
    ** that is after 19990630, else by its settlement after 19980430
    ** (20000430 under the deal's vintage flag); older ones to 100. */
    bool newer;
    if (cmop->cmo_negres_second_date > 0) {
        newer = cmop->cmo_negres_second_date > 19990630;
    } else {
        const int64_t settle = cmop->cmo_deal_settle_date > 0 ? cmop->cmo_deal_settle_date : cmop->cmo_settle_date;
        newer = settle > (cmop->cmo_dealp_vintage_flag ? 20000430 : 19980430);
    }
    double tol = newer ? 0.01 : 100.0;
    /* The host's minimum paid-down balance and the tranche's own tolerance
    ** may only widen it. */
    if (qelmp->qelm_min_paiddown_bal > tol) tol = qelmp->qelm_min_paiddown_bal;
    if (trp->t_paydown_tolerance > tol) tol = trp->t_paydown_tolerance;
    const double left = mbp->mb_vbalance[qelmp->qelmt_matures];
    if (left > tol) {
        char msg[300];
        snprintf(msg, sizeof msg, "QELM_STATS: tranche \"%s\" not paid down (%.2f)",
                 trp->t_full_name ? trp->t_full_name : trp->t_name, left);
        cm_errdie(cmop, CM_ERRLEVEL_LIGHT, nullptr, msg, "", "");
    }
}

/* Step 7: the host's flows into the utility MB for tranche -999. The host
** vectors may be the ones the last call published (the MB's own), so they
** are copied aside first. */
MB *host_flows_utilmb(QELM *q, CMO *cmop)
{
    const int n = q->qelmt_matures;
    cmop->cmo_util_mbp = cmomb_alloc_realloc(cmop, cmop->cmo_util_mbp, 3, 0);
    MB *mbp = cmop->cmo_util_mbp;
    if (n + 1 > cmo_utilmb_vect_n(cmop) || n > mbp->mb_nper + 20)
        fatal(cmop, "QELM_STATS: Number of months of overridden tranche cashflows too long for internal vectors ");
    std::vector<double> p(q->qelmt_vprincipal, q->qelmt_vprincipal + n + 1);
    std::vector<double> in(q->qelmt_vinterest, q->qelmt_vinterest + n + 1);
    std::vector<double> bal((size_t)n + 1), cf((size_t)n + 1);
    if (q->qelmt_vbalance) {
        std::copy(q->qelmt_vbalance, q->qelmt_vbalance + n + 1, bal.begin());
    } else {
        bal[n] = 0;
        for (int i = n; i >= 1; i--) bal[i - 1] = bal[i] + p[i];
    }
    for (int i = 0; i <= n; i++) cf[i] = q->qelmt_vcashflow ? q->qelmt_vcashflow[i] : p[i] + in[i];
    std::copy(p.begin(), p.end(), mbp->mb_vprincipal);
    std::copy(in.begin(), in.end(), mbp->mb_vinterest);
    std::copy(bal.begin(), bal.end(), mbp->mb_vbalance);
    std::copy(cf.begin(), cf.end(), mbp->mb_vcashflow);
    cmop->cmo_utilmb_start = 0;
    cmop->cmo_utilmb_length = n;
    q->qelmt_vprincipal = mbp->mb_vprincipal;
    q->qelmt_vinterest = mbp->mb_vinterest;
    q->qelmt_vbalance = mbp->mb_vbalance;
    q->qelmt_vcashflow = mbp->mb_vcashflow;
    return mbp;
}

/* Step 6.1: the indexes the host forecast per scenario read the forecast
** of the scenario whose results are priced, the index's own and each of
** its forecast names'; an index without a forecast for that scenario keeps
** what it reads. */
void select_scenario_index_vectors(QELM *q, CMO *cmop)
{
    const int s = q->qelm_ith_scenario;
    for (int i = 0; i < cmop->cmo_n_index_info; i++) {
        INDEX_INFO *ip = &cmop->cmo_v_index_info[i];
        if (!ip->cmi_vscen_vectp || s < 0 || s >= ip->cmi_n_scen_fcasts || !ip->cmi_vscen_vectp[s]) continue;
        ip->cmi_vectp = ip->cmi_vscen_vectp[s];
        for (INDEX_FCAST *fp = ip->cmi_fcastp; fp; fp = fp->fcast_next)
            if (fp->fcast_vscen && s < fp->fcast_nscen && fp->fcast_vscen[s]) fp->fcast_vectp = fp->fcast_vscen[s];
    }
}

/* The deal index of a tranche's margin (qelm_disc_margin_over_which_index). */
int dm_over_which_index(QELM *q, CMO *cmop, int t)
{
    const int s = q->qelm_calc_disc_margin;
    int n;
    if (s >= QELM_DISC_MARGIN_OVER) {
        n = s - QELM_DISC_MARGIN_OVER;
        const int highest = cmop->cmo_n_index_info - 1;
        if (n > highest) {
            char msg[200];
            snprintf(msg, sizeof msg,
                     "qelmp->qelm_calc_disc_margin(%d) > QELM_DISC_MARGIN_OVER(0)+qelm_max_n_index_info(%d) ", s,
                     highest + QELM_DISC_MARGIN_OVER);
            fatal(cmop, msg);
        }
        return n;
    }
    if (t < 0 || t > cmop->cmo_ntranches || !cmop->cmo_vtranches || !cmop->cmo_vtranches[t]) {
        cm_tranche_errdieno(cmop, t);
        return -1;
    }
    const TRANCHE *trp = cmop->cmo_vtranches[t];
    if (trp->t_n_index_deps == 1 && trp->t_index_deps)
        n = cmo_maybe_change_index_to_proxy(cmop, trp->t_index_deps[0]);
    else
        n = cmoi_best_indexdep(cmop, t, nullptr);
    if (n == -2) n = cmoi_best_indexdep(cmop, t, nullptr);
    return n;
}

/* Step 13's test: a margin is asked for and its index can be read. */
bool margin_available(QELM *q, int t, int mode)
{
    if (q->qelm_calc_disc_margin == 0) return false;
    if (mode == QELMPY_DISC_MARGIN_SEMI && t == QELM_TRANCHE_OVERRIDE) return false;
    const int idx = q->qelmt_disc_margin_index;
    if (idx == QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT) return true;
    if (idx < 0) return false;
    if (t == QELM_TRANCHE_STATSPARAM) return true;
    if (q->qelm_vindex_info && idx < q->qelm_vindex_info_n && q->qelm_vindex_info[idx])
        return q->qelm_vindex_info[idx]->cmi_used;
    /* A handle whose index table has not been made reads the deal's own
    ** index record. */
    const INDEX_INFO *ip = q->qelm_cmop ? cm_deal_index_info(q->qelm_cmop, idx) : nullptr;
    return ip && ip->cmi_used;
}

/* The margin (percent) that prices to the full price at frequency f; the
** solver's 9999999.0 passes through. */
double margin_from_full(CMO *cmop, QELM *q, double full, double guess, int f)
{
    return cm__disc_margin(cmop, full, guess, 0, q->qelmt_disc_margin_index, f);
}

/* The spread over the whole curve that prices to the full price. */
struct CurveSpread {
    CMO *cmop;
    int t;
    double acc, face;
};

double curve_spread_price(void *ctxp, double s)
{
    CurveSpread *c = (CurveSpread *)ctxp;
    return cmo__price(c->cmop, c->t, 1, 1, s, c->acc, c->face);
}

double curve_spread_from_full(CMO *cmop, int t, double full, double acc, double face)
{
    CurveSpread c{cmop, t, acc, face};
    static const double kBrackets[][5] = {{10, -10, 40, 1e-9, 1e-10},
                                          {100, 39, 1000, 1e-6, 1e-7},
                                          {-50, -9, -99.999999, 1e-6, 1e-7}};
    for (const auto &b : kBrackets) {
        const double y = mbs__newton(&c, curve_spread_price, b[0], full, b[1], b[2], b[3], b[4]);
        if (y != CMOSTATS_NA) return y;
    }
    return CMOSTATS_NA;
}

bool have_curve(const QELM *q) { return q->qelm_yldcrv_n_nodes > 0; }

/* Auxiliary slot s: set up (switched on) when the host asks for it, then
** switched off keeping what was written, or dropped. */
void aux_on(QELM *q, CMO *cmop, int s)
{
    if (q->qelm_stats_aux_vect_wanted[s]) q->qelm_stats_aux_vect[s] = cm_setup_stats_calc_aux_vects(cmop, s, 1);
}
void aux_keep(CMO *cmop, int s) { cm_setup_stats_calc_aux_vects(cmop, s, 0); }
void aux_drop(QELM *q, CMO *cmop, int s)
{
    cm_setup_stats_calc_aux_vects(cmop, s, 2);
    q->qelm_stats_aux_vect[s] = nullptr;
}

/* The average life of a tranche priced on a basis other than its balance:
** the notional balance (basis type notional) or the balance its PY_BASIS
** formula gave each period (also a group's or another tranche's balance,
** which are formulas too) stands in for the balance while the average
** life is formed again. The balance is put back however this ends; an
** error raised on the way keeps the average life of the balance. */
void basis_wal(QELM *qelmp, CMO *cmop, TRANCHE *trp, MB *mbp)
{
    double *const balance = mbp->mb_vbalance;
    std::vector<double> stand_in;
    CmoTrap trap(cmop);
    try {
        const int type = cmo_get_tranche_py_basis_type(qelmp, cmop, trp, 1);
        if (type != PY_BASIS_PRINC_BAL) {
            const double *basis = nullptr;
            if (type == PY_BASIS_NOTIONAL_BAL)
                basis = mbp->mb_vnotional;
            else if (type == PY_BASIS_FORMULA)
                basis = mbp->mb_vpy_basis_bal;
            if (basis) {
                const int len = std::max(cmop->cmo_utilmb_length, 0);
                stand_in.assign((size_t)std::max(cmo_utilmb_vect_n(cmop), len + 1), 0.0);
                std::copy(basis, basis + len + 1, stand_in.begin());
                mbp->mb_vbalance = stand_in.data();
                qelmp->qelmt_wal = cmo__wal(qelmp, mbp, nullptr, nullptr);
                mbp->mb_vbalance = balance;
            }
        }
        trap.end();
    } catch (const norva::CmoJump &) {
        trap.restore();
        mbp->mb_vbalance = balance;
    }
}

int stats_body(QELM *qelmp, CMO *cmop, int t, double face, int py_mode, double py_val)
{
    QELM *q = qelmp;
    const int mode = py_mode & 0x7f;
    /* 2: refusals. */
    if (qelmp->qelm_parent_qelmp && !cmop->cmo_run_by_child_worker && !child_cf_allowed(qelmp, cmop))
        fatal(cmop, "QELM_STATS: attempt to use \"rump\" qelm; alloved only when altu_allow_child_cf_access set or "
                    "ALTU_ALLOW_CHILD_SCEN_CF used for parent deal with DEFINE DEAL_DATA_FROM_CHILD");
    if (mode == QELMPY_FILL_STATSPARAM && t < 0) fatal(cmop, "QELMPY_FILL_STATSPARAM can only be run with a tranche");
    if (mode == QELMPY_CALC_PRICE_OPTINT && t < 0) fatal(cmop, "QELMPY_CALC_PRICE_OPTINT can only be run with a tranche");
    if (mode == QELMPY_CALC_PRICE_OPTINT && py_val != 0) fatal(cmop, "QELMPY_CALC_PRICE_OPTINT must use 0. as py_val");
    check_finite_arguments(cmop, face, mode, py_val);
    /* A mode outside the table is refused whatever the handle's default
    ** vector selection. */
    if (mode >= 12) fatal(cmop, "QELM_STATS:  bad price/yield mode");
    /* 3: the tranche. */
    if (t < 0) {
        check_negative_tranche(qelmp, cmop, t);
        qlm_set_bad_results(qelmp, t == QELM_TRANCHE_OVERRIDE ? 1 : 0);
    } else {
        check_tranche(qelmp, cmop, t);
        qlm_set_bad_results(qelmp, 1);
        /* A deal read for some tranches only prices those its groups carry. */
        cmoi_validate_for_single_tranche_only_group(cmop, t, "QELM_STATS: ");
        if (cm_deal_runs_taxable_cf(cmop)) qlm_stats_prep_res_tr_taxcf(qelmp, t);
    }
    /* 4: overrides. */
    check_overrides(qelmp, cmop);
    /* 5: the state of the call. */
    qelmp->qelm_run_state = 5;
    InStats in_stats(cmop);
    StatsCacheOpen cache_open(cmop);
    cmop->cmo_stats_trancheno = t;
    qelmp->qelm_stats_trancheno = t;
    for (int s = 0; s < 4; s++) {
        cm_setup_stats_calc_aux_vects(cmop, s, 2);
        qelmp->qelm_stats_aux_vect[s] = nullptr;
    }
    qelmp->qelmt_forecast_nper = 0;
    cmop->cmo_stats_known_nmon = 0;

    TRANCHE *trp = nullptr;
    MB *mbp = nullptr;
    double fbasis = 0.0;
    bool mode_off = false; /* the tranche's kind leaves this mode nothing to compute */
    if (t >= 0) {
        /* 6: the tranche's flows. */
        /* The scenario the handle selects, from the run's stores. */
        const bool stored = qelm_memstore_ith_scenario(qelmp, 1) == 0;
        if (stored) select_scenario_index_vectors(qelmp, cmop);
        trp = cmop->cmo_vtranches[t];
        int flags = 0;
        /* Forecasted flows run from the first period of the host's result
        ** vectors; the periods before the tranche's first lead them. */
        if (mode == QELMPY_FORECASTED_CASHFLOWS) {
            const int first = trp->t_entitled_per > 0 ? trp->t_entitled_per : cmop->cmo_run_first_period;
            const int first_uservect = std::max(cmo_date0_curper(cmop) + cmop->cmo_output_offset_period, 0);
            qelmp->qelmt_forecast_nper = std::max(first - first_uservect - 1, 0);
            flags |= MAKE_UTILMB_USERVECT_START;
            cmop->cmo_stats_known_nmon = known_months_asked(qelmp, cmop);
            if (cmop->cmo_stats_known_nmon > 0) qelmp->qelmt_forecast_nper += cmop->cmo_stats_known_nmon - 1;
        }
        if (qelmp->qelm_stats_ignore_abpd_cfs) flags |= MAKE_UTILMB_TRANCHE_STOP;
        if (py_mode & QELMPY_FROM_FIRST_PERIOD) flags |= MAKE_UTILMB_RUN_START;
        if (face <= 0.01 && qelmp->qelm_stats_unit_face == 1) flags |= MAKE_UTILMB_UNIT_FRACTION;
        /* The statistics currency: the tranche's own, or the one the host
        ** forces when that is another. */
        CURRENCY *const own_cur = cm_tranche_get_currency(cmop, t);
        CURRENCY *forced = qelmp->qelm_stats_force_currencyp;
        if (forced && forced == own_cur) forced = nullptr;
        double frac = 1.0;
        mbp = cmo_make_tranche_utilmb(cmop, t, flags, forced, &frac, face, qelmp->qelm_stats_pct_princ,
                                      qelmp->qelm_stats_pct_int);
        if (!mbp) return 0;
        /* In another currency the holding is worth its share times the
        ** exchange rate at the deal's settlement. */
        const double rate0 = forced ? settlement_exchange_rate(cmop, own_cur, forced) : 1.0;
        /* The extraction's current balance goes to the handle's per-tranche
        ** balance; the tranche information then gives the face basis, the
        ** holding's face, the accrual days and the result vectors. The factors
        ** are those of the extracted balance. */
        const double balance = frac * rate0 > 0 ? mbp->mb_vbalance[0] / (frac * rate0) : 0.0;
        const double own_frac = frac;
        frac *= rate0;
        qelmp->qelmt_face_curbal = balance * frac;
        if (qelmp->qelm_vtr_deal_balance && t < qelmp->qelm_vtr_n) qelmp->qelm_vtr_deal_balance[t] = balance;
        double face_bal = 0.0, value1 = 0.0, value2 = 0.0;
        double *surplusv = nullptr;
        int basis_given = 0;
        cm_itranche_info(qelmp, t, &fbasis, &face_bal, &qelmp->qelmt_days_accrued, &qelmp->qelmt_days_till_nxtpay,
                         &value1, &value2, &surplusv, &basis_given, face, frac);
        qelmp->qelmt_face = (face > 0.01 ? face : face_bal * own_frac) * rate0;
        qelmp->qelmt_actual_factor = qelmp->qelmt_netmoney_factor =
            trp->t_origbal > 0.01 ? balance / trp->t_origbal : 0.0;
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
    } else if (t != QELM_TRANCHE_OVERRIDE) {
        /* Statistics parameters: their flows, basis and accrued. */
        cmop->cmo_stats_trancheno = QELM_TRANCHE_STATSPARAM;
        STATSPARAM *sp = qelmp->qelmt_statsparam;
        if (!sp) {
            /* Without parameters there are no flows: nothing more is computed. */
            cmop->cmo_utilmb_start = cmop->cmo_utilmb_length = 0;
            qelmp->qelmt_face = 0;
            qelmp->qelmt_accrued = qelmp->qelmt_accrued_surplus = 0;
            goto done;
        }
        /* The forward record in force, when it is of this chain. */
        if (sp == cmop->cmo_statsparamp && sp->sp_cur_fwdp) sp = sp->sp_cur_fwdp;
        cmop->cmo_utilmb_start = 0;
        cmop->cmo_utilmb_length = sp->sp_ncashflows > 0 ? sp->sp_ncashflows : 0;
        mbp = cmop->cmo_util_mbp;
        fbasis = sp->sp_pybasis;
        qelmp->qelmt_face = 0;
        qelmp->qelmt_accrued = qelmp->qelmt_accrued_surplus = sp->sp_accruedint;
        const int lag = sp->sp_max_indexlag > 0 ? sp->sp_max_indexlag : 0;
        flow_maturities(qelmp, cmop->cmo_utilmb_length - lag, sp->sp_vprincipal, sp->sp_vcashflow, nullptr);
        qelmp->qelmt_accrued100 = fbasis >= 0.0005 ? qelmp->qelmt_accrued * 100.0 / fbasis : 0.0;
        /* 9: the margin's index is the parameters' unless a deal index is named. */
        const int s = qelmp->qelm_calc_disc_margin;
        qelmp->qelmt_disc_margin_index = s == QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT ? s
                                         : s == 0                                    ? -1
                                         : s >= QELM_DISC_MARGIN_OVER               ? s - QELM_DISC_MARGIN_OVER
                                                                                     : sp->sp_dm_indextype;
        cmop->cmo_stats_dm_own_index = s == 9990;
        cmop->cmo_stats_dm_max_lag = s == 9990 ? 9999 : qelmp->qelm_calc_disc_margin_max_lag;
        const double fl = qelmp->qelm_calc_disc_margin_value;
        cmop->cmo_stats_dm_index_floor = fl == 8888888.0 ? 0.0 : fl == 0 ? 1e-20 : fl;
        cmop->cmo_stats_dm_freq = 0;
        if (mode == QELMPY_NONE || mode == QELMPY_FORECASTED_CASHFLOWS) goto done;
        if (sp->sp_pseudotype == 10 && (mode == QELMPY_PRICE || mode == QELMPY_FULL_PRICE)) goto done;
        goto priced;
    } else {
        /* Host flows (-999): the tranche's number is kept as -999. */
        mbp = host_flows_utilmb(qelmp, cmop);
        fbasis = mbp->mb_vbalance[0];
        qelmp->qelmt_face_curbal = fbasis;
        qelmp->qelmt_accrued = qelmp->qelmt_accrued_surplus = 0;
        if (qelmp->qelmt_days_accrued >= 0)
            qelmp->qelmt_accrued = qelmp->qelmt_accrued_surplus =
                qelmp->qelmt_days_accrued / 30.0 * mbp->mb_vinterest[1];
    }
    /* 9: the discount-margin index, its floor and lag limit. */
    {
        const int s = qelmp->qelm_calc_disc_margin;
        int idx;
        if (s == QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT)
            idx = QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT;
        else if (s == 0)
            idx = -1;
        else if (t >= 0 || s >= QELM_DISC_MARGIN_OVER)
            idx = dm_over_which_index(qelmp, cmop, t);
        else
            idx = -1;
        qelmp->qelmt_disc_margin_index = idx;
        cmop->cmo_stats_dm_own_index = s == 9990;
        cmop->cmo_stats_dm_max_lag = s == 9990 ? 9999 : qelmp->qelm_calc_disc_margin_max_lag;
        const double fl = qelmp->qelm_calc_disc_margin_value;
        cmop->cmo_stats_dm_index_floor = fl == 8888888.0 ? 0.0 : fl == 0 ? 1e-20 : fl;
        cmop->cmo_stats_dm_freq = 0;
    }
    /* 10: lockout and maturities. */
    if (t >= 0) {
        int ignored_a = 0, ignored_b = 0;
        const int ptype = pseudo_type(qelmp, t, trp);
        if (ptype >= 5 && ptype <= 8) {
            qelmp->qelmt_lockout = 0; /* define variables and credit enhancements */
        } else if (ptype == TRANCHE_KIND_EXPENSE && (mode == QELMPY_PRICE || mode == QELMPY_FULL_PRICE)) {
            /* An expense priced per 100 of a face has one only through
            ** the tranche it is tied to. */
            qelmp->qelmt_lockout = 0;
            if (!(trp->t_expensep && trp->t_expensep->exp_trancheno > 0)) mode_off = true;
        } else {
            cmo__lockout(cmop, mbp, &qelmp->qelmt_lockout, &ignored_a, &ignored_b);
        }
        maturities(qelmp, cmop, trp, mbp, &qelmp->qelmt_princ_matures, &qelmp->qelmt_matures);
        if (qelmp->qelmt_lockout > qelmp->qelmt_princ_matures) qelmp->qelmt_lockout = qelmp->qelmt_princ_matures;
        /* Flows after the tranche's stop period are not priced. */
        if (qelmp->qelm_stats_ignore_abpd_cfs)
            for (int *np : {&qelmp->qelmt_lockout, &qelmp->qelmt_princ_matures, &qelmp->qelmt_matures})
                *np = std::min(*np, cmop->cmo_utilmb_length);
    } else {
        flow_maturities(qelmp, cmop->cmo_utilmb_length, mbp->mb_vprincipal, mbp->mb_vcashflow, mbp->mb_vbalance);
    }
    /* 11: accrued per 100. */
    qelmp->qelmt_accrued100 = fbasis >= 0.0005 ? qelmp->qelmt_accrued * 100.0 / fbasis : 0.0;
    if (cm_deal_runs_taxable_cf(cmop)) qlm_stats_calc_tr_taxcf(qelmp, t);
    if (mode == QELMPY_NONE || mode == QELMPY_FORECASTED_CASHFLOWS || mode_off) goto done;
    if (mode == QELMPY_FILL_STATSPARAM) {
        fill_statsparam(qelmp, cmop, t, mbp, fbasis);
        goto done;
    }
    /* 12: average lives. */
    aux_on(q, cmop, 2);
    aux_on(q, cmop, 3);
    qelmp->qelmt_wal = cmo__wal(qelmp, mbp, &qelmp->qelmt_wal_int, &qelmp->qelmt_wal_princ);
    if (trp) basis_wal(qelmp, cmop, trp, mbp);
    /* A credit enhancement has no life of its own. */
    if (trp && pseudo_type(qelmp, t, trp) >= 5 && pseudo_type(qelmp, t, trp) <= 7)
        qelmp->qelmt_wal = qelmp->qelmt_wal_princ = CMOSTATS_NA;
    /* The average lives from each period stay published unless the
    ** matching average life of the whole flows could not be formed. */
    for (int s : {2, 3}) {
        const double whole = s == 2 ? qelmp->qelmt_wal : qelmp->qelmt_wal_princ;
        if (whole == CMOSTATS_NA)
            aux_drop(q, cmop, s);
        else
            aux_keep(cmop, s);
    }
priced:
    {
        /* 13: price and yield. */
        const double acc = qelmp->qelmt_accrued;
        const double F = fbasis;
        bool priced_from_yield = false, skip_to_risk = false;
        switch (mode) {
        case QELMPY_PRINCIPAL:
            q->qelmt_price = py_val;
            q->qelmt_fullprice = py_val + acc;
            per100_from_dollars(q, F);
            break;
        case QELMPY_FULL_PRINCIPAL:
            q->qelmt_fullprice = py_val;
            q->qelmt_price = py_val - acc;
            per100_from_dollars(q, F);
            break;
        case QELMPY_PRICE:
            q->qelmt_price100 = py_val;
            q->qelmt_fullprice100 = py_val + q->qelmt_accrued100;
            q->qelmt_price = py_val * F * 0.01;
            q->qelmt_fullprice = q->qelmt_price + acc;
            break;
        case QELMPY_FULL_PRICE:
            q->qelmt_fullprice100 = py_val;
            q->qelmt_price100 = py_val - q->qelmt_accrued100;
            q->qelmt_price = q->qelmt_price100 * F * 0.01;
            q->qelmt_fullprice = py_val * F * 0.01;
            break;
        case QELMPY_YIELD:
            q->qelmt_yield = py_val;
            priced_from_yield = true;
            break;
        case QELMPY_CALC_PRICE_OPTINT: {
            /* Every flow at the tranche's own coupon, then the yield of
            ** that price. */
            const double full = cmo__price(cmop, t, 1, 11, 0.0, acc, F);
            if (full == CMOSTATS_NA) {
                q->qelmt_yield = CMOSTATS_NA;
            } else {
                q->qelmt_fullprice = full;
                q->qelmt_price = full - acc;
                per100_from_dollars(q, F);
            }
            break;
        }
        case QELMPY_DISC_MARGIN:
        case QELMPY_DISC_MARGIN_SEMI: {
            if (!margin_available(q, t, mode)) goto done;
            const int f = mode == QELMPY_DISC_MARGIN ? (q->qelm_stats_yld_freq > 0 ? q->qelm_stats_yld_freq : 12) : 2;
            if (mode == QELMPY_DISC_MARGIN)
                q->qelmt_disc_margin = py_val;
            else
                q->qelmt_disc_margin_semi = py_val;
            aux_on(q, cmop, 0);
            if (mode == QELMPY_DISC_MARGIN) aux_on(q, cmop, 1);
            const double full = cm__disc_margin(cmop, py_val * 0.01, 0, 1, q->qelmt_disc_margin_index, f);
            aux_keep(cmop, 0);
            aux_keep(cmop, 1);
            if (full == CMOSTATS_NA) {
                q->qelmt_yield = CMOSTATS_NA;
                aux_drop(q, cmop, 0);
                aux_drop(q, cmop, 1);
                goto done;
            }
            q->qelmt_fullprice = full;
            q->qelmt_price = full - acc;
            per100_from_dollars(q, F);
            break;
        }
        case QELMPY_SPREAD: {
            q->qelmt_yldcrv_spread = py_val;
            const double sp = py_val / 100.0;
            const int method = q->qelm_yldcrv_spread_method;
            if (!have_curve(q) && method != 5) {
                /* A curve without nodes is a missing curve. */
                q->qelmt_yield = CMOSTATS_NA;
                skip_to_risk = true;
            } else if (method == 6) {
                const double full = cmo__price(cmop, t, 1, 1, sp, acc, F);
                if (full == CMOSTATS_NA) {
                    q->qelmt_yield = CMOSTATS_NA;
                    skip_to_risk = true;
                } else {
                    q->qelmt_fullprice = full;
                    q->qelmt_price = full - acc;
                    per100_from_dollars(q, F);
                }
            } else if (method == 2 || method == 3) {
                const double y = cmo__solve_spread_at_md(cmop, t, sp, F, q->qelmt_face_curbal);
                cmop->cmo_stats_trancheno = t;
                q->qelmt_yield = y;
                if (y == CMOSTATS_NA)
                    skip_to_risk = true;
                else
                    priced_from_yield = true;
            } else {
                const double m = cm_yldcrv_spread_wal_maturity(q);
                int hint = 0;
                const double cy = cmo_yldcrv_yield_at_maturity(cmop, q->qelm_yldcrv_nodes, q->qelm_yldcrv_vals,
                                                               q->qelm_yldcrv_n_nodes, &q->qelmt_yldcrv_maturity,
                                                               &hint, m);
                q->qelmt_yield = cy + sp;
                priced_from_yield = true;
            }
            break;
        }
        default:
            break;
        }
        if (!skip_to_risk) {
            if (priced_from_yield) {
                aux_on(q, cmop, 0);
                const double full = cmo__price(cmop, t, 1, 0, q->qelmt_yield, acc, F);
                aux_keep(cmop, 0);
                if (full == CMOSTATS_NA) {
                    q->qelmt_price = q->qelmt_fullprice = q->qelmt_price100 = q->qelmt_fullprice100 = CMOSTATS_NA;
                    aux_drop(q, cmop, 0);
                } else {
                    q->qelmt_fullprice = full;
                    q->qelmt_price = full - acc;
                    per100_from_dollars(q, F);
                }
            } else if (q->qelmt_fullprice != CMOSTATS_NA) {
                q->qelmt_yield = cmo__price(cmop, t, 0, 0, q->qelmt_fullprice, acc, F);
            }
        }
    }
    /* 14: risk measures and the spread over the curve. */
    qelmp->qelmt_moddur = cmo__moddurn(cmop, mbp, qelmp->qelmt_fullprice, qelmp->qelmt_yield);
    qelmp->qelmt_convexity = cmo__convexity(cmop, mbp, qelmp->qelmt_fullprice, qelmp->qelmt_yield);
    if (mode != QELMPY_SPREAD) {
        qelmp->qelmt_yldcrv_maturity = qelmp->qelmt_yldcrv_spread = CMOSTATS_NA;
        const int method = qelmp->qelm_yldcrv_spread_method;
        if (qelmp->qelmt_yield != CMOSTATS_NA && have_curve(qelmp)) {
            if (method == 6) {
                const double sp = curve_spread_from_full(cmop, t, qelmp->qelmt_fullprice, qelmp->qelmt_accrued, fbasis);
                if (sp != CMOSTATS_NA) qelmp->qelmt_yldcrv_spread = sp * 100.0;
            } else {
                const double m =
                    (method == 2 || method == 3) ? qelmp->qelmt_moddur : cm_yldcrv_spread_wal_maturity(qelmp);
                if (m != CMOSTATS_NA) {
                    int hint = 0;
                    const double cy = cmo_yldcrv_yield_at_maturity(cmop, qelmp->qelm_yldcrv_nodes,
                                                                   qelmp->qelm_yldcrv_vals, qelmp->qelm_yldcrv_n_nodes,
                                                                   &qelmp->qelmt_yldcrv_maturity, &hint, m);
                    qelmp->qelmt_yldcrv_spread = (qelmp->qelmt_yield - cy) * 100.0;
                }
            }
        }
    }
    /* 15: discount margins. */
    if (margin_available(q, t, mode) && q->qelmt_fullprice != CMOSTATS_NA) {
        const int f = q->qelm_stats_yld_freq > 0 ? q->qelm_stats_yld_freq : 12;
        if (mode == QELMPY_DISC_MARGIN) {
            const double g = q->qelmt_disc_margin == CMOSTATS_NA ? 0.0 : q->qelmt_disc_margin / 100.0;
            const double m2 = margin_from_full(cmop, q, q->qelmt_fullprice, g, 2);
            q->qelmt_disc_margin_semi = m2 == CMOSTATS_NA ? CMOSTATS_NA : m2 * 100.0;
        } else {
            aux_on(q, cmop, 1);
            const double m = margin_from_full(cmop, q, q->qelmt_fullprice, 0, f);
            aux_keep(cmop, 1);
            if (m == CMOSTATS_NA) aux_drop(q, cmop, 1);
            q->qelmt_disc_margin = m == CMOSTATS_NA ? CMOSTATS_NA : m * 100.0;
            if (mode != QELMPY_DISC_MARGIN_SEMI) {
                if (f == 2) {
                    q->qelmt_disc_margin_semi = q->qelmt_disc_margin;
                } else if (m != CMOSTATS_NA) {
                    const double m2 = margin_from_full(cmop, q, q->qelmt_fullprice, m, 2);
                    q->qelmt_disc_margin_semi = m2 == CMOSTATS_NA ? CMOSTATS_NA : m2 * 100.0;
                }
            }
        }
    }
    /* 16: net money. */
    if (t >= 0) {
        const double p100 =
            qelmp->qelmt_face_curbal < 0.0005 ? 0.0 : qelmp->qelmt_price100 * fbasis / qelmp->qelmt_face_curbal;
        const double coupon = qelmp->qelm_vtr_coupon && t < qelmp->qelm_vtr_n ? qelmp->qelm_vtr_coupon[t] : 0.0;
        cmo__netmoney(qelmp->qelmt_face, qelmp->qelmt_netmoney_factor, p100, coupon, qelmp->qelmt_days_accrued,
                      nullptr, &qelmp->qelmt_netmoney_principal, &qelmp->qelmt_netmoney_accrued,
                      &qelmp->qelmt_netmoney);
    }
done:
    /* 17: the paid-down check. */
    cmop->cmo_in_stats = 0;
    if (trp && pays_down(pseudo_type(qelmp, t, trp))) check_paid_down(qelmp, cmop, trp, mbp);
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
        [&](CMO *cmop) {
            if (isr_recording_on(qelmp)) {
                isr_record_step_settings(qelmp, ISR_STEP_STATS, 2, nullptr);
                isr_record_call(qelmp, ISR_KIND_CALL, ISR_STEP_STATS, (void *)qelmp, trancheno, face, py_mode, py_val);
            }
            const int r = stats_body(qelmp, cmop, trancheno, face, py_mode, py_val);
            isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_STATS);
            return r;
        });
}

int qelm_disc_margin_over_which_index(QELM *qelmp, int trancheno)
{
    return qelm_standard_call(qelmp, "QELM_DISC_MARGIN_OVER_WHICH_INDEX", "qelm_disc_margin_over_which_index", -1,
                              [&](CMO *cmop) { return dm_over_which_index(qelmp, cmop, trancheno); });
}

int64_t cmo_horizon_YyyyMmDd_bd_adj(QELM *qelmp, void *blkpv, int64_t date)
{
    const BLOCK *blkp = static_cast<const BLOCK *>(blkpv);
    const BUSINESSDAY *bdp = blkp ? blkp->pb_stage.stage_businessdayp : nullptr;
    /* A block without a business-day rule pays on the date itself. */
    if (!bdp || bdp->bday_method <= 0) return date;
    /* The block's payment date of the month (of the month before when its
    ** payment day is later than the date's day), business-day adjusted:
    ** a date from that payment date up to its adjusted date is taken to
    ** the adjusted date. */
    const int dd = blkp->pb_paydd ? blkp->pb_paydd : blkp->pb_stage.stage_pay_dd;
    if (dd <= 0) return date;
    int64_t d = conv_to_valid_yyyymmdd(date / 100 * 100 + dd);
    if (dd > date % 100) d = conv_to_valid_yyyymmdd(addmo_yyyymmdd(date / 100 * 100 + 1, -1) / 100 * 100 + dd);
    const int64_t a = cmo_adjust_bday(qelmp->qelm_cmop, d, const_cast<BUSINESSDAY *>(bdp), nullptr, nullptr, nullptr);
    return d <= date && date <= a ? a : date;
}
