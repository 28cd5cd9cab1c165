/*
** Tranche results for the host: the tranche's accrued interest at
** settlement from its stored period records, the test of a tranche's
** payment periods, one period's amounts in payment-to-payment mode and the
** period a date falls in.
**
** Built for plain and combination tranches whose blocks accrue from period
** to period (no nominal pay periods, INTPAY_WHEN formulas, interest from the
** last payment, anchor dates or optimal-interest marks; the payment-period
** test handles INTPAY_WHEN formulas); the rest raises
** "<function>: <what>: not yet supported".
*/
#include <cstdio>

#include "engine/api/results/cmodskio.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/results/qelm_stats.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/clock/cmoclock.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"

namespace {

const char *kAccr = "cm_calc_accruedint_with_cf";

/* Fields of the tranche-period record and the code of DAYS_ACCRUED. */
constexpr int kInterestField = 1;
constexpr int kOptimalInterestField = 5;
constexpr int kDaysAccruedCode = 37;

/* The tranche's first block that accrues: not an expense's or a credit's use block. */
BLOCK *accruing_block(const TRANCHE *trp)
{
    for (const TR_BLKENTRY *e = trp->t_block_list; e; e = e->trblk_next) {
        BLOCK *bp = e->trblk_blkp;
        if (!bp) continue;
        const int k = bp->pb_tranche_kind;
        if (k == 5 || k == 6 || k == 7 || k == 10) continue;
        return bp;
    }
    return nullptr;
}

} // namespace

int cm_is_tr_pay_period(CMO *cmop, TRANCHE *trp, int n)
{
    const BLOCK *bp = trp->t_block_list ? trp->t_block_list->trblk_blkp : nullptr;
    if (!bp) return 0;
    /* 1: the block's own frequency from its first payment period. */
    const int first = bp->pb_stage.stage_first_pay_per > 0 ? bp->pb_stage.stage_first_pay_per : bp->pb_firstpay_curper;
    const int freq = bp->pb_stage.stage_freq_mos;
    if (n >= first && (freq < 2 || (n - first) % freq == 0)) return 1;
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
    /* 3, 4. */
    if (trp->t_kind == TRANCHE_KIND_COLLAT || trp->t_kind == TRANCHE_KIND_XRS_COLLAT || trp->t_kind > 99)
        cm_not_yet_supported(cmop, kAccr, "collateral tranches");
    if (bp->pb_intpay_when_exprp || bp->pb_last_intpay_date > 0)
        cm_not_yet_supported(cmop, kAccr, "accrual by payment periods");
    /* 5: the first payment period at or after the tranche's first period. */
    const int first = trp->t_entitled_per > 0 ? trp->t_entitled_per : cmop->cmo_run_first_period;
    int P = first;
    while (P <= cmop->cmo_run_last_period && !cm_is_tr_pay_period(cmop, trp, P)) P++;
    if (P > cmop->cmo_run_last_period) return 0.0;
    /* 7: the one period from the tranche's first to P. */
    /* The tranche that reports the deal's surplus accrues its coupon only:
    ** the surplus of the period is taken off its interest. */
    const bool surplus_tr = trp->t_trancheno == cm_surplus_trancheno(cmop);
    double accrued = 0.0, share = 0.0;
    int D = 0;
    const int K = trp->t_settle_accr_days;
    for (int n = first > P ? first : P; n <= P; n++) {
        cm_read_tranche_extended(cmop, trp->t_trancheno, n, 0, 1.0);
        const double interest = cmop->cmo_dskiot[1];
        double a = interest;
        if (surplus_tr)
            if (const double *e = cm_surplus_entry(cmop, n)) a -= *e;
        D = cm_count_block_ndays_accrue_int(cmop, bp, cm_curper_to_deal_paydate(cmop, n),
                                            cm_daycount_method_at(bp->pb_stage.stage_daycountp, n), nullptr, 0);
        double f = 0.0;
        if (D > 0) {
            f = (double)K / D;
            if (f > 1 && n < P) f = 1;
        }
        accrued += a * f;
        if (surplus_tr) share += f * interest;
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
        *prinp = *intp = *cfp = *balp = 0.0;
        return 0.0;
    }
    double bal = 0.0;
    for (int k = first, i = 0; k <= last; ++k, ++i) {
        if (q < 0) {
            prinp[i] = intp[i] = cfp[i] = balp[i] = 0.0;
        } else {
            cm_read_tranche_extended(cmop, k, p, 0, 1.0);
            prinp[i] = cmop->cmo_dskiot[0];
            intp[i] = cmop->cmo_dskiot[1];
            cfp[i] = cmop->cmo_dskiot[2];
            balp[i] = cmop->cmo_dskiot[3];
        }
        bal = balp[i];
    }
    return bal;
}

int cmo_date2coup(CMO *cmop, long date)
{
    const int64_t d1 = cmop->cmo_curper_anchor_date;
    const int64_t months = (date / 10000 * 12 + date / 100 % 100) - (d1 / 10000 * 12 + d1 / 100 % 100);
    return (int)months + 1 - cmop->cmo_output_offset_period;
}
