/*
** ARM terms for the calculator: the fixed terms of the stage in force, the
** index rate path of a block, the stage in force at an age, the reset
** counters of a stage after the loan's age moves, the index determination
** date of a loan period and the forward coupon of an ARM pool.
**
** The index path reads the deal's clock: periods 1 .. H - 1 are resets
** whose index lies in the past (read from history at dates one month
** apart back from the index anchor), later periods take the run's
** forecast. Reading history moves the deal's current period, its need
** date and current pool; all three are put back on every way out.
*/
#include "engine/calcbridge/cmopi_to_mbs_arm.h"

#include "engine/calcbridge/cmopi_to_mbs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/load/cmoinfo.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/reftab/cmoindex_sub.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

void cm_adjust_arm_tillreset(CMO *, PI_ARM *armp, int s)
{
    if (armp->arm_nmos_till_reset > 0) armp->arm_nmos_till_reset -= s;
    if (armp->arm_nmos_till_pmt_reset > 0) armp->arm_nmos_till_pmt_reset -= s;
    /* Without a payment reset period the payment resets with the rate. */
    if (armp->arm_pmt_resetper < 1) {
        armp->arm_pmt_resetper = armp->arm_resetper;
        armp->arm_nmos_till_pmt_reset = armp->arm_nmos_till_reset;
    }
    const struct {
        int32_t *counter;
        int32_t period;
    } pairs[2] = {{&armp->arm_nmos_till_reset, armp->arm_resetper},
                  {&armp->arm_nmos_till_pmt_reset, armp->arm_pmt_resetper}};
    for (const auto &p : pairs) {
        if (p.period <= 0) continue;
        while (*p.counter < 1) *p.counter += p.period;
        if (s < 0)
            while (*p.counter > p.period) *p.counter -= p.period;
    }
}

namespace {

/* The index number of a stage without an index (DUMMY). */
constexpr int kDummyIndex = -999;
/* The next-stage amortisation type that stops amortisation (NONE). */
constexpr int kNextAmortNone = 2;

bool has_index(const PI_ARM *a) { return a && a->arm_indexno >= 0 && a->arm_indexno != 9999; }

int16_t clamp16(int v) { return (int16_t)std::clamp(v, (int)INT16_MIN, (int)INT16_MAX); }

int loan_pay_day(const POOL_INFO *pip)
{
    return pip && pip->pi_loanattrp && pip->pi_loanattrp->loanattr_pay_day >= 1 ? pip->pi_loanattrp->loanattr_pay_day : 1;
}

/* A pool that counts as paid down reads its index without the stage's
** name: a named history or forecast belongs to a live loan. */
bool reads_named_index(const POOL_INFO *pip)
{
    const double bal = pip->pi_origbal != 0.0                ? pip->pi_origbal * pip->pi_factors[0]
                       : pip->pi_category != PI_CATEGORY_CASH ? pip->pi_factors[0]
                                                              : 1.0;
    if (!(bal > -0.0005 && bal < 0.0005)) return true;
    const LOANATTR *lp = pip->pi_loanattrp;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const bool drawing = lp && lp->loanattr_draw_term > pip->pi_wala &&
                         (lp->loanattr_max_draw > 0 || (sp && sp->cmpiserv_expr_maxdraw)) && !(sp && sp->cmpiserv_rmlp);
    if (drawing || pip->pi_category == PI_CATEGORY_EQUITY) return true;
    return pip->pi_cftype == 32 && pip->pi_gtpm_init_coup != 0.0;
}

/* The deal's current period, need date, look-up period and current pool,
** put back on every way out. */
struct ClockKeeper {
    CMO *cmop;
    int32_t curper;
    int64_t need_date;
    int32_t lookup;
    void *cur_pip;
    explicit ClockKeeper(CMO *c)
        : cmop(c), curper(c->cmo_curper), need_date(c->cmo_idx_need_date), lookup(c->cmo_idx_lookup_curper),
          cur_pip(c->cmo_cur_pip)
    {
    }
    ~ClockKeeper()
    {
        cmop->cmo_curper = curper;
        cmop->cmo_idx_need_date = need_date;
        cmop->cmo_idx_lookup_curper = lookup;
        cmop->cmo_cur_pip = cur_pip;
    }
    ClockKeeper(const ClockKeeper &) = delete;
    ClockKeeper &operator=(const ClockKeeper &) = delete;
};

/* The index at a date: the date becomes the deal's need date and its
** period the deal's current one while the index is read; the look-up
** takes its period from that date, whatever period a block coupon being
** priced around the conversion left set. */
double index_at_date(CMO *cmop, const POOL_INFO *pip, const PI_ARM *armp, int64_t date)
{
    if (!cm_deal_index_info(cmop, armp->arm_indexno)) cm_index_errdieno(cmop, armp->arm_indexno);
    ClockKeeper keep(cmop);
    cmop->cmo_idx_lookup_curper = CMO_INDEX_NONE;
    cmop->cmo_idx_need_date = date;
    cmop->cmo_curper = cm_deal_paydate_to_curper(cmop, date) + std::max(0, (int)cmop->cmo_period_offset);
    const char *name = reads_named_index(pip) ? armp->arm_index_subname : nullptr;
    return cm_get_index_val2(cmop, armp->arm_indexno, name, nullptr, nullptr, 0);
}

/* The forecast of a stage: the stage itself or, for a DUMMY stage, the
** next stage that has an index. */
struct Forecast {
    const PI_ARM *stagep = nullptr; /* the stage whose index is forecast */
    INDEX_VECT *vectp = nullptr;
    INDEX_VSTATE *statep = nullptr;
    int pending = 0;
    int per_reset = 0; /* read per reset date (through the index's proxy) */
    int count = 0;
};

Forecast forecast_of(CMO *cmop, const PI_ARM *armp)
{
    Forecast f;
    const PI_ARM *s = armp;
    while (s && !has_index(s)) s = s->arm_next;
    if (!s) return f;
    f.stagep = s;
    f.vectp = cm_get_arm_index_fcast(cmop, s, &f.pending, &f.statep, &f.per_reset);
    if (f.vectp) f.count = f.statep && f.statep->ivs_count_override > 0 ? f.statep->ivs_count_override : f.vectp->ivect_count;
    return f;
}

/* Forecast cell j of the stage's index, filled through the host first when
** its forecast is still pending. */
double forecast_cell(CMO *cmop, Forecast &f, int j)
{
    if (j < 0 || !f.vectp || !f.vectp->ivect_values) return 0.0;
    if (f.pending) {
        INDEX_INFO *ip = cm_deal_index_info(cmop, f.stagep->arm_indexno);
        if (ip && j > ip->cmi_ncells)
            cm_update_vindex_cell(cmop, f.stagep->arm_indexno, f.vectp->ivect_values, f.stagep->arm_index_subname,
                                  nullptr, j, &ip->cmi_ncells);
    }
    return f.vectp->ivect_values[j];
}

/* Index entry of a future period p of the stage at it: a scheduled index
** at the period's determination date, a per-reset index at its own date,
** else the plain forecast's cell j. */
double future_entry(CMO *cmop, POOL_INFO *pip, const PI_ARM *stage, Forecast &f, int p, int j)
{
    if (!has_index(stage) || !f.stagep || (!f.vectp && !f.per_reset)) return 0.0;
    if (f.vectp && f.vectp->ivect_method == INDEX_VECT_DATED) {
        INDEX_INFO *ip = cm_deal_index_info(cmop, f.stagep->arm_indexno);
        const int64_t d = cm_loan_arm_resetper_to_idx_need_date(cmop, ip, pip, const_cast<PI_ARM *>(stage), p);
        return cm_get_index_val_with_schedule(cmop, ip, f.vectp, f.statep, d, f.stagep->arm_indexno,
                                              f.stagep->arm_index_subname);
    }
    if (f.per_reset) return cm_get_index_val_for_loan_arm_resetper(cmop, pip, const_cast<PI_ARM *>(stage), p);
    return forecast_cell(cmop, f, std::min(j, f.count - 1));
}

/* The date one month after the last reset whose index is known: in
** index-date mode 1 the pay date of the parent's last period with
** history, else the deal's index anchor date, moved back by the period
** offset and on by the history offset. A deal without an index anchor
** date counts back from the determination date of period H itself. */
int64_t history_anchor(CMO *cmop, POOL_INFO *pip, PI_ARM *stage, int h)
{
    const int hist_offset = std::max(0, (int)cmop->cmo_dealclock.dealclock_idx_deal_offset - 1);
    if (cmop->cmo_idx_mode == 1) {
        CMO *parent = cmop->cmo_parent_cmop ? cmop->cmo_parent_cmop : cmop;
        const int last = parent->cmo_curper + parent->cmo_hist_reach_npers;
        return cm_curper_to_deal_paydate(parent, last - cmop->cmo_period_offset);
    }
    if (cmop->cmo_idx_anchor_date <= 0)
        return cm_loan_arm_resetper_to_idx_need_date(cmop, nullptr, pip, stage, h);
    int64_t anchor = addmo_yyyymmdd(cmop->cmo_idx_anchor_date, -cmop->cmo_period_offset);
    if (hist_offset > 0) anchor = addmo_yyyymmdd(anchor, hist_offset);
    return anchor;
}

} // namespace

void cm_pi_to_mbs_arm_static(CMO *cmop, POOL_INFO *pip, PI_ARM *armp, MB *mbp)
{
    const double mult = armp->arm_index_mult;
    mbp->mb_arm_index_mult = mult == 0.0 || mult == -1e20 ? 1.0 : mult;
    mbp->mb_arm_margin = armp->arm_margin;
    if (mbp->mb_vmargin) mbp->mb_vmargin[0] = armp->arm_margin;
    mbp->mb_arm_first_reset = clamp16(armp->arm_nmos_till_reset);
    mbp->mb_arm_reset_freq = clamp16(armp->arm_resetper);
    mbp->mb_first_pay_reset = clamp16(armp->arm_nmos_till_pmt_reset);
    mbp->mb_pay_reset_freq = clamp16(armp->arm_pmt_resetper);
    mbp->mb_arm_life_cap = armp->arm_life_cap;
    mbp->mb_arm_per_cap = armp->arm_reset_cap;
    mbp->mb_arm_first_cap = armp->arm_init_percap;
    mbp->mb_arm_life_floor = armp->arm_life_floor;
    mbp->mb_arm_per_floor = armp->arm_reset_floor;
    /* The payment-change limits and the payment as a percentage of the
    ** fully amortising one. */
    mbp->mb_pay_cap_pct = armp->arm_pmtcap;
    mbp->mb_pay_floor_pct = armp->arm_pmtfloor;
    mbp->mb_negam_recast_pct = armp->arm_minpmt_pct;
    mbp->mb_arm_round = (unsigned char)armp->arm_roundrate;
    mbp->mb_recast_interval = clamp16(armp->arm_recast);
    mbp->mb_recast_first = clamp16(armp->arm_init_recast);
    mbp->mb_negam_rule = armp->arm_negam_limit_action;
    /* A stage after which the loan stops amortising resets its payment to
    ** interest only. */
    mbp->mb_pay_reset_mode = armp->arm_next_amort_type == kNextAmortNone ? 2 : 0;
    if (mbp->mb_negam <= 99)
        mbp->mb_negam = (unsigned char)cm_can_negam(cmop, armp->arm_nmos_till_pmt_reset, armp->arm_nmos_till_reset,
                                                    armp->arm_pmt_resetper, armp->arm_resetper, mbp->mb_init_pmt > 0 ? 1 : 0,
                                                    armp->arm_pmtcap, armp->arm_pmtfloor, armp->arm_minpmt_pct,
                                                    armp->arm_max_negam);
    (void)pip;
    /* The negative-amortisation limit: a balance cap in percent of the
    ** original balance (0: none). */
    mbp->mb_bal_cap_pct = armp->arm_max_negam;
}

int cm_arm_lookback_months(int lookback_days) { return lookback_days > 0 ? (lookback_days - 1) / 30 + 1 : 0; }

int cm_arm_history_span(CMO *cmop, const POOL_INFO *pip, const PI_ARM *armp)
{
    const int lb = cm_arm_lookback_months(armp ? armp->arm_lookback : 0);
    const int r = cmop->cmo_hist_reach_npers;
    const int hist_offset = std::max(0, (int)cmop->cmo_dealclock.dealclock_idx_deal_offset - 1);
    int h = cmop->cmo_idx_mode != 1 ? hist_offset + r + 1 + lb : r + lb + 1;
    const int coll_day = cmop->cmo_coll_paydd;
    const int determ_day = cmop->cmo_collat_determ_day;
    /* A day of 0 is not set: it moves nothing. */
    if (determ_day > 0 && coll_day > determ_day) h++;
    if (coll_day > 0 && loan_pay_day(pip) > coll_day) h++;
    return h;
}

int64_t cm_loan_arm_resetper_to_idx_need_date(CMO *cmop, INDEX_INFO *, POOL_INFO *pip, PI_ARM *armp, int k)
{
    const int64_t loan = cm_coll_paydate_to_loandate(cmop, cm_coll_nominal_paydate(cmop, k), loan_pay_day(pip));
    int y = 0, m = 0, d = 0;
    return add_yyyymmdd_standard(loan, -armp->arm_lookback, 0, 1, &y, &m, &d);
}

double cm_get_index_val_for_loan_arm_resetper(CMO *cmop, POOL_INFO *pip, PI_ARM *armp, int k)
{
    INDEX_INFO *ip = cm_deal_index_info(cmop, armp->arm_indexno);
    if (!ip) cm_index_errdieno(cmop, armp->arm_indexno);
    return index_at_date(cmop, pip, armp, cm_loan_arm_resetper_to_idx_need_date(cmop, ip, pip, armp, k));
}

int cmo_pi_to_mbs_arm(CMO *cmop, POOL_INFO *pip, MB *mbp, int whole, int period)
{
    PI_ARM *first = pip->pi_armp;
    if (!first) return cmop->cmo_use_bv_coll ? pip->pi_bv_remterm : pip->pi_remterm;
    /* 1. The age the stages are counted from. */
    int age = mbp->mb_wala >= 0 ? mbp->mb_wala : mbp->mb_age;
    if (!whole && pip->pi_mb_workp) age = pip->pi_mb_workp->w_wala;
    const int p0 = whole ? 0 : period;
    /* 2-3. The stage in force and its fixed terms. */
    PI_ARM *stage = cm_get_current_armp(cmop, first, age, p0);
    cm_pi_to_mbs_arm_static(cmop, pip, stage, mbp);
    Forecast f = forecast_of(cmop, stage);
    /* 4. The history span. */
    const int h_span = cm_arm_history_span(cmop, pip, stage);
    const int vlen = std::min((int)cmop->cmo_max_cf_vectsize, mbp->mb_nper + 20);
    if (!mbp->mb_vindex) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_PI_TO_MBS_ARM: need malloc'ed indexvect", "", "");
    int h = h_span;
    const bool usable = f.vectp && (f.count > 0 || f.per_reset);
    if (!usable && !f.per_reset) {
        /* 5. No forecast: the index stays at 0. */
        mbp->mb_vindex[1] = 0.0;
        mbp->mb_arm_index = 1;
    } else {
        /* 6. History, from the anchor back one month per reset. */
        if (whole || period < h) {
            ClockKeeper keep(cmop);
            cmop->cmo_cur_pip = pip;
            int64_t anchor = history_anchor(cmop, pip, stage, h);
            for (int k = h - 1; k >= 1; k--) {
                if (k > vlen) continue;
                const PI_ARM *sk = cm_get_current_armp(cmop, first, age, k);
                anchor = addmo_yyyymmdd(anchor, -1);
                mbp->mb_vindex[k] = has_index(sk) ? index_at_date(cmop, pip, sk, anchor) : 0.0;
            }
        }
        const int o0 = f.count >= 2 ? std::max(0, (int)cmop->cmo_dealclock.dealclock_idx_deal_offset - 1) + 1 : 0;
        if (!whole) {
            /* 7. One period. */
            if (period < h) {
                mbp->mb_arm_index = clamp16(std::max(1, h - 1));
            } else {
                const PI_ARM *sp = cm_get_current_armp(cmop, first, age, period);
                Forecast fp = sp == stage ? f : forecast_of(cmop, sp);
                const int j = std::min(period - h + o0, fp.count - 1);
                mbp->mb_vindex[period] = future_entry(cmop, pip, sp, fp, period, j);
                mbp->mb_arm_index = clamp16(period);
            }
        } else {
            /* 8. The whole run. */
            int n = f.count;
            if (first->arm_next || f.per_reset) n = std::max(pip->pi_remterm, pip->pi_bv_remterm);
            int o = o0;
            if (h < 1) {
                o += 1 - h;
                h = 1;
                o = std::min(o, std::max(0, n - 1));
            }
            if (o >= n) n = o + 1;
            int last = h - 1;
            const PI_ARM *cur = stage;
            Forecast fk = f;
            for (int k = h, j = o; k <= vlen && j < n; k++, j++) {
                const PI_ARM *sk = cm_get_current_armp(cmop, first, age, k);
                if (sk != cur) {
                    cur = sk;
                    fk = forecast_of(cmop, sk);
                }
                mbp->mb_vindex[k] = future_entry(cmop, pip, sk, fk, k, j < fk.count ? j : fk.count - 1);
                last = k;
            }
            mbp->mb_arm_index = clamp16(std::max(last, 1));
        }
    }
    /* 9. A known next rate sets the index of the first reset. */
    const int first_reset = stage->arm_nmos_till_reset;
    if (stage->arm_nextrate > 0 && first_reset >= 0 && first_reset < h_span && first_reset <= vlen) {
        const double mult = mbp->mb_arm_index_mult != 0.0 ? mbp->mb_arm_index_mult : 1.0;
        mbp->mb_vindex[first_reset] = (stage->arm_nextrate - mbp->mb_arm_margin) / mult;
        if (mbp->mb_arm_index < first_reset) mbp->mb_arm_index = clamp16(first_reset);
    }
    /* 10. The rate vectors, made where the conversion of a fixed-rate
    ** pool made none: the calculator writes each period's reset coupon
    ** into them, and the pool's group reads it from there. They start
    ** from the block's rates. */
    mbp->mb_rate_vects = 1;
    cm_provide_mb_rate_vects(cmop, mbp);
    /* The block keeps no remaining term of its own: the calculator runs
    ** the term its original term and age give. */
    return cmop->cmo_use_bv_coll ? pip->pi_bv_remterm : pip->pi_remterm;
}

void cm_adjust_arm_coupon(CMO *cmop, POOL_INFO *pip, int months)
{
    PI_ARM *armp = pip->pi_armp;
    if (!armp || months < 1) return;
    MB *blk = nullptr;
    const int32_t saved = cmop->cmo_max_cf_vectsize;
    cm_run_trapped(
        cmop,
        [&] {
            cmop->cmo_max_cf_vectsize = std::max((int)saved, months + 1);
            blk = (MB *)norvasys_sizemalloc_exact(sizeof(MB), &cmop->cmo_sys, nullptr);
            cmbs__init(blk);
            cmomb_alloc_realloc(cmop, blk, 1, 0);
            cmop->cmo_max_cf_vectsize = saved;
            /* The index and coupon paths, whatever the deal's other pools. */
            if (!blk->mb_vindex) cm_provide_vect(cmop, &blk->mb_vindex, 0, blk->mb_nper);
            if (!blk->mb_vcoupon) cm_provide_vect(cmop, &blk->mb_vcoupon, 0, blk->mb_nper);
            blk->mb_prin_pct = blk->mb_int_pct = 100.0;
            blk->mb_speed = 0.0; /* no prepayments */
            cm_pi_to_mbs_arm_static(cmop, pip, armp, blk);
            const double v = has_index(armp) ? cmoi_tax_index_val(cmop, armp->arm_indexno) : 0.0;
            blk->mb_vindex[0] = blk->mb_vindex[1] = v;
            blk->mb_arm_index = 1;
            blk->mb_net_coupon = blk->mb_vcoupon[0] = pip->pi_coupon;
            blk->mb_n_coupons = months;
            if (blk->mb_vserv_fee) blk->mb_vserv_fee[0] = blk->mb_serv_fee;
            cmbs__indexarm(blk);
            pip->pi_coupon = blk->mb_vcoupon[months];
        },
        [&] { cmop->cmo_max_cf_vectsize = saved; });
    cmo_mb_free(cmop, blk, 0);
}
