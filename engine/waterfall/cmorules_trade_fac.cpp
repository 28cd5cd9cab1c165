/*
** Trades that change the size of a pool already running: a purchase of
** more of it, the sale of part of it and the recollateralisation of a
** group (PAY: RECOLLAT and the RBC_RECOLLAT_GROUP instruction). Each
** multiplies what is proportional to the pool's size in its calculator
** work record by one factor, so that the projection carries on from the
** current period with the new size, and books the change into the groups
** (cmorules_recollat.cpp).
**
** The work record's size-proportional state is the performing balance,
** the payment of the period, the cumulative balance multiplier (which
** scales the schedule amounts and the payoff threshold), the residual, the
** draw base and the undrawn commitment. The amounts fixed at set-up (the
** start and original balances, the set-up payment) stay: the calculator
** reads them against the multiplier. A paid-down pool grows again from
** its original balance, with its payment computed afresh from the current
** period. A pool without a work record (projected whole at the run's
** start) cannot change its size and is refused. The sale of an asset
** backed by a child tranche carries the interest the tranche's blocks have
** accrued on the part sold since their last interest pay.
*/
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "engine/accounting/cmoacct_period.h"
#include "engine/calc/cmbs.h"
#include "engine/calc/cmbs_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/clock/cmosettle.h"
#include "engine/collatrun/cmopmt2pmt.h"
#include "engine/collatrun/cmotrade.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/cmoentity_name.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/waterfall/cmorules_trade.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/records/groups/cmomember.h"
#include "sys/compdate.h"

namespace {

constexpr int kPseudoCategory = 13;
constexpr int kPrincTot = 2;
constexpr int kModNegative = 9509;

/* A pool backed by a child deal (its reference names another deal). */
bool child_backed(const CMO *cmop, const POOL_INFO *pip) { return pip->pi_cmop && pip->pi_cmop != cmop; }
bool pseudo(const POOL_INFO *pip) { return pip->pi_category == kPseudoCategory; }

/* Whether a pool's size lives in its start balance (a re-securitised
** asset, or a pseudo pool) rather than in a calculator work record. The
** deal keeps no schedule setting for re-securitised assets and no
** rescaling switch, so a child-backed asset always takes this path. */
bool resecuritised_path(const CMO *cmop, const POOL_INFO *pip) { return child_backed(cmop, pip) || pseudo(pip); }

/* Amounts of a pool in group units: its CURRENCY swap rate, else 1. */
double units(const POOL_INFO *pip)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    return sp && sp->cmpiserv_currency && sp->cmpiserv_swap_rate > 0.0 ? sp->cmpiserv_swap_rate : 1.0;
}

bool pure_io_group(CMO *cmop, int groupno)
{
    const GROUP *gp = cm_groupp(cmop, groupno);
    return gp && gp->group_interest_only;
}

/* The deal holds only the PCT share of a pool outside a pure-IO group. */
double pct_share(CMO *cmop, const POOL_INFO *pip, double x)
{
    return pip->pi_pct_princ > 0.0 && pip->pi_pct_princ < 99.999999 && !pure_io_group(cmop, pip->pi_groupno)
               ? x * pip->pi_pct_princ * 0.01
               : x;
}

/* The exchange rate from group from to group to in a multi-currency deal, else 1. */
double rate_between(CMO *cmop, int from, int to)
{
    if (cmop->cmo_n_currency_ids <= 0 || from == to) return 1.0;
    return cm_group_currency_convert_frac_collatper(cmop, cm_groupp(cmop, from), cm_groupp(cmop, to),
                                                    cmop->cmo_collat_per);
}

double *wtrap_entry(CMO *cmop, double *v) { return v ? &v[cmop->cmo_curper - cmop->cmo_startper + 1] : nullptr; }

MB_WORK *work_of(CMO *cmop, POOL_INFO *pip)
{
    MB_WORK *wp = pip->pi_mb_workp;
    if (!wp)
        /* A pool projected whole at the run's start has its flows in the
        ** groups already and no state to carry on from with a new size. */
        cm_trade_fail(cmop,
                      "RECOLLAT_PIP_BY_FAC: pool %.200s has no calculator work record (its flows were projected "
                      "for the whole run at its start), so its size cannot change during the run",
                      cm_pip_name(pip));
    return wp;
}

/* A paid-down pool grown again from its original balance: the new
** balance is (f - 1) x the original balance, its residual in the share of
** the original one at set-up, its coupons set when they were not, and its
** payment computed afresh over the periods left from the current one. */
double grow_from_origbal(CMO *cmop, POOL_INFO *pip, MB_WORK *wp, double f)
{
    const double nb = (f - 1.0) * pip->pi_origbal;
    const double base = pip->pi_origbal * pip->pi_factors[0];
    wp->w_residual = wp->w_orig_residual > 0.0 && base > 0.001 ? nb * wp->w_orig_residual / base : 0.0;
    if (wp->w_servrate == 0.0) {
        wp->w_servrate = pip->pi_servfee;
        mbs_recompute_serv_frac(wp);
    }
    if (wp->w_grossrate == 0.0) {
        wp->w_grossrate = pip->pi_coupon + wp->w_servrate;
        mbs_recompute_gross_frac(wp);
    }
    /* The schedule amounts are read against the size at set-up. */
    wp->w_bal_mult = wp->w_start_bal > 0.0 ? nb / wp->w_start_bal : 1.0;
    const double change = (nb - wp->w_bal) * units(pip);
    wp->w_bal = nb;
    pip->pi_curbal = nb;
    /* The loan stands at the current period: the months from the pay date
    ** of collateral period 0 to the current pay date. */
    const int at = cmop->cmo_latest_coll_paydate > 0 && cmop->cmo_curdate > 0
                       ? modiff_yyyymmdd(cmop->cmo_curdate, cmop->cmo_latest_coll_paydate)
                       : cmop->cmo_collatper;
    wp->w_per = (int16_t)std::max(at, (int)wp->w_per);
    if (nb > 0.01) {
        if (wp->w_remterm <= wp->w_per) wp->w_remterm = (int16_t)(wp->w_per + 1);
        /* A pool the calculator had ended runs again. */
        wp->w_end_per = -1;
        wp->w_curpmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
    } else {
        wp->w_curpmt = 0.0;
    }
    if (WAD *wad = wp->w_wadp) {
        wad->wad_bal = wp->w_bal;
        wad->wad_bal_mult = wp->w_bal_mult;
    }
    return change;
}

void scale_vect(double *v, int n, double f)
{
    if (!v) return;
    for (int i = 0; i < n; i++) v[i] *= f;
}

/* Hands the trade to the host's transaction report. */
void report(CMO *cmop, POOL_INFO *pip, int kind, const RECOLLAT_AMTS *record, double change)
{
    TRANSACT_FLOWS tf{};
    tf.tf_principal = record->ra_princ_cash != 0.0 ? -record->ra_princ_cash : -record->ra_price_frac * change;
    if (kind == 3) tf.tf_interest = record->ra_accr_int;
    cm_provide_transact_pool_cashflows(cmop, pip, record->ra_poolno, &tf);
}

/* A period in which the child pays every block: every period from its
** pay-every-period date on, its termination period, and the period of its
** last exercised redemption when that asks to be one. */
bool child_pays_everything(CMO *childp, int cp)
{
    const int64_t every = childp->cmo_deal_paid_down_date;
    if (every && (every == 99999999 || cm_clock_curper_to_paydate(childp, cp) >= every)) return true;
    if (childp->cmo_payrule_terminate_date > 0 &&
        cp == cm_clock_paydate_to_curper(childp, childp->cmo_payrule_terminate_date))
        return true;
    return childp->cmo_optredeem_per > 0 && cp == childp->cmo_optredeem_per && (childp->cmo_optredeem_flags & 2);
}

/* The interest a child block has accrued on a balance since its last
** interest pay, at the pay date of child period cp, worked out as its own
** accounting would with the stage, the last interest pay date, the
** index-need dates and the coupon of that date; all of them are put back. */
double child_block_accrued(CMO *childp, BLOCK *bp, int cp, double balance)
{
    const int64_t date = cm_curper_to_deal_paydate(childp, cp) / 100 * 100 + cm_get_block_paydd(childp, bp, cp);
    BlockStageScope stage(childp, bp, date);
    CmoKeep<int64_t> last(bp->pb_last_intpay_date);
    CmoKeep<double> coupon(bp->pb_cur_coupon);
    CmoKeep<int64_t> need(childp->cmo_idx_need_date), int_need(childp->cmo_int_idx_need_date);
    bp->pb_last_intpay_date = cm_blk_paydate_to_prev_int_paydate(childp, bp, date);
    const BLOCK_STAGE *sp = bp->pb_curstagep ? bp->pb_curstagep : &bp->pb_stage;
    const int days = cm_count_block_ndays_accrue_int(childp, bp, date, cm_daycount_method_at(sp->stage_daycountp, cp),
                                                     sp->stage_businessdayp, 0);
    if (days <= 0) return 0.0;
    childp->cmo_idx_need_date = cm_blk_paydate_to_idx_need_date(childp, bp, date, 1, 0);
    if (childp->cmo_idx_at_int_paydate && childp->cmo_max_block_freq >= 2)
        childp->cmo_int_idx_need_date =
            cm_blk_paydate_to_idx_need_date(childp, bp, cmo_blk_paydate_to_int_paydate(childp, bp, date, 1), 1, 1);
    bp->pb_cur_coupon = cm_get_block_known_coupon(childp, bp, date);
    return cmo_calc_block_interest(childp, bp, nullptr, nullptr, days, date, cp, 0.0, balance);
}

/* The interest accrued on the part sold of an asset backed by a child
** tranche: summed over the tranche's blocks at the child's period matching
** the current one. A block that pays its interest in that period has been
** paid up to it and adds nothing. */
double child_accrued_sold(CMO *cmop, POOL_INFO *pip, double sold)
{
    CMO *childp = pip->pi_cmop;
    const char *trname = pip->pi_child_trname ? pip->pi_child_trname : pip->pi_type;
    TRANCHE *trp = cmo_child_trname_to_trp(cmop, childp, trname, 1);
    const int cp = cmop->cmo_curper + cmo_diff_curper_to_child(cmop, childp);
    if (child_pays_everything(childp, cp)) return 0.0;
    double sum = 0.0;
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        BLOCK *bp = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(childp, e->trblk_blockno);
        if (!bp || cm_is_block_int_pay_per(childp, bp, cp)) continue;
        sum += child_block_accrued(childp, bp, cp, sold);
    }
    return sum;
}

/* Re-securitised path: the pool's size is its start balance. */
double rescale_resecuritised(CMO *cmop, POOL_INFO *pip, int basis, double f)
{
    if (basis != FACTOR_CURBAL) cm_trade_fatal(cmop, "RECOLLAT_PIP_BY_FAC:  Only FACTOR_CURBAL acceptable for ReREMICS");
    const double old = pip->pi_curbal;
    pip->pi_curbal = f * old;
    cmop->cmo_child_asset_rescaled = 1;
    const bool fresh = !pip->pi_internalp;
    CMO_PI_INTERNAL *ip = cm_pi_own_internalp(cmop, pip);
    if (fresh || ip->piinternal_scaled_origbal == PI_SCALED_ORIGBAL_UNSET) ip->piinternal_scaled_origbal = pip->pi_origbal;
    ip->piinternal_scaled_origbal *= f;
    return pip->pi_curbal - old;
}

} // namespace

/* ---- The defaulted part of a shrinking pool ---- */

void cm_negative_recollat_fac_default(CMO *cmop, POOL_INFO *pip, double *change, double *accrued, double *defbal_chg,
                                      double f)
{
    MB_WORK *wp = work_of(cmop, pip);
    *defbal_chg = (f - 1.0) * wp->w_def_pipeline * units(pip);
    wp->w_def_pipeline *= f;
    /* What waits for recovery, delinquent, forborne or deferred. */
    for (double *x : {&wp->w_pending_recov, &wp->w_delinq_bal, &wp->w_delinq_int, &wp->w_unpaid_int_bal,
                      &wp->w_delayrec_pending, &wp->w_forb_bal, &wp->w_forb_a, &wp->w_forb_b, &wp->w_forb_liq,
                      &wp->w_forb_liq_a, &wp->w_forb_liq_b, &wp->w_defint_bal, &wp->w_capint_bal})
        *x *= f;
    /* The pending liquidations by period; the interest-share slot is a
    ** fraction, not an amount. */
    const int nlag = wp->w_lagvect_cap > 0 ? wp->w_lagvect_cap : wp->w_recov_lag + 1;
    for (int slot = 0; slot < W_N_VLAG; slot++)
        if (slot != W_VLAG_INTSEV) scale_vect(wp->w_vrecov_lag[slot], nlag, f);
    scale_vect(wp->w_vdelinq_recov, wp->w_delinqvect_cap > 0 ? wp->w_delinqvect_cap : wp->w_delinq_recov_nmon + 1, f);
    for (double *v : wp->w_vdelayrec) scale_vect(v, wp->w_delayvect_cap > 0 ? wp->w_delayvect_cap : wp->w_delayrec_nmon + 1, f);
    const int nb = wp->w_n_delinq_buckets + 1;
    for (double *v : {wp->w_vdelinq_prin, wp->w_vdelinq_int, wp->w_vdelinq_serv, wp->w_vdelinq_liq})
        scale_vect(v, nb, f);
    *change += *defbal_chg;
    /* Accrued interest of a loan paying less often than monthly goes with the part sold. */
    if (wp->w_acc_int != 0.0) {
        *accrued = wp->w_acc_int - f * wp->w_acc_int;
        wp->w_acc_int *= f;
        for (double *x : {&wp->w_acc_optint, &wp->w_acc_accrual, &wp->w_acc_serv, &wp->w_acc_fee, &wp->w_acc_lossint})
            *x *= f;
    }
}

/* ---- The factor step ---- */

double cm_recollat_pip_by_fac(CMO *cmop, POOL_INFO *pip, int kind, RECOLLAT_AMTS *record, int basis, double f)
{
    record->ra_accr_int = 0.0;
    record->ra_defbal_chg = 0.0;
    double change = 0.0;
    if (resecuritised_path(cmop, pip)) {
        change = rescale_resecuritised(cmop, pip, basis, f);
        if (kind == 3 && child_backed(cmop, pip)) record->ra_accr_int = child_accrued_sold(cmop, pip, -change);
    } else {
        MB_WORK *wp = work_of(cmop, pip);
        const double bal_before = wp->w_bal;
        switch (basis) {
        case FACTOR_CURBAL: {
            const double old = wp->w_bal;
            for (double *x : {&wp->w_bal, &wp->w_curpmt, &wp->w_bal_mult, &wp->w_residual, &wp->w_nonmonthly_pmt,
                              &wp->w_draw_base, &wp->w_undrawn, &wp->w_draw_acc})
                *x *= f;
            if (WAD *wad = wp->w_wadp) {
                wad->wad_bal = wp->w_bal;
                wad->wad_bal_mult = wp->w_bal_mult;
            }
            change = (wp->w_bal - old) * units(pip);
            pip->pi_curbal = wp->w_bal;
            if (kind == 1) cm_negative_recollat_fac_default(cmop, pip, &change, &record->ra_accr_int,
                                                            &record->ra_defbal_chg, f);
            break;
        }
        case FACTOR_PREVBAL:
            /* The calculator keeps no previous balance of its own. */
            cm_trade_fatal(cmop, "Internal error RECOLLAT_PIP_BY_FAC:  MBWORK_ADDL needed to factor by PREVBAL");
        case FACTOR_ORIGBAL: change = grow_from_origbal(cmop, pip, wp, f); break;
        default: cm_trade_fatal(cmop, "Internal error RECOLLAT_PIP_BY_FAC:  unknown FACTOR_xxx");
        }
        /* A pool that grew again runs at least one more period. */
        if (pip->pi_curbal > 0.01 && wp->w_remterm <= wp->w_per) wp->w_remterm = (int16_t)(wp->w_per + 1);
        /* The pool's unions follow the change of its performing balance,
        ** in its own units, as its period step counts it; the defaulted
        ** part is no part of them, for a sale as for a negative
        ** recollateralisation. */
        cm_aggun_add_factored_pool(cmop, pip, wp, wp->w_bal - bal_before);
        if (kind == 3) cm_negative_recollat_fac_default(cmop, pip, &change, &record->ra_accr_int,
                                                        &record->ra_defbal_chg, f);
    }
    /* The host's transaction report (it keeps its own gates). */
    report(cmop, pip, kind, record, change);
    return change;
}

double cm_buy_sell_recollat_pip(CMO *cmop, POOL_INFO *pip, int kind, RECOLLAT_AMTS *record, double amount, double pct,
                                double price)
{
    if (kind == 3) {
        const double f = std::max(0.0, 1.0 - pct * 0.01);
        return cm_recollat_pip_by_fac(cmop, pip, kind, record, FACTOR_CURBAL, f);
    }
    const double par = price != 0.0 ? amount / (price * 0.01) : 0.0;
    const bool resec = resecuritised_path(cmop, pip);
    const MB_WORK *wp = resec ? nullptr : work_of(cmop, pip);
    const double curbal = resec ? pip->pi_curbal : wp->w_bal;
    if (!resec && !(curbal > 0.0))
        /* A paid-down pool could only grow from a previous balance, which
        ** the calculator does not keep. */
        cm_trade_fail(cmop,
             "BUY_COLLAT(\"%s\"): loan \"%s\" already paid down;\nFull prepay scenario is incompatible with BUY_COLLAT "
             "rules",
             pip->pi_pnum, pip->pi_pnum);
    const double base = child_backed(cmop, pip) ? pip->pi_curbal : curbal;
    int basis;
    double f;
    if (base > 0.0) {
        basis = FACTOR_CURBAL;
        f = par / base + 1.0;
    } else if (pip->pi_origbal > 0.0) {
        basis = FACTOR_ORIGBAL;
        f = par / pip->pi_origbal + 1.0;
    } else {
        cm_trade_fatal(cmop, "BUY_SELL_RECOLLAT_PIP: original balance of pool is zero.");
    }
    if (!resec) pip->pi_curbal = curbal;
    return cm_recollat_pip_by_fac(cmop, pip, kind, record, basis, f);
}

/* ---- Recollateralisation of a group ---- */

double cm_recollat_in_group(CMO *cmop, int kind, int groupno, int negative, double cash, double amount)
{
    GROUP *gp = cm_groupp(cmop, groupno);
    if (!gp) cm_group_errdieno(cmop, groupno);
    const int c = cmop->cmo_collat_per;
    double cur = 0.0, orig = 0.0;
    bool unsupported = false;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (!cm_pool_is_in_group_collatper(cmop, pip, groupno, c)) continue;
        if (!pip->pi_mb_workp && !resecuritised_path(cmop, pip)) cm_trade_fatal(cmop, "RECOLLAT_PAY: unexpected NULL pi_workp");
        double r = rate_between(cmop, pip->pi_groupno, groupno);
        if (pip->pi_pct_princ > 0.0 && pip->pi_pct_princ < 99.999999 && !gp->group_interest_only)
            r *= pip->pi_pct_princ * 0.01;
        if (resecuritised_path(cmop, pip)) {
            cur += r * pip->pi_curbal;
        } else {
            const MB_WORK *wp = pip->pi_mb_workp;
            double b = wp->w_bal;
            if (kind == 1) b += wp->w_def_pipeline + wp->w_forb_bal;
            cur += r * units(pip) * b;
            orig += r * pip->pi_origbal;
        }
        if (child_backed(cmop, pip)) unsupported = true;
    }
    if (cur < 0.0005) cur = 0.0;
    const char *gname = cm_entity_name(cmop, 1, groupno);
    if (cur == 0.0 && unsupported)
        cm_trade_fail(cmop,
             "Deal %.200s has a revolving credit structure which is not compatible with scenarios that cause the "
             "collateral balance to reduce to zero (%s).  Please input less severe scenario parameters",
             cmop->cmo_dealname ? cmop->cmo_dealname : "", gname ? gname : "");

    double target = amount;
    if (negative) {
        const double taken = std::min(amount, cur);
        if (amount > cur) {
            CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
            const double slack = cmop->cmo_deal_kind == 12 ? 1000.0 : 1.0;
            if (check.active() && amount > cur + slack && (cur < 0.9999 * amount || cur > 1.0001 * amount)) {
                char msg[400];
                snprintf(msg, sizeof msg, "PAY: NEGATIVE RECOLLAT %s balance (%.2f) < required amt (%.2f)",
                         gname ? gname : "", cur, amount);
                cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
            }
        }
        cmop->cmo_collection_acct += taken * rate_between(cmop, groupno, 0);
        /* The cash received is that of the balance taken, not of the amount asked. */
        if (amount > 0.0 && taken < amount) cash *= taken / amount;
        target = -taken;
    }
    if (target == 0.0) return 0.0;

    /* Without a current balance the pools grow again from their original
    ** balances (the calculator keeps no previous one); only pools with a
    ** calculator work record can, so only theirs count. */
    const int basis = cur != 0.0 ? FACTOR_CURBAL : FACTOR_ORIGBAL;
    const double f = cur != 0.0 ? target / cur + 1.0 : orig > 0.0 ? target / orig + 1.0 : 1.0;
    const double price_frac =
        std::fabs(target) < 1e-9 || gp->group_interest_only ? 0.0 : (negative ? -cash / target : cash / target);
    int position = 0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        position++;
        if (!cm_pool_is_in_group_collatper(cmop, pip, groupno, c)) continue;
        if (basis != FACTOR_CURBAL && resecuritised_path(cmop, pip)) continue;
        RECOLLAT_AMTS rec{};
        rec.ra_price_frac = price_frac;
        rec.ra_poolno = position;
        double change = cm_recollat_pip_by_fac(cmop, pip, kind, &rec, basis, f);
        change = pct_share(cmop, pip, change);
        rec.ra_defbal_chg = pct_share(cmop, pip, rec.ra_defbal_chg);
        rec.ra_princ_cash = price_frac * change;
        rec.ra_accr_int = 0.0;
        rec.ra_bal_chg = change;
        rec.ra_keep_subsets = 1;
        cm_update_groups_after_recollat(cmop, kPrincTot, pip->pi_groupno, pip, &rec);
    }
    return target;
}

/* ---- PAY: RECOLLAT ---- */

void recollat_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    if (cmop->cmo_deal_terminate_curper >= 1 && cmop->cmo_curper >= cmop->cmo_deal_terminate_curper) return;
    auto *wp = partp ? static_cast<WTRAP *>(partp->prp_wtrap) : nullptr;
    if (wp && wp->wtrap_v_avail) {
        double *e = wtrap_entry(cmop, wp->wtrap_v_avail);
        const double x = cm_calc_wtra_from_list(cmop, wp);
        if (x > *e) *e = x;
    }
    PAY_RULE_ARG *argp = partp && partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
    if (!argp || argp->prap_number > 0.0) cm_trade_fatal(cmop, "Correct syntax: pay: RECOLLAT(groupno)");
    const int groupno = argp->prap_code;
    const bool negative = partp->prp_modifier == kModNegative;
    const double avail = cmop->cmo_rule_avail;
    const double amount = negative ? avail : deduct_from_source(cmop, nullptr, DEDUCT_OTHER, 0, avail, avail);
    if (!std::isfinite(amount)) cm_trade_fatal(cmop, "pay: RECOLLAT: the amount to reinvest is not a number");
    if (!(amount > 0.0)) return;
    if (cmop->cmo_loan_check_mode) return;
    const double rate = rate_between(cmop, 0, groupno);
    const double applied =
        cm_recollat_in_group(cmop, negative ? 1 : 0, groupno, negative ? 1 : 0, amount * rate, amount * rate) / rate;
    cmop->cmo_buy_collat_totals[0] += applied;
    cmop->cmo_buy_collat_totals[1] += applied;
    if (partp->prp_calcvars) cm_store_pr_calcvars(cmop, partp, 1, applied);
    if (wp && wp->wtrap_v_amt) *wtrap_entry(cmop, wp->wtrap_v_amt) += applied;
    if (cm_payrule_tracing(cmop)) {
        const char *gname = cm_entity_name(cmop, 1, groupno);
        cm_dbg_printf(cmop, "---- Paid %.2f to RECOLLAT of %s\n", applied, gname ? gname : "");
    }
}
