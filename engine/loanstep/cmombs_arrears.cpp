/*
** Arrearage receivables (see cmombs_arrears.h).
*/
#include "engine/loanstep/cmombs_arrears.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/commutil_mem.h"

namespace {

// Projects a receivable held as units times an amount per unit, one period per call.
// cm_init_arr_loan starts the record at one unit, and cm_calc_arr_cfs must then be given periods
// 1, 2, 3 and so on without a gap. Each call first moves defaulted units into a bucket, releases
// the oldest one and lets the waiting ones pay by calling itself; then the performing units pay
// and prepay and the totals are summed. A record owns the buckets it points to.
constexpr int kArrearagePayrate = 12; /* standardized variable ARREARAGE_PAYRATE */
constexpr int kArrFinalPayrate = 32;  /* ARR_FINAL_PAYRATE */

int stdvar_no(const CMO *cmop, int type) { return cmop->cmo_stdvar_vars ? cmop->cmo_stdvar_vars[type] : 0; }

/* The bucket of slot i, made zero-filled on first use. */
ARREARAGE *bucket(CMO *cmop, ARREARAGE *a, int i)
{
    if (!a->arr_buckets[i])
        a->arr_buckets[i] = static_cast<ARREARAGE *>(norvasys_sizemalloc_exact(sizeof(ARREARAGE), &cmop->cmo_sys, nullptr));
    return a->arr_buckets[i];
}

} // namespace

void cm_calc_arr_cfs(CMO *cmop, POOL_INFO *pip, ARREARAGE *a, int per, int final, double prepay_rate,
                     double default_rate, double severity)
{
    const int p = a->arr_last_per + 1;
    // A repeated call for a period already done changes nothing, and after a skipped period the
    // record stands still until that period is passed in.
    if (p != per) return;
    if (a->arr_default_on && (a->arr_lag < 0 || a->arr_lag > ARR_MAX_LAG)) {
        char msg[200];
        snprintf(msg, sizeof msg, "Arrearage lag (%d) of asset %.100s is outside 0 to %d", a->arr_lag,
                 pip ? pip->pi_pnum : "", ARR_MAX_LAG);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return;
    }
    a->arr_last_per = p;
    a->arr_cash = 0;
    // Defaults and prepayments are both taken from the units at the start: with 1 unit, rates of
    // 0.02 and 0.01 leave 0.97, not 0.98 * 0.99.
    const double U = a->arr_units;

    if (a->arr_default_on) {
        a->arr_released_amt = a->arr_recovery = a->arr_bucket_bal = 0;
        const int lag = a->arr_lag;
        const double D = default_rate * U;
        // A default counts only if its lag ends by the final period: with final period 10 and lag
        // 3, period 7 is the last. A later bucket would still be waiting in period 10 and be paid
        // in full instead of released at a loss.
        if (D > 0 && lag <= a->arr_final_per - p) {
            ARREARAGE *b = bucket(cmop, a, 0);
            b->arr_active = 1;
            // One period back, so that the nested call below accepts period p and a waiting bucket
            // pays at once.
            b->arr_last_per = p - 1;
            b->arr_orig_unit_amt = b->arr_unit_bal = a->arr_unit_bal;
            b->arr_units = D;
            b->arr_final_per = a->arr_final_per;
            b->arr_unit_paid = b->arr_unit_pmt;
            a->arr_units -= D;
            a->arr_units_in_buckets += D;
        }
        // Slot lag is read before the shift, so units defaulted in period 7 with lag 3 come out in
        // period 10; with lag 0 this is the bucket just filled.
        ARREARAGE *r = a->arr_buckets[lag];
        if (r && r->arr_active) {
            a->arr_units_in_buckets -= r->arr_units;
            a->arr_units_released += r->arr_units;
            a->arr_released_amt = r->arr_unit_bal * r->arr_units;
            // With 80 left of 100, severity 0.3 recovers 50 per unit; at severity 0.9 the loss of
            // 90 exceeds the 80 and the floor gives 0.
            a->arr_recovery = std::max(0.0, a->arr_released_amt - severity * r->arr_orig_unit_amt * r->arr_units);
            r->arr_active = 0;
        }
        // The released record goes round to slot 0 for the next default, so records are reused and
        // slot 0 is inactive between calls.
        for (int i = lag; i >= 1; i--) a->arr_buckets[i] = a->arr_buckets[i - 1];
        a->arr_buckets[0] = r;
        for (int i = 1; i <= lag; i++) {
            ARREARAGE *b = a->arr_buckets[i];
            if (!b || !b->arr_active) continue;
            cm_calc_arr_cfs(cmop, pip, b, p, final, 0, 0, 0);
            a->arr_cash += b->arr_cash;
            a->arr_bucket_bal += b->arr_unit_bal * b->arr_units;
        }
    }

    double paid = a->arr_unit_pmt;
    const int kf = stdvar_no(cmop, kArrFinalPayrate), kp = stdvar_no(cmop, kArrearagePayrate);
    if (kf > 0 && final) paid = a->arr_payrate_mult * cm_eval_stdvar(cmop, kf, p, pip);
    else if (kp > 0) paid = a->arr_payrate_mult * cm_eval_stdvar(cmop, kp, p, pip);
    if (p >= a->arr_final_per) paid = a->arr_unit_bal;
    paid = std::min(paid, a->arr_unit_bal);
    a->arr_unit_paid = paid;
    a->arr_unit_bal -= paid;
    a->arr_cash += paid * a->arr_units;

    if (a->arr_prepay_on) {
        const double P = prepay_rate * U;
        a->arr_prepaid_amt = a->arr_unit_bal * P;
        a->arr_units -= P;
        a->arr_units_prepaid += P;
    }
    a->arr_total_bal = a->arr_unit_bal * a->arr_units + a->arr_bucket_bal;
    a->arr_total_cash = a->arr_cash + a->arr_prepaid_amt + a->arr_recovery;
}

void cm_free_arr_buckets(CMO *cmop, ARREARAGE *a)
{
    for (ARREARAGE *&b : a->arr_buckets) {
        if (!b) continue;
        cm_free_arr_buckets(cmop, b);
        norvasys_free(b, sizeof(ARREARAGE), &cmop->cmo_sys, nullptr);
        b = nullptr;
    }
}

ARREARAGE *cm_init_arr_loan(CMO *cmop, ARREARAGE *a, const PI_ARREARAGE *d, int default_on, int prepay_on, int lag,
                            int advancing)
{
    if (!a) a = static_cast<ARREARAGE *>(norvasys_sizemalloc_exact(sizeof(ARREARAGE), &cmop->cmo_sys, nullptr));
    a->arr_active = 1;
    a->arr_last_per = 0;
    a->arr_cash = a->arr_prepaid_amt = a->arr_released_amt = a->arr_recovery = 0;
    a->arr_unit_paid = 0;
    a->arr_default_on = default_on ? 1 : 0;
    a->arr_prepay_on = prepay_on ? 1 : 0;
    a->arr_lag = default_on ? lag : 0;
    a->arr_final_per = d->arrear_remterm;
    a->arr_unit_pmt = d->arrear_curpmt;
    a->arr_payrate_mult = d->arrear_orig_pi;
    a->arr_orig_unit_amt = a->arr_unit_bal = d->arrear_curbal;
    a->arr_total_bal = d->arrear_curbal;
    a->arr_total_cash = a->arr_bucket_bal = 0;
    a->arr_units = 1.0;
    a->arr_units_prepaid = a->arr_units_released = a->arr_units_in_buckets = 0;
    /* Buckets of an earlier run are emptied, also those past this lag. */
    for (ARREARAGE *b : a->arr_buckets) {
        if (!b) continue;
        cm_free_arr_buckets(cmop, b);
        *b = ARREARAGE{};
    }
    if (!a->arr_default_on) return a;
    for (int i = 0; i <= a->arr_lag && i < ARR_N_SLOTS; i++) {
        ARREARAGE *b = bucket(cmop, a, i);
        b->arr_active = 0;
        b->arr_final_per = d->arrear_remterm;
        b->arr_unit_pmt = advancing ? d->arrear_curpmt : 0.0;
        // The multiplier must be zero too, as a pay-rate variable would replace the zero payment.
        b->arr_payrate_mult = advancing ? d->arrear_orig_pi : 0.0;
    }
    return a;
}

ARREARAGE *cm_copy_arr(CMO *cmop, const ARREARAGE *srcp)
{
    if (!srcp) return nullptr;
    auto *a = static_cast<ARREARAGE *>(norvasys_sizemalloc_exact(sizeof(ARREARAGE), &cmop->cmo_sys, nullptr));
    memcpy(a, srcp, sizeof(ARREARAGE));
    // The byte copy still points at the source's buckets; they are cleared before a failure can
    // make the catch block free records the source owns.
    for (ARREARAGE *&b : a->arr_buckets) b = nullptr;
    try {
        for (int k = 0; k < ARR_N_SLOTS; k++) a->arr_buckets[k] = cm_copy_arr(cmop, srcp->arr_buckets[k]);
    } catch (...) {
        cm_free_arr(cmop, &a);
        throw;
    }
    return a;
}

void cm_free_arr(CMO *cmop, ARREARAGE **app)
{
    if (!*app) return;
    cm_free_arr_buckets(cmop, *app);
    norvasys_free(*app, sizeof(ARREARAGE), &cmop->cmo_sys, nullptr);
    *app = nullptr;
}
