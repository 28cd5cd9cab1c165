/*
** Side projections of deal formulas: the remaining scheduled cash flow of
** a pool (the loan calculator run on a copy of the pool's block in
** no-activity mode, scaled to a starting amount), its weighted-average
** life, the trimming of the deal's index forecasts to the date such a
** projection reads its indexes at, and PV_POOL / SCHAM_PV_POOL, the
** present value of a pool's remaining cash flows from the current period.
**
** Every projection runs inside a live collateral run and leaves its state
** as it found it: what PV_POOL changes (its state, the side-calculation
** flag, the pool's speed vector, the index-need date, the trimmed
** forecasts, the deal's prepayment script) is put back on every way out,
** an error included, from the moment it is changed.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/calc/cmbs.h"
#include "engine/results/cmostats.h"
#include "engine/cfrun/cmoi_cfassum.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/reftab/cmoratecrv.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_loan.h"
#include "engine/symbols/cmosymbl_pv.h"
#include "engine/symbols/cmosymbl_trblk.h"
#include "sys/compdate.h"

namespace {

/* PV_POOL cash-flow types and sub-types (the parser's lists). */
enum { CF_WOULDBE = 0, CF_REMAIN = 1, CF_PREP = 2, CF_REINV = 3, CF_WAC_OVER_REINV = 4, CF_WOULDBE_REINV = 5,
       CF_WOULDBE_WAC_OVER_REINV = 6 };
// SUB_AMORT makes PV_POOL project the amortising balance even for a reinvestment type, which
// otherwise earns on a constant amount.
enum { SUB_NA = 0, SUB_AMORT = 1 };
/* A prepayment unit naming one of the deal's DEFINE PREPAY scripts, and
** the prepayment type that runs the deal's script. */
constexpr int kScriptUnitBase = 10000;
constexpr int kScriptPrepType = 80;
// A balance below this counts as nothing left, which keeps the scaling divisions away from a zero
// or near-zero divisor.
constexpr double kTinyBalance = 0.0005;
constexpr int kDelayDays = 30;
/* The last day count of blk_daycount_list (VECTOR). */
constexpr int kLastDaycount = 7;

// Callers rely on this not returning: they go on to use the pointer or number they have just
// tested without a return of their own.
[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* A graded check of level 0: raised when the deal's level admits it. */
void graded(CMO *cmop, const char *msg)
{
    if (cm_trblk_errchk(cmop) < 0) return;
    CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
    if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

// Inside a threaded run the pool being calculated belongs to the thread, so its block is preferred
// and the deal's is the fallback. The result can still be null, and callers test for it.
MB *pool_block(CMO *cmop)
{
    MB *mbp = cm_thread_get_pool_mbp(cmop);
    return mbp ? mbp : cmop->cmo_pool_mbp;
}

/* The loan date of collateral period p of the pool (index lookups of the
** period take their values at it). */
int64_t loan_date_of(CMO *cmop, const POOL_INFO *pip, int p)
{
    // Without a positive pay day in the loan attributes the first of the month is used.
    const int day = pip && pip->pi_loanattrp && pip->pi_loanattrp->loanattr_pay_day > 0
                        ? pip->pi_loanattrp->loanattr_pay_day
                        : 1;
    return cm_coll_paydate_to_loandate(cmop, addmo_yyyymmdd(cmop->cmo_latest_coll_paydate, p), day);
}

int last_period_of(const MB *mbp)
{
    // An explicit last period takes precedence over the remaining term. A block with neither a
    // last period nor a work record has no periods.
    if (mbp->mb_last_per > 0) return mbp->mb_last_per;
    return mbp->mb_workp ? mbp->mb_workp->w_remterm : 0;
}

/* The periods a block's vectors hold (indexes 0 .. the result). */
int vector_last(const MB *mbp) { return mbp->mb_nper > 0 ? mbp->mb_nper + 20 : 0; }

/* The four vectors of the projection. */
double **vect(MB *mbp, int i)
{
    // The address of the pointer is returned so that callers can test for a vector the block
    // doesn't have. They loop over 0 to 3, and 3 falls to the default.
    switch (i) {
    case 0: return &mbp->mb_vbalance;
    case 1: return &mbp->mb_vprincipal;
    case 2: return &mbp->mb_vinterest;
    default: return &mbp->mb_vcashflow;
    }
}

/* An index that only loan data reads (the deal's own, a child deal's, or
** both): its forecast is read at collateral dates, so its trimming date
** lies the collateral lag later. */
bool read_by_loan_data_only(const INDEX_INFO &ii)
{
    const int by = ii.cmi_referenced_by_flag;
    // 20 is flags 4 and 16 together. The comparison is for equality, so a further bit, as in 21,
    // means something else reads the index too and its date is not moved.
    return by == 4 || by == 16 || by == 20;
}

/* The period cell 0 of a forecast by period stands for: the one the index
** look-up counts its cells from (the deal's period at its latest update). */
int forecast_base_period(const CMO *cmop) { return cmop->cmo_startper > 0 ? cmop->cmo_startper - 1 : cmop->cmo_curper; }

/* The forecast's count of values up to the date: a dated schedule's last
** date not after it, else its period counted from the forecast's base;
** at least 1 (the deal allows no smaller count). */
int trimmed_count(CMO *cmop, const INDEX_VECT *vp, int64_t date)
{
    int count = 0;
    if (vp->ivect_method == INDEX_VECT_DATED) {
        // The result is the index of the last date not after the limit, not a number of entries.
        // With a limit between the third and fourth dates it is 2, and trim_one adds 1 to keep
        // three values.
        for (int k = 0; k < vp->ivect_count && vp->ivect_dates; k++)
            if (vp->ivect_dates[k] <= date) count = k;
    } else {
        // With a start period of 5 the base is 4, so a date in deal period 10 gives 6.
        count = cm_deal_paydate_to_curper(cmop, date) - forecast_base_period(cmop);
    }
    return std::max(count, 1);
}

// The override in force is saved before it is replaced, so a second trim into the same slot
// without a restore between them would lose the original.
void trim_one(CMO *cmop, const INDEX_VECT *vp, INDEX_VSTATE &st, int32_t &saved, int64_t date)
{
    saved = st.ivs_count_override;
    // The trim can shorten a forecast but not lengthen it: a count of 24 keeps 25 of 360 values,
    // while a forecast of 12 values stays at 12.
    st.ivs_count_override = std::min(trimmed_count(cmop, vp, date) + 1, (int)vp->ivect_count);
}

/* The PV_POOL cache is usable for the scenario when no assumption in force
** varies over time. */
bool scenario_cacheable(CMO *cmop)
{
    // In a threaded run the assumptions come from the thread, otherwise from the deal's current
    // element.
    const CFASSUM *a = cm_thread_on(cmop) ? cm_thread_get_cfassump(cmop) : cm_update_cmo_qelm_cfassump(cmop);
    // A list with one rate is constant over time; from two entries on it can change by period, and
    // a projection made in one period would not hold for the next. The tests below apply the same
    // limit to the other assumptions.
    if (cmop->cmo_n_delinq_rates >= 2) return false;
    if (!a) return true;
    for (const CFADJ &adj : a->cfa_v_cfadj)
        if (adj.cfadj_nfrac >= 2) return false;
    return (!a->cfa_ratemodp || a->cfa_ratemodp->cfaratemod_nrate < 2) && a->cfa_int_reduce_nrate < 2 &&
           a->cfa_cash_reduce_nfrac < 2 &&
           a->cfa_n_delinq_rates < 2 && a->cfa_draw_n_rates < 2 && a->cfa_non_performing_n_flags < 2 &&
           a->cfa_forb_recov_nfrac < 2 && a->cfa_n_delinq_recov_frac < 2;
}

/* A semi-annual rate as its monthly-compounded equivalent, the last
** conversion kept by rate. */
double monthly_equivalent(double rate, double &last, double &conv)
{
    // A stored conversion of 0 means nothing has been kept yet. PV_POOL passes one pair of
    // variables for reinvestment and another for discounting, so the two rates don't displace each
    // other.
    if (rate != last || conv == 0.0) {
        last = rate;
        conv = cmbs__eqyield(0, 12, 2, rate);
    }
    return conv;
}

} // namespace

/* ---- Forecast trimming ---- */

void cmo_trim_forecast_vects(CMO *cmop, int restore, int slot)
{
    // The slot selects where the original counts are kept, which lets two trims be outstanding at
    // once. A restore must name the slot its trim used.
    if (slot < 0 || slot > 1 || !cmop->cmo_v_index_info) return;
    // The lag is measured from the first of the need date's month: 20240525 counts from 20240501,
    // so an update date in June 2024 gives a lag of 1. Without a need date the lag is 0.
    const int64_t need = cmop->cmo_idx_need_date;
    /* The collateral lag: the months from a collateral pay date's month to
    ** the update month that reports it. */
    const int lag = need > 0 ? modiff_yyyymmdd(cm_coll_paydate_to_cdu_date(cmop, need), need / 100 * 100 + 1) : 0;
    for (int i = 0; i < cmop->cmo_n_index_info; i++) {
        INDEX_INFO &ii = cmop->cmo_v_index_info[i];
        // Trim and restore apply the same skips, so the used flag and the forecast lists must not
        // change between the two calls, or an entry is left trimmed or gets a stale count.
        if (!ii.cmi_used) continue;
        /* The lag moves the date once; the count of a forecast by period
        ** follows from the moved date. */
        const int64_t date = lag != 0 && read_by_loan_data_only(ii) ? addmo_yyyymmdd(need, lag) : need;
        if (ii.cmi_vectp && ii.cmi_vectp->ivect_count > 0) {
            if (restore)
                ii.cmi_vstate.ivs_count_override = ii.cmi_trim_saved[slot];
            else
                trim_one(cmop, ii.cmi_vectp, ii.cmi_vstate, ii.cmi_trim_saved[slot], date);
        }
        // An index can carry further forecasts in a chain. They are trimmed too, each with its own
        // saved counts.
        for (INDEX_FCAST *fp = ii.cmi_fcastp; fp; fp = fp->fcast_next) {
            if (!fp->fcast_vectp || fp->fcast_vectp->ivect_count < 1) continue;
            if (restore)
                fp->fcast_state.ivs_count_override = fp->fcast_trim_saved[slot];
            else
                trim_one(cmop, fp->fcast_vectp, fp->fcast_state, fp->fcast_trim_saved[slot], date);
        }
    }
}

/* ---- Remaining scheduled cash flow ---- */

int cmo_calc_remain_sched_cf(CMO *cmop, MB *mbp, double amount, int N, int project, int start_earlier, int cache_mode,
                             int prep_unit, double prep_speed)
{
    if (cmop->cmo_remain_cf_running) {
        const POOL_INFO *pip = static_cast<const POOL_INFO *>(cmop->cmo_cur_pip);
        char msg[300];
        snprintf(msg, sizeof msg,
                 "Recursive call to calc loan's scheduled cashflows for loan %.100s - one of the formulas needs loan's "
                 "cashflows based on itself. ",
                 pip ? cm_pip_name(const_cast<POOL_INFO *>(pip)) : "unknown");
        graded(cmop, msg);
    }
    MB_WORK *wp = mbp->mb_workp;
    if (!wp) fatal(cmop, "CMO_CALC_REMAIN_SCHED_CF: the block has no work record");
    // The earlier value is kept rather than assuming 0, so that a nested call which gets past the
    // check above doesn't clear the flag of the outer one.
    const unsigned char was_running = cmop->cmo_remain_cf_running;
    cmop->cmo_remain_cf_running = 1;
    mbp->mb_restart = 0;
    const int p0 = wp->w_per;
    int L = last_period_of(mbp);
    // When projecting, N can only shorten the horizon: with 120 periods, N of 60 gives 60 and N of
    // 180 leaves 120. Without a projection a positive N replaces it outright.
    if (N > 0 && (N < L || !project)) L = N;
    // The caller then wants just the number of remaining periods, such as 96 for a last period of
    // 120 and a current one of 24. The vectors are left alone.
    if (!project) {
        cmop->cmo_remain_cf_running = was_running;
        return std::max(0, L - p0);
    }
    const int vlast = vector_last(mbp);
    L = std::min(L, vlast);
    // A projection that starts earlier takes the balance at the end of the previous period as its
    // starting point, so the current period's own flow is part of it.
    const int start = start_earlier ? p0 - 1 : p0;
    const int64_t saved_need = cmop->cmo_idx_need_date;

    MB *srcp = mbp;
    double scale = 1.0;
    bool trimmed = false;
    double local_speeds[2] = {0.0, 0.0};
    double *saved_speeds = mbp->mb_vspeeds;
    // The projection's speed is written into the speed vector. A block that doesn't own its
    // vectors is given the two-cell local one, so the shared vector keeps its values.
    const bool local_vect = prep_unit != 0 && !mbp->mb_owns_vects;
    // This can run more than once without harm, because the trimmed flag is cleared after the
    // first restore. It must run before the function returns, since mb_vspeeds may point at the
    // local array.
    const auto put_back = [&] {
        if (trimmed) cmo_trim_forecast_vects(cmop, 1, 0);
        trimmed = false;
        cmop->cmo_idx_need_date = saved_need;
        if (local_vect) mbp->mb_vspeeds = saved_speeds;
        cmop->cmo_remain_cf_running = was_running;
    };

    // Modes 2 and 3 read the projection already held in the scratch block instead of running one.
    // Mode 2 rescales it to the amount and mode 3 takes it as it is. Mode 1 runs the projection
    // and stores it there, and mode 0 runs it without storing it.
    if (cache_mode == 2 || cache_mode == 3) {
        srcp = cmop->cmo_pv_scratch_mbp;
        if (!srcp || !srcp->mb_vbalance) {
            put_back();
            fatal(cmop, "CMO_CALC_REMAIN_SCHED_CF:  Internal error cmop->cmo_temp_mbp == NULL.");
        }
        if (cache_mode == 2) {
            // With 200000 stored at the start period and an amount of 150000, the stored flows are
            // multiplied by 0.75. A start outside the vector counts as a zero balance and gives a
            // scale of 0.
            const double b = start >= 0 && start <= vector_last(srcp) ? srcp->mb_vbalance[start] : 0.0;
            scale = b >= kTinyBalance ? amount / b : 0.0;
        }
    } else {
        WAD *wadp = wp->w_wadp;
        /* The work record continues from the pool's state before the
        ** current period, with nothing but the schedule. */
        if (wadp) {
            wp->w_bal = wadp->wad_bal;
            if (wadp->wad_bal_mult > 0) wp->w_bal_mult = wadp->wad_bal_mult;
        }
        // Survival is reset to 1 and pending defaults and recoveries to 0, so losses already under
        // way in the live run don't enter the schedule.
        wp->w_surv_frac = 1.0;
        wp->w_def_pipeline = 0.0;
        wp->w_pending_recov = 0.0;
        // The work record is set one period back because the loop below starts at p0 and passes no
        // period number; the calculator goes by the record.
        wp->w_per = (int16_t)(p0 - 1);
        // For a loan paying every few months the place in the payment cycle moves on with the
        // period. With three months per payment, 1 becomes 2, and 3 wraps round to 1.
        if (wp->w_months_per_pay > 1) {
            if (wp->w_month_in_cycle >= wp->w_months_per_pay) wp->w_month_in_cycle = 0;
            wp->w_month_in_cycle++;
        }
        cmo_set_mbworkp_noactivity_mode(cmop, wp, 1);
        cmbs_def_cleanup_for_no_hist(wp, mbp, p0 + 1);
        // When PV_POOL is the caller it has already trimmed the forecasts into slot 0. Trimming
        // again here would save the shortened counts over the originals, and the later restore
        // could not bring them back.
        if (cmop->cmo_uses_pv_pool != 2 && cmop->cmo_class_pv_mode != 2) {
            cmop->cmo_idx_need_date = loan_date_of(cmop, static_cast<POOL_INFO *>(cmop->cmo_cur_pip), p0);
            cmo_trim_forecast_vects(cmop, 0, 0);
            trimmed = true;
        }
        CMO_NOACT_SAVE save{};
        CMO_NOACT_MBSAVE mbsave{};
        // Action 5 switches the assumptions to no activity and fills the two save records. Action
        // 2, in both the error path and the normal one, puts them back from the same records.
        cmo_reset_assum_no_activity(cmop, mbp, 5, &save, &mbsave);
        if (wp->w_savemp) cm_save_mbworkp_mode(cmop, mbp);
        const int max_vec = std::max(cmop->cmo_max_cf_vectsize, 0);
        // With a maximum of 360, N of 0 or 500 runs to 361 and N of 120 runs to 120. The length of
        // the block's vectors caps it after that.
        int limit = N > 0 && N <= max_vec + 1 ? N : max_vec + 1;
        limit = std::min(limit, vlast);
        // The second function runs when the first is left by an error. The normal path does the
        // same clean-up itself: the assumptions right after this call, the rest at the end of the
        // function.
        cm_run_trapped(
            cmop,
            [&] {
                if (prep_unit != 0) {
                    /* The projection's own prepayment, set after the switch
                    ** to no activity that clears the block's speed type. */
                    const int u = prep_unit < 10 ? prep_unit + 10 : prep_unit;
                    // Units below 10 are moved up by 10, so the 9 passed for an open life runs as
                    // type 19, while the script type 80 stays 80. The block and its work record
                    // are both set before cmbs_init_prp_type is called on them.
                    mbp->mb_speed_type = (unsigned char)u;
                    wp->w_prep_type = wp->w_orig_prep_type = (unsigned char)u;
                    if (local_vect) mbp->mb_vspeeds = local_speeds;
                    if (mbp->mb_vspeeds) mbp->mb_vspeeds[1] = prep_speed;
                    mbp->mb_speed = prep_speed;
                    cmbs_init_prp_type(mbp, wp);
                }
                // The run goes to the limit and not to L, since a pool may pay beyond its nominal
                // last period.
                for (int q = p0; q <= limit; q++) {
                    if (cmbs_calcflow_one_per(mbp) != 0) {
                        // A run that stops after L extends it to the last period that was
                        // calculated: with L of 120 and a stop at 131, L becomes 130. A stop at or
                        // before L leaves L unchanged.
                        if (q > L) L = q - 1;
                        break;
                    }
                }
                // The vectors are stored before scaling and shifting, still indexed by the pool's
                // own periods. Mode 2 depends on this to rescale them to a later period's amount.
                if (cache_mode == 1) {
                    MB *cachep = cmop->cmo_pv_scratch_mbp;
                    if (!cachep || !cachep->mb_vbalance) {
                        graded(cmop, "CMO_CALC_REMAIN_SCHED_CF:  Internal error cmop->cmo_temp_mbp == NULL.");
                    } else {
                        cmop->cmo_pv_cache_start = start;
                        // The copy covers cell 0 and stays within the shorter of the two blocks'
                        // vectors.
                        const int n = std::min(vector_last(cachep), vlast) + 1;
                        for (int i = 0; i < 4; i++)
                            if (*vect(cachep, i) && *vect(mbp, i))
                                memcpy(*vect(cachep, i), *vect(mbp, i), (size_t)n * sizeof(double));
                    }
                }
                // Here the run itself began from the pool's balance before the current period, so
                // its flows are used unscaled. Otherwise they are scaled so that the balance at
                // the end of the current period equals the amount.
                if (start_earlier) {
                    scale = 1.0;
                } else {
                    /* A pool with nothing left at the period's end scales to 0. */
                    const double b = mbp->mb_vbalance[p0];
                    scale = std::fabs(b) >= kTinyBalance ? amount / b : 0.0;
                }
            },
            [&] {
                cmo_reset_assum_no_activity(cmop, mbp, 2, &save, &mbsave);
                put_back();
            });
        cmo_reset_assum_no_activity(cmop, mbp, 2, &save, &mbsave);
    }

    /* Index k of the four vectors becomes the k-th period after the
    ** current one. */
    L = std::min(L, vlast);
    const int src_last = vector_last(srcp);
    // With a current period of 24, cell 0 takes cell 24 and cell 1 takes cell 25. Source and
    // target may be the same vector, so k must run upward: a cell is read before it is
    // overwritten. Cells past the end of the source become 0.
    for (int k = 0; k <= L - p0; k++)
        for (int i = 0; i < 4; i++) {
            double *dst = *vect(mbp, i), *src = *vect(srcp, i);
            if (dst) dst[k] = src && p0 + k <= src_last && p0 + k >= 0 ? scale * src[p0 + k] : 0.0;
        }
    // Cell 0 keeps the starting balance, but the flows in it belong to the current period and are
    // not part of what remains.
    for (int i = 1; i < 4; i++)
        if (*vect(mbp, i)) (*vect(mbp, i))[0] = 0.0;
    const int n = std::max(0, L - p0);
    // The cells after the shifted part still hold values from before the shift. With L of 120 and
    // a current period of 24, cells 1 to 96 are the result and 97 to 120 are cleared.
    for (int k = n + 1; k <= L && k <= vlast; k++)
        for (int i = 0; i < 4; i++)
            if (*vect(mbp, i)) (*vect(mbp, i))[k] = 0.0;
    put_back();
    return n;
}

// The projection runs on a copy of the pool's block, so the live vectors are not shifted. The
// result is the life of all flows, or of principal alone for a what of 1 or interest alone for 2.
// A pool without a work record gives 0.
double cmo_calc_remain_sched_cf_wal(CMO *cmop, MB *poolp, int open, int what)
{
    if (!poolp || !poolp->mb_workp) return 0.0;
    CmoKeep<unsigned char> keep_side(cmop->cmo_side_calc);
    CmoKeep<double *> keep_speeds(poolp->mb_vspeeds);
    cmop->cmo_side_calc = 1;
    // The speed vector is detached before the block is copied, so the copy doesn't take over the
    // live run's speeds; the guard above gives it back to the pool.
    poolp->mb_vspeeds = nullptr;
    // The slot is a reference into the deal, which holds the copy for reuse by the next call.
    // Scheduled and open lives have a slot each.
    MB *&slot = open ? cmop->cmo_wal_open_mbp : cmop->cmo_wal_sched_mbp;
    slot = cm_cpymalloc_mbp(cmop, slot, poolp);
    MB *copyp = slot;
    const WAD *wadp = poolp->mb_workp->w_wadp;
    const double start_bal = wadp ? wadp->wad_bal : 0.0;
    int n;
    // The scheduled life can read PV_POOL's stored projection, but only in state 2, which marks
    // one that was projected in full with no horizon. The open life has its own prepayment, unit 9
    // at speed 100, and so runs afresh.
    if (!open)
        n = cmo_calc_remain_sched_cf(cmop, copyp, start_bal, 0, 1, 1, cmop->cmo_pv_cache_state == 2 ? 3 : 0, 0, 0.0);
    else
        n = cmo_calc_remain_sched_cf(cmop, copyp, start_bal, 0, 1, 1, 0, 9, 100.0);
    // After the shift the copy is described as a new monthly loan: age 0, with its term and last
    // period both equal to the number of remaining periods. This matches vectors that now begin at
    // the current period.
    copyp->mb_last_per = (int16_t)n;
    copyp->mb_delay_days = kDelayDays;
    copyp->mb_age = 0;
    copyp->mb_orig_term = (int16_t)n;
    copyp->mb_freq = 12;
    copyp->mb_restart = 0;
    const double wal = cmbs__wal(copyp, 0, 1);
    // The principal and interest lives are read from the block after cmbs__wal has run on it, so
    // that call is needed even when its return value isn't used.
    if (what == 1) return copyp->mb_wal_principal;
    if (what == 2) return copyp->mb_wal_interest;
    return wal;
}

/* ---- PV_POOL ---- */

double cmo_pv_pool_calc(CMO *cmop, const double *args, int nargs)
{
    // State 1 means PV_POOL is in use and idle, and 2 means a calculation is under way. A PV_POOL
    // reached from one of its own argument expressions therefore gives 0 instead of recursing.
    if (cmop->cmo_uses_pv_pool != 1) return 0.0;
    POOL_INFO *pip = static_cast<POOL_INFO *>(cmop->cmo_cur_pip);
    if (!pip) fatal(cmop, "Calculation of PV_POOL() can be used only in collateral-context expressions.");
    MB *poolp = pool_block(cmop);
    if (!poolp || !poolp->mb_workp) return 0.0;
    MB_WORK *pwp = poolp->mb_workp;
    if (nargs < 4 || !args) return 0.0;

    /* Everything the computation changes, put back however it ends. */
    const unsigned char saved_side = cmop->cmo_side_calc;
    double *const saved_speeds = poolp->mb_vspeeds;
    const int64_t saved_need = cmop->cmo_idx_need_date;
    const int16_t saved_last = poolp->mb_last_per;
    SCRIPT_HANDLE *const saved_script = cmop->cmo_prepay_scriptp;
    bool trimmed = false;
    cmop->cmo_uses_pv_pool = 2;
    const auto put_back = [&] {
        cmop->cmo_uses_pv_pool = 1;
        cmop->cmo_side_calc = saved_side;
        if (trimmed) cmo_trim_forecast_vects(cmop, 1, 0);
        trimmed = false;
        poolp->mb_vspeeds = saved_speeds;
        poolp->mb_last_per = saved_last;
        cmop->cmo_prepay_scriptp = saved_script;
        cmop->cmo_idx_need_date = saved_need;
    };

    double result = 0.0;
    cm_run_trapped(
        cmop,
        [&] {
            cmop->cmo_side_calc = 1;
            // Eligibility is decided here, before any cache field is touched; it is one of several
            // conditions tested below.
            const bool eligible = scenario_cacheable(cmop);
            poolp->mb_vspeeds = nullptr;
            const int p = pwp->w_per;
            cmop->cmo_idx_need_date = loan_date_of(cmop, pip, p);
            cmo_trim_forecast_vects(cmop, 0, 0);
            trimmed = true;

            // The first two arguments are plain codes, whereas the rates, the horizon and the
            // speed further on are expression numbers that need evaluating.
            const int t = cm_deal_int(args[0]), s = cm_deal_int(args[1]);
            const WAD *wadp = pwp->w_wadp;
            const double bal = wadp ? wadp->wad_bal : 0.0, sched = wadp ? wadp->wad_sched_prin : 0.0,
                         prep = wadp ? wadp->wad_prepay : 0.0;
            // A is the starting amount, P asks for a projection and B starts it one period
            // earlier. They go to cmo_calc_remain_sched_cf as amount, project and start_earlier.
            double A = 0.0;
            int P = 0, B = 0;
            char msg[96];
            switch (t) {
            // The would-be flow starts from the balance at the beginning of the period, so B is
            // set and the current period's payment is included.
            case CF_WOULDBE: A = bal, P = 1, B = 1; break;
            case CF_PREP: A = prep, P = 1; break;
            case CF_REINV:
            case CF_WAC_OVER_REINV: A = prep; break;
            case CF_WOULDBE_REINV:
            // This is the balance that would be left had nobody prepaid: 100000 less 400 of
            // scheduled principal gives 99600.
            case CF_WOULDBE_WAC_OVER_REINV: A = bal - sched; break;
            case CF_REMAIN: graded(cmop, "PV_POOL() does not support cf_type REMAIN_CF"); break;
            default:
                snprintf(msg, sizeof msg, "Bad first PV_POOL() argument %d", t);
                graded(cmop, msg);
                break;
            }
            if (s == SUB_AMORT) {
                P = 1;
            } else if (s != SUB_NA) {
                snprintf(msg, sizeof msg, "Bad 2nd PV_POOL() argument %d", s);
                graded(cmop, msg);
            }

            CMO_PISERV_INFO *sp = pip->pi_servp;
            // The cache assumes that a later period's schedule is the stored one rescaled.
            // Adjustable loans, prefunding pools and loans whose payment or rate comes from an
            // expression are projected anew each time.
            bool cache = !cmop->cmo_pmt_to_pmt_prepay_fcn && !pip->pi_armp && !(sp && sp->cmpiserv_pv_nocache) &&
                         eligible && pip->pi_gtpm_type != PI_GTPM_PREFUND &&
                         !(sp && (sp->cmpiserv_expr_curpmt || sp->piserv_expr_grossrate));
            if (cache && cmop->cmo_pv_cache_state != 0 && cmop->cmo_pv_cache_cftype != t) {
                /* Two cash-flow types of one pool: the pool is projected
                ** afresh from now on. */
                cm_pip_servp(cmop, pip)->cmpiserv_pv_nocache = 1;
                cmop->cmo_pv_cache_state = 0;
                cache = false;
            }
            if (cache) cmop->cmo_pv_cache_cftype = t;

            int h = nargs > 8 ? (int)cm_pv_arg_value(cmop, args[8]) : 0;
            // A horizon beyond the largest cash-flow vector is treated as none, which is what 0
            // stands for.
            if (h > cmop->cmo_max_cf_vectsize) h = 0;

            int M = 0;
            MB *blockp = nullptr;
            if (cache && cmop->cmo_pv_cache_state != 0) {
                // A stored projection is dropped when it starts too late or its horizon is too
                // short, or when the call brings its own prepayment. Stored to 60, it serves a
                // request for 48 but not one for 72 or for no horizon.
                if (p - B < cmop->cmo_pv_cache_start ||
                    (cmop->cmo_pv_cache_horizon > 0 && (h == 0 || h > cmop->cmo_pv_cache_horizon)) || nargs > 10)
                    cmop->cmo_pv_cache_state = 0;
                else
                    M = 2;
            }
            if (cache && M != 2) {
                cmop->cmo_pv_cache_mbp = cm_cpymalloc_mbp(cmop, cmop->cmo_pv_cache_mbp, poolp);
                // State 2 records a real projection, which the scheduled life may reuse; 1 records
                // that only the count of periods was needed. A call with its own prepayment leaves
                // 0, so later calls don't reuse it.
                cmop->cmo_pv_cache_state = nargs > 10 ? 0 : (P ? 2 : 1);
                cmop->cmo_pv_cache_start = 0;
                cmop->cmo_pv_cache_horizon = h;
                // The scratch block receives the unscaled vectors in mode 1, so it has to exist
                // before the projection runs.
                if (!cmop->cmo_pv_scratch_mbp) cmop->cmo_pv_scratch_mbp = cmo_temp_mb_alloc(cmop);
                M = 1;
            }
            if (cache) {
                blockp = cmop->cmo_pv_cache_mbp;
                if (M == 2) {
                    /* The cached block follows the pool to its current period. */
                    blockp->mb_workp->w_per = pwp->w_per;
                    blockp->mb_net_coupon = poolp->mb_net_coupon;
                    blockp->mb_last_per = poolp->mb_last_per;
                }
            } else {
                // Without the cache the scratch block is itself the working copy and M stays 0, so
                // nothing is stored for later calls.
                cmop->cmo_pv_scratch_mbp = cm_cpymalloc_mbp(cmop, cmop->cmo_pv_scratch_mbp, poolp);
                blockp = cmop->cmo_pv_scratch_mbp;
            }
            if (!blockp->mb_workp || !blockp->mb_workp->w_wadp)
                graded(cmop, "CMO_PV_POOL_CALC: NULL wad - PV_POOL() can be used only in calculation of "
                             "collateral cashflows.");

            // The frequency is held in hundredths: 1200 is 12 payments a year and 400 is 4. A
            // missing frequency means monthly.
            const double ppy = pwp->w_freq_x100 > 0 ? pwp->w_freq_x100 / 100.0 : 12.0;
            int N = 0;
            if (h > 0) {
                // A projection limited by a horizon is not the full remaining life, so the state
                // drops to 1 and the scheduled life won't read it.
                if (cmop->cmo_pv_cache_state == 2) cmop->cmo_pv_cache_state = 1;
                N = h - poolp->mb_per_offset;
                // A horizon of 60 with an offset of 12 ends at pool period 48. From that period on
                // nothing remains and the result stays 0. This leaves just the trapped function,
                // so the state is still put back.
                if (N <= p) return;
            }
            int unit = 0;
            double speed = 0.0;
            if (nargs > 10) {
                unit = cm_deal_int(args[9]);
                if (unit >= kScriptUnitBase) {
                    // Unit 10003 selects the third script, at index 2. The deal's own script is
                    // replaced for the projection alone.
                    const int k = unit - kScriptUnitBase;
                    if (k >= 1 && k <= cmop->cmo_n_prepay_scripts && cmop->cmo_prepay_scripts)
                        cmop->cmo_prepay_scriptp = cmop->cmo_prepay_scripts[k - 1];
                    unit = kScriptPrepType;
                }
                speed = cm_pv_arg_value(cmop, args[10]);
            }
            const int n = cmo_calc_remain_sched_cf(cmop, blockp, A, N, P, B, M, unit, speed);
            poolp->mb_last_per = saved_last;
            // The deal's script goes back at once, before the rate expressions below are
            // evaluated, so that they see the deal's own.
            cmop->cmo_prepay_scriptp = saved_script;

            const double r = cm_pv_arg_value(cmop, args[2]) + cm_pv_arg_value(cmop, args[3]);
            // The rate is left in the deal after the call, where cmsymbl_ym_status picks it up for
            // the yield-maintenance discount rate.
            cmop->cmo_pv_pool_disc_rate = r;
            const int c = nargs > 4 ? cm_deal_int(args[4]) : 0;
            if (c < 0 || c > kLastDaycount) {
                snprintf(msg, sizeof msg, "Bad 5th PV_POOL() argument %d", c);
                fatal(cmop, msg);
            }
            double *cf = blockp->mb_vcashflow;
            // For the four reinvestment types the projected cash flow is overwritten with interest
            // on the reinvested amount; the other types discount the projected flows directly.
            if (t >= CF_REINV && t <= CF_WOULDBE_WAC_OVER_REINV && cf) {
                // The first part of the rate is evaluated once, for the current period. Without
                // reinvestment arguments the two parts of the discount rate are used in their
                // place.
                const double first = nargs > 5 ? cm_pv_arg_value(cmop, args[5]) : cm_pv_arg_value(cmop, args[2]);
                /* The second part is evaluated in each reinvestment period;
                ** a call that gives the first part alone has none. */
                const bool has_second = nargs > 6 || nargs <= 5;
                const double second_arg = nargs > 6 ? args[6] : args[3];
                const int d = nargs > 7 ? cm_deal_int(args[7]) : 0;
                DAYCOUNT rule{};
                rule.daycount_method = (signed char)d;
                // The loop moves the deal's period, date and index-need date forward so that the
                // rate expression sees each future period. These guards end with the block, which
                // matters because the discounting below starts from the true current date.
                CmoKeep<int32_t> keep_per(cmop->cmo_curper);
                CmoKeep<int64_t> keep_date(cmop->cmo_curdate);
                CmoKeep<int64_t> keep_need(cmop->cmo_idx_need_date);
                CmoKeep<int16_t> keep_wper(pwp->w_per);
                pwp->w_per = (int16_t)p;
                cmop->cmo_curper = cmop->cmo_collat_per_base - 1 + p;
                cmop->cmo_curdate = cm_period_curdate(cmop, cmop->cmo_curper);
                cmop->cmo_idx_need_date = addmo_yyyymmdd(cmop->cmo_curdate, -cmop->cmo_index_lag_mos);
                // Months per payment: 12 payments a year give 1 and 4 give 3. Both limits keep the
                // division and the remainder below from meeting a zero.
                const int m = std::max(1, 12 / std::max(1, (int)ppy));
                double R = A;
                for (int k = 1; k <= n; k++) {
                    // With a projection the interest is earned on the balance at the end of the
                    // previous month; without one the starting amount stays constant.
                    if (P) R = blockp->mb_vbalance[k - 1];
                    pwp->w_per++;
                    cmop->cmo_curper++;
                    cmop->cmo_curdate = addmo_yyyymmdd(cmop->cmo_curdate, 1);
                    cmop->cmo_idx_need_date = addmo_yyyymmdd(cmop->cmo_idx_need_date, 1);
                    // For quarterly payments months 3, 6, 9 carry interest and those between are
                    // set to 0. The dates above have moved by then, so skipping a month doesn't
                    // hold the clock back.
                    if (m != 1 && k % m != 0) {
                        cf[k] = 0.0;
                        continue;
                    }
                    const double second = has_second ? cm_pv_arg_value(cmop, second_arg) : 0.0;
                    double q = monthly_equivalent(second + first, cmop->cmo_pv_reinv_rate_last,
                                                  cmop->cmo_pv_reinv_rate_conv);
                    if (t == CF_WAC_OVER_REINV || t == CF_WOULDBE_WAC_OVER_REINV) q = poolp->mb_net_coupon - q;
                    // A reinvestment rate above the pool's coupon gives no negative flow.
                    q = std::max(q, 0.0);
                    const double f = d == 0 ? m / 12.0
                                            : cmo_frac_till_next(cmop, addmo_yyyymmdd(cmop->cmo_curdate, -m),
                                                                 cmop->cmo_curdate, nullptr, &rule);
                    // Rates are in percent, hence the 0.01: 100000 at 6 for one month of twelve
                    // earns 500.
                    cf[k] = R * q * f * 0.01;
                }
            }
            const double y = monthly_equivalent(r, cmop->cmo_pv_disc_rate_last, cmop->cmo_pv_disc_rate_conv);
            // A block without a cash-flow vector has nothing to discount, so the value is 0.
            if (!cf) {
                result = 0.0;
            } else if (c == 0) {
                result = cmbs__calc_pv(cf, n, (int)ppy, kDelayDays, y);
            } else {
                /* Calendar discounting: the first flow 30 days (on the
                ** 30/360 calendar) after the current deal date, the others
                ** a month apart, each over the years of the day count from
                ** the deal date. */
                result = cmo_stats_docalc_using_calendar(y, cmop, nullptr, CMOSTATS_MODE_PV, cmop->cmo_curdate, n, c,
                                                         nullptr, cf, blockp, (int)ppy, kDelayDays, 0, 0);
            }
        },
        put_back);
    put_back();
    return result;
}

// The scham variant divides the value by the pool's balance multiplier, which restates it for a
// loan without the earlier reductions: 500 with a factor of 0.8 becomes 625. A factor below 1e-9
// gives 0 instead of a huge quotient.
double cm_eval_pv_pool_fcn(CMO *cmop, int fcnno, const double *args, int nargs, int scham)
{
    cmsym_args_chk(cmop, nargs, 4, 11, fcnno);
    if (cmop->cmo_coll_use_marker <= 0) cmop->cmo_coll_use_marker = 1;
    const double v = cmo_pv_pool_calc(cmop, args, nargs);
    if (!scham) return v;
    MB *poolp = pool_block(cmop);
    if (!poolp) return v;
    /* the scheduled-amortisation factor of the period: the loan's survival
    ** factor at the period start */
    const MB_WORK *wp = poolp->mb_workp;
    const double f = wp && wp->w_wadp ? wp->w_wadp->wad_bal_mult : 1.0;
    return f < 1e-9 ? 0.0 : v / f;
}

/* ---- LOAN() weighted-average lives and Treasury rates at them ---- */

double cmsymbl_loan_wal_value(LOANSYM_CTX *cp, const double *args, int nargs, int *donep)
{
    const int sym = cp->ls_sym;
    *donep = 1;
    CMO *cmop = cp->ls_cmop;
    // The rounding type is used by the Treasury symbols alone; the plain lives ignore it.
    const int round = nargs > 0 && args ? cm_deal_int(args[0]) : 0;
    switch (sym) {
    case LS_WAL:
    case LS_WAL_OPEN:
    case LS_TREAS_WAL:
    case LS_TREAS_WAL_OPEN:
    case LS_TREAS_WAL_INT: {
        if (!cp->ls_run || !cp->ls_mbp) {
            cm_loansym_define_collat_guard(cp);
            return 0.0;
        }
        cm_loansym_sell_collat_guard(cp);
        const int open = sym == LS_WAL_OPEN || sym == LS_TREAS_WAL_OPEN ? 1 : 0;
        const int what = sym == LS_TREAS_WAL_INT ? 1 : 0;
        const double w = cmo_calc_remain_sched_cf_wal(cmop, cp->ls_mbp, open, what);
        if (sym == LS_WAL || sym == LS_WAL_OPEN) return w;
        // The life is in years and the rate lookup takes months, so 7.5 years asks for the
        // 90-month rate.
        return cmo_get_treas_rate(cmop, cp->ls_per, round, nullptr, 12.0 * w);
    }
    case LS_TREAS_MATUR: {
        if (!cp->ls_run || !cp->ls_wp) {
            cm_loansym_define_collat_guard(cp);
            return 0.0;
        }
        const MB_WORK *wp = cp->ls_wp;
        const int maturity = wp->w_remterm;
        // A balloon before maturity ends the loan early: with the balloon in period 120, maturity
        // at 360 and period 24 now, the term is 96 months. A balloon period below 1 means there is
        // none.
        const int end = wp->w_balloon_per < 1 ? maturity : std::min<int>(wp->w_balloon_per, maturity);
        return cmo_get_treas_rate(cmop, cp->ls_per, round, nullptr, (double)(end - cp->ls_per));
    }
    default: *donep = 0; return 0.0;
    }
}

/* ---- Prepayment protection ---- */

namespace {

enum { PROT_LOCKOUT = 0, PROT_YM = 1, PROT_POINTS = 2, PROT_ALL = 3 };

bool code_in(int kind, int code)
{
    // cmsymbl_ym_status tests the same code numbers in its own conditions, so a code added to one
    // of these groups has to be added there as well.
    const bool lockout = code == 2 || code == 3, points = code == 4 || code == 5,
               ym = code == 8 || code == 9 || code == 44 || code == 76;
    switch (kind) {
    case PROT_LOCKOUT: return lockout;
    case PROT_YM: return ym;
    case PROT_POINTS: return points;
    default: return lockout || points || ym;
    }
}

// Months count from 1. A month before the schedule reads as code 2, which is lockout, and one past
// its end repeats the last flag: month 75 of a 60-month schedule uses cell 60.
int flag_of(const YM *ym, int m)
{
    if (m <= 0) return 2;
    const int i = std::min(m, (int)ym->ym_nflags);
    return ym->ym_vflags ? ym->ym_vflags[i] : 0;
}

} // namespace

// The status packs several meanings into one number: -2 for lockout, -1 for yield maintenance, the
// points themselves for a points period, 128 for code 128 and 0 for no penalty. With discrate set,
// it gives the discount rate PV_POOL last stored, or 0 outside yield maintenance.
double cmsymbl_ym_status(CMO *cmop, const POOL_INFO *pip, int discrate, int month)
{
    const YM *ym = static_cast<const YM *>(pip->pi_ymp);
    if (!ym || ym->ym_nflags <= 0) return 0.0;
    const int code = flag_of(ym, month);
    if (discrate) return code == 8 || code == 9 || code == 44 || code == 76 ? cmop->cmo_pv_pool_disc_rate : 0.0;
    if (code == 2 || code == 3) return -2.0;
    if (code == 4 || code == 5) {
        const int i = month <= 0 ? 0 : std::min(month, (int)ym->ym_nflags);
        /* The schedule keeps points as written: 2.5 for 2.5 %. */
        return ym->ym_vpoints ? ym->ym_vpoints[i] : 0.0;
    }
    if (code == 8 || code == 9 || code == 44 || code == 76) return -1.0;
    if (code == 128) return 128.0;
    return 0.0;
}

// Mode 0 gives the first protected month, mode 1 the length of the first run and other modes its
// last month. Take months 1 to 24 and 37 to 48: mode 0 gives 1, mode 1 gives 24, and mode 2 asked
// at month 30 passes over the ended run and gives 48.
double cmsymbl_call_prot(const POOL_INFO *pip, int kind, int mode, int month)
{
    const YM *ym = static_cast<const YM *>(pip->pi_ymp);
    if (!ym || ym->ym_nflags <= 0 || !ym->ym_vflags) return 0.0;
    const int n = ym->ym_nflags;
    int s = 0, e = 0;
    for (int m = 1; m <= n; m++) {
        const bool in = code_in(kind, ym->ym_vflags[m]);
        if (mode == 0) {
            if (in) return m;
            continue;
        }
        if (in) {
            if (s == 0) s = m;
            // The end moves on only with adjoining months, so s and e describe one unbroken run.
            if (e == 0 || e == m - 1) e = m;
            continue;
        }
        if (s == 0) continue;
        /* The first run ends here; with mode 2 a run that ended before the
        ** month gives way to the next one. */
        if (mode == 2 && e < month) {
            int m2 = m + 1;
            while (m2 <= n && !code_in(kind, ym->ym_vflags[m2])) m2++;
            // With no later run the one already found stands, even though it ended before the
            // month.
            if (m2 > n) break;
            s = m2;
            e = m2;
            m = m2;
            continue;
        }
        break;
    }
    if (mode == 0 || s == 0) return 0.0;
    // Protection that lasts to the end of the schedule is taken to run on to the balloon, or to
    // the original term without one: a run ending at 60 of 60 with a balloon at 120 ends at 120.
    if (e == n) e = pip->pi_balloon > 0 ? std::max(e, (int)pip->pi_balloon) : std::max(e, (int)pip->pi_origterm);
    return mode == 1 ? e - s + 1 : e;
}

// The mode applies to the four protection symbols and is ignored by the two status symbols. The
// month matters to the status symbols and, among the protection modes, to mode 2.
double cmsymbl_get_loan_ym_flag_info(CMO *cmop, const POOL_INFO *pip, int sym, int mode, int month)
{
    switch (sym) {
    case LS_PREPAYPENALTY_STATUS: return cmsymbl_ym_status(cmop, pip, 0, month);
    case LS_PREPAYPENALTY_YM_DISCRATE: return cmsymbl_ym_status(cmop, pip, 1, month);
    case LS_CALL_PROT_LOCKOUT: return cmsymbl_call_prot(pip, PROT_LOCKOUT, mode, month);
    case LS_CALL_PROT_YM: return cmsymbl_call_prot(pip, PROT_YM, mode, month);
    case LS_CALL_PROT_POINTS: return cmsymbl_call_prot(pip, PROT_POINTS, mode, month);
    case LS_CALL_PROT_ALL: return cmsymbl_call_prot(pip, PROT_ALL, mode, month);
    default: return 0.0;
    }
}

double cmsymbl_get_loan_treas_after_call_prot(LOANSYM_CTX *cp, int kind_sym, int rounding, int month, int p)
{
    if (!cp->ls_run) cm_loansym_define_collat_guard(cp);
    // Mode 2 gives the last month of the protection in force or next to come, and the term counts
    // the current month: an end at 60 seen from month 25 gives 36 months.
    const double t = cmsymbl_get_loan_ym_flag_info(cp->ls_cmop, cp->ls_pip, kind_sym, 2, month) - month + 1;
    return cmo_get_treas_rate(cp->ls_cmop, p, rounding, nullptr, t);
}

double cmsymbl_loan_protection_value(LOANSYM_CTX *cp, const double *args, int nargs, int *donep)
{
    CMO *cmop = cp->ls_cmop;
    POOL_INFO *pip = cp->ls_pip;
    const int sym = cp->ls_sym, p = cp->ls_per;
    // The protection schedule is indexed by loan age, not by the run's period, so the age at the
    // start is added to p.
    const int month = cm_cur_age_at_pars(cmop, pip) + p;
    const int arg0 = nargs > 0 && args ? cm_deal_int(args[0]) : 0;
    *donep = 1;
    // Outside a collateral run, or when the block has no such vector, the penalty is 0 and the
    // guard is not called.
    const auto penalty_at = [&](const double *v) {
        if (!cp->ls_run || !v) return 0.0;
        cm_loansym_sell_collat_guard(cp);
        return v[p];
    };
    const auto treas_after = [&](int kind_sym) {
        return cmsymbl_get_loan_treas_after_call_prot(cp, kind_sym, arg0, month, p);
    };
    /* a contributed penalty takes the ownership and currency factors, no
    ** strip percentage */
    const auto contributed = [&](double v) {
        return cp->ls_contributed ? v * cm_loansym_contrib_factor(cmop, pip, LS_CONTRIB_NOPO) : v;
    };
    MB *mbp = cp->ls_mbp;
    switch (sym) {
    case LS_PREPAYPENALTY_STATUS:
    case LS_PREPAYPENALTY_YM_DISCRATE: return cmsymbl_get_loan_ym_flag_info(cmop, pip, sym, 0, month);
    case LS_PREPAYPENALTY_POINTS: {
        const double v = penalty_at(mbp ? mbp->mb_vprepaypenalty_points : nullptr);
        return contributed(cm_loansym_snap(cmop, v, LS_SNAP_FLOW));
    }
    case LS_PREPAYPENALTY_YM: {
        if (!cp->ls_run || !mbp || !mbp->mb_vprepaypenalty) return 0.0;
        cm_loansym_sell_collat_guard(cp);
        // The first vector holds the whole penalty and the second its points part, so the
        // difference is the yield-maintenance part: 1500 with 500 of points gives 1000.
        const double v = mbp->mb_vprepaypenalty[p] - (mbp->mb_vprepaypenalty_points ? mbp->mb_vprepaypenalty_points[p] : 0.0);
        return contributed(cm_loansym_snap(cmop, v, LS_SNAP_FLOW));
    }
    case LS_PREPAYPENALTY:
    case LS_YM: {
        const double v = penalty_at(mbp ? mbp->mb_vprepaypenalty : nullptr);
        return contributed(cm_loansym_snap(cmop, v, LS_SNAP_FLOW));
    }
    // The fraction applies just while the loan's status is 128 in the current month; the
    // previous-period variant tests that same month but evaluates at p - 1.
    case LS_RULE78_YM_FRAC: return cmsymbl_ym_status(cmop, pip, 0, month) == 128.0 ? cm_eval_ym_rule78(cmop, pip, p) : 0.0;
    case LS_RULE78_YM_PREVFRAC:
        return cmsymbl_ym_status(cmop, pip, 0, month) == 128.0 ? cm_eval_ym_rule78(cmop, pip, p - 1) : 0.0;
    case LS_CALL_PROT_LOCKOUT:
    case LS_CALL_PROT_YM:
    case LS_CALL_PROT_POINTS:
    // Month 0 is passed because these symbols describe the schedule as a whole. No run can end
    // before it, so mode 2 also reports the first run here.
    case LS_CALL_PROT_ALL: return cmsymbl_get_loan_ym_flag_info(cmop, pip, sym, arg0, 0);
    case LS_TREAS_END_LOCKOUT: return treas_after(LS_CALL_PROT_LOCKOUT);
    case LS_TREAS_END_YM: return treas_after(LS_CALL_PROT_YM);
    case LS_TREAS_END_POINTS: return treas_after(LS_CALL_PROT_POINTS);
    case LS_TREAS_OPEN: return treas_after(LS_CALL_PROT_ALL);
    // Clearing the flag tells the caller that the symbol isn't one of these, which sets it apart
    // from a handled symbol whose value is 0.
    default: *donep = 0; return 0.0;
    }
}
