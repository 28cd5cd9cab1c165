/*
** Income assets at the end of a period (see cmombs_income.h). Leases of a
** chain follow one another: when a lease has ended and its periods without
** rent (OFFTERM) have passed, the next lease with a term starts in that
** period (or the same lease again when no later one has a term).
*/
#include "engine/loanstep/cmombs_income.h"

#include <algorithm>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

namespace {

// Replaces a projected period's balance, interest and principal with figures from the asset's own
// formulas. cm_income_asset_init must run before the first period, as it sets the current lease of
// each income and the end, rent and recalculation period that lease_income then carries forward.
// cm_income_asset_curper_end clears the columns, sets the balance or liquidates the asset, adds
// the incomes and takes off the expenses. The lease state moves on with each period, so periods
// have to come in order.
constexpr int kNotGiven = -999;

double eval(CMO *cmop, POOL_INFO *pip, MB *mbp, EXPR e) { return cm_eval_pool_expr_collatper(cmop, pip, mbp, e, -1); }

/* The rent formula's value floored at 0; 0 without a formula. */
double rent(CMO *cmop, POOL_INFO *pip, MB *mbp, const PI_WB_LEASE *l)
{
    return l->lease_pmt_expr ? std::max(eval(cmop, pip, mbp, l->lease_pmt_expr), 0.0) : 0.0;
}

double lease_income(CMO *cmop, POOL_INFO *pip, MB *mbp, PI_WB_INCOME *in, int p)
{
    PI_WB_LEASE *l = in->inc_cur_lease;
    if (!l) return 0.0;
    // With end 24 and off-term 3, periods 25 to 27 earn nothing and period 28 starts the next
    // lease.
    if (l->lease_end_per + l->lease_offterm < p) {
        PI_WB_LEASE *n = l->lease_next;
        while (n && n->lease_origterm == 0) n = n->lease_next;
        if (!n) n = l;
        l->lease_end_per = 0;
        l->lease_pmt = 0;
        // The start period counts: a 12-period lease starting in period 28 ends in 39. The old
        // lease is cleared first because n can be the same lease.
        n->lease_end_per = n->lease_origterm - 1 + p;
        n->lease_pmt = rent(cmop, pip, mbp, n);
        if (n->lease_pmtcalc_period > 0) n->lease_next_calc_per = n->lease_pmtcalc_period - 1 + p;
        in->inc_cur_lease = l = n;
    } else if (l->lease_pmt >= 0) {
        // A recalculation every 12 periods, set in period 28, holds the rent through 39 and works
        // it out again in 40.
        if (l->lease_pmtcalc_period > 0 && l->lease_next_calc_per < p) {
            if (l->lease_pmt_expr) l->lease_pmt = rent(cmop, pip, mbp, l);
            l->lease_next_calc_per = l->lease_pmtcalc_period - 1 + p;
        }
    } else {
        // A negative rent is the mark cm_income_asset_init leaves for one still to be computed;
        // rent() floors its result at 0, so the mark does not come back.
        l->lease_pmt = rent(cmop, pip, mbp, l);
    }
    return l->lease_end_per < p ? 0.0 : l->lease_pmt;
}

} // namespace

void cm_income_asset_init(CMO *cmop, POOL_INFO *pip)
{
    (void)cmop;
    auto *wb = pip->pi_servp ? static_cast<PI_WB *>(pip->pi_servp->cmpiserv_wbp) : nullptr;
    if (!wb) return;
    for (PI_WB_INCOME *in = wb->wb_incomes; in; in = in->inc_next) {
        in->inc_value = 0;
        in->inc_cur_lease = cm_wb_leases_in_force(in);
        for (PI_WB_LEASE *l = in->inc_cur_lease; l; l = l->lease_next) {
            l->lease_end_per = 0;
            l->lease_next_calc_per = 0;
            l->lease_pmt = 0;
        }
        PI_WB_LEASE *l = in->inc_cur_lease;
        if (!l) continue;
        l->lease_end_per = l->lease_remterm != kNotGiven ? l->lease_remterm : l->lease_origterm;
        l->lease_pmt = l->lease_curpmt > 0 ? l->lease_curpmt : -1.0;
        if (l->lease_pmtcalc_period > 0) l->lease_next_calc_per = l->lease_pmtcalc_period;
    }
}

void cm_income_asset_curper_end(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp)
{
    auto *wb = pip->pi_servp ? static_cast<PI_WB *>(pip->pi_servp->cmpiserv_wbp) : nullptr;
    if (!wb) return;
    const int p = wp->w_per;
    const WAD *wad = wp->w_wadp;
    const double wad_bal = wad ? wad->wad_bal : 0.0, wad_mult = wad ? wad->wad_bal_mult : 1.0;
    mbp->mb_vinterest[p] = mbp->mb_vprincipal[p] = 0;
    if (mbp->mb_vlossprincipal) mbp->mb_vlossprincipal[p] = 0;
    if (mbp->mb_vrecovprincipal) mbp->mb_vrecovprincipal[p] = 0;

    if (p < wp->w_remterm) {
        if (wb->wb_curval) {
            double v = eval(cmop, pip, mbp, wb->wb_curval);
            if (wp->w_bal_mult != 1) v *= wp->w_bal_mult;
            mbp->mb_vbalance[p] = wp->w_bal = v;
        }
    } else {
        const double r = wb->wb_liqval ? eval(cmop, pip, mbp, wb->wb_liqval) : 1.0;
        // The loss takes the whole last balance and the recovery its fraction: 1000 at 0.7 gives
        // 1000 and 700, and principal gets the 700.
        double loss = wad_bal, recov = r * wad_bal;
        if (wad_mult != 1) {
            loss *= wad_mult;
            recov *= wad_mult;
        }
        if (mbp->mb_vlossprincipal) mbp->mb_vlossprincipal[p] = loss;
        if (mbp->mb_vrecovprincipal) mbp->mb_vrecovprincipal[p] = recov;
        mbp->mb_vprincipal[p] = recov;
        mbp->mb_vbalance[p] = wp->w_bal = 0;
    }
    if (mbp->mb_vperf_balance) mbp->mb_vperf_balance[p] = wp->w_bal;

    double as_int = 0, as_prin = 0;
    for (PI_WB_INCOME *in = wb->wb_incomes; in; in = in->inc_next) {
        in->inc_value = 0;
        if (in->inc_kind == 1 && in->inc_expr) in->inc_value = eval(cmop, pip, mbp, in->inc_expr);
        else if (in->inc_kind == 2) in->inc_value = lease_income(cmop, pip, mbp, in, p);
        (in->inc_as_princ ? as_prin : as_int) += in->inc_value;
    }
    mbp->mb_vinterest[p] += as_int;
    mbp->mb_vprincipal[p] += as_prin;
    for (PI_WB_EXPENSE *e = wb->wb_expenses; e; e = e->exp_next) {
        e->exp_value = e->exp_expr ? eval(cmop, pip, mbp, e->exp_expr) : 0.0;
        // An expense with this flag is still valued but does not reduce interest.
        if (!(e->exp_flags & 0x1)) mbp->mb_vinterest[p] -= e->exp_value;
    }
    // Follows the netting, so incomes and expenses are scaled by the same multiplier.
    if (wad_mult != 1) mbp->mb_vinterest[p] *= wad_mult;
    // Interest is final only here, so cash flow and optimal interest are set from it last.
    mbp->mb_vcashflow[p] = mbp->mb_vinterest[p] + mbp->mb_vprincipal[p];
    if (mbp->mb_vschedprincipal) mbp->mb_vschedprincipal[p] = 0;
    if (mbp->mb_voptimalinterest) mbp->mb_voptimalinterest[p] = mbp->mb_vinterest[p];
}
