/*
** Tranche results for the host: each tranche's period marks, opening
** balance, accrued interest at settlement and current coupon
** (cmo_icf_tranches), the accrued interest from the stored period records,
** the test of a tranche's payment periods, one period's amounts in
** payment-to-payment mode and the period a date falls in.
**
** Built for plain, collateral and combination tranches, with or without
** optimal interest; a block with nominal pay periods or an INTPAY_WHEN
** formula accrues from its last payment period; a tranche whose blocks pay
** with different delays is read as any other when the run keeps the
** taxable flows of a top-level deal, and in other runs hands out its period
** marks only. A block with a last interest pay date is owed, besides, the
** stored interest of the periods between that date and the run. No deal
** record carries anchor dates or accrual by collateral group, so neither part of
** the accrual applies.
*/
#include <cstdio>

#include "engine/results/cmodskio.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/qelm_stats.h"
#include "engine/results/cmostats.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoshare.h"
#include "engine/records/cmobts.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/lang/cmopars.h"
#include "sys/cmodates.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"

namespace {

constexpr double kNoCoupon = CMOSTATS_NA;
/* Option bit: the accrued output adds the interest of the periods between
** the run's first period and the tranche's first. */
constexpr int kOptAccruedFromRunStart = 0x80;
/* Read bit: a record read before the run's first period is unscaled by the
** tranche's balance-reduction fraction. */
constexpr int kReadUnscaleReduction = 0x8;

/* Fields of the tranche-period record and the code of DAYS_ACCRUED. */
constexpr int kBalanceField = 3;
constexpr int kBegNotionalField = 15;
constexpr int kInterestField = 1;
constexpr int kOptimalInterestField = 5;
constexpr int kCollatOptimalInterestField = 24;
constexpr int kCouponCapShortField = 24;
constexpr int kPaybackCouponCapShortField = 25;
constexpr int kDaysAccruedCode = 37;

/* The tranche's first block that accrues: not an expense's or a credit's use block. */
BLOCK *accruing_block(const TRANCHE *trp)
{
    for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        BLOCK *bp = e->trblk_blkp;
        if (!bp) continue;
        const int k = bp->pb_tranche_kind;
        if (k == 5 || k == 6 || k == 7 || k == 10) continue;
        return bp;
    }
    return nullptr;
}

/* The first payment period of the tranche at or after its first period of
** the scenario (a combination's from its first component); 0 when no
** period of the run pays. */
int first_pay_period(CMO *cmop, TRANCHE *trp)
{
    if (trp->t_components && trp->t_components->trc_trp) return first_pay_period(cmop, trp->t_components->trc_trp);
    const int first = trp->t_entitled_per > 0 ? trp->t_entitled_per : cmop->cmo_run_first_period;
    for (int n = first; n <= cmop->cmo_run_last_period; ++n)
        if (cm_is_tr_pay_period(cmop, trp, n)) return n;
    return 0;
}

/* A block paying on the deal's payment-rule dates or with stages that move
** its payments: its payment periods are the nominal ones of its stages. */
bool nominal_pay_periods(const BLOCK *bp) { return bp->pb_pay_at_payrule_dates || bp->pb_irregular_stages; }

/* The block's first payment period: its stage's, else its first pay date's. */
int block_first_pay_per(const BLOCK *bp)
{
    return bp->pb_stage.stage_first_pay_per > 0 ? bp->pb_stage.stage_first_pay_per : bp->pb_firstpay_curper;
}

/* 1 when the tranche has blocks and they do not all share one delay. */
bool blocks_differ_in_delay(const TRANCHE *trp)
{
    const BLOCK *firstp = nullptr;
    for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        const BLOCK *bp = e->trblk_blkp;
        if (!bp) continue;
        if (!firstp)
            firstp = bp;
        else if (bp->pb_delay_days != firstp->pb_delay_days)
            return true;
    }
    return false;
}

} // namespace

void cmo_icf_tranches(CMO *cmop, int t, int opts, int readbits, int *v1, int *v2, int *v3, int *v4, int *v5, int *v6,
                      double *vbal, double *vaccr, int *accr_daysp, double *vcoupon, int *run_firstp, int *run_lastp)
{
    if (run_firstp) *run_firstp = cmop->cmo_run_first_period;
    if (run_lastp) *run_lastp = cmop->cmo_run_last_period;
    const int s_no = cmop->cmo_dskio_ith_scenario;
    if (!cmop->cmo_v_scen_dskiop || s_no < 0 || s_no >= cmop->cmo_v_scen_dskio_cap || !cmop->cmo_v_scen_dskiop[s_no])
        return;
    const int mode = cmop->cmo_dskio_mode;
    const int run_first = cmop->cmo_run_first_period;
    const CMO *matp = cm_thread_get_matriarch_cmop(cmop);
    const bool optimal = matp && matp->cmo_want_optimal_interest;
    const bool taxable_top = !cmop->cmo_parent_cmop && cmop->cmo_alterusep && cmop->cmo_alterusep->altu_run_taxable_cf;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        const int tr = trp->t_trancheno;
        if (t >= 0 && mode != DSKIO_MEMSTORE && tr != t) continue;
        /* 1: the marks, the fourth the later of the second and third. */
        const int32_t *m = trp->t_icf_marks;
        v1[tr] = m[0];
        v2[tr] = m[1];
        v3[tr] = m[2];
        v4[tr] = m[1] > m[2] ? m[1] : m[2];
        v5[tr] = m[3];
        v6[tr] = m[4];
        /* 2: blocks paying with different delays have no one settlement
        ** accrual and no one coupon: the tranche hands out its marks only,
        ** and its balance, accrued interest and coupon stay as the caller
        ** set them. When the run keeps the taxable flows of a top-level deal
        ** its results are read as any other tranche's. No class record
        ** carries an accrual mark of its own, so a class never lifts this. */
        if (!trp->t_components && !taxable_top && blocks_differ_in_delay(trp)) continue;
        /* 3. */
        if (mode == DSKIO_SINGLE_TRANCHE) {
            if (tr != cmop->cmo_dskio_single_tranche) continue;
        } else if (mode == DSKIO_NO_STATS) {
            continue;
        } else if (mode != DSKIO_MEMSTORE) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CMO_ICF_TRANCHES:  CMOPAY_TO_xxx?", "", "");
        }
        /* 4. */
        const int first = trp->t_entitled_per > 0 ? trp->t_entitled_per : run_first;
        int s = first - 1;
        if ((opts & kOptAccruedFromRunStart) && s > run_first - 1) s = run_first - 1;
        double coupon = kNoCoupon;
        /* 5: paid off before the period. */
        if (s >= run_first && s > m[3] && s > m[4]) {
            vbal[tr] = vaccr[tr] = 0.0;
        } else {
            /* 6, 7. */
            cm_read_tranche_extended(cmop, tr, s, 0, 1.0);
            if (s < run_first && trp->t_pbbr_structure == 1 && (readbits & kReadUnscaleReduction))
                cm_read_tr_unscale_pbbr_frac(cmop, trp, cmop->cmo_dskiot, s, nullptr, nullptr, 0.0);
            const double bal = cmop->cmo_dskiot[kBalanceField];
            const double begnotional = cmop->cmo_dskiot[kBegNotionalField];
            vbal[tr] = bal;
            /* 8. */
            int days = 0;
            vaccr[tr] = cm_calc_accruedint_with_cf(cmop, trp, nullptr, &days);
            if (accr_daysp) *accr_daysp = days;
            /* 9: the coupon the first payment's interest makes on the opening
            ** balance, annualised by the block's day count. */
            const BLOCK *bp = accruing_block(trp);
            if (!bp && trp->t_components && trp->t_components->trc_trp)
                bp = accruing_block(trp->t_components->trc_trp);
            const double base = begnotional != 0.0 && trp->t_kind <= 2 ? begnotional : bal;
            const int P = first_pay_period(cmop, trp);
            if (vcoupon && base > 0 && days > 0 && P > 0 && bp) {
                cm_read_tranche_extended(cmop, tr, P, 0, 1.0);
                const bool collat = trp->t_kind == TRANCHE_KIND_COLLAT || trp->t_kind == TRANCHE_KIND_XRS_COLLAT ||
                                    trp->t_kind > 99;
                const double amount = cmop->cmo_dskiot[optimal ? (collat ? kCollatOptimalInterestField : kOptimalInterestField) : kInterestField];
                const double denom = cmo_daycount_denom(cmop, bp->pb_stage.stage_daycountp, cmop->cmo_cf_force_daycountp,
                                                        P, cm_curper_to_deal_paydate(cmop, P), days);
                coupon = amount * 100.0 / base * (denom / days);
            }
            if (opts & kOptAccruedFromRunStart)
                for (int n = run_first; n <= first - 1; ++n) {
                    cm_read_tranche_extended(cmop, tr, n, 0, 1.0);
                    vaccr[tr] += cmop->cmo_dskiot[kInterestField];
                }
        }
        /* 10. */
        if (cmop->cmo_has_zero_start_reduction && cm_tr_reduced_to_zero_start(cmop, trp)) vbal[tr] = vaccr[tr] = 0.0;
        if (vcoupon) vcoupon[tr] = coupon;
    }
}

int cm_is_tr_pay_period(CMO *cmop, TRANCHE *trp, int n)
{
    const BLOCK *bp = trp->t_block_list ? trp->t_block_list->trblk_blkp : nullptr;
    if (!bp) return 0;
    /* 1: the block's own frequency from its first payment period; a block
    ** on the deal's clock or with stages that move its payments pays on the
    ** nominal payment periods of the stage in force. */
    if (nominal_pay_periods(bp)) {
        if (cm_is_block_nominal_pay_per(cmop, const_cast<BLOCK *>(bp), n)) return 1;
    } else {
        const int first = block_first_pay_per(bp);
        const int freq = bp->pb_stage.stage_freq_mos;
        if (n >= first && (freq < 2 || (n - first) % freq == 0)) return 1;
    }
    /* 2: its INTPAY_WHEN formula holds for the period. */
    EXPR when = bp->pb_intpay_when_exprp;
    if (when && cm_force_curper_eval_expr(cmop, n, when) > 0.00001) return 1;
    /* 3 to 5. */
    const int64_t dpd = cmop->cmo_deal_paid_down_date;
    if (dpd == 99999999 || (dpd > 0 && cm_curper_to_deal_paydate(cmop, n) >= dpd)) return 1;
    if (cmop->cmo_deal_terminate_curper > 0 && n == cmop->cmo_deal_terminate_curper) return 1;
    if (n == cmop->cmo_optredeem_per && (cmop->cmo_optredeem_flags & 1)) return 1;
    /* 6: without a pay-when formula that is all; with one, interest paid in
    ** the period's stored record makes it a payment period. */
    if (!when) return 0;
    cm_read_tranche_extended(cmop, trp->t_trancheno, n, 0, 1.0);
    const double *rec = cmop->cmo_dskiot;
    if (n < cmop->cmo_run_first_period) {
        if (rec[kInterestField] > 0) return 1;
    } else if (cmop->cmo_vect_requested[kDaysAccruedCode]) {
        const int f = cm_dskio_code_field(kDaysAccruedCode, DSKIO_COLUMN_ORDINARY);
        if (f >= 0 && rec[f] > 0) return 1;
    } else if (bp->pb_last_intpay_date <= 0) {
        const CMO *matp = cm_thread_get_matriarch_cmop(cmop);
        const bool optimal = matp && matp->cmo_want_optimal_interest;
        if (rec[optimal ? kOptimalInterestField : kInterestField] > 0) return 1;
    }
    /* 7: the period of the block's next pay date. */
    const int64_t next = bp->pb_stage.stage_next_date;
    return next > 0 && n == cmo_date2coup(cmop, (long)next) + cmop->cmo_output_offset_period ? 1 : 0;
}

double cm_calc_accruedint_with_cf(CMO *cmop, TRANCHE *trp, double *surplus_sharep, int *daycountp)
{
    if (trp->t_components) {
        /* A combination: its components' accrued interest by their interest
        ** weights; the day count is the first component's. */
        double sum = 0.0;
        for (const TR_COMPONENT *cp = trp->t_components; cp; cp = cp->trc_next) {
            if (!cp->trc_trp) continue;
            int days = 0;
            sum += cm_calc_accruedint_with_cf(cmop, cp->trc_trp, nullptr, &days) * cp->trc_int_factor;
            if (cp == trp->t_components && daycountp) *daycountp = days;
        }
        return sum;
    }
    /* 2. */
    BLOCK *bp = accruing_block(trp);
    if (!bp) return 0.0;
    /* 3: no deal declares accrual by collateral group, so a collateral
    ** pseudo tranche accrues from its own records like any other. */
    const bool collat = trp->t_kind == TRANCHE_KIND_COLLAT || trp->t_kind == TRANCHE_KIND_XRS_COLLAT || trp->t_kind > 99;
    /* 4: a block whose payments do not follow its frequency, or a deal that
    ** forces its day count or business day, accrues from its last payment;
    ** with a last interest pay date the interest of every period since that
    ** payment is owed. */
    const bool forced = cmop->cmo_run_forced_dc_bd || cmop->cmo_cf_force_daycountp || cmop->cmo_cf_force_bdayp;
    const bool by_pay_periods = nominal_pay_periods(bp) || bp->pb_intpay_when_exprp || forced;
    const bool from_last_pay = bp->pb_last_intpay_date > 0;
    /* 5: the first payment period at or after the tranche's first period. */
    const int first = trp->t_entitled_per > 0 ? trp->t_entitled_per : cmop->cmo_run_first_period;
    int P = first;
    while (P <= cmop->cmo_run_last_period && !cm_is_tr_pay_period(cmop, trp, P)) P++;
    if (P > cmop->cmo_run_last_period) return 0.0;
    /* The last payment period before it and its pay date, on the stage in
    ** force then; the block's stage is put back afterwards. */
    int Q = 0;
    int64_t last_pay = 0;
    if (by_pay_periods) {
        for (int q = first - 1; q >= 1 && !Q; --q)
            if (cm_is_tr_pay_period(cmop, trp, q)) Q = q;
        if (Q > 0 && Q >= block_first_pay_per(bp)) {
            BLOCK_STAGE *savedp = bp->pb_curstagep;
            const int64_t month = cm_curper_to_deal_paydate(cmop, Q) / 100 * 100;
            const int64_t stage_date = month + bp->pb_paydd;
            if (bp->pb_stage.stage_nextp) cmo_set_current_stagep(cmop, bp, stage_date, 1);
            const BLOCK_STAGE *sp = bp->pb_curstagep ? bp->pb_curstagep : &bp->pb_stage;
            last_pay = stage_date / 100 * 100 + sp->stage_pay_dd;
            if (bp->pb_stage.stage_nextp) cm_restore_stagep(cmop, bp, savedp);
        }
    }
    /* 6: the accrual starts the delay days before the last pay date, moved
    ** by the business-day rule (without one a day from the 29th on is kept
    ** within its month); a start that moved, or forced rules, give the
    ** accrual day count to the settlement anew, counted as in the period
    ** before the tranche's first. */
    if (by_pay_periods && last_pay > 0) {
        int64_t start = bp->pb_delay_days != 0
                            ? add_yyyymmdd_standard(last_pay, -bp->pb_delay_days, 1, 1, nullptr, nullptr, nullptr)
                            : last_pay;
        BUSINESSDAY *rule = cmop->cmo_cf_force_bdayp       ? cmop->cmo_cf_force_bdayp
                            : bp->pb_accrual_businessdayp ? bp->pb_accrual_businessdayp
                                                          : bp->pb_cur_businessdayp;
        if (rule) {
            start = cmo_adjust_bday(cmop, start, rule, nullptr, nullptr, nullptr);
        } else if (start % 100 >= 29) {
            const signed char cap = 1;
            start = cmo_adjust_bday(cmop, start, nullptr, nullptr, &cap, nullptr);
        }
        if (start != bp->pb_accr_start_date || forced) {
            const int before = first - 1 > 0 ? first - 1 : 0;
            const DAYCOUNT *dcp = cmop->cmo_cf_force_daycountp ? cmop->cmo_cf_force_daycountp : bp->pb_stage.stage_daycountp;
            const int64_t settle =
                cmop->cmo_settle_date > bp->pb_settle_date ? cmop->cmo_settle_date : bp->pb_settle_date;
            const int days = settle > start ? cm_daycount(nullptr, dcp, before, settle, start) : 0;
            bp->pb_settle_accr_days = days > 0 ? days : 0;
            trp->t_settle_accr_days = bp->pb_settle_accr_days;
        }
    }
    /* 7: from the period after the last payment (with a last interest pay
    ** date), else from P, never before the tranche's first period, to P. */
    /* The tranche that reports the deal's surplus accrues its coupon only:
    ** the surplus of the period is taken off its interest. */
    const bool surplus_tr = trp->t_trancheno == cm_surplus_trancheno(cmop);
    const CMO *matp = cm_thread_get_matriarch_cmop(cmop);
    const bool optimal = matp && matp->cmo_want_optimal_interest;
    double accrued = 0.0, share = 0.0;
    int D = 0;
    const int K = trp->t_settle_accr_days;
    const int n0 = from_last_pay ? Q + 1 : P;
    for (int n = n0 > first ? n0 : first; n <= P; n++) {
        cm_read_tranche_extended(cmop, trp->t_trancheno, n, 0, 1.0);
        const double *rec = cmop->cmo_dskiot;
        const double interest = rec[kInterestField];
        double a = interest;
        if (optimal) {
            /* The interest the coupon would pay in full: a collateral
            ** tranche's own optimal interest; another tranche's less what a
            ** coupon cap kept back and has not paid back. */
            if (collat) {
                a = rec[kCollatOptimalInterestField];
            } else {
                a = rec[kOptimalInterestField];
                if (bp->pb_couponcap_exprp) {
                    const double kept = rec[kCouponCapShortField] - rec[kPaybackCouponCapShortField];
                    if (kept > 0) a -= kept;
                }
            }
        } else if (surplus_tr) {
            if (const double *e = cm_surplus_entry(cmop, n)) a -= *e;
        }
        /* The period's days as the run counted them: under the business-day
        ** rule of the stage in force. */
        const BLOCK_STAGE *sp = bp->pb_curstagep ? bp->pb_curstagep : &bp->pb_stage;
        D = cm_count_block_ndays_accrue_int(cmop, bp, cm_curper_to_deal_paydate(cmop, n),
                                            cm_daycount_method_at(bp->pb_stage.stage_daycountp, n), sp->stage_businessdayp, 0);
        double f = 0.0;
        if (D > 0) {
            f = (double)K / D;
            if (f > 1 && n < P) f = 1;
        }
        accrued += a * f;
        if (surplus_tr) share += f * interest;
    }
    /* 8: a block whose interest the update file says was paid up to its
    ** last interest pay date is also owed, in full, the interest of every
    ** stored period after that date's period and after the last payment
    ** period, up to the run's first period and the tranche's: interest
    ** earned since it was last paid that no period of the run carries.
    ** When the last pay date falls in the period before the run, the
    ** update's usual case, no period lies between and nothing is added. */
    if (from_last_pay && Q < cmop->cmo_run_first_period) {
        const int paid_per = cmo_date2coup(cmop, (long)bp->pb_last_intpay_date) + cmop->cmo_output_offset_period;
        const int end = first < cmop->cmo_run_first_period ? first : cmop->cmo_run_first_period;
        for (int n = (paid_per > Q ? paid_per : Q) + 1; n < end; n++) {
            if (n < 1) continue;
            cm_read_tranche_extended(cmop, trp->t_trancheno, n, 0, 1.0);
            const double *rec = cmop->cmo_dskiot;
            accrued += optimal ? rec[collat ? kCollatOptimalInterestField : kOptimalInterestField] : rec[kInterestField];
        }
    }
    if (surplus_sharep) *surplus_sharep = share;
    if (daycountp) *daycountp = D;
    return accrued;
}

double cmo_iget_tranche_cf(CMO *cmop, int q, int t, double *prinp, double *intp, double *cfp, double *balp)
{
    const int p = q + cmop->cmo_output_offset_period;
    int first = t, last = t;
    switch (cmop->cmo_dskio_mode) {
    case -2:
        if (t != cmop->cmo_dskio_single_tranche) {
            char msg[160];
            snprintf(msg, sizeof msg,
                     "QELM_PAY_1PERIOD: Run single tranche %d but was set for tranche %d in qelm_set_pmt_to_pmt_mode() ",
                     t, cmop->cmo_dskio_single_tranche);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        }
        break;
    case -1:
        if (t < 0) first = 0, last = cmop->cmo_ntranches;
        break;
    default:
        first = last = 0;
        q = -1; /* no store: one zero at each pointer */
        break;
    }
    /* Any of the four pointers may be NULL: the host takes only the amounts
    ** it asked for. */
    double *outs[4] = {prinp, intp, cfp, balp};
    double bal = 0.0;
    for (int k = first, i = 0; k <= last; ++k, ++i) {
        double v[4] = {0.0, 0.0, 0.0, 0.0};
        if (q >= 0) {
            cm_read_tranche_extended(cmop, k, p, 0, 1.0);
            for (int j = 0; j < 4; j++) v[j] = cmop->cmo_dskiot[j];
        }
        for (int j = 0; j < 4; j++)
            if (outs[j]) outs[j][i] = v[j];
        bal = v[3];
    }
    return bal;
}

int cmo_date2coup(CMO *cmop, long date)
{
    const int64_t d1 = cmop->cmo_curper_anchor_date;
    const int64_t months = (date / 10000 * 12 + date / 100 % 100) - (d1 / 10000 * 12 + d1 / 100 % 100);
    return (int)months + 1 - cmop->cmo_output_offset_period;
}
