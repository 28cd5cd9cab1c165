/*
** The present-value sums over a tranche's priced flows and the measures
** built on them: yield from price and price from yield, average lives,
** modified duration, convexity, lockout and net money; the discount-margin
** and spread-at-duration solvers and the index floor of a floater.
**
** Built: the calendar path of tranches and of host flows (a first payment
** the days to the next payment after settlement, then monthly) with the
** blocks' day counts (per element for staged blocks and VECTOR rules),
** business-day rules and stages under the host's forced methods: modes 0,
** 1, 2 and 4, mode 0 over the handle's yield curve, mode 3 over the host's
** explicit monthly forecast and mode 103 over a deal expression with
** money-market chaining, option interest (mode 6), the fill of the
** statistics parameters (mode 5) with the values of the deal's indexes
** per element, margins over a deal index (each coupon period at the value
** the block's coupon looks up for it); the parameter path. Single-bond
** deals (deal kind 6) are priced by the bond calculator on the deal's bond
** record, their optional redemptions by its yields to option dates.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/calc/cmobd.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmosettle.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmovects_svc.h"
#include "engine/results/cmostats.h"
#include "engine/results/cmostats_cache.h"
#include "engine/results/qelm_stats.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/qelm_types.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"
#include "engine/runtime/cmorelease_hooks.h"

using namespace stats_kernel;

namespace {

QELM *handle_of(CMO *cmop) { return cmop->cmo_assoc_qelmp; }

MB *util_mb(CMO *cmop) { return cmop->cmo_util_mbp; }

int mb_nflows(CMO *cmop) { return cmop->cmo_utilmb_length - cmop->cmo_utilmb_start; }

double cutoff(CMO *cmop)
{
    const QELM *q = handle_of(cmop);
    return q ? q->qelm_stats_cf_cutoff : 0.0;
}

/* The tranche's first block, or NULL. */
BLOCK *first_block(TRANCHE *trp)
{
    if (!trp || !trp->t_block_list) return nullptr;
    return trp->t_block_list->trblk_blkp;
}

int64_t with_day(int64_t date, int dd)
{
    if (dd <= 0) return date;
    return conv_to_valid_yyyymmdd(date / 100 * 100 + dd);
}

TRANCHE *stats_tranche(CMO *cmop)
{
    const int t = cmop->cmo_stats_trancheno;
    if (t < 0 || !cmop->cmo_vtranches || t > cmop->cmo_ntranches) return nullptr;
    return cmop->cmo_vtranches[t];
}

/* The day-count and business-day methods the host forces: the statistics
** set once the handle has entered a statistics call (run state 5), the
** run's set before. A NULL byte pointer forces nothing. */
struct ForcedCells {
    signed char dc = 0, bd = 0;
    const signed char *dcp = nullptr, *bdp = nullptr;
    explicit ForcedCells(CMO *cmop)
    {
        const QELM *q = handle_of(cmop);
        const bool stats = q && q->qelm_run_state >= 5;
        const DAYCOUNT *fdc = stats ? cmop->cmo_stats_force_daycountp : cmop->cmo_cf_force_daycountp;
        const BUSINESSDAY *fbd = stats ? cmop->cmo_stats_force_bdayp : cmop->cmo_cf_force_bdayp;
        if (fdc && (unsigned char)fdc->daycount_method != DAYCOUNT_UNSET) dc = fdc->daycount_method, dcp = &dc;
        if (!stats && cmop->cmo_cf_bday_forced_none)
            bd = BDAY_NONE, bdp = &bd;
        else if (fbd)
            bd = fbd->bday_method, bdp = &bd;
    }
};

/* The method of a day-count rule in a period: VECTOR rules by period, the
** last entry serving every later one; no rule or an unset one is 30/360. */
int daycount_of_period(const DAYCOUNT *dcp, int per)
{
    if (!dcp || (unsigned char)dcp->daycount_method == DAYCOUNT_UNSET) return DAYCOUNT_30360;
    if (dcp->daycount_method != DAYCOUNT_VECTOR) return dcp->daycount_method;
    if (per < 0 || !dcp->daycount_vmethods) return DAYCOUNT_30360;
    return dcp->daycount_vmethods[per < dcp->daycount_nvect ? per : dcp->daycount_nvect];
}

/* Puts a staged block's stage in force back when the sums are done, also
** when they end by an error. */
struct StageRestore {
    CMO *cmop;
    BLOCK *blkp;
    BLOCK_STAGE *saved;
    StageRestore(CMO *c, BLOCK *b) : cmop(c), blkp(b), saved(b ? b->pb_curstagep : nullptr) {}
    ~StageRestore()
    {
        if (blkp) cm_restore_stagep(cmop, blkp, saved);
    }
    StageRestore(const StageRestore &) = delete;
    StageRestore &operator=(const StageRestore &) = delete;
};

/* The payment calendar of the priced flows. Element i pays i - 1 months
** after the first payment month, on the block's payment day (the stage's
** in force at the date when the block has stages); the date is moved by
** the business-day rule (the stage's, else the calendar given) under the
** forced methods whenever the rule has a method, the day is past the 28th
** or the deal terminates within the priced months, and a date past the
** termination is brought back to it. With day count 7 each element takes
** the method of its stage's rule in its deal period. */
struct PayCalendar {
    CMO *cmop;
    BLOCK *blkp;
    int64_t first;
    int daycount;
    BUSINESSDAY *calendarp;
    bool staged, term = false;
    ForcedCells forced;
    DAYCOUNT rule{}; /* the rule of the element last dated */

    PayCalendar(CMO *c, BLOCK *b, int64_t first_pay, int dc, void *cal)
        : cmop(c), blkp(b), first(first_pay), daycount(dc), calendarp(static_cast<BUSINESSDAY *>(cal)),
          staged(b && b->pb_stage.stage_nextp), forced(c)
    {
        rule.daycount_method = (signed char)(dc == DAYCOUNT_VECTOR ? DAYCOUNT_30360 : dc);
    }

    int64_t date(int i)
    {
        int dd = blkp && blkp->pb_stage.stage_pay_dd ? blkp->pb_stage.stage_pay_dd : (int)(first % 100);
        const int64_t month = addmo_yyyymmdd(first / 100 * 100 + 1, i - 1);
        BUSINESSDAY *bdp = calendarp;
        const DAYCOUNT *dcp = blkp ? blkp->pb_stage.stage_daycountp : nullptr;
        if (staged) {
            const BLOCK_STAGE *sp = cmo_set_current_stagep(cmop, blkp, with_day(month, dd), 1);
            if (sp) {
                if (sp->stage_pay_dd) dd = sp->stage_pay_dd;
                bdp = sp->stage_businessdayp;
                dcp = sp->stage_daycountp;
            }
        }
        const int per = cmop->cmo_utilmb_first_period + i - 1;
        if (daycount == DAYCOUNT_VECTOR) rule.daycount_method = (signed char)daycount_of_period(dcp, per);
        const int64_t d = with_day(month, dd);
        int64_t a = d;
        if ((bdp && bdp->bday_method > 0) || d % 100 > 28 || term) {
            const signed char m = rule.daycount_method;
            a = conv_to_valid_yyyymmdd(cmo_adjust_bday(cmop, d, bdp, forced.bdp, &m, forced.dcp));
            if (term && cmop->cmo_deal_terminate_date > 0 && a > cmop->cmo_deal_terminate_date)
                a = cmo_adjust_terminate_date(cmop, a, d);
        }
        /* A known period is paid on the date its update reported. */
        if (blkp && per < cmop->cmo_run_first_period) cmo_use_reported_hist_payment_date(cmop, blkp->pb_trp, per, &a);
        return a;
    }
};


} // namespace

int cmo_stats_yield_freq(CMO *cmop)
{
    const QELM *q = handle_of(cmop);
    if (cmop->cmo_in_stats && q && q->qelm_stats_yld_freq > 0) return q->qelm_stats_yld_freq;
    return 2;
}

double *cm_setup_stats_calc_aux_vects(CMO *cmop, int slot, int action)
{
    if (slot < 0 || slot > 3) return nullptr;
    double *&v = cmop->cmo_stats_aux_vect[slot];
    int32_t &nv = cmop->cmo_stats_aux_n[slot];
    cmop->cmo_stats_aux_on[slot] = action == 1;
    if (action == 1) {
        /* Every element of the priced flows is written, the months a
        ** lagged index adds beyond them too: at least the vector length of
        ** the deal and its index months. */
        int want = cmop->cmo_max_cf_vectsize + 22 + 120;
        if (want < CMOSTATS_VECT_N) want = CMOSTATS_VECT_N;
        if (v && nv < want) {
            norvasys_free(v, (size_t)nv * sizeof(double), &cmop->cmo_sys, nullptr);
            v = nullptr;
        }
        if (!v) {
            v = (double *)norvasys_sizemalloc_exact((size_t)want * sizeof(double), &cmop->cmo_sys, nullptr);
            nv = want;
        }
        return v;
    }
    if (action == 2 && v) {
        norvasys_free(v, (size_t)nv * sizeof(double), &cmop->cmo_sys, nullptr);
        v = nullptr;
        nv = 0;
    }
    return nullptr;
}

double cm_get_DM_index_from_fcastp(CMO *cmop, int64_t date)
{
    const QELM *q = handle_of(cmop);
    const QELM_INDEX_FCAST *fp = q ? q->qelm_index_fcastp : nullptr;
    if (!fp || !fp->inf_vindex_rates || !fp->inf_vindex_dates || fp->inf_nindex_rates < 2) return CMOSTATS_NA;
    /* Element 1 holds the month of the first forecast date. */
    const int64_t d1 = fp->inf_vindex_dates[1];
    int k = (int)((date / 10000 - d1 / 10000) * 12 + (date / 100 % 100 - d1 / 100 % 100)) + 1;
    if (k < 0) k = 0;
    if (k > fp->inf_nindex_rates - 1) k = fp->inf_nindex_rates - 1;
    return fp->inf_vindex_rates[k];
}

int cm_calc_index_lag_for_dm(CMO *cmop, TRANCHE *trp)
{
    if (!trp || trp->t_n_index_deps <= 0) return 0;
    int lag = 0;
    if (cmoi_best_indexdep(cmop, trp->t_trancheno, &lag) < 0) return 0;
    return lag;
}

void cmo_stats_calendar_methods(CMO *cmop, MB *, int *daycountp, void **calendarpp, int *allocatedp)
{
    if (allocatedp) *allocatedp = 0;
    const int t = cmop->cmo_stats_trancheno;
    const ForcedCells forced(cmop);
    int dc = DAYCOUNT_30360;
    if (t < 0) {
        /* Host or parameter flows: 30/360 and the calendar given, unless the
        ** host forces a business-day method: none for a method of 0 or
        ** less, else the given calendar with that method, or for host flows
        ** without one a calendar of the method on the host's business
        ** centre (the caller frees it). */
        if (forced.bdp) {
            const int bd = *forced.bdp;
            if (bd <= 0) {
                if (calendarpp) *calendarpp = nullptr;
            } else if (calendarpp && *calendarpp) {
                static_cast<BUSINESSDAY *>(*calendarpp)->bday_method = (signed char)bd;
            } else if (calendarpp && t == QELM_TRANCHE_OVERRIDE) {
                const QELM *q = handle_of(cmop);
                /* The centre first: finding it may raise. */
                BDCENTER *centrep = cmo_conv_old_bd_centerno(cmop, q ? q->qelm_stats_force_business_center : 0, 0);
                BUSINESSDAY *bdp =
                    (BUSINESSDAY *)norvasys_sizemalloc_exact(sizeof(BUSINESSDAY), &cmop->cmo_sys, nullptr);
                bdp->bday_method = (signed char)bd;
                bdp->bday_bdcp = centrep;
                *calendarpp = bdp;
                if (allocatedp) *allocatedp = 1;
            }
        }
    } else {
        TRANCHE *trp = stats_tranche(cmop);
        if (!trp) {
            cm_tranche_errdieno(cmop, t);
            return;
        }
        /* A staged block takes the day count of the stage in force at
        ** each payment (7, per element); otherwise its stage's. */
        const BLOCK *blkp = first_block(trp);
        if (blkp) {
            if (blkp->pb_stage.stage_nextp) {
                dc = DAYCOUNT_VECTOR;
            } else {
                const DAYCOUNT *dcp = blkp->pb_stage.stage_daycountp;
                if (dcp && (unsigned char)dcp->daycount_method != DAYCOUNT_UNSET) dc = dcp->daycount_method;
            }
            if (calendarpp) *calendarpp = blkp->pb_stage.stage_businessdayp;
        }
    }
    if (forced.dcp) dc = *forced.dcp;
    *daycountp = dc;
}

/* Frees the calendar cmo_stats_calendar_methods made. */
static void free_stats_calendar(CMO *cmop, void *calendarp, int allocated)
{
    if (allocated && calendarp) norvasys_free(calendarp, sizeof(BUSINESSDAY), &cmop->cmo_sys, nullptr);
}

namespace {

/* The compounding frequency of discount margins: the deal's margin
** frequency, else the handle's yield frequency during a statistics call,
** else 12. */
int dm_freq(CMO *cmop)
{
    if (cmop->cmo_stats_dm_freq > 0) return cmop->cmo_stats_dm_freq;
    const QELM *q = handle_of(cmop);
    if (cmop->cmo_in_stats && q && q->qelm_stats_yld_freq > 0) return q->qelm_stats_yld_freq;
    return 12;
}

/* Element i is a payment element of the block: the month a coupon is
** paid (and the index resets), and always the last element. */
bool is_payment_element(CMO *cmop, BLOCK *blkp, int i, int n)
{
    if (!blkp || i == n) return true;
    const int per = cmop->cmo_utilmb_first_period + i - 1;
    /* Stages that change the frequency or move the payment months: the
    ** nominal payment periods of the stage in force. */
    if (blkp->pb_pay_at_payrule_dates || blkp->pb_irregular_stages)
        return cm_is_block_nominal_pay_per(cmop, blkp, per) != 0;
    const BLOCK_STAGE *sp = blkp->pb_stage.stage_nextp && blkp->pb_curstagep ? blkp->pb_curstagep : &blkp->pb_stage;
    const int freq = sp->stage_freq_mos;
    if (freq <= 1) return true;
    const int first = blkp->pb_firstpay_curper;
    return per >= first && (per - first) % freq == 0;
}


/* A look-up of a deal index for a margin or a parameter list: the index,
** the own-index rule (the stage's own coupon index and sub-name), the lag
** in months and the floor level (0 none). */
struct DealIndexAsk {
    int indexno;
    bool own;
    int lag;
    double floor;
};

/* The coupon period paid in deal period per is one of the first: within
** the stage's payment frequency of the first priced period. */
bool first_coupon_period(CMO *cmop, const BLOCK *blkp, int per)
{
    const int freq = blkp->pb_stage.stage_freq_mos > 1 ? blkp->pb_stage.stage_freq_mos : 1;
    return per - cmop->cmo_utilmb_first_period + 1 <= freq;
}

/* An index the deal compares with its history every period: of a kind
** without a history of its own, or marked as read from loan data or the
** like only (uses 4, 16 and 20). */
bool special_kind_index(const INDEX_INFO *ip)
{
    const int by = ip->cmi_referenced_by_flag;
    return ip->cmi_kind != 0 || by == 4 || by == 16 || by == 20;
}

/* The value of a deal index for the coupon period paid in deal period per
** on date pay, asked the way the block's coupon asks it: the deal's clock
** stands at that period for the look-up (and is put back after, also when
** the look-up raises). With the own-index rule, or when the index is the
** block's own, the stage in force at the payment gives the sub-name (and
** with the rule its own index). The first coupon periods read the index
** at the deal's payment date less its index lag and take the index's
** stated current value when it has one; a block whose update file gave its
** current index date reads them at its index-need period instead, without
** the stated value; with the handle's settlement option they take the
** value at the settlement. The floor raises the value. */
double deal_index_value(CMO *cmop, BLOCK *blkp, int per, int64_t pay, const DealIndexAsk &a)
{
    const QELM *q = handle_of(cmop);
    int idx = a.indexno;
    const char *sub = nullptr, *owner = nullptr;
    const BLOCK_STAGE *sp = &blkp->pb_stage;
    if (a.own || idx == blkp->pb_stage.stage_indexno) {
        if (blkp->pb_stage.stage_nextp)
            if (const BLOCK_STAGE *s = cmo_set_current_stagep(cmop, blkp, pay, 1)) sp = s;
        if (a.own && sp->stage_indexno >= 0) idx = sp->stage_indexno;
        sub = sp->stage_index_subname;
        /* Forecasts by tranche: the coupon's index is read under the
        ** tranche's name, as the block's coupon reads it. */
        if (cmop->cmo_index_forecast_resolution == 2 && blkp->pb_trp) owner = cm_longname(blkp->pb_trp->t_name);
    }
    if (q && q->qelm_calc_disc_margin_index_subname && !a.own) sub = q->qelm_calc_disc_margin_index_subname;
    if (idx < 0 || idx >= cmop->cmo_n_index_info) {
        cm_index_errdieno(cmop, idx);
        return CMOSTATS_NA;
    }
    const int lagcode = a.lag != 0 ? CMO_INDEX_LAG_BASE + sp->stage_freq_mos + a.lag : 0;
    const bool first = first_coupon_period(cmop, blkp, per);
    const bool at_settle = first && q && q->qelm_calc_disc_margin_settle_index;
    bool outside_history = false;
    double v;
    {
        CmoKeep<int32_t> keep_per(cmop->cmo_curper), keep_lookup(cmop->cmo_idx_lookup_curper);
        CmoKeep<int64_t> keep_date(cmop->cmo_curdate), keep_need(cmop->cmo_idx_need_date);
        cmop->cmo_curper = per;
        cmop->cmo_curdate = pay;
        if (at_settle) {
            int64_t d = cmop->cmo_settle_date;
            if (blkp->pb_dated_date > d) d = blkp->pb_dated_date;
            cmop->cmo_idx_need_date = d;
            cmop->cmo_idx_lookup_curper = CMO_INDEX_NONE;
        } else {
            if (first && blkp->pb_coupon_index_date > 0) {
                /* The update file gave the block's current index date: the
                ** first coupon periods read the index of the block's
                ** index-need period at its payment date. */
                cmop->cmo_idx_lookup_curper = cm_blk_curdate_to_idx_need_curper(cmop, blkp);
                cmop->cmo_idx_need_date = cm_curper_to_deal_paydate(cmop, cmop->cmo_idx_lookup_curper);
            } else if (first) {
                /* Otherwise they read the index at the deal's payment date
                ** of the period less the deal's index lag, and the index's
                ** stated current value serves where it has one. */
                cmop->cmo_idx_need_date = addmo_yyyymmdd(cm_curper_to_deal_paydate(cmop, per), -cmop->cmo_index_lag_mos);
                cmop->cmo_idx_lookup_curper = cm_clock_paydate_to_curper(cmop, cmop->cmo_idx_need_date);
            } else {
                cmop->cmo_idx_need_date = cm_blk_paydate_to_idx_need_date(cmop, blkp, pay, 0, 0);
                cmop->cmo_idx_lookup_curper = cm_blk_curdate_to_idx_need_curper(cmop, blkp);
            }
            /* An index of a kind without a history of its own (or read
            ** only from loan data), not in use, without a history or
            ** asked outside it, is read at the payment date less the
            ** deal's index lag when that is later, and its stated current
            ** value serves. */
            const INDEX_INFO *ip = cm_deal_index_info(cmop, idx);
            if (ip && special_kind_index(ip)) {
                const INDEX_HIST *hp =
                    ip->cmi_used && ip->cmi_subnamep ? cm_subname_to_cmihist(cmop, idx, sub) : nullptr;
                const int64_t need_mo = cmop->cmo_idx_need_date / 100;
                if (!hp || hp->cmih_start_date <= 0 || need_mo < hp->cmih_start_date / 100 ||
                    need_mo > hp->cmih_end_date / 100) {
                    const int64_t later = addmo_yyyymmdd(pay, -cmop->cmo_index_lag_mos);
                    if (later > cmop->cmo_idx_need_date) {
                        cmop->cmo_idx_need_date = later;
                        cmop->cmo_idx_lookup_curper = cm_clock_paydate_to_curper(cmop, later);
                    }
                    outside_history = true;
                }
            }
        }
        v = cm_get_index_val2(cmop, idx, sub, owner, blkp, lagcode);
    }
    if (a.floor != 0 && v < a.floor) v = a.floor;
    const bool stated_first = first && !at_settle && blkp->pb_coupon_index_date <= 0;
    if (stated_first || outside_history) {
        const INDEX_INFO *ip = cm_deal_index_info(cmop, idx);
        const double stated = ip ? cm_get_init_index_val(cmop, ip, sub) : 0.0;
        if (stated > 0) v = stated;
    }
    return v;
}

/* The curve of the handle, or none: a curve without nodes is missing. */
bool have_curve(const QELM *q) { return q && q->qelm_yldcrv_n_nodes > 0; }

// Present value at a flat yield discounts by r = 1 + x/(100 f); a negative r is
// taken by magnitude with the sign carried into the result, and an r of zero
// has no value. Over the yield curve, r is unused and the curve must exist.
bool pv_rate_ready(const QELM *q, bool over_curve, double &r, double &sign) {
    if (over_curve) return have_curve(q);
    if (std::fabs(r) < 1e-9) return false;
    if (r < 0) r = -r, sign = -1.0;
    return true;
}

/* Restores the handle's spread method after a sum over the curve. */

/* The host's factor slots of the deal's statistics call. */
AuxSlots aux_slots(CMO *cmop, int start)
{
    return AuxSlots(cmop->cmo_stats_aux_n[0], cmop->cmo_stats_aux_on[0] ? cmop->cmo_stats_aux_vect[0] : nullptr,
                    cmop->cmo_stats_aux_n[1], cmop->cmo_stats_aux_on[1] ? cmop->cmo_stats_aux_vect[1] : nullptr, start);
}

struct SavedSpreadMethod {
    QELM *q;
    int method;
    ~SavedSpreadMethod()
    {
        if (q) q->qelm_yldcrv_spread_method = method;
    }
};

/* The option-interest present value: every flow discounted by money-market
** chaining at the tranche's own coupon of its coupon period, the rate of a
** period being its interest over the balance before it per year of its
** accrual. */
double optint_sum(CMO *cmop, TRANCHE *trp, BLOCK *blkp, PayCalendar &cal, int64_t start_date, int n, int start,
                  MB *mbp, const double *vcf)
{
    const int64_t first = cal.first;
    /* The accrual start of the first coupon period: the last payment
    ** month before the first payment; before the block's first payment
    ** its accrual start (the dated date) moved by its delay days into the
    ** frame of the payment dates; one month before the first payment
    ** without a tranche or a dated date. */
    int64_t accrual = 0;
    if (trp && blkp) {
        const int per0 = cmop->cmo_utilmb_first_period - 1;
        for (int k = 1; per0 - (k - 1) >= 1 && k <= 12; k++) {
            const int per = per0 - (k - 1);
            if (per < blkp->pb_firstpay_curper) break;
            if (is_payment_element(cmop, blkp, per - cmop->cmo_utilmb_first_period + 1, n + 1)) {
                const int dd = blkp->pb_stage.stage_pay_dd ? blkp->pb_stage.stage_pay_dd : (int)(first % 100);
                accrual = with_day(addmo_yyyymmdd(first / 100 * 100 + 1, -k), dd);
                break;
            }
        }
        if (!accrual && blkp->pb_dated_date > 0)
            accrual = add_yyyymmdd_valid(blkp->pb_dated_date, blkp->pb_delay_days > 0 ? blkp->pb_delay_days : 0);
    }
    if (!accrual) accrual = addmo_yyyymmdd(first, -1);
    const double cut = cutoff(cmop);
    const AuxSlots aux = aux_slots(cmop, start);
    const int64_t *vpay = cmop->cmo_utilmb_vpaydate;
    DAYCOUNT rule_p{};
    auto date_of = [&](int i, DAYCOUNT &rule) {
        const int64_t d = cal.date(i);
        rule = cal.rule;
        if (vpay && trp && i < cmop->cmo_utilmb_vpaydate_n && vpay[i] > 0) return vpay[i];
        return d;
    };
    int64_t last_pay = start_date;
    double d_prev = 1.0, sum = 0;
    for (int i = start + 1; i <= n; i++) {
        double c = vcf[i];
        if (cut != 0 && !(c > cut)) c = 0;
        const bool payel = is_payment_element(cmop, blkp, i, n);
        if (!payel && c == 0 && !aux.v0) continue;
        int p = i;
        while (p < n && !is_payment_element(cmop, blkp, p, n)) p++;
        DAYCOUNT rule{};
        const int64_t pay_p = date_of(p, rule_p), when = date_of(i, rule);
        /* The coupon of period p; no rate without a balance or without
        ** time accrued (the accrual starts on the payment date). */
        const double bal = mbp->mb_vbalance[p - 1];
        const double tau_a = cmo_frac_till_next(cmop, accrual, pay_p, nullptr, &rule_p);
        const double rate = (std::fabs(bal) <= 1e-9 || tau_a == 0) ? 0.0 : (mbp->mb_vinterest[p] / bal) / tau_a;
        const double tau = cmo_frac_till_next(cmop, last_pay, when, nullptr, &rule);
        const double d = d_prev * (1.0 + rate * tau);
        if (d <= 0 || (std::fabs(d) < 1e-9 && std::fabs(d) * 1e30 <= std::fabs(c))) return CMOSTATS_NA;
        sum += c / d;
        aux.set0(i, 1.0 / d);
        if (payel) d_prev = d, last_pay = when, accrual = when;
        if (sum > 1e20) return CMOSTATS_NA;
    }
    return sum;
}

/* The record the fill mode writes: the one cm_fill_statsparam is filling,
** else the deal's head record. */
STATSPARAM *fill_target(CMO *cmop)
{
    STATSPARAM *head = cmop->cmo_statsparamp;
    return head && head->sp_fillp ? head->sp_fillp : head;
}

/* The values of every index list of the record, element by element: each
** element takes the value of the coupon period it is paid in (the next
** element with an index date). A deal-index list asks for its index
** without floor; the block's own index (9990) by the own-index rule, the
** index of a block without a floating coupon being the deal index last
** listed; the floor list (9989) holds the floor level of the block's
** coupon. The deal's graded checks run at level 10 at most meanwhile. */
void fill_index_lists(CMO *cmop, BLOCK *blkp, STATSPARAM *spp)
{
    if (!blkp || !spp->sp_vpaydate || !spp->sp_vidxdate) return;
    int &level = cm_cmoerrp(cmop)->cmoerr_errchk_level;
    CmoKeep<int> keep_level(level);
    if (level > 11) level = 10;
    const int last = spp->sp_ncashflows < spp->sp_vect_n - 1 ? spp->sp_ncashflows : spp->sp_vect_n - 1;
    int margin_idx = cmop->cmo_stats_dm_indexno;
    for (STATSPARAM_IDXVAL *ip = spp->sp_idxvalp; ip; ip = ip->spi_next) {
        const bool floor_list = ip->spi_indexno == STATSPARAM_IDX_FLOOR;
        const bool own = floor_list || ip->spi_indexno == STATSPARAM_IDX_OWN;
        if (!own) margin_idx = ip->spi_indexno;
        const DealIndexAsk a{own ? margin_idx : ip->spi_indexno, own, 0, 0.0};
        const bool askable =
            floor_list || (own && blkp->pb_stage.stage_indexno >= 0) || (a.indexno >= 0 && a.indexno < cmop->cmo_n_index_info);
        if (!askable || !ip->spi_values) continue;
        int vper = -1;
        double v = 0;
        for (int i = 1; i <= last && i < ip->spi_count; i++) {
            int p = i;
            while (p < last && spp->sp_vidxdate[p] == 0) p++;
            if (p != vper) {
                v = floor_list ? cm_index_floor_for_dm(cmop, blkp)
                               : deal_index_value(cmop, blkp, cmop->cmo_utilmb_first_period + p - 1, spp->sp_vpaydate[p], a);
                vper = p;
            }
            ip->spi_values[i] = v;
        }
        if (ip->spi_count > 1) ip->spi_values[0] = ip->spi_values[1];
    }
}

/* Everything that dates the elements of the calendar cal. */
CMOSTATS_CAL_KEY calendar_key(CMO *cmop, TRANCHE *trp, BLOCK *blkp, const PayCalendar &cal, int n, bool host)
{
    CMOSTATS_CAL_KEY k{};
    k.trp = trp;
    k.blkp = blkp;
    k.calendarp = cal.calendarp;
    k.calendar_centrep = cal.calendarp ? cal.calendarp->bday_bdcp : nullptr;
    k.calendar_method = cal.calendarp ? cal.calendarp->bday_method : 0;
    k.first = cal.first;
    k.terminate_date = cmop->cmo_deal_terminate_date;
    k.n = n;
    k.daycount = cal.daycount;
    k.first_period = cmop->cmo_utilmb_first_period;
    k.forced_dc = cal.forced.dcp ? *cal.forced.dcp : -1000;
    k.forced_bd = cal.forced.bdp ? *cal.forced.bdp : -1000;
    k.no_bday = cmop->cmo_no_bday_flag;
    k.host = host;
    return k;
}

/* Dates and methods of elements 1 .. n, by the walk the sums make (the
** termination flag already set). */
void fill_calendar(CMOSTATS_CAL &c, PayCalendar &cal, int n)
{
    c.cal_pay.resize((size_t)n + 1);
    c.cal_method.resize((size_t)n + 1);
    c.cal_pay[0] = 0;
    c.cal_method[0] = 0;
    for (int i = 1; i <= n; i++) {
        c.cal_pay[i] = cal.date(i);
        c.cal_method[i] = cal.rule.daycount_method;
    }
    c.cal_term = cal.term;
    c.cal_used = true;
}

/* The fraction of a year from 'from' to each element's payment date. */
const double *calendar_fractions(CMO *cmop, CMOSTATS_CAL &c, int64_t from, int n)
{
    if (c.cal_have_t && c.cal_t_from == from) return c.cal_t.data();
    c.cal_have_t = false;
    c.drop_factors();
    c.cal_t.resize((size_t)n + 1);
    c.cal_t[0] = 0;
    DAYCOUNT rule{};
    for (int i = 1; i <= n; i++) {
        rule.daycount_method = c.cal_method[i];
        c.cal_t[i] = cmo_frac_till_next(cmop, from, c.cal_pay[i], nullptr, &rule);
    }
    c.cal_t_from = from;
    c.cal_have_t = true;
    return c.cal_t.data();
}

/* The factors exp(freq lnr t) of each element's fraction t kept at one of
** the calendar's rates, or NULL. */
double *kept_factors(CMOSTATS_CAL &c, int freq, double lnr)
{
    for (CMOSTATS_FACTORS &e : c.cal_e)
        if (e.e_have && e.e_freq == freq && e.e_lnr == lnr) return e.e_v.data();
    return nullptr;
}

/* The entry the factors at rate (yield) x are formed into: that of the
** last rate, or that of a bracket's end when x is one of the ends of the
** solve under way. Its vector is sized for elements 0 .. n and marked
** empty until the caller has written every element (factors_formed). */
CMOSTATS_FACTORS &factors_entry(CMO *cmop, CMOSTATS_CAL &c, int n, double x)
{
    int slot = CMOSTATS_FACTORS_LAST;
    if (const CMOSTATS_CACHE *cp = cmop->cmo_stats_cachep; cp && cp->sc_have_bounds)
        for (int k = 0; k < 2; k++)
            if (x == cp->sc_bound_x[k]) slot = CMOSTATS_FACTORS_BOUND + k;
    CMOSTATS_FACTORS &e = c.cal_e[slot];
    e.e_have = false;
    e.e_v.resize((size_t)n + 1);
    e.e_v[0] = 1.0;
    return e;
}

void factors_formed(CMOSTATS_FACTORS &e, int freq, double lnr)
{
    e.e_freq = freq;
    e.e_lnr = lnr;
    e.e_have = true;
}

/* The sum of mode at a flat rate x over the whole flows (start 0) of the
** kept calendar c from 'from', its factors those kept at the rate or
** formed in the sum's pass and kept. A duration or convexity asked
** without the host's factor slot is given from the sums kept beside an
** earlier one at the same rate in the call, or formed in one pass with
** the other and kept; a present value inside a price from a yield forms
** both beside itself. When a pass ends on an exit, or with the duration
** or convexity writing the host's slot, each sum is its own loop. */
double flat_rate_whole(CMO *cmop, CMOSTATS_CAL &c, int mode, int n, int64_t from, int freq, double lnr, double x,
                       const double *tv, const double *vcf, double cut, double sign, const AuxSlots &aux)
{
    CMOSTATS_CACHE *cp = cmop->cmo_stats_cachep;
    CMOSTATS_RISK &rk = cp->sc_risk;
    const bool pv = mode == CMOSTATS_MODE_PV;
    /* The duration and convexity write the host's factor slot only in
    ** their own loops. */
    const bool risk_free_slot = !pv && !aux.v0;
    if (pv && cp->sc_slopes_next && sign == 1.0 && !aux.v0) {
        /* A solve of the yield: the present value with the moments of its
        ** terms, over the kept factors or forming them. */
        CMOSTATS_SLOPES &sl = cp->sc_slopes;
        sl.sl_have = false;
        double *ev = kept_factors(c, freq, lnr);
        CMOSTATS_FACTORS *fe = ev ? nullptr : &factors_entry(cmop, c, n, x);
        double *fv = ev ? ev : fe->e_v.data();
        double out[3];
        bool monotone = false;
        const bool done = fe ? slope_pass<true>(n, tv, fv, freq * lnr, vcf, cut, out, &monotone)
                             : slope_pass<false>(n, tv, fv, freq * lnr, vcf, cut, out, &monotone);
        if (fe) factors_formed(*fe, freq, lnr);
        if (!done) return flat_rate_sum(mode, 0, n, tv, fv, vcf, cut, sign, aux);
        sl.sl_have = true;
        sl.sl_freq = freq, sl.sl_lnr = lnr, sl.sl_pv = out[0], sl.sl_s1 = out[1], sl.sl_s2 = out[2];
        sl.sl_monotone = monotone;
        return out[0];
    }
    if (risk_free_slot && rk.rk_have && rk.rk_calp == &c && rk.rk_from == from && rk.rk_freq == freq &&
        rk.rk_lnr == lnr && rk.rk_n == n && rk.rk_vcf == vcf && rk.rk_cut == cut)
        return mode == CMOSTATS_MODE_DURN ? rk.rk_durn : rk.rk_convx;
    /* The risk sums are at a positive rate: a present value at a negative
    ** one has none to share. */
    const bool risk = (pv && cp->sc_risk_next && sign == 1.0) || risk_free_slot;
    const double a = freq * lnr;
    double *ev = kept_factors(c, freq, lnr);
    CMOSTATS_FACTORS *fe = ev ? nullptr : &factors_entry(cmop, c, n, x);
    double *fv = ev ? ev : fe->e_v.data();
    double out[3];
    bool done;
    if (fe) {
        done = risk ? (pv ? flat_pass<true, true, true>(n, tv, fv, a, vcf, cut, sign, aux, out)
                          : flat_pass<true, false, true>(n, tv, fv, a, vcf, cut, sign, aux, out))
                    : pv ? flat_pass<true, true, false>(n, tv, fv, a, vcf, cut, sign, aux, out)
                         : false;
        if (!risk && !pv)
            for (int i = 1; i <= n; i++) fv[i] = factor_at(a, tv[i]);
        factors_formed(*fe, freq, lnr);
    } else {
        done = risk && (pv ? kept_pass(n, tv, fv, vcf, cut, aux, out)
                           : flat_pass<false, false, true>(n, tv, fv, a, vcf, cut, sign, aux, out));
    }
    if (done && risk) {
        rk.rk_have = true;
        rk.rk_calp = &c, rk.rk_from = from, rk.rk_freq = freq, rk.rk_lnr = lnr, rk.rk_n = n, rk.rk_vcf = vcf;
        rk.rk_cut = cut, rk.rk_durn = out[1], rk.rk_convx = out[2];
    }
    if (done) return pv ? out[0] : mode == CMOSTATS_MODE_DURN ? out[1] : out[2];
    return flat_rate_sum(mode, 0, n, tv, fv, vcf, cut, sign, aux);
}


} // namespace

double cmo_stats_docalc_using_calendar(double x, CMO *cmop, TRANCHE *trp, int mode, int64_t start_date, int n,
                                       int daycount, void *calendarp, const double *vcf, MB *mbp, int freq,
                                       int days_till_nxtpay, int option, int start)
{
    const bool host = !trp || cmop->cmo_stats_trancheno < 0;
    BLOCK *blkp = host ? nullptr : first_block(trp);
    int64_t first;
    if (host) {
        /* Host flows: the first payment the days to the next payment after
        ** the start, the others a month apart. */
        first = add_yyyymmdd_valid(start_date, days_till_nxtpay);
    } else {
        first = cm_curper_to_deal_paydate(cmop, cmop->cmo_utilmb_first_period);
        /* A single-bond deal pays on the bond's own coupon dates. */
        if (cmop->cmo_deal_kind != 6 && blkp && blkp->pb_stage.stage_pay_dd)
            first = with_day(first, blkp->pb_stage.stage_pay_dd);
    }
    /* A staged block's stage in force is put back after the dates have
    ** walked its stages. */
    StageRestore stage_restore(cmop, blkp && blkp->pb_stage.stage_nextp ? blkp : nullptr);
    PayCalendar cal(cmop, blkp, first, daycount, calendarp);
    /* The sums at a flat rate, over the curve and of the average lives read
    ** their dates from the call's cache; the others walk the calendar. */
    const bool cacheable = n > 0 && (mode == CMOSTATS_MODE_PV || mode == CMOSTATS_MODE_DURN ||
                                     mode == CMOSTATS_MODE_CONVX || mode == CMOSTATS_MODE_WAL);
    CMOSTATS_CAL *cc = cacheable ? cm_stats_cache_calendar(cmop, calendar_key(cmop, trp, blkp, cal, n, host)) : nullptr;
    if (cc && cc->cal_used) {
        cal.term = cc->cal_term;
    } else {
        const int64_t last_date = n > 0 ? cal.date(n) : first;
        cal.term = cmop->cmo_deal_terminate_date > 0 && cmop->cmo_deal_terminate_date < last_date;
        if (cc) fill_calendar(*cc, cal, n);
    }
    if (start > 0 && (!host || cmop->cmo_stats_trancheno == QELM_TRANCHE_OVERRIDE))
        start_date = cc && start <= n ? cc->cal_pay[start] : cal.date(start);
    /* A tranche's flows are measured from no earlier than its block's
    ** dated date. */
    if (blkp && blkp->pb_dated_date > start_date) start_date = blkp->pb_dated_date;
    /* Fractions and factors of the whole flows are kept for the next sum
    ** from the same start. */
    const double *tv = cc && start == 0 ? calendar_fractions(cmop, *cc, start_date, n) : nullptr;
    QELM *q = handle_of(cmop);
    if (mode == CMOSTATS_MODE_FILL_IDXVALS) {
        /* The index values of the record being filled, from its dates. */
        STATSPARAM *spp = fill_target(cmop);
        if (!spp) return CMOSTATS_NA;
        fill_index_lists(cmop, blkp, spp);
        return 0;
    }
    if (mode == CMOSTATS_MODE_FILL_PARAMS) {
        /* The head parameters get the payment date and day count of every
        ** element and, at the elements where the coupon is paid, the start
        ** of the accrual period as the date its index is needed (0
        ** elsewhere); the months an index lag reaches past the flows get
        ** their dates too, and the number of cash flows covers them. */
        STATSPARAM *spp = fill_target(cmop);
        if (!spp || !spp->sp_vpaydate || !spp->sp_vidxdate) return CMOSTATS_NA;
        spp->sp_settle_date = start_date;
        spp->sp_vpaydate[0] = start_date;
        spp->sp_vidxdate[0] = 0;
        if (spp->sp_vdaycount) spp->sp_vdaycount[0] = cal.rule.daycount_method;
        const int lag = spp->sp_max_indexlag > 0 ? spp->sp_max_indexlag : 0;
        int last = n + lag;
        if (last > cmop->cmo_max_cf_vectsize + 21) last = cmop->cmo_max_cf_vectsize + 21 > n ? cmop->cmo_max_cf_vectsize + 21 : n;
        if (last > spp->sp_vect_n - 1) last = spp->sp_vect_n - 1;
        int64_t reset = start_date;
        for (int i = 1; i <= last; i++) {
            const int64_t pay = cal.date(i);
            spp->sp_vpaydate[i] = pay;
            if (spp->sp_vdaycount) spp->sp_vdaycount[i] = cal.rule.daycount_method;
            const bool payel = i > n ? is_payment_element(cmop, blkp, i, last) : is_payment_element(cmop, blkp, i, n);
            spp->sp_vidxdate[i] = payel ? reset : 0;
            if (payel) reset = pay;
        }
        if (last > n) spp->sp_ncashflows = last;
        /* The head's index lists, by the index-value step (a forward
        ** record reads the head's). */
        if (spp == cmop->cmo_statsparamp && spp->sp_idxvalp)
            cmo_stats_docalc_using_calendar(x, cmop, trp, CMOSTATS_MODE_FILL_IDXVALS, start_date, n, daycount, calendarp,
                                            vcf, mbp, freq, days_till_nxtpay, option, start);
        return 0;
    }

    double r = 1.0 + x / (100.0 * freq);
    double sign = 1.0;
    const bool over_curve = mode == CMOSTATS_MODE_PV && option == 1;
    int indexno = 0;
    double floor_level = 0;
    DealIndexAsk ask{0, false, 0, 0.0};
    bool deal_index = false;
    switch (mode) {
    case CMOSTATS_MODE_PV:
        if (!pv_rate_ready(q, over_curve, r, sign)) return CMOSTATS_NA;
        break;
    case CMOSTATS_MODE_DURN:
    case CMOSTATS_MODE_CONVX:
        break;
    case CMOSTATS_MODE_WAL:
        mbp->mb_wal_interest = mbp->mb_wal_principal = 0;
        break;
    case CMOSTATS_MODE_OPTINT:
        break;
    case CMOSTATS_MODE_EXPR_PV:
        /* x numbers the rate expression among the deal's argument
        ** expressions (from 1). */
        indexno = (int)x;
        if (indexno != x || indexno < 1 || indexno > cmop->cmo_n_arg_exprs || !cmop->cmo_arg_exprs ||
            !cmop->cmo_arg_exprs[indexno])
            return CMOSTATS_NA;
        break;
    case CMOSTATS_MODE_DMARGIN:
        indexno = cmop->cmo_stats_dm_indexno;
        if (indexno != QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT) {
            if (!trp || !blkp) return CMOSTATS_NA;
            /* An index beyond the deal's own may be one the environment
            ** adds to the deal's list. */
            if (indexno < 0 || indexno >= cmop->cmo_n_index_info) cm_fill_deal_extended_index_info(cmop);
            if (indexno < 0 || indexno >= cmop->cmo_n_index_info) {
                cm_index_errdieno(cmop, indexno);
                return CMOSTATS_NA;
            }
            int lag = 0;
            const int lim = cmop->cmo_stats_dm_max_lag;
            if (lim != 0) {
                lag = cm_calc_index_lag_for_dm(cmop, trp);
                if (lag > 0 && lim < 0)
                    lag = 0;
                else if (lag > lim)
                    lag = lim;
            }
            deal_index = true;
            ask = DealIndexAsk{indexno, cmop->cmo_stats_dm_own_index != 0, lag, 0.0};
        }
        freq = dm_freq(cmop);
        if (cmop->cmo_stats_dm_index_floor == 9999.0)
            floor_level = blkp ? cm_index_floor_for_dm(cmop, blkp) : 0.0;
        else
            floor_level = cmop->cmo_stats_dm_index_floor;
        ask.floor = floor_level;
        break;
    default:
        return CMOSTATS_NA;
    }
    SavedSpreadMethod saved_method{over_curve ? q : nullptr, q ? q->qelm_yldcrv_spread_method : 0};
    if (over_curve) q->qelm_yldcrv_spread_method = 0;
    const double cut = cutoff(cmop);
    const AuxSlots aux = aux_slots(cmop, start);
    const double lnr = (mode == CMOSTATS_MODE_WAL || r <= 0) ? 0.0 : std::log(std::fabs(r));
    double sum = 0;
    WalAccum acc;
    int hint = 0;
    /* Money-market chaining of discount margins. */
    int64_t reset_date = start_date;
    double d_prev = 1.0, v_last = 0, rate = 0;
    bool have_rate = false;
    int v_per = -1; /* the payment element whose deal-index value v_deal holds */
    double v_deal = 0;
    if (mode == CMOSTATS_MODE_OPTINT) return optint_sum(cmop, trp, blkp, cal, start_date, n, start, mbp, vcf);
    /* The factors exp(freq ln r t) of a flat rate, shared by the sums at
    ** the same rate. */
    const bool flat = !over_curve && (mode == CMOSTATS_MODE_PV || ((mode == CMOSTATS_MODE_DURN ||
                                                                     mode == CMOSTATS_MODE_CONVX) && r > 0));
    /* Over kept fractions the duration and convexity are at a positive
    ** rate (flat), so every factor is the sum's own. */
    if (tv && flat) return flat_rate_whole(cmop, *cc, mode, n, start_date, freq, lnr, x, tv, vcf, cut, sign, aux);
    /* The average lives over the kept fractions in a loop of their own. */
    const bool wal_kept = mode == CMOSTATS_MODE_WAL && tv;
    if (wal_kept) wal_sums(start, n, tv, mbp->mb_vbalance, mbp->mb_vprincipal, mbp->mb_vinterest, acc);
    for (int i = start + 1; !wal_kept && i <= n; i++) {
        int64_t pay;
        DAYCOUNT rule{};
        if (cc) {
            pay = cc->cal_pay[i];
            rule.daycount_method = cc->cal_method[i];
        } else {
            pay = cal.date(i);
            rule = cal.rule;
        }
        const double t = tv ? tv[i] : cmo_frac_till_next(cmop, start_date, pay, nullptr, &rule);
        double cf = vcf[i];
        if (cut != 0 && !(cf > cut)) cf = 0;
        if (mode == CMOSTATS_MODE_WAL) {
            const double tp = t * 12.0;
            double decline = mbp->mb_vbalance[i - 1] - mbp->mb_vbalance[i];
            if (i == n) decline += mbp->mb_vbalance[i]; /* what remains counts as paid at the end */
            acc.bal_t += tp * decline, acc.bal += decline;
            const double p = mbp->mb_vprincipal[i], in = mbp->mb_vinterest[i];
            acc.prin_t += tp * p, acc.prin += p;
            if (in >= 0)
                acc.ipos_t += tp * in, acc.ipos += in;
            else
                acc.ineg_t += tp * in, acc.ineg += in;
            continue;
        }
        if (mode == CMOSTATS_MODE_DMARGIN || mode == CMOSTATS_MODE_EXPR_PV) {
            double v, margin = x;
            if (mode == CMOSTATS_MODE_EXPR_PV) {
                /* The expression's rate in the element's deal period, no
                ** margin over it. */
                v = cm_force_curper_eval_expr(cmop, cmop->cmo_utilmb_first_period + i - 1, cmop->cmo_arg_exprs[indexno]);
                margin = 0;
            } else if (deal_index) {
                /* The deal's index of the coupon period the element is
                ** paid in, asked once per period. */
                int p = i;
                while (p < n && !is_payment_element(cmop, blkp, p, n)) p++;
                if (p != v_per) {
                    const int64_t pay_p = p == i ? pay : cal.date(p);
                    v_deal = deal_index_value(cmop, blkp, cmop->cmo_utilmb_first_period + p - 1, pay_p, ask);
                    v_per = p;
                }
                v = v_deal;
            } else {
                /* The index of the accrual period is the host's forecast
                ** for the month its accrual starts. */
                v = cm_get_DM_index_from_fcastp(cmop, reset_date);
                if (v == CMOSTATS_NA) return CMOSTATS_NA;
                if (floor_level != 0 && v < floor_level) v = floor_level;
            }
            aux.set1(i, v);
            if (!have_rate || v != v_last) {
                rate = money_market_rate(v + margin, freq);
                v_last = v, have_rate = true;
            }
            const double tau = cmo_frac_till_next(cmop, reset_date, pay, nullptr, &rule);
            const double d = d_prev * (1.0 + rate * tau);
            if (d <= 0 || (std::fabs(d) < 1e-9 && std::fabs(d) * 1e30 <= std::fabs(cf))) return CMOSTATS_NA;
            sum += cf / d;
            aux.set0(i, 1.0 / d);
            if (is_payment_element(cmop, blkp, i, n)) reset_date = pay, d_prev = d;
            if (sum > 1e20) return CMOSTATS_NA;
            continue;
        }
        double d;
        if (over_curve) {
            double node = 0;
            const double cy = cmo_yldcrv_yield_at_maturity(cmop, q->qelm_yldcrv_nodes, q->qelm_yldcrv_vals,
                                                           q->qelm_yldcrv_n_nodes, &node, &hint, t);
            double ri = 1.0 + (x + cy) / (100.0 * freq);
            if (std::fabs(ri) < 1e-9) return CMOSTATS_NA;
            const double si = ri < 0 ? -1.0 : 1.0;
            d = si * std::exp(freq * std::log(std::fabs(ri)) * t);
        } else if (mode == CMOSTATS_MODE_PV) {
            d = sign * std::exp(freq * lnr * t);
        } else {
            d = r <= 0 ? 0.0 : std::exp(freq * lnr * t);
        }
        if (std::fabs(d) < 1e-9) {
            if (std::fabs(d) * 1e30 <= std::fabs(cf)) return CMOSTATS_NA;
            aux.set0(i, 0);
            continue;
        }
        if (mode == CMOSTATS_MODE_PV)
            sum += cf / d;
        else if (mode == CMOSTATS_MODE_DURN)
            sum += t * cf / d;
        else
            sum += (t + 0.5) * t * cf / d;
        aux.set0(i, 1.0 / d);
        if (sum > 1e20) return CMOSTATS_NA;
    }
    if (mode == CMOSTATS_MODE_WAL) {
        mbp->mb_wal_principal = acc.prin != 0 ? acc.prin_t / (12.0 * acc.prin) : 0.0;
        if (-acc.ineg > acc.ipos)
            mbp->mb_wal_interest = acc.ineg != 0 ? acc.ineg_t / (12.0 * acc.ineg) : 0.0;
        else
            mbp->mb_wal_interest = acc.ipos != 0 ? acc.ipos_t / (12.0 * acc.ipos) : 0.0;
        return acc.bal != 0 ? acc.bal_t / (12.0 * acc.bal) : 0.0;
    }
    return sum;
}

namespace {

/* The priced flows of statistics parameters (tranche -998): dates, day
** counts and index values come from the record. */
double param_path(CMO *cmop, int start, double x)
{
    STATSPARAM *head = cmop->cmo_statsparamp;
    QELM *q = handle_of(cmop);
    STATSPARAM *sp = q && q->qelmt_statsparam ? q->qelmt_statsparam : head;
    int offset = 0;
    if (head && sp == head && head->sp_cur_fwdp) {
        sp = head->sp_cur_fwdp;
        offset = head->sp_ncashflows - sp->sp_ncashflows;
    }
    if (!sp || !sp->sp_vcashflow || !sp->sp_vpaydate) return CMOSTATS_NA;
    const int mode = cmop->cmo_stats_mode;
    const int freq = mode == CMOSTATS_MODE_DMARGIN ? dm_freq(cmop) : cmo_stats_yield_freq(cmop);
    if (sp->sp_daycount == DAYCOUNT_VECTOR && !sp->sp_vdaycount) return CMOSTATS_NA;
    const int L = sp->sp_max_indexlag;
    const int n = sp->sp_ncashflows - (L > 0 ? L : 0);
    const double *cf = sp->sp_vcashflow;
    const bool over_curve = mode == CMOSTATS_MODE_PV && cmop->cmo_stats_pyoption == 1;
    double r = 1.0 + x / (100.0 * freq), sign = 1.0;
    const STATSPARAM_IDXVAL *list = nullptr, *floor_list = nullptr;
    int skip = 0;
    double floor_level = 0;
    const bool explicit_fcast = cmop->cmo_stats_dm_indexno == QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT;
    switch (mode) {
    case CMOSTATS_MODE_PV:
        if (!pv_rate_ready(q, over_curve, r, sign)) return CMOSTATS_NA;
        break;
    case CMOSTATS_MODE_DURN:
    case CMOSTATS_MODE_CONVX:
        if (r <= 0) return CMOSTATS_NA;
        break;
    case CMOSTATS_MODE_DMARGIN: {
        const int lim = cmop->cmo_stats_dm_max_lag;
        if (lim == 0)
            skip = L < 0 ? 0 : L;
        else if (L < 1)
            skip = L < -2147483647 ? 2147483647 : -L;
        else if (lim >= 0)
            skip = L - lim > 0 ? L - lim : 0;
        else
            skip = L;
        const int want = cmop->cmo_stats_dm_own_index ? STATSPARAM_IDX_OWN : cmop->cmo_stats_dm_indexno;
        const STATSPARAM_IDXVAL *lists = head ? head->sp_idxvalp : sp->sp_idxvalp;
        for (const STATSPARAM_IDXVAL *ip = lists; ip; ip = ip->spi_next) {
            if (ip->spi_indexno == want && !list) list = ip;
            if (ip->spi_indexno == STATSPARAM_IDX_FLOOR) floor_list = ip;
        }
        if (!explicit_fcast && (!list || list->spi_count <= 0 || !list->spi_values)) return CMOSTATS_NA;
        floor_level = cmop->cmo_stats_dm_index_floor;
        break;
    }
    default:
        return CMOSTATS_NA;
    }
    SavedSpreadMethod saved_method{over_curve ? q : nullptr, q ? q->qelm_yldcrv_spread_method : 0};
    if (over_curve) q->qelm_yldcrv_spread_method = 0;
    const double cut = cutoff(cmop);
    const AuxSlots aux = aux_slots(cmop, start);
    const double lnr = r > 0 ? std::log(r) : 0.0;
    DAYCOUNT rule{};
    int hint = 0;
    int64_t reset = sp->sp_settle_date;
    double d_prev = 1.0, v_last = 0, rate = 0, sum = 0;
    bool have_rate = false;
    for (int i = start + 1; i <= n && i < sp->sp_vect_n; i++) {
        rule.daycount_method = (signed char)(sp->sp_vdaycount ? sp->sp_vdaycount[i] : sp->sp_daycount);
        const int64_t pay = sp->sp_vpaydate[i];
        double c = cf[i];
        if (cut != 0 && !(c > cut)) c = 0;
        if (mode == CMOSTATS_MODE_DMARGIN) {
            /* An element without an index date takes the next one's. */
            int slot = i;
            if (!sp->sp_vidxdate || sp->sp_vidxdate[i] == 0) {
                if (c == 0 && !aux.v0 && !aux.v1) continue;
                slot = -1;
                for (int j = i + 1; j <= n && j < sp->sp_vect_n && sp->sp_vidxdate; j++)
                    if (sp->sp_vidxdate[j] != 0) {
                        slot = j;
                        break;
                    }
                if (slot < 0) continue;
            }
            double v;
            if (explicit_fcast) {
                v = cm_get_DM_index_from_fcastp(cmop, sp->sp_vidxdate[slot]);
                if (v == CMOSTATS_NA) return CMOSTATS_NA;
            } else {
                /* In 64 bits: a lag read from text may be near the int limit. */
                int64_t k = (int64_t)skip + offset + slot;
                if (k < 0) k = 0;
                if (k > list->spi_count - 1) k = list->spi_count - 1;
                v = list->spi_values[k];
            }
            if (floor_level == 9999.0) {
                if (floor_list && floor_list->spi_values) {
                    int64_t k = (int64_t)skip + offset + slot;
                    if (k < 0) k = 0;
                    if (k > floor_list->spi_count - 1) k = floor_list->spi_count - 1;
                    const double fl = floor_list->spi_values[k];
                    if (fl != 0 && v < fl) v = fl;
                }
            } else if (floor_level != 0 && v < floor_level) {
                v = floor_level;
            }
            aux.set1(i, v);
            if (!have_rate || v != v_last) {
                rate = money_market_rate(v + x, freq);
                v_last = v, have_rate = true;
            }
            const double tau = cmo_frac_till_next(cmop, reset, pay, nullptr, &rule);
            const double d = d_prev * (1.0 + rate * tau);
            if (d <= 0 || (std::fabs(d) < 1e-9 && std::fabs(d) * 1e30 <= std::fabs(c))) return CMOSTATS_NA;
            sum += c / d;
            aux.set0(i, 1.0 / d);
            if (sp->sp_vidxdate && sp->sp_vidxdate[i] != 0) reset = pay, d_prev = d;
            if (sum > 1e20) return CMOSTATS_NA;
            continue;
        }
        const double t = cmo_frac_till_next(cmop, sp->sp_settle_date, pay, nullptr, &rule);
        double d;
        if (over_curve) {
            double node = 0;
            const double cy = cmo_yldcrv_yield_at_maturity(cmop, q->qelm_yldcrv_nodes, q->qelm_yldcrv_vals,
                                                           q->qelm_yldcrv_n_nodes, &node, &hint, t);
            const double ri = 1.0 + (x + cy) / (100.0 * freq);
            if (std::fabs(ri) < 1e-9) return CMOSTATS_NA;
            d = (ri < 0 ? -1.0 : 1.0) * std::exp(freq * std::log(std::fabs(ri)) * t);
        } else {
            d = sign * std::exp(freq * lnr * t);
        }
        if (std::fabs(d) < 1e-9) {
            if (std::fabs(d) * 1e30 <= std::fabs(c)) return CMOSTATS_NA;
            continue;
        }
        if (mode == CMOSTATS_MODE_PV)
            sum += c / d;
        else if (mode == CMOSTATS_MODE_DURN)
            sum += t * c / d;
        else
            sum += (t + 0.5) * t * c / d;
        aux.set0(i, 1.0 / d);
        if (sum > 1e20) return CMOSTATS_NA;
    }
    return sum;
}

/* The bit of the host's forced statistics day count that makes the average
** lives take it (and its dates) too. */
constexpr int kForcedDaycountForWal = 0x40;

} // namespace

double cmo_stats_docalc_per(CMO *cmop, int start, double x)
{
    MB *mbp = util_mb(cmop);
    const int mode = cmop->cmo_stats_mode;
    const int freq = mode == CMOSTATS_MODE_DMARGIN ? dm_freq(cmop) : cmo_stats_yield_freq(cmop);
    if (cmop->cmo_stats_trancheno == QELM_TRANCHE_STATSPARAM) return param_path(cmop, start, x);
    /* Host flows are priced on tranche 1's calendar when the deal has
    ** tranches. */
    TRANCHE *trp = cmop->cmo_stats_trancheno == QELM_TRANCHE_OVERRIDE
                       ? (cmop->cmo_vtranches && cmop->cmo_ntranches >= 1 ? cmop->cmo_vtranches[1] : nullptr)
                       : stats_tranche(cmop);
    int daycount = DAYCOUNT_30360;
    void *calendarp = nullptr;
    int allocated = 0;
    cmo_stats_calendar_methods(cmop, mbp, &daycount, &calendarp, &allocated);
    const QELM *q = handle_of(cmop);
    /* Average lives count 30/360 months without business-day moves unless
    ** the host's forced day count carries kForcedDaycountForWal: then they
    ** take the day count and dates of the other sums. */
    BUSINESSDAY none_rule{};
    BUSINESSDAY **cellp = nullptr, *saved_cell = nullptr;
    if (mode == CMOSTATS_MODE_WAL) {
        const int forced = q && cmop->cmo_in_stats ? q->qelm_stats_force_daycount_method : -1;
        if (forced < 0 || !(forced & kForcedDaycountForWal)) {
            daycount = DAYCOUNT_30360;
            cellp = q && q->qelm_run_state >= 5 ? &cmop->cmo_stats_force_bdayp : &cmop->cmo_cf_force_bdayp;
            saved_cell = *cellp;
            none_rule.bday_method = BDAY_NONE;
            *cellp = &none_rule;
        }
    }
    struct Restore {
        CMO *cmop;
        BUSINESSDAY **cellp, *saved;
        void *calendarp;
        int allocated;
        ~Restore()
        {
            if (cellp) *cellp = saved;
            free_stats_calendar(cmop, calendarp, allocated);
        }
    } restore{cmop, cellp, saved_cell, calendarp, allocated};
    return cmo_stats_docalc_using_calendar(x, cmop, trp, mode, cmop->cmo_settle_date, mb_nflows(cmop), daycount,
                                           calendarp, mbp->mb_vcashflow, mbp, freq,
                                           q ? q->qelmt_days_till_nxtpay : 0, cmop->cmo_stats_pyoption == 1, start);
}

double cmo_stats_docalc(CMO *cmop, double x) { return cmo_stats_docalc_per(cmop, 0, x); }

double cmo_stats_docalc_cb(void *cmopv, double x) { return cmo_stats_docalc((CMO *)cmopv, x); }

/* ---- Statistics parameters ---- */

namespace {

template <class T> T *sp_alloc(CMO *cmop, int n)
{
    return (T *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(T), &cmop->cmo_sys, nullptr);
}

template <class T> void sp_free(CMO *cmop, T *&p, int n)
{
    if (p) norvasys_free(p, (int64_t)n * (int64_t)sizeof(T), &cmop->cmo_sys, nullptr);
    p = nullptr;
}

/* Frees what a record owns: its vectors (unless they are the head's), its
** own copies of the flows, its forward cell, and with lists its index
** lists. */
void free_record_parts(CMO *cmop, STATSPARAM *spp, bool lists)
{
    if (!spp->sp_vects_shared) {
        sp_free(cmop, spp->sp_vpaydate, spp->sp_vect_n);
        sp_free(cmop, spp->sp_vidxdate, spp->sp_vect_n);
        sp_free(cmop, spp->sp_vdaycount, spp->sp_vect_n);
    }
    sp_free(cmop, spp->sp_own_vcashflow, spp->sp_own_n);
    sp_free(cmop, spp->sp_own_vprincipal, spp->sp_own_n);
    sp_free(cmop, spp->sp_fwd_cellp, 1);
    if (lists) {
        for (STATSPARAM_IDXVAL *ip = spp->sp_idxvalp; ip;) {
            STATSPARAM_IDXVAL *next = ip->spi_next;
            sp_free(cmop, ip->spi_values, ip->spi_count);
            norvasys_free(ip, sizeof(STATSPARAM_IDXVAL), &cmop->cmo_sys, nullptr);
            ip = next;
        }
        spp->sp_idxvalp = nullptr;
    }
}

/* The per-element arrays of the parameters need n + 1 + 12 entries, or
** with a lead (L < 1) n + 1 + 12 - L; with a lag n + L + 1 + 12. */
int sp_vect_size(int n, int lag) { return lag >= 1 ? n + lag + 1 + 12 : n + 1 + 12 - lag; }

} // namespace

void cm_statsparam_alloc_vects(CMO *cmop, STATSPARAM *spp, int n)
{
    spp->sp_vect_n = n;
    spp->sp_vpaydate = sp_alloc<int64_t>(cmop, n);
    spp->sp_vidxdate = sp_alloc<int64_t>(cmop, n);
    if (spp->sp_daycount == DAYCOUNT_VECTOR) spp->sp_vdaycount = sp_alloc<int>(cmop, n);
}

STATSPARAM_IDXVAL *cm_statsparam_add_idxval(CMO *cmop, STATSPARAM *spp, int indexno, int count)
{
    STATSPARAM_IDXVAL *ip =
        (STATSPARAM_IDXVAL *)norvasys_sizemalloc_exact(sizeof(STATSPARAM_IDXVAL), &cmop->cmo_sys, nullptr);
    ip->spi_indexno = indexno;
    ip->spi_count = count;
    ip->spi_values = sp_alloc<double>(cmop, count > 0 ? count : 1);
    if (count <= 0) ip->spi_count = 1;
    STATSPARAM_IDXVAL **pp = &spp->sp_idxvalp;
    while (*pp) pp = &(*pp)->spi_next;
    *pp = ip;
    return ip;
}

void cm_statsparam_drop_forward(CMO *cmop, STATSPARAM *head, STATSPARAM *fp)
{
    for (STATSPARAM **pp = &head->sp_next; *pp; pp = &(*pp)->sp_next)
        if (*pp == fp) {
            *pp = fp->sp_next;
            break;
        }
    if (head->sp_cur_fwdp == fp) head->sp_cur_fwdp = nullptr;
    free_record_parts(cmop, fp, false);
    norvasys_free(fp, sizeof(STATSPARAM), &cmop->cmo_sys, nullptr);
}

void cm_clean_qelmt_statsparam(CMO *cmop, STATSPARAM *spp)
{
    if (!spp) return;
    /* A block that is not the deal's own belongs to its caller: what it
    ** points at is the caller's, only the block is zeroed. */
    if (spp != cmop->cmo_statsparamp) {
        memset(spp, 0, sizeof(STATSPARAM));
        return;
    }
    for (STATSPARAM *fp = spp->sp_next; fp;) {
        STATSPARAM *next = fp->sp_next;
        free_record_parts(cmop, fp, false);
        norvasys_free(fp, sizeof(STATSPARAM), &cmop->cmo_sys, nullptr);
        fp = next;
    }
    spp->sp_next = nullptr;
    free_record_parts(cmop, spp, true);
    /* Zero all but the text buffer, which is reused. */
    char *text = spp->sp_text;
    const long text_size = spp->sp_text_size;
    memset(spp, 0, sizeof(STATSPARAM));
    spp->sp_text = text;
    spp->sp_text_size = text_size;
}

STATSPARAM *cm_fill_statsparam(CMO *cmop, MB *mbp, int chained)
{
    STATSPARAM *spp;
    if (!cmop->cmo_statsparamp) {
        spp = cmop->cmo_statsparamp = (STATSPARAM *)norvasys_sizemalloc_exact(sizeof(STATSPARAM), &cmop->cmo_sys, nullptr);
    } else if (!chained) {
        spp = cmop->cmo_statsparamp;
        cm_clean_qelmt_statsparam(cmop, spp);
        spp->sp_cur_fwdp = nullptr;
    } else {
        spp = (STATSPARAM *)norvasys_sizemalloc_exact(sizeof(STATSPARAM), &cmop->cmo_sys, nullptr);
        STATSPARAM **pp = &cmop->cmo_statsparamp->sp_next;
        while (*pp) pp = &(*pp)->sp_next;
        *pp = spp;
        spp->sp_fwd_cellp = sp_alloc<int>(cmop, 1);
    }
    if (!mbp) return spp;
    STATSPARAM *head = cmop->cmo_statsparamp;
    /* 1, 2: the flows and their settings. */
    const int n = mb_nflows(cmop);
    int daycount = DAYCOUNT_30360;
    void *calendarp = nullptr;
    int allocated = 0;
    cmo_stats_calendar_methods(cmop, mbp, &daycount, &calendarp, &allocated);
    struct FreeCalendar {
        CMO *cmop;
        void *calendarp;
        int allocated;
        ~FreeCalendar() { free_stats_calendar(cmop, calendarp, allocated); }
    } free_calendar{cmop, calendarp, allocated};
    spp->sp_settle_date = spp->sp_orig_settle_date = cmop->cmo_settle_date;
    spp->sp_ncashflows = n;
    spp->sp_daycount = daycount;
    TRANCHE *trp = stats_tranche(cmop);
    BLOCK *blkp = first_block(trp);
    /* 3: a staged block takes the stage in force at the settlement. */
    if (blkp && blkp->pb_stage.stage_nextp) cmo_set_current_stagep(cmop, blkp, cmop->cmo_settle_date, 1);
    /* 4: the lag and the vectors; the months a lag reaches past the flows
    ** are added by the fill below. */
    const int lag = cm_calc_index_lag_for_dm(cmop, trp);
    spp->sp_max_indexlag = lag;
    const int nv = sp_vect_size(n, lag);
    cm_statsparam_alloc_vects(cmop, spp, nv);
    /* The record keeps its own copy of the flows: the utility MB is made
    ** again by every later statistics call (of another tranche, or at
    ** another settlement), and the record must still price what it was
    ** filled with. The months a lag adds have no flows. */
    spp->sp_own_n = nv;
    spp->sp_own_vcashflow = sp_alloc<double>(cmop, nv);
    spp->sp_own_vprincipal = sp_alloc<double>(cmop, nv);
    for (int i = 0; i <= n && i < nv; i++) {
        spp->sp_own_vcashflow[i] = mbp->mb_vcashflow ? mbp->mb_vcashflow[i] : 0.0;
        spp->sp_own_vprincipal[i] = mbp->mb_vprincipal ? mbp->mb_vprincipal[i] : 0.0;
    }
    spp->sp_vcashflow = spp->sp_own_vcashflow;
    spp->sp_vprincipal = spp->sp_own_vprincipal;
    const QELM *q = handle_of(cmop);
    if (spp != head) {
        /* A forward record reads the head's index lists (by the offset of
        ** its flows in the head's) and keeps the days to its first
        ** payment in its cell. */
        spp->sp_idxvalp = head->sp_idxvalp;
        if (spp->sp_fwd_cellp && q) *spp->sp_fwd_cellp = q->qelmt_days_till_nxtpay;
        /* Its basis and accrued are those of the statistics the MB was
        ** made for; the margin's index and the settlement's neighbourhood
        ** are the head's. */
        if (q) spp->sp_pybasis = q->qelmt_face_curbal, spp->sp_accruedint = q->qelmt_accrued;
        spp->sp_pseudotype = head->sp_pseudotype;
        spp->sp_dm_indextype = head->sp_dm_indextype;
        spp->sp_adj_ndays_prev = head->sp_adj_ndays_prev;
        spp->sp_adj_ndays_next = head->sp_adj_ndays_next;
    } else if (blkp && cmop->cmo_v_index_info) {
        /* 5: one list per deal index in use, then the block's own index
        ** and its floor levels; each covers the flows and the months the
        ** lag adds. */
        int count = n + (lag > 0 ? lag : 0);
        if (count > cmop->cmo_max_cf_vectsize + 21) count = cmop->cmo_max_cf_vectsize + 21 > n ? cmop->cmo_max_cf_vectsize + 21 : n;
        if (count > nv - 1) count = nv - 1;
        int lists = 0;
        for (int k = 0; k < cmop->cmo_n_index_info; k++)
            if (cmop->cmo_v_index_info[k].cmi_used) {
                cm_statsparam_add_idxval(cmop, spp, k, count + 1);
                lists++;
            }
        if (lists > 0) {
            cm_statsparam_add_idxval(cmop, spp, STATSPARAM_IDX_OWN, count + 1);
            cm_statsparam_add_idxval(cmop, spp, STATSPARAM_IDX_FLOOR, count + 1);
        }
    }
    /* 6: the dates (and the head's index values), by the calendar path's
    ** fill mode, writing this record. */
    struct FillTarget {
        STATSPARAM *headp;
        explicit FillTarget(STATSPARAM *h, STATSPARAM *rec) : headp(h) { headp->sp_fillp = rec; }
        ~FillTarget() { headp->sp_fillp = nullptr; }
        FillTarget(const FillTarget &) = delete;
        FillTarget &operator=(const FillTarget &) = delete;
    } target(head, spp);
    cmo_stats_docalc_using_calendar(0.0, cmop, trp, CMOSTATS_MODE_FILL_PARAMS, cmop->cmo_settle_date, n, daycount,
                                    calendarp, mbp->mb_vcashflow, mbp, 12, q ? q->qelmt_days_till_nxtpay : 0, 0, 0);
    return spp;
}

/* ---- Measures ---- */

namespace {

/* The result-vector code of "PREPAYPENALTY" (qelmtv_name_list). */
constexpr int kResultPrepayPenalty = 20;

struct SavedOption {
    CMO *cmop;
    int option;
    ~SavedOption() { cmop->cmo_stats_pyoption = option; }
};

} // namespace

namespace {

struct YieldBracket {
    double start, lo, hi, tol, eps;
};

/* The brackets of a yield from a price, tried in order. */
constexpr YieldBracket kYieldBrackets[] = {{10, -10, 40, 1e-9, 1e-10},
                                           {100, 39, 1000, 1e-6, 1e-7},
                                           {-50, -9, -99.999999, 1e-6, 1e-7},
                                           {1000, 990, 10000, 1e-6, 1e-7},
                                           {-150, -100, -199, 1e-6, 1e-7}};

/* The trials of a stepped solve before it gives way to the finder. */
constexpr int kMaxYieldSteps = 12;

/* The present value at yield y with the moments of its terms (the sums of
** t w and t t w, w each term), or false when the sum did not form them
** (a path other than a flat rate over kept fractions, or one of its exits)
** or a flow or fraction is below zero. The value is the finder's f(y). */
bool pv_with_moments(CMO *cmop, int freq, double y, double &pv, double &s1, double &s2)
{
    const double r = 1.0 + y / (100.0 * freq);
    if (!(r > 0)) return false;
    {
        /* The moments are asked for this one value; a raise inside it
        ** leaves the cache as it found it. */
        struct SlopesNext {
            CMO *cmop;
            bool was;
            ~SlopesNext() { cm_stats_cache_slopes_next(cmop, was); }
        } slopes_next{cmop, cm_stats_cache_slopes_next(cmop, true)};
        pv = cmo_stats_docalc(cmop, y);
    }
    const CMOSTATS_SLOPES *sl = cm_stats_cache_slopes_at(cmop, freq, std::log(std::fabs(r)));
    if (!sl || pv == CMOSTATS_NA || sl->sl_pv != pv || !sl->sl_monotone) return false;
    s1 = sl->sl_s1, s2 = sl->sl_s2;
    return true;
}

/* The yield at full price value inside bracket b by steps on the present
** value's slope and curvature, from the bracket's start; CMOSTATS_NA when
** it cannot be decided so, and the finder then solves as it always has.
**
** With every flow and fraction at least zero the present value falls as
** the yield rises, so the bracket holds one root at most. In a = f ln(1 +
** y / 100f) the log of the present value, L(a) = ln sum cf exp(-a t), has
** the slope -D = -s1/pv and the curvature V = s2/pv - D^2 (the moments of
** the same terms, formed in the value's pass), and each step solves the
** quadratic L + (-D) da + V da^2 / 2 = ln value: for a single flow L is a
** line and the first step lands on the root; for a tranche's flows each
** step roughly cubes the error. When a step would move the yield by
** no more than 1/64 of the finder's tolerance tol1 = 2 eps |y| + tol / 2,
** the present value at y + tol1 towards the root must lie on the other
** side of the value: the root then lies between the two, within the
** finder's own stopping width, and y is the yield. The factors of each
** trial are kept apart from those of the last rate (the check's), and the
** start's for the next solve, so the duration and convexity at the yield
** read the yield's factors. */
double stepped_yield(CMO *cmop, double value, const YieldBracket &b)
{
    if (!(value > 0) || cmop->cmo_stats_mode != CMOSTATS_MODE_PV || cmop->cmo_stats_pyoption == 1) return CMOSTATS_NA;
    const int freq = cmo_stats_yield_freq(cmop);
    if (freq < 1) return CMOSTATS_NA;
    double y = b.start;
    for (int step = 0; step < kMaxYieldSteps; step++) {
        cm_stats_cache_solver_bounds(cmop, y, b.start);
        double pv, s1, s2;
        if (!pv_with_moments(cmop, freq, y, pv, s1, s2)) return CMOSTATS_NA;
        const double d = pv - value;
        if (d == 0) return y;
        if (!(pv > 0) || !(s1 > 0)) return CMOSTATS_NA;
        const double D = s1 / pv;
        const double V = std::fmax(0.0, s2 / pv - D * D);
        const double g = std::log1p(d / value); /* ln pv - ln value */
        const double disc = D * D - 2 * V * g;
        const double da = disc >= 0 ? 2 * g / (D + std::sqrt(disc)) : g / D;
        const double r = 1.0 + y / (100.0 * freq);
        const double dy = 100.0 * freq * r * std::expm1(da / freq);
        if (!std::isfinite(dy)) return CMOSTATS_NA;
        const double tol1 = 2 * b.eps * std::fabs(y) + b.tol / 2;
        if (std::fabs(dy) <= tol1 / 64) {
            const double yc = d > 0 ? y + tol1 : y - tol1;
            if (!(yc > b.lo && yc < b.hi)) return CMOSTATS_NA;
            const double fc = cmo_stats_docalc(cmop, yc);
            if (fc == CMOSTATS_NA) return CMOSTATS_NA;
            const double dc = fc - value;
            return dc == 0 || (dc > 0) != (d > 0) ? y : CMOSTATS_NA;
        }
        y += dy;
        if (!(y > b.lo && y < b.hi)) return CMOSTATS_NA;
    }
    return CMOSTATS_NA;
}

} // namespace

double cmo__price(CMO *cmop, int trancheno, int direction, int option, double value, double /*accrued*/,
                  double face)
{
    if (trancheno > cmop->cmo_ntranches) {
        cm_tranche_errdieno(cmop, trancheno);
        return CMOSTATS_NA;
    }
    if (cmop->cmo_deal_kind == 6)
        return direction == 1 ? cmo_bd_price(cmop->cmo_bondp, value, face) : cmo_bd_yield(cmop->cmo_bondp, value, face);
    if (mb_nflows(cmop) <= 0) return direction == 1 ? 0.0 : CMOSTATS_NA;
    cmop->cmo_stats_mode = CMOSTATS_MODE_PV;
    SavedOption saved{cmop, cmop->cmo_stats_pyoption};
    if (cmop->cmo_in_stats) {
        cmop->cmo_stats_pyoption = option;
        if (option == 11) cmop->cmo_stats_mode = CMOSTATS_MODE_OPTINT;
    }
    if (direction == 1) {
        /* The duration and convexity at this yield usually follow: the
        ** present value forms their sums in its pass. */
        struct RiskNext {
            CMO *cmop;
            bool was;
            ~RiskNext() { cm_stats_cache_risk_next(cmop, was); }
        } risk_next{cmop, cm_stats_cache_risk_next(cmop, true)};
        return cmo_stats_docalc(cmop, value);
    }
    /* Most yields lie inside the first bracket: stepped there on the
    ** present value's slope, with the finder over every bracket when the
    ** steps cannot decide. */
    const double stepped = stepped_yield(cmop, value, kYieldBrackets[0]);
    if (stepped != CMOSTATS_NA) return stepped;
    for (const YieldBracket &b : kYieldBrackets) {
        cm_stats_cache_solver_bounds(cmop, b.lo, b.hi);
        const double y = mbs__newton(cmop, cmo_stats_docalc_cb, b.start, value, b.lo, b.hi, b.tol, b.eps);
        if (y == CMOSTATS_NA) continue;
        /* A flat present value: the root lands on a bound while the other
        ** bound reaches the value too. */
        if ((y == b.lo && cmo_stats_docalc(cmop, b.hi) == value) || (y == b.hi && cmo_stats_docalc(cmop, b.lo) == value))
            return CMOSTATS_NA;
        return y;
    }
    return CMOSTATS_NA;
}

namespace {

/* Prices the deal's bond for a holding of face: the record is scaled to
** the face when it differs from the face it was set up with (the scaling
** stays), prices include accrued interest, and the accrued interest,
** clean flag and cash-flow mode are put back afterwards. */
double bd_full(BOND *bp, double value, double face, bool yield)
{
    if (!bp) return CMOSTATS_NA;
    const double accrued = bp->bd_accrued;
    const int clean = bp->bd_clean, mode = bp->bd_cf_mode;
    if (face > 0.01 && std::fabs(face - bp->bd_orig_face) > 0.01 && bp->bd_face != 0) {
        bp->bd_cf_mode = 1;
        const double k = face / bp->bd_face;
        bp->bd_face *= k;
        if (bp->bd_redval != BD_REDVAL_FACE) bp->bd_redval *= k;
        if (bp->bd_v_sink)
            for (int i = 0; i < bp->bd_n_sink; i++) bp->bd_v_sink[i] *= k;
    }
    bp->bd_clean = 0;
    double r;
    if (bp->bd_n_step <= 0) {
        if (bp->bd_n_index > 0 && bp->bd_v_index && bp->bd_cf_mode == 1) {
            const int cap = cmobd_capacity(bp);
            if (cap > 0)
                bond__ratecalc_cap(bp, cap);
            else
                bond__ratecalc(bp);
        }
        r = yield ? bond__yield(bp, value) : bond__price(bp, value);
    } else {
        r = yield ? bpik__yield(bp, value) : bpik__price(bp, value);
    }
    bp->bd_accrued = accrued;
    bp->bd_clean = clean;
    bp->bd_cf_mode = mode;
    return r;
}

} // namespace

double cmo_bd_yield(void *bondp, double fullprice, double face)
{
    return bd_full(static_cast<BOND *>(bondp), fullprice, face, true);
}

double cmo_bd_price(void *bondp, double yield, double face)
{
    return bd_full(static_cast<BOND *>(bondp), yield, face, false);
}

double cmo__wal(QELM *qelmp, MB *mbp, double *wal_intp, double *wal_princp)
{
    CMO *cmop = qelmp->qelm_cmop;
    if (cmop->cmo_deal_kind == 6) {
        if (wal_intp) *wal_intp = CMOSTATS_NA;
        if (wal_princp) *wal_princp = CMOSTATS_NA;
        return cmop->cmo_bondp ? bond__wal(cmop->cmo_bondp) : CMOSTATS_NA;
    }
    cmop->cmo_stats_mode = CMOSTATS_MODE_WAL;
    double wal;
    if (qelmp->qelm_cfassum.cfa_include_prepaypenalty) {
        /* A run with prepayment penalties: the interest average life nets
        ** the tranche's penalties (result vector PREPAYPENALTY) out of its
        ** interest; without that vector it cannot be formed. */
        const double *pen = qelmp->qelmt_vresults[kResultPrepayPenalty];
        if (!pen) {
            wal = cmo_stats_docalc(cmop, 0.0);
            if (wal_intp) *wal_intp = CMOSTATS_NA;
        } else {
            const int len = cmop->cmo_utilmb_length > 0 ? cmop->cmo_utilmb_length : 0;
            std::vector<double> net(mbp->mb_vinterest, mbp->mb_vinterest + len + 1);
            for (int i = 1; i <= len; i++) net[i] -= pen[i];
            struct SwapInterest {
                MB *mbp;
                double *saved;
                ~SwapInterest() { mbp->mb_vinterest = saved; }
            } swap{mbp, mbp->mb_vinterest};
            mbp->mb_vinterest = net.data();
            wal = cmo_stats_docalc(cmop, 0.0);
            if (wal_intp) *wal_intp = mbp->mb_wal_interest;
        }
    } else {
        wal = cmo_stats_docalc(cmop, 0.0);
        if (wal_intp) *wal_intp = mbp->mb_wal_interest;
    }
    if (wal_princp) *wal_princp = mbp->mb_wal_principal;
    /* The average life of the flows after each element s, measured from
    ** its payment date (slot 2), and their principal average life (slot
    ** 3); the outputs above keep the whole flows' figures. */
    double *v2 = cmop->cmo_stats_aux_on[2] ? cmop->cmo_stats_aux_vect[2] : nullptr;
    double *v3 = cmop->cmo_stats_aux_on[3] ? cmop->cmo_stats_aux_vect[3] : nullptr;
    if (v2 || v3) {
        const double keep_int = mbp->mb_wal_interest, keep_princ = mbp->mb_wal_principal;
        const int n = mb_nflows(cmop);
        for (int s = 0; s <= n; s++) {
            cmop->cmo_stats_mode = CMOSTATS_MODE_WAL;
            const double w = cmo_stats_docalc_per(cmop, s, 0.0);
            if (v2 && s < cmop->cmo_stats_aux_n[2]) v2[s] = w;
            if (v3 && s < cmop->cmo_stats_aux_n[3]) v3[s] = mbp->mb_wal_principal;
        }
        mbp->mb_wal_interest = keep_int, mbp->mb_wal_principal = keep_princ;
    }
    return wal;
}

namespace {

double risk_sum(CMO *cmop, double fullprice, double yield, int mode)
{
    if (cmop->cmo_deal_kind == 6) {
        BOND *bp = cmop->cmo_bondp;
        if (!bp) return CMOSTATS_NA;
        if (mode == CMOSTATS_MODE_DURN) return bond__durn(bp, 1, yield);
        const double c = bond__convx(bp, 0, 1, yield);
        return c == BD_NA ? CMOSTATS_NA : c / 100;
    }
    if (fullprice <= 0.0001) return 0;
    if (fullprice == CMOSTATS_NA || yield == CMOSTATS_NA) return CMOSTATS_NA;
    if (mb_nflows(cmop) <= 0) return 0;
    const double r = 1.0 + yield / (100.0 * cmo_stats_yield_freq(cmop));
    if (std::fabs(r) < 1e-9) return 0;
    cmop->cmo_stats_mode = mode;
    const double s = cmo_stats_docalc(cmop, yield);
    if (s == CMOSTATS_NA) return CMOSTATS_NA;
    return mode == CMOSTATS_MODE_DURN ? s / fullprice / r : s / fullprice / r / r / 100.0;
}

} // namespace

double cmo__moddurn(CMO *cmop, MB *, double fullprice, double yield)
{
    return risk_sum(cmop, fullprice, yield, CMOSTATS_MODE_DURN);
}

double cmo__convexity(CMO *cmop, MB *, double fullprice, double yield)
{
    return risk_sum(cmop, fullprice, yield, CMOSTATS_MODE_CONVX);
}

int cmo__lockout(CMO *cmop, MB *mbp, int *lockoutp, int *last_princp, int *last_perp)
{
    *lockoutp = 0;
    if (last_princp) *last_princp = 0;
    if (last_perp) *last_perp = 0;
    const int n = mb_nflows(cmop);
    for (int i = 1; i <= n && !*lockoutp; i++)
        if (mbp->mb_vprincipal[i] > 0.01) *lockoutp = i;
    for (int i = 1; i <= n && !*lockoutp; i++)
        if (mbp->mb_vcashflow[i] > 0.01) *lockoutp = i;
    return *lockoutp;
}

double cmo__netmoney(double face, double netmoney_factor, double price100, double coupon, int accrued_days,
                     double *curfacep, double *principalp, double *accruedp, double *totalp)
{
    const double cur = face * netmoney_factor;
    const double prin = cur * price100 * 0.01;
    const double acc = 0.01 * coupon * cur * accrued_days / 360.0;
    if (curfacep) *curfacep = cur;
    if (principalp) *principalp = prin;
    if (accruedp) *accruedp = acc;
    if (totalp) *totalp = prin + acc;
    return prin + acc;
}

void cmo__bond_yield_to_opt(CMO *cmop, void *optp, double fullprice, double face)
{
    CMOBD_OPTDESC *op = static_cast<CMOBD_OPTDESC *>(optp);
    BOND *bp = cmop->cmo_bondp;
    if (cmop->cmo_deal_kind != 6 || !bp || !op || op->bo_excluded) return;
    if (op->bo_n_call <= 0 && op->bo_n_put <= 0) return;
    /* Full prices; the bond's cash-flow and clean-price settings are put
    ** back however the pricing ends. */
    struct Restore {
        BOND *bp;
        int mode, clean;
        ~Restore() { bp->bd_cf_mode = mode, bp->bd_clean = clean; }
    } restore{bp, bp->bd_cf_mode, bp->bd_clean};
    bp->bd_clean = 0;
    const double red_face = face > 0.01 && std::fabs(face - bp->bd_orig_face) > 0.01 ? face : bp->bd_orig_face;
    for (int s = 0; s < 2; s++) {
        int n = s ? op->bo_n_put : op->bo_n_call;
        const int64_t *dates = s ? op->bo_put_dates : op->bo_call_dates;
        const double *prices = s ? op->bo_put_prices : op->bo_call_prices;
        op->bo_n_results[s] = 0;
        if (n <= 0 || !dates || !prices) continue;
        /* The result vectors hold CMOBD_OPT_NRESULTS dates: a longer
        ** schedule is priced to that many. */
        if (n > CMOBD_OPT_NRESULTS) n = CMOBD_OPT_NRESULTS;
        double **vs[5] = {&op->bo_v_yield[s], &op->bo_v_lastcpn[s], &op->bo_v_durn[s], &op->bo_v_convx[s],
                          &op->bo_v_wal[s]};
        for (double **v : vs)
            if (!*v) *v = sp_alloc<double>(cmop, CMOBD_OPT_NRESULTS);
        std::vector<int64_t> days((size_t)n);
        std::vector<double> amounts((size_t)n);
        for (int k = 0; k < n; k++) {
            days[(size_t)k] = valid_yyyymmdd(dates[k]) ? conv_yyyymmdd_to_julian(dates[k]) : 0;
            amounts[(size_t)k] = prices[k] / 100.0 * red_face;
        }
        op->bo_to_maturity = bond__yield_to_opt(bp, fullprice, n, days.data(), amounts.data(), op->bo_v_yield[s],
                                                op->bo_v_lastcpn[s], op->bo_v_durn[s], op->bo_v_convx[s],
                                                op->bo_v_wal[s], &op->bo_high[s], &op->bo_low[s]);
        op->bo_n_results[s] = n;
    }
}

void cmo_free_bond_optdesc(CMO *cmop, CMOBD_OPTDESC *op)
{
    if (!op) return;
    for (int s = 0; s < 2; s++) {
        for (double **v : {&op->bo_v_yield[s], &op->bo_v_lastcpn[s], &op->bo_v_durn[s], &op->bo_v_convx[s],
                           &op->bo_v_wal[s]})
            sp_free(cmop, *v, CMOBD_OPT_NRESULTS);
        op->bo_n_results[s] = 0;
    }
}

/* ---- Discount margin and spread at duration ---- */

namespace {

struct Bracket {
    double start, lo, hi, tol, eps;
};

/* Solves f = value over the brackets in order; a root on a bound while the
** other bound reaches the value too is a flat function and ends the search. */
double solve_over(CMO *cmop, MBS_NEWTON_FCN f, double value, const Bracket *bv, int nb)
{
    for (int k = 0; k < nb; k++) {
        const Bracket &b = bv[k];
        const double y = mbs__newton(cmop, f, b.start, value, b.lo, b.hi, b.tol, b.eps);
        if (y == CMOSTATS_NA) continue;
        if ((y == b.lo && f(cmop, b.hi) == value) || (y == b.hi && f(cmop, b.lo) == value)) return CMOSTATS_NA;
        return y;
    }
    return CMOSTATS_NA;
}

void dm_fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* The host's explicit forecast must be monthly and anchored at a valid
** first date, with two rates at least. */
void check_explicit_fcast(CMO *cmop)
{
    const QELM *q = handle_of(cmop);
    const QELM_INDEX_FCAST *fp = q ? q->qelm_index_fcastp : nullptr;
    if (!fp || fp->inf_index_fcast_method != QELMINDEX_FCAST_MONTHLY_ANCHORED)
        dm_fatal(cmop, " QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT supports only QELMINDEX_FCAST_MONTHLY_ANCHORED "
                       "index_fcast_method ");
    if (!fp->inf_vindex_rates || !fp->inf_vindex_dates)
        dm_fatal(cmop, "index_fcast_method QELMINDEX_FCAST_MONTHLY_ANCHORED requires both "
                       "qelm_index_fcastp->inf_vindex_rates and qelm_index_fcastp->inf_vindex_dates ");
    if (fp->inf_nindex_rates <= 1)
        dm_fatal(cmop, "index_fcast_method QELMINDEX_FCAST_MONTHLY_ANCHORED require qelm_index_fcastp->inf_nindex_rates > 1");
    if (!valid_yyyymmdd(fp->inf_vindex_dates[1])) {
        char msg[160];
        snprintf(msg, sizeof msg, "Index forecast: incorrect date qelm_index_fcastp->inf_vindex_dates[1]=%ld ",
                 (long)fp->inf_vindex_dates[1]);
        dm_fatal(cmop, msg);
    }
}

double spread_at_md_cb(void *cmopv, double y) { return cmo_stats_do_spread_at_md((CMO *)cmopv, y); }

} // namespace

double cm__disc_margin(CMO *cmop, double value, double guess, int direction, int indexno, int freq)
{
    if (mb_nflows(cmop) < 1) return CMOSTATS_NA;
    cmop->cmo_stats_dm_indexno = indexno;
    cmop->cmo_stats_dm_freq = freq;
    cmop->cmo_stats_mode = CMOSTATS_MODE_DMARGIN;
    if (indexno == QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT) {
        check_explicit_fcast(cmop);
    } else if (indexno < 0 || indexno >= cmop->cmo_n_index_info) {
        if (cmop->cmo_stats_trancheno != QELM_TRANCHE_STATSPARAM) {
            cm_fill_deal_extended_index_info(cmop);
            if (indexno < 0 || indexno >= cmop->cmo_n_index_info)
                cm_errdieno(cmop, "QELM_STAT: bad index used in disc_margin_over_index #", indexno);
        }
    }
    if (direction == 1) return cmo_stats_docalc(cmop, value);
    Bracket bv[8] = {{guess, guess - 1, guess + 1, 1e-9, 1e-10}, {0, -1, 4, 1e-9, 1e-10},
                     {4, 3.9, 20, 1e-6, 1e-7},                 {-1, -20, -0.9, 1e-6, 1e-7},
                     {-20, -80, -19.9, 1e-6, 1e-7},            {-80, -200, -79.9, 1e-6, 1e-7},
                     {20, 19.9, 100, 1e-6, 1e-7},              {1000, 99.9, 30000, 1e-6, 1e-7}};
    /* The guess bracket only for a guess. */
    const int k0 = guess != 0 ? 0 : 1;
    return solve_over(cmop, cmo_stats_docalc_cb, value, bv + k0, 8 - k0);
}

double cmo__solve_spread_at_md(CMO *cmop, int trancheno, double spread, double face, double curbal)
{
    cmop->cmo_stats_trancheno = trancheno;
    cmop->cmo_stats_md_face = face;
    cmop->cmo_stats_md_curbal = curbal;
    static const Bracket kBrackets[] = {{10, -10, 40, 1e-9, 1e-10},
                                        {100, 39, 1000, 1e-6, 1e-7},
                                        {-50, -9, -99.999999, 1e-6, 1e-7},
                                        {1000, 990, 10000, 1e-6, 1e-7},
                                        {-150, -100, -199, 1e-6, 1e-7}};
    return solve_over(cmop, spread_at_md_cb, spread, kBrackets, 5);
}

double cmo_stats_do_spread_at_md(CMO *cmop, double yield)
{
    QELM *q = handle_of(cmop);
    /* A curve without nodes is a missing curve. */
    if (!have_curve(q)) return CMOSTATS_NA;
    const double p = cmo__price(cmop, cmop->cmo_stats_trancheno, 1, 0, yield, q->qelmt_accrued, cmop->cmo_stats_md_face);
    if (p == CMOSTATS_NA) return CMOSTATS_NA;
    const double d = cmo__moddurn(cmop, util_mb(cmop), p, yield);
    if (d == CMOSTATS_NA) return CMOSTATS_NA;
    double node = 0;
    int hint = 0;
    const double cy = cmo_yldcrv_yield_at_maturity(cmop, q->qelm_yldcrv_nodes, q->qelm_yldcrv_vals,
                                                   q->qelm_yldcrv_n_nodes, &node, &hint, d);
    return yield - cy;
}

double cm_index_floor_for_dm(CMO *, void *blkpv)
{
    const BLOCK *blkp = static_cast<const BLOCK *>(blkpv);
    if (!blkp || !blkp->pb_is_floater) return 0;
    const BLOCK_STAGE *sp = blkp->pb_curstagep ? blkp->pb_curstagep : &blkp->pb_stage;
    if (sp->stage_index_floor != 0) return sp->stage_index_floor;
    if (sp->stage_coupon_exprp || sp->stage_margin.exprdbl_exprp) return 0;
    const double a = sp->stage_margin.exprdbl_value, b = sp->stage_multiplier;
    if (a >= 1e7) return 0;
    double level;
    if (b > 0) {
        if (sp->stage_floor.exprdbl_exprp) return 0;
        const double c = sp->stage_floor.exprdbl_value;
        if (c == 0 || c == -9999 || c == CMOSTATS_NA) return 0;
        level = (c - a) / b;
    } else if (b < 0) {
        const double c0 = sp->stage_ceiling.exprdbl_value;
        if (!sp->stage_ceiling.exprdbl_exprp && c0 != 0 && c0 != 9999) {
            if (c0 == CMOSTATS_NA) return 0;
            level = (c0 - a) / b;
        } else if (blkp->pb_n_capfloor_rows == 1 && blkp->pb_capfloor_rows) {
            const double c = blkp->pb_capfloor_rows[0].capflr_ceiling;
            if (!(c > 0) || c == 9999 || c == CMOSTATS_NA) return 0;
            level = (c - a) / b;
        } else {
            return 0;
        }
    } else {
        return 0;
    }
    /* An exact 0 would read as no floor. */
    return level == 0 ? 1e-20 : level;
}

/* ---- Teardown ---- */

void cm_free_stats_state(CMO *cmop)
{
    for (int s = 0; s < 4; s++) cm_setup_stats_calc_aux_vects(cmop, s, 2);
    cm_free_stats_cache(cmop);
    if (cmop->cmo_utilmb_vpaydate) {
        norvasys_free(cmop->cmo_utilmb_vpaydate, (size_t)cmop->cmo_utilmb_vpaydate_n * sizeof(int64_t), &cmop->cmo_sys,
                      nullptr);
        cmop->cmo_utilmb_vpaydate = nullptr;
    }
    if (cmop->cmo_utilmb_vsurplus) {
        norvasys_free(cmop->cmo_utilmb_vsurplus, (size_t)cmop->cmo_utilmb_vpaydate_n * sizeof(double), &cmop->cmo_sys,
                      nullptr);
        cmop->cmo_utilmb_vsurplus = nullptr;
    }
    cmop->cmo_utilmb_vpaydate_n = 0;
    cm_free_qelmtpmt_pool(cmop);
    if (cmop->cmo_statsparamp) {
        STATSPARAM *spp = cmop->cmo_statsparamp;
        cm_clean_qelmt_statsparam(cmop, spp);
        if (spp->sp_text) norvasys_free(spp->sp_text, spp->sp_text_size, &cmop->cmo_sys, nullptr);
        norvasys_free(spp, sizeof(STATSPARAM), &cmop->cmo_sys, nullptr);
        cmop->cmo_statsparamp = nullptr;
    }
}

CM_RELEASE_HOOK(CMO_REL_STATS_STATE, cm_free_stats_state); /* released with the deal (cm_free) */
